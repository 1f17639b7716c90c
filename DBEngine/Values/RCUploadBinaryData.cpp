#include "DBEngine/Values/RCUploadBinaryData.h"

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Schema/DBLibrary.h"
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
#include "HBAM/Positions/HBAM.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Remote/RCConnection.h"
#include "HBAM/Remote/RCTransactionMap.h"

namespace Quarn {

namespace {

constexpr int kDataMissing = 10;
constexpr int kWriteFailed = 20410;
// Between the chunks of a long upload the host has no answer yet.
constexpr int16_t kPending = -1;
// Record selectors of the record access.
constexpr int kCreateRecords = 0;
constexpr int kEditRecords = 2;

// The user's record access level to the table for a selector: the table's own answer when
// it has a run-time proxy, else the privilege set's, full with global access.
int RowAccessLevel(const DBFileUser& user, const HBSerialKey<5>& table, int selector) {
    if (const DBTableProxy* proxy = user.GetTableProxy(table)) return proxy->GetRowAccessLevel(selector);
    if (user.HasGlobalAccess()) return 1;
    const DBPrivilegesRef privileges = user.GetPrivileges();
    return privileges ? privileges->GetRowAccessLevel(table, selector) : 0;
}

}  // namespace

RCTransaction* RCUploadBinaryData::CreationFunction(RCConnection& connection, uint32_t capacity, void* buffer,
                                                    uint32_t length) {
    return new RCUploadBinaryData(connection, capacity, buffer, length);
}

// ---- calling side ----

DBError RCUploadBinaryData::Call(const DBBinaryData& container, const DBFileUser& fileUser,
                                 const HBSerialKey<5>& tableKey, HBSerialKey<5>& libraryKey) {
    HBTempPosition data(fileUser.GetTempFile());
    if (!data.IsValid()) return kWriteFailed;
    DBError error;
    if (container.IsFullyLoaded()) {
        error = container.Save(data);
    } else {
        // Bytes that cannot be had end the upload: the host would store the member without them.
        DBBinaryData loaded(container);
        error = loaded.LoadAll();
        if (error == 0) error = loaded.Save(data);
    }
    if (error != 0) return error;
    return Call(data, fileUser, tableKey, libraryKey);
}

DBError RCUploadBinaryData::Call(HBPosition& data, const DBFileUser& fileUser, const HBSerialKey<5>& tableKey,
                                 HBSerialKey<5>& libraryKey) {
    const DBFile* file = fileUser.GetDatabaseFile();
    const HBFile* storage = file ? file->GetStorageFile() : nullptr;
    mFileId = storage && file->IsHosted() ? storage->GetRemoteMainFileId() : 0;
    mTableKey = tableKey;
    mLibraryKey = KUnknown;
    mResult = kNoAnswer;
    mAnswered = false;
    mReplied = false;
    if (!data.IsValid()) return kDataMissing;
    if (mSessionID == 0 && fileUser.GetSession()) mSessionID = fileUser.GetSession()->GetID();

    const HBKey<255> whole{std::in_place, 0};
    const bool transferred = RCUploadDownload::Call(data.mLocalId, whole, HBAM::kNoSlot, whole);
    if (!mAnswered) return mReplied ? DBError(kBadBuffer) : DBError(kNoAnswer);
    const bool stored = mResult == 0 || mResult == kAlreadyStored;
    // A member the reply did not arrive whole with, or a key that names no member, is not
    // taken for the container's.
    if (stored && (!transferred || (mLibraryKey != KUnknown && !mLibraryKey.IsValidSerialKey()))) return kBadBuffer;
    if (stored) libraryKey = mLibraryKey;
    return mResult;
}

Error RCUploadBinaryData::CallPushAddition() {
    mReplied = false;
    if (Error e = PushKey(mTableKey); e != 0) return e;
    return PushLocalId(mFileId);
}

bool RCUploadBinaryData::CallPopAddition() {
    // Called only once a reply came: one that does not decode is the host's failure, not
    // a lost link.
    mReplied = true;
    int16_t code = 0;
    HBSerialKey<5> key{std::in_place, 0};
    if (Pop(code) != 0 || PopKey(key) != 0) return false;
    if (code == kPending) return true;
    mResult = code;
    mLibraryKey = key;
    mAnswered = true;
    return true;
}

// ---- performing side ----

bool RCUploadBinaryData::PerformPopAddition() {
    mLibraryKey = KNull;
    mResult = kPending;
    if (PopLocalId(mFileId) != 0 || PopKey(mTableKey) != 0) {
        mResult = kBadBuffer;
        return false;
    }
    return true;
}

DBError RCUploadBinaryData::CheckRequest(RefCountedObjPtr<DBFileUser>& user) const {
    // An id the host never gave this connection names no file it serves the caller.
    if (!GetConnection().IsValidSlotted(mFileId)) return DBError::kFileMissing;
    RefCountedObjPtr<NetGuestFile> record = NetHostSession::GetCallerGuestFile(*this, mFileId);
    if (!record) return kUnknownFile;
    const RefCountedObjPtr<DBFileUser> served(&record->GetHostFileUser());
    if (!DBTableAlias::IsBaseTable(mTableKey) || !served->GetFieldCatalog(mTableKey)) return DBError::kTableMissing;
    if (RowAccessLevel(*served, mTableKey, kCreateRecords) == 0 && RowAccessLevel(*served, mTableKey, kEditRecords) == 0)
        return DBError::kNoRecordAccess;
    user = served;
    return DBError();
}

RCTransfer* RCUploadBinaryData::PerformBeforeUpload(bool& done) {
    done = false;
    // A caller the host would not act for gets its answer before anything is staged.
    RefCountedObjPtr<DBFileUser> user;
    if (DBError error = CheckRequest(user); error != 0) {
        mResult = error;
        done = true;
        return nullptr;
    }
    return MakeStagedTransfer();
}

bool RCUploadBinaryData::PerformAfterUpload(RCTransfer& transfer) {
    HBPosition data;
    if (!GetPerformPosition(transfer, data)) return false;
    PerformOperation(data);
    data.Disassociate();
    return true;
}

void RCUploadBinaryData::PerformOperation(HBPosition& data) {
    mLibraryKey = KUnknown;
    mResult = DBError::kFileMissing;
    // The last request names the file and table the data goes to: it is checked as the first was.
    RefCountedObjPtr<DBFileUser> user;
    if (DBError error = CheckRequest(user); error != 0) {
        mResult = error;
        return;
    }
    // The digest is computed here from the bytes that came, never taken from the guest: a
    // wrong one would file the member where identical data is not looked for.
    if (data.Get(KCount) != HBPosition::kNoEntry && !data.Delete(KCount)) {
        mResult = kWriteFailed;
        return;
    }
    DBBinaryData container;
    if (DBError error = container.Load(data, true); error != 0) {
        mResult = error;
        return;
    }
    bool created = false;
    if (DBError error = container.Save(*user, mTableKey, DBBinaryData::kAccessLocal, created); error != 0) {
        mResult = error;
        return;
    }
    mLibraryKey = container.GetLibraryKey();
    mResult = created ? DBError() : DBError(kAlreadyStored);
}

Error RCUploadBinaryData::PerformPushAddition() {
    if (Error e = PushKey(mLibraryKey); e != 0) return e;
    return Push(static_cast<int16_t>(mResult.Code()));
}

// ---- routes ----

namespace {

// The connection of the file user's hosted file; the error when there is none to use.
DBError HostedConnection(const DBFileUser& fileUser, RCConnection*& connection) {
    connection = nullptr;
    const DBFile* file = fileUser.GetDatabaseFile();
    HBFile* hosted = file && file->IsHosted() ? file->GetStorageFile() : nullptr;
    if (!hosted) return DBError::kFileMissing;
    if (!hosted->mConnection) return RCUploadBinaryData::kNoAnswer;
    connection = hosted->mConnection;
    return DBError();
}

}  // namespace

DBError RCUploadBinaryData::UploadData(const DBBinaryData& container, const DBFileUser& fileUser,
                                       const HBSerialKey<5>& tableKey, HBSerialKey<5>& libraryKey) {
    RCConnection* connection = nullptr;
    if (DBError error = HostedConnection(fileUser, connection); error != 0) return error;
    RCUploadBinaryData call(*connection);
    return call.Call(container, fileUser, tableKey, libraryKey);
}

DBError RCUploadBinaryData::UploadPosition(HBPosition& data, const DBFileUser& fileUser,
                                           const HBSerialKey<5>& tableKey, HBSerialKey<5>& libraryKey) {
    RCConnection* connection = nullptr;
    if (DBError error = HostedConnection(fileUser, connection); error != 0) return error;
    RCUploadBinaryData call(*connection);
    return call.Call(data, fileUser, tableKey, libraryKey);
}

DBError RCUploadBinaryData::Upload(DBBinaryData::UploadKind kind, const DBBinaryData& container,
                                   const DBFileUser& fileUser, const HBSerialKey<5>& tableKey,
                                   HBSerialKey<5>& libraryKey) {
    if (kind == DBBinaryData::kUploadData) return UploadData(container, fileUser, tableKey, libraryKey);
    // The container's bytes all lie in its own member: the member copies itself.
    if (!container.GetFileUser()) return DBError::kFileMissing;
    DBLibrary library(*container.GetFileUser(), container.GetTableKey());
    const DBLibraryMember member(library, container.GetLibraryKey());
    return member.HostUploadToOtherLibrary(fileUser, tableKey, libraryKey);
}

void RCUploadBinaryData::InstallUploader() { DBBinaryData::SetUploader(&Upload); }

void RegisterUploadBinaryData(RCTransactionMap& map) {
    map.RegisterTransactionClass(RCUploadBinaryData::kOpCode, RCUploadBinaryData::CreationFunction,
                                 RCUploadBinaryData::kName);
}

}  // namespace Quarn
