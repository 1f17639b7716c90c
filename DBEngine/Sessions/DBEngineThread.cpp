#include "DBEngine/Sessions/DBEngineThread.h"

#include "DBEngine/Locks/DBLockMgr.h"
#include "DBEngine/Locks/DBMesg.h"
#include "DBEngine/Schema/DBPlugIn.h"
#include "DBEngine/Sessions/DBEngineServices.h"
#include "Support/Runtime/MsgQ.h"
#include "Support/Runtime/Timer.h"

namespace Quarn {

DBEngineThread::~DBEngineThread() = default;

void DBEngineThread::PostStop() { mMsgQ->PostNewMsg(kStop); }

void DBEngineThread::Main() {
    Timer idle(1, kIdle, mMsgQ);
    mIdleTicks = 0;
    mLastCloseCount = 0;
    bool quitting = false;
    for (;;) {
        Msg* message = mMsgQ->GetMsg();
        if (!message) break;  // the queue is going away
        const long code = message->GetMsgCode();
        delete message;
        if (!quitting) {
            switch (code) {
            case kDeliver:
                DeliverForwarded();
                break;
            case kIdle:
                IdleTick(idle);
                break;
            case kStop:
                idle.Cancel();
                quitting = true;
                break;
            default:
                break;
            }
        }
        if (quitting && !mMsgQ->PeekMsg()) break;
    }
    idle.Cancel();
    std::vector<std::unique_ptr<DBMesg>> undelivered;
    MutexHolder hold(mMesgMutex);
    mFinished = true;
    undelivered.swap(mMesgs);
}

void DBEngineThread::ForwardMesg(DBMesg* message) {
    std::unique_ptr<DBMesg> owned(message);
    if (!owned) return;
    {
        MutexHolder hold(mMesgMutex);
        if (mFinished) return;
        mMesgs.push_back(std::move(owned));
    }
    if (mMsgQ->mAvailable.Count() <= kMaxWaitingWakeUps) mMsgQ->PostNewMsg(kDeliver);
}

void DBEngineThread::DeliverForwarded() {
    std::vector<std::unique_ptr<DBMesg>> batch;
    {
        MutexHolder hold(mMesgMutex);
        batch.swap(mMesgs);
    }
    // Outside the mutex: a delivery may forward again.
    for (std::unique_ptr<DBMesg>& message : batch) {
        DBNotifications::LocalSendMesg(*message);
        message.reset();
    }
}

void DBEngineThread::IdleTick(Timer& timer) {
    DBEngineServices::Run(DBEngineServices::sProcessHostNotifications);
    DBPlugIn::IdleAll(4, 0);
    const uint32_t closes = DBEngineServices::GetFileCloseCount();
    if (DBLockMgr* manager = DBLockMgr::GetLockMgr()) {
        if (++mIdleTicks >= kCollectTicks || closes != mLastCloseCount) {
            manager->GarbageCollect();
            mIdleTicks = 0;
            mLastCloseCount = closes;
        }
    }
    DBEngineServices::Run(DBEngineServices::sCleanupSqlSignOn);
    // From now, so that ticks never pile up behind slow work.
    timer.SetTilTriggerTime(1, nullptr);
}

}  // namespace Quarn
