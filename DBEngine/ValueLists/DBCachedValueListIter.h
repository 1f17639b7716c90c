#pragma once
// The values of a field of a hosted file. The host builds the field's distinct values
// once (query-program instruction 16) and the answer is copied into the file user's cache
// file below table key + KValueLists + field key, where every list on the same field of
// the same file user finds it. The copy is stamped with the table's data-change count
// plus the file user's catalog generation and used while the stamp holds.
//
// Stored form below the cache node: one sub-node per value in index order, keyed by the
// value's index entry key, holding KRowKey (the record that holds it) and KPrimaryData
// (its text); KEnd, the number of value entries; KModified, 4 bytes big-endian, the stamp.

#include <cstdint>
#include <memory>
#include <vector>

#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/ValueLists/DBValueListIter.h"
#include "DBEngine/Values/DBError.h"
#include "HBAM/Positions/HBPosition.h"

namespace Quarn {

class DBRecordCursor;
class DBValueList;

class DBCachedValueListIter : public DBValueListIter {
public:
    // The host cannot build value lists.
    static constexpr int kHostTooOld = 5;
    // The oldest host version that cannot.
    static constexpr int kLastHostWithout = 3;

    // The list read for the cursor's record, its values given as the type in the locale;
    // the copy is made or found here, and its error is the iterator's.
    DBCachedValueListIter(const DBValueList& list, const DBCursor& cursor, DBDataType type, const Locale& locale);
    ~DBCachedValueListIter() override;

    void GetBegin(const DBCursor& cursor, bool start) override;
    bool GetNext(DBData& display, DBData& value) override;
    bool GetNextPrimary(DBData& value) override;
    bool GetPrimaryValue(unsigned long position, DBData& value) const override;
    bool GetValue(unsigned long position, DBData& display) const override;
    const Locale& GetFieldLocale() const override { return mFieldLocale; }
    DBDataType GetSortedType() const override;
    unsigned long GetNumCachedItems() const override { return static_cast<unsigned long>(mCachedCount); }
    bool GetSecondaryValue(DBData& second) const override;
    uint64_t DoCount() override;

    virtual const DBFieldSpec& GetSortedFieldSpec() const { return mPrimarySpec; }
    virtual const DBField& GetSortedField() const { return mPrimaryField; }

    // The stamp of a current copy of the field's values for the file user.
    static uint32_t Stamp(const DBFileUser& fileUser, const HBSerialKey<5>& table);

private:
    DBError BuildCache();
    // Reads the current entry's text into value; false when it has none.
    bool ReadEntry(DBData& value) const;

    DBFieldSpec mPrimarySpec;
    DBField mPrimaryField;
    Locale mFieldLocale;
    DBFieldSpec mSecondarySpec;
    DBField mSecondaryField;
    int64_t mCachedCount = 0;
    mutable std::unique_ptr<DBRecordCursor> mRecordCursor;
    mutable HBPosition mCachePos;
    mutable std::vector<HBKey<220>> mEntryKeys;
};

}  // namespace Quarn
