#pragma once
// The shell's notifications on the main thread: observers by name (and sender, or any),
// posted at once or when the main loop next goes idle. Posting at idle coalesces by name
// and sender: while one is waiting, another of the same name and sender is dropped, so an
// announcement made through a reused object arrives once, carrying its last contents.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/UI/Geometry.h"

namespace Quarn::Platform::UI {

struct Notification {
    std::string name;
    const void* object = nullptr;
    std::optional<Rect> keyboardEndFrame;  // of the keyboard notifications
};

class NotificationCenter {
public:
    using Handler = std::function<void(const Notification&)>;
    static NotificationCenter& Default();

    // A token for RemoveObserver; object null observes every sender.
    int AddObserver(const std::string& name, const void* object, Handler handler);
    void RemoveObserver(int token);

    void Post(const Notification& n);
    void PostAtIdle(const Notification& n);

private:
    struct Observer {
        int token;
        std::string name;
        const void* object;
        Handler handler;
    };
    std::vector<Observer> mObservers;
    std::vector<Notification> mQueued;
    unsigned mIdleSource = 0;
    int mNextToken = 1;
};

}  // namespace Quarn::Platform::UI
