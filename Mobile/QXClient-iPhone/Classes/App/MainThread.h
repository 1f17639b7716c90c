#pragma once
// Calls from any thread into the main thread (the thread that runs GLib's default main
// context): posted in order, optionally waiting until the call has returned.

#include <functional>

namespace Quarn {

// Records the calling thread as the main thread; the shell calls it once at start-up,
// before any other thread exists.
void SetMainThread();
bool IsMainThread();

// Runs the call on the main thread. On the main thread itself a waiting call runs at
// once; a posted one runs at the main context's next pass.
void PerformOnMainThread(std::function<void()> call, bool wait);

}  // namespace Quarn
