// The links an occurrence stores to its neighbours, as a file holds them, through the
// occurrence catalog's recovery. Recovery keeps exactly the links whose neighbour is an
// occurrence of the catalog and whose value names a relationship of the file, drops the
// graph's path table and the stored trigger-data versions and keeps the rest of the
// trigger data; afterwards the occurrence can be deleted exactly when no link is left.
//
// Input: entries until the input ends: a byte whose low 3 bits choose what is stored
// (0-3 a link, 4 a path-table entry, 5 a trigger-data value), then for a link a neighbour
// (bit 3: one of the stored occurrences, chosen by the next byte, else a byte n and n % 6
// + 1 raw bytes as one sub-key) and a value (bit 4: the relationship's key, else a byte n
// and n % 10 raw bytes); for the others a byte n and n % 6 + 1 raw bytes of a key.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Schema/DBSchema.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBRecoverInfo.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Runtime/BlobProxy.h"
#include "Support/Runtime/Task.h"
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

// One sub-key of n % 6 + 1 input bytes.
HBKey<8> RawKey(Reader& in) {
    HBKey<8> key{std::in_place, 0};
    unsigned char bytes[6];
    const int n = 1 + in.Byte() % 6;
    for (int i = 0; i < n; ++i) bytes[i] = in.Byte();
    key.Append(bytes, n);
    return key;
}

// The keys of a node's children in the file.
std::vector<std::string> Children(HBFile& file, const HBAbstractKey& path) {
    std::vector<std::string> keys;
    HBPosition node(&file, KNull);
    HBPosition child;
    if (child.GetAnchor(node, path)) {
        HBKey<HBAbstractKey::kMaxLength> key;
        NullBlobProxy nothing;
        child.GetBegin();
        while (child.GetNext(key, nothing) != HBPosition::kNoEntry) keys.push_back(Bytes(key));
    }
    child.Disassociate();
    node.Disassociate();
    return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CatalogFuzz::Setting setting("table_alias_links.qx7");
    HBFile& file = *setting.file;
    const HBSerialKey<5> occurrences[] = {Serial(1065089), Serial(1065090), Serial(1065091)};
    const HBSerialKey<5>& linked = occurrences[0];
    const HBSerialKey<5> relation = Serial(300);
    const HBSerialKey<5> table = Serial(129);
    {
        HBPosition root(&file, KNull);
        root.Delete(KTableAliasCatalog);
        root.Delete(KRelationCatalog);
        root.Disassociate();
        for (const HBSerialKey<5>& key : occurrences) {
            HBPosition node(&file, Join({&KTableAliasCatalog, &KItems, &key}));
            Check(node.Put(KName, "T", 1));
            node.Disassociate();
        }
        HBPosition node(&file, Join({&KRelationCatalog, &KItems, &relation}));
        Check(node.Put(KName, "R", 1));
        node.Disassociate();
    }

    Reader in{data, size};
    std::map<std::string, bool> links;  // neighbour -> kept
    std::map<std::string, std::string> triggers;
    while (in.More()) {
        const uint8_t head = in.Byte();
        const int kind = head & 7;
        if (kind <= 3) {
            HBKey<8> neighbour{std::in_place, 0};
            if (head & 0x08) {
                neighbour = occurrences[in.Byte() % 3];
            } else {
                neighbour = RawKey(in);
            }
            std::string value;
            if (head & 0x10) {
                value = Bytes(relation);
            } else {
                const int n = in.Byte() % 10;
                for (int i = 0; i < n; ++i) value.push_back(char(in.Byte()));
            }
            HBPosition node(&file, Join({&KTableAliasCatalog, &KItems, &linked, &KRelations}));
            node.Put(neighbour, value.data(), uint32_t(value.size()));
            node.Disassociate();
        } else if (kind == 4) {
            const HBKey<8> to = RawKey(in);
            HBPosition node(&file, Join({&KTableAliasCatalog, &KIndex, &KGlobal, &linked}));
            Check(node.Put(to, Bytes(relation).data(), uint32_t(Bytes(relation).size())));
            node.Disassociate();
        } else {
            // A table's trigger data: its version and one other value.
            HBKey<8> owner{std::in_place, 0};
            if (head & 0x08) {
                owner = table;
            } else {
                owner = RawKey(in);
            }
            HBPosition node(&file, Join({&KTableAliasCatalog, &KIndex, &KDependencies, &owner}));
            Check(node.Put(KDependencyVersion, "\x00\x09", 2));
            Check(node.Put(KCount, "c", 1));
            node.Disassociate();
            triggers[Bytes(owner)] = "c";
        }
    }

    // The links as stored: sound when the neighbour is one of the occurrences and the value
    // the relationship's key.
    const Path linkPath = Join({&KTableAliasCatalog, &KItems, &linked, &KRelations});
    for (const std::string& neighbour : Children(file, linkPath)) {
        HBKey<HBAbstractKey::kMaxLength> key{std::in_place, 0};
        key = reinterpret_cast<const unsigned char*>(neighbour.data());
        HBPosition node(&file, KNull);
        char value[64];
        uint32_t length = 0;
        Check(node.Get(Join({&linkPath, &key}), value, length, sizeof value) == HBPosition::kValue);
        node.Disassociate();
        bool known = false;
        for (const HBSerialKey<5>& occurrence : occurrences) known = known || Bytes(occurrence) == neighbour;
        links[neighbour] = known && std::string(value, length) == Bytes(relation);
    }

    DBFileUser user(Locale(Locale::kEnglish), &setting.session, &setting.database);
    {
        DBSchema schema(user);
        RecoverInfo info;
        Task task(0, 1, 0, 0, nullptr);
        Check(schema.GetTableAliasCatalog().Recover(task, unistring(), info));
        Check(schema.Commit(nullptr) == 0);
    }

    std::map<std::string, bool> kept;
    for (const auto& [neighbour, sound] : links)
        if (sound) kept[neighbour] = true;
    std::map<std::string, bool> found;
    for (const std::string& neighbour : Children(file, linkPath))
        found[neighbour] = true;
    Check(found == kept);
    Check(Children(file, Join({&KTableAliasCatalog, &KIndex, &KGlobal})).empty());
    for (const auto& [owner, value] : triggers) {
        HBKey<HBAbstractKey::kMaxLength> ownerKey{std::in_place, 0};
        ownerKey = reinterpret_cast<const unsigned char*>(owner.data());
        const std::vector<std::string> left =
            Children(file, Join({&KTableAliasCatalog, &KIndex, &KDependencies, &ownerKey}));
        Check(left.size() == 1 && left[0] == Bytes(KCount));
    }

    // A relationship must go before its occurrence.
    DBSchema schema(user);
    Check(schema.GetTableAliasCatalog().Open() == 0);
    DBTableAlias occurrence(schema.GetTableAliasCatalog(), linked);
    Check(occurrence.Delete(nullptr) == (kept.empty() ? 0 : 13));
    Check(schema.Commit(nullptr) == 0);
    return 0;
}
