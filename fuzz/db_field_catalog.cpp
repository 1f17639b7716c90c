// A table's field catalog over damaged stored data from the input: field nodes with
// definitions of any size, entries of any key and data in the list by field type and in
// the deferred-operation list, and the table's trigger data with its nodes, trigger
// records and version value. Every reader answers what the stored bytes say, as read here
// straight from the file: the deferred flags and the walk that stops at the first entry
// not 4 bytes long, the version, the indexed-field list, the summary-chain property; the
// walk by field type is the same both ways; a clone setup changes only definitions of 26
// bytes in the language named.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Catalogs/DBCatalogIterator.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Runtime/BlobProxy.h"
#include "fuzz/CatalogFuzz.h"
#include "fuzz/StorageFuzz.h"

using namespace Quarn;

namespace {

using CatalogFuzz::Bytes;
using CatalogFuzz::Check;
using CatalogFuzz::Join;
using CatalogFuzz::Path;
using StorageFuzz::Reader;

const HBSerialKey<5> kTable(0x81);

std::string KeyBytes(const HBAbstractKey& key) { return std::string(reinterpret_cast<const char*>(key.Bytes()), key.Length() + 1); }

// A field key: mostly serial keys of small values, now and then any one sub-key of up to
// 7 bytes (too long to be a field key).
Path FieldKey(Reader& in) {
    Path key{std::in_place, 0};
    const uint8_t kind = in.Byte();
    if (kind < 200) {
        key.SetSerialKeyValue(1 + kind % 24);
        return key;
    }
    unsigned char bytes[7];
    const int n = 1 + in.Byte() % 7;
    for (int i = 0; i < n; ++i) bytes[i] = in.Byte();
    key.Append(bytes, n);
    return key;
}

// A definition: usually 26 bytes with a field type, data type, language and options from
// the input, else any bytes.
std::string Definition(Reader& in) {
    if (in.Byte() % 4 == 0) return Bytes(in, 30);
    std::string bytes(26, '\0');
    bytes[0] = char(in.Byte() % 4);
    bytes[1] = char(1 + in.Byte() % 6);
    bytes[7] = char(in.Byte() % 3 == 0 ? 0 : 21);
    for (int i = 8; i < 12; ++i) bytes[i] = char(in.Byte());
    bytes[25] = 1;
    return bytes;
}

// A trigger record: type, flags and a dependent's key, or any bytes.
std::string TriggerRecord(Reader& in) {
    if (in.Byte() % 4 == 0) return Bytes(in, 20);
    const Path dependent = FieldKey(in);
    std::string bytes = {char(in.Byte() % 4), char(in.Byte())};
    bytes.append(reinterpret_cast<const char*>(dependent.Bytes()) + 1, dependent.Length());
    return bytes;
}

// What the file holds under a node, in key order: each entry's key and value. A child
// node stands as 5 bytes of 0xFF: never a 4-byte value, and not a trigger record.
using Entries = std::vector<std::pair<Path, std::string>>;
Entries Read(HBPosition& root, const HBAbstractKey& path) {
    Entries entries;
    HBPosition node;
    if (!node.GetAnchor(root, path)) return entries;
    Path key;
    unsigned char buffer[64];
    uint32_t size = 0;
    int found;
    node.GetBegin();
    while ((found = node.GetNext(key, buffer, size, sizeof buffer)) != HBPosition::kNoEntry) {
        if (found == HBPosition::kValue)
            entries.emplace_back(key, std::string(reinterpret_cast<char*>(buffer), size));
        else
            entries.emplace_back(key, std::string(5, '\xFF'));
    }
    return entries;
}

unsigned long Flags(const std::string& value) {
    return (unsigned long)(uint8_t)value[0] << 24 | (unsigned long)(uint8_t)value[1] << 16 |
           (unsigned long)(uint8_t)value[2] << 8 | (uint8_t)value[3];
}

// The stored definition of a field, when it is one.
bool StoredDefinition(HBPosition& root, const HBAbstractKey& field, std::string& definition) {
    const Path path = Join({&kTable, &KCatalog, &KItems, &field, &KType});
    unsigned char buffer[32];
    uint32_t size = 0;
    if (root.Get(path, buffer, size, sizeof buffer) != HBPosition::kValue || size != 26) return false;
    definition.assign(reinterpret_cast<char*>(buffer), size);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CatalogFuzz::Setting setting("fields.qx7");
    HBFile* const file = setting.file.get();
    HBPosition root;
    Check(root.SetAnchorToRoot(file));
    const Path triggers = Join({&KCatalog, &KAliases, &KIndex, &KDependencies, &kTable});
    root.Delete(kTable);
    root.Delete(triggers);

    Reader in{data, size};
    const uint8_t header = in.Byte();
    for (int n = 0; in.More() && n < 64; ++n) {
        const uint8_t op = in.Byte();
        const Path field = FieldKey(in);
        Path path;
        std::string value;
        switch (op % 8) {
            case 0:
            case 1: path = Join({&kTable, &KCatalog, &KItems, &field, &KType}), value = Definition(in); break;
            case 2: path = Join({&kTable, &KCatalog, &KIndex, &KTypeList, &field}), value = Bytes(in, 10); break;
            case 3: path = Join({&kTable, &KCatalog, &KIndex, &KDeferred, &field}), value = Bytes(in, 7); break;
            case 4: path = Join({&triggers, &KSummaryFields, &field}); break;
            case 5: {
                const Path order = FieldKey(in);
                path = Join({&triggers, &field, &order}), value = TriggerRecord(in);
                break;
            }
            case 6: {
                static const HBAbstractKey* const nodes[] = {&KCreation, &KCreationPure, &KModification, &KContainer,
                                                             &KRequired};
                path = Join({&triggers, nodes[in.Byte() % 5], &field});
                break;
            }
            default:
                path = Join({&triggers, &KDependencyVersion});
                value = in.Byte() % 2 ? std::string("\2", 1) + Bytes(in, 4) : Bytes(in, 5);
                break;
        }
        root.Put(path, value.data(), uint32_t(value.size()));
    }

    // What the file says, read here.
    const Path deferredPath = Join({&kTable, &KCatalog, &KIndex, &KDeferred});
    const Entries deferred = Read(root, deferredPath);
    int expectedVersion = 0;
    {
        const Path path = Join({&triggers, &KDependencyVersion});
        unsigned char buffer[8];
        uint32_t n = 0;
        if (root.Get(path, buffer, n, sizeof buffer) == HBPosition::kValue && n == 3 && buffer[0] == 2)
            expectedVersion = buffer[1] << 8 | buffer[2];
    }
    std::vector<std::string> indexed;
    std::map<std::string, std::string> definitions;
    {
        HBPosition items;
        const Path itemsPath = Join({&kTable, &KCatalog, &KItems});
        if (items.GetAnchor(root, itemsPath)) {
            Path key;
            NullBlobProxy nothing;
            items.GetBegin();
            while (items.GetNext(key, nothing) != HBPosition::kNoEntry) {
                std::string definition;
                if (!StoredDefinition(root, key, definition)) continue;
                definitions[KeyBytes(key)] = definition;
                if (key.SubKeyCount() == 1 && key.Length() <= 5 && key != KUnknown &&
                    (Flags(definition.substr(8)) & 0xB8000000))
                    indexed.push_back(KeyBytes(key));
            }
        }
    }
    bool chain = false;
    for (const auto& [listed, unused] : Read(root, Join({&triggers, &KSummaryFields}))) {
        (void)unused;
        for (const auto& [order, record] : Read(root, Join({&triggers, &listed}))) {
            (void)order;
            const std::string seen = record.substr(0, 14);
            if (seen.size() < 3 || seen[2] == 0 || uint8_t(seen[2]) > 5 || 3u + uint8_t(seen[2]) > seen.size()) continue;
            unsigned char raw[8] = {uint8_t(seen[2] + 1), uint8_t(seen[2])};
            std::memcpy(raw + 2, seen.data() + 3, uint8_t(seen[2]));
            Path dependent;
            dependent = raw;
            std::string definition;
            if (StoredDefinition(root, dependent, definition) && definition[0] == 3) chain = true;
        }
    }

    DBFileUser user(Locale(Locale::kEnglish), &setting.session, &setting.database);
    {
        RefCountedObjPtr<DBFieldCatalog> catalog = new DBFieldCatalog(user, kTable, (header & 1) != 0);

        Check(DBFieldCatalog::GetDependencyListVersion(user, kTable) == expectedVersion);

        // The deferred flags, and the walk that stops at an entry of another size.
        const int mask = int(uint32_t(header) * 0x01010101u);
        bool expectedItems = false;
        for (const auto& [key, value] : deferred) {
            if (value.size() != 4) break;
            if (Flags(value) & unsigned(mask)) {
                expectedItems = true;
                break;
            }
        }
        Check(catalog->HasDeferredItems(mask) == expectedItems);
        for (const auto& [key, value] : deferred) {
            if (!DBCatalog::DBMemberIterator::IsMemberKey(key)) continue;
            DBField field(*catalog, key);
            Check(catalog->GetDeferredOps(field) == (value.size() == 4 ? Flags(value) : 0));
        }

        // Properties: known after the first fill whatever the data; the chain as read here.
        Check(catalog->Test(DBFieldCatalog::kPropertiesKnown));
        Check(catalog->Test(DBFieldCatalog::kHasSummaryChain) == chain);
        catalog->HasUnmodifiableField();

        const std::vector<HBSerialKey<5>>* list = catalog->GrabIndexedFieldsList();
        std::vector<std::string> listed;
        for (const HBSerialKey<5>& key : *list) listed.push_back(KeyBytes(key));
        catalog->ReleaseIndexedFieldsList();
        Check(listed == indexed);

        // The walk by field type: backwards is forwards reversed.
        std::unique_ptr<DBCatalog::DBMemberIterator> it(catalog->MakeIterator(DBCatalog::kFieldTypeOrder));
        Check(it != nullptr);
        std::vector<std::string> forward, backward;
        it->Reset(DBCatalog::DBMemberIterator::kBeginning);
        while (it->Next(1) && forward.size() <= 256) forward.push_back(KeyBytes(it->GetCurrentKey()));
        it->Reset(DBCatalog::DBMemberIterator::kEnd);
        while (it->Prev(1) && backward.size() <= 256) backward.push_back(KeyBytes(it->GetCurrentKey()));
        Check(std::vector<std::string>(backward.rbegin(), backward.rend()) == forward);
    }

    // A clone in another language: only whole definitions naming it change.
    const unsigned long language = header & 2 ? 21 : 0;
    const Path catalogPath = Join({&kTable, &KCatalog});
    DBFieldCatalog::SetupClone(root, catalogPath, language);
    for (const auto& [key, before] : definitions) {
        Path field;
        field = reinterpret_cast<const unsigned char*>(key.data());
        std::string after;
        Check(StoredDefinition(root, field, after));
        std::string expected = before;
        if (language != 0 && Flags(before.substr(4)) == language) std::memset(expected.data() + 4, 0, 4);
        Check(after == expected);
    }
    root.Disassociate();
    return 0;
}
