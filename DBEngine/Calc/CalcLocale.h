#pragma once
// The locale a calculation value takes when no file gives one.

#include "Support/Locale/Locale.h"

namespace Quarn {

// The system locale, as values without a file take it.
inline const Locale& SystemLocaleValue() {
    static const Locale system(Locale::kSystem);
    return system;
}

}  // namespace Quarn
