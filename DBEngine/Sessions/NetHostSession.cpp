/*
 * Holds the process's one host session and its table of guest records, nested by connection, guest
 * id and file serial number. An incoming call is matched to its record by walking those three
 * levels; a local file id is turned into a serial number first. Adding, replacing and removing a
 * record update the table and the list of the record's host file user together under the writer
 * side of mGuestLock, so the lock order is mGuestLock, then that list's mutex. Look-ups take the
 * reader side and hand out counted references, which stay good after the lock is gone.
 */
#include "DBEngine/Sessions/NetHostSession.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "DBEngine/Sessions/DBAuthenticationInfo.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/NetGuestFile.h"
#include "DBEngine/Sessions/NetHostInternalFileUser.h"
#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Network/RCNetworkStack.h"
#include "HBAM/Positions/HBAM.h"
#include "HBAM/Remote/RCConnection.h"
#include "HBAM/Remote/RCTransaction.h"

namespace Quarn {

namespace {

std::mutex sProcessMutex;
// Shared so that the service thread's upkeep keeps the session alive while it works,
// should the last served file stop being shared meanwhile.
std::shared_ptr<NetHostSession> sProcessSession;  // guarded by sProcessMutex

}  // namespace

NetHostSession::NetHostSession() : DBSession(kHostSessionID) {
    SetAuthenticationInfo(DBAuthenticationInfo(DBAuthenticationInfo::kAuthHost));
    // Changes the guests make reach the host's own file users through it, and a guest's
    // call can hold its processing off.
    MakeNotifications();
    unistring name;
    // Without an engine or a network stack the name stays empty and the session is still made.
    if (HBEngine::sEngine)
        if (RCNetworkStack* stack = HBEngine::sEngine->Network()) stack->GetHostName(name);
    SetSessionName(name);
}

NetHostSession::~NetHostSession() {
    // The records and the host file users hold each other: the records leave the lists
    // of their file users before they go.
    ConnectionTable gone;
    {
        SharingLockHolder hold(mGuestLock, true);
        gone.swap(mGuests);
    }
    // The swapped-out table still holds each record here, so RemoveGuest never drops the last
    // reference while its argument is in use.
    for (auto& [connection, guests] : gone)
        for (auto& [guestId, files] : guests)
            for (auto& [serial, record] : files) record->GetHostFileUser().RemoveGuest(record.Get());
}

NetHostSession* NetHostSession::Get(bool make) {
    std::lock_guard<std::mutex> hold(sProcessMutex);
    // The constructor runs with sProcessMutex held, which keeps two threads from making two
    // sessions. The mutex is not recursive, so nothing the constructor calls may come back to Get,
    // Hold, Delete or Discard.
    if (!sProcessSession && make) sProcessSession = std::make_shared<NetHostSession>();
    return sProcessSession.get();
}

std::shared_ptr<NetHostSession> NetHostSession::Hold() {
    std::lock_guard<std::mutex> hold(sProcessMutex);
    return sProcessSession;
}

void NetHostSession::ProcessHostNotifications() {
    // Hold has let go of sProcessMutex by the time processing starts, so the upkeep may itself
    // call Get.
    if (const std::shared_ptr<NetHostSession> held = Hold()) held->ProcessNotifications();
}

bool NetHostSession::Delete() {
    // Declared outside the block so that the session's destructor runs after sProcessMutex is
    // free. If another thread has the session through Hold, it is destroyed when that thread lets
    // go.
    std::shared_ptr<NetHostSession> gone;
    {
        std::lock_guard<std::mutex> hold(sProcessMutex);
        if (sProcessSession && sProcessSession->CountFileUsers() == 0) gone = std::move(sProcessSession);
        // The move above leaves sProcessSession null, so it is set here only when file users
        // remain. With no session to begin with, the answer is true as well.
        if (sProcessSession) return false;
    }
    return true;
}

void NetHostSession::Discard() {
    std::shared_ptr<NetHostSession> gone;
    {
        std::lock_guard<std::mutex> hold(sProcessMutex);
        gone = std::move(sProcessSession);
    }
}

DBSession* DBSession::GetNetHostSession(bool create) { return NetHostSession::Get(create); }

bool DBSession::DeleteNetHostSession() { return NetHostSession::Delete(); }

RefCountedObjPtr<DBFileUser> NetHostSession::CreateFileUserObject(DBFile* file, HBFile* cacheFile) {
    return RefCountedObjPtr<DBFileUser>(new NetHostInternalFileUser(this, file, cacheFile));
}

// ---- the guest tables ----

RefCountedObjPtr<NetGuestFile> NetHostSession::GetNetGuestInfo(const RCConnection* connection, uint32_t guestId,
                                                               int32_t serialNumber) const {
    SharingLockHolder hold(mGuestLock, false);
    auto byConnection = mGuests.find(connection);
    if (byConnection == mGuests.end()) return {};
    auto byGuest = byConnection->second.find(guestId);
    if (byGuest == byConnection->second.end()) return {};
    auto byFile = byGuest->second.find(serialNumber);
    if (byFile == byGuest->second.end()) return {};
    // The reference is copied before the reader lock ends, so a logout on another thread cannot
    // free the record under the caller.
    return byFile->second;
}

RefCountedObjPtr<NetGuestFile> NetHostSession::GetNetGuestInfoForLocalId(const RCConnection* connection,
                                                                         uint32_t guestId,
                                                                         unsigned long localId) const {
    // The range is checked before the cast: where unsigned long has 64 bits, 0x100000001 would be
    // cut to 1 and could name another file.
    if (localId > UINT32_MAX || !HBAM::LocalIdInRange(static_cast<uint32_t>(localId))) return {};
    // Read under the slot table's lock: the file may be closing and freed on another thread.
    int32_t serialNumber = 0;
    int32_t kind = 0;
    if (!HBAM::GetFileIdentity(static_cast<uint32_t>(localId), serialNumber, kind)) return {};
    return GetNetGuestInfo(connection, guestId, serialNumber);
}

RefCountedObjPtr<NetGuestFile> NetHostSession::GetCallerGuestFile(const RCTransaction& call, uint32_t fileId) {
    NetHostSession* host = Get(false);
    RCConnection& connection = call.GetConnection();
    // Only a connection that is not outgoing carries guests' calls, and the id must be one slotted
    // for this very connection; otherwise the tables are not even asked.
    if (!host || connection.mOutgoing || !connection.IsValidSlotted(fileId)) return {};
    RefCountedObjPtr<NetGuestFile> record = host->GetNetGuestInfoForLocalId(&connection, call.mSessionID, fileId);
    // A record can be in the tables without a login; the caller then gets the same null as for no
    // record.
    if (!record || !record->IsLoggedIn()) return {};
    return record;
}

bool NetHostSession::IsCallerLoggedIn(const RCTransaction& call) {
    NetHostSession* host = Get(false);
    const RCConnection& connection = call.GetConnection();
    if (!host || connection.mOutgoing) return false;
    // The records are copied under the lock and asked after it, so IsLoggedIn runs without
    // mGuestLock, and a logout meanwhile cannot free them. One logged-in file among several is
    // enough.
    std::vector<RefCountedObjPtr<NetGuestFile>> records;
    {
        SharingLockHolder hold(host->mGuestLock, false);
        auto byConnection = host->mGuests.find(&connection);
        if (byConnection == host->mGuests.end()) return false;
        auto byGuest = byConnection->second.find(call.mSessionID);
        if (byGuest == byConnection->second.end()) return false;
        for (const auto& [serial, record] : byGuest->second) records.push_back(record);
    }
    return std::any_of(records.begin(), records.end(),
                       [](const RefCountedObjPtr<NetGuestFile>& record) { return record && record->IsLoggedIn(); });
}

void NetHostSession::ClearGlobals(const RCConnection* connection, uint32_t guestId) const {
    std::vector<RefCountedObjPtr<NetGuestFile>> records;
    {
        SharingLockHolder hold(mGuestLock, false);
        auto byConnection = mGuests.find(connection);
        if (byConnection != mGuests.end())
            if (auto byGuest = byConnection->second.find(guestId); byGuest != byConnection->second.end())
                for (const auto& [serial, record] : byGuest->second) records.push_back(record);
    }
    // Run outside the lock on held records; an unknown connection or guest leaves the list empty
    // and nothing happens.
    for (const RefCountedObjPtr<NetGuestFile>& record : records) record->ClearGlobals();
}

bool NetHostSession::AddGuestFile(const RefCountedObjPtr<NetGuestFile>& record, bool* firstFile) {
    if (!record) return false;
    const int32_t serial = record->GetFileSerialNumber();
    SharingLockHolder hold(mGuestLock, true);
    // The index operators make missing levels. A refusal below leaves no empty level behind, since
    // the serial number can only be found in a table that existed already.
    GuestTable& guests = mGuests[record->GetConnection()];
    FileTable& files = guests[record->GetGuestId()];
    // Must be read before the emplace. A guest's first file, say serial 7, gives true, a second
    // with serial 9 gives false, and 7 once more gives false and is refused. A null record returns
    // earlier and leaves firstFile unwritten.
    if (firstFile) *firstFile = files.empty();
    if (files.count(serial) != 0) return false;
    files.emplace(serial, record);
    record->GetHostFileUser().AddGuest(record.Get());
    return true;
}

RefCountedObjPtr<NetGuestFile> NetHostSession::ReplaceGuestFile(const RefCountedObjPtr<NetGuestFile>& record) {
    if (!record) return {};
    SharingLockHolder hold(mGuestLock, true);
    auto byConnection = mGuests.find(record->GetConnection());
    if (byConnection == mGuests.end()) return {};
    auto byGuest = byConnection->second.find(record->GetGuestId());
    if (byGuest == byConnection->second.end()) return {};
    auto byFile = byGuest->second.find(record->GetFileSerialNumber());
    if (byFile == byGuest->second.end()) return {};
    // Held before the entry is overwritten, so the old record outlives the lock and passes to the
    // caller, who decides when it goes.
    RefCountedObjPtr<NetGuestFile> old = byFile->second;
    byFile->second = record;
    record->GetHostFileUser().ReplaceGuest(old.Get(), record.Get());
    return old;
}

bool NetHostSession::RemoveGuestFile(const NetGuestFile& record) {
    RefCountedObjPtr<NetGuestFile> held;  // released after the lock
    SharingLockHolder hold(mGuestLock, true);
    for (auto byConnection = mGuests.begin(); byConnection != mGuests.end(); ++byConnection) {
        GuestTable& guests = byConnection->second;
        for (auto byGuest = guests.begin(); byGuest != guests.end(); ++byGuest) {
            FileTable& files = byGuest->second;
            for (auto byFile = files.begin(); byFile != files.end(); ++byFile) {
                // Compared by address, not by key: a record that ReplaceGuestFile has already put
                // out is not found, and its successor under the same key stays.
                if (byFile->second.Get() != &record) continue;
                held = byFile->second;
                files.erase(byFile);
                // The innermost level goes first, and each erase ends the life of the reference to
                // that level, so files is not touched after this line. Removing the only record of
                // the only guest takes CountConnections from 1 to 0. The loops must be left at
                // once, as their iterators are gone too.
                if (files.empty()) guests.erase(byGuest);
                if (guests.empty()) mGuests.erase(byConnection);
                held->GetHostFileUser().RemoveGuest(held.Get());
                return true;
            }
        }
    }
    return false;
}

std::vector<RefCountedObjPtr<NetGuestFile>> NetHostSession::GetAllGuestFiles() const {
    std::vector<RefCountedObjPtr<NetGuestFile>> records;
    SharingLockHolder hold(mGuestLock, false);
    // Connections come in the order of their addresses, the map's key, not in the order in which
    // they were made.
    for (const auto& [connection, guests] : mGuests)
        for (const auto& [guestId, files] : guests)
            for (const auto& [serial, record] : files) records.push_back(record);
    return records;
}

size_t NetHostSession::CountConnections() const {
    SharingLockHolder hold(mGuestLock, false);
    // Counts connections with at least one record, because RemoveGuestFile erases the levels it
    // empties.
    return mGuests.size();
}

}  // namespace Quarn
