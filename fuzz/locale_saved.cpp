// The stored locale record over untrusted bytes: a record either reads or fails the
// stream; one that reads answers every convention, writes a record that reads back, and
// that second record writes itself again byte for byte.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Support/Locale/International.h"
#include "Support/Locale/Locale.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/unistring.h"

using namespace Quarn;

namespace {
std::string Record(const Locale& locale) {
    StringSwapStream out;
    locale.Write(out);
    if (!out) std::abort();
    return out.str();
}

void AskEverything(const International& intl) {
    unistring sink;
    for (int i = -1; i <= 13; ++i) {
        sink += intl.GetDayName(i);
        sink += intl.GetAbbreviatedDayName(i);
        sink += intl.GetMonthName(i);
        sink += intl.GetAbbreviatedMonthName(i);
        sink += intl.GetQuarterName(i);
        sink += intl.GetAbbreviatedQuarterName(i);
        sink += intl.GetDateElementSeparator(i);
        (void)intl.GetDateElement(i);
    }
    sink += intl.GetAMString();
    sink += intl.GetPMString();
    sink += intl.Get24HrString();
    sink += intl.GetCurrencySymbol();
    (void)intl.GetDateOrder();
    (void)intl.GetDecimalPoint();
    (void)intl.GetRelaxedCharacter('a');
    const unsigned short word[] = {'a', ' ', 'b'};
    (void)intl.IsWordBreak(word, 3, 1);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* begin = reinterpret_cast<const char*>(data);
    BufferSwapIStream in(begin, begin + size);
    Locale locale;
    locale.Read(in);
    const International* intl = locale.GetInternational();
    if (!intl) std::abort();  // a failed record still leaves fixed rules behind
    AskEverything(*intl);
    if (in.fail()) return 0;

    const std::string first = Record(locale);
    BufferSwapIStream again(first.data(), first.data() + first.size());
    Locale back;
    back.Read(again);
    if (again.fail() || again.tellg() != std::streampos(std::streamoff(first.size()))) std::abort();
    if (Record(back) != first) std::abort();
    return 0;
}
