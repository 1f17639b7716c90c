// The host session's upkeep: telling a shared file's guests that it stops being served,
// dropping guests whose connection died, and holding its notification processing off.

#include <algorithm>
#include <vector>

#include "DBEngine/Locks/DBLockMgr.h"
#include "DBEngine/Locks/DBNotifications.h"
#include "DBEngine/Locks/DBNotifyPkg.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/NetGuestFile.h"
#include "DBEngine/Sessions/NetHostInternalFileUser.h"
#include "DBEngine/Sessions/NetHostSession.h"

#include "DBEngine/ODBC/RCODBCConnect.h"
#include "DBEngine/Sessions/RCLogout.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Remote/RCConnection.h"
#include "Support/Runtime/Thread.h"

namespace Quarn {

namespace {
// How long, in tenths of a second, the end of sharing waits for the calls of dropped guests
// to end: they end at their next step, well within it.
constexpr int kDroppedCallRounds = 300;
}  // namespace

void NetHostSession::Sleep(unsigned long milliseconds) {
    if (sSleep)
        sSleep(milliseconds);
    else
        Thread::Sleep(milliseconds);
}

DBError NetHostSession::SendDisconnect(DBFileUser& fileUser, const unistring& message, bool wait) {
    if (!fileUser.IsSharer()) return 0;
    {
        // Held only until the guests are gone: turning sharing off below lets the host's
        // file user go, and with it this session.
        const DBFile* file = fileUser.GetDatabaseFile();
        const RefCountedObjPtr<DBFileUser> held = file ? file->GetNetHostFileUser() : RefCountedObjPtr<DBFileUser>();
        auto* host = dynamic_cast<NetHostInternalFileUser*>(held.Get());
        if (host && host->CountGuests() != 0) {
            DBNotifyPkg package;
            package.mSenderName = GetShortSessionName();
            package.mMessage = message;
            if (DBLockMgr* locks = DBLockMgr::GetLockMgr()) {
                const DBSession* session = host->GetSession();
                (void)locks->Notify(*host, KNull, wait ? DBFileUser::kDisconnectConnection : DBFileUser::kDisconnectFile,
                                    session ? session->GetNotifications() : nullptr, package);
            }
            // Guests asked to leave get the time to do so; those that do not are dropped.
            if (wait) {
                for (int round = 0; round < 5 && host->CountGuests() != 0; ++round) Sleep(500);
            } else {
                const unsigned long given = sLeaveMilliseconds.load();
                unsigned long waited = std::min(given, 1000UL);
                Sleep(waited);
                for (; waited < given && host->CountGuests() != 0; waited += 1000)
                    Sleep(std::min(given - waited, 1000UL));
            }
            for (const RefCountedObjPtr<NetGuestFile>& guest : host->GetGuests())
                RCLogout::DropNetGuestFile(guest->GetConnection(), guest->GetGuestId(), *host, wait);
        }
        // A call still under way for a guest dropped here or before (a long query program
        // whose guest was dropped after its keep-alive, or is dead with its link awaiting a
        // reconnection) holds the guest's record, and with it the host's file user, until it
        // ends: at its next step, now that the guest is out. The file is let go only after,
        // so that its close finds no one still in it. The records are counted, not the
        // host's file user's references: its caches hold it too (a resolved reference to
        // an external source names the file user itself) until sharing ends below.
        const auto inUse = [host] { return host->CountRecords() > 0; };
        for (int round = 0; host && round < kDroppedCallRounds && inUse(); ++round) Sleep(100);
    }
    ProcessNotifications();
    // The last step: with the file's last guest gone this session may be deleted.
    return DBError(int(fileUser.SetShareable(false)));
}

void NetHostSession::ProcessNotifications() {
    DBSession::ProcessNotifications();
    // Guests' SQL connections whose link went down end.
    QXODBC::DeleteDeadHostedConnections();
    if (DBNotifications* notifications = GetNotifications())
        notifications->ProcessNotifications(DBNotifications::kQueue4, false);

    // Guests whose connection went down are dropped. Each noted record is held, and with
    // it its connection, until it has been dropped.
    struct Dead {
        RefCountedObjPtr<NetHostInternalFileUser> mFileUser;
        RefCountedObjPtr<NetGuestFile> mGuest;
    };
    std::vector<Dead> dead;
    for (const RefCountedObjPtr<DBFileUser>& fileUser : GetHeldFileUserListCopy()) {
        if (fileUser->GetRefCount() <= 1) continue;  // going: nobody but this walk holds it
        auto* host = dynamic_cast<NetHostInternalFileUser*>(fileUser.Get());
        if (!host) continue;
        for (const RefCountedObjPtr<NetGuestFile>& guest : host->GetGuests()) {
            const RCConnection* connection = guest->GetConnection();
            if (!connection || !connection->IsConnected()) dead.push_back({host, guest});
        }
    }
    for (const Dead& gone : dead)
        RCLogout::DropNetGuestFile(gone.mGuest->GetConnection(), gone.mGuest->GetGuestId(), *gone.mFileUser, false);
}

NetHostSession::StopNotificationProcessing::~StopNotificationProcessing() { Release(); }

void NetHostSession::StopNotificationProcessing::Grab() {
    if (mGrabbed) return;
    const NetHostSession* host = Get(false);
    DBNotifications* notifications = host ? host->GetNotifications() : nullptr;
    if (!notifications) return;
    for (uint16_t bit : {DBNotifications::kQueue1, DBNotifications::kQueue2, DBNotifications::kQueue4})
        notifications->GetQueueLock(bit).ReaderGrab();
    mNotifications = notifications;
    mGrabbed = true;
}

void NetHostSession::StopNotificationProcessing::Release() {
    if (!mGrabbed) return;
    // Only the very locks it took, and only while their session lives.
    const NetHostSession* host = Get(false);
    if (host && host->GetNotifications() == mNotifications) {
        for (uint16_t bit : {DBNotifications::kQueue4, DBNotifications::kQueue2, DBNotifications::kQueue1})
            mNotifications->GetQueueLock(bit).ReaderRelease();
    }
    mNotifications = nullptr;
    mGrabbed = false;
}

}  // namespace Quarn
