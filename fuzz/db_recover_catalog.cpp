// A catalog whose stored node is built from the input (any member keys with any names,
// modification counts and folder states; any count, serial counter, key list, name index,
// custom order and content index) is recovered. Afterwards every member key is valid,
// the count, the key list and the orderings agree with the members, the serial counter is
// not below the last key, the file checks clean, and a second recovery changes nothing.
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "DBEngine/Catalogs/DBCatalog.h"
#include "DBEngine/Catalogs/DBCatalogIterator.h"
#include "DBEngine/Catalogs/DBCatalogOrdering.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Catalogs/DBMemberName.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBRecoverInfo.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Tree/HBChecker.h"
#include "Support/Runtime/BlobProxy.h"
#include "Support/Runtime/Task.h"
#include "fuzz/CatalogFuzz.h"
#include "fuzz/StorageFuzz.h"

using namespace Quarn;

namespace {

using StorageFuzz::Reader;
using CatalogFuzz::Check;
using CatalogFuzz::Join;
using CatalogFuzz::Path;

// Recovered folder states and the ones the input plants meet under this key: FolderMember reads
// and writes it, and case 8 of the input loop stores arbitrary bytes there.
constexpr DBKeyWord KFolderState = MakeKeyWord(0x31);

class FolderMember : public DBCatalogMember {
public:
    FolderMember(DBCatalog& catalog, const HBAbstractKey& key, M_DBNameList* names)
        : DBCatalogMember(catalog, key), mNames(names) {}
    // The low two bits of a one-byte value are the state, so a stored 0xFE reads as 2. Missing,
    // empty or longer data reads as 0 instead of failing, since the input may have stored bytes of
    // another length.
    long GetFolderState() const override {
        unsigned char byte[2];
        unsigned long length = 0;
        return GetMemberData(KFolderState, byte, length, sizeof byte) && length == 1 ? byte[0] & 3 : 0;
    }
    // State 0 is written with length 0, which GetFolderState reads back as 0 because it wants
    // exactly one byte.
    void SetFolderState(long state) override {
        const unsigned char byte = static_cast<unsigned char>(state);
        SetMemberData(KFolderState, &byte, state ? 1 : 0);
    }
    // The uniqueness test comes before the base class stores the name, so a refused duplicate
    // leaves the old name in place. FolderEndName is exempt, so several members can carry it, and
    // without a name list no test is made.
    DBError SetName(const unistring& name) override {
        if (mNames && name != FolderEndName && !mNames->IsNameUnique(name, mKey)) return DBMemberName::kDuplicateName;
        return DBCatalogMember::SetName(name);
    }
    // The name is recovered first, then the rest by the base class. The count rises here only when
    // the name alone was repaired; if the base class also reports a repair, this method adds
    // nothing. The second recovery relies on this count staying 0.
    bool DoRecover(Task& task, RecoverInfo& info) override {
        const bool named = RecoverName(info, mNames);
        const bool repaired = DBCatalogMember::DoRecover(task, info);
        if (named && !repaired) ++info.mRepairedCount;
        return named || repaired;
    }

private:
    // Not owned: MakeMember passes the address of the catalog's own list, so a member must not
    // outlive its catalog.
    M_DBNameList* mNames;
};

class Catalog : public DBCatalog {
public:
    explicit Catalog(const DBFileUser& user) : DBCatalog(user, KValueLists, 0), mNames(*this), mCustom(*this), mDigests(*this) {}
    // Called in this destructor's body, while the three orderings below still exist; they are
    // destroyed once the body ends.
    ~Catalog() override { LeaveFileUser(); }
    // The caller owns the new member.
    DBCatalogMember* MakeMember(const HBAbstractKey& key) override { return new FolderMember(*this, key, &mNames); }
    void GetCatalogKeyPath(HBAbstractKey& path) const override { path = KValueLists; }
    bool DoPostMemberRecover(Task& task, RecoverInfo& info) override { return RecoverBalancedFolders(task, info); }

    M_DBNameList mNames;
    M_DBCustomList mCustom;
    M_DBCrcIndex mDigests;
};

// Takes one byte for the length and then 0 to 7 more: a length byte of 10 gives 10 % 8 = 2 bytes.
// The result may be no valid key, so the caller must test IsValid before using it in a path.
HBKey<16> SubKey(Reader& in) {
    HBKey<16> key{std::in_place, 0};
    unsigned char bytes[12];
    const int n = in.Byte() % 8;
    for (int i = 0; i < n; ++i) bytes[i] = in.Byte();
    key.Append(bytes, n);
    return key;
}

// Every entry below the catalog's node: path -> bytes, or a mark for a node.
void Dump(HBPosition& node, const std::string& prefix, std::map<std::string, std::string>& tree) {
    // Child nodes are gathered here and visited after the scan. The static buffer is shared by
    // every level of the recursion, so descending in mid-scan would overwrite it.
    std::vector<HBKey<HBAbstractKey::kMaxLength>> nodes;
    HBKey<HBAbstractKey::kMaxLength> key;
    static unsigned char buffer[4096];
    uint32_t size = 0;
    int kind;
    node.GetBegin();
    while ((kind = node.GetNext(key, buffer, size, sizeof buffer)) != HBPosition::kNoEntry) {
        // The explicit count keeps zero bytes inside a key from cutting the name short.
        const std::string name = prefix + std::string(reinterpret_cast<const char*>(key.Bytes()), key.Length() + 1);
        if (kind == HBPosition::kNode) {
            // The mark makes an empty node show up in the comparison too; without it, gaining or
            // losing one would go unnoticed.
            tree[name] = "\xFF<node>";
            nodes.push_back(key);
        } else {
            tree[name] = std::string(reinterpret_cast<const char*>(buffer), size);
        }
    }
    for (const auto& child : nodes) {
        HBPosition below;
        if (below.GetAnchor(node, child))
            Dump(below, prefix + std::string(reinterpret_cast<const char*>(child.Bytes()), child.Length() + 1) + "/",
                 tree);
    }
}

// A missing catalog node gives an empty map, so it compares like an empty one.
std::map<std::string, std::string> Snapshot(HBFile* file) {
    std::map<std::string, std::string> tree;
    HBPosition root, node;
    root.SetAnchorToRoot(file);
    if (node.GetAnchor(root, KValueLists)) Dump(node, "", tree);
    return tree;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Built on the first call and reused for later inputs, so the file keeps its content between
    // runs.
    static CatalogFuzz::Setting setting("recover.qx7");
    HBFile* const file = setting.file.get();

    HBPosition root;
    Check(root.SetAnchorToRoot(file));
    // Clears what the previous input left, so that a result depends on the current input alone.
    root.Delete(KValueLists);
    root.PutNode(KValueLists);
    Reader in{data, size};
    while (in.More()) {
        const uint8_t op = in.Byte();
        const std::string bytes = CatalogFuzz::Bytes(in, 20);
        const HBKey<16> key = SubKey(in);
        const HBKey<16> second = SubKey(in);
        // Both keys are read whatever the operation, and a bad one drops the entry even where the
        // path would not use it.
        if (!key.IsValid() || !second.IsValid()) continue;
        Path path;
        // The remainder picks the place and the top bit picks the kind: 0x86 is 134, 134 % 12 = 2,
        // so it puts a node into the key list where a value might be expected.
        switch (op % 12) {
            case 0: path = Join({&KValueLists, &KIndex, &KCount}); break;
            case 1: path = Join({&KValueLists, &KIndex, &KSerNum}); break;
            case 2: path = Join({&KValueLists, &KIndex, &KList, &key}); break;
            case 3: path = Join({&KValueLists, &KIndex, &KNameList, &key}); break;
            case 4: path = Join({&KValueLists, &KIndex, &KCustomList, &key}); break;
            case 5: path = Join({&KValueLists, &KIndex, &KGlobal, &key, &second}); break;
            case 6: path = Join({&KValueLists, &KItems, &key, &KName}); break;
            case 7: path = Join({&KValueLists, &KItems, &key, &KModCount}); break;
            case 8: path = Join({&KValueLists, &KItems, &key, &KFolderState}); break;
            case 9: path = Join({&KValueLists, &KItems, &key, &KCount}); break;
            case 10: path = Join({&KValueLists, &KItems, &key, &second}); break;
            default: path = Join({&KValueLists, &KModified, &key}); break;
        }
        if (op & 0x80) {
            root.PutNode(path);
        } else {
            root.Put(path, bytes.data(), uint32_t(bytes.size()));
        }
    }

    DBFileUser user(Locale(Locale::kEnglish), &setting.session, &setting.database);
    {
        Catalog catalog(user);
        RecoverInfo info;
        Task task(0, 1, 0, 0, nullptr);
        // Recovery must succeed whatever was stored, and must leave the catalog closed and in
        // shared access. The block ends the catalog's life before the pages are verified.
        Check(catalog.Recover(task, unistring(L"fuzzed"), info));
        Check(!catalog.IsOpen());
        Check(catalog.GetAccessMode() == DBCatalogMember::kAccessShared);
    }
    Check(HBChecker::VerifyAllPages(file, nullptr) == 0);

    // The members, as they are now.
    HBPosition items, index;
    std::vector<HBSerialKey<7>> members;
    // Without an items node the member list stays empty, and the checks below then demand a count
    // of 0.
    if (items.GetAnchor(root, Join({&KValueLists, &KItems}))) {
        HBKey<HBAbstractKey::kMaxLength> key;
        NullBlobProxy nothing;
        items.GetBegin();
        int kind;
        while ((kind = items.GetNext(key, nothing)) != HBPosition::kNoEntry) {
            // Checked before the key is assigned to the shorter serial key type below.
            Check(key.IsValidSerialKey() && DBCatalog::DBMemberIterator::IsMemberKey(key));
            Check(kind == HBPosition::kNode);
            HBSerialKey<7> member;
            member = key;
            members.push_back(member);
        }
    }
    items.Disassociate();
    Check(index.GetAnchor(root, Join({&KValueLists, &KIndex})));
    unsigned char count[5];
    uint32_t length = 0;
    Check(index.Get(KCount, count, length, sizeof count) == HBPosition::kValue && length == 4);
    // The count is stored with its high byte first: 00 00 01 02 is 258. Widening the first byte
    // keeps its shift by 24 out of the sign bit.
    Check((uint64_t(count[0]) << 24 | count[1] << 16 | count[2] << 8 | count[3]) == members.size());
    HBKey<HBAbstractKey::kMaxLength> counter;
    if (index.Get(KSerNum, counter, HBAbstractKey::kMaxLength) != HBPosition::kNoEntry) {
        Check(counter.IsValidSerialKey());
        // Members were gathered in the tree's key order, so the last one is the greatest. A
        // counter equal to it passes; a missing counter is accepted only when there are no
        // members.
        if (!members.empty()) Check(!(counter < members.back()));
    } else {
        Check(members.empty());
    }
    {
        // The key list is the members.
        HBPosition list;
        Check(list.GetAnchor(index, KList));
        HBKey<HBAbstractKey::kMaxLength> key;
        NullBlobProxy nothing;
        std::vector<std::string> listed, present;
        list.GetBegin();
        while (list.GetNext(key, nothing) != HBPosition::kNoEntry)
            listed.emplace_back(reinterpret_cast<const char*>(key.Bytes()), key.Length() + 1);
        for (const auto& member : members)
            present.emplace_back(reinterpret_cast<const char*>(member.Bytes()), member.Length() + 1);
        // Comparing sequences, not sets, also catches a wrong order or a repeated key.
        Check(listed == present);
    }
    {
        // The custom order: 1 ... n without gaps, naming members only, every member once at least.
        HBPosition list;
        std::set<std::string> named;
        if (list.GetAnchor(index, KCustomList)) {
            HBKey<HBAbstractKey::kMaxLength> entry, value;
            uint32_t expected = 1, position = 0;
            list.GetBegin();
            int kind;
            while ((kind = list.GetNext(entry, value, HBAbstractKey::kMaxLength)) != HBPosition::kNoEntry) {
                Check(kind == HBPosition::kValue);
                // Positions 1, 2, 4 fail at the third entry, where 3 is expected.
                Check(M_DBCustomList::ReadPosition(entry, position) && position == expected++);
                named.emplace(reinterpret_cast<const char*>(value.Bytes()), value.Length() + 1);
            }
        }
        // A member listed twice counts once here: A, B, A gives 2. Equal sizes, together with each
        // member being found below, rule out names of non-members. With no custom list, this
        // passes only for an empty catalog.
        Check(named.size() == members.size());
        for (const auto& member : members)
            Check(named.count(std::string(reinterpret_cast<const char*>(member.Bytes()), member.Length() + 1)) == 1);
    }
    index.Disassociate();
    {
        // Every member by its name; names are made unique.
        Catalog catalog(user);
        // One object is moved from key to key. It is declared after the catalog it refers to, so
        // it is destroyed first.
        std::unique_ptr<DBCatalogMember> member(catalog.MakeMember(KUnknown));
        for (const auto& key : members) {
            member->SetKey(key);
            const unistring name = member->GetName();
            Check(!name.empty());
            HBSerialKey<7> found;
            Check(catalog.mNames.GetKeyByName(name, found, true));
            // Of the four values two bits can hold, 3 must not survive recovery; a planted byte of
            // 7 would read as 3.
            Check((member->GetFolderState() & 3) != 3);
        }
    }

    // A second recovery finds nothing to repair.
    const auto before = Snapshot(file);
    {
        Catalog catalog(user);
        RecoverInfo info;
        Task task(0, 1, 0, 0, nullptr);
        Check(catalog.Recover(task, unistring(L"again"), info));
        // The count shows repairs that recovery reports; the snapshot comparison below also
        // catches changes it makes without reporting them.
        Check(info.mRepairedCount == 0);
    }
    Check(Snapshot(file) == before);
    root.Disassociate();
    return 0;
}
