#include "DBEngine/Catalogs/DBCatalog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Catalogs/tests/CatalogTestSupport.h"
#include "DBEngine/Locks/tests/ScriptedLockManager.h"
#include "DBEngine/Sessions/DBResource.h"
#include "HBAM/File/tests/HBTestSupport.h"
#include "HBAM/Tree/HPageLayer.h"
#include "Support/Text/unistring.h"

namespace Quarn {
namespace {

using Path = HBKey<HBAbstractKey::kMaxLength>;

Path Of(const HBAbstractKey& key) {
    Path path;
    path = key;
    return path;
}

Path Join(const HBAbstractKey& a, const HBAbstractKey& b) {
    Path path;
    path.Concat(a, b);
    return path;
}

// Table keys by their serial values. Base tables end where the three-byte serial form
// reaches first byte 0xD0, where occurrences begin.
const HBSerialKey<5> kFirstBaseTable(128);      // 80 00
const HBSerialKey<5> kLastBaseTable(1065087);   // CF FF FF
const HBSerialKey<5> kFirstOccurrence(1065088); // D0 00 00
const HBSerialKey<5> kSmallSerial(127);         // 7F
const HBSerialKey<5> kTemporaryTable(2113664);  // E0 00 00 00

struct KindRow {
    Path path;
    DBCatalog::Kind kind;
};

// A path of every catalog kind, both forms of the library.
std::vector<KindRow> KindRows() {
    return {
        {Of(KLayoutDefs), DBCatalog::kLayouts},
        {Of(KScriptDefs), DBCatalog::kScripts},
        {Of(KValueLists), DBCatalog::kValueLists},
        {Of(KFontList), DBCatalog::kFonts},
        {Join(kFirstBaseTable, KCatalog), DBCatalog::kFields},
        {Join(kLastBaseTable, KCatalog), DBCatalog::kFields},
        {Of(KTableCatalog), DBCatalog::kTables},
        {Of(KTableAliasCatalog), DBCatalog::kTableOccurrences},
        {Of(KRelationCatalog), DBCatalog::kRelationships},
        {Of(KLibrary), DBCatalog::kLibrary},
        {Join(kFirstBaseTable, KLibrary), DBCatalog::kLibrary},
        {Of(KFileReferences), DBCatalog::kFileReferences},
        {Of(HBKey<3>(0x40)), DBCatalog::kCustomMenuSets},
        {Of(HBKey<3>(0x41)), DBCatalog::kCustomMenus},
        {Of(KUserAccounts), DBCatalog::kAccounts},
        {Of(KPrivileges), DBCatalog::kPrivilegeSets},
        {Of(KPrivilegeExtensions), DBCatalog::kExtendedPrivileges},
        {Of(KAuthFiles), DBCatalog::kAuthorisedFiles},
        {Of(KGlobalFunctions), DBCatalog::kCustomFunctions},
    };
}

TEST(DBCatalog, TableKeysUsedHaveTheFirstBytesOfTheirKind) {
    EXPECT_EQ(kFirstBaseTable.mKeyString[2], 0x80);
    EXPECT_EQ(kLastBaseTable.mKeyString[2], 0xCF);
    EXPECT_EQ(kFirstOccurrence.mKeyString[2], 0xD0);
    EXPECT_EQ(kSmallSerial.mKeyString[2], 0x7F);
    EXPECT_EQ(kTemporaryTable.mKeyString[2], 0xE0);
}

TEST(DBCatalog, EveryCatalogPathHasItsKind) {
    for (const KindRow& row : KindRows()) EXPECT_EQ(DBCatalog::GetCatalogKind(row.path), row.kind) << row.path;
}

TEST(DBCatalog, PathsOfNoCatalogHaveNoKind) {
    Path deep;  // a base table, a step between, then the field catalog word
    deep.Concat(kFirstBaseTable, KItems, KCatalog);
    // A base table, then a last sub-key that claims more bytes than the key holds.
    const unsigned char damaged[] = {5, 2, 0x80, 0x00, 2, 0x03};
    Path bad;
    bad = damaged;
    const Path rows[] = {
        Of(KNull),
        Of(KCatalog),                        // the schema step alone
        Of(KAccess),                         // the parent of the access catalogs
        Join(KAccess, HBKey<3>(5)),            // no fifth access catalog
        Join(KCatalog, KItems),                // no such schema catalog
        Join(kFirstBaseTable, KIndex),         // a table's other nodes
        Join(kFirstOccurrence, KCatalog),      // an occurrence has no field catalog
        Join(kSmallSerial, KCatalog),
        Join(kTemporaryTable, KLibrary),
        Join(HBKey<3>(0x90), KCatalog),        // one byte of a two-byte serial form
        Of(kFirstBaseTable),                 // the table alone
        Join(KCatalog, kFirstBaseTable),
        bad,
    };
    for (const Path& path : rows) EXPECT_EQ(DBCatalog::GetCatalogKind(path), DBCatalog::kNoKind) << path;
    EXPECT_EQ(DBCatalog::GetCatalogKind(deep), DBCatalog::kFields);
}

// Opens the engine's resource file, built beside the test program, for one test.
class DBCatalogNames : public HBTest::EngineTest {
protected:
    void SetUp() override {
        unistring::SetupEncodingTable();
        HBTest::EngineTest::SetUp();
        HPageLayer::Install();
        ASSERT_TRUE(DBResource::OpenResource());
    }
    void TearDown() override {
        DBResource::CloseResource();
        HBTest::EngineTest::TearDown();
    }
};

TEST_F(DBCatalogNames, CatalogsAreNamedByTheEngineStringsOfTheirKind) {
    for (const KindRow& row : KindRows()) {
        const unistring catalog = DBCatalog::GetCatalogName(row.path, false);
        const unistring member = DBCatalog::GetCatalogName(row.path, true);
        EXPECT_FALSE(catalog.empty()) << row.path;
        EXPECT_FALSE(member.empty()) << row.path;
        EXPECT_EQ(catalog, DBResource::GetResourceString(148, row.kind, 1)) << row.path;
        EXPECT_EQ(member, DBResource::GetResourceString(149, row.kind, 1)) << row.path;
    }
}

TEST_F(DBCatalogNames, OtherPathsAreNamedByTheirKeyText) {
    struct Row {
        Path path;
        const wchar_t* text;
    };
    const Row rows[] = {
        {Of(KNull), L"<0>"},
        {Of(KCatalog), L"03"},
        {Join(KCatalog, KItems), L"03.05"},
        {Join(KAccess, HBKey<3>(5)), L"17.05"},
        // Below a base table only the last step is shown.
        {Join(kFirstBaseTable, KIndex), L"01"},
        {Join(kLastBaseTable, KModCount), L"FC"},
        // Below an occurrence or a temporary table the whole path.
        {Join(kFirstOccurrence, KCatalog), L"D00000.03"},
        {Join(kTemporaryTable, KLibrary), L"E0000000.1F"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(DBCatalog::GetCatalogName(row.path, false), unistring(row.text)) << row.path;
        EXPECT_EQ(DBCatalog::GetCatalogName(row.path, true), unistring(row.text)) << row.path;
    }
}

}  // namespace
}  // namespace Quarn

// ---- catalogs on a database file ----

namespace Quarn {
namespace {

using CatalogTest::MakePath;
using CatalogTest::PlainCatalog;
using CatalogTest::Serial;
using LockTest::ScriptedLockManager;

class DBCatalogFile : public CatalogTest::CatalogFile {};

TEST_F(DBCatalogFile, IssuesKeysFromOneAndReservesKeysAgainstTheCounter) {
    ScriptedLockManager locks;
    PlainCatalog catalog(*mUser, 0);
    DBCatalogMember member(catalog, KNull);
    ASSERT_EQ(member.Create(nullptr), 0);
    ASSERT_EQ(member.Commit(true, nullptr), 0);  // holds key 1
    struct Row {
        const char* what;
        uint64_t asked;  // 0: a new key
        int result;
        uint64_t key;      // the key handed out
        uint64_t counter;  // the counter afterwards
    } rows[] = {
        {"next key", 0, 0, 2, 2},
        {"reserve above the counter", 9, 0, 9, 9},
        {"next key after a reservation", 0, 0, 10, 10},
        {"reserve below the counter", 4, 0, 4, 10},
        {"reserve an existing member's key", 1, -1, 1, 10},
        {"reserve a key grown past a byte", 300, 0, 300, 300},
        {"next key after it", 0, 0, 301, 301},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        HBKey<11> key;
        key =
            row.asked ? static_cast<const HBAbstractKey&>(Serial(row.asked)) : static_cast<const HBAbstractKey&>(KNull);
        EXPECT_EQ(catalog.GenerateMemberKey(key), row.result);
        EXPECT_EQ(key.GetSerialKeyValue(), row.key);
        HBKey<11> last;
        ASSERT_TRUE(catalog.GetLastMemberKey(last));
        EXPECT_EQ(last.GetSerialKeyValue(), row.counter);
        // Each closed-catalog issue commits only the counters: the stored counter follows.
        EXPECT_EQ(StoredBytes(MakePath({&KValueLists, &KIndex, &KSerNum})),
                  std::string(reinterpret_cast<const char*>(last.Bytes()) + 1, last.Length()));
    }
    // Keys a caller hands in that no member can have are refused without a change.
    const HBKey<4> twoSubKeys(std::in_place, 4, 1, 5, 1, 6);
    const HBKey<3> notSerial(std::in_place, 2, 1, 0xFF);
    for (const HBAbstractKey* bad :
         {static_cast<const HBAbstractKey*>(&twoSubKeys), static_cast<const HBAbstractKey*>(&notSerial)}) {
        HBKey<11> key;
        key = *bad;
        EXPECT_EQ(catalog.GenerateMemberKey(key), 100);
    }
    EXPECT_EQ(locks.mHeld, 0);
}

TEST_F(DBCatalogFile, TheFirstKeyOfANewCatalogIsOneAndBumpsTheCatalogsCount) {
    ScriptedLockManager locks;
    PlainCatalog catalog(*mUser, 0);
    HBKey<11> key;
    key = KNull;
    ASSERT_EQ(catalog.GenerateMemberKey(key), 0);
    EXPECT_EQ(KeyBytes(key), KeyBytes(Serial(1)));
    EXPECT_EQ(KeyBytes(catalog.GetModCount()), KeyBytes(Serial(1)));
    // Only the counters went out: no key list, no count, no member.
    EXPECT_EQ(Children(MakePath({&KValueLists, &KIndex})).size(), 2u);
    EXPECT_EQ(Stored(MakePath({&KValueLists, &KItems})), HBPosition::kNoEntry);
}

TEST_F(DBCatalogFile, ADamagedCounterIssuesNoKey) {
    ScriptedLockManager locks;
    const Path counter = MakePath({&KValueLists, &KIndex, &KSerNum});
    const std::string damaged("\x04\x00\x01\x03\x05", 5);  // a sub-key that is no serial key
    {
        HBPosition root;
        ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
        ASSERT_TRUE(root.Put(counter, damaged.data(), uint32_t(damaged.size())));
    }
    PlainCatalog catalog(*mUser, 0);
    HBKey<11> key;
    key = KNull;
    EXPECT_EQ(catalog.GenerateMemberKey(key), 10);
    EXPECT_TRUE(key.IsEmpty());
    DBCatalogMember member(catalog, KNull);
    EXPECT_EQ(member.Create(nullptr), 10);
    EXPECT_EQ(StoredBytes(counter), damaged);
    EXPECT_EQ(Stored(MakePath({&KValueLists, &KIndex, &KModCount})), HBPosition::kNoEntry);
    EXPECT_EQ(locks.mHeld, 0);
}

TEST_F(DBCatalogFile, MarksLeftInTheFileDoNotUndoACommit) {
    ScriptedLockManager locks;
    const HBSerialKey<7> first = Serial(1);
    {
        // A mark for member 1 that no open edit made.
        HBPosition root;
        ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
        ASSERT_TRUE(root.PutNode(MakePath({&KValueLists, &KModified, &first})));
    }
    PlainCatalog catalog(*mUser, 0);
    DBCatalogMember member(catalog, KNull);
    ASSERT_EQ(member.Create(nullptr), 0);
    ASSERT_EQ(KeyBytes(member.GetKey()), KeyBytes(first));
    ASSERT_EQ(member.Commit(true, nullptr), 0);
    EXPECT_EQ(Stored(MakePath({&KValueLists, &KItems, &first})), HBPosition::kNode);
    EXPECT_TRUE(member.Exists());
    EXPECT_EQ(catalog.GetMemberCount(false), 1u);
}

TEST_F(DBCatalogFile, MemberCountNeverDropsBelowZeroAndNeedsTheOpenEdit) {
    ScriptedLockManager locks;
    PlainCatalog catalog(*mUser, 0);
    EXPECT_EQ(catalog.AdjustMemberCount(3), 0u);  // closed: nothing stored
    EXPECT_EQ(catalog.GetMemberCount(false), 0u);
    ASSERT_EQ(catalog.Open(), 0);
    struct Row {
        long delta;
        unsigned long count;
    } rows[] = {{3, 3}, {-5, 0}, {1, 1}, {0x7FFFFFFF, 0x80000000ul}, {-1, 0x7FFFFFFFul}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.delta);
        EXPECT_EQ(catalog.AdjustMemberCount(row.delta), row.count);
        EXPECT_EQ(catalog.GetMemberCount(false), row.count);
    }
    catalog.Abort();
    EXPECT_EQ(catalog.GetMemberCount(false), 0u);
}

TEST_F(DBCatalogFile, DefaultOrderingComesFromTheLastViewByte) {
    ScriptedLockManager locks;
    PlainCatalog catalog(*mUser, 0);
    struct Row {
        std::string stored;  // empty: nothing stored
        DBCatalog::OrderingID ordering;
        bool showAll;  // starting from false
    } rows[] = {
        {"", DBCatalog::kKeyOrder, false},
        {"\x84", DBCatalog::kCustomOrder, false},
        {"\x02", DBCatalog::kNameOrder, true},
        {std::string("\x02\x02", 2), DBCatalog::kKeyOrder, false},  // not one byte
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.stored.size());
        ASSERT_EQ(catalog.Open(), 0);
        catalog.SetMemberData(KLastViewOrdering, row.stored.data(), row.stored.size());
        if (row.stored.empty()) {
            HBPosition pos;
            ASSERT_TRUE(catalog.SetupNodePos(pos, KIndex));
            pos.Delete(KLastViewOrdering);
            pos.Disassociate();
        }
        ASSERT_EQ(catalog.Commit(true, nullptr), 0);
        DBCatalog::OrderingID ordering = DBCatalog::kFieldTypeOrder;
        bool showAll = false;
        catalog.GetDefaultOrdering(ordering, showAll);
        EXPECT_EQ(ordering, row.ordering);
        EXPECT_EQ(showAll, row.showAll);
    }
}

// Counts how often a member's cached position was dropped.
class CountingMember : public DBCatalogMember {
public:
    using DBCatalogMember::DBCatalogMember;
    ~CountingMember() override { LeaveCatalog(); }
    void ClearCachedData() const override {
        ++mCleared;
        DBCatalogMember::ClearCachedData();
    }
    mutable std::atomic<int> mCleared{0};
};

TEST_F(DBCatalogFile, ChangeNoticesDropTheCachesTheyConcern) {
    PlainCatalog values(*mUser, 0);
    PlainCatalog scripts(*mUser, 0, KScriptDefs);
    CountingMember one(values, Serial(1)), two(values, Serial(2)), script(scripts, Serial(1));
    const Path valuesPath = MakePath({&KValueLists});
    const HBSerialKey<7> first = Serial(1), second = Serial(2);
    // Objects are told once they have looked at the file: before, they cache nothing.
    for (const DBCatalogMember* member : {&one, &two, &script}) EXPECT_FALSE(member->Exists());
    struct Row {
        const char* what;
        Path changed;
        int one, two, script;
    } rows[] = {
        {"a member", MakePath({&KValueLists, &KItems, &first}), 1, 0, 0},
        {"below a member", MakePath({&KValueLists, &KItems, &second, &KName}), 0, 0, 0},
        {"the catalog", valuesPath, 1, 1, 0},
        {"the catalog's index", MakePath({&KValueLists, &KIndex}), 0, 0, 0},
        {"everything", MakePath({}), 1, 1, 1},
        {"another file's part", MakePath({&KLayoutDefs}), 0, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        one.mCleared = two.mCleared = script.mCleared = 0;
        mUser->NotifyCatalogChange(row.changed, false);
        EXPECT_EQ(one.mCleared, row.one);
        EXPECT_EQ(two.mCleared, row.two);
        EXPECT_EQ(script.mCleared, row.script);
    }
}

// Change notices arrive from other threads while the engine thread reads and commits;
// run under ThreadSanitizer.
TEST_F(DBCatalogFile, ChangeNoticesFromAnotherThreadRaceWithNothing) {
    ScriptedLockManager locks;
    auto catalog = std::make_unique<PlainCatalog>(*mUser, 0);
    DBCatalogMember member(*catalog, KNull);
    ASSERT_EQ(member.Create(nullptr), 0);
    ASSERT_EQ(member.Commit(true, nullptr), 0);
    const Path memberPath = MakePath({&KValueLists, &KItems, &member.GetKey()});
    std::atomic<bool> done{false};
    std::thread notifier([&] {
        const Path paths[] = {memberPath, MakePath({&KValueLists}), MakePath({})};
        for (int i = 0; !done; ++i) mUser->NotifyCatalogChange(paths[i % 3], false);
    });
    for (int i = 0; i < 200; ++i) {
        // Member objects come and go on the engine thread while the list is walked.
        CountingMember reader(*catalog, member.GetKey());
        ASSERT_TRUE(reader.Exists());
        ASSERT_EQ(member.Open(), 0);
        const std::string text = std::to_string(i);
        member.SetMemberData(KName, text.data(), text.size());
        ASSERT_EQ(member.Commit(true, nullptr), 0);
        unsigned char buffer[16];
        unsigned long length = 0;
        ASSERT_TRUE(reader.GetMemberData(KName, buffer, length, sizeof buffer));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), length), text);
        if (i % 50 == 49) {
            // A catalog leaves the file user's list while notices walk it.
            auto other = std::make_unique<PlainCatalog>(*mUser, 0, KScriptDefs);
            other.reset();
        }
    }
    done = true;
    notifier.join();
}

}  // namespace
}  // namespace Quarn
