// unistring's number members, through the decimal number and the system locale.

#include "Support/Locale/Locale.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Numbers/NumberAppenders.h"
#include "Support/Text/unistring.h"

namespace Quarn {

// Widening to long long loses nothing, so both overloads share one formatting path.
unistring& unistring::NumToString(long value) { return NumToString(static_cast<long long>(value)); }

unistring& unistring::NumToString(long long value) {
    FixPt number(FixPt::kMinPrecision);
    number = value;
    number.GetFormattedText(kNumTextIntegerOnly | kNumTextNoScientific, 0, Locale(Locale::kSystem), *this);
    return *this;
}

long long unistring::StringToNum() const {
    FixPt number(FixPt::kMinPrecision);
    // Parsing uses the same system locale that NumToString formats with, so both directions follow
    // the same conventions.
    number.Set(*this, Locale(Locale::kSystem));
    return number.AsLongLong();
}

}  // namespace Quarn
