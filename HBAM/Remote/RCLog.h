#pragma once
// The remote protocol's lines in the debug log, each written only when its category is on.

#include <string>

#include "HBAM/Keys/HBKey.h"
#include "Support/Runtime/Debug.h"

namespace Quarn {

enum : unsigned { kLogHBAMRemote = 16, kLogServer = 57, kLogCORBA = 41, kLogRemoteCalls = 43 };

inline void RemoteLog(unsigned category, const std::string& line) {
    if (!gDebugger.IsPrintable(category)) return;
    DebugStreamMsg* message = new DebugStreamMsg;
    message->mStream << gDebugger.MessagePrefix().ConvertToPlatformString() << line << '\n';
    gDebugger.Out(message);
}

// A key path as a log line shows it: its bytes in hex, dot-separated, after a space.
inline void AppendLogPath(std::string& line, const HBAbstractKey& path) {
    static const char kHex[] = "0123456789abcdef";
    for (unsigned i = 0; i < unsigned(path.Length()); ++i) {
        line += i == 0 ? ' ' : '.';
        line += kHex[path.Bytes()[i] >> 4];
        line += kHex[path.Bytes()[i] & 15];
    }
}

}  // namespace Quarn
