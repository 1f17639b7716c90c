#include "HBAM/Pages/HSlotMatrix.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <vector>

#include "HBAM/Pages/HPage.h"
#include "Support/Runtime/CpuClones.h"

namespace Quarn {

namespace {
// Handed out for places that do not exist; per thread, so that pages used by different
// threads never share it.
thread_local HSlot tInvalidSlot;

// How much of the room (gap slots) after a neighbouring level of count slots a level short
// of n takes: all of it, but a level of many slots keeps up to half, as it is likely to
// grow too. Levels growing side by side (a run of appends one level below another) then
// do not hand all of their room back and forth, moving the slots between them at every
// insertion, while a level growing alone takes a quiet level's room in one move.
uint16_t Share(uint16_t gap, uint16_t n, uint16_t count) {
    const uint16_t keep = std::min<uint16_t>(gap / 2, count / 4);
    return std::max<uint16_t>(n, static_cast<uint16_t>(gap - keep));
}
}  // namespace

HSlot& HSlotMatrix::InvalidSlot() {
    tInvalidSlot = HSlot{};
    return tInvalidSlot;
}

void HSlotMatrix::Clear() {
    ++mGeneration;
    if (mCapacity > kKeepCapacity) {
        delete[] mArray;
        mArray = nullptr;
        mCapacity = 0;
    }
    for (LevelEntry& e : mTable) e = LevelEntry{mCapacity, 0};
    mTable[0].mStart = 0;
}

bool HSlotMatrix::Grow(uint16_t level) {
    const unsigned added = mCapacity == 0 ? kFirstCapacity : kGrowth;
    const unsigned capacity = mCapacity + added;
    if (capacity > kMaxCapacity) return false;
    HSlot* array = new (std::nothrow) HSlot[capacity];
    if (!array) return false;
    if (mArray) {
        const unsigned split = mTable[level].mStart;  // start of level + 1
        std::memcpy(array, mArray, split * sizeof(HSlot));
        std::memcpy(array + split + added, mArray + split, (mCapacity - split) * sizeof(HSlot));
        delete[] mArray;
    }
    mArray = array;
    mCapacity = static_cast<uint16_t>(capacity);
    for (int l = level; l <= kLevels; ++l) mTable[l].mStart = static_cast<uint16_t>(mTable[l].mStart + added);
    return true;
}

bool HSlotMatrix::MakeRoomAtLevel(uint16_t level, uint16_t n) {
    ++mGeneration;
    if (level < 1 || level > kLevels) return false;
    while (Room(level) < n) {
        bool moved = false;
        for (int j = level - 1; j >= 1 && !moved; --j) {
            const uint16_t gap = Room(static_cast<uint16_t>(j));
            if (gap < n) continue;
            // Levels j + 1 .. level move down over part of the gap.
            const uint16_t take = Share(gap, n, Count(static_cast<uint16_t>(j)));
            const unsigned from = mTable[j].mStart;
            const unsigned to = unsigned(mTable[level - 1].mStart) + mTable[level - 1].mCount;
            std::memmove(mArray + from - take, mArray + from, (to - from) * sizeof(HSlot));
            for (int l = j; l < level; ++l) mTable[l].mStart = static_cast<uint16_t>(mTable[l].mStart - take);
            moved = true;
        }
        for (int j = level + 1; j <= kLevels && !moved; ++j) {
            const uint16_t gap = Room(static_cast<uint16_t>(j));
            if (gap < n) continue;
            // Levels level + 1 .. j move up over part of the gap.
            const uint16_t take = Share(gap, n, Count(static_cast<uint16_t>(j)));
            const unsigned from = mTable[level].mStart;
            const unsigned to = unsigned(mTable[j - 1].mStart) + mTable[j - 1].mCount;
            std::memmove(mArray + from + take, mArray + from, (to - from) * sizeof(HSlot));
            for (int l = level; l < j; ++l) mTable[l].mStart = static_cast<uint16_t>(mTable[l].mStart + take);
            moved = true;
        }
        if (!moved && !Grow(level)) return false;
    }
    return true;
}

bool HSlotMatrix::MakeRoomForAll(const uint16_t more[kLevels]) {
    ++mGeneration;
    auto shortOfRoom = [&] {
        for (uint16_t level = 1; level <= kLevels; ++level)
            if (Room(level) < more[level - 1]) return true;
        return false;
    };
    if (!shortOfRoom()) return true;
    for (uint16_t level = 1; level <= kLevels; ++level)
        if (Room(level) < more[level - 1] && !MakeRoomAtLevel(level, more[level - 1])) return false;
    if (!shortOfRoom()) return true;
    // A level's room taken by another's: the levels laid out afresh, each with the room it
    // needs and a share of the spare, as Assign shares it.
    unsigned total = 0;
    int deepest = 0;
    for (int l = 0; l < kLevels; ++l) {
        total += unsigned(mTable[l].mCount) + more[l];
        if (mTable[l].mCount + more[l] != 0) deepest = l + 1;
    }
    unsigned wanted = mCapacity < kFirstCapacity ? kFirstCapacity : mCapacity;
    while (wanted < total + kGrowth / 2 && wanted < kMaxCapacity) wanted += kGrowth;
    if (wanted > kMaxCapacity) wanted = kMaxCapacity;
    if (total > wanted) return false;
    HSlot* array = new (std::nothrow) HSlot[wanted];
    if (!array) return false;
    const int sharing = deepest < kLevels ? deepest + 1 : kLevels;
    const unsigned spare = wanted - total;
    unsigned at = 0;
    for (int l = 0; l < kLevels; ++l) {
        if (mTable[l].mCount != 0)
            std::memcpy(array + at, mArray + mTable[l].mStart, mTable[l].mCount * sizeof(HSlot));
        mTable[l].mStart = static_cast<uint16_t>(at);
        at += unsigned(mTable[l].mCount) + more[l];
        if (l < sharing) at += l + 1 == sharing ? spare - (spare / sharing) * (sharing - 1) : spare / sharing;
    }
    delete[] mArray;
    mArray = array;
    mCapacity = static_cast<uint16_t>(wanted);
    mTable[kLevels] = LevelEntry{mCapacity, 0};
    return true;
}

bool HSlotMatrix::Assign(const uint16_t counts[kLevels], HSlot* runs[kLevels]) {
    ++mGeneration;
    unsigned total = 0;
    int deepest = 0;
    for (int l = 0; l < kLevels; ++l) {
        total += counts[l];
        if (counts[l] != 0) deepest = l + 1;
    }
    if (total > kMaxCapacity) {
        Clear();
        return false;
    }
    // Room for a page's worth of inserts after the parse, as Append would have grown it.
    unsigned wanted = mCapacity;
    if (wanted < kFirstCapacity) wanted = kFirstCapacity;
    while (wanted < total + kGrowth / 2 && wanted < kMaxCapacity) wanted += kGrowth;
    if (wanted > kMaxCapacity) wanted = kMaxCapacity;
    if (wanted != mCapacity) {
        HSlot* array = new (std::nothrow) HSlot[wanted];
        if (!array) {
            Clear();
            return false;
        }
        delete[] mArray;
        mArray = array;
        mCapacity = static_cast<uint16_t>(wanted);
    }
    const int sharing = deepest < kLevels ? deepest + 1 : kLevels;
    const unsigned spare = mCapacity - total;
    unsigned at = 0;
    for (int l = 0; l < kLevels; ++l) {
        mTable[l].mStart = static_cast<uint16_t>(at);
        mTable[l].mCount = counts[l];
        runs[l] = mArray + at;
        at += counts[l];
        if (l < sharing) at += l + 1 == sharing ? spare - (spare / sharing) * (sharing - 1) : spare / sharing;
    }
    mTable[kLevels] = LevelEntry{mCapacity, 0};
    return true;
}

HSlot* HSlotMatrix::AppendAfterRoom(uint16_t level) {
    if (level < 1 || level > kLevels) return nullptr;
    if (Room(level) == 0 && !MakeRoomAtLevel(level, 1)) return nullptr;
    LevelEntry& e = mTable[level - 1];
    HSlot* slot = &mArray[e.mStart + e.mCount];
    ++e.mCount;
    *slot = HSlot{};
    return slot;
}

bool HSlotMatrix::MakeRoom(HPage& page, const HSlotPos& pos, const HSlotPos& parent, uint16_t n) {
    ++mGeneration;
    if (pos.mLevel < 1 || pos.mLevel > kLevels || parent.mLevel + 1 != pos.mLevel) return false;
    const uint16_t count = Count(pos.mLevel);
    if (pos.mIndex > count || unsigned(count) + n >= HSlotPos::kBeforeFirst) return false;
    const bool beforeFirst = parent.mIndex == HSlotPos::kBeforeFirst;
    if (parent.mLevel > 0 && !beforeFirst) {
        if (parent.mIndex >= Count(parent.mLevel)) return false;
        const HSlot& p = GetSlot(parent);
        if (p.mOffset != HSlot::kNoNode && !page.IsOrdinary(p)) return false;  // a marker has no children
    }
    if (Room(pos.mLevel) < n && !MakeRoomAtLevel(pos.mLevel, n)) return false;

    LevelEntry& e = mTable[pos.mLevel - 1];
    HSlot* at = mArray + e.mStart + pos.mIndex;
    std::memmove(at + n, at, (count - pos.mIndex) * sizeof(HSlot));
    for (uint16_t i = 0; i < n; ++i) at[i] = HSlot{};
    e.mCount = static_cast<uint16_t>(count + n);

    if (parent.mLevel == 0) return true;
    const uint16_t after = beforeFirst ? 0 : static_cast<uint16_t>(parent.mIndex + 1);
    for (uint16_t i = after; i < Count(parent.mLevel); ++i) {
        HSlot& s = GetSlot(parent.mLevel, i);
        s.mFirstChild = static_cast<uint16_t>(s.mFirstChild + n);
    }
    if (beforeFirst) return true;
    HSlot& p = GetSlot(parent);
    if (p.mOffset != HSlot::kNoNode && !page.HasChildren(p)) {
        p.mFirstChild = pos.mIndex;
        page.mNodes[p.mOffset] |= HPage::kHasChildren;
    }
    return true;
}

bool HSlotMatrix::Delete(HPage& page, const HSlotPos& first, const HSlotPos& last) {
    ++mGeneration;
    const uint16_t level = first.mLevel;
    if (level < 1 || level > kLevels || last.mLevel != level || first.mIndex > last.mIndex ||
        last.mIndex >= Count(level))
        return false;
    const uint16_t n = static_cast<uint16_t>(last.mIndex - first.mIndex + 1);
    if (level > 1) {
        const HSlotPos p1 = page.FindParent(first);
        const HSlotPos p2 = page.FindParent(last);
        const uint16_t up = static_cast<uint16_t>(level - 1);
        HSlotPos lastChild;  // p2's last child, taken before the levels change
        if (!p1.IsNone() && !p2.IsNone() && page.LastChild(p2, lastChild)) {
            // Parents after the run's last parent: their children move down by n.
            if (p2.mIndex + 1u < Count(up)) {
                const unsigned after = unsigned(mTable[up - 1].mStart) + p2.mIndex + 1u;
                const unsigned end = std::min<unsigned>(unsigned(mTable[up - 1].mStart) + Count(up), mCapacity);
                if (after < end) LowerFirstChildren(mArray + after, end - after, n);
            }
            auto loseChildren = [&](HSlot& s) {
                s.mFirstChild = first.mIndex;
                if (s.mOffset != HSlot::kNoNode && page.IsOrdinary(s))
                    page.mNodes[s.mOffset] &= static_cast<unsigned char>(~HPage::kHasChildren);
            };
            if (p1.mIndex != p2.mIndex) {
                HSlot& s1 = GetSlot(p1);
                if (first.mIndex == s1.mFirstChild) loseChildren(s1);
                for (uint16_t i = static_cast<uint16_t>(p1.mIndex + 1); i < p2.mIndex; ++i) loseChildren(GetSlot(up, i));
            }
            HSlot& s2 = GetSlot(p2);
            if (first.mIndex <= s2.mFirstChild) {
                if (lastChild.mIndex > last.mIndex)
                    s2.mFirstChild = first.mIndex;
                else
                    loseChildren(s2);
            }
        }
    }
    LevelEntry& e = mTable[level - 1];
    HSlot* at = mArray + e.mStart + first.mIndex;
    std::memmove(at, at + n, (e.mCount - last.mIndex - 1) * sizeof(HSlot));
    e.mCount = static_cast<uint16_t>(e.mCount - n);
    return true;
}

namespace {
// Four slots at a time, as eight 16-bit lanes: even lanes first children, odd lanes offsets.
typedef uint16_t Lanes __attribute__((vector_size(16)));
static_assert(sizeof(HSlot) == 4 && offsetof(HSlot, mFirstChild) == 0 && offsetof(HSlot, mOffset) == 2);
constexpr unsigned kSlotsPerLanes = sizeof(Lanes) / sizeof(HSlot);

Lanes Load(const HSlot* at) {
    Lanes v;
    std::memcpy(&v, static_cast<const void*>(at), sizeof v);
    return v;
}
void Store(HSlot* at, Lanes v) { std::memcpy(static_cast<void*>(at), &v, sizeof v); }
}  // namespace

// Without branches, every slot stored, so that the compiler runs the pass eight slots at a
// time, sixteen where the processor has the wider vectors: a page's deletions spend most
// of their time here.
QX_CPU_CLONES("avx2") void HSlotMatrix::CutNodes(uint16_t from, uint16_t end, uint16_t top) {
    ++mGeneration;
    const uint16_t length = static_cast<uint16_t>(end - from);
    ForEachSlot([=](HSlot& s) {
        const uint16_t at = s.mOffset;
        const uint16_t moved = at >= top || at < end ? HSlot::kNoNode : static_cast<uint16_t>(at - length);
        s.mOffset = at < from ? at : moved;
    });
}

void HSlotMatrix::CutNodes(const Cut* cuts, size_t count, uint16_t top) {
    ++mGeneration;
    if (count == 0) return;
    // A few cuts, as a node deleted with its children leaves them: one branchless pass for
    // each, the last first, so that the offsets before a cut are still those it names.
    constexpr size_t kPassedOneByOne = 8;
    if (count <= kPassedOneByOne) {
        for (size_t i = count; i-- > 0;) CutNodes(cuts[i].mStart, cuts[i].mEnd, top);
        return;
    }
    // More: each node after the first cut finds the last cut that starts at or before it.
    std::vector<uint16_t> removedBefore(count);
    unsigned removed = 0;
    for (size_t i = 0; i < count; ++i) {
        removedBefore[i] = static_cast<uint16_t>(removed);
        removed += unsigned(cuts[i].mEnd - cuts[i].mStart);
    }
    const uint16_t firstCut = cuts[0].mStart;
    ForEachSlot([&](HSlot& s) {
        if (s.mOffset < firstCut) return;
        if (s.mOffset >= top) {
            s.mOffset = HSlot::kNoNode;
            return;
        }
        const Cut* after = std::upper_bound(cuts, cuts + count, s.mOffset,
                                            [](uint16_t at, const Cut& c) { return at < c.mStart; });
        const size_t c = size_t(after - cuts) - 1;  // the last cut starting at or before the node
        if (s.mOffset < cuts[c].mEnd)
            s.mOffset = HSlot::kNoNode;
        else
            s.mOffset = static_cast<uint16_t>(s.mOffset - removedBefore[c] - (cuts[c].mEnd - cuts[c].mStart));
    });
}

QX_CPU_CLONES("avx2")
void HSlotMatrix::MoveSlots(HSlot* first, unsigned count, uint16_t from, uint16_t shift, uint16_t lower) {
    // An offset lane at or past from takes shift; a first-child lane never does, and takes lower.
    const Lanes froms = {0, from, 0, from, 0, from, 0, from};
    const Lanes shifts = {0, shift, 0, shift, 0, shift, 0, shift};
    const Lanes lowers = {lower, 0, lower, 0, lower, 0, lower, 0};
    unsigned i = 0;
    for (; i + kSlotsPerLanes <= count; i += kSlotsPerLanes) {
        const Lanes v = Load(first + i);
        const Lanes past = reinterpret_cast<Lanes>(v >= froms);
        Store(first + i, v + (past & shifts) + lowers);
    }
    for (; i < count; ++i) {
        HSlot& slot = first[i];
        slot.mOffset = static_cast<uint16_t>(slot.mOffset + (slot.mOffset >= from ? shift : uint16_t(0)));
        slot.mFirstChild = static_cast<uint16_t>(slot.mFirstChild + lower);
    }
}

HSlot* HSlotMatrix::ReplaceMoving(uint16_t level, unsigned at, unsigned removed, unsigned added, uint16_t from,
                                  uint16_t shift, uint16_t lower) {
    ++mGeneration;
    if (level < 1 || level > kLevels) return nullptr;
    LevelEntry& e = mTable[level - 1];
    if (at + removed > e.mCount || added > removed + Room(level)) return nullptr;
    HSlot* run = mArray + e.mStart;
    const unsigned tail = e.mCount - at - removed;
    HSlot* after = run + at + removed;
    MoveSlots(after, tail, from, shift, lower);
    if (added != removed && tail != 0) std::memmove(run + at + added, after, tail * sizeof(HSlot));
    e.mCount = static_cast<uint16_t>(e.mCount - removed + added);
    return run + at;
}

void HSlotMatrix::LowerFirstChildren(HSlot* first, unsigned count, uint16_t n) {
    const Lanes by = {n, 0, n, 0, n, 0, n, 0};
    unsigned i = 0;
    for (; i + kSlotsPerLanes <= count; i += kSlotsPerLanes) Store(first + i, Load(first + i) - by);
    for (; i < count; ++i) first[i].mFirstChild = static_cast<uint16_t>(first[i].mFirstChild - n);
}

bool HSlotMatrix::operator==(const HSlotMatrix& other) const {
    for (uint16_t level = 1; level <= kLevels; ++level) {
        if (Count(level) != other.Count(level)) return false;
        for (uint16_t i = 0; i < Count(level); ++i) {
            const HSlot& a = GetSlot(level, i);
            const HSlot& b = other.GetSlot(level, i);
            if (a.mFirstChild != b.mFirstChild || a.mOffset != b.mOffset) return false;
        }
    }
    return true;
}

}  // namespace Quarn
