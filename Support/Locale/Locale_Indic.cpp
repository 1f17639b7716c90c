// Bengali, Telugu, Marathi, Tamil, Gujarati, Kannada, Malayalam and Panjabi.

#include "Support/Locale/Locale_LanguageTable.h"

namespace Quarn {

namespace {

// Entry 0 is Sunday, so GetDayName(1) gives "রবিবার" and GetDayName(2) gives "সোমবার".
const wchar_t* const kBENDays[7] = {L"রবিবার", L"সোমবার", L"মঙ্গলবার", L"বুধবার", L"বৃহষ্পতিবার", L"শুক্রবার", L"শনিবার"};
const wchar_t* const kBENAbbreviatedDays[7] = {L"রবি", L"সোম", L"মঙ্গল", L"বুধ", L"বৃহস্পতি", L"শুক্র", L"শনি"};
const wchar_t* const kBENMonths[12] = {L"জানুয়ারী", L"ফেব্রুয়ারী", L"মার্চ", L"এপ্রিল", L"মে", L"জুন", L"জুলাই", L"আগস্ট", L"সেপ্টেম্বর", L"অক্টোবর", L"নভেম্বর", L"ডিসেম্বর"};

// With no short month list, GetAbbreviatedMonthName(1) falls through to GetMonthName(1) and
// answers "জানুয়ারী". The null quarter lists send both quarter lookups to the International base
// class. Null works for these three fields and for abbreviatedDays; days and months are read
// without a test.
const LanguageConventions kBEN = {
    .dateOrder = 2,
    .elements = {3, 1, 6, 8},
    .elementSeparators = {L"", L", ", L" ", L", ", L""},
    .hourLeadingZero = true, .dayLeadingZero = true, .monthLeadingZero = true,
    .ampm = true,
    .am = L"পূর্বাহ্ণ", .pm = L"অপরাহ্ণ",
    .dateSeparator = u'-', .timeSeparator = u':',
    .decimalPoint = u'.', .thousandsSeparator = u',', .numLeadingZero = true,
    .currency = L"৳", .currencyLeading = true, .metric = true, .listSeparator = u';',
    .days = kBENDays, .abbreviatedDays = kBENAbbreviatedDays,
    .months = kBENMonths, .abbreviatedMonths = nullptr,
    .quarters = nullptr, .abbreviatedQuarters = nullptr,
};

const wchar_t* const kTELDays[7] = {L"ఆదివారం", L"సోమవారం", L"మంగళవారం", L"బుధవారం", L"గురువారం", L"శుక్రవారం", L"శనివారం"};
// Must run in the same order as kTELDays, because both are read with the same day - 1 index: day 5
// gives "గురువారం" in full and "గురు" here.
const wchar_t* const kTELAbbreviatedDays[7] = {L"ఆది", L"సోమ", L"మంగళ", L"బుధ", L"గురు", L"శుక్ర", L"శని"};
const wchar_t* const kTELMonths[12] = {L"జనవరి", L"ఫిబ్రవరి", L"మార్చి", L"ఏప్రిల్", L"మే", L"జూన్", L"జూలై", L"ఆగస్టు", L"సెప్టెంబర్", L"అక్టోబర్", L"నవంబర్", L"డిసెంబర్"};

// The element order differs from Bengali's: GetDateElement(0) yields 1 and GetDateElement(3)
// yields 3. Separators are looked up by their own position and not by element, so this reordering
// leaves ", " in slots 1 and 3.
const LanguageConventions kTEL = {
    .dateOrder = 2,
    .elements = {1, 6, 8, 3},
    .elementSeparators = {L"", L", ", L" ", L", ", L""},
    .hourLeadingZero = true, .dayLeadingZero = true, .monthLeadingZero = true,
    .ampm = true,
    .am = L"పూర్వాహ్నం", .pm = L"అపరాహ్నం",
    .dateSeparator = u'-', .timeSeparator = u':',
    .decimalPoint = u'.', .thousandsSeparator = u',', .numLeadingZero = true,
    .currency = L"₨", .currencyLeading = true, .metric = true, .listSeparator = u';',
    .days = kTELDays, .abbreviatedDays = kTELAbbreviatedDays,
    .months = kTELMonths, .abbreviatedMonths = nullptr,
    .quarters = nullptr, .abbreviatedQuarters = nullptr,
};

const wchar_t* const kMARDays[7] = {L"रविवार", L"सोमवार", L"मंगळवार", L"बुधवार", L"गुरुवार", L"शुक्रवार", L"शनिवार"};
const wchar_t* const kMARAbbreviatedDays[7] = {L"रवि", L"सोम", L"मंगळ", L"बुध", L"गुरु", L"शुक्र", L"शनि"};
// Twelve entries are required, since the lookup wraps at 12 whatever the array holds: month 12
// reads entry 11, "डिसेंबर".
const wchar_t* const kMARMonths[12] = {L"जानेवारी", L"फेबृवारी", L"मार्च", L"एप्रिल", L"मे", L"जून", L"जुलै", L"ओगस्ट", L"सेप्टेंबर", L"ओक्टोबर", L"नोव्हेंबर", L"डिसेंबर"};

// The am and pm texts have no leading space, unlike the Greek ones, so any gap between time and
// marker has to come from the code that joins them. The currency symbol is two code points long,
// which fits because that field is a string and not a single character.
const LanguageConventions kMAR = {
    .dateOrder = 2,
    .elements = {3, 1, 6, 8},
    .elementSeparators = {L"", L", ", L" ", L", ", L""},
    .hourLeadingZero = true, .dayLeadingZero = true, .monthLeadingZero = true,
    .ampm = true,
    .am = L"म.पू.", .pm = L"म.नं.",
    .dateSeparator = u'-', .timeSeparator = u':',
    .decimalPoint = u'.', .thousandsSeparator = u',', .numLeadingZero = true,
    .currency = L"रु", .currencyLeading = true, .metric = true, .listSeparator = u';',
    .days = kMARDays, .abbreviatedDays = kMARAbbreviatedDays,
    .months = kMARMonths, .abbreviatedMonths = nullptr,
    .quarters = nullptr, .abbreviatedQuarters = nullptr,
};

const wchar_t* const kTAMDays[7] = {L"ஞாயிறு", L"திங்கள்", L"செவ்வாய்", L"புதன்", L"வியாழன்", L"வெள்ளி", L"சனி"};
// Some entries are a single letter, so day 7 gives "ச". Code that shows these must not count on a
// minimum or equal length.
const wchar_t* const kTAMAbbreviatedDays[7] = {L"ஞா", L"தி", L"செ", L"பு", L"வி", L"வெ", L"ச"};
const wchar_t* const kTAMMonths[12] = {L"ஜனவரி", L"பிப்ரவரி", L"மார்ச்", L"ஏப்ரல்", L"மே", L"ஜூன்", L"ஜூலை", L"ஆகஸ்ட்", L"செப்டம்பர்", L"அக்டோபர்", L"நவம்பர்", L"டிசம்பர்"};
// May, June and July repeat the full names. They still have to be filled in, because the fallback
// to full names is decided for the whole list and not for one entry: a null in slot 4 would be
// passed on to unistring for month 5.
const wchar_t* const kTAMAbbreviatedMonths[12] = {L"ஜன.", L"பிப்.", L"மார்.", L"ஏப்.", L"மே", L"ஜூன்", L"ஜூலை", L"ஆக.", L"செப்.", L"அக்.", L"நவ.", L"டிச."};

// Short months come from their own list here, so GetAbbreviatedMonthName(1) gives "ஜன." while
// GetMonthName(1) gives "ஜனவரி". Quarters still come from the base class, as each list falls back
// on its own.
const LanguageConventions kTAM = {
    .dateOrder = 2,
    .elements = {3, 1, 6, 8},
    .elementSeparators = {L"", L", ", L" ", L", ", L""},
    .hourLeadingZero = true, .dayLeadingZero = true, .monthLeadingZero = true,
    .ampm = true,
    .am = L"காலை", .pm = L"மாலை",
    .dateSeparator = u'-', .timeSeparator = u':',
    .decimalPoint = u'.', .thousandsSeparator = u',', .numLeadingZero = true,
    .currency = L"௹", .currencyLeading = true, .metric = true, .listSeparator = u';',
    .days = kTAMDays, .abbreviatedDays = kTAMAbbreviatedDays,
    .months = kTAMMonths, .abbreviatedMonths = kTAMAbbreviatedMonths,
    .quarters = nullptr, .abbreviatedQuarters = nullptr,
};

const wchar_t* const kGUJDays[7] = {L"રવિવાર", L"સોમવાર", L"મંગળવાર", L"બુધવાર", L"ગુરુવાર", L"શુક્રવાર", L"શનિવાર"};
const wchar_t* const kGUJAbbreviatedDays[7] = {L"રવિ", L"સોમ", L"મંગળ", L"બુધ", L"ગુરુ", L"શુક્ર", L"શનિ"};
const wchar_t* const kGUJMonths[12] = {L"જાન્યુઆરી", L"ફેબ્રુઆરી", L"માર્ચ", L"એપ્રિલ", L"મે", L"જૂન", L"જુલાઈ", L"ઑગસ્ટ", L"સપ્ટેમ્બર", L"ઑક્ટ્બર", L"નવેમ્બર", L"ડિસેમ્બર"};
// March to August are the same as in kGUJMonths; the other six are shortened, so month 9 gives
// "સપ્ટે" in place of "સપ્ટેમ્બર".
const wchar_t* const kGUJAbbreviatedMonths[12] = {L"જાન્યુ", L"ફેબ્રુ", L"માર્ચ", L"એપ્રિલ", L"મે", L"જૂન", L"જુલાઈ", L"ઑગસ્ટ", L"સપ્ટે", L"ઑક્ટો", L"નવે", L"ડિસે"};

// This table backs two classes, GUJ_International and PAN_International. An edit to any value or
// name list here changes Panjabi output too; to make the two differ, Panjabi needs a table of its
// own and its macro line pointed at it.
const LanguageConventions kGUJ = {
    .dateOrder = 2,
    .elements = {3, 1, 6, 8},
    .elementSeparators = {L"", L", ", L" ", L", ", L""},
    .hourLeadingZero = true, .dayLeadingZero = true, .monthLeadingZero = true,
    .ampm = true,
    .am = L"પૂર્વ મધ્યાહ્ન", .pm = L"ઉત્તર મધ્યાહ્ન",
    .dateSeparator = u'-', .timeSeparator = u':',
    .decimalPoint = u'.', .thousandsSeparator = u',', .numLeadingZero = true,
    .currency = L"૱", .currencyLeading = true, .metric = true, .listSeparator = u';',
    .days = kGUJDays, .abbreviatedDays = kGUJAbbreviatedDays,
    .months = kGUJMonths, .abbreviatedMonths = kGUJAbbreviatedMonths,
    .quarters = nullptr, .abbreviatedQuarters = nullptr,
};

const wchar_t* const kKANDays[7] = {L"ರವಿವಾರ", L"ಸೋಮವಾರ", L"ಮಂಗಳವಾರ", L"ಬುಧವಾರ", L"ಗುರುವಾರ", L"ಶುಕ್ರವಾರ", L"ಶನಿವಾರ"};
// The full stops are part of the stored text, so day 1 gives "ರ." and a caller that adds its own
// stop would double it.
const wchar_t* const kKANAbbreviatedDays[7] = {L"ರ.", L"ಸೋ.", L"ಮಂ.", L"ಬು.", L"ಗು.", L"ಶು.", L"ಶನಿ."};
const wchar_t* const kKANMonths[12] = {L"ಜನವರೀ", L"ಫೆಬ್ರವರೀ", L"ಮಾರ್ಚ್", L"ಎಪ್ರಿಲ್", L"ಮೆ", L"ಜೂನ್", L"ಜುಲೈ", L"ಆಗಸ್ಟ್", L"ಸಪ್ಟೆಂಬರ್", L"ಅಕ್ಟೋಬರ್", L"ನವೆಂಬರ್", L"ಡಿಸೆಂಬರ್"};

// The middle two elements are swapped compared with Bengali: GetDateElement(1) yields 6 and
// GetDateElement(2) yields 1. Short months fall back to the full names, so month 3 gives "ಮಾರ್ಚ್"
// from both lookups.
const LanguageConventions kKAN = {
    .dateOrder = 2,
    .elements = {3, 6, 1, 8},
    .elementSeparators = {L"", L", ", L" ", L", ", L""},
    .hourLeadingZero = true, .dayLeadingZero = true, .monthLeadingZero = true,
    .ampm = true,
    .am = L"ಪೂರ್ವಾಹ್ನ", .pm = L"ಅಪರಾಹ್ನ",
    .dateSeparator = u'-', .timeSeparator = u':',
    .decimalPoint = u'.', .thousandsSeparator = u',', .numLeadingZero = true,
    .currency = L"₨", .currencyLeading = true, .metric = true, .listSeparator = u';',
    .days = kKANDays, .abbreviatedDays = kKANAbbreviatedDays,
    .months = kKANMonths, .abbreviatedMonths = nullptr,
    .quarters = nullptr, .abbreviatedQuarters = nullptr,
};

const wchar_t* const kMALDays[7] = {L"തിങ്കള്‍", L"ചൊവ്വ", L"ബുധന്‍", L"വ്യാഴം", L"വെള്ളി", L"ശനി", L"ഞിയര്‍"};
const wchar_t* const kMALAbbreviatedDays[7] = {L"തി", L"ചൊ", L"ബു", L"വ്യാ", L"വെ", L"ശ", L"ഞി"};
// Also serves the abbreviated lookup, since kMAL has no short month list; a change to an entry
// shows up in both long and short dates.
const wchar_t* const kMALMonths[12] = {L"ജനുവരി", L"ഫെബ്റുവരി", L"മാറ്ച്ച്", L"ഏപ്റില്", L"മെയ്", L"ജൂണ്", L"ജൂലൈ", L"ഓഗസ്ററ്", L"സെപ്ററംബറ്", L"ഓക്ടോബറ്", L"നവംബറ്", L"ഡിസംബറ്"};

// The elements run in the exact reverse of Bengali's, from GetDateElement(0) yielding 8 to
// GetDateElement(3) yielding 3, while dateOrder stays 2. The two fields are stored and returned
// separately, so changing one never adjusts the other.
const LanguageConventions kMAL = {
    .dateOrder = 2,
    .elements = {8, 6, 1, 3},
    .elementSeparators = {L"", L", ", L" ", L", ", L""},
    .hourLeadingZero = true, .dayLeadingZero = true, .monthLeadingZero = true,
    .ampm = true,
    .am = L"म.पू.", .pm = L"म.नं.",
    .dateSeparator = u'-', .timeSeparator = u':',
    .decimalPoint = u'.', .thousandsSeparator = u',', .numLeadingZero = true,
    .currency = L"ര", .currencyLeading = true, .metric = true, .listSeparator = u';',
    .days = kMALDays, .abbreviatedDays = kMALAbbreviatedDays,
    .months = kMALMonths, .abbreviatedMonths = nullptr,
    .quarters = nullptr, .abbreviatedQuarters = nullptr,
};


}  // namespace

// The country codes are written out by hand because the macro doesn't generate them. Each must
// match the case label that creates the class in Locale::FixedInternationals, or an object would
// report a different type from the one it was requested by.
Locale::Type BEN_International::GetCountryCode() const { return Locale::kBengali; }
Locale::Type TEL_International::GetCountryCode() const { return Locale::kTelugu; }
Locale::Type MAR_International::GetCountryCode() const { return Locale::kMarathi; }
Locale::Type TAM_International::GetCountryCode() const { return Locale::kTamil; }
Locale::Type GUJ_International::GetCountryCode() const { return Locale::kGujarati; }
Locale::Type KAN_International::GetCountryCode() const { return Locale::kKannada; }
Locale::Type MAL_International::GetCountryCode() const { return Locale::kMalayalam; }
// Its own code keeps Panjabi distinguishable from Gujarati, although both classes answer from the
// same table.
Locale::Type PAN_International::GetCountryCode() const { return Locale::kPanjabi; }

// Each line expands to a full set of member definitions and takes no semicolon. A class may appear
// here just once, while a table may be used for several classes.
QX_DEFINE_LANGUAGE_CONVENTIONS(BEN_International, kBEN)
QX_DEFINE_LANGUAGE_CONVENTIONS(TEL_International, kTEL)
QX_DEFINE_LANGUAGE_CONVENTIONS(MAR_International, kMAR)
QX_DEFINE_LANGUAGE_CONVENTIONS(TAM_International, kTAM)
QX_DEFINE_LANGUAGE_CONVENTIONS(GUJ_International, kGUJ)
QX_DEFINE_LANGUAGE_CONVENTIONS(KAN_International, kKAN)
QX_DEFINE_LANGUAGE_CONVENTIONS(MAL_International, kMAL)
// Panjabi keeps Gujarati's conventions and names.
QX_DEFINE_LANGUAGE_CONVENTIONS(PAN_International, kGUJ)

}  // namespace Quarn
