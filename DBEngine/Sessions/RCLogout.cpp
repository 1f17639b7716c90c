#include "DBEngine/Sessions/RCLogout.h"

#include "DBEngine/ODBC/RCODBCConnect.h"

#include "DBEngine/Sessions/DBEventSender.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Sessions/NetGuestFile.h"
#include "DBEngine/Sessions/NetHostInternalFileUser.h"
#include "DBEngine/Sessions/NetHostSession.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Remote/RCConnection.h"

namespace Quarn {

RCTransaction* RCLogout::CreationFunction(RCConnection& connection, uint32_t capacity, void* buffer,
                                          uint32_t length) {
    return new RCLogout(connection, capacity, buffer, length);
}

void RCLogout::Call(DBFileUser& fileUser) {
    if (!fileUser.IsHostLoggedIn()) return;
    fileUser.SetHostLoggedIn(false);
    HBFile* storage = fileUser.GetDatabaseStorage();
    if (!storage || !storage->mConnection) return;
    RCLogout call(*storage->mConnection);
    if (const DBSession* session = fileUser.GetSession()) call.mSessionID = session->GetID();
    // The file is being closed whatever the host answers.
    if (call.ResetCallPush() != 0 || call.Push(call.mSessionID) != 0 ||
        call.PushLocalId(storage->GetRemoteMainFileId()) != 0)
        return;
    (void)call.Send();
}

void RCLogout::Perform() {
    uint32_t fileId = 0, guestId = 0;
    const bool read = PopLocalId(fileId) == 0 && Pop(guestId) == 0;
    // A guest logs out only itself, from a file it reached through this connection.
    if (read && guestId == mSessionID && !mConnection.mOutgoing && mConnection.IsValidSlotted(fileId)) {
        RefCountedObjPtr<DBFileUser> user = DBFile::GetNetHostFileUser(fileId);
        if (auto* hostFileUser = dynamic_cast<NetHostInternalFileUser*>(user.Get()))
            DropNetGuestFile(&mConnection, guestId, *hostFileUser, false);
    }
    ResetReplyPush();
}

void RCLogout::DropNetGuestFile(RCConnection* connection, uint32_t guestId, NetHostInternalFileUser& hostFileUser,
                                bool force) {
    NetHostSession* host = NetHostSession::Get(false);
    if (!host) return;
    const HBFile* storage = hostFileUser.GetDatabaseStorage();
    const int32_t serial = storage ? storage->mSerialNumber : 0;
    RefCountedObjPtr<NetGuestFile> record;
    bool held = false, disconnect = false, guestGone = false;
    {
        SharingLockHolder hold(host->mGuestLock, true);
        auto byConnection = host->mGuests.find(connection);
        if (byConnection != host->mGuests.end()) {
            // The connection outlives its own disconnection below: every listed record holds
            // a reference on it, so it is alive here.
            if (force && connection) {
                connection->IncrementReferenceCount();
                held = true;
            }
            NetHostSession::GuestTable& guests = byConnection->second;
            if (auto byGuest = guests.find(guestId); byGuest != guests.end()) {
                NetHostSession::FileTable& files = byGuest->second;
                if (auto byFile = files.find(serial); byFile != files.end()) {
                    record = byFile->second;
                    DBEventSender::Send(kEventFileUserEnded, record);
                    hostFileUser.RemoveGuest(record.Get());
                    files.erase(byFile);
                    if (files.empty()) DBEventSender::Send(force ? kEventGuestDropped : kEventGuestLeft, record);
                }
                if (files.empty()) {
                    guests.erase(byGuest);
                    guestGone = true;
                }
            }
            if (guests.empty()) {
                host->mGuests.erase(byConnection);
                disconnect = force;
            }
        }
    }
    // The guest's external data source connections end with its last login on this link.
    if (guestGone) QXODBC::DropHostedConnections(connection, guestId);
    // Telling the peer may take a while: never under the guest tables' lock.
    if (disconnect && connection) connection->Disconnect();
    if (held) connection->DecrementReferenceCount();
    if (record) record->Logout();
}

}  // namespace Quarn
