// The user-defaults file reader over any bytes: it answers a dictionary or refuses, and
// what it answers writes out and reads back to the same text (a NaN is not equal to
// itself, so texts are compared, not values).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Platform/Settings/UserDefaults.h"

using Quarn::Platform::Settings::UserDefaults;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto parsed = UserDefaults::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!parsed) return 0;
    std::string text = UserDefaults::Serialize(*parsed);
    auto again = UserDefaults::Parse(text);
    if (!again || UserDefaults::Serialize(*again) != text) std::abort();
    return 0;
}
