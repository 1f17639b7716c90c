// The security catalogs' stored bytes as a file holds them: the authorised-files catalog's
// id, protection flag and checksum, two of its entries (type, other id, secret, checksum),
// the file's version, and an extended privilege's status and privilege-set keys. Whatever
// the bytes, the readers answer without harm; a verification succeeds only with an entry
// of type 0 whose hash has exactly 32 bytes, the flag reads the same twice, and an
// extended privilege's answers agree with each other.
//
// Input: a selector byte, then counted byte strings for each stored field (a count byte
// whose value modulo the field's limit gives the length, then the bytes).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Schema/DBAuthFile.h"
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

class AuthUser : public DBFileUser {
public:
    using DBFileUser::DBFileUser;
    const DBAuthFileCatalogAccess* GetAuthFileCatalog() const override { return mCatalog; }
    const DBAuthFileCatalogAccess* mCatalog = nullptr;
};

// Stores the bytes under key below the path; a selector bit leaves it absent instead.
void Store(HBPosition& root, const HBAbstractKey& path, const HBAbstractKey& key, const std::string& bytes,
           bool absent) {
    if (absent) return;
    HBPosition node;
    node.SetAnchor(root, path);
    node.Put(key, bytes.data(), uint32_t(bytes.size()));
    node.Disassociate();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CatalogFuzz::Setting setting("auth_files.qx7");
    StorageFuzz::Reader in{data, size};
    const uint32_t absent = in.Word();

    const HBSerialKey<7> first(uint64_t(1)), second(uint64_t(2));
    {
        HBPosition root(setting.file.get(), KNull);
        root.Delete(KAccess);
        root.Delete(KStatus);
        const auto catalogNode = Join({&KAuthFiles, &KIndex});
        Store(root, catalogNode, KName, Bytes(in, 20), absent & 1);
        Store(root, catalogNode, KFlags, Bytes(in, 8), absent & 2);
        Store(root, catalogNode, KSummary, Bytes(in, 20), absent & 4);
        Store(root, catalogNode, KCount, Bytes(in, 6), absent & 8);
        Store(root, Join({&KStatus}), KVersion, Bytes(in, 4), absent & 16);
        Store(root, Join({&KStatus}), KModified, Bytes(in, 6), absent & 32);
        int bit = 64;
        for (const HBSerialKey<7>* key : {&first, &second}) {
            const auto entry = Join({&KAuthFiles, &KItems, key});
            Store(root, entry, KType, Bytes(in, 4), absent & bit);
            Store(root, entry, DBAuthFile::KOtherFile, Bytes(in, 20), absent & (bit << 1));
            Store(root, entry, DBAuthFile::KSecret, Bytes(in, 70), absent & (bit << 2));
            Store(root, entry, DBAuthFile::KAuthDate, Bytes(in, 12), absent & (bit << 3));
            Store(root, entry, KCount, Bytes(in, 20), absent & (bit << 4));
            bit <<= 5;
        }
        // An extended privilege: status and privilege-set keys as stored, and the sets.
        const auto privilege = Join({&KPrivilegeExtensions, &KItems, &first});
        Store(root, privilege, KStatus, Bytes(in, 6), absent & bit);
        const int items = in.Byte() % 6;
        for (int i = 0; i < items; ++i) {
            HBKey<HBAbstractKey::kMaxLength> key{std::in_place, 0};
            const std::string raw = Bytes(in, 8);
            key.Append(reinterpret_cast<const unsigned char*>(raw.data()), int(raw.size()));
            Store(root, Join({&KPrivilegeExtensions, &KItems, &first, &KItems}), key, "", false);
        }
        const int sets = in.Byte() % 4;
        for (int i = 0; i < sets; ++i)
            Store(root, Join({&KPrivileges, &KIndex, &KList}), HBSerialKey<7>(uint64_t(1 + in.Byte() % 5)), "", false);
        root.Disassociate();
    }

    AuthUser user(Locale(Locale::kEnglish), &setting.session, &setting.database);
    {
        RefCountedObjPtr<DBAuthFileCatalog> catalog = new DBAuthFileCatalog(user);
        user.mCatalog = catalog.Get();
        const bool required = catalog->GetRequiresAuthorization();
        Check(required == catalog->GetRequiresAuthorization());
        catalog->HasBeenTampered();
        UUniqueID id;
        if (catalog->GetUUID(id)) {
            for (int type : {0, 1, 2}) {
                std::unique_ptr<DBAuthFile> found = catalog->Find(id, type);
                if (found) Check(found->GetType() == type);
            }
        }
        // The file authorising itself: only an entry of type 0 with a 32-byte hash can let
        // it through.
        if (catalog->VerifyAuthorization(user) == 0) {
            std::unique_ptr<DBAuthFile> entry = catalog->Find(id, DBAuthFile::kAuthorizedToOpenThis);
            unsigned char hash[32];
            Check(entry && entry->GetSecret(hash, sizeof hash));
        }
        user.mCatalog = nullptr;
    }
    {
        DBPrivilegeExtensionsCatalog catalog(user);
        DBPrivilegeExtensions entry(catalog, first);
        CRC crc;
        entry.ComputeCRC(crc);
        std::vector<HBSerialKey<7>> list;
        entry.GetPrivilegeSetList(list);
        const bool any = entry.AnyPrivilegeSetInList();
        for (const HBSerialKey<7>& set : list) Check(entry.IsPrivilegeSetInList(set) && any);
        catalog.HasBeenTampered();
    }
    return 0;
}
