#pragma once
// Node bytes packed one after another into a page image's node area (its header kept), as
// a page laid out anew: each ordinary node's children bit set when the next node lies one
// level below it, the rest of the area zeroed, and the page's slots made at the end as its
// strict parse makes them.

#include <cstdint>
#include <cstring>

#include "HBAM/Pages/HPage.h"
#include "Support/Runtime/CopyFewBytes.h"

namespace Quarn {

class HNodePacker {
public:
    explicit HNodePacker(HPage& page) : mPage(page) {
        for (int& at : mLastOrdinary) at = -1;
        Room& room = ThreadRoom();
        if (!room.mHeld) {
            room.mHeld = true;
            mParsed = room.mParsed;
        }
    }
    HNodePacker(const HNodePacker&) = delete;
    HNodePacker& operator=(const HNodePacker&) = delete;
    ~HNodePacker() {
        if (mParsed) ThreadRoom().mHeld = false;
    }

    // False when the node does not fit, its level is out of range, or a node below the top
    // level has no ordinary node above it to be the child of.
    bool Put(const unsigned char* bytes, unsigned length, unsigned level, bool ordinary) {
        if (mUsed + length > HPage::kNodeAreaSize || level < 1 || level > HPage::kMaxLevels) return false;
        mPage.ForgetStream();
        unsigned char* node = mPage.mNodes + mUsed;
        CopyFewBytes(node, bytes, length);
        if (ordinary) {
            node[0] &= static_cast<unsigned char>(~HPage::kHasChildren);
            mLastOrdinary[level] = int(mUsed);
        }
        // A node is the parent of what follows it one level down.
        if (level > 1) {
            const int parent = mLastOrdinary[level - 1];
            if (parent < 0) return false;
            mPage.mNodes[parent] |= HPage::kHasChildren;
        }
        if (mParsed) Note(node, length, level, ordinary);
        mUsed += length;
        return true;
    }

    // The free bytes set and the page's slots made: false when it is not a sound page.
    bool Finish() {
        if (mUsed < HPage::kNodeAreaSize) std::memset(mPage.mNodes + mUsed, 0, HPage::kNodeAreaSize - mUsed);
        mPage.SetFreeBytes(static_cast<uint16_t>(HPage::kNodeAreaSize - mUsed));
        if (mParsed && mPage.TakeParsedSlots(mParsed, mCount, mCounts)) return true;
        return mPage.FromDiskFmt(false);
    }

private:
    enum : uint8_t { kNone, kOrdinary, kBegin, kEnd };
    // The slot words of a page's nodes, one a node (a node is at least a byte), kept per
    // thread: a plain array, as pages are written while a thread ends too. One packer of a
    // thread at a time has them; another leaves its page to the parse.
    struct Room {
        alignas(64) uint64_t mParsed[HPage::kNodeAreaSize];
        bool mHeld = false;
    };
    static Room& ThreadRoom() {
        static thread_local Room room;
        return room;
    }

    // The node's slot, as the strict parse makes it where the parse reads the node as put:
    // a marker or an ordinary node of its own length, at the level the parse comes to
    // (the one of the node before; one deeper after an ordinary node, which the children
    // bit then marks; one higher after an end marker). Any other node leaves the page to
    // the parse.
    void Note(const unsigned char* node, unsigned length, unsigned level, bool ordinary) {
        bool sound = false;
        switch (mKindBefore) {
        case kNone: sound = level == 1; break;
        case kOrdinary: sound = level == mLevelBefore || level == mLevelBefore + 1u; break;
        case kBegin: sound = level == mLevelBefore; break;
        case kEnd: sound = level + 1u == mLevelBefore; break;
        }
        const unsigned char flag = node[0];
        uint8_t kind = kOrdinary;
        if (!ordinary) {
            sound = sound && length == 1 && (flag == HPage::kBeginMarker || flag == HPage::kEndMarker);
            kind = flag == HPage::kBeginMarker ? kBegin : kEnd;
        } else {
            sound = sound && (flag & HPage::kKindBits) == 0 && HPage::NodeLength(node, length) == length;
        }
        if (!sound) {
            mParsed = nullptr;
            ThreadRoom().mHeld = false;
            return;
        }
        mParsed[mCount++] = uint64_t(level - 1) << 32 | uint64_t(mUsed) << 16 | mCounts[level];
        ++mCounts[level - 1];
        mKindBefore = kind;
        mLevelBefore = level;
    }

    HPage& mPage;
    unsigned mUsed = 0;
    int mLastOrdinary[HPage::kMaxLevels + 2];
    // The slot words so far (null: the page is left to the parse), and each level's count.
    uint64_t* mParsed = nullptr;
    unsigned mCount = 0;
    uint16_t mCounts[HPage::kMaxLevels + 1] = {};
    uint8_t mKindBefore = kNone;
    unsigned mLevelBefore = 0;
};

}  // namespace Quarn
