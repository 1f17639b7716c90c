#pragma once
// The external SQL source a table's records come from: one per file user and file
// reference, kept in the file user's map and shared by reference count. Its records are
// loaded into the file user's temporary file on demand, one at a time or a list at once.
// The public operations connect first where they need the source; the On... hooks are what
// a concrete source implements, and a hook no source implements yet refuses with 3.

#include <vector>

#include "DBEngine/Sessions/DBAuthenticationInfo.h"
#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"
#include "Support/Runtime/RefCountedObj.h"
#include "Support/Text/unistring.h"

namespace Quarn {

class DBAbstractRidList;
class DBFieldCatalog;
class DBFieldSpec;
class DBFileReference;
class DBFileUser;
class DBSchema;
class DBTable;
class DBTableIdentity;
class DBFindSubRow;
class DBFinder;
class DBValueList;
class DBRelatedSet;
class Task;
class DBRidList;
class DBTransaction;
class HBPosition;

namespace QXODBC {
struct TableInfo;
struct TableListCriteria;
}

class DBForeignDataSource : public RefCountedObj {
public:
    // What a hook no source implements yet answers.
    static constexpr int kUnavailable = 3;
    // Errors of the facade: the reference cannot be served or the connection failed (117),
    // the reference is gone (114), the login was given up after five attempts (214).
    static constexpr int kSourceUnusable = 117;
    static constexpr int kReferenceMissing = 114;
    static constexpr int kLoginGivenUp = 214;
    static constexpr int kMaxLoginAttempts = 5;
    enum DataSourceType : int32_t { kODBCSource = 10, kOtherSource = 11, kDeadSource = 100 };

    DBForeignDataSource() = default;
    // A source of the reference key of the file user (not counted), named by the name
    // element of the reference's first path.
    DBForeignDataSource(DataSourceType type, const DBFileUser* fileUser, const HBSerialKey<5>& key,
                        const unistring& name);
    ~DBForeignDataSource() override = default;

    // The source a reference gets: an ODBC source for a first path of type "odbc", else a
    // dead one (also for a host's own file user and in an engine of application type 2).
    // It is not connected; the caller's pointer takes the first reference.
    static DBForeignDataSource* FactoryCreate(const DBFileReference& reference);

    DataSourceType GetType() const { return mType; }
    const unistring& GetDataSourceName() const { return mDataSourceName; }
    const HBSerialKey<5>& GetKey() const { return mKey; }
    const DBFileUser* GetFileUser() const { return mFileUser; }

    // Loads the records of the base table named by the list into the temporary file.
    virtual DBError LoadData(const HBSerialKey<5>& table, const DBAbstractRidList& rids);
    // Loads one record.
    virtual DBError LoadData(const HBSerialKey<5>& table, const HBSerialKey<9>& rid);
    // Loads the records of the list even while fetching is off (a transaction looking at
    // rows it deleted).
    virtual DBError TouchRows(const HBSerialKey<5>& table, const DBAbstractRidList& rids);
    // The textual identity of a record's row, and the record of such a text (it gets an
    // id when the table holds the row).
    virtual DBError GetUniqueIdForRowKey(const HBSerialKey<5>& table, const HBSerialKey<9>& rid, unistring& text);
    virtual DBError GetRowKeyForUniqueId(const HBSerialKey<5>& table, const unistring& text, HBSerialKey<9>& rid);
    // Whether the record's row is still in the source; exists is left alone on an error.
    virtual DBError RowExists(const HBSerialKey<5>& table, const HBSerialKey<9>& rid, bool& exists);
    // Issues the id of a new record of the base table in the transaction.
    virtual DBError CreateRecord(DBTransaction&, const HBSerialKey<5>&, HBSerialKey<9>&) const {
        return kUnavailable;
    }
    // Finishes a record of a transaction at commit or revert (the record's data, the
    // transaction's rows of the table, its state).
    // Connects to the source (with the schema of an open schema edit, or none); 0 when
    // connected. A refused login asks the session for an account, at most five times
    // (then 214); every failure is told to the session and answered 117. While the
    // failed-connection mark is set a source answers 117 without trying again, until
    // Disconnect clears it. A new connection synchronises every table of the reference.
    virtual DBError Connect() { return Connect(static_cast<DBSchema*>(nullptr)); }
    DBError Connect(DBSchema* schema);
    DBError Connect(const DBFileReference& reference, DBSchema* schema);
    virtual bool IsConnected() const { return mConnected; }
    // Drops the connection and makes the tables using the source flush what they hold of
    // it; 0 on a source never connected. Clears the failed-connection mark.
    virtual DBError Disconnect();
    bool HasConnectFailed() const { return mConnectFailed; }
    void SetConnectFailed(bool failed) { mConnectFailed = failed; }
    // The account of the current or last connection attempt.
    const DBAuthenticationInfo& GetAuthInfo() const { return mAuthInfo; }
    // Brings one table's fields in line with its SQL table; 0 and nothing done unless
    // connected.
    DBError SyncTable(DBTable& table, unsigned long options);
    // Synchronises every table of this source's reference in the schema's table catalog
    // (the file user's without one), options 4, results ignored; nothing unless connected.
    void SyncAllTables(DBSchema* schema);
    // An empty identity of the source's kind, for a table's stored identity to be read into.
    RefCountedObjPtr<DBTableIdentity> TableIdentityFactory();
    // Gives every shadow data field of the catalog field type 0 (committed), so that a
    // field whose column is gone stays so after its table is read again; -1 without one.
    static DBError InvalidateShadowFields(DBFieldCatalog* catalog);
    // Finds the base table in the source.
    virtual DBError LookupTable(const HBSerialKey<5>& table) { return LookupTable(table, nullptr); }
    DBError LookupTable(const HBSerialKey<5>& table, DBSchema* schema) { return OnLookupTable(table, schema); }
    // Fills the list with the ids of every record of the base table (emptied when the
    // source does not connect).
    virtual DBError LoadMasterList(const HBSerialKey<5>& table, DBRidList& list);
    // Lets (or stops) the base table's records be fetched.
    virtual void EnableDataFetch(const HBSerialKey<5>&, bool) {}
    virtual bool IsDataFetchEnabled(const HBSerialKey<5>&) const { return false; }
    // The source's tables the criteria select, each with its identity (emptied when the
    // source does not connect).
    DBError GetTableList(const QXODBC::TableListCriteria& criteria, std::vector<QXODBC::TableInfo>& out);
    // Whether the table's column may switch among the data types set in types (bit n for
    // data type n); types is filled either way. Does not connect.
    bool CanChangeDatatype(const HBSerialKey<5>& table, const unistring& column, uint32_t& types, DBSchema* schema) {
        return OnCanChangeDatatype(table, column, types, schema);
    }
    // The source tells the engine of its own changes; otherwise a moved table is taken as
    // wholly modified.
    virtual bool HandlesNotifications() const { return false; }
    virtual DBError FinishRow(DBTransaction&, const HBSerialKey<5>&, const HBSerialKey<9>&, const HBPosition*,
                              const HBPosition&, int, bool) const {
        return kUnavailable;
    }
    // Writes a row of the transaction (row: the record as edited; prior: the transaction's
    // rows of the table, holding each changed field's first value) in the validation pass.
    virtual DBError ValidateRow(DBTransaction&, const HBSerialKey<5>&, const HBSerialKey<9>&, const HBPosition*,
                                const HBPosition&, int) {
        return kUnavailable;
    }
    // Ends a validation pass with its error (returned as given); a failed pass undoes what
    // it wrote.
    virtual DBError FinishValidates(DBTransaction&, DBError& error) { return error; }
    // Commits (revert: rolls back) what the transaction wrote; nothing left to end answers 0.
    virtual DBError FinishTransaction(DBTransaction&, bool) { return 0; }
    // Runs a find request's criteria on the source's table into result (within base; all
    // of the table when baseIsAll) and puts into leftovers the finders it cannot run,
    // for testing in this process.
    virtual DBError Find(const DBFindSubRow&, DBAbstractRidList&, const DBAbstractRidList&, bool, Task&,
                         std::vector<const DBFinder*>&) {
        return kUnavailable;
    }
    // Connects when needed and fills the temporary table's first (and second) field with the
    // list's values from the source table.
    virtual DBError LoadValueList(const DBValueList&, const DBFileUser&, const HBSerialKey<5>& /*tempTable*/,
                                  const DBFieldSpec& /*first*/, const DBFieldSpec& /*second*/,
                                  const HBSerialKey<5>& /*sourceTable*/) {
        return kUnavailable;
    }
    // Fills a related set whose records are the source's, from the source occurrence to
    // the target occurrence.
    virtual DBError PerformJoin(DBRelatedSet&, const HBSerialKey<5>&, const HBSerialKey<5>&) {
        return kUnavailable;
    }

protected:
    // ---- hooks ----
    virtual DBError OnConnect() { return kUnavailable; }
    virtual DBError OnDisconnect() { return kUnavailable; }
    virtual DBError OnLookupTable(const HBSerialKey<5>&, DBSchema*) { return kUnavailable; }
    virtual DBError OnSyncTable(DBTable&, unsigned long) { return kUnavailable; }
    virtual DBError OnLoadMasterList(DBRidList&, const HBSerialKey<5>&) { return kUnavailable; }
    virtual DBError OnLoadData(const HBSerialKey<5>&, const DBAbstractRidList&) { return kUnavailable; }
    virtual DBError OnLoadData(const HBSerialKey<5>&, const HBSerialKey<9>&) { return kUnavailable; }
    virtual DBError OnTouchRows(const HBSerialKey<5>&, const DBAbstractRidList&) { return kUnavailable; }
    virtual DBError OnGetUniqueIdForRowKey(const HBSerialKey<5>&, const HBSerialKey<9>&, unistring&) {
        return kUnavailable;
    }
    virtual DBError OnGetRowKeyForUniqueId(const HBSerialKey<5>&, const unistring&, HBSerialKey<9>&) {
        return kUnavailable;
    }
    virtual DBError OnRowExists(const HBSerialKey<5>&, const HBSerialKey<9>&, bool&) { return kUnavailable; }
    virtual RefCountedObjPtr<DBTableIdentity> OnTableIdentityFactory();
    virtual DBError OnGetTableList(const QXODBC::TableListCriteria&, std::vector<QXODBC::TableInfo>&) {
        return kUnavailable;
    }
    virtual bool OnCanChangeDatatype(const HBSerialKey<5>&, const unistring&, uint32_t& types, DBSchema*) {
        types = 0;
        return false;
    }
    // The account to try first.
    virtual void GetSpecificAuthInfo(const DBFileReference&, DBAuthenticationInfo& info) const {
        info = DBAuthenticationInfo::sEmptyInfo;
    }

    bool mConnected = false;
    bool mConnectFailed = false;
    DataSourceType mType = kDeadSource;
    unistring mDataSourceName;
    const DBFileUser* mFileUser = nullptr;
    HBSerialKey<5> mKey{std::in_place, 0};
    DBAuthenticationInfo mAuthInfo;
};

// The source of a reference that cannot be served: every hook answers its one error,
// 117 when the reference exists, 114 when not.
class DBDeadSource : public DBForeignDataSource {
public:
    DBDeadSource(const DBFileUser* fileUser, const HBSerialKey<5>& key, const unistring& name, DBError error);
    const DBError& GetError() const { return mError; }
    DBError LoadData(const HBSerialKey<5>&, const DBAbstractRidList&) override { return mError; }
    DBError LoadData(const HBSerialKey<5>&, const HBSerialKey<9>&) override { return mError; }
    DBError TouchRows(const HBSerialKey<5>&, const DBAbstractRidList&) override { return mError; }
    DBError GetUniqueIdForRowKey(const HBSerialKey<5>&, const HBSerialKey<9>&, unistring&) override { return mError; }
    DBError GetRowKeyForUniqueId(const HBSerialKey<5>&, const unistring&, HBSerialKey<9>&) override { return mError; }
    DBError RowExists(const HBSerialKey<5>&, const HBSerialKey<9>&, bool&) override { return mError; }
    DBError CreateRecord(DBTransaction&, const HBSerialKey<5>&, HBSerialKey<9>&) const override { return mError; }
    DBError FinishRow(DBTransaction&, const HBSerialKey<5>&, const HBSerialKey<9>&, const HBPosition*,
                      const HBPosition&, int, bool) const override {
        return mError;
    }
    DBError ValidateRow(DBTransaction&, const HBSerialKey<5>&, const HBSerialKey<9>&, const HBPosition*,
                        const HBPosition&, int) override {
        return mError;
    }
    DBError Find(const DBFindSubRow&, DBAbstractRidList&, const DBAbstractRidList&, bool, Task&,
                 std::vector<const DBFinder*>&) override {
        return mError;
    }
    DBError LoadValueList(const DBValueList&, const DBFileUser&, const HBSerialKey<5>&, const DBFieldSpec&,
                          const DBFieldSpec&, const HBSerialKey<5>&) override {
        return mError;
    }
    DBError PerformJoin(DBRelatedSet&, const HBSerialKey<5>&, const HBSerialKey<5>&) override { return mError; }

protected:
    DBError OnConnect() override { return mError; }
    DBError OnDisconnect() override { return mError; }
    DBError OnLookupTable(const HBSerialKey<5>&, DBSchema*) override { return mError; }
    DBError OnSyncTable(DBTable&, unsigned long) override { return mError; }
    DBError OnLoadMasterList(DBRidList&, const HBSerialKey<5>&) override { return mError; }
    RefCountedObjPtr<DBTableIdentity> OnTableIdentityFactory() override;
    DBError OnGetTableList(const QXODBC::TableListCriteria&, std::vector<QXODBC::TableInfo>&) override {
        return mError;
    }

private:
    DBError mError;
};

}  // namespace Quarn
