#include "HBAM/Pages/HPage.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "HBAM/Keys/HBKey.h"
#include "Support/Runtime/BlobProxy.h"
#include "Support/Runtime/CpuClones.h"
#include "Support/Runtime/Debug.h"

namespace Quarn {

namespace {

const unsigned char kEmptyData[4] = {0, 0, 0, 0};

// Value bytes of data forms 0 to 5; forms 6 and 7 carry a 1- or 2-byte length.
const unsigned kFixedValueLength[6] = {0, 1, 2, 4, 6, 8};

inline uint16_t Get16(const unsigned char* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
// The value of a node whose sub-key ends at `at`: its bytes and their length, by data form.
inline void ValueAt(const unsigned char* node, unsigned at, const unsigned char*& value, unsigned& length) {
    const unsigned dataForm = node[0] & 7;
    if (dataForm < 6) {
        length = kFixedValueLength[dataForm];
    } else if (dataForm == 6) {
        length = node[at];
        at += 1;
    } else {
        length = Get16(node + at);
        at += 2;
    }
    value = node + at;
}
inline void Put32(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}
inline void Put16(unsigned char* p, uint16_t v) {
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}

// Writes a value node's sub-key (in its form) and the value's length prefix (of prefix
// bytes) after the node's form byte; the offset the value's bytes start at.
unsigned PutValueNodeHead(unsigned char* node, const unsigned char* subkey, unsigned subkeyForm, unsigned prefix,
                          uint32_t length) {
    const unsigned n = subkey[0];
    unsigned at = 1;
    if (subkeyForm < 3) {
        std::memcpy(node + 1, subkey + 1, n);
        at += n;
    } else {
        node[at++] = static_cast<unsigned char>(n);
        if (n == 0) {
            node[at++] = subkey[1];
        } else {
            std::memcpy(node + at, subkey + 1, n);
            at += n;
        }
    }
    if (prefix == 1) node[at++] = static_cast<unsigned char>(length);
    if (prefix == 2) {
        Put16(node + at, static_cast<uint16_t>(length));
        at += 2;
    }
    return at;
}

// Where a node's sub-key lies: its data and length, or for a zero-length sub-key its code.
struct SubKeySpan {
    const unsigned char* mData;
    unsigned mLength;
    unsigned char mCode;
    unsigned mEnd;  // offset after the sub-key within the node
};

// The sub-key of an ordinary node whose length NodeLength has checked.
SubKeySpan NodeSubKey(const unsigned char* node) {
    const unsigned form = (node[0] >> 3) & 3;
    if (form < 3) return {node + 1, form + 1, 0, form + 2};
    if (node[1] == 0) return {node + 2, 0, node[2], 3};
    return {node + 2, node[1], 0, 2u + node[1]};
}

void LogPageFailure(const char* what, unsigned long pageNum) {
    if (!gDebugger.IsPrintable(2)) return;
    DebugStreamMsg* message = new DebugStreamMsg;
    message->mStream << gDebugger.MessagePrefix().ConvertToPlatformString() << what << pageNum << '\n';
    gDebugger.Out(message);
}

// The length of a node that its flag byte alone gives (a marker, or a sub-key of 1 to 3
// bytes with a value of fixed length), by flag byte; 0 where the node's own bytes tell it.
// mKeyed: for a node whose sub-key carries its own length byte and whose value is of a
// fixed length, its length but for the sub-key's bytes (a zero-length sub-key has one, its
// code); 0 for any other.
// mCountAt: for a node whose sub-key is of 1 to 3 bytes and whose value carries a one-byte
// length, where that length byte is; 0 for any other.
struct FlagLengths {
    unsigned char mLength[256];
    unsigned char mKeyed[256];
    unsigned char mCountAt[256];
    constexpr FlagLengths() : mLength(), mKeyed(), mCountAt() {
        constexpr unsigned char kFixed[6] = {0, 1, 2, 4, 6, 8};
        for (unsigned flag = 0; flag < 256; ++flag) {
            const unsigned kind = flag & HPage::kKindBits;
            const unsigned form = (flag >> 3) & 3, dataForm = flag & 7;
            if (kind == HPage::kBeginMarker || kind == HPage::kEndMarker)
                mLength[flag] = 1;
            else if (form < 3 && dataForm < 6)
                mLength[flag] = static_cast<unsigned char>(1 + form + 1 + kFixed[dataForm]);
            else if (dataForm < 6)
                mKeyed[flag] = static_cast<unsigned char>(2 + kFixed[dataForm]);
            else if (form < 3 && dataForm == 6)
                mCountAt[flag] = static_cast<unsigned char>(1 + form + 1);
        }
    }
};
constexpr FlagLengths kFlagLengths;

// A node's byte length, or 0 when it runs past avail; inlined into the page's hot loops.
[[gnu::always_inline]] inline unsigned NodeLen(const unsigned char* node, unsigned avail) {
    if (avail == 0) return 0;
    const unsigned char flag = node[0];
    if (const unsigned known = kFlagLengths.mLength[flag]; known != 0) return known <= avail ? known : 0;
    if (const unsigned keyed = kFlagLengths.mKeyed[flag]; keyed != 0) {
        if (avail < 2) return 0;
        const unsigned length = keyed + (node[1] == 0 ? 1u : node[1]);
        return length <= avail ? length : 0;
    }
    if (const unsigned at = kFlagLengths.mCountAt[flag]; at != 0) {
        if (avail <= at) return 0;
        const unsigned length = at + 1u + node[at];
        return length <= avail ? length : 0;
    }
    const unsigned char kind = flag & HPage::kKindBits;
    if (kind == HPage::kBeginMarker || kind == HPage::kEndMarker) return 1;
    unsigned length = 1;
    const unsigned form = (flag >> 3) & 3;
    if (form < 3) {
        length += form + 1;
    } else {
        if (avail < 2) return 0;
        length += node[1] == 0 ? 2 : 1u + node[1];
    }
    const unsigned dataForm = flag & 7;
    if (dataForm < 6) {
        length += kFixedValueLength[dataForm];
    } else if (dataForm == 6) {
        if (avail < length + 1) return 0;
        length += 1u + node[length];
    } else {
        if (avail < length + 2) return 0;
        length += 2u + Get16(node + length);
    }
    return length <= avail ? length : 0;
}

}  // namespace

HPage::HPage() : mOwned(new unsigned char[kPageSize]()), mBytes(mOwned.get()), mNodes(mBytes + kHeaderSize) {
    SetFreeBytes(kNodeAreaSize);
}

HPage::HPage(unsigned char* image) : mBytes(image), mNodes(image + kHeaderSize) {}

unsigned HPage::NodeLength(const unsigned char* node, unsigned avail) { return NodeLen(node, avail); }

unsigned HPage::GetBufferSize(const HSlot& slot) const {
    if (slot.mOffset >= kNodeAreaSize) return 0;
    return NodeLen(mNodes + slot.mOffset, kNodeAreaSize - slot.mOffset);
}

bool HPage::NodeLengths(const HSlot* slots, unsigned count, uint16_t* lengths) const {
    for (unsigned i = 0; i < count; ++i) {
        const unsigned at = slots[i].mOffset;
        const unsigned length = at < kNodeAreaSize ? NodeLen(mNodes + at, kNodeAreaSize - at) : 0;
        if (length == 0) return false;
        lengths[i] = static_cast<uint16_t>(length);
    }
    return true;
}

const unsigned char* HPage::GetData(const HSlot& slot) const {
    return slot.mOffset < kNodeAreaSize ? mNodes + slot.mOffset : kEmptyData;
}

bool HPage::GetValue(const HSlot& slot, const unsigned char*& value, unsigned& length) const {
    if (!IsOrdinary(slot) || GetBufferSize(slot) == 0) return false;
    const unsigned char* node = mNodes + slot.mOffset;
    ValueAt(node, NodeSubKey(node).mEnd, value, length);
    return true;
}

bool HPage::ViewNode(const HSlot& slot, unsigned char& flags, unsigned char* subkey, const unsigned char*& value,
                     unsigned& length) const {
    if (slot.mOffset >= kNodeAreaSize) return false;
    const unsigned char* node = mNodes + slot.mOffset;
    if ((node[0] & kKindBits) != 0 || NodeLen(node, kNodeAreaSize - slot.mOffset) == 0) return false;
    flags = node[0];
    const SubKeySpan s = NodeSubKey(node);
    subkey[0] = static_cast<unsigned char>(s.mLength);
    if (s.mLength == 0)
        subkey[1] = s.mCode;
    else
        CopyBytes(subkey + 1, s.mData, s.mLength);
    ValueAt(node, s.mEnd, value, length);
    return true;
}

void HPage::GetSubKey(const HSlot& slot, unsigned char* out) const {
    out[0] = 0;
    if (slot.mOffset >= kNodeAreaSize) {
        out[1] = 0;
        return;
    }
    const unsigned char flag = mNodes[slot.mOffset];
    if ((flag & kKindBits) != 0) {
        out[1] = (flag & kKindBits) == kBeginMarker ? 1 : 0xFF;
        return;
    }
    if (GetBufferSize(slot) == 0) {
        out[1] = 0;
        return;
    }
    const SubKeySpan s = NodeSubKey(mNodes + slot.mOffset);
    out[0] = static_cast<unsigned char>(s.mLength);
    if (s.mLength == 0)
        out[1] = s.mCode;
    else
        CopyBytes(out + 1, s.mData, s.mLength);
}

int HPage::CompareMarkerSubKeys(const unsigned char* a, const unsigned char* b) {
    // Code 1 sorts before everything, any other code after everything (by code).
    auto rank = [](const unsigned char* s) { return s[0] != 0 ? 1 : (s[1] == 1 ? 0 : 2); };
    const int ra = rank(a);
    const int rb = rank(b);
    if (ra != rb) return ra < rb ? -1 : 1;
    if (ra == 2 && a[1] != b[1]) return a[1] < b[1] ? -1 : 1;
    return 0;
}

void HPage::Empty(unsigned long freeBytes) {
    mAsStream = false;
    SetReserved(0);
    SetPrevPage(0);
    SetNextPage(0);
    SetLevel(0);
    SetFreeBytes(static_cast<uint16_t>(freeBytes));
    mSlots.Clear();
}

bool HPage::FromDiskFmt(bool lenient) {
    mAsStream = false;
    mSlots.Clear();
    if (Level() == kFreeLevel) return true;
    if (FreeBytes() > kNodeAreaSize) return lenient;
    unsigned remaining = kNodeAreaSize - FreeBytes();
    // A page without a previous page starts with a node other than 0 (a first page with
    // its begin marker); an empty one is refused whatever its free tail holds.
    if (PrevPage() == 0 && (remaining == 0 || mNodes[0] == 0)) return lenient;
    if (remaining == 0) return true;

    // The stream is walked once into a list of slots in stream order, then each level's
    // slots are laid out in one run: no level's run moves while the page is parsed.
    // Each slot as one word: its first child (bits 0-15), its offset (16-31) and its level
    // less one (from 32).
    // A plain array, not a buffer freed with the thread: pages are read and written as a
    // thread ends too, by files closed after the thread's own objects are gone.
    alignas(64) static thread_local uint64_t tParsed[kNodeAreaSize];  // a node is at least one byte
    uint64_t* parsed = tParsed;
    unsigned parsedCount = 0;
    uint16_t counts[kMaxLevels + 1] = {};  // counts[L - 1] for level L; counts[14] stays 0

    // Bit L: the list of level L ends after the node read last (the last node of a list
    // on disk only). Seldom set, so looked at only when it is.
    uint32_t closeAfter = 0;
    // Whether the node area is the stream byte for byte, every node parsed: no flag cleared,
    // no node cut short, no descent refused.
    bool asStream = true;
    unsigned offset = 0;
    unsigned level = 1;
    for (;;) {
        if (closeAfter != 0) {
            while (level > 0 && (closeAfter >> level & 1u) != 0) {
                closeAfter &= ~(1u << level);
                --level;
            }
        }
        if (level == 0) return lenient;  // the stream goes on above the page's top level
        uint64_t& entry = parsed[parsedCount++];
        entry = uint64_t(level - 1) << 32 | uint64_t(offset) << 16 | counts[level];
        ++counts[level - 1];
        const unsigned char flag = mNodes[offset];
        if (flag == kBeginMarker || flag == kEndMarker) {
            ++offset;
            --remaining;
            if (flag == kEndMarker) --level;
        } else {
            const unsigned char kind = flag & kKindBits;
            unsigned length = 0;
            if (kind != kBeginMarker && kind != kEndMarker)  // a marker is exactly 0x80 or 0x40
                length = NodeLen(mNodes + offset, remaining);
            if (length == 0) {
                if (!lenient) return false;
                entry = (entry & ~uint64_t(0xFFFF0000)) | uint64_t(HSlot::kNoNode) << 16;
                asStream = false;
                break;
            }
            if (kind == kKindBits) {
                mNodes[offset] &= static_cast<unsigned char>(~kKindBits);
                closeAfter |= 1u << level;
                asStream = false;
            }
            offset += length;
            remaining -= length;
            if (flag & kHasChildren) {
                if (level == kMaxLevels) {
                    if (!lenient) return false;
                    asStream = false;
                } else {
                    ++level;
                }
            }
        }
        if (remaining == 0) break;
    }
    HSlot* runs[kMaxLevels];
    if (!mSlots.Assign(counts, runs)) return false;
    for (unsigned i = 0; i < parsedCount; ++i) {
        const uint64_t entry = parsed[i];
        HSlot& slot = *runs[entry >> 32]++;
        slot.mFirstChild = static_cast<uint16_t>(entry);
        slot.mOffset = static_cast<uint16_t>(entry >> 16);
    }
    if (asStream && Level() == 0) NoteAsStream(false);
    return true;
}

bool HPage::TakeParsedSlots(const uint64_t* parsed, unsigned count, const uint16_t (&counts)[kMaxLevels + 1]) {
    if (Level() == kFreeLevel || PrevPage() == 0 || FreeBytes() >= kNodeAreaSize || count == 0 || counts[kMaxLevels])
        return false;
    mAsStream = false;
    mSlots.Clear();
    HSlot* runs[kMaxLevels];
    if (!mSlots.Assign(counts, runs)) return false;
    for (unsigned i = 0; i < count; ++i) {
        const uint64_t entry = parsed[i];
        HSlot& slot = *runs[entry >> 32]++;
        slot.mFirstChild = static_cast<uint16_t>(entry);
        slot.mOffset = static_cast<uint16_t>(entry >> 16);
    }
    if (Level() == 0) NoteAsStream(false);
    return true;
}

void HPage::NoteAsStream(bool copy) {
    mAsStream = true;
    mAsStreamCopied = false;
    mAsStreamGeneration = mSlots.Generation();
    mAsStreamFree = FreeBytes();
    if (!copy) return;
    unsigned total = 0;
    for (uint16_t level = 1; level <= kMaxLevels; ++level) {
        unsigned inRun = 0;
        static_cast<const HSlotMatrix&>(mSlots).Run(level, inRun);
        if (inRun != mSlots.Count(level)) return;
        mAsStreamCounts[level - 1] = mSlots.Count(level);
        total += inRun;
    }
    if (total > mAsStreamRoom) {
        mAsStreamSlots.reset(new (std::nothrow) HSlot[total]);
        mAsStreamRoom = mAsStreamSlots ? total : 0;
        if (!mAsStreamSlots) return;
    }
    HSlot* to = mAsStreamSlots.get();
    for (uint16_t level = 1; level <= kMaxLevels; ++level) {
        unsigned inRun = 0;
        const HSlot* run = static_cast<const HSlotMatrix&>(mSlots).Run(level, inRun);
        if (inRun != 0) std::memcpy(to, run, inRun * sizeof(HSlot));
        to += inRun;
    }
    mAsStreamCopied = true;
}

bool HPage::SameSlotsAsNoted() const {
    if (!mAsStreamCopied) return false;
    const HSlot* noted = mAsStreamSlots.get();
    for (uint16_t level = 1; level <= kMaxLevels; ++level) {
        unsigned inRun = 0;
        const HSlot* run = mSlots.Run(level, inRun);
        const unsigned count = mAsStreamCounts[level - 1];
        if (mSlots.Count(level) != count || inRun != count) return false;
        if (count != 0 && std::memcmp(run, noted, count * sizeof(HSlot)) != 0) return false;
        noted += count;
    }
    return true;
}

namespace {

// Where each of n nodes that the walk writes without children ends (the run's slots lie
// within the used bytes); false for a slot outside them or a node that runs past the area.
// A loop of its own, so that it keeps its few values in registers.
[[gnu::noinline]] bool LeafEnds(const HSlot* run, unsigned n, const unsigned char* nodes, unsigned used,
                                uint16_t* ends) {
    // In stream order a level's nodes lie one after another, with their subtrees between
    // them: a node before the end of the one before is out of order, seen here already.
    unsigned previousEnd = 0;
    for (unsigned k = 0; k < n; ++k) {
        const unsigned offset = run[k].mOffset;
        if (offset >= used || offset < previousEnd) return false;
        const unsigned length = NodeLen(nodes + offset, HPage::kNodeAreaSize - offset);
        if (length == 0) return false;
        previousEnd = offset + length;
        ends[k] = uint16_t(previousEnd);
    }
    return true;
}

// The same for the n nodes of a level whose first children give the lists on the level
// below (belowCount slots, their ends known): each list must follow its node and each of
// its nodes the subtree before it, the lists partitioning the level below in order, and
// only an ordinary node marked as having children may have one. The lists' last ordinary
// nodes are noted in marks (on a data page only those the stream goes on after).
[[gnu::noinline]] bool ListEnds(const HSlot* run, unsigned n, const HSlot* below, unsigned belowCount,
                                const uint16_t* belowEnds, uint16_t* ends, const unsigned char* nodes, unsigned used,
                                bool indexPage, uint16_t* marks, unsigned& markCount) {
    unsigned expected = 0;  // where the next list on the level below starts
    for (unsigned k = 0; k < n; ++k) {
        const unsigned offset = run[k].mOffset;
        if (offset >= used) return false;
        const unsigned char* const node = nodes + offset;
        const unsigned length = NodeLen(node, HPage::kNodeAreaSize - offset);
        if (length == 0) return false;
        const unsigned first = run[k].mFirstChild;
        const unsigned last = k + 1 < n ? run[k + 1].mFirstChild : belowCount;
        if (first != expected || last < first || last > belowCount) return false;
        expected = last;
        if (last == first) {
            ends[k] = uint16_t(offset + length);
            continue;
        }
        if ((node[0] & HPage::kKindBits) != 0 || (node[0] & HPage::kHasChildren) == 0) return false;
        if (below[first].mOffset != offset + length) return false;
        for (unsigned c = first; c + 1 < last; ++c)
            if (below[c + 1].mOffset != belowEnds[c]) return false;
        const unsigned end = belowEnds[last - 1];
        ends[k] = uint16_t(end);
        // Always flagged on an index page; on a data page only when the stream goes on
        // after the list.
        const unsigned lastOffset = below[last - 1].mOffset;
        if ((nodes[lastOffset] & HPage::kKindBits) == 0 && (indexPage || end != used))
            marks[markCount++] = uint16_t(lastOffset);
    }
    return expected == belowCount;
}

}  // namespace

bool HPage::StreamInPlace(unsigned char* out) const { return StreamInPlaceFlagged(out) >= 0; }

int HPage::StreamInPlaceFlagged(unsigned char* out) const {
    if (FreeBytes() > kNodeAreaSize || Level() == kFreeLevel) return -1;
    const unsigned used = kNodeAreaSize - FreeBytes();
    const HSlot* runs[kMaxLevels + 2] = {};
    unsigned counts[kMaxLevels + 2] = {};
    unsigned base[kMaxLevels + 2] = {};
    unsigned total = 0;
    int deepest = 0;
    for (uint16_t level = 1; level <= kMaxLevels; ++level) {
        unsigned inRun = 0;
        runs[level] = mSlots.Run(level, inRun);
        counts[level] = mSlots.Count(level);
        if (inRun != counts[level]) return -1;
        base[level] = total;
        total += counts[level];
        if (counts[level] != 0) deepest = level;
    }
    base[kMaxLevels + 1] = total;
    // Every node takes a byte at least.
    if (counts[1] == 0 || total > used) return -1;
    // Each slot's end of its subtree (where the stream goes on after the node and all below
    // it), and the nodes that end their lists as ordinary nodes and are to be flagged so.
    // A plain array, not a buffer freed with the thread: pages are written as the process
    // ends too, by files closed from static destructors after the thread's own are gone.
    alignas(64) static thread_local uint16_t tWork[2 * kNodeAreaSize];
    uint16_t* const ends = tWork;
    uint16_t* const marks = ends + kNodeAreaSize;
    unsigned markCount = 0;
    const bool indexPage = Level() != 0;
    const unsigned char* const nodes = mNodes;
    // From the deepest level up: a node's children are the slots its first child and the
    // next slot's give (the walk's lists), and lie right after it, each child's subtree
    // right after the one before.
    for (int level = deepest; level >= 1; --level) {
        const HSlot* const run = runs[level];
        const unsigned n = counts[level];
        const bool lower = level < kMaxLevels;  // the walk never descends from the last level
        const HSlot* const below = lower ? runs[level + 1] : nullptr;
        const unsigned belowCount = lower ? counts[level + 1] : 0;
        const uint16_t* const belowEnds = ends + base[level + 1];
        uint16_t* const levelEnds = ends + base[level];
        if (belowCount == 0) {
            // No lists below: the walk descends from none of these nodes, whatever their
            // first children say.
            if (!LeafEnds(run, n, nodes, used, levelEnds)) return -1;
            continue;
        }
        if (!ListEnds(run, n, below, belowCount, belowEnds, levelEnds, nodes, used, indexPage, marks, markCount))
            return -1;
    }
    // The top level's list from the area's start to the used bytes' end.
    const HSlot* const top = runs[1];
    const uint16_t* const topEnds = ends + base[1];
    const unsigned n = counts[1];
    if (top[0].mOffset != 0 || topEnds[n - 1] != used) return -1;
    for (unsigned k = 0; k + 1 < n; ++k)
        if (top[k + 1].mOffset != topEnds[k]) return -1;
    if (indexPage && (nodes[top[n - 1].mOffset] & kKindBits) == 0) marks[markCount++] = top[n - 1].mOffset;

    unsigned char* const stream = out + kHeaderSize;
    std::memcpy(stream, nodes, used);
    for (unsigned m = 0; m < markCount; ++m) stream[marks[m]] |= kKindBits;
    return int(markCount);
}

bool HPage::ToDiskFmt(unsigned char* out) const {
    std::memcpy(out, mBytes, kHeaderSize);  // kept big-endian
    if (Level() == kFreeLevel || mSlots.Count(1) == 0) return true;
    return WriteStream(out) != 0;
}

bool HPage::ToDiskFmtSettling(unsigned char* out) {
    std::memcpy(out, mBytes, kHeaderSize);
    if (Level() == kFreeLevel || mSlots.Count(1) == 0) return true;
    const bool known = KnownAsStream();
    const int how = WriteStream(out);
    if (how == 0) {
        LayAsStream(out);
        return false;
    }
    if (how == 2 && Level() == 0) {
        if (!known)
            NoteAsStream(true);
        else
            mAsStreamGeneration = mSlots.Generation();  // the slots were found the noted ones
    }
    return true;
}

int HPage::WriteStream(unsigned char* out) const {
    // A page noted as its stream: the used bytes are the stream.
    if (KnownAsStream()) {
        std::memcpy(out + kHeaderSize, mNodes, UsedBytes());
#ifndef NDEBUG
        // Builds with checks hold the note against the walk it saves, at every write: a page
        // noted wrongly would reach the disk unnoticed otherwise.
        alignas(16) unsigned char walked[kPageSize];
        if (StreamInPlaceFlagged(walked) != 0 ||
            std::memcmp(walked + kHeaderSize, out + kHeaderSize, UsedBytes()) != 0) {
            std::fprintf(stderr, "HPage: a page noted as its stream does not lie as its stream\n");
            std::abort();
        }
#endif
        return 2;
    }
    // Pages read from disk or edited in part keep their nodes in stream order.
    if (const int flagged = StreamInPlaceFlagged(out); flagged >= 0) return flagged == 0 ? 2 : 1;

    const bool indexPage = Level() != 0;
    // Each level's run looked up once: a slot past a level's run is one without node, as
    // GetSlot gives it, and writes nothing.
    const HSlot* runs[kMaxLevels + 1];
    unsigned inRun[kMaxLevels + 1];
    unsigned counts[kMaxLevels + 1];
    for (uint16_t level = 1; level <= kMaxLevels; ++level) {
        runs[level] = mSlots.Run(level, inRun[level]);
        counts[level] = mSlots.Count(level);
    }
    struct Range {
        unsigned mCurrent;
        unsigned mLast;
    };
    Range stack[kMaxLevels + 1];
    int depth = 1;
    stack[1] = {0, counts[1] - 1};
    // A data page closes its lists with end markers; a list whose last node is ordinary
    // gets the last-of-list flag only when the stream goes on after the list (otherwise
    // the reader would take what follows as more of the list).
    struct Pending {
        unsigned mAt;
        int mDepth;
    };
    Pending pending[kMaxLevels + 2];
    int pendingCount = 0;
    // The stream is laid out in a staging image with room past its end, so that a short
    // node goes over in one 16-byte move whatever its length; only the stream itself is
    // copied out, so nothing past it changes.
    unsigned char staged[kPageSize + 16];
    const unsigned char* const nodes = mNodes;
    unsigned at = kHeaderSize;
    while (depth >= 1) {
        const HSlot* const run = runs[depth];
        const unsigned n = inRun[depth];
        Range& r = stack[depth];
        const unsigned lastIndex = r.mLast;
        unsigned i = r.mCurrent;
        bool descend = false;
        const unsigned stop = lastIndex < n ? lastIndex + 1 : n;
        for (; i < stop; ++i) {
            // Most nodes are a marker or a short ordinary node without children before its
            // list's last, of a length the flag byte gives: their bytes are all they need,
            // and they go over in a loop of their own up to the first other node.
            {
                unsigned to = at;
                unsigned j = i;
                for (; j < stop; ++j) {
                    const unsigned offset = run[j].mOffset;
                    if (offset > kNodeAreaSize - 16) break;
                    const unsigned char flag = nodes[offset];
                    const unsigned known = kFlagLengths.mLength[flag];
                    if (known == 0 || (flag & (kKindBits | kHasChildren)) == kHasChildren ||
                        (j == lastIndex && (flag & kKindBits) == 0) || to + known > kPageSize)
                        break;
                    std::memcpy(staged + to, nodes + offset, 16);
                    to += known;
                }
                if (to != at) {
                    while (pendingCount > 0 && pending[pendingCount - 1].mDepth > depth)
                        staged[pending[--pendingCount].mAt] |= kKindBits;
                    at = to;
                }
                i = j;
                if (i == stop) break;
            }
            const unsigned offset = run[i].mOffset;
            if (offset >= kNodeAreaSize) continue;
            const unsigned char* node = nodes + offset;
            const unsigned length = NodeLen(node, kNodeAreaSize - offset);
            if (length == 0 || at + length > kPageSize) continue;
            while (pendingCount > 0 && pending[pendingCount - 1].mDepth > depth)
                staged[pending[--pendingCount].mAt] |= kKindBits;
            if (length <= 16 && offset + 16 <= kNodeAreaSize)
                std::memcpy(staged + at, node, 16);
            else
                std::memcpy(staged + at, node, length);
            const unsigned char flag = node[0];
            if ((flag & kKindBits) == 0) {
                if (i == lastIndex) {
                    if (indexPage)
                        staged[at] |= kKindBits;
                    else if (pendingCount < kMaxLevels + 2)
                        pending[pendingCount++] = {at, depth};
                }
                if (depth < kMaxLevels && (flag & kHasChildren)) {
                    // The children of slot i run up to the first child of slot i + 1, or to
                    // the end of the next level for the level's last slot.
                    const unsigned below = counts[depth + 1];
                    const unsigned begin = run[i].mFirstChild;
                    const unsigned next = i + 1;
                    const unsigned end = next < counts[depth] ? (next < n ? run[next].mFirstChild : 0u) : below;
                    if (end > begin && end <= below) {
                        at += length;
                        r.mCurrent = i + 1;
                        stack[++depth] = {begin, end - 1};
                        descend = true;
                        break;
                    }
                }
            }
            at += length;
        }
        if (descend) continue;
        // The level's list is done (slots past its run write nothing).
        r.mCurrent = lastIndex + 1;
        while (depth >= 1 && stack[depth].mCurrent > stack[depth].mLast) --depth;
    }
    if (at > kHeaderSize) std::memcpy(out + kHeaderSize, staged + kHeaderSize, at - kHeaderSize);
    return 0;
}

bool HPage::LayAsStream(const unsigned char* image) {
    if (Level() == kFreeLevel || FreeBytes() > kNodeAreaSize || mSlots.Count(1) == 0) return false;
    const unsigned used = UsedBytes();
    // The stream parsed as a page read from disk parses it, in an image of its own.
    std::unique_ptr<unsigned char[]> bytes(new (std::nothrow) unsigned char[kPageSize]);
    if (!bytes) return false;
    std::memcpy(bytes.get(), mBytes, kHeaderSize);
    std::memcpy(bytes.get() + kHeaderSize, image + kHeaderSize, used);
    std::memset(bytes.get() + kHeaderSize + used, 0, kNodeAreaSize - used);
    HPage parsed(bytes.get());
    if (!parsed.FromDiskFmt(false)) return false;
    // The same slots: every level as long, every slot with the same first child and the
    // same node bytes (the last-of-list flags the stream set are cleared by the parse).
    for (uint16_t level = 1; level <= kMaxLevels; ++level) {
        unsigned mine = 0, theirs = 0;
        const HSlot* run = mSlots.Run(level, mine);
        const HSlot* other = parsed.mSlots.Run(level, theirs);
        if (mine != mSlots.Count(level) || theirs != parsed.mSlots.Count(level) || mine != theirs) return false;
        for (unsigned i = 0; i < mine; ++i) {
            if (run[i].mFirstChild != other[i].mFirstChild || run[i].mOffset >= kNodeAreaSize ||
                other[i].mOffset >= kNodeAreaSize)
                return false;
            const unsigned length = NodeLen(mNodes + run[i].mOffset, kNodeAreaSize - run[i].mOffset);
            if (length == 0 || run[i].mOffset + length > used || other[i].mOffset + length > used ||
                std::memcmp(mNodes + run[i].mOffset, parsed.mNodes + other[i].mOffset, length) != 0)
                return false;
        }
    }
    std::memcpy(mNodes, parsed.mNodes, used);
    for (uint16_t level = 1; level <= kMaxLevels; ++level) {
        unsigned count = 0, same = 0;
        HSlot* run = mSlots.Run(level, count);
        const HSlot* other = parsed.mSlots.Run(level, same);
        for (unsigned i = 0; i < count; ++i) run[i].mOffset = other[i].mOffset;
    }
    // Without last-of-list flags in the stream the used bytes are the stream itself.
    if (Level() == 0 && std::memcmp(mNodes, image + kHeaderSize, used) == 0) NoteAsStream(true);
    return true;
}

Error HPage::LoadFromDisk(const unsigned char* disk, unsigned long pageNum, int flags) {
    mSlots.Clear();
    if (disk != mBytes) std::memcpy(mBytes, disk, kPageSize);
    if (ModCount() == 0) SetModCount(1);
    const bool quiet = (flags & kReadQuiet) != 0;
    if (!quiet && !(flags & kReadFreeOK) && Level() == kFreeLevel) {
        LogPageFailure("***ReadPage unexpected free page, pageNum: ", pageNum);
        return Error(-1);
    }
    if (flags & kReadRaw) return Error(0);
    if (!FromDiskFmt(quiet)) {
        LogPageFailure("***ReadPage invalid slot table, pageNum: ", pageNum);
        return Error(-1);
    }
    return Error(0);
}

void HPage::StoreToDisk(unsigned char* out) const {
    std::memset(out, 0, kPageSize);
    ToDiskFmt(out);
}

namespace {

// Eight bytes as one number in byte order, so that numbers compare as the bytes do.
inline uint64_t LoadOrdered(const unsigned char* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
}

// The first eight of count bytes as LoadOrdered gives them, zeros past the end when fewer,
// read without touching a byte past them. Put together in registers from two loads that
// may overlap: bytes copied into a zeroed buffer and read back as one word make the load
// wait until the stores have landed, a stall as long as a few of a search's comparisons.
inline uint64_t LoadOrderedHead(const unsigned char* p, unsigned count) {
    if (count >= 8) return LoadOrdered(p);
    if (count >= 4) {
        uint32_t head, tail;
        std::memcpy(&head, p, 4);
        std::memcpy(&tail, p + count - 4, 4);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        head = __builtin_bswap32(head);
        tail = __builtin_bswap32(tail);
#endif
        return uint64_t(head) << 32 | uint64_t(tail) << (8 * (8 - count));
    }
    if (count >= 2) {
        uint16_t head, tail;
        std::memcpy(&head, p, 2);
        std::memcpy(&tail, p + count - 2, 2);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        head = __builtin_bswap16(head);
        tail = __builtin_bswap16(tail);
#endif
        return uint64_t(head) << 48 | uint64_t(tail) << (8 * (8 - count));
    }
    return count == 1 ? uint64_t(p[0]) << 56 : 0;
}

// Bisection over the slots [lo, hi) of a level: compare(index) orders the wanted sub-key
// against the slot's. True and pos on a match, else false and pos where it would go.
template <class Compare>
inline bool Bisect(uint16_t level, unsigned lo, unsigned hi, HSlotPos& pos, Compare&& compare) {
    while (lo < hi) {
        const unsigned mid = (lo + hi) / 2;
        const int c = compare(mid);
        if (c == 0) {
            pos = HSlotPos(level, static_cast<uint16_t>(mid));
            return true;
        }
        if (c < 0)
            hi = mid;
        else
            lo = mid + 1;
    }
    pos = HSlotPos(level, static_cast<uint16_t>(lo));
    return false;
}

}  // namespace

bool HPage::FindMarkerSubkey(const unsigned char* subkey, uint16_t level, uint16_t low, uint16_t high,
                             HSlotPos& pos) const {
    // A marker's order against every kind of probe, as CompareSubKeys gives it on what
    // GetSubKey would copy out.
    auto rank = [](unsigned length, unsigned char code) { return length != 0 ? 1 : (code == 1 ? 0 : 2); };
    const int wantedRank = rank(0, subkey[1]);
    unsigned count = 0;
    const HSlot* run = mSlots.Run(level, count);
    return Bisect(level, low, high, pos, [&](unsigned mid) {
        const unsigned offset = mid < count ? run[mid].mOffset : HSlot::kNoNode;
        unsigned length = 0;
        unsigned char code = 0;
        if (offset < kNodeAreaSize) {
            const unsigned char* node = mNodes + offset;
            const unsigned char flag = node[0];
            if ((flag & kKindBits) != 0) {
                code = (flag & kKindBits) == kBeginMarker ? 1 : 0xFF;
            } else if (NodeLen(node, kNodeAreaSize - offset) != 0) {
                const SubKeySpan span = NodeSubKey(node);
                length = span.mLength;
                code = span.mCode;
            }
        }
        const int probeRank = rank(length, code);
        int c;
        if (wantedRank != probeRank)
            c = wantedRank < probeRank ? -1 : 1;
        else if (wantedRank == 2 && subkey[1] != code)
            c = subkey[1] < code ? -1 : 1;
        else
            c = 0;
        return c;
    });
}

// The most bytes a node takes without a value of a two-byte length: the flag, a sub-key of
// 255 bytes after its length byte, and 255 bytes of value after theirs.
constexpr unsigned kShortNodeMost = 1 + 1 + 255 + 1 + 255;

bool HPage::FindSubkey(const unsigned char* subkey, uint16_t level, uint16_t low, uint16_t high,
                       HSlotPos& pos) const {
    // The probes are compared where they lie: the same order as CompareSubKeys on what
    // GetSubKey would copy out, without the copy. The level's run is looked up once; a
    // probe beyond it is a slot without node, as GetSlot gives it.
    const unsigned wanted = subkey[0];
    if (wanted == 0) return FindMarkerSubkey(subkey, level, low, high, pos);
    // The wanted sub-key's first eight bytes as one number (zeros past its end): most
    // sub-keys differ within them, so that a probe compares one pair of numbers.
    const unsigned char* const want = subkey + 1;
    const uint64_t wantHead = LoadOrderedHead(want, wanted);
    const unsigned char* const areaEnd = mNodes + kNodeAreaSize;
    unsigned count = 0;
    const HSlot* run = mSlots.Run(level, count);
    return Bisect(level, low, high, pos, [&](unsigned mid) {
        const unsigned offset = mid < count ? run[mid].mOffset : HSlot::kNoNode;
        // Against an ordinary sub-key, a begin marker comes before, and an end marker, a
        // zero-length sub-key of another code, a slot without node and a node that runs
        // past the area come after.
        int c = -1;
        if (offset < kNodeAreaSize) {
            const unsigned char* node = mNodes + offset;
            const unsigned char flag = node[0];
            const unsigned avail = kNodeAreaSize - offset;
            if ((flag & kKindBits) != 0) {
                c = (flag & kKindBits) == kBeginMarker ? 1 : -1;
            } else {
                // The sub-key's place and the node's length, as NodeLen checks it.
                const unsigned form = (flag >> 3) & 3;
                unsigned length, start, end;
                bool sound = true;
                if (form < 3) {
                    length = form + 1;
                    start = 1;
                    end = form + 2;
                } else if (avail >= 2) {
                    length = node[1];
                    start = 2;
                    end = length == 0 ? 3u : 2u + length;
                } else {
                    length = start = end = 0;
                    sound = false;
                }
                // A node that starts this far from the area's end holds any sub-key with any
                // value of a fixed or a one-byte length: only a two-byte length can run past.
                const unsigned dataForm = flag & 7;
                if (sound && (avail < kShortNodeMost || dataForm == 7)) {
                    unsigned total;
                    if (dataForm < 6) {
                        total = end + kFixedValueLength[dataForm];
                    } else if (dataForm == 6) {
                        total = avail >= end + 1 ? end + 1u + node[end] : 0xFFFFu;
                    } else {
                        total = avail >= end + 2 ? end + 2u + Get16(node + end) : 0xFFFFu;
                    }
                    sound = total <= avail;
                }
                if (!sound) {
                    c = -1;
                } else if (length == 0) {
                    c = node[2] == 1 ? 1 : -1;
                } else {
                    const unsigned char* data = node + start;
                    const unsigned common = wanted < length ? wanted : length;
                    c = 0;
                    if (common <= 8 && data + 8 <= areaEnd) {
                        // Both heads cut to the common length.
                        const unsigned shift = 8 * (8 - common);
                        const uint64_t x = wantHead >> shift;
                        const uint64_t y = LoadOrdered(data) >> shift;
                        if (x != y) c = x < y ? -1 : 1;
                    } else {
                        unsigned i = 0;
                        for (; i + 8 <= common; i += 8) {
                            const uint64_t x = LoadOrdered(want + i);
                            const uint64_t y = LoadOrdered(data + i);
                            if (x != y) {
                                c = x < y ? -1 : 1;
                                break;
                            }
                        }
                        if (c == 0) {
                            while (i < common && want[i] == data[i]) ++i;
                            if (i < common) c = want[i] < data[i] ? -1 : 1;
                        }
                    }
                    if (c == 0) c = wanted == length ? 0 : (wanted < length ? -1 : 1);
                }
            }
        }
        return c;
    });
}

bool HPage::LastChild(const HSlotPos& pos, HSlotPos& last) const {
    HSlotPos first;
    return NumChildren(pos, first, last) > 0;
}

HSlotPos HPage::FindParent(const HSlotPos& pos) const {
    if (pos.mLevel == 1) return HSlotPos(0, 0);
    if (pos.mLevel < 2 || pos.mLevel > kMaxLevels) return HSlotPos();
    const uint16_t up = static_cast<uint16_t>(pos.mLevel - 1);
    // The last slot whose first child is at or before the index, over the level's run
    // looked up once (a slot beyond it is one without node, as GetSlot gives it).
    unsigned count = 0;
    const HSlot* run = mSlots.Run(up, count);
    auto slotAt = [&](unsigned i) -> const HSlot& { return i < count ? run[i] : mSlots.GetSlot(up, uint16_t(i)); };
    unsigned lo = 0;
    unsigned hi = mSlots.Count(up);
    while (lo < hi) {
        const unsigned mid = (lo + hi) / 2;
        if (slotAt(mid).mFirstChild <= pos.mIndex)
            lo = mid + 1;
        else
            hi = mid;
    }
    while (lo > 0) {
        --lo;
        const HSlot& s = slotAt(lo);
        if (s.mOffset < kNodeAreaSize && (mNodes[s.mOffset] & (kKindBits | kHasChildren)) == kHasChildren)
            return HSlotPos(up, static_cast<uint16_t>(lo));
    }
    return HSlotPos();
}

bool HPage::IsLastChild(const HSlotPos& pos) const {
    const HSlotPos parent = FindParent(pos);
    HSlotPos last;
    return !parent.IsNone() && LastChild(parent, last) && last == pos;
}

bool HPage::IsFirstChild(const HSlotPos& pos) const {
    const HSlotPos parent = FindParent(pos);
    HSlotPos first, last;
    return !parent.IsNone() && NumChildren(parent, first, last) > 0 && first == pos;
}

bool HPage::AppendPath(const HSlotPos& anchor, const HSlotPos& pos, HBAbstractKey& key) const {
    HSlotPos chain[kMaxLevels + 1];
    int n = 0;
    for (HSlotPos p = pos; p.mLevel > anchor.mLevel;) {
        if (p.IsNone() || p.mLevel > kMaxLevels || p.mIndex >= mSlots.Count(p.mLevel) || n > kMaxLevels) return false;
        chain[n++] = p;
        // The last step, to the anchor, mostly checked in one look.
        p = IsParentOf(anchor, p) ? anchor : FindParent(p);
    }
    unsigned char subkey[256];
    while (n > 0) {
        GetSubKey(mSlots.GetSlot(chain[--n]), subkey);
        // Length-prefixed, a zero-length sub-key with its code byte.
        const unsigned bytes = subkey[0] == 0 ? 2u : 1u + subkey[0];
        if (key.Length() + bytes > HBAbstractKey::kMaxLength) return false;
        unsigned char* k = key.Bytes();
        std::memcpy(k + 1 + k[0], subkey, bytes);
        k[0] = static_cast<unsigned char>(k[0] + bytes);
    }
    return true;
}

bool HPage::FullPath(const HSlotPos& pos, HBAbstractKey& key) const {
    key.Bytes()[0] = 0;
    if (pos.mLevel == 0) return true;
    return AppendPath(HSlotPos(0, 0), pos, key);
}

bool HPage::RelativePath(const HSlotPos& anchor, const HSlotPos& pos, HBAbstractKey& key) const {
    key.Bytes()[0] = 0;
    if (pos.mLevel == 0 || pos.IsNone()) return true;
    if (anchor.mLevel >= pos.mLevel) return false;
    return AppendPath(anchor, pos, key);
}

bool HPage::FirstLeaf(HBAbstractKey& key) const {
    key.Bytes()[0] = 0;
    if (mSlots.Count(1) == 0) return true;
    HSlotPos pos(1, 0);
    HSlotPos first, last;
    while (NumChildren(pos, first, last) > 0) pos = first;
    return FullPath(pos, key);
}

bool HPage::LastLeaf(HBAbstractKey& key) const {
    key.Bytes()[0] = 0;
    const uint16_t count = mSlots.Count(1);
    if (count == 0) return true;
    HSlotPos pos(1, static_cast<uint16_t>(count - 1));
    HSlotPos first, last;
    while (NumChildren(pos, first, last) > 0) pos = last;
    return FullPath(pos, key);
}

HSlotPos HPage::FindNextLeaf(const HSlotPos& pos) const {
    if (pos.mLevel < 1 || pos.mLevel > kMaxLevels || pos.mIndex >= mSlots.Count(pos.mLevel)) return HSlotPos();
    HSlotPos p = pos;
    for (;;) {
        const bool lastOfLevel = p.mLevel == 1 && p.mIndex + 1u >= mSlots.Count(1);
        if (lastOfLevel) return HSlotPos();
        if (p.mLevel == 1 || !IsLastChild(p)) break;
        p = FindParent(p);
        if (p.IsNone()) return HSlotPos();
    }
    if (p.mIndex + 1u >= mSlots.Count(p.mLevel)) return HSlotPos();
    p.mIndex = static_cast<uint16_t>(p.mIndex + 1);
    HSlotPos first, last;
    while (NumChildren(p, first, last) > 0) p = first;
    return p;
}

HSlotPos HPage::FindPreviousLeaf(const HSlotPos& pos) const {
    if (pos.mLevel < 1 || pos.mLevel > kMaxLevels || pos.mIndex >= mSlots.Count(pos.mLevel)) return HSlotPos();
    HSlotPos p = pos;
    for (;;) {
        if (p.mLevel == 1 && p.mIndex == 0) return HSlotPos();
        if (p.mLevel == 1 || !IsFirstChild(p)) break;
        p = FindParent(p);
        if (p.IsNone()) return HSlotPos();
    }
    p.mIndex = static_cast<uint16_t>(p.mIndex - 1);
    HSlotPos first, last;
    while (NumChildren(p, first, last) > 0) p = last;
    return p;
}

HSlotPos HPage::FindPreviousLeafOnPath(const HSlotPos& pos, const HSlotPos* path, unsigned depth) const {
    if (pos.mLevel < 1 || pos.mLevel > kMaxLevels || pos.mIndex >= mSlots.Count(pos.mLevel)) return HSlotPos();
    HSlotPos p = pos;
    HSlotPos first, last;
    for (;;) {
        if (p.mLevel == 1 && p.mIndex == 0) return HSlotPos();
        if (p.mLevel == 1) break;
        const unsigned k = p.mLevel - 1u;  // the parent's level, path[k - 1]'s
        if (k > depth || !IsParentOf(path[k - 1], p)) return FindPreviousLeaf(p);
        // IsFirstChild(p), its parent known.
        if (NumChildren(path[k - 1], first, last) == 0 || !(first == p)) break;
        p = path[k - 1];
    }
    p.mIndex = static_cast<uint16_t>(p.mIndex - 1);
    while (NumChildren(p, first, last) > 0) p = last;
    return p;
}

bool HPage::IsContinuation(const HSlotPos& pos) const {
    if (pos.mLevel == 0) {
        if (mSlots.Count(1) == 0) return true;
        const HSlot& s = mSlots.GetSlot(1, 0);
        return s.mOffset >= kNodeAreaSize || mNodes[s.mOffset] != kBeginMarker;
    }
    HSlotPos first, last;
    if (NumChildren(pos, first, last) == 0) return false;
    const HSlot& s = mSlots.GetSlot(first);
    return s.mOffset >= kNodeAreaSize || mNodes[s.mOffset] != kBeginMarker;
}

int HPage::ViewValueRun(const HSlotPos& parent, const HSlotPos& begin, ValueView* views, unsigned room,
                         const HSlotPos& end, const unsigned char* through) const {
    return through ? ViewValueRunOf<true>(parent, begin, views, room, end, through)
                   : ViewValueRunOf<false>(parent, begin, views, room, end, nullptr);
}

template <bool kThrough>
int HPage::ViewValueRunOf(const HSlotPos& parent, const HSlotPos& begin, ValueView* views, unsigned room,
                          const HSlotPos& end, const unsigned char* through) const {
    HSlotPos first = begin, last = end;
    if (end.IsNone()) {
        if (NumChildren(parent, first, last) < 2 || first != begin) return -1;
    } else if (end.mLevel != begin.mLevel || end.mIndex <= begin.mIndex) {
        return -1;
    }
    unsigned inRun = 0;
    const HSlot* run = mSlots.Run(first.mLevel, inRun);
    if (!run || last.mIndex >= inRun) return -1;
    const unsigned beginAt = run[first.mIndex].mOffset;
    const unsigned endAt = run[last.mIndex].mOffset;
    if (beginAt >= kNodeAreaSize || endAt >= kNodeAreaSize || mNodes[beginAt] != kBeginMarker ||
        mNodes[endAt] != kEndMarker)
        return -1;
    const unsigned count = unsigned(last.mIndex) - first.mIndex - 1u;
    if (count > room) return -1;
    const unsigned char* previous = nullptr;
    unsigned previousLength = 0;
    for (unsigned i = 0; i < count; ++i) {
        const unsigned offset = run[first.mIndex + 1u + i].mOffset;
        if (offset >= kNodeAreaSize) return -1;
        const unsigned char* node = mNodes + offset;
        const unsigned avail = kNodeAreaSize - offset;
        const unsigned char flag = node[0];
        if ((flag & (kKindBits | kHasChildren)) != 0) return -1;
        // The node read once, as NodeLen checks it and NodeSubKey and ValueAt read it.
        const unsigned form = (flag >> 3) & 3;
        const unsigned char* key;
        unsigned keyLength, at;
        if (form < 3) {
            key = node + 1;
            keyLength = form + 1;
            at = form + 2;
        } else {
            // A sub-key of zero length (a code) or one a key could not hold with its count
            // byte is left to the walk.
            if (avail < 2 || node[1] == 0 || node[1] + 1u > HBAbstractKey::kMaxLength) return -1;
            key = node + 2;
            keyLength = node[1];
            at = 2u + keyLength;
        }
        const unsigned dataForm = flag & 7;
        unsigned length;
        if (dataForm != 7 && avail >= at + 1) {
            // A fixed length or one counted in a byte, chosen without a branch on the form:
            // the forms of a record's values change from field to field and record to record.
            static constexpr unsigned char kShortForms[8] = {0, 1, 2, 4, 6, 8, 0, 0};
            const unsigned counted = unsigned(dataForm == 6);
            const unsigned mask = 0u - counted;
            length = (unsigned(node[at]) & mask) | (unsigned(kShortForms[dataForm]) & ~mask);
            at += counted;
        } else if (dataForm < 6) {
            length = kFixedValueLength[dataForm];
        } else if (dataForm == 6) {
            return -1;  // its count runs past the area
        } else {
            if (avail < at + 2) return -1;
            length = Get16(node + at);
            at += 2;
        }
        if (at + length > avail) return -1;
        if (previous) {
            // Sub-keys of a record's fields are a byte or two: compared in place.
            const unsigned common = std::min(previousLength, keyLength);
            unsigned same = 0;
            while (same < common && key[same] == previous[same]) ++same;
            if (same < common ? key[same] < previous[same] : keyLength <= previousLength) return -1;
        }
        ValueView& view = views[i];
        view.mKey = key;
        view.mKeyLength = keyLength;
        view.mValue = dataForm == 0 ? nullptr : node + at;  // data form 0: a node without value
        view.mLength = length;
        previous = key;
        previousLength = keyLength;
        if constexpr (kThrough) {
            const unsigned common = std::min(unsigned(through[0]), keyLength);
            unsigned same = 0;
            while (same < common && key[same] == through[1 + same]) ++same;
            if (same < common ? key[same] > through[1 + same] : keyLength >= through[0]) return int(i + 1);
        }
    }
    return int(count);
}

bool HPage::IsEntireTreeAbove(const HSlotPos& first, const HSlotPos& last) const {
    if (first.mLevel == 0) return true;
    if (first.mLevel > kMaxLevels || last.mLevel != first.mLevel) return false;
    HSlotPos a = first;
    HSlotPos b = last;
    while (a.mLevel >= 1) {
        const uint16_t count = mSlots.Count(a.mLevel);
        if (a.mIndex != 0 || count == 0 || b.mIndex != count - 1) return false;
        if (a.mLevel == 1) return true;
        a = FindParent(a);
        b = FindParent(b);
        if (a.IsNone() || b.IsNone()) return false;
    }
    return true;
}

unsigned HPage::EncodeValueNode(unsigned char* out, const unsigned char* subkey, const unsigned char* value,
                                uint32_t length) {
    const unsigned n = subkey[0];
    if (n == 0 || length > 0xFFFF) return 0;
    const unsigned subkeyForm = n <= 3 ? n - 1 : 3;
    const unsigned dataForm = DataFormFor(length);
    const unsigned prefix = dataForm == 6 ? 1 : (dataForm == 7 ? 2 : 0);
    const unsigned at = PutValueNodeHead(out, subkey, subkeyForm, prefix, length);
    if (length > 0) std::memcpy(out + at, value, length);
    out[0] = static_cast<unsigned char>(dataForm | subkeyForm << 3);
    return at + length;
}

bool HPage::InsertData(HSlot& slot, const HSlotPos& pos, const unsigned char* subkey, BlobProxy& value,
                       uint32_t length, bool keepRoom) {
    mAsStream = false;
    if (pos.mLevel < 1 || pos.mLevel > kMaxLevels || Level() == kFreeLevel || FreeBytes() > kNodeAreaSize)
        return false;
    const unsigned n = subkey[0];
    const unsigned subkeyBytes = n >= 1 && n <= 3 ? n : (n == 0 ? 2 : 1 + n);
    const unsigned dataForm = DataFormFor(length);
    const unsigned prefix = dataForm == 6 ? 1 : (dataForm == 7 ? 2 : 0);
    if (length > 0xFFFF) return false;
    const unsigned size = 1 + subkeyBytes + prefix + length;
    if (FreeBytes() < size + (keepRoom ? 2 : 0)) return false;
    if (value.GetPosition() > value.GetSize() || value.GetSize() - value.GetPosition() < length) return false;

    const unsigned offset = kNodeAreaSize - FreeBytes();
    unsigned char* node = mNodes + offset;
    const unsigned subkeyForm = n >= 1 && n <= 3 ? n - 1 : 3;
    const unsigned at = PutValueNodeHead(node, subkey, subkeyForm, prefix, length);
    uint32_t got = length;
    value.Read(node + at, got);
    if (got != length) return false;  // the area past the used bytes is free: nothing changed
    node[0] = static_cast<unsigned char>(dataForm | subkeyForm << 3);
    SetFreeBytes(static_cast<uint16_t>(FreeBytes() - size));

    slot.mOffset = static_cast<uint16_t>(offset);
    slot.mFirstChild = pos.mIndex < mSlots.Count(pos.mLevel) ? mSlots.GetSlot(pos).mFirstChild
                                                             : mSlots.Count(static_cast<uint16_t>(pos.mLevel + 1));
    return true;
}

namespace {
// The slot pass of a closed gap, built also for the wider vectors: every shortened or deleted
// node runs it over the whole page.
QX_CPU_CLONES("avx2") void CloseNodeGap(HSlotMatrix& slots, unsigned offset, unsigned length) {
    slots.CloseGap(static_cast<uint16_t>(offset), static_cast<uint16_t>(length));
}
// The same for a node grown where it stands.
QX_CPU_CLONES("avx2") void OpenNodeGap(HSlotMatrix& slots, unsigned offset, unsigned length) {
    slots.OpenGap(static_cast<uint16_t>(offset), static_cast<uint16_t>(length));
}
}  // namespace

bool HPage::ReplaceData(const HSlotPos& pos, const unsigned char* subkey, BlobProxy& value, uint32_t length,
                        bool mayGrow) {
    if (sReplaceOnlyByInsert) return false;
    // A node that stays an ordinary node without children keeps the page's stream order.
    const bool asStream = KnownAsStream();
    if (Level() == kFreeLevel || pos.mLevel < 1 || pos.mLevel > kMaxLevels || pos.mIndex >= mSlots.Count(pos.mLevel) ||
        FreeBytes() > kNodeAreaSize)
        return false;
    const HSlot& slot = mSlots.GetSlot(pos);
    if (!IsOrdinary(slot) || HasChildren(slot)) return false;
    const unsigned present = GetBufferSize(slot);
    const unsigned used = UsedBytes();
    if (present == 0 || slot.mOffset + present > used) return false;
    const unsigned n = subkey[0];
    const unsigned subkeyBytes = n >= 1 && n <= 3 ? n : (n == 0 ? 2 : 1 + n);
    const unsigned dataForm = DataFormFor(length);
    const unsigned prefix = dataForm == 6 ? 1 : (dataForm == 7 ? 2 : 0);
    if (length > 0xFFFF) return false;
    const unsigned size = 1 + subkeyBytes + prefix + length;
    if (size > present && (!mayGrow || size - present > FreeBytes())) return false;
    if (value.GetPosition() > value.GetSize() || value.GetSize() - value.GetPosition() < length) return false;
    // The node is built aside first: a value that cannot be read leaves the old node whole.
    unsigned char node[kNodeAreaSize];
    const unsigned subkeyForm = n >= 1 && n <= 3 ? n - 1 : 3;
    const unsigned at = PutValueNodeHead(node, subkey, subkeyForm, prefix, length);
    uint32_t got = length;
    value.Read(node + at, got);
    if (got != length) return false;
    node[0] = static_cast<unsigned char>(dataForm | subkeyForm << 3);
    const unsigned offset = slot.mOffset;
    if (size > present) {
        // The bytes behind the node move up by what it adds, into the free tail.
        const unsigned grow = size - present;
        std::memmove(mNodes + offset + size, mNodes + offset + present, used - offset - present);
        SetFreeBytes(static_cast<uint16_t>(FreeBytes() - grow));
        OpenNodeGap(mSlots, offset, grow);
    }
    std::memcpy(mNodes + offset, node, size);
    if (size < present) {
        // What the node gave up closes up behind it, as a deletion closes its gap.
        const unsigned gap = present - size;
        std::memmove(mNodes + offset + size, mNodes + offset + present, used - offset - present);
        std::memset(mNodes + used - gap, 0, gap);
        SetFreeBytes(static_cast<uint16_t>(FreeBytes() + gap));
        CloseNodeGap(mSlots, offset, gap);
    }
    if (asStream) NoteAsStream(true);
    return true;
}

namespace {
// The slot pass of several gaps closed at once: a node moves down by the gaps that lay
// before it, looked up in a table of the shift at each offset. offsets ascending,
// shifts[j] the sum of the gaps at offsets[0] .. offsets[j].
QX_CPU_CLONES("avx2")
void CloseNodeGaps(HSlotMatrix& slots, const uint16_t* offsets, const uint16_t* shifts, unsigned count) {
    constexpr unsigned kEnd = HPage::kNodeAreaSize;
    uint16_t table[kEnd + 1];
    unsigned from = 0;
    uint16_t shift = 0;
    for (unsigned j = 0; j < count; ++j) {
        std::fill(table + from, table + offsets[j] + 1, shift);  // a node at the gap's own offset stays
        from = offsets[j] + 1u;
        shift = shifts[j];
    }
    std::fill(table + from, table + kEnd + 1, shift);
    slots.ForEachSlot([&table](HSlot& slot) {
        const uint16_t at = slot.mOffset;
        const uint16_t moves = table[at < kEnd ? at : kEnd];
        slot.mOffset = static_cast<uint16_t>(at - (at != HSlot::kNoNode ? moves : uint16_t(0)));
    });
}
// Gaps up to this many take the one-gap pass each, which costs less than the table.
constexpr size_t kFewGaps = 3;
}  // namespace

bool HPage::ReplaceValues(const ValueReplacement* items, size_t count) {
    if (count == 0) return true;
    if (sReplaceOnlyByInsert || Level() == kFreeLevel || FreeBytes() > kNodeAreaSize || count > kNodeAreaSize)
        return false;
    // Every node stays an ordinary node without children: the stream order is kept.
    const bool asStream = KnownAsStream();
    struct Planned {
        uint16_t mOffset;
        uint16_t mPresent;
        uint16_t mSize;
        const ValueReplacement* mItem;
    };
    // A page's few replacements need no allocation.
    constexpr size_t kOnStack = 96;
    Planned planStack[kOnStack];
    uint16_t offsetStack[kOnStack], shiftStack[kOnStack];
    std::unique_ptr<Planned[]> planHeap;
    std::unique_ptr<uint16_t[]> offsetHeap, shiftHeap;
    Planned* plan = planStack;
    uint16_t* offsets = offsetStack;
    uint16_t* shifts = shiftStack;
    if (count > kOnStack) {
        planHeap.reset(new Planned[count]);
        offsetHeap.reset(new uint16_t[count]);
        shiftHeap.reset(new uint16_t[count]);
        plan = planHeap.get();
        offsets = offsetHeap.get();
        shifts = shiftHeap.get();
    }
    const unsigned used = UsedBytes();
    for (size_t i = 0; i < count; ++i) {
        const ValueReplacement& item = items[i];
        const HSlotPos& pos = item.mPos;
        if (pos.mLevel < 1 || pos.mLevel > kMaxLevels || pos.mIndex >= mSlots.Count(pos.mLevel)) return false;
        const HSlot& slot = mSlots.GetSlot(pos);
        if (!IsOrdinary(slot) || HasChildren(slot) || item.mLength > 0xFFFF) return false;
        const unsigned present = GetBufferSize(slot);
        if (present == 0 || slot.mOffset + present > used) return false;
        unsigned char subkey[256];
        GetSubKey(slot, subkey);
        const unsigned k = subkey[0];
        const unsigned subkeyBytes = k >= 1 && k <= 3 ? k : (k == 0 ? 2 : 1 + k);
        const unsigned dataForm = DataFormFor(item.mLength);
        const unsigned prefix = dataForm == 6 ? 1 : (dataForm == 7 ? 2 : 0);
        const unsigned size = 1 + subkeyBytes + prefix + item.mLength;
        if (size > present) return false;
        plan[i] = {slot.mOffset, static_cast<uint16_t>(present), static_cast<uint16_t>(size), &item};
    }
    std::sort(plan, plan + count, [](const Planned& a, const Planned& b) { return a.mOffset < b.mOffset; });
    for (size_t i = 1; i < count; ++i)
        if (plan[i - 1].mOffset + plan[i - 1].mPresent > plan[i].mOffset) return false;  // the same node twice

    // Each new node is built aside from the old one's sub-key and written where the nodes
    // before it now end; the nodes between move down once.
    unsigned char node[kNodeAreaSize];
    unsigned read = plan[0].mOffset, write = read, shift = 0, gaps = 0;
    for (size_t i = 0; i < count; ++i) {
        const Planned& p = plan[i];
        if (p.mOffset > read && write != read) std::memmove(mNodes + write, mNodes + read, p.mOffset - read);
        write += p.mOffset - read;
        unsigned char subkey[256];
        HSlot old{0, p.mOffset};
        GetSubKey(old, subkey);
        const unsigned n = subkey[0];
        const unsigned subkeyForm = n >= 1 && n <= 3 ? n - 1 : 3;
        const uint32_t length = p.mItem->mLength;
        const unsigned dataForm = DataFormFor(length);
        const unsigned prefix = dataForm == 6 ? 1 : (dataForm == 7 ? 2 : 0);
        const unsigned at = PutValueNodeHead(node, subkey, subkeyForm, prefix, length);
        if (length != 0) std::memcpy(node + at, p.mItem->mBytes, length);
        node[0] = static_cast<unsigned char>(dataForm | subkeyForm << 3);
        std::memcpy(mNodes + write, node, p.mSize);
        write += p.mSize;
        read = p.mOffset + p.mPresent;
        if (p.mSize < p.mPresent) {
            shift += p.mPresent - p.mSize;
            offsets[gaps] = p.mOffset;
            shifts[gaps++] = static_cast<uint16_t>(shift);
        }
    }
    if (shift == 0) {
        if (asStream) NoteAsStream(true);
        return true;
    }
    std::memmove(mNodes + write, mNodes + read, used - read);
    std::memset(mNodes + used - shift, 0, shift);
    SetFreeBytes(static_cast<uint16_t>(FreeBytes() + shift));
    if (gaps <= kFewGaps) {
        // From the highest: a node above a gap still lies above the lower gaps once moved.
        for (unsigned j = gaps; j-- > 0;) CloseNodeGap(mSlots, offsets[j], shifts[j] - (j != 0 ? shifts[j - 1] : 0u));
    } else {
        CloseNodeGaps(mSlots, offsets, shifts, gaps);
    }
    if (asStream) NoteAsStream(true);
    return true;
}

bool HPage::InsertIndexNode(const HSlotPos& pos, const HSlotPos& parent, const unsigned char* subkey,
                            uint32_t pageNumber) {
    unsigned char number[4];
    Put32(number, pageNumber);
    BlobProxy value(number, sizeof number);
    HSlot slot;
    if (!InsertData(slot, pos, subkey, value, pageNumber != 0 ? 4 : 0, false)) return false;
    if (!mSlots.MakeRoom(*this, pos, parent, 1)) {
        // Take the node back: it is the last of the area.
        SetFreeBytes(static_cast<uint16_t>(FreeBytes() + GetBufferSize(slot)));
        return false;
    }
    mSlots.GetSlot(pos) = slot;
    return true;
}

bool HPage::AddHierarchy(const HSlotPos& pos) {
    mAsStream = false;
    if (Level() == kFreeLevel || FreeBytes() < 2 || FreeBytes() > kNodeAreaSize) return false;
    HSlotPos child;
    if (pos.mLevel == 0) {
        if (mSlots.Count(1) != 0) return false;
        child = HSlotPos(1, 0);
    } else if (pos.mLevel >= kMaxLevels) {
        return false;
    } else {
        const uint16_t below = static_cast<uint16_t>(pos.mLevel + 1);
        if (pos.mIndex == HSlotPos::kBeforeFirst) {
            child = HSlotPos(below, 0);
        } else {
            if (pos.mIndex >= mSlots.Count(pos.mLevel)) return false;
            const HSlot& s = mSlots.GetSlot(pos);
            if (!IsOrdinary(s) || HasChildren(s)) return false;
            child = HSlotPos(below, pos.mIndex + 1u < mSlots.Count(pos.mLevel)
                                        ? mSlots.GetSlot(pos.mLevel, static_cast<uint16_t>(pos.mIndex + 1)).mFirstChild
                                        : mSlots.Count(below));
        }
    }
    const uint16_t firstChild = child.mIndex < mSlots.Count(child.mLevel)
                                    ? mSlots.GetSlot(child).mFirstChild
                                    : mSlots.Count(static_cast<uint16_t>(child.mLevel + 1));
    if (!mSlots.MakeRoom(*this, child, pos, 2)) return false;
    const unsigned offset = kNodeAreaSize - FreeBytes();
    mNodes[offset] = kBeginMarker;
    mNodes[offset + 1] = kEndMarker;
    SetFreeBytes(static_cast<uint16_t>(FreeBytes() - 2));
    mSlots.GetSlot(child) = HSlot{firstChild, static_cast<uint16_t>(offset)};
    mSlots.GetSlot(child.mLevel, static_cast<uint16_t>(child.mIndex + 1)) =
        HSlot{firstChild, static_cast<uint16_t>(offset + 1)};
    return true;
}

void HPage::DeleteData(const HSlotPos& pos) {
    mAsStream = false;
    if (Level() == kFreeLevel || pos.mLevel < 1 || pos.mLevel > kMaxLevels || pos.mIndex >= mSlots.Count(pos.mLevel))
        return;
    const HSlot& slot = mSlots.GetSlot(pos);
    const unsigned length = GetBufferSize(slot);
    const unsigned used = UsedBytes();
    if (length == 0 || slot.mOffset + length > used) return;
    const unsigned offset = slot.mOffset;
    std::memmove(mNodes + offset, mNodes + offset + length, used - offset - length);
    std::memset(mNodes + used - length, 0, length);
    SetFreeBytes(static_cast<uint16_t>(FreeBytes() + length));
    CloseNodeGap(mSlots, offset, length);
}

}  // namespace Quarn
