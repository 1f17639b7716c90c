#include "DBEngine/Fields/RCUpdateTable.h"

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Locks/DBLockManager.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"

namespace Quarn {

namespace {

using PathKey = HBKey<HBAbstractKey::kMaxLength>;

// Refused: the list needs a record pass, which this updater cannot make yet.
constexpr int kRecordWorkPending = 3;
// The database file is missing or read only.
constexpr int kFileNotWritable = 804;
constexpr unsigned long kNotifyAll = 0x201;

}  // namespace

TableUpdater::TableUpdater(const DBFileUser& fileUser, const HBSerialKey<5>& table) : mFileUser(fileUser) {
    mTableKey = table;
}

DBError TableUpdater::DoUpdate(unsigned long sessionId, RCConnection* connection, bool lockFirst) {
    HBFile* storage = mFileUser.GetDatabaseStorage();
    HBPosition root, list;
    PathKey path;
    path.Concat(mTableKey, KCatalog, KIndex, KDeferred);
    // Nothing pending: no lock, no work.
    if (!storage || !root.SetAnchorToRoot(storage) || !list.GetAnchor(root, path)) return 0;
    const DBFile* file = mFileUser.GetDatabaseFile();
    if (!file || file->IsReadOnly()) return kFileNotWritable;

    DBLockUser holder(mFileUser, 0);
    holder.mSession = static_cast<uint32_t>(sessionId);
    holder.mConnection = connection;
    PathKey lockPath;
    lockPath.Concat(mTableKey, KItems);
    std::unique_ptr<DBLock> lock;
    if (lockFirst) {
        DBError error = DBLockManager::Get().Lock(DBLockManager::kSharedEdit, holder, lockPath, 0, 0, lock);
        if (error != 0) return error;
    }

    // Entries are read in key order up to the end or the first that is not 4 bytes.
    bool recordWork = false;
    PathKey field;
    unsigned char flags[5];  // one byte more tells a longer value
    uint32_t size = 0;
    list.GetBegin();
    while (list.GetNext(field, flags, size, sizeof flags) == HBPosition::kValue && size == 4) {
        const unsigned long value = (unsigned long)flags[0] << 24 | (unsigned long)flags[1] << 16 |
                                    (unsigned long)flags[2] << 8 | flags[3];
        if (value & DBFieldCatalog::kRecordPassMask) recordWork = true;
    }
    list.Disassociate();

    DBError result = 0;
    if (recordWork) {
        result = kRecordWorkPending;
    } else if (!root.Delete(path)) {
        result = kFileNotWritable;
    } else {
        mFileUser.NotifyCatalogChange(path, true);
    }
    if (lock) DBLockManager::Get().Unlock(*lock, kNotifyAll, false);
    return result;
}

DBError RCUpdateTable::Call(const DBFileUser& fileUser, const HBSerialKey<5>& table) {
    const DBFile* file = fileUser.GetDatabaseFile();
    if (file && file->IsHosted()) return kRecordWorkPending;
    TableUpdater updater(fileUser, table);
    const DBSession* session = fileUser.GetSession();
    return updater.DoUpdate(session ? session->GetID() : 0, nullptr, false);
}

}  // namespace Quarn
