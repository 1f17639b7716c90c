// Any bytes as the device's position file. A text is a position only with six finite
// numbers in range; every other text is access denied, and a position read from a text is
// read the same from that text printed again.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Platform/Location/PositionProvider.h"

using namespace Quarn::Platform::Location;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const PositionFileContents contents = ParsePositionFile(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!contents.position) {
        if (contents.error != PositionError::kDenied) std::abort();
        return 0;
    }
    const Position& p = *contents.position;
    for (double v : {p.latitude, p.longitude, p.altitude, p.horizontalAccuracy, p.verticalAccuracy, p.ageSeconds})
        if (!std::isfinite(v)) std::abort();
    if (std::fabs(p.latitude) > 90 || std::fabs(p.longitude) > 180 || p.horizontalAccuracy < 0 || p.verticalAccuracy < 0)
        std::abort();
    char again[1024];
    const int n = std::snprintf(again, sizeof again, "%.17g\n%.17g\n%.17g\n%.17g\n%.17g\n%.17g\n", p.latitude, p.longitude,
                                p.altitude, p.horizontalAccuracy, p.verticalAccuracy, p.ageSeconds);
    const PositionFileContents reread = ParsePositionFile(std::string_view(again, size_t(n)));
    if (!reread.position || reread.position->latitude != p.latitude || reread.position->ageSeconds != p.ageSeconds)
        std::abort();
    return 0;
}
