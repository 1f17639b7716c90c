// Privilege sets and access levels: the built-in sets of a new file as stored bytes, the
// checksum against Python's hashlib (tools/privilege_set_checksums.py), the tamper test,
// the editing and name rules, and the access readers over sets written byte by byte.

#include "DBEngine/Schema/DBPrivileges.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "DBEngine/Schema/DBAccess.h"
#include "DBEngine/Schema/tests/SchemaTestSupport.h"
#include "Support/Runtime/CRC.h"

namespace Quarn {
namespace {

using CatalogTest::Text;
using SchemaTest::Key;
using SchemaTest::kTableA;
using SchemaTest::kTableB;
using Quad = DBPrivilegeSet::AccessQuad;

std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// A file user whose rights come from one privilege set of its file.
class RestrictedUser : public DBFileUser {
public:
    using DBFileUser::DBFileUser;
    bool HasGlobalAccess() const override { return mSet == nullptr; }
    DBPrivilegesRef GetPrivileges() const override { return mSet; }
    const DBPrivileges* mSet = nullptr;
};

class PrivilegesTest : public SchemaTest::SchemaFile {
protected:
    void SetUp() override {
        SchemaFile::SetUp();
        mCatalog = std::make_unique<DBPrivilegesCatalog>(*mUser);
    }
    void TearDown() override {
        mCatalog.reset();
        SchemaFile::TearDown();
    }
    void CreateCatalog() {
        ASSERT_EQ(mCatalog->Create(nullptr), 0);
        ASSERT_EQ(mCatalog->Commit(true, nullptr), 0);
    }
    // The path of a set's child in the database file.
    static CatalogTest::Path At(const HBAbstractKey& set, std::initializer_list<const HBAbstractKey*> below = {}) {
        CatalogTest::Path path = CatalogTest::MakePath({&KPrivileges, &KItems, &set});
        for (const HBAbstractKey* part : below) path.Append(*part);
        return path;
    }
    // A new set committed with a name; its key.
    HBSerialKey<7> AddSet(const char* name) {
        DBPrivilegeSet set(*mCatalog, KUnknown);
        EXPECT_EQ(set.Create(nullptr), 0);
        EXPECT_EQ(set.SetName(Text(name)), 0);
        EXPECT_EQ(set.Commit(true, nullptr), 0);
        HBSerialKey<7> key{std::in_place, 0};
        key = set.GetKey();
        return key;
    }
    // Objects made anew, so that nothing cached hides what the file holds.
    void Refresh() { mCatalog = std::make_unique<DBPrivilegesCatalog>(*mUser); }

    std::unique_ptr<DBPrivilegesCatalog> mCatalog;
};

TEST_F(PrivilegesTest, NewFileHasTheThreeBuiltInSetsAsStoredBytes) {
    CreateCatalog();
    struct Case {
        const HBAbstractKey& key;
        const char* name;
        std::string type, options, layouts, scripts, valueLists;
        uint16_t word;
    } cases[] = {
        {KIndex, "[Full Access]", "\x55\x03", "\x9F\xFF", "\xDF", "\xD7", "\xD7", 0xFFFF},
        {KType, "[Data Entry Only]", std::string("\x55\x03", 2), std::string("\x03\x04", 2), "\xDE", "\xD6", "\xD6",
         0x6304},
        {KCatalog, "[Read-Only Access]", std::string("\x10\x03", 2), std::string("\x03\x04", 2), "\xDE", "\xD6",
         "\xD6", 0x6304},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(StoredBytes(At(c.key, {&KType})), c.type);
        EXPECT_EQ(StoredBytes(At(c.key, {&DBPrivilegeSet::kOptionsKey})), c.options);
        EXPECT_EQ(StoredBytes(At(c.key, {&DBPrivilegeSet::kApplicationKey, &KLayoutDefs})), c.layouts);
        EXPECT_EQ(StoredBytes(At(c.key, {&DBPrivilegeSet::kApplicationKey, &KScriptDefs})), c.scripts);
        EXPECT_EQ(StoredBytes(At(c.key, {&DBPrivilegeSet::kApplicationKey, &KValueLists})), c.valueLists);
        EXPECT_EQ(Stored(At(c.key, {&DBPrivilegeSet::kExpiryKey})), 0);
        EXPECT_EQ(Stored(At(c.key, {&DBPrivilegeSet::kMinLengthKey})), 0);
        EXPECT_EQ(StoredBytes(At(c.key, {&KCount})).size(), 16u);
        DBPrivilegeSet set(*mCatalog, c.key);
        EXPECT_EQ(CatalogTest::Std(set.GetName()), c.name);  // no engine strings: the fixed names
        EXPECT_EQ(CatalogTest::Std(set.GetNameNonLocalized()), c.name);
        EXPECT_EQ(set.GetFileOptions(), c.word);
    }
    EXPECT_EQ(mCatalog->GetMemberCount(false), 3u);
    EXPECT_FALSE(mCatalog->HasBeenTampered());
}

TEST_F(PrivilegesTest, ChecksumsMatchPythonOverTheFeedOrder) {
    CreateCatalog();
    // Expected digests from tools/privilege_set_checksums.py.
    EXPECT_EQ(Hex(StoredBytes(At(KIndex, {&KCount}))), "e7204e60d57bba9268b7e21e8f699c30");
    EXPECT_EQ(Hex(StoredBytes(At(KType, {&KCount}))), "d9d9266f318628d15757b5226278cb1c");
    EXPECT_EQ(Hex(StoredBytes(At(KCatalog, {&KCount}))), "f8cd84530e98f34325093bb2369e7072");

    // The "clerks" case: every step of the feed, in a file whose value makes the option
    // word's sum wrap.
    Put(CatalogTest::MakePath({&KStatus}), KModified, std::string("\xFF\xFF\xA0\x00", 4));
    DBPrivilegeSet set(*mCatalog, KUnknown);
    ASSERT_EQ(set.Create(nullptr), 0);
    ASSERT_EQ(set.SetName(Text("Clerks")), 0);
    DBAccess access;
    access.SetLevel(DBAccess::kCreate, 1);
    access.SetLevel(DBAccess::kEdit, 1);
    access.SetFieldAccess(2);
    set.SetDefaultTableAccess(access);
    unistring description = Text("Clerks ");
    description.push_back(0x00E9);
    set.SetMemberData(KDescription, description);
    set.SetMemberData(DBPrivilegeSet::kOptionsKey, "\x00\x00", 2);
    set.SetMemberData(DBPrivilegeSet::kExpiryKey, "\x00\x1E", 2);
    set.SetMemberData(DBPrivilegeSet::kMinLengthKey, "\x00\x08", 2);
    HBPosition items;
    ASSERT_TRUE(set.GetDataPos(items, KItems, true));
    const HBSerialKey<5> field = Key(5);
    ASSERT_TRUE(items.Put(CatalogTest::MakePath({&kTableA, &KType}), "\x50\x02", 2));
    ASSERT_TRUE(items.Put(CatalogTest::MakePath({&kTableA, &KItems, &field}), "\x03", 1));
    items.Disassociate();
    set.Release();
    HBKey<8> member{std::in_place, 0};
    member = KLayoutDefs;
    ASSERT_TRUE(member.ConjoinData(Key(7).Bytes()));
    set.SetApplicationAccess(KLayoutDefs, Quad::FromByte(0xDE));
    set.SetApplicationAccess(member, Quad::FromByte(0xDF));
    ASSERT_EQ(set.Commit(true, nullptr), 0);
    EXPECT_EQ(Hex(StoredBytes(At(set.GetKey(), {&KCount}))), "1e31e9c872148816246a9036cb3a7fdb");
    // The built-in sets were summed under the former file value.
    EXPECT_TRUE(mCatalog->HasBeenTampered());
}

TEST_F(PrivilegesTest, OneChangedByteOrAnEmptyCatalogIsTampered) {
    EXPECT_TRUE(mCatalog->HasBeenTampered());  // no catalog yet
    CreateCatalog();
    const HBSerialKey<7> clerks = AddSet("Clerks");
    Refresh();
    ASSERT_FALSE(mCatalog->HasBeenTampered());
    struct Case {
        const char* what;
        CatalogTest::Path path;
        std::string bytes;  // empty: delete the value
    } cases[] = {
        {"record levels", At(KType, {&KType}), std::string("\x55\x02", 2)},
        {"option word", At(KCatalog, {&DBPrivilegeSet::kOptionsKey}), std::string("\x03\x05", 2)},
        {"quad", At(KIndex, {&DBPrivilegeSet::kApplicationKey, &KScriptDefs}), "\xD3"},
        {"expiry", At(clerks, {&DBPrivilegeSet::kExpiryKey}), std::string("\x00\x01", 2)},
        {"minimum length", At(KType, {&DBPrivilegeSet::kMinLengthKey}), std::string("\x00\x05", 2)},
        {"checksum byte", At(KType, {&KCount}), ""},
        {"no checksum", At(KIndex, {&KCount}), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before = StoredBytes(c.path);
        CatalogTest::Path parent = c.path;
        HBKey<HBAbstractKey::kMaxLength> last;
        parent.ExtractLast(last);
        parent.TruncateLast();
        std::string changed = c.bytes;
        if (std::string(c.what) == "checksum byte") {
            changed = before;
            changed[5] = char(changed[5] ^ 1);
        }
        HBPosition node(mStorage.get(), parent);
        if (changed.empty()) {
            ASSERT_TRUE(node.Delete(last));
        } else {
            ASSERT_TRUE(node.Put(last, changed.data(), uint32_t(changed.size())));
        }
        Refresh();
        EXPECT_TRUE(mCatalog->HasBeenTampered());
        if (before == "<none>") {
            node.Delete(last);
        } else {
            node.Put(last, before.data(), uint32_t(before.size()));
        }
        node.Disassociate();
        Refresh();
        EXPECT_FALSE(mCatalog->HasBeenTampered());
    }
}

TEST_F(PrivilegesTest, EditingRulesOfBuiltInAndUsedSets) {
    CreateCatalog();
    DBPrivilegeSet dataEntry(*mCatalog, KType);
    EXPECT_EQ(dataEntry.Open(), DBPrivilegeSet::kCannotModifyBuiltIn);
    DBPrivilegeSet copy(*mCatalog, KUnknown);
    EXPECT_EQ(copy.Duplicate(DBPrivilegeSet(*mCatalog, KIndex)), DBPrivilegeSet::kCannotDuplicateFullAccess);
    EXPECT_EQ(copy.Duplicate(dataEntry), 0);
    EXPECT_EQ(copy.SetName(Text("Data entry copy")), 0);
    ASSERT_EQ(copy.Commit(true, nullptr), 0);

    // An account that logs in with the copy keeps it.
    const HBSerialKey<7> account = CatalogTest::Serial(9);
    const DBKeyWord setKey = MakeKeyWord(11);
    Put(CatalogTest::MakePath({&KUserAccounts, &KItems, &account}), setKey,
        std::string(reinterpret_cast<const char*>(copy.GetKey().Bytes() + 1), copy.GetKey().Length()));
    DBPrivilegeSet used(*mCatalog, copy.GetKey());
    EXPECT_EQ(used.Delete(nullptr), DBPrivilegeSet::kSetInUse);
    EXPECT_EQ(Stored(At(copy.GetKey())), 2);
    Put(CatalogTest::MakePath({&KUserAccounts, &KItems, &account}), setKey, std::string("\x01\x01", 2));
    EXPECT_EQ(used.Delete(nullptr), 0);
    EXPECT_EQ(Stored(At(copy.GetKey())), 0);

    // Creating layouts needs the modify level on new layouts.
    DBPrivilegeSet designer(*mCatalog, KUnknown);
    ASSERT_EQ(designer.Create(nullptr), 0);
    ASSERT_EQ(designer.SetName(Text("Designer")), 0);
    const uint16_t stored = DBPrivilegeSet::kOptionCreateLayouts ^ DBPrivilegeSet::kStoredInversion;
    const unsigned char word[2] = {static_cast<unsigned char>(stored >> 8), static_cast<unsigned char>(stored)};
    designer.SetMemberData(DBPrivilegeSet::kOptionsKey, word, 2);
    designer.SetApplicationAccess(KLayoutDefs, Quad::FromByte(0xDE));
    EXPECT_EQ(designer.Commit(false, nullptr), DBPrivilegeSet::kCreateWithoutModify);
    designer.SetApplicationAccess(KLayoutDefs, Quad::FromByte(0xDF));
    EXPECT_EQ(designer.Commit(true, nullptr), 0);
}

TEST_F(PrivilegesTest, NameRules) {
    CreateCatalog();
    AddSet("Clerks");
    DBPrivilegeSet set(*mCatalog, KUnknown);
    ASSERT_EQ(set.Create(nullptr), 0);
    std::string longName(101, 'n');
    struct Case {
        std::string name;
        int expected;
    } cases[] = {
        {"Managers", 0},
        {longName + " ", 11},  // spaces around a name do not lift the length rule
        {longName, 11},
        {"", 11},
        {"Clerks", 12},
        {"Clerks ", 8200},
        {" Clerks", 8200},
        {"[Full Access]", 12},
        {"With \x01 control", 11},
        {" With \x01 control", 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(int(set.ValidateName(Text(c.name.c_str()))), c.expected);
    }
    set.Abort();
}

TEST_F(PrivilegesTest, FileOptionWordIsStoredWithBits13And14Inverted) {
    CreateCatalog();
    const HBSerialKey<7> clerks = AddSet("Clerks");
    struct Case {
        std::string stored;  // "<none>": absent
        uint16_t word;
    } cases[] = {
        {"<none>", 0x6000},
        {std::string("\x00\x00", 2), 0x6000},
        {std::string("\x60\x00", 2), 0x0000},
        {std::string("\x03\x04", 2), 0x6304},
        {std::string("\x03", 1), 0x6000},           // not 2 bytes: as absent
        {std::string("\x03\x04\x05", 3), 0x6000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Hex(c.stored));
        HBPosition node(mStorage.get(), At(clerks));
        if (c.stored == "<none>") {
            node.Delete(DBPrivilegeSet::kOptionsKey);
        } else {
            ASSERT_TRUE(node.Put(DBPrivilegeSet::kOptionsKey, c.stored.data(), uint32_t(c.stored.size())));
        }
        node.Disassociate();
        Refresh();
        EXPECT_EQ(DBPrivilegeSet(*mCatalog, clerks).GetFileOptions(), c.word);
    }
}

TEST_F(PrivilegesTest, RecordAndFieldAccessTables) {
    CreateCatalog();
    const HBSerialKey<7> clerks = AddSet("Clerks");
    const HBSerialKey<5> field1 = Key(1), field2 = Key(2);
    // Defaults 0x64 (create 1, view 2 without calculation, edit 1, delete 0), field 2;
    // table A: its own levels 0x55, field level 3 and one field at 1; table B: an entry
    // without KType.
    Put(At(clerks), KType, std::string("\x64\xFE", 2));
    Put(At(clerks, {&KItems, &kTableA}), KType, std::string("\x55\x03", 2));
    Put(At(clerks, {&KItems, &kTableA, &KItems}), field1, "\x01");
    Put(At(clerks, {&KItems, &kTableB}), KIndex, "");
    Refresh();
    DBPrivilegeSet set(*mCatalog, clerks);
    const HBSerialKey<5> tableC = Key(131);
    const HBSerialKey<5> occurrence{std::in_place, 3, 2, 0xD0, 0x01}, temporary{std::in_place, 3, 2, 0xE0, 0x01};
    struct Case {
        const char* what;
        const HBSerialKey<5>& table;
        int levels[4];
        int fieldDefault, field1, field2;
    } cases[] = {
        {"no entry: the defaults", tableC, {1, 0, 1, 0}, 2, 2, 2},
        {"own entry", kTableA, {1, 1, 1, 1}, 3, 1, 3},
        {"entry without KType", kTableB, {0, 0, 0, 0}, 1, 1, 1},
        {"occurrence key", occurrence, {0, 0, 0, 0}, 1, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DBAccess access;
        set.GetTableAccess(c.table, access);
        for (int s = 0; s < 4; ++s) {
            EXPECT_EQ(access.GetLevel(s), c.levels[s]) << s;
            EXPECT_EQ(set.GetRowAccessLevel(c.table, s), c.levels[s]) << s;
        }
        EXPECT_EQ(access.GetFieldAccess(), c.fieldDefault);
        EXPECT_EQ(set.GetFieldAccess(c.table, field1), c.field1);
        EXPECT_EQ(set.GetFieldAccess(c.table, field2), c.field2);
    }

    // Through a file user restricted to the set: a temporary table is open to everyone.
    RestrictedUser user(Locale(Locale::kEnglish), &mSession, mFile.get());
    user.mSet = &set;
    DBAccess temp(user, temporary), table(user, kTableA), other(user, tableC);
    for (int s = 0; s < 4; ++s) EXPECT_EQ(temp.GetRowAccessLevel(s), 1);
    EXPECT_EQ(temp.GetFieldAccess(), 3);
    EXPECT_EQ(table.GetRowAccessLevel(DBAccess::kDelete), 1);
    EXPECT_EQ(other.GetRowAccessLevel(DBAccess::kDelete), 0);
    EXPECT_TRUE(other.HasAnyAccess());
    EXPECT_TRUE(other.HasRowAccess(DBAccess::kCreate, nullptr));
    EXPECT_FALSE(other.HasRowAccess(DBAccess::kView, nullptr));  // limited by a calculation: none here
    EXPECT_FALSE(other.HasRowAccess(DBAccess::kDelete, nullptr));
    user.mSet = nullptr;  // full access
    EXPECT_TRUE(other.HasRowAccess(DBAccess::kDelete, nullptr));
    EXPECT_EQ(other.GetRowAccessLevel(DBAccess::kDelete), 1);

    // Tables and fields in key order, as the checksum walks them.
    HBSerialKey<5> walk{std::in_place, 0};
    walk = KBegin;
    ASSERT_TRUE(set.GetNextTableKey(walk));
    EXPECT_EQ(walk, kTableA);
    ASSERT_TRUE(set.GetNextTableKey(walk));
    EXPECT_EQ(walk, kTableB);
    EXPECT_FALSE(set.GetNextTableKey(walk));
}

TEST_F(PrivilegesTest, WritingDefaultAccessKeepsTheHighBitsOfTheFieldByte) {
    CreateCatalog();
    const HBSerialKey<7> clerks = AddSet("Clerks");
    Put(At(clerks), KType, std::string("\x00\xA8", 2));
    Refresh();
    DBPrivilegeSet set(*mCatalog, clerks);
    DBAccess access;
    access.SetLevel(DBAccess::kCreate, 2);
    access.SetLevel(DBAccess::kView, 1);
    access.SetLevel(DBAccess::kDelete, 7);  // masked to 2 bits
    access.SetFieldAccess(2);
    set.SetDefaultTableAccess(access);  // not open: nothing
    EXPECT_EQ(StoredBytes(At(clerks, {&KType})), std::string("\x00\xA8", 2));
    ASSERT_EQ(set.Open(), 0);
    set.SetDefaultTableAccess(access);
    ASSERT_EQ(set.Commit(true, nullptr), 0);
    EXPECT_EQ(StoredBytes(At(clerks, {&KType})), std::string("\x93\xAA", 2));
}

TEST_F(PrivilegesTest, ApplicationQuadsAndTheirHighestLevel) {
    CreateCatalog();
    const HBSerialKey<7> clerks = AddSet("Clerks");
    const HBSerialKey<5> layout = Key(7);
    EXPECT_EQ(Quad::FromByte(0xDE), (Quad{{2, 3, 1, 3}}));
    EXPECT_EQ((Quad{{2, 3, 1, 3}}).ToByte(), 0xDE);
    Refresh();
    EXPECT_EQ(DBPrivilegeSet(*mCatalog, clerks).GetApplicationAccess(KLayoutDefs, layout),
              (Quad{{1, 1, 1, 3}}));  // nothing stored

    Put(At(clerks, {&DBPrivilegeSet::kApplicationKey}), KLayoutDefs, "\xDE");
    Refresh();
    {
        DBPrivilegeSet set(*mCatalog, clerks);
        EXPECT_EQ(set.GetApplicationAccess(KLayoutDefs, layout).q[0], 2);
        EXPECT_EQ(set.GetMaxApplicationAccess(KLayoutDefs, 0), 2);
        EXPECT_EQ(set.GetMaxApplicationAccess(KLayoutDefs, 1), 3);
        EXPECT_EQ(set.GetMaxApplicationAccess(KLayoutDefs, 4), 0);
    }

    // One member entry with q0 = 3; a script entry after the layouts does not count, nor
    // does a value that is no quad.
    HBKey<8> member{std::in_place, 0}, script{std::in_place, 0}, damaged{std::in_place, 0};
    member = KLayoutDefs;
    ASSERT_TRUE(member.ConjoinData(layout.Bytes()));
    script = KScriptDefs;
    ASSERT_TRUE(script.ConjoinData(layout.Bytes()));
    damaged = KLayoutDefs;
    ASSERT_TRUE(damaged.ConjoinData(Key(9).Bytes()));
    Put(At(clerks, {&DBPrivilegeSet::kApplicationKey}), member, "\xD7");
    Put(At(clerks, {&DBPrivilegeSet::kApplicationKey}), script, "\xFF");
    Put(At(clerks, {&DBPrivilegeSet::kApplicationKey}), damaged, std::string("\xFF\xFF", 2));
    Refresh();
    DBPrivilegeSet set(*mCatalog, clerks);
    EXPECT_EQ(set.GetApplicationAccess(KLayoutDefs, layout).q[0], 3);
    EXPECT_EQ(set.GetApplicationAccess(KLayoutDefs, Key(8)).q[0], 2);  // the catalog's quad
    EXPECT_EQ(set.GetApplicationAccess(KLayoutDefs, Key(9)).q[0], 2);
    EXPECT_EQ(set.GetMaxApplicationAccess(KLayoutDefs, 0), 3);
    EXPECT_EQ(set.GetMaxApplicationAccess(KLayoutDefs, 2), 1);
    EXPECT_EQ(set.GetMaxApplicationAccess(KValueLists, 0), 1);
}

TEST_F(PrivilegesTest, OpeningTheCatalogNeedsFullAccess) {
    CreateCatalog();
    DBPrivilegeSet readOnly(*mCatalog, KCatalog);
    RestrictedUser user(Locale(Locale::kEnglish), &mSession, mFile.get());
    user.mSet = &readOnly;
    DBPrivilegesCatalog restricted(user);
    EXPECT_EQ(restricted.Open(), DBPrivilegesCatalog::kNeedsFullAccess);
    HBSerialKey<5> set{std::in_place, 0};
    unistring name;
    EXPECT_EQ(mCatalog->FindFieldReference({kTableA}, Key(1), set, name), 0);
    EXPECT_EQ(set, KUnknown);
}

}  // namespace
}  // namespace Quarn
