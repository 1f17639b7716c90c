// Deleting a large found set on the engine thread with the shell's task handler: the
// progress panel comes up, a real slide of its thumb stops the delete, and what was
// deleted is a whole number of committed batches, the same in the window and in a session
// that opens the file afresh.

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "DBEngine/Cursors/DBRecordCursor.h"
#include "Mobile/QXClient-iPhone/Classes/App/EngineThread.h"
#include "Mobile/QXClient-iPhone/Classes/App/ShellClock.h"
#include "Mobile/QXClient-iPhone/Classes/Progress/ClientTaskHandler.h"
#include "Mobile/QXClient-iPhone/Classes/Progress/SlideToCancelControl.h"
#include "QXUserModel/DataEntry/DataEntryModel.h"
// Last: both fixtures bring the X headers, whose macros the engine's headers must not see.
#include "Mobile/QXClient-iPhone/Classes/Windows/tests/ShellWindowFixture.h"
#include "Mobile/QXClient-iPhone/Classes/Progress/tests/ProgressFixture.h"

namespace Quarn::ProgressTest {
namespace {

using ShellWindowTest::ShellFiles;

constexpr long long kRecords = 200000;
constexpr long long kBatch = DataEntryModel::kDeleteBatch;

// The records of the file's table as a session that opens it afresh counts them.
long long CountInFreshSession(ShellFiles& files, const std::string& name) {
    UserModelTest::TestSession reader(files.Login());
    RefCountedObjPtr<DBFileUser> out;
    if (reader.OpenFileUser(out, files.PathOf(name), nullptr, DBAuthenticationInfo(), 0) != 0 || !out) return -1;
    long long count = -1;
    {
        DBTableProxy* proxy = out->GetTableProxy(UserModelTest::kTable);
        RefCountedObjPtr<DBRowSet> all;
        if (proxy && proxy->GetMasterRecordSet(all) == 0 && all) count = all->GetRowCount();
    }
    out = nullptr;
    (void)reader.CloseAllFileUsers();
    return count;
}

class FoundSetDeleteTest : public ProgressFixture {
protected:
    void SetUp() override {
        ProgressFixture::SetUp();
        if (IsSkipped()) return;
        ASSERT_EQ(Thread::InitializeSupport(), 0);
        mSupport = true;
        mEngine = std::make_unique<EngineThread>(nullptr, &mHandler);
        ASSERT_EQ(mEngine->Start(false), 0);
    }
    void TearDown() override {
        if (mEngine) {
            OnEngine([this] { mFiles.Stop(); });
            mEngine->Stop();
            mEngine->Wait();
            mEngine.reset();
        }
        if (mSupport) Thread::ShutdownSupport();
        ProgressFixture::TearDown();
    }
    // Runs the work on the engine thread and waits for it, the main loop answering meanwhile.
    void OnEngine(std::function<void()> work) {
        std::atomic<bool> done{false};
        mEngine->Post([&] {
            work();
            done.store(true);
        });
        Platform::UI::RunUntil([&] { return done.load(); }, 600000);
        ASSERT_TRUE(done.load());
    }

    ClientTaskHandler mHandler;
    std::unique_ptr<EngineThread> mEngine;
    bool mSupport = false;
    ShellFiles mFiles;
    QXWindowModel* mWindow = nullptr;
};

TEST_F(FoundSetDeleteTest, SlidingTheThumbStopsTheDeleteAfterWholeCommittedBatches) {
    OnEngine([this] {
        mFiles.Start();
        UserModelTest::FileSpec spec;
        for (long long i = 1; i <= kRecords; ++i) spec.records.push_back(uint64_t(i));
        mFiles.Make("Delete.qx7", spec);
        QXFileUser* file = mFiles.Open("Delete.qx7");
        ASSERT_NE(file, nullptr);
        // Another session opens the file afterwards to count what was committed.
        file->GetDatabaseFile()->mShared.store(true);
        mWindow = mFiles.mSession->OpenWindow(*file, nullptr, nullptr, nullptr, false, false, nullptr);
        ASSERT_NE(mWindow, nullptr);
    });
    ASSERT_NE(mWindow, nullptr);

    std::atomic<bool> finished{false};
    std::atomic<int> result{-1};
    mEngine->Post([&] {
        result.store(int(mWindow->GetDataEntryModel().DeleteAllRows(false)));
        finished.store(true);
    });
    // The panel comes up once the delete has run its delay from its beginning; its bar
    // shows the part deleted.
    ASSERT_TRUE(Platform::UI::RunUntil([&] { return mHandler.MessageKey() != nullptr || finished.load(); }, 60000));
    AdvanceShellClock(1000);
    ASSERT_TRUE(Platform::UI::RunUntil([&] { return mHandler.panel() != nullptr || finished.load(); }, 60000));
    ASSERT_TRUE(mHandler.panel()) << "the delete ended with " << result.load() << " before its panel came up";
    const double thirtyBatches = double(30 * kBatch) / double(kRecords);
    while (!finished.load() && mHandler.panel() && mHandler.panel()->barFraction() < thirtyBatches) {
        AdvanceShellClock(ClientTaskHandler::kUpdateInterval);
        Platform::UI::RunUntil([] { return false; }, 20);
    }
    ASSERT_FALSE(finished.load()) << "the delete ended before it could be stopped";
    Settle();
    SlideToCancelControl* control = mHandler.panel()->cancelControl();
    const double y = control->thumbRect().y + control->thumbRect().height / 2;
    const double start = control->thumbRect().x + control->thumbRect().width / 2;
    const double end = control->thumbMaxX() + control->thumbRect().width / 2;
    Drag(control->widget(), {{start, y}, {(start + end) / 2, y}, {end, y}});
    ASSERT_TRUE(Platform::UI::RunUntil([&] { return finished.load(); }, 600000));
    EXPECT_EQ(result.load(), 1) << "a stop by the user";
    Platform::UI::RunPending();
    EXPECT_FALSE(mHandler.panel());

    long long shown = -1, fresh = -1;
    OnEngine([&] {
        shown = mWindow->GetDataEntryModel().GetRecordCursor()
                    ? mWindow->GetDataEntryModel().GetRecordCursor()->GetRowSet()->GetRowCount()
                    : -1;
        fresh = CountInFreshSession(mFiles, "Delete.qx7");
    });
    const long long deleted = kRecords - shown;
    RecordProperty("deleted", std::to_string(deleted));
    EXPECT_GE(deleted, 30 * kBatch);
    EXPECT_LT(deleted, kRecords);
    EXPECT_EQ(deleted % kBatch, 0) << "a batch is committed whole or not at all";
    EXPECT_EQ(fresh, shown) << "what the window shows is what was committed";
}

}  // namespace
}  // namespace Quarn::ProgressTest
