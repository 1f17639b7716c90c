/*
 * Serves a value list from the rows of a temporary table, one row an item, with one field for the
 * first value and, where the list has one, another for the second. The constructor does the work
 * in order: find or make the table through a cache shared by iterators, load it from custom text,
 * another iterator or an external source, sort it, then count it. Reading afterwards just moves
 * one cursor over the rows, shared by walks, reads by position and searches. A stamp of change
 * counters decides whether a cached table still stands, and reference counts keep a table alive
 * while an iterator reads it.
 */
#include "DBEngine/ValueLists/DBRecordValueListIter.h"

#include <map>
#include <string>
#include <utility>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sets/DBMetaTree.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Tables/DBForeignDataSource.h"
#include "DBEngine/Tables/DBTableMgr.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "DBEngine/ValueLists/DBValueList.h"
#include "DBEngine/ValueLists/DBValueListIterPtr.h"
#include "Support/Locale/International.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextBuffer.h"
#include "Support/Text/TextIterator.h"

namespace Quarn {

// Guards the map below together with the mModStamp and mNeedsRebuild of the entries in it. An
// entry's constructor sets its stamp without the mutex, as the entry is not in the map yet.
Mutex DBRecordValueListIter::sCacheMutex;
DBRecordValueListIter::Cache DBRecordValueListIter::sValueListCache;

namespace {

// Given as mError when a cached entry's list names a first or second table that the file user no
// longer has.
constexpr int kTableMissing = 106;

// The key that names no table. The field specs start with it, so a spec that CreateFields did not
// fill can be told by its KUnknown field key, as MakeFieldObjects does.
HBSerialKey<5> Unknown5() {
    HBSerialKey<5> key{std::in_place, 0};
    key = KUnknown;
    return key;
}

// A table key that names a table: neither KNull nor KUnknown.
bool NamesTable(const HBAbstractKey& key) { return key != KNull && key != KUnknown; }

// The base table a table key stands for: a temporary table is its own, an occurrence its
// definition's table.
HBSerialKey<5> BaseTableOf(const DBFileUser& fileUser, const HBSerialKey<5>& table) {
    // The order of the tests matters: absent and temporary keys come back unchanged before the
    // occurrence is looked at. An occurrence whose definition cannot be read falls through and
    // stands for itself.
    if (!NamesTable(table) || DBTableProxy::IsTempTableId(table)) return table;
    if (DBTableAlias::IsTableAlias(table)) {
        const DBTableAlias occurrence(fileUser, table);
        HBSerialKey<5> file{std::in_place, 0}, base{std::in_place, 0};
        if (occurrence.GetDefinition(file, base)) return base;
    }
    return table;
}

// A key that names no table, or a table without a proxy, counts as 0 and so adds nothing to a
// stamp.
uint32_t ProxyModCount(const DBFileUser& fileUser, const HBSerialKey<5>& table) {
    if (!NamesTable(table)) return 0;
    const DBTableProxy* proxy = fileUser.GetTableProxy(table);
    return proxy ? proxy->GetDataModCount() : 0;
}

// The list's count comes as a key. One that is not a valid serial key, as for a list with no
// count, gives 0 rather than an arbitrary number.
int64_t ModCountOf(const DBValueList& list) {
    const HBKey<11> count = list.GetModCount();
    return count.IsValidSerialKey() ? int64_t(count.GetSerialKeyValue()) : 0;
}

// Whether the table key names an occurrence or table the file user still has.
bool TableOccurrenceExists(const DBFileUser& fileUser, const HBSerialKey<5>& table) {
    if (!NamesTable(table)) return false;
    if (DBTableAlias::IsTableAlias(table)) return DBTableAlias(fileUser, table).Exists();
    return fileUser.TableExists(table);
}

}  // namespace

// ---- the holder and the cache's entries ----

DBRecordValueListIter::TempTableHolder::TempTableHolder(const HBSerialKey<5>& table, const DBFileUser& fileUser,
                                                        DBFieldCatalog* fields)
    : mTableKey(table), mFileUser(&fileUser), mFieldCatalog(fields) {}

// Runs when the last reference goes, be it the cache entry's or an iterator's. The field catalog
// is let go before its table is destroyed.
DBRecordValueListIter::TempTableHolder::~TempTableHolder() {
    mFieldCatalog = nullptr;
    DBTempTableMgr::DestroyTempTable(*mFileUser, mTableKey);
}

// Sorts by file user first, so that the entries of one file user lie side by side;
// MarkForeignListsDirty walks such a run and would miss entries under another order. The addresses
// are compared as integers because < on unrelated pointers has no specified result.
bool DBRecordValueListIter::CacheEntryKey::operator<(const CacheEntryKey& other) const {
    if (mFileUser != other.mFileUser)
        return reinterpret_cast<uintptr_t>(mFileUser) < reinterpret_cast<uintptr_t>(other.mFileUser);
    return mListKey.Compare(other.mListKey) < 0;
}

// The file user is held only when it is already reference counted. An entry of an uncounted one
// does not keep it alive, so it has to leave the cache, as through RemoveEntriesForFileUser, while
// the file user still exists: the holder destroys its table through it.
DBRecordValueListIter::CacheEntryValue::CacheEntryValue(const DBFileUser& fileUser, TempTableHolder* holder,
                                                        const DBValueList& list, const DBFieldSpec& primaryTemp,
                                                        const DBFieldSpec& secondaryTemp)
    : mTempTable(holder),
      mPrimarySource(list.GetPrimaryFieldSpec()),
      mSecondarySource(list.GetSecondaryFieldSpec()),
      mPrimaryTable(Unknown5()),
      mSecondaryTable(Unknown5()),
      mFileUser(fileUser.GetRefCount() > 0 ? const_cast<DBFileUser*>(&fileUser) : nullptr),
      mPrimaryTemp(primaryTemp),
      mSecondaryTemp(secondaryTemp) {
    mPrimaryTable = PrimaryTableOf(fileUser, list, holder ? holder->GetTableKey() : Unknown5());
    if (NamesTable(mSecondarySource.GetTableKey()))
        mSecondaryTable = BaseTableOf(fileUser, mSecondarySource.GetTableKey());
    // Has to follow the setting of mPrimaryTable, which the stamp is computed from. The stamp is
    // taken before the rows are loaded, so a change to a field list's source during the load makes
    // the entry count as out of date at the next lookup.
    mModStamp = ComputeStamp(fileUser, list, mPrimaryTable);
}

DBRecordValueListIter::CacheEntryValue::~CacheEntryValue() {
    // The table goes before the file user it lives in.
    mTempTable = nullptr;
    mFileUser = nullptr;
}

HBSerialKey<5> DBRecordValueListIter::PrimaryTableOf(const DBFileUser& fileUser, const DBValueList& list,
                                                     const HBSerialKey<5>& tempTable) {
    // A custom list has no source table, so its temporary table stands in. Loading that table
    // therefore changes the list's own stamp, which is why the constructor calls RestampCacheEntry
    // after LoadCustomList.
    if (list.GetType() == DBValueList::kCustomValues) return tempTable;
    return BaseTableOf(fileUser, list.GetPrimaryFieldSpec().GetTableKey());
}

// One sum for the lookup and the stored stamp alike: the catalog counters, the first
// table's data changes, the second table's only when the list names one, and the list's
// own modification count.
int64_t DBRecordValueListIter::ComputeStamp(const DBFileUser& fileUser, const DBValueList& list,
                                            const HBSerialKey<5>& primaryTable) {
    // Stamps are compared for equality alone, so their size means nothing and a wrap of the 32-bit
    // part does no harm by itself. With catalog counters 5 and 3, first table 10, list 2 and
    // second table 4, the sum is 18 and the stamp 18 + 2 + 4 = 24.
    uint32_t sum = fileUser.GetCatalogChangeCount() + fileUser.GetCatalogGeneration();
    sum += ProxyModCount(fileUser, primaryTable);
    int64_t stamp = int64_t(sum) + ModCountOf(list);
    const HBSerialKey<5>& second = list.GetSecondaryFieldSpec().GetTableKey();
    if (NamesTable(second)) stamp += ProxyModCount(fileUser, BaseTableOf(fileUser, second));
    return stamp;
}

// ---- construction ----

DBRecordValueListIter::DBRecordValueListIter(const DBValueList& list, const DBCursor& cursor,
                                             const HBSerialKey<5>& table, DBDataType type, const Locale& locale,
                                             const Locale& fieldLocale, bool allValues)
    : DBValueListIter(list.GetFileUser(), cursor, list.GetSeparator(), type, locale, list.GetKey()),
      mPrimarySpec(Unknown5(), Unknown5(), 1),
      mFieldLocale(fieldLocale),
      mSecondarySpec(Unknown5(), Unknown5(), 1),
      mSecondType(kDBNone) {
    const DBFileUser& fileUser = *mFileUser;
    // Set before GetCacheEntry, which reads it to decide whether the second table must exist, and
    // before CreateFields and MakeFieldObjects, which make the second field only when it is true.
    mHasSecondField = list.GetSecondaryFieldSpec().GetFieldKey() != KUnknown &&
                      NamesTable(list.GetSecondaryFieldSpec().GetTableKey());
    bool needsRebuild = false;
    // False has two meanings here. With mError set, the list cannot be served and the iterator
    // stays empty; without it, another iterator is using the cached table, so this one makes a
    // private table that never enters the cache.
    if (!GetCacheEntry(list, needsRebuild)) {
        if (mError != 0) {
            mCount = 0;
            return;
        }
        CreateTempTable(list);
        needsRebuild = false;
    }
    // A table of our own must be loaded whatever the cache said.
    if (!mFromCache) needsRebuild = true;
    if (mError == 0 && mTempTable) {
        // The cursor starts at KBegin, before the first row, so that the first GetNext gives row
        // one. When the record set cannot be made there is no cursor, and the loading and reading
        // below are skipped.
        const DBError error = mRecordSet.Reset(fileUser, mTempTable->GetTableKey());
        if (error != 0) mError = error;
        else mCursor = std::make_unique<DBRecordCursor>(mRecordSet, DBRow::MakeKey(KBegin));
    }
    const uint16_t options = list.GetOptions();
    // The sort further down may set mSortedByPrimary back to true. GetSortedValue tests
    // mSecondFieldOnly as well, so it still gives the second value then.
    mSecondFieldOnly = (options & DBValueList::kShowSecondOnly) != 0;
    if (mSecondFieldOnly) mSortedByPrimary = false;

    if (mError == 0 && mCursor) {
        switch (list.GetType()) {
            case DBValueList::kCustomValues:
                LoadCustomList(list);
                // Writing the rows has raised the temporary table's change count, which is part of
                // this list's stamp. Without a new stamp the next iterator would find a mismatch
                // and throw the entry away.
                RestampCacheEntry(list);
                mMatchAsIndex = false;
                break;
            case DBValueList::kFieldValues:
            case DBValueList::kExternalList: {
                const DBTableProxy* proxy = fileUser.GetTableProxy(list.GetPrimaryFieldSpec().GetTableKey());
                DBForeignDataSource* source = proxy ? proxy->GetForeignDataSource() : nullptr;
                // Only a list with a starting table can be limited to related records. A caller
                // that passes allValues overrides the limit, and an external source may then load
                // the list directly.
                const bool relatedOnly =
                    (options & DBValueList::kRelatedOnly) && list.GetStartTable() != KUnknown;
                // Without an external source, or when only related records count, the values come
                // from an inner iterator set up for the same list. That LoadList appends and does
                // not clear, so a reused table is emptied first or its former rows would appear
                // twice.
                if (!source || (relatedOnly && !allValues)) {
                    if (mFromCache && mReusedEntry) {
                        if (const DBTableProxy* temp = fileUser.GetTableProxy(mTempTable->GetTableKey()))
                            temp->DeleteAllRows(true);
                    }
                    DBValueListIterPtr inner;
                    inner.Setup(list, cursor, table, type, locale, allValues, false);
                    LoadList(*inner);
                } else {
                    LoadList(*source, list, needsRebuild);
                }
                break;
            }
            default:
                break;
        }
    }

    const DBSortSpec& sort = list.GetSortSpec();
    if (mError == 0 && mRecordSet && !sort.mVector.empty()) {
        // Only the first entry of the list's sort order is used, pointed at the temporary table's
        // own field, since the list's field lives in another table.
        DBSortSpec::Entry entry = sort.mVector.front();
        if (options & DBValueList::kSortBySecond) {
            entry.SetFieldSpec(mSecondarySpec);
            mSortedByPrimary = false;
        } else {
            entry.SetFieldSpec(mPrimarySpec);
            mSortedByPrimary = true;
        }
        if (entry.mLocaleType != Locale::Type(0)) mMatchAsIndex = false;
        // The list's own custom order does not apply inside its table.
        entry.mValueListKey = KNull;
        mSortSpec.mVector.clear();
        mSortSpec.mVector.push_back(entry);
        const DBError sorted = mRecordSet->Sort(mSortSpec, true);
        if (sorted != 0) mError = sorted;
        // Must come after the sort, which is what brings rows with equal second values next to
        // each other.
        if (mError == 0 && !mSortedByPrimary && mHasSecondField && mSecondaryField) {
            // The field as its table's proxy knows it: that catalog knows the table's
            // records come from an external source.
            const DBTableProxy* proxy = fileUser.GetTableProxy(list.GetPrimaryFieldSpec().GetTableKey());
            DBFieldCatalog* fields = proxy ? proxy->GetFieldCatalog() : nullptr;
            if (fields && DBField(*fields, list.GetPrimaryFieldSpec().GetFieldKey()).IsShadow())
                RemoveAdjacentSecondDuplicates();
        }
        // From here on the searches go to the base class. The row-by-row searches at the end of
        // this code serve custom lists left in the order they were written.
        mIsCustomList = false;
    }
    // Counted last, after duplicates are gone, because the searches use mCount as the bound of row
    // positions. After an error the list counts as empty even if some rows were loaded.
    mCount = mError == 0 ? DoCount() : 0;
}

// All that reads the table goes first and the reference to its holder last, as giving up the last
// reference destroys the table. A cached table lives on through its entry's reference.
DBRecordValueListIter::~DBRecordValueListIter() {
    mPrimaryField.reset();
    mSecondaryField.reset();
    mCursor.reset();
    mRecordSet = nullptr;
    mTempTable = nullptr;
}

HBSerialKey<5> DBRecordValueListIter::GetTempTableKey() const {
    return mTempTable ? mTempTable->GetTableKey() : Unknown5();
}

// ---- the cache ----

void DBRecordValueListIter::UseEntry(const CacheEntryValue& entry) {
    // Called with sCacheMutex held. Taking mTempTable raises the holder's reference count, and
    // that is how the next iterator to look sees the table as in use, so it must happen before the
    // mutex is let go.
    mPrimarySpec = entry.mPrimaryTemp;
    mSecondarySpec = entry.mSecondaryTemp;
    mTempTable = entry.mTempTable;
    mFromCache = true;
}

// Returns true with the table, specs and field objects ready, from a cached entry (mReusedEntry)
// or newly made. It returns false with mError set on failure, and false without an error when the
// cached table must be reloaded while another iterator has it. needsRebuild stays true unless a
// reused entry says otherwise.
bool DBRecordValueListIter::GetCacheEntry(const DBValueList& list, bool& needsRebuild) {
    const DBFileUser& fileUser = *mFileUser;
    CacheEntryKey key{&fileUser, {}};
    key.mListKey = list.GetKey();
    needsRebuild = true;
    // Rows an external source loaded stand as they are while current; every other list is
    // loaded again by each iterator, which must not happen under another one reading it.
    const DBTableProxy* source = fileUser.GetTableProxy(list.GetPrimaryFieldSpec().GetTableKey());
    const bool reloadsAlways = list.GetType() == DBValueList::kCustomValues || !source || !source->GetForeignDataSource();
    // The mutex guards only the map and the entries' flags: the storage reads of the checks
    // and the stamp run outside it, as data-change notices take the mutex under storage
    // work of their own. What leaves the map goes after the mutex too.
    RefCountedObjPtr<CacheEntryValue> entry, dropped;
    bool busy = false;
    {
        MutexHolder hold(sCacheMutex);
        const auto found = sValueListCache.find(key);
        // The counted reference keeps the entry alive through the checks made without the mutex,
        // even if another thread erases it from the map meanwhile.
        if (found != sValueListCache.end()) entry = found->second;
    }
    if (entry) {
        if (!list.Exists()) {
            mError = DBValueList::kValueListMissing;
            return false;
        }
        if (list.GetType() != DBValueList::kCustomValues &&
            (!TableOccurrenceExists(fileUser, list.GetPrimaryFieldSpec().GetTableKey()) ||
             (mHasSecondField && !TableOccurrenceExists(fileUser, list.GetSecondaryFieldSpec().GetTableKey())))) {
            mError = kTableMissing;
            return false;
        }
        const HBSerialKey<5> primary =
            PrimaryTableOf(fileUser, list, entry->mTempTable ? entry->mTempTable->GetTableKey() : Unknown5());
        const int64_t stamp = ComputeStamp(fileUser, list, primary);
        MutexHolder hold(sCacheMutex);
        const auto found = sValueListCache.find(key);
        // An entry replaced meanwhile counts as none: this iterator makes its own table.
        if (found != sValueListCache.end() && found->second.Get() == entry.Get()) {
            const bool reloads = reloadsAlways || entry->mNeedsRebuild;
            // The entry itself holds one reference to the table, so 1 means idle and 2 or more
            // means that an iterator has it. The local reference is to the entry, not to the
            // table's holder, and does not count here.
            const bool inUse = entry->mTempTable && entry->mTempTable->GetRefCount() > 1;
            // Tested before inUse: an outdated entry leaves the cache even while it is being read.
            // Its reader keeps the old table through its own reference, and a new table is made
            // below.
            if (entry->mModStamp != stamp) {
                dropped = entry;
                sValueListCache.erase(found);
            } else if (reloads && inUse) {
                // Another iterator reads the table: this one gets a table of its own.
                busy = true;
            } else {
                UseEntry(*entry);
                mReusedEntry = true;
                needsRebuild = entry->mNeedsRebuild;
            }
        }
    }
    entry = nullptr;
    dropped = nullptr;
    if (busy) return false;
    // The field objects are made here rather than in UseEntry, so that no field is opened while
    // the mutex is held.
    if (mReusedEntry) {
        MakeFieldObjects();
        return true;
    }

    // A new table, made outside the mutex. When a racing iterator entered its table
    // meanwhile, that one is being loaded under it: this iterator keeps its own table,
    // uncached, and our entry goes outside the mutex.
    CreateTempTable(list);
    if (mError != 0) return false;
    RefCountedObjPtr<CacheEntryValue> made = new CacheEntryValue(fileUser, mTempTable.Get(), list, mPrimarySpec,
                                                                 mSecondarySpec);
    bool entered = false;
    {
        MutexHolder hold(sCacheMutex);
        // emplace leaves an entry that is already there untouched and returns false. mFromCache
        // then becomes false, and the constructor loads the table as one of its own.
        entered = sValueListCache.emplace(key, made).second;
    }
    mFromCache = entered;
    // When the entry did not get into the map, this drops its last reference. The table survives,
    // as mTempTable holds it too.
    made = nullptr;
    return true;
}

// Does nothing when the list has no entry any more, as after a change that dropped it during the
// load.
void DBRecordValueListIter::SetCacheEntryNeedsRebuild(bool rebuild) {
    CacheEntryKey key{mFileUser, {}};
    key.mListKey = mListKey;
    MutexHolder hold(sCacheMutex);
    const auto found = sValueListCache.find(key);
    if (found != sValueListCache.end()) found->second->mNeedsRebuild = rebuild;
}

void DBRecordValueListIter::RestampCacheEntry(const DBValueList& list) {
    if (!mFromCache || !mTempTable) return;
    // Uses the temporary table as the first table, as PrimaryTableOf does for custom lists, so the
    // next lookup computes the same sum. The table is compared again under the mutex, so that an
    // entry another iterator made meanwhile does not get a stamp that belongs to this table.
    const int64_t stamp = ComputeStamp(*mFileUser, list, mTempTable->GetTableKey());
    CacheEntryKey key{mFileUser, {}};
    key.mListKey = mListKey;
    MutexHolder hold(sCacheMutex);
    const auto found = sValueListCache.find(key);
    if (found != sValueListCache.end() && found->second->mTempTable.Get() == mTempTable.Get())
        found->second->mModStamp = stamp;
}

// Sets flags only and reads no storage, so that it can run inside a data change. Entries keep base
// table keys, so the table given must be a base table too; an occurrence's key would match
// nothing.
void DBRecordValueListIter::MarkForeignListsDirty(const DBFileUser* fileUser, const HBSerialKey<5>& table) {
    MutexHolder hold(sCacheMutex);
    if (sValueListCache.empty()) return;
    CacheEntryKey first{fileUser, {}};
    first.mListKey = KBegin;
    // KBegin sorts before the list keys, so lower_bound lands on the file user's first entry, and
    // the walk ends at the first entry of another one.
    for (auto it = sValueListCache.lower_bound(first); it != sValueListCache.end() && it->first.mFileUser == fileUser;
         ++it) {
        CacheEntryValue& entry = *it->second;
        if (entry.mPrimaryTable == table ||
            (entry.mSecondarySource.GetTableKey() != KUnknown && entry.mSecondaryTable == table))
            entry.mNeedsRebuild = true;
    }
}

void DBRecordValueListIter::RemoveEntriesForFileUser(const DBFileUser* fileUser) {
    std::vector<RefCountedObjPtr<CacheEntryValue>> dropped;
    {
        MutexHolder hold(sCacheMutex);
        if (sValueListCache.empty()) return;
        for (auto it = sValueListCache.begin(); it != sValueListCache.end();) {
            if (it->first.mFileUser == fileUser) {
                // The copy is made before the erase, so that erasing does not drop the last
                // reference and destroy a table under the mutex.
                dropped.push_back(it->second);
                it = sValueListCache.erase(it);
            } else {
                ++it;
            }
        }
    }
    // The tables and the file user's references go outside the mutex, in map order.
    for (auto& entry : dropped) entry = nullptr;
}

// A null file user counts the entries of all file users.
size_t DBRecordValueListIter::CountCacheEntries(const DBFileUser* fileUser) {
    MutexHolder hold(sCacheMutex);
    if (!fileUser) return sValueListCache.size();
    size_t n = 0;
    for (const auto& [key, value] : sValueListCache) n += key.mFileUser == fileUser;
    return n;
}

// ---- the temporary table ----

void DBRecordValueListIter::CreateTempTable(const DBValueList& list) {
    const DBFileUser& fileUser = *mFileUser;
    HBSerialKey<5> table = Unknown5();
    DBError error = DBTempTableMgr::CreateTempTable(fileUser, table);
    RefCountedObjPtr<DBFieldCatalog> catalog;
    if (error == 0) {
        // Gives kDBText for a field that is absent or has no type, and so never kDBNone: both
        // fields of the table get a type that values can be stored in.
        auto typeOf = [&fileUser](const DBFieldSpec& spec) {
            if (!NamesTable(spec.GetTableKey()) || spec.GetFieldKey() == KUnknown) return kDBText;
            const DBField field(fileUser, spec);
            const DBDataType type = field.GetDataType();
            return type == kDBNone ? kDBText : type;
        };
        // A custom list's values are texts; those of a field list keep their field's type.
        const bool custom = list.GetType() == DBValueList::kCustomValues;
        const DBDataType first = custom ? kDBText : typeOf(list.GetPrimaryFieldSpec());
        const DBDataType second = custom ? kDBText : typeOf(list.GetSecondaryFieldSpec());
        error = CreateFields(catalog, table, first, second);
    }
    if (error != 0) mError = error;
    // The holder is made in every case, so that a table made destroys itself.
    mTempTable = new TempTableHolder(table, fileUser, catalog.Get());
    if (mError == 0) MakeFieldObjects();
}

DBError DBRecordValueListIter::CreateFields(RefCountedObjPtr<DBFieldCatalog>& catalog, const HBSerialKey<5>& table,
                                            DBDataType first, DBDataType second) {
    // The first error stops the rest: later calls of add return at once, nothing is committed and
    // the catalog is let go. A spec is filled only once its field is committed, so after a failure
    // it still names no field.
    catalog = new DBFieldCatalog(*mFileUser, table, false);
    DBError error = catalog->Open();
    auto add = [&](DBDataType type, DBFieldSpec& spec) {
        if (error != 0) return;
        DBField field(*catalog, KNull);
        error = field.Create(nullptr);
        if (error != 0) return;
        field.SetFieldType(DBField::kNormal);
        field.SetDataType(type);
        error = field.Commit(true, nullptr);
        if (error != 0) return;
        HBSerialKey<5> key{std::in_place, 0};
        key = field.GetKey();
        spec = DBFieldSpec(table, key, 1);
    };
    add(first, mPrimarySpec);
    if (mHasSecondField && second != kDBNone) add(second, mSecondarySpec);
    if (error == 0) error = catalog->Commit(true, nullptr);
    if (error != 0) catalog = nullptr;
    return error;
}

void DBRecordValueListIter::MakeFieldObjects() {
    mPrimaryField = std::make_unique<DBField>(*mFileUser, mPrimarySpec);
    // Tests the spec as well as the flag, as the second field may be wanted but not have been
    // made. Without it GetSecondaryValue answers false, and LoadList stores first values only.
    if (mHasSecondField && mSecondarySpec.GetFieldKey() != KUnknown) {
        mSecondaryField = std::make_unique<DBField>(*mFileUser, mSecondarySpec);
        mSecondType = mSecondaryField->GetDataType();
    } else {
        mSecondaryField.reset();
    }
}

// ---- loading ----

void DBRecordValueListIter::LoadCustomList(const DBValueList& list) {
    const DBFileUser& fileUser = *mFileUser;
    DBTransaction transaction(true);
    Text stored;
    list.GetCustomListData(stored);
    // A long text is a window onto the stored stream: read once, whole, into memory, as
    // the split below moves back and forth through it.
    const unsigned long length = stored.GetLength();
    // No units, or a null pointer, give an empty text and therefore a list without items.
    const unsigned short* units = length ? stored.GetTextBuffer().GetPointer(0, length) : nullptr;
    const Text text(units ? unistring(units, length) : unistring());
    // Only a cached table can hold rows from an earlier iterator; a private one was made just now
    // and is empty.
    if (mFromCache && mTempTable) {
        if (const DBTableProxy* proxy = fileUser.GetTableProxy(mTempTable->GetTableKey())) proxy->DeleteAllRows(false);
    }
    const bool translate = TranslatesValues();
    TextIterator values(text, fileUser.GetLocale());
    Text value;
    while (values.GetNextValue()) {
        values.GetValue(value);
        mScratch.SetAsText(value, fileUser.GetLocale(), kDBText);
        const TextBuffer& line = value.GetTextBuffer();
        // A line that is exactly one dash is stored as it stands, neither translated nor validated
        // against the list's type. A line of two dashes is treated like any other value.
        const bool dash = line.GetLength() == 1 && line.GetChar(0) == u'-';
        if (!dash) {
            if (translate) mScratch.Translate(nullptr, mDataType, mLocale);
            (void)mScratch.Validate(mDataType, false, true);
        }
        // A row that cannot be made is left out and the load goes on, so an item's position counts
        // the rows made, not the lines of the text.
        if (mCursor->Create(transaction, nullptr, false) != 0) continue;
        (void)mCursor->PutData(transaction, mScratch, mPrimarySpec, *mPrimaryField, nullptr, false);
    }
    (void)transaction.Commit(nullptr, false, false);
    mIsCustomList = true;
    // The rows hold one value each, so GetSecondaryValue has to answer false even if the list
    // names a second field.
    mHasSecondField = false;
    mSecondFieldOnly = false;
}

void DBRecordValueListIter::LoadList(DBValueListIter& source) {
    // An error of the inner iterator becomes this one's, and no rows are written.
    if (source.GetError() != 0) {
        mError = source.GetError();
        return;
    }
    DBTransaction transaction(true);
    DBData second;
    if (!mHasSecondField || !mSecondaryField) {
        while (source.GetNextPrimary(mScratch)) {
            if (mCursor->Create(transaction, nullptr, false) != 0) continue;
            (void)mCursor->PutData(transaction, mScratch, mPrimarySpec, *mPrimaryField, nullptr, false);
        }
    } else {
        while (source.GetNextBoth(mScratch, second)) {
            if (mCursor->Create(transaction, nullptr, false) != 0) continue;
            (void)mCursor->PutData(transaction, mScratch, mPrimarySpec, *mPrimaryField, nullptr, false);
            // A second value without a type means there is none. The row is kept with an empty
            // second field.
            if (second.GetDataType() != kDBNone)
                (void)mCursor->PutData(transaction, second, mSecondarySpec, *mSecondaryField, nullptr, false);
        }
    }
    (void)transaction.Commit(nullptr, false, false);
}

void DBRecordValueListIter::LoadList(DBForeignDataSource& source, const DBValueList& list, bool needsRebuild) {
    // Rows left by an earlier load are used as they are. In every other case the table is emptied
    // first, so that a new load does not add to old rows.
    if (mReusedEntry && !needsRebuild) return;
    const DBFileUser& fileUser = *mFileUser;
    if (const DBTableProxy* proxy = fileUser.GetTableProxy(mTempTable->GetTableKey())) proxy->DeleteAllRows(false);
    const DBError error = source.LoadValueList(list, fileUser, mTempTable->GetTableKey(), mPrimarySpec, mSecondarySpec,
                                               list.GetPrimaryFieldSpec().GetTableKey());
    if (error != 0) {
        mError = error;
        return;
    }
    // The source is asked for both fields, but a second field from another table than the first is
    // filled in afterwards, row by row.
    if (mHasSecondField && list.GetSecondaryFieldSpec().GetTableKey() != list.GetPrimaryFieldSpec().GetTableKey())
        FetchSecondaryFieldValues(list);
    // Cleared only after a full success. An error leaves the flag as it was, so a reload that was
    // due stays due for the next iterator.
    if (mError == 0) SetCacheEntryNeedsRebuild(false);
}

void DBRecordValueListIter::FetchSecondaryFieldValues(const DBValueList& list) {
    // The second value of each row is read from the first record of the first field's
    // table whose first value has the row's index key, as a find of that value would find
    // it: the table is walked once into a map of index keys, then each row looks its up.
    const DBFileUser& fileUser = *mFileUser;
    const DBFieldSpec& firstSource = list.GetPrimaryFieldSpec();
    const DBFieldSpec& secondSource = list.GetSecondaryFieldSpec();
    const DBField firstField(fileUser, firstSource);
    const DBField secondField(fileUser, secondSource);
    // Both passes make their keys with the first field's type and index language. Keys made by
    // different rules would not be equal for the same value, and rows would find no record.
    const International* language = Locale::FixedInternationals(Locale::Type(firstField.GetIndexLanguage()));
    const DBDataType firstType = firstField.GetDataType() == kDBNone ? kDBText : firstField.GetDataType();
    DBRecordSetPtr sourceSet;
    const DBError error = sourceSet.Reset(fileUser, firstSource.GetTableKey());
    if (error != 0) {
        mError = error;
        return;
    }
    std::map<std::string, HBSerialKey<9>> firstRecords;
    {
        DBRecordCursor source(sourceSet, DBRow::MakeKey(KBegin));
        DBData value;
        HBKey<255> key{std::in_place, 0};
        while (source.GetNext()) {
            if (source.GetData(value, firstSource, firstField, 0, 0xFFFF) != 0) continue;
            if (!DBMetaTree::MakeIndexKey(key, value, firstType, language) || key == DBMetaTree::KNullEntry) continue;
            // emplace keeps the first record of a key: if records 4 and 9 both hold the same
            // value, 4 stays and gives the second value. The string takes Length() + 1 bytes
            // because the key's count byte comes first.
            firstRecords.emplace(std::string(reinterpret_cast<const char*>(key.Bytes()), key.Length() + 1u),
                                 source.GetRowKey());
        }
    }
    DBTransaction transaction(true);
    // A separate cursor walks the rows, so that mCursor keeps its place.
    DBRecordCursor rows(*mCursor);
    rows.Set(DBRow::MakeKey(KBegin));
    DBRecordCursor source(sourceSet, DBRow::MakeKey(KBegin));
    DBData first, second;
    HBKey<255> key{std::in_place, 0};
    while (mError == 0 && rows.GetNext()) {
        if (rows.GetData(first, mPrimarySpec, *mPrimaryField, 0, 0xFFFF) != 0) break;
        if (!DBMetaTree::MakeIndexKey(key, first, firstType, language)) continue;
        const auto found = firstRecords.find(std::string(reinterpret_cast<const char*>(key.Bytes()), key.Length() + 1u));
        if (found == firstRecords.end()) continue;  // no record holds it: the second value stays empty
        source.Set(found->second);
        // The cursor stands on a record of the first field's table, while the field read is that
        // of the second; the value is the one seen from that record.
        const DBError read = source.GetData(second, secondSource, secondField, 0, 0xFFFF);
        if (read == 0) {
            if (rows.PutData(transaction, second, mSecondarySpec, *mSecondaryField, nullptr, false) != 0) break;
        } else if (read != 101) {
            mError = read;
        }
    }
    // Rows filled before an error are committed as well. An error from the loop is not replaced by
    // one from the commit.
    const DBError committed = transaction.Commit(nullptr, false, false);
    if (mError == 0 && committed != 0) mError = committed;
}

// Keeps the first row of each run of equal second texts: with A, A, B, B, C the second A and the
// second B go. The rows are collected first and deleted after the walk, so that the walk does not
// move over a table that is changing under it.
void DBRecordValueListIter::RemoveAdjacentSecondDuplicates() {
    DBTransaction transaction(true);
    DBRecordCursor walk(*mCursor);
    walk.Set(DBRow::MakeKey(KBegin));
    bool haveKept = false, failed = false;
    TextBuffer kept;
    std::vector<HBSerialKey<9>> doomed;
    DBData second;
    while (walk.GetNext()) {
        if (walk.GetData(second, mSecondarySpec, *mSecondaryField, 0, 0xFFFF) != 0) {
            failed = true;
            break;
        }
        const TextBuffer& text = second.GetAsText().GetTextBuffer();
        // haveKept tells the first row apart from the rest. Without it a first row with an empty
        // second value would equal the empty starting buffer and be deleted.
        if (haveKept && text == kept) {
            doomed.push_back(walk.GetRowKey());
        } else {
            kept = text;
            haveKept = true;
        }
    }
    // A value that cannot be read means that nothing is deleted. mError is not set, so the list is
    // still served, duplicates included.
    if (failed) {
        transaction.Abort();
        return;
    }
    for (const HBSerialKey<9>& rid : doomed) {
        walk.Set(rid);
        (void)walk.Delete(transaction, 1, nullptr);
    }
    const DBError committed = transaction.Commit(nullptr, false, false);
    if (committed != 0) mError = committed;
}

// ---- reading ----

bool DBRecordValueListIter::TranslatesValues() const {
    // A locale without rules, or with country code 0, means that values are given as stored.
    const International* rules = mLocale.operator->();
    return rules && rules->GetCountryCode() != Locale::Type(0);
}

void DBRecordValueListIter::Translate(DBData& value, DBDataType target) const {
    if (TranslatesValues()) value.Translate(nullptr, target, mLocale);
}

bool DBRecordValueListIter::ReadField(const DBFieldSpec& spec, const DBField& field, DBData& value,
                                      DBDataType target) const {
    if (mCursor->GetData(value, spec, field, 0, 0xFFFF) != 0) return false;
    Translate(value, target);
    return true;
}

bool DBRecordValueListIter::ReadPrimary(DBData& value) const {
    return mPrimaryField && ReadField(mPrimarySpec, *mPrimaryField, value, mDataType);
}

bool DBRecordValueListIter::AtRow(unsigned long position) const {
    // Positions count from 0 and the cursor's rows from 1, so position 0 asks for row 1. This
    // moves the one shared cursor: a GetNext after it goes on from this row, not from where the
    // walk was.
    return mCursor && mCursor->Get((long long)position + 1);
}

void DBRecordValueListIter::GetBegin(const DBCursor&, bool) {
    // The rows were loaded by the constructor, so starting a walk only rewinds. The arguments play
    // no part.
    if (mCursor) mCursor->Set(DBRow::MakeKey(KBegin));
}

bool DBRecordValueListIter::GetNextPrimary(DBData& value) {
    // False means the end or a value that could not be read, and loops such as FindValue stop at
    // either. GetNext differs here.
    if (!mCursor || !mCursor->GetNext()) return false;
    return ReadPrimary(value);
}

bool DBRecordValueListIter::GetNext(DBData& display, DBData& value) {
    if (!mCursor || !mCursor->GetNext()) return false;
    // A row whose value cannot be read still returns true with display left as it was, so that a
    // walk does not end early on it.
    if (ReadPrimary(value)) {
        display = value;
        AppendSecondaryValue(display);
    }
    return true;
}

bool DBRecordValueListIter::GetPrimaryValue(unsigned long position, DBData& value) const {
    // The result tells whether the row exists, not whether its value could be read.
    if (!AtRow(position)) return false;
    (void)ReadPrimary(value);
    return true;
}

bool DBRecordValueListIter::GetValue(unsigned long position, DBData& display) const {
    if (!GetPrimaryValue(position, display)) return false;
    AppendSecondaryValue(display);
    return true;
}

// Reads the row the cursor stands on, so a step or AtRow must come first.
bool DBRecordValueListIter::GetSecondaryValue(DBData& second) const {
    if (!mHasSecondField || !mSecondaryField || !mCursor) return false;
    return ReadField(mSecondarySpec, *mSecondaryField, second, mSecondType);
}

bool DBRecordValueListIter::GetSortedValue(unsigned long position, DBData& value) const {
    if (!AtRow(position)) return false;
    if (!mSortedByPrimary || mSecondFieldOnly) return GetSecondaryValue(value);
    (void)ReadPrimary(value);
    return true;
}

DBDataType DBRecordValueListIter::GetSortedType() const {
    const DBField* field = GetSortedField();
    return field ? field->GetDataType() : mDataType;
}

uint64_t DBRecordValueListIter::DoCount() {
    return mRecordSet ? uint64_t(mRecordSet->GetRowCount()) : 0;
}

// ---- searching a custom list ----

bool DBRecordValueListIter::MatchesPrefix(const Text& prefix, const DBData& value) const {
    // A value shorter than the prefix is refused before any comparison: a prefix of 2 units cannot
    // match a value of 1.
    return value.GetAsText().GetLength() >= prefix.GetLength() &&
           PrefixCompare(prefix, value, kDBText, *GetFieldLocale(), mMatchAsIndex) == 0;
}

int64_t DBRecordValueListIter::FindValue(const Text& text) {
    if (!mIsCustomList) return DBValueListIter::FindValue(text);
    DBData sought;
    sought.SetTextPtr(const_cast<Text*>(&text), false, mFileUser, kDBText);
    // Walks with the shared cursor from the start, which ends any walk in progress. The result
    // counts from 0, and -1 means not found.
    GetBegin(*mCursorCopy, true);
    int64_t position = 0, result = -1;
    while (GetNextPrimary(mScratch)) {
        if (DBData::Equal(sought, mScratch, kDBText)) {
            result = position;
            break;
        }
        ++position;
    }
    // sought only borrowed the caller's text, so the pointer is taken out again before sought is
    // destroyed.
    sought.SetTextPtr(nullptr, false, nullptr, kDBNone);
    return result;
}

unsigned long DBRecordValueListIter::FindPrefix(const Text& prefix, unsigned long start) const {
    if (!mIsCustomList) return DBValueListIter::FindPrefix(prefix, start);
    // The search wraps: with 5 rows and start 3 it tries 3 and 4, then again from 0. A start past
    // the end begins at 0. Row 0 is also the answer when nothing matches, so a caller cannot tell
    // the two apart from the result.
    if (start >= mCount) start = 0;
    for (uint64_t i = start; i < mCount; ++i)
        if (GetSortedValue((unsigned long)i, mScratch) && MatchesPrefix(prefix, mScratch)) return (unsigned long)i;
    if (start != 0)
        for (uint64_t i = 0; i < mCount; ++i)
            if (GetSortedValue((unsigned long)i, mScratch) && MatchesPrefix(prefix, mScratch)) return (unsigned long)i;
    return 0;
}

bool DBRecordValueListIter::FindSubset(const Text& prefix) const {
    if (!mIsCustomList) return DBValueListIter::FindSubset(prefix);
    mSubsetActive = false;
    mSubsetIndexes.clear();
    if (prefix.GetLength() == 0 || mCount == 0) return false;
    mSubsetActive = true;
    // Keeps the matching row positions in list order: for Apple, Pear, Apricot and the prefix Ap,
    // 0 and 2. An empty prefix turns the subset off and the whole list counts, whereas a prefix
    // without a match leaves an active subset of size 0. mSubsetNext is not reset here;
    // GetBeginSubset does that.
    for (uint64_t i = 0; i < mCount; ++i)
        if (GetPrimaryValue((unsigned long)i, mScratch) && MatchesPrefix(prefix, mScratch))
            mSubsetIndexes.push_back(uint32_t(i));
    return !mSubsetIndexes.empty();
}

unsigned long DBRecordValueListIter::GetSubsetSize() const {
    if (!mIsCustomList) return DBValueListIter::GetSubsetSize();
    return mSubsetActive ? (unsigned long)mSubsetIndexes.size() : (unsigned long)mCount;
}

void DBRecordValueListIter::GetBeginSubset() const {
    if (!mIsCustomList) return DBValueListIter::GetBeginSubset();
    mSubsetNext = 0;
}

// Turns a place in the subset into a row of the list. Custom lists look it up in mSubsetIndexes;
// the others hold one unbroken range with both ends included, so with first 4 and last 6, places 0
// to 2 give rows 4 to 6 and place 3 is refused.
bool DBRecordValueListIter::SubsetRow(unsigned long n, unsigned long& row) const {
    if (!mSubsetActive) {
        row = n;
        return true;
    }
    if (mIsCustomList) {
        if (n >= mSubsetIndexes.size()) return false;
        row = mSubsetIndexes[n];
        return true;
    }
    const uint64_t at = uint64_t(n) + mSubsetFirst;
    if (at > mSubsetLast) return false;
    row = (unsigned long)at;
    return true;
}

bool DBRecordValueListIter::GetNextFromSubset(DBData& display, DBData& value) {
    if (!mSubsetActive) return GetNext(display, value);
    if (!mIsCustomList) return DBValueListIter::GetNextFromSubset(display, value);
    if (mSubsetNext >= mSubsetIndexes.size()) return false;
    // The place moves on before the row is read, so a row that fails is not tried again by the
    // next call.
    const unsigned long row = mSubsetIndexes[mSubsetNext++];
    const bool got = GetPrimaryValue(row, value);
    if (got) GetValue(row, display);
    return got;
}

bool DBRecordValueListIter::GetNextPrimaryFromSubset(DBData& value) {
    if (!mSubsetActive) return GetNextPrimary(value);
    if (!mIsCustomList) return DBValueListIter::GetNextPrimaryFromSubset(value);
    if (mSubsetNext >= mSubsetIndexes.size()) return false;
    return GetPrimaryValue(mSubsetIndexes[mSubsetNext++], value);
}

bool DBRecordValueListIter::GetPrimaryValueFromSubset(unsigned long n, DBData& value) const {
    unsigned long row = 0;
    // Begin and End have to pair up, so the result is kept in got and there is no return between
    // them. Custom lists use neither.
    if (!mIsCustomList) mTask.Begin();
    const bool got = SubsetRow(n, row) && GetPrimaryValue(row, value);
    if (!mIsCustomList) mTask.End();
    return got;
}

bool DBRecordValueListIter::GetValueFromSubset(unsigned long n, DBData& display) const {
    unsigned long row = 0;
    if (!mIsCustomList) mTask.Begin();
    const bool got = SubsetRow(n, row) && GetValue(row, display);
    if (!mIsCustomList) mTask.End();
    return got;
}

int64_t DBRecordValueListIter::FindValueInSubset(const Text& text) {
    const int64_t i = FindValue(text);
    // Without a subset the row itself is the answer. Otherwise it is turned into a place in the
    // subset: row 5 in the range 4 to 6 gives 1, and row 2 among the indexes 0 and 2 gives 1. A
    // row outside the subset gives -1.
    if (!mSubsetActive || i < 0) return mSubsetActive ? -1 : i;
    if (!mIsCustomList) return (i >= int64_t(mSubsetFirst) && i <= int64_t(mSubsetLast)) ? i - mSubsetFirst : -1;
    for (size_t n = 0; n < mSubsetIndexes.size(); ++n)
        if (mSubsetIndexes[n] == uint64_t(i)) return int64_t(n);
    return -1;
}

}  // namespace Quarn
