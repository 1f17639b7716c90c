#include "Support/Runtime/Task.h"

#include "Support/Files/File.h"

#include "Support/Runtime/RefCountedObj.h"
#include "Support/Runtime/Thread.h"
#include "Support/Runtime/Timer.h"

namespace Quarn {

void TaskHandler::Begin(Task&, const unistring*) {}
void TaskHandler::Reset(Task&, const unistring*) {}
void TaskHandler::End(Task&) {}
void TaskHandler::OnStartNetworkingActivity() {}
void TaskHandler::OnEndNetworkingActivity() {}

void TaskHandler::RecordStop(Task& task) {
    mCancelled = true;
    // The owner's thread and the timer thread may both get here: the code changes
    // from 0 to 1 once, and a code already there is kept.
    int16_t none = 0;
    std::atomic_ref<int16_t>(task.mError.mErrorCode).compare_exchange_strong(none, 1);
}

Task::Task(long id, int mode, long long start, long long end, TaskHandler* handler)
    : mHandler(handler == kThreadTaskHandler ? Thread::CurrentThread()->mTaskHandler : handler),
      mTaskID(static_cast<int32_t>(id)),
      mStart(start),
      mCurrent(start),
      mEnd(end) {
    if (mode == 1)
        mCancellable = true;
    else if (mode == 2)
        mCancellable = mHandler && mHandler->mCancelEnabled;
    else
        mCancellable = false;
}

Task::~Task() {
    // A timer may still point here; the timer thread must not ask a dead task.
    Timer::ForgetTask(this);
    if (mNetworkingActive) SetNetworkingActive(false);
    if (mBegun) EndWithHandler();
}

void Task::Begin(const unistring* title) {
    if (mBegun) return;
    mBegun = true;
    mBeginTick = Tick{GetPosixTickCount()};
    if (!mHandler) return;
    mHandler->Begin(*this, title);
    if (mHandler->mCancelEnabled && !mCancellable) {
        mHandler->mCancelEnabled = false;
        mHandler->mBlockingTask = this;
    }
    mHandler->mNestLevel += 1;
}

void Task::End() {
    if (!mBegun) return;
    EndWithHandler();
}

void Task::EndWithHandler() {
    mBegun = false;
    if (!mHandler) return;
    mHandler->mNestLevel -= 1;
    mHandler->End(*this);
    if (mHandler->mBlockingTask == this) {
        mHandler->mCancelEnabled = true;
        mHandler->mBlockingTask = nullptr;
    }
    if (mHandler->mNestLevel == 0) mHandler->mCancelled = false;
}

void Task::Reset(long long start, long long end, long long current, const unistring* title) {
    mStart = start;
    mEnd = end;
    mCurrent = current;
    if (mHandler) mHandler->Reset(*this, title);
}

void Task::SetNetworkingActive(bool active) {
    if (mNetworkingActive == active) return;
    mNetworkingActive = active;
    if (!mHandler) return;
    if (active) {
        if (AtomicCount32Inc(mHandler->mNetworkingCount) == 1) mHandler->OnStartNetworkingActivity();
    } else {
        if (AtomicCount32Dec(mHandler->mNetworkingCount) == 0) mHandler->OnEndNetworkingActivity();
    }
}

long long Task::GetCurrentValue() const {
    if (!mFile) return mCurrent;
    // Asked from the timer thread too: the file's position and error stay its owner's.
    int64_t length = 0;
    return mFile->PlatformGetLength(length) == 0 ? length : 0;
}

uint16_t Task::PercentDone() const {
    if (mEnd <= mStart) return 1000;
    // Wide enough that no progress value overflows; the low 16 bits are the answer.
    __int128 done = (__int128(GetCurrentValue()) - mStart) * 1000 / (__int128(mEnd) - mStart);
    return static_cast<uint16_t>(static_cast<int64_t>(done));
}

}  // namespace Quarn
