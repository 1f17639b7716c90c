// Any bytes as the properties of a fix the location service hands over the bus (a
// dictionary in the bus's own encoding). A position taken from them is a sound one: every
// value finite, latitude and longitude in range, the accuracy not negative.
#include <gio/gio.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "Platform/Location/PositionProvider.h"

using namespace Quarn::Platform::Location;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    GBytes* bytes = g_bytes_new(data, size);
    GVariant* properties = g_variant_ref_sink(g_variant_new_from_bytes(G_VARIANT_TYPE_VARDICT, bytes, FALSE));
    g_bytes_unref(bytes);
    const auto p = PositionFromServiceProperties(properties, int64_t(1'700'000'000) * 1'000'000);
    g_variant_unref(properties);
    if (!p) return 0;
    for (double v : {p->latitude, p->longitude, p->altitude, p->horizontalAccuracy, p->verticalAccuracy, p->ageSeconds})
        if (!std::isfinite(v)) std::abort();
    if (std::fabs(p->latitude) > 90 || std::fabs(p->longitude) > 180 || p->horizontalAccuracy < 0) std::abort();
    return 0;
}
