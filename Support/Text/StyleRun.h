#pragma once
// One run of a style run table: where it begins and which shared style entry it uses.

#include <cstdint>

namespace Quarn {

struct StyleRun {
    // The index of a run without entry: the end mark of a table cut at the text's end.
    static constexpr uint32_t kNoStyle = 0xFFFFFFFF;

    uint32_t mStart = 0;
    uint32_t mStyleIndex = kNoStyle;

    constexpr bool HasStyle() const { return mStyleIndex != kNoStyle; }
    constexpr bool operator==(const StyleRun&) const = default;
};

}  // namespace Quarn
