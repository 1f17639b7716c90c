// Turning the modification counts a cache holds into the list of changes (code 289, and the
// same comparison for a local file): unchanged entries go, changed ones become KOne, ones
// gone from the file KUnknown, vanished records are dropped, and catalogs locked as a whole
// collapse; a host that cannot compare leaves every entry changed.

#include "DBEngine/Sessions/RCCompareModCounts.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <vector>

#include "DBEngine/Fields/tests/HostedCallTest.h"
#include "DBEngine/Sessions/DBRemoteCalls.h"
#include "DBEngine/Sessions/tests/TreeDump.h"
#include "Support/Runtime/tests/TestSeed.h"

namespace Quarn::FieldTest {
namespace {

using TransferTest::Dump;
using TransferTest::Tree;

Path Join(std::initializer_list<const HBAbstractKey*> parts) {
    Path path{std::in_place, 0};
    for (const HBAbstractKey* part : parts) path.Append(*part);
    return path;
}
Path Account(uint64_t n) {
    const HBSerialKey<5> key(n);
    return Join({&KUserAccounts, &KItems, &key});
}
Path TableMember(uint64_t n) {
    const HBSerialKey<5> key(n);
    return Join({&KTableCatalog, &KItems, &key});
}
Path RecordKey(uint64_t n) {
    const HBSerialKey<9> key(n);
    return Join({&kTable, &KItems, &key});
}
std::string KB(const HBAbstractKey& key) { return TransferTest::Bytes(key); }
std::string Mark(const HBAbstractKey& key) { return KB(key); }

class RCCompareModCountsTest : public HostedCallTest<> {
protected:
    void SetUp() override {
        HostedCallTest::SetUp();
        RegisterEngineRemoteCalls(mHostMap);
        ASSERT_TRUE(mRoot.SetAnchorToRoot(mStorage.get()));
        // The host's file: accounts 1 and 2 at count 5 and 6, a table catalog member at 3.
        HostMember(Account(1), 5);
        HostMember(Account(2), 6);
        HostMember(TableMember(1), 3);
        mTree = std::make_unique<HBTempPosition>(mGuestUser->GetTempFile());
        // What the cache holds: account 1 as the host has it, account 2 older, account 3
        // deleted on the host since, the table member older, a record the host dropped.
        Gathered(Account(1), 5);
        Gathered(Account(2), 4);
        Gathered(Account(3), 1);
        Gathered(TableMember(1), 2);
        Gathered(RecordKey(9), 1);
    }
    void TearDown() override {
        mTree.reset();
        mRoot.Disassociate();
        HostedCallTest::TearDown();
    }
    static bool MakeAbove(HBPosition& at, const HBAbstractKey& key) {
        Path above{std::in_place, 0};
        for (int n = 1; n < key.SubKeyCount(); ++n) {
            Path step{std::in_place, 0};
            key.Extract(step, n);
            above.Append(step);
            if (at.Get(above) != HBPosition::kNode && !at.PutNode(above)) return false;
        }
        return true;
    }
    void HostMember(const Path& member, uint64_t count) {
        ASSERT_TRUE(MakeAbove(mRoot, member) && mRoot.PutNode(member));
        const Path at = Join({&member, &KModCount});
        ASSERT_TRUE(mRoot.Put(at, HBSerialKey<9>(count)));
    }
    void Gathered(const Path& member, uint64_t count) {
        ASSERT_TRUE(MakeAbove(*mTree, member));
        ASSERT_TRUE(mTree->Put(member, HBSerialKey<9>(count)));
    }
    // The list of changes the comparison should leave.
    static Tree Expected(const std::string& prefix = "") {
        Tree expected;
        const Path accounts = Join({&KUserAccounts, &KItems});
        HBKey<3> access{std::in_place, 0}, one{std::in_place, 0};
        KUserAccounts.Extract(access, 1);
        KUserAccounts.Extract(one, 2);
        expected[prefix + KB(access)] = "<node>";
        expected[prefix + KB(KUserAccounts)] = "<node>";
        expected[prefix + KB(accounts)] = "<node>";
        expected[prefix + KB(Account(2))] = Mark(KOne);
        expected[prefix + KB(Account(3))] = Mark(KUnknown);
        HBKey<3> catalog{std::in_place, 0};
        KTableCatalog.Extract(catalog, 1);
        expected[prefix + KB(catalog)] = "<node>";
        expected[prefix + KB(KTableCatalog)] = Mark(KOne);  // collapsed
        return expected;
    }

    HBPosition mRoot;
    std::unique_ptr<HBTempPosition> mTree;
};

TEST_F(RCCompareModCountsTest, ALocalFileIsComparedInPlace) {
    HBPosition tree(*mTree);
    EXPECT_FALSE(RCCompareModCounts::CompareModCounts(mRoot, tree, Path{std::in_place, 0}));
    EXPECT_EQ(Dump(*mTree, Path{std::in_place, 0}), Expected());
}

TEST_F(RCCompareModCountsTest, TheHostComparesForItsLoggedInGuest) {
    RCCompareModCounts call(*mGuest);
    call.mSessionID = kGuestSession;
    ASSERT_TRUE(call.Call(mFileId, *mTree));
    EXPECT_EQ(Dump(*mTree, KTemp), Expected());
    EXPECT_EQ(mRequestCapacity, 16214u);
    // Nothing changed: an empty list comes back.
    HBTempPosition same(mGuestUser->GetTempFile());
    ASSERT_TRUE(MakeAbove(same, Account(1)) && same.Put(Account(1), HBSerialKey<9>(5)));
    RCCompareModCounts again(*mGuest);
    again.mSessionID = kGuestSession;
    ASSERT_TRUE(again.Call(mFileId, same));
    EXPECT_TRUE(Dump(same, KTemp).empty());
}

TEST_F(RCCompareModCountsTest, StrangersAreRefused) {
    for (Stranger who : kStrangers) {
        SCOPED_TRACE(Describe(who));
        ActAs(who);
        RCCompareModCounts call(*mGuest);
        call.mSessionID = kGuestSession;
        EXPECT_FALSE(call.Call(mHosted->mRemoteMainFileId, *mTree));
        EXPECT_EQ(HBPosition::kNoEntry, mTree->Get(KTemp));
    }
}

TEST_F(RCCompareModCountsTest, WithoutAComparisonEveryEntryIsChanged) {
    HBPosition tree(*mTree);
    RCCompareModCounts::SetAllModified(tree, Path{std::in_place, 0});
    Tree expected = Expected();
    expected[KB(Account(1))] = Mark(KOne);
    expected[KB(Account(3))] = Mark(KOne);
    const Path items = Join({&kTable, &KItems});
    HBKey<5> table{std::in_place, 0};
    table = kTable;
    expected[KB(table)] = "<node>";
    expected[KB(items)] = "<node>";
    expected[KB(RecordKey(9))] = Mark(KOne);
    EXPECT_EQ(Dump(*mTree, Path{std::in_place, 0}), expected);
}

// Random caches against random files: every gathered entry must end as the model says
// (gone when its count matches or a record vanished, KOne when it differs, KUnknown when
// the file lost it), with exactly the nodes above what remains, whole levels that match
// dropped, and true only when nothing remains.
TEST_F(RCCompareModCountsTest, RandomCachesEndAsTheModelSays) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const HBSerialKey<5> plain(0x21), deep(0x22), middle(7);
    std::vector<Path> universe;
    for (const HBAbstractKey* top : {static_cast<const HBAbstractKey*>(&kTable), static_cast<const HBAbstractKey*>(&plain)})
        for (const HBAbstractKey* mid : {static_cast<const HBAbstractKey*>(&KItems), static_cast<const HBAbstractKey*>(&middle)})
            for (uint64_t n = 1; n <= 8; ++n) {
                const HBSerialKey<9> leaf(n);
                universe.push_back(Join({top, mid, &leaf}));
            }
    for (uint64_t group = 1; group <= 2; ++group)
        for (uint64_t n = 1; n <= 5; ++n) {
            const HBSerialKey<5> below(group);
            const HBSerialKey<9> leaf(n);
            universe.push_back(Join({&deep, &middle, &below, &leaf}));
        }
    const Path records = Join({&kTable, &KItems});
    std::map<std::string, uint64_t> inFile;  // path bytes -> the file's count
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        for (const Path& path : universe)
            if (random() % 4 == 0) {
                const uint64_t count = 1 + random() % 2;
                HostMember(path, count);
                inFile[KB(path)] = count;
            }
        HBTempPosition tree(mGuestUser->GetTempFile());
        const bool onlySame = random() % 4 == 0;
        Tree expected;
        for (const Path& path : universe) {
            const auto found = inFile.find(KB(path));
            if (random() % 2 == 0 || (onlySame && found == inFile.end())) continue;
            const uint64_t count = onlySame ? found->second : 1 + random() % 2;
            ASSERT_TRUE(MakeAbove(tree, path) && tree.Put(path, HBSerialKey<9>(count)));
            std::string mark;
            if (found == inFile.end()) {
                Path above{std::in_place, 0};
                path.Extract(above, 1);
                Path second{std::in_place, 0};
                path.Extract(second, 2);
                above.Append(second);
                if (path.SubKeyCount() != 3 || above != records) mark = Mark(KUnknown);
            } else if (found->second != count) {
                mark = Mark(KOne);
            }
            if (mark.empty()) continue;
            expected[KB(path)] = mark;
            Path above{std::in_place, 0};
            for (int n = 1; n < path.SubKeyCount(); ++n) {
                Path step{std::in_place, 0};
                path.Extract(step, n);
                above.Append(step);
                expected[KB(above)] = "<node>";
            }
        }
        HBPosition at(tree);
        EXPECT_EQ(RCCompareModCounts::CompareModCounts(mRoot, at, Path{std::in_place, 0}), expected.empty());
        EXPECT_EQ(Dump(tree, Path{std::in_place, 0}), expected);
    }
}

}  // namespace
}  // namespace Quarn::FieldTest
