// Sort trees read back from stored forms the input writes (sound or damaged): bins, links,
// parent links, rid lists, alternate orders, the row count and the update flags below a
// kept found set, whose stored order is then taken up. Every walk over it ends: forward
// and back, absolute positions, offsets, group steps and starts, group paths, the idle
// update and a re-sort, each bounded by the rows the input can hold.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sets/DBResultSet.h"
#include "DBEngine/Sets/DBSortSpec.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "fuzz/CatalogFuzz.h"
#include "fuzz/SetFuzz.h"

using namespace Quarn;
using CatalogFuzz::Check;
using CatalogFuzz::Path;

namespace {

const HBSerialKey<5> kTable(129);

using SetFuzz::Proxy;
using SetFuzz::User;

// A bin key: serial 1 to 8, or (rarely) bytes of the input.
Path Bin(StorageFuzz::Reader& in) {
    const uint8_t b = in.Byte();
    Path key{std::in_place, 0};
    if (b < 240) return key = HBSerialKey<2>(1 + b % 8), key;
    const std::string bytes = CatalogFuzz::Bytes(in, 6);
    key.Set(bytes.data(), int(bytes.size()));
    return key;
}

// An entry key: the special entries, KBegin, KEnd, small one-byte keys or raw bytes.
Path Entry(StorageFuzz::Reader& in) {
    const uint8_t b = in.Byte();
    Path key{std::in_place, 0};
    switch (b % 8) {
        case 0: key = DBMetaTree::KNullEntry; break;
        case 1: key = DBMetaTree::KInvalidEntry; break;
        case 2: key = DBMetaTree::KTooLongEntry; break;
        case 3: key = KEnd; break;
        case 4: key = KBegin; break;
        case 7: {
            const std::string bytes = CatalogFuzz::Bytes(in, 8);
            key.Set(bytes.data(), int(bytes.size()));
            break;
        }
        default: key = HBKey<3>(std::in_place, 2, 1, uint8_t(0x10 + b / 8)); break;
    }
    return key;
}

Path Join2(const HBAbstractKey& a, const HBAbstractKey& b) {
    Path path{std::in_place, 0};
    path.Concat(a, b);
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CatalogFuzz::Setting setting("meta_tree.qx7");
    static User* const user = [] {
        User* made = new User(Locale(Locale::kEnglish), &setting.session, &setting.database);
        made->AddReference();
        return made;
    }();
    static Proxy& proxy = *[] {
        Proxy* made = new Proxy(*user, kTable);
        user->mProxy = made;
        made->Start(user->GetTempFile());
        return made;
    }();
    StorageFuzz::Reader in{data, size};
    HBPosition root;
    Check(root.SetAnchorToRoot(user->GetTempFile()));
    proxy.mMaster->Clear();
    Path lists{std::in_place, 0};
    lists.Concat(kTable, KList);
    root.Delete(lists);

    // The table's records, all of them in the set.
    std::set<uint64_t> master;
    for (int n = 1 + in.Byte() % 16; n > 0; --n) master.insert(1 + in.Byte() % 48);
    for (uint64_t id : master) proxy.mMaster->Add(HBSerialKey<9>(id));

    // The kept set's stored form: rows, order (one to three entries on fields the table
    // does not have: every record files under the invalid entry), state and tree.
    const HBSerialKey<5> list(1);
    HBPosition stored(root, Join2(lists, list));
    {
        DBRidList items(stored, KItems, false);
        for (uint64_t id : master) items.Add(HBSerialKey<9>(id));
    }
    DBSortSpec spec;
    const int entries = 1 + in.Byte() % 3;
    for (int i = 0; i < entries; ++i) {
        DBSortSpec::Entry entry;
        entry.mFieldSpec = DBFieldSpec(kTable, HBSerialKey<5>(1 + i), 1);
        entry.mSortOrder = in.Byte() & 1 ? DBSortSpec::kDescending : DBSortSpec::kAscending;
        spec.mVector.push_back(entry);
    }
    spec.mFlags = in.Byte() & 1;
    Check(spec.Write(stored, KSortOrder));
    const unsigned char status = 1 + in.Byte() % 2;
    stored.Put(KStatus, &status, 1);
    HBPosition tree(stored, KSorted);
    size_t lists_written = 0;
    const int ops = in.Byte() % 32;
    for (int op = 0; op < ops && in.More(); ++op) {
        const uint8_t kind = in.Byte();
        switch (kind % 7) {
            case 0: {
                const std::string bytes = CatalogFuzz::Bytes(in, 10);
                tree.Put(KBegin, bytes.data(), uint32_t(bytes.size()));
                break;
            }
            case 1: tree.PutNode(Bin(in)); break;
            case 2: {  // a link
                const Path at = Join2(Bin(in), Entry(in));
                tree.Put(at, Bin(in));
                break;
            }
            case 3: {  // a parent link
                const Path bin = Bin(in);
                const Path parent = Join2(Bin(in), Entry(in));
                tree.Put(Join2(bin, KEnd), parent);
                break;
            }
            case 4: {  // a rid list
                DBRidList ids(tree, Join2(Bin(in), Entry(in)), false);
                for (int n = in.Byte() % 6; n > 0; --n) ids.Add(HBSerialKey<9>(1 + in.Byte() % 64));
                ++lists_written;
                break;
            }
            case 5: {  // an alternate order and its lookup
                Path bin = Bin(in);
                Path sortSide = bin, lookupSide = bin;
                sortSide.ConjoinData(DBMetaTree::KAltSortConjoin.Bytes());
                lookupSide.ConjoinData(DBMetaTree::KAltLookupConjoin.Bytes());
                const Path alt = Entry(in), entry = Entry(in);
                HBPosition side(tree, sortSide), lookup(tree, lookupSide);
                side.Put(alt, entry);
                lookup.Put(entry, alt);
                break;
            }
            case 6: {
                const std::string bytes = CatalogFuzz::Bytes(in, 6);
                stored.Put(KFlags, bytes.data(), uint32_t(bytes.size()));
                break;
            }
        }
    }
    tree.Disassociate();
    stored.Disassociate();

    DBResultSetPtr set;
    Check(set.Reset(*user, kTable, list, nullptr, false) == 0 && set);
    // No walk goes on longer than the rows the lists can hold.
    const size_t bound = 64 * (lists_written + 1) + 64;
    std::unique_ptr<DBCursor> cursor = set->MakeCursor();
    size_t steps = 0;
    while (cursor->GetNext()) Check(++steps <= bound);
    steps = 0;
    cursor->Set(DBRow::MakeKey(KEnd));
    while (cursor->GetPrev()) Check(++steps <= bound);
    for (long long k = 0; k <= 4; ++k) cursor->Get(k);
    cursor->Get(set->GetRowCount());
    for (uint64_t id : master) {
        cursor->Set(HBSerialKey<9>(id));
        cursor->GetRowOffset();
        HBKey<255> path;
        cursor->GetBinPath(uint16_t(1 + id % 3), path);
        cursor->SetToFirstOfCurrentBucket(uint16_t(id % 3));
        cursor->Offset(static_cast<long long>(id % 5) - 2);
    }
    for (unsigned short level = 0; level < 4; ++level) {
        std::unique_ptr<DBCursor> groups = set->MakeCursor();
        steps = 0;
        while (groups->SetToFirstOfNextBucket(level)) Check(++steps <= bound);
    }
    const HBSerialKey<9> first(master.empty() ? 1 : *master.begin());
    set->AdjustOrder(0x200, kTable, &first, nullptr, nullptr);
    for (int i = 0; i < 3 && set->UpdateOrder(); ++i) {
    }
    set->Resort(false);
    steps = 0;
    std::unique_ptr<DBCursor> after = set->MakeCursor();
    while (after->GetNext()) Check(++steps <= bound);
    cursor.reset();
    after.reset();
    set.Set(nullptr);
    root.Delete(lists);
    return 0;
}
