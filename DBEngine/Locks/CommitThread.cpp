/*
 * Runs a host commit in the background on a thread object that owns what the commit needs. The
 * static start builds the object, gives it a copy of the area and launches it; from then on the
 * object belongs to its own thread, which makes one pass over the area in the main method.
 */
#include "DBEngine/Locks/CommitThread.h"

#include "DBEngine/Locks/HostTableCommit.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/NetGuestFile.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"

namespace Quarn {

CommitThread::CommitThread(DBFileUser& fileUser, uint32_t session, uint32_t transaction, RCConnection* connection,
                           uint8_t flags, RefCountedObjPtr<NetGuestFile> guest)
    : mFileUser(&fileUser),
      mSession(session),
      mTransaction(transaction),
      mConnection(connection),
      mFlags(flags),
      mGuest(std::move(guest)) {}

CommitThread::~CommitThread() {
    mArea.reset();
    mGuest = nullptr;
    mFileUser = nullptr;
}

bool CommitThread::Start(DBFileUser& fileUser, uint32_t session, uint32_t transaction, RCConnection* connection,
                         uint8_t flags, RefCountedObjPtr<NetGuestFile> guest, const HBPosition& area) {
    std::unique_ptr<CommitThread> thread(
        new CommitThread(fileUser, session, transaction, connection, flags, std::move(guest)));
    // The uploaded area goes with the request; the thread keeps a copy of its own.
    thread->mArea = std::make_unique<HBTempPosition>();
    // A copy result of 0 counts as failure. On either early return the unique_ptr deletes the
    // unstarted object, which drops its holds on the file user and guest.
    if (!thread->mArea->IsValid() || thread->mArea->CopyFrom(area, KNull, KNull, 0, nullptr) == 0) return false;
    if (thread->Thread::Start(true) != 0) return false;
    thread.release();  // a detached thread deletes itself
    return true;
}

void CommitThread::Main() {
    HostTableCommit commit(*mFileUser, mSession, mTransaction, mConnection, mFlags, mGuest.Get());
    commit.ProcessAll(*mArea);
}

}  // namespace Quarn
