#include "DBEngine/Sessions/RCUploadWithLock.h"

#include "DBEngine/Locks/DBLockManager.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Sessions/NetGuestAccess.h"
#include "DBEngine/Sessions/NetGuestFile.h"
#include "DBEngine/Sessions/NetHostGuard.h"
#include "DBEngine/Sessions/NetHostInternalFileUser.h"
#include "DBEngine/Sessions/NetHostSession.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Remote/RCConnection.h"

namespace Quarn {

namespace {

// The lock is given back with the change announced to the file's other users.
constexpr unsigned long kAnnounceChange = 512;

}  // namespace

RCTransaction* RCUploadWithLock::CreationFunction(RCConnection& connection, uint32_t capacity, void* buffer,
                                                  uint32_t length) {
    return new RCUploadWithLock(connection, capacity, buffer, length);
}

DBError RCUploadWithLock::Call(const DBFileUser& fileUser, const HBAbstractKey& source,
                               const HBAbstractKey& destination) {
    const DBFile* file = fileUser.GetDatabaseFile();
    HBFile* hosted = file && file->IsHosted() ? file->GetStorageFile() : nullptr;
    if (!hosted) return DBError::kFileMissing;
    if (!hosted->mConnection) return kConnectionDown;
    HBPosition cache;
    if (!fileUser.AnchorAtCacheRoot(cache)) return DBError::kFileMissing;
    RCUploadWithLock call(*hosted->mConnection);
    if (fileUser.GetSession()) call.mSessionID = fileUser.GetSession()->GetID();
    const bool transferred = call.RCUploadToHost::Call(cache.mLocalId, source, hosted->GetRemoteMainFileId(), destination);
    cache.Disassociate();
    if (!call.mStatusReceived) return kConnectionDown;
    if (call.mStatus != 0) return call.mStatus;
    return transferred ? DBError() : DBError(kConnectionDown);
}

bool RCUploadWithLock::CallPopAddition() {
    int16_t status = 0;
    if (Pop(status) != 0) return false;
    // Every reply of a transfer carries a status; the one that tells of a failure holds.
    if (!mStatusReceived || mStatus == 0) mStatus = status;
    mStatusReceived = true;
    return true;
}

DBError RCUploadWithLock::CheckTarget(uint32_t id, const HBAbstractKey& key, RefCountedObjPtr<DBFileUser>& served,
                                      RefCountedObjPtr<NetGuestFile>& guest) const {
    RefCountedObjPtr<NetGuestFile> record = NetHostSession::GetCallerGuestFile(*this, id);
    if (!record) return kNotServed;
    RefCountedObjPtr<DBFileUser> user(&record->GetHostFileUser());
    const DBFile* file = user->GetDatabaseFile();
    HBFile* storage = user->GetDatabaseStorage();
    if (!file || !storage) return DBError::kFileMissing;
    if (file->IsReadOnly() || storage->mReadOnly) return kReadOnly;
    // On this thread the host's file user answers with the guest's privileges.
    if (NetHostGuard::IsGuardedTarget(key) && !user->HasGlobalAccess()) return kNoAccess;
    served = user;
    guest = record;
    return DBError();
}

DBError RCUploadWithLock::CheckRecordWrite(const NetGuestFile& guest, DBFileUser& served, const HBAbstractKey& key,
                                           HBPosition* staged, bool removing) {
    HBPosition root;
    HBFile* storage = served.GetDatabaseStorage();
    if (!storage || !root.SetAnchorToRoot(storage)) return DBError::kFileMissing;
    const DBError refused = NetGuestAccess::CheckWrite(guest, root, key, staged, removing);
    root.Disassociate();
    return refused;
}

DBError RCUploadWithLock::Lock(DBFileUser& served, const HBAbstractKey& key, std::unique_ptr<DBLock>& lock) const {
    DBLockUser holder(served, 0);
    holder.mSession = mSessionID;
    holder.mConnection = &mConnection;
    DBError error = DBLockManager::Get().Lock(DBLockManager::kExclusiveEdit, holder, key,
                                              DBLockManager::kWaitForever, 0, lock);
    if (error == 0 && !lock) error = DBLockManager::kStopped;
    return error;
}

RCTransfer* RCUploadWithLock::PerformBeforeUpload(bool& done) {
    done = true;
    RefCountedObjPtr<DBFileUser> served;
    RefCountedObjPtr<NetGuestFile> guest;
    if (DBError error = CheckTarget(mTargetId, mTargetKey, served, guest); error != 0) {
        mStatus = int16_t(error.Code());
        return nullptr;
    }
    // A sub-tree is staged first; it is checked, locked and written once it is whole.
    if (mKind == 2) return RCUploadToHost::PerformBeforeUpload(done);

    std::unique_ptr<DBLock> lock;
    if (DBError error = Lock(*served, mTargetKey, lock); error != 0) {
        mStatus = int16_t(error.Code());
        return nullptr;
    }
    // The record is judged under the lock, as the guest's commit would judge it.
    if (DBError refused = CheckRecordWrite(*guest, *served, mTargetKey, nullptr, mKind == 0); refused != 0) {
        DBLockManager::Get().Unlock(*lock, 0, false);
        mStatus = int16_t(refused.Code());
        return nullptr;
    }
    RCTransfer* none = RCUploadToHost::PerformBeforeUpload(done);
    const DBError released = DBLockManager::Get().Unlock(*lock, kAnnounceChange, false);
    mStatus = int16_t(done ? released.Code() : int16_t(DBError::kFileIOError));
    done = true;
    return none;
}

bool RCUploadWithLock::PerformAfterUpload(RCTransfer& transfer) {
    RefCountedObjPtr<DBFileUser> served;
    RefCountedObjPtr<NetGuestFile> guest;
    const HBAbstractKey& key = GetTargetKey(transfer);
    if (DBError error = CheckTarget(GetTargetId(transfer), key, served, guest); error != 0) {
        mStatus = int16_t(error.Code());
        return true;  // answered with the status
    }
    std::unique_ptr<DBLock> lock;
    if (DBError error = Lock(*served, key, lock); error != 0) {
        mStatus = int16_t(error.Code());
        return true;
    }
    HBPosition staged;
    DBError refused = GetPerformPosition(transfer, staged) ? DBError() : DBError(DBError::kFileIOError);
    if (refused == 0) refused = CheckRecordWrite(*guest, *served, key, &staged, false);
    staged.Disassociate();
    if (refused != 0) {
        DBLockManager::Get().Unlock(*lock, 0, false);
        mStatus = int16_t(refused.Code());
        return true;
    }
    const bool stored = RCUploadToHost::PerformAfterUpload(transfer);
    const DBError released = DBLockManager::Get().Unlock(*lock, kAnnounceChange, false);
    mStatus = int16_t(stored ? released.Code() : int16_t(DBError::kFileIOError));
    return true;
}

Error RCUploadWithLock::PerformPushAddition() { return Push(mStatus); }

}  // namespace Quarn
