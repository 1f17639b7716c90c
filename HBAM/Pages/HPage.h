#pragma once
// One 4,096-byte page of a database file in memory: the 20-byte header (big-endian, as on
// disk), the node area (nodes packed from its start, in any order) and the slot matrix
// that gives the nodes their tree shape. On disk the nodes follow each other in preorder.
// The page image is the page's own, or a cache frame's buffer that the page works in.
//
// A node is a flag byte (bits 0-2 data form, bits 3-4 sub-key form, bit 5 children follow,
// bits 6-7 00 ordinary, 10 begin marker, 01 end marker, 11 on disk only: the last node of
// its list), the sub-key and the value.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "HBAM/Pages/HSlotMatrix.h"
#include "HBAM/Pages/HSlotPos.h"
#include "Support/Runtime/CopyFewBytes.h"
#include "Support/Runtime/Errors.h"

namespace Quarn {

class BlobProxy;
class HBAbstractKey;
class HDeleteRange;
class HFrame;
class HPosInfo;

class HPage {
public:
    static constexpr unsigned kPageSize = 4096;
    static constexpr unsigned kHeaderSize = 20;
    static constexpr unsigned kNodeAreaSize = kPageSize - kHeaderSize;  // 4,076
    static constexpr int kMaxLevels = 14;
    static constexpr uint16_t kFreeLevel = 0xFFFF;

    static constexpr unsigned char kBeginMarker = 0x80;
    static constexpr unsigned char kEndMarker = 0x40;
    static constexpr unsigned char kHasChildren = 0x20;
    static constexpr unsigned char kKindBits = 0xC0;  // 0x80 begin, 0x40 end, 0xC0 last of list

    // Flags of LoadFromDisk, as the page cache passes them.
    enum : int { kReadFreeOK = 0x01, kReadRaw = 0x02, kReadQuiet = 0x04 };

    HPage();  // its own zeroed image, all node bytes free
    explicit HPage(unsigned char* image);  // works in kPageSize bytes owned by the caller
    HPage(const HPage&) = delete;
    HPage& operator=(const HPage&) = delete;

    // Disk form.
    // Builds the slot matrix from the node stream (header already in native order). A
    // strict parse answers false for any fault and leaves the matrix empty; a lenient one
    // never fails and keeps what it could parse, a bad node becoming a slot without node.
    bool FromDiskFmt(bool lenient);
    // The slots of FromDiskFmt's strict parse taken from a writer that packed the node area
    // and knows what that parse reads of each node: parsed holds count words, one a node in
    // stream order (its level less one from bit 32, its offset from bit 16, its first
    // child's index in the level below), counts each level's nodes (counts[L - 1] for level
    // L, counts[kMaxLevels] 0). False for a page that parse reads apart (a free page, a first
    // page, no nodes) or slots that cannot be had: the caller parses it then.
    bool TakeParsedSlots(const uint64_t* parsed, unsigned count, const uint16_t (&counts)[kMaxLevels + 1]);
    // Writes the big-endian header and the node stream in preorder into a 4,096-byte
    // buffer; nothing past the stream. True when the nodes went over as they lie
    // (StreamInPlace), false when the stream was walked out of the slots.
    bool ToDiskFmt(unsigned char* out) const;
    // ToDiskFmt for the writer that owns the page (the flush): a page written out of its
    // slots is laid as its stream (LayAsStream), and a data page whose stream is its used
    // bytes as they lie is noted so, for the next writes to copy them without the check.
    bool ToDiskFmtSettling(unsigned char* out);
    // Whether the page is noted as a data page whose stream is its used bytes as they lie:
    // noted where that is known (a clean read, a settled write, an in-place value change on
    // a noted page), and holding while the level, the free bytes and the slots are the
    // noted ones (the slots untouched since, or the same as the copy of them the note took).
    bool KnownAsStream() const {
        if (!mAsStream || Level() != 0 || FreeBytes() != mAsStreamFree) return false;
        return mAsStreamGeneration == mSlots.Generation() || SameSlotsAsNoted();
    }
    // For any writer of node bytes other than the page's own edits: the note is dropped.
    void ForgetStream() { mAsStream = false; }
    // For an edit that leaves a data page lying as its stream: one that rewrites a part of
    // a page noted so in stream order, or lays the page out anew from a clean parse. The
    // note is taken for the page as it now stands.
    void RenewStreamNote() {
        if (Level() == 0) NoteAsStream(true);
    }
    // Lays the node area as image (this page's ToDiskFmt, just made) has the stream: each
    // node where the stream puts it, the slots' offsets following, so that the next
    // ToDiskFmt copies the nodes as they lie. Nothing else changes: the same slots, the
    // same bytes of every node, the same free bytes, the same stored form. False, and no
    // change, for a page whose stream does not parse back into the same slots.
    bool LayAsStream(const unsigned char* image);
    // The node stream of ToDiskFmt for a page whose nodes lie in its node area as the stream
    // has them, each right after the one before it in preorder from the area's start to the
    // used bytes' end (as a page read from disk, or edited in part, lies): the used bytes
    // copied as they stand and the last-of-list flags set where the stream needs them.
    // False, and nothing written, for a page laid otherwise or a slot table that the
    // preorder walk reads otherwise; the header is the caller's.
    bool StreamInPlace(unsigned char* out) const;
    // A page as read from disk: the header converted (a modification count of 0 becomes
    // 1), a free page refused unless kReadFreeOK, the node stream parsed unless kReadRaw
    // (leniently with kReadQuiet). A refused page is logged (unless quiet) and answers -1.
    Error LoadFromDisk(const unsigned char* disk, unsigned long pageNum, int flags);
    // The whole disk image: ToDiskFmt and a zero free tail.
    void StoreToDisk(unsigned char* out) const;
    // An empty page: header words 0, 4, 8 and the level 0, the given free bytes, the
    // modification count unchanged, the matrix cleared.
    void Empty(unsigned long freeBytes);

    // Nodes.
    // A node's byte length (1 for a marker), or 0 when it runs past avail bytes.
    static unsigned NodeLength(const unsigned char* node, unsigned avail);
    // The data form of a value of length bytes: 0 to 5 for the fixed lengths 0, 1, 2, 4,
    // 6 and 8, 6 with a one-byte length below 256, else 7 with a two-byte length.
    static unsigned DataFormFor(size_t length) {
        switch (length) {
            case 0: return 0;
            case 1: return 1;
            case 2: return 2;
            case 4: return 3;
            case 6: return 4;
            case 8: return 5;
            default: return length < 256 ? 6 : 7;
        }
    }
    // The bytes of an ordinary node without children (a length-prefixed sub-key of 1 to
    // 255 bytes and length bytes of value) as InsertData writes it, into out (at least
    // 4 + 255 + length bytes); its length, 0 for a sub-key or value it cannot hold.
    static unsigned EncodeValueNode(unsigned char* out, const unsigned char* subkey, const unsigned char* value,
                                    uint32_t length);
    unsigned GetBufferSize(const HSlot& slot) const;
    // GetBufferSize of count slots into lengths; false at the first slot without node or
    // whose node runs past the area (what lengths then holds is not to be used).
    bool NodeLengths(const HSlot* slots, unsigned count, uint16_t* lengths) const;
    // The node bytes of a slot; four zero bytes for a slot without node.
    const unsigned char* GetData(const HSlot& slot) const;
    // A node's value; false for a slot without node or a marker.
    bool GetValue(const HSlot& slot, const unsigned char*& value, unsigned& length) const;
    // A node's sub-key in length-prefixed form into out (at least 256 bytes): markers as
    // the zero-length sub-keys of code 1 and 0xFF, a slot without node as code 0.
    void GetSubKey(const HSlot& slot, unsigned char* out) const;
    bool IsOrdinary(const HSlot& slot) const {
        return slot.mOffset < kNodeAreaSize && (mNodes[slot.mOffset] & kKindBits) == 0;
    }
    bool HasChildren(const HSlot& slot) const {
        return IsOrdinary(slot) && (mNodes[slot.mOffset] & kHasChildren) != 0;
    }
    // One look at an ordinary node: its flag byte, its sub-key as GetSubKey gives it (into
    // subkey, at least 256 bytes) and its value as GetValue gives it. False, and nothing
    // set, for a slot without node, a marker or a node that runs past the node area.
    bool ViewNode(const HSlot& slot, unsigned char& flags, unsigned char* subkey, const unsigned char*& value,
                  unsigned& length) const;
    // The slot after at on its level of this page, into next; false when at is no slot of a
    // level or the last of its level here.
    bool NextOnLevel(const HSlotPos& at, HSlotPos& next) const {
        if (at.IsNone() || at.mLevel < 1 || at.mLevel > kMaxLevels) return false;
        next = HSlotPos(at.mLevel, static_cast<uint16_t>(at.mIndex + 1));
        return next.mIndex < mSlots.Count(next.mLevel);
    }
    // Copies count bytes; the few bytes of a sub-key or a short value without a call.
    static void CopyBytes(unsigned char* to, const unsigned char* from, unsigned count) {
        CopyFewBytes(to, from, count);
    }
    // The order of sibling sub-keys, both length-prefixed: bytes, then the shorter; a
    // zero-length sub-key of code 1 before all others, of any other code after all others.
    // Inline: the walks and the entry cache compare a pair for every entry they pass.
    static int CompareSubKeys(const unsigned char* a, const unsigned char* b) {
        const unsigned la = a[0];
        const unsigned lb = b[0];
        if (la == 0 || lb == 0) return CompareMarkerSubKeys(a, b);
        const unsigned common = la < lb ? la : lb;
        // Eight bytes at a time where there are as many: as big-endian numbers, words
        // order as their unsigned bytes do.
        unsigned i = 1;
        for (; i + 7 <= common; i += 8) {
            uint64_t x, y;
            std::memcpy(&x, a + i, 8);
            std::memcpy(&y, b + i, 8);
            if (x != y) return __builtin_bswap64(x) < __builtin_bswap64(y) ? -1 : 1;
        }
        for (; i <= common; ++i)
            if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
        return la == lb ? 0 : (la < lb ? -1 : 1);
    }

    // The tree.
    // Bisection over the slots [low, high) of a level: true and pos on a match, else false
    // and pos at the index where the sub-key would go.
    bool FindSubkey(const unsigned char* subkey, uint16_t level, uint16_t low, uint16_t high, HSlotPos& pos) const;
    // The number of children and the first and last of them (level 0: all of level 1).
    // Inline: every step of a search asks it.
    int NumChildren(const HSlotPos& pos, HSlotPos& first, HSlotPos& last) const;
    bool LastChild(const HSlotPos& pos, HSlotPos& last) const;
    // The parent of a slot (level 0 for level 1), none when it has none.
    HSlotPos FindParent(const HSlotPos& pos) const;
    // Whether FindParent(child) is parent, a slot one level above child, told in one look
    // at parent and the slot after it (a false answer may still be a parent elsewhere).
    // Inline: a search places its anchor with it.
    bool IsParentOf(const HSlotPos& parent, const HSlotPos& child) const;
    // The key of the first or last leaf relative to the page's top. False when it would
    // pass 255 bytes.
    bool FirstLeaf(HBAbstractKey& key) const;
    bool LastLeaf(HBAbstractKey& key) const;
    // The next or previous leaf in page order; none past either end.
    HSlotPos FindNextLeaf(const HSlotPos& pos) const;
    HSlotPos FindPreviousLeaf(const HSlotPos& pos) const;
    // FindPreviousLeaf(pos) for a search that knows the places above pos: path[k] is the
    // place at level k + 1 on the way down to pos's parent (depth places, path[depth - 1]
    // the parent). Each parent taken from the path where one look confirms it is
    // FindParent's; the climb goes on as FindPreviousLeaf from the first that is not.
    HSlotPos FindPreviousLeafOnPath(const HSlotPos& pos, const HSlotPos* path, unsigned depth) const;
    // The sub-keys from level 1 (or from the level below anchor) down to pos. False when
    // pos does not exist or the key would pass 255 bytes.
    bool FullPath(const HSlotPos& pos, HBAbstractKey& key) const;
    bool RelativePath(const HSlotPos& anchor, const HSlotPos& pos, HBAbstractKey& key) const;
    // Whether the child list of pos begins on an earlier page (no begin marker here).
    bool IsContinuation(const HSlotPos& pos) const;
    // One ordinary node without children, as a walk along its level reads it: its sub-key
    // (mKeyLength bytes at mKey, never none) and its value (mValue null: the node has none).
    struct ValueView {
        const unsigned char* mKey;
        unsigned mKeyLength;
        const unsigned char* mValue;
        unsigned mLength;
    };
    // The children of the node at parent, when the child list runs on this page from its
    // begin marker (at begin) to its end marker and every node between them is an ordinary
    // node without children, its sub-key after the one before: their views in order into
    // views, and their count. -1 for any other list, or one of more than room nodes.
    // A caller that has just taken the list's bounds from NumChildren (parent) on this page,
    // with nothing changed since, gives its last slot as end and the bounds are not worked
    // out again. With through (a sub-key, count byte first), the views end at the first
    // node whose sub-key is at or past it: the nodes after it are not looked at.
    int ViewValueRun(const HSlotPos& parent, const HSlotPos& begin, ValueView* views, unsigned room,
                     const HSlotPos& end = HSlotPos(), const unsigned char* through = nullptr) const;
    // Whether first .. last is all the page holds from its top down to their level.
    bool IsEntireTreeAbove(const HSlotPos& first, const HSlotPos& last) const;

    // Editing.
    // Writes a node (a length-prefixed sub-key and length bytes from the proxy) at the end
    // of the node area and describes it in slot, for the caller to place at pos. False,
    // and no change, without room (with keepRoom 2 more bytes must stay free).
    bool InsertData(HSlot& slot, const HSlotPos& pos, const unsigned char* subkey, BlobProxy& value,
                    uint32_t length, bool keepRoom);
    // An index node at pos below parent, its value the page number (none for 0).
    bool InsertIndexNode(const HSlotPos& pos, const HSlotPos& parent, const unsigned char* subkey,
                         uint32_t pageNumber);
    // Gives the node at pos (the top for level 0) an empty child list: a begin and an end
    // marker. False, and no change, without 2 free bytes or when it has children already.
    bool AddHierarchy(const HSlotPos& pos);
    // Removes the node bytes of the slot at pos and keeps the area packed; the slot stays.
    void DeleteData(const HSlotPos& pos);
    // Rewrites the ordinary node without children at pos with the sub-key and length
    // bytes from the proxy, where it stands, when the new node is no longer than the old
    // (the area closes up behind it). False, and no change, otherwise: the caller then
    // deletes and inserts. Either way the page's stored bytes come out the same.
    // With mayGrow a longer node is written where it stands too, when the free bytes hold
    // what it adds: the bytes behind it move up to make the room. A page whose nodes lie as
    // its stream has them (as read from disk) keeps them so, and is written out as it lies.
    bool ReplaceData(const HSlotPos& pos, const unsigned char* subkey, BlobProxy& value, uint32_t length,
                     bool mayGrow = false);
    // For tests: replacements take the way they took before ReplaceData, a delete and an
    // insert (an in-order writer also walks to each from the anchor).
    static inline bool sReplaceOnlyByInsert = false;
    // A value ReplaceValues writes: the slot of an ordinary node without children, and the
    // bytes that take the place of its value.
    struct ValueReplacement {
        HSlotPos mPos;
        const unsigned char* mBytes;
        uint32_t mLength;
    };
    // ReplaceData for count distinct nodes at once, each keeping its sub-key: the node area
    // is closed up once for all of them and the slots' offsets moved in one pass. The page
    // comes out as the same replacements one by one leave it. False, and no change, when
    // any of them is not such a node, or its new node would be longer than the old.
    bool ReplaceValues(const ValueReplacement* items, size_t count);

    // Splitting, sharing and merging neighbouring pages of one level (the page is the
    // frame's). The owner's place follows its entry to whichever page holds it.
    // Cuts the page in two near three quarters of its bytes when the owner's place on a
    // data page is an append (or there is none), else near half: the left part keeps the
    // page's number, the right part (returned pinned) is new. Null, and no change, when
    // no cut is possible or a page cannot be had.
    HFrame* SplitPage(HFrame* frame, HPosInfo& owner);
    // On the right page: moves leading leaves (with the ancestors the left page lacks)
    // into the left page until one does not fit or the leaf before pos is reached.
    bool ShareToLeft(HFrame* left, HFrame* right, const HSlotPos& pos, HPosInfo& owner);
    // On the left page: takes all of the right page when both fit into one.
    bool MergePage(HFrame* left, HFrame* right, HPosInfo& owner);
    // The number of top levels at which this page's last path and the right page's
    // first path are the same nodes.
    int FindOverlapLevel(const HPage& right) const;

    // Deleting runs of slots with their subtrees.
    // Deletes first .. last (one level) with all descendants; owner (may be null) first
    // moves its place off them. level is passed on to the owner's adjustment.
    void DeleteSection(HFrame* frame, const HSlotPos& first, const HSlotPos& last, HPosInfo* owner, uint16_t level);
    // Collects first .. last with all descendants into range.
    void DeleteSection(const HSlotPos& first, const HSlotPos& last, HDeleteRange& range) const;
    // Removes what range holds: the runs, then the bytes, then fixes the node offsets.
    void ProcessDelete(const HDeleteRange& range);
    // Deletes the first counts[L - 1] slots of every level L (1 to 14), with their bytes.
    void RemoveFromFront(const uint16_t counts[]);

    // Used node bytes.
    unsigned UsedBytes() const { return FreeBytes() <= kNodeAreaSize ? kNodeAreaSize - FreeBytes() : 0; }

    // Header fields. The next page of the root page is the highest page number of the
    // file; the level is 0 for a data page, n for an index page n levels up, 0xFFFF free.
    uint32_t Reserved() const { return GetWord(0); }
    uint32_t PrevPage() const { return GetWord(4); }
    uint32_t NextPage() const { return GetWord(8); }
    uint16_t Level() const { return GetHalf(12); }
    uint16_t FreeBytes() const { return GetHalf(14); }
    uint32_t ModCount() const { return GetWord(16); }
    void SetReserved(uint32_t v) { SetWord(0, v); }
    void SetPrevPage(uint32_t v) { SetWord(4, v); }
    void SetNextPage(uint32_t v) { SetWord(8, v); }
    void SetLevel(uint16_t v) {
        mAsStream = false;
        SetHalf(12, v);
    }
    void SetFreeBytes(uint16_t v) {
        mAsStream = false;
        SetHalf(14, v);
    }
    void SetModCount(uint32_t v) { SetWord(16, v); }

    const unsigned char* Image() const { return mBytes; }

private:
    // ViewValueRun, its views ending at through's node only when kThrough: the run of every
    // other caller pays nothing for the bound.
    template <bool kThrough>
    int ViewValueRunOf(const HSlotPos& parent, const HSlotPos& begin, ValueView* views, unsigned room,
                       const HSlotPos& end, const unsigned char* through) const;
    // CompareSubKeys where either sub-key is a marker's (zero length).
    static int CompareMarkerSubKeys(const unsigned char* a, const unsigned char* b);
    // FindSubkey for a zero-length sub-key.
    bool FindMarkerSubkey(const unsigned char* subkey, uint16_t level, uint16_t low, uint16_t high,
                          HSlotPos& pos) const;
    // StreamInPlace, with the number of last-of-list flags it set (-1: not laid so).
    int StreamInPlaceFlagged(unsigned char* out) const;
    // ToDiskFmt but for the header: 0 written out of the slots, 1 as the nodes lie with
    // last-of-list flags set, 2 as the nodes lie byte for byte.
    int WriteStream(unsigned char* out) const;
    // Notes the page as its stream (see KnownAsStream) as it stands now; with copy the
    // slots are copied too, so that the note outlives uses of the matrix that change nothing.
    void NoteAsStream(bool copy);
    bool SameSlotsAsNoted() const;

    std::unique_ptr<unsigned char[]> mOwned;
    unsigned char* mBytes;  // kPageSize bytes

public:
    unsigned char* const mNodes;  // the node area, after the header
    HSlotMatrix mSlots;

private:
    // The note of KnownAsStream: the matrix's generation and the free bytes it holds for,
    // and the copy of the slots (level after level, mAsStreamCounts of each) when taken.
    bool mAsStream = false;
    bool mAsStreamCopied = false;
    uint16_t mAsStreamFree = 0;
    uint64_t mAsStreamGeneration = 0;
    unsigned mAsStreamRoom = 0;
    std::unique_ptr<HSlot[]> mAsStreamSlots;
    uint16_t mAsStreamCounts[kMaxLevels] = {};
    uint32_t GetWord(unsigned at) const {
        return uint32_t(mBytes[at]) << 24 | uint32_t(mBytes[at + 1]) << 16 | uint32_t(mBytes[at + 2]) << 8 |
               mBytes[at + 3];
    }
    uint16_t GetHalf(unsigned at) const { return static_cast<uint16_t>(mBytes[at] << 8 | mBytes[at + 1]); }
    void SetWord(unsigned at, uint32_t v) {
        mBytes[at] = static_cast<unsigned char>(v >> 24);
        mBytes[at + 1] = static_cast<unsigned char>(v >> 16);
        mBytes[at + 2] = static_cast<unsigned char>(v >> 8);
        mBytes[at + 3] = static_cast<unsigned char>(v);
    }
    void SetHalf(unsigned at, uint16_t v) {
        mBytes[at] = static_cast<unsigned char>(v >> 8);
        mBytes[at + 1] = static_cast<unsigned char>(v);
    }

    bool IsLastChild(const HSlotPos& pos) const;
    bool IsFirstChild(const HSlotPos& pos) const;
    bool AppendPath(const HSlotPos& anchor, const HSlotPos& pos, HBAbstractKey& key) const;
};

inline int HPage::NumChildren(const HSlotPos& pos, HSlotPos& first, HSlotPos& last) const {
    if (pos.mLevel == 0) {
        const uint16_t count = mSlots.Count(1);
        first = HSlotPos(1, 0);
        last = HSlotPos(1, static_cast<uint16_t>(count > 0 ? count - 1 : 0));
        return count;
    }
    if (pos.mLevel > kMaxLevels) return 0;
    // The level's run looked up once; a slot beyond it is one without node, as GetSlot
    // gives it (no children, a first child of 0).
    unsigned inRun = 0;
    const HSlot* run = mSlots.Run(pos.mLevel, inRun);
    const unsigned count = mSlots.Count(pos.mLevel);
    if (pos.mIndex >= inRun) return 0;
    const HSlot& slot = run[pos.mIndex];
    if (!HasChildren(slot)) return 0;
    const uint16_t below = static_cast<uint16_t>(pos.mLevel + 1);
    const unsigned belowCount = mSlots.Count(below);
    const unsigned begin = slot.mFirstChild;
    const unsigned next = pos.mIndex + 1u;
    const unsigned end = next < count ? (next < inRun ? run[next].mFirstChild : 0u) : belowCount;
    if (end <= begin || end > belowCount) return 0;
    first = HSlotPos(below, static_cast<uint16_t>(begin));
    last = HSlotPos(below, static_cast<uint16_t>(end - 1));
    return int(end - begin);
}

inline bool HPage::IsParentOf(const HSlotPos& parent, const HSlotPos& child) const {
    // A node with children whose child run holds child's index: first children rise along
    // a level, so no later node of the level has child in its run.
    // The level's run looked up once: a slot beyond it is one without node, as GetSlot gives
    // it (no children, a first child of 0).
    if (child.mLevel != parent.mLevel + 1u) return false;
    unsigned inRun = 0;
    const HSlot* run = mSlots.Run(parent.mLevel, inRun);
    if (parent.mIndex >= inRun) return false;
    const HSlot& slot = run[parent.mIndex];
    if (slot.mOffset >= kNodeAreaSize || (mNodes[slot.mOffset] & (kKindBits | kHasChildren)) != kHasChildren ||
        slot.mFirstChild > child.mIndex)
        return false;
    const unsigned next = parent.mIndex + 1u;
    if (next == mSlots.Count(parent.mLevel)) return true;
    return next < inRun && child.mIndex < run[next].mFirstChild;
}

}  // namespace Quarn
