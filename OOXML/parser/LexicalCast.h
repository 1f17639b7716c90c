#pragma once
// Conversions between texts and numbers through a string stream, as the part readers read
// row numbers, indexes and spans: leading white space skipped, reading stops at the first
// character that cannot continue the target. Text that does not begin with a value of the
// target, or a value the target cannot hold, gives the target's zero.
#include <sstream>

namespace tools {

template <class Target, class Source>
Target lexical_cast(const Source& source) {
    std::stringstream stream(std::ios::in | std::ios::out);
    stream << source;
    Target target{};
    if (!(stream >> target)) return Target{};
    return target;
}

}  // namespace tools
