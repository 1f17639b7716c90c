// A catalog whose ordered lists are built from the input: any entries with any data in
// its key list, name index, custom order and digest index, some members hidden from the
// user or marked as folders. Every walk over a list agrees with itself: backwards is
// forwards reversed, counts, index lookups, key lookups and steps from the current member
// name the same members. A member then created in the damaged catalog joins each list
// and leaves it again when deleted.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "DBEngine/Catalogs/DBCatalog.h"
#include "DBEngine/Catalogs/DBCatalogIterator.h"
#include "DBEngine/Catalogs/DBCatalogOrdering.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Locks/DBLockManager.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "fuzz/CatalogFuzz.h"
#include "fuzz/StorageFuzz.h"

using namespace Quarn;

namespace {

using CatalogFuzz::Bytes;
using CatalogFuzz::Check;
using CatalogFuzz::Path;
using StorageFuzz::Reader;
using Iterator = DBCatalog::DBMemberIterator;

// The plain catalog with the three orderings, members hidden by key and folder states
// taken from the keys' last byte.
class Catalog : public CatalogFuzz::PlainCatalog {
public:
    explicit Catalog(const DBFileUser& user) : PlainCatalog(user), mNames(*this), mCustom(*this), mDigests(*this) {}
    ~Catalog() override { LeaveFileUser(); }
    bool HasAccessControl() const override { return !mHidden.empty(); }
    bool HasAccessToMember(const HBAbstractKey& key) const override { return !mHidden.count(Bytes(key)); }
    long GetFolderState(const HBAbstractKey& key) const override { return key.Bytes()[key.Length()] % 4; }
    DBMemberIterator* MakeIterator(OrderingID ordering) override {
        auto* prototype = new DBCatalogMember(*this, KUnknown);
        switch (ordering) {
            case kKeyOrder: return new DBKeyIterator<Catalog, DBCatalogMember>(prototype, DBMemberIterator::kBeginning);
            case kNameOrder: return new DBNameIterator<Catalog, DBCatalogMember>(prototype, DBMemberIterator::kBeginning);
            case kCustomOrder:
                return new DBCustomOrderIterator<Catalog, DBCatalogMember>(prototype, DBMemberIterator::kBeginning);
            default: delete prototype; return nullptr;
        }
    }
    static std::string Bytes(const HBAbstractKey& key) {
        return std::string(reinterpret_cast<const char*>(key.Bytes()), key.Length() + 1);
    }

    M_DBNameList mNames;
    M_DBCustomList mCustom;
    M_DBCrcIndex mDigests;
    std::set<std::string> mHidden;
};

// A key of one or two sub-keys of up to 10 input bytes each.
Path EntryKey(Reader& in) {
    Path key{std::in_place, 0};
    const int parts = 1 + in.Byte() % 2;
    for (int p = 0; p < parts; ++p) {
        unsigned char bytes[10];
        const int n = in.Byte() % 11;
        for (int i = 0; i < n; ++i) bytes[i] = in.Byte();
        HBKey<12> sub{std::in_place, 0};
        sub.Append(bytes, n);
        key.Append(sub);
    }
    return key;
}


using Walked = std::vector<std::string>;

Walked Walk(Iterator& it, bool forward) {
    Walked keys;
    it.Reset(forward ? Iterator::kBeginning : Iterator::kEnd);
    while (forward ? it.Next(1) : it.Prev(1)) {
        Check(it.HasCurrent());
        keys.push_back(Catalog::Bytes(it.GetCurrentKey()));
        Check(keys.size() <= 4096);
    }
    Check(!it.HasCurrent());
    Check(it.GetCurrentMember()->GetKey() == KUnknown);
    return keys;
}

// Every way of reaching a member agrees with the forward walk.
void CheckIterator(Iterator& it, Reader& in) {
    const Walked forward = Walk(it, true);
    Walked backward = Walk(it, false);
    Check(Walked(backward.rbegin(), backward.rend()) == forward);
    Check(it.GetNumberAccessible() == forward.size());
    HBSerialKey<7> key;
    for (size_t i = 1; i <= forward.size(); ++i) {
        Check(it.GetKeyByIndex(i, key) && Catalog::Bytes(key) == forward[i - 1]);
        unsigned long index = 0;
        Check(it.GetIndexByKey(key, index) && index >= 1 && index <= i && forward[index - 1] == forward[i - 1]);
        Check(it.Get(i) && it.GetIndex() == i && Catalog::Bytes(it.GetCurrentKey()) == forward[i - 1]);
    }
    Check(!it.Get(forward.size() + 1) && !it.HasCurrent());
    Check(!it.GetKeyByIndex(0, key) && key == KUnknown);
    // Steps from one place to another, as a caller moving about a list would.
    it.Reset(Iterator::kBeginning);
    for (int n = 0; n < 6 && in.More(); ++n) {
        const unsigned long target = in.Byte() % (forward.size() + 2);
        const bool found = it.GetFromCurrent(target);
        Check(found == (target >= 1 && target <= forward.size()));
        if (found) Check(Catalog::Bytes(it.GetCurrentKey()) == forward[target - 1] && it.GetIndex() == target);
    }
    HBPosition pos;
    Check(it.SetupIteratedListPos(pos));
    unsigned long last = 0;
    for (size_t i = 1; i <= forward.size(); ++i) {
        const unsigned long raw = it.FindTrueIndexFromIndex(pos, i);
        Check(raw >= i && raw > last);
        last = raw;
    }
    pos.Disassociate();
}

size_t Occurrences(Catalog& catalog, DBCatalog::OrderingID ordering, const HBAbstractKey& key) {
    std::unique_ptr<Iterator> it(catalog.MakeIterator(ordering));
    size_t n = 0;
    for (const std::string& walked : Walk(*it, true)) n += walked == Catalog::Bytes(key);
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CatalogFuzz::Setting setting("ordering.qx7");
    HBFile* const file = setting.file.get();

    // The damaged lists, and members with names for the name lookups.
    HBPosition root;
    Check(root.SetAnchorToRoot(file));
    root.Delete(KValueLists);
    Reader in{data, size};
    std::set<std::string> hidden;
    const uint8_t header = in.Byte();
    for (int entries = 0; in.More() && entries < 64; ++entries) {
        const uint8_t op = in.Byte();
        const Path key = EntryKey(in);
        const std::string bytes = Bytes(in, 12);
        if (!key.IsValid()) continue;
        Path path;
        switch (op % 6) {
            case 0: path = KList; break;
            case 1: path = KNameList; break;
            case 2: path = KCustomList; break;
            case 3: path = KGlobal; break;
            case 4: {
                // A member's name below its node.
                HBPosition items;
                Path member{std::in_place, 0};
                member.Append(KValueLists, KItems);
                if (items.SetAnchor(root, member), items.GetAnchor(root, member)) {
                    Path at{std::in_place, 0};
                    at.Append(key, KName);
                    unistring text;
                    text.ConvertFromStdString(bytes, 1);
                    items.Put(at, text);
                }
                items.Disassociate();
                continue;
            }
            default: hidden.insert(std::string(reinterpret_cast<const char*>(key.Bytes()), key.Length() + 1)); continue;
        }
        Path full{std::in_place, 0};
        full.Append(KValueLists, KIndex);
        full.Append(path);
        full.Append(key);
        // Custom-order positions as the list writes them, now and then.
        if (op & 0x80) {
            Path position{std::in_place, 0};
            position.Append(KValueLists, KIndex);
            position.Append(KCustomList, HBInt32Key(op & 7));
            full = position;
        }
        root.Put(full, bytes.data(), uint32_t(bytes.size()));
    }
    root.Disassociate();

    DBFileUser user(Locale(Locale::kEnglish), &setting.session, &setting.database);
    Catalog catalog(user);
    if (header & 1) catalog.mHidden = hidden;
    for (DBCatalog::OrderingID ordering : {DBCatalog::kKeyOrder, DBCatalog::kNameOrder, DBCatalog::kCustomOrder}) {
        std::unique_ptr<Iterator> it(catalog.MakeIterator(ordering));
        Check(it != nullptr);
        if (header & 2) it->AddFilter(std::make_unique<DBTypeFilter>(catalog, DBTypeFilter::FilterType((header >> 2) % 4)));
        CheckIterator(*it, in);
    }
    // Name lookups answer a member with the name's text key or nothing.
    HBSerialKey<7> found;
    unistring probe;
    probe.ConvertFromStdString(Bytes(in, 12), 1);
    if (!catalog.mNames.GetKeyByName(probe, found, header & 16)) Check(found == KUnknown);
    catalog.mNames.IsNameUnique(probe, found);

    // A member made in the damaged catalog joins every list once and leaves it again.
    if (header & 32) return 0;
    catalog.mHidden.clear();
    DBCatalogMember member(catalog, KNull);
    if (member.Create(nullptr) != 0) return 0;
    member.SetName(probe);
    const std::string digest = Bytes(in, 18);
    member.SetMemberData(KCount, digest.data(), digest.size());
    const DBCatalog::OrderingID orderings[] = {DBCatalog::kKeyOrder, DBCatalog::kNameOrder, DBCatalog::kCustomOrder};
    size_t before[3];
    for (int i = 0; i < 3; ++i) before[i] = Occurrences(catalog, orderings[i], member.GetKey());
    if (member.Commit(true, nullptr) != 0) return 0;
    size_t committed[3];
    for (int i = 0; i < 3; ++i) {
        committed[i] = Occurrences(catalog, orderings[i], member.GetKey());
        Check(committed[i] >= 1);
        if (before[i] == 0) Check(committed[i] == 1);
    }
    Check(catalog.mNames.GetKeyByName(probe, found, true));
    HBKey<HBAbstractKey::kMaxLength> entry;
    entry = KNull;
    Check(catalog.mCustom.FindOrderedKey(member.GetKey(), entry));
    if (member.Delete(nullptr) != 0) return 0;
    for (int i = 0; i < 3; ++i) Check(Occurrences(catalog, orderings[i], member.GetKey()) == committed[i] - 1);
    return 0;
}
