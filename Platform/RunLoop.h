#pragma once
// A small event loop for one thread: waits on file descriptors with poll and is woken
// from other threads through an eventfd. Sources (descriptors with a callback) and
// one-off calls may be added from any thread; callbacks run on the loop's thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace Quarn {

class RunLoop {
public:
    using SourceID = uint64_t;
    // Called on the loop's thread with the descriptor and the poll events that occurred.
    using SourceCallback = std::function<void(int fd, short revents)>;

    RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;
    ~RunLoop();

    // False when the wake-up descriptor could not be made; such a loop runs nothing.
    bool IsValid() const { return mWakeFD >= 0; }

    // Runs until Stop; returns at once when Stop was already called.
    void Run();
    // Makes Run return after the callback in progress, if any. Any thread.
    void Stop();

    // Watches fd for the poll events; 0 when the loop is invalid or fd is negative.
    SourceID AddSource(int fd, short events, SourceCallback callback);
    // After this returns the callback is not called again, unless called from the
    // callback itself, which may finish. Unknown ids are ignored.
    void RemoveSource(SourceID id);
    // Runs the function once on the loop's thread, in the order performed.
    void Perform(std::function<void()> function);

private:
    struct Source {
        SourceID mID;
        int mFD;
        short mEvents;
        std::shared_ptr<SourceCallback> mCallback;
    };

    void Wake();
    void DrainWake();

    int mWakeFD = -1;
    std::mutex mLock;  // guards everything below
    std::vector<Source> mSources;
    std::vector<std::function<void()>> mPending;
    SourceID mNextID = 1;
    bool mStopped = false;
    // Held while a source callback runs, so that RemoveSource from another thread
    // waits until the callback it removes has finished.
    std::recursive_mutex mDispatchLock;
};

}  // namespace Quarn
