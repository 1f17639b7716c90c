#pragma once
// The task handler of a call performed for a peer: a long operation that checks its task
// stops as soon as the connection the call came on is down, since nobody waits for its
// answer any more.

#include "Support/Runtime/Task.h"

namespace Quarn {

class RCConnection;

class RemoteTaskHandler : public TaskHandler {
public:
    // The caller keeps a reference on the connection while the handler lives.
    explicit RemoteTaskHandler(RCConnection& connection) : mConnection(&connection) {}

    // True while the connection is up, whatever the task.
    bool Continue(Task& task) override;

    RCConnection* mConnection;
};

}  // namespace Quarn
