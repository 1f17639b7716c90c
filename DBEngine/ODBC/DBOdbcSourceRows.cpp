// The rows of an external table: the master record list sized to the SQL table, record ids
// bound to key values page by page in key order, rows read by their keys into the file
// user's temporary file, and rows that vanished or appeared found and announced.
#include <limits>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Locks/DBRecordNotifications.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/ODBC/DBOdbcSource.h"
#include "DBEngine/ODBC/QXODBC.h"
#include "DBEngine/ODBC/SQLRowKeyMap.h"
#include "DBEngine/ODBC/SQLRowPredicates.h"
#include "DBEngine/ODBC/SQLTableInfo.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sets/DBRidList.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "Support/Runtime/Task.h"

namespace Quarn {

using QXODBC::KeyQueryGenerator;
using QXODBC::KeyValues;
using QXODBC::PredicateBuilder;
using QXODBC::SQLRowKeyMap;
using QXODBC::SQLTableInfo;

namespace {

constexpr int kStopped = 1;
constexpr size_t kMaxQueryLength = 5000;

// What one operation on a table's rows works with.
class TableRows {
public:
    TableRows(const DBFileUser& fileUser, QXODBC::ODBCConnection& connection, const HBSerialKey<5>& table,
              SQLTableInfo& info)
        : mFileUser(fileUser),
          mConnection(connection),
          mTable(table),
          mInfo(info),
          mMap(info.GetRowKeyMap()),
          mProxy(fileUser.GetTableProxy(table)),
          mFullName(info.BuildFullName()) {}

    // Asks the task to go on; false when it was stopped.
    static bool GoOn(Task& task, long long step) { return task.Continue(task.mCurrent.load() + step); }

    void Notify(const HBSerialKey<9>& rid, uint32_t kind) {
        if (DBRecordNotifications* notes = mProxy ? mProxy->GetNotifications() : nullptr) notes->AddNotification(rid, kind);
    }
    void Notify(const DBAbstractRidList& rids, uint32_t kind) {
        if (rids.IsClear()) return;
        if (DBRecordNotifications* notes = mProxy ? mProxy->GetNotifications() : nullptr)
            notes->AddNotification(rids, kind);
    }

    // Whether an open transaction of the file user's session holds the record (any of the
    // table's records without one).
    bool IsHeld(const HBSerialKey<9>* rid) const {
        const DBSession* session = mFileUser.GetSession();
        if (!session || session->GetTransactionCount() == 0) return false;
        HBKey<HBAbstractKey::kMaxLength> path{std::in_place, 0}, key{std::in_place, 0};
        if (rid) path.Concat(mTable, KItems, *rid);
        else path.Concat(mTable, KItems);
        DBTransaction::MakeAreaKey(mFileUser, path, key);
        return DBTransaction::IsHeld(*session, key);
    }

    // Takes out of the list every id an open transaction of the session holds.
    void PruneRowsInTransactions(DBAbstractRidList& list) {
        if (list.IsClear() || !IsHeld(nullptr)) return;
        DBTempRidList held(mFileUser);
        DBRidListIter iter(&list, false, false);
        iter.GetBegin();
        for (HBSerialKey<9> rid; iter.NextRid(rid);)
            if (IsHeld(&rid)) (void)held.Add(rid);
        list.PruneRids(held);
    }

    // Reserves ids for the rows the list lacks to reach the count.
    void CheckAndAppendNewRows(DBAbstractRidList& list, int64_t rowCount) {
        const long long count = list.GetCount();
        if (count < rowCount) {
            const HBSerialKey<9> first = mMap.GetNextRowKey();
            const long long more = rowCount - count;
            list.AddRange(first, more);
            mMap.GetFreeList().AddRange(first, more);
            mMap.SetNextRowKey(HBSerialKey<9>(first.GetSerialKeyValue() + uint64_t(more) - 1));
        }
        mMap.RewindFreeList();
    }

    // Runs a key query and binds its rows to ids (preferred taken first for rows without
    // one), taking each from wanted and adding it to found. The last row read becomes the
    // last key when keepLast is set.
    DBError FetchKeys(const unistring& sql, DBAbstractRidList& wanted, DBAbstractRidList* found, bool keepLast,
                      Task& task, bool* gotRows, DBRidListIter* preferred) {
        std::unique_ptr<QXODBC::ODBCQuery> query = mConnection.NewQuery(false);
        if (const DBError error = query->ExecuteDirect(sql, DBOdbcSource::kKeyPageRows); error != 0) return error;
        DBError result = 0;
        const size_t columns = mInfo.GetKeyFields().size();
        KeyValues key(columns), last(columns);
        bool taken = false;
        while (!wanted.IsClear() && query->NextRow()) {
            if (gotRows) *gotRows = true;
            key.FetchKeyData(*query);
            HBSerialKey<9> rid;
            const bool brandNew = mMap.GetRowId(key, rid, false, nullptr, preferred);
            if (wanted.Remove(rid) && found) (void)found->Add(rid);
            if (brandNew) Notify(rid, DBOdbcSource::kRowsAppeared);
            last = key;
            taken = true;
            if (!GoOn(task, 1)) {
                result = kStopped;
                break;
            }
        }
        if (taken && keepLast) {
            mMap.GetLastKey() = last;
            mMap.SetHasLastKey(true);
        }
        return result;
    }

    // Binds the wanted ids (reserved, without key values) to rows by walking the keys from
    // the last one read, wrapping to the top once. Ids the whole walk did not reach go to
    // notFound; a walk that failed or was stopped proves nothing of the rest.
    DBError GetNewPrimaryKeys(DBAbstractRidList& wanted, DBAbstractRidList& found, DBAbstractRidList& notFound,
                              Task& task) {
        DBError result = 0;
        KeyQueryGenerator generator(mInfo, mMap, mFullName);
        bool wrap = mMap.HasLastKey();
        DBTempRidList reserved(mFileUser);
        if (const DBAbstractRidList* master = mProxy ? mProxy->GetMasterRecList() : nullptr)
            reserved.AndRids(*master, mMap.GetFreeList());
        DBRidListIter ascending(&reserved, false, false);
        ascending.GetBegin();
        const bool hostLink = mConnection.GetHostConnection() != nullptr;
        unistring sql;
        while (result == 0 && !wanted.IsClear()) {
            if (!generator.GenerateNextKeyQuery(sql)) {
                if (wrap) {
                    generator.Reset();
                    mMap.SetHasLastKey(false);
                    wrap = false;
                    continue;
                }
                notFound.OrRids(wanted);
                if (!GoOn(task, 1)) result = kStopped;
                break;
            }
            bool gotRows = false;
            result = FetchKeys(sql, wanted, &found, true, task, &gotRows, &ascending);
            if (result != 0) break;
            if (gotRows && !wanted.IsClear() && hostLink) {
                generator.Reset();
                mMap.SetHasLastKey(true);
            }
        }
        return result;
    }

    // Looks the listed bound ids up by their keys. The list ends with the ids whose rows a
    // completed statement showed gone, which lose their key values; ids not looked up
    // (after a stop or a failure) are taken out of it and keep theirs.
    DBError CheckRids(DBAbstractRidList& list, Task& task) {
        unistring prefix;
        prefix.reserve(kMaxQueryLength);
        prefix.AppendAscii("SELECT ");
        mInfo.AppendFieldList(mInfo.GetKeyFields(), prefix);
        prefix.AppendAscii(" FROM ");
        prefix += mFullName;
        prefix.AppendAscii(" WHERE ");
        DBTempRidList proven(mFileUser);
        DBTempRidList todo(mFileUser);
        todo.Copy(list);
        DBRidListIter iter(&todo, false, false);
        iter.GetBegin();
        PredicateBuilder builder;
        unistring text;
        builder.mText = &text;
        builder.mIterator = &iter;
        builder.mMaxLength = kMaxQueryLength;
        DBError result = 0;
        while (result == 0 && builder.HasMore()) {
            text = prefix;
            builder.mReserved = 0;
            DBTempRidList placed(mFileUser);
            QXODBC::AppendRowIdPredicateFromRidList(mInfo, builder, &placed);
            if (placed.IsClear()) break;
            result = FetchKeys(text, list, nullptr, false, task, nullptr, nullptr);
            if (result == 0) proven.OrRids(placed);
        }
        PruneRowsInTransactions(list);
        if (result == 0 || result == kStopped) {
            list.AndRids(proven);
            mMap.DeleteKeyValues(list);
        }
        return result;
    }

    // Drops ids whose rows are gone from the master list, checking bound ids from the
    // highest down, until the list is no longer than the table.
    DBError ScanForMissingPKs(DBAbstractRidList& master, int64_t rowCount) {
        DBTempRidList bound(mFileUser);
        mMap.GetBoundRids(bound);
        Task task(DBOdbcSource::kLoadTaskId, 1, 0, rowCount);
        task.Begin();
        DBError result = 0;
        HBSerialKey<9> below;
        below = KEnd;
        while (result == 0) {
            DBTempRidList batch(mFileUser);
            HBSerialKey<9> rid;
            for (size_t n = 0; n < DBOdbcSource::kMissingRowBatch && bound.PrevBefore(below, rid); ++n) {
                (void)batch.Add(rid);
                below = rid;
            }
            if (batch.IsClear()) break;
            result = CheckRids(batch, task);
            if (result != 0) break;
            master.PruneRids(batch);
            if (!GoOn(task, 0)) {
                result = kStopped;
                break;
            }
            if (master.GetCount() <= rowCount) break;
        }
        task.End();
        return result;
    }

    // Sizes the master list to the table's rows: ids reserved for rows not yet read, ids
    // never bound trimmed from the end, then vanished rows looked for. A failed count
    // leaves the list as it is.
    DBError BuildMasterRecordList(DBAbstractRidList& master) {
        DBError result = 0;
        const int64_t rowCount = mInfo.GetRowCount(result);
        if (result != 0) return result;
        // A list built before the mapping was last reset (the source reconnected) holds ids
        // this mapping never reserved: it is built afresh.
        if (!mMap.HasListed()) master.Clear();
        mMap.SetListed();
        // Ids whose rows were found gone leave the list whatever its length: kept, they
        // would stand for rows that appeared since and leave those without an id.
        DBRidList& deleted = mMap.GetDeletedList();
        master.PruneRids(deleted);
        deleted.Clear();
        {
            if (master.GetCount() <= rowCount) {
                CheckAndAppendNewRows(master, rowCount);
            } else {
                const bool anyHeld = IsHeld(nullptr);
                long long count = master.GetCount();
                DBTempRidList trimmed(mFileUser);
                {
                    DBRidListIter iter(&master, false, false);
                    iter.GetEnd();
                    for (HBSerialKey<9> rid; count > rowCount && iter.PrevRid(rid);) {
                        if (mMap.IsBound(rid) || (anyHeld && IsHeld(&rid))) continue;
                        (void)trimmed.Add(rid);
                        --count;
                    }
                }
                master.PruneRids(trimmed);
                mMap.GetFreeList().PruneRids(trimmed);
                if (count > rowCount) {
                    result = ScanForMissingPKs(master, rowCount);
                    CheckAndAppendNewRows(master, rowCount);
                }
            }
        }
        master.OrRids(mMap.GetCreatedList());
        return result;
    }

    // The statement that reads the rows of the builder's next ids; false when no id could
    // be placed.
    bool GenerateDataQuery(PredicateBuilder& builder, DBAbstractRidList& placed) {
        if (mInfo.GetFullFieldList().empty()) GenerateFieldList();
        unistring& text = *builder.mText;
        text.clear();
        builder.mReserved = 0;
        unistring select;
        select.reserve(1024);
        select.AppendAscii("SELECT ");
        mInfo.AppendFieldList(mInfo.GetFullFieldList(), select);
        select.AppendAscii(" FROM ");
        select += mFullName;
        select.AppendAscii(" WHERE ");
        text = select;
        // A table whose select part alone is longer than a statement may be reads one
        // row per statement: never a statement cut short.
        const bool tooLong = select.size() + builder.mReserved > builder.mMaxLength;
        const size_t maxLength = builder.mMaxLength;
        if (tooLong) {
            builder.mMaxLength = std::numeric_limits<size_t>::max() / 2;
            builder.mMaxIds = 1;
        }
        QXODBC::AppendRowIdPredicateFromRidList(mInfo, builder, &placed);
        builder.mMaxLength = maxLength;
        builder.mMaxIds = 0;
        return !placed.IsClear();
    }

    void GenerateFieldList() {
        DBFieldCatalog catalog(mFileUser, mTable, true);
        mInfo.GenerateFieldList(catalog);
    }

    // Runs a data query and stores each row it brings as its record's values in the
    // temporary file, the record's earlier values removed first.
    DBError FetchRowData(const unistring& sql, DBAbstractRidList& wanted, Task& task) {
        std::unique_ptr<QXODBC::ODBCQuery> query = mConnection.NewQuery(false);
        if (const DBError error = query->ExecuteDirect(sql, -1); error != 0) return error;
        if (mInfo.GetFullFieldList().empty()) GenerateFieldList();
        const auto& fields = mInfo.GetFullFieldList();
        HBFile* temp = mFileUser.GetTempFile();
        HBPosition root, table, items;
        if (!temp || !root.SetAnchorToRoot(temp)) return DBError::kFileIOError;
        (void)table.SetAnchor(root, mTable);
        (void)items.SetAnchor(table, KItems);
        if (!items.IsValid()) return DBError::kFileIOError;
        const size_t columns = mInfo.GetKeyFields().size();
        KeyValues key(columns);
        // Values come in the SQL forms, which the system locale reads.
        const Locale system(Locale::kSystem);
        DBError result = 0;
        while (result == 0 && !wanted.IsClear() && query->NextRow()) {
            key.FetchKeyData(*query);
            HBSerialKey<9> rid;
            // Only rows asked for are stored: a row whose key has no id is not one.
            if (!mMap.FindRowId(key, rid)) continue;
            (void)wanted.Remove(rid);
            HBPosition record;
            if (!record.PutAnchor(items, rid)) {
                result = DBError::kFileIOError;
                break;
            }
            for (size_t i = 0; i < fields.size() && i <= size_t(std::numeric_limits<int16_t>::max()); ++i) {
                const SQLTableInfo::MappedColumn& field = fields[i];
                if (field.mField == KNull) continue;
                bool null = true;
                unistring value = query->GetColumnUnistringData(int16_t(i), &null);
                if (null || value.empty()) continue;
                const DBDataType shown = field.mShown;
                if (field.mColumn.mStored == kDBTimeStamp && (shown == kDBDate || shown == kDBTime)) {
                    // A timestamp shown as a date keeps only its date, as a time only its time.
                    size_t split = 0;
                    while (split < value.size() && value[split] != ' ' && value[split] != 'T') ++split;
                    value = shown == kDBDate ? value.substr(0, split)
                                             : (split < value.size() ? value.substr(split + 1) : unistring());
                    if (value.empty()) continue;
                }
                DBData data;
                unistring local;
                // Dates and times come in the SQL forms, which no locale need read: they
                // are stored as the file's locale writes them, as a typed value is.
                if ((shown == kDBDate || shown == kDBTime || shown == kDBTimeStamp) &&
                    QXODBC::SQLText::SqlDateTimeToText(value, shown, mFileUser.GetLocale(), local))
                    (void)data.SetAsText(local, mFileUser.GetLocale(), shown);
                else
                    (void)data.SetAsText(value, system, shown);
                (void)data.Save(mFileUser, record, field.mField, shown, mTable);
            }
            if (!GoOn(task, 1)) result = kStopped;
        }
        return result;
    }

    const DBFileUser& mFileUser;
    QXODBC::ODBCConnection& mConnection;
    const HBSerialKey<5>& mTable;
    SQLTableInfo& mInfo;
    SQLRowKeyMap& mMap;
    DBTableProxy* mProxy;
    const unistring& mFullName;
};

}  // namespace

void DBOdbcSource::EnableDataFetch(const HBSerialKey<5>& table, bool on) {
    SQLTableInfo* info = nullptr;
    (void)GetSQLTableInfo(table, info);
    if (info) info->GetRowKeyMap().EnableDataFetch(on);
}

bool DBOdbcSource::IsDataFetchEnabled(const HBSerialKey<5>& table) const {
    SQLTableInfo* info = nullptr;
    (void)GetSQLTableInfo(table, info);
    const SQLRowKeyMap* map = info ? info->PeekRowKeyMap() : nullptr;
    return info && (!map || map->IsDataFetchEnabled());
}

DBError DBOdbcSource::OnLoadMasterList(DBRidList& list, const HBSerialKey<5>& table) {
    SQLTableInfo* info = nullptr;
    if (const DBError error = GetSQLTableInfo(table, info); error != 0) return error;
    if (!mConnection || !mFileUser) return kSourceUnusable;
    TableRows rows(*mFileUser, *mConnection, table, *info);
    rows.mMap.EnableDataFetch(true);
    return rows.BuildMasterRecordList(list);
}

DBError DBOdbcSource::OnLoadData(const HBSerialKey<5>& table, const DBAbstractRidList& rids) {
    return LoadDataFromRidList(table, rids, false);
}

DBError DBOdbcSource::OnLoadData(const HBSerialKey<5>& table, const HBSerialKey<9>& rid) {
    if (!mFileUser) return kSourceUnusable;
    DBTempRidList one(*mFileUser);
    (void)one.Add(rid);
    return LoadDataFromRidList(table, one, false);
}

DBError DBOdbcSource::OnTouchRows(const HBSerialKey<5>& table, const DBAbstractRidList& rids) {
    return LoadDataFromRidList(table, rids, true);
}

DBError DBOdbcSource::LoadDataFromRidList(const HBSerialKey<5>& table, const DBAbstractRidList& given, bool force) {
    SQLTableInfo* info = nullptr;
    if (const DBError error = GetSQLTableInfo(table, info); error != 0) return error;
    if (!mConnection || !mFileUser) return kSourceUnusable;
    TableRows rows(*mFileUser, *mConnection, table, *info);
    SQLRowKeyMap& map = rows.mMap;
    HBTempPosition work(mFileUser->GetTempFile());
    DBRidList bound(work, HBSerialKey<5>(1), false);
    DBRidList notFound(work, HBSerialKey<5>(2), false);
    DBRidList unbound(work, HBSerialKey<5>(3), false);

    HBSerialKey<9> first{std::in_place, 0};
    const bool hasFirst = QXODBC::getFirstRid(given, first);
    {
        DBTempRidList asked(*mFileUser);
        asked.Copy(given);
        asked.PruneRids(map.GetDeletedList());
        asked.PruneRids(map.GetCreatedList());
        DBRidListIter iter(&asked, false, false);
        iter.GetBegin();
        for (HBSerialKey<9> rid; iter.NextRid(rid);) (void)(map.IsBound(rid) ? bound.Add(rid) : unbound.Add(rid));
    }
    // An id without key values can only be bound while it is reserved: any other was never
    // handed out, or was taken back, and names no row. It is neither walked for (that
    // would read the whole table in vain) nor announced as gone; it could otherwise be
    // announced gone and then handed out to a new row in the same batch of notices.
    unbound.AndRids(map.GetFreeList());

    long long estimate = bound.GetCount() + unbound.GetCount();
    HBSerialKey<9> firstUnbound{std::in_place, 0}, firstFree{std::in_place, 0};
    if (QXODBC::getFirstRid(unbound, firstUnbound)) {
        const uint64_t from = QXODBC::getFirstRid(map.GetFreeList(), firstFree)
                                  ? firstFree.GetSerialKeyValue()
                                  : map.PeekNextRowKey().GetSerialKeyValue() + 1;
        if (firstUnbound.GetSerialKeyValue() > from) estimate += (long long)(firstUnbound.GetSerialKeyValue() - from);
    }
    Task task(kLoadTaskId, 1, 0, estimate);
    task.Begin();

    const DBAbstractRidList* masterList = rows.mProxy ? rows.mProxy->GetMasterRecList() : nullptr;
    long long masterCount = masterList ? masterList->GetCount() : 0;
    const bool fetching = map.IsDataFetchEnabled() || force;

    DBError result = 0;
    for (int pass = 0; pass < 2 && result == 0; ++pass) {
        if (!unbound.IsClear() && fetching) result = rows.GetNewPrimaryKeys(unbound, bound, notFound, task);
        rows.PruneRowsInTransactions(notFound);
        if (!bound.IsClear()) {
            unistring text;
            text.reserve(kMaxQueryLength);
            // The ids whose rows a completed statement did not bring are gone; the rest
            // of a load that failed or was stopped stay as they are.
            DBTempRidList snapshot(*mFileUser);
            snapshot.Copy(bound);
            DBRidListIter iter(&snapshot, false, false);
            iter.GetBegin();
            PredicateBuilder builder;
            builder.mText = &text;
            builder.mIterator = &iter;
            builder.mMaxLength = kMaxQueryLength;
            while (result == 0 && builder.HasMore()) {
                DBTempRidList placed(*mFileUser);
                if (!rows.GenerateDataQuery(builder, placed)) break;
                result = rows.FetchRowData(text, bound, task);
                if (result != 0) break;
                placed.AndRids(bound);
                bound.PruneRids(placed);
                rows.PruneRowsInTransactions(placed);
                notFound.OrRids(placed);
            }
            // Only ids of the list were counted: an id asked for beyond the table is no
            // row the table lost, and counting it would reserve ids for rows never there.
            long long lost = notFound.GetCount();
            if (masterList) {
                DBTempRidList listed(*mFileUser);
                listed.AndRids(notFound, *masterList);
                lost = listed.GetCount();
            }
            masterCount = std::max<long long>(0, masterCount - lost);
        }
        if (notFound.IsClear()) break;
        map.DeleteKeyValues(notFound);
        rows.Notify(notFound, kRowsVanished);
        DBError counted = 0;
        const int64_t rowCount = info->GetRowCount(counted);
        if (pass > 0 || counted != 0 || result != 0) break;
        if (rowCount > masterCount && fetching) {
            bound.Clear();
            unbound.Clear();
            notFound.Clear();
            rows.CheckAndAppendNewRows(unbound, rowCount - masterCount);
            rows.Notify(unbound, kRowsAppeared);
            continue;
        }
        break;
    }
    task.End();
    if (result == kStopped) {
        map.EnableDataFetch(false);
    } else if (result != 0) {
        info->SetInitError(result);
    } else if (hasFirst && !map.IsBound(first)) {
        result = KeyValues::kRecordMissing;
    }
    return result;
}

DBError DBOdbcSource::QueryToRidList(const HBSerialKey<5>& table, DBAbstractRidList& list, const unistring& sql,
                                     int64_t expected, bool append) {
    SQLTableInfo* info = nullptr;
    if (const DBError error = GetSQLTableInfo(table, info); error != 0) return error;
    if (!mConnection || !mFileUser) return kSourceUnusable;
    TableRows rows(*mFileUser, *mConnection, table, *info);
    Task task(kLoadTaskId, 1, 0, expected);
    task.Begin();
    std::unique_ptr<QXODBC::ODBCQuery> query = mConnection->NewQuery(false);
    DBError result = query->ExecuteDirect(sql, -1);
    if (!append) list.Clear();
    if (result == 0) {
        KeyValues key(info->GetKeyFields().size());
        while (query->NextRow()) {
            key.FetchKeyData(*query);
            HBSerialKey<9> rid;
            if (rows.mMap.GetRowId(key, rid, false)) rows.Notify(rid, kRowsAppeared);
            (void)list.Add(rid);
            if (!TableRows::GoOn(task, 1)) {
                result = kStopped;
                break;
            }
        }
    }
    task.End();
    return result;
}

DBError DBOdbcSource::OnGetUniqueIdForRowKey(const HBSerialKey<5>& table, const HBSerialKey<9>& rid, unistring& text) {
    if (const DBError loaded = OnLoadData(table, rid); loaded != 0) return loaded;
    SQLTableInfo* info = nullptr;
    if (const DBError error = GetSQLTableInfo(table, info); error != 0) return error;
    return QXODBC::GetUniqueIdForRowKey(info->GetRowKeyMap(), rid, text);
}

DBError DBOdbcSource::OnGetRowKeyForUniqueId(const HBSerialKey<5>& table, const unistring& text, HBSerialKey<9>& rid) {
    SQLTableInfo* info = nullptr;
    if (const DBError error = GetSQLTableInfo(table, info); error != 0) return error;
    if (!mConnection || !mFileUser) return kSourceUnusable;
    if (const DBTableProxy* proxy = mFileUser->GetTableProxy(table)) (void)proxy->GetMasterRecList();
    return QXODBC::GetRowKeyForUniqueId(info->GetRowKeyMap(), *mConnection, info->GetText(), info->BuildFullName(),
                                        info->GetKeyColumns(), text, rid);
}

DBError DBOdbcSource::OnRowExists(const HBSerialKey<5>& table, const HBSerialKey<9>& rid, bool& exists) {
    SQLTableInfo* info = nullptr;
    if (const DBError error = GetSQLTableInfo(table, info); error != 0) return error;
    if (!mConnection) return kSourceUnusable;
    KeyValues key(info->GetKeyFields().size());
    if (const DBError error = info->GetRowKeyMap().GetRowKeyValues(rid, key); error != 0) return error;
    bool found = false;
    const DBError error = QXODBC::RowExists(*mConnection, info->GetText(), info->BuildFullName(),
                                            info->GetKeyColumns(), key, found);
    if (error == 0) exists = found;
    return error;
}

}  // namespace Quarn
