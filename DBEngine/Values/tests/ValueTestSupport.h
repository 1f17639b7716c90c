#pragma once
// Helpers of the value tests: texts from and to UTF-16 literals.

#include <string>

#include "Support/Text/Text.h"
#include "Support/Text/unistring.h"

namespace Quarn::ValueTest {

inline unistring U(const std::u16string& text) {
    return unistring(reinterpret_cast<const unsigned short*>(text.data()), text.size());
}

// The code units of a text.
inline std::u16string Chars(const Text& text) {
    const unsigned long n = text.GetLength();
    if (n == 0) return {};
    return std::u16string(reinterpret_cast<const char16_t*>(text.GetTextBuffer().GetPointer(0, n)), n);
}

}  // namespace Quarn::ValueTest
