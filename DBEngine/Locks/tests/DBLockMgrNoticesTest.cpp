// Messages the lock manager sends: record changes to watchers when a lock is released
// with a change kind, notices to the holders in the way of a request, and the bundle
// locks of catalog edits.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Catalogs/tests/CatalogTestSupport.h"
#include "DBEngine/Locks/DBLockError.h"
#include "DBEngine/Locks/DBLockMgr.h"
#include "DBEngine/Locks/DBNotifications.h"
#include "DBEngine/Locks/DBNotifyPkg.h"
#include "DBEngine/Locks/tests/RunningLockMgr.h"
#include "DBEngine/Locks/tests/TwoSessionFile.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Cache/EngineEventMsg.h"
#include "HBAM/Cache/HBEngine.h"
#include "Support/Files/FreeSpaceProbe.h"
#include "Support/Runtime/Debug.h"

namespace Quarn {
namespace {

using Path = RefCountedObjPtr<DBLockPathObj>;
constexpr int32_t kFile = 7;

Path Target(const std::string& subKeys) {
    HBKey<31> key(std::in_place, 0);
    for (char c : subKeys) key.Append(HBKey<2>(static_cast<unsigned char>(c)));
    return DBLockPathObj::Make(kFile, key, kFile);
}

DBLockUser Holder(uint32_t session) { return DBLockUser(session, 1, nullptr); }

// Takes the record-change messages that would go to the service thread.
class Capture : public DBMesgForwarder {
public:
    Capture() { DBNotifications::SetServiceThread(this); }
    ~Capture() override { DBNotifications::SetServiceThread(nullptr); }
    void ForwardMesg(DBMesg* message) override {
        std::lock_guard<std::mutex> hold(mMutex);
        mMessages.emplace_back(message);
    }
    // "session:id:path" of each message, in the order sent; each carries the file id.
    std::string Seen(uint32_t fileId = kFile) {
        std::lock_guard<std::mutex> hold(mMutex);
        std::string out;
        for (const auto& m : mMessages) {
            HBKey<255> path;
            uint32_t file = 0;
            EXPECT_TRUE(m->GetKeyPath(path));
            EXPECT_TRUE(m->GetFileId(file));
            EXPECT_EQ(file, fileId);
            if (!out.empty()) out += ' ';
            out += std::to_string(m->mDestination.GetSessionID()) + ':' + std::to_string(m->GetMesgId()) + ':' +
                   std::string(reinterpret_cast<const char*>(path.Bytes() + 1), path.Length());
        }
        mMessages.clear();
        return out;
    }

private:
    std::mutex mMutex;
    std::vector<std::unique_ptr<DBMesg>> mMessages;
};

// The key path "t" + "r" as the message carries it: each one-byte sub-key behind its
// length byte.
std::string Carried(const std::string& subKeys) {
    std::string out;
    for (char c : subKeys) out += std::string(1, '\1') + c;
    return out;
}

TEST(DBLockMgrNotices, AReleaseWithAChangeKindTellsTheWatchersAlongThePathButTheChanger) {
    struct Watch {
        uint32_t session;
        const char* path;
        uint32_t mask;
    };
    struct Case {
        const char* name;
        std::vector<Watch> watchers;
        uint32_t editor;
        const char* edited;
        DBLockType kind;
        uint32_t mesgId;
        std::string expected;
    };
    const uint32_t kChange = kDBAttnRecord | kDBAttnModify;
    const std::string id = std::to_string(kChange);
    const std::vector<Case> cases = {
        {"watchers of the record and its table, told bottom up",
         {{1, "t", 0xFFFFFFFF}, {2, "tr", 0xFFFFFFFF}},
         4, "tr", kDBLockUpdate, kChange,
         "2:" + id + ":" + Carried("tr") + " 1:" + id + ":" + Carried("tr")},
        {"the changing session is not told", {{4, "t", 0xFFFFFFFF}}, 4, "tr", kDBLockUpdate, kChange, ""},
        {"a mask without the message's bits", {{1, "t", kDBAttnCatalogChange}}, 4, "tr", kDBLockUpdate, kChange, ""},
        {"message id 0 sends nothing", {{1, "t", 0xFFFFFFFF}}, 4, "tr", kDBLockUpdate, 0, ""},
        {"a sibling record's watcher is not told", {{1, "ts", 0xFFFFFFFF}}, 4, "tr", kDBLockUpdate, kChange, ""},
        {"a file watcher hears of a table lock",
         {{1, "", 0xFFFFFFFF}},
         4, "t", kDBLockExclusive, kChange,
         "1:" + id + ":" + Carried("t")},
    };
    Capture capture;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DBLockMgr manager;
        for (const Watch& w : c.watchers) {
            DBLockArgs args;
            args.mNotifyKinds = w.mask;
            args.mReplyAddress.Set(w.session, nullptr);
            ASSERT_EQ(manager.LocalLock(kDBLockNotify, 0, Holder(w.session), *Target(w.path), &args, 0), 0);
        }
        ASSERT_EQ(manager.LocalLock(c.kind, 0, Holder(c.editor), *Target(c.edited), nullptr, 0), 0);
        DBLockArgs release;
        release.mNotifyKinds = c.mesgId;
        release.mReplyAddress.Set(c.editor, nullptr);
        ASSERT_EQ(manager.LocalUnlock(Holder(c.editor), *Target(c.edited), c.kind, &release), 0);
        EXPECT_EQ(capture.Seen(), c.expected);
        // Releasing a watcher with no change kind tells nobody.
        for (const Watch& w : c.watchers)
            EXPECT_EQ(manager.LocalUnlock(Holder(w.session), *Target(w.path), kDBLockNotify, nullptr), 0);
        EXPECT_EQ(capture.Seen(), "");
        EXPECT_EQ(manager.CountIndexedLocks(), 0u);
    }
}

// Takes what would go to the service thread, counting the hand-overs.
class Handovers : public DBMesgForwarder {
public:
    Handovers() { DBNotifications::SetServiceThread(this); }
    ~Handovers() override { DBNotifications::SetServiceThread(nullptr); }
    void ForwardMesg(DBMesg* message) override {
        std::vector<std::unique_ptr<DBMesg>> one;
        one.emplace_back(message);
        ForwardMesgs(one);
    }
    void ForwardMesgs(std::vector<std::unique_ptr<DBMesg>>& messages) override {
        std::lock_guard<std::mutex> hold(mMutex);
        ++mHandovers;
        for (auto& m : messages) {
            HBKey<255> path;
            EXPECT_TRUE(m->GetKeyPath(path));
            mPaths.push_back(std::string(reinterpret_cast<const char*>(path.Bytes() + 1), path.Length()));
        }
        messages.clear();
    }
    std::vector<std::string> Paths() {
        std::lock_guard<std::mutex> hold(mMutex);
        return mPaths;
    }
    int Count() {
        std::lock_guard<std::mutex> hold(mMutex);
        return mHandovers;
    }

private:
    std::mutex mMutex;
    std::vector<std::string> mPaths;
    int mHandovers = 0;
};

// A commit's run of releases: the notices of releases by the records' words wait for the
// run and go together; a release the tree keeps sends what waited first, so that the notices
// arrive complete, in the order of the releases, each once.
TEST(DBLockMgrNotices, ARunOfReleasesSendsItsNoticesTogetherInOrderAndOnce) {
    Handovers forwarder;
    DBLockMgr manager;
    const uint32_t kChange = kDBAttnRecord | kDBAttnModify;
    DBLockArgs watch;
    watch.mReplyAddress.Set(1, nullptr);
    ASSERT_EQ(manager.LocalLock(kDBLockNotify, 0, Holder(1), *Target("t"), &watch, 0), 0);
    // The editor's first record lock goes the whole way and keeps the way to the others.
    ASSERT_EQ(manager.LocalLock(kDBLockUpdate, 0, Holder(4), *Target("tw"), nullptr, 0), 0);
    ASSERT_EQ(manager.LocalUnlock(Holder(4), *Target("tw"), kDBLockUpdate, nullptr), 0);
    std::vector<Path> records;
    std::vector<std::string> expected;
    for (char c = 'a'; c < 'a' + 20; ++c) {
        records.push_back(Target(std::string("t") + c));
        expected.push_back(Carried(std::string("t") + c));
        ASSERT_EQ(manager.LocalLock(kDBLockUpdate, 0, Holder(4), *records.back(), nullptr, 0), 0);
    }
    // A reader beside the editor of the tenth: the tree keeps that record.
    ASSERT_EQ(manager.LocalLock(kDBLockShared, 0, Holder(5), *records[9], nullptr, 0), 0);
    DBLockArgs release;
    release.mNotifyKinds = kChange;
    release.mReplyAddress.Set(4, nullptr);
    {
        DBLockMgr::NoticeRun run;
        for (size_t i = 0; i < records.size(); ++i) {
            ASSERT_EQ(manager.LocalUnlock(Holder(4), *records[i], kDBLockUpdate, &release), 0);
            if (i == 8) {
                EXPECT_EQ(forwarder.Count(), 0);
            }
            if (i == 9) {
                // What waited went first, then the tenth's own.
                EXPECT_EQ(forwarder.Paths(), std::vector<std::string>(expected.begin(), expected.begin() + 10));
                EXPECT_EQ(forwarder.Count(), 2);
            }
        }
        EXPECT_EQ(forwarder.Count(), 2);
    }
    EXPECT_EQ(forwarder.Paths(), expected);
    EXPECT_EQ(forwarder.Count(), 3);
    // Outside a run each release sends its own at once.
    ASSERT_EQ(manager.LocalLock(kDBLockUpdate, 0, Holder(4), *records[0], nullptr, 0), 0);
    ASSERT_EQ(manager.LocalUnlock(Holder(4), *records[0], kDBLockUpdate, &release), 0);
    EXPECT_EQ(forwarder.Count(), 4);
    EXPECT_EQ(manager.LocalUnlock(Holder(5), *records[9], kDBLockShared, nullptr), 0);
    EXPECT_EQ(manager.LocalUnlock(Holder(1), *Target("t"), kDBLockNotify, nullptr), 0);
    EXPECT_EQ(manager.CountIndexedLocks(), 0u);
}

TEST(DBLockMgrNotices, ConflictNoticesGoToTheHoldersInTheWayOnly) {
    struct Hold {
        uint32_t session;
        const char* path;
        DBLockType kind;
    };
    struct Case {
        const char* name;
        std::vector<Hold> holds;
        const char* asked;
        DBLockType kind;
        std::vector<uint32_t> told;
    };
    const std::vector<Case> cases = {
        {"the record's editor, not its reader nor the intention locks above",
         {{1, "tr", kDBLockUpdate}, {3, "tr", kDBLockShared}, {2, "u", kDBLockExclusive}},
         "tr", kDBLockUpdate, {1}},
        {"a whole-table lock above the record", {{1, "t", kDBLockExclusive}}, "tr", kDBLockUpdate, {1}},
        {"intention locks count at the target's own level",
         {{1, "tr", kDBLockUpdate}},
         "t", kDBLockExclusive, {1}},
        {"the asking holder itself is not told", {{5, "tr", kDBLockUpdate}}, "tr", kDBLockExclusive, {}},
        // A holder's first record of a table goes the whole way and keeps the intention
        // locks above; its next ones are kept by their records' words, outside the tree.
        {"a record its holder keeps by the record's word",
         {{1, "ts", kDBLockUpdate}, {1, "tr", kDBLockUpdate}, {3, "tq", kDBLockShared}},
         "tr", kDBLockUpdate, {1}},
        {"the whole table while the holder keeps records by their words",
         {{1, "ts", kDBLockUpdate}, {1, "tr", kDBLockUpdate}},
         "t", kDBLockExclusive, {1}},
    };
    // The file of the locks, open in every session: a notice reaches a session's file.
    UniversalPath path;
    path.mName = unistring(L"notices.qx7");
    HBFile storage(path);
    storage.mSerialNumber = kFile;
    DBFile file(&storage);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DBLockMgr manager;
        std::map<uint32_t, std::unique_ptr<DBSession>> sessions;
        std::map<uint32_t, std::unique_ptr<DBNotifications>> services;
        std::vector<RefCountedObjPtr<DBFileUser>> users;
        for (uint32_t s : {1u, 2u, 3u, 5u}) {
            sessions[s] = std::make_unique<DBSession>(s);
            services[s] = std::make_unique<DBNotifications>(*sessions[s]);
            users.emplace_back(new DBFileUser(Locale(Locale::kEnglish), sessions[s].get(), &file));
            sessions[s]->AddFileUser(*users.back());
        }
        for (const Hold& h : c.holds)
            ASSERT_EQ(manager.LocalLock(h.kind, 0, Holder(h.session), *Target(h.path), nullptr, 0), 0);
        DBNotifyPkg package;
        package.mMessage.push_back('?');
        ASSERT_EQ(manager.LocalNotifyOfConflict(Holder(5), *Target(c.asked), c.kind, kDBAttnMessage, package), 0);
        for (const auto& [session, service] : services) {
            const bool told = std::find(c.told.begin(), c.told.end(), session) != c.told.end();
            EXPECT_EQ(!service->GetQueue(DBNotifications::kQueue4).IsEmpty(), told) << "session " << session;
        }
        manager.KillAllLocks();
        for (const RefCountedObjPtr<DBFileUser>& user : users) user->GetSession()->RemoveFileUser(*user);
    }
}

TEST(DBLockMgrNotices, ATableLockIsABaseTablesItems) {
    const HBSerialKey<5> base(129), occurrence(1065088);
    struct Case {
        std::vector<const HBAbstractKey*> path;
        bool table;
    } cases[] = {
        {{&base, &KItems}, true},
        {{&base, &KItems, &base}, false},  // a record
        {{&occurrence, &KItems}, false},
        {{&base, &KCatalog}, false},
    };
    for (const Case& c : cases) {
        DBLockError conflict;
        conflict.mPath = KNull;
        for (const HBAbstractKey* part : c.path) conflict.mPath.Append(*part);
        EXPECT_EQ(DBLockMgr::IsTableLock(conflict), c.table) << c.path.size();
    }
}

// The engine's interface on a real file: watchers of the file user's sessions, and
// bundle locks.
class DBLockMgrNoticesFile : public LockTest::TwoSessionFile {
protected:
    LockTest::RunningLockMgr mRunning;
};

TEST_F(DBLockMgrNoticesFile, AWatcherHearsOfOtherSessionsChangesAndOfItsOwnOnlyWhenAsked) {
    DBLockMgr& manager = mRunning.Get();
    ASSERT_EQ(&DBLockManager::Get(), &manager);
    Capture capture;
    DBNotifications notes(mSession);
    const CatalogTest::Path table = CatalogTest::MakePath({&KValueLists});
    const CatalogTest::Path record = CatalogTest::MakePath({&KValueLists, &KItems});
    std::unique_ptr<DBLock> watch, edit;
    ASSERT_EQ(manager.RequestNotification(watch, DBLockUser(*mUser, 0), table, notes, 0xFFFFFFFF), 0);
    ASSERT_TRUE(watch);
    const uint32_t change = kDBAttnRecord | kDBAttnAdd;
    struct Case {
        DBFileUser* editor;
        bool notifyHolder;
        uint32_t told;  // session told, 0 none
    } cases[] = {{mOther.get(), false, 7}, {mUser.get(), false, 0}, {mUser.get(), true, 7}};
    const uint32_t fileId = uint32_t(DBLockPathObj::Make(*mUser, KNull)->mFileId);
    for (const Case& c : cases) {
        ASSERT_EQ(manager.Lock(DBLockManager::kSharedEdit, *c.editor, record, 0, nullptr, edit), 0);
        ASSERT_EQ(manager.Unlock(*edit, change, c.notifyHolder), 0);
        const std::string seen = capture.Seen(fileId);
        EXPECT_EQ(seen.empty() ? 0u : uint32_t(std::stoul(seen)), c.told) << seen;
    }
    EXPECT_EQ(manager.Unlock(*watch, 0), 0);
    EXPECT_EQ(manager.CountIndexedLocks(), 0u);
}

TEST_F(DBLockMgrNoticesFile, ABundleLockIsAHolderOfItsOwn) {
    const CatalogTest::Path member = CatalogTest::MakePath({&KValueLists, &KItems});
    std::unique_ptr<DBBundleLock> first, second;
    ASSERT_EQ(DBBundleLock::CreateLock(first, *mUser, member, DBLockManager::kSharedEdit, 0, nullptr), 0);
    ASSERT_TRUE(first && first->mLock && first->mEditArea);
    // A second edit of the same session meets the first like another session's would.
    EXPECT_EQ(DBBundleLock::CreateLock(second, *mUser, member, DBLockManager::kSharedEdit, 0, nullptr),
              DBLockManager::kConflict);
    EXPECT_FALSE(second);
    EXPECT_EQ(first->Unlock(), 0);
    EXPECT_EQ(DBBundleLock::CreateLock(second, *mUser, member, DBLockManager::kSharedEdit, 0, nullptr), 0);
    second.reset();  // gives its lock back
    EXPECT_EQ(mRunning.Get().CountIndexedLocks(), 0u);
    // A file user whose file is closed is refused before anything is locked.
    ASSERT_TRUE(mStorage->Close());
    EXPECT_EQ(DBBundleLock::CreateLock(second, *mUser, member, DBLockManager::kSharedEdit, 0, nullptr),
              DBLockMgr::kFileMissing);
    EXPECT_EQ(mRunning.Get().CountIndexedLocks(), 0u);
}

// The temporary volume one byte short of the limit: refused, logged with the free space in
// KB and announced as event 33; at the limit the lock is taken.
TEST_F(DBLockMgrNoticesFile, ABundleLockOnATemporaryVolumeShortOfSpaceIsDiskFull) {
    const CatalogTest::Path member = CatalogTest::MakePath({&KValueLists, &KItems});
    ASSERT_NE(HBEngine::sEngine, nullptr);
    MsgQ events;
    MsgQ* previousQueue = HBEngine::sEngine->mEventQueue.exchange(&events);
    const uint64_t mask = gDebugger.mCategoryMask.exchange(uint64_t(1) << 9);  // category 10 only
    gDebugger.mSynchronous = true;
    gDebugger.mConsoleOutput = 1;
    sFree = DBSession::sMinDiskSpaceForWrites - 1;
    testing::internal::CaptureStderr();
    std::unique_ptr<DBBundleLock> bundle;
    const DBError error = DBBundleLock::CreateLock(bundle, *mUser, member, DBLockManager::kSharedEdit, 0, nullptr);
    const std::string log = testing::internal::GetCapturedStderr();
    gDebugger.mConsoleOutput = 0;
    gDebugger.mSynchronous = false;
    gDebugger.mCategoryMask = mask;
    HBEngine::sEngine->mEventQueue = previousQueue;

    EXPECT_EQ(int(error), DBLockManager::kShortOfSpace);
    EXPECT_FALSE(bundle);
    EXPECT_EQ(mRunning.Get().CountIndexedLocks(), 0u);
    HBFile* temp = mUser->GetTempFile();
    ASSERT_NE(temp, nullptr);
    const std::string expected = "CreateLock kDiskFull ERROR: lock failed due to low temp disk space 20479 KB, database " +
                                 mStorage->GetUniversalPath().mName.ConvertToPlatformString() + ", temp file " +
                                 temp->GetUniversalPath().GetUserEntryFormat().ConvertToPlatformString() + "\n";
    EXPECT_NE(log.find(expected), std::string::npos) << log;
    std::unique_ptr<Msg> message(events.TryGetMsg());
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->GetMsgCode(), 33);
    EXPECT_EQ(static_cast<EngineEventMsg*>(message.get())->mValues[0], 20479u);

    sFree = DBSession::sMinDiskSpaceForWrites;
    EXPECT_EQ(DBBundleLock::CreateLock(bundle, *mUser, member, DBLockManager::kSharedEdit, 0, nullptr), 0);
    EXPECT_TRUE(bundle);
}


// A run of record releases with a change kind tells the watchers as the releases one at a
// time do: watchers on the file, the table, its items or one of the records, set before the
// records are locked or between their locks and their release; the messages, in order, and
// what is left held compared with the one-at-a-time way on a manager of its own.
TEST_F(DBLockMgrNoticesFile, ARunOfRecordReleasesTellsTheWatchersAsOneAtATime) {
    Capture capture;
    DBNotifications notes(mSession);
    HBKey<64> items(std::in_place, 0);
    items.Append(KValueLists);
    items.Append(KItems);
    std::vector<HBSerialKey<9>> rids;
    for (uint64_t id = 1; id <= 40; ++id) rids.push_back(HBSerialKey<9>(id * 3));
    CatalogTest::Path record = CatalogTest::MakePath({&KValueLists, &KItems});
    record.Append(rids[10]);
    struct Case {
        const char* name;
        CatalogTest::Path watched;  // KNull and none: nobody watches
        bool watches;
        bool watchFirst;
        unsigned long flags;
    };
    const uint32_t change = kDBAttnRecord | kDBAttnModify;
    const Case cases[] = {
        {"nobody watches", CatalogTest::MakePath({}), false, true, change},
        {"the file, watched first", CatalogTest::MakePath({}), true, true, change},
        {"the table, watched first", CatalogTest::MakePath({&KValueLists}), true, true, change},
        {"the table, watched after the locks", CatalogTest::MakePath({&KValueLists}), true, false, change},
        {"the items, watched after the locks", CatalogTest::MakePath({&KValueLists, &KItems}), true, false, change},
        {"one record, watched first", record, true, true, change},
        {"the table, released without a change", CatalogTest::MakePath({&KValueLists}), true, false, 0},
    };
    const uint32_t fileId = uint32_t(DBLockPathObj::Make(*mUser, KNull)->mFileId);
    const DBLockUser editor(*mOther, 4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string seen[2];
        size_t indexed[2] = {};
        for (const bool together : {false, true}) {
            DBLockMgr manager;
            std::unique_ptr<DBLock> watch;
            const auto watchNow = [&] {
                if (c.watches) {
                    ASSERT_EQ(manager.RequestNotification(watch, DBLockUser(*mUser, 0), c.watched, notes, 0xFFFFFFFF),
                              0);
                }
            };
            if (c.watchFirst) watchNow();
            size_t locked = 0;
            ASSERT_EQ(manager.LockEach(DBLockManager::kSharedEdit, editor, items, rids.data(), rids.size(), 0, locked),
                      0);
            ASSERT_EQ(locked, rids.size());
            if (!c.watchFirst) watchNow();
            {
                DBLockMgr::NoticeRun run;
                if (together)
                    manager.UnlockEach(*mOther, editor, items, rids.data(), rids.size(), DBLockManager::kSharedEdit,
                                       c.flags);
                else
                    manager.DBLockManager::UnlockEach(*mOther, editor, items, rids.data(), rids.size(),
                                                      DBLockManager::kSharedEdit, c.flags);
            }
            seen[together] = capture.Seen(fileId);
            if (watch) {
                EXPECT_EQ(manager.Unlock(*watch, 0), 0);
            }
            indexed[together] = manager.CountIndexedLocks();
        }
        EXPECT_EQ(seen[1], seen[0]);
        EXPECT_EQ(indexed[1], indexed[0]);
        EXPECT_EQ(indexed[0], 0u);
        // What the one-at-a-time way says: every record released is told to a watcher of the
        // file, the table or the items; a record's watcher hears of its own record alone.
        const size_t told = seen[0].empty() ? 0 : size_t(std::count(seen[0].begin(), seen[0].end(), ' ')) + 1;
        const bool all = c.watches && c.flags != 0 && c.watched.SubKeyCount() < 3;
        EXPECT_EQ(told, all ? rids.size() : c.watches && c.flags != 0 ? 1u : 0u) << seen[0];
    }
}

}  // namespace
}  // namespace Quarn
