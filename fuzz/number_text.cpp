// Number text in a language's conventions: the UTF-16 and the 8-bit readers agree on
// ASCII text, the styled-text reader agrees with the string reader, and a number that
// reads writes text that reads back to the same number and writes the same text again.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Support/Locale/Locale.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Numbers/NumberAppenders.h"
#include "Support/Text/Text.h"
#include "Support/Text/unistring.h"

using namespace Quarn;

namespace {
const Locale& LocaleFor(uint8_t choice) {
    static const Locale kLocales[] = {Locale(Locale::kEnglish), Locale(Locale::kGerman), Locale(Locale::kFrench),
                                      Locale(Locale::kJapanese), Locale(Locale::kArabic), Locale(Locale::kHindi),
                                      Locale(Locale::kUnicodeStandard), Locale(Locale::kPersian)};
    return kLocales[choice % std::size(kLocales)];
}

bool Readable(int result) { return result == FixPt::kParseValid || result == FixPt::kParseLoose; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const Locale& locale = LocaleFor(data[0]);
    const uint16_t flags = data[1];
    const int decimals = static_cast<int8_t>(data[2]);
    data += 3;
    size -= 3;
    // Odd sizes read as 8-bit text, even ones as UTF-16 units (big-endian pairs).
    std::vector<unsigned short> units;
    bool ascii = true;
    if (size % 2 == 1) {
        for (size_t i = 0; i < size; ++i) units.push_back(data[i]);
    } else {
        for (size_t i = 0; i + 1 < size; i += 2) units.push_back(static_cast<unsigned short>(data[i] << 8 | data[i + 1]));
    }
    for (unsigned short u : units) ascii = ascii && u < 128;

    FixPt n(16);
    const int result = n.Set(units.data(), units.size(), locale);
    if (result < FixPt::kParseEmpty || result > FixPt::kParseNaN || n.GetLastParsingResults() != result) std::abort();
    if (result == FixPt::kParseNaN && !n.IsNaN()) std::abort();

    if (ascii) {
        std::vector<char> chars(units.begin(), units.end());
        FixPt c(16);
        if (c.Set(chars.data(), chars.size(), locale) != result || !(c == n)) std::abort();
    }
    const unistring text(units.data(), units.size());
    Text styled(text);
    FixPt t(16);
    if (t.Set(styled, locale) != result || !(t == n)) std::abort();

    if (Readable(result)) {
        unistring written;
        n.GetText(written, locale);
        FixPt again(16);
        if (!Readable(again.Set(written, locale)) || !(again == n)) std::abort();
        unistring rewritten;
        again.GetText(rewritten, locale);
        if (rewritten != written) std::abort();
        // Every form of the text is produced without harm. A mantissa holds at most 800
        // fraction digits, so forced scientific notation reads back only within them.
        unistring formatted;
        n.GetFormattedText(flags, decimals, locale, formatted);
        const bool mantissaWhole = n.DecimalDigitsLeftOfDecPt() + n.DecimalDigitsRightOfDecPt() <= 800;
        if (!(flags & (kNumTextIntegerOnly | kNumTextFixedDecimals)) && decimals == 0 &&
            (mantissaWhole || !(flags & kNumTextScientific))) {
            FixPt fromFormatted(16);
            if (!Readable(fromFormatted.Set(formatted, locale)) || !(fromFormatted == n)) std::abort();
        }
    }
    return 0;
}
