// The session's window lists, naming, opening and closing scripts, and the closing of
// files that other open files still use, on real database files opened as the
// application opens them.
#include "QXUserModel/Windows/QXSession.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "QXUserModel/tests/UserModelFixture.h"
#include "Support/Files/Directory.h"

namespace Quarn::UserModelTest {
namespace {

class QXSessionTest : public UserModelFiles {};

TEST_F(QXSessionTest, WindowListsOrderIdsAndIndexes) {
    Make("Contacts.qx7");
    QXFileUser* file = Open("Contacts.qx7");
    ASSERT_NE(file, nullptr);
    const uint32_t id = QXWindowModel::PeekNextWindowID();
    TestWindow* first = OpenWindow(*file);
    TestWindow* second = OpenWindow(*file);
    TestWindow* copy = OpenWindow(*file, false, true, first);
    TestWindow* hidden = OpenWindow(*file, true);
    ASSERT_TRUE(first && second && copy && hidden);
    // Ids count up (from 1 in a new process) for new and copied windows alike.
    EXPECT_EQ(first->GetWindowID(), id);
    EXPECT_EQ(second->GetWindowID(), id + 1);
    EXPECT_EQ(copy->GetWindowID(), id + 2);
    EXPECT_EQ(hidden->GetWindowID(), id + 3);
    // Names from the file's name, made unique; a copy is named from its source.
    EXPECT_EQ(Std(first->GetWindowName()), "Contacts");
    EXPECT_EQ(Std(second->GetWindowName()), "Contacts - 2");
    EXPECT_EQ(Std(copy->GetWindowName()), "Contacts - 3");
    EXPECT_EQ(Std(hidden->GetWindowName()), "Contacts - 4");
    EXPECT_EQ(mSession->GetWindowByName(U("CONTACTS - 2")), second);

    struct Row {
        const char* step;
        std::vector<QXWindowModel*> order;  // shown and minimized, then hidden
        size_t minimized;
    };
    auto check = [&](const Row& row) {
        SCOPED_TRACE(row.step);
        std::vector<QXWindowModel*> order;
        for (unsigned short i = 0; QXWindowModel* window = mSession->GetWindowByIndex(i); ++i) order.push_back(window);
        EXPECT_EQ(order, row.order);
        EXPECT_EQ(mSession->GetWindowCount(), row.order.size());
        EXPECT_EQ(mSession->GetMinimizedCount(), row.minimized);
        EXPECT_EQ(mSession->GetWindowByIndex(uint16_t(row.order.size())), nullptr);
    };
    check({"opened", {copy, second, first, hidden}, 0});
    // The index just past the shown windows is the first hidden one.
    EXPECT_EQ(mSession->GetWindowByIndex(3), hidden);
    copy->MinimizeWindow();
    check({"front minimized", {second, first, copy, hidden}, 1});
    first->MinimizeWindow();
    check({"second minimized", {second, copy, first, hidden}, 2});
    copy->ShowWindow();
    check({"shown again", {copy, second, first, hidden}, 1});
    second->HideWindow();
    check({"hidden", {copy, first, hidden, second}, 1});
    hidden->ShowWindow();
    check({"hidden shown", {hidden, copy, first, second}, 1});
    // The file's own list: the shown windows, the latest in front.
    EXPECT_EQ(file->GetWindowByIndex(0), hidden);
    EXPECT_EQ(file->GetWindowByName(U("contacts - 3")), copy);
    EXPECT_EQ(file->GetWindowByName(U("Contacts - 9")), nullptr);
}

TEST_F(QXSessionTest, AGivenNameIsKeptThoughTaken) {
    Make("Invoices.qx7");
    QXFileUser* file = Open("Invoices.qx7");
    ASSERT_NE(file, nullptr);
    TestWindow* first = OpenWindow(*file);
    const unistring taken = U("Invoices");
    TestWindow* named = OpenWindow(*file, false, true, nullptr, &taken);
    EXPECT_EQ(Std(named->GetWindowName()), "Invoices");
    EXPECT_EQ(mSession->GetWindowByName(U("INVOICES")), named) << "the front one of two";
    // A copy of a numbered window is numbered from the base name again.
    TestWindow* third = OpenWindow(*file, false, true, first);
    EXPECT_EQ(Std(third->GetWindowName()), "Invoices - 2");
    TestWindow* fourth = OpenWindow(*file, false, true, third);
    EXPECT_EQ(Std(fourth->GetWindowName()), "Invoices - 3");
}

// The first free number, case ignored, past gaps and names that only look numbered.
TEST_F(QXSessionTest, NewNamesTakeTheFirstFreeNumber) {
    Make("Notes.qx7");
    QXFileUser* file = Open("Notes.qx7");
    ASSERT_NE(file, nullptr);
    for (const char* given : {"NOTES - 2", "Notes - 03", "Notes - 4", "Notes -5", "Other - 3", "Notes - 3x"}) {
        const unistring name = U(given);
        ASSERT_NE(OpenWindow(*file, false, true, nullptr, &name), nullptr);
    }
    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i) {
        TestWindow* window = OpenWindow(*file, i == 2);
        ASSERT_NE(window, nullptr);
        names.push_back(Std(window->GetWindowName()));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Notes", "Notes - 3", "Notes - 5"}));
}

TEST_F(QXSessionTest, OnlyTheFirstWindowOfAnOpenedFileRunsItsOpeningScript) {
    const MadeFile made = Make("Orders.qx7", FileSpec::Scripts(true, false));
    struct Case {
        bool runFirst;
        size_t framesAfterFirst;
    };
    for (const Case c : {Case{true, 1}, Case{false, 0}}) {
        SCOPED_TRACE(c.runFirst);
        QXFileUser* file = Open("Orders.qx7");
        ASSERT_NE(file, nullptr);
        const size_t before = Runtime().GetFrameCount();
        TestWindow* first = OpenWindow(*file, false, c.runFirst);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(Runtime().GetFrameCount() - before, c.framesAfterFirst);
        if (c.framesAfterFirst) {
            const ScriptFrame* frame = Runtime().GetTopFrame();
            EXPECT_EQ(frame->mScriptKey, made.openScript);
            ASSERT_TRUE(frame->mTrigger);
            EXPECT_EQ(frame->mTrigger->mEvent, QXSession::kOpenFileEvent);
            EXPECT_EQ(frame->mTrigger->mWindowID, first->GetWindowID());
        }
        // Consumed even when it did not run: the second window runs nothing.
        EXPECT_FALSE(file->HasFlag(QXFileUser::kOpenScriptPending));
        OpenWindow(*file, false, true);
        EXPECT_EQ(Runtime().GetFrameCount() - before, c.framesAfterFirst);
        while (Runtime().EndTopFrame(true)) {
        }
        RefCountedObjPtr<DBFileUser> handle(file);
        EXPECT_EQ(int(mSession->CloseFileUser(handle)), 0);
        EXPECT_EQ(mSession->GetWindowCount(), 0u);
    }
}

TEST_F(QXSessionTest, ClosingTheLastWindowWaitsForTheClosingScript) {
    const MadeFile made = Make("Closing.qx7", FileSpec::Scripts(false, true));
    QXFileUser* file = Open("Closing.qx7");
    ASSERT_NE(file, nullptr);
    TestWindow* first = OpenWindow(*file);
    TestWindow* second = OpenWindow(*file);
    // Not the last window: closed at once, no script.
    EXPECT_EQ(int(second->CloseWindow()), 0);
    EXPECT_EQ(Runtime().GetFrameCount(), 0u);
    // The last one: held for the script and still open.
    EXPECT_EQ(int(first->CloseWindow()), QXSession::kHeldForTrigger);
    ASSERT_EQ(mSession->GetWindowCount(), 1u);
    EXPECT_TRUE(IsOpen(file));
    ASSERT_EQ(Runtime().GetFrameCount(), 1u);
    EXPECT_EQ(Runtime().GetTopFrame()->mScriptKey, made.closeScript);
    EXPECT_EQ(Runtime().GetTopFrame()->mTrigger->mEvent, QXSession::kCloseFileEvent);
    // The script ends: the captured close closes the window and the file, and the
    // closing script does not run again.
    EXPECT_TRUE(Runtime().EndTopFrame(false));
    EXPECT_EQ(mSession->GetWindowCount(), 0u);
    EXPECT_EQ(Runtime().GetFrameCount(), 0u);
    EXPECT_FALSE(IsOpen(file));
}

TEST_F(QXSessionTest, ACancelledClosingScriptLeavesTheWindowOpen) {
    Make("Keep.qx7", FileSpec::Scripts(false, true));
    QXFileUser* file = Open("Keep.qx7");
    TestWindow* window = OpenWindow(*file);
    EXPECT_EQ(int(window->CloseWindow()), QXSession::kHeldForTrigger);
    EXPECT_TRUE(Runtime().EndTopFrame(true));
    EXPECT_EQ(mSession->GetWindowByIndex(0), window);
    EXPECT_TRUE(IsOpen(file));
}

TEST_F(QXSessionTest, AFileOtherFilesShowStaysOpenWithoutWindows) {
    Make("A.qx7");
    Make("B.qx7", FileSpec::Referring({"A.qx7"}));
    QXFileUser* a = Open("A.qx7");
    QXFileUser* b = Open("B.qx7");
    ASSERT_TRUE(a && b);
    TestWindow* aWindow = OpenWindow(*a);
    TestWindow* bWindow = OpenWindow(*b);
    // B's occurrence on A resolves to A's file user, as showing its records would.
    const HBSerialKey<5> onA = b->GetTableAliasCatalog()->GetOccurrenceKeys().back();
    EXPECT_EQ(DBTableAlias(*b, onA).GetBaseTableFile(), a);

    // A's last window goes, A stays: B still shows it.
    EXPECT_EQ(int(aWindow->CloseWindow()), QXSession::kStillReferenced);
    EXPECT_TRUE(IsOpen(a));
    EXPECT_EQ(a->GetWindowCount(), 0u);
    // B's last window goes: B closes, and A with it at the next idle step.
    EXPECT_EQ(int(bWindow->CloseWindow()), 0);
    EXPECT_FALSE(IsOpen(b));
    mSession->OnIdle(false);
    EXPECT_FALSE(IsOpen(a));
    EXPECT_EQ(mSession->CountFileUsers(), 0u);
}

TEST_F(QXSessionTest, FilesReferringToEachOtherDoNotLoop) {
    Make("P.qx7", FileSpec::Referring({"Q.qx7"}));
    Make("Q.qx7", FileSpec::Referring({"P.qx7"}));
    QXFileUser* p = Open("P.qx7");
    QXFileUser* q = Open("Q.qx7");
    ASSERT_TRUE(p && q);
    for (QXFileUser* file : {p, q})
        for (const HBSerialKey<5>& key : file->GetTableAliasCatalog()->GetOccurrenceKeys())
            DBTableAlias(*file, key).GetBaseTableFile();
    TestWindow* pWindow = OpenWindow(*p);
    mSession->MarkReferencedFiles(nullptr);
    EXPECT_TRUE(p->HasFlag(QXFileUser::kFileReferenced));
    EXPECT_TRUE(q->HasFlag(QXFileUser::kFileReferenced));
    // Ignoring P's only window, nothing is referenced.
    mSession->MarkReferencedFiles(pWindow);
    EXPECT_FALSE(p->HasFlag(QXFileUser::kFileReferenced));
    EXPECT_FALSE(q->HasFlag(QXFileUser::kFileReferenced));
    EXPECT_EQ(int(pWindow->CloseWindow()), 0);
    mSession->OnIdle(false);
    EXPECT_FALSE(IsOpen(p));
    EXPECT_FALSE(IsOpen(q));
}

TEST_F(QXSessionTest, IdleGivesTheFrontWindowEveryStepAndTheOthersOneInFour) {
    Make("Idle.qx7");
    QXFileUser* file = Open("Idle.qx7");
    TestWindow* back = OpenWindow(*file);
    TestWindow* middle = OpenWindow(*file);
    TestWindow* front = OpenWindow(*file);
    for (int step = 0; step < 8; ++step) mSession->OnIdle(false);
    EXPECT_EQ(front->mIdles, 8);
    EXPECT_EQ(middle->mIdles, 2);
    EXPECT_EQ(back->mIdles, 2);
    EXPECT_EQ(Runtime().mIdles, 8);
    EXPECT_FALSE(front->mLastIdleBusy);
    // Under a modal dialog: the windows only, told so.
    const int runtimeIdles = Runtime().mIdles;
    mSession->OnIdle(true);
    EXPECT_EQ(Runtime().mIdles, runtimeIdles);
    EXPECT_TRUE(front->mLastIdleBusy);
    EXPECT_EQ(front->mIdles, 9);
}

TEST_F(QXSessionTest, PostedErrorsAreReportedOnceAndZeroIsIgnored) {
    mSession->SetLastError(DBError(509));
    mSession->OnIdle(false);
    mSession->OnIdle(false);
    EXPECT_EQ(mSession->mErrors, (std::vector<int>{509}));
    EXPECT_EQ(Runtime().GetLastError(), 509);
    mSession->HandleError(DBError(0));
    EXPECT_EQ(Runtime().GetLastError(), 509);
}

}  // namespace
}  // namespace Quarn::UserModelTest

namespace Quarn::UserModelTest {
namespace {

// The main thread reads the window lists while the engine thread moves windows between
// them: every query takes the lists' shared lock. A window being moved is out of the
// lists for a moment (it leaves one hold and joins in the next), never counted twice.
TEST_F(QXSessionTest, WindowListQueriesFromAnotherThreadSeeWholeLists) {
    Make("Threads.qx7");
    QXFileUser* file = Open("Threads.qx7");
    ASSERT_NE(file, nullptr);
    std::vector<TestWindow*> windows;
    for (int i = 0; i < 4; ++i) windows.push_back(OpenWindow(*file));
    std::atomic<bool> done{false};
    std::atomic<long> reads{0};
    std::thread reader([&] {
        struct Count : WindowForEachFunctor {
            void operator()(QXWindowModel*) override { ++n; }
            size_t n = 0;
        };
        while (!done.load()) {
            Count count;
            mSession->ForEachWindowDo(count);
            EXPECT_GE(count.n, 3u);
            EXPECT_LE(count.n, 4u);
            const size_t total = mSession->GetWindowCount();
            EXPECT_TRUE(total == 3 || total == 4) << total;
            EXPECT_NE(mSession->GetWindowByIndex(2), nullptr);
            EXPECT_EQ(mSession->GetWindowByIndex(4), nullptr);
            ++reads;
        }
    });
    for (int round = 0; round < 200 || reads.load() < 10; ++round) {
        TestWindow* window = windows[size_t(round) % windows.size()];
        switch (round % 3) {
            case 0: window->MinimizeWindow(); break;
            case 1: window->HideWindow(); break;
            default: window->ShowWindow(); break;
        }
    }
    done = true;
    reader.join();
    EXPECT_EQ(mSession->GetWindowCount(), 4u);
}

}  // namespace
}  // namespace Quarn::UserModelTest

namespace Quarn::UserModelTest {
namespace {

class QXSessionSavedTest : public UserModelFiles {
protected:
    void SetUp() override {
        UserModelFiles::SetUp();
        Directory::SetDataRoot(UniversalPath(FilePlatformSpec((mFolder + "/root/x").c_str())));
        DBSession::DeleteHibernationState();
    }
    void TearDown() override {
        UserModelFiles::TearDown();
        DBSession::DeleteHibernationState();
        Directory::SetDataRoot(UniversalPath());
    }
};

// Saved with triggers held off for good; restored with them held off meanwhile: the
// restored files run no opening script.
TEST_F(QXSessionSavedTest, TheSavedSessionRunsNoTriggers) {
    FileSpec spec = FileSpec::Scripts(true, true);
    spec.autoLogin = true;
    Make("One.qx7", spec);
    Make("Two.qx7", spec);
    for (const char* name : {"One.qx7", "Two.qx7"}) {
        QXFileUser* file = Open(name);
        ASSERT_NE(file, nullptr);
        OpenWindow(*file, false, false);
    }
    ASSERT_EQ(int(mSession->SaveForHibernation()), 0);
    EXPECT_FALSE(Runtime().GetTriggersAllowed());
    EXPECT_EQ(Runtime().GetFrameCount(), 0u) << "no closing script ran";
    EXPECT_EQ(mSession->GetWindowCount(), 0u);
    EXPECT_TRUE(mSession->GetQXFileUsers().empty());
    EXPECT_TRUE(DBSession::HasHibernationState());

    mSession.reset();
    mSession = std::make_unique<TestSession>(Login());
    ASSERT_EQ(int(mSession->RestoreFromHibernation()), 0);
    EXPECT_EQ(mSession->GetQXFileUsers().size(), 2u);
    EXPECT_GE(mSession->mListChanges, 1);
    EXPECT_TRUE(Runtime().GetTriggersAllowed()) << "given back after the restore";
    EXPECT_EQ(Runtime().GetFrameCount(), 0u);
}

}  // namespace
}  // namespace Quarn::UserModelTest

namespace Quarn::UserModelTest {
namespace {

// A window of B on its occurrence of A's table hears of changes of A's records.
TEST_F(QXSessionTest, AWindowOnAnotherFilesTableHearsOfItsChanges) {
    FileSpec aSpec;
    aSpec.records = {1, 2};
    Make("A.qx7", aSpec);
    const MadeFile b = Make("B.qx7", FileSpec::Referring({"A.qx7"}));
    QXFileUser* aFile = Open("A.qx7");
    QXFileUser* bFile = Open("B.qx7");
    ASSERT_NE(bFile, nullptr);
    TestWindow* window = OpenWindow(*bFile, false, true, nullptr, nullptr, &b.layouts[1]);
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(window->GetTableOccurrence(), b.occurrences[1]);
    ASSERT_NE(aFile, nullptr);
    EXPECT_EQ(aFile->GetWindowCount(), 0u);
    DBTableProxy* aTable = aFile->GetTableProxy(kTable);
    ASSERT_NE(aTable, nullptr);
    const HBSerialKey<9> rid(2);
    aTable->NotifyDataChange(int(DBTableProxy::kAttnRecord | DBTableProxy::kAttnModify), &rid, nullptr);
    ASSERT_EQ(window->mChanges.size(), 1u);
    EXPECT_EQ(window->mChanges[0].occurrence, b.occurrences[1].GetSerialKeyValue());
    EXPECT_EQ(window->mChanges[0].rid, 2u);
}

}  // namespace
}  // namespace Quarn::UserModelTest

namespace Quarn::UserModelTest {
namespace {

TEST_F(QXSessionTest, OpeningAWindowThroughAFileReference) {
    Make("A.qx7");
    Make("B.qx7", FileSpec::Referring({"A.qx7", "Missing.qx7"}));
    QXFileUser* a = Open("A.qx7");
    QXFileUser* b = Open("B.qx7");
    ASSERT_TRUE(a && b);
    TestWindow* bWindow = OpenWindow(*b);
    std::vector<HBSerialKey<5>> references;
    for (const HBSerialKey<5>& key : b->GetTableAliasCatalog()->GetOccurrenceKeys()) {
        HBSerialKey<5> file{std::in_place, 0}, table{std::in_place, 0};
        if (DBTableAlias(*b, key).GetDefinition(file, table) && file != KLocalToFile) references.push_back(file);
    }
    ASSERT_EQ(references.size(), 2u);
    const DBFileReference toA(*b, references[0]), toMissing(*b, references[1]);
    // A has no window: one is made, shown.
    QXWindowModel* aWindow = mSession->OpenWindow(toA, false, true, bWindow);
    ASSERT_NE(aWindow, nullptr);
    EXPECT_EQ(&aWindow->GetFileUser(), a);
    EXPECT_FALSE(aWindow->IsHidden());
    // The current window of that file is answered as it is; another one gives A's default.
    EXPECT_EQ(mSession->OpenWindow(toA, false, true, aWindow), aWindow);
    EXPECT_EQ(mSession->OpenWindow(toA, false, true, bWindow), aWindow);
    EXPECT_EQ(mSession->GetWindowCount(), 2u);
    // A file that cannot be had gives no window.
    EXPECT_EQ(mSession->OpenWindow(toMissing, false, true, bWindow), nullptr);
    EXPECT_EQ(mSession->GetWindowCount(), 2u);
}

}  // namespace
}  // namespace Quarn::UserModelTest

namespace Quarn::UserModelTest {
namespace {

// A file marked disconnected closes at its next idle step; one with a window waits while
// trigger scripts are queued, a windowless one does not.
TEST_F(QXSessionTest, ADisconnectedFileWaitsForQueuedTriggersOnlyWithAWindow) {
    Make("Busy.qx7");
    Make("Idle.qx7");
    QXFileUser* busy = Open("Busy.qx7");
    QXFileUser* idle = Open("Idle.qx7");
    ASSERT_TRUE(busy && idle);
    TestWindow* window = OpenWindow(*busy);
    ASSERT_EQ(int(Runtime().CallScript(*window, HBSerialKey<5>(1), nullptr, 0, false,
                                       new TriggerState(*window, 1, 0), nullptr)),
              0);
    ASSERT_TRUE(Runtime().HasPendingTriggerFrames());
    busy->SetFlag(QXFileUser::kFileDisconnected, true);
    idle->SetFlag(QXFileUser::kFileDisconnected, true);
    busy->OnIdle();
    idle->OnIdle();
    EXPECT_TRUE(IsOpen(busy));
    EXPECT_FALSE(IsOpen(idle));
    EXPECT_TRUE(Runtime().EndTopFrame(true));
    busy->OnIdle();
    EXPECT_FALSE(IsOpen(busy));
    EXPECT_EQ(mSession->GetWindowCount(), 0u);
}

}  // namespace
}  // namespace Quarn::UserModelTest
