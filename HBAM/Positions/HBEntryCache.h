#pragma once
// A copy of the entries below one position's anchor, read in key order by one walk along
// them and then answering reads as the position's Peek would, without the storage lock or
// a search from the anchor, while the position keeps its anchoring and its file has not
// changed (the file's change count and the position's anchor stamp say so). The fields of
// a record read one after another cost one walk along the record's entries.
//
// The walk goes on lazily, only as far as the key asked for; a record whose entries all
// lie on its anchor's page as plain values is taken from the page at once. Entries with entries below
// them (big values, texts with style runs), keys of more than one sub-key, positions that
// are not local and keys beyond the copy's room are read from the position itself. A
// cache serves the thread that owns the position.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "HBAM/Cache/HKeptPin.h"
#include "HBAM/Pages/HSlotPos.h"

namespace Quarn {

class BlobProxy;
class HBAbstractKey;
class HBFile;
class HBPosition;
class HPage;
struct HBAMSlot;

class HBEntryCache {
public:
    // The bytes of values a copy holds at most.
    static constexpr size_t kRoom = 32 * 1024;

    HBEntryCache();
    HBEntryCache(const HBEntryCache&) = delete;
    HBEntryCache& operator=(const HBEntryCache&) = delete;
    ~HBEntryCache();

    // What position.Peek(key, data) answers, with the same bytes written to data.
    int Peek(HBPosition& position, const HBAbstractKey& key, BlobProxy& data);
    // The answer View gives for a key the copy cannot answer: the position is to be asked.
    static constexpr int kAsk = -1;
    // Peek without a copy: for a value the copy holds, kValue with bytes and length naming
    // its bytes in the copy (valid until the next call on the cache); kNoEntry for a key
    // the copy shows is not there. Either answer also tells that the position is a local
    // one with a place on an open file. Anything else answers kAsk, and nothing is read.
    int View(HBPosition& position, const HBAbstractKey& key, const unsigned char*& bytes, uint32_t& length);
    // position.StepAnchor(key), answered the same, and once the position stands on the new
    // anchor the copy is taken of its entries under the same hold of the storage lock and
    // restore of the place: a walk through a table's records anchors each record and
    // copies its fields at once.
    // With onFile, a position that is not on that file answers -1 at once, neither the
    // copy nor the position changed.
    // A step to the record right after the one the last step landed on beside it takes
    // the records lying after it on that page along (see AheadSteps): the steps on to them,
    // while nothing in the file changed and the position stands where the last step left
    // it, anchor it there and hand it the copy taken then, without a walk in the page.
    int StepAnchor(HBPosition& position, const HBAbstractKey& key, const HBFile* onFile = nullptr);
    // With size, the records a step copies ahead hold their entries only as far as the
    // highest sub-key any read has asked of the cache since (through the first entry at or
    // past it): a walk that reads one field of records of many copies that one. The entries
    // beyond are read from the position, and such a copy holds no whole level (VisitEntries
    // and Wrote answer as for a walk stopped short). Until a read has asked, and without
    // size (as made), the records ahead are copied whole.
    void SizeLookAheadToReads(bool size) { mSizeAhead = size; }
    // Whether the copy answers for the position as its file stands now.
    bool Current(const HBPosition& position) const;
    // Hands the copy's entries in key order to visit(subkey, bytes, length) (the sub-key
    // count byte first; bytes null for an empty value) when the copy answers for the
    // position (Current) and holds the whole level, each entry a plain value as copied:
    // true once all were handed. False, with none handed, for anything else (a copy whose
    // walk stopped short, an entry the position answers for, one written since copied).
    template <class Visit>
    bool VisitEntries(const HBPosition& position, Visit&& visit) const {
        if (!mEnded || mStopped || !Current(position)) return false;
        const Entry* entries = Entries();
        const size_t count = EntryCount();
        for (size_t i = 0; i < count; ++i)
            if (entries[i].mAsk || entries[i].mStale) return false;
        const unsigned char* bytes = Bytes();
        for (size_t i = 0; i < count; ++i) {
            const Entry& entry = entries[i];
            visit(bytes + entry.mKey, entry.mHasValue && entry.mLength != 0 ? bytes + entry.mValue : nullptr,
                  entry.mHasValue ? entry.mLength : 0u);
        }
        return true;
    }
    // Brings the copy along after one write through the position below its anchor, under
    // key, when Current(position) answered true just before the write and nothing else
    // wrote into the entries of the anchor's level in between: the entry of key's first
    // sub-key is read again from the position when it is next asked for (absent, a
    // value, or one to ask the position for), every other entry stays as copied, and the
    // copy holds at the count the file has now. A copy whose walk had not reached the
    // level's end, or one out of room, is dropped instead.
    void Wrote(HBPosition& position, const HBAbstractKey& key);
    // Wrote, for a write of one plain value of length bytes (no entries below it) under a
    // key of one sub-key: the copy holds the bytes as the entry's value at once, rather
    // than reading the entry again when it is next asked for.
    void WroteValue(HBPosition& position, const HBAbstractKey& key, const unsigned char* bytes, uint32_t length);
    // Drops the copy.
    void Forget();
    // How many steps copied their record from its page at once rather than entry by entry.
    size_t WholeRecordSteps() const { return mWholeSteps; }
    // How many first reads of a record not stepped to took it from its page at once.
    size_t WholeRecordScans() const { return mWholeScans; }
    // How many of those took a record copied ahead by an earlier step.
    size_t AheadSteps() const { return mAheadSteps; }
    // The pin the last step kept on the page it left the position on.
    const HKeptPin& KeptPin() const { return mKept; }

private:
    class Filler;
    struct Entry {
        uint32_t mKey;     // offset of the sub-key (count byte first) in mBytes
        uint32_t mValue;   // offset of the value bytes in mBytes
        uint32_t mLength;  // value bytes; 0 with mHasValue clear: none
        bool mHasValue;
        bool mAsk;         // read from the position itself
        bool mStale;       // written since copied: read again from the position when asked for
    };

    // Wrote, answering the index of the entry marked stale; kNone when the copy was dropped.
    static constexpr size_t kNone = ~size_t(0);
    size_t Mark(HBPosition& position, const HBAbstractKey& key);
    // The copy was taken of this position's anchoring on this file as it stands.
    bool Holds(const HBPosition& position, const HBFile* file) const;
    // Walks on until an entry at or past subkey, the end of the level, or the room; false
    // when the walk could not be taken.
    bool Extend(const HBPosition& position, HBFile* file, const unsigned char* subkey);
    // Reads the entry at index again from the position, under the count the copy holds
    // at: kValue (copied), kNoEntry (gone, and taken out), kAsk (one the position
    // answers, or the read could not be taken).
    int Refresh(HBPosition& position, HBFile* file, size_t index);
    // The copied entry with the sub-key, or null; past is set when the walk went beyond it.
    const Entry* Find(const unsigned char* subkey, bool& past);

    HBFile* mFile = nullptr;
    uint64_t mChangeCount = 0;
    uint64_t mStamp = 0;
    std::unique_ptr<HBAMSlot> mWalker;  // stands on the last entry copied
    bool mStarted = false;  // the walk began under the count and stamp above
    bool mEnded = false;    // reached the end of the level
    bool mStopped = false;  // out of room, or a step failed: no further walk
    size_t mHint = 0;       // where the next read in key order is found
    std::vector<Entry> mEntries;
    // A record taken from the records copied ahead is read where they hold it (mViewing):
    // its entries and bytes there, until a write or a walk on needs the copy's own (Own).
    bool mViewing = false;
    const Entry* mViewEntries = nullptr;
    size_t mViewCount = 0;
    const unsigned char* mViewBytes = nullptr;
    size_t mViewUsed = 0;
    const Entry* Entries() const { return mViewing ? mViewEntries : mEntries.data(); }
    size_t EntryCount() const { return mViewing ? mViewCount : mEntries.size(); }
    const unsigned char* Bytes() const { return mViewing ? mViewBytes : mBytes.get(); }
    // The record viewed copied into mEntries and mBytes.
    void Own();
    std::string mValueBytes;  // an entry's value read again after a write
    // Room for at least need bytes in mBytes (need is at most kRoom).
    void Reserve(size_t need);
    std::unique_ptr<unsigned char[]> mBytes;  // sub-keys and values, in walk order
    size_t mCapacity = 0;                     // bytes mBytes holds, growing to kRoom as records need
    size_t mUsed = 0;                         // bytes of mBytes filled
    size_t mWholeSteps = 0;
    size_t mWholeScans = 0;
    // The page the last step left the position on, kept pinned for the next step: a walk
    // through a table's records pins each page once.
    HKeptPin mKept;

    // ---- the records copied ahead ----
    // A record lying after the one a step landed on, on its page, whose entries all lie
    // there as plain values (as a step's Run takes them), with where a step onto it leaves
    // the slot.
    struct Ahead {
        HSlotPos mNode;        // the record's node: the anchor
        HSlotPos mBegin;       // its begin marker: the place
        uint32_t mKey;         // its sub-key (count byte first) in mAheadBytes
        uint32_t mBytes;       // its entries' bytes in mAheadBytes, from here ...
        uint32_t mByteCount;   // ... this many, the entries' offsets counted from mBytes
        uint32_t mFirstEntry;  // its entries in mAheadEntries, from here ...
        uint32_t mEntryCount;  // ... this many
        bool mWhole;           // all its entries, else its first ones only (see SizeLookAheadToReads)
    };
    // Takes the records after anchor on page along, for the steps to come; the storage lock
    // is held and nothing changed since the step. parentLength: the anchor path's bytes
    // without the anchor's own sub-key.
    void LookAhead(const HPage& page, const HSlotPos& anchor, unsigned parentLength);
    // The step to key taken from the records copied ahead: true, with the position anchored
    // at the next of them and the copy holding its entries, as a step would leave both;
    // false, nothing changed, wherever a step must answer.
    bool StepAhead(HBPosition& position, HBAMSlot& slot, HBFile* file, const HBAbstractKey& key);
    void ForgetAhead() {
        mAhead.clear();
        mAheadNext = 0;
    }
    std::vector<Ahead> mAhead;
    size_t mAheadNext = 0;  // the record the next step may take
    std::vector<Entry> mAheadEntries;
    std::unique_ptr<unsigned char[]> mAheadBytes;  // made with the first records copied ahead
    // What the records ahead hold for: the file at this count, the position at this stamp
    // on this page, anchored at mAheadFrom (whose begin marker is mAheadFromBegin) with
    // mAheadModCount, its parent's path mAheadParentLength bytes.
    HBFile* mAheadFile = nullptr;
    uint64_t mAheadChanges = 0;
    uint64_t mAheadStamp = 0;
    uint32_t mAheadPage = 0;
    uint32_t mAheadModCount = 0;
    unsigned mAheadParentLength = 0;
    HSlotPos mAheadFrom;
    HSlotPos mAheadFromBegin;
    bool mAheadPinned = false;  // the step kept its page pinned (a multi-threaded engine)
    size_t mAheadSteps = 0;
    // The records ahead copied as far as the reads asked (SizeLookAheadToReads): the highest
    // sub-key asked (count byte first), once mAsked.
    bool mSizeAhead = false;
    bool mAsked = false;
    unsigned char mAskedThrough[256];
    void NoteAsked(const unsigned char* subkey);
};

}  // namespace Quarn
