// Date and time text in a language's conventions, in each reading mode: the result is one
// of the four codes, the styled-text reader agrees with the string reader, and a date that
// reads is a real calendar day with every field in its range.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Support/Locale/Locale.h"
#include "Support/Numbers/DateTime.h"
#include "Support/Text/Text.h"
#include "Support/Text/unistring.h"

using namespace Quarn;

namespace {
// The remainder wraps the byte over the eight entries, so 10 picks index 2, French. The table is
// static, which keeps the returned reference valid after the call.
const Locale& LocaleFor(uint8_t choice) {
    static const Locale kLocales[] = {Locale(Locale::kEnglish), Locale(Locale::kGerman), Locale(Locale::kFrench),
                                      Locale(Locale::kJapanese), Locale(Locale::kArabic), Locale(Locale::kHungarian),
                                      Locale(Locale::kUnicodeStandard), Locale(Locale::kChinese)};
    return kLocales[choice % std::size(kLocales)];
}

// Leaves out mLastParsingResults; the caller compares the two returned codes itself.
bool SameFields(const DateTime& a, const DateTime& b) {
    return a.mYear == b.mYear && a.mMonth == b.mMonth && a.mDay == b.mDay && a.mHour == b.mHour &&
           a.mMinute == b.mMinute && a.mSec == b.mSec && a.mMicroSec == b.mMicroSec && a.mTimeStyle == b.mTimeStyle &&
           a.mIsEmpty == b.mIsEmpty;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first two bytes choose locale and mode. An input of exactly two bytes goes on with empty
    // text.
    if (size < 2) return 0;
    const Locale& locale = LocaleFor(data[0]);
    const auto mode = static_cast<DateTime::Pre7Conversion>(data[1] % 3);
    data += 2;
    size -= 2;
    std::vector<unsigned short> units;
    // An odd remainder gives one unit per byte, so no unit exceeds 255. An even one is read as
    // big-endian pairs: 0x30 0x42 becomes 0x3042.
    if (size % 2 == 1) {
        for (size_t i = 0; i < size; ++i) units.push_back(data[i]);
    } else {
        for (size_t i = 0; i + 1 < size; i += 2) units.push_back(static_cast<unsigned short>(data[i] << 8 | data[i + 1]));
    }
    const unistring text(units.data(), units.size());

    DateTime value;
    const int result = value.Set(text, locale, mode);
    if (result < DateTime::kExact || result > DateTime::kInvalid || value.mLastParsingResults != result) std::abort();

    // The Text overload is given no mode, so its result is only compared under kNoConversion.
    if (mode == DateTime::kNoConversion) {
        DateTime fromText;
        if (fromText.Set(Text(text), locale) != result) std::abort();
        if (result != DateTime::kInvalid && !SameFields(fromText, value)) std::abort();
    }
    if (result == DateTime::kExact || result == DateTime::kCompleted) {
        // Year 0 skips the calendar and clock checks. Otherwise the month is tested first, so
        // DaysInMonth is called only with 1 to 12.
        if (value.mYear != 0) {
            if (value.mYear < 1 || value.mYear > 4000 || value.mMonth < 1 || value.mMonth > 12 || value.mDay < 1 ||
                value.mDay > Calendar::DaysInMonth(value.mYear, value.mMonth))
                std::abort();
            if (value.mHour < 0 || value.mHour > 23 || value.mMinute < 0 || value.mMinute > 59 || value.mSec < 0 ||
                value.mSec > 59)
                std::abort();
        }
        // Checked even for year 0, and negative values are accepted.
        if (value.mMicroSec < -999999 || value.mMicroSec > 999999) std::abort();
        // The output is not compared with anything; formatting just has to complete for a value
        // that was read.
        unistring written;
        value.GetText(written, locale);
    }
    return 0;
}
