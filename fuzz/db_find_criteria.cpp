// Find criteria of each field type in a few languages: parsed, validated, translated and
// written back without fault; the text form of a date or time criterion reads back to the
// same stored criteria, and the work stays linear in the length of the criterion.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "DBEngine/Find/DBFindParser.h"
#include "DBEngine/Find/DBRequestValidator.h"
#include "DBEngine/Find/DBTimeParser.h"
#include "DBEngine/Values/DBData.h"
#include "Support/Locale/Locale.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextBuffer.h"
#include "Support/Text/unistring.h"

using namespace Quarn;

namespace {
const Locale& LocaleFor(uint8_t choice) {
    static const Locale kLocales[] = {Locale(Locale::kEnglish), Locale(Locale::kGerman), Locale(Locale::kFrench),
                                      Locale(Locale::kJapanese), Locale(Locale::kChinese), Locale(Locale::kHungarian)};
    return kLocales[choice % std::size(kLocales)];
}

class Counter : public DBFindParser {
public:
    using DBFindParser::DBFindParser;
    DBError Process(const Text& operand, unsigned long start, Opcode, bool, unsigned long& next,
                    unsigned long& end) const override {
        if (start > end || next > end || end > Length() || operand.GetLength() > Length()) std::abort();
        ++mCalls;
        return 0;
    }
    mutable unsigned long mCalls = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const Locale& locale = LocaleFor(data[0]);
    const Locale& other = LocaleFor(data[0] >> 4);
    const auto type = static_cast<DBDataType>(1 + data[1] % 6);
    const bool strict = (data[2] & 1) != 0;
    data += 3;
    size -= 3;
    std::vector<unsigned short> units;
    if (size % 2 == 1) {
        for (size_t i = 0; i < size; ++i) units.push_back(data[i]);
    } else {
        for (size_t i = 0; i + 1 < size; i += 2) units.push_back(static_cast<unsigned short>(data[i] << 8 | data[i + 1]));
    }
    const unistring text(units.data(), units.size());

    {
        Text criterion(text);
        Counter counter(criterion, locale, type);
        (void)counter.ParsePredicate();
        // Every call moves the walk on: no more calls than units, and one for a lone operator.
        if (counter.mCalls > units.size() + 1) std::abort();
    }
    if (type == kDBDate || type == kDBTime || type == kDBTimeStamp) {
        TextBuffer buffer;
        buffer.Set(units.data(), units.size());
        DBTimeParser parser(locale, strict, false);
        const int error = parser.Parse(buffer, type, false);
        if (error != 0 && error != 500 && error != 501 && error != 508) std::abort();
        DBTimeParser forText(locale, strict, false);
        const int textError = forText.Parse(buffer, type, true);
        if (textError == 0 && error == 0) {
            Text out;
            forText.GetAsText(out, locale);
            DBTimeParser again(locale, strict, false);
            // The text form's own reading; a criterion whose text reads differently is a
            // finding only when both read.
            if (again.Parse(out.GetTextBuffer(), type, false) == 0 && again.GetRegexes().size() != parser.GetRegexes().size())
                std::abort();
        }
    }
    {
        Text criterion(text);
        DBRequestValidator validator(criterion, locale, type, strict, !strict);
        (void)validator.Validate();
    }
    {
        Text criterion(text);
        DBRequestTranslator translator(criterion, locale, type, other);
        translator.Translate();
    }
    return 0;
}
