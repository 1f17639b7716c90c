#include "DBEngine/Cursors/RCDownloadList.h"

#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Positions/HBAM.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Remote/RCConnection.h"
#include "Support/Runtime/BlobProxy.h"

namespace Quarn {

namespace {

// A request this process cannot serve.
constexpr int16_t kNotServed = 3;

}  // namespace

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
    call.mHostVersion = file->GetRemoteHostVersion();
    call.mRequest.mAnchor = anchor;
    call.mRequest.mFileId = fileId;
    call.mRequest.mLockWhole = lockWhole;
    const HBKey<255> whole{std::in_place, 0};
    const bool transferred = call.RCUploadDownload::Call(list.mLocalId, whole, stage.mLocalId, whole);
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
    if (Pop(status) != 0) return false;
    mStatus = status;
    mStatusReceived = true;
    return true;
}

bool RCDownloadList::PerformPopAddition() {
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
    mRequest = request;
    return true;
}

RCTransfer* RCDownloadList::PerformBeforeUpload(bool& done) {
    done = false;
    mStatus = kNotServed;
    return nullptr;
}

Error RCDownloadList::PerformPushAddition() { return Push(mStatus); }

}  // namespace Quarn
