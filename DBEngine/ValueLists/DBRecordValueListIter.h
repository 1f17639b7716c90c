#pragma once
// The value-list iterator that first copies a whole list into a temporary table of the
// file user and answers every question from that table's records: custom values split
// from the list's text, the values of another iterator drained into it, or the rows an
// external SQL source loads. The table is sorted by the list's sort order, so that the
// ordered searches of the base work on it.
//
// Temporary tables outlive the iterator in one process-wide cache per file user and list,
// reused while a stamp of the list and of the tables it reads stays the same. The file
// user marks the entries of an external table out of date when that table's data changes
// and drops all its entries when it lets go of its cached members. One mutex guards the
// cache; no storage work runs under it.

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "DBEngine/Sets/DBSortSpec.h"
#include "DBEngine/ValueLists/DBValueListIter.h"
#include "HBAM/Keys/HBKey.h"
#include "Support/Runtime/Mutex.h"
#include "Support/Runtime/RefCountedObj.h"

namespace Quarn {

class DBField;
class DBFieldCatalog;
class DBForeignDataSource;
class DBRecordCursor;
class DBValueList;

class DBRecordValueListIter : public DBValueListIter {
public:
    // Owns one temporary table: destroyed with the last holder (the cache entry or an
    // iterator on it).
    class TempTableHolder : public RefCountedObj {
    public:
        TempTableHolder(const HBSerialKey<5>& table, const DBFileUser& fileUser, DBFieldCatalog* fields);
        ~TempTableHolder() override;
        const HBSerialKey<5>& GetTableKey() const { return mTableKey; }

    private:
        HBSerialKey<5> mTableKey;
        const DBFileUser* mFileUser;  // not counted: the cache entry holds it
        RefCountedObjPtr<DBFieldCatalog> mFieldCatalog;
    };

    struct CacheEntryKey {
        const DBFileUser* mFileUser;
        HBSerialKey<5> mListKey;
        bool operator<(const CacheEntryKey& other) const;
    };

    class CacheEntryValue : public RefCountedObj {
    public:
        CacheEntryValue(const DBFileUser& fileUser, TempTableHolder* holder, const DBValueList& list,
                        const DBFieldSpec& primaryTemp, const DBFieldSpec& secondaryTemp);
        ~CacheEntryValue() override;

        RefCountedObjPtr<TempTableHolder> mTempTable;
        DBFieldSpec mPrimarySource;
        DBFieldSpec mSecondarySource;
        int64_t mModStamp = 0;
        HBSerialKey<5> mPrimaryTable;
        HBSerialKey<5> mSecondaryTable;
        // Counted while someone counts the file user; one owned otherwise drops its
        // entries when it goes.
        RefCountedObjPtr<DBFileUser> mFileUser;
        DBFieldSpec mPrimaryTemp;
        DBFieldSpec mSecondaryTemp;
        bool mNeedsRebuild = false;  // guarded by sCacheMutex
    };

    // The list for the cursor's record: table is the occurrence the target field is reached
    // through (passed on to the inner iterator), type and locale those of the target field,
    // fieldLocale the locale searches compare in (the list's sort language), allValues the
    // first switch of DBValueListIterPtr::Setup. Failures leave an error and no values.
    DBRecordValueListIter(const DBValueList& list, const DBCursor& cursor, const HBSerialKey<5>& table,
                          DBDataType type, const Locale& locale, const Locale& fieldLocale, bool allValues);
    ~DBRecordValueListIter() override;

    // ---- the iterator interface ----
    void GetBegin(const DBCursor& cursor, bool start) override;
    bool GetNext(DBData& display, DBData& value) override;
    bool GetNextPrimary(DBData& value) override;
    bool GetPrimaryValue(unsigned long position, DBData& value) const override;
    bool GetValue(unsigned long position, DBData& display) const override;
    unsigned long FindPrefix(const Text& prefix, unsigned long start) const override;
    int64_t FindValue(const Text& text) override;
    bool IsCustomList() const override { return mIsCustomList; }
    bool IsEmptyCustomList() const override { return IsCustomList() && mCount == 0; }
    const Locale& GetFieldLocale() const override { return mFieldLocale; }
    bool FindSubset(const Text& prefix) const override;
    unsigned long GetSubsetSize() const override;
    void GetBeginSubset() const override;
    bool GetNextFromSubset(DBData& display, DBData& value) override;
    bool GetNextPrimaryFromSubset(DBData& value) override;
    bool GetPrimaryValueFromSubset(unsigned long n, DBData& value) const override;
    bool GetValueFromSubset(unsigned long n, DBData& display) const override;
    int64_t FindValueInSubset(const Text& text) override;
    DBDataType GetSortedType() const override;
    bool GetSortedValue(unsigned long position, DBData& value) const override;
    bool GetSecondaryValue(DBData& second) const override;
    uint64_t DoCount() override;

    const DBFieldSpec& GetSortedFieldSpec() const { return mSortedByPrimary ? mPrimarySpec : mSecondarySpec; }
    const DBField* GetSortedField() const { return mSortedByPrimary ? mPrimaryField.get() : mSecondaryField.get(); }
    // The temporary table the values stand in (KUnknown when none could be made).
    HBSerialKey<5> GetTempTableKey() const;

    // ---- the cache ----
    // Marks every entry of the file user that reads the table as out of date.
    static void MarkForeignListsDirty(const DBFileUser* fileUser, const HBSerialKey<5>& table);
    // Drops every entry of the file user.
    static void RemoveEntriesForFileUser(const DBFileUser* fileUser);
    // The entries held, of one file user or (null) of all.
    static size_t CountCacheEntries(const DBFileUser* fileUser = nullptr);

private:
    // The stamp of the list and of the tables it reads; primaryTable is the base table of
    // the first field (the temporary table of a custom list).
    static int64_t ComputeStamp(const DBFileUser& fileUser, const DBValueList& list,
                                const HBSerialKey<5>& primaryTable);
    // The base table an entry counts for the list's first field.
    static HBSerialKey<5> PrimaryTableOf(const DBFileUser& fileUser, const DBValueList& list,
                                         const HBSerialKey<5>& tempTable);

    bool GetCacheEntry(const DBValueList& list, bool& needsRebuild);
    void SetCacheEntryNeedsRebuild(bool rebuild);
    // The entry's stamp taken again after this iterator's own load of a custom list.
    void RestampCacheEntry(const DBValueList& list);
    void UseEntry(const CacheEntryValue& entry);
    void CreateTempTable(const DBValueList& list);
    DBError CreateFields(RefCountedObjPtr<DBFieldCatalog>& catalog, const HBSerialKey<5>& table,
                         DBDataType first, DBDataType second);
    void MakeFieldObjects();
    void LoadList(DBForeignDataSource& source, const DBValueList& list, bool needsRebuild);
    void LoadList(DBValueListIter& source);
    void LoadCustomList(const DBValueList& list);
    void FetchSecondaryFieldValues(const DBValueList& list);
    void RemoveAdjacentSecondDuplicates();

    // Reads a field of the current record of mCursor, translated as the rule says.
    bool ReadField(const DBFieldSpec& spec, const DBField& field, DBData& value, DBDataType target) const;
    bool ReadPrimary(DBData& value) const;
    // Moves mCursor to the 0-based row.
    bool AtRow(unsigned long position) const;
    // Values are translated into the locale only when it names a country.
    bool TranslatesValues() const;
    void Translate(DBData& value, DBDataType target) const;
    // Whether the value matches the prefix as the custom-list searches test it.
    bool MatchesPrefix(const Text& prefix, const DBData& value) const;
    // The row of a subset position; false outside the subset.
    bool SubsetRow(unsigned long n, unsigned long& row) const;

    RefCountedObjPtr<TempTableHolder> mTempTable;
    DBRecordSetPtr mRecordSet;
    std::unique_ptr<DBRecordCursor> mCursor;
    DBSortSpec mSortSpec;
    bool mSortedByPrimary = true;
    DBFieldSpec mPrimarySpec;
    std::unique_ptr<DBField> mPrimaryField;
    Locale mFieldLocale;
    DBFieldSpec mSecondarySpec;
    std::unique_ptr<DBField> mSecondaryField;
    bool mIsCustomList = false;
    mutable std::vector<uint32_t> mSubsetIndexes;
    bool mFromCache = false;
    bool mReusedEntry = false;
    DBDataType mSecondType;

    using Cache = std::map<CacheEntryKey, RefCountedObjPtr<CacheEntryValue>>;
    static Mutex sCacheMutex;
    static Cache sValueListCache;  // guarded by sCacheMutex
};

}  // namespace Quarn
