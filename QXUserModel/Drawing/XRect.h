#pragma once
// A window rectangle: top, left, bottom, right.
#include <cstdint>

namespace Quarn {

struct XRect {
    int16_t top = 0, left = 0, bottom = 0, right = 0;
    bool operator==(const XRect&) const = default;
};

}  // namespace Quarn
