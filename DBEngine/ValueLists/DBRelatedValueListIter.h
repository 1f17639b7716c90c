#pragma once
// The values of a field over the records related to the current record, seen from the
// list's start table occurrence. The values of every related record are gathered into a
// sorted tree below a temporary node of the file user's cache file, without duplicates,
// numbered, and walks and positional reads are answered from the tree.
//
// DBPrimaryRelatedValueListIter orders the items by the first field's value (one item per
// distinct value, spelled as first met); DBSecondaryRelatedValueListIter orders them by
// the second field's value and then by the first (one item per distinct pair).

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/ValueLists/DBValueListIter.h"
#include "DBEngine/Values/DBError.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Text/unistring.h"

namespace Quarn {

class DBRelatedSetPtr;
class DBValueList;

class DBRelatedValueListIter : public DBValueListIter {
public:
    // No related set can be formed from the current record.
    static constexpr int kNoRelatedSet = 103;
    // Outer and inner key of a secondary item together stay within this many bytes.
    static constexpr int kMaxPairKeyLength = 220;

    // The list read for the cursor's record used in the context occurrence, its values
    // given as the type in the locale.
    DBRelatedValueListIter(const DBValueList& list, const DBCursor& cursor, const HBSerialKey<5>& contextTable,
                           DBDataType type, const Locale& locale);
    ~DBRelatedValueListIter() override;

    unsigned long FindPrefix(const Text& prefix, unsigned long start) const override;
    // The target locale; the file's when the caller gave none, so that searches always
    // compare by some language's rules.
    const Locale& GetFieldLocale() const override;
    DBDataType GetSortedType() const override;
    unsigned long GetNumCachedItems() const override { return mItemCount; }

    virtual const DBFieldSpec& GetSortedFieldSpec() const { return mPrimarySpec; }
    virtual const DBField& GetSortedField() const { return mPrimaryField; }
    virtual const DBRecordCursor& GetSortedCursor() const { return mPrimaryCursor; }
    virtual bool IsSecondary() const { return false; }

    // The records related to the held cursor's record through the first field's
    // occurrence, from the start occurrence; 103 when none can be formed.
    DBError SetupRelatedSet(DBRelatedSetPtr& set);
    // The key of the node whose ordinal is index.
    bool FindByOffset(uint32_t index, HBAbstractKey& key) const;

    uint32_t GetWalkCount() const { return mWalkCount; }
    // Whether the related records are read through a cursor alone, never from a walk along
    // the table's records (the way that walk is checked against); for every iterator.
    static void SetReadThroughCursor(bool on) { sReadThroughCursor.store(on, std::memory_order_relaxed); }

protected:
    // Whether values are translated into the target locale.
    bool TranslatesValues() const;
    // Keys in the tree's order, packed: the item keys (primary) or the outer keys of the
    // items (secondary), so that an ordinal or a prefix is found without a walk.
    class KeyList {
    public:
        void Clear();
        void Add(const HBAbstractKey& key);
        size_t Size() const { return mStarts.size(); }
        void At(size_t index, HBAbstractKey& key) const;
        // The first place whose key is not below the key.
        size_t LowerBound(const HBAbstractKey& key) const;

    private:
        std::string mBytes;
        std::vector<uint32_t> mStarts;
    };

    // Stores the ordinal under the node's KOffset.
    static bool WriteOffset(HBPosition& node, uint32_t offset);
    // Empties the tree.
    void ClearTree();
    // The ordinal of the item at a place of mKeys (secondary: the outer node's first).
    virtual uint32_t OrdinalOfKey(size_t place) const { return static_cast<uint32_t>(place); }
    // Makes the text value of a typed text in the locale of the sorted cursor's file user.
    void TypedValue(const Text& text, DBData& value) const;

    HBSerialKey<5> mStartTable;
    HBSerialKey<5> mContextTable;
    DBFieldSpec mPrimarySpec;
    DBField mPrimaryField;
    DBFieldSpec mSecondarySpec;
    DBField mSecondaryField;
    mutable DBRecordCursor mPrimaryCursor;
    HBTempPosition mTempNode;
    mutable HBPosition mTempPos;
    KeyList mKeys;
    uint32_t mWalkCount = 0;
    uint32_t mItemCount = 0;
    static std::atomic<bool> sReadThroughCursor;
};

class DBPrimaryRelatedValueListIter : public DBRelatedValueListIter {
public:
    using DBRelatedValueListIter::DBRelatedValueListIter;

    void GetBegin(const DBCursor& cursor, bool rebuild) override;
    bool GetNext(DBData& display, DBData& value) override;
    bool GetNextPrimary(DBData& value) override;
    bool GetPrimaryValue(unsigned long position, DBData& value) const override;
    bool GetValue(unsigned long position, DBData& display) const override;
    bool GetSecondaryValue(DBData& second) const override;

    // The most values, and units of their texts, held at once while the items were last
    // gathered: those met are thinned to one per key as they grow, so this follows the
    // distinct values rather than the related records.
    size_t GetMostHeld() const { return mMostHeld; }
    size_t GetMostHeldUnits() const { return mMostHeldUnits; }

private:
    // Reads an item's value and moves the cursor to its record.
    bool ReadItem(size_t index, DBData& value) const;

    // The items in key order: each value's text as its first holder spells it (units in
    // mTexts), and that record. Kept in memory beside the keys: an item is read back by its
    // ordinal.
    struct Item {
        uint32_t text = 0;
        uint32_t length = 0;
        HBSerialKey<9> rid;
    };
    std::vector<Item> mItems;
    unistring mTexts;
    size_t mMostHeld = 0;
    size_t mMostHeldUnits = 0;
};

class DBSecondaryRelatedValueListIter : public DBRelatedValueListIter {
public:
    DBSecondaryRelatedValueListIter(const DBValueList& list, const DBCursor& cursor,
                                    const HBSerialKey<5>& contextTable, DBDataType type, const Locale& locale);
    ~DBSecondaryRelatedValueListIter() override;

    void GetBegin(const DBCursor& cursor, bool rebuild) override;
    bool GetNext(DBData& display, DBData& value) override;
    bool GetNextPrimary(DBData& value) override;
    bool GetPrimaryValue(unsigned long position, DBData& value) const override;
    bool GetValue(unsigned long position, DBData& display) const override;
    bool GetSortedValue(unsigned long position, DBData& value) const override;
    bool GetSecondaryValue(DBData& second) const override;

    const DBFieldSpec& GetSortedFieldSpec() const override { return mSecondarySpec; }
    const DBField& GetSortedField() const override { return mSecondaryField; }
    const DBRecordCursor& GetSortedCursor() const override { return mSecondaryCursor; }
    bool IsSecondary() const override { return true; }

    // The outer and inner key of the inner node whose ordinal is index.
    bool FindByOffset(uint32_t index, HBAbstractKey& outer, HBAbstractKey& inner) const;

private:
    // Gathers the second values of one related record (the first field's value already in
    // mScratch) into the tree.
    void AddRecordPairs(const DBRecordCursor& record, HBKey<255>& inner);
    uint32_t OrdinalOfKey(size_t place) const override;
    // Stands on the item's inner node: the cursors on its records, the second value's
    // record id, its outer key.
    bool TakeInner(uint32_t index) const;
    // display = value, the separator and the current item's second value (or the second
    // value alone); false when the second value is not found.
    bool Compose(DBData& display, const DBData& value) const;
    // The first field's value of the record mPrimaryCursor stands on.
    bool ReadFirst(DBData& value) const;
    // The second value of the current item (keyed by mOuterKey) into value.
    bool ReadSecond(DBData& value) const;

    mutable DBRecordCursor mSecondaryCursor;
    mutable HBPosition mInnerPos;
    mutable HBKey<255> mOuterKey{std::in_place, 0};
    mutable HBSerialKey<9> mSecondaryRowKey;
    // The inner key of each item, beside mKeys' outer keys; the first ordinal of each
    // outer node.
    KeyList mInnerKeys;
    std::vector<uint32_t> mOuterFirst;
    // The place in mKeys of each item's outer key.
    std::vector<uint32_t> mOuterOf;
};

}  // namespace Quarn
