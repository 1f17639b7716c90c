// Record-level access filtering of a record-id list: the records the file user's privilege
// set hides by its viewing calculation leave the list.

#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Schema/DBAccess.h"
#include "DBEngine/Schema/DBPrivileges.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sets/DBRidList.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "Support/Runtime/Task.h"

namespace Quarn {

namespace {

// The task id of quick finds and access filtering.
constexpr long kFilterTaskId = 137;

// The open file is stopped: its records are kept away.
bool IsStopped(const DBFileUser& fileUser) {
    const DBFile* file = fileUser.GetDatabaseFile();
    return file && (file->GetStatusFlags() & DBFile::kStatusUnavailable) != 0;
}

}  // namespace

void DBAbstractRidList::FilterByAccess(const DBFileUser& fileUser, const HBSerialKey<5>& table) {
    const DBTableProxy* proxy = fileUser.GetTableProxy(table);
    const DBFileUser& user = proxy ? proxy->GetFileUser() : fileUser;
    if (user.HasGlobalAccess()) return;
    // Without a proxy the privilege set is asked directly: a missing proxy must not
    // show what the privilege set hides.
    RefCountedObjPtr<DBAccess> access;
    int level = 0;
    if (proxy) {
        access = proxy->GetTableAccess();
        level = proxy->GetRowAccessLevel(DBAccess::kView);
    } else if (const DBPrivilegesRef privileges = user.GetPrivileges()) {
        access = new DBAccess(user, table);
        level = privileges->GetRowAccessLevel(table, DBAccess::kView);
    }
    // Only viewing limited by a calculation is decided record by record.
    if (!access || level != 2) return;

    DBRecordCursor cursor(fileUser, table, DBRow::MakeKey(KBegin));
    // Registered, so that each removal below lets it go on after the removed id.
    DBRidListIter iter(this, true, true);
    Task task(kFilterTaskId, 1, 0, 0);
    task.Begin();
    HBSerialKey<9> rid;
    long long visited = 0;
    while (iter.NextRid(rid)) {
        // No record whose access was not decided may stay visible.
        if (IsStopped(fileUser) || !task.Continue(++visited)) {
            iter.Disassociate();
            Clear();
            break;
        }
        cursor.Set(rid);
        if (!access->HasRowAccess(DBAccess::kView, &cursor)) Remove(rid);
    }
    task.End();
    iter.Disassociate();
}

}  // namespace Quarn
