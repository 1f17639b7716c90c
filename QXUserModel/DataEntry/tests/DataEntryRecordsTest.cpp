// The record commands of a window on a real file: new, duplicate, open, commit, revert,
// delete one and delete all, with the questions they ask, the locks a second session
// meets, and the checks of what the layout and a field let the user change.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>
#include <map>
#include <fstream>
#include <cstdlib>
#include <cstdio>
#include <unistd.h>
#include <sys/wait.h>
#include <signal.h>
#include <fcntl.h>

#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Values/tests/ValueTestSupport.h"
#include "QXUserModel/DataEntry/DataEntryModel.h"
#include "QXUserModel/tests/UserModelFixture.h"
#include "Support/Runtime/tests/TestSeed.h"
#include "Support/Runtime/BlobProxy.h"

namespace Quarn::UserModelTest {
namespace {

class DataEntryRecordsTest : public UserModelFiles {
protected:
    void TearDown() override {
        mOther.reset();
        UserModelFiles::TearDown();
    }

    // The record as a session of its own reads it from the file the window is on.
    std::string ReadInFreshSessionShared(uint64_t id) {
        mFile->GetDatabaseFile()->mShared.store(true);
        return ReadInFreshSession(mName, id);
    }

    TestWindow* WindowOn(const std::vector<uint64_t>& records, const char* name = "Records.qx7") {
        mName = name;
        FileSpec spec;
        spec.records = records;
        Make(name, spec);
        QXFileUser* file = Open(name);
        EXPECT_NE(file, nullptr);
        if (!file) return nullptr;
        mFile = file;
        TestWindow* window = OpenWindow(*file);
        EXPECT_NE(window, nullptr);
        return window;
    }

    // The ids of the table's records, as the file holds them now.
    std::vector<uint64_t> Stored(QXFileUser& file) {
        std::vector<uint64_t> ids;
        DBTableProxy* proxy = file.GetTableProxy(kTable);
        RefCountedObjPtr<DBRowSet> all;
        if (!proxy || proxy->GetMasterRecordSet(all) != 0) return ids;
        DBRecordCursor cursor;
        cursor.SetRowSet(DBRowSetPtr(all.Get()));
        for (bool on = cursor.Reset(); on; on = cursor.GetNext()) ids.push_back(cursor.GetRowKey().GetSerialKeyValue());
        return ids;
    }

    // Writes the text field of the window's current record inside its transaction, as
    // the focused field will once it saves.
    DBError Type(TestWindow& window, const std::string& text) {
        ActiveObjectBase* active = window.GetActiveObject();
        if (DBError error = active->GrabWriteAccess(true, false); error != 0) return error;
        RefCountedObjPtr<DBFieldCatalog> fields = window.GetFileUser().GetFieldCatalog(kTable);
        DBField field(*fields, kTextField);
        DBData value;
        EXPECT_EQ(int(value.SetAsText(text, window.GetFileUser().GetLocale(), kDBText)), 0);
        return window.GetCursor()->PutData(window.GetTransaction(), value, DBFieldSpec(kTable, kTextField, 1), field,
                                           nullptr, true);
    }

    std::string Read(QXFileUser& file, uint64_t id) {
        DBTableProxy* proxy = file.GetTableProxy(kTable);
        RefCountedObjPtr<DBRowSet> all;
        EXPECT_EQ(int(proxy->GetMasterRecordSet(all)), 0);
        DBRecordCursor cursor;
        cursor.SetRowSet(DBRowSetPtr(all.Get()));
        cursor.Set(HBSerialKey<9>(id));
        RefCountedObjPtr<DBFieldCatalog> fields = file.GetFieldCatalog(kTable);
        DBField field(*fields, kTextField);
        DBData value;
        if (cursor.GetData(value, DBFieldSpec(kTable, kTextField, 1), field, 0, 0) != 0) return "<error>";
        std::string out;
        for (char16_t c : ValueTest::Chars(value.GetAsText())) out.push_back(c < 128 ? char(c) : '?');
        return out;
    }

    QXFileUser* mFile = nullptr;
    std::unique_ptr<TestSession> mOther;
    std::string mName;
};

TEST_F(DataEntryRecordsTest, LayoutAccessByMode) {
    TestWindow* window = WindowOn({1});
    ASSERT_NE(window, nullptr);
    DataEntryModel& model = window->GetDataEntryModel();
    // Alice has full access: the layout lets her change data in browse and find mode only.
    EXPECT_EQ(int(model.CanModifyDataViaLayout()), 0);
    window->SetUserModeQuietly(QXWindowModel::kFindMode);
    EXPECT_EQ(int(model.CanModifyDataViaLayout()), 0);
    for (QXWindowModel::UserMode mode : {QXWindowModel::kLayoutMode, QXWindowModel::kPreviewMode}) {
        window->SetUserModeQuietly(mode);
        EXPECT_EQ(int(model.CanModifyDataViaLayout()), 3) << mode;
    }
}

TEST_F(DataEntryRecordsTest, CanModifyFieldByKindStorageAccessAndMode) {
    TestWindow* window = WindowOn({1});
    ASSERT_NE(window, nullptr);
    RefCountedObjPtr<DBFieldCatalog> fields = mFile->GetFieldCatalog(kTable);
    ASSERT_TRUE(fields);
    struct Case {
        DBField::FieldType type;
        uint8_t data;
        uint32_t options;
        int layoutAccess;
        bool find;
        int expected;
    };
    const uint32_t global = DBField::kGlobal, noEntry = 0x100, capped = DBField::kReadOnlyExternal;
    const Case cases[] = {
        // browse
        {DBField::kNormal, kDBText, 0, 3, false, 0},
        {DBField::kNormal, kDBText, 0, 2, false, 9},
        {DBField::kNormal, kDBText, capped, 3, false, 9},  // access capped at view
        {DBField::kNormal, kDBText, noEntry, 3, false, 201},
        {DBField::kCalculation, kDBText, 0, 3, false, 201},
        {DBField::kSummary, kDBText, 0, 3, false, 201},
        {DBField::kNormal, 6, 0, 3, false, 0},  // containers are entered in browse
        // find
        {DBField::kNormal, kDBText, 0, 2, true, 0},
        {DBField::kNormal, kDBText, 0, 1, true, 9},
        {DBField::kNormal, kDBText, capped, 2, true, 0},
        {DBField::kCalculation, kDBText, noEntry, 2, true, 0},
        {DBField::kSummary, kDBText, 0, 3, true, 201},
        {DBField::kNormal, 6, 0, 3, true, 201},
        // global storage, in either mode
        {DBField::kNormal, kDBText, global, 3, false, 0},
        {DBField::kNormal, kDBText, global, 3, true, 0},
        {DBField::kNormal, kDBText, global, 2, true, 9},
        {DBField::kNormal, kDBText, global | noEntry, 3, true, 201},
        {DBField::kCalculation, kDBText, global, 3, false, 9},
    };
    for (const Case& c : cases) {
        DBField field(*fields, kTextField);
        field.SetFieldType(c.type);
        field.SetDataType(DBDataType(c.data));
        field.SetOptions(c.options);
        EXPECT_EQ(int(DataEntryModel::CanModifyField(field, c.layoutAccess, c.find)), c.expected)
            << "type " << int(c.type) << " data " << int(c.data) << " options " << std::hex << c.options << std::dec
            << " access " << c.layoutAccess << " find " << c.find;
    }
}

TEST_F(DataEntryRecordsTest, NewRecordCommitsAndRevertLeavesNothing) {
    TestWindow* window = WindowOn({1, 2, 3});
    ASSERT_NE(window, nullptr);
    DataEntryModel& model = window->GetDataEntryModel();
    ActiveObjectBase* active = window->GetActiveObject();
    ASSERT_NE(active, nullptr);

    // Reverted: no record, no question without changes asked for.
    ASSERT_EQ(int(model.CreateRow(false, false, false, true)), 0);
    EXPECT_TRUE(active->HasEnteredRow());
    ASSERT_EQ(int(Type(*window, "gone")), 0);
    ASSERT_EQ(int(model.Abort(true)), 0);
    EXPECT_EQ(mSession->mQuestions, std::vector<int>{DataEntryModel::kConfirmRevertRecord});
    EXPECT_FALSE(active->HasEnteredRow());
    EXPECT_EQ(Stored(*mFile), (std::vector<uint64_t>{1, 2, 3}));

    // Committed: one new record with the typed text, the window standing on it.
    ASSERT_EQ(int(model.CreateRow(false, false, false, true)), 0);
    const uint64_t made = window->GetCurrentRow().GetSerialKeyValue();
    ASSERT_EQ(int(Type(*window, "kept")), 0);
    ASSERT_EQ(int(model.Commit()), 0);
    EXPECT_FALSE(active->HasEnteredRow());
    const std::vector<uint64_t> stored = Stored(*mFile);
    ASSERT_EQ(stored.size(), 4u);
    EXPECT_EQ(std::count(stored.begin(), stored.end(), made), 1);
    EXPECT_EQ(Read(*mFile, made), "kept");
    EXPECT_EQ(window->GetCurrentRow().GetSerialKeyValue(), made);

    // Duplicated: the copy holds the text of the record it was made from.
    ASSERT_EQ(int(model.CreateRow(false, true, false, true)), 0);
    const uint64_t copy = window->GetCurrentRow().GetSerialKeyValue();
    EXPECT_NE(copy, made);
    ASSERT_EQ(int(model.Commit()), 0);
    EXPECT_EQ(Stored(*mFile).size(), 5u);
    EXPECT_EQ(Read(*mFile, copy), "kept");
    // The record-load trigger runs for each new record.
    window->mTriggersRun.clear();
    ASSERT_EQ(int(model.CreateRow(false, false, false, true)), 0);
    EXPECT_EQ(window->mTriggersRun, std::vector<unsigned short>{DataEntryModel::kRecordLoadEvent});
    ASSERT_EQ(int(model.Commit()), 0);
}

// A user's walk through a window, step by step, with what the window shows and what a
// session of its own reads from the file after each: typing is pending until committed,
// a revert brings back the committed record (never an empty one), a new record that is
// reverted is gone, and a commit reaches the file.
TEST_F(DataEntryRecordsTest, AWalkShowsPendingEditsAndTheFileKeepsTheCommittedOnes) {
    TestWindow* window = WindowOn({1, 2}, "Walk.qx7");
    ASSERT_NE(window, nullptr);
    DataEntryModel& model = window->GetDataEntryModel();
    uint64_t made = 0;
    struct Step {
        const char* what;
        std::function<void()> act;
        uint64_t record;     // whose text is read: 0 for the record the last step made
        const char* shown;   // in the window's session
        const char* stored;  // by a fresh session
    };
    const Step steps[] = {
        {"type into record 1", [&] {
             window->SetCurrentRow(HBSerialKey<9>(1));
             ASSERT_EQ(int(model.OpenRow()), 0);
             ASSERT_EQ(int(Type(*window, "one")), 0);
         }, 1, "one", ""},
        {"commit it", [&] { ASSERT_EQ(int(model.Commit()), 0); }, 1, "one", "one"},
        {"type again", [&] {
             ASSERT_EQ(int(model.OpenRow()), 0);
             ASSERT_EQ(int(Type(*window, "two")), 0);
         }, 1, "two", "one"},
        {"revert", [&] { ASSERT_EQ(int(model.Abort(false)), 0); }, 1, "one", "one"},
        {"type a new record", [&] {
             ASSERT_EQ(int(model.CreateRow(false, false, false, true)), 0);
             made = window->GetCurrentRow().GetSerialKeyValue();
             ASSERT_EQ(int(Type(*window, "new")), 0);
         }, 0, "new", "<none>"},
        {"revert the new record", [&] { ASSERT_EQ(int(model.Abort(false)), 0); }, 0, "<error>", "<none>"},
        {"type record 2 and commit", [&] {
             window->SetCurrentRow(HBSerialKey<9>(2));
             ASSERT_EQ(int(model.OpenRow()), 0);
             ASSERT_EQ(int(Type(*window, "kept")), 0);
             ASSERT_EQ(int(model.Commit()), 0);
         }, 2, "kept", "kept"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        const uint64_t id = step.record != 0 ? step.record : made;
        // The window's own cursor reads what its session shows.
        if (window->GetCurrentRow().GetSerialKeyValue() == id) {
            DBData value;
            RefCountedObjPtr<DBFieldCatalog> fields = mFile->GetFieldCatalog(kTable);
            DBField field(*fields, kTextField);
            std::string text = "<error>";
            if (window->GetCursor()->GetData(value, DBFieldSpec(kTable, kTextField, 1), field, 0, 0) == 0) {
                text.clear();
                for (char16_t c : ValueTest::Chars(value.GetAsText())) text.push_back(char(c));
            }
            EXPECT_EQ(text, step.shown) << "through the window";
        }
        EXPECT_EQ(Read(*mFile, id), step.shown);
        EXPECT_EQ(ReadInFreshSessionShared(id), step.stored);
    }
    EXPECT_NE(window->GetCurrentRow().GetSerialKeyValue(), made) << "the window left the reverted record";
}

// Records typed and committed one after another through a window leave no pile of
// copies in the temporary file: only the copy the window's cursor rests in stays, so a
// commit never walks what earlier commits left. Each record reads back as typed, in the
// window and in a session of its own.
TEST_F(DataEntryRecordsTest, CommittedRecordsLeaveNoCopiesBehind) {
    TestWindow* window = WindowOn({1}, "Entry.qx7");
    ASSERT_NE(window, nullptr);
    mFile->GetDatabaseFile()->mShared.store(true);
    DataEntryModel& model = window->GetDataEntryModel();
    auto copies = [&] {
        size_t count = 0;
        HBPosition root, node;
        if (!root.SetAnchorToRoot(mFile->GetTempFile())) return count;
        if (!node.GetAnchor(root, MakePath({&kTable, &KItems}))) return count;
        HBKey<255> key{std::in_place, 0};
        NullBlobProxy nothing;
        node.GetBegin();
        while (node.GetNext(key, nothing) != HBPosition::kNoEntry) ++count;
        return count;
    };
    std::vector<uint64_t> made;
    for (int n = 0; n < 40; ++n) {
        ASSERT_EQ(int(model.CreateRow(false, false, false, true)), 0);
        made.push_back(window->GetCurrentRow().GetSerialKeyValue());
        ASSERT_EQ(int(Type(*window, "typed " + std::to_string(n))), 0);
        ASSERT_EQ(int(model.Commit()), 0);
        EXPECT_LE(copies(), 1u) << "after record " << n;
    }
    for (size_t n = 0; n < made.size(); n += 13) {
        EXPECT_EQ(Read(*mFile, made[n]), "typed " + std::to_string(n));
        EXPECT_EQ(ReadInFreshSession("Entry.qx7", made[n]), "typed " + std::to_string(n));
    }
}

TEST_F(DataEntryRecordsTest, DeleteAsksAndDeclinedDeletesNothing) {
    TestWindow* window = WindowOn({1, 2, 3});
    ASSERT_NE(window, nullptr);
    DataEntryModel& model = window->GetDataEntryModel();
    window->SetCurrentRow(HBSerialKey<9>(2));
    mSession->mAnswer = false;
    EXPECT_EQ(int(model.DeleteRow(true)), 1);
    EXPECT_EQ(Stored(*mFile), (std::vector<uint64_t>{1, 2, 3}));
    mSession->mAnswer = true;
    ASSERT_EQ(int(model.DeleteRow(true)), 0);
    EXPECT_EQ(mSession->mQuestions,
              (std::vector<int>{DataEntryModel::kConfirmDeleteRecord, DataEntryModel::kConfirmDeleteRecord}));
    EXPECT_EQ(Stored(*mFile), (std::vector<uint64_t>{1, 3}));
    // The window stands on the next record.
    EXPECT_EQ(window->GetCurrentRow().GetSerialKeyValue(), 3u);
    ASSERT_EQ(int(model.DeleteRow(false)), 0);
    EXPECT_EQ(Stored(*mFile), (std::vector<uint64_t>{1}));
    EXPECT_EQ(window->GetCurrentRow().GetSerialKeyValue(), 1u);
    EXPECT_EQ(mSession->mQuestions.size(), 2u);
}

TEST_F(DataEntryRecordsTest, DeleteAllRowsInBatchesOrNotAvailable) {
    std::vector<uint64_t> ids;
    for (uint64_t id = 1; id <= 10050; ++id) ids.push_back(id);
    TestWindow* window = WindowOn(ids);
    ASSERT_NE(window, nullptr);
    DataEntryModel& model = window->GetDataEntryModel();

    // Find mode: not available, unasked.
    window->SetUserModeQuietly(QXWindowModel::kFindMode);
    model.SetFindMode(true);
    EXPECT_EQ(int(model.DeleteAllRows(true)), 3);
    window->SetUserModeQuietly(QXWindowModel::kBrowseMode);
    model.SetFindMode(false);
    EXPECT_TRUE(mSession->mQuestions.empty());

    mSession->mAnswer = false;
    EXPECT_EQ(int(model.DeleteAllRows(true)), 1);
    EXPECT_EQ(Stored(*mFile).size(), ids.size());
    mSession->mAnswer = true;
    ASSERT_EQ(int(model.DeleteAllRows(true)), 0);
    EXPECT_TRUE(Stored(*mFile).empty());
    ASSERT_EQ(mSession->mQuestions.size(), 2u);
    EXPECT_EQ(mSession->mQuestions[0], mSession->mQuestions[1]);
    EXPECT_TRUE(mSession->mQuestions[0] == 3302 || mSession->mQuestions[0] == 3303);

    // Empty now: not available, unasked.
    EXPECT_EQ(int(model.DeleteAllRows(true)), 3);
    EXPECT_EQ(mSession->mQuestions.size(), 2u);
}

// In find mode another request is asked about when the set holds exactly 10 requests or
// the current one has more than 4 criteria; once per window, whatever the answer.
TEST_F(DataEntryRecordsTest, NewRequestQuestionOncePerWindow) {
    TestWindow* window = WindowOn({1});
    ASSERT_NE(window, nullptr);
    DataEntryModel& model = window->GetDataEntryModel();
    window->SetUserModeQuietly(QXWindowModel::kFindMode);
    ASSERT_NE(model.GetRequestCursor(), nullptr);
    DBRowSet* requests = model.GetRowSet();
    ASSERT_NE(requests, nullptr);
    RefCountedObjPtr<DBFieldCatalog> fields = mFile->GetFieldCatalog(kTable);
    DBField field(*fields, kTextField);
    const auto criteria = [&](int count) {
        for (int n = 1; n <= count; ++n) {
            DBData value;
            ASSERT_EQ(int(value.SetAsText(std::string("=x"), mFile->GetLocale(), kDBText)), 0);
            const HBSerialKey<5> other(uint64_t(40 + n));
            ASSERT_EQ(int(model.GetCursor()->PutData(window->GetTransaction(), value,
                                                     DBFieldSpec(kTable, n == 1 ? kTextField : other, 1), field,
                                                     nullptr, true)),
                      0);
        }
    };
    for (int n = 0; n < 9; ++n) ASSERT_EQ(int(model.CreateRow(true, false, false, true)), 0);
    ASSERT_EQ(requests->GetRowCount(), 9);
    criteria(4);
    ASSERT_EQ(int(model.CreateRow(true, false, false, true)), 0);
    EXPECT_TRUE(mSession->mQuestions.empty()) << "9 requests, 4 criteria";
    ASSERT_EQ(requests->GetRowCount(), 10);
    mSession->mAnswer = false;
    EXPECT_EQ(int(model.CreateRow(true, false, false, true)), 0);
    EXPECT_EQ(mSession->mQuestions, std::vector<int>{DataEntryModel::kConfirmNewRequest});
    EXPECT_EQ(requests->GetRowCount(), 10) << "declined: nothing made";
    criteria(5);
    EXPECT_EQ(int(model.CreateRow(true, false, false, true)), 0);
    EXPECT_EQ(mSession->mQuestions.size(), 1u) << "asked once per window";
    EXPECT_EQ(requests->GetRowCount(), 11);
}

// Leaving the entered row moves the window off the record (a revert drops a new record):
// the delete that asked for it deletes nothing.
TEST_F(DataEntryRecordsTest, DeleteWhoseExitMovesTheRecordDeletesNothing) {
    TestWindow* window = WindowOn({1, 2});
    ASSERT_NE(window, nullptr);
    DataEntryModel& model = window->GetDataEntryModel();
    ASSERT_EQ(int(model.CreateRow(false, false, false, true)), 0);
    ASSERT_EQ(Stored(*mFile).size(), 3u);
    EXPECT_EQ(int(model.DeleteRow(false)), 0);
    EXPECT_EQ(Stored(*mFile), (std::vector<uint64_t>{1, 2}));
    EXPECT_NE(window->GetCurrentRow().GetSerialKeyValue(), 0u);
}

// A layout that asks before saving a changed record asks once per row, with three
// answers: save commits, don't save reverts, cancel answers 1 and leaves the record open
// with its change, still held.
TEST_F(DataEntryRecordsTest, CommitQuestionOncePerRowWithThreeAnswers) {
    TestWindow* window = WindowOn({1});
    ASSERT_NE(window, nullptr);
    const_cast<QXLayout::LayoutDef&>(window->GetLayout().GetLayoutDef()).mFlags |= 0x10;
    DataEntryModel& model = window->GetDataEntryModel();
    window->SetCurrentRow(HBSerialKey<9>(1));
    ASSERT_EQ(int(model.OpenRow()), 0);
    ASSERT_EQ(int(Type(*window, "asked")), 0);
    ASSERT_EQ(int(model.Commit()), 0);
    EXPECT_EQ(mSession->mQuestions, std::vector<int>{ActiveObjectBase::kConfirmCommit});
    EXPECT_EQ(Read(*mFile, 1), "asked");
    // With no row entered nothing is asked.
    ASSERT_EQ(int(model.Commit()), 0);
    EXPECT_EQ(mSession->mQuestions.size(), 1u);

    struct Case {
        int choice;
        int answered;
        const char* stored;
        bool open;
    };
    const Case cases[] = {{3, 0, "asked", false}, {2, 1, "asked", true}, {1, 0, "saved", false}};
    for (const auto& [choice, answered, stored, open] : cases) {
        SCOPED_TRACE("answer " + std::to_string(choice));
        mSession->mQuestions.clear();
        mSession->mChoice = choice;
        if (!window->GetActiveObject()->HasEnteredRow()) {
            ASSERT_EQ(int(model.OpenRow()), 0);
            ASSERT_EQ(int(Type(*window, choice == 1 ? "saved" : "declined")), 0);
        }
        EXPECT_EQ(int(model.Commit()), answered);
        EXPECT_EQ(mSession->mQuestions, std::vector<int>{ActiveObjectBase::kConfirmCommit});
        // The session itself reads its open record's change; the file holds what was saved.
        EXPECT_EQ(Read(*mFile, 1), open ? "declined" : stored);
        EXPECT_EQ(ReadInFreshSessionShared(1), stored);
        EXPECT_EQ(window->GetActiveObject()->HasEnteredRow(), open);
        EXPECT_EQ(window->GetTransaction().IsEmpty(), !open);
        if (open) {
            // Cancelled: the record is still held, and reverting it takes the change back.
            ASSERT_EQ(int(model.Abort(false)), 0);
            EXPECT_EQ(Read(*mFile, 1), "asked");
        }
    }
}

// A record trigger's script runs before the commit or revert, which is held back (3000)
// and performed after the script unless it cancels; the question is not asked again.
TEST_F(DataEntryRecordsTest, CommitAndRevertHeldBackForTheirTriggers) {
    TestWindow* window = WindowOn({1});
    ASSERT_NE(window, nullptr);
    window->mScriptedEvents = {ActiveObjectBase::kCommitEvent, ActiveObjectBase::kRevertEvent};
    DataEntryModel& model = window->GetDataEntryModel();
    ActiveObjectBase* active = window->GetActiveObject();
    window->SetCurrentRow(HBSerialKey<9>(1));

    ASSERT_EQ(int(model.OpenRow()), 0);
    ASSERT_EQ(int(Type(*window, "held")), 0);
    EXPECT_EQ(int(model.Commit()), 3000);
    EXPECT_TRUE(active->HasEnteredRow());
    EXPECT_FALSE(window->GetTransaction().IsEmpty()) << "nothing committed yet";
    ASSERT_TRUE(Runtime().EndTopFrame(false));
    EXPECT_FALSE(active->HasEnteredRow());
    EXPECT_TRUE(window->GetTransaction().IsEmpty());
    EXPECT_EQ(Read(*mFile, 1), "held");

    // A cancelled script leaves the row as it was.
    ASSERT_EQ(int(model.OpenRow()), 0);
    ASSERT_EQ(int(Type(*window, "reverted")), 0);
    EXPECT_EQ(int(model.Abort(true)), 3000);
    EXPECT_EQ(mSession->mQuestions, std::vector<int>{DataEntryModel::kConfirmRevertRecord});
    ASSERT_TRUE(Runtime().EndTopFrame(true));
    EXPECT_TRUE(active->HasEnteredRow());
    EXPECT_EQ(int(model.Abort(false)), 3000);
    ASSERT_TRUE(Runtime().EndTopFrame(false));
    EXPECT_FALSE(active->HasEnteredRow());
    EXPECT_TRUE(window->GetTransaction().IsEmpty());
    EXPECT_EQ(Read(*mFile, 1), "held");
    EXPECT_EQ(mSession->mQuestions.size(), 1u);
}

// A new record whose way out of the changed row is held back by the commit trigger
// creates nothing yet and leaves the focus it started from for after the trigger script.
TEST_F(DataEntryRecordsTest, NewRecordHeldBackKeepsTheFocusItStartedFrom) {
    TestWindow* window = WindowOn({1, 2});
    ASSERT_NE(window, nullptr);
    DataEntryModel& model = window->GetDataEntryModel();
    ActiveObjectBase* active = window->GetActiveObject();
    window->SetCurrentRow(HBSerialKey<9>(2));
    ASSERT_EQ(int(model.OpenRow()), 0);
    ASSERT_EQ(int(Type(*window, "edited")), 0);
    window->mScriptedEvents = {ActiveObjectBase::kCommitEvent};
    EXPECT_EQ(int(model.CreateRow(false, false, false, true)), 3000);
    TriggerState* queued = Runtime().BottomQueuedTriggerState();
    ASSERT_NE(queued, nullptr);
    ASSERT_NE(queued->mActiveState, nullptr);
    EXPECT_TRUE(queued->mActiveState->HasActiveRow());
    EXPECT_EQ(queued->mActiveState->mKind, int(ActiveObjectBase::kRow));
    EXPECT_EQ(queued->mActiveState->mLayoutKey, window->GetLayoutKey());
    EXPECT_EQ(model.GetCurrentRow(), HBSerialKey<9>(2));
    EXPECT_EQ(Stored(*mFile), (std::vector<uint64_t>{1, 2})) << "nothing created";
    window->mScriptedEvents.clear();
    ASSERT_TRUE(Runtime().EndTopFrame(true));
    ASSERT_EQ(int(model.Abort(false)), 0);
    EXPECT_FALSE(active->HasEnteredRow());
    // The record-load trigger runs once the new record is there and holds nothing back.
    window->mScriptedEvents = {DataEntryModel::kRecordLoadEvent};
    EXPECT_EQ(int(model.CreateRow(false, false, false, true)), 0);
    window->mScriptedEvents.clear();
    EXPECT_TRUE(active->HasEnteredRow());
    EXPECT_EQ(model.GetCurrentRow(), HBSerialKey<9>(3));
    queued = Runtime().BottomQueuedTriggerState();
    ASSERT_NE(queued, nullptr);
    EXPECT_EQ(queued->mEvent, DataEntryModel::kRecordLoadEvent);
    EXPECT_EQ(queued->mActiveState, nullptr) << "nothing was held back";
    ASSERT_TRUE(Runtime().EndTopFrame(true));
    ASSERT_EQ(int(model.Commit()), 0);
    EXPECT_EQ(Stored(*mFile), (std::vector<uint64_t>{1, 2, 3}));
}

// A record in use by another session cannot be opened, and nothing is locked for it; the
// first session's commit frees it.
TEST_F(DataEntryRecordsTest, RecordInUseByAnotherSessionGives301) {
    TestWindow* window = WindowOn({1, 2}, "Shared.qx7");
    ASSERT_NE(window, nullptr);
    mFile->GetDatabaseFile()->mShared.store(true);
    mOther = std::make_unique<TestSession>(Login());
    RefCountedObjPtr<DBFileUser> out;
    ASSERT_EQ(int(mOther->OpenFileUser(out, PathOf("Shared.qx7"), nullptr, DBAuthenticationInfo(), 0)), 0);
    auto* otherFile = dynamic_cast<QXFileUser*>(out.Get());
    ASSERT_NE(otherFile, nullptr);
    auto* other = static_cast<TestWindow*>(mOther->OpenWindow(*otherFile, nullptr, nullptr, nullptr, true, true, nullptr));
    ASSERT_NE(other, nullptr);

    window->SetCurrentRow(HBSerialKey<9>(1));
    other->SetCurrentRow(HBSerialKey<9>(1));
    ASSERT_EQ(int(window->GetDataEntryModel().OpenRow()), 0);
    ASSERT_EQ(int(Type(*window, "first")), 0);
    EXPECT_EQ(int(other->GetDataEntryModel().OpenRow()), 301);
    EXPECT_TRUE(other->GetTransaction().IsEmpty());
    EXPECT_FALSE(other->GetActiveObject()->HasEnteredRow());
    // Another record is free.
    other->SetCurrentRow(HBSerialKey<9>(2));
    ASSERT_EQ(int(other->GetDataEntryModel().OpenRow()), 0);
    ASSERT_EQ(int(other->GetDataEntryModel().Commit()), 0);

    ASSERT_EQ(int(window->GetDataEntryModel().Commit()), 0);
    other->SetCurrentRow(HBSerialKey<9>(1));
    ASSERT_EQ(int(other->GetDataEntryModel().OpenRow()), 0);
    EXPECT_EQ(int(other->GetDataEntryModel().Abort(false)), 0);
    EXPECT_EQ(Read(*mFile, 1), "first");

    // A row entered before another user's commit is shown anew when it is first changed.
    ActiveObjectBase* watcher = other->GetActiveObject();
    ASSERT_EQ(int(other->GetDataEntryModel().CreateRow(false, false, false, true)), 0);
    ASSERT_EQ(int(other->GetDataEntryModel().Abort(false)), 0);
    other->SetCurrentRow(HBSerialKey<9>(2));
    ASSERT_EQ(int(watcher->EnterRow(other->GetTableOccurrence(), 0, false)), 0);
    window->SetCurrentRow(HBSerialKey<9>(2));
    ASSERT_EQ(int(window->GetDataEntryModel().OpenRow()), 0);
    ASSERT_EQ(int(Type(*window, "second")), 0);
    ASSERT_EQ(int(window->GetDataEntryModel().Commit()), 0);
    ASSERT_EQ(int(watcher->GrabWriteAccess(true, false)), 0);
    EXPECT_TRUE(watcher->mReloaded);
    ASSERT_EQ(int(other->GetDataEntryModel().Commit()), 0);
    ASSERT_EQ(int(watcher->EnterRow(other->GetTableOccurrence(), 0, false)), 0);
    ASSERT_EQ(int(watcher->GrabWriteAccess(true, false)), 0);
    EXPECT_FALSE(watcher->mReloaded);
    ASSERT_EQ(int(other->GetDataEntryModel().Abort(false)), 0);
}

// A record another session holds stops deleting all records at its batch: the batches
// before it stay deleted, nothing of its own batch is, and the failure is returned.
TEST_F(DataEntryRecordsTest, DeleteAllRowsStopsAtALockedRecordKeepingEarlierBatches) {
    std::vector<uint64_t> ids;
    for (uint64_t id = 1; id <= 250; ++id) ids.push_back(id);
    TestWindow* window = WindowOn(ids, "Shared.qx7");
    ASSERT_NE(window, nullptr);
    mFile->GetDatabaseFile()->mShared.store(true);
    mOther = std::make_unique<TestSession>(Login());
    RefCountedObjPtr<DBFileUser> out;
    ASSERT_EQ(int(mOther->OpenFileUser(out, PathOf("Shared.qx7"), nullptr, DBAuthenticationInfo(), 0)), 0);
    auto* otherFile = dynamic_cast<QXFileUser*>(out.Get());
    ASSERT_NE(otherFile, nullptr);
    auto* other = static_cast<TestWindow*>(mOther->OpenWindow(*otherFile, nullptr, nullptr, nullptr, true, true, nullptr));
    ASSERT_NE(other, nullptr);
    other->SetCurrentRow(HBSerialKey<9>(150));
    ASSERT_EQ(int(other->GetDataEntryModel().OpenRow()), 0);

    const DBError error = window->GetDataEntryModel().DeleteAllRows(false);
    EXPECT_NE(int(error), 0);
    EXPECT_TRUE(window->GetTransaction().IsEmpty());
    std::vector<uint64_t> left;
    for (uint64_t id = 101; id <= 250; ++id) left.push_back(id);
    EXPECT_EQ(Stored(*mFile), left);
    mOther->ProcessNotifications();
    EXPECT_EQ(Stored(*otherFile), left) << "the other session sees the committed batch";
    ASSERT_EQ(int(other->GetDataEntryModel().Abort(false)), 0);
}

// Random new, duplicate, type, commit, revert, delete and go-to-record against a model of
// the records: after each commit the file holds the model's records and texts; after a
// revert nothing changed.
TEST_F(DataEntryRecordsTest, RandomRecordCommandsMatchAModel) {
    const unsigned seed = 104;
    SCOPED_TRACE("seed " + std::to_string(seed));
    TestWindow* window = WindowOn({1, 2, 3});
    ASSERT_NE(window, nullptr);
    DataEntryModel& model = window->GetDataEntryModel();
    ActiveObjectBase* active = window->GetActiveObject();
    std::map<uint64_t, std::string> committed = {{1, ""}, {2, ""}, {3, ""}};
    std::map<uint64_t, std::string> pending = committed;
    std::mt19937 random(seed);
    for (int step = 0; step < 120; ++step) {
        const int action = int(random() % 7);
        SCOPED_TRACE("step " + std::to_string(step) + " action " + std::to_string(action));
        const uint64_t current = window->GetCurrentRow().GetSerialKeyValue();
        bool check = action == 3 || action == 4;
        switch (action) {
        case 0:
        case 1: {  // new or duplicate
            const bool duplicate = action == 1 && pending.count(current);
            const std::string text = duplicate ? pending[current] : "";
            committed = pending;  // leaving the row commits it
            ASSERT_EQ(int(model.CreateRow(false, duplicate, false, true)), 0);
            pending[window->GetCurrentRow().GetSerialKeyValue()] = text;
            break;
        }
        case 2: {  // type
            if (!pending.count(current)) break;
            if (!active->HasEnteredRow()) {
                ASSERT_EQ(int(model.OpenRow()), 0);
            }
            const std::string text = "t" + std::to_string(step);
            ASSERT_EQ(int(Type(*window, text)), 0);
            pending[current] = text;
            break;
        }
        case 3:  // commit
            ASSERT_EQ(int(model.Commit()), 0);
            committed = pending;
            break;
        case 4:  // revert
            ASSERT_EQ(int(model.Abort(false)), 0);
            pending = committed;
            break;
        case 5:  // delete
            if (committed.empty() || !committed.count(current) || active->HasEnteredRow()) break;
            ASSERT_EQ(int(model.DeleteRow(false)), 0);
            committed.erase(current);
            pending = committed;
            check = true;
            break;
        case 6: {  // go to a record, committing the row left
            if (committed.empty() || active->HasEnteredRow()) break;
            auto it = committed.begin();
            std::advance(it, random() % committed.size());
            window->SetCurrentRow(HBSerialKey<9>(it->first));
            break;
        }
        }
        if (check) {
            std::vector<uint64_t> ids;
            for (const auto& [id, text] : committed) ids.push_back(id);
            ASSERT_EQ(Stored(*mFile), ids);
            for (const auto& [id, text] : committed) ASSERT_EQ(Read(*mFile, id), text) << id;
        }
    }
}


// A window committing record after record in a process of its own, killed (SIGKILL) at a
// random moment: the file opens again with every record the child was told was saved,
// each with its text, and with nothing else but the one record whose commit the kill cut,
// whole or not at all.
constexpr char kKillFolderVariable[] = "QX_UM_KILLED_COMMIT_FOLDER";

class DataEntryKilledCommitTest : public DataEntryRecordsTest {
protected:
    void SetUp() override {
        DataEntryRecordsTest::SetUp();
        if (const char* folder = std::getenv(kKillFolderVariable)) {
            mOwnFolder = mFolder;
            mFolder = folder;
        }
    }
    void TearDown() override {
        if (!mOwnFolder.empty()) mFolder = mOwnFolder;
        DataEntryRecordsTest::TearDown();
    }
    std::string mOwnFolder;
};

TEST_F(DataEntryKilledCommitTest, ChildCommitsUntilKilled) {
    if (mOwnFolder.empty()) GTEST_SKIP() << "run by the kill test in a process of its own";
    QXFileUser* file = Open("Killed.qx7");
    ASSERT_NE(file, nullptr);
    mFile = file;
    TestWindow* window = OpenWindow(*file);
    ASSERT_NE(window, nullptr);
    const int facts = ::open((mFolder + "/facts").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ASSERT_GE(facts, 0);
    DataEntryModel& model = window->GetDataEntryModel();
    for (int n = 0; n < 20000; ++n) {
        ASSERT_EQ(int(model.CreateRow(false, false, false, true)), 0);
        const uint64_t id = window->GetCurrentRow().GetSerialKeyValue();
        ASSERT_EQ(int(Type(*window, "typed " + std::to_string(n))), 0);
        ASSERT_EQ(int(model.Commit()), 0);
        // Told saved: the parent holds the file to it.
        const std::string line = std::to_string(id) + " typed " + std::to_string(n) + "\n";
        ASSERT_EQ(::write(facts, line.data(), line.size()), ssize_t(line.size()));
    }
    ::close(facts);
}

TEST_F(DataEntryKilledCommitTest, AKillDuringACommitLosesNothingSaved) {
    const unsigned seed = TestSeed(20261228u);
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QX_SEED replays it)");
    std::mt19937 random(seed);
    FileSpec spec;
    spec.records = {1};
    Make("Killed.qx7", spec);
    int rounds = 0, cut = 0;
    // Every record told saved in any round, and those the kills cut and left whole.
    std::map<uint64_t, std::string> told;
    std::set<uint64_t> known{1};
    // A short loop in the suite; QX_KILL_ROUNDS=100 runs the long one.
    const char* roundsSet = std::getenv("QX_KILL_ROUNDS");
    const int totalRounds = roundsSet && std::atoi(roundsSet) > 0 ? std::atoi(roundsSet) : 12;
    for (int round = 0; round < totalRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::remove((mFolder + "/facts").c_str());
        const pid_t child = ::fork();
        if (child == 0) {
            ::setenv(kKillFolderVariable, mFolder.c_str(), 1);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execl("/proc/self/exe", "child", "--gtest_filter=DataEntryKilledCommitTest.ChildCommitsUntilKilled",
                    nullptr);
            ::_exit(127);
        }
        ASSERT_GT(child, 0);
        ::usleep(useconds_t(200000 + random() % 1000000));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);

        // What the child was told was saved: whole lines only.
        {
            std::ifstream in(mFolder + "/facts");
            std::string line;
            while (std::getline(in, line)) {
                if (in.eof()) break;  // the last line has no end: cut by the kill
                const size_t space = line.find(' ');
                ASSERT_NE(space, std::string::npos) << line;
                told[std::stoull(line.substr(0, space))] = line.substr(space + 1);
            }
        }
        QXFileUser* file = Open("Killed.qx7");
        ASSERT_NE(file, nullptr);
        std::map<uint64_t, std::string> stored;
        for (uint64_t id : Stored(*file)) stored[id] = Read(*file, id);
        for (const auto& [id, text] : told) {
            ASSERT_TRUE(stored.count(id)) << "record " << id << " was told saved";
            EXPECT_EQ(stored[id], text) << id;
        }
        // Besides the seeded record and those told saved, at most the one being committed,
        // and that one whole.
        size_t extra = 0;
        for (const auto& [id, text] : stored) {
            if (known.count(id) || told.count(id)) continue;
            known.insert(id);
            ++extra;
            EXPECT_EQ(text.rfind("typed ", 0), 0u) << "record " << id << " holds '" << text << "'";
        }
        EXPECT_LE(extra, 1u);
        cut += extra;
        RefCountedObjPtr<DBFileUser> held(file);
        ASSERT_EQ(int(mSession->CloseFileUser(held)), 0);
        ++rounds;
    }
    std::printf("killed commits: %d rounds, %d commits cut by the kill and kept whole\n", rounds, cut);
}

}  // namespace
}  // namespace Quarn::UserModelTest
