// The library declares its facet templates for any character type but defines the
// members that depend on the character only for char and wchar_t; these definitions
// complete them for the 16-bit units of unistring, from the engine's character tables.

#include "Support/Text/UnicodeSupportGCC.h"

#include <iterator>

#include "Support/Text/Unicode.h"
#include "Support/Text/UnicodeTables.h"
#include "Support/Text/unistring.h"

namespace {

using Unit = unsigned short;
using UnitCtype = std::ctype<Unit>;

// The classes of a unit, from its general category: letters 15-19 (upper 15, lower 16),
// digits 4-6, controls 10-14, punctuation 20-24, graphic symbols 25-28, spaces 7-9 and
// the controls U+0009-U+000D; printable is every non-space outside categories 8-14.
bool IsSpace(Unit ch, unsigned char category) { return (category >= 7 && category <= 9) || (ch >= 0x09 && ch <= 0x0D); }

bool IsClass(UnitCtype::mask m, Unit ch) {
    using B = std::ctype_base;
    const unsigned char c = Quarn::Unicode::CategoryOf(ch);
    const bool letter = c >= 15 && c <= 19;
    const bool digit = c >= 4 && c <= 6;
    if (m == B::alpha) return letter;
    if (m == B::upper) return c == 15;
    if (m == B::lower) return c == 16;
    if (m == B::digit) return digit;
    if (m == B::alnum) return letter || digit;
    if (m == B::cntrl) return c >= 10 && c <= 14;
    if (m == B::punct) return c >= 20 && c <= 24;
    if (m == B::graph) return c >= 25 && c <= 28;
    if (m == B::space) return IsSpace(ch, c);
    if (m == B::print) return !IsSpace(ch, c) && (c < 8 || c > 14);
    if (m == B::xdigit) return (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'F') || (ch >= 'a' && ch <= 'f');
    return false;  // any other combination of classes
}

UnitCtype::mask Classify(Unit ch) {
    using B = std::ctype_base;
    UnitCtype::mask m = 0;
    for (UnitCtype::mask one : {B::alpha, B::upper, B::lower, B::digit, B::cntrl, B::punct, B::space, B::print,
                                B::xdigit})
        if (IsClass(one, ch)) m |= one;
    return m;
}

Unit Upper(Unit ch) {
    const Unit mapped = Quarn::Unicode::CaseOf(ch).mUpper;
    return mapped ? mapped : ch;
}

Unit Lower(Unit ch) {
    const Unit mapped = Quarn::Unicode::CaseOf(ch).mLower;
    return mapped ? mapped : ch;
}

const Unit kTrue[] = {'t', 'r', 'u', 'e', 0};
const Unit kFalse[] = {'f', 'a', 'l', 's', 'e', 0};

}  // namespace

namespace std {

template <>
ctype<Unit>::~ctype() {}

template <>
bool ctype<Unit>::do_is(mask m, char_type c) const {
    return IsClass(m, c);
}

template <>
const Unit* ctype<Unit>::do_is(const Unit* lo, const Unit* hi, mask* vec) const {
    for (; lo < hi; ++lo, ++vec) *vec = Classify(*lo);
    return hi;
}

template <>
const Unit* ctype<Unit>::do_scan_is(mask m, const Unit* lo, const Unit* hi) const {
    while (lo < hi && !IsClass(m, *lo)) ++lo;
    return lo;
}

template <>
const Unit* ctype<Unit>::do_scan_not(mask m, const Unit* lo, const Unit* hi) const {
    while (lo < hi && IsClass(m, *lo)) ++lo;
    return lo;
}

template <>
Unit ctype<Unit>::do_toupper(Unit c) const {
    return Upper(c);
}

template <>
const Unit* ctype<Unit>::do_toupper(Unit* lo, const Unit* hi) const {
    for (; lo < hi; ++lo) *lo = Upper(*lo);
    return hi;
}

template <>
Unit ctype<Unit>::do_tolower(Unit c) const {
    return Lower(c);
}

template <>
const Unit* ctype<Unit>::do_tolower(Unit* lo, const Unit* hi) const {
    for (; lo < hi; ++lo) *lo = Lower(*lo);
    return hi;
}

template <>
Unit ctype<Unit>::do_widen(char c) const {
    return static_cast<unsigned char>(c);
}

template <>
const char* ctype<Unit>::do_widen(const char* lo, const char* hi, Unit* dest) const {
    for (; lo < hi; ++lo, ++dest) *dest = static_cast<unsigned char>(*lo);
    return hi;
}

template <>
char ctype<Unit>::do_narrow(Unit c, char) const {
    return static_cast<char>(c & 0xFF);  // the low 8 bits; the default is not used
}

template <>
const Unit* ctype<Unit>::do_narrow(const Unit* lo, const Unit* hi, char, char* dest) const {
    for (; lo < hi; ++lo, ++dest) *dest = static_cast<char>(*lo & 0xFF);
    return hi;
}

// Plain C conventions: "." as decimal point, no grouping; the locale layer formats
// numbers for people through its own decimal type.
template <>
void numpunct<Unit>::_M_initialize_numpunct(__c_locale) {
    if (!_M_data) _M_data = new __numpunct_cache<Unit>;
    _M_data->_M_grouping = "";
    _M_data->_M_grouping_size = 0;
    _M_data->_M_use_grouping = false;
    _M_data->_M_decimal_point = '.';
    _M_data->_M_thousands_sep = ',';
    for (size_t i = 0; i < __num_base::_S_oend; ++i)
        _M_data->_M_atoms_out[i] = static_cast<unsigned char>(__num_base::_S_atoms_out[i]);
    for (size_t i = 0; i < __num_base::_S_iend; ++i)
        _M_data->_M_atoms_in[i] = static_cast<unsigned char>(__num_base::_S_atoms_in[i]);
    _M_data->_M_truename = kTrue;
    _M_data->_M_truename_size = 4;
    _M_data->_M_falsename = kFalse;
    _M_data->_M_falsename_size = 5;
}

template <>
numpunct<Unit>::~numpunct() {
    delete _M_data;
}

}  // namespace std

namespace Quarn {
namespace Unicode {

std::locale AddUnicharFacets(const std::locale& base) {
    std::locale result = base;
    if (!std::has_facet<std::ctype<Unit>>(result)) result = std::locale(result, new std::ctype<Unit>);
    if (!std::has_facet<std::numpunct<Unit>>(result)) result = std::locale(result, new std::numpunct<Unit>);
    using Put = std::num_put<Unit, std::ostreambuf_iterator<Unit, UniCharTraits>>;
    if (!std::has_facet<Put>(result)) result = std::locale(result, new Put);
    using Get = std::num_get<Unit, std::istreambuf_iterator<Unit, UniCharTraits>>;
    if (!std::has_facet<Get>(result)) result = std::locale(result, new Get);
    return result;
}

}  // namespace Unicode
}  // namespace Quarn
