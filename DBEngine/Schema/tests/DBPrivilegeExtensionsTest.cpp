#include "DBEngine/Schema/DBPrivilegeExtensions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Catalogs/tests/CatalogTestSupport.h"
#include "DBEngine/Catalogs/tests/OrderedCatalogSupport.h"
#include "DBEngine/Locks/tests/ScriptedLockManager.h"
#include "DBEngine/Schema/DBPrivileges.h"
#include "DBEngine/Sessions/DBRecoverInfo.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Runtime/CRC.h"
#include "Support/Runtime/Task.h"

namespace Quarn {
namespace {

using CatalogTest::MakePath;
using CatalogTest::Path;
using CatalogTest::Serial;
using CatalogTest::Text;
using Ext = DBPrivilegeExtensions;
using Keys = std::vector<uint64_t>;

// Expected checksums from Python: hashlib.md5(name + description (each UTF-16
// big-endian) + status byte + each item key's length byte and bytes).
struct BuiltIn {
    const char* name;
    const char* crc;
};
constexpr BuiltIn kBuiltIns[] = {
    {"qxbrw", "de8ec571281d526685cd78c4c902ec69"},
    {"qxxdbc", "f3dee588a00854bde75a4242e8b75ef0"},
    {"qxapp", "18f214345689875d0fa063315b6be168"},
    {"qxmobile", "b326a6738c2134d45e245309b46c64ef"},
};
// "Custom1", "Desc", status 1, items 02 01 01 and 03 02 80 00.
constexpr const char* kCustomCRC = "d52f455fe98bfb8b29d58306284fb463";

std::string Hex(const unsigned char* bytes, size_t count) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 15]);
    }
    return out;
}

Keys Values(const std::vector<HBSerialKey<7>>& keys) {
    Keys values;
    for (const auto& key : keys) values.push_back(key.GetSerialKeyValue());
    return values;
}

// A privilege set restricting its file user.
class RestrictingSet : public DBPrivileges {
public:
    int GetFieldAccess(const HBSerialKey<5>&, const HBAbstractKey&) const override { return 1; }
    int GetRowAccessLevel(const HBSerialKey<5>&, int) const override { return 0; }
};

class RestrictedUser : public DBFileUser {
public:
    using DBFileUser::DBFileUser;
    bool HasGlobalAccess() const override { return false; }
    DBPrivilegesRef GetPrivileges() const override { return &mSet; }
    RestrictingSet mSet;
};

class DBPrivilegeExtensionsTest : public CatalogTest::CatalogFile {
protected:
    void SetUp() override {
        CatalogTest::CatalogFile::SetUp();
        mCatalog = std::make_unique<DBPrivilegeExtensionsCatalog>(*mUser);
    }
    void TearDown() override {
        mCatalog.reset();
        CatalogTest::CatalogFile::TearDown();
    }

    // The file's privilege sets, as their catalog lists them.
    void MakePrivilegeSets(const Keys& sets) {
        HBPosition list(mStorage.get(), MakePath({&KPrivileges, &KIndex, &KList}));
        for (uint64_t set : sets) ASSERT_TRUE(list.Put(Serial(set), "", 0));
        list.Disassociate();
    }
    void CreateCatalog() {
        ASSERT_EQ(mCatalog->Create(nullptr), 0);
        ASSERT_EQ(mCatalog->Commit(true, nullptr), 0);
    }
    Path EntryNode(const HBAbstractKey& key) { return MakePath({&KPrivilegeExtensions, &KItems, &key}); }
    // Stores the entry's status and items outside the engine (a status of no bytes
    // removes it).
    void StoreStatus(const HBAbstractKey& entry, const std::string& statusKey, const Keys& items) {
        HBPosition node(mStorage.get(), EntryNode(entry));
        node.Delete(KStatus);
        node.Delete(KItems);
        if (!statusKey.empty()) {
            Path key{std::in_place, 0};
            std::memcpy(key.mKeyString, statusKey.data(), statusKey.size());
            ASSERT_TRUE(node.Put(KStatus, key));
        }
        if (!items.empty()) {
            HBPosition list;
            list.SetAnchor(node, KItems);
            for (uint64_t item : items) ASSERT_TRUE(list.Put(Serial(item), "", 0));
            list.Disassociate();
        }
        node.Disassociate();
        mCatalog->ClearCachedData();
    }
    std::string StoredCRC(const Ext& entry) {
        CRC crc;
        if (entry.GetCRC(crc) != 0) return "<none>";
        return Hex(crc.mBytes, 16);
    }
    uint64_t NewEntry(const char* name) {
        Ext entry(*mCatalog, KNull);
        EXPECT_EQ(entry.Create(nullptr), 0);
        EXPECT_EQ(entry.SetName(Text(name)), 0);
        EXPECT_EQ(entry.Commit(true, nullptr), 0);
        return entry.GetKey().GetSerialKeyValue();
    }

    LockTest::ScriptedLockManager mLocks;
    std::unique_ptr<DBPrivilegeExtensionsCatalog> mCatalog;
};

TEST_F(DBPrivilegeExtensionsTest, ANewFileHasTheFourBuiltInEntries) {
    CreateCatalog();
    std::unique_ptr<DBMemberTypedIterator<Ext>> entries(mCatalog->MakePrivilegeExtensionsIterator(DBCatalog::kKeyOrder));
    ASSERT_TRUE(entries);
    size_t count = 0;
    while (entries->Next(1)) {
        ASSERT_LT(count, std::size(kBuiltIns));
        const Ext& entry = *entries->Current();
        SCOPED_TRACE(kBuiltIns[count].name);
        EXPECT_EQ(CatalogTest::Std(entry.GetName()), kBuiltIns[count].name);
        EXPECT_TRUE(entry.IsBuiltInExtension());
        EXPECT_TRUE(entry.GetMemberData(KDescription).empty());
        Path status = EntryNode(entry.GetKey());
        status.Append(KStatus);
        EXPECT_EQ(Stored(status), HBPosition::kNoEntry);
        EXPECT_FALSE(entry.AnyPrivilegeSetInList());
        EXPECT_EQ(StoredCRC(entry), kBuiltIns[count].crc);
        ++count;
    }
    EXPECT_EQ(count, std::size(kBuiltIns));
    EXPECT_FALSE(mCatalog->HasBeenTampered());

    for (int index = 0; index < Ext::kBuiltInCount; ++index) {
        Ext found(*mCatalog, Ext::BuiltInExtensions(index));
        EXPECT_EQ(CatalogTest::Std(found.GetName()), kBuiltIns[index].name);
    }
    // The name and custom orders list them too.
    for (auto ordering : {DBCatalog::kNameOrder, DBCatalog::kCustomOrder}) {
        std::unique_ptr<DBCatalog::DBMemberIterator> it(mCatalog->MakeIterator(ordering));
        ASSERT_TRUE(it);
        EXPECT_EQ(CatalogTest::Walk(*it).size(), 4u);
    }
    EXPECT_EQ(mCatalog->MakeIterator(DBCatalog::kFieldTypeOrder), nullptr);
}

TEST_F(DBPrivilegeExtensionsTest, ChecksumCoversNameDescriptionStatusAndItems) {
    MakePrivilegeSets({1, 0x80});
    CreateCatalog();
    Ext entry(*mCatalog, KNull);
    ASSERT_EQ(entry.Create(nullptr), 0);
    ASSERT_EQ(entry.SetName(Text("Custom1")), 0);
    entry.SetMemberData(KDescription, Text("Desc"));
    entry.AddAllPrivilegeSets();
    ASSERT_EQ(entry.Commit(true, nullptr), 0);
    EXPECT_EQ(StoredCRC(entry), kCustomCRC);
    EXPECT_FALSE(mCatalog->HasBeenTampered());

    struct Case {
        const char* what;
        std::function<void()> change;
    };
    HBSerialKey<7> key;
    key = entry.GetKey();
    auto put = [&](const HBAbstractKey& sub, const unistring& text) {
        HBPosition node(mStorage.get(), EntryNode(key));
        node.Put(sub, text);
        node.Disassociate();
        mCatalog->ClearCachedData();
    };
    const Case cases[] = {
        {"name", [&] { put(KName, Text("Custom2")); }},
        {"description", [&] { put(KDescription, Text("Desk")); }},
        {"status", [&] { StoreStatus(key, std::string("\x02\x01\x00", 3), {1, 0x80}); }},
        {"an item more", [&] { StoreStatus(key, std::string("\x02\x01\x01", 3), {1, 2, 0x80}); }},
        {"checksum removed", [&] {
             HBPosition node(mStorage.get(), EntryNode(key));
             node.Delete(KCount);
             node.Disassociate();
             mCatalog->ClearCachedData();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        EXPECT_TRUE(mCatalog->HasBeenTampered());
        // Committed again, the checksum follows the change.
        ASSERT_EQ(entry.Open(), 0);
        ASSERT_EQ(entry.Commit(true, nullptr), 0);
        EXPECT_FALSE(mCatalog->HasBeenTampered());
    }
}

TEST_F(DBPrivilegeExtensionsTest, ACatalogWithoutEntriesIsTampered) {
    EXPECT_TRUE(mCatalog->HasBeenTampered());
    ASSERT_EQ(mCatalog->Create(nullptr), 0);
    mCatalog->Abort();
    EXPECT_TRUE(mCatalog->HasBeenTampered());
}

TEST_F(DBPrivilegeExtensionsTest, StatusDecidesWhichSetsHoldThePrivilege) {
    MakePrivilegeSets({1, 2, 3});
    CreateCatalog();
    HBSerialKey<7> key;
    key = Ext(*mCatalog, Ext::kApplication).GetKey();
    struct Case {
        const char* what;
        std::string status;
        Keys items;
        bool holds1, holds2, any;
        Keys list;
    };
    const Case cases[] = {
        {"none", "", {}, false, false, false, {}},
        {"all", std::string("\x02\x01\x00", 3), {}, true, true, true, {1, 2, 3}},
        {"listed", std::string("\x02\x01\x01", 3), {1, 9}, true, false, true, {1}},
        {"listed, none", std::string("\x02\x01\x01", 3), {}, false, false, false, {}},
        {"no set", std::string("\x02\x01\x02", 3), {1}, false, false, false, {}},
        {"status too long", std::string("\x03\x02\x00\x01", 4), {1}, false, false, false, {}},
        {"status out of range", std::string("\x02\x01\x07", 3), {1}, false, false, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StoreStatus(key, c.status, c.items);
        Ext entry(*mCatalog, key);
        EXPECT_EQ(entry.IsPrivilegeSetInList(Serial(1)), c.holds1);
        EXPECT_EQ(entry.IsPrivilegeSetInList(Serial(2)), c.holds2);
        EXPECT_EQ(entry.AnyPrivilegeSetInList(), c.any);
        std::vector<HBSerialKey<7>> list;
        entry.GetPrivilegeSetList(list);
        EXPECT_EQ(Values(list), c.list);
    }
}

TEST_F(DBPrivilegeExtensionsTest, ListEditsLeaveAnExplicitList) {
    MakePrivilegeSets({1, 2, 3});
    CreateCatalog();
    HBSerialKey<7> key;
    key = Ext(*mCatalog, Ext::kMobile).GetKey();
    struct Case {
        const char* what;
        std::string status;
        Keys items;
        std::function<void(Ext&)> edit;
        Keys list;
    };
    const Case cases[] = {
        {"remove from all", std::string("\x02\x01\x00", 3), {}, [](Ext& e) { e.RemovePrivilegeSet(Serial(2)); }, {1, 3}},
        {"remove from none", "", {}, [](Ext& e) { e.RemovePrivilegeSet(Serial(2)); }, {}},
        {"remove from a list", std::string("\x02\x01\x01", 3), {2, 3}, [](Ext& e) { e.RemovePrivilegeSet(Serial(2)); }, {3}},
        {"add all", "", {}, [](Ext& e) { e.AddAllPrivilegeSets(); }, {1, 2, 3}},
        {"remove all", std::string("\x02\x01\x00", 3), {}, [](Ext& e) { e.RemoveAllPrivilegeSets(); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StoreStatus(key, c.status, c.items);
        Ext entry(*mCatalog, key);
        // Outside an edit nothing changes.
        const Ext::Status before = entry.GetStatus();
        c.edit(entry);
        EXPECT_EQ(entry.GetStatus(), before);
        ASSERT_EQ(entry.Open(), 0);
        c.edit(entry);
        ASSERT_EQ(entry.Commit(true, nullptr), 0);
        EXPECT_EQ(entry.GetStatus(), Ext::kListedSets);
        std::vector<HBSerialKey<7>> list;
        entry.GetPrivilegeSetList(list);
        EXPECT_EQ(Values(list), c.list);
        EXPECT_FALSE(mCatalog->HasBeenTampered());
    }
}

TEST_F(DBPrivilegeExtensionsTest, NamesAndDeletionOfEntries) {
    CreateCatalog();
    Ext app(*mCatalog, Ext::kApplication);
    ASSERT_EQ(app.Open(), 0);
    EXPECT_EQ(app.SetName(Text("other")), 207);
    app.Abort();
    EXPECT_EQ(app.Delete(nullptr), Ext::kCannotDelete);
    EXPECT_EQ(CatalogTest::Std(Ext(*mCatalog, Ext::kApplication).GetName()), "qxapp");

    struct Case {
        const char* name;
        int result;
    };
    const Case cases[] = {
        {"QXAPP", 12}, {"a b", 19}, {"a_b", 19}, {"", 11}, {"custom2", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ext entry(*mCatalog, KNull);
        ASSERT_EQ(entry.Create(nullptr), 0);
        EXPECT_EQ(int(entry.SetName(Text(c.name))), c.result);
        entry.Abort();
    }
    // A custom entry can be renamed and deleted.
    Ext custom(*mCatalog, CatalogTest::Serial(NewEntry("custom3")));
    EXPECT_FALSE(custom.IsBuiltInExtension());
    ASSERT_EQ(custom.Open(), 0);
    EXPECT_EQ(custom.SetName(Text("custom4")), 0);
    ASSERT_EQ(custom.Commit(true, nullptr), 0);
    EXPECT_EQ(custom.Delete(nullptr), 0);
}

TEST_F(DBPrivilegeExtensionsTest, RecoveryDropsListedKeysThatAreNoSerialKeys) {
    MakePrivilegeSets({1, 2});
    CreateCatalog();
    HBSerialKey<7> key;
    key = Ext(*mCatalog, Ext::kApplication).GetKey();
    StoreStatus(key, std::string("\x02\x01\x01", 3), {1, 2});
    {
        Path items = EntryNode(key);
        items.Append(KItems);
        HBPosition list(mStorage.get(), items);
        ASSERT_TRUE(list.Put(HBKey<3>(std::in_place, 2, 1, 0xFF), "", 0));  // a class without its bytes
        list.Disassociate();
    }
    auto stored = [&] {
        std::vector<std::string> keys;
        Path items = EntryNode(key);
        items.Append(KItems);
        for (const std::string& k : Children(items)) keys.push_back(Hex(reinterpret_cast<const unsigned char*>(k.data()), k.size()));
        return keys;
    };
    EXPECT_EQ(stored(), (std::vector<std::string>{"020101", "020102", "0201ff"}));
    RecoverInfo info;
    Task task(0, 1, 0, 0, nullptr);
    ASSERT_TRUE(mCatalog->Recover(task, unistring(), info));
    EXPECT_EQ(stored(), (std::vector<std::string>{"020101", "020102"}));
    EXPECT_GE(info.mRepairedCount, 1u);
    Ext entry(*mCatalog, key);
    EXPECT_EQ(entry.GetStatus(), Ext::kListedSets);
    EXPECT_FALSE(mCatalog->HasBeenTampered());
}

TEST_F(DBPrivilegeExtensionsTest, OpeningNeedsTheAccessRight) {
    CreateCatalog();
    EXPECT_EQ(mCatalog->Open(), 0);
    mCatalog->Abort();
    RestrictedUser restricted(Locale(Locale::kEnglish), &mSession, mFile.get());
    {
        DBPrivilegeExtensionsCatalog catalog(restricted);
        EXPECT_EQ(catalog.Open(), DBPrivilegeExtensionsCatalog::kCannotModifySchema);
        EXPECT_FALSE(catalog.IsOpen());
    }
}

}  // namespace
}  // namespace Quarn
