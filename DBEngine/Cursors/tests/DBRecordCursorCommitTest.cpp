// Committing and reverting one record of a transaction, per state: the working copy, the
// access mark of a new record, the modification count, the record sets and the change
// notices; and that their failures are answered.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DBEngine/Cursors/tests/CursorTestSupport.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Schema/DBLibrary.h"
#include "DBEngine/Values/DBBinaryData.h"
#include "DBEngine/Values/DBContainerLibrary.h"
#include "DBEngine/Sessions/DBSession.h"
#include "HBAM/File/HBFile.h"
#include "Support/Files/FreeSpaceProbe.h"

namespace Quarn {
namespace {

using CatalogTest::Path;
using CursorTest::Rid;

// A proxy that keeps the record-set calls it is given and answers the access levels the
// test sets.
class CommitTableProxy : public CursorTest::CountingTableProxy {
public:
    using CountingTableProxy::CountingTableProxy;
    // Each call hands out a fresh set holding records 1, 2 and 3, the same ids that
    // RecordCommit::SetUp writes to the database file.
    DBError GetMasterRecordSet(RefCountedObjPtr<DBRowSet>& set) const override {
        set = RefCountedObjPtr<DBRowSet>(new CursorTest::MemoryRowSet(&mUser, mTable, {1, 2, 3}));
        return 0;
    }
    // Selector 1 answers the view level and selector 2 the edit level; any other selector gets 1,
    // so a test varies just these two.
    int GetRowAccessLevel(int selector) const override { return selector == 1 ? mView : selector == 2 ? mEdit : 1; }
    // A refusal returns before the call is noted, so mCalls lists accepted calls only. An accepted
    // one reads like "extend 2", the record's serial number after the verb.
    DBError ExtendRecordSets(const HBSerialKey<9>& rid, const DBRowSet*) const override {
        if (mRefuseSets) return kUnavailable;
        mCalls.push_back("extend " + std::to_string(rid.GetSerialKeyValue()));
        return 0;
    }
    DBError PruneRecordSets(const HBSerialKey<9>& rid) const override {
        if (mRefuseSets) return kUnavailable;
        mCalls.push_back("prune " + std::to_string(rid.GetSerialKeyValue()));
        return 0;
    }

    // Both levels start at 1; of the tests here, only the access mark test changes them.
    int mView = 1, mEdit = 1;
    bool mRefuseSets = false;
    // Mutable because the overridden record-set methods are const but still have to note their
    // calls.
    mutable std::vector<std::string> mCalls;
};

// Fixture with three stored records and helpers that plant state straight into the temporary file.
// The tests then register the record in a transaction themselves and call the cursor's commit or
// revert, so each starting state is set up by hand instead of depending on record creation or
// editing.
class RecordCommit : public CursorTest::RecordFile<CommitTableProxy> {
protected:
    // The base comes first because the storage written to here is used right after it. The name
    // field must exist before the writes, since mName is their field key.
    void SetUp() override {
        RecordFile::SetUp();
        mName = StoreField(1, FieldTest::Definition{});
        for (uint64_t id : {1, 2, 3}) Write(mStorage.get(), id, mName, "stored");
    }
    // What the temporary file holds at a path below the root: 0 nothing, 1 value, 2 node.
    int InTemp(const HBAbstractKey& path) {
        HBPosition root;
        // A root that cannot be anchored gives -1, which no expectation can mistake for a missing
        // entry (0).
        if (!root.SetAnchorToRoot(mUser->GetTempFile())) return -1;
        return root.Get(path);
    }
    // A working copy of a record in the temporary file.
    void MakeWorkingCopy(uint64_t id, const char* text) { Write(mUser->GetTempFile(), id, mName, text); }
    // The name as the database file holds it, apart from any working copy.
    std::string Stored(uint64_t id) {
        HBPosition root, record;
        // Anchoring at the storage file instead of reading through a cursor keeps a working copy
        // from hiding the stored text. The bracketed results tell a missing record and a failed
        // load apart from real content.
        if (!root.SetAnchorToRoot(mStorage.get()) || !record.GetAnchor(root, RecordPath(id))) return "<none>";
        DBData value;
        HBKey<HBAbstractKey::kMaxLength> key{std::in_place, 0};
        DBFieldSpec(Table(), mName, 1).GetFieldRepetitionKey(key);
        if (value.Load(*mUser, record, key, kDBText, 0, Table()) != 0) return "<error>";
        const std::u16string units = ValueTest::Chars(value.GetAsText());
        // Each UTF-16 unit is narrowed to one char, which is enough for the plain ASCII texts
        // these tests store.
        return std::string(units.begin(), units.end());
    }
    // The access mark a new record's creation leaves.
    static Path AccessMark(uint64_t id) {
        // The mark lies under the table's KAccess branch, apart from the KItems branch that
        // Working() anchors to, so a working copy and its mark can come and go independently.
        Path path{std::in_place, 0};
        path.Concat(Table(), KAccess, Rid(id));
        return path;
    }
    // A failed ASSERT in a helper leaves only the helper; the calling test would run on with the
    // failure recorded.
    void MakeAccessMark(uint64_t id) {
        HBPosition root;
        ASSERT_TRUE(root.SetAnchorToRoot(mUser->GetTempFile()));
        ASSERT_TRUE(root.PutNode(AccessMark(id)));
    }
    // The transaction's area of the table, as its passes give it.
    HBPosition Rows(DBTransaction& transaction, const DBRecordCursor& cursor) {
        // Callers put the record into the transaction first, by AddRow or PutData, and ask for
        // this position afterwards.
        HBPosition rows;
        transaction.GetTransactionPos(cursor, rows);
        return rows;
    }
    // The table's records in the temporary file.
    HBPosition Working() {
        HBPosition root, items;
        root.SetAnchorToRoot(mUser->GetTempFile());
        Path path{std::in_place, 0};
        // The path stops above the single record, so one position serves several commits on the
        // table; the deleted-record test uses it for records 2 and 3.
        path.Concat(Table(), KItems);
        items.SetAnchor(root, path);
        return items;
    }

    HBSerialKey<5> mName;
};

// One pass per state. An opened record touches no record set, a new one is pruned from the sets,
// and a deleted one is put back into them. The deleted record keeps its working copy, while the
// other two lose theirs.
TEST_F(RecordCommit, RevertUndoesEachStateAndNamesItsChange) {
    struct Case {
        DBTransaction::RowState state;
        unsigned long kind;
        std::vector<std::string> calls;
        bool copyGone;
    };
    // The kind differs per state, and a reverted deletion announces 0x1100, the same kind the
    // creation tests expect for a newly created record.
    const Case cases[] = {
        {DBTransaction::kRowStateOpen, 0x1200, {}, true},
        {DBTransaction::kRowStateNew, 0x1400, {"prune 2"}, true},
        {DBTransaction::kRowStateDeleted, 0x1100, {"extend 2"}, false},
    };
    for (const Case& c : cases) {
        // The proxy and the user outlive a pass, so their logs are emptied here; otherwise the
        // second pass would also see the calls and notices of the first.
        mProxy->mCalls.clear();
        mTestUser->mDataChanges.clear();
        // Record 1 is the control: its copy must survive, which a revert clearing the table's
        // whole branch would fail.
        MakeWorkingCopy(1, "other");
        MakeWorkingCopy(2, "edited");
        DBTransaction transaction;
        DBRecordCursor cursor = Cursor(2);
        transaction.AddRow(cursor, c.state, true);
        EXPECT_EQ(0, cursor.RevertRow(transaction, Rows(transaction, cursor), c.state)) << int(c.state);
        EXPECT_EQ(c.calls, mProxy->mCalls) << int(c.state);
        EXPECT_EQ(c.copyGone ? HBPosition::kNoEntry : HBPosition::kNode, InTemp(RecordPath(2))) << int(c.state);
        EXPECT_EQ(HBPosition::kNode, InTemp(RecordPath(1))) << "other records stay";
        ASSERT_EQ(1u, mTestUser->mDataChanges.size()) << int(c.state);
        EXPECT_EQ(c.kind, mTestUser->mDataChanges[0].kind) << int(c.state);
        EXPECT_EQ(std::vector<uint64_t>{2}, mTestUser->mDataChanges[0].ids);
        // The record in the database file is never touched.
        EXPECT_EQ("stored", Stored(2)) << int(c.state);
        transaction.Reset(true);
    }
}

TEST_F(RecordCommit, RevertAnswersARefusedRecordSetChange) {
    mProxy->mRefuseSets = true;
    // The opened state is left out because its revert makes no record-set call that could be
    // refused.
    for (DBTransaction::RowState state : {DBTransaction::kRowStateNew, DBTransaction::kRowStateDeleted}) {
        mTestUser->mDataChanges.clear();
        MakeWorkingCopy(2, "edited");
        DBTransaction transaction;
        DBRecordCursor cursor = Cursor(2);
        transaction.AddRow(cursor, state, true);
        // The refusal must come back as the revert's own result, even though the later steps still
        // run.
        EXPECT_EQ(3, cursor.RevertRow(transaction, Rows(transaction, cursor), state)) << int(state);
        // The rest of the revert still ran.
        ASSERT_EQ(1u, mTestUser->mDataChanges.size());
        // Checked for the new state only: a reverted deletion keeps its working copy even when
        // nothing is refused.
        if (state == DBTransaction::kRowStateNew) {
            EXPECT_EQ(HBPosition::kNoEntry, InTemp(RecordPath(2)));
        }
        transaction.Reset(true);
    }
}

// The mark survives the commit only when view is 1 and edit is not 2. View 1 with edit 0 keeps it;
// view 1 with edit 2 fails on edit alone, and view 2 with edit 0 fails on view alone.
TEST_F(RecordCommit, ANewRecordsAccessMarkStaysOnlyForViewAllWithoutLimitedEdit) {
    struct Case {
        int view, edit;
        bool stays;
    };
    const Case cases[] = {
        {1, 2, false}, {1, 0, true}, {1, 1, true}, {0, 0, false}, {2, 0, false}, {2, 2, false},
    };
    for (const Case& c : cases) {
        mProxy->mView = c.view;
        mProxy->mEdit = c.edit;
        // The mark is planted for each pair, including view 1 with edit 1, where the creation test
        // expects Create to leave none. The commit's decision is thus tested apart from the
        // creation's.
        MakeAccessMark(3);
        MakeWorkingCopy(3, "new");
        DBTransaction transaction;
        DBRecordCursor cursor = Cursor(3);
        transaction.AddRow(cursor, DBTransaction::kRowStateNew, true);
        HBPosition working = Working();
        // Taken before the commit, so the comparison below can show that the count did not move.
        const HBSerialKey<9> before = cursor.GetModCount();
        EXPECT_EQ(0, cursor.CommitRow(transaction, Rows(transaction, cursor), working, DBTransaction::kRowStateNew));
        EXPECT_EQ(c.stays ? HBPosition::kNode : HBPosition::kNoEntry, InTemp(AccessMark(3)))
            << "view " << c.view << " edit " << c.edit;
        EXPECT_EQ(before, cursor.GetModCount()) << "a new record's count is not raised";
        transaction.Reset(true);
    }
}

TEST_F(RecordCommit, CommittingAnOpenedRecordRaisesItsModificationCountByOne) {
    // Notices left from the setup would make the emptiness check at the end fail.
    mTestUser->mDataChanges.clear();
    MakeWorkingCopy(1, "edited");
    DBTransaction transaction;
    DBRecordCursor cursor = Cursor(1);
    transaction.AddRow(cursor, DBTransaction::kRowStateOpen, true);
    HBPosition working = Working();
    const HBSerialKey<9> before = cursor.GetModCount();
    // Guards the comparison: raising a null count would not show that an existing one went up.
    ASSERT_NE(before, KNull);
    HBSerialKey<9> expected = before;
    // The expected value is built with the key's own increment, so the test needs no knowledge of
    // how the count is encoded.
    ASSERT_TRUE(expected.IncrementSerialKey(1));
    EXPECT_EQ(0, cursor.CommitRow(transaction, Rows(transaction, cursor), working, DBTransaction::kRowStateOpen));
    EXPECT_EQ(expected, cursor.GetModCount());
    EXPECT_TRUE(mTestUser->mDataChanges.empty()) << "commit announces through the record locks, not notices";
}

// Covers a deleted record with a working copy and one without. Record 1's copy shows that the
// commit removes the one record and not its neighbours.
TEST_F(RecordCommit, CommittingADeletedRecordDropsItsWorkingCopy) {
    MakeWorkingCopy(1, "other");
    MakeWorkingCopy(2, "edited");
    DBTransaction transaction;
    DBRecordCursor cursor = Cursor(2);
    transaction.AddRow(cursor, DBTransaction::kRowStateDeleted, true);
    HBPosition working = Working();
    EXPECT_EQ(0, cursor.CommitRow(transaction, Rows(transaction, cursor), working, DBTransaction::kRowStateDeleted));
    EXPECT_EQ(HBPosition::kNoEntry, InTemp(RecordPath(2)));
    EXPECT_EQ(HBPosition::kNode, InTemp(RecordPath(1)));
    // A record without a working copy commits as well.
    DBRecordCursor other = Cursor(3);
    // Record 3 never had a copy here, so finding nothing to drop must count as success. The
    // transaction and the working position are those of the first commit.
    transaction.AddRow(other, DBTransaction::kRowStateDeleted, true);
    EXPECT_EQ(0, other.CommitRow(transaction, Rows(transaction, other), working, DBTransaction::kRowStateDeleted));
}

TEST_F(RecordCommit, RemoveRowWithRevertDropsTheOpenRecordsCopy) {
    mTestUser->mDataChanges.clear();
    MakeWorkingCopy(2, "edited");
    DBTransaction transaction;
    DBRecordCursor cursor = Cursor(2);
    transaction.AddRow(cursor, DBTransaction::kRowStateOpen, true);
    // Reverting through the transaction must have the effects of a direct RevertRow on an opened
    // record: the copy is gone and one 0x1200 notice is sent. In addition the transaction forgets
    // the row, so its state reads 0.
    EXPECT_EQ(0, transaction.RemoveRow(cursor, true));
    EXPECT_EQ(HBPosition::kNoEntry, InTemp(RecordPath(2)));
    EXPECT_EQ(0, transaction.GetRowState(cursor));
    ASSERT_EQ(1u, mTestUser->mDataChanges.size());
    EXPECT_EQ(0x1200u, mTestUser->mDataChanges[0].kind);
}

// A table with a container field listed in its trigger data: records hold references to
// members of the table's library.
class ContainerCommit : public RecordCommit {
protected:
    // The former maker and saver are taken out and kept before the library installs itself; in the
    // other order TearDown could restore the wrong ones.
    void SetUp() override {
        RecordCommit::SetUp();
        mPreviousMaker = SetContainerLibraryMaker(nullptr);
        mPreviousSaver = SetContainerSaver(nullptr);
        DBLibrary::InstallContainerLibrary();
        FieldTest::Definition picture;
        picture.mData = kDBContainer;
        mPicture = StoreField(2, picture);
        HBPosition root;
        ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
        Path list{std::in_place, 0};
        list.Concat(KCatalog, KAliases, KIndex, KDependencies, Table());
        list.Append(KContainer, mPicture);
        // The entry is a node without a value: its path, ending in the picture field's key, is
        // what lists the field as a container of this table.
        ASSERT_TRUE(root.PutNode(list));
    }
    // The hooks are set through free functions and outlive the fixture, so they are put back for
    // whatever test runs next.
    void TearDown() override {
        SetContainerSaver(mPreviousSaver);
        SetContainerLibraryMaker(mPreviousMaker);
        RecordCommit::TearDown();
    }
    // Stores a container in a record of the database file with the given number of
    // references to its member; the member's key.
    HBSerialKey<5> StorePicture(uint64_t id, const std::string& bytes, int references) {
        HBPosition root;
        // The helper returns a value, so it can only use EXPECT; gtest's ASSERT macros need a void
        // function.
        EXPECT_TRUE(root.SetAnchorToRoot(mStorage.get()));
        HBPosition record(root, RecordPath(id));
        DBData value;
        EXPECT_EQ(0, value.GetBinaryData(true)->Add(QuadChar(QuadChar::Pack('J', 'P', 'E', 'G')), bytes.size(),
                                                     bytes.data()));
        HBKey<HBAbstractKey::kMaxLength> key{std::in_place, 0};
        DBFieldSpec(Table(), mPicture, 1).GetFieldRepetitionKey(key);
        EXPECT_EQ(0, value.Save(*mUser, record, key, kDBContainer, Table()));
        // Read after Save, because saving the field is what files the container in the table's
        // library.
        const HBSerialKey<5> member = value.GetBinaryData()->GetLibraryKey();
        // Save itself accounts for the first reference, so the loop adds the rest. With references
        // 2 it runs once and expects the new count 2; with 1 it does not run.
        for (int i = 1; i < references; ++i) EXPECT_EQ(i + 1, DBLibrary::AdjustReferenceCount(*mUser, Table(), member, 1));
        return member;
    }
    // Opens the library anew on each call and looks the member up by key. A member whose last
    // reference was given up is expected to count 0.
    int32_t Count(const HBAbstractKey& member) {
        DBLibrary library(*mUser, Table());
        return DBLibraryMember(library, member).GetReferenceCount();
    }

    HBSerialKey<5> mPicture;
    DBContainerLibraryMaker mPreviousMaker = nullptr;
    DBContainerSaver mPreviousSaver = nullptr;
};

TEST_F(ContainerCommit, ADeletedOrRevertedNewRecordGivesUpItsContainersReference) {
    // The two states give up the reference on opposite ways: a deleted record when it is
    // committed, a new one when it is reverted.
    for (DBTransaction::RowState state : {DBTransaction::kRowStateDeleted, DBTransaction::kRowStateNew}) {
        // Starting at 2 lets one lost reference show as 1, distinct from a member that is gone.
        // The state's number in the bytes gives each pass content of its own, so neither count
        // leans on the other pass's member.
        const HBSerialKey<5> member = StorePicture(2, "picture " + std::to_string(int(state)), 2);
        ASSERT_EQ(2, Count(member));
        DBTransaction transaction;
        DBRecordCursor cursor = Cursor(2);
        transaction.AddRow(cursor, state, true);
        HBPosition working = Working();
        const DBError error = state == DBTransaction::kRowStateDeleted
                                  ? cursor.CommitRow(transaction, Rows(transaction, cursor), working, state)
                                  : cursor.RevertRow(transaction, Rows(transaction, cursor), state);
        EXPECT_EQ(0, error) << int(state);
        EXPECT_EQ(1, Count(member)) << int(state) << ": one reference less, the text field read past";
        transaction.Reset(true);
    }
}

// Answers exactly the minimum for any file, so the writes do not depend on how full the real disk
// is.
int64_t EnoughFreeSpace(const File&) { return DBSession::sMinDiskSpaceForWrites; }

// A container replaced in an opened record keeps its old value in the transaction: the
// commit lets go of the old member, a revert of the one written meanwhile; the other
// stays counted.
TEST_F(ContainerCommit, AnOpenedRecordsReplacedContainerIsSettledAtCommitOrRevert) {
    const FreeSpaceProbe::Probe previous = FreeSpaceProbe::Install(&EnoughFreeSpace);
    const DBField field(*mCatalog, mPicture);
    const DBFieldSpec spec(Table(), mPicture, 1);
    for (const bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "commit" : "revert");
        // Each pass has a record of its own, 1 for the commit and 2 for the revert, so the first
        // outcome cannot disturb the second.
        const uint64_t id = commit ? 1 : 2;
        const HBSerialKey<5> old = StorePicture(id, "old picture " + std::to_string(id), 1);
        DBTransaction transaction;
        const DBRecordCursor cursor = Cursor(id);
        const std::string bytes = "new picture " + std::to_string(id);
        DBData value;
        ASSERT_EQ(0, value.GetBinaryData(true)->Add(QuadChar("JPEG"), bytes.size(), bytes.data()));
        // This write goes through the cursor instead of the planting helpers, because the old
        // value has to be kept in the transaction for commit or revert to settle.
        ASSERT_EQ(0, cursor.PutData(transaction, value, spec, field, nullptr, true));
        DBData written;
        ASSERT_EQ(0, cursor.GetData(written, spec, field, 0, 0));
        ASSERT_NE(written.GetBinaryData(), nullptr);
        // The new member's key is taken from the value read back through the cursor, which shows
        // what the record now refers to.
        const HBSerialKey<5> replacing = written.GetBinaryData()->GetLibraryKey();
        ASSERT_NE(old, replacing);
        EXPECT_EQ(1, Count(old)) << "kept until the record is finished";
        EXPECT_EQ(1, Count(replacing));
        const HBPosition rows = Rows(transaction, cursor);
        if (commit) {
            HBPosition working = Working();
            EXPECT_EQ(0, cursor.CommitRow(transaction, rows, working, DBTransaction::kRowStateOpen));
        } else {
            EXPECT_EQ(0, cursor.RevertRow(transaction, rows, DBTransaction::kRowStateOpen));
        }
        // Both members stood at 1 before this. Commit takes the old one to 0 and leaves the new at
        // 1; revert does the reverse.
        EXPECT_EQ(commit ? 0 : 1, Count(old));
        EXPECT_EQ(commit ? 1 : 0, Count(replacing));
        DBRecordCursor::ReleaseRowLocks(transaction, 0);
        transaction.Reset(true);
    }
    FreeSpaceProbe::Install(previous);
}

TEST_F(ContainerCommit, ARefusedCountChangeIsAnswered) {
    const HBSerialKey<5> member = StorePicture(2, "picture", 2);
    // Set only after StorePicture, whose own change of the count from 1 to 2 has to succeed. From
    // here each lock request is refused.
    mLocks.mRefuseLock = [](const HBAbstractKey&) { return true; };
    DBTransaction transaction;
    DBRecordCursor cursor = Cursor(2);
    transaction.AddRow(cursor, DBTransaction::kRowStateDeleted, true);
    HBPosition working = Working();
    EXPECT_NE(0, cursor.CommitRow(transaction, Rows(transaction, cursor), working, DBTransaction::kRowStateDeleted));
    // Lifted before the count is read, so that neither the check nor the teardown runs under the
    // refusal.
    mLocks.mRefuseLock = nullptr;
    EXPECT_EQ(2, Count(member)) << "the count stays as it was";
}

}  // namespace
}  // namespace Quarn
