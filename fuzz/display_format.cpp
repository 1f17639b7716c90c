// Display formatting from fuzz bytes: a data type, the number, date and time style bytes
// and a value text in UTF-16 units, formatted against the layout texts.
//  - Nothing crashes or hangs, for any style or value of any type.
//  - The text shown is bounded by the value's own size: its text, or the digits of its
//    number, each given at most a few units, plus the style's fixed texts.
//  - The value keeps its data type.
#include <cstdint>
#include <cstdlib>

#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBResource.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "QXLayout/Formatting/ApplyFormat.h"
#include "Support/Text/Text.h"
#include "fuzz/StorageFuzz.h"
#include "fuzz/ValueFuzz.h"

using namespace Quarn;

namespace {

unistring Units(std::u16string_view units) {
    return unistring(reinterpret_cast<const unsigned short*>(units.data()), units.size());
}

void MakeResource() {
    {
        auto file = StorageFuzz::FreshFile("layout.dls");
        HBPosition root(file.get(), KNull);
        const struct {
            unsigned long long id;
            const char16_t* text;
        } texts[] = {{1, u"時"},  {2, u"分"},   {3, u"秒"},   {6, u"Q1"},       {7, u"Q2"},       {8, u"Q3"},
                     {9, u"Q4"},  {10, u"H1"},  {11, u"H2"},  {13, u"%"},       {14, u"-"},       {15, u"()"},
                     {16, u"[]"}, {17, u" CR"}, {18, u"▲"},   {546, u"万億兆京"}, {547, u"萬億兆京"}, {548, u"十百千"},
                     {549, u"拾百千"}};
        for (const auto& t : texts)
            if (!DBResource::PutResourceString(root, 129, t.id, 1, Units(t.text))) std::abort();
        root.Disassociate();
        if (!file->Close()) std::abort();
    }
    if (!DBResource::OpenResource(StorageFuzz::FilePath("layout.dls"))) std::abort();
}

template <size_t N>
void Fill(UnicharArray<N>& array, StorageFuzz::Reader& in) {
    for (auto& unit : array.mUnits) unit = static_cast<char16_t>(in.Byte() << 8 | in.Byte());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (MakeResource(), true);
    (void)ready;
    static DBFileUser* users[] = {new DBFileUser(Locale(Locale::kEnglish)), new DBFileUser(Locale(Locale::kJapanese)),
                                  new DBFileUser(Locale(Locale::kGerman))};  // live for the process
    if (size < 4) return 0;
    StorageFuzz::Reader in{data, size};
    const uint8_t pick = in.Byte();
    const DBDataType type = ValueFuzz::TypeOf(pick);
    const DBFileUser& user = *users[(pick >> 3) % 3];
    const bool apply = pick & 0x40;
    const bool system = pick & 0x80;
    TLayoutObjectAttrs attrs;
    TNumericStyle& num = attrs.numFormat;
    num.flags = static_cast<uint16_t>(in.Byte() << 8 | in.Byte());
    num.charStyle = in.Byte();
    num.negativeStyle = in.Byte();
    Fill(num.currencySymbol, in);
    num.thousandsSep = static_cast<char16_t>(in.Byte() << 8 | in.Byte());
    num.decimalPoint = static_cast<char16_t>(in.Byte() << 8 | in.Byte());
    num.decimalDigits = static_cast<int16_t>(in.Byte() << 8 | in.Byte());
    Fill(num.trueString, in);
    Fill(num.falseString, in);
    TDateStyle& date = attrs.dateFormat;
    date.format = in.Byte();
    date.charStyle = in.Byte();
    date.monthStyle = in.Byte();
    date.dayStyle = in.Byte();
    date.separator = static_cast<char16_t>(in.Byte() << 8 | in.Byte());
    for (auto& e : date.element) e = in.Byte();
    for (auto& sep : date.elementSep) Fill(sep, in);
    TTimeStyle& time = attrs.timeFormat;
    time.flags = static_cast<uint16_t>(in.Byte() << 8 | in.Byte());
    time.charStyle = in.Byte();
    time.hourStyle = in.Byte();
    time.minsecStyle = in.Byte();
    time.separator = static_cast<char16_t>(in.Byte() << 8 | in.Byte());
    Fill(time.amString, in);
    Fill(time.pmString, in);
    Fill(time.ampmString, in);
    unistring text;
    while (in.at + 2 <= in.size && text.size() < 4096) text.push_back(static_cast<unsigned short>(in.Byte() << 8 | in.Byte()));

    DBData value(user, nullptr, type);
    (void)value.SetAsText(text, user.GetLocale(), type);
    size_t digits = 0;
    if (type == kDBNumber) {
        const FixPt& number = value.GetAsNumber();
        digits = static_cast<size_t>(number.DecimalDigitsLeftOfDecPt()) + number.DecimalDigitsRightOfDecPt();
    }
    (void)ApplyFormat::ApplyDataFormat(user, value, attrs, apply, system);
    if (value.GetDataType() != type) std::abort();
    const size_t shown = value.GetAsText().GetLength();
    // Grouping puts a unit after each digit at most, and the styles' texts are short; a
    // number's fixed decimals add at most 2^15 zeros.
    const size_t bound = 4 * (text.size() + digits) + 512 + (type == kDBNumber || type == kDBTime || type == kDBTimeStamp ? 32768 : 0);
    if (shown > bound) std::abort();
    return 0;
}
