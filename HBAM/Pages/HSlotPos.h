#pragma once
// A place of a node inside one page: its level in the page's slot tree (0 the page itself,
// 1 to 14 the node levels) and its index on that level.

#include <cstdint>

namespace Quarn {

struct HSlotPos {
    static constexpr uint16_t kNone = 0xFFFF;
    // As an index: the place before the first slot of a level.
    static constexpr uint16_t kBeforeFirst = 0xFFF0;

    constexpr HSlotPos() = default;
    constexpr HSlotPos(uint16_t level, uint16_t index) : mLevel(level), mIndex(index) {}

    constexpr bool IsNone() const { return mLevel == kNone; }
    constexpr bool operator==(const HSlotPos&) const = default;

    uint16_t mLevel = kNone;
    uint16_t mIndex = kNone;
};

}  // namespace Quarn
