// Entries typed into a number, date, time or timestamp field, checked as the engine checks
// them: every check of any text terminates; a value judges its text as the text alone is
// judged and keeps the tidied text; an accepted text, tidied, is accepted again unchanged;
// and the value an accepted text reads as, written out in the locale, is accepted again.
//   byte 0: the locale, byte 1: the type (low 3 bits), bit 3 strict, bit 4 trim, bit 5
//   UTF-8; the rest is the text (UTF-16LE, or UTF-8).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "DBEngine/Values/DBData.h"
#include "Support/Numbers/tests/DateTimeTestSupport.h"
#include "Support/Text/Text.h"
#include "fuzz/ValueFuzz.h"

using namespace Quarn;

namespace {

using ValueFuzz::LocaleOf;
using ValueFuzz::TypeOf;

// The most digits the number reader takes in the whole or the fraction part.
constexpr unsigned long kReadableDigits = 800;

bool SameText(const Text& a, const Text& b) { return a.GetTextBuffer() == b.GetTextBuffer(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Years completed from the clock must not change between runs.
    static FixedClock clock(2026);
    if (size < 2) return 0;
    const Locale& locale = LocaleOf(data[0]);
    const DBDataType type = TypeOf(data[1]);
    const bool strict = data[1] & 8, trim = data[1] & 16, utf8 = data[1] & 32;
    data += 2;
    size -= 2;

    DBData value;
    if (utf8) {
        if (value.SetAsText(std::string(reinterpret_cast<const char*>(data), size), locale, type) != 0) return 0;
    } else {
        std::u16string units(size / 2, u'\0');
        for (size_t i = 0; i < units.size(); ++i) units[i] = char16_t(data[2 * i] | data[2 * i + 1] << 8);
        if (value.SetAsText(reinterpret_cast<const unsigned short*>(units.data()), units.size(), locale, type) != 0)
            std::abort();
    }

    // The text alone and the value holding it are judged alike, and tidied alike.
    Text text(value.GetAsText());
    const int result = DBData::Validate(text, locale, type, strict, trim).Code();
    if (value.Validate(type, strict, trim).Code() != result) std::abort();
    if (!SameText(value.GetAsText(), text)) std::abort();
    if (result != 0 && result != 500 && result != 501 && result != 502) std::abort();
    if (result != 0) return 0;

    // Tidied and accepted, the text is accepted again as it stands.
    Text again(text);
    if (DBData::Validate(again, locale, type, strict, trim) != 0) std::abort();
    if (!SameText(again, text)) std::abort();

    // The value an accepted text stands for, written in the locale, is accepted again.
    if (type != kDBNumber && type != kDBDate && type != kDBTime && type != kDBTimeStamp) return 0;
    DBData read;
    if (read.SetAsText(text, locale, type) != 0) std::abort();
    read.ConvertToNative();
    read.mTextValid = false;
    Text written(read.GetAsText());
    // A number of more digits than the reader takes in one part is written with a longer
    // mantissa than it reads back; such numbers are left out here.
    if (type == kDBNumber) {
        unsigned long digits = 0;
        for (unsigned long i = 0; i < written.GetLength(); ++i) {
            const unsigned short unit = written.GetTextBuffer().GetChar(i);
            digits += unit >= '0' && unit <= '9';
        }
        if (digits > kReadableDigits) return 0;
    }
    if (DBData::Validate(written, locale, type, false, trim) != 0) std::abort();
    return 0;
}
