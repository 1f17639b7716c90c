/*
 * Drives cursors over in-memory record sets and compares where they stand, what they remember and
 * which errors they give with a model or with tables of cases. A MemoryRowSet supplies the ids
 * and, if given one, a sort order; a ScriptedCursor on it counts flushes and setups and can be
 * told to fail. Where access or tables matter, the set is given a user, and the cursor reaches the
 * table proxy and the privileges through that user. Tests on real files anchor records under
 * table, KItems and record id, and release the positions planted in cursors before they end.
 */
#include "DBEngine/Cursors/DBCursor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "DBEngine/Catalogs/tests/CatalogTestSupport.h"
#include "DBEngine/Cursors/DBEntryWrites.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Cursors/tests/MemoryRowSet.h"
#include "DBEngine/Fields/tests/FieldTestSupport.h"
#include "DBEngine/Schema/tests/DBRelationTestSupport.h"
#include "DBEngine/Sets/DBRelatedSet.h"
#include "DBEngine/Values/DBData.h"
#include "Support/Text/Text.h"
#include "DBEngine/Schema/DBPrivileges.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/File/HBFileHeader.h"
#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/tests/HBTestSupport.h"
#include "HBAM/Pages/HPage.h"
#include "HBAM/Tree/HPageLayer.h"
#include "Support/Runtime/BlobProxy.h"
#include "Support/Runtime/tests/TestSeed.h"

namespace Quarn {
namespace {

using CursorTest::AtIndex;
using CursorTest::IdOf;
using CursorTest::IndexIn;
using CursorTest::kBeginId;
using CursorTest::kEndId;
using CursorTest::MemoryRowSet;
using CursorTest::Rid;
using CursorTest::ScriptedCursor;
using CursorTest::ScriptedTableProxy;

using Offset = long long;

// The number alone decides whether a key is a base table, an occurrence of one or a temporary
// table. The first test holds these four to their kinds, since later expectations rest on them.
const HBSerialKey<5> kBaseTable(129);
const HBSerialKey<5> kOccurrence(1065089);
const HBSerialKey<5> kOtherOccurrence(1065090);
const HBSerialKey<5> kTempTable(2113664);

// An empty order means an unsorted set, which is walked by record id. Without a user the set has
// no proxy or privileges to offer. The caller's pointer is one reference; a cursor built from
// set.Get() holds another.
RefCountedObjPtr<MemoryRowSet> MakeSet(std::vector<uint64_t> ids, std::vector<uint64_t> order = {},
                                       const DBFileUser* user = nullptr, const HBSerialKey<5>& table = kBaseTable) {
    return RefCountedObjPtr<MemoryRowSet>(new MemoryRowSet(user, table, std::move(ids), std::move(order)));
}

TEST(DBCursor, TableKeysOfTheTestsAreOfTheirKinds) {
    EXPECT_TRUE(DBTableAlias::IsBaseTable(kBaseTable));
    EXPECT_TRUE(DBTableAlias::IsTableAlias(kOccurrence));
    EXPECT_TRUE(DBTableAlias::IsTableAlias(kOtherOccurrence));
    EXPECT_TRUE(DBTableAlias::IsTemporaryTable(kTempTable));
}

// ---- moves against a model ----

TEST(DBCursor, MovesAgreeWithAVectorModelOnRandomSets) {
    // Seeds past 60 spread their ids over several blocks of the list, which a walk crosses
    // in either direction.
    for (unsigned seed = 1; seed <= 90; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        std::vector<uint64_t> ids;
        // The count can be 0, so the moves are tried on empty sets as well.
        const int count = int(random() % 40);
        // Up to seed 60 the ids lie between 1 and 300; later seeds draw from five blocks' worth of
        // ids.
        const uint64_t range = seed > 60 ? 5 * DBBitmap::kBlockIds : 300;
        for (int i = 0; i < count; ++i) ids.push_back(1 + random() % range);
        std::sort(ids.begin(), ids.end());
        // Repeated draws are dropped: the model finds a record by its index in the vector, so an
        // id may occur once at most, and the list has to ascend as the record-id list does.
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        std::vector<uint64_t> order;
        // About half of the sets that have records get a shuffled order; for the rest the order
        // stays empty and sort order equals id order.
        if (random() % 2 && !ids.empty()) {
            order = ids;
            std::shuffle(order.begin(), order.end(), random);
        }
        auto set = MakeSet(ids, order);
        ScriptedCursor cursor{DBRowSetPtr(set.Get())};

        // The model is a single id. Its index in the current walk is 1 for the first record, 0
        // before the first and size + 1 past the last, so a move is plain arithmetic on the index,
        // clamped to that range.
        uint64_t at = kBeginId;  // the model
        bool ignoreSort = false;
        bool iterating = false;
        for (int step = 0; step < 300; ++step) {
            SCOPED_TRACE("step " + std::to_string(step));
            const std::vector<uint64_t>& setOrder = set->Order(ignoreSort);
            // Iterating walks the record-id list, whatever the order of the set.
            const std::vector<uint64_t>& walk = iterating ? ids : setOrder;
            bool answer = false;
            bool expected = false;
            switch (random() % 11) {
                case 0:
                case 1:
                    // With ids 4, 9, 12 and the cursor on 12, the index goes from 3 to 4, which is
                    // the end, and the answer is false. A further step stays at 4, since the
                    // minimum holds it there.
                    at = AtIndex(walk, std::min<long long>(IndexIn(walk, at) + 1, Offset(walk.size()) + 1));
                    expected = at != kEndId;
                    answer = cursor.GetNext();
                    break;
                case 2:
                case 3:
                    // From the end this returns to the last record, and from the first record it
                    // goes to index 0. Repeating it there changes nothing.
                    at = AtIndex(walk, std::max<long long>(IndexIn(walk, at) - 1, 0));
                    expected = at != kBeginId;
                    answer = cursor.GetPrev();
                    break;
                case 4: {
                    // Runs from -1 to size + 1, so offsets outside the set are asked for on both
                    // sides: for three records, -1 to 4.
                    const long long offset = Offset(random() % (ids.size() + 3)) - 1;
                    // Get counts in the order of the set even while a walk by id is under way,
                    // hence setOrder and not walk. It leaves the iteration running.
                    at = AtIndex(setOrder, offset);
                    expected = at != kBeginId && at != kEndId;
                    answer = cursor.Get(offset);
                    break;
                }
                case 5: {
                    if (iterating) continue;  // offsets step the set, not the list
                    const long long delta = Offset(random() % 11) - 5;
                    const long long from = IndexIn(setOrder, at);
                    // Steps of -5 to 5 that overshoot stop just outside the set. With three
                    // records, index 2 and a step of 5 give 7, clamped to 4: the cursor stands at
                    // the end and the answer is false.
                    at = AtIndex(setOrder, std::clamp<long long>(from + delta, 0, Offset(setOrder.size()) + 1));
                    expected = at != kBeginId && at != kEndId;
                    answer = cursor.Offset(delta);
                    break;
                }
                case 6:
                    if (ids.empty()) continue;
                    at = ids[random() % ids.size()];
                    // Positions by id alone, so the cursor has no offset yet and the GetRowOffset
                    // check below makes it find one.
                    cursor.Set(Rid(at));
                    answer = expected = true;
                    break;
                case 7:
                    iterating = false;
                    // Reset ends a walk and goes to the first record of the set's order. In an
                    // empty set index 1 is already size + 1, so the cursor ends up at the end and
                    // answers false.
                    at = AtIndex(setOrder, 1);
                    expected = at != kEndId;
                    answer = cursor.Reset();
                    break;
                case 8:
                    // Changes the order under the cursor but does not move it: the id stays while
                    // its offset may become another.
                    ignoreSort = !ignoreSort;
                    cursor.SetTraversalMode(ignoreSort);
                    answer = expected = true;
                    break;
                case 9:
                    cursor.BeginIteration();
                    // In sort order it starts nothing, and leaves a walk under way.
                    iterating = iterating || ignoreSort || order.empty();
                    answer = expected = true;
                    break;
                case 10:
                    cursor.EndIteration();
                    iterating = false;
                    answer = expected = true;
                    break;
            }
            // These are ASSERTs because one disagreement puts cursor and model in different
            // places, after which the remaining steps would report noise.
            ASSERT_EQ(answer, expected);
            ASSERT_EQ(IdOf(cursor), at);
            ASSERT_EQ(cursor.IsValidRowKey(), at != kBeginId && at != kEndId);
            ASSERT_EQ(cursor.HasIterator(), iterating);
            if (cursor.IsValidRowKey()) {
                // The order is asked for again here: step 8 may have switched the mode after
                // setOrder was bound. During a walk by id the offset is still the one in the set's
                // order. Off the records the cached offset has to be 0.
                ASSERT_EQ(cursor.GetRowOffset(), IndexIn(set->Order(ignoreSort), at));
            } else {
                ASSERT_EQ(cursor.GetRow().mOffset, 0);
            }
        }
    }
}

TEST(DBCursor, NewCursorStandsBeforeTheFirstRecord) {
    auto set = MakeSet({4, 9, 12});
    ScriptedCursor cursor{DBRowSetPtr(set.Get())};
    // A fresh cursor reports KUnknown rather than KBegin, yet the first GetNext lands on the first
    // record as if it stood before it.
    EXPECT_EQ(cursor.GetRowKey(), KUnknown);
    EXPECT_FALSE(cursor.IsValidRowKey());
    EXPECT_EQ(cursor.GetPrefetchCount(), 25);
    EXPECT_TRUE(cursor.IsAutoEntryEnabled());
    EXPECT_TRUE(cursor.GetNext());
    EXPECT_EQ(IdOf(cursor), 4u);
}

TEST(DBCursor, StepsPastTheEndsAndBack) {
    auto set = MakeSet({4, 9, 12});
    ScriptedCursor cursor{DBRowSetPtr(set.Get())};
    for (bool iterate : {false, true}) {
        SCOPED_TRACE(iterate ? "iterating" : "through the set");
        // The second pass starts with the cursor still on the last record, so it is brought back
        // before a walk begins. Both passes then have to behave alike at the end.
        cursor.Reset();
        if (iterate) cursor.BeginIteration();
        ASSERT_TRUE(cursor.Get(3));
        EXPECT_FALSE(cursor.GetNext());
        EXPECT_EQ(cursor.GetRowKey(), KEnd);
        EXPECT_EQ(cursor.GetRow().mOffset, 0);
        // Stepping on from the end stays there, so one GetPrev is enough to come back to the last
        // record, however often GetNext failed.
        EXPECT_FALSE(cursor.GetNext());
        EXPECT_TRUE(cursor.GetPrev());
        EXPECT_EQ(IdOf(cursor), 12u);
        EXPECT_EQ(cursor.GetRowOffset(), 3);
        cursor.EndIteration();
    }
}

TEST(DBCursor, IterationCarriesAKnownOffsetWithoutAskingTheSet) {
    std::vector<uint64_t> ids;
    for (uint64_t id = 1; id <= 12; ++id) ids.push_back(id * 10);
    auto set = MakeSet(ids);
    ScriptedCursor cursor{DBRowSetPtr(set.Get())};
    ASSERT_TRUE(cursor.Get(7));
    cursor.BeginIteration();
    // The offset 7 is known from Get, so a step of the walk can add one to it. Comparing the set's
    // query counter before and after shows that 8 was not looked up.
    const int queries = set->mOffsetQueries;
    ASSERT_TRUE(cursor.GetNext());
    EXPECT_EQ(cursor.GetRow().mOffset, 8);
    EXPECT_EQ(set->mOffsetQueries, queries);

    cursor.Set(Rid(30));  // a new id: the offset is not known
    ASSERT_TRUE(cursor.GetNext());
    EXPECT_EQ(IdOf(cursor), 40u);
    // With the offset unknown the step has nothing to add to and leaves 0, meaning not known.
    // GetRowOffset then asks the set once and finds 40 in fourth place.
    EXPECT_EQ(cursor.GetRow().mOffset, 0);
    EXPECT_EQ(cursor.GetRowOffset(), 4);
    EXPECT_EQ(set->mOffsetQueries, queries + 1);
}

TEST(DBCursor, IterationOfASortedSetStepsInIdOrderOnlyInTraversalMode) {
    auto set = MakeSet({1, 2, 3}, {3, 1, 2});
    ScriptedCursor cursor{DBRowSetPtr(set.Get())};
    cursor.BeginIteration();  // sorted and in sort order: no iterator
    EXPECT_FALSE(cursor.HasIterator());
    ASSERT_TRUE(cursor.GetNext());
    EXPECT_EQ(IdOf(cursor), 3u);
    cursor.SetTraversalMode(true);
    cursor.BeginIteration();
    EXPECT_TRUE(cursor.HasIterator());
    // In id order 2 comes before 3, so the step lands on 2 at offset 2. In the sort order 3, 1, 2
    // the cursor stood on the first record and would have left the set.
    ASSERT_TRUE(cursor.GetPrev());
    EXPECT_EQ(IdOf(cursor), 2u);
    EXPECT_EQ(cursor.GetRowOffset(), 2);
}

TEST(DBCursor, ResetOffsetForgetsOnlyOffsetsPastTheChange) {
    struct Case {
        long long cached, changed, kept;
    };
    // An offset is kept if it is not greater than the changed place. A cached 5 survives a change
    // at 5 or 6, while a cached 6 is forgotten after a change at 5. The last case starts from 0,
    // an offset already unknown, and stays so.
    for (const Case& c : {Case{5, 5, 5}, Case{6, 5, 0}, Case{5, 6, 5}, Case{1, 0, 0}, Case{0, -3, 0}}) {
        auto set = MakeSet({1, 2, 3, 4, 5, 6, 7, 8});
        ScriptedCursor cursor{DBRowSetPtr(set.Get())};
        // Ids equal offsets in this set. The id is raised to at least 1 because the case with
        // offset 0 still needs a real record to stand on.
        DBRow row(Rid(uint64_t(std::max<long long>(c.cached, 1))), c.cached);
        cursor.Set(row);
        cursor.ResetOffset(c.changed);
        EXPECT_EQ(cursor.GetRow().mOffset, c.kept) << c.cached << " after a change at " << c.changed;
    }
}

TEST(DBCursor, NearestRecordAfterTheCurrentOneLeftTheSet) {
    struct Case {
        std::vector<uint64_t> ids;
        // A removed id of 0 means that nothing is taken out of the set.
        uint64_t standing, removed;
        bool moved;
        uint64_t lands;
    };
    const Case cases[] = {
        {{1, 2, 3, 4}, 3, 0, false, 3},        // still in the set
        {{1, 2, 3, 4}, 2, 2, true, 3},         // the next one
        {{1, 2, 3, 4}, 4, 4, true, 3},         // no next: the previous one
        {{7}, 7, 7, false, kBeginId},          // the set is empty now: to KBegin
        {{5, 6}, kBeginId, 0, true, 5},        // before the first: to the first
    };
    for (const Case& c : cases) {
        auto set = MakeSet(c.ids);
        ScriptedCursor cursor{DBRowSetPtr(set.Get())};
        if (c.standing != kBeginId) {
            // A cursor meant to stand before the first record is left as constructed instead of
            // being positioned.
            ASSERT_TRUE(cursor.Get(IndexIn(c.ids, c.standing)));
        }
        if (c.removed) set->Remove(c.removed);
        const bool emptied = set->GetRowCount() == 0;
        // The answer is true when the cursor went to another record and also when the set turned
        // out empty. In the second case it stands at KBegin, so true does not promise a valid
        // record; callers have to check IsValidRowKey.
        EXPECT_EQ(cursor.GetNearest(), c.moved || emptied) << "standing on " << c.standing;
        EXPECT_EQ(IdOf(cursor), c.lands);
        if (cursor.IsValidRowKey()) {
            EXPECT_EQ(cursor.GetRowOffset(), IndexIn(set->Order(false), c.lands));
        }
    }
}

TEST(DBCursor, RemovingTheRecordUnderAnIteratingCursorKeepsItsOffsetsTrue) {
    auto set = MakeSet({10, 20, 30, 40});
    ScriptedCursor cursor{DBRowSetPtr(set.Get())};
    ASSERT_TRUE(cursor.Get(2));
    cursor.BeginIteration();
    // Record 20 was second, so 30 moves up from offset 3 to 2. An iterating cursor that merely
    // added one to its old offset would report 3.
    set->Remove(20);
    ASSERT_TRUE(cursor.GetNearest());
    EXPECT_EQ(IdOf(cursor), 30u);
    EXPECT_EQ(cursor.GetRowOffset(), 2);
}

TEST(DBCursor, SortBucketsWithoutASortTreeStepToTheNextRecord) {
    auto set = MakeSet({3, 5, 8});
    ScriptedCursor cursor{DBRowSetPtr(set.Get())};
    ASSERT_TRUE(cursor.Get(2));
    // Without a sort tree the two bucket moves differ: the next bucket is simply the next record,
    // 5 to 8, while the first of the current bucket is the first record of the set, 3. The bin
    // path has nothing to describe and reads KBegin.
    EXPECT_TRUE(cursor.SetToFirstOfNextBucket(1));
    EXPECT_EQ(IdOf(cursor), 8u);
    cursor.SetToFirstOfCurrentBucket(1);
    EXPECT_EQ(IdOf(cursor), 3u);
    HBKey<255> path;
    cursor.GetBinPath(2, path);
    EXPECT_EQ(path, KBegin);
}

// ---- attachment and copying ----

TEST(DBCursor, AttachingToAnotherSetDropsEverySwitch) {
    auto first = MakeSet({1, 2});
    auto second = MakeSet({1, 2});
    ScriptedCursor cursor{DBRowSetPtr(first.Get())};
    cursor.SetAccessFlags(short(0x0230 | DBCursor::kCursorReadChecked));
    // Attaching the set the cursor already has changes nothing: the flags stay, including the
    // checked answer, and there is no flush.
    cursor.SetRowSet(DBRowSetPtr(first.Get()));
    EXPECT_EQ(cursor.GetAccessFlags(), 0x0231);
    EXPECT_EQ(cursor.mFlushes, 0);

    ASSERT_TRUE(cursor.GetNext());
    // The walk is started so that the change of set has an iterator to drop.
    cursor.BeginIteration();
    cursor.SetRowSet(DBRowSetPtr(second.Get()));
    EXPECT_EQ(cursor.GetAccessFlags(), 0);
    // One flush, made by the change of set; the cursor also leaves the old set's list of cursors
    // and enters the new one's.
    EXPECT_EQ(cursor.mFlushes, 1);
    EXPECT_FALSE(cursor.HasIterator());  // it walked the old set's list
    EXPECT_EQ(first->CursorCount(), 0u);
    EXPECT_EQ(second->CursorCount(), 1u);
    EXPECT_EQ(cursor.GetRowSet().Get(), second.Get());
}

TEST(DBCursor, ATemporaryTableTakesItsSwitchesOnAttachment) {
    auto temp = MakeSet({1}, {}, nullptr, kTempTable);
    ScriptedCursor cursor{DBRowSetPtr(temp.Get())};
    // The set has no user, so these switches come with the kind of the table key and not from
    // anyone's rights. Code that replaces the flags of such a cursor loses them.
    EXPECT_EQ(cursor.GetAccessFlags(), 0x13B0);
    EXPECT_EQ(cursor.GetTableAliasKey(), kTempTable);
}

TEST(DBCursor, DisassociatingDetachesBeforeTheFirstRecord) {
    auto set = MakeSet({1, 2});
    ScriptedCursor cursor{DBRowSetPtr(set.Get())};
    ASSERT_TRUE(cursor.Get(2));
    // Afterwards the cursor reports KBegin, unlike a newly constructed one. It has left the set's
    // list of cursors, and a further GetNext answers false, having no set to step through.
    cursor.Disassociate();
    EXPECT_EQ(cursor.GetRowKey(), KBegin);
    EXPECT_FALSE(cursor.GetRowSet());
    EXPECT_EQ(cursor.GetTableAliasKey(), KUnknown);
    EXPECT_EQ(cursor.GetTableAliasFile(), nullptr);
    EXPECT_EQ(set->CursorCount(), 0u);
    EXPECT_FALSE(cursor.GetNext());
}

TEST(DBCursor, ACopyStandsWhereTheOriginalStandsAndRegistersOnItsOwn) {
    auto set = MakeSet({5, 6, 7}, {7, 6, 5});
    auto cursor = std::make_unique<ScriptedCursor>(DBRowSetPtr(set.Get()));
    ASSERT_TRUE(cursor->Get(2));
    cursor->SetTraversalMode(true);
    DBRow row = cursor->GetRow();
    // The path, level and flavor are filled in by hand so that the copy has something in each of
    // them to carry over.
    row.mPath.SetBinPath(KEnd);
    row.mMinLevel = 2;
    row.mFlavor = 9;
    cursor->Set(row);
    cursor->SetAccessFlags(0x00F0);
    cursor->SetPrefetchCount(5000);
    cursor->SetAutoEntryEnabled(false);
    // The set is sorted, so a walk starts only because traversal mode is on. Without that mode the
    // later check that the copy has no iterator would prove nothing.
    cursor->BeginIteration();

    std::unique_ptr<DBCursor> copy = cursor->MakeCursor();
    EXPECT_EQ(set->CursorCount(), 2u);
    EXPECT_EQ(copy->GetRowKey(), cursor->GetRowKey());
    ASSERT_TRUE(copy->GetRow().mPath.HasPath());
    // Equal paths at different addresses: the copy owns its path, so changing or destroying one
    // cursor cannot disturb the other's.
    EXPECT_NE(&copy->GetRow().mPath.GetBinPath(), &cursor->GetRow().mPath.GetBinPath());
    EXPECT_EQ(copy->GetRow().mPath.GetBinPath(), KEnd);
    EXPECT_EQ(copy->GetRow().mMinLevel, 2);
    EXPECT_EQ(copy->GetRow().mFlavor, 9);
    EXPECT_EQ(copy->GetAccessFlags(), 0x00F0);
    EXPECT_TRUE(copy->GetTraversalMode());
    EXPECT_EQ(copy->GetPrefetchCount(), 5000);
    EXPECT_FALSE(copy->IsAutoEntryEnabled());
    // The walk belongs to the original. A copy takes position and switches but has to begin an
    // iteration of its own.
    EXPECT_FALSE(static_cast<ScriptedCursor&>(*copy).HasIterator());

    cursor.reset();
    EXPECT_EQ(set->CursorCount(), 1u);
    EXPECT_TRUE(copy->GetNext());  // the set outlives the original
}

TEST(DBCursor, RowSetsTellTheirCursorsToForgetOffsets) {
    auto set = MakeSet({1, 2, 3, 4, 5, 6});
    ScriptedCursor early{DBRowSetPtr(set.Get())}, late{DBRowSetPtr(set.Get())};
    ASSERT_TRUE(early.Get(2));
    ASSERT_TRUE(late.Get(5));
    set->Remove(3);
    // Record 3 stood at offset 3. The earlier cursor at 2 keeps its offset, the later one at 5
    // forgets it and finds 4 when asked again.
    EXPECT_EQ(early.GetRow().mOffset, 2);
    EXPECT_EQ(late.GetRow().mOffset, 0);
    EXPECT_EQ(late.GetRowOffset(), 4);
}

TEST(DBCursor, EveryMoveDropsTheCachedAnswers) {
    auto set = MakeSet({1, 2, 3});
    ScriptedCursor cursor{DBRowSetPtr(set.Get())};
    ASSERT_TRUE(cursor.GetNext());
    ASSERT_EQ(cursor.GetReadAccess(), 0);
    // Plants a positive answer to the read check beside a lasting switch, 0x0010. The move has to
    // drop the first, which spoke of the old record, and keep the second.
    cursor.SetAccessFlags(short(cursor.GetAccessFlags() | 0x0010 | DBCursor::kCursorReadChecked |
                                DBCursor::kCursorReadAllowed));
    ASSERT_TRUE(cursor.IsRowPosCurrent());
    ASSERT_TRUE(cursor.GetNext());
    EXPECT_FALSE(cursor.IsRowPosCurrent());
    EXPECT_EQ(cursor.GetAccessFlags(), 0x0010);
}

// ---- access ----

// A file user over a storage file of a header type, open or not; privileges as set.
struct FileWorld {
    explicit FileWorld(int32_t type, bool readOnly = false) : mFile(&mStorage, readOnly) {
        mStorage.mHBType = type;
    }
    HBFile mStorage{UniversalPath()};
    DBFile mFile;
};

// Grants full field access and a settable row level for each selector. The tests of creating
// records use selector 0, where 1 gives full access, 0 none and 2 access limited by a calculation.
class RowAccess : public DBPrivileges {
public:
    int GetFieldAccess(const HBSerialKey<5>&, const HBAbstractKey&) const override { return 3; }
    int GetRowAccessLevel(const HBSerialKey<5>&, int selector) const override { return mLevels[selector]; }
    int mLevels[4] = {1, 1, 1, 1};
};

// A user whose rights and tables a test sets through two borrowed pointers. Without privileges it
// has global access, so a test that leaves mPrivileges null meets no restriction.
class PrivilegedUser : public DBFileUser {
public:
    PrivilegedUser(DBFile* file) : DBFileUser(Locale(Locale::kEnglish), nullptr, file) {}
    bool HasGlobalAccess() const override { return mPrivileges == nullptr; }
    DBPrivilegesRef GetPrivileges() const override { return mPrivileges; }
    DBTableProxy* GetTableProxy(const HBSerialKey<5>& table) const override {
        // Answers for the proxy's own key and for any occurrence key, whichever table that
        // occurrence belongs to; other keys get null.
        return mProxy && (table == mProxy->GetTableKey() || DBTableAlias::IsTableAlias(table)) ? mProxy : nullptr;
    }
    const DBPrivileges* mPrivileges = nullptr;
    DBTableProxy* mProxy = nullptr;
};

TEST(DBCursor, DirectFileAccessIsForFilesOnTheDeviceOnly) {
    for (int32_t type : {kHBLocal, kHBHosted}) {
        FileWorld world(type);
        PrivilegedUser user(&world.mFile);
        auto set = MakeSet({1}, {}, &user);
        ScriptedCursor cursor{DBRowSetPtr(set.Get())};
        ASSERT_TRUE(cursor.GetNext());
        ASSERT_EQ(cursor.GetReadAccess(), 0);
        // Records a read that was checked and allowed, so that the next call has an answer to
        // forget.
        cursor.SetAccessFlags(short(DBCursor::kCursorReadChecked | DBCursor::kCursorReadAllowed));
        cursor.SetAccessFlags(short(DBCursor::kCursorDirectFileAccess | DBCursor::kCursorReadChecked));
        // Asking for direct access clears the read answers, even the checked bit passed along with
        // it. The local file keeps 0x0040 alone, the hosted one is refused the switch and ends
        // with 0.
        EXPECT_EQ(cursor.GetAccessFlags(), type == kHBLocal ? 0x0040 : 0) << "header type " << type;
        EXPECT_FALSE(cursor.IsRowPosCurrent());
    }
}

TEST(DBCursor, ReadAccessErrors) {
    struct Case {
        bool readable, exists;
        int setup, expected;
    };
    const Case cases[] = {
        {true, true, 0, 0},       // read through the record position
        {true, true, 101, 101},   // the position's own error
        {false, true, 0, 200},    // an existing record the user may not see
        {false, false, 0, 101},   // a deleted record
    };
    FileWorld world(kHBLocal);
    PrivilegedUser user(&world.mFile);
    ScriptedTableProxy proxy(user, kBaseTable);
    user.mProxy = &proxy;
    // The set lists 3 and 4 but the table knows only record 3. Standing on 4 therefore looks like
    // standing on a deleted record, which turns an unreadable record's 200 into 101.
    proxy.mRecords.Add(Rid(3));
    for (const Case& c : cases) {
        auto set = MakeSet({3, 4}, {}, &user);
        ScriptedCursor cursor{DBRowSetPtr(set.Get())};
        cursor.Set(Rid(c.exists ? 3 : 4));
        cursor.mReadable = c.readable;
        cursor.mSetupError = c.setup;
        EXPECT_EQ(cursor.GetReadAccess(), c.expected) << c.readable << c.exists << c.setup;
        HBPosition position;
        // Both ways of asking have to agree, since a caller may want the position or merely the
        // answer.
        EXPECT_EQ(cursor.GetReadableRowPos(position), c.expected);
        // Neutral answers for a record that cannot be read.
        if (c.expected != 0) {
            // A failed read does not look like an empty record: IsEmpty says false and the count
            // KNull, so a caller cannot mistake an error for a record without data.
            EXPECT_FALSE(cursor.IsEmpty());
            EXPECT_EQ(cursor.GetModCount(), KNull);
        }
    }
}

TEST(DBCursor, CreateAccessErrors) {
    struct Case {
        const char* name;
        bool readOnly;
        HBSerialKey<5> table;
        int createLevel;
        short flags;
        int setError, expected;
    };
    // A read-only file refuses with 6 unless the table is temporary. Next come the privileges:
    // level 2 is refused with 200 just as level 0 is, and the switch 0x0010 skips that check. An
    // error held by the set itself is passed on as it is.
    const Case cases[] = {
        {"writable file, full access", false, kBaseTable, 1, 0, 0, 0},
        {"read-only file", true, kBaseTable, 1, 0, 0, 6},
        {"read-only file, temporary table", true, kTempTable, 1, 0, 0, 0},
        {"no create privilege", false, kBaseTable, 0, 0, 0, 200},
        {"create limited by a calculation", false, kBaseTable, 2, 0, 0, 200},
        {"no privilege, no record checks", false, kBaseTable, 0, 0x0010, 0, 0},
        {"the set's own error", false, kBaseTable, 1, 0, 106, 106},
    };
    for (const Case& c : cases) {
        FileWorld world(kHBLocal, c.readOnly);
        PrivilegedUser user(&world.mFile);
        ScriptedTableProxy proxy(user, c.table);
        user.mProxy = &proxy;
        RowAccess access;
        access.mLevels[0] = c.createLevel;
        user.mPrivileges = &access;
        RefCountedObjPtr<MemoryRowSet> set(new MemoryRowSet(&user, c.table, {1}, {}, c.setError));
        ScriptedCursor cursor{DBRowSetPtr(set.Get())};
        // The case's flags are added to those the attachment gave; assigning them would take from
        // the temporary table the switches it came with.
        cursor.SetAccessFlags(short(cursor.GetAccessFlags() | c.flags));
        EXPECT_EQ(cursor.GetCreateAccess(), c.expected) << c.name;
        EXPECT_EQ(cursor.IsReadOnlyFile(), c.readOnly && c.table == kBaseTable) << c.name;
    }
}

TEST(DBCursor, DetachedCursorHasNoTableToCreateIn) {
    // With no set there is neither a table nor a file, and each question gets its own error. The
    // related-set calls answer false instead of failing.
    ScriptedCursor cursor;
    EXPECT_EQ(cursor.GetCreateAccess(), DBError::kTableMissing);
    EXPECT_EQ(cursor.GetAccessError(202, nullptr), DBError::kFileMissing);
    EXPECT_FALSE(cursor.CanCreateRelated());
    DBRelatedSetPtr related;
    EXPECT_FALSE(cursor.GetRelatedSet(related));
}

class CursorFile : public CatalogTest::CatalogFile {};

TEST_F(CursorFile, AccessErrorsToReport) {
    struct Case {
        const char* name;
        bool open;
        int status;
        short flags;
        int error, expected;
    };
    // A missing file comes first and gives 100 even with errors suppressed. The table's own status
    // comes next: 106 is returned although 202 would have been suppressed. Only then does 0x0020
    // turn the field errors 201 and 202 into 0; the record error 200 passes through it.
    const Case cases[] = {
        {"field access suppressed", true, 0, 0x0020, 202, 0},
        {"field view suppressed", true, 0, 0x0020, 201, 0},
        {"field access reported", true, 0, 0, 202, 202},
        {"record access is never suppressed", true, 0, 0x0020, 200, 200},
        {"the table's status", true, 106, 0x0020, 202, 106},
        {"the file is gone", false, 0, 0x0020, 202, 100},
    };
    for (const Case& c : cases) {
        PrivilegedUser user(c.open ? mFile.get() : nullptr);
        ScriptedTableProxy proxy(user, kBaseTable);
        proxy.mStatus = c.status;
        user.mProxy = &proxy;
        auto set = MakeSet({1}, {}, &user);
        ScriptedCursor cursor{DBRowSetPtr(set.Get())};
        cursor.SetAccessFlags(c.flags);
        EXPECT_EQ(cursor.GetAccessError(c.error, nullptr), c.expected) << c.name;
    }
}

TEST_F(CursorFile, ModificationCountsOfTheRecordNode) {
    PrivilegedUser user(mFile.get());
    ScriptedTableProxy proxy(user, kBaseTable);
    user.mProxy = &proxy;
    auto set = MakeSet({1}, {}, &user);
    ScriptedCursor cursor{DBRowSetPtr(set.Get())};
    ASSERT_TRUE(cursor.GetNext());
    HBPosition root;
    ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
    HBKey<31> path;
    path.Concat(kBaseTable, KItems, Rid(1));
    // The scripted cursor works on whatever mPosition is anchored to, so this ties it to a real
    // record node in the file.
    ASSERT_TRUE(cursor.mPosition.SetAnchor(root, path));

    EXPECT_TRUE(cursor.IsEmpty());
    EXPECT_EQ(cursor.GetModCount(), KBegin);
    EXPECT_TRUE(cursor.IncrementModCount());
    EXPECT_FALSE(cursor.IsEmpty());
    EXPECT_EQ(cursor.GetModCount(), HBSerialKey<9>(1));
    // 300 further steps take the count from 1 to 301, past 255, so the stored number has to grow
    // by a byte on the way.
    for (int i = 0; i < 300; ++i) EXPECT_TRUE(cursor.IncrementModCount());
    EXPECT_EQ(cursor.GetModCount(), HBSerialKey<9>(301));

    // Bytes that are no count read as unknown, and are counted from the start again.
    ASSERT_TRUE(cursor.mPosition.Put(KModCount, "\x07\x01", 2));
    EXPECT_EQ(cursor.GetModCount(), KNull);
    EXPECT_TRUE(cursor.IncrementModCount());
    EXPECT_EQ(cursor.GetModCount(), HBSerialKey<9>(1));

    cursor.mSetupError = 101;  // no record to write to: nothing changes, and it says so
    EXPECT_FALSE(cursor.IncrementModCount());
    cursor.mSetupError = 0;
    EXPECT_EQ(cursor.GetModCount(), HBSerialKey<9>(1));
    // The position was planted by the test and is released while the file is still open.
    cursor.mPosition.Disassociate();
}

// The disk image of every page of a file.
std::vector<std::vector<unsigned char>> PageImagesOf(HBFile& file) {
    std::vector<std::vector<unsigned char>> out;
    HBEngine& engine = *HBEngine::sEngine;
    // The first page holds the number of the last page in its next-page field. It is pinned just
    // long enough to read that.
    HFrame* root = engine.PinPage(0, &file, 1, 0, nullptr);
    if (!root) return out;
    const uint32_t last = PageOf(root).NextPage();
    engine.UnpinPage(0, root, false);
    for (uint32_t page = 1; page <= last; ++page) {
        HFrame* frame = engine.PinPage(0, &file, page, HPage::kReadFreeOK, nullptr);
        // A page's image is added before the frame is looked at, so a page that could not be
        // pinned leaves zeros, and index i stays page i + 1.
        out.emplace_back(HPage::kPageSize);
        if (frame) PageOf(frame).StoreToDisk(out.back().data());
        engine.UnpinPage(0, frame, false);
    }
    return out;
}

// What each stored state of a record's entry becomes under the one-search writes
// (DBEntryWrites.h) against the look-then-put they stand for, each run in a file of its
// own: the same answers, the same entries and the same pages. The record holds fields
// around the entry; the entry is missing, a value (empty, short, of a count about to grow a
// byte, of bytes that are no count, too long for a count), a node, or a big value.
TEST_F(CursorFile, OneSearchWritesOfAnEntryStoreWhatALookAndAPutStore) {
    // kNode and kBig store the entry in other ways than a plain put, so they show what each write
    // does when it meets something that is not a short value.
    struct State {
        const char* name;
        enum { kMissing, kValue, kNode, kBig } kind;
        std::string bytes;
    };
    const State states[] = {
        {"missing", State::kMissing, ""},
        {"empty", State::kValue, ""},
        {"count 1", State::kValue, std::string("\x01\x01", 2)},
        {"count 255", State::kValue, std::string("\x01\xFF", 2)},
        {"count 65535", State::kValue, std::string("\x02\xFF\xFF", 3)},
        {"no count", State::kValue, std::string("\x07\x01", 2)},
        {"a longer text", State::kValue, std::string(40, 'x')},
        {"too long for a count", State::kValue, std::string(12, '\x01')},
        {"a node", State::kNode, "n"},
        {"a big value", State::kBig, std::string(9000, 'b')},
    };
    const std::string writes[] = {"", "a", std::string(100, 'w')};

    // Each operation is done on both files in the same order and for the same record ids. The page
    // images can be compared at the end only because of that; a step done on one side alone would
    // shift everything after it.
    HBFile ours(PathOf("ours.qx7")), model(PathOf("model.qx7"));
    ASSERT_TRUE(ours.CreateOpen(nullptr));
    ASSERT_TRUE(model.CreateOpen(nullptr));
    // Raised after each run, so every combination of state and write starts from a record of its
    // own.
    uint64_t rid = 1;
    // A record with fields around key, the key in the given state.
    auto make = [&](HBFile& file, const HBAbstractKey& key, const State& state, HBPosition& record) {
        HBPosition root;
        ASSERT_TRUE(root.SetAnchorToRoot(&file));
        HBKey<31> path;
        path.Concat(kBaseTable, KItems, Rid(rid));
        ASSERT_TRUE(record.SetAnchor(root, path));
        // The plain writes use key 7, which falls between fields 5 and 9, so the entry has
        // neighbours that a faulty write would damage and the dump would show.
        for (uint64_t field : {1, 5, 9}) ASSERT_TRUE(record.Put(HBSerialKey<5>(field), "around", 6));
        std::string bytes = state.bytes;
        switch (state.kind) {
            case State::kMissing:
                break;
            case State::kValue:
                ASSERT_TRUE(record.Put(key, bytes.data(), uint32_t(bytes.size())));
                break;
            case State::kNode: {
                HBKey<31> below;
                // Storing something one level below the key makes the key itself a node.
                below.Concat(key, HBSerialKey<5>(2));
                ASSERT_TRUE(record.Put(below, "n", 1));
                break;
            }
            case State::kBig: {
                BlobProxy data(bytes.data(), uint32_t(bytes.size()));
                ASSERT_TRUE(record.Put(key, data, true));
                break;
            }
        }
    };
    auto dump = [](HBPosition& record) {
        std::string out;
        HBTest::DumpEntriesBelow(record, out);
        return out;
    };

    PrivilegedUser user(mFile.get());
    ScriptedTableProxy proxy(user, kBaseTable);
    user.mProxy = &proxy;
    auto set = MakeSet({1}, {}, &user);
    ScriptedCursor cursor{DBRowSetPtr(set.Get())};
    ASSERT_TRUE(cursor.GetNext());
    for (const State& state : states) {
        SCOPED_TRACE(state.name);
        // The modification count: the cursor's increment, and the read and put it stands for.
        {
            HBPosition theirs;
            // The cursor's set belongs to the fixture's file, but its position is anchored in
            // ours, so the increment lands there.
            make(ours, KModCount, state, cursor.mPosition);
            make(model, KModCount, state, theirs);
            const bool mine = cursor.IncrementModCount();
            HBSerialKey<9> count;
            // A missing entry and one that is no valid count are both treated as KBegin, so the
            // increment that follows gives 1.
            if (theirs.Get(KModCount, count, 10) == HBPosition::kNoEntry || !count.IsValidSerialKey()) count = KBegin;
            // The put is not reached if the count cannot be incremented; the entry then stays as
            // it was.
            const bool looked = count.IncrementSerialKey(1) && theirs.Put(KModCount, count);
            EXPECT_EQ(mine, looked);
            EXPECT_EQ(dump(cursor.mPosition), dump(theirs));
            // Released here because the next state anchors the same position to another record.
            cursor.mPosition.Disassociate();
            ++rid;
        }
        // A plain value over the entry: written unless a node is there.
        for (const std::string& bytes : writes) {
            SCOPED_TRACE("a write of " + std::to_string(bytes.size()) + " bytes");
            const HBSerialKey<5> key(7);
            HBPosition mine, theirs;
            make(ours, key, state, mine);
            make(model, key, state, theirs);
            DBPlainValueWrite write(bytes.data(), uint32_t(bytes.size()));
            // Transform finds the entry once and lets the write decide on it, where the model
            // searches once to look and again to put.
            const bool wrote = mine.Transform(key, write);
            NullBlobProxy nothing;
            const int found = theirs.Peek(key, nothing);
            const bool plain = found == HBPosition::kValue || found == HBPosition::kNoEntry;
            // Asked tells whether the write was consulted at all. Where Peek reports neither a
            // value nor a missing entry, it must not have been; the model then writes nothing, and
            // the equal dumps show that Transform left the entry alone too.
            EXPECT_EQ(write.Asked(), plain);
            if (plain) {
                EXPECT_EQ(wrote, theirs.Put(key, bytes.data(), uint32_t(bytes.size())));
            }
            EXPECT_EQ(dump(mine), dump(theirs));
            ++rid;
        }
    }
    const auto stored = PageImagesOf(ours), looked = PageImagesOf(model);
    // An ASSERT, since the loop below indexes both vectors by the size of the first.
    ASSERT_EQ(stored.size(), looked.size());
    EXPECT_GT(stored.size(), 1u);
    for (size_t i = 0; i < stored.size(); ++i) EXPECT_EQ(stored[i], looked[i]) << "page " << i + 1;
    ASSERT_TRUE(ours.Close());
    ASSERT_TRUE(model.Close());
}

// The same writes over a file of many records packed on their pages, each write growing or
// shrinking a value of a record or advancing its count (some counts about to grow a byte),
// so that pages split and fill again: the one-search writes and the look-then-put they
// stand for answer alike and leave the same pages.
TEST_F(CursorFile, OneSearchWritesAcrossPageSplitsStoreWhatALookAndAPutStore) {
    const unsigned seed = TestSeed();
    // Seeding with the reported number repeats the whole run, because every length, letter, record
    // and choice is drawn from this one generator.
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QX_SEED replays it)");
    std::mt19937 random(seed);
    HBFile ours(PathOf("ours.qx7")), model(PathOf("model.qx7"));
    ASSERT_TRUE(ours.CreateOpen(nullptr));
    ASSERT_TRUE(model.CreateOpen(nullptr));
    constexpr uint64_t kRecords = 300;
    auto anchor = [](HBFile& file, uint64_t rid, HBPosition& record) {
        HBPosition root;
        ASSERT_TRUE(root.SetAnchorToRoot(&file));
        HBKey<31> path;
        path.Concat(kBaseTable, KItems, Rid(rid));
        (void)record.SetAnchor(root, path);  // made, or there already
        ASSERT_TRUE(record.IsValid());
    };
    // A text of 0 to most copies of one random letter.
    auto text = [&](size_t most) { return std::string(random() % (most + 1), char('a' + random() % 26)); };
    for (uint64_t rid = 1; rid <= kRecords; ++rid) {
        // The values are drawn before the loop over the two files. Drawing inside it would give
        // the files different contents and make the page comparison meaningless.
        const std::string around = text(120);
        const unsigned count = random() % 4;
        const std::string value = text(200);
        for (HBFile* file : {&ours, &model}) {
            HBPosition record;
            anchor(*file, rid, record);
            for (uint64_t field : {1, 5, 9})
                ASSERT_TRUE(record.Put(HBSerialKey<5>(field), around.data(), uint32_t(around.size())));
            ASSERT_TRUE(record.Put(HBSerialKey<5>(7), value.data(), uint32_t(value.size())));
            // No count, a fresh one, one near the end of its byte, one of two bytes.
            constexpr uint64_t kCounts[] = {0, 1, 253, 65533};
            // From 253 the third increment reaches 256 and needs a second byte; from 65533 the
            // third reaches 65536 and needs a third. A draw of 0 leaves the record without a
            // count.
            if (count != 0) {
                ASSERT_TRUE(record.Put(KModCount, HBSerialKey<9>(kCounts[count])));
            }
        }
    }
    for (int step = 0; step < 3000; ++step) {
        const uint64_t rid = 1 + random() % kRecords;
        HBPosition mine, theirs;
        anchor(ours, rid, mine);
        anchor(model, rid, theirs);
        // About one step in three advances a count, the others replace a value.
        if (random() % 3 == 0) {
            DBModCountIncrement increment;
            const bool done = mine.Transform(KModCount, increment);
            // The count is missing or a plain value in this test, never a node, so the write has
            // to be consulted each time. The same holds for the values below.
            ASSERT_TRUE(increment.Asked());
            HBSerialKey<9> count;
            if (theirs.Get(KModCount, count, 10) == HBPosition::kNoEntry || !count.IsValidSerialKey()) count = KBegin;
            const bool looked = count.IncrementSerialKey(1) && theirs.Put(KModCount, count);
            // The model's success has two parts, a count that could go up and a put that worked.
            // The transform reports them separately, so they are joined before comparing.
            ASSERT_EQ(done && increment.Incremented(), looked) << "step " << step;
        } else {
            // Half of the writes go to field 7, the rest to 1, 5 or 9 from 1 + 4 * (0 to 2). These
            // are the fields each record was given at the start.
            const HBSerialKey<5> key(random() % 2 == 0 ? 7 : 1 + 4 * (random() % 3));
            // Some near the longest a value is stored whole in its entry.
            const std::string bytes = text(random() % 8 == 0 ? HBPosition::BigValueThreshold(ours) : 250);
            DBPlainValueWrite write(bytes.data(), uint32_t(bytes.size()));
            const bool wrote = mine.Transform(key, write);
            ASSERT_TRUE(write.Asked());
            ASSERT_EQ(wrote, theirs.Put(key, bytes.data(), uint32_t(bytes.size()))) << "step " << step;
        }
    }
    const auto stored = PageImagesOf(ours), looked = PageImagesOf(model);
    ASSERT_EQ(stored.size(), looked.size());
    // With few pages the records could have fitted without a split, and the comparison would say
    // little.
    EXPECT_GT(stored.size(), 20u) << "pages enough to split";
    for (size_t i = 0; i < stored.size(); ++i) EXPECT_EQ(stored[i], looked[i]) << "page " << i + 1;
    ASSERT_TRUE(ours.Close());
    ASSERT_TRUE(model.Close());
}

// ---- table occurrences ----

TEST(DBCursor, TakesAnOccurrenceOfItsOwnTableOnly) {
    FileWorld world(kHBLocal);
    PrivilegedUser user(&world.mFile), stranger(&world.mFile);
    // Both proxies name the same base table in the same file but belong to different users. The
    // refusal below can therefore not come from the table key.
    ScriptedTableProxy proxy(user, kBaseTable), otherProxy(stranger, kBaseTable);
    user.mProxy = &proxy;
    stranger.mProxy = &otherProxy;
    auto set = MakeSet({1}, {}, &user);
    ScriptedCursor cursor{DBRowSetPtr(set.Get())};
    EXPECT_EQ(cursor.GetTableAliasKey(), kBaseTable);
    // A refused occurrence leaves the cursor on the one it had; the caller learns of it through
    // the answer alone.
    EXPECT_FALSE(cursor.SetTableAlias(stranger, kOccurrence));
    EXPECT_EQ(cursor.GetTableAliasKey(), kBaseTable);
    EXPECT_TRUE(cursor.SetTableAlias(user, kOccurrence));
    EXPECT_EQ(cursor.GetTableAliasKey(), kOccurrence);
    EXPECT_EQ(cursor.GetTableAliasFile(), &user);
}

TEST(DBCursor, ChoosesTheContextCursorOfAnOccurrence) {
    auto set = MakeSet({1});
    ScriptedCursor a{DBRowSetPtr(set.Get())}, b{DBRowSetPtr(set.Get())};
    FileWorld world(kHBLocal);
    PrivilegedUser user(&world.mFile);
    ScriptedTableProxy proxy(user, kBaseTable);
    user.mProxy = &proxy;
    auto mine = MakeSet({1}, {}, &user), theirs = MakeSet({1}, {}, &user);
    // The cursors start on a set without a user, which has no proxy to accept an occurrence, and
    // are moved to sets that have one.
    a.SetRowSet(DBRowSetPtr(mine.Get()));
    b.SetRowSet(DBRowSetPtr(theirs.Get()));
    ASSERT_TRUE(a.SetTableAlias(user, kOccurrence));
    ASSERT_TRUE(b.SetTableAlias(user, kOtherOccurrence));
    // Without another cursor the first is the answer, even for an occurrence it does not stand on.
    // Otherwise a cursor that stands on the occurrence is chosen, whichever of the two it is.
    EXPECT_EQ(&DBCursor::Choose(a, nullptr, kOtherOccurrence), &a);
    EXPECT_EQ(&DBCursor::Choose(a, &b, kOtherOccurrence), &b);
    EXPECT_EQ(&DBCursor::Choose(a, &b, kOccurrence), &a);
}

// The relationship graph decides between two cursors for an occurrence neither stands
// on: chain p - q - s joined by relationships 1 and 2, u joined to nothing.
class DBCursorChoose : public SchemaTest::RelationFile {
protected:
    RefCountedObjPtr<MemoryRowSet> SetOn(const HBSerialKey<5>& occurrence) {
        // The occurrence key is given as the set's table, so a cursor attached to the set stands
        // on that occurrence at once, with no call to SetTableAlias.
        return RefCountedObjPtr<MemoryRowSet>(new MemoryRowSet(mUser.get(), occurrence, {1}));
    }
};

TEST_F(DBCursorChoose, TakesTheOtherCursorWhenTheOccurrenceLiesOnAnotherBranchFromIt) {
    const std::vector<HBSerialKey<5>> o = AddOccurrences(4);
    const HBSerialKey<5>&p = o[0], &q = o[1], &s = o[2], &u = o[3];
    {
        // The relationships are committed and the schema closed before a cursor is made, so Choose
        // works from what is stored.
        SchemaTest::RelationSchema schema(*mUser);
        DBTableAliasCatalog& occurrences = schema.GetTableAliasCatalog();
        ASSERT_EQ(occurrences.ConnectAliases(p, q, SchemaTest::Key(1)), 0);
        ASSERT_EQ(occurrences.ConnectAliases(q, s, SchemaTest::Key(2)), 0);
        ASSERT_EQ(schema.Commit(nullptr), 0);
    }
    auto onP = SetOn(p), onQ = SetOn(q), onS = SetOn(s);
    ScriptedCursor a{DBRowSetPtr(onP.Get())}, b{DBRowSetPtr(onQ.Get())}, c{DBRowSetPtr(onS.Get())};
    ASSERT_EQ(a.GetTableAliasKey(), p);
    ASSERT_EQ(b.GetTableAliasKey(), q);
    struct Case {
        const char* what;
        const DBCursor* cursor;
        const DBCursor* other;
        HBSerialKey<5> occurrence;
        const DBCursor* chosen;
    };
    // The other cursor is taken if the way from it to the occurrence starts with another
    // relationship than the way to the first cursor. From q, s starts with 2 and p with 1, so b
    // wins over a. From p, both q and s start with 1, so b, now the first cursor, stays chosen. An
    // occurrence joined to nothing leaves the first cursor in place.
    const Case cases[] = {
        {"from q, p lies behind relationship 1 and s behind 2", &a, &b, s, &b},
        {"from q, s lies behind 2 and p behind 1", &c, &b, p, &b},
        {"from p, q and s both lie behind relationship 1", &b, &a, s, &b},
        {"from s, p and q both lie behind relationship 2", &a, &c, q, &a},
        {"an occurrence joined to nothing", &a, &b, u, &a},
        {"the other cursor's own occurrence", &a, &b, q, &b},
        {"the cursor's own occurrence", &a, &b, p, &a},
        {"no other cursor", &a, nullptr, s, &a},
    };
    for (const Case& t : cases)
        EXPECT_EQ(&DBCursor::Choose(*t.cursor, t.other, t.occurrence), t.chosen) << t.what;
}

// ---- fields of the cursor's record ----

// A proxy that also knows where the table's global-fields record is.
class GlobalsProxy : public ScriptedTableProxy {
public:
    using ScriptedTableProxy::ScriptedTableProxy;
    DBError GetGlobalRowPos(HBPosition& position) const override {
        // Until a test supplies a record, the base class answers, which gives the error for
        // unavailable globals.
        if (!mGlobals) return DBTableProxy::GetGlobalRowPos(position);
        position = *mGlobals;
        return 0;
    }
    HBPosition* mGlobals = nullptr;
};

class CursorFields : public FieldTest::FieldFile {
protected:
    using FieldTest::FieldFile::Table;

    void SetUp() override {
        FieldTest::FieldFile::SetUp();
        mProxy = std::make_unique<GlobalsProxy>(*mUser, Table());
        mTestUser->mProxy = mProxy.get();
        // The proxy is for the base table while the set stands on an occurrence of it, so a
        // field's table and the cursor's own key differ and have to be matched through the proxy.
        mSet = RefCountedObjPtr<MemoryRowSet>(new MemoryRowSet(mUser.get(), kOccurrence, {1, 2}));
    }
    void TearDown() override {
        // Set and proxy were made from the fixture's user and are dropped before the base class
        // takes it down.
        mSet = nullptr;
        mProxy.reset();
        FieldTest::FieldFile::TearDown();
    }
    DBFieldSpec Spec(const DBField& field) {
        HBSerialKey<5> key;
        key = field.GetKey();
        return DBFieldSpec(Table(), key, 1);
    }
    // Anchors a node of the database file below the table.
    void Anchor(HBPosition& position, const HBAbstractKey& word, uint64_t rid) {
        HBPosition root;
        ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
        HBKey<31> path;
        path.Concat(Table(), word, Rid(rid));
        // The node may already exist, as when the copying test anchors record 2 a second time, so
        // the answer is not checked.
        position.SetAnchor(root, path);
    }
    void Store(HBPosition& position, const DBField& field, const char* text) {
        DBData value;
        // An ASSERT here leaves this helper alone, not the test calling it; the test goes on with
        // the value missing.
        ASSERT_EQ(value.SetAsText(FieldTest::Text(text), mUser->GetLocale(), kDBText), 0);
        HBKey<15> key;
        Spec(field).GetFieldRepetitionKey(key);
        ASSERT_EQ(value.Save(*mUser, position, key, kDBText, Table()), 0);
    }
    std::string Read(const ScriptedCursor& cursor, const DBField& field, DBError& error) {
        DBData value;
        // Built the same way as in Store, so that a value is looked for under the key it was saved
        // with.
        HBKey<15> key;
        Spec(field).GetFieldRepetitionKey(key);
        error = cursor.GetRowData(value, field, key, 3);
        const Quarn::Text& text = value.GetAsText();
        std::string out;
        const unsigned long length = text.GetLength();
        // An empty text is not asked for its characters. The loop narrows each unit to a char,
        // which suits the plain ASCII texts used here.
        const unsigned short* units = length ? text.GetTextBuffer().GetPointer(0, length) : nullptr;
        for (unsigned long i = 0; i < length; ++i) out += char(units[i]);
        return out;
    }

    std::unique_ptr<GlobalsProxy> mProxy;
    RefCountedObjPtr<MemoryRowSet> mSet;
};

TEST_F(CursorFields, FieldsOfItsOwnTable) {
    auto field = MakeField(1, {});
    auto elsewhere = std::make_unique<DBField>(*mUser, OtherTable(), FieldKey(1));
    ScriptedCursor cursor{DBRowSetPtr(mSet.Get())};
    ASSERT_EQ(cursor.GetTableAliasKey(), kOccurrence);
    struct Case {
        const char* name;
        HBSerialKey<5> specTable;
        const DBField* field;
        bool same;
    };
    const Case cases[] = {
        {"its own occurrence", kOccurrence, field.get(), true},
        {"the base table", Table(), field.get(), true},
        {"another occurrence of the table", kOtherOccurrence, field.get(), false},
        {"a field of another table", kOccurrence, elsewhere.get(), false},
    };
    for (const Case& c : cases) {
        DBFieldSpec spec(c.specTable, FieldKey(1), 1);
        EXPECT_EQ(cursor.IsSameTableAlias(spec, *c.field), c.same) << c.name;
        // Without a field the spec's occurrence is judged alone, so the last case is true here
        // though it is false above: the occurrence fits, the field's table does not.
        EXPECT_EQ(cursor.IsSameTableAlias(spec), c.specTable != kOtherOccurrence) << c.name;
    }
}

// A record cursor finds its proxy and occurrence once per record and judges each field's
// table through them: the same answers as asking the set for its proxy at every read, for
// every occurrence the cursor takes, across moves and a change of set, and with no proxy.
TEST_F(CursorFields, TheRecordsReadContextAnswersAsTheSetAskedAtEveryRead) {
    class Probe : public DBRecordCursor {
    public:
        // Goes back to the set for its proxy on each call and serves as the reference; Kept uses
        // the context the cursor holds for the record.
        bool Asked(const DBFieldSpec& spec, const DBField& field) const {
            return IsSameTableAlias(GetTableProxy(), spec, field);
        }
        bool Kept(const DBFieldSpec& spec, const DBField& field) const {
            return IsSameTableAlias(GetRecordReadContext(), spec, field);
        }
    };
    auto field = MakeField(1, {});
    auto elsewhere = std::make_unique<DBField>(*mUser, OtherTable(), FieldKey(1));
    const HBSerialKey<5> unknown = [] {
        HBSerialKey<5> key;
        key = KUnknown;
        return key;
    }();
    const HBSerialKey<5> base = Table();
    // Covers the occurrence, a sibling, the base table, a different table, a temporary table and
    // no table at all, so a context that confuses two kinds shows up.
    const HBSerialKey<5> specTables[] = {kOccurrence, kOtherOccurrence, base, OtherTable(), kTempTable, unknown};
    const DBField* fields[] = {field.get(), elsewhere.get()};
    auto onBase = RefCountedObjPtr<MemoryRowSet>(new MemoryRowSet(mUser.get(), Table(), {1, 2}));
    GlobalsProxy otherProxy(*mUser, OtherTable());
    auto onOther = RefCountedObjPtr<MemoryRowSet>(new MemoryRowSet(mUser.get(), OtherTable(), {1, 2}));
    struct Step {
        const char* what;
        MemoryRowSet* set;
        const HBSerialKey<5>* occurrence;  // taken after the set, or none
        uint64_t record;
        bool proxy;
        bool other = false;  // the proxy of the other table
    };
    const Step steps[] = {
        {"the set's occurrence", mSet.Get(), nullptr, 1, true},
        {"another occurrence on the same record", mSet.Get(), &kOtherOccurrence, 1, true},
        {"the next record", mSet.Get(), nullptr, 2, true},
        {"the base table as occurrence", mSet.Get(), &base, 2, true},
        {"a set on the base table", onBase.Get(), nullptr, 1, true},
        {"an occurrence taken on that set", onBase.Get(), &kOccurrence, 1, true},
        {"no proxy", onBase.Get(), nullptr, 2, false},
        {"a proxy again", mSet.Get(), nullptr, 1, true},
        {"the other table's proxy", onOther.Get(), nullptr, 1, true, true},
        {"the table's proxy after the other's", onBase.Get(), nullptr, 2, true},
        {"the other table's proxy once more", onOther.Get(), nullptr, 2, true, true},
    };
    Probe cursor;
    int compared = 0;
    for (const Step& step : steps) {
        // The proxy is switched before the set and record are chosen, since the cursor keeps what
        // it found for a record. In these steps each change of proxy comes with another set or
        // another record, which gives the cursor cause to look again.
        mTestUser->mProxy = !step.proxy ? nullptr : step.other ? &otherProxy : static_cast<DBTableProxy*>(mProxy.get());
        cursor.SetRowSet(DBRowSetPtr(step.set));
        if (step.occurrence) {
            ASSERT_TRUE(cursor.SetTableAlias(*mUser, *step.occurrence)) << step.what;
        }
        cursor.Set(Rid(step.record));
        for (int pass = 0; pass < 2; ++pass) {  // the second pass reads the context kept
            for (const HBSerialKey<5>& table : specTables) {
                for (const DBField* f : fields) {
                    const DBFieldSpec spec(table, FieldKey(1), 1);
                    EXPECT_EQ(cursor.Asked(spec, *f), cursor.Kept(spec, *f))
                        << step.what << ", spec table " << table.GetSerialKeyValue() << ", field of "
                        << f->GetTableKey().GetSerialKeyValue();
                    ++compared;
                }
            }
        }
    }
    // otherProxy is local to this test, so the user is pointed back at the fixture's proxy before
    // it goes away.
    mTestUser->mProxy = mProxy.get();
    cursor.SetRowSet(DBRowSetPtr());
    // 11 steps, 2 passes, 6 spec tables and 2 fields make 264 comparisons, so an inner loop that
    // skipped its work would be noticed.
    EXPECT_EQ(compared, int(std::size(steps)) * 2 * 6 * 2);
}

TEST_F(CursorFields, StoredValuesOfTheRecordAndOfTheGlobalsRecord) {
    auto field = MakeField(1, {});
    auto global = MakeField(2, {DBField::kNormal, kDBText, 0x00010000});
    ScriptedCursor cursor{DBRowSetPtr(mSet.Get())};
    ASSERT_TRUE(cursor.Get(1));
    Anchor(cursor.mPosition, KItems, 1);
    Store(cursor.mPosition, *field, "first record");
    HBPosition globals;
    // The globals record lies under KBegin with id 0, apart from the numbered records under
    // KItems.
    Anchor(globals, KBegin, 0);
    Store(globals, *global, "every record");

    DBError error;
    EXPECT_EQ(Read(cursor, *global, error), "");
    EXPECT_EQ(error, DBTableProxy::kUnavailable);  // no globals record known: no value made up
    mProxy->mGlobals = &globals;
    EXPECT_EQ(Read(cursor, *global, error), "every record");
    EXPECT_EQ(error, 0);
    // A global field is read through the proxy's position, so the cursor's own record is not set
    // up for it.
    EXPECT_EQ(cursor.mSetups, 0);

    EXPECT_EQ(Read(cursor, *field, error), "first record");
    EXPECT_EQ(error, 0);
    EXPECT_EQ(cursor.mSetups, 1);
    EXPECT_EQ(Read(cursor, *field, error), "first record");
    EXPECT_EQ(cursor.mSetups, 1);  // the anchored position is still good
    // A different change count alone makes the kept position stale; the record and the cursor's
    // place are the same as before.
    mProxy->mChangeCount = 4;       // the table changed: anchor again
    EXPECT_EQ(Read(cursor, *field, error), "first record");
    EXPECT_EQ(cursor.mSetups, 2);

    cursor.mReadable = false;
    EXPECT_EQ(Read(cursor, *field, error), "");
    EXPECT_EQ(error, DBError::kRecordMissing);
    cursor.mReadable = true;
    // Forgets the position, so that the next read has to set up again and meets the scripted
    // error. A position still held as good would be used without a setup, as in the second read
    // above.
    cursor.ResetState();
    cursor.mSetupError = 200;
    EXPECT_EQ(Read(cursor, *field, error), "");
    EXPECT_EQ(error, 200);
    cursor.mPosition.Disassociate();
    globals.Disassociate();
}

TEST_F(CursorFields, CopiesARecordOnlyWithinItsBaseTable) {
    ScriptedCursor source{DBRowSetPtr(mSet.Get())}, target{DBRowSetPtr(mSet.Get())};
    auto field = MakeField(1, {});
    ASSERT_TRUE(source.Get(1));
    ASSERT_TRUE(target.Get(2));
    // Both records are anchored beforehand because a scripted cursor hands out the position it was
    // given instead of finding the record itself.
    Anchor(source.mPosition, KItems, 1);
    Store(source.mPosition, *field, "copied");
    Anchor(target.mPosition, KItems, 2);

    // Another base table: nothing happens, nothing is reported.
    PrivilegedUser stranger(mFile.get());
    ScriptedTableProxy strangerProxy(stranger, OtherTable());
    stranger.mProxy = &strangerProxy;
    auto foreign = MakeSet({1}, {}, &stranger, OtherTable());
    ScriptedCursor other{DBRowSetPtr(foreign.Get())};
    ASSERT_TRUE(other.Get(1));
    // No transaction is looked at while the table has no container fields.
    alignas(std::max_align_t) unsigned char transactionBytes[64] = {};
    DBTransaction* noTransaction = reinterpret_cast<DBTransaction*>(transactionBytes);
    // 0 does not mean that something was copied. For a record of another base table the call
    // returns before setting up the target, and the set's summaries are not marked.
    EXPECT_EQ(target.CopyRowData(*noTransaction, other), 0);
    EXPECT_EQ(target.mSetups, 0);
    EXPECT_FALSE(mSet->AreSummariesStale());

    // A failure to reach the source is reported, and the set still marked.
    source.mSetupError = 101;
    EXPECT_EQ(target.CopyRowData(*noTransaction, source), 101);
    // The mark is set even though nothing arrived: a failed copy costs a needless recalculation of
    // the summaries but leaves none wrongly trusted.
    EXPECT_TRUE(mSet->AreSummariesStale());
    DBError error;
    EXPECT_EQ(Read(target, *field, error), "");

    source.mSetupError = 0;
    // Cleared again, so that the mark found after the next copy was set by that copy and is not
    // left from the failure.
    mSet->SetSummariesStale(false);
    EXPECT_EQ(target.CopyRowData(*noTransaction, source), 0);
    EXPECT_TRUE(mSet->AreSummariesStale());
    HBPosition copied;
    Anchor(copied, KItems, 2);
    // The copy is read back through a newly made anchor on record 2, not through the position it
    // was written with, and ResetState has the cursor set up again on it.
    target.mPosition = copied;  // as the record cursor anchors anew
    target.ResetState();
    EXPECT_EQ(Read(target, *field, error), "copied");
    copied.Disassociate();
    source.mPosition.Disassociate();
    target.mPosition.Disassociate();
}

}  // namespace
}  // namespace Quarn
