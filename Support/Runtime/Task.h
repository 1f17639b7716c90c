#pragma once
// Long operations run as a Task: progress as start, current and end values, reported
// to a TaskHandler (normally the one installed on the thread that made the task),
// through which the user can stop the operation. A stop comes back as Continue
// answering false, with code 1 in the task's error.

#include <atomic>
#include <cstdint>

#include "Support/Numbers/Tick.h"
#include "Support/Runtime/Errors.h"

namespace Quarn {

class File;
class Task;
class unistring;

class TaskHandler {
public:
    TaskHandler() = default;
    TaskHandler(const TaskHandler&) = delete;
    TaskHandler& operator=(const TaskHandler&) = delete;
    virtual ~TaskHandler() = default;

    virtual void Begin(Task& task, const unistring* title);
    virtual void Reset(Task& task, const unistring* title);
    virtual void End(Task& task);
    // True to go on. May run on the timer thread for tasks bound to timers; it must
    // then not arm, cancel or destroy timers, tasks or message queues.
    virtual bool Continue(Task&) { return !mCancelEnabled || !mCancelled; }
    virtual void OnStartNetworkingActivity();
    virtual void OnEndNetworkingActivity();

    // Asks Continue and records a stop in the handler and the task. Asked as often as an
    // engine loop turns: only the stop is out of line.
    bool ContinueTask(Task& task) {
        if (!Continue(task)) RecordStop(task);
        return !mCancelled || !mCancelEnabled;
    }

    int32_t mNestLevel = 0;
    std::atomic<bool> mCancelled{false};
    std::atomic<bool> mCancelEnabled{true};
    Task* mBlockingTask = nullptr;
    int mNetworkingCount = 0;  // changed only with the atomic counters

private:
    void RecordStop(Task& task);
};

// Stands for the calling thread's task handler in the Task constructor.
inline TaskHandler* const kThreadTaskHandler = reinterpret_cast<TaskHandler*>(~uintptr_t(0));

class Task {
public:
    // Mode 1: cancellable; mode 2: cancellable when the handler's cancelling is on now;
    // any other mode: not cancellable.
    Task(long id, int mode, long long start, long long end, TaskHandler* handler = kThreadTaskHandler);
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    // Ends what the task still has open and cancels the timers still armed for it.
    virtual ~Task();

    void Begin(const unistring* title = nullptr);
    // The progress so far, and whether to go on.
    bool Continue(long long value) {
        if (!mBegun.load()) return true;
        mCurrent.store(value > 0 ? value : 0, std::memory_order_relaxed);
        if (!mHandler) return true;
        const bool goOn = mHandler->ContinueTask(*this);
        return mCancellable ? goOn : true;
    }
    void End();
    void Reset(long long start, long long end, long long current, const unistring* title = nullptr);
    void SetNetworkingActive(bool active);
    // With mFile set, the file's current length (0 when it cannot be had).
    long long GetCurrentValue() const;
    // Progress in tenths of a percent.
    uint16_t PercentDone() const;

    TaskHandler* mHandler;
    int32_t mTaskID;
    bool mCancellable;
    int64_t mStart;
    std::atomic<int64_t> mCurrent;
    int64_t mEnd;
    Error mError;
    Tick mBeginTick;
    std::atomic<bool> mBegun{false};
    bool mNetworkingActive = false;
    File* mFile = nullptr;  // a file whose growing length is the progress

private:
    void EndWithHandler();
};

}  // namespace Quarn
