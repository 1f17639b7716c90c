#pragma once
// The values of a field of a locally stored file, in the order of the field's value index:
// each index entry (one per distinct indexed value) gives one item, spelled as the first
// record of the entry whose field really holds a value with the entry's key. Empty values
// (the null entry) are never listed; values invalid for the field's type are listed at
// their entry's place. An entry whose readable records no longer hold its value gives "?".
//
// DBFieldValueListIter holds the shared state and walks the index of its sorted field;
// DBPrimaryFieldValueListIter walks the first field's index and adds index lookups for
// finding, testing and completing a typed value; DBSecondaryFieldValueListIter walks the
// second field's index (the list is ordered by the second field) and reads each item's
// first value from the same record.

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Sets/DBIndexTree.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "DBEngine/ValueLists/DBValueListIter.h"
#include "DBEngine/Values/DBData.h"
#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "Support/Text/Text.h"

namespace Quarn {

class DBStoredValueReader;
class HBEntryCache;

class DBIndexCursor;
class DBTableProxy;
class DBValueList;
class HBFile;

class DBFieldValueListIter : public DBValueListIter {
public:
    // The row of a produced item as the list keeps it: the record, its place and level
    // window, and never a bin path (the cursor placed on it finds its bin again), in a
    // little more than half the room of a row: a long list's items are first written, page
    // by page, as they are made. Read as the row it stands for.
    struct StoredRow {
        // A stored row's path: none.
        struct NoPath {
            bool HasPath() const { return false; }
            const HBAbstractKey& GetBinPath() const { return KBegin; }
        };
        HBSerialKey<9> mKey;
        uint16_t mMinLevel = 0;
        uint16_t mMaxLevel = 0xFFFF;
        int8_t mFlavor = 0;
        [[no_unique_address]] NoPath mPath;
        long long mOffset = 0;

        // The row kept of row: all of it but its path.
        static StoredRow Of(const DBRow& row) {
            StoredRow stored;
            stored.mKey = row.mKey;
            stored.mMinLevel = row.mMinLevel;
            stored.mMaxLevel = row.mMaxLevel;
            stored.mFlavor = row.mFlavor;
            stored.mOffset = row.mOffset;
            return stored;
        }
        operator DBRow() const {
            DBRow row(mKey, mOffset);
            row.mMinLevel = mMinLevel;
            row.mMaxLevel = mMaxLevel;
            row.mFlavor = mFlavor;
            return row;
        }
    };
    // The record that gave an item (its id, without the set's bin path) and where the key
    // of the index entry it came from starts in the packed entry keys: a list of a million
    // items stays a few tens of bytes an item.
    struct RowAndValue {
        StoredRow mRow;
        uint32_t mKeyStart = 0;
    };

    // The list read for the cursor's record, its values given as the type in the locale.
    // No index work is done here.
    DBFieldValueListIter(const DBValueList& list, const DBCursor& cursor, DBDataType type, const Locale& locale);
    ~DBFieldValueListIter() override;

    void GetBegin(const DBCursor& cursor, bool start) override;
    bool GetNext(DBData& display, DBData& value) override;
    bool GetNextPrimary(DBData& value) override;
    bool GetPrimaryValue(unsigned long position, DBData& value) const override;
    bool GetValue(unsigned long position, DBData& display) const override;
    const Locale& GetFieldLocale() const override { return mFieldLocale; }
    DBDataType GetSortedType() const override;
    unsigned long GetNumCachedItems() const override { return static_cast<unsigned long>(mRows.size()); }
    bool GetSecondaryValue(DBData& second) const override;
    uint64_t DoCount() override;

    virtual const DBFieldSpec& GetSortedFieldSpec() const { return mPrimarySpec; }
    virtual const DBField& GetSortedField() const { return mPrimaryField; }

    // Makes the cursor over the sorted field's value index when there is none; with
    // setLevels it steps entry by entry.
    DBError CreateFieldCursor(bool setLevels) const;

    const std::vector<RowAndValue>& GetRows() const { return mRows; }
    // The entry key of a produced item.
    void GetEntryKey(size_t index, HBAbstractKey& key) const;
    // Whether a walk reads a local index's entries a batch at a time (the default) or
    // steps the cursor entry by entry; both give the same items and rows.
    void SetEntryBatches(bool on) { mEntryBatches = on; }
    // Whether the records read ahead are read through the cursor alone, never from the
    // walk's bytes (the way the walk is checked against); for every iterator.
    static void SetSpellThroughCursor(bool on) { sSpellThroughCursor.store(on, std::memory_order_relaxed); }
    // The order the heads' records are read in: (id, place) pairs, given in place order,
    // packed one to a word, the id above the place's kPlaceBits (PackIdAndPlace), sorted into
    // id order with the places of one id in their order; half the memory pairs would touch.
    static constexpr unsigned kPlaceBits = 20;
    static constexpr uint64_t kMostPackedId = (uint64_t(1) << (64 - kPlaceBits)) - 1;
    static uint64_t PackIdAndPlace(uint64_t id, uint32_t place) { return id << kPlaceBits | place; }
    static uint64_t PackedId(uint64_t word) { return word >> kPlaceBits; }
    static uint32_t PackedPlace(uint64_t word) { return static_cast<uint32_t>(word & ((uint64_t(1) << kPlaceBits) - 1)); }
    static void SortPackedByIdThenPlace(std::vector<uint64_t>& words, std::vector<uint64_t>& other);

protected:
    // Appends an item: the record at the row and the entry's key.
    void AddRow(const DBRow& row, const HBAbstractKey& entry) const;
    void AddRow(const DBRow& row, const unsigned char* entry) const;  // the key count byte first
    // Puts the index cursor back on a produced item's entry, so that the walk goes on
    // after it.
    bool ResumeAfter(size_t index) const;
    // Builds the index when missing and makes the cursor, once; false on error.
    bool ReadyIndex();
    // Readies a walk from the first entry on an iterator that GetBegin did not start.
    bool StartWalk();
    // Builds the sorted field's value index when it is missing; the error is kept.
    DBError BuildIndex();
    // The record-access level of the sorted field's table for viewing (0 without a proxy).
    int ViewLevel() const;
    // Whether values are translated into the target locale.
    bool TranslatesValues() const;
    // Moves the index cursor to a stored item's row and reads the item's value there:
    // "?" when the record no longer holds it.
    bool ReadStoredItem(size_t index, DBData& value) const;
    // Looks for the entry's value in the cursor's record: its text into value.
    bool FindEntryValue(const HBAbstractKey& entry, const DBFieldSpec& spec, const DBField& field,
                        DBData& value, const Locale& locale) const;
    // FindEntryValue's search, leaving the value's text in mSpellText.
    bool SpellEntryValue(const HBAbstractKey& entry, const DBFieldSpec& spec, const DBField& field,
                         const Locale& locale) const;
    // Whether one of the values (lines) in mSpellData, one repetition's read, has the
    // entry's key: its text then in mSpellText.
    bool SpellsEntry(const HBAbstractKey& entry, const DBField& field, const Locale& locale) const;
    // The index cursor's step to the next entry, stepping entry by entry; from a batch of
    // entries read ahead where one stands for it (TakeEntryHead).
    bool StepEntry();
    bool TakeEntryHead();
    // The row a step of the cursor from base gives for a head (its entry's key as packed,
    // count byte first): the entry's first record, its place not known, on the entry's
    // path; false when the path cannot be made.
    static bool HeadRow(const DBRow& base, int kind, const unsigned char* entry, uint64_t first, DBRow& row);
    // Entries read ahead, packed: each entry's key (count byte first) and its first record
    // id, a few bytes an entry however many a walk reads ahead.
    class Heads {
    public:
        size_t size() const { return mFirst.size(); }
        bool empty() const { return mFirst.empty(); }
        void clear() {
            mFirst.clear();
            mStarts.clear();
            mKeys.clear();
        }
        void Add(const HBAbstractKey& entry, uint64_t first) {
            mFirst.push_back(first);
            mStarts.push_back(static_cast<uint32_t>(mKeys.size()));
            mKeys.append(reinterpret_cast<const char*>(entry.Bytes()), entry.Length() + 1u);
        }
        // Room for count heads, their keys' bytes aside.
        void reserve(size_t count) {
            mFirst.reserve(count);
            mStarts.reserve(count);
        }
        // The bytes of the heads' packed keys.
        size_t KeyBytes() const { return mKeys.size(); }
        // Keeps the first count heads.
        void resize(size_t count) {
            if (count >= mFirst.size()) return;
            mKeys.resize(mStarts[count]);
            mFirst.resize(count);
            mStarts.resize(count);
        }
        // The first record's id; its key is made where the cursor is placed on it, most
        // heads once, so that a head keeps no copy of it.
        uint64_t First(size_t i) const { return mFirst[i]; }
        const unsigned char* Entry(size_t i) const {
            return reinterpret_cast<const unsigned char*>(mKeys.data()) + mStarts[i];
        }

    private:
        std::vector<uint64_t> mFirst;
        std::vector<uint32_t> mStarts;
        std::string mKeys;
    };
    // Reads up to most entries after the entry after (KBegin: from the first) into mHeads,
    // a run of the index's reads at a time, all at one change count of the file.
    bool ReadHeads(const DBIndexTree& tree, int kind, const HBAbstractKey& after, size_t most);
    // Where the cursor stands on the head the last step took: the item that head's first
    // record spells, read ahead with the batch's other first records in id order
    // (SpellHeadsAhead), into value; false where none was read or anything was written since.
    bool TakeSpelledHead(DBData& value);
    void SpellHeadsAhead();
    // What reading a record depends on: the database file, the temporary file holding the
    // copies transactions edit, and the table's records.
    // The counts, and where they were read from (the same sources give the same counts).
    struct ReadStamp {
        uint64_t mFile = 0;
        uint64_t mTemp = 0;
        uint32_t mTable = 0;
        const DBTableProxy* mProxy = nullptr;
        const HBFile* mFilePtr = nullptr;
        const HBFile* mTempPtr = nullptr;
        bool operator==(const ReadStamp&) const = default;
    };
    bool StampReads(ReadStamp& stamp) const;
    // Whether reading a record depends on what it did at mSpellStamp.
    bool SpellStampHolds() const;

    DBFieldSpec mPrimarySpec;
    DBField mPrimaryField;
    Locale mFieldLocale;
    DBFieldSpec mSecondarySpec;
    DBField mSecondaryField;
    mutable std::unique_ptr<DBIndexCursor> mIndexCursor;
    // FindEntryValue's buffers, kept from item to item.
    mutable DBData mSpellData;
    mutable Text mSpellText;
    mutable std::vector<RowAndValue> mRows;
    mutable std::string mEntryKeys;
    // Entries read ahead with their first records, the next one to take, the file's change
    // count they were read at and the row the last one taken placed the cursor on: they
    // stand for the cursor's steps only while the file is unchanged and the cursor there.
    Heads mHeads;
    size_t mHeadAt = 0;
    size_t mHeadBatch = 8;  // grows: a short walk reads little ahead
    uint64_t mHeadsCount = ~uint64_t(0);
    // The row the last head taken placed the cursor on (mHeadRows[mHeadRowAt]), and the
    // other made for the next head: the cursor takes a row as given, so the one it was
    // given is the one it stands on, with no copy of it taken back.
    DBRow mHeadRows[2];
    int mHeadRowAt = 0;
    bool mEntryBatches = true;
    // The head the last step took (npos: the step was the cursor's own), and for the
    // heads from there the items their first records spell, read ahead at mSpellStamp:
    // mSpelled[i] for mHeads[mSpellFrom + i], or empty when not read yet.
    size_t mTakenHead = size_t(-1);
    size_t mSpellFrom = 0;
    // kSpelled into mSpellings, or kSpelledUnchecked, its record's checks yet to be made
    // when it is taken; 0 not: read as ever.
    static constexpr signed char kSpelled = 1, kSpelledUnchecked = 2;
    std::vector<signed char> mSpelled;
    // The units of each spelled item: where they start in mSpelledUnits and how many. Only
    // plain texts are kept so (a styled one is read as ever when taken), a few bytes an item
    // however many are read ahead.
    std::vector<std::pair<uint32_t, uint32_t>> mSpellings;
    std::u16string mSpelledUnits;  // appended to once an item: the plain string appends in line
    ReadStamp mSpellStamp;
    // The checks of the reads of the last read-ahead's records over the index cursor, on
    // the field's first repetition (none where the read-ahead did not walk the records):
    // those that look at no record made once for the read-ahead.
    DBFieldSpec mHeadSpec;
    // SpellHeadsAhead's working lists: the heads in id order as packed (id, place) words and
    // the sort's second list, the walk's bytes of each head's record and where they lie,
    // and the heads left to the usual way.
    std::vector<uint64_t> mById, mSortScratch;
    std::vector<uint32_t> mRest;
    std::vector<std::pair<uint32_t, uint32_t>> mTaken;
    std::vector<unsigned char> mWalkBytes;
    std::vector<char> mLeft;
    std::unique_ptr<HBEntryCache> mHeadCache;
    std::unique_ptr<DBStoredValueReader> mHeadChecks;
    static std::atomic<bool> sSpellThroughCursor;
};

class DBPrimaryFieldValueListIter : public DBFieldValueListIter {
public:
    using DBFieldValueListIter::DBFieldValueListIter;

    bool GetFullValue(const Text& text, DBData& display) override;
    int64_t FindValue(const Text& text) override;
    bool IsValuePresent(const Text& text) override;

    // The 1-based place of the text's entry among the value entries (less one when
    // skipEmpty and the empty values have an entry); 0 when it has none, without full
    // record access or after an error.
    int64_t IndexFindValue(const Text& text, bool skipEmpty);

private:
    // The value index key of the text as the index makes it.
    bool MakeTextKey(const Text& text, HBAbstractKey& key);
};

class DBSecondaryFieldValueListIter : public DBFieldValueListIter {
public:
    DBSecondaryFieldValueListIter(const DBValueList& list, const DBCursor& cursor, DBDataType type,
                                  const Locale& locale);

    bool GetNext(DBData& display, DBData& value) override;
    bool GetNextBoth(DBData& value, DBData& second) override;
    bool GetNextPrimary(DBData& value) override;
    bool GetPrimaryValue(unsigned long position, DBData& value) const override;
    bool GetValue(unsigned long position, DBData& display) const override;
    bool GetSortedValue(unsigned long position, DBData& value) const override;

    const DBFieldSpec& GetSortedFieldSpec() const override { return mSecondarySpec; }
    const DBField& GetSortedField() const override { return mSecondaryField; }

private:
    // The second field's value of the cursor's record for its current entry.
    bool CurrentSecondValue(DBData& value) const;
};

}  // namespace Quarn
