#pragma once
// The platform's string-encoding services: conversion between UTF-16 and the 8-bit
// character sets the engine knows, named by their standard charset names.

#include <cstddef>
#include <string>

namespace Quarn::Platform {

// Whether text can be converted to and from the named character set here.
bool IsCharsetAvailable(const char* charset);

// UTF-16 to the character set. A character the set lacks (and an unpaired surrogate)
// becomes the loss byte, a space; no byte-order mark is written. False when the
// character set cannot be opened.
bool EncodeFromUTF16(const char* charset, const unsigned short* units, size_t count, std::string& out);

// The character set to UTF-16, taking every byte and keeping a leading byte-order mark
// as a character. False when the bytes are not valid in the set (out is then empty).
bool DecodeToUTF16(const char* charset, const char* bytes, size_t count, std::u16string& out);

// The same for a block of a longer stream: a character cut off by the end of the bytes is
// left out, and consumed receives the bytes taken (count less the cut character's bytes),
// so that the caller can start the next block with them.
bool DecodeToUTF16Partial(const char* charset, const char* bytes, size_t count, std::u16string& out,
                          size_t& consumed);

}  // namespace Quarn::Platform
