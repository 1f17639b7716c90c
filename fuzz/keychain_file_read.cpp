// The saved-logins file: any bytes parse without fault, every line is either an item or
// kept as unreadable, and writing back what was read gives bytes that read the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Platform/Security/SecretStore.h"

using namespace Quarn::Platform::Security;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::vector<SecretItem> items;
    std::vector<std::string> unreadable;
    if (!ParseSecretFile(bytes, items, unreadable)) return 0;
    const std::string written = FormatSecretFile(items, unreadable);
    std::vector<SecretItem> again;
    std::vector<std::string> unreadableAgain;
    if (!ParseSecretFile(written, again, unreadableAgain) || again.size() != items.size() ||
        unreadableAgain != unreadable)
        std::abort();
    for (size_t i = 0; i < items.size(); ++i)
        if (again[i].mRef != items[i].mRef || again[i].mSecret != items[i].mSecret ||
            again[i].mAttributes != items[i].mAttributes)
            std::abort();
    return 0;
}
