// Text read into a value as a number, date, time or timestamp: every accessor and type
// change of any text terminates, and a value that reads cleanly comes back the same when
// it is written in its locale and read again, when it is translated into another locale,
// and (for dates) through its day number.
//   byte 0: the locale of the text, byte 1: the type (low 3 bits) and bit 3 for UTF-8,
//   byte 2: the locale to translate into; the rest is the text (UTF-16LE, or UTF-8).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "DBEngine/Values/DBBinaryData.h"
#include "DBEngine/Values/DBData.h"
#include "Support/Numbers/tests/DateTimeTestSupport.h"
#include "Support/Text/Text.h"
#include "fuzz/ValueFuzz.h"

using namespace Quarn;

namespace {

using ValueFuzz::LocaleOf;
using ValueFuzz::TypeOf;

bool IsDateType(DBDataType t) { return t == kDBDate || t == kDBTime || t == kDBTimeStamp; }

// The value's native form read cleanly: a plain number, or a date or time read exactly.
bool ReadsCleanly(const DBData& v, DBDataType type) {
    if (v.IsEmpty()) return false;
    if (type == kDBNumber || type == kDBNumber7) return v.GetAsNumber().GetLastParsingResults() == FixPt::kParseValid;
    if (IsDateType(type)) return v.IsValid() && v.GetAsDateType(type).mLastParsingResults == DateTime::kExact;
    return false;
}

// Two values hold the same number, or the same day, time or moment (by its day number or
// seconds), however they were typed: "1 PM" and "13" are the same time.
bool Same(const DBData& a, const DBData& b, DBDataType) {
    return DBData(a).GetAsNumber() == DBData(b).GetAsNumber();
}

// Reads the text into a new value of the type in the locale.
DBData Reread(const Text& text, const Locale& locale, DBDataType type) {
    DBData v;
    if (v.SetAsText(text, locale, type) != 0) std::abort();
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Years completed from the clock must not change between runs.
    static FixedClock clock(2026);
    if (size < 3) return 0;
    const Locale& locale = LocaleOf(data[0]);
    const DBDataType type = TypeOf(data[1]);
    const Locale& target = LocaleOf(data[2]);
    data += 3;
    size -= 3;

    DBData value;
    if (data[-2] & 8) {
        if (value.SetAsText(std::string(reinterpret_cast<const char*>(data), size), locale, type) != 0) return 0;
    } else {
        std::u16string units(size / 2, u'\0');
        for (size_t i = 0; i < units.size(); ++i) units[i] = char16_t(data[2 * i] | data[2 * i + 1] << 8);
        if (value.SetAsText(reinterpret_cast<const unsigned short*>(units.data()), units.size(), locale, type) != 0)
            std::abort();
    }

    // Every representation of every text can be made.
    for (DBDataType to : {kDBText, kDBNumber, kDBDate, kDBTime, kDBTimeStamp, kDBContainer, kDBNone}) {
        DBData copy(value);
        copy.ConvertData(to);
        copy.GetAsText();
        copy.GetAsNumber();
        copy.GetAsDate();
        copy.GetAsTime();
        copy.GetAsTimeStamp();
        copy.IsEmpty();
        copy.IsValid();
        copy.GetAsBoolean();
        // A container made from a text holds nothing.
        if (to == kDBContainer && copy.GetBinaryData()->CountStreams() != 0) std::abort();
    }

    if (!ReadsCleanly(value, type)) return 0;

    // Written in its own locale, the value reads back the same.
    DBData native(value);
    native.ConvertToNative();
    native.mTextValid = false;
    const Text written(native.GetAsText());
    if (!Same(Reread(written, locale, type), value, type)) std::abort();

    // Translated into another locale, the value's own text reads there as the same value.
    // (Typed text may hold characters that mean nothing in its locale but something in the
    // target's, such as a blank that is the target's thousands separator.)
    DBData moved(native);
    moved.Translate(nullptr, type, target);
    if (!(moved.GetLocale() == target)) std::abort();
    if (!Same(Reread(moved.GetAsText(), target, type), value, type)) std::abort();

    // A date comes back through its day number.
    if (type == kDBDate) {
        DBData day;
        day.SetAsNumber(value.GetAsNumber(), kDBDate);
        if (!(day.GetAsDate() == value.GetAsDate())) std::abort();
    }
    return 0;
}
