// Record changes travelling between two sessions of one file: a session that watches a
// table hears, through the lock manager, of the records another session released with a
// change kind, and its table manager hands them to its file user's change hooks.

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "DBEngine/Locks/DBLockMgr.h"
#include "DBEngine/Locks/DBNotifications.h"
#include "DBEngine/Locks/tests/RunningLockMgr.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Tables/DBTableMgr.h"
#include "DBEngine/Tables/tests/TableProxyTestSupport.h"

namespace Quarn::TableProxyTest {
namespace {

constexpr uint32_t kRecord = kDBAttnRecord;
constexpr uint32_t kAdd = kDBAttnAdd;
constexpr uint32_t kModify = kDBAttnModify;
constexpr uint32_t kDelete = kDBAttnDelete;

// The fixture's session (the watcher, whose recording file user sees the hooks) and a
// second session (the editor) on the same file, both listed, locking through the running
// lock manager (the schema fixture installs a scripted one over it for the catalogs).
class DBTableChangeNoticeTest : public TableFile {
protected:
    void SetUp() override {
        TableFile::SetUp();
        mRecording->AddReference();  // the fixture deletes it, not a counted release
        mSession.AddFileUser(*mRecording);
        mEditor = new DBFileUser(Locale(Locale::kEnglish), &mEditorSession, mFile.get());
        mEditorSession.AddFileUser(*mEditor);
        mNotifications = std::make_unique<DBNotifications>(mSession);
    }
    void TearDown() override {
        if (mWatch) {
            EXPECT_EQ(mRunning.Get().Unlock(*mWatch, 0), 0);
        }
        mWatch.reset();
        mNotifications.reset();
        mEditorSession.RemoveFileUser(*mEditor);
        mEditor = nullptr;
        mSession.RemoveFileUser(*mRecording);
        TableFile::TearDown();
    }
    void Watch(const HBSerialKey<5>& table) {
        ASSERT_EQ(mRunning.Get().RequestNotification(mWatch, DBLockUser(*mRecording, 0), MakePath({&table}),
                                                     *mNotifications, 0xFFFFFFFF),
                  0);
        ASSERT_TRUE(mWatch);
    }
    // An edit of a record (rid) or of the whole table (none) released with the change kind.
    void Change(const DBFileUser& editor, const HBSerialKey<5>& table, const uint64_t* rid, uint32_t kind,
                bool notifyHolder = false) {
        const HBSerialKey<9> key = Rid(rid ? *rid : 0);
        const Path path = rid ? MakePath({&table, &KItems, &key}) : MakePath({&table});
        std::unique_ptr<DBLock> edit;
        ASSERT_EQ(mRunning.Get().Lock(DBLockManager::kSharedEdit, editor,
                                            path, 0, nullptr, edit),
                  0);
        ASSERT_EQ(mRunning.Get().Unlock(*edit, kind, notifyHolder), 0);
    }

    LockTest::RunningLockMgr mRunning;
    DBSession mEditorSession{8};
    RefCountedObjPtr<DBFileUser> mEditor;  // listed in its session while the fixture lives
    std::unique_ptr<DBNotifications> mNotifications;
    std::unique_ptr<DBLock> mWatch;
};

TEST_F(DBTableChangeNoticeTest, AnotherSessionsReleasesReachTheWatchersHooksAtItsNextProcessing) {
    StoreMasterList(kTableA, {1, 2, 3});
    DBTableProxy& proxy = Proxy(kTableA);
    ASSERT_EQ(proxy.GetRowCount(), 3);
    Watch(kTableA);

    const uint64_t added = 4, modified = 2, deleted = 3;
    Change(*mEditor, kTableA, &added, kRecord | kAdd);
    Change(*mEditor, kTableA, &modified, kRecord | kModify);
    Change(*mEditor, kTableA, &deleted, kRecord | kDelete);
    // Released without a change kind: nobody is told.
    Change(*mEditor, kTableA, &modified, 0);
    // Nothing reaches the hooks before the watcher's session processes its notices.
    EXPECT_TRUE(mRecording->TakeChanges().empty());
    mSession.GetTableMgr().ProcessNotifications();
    EXPECT_EQ(mRecording->TakeChanges(),
              (std::vector<TableProxyTest::Change>{
                  {kRecord | kAdd, {4}}, {kRecord | kModify, {2}}, {kRecord | kDelete, {3}}}));
    EXPECT_EQ(Ids(*proxy.GetMasterRecList()), (std::vector<uint64_t>{1, 2, 4}));

    // A change of the whole table reaches the hooks as any change to any record; the
    // watcher's own edits are heard only when asked.
    Change(*mEditor, kTableA, nullptr, kRecord | kModify);
    Change(*mRecording, kTableA, &modified, kRecord | kModify);
    mSession.GetTableMgr().ProcessNotifications();
    EXPECT_EQ(mRecording->TakeChanges(),
              (std::vector<TableProxyTest::Change>{{kRecord | kAdd | kModify | kDelete, {}}}));
    Change(*mRecording, kTableA, &modified, kRecord | kModify, true);
    mSession.GetTableMgr().ProcessNotifications();
    EXPECT_EQ(mRecording->TakeChanges(), (std::vector<TableProxyTest::Change>{{kRecord | kModify, {2}}}));

    // Another table's changes are not the watch's.
    Change(*mEditor, kTableB, &modified, kRecord | kModify);
    mSession.GetTableMgr().ProcessNotifications();
    EXPECT_TRUE(mRecording->TakeChanges().empty());
}

// The editor releases from its own thread while the watcher's thread processes: every
// record reaches the hooks once, none twice.
TEST_F(DBTableChangeNoticeTest, ReleasesFromAnotherThreadEachArriveOnce) {
    StoreMasterList(kTableA, {});
    DBTableProxy& proxy = Proxy(kTableA);
    ASSERT_EQ(proxy.GetRowCount(), 0);
    Watch(kTableA);
    constexpr uint64_t kCount = 300;
    std::atomic<bool> done{false};
    std::thread editor([&] {
        for (uint64_t id = 1; id <= kCount; ++id) Change(*mEditor, kTableA, &id, kRecord | kModify);
        done = true;
    });
    std::multiset<uint64_t> heard;
    auto take = [&] {
        for (const TableProxyTest::Change& change : mRecording->TakeChanges()) {
            EXPECT_EQ(change.kind, kRecord | kModify);
            heard.insert(change.ids.begin(), change.ids.end());
        }
    };
    while (!done) {
        mSession.GetTableMgr().ProcessNotifications();
        take();
    }
    editor.join();
    mSession.GetTableMgr().ProcessNotifications();
    take();
    ASSERT_EQ(heard.size(), kCount);
    for (uint64_t id = 1; id <= kCount; ++id) EXPECT_EQ(heard.count(id), 1u) << id;
}

}  // namespace
}  // namespace Quarn::TableProxyTest
