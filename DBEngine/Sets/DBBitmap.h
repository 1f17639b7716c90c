#pragma once
// One block of a record-id list: the ids 3968·b to 3968·b + 3967 as 124 words of 32 bits,
// in memory and in the stored form below a list's node.
//
// Stored form: entries directly below the node, each keyed by the serial key of an id.
// A run entry is keyed by the id of bit 0 of a word and holds 4·n bytes, n consecutive
// words of one block, each big-endian with bit k of weight 2^k; a single-id entry is
// keyed by the id itself and holds no bytes. Store writes the canonical form: runs split
// at 4 or more zero words, a lone one-bit word as a single-id entry, nothing for an empty
// block. Stored bytes are read as untrusted: runs are cut at their block's end and at
// their last whole word, and a key that is no id ends the walk of a block.

#include <cstddef>
#include <cstdint>
#include <functional>

#include "HBAM/Keys/HBKey.h"
#include "HBAM/Keys/HBKeyWords.h"

namespace Quarn {

class DBRow;
class HBBulkPosition;
class HBBulkWriter;
class HBPosition;

class DBBitmap {
public:
    static constexpr uint64_t kBlockIds = 3968;
    static constexpr int kWords = 124;
    static constexpr uint32_t kBlockBytes = kWords * 4;
    // The greatest id a record-id key holds.
    static const uint64_t kMaxRid;

    DBBitmap() { Reset(); }
    // An empty valid buffer for the block that holds id, as Empty makes it.
    explicit DBBitmap(uint64_t id) { Empty(id); }

    // A fresh buffer: block 0, no ids, not valid, cursor at word 0, bit 0.
    void Reset();
    // An empty valid buffer for the block that holds id; cursor at word 0, bit 0.
    void Empty(uint64_t id);

    // Reads the block that holds id from the entries below the position; true when any
    // entry of the block was stored (the buffer then valid and clean).
    bool Load(HBPosition& position, uint64_t id);
    bool Load(HBPosition& position, const HBAbstractKey& rid);
    // Reads the first stored block from id first on (first a block's first id) in one
    // walk; true when there is one (the buffer then valid and clean, mFirst its first id).
    bool LoadFrom(HBPosition& position, uint64_t first);
    // LoadFrom from id 0 through a bound reader that stands before the node's first entry,
    // under the reader's hold: the list's first stored block, read as LoadFrom reads it.
    // With following, the entry read past the block's end (a later block's first) is told
    // there, its bytes left in following->mBytes.
    struct Following {
        unsigned char* mBytes = nullptr;  // kBlockBytes of room
        uint64_t mId = 0;
        uint32_t mSize = 0;
        bool mHave = false;  // an entry of a record id was read past the block
        // The block as its ids, when it was read from at most kFew single-id entries and
        // nothing else: offsets from its first id, in id order (mFewCount -1: not so).
        static constexpr int kFew = 8;
        uint16_t mFew[kFew];
        int mFewCount = -1;
    };
    bool LoadFirst(HBBulkPosition& reader, Following* following = nullptr);
    // The entries below a list's node in key order, as a step from entry to entry gives
    // them, from elsewhere than the node's pages (a copy taken under an earlier hold).
    class EntrySource {
    public:
        // The next entry: its key (one sub-key) into key, its value cut at capacity into
        // bytes, the bytes written into size; false at the end of the node.
        virtual bool Next(HBKey<HBAbstractKey::kMaxLength>& key, unsigned char* bytes, uint32_t& size,
                          uint32_t capacity) = 0;

    protected:
        ~EntrySource() = default;
    };
    // LoadFirst from entries a source hands over from the node's first on.
    bool LoadFirst(EntrySource& source, Following* following = nullptr);
    // Writes the block in canonical form in place of every entry in its range (fresh: the
    // node holds no entry of the range, so there is none to look for).
    void Store(HBPosition& position, bool fresh = false) const;
    // Writes the block into a node that holds no entry of its range, through a bound
    // writer, in key order (blocks stored one after another in id order append without a
    // search): the node is list below the writer's anchor (KNull: the anchor itself), made
    // by the first entry when missing. False at the first entry that could not be written,
    // those before it staying; some, when given, tells whether any entry went in.
    bool StoreFresh(HBBulkWriter& writer, const HBAbstractKey& list = KNull, bool* some = nullptr) const;
    // The entries StoreFresh writes, in key order, each handed to put (its key below the
    // writer's anchor, its bytes); false at the first one put refuses.
    bool FreshEntries(const HBAbstractKey& list,
                      const std::function<bool(const HBAbstractKey&, const unsigned char*, uint32_t)>& put) const;
    // An entry stored in a block's range, as a walk of the list met it: its id, whether it
    // is a value, and where its bytes are kept (a node's: none).
    struct Stored {
        uint64_t mId;
        uint32_t mOffset;
        uint32_t mSize;
        bool mValue;
    };
    // The words of the block that may hold ids, a bit each: a caller that knows where the
    // block's ids can be (the entries it was read from, the ids it set) names them, and
    // the other words, which hold none, are not looked at.
    struct HeldWords {
        uint64_t mBits[2] = {};
        void Mark(uint64_t offset) { MarkWords(int(offset / 32), 1); }  // the word of the id at offset
        void MarkWords(int word, int count);                             // words [word, word + count)
    };
    // What Store leaves, over a range whose stored entries are known (every one with an id
    // in the range, in key order, their bytes in bytes), through a writer bound to the
    // list's node: the entries that are not the block's go and those whose stored bytes
    // differ are put, without reading the range again.
    void StoreOver(HBBulkWriter& writer, const Stored* stored, size_t count, const unsigned char* bytes,
                   const HeldWords* held = nullptr) const;
    // The deletes and puts StoreOver makes, in its order, each handed to edit (an id, and
    // for a put its bytes, valid for the call) instead of being made.
    void EditsOver(const Stored* stored, size_t count, const unsigned char* bytes,
                   const std::function<void(uint64_t id, const unsigned char* bytes, uint32_t size, bool remove)>&
                       edit,
                   const HeldWords* held = nullptr) const;
    // Store when valid and changed.
    void Flush(HBPosition& position) const;
    // Membership from the stored entries alone.
    static bool Test(HBPosition& position, const HBAbstractKey& rid);

    // Sets the id's bit; true when it was newly set. Ids outside the block are refused.
    bool Set(uint64_t id);
    bool Set(const HBAbstractKey& rid);
    // Clears the id's bit; true when it was set (then marked changed).
    bool Clear(uint64_t id);
    bool IsSet(uint64_t id) const;
    // Sets up to left consecutive ids from id inside the block; id moves to the next
    // block's first id and left goes down by the ids covered. Answers the number newly
    // set when tally is asked for, else 0.
    uint32_t SetBits(uint64_t& id, long long& left, bool tally);
    uint32_t SetBits(HBSerialKey<9>& rid, long long& left, bool tally);

    // Moves the scan cursor to the next (previous) id of the block and answers it.
    bool NextRid(uint64_t& id);
    bool PrevRid(uint64_t& id);
    bool NextRid(HBSerialKey<9>& rid);
    bool PrevRid(HBSerialKey<9>& rid);
    // Cursor before the first id, after the last id, or on id (the next scan continues
    // after it, the previous before it).
    void CursorBefore() { mCursorWord = 0, mCursorBit = -1; }
    void CursorAfter() { mCursorWord = kWords - 1, mCursorBit = 32; }
    void CursorAt(uint64_t id);

    // The in-block part of a row's position: the row's offset gains the ids of the block
    // up to and including its id; true when the id is a member.
    bool GetRowOffset(DBRow& row) const;

    bool Holds(uint64_t id) const { return mValid && id >= mFirst && id - mFirst < kBlockIds; }
    bool Holds(const HBAbstractKey& rid) const;
    long long Count() const;
    // Count stopping once it reaches limit.
    long long CountUpTo(long long limit) const;
    bool IsEmpty() const;

    // Word-wise algebra with another block of the same range; each answers the number of
    // ids it added (Unite) or took out (Intersect, Subtract) and marks a change.
    long long Unite(const DBBitmap& other);
    long long Intersect(const DBBitmap& other);
    long long Subtract(const DBBitmap& other);
    // The number of ids both blocks hold.
    long long Overlap(const DBBitmap& other) const;

    // One stored entry keyed at id at into the words, as a block read takes it: no bytes
    // set the id's bit, a run is copied from its word on, cut at the block's end and its
    // last whole word. Ids outside the block are passed over.
    void ApplyEntry(uint64_t at, const unsigned char* bytes, uint32_t size);
    uint64_t First() const { return mFirst; }
    uint64_t Last() const { return mFirst + kBlockIds - 1; }
    HBSerialKey<9> FirstRid() const { return HBSerialKey<9>(mFirst); }
    // The key of the block's last id; for the block of the greatest id, of that id (a key
    // past it holds no id, and every key would compare above it).
    HBSerialKey<9> LastRid() const { return HBSerialKey<9>(Last() < kMaxRid ? Last() : kMaxRid); }

    // The first id of the block that holds id.
    static uint64_t BlockOf(uint64_t id) { return id - id % kBlockIds; }
    // The id a key names: false for a key that is no record id.
    static bool RidValue(const HBAbstractKey& key, uint64_t& id);
    // The id a stored entry's key names, 0 included (block 0's first word); false for a
    // key that is no serial key of an id.
    static bool EntryValue(const HBAbstractKey& key, uint64_t& id);
    // The same for an entry's sub-key as it lies on a page: length bytes at subkey, without
    // its count byte.
    static bool SubKeyValue(const unsigned char* subkey, unsigned length, uint64_t& id);
    static bool IsRecordId(const HBAbstractKey& key) {
        uint64_t id;
        return RidValue(key, id);
    }

private:
    // Reads the entries after the position's place up to the block's end (seek: first
    // moves to the block of the first id found); true when one was read.
    bool ReadOn(HBPosition& position, bool seek);
    // ReadOn's walk through a bound reader, else a source, else the position's own steps.
    bool ReadWith(HBBulkPosition* reader, HBPosition* position, bool seek, Following* following = nullptr,
                  EntrySource* source = nullptr);

public:
    uint64_t mFirst = 0;
    // Bit k of word w is id mFirst + 32·w + k; held as numbers (the stored bytes are their
    // big-endian form).
    uint32_t mWords[kWords];
    bool mValid = false;
    mutable bool mDirty = false;
    bool mLastBlock = false;  // no stored or cached block follows (a hint: false is safe)
    int16_t mCursorWord = 0;
    int16_t mCursorBit = 0;
};

}  // namespace Quarn
