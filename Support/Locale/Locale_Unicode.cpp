// The language-neutral forms and the languages that answer the US English conventions
// (they differ only in their number and their sort order).

#include "Support/Locale/Locale_LanguageTable.h"

namespace Quarn {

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
bool UnicodeRaw_International::HourLeadingZero() const { return true; }
bool UnicodeRaw_International::DayLeadingZero() const { return true; }
bool UnicodeRaw_International::MonthLeadingZero() const { return true; }
bool UnicodeRaw_International::ShowCentury() const { return true; }
bool UnicodeRaw_International::AMPMFormat() const { return false; }
bool UnicodeRaw_International::MustUseDateSeparator() const { return true; }
unsigned short UnicodeRaw_International::GetDateSeparator() const { return u'-'; }
bool UnicodeRaw_International::MustUseSeconds() const { return true; }
unsigned short UnicodeRaw_International::GetThousandsSeparator() const { return 0; }

}  // namespace Quarn
