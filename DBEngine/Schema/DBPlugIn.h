#pragma once
// The points where the engine calls out to plug-ins: idle time, a change of a file's
// sharing, and a calculation's external function. No plug-ins are loaded, so these are
// fixed; a hosting application may install an external-function handler.

#include <cstdint>

namespace Quarn {

class DBData;
class Text;

class DBPlugIn {
public:
    // Answers an external function: its name, its parameter and the result to fill.
    using ExternalCallback = int32_t (*)(const Text& name, const DBData& parameter, DBData& result);

    // Installed by a hosting application before the engine starts; null when none is.
    static ExternalCallback sDoExternalCallback;

    // Idle time for every plug-in; there are none.
    static void IdleAll(unsigned char reason, unsigned long flags);
    // A file user changed whether its file is shared; no plug-in listens.
    static void NotifyFileSharingChange();
    // The installed handler's answer, or 0 (no plug-in handled the call, the result is
    // left as it is) when there is no handler.
    static int32_t DoExternal(const Text& name, const DBData& parameter, DBData& result);
};

}  // namespace Quarn
