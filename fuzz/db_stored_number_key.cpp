// A number field's value key made straight from its stored entry, against the keys the
// entry's text gives: the first byte picks the index's language, the rest are the entry's
// stored bytes. Where the direct way keys the entry, the entry loads as a value whose text
// holds one value, and that value's key is the direct key, byte for byte.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sets/DBMetaTree.h"
#include "DBEngine/Sets/DBSortKeyMakers.h"
#include "DBEngine/Values/DBData.h"
#include "DBEngine/Values/DBDataBytes.h"
#include "Support/Locale/International.h"
#include "Support/Locale/Locale.h"
#include "Support/Text/TextBuffer.h"
#include "Support/Text/TextIterator.h"

using namespace Quarn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 1 + 256) return 0;
    const International* rules = Locale::FixedInternationals(Locale::Type(data[0] % 70));
    if (!rules) return 0;
    const unsigned char* bytes = data + 1;
    const uint32_t count = uint32_t(size - 1);
    HBKey<255> direct{std::in_place, 0};
    if (!MakeStoredNumberKey(direct, bytes, count, *rules)) return 0;

    static DBFileUser user{Locale(Locale::kEnglish)};
    DBData value;
    if (LoadStoredBytes(value, user, bytes, count, kDBNumber) != 0 || value.IsEmpty()) std::abort();
    TextIterator values(value.GetAsText(), *rules);
    int keys = 0;
    while (values.GetNextValue()) {
        TextBuffer one;
        if (!values.GetValue(one)) continue;
        HBKey<255> general{std::in_place, 0};
        DBMetaTree::MakeSortIndexKey(general, values, kDBNumber, rules, DBMetaTree::kValueKey, false, 0);
        if (std::memcmp(direct.Bytes(), general.Bytes(), size_t(general.Bytes()[0]) + 1) != 0) std::abort();
        ++keys;
    }
    if (keys != 1) std::abort();
    return 0;
}
