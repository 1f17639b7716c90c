#pragma once
// The table update that follows a committed field catalog edit: it applies the table's
// deferred-operation list to the records and then deletes the list. Until the record pass
// is there only a list without record work (renames and the like) is applied; a list
// asking for record work is refused with error 3 and stays in the file, so that a later
// open applies it.

#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"

namespace Quarn {

class DBFileUser;
class RCConnection;

class TableUpdater {
public:
    TableUpdater(const DBFileUser& fileUser, const HBSerialKey<5>& table);
    TableUpdater(const TableUpdater&) = delete;
    TableUpdater& operator=(const TableUpdater&) = delete;

    // The whole update for a session (connection: the guest's on a host, else null).
    // lockFirst takes the table lock before touching the list and gives it back after;
    // the lock manager's refusal is the result and the list stays.
    DBError DoUpdate(unsigned long sessionId, RCConnection* connection, bool lockFirst);

private:
    const DBFileUser& mFileUser;
    HBSerialKey<5> mTableKey;
};

class RCUpdateTable {
public:
    // Runs the table update of a committed field edit: in this process for a file on the
    // device; a hosted file's update needs the host, which is refused with error 3 until
    // it can be asked.
    static DBError Call(const DBFileUser& fileUser, const HBSerialKey<5>& table);
};

}  // namespace Quarn
