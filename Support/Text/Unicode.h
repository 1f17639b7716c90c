#pragma once
// Questions about single UTF-16 units and short runs of them: general category, case
// partners, combining class and canonical decomposition, grapheme-cluster and word
// boundaries, digit and hexadecimal values; helpers on 0-terminated unit arrays and a few
// string helpers. The tables are constant and the functions keep no state.

namespace Quarn {

class unistring;

namespace Unicode {

enum CaseDirection { kUpperCase = 0, kLowerCase = 1, kTitleCase = 2 };
enum TruncateOption { kTruncateOnly = 0, kTruncateWithEllipsis = 1 };

// The engine's general categories (one byte per unit).
enum Category : unsigned char {
    kCategoryNone = 0,
    kMarkNonSpacing = 1, kMarkSpacingCombining = 2, kMarkEnclosing = 3,
    kNumberDecimalDigit = 4, kNumberLetter = 5, kNumberOther = 6,
    kSeparatorSpace = 7, kSeparatorLine = 8, kSeparatorParagraph = 9,
    kOtherControl = 10, kOtherFormat = 11, kOtherSurrogate = 12, kOtherPrivateUse = 13,
    kOtherNotAssigned = 14,
    kLetterUppercase = 15, kLetterLowercase = 16, kLetterTitlecase = 17, kLetterModifier = 18,
    kLetterOther = 19,
    kPunctuationConnector = 20, kPunctuationDash = 21, kPunctuationOpen = 22,
    kPunctuationClose = 23, kPunctuationOther = 24,
    kSymbolMath = 25, kSymbolCurrency = 26, kSymbolModifier = 27, kSymbolOther = 28,
};

// The Turkish locale type, the only one whose case mapping differs.
constexpr int kTurkishLocale = 43;

// 0-terminated arrays.
unsigned long StringLength(const unsigned short* s);
unsigned short* StringCopy(unsigned short* dst, const unsigned short* src);
unsigned short* StringCopy(unsigned short* dst, const unsigned short* src, unsigned long n);
int StringCompare(const unsigned short* a, const unsigned short* b);
int StringCompare(const unsigned short* a, const unsigned short* b, unsigned long n);
int StringCaseCompare(const unsigned short* a, const unsigned short* b);
int StringCaseCompare(const unsigned short* a, const unsigned short* b, unsigned long n);

// Single units.
unsigned char GetCategory(unsigned short ch);
unsigned char GetCombiningClass(unsigned short ch);
unsigned long ScalarValue(unsigned short high, unsigned short low);
unsigned short FoldCase(unsigned short ch, CaseDirection dir, int loc);
int GetNumericValue(unsigned short ch);
unsigned short NormalizeASCIIAlpha(unsigned short ch);
unsigned short NybbleToHex(unsigned char b);
bool DecodeHexNybble(unsigned short ch, int& value);
bool IsComplexGraphemeBreak(unsigned short before, unsigned short after);
int GetWordBreakClass(unsigned short ch);

// Strings.
void FoldCase(unistring& s, CaseDirection dir, int loc);
void FoldCase(unistring& out, const unistring& in, CaseDirection dir, int loc);
unistring& Decompose(unistring& out, unsigned short ch);
unistring& Decompose(unistring& out, const unistring& in);
bool IsLeadingTrailingSpace(const unistring& s, bool trailing);
unistring& StripCharacter(unistring& s, unsigned short ch);
unistring& StripLeadingSpaces(unistring& s);
unistring& StripTrailingSpaces(unistring& s);
bool TruncateGraphemes(unistring& out, const unistring& in, unsigned long n, TruncateOption opt);

// A global, always empty string.
extern const unistring kEmptyString;
// One-unit strings: "?" (the text of an invalid value) and ",".
extern const unistring kChar_QuestionMark;
extern const unistring kChar_Comma;

}  // namespace Unicode
}  // namespace Quarn
