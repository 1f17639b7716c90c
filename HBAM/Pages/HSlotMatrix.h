#pragma once
// The shape of a page's slot tree: one run of slots per level, in key order, all levels
// sharing one array with free room between the runs. A slot points to its node's bytes
// and to the first of its children on the next level; the children of slot i run up to
// the first child of slot i + 1 (or to the end of the next level for the last slot).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "HBAM/Pages/HSlotPos.h"

namespace Quarn {

class HPage;

struct HSlot {
    static constexpr uint16_t kNoNode = 0xFFFF;
    uint16_t mFirstChild = 0;
    uint16_t mOffset = kNoNode;  // from the start of the node area
};

class HSlotMatrix {
public:
    static constexpr int kLevels = 14;                // levels that hold slots
    static constexpr uint16_t kFirstCapacity = 512;   // the array of the usual page
    static constexpr uint16_t kGrowth = 128;
    static constexpr uint16_t kKeepCapacity = 768;    // larger arrays are given back by Clear
    static constexpr uint16_t kMaxCapacity = 0xFF00;  // indexes stay below kBeforeFirst

    HSlotMatrix() = default;
    HSlotMatrix(const HSlotMatrix&) = delete;
    HSlotMatrix& operator=(const HSlotMatrix&) = delete;
    ~HSlotMatrix() { delete[] mArray; }

    // The slot at a place, or a slot without node (writes to it change nothing) for any
    // place outside levels 1 to 14, beyond a level's count or beyond the array.
    HSlot& GetSlot(uint16_t level, uint16_t index) {
        ++mGeneration;
        return const_cast<HSlot&>(static_cast<const HSlotMatrix*>(this)->GetSlot(level, index));
    }
    const HSlot& GetSlot(uint16_t level, uint16_t index) const {
        if (level >= 1 && level <= kLevels && index < mTable[level - 1].mCount) {
            const unsigned at = unsigned(mTable[level - 1].mStart) + index;
            if (at < mCapacity) return mArray[at];
        }
        return InvalidSlot();
    }
    HSlot& GetSlot(const HSlotPos& pos) { return GetSlot(pos.mLevel, pos.mIndex); }
    const HSlot& GetSlot(const HSlotPos& pos) const { return GetSlot(pos.mLevel, pos.mIndex); }

    // The slots of a level that lie within the array, for loops that probe many of them:
    // count receives how many (a level outside 1 to 14 has none).
    const HSlot* Run(uint16_t level, unsigned& count) const {
        count = 0;
        if (level < 1 || level > kLevels) return nullptr;
        const unsigned start = mTable[level - 1].mStart;
        if (start >= mCapacity) return nullptr;
        const unsigned n = mTable[level - 1].mCount;
        count = n < mCapacity - start ? n : mCapacity - start;
        return mArray + start;
    }
    HSlot* Run(uint16_t level, unsigned& count) {
        ++mGeneration;
        return const_cast<HSlot*>(static_cast<const HSlotMatrix*>(this)->Run(level, count));
    }
    uint16_t Count(uint16_t level) const { return level >= 1 && level <= kLevels ? mTable[level - 1].mCount : 0; }
    uint16_t Start(uint16_t level) const { return level >= 1 && level <= kLevels + 1 ? mTable[level - 1].mStart : 0; }
    uint16_t Capacity() const { return mCapacity; }
    // Free slots after a level's run.
    uint16_t Room(uint16_t level) const {
        return static_cast<uint16_t>(Start(level + 1) - Start(level) - Count(level));
    }

    // Empties every level; an array grown past kKeepCapacity is given back.
    void Clear();
    // Makes at least n free slots after a level: the nearest room below is moved up, else
    // the nearest above is moved down (a level of many slots keeps up to half of its
    // room), else the array grows. False when memory runs
    // out or the array would pass kMaxCapacity.
    bool MakeRoomAtLevel(uint16_t level, uint16_t n);
    // Lays the levels out afresh with the given slot counts (levels 1 to 14), their slots
    // left for the caller to fill through runs[L - 1], the free room shared among the
    // levels in use and the one below them. False, and the matrix empty, when memory runs
    // out or the counts pass kMaxCapacity.
    bool Assign(const uint16_t counts[kLevels], HSlot* runs[kLevels]);
    // Makes at least more[L - 1] free slots after each level L at once; false when memory
    // runs out or the array would pass kMaxCapacity, the matrix then holding the same slots.
    bool MakeRoomForAll(const uint16_t more[kLevels]);
    // Replaces the slots at .. at + removed - 1 of a level by added slots for the caller to
    // fill, the slots after them moved along, each given the value moved(slot) as it goes.
    // The first new slot; null, and no change, for a run that does not exist or when the
    // level has not the room (MakeRoomForAll makes it).
    template <class Fn>
    HSlot* Replace(uint16_t level, unsigned at, unsigned removed, unsigned added, Fn&& moved) {
        ++mGeneration;
        if (level < 1 || level > kLevels) return nullptr;
        LevelEntry& e = mTable[level - 1];
        if (at + removed > e.mCount || added > removed + Room(level)) return nullptr;
        HSlot* run = mArray + e.mStart;
        const unsigned tail = e.mCount - at - removed;
        HSlot* after = run + at + removed;
        for (unsigned i = 0; i < tail; ++i) after[i] = moved(after[i]);
        if (added != removed && tail != 0) std::memmove(run + at + added, after, tail * sizeof(HSlot));
        e.mCount = static_cast<uint16_t>(e.mCount - removed + added);
        return run + at;
    }
    // Replace with the move the node edits make: each slot after the replaced ones has its
    // offset raised by shift (modulo 2^16) when at or past from, and its first child by
    // lower, eight slots at a time (Replace with a function runs one by one).
    HSlot* ReplaceMoving(uint16_t level, unsigned at, unsigned removed, unsigned added, uint16_t from,
                         uint16_t shift, uint16_t lower);
    // That move of count slots from first on.
    static void MoveSlots(HSlot* first, unsigned count, uint16_t from, uint16_t shift, uint16_t lower);
    // A new last slot of a level; null when no room can be made.
    HSlot* Append(uint16_t level) {
        ++mGeneration;
        if (level >= 1 && level <= kLevels && Room(level) != 0) {
            LevelEntry& e = mTable[level - 1];
            HSlot* slot = &mArray[e.mStart + e.mCount];
            ++e.mCount;
            *slot = HSlot{};
            return slot;
        }
        return AppendAfterRoom(level);
    }
    // Opens n slots at pos (for the caller to fill) below parent, keeping the parent level
    // consistent; a parent without children gets them (its node's children bit is set).
    // False, and no change, for a place that does not exist, a parent that is a marker, or
    // when no room can be made.
    bool MakeRoom(HPage& page, const HSlotPos& pos, const HSlotPos& parent, uint16_t n);
    // Removes the slots first .. last of one level, keeping the parent level consistent.
    // The removed slots' children and node bytes are the caller's. False, and no change,
    // for a run that does not exist.
    bool Delete(HPage& page, const HSlotPos& first, const HSlotPos& last);

    // The node area closed a gap of length bytes at offset: every node after it moves down.
    // Written without branches, every slot stored, so that the pass runs eight slots at a
    // time: a page's deletions spend most of their time here.
    void CloseGap(uint16_t offset, uint16_t length) {
        ++mGeneration;
        ForEachSlot([offset, length](HSlot& slot) {
            const uint16_t at = slot.mOffset;
            const bool moves = at > offset && at != HSlot::kNoNode;
            slot.mOffset = static_cast<uint16_t>(at - (moves ? length : uint16_t(0)));
        });
    }

    // The node area opened a gap of length bytes after the node at offset: every node after
    // it moves up. Without branches, as CloseGap.
    void OpenGap(uint16_t offset, uint16_t length) {
        ++mGeneration;
        ForEachSlot([offset, length](HSlot& slot) {
            const uint16_t at = slot.mOffset;
            const bool moves = at > offset && at != HSlot::kNoNode;
            slot.mOffset = static_cast<uint16_t>(at + (moves ? length : uint16_t(0)));
        });
    }

    // After the node area lost the bytes from .. end of the top used ones: nodes before
    // from stay, nodes after the cut move down by its length, and a slot whose node lay
    // inside the cut or at or past top keeps no node (kNoNode).
    void CutNodes(uint16_t from, uint16_t end, uint16_t top);
    // The same for several cuts, sorted and apart (from, end), out of the top used bytes:
    // every node moves down by the bytes cut before it.
    struct Cut {
        uint16_t mStart;
        uint16_t mEnd;
    };
    void CutNodes(const Cut* cuts, size_t count, uint16_t top);
    // Lowers the first-child index of count slots from first on by n.
    static void LowerFirstChildren(HSlot* first, unsigned count, uint16_t n);

    // Every level's run of slots within the array, as fn(first slot, count): for passes
    // that rewrite node offsets a run at a time.
    template <class Fn>
    void ForEachRun(Fn&& fn) {
        ++mGeneration;
        for (int level = 0; level < kLevels; ++level) {
            const unsigned start = mTable[level].mStart;
            if (start >= mCapacity) continue;
            const unsigned count = mTable[level].mCount < mCapacity - start ? mTable[level].mCount : mCapacity - start;
            if (count != 0) fn(mArray + start, count);
        }
    }

    // Every slot of levels 1 to 14 within the array, level by level.
    template <class Fn>
    void ForEachSlot(Fn&& fn) {
        ForEachRun([&fn](HSlot* run, unsigned count) {
            for (unsigned i = 0; i < count; ++i) fn(run[i]);
        });
    }

    // Same levels, same slots.
    bool operator==(const HSlotMatrix& other) const;

    // Exchanges the whole matrix (levels, slots and array) with another's.
    void Swap(HSlotMatrix& other) noexcept {
        for (int level = 0; level <= kLevels; ++level) std::swap(mTable[level], other.mTable[level]);
        std::swap(mCapacity, other.mCapacity);
        std::swap(mArray, other.mArray);
        ++mGeneration;
        ++other.mGeneration;
    }

    // A count that every call able to change a slot (any non-const member) moves on: two
    // equal readings with nothing held across them saw the same slots.
    uint64_t Generation() const { return mGeneration; }

private:
    struct LevelEntry {
        uint16_t mStart = 0;
        uint16_t mCount = 0;
    };
    bool Grow(uint16_t level);
    // Append's slow path: makes room first.
    HSlot* AppendAfterRoom(uint16_t level);
    // A slot without node for places that do not exist; writes to it change nothing.
    static HSlot& InvalidSlot();

    LevelEntry mTable[kLevels + 1];  // level L is entry L - 1; level 15 only marks the end
    uint16_t mCapacity = 0;
    HSlot* mArray = nullptr;
    uint64_t mGeneration = 0;  // not exchanged by Swap: each matrix's own count only grows
};

}  // namespace Quarn
