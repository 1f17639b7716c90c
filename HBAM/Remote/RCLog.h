#pragma once
// The remote protocol's lines in the debug log, each written only when its category is on.

#include <string>

#include "Support/Runtime/Debug.h"

namespace Quarn {

enum : unsigned { kLogHBAMRemote = 16, kLogServer = 57, kLogCORBA = 41, kLogRemoteCalls = 43 };

inline void RemoteLog(unsigned category, const std::string& line) {
    if (!gDebugger.IsPrintable(category)) return;
    DebugStreamMsg* message = new DebugStreamMsg;
    message->mStream << gDebugger.MessagePrefix().ConvertToPlatformString() << line << '\n';
    gDebugger.Out(message);
}

}  // namespace Quarn
