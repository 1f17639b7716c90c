#pragma once
// Helpers of the calculation functions that other parts of the engine share.

#include "Support/Text/unistring.h"

namespace Quarn {

class FixPt;
class Locale;

class DBDataArg {
public:
    // Advances the serial number inside a text in place: the last run of decimal digits
    // grows by the increment (truncated to a whole number), keeping its width with leading
    // zeros and its full-width form; a text without digits gets the increment appended; an
    // empty text becomes "1".
    static void IncrementSerialNumber(unistring& text, const FixPt& increment, const Locale& locale);
};

}  // namespace Quarn
