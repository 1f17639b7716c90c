#include "DBEngine/Cursors/RCCreateRecord.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Locks/DBLockError.h"
#include "DBEngine/Locks/DBLockManager.h"
#include "DBEngine/Schema/DBAccess.h"
#include "DBEngine/Schema/DBPrivileges.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Sessions/NetGuestFile.h"
#include "DBEngine/Sessions/NetHostInternalFileUser.h"
#include "DBEngine/Sessions/NetHostSession.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Remote/RCConnection.h"
#include "HBAM/Remote/RCTransactionMap.h"
#include "Support/Text/unistring.h"

namespace Quarn {

namespace {

using Path = HBKey<HBAbstractKey::kMaxLength>;

constexpr DBLockType kRecordListLock = 4;
constexpr DBLockType kRecordLock = 9;

// The record locks a host holds for its guests, by connection, session, transaction and
// record path. Handles outlive the call that took them; they go back when the guest's
// transaction or connection ends.
class GuestRowLocks {
public:
    void Keep(uint32_t connection, uint32_t session, uint32_t transaction, const HBAbstractKey& path,
              std::unique_ptr<DBLock> lock) {
        std::unique_ptr<DBLock> replaced;
        {
            std::lock_guard<std::mutex> hold(mMutex);
            std::unique_ptr<DBLock>& slot = mLocks[Key{connection, session, transaction, Bytes(path)}];
            replaced = std::move(slot);
            slot = std::move(lock);
        }
        if (replaced) DBLockManager::Get().Unlock(*replaced, 0, false);
    }
    // Gives back the locks whose key matches; null fields match anything.
    unsigned Release(uint32_t connection, const uint32_t* session, const uint32_t* transaction) {
        std::vector<std::unique_ptr<DBLock>> locks;
        {
            std::lock_guard<std::mutex> hold(mMutex);
            for (auto at = mLocks.begin(); at != mLocks.end();) {
                const Key& key = at->first;
                if (key.mConnection == connection && (!session || key.mSession == *session) &&
                    (!transaction || key.mTransaction == *transaction)) {
                    locks.push_back(std::move(at->second));
                    at = mLocks.erase(at);
                } else {
                    ++at;
                }
            }
        }
        // Outside the mutex: the lock manager may call back.
        for (auto& lock : locks) DBLockManager::Get().Unlock(*lock, 0, false);
        return unsigned(locks.size());
    }

private:
    struct Key {
        uint32_t mConnection, mSession, mTransaction;
        std::string mPath;
        bool operator<(const Key& other) const {
            return std::tie(mConnection, mSession, mTransaction, mPath) <
                   std::tie(other.mConnection, other.mSession, other.mTransaction, other.mPath);
        }
    };
    static std::string Bytes(const HBAbstractKey& key) {
        return std::string(reinterpret_cast<const char*>(key.Bytes()), size_t(key.Length()) + 1);
    }
    std::mutex mMutex;
    std::map<Key, std::unique_ptr<DBLock>> mLocks;
};

GuestRowLocks& GuestLocks() {
    static GuestRowLocks* locks = new GuestRowLocks;  // never destroyed: locks may be given back at exit
    return *locks;
}

// The hosted file's link to its host, or null for a file on the device.
HBFile* HostedStorage(const DBFileUser& user) {
    const DBFile* file = user.GetDatabaseFile();
    return file && file->IsHosted() ? file->GetStorageFile() : nullptr;
}

bool IsWritable(const DBFileUser& user) {
    const DBFile* file = user.GetDatabaseFile();
    return file && file->GetStorageFile() && !file->IsReadOnly();
}

// The user's record access level to the table for creating: the table's own answer when
// it has a run-time proxy, else the privilege set's, full with global access.
int CreateAccessLevel(const DBFileUser& user, const HBSerialKey<5>& table) {
    if (const DBTableProxy* proxy = user.GetTableProxy(table)) return proxy->GetRowAccessLevel(DBAccess::kCreate);
    if (user.HasGlobalAccess()) return 1;
    const DBPrivilegesRef privileges = user.GetPrivileges();
    return privileges ? privileges->GetRowAccessLevel(table, DBAccess::kCreate) : 0;
}

// A conflict as the creator sees it: the list or the record is locked by another user.
// The holder's names and same-session flag stay with it.
DBError LockedByOther(const DBError& conflict, const HBAbstractKey& path) {
    DBLockError info(RCCreateRecord::kLockedByOther);
    if (!info.Retrieve(conflict)) info.mPath = path;
    info.mCode = RCCreateRecord::kLockedByOther;
    DBError error;
    error.Set(info);
    return error;
}

bool IsRecordId(const HBSerialKey<9>& rid) {
    return !rid.IsEmpty() && rid != KBegin && rid != KEnd && rid.IsValidSerialKey();
}

}  // namespace

RCTransaction* RCCreateRecord::CreationFunction(RCConnection& connection, uint32_t capacity, void* buffer,
                                                uint32_t length) {
    return new RCCreateRecord(connection, capacity, buffer, length);
}

DBError RCCreateRecord::CreateRecord(const DBFileUser& fileUser, const HBSerialKey<5>& table, uint32_t transaction,
                                     HBSerialKey<9>& rid, std::unique_ptr<DBLock>& recordLock, RCIssuePlace* place) {
    recordLock.reset();
    const uint32_t session = fileUser.GetSession() ? fileUser.GetSession()->GetID() : 0;
    if (HBFile* hosted = HostedStorage(fileUser)) {
        if (!hosted->mConnection) return kConnectionDown;
        RCCreateRecord call(*hosted->mConnection);
        return call.Call(hosted->GetRemoteMainFileId(), session, transaction, hosted->GetRemoteMainFileId(), table,
                         rid);
    }
    return HostCreateRecord(&fileUser, session, transaction, nullptr, table, rid, recordLock, place);
}

DBError RCCreateRecord::Call(uint32_t hostFileId, uint32_t session, uint32_t transaction, uint32_t fileId,
                             const HBSerialKey<5>& table, HBSerialKey<9>& rid) {
    rid = KNull;
    mSessionID = session;
    DBError error = ResetCallPush();
    if (error == 0) error = PushKey(table);
    if (error == 0) error = Push(transaction);
    if (error == 0) error = Push(session);
    if (error == 0) error = PushLocalId(fileId);
    if (error == 0) error = Send();
    if (error != 0) return error;

    HBSerialKey<9> issued{std::in_place, 0};
    int32_t code = 0;
    if (PopKey(issued) != 0 || Pop(code) != 0) return kBadBuffer;
    DBError result(int(uint32_t(code) & 0xFFFF));
    if (result == kLockedByOther) {
        unistring names;
        uint8_t sameSession = 0;
        if (Pop(names) != 0 || Pop(sameSession) != 0) return kBadBuffer;
        DBLockError info(kLockedByOther);
        info.mLockType = 0;
        info.mSession = session;
        info.mTransaction = transaction;
        HBSerialKey<5> id{std::in_place, 0};
        id.SetSerialKeyValue(hostFileId);
        info.mPath.Concat(id, table);
        info.mHolderName = names;
        info.mSameSession = sameSession == 1;
        result.Set(info);
    }
    // Success names a record; anything else is a reply that went wrong.
    if (result == 0 && !IsRecordId(issued)) return kBadBuffer;
    if (result == 0) rid = issued;
    return result;
}

void RCCreateRecord::Perform() {
    uint32_t fileId = 0, session = 0, transaction = 0;
    HBSerialKey<5> table{std::in_place, 0};
    HBSerialKey<9> rid{std::in_place, 0};
    DBError result = kLoginRequired;
    std::unique_ptr<DBLock> recordLock;
    if (PopLocalId(fileId) != 0 || Pop(session) != 0 || Pop(transaction) != 0 || PopKey(table) != 0) {
        result = kBadBuffer;
    } else if (RefCountedObjPtr<NetGuestFile> record;
               // The session named in the request is the one the header names, logged in
               // over this connection to the file.
               session == mSessionID && (record = NetHostSession::GetCallerGuestFile(*this, fileId))) {
        const RefCountedObjPtr<DBFileUser> user(&record->GetHostFileUser());
        if (!DBTableAlias::IsBaseTable(table)) {
            result = kTableMissing;
        } else if (!IsWritable(*user)) {
            result = kReadOnly;
        } else if (CreateAccessLevel(*user, table) == 0) {
            result = kNoRecordAccess;
        } else {
            result = HostCreateRecord(user.Get(), session, transaction, &GetConnection(), table, rid, recordLock);
            if (result == 0 && recordLock) {
                Path path{std::in_place, 0};
                path.Concat(table, KItems, rid);
                GuestLocks().Keep(GetConnection().mId, session, transaction, path, std::move(recordLock));
            }
        }
    }

    ResetReplyPush();
    if (result == kLockedByOther) {
        DBLockError info;
        const bool held = info.Retrieve(result);
        Push(static_cast<uint8_t>(held && info.mSameSession ? 1 : 0));
        // Room for the result and the longest record id.
        PushCut(held ? info.mHolderName : unistring(), kMaxHolderName, 4 + 10);
    }
    Push(static_cast<int32_t>(result.Code()));
    PushKey(rid);
}

DBError RCCreateRecord::HostCreateRecord(const DBFileUser* fileUser, uint32_t session, uint32_t transaction,
                                         RCConnection* connection, const HBSerialKey<5>& table, HBSerialKey<9>& rid,
                                         std::unique_ptr<DBLock>& recordLock, RCIssuePlace* place) {
    rid = KBegin;
    recordLock.reset();
    HBFile* storage = fileUser ? fileUser->GetDatabaseStorage() : nullptr;
    // A place kept for this file and table needs no anchoring from the root.
    const bool kept = place && storage && place->mTable == table && place->mRecords.GetFilePtr() == storage &&
                      place->mRecords.IsValid(true);
    HBPosition root;
    if (!fileUser || !fileUser->IsOpen() || !storage || (kept ? !storage->IsOpen() : !root.SetAnchorToRoot(storage)))
        return kFileMissing;

    DBLockUser holder(*fileUser, transaction);
    holder.mSession = session;
    holder.mConnection = connection;
    Path list{std::in_place, 0};
    list.Concat(table, KItems);
    DBLockManager& locks = DBLockManager::Get();
    std::unique_ptr<DBLock> listLock;
    DBError error = locks.Lock(kRecordListLock, holder, list, DBLockManager::kWaitForever, 0, listLock);
    if (error == 0 && !listLock) error = DBLockManager::kStopped;  // a grant without a handle holds nothing
    if (error != 0) return error == DBLockManager::kConflict ? LockedByOther(error, list) : error;

    // The counter is drawn under the list's lock, at the kept place when there is one. A
    // draw that fails there changed nothing, and the list is anchored again from the root
    // as it is without a kept place.
    HBPosition ownRecords;
    HBPosition& records = place ? place->mRecords : ownRecords;
    HBSerialKey<9> issued{std::in_place, 0};
    Path recordPath{std::in_place, 0};
    bool drawn = kept && issued.GenerateSerialKey(records);
    if (!drawn) {
        if (place) place->mTable = KNull;
        if (!root.GetFilePtr() && !root.SetAnchorToRoot(storage)) {
            error = kFileMissing;
        } else if (!records.GetAnchor(root, list)) {
            error = kTableMissing;
        } else {
            if (place) place->mTable = table;
            drawn = issued.GenerateSerialKey(records);
            if (!drawn) error = DBError::kFileIOError;
        }
    }
    if (drawn) {
        recordPath.Concat(list, issued);
        error = locks.Lock(kRecordLock, holder, recordPath, DBLockManager::kWaitForever, 0, recordLock);
        if (error == 0 && !recordLock) error = DBLockManager::kStopped;
        if (error == 0) rid = issued;
    }
    // A place is kept only after an id issued there.
    if (!place || error != 0) {
        records.Disassociate();
        if (place) place->mTable = KNull;
    }
    root.Disassociate();
    locks.Unlock(*listLock, 0, false);
    if (error == DBLockManager::kConflict) return LockedByOther(error, recordPath);
    return error;
}

unsigned RCCreateRecord::ReleaseGuestLocks(uint32_t connection, uint32_t session, uint32_t transaction) {
    return GuestLocks().Release(connection, &session, &transaction);
}

unsigned RCCreateRecord::ReleaseConnectionLocks(uint32_t connection) {
    return GuestLocks().Release(connection, nullptr, nullptr);
}

void RegisterCreateRecordCalls(RCTransactionMap& map) {
    map.RegisterTransactionClass(RCCreateRecord::kOpCode, RCCreateRecord::CreationFunction, RCCreateRecord::kName);
}

}  // namespace Quarn
