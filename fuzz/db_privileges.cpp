// A privilege set whose stored node is damaged from the input: any bytes as its record
// levels (its own and a table entry's), field levels, option word, password rules, quads
// and checksum. Reading it never fails hard; record levels stay 0, 1 or 3 (a level
// limited by calculation has no calculation here and reads as 0), field levels 1 to 3,
// quad levels 0 to 3, the highest application level is at least the catalog's, and a set
// whose checksum was damaged makes the catalog tampered.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Schema/DBAccess.h"
#include "DBEngine/Schema/DBPrivileges.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Runtime/CRC.h"
#include "fuzz/CatalogFuzz.h"
#include "fuzz/StorageFuzz.h"

using namespace Quarn;

namespace {

using CatalogFuzz::Check;
using CatalogFuzz::Join;
using CatalogFuzz::Path;
using StorageFuzz::Reader;

const HBSerialKey<5> kTable(300);
const HBSerialKey<5> kField(5);

std::string Bytes(Reader& in) { return CatalogFuzz::Bytes(in, 6); }

void CheckAccess(const DBAccess& access) {
    for (int s = 0; s < 4; ++s) {
        const int level = access.GetLevel(s);
        Check(level == 0 || level == 1 || level == 3);
    }
    Check(access.GetFieldAccess() >= 0 && access.GetFieldAccess() <= 3);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CatalogFuzz::Setting setting("privileges.qx7");
    // Kept for the process's life: destroyed at exit it would outlive the text converters.
    static DBFileUser& user = *new DBFileUser(Locale(Locale::kEnglish), &setting.session, &setting.database);
    HBFile* const file = setting.file.get();
    HBPosition root;
    Check(root.SetAnchorToRoot(file));
    root.Delete(KPrivileges);
    user.NotifyCatalogChange(KNull, true);
    {
        DBPrivilegesCatalog catalog(user);
        Check(catalog.Create(nullptr) == 0);
        Check(catalog.Commit(true, nullptr) == 0);
    }

    const Path node = Join({&KPrivileges, &KItems, &KType});  // the data-entry set
    const Path entry = Join({&node, &KItems, &kTable});
    Reader in{data, size};
    bool checksumDamaged = false;
    while (in.More()) {
        const uint8_t op = in.Byte() % 8;
        const std::string bytes = Bytes(in);
        const uint32_t length = uint32_t(bytes.size());
        switch (op) {
            case 0: root.Put(Join({&node, &KType}), bytes.data(), length); break;
            case 1: root.Put(Join({&entry, &KType}), bytes.data(), length); break;
            case 2: root.Put(Join({&entry, &KItems, &kField}), bytes.data(), length); break;
            case 3: root.Put(Join({&node, &DBPrivilegeSet::kOptionsKey}), bytes.data(), length); break;
            case 4: {
                const DBKeyWord& key = in.Byte() & 1 ? DBPrivilegeSet::kExpiryKey : DBPrivilegeSet::kMinLengthKey;
                root.Put(Join({&node, &key}), bytes.data(), length);
                break;
            }
            case 5: {
                // A quad under the layout catalog or one of its members, keyed from the input.
                HBKey<16> key{std::in_place, 0};
                key = KLayoutDefs;
                if (length > 0) {
                    HBKey<8> member{std::in_place, 0};
                    member.Append(reinterpret_cast<const unsigned char*>(bytes.data()), int(std::min(length, 5u)));
                    key.ConjoinData(member.Bytes());
                }
                const char quad = char(in.Byte());
                root.Put(Join({&node, &DBPrivilegeSet::kApplicationKey, &key}), &quad, in.Byte() & 1);
                break;
            }
            case 6:
                root.Put(Join({&node, &KCount}), bytes.data(), length);
                checksumDamaged = true;
                break;
            case 7: root.Delete(Join({&node, &KCount})); checksumDamaged = true; break;
        }
    }
    root.Disassociate();
    user.NotifyCatalogChange(KNull, true);

    DBPrivilegesCatalog catalog(user);
    DBPrivilegeSet set(catalog, KType);
    DBAccess access;
    set.GetDefaultTableAccess(access);
    CheckAccess(access);
    set.GetTableAccess(kTable, access);
    CheckAccess(access);
    const int field = set.GetFieldAccess(kTable, kField);
    Check(field >= 0 && field <= 3);
    (void)set.GetFileOptions();
    for (int level = 0; level < 4; ++level) {
        const DBPrivilegeSet::AccessQuad quad = set.GetApplicationAccess(KLayoutDefs, DBPrivilegeSet::AccessQuad());
        Check(quad.q[level] >= 0 && quad.q[level] <= 3);
        Check(set.GetMaxApplicationAccess(KLayoutDefs, level) >= quad.q[level]);
    }
    CRC crc;
    (void)set.ComputeCRC(crc);
    const bool tampered = catalog.HasBeenTampered();
    // A damaged checksum may happen to be stored again as it was; one that is no longer
    // 16 bytes never matches.
    if (checksumDamaged) {
        CRC stored;
        if (set.GetCRC(stored) != 0) Check(tampered);
    }
    return 0;
}
