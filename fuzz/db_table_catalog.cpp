// A table's stored file reference, a stored table identity and the table catalog's stored
// key counter, as a file holds them. The file reference reads as the stored key only when
// it is a sound key of 1 to 5 bytes, else as this file; the identity reader agrees with a
// model of its form (a length byte of at most 5, then the key) and writes back what it
// read; a new table's key is the first free table key after a sound counter, after the
// last table key when the counter is damaged.
//
// Input: three parts, each a byte n and then n bytes: the file reference, the identity,
// the counter.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Schema/DBSchema.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Schema/DBTableCatalog.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Runtime/SwapStreams.h"
#include "fuzz/CatalogFuzz.h"
#include "fuzz/StorageFuzz.h"

using namespace Quarn;

namespace {

using CatalogFuzz::Check;
using CatalogFuzz::Join;
using StorageFuzz::Reader;

constexpr uint64_t kTable = 129;
constexpr uint64_t kLastTableKey = 1065087;

HBSerialKey<5> Serial(uint64_t value) {
    HBSerialKey<5> key{std::in_place, 0};
    key.SetSerialKeyValue(value);
    return key;
}

std::string Bytes(const HBAbstractKey& key) {
    return std::string(reinterpret_cast<const char*>(key.Bytes()), key.Length() + 1);
}

// The bytes as a key (with its length byte) when they make a sound one of at most 5.
bool SoundKey(const std::string& content, std::string& key) {
    if (content.size() > 5) return false;
    key = std::string(1, char(content.size())) + content;
    return HBAbstractKey::IsValid(reinterpret_cast<const unsigned char*>(key.data()));
}

void CheckFileReference(const DBFileUser& user, HBFile& file, const std::string& stored) {
    const HBSerialKey<5> table = Serial(kTable);
    {
        HBPosition root(&file, KNull);
        root.Delete(KTableCatalog);
        root.Disassociate();
        HBPosition node(&file, Join({&KTableCatalog, &KItems, &table}));
        Check(stored.empty() || node.Put(KFileReferences, stored.data(), uint32_t(stored.size())));
        node.Disassociate();
    }
    user.GetTableCatalog()->ClearCachedData();
    std::string key;
    const bool external = !stored.empty() && SoundKey(stored, key) && key != Bytes(KLocalToFile);
    DBTable read(user, table);
    HBSerialKey<5> fileRef{std::in_place, 0};
    read.GetFileRefKey(fileRef);
    Check(Bytes(fileRef) == (external ? key : Bytes(KLocalToFile)));
    RefCountedObjPtr<DBTableIdentity> identity = read.GetTableIdentity();
    Check(bool(identity) == !external);
    if (identity) Check(*identity == *DBTable(*user.GetTableCatalog(), table).GetTableIdentity());
}

void CheckIdentity(const std::string& bytes) {
    std::string key;
    const bool readable = !bytes.empty() && uint8_t(bytes[0]) <= 5 && bytes.size() >= 1u + uint8_t(bytes[0]) &&
                          SoundKey(bytes.substr(1, uint8_t(bytes[0])), key);
    std::istringstream in(bytes);
    SwapIStream reader(in);
    DBTable::QuillarexTableIdentity identity;
    identity.mTableKey = Serial(999);
    Check(identity.ReadFromStream(reader) == readable);
    Check(Bytes(identity.mTableKey) == (readable ? key : Bytes(Serial(999))));
    std::ostringstream out;
    SwapOStream writer(out);
    Check(identity.WriteToStream(writer));
    Check(out.str() == Bytes(identity.mTableKey));
}

void CheckCounter(const DBFileUser& user, HBFile& file, const std::string& counter) {
    {
        HBPosition index(&file, Join({&KTableCatalog, &KIndex}));
        index.Delete(KSerNum);
        Check(counter.empty() || index.Put(KSerNum, counter.data(), uint32_t(counter.size())));
        index.Disassociate();
    }
    user.GetTableCatalog()->ClearCachedData();
    // The table 129 is there; a sound counter names the last key given.
    std::string key;
    uint64_t expected = 130;
    if (SoundKey(counter, key)) {
        HBSerialKey<5> value{std::in_place, 0};
        value = reinterpret_cast<const unsigned char*>(key.data());
        if (DBTableAlias::IsBaseTable(value)) {
            const uint64_t v = value.GetSerialKeyValue();
            expected = v >= kLastTableKey ? 129 : v + 1;
            if (expected == kTable) expected = kTable + 1;
        }
    }
    DBSchema schema(user);
    Check(schema.GetTableCatalog().Open() == 0);
    DBTable table(schema.GetTableCatalog(), KNull);
    Check(table.Create(nullptr) == 0);
    Check(table.GetKey().GetSerialKeyValue() == expected);
    schema.Abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CatalogFuzz::Setting setting("table_catalog.qx7");
    Reader in{data, size};
    std::string parts[3];
    for (std::string& part : parts) {
        const int n = in.Byte() % 16;
        for (int i = 0; i < n && in.More(); ++i) part.push_back(char(in.Byte()));
    }
    DBFileUser user(Locale(Locale::kEnglish), &setting.session, &setting.database);
    CheckFileReference(user, *setting.file, parts[0]);
    CheckIdentity(parts[1]);
    CheckCounter(user, *setting.file, parts[2]);
    return 0;
}
