// Comparison of values typed as text: whatever the texts, Compare is reflexive, antisymmetric
// and transitive in each type, index comparison is antisymmetric, exact equality of texts
// and numbers implies order equality, and searching a list finds the value it says at the
// place it says, removing exactly that value and its break.
//
// Input: byte 0 the data type (mod 7), byte 1 the locale, byte 2 the search flags, then
// UTF-16 units (little end first) of three texts separated by the unit 0xFFFF.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "DBEngine/Values/DBData.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextIterator.h"
#include "Support/Text/unistring.h"

using namespace Quarn;

namespace {

int Sign(int x) { return x < 0 ? -1 : x > 0 ? 1 : 0; }

std::u16string Units(const Text& text) {
    const unsigned long n = text.GetLength();
    if (n == 0) return {};
    const unsigned short* p = text.GetTextBuffer().GetPointer(0, n);
    if (!p) std::abort();
    return std::u16string(reinterpret_cast<const char16_t*>(p), n);
}

// The values (start, end) of a text as the list search walks them.
std::vector<std::pair<unsigned long, unsigned long>> Lines(const Text& text) {
    std::vector<std::pair<unsigned long, unsigned long>> lines;
    TextIterator it(text, Locale(Locale::kSystem));
    while (it.GetNextValue()) lines.emplace_back(it.ValueStart(), it.ValueEnd());
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const DBDataType type = DBDataType(data[0] % 7);
    static const Locale::Type kLocales[] = {Locale::kEnglish, Locale::kGerman, Locale::kJapanese, Locale::kSwedish};
    const Locale locale(kLocales[data[1] % 4]);
    const bool remove = data[2] & 1, indexMatch = data[2] & 2;

    std::u16string texts[3];
    int which = 0;
    for (size_t i = 3; i + 1 < size && which < 3; i += 2) {
        const char16_t unit = char16_t(data[i] | data[i + 1] << 8);
        if (unit == 0xFFFF)
            ++which;
        else
            texts[which] += unit;
    }
    DBData values[3];
    for (int i = 0; i < 3; ++i) {
        const unistring units(reinterpret_cast<const unsigned short*>(texts[i].data()), texts[i].size());
        if (values[i].SetAsText(units, locale, type) != 0) return 0;
    }

    // Order: a total preorder in the type.
    int order[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) order[i][j] = Sign(DBData::Compare(values[i], values[j], type));
    for (int i = 0; i < 3; ++i) {
        if (order[i][i] != 0) std::abort();
        DBData copy(values[i]);
        if (DBData::Compare(copy, values[i], type) != 0) std::abort();
        for (int j = 0; j < 3; ++j) {
            if (order[i][j] != -order[j][i]) std::abort();
            // Dates and times are equal by the date type's own equality, which need not
            // agree with their order: a text that reads as no time equals every time.
            if ((type == kDBText || type == kDBNumber) && DBData::ExactEqual(values[i], values[j], type) &&
                order[i][j] != 0)
                std::abort();
            for (int k = 0; k < 3; ++k)
                if (order[i][j] <= 0 && order[j][k] <= 0 && order[i][k] != std::min(order[i][j], order[j][k]))
                    std::abort();
        }
    }
    const International& rules = *locale;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            if (DBData::IndexCompare(values[i], values[j].GetAsText(), kDBText, rules) !=
                -DBData::IndexCompare(values[j], values[i].GetAsText(), kDBText, rules))
                std::abort();

    // Search the first text as a list for the second.
    DBData& list = values[0];
    list.SetAsText(unistring(reinterpret_cast<const unsigned short*>(texts[0].data()), texts[0].size()), locale,
                   type == kDBContainer ? kDBText : type);
    const std::u16string before = Units(list.GetAsText());
    const auto lines = Lines(list.GetAsText());
    int index = -1;
    const int found = list.FindValueInList(values[1], index, remove, indexMatch);
    // The search parks its scratch value in the shared pool; empty it so that none is left at exit.
    DBData::ClearCachedTempBuffers();
    const std::u16string after = Units(list.GetAsText());
    if (found < 0) {
        if (found != -1 || index != int(lines.size()) || after != before) std::abort();
        return 0;
    }
    if (index < 0 || size_t(index) >= lines.size() || lines[size_t(index)].first != static_cast<unsigned long>(found))
        std::abort();
    if (lines[size_t(index)].first == lines[size_t(index)].second) std::abort();  // empty values are never found
    if (!remove) {
        if (after != before) std::abort();
        return 0;
    }
    const auto [start, end] = lines[size_t(index)];
    const unsigned long cut = end < before.size() ? end + 1 : end;
    if (after != before.substr(0, start) + before.substr(cut)) std::abort();
    return 0;
}
