#pragma once
// Writing a number's text under the number text flags: the number, already rounded to its
// precision and to the decimal count asked for, appended to a target string with the
// International's decimal point. Thousands separators are never written here.

#include <cstdint>

#include "Support/Numbers/FixPt.h"

namespace Quarn {

class International;

enum NumberTextFlags : uint16_t {
    kNumTextPlusSign = 0x01,       // "+" before a number that is not negative
    kNumTextForceFraction = 0x02,  // a zero fraction is still written as ".0"
    kNumTextLeadingZero = 0x04,    // "0" before the point of a number below one
    kNumTextFixedDecimals = 0x08,  // exactly mDecimals fraction digits
    kNumTextIntegerOnly = 0x10,    // the sign and the integer part only
    kNumTextNoScientific = 0x20,   // never switch to scientific notation by itself
    kNumTextScientific = 0x40,     // always scientific notation
};

template <typename Target>
class DBNumberAppenders : public FixPt {
public:
    // A copy of x rounded to its precision without guard digits, then to `decimals`
    // places when that is not 0 (a negative count rounds left of the point).
    DBNumberAppenders(const FixPt& x, int decimals);

    void AppendTo(Target& target, const International& intl, uint16_t flags) const;
    void InternalAppendTo(const FixPt& x, Target& target, const International& intl, uint16_t flags) const;

    int mDecimals = 0;
};

class unistring;
class Text;
extern template class DBNumberAppenders<unistring>;
extern template class DBNumberAppenders<Text>;

}  // namespace Quarn
