/*
 * Tests walks over a catalog's members in key, name and custom order, on an OrderedCatalog that
 * can hide members and mark folders. Several tests repeat their checks in each ordering; Fill
 * names and creates the members so that one list of expected keys serves them all. The index is
 * the state under test: it counts accepted members from 1, is one past the last at the end, and
 * becomes kUnknownIndex when a walk runs off the list or is placed by an entry key.
 */
#include "DBEngine/Catalogs/DBCatalogIterator.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "DBEngine/Catalogs/tests/OrderedCatalogSupport.h"
#include "DBEngine/Locks/tests/ScriptedLockManager.h"

namespace Quarn {
namespace {

using namespace CatalogTest;
using Iterator = DBCatalog::DBMemberIterator;
using LockTest::ScriptedLockManager;

class DBCatalogIteratorTest : public CatalogFile {
protected:
    // n members named m1 ... mn; their keys in creation (= key and custom) order.
    std::vector<uint64_t> Fill(DBCatalog& catalog, int n) {
        std::vector<uint64_t> keys;
        // Names sort as the keys do only up to m9, since m10 comes before m2. A test that fills in
        // more members must not expect the name order to match.
        for (int i = 1; i <= n; ++i) keys.push_back(AddMember(catalog, ("m" + std::to_string(i)).c_str()));
        return keys;
    }
    static constexpr DBCatalog::OrderingID kOrderings[] = {DBCatalog::kKeyOrder, DBCatalog::kNameOrder,
                                                           DBCatalog::kCustomOrder};
};

// Counts the members a walk asks about, accepting all.
class CountingFilter : public DBCatalog::DBMemberFilter {
public:
    // Counts into an int of the test's own, because the iterator takes over the filter. As the
    // count lies outside the object, the const method below can still raise it.
    CountingFilter(DBCatalog& catalog, int& asked) : DBMemberFilter(catalog), mAsked(&asked) {}
    bool MemberSatisfiesFilter(const HBAbstractKey&) const override {
        ++*mAsked;
        return true;
    }
    int* mAsked;
};

TEST_F(DBCatalogIteratorTest, AnEmptyOrUnwrittenListReadsAsEmpty) {
    ScriptedLockManager locks;
    OrderedCatalog catalog(*mUser);
    for (int round = 0; round < 2; ++round) {
        // First no catalog node at all, then a catalog whose lists were never written.
        if (round == 1) {
            DBCatalogMember member(catalog, KNull);
            ASSERT_EQ(member.Create(nullptr), 0);
            ASSERT_EQ(member.Delete(nullptr), 0);
        }
        for (DBCatalog::OrderingID ordering : kOrderings) {
            SCOPED_TRACE(round * 10 + ordering);
            std::unique_ptr<Iterator> it(catalog.MakeIterator(ordering));
            ASSERT_TRUE(it);
            EXPECT_FALSE(it->Next(1));
            EXPECT_EQ(it->GetNumberAccessible(), 0u);
            EXPECT_FALSE(it->Get(1));
            // Starts from a real value, so KUnknown afterwards shows that a failed lookup
            // overwrites the key.
            HBSerialKey<7> key = Serial(9);
            EXPECT_FALSE(it->GetKeyByIndex(1, key));
            EXPECT_EQ(key, KUnknown);
            // A member object is answered even when nothing is current; its key, KUnknown, is what
            // tells.
            EXPECT_EQ(it->GetCurrentMember()->GetKey(), KUnknown);
            // An empty list must refuse a step from this side too.
            it->Reset(Iterator::kEnd);
            EXPECT_FALSE(it->Prev(1));
        }
    }
    EXPECT_EQ(catalog.GetMemberCount(true), 0u);
}

TEST_F(DBCatalogIteratorTest, StepsCountAcceptedMembersInEveryOrdering) {
    ScriptedLockManager locks;
    OrderedCatalog catalog(*mUser);
    const std::vector<uint64_t> keys = Fill(catalog, 3);
    for (DBCatalog::OrderingID ordering : kOrderings) {
        SCOPED_TRACE(ordering);
        std::unique_ptr<Iterator> it(catalog.MakeIterator(ordering));
        EXPECT_EQ(Walk(*it), keys);  // names m1 < m2 < m3 sort as the keys do
        HBSerialKey<7> key;
        // Positions count from 1, so 0 names no member.
        EXPECT_FALSE(it->Get(0ul));
        EXPECT_FALSE(it->GetKeyByIndex(0, key));
        EXPECT_EQ(key, KUnknown);

        it->Reset(Iterator::kBeginning);
        EXPECT_FALSE(it->Next(0));  // before the first member: stands on none
        EXPECT_TRUE(it->Next(3));
        EXPECT_EQ(it->GetCurrentKey().GetSerialKeyValue(), keys[2]);
        EXPECT_EQ(it->GetIndex(), 3u);
        EXPECT_TRUE(it->Next(0));  // moves nothing
        EXPECT_EQ(it->GetIndex(), 3u);
        // Running off the end loses the position: the index becomes unknown, not 4. Only a Reset
        // to kEnd, below, knows that it stands at 4, one past the three members.
        EXPECT_FALSE(it->Next(1));
        EXPECT_FALSE(it->HasCurrent());
        EXPECT_EQ(it->GetIndex(), Iterator::kUnknownIndex);
        EXPECT_EQ(it->GetCurrentMember()->GetKey(), KUnknown);

        it->Reset(Iterator::kEnd);
        EXPECT_EQ(it->GetIndex(), 4u);
        EXPECT_TRUE(it->Prev(1));
        EXPECT_EQ(it->GetCurrentKey().GetSerialKeyValue(), keys[2]);
        EXPECT_EQ(it->GetIndex(), 3u);
        EXPECT_TRUE(it->Prev(2));
        EXPECT_EQ(it->GetIndex(), 1u);
        // The same holds at the front: stepping back from 1 gives the unknown index, not 0.
        EXPECT_FALSE(it->Prev(1));
        EXPECT_EQ(it->GetIndex(), Iterator::kUnknownIndex);

        unsigned long index = 0;
        // The walk has just run off the list, so these lookups have to work from the key alone,
        // and Get gives the walk a position again.
        EXPECT_TRUE(it->GetIndexByKey(Serial(keys[1]), index));
        EXPECT_EQ(index, 2u);
        EXPECT_TRUE(it->Get(Serial(keys[1])));
        EXPECT_EQ(it->GetIndex(), 2u);
        EXPECT_EQ(it->GetIndexedMember(3)->GetKey(), Serial(keys[2]));
        EXPECT_EQ(it->GetCurrentKey(), Serial(keys[1]));  // the conversions did not move it
        EXPECT_TRUE(it->Next(1));
        EXPECT_EQ(it->GetCurrentMember()->GetKey(), Serial(keys[2]));
    }
}

TEST_F(DBCatalogIteratorTest, InaccessibleMembersAreNeverCurrent) {
    ScriptedLockManager locks;
    OrderedCatalog catalog(*mUser);
    const std::vector<uint64_t> keys = Fill(catalog, 3);
    catalog.mAccessControl = true;
    // Hides the middle member, so accepted and raw positions differ from the second one on. The
    // entry itself stays in the lists.
    catalog.mHidden = {keys[1]};
    for (DBCatalog::OrderingID ordering : kOrderings) {
        SCOPED_TRACE(ordering);
        std::unique_ptr<Iterator> it(catalog.MakeIterator(ordering));
        EXPECT_EQ(it->GetNumberAccessible(), 2u);
        EXPECT_EQ(Walk(*it), (std::vector<uint64_t>{keys[0], keys[2]}));
        // Preset to 7, so the 0 below shows that a failed lookup writes the index.
        unsigned long index = 7;
        EXPECT_FALSE(it->GetIndexByKey(Serial(keys[1]), index));
        EXPECT_EQ(index, 0u);
        EXPECT_FALSE(it->Get(Serial(keys[1])));
        HBPosition pos;
        ASSERT_TRUE(it->SetupIteratedListPos(pos));
        // With m2 hidden, the accepted positions 1 and 2 are the raw positions 1 and 3.
        EXPECT_EQ(it->FindTrueIndexFromIndex(pos, 1), 1u);
        EXPECT_EQ(it->FindTrueIndexFromIndex(pos, 2), 3u);
        EXPECT_EQ(it->FindTrueIndexFromIndex(pos, 5), 3u);  // fewer accepted: every entry
        pos.Disassociate();
    }
    // Without access control every position is its own raw position.
    catalog.mAccessControl = false;
    std::unique_ptr<Iterator> it(catalog.MakeIterator(DBCatalog::kKeyOrder));
    HBPosition pos;
    ASSERT_TRUE(it->SetupIteratedListPos(pos));
    EXPECT_EQ(it->FindTrueIndexFromIndex(pos, 2), 2u);
    pos.Disassociate();
    EXPECT_EQ(catalog.GetMemberCount(false), 3u);
}

TEST_F(DBCatalogIteratorTest, GetFromCurrentStepsFromTheNearerEnd) {
    ScriptedLockManager locks;
    OrderedCatalog catalog(*mUser);
    const std::vector<uint64_t> keys = Fill(catalog, 14);
    // Reaching member 5 costs the shorter of two ways, from the current position or from the
    // beginning. From 9 it is 4 steps back; from 12 it would be 7, so the walk starts over and
    // reads 5. From 5 itself nothing is read. With an unknown index there is no distance to
    // compare, so the walk also starts over.
    struct Row {
        unsigned long from;
        int asked;  // members read to reach member 5
    } rows[] = {
        {4, 1}, {12, 5}, {9, 4}, {6, 1}, {5, 0}, {0, 5}, {Iterator::kUnknownIndex, 5},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.from);
        std::unique_ptr<Iterator> it(catalog.MakeIterator(DBCatalog::kKeyOrder));
        int asked = 0;
        it->AddFilter(std::make_unique<CountingFilter>(catalog, asked));
        it->Reset(Iterator::kBeginning);
        if (row.from == Iterator::kUnknownIndex) {
            // Stands on the tenth member, but placing by key leaves the index unknown.
            ASSERT_TRUE(it->SetIteratorAt(Serial(keys[9])));
        } else if (row.from > 0) {
            ASSERT_TRUE(it->Get(row.from));
        }
        // Getting to the starting position may have asked the filter already; only the move to
        // member 5 is to be counted.
        asked = 0;
        EXPECT_TRUE(it->GetFromCurrent(5));
        EXPECT_EQ(asked, row.asked);
        EXPECT_EQ(it->GetCurrentKey(), Serial(keys[4]));
        EXPECT_EQ(it->GetIndex(), 5u);
    }
}

TEST_F(DBCatalogIteratorTest, OpeningOrCommittingTheCatalogRestartsAWalk) {
    ScriptedLockManager locks;
    OrderedCatalog catalog(*mUser);
    const std::vector<uint64_t> keys = Fill(catalog, 3);
    for (DBCatalog::OrderingID ordering : kOrderings) {
        SCOPED_TRACE(ordering);
        std::unique_ptr<Iterator> it(catalog.MakeIterator(ordering));
        // Leaves the first member behind, so that a Next(1) landing on it again can only come from
        // a restart.
        ASSERT_TRUE(it->Next(2));
        ASSERT_EQ(catalog.Open(), 0);
        EXPECT_TRUE(it->Next(1));
        EXPECT_EQ(it->GetCurrentKey(), Serial(keys[0]));
        EXPECT_EQ(it->GetIndex(), 1u);
        // A member made inside the catalog's edit is seen there.
        const uint64_t added = AddMember(catalog, "m4");
        // Moves on once more, so that index 1 after the commit shows a second restart.
        ASSERT_TRUE(it->Next(2));
        EXPECT_EQ(it->GetNumberAccessible(), 4u);
        ASSERT_EQ(catalog.Commit(true, nullptr), 0);
        EXPECT_TRUE(it->Next(1));
        EXPECT_EQ(it->GetIndex(), 1u);
        EXPECT_EQ(it->GetCurrentKey(), Serial(keys[0]));
        EXPECT_TRUE(it->Next(3));
        EXPECT_EQ(it->GetCurrentKey(), Serial(added));
        // The rounds share one catalog, so m4 is deleted to give the next ordering three members
        // again.
        DBCatalogMember gone(catalog, Serial(added));
        ASSERT_EQ(gone.Delete(nullptr), 0);
    }
}

TEST_F(DBCatalogIteratorTest, TypeFiltersSelectByFolderState) {
    ScriptedLockManager locks;
    OrderedCatalog catalog(*mUser);
    // member, folder start, member, folder end, member
    const std::vector<uint64_t> keys = Fill(catalog, 5);
    // State 1 marks a folder's start and 2 its end; keys not listed here are plain members.
    catalog.mFolders = {{keys[1], 1}, {keys[3], 2}};
    struct Row {
        int type;
        std::vector<int> accepted;
    } rows[] = {
        {DBTypeFilter::kMembersOnly, {0, 2, 4}},
        {DBTypeFilter::kFoldersOnly, {1}},
        {DBTypeFilter::kNoFolderEnds, {0, 1, 2, 4}},
        {3, {}},
        {-1, {}},
    };
    // The last two rows, 3 and -1, are none of the three filter types and accept nothing. An
    // unknown type thus gives an empty walk, not an unfiltered one.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        std::unique_ptr<Iterator> it(catalog.MakeIterator(DBCatalog::kCustomOrder));
        it->AddFilter(std::make_unique<DBTypeFilter>(catalog, DBTypeFilter::FilterType(row.type)));
        std::vector<uint64_t> expected;
        for (int i : row.accepted) expected.push_back(keys[size_t(i)]);
        EXPECT_EQ(Walk(*it), expected);
        EXPECT_EQ(it->GetNumberAccessible(), expected.size());
        // Works on the same iterator: all five entries count again without making a new one.
        it->RemoveFilters();
        EXPECT_EQ(it->GetNumberAccessible(), 5u);
    }
    // With true, folder starts and ends are left out, which leaves 3 of the 5; with false, every
    // entry counts.
    EXPECT_EQ(catalog.GetMemberCount(true), 3u);
    EXPECT_EQ(catalog.GetMemberCount(false), 5u);
}

TEST_F(DBCatalogIteratorTest, SetIteratorAtTakesTheListsOwnEntryKeys) {
    ScriptedLockManager locks;
    OrderedCatalog catalog(*mUser);
    const std::vector<uint64_t> keys = Fill(catalog, 3);
    std::unique_ptr<Iterator> byKey(catalog.MakeIterator(DBCatalog::kKeyOrder));
    EXPECT_TRUE(byKey->SetIteratorAt(Serial(keys[1])));
    // The entry is found by its key without counting those before it, so the index is unknown, yet
    // steps from there still work.
    EXPECT_EQ(byKey->GetIndex(), Iterator::kUnknownIndex);
    EXPECT_TRUE(byKey->Next(1));
    EXPECT_EQ(byKey->GetCurrentKey(), Serial(keys[2]));
    // A key that is not in the list also drops the current member; the walk does not stay where it
    // was.
    EXPECT_FALSE(byKey->SetIteratorAt(Serial(99)));
    EXPECT_FALSE(byKey->HasCurrent());

    // In the custom order the entry key is a position; the member is the one stored there.
    std::unique_ptr<Iterator> custom(catalog.MakeIterator(DBCatalog::kCustomOrder));
    EXPECT_TRUE(custom->SetIteratorAt(HBInt32Key(2)));
    EXPECT_EQ(custom->GetCurrentMember()->GetKey(), Serial(keys[1]));
    EXPECT_TRUE(custom->Prev(1));
    EXPECT_EQ(custom->GetCurrentKey(), Serial(keys[0]));
    // Three members fill the positions 1 to 3, so there is no entry 4.
    EXPECT_FALSE(custom->SetIteratorAt(HBInt32Key(4)));
    // Position 2 still has its entry, but the member stored there is now hidden, so placing the
    // walk on it must fail as well.
    catalog.mAccessControl = true;
    catalog.mHidden = {keys[1]};
    std::unique_ptr<Iterator> hidden(catalog.MakeIterator(DBCatalog::kCustomOrder));
    EXPECT_FALSE(hidden->SetIteratorAt(HBInt32Key(2)));
}

TEST_F(DBCatalogIteratorTest, TheTypedFaceForwardsToTheIterator) {
    ScriptedLockManager locks;
    OrderedCatalog catalog(*mUser);
    const std::vector<uint64_t> keys = Fill(catalog, 2);
    // Starts at kEnd, so the first Prev(1) lands on the last member.
    DBNameIterator<OrderedCatalog, DBCatalogMember> names(new DBCatalogMember(catalog, KUnknown), Iterator::kEnd);
    DBMemberTypedIterator<DBCatalogMember>& typed = names;
    EXPECT_TRUE(typed.Prev(1));
    EXPECT_EQ(typed.Current()->GetKey(), Serial(keys[1]));
    // Indexing changes the key of the one shared member object, so a pointer kept from an earlier
    // call would answer the newer key. Each check here reads the key at once.
    EXPECT_EQ(typed[1]->GetKey(), Serial(keys[0]));
    EXPECT_EQ(typed.Current(), typed[2]);  // one prototype, re-keyed
    typed.Reset(Iterator::kBeginning);
    EXPECT_TRUE(typed.Next(2));
    // After running off the end, Current still answers the prototype, now keyed KUnknown, and not
    // null.
    EXPECT_FALSE(typed.Next(1));
    EXPECT_EQ(typed.Current()->GetKey(), KUnknown);
}

}  // namespace
}  // namespace Quarn

