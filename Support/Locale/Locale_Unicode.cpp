// The language-neutral forms and the languages that answer the US English conventions
// (they differ only in their number and their sort order).

#include "Support/Locale/Locale_LanguageTable.h"
#include "Support/Text/Unicode.h"

namespace Quarn {

// Gives eleven International classes their language numbers, then overrides the formats and word
// tests of UnicodeRaw_International alone. The word tests keep no state: IsWordBegin and IsWordEnd
// ask IsWordBreak about a unit and one neighbour, so a change to the set of breaks moves both word
// edges.
Locale::Type UnicodeRaw_International::GetCountryCode() const { return Locale::kUnicodeRaw; }
Locale::Type UnicodeStandard_International::GetCountryCode() const { return Locale::kUnicodeStandard; }
Locale::Type Catalog_International::GetCountryCode() const { return Locale::kCatalog; }
Locale::Type ENG_International::GetCountryCode() const { return Locale::kEnglish; }
Locale::Type HI_International::GetCountryCode() const { return Locale::kHindi; }
Locale::Type ET_International::GetCountryCode() const { return Locale::kEstonian; }
Locale::Type LT_International::GetCountryCode() const { return Locale::kLithuanian; }
Locale::Type LV_International::GetCountryCode() const { return Locale::kLatvian; }
Locale::Type FA_International::GetCountryCode() const { return Locale::kPersian; }
Locale::Type VI_International::GetCountryCode() const { return Locale::kVietnamese; }
Locale::Type TH_International::GetCountryCode() const { return Locale::kThai; }

// The language-neutral form: year-month-day with "-" always written, 24-hour times with
// seconds, no thousands separator.
int UnicodeRaw_International::GetDateOrder() const { return kYearMonthDay; }
// With the order and separator, the padding gives dates of fixed width: 5 March 2024 is
// 2024-03-05.
bool UnicodeRaw_International::HourLeadingZero() const { return true; }
bool UnicodeRaw_International::DayLeadingZero() const { return true; }
bool UnicodeRaw_International::MonthLeadingZero() const { return true; }
bool UnicodeRaw_International::ShowCentury() const { return true; }
bool UnicodeRaw_International::AMPMFormat() const { return false; }
bool UnicodeRaw_International::MustUseDateSeparator() const { return true; }
unsigned short UnicodeRaw_International::GetDateSeparator() const { return u'-'; }
bool UnicodeRaw_International::MustUseSeconds() const { return true; }
unsigned short UnicodeRaw_International::GetThousandsSeparator() const { return 0; }

bool UnicodeRaw_International::IsWordBreak(const unsigned short* text, unsigned long length,
                                           unsigned long pos) const {
    // A null text or a position past the end answers false, the same as a unit inside a word, so
    // callers must check the range themselves.
    if (!text || pos >= length) return false;
    const unsigned short ch = text[pos];
    // The two spaces, ordinary and ideographic, are named here because their Unicode category is
    // neither line nor paragraph separator. Other spaces, such as U+00A0, stay inside a word.
    if (ch == 0x0020 || ch == 0x3000) return true;
    const unsigned char category = Unicode::GetCategory(ch);
    return category == Unicode::kSeparatorLine || category == Unicode::kSeparatorParagraph;
}

bool UnicodeRaw_International::IsWordBegin(const unsigned short* text, unsigned long length,
                                           unsigned long pos) const {
    if (!text || pos >= length || IsWordBreak(text, length, pos)) return false;
    // Position 0 is tested first, since pos - 1 would wrap around there. In "ab cd" words begin at
    // 0 and 3.
    return pos == 0 || IsWordBreak(text, length, pos - 1);
}

bool UnicodeRaw_International::IsWordEnd(const unsigned short* text, unsigned long length,
                                         unsigned long pos) const {
    if (!text || pos >= length || IsWordBreak(text, length, pos)) return false;
    // The end is a word's last unit, not the one after it: 1 and 4 in "ab cd". Without the length
    // test the final word would have no end, as IsWordBreak answers false at length.
    return pos + 1 == length || IsWordBreak(text, length, pos + 1);
}

}  // namespace Quarn
