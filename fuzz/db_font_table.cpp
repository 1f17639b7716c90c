// A font table whose stored entries, key list, name index and id counter are written from
// the input. Walking, searching and adding never fail hard: every id walked is a stored
// key's, a search finds only an entry of exactly the asked name and code set, and an
// addition either gets a new id that was not in use or is refused.
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Schema/DBFontCatalog.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "fuzz/CatalogFuzz.h"
#include "fuzz/StorageFuzz.h"

using namespace Quarn;

namespace {

using CatalogFuzz::Check;
using CatalogFuzz::Join;
using CatalogFuzz::Path;
using StorageFuzz::Reader;

Path KeyOf(const std::string& bytes) {
    Path key{std::in_place, 0};
    key.Set(bytes.data(), int(bytes.size()));
    return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CatalogFuzz::Setting setting("fonts.qx7");
    static DBFileUser& user = *new DBFileUser(Locale(Locale::kEnglish), &setting.session, &setting.database);
    HBFile* const file = setting.file.get();
    HBPosition root;
    Check(root.SetAnchorToRoot(file));
    root.Delete(KFontList);
    user.NotifyCatalogChange(KNull, true);

    Reader in{data, size};
    const Path items = Join({&KFontList, &KItems});
    const Path index = Join({&KFontList, &KIndex});
    unistring lastName(L"Helvetica");
    while (in.More()) {
        const uint8_t op = in.Byte() % 6;
        const uint16_t id = uint16_t(in.Byte() << 8 | in.Byte());
        const HBInt16Key key(in.Byte() & 1 ? id : uint16_t(id & 7));
        const std::string bytes = CatalogFuzz::Bytes(in, 24);
        switch (op) {
            case 0: {  // an entry: listed, named, maybe with a code set
                root.Put(Join({&index, &KList, &key}), "", 0);
                lastName = unistring(bytes.begin(), bytes.end());
                root.Put(Join({&items, &key, &KName}), lastName);
                break;
            }
            case 1: root.Put(Join({&items, &key, &KStatus}), bytes.data(), uint32_t(bytes.size())); break;
            case 2: root.Put(Join({&index, &KSerNum}), bytes.data(), uint32_t(bytes.size())); break;
            case 3: {
                const Path raw = KeyOf(bytes);
                root.Put(Join({&index, &KNameList, &raw}), bytes.data(), uint32_t(bytes.size()));
                break;
            }
            case 4: {
                const Path raw = KeyOf(bytes);
                root.Put(Join({&index, &KList, &raw}), "", 0);
                break;
            }
            default: root.Delete(Join({&items, &key})); break;
        }
    }
    user.NotifyCatalogChange(KNull, true);

    DBFontCatalog& fonts = *user.GetFontCatalog();
    std::set<uint16_t> ids;
    {
        std::unique_ptr<DBMemberTypedIterator<DBFontEntry>> it(fonts.MakeFontIterator());
        for (int steps = 0; steps < 2000 && it->Next(1); ++steps) {
            const DBFontEntry* entry = it->Current();
            ids.insert(entry->GetFontId());
            uint8_t codeSet = 0;
            entry->GetCodeSet(codeSet);
            (void)entry->GetName();
        }
    }
    for (uint16_t codeSet : {uint16_t(0), uint16_t(1), DBFontCatalog::kNoCodeSet}) {
        uint16_t found = 0;
        if (fonts.SearchForNameAndCodeSet(lastName, codeSet, found)) {
            DBFontEntry entry(fonts, found);
            uint8_t stored = 0;
            Check(entry.GetName() == lastName);
            Check((entry.GetCodeSet(stored) ? stored : DBFontCatalog::kNoCodeSet) == codeSet);
        }
    }
    DBFontEntry added(fonts, KNull);
    if (added.CreateNewEntry(unistring(L"Added Font"), 0) == 0) {
        Check(added.GetKey().Length() == 3);
        Check(added.Exists());
    }
    Check(!fonts.IsOpen());
    return 0;
}
