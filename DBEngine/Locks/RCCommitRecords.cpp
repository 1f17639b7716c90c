/*
 * Commits a file's part of a record transaction, either in this process or on the host that serves
 * the file. One class plays both ends: the guest's object pushes the request, uploads the area and
 * pops the reply, while the host's object pops the request, checks the caller, stages the upload,
 * checks the area and commits it. The error code and count are the shared result: the host's steps
 * fill them, PerformPushAddition sends them and CallPopAddition stores them in the guest's object.
 * UploadRecords has to finish before Call, because the host's commit reads the records it sends.
 */
#include "DBEngine/Locks/RCCommitRecords.h"

#include <memory>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Locks/CommitThread.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Locks/HostTableCommit.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Sessions/NetGuestFile.h"
#include "DBEngine/Sessions/NetHostInternalFileUser.h"
#include "DBEngine/Sessions/NetHostSession.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBAM.h"
#include "HBAM/Positions/HBBulkPosition.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Remote/RCConnection.h"
#include "HBAM/Remote/RCTransactionMap.h"
#include "Support/Runtime/BlobProxy.h"

namespace Quarn {

namespace {

// Covers a connection found down beforehand, a call without a reply, and a transfer that failed
// although the reply named no error.
constexpr int kConnectionDown = 20603;

// Null means either no database file or one that is not hosted; Call then commits in this process
// and UploadRecords has nothing to send.
HBFile* HostedStorage(const DBFileUser& fileUser) {
    const DBFile* file = fileUser.GetDatabaseFile();
    return file && file->IsHosted() ? file->GetStorageFile() : nullptr;
}

bool SoundRows(const HBPosition& table) {
    HBPosition rows;
    if (!rows.GetAnchor(table, KItems)) return true;  // a table without rows is passed over
    HBKey<255> rid{std::in_place, 0};
    // One byte more than a valid state needs, so that a longer value can show as a size other than
    // 1.
    unsigned char state[2];
    size_t count = 0;
    rows.GetBegin();
    // The rows stepped under one hold of the area, as the position's steps give them; the
    // reader is let go for an open row's fields, its place kept in the position's slot.
    HBBulkPosition reader;
    bool bound = reader.Grab(rows);
    for (;;) {
        BlobProxy data(state, sizeof state);
        const int found = bound ? reader.FindNext(rid, data) : rows.GetNext(rid, data);
        if (found == HBPosition::kNoEntry) break;
        const uint32_t size = data.GetPosition();
        // Counting before the comparison lets exactly kMaxRows rows pass and refuses the next one.
        if (++count > RCCommitRecords::kMaxRows) return false;
        if (rid.Length() > 9 || rid.SubKeyCount() != 1 || !rid.IsValidSerialKey()) return false;
        if (found == HBPosition::kNode) {
            if (bound) reader.Release();
            // An open row: its touched fields, keys with or without the earlier value.
            HBPosition fields;
            if (!fields.GetAnchor(rows, rid)) return false;
            HBKey<255> field{std::in_place, 0};
            NullBlobProxy nothing;
            size_t touched = 0;
            fields.GetBegin();
            while (fields.GetNext(field, nothing) != HBPosition::kNoEntry)
                if (++touched > RCCommitRecords::kMaxFields) return false;
            fields.Disassociate();
            // Once a grab fails, bound stays false and the remaining rows are stepped through
            // rows.GetNext.
            bound = bound && reader.Grab(rows);
            continue;
        }
        // The size is tested first because state is not initialised: after an empty value,
        // state[0] could be unset or still hold an earlier row's byte.
        if (size != 1 || (state[0] != DBTransaction::kRowStateNew && state[0] != DBTransaction::kRowStateDeleted &&
                          state[0] != DBTransaction::kRowStateNone))
            return false;
    }
    return true;
}

}  // namespace

RCTransaction* RCCommitRecords::CreationFunction(RCConnection& connection, uint32_t capacity, void* buffer,
                                                 uint32_t length) {
    return new RCCommitRecords(connection, capacity, buffer, length);
}

// ---- the calling side ----

DBError RCCommitRecords::Call(const DBFileUser& fileUser, uint32_t transaction, const HBPosition& fileNode,
                              uint8_t flags, std::vector<DBReleasedRecord>* released, bool* hosted) {
    const uint32_t session = fileUser.GetSession() ? fileUser.GetSession()->GetID() : 0;
    HBFile* storage = HostedStorage(fileUser);
    // Set before the connection is tested, so a hosted file reports true even when the call ends
    // with 20603.
    if (hosted) *hosted = storage != nullptr;
    if (storage) {
        if (!storage->mConnection || !storage->mConnection->IsConnected()) return kConnectionDown;
        RCCommitRecords call(*storage->mConnection);
        // mSessionID belongs to the request's header and mSessionId to its additions; CheckCaller
        // on the host answers 18 unless the two are equal, so both get the same value here.
        call.mSessionID = session;
        return call.Call(storage->GetRemoteMainFileId(), session, transaction, fileNode, flags);
    }
    HostTableCommit commit(fileUser, session, transaction, nullptr, flags);
    commit.SetReleased(released);
    return commit.ProcessAll(fileNode);
}

DBError RCCommitRecords::Call(uint32_t fileId, uint32_t session, uint32_t transaction, const HBPosition& position,
                              uint8_t flags) {
    mFileId = fileId;
    mSessionId = session;
    mTransactionId = transaction;
    mCommitFlags = flags;
    mErrorCode = 0;
    mErrorCount = 0;
    mReplied = false;
    const bool transferred = RCUploadDownload::Call(position.mLocalId, KNull, HBAM::kNoSlot, KNull);
    // The host's answer outranks the transfer's result: a reply with code 18 and count 0 returns
    // 18 even if transferred is false, so a refusal is not mistaken for a lost connection.
    if (!mReplied) return kConnectionDown;
    if (mErrorCount != 0) {
        DBError error(mErrorCode);
        ErrorCount info(mErrorCode);
        info.mOrdinal = mErrorCount;
        error.Set(info);
        return error;
    }
    if (mErrorCode != 0) return DBError(mErrorCode);
    return transferred ? DBError(0) : DBError(kConnectionDown);
}

// The additions work as a stack: the file id goes in last and PerformPopAddition takes it out
// first. A change of order or width here needs the mirrored change there.
Error RCCommitRecords::CallPushAddition() {
    if (Error e = Push(mCommitFlags); e != 0) return e;
    if (Error e = Push(mTransactionId); e != 0) return e;
    if (Error e = Push(mSessionId); e != 0) return e;
    return PushLocalId(mFileId);
}

bool RCCommitRecords::CallPopAddition() {
    uint16_t code = 0, count = 0;
    if (Pop(count) != 0 || Pop(code) != 0) return false;
    // Every reply carries the fields; the one of the finished commit holds.
    if (!mReplied || mErrorCode == 0) {
        // The first code other than 0 stays, together with its count: replies with codes 0, 14 and
        // 0 leave 14.
        mErrorCode = code;
        mErrorCount = count;
    }
    mReplied = true;
    return true;
}

// Returns 0 without sending when the file is not hosted or the temporary file has no items for the
// table.
DBError RCCommitRecords::UploadRecords(const DBFileUser& fileUser, const HBSerialKey<5>& table, const HBPosition& rows) {
    HBFile* storage = HostedStorage(fileUser);
    if (!storage) return 0;
    if (!storage->mConnection || !storage->mConnection->IsConnected()) return kConnectionDown;
    HBFile* temp = fileUser.GetTempFile();
    HBPosition root, records;
    Path items{std::in_place, 0};
    items.Concat(table, KItems);
    if (!temp || !root.SetAnchorToRoot(temp)) return DBError::kFileMissing;
    if (!records.GetAnchor(root, items)) return 0;  // nothing edited here
    RCUploadListToHost upload(*storage->mConnection);
    if (fileUser.GetSession()) upload.mSessionID = fileUser.GetSession()->GetID();
    // The same table and KItems path names the source in the temporary file and the destination
    // below the host position, so the records keep their place.
    const bool sent = upload.Call(records, rows, KBegin, KEnd, fileUser.GetHostPosition(), items);
    return sent ? DBError(0) : DBError(kConnectionDown);
}

// ---- the host's side ----

bool RCCommitRecords::PerformPopAddition() {
    return PopLocalId(mFileId) == 0 && Pop(mSessionId) == 0 && Pop(mTransactionId) == 0 && Pop(mCommitFlags) == 0;
}

// Runs before the upload is accepted and again in Commit, since the guest's file record may be
// gone by the time the transfer ends.
DBError RCCommitRecords::CheckCaller() const {
    // The session named in the request is the one the header names, logged in over this
    // connection to the file.
    if (mSessionId != mSessionID) return kLoginRequired;
    RefCountedObjPtr<NetGuestFile> record = NetHostSession::GetCallerGuestFile(*this, mFileId);
    if (!record) return kLoginRequired;
    // The flag comes from the request, so it is held against the host's own record of the guest's
    // access.
    if ((mCommitFlags & kFullAccess) && !record->HasGlobalAccess()) return kNoAccess;
    return 0;
}

RCTransfer* RCCommitRecords::PerformBeforeUpload(bool& done) {
    // With done set and no transfer returned, a refusal ends the request before any upload; the
    // code travels back through PerformPushAddition.
    done = true;
    if (DBError error = CheckCaller(); error != 0) {
        mErrorCode = uint16_t(error.Code());
        return nullptr;
    }
    done = false;
    return MakeStagedTransfer();
}

// False means that no staged area could be reached. A refused or failed commit still returns true
// and is reported through mErrorCode.
bool RCCommitRecords::PerformAfterUpload(RCTransfer& transfer) {
    HBPosition staged;
    if (!GetPerformPosition(transfer, staged)) return false;
    Commit(staged);
    return true;
}

bool RCCommitRecords::IsSoundArea(const HBPosition& fileNode) {
    HBKey<255> table{std::in_place, 0};
    NullBlobProxy nothing;
    HBPosition tables(fileNode);
    size_t count = 0;
    tables.GetBegin();
    for (int found; (found = tables.GetNext(table, nothing)) != HBPosition::kNoEntry;) {
        if (++count > kMaxTables) return false;
        // A table entry must be a node under a single serial sub-key of at most 5 bytes; a plain
        // value at this level fails the whole area.
        if (found != HBPosition::kNode || table.Length() > 5 || table.SubKeyCount() != 1 ||
            !table.IsValidSerialKey() || !(DBTableAlias::IsBaseTable(table) || DBTableAlias::IsTemporaryTable(table)))
            return false;
        HBPosition node;
        // Anchored from fileNode with a position of its own, which leaves the walk in tables where
        // it was.
        if (!node.GetAnchor(fileNode, table) || !SoundRows(node)) return false;
    }
    return true;
}

void RCCommitRecords::Commit(const HBPosition& staged) {
    if (DBError error = CheckCaller(); error != 0) {
        mErrorCode = uint16_t(error.Code());
        return;
    }
    if (!IsSoundArea(staged)) {
        mErrorCode = kBadBuffer;
        return;
    }
    // CheckCaller keeps no reference to the record it found, so it is looked up again and held
    // here while its file user is in use.
    RefCountedObjPtr<NetGuestFile> record = NetHostSession::GetCallerGuestFile(*this, mFileId);
    if (!record) {
        mErrorCode = kLoginRequired;
        return;
    }
    RefCountedObjPtr<DBFileUser> user(&record->GetHostFileUser());
    // Without kSynchronous the reply tells only whether the thread started: code and count stay 0
    // even if the commit fails later.
    if (!(mCommitFlags & kSynchronous)) {
        // The commit goes on on a thread of its own with a copy of the area.
        if (!CommitThread::Start(*user, mSessionId, mTransactionId, &mConnection, mCommitFlags, record, staged))
            mErrorCode = uint16_t(DBError::kFileIOError);
        return;
    }
    HostTableCommit commit(*user, mSessionId, mTransactionId, &mConnection, mCommitFlags, record.Get());
    commit.ProcessAll(staged);
    // ProcessAll's own result is not used; code and count are read from the commit object, in the
    // 16-bit form the reply carries.
    mErrorCode = uint16_t(commit.GetErrorCode());
    mErrorCount = commit.GetErrorCount();
}

// The count is pushed last because CallPopAddition pops it first.
Error RCCommitRecords::PerformPushAddition() {
    if (Error e = Push(mErrorCode); e != 0) return e;
    return Push(mErrorCount);
}

void RegisterCommitRecordsCalls(RCTransactionMap& map) {
    map.RegisterTransactionClass(RCCommitRecords::kOpCode, RCCommitRecords::CreationFunction, RCCommitRecords::kName);
}

}  // namespace Quarn
