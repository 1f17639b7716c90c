/*
 * Passes a calculation's external function call to the handler a host may have installed; the idle
 * and sharing notices do nothing.
 */
#include "DBEngine/Schema/DBPlugIn.h"

namespace Quarn {

DBPlugIn::ExternalCallback DBPlugIn::sDoExternalCallback = nullptr;

void DBPlugIn::IdleAll(unsigned char, unsigned long) {}

void DBPlugIn::NotifyFileSharingChange() {}

int32_t DBPlugIn::DoExternal(const Text& name, const DBData& parameter, DBData& result) {
    ExternalCallback handler = sDoExternalCallback;
    return handler ? handler(name, parameter, result) : 0;
}

}  // namespace Quarn
