#pragma once
// UTF-8 text as the chart renderer reads it: a lenient decoder and the test for East Asian
// characters by which fonts are picked.

namespace QXChart {

// Decodes the code point at *text and moves *text past it. Forms of one to six bytes are
// taken; overlong forms and surrogates are not refused. A byte that cannot lead a sequence,
// or a sequence cut short by a byte that does not continue it, is malformed: with resync 0
// the answer is 0; otherwise decoding starts again after the bad lead byte, or at the byte
// that cut the sequence short. NUL decodes as 0 and is not passed.
unsigned int UTF8STR_DecodeNextChar(char const** text, int resync);

// Whether the NUL-terminated UTF-8 text holds a code point of the East Asian scripts
// (Javanese, Yi, CJK ideographs, Hangul, Hiragana, Katakana, Bopomofo, Kanbun).
bool StringHasAsianCharacters(char const* text);

// Whether the code point lies in one of those ranges.
bool IsAsianCodePoint(unsigned int codePoint);

}  // namespace QXChart
