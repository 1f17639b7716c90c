#include "Mobile/QXClient-iPhone/Classes/App/MainThread.h"

#include <glib.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace Quarn {
namespace {

std::thread::id gMainThreadID;

struct Call {
    std::function<void()> function;
    std::mutex lock;
    std::condition_variable cond;
    bool done = false;
    bool waiting = false;
};

gboolean RunCall(gpointer data) {
    auto* call = static_cast<Call*>(data);
    call->function();
    if (call->waiting) {
        std::lock_guard<std::mutex> hold(call->lock);
        call->done = true;
        call->cond.notify_one();
    }
    return G_SOURCE_REMOVE;
}

// Queued on the default context. Not g_main_context_invoke: that runs the call on the
// calling thread itself whenever the main thread is between passes of its loop.
void Attach(Call* call, GDestroyNotify destroy) {
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, RunCall, call, destroy);
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
}

}  // namespace

void SetMainThread() { gMainThreadID = std::this_thread::get_id(); }

bool IsMainThread() { return std::this_thread::get_id() == gMainThreadID; }

void PerformOnMainThread(std::function<void()> function, bool wait) {
    if (wait && IsMainThread()) {
        function();
        return;
    }
    if (!wait) {
        // An idle source at default priority keeps the posting order, and is freed once run.
        auto* call = new Call;
        call->function = std::move(function);
        Attach(call, [](gpointer d) { delete static_cast<Call*>(d); });
        return;
    }
    Call call;
    call.function = std::move(function);
    call.waiting = true;
    Attach(&call, nullptr);
    std::unique_lock<std::mutex> hold(call.lock);
    call.cond.wait(hold, [&call] { return call.done; });
}

}  // namespace Quarn
