// Writing the rows of external tables: each engine transaction gets, per source, a context
// with a connection of its own; the validation pass runs the INSERT, UPDATE and DELETE
// statements inside one SQL transaction, a row changed on the server since it was read is
// refused with 512 (written over once the user accepts), and the commit pass binds the
// written rows' key values to their records and commits the SQL transaction.
#include <set>

#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Locks/DBRecordNotifications.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/ODBC/DBOdbcSource.h"
#include "DBEngine/ODBC/QXODBC.h"
#include "DBEngine/ODBC/SQLRowKeyMap.h"
#include "DBEngine/ODBC/SQLRowPredicates.h"
#include "DBEngine/ODBC/SQLTableInfo.h"
#include "DBEngine/ODBC/SQLWriteStatements.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sets/DBRidList.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/Keys/HBKeyWords.h"

namespace Quarn {

using QXODBC::KeyValues;
using QXODBC::ODBCConnection;
using QXODBC::ODBCQuery;
using QXODBC::SQLTableInfo;
using QXODBC::WriteColumn;
using QXODBC::WriteDialect;
using QXODBC::WriteStatement;

namespace {

using TableBytes = std::basic_string<unsigned char>;
TableBytes TableOf(const HBAbstractKey& table) { return TableBytes(table.Bytes(), table.Length() + 1u); }

unistring Ascii(const char* text) {
    unistring out;
    for (; *text; ++text) out.push_back(static_cast<unsigned short>(static_cast<unsigned char>(*text)));
    return out;
}

// This side's operating-system code, which a host's MySQL driver goes by.
constexpr uint32_t kHostType = 3;

// The option bit of a field whose value the server sets.
constexpr uint32_t kUnmodifiableOption = 0x800;

}  // namespace

namespace {

// One row's write: what its columns hold before and after the transaction, and the
// statements' view of them. Text values go as wide-text parameters on the dialects that
// take them, everything else as literals through the tested quoting.
class RowWriter {
public:
    RowWriter(const DBFileUser& fileUser, SQLTableInfo& info, ODBCQuery& query, const HBSerialKey<5>& table,
              const HBSerialKey<9>& rid, const HBPosition* row, const HBPosition* prior)
        : mFileUser(fileUser), mInfo(info), mQuery(query), mTable(table), mRid(rid), mRow(row) {
        if (prior && prior->IsValid() && !mPrior.GetAnchor(*prior, rid)) mPrior.Invalidate();
        if (!prior) mPrior.Invalidate();
    }

    // The value of the field in the row as edited, with the column's shown type.
    bool Current(const SQLTableInfo::MappedColumn& column, DBData& value) const {
        if (!mRow || !mRow->IsValid()) return false;
        HBPosition row(*mRow);
        return value.Load(mFileUser, row, column.mField, column.mShown, 0xFFFF, mTable) == 0;
    }
    // Whether the transaction changed the field.
    bool Touched(const SQLTableInfo::MappedColumn& column) const {
        if (!mPrior.IsValid()) return false;
        HBPosition prior(mPrior);
        return prior.Get(column.mField) != HBPosition::kNoEntry;
    }
    // The value the field had before the transaction changed it.
    bool Prior(const SQLTableInfo::MappedColumn& column, DBData& value) const {
        if (!Touched(column)) return Current(column, value);
        HBPosition prior(mPrior);
        if (value.Load(mFileUser, prior, column.mField, column.mShown, 0xFFFF, mTable) != 0) value = DBData();
        return true;
    }
    static bool Differ(const DBData& a, const DBData& b, DBDataType type) {
        if (a.IsEmpty() != b.IsEmpty()) return true;
        if (a.IsEmpty()) return false;
        return !DBData::ExactEqual(a, b, type);
    }
    // A field whose value the transaction changed for real.
    bool Changed(const SQLTableInfo::MappedColumn& column) const {
        if (column.mField == KNull || !Touched(column)) return false;
        DBData now, before;
        if (!Current(column, now)) return false;
        (void)Prior(column, before);
        return Differ(now, before, column.mShown);
    }
    bool HasChanges() const {
        for (const auto& column : mInfo.GetFullFieldList())
            if (Changed(column)) return true;
        return false;
    }

    unistring Literal(const DBData& value, const SQLTableInfo::MappedColumn& column) const {
        if (value.IsEmpty()) return Ascii("NULL");
        return mInfo.GetText().GetSqlConstant(value, column.mColumn.mFlags, false);
    }

    // Text values go as parameters, but not those of unique-id or time-zone columns,
    // whose drivers compare them as other types.
    void SetValue(WriteDialect dialect, const DBData& value, const SQLTableInfo::MappedColumn& column,
                  WriteColumn& out) const {
        const uint32_t flags = column.mColumn.mFlags;
        if (!value.IsEmpty() && column.mShown == kDBText && QXODBC::WriteDialectTakesParameters(dialect, kHostType) &&
            !(flags & (QXODBC::FieldInfo::kGUID | QXODBC::FieldInfo::kDatetimeOffset))) {
            out.mValue = Ascii("?");
            out.mParameter = true;
            out.mParameterText = mInfo.GetText().GetSqlConstant(value, flags, true);
        } else {
            out.mValue = Literal(value, column);
        }
    }

    // The row's columns for an insert (those with a value; an empty one is left to the
    // column's default) or an update (those changed for real; an emptied one NULL).
    std::vector<WriteColumn> Columns(WriteDialect dialect, bool insert) const {
        const QXODBC::SQLText& text = mInfo.GetText();
        const size_t keys = mInfo.GetKeyFields().size();
        const auto& fields = mInfo.GetFullFieldList();
        std::vector<WriteColumn> columns(fields.size());
        for (size_t i = 0; i < fields.size(); ++i) {
            const QXODBC::FieldInfo& info = fields[i].mColumn;
            WriteColumn& column = columns[i];
            column.mName = text.QuoteName(info.mName);
            column.mKey = i < keys;
            column.mAutoUnique = (info.mFlags & QXODBC::FieldInfo::kAutoUnique) != 0;
            column.mDeclaredType = QXODBC::DeclaredSQLType(info.mSQLType, info.mWidth, info.mScale);
            column.mHasDefault = info.mHasDefault;
            column.mDefault = info.mDefault;
            if (fields[i].mField == KNull) continue;
            DBData value;
            if (insert) {
                if (!Current(fields[i], value) || value.IsEmpty()) continue;
            } else {
                if (!Changed(fields[i])) continue;
                (void)Current(fields[i], value);
            }
            column.mHasValue = true;
            SetValue(dialect, value, fields[i], column);
        }
        return columns;
    }

    // The row's key after the statement: a key field's value where it has one, else (after
    // an insert) the server's new number or the column's default, or (after an update) the
    // key the row had.
    DBError KeyAfter(bool insert, const KeyValues* before, ODBCConnection& connection, KeyValues& key) const {
        const auto& keyFields = mInfo.GetKeyFields();
        const auto& fields = mInfo.GetFullFieldList();
        std::vector<unistring> values(keyFields.size());
        std::vector<bool> nulls(keyFields.size(), true);
        for (size_t i = 0; i < keyFields.size(); ++i) {
            DBData value;
            if (i < fields.size() && fields[i].mField != KNull && Current(fields[i], value) && !value.IsEmpty()) {
                QXODBC::SQLText::GetAsSqlString(value, values[i]);
                nulls[i] = false;
            } else if (insert && (keyFields[i].mFlags & QXODBC::FieldInfo::kAutoUnique)) {
                std::unique_ptr<ODBCQuery> last = connection.NewQuery(false);
                if (DBError error = last->ExecuteDirect(Ascii("SELECT LAST_INSERT_ID()"), -1); error != 0)
                    return error;
                (void)last->NextRow();
                bool null = true;
                values[i] = last->GetColumnUnistringData(0, &null);
                nulls[i] = false;
            } else if (insert) {
                if (keyFields[i].mHasDefault) {
                    values[i] = keyFields[i].mDefault;
                    nulls[i] = false;
                }
            } else if (before && i < before->GetColumnCount()) {
                values[i] = (*before)[i];
                nulls[i] = before->IsNull(i);
            }
        }
        key = KeyValues(keyFields.size());
        key.SetData(values, nulls);
        return 0;
    }

    // Whether the selected row (the query's current one, columns in full-field-list order)
    // holds anything other than the values the record was read with.
    bool DataDidChange() const {
        const Locale system(Locale::kSystem);
        const auto& fields = mInfo.GetFullFieldList();
        for (size_t i = 0; i < fields.size(); ++i) {
            const SQLTableInfo::MappedColumn& column = fields[i];
            if (column.mField == KNull) continue;
            DBData before;
            if (!Prior(column, before)) before = DBData();
            bool null = true;
            unistring text = mQuery.GetColumnUnistringData(int16_t(i), &null);
            DBData server;
            if (!null && !text.empty()) {
                const DBDataType shown = column.mShown;
                if (column.mColumn.mStored == kDBTimeStamp && (shown == kDBDate || shown == kDBTime)) {
                    size_t split = 0;
                    while (split < text.size() && text[split] != ' ' && text[split] != 'T') ++split;
                    text = shown == kDBDate ? text.substr(0, split)
                                            : (split < text.size() ? text.substr(split + 1) : unistring());
                }
                unistring local;
                if ((shown == kDBDate || shown == kDBTime || shown == kDBTimeStamp) &&
                    QXODBC::SQLText::SqlDateTimeToText(text, shown, mFileUser.GetLocale(), local))
                    (void)server.SetAsText(local, mFileUser.GetLocale(), shown);
                else if (!text.empty())
                    (void)server.SetAsText(text, system, shown);
            }
            if (Differ(server, before, column.mShown)) return true;
        }
        return false;
    }

private:
    const DBFileUser& mFileUser;
    SQLTableInfo& mInfo;
    ODBCQuery& mQuery;
    const HBSerialKey<5>& mTable;
    const HBSerialKey<9>& mRid;
    const HBPosition* mRow;
    HBPosition mPrior;
};

// Removes what the temporary file holds of the record, so that its next read fetches the
// row as the server has it.
void ForgetStoredRow(const DBFileUser& fileUser, const HBSerialKey<5>& table, const HBSerialKey<9>& rid) {
    HBFile* temp = fileUser.GetTempFile();
    HBPosition root;
    if (!temp || !root.SetAnchorToRoot(temp)) return;
    HBKey<HBAbstractKey::kMaxLength> path{std::in_place, 0};
    path.Concat(table, KItems, rid);
    if (root.Get(path) != HBPosition::kNoEntry) (void)root.Delete(path);
}

void Notify(const DBFileUser& fileUser, const HBSerialKey<5>& table, const HBSerialKey<9>& rid, uint32_t kind) {
    const DBTableProxy* proxy = fileUser.GetTableProxy(table);
    if (DBRecordNotifications* notes = proxy ? proxy->GetNotifications() : nullptr) notes->AddNotification(rid, kind);
}

}  // namespace

DBError DBOdbcSource::GetTransactionContext(DBTransaction& transaction, TransactionContext*& context) {
    context = nullptr;
    const auto found = mTransactions.find(transaction.GetId());
    if (found != mTransactions.end()) {
        context = found->second.get();
        return 0;
    }
    if (!mConnection) return kSourceUnusable;
    auto made = std::make_unique<TransactionContext>();
    made->mConnection = mConnection->NewConnection();
    if (!made->mConnection) return kSourceUnusable;
    QXODBC::Authentication login;
    login.mAccount = mAuthInfo.GetUserName();
    login.mPassword = mAuthInfo.GetPassword();
    // An import writes each row by itself; any other transaction in one SQL transaction.
    const DBError error =
        made->mConnection->Connect(mFileUser, mDataSourceName, login, false, transaction.IsSkippingInvalidRows());
    // A context whose connection failed is not kept: the next pass connects afresh.
    if (error != 0) return error;
    made->mQuery = made->mConnection->NewQuery(false);
    context = made.get();
    mTransactions.emplace(transaction.GetId(), std::move(made));
    return 0;
}

void DBOdbcSource::AddToTransaction(DBTransaction& transaction, const HBSerialKey<5>& table,
                                    const HBSerialKey<9>& rid) {
    mCreatedInTransaction[transaction.GetId()][TableOf(table)].push_back(rid.GetSerialKeyValue());
}

DBError DBOdbcSource::CreateRecord(DBTransaction& transaction, const HBSerialKey<5>& table,
                                   HBSerialKey<9>& rid) const {
    auto* self = const_cast<DBOdbcSource*>(this);
    if (DBError error = self->Connect(); error != 0) return error;
    SQLTableInfo* info = nullptr;
    if (DBError error = GetSQLTableInfo(table, info); error != 0) return error;
    QXODBC::SQLRowKeyMap& map = info->GetRowKeyMap();
    rid = map.GetNextRowKey();
    (void)map.GetCreatedList().Add(rid);
    self->AddToTransaction(transaction, table, rid);
    return 0;
}

DBError DBOdbcSource::ValidateRow(DBTransaction& transaction, const HBSerialKey<5>& table,
                                  const HBSerialKey<9>& rid, const HBPosition* row, const HBPosition& prior,
                                  int state) {
    SQLTableInfo* info = nullptr;
    if (DBError error = GetSQLTableInfo(table, info); error != 0) return error;
    TransactionContext* context = nullptr;
    if (DBError error = GetTransactionContext(transaction, context); error != 0) return error;
    switch (state) {
        case DBTransaction::kRowStateNew: return ValidateRowForInsert(*info, *context, table, rid, row);
        case DBTransaction::kRowStateOpen:
            return ValidateRowForUpdate(*info, *context, transaction, table, rid, row, prior);
        case DBTransaction::kRowStateDeleted: return ValidateRowForDelete(*info, *context, table, rid);
        default: return -1;
    }
}

namespace {

QXODBC::WriteDialect DialectOf(const ODBCConnection& connection) {
    return QXODBC::ChooseWriteDialect(connection.GetDBMSType(), connection.GetServerVersion());
}

// A statement with parameters (or an output parameter) is prepared, any other run directly.
DBError Run(ODBCQuery& query, const WriteStatement& statement) {
    if (statement.mParameters.empty() && !statement.mOutputRowId) return query.ExecuteDirect(statement.mSQL, -1);
    return query.PrepareAndExecute(statement.mSQL, statement.mParameters);
}

// Oracle's block hands the written row's ROWID back; its key columns are read by it.
DBError ExecuteAndFetchOracleRow(ODBCQuery& query, const WriteStatement& statement, const unistring& fullName,
                                 const unistring& keyList, KeyValues& key) {
    if (DBError error = query.PrepareAndExecute(statement.mSQL, statement.mParameters); error != 0) return error;
    unistring rowId;
    bool null = true;
    if (!query.GetOutputParameterAsUnistring(int16_t(statement.mParameters.size()), rowId, &null) || null)
        return QXODBC::SQLText::kRecordMissing;
    if (DBError error = query.ExecuteDirect(QXODBC::SelectByRowIdStatement(fullName, keyList, rowId), -1); error != 0)
        return error;
    if (!query.NextRow()) return QXODBC::SQLText::kRecordMissing;
    key.FetchKeyData(query);
    return 0;
}

// Whether the row with these key values is there, looked for on the context's query.
DBError TryPrimaryKeyFetch(SQLTableInfo& info, ODBCQuery& query, const KeyValues& key, bool& found) {
    found = false;
    unistring check = Ascii("SELECT ");
    info.AppendFieldList(info.GetKeyFields(), check);
    check += Ascii(" FROM ") + info.BuildFullName() + Ascii(" WHERE ") + QXODBC::BuildRowIdPredicate(key, info, false);
    if (DBError error = query.ExecuteDirect(check, -1); error != 0) return error;
    found = query.NextRow();
    return 0;
}

// The SQL Server cursor an update selects its row with, closed when the update is done
// (its errors do not matter then).
class ServerCursor {
public:
    ServerCursor(ODBCQuery& query, bool used) : mQuery(query), mUsed(used) {}
    ~ServerCursor() { Close(); }
    DBError Open(const unistring& declare) {
        if (!mUsed) return mQuery.ExecuteDirect(declare, -1);
        mOpen = true;
        if (DBError error = mQuery.ExecuteDirect(declare, -1); error != 0) return error;
        for (const unistring& statement : QXODBC::CursorOpenStatements())
            if (DBError error = mQuery.ExecuteDirect(statement, -1); error != 0) return error;
        return 0;
    }
    void Close() {
        if (!mOpen) return;
        mOpen = false;
        for (const unistring& statement : QXODBC::CursorCloseStatements()) (void)mQuery.ExecuteDirect(statement, -1);
    }

private:
    ODBCQuery& mQuery;
    bool mUsed;
    bool mOpen = false;
};

}  // namespace

DBError DBOdbcSource::ValidateRowForInsert(SQLTableInfo& info, TransactionContext& context,
                                           const HBSerialKey<5>& table, const HBSerialKey<9>& rid,
                                           const HBPosition* row) {
    ODBCConnection& connection = *context.mConnection;
    const WriteDialect dialect = DialectOf(connection);
    if (dialect == WriteDialect::kNone) return kNoInsertDialect;
    if (info.GetFullFieldList().empty())
        if (RefCountedObjPtr<DBFieldCatalog> catalog = mFileUser->GetFieldCatalog(table))
            info.GenerateFieldList(*catalog);
    RowWriter writer(*mFileUser, info, *context.mQuery, table, rid, row, nullptr);
    const unistring fullName = info.BuildFullName();
    const WriteStatement insert = QXODBC::InsertStatement(dialect, fullName, writer.Columns(dialect, true));
    ODBCQuery& query = *context.mQuery;
    DBOdbcSource::TransactionContext::Entry entry;
    entry.mTable = TableOf(table);
    entry.mRid = rid.GetSerialKeyValue();
    entry.mKey = KeyValues(info.GetKeyFields().size());
    if (dialect == WriteDialect::kOracle) {
        unistring keyList;
        info.AppendFieldList(info.GetKeyFields(), keyList);
        if (DBError error = ExecuteAndFetchOracleRow(query, insert, fullName, keyList, entry.mKey); error != 0)
            return error;
    } else {
        if (DBError error = Run(query, insert); error != 0) return error;
        if (insert.mDeliversKey) {
            // The batch's last SELECT, or the OUTPUT clause, gives the new row's key.
            if (!query.NextRow()) return -1;
            entry.mKey.FetchKeyData(query);
        } else if (DBError error = writer.KeyAfter(true, nullptr, connection, entry.mKey); error != 0) {
            return error;
        }
    }
    context.mInserts.push_back(std::move(entry));
    return 0;
}

DBError DBOdbcSource::ValidateRowForUpdate(SQLTableInfo& info, TransactionContext& context,
                                           DBTransaction& transaction, const HBSerialKey<5>& table,
                                           const HBSerialKey<9>& rid, const HBPosition* row,
                                           const HBPosition& prior) {
    QXODBC::SQLRowKeyMap& map = info.GetRowKeyMap();
    KeyValues stored;
    if (DBError error = map.GetRowKeyValues(rid, stored); error != 0) return error;
    ODBCConnection& connection = *context.mConnection;
    const WriteDialect dialect = DialectOf(connection);
    if (dialect == WriteDialect::kNone) return kNoUpdateDialect;
    if (info.GetFullFieldList().empty())
        if (RefCountedObjPtr<DBFieldCatalog> catalog = mFileUser->GetFieldCatalog(table))
            info.GenerateFieldList(*catalog);
    RowWriter writer(*mFileUser, info, *context.mQuery, table, rid, row, &prior);
    const bool changes = writer.HasChanges();
    const unistring predicate = QXODBC::BuildRowIdPredicate(stored, info, false);
    // A key with no predicate would select (and update) every row.
    if (predicate.empty()) return QXODBC::SQLText::kRecordMissing;
    const unistring fullName = info.BuildFullName();
    unistring selectList;
    info.AppendFieldList(info.GetFullFieldList(), selectList);
    ODBCQuery& query = *context.mQuery;
    const bool sqlServer = dialect == WriteDialect::kSQLServer || dialect == WriteDialect::kSQLServer2000;
    ServerCursor serverCursor(query, sqlServer);
    if (DBError error = serverCursor.Open(QXODBC::SelectForUpdateStatement(
            dialect, fullName, selectList, predicate, changes, info.GetKeyKind() == SQLTableInfo::kUserChosen));
        error != 0)
        return error;
    const bool overwrite = transaction.IsOverrideAccepted();
    if (query.NextRow()) {
        if (!overwrite && writer.DataDidChange()) return DBTransaction::kOverridable;
        const WriteStatement update = QXODBC::UpdateStatement(dialect, fullName, writer.Columns(dialect, false), predicate);
        // Nothing changed for real: no statement, nothing to settle.
        if (update.mSQL.empty()) return 0;
        DBOdbcSource::TransactionContext::Entry entry;
        entry.mTable = TableOf(table);
        entry.mRid = rid.GetSerialKeyValue();
        entry.mKey = KeyValues(info.GetKeyFields().size());
        const auto vanished = [&] { context.mVanished.emplace(TableOf(table), rid.GetSerialKeyValue()); };
        switch (dialect) {
            case WriteDialect::kOracle: {
                unistring keyList;
                info.AppendFieldList(info.GetKeyFields(), keyList);
                const DBError error = ExecuteAndFetchOracleRow(query, update, fullName, keyList, entry.mKey);
                // The row went from the server meanwhile: nothing is left to settle.
                if (error == QXODBC::SQLText::kRecordMissing) {
                    vanished();
                    return 0;
                }
                if (error != 0) return error;
                break;
            }
            case WriteDialect::kSQLServer: {
                if (DBError error = Run(query, update); error != 0) return error;
                if (!update.mDeliversKey) {
                    entry.mKey = stored;
                    break;
                }
                if (!query.NextRow()) return QXODBC::SQLText::kRecordMissing;
                entry.mKey.FetchKeyData(query);
                if (info.GetKeyKind() == SQLTableInfo::kUserChosen) {
                    // A key the user chose need not be unique: the row must still be found by it.
                    bool found = false;
                    const DBError error = TryPrimaryKeyFetch(info, query, entry.mKey, found);
                    if (error != 0 || !found) {
                        vanished();
                        return error;
                    }
                }
                break;
            }
            case WriteDialect::kSQLServer2000: {
                if (DBError error = query.ExecuteDirect(update.mSQL, -1); error != 0) return error;
                // The cursor's select list starts with the key columns: the updated row's key
                // is read through it, else rebuilt from the changed fields and looked up.
                bool settled = false;
                for (int attempt = 0; attempt < 4 && !settled; ++attempt) {
                    if (DBError error = query.ExecuteDirect(QXODBC::CursorFetchStatement(attempt), -1); error != 0)
                        return error;
                    if (!query.NextRow()) continue;
                    entry.mKey.FetchKeyData(query);
                    if (DBError error = query.ExecuteDirect(QXODBC::CursorFetchStatusStatement(), -1); error != 0)
                        return error;
                    bool null = true;
                    settled = query.NextRow() && query.GetColumnUnistringData(0, &null) == Ascii("0") && !null;
                }
                if (!settled) {
                    if (DBError error = writer.KeyAfter(false, &stored, connection, entry.mKey); error != 0)
                        return error;
                    bool found = false;
                    if (DBError error = TryPrimaryKeyFetch(info, query, entry.mKey, found); error != 0)
                        return error;
                    if (!found) {
                        vanished();
                        return 0;
                    }
                }
                break;
            }
            default: {
                if (DBError error = Run(query, update); error != 0) return error;
                if (DBError error = writer.KeyAfter(false, &stored, connection, entry.mKey); error != 0)
                    return error;
                // The row is looked for by its key afterwards: one the update made unreachable is gone.
                bool found = false;
                if (DBError error = TryPrimaryKeyFetch(info, query, entry.mKey, found); error != 0) return error;
                if (!found) {
                    vanished();
                    return 0;
                }
                break;
            }
        }
        context.mUpdates.push_back(std::move(entry));
        return 0;
    }
    serverCursor.Close();
    // The row is gone from the server.
    if (!overwrite) return DBTransaction::kOverridable;
    // Accepted: the row is written again as a new one, without the values the server sets.
    map.DeleteKeyValues(rid);
    (void)map.GetDeletedList().Remove(rid);
    (void)map.GetCreatedList().Add(rid);
    AddToTransaction(transaction, table, rid);
    RefCountedObjPtr<DBFieldCatalog> catalog = mFileUser->GetFieldCatalog(table);
    if (row && row->IsValid()) {
        HBPosition edited(*row);
        for (const auto& column : info.GetFullFieldList()) {
            if (column.mField == KNull) continue;
            const DBField field(*mFileUser, table, column.mField);
            if ((uint32_t(field.GetOptions()) & kUnmodifiableOption) && edited.Get(column.mField) != HBPosition::kNoEntry)
                (void)edited.Delete(column.mField);
        }
    }
    DBRecordCursor cursor(*mFileUser, table, rid);
    transaction.AddRow(cursor, DBTransaction::kRowStateNew, false);
    return ValidateRowForInsert(info, context, table, rid, row);
}

DBError DBOdbcSource::ValidateRowForDelete(SQLTableInfo& info, TransactionContext& context,
                                           const HBSerialKey<5>& table, const HBSerialKey<9>& rid) {
    (void)table;
    QXODBC::SQLRowKeyMap& map = info.GetRowKeyMap();
    // A record created in this file has no row yet.
    if (map.GetCreatedList().IsSet(rid)) return 0;
    KeyValues stored;
    const DBError read = map.GetRowKeyValues(rid, stored);
    if (read == QXODBC::SQLText::kRecordMissing) return 0;
    if (read != 0) return read;
    const unistring predicate = QXODBC::BuildRowIdPredicate(stored, info, false);
    // A key with no predicate would delete every row.
    if (predicate.empty()) return QXODBC::SQLText::kRecordMissing;
    std::unique_ptr<ODBCQuery> query = context.mConnection->NewQuery(false);
    return query->ExecuteDirect(Ascii("DELETE FROM ") + info.BuildFullName() + Ascii(" WHERE ") + predicate, -1);
}

DBError DBOdbcSource::FinishValidates(DBTransaction& transaction, DBError& error) {
    if (transaction.IsSkippingInvalidRows()) return error;
    if (error == 0 && !transaction.HasUnhandledFieldErrors()) return error;
    const auto found = mTransactions.find(transaction.GetId());
    if (found == mTransactions.end()) return error;
    // The pass failed: what it wrote is undone, and the next pass writes it again.
    found->second->mConnection->Commit(1);
    found->second->ForgetPass();
    return error;
}

DBError DBOdbcSource::FinishRow(DBTransaction& transaction, const HBSerialKey<5>& table, const HBSerialKey<9>& rid,
                                const HBPosition*, const HBPosition&, int state, bool revert) const {
    if (revert) return 0;
    auto* self = const_cast<DBOdbcSource*>(this);
    SQLTableInfo* info = nullptr;
    if (DBError error = GetSQLTableInfo(table, info); error != 0) return error;
    TransactionContext* context = nullptr;
    if (DBError error = self->GetTransactionContext(transaction, context); error != 0) return error;
    QXODBC::SQLRowKeyMap& map = info->GetRowKeyMap();
    const TableBytes tableId = TableOf(table);
    const uint64_t id = rid.GetSerialKeyValue();
    if (state == DBTransaction::kRowStateNew) {
        for (auto& entry : context->mInserts) {
            if (entry.mTable != tableId || entry.mRid != id) continue;
            HBSerialKey<9> owner{std::in_place, 0};
            if (map.GetRowId(entry.mKey, owner, true)) {
                // The key values are new: they belong to the record now.
                map.UpdateKeyValues(rid, owner);
                Notify(*mFileUser, table, rid, 0x1201);
                ForgetStoredRow(*mFileUser, table, rid);
            } else {
                // A record read before holds the row: the new record gives way to it.
                Notify(*mFileUser, table, rid, kRowsVanished);
                Notify(*mFileUser, table, owner, 0x1201);
                ForgetStoredRow(*mFileUser, table, owner);
            }
            break;
        }
    } else if (state == DBTransaction::kRowStateOpen) {
        uint32_t kind = 0;
        if (context->mVanished.count({tableId, id})) {
            map.DeleteKeyValues(rid);
            kind = 0x400;
        } else {
            bool any = false;
            for (auto& entry : context->mUpdates)
                if (entry.mTable == tableId && entry.mRid == id) {
                    map.ReplaceKeyValues(rid, entry.mKey);
                    any = true;
                }
            if (!any) return 0;
            kind = 0x200;
        }
        ForgetStoredRow(*mFileUser, table, rid);
        Notify(*mFileUser, table, rid, kind | 0x1001);
    } else if (state == DBTransaction::kRowStateDeleted) {
        if (!map.GetCreatedList().IsSet(rid)) {
            map.DeleteKeyValues(rid);
            Notify(*mFileUser, table, rid, kRowsVanished);
        }
    }
    return 0;
}

DBError DBOdbcSource::FinishTransaction(DBTransaction& transaction, bool revert) {
    DBError result = 0;
    const auto found = mTransactions.find(transaction.GetId());
    if (found != mTransactions.end()) {
        result = found->second->mConnection->Commit(revert ? 1 : 0);
        mTransactions.erase(found);
    }
    const auto created = mCreatedInTransaction.find(transaction.GetId());
    if (created != mCreatedInTransaction.end()) {
        for (const auto& [table, rids] : created->second) {
            const auto info = mTables.find(table);
            if (info == mTables.end() || !info->second) continue;
            DBRidList& list = info->second->GetRowKeyMap().GetCreatedList();
            for (uint64_t rid : rids) (void)list.Remove(HBSerialKey<9>(rid));
        }
        mCreatedInTransaction.erase(created);
    }
    return result;
}

bool DBOdbcSource::HasTransactionContext(const DBTransaction& transaction) const {
    return mTransactions.count(transaction.GetId()) != 0;
}

}  // namespace Quarn
