#include "DBEngine/Sessions/DBEngineThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Locks/DBLockMgr.h"
#include "DBEngine/Locks/DBMesg.h"
#include "DBEngine/Locks/DBNotifications.h"
#include "DBEngine/Sessions/DBEngineServices.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "Support/Runtime/MsgQ.h"
#include "Support/Runtime/Timer.h"

using namespace Quarn;

namespace {

// Takes a session's record changes on the service thread and lets the test wait for them;
// it can hold the thread inside the first delivery.
struct GatedSink : DBRecordChangeSink {
    void AddRecordChange(DBFileUser&, const HBAbstractKey& keyPath, uint32_t) override {
        HBKey<255> record;
        keyPath.Extract(record, 2);
        std::unique_lock<std::mutex> hold(mMutex);
        mSeen.push_back(uint32_t(record.GetSerialKeyValue()));
        mChanged.notify_all();
        if (mHoldFirst && mSeen.size() == 1) mChanged.wait(hold, [this] { return mReleased; });
    }
    void WaitFor(size_t count) {
        std::unique_lock<std::mutex> hold(mMutex);
        mChanged.wait(hold, [&] { return mSeen.size() >= count; });
    }
    void Release() {
        std::lock_guard<std::mutex> hold(mMutex);
        mReleased = true;
        mChanged.notify_all();
    }
    std::vector<uint32_t> Seen() {
        std::lock_guard<std::mutex> hold(mMutex);
        return mSeen;
    }

    std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<uint32_t> mSeen;
    bool mHoldFirst = false;
    bool mReleased = false;
};

// A session with one open file (file id 0) whose record changes go to the sink.
struct Listener {
    static constexpr uint32_t kSession = 4101;
    Listener() : mSession(kSession), mService(mSession) {
        mUser = new DBFileUser(Locale(Locale::kEnglish), &mSession, nullptr);
        mSession.AddFileUser(*mUser);
        mService.SetRecordSink(&mSink);
    }
    ~Listener() {
        mSession.RemoveFileUser(*mUser);
        mUser = nullptr;
    }

    // A record change numbered n for the session, as the thread is handed it.
    static DBMesg* Change(uint32_t n) {
        auto* message = new DBMesg(DBMesg::kKeyNoticeCapacity);
        message->SetMesgId(kDBAttnRecord | kDBAttnModify);
        message->Push(uint32_t(0));
        HBKey<255> path;
        path = KItems;
        path.Append(HBSerialKey<9>(n));
        message->Push(path);
        message->mDestination.Set(kSession, nullptr);
        return message;
    }

    DBSession mSession;
    DBNotifications mService;
    RefCountedObjPtr<DBFileUser> mUser;  // listed in the session while the listener lives
    GatedSink mSink;
};

int32_t FrozenClock() { return 1000; }

// A service thread with the timer clock stopped, so that only the ticks a test posts run.
struct DBEngineThreadTest : ::testing::Test {
    void SetUp() override {
        Thread::InitializeSupport(nullptr);
        Timer::SetTimeSource(&FrozenClock);
        ASSERT_EQ(mThread.Start(false), 0);
    }
    void TearDown() override {
        mThread.PostStop();
        mThread.Wait();
        Timer::SetTimeSource(nullptr);
        Thread::ShutdownSupport();
    }
    std::vector<uint32_t> Range(uint32_t first, uint32_t last) {
        std::vector<uint32_t> out;
        for (uint32_t n = first; n <= last; ++n) out.push_back(n);
        return out;
    }

    Listener mListener;
    DBEngineThread mThread;
};

}  // namespace

// While the thread delivers, a burst posts no wake-up at all: the delivery under way takes
// the whole burst, in the order it was forwarded, each message once; the next forward after
// it wakes the thread again.
TEST_F(DBEngineThreadTest, DeliversABurstInOrderWithoutWakeUpsOfItsOwn) {
    mListener.mSink.mHoldFirst = true;
    mThread.ForwardMesg(Listener::Change(0));
    mListener.mSink.WaitFor(1);
    const uint32_t burst = 40;
    for (uint32_t n = 1; n <= burst; ++n) mThread.ForwardMesg(Listener::Change(n));
    EXPECT_EQ(mThread.mMsgQ->mAvailable.Count(), 0u);
    mListener.mSink.Release();
    mListener.mSink.WaitFor(burst + 1);
    mThread.ForwardMesg(Listener::Change(burst + 1));
    mListener.mSink.WaitFor(burst + 2);
    EXPECT_EQ(mListener.mSink.Seen(), Range(0, burst + 1));
}

// Bursts from several threads: each sender's messages arrive in its own order, and none
// is lost.
TEST_F(DBEngineThreadTest, DeliversConcurrentBurstsCompletely) {
    constexpr uint32_t kSenders = 4, kEach = 200;
    std::vector<std::thread> senders;
    for (uint32_t s = 0; s < kSenders; ++s)
        senders.emplace_back([this, s] {
            for (uint32_t i = 0; i < kEach; ++i) mThread.ForwardMesg(Listener::Change(s * 1000 + i));
        });
    for (std::thread& sender : senders) sender.join();
    mListener.mSink.WaitFor(kSenders * kEach);
    std::vector<uint32_t> next(kSenders, 0);
    for (uint32_t n : mListener.mSink.Seen()) {
        ASSERT_LT(n / 1000, kSenders);
        EXPECT_EQ(n % 1000, next[n / 1000]++) << "sender " << n / 1000;
    }
    EXPECT_EQ(next, std::vector<uint32_t>(kSenders, kEach));
}

// After the stop message, what is still queued is dropped and forwarded messages are freed
// undelivered, also those forwarded once the thread has ended.
TEST_F(DBEngineThreadTest, FreesWhatIsForwardedAfterTheStop) {
    mListener.mSink.mHoldFirst = true;
    mThread.ForwardMesg(Listener::Change(0));
    mListener.mSink.WaitFor(1);
    mThread.PostStop();
    mThread.ForwardMesg(Listener::Change(1));
    mThread.mMsgQ->PostNewMsg(DBEngineThread::kIdle);
    mThread.ForwardMesg(Listener::Change(2));
    mListener.mSink.Release();
    mThread.Wait();
    mThread.ForwardMesg(Listener::Change(3));
    mThread.ForwardMesg(nullptr);
    EXPECT_EQ(mListener.mSink.Seen(), Range(0, 0));
}

// Lock records are collected by the first tick after a file closed, otherwise every 200
// ticks; without a lock manager ticks neither count nor collect. Every tick also runs the
// host session's notifications, then the external SQL clean-up.
TEST_F(DBEngineThreadTest, IdleTicksCollectLockRecordsAfterACloseOrEvery200) {
    static std::vector<char> calls;  // on the service thread; read once it has ticked
    DBEngineServices::sProcessHostNotifications.store([] { calls.push_back('h'); });
    DBEngineServices::sCleanupSqlSignOn.store([] { calls.push_back('s'); });
    calls.clear();

    size_t markers = 0;
    auto tick = [&](uint32_t count) {
        for (uint32_t i = 0; i < count; ++i) {
            mThread.mMsgQ->PostNewMsg(DBEngineThread::kIdle);
            // Handled after the tick: once it arrives, the tick has run.
            mThread.ForwardMesg(Listener::Change(uint32_t(++markers)));
            mListener.mSink.WaitFor(markers);
        }
    };
    const HBKey<3> key(std::in_place, 2, 1, 0x30);
    auto leaveGarbage = [&] {
        DBLockMgr* manager = DBLockMgr::GetLockMgr();
        const auto target = DBLockPathObj::Make(7, key, 7);
        const DBLockUser holder(1, 0, nullptr);
        ASSERT_EQ(manager->LocalLock(kDBLockShared, 0, holder, *target, nullptr, 0), 0);
        ASSERT_EQ(manager->LocalUnlock(holder, *target, kDBLockShared, nullptr), 0);
        ASSERT_GT(manager->CountLockInfos(), 0u);  // kept until collected
    };

    struct Step {
        const char* what;
        bool manager;
        bool garbage;
        bool fileClosed;
        uint32_t ticks;
        bool collected;
    };
    const Step steps[] = {
        {"a close: the next tick collects", true, true, true, 1, true},
        {"no close: one tick does not", true, true, false, 1, false},
        {"nor 199", true, false, false, 198, false},
        {"the 200th does", true, false, false, 1, true},
        {"no lock manager: ticks not counted", false, false, false, 199, false},
        {"counting goes on from where it was", true, true, false, 1, false},
        {"a close collects whatever the count", true, true, true, 1, true},
    };
    uint32_t ticks = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.manager && !DBLockMgr::GetLockMgr()) DBLockMgr::Startup();
        if (!step.manager && DBLockMgr::GetLockMgr()) DBLockMgr::Shutdown();
        if (step.garbage) leaveGarbage();
        if (step.fileClosed) DBEngineServices::NoteFileClosed();
        tick(step.ticks);
        ticks += step.ticks;
        if (DBLockMgr* manager = DBLockMgr::GetLockMgr()) {
            EXPECT_EQ(manager->CountLockInfos() == 0, step.collected);
        }
    }
    DBLockMgr::Shutdown();
    DBEngineServices::sProcessHostNotifications.store(nullptr);
    DBEngineServices::sCleanupSqlSignOn.store(nullptr);

    std::string expected;
    for (uint32_t i = 0; i < ticks; ++i) expected += "hs";
    EXPECT_EQ(std::string(calls.begin(), calls.end()), expected);
}
