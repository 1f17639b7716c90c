#pragma once
// Value lists stored in a test's database file through the value-list catalog: the stored
// definition written field by field (with a sort order when the test gives one) and, for a
// custom list, its text. What validation, sorting and the iterators then read is the file.

#include <cstdint>
#include <string>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sets/DBSortSpec.h"
#include "DBEngine/ValueLists/DBValueList.h"
#include "HBAM/Keys/HBKey.h"
#include "Support/Locale/Locale.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/Text.h"
#include "Support/Text/unistring.h"

namespace Quarn::ValueListTest {

// A definition, field by field; keys as serial values, 0 for KUnknown.
struct StoredDefinition {
    uint8_t type = DBValueList::kCustomValues;
    uint16_t options = 0;
    uint64_t table = 0, field = 0, table2 = 0, field2 = 0, start = 0, file = 0, list = 0;
    std::string separator = " ";  // ASCII only: SCSU passes it as it is
    DBSortSpec sort;

    static std::string Key(uint64_t value) {
        if (!value) return std::string("\x02\x01\x00", 3);
        const HBSerialKey<7> key(value);
        return std::string(reinterpret_cast<const char*>(key.Bytes()), key.Length() + 1);
    }
    std::string Bytes() const {
        std::string out;
        out.push_back(char(type));
        out.push_back(char(options >> 8));
        out.push_back(char(options));
        out += Key(table) + Key(field) + std::string("\x00\x01", 2);
        out += Key(table2) + Key(field2) + std::string("\x00\x01", 2);
        out += Key(start) + Key(file) + Key(list);
        // The string form: the unit count, then the SCSU bytes each exclusive-or 0x5A.
        out.push_back(char(separator.size()));
        for (char c : separator) out.push_back(char(c ^ 0x5A));
        StringSwapStream stream;
        sort.Write(stream);
        return out + stream.str();
    }
    // Sorted ascending by the list's first field in a language of its own (0: the field's).
    StoredDefinition& SortedBy(Locale::Type language = Locale::Type(0), bool descending = false) {
        HBSerialKey<5> none{std::in_place, 0};
        none = KNull;
        const DBFieldSpec by(HBSerialKey<5>(table ? table : 1), HBSerialKey<5>(field ? field : 1), 1);
        sort.mVector.emplace_back(descending ? DBSortSpec::kDescending : DBSortSpec::kAscending, by, none,
                                  DBFieldSpec(), language);
        return *this;
    }
};

inline unistring Units(const std::u16string& text) {
    return unistring(reinterpret_cast<const unsigned short*>(text.data()), text.size());
}

// A committed list of the file user with the name, the definition and (for a custom list)
// the text, lines ending at returns; its key.
inline HBSerialKey<5> StoreValueList(DBFileUser& user, const std::u16string& name, const StoredDefinition& definition,
                                     const std::u16string& custom = u"") {
    DBValueList list(user, KUnknown);
    HBSerialKey<5> key{std::in_place, 0};
    key = KUnknown;
    if (list.Create(nullptr) != 0) return key;
    (void)list.SetName(Units(name));
    const std::string bytes = definition.Bytes();
    list.SetMemberData(KType, bytes.data(), bytes.size());
    if (definition.type == DBValueList::kCustomValues) list.SetCustomListData(Text(Units(custom)));
    if (list.Commit(true, nullptr) != 0) return key;
    key = list.GetKey();
    return key;
}

}  // namespace Quarn::ValueListTest
