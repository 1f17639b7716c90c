// The input as the text an open-URL step is given. What comes out is a valid address, or
// the text is refused; a text that needed no escaping keeps its characters.
#include <glib.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "Mobile/QXClient-iPhone/Classes/Session/DeviceStepAddresses.h"

using namespace Quarn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string address;
    if (!DeviceStepAddresses::OpenURLAddress(text, address)) {
        if (!address.empty()) std::abort();
        return 0;
    }
    if (address.find('\0') != std::string::npos) std::abort();
    if (!g_uri_is_valid(address.c_str(), G_URI_FLAGS_NONE, nullptr)) std::abort();
    if (!DeviceStepAddresses::NeedsPercentEncoding(text) && address != text && address != "http://" + text)
        std::abort();
    const std::string phone = DeviceStepAddresses::PhoneAddress(text);
    if (!text.empty() && !g_uri_is_valid(phone.c_str(), G_URI_FLAGS_NONE, nullptr)) std::abort();
    return 0;
}
