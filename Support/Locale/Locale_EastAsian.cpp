// Japanese and Chinese.

#include "Support/Locale/Locale_LanguageTable.h"

namespace Quarn {

namespace {

// Sunday comes first, as day 1 is Sunday in International.
const wchar_t* const kJPNDays[7] = {L"日曜日", L"月曜日", L"火曜日", L"水曜日", L"木曜日", L"金曜日", L"土曜日"};
const wchar_t* const kJPNAbbreviatedDays[7] = {L"日", L"月", L"火", L"水", L"木", L"金", L"土"};
// The month names are the digit and 月, so a written date that takes the month number and 月 as
// separator reads the same.
const wchar_t* const kJPNMonths[12] = {L"1月", L"2月", L"3月", L"4月", L"5月", L"6月", L"7月", L"8月", L"9月", L"10月", L"11月", L"12月"};
const wchar_t* const kJPNQuarters[4] = {L"1st Quarter", L"2nd Quarter", L"3rd Quarter", L"4th Quarter"};
const wchar_t* const kJPNAbbreviatedQuarters[4] = {L"Q1", L"Q2", L"Q3", L"Q4"};

// Elements 8, 4, 1, 3 are year, month number, day number and weekday name; separator k stands
// before element k. 12 November 2024 comes out as 2024年11月12日火曜日. The last separator is empty
// because the weekday ends the date.
const LanguageConventions kJPN = {
    .dateOrder = 2,
    .elements = {8, 4, 1, 3},
    .elementSeparators = {L"", L"年", L"月", L"日", L""},
    .hourLeadingZero = false, .dayLeadingZero = true, .monthLeadingZero = true,
    .ampm = false,
    .am = L" 午前", .pm = L" 午後",
    .dateSeparator = u'/', .timeSeparator = u':',
    .decimalPoint = u'.', .thousandsSeparator = u',', .numLeadingZero = true,
    .currency = L"¥", .currencyLeading = true, .metric = true, .listSeparator = u',',
    .days = kJPNDays, .abbreviatedDays = kJPNAbbreviatedDays,
    .months = kJPNMonths, .abbreviatedMonths = nullptr,
    .quarters = kJPNQuarters, .abbreviatedQuarters = kJPNAbbreviatedQuarters,
};

const wchar_t* const kCHIDays[7] = {L"星期日", L"星期一", L"星期二", L"星期三", L"星期四", L"星期五", L"星期六"};
const wchar_t* const kCHIMonths[12] = {L"一月", L"二月", L"三月", L"四月", L"五月", L"六月", L"七月", L"八月", L"九月", L"十月", L"十一月", L"十二月"};
const wchar_t* const kCHIQuarters[4] = {L"第一季", L"第二季", L"第三季", L"第四季"};
const wchar_t* const kCHIAbbreviatedQuarters[4] = {L"1季", L"2季", L"3季", L"4季"};

// The written date is built as in Japanese, with 星期二 as the weekday: 2024年11月12日星期二. The AM and PM
// texts are filled in although ampm is false.
const LanguageConventions kCHI = {
    .dateOrder = 2,
    .elements = {8, 4, 1, 3},
    .elementSeparators = {L"", L"年", L"月", L"日", L""},
    .hourLeadingZero = false, .dayLeadingZero = false, .monthLeadingZero = false,
    .ampm = false,
    .am = L" 上午", .pm = L" 下午",
    .dateSeparator = u'/', .timeSeparator = u':',
    .decimalPoint = u'.', .thousandsSeparator = u',', .numLeadingZero = false,
    .currency = L"\x00A5", .currencyLeading = true, .metric = true, .listSeparator = u',',
    .days = kCHIDays, .abbreviatedDays = nullptr,
    .months = kCHIMonths, .abbreviatedMonths = nullptr,
    .quarters = kCHIQuarters, .abbreviatedQuarters = kCHIAbbreviatedQuarters,
};

}  // namespace

// This number is what Locale::GetType returns for a locale holding this object.
Locale::Type JPN_International::GetCountryCode() const { return Locale::kJapanese; }
Locale::Type CHI_International::GetCountryCode() const { return Locale::kChinese; }
// A number of its own, 46, whose table row in Locale.cpp names the language "Traditional Chinese",
// while 45 is "Simplified Chinese".
Locale::Type CHI_stroke_International::GetCountryCode() const { return Locale::kChineseStroke; }

// The tables are in this file's unnamed namespace, so the classes have to be tied to them here.
QX_DEFINE_LANGUAGE_CONVENTIONS(JPN_International, kJPN)
QX_DEFINE_LANGUAGE_CONVENTIONS(CHI_International, kCHI)

// The traditional-script variant writes a 12-hour clock with leading zeros.
bool CHI_stroke_International::HourLeadingZero() const { return true; }
// Makes the AM and PM texts matter, which a 24-hour clock leaves aside.
bool CHI_stroke_International::AMPMFormat() const { return true; }
bool CHI_stroke_International::NumLeadingZero() const { return true; }
// Differs from the ¥ of kCHI, so an amount shows which of the two currencies it is in.
unistring CHI_stroke_International::GetCurrencySymbol() const { return unistring(L"NT$"); }

}  // namespace Quarn
