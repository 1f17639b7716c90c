#include "Platform/UI/Notifications.h"

#include <glib.h>

#include <algorithm>

namespace Quarn::Platform::UI {

NotificationCenter& NotificationCenter::Default() {
    static NotificationCenter center;
    return center;
}

int NotificationCenter::AddObserver(const std::string& name, const void* object, Handler handler) {
    mObservers.push_back({mNextToken, name, object, std::move(handler)});
    return mNextToken++;
}

void NotificationCenter::RemoveObserver(int token) {
    std::erase_if(mObservers, [token](const Observer& o) { return o.token == token; });
}

void NotificationCenter::Post(const Notification& n) {
    // A handler may add or remove observers: deliver to those present when posted and
    // still present when their turn comes.
    std::vector<int> tokens;
    for (const Observer& o : mObservers)
        if (o.name == n.name && (!o.object || o.object == n.object)) tokens.push_back(o.token);
    for (int token : tokens) {
        auto it = std::find_if(mObservers.begin(), mObservers.end(), [token](const Observer& o) { return o.token == token; });
        if (it == mObservers.end()) continue;
        Handler h = it->handler;
        h(n);
    }
}

void NotificationCenter::PostAtIdle(const Notification& n) {
    for (const Notification& q : mQueued)
        if (q.name == n.name && q.object == n.object) return;
    mQueued.push_back(n);
    if (mIdleSource) return;
    mIdleSource = g_idle_add(
        [](gpointer p) -> gboolean {
            auto* self = static_cast<NotificationCenter*>(p);
            self->mIdleSource = 0;
            std::vector<Notification> due;
            due.swap(self->mQueued);
            for (const Notification& q : due) self->Post(q);
            return G_SOURCE_REMOVE;
        },
        this);
}

}  // namespace Quarn::Platform::UI
