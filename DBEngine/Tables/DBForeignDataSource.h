#pragma once
// The external SQL source a table's records come from. Its records are loaded into the
// file user's temporary file on demand, one at a time or a list at once. Until the
// external-source subsystem exists every load and connection is refused, never answered as done.

#include <vector>

#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"

namespace Quarn {

class DBAbstractRidList;
class DBFieldSpec;
class DBFileUser;
class DBFindSubRow;
class DBFinder;
class DBValueList;
class DBRelatedSet;
class Task;
class DBRidList;
class DBTransaction;
class HBPosition;

class DBForeignDataSource {
public:
    // What the source cannot do before the external-source subsystem exists.
    static constexpr int kUnavailable = 3;

    virtual ~DBForeignDataSource() = default;
    // Loads the records of the base table named by the list into the temporary file.
    virtual DBError LoadData(const HBSerialKey<5>&, const DBAbstractRidList&) const { return kUnavailable; }
    // Loads one record.
    virtual DBError LoadData(const HBSerialKey<5>&, const HBSerialKey<9>&) const { return kUnavailable; }
    // Issues the id of a new record of the base table in the transaction.
    virtual DBError CreateRecord(DBTransaction&, const HBSerialKey<5>&, HBSerialKey<9>&) const {
        return kUnavailable;
    }
    // Finishes a record of a transaction at commit or revert (the record's data, the
    // transaction's rows of the table, its state).
    // Connects to the source; 0 when connected. While the failed-connection mark is set a
    // source answers 117 without trying again.
    virtual DBError Connect() { return kUnavailable; }
    virtual bool IsConnected() const { return false; }
    virtual DBError Disconnect() { return kUnavailable; }
    bool HasConnectFailed() const { return mConnectFailed; }
    void SetConnectFailed(bool failed) { mConnectFailed = failed; }
    // Finds the base table in the source.
    virtual DBError LookupTable(const HBSerialKey<5>&) { return kUnavailable; }
    // Fills the list with the ids of every record of the base table.
    virtual DBError LoadMasterList(const HBSerialKey<5>&, DBRidList&) { return kUnavailable; }
    // Lets (or stops) the base table's records be fetched.
    virtual void EnableDataFetch(const HBSerialKey<5>&, bool) {}
    // The source tells the engine of its own changes; otherwise a moved table is taken as
    // wholly modified.
    virtual bool HandlesNotifications() const { return false; }
    virtual DBError FinishRow(DBTransaction&, const HBSerialKey<5>&, const HBSerialKey<9>&, const HBPosition*,
                              const HBPosition&, int, bool) const {
        return kUnavailable;
    }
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
    bool mConnectFailed = false;
};

}  // namespace Quarn
