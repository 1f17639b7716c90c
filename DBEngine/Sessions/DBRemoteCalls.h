#pragma once
// The engine's remote transactions (numbers 270 to 303): one table of number, name and
// the function that builds the incoming call, registered with the network stack when the
// engine starts. A call whose class is not built yet has no line: its number stays
// unregistered, and a peer that sends it gets the registry's refusal.

#include <cstdint>
#include <span>

#include "HBAM/Remote/RCTransactionMap.h"

namespace Quarn {

struct DBRemoteCall {
    int16_t mOpCode;
    const char* mName;
    RCTransactionMap::CreationFunction mCreate;
};

// The table, in number order.
std::span<const DBRemoteCall> GetEngineRemoteCalls();

// Files every call of the table with the registry.
void RegisterEngineRemoteCalls(RCTransactionMap& map);

}  // namespace Quarn
