#pragma once
// The flag word that says how one drawing pass draws. Its creator builds it and hands it to
// the drawing context; bits not named here belong to the drawing and print code and are
// carried unchanged.

#include <cstdint>

namespace Quarn {

using DrawParams = uint32_t;

inline constexpr DrawParams kDrawFocus = 0x1;
inline constexpr DrawParams kDrawFindMode = 0x8;
// Merge fields naming a field that no longer exists show the error inside their brackets.
inline constexpr DrawParams kDrawMissingMergeFieldError = 0x10;
inline constexpr DrawParams kDrawSampleData = 0x20;
inline constexpr DrawParams kDrawNoRecordData = 0x1000;
inline constexpr DrawParams kDrawNoDataAccess = 0x2000;
inline constexpr DrawParams kDrawRememberShrinkage = 0x10000;
inline constexpr DrawParams kDrawApplySliding = 0x40000;
inline constexpr DrawParams kDrawPrinting = 0x100000;
inline constexpr DrawParams kDrawWindowStateFlag = 0x200000;
inline constexpr DrawParams kDrawSampleNumbers = 0x8000000;
inline constexpr DrawParams kDrawFixedSample = 0x10000000;
inline constexpr DrawParams kDrawNoPendingEdits = 0x20000000;

}  // namespace Quarn
