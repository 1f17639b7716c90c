#include "DBEngine/Sessions/DBEngineThread.h"

#include <algorithm>
#include <iterator>

#include "DBEngine/Locks/DBLockMgr.h"
#include "DBEngine/Locks/DBMesg.h"
#include "DBEngine/Schema/DBPlugIn.h"
#include "DBEngine/Sessions/DBEngineServices.h"
#include "Support/Runtime/MsgQ.h"
#include "Support/Runtime/Timer.h"

namespace Quarn {

DBEngineThread::~DBEngineThread() = default;

void DBEngineThread::PostStop() {
    {
        // What was forwarded before the stop is still delivered; what comes after is not.
        MutexHolder hold(mMesgMutex);
        if (!mStopping) mBeforeStop = mMesgs.size();
        mStopping = true;
    }
    mMsgQ->PostNewMsg(kStop);
}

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
    bool wake;
    {
        MutexHolder hold(mMesgMutex);
        if (mFinished) return;
        mMesgs.push_back(std::move(owned));
        wake = !mWakePosted;
        mWakePosted = true;
    }
    if (wake) mMsgQ->PostNewMsg(kDeliver);
}

void DBEngineThread::ForwardMesgs(std::vector<std::unique_ptr<DBMesg>>& messages) {
    if (messages.empty()) return;
    std::vector<std::unique_ptr<DBMesg>> dropped;
    bool wake = false;
    {
        MutexHolder hold(mMesgMutex);
        if (mFinished) {
            dropped.swap(messages);  // freed outside the mutex
        } else {
            for (std::unique_ptr<DBMesg>& message : messages)
                if (message) mMesgs.push_back(std::move(message));
            wake = !mWakePosted;
            mWakePosted = true;
        }
    }
    messages.clear();
    if (wake) mMsgQ->PostNewMsg(kDeliver);
}

void DBEngineThread::DeliverForwarded() {
    std::vector<std::unique_ptr<DBMesg>> batch;
    for (bool first = true;; first = false) {
        // A thread message posted meanwhile goes first: what was forwarded after it is
        // delivered after it, by a deliver message behind it (the wake-up stays posted).
        // Before a stop, what came before it is delivered now.
        bool behind = !first && mMsgQ->PeekMsg() != nullptr;
        {
            MutexHolder hold(mMesgMutex);
            behind = behind && !mStopping;
            if (mMesgs.empty() || (mStopping && mBeforeStop == 0)) {
                // From here a forward wakes the thread again.
                mWakePosted = false;
                return;
            }
            if (behind) {
                // Left listed for the deliver message posted below.
            } else if (mStopping) {
                const size_t count = std::min(mBeforeStop, mMesgs.size());
                batch.assign(std::make_move_iterator(mMesgs.begin()), std::make_move_iterator(mMesgs.begin() + count));
                mMesgs.erase(mMesgs.begin(), mMesgs.begin() + count);
                mBeforeStop = 0;
            } else {
                batch.swap(mMesgs);
            }
        }
        if (behind) {
            mMsgQ->PostNewMsg(kDeliver);
            return;
        }
        // Outside the mutex: a delivery may forward again, and what is forwarded meanwhile
        // goes with the next turn of the loop rather than with a wake-up of its own.
        for (std::unique_ptr<DBMesg>& message : batch) {
            DBNotifications::LocalSendMesg(*message);
            message.reset();
        }
        batch.clear();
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
