#include "DBEngine/Sessions/RCDownloadFromTemp.h"

#include <memory>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Positions/HBAM.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Remote/RCConnection.h"

namespace Quarn {

RCTransaction* RCDownloadFromTemp::CreationFunction(RCConnection& connection, uint32_t capacity, void* buffer,
                                                    uint32_t length) {
    return new RCDownloadFromTemp(connection, capacity, buffer, length);
}

DBError RCDownloadFromTemp::Call(RCConnection& guest, uint32_t hostFileId, uint32_t guestSession,
                                 const HBAbstractKey& source, const HBAbstractKey& destinationKey,
                                 HBPosition& destination) {
    if (!destination.IsValid() || !destination.GetFilePtr()) return DBError::kFileMissing;
    RCDownloadFromTemp call(guest);
    call.mSessionID = guestSession;
    call.mHostFileId = hostFileId;
    call.mGuestSession = guestSession;
    return call.RCDownloadFromHost::Call(HBAM::kNoSlot, source, destination.mLocalId, destinationKey)
               ? DBError()
               : DBError(kConnectionDown);
}

bool RCDownloadFromTemp::IsServedKey(const HBAbstractKey& key) {
    if (key.SubKeyCount() < 2) return false;
    HBKey<HBAbstractKey::kMaxLength> table{std::in_place, 0}, word{std::in_place, 0};
    key.Extract(table, 1);
    key.Extract(word, 2);
    return DBTableAlias::IsBaseTable(table) && word == KGlobal;
}

Error RCDownloadFromTemp::CallPushAddition() {
    if (Error e = RCDownloadFromHost::CallPushAddition(); e != 0) return e;
    if (Error e = Push(mHostFileId); e != 0) return e;
    return Push(mGuestSession);
}

bool RCDownloadFromTemp::PerformPopAddition() {
    return Pop(mGuestSession) == 0 && Pop(mHostFileId) == 0 && RCDownloadFromHost::PerformPopAddition();
}

RCTransfer* RCDownloadFromTemp::PerformBeforeUpload(bool& done) {
    done = true;  // what is not handed out reads as absent
    mKind = 0;
    mValueBytes.clear();
    if (!IsServedKey(mSourceKey)) return nullptr;
    DBSession* session = DBSession::GetSessionFromID(mGuestSession);
    RefCountedObjPtr<DBFileUser> user =
        session ? session->GetFileUserRefFromHostID(mHostFileId, &mConnection) : RefCountedObjPtr<DBFileUser>();
    // The session's global field values live in the file user's temporary file.
    HBFile* temp = user ? user->GetTempFile() : nullptr;
    HBPosition cache;
    if (!temp || !cache.SetAnchorToRoot(temp)) return nullptr;

    // The values are taken into a private copy, so that the guest's own edits go on while
    // the copy travels.
    auto copy = std::make_unique<HBTempPosition>();
    const int kind = cache.Get(mSourceKey);
    const bool copied = kind == HBPosition::kNoEntry ||
                        (copy->IsValid() && copy->CopyFrom(cache, mSourceKey, KOne, 0, nullptr) != 0);
    cache.Disassociate();
    if (!copied || kind == HBPosition::kNoEntry) return nullptr;
    return HandOutCopy(std::move(copy), KOne, done, true);
}

}  // namespace Quarn
