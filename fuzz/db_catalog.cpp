// A catalog whose stored node is built from the input: any bytes as its member count,
// serial counter, modification count and last-view byte, any keys in its key list, any
// members and marks. Reading it never fails hard; a member created in it gets a key above
// the counter, is listed and counted once committed, and is gone with its count given
// back once deleted; a reserved key is refused or raises the counter to it.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "DBEngine/Catalogs/DBCatalog.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Locks/DBLockManager.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "fuzz/CatalogFuzz.h"
#include "fuzz/StorageFuzz.h"

using namespace Quarn;

namespace {

using StorageFuzz::Reader;
using CatalogFuzz::Check;
using CatalogFuzz::Join;
using CatalogFuzz::Path;
using Catalog = CatalogFuzz::PlainCatalog;

// One sub-key of up to 12 input bytes.
HBKey<16> SubKey(Reader& in) {
    HBKey<16> key{std::in_place, 0};
    unsigned char bytes[12];
    const int n = in.Byte() % 13;
    for (int i = 0; i < n; ++i) bytes[i] = in.Byte();
    key.Append(bytes, n);
    return key;
}

std::string Bytes(Reader& in) { return CatalogFuzz::Bytes(in, 24); }

uint64_t StoredCount(unsigned long count) { return count; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CatalogFuzz::Setting setting("catalog.qx7");
    HBFile* const file = setting.file.get();

    // The damaged node.
    HBPosition root;
    Check(root.SetAnchorToRoot(file));
    root.Delete(KValueLists);
    Reader in{data, size};
    while (in.More()) {
        const uint8_t op = in.Byte();
        const std::string bytes = Bytes(in);
        const HBKey<16> key = SubKey(in);
        Path path;
        switch (op % 8) {
            case 0: path = Join({&KValueLists, &KIndex, &KCount}); break;
            case 1: path = Join({&KValueLists, &KIndex, &KSerNum}); break;
            case 2: path = Join({&KValueLists, &KIndex, &KModCount}); break;
            case 3: path = Join({&KValueLists, &KIndex, &KLastViewOrdering}); break;
            case 4: path = Join({&KValueLists, &KIndex, &KList, &key}); break;
            case 5: path = Join({&KValueLists, &KItems, &key, &KName}); break;
            case 6: path = Join({&KValueLists, &KItems, &key, &KModCount}); break;
            default: path = Join({&KValueLists, &KModified, &key}); break;
        }
        if (!key.IsValid()) continue;
        root.Put(path, bytes.data(), uint32_t(bytes.size()));
    }
    root.Disassociate();

    DBFileUser user(Locale(Locale::kEnglish), &setting.session, &setting.database);
    Catalog catalog(user);

    // Reading answers something, and the same twice.
    const unsigned long count = catalog.GetMemberCount(false);
    Check(catalog.GetMemberCount(false) == count);
    DBCatalog::OrderingID ordering = DBCatalog::kKeyOrder;
    bool showAll = false;
    catalog.GetDefaultOrdering(ordering, showAll);
    Check(ordering >= 0 && ordering < 128);
    HBKey<11> last;
    const bool hasCounter = catalog.GetLastMemberKey(last) && last.IsValidSerialKey();
    const uint64_t counter = hasCounter ? last.GetSerialKeyValue() : 0;
    (void)catalog.Exists();

    // A new member.
    DBCatalogMember member(catalog, KNull);
    if (member.Create(nullptr) == 0) {
        Check(member.GetKey().IsValidSerialKey());
        Check(member.GetKey().GetSerialKeyValue() > counter || !hasCounter);
        const std::string text = "fuzzed";
        member.SetMemberData(KName, text.data(), text.size());
        if (member.Commit(true, nullptr) == 0) {
            const uint64_t added = count == 0xFFFFFFFFul ? count : StoredCount(count) + 1;
            Check(catalog.MemberExists(member.GetKey()));
            Check(catalog.GetMemberCount(false) == added);
            Check(member.Exists());
            HBSerialKey<7> key;
            key = member.GetKey();
            if (member.Delete(nullptr) == 0) {
                Check(!catalog.MemberExists(key));
                Check(catalog.GetMemberCount(false) == added - 1);
            }
        }
    }
    Check(!member.IsOpen());

    // A reserved key.
    if (in.size > 0) {
        HBKey<11> wanted{std::in_place, 0};
        wanted.SetSerialKeyValue(data[0] * 7ull + 1);
        HBKey<11> before;
        const bool had = catalog.GetLastMemberKey(before) && before.IsValidSerialKey();
        const bool existed = catalog.MemberExists(wanted);
        const DBError error = catalog.GenerateMemberKey(wanted);
        if (existed) Check(error == -1);
        if (error == 0) {
            HBKey<11> after;
            Check(catalog.GetLastMemberKey(after) && after.IsValidSerialKey());
            Check(after.GetSerialKeyValue() >= wanted.GetSerialKeyValue());
            if (had) Check(after.GetSerialKeyValue() >= before.GetSerialKeyValue());
        }
    }
    Check(!catalog.IsOpen());
    return 0;
}
