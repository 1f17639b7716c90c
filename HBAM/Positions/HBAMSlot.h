#pragma once
// The saved place of one position on a local storage file: which file, where its anchor
// and its current entry were last found (page and place in the page's slot tree, and
// their keys), where it stands relative to its current key, and the page's modification
// count when the place was saved. A place whose count no longer matches its page is
// found again by key.
//
// The S_ operations are what a position does on a local file: each takes the storage lock
// of the slot's file (unless the caller holds it: lockHeld), restores the place into a
// working position, does one search, insert or delete, and saves the place back. Keys are
// raw key bytes relative to the anchor; a key or an id that is not sound is refused.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "HBAM/Keys/HBKey.h"
#include "HBAM/Pages/HSlotPos.h"
#include "Support/Runtime/Errors.h"

namespace Quarn {

class BlobProxy;
class HBFile;
class HBTransformer;
class HKeptPin;
class HPage;
class HPosInfo;
class Task;
struct HVerifyStats;

// Takes the entries a scan below a slot's anchor hands on, one at a time in key order.
class HBEntrySink {
public:
    virtual ~HBEntrySink() = default;
    // The entry's sub-key (count byte first), its value bytes (null: none; valid for the
    // call only), whether a read of it reports a value, and whether it has entries below
    // it. False stops the scan on this entry.
    virtual bool Entry(const unsigned char* subkey, const unsigned char* value, unsigned length, bool isValue,
                       bool hasChildren) = 0;
    // Offered by a step's scan before it walks: the new anchor's page, the anchor, its
    // begin marker, and its end marker where the step found the child list's bounds on
    // that page (none otherwise). A sink that takes every entry of the level from the page
    // at once (see HPage::ViewValueRun), as Entry would have been handed them to the
    // level's end, answers true and no walk is taken; false, with nothing taken, has the
    // walk run.
    virtual bool Run(const HPage&, const HSlotPos&, const HSlotPos&, const HSlotPos&) { return false; }
};

// A slot word that a thread holding the file's storage lock may change while the slot's
// owner sets it up without that lock (the page-wrap walk zeroes the mod counts of every
// slot resting on a page). Either order gives a sound slot, so relaxed access suffices.
class SharedWord {
public:
    SharedWord(uint32_t value = 0) : mValue(value) {}
    SharedWord(const SharedWord& other) : mValue(other) {}
    SharedWord& operator=(const SharedWord& other) { return *this = uint32_t(other); }
    SharedWord& operator=(uint32_t value) {
        mValue.store(value, std::memory_order_relaxed);
        return *this;
    }
    operator uint32_t() const { return mValue.load(std::memory_order_relaxed); }

private:
    std::atomic<uint32_t> mValue;
};

struct HBAMSlot {
    // Where the position stands relative to mCurrentKey.
    enum : uint32_t { kOnKey = 0, kBeforeKey = 1, kAfterKey = 2 };

    // Only the keys' count bytes are set: every operation builds a working slot, and the
    // rest of a key is never read past its count.
    HBAMSlot() {
        mAnchorKey.Bytes()[0] = 0;
        mCurrentKey.Bytes()[0] = 0;
    }
    HBAMSlot(const HBAMSlot& other) { *this = other; }
    // Copies every field but mIgnoreBySafeDelete, which stays the destination's.
    HBAMSlot& operator=(const HBAMSlot& other) {
        if (this == &other) return *this;
        mFile = other.mFile;
        mAnchorPage = other.mAnchorPage;
        mCurrentPage = other.mCurrentPage;
        mAnchorPos = other.mAnchorPos;
        mCurrentPos = other.mCurrentPos;
        mState = other.mState;
        mModCount = other.mModCount;
        mAnchorKey = other.mAnchorKey;
        mCurrentKey = other.mCurrentKey;
        mAnchorSearchPage = other.mAnchorSearchPage;
        mSoundAt = other.mSoundAt;
        return *this;
    }

    // ---- slot operations ----
    // Anchors the slot at the top of the file's tree, before its first entry. No lock.
    void S_SetupRootId(HBFile* file);
    // Finds the place again when its page changed; whether the slot still has one.
    bool S_IsValid(bool lockHeld = false);
    // The entry at key becomes the current entry, its value goes to data; isValue (when
    // given) tells a value from a node. False when the key is absent.
    bool S_Get(const unsigned char* key, BlobProxy& data, bool* isValue, bool lockHeld);
    // The same read, but the slot keeps its place and current entry: the search runs on a
    // copy taken under the lock.
    bool S_Peek(const unsigned char* key, BlobProxy& data, bool* isValue, bool lockHeld);
    // The same read, telling also whether the entry has entries below it, as a scan
    // hands it on.
    bool S_PeekEntry(const unsigned char* key, BlobProxy& data, bool& isValue, bool& hasChildren, bool lockHeld);
    // To the next (previous) entry below the anchor: its key (count byte first, 256 bytes
    // of room) and value. False at the end (beginning); key and data then stay unchanged.
    bool S_Next(unsigned char* key, BlobProxy& data, bool* isValue, bool lockHeld);
    bool S_Prev(unsigned char* key, BlobProxy& data, bool* isValue, bool lockHeld);
    // Steps on from the current entry (fromBegin: from before the anchor's first entry)
    // through the entries below the anchor under one hold of the lock, handing each to the
    // sink, until the sink stops or the anchor's level ends. 1: the level ended; 0: the
    // sink stopped, the slot standing on the entry it stopped on; -1: a step failed, or
    // the anchor has no level below it. From the begin, a level the sink takes from the
    // anchor's page at once (its Run) answers 1 with the slot where it stood.
    int S_Scan(HBEntrySink& sink, bool fromBegin, bool lockHeld);
    // Stores length bytes from data under key; a key whose last sub-key is empty makes a
    // node at the key without it. False when nothing could be stored.
    bool S_Put(const unsigned char* key, unsigned short length, BlobProxy& data, bool lockHeld);
    bool S_PutHierarchy(const unsigned char* key, bool lockHeld);
    // Deletes the entry at key with everything below it.
    bool S_Delete(const unsigned char* key, bool lockHeld);
    // Deletes the entries at count keys (ascending) with everything below them, in key
    // order, under one hold of the lock; how many of the first keys went before one could
    // not be deleted.
    size_t S_DeleteEach(const unsigned char* const* keys, size_t count, bool lockHeld);
    // A test's stand-in for a failing storage: while set, deleting the entry at the path
    // (the anchor's key and the entry's key as one) in the file fails in S_Delete and stops
    // S_DeleteEach before it, with the entry left as it was. A null file lifts it.
    static void FailDeletionForTesting(const HBFile* file, const HBAbstractKey& path);
    // Whether such a deletion is set for the file.
    static bool FailsDeletionIn(const HBFile* file);
    // The same, unless a position of the file with a place is anchored at the entry or
    // below it and does not ignore safe deletes: then false and nothing deleted.
    bool S_SafeDelete(const unsigned char* key, bool lockHeld);
    // The same for count keys (ascending) under one hold of the lock, in key order as
    // S_DeleteEach deletes them: each key a position rests at or below is left as it is.
    // Answers how many of the first keys were dealt with before one could not be deleted
    // (absent, or a failure), the rest then untouched.
    size_t S_SafeDeleteEach(const unsigned char* const* keys, size_t count, bool lockHeld);
    // Anchors the destination at the existing node at key; this slot does not move.
    bool S_GetPtr(const unsigned char* key, uint32_t destination, bool lockHeld);
    // Anchors the destination at the node at key, made first when missing or a value:
    // true when something was made.
    bool S_SetToKeyPtr(const unsigned char* key, uint32_t destination, bool lockHeld);
    // Anchors the destination at this slot's current entry.
    bool S_SetPtr(uint32_t destination, bool lockHeld);
    // Makes the node at key and anchors the destination there.
    bool S_PutPtr(const unsigned char* key, uint32_t destination, bool lockHeld);
    // Before the first / after the last entry below the anchor.
    void S_GetBegin(bool lockHeld);
    void S_GetEnd(bool lockHeld);
    // The anchor moves up one level.
    bool S_Hoist(bool lockHeld);
    // The anchor moves to the node at key below its parent, standing before its first
    // entry, in one restore of the place: 1 moved; 0 no such node (the slot is then left
    // without a place, or where it stood when stay is set); -1 no parent to step from (the
    // slot as S_Hoist leaves it).
    int S_StepAnchor(const unsigned char* key, bool lockHeld, bool stay = false);
    // With the anchor on a node: makes the node at key (one sub-key, after the anchor's own)
    // below the anchor's parent and anchors there, where the anchor's page shows key absent
    // beside it (before the next sibling or the parent's end marker there), made as a
    // search from the parent makes it, without one. 1 made; 0 not stored (the slot then
    // without a place); -1, the slot unchanged, where the page cannot tell.
    int S_PutSiblingAnchor(const unsigned char* key, bool lockHeld);
    // With the anchor on a node: whether the anchor's page shows key (one sub-key, after the
    // anchor's own) absent below the anchor's parent, as S_PutSiblingAnchor finds it before
    // making the node. False where the page cannot tell. The slot is left as it was.
    bool S_SiblingAbsent(const unsigned char* key, bool lockHeld);
    // With the place on the end marker of a node's children, as a packing of that node
    // leaves it: moves the place to the node's next sibling when that is the node at key
    // (one sub-key) beside it on the page, the anchor staying their parent, as a step of the
    // anchor to key and a lift of it back to the parent would leave the slot to pack from.
    // False, with the place wherever it stood, for anything else.
    bool S_StepPastPacked(const unsigned char* key, bool lockHeld);
    // S_StepAnchor, and once moved, the new anchor's entries handed to sink from its first
    // under the same hold and restore, as S_Scan from the begin would: the scan runs on
    // walker, which takes this slot's place as the step left it, and this slot stays before
    // the first entry. scanned receives S_Scan's answer, or -2 when no scan ran. Where the
    // sink took the whole level at once (its Run), no walk was taken and walker is left as
    // it was: it has nothing further to go on to. With kept, the page the step starts on is
    // taken from the pin kept there by the last such step, and the page it leaves a slot on
    // is kept pinned for the next one.
    int S_StepAnchorScan(const unsigned char* key, HBEntrySink& sink, HBAMSlot& walker, int& scanned, bool lockHeld,
                         HKeptPin* kept = nullptr);
    // Deletes everything below the anchor.
    bool S_DeleteBelow(bool lockHeld);
    // Reads the value at key into the transformer, lets it change it and writes it back
    // when it asks, under one hold of the lock. False when the entry is a node (its data
    // cannot be read as one value) or the write failed.
    bool S_Transform(const unsigned char* key, HBTransformer& transformer, bool lockHeld);
    // Compacts the slot's file (detaching its free pages), or clusters its pages level by
    // level. A failure other than a stop (1) or a read-only file (6) is logged and
    // closes the file by force; a slot without a place gives 824.
    Error S_DetachFreeList();
    Error S_Cluster();
    // Checks every page of the slot's file (statistics optional): 0 sound, 1 stopped by
    // the user, 805 damaged; 824 for a slot bound to no file, 3 for a file that is not local.
    Error S_Verify(HVerifyStats* stats);
    // The other slot is bound to the same file and anchored at the same key.
    bool S_EqPtr(uint32_t other) const;
    // Copies the entry at sourceKey (with everything below it) to destinationKey below the
    // destination slot's anchor, making what lies there equal to the source (mode bit 0:
    // a missing source leaves an empty value rather than no entry); nonzero on success, 0
    // for unsound keys or ids, a copy into or over its own source, a failed write, or a
    // stop by the task (what was copied so far stays).
    int S_MakeCopy(const unsigned char* sourceKey, uint32_t destination, const unsigned char* destinationKey, int mode,
                   Task* task);

    // ---- the packed form, one chunk at a time ----
    // Packs whole node records of the run that starts at the source slot's current node
    // (the begin marker below its anchor, or an entry of it) into buffer from *offset up
    // to capacity, and leaves the slot on the next record. depth is the caller's between
    // the calls of one run: 0 (or less) for a new run. 1: the run is complete; 0: the next
    // record does not fit (call again with room); negative: -1 a slot or arguments that
    // name no place, -805 the pages below do not hold together, -824 a page could not be
    // had. On a failure neither *offset, *depth nor the slot change.
    // placed: the slot's place was set exactly since the page was last changed (by
    // S_StepPastPacked), and is not looked for again unless the page changed meanwhile.
    static int S_SlotPack(unsigned char* buffer, short* offset, short capacity, short* depth, uint32_t source,
                          bool placed = false);
    // Stores the records of buffer[start, end) below the destination slot's anchor, under
    // keyPath (the caller's between the chunks of one run: the keys of the entries whose
    // hierarchies are open, KNull for a new run). Each chunk is checked whole before it is
    // written: bad bytes change nothing. 1 once an end record closes more hierarchies than
    // were open; 0 when more chunks are due; -1 a slot or arguments that name no place,
    // -805 bad bytes, -824 a failed write (what the chunk stored so far stays).
    static int S_SlotUnpack(const unsigned char* buffer, short start, short end, HBAbstractKey& keyPath,
                            uint32_t destination);

    // ---- steps of the slot operations, for a reader that holds the storage lock itself ----
    // Restores the place into pos, pinning its page. A slot without a place, or bound to no
    // open file, is refused before any page is pinned.
    bool RestoreInto(HPosInfo& pos);
    // Raw key bytes that name an entry: sound sub-keys, none of them a marker.
    static bool IsSoundEntryKey(const unsigned char* key);

    HBFile* mFile = nullptr;
    uint32_t mAnchorPage = 0;
    SharedWord mCurrentPage;  // read by the page-wrap walk of other threads
    HSlotPos mAnchorPos;   // level kNone: the slot has no place
    HSlotPos mCurrentPos;  // level kNone: find the current entry again from mCurrentKey
    uint32_t mState = kOnKey;
    SharedWord mModCount;  // 0: none recorded (never matches); zeroed by other threads' page-wrap walk
    HBKey<255> mAnchorKey;   // full path of the anchor
    HBKey<255> mCurrentKey;  // path of the current entry below the anchor
    uint8_t mIgnoreBySafeDelete = 0;
    // The data page where the last anchor made below this slot's anchor by S_SetToKeyPtr
    // landed (0: none): the next one's search, which runs on a copy and so leaves this
    // slot where it was, starts there. Keys made in order land on it or the page after,
    // found without a descent; a page that no longer holds the key is passed by.
    uint32_t mAnchorSearchPage = 0;
    // The file's change count when an operation last found this place sound and saved it
    // (0: never), taken under the storage lock before it was let go. While the count stays
    // there, no page of the file has changed since: the place is as sound as it was, and
    // goes with the place when a slot is copied.
    uint64_t mSoundAt = 0;
    // Records that the place was just found sound; the storage lock is held.
    void NoteSound();

    // ---- table bookkeeping (never copied) ----
    std::atomic<uint32_t> mLocalId{0};  // the id naming the slot while in use, else 0
    uint32_t mTableIndex = 0;
    uint32_t mGeneration = 0;  // of the id last issued
};

}  // namespace Quarn
