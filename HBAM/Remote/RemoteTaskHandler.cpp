/*
 * Answers from mConnection's state at the moment of asking, ignoring the task.
 */
#include "HBAM/Remote/RemoteTaskHandler.h"

#include "HBAM/Remote/RCConnection.h"

namespace Quarn {

bool RemoteTaskHandler::Continue(Task&) { return mConnection->IsConnected(); }

}  // namespace Quarn
