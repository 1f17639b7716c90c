#pragma once
// The pages' encryption and the PDF text encoding of their passwords, over the PDF library.
// Plain types only: this unit builds in the language level the library's headers build in.

#include <string>

namespace Quarn::PDFEncryption {

// utf8 in PDF's document encoding; false when a character has none there.
bool ToDocEncoding(const std::string& utf8, std::string& encoded);

enum class Outcome { kDone, kOutOfMemory, kFailed };
// plain encrypted with the passwords given (both may be empty), printing and copying allowed
// or not, the rest allowed; encrypted holds the new document when the answer is kDone.
Outcome Encrypt(const std::string& plain, const std::string& userPassword, const std::string& ownerPassword,
                bool allowsCopying, bool allowsPrinting, std::string& encrypted);

}  // namespace Quarn::PDFEncryption
