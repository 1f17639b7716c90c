/*
 * Run copies the queued calls and watched descriptors under mLock and lets go of it before running
 * anything, so a callback may itself add sources, queue calls or stop the loop. A write to the
 * eventfd ends a poll that still waits on an older copy. Where both locks are held, mDispatchLock
 * is taken before mLock; the reverse order could deadlock two threads.
 */
#include "Platform/RunLoop.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

namespace Quarn {

RunLoop::RunLoop() { mWakeFD = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

RunLoop::~RunLoop() {
    if (mWakeFD >= 0) close(mWakeFD);
}

void RunLoop::Wake() {
    if (mWakeFD < 0) return;
    uint64_t one = 1;
    ssize_t n;
    do {
        n = write(mWakeFD, &one, sizeof one);
    } while (n < 0 && errno == EINTR);
    // EAGAIN means the counter is already non-zero: the loop is awake anyway.
}

// One read takes the eventfd's whole count and sets it to zero, so several wakes cost one pass.
void RunLoop::DrainWake() {
    uint64_t value;
    ssize_t n;
    do {
        n = read(mWakeFD, &value, sizeof value);
    } while (n < 0 && errno == EINTR);
}

void RunLoop::Stop() {
    {
        std::lock_guard<std::mutex> hold(mLock);
        mStopped = true;
    }
    Wake();
}

RunLoop::SourceID RunLoop::AddSource(int fd, short events, SourceCallback callback) {
    if (mWakeFD < 0 || fd < 0 || !callback) return 0;
    SourceID id;
    {
        std::lock_guard<std::mutex> hold(mLock);
        id = mNextID++;
        mSources.push_back(Source{id, fd, events, std::make_shared<SourceCallback>(std::move(callback))});
    }
    Wake();
    return id;
}

// Do not call this while holding a lock that a source callback also takes: each thread would then
// wait for the other.
void RunLoop::RemoveSource(SourceID id) {
    std::lock_guard<std::recursive_mutex> dispatch(mDispatchLock);
    {
        std::lock_guard<std::mutex> hold(mLock);
        mSources.erase(std::remove_if(mSources.begin(), mSources.end(),
                                      [id](const Source& s) { return s.mID == id; }),
                       mSources.end());
    }
    Wake();
}

void RunLoop::Perform(std::function<void()> function) {
    if (!function) return;
    bool first;
    {
        std::lock_guard<std::mutex> hold(mLock);
        first = mPending.empty();
        mPending.push_back(std::move(function));
    }
    // Calls already waiting had their wake-up, and the loop takes every waiting call at
    // once: only the first of a batch needs to wake it.
    if (first) Wake();
}

void RunLoop::Run() {
    if (mWakeFD < 0) return;
    std::vector<pollfd> fds;
    std::vector<Source> polled;
    for (;;) {
        std::vector<std::function<void()>> pending;
        {
            std::lock_guard<std::mutex> hold(mLock);
            if (mStopped) {
                mStopped = false;  // a later Run starts afresh
                return;
            }
            pending.swap(mPending);
            polled = mSources;
        }
        if (!pending.empty()) {
            for (auto& f : pending) f();
            continue;  // the calls may have stopped the loop or changed the sources
        }
        fds.clear();
        // The eventfd has slot 0, so fds[i] belongs to polled[i - 1].
        fds.push_back(pollfd{mWakeFD, POLLIN, 0});
        for (const Source& s : polled) fds.push_back(pollfd{s.mFD, s.mEvents, 0});
        int n = poll(fds.data(), fds.size(), -1);
        if (n < 0) continue;  // EINTR: look again
        if (fds[0].revents) DrainWake();
        for (size_t i = 1; i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            std::lock_guard<std::recursive_mutex> dispatch(mDispatchLock);
            bool live;
            {
                // The source may have been removed since the copy was made, even by an earlier
                // callback of this pass. mDispatchLock keeps a removal on another thread from
                // slipping in between this check and the call, and the shared pointer in polled
                // keeps a callback alive while it removes itself.
                std::lock_guard<std::mutex> hold(mLock);
                SourceID id = polled[i - 1].mID;
                live = std::any_of(mSources.begin(), mSources.end(),
                                   [id](const Source& s) { return s.mID == id; });
            }
            if (live) (*polled[i - 1].mCallback)(fds[i].fd, fds[i].revents);
        }
    }
}

}  // namespace Quarn
