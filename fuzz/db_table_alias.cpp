// An occurrence's stored definition and a table's dependency lists, as a file holds them.
// The definition reader agrees with a model of the record form (every field, or the
// defaults for a damaged record, never reading past the value or its first 40 bytes); a
// readable definition written back through a schema edit gives the same record, and its
// occurrence is listed among its table's local occurrences exactly when it names a table
// of this file. The lookup of a field's first user agrees with a walk of a model of the
// lists.
//
// Input: a byte n, then n bytes of the definition record; then list entries until the
// input ends: a byte whose value modulo 6 is the user's key length less one (bit 7: the
// entry names the field), the user's key bytes, and, unless it names the field, one byte
// of another field read.
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Depend/DBDepend.h"
#include "DBEngine/Schema/DBSchema.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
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

HBSerialKey<5> Serial(uint64_t value) {
    HBSerialKey<5> key{std::in_place, 0};
    key.SetSerialKeyValue(value);
    return key;
}

std::string Bytes(const HBAbstractKey& key) {
    return std::string(reinterpret_cast<const char*>(key.Bytes()), key.Length() + 1);
}

// The record form: two keys of at most 5 bytes after their length bytes, then the box's
// four floats, two kept words and the colour, each most significant byte first. The
// reader sees at most the first 40 bytes of the value.
struct Model {
    bool readable = false;
    std::string file, table;  // with their length bytes
    uint32_t words[7] = {0, 0, 0, 0, 0, 0, 0x777777FF};
    size_t length = 0;        // the bytes that make the record
};

Model Parse(const std::string& stored) {
    Model model;
    const std::string record = stored.substr(0, 40);
    size_t at = 0;
    for (std::string* key : {&model.file, &model.table}) {
        if (at >= record.size()) return model;
        const size_t n = uint8_t(record[at]);
        if (n > 5 || record.size() - at < 1 + n) return model;
        *key = record.substr(at, 1 + n);
        // Each sub-key's length byte must stay inside the key.
        size_t sub = 1;
        while (sub < 1 + n) sub += (*key)[sub] == 0 ? 2 : 1 + uint8_t((*key)[sub]);
        if (sub != 1 + n) return model;
        at += 1 + n;
    }
    if (record.size() - at < 28) return model;
    for (uint32_t& word : model.words) {
        word = 0;
        for (int i = 0; i < 4; ++i) word = word << 8 | uint8_t(record[at++]);
    }
    at -= 28;
    model.readable = true;
    model.length = at + 28;
    return model;
}

void CheckDefinition(const DBFileUser& user, HBFile& file, const std::string& record) {
    const HBSerialKey<5> occurrence = Serial(1065100);
    {
        HBPosition root(&file, KNull);
        root.Delete(KTableAliasCatalog);
        root.Disassociate();
        HBPosition node(&file, Join({&KTableAliasCatalog, &KItems, &occurrence}));
        Check(node.Put(KType, record.data(), uint32_t(record.size())));
        node.Disassociate();
    }
    const Model model = Parse(record);
    DBTableAliasCatalog& own = *user.GetTableAliasCatalog();
    own.ClearCachedData();
    DBTableAlias read(own, occurrence);
    HBSerialKey<5> fileKey{std::in_place, 0}, tableKey{std::in_place, 0};
    const bool readable = read.GetDefinition(fileKey, tableKey);
    Check(readable == model.readable);
    const DBTableAlias::Definition& definition = read.GetDefinition();
    Check(Bytes(definition.mFileRefKey) == (readable ? model.file : Bytes(KLocalToFile)));
    Check(Bytes(definition.mTableKey) == (readable ? model.table : Bytes(KUnknown)));
    for (int i = 0; i < 4; ++i) Check(std::bit_cast<uint32_t>(definition.mBox[i].mValue) == model.words[i]);
    Check(definition.mExtra1 == model.words[4] && definition.mExtra2 == model.words[5]);
    Check(definition.mColor == model.words[6]);
    // The record as the definition writes it: what was read, up to the last field.
    unsigned char written[DBTableAlias::Definition::kMaxSize];
    const size_t writtenSize = definition.Write(written);
    if (readable) Check(std::string(reinterpret_cast<char*>(written), writtenSize) == record.substr(0, model.length));
    const bool local = readable && Bytes(fileKey) == Bytes(KLocalToFile) && DBTableAlias::IsBaseTable(tableKey);
    Check(Bytes(read.GetBaseTable()) == (local ? Bytes(tableKey) : Bytes(KUnknown)));
    Check(Bytes(own.GetBaseTable(occurrence)) == Bytes(read.GetBaseTable()));
    if (!readable) return;
    Check(Bytes(fileKey) == model.file && Bytes(tableKey) == model.table);

    std::vector<HBSerialKey<5>> listed;
    own.GetAllLocalTableAliases(tableKey, listed);
    Check(listed.size() == (local ? 1u : 0u));

    // Written back through a schema edit: the same record.
    DBSchema schema(user);
    Check(schema.GetTableAliasCatalog().Open() == 0);
    DBTableAlias edited(schema.GetTableAliasCatalog(), occurrence);
    Check(edited.Open() == 0);
    edited.SetDefinition(fileKey, tableKey);
    Check(edited.Commit(true, nullptr) == 0);
    Check(schema.Commit(nullptr) == 0);
    HBPosition root(&file, KNull);
    char stored[64];
    uint32_t size = 0;
    Check(root.Get(Join({&KTableAliasCatalog, &KItems, &occurrence, &KType}), stored, size, sizeof stored) ==
          HBPosition::kValue);
    root.Disassociate();
    Check(std::string(stored, size) == record.substr(0, model.length));
}

// Field keys of the lists and the fields read under each, in the storage's order.
struct KeyOrder {
    bool operator()(const std::string& a, const std::string& b) const {
        return HBAbstractKey::CompareRaw(reinterpret_cast<const unsigned char*>(a.data()),
                                         reinterpret_cast<const unsigned char*>(b.data())) < 0;
    }
};

void CheckLists(HBFile& file, Reader& in) {
    const HBSerialKey<5> field = Serial(5);
    const Path source = Join({&KIndex, &KDependencies});
    {
        HBPosition root(&file, KNull);
        root.Delete(source);
        root.Disassociate();
    }
    std::map<std::string, std::map<std::string, int>, KeyOrder> lists;
    while (in.More()) {
        const uint8_t head = in.Byte();
        HBKey<8> user{std::in_place, 0};
        unsigned char bytes[6];
        const int n = 1 + head % 6;
        for (int i = 0; i < n; ++i) bytes[i] = in.Byte();
        user.Append(bytes, n);
        const HBSerialKey<5> read = (head & 0x80) ? field : Serial(in.Byte() % 12);
        HBPosition list(&file, Join({&source, &KDirect, &user}));
        Check(list.Put(read, "\x01", 1));
        list.Disassociate();
        lists[Bytes(user)][Bytes(read)] = 1;
    }
    std::string expected;
    for (const auto& [user, reads] : lists) {
        HBSerialKey<5> key{std::in_place, 0};
        if (user.size() > 6 || !HBAbstractKey::IsValid(reinterpret_cast<const unsigned char*>(user.data()))) continue;
        key = reinterpret_cast<const unsigned char*>(user.data());
        if (!key.IsValidSerialKey() || user == Bytes(field) || !reads.count(Bytes(field))) continue;
        expected = user;
        break;
    }
    HBPosition sourcePos(&file, source);
    HBSerialKey<5> dependent{std::in_place, 0};
    const bool found = DBDepend::FindDependency(sourcePos, KDirect, field, dependent);
    Check(found == !expected.empty());
    if (found) Check(Bytes(dependent) == expected);
    Check(!DBDepend::FindDependency(sourcePos, KValidation, field, dependent));
    sourcePos.Disassociate();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CatalogFuzz::Setting setting("table_alias.qx7");
    Reader in{data, size};
    std::string record;
    const int n = in.Byte() % 64;
    for (int i = 0; i < n && in.More(); ++i) record.push_back(char(in.Byte()));
    {
        DBFileUser user(Locale(Locale::kEnglish), &setting.session, &setting.database);
        CheckDefinition(user, *setting.file, record);
    }
    CheckLists(*setting.file, in);
    return 0;
}
