/*
 * Copies listed nodes out of a file held by a host, with the guest's and the host's halves of the
 * exchange side by side. On the guest, the static Call sends the list through the base transfer,
 * receives the answer in a staging node and merges from there into the destination. On the host,
 * the request is unpacked into mRequest, the caller is checked before and after the list arrives,
 * and FillList replaces entries with the file's nodes. The outcome travels back in mStatus, apart
 * from the list, so a failure can accompany entries that were copied.
 */
#include "DBEngine/Cursors/RCDownloadList.h"

#include <memory>
#include <vector>

#include "DBEngine/Locks/DBLockManager.h"
#include "DBEngine/Sessions/NetGuestAccess.h"
#include "DBEngine/Sessions/NetGuestFile.h"
#include "DBEngine/Sessions/NetHostGuard.h"
#include "DBEngine/Sessions/NetHostInternalFileUser.h"
#include "DBEngine/Sessions/NetHostSession.h"

#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Positions/HBAM.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Remote/RCConnection.h"
#include "Support/Runtime/BlobProxy.h"

namespace Quarn {

RCTransaction* RCDownloadList::CreationFunction(RCConnection& connection, uint32_t capacity, void* buffer,
                                                uint32_t length) {
    return new RCDownloadList(connection, capacity, buffer, length);
}

DBError RCDownloadList::Call(const DBFileUser& fileUser, const HBAbstractKey& anchor, const HBPosition& list,
                             const HBAbstractKey& destinationKey, HBPosition& destination, bool lockWhole) {
    const DBFile* file = fileUser.GetDatabaseFile();
    HBFile* hosted = file && file->IsHosted() ? file->GetStorageFile() : nullptr;
    HBFile* local = destination.GetFilePtr();
    if (!hosted || !local || !destination.IsValid() || !list.IsValid()) return DBError::kFileMissing;
    // Id 1 names no file; 0 would read as the long form's marker on an older host.
    const uint32_t fileId = hosted->GetRemoteMainFileId();
    if (fileId <= 1) return DBError::kFileMissing;
    if (!hosted->mConnection) return kConnectionDown;

    HBTempPosition stage(local);
    if (!stage.IsValid()) return DBError::kFileMissing;
    RCDownloadList call(*hosted->mConnection);
    if (fileUser.GetSession()) call.mSessionID = fileUser.GetSession()->GetID();
    // Must be set before the transfer starts, since CallPushAddition picks the request form by it.
    call.mHostVersion = file->GetRemoteHostVersion();
    call.mRequest.mAnchor = anchor;
    call.mRequest.mFileId = fileId;
    call.mRequest.mLockWhole = lockWhole;
    const HBKey<255> whole{std::in_place, 0};
    // The base class is named because the static Call of this class hides the inherited one.
    const bool transferred = call.RCUploadDownload::Call(list.mLocalId, whole, stage.mLocalId, whole);
    // A nonzero status from the host does not end the work here if the transfer completed: the
    // entries that did arrive are still merged, and the status is returned after the loop.
    if (!transferred || !call.mStatusReceived) return call.mStatus != 0 ? DBError(call.mStatus) : DBError(kConnectionDown);

    // Only entries the caller asked for, and only those that came back as nodes (copied by
    // the host), go to the destination; a place that holds something already keeps it.
    HBPosition listWalk(list), source(stage);
    listWalk.GetBegin();
    HBKey<255> key{std::in_place, 0};
    NullBlobProxy nothing;
    bool copied = true;
    while (listWalk.GetNext(key, nothing) != HBPosition::kNoEntry) {
        if (source.Get(key) != HBPosition::kNode) continue;
        HBKey<255> target{std::in_place, 0};
        if (!target.Concat(destinationKey, key)) continue;
        if (destination.Get(target) != HBPosition::kNoEntry) continue;
        // One failed copy does not stop the others. It shows in the result only when the host
        // reported no error of its own.
        if (destination.CopyFrom(source, key, target, 0, nullptr) == 0) copied = false;
    }
    if (call.mStatus != 0) return call.mStatus;
    return copied ? DBError(0) : DBError(kBadBuffer);
}

Error RCDownloadList::CallPushAddition() {
    if (Error e = PushKey(mRequest.mAnchor); e != 0) return e;
    if (mHostVersion < kLongFormVersion) return Push(mRequest.mFileId);
    if (Error e = Push(mRequest.mLockWhole); e != 0) return e;
    if (Error e = Push(mRequest.mFileId); e != 0) return e;
    return Push(uint32_t(0));
}

bool RCDownloadList::CallPopAddition() {
    int16_t status = 0;
    // Without a readable status mStatusReceived stays as it was, so a call that never got one is
    // reported by Call as a lost connection.
    if (Pop(status) != 0) return false;
    // Every reply of a transfer carries a status; the one that tells of a failure holds.
    if (!mStatusReceived || mStatus == 0) mStatus = status;
    // The first failure wins: statuses 0, 9, 0 leave 9, and 9 followed by 200 also leaves 9.
    mStatusReceived = true;
    return true;
}

bool RCDownloadList::PerformPopAddition() {
    // Fields come off in the reverse of the order they were pushed. A last word of 0 is followed
    // by the file id, the flag and the anchor; a last word of 7 is itself the file id, followed
    // directly by the anchor.
    uint32_t last = 0;
    if (Pop(last) != 0) return false;
    Request request;
    if (last == 0) {
        uint8_t flag = 0;
        if (Pop(request.mFileId) != 0 || Pop(flag) != 0) return false;
        request.mLockWhole = flag != 0;
    } else {
        request.mFileId = last;
    }
    if (PopKey(request.mAnchor) != 0) return false;
    // Assigned only once every field has been read, so a malformed request leaves mRequest
    // unchanged.
    mRequest = request;
    return true;
}

RCTransfer* RCDownloadList::PerformBeforeUpload(bool& done) {
    done = true;
    // Checked before anything is staged, so a caller without a guest file record gets no transfer
    // object.
    if (!NetHostSession::GetCallerGuestFile(*this, mRequest.mFileId)) {
        mStatus = kNotServed;
        return nullptr;
    }
    done = false;
    return MakeStagedTransfer();
}

bool RCDownloadList::PerformAfterUpload(RCTransfer& transfer) {
    // The caller is checked again: the run may have taken several exchanges.
    RefCountedObjPtr<NetGuestFile> record = NetHostSession::GetCallerGuestFile(*this, mRequest.mFileId);
    HBPosition list;
    if (!record) {
        mStatus = kNotServed;
    } else if (!GetPerformPosition(transfer, list)) {
        mStatus = int16_t(DBError::kFileMissing);
    } else {
        // Failures are stored rather than returned: the function answers true on every path, and
        // PerformPushAddition carries the status to the guest.
        mStatus = int16_t(FillList(*record, list).Code());
    }
    list.Disassociate();
    return true;
}

DBError RCDownloadList::FillList(const NetGuestFile& guest, HBPosition& list) const {
    DBFileUser& served = guest.GetHostFileUser();
    HBFile* storage = served.GetDatabaseStorage();
    HBPosition root;
    if (!storage || !root.SetAnchorToRoot(storage)) return DBError::kFileMissing;
    DBLockUser holder(served, 0);
    holder.mSession = mSessionID;
    holder.mConnection = &mConnection;
    DBLockManager& locks = DBLockManager::Get();
    auto lock = [&](const HBAbstractKey& path, std::unique_ptr<DBLock>& held) {
        DBError error = locks.Lock(DBLockManager::kDownloadLock, holder, path, DBLockManager::kWaitForever, 0, held);
        // Success without a lock object counts as stopped, so no entry is copied unless its lock
        // is really held.
        if (error == 0 && !held) error = DBLockManager::kStopped;
        return error;
    };

    std::unique_ptr<DBLock> whole;
    DBError withheld;  // a record or field kept from the guest
    // One lock on the anchor replaces the locks per entry. If it fails, the loop is skipped and
    // the list stays as it was sent.
    DBError status = mRequest.mLockWhole ? lock(mRequest.mAnchor, whole) : DBError();
    if (status == 0) {
        // The keys are gathered first because the loop below deletes and rewrites entries of the
        // same list, which would disturb a walk in progress.
        std::vector<HBKey<255>> keys;
        HBKey<255> key{std::in_place, 0};
        NullBlobProxy nothing;
        list.GetBegin();
        while (list.GetNext(key, nothing) != HBPosition::kNoEntry) keys.push_back(key);
        for (const HBKey<255>& entry : keys) {
            HBKey<HBAbstractKey::kMaxLength> path{std::in_place, 0};
            if (!path.Concat(mRequest.mAnchor, entry)) continue;
            std::unique_ptr<DBLock> one;
            if (!mRequest.mLockWhole) {
                if (DBError error = lock(path, one); error != 0) {
                    status = error;  // entries copied so far stay in the reply
                    break;
                }
            }
            // Absent and secret nodes, and those the guest may not view, leave the entry as
            // the guest sent it.
            const DBError refused = NetGuestAccess::CheckRead(guest, path);
            // Only the first refusal is kept, and the walk goes on: entries refused with 202 and
            // then 200 give 202, while the entries between and after them are still copied.
            if (refused != 0 && withheld == 0) withheld = refused;
            if (refused == 0 && !NetHostGuard::IsSecret(path) && root.Get(path) != HBPosition::kNoEntry) {
                (void)list.Delete(entry);
                bool copied = list.CopyFrom(root, path, entry, 0, nullptr) != 0;
                if (copied && list.Get(entry) == HBPosition::kNode) {
                    HBPosition node;
                    // Secrets and fields the guest may not view are removed from the copy in the
                    // list, under the path the node has in the file, because the checks go by that
                    // path.
                    copied = node.GetAnchor(list, entry) && NetHostGuard::ScrubSecrets(node, path) &&
                             NetGuestAccess::ScrubUnviewable(guest, node, path);
                    node.Disassociate();
                }
                // If the copy or either removal failed, the entry becomes an empty value again. A
                // half-cleaned node is thus never sent, and the guest skips the entry because it
                // is not a node.
                if (!copied) {
                    (void)list.Delete(entry);
                    (void)list.Put(entry, nullptr, 0);
                }
            }
            // Released within the same pass, so a long list holds one entry's lock at a time
            // rather than gathering them.
            if (one) (void)locks.Unlock(*one, 0, false);
        }
        if (whole) (void)locks.Unlock(*whole, 0, false);
    }
    root.Disassociate();
    // A lock error outranks a refusal, since it means that the walk ended early.
    return status != 0 ? status : withheld;
}

// Replies sent before FillList has run carry the initial 0 unless the caller was refused, which is
// why the guest keeps a later failure over an earlier 0.
Error RCDownloadList::PerformPushAddition() { return Push(mStatus); }

}  // namespace Quarn
