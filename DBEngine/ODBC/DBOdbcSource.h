#pragma once
// The external SQL source of a file reference of type "odbc": its tables live in a database
// the host reaches through its driver layer, under the reference's data source name. The
// source connects with the reference's account (or the one the session asks the user for)
// and accepts only the kinds of server whose SQL it writes.

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "DBEngine/ODBC/DBSQLDataSource.h"
#include "DBEngine/ODBC/KeyValues.h"
#include "DBEngine/ODBC/QXODBC.h"

namespace Quarn {

class DBField;

namespace QXODBC {
class ODBCConnection;
class SQLTableInfo;
}

class DBOdbcSource : public DBSQLDataSource {
public:
    // A server other than those below, or one whose identifiers cannot be quoted safely.
    static constexpr int kUnsupportedServer = 417;
    // Hosts of this version or older serve no external source.
    static constexpr uint32_t kOldestHostVersion = 9;

    DBOdbcSource(const DBFileUser* fileUser, const HBSerialKey<5>& key, const unistring& dataSourceName);
    ~DBOdbcSource() override;

    // The connection while connected, else null.
    QXODBC::ODBCConnection* GetConnection() const { return mConnection.get(); }
    // Every identifier is quoted (Oracle).
    bool AlwaysQuotes() const { return mAlwaysQuote; }

    // Whether a server of the DBMS type with that identifier quote character is served.
    static bool IsSupportedServer(int32_t dbmsType, unsigned short quote);

    // Option bits of OnSyncTable: make fields for new columns, check a user-chosen key is
    // unique, reset the table's proxy afterwards.
    enum : unsigned long { kSyncCreateFields = 0x1, kSyncCheckKey = 0x2, kSyncResetProxy = 0x4 };
    static constexpr int kNameClash = 8212;
    // The description of a synchronised table: 106 for none, its stored error, 416 for one
    // without a key.
    DBError GetSQLTableInfo(const HBSerialKey<5>& table, QXODBC::SQLTableInfo*& info) const;
    // Gives the field open for editing the type, options and validation of its column.
    DBError SetFieldProperties(QXODBC::SQLTableInfo& info, long column, DBField& field) const;
    // A MySQL time field keeps its validation: 0x4000 and true; false otherwise.
    bool OnGetValidationOptions(const DBField& field, uint32_t& options) const;

    // ---- rows ----
    static constexpr long kLoadTaskId = 137;
    static constexpr long kKeyPageRows = 1000;
    static constexpr size_t kMissingRowBatch = 250;
    static constexpr uint32_t kRowsAppeared = 0x1101;
    static constexpr uint32_t kRowsVanished = 0x1401;

    void EnableDataFetch(const HBSerialKey<5>& table, bool on) override;
    bool IsDataFetchEnabled(const HBSerialKey<5>& table) const override;
    // Reads the rows of the list (its ids without key values bound first, by key queries
    // in key order) into the file user's temporary file. force: also while fetching is
    // off. 101 when the list's first id has no row.
    DBError LoadDataFromRidList(const HBSerialKey<5>& table, const DBAbstractRidList& rids, bool force);
    // Runs a statement that selects the key columns first, in key order, and puts the ids
    // of its rows into list (emptied first unless append), ids made for new rows announced.
    DBError QueryToRidList(const HBSerialKey<5>& table, DBAbstractRidList& list, const unistring& sql,
                           int64_t expected, bool append);

    // ---- finds, joins and value lists ----
    DBError Find(const DBFindSubRow& row, DBAbstractRidList& found, const DBAbstractRidList& base, bool baseIsAll,
                 Task& task, std::vector<const DBFinder*>& leftovers) override;
    // The related set's records in this source's table: one SELECT of the key columns for
    // as many source records as fit a statement.
    DBError PerformJoin(DBRelatedSet& set, const HBSerialKey<5>& from, const HBSerialKey<5>& to) override;
    // Fills the temporary table with the list's distinct values, sorted as the list is.
    DBError LoadValueList(const DBValueList& list, const DBFileUser& user, const HBSerialKey<5>& tempTable,
                          const DBFieldSpec& first, const DBFieldSpec& second,
                          const HBSerialKey<5>& sourceTable) override;

    // ---- writing rows ----
    // An insert or update on a server whose SQL this source does not write.
    static constexpr int kNoInsertDialect = 2;
    static constexpr int kNoUpdateDialect = 1413;
    DBError CreateRecord(DBTransaction& transaction, const HBSerialKey<5>& table, HBSerialKey<9>& rid) const override;
    DBError ValidateRow(DBTransaction& transaction, const HBSerialKey<5>& table, const HBSerialKey<9>& rid,
                        const HBPosition* row, const HBPosition& prior, int state) override;
    DBError FinishValidates(DBTransaction& transaction, DBError& error) override;
    DBError FinishRow(DBTransaction& transaction, const HBSerialKey<5>& table, const HBSerialKey<9>& rid,
                      const HBPosition* row, const HBPosition& prior, int state, bool revert) const override;
    DBError FinishTransaction(DBTransaction& transaction, bool revert) override;
    // Whether a transaction holds a context (its own connection) on this source.
    bool HasTransactionContext(const DBTransaction& transaction) const;

protected:
    // Runs what SQL can say of the sub-row's finders as one SELECT of the key columns into
    // found (within base unless baseIsAll) and puts the rest into leftovers.
    DBError OnFind(const DBFindSubRow& row, DBAbstractRidList& found, const DBAbstractRidList& base, bool baseIsAll,
                   Task& task, std::vector<const DBFinder*>& leftovers);
    DBError OnLoadValueList(const DBValueList& list, const DBFileUser& user, const HBSerialKey<5>& tempTable,
                            const DBFieldSpec& first, const DBFieldSpec& second, const HBSerialKey<5>& occurrence);
    DBError OnConnect() override;
    DBError OnDisconnect() override;
    // 0 while not connected; else the table's description (inside a schema edit the
    // edit's own when there is one).
    DBError OnLookupTable(const HBSerialKey<5>&, DBSchema*) override;
    void GetSpecificAuthInfo(const DBFileReference& reference, DBAuthenticationInfo& info) const override;
    // Brings the table's fields in line with its SQL table's columns.
    DBError OnSyncTable(DBTable& table, unsigned long options) override;
    RefCountedObjPtr<DBTableIdentity> OnTableIdentityFactory() override;
    DBError OnLoadMasterList(DBRidList& list, const HBSerialKey<5>& table) override;
    DBError OnLoadData(const HBSerialKey<5>& table, const DBAbstractRidList& rids) override;
    DBError OnLoadData(const HBSerialKey<5>& table, const HBSerialKey<9>& rid) override;
    DBError OnTouchRows(const HBSerialKey<5>& table, const DBAbstractRidList& rids) override;
    DBError OnGetUniqueIdForRowKey(const HBSerialKey<5>& table, const HBSerialKey<9>& rid, unistring& text) override;
    DBError OnGetRowKeyForUniqueId(const HBSerialKey<5>& table, const unistring& text, HBSerialKey<9>& rid) override;
    DBError OnRowExists(const HBSerialKey<5>& table, const HBSerialKey<9>& rid, bool& exists) override;
    // The tables of the source's database the criteria select; 117 while not connected.
    DBError OnGetTableList(const QXODBC::TableListCriteria& criteria, std::vector<QXODBC::TableInfo>& out) override;
    // Only a SQL Server timestamp column shown as a date, time or timestamp may switch
    // among those three types (0x38).
    bool OnCanChangeDatatype(const HBSerialKey<5>& table, const unistring& column, uint32_t& types,
                             DBSchema* schema) override;

private:
    // What one engine transaction wrote through this source: the rows inserted and updated
    // in the current validation pass with their key values afterwards, the updated rows the
    // server no longer had, and the connection (and SQL transaction) they were written on.
    struct TransactionContext {
        struct Entry {
            std::basic_string<unsigned char> mTable;
            uint64_t mRid = 0;
            QXODBC::KeyValues mKey;
        };
        std::vector<Entry> mInserts, mUpdates;
        std::set<std::pair<std::basic_string<unsigned char>, uint64_t>> mVanished;
        std::unique_ptr<QXODBC::ODBCConnection> mConnection;
        std::unique_ptr<QXODBC::ODBCQuery> mQuery;

        TransactionContext() {
            mInserts.reserve(128);
            mUpdates.reserve(128);
        }
        ~TransactionContext() {
            mQuery.reset();
            if (mConnection) (void)mConnection->Disconnect(true, false);
        }
        void ForgetPass() {
            mInserts.clear();
            mUpdates.clear();
            mVanished.clear();
        }
    };
    // The transaction's context, made (and connected) when missing; a failed connect keeps none.
    DBError GetTransactionContext(DBTransaction& transaction, TransactionContext*& context);
    void AddToTransaction(DBTransaction& transaction, const HBSerialKey<5>& table, const HBSerialKey<9>& rid);
    DBError ValidateRowForInsert(QXODBC::SQLTableInfo& info, TransactionContext& context, const HBSerialKey<5>& table,
                                 const HBSerialKey<9>& rid, const HBPosition* row);
    DBError ValidateRowForUpdate(QXODBC::SQLTableInfo& info, TransactionContext& context, DBTransaction& transaction,
                                 const HBSerialKey<5>& table, const HBSerialKey<9>& rid, const HBPosition* row,
                                 const HBPosition& prior);
    DBError ValidateRowForDelete(QXODBC::SQLTableInfo& info, TransactionContext& context, const HBSerialKey<5>& table,
                                 const HBSerialKey<9>& rid);

    using TableMap = std::map<std::basic_string<unsigned char>, std::unique_ptr<QXODBC::SQLTableInfo>>;
    // The descriptions of the committed schema's tables, and of those synchronised inside
    // an open schema edit.
    TableMap mTables, mPending;
    std::unique_ptr<QXODBC::ODBCConnection> mConnection;
    bool mAlwaysQuote = false;
    // Engine transaction id to its context, and to the records it created per table.
    std::map<uint32_t, std::unique_ptr<TransactionContext>> mTransactions;
    std::map<uint32_t, std::map<std::basic_string<unsigned char>, std::vector<uint64_t>>> mCreatedInTransaction;
};

}  // namespace Quarn
