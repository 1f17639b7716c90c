#pragma once
// Width, kana and ASCII folding: maps between fullwidth and halfwidth forms, hiragana and
// katakana, digits and kanji numerals, and to plain ASCII, one unit (or one unit and a
// following voicing mark) at a time. Constant tables; no state.

namespace Quarn {

class unistring;

namespace Unicode {

// out gets ch with width, kana and case folded; true when next (a voicing mark) was
// folded in too and the caller skips it.
bool FoldAll(unsigned short ch, unsigned short next, unsigned short& out, int loc);
// The nearest ASCII character, or ch unchanged.
unsigned short ConvertToASCII(unsigned short ch);
// Units consumed (0, 1 or 2); out the hiragana form.
int GetAsHiragana(unsigned short ch, unsigned short next, unsigned short& out);
bool GetAsKatakana(unsigned short ch, unsigned short& out);
// Units consumed (0, 1 or 2); out the fullwidth katakana of a halfwidth one.
int GetAsKanaZenkaku(unsigned short ch, unsigned short next, unsigned short& out);
// out becomes the halfwidth form of a fullwidth katakana; the number of units written.
int GetAsKanaHankaku(unsigned short ch, unistring& out);
bool GetAsRomanZenkaku(unsigned short ch, unsigned short& out);
bool GetAsRomanHankaku(unsigned short ch, unsigned short& out);
bool GetAsKanjiNumeral(unsigned short ch, unsigned short& out);
bool GetAsOldKanjiNumeral(unsigned short ch, unsigned short& out);

extern const unsigned short sToKanjiNumeral[10];
extern const unsigned short sToOldKanjiNumeral[10];

}  // namespace Unicode
}  // namespace Quarn
