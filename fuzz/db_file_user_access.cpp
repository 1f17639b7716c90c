// What a file user reads to seed the account checksums and to name the extended
// privileges of a privilege set: the format version in its cache file's status node, the
// file's id, and the extended privileges' names, statuses and privilege-set keys as
// stored. Whatever the bytes, the answers come without harm and are the same when asked
// twice; every name given is one of an entry that holds the set.
//
// Input: a selector word (bits leave fields absent), then counted byte strings for each
// stored field (a count byte whose value modulo the field's limit gives the length, then
// the bytes), then the number of a privilege-set key to ask about.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Schema/DBPrivilegeExtensions.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Runtime/CRC.h"
#include "fuzz/CatalogFuzz.h"

using namespace Quarn;

namespace {

using CatalogFuzz::Bytes;
using CatalogFuzz::Check;
using CatalogFuzz::Join;

// A file user working with the target's cache file, which stays the target's.
class CachedUser : public DBFileUser {
public:
    CachedUser(DBSession& session, DBFile& file, HBFile& cache) : DBFileUser(Locale(Locale::kEnglish), &session, &file) {
        mCacheFile = &cache;
    }
};

void Store(HBPosition& root, const HBAbstractKey& path, const HBAbstractKey& key, const std::string& bytes,
           bool absent) {
    HBPosition node;
    node.SetAnchor(root, path);
    node.Delete(key);
    if (!absent) node.Put(key, bytes.data(), uint32_t(bytes.size()));
    node.Disassociate();
}

// The extended privileges the engine makes in a new file, made once; their keys.
const std::vector<HBSerialKey<7>>& Entries(CatalogFuzz::Setting& setting) {
    static const std::vector<HBSerialKey<7>> keys = [&] {
        std::vector<HBSerialKey<7>> made;
        RefCountedObjPtr<DBFileUser> user(new DBFileUser(Locale(Locale::kEnglish), &setting.session, &setting.database));
        DBPrivilegeExtensionsCatalog* catalog = user->GetPrivilegeExtensionsCatalog();
        Check(catalog->Create(nullptr) == 0 && catalog->Commit(true, nullptr) == 0);
        std::unique_ptr<DBMemberTypedIterator<DBPrivilegeExtensions>> walk(
            catalog->MakePrivilegeExtensionsIterator(DBCatalog::kKeyOrder));
        while (walk->Next(1)) {
            HBSerialKey<7> key{std::in_place, 0};
            key = walk->Current()->GetKey();
            made.push_back(key);
        }
        return made;
    }();
    return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CatalogFuzz::Setting setting("file_user_access.qx7");
    static std::unique_ptr<HBFile> cache = StorageFuzz::FreshFile("file_user_access_cache.qx7");
    const std::vector<HBSerialKey<7>>& entries = Entries(setting);
    StorageFuzz::Reader in{data, size};
    const uint32_t absent = in.Word();
    {
        HBPosition root(cache.get(), KNull);
        Store(root, Join({&KStatus}), KVersion, Bytes(in, 5), absent & 1);
        root.Disassociate();
    }
    {
        HBPosition root(setting.file.get(), KNull);
        Store(root, Join({&KAuthFiles, &KIndex}), KName, Bytes(in, 20), absent & 2);
        uint32_t bit = 4;
        for (const HBSerialKey<7>& key : entries) {
            const auto entry = Join({&KPrivilegeExtensions, &KItems, &key});
            Store(root, entry, KName, Bytes(in, 12), absent & bit);
            Store(root, entry, KStatus, Bytes(in, 6), absent & (bit << 1));
            HBPosition items;
            items.SetAnchor(root, entry);
            items.Delete(KItems);
            items.Disassociate();
            const int count = (absent & (bit << 2)) ? 0 : in.Byte() % 4;
            for (int i = 0; i < count; ++i) {
                HBKey<HBAbstractKey::kMaxLength> item{std::in_place, 0};
                const std::string raw = Bytes(in, 8);
                item.Append(reinterpret_cast<const unsigned char*>(raw.data()), int(raw.size()));
                Store(root, Join({&KPrivilegeExtensions, &KItems, &key, &KItems}), item, "", false);
            }
            bit <<= 3;
        }
        root.Disassociate();
    }
    const HBSerialKey<7> set(uint64_t(in.Byte() % 6));

    RefCountedObjPtr<CachedUser> user(new CachedUser(setting.session, setting.database, *cache));
    CRC first, second;
    for (CRC* digest : {&first, &second}) {
        CRCContext context;
        user->InitSecureCRC(context);
        context.Finalize(*digest);
    }
    Check(first == second);

    unistring text, again;
    user->GetExtendedPrivSetString(set, text);
    user->GetExtendedPrivSetString(set, again);
    Check(text == again);
    // Each name given is that of an entry holding the set (unless a name holds a return
    // itself, when the names cannot be told apart).
    std::vector<unistring> holders;
    bool returnInside = false;
    {
        DBPrivilegeExtensionsCatalog* catalog = user->GetPrivilegeExtensionsCatalog();
        std::unique_ptr<DBMemberTypedIterator<DBPrivilegeExtensions>> walk(
            catalog->MakePrivilegeExtensionsIterator(DBCatalog::kKeyOrder));
        while (walk->Next(1)) {
            if (!walk->Current()->IsPrivilegeSetInList(set)) continue;
            holders.push_back(walk->Current()->GetName());
            for (unsigned short unit : holders.back()) returnInside |= unit == 13;
        }
    }
    if (!returnInside && !text.empty()) {
        size_t start = 0;
        while (start <= text.size()) {
            size_t end = start;
            while (end < text.size() && text[end] != 13) ++end;
            const unistring name(text, start, end - start);
            Check(std::find(holders.begin(), holders.end(), name) != holders.end());
            start = end + 1;
        }
    }
    return 0;
}
