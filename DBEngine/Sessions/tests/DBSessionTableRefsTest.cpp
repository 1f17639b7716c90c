/*
 * Checks how a session records, with each table's proxy, which occurrences of a file user lead to
 * that table, and how it takes those entries off again. The fixture builds real database files
 * through the schema catalogs, and the tests then call AddTableReferences, RemoveTableReferences
 * or a session event that leads to them, and compare a proxy's reference list with the expected
 * entries. SetUp hands both proxies over with empty lists, and the expected values rely on that.
 * The files refer to one another, so tear-down works in stages: alias caches, file users, then
 * files. Two further tests cover moving row sets between proxies and removing entries while
 * another thread makes proxies.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Locks/tests/ScriptedLockManager.h"
#include "DBEngine/Schema/DBFileRefCatalog.h"
#include "DBEngine/Schema/DBRelationCatalog.h"
#include "DBEngine/Schema/DBSchema.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/File/tests/HBTestSupport.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Tree/HPageLayer.h"
#include "Support/Runtime/SwapStreams.h"

namespace Quarn {
namespace {

using ReferenceList = DBTableProxy::TableReferenceList;

// Starts from an empty key and lets SetSerialKeyValue fill it, so tests can write keys as plain
// numbers; Entries turns them back with GetSerialKeyValue.
HBSerialKey<5> Key(uint64_t value) {
    HBSerialKey<5> key{std::in_place, 0};
    key.SetSerialKeyValue(value);
    return key;
}

// The two files get different table keys, so SetUp can tell from GetTableKey that each proxy
// belongs to the table meant.
const HBSerialKey<5> kTableA = Key(129);
const HBSerialKey<5> kTableB = Key(130);

// One entry of a reference list, comparable and printable.
struct Entry {
    uint64_t occurrence;
    // Compared by address and not dereferenced here, so a test may pass the address of a local int
    // as a foreign owner.
    const void* owner;
    // Either 0 or ReferenceList::kHasCascade in these tests.
    uint32_t value;
    bool operator==(const Entry&) const = default;
};

// gtest finds this operator through Entry's namespace and uses it to print the lists when a
// comparison fails.
std::ostream& operator<<(std::ostream& out, const Entry& entry) {
    return out << "{" << entry.occurrence << " " << entry.owner << " " << entry.value << "}";
}

// Keeps the order of the list, so comparisons depend on it: MainInOther must name mPlain before
// mCascading.
std::vector<Entry> Entries(const DBTableProxy& proxy) {
    std::vector<Entry> entries;
    for (const ReferenceList::Entry& entry : proxy.GetFileReferences().Copy())
        entries.push_back({entry.mOccurrence.GetSerialKeyValue(), entry.mOwner, entry.mValue});
    return entries;
}

// Two database files open in one session: Main has its own table A with an occurrence,
// references to Other (open) and to Missing (never there), two occurrences of Other's table
// B (the second related to Main's own occurrence so that deleting in B cascades) and one
// of a table of Missing. Other has table B and no occurrences.
class DBSessionTableRefsTest : public HBTest::EngineTest {
protected:
    // The user is built on the file and the file on the storage. Members are destroyed in reverse
    // order, so even without TearDown the user would be released first and the storage last.
    struct OpenFile {
        std::unique_ptr<HBFile> storage;
        std::unique_ptr<DBFile> file;
        RefCountedObjPtr<DBFileUser> user;
    };

    void SetUp() override {
        unistring::SetupEncodingTable();
        HBTest::EngineTest::SetUp();
        HPageLayer::Install();
        mMain = MakeFile("Main.qx7", kTableA);
        mOther = MakeFile("Other.qx7", kTableB);
        DBFileUser& main = *mMain->user;
        // The references come first because their keys form the file part of the occurrences
        // below; KLocalToFile takes that place for Main's own table.
        mToOther = AddReference(main, "Other", "Other.qx7");
        mToMissing = AddReference(main, "Missing", "Missing.qx7");
        mLocal = AddOccurrence(main, KLocalToFile, kTableA);
        mPlain = AddOccurrence(main, mToOther, kTableB);
        mCascading = AddOccurrence(main, mToOther, kTableB);
        // Names table B as well, so if tables were matched by key without regard to the file, this
        // occurrence would show up as an extra entry in Other's list.
        mUnreachable = AddOccurrence(main, mToMissing, kTableB);
        // Deleting a record of the right side (B) deletes the related left ones (A).
        Relate(main, mLocal, mCascading, DBRelation::kDeleteLeftWithRight);
        // Each proxy is taken from the file user that owns the table, since that is where
        // occurrences are expected to register, including Main's occurrences of table B.
        mMainTable = main.GetTableProxy(kTableA);
        mOtherTable = mOther->user->GetTableProxy(kTableB);
        // A fatal failure in SetUp skips the test body, but gtest still runs TearDown, which
        // therefore checks its pointers.
        ASSERT_TRUE(mMainTable && mOtherTable);
        ASSERT_EQ(mMainTable->GetTableKey(), kTableA);
        ASSERT_EQ(mOtherTable->GetTableKey(), kTableB);
        // The schema edits above registered Main's occurrences already; each test starts
        // from none.
        mSession.RemoveTableReferences(main);
        ASSERT_TRUE(Entries(*mMainTable).empty() && Entries(*mOtherTable).empty());
    }
    // Goes through the files once per stage instead of finishing one file at a time, because an
    // alias cache entry holds a file user that may belong to another file. The null checks cover
    // tests that make no third file, the test that drops Main's user, and a SetUp that stopped
    // early.
    void TearDown() override {
        for (OpenFile* open : {mThird.get(), mOther.get(), mMain.get()}) {
            if (!open) continue;
            if (open->user) open->user->ClearAliasCache();
        }
        for (OpenFile* open : {mThird.get(), mMain.get(), mOther.get()}) {
            // The session has to let go of the user while the object still exists; the fixture's
            // counted reference is dropped afterwards.
            if (open && open->user) mSession.RemoveFileUser(*open->user);
            if (open) open->user = nullptr;
        }
        for (OpenFile* open : {mThird.get(), mMain.get(), mOther.get()}) {
            if (!open) continue;
            // The DBFile was built on a plain pointer to the storage, so it goes before the
            // storage is closed.
            open->file.reset();
            if (open->storage && open->storage->IsOpen()) open->storage->Close();
        }
        mThird.reset();
        mMain.reset();
        mOther.reset();
        HBTest::EngineTest::TearDown();
    }

    // A new database file holding the table, and a file user of it listed in the session.
    std::unique_ptr<OpenFile> MakeFile(const std::string& name, const HBSerialKey<5>& table) {
        auto open = std::make_unique<OpenFile>();
        open->storage = std::make_unique<HBFile>(PathOf(name));
        // EXPECT instead of ASSERT, because gtest's fatal assertions need a function that returns
        // void; a failure is recorded and the helper carries on.
        EXPECT_TRUE(open->storage->CreateOpen(nullptr));
        open->file = std::make_unique<DBFile>(open->storage.get());
        open->user = new DBFileUser(Locale(Locale::kEnglish), &mSession, open->file.get());
        HBPosition fields(open->storage.get(), MakeKey({&table, &KCatalog}));
        fields.Disassociate();
        HBPosition member(open->storage.get(), MakeKey({&KTableCatalog, &KItems, &table}));
        member.Disassociate();
        // Giving the session to the constructor does not replace this step; the user is listed
        // last, once the table is in the file.
        mSession.AddFileUser(*open->user);
        return open;
    }
    // Appends the parts from the root downwards. They are passed by pointer because they are of
    // different key types behind a common base, which a list of values could not hold.
    static HBKey<HBAbstractKey::kMaxLength> MakeKey(std::initializer_list<const HBAbstractKey*> parts) {
        HBKey<HBAbstractKey::kMaxLength> path{std::in_place, 0};
        for (const HBAbstractKey* part : parts) path.Append(*part);
        return path;
    }
    // Returns the key by which occurrences name the other file. The path need not lead to a file:
    // Missing.qx7 is committed in the same way although no test creates it.
    HBSerialKey<5> AddReference(DBFileUser& user, const char* name, const std::string& file) {
        DBFileReference reference(*user.GetFileRefCatalog());
        EXPECT_EQ(reference.Create(nullptr), 0);
        unistring text;
        text.ConvertFromStdString(name, 1);
        EXPECT_EQ(reference.SetName(text), 0);
        EXPECT_TRUE(reference.SetUniversalPathList({PathOf(file)}));
        EXPECT_EQ(reference.Commit(true, nullptr), 0);
        HBSerialKey<5> key{std::in_place, 0};
        key = reference.GetKey();
        return key;
    }
    // The file part is an abstract key because it may be a reference's key or KLocalToFile. There
    // are two commits: the occurrence goes into its catalog first, then the schema as a whole is
    // committed.
    static HBSerialKey<5> AddOccurrence(DBFileUser& user, const HBAbstractKey& file, const HBSerialKey<5>& table) {
        DBSchema schema(user);
        DBTableAliasCatalog& occurrences = schema.GetTableAliasCatalog();
        EXPECT_EQ(occurrences.Open(), 0);
        DBTableAlias occurrence(occurrences, KNull);
        EXPECT_EQ(occurrence.Create(nullptr), 0);
        HBSerialKey<5> fileKey{std::in_place, 0};
        fileKey = file;
        occurrence.SetDefinition(fileKey, table);
        EXPECT_EQ(occurrence.Commit(true, nullptr), 0);
        HBSerialKey<5> key{std::in_place, 0};
        key = occurrence.GetKey();
        EXPECT_EQ(schema.Commit(nullptr), 0);
        return key;
    }
    // Works in two rounds: the first creates the relation and learns its key, the second opens it
    // again by that key to store the options, which SetTables has no argument for.
    static void Relate(DBFileUser& user, const HBSerialKey<5>& left, const HBSerialKey<5>& right, uint32_t options) {
        DBSchema schema(user);
        DBRelationCatalog& relations = schema.GetRelationCatalog();
        ASSERT_EQ(relations.Open(), 0);
        HBSerialKey<5> key{std::in_place, 0};
        {
            DBRelation relation(relations, KNull);
            ASSERT_EQ(relation.Create(nullptr), 0);
            ASSERT_EQ(relation.SetTables(left, right), 0);
            ASSERT_EQ(relation.Commit(true, nullptr), 0);
            key = relation.GetKey();
        }
        {
            DBRelation relation(relations, key);
            ASSERT_EQ(relation.Open(), 0);
            DBRelation::Definition definition;
            // The stored definition is replaced as a whole, so both tables have to be given again
            // beside the options.
            definition.mLeftTable = left;
            definition.mRightTable = right;
            definition.mOptions = options;
            StringSwapStream bytes;
            definition.Write(bytes);
            // A named copy keeps the bytes alive while SetMemberData takes their address and
            // length.
            const std::string stored = bytes.str();
            relation.SetMemberData(KType, stored.data(), stored.size());
            ASSERT_EQ(relation.Commit(true, nullptr), 0);
        }
        ASSERT_EQ(schema.Commit(nullptr), 0);
    }

    // What Main's occurrences of Other's table register with its proxy.
    std::vector<Entry> MainInOther() const {
        // Needs Main's file user: once a test has reset it, the owner would come out as null.
        const void* main = mMain->user.Get();
        // mCascading carries the flag because Relate made it the right side of a relation with
        // kDeleteLeftWithRight. mLocal, on the left side, is registered with 0.
        return {{mPlain.GetSerialKeyValue(), main, 0},
                {mCascading.GetSerialKeyValue(), main, ReferenceList::kHasCascade}};
    }

    // Declared before the session, so it is constructed earlier and destroyed later.
    LockTest::ScriptedLockManager mLocks;
    DBSession mSession{7};
    std::unique_ptr<OpenFile> mMain, mOther, mThird;
    HBSerialKey<5> mToOther{std::in_place, 0}, mToMissing{std::in_place, 0};
    HBSerialKey<5> mLocal{std::in_place, 0}, mPlain{std::in_place, 0}, mCascading{std::in_place, 0},
        mUnreachable{std::in_place, 0};
    // Borrowed from the file users, not owned. After a test has dropped Main's user, it reads
    // mOtherTable alone.
    DBTableProxy* mMainTable = nullptr;
    DBTableProxy* mOtherTable = nullptr;
};

TEST_F(DBSessionTableRefsTest, EachModeListsItsOccurrencesWithTheCascadeFlag) {
    // Holds a table with the same key as Other's, so a match by table key alone would put entries
    // on the wrong proxy; the loop checks that this one stays empty.
    mThird = MakeFile("Third.qx7", kTableB);
    const DBFileUser& main = *mMain->user;
    const void* owner = &main;
    const std::vector<Entry> local = {{mLocal.GetSerialKeyValue(), owner, 0}};
    const struct {
        const char* what;
        const DBFileUser* other;
        std::vector<Entry> inMain, inOther;
    } cases[] = {
        {"all references", nullptr, local, MainInOther()},
        {"the file user itself: all references", &main, local, MainInOther()},
        {"the file just opened: its tables only, none of the file's own", mOther->user.Get(), {}, MainInOther()},
        {"a file that no occurrence leads to", mThird->user.Get(), {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        mSession.AddTableReferences(main, c.other);
        EXPECT_EQ(Entries(*mMainTable), c.inMain);
        EXPECT_EQ(Entries(*mOtherTable), c.inOther);
        EXPECT_TRUE(Entries(*mThird->user->GetTableProxy(kTableB)).empty());
        // Registering again adds nothing.
        mSession.AddTableReferences(main, c.other);
        EXPECT_EQ(Entries(*mOtherTable), c.inOther);
        // Without this, mLocal's entry from the second case would still be listed when the third
        // expects Main's own list to be empty.
        mSession.RemoveTableReferences(main);
    }
}

// The second argument decides what a cached failure means: with nullptr it is taken as the answer,
// with a file user the reference is resolved anew and the cache entry replaced.
TEST_F(DBSessionTableRefsTest, AFailureFromBeforeTheFileOpenedIsTriedAgainOnlyForThatFile) {
    DBFileUser& main = *mMain->user;
    DBFileUser& other = *mOther->user;
    // Other is not open yet: Main's occurrence maps to a table it cannot find, and a
    // failed resolution of the reference is cached.
    mSession.RemoveFileUser(other);
    // Forgets what earlier lookups resolved, so that the next one has to search while Other is not
    // listed.
    main.ClearAliasCache();
    DBTableProxy* unresolved = main.GetTableProxy(mPlain);
    ASSERT_TRUE(unresolved);
    // An unresolved occurrence still yields a proxy, recognisable by this key, so a null check
    // does not detect the failure.
    EXPECT_EQ(unresolved->GetTableKey(), KUnknown);
    DBFileUser::AliasInfo failed;
    // A failed resolution is represented by the session's null file user, not by a null pointer.
    failed.mFileUser = &mSession.GetNullFileUser();
    main.SetAlias(mToOther, failed, true);
    mSession.AddFileUser(other);

    // All references take the cached failure as it stands.
    mSession.AddTableReferences(main, nullptr);
    EXPECT_TRUE(Entries(*mOtherTable).empty());
    // The file just opened is tried again and found.
    mSession.AddTableReferences(main, &other);
    EXPECT_EQ(Entries(*mOtherTable), MainInOther());
    DBFileUser::AliasInfo cached;
    ASSERT_TRUE(main.GetAlias(mToOther, cached));
    // The retry also corrected the cache, so later lookups through this reference find Other.
    EXPECT_EQ(cached.mFileUser.Get(), &other);
}

TEST_F(DBSessionTableRefsTest, RemovingTakesOnlyThatFileUsersEntriesOffEveryProxy) {
    DBFileUser& main = *mMain->user;
    const int window = 0;  // another owner's entry stays
    mOtherTable->GetFileReferences().Add(Key(0xD00001), &window, 0);
    mMainTable->GetFileReferences().Add(Key(0xD00002), &window, ReferenceList::kHasCascade);
    mSession.AddTableReferences(main, nullptr);
    // Three are the foreign entry, mPlain and mCascading; the two on Main's table are the foreign
    // entry and mLocal.
    ASSERT_EQ(Entries(*mOtherTable).size(), 3u);
    ASSERT_EQ(Entries(*mMainTable).size(), 2u);

    mSession.RemoveTableReferences(main);
    EXPECT_EQ(Entries(*mOtherTable), (std::vector<Entry>{{0xD00001, &window, 0}}));
    EXPECT_EQ(Entries(*mMainTable), (std::vector<Entry>{{0xD00002, &window, ReferenceList::kHasCascade}}));
    // The owner is the address of a local variable, so its entries must go before the test body
    // ends; the proxies live on until TearDown.
    mOtherTable->GetFileReferences().RemoveAll(&window);
    mMainTable->GetFileReferences().RemoveAll(&window);
}

TEST_F(DBSessionTableRefsTest, OpeningChangingAndDestroyingKeepTheListsInStep) {
    DBFileUser& main = *mMain->user;
    DBFileUser& other = *mOther->user;
    // Opening Other lists Main's occurrences of it.
    // A bare file has no field dependency lists: they count as out of date (8211).
    EXPECT_EQ(int(mSession.EngineOnOpenFileUser(other, false)), 8211);
    // The entries are registered even though the call above returned a non-zero result.
    EXPECT_EQ(Entries(*mOtherTable), MainInOther());
    EXPECT_TRUE(Entries(*mMainTable).empty());

    // A change of everything in Main lists all of them again, once.
    main.NotifyCatalogChange(KNull, false);
    EXPECT_EQ(Entries(*mOtherTable), MainInOther());
    // mLocal appears now because the change covers all of Main, whereas opening Other listed just
    // the occurrences that lead to Other.
    EXPECT_EQ(Entries(*mMainTable), (std::vector<Entry>{{mLocal.GetSerialKeyValue(), &main, 0}}));

    // Main going leaves no entry behind that a cascading deletion in Other would follow.
    main.ClearAliasCache();
    mSession.RemoveFileUser(main);
    // Gives up the fixture's own reference as well; TearDown then skips this user.
    mMain->user = nullptr;
    EXPECT_TRUE(Entries(*mOtherTable).empty());
}

TEST_F(DBSessionTableRefsTest, ResettingMovesEverySetToItsTablesProxyNow) {
    DBFileUser& main = *mMain->user;
    DBTableProxy* nullTable = mSession.GetNullFileUser().GetTableProxy(kTableA);
    ASSERT_TRUE(nullTable);
    const struct {
        const char* what;
        HBSerialKey<5> table;
        DBTableProxy* registered;
        DBTableProxy* expected;
    } cases[] = {
        {"left on another file's proxy", mLocal, mOtherTable, mMainTable},
        {"left on the null file user's proxy", mLocal, nullTable, mMainTable},
        {"an occurrence of another file's table", mPlain, mMainTable, mOtherTable},
        {"already where it belongs", mLocal, mMainTable, mMainTable},
    };
    std::vector<DBRowSetPtr> sets;
    for (const auto& c : cases) {
        HBKey<16> setKey{std::in_place, 0};
        // Each set gets its own key, 0xD00100 to 0xD00103, because three of the four end on Main's
        // proxy and FindRowSet has to tell them apart.
        setKey.Append(Key(0xD00100 + sets.size()));
        sets.emplace_back(new DBRowSet(main, c.table, *c.registered, setKey, false, true));
        // The proxy's row set lock is held just around the insertion and released at the end of
        // each round, so ResetAllRowSets runs without this thread holding it.
        MutexHolder hold(c.registered->GetRowSetLock());
        c.registered->AddRowSet(sets.back().Get());
    }
    mSession.ResetAllRowSets();
    for (size_t i = 0; i < sets.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.what);
        EXPECT_EQ(sets[i]->GetTableProxy(), c.expected);
        MutexHolder hold(c.expected->GetRowSetLock());
        EXPECT_EQ(c.expected->FindRowSet(main, sets[i]->GetSetKey()), sets[i].Get());
        // In the last case both proxies are the same, and its lock is already held by the outer
        // holder, so it must not be taken again.
        if (c.registered != c.expected) {
            MutexHolder old(c.registered->GetRowSetLock());
            EXPECT_EQ(c.registered->FindRowSet(main, sets[i]->GetSetKey()), nullptr);
        }
    }
}

TEST_F(DBSessionTableRefsTest, RemovingWhileAnotherThreadMakesProxiesLeavesNoEntry) {
    const DBFileUser& main = *mMain->user;
    const DBFileUser& other = *mOther->user;
    // The proxies of Other and the entries they hold.
    auto census = [&other] {
        std::pair<size_t, size_t> counts{0, 0};
        // The callback is a lambda without captures, so the counters travel through the context
        // pointer.
        other.ForEachTableProxy(
            [](const DBTableProxy& proxy, void* context) {
                auto* seen = static_cast<std::pair<size_t, size_t>*>(context);
                ++seen->first;
                seen->second += proxy.GetFileReferences().Copy().size();
            },
            &counts);
        return counts;
    };
    // Other already has proxies from SetUp, so the final count is measured against this number.
    const size_t before = census().first;
    std::atomic<bool> done{false};
    std::thread maker([&] {
        // Each round makes a further proxy for the same table and adds an entry of Main to it,
        // while the main thread is walking the proxies to remove such entries.
        for (int i = 0; i < 200; ++i) other.CreateTableProxy(kTableB)->GetFileReferences().Add(mPlain, &main, 0);
        done.store(true);
    });
    while (!done.load()) mSession.RemoveTableReferences(main);
    maker.join();
    // The last pass of the loop may have gone by a proxy before its entry was added; with the
    // maker finished, one more pass must catch what is left.
    mSession.RemoveTableReferences(main);
    // The 200 new proxies remain, but none of Other's proxies holds an entry.
    EXPECT_EQ(census(), std::make_pair(before + 200, size_t(0)));
}

}  // namespace
}  // namespace Quarn
