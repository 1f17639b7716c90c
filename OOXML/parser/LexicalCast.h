#pragma once
// Conversions between texts and numbers through a string stream, as the part readers read
// row numbers, indexes and spans: leading white space skipped, reading stops at the first
// character that cannot continue the target. Text that does not begin with a value of the
// target, or a value the target cannot hold, gives the target's zero.
#include <cstring>
#include <sstream>
#include <string>
#include <type_traits>

namespace tools {

namespace detail {

// Up to nine plain decimal digits, the common case of row numbers and indexes, read
// without a stream; the result is the one the stream gives such text.
template <class Target>
bool PlainDigits(const char* text, size_t length, Target& out) {
    if (length == 0 || length > 9) return false;
    unsigned long value = 0;
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    out = static_cast<Target>(value);
    return true;
}

}  // namespace detail

template <class Target, class Source>
Target lexical_cast(const Source& source) {
    if constexpr (std::is_integral_v<Target> && std::is_same_v<Source, std::string>) {
        Target fast;
        if (detail::PlainDigits(source.data(), source.size(), fast)) return fast;
    } else if constexpr (std::is_integral_v<Target> && std::is_convertible_v<Source, const char*>) {
        Target fast;
        const char* text = source;
        if (text && detail::PlainDigits(text, std::strlen(text), fast)) return fast;
    }
    std::stringstream stream(std::ios::in | std::ios::out);
    stream << source;
    Target target{};
    if (!(stream >> target)) return Target{};
    return target;
}

}  // namespace tools
