// A table proxy over a temporary file whose nodes come from the input (sound or damaged):
// the stored data modification count, cached records with keys and modification counts of
// any shape, a stored master list and the lists of changes the host does not know yet.
// The proxy gathers the cached records' counts and applies record changes from the input.
// Unless the resynchronisation fails, every cached record with a record-id key gets a
// count of at most 10 bytes; a purged record's copy is gone; the master list ends as the
// sets were told.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Locks/DBRecordNotifications.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sets/DBRidList.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "Support/Runtime/BlobProxy.h"
#include "fuzz/CatalogFuzz.h"

using namespace Quarn;
using CatalogFuzz::Check;
using CatalogFuzz::Join;
using CatalogFuzz::Path;

namespace {

const HBSerialKey<5> kTable(129);

// A key below the table's cached records: mostly a record id, sometimes any bytes.
Path CachedKey(StorageFuzz::Reader& in) {
    Path key{std::in_place, 0};
    const uint8_t choice = in.Byte();
    if (choice < 0xC0) {
        key = HBSerialKey<9>(1 + choice % 24);
        return key;
    }
    const std::string bytes = CatalogFuzz::Bytes(in, 12);
    if (bytes.empty()) return key;
    key.Append(reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
    return key;
}

void PutBytes(HBPosition& node, const HBAbstractKey& key, StorageFuzz::Reader& in, int most) {
    const std::string bytes = CatalogFuzz::Bytes(in, most);
    node.Put(key, bytes.data(), uint32_t(bytes.size()));
}

std::set<uint64_t> Ids(const DBAbstractRidList& list) {
    std::set<uint64_t> ids;
    HBSerialKey<9> rid;
    rid = KBegin;
    while (list.NextAfter(rid, rid)) ids.insert(rid.GetSerialKeyValue());
    return ids;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CatalogFuzz::Setting setting("table_proxy.qx7");
    StorageFuzz::Reader in{data, size};

    HBPosition root;
    Check(root.SetAnchorToRoot(setting.file.get()));
    CatalogFuzz::StartTable(root, kTable);
    const Path member = Join({&KTableCatalog, &KItems, &kTable});
    root.Delete(member);
    {
        HBPosition table(root, member);
        if (in.Byte() & 1) PutBytes(table, KDataModCount, in, 7);
    }
    root.Disassociate();

    RefCountedObjPtr<DBFileUser> user = new DBFileUser(Locale(Locale::kEnglish), &setting.session, &setting.database);
    HBPosition temp;
    Check(temp.SetAnchorToRoot(user->GetTempFile()));
    {
        // Cached records, some with counts of any shape.
        const Path items = Join({&kTable, &KItems});
        for (int n = in.Byte() % 8; n > 0; --n) {
            const Path key = CachedKey(in);
            if (key.IsEmpty()) continue;
            HBPosition record;
            HBPosition parent(temp, items);
            record.SetAnchor(parent, key);
            if (in.Byte() & 1) PutBytes(record, KModCount, in, 14);
        }
        const uint8_t lists = in.Byte();
        if (lists & 1) PutBytes(temp, Join({&kTable, &KMasterList}), in, 40);
        if (lists & 2) PutBytes(temp, Join({&KState, &kTable, &KnAdded}), in, 40);
        if (lists & 4) PutBytes(temp, Join({&KState, &kTable, &KnDeleted}), in, 40);
    }

    DBTableProxy* proxy = user->GetTableProxy(kTable);
    Check(proxy != nullptr && proxy->GetTableKey() == kTable);
    (void)proxy->GetDataModCount();

    // The counts the proxy gathers for a host: one per cached record id, none longer
    // than 10 bytes; none at all when the resynchronisation failed.
    HBTempPosition counts(user->GetTempFile());
    if (proxy->ResyncTempFile(counts) != 0) {
        Path key{std::in_place, 0};
        NullBlobProxy nothing;
        counts.GetBegin();
        Check(counts.GetNext(key, nothing) == HBPosition::kNoEntry);
    } else {
        HBPosition items;
        if (items.GetAnchor(temp, Join({&kTable, &KItems}))) {
            Path key{std::in_place, 0};
            NullBlobProxy nothing;
            items.GetBegin();
            while (items.GetNext(key, nothing) != HBPosition::kNoEntry) {
                if (!key.IsValidSerialKey() || key.Length() > HBSerialKey<9>::kMaxLength) continue;
                HBKey<HBAbstractKey::kMaxLength> count{std::in_place, 0};
                const int found = counts.Get(Join({&kTable, &KItems, &key}), count, HBAbstractKey::kMaxLength);
                Check(found != HBPosition::kNoEntry && count.Length() + 1 <= 10);
            }
        }
    }

    // Record changes from the input, applied in one batch.
    const DBAbstractRidList* master = proxy->GetMasterRecList();
    Check(master != nullptr);
    std::set<uint64_t> expected = Ids(*master);
    std::set<uint64_t> added, deleted, touched;
    DBRecordNotifications* notices = proxy->GetNotifications();
    Check(notices != nullptr);
    for (int n = in.Byte() % 12; n > 0; --n) {
        const uint64_t id = 1 + in.Byte() % 24;
        const uint32_t kinds[] = {0x101, 0x201, 0x401, 0x1};
        const uint32_t kind = kinds[in.Byte() % 4];
        notices->AddNotification(HBSerialKey<9>(id), kind);
        if (kind == 0x101) added.insert(id);
        if (kind == 0x401) deleted.insert(id);
        if (kind == 0x201 || kind == 0x401) touched.insert(id);
    }
    proxy->ProcessNotifications();
    for (uint64_t id : added) expected.insert(id);
    for (uint64_t id : deleted) expected.erase(id);
    Check(Ids(*proxy->GetMasterRecList()) == expected);
    {
        HBPosition items;
        if (items.GetAnchor(temp, Join({&kTable, &KItems})))
            for (uint64_t id : touched) Check(items.Get(HBSerialKey<9>(id)) == HBPosition::kNoEntry);
    }
    temp.Disassociate();
    counts.Disassociate();
    return 0;
}
