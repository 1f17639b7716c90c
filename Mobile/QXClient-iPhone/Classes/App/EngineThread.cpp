/*
 * Runs an event loop on a thread of its own and feeds it from two sides, posted requests and a
 * periodic timer descriptor. Main records the thread's identity, arms the timer and stays in the
 * loop until it is stopped. Terminate ends the ticks but not the loop, so requests can still run
 * afterwards.
 */
#include "Mobile/QXClient-iPhone/Classes/App/EngineThread.h"

#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <glib.h>

#include <cstdint>

namespace Quarn {

EngineThread::EngineThread(std::function<void()> tick, TaskHandler* handler)
    : mTick(std::move(tick)), mHandler(handler) {}

EngineThread::~EngineThread() {
    // The exchange hands the descriptor to one closer, so it is not closed again after Terminate.
    if (int fd = mTimerFD.exchange(-1); fd >= 0) close(fd);
}

bool EngineThread::IsCurrent() const {
    pthread_t id = mThreadID.load();
    return id != 0 && pthread_equal(id, pthread_self());
}

void EngineThread::Main() {
    mThreadID.store(pthread_self());
    mTaskHandler = mHandler;
    int fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd >= 0) {
        itimerspec every{};
        every.it_interval.tv_nsec = kTickMilliseconds * 1000000;
        // A zero first expiry would leave the timer disarmed.
        every.it_value = every.it_interval;
        timerfd_settime(fd, 0, &every, nullptr);
        mTimerFD.store(fd);
        mTimerSource = mLoop.AddSource(fd, POLLIN, [this](int timer, short) {
            // However many intervals passed, one tick runs.
            uint64_t expirations = 0;
            // The read also resets the descriptor; left unread, it would stay ready and wake the
            // loop at once again.
            if (read(timer, &expirations, sizeof expirations) != sizeof expirations) return;
            if (mTimerFD.load() >= 0 && mTick) mTick();
        });
    }
    mLoop.Run();
    mFinished.store(true);
    // Wakes the default main context, so that a loop waiting there can notice HasFinished.
    g_main_context_wakeup(nullptr);
}

void EngineThread::Post(std::function<void()> request) { mLoop.Perform(std::move(request)); }

void EngineThread::Terminate() {
    // The source goes before the descriptor is closed, so the loop does not poll a closed or
    // reused number.
    if (mTimerSource) mLoop.RemoveSource(mTimerSource);
    mTimerSource = 0;
    if (int fd = mTimerFD.exchange(-1); fd >= 0) close(fd);
    engineThreadIdle.store(true);
}

}  // namespace Quarn
