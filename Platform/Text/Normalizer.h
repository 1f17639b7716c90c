#pragma once
// Unicode normalisation of platform text.

#include <string>

namespace Quarn::Platform {

// UTF-8 text to UTF-16 in the composed normalisation form (NFC). False when the text is
// not valid UTF-8 (out is then empty).
bool ComposedUTF16FromUTF8(const std::string& utf8, std::u16string& out);

}  // namespace Quarn::Platform
