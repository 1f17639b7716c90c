// A table whose records are built from the input (any record keys, record nodes or plain
// values, any entry keys with any bytes, texts written by the engine, a global record)
// is recovered through its field catalog. Afterwards every record is a node under a
// record id, every value has a field key and a repetition up to 32000, every plain text
// reads whole, the master record list names exactly the records, every field with data
// has a definition, the file checks clean, and a second recovery removes and makes
// nothing.
#include <cstdint>
#include <string>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Schema/DBSchema.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBRecoverInfo.h"
#include "DBEngine/Sets/DBRidList.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Streams/HBUnicodeIStream.h"
#include "HBAM/Tree/HBChecker.h"
#include "Support/Runtime/BlobProxy.h"
#include "Support/Runtime/Task.h"
#include "Support/Text/SCSU.h"
#include "fuzz/CatalogFuzz.h"

using namespace Quarn;

namespace {

using StorageFuzz::Reader;
using CatalogFuzz::Check;
using CatalogFuzz::Path;

HBSerialKey<5> TableKey() {
    HBSerialKey<5> key{std::in_place, 0};
    key.SetSerialKeyValue(0x81);
    return key;
}

HBKey<16> SubKey(Reader& in) {
    HBKey<16> key{std::in_place, 0};
    unsigned char bytes[12];
    const int n = in.Byte() % 6;
    for (int i = 0; i < n; ++i) bytes[i] = in.Byte();
    key.Append(bytes, n);
    return key;
}

HBSerialKey<9> Rid(Reader& in) {
    HBSerialKey<9> rid{std::in_place, 0};
    rid.SetSerialKeyValue(1 + in.Byte() % 16);
    return rid;
}

// The field catalog in a schema edit of its own, recovered and committed as its owner does.
void Recover(const DBFileUser& user, RecoverInfo& info) {
    DBSchema schema(const_cast<DBFileUser&>(user));
    Check(schema.Open() == 0);
    RefCountedObjPtr<DBFieldCatalog> catalog = new DBFieldCatalog(user, TableKey(), false, &schema);
    Task task(0, 1, 0, 0, nullptr);
    Check(catalog->Recover(task, unistring(L"fuzzed"), info));
    const DBError committed = catalog->Commit(false, nullptr);
    Check(committed == 0 || committed == 3);  // 3: the table update finds no table proxy here
    catalog->SetAccessMode(DBCatalogMember::kAccessShared);
    schema.Abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CatalogFuzz::Setting setting("recover_records.qx7");
    HBFile* const file = setting.file.get();
    const HBSerialKey<5> table = TableKey();
    HBPosition root;
    Check(root.SetAnchorToRoot(file));
    root.Delete(table);
    DBFileUser user(Locale(Locale::kEnglish), &setting.session, &setting.database);

    // Two text fields, keys 1 and 2, the first with 3 repetitions.
    {
        DBSchema schema(user);
        Check(schema.Open() == 0);
        RefCountedObjPtr<DBFieldCatalog> catalog = new DBFieldCatalog(user, table, false, &schema);
        Check(catalog->Create() == 0);
        for (uint16_t repetitions : {3, 1}) {
            DBField field(*catalog, KNull);
            Check(field.Create(nullptr) == 0);
            field.SetName(unistring(repetitions == 3 ? L"A" : L"B"));
            field.SetFieldType(DBField::kNormal);
            field.SetDataType(kDBText);
            field.SetMaxRepetitions(repetitions);
            Check(field.Commit(true, nullptr) == 0);
        }
        const DBError committed = catalog->Commit(false, nullptr);
        Check(committed == 0 || committed == 3);
        schema.Abort();
    }
    Path deferred{std::in_place, 0};
    deferred.Concat(table, KCatalog, KIndex, KDeferred);
    root.Delete(deferred);

    HBPosition tableNode(root, table);
    HBPosition items(tableNode, KItems);
    Reader in{data, size};
    while (in.More()) {
        const uint8_t op = in.Byte();
        const std::string bytes = CatalogFuzz::Bytes(in, 12);
        switch (op % 7) {
            case 0: {  // a record node under any key
                const HBKey<16> key = SubKey(in);
                if (key.IsValid()) items.PutNodeIfMissing(key);
                break;
            }
            case 1:  // a record that is a plain value
                items.Put(Rid(in), bytes.data(), uint32_t(bytes.size()));
                break;
            case 2:
            case 3: {  // any entry of a record, a value or a node
                const HBSerialKey<9> rid = Rid(in);
                const HBKey<16> key = SubKey(in);
                HBPosition record(items, rid);
                if (!key.IsValid()) break;
                if (op & 0x80) {
                    record.PutNodeIfMissing(key);
                } else {
                    std::string masked;
                    for (char c : bytes) masked.push_back(char(c ^ kSCSUStorageMask));
                    record.Put(key, masked.data(), uint32_t(masked.size()));
                }
                break;
            }
            case 4:
            case 5: {  // a text the engine writes, for a field key and repetition from the input
                const HBSerialKey<9> rid = Rid(in);
                HBSerialKey<5> field{std::in_place, 0};
                field.SetSerialKeyValue(1 + in.Byte() % 5);
                HBSerialKey<5> unknown;
                unknown = KUnknown;
                const short repetition = short(in.Byte() << 8 | in.Byte());
                HBKey<HBAbstractKey::kMaxLength> key;
                DBFieldSpec(unknown, field, repetition).GetFieldRepetitionKey(key);
                HBPosition record(items, rid);
                DBData value;
                if (value.SetAsText(bytes, user.GetLocale(), kDBText) == 0)
                    value.Save(user, record, key, kDBText, table);
                break;
            }
            default: {  // the global record
                HBSerialKey<5> field{std::in_place, 0};
                field.SetSerialKeyValue(1 + in.Byte() % 5);
                HBPosition global(tableNode, KGlobal);
                DBData value;
                if (value.SetAsText(bytes, user.GetLocale(), kDBText) == 0)
                    value.Save(user, global, field, kDBText, table);
                break;
            }
        }
    }
    items.Disassociate();
    tableNode.Disassociate();

    {
        RecoverInfo first;
        Recover(user, first);
    }
    Check(HBChecker::VerifyAllPages(file, nullptr) == 0);

    // What is left: records by their ids, values by field keys within repetitions.
    std::vector<uint64_t> records;
    HBPosition node;
    Check(node.GetAnchor(root, table));
    const bool haveItems = items.GetAnchor(node, KItems);
    if (haveItems) {
        HBKey<HBAbstractKey::kMaxLength> key, entry;
        NullBlobProxy nothing;
        int kind;
        items.GetBegin();
        while ((kind = items.GetNext(key, nothing)) != HBPosition::kNoEntry) {
            Check(kind == HBPosition::kNode && key.IsValidSerialKey() && key.SubKeyCount() == 1);
            records.push_back(key.GetSerialKeyValue());
            HBPosition record;
            Check(record.GetAnchor(items, key));
            record.GetBegin();
            while ((kind = record.GetNext(entry, nothing)) != HBPosition::kNoEntry) {
                HBKey<HBAbstractKey::kMaxLength> field;
                HBAbstractKey::TruncateSerialKey(entry, field);
                if (field == KModCount) continue;
                Check(entry.SubKeyCount() == 1 && field.IsValidSerialKey() && field.Length() <= 5);
                HBSerialKey<7> member;
                member = field;
                RefCountedObjPtr<DBFieldCatalog> catalog = user.GetFieldCatalog(table);
                Check(catalog.Get() != nullptr);
                Check(DBField(*catalog, member).GetDataType() != 0);
                if (kind == HBPosition::kValue) {
                    HBUnicodeIStream text(record, entry);
                    Check(text.CheckStream());
                }
            }
        }
    }
    DBRidList master(node, KMasterList, false);
    std::vector<uint64_t> listed;
    HBSerialKey<9> rid{std::in_place, 0};
    rid = KBegin;
    while (master.NextAfter(rid, rid)) listed.push_back(rid.GetSerialKeyValue());
    if (haveItems) Check(listed == records);
    master.Disassociate();
    node.Disassociate();

    // Nothing left to remove or make.
    RecoverInfo second;
    Recover(user, second);
    Check(second.mDeletedRecordCount == 0 && second.mDeletedValueCount == 0 && second.mRecreatedFieldCount == 0);
    root.Disassociate();
    return 0;
}
