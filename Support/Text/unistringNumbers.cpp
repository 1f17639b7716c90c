// unistring's number members, through the decimal number and the system locale.

#include <limits>

#include "Support/Locale/Locale.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Numbers/NumberAppenders.h"
#include "Support/Text/unistring.h"

namespace Quarn {

unistring& unistring::NumToString(long value) { return NumToString(static_cast<long long>(value)); }

unistring& unistring::NumToString(long long value) {
    FixPt number(FixPt::kMinPrecision);
    number = value;
    number.GetFormattedText(kNumTextIntegerOnly | kNumTextNoScientific, 0, Locale(Locale::kSystem), *this);
    return *this;
}

long long unistring::StringToNum() const {
    FixPt number(FixPt::kMinPrecision);
    number.Set(*this, Locale(Locale::kSystem));
    // AsLongLong keeps only the two lowest integer words; a number from 10^18 on is
    // taken whole here, and one beyond the 64-bit range saturates rather than wraps.
    FixPt limit(FixPt::kMinPrecision);
    limit = std::numeric_limits<long long>::max();
    if (number > limit) return std::numeric_limits<long long>::max();
    limit = std::numeric_limits<long long>::min();
    if (number < limit) return std::numeric_limits<long long>::min();
    long long low = number.AsLongLong();
    long long high = static_cast<long long>(number.GetDigit(2)) * 1000000000000000000LL;
    // Within the range, high + |low| fits; the sign goes with the magnitude.
    return number < 0 ? low - high : low + high;
}

}  // namespace Quarn
