// Finds on a hosted file whose host is this process: the criteria of the file's own
// occurrence are searched by the host in one query program, and the records found equal
// the same find run over the host's file here, within a found set as over all records;
// paths that meet on the host share one program, and a path that crosses between the
// host and this process is solved on each side.

#include "DBEngine/Find/DBFindRowSolver.h"

#include <gtest/gtest.h>

#include <map>
#include <tuple>
#include <memory>

#include "DBEngine/Fields/tests/HostedCallTest.h"
#include "DBEngine/Fields/tests/SerialFieldFile.h"
#include "DBEngine/Find/DBFind.h"
#include "DBEngine/Find/DBFinder.h"
#include "DBEngine/Find/DBRemoteQueryProgram.h"
#include "DBEngine/Find/DBTimeRegex.h"
#include "DBEngine/Find/tests/JoinTestSupport.h"
#include "DBEngine/Schema/DBSchema.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sessions/DBRemoteCalls.h"
#include "DBEngine/Sets/DBMetaTree.h"
#include "DBEngine/Sets/DBRidList.h"
#include "DBEngine/Sets/tests/SetTestSupport.h"

namespace Quarn::TransactionTest {
namespace {

// The host's file user of the served file, with the test's proxies.
class HostTables : public NetHostInternalFileUser {
public:
    using NetHostInternalFileUser::NetHostInternalFileUser;
    DBTableProxy* GetTableProxy(const HBSerialKey<5>& table) const override {
        auto found = mProxies.find(table.GetSerialKeyValue());
        return found == mProxies.end() ? nullptr : found->second;
    }
    std::map<uint64_t, DBTableProxy*> mProxies;
};

// A hosted file whose host is of version 2, which knows no date or time patterns.
class VersionTwoHost : public HBFile {
public:
    using HBFile::HBFile;
    uint32_t GetRemoteHostVersion() const override { return 2; }
};

class HostedFinds : public FieldTest::HostedCallTest<HostTables, VersionTwoHost, Joins> {
protected:
    static constexpr uint64_t kRecords = 30, kChildren = 20;

    void SetUp() override {
        HostedCallTest::SetUp();
        RegisterEngineRemoteCalls(mHostMap);
        mHosted->mHostFileNumber = uint32_t(mStorage->mSerialNumber);
        for (uint64_t id = 1; id <= kRecords; ++id) Seed(kTableA, id, {{kNumber, std::to_string(id % 7)}});
        // Children: kA links to a parent's number, kB a number of their own.
        for (uint64_t id = 1; id <= kChildren; ++id)
            Seed(kTableB, id, {{kA, std::to_string(id % 5)}, {kB, std::to_string(id % 4)}});
        BuildIndexes();
        for (const uint64_t field : {kA, kB}) {
            DBIndexSetPtr set;
            (void)set.Reset(*mUser, Key5(kTableB), Key5(field));
            ASSERT_TRUE(set);
            ASSERT_EQ(0, int(set->IndexAll(DBField::kIndexKind0)));
        }
        mParents = Occurrence(kTableA);
        mChildren = Occurrence(kTableB);
        const HBSerialKey<5> down = Relate(mParents, mChildren);
        SetPredicates(down, {DBJoinPred(DBJoinPred::kEqual, Key5(kNumber), Key5(kA))});
        auto guest = std::make_unique<TablesUser>(Locale(Locale::kEnglish), &mGuestSession, mGuestFile.get());
        for (const auto& [key, table, count] :
             {std::tuple{kTableA, kTableA, kRecords}, std::tuple{mParents.GetSerialKeyValue(), kTableA, kRecords},
              std::tuple{kTableB, kTableB, kChildren}, std::tuple{mChildren.GetSerialKeyValue(), kTableB, kChildren}}) {
            mHostProxies.push_back(std::make_unique<SetTest::StoredTableProxy>(*mHostUser, Key5(table)));
            mHostUser->mProxies[key] = mHostProxies.back().get();
            // The guest's table holds the host's records.
            mGuestProxies.push_back(std::make_unique<SetTest::StoredTableProxy>(*guest, Key5(table)));
            for (uint64_t id = 1; id <= count; ++id) mGuestProxies.back()->mMaster->Add(Rid(id));
            guest->mProxies[key] = mGuestProxies.back().get();
        }
        mGuestUser = std::move(guest);
        mPeer.mOnPerform = [this](uint32_t, uint32_t capacity, Bytes& transaction, Bytes&) {
            if (transaction.size() >= 2 && (transaction[0] << 8 | transaction[1]) == DBRemoteQueryProgram::kOpCode)
                ++mPrograms;
            transaction = Dispatch(transaction, capacity);
            return PeerOutcome{};
        };
    }
    void TearDown() override {
        for (auto& proxy : mHostProxies) proxy->ClearIndexSets();
        for (auto& proxy : mGuestProxies) proxy->ClearIndexSets();
        if (auto* guest = dynamic_cast<TablesUser*>(mGuestUser.get())) guest->mProxies.clear();
        mGuestProxies.clear();
        mGuestUser.reset();
        if (mHostUser) mHostUser->mProxies.clear();
        mHostProxies.clear();
        HostedCallTest::TearDown();
    }

    // A find of the number on the parents' occurrence, for the user.
    static std::unique_ptr<DBFind> NumberFind(DBFileUser& user, const HBSerialKey<5>& occurrence, const char* number,
                                              bool omit, bool dated = false) {
        return NumberFind(user, occurrence, occurrence, kNumber, number, omit, dated);
    }
    // A find on the occurrence of a number in a field of the criterion's occurrence.
    static std::unique_ptr<DBFind> NumberFind(DBFileUser& user, const HBSerialKey<5>& occurrence,
                                              const HBSerialKey<5>& criterion, uint64_t field, const char* number,
                                              bool omit, bool dated = false) {
        return CriteriaFind(user, occurrence, {{criterion, field, number}}, omit, dated);
    }
    struct Criterion {
        HBSerialKey<5> mOccurrence;
        uint64_t mField;
        const char* mNumber;
    };
    // A find on the occurrence of one request holding every criterion.
    static std::unique_ptr<DBFind> CriteriaFind(DBFileUser& user, const HBSerialKey<5>& occurrence,
                                                const std::vector<Criterion>& criteria, bool omit,
                                                bool dated = false) {
        auto find = std::make_unique<DBFind>(user, occurrence);
        auto row = std::make_unique<DBFindRow>(*find, omit);
        for (const Criterion& criterion : criteria) {
            auto finder = std::make_unique<DBFinder>(DBFieldSpec(criterion.mOccurrence, Key5(criterion.mField), 1),
                                                     DBFinder::kKeyMatch);
            unistring text;
            text.AppendAscii(criterion.mNumber);
            TextBuffer buffer;
            buffer.Set(text);
            DBMetaTree::MakeIndexKey(finder->mBeginKey, buffer, user.GetLocale(), kDBNumber, nullptr);
            if (dated) finder->mTimeRegex = std::make_unique<DBTimeRegex>();
            row->OnlyAdd(std::move(finder));
        }
        find->AppendRow(std::move(row));
        return find;
    }

    HBSerialKey<5> mParents{std::in_place, 0}, mChildren{std::in_place, 0};
    std::vector<std::unique_ptr<SetTest::StoredTableProxy>> mHostProxies, mGuestProxies;
    int mPrograms = 0;
};

TEST_F(HostedFinds, TheHostSearchesTheOccurrencesCriteriaAsTheFileDoesHere) {
    for (const char* number : {"3", "0", "9"}) {
        for (const bool omit : {false, true}) {
            SCOPED_TRACE(std::string(number) + (omit ? " omitted" : ""));
            const std::unique_ptr<DBFind> here = NumberFind(*mUser, mParents, number, omit);
            DBTempRidList expected(*mUser);
            const DBError local = here->Find(expected);
            const std::unique_ptr<DBFind> there = NumberFind(*mGuestUser, mParents, number, omit);
            DBTempRidList found(*mGuestUser);
            const int before = mPrograms;
            EXPECT_EQ(int(local), int(there->Find(found)));
            EXPECT_EQ(mPrograms, before + 1) << "one program per search";
            EXPECT_EQ(Show(IdsOf(&found)), Show(IdsOf(&expected)));
        }
    }
}

// Within a found set the host searches that set only (KMasterList).
TEST_F(HostedFinds, AFindWithinAFoundSetSendsTheSet) {
    DBTempRidList within(*mGuestUser), same(*mUser);
    for (uint64_t id : {3u, 10u, 11u, 17u, 24u, 29u}) {
        within.Add(Rid(id));
        same.Add(Rid(id));
    }
    const std::unique_ptr<DBFind> there = NumberFind(*mGuestUser, mParents, "3", false);
    DBTempRidList found(*mGuestUser);
    Task task(137, 1, 0, 0);
    task.Begin();
    ASSERT_EQ(0, int(there->Find(found, within, false, task)));
    EXPECT_EQ(Show(IdsOf(&found)), Show(Ids{3, 10, 17, 24}));
    const std::unique_ptr<DBFind> here = NumberFind(*mUser, mParents, "3", false);
    DBTempRidList expected(*mUser);
    ASSERT_EQ(0, int(here->Find(expected, same, false, task)));
    EXPECT_EQ(Show(IdsOf(&found)), Show(IdsOf(&expected)));
}

// Criteria on a related occurrence of the same hosted file: the host searches the
// children, carries them back to the parents and sends the parents' list, in one program.
TEST_F(HostedFinds, ARelatedOccurrenceOnTheSameHostIsSolvedThereInOneProgram) {
    for (const char* number : {"1", "3", "0", "7"}) {
        for (const bool omit : {false, true}) {
            SCOPED_TRACE(std::string(number) + (omit ? " omitted" : ""));
            const std::unique_ptr<DBFind> here = NumberFind(*mUser, mParents, mChildren, kB, number, omit);
            DBTempRidList expected(*mUser);
            const DBError local = here->Find(expected);
            const std::unique_ptr<DBFind> there = NumberFind(*mGuestUser, mParents, mChildren, kB, number, omit);
            DBTempRidList found(*mGuestUser);
            const int before = mPrograms;
            EXPECT_EQ(int(local), int(there->Find(found)));
            EXPECT_EQ(mPrograms, before + 1);
            EXPECT_EQ(Show(IdsOf(&found)), Show(IdsOf(&expected)));
        }
    }
    // Children with kB 1 are 1, 5, 9, 13, 17; their kA 1, 0, 4, 3, 2: every parent number
    // but 5 and 6.
    const std::unique_ptr<DBFind> there = NumberFind(*mGuestUser, mParents, mChildren, kB, "1", false);
    DBTempRidList found(*mGuestUser);
    ASSERT_EQ(0, int(there->Find(found)));
    Ids expected;
    for (uint64_t id = 1; id <= kRecords; ++id)
        if (id % 7 < 5) expected.insert(id);
    EXPECT_EQ(Show(IdsOf(&found)), Show(expected));
}

// Criteria on two occurrences of the children reached through the parents, and on the
// find's own occurrence (children too), all in the hosted file: one program searches the
// two, carries each to the parents and intersects them there, carries that to the find's
// occurrence, searches its own criteria (within the found set, when the find has one) and
// intersects again. Its records equal those of the same find here.
TEST_F(HostedFinds, PathsOnOneHostAreSolvedInOneProgram) {
    auto& guest = static_cast<TablesUser&>(*mGuestUser);
    // Children whose kA or kB names a parent's number.
    const HBSerialKey<5> byA = Occurrence(kTableB), byB = Occurrence(kTableB);
    SetPredicates(Relate(mParents, byA), {DBJoinPred(DBJoinPred::kEqual, Key5(kNumber), Key5(kA))});
    SetPredicates(Relate(mParents, byB), {DBJoinPred(DBJoinPred::kEqual, Key5(kNumber), Key5(kB))});
    for (const HBSerialKey<5>& occurrence : {byA, byB}) {
        mGuestProxies.push_back(std::make_unique<SetTest::StoredTableProxy>(guest, Key5(kTableB)));
        for (uint64_t id = 1; id <= kChildren; ++id) mGuestProxies.back()->mMaster->Add(Rid(id));
        guest.mProxies[occurrence.GetSerialKeyValue()] = mGuestProxies.back().get();
    }
    struct Case {
        const char* own;
        const char* first;
        const char* second;
        bool omit;
    };
    for (const Case& c : {Case{"1", "2", "3", false}, Case{"2", "0", "0", false}, Case{"3", "1", "2", true},
                          Case{"0", "4", "1", false}, Case{"1", "3", "9", false}}) {
        SCOPED_TRACE(std::string(c.own) + " " + c.first + " " + c.second + (c.omit ? " omitted" : ""));
        const std::vector<Criterion> criteria = {{mChildren, kB, c.own}, {byA, kB, c.first}, {byB, kA, c.second}};
        const std::unique_ptr<DBFind> here = CriteriaFind(*mUser, mChildren, criteria, c.omit);
        DBTempRidList expected(*mUser);
        const DBError local = here->Find(expected);
        const std::unique_ptr<DBFind> there = CriteriaFind(*mGuestUser, mChildren, criteria, c.omit);
        DBTempRidList found(*mGuestUser);
        const int before = mPrograms;
        EXPECT_EQ(int(local), int(there->Find(found)));
        EXPECT_EQ(mPrograms, before + 1);
        EXPECT_EQ(Show(IdsOf(&found)), Show(IdsOf(&expected)));

        // Within a found set: the set goes up as the own search's master list.
        DBTempRidList within(*mGuestUser), same(*mUser);
        for (uint64_t id = 1; id <= kChildren; id += 3) {
            within.Add(Rid(id));
            same.Add(Rid(id));
        }
        Task task(137, 1, 0, 0);
        task.Begin();
        DBTempRidList inSet(*mGuestUser), expectedInSet(*mUser);
        const DBError localInSet = here->Find(expectedInSet, same, false, task);
        const int beforeInSet = mPrograms;
        EXPECT_EQ(int(localInSet), int(there->Find(inSet, within, false, task)));
        EXPECT_EQ(mPrograms, beforeInSet + 1);
        EXPECT_EQ(Show(IdsOf(&inSet)), Show(IdsOf(&expectedInSet)));
    }
}

// The children's occurrence moved into a file of its own, named by a file reference that
// each file user resolves: for the file here to the hosted file, for the guest to the
// file here. A find from the parents to the children's criteria then crosses between the
// host and this process, in either direction (the host searches and sends the join
// values, joined here; or the records found here go to the host as join values), and
// finds what the same find finds when every occurrence lies in one file here.
TEST_F(HostedFinds, APathCrossingBetweenTheHostAndThisProcessIsSolvedOnEachSide) {
    struct Case {
        const char* number;
        bool omit;
    };
    const std::vector<Case> cases = {{"1", false}, {"3", false}, {"0", true}, {"7", false}, {"2", true}};
    std::vector<Ids> expected;
    for (const Case& c : cases) {
        const std::unique_ptr<DBFind> here = NumberFind(*mUser, mParents, mChildren, kB, c.number, c.omit);
        DBTempRidList found(*mUser);
        const DBError error = here->Find(found);
        ASSERT_TRUE(error == 0 || error == DBError(DBFind::kNothingFound)) << int(error);
        expected.push_back(IdsOf(&found));
    }

    const HBSerialKey<5> reference = Key5(9);
    {
        DBSchema schema(*mUser);
        ASSERT_EQ(0, int(schema.GetTableAliasCatalog().Open()));
        DBTableAlias children(schema.GetTableAliasCatalog(), mChildren);
        ASSERT_EQ(0, int(children.Open()));
        children.SetDefinition(reference, Key5(kTableB));
        ASSERT_EQ(0, int(children.Commit(true, nullptr)));
        ASSERT_EQ(0, int(schema.Commit(nullptr)));
        HBSerialKey<5> file{std::in_place, 0}, table{std::in_place, 0};
        ASSERT_TRUE(DBTableAlias(*mUser, mChildren).GetDefinition(file, table));
        ASSERT_EQ(file, reference);
    }
    mGuestUser->AddReference();  // the alias cache holds counted references to it
    auto& guest = static_cast<TablesUser&>(*mGuestUser);
    DBTableProxy* const guestChildren = guest.mProxies[mChildren.GetSerialKeyValue()];
    DBTableProxy* const localChildren = mTables->mProxies[mChildren.GetSerialKeyValue()];
    DBFileUser::AliasInfo toGuest, toHere;
    toGuest.mFileUser = mGuestUser.get();
    toHere.mFileUser = mUser.get();
    mUser->SetAlias(reference, toGuest, true);
    mTables->mProxies[mChildren.GetSerialKeyValue()] = guestChildren;
    mGuestUser->SetAlias(reference, toHere, true);
    guest.mProxies[mChildren.GetSerialKeyValue()] = localChildren;

    for (DBFileUser* user : {mUser.get(), mGuestUser.get()}) {
        for (size_t i = 0; i < cases.size(); ++i) {
            SCOPED_TRACE(std::string(user == mUser.get() ? "here, children hosted: " : "hosted, children here: ") +
                         cases[i].number + (cases[i].omit ? " omitted" : ""));
            const std::unique_ptr<DBFind> find =
                NumberFind(*user, mParents, mChildren, kB, cases[i].number, cases[i].omit);
            DBTempRidList found(*user);
            const int before = mPrograms;
            const DBError error = find->Find(found);
            EXPECT_TRUE(error == 0 || error == DBError(DBFind::kNothingFound)) << int(error);
            // The host's side of the path in one program: the children searched and
            // projected, or the values from here joined onto the parents.
            EXPECT_EQ(mPrograms, before + 1);
            EXPECT_EQ(Show(IdsOf(&found)), Show(expected[i]));
        }
    }
    toGuest.mFileUser = nullptr;
    toHere.mFileUser = nullptr;
    mUser->ClearAliasCache();
    mGuestUser->ClearAliasCache();
    guest.mProxies[mChildren.GetSerialKeyValue()] = guestChildren;
    mTables->mProxies[mChildren.GetSerialKeyValue()] = localChildren;
}

// Privileges that hide one field (of any table) and show every other.
class OneFieldHidden : public FieldTest::FixedPrivileges {
public:
    explicit OneFieldHidden(uint64_t field) : mHidden(field) {}
    int GetFieldAccess(const HBSerialKey<5>& table, const HBAbstractKey& field) const override {
        return field == HBSerialKey<5>(mHidden) ? 1 : FixedPrivileges::GetFieldAccess(table, field);
    }
    uint64_t mHidden;
};

// A join field the guest may not view joins nothing: no records, and nothing is sent.
TEST_F(HostedFinds, AJoinFieldWithoutAccessFindsNothingUnsent) {
    OneFieldHidden hidden(kA);
    auto& guest = static_cast<TablesUser&>(*mGuestUser);
    guest.mGlobal = false;
    guest.mPrivileges = &hidden;
    const std::unique_ptr<DBFind> there = NumberFind(*mGuestUser, mParents, mChildren, kB, "1", false);
    DBTempRidList found(*mGuestUser);
    EXPECT_EQ(int(DBFind::kNothingFound), int(there->Find(found)));
    EXPECT_EQ(mPrograms, 0);
    EXPECT_TRUE(IdsOf(&found).empty());
    guest.mGlobal = true;
    guest.mPrivileges = nullptr;
}

// A date or time criterion for a host too old to search it: 508, and nothing is sent.
TEST_F(HostedFinds, ADateCriterionForAnOldHostIsRefusedUnsent) {
    const std::unique_ptr<DBFind> there = NumberFind(*mGuestUser, mParents, "3", false, true);
    DBTempRidList found(*mGuestUser);
    EXPECT_EQ(508, int(there->Find(found)));
    EXPECT_EQ(mPrograms, 0);
    EXPECT_TRUE(IdsOf(&found).empty());
}

}  // namespace
}  // namespace Quarn::TransactionTest
