#include "DBEngine/Sessions/RCDownloadWithLock.h"

#include <memory>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Locks/DBLockManager.h"
#include "DBEngine/Sessions/DBFile.h"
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

RCTransaction* RCDownloadWithLock::CreationFunction(RCConnection& connection, uint32_t capacity, void* buffer,
                                                    uint32_t length) {
    return new RCDownloadWithLock(connection, capacity, buffer, length);
}

DBError RCDownloadWithLock::Call(const DBSession* session, const DBFile* file, const HBAbstractKey& source,
                                 const HBAbstractKey& destinationKey, HBPosition& destination) {
    HBFile* hosted = file && file->IsHosted() ? file->GetStorageFile() : nullptr;
    if (!hosted || !destination.IsValid() || !destination.GetFilePtr()) return DBError::kFileMissing;
    if (!hosted->mConnection) return kConnectionDown;
    RCDownloadWithLock call(*hosted->mConnection);
    if (session) call.mSessionID = session->GetID();
    const bool transferred =
        call.RCDownloadFromHost::Call(hosted->GetRemoteMainFileId(), source, destination.mLocalId, destinationKey);
    // A refusal or a lock error comes as a whole reply carrying nothing but the status.
    if (!transferred || !call.mStatusReceived) return kConnectionDown;
    return call.mStatus;
}

bool RCDownloadWithLock::CallPopAddition() {
    int16_t status = 0;
    if (Pop(status) != 0 || !RCDownloadFromHost::CallPopAddition()) return false;
    // Every reply of a transfer carries a status; the one that tells of a failure holds.
    if (!mStatusReceived || mStatus == 0) mStatus = status;
    mStatusReceived = true;
    return true;
}

RCTransfer* RCDownloadWithLock::PerformBeforeUpload(bool& done) {
    done = true;  // without a transfer, the reply carries the kind and the status only
    mKind = 0;
    mValueBytes.clear();
    RefCountedObjPtr<NetGuestFile> record = NetHostSession::GetCallerGuestFile(*this, mSourceId);
    if (!record) {
        mStatus = kNotServed;
        return nullptr;
    }
    NetHostInternalFileUser& served = record->GetHostFileUser();
    HBFile* storage = served.GetDatabaseStorage();
    HBPosition root;
    if (!storage || !root.SetAnchorToRoot(storage)) {
        mStatus = int16_t(DBError::kFileMissing);
        return nullptr;
    }
    if (NetHostGuard::IsSecret(mSourceKey)) return nullptr;  // reads as absent
    // A record or field the guest may not view is refused as it would be in a file of its own.
    if (const DBError refused = NetGuestAccess::CheckRead(*record, mSourceKey); refused != 0) {
        mStatus = int16_t(refused.Code());
        return nullptr;
    }

    DBLockUser holder(served, 0);
    holder.mSession = mSessionID;
    holder.mConnection = &mConnection;
    DBLockManager& locks = DBLockManager::Get();
    std::unique_ptr<DBLock> lock;
    DBError error = locks.Lock(DBLockManager::kDownloadLock, holder, mSourceKey, DBLockManager::kWaitForever, 0, lock);
    if (error == 0 && !lock) error = DBLockManager::kStopped;
    if (error != 0) {
        // Nothing goes without the lock: the guest must not take a half-written node.
        mStatus = int16_t(error.Code());
        return nullptr;
    }

    // A node of which the guest may have everything is packed under the lock straight from
    // the file, and the packed run sent after it.
    if (!NetHostGuard::MayHoldSecrets(mSourceKey) && NetGuestAccess::ScrubsNothing(*record, mSourceKey) &&
        root.Get(mSourceKey) == HBPosition::kNode) {
        if (RCTransfer* packed = MakePackedTransfer(root.mLocalId, mSourceKey, kMaxPackedBytes)) {
            root.Disassociate();
            mStatus = int16_t(locks.Unlock(*lock, 0, false).Code());
            mKind = 2;
            return packed;
        }
    }
    // Otherwise the node is taken into a private copy under the lock, scrubbed, and the
    // copy sent after it.
    auto copy = std::make_unique<HBTempPosition>();
    bool copied = copy->IsValid() && (root.Get(mSourceKey) == HBPosition::kNoEntry ||
                                      copy->CopyFrom(root, mSourceKey, KOne, 0, nullptr) != 0);
    if (copied && copy->Get(KOne) == HBPosition::kNode) {
        HBPosition node;
        copied = node.GetAnchor(*copy, KOne) && NetHostGuard::ScrubSecrets(node, mSourceKey) &&
                 NetGuestAccess::ScrubUnviewable(*record, node, mSourceKey);
        node.Disassociate();
    }
    root.Disassociate();
    error = locks.Unlock(*lock, 0, false);
    mStatus = int16_t(error.Code());
    if (!copied) {
        mStatus = int16_t(DBError::kFileIOError);
        return nullptr;
    }

    return HandOutCopy(std::move(copy), KOne, done, false);
}

Error RCDownloadWithLock::PerformPushAddition() {
    if (Error e = RCDownloadFromHost::PerformPushAddition(); e != 0) return e;
    return Push(mStatus);
}

}  // namespace Quarn
