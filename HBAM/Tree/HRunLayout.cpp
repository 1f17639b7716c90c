#include "HBAM/Tree/HRunLayout.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "HBAM/Cache/HBEngine.h"
#include "HBAM/Cache/HFrame.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Pages/HPage.h"
#include "HBAM/Tree/HNodePacker.h"
#include "HBAM/Tree/HPageLayer.h"
#include "HBAM/Tree/HPosInfo.h"

namespace Quarn {

namespace {

constexpr uint16_t kLevels = HPage::kMaxLevels;
// The longest value a run lays out itself; longer ones go the general way.
constexpr uint32_t kLongestValue = 1024;
// The bytes a laid-out page is filled to: about as full as in-order puts leave their
// pages, so that later puts among the entries cut no more pages than they do there.
constexpr unsigned kFillBytes = HPage::kNodeAreaSize - HPage::kNodeAreaSize / 32;

// One node of the stream a page is written from, in preorder: its bytes in the run's
// buffer and its level (the depth of its key from the top of the tree).
struct Item {
    enum : uint8_t { kOrdinary, kBegin, kEnd };
    uint32_t mOffset;
    uint16_t mLength;
    uint16_t mLevel;
    uint8_t mKind;
};

struct Stream {
    std::vector<Item> mItems;
    // The nodes' bytes: the first mUsed of the buffer (the rest is room, left unwritten).
    struct Bytes {
        std::unique_ptr<unsigned char[]> mData;
        size_t mSize = 0;
        unsigned char* data() { return mData.get(); }
        const unsigned char* data() const { return mData.get(); }
    } mBytes;
    size_t mUsed = 0;

    // Room for size bytes in all, so that a stream whose size is known ahead is not
    // copied as it grows.
    void Reserve(size_t size) {
        if (size > mBytes.mSize) Grow(size);
    }
    // Room for a node of up to length bytes at the stream's end, to be taken by Commit.
    unsigned char* Room(size_t length) {
        if (mUsed + length > mBytes.mSize) Grow(std::max(mBytes.mSize * 2, mUsed + length + 4096));
        return mBytes.data() + mUsed;
    }
    void Grow(size_t size) {
        std::unique_ptr<unsigned char[]> grown(new unsigned char[size]);
        if (mUsed > 0) std::memcpy(grown.get(), mBytes.mData.get(), mUsed);
        mBytes.mData = std::move(grown);
        mBytes.mSize = size;
    }
    // The node of length bytes written at Room.
    void Commit(unsigned length, uint16_t level, uint8_t kind) {
        mItems.push_back({uint32_t(mUsed), uint16_t(length), level, kind});
        mUsed += length;
    }
    void Add(const unsigned char* node, unsigned length, uint16_t level, uint8_t kind) {
        std::memcpy(Room(length), node, length);
        Commit(length, level, kind);
    }
    void Marker(uint16_t level, bool begin) {
        *Room(1) = begin ? HPage::kBeginMarker : HPage::kEndMarker;
        Commit(1, level, begin ? Item::kBegin : Item::kEnd);
    }
    // Keeps the first count items and their bytes.
    void Truncate(size_t count) {
        mItems.resize(count);
        mUsed = count == 0 ? 0 : mItems.back().mOffset + mItems.back().mLength;
    }
};

// The page's nodes in preorder into out; leafItem receives the item of the slot leaf.
bool CollectPage(const HPage& page, const HSlotPos& parent, const HSlotPos& leaf, Stream& out, size_t& leafItem) {
    HSlotPos first, last;
    if (page.NumChildren(parent, first, last) == 0) return true;
    for (unsigned i = first.mIndex; i <= last.mIndex; ++i) {
        const HSlotPos at(first.mLevel, static_cast<uint16_t>(i));
        const HSlot& slot = page.mSlots.GetSlot(at);
        if (slot.mOffset >= HPage::kNodeAreaSize) return false;
        const unsigned char* node = page.mNodes + slot.mOffset;
        const unsigned length = page.GetBufferSize(slot);
        if (length == 0 || slot.mOffset + length > HPage::kNodeAreaSize) return false;
        uint8_t kind = Item::kOrdinary;
        if (node[0] == HPage::kBeginMarker)
            kind = Item::kBegin;
        else if (node[0] == HPage::kEndMarker)
            kind = Item::kEnd;
        else if ((node[0] & HPage::kKindBits) != 0)
            return false;
        out.Add(node, length, at.mLevel, kind);
        if (at == leaf) leafItem = out.mItems.size() - 1;
        if (kind == Item::kOrdinary && page.HasChildren(slot) &&
            (at.mLevel >= kLevels || !CollectPage(page, at, leaf, out, leafItem)))
            return false;
    }
    return true;
}

// The sub-keys of a raw key (each count byte first); false for a marker or too many.
bool SplitKey(const unsigned char* key, const unsigned char* (&parts)[kLevels], unsigned& count) {
    count = 0;
    const unsigned length = key[0];
    for (unsigned at = 1; at <= length;) {
        const unsigned n = key[at];
        if (n == 0 || at + n > length || count == kLevels) return false;
        parts[count++] = key + at;
        at += 1 + n;
    }
    return count > 0;
}

// One page of the layout: the path repeated at its top (items of ancestors), then the
// items [mFirst, mEnd).
struct PageCut {
    std::vector<uint32_t> mPath;
    size_t mFirst = 0;
    size_t mEnd = 0;
};

// A page may begin before an ordinary node that follows a leaf or an end marker: never
// between a node and its first child, nor before the end marker that closes a list.
bool CutAllowed(const std::vector<Item>& items, size_t i) {
    if (i == 0 || i >= items.size() || items[i].mKind != Item::kOrdinary) return false;
    const Item& before = items[i - 1];
    return before.mKind == Item::kEnd || (before.mKind == Item::kOrdinary && items[i].mLevel <= before.mLevel);
}

// Writes a page's node stream into image (kPageSize bytes, header kept) and parses it;
// false when the stream does not make a sound page.
bool WritePage(const Stream& s, const PageCut& cut, HPage& page) {
    HNodePacker packer(page);
    auto put = [&](const Item& item) {
        return packer.Put(s.mBytes.data() + item.mOffset, item.mLength, item.mLevel, item.mKind == Item::kOrdinary);
    };
    for (uint32_t at : cut.mPath)
        if (!put(s.mItems[at])) return false;
    for (size_t i = cut.mFirst; i < cut.mEnd; ++i)
        if (!put(s.mItems[i])) return false;
    return packer.Finish();
}

// The page's nodes and free bytes become the image's (a data page, as the image is). The
// page's parse of them is the image's, made when it was written: the same nodes, free
// bytes and level, so its slots are taken over rather than made again. Only a first page
// of its level is read apart from the image (read as a later page): it is parsed itself.
bool TakeImage(HPage& page, HPage& image) {
    page.ForgetStream();
    const bool imageIsStream = image.KnownAsStream();
    std::memcpy(page.mNodes, image.mNodes, HPage::kNodeAreaSize);
    page.SetFreeBytes(image.FreeBytes());
    if (page.PrevPage() == 0 || page.Level() != image.Level()) return page.FromDiskFmt(false);
    page.mSlots.Swap(image.mSlots);
    if (imageIsStream) page.RenewStreamNote();
    return true;
}

}  // namespace

int LayOutRun(HPosInfo& pos, const HRunValue* values, size_t count, unsigned nodeSubKeys, uint32_t longest) {
    HBEngine* engine = HBEngine::sEngine;
    HFrame* frame = pos.mFrame;
    if (!engine || !frame || !frame->mFile || count < 2) return -1;
    HBFile* file = frame->mFile;
    HPage& page = pos.Page();
    const uint32_t pageNum = frame->mPageNum;
    if (pageNum <= 1 || page.Level() != 0 || page.FreeBytes() > HPage::kNodeAreaSize) return -1;
    const HSlotPos leaf = pos.Slot().mCurrentPos;
    const HBAbstractKey& anchor = pos.Slot().mAnchorKey;

    // The place stands on the first value's leaf, whose full path is the anchor's and the
    // value's key.
    const unsigned char* first[kLevels];
    unsigned firstCount = 0;
    if (!SplitKey(values[0].mKey, first, firstCount) || firstCount <= nodeSubKeys) return -1;
    {
        if (leaf.mLevel < 1 || leaf.mLevel > kLevels || leaf.mIndex >= page.mSlots.Count(leaf.mLevel)) return -1;
        const HSlot& slot = page.mSlots.GetSlot(leaf);
        if (!page.IsOrdinary(slot) || page.HasChildren(slot)) return -1;
        HBKey<255> full, expected{std::in_place, 0};
        if (anchor.Length() + values[0].mKey[0] > 255 || !page.FullPath(leaf, full)) return -1;
        unsigned char* e = expected.Bytes();
        e[0] = static_cast<unsigned char>(anchor.Length() + values[0].mKey[0]);
        std::memcpy(e + 1, anchor.Bytes() + 1, anchor.Length());
        std::memcpy(e + 1 + anchor.Length(), values[0].mKey + 1, values[0].mKey[0]);
        if (full.Length() != expected.Length() || std::memcmp(full.Bytes(), expected.Bytes(), full.Length() + 1) != 0)
            return -1;
    }
    if (leaf.mLevel < firstCount) return -1;
    const unsigned anchorDepth = leaf.mLevel - firstCount;

    // The room the run's nodes may take: the page's, and each value's at most (its key's
    // sub-keys as nodes, a marker before and after each, its value), with a node's room to
    // spare at the end.
    constexpr size_t kLongestNode = 4 + 255 + kLongestValue;
    size_t room = HPage::kNodeAreaSize + kLongestNode + 2 * kLevels;
    for (size_t v = 1; v < count; ++v) room += values[v].mKey[0] + size_t(values[v].mLength) + 6 * kLevels;
    Stream s;
    s.Reserve(room);
    s.mItems.reserve(count * 4 + 512);
    size_t leafItem = SIZE_MAX;
    if (!CollectPage(page, HSlotPos(0, 0), leaf, s, leafItem) || leafItem == SIZE_MAX) return -1;
    // The first value is the last entry below the node: every list from its own up to the
    // node's ends right after it, on this page.
    const size_t closing = firstCount - nodeSubKeys;
    for (size_t k = 1; k <= closing; ++k) {
        if (leafItem + k >= s.mItems.size() || s.mItems[leafItem + k].mKind != Item::kEnd ||
            s.mItems[leafItem + k].mLevel != leaf.mLevel - (k - 1))
            return -1;
    }
    // The page's stream after the run: what followed those end markers.
    Stream tail;
    for (size_t i = leafItem + 1 + closing; i < s.mItems.size(); ++i) {
        const Item& item = s.mItems[i];
        tail.Add(s.mBytes.data() + item.mOffset, item.mLength, item.mLevel, item.mKind);
    }
    s.Truncate(leafItem + 1);

    // The run: each value's leaf after the lists the one before leaves are closed and the
    // nodes of its path not shared with the one before are opened. The sub-keys of the
    // value before and of this one lie in two arrays that change places.
    const unsigned char* split[2][kLevels];
    std::memcpy(split[0], first, sizeof first);
    unsigned before = 0;  // the array of the value before
    unsigned prevCount = firstCount;
    for (size_t v = 1; v < count; ++v) {
        const unsigned char* const* prev = split[before];
        const unsigned char* (&parts)[kLevels] = split[before ^ 1];
        unsigned n = 0;
        if (!SplitKey(values[v].mKey, parts, n) || n <= nodeSubKeys || values[v].mLength > kLongestValue ||
            values[v].mLength > longest ||
            anchorDepth + n > kLevels || anchor.Length() + values[v].mKey[0] > 255)
            return -1;
        // The sub-keys shared with the value before, and how the first that is not compares
        // with the one there (each pair compared once).
        unsigned shared = 0;
        int order = 0;
        while (shared < n && shared < prevCount && (order = HPage::CompareSubKeys(parts[shared], prev[shared])) == 0)
            ++shared;
        // Below the node, after the value before, neither its prefix nor its extension.
        if (shared < nodeSubKeys || shared == n || shared == prevCount || order <= 0) return -1;
        for (unsigned k = shared + 1; k < prevCount; ++k)
            s.Marker(static_cast<uint16_t>(anchorDepth + prevCount - (k - shared - 1)), false);
        for (unsigned k = shared; k + 1 < n; ++k) {
            const unsigned length = HPage::EncodeValueNode(s.Room(kLongestNode), parts[k], nullptr, 0);
            if (length == 0) return -1;
            s.Commit(length, static_cast<uint16_t>(anchorDepth + k + 1), Item::kOrdinary);
            s.Marker(static_cast<uint16_t>(anchorDepth + k + 2), true);
        }
        const unsigned length =
            HPage::EncodeValueNode(s.Room(kLongestNode), parts[n - 1], values[v].mBytes, values[v].mLength);
        if (length == 0) return -1;
        s.Commit(length, static_cast<uint16_t>(anchorDepth + n), Item::kOrdinary);
        before ^= 1;
        prevCount = n;
    }
    // The lists of the last value, up to the node's, end where the first value's ended.
    for (unsigned k = 0; k < prevCount - nodeSubKeys; ++k)
        s.Marker(static_cast<uint16_t>(anchorDepth + prevCount - k), false);
    for (const Item& item : tail.mItems)
        s.Add(tail.mBytes.data() + item.mOffset, item.mLength, item.mLevel, item.mKind);

    // Pages filled in order: each cut where the next unit (up to the next place a page
    // may begin) would not fit, the new page headed by the path of its first node.
    std::vector<PageCut> cuts(1);
    {
        const std::vector<Item>& items = s.mItems;
        uint32_t ancestors[kLevels + 2] = {};
        unsigned used = 0;
        // The next place a page may begin: each unit's scan finds the one after it, so that
        // every place is asked about once.
        size_t allowed = 1;
        while (allowed < items.size() && !CutAllowed(items, allowed)) ++allowed;
        for (size_t i = 0; i < items.size(); ++i) {
            const Item& item = items[i];
            if (item.mLevel < 1 || item.mLevel > kLevels) return -1;
            if (i == allowed) {
                unsigned unit = 0;
                size_t j = i;
                do unit += items[j++].mLength;
                while (j < items.size() && !CutAllowed(items, j));
                allowed = j;
                if (used + unit > kFillBytes) {
                    cuts.back().mEnd = i;
                    PageCut next;
                    next.mFirst = i;
                    used = 0;
                    for (uint16_t level = 1; level < item.mLevel; ++level) {
                        next.mPath.push_back(ancestors[level]);
                        used += items[ancestors[level]].mLength;
                    }
                    if (used + unit > HPage::kNodeAreaSize) return -1;
                    cuts.push_back(std::move(next));
                }
            }
            used += item.mLength;
            if (item.mKind == Item::kOrdinary) ancestors[item.mLevel] = uint32_t(i);
        }
        cuts.back().mEnd = items.size();
        if (used > HPage::kNodeAreaSize) return -1;
    }

    // Every page is written aside first: nothing changes unless all of them parse. The
    // images lie in one block; each header is cleared and the packing writes every byte of
    // the node area.
    std::unique_ptr<unsigned char[]> imageBytes(new unsigned char[cuts.size() * HPage::kPageSize]);
    std::vector<std::unique_ptr<HPage>> images;
    images.reserve(cuts.size());
    for (size_t k = 0; k < cuts.size(); ++k) {
        unsigned char* bytes = imageBytes.get() + k * HPage::kPageSize;
        std::memset(bytes, 0, HPage::kHeaderSize);
        auto image = std::make_unique<HPage>(bytes);
        image->SetPrevPage(1);  // not the first page of the level: its stream is read as such
        if (!WritePage(s, cuts[k], *image)) return -1;
        images.push_back(std::move(image));
    }

    // Then the frames: every new page and the next page's pin before the first change.
    std::vector<HFrame*> fresh;
    std::vector<uint32_t> numbers;
    auto giveBack = [&] {
        for (HFrame* f : fresh) engine->FreePage(f);
        fresh.clear();
    };
    for (size_t k = 1; k < cuts.size(); ++k) {
        uint32_t number = 0;
        HFrame* f = engine->GetNewPage(file, number);
        if (!f) {
            giveBack();
            return -1;
        }
        fresh.push_back(f);
        numbers.push_back(number);
    }
    const uint32_t nextNum = page.NextPage();
    HFrame* next = nullptr;
    if (nextNum != 0 && !(next = engine->PinPage(0, file, nextNum, 0, nullptr))) {
        giveBack();
        return -1;
    }

    // This page keeps its number, its place in the chain and its index entry (its first
    // key stays); the new pages follow it.
    page.SetNextPage(numbers.empty() ? nextNum : numbers.front());
    const bool parsed = TakeImage(page, *images[0]);
    frame->SetDirty();
    pos.Slot().mCurrentPos = HSlotPos();
    bool sound = parsed;
    for (size_t k = 0; k < fresh.size(); ++k) {
        HPage& added = PageOf(*fresh[k]);
        added.SetLevel(0);
        added.SetPrevPage(k == 0 ? pageNum : numbers[k - 1]);
        added.SetNextPage(k + 1 < numbers.size() ? numbers[k + 1] : nextNum);
        sound = TakeImage(added, *images[k + 1]) && sound;
        fresh[k]->SetDirty();
    }
    if (next) {
        next->SetWord(HFrame::kPrevWord, numbers.empty() ? pageNum : numbers.back());
        engine->UnpinPage(0, next, true);
    }
    // The new pages' entries go into the index level above, in key order.
    if (sound && !HPosInfo::InsertIndexRun(1, fresh.data(), fresh.size())) sound = false;
    for (HFrame* f : fresh) engine->UnpinPage(0, f, true);
    if (!sound) {
        HPosInfo::TreeDamaged(file, "***LayOutRun cannot enter a new page, pageNum: " + std::to_string(pageNum));
        return 0;
    }
    gRunsLaidOut.fetch_add(1, std::memory_order_relaxed);
    return 1;
}

}  // namespace Quarn
