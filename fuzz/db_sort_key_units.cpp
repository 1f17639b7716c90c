// Sort keys made straight from a plain stored value's units, against the keys the key
// maker makes of the same units through a text buffer and a text iterator. The first byte
// picks the language, the second the type (even: text, odd: number) and the direction; the
// rest are the entry's stored bytes. Where the units are plain (each byte a Latin-1 unit of
// its own, no line break) and, for text, the first unit begins a word, the two keys must be
// the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "DBEngine/Sets/DBMetaTree.h"
#include "DBEngine/Sets/DBSortKeyMakers.h"
#include "DBEngine/Values/DBData.h"
#include "Support/Locale/International.h"
#include "Support/Locale/Locale.h"
#include "Support/Text/SCSU.h"
#include "Support/Text/TextBuffer.h"
#include "Support/Text/TextIterator.h"

using namespace Quarn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3 || size > 2 + 256) return 0;
    const Locale locale(Locale::Type(data[0] % 70));
    const International* language = locale.GetInternational();
    if (!language) return 0;
    const bool number = data[1] & 1, descending = data[1] & 2;
    const size_t count = size - 2;
    unsigned short units[256];
    for (size_t i = 0; i < count; ++i) {
        const unsigned unit = data[2 + i] ^ kSCSUStorageMask;
        if (unit < 0x20 || TextBuffer::IsLineBreak(static_cast<unsigned short>(unit))) return 0;
        units[i] = static_cast<unsigned short>(unit);
    }
    if (!number && !language->IsWordBegin(units, count < 64 ? count : 64, 0)) return 0;

    HBKey<255> shortcut{std::in_place, 0}, general{std::in_place, 0};
    if (number) MakeNumberKeyOfUnits(shortcut, units, count, locale, descending);
    else MakeTextKeyOfUnits(shortcut, units, count, *language, DBMetaTree::kSortKey, descending, 0);

    // The general way: the first value, and for text its first word to the end.
    TextBuffer text;
    if (text.SetLatin1Units(units, count) != 0) return 0;
    TextIterator it(text, *language);
    if (!it.GetNextValue() || it.ValueStart() != 0 || it.ValueEnd() != count) std::abort();
    if (!number) {
        TextIterator word(it);
        if (!word.GetNextWord() || word.WordStart() != 0) std::abort();
        it = word;
    }
    DBMetaTree::MakeSortIndexKey(general, it, number ? kDBNumber : kDBText, language, DBMetaTree::kSortKey, descending,
                                 0);
    if (std::memcmp(shortcut.Bytes(), general.Bytes(), size_t(general.Bytes()[0]) + 1) != 0) std::abort();
    return 0;
}
