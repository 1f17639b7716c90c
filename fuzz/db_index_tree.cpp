// Field indexes read back from stored forms the input writes (sound or damaged): count
// records of any length and value, entry keys of every kind (special entries, KBegin,
// KEnd, raw bytes), entries stored as values instead of lists, rid lists of any ids,
// beside records of the table. The index set made over them must read counts that are
// never negative, walk forward and back entry by entry and record by record within what
// the lists can hold, read each entry's ids in one bulk read as a walk of its list reads
// them, look entries up, and keep being maintained (record by record and gathered) and
// built anew.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sets/DBIndexSet.h"
#include "DBEngine/Sets/DBRidList.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "fuzz/CatalogFuzz.h"
#include "fuzz/SetFuzz.h"

using namespace Quarn;
using CatalogFuzz::Check;
using CatalogFuzz::Path;

namespace {

const HBSerialKey<5> kTable(129);
const HBSerialKey<5> kField(1);

using SetFuzz::Proxy;
using SetFuzz::User;

// An entry key: the special entries, KBegin, KEnd, one-byte text keys or raw bytes.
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
        default: key = HBKey<4>(std::in_place, 3, 2, DBMetaTree::kTextMarker, uint8_t(0x20 + b / 8)); break;
    }
    return key;
}

Path Join(const HBAbstractKey& a, const HBAbstractKey& b) {
    Path path{std::in_place, 0};
    path.Concat(a, b);
    return path;
}

const char16_t* const kTexts[] = {u"", u"red", u"red blue", u"blue\rgreen", u"caf\u00E9 red", u"x"};

void PutText(const DBFileUser& user, HBPosition& record, int which) {
    HBKey<HBAbstractKey::kMaxLength> key;
    DBFieldSpec(kTable, kField, 1).GetFieldRepetitionKey(key);
    const std::u16string text = kTexts[which % 6];
    if (text.empty()) {
        record.Delete(key);
        return;
    }
    std::string utf8;
    for (char16_t c : text) {
        if (c < 0x80) {
            utf8 += char(c);
        } else {
            utf8 += char(0xC0 | (c >> 6));
            utf8 += char(0x80 | (c & 0x3F));
        }
    }
    DBData value;
    if (value.SetAsText(utf8, user.GetLocale(), kDBText) == 0) (void)value.Save(user, record, key, kDBText, kTable);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CatalogFuzz::Setting setting("index_tree.qx7");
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
    proxy.ClearIndexSets();
    proxy.mMaster->Clear();
    HBPosition root;
    Check(root.SetAnchorToRoot(setting.file.get()));
    root.Delete(kTable);

    // The field: text, with the kinds the input asks for.
    DBField::FieldDefinition definition;
    definition.mFieldType = DBField::kNormal;
    definition.mDataType = kDBText;
    const uint8_t kinds = in.Byte();
    for (int k = 0; k < DBIndexTree::kKinds; ++k)
        if (kinds & (1 << k)) definition.mOptions |= uint32_t(DBIndexTree::KindOption(k));
    uint8_t bytes[DBField::FieldDefinition::kSize];
    definition.Write(bytes);
    Path fieldNode{std::in_place, 0};
    fieldNode.Concat(kTable, KCatalog, KItems, kField);
    HBPosition field(root, fieldNode);
    field.Put(KType, bytes, sizeof bytes);
    field.Disassociate();
    user->NotifyCatalogChange(fieldNode, true);

    // The records.
    std::set<uint64_t> records;
    for (int n = in.Byte() % 12; n > 0; --n) {
        const uint64_t id = 1 + in.Byte() % 40;
        records.insert(id);
        Path path{std::in_place, 0};
        path.Concat(kTable, KItems, HBSerialKey<9>(id));
        HBPosition record(root, path);
        PutText(*user, record, in.Byte());
        proxy.mMaster->Add(HBSerialKey<9>(id));
    }

    // The stored index.
    Path indexPath{std::in_place, 0};
    indexPath.Concat(kTable, KIndex, kField);
    HBPosition node(root, indexPath);
    size_t listed = 0;
    const int ops = in.Byte() % 24;
    for (int op = 0; op < ops && in.More(); ++op) {
        const uint8_t what = in.Byte();
        const int kind = (what >> 4) & 3;
        switch (what % 4) {
            case 0: {  // a count record of any length
                const std::string record = CatalogFuzz::Bytes(in, 20);
                node.Put(DBIndexTree::CountKey(kind), record.data(), uint32_t(record.size()));
                break;
            }
            case 1: {  // an entry's list
                DBRidList ids(node, Join(DBIndexTree::KindKey(kind), Entry(in)), false);
                for (int n = in.Byte() % 6; n > 0; --n) ids.Add(HBSerialKey<9>(1 + in.Byte() % 64));
                ++listed;
                break;
            }
            case 2: {  // an entry stored as a value
                const std::string value = CatalogFuzz::Bytes(in, 8);
                node.Put(Join(DBIndexTree::KindKey(kind), Entry(in)), value.data(), uint32_t(value.size()));
                break;
            }
            case 3: {  // raw bytes where a kind's sub-tree or a bitmap block belongs
                const std::string value = CatalogFuzz::Bytes(in, 12);
                if (what & 0x40) {
                    node.Put(DBIndexTree::KindKey(kind), value.data(), uint32_t(value.size()));
                } else {
                    HBPosition list(node, Join(DBIndexTree::KindKey(kind), Entry(in)));
                    list.Put(HBSerialKey<9>(1 + in.Byte() % 64), value.data(), uint32_t(value.size()));
                    ++listed;
                }
                break;
            }
        }
    }
    node.Disassociate();

    DBIndexSetPtr set;
    (void)set.Reset(*user, kTable, kField);
    Check(set.Get() != nullptr);
    if (DBIndexTree* tree = set->GetIndexTree()) {
        for (int k = 0; k < DBIndexTree::kKinds; ++k) {
            long long postings = -1, entries = -1;
            tree->GetCounts(static_cast<unsigned char>(k), postings, entries);
            Check(postings >= 0 && entries >= 0);
        }
    }
    const size_t bound = 64 * (listed + 1) + 64;
    for (int8_t kind = 0; kind < DBIndexTree::kKinds; ++kind) {
        DBIndexCursor cursor(set);
        cursor.SetFlavor(kind);
        size_t steps = 0;
        while (cursor.GetNext()) Check(++steps <= bound);
        steps = 0;
        cursor.Set(DBRow::MakeKey(KEnd));
        while (cursor.GetPrev()) Check(++steps <= bound);
        DBIndexCursor entries(set);
        entries.SetFlavor(kind);
        entries.SetEntrySteps(true);
        steps = 0;
        // Each entry's list walked, its ids kept with the entry's key.
        std::vector<std::pair<HBKey<255>, std::vector<uint64_t>>> walked;
        while (entries.GetNext()) {
            Check(++steps <= bound);
            HBKey<255> key{std::in_place, 0};
            const bool keyed = entries.GetEntryAsKey(key) == 0;
            DBIndexCursor::EntryList list(entries);
            (void)list.Get().GetCount();
            if (!keyed) continue;
            std::vector<uint64_t> ids;
            DBRidListIter walk(&list.Get(), false, false);
            walk.GetBegin();
            HBSerialKey<9> rid;
            while (walk.NextRid(rid)) ids.push_back(rid.GetSerialKeyValue());
            walked.emplace_back(key, std::move(ids));
        }
        // A join's bulk read of an entry's ids, all of them or the first few, reads what the
        // walk read. The entry walked last is still kept, and read from its kept list; the
        // others are read from the file. A read under one hold, with a probe kept from entry
        // to entry, answers as the read apart.
        DBEntryProbe probe;
        for (size_t n = walked.size(); n-- > 0;) {
            const auto& [key, ids] = walked[n];
            const size_t most = n % 3 == 0 ? 2 : 4096;
            std::vector<uint64_t> read, held;
            const int answer = entries.ReadEntryIds(key, most, read);
            Check(entries.ReadEntryIds(key, most, held, &probe) == answer && held == read);
            if (answer == 0) {
                Check(read == ids);
            } else if (answer == 1) {
                Check(read.size() == most && ids.size() > most && std::equal(read.begin(), read.end(), ids.begin()));
            } else {
                Check(answer == -1 && read.empty() && ids.empty());
            }
        }
        // The nearest entry with ids past each walked entry, either way, read from its first
        // block as a nearest-value lookup reads it.
        if (const DBIndexTree* tree = set->GetIndexTree()) {
            for (size_t n = 0; n < walked.size(); ++n) {
                uint64_t first = 0;
                (void)tree->FirstIdPastEntry(
                    kind, walked[n].first, n % 2 == 0, [](const HBAbstractKey&) { return true; },
                    [] { return true; }, first);
            }
        }
        for (int n = 0; n < 3 && in.More(); ++n) {
            const Path key = Entry(in);
            (void)entries.GetByEntryKey(key, in.Byte() & 1);
            long long offset = 0;
            (void)set->GetEntryKeyOffset(kind, key, offset);
            Check(offset >= 0);
        }
        for (uint64_t id : records) {
            cursor.Set(HBSerialKey<9>(id));
            HBKey<255> key{std::in_place, 0};
            (void)cursor.GetEntryAsKey(key);
        }
    }

    // Maintenance goes on over whatever was stored, and a build from scratch replaces it.
    const DBLockUser holder(*user, 0);
    for (uint64_t id : records) {
        Path path{std::in_place, 0};
        path.Concat(kTable, KItems, HBSerialKey<9>(id));
        HBPosition record;
        if (!record.GetAnchor(root, path)) continue;
        if (in.Byte() & 1) {
            set->IndexAddOrRemove(record, HBSerialKey<9>(id), holder, in.Byte() & 1);
        } else {
            HBPosition before(record);
            set->IndexUpdate(before, record, HBSerialKey<9>(id), nullptr);
        }
    }
    // The same upkeep gathered over the records and applied together, entry after entry in
    // key order, each list read as it lies.
    DBIndexChanges changes;
    for (uint64_t id : records) {
        Path path{std::in_place, 0};
        path.Concat(kTable, KItems, HBSerialKey<9>(id));
        HBPosition record;
        if (record.GetAnchor(root, path)) set->GatherAddOrRemove(record, HBSerialKey<9>(id), in.Byte() & 1, changes);
    }
    set->ApplyChanges(changes, holder);
    Check(set->IndexAll(0xB8000000u) == 0);
    if (DBIndexTree* tree = set->GetIndexTree()) {
        long long postings = 0, entries = 0;
        tree->GetCounts(0, postings, entries);
        Check(postings >= static_cast<long long>(records.size()));
    }
    set = DBIndexSetPtr();
    proxy.ClearIndexSets();
    return 0;
}
