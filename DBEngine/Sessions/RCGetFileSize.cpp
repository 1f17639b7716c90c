/*
 * Carries two guest questions about a hosted file, its size and its number of users, from asking
 * side to answering side. Both static Call methods go through the Ask template, which checks that
 * the file is hosted and connected, sends one 32-bit id and reads one number back. Each Perform
 * pops that id, looks up the calling guest's record and pushes a number of the width its own Call
 * expects. A lookup that fails still produces a reply, with 0 in it.
 */
#include "DBEngine/Sessions/RCGetFileSize.h"

#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Sessions/NetGuestFile.h"
#include "DBEngine/Sessions/NetHostInternalFileUser.h"
#include "DBEngine/Sessions/NetHostSession.h"
#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Remote/RCConnection.h"

namespace Quarn {

namespace {

// Sends the file user's root id on its hosted file's connection and takes the answer of
// T's width from the reply.
template <class Call, class T>
DBError Ask(const DBFileUser& fileUser, T& answer) {
    // Cleared first, so the early returns below all leave 0 with their error; the real number is
    // stored only after the reply has passed its checks.
    answer = 0;
    const DBFile* file = fileUser.GetDatabaseFile();
    HBFile* hosted = file && file->IsHosted() ? file->GetStorageFile() : nullptr;
    if (!hosted) return DBError::kFileMissing;
    if (!hosted->mConnection) return RCTransaction::kConnectionDown;
    Call call(*hosted->mConnection);
    if (fileUser.GetSession()) call.mSessionID = fileUser.GetSession()->GetID();
    if (Error e = call.ResetCallPush(); e != 0) return e;
    if (Error e = call.Push(hosted->GetRemoteMainFileId()); e != 0) return e;
    if (Error e = call.Send(); e != 0) return e;
    T value = 0;
    // The reply must be exactly as wide as T, 8 bytes for the size and 4 for the count, so a
    // longer one is refused as well as a shorter one.
    if (call.GetLength() != sizeof value || call.Pop(value) != 0) return RCTransaction::kBadBuffer;
    answer = value;
    return DBError();
}

}  // namespace

RCTransaction* RCGetFileSize::CreationFunction(RCConnection& connection, uint32_t capacity, void* buffer,
                                               uint32_t length) {
    // The result is a bare pointer from new; nothing here keeps or deletes it.
    return new RCGetFileSize(connection, capacity, buffer, length);
}

DBError RCGetFileSize::Call(const DBFileUser& fileUser, int64_t& size) { return Ask<RCGetFileSize>(fileUser, size); }

void RCGetFileSize::Perform() {
    uint32_t id = 0;
    int64_t size = 0;
    // A short request, an unknown id or a file without storage falls through to the reply with
    // size still 0.
    if (Pop(id) == 0)
        if (RefCountedObjPtr<NetGuestFile> record = NetHostSession::GetCallerGuestFile(*this, id))
            if (HBFile* storage = record->GetHostFileUser().GetDatabaseStorage()) {
                // The answer's error becomes the file's last error, which the storage
                // work on the file reads and writes under the file's storage lock.
                const HBEngine::StorageLock lock(storage);
                storage->mLastError = storage->PlatformGetEOF(&size);
                // A failed query may have left something in size, so it is cleared again; the
                // guest then gets a plain 0, not the error.
                if (storage->mLastError != 0 || size < 0) size = 0;
            }
    ResetReplyPush();
    Push(size);
}

RCTransaction* RCGetCalcGuestCount::CreationFunction(RCConnection& connection, uint32_t capacity, void* buffer,
                                                     uint32_t length) {
    return new RCGetCalcGuestCount(connection, capacity, buffer, length);
}

DBError RCGetCalcGuestCount::Call(const DBFileUser& fileUser, uint32_t& count) {
    return Ask<RCGetCalcGuestCount>(fileUser, count);
}

// Same course as the size answer, but without the storage lock or an error to record. The count is
// pushed as 32 bits because Ask compares the reply's length with its uint32_t.
void RCGetCalcGuestCount::Perform() {
    uint32_t id = 0;
    uint32_t count = 0;
    if (Pop(id) == 0)
        if (RefCountedObjPtr<NetGuestFile> record = NetHostSession::GetCallerGuestFile(*this, id))
            count = record->GetHostFileUser().CalcGuestCount();
    ResetReplyPush();
    Push(count);
}

}  // namespace Quarn
