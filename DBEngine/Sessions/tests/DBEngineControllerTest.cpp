#include "DBEngine/Sessions/DBEngineController.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Locks/DBLockMgr.h"
#include "DBEngine/Locks/DBMesg.h"
#include "DBEngine/Locks/DBNotifications.h"
#include "DBEngine/Schema/DBWalk.h"
#include "DBEngine/Sessions/DBEngineServices.h"
#include "DBEngine/Sessions/DBEngineThread.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBRemoteCalls.h"
#include "DBEngine/Sessions/DBSession.h"
#include "HBAM/Cache/HBEngine.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Network/RCNetworkStack.h"
#include "HBAM/Remote/RCConnection.h"
#include "Support/Runtime/CRC.h"

using namespace Quarn;

namespace {

// Records the engine-wide services as the controller calls them.
struct ServiceLog {
    static inline std::vector<std::string> sCalls;
    static inline std::vector<uint64_t> sRandSeeds;
    static inline std::vector<uint32_t> sPasswordSeeds;

    ServiceLog() {
        sCalls.clear();
        sRandSeeds.clear();
        sPasswordSeeds.clear();
        DBEngineServices::sSetupTokenizer.store([] { sCalls.push_back("tokenizer"); });
        DBEngineServices::sUnSetupTokenizer.store([] { sCalls.push_back("no tokenizer"); });
        DBEngineServices::sSetRandSeed.store([](uint64_t seed) {
            sCalls.push_back("rand seed");
            sRandSeeds.push_back(seed);
        });
        DBEngineServices::sSetPasswordSeed.store([](uint32_t seed) {
            sCalls.push_back("password seed");
            sPasswordSeeds.push_back(seed);
        });
    }
    ~ServiceLog() {
        DBEngineServices::sSetupTokenizer.store(nullptr);
        DBEngineServices::sUnSetupTokenizer.store(nullptr);
        DBEngineServices::sSetRandSeed.store(nullptr);
        DBEngineServices::sSetPasswordSeed.store(nullptr);
    }
};

// A session with one open file (file id 0) that counts its record changes.
struct Listener : DBRecordChangeSink {
    static constexpr uint32_t kSession = 4201;
    Listener() : mSession(kSession), mService(mSession) {
        mUser = new DBFileUser(Locale(Locale::kEnglish), &mSession, nullptr);
        mSession.AddFileUser(*mUser);
        mService.SetRecordSink(this);
    }
    ~Listener() override {
        mSession.RemoveFileUser(*mUser);
        mUser = nullptr;
    }
    void AddRecordChange(DBFileUser&, const HBAbstractKey&, uint32_t) override {
        std::lock_guard<std::mutex> hold(mMutex);
        ++mChanges;
        mChanged.notify_all();
    }
    void WaitFor(int count) {
        std::unique_lock<std::mutex> hold(mMutex);
        mChanged.wait(hold, [&] { return mChanges >= count; });
    }
    int Changes() {
        std::lock_guard<std::mutex> hold(mMutex);
        return mChanges;
    }
    void Send() {
        DBMesg message(DBMesg::kKeyNoticeCapacity);
        message.SetMesgId(kDBAttnRecord | kDBAttnAdd);
        message.Push(uint32_t(0));
        message.Push(KItems);
        message.mDestination.Set(kSession, nullptr);
        DBNotifications::SendMesg(message);
    }

    DBSession mSession;
    DBNotifications mService;
    RefCountedObjPtr<DBFileUser> mUser;  // listed in the session while the listener lives
    std::mutex mMutex;
    std::condition_variable mChanged;
    int mChanges = 0;
};

bool EngineLockManagerIsTheLockMgr() {
    DBLockMgr* manager = DBLockMgr::GetLockMgr();
    return manager && &DBLockManager::Get() == static_cast<DBLockManager*>(manager);
}

}  // namespace

// A second Start and a second Shutdown change nothing: the storage engine is counted once
// (one Shutdown releases it), the lock manager goes and the refusing one is back. The
// controller's end also drops the file-walk configuration.
TEST(DBEngineController, StartsAndStopsOnceWhateverTheCalls) {
    ASSERT_EQ(HBEngine::sEngine, nullptr);
    ServiceLog log;
    DBFWConfig::gFWConfig = new DBFWConfig;
    {
        DBEngineController controller;
        controller.Shutdown();  // before Start: nothing
        EXPECT_FALSE(controller.IsStarted());
        EXPECT_EQ(HBEngine::sEngine, nullptr);
        EXPECT_TRUE(ServiceLog::sCalls.empty());

        controller.Start(4096, nullptr);
        controller.Start(4096, nullptr);
        EXPECT_TRUE(controller.IsStarted());
        ASSERT_NE(HBEngine::sEngine, nullptr);
        EXPECT_TRUE(EngineLockManagerIsTheLockMgr());
        const DBLockManager* running = &DBLockManager::Get();
        EXPECT_EQ(ServiceLog::sCalls, (std::vector<std::string>{"tokenizer", "rand seed", "password seed"}));

        controller.Shutdown();
        EXPECT_FALSE(controller.IsStarted());
        EXPECT_EQ(HBEngine::sEngine, nullptr);
        EXPECT_EQ(DBLockMgr::GetLockMgr(), nullptr);
        EXPECT_NE(&DBLockManager::Get(), running);
        controller.Shutdown();
        EXPECT_EQ(ServiceLog::sCalls.size(), 4u);
        EXPECT_EQ(ServiceLog::sCalls.back(), "no tokenizer");
    }
    EXPECT_EQ(HBEngine::sEngine, nullptr);
    EXPECT_EQ(DBFWConfig::gFWConfig, nullptr);
}

// A stopped engine starts again with a new service thread and fresh seeds; a storage
// engine someone else started stays up when the controller stops.
TEST(DBEngineController, RestartsWithFreshSeedsAndLeavesOthersEngineUp) {
    ServiceLog log;
    Listener listener;
    HBEngine::Startup(4096);
    {
        DBEngineController controller;
        for (int round = 1; round <= 2; ++round) {
            SCOPED_TRACE(round);
            controller.Start(4096, nullptr);
            // Record changes go through the service thread.
            listener.Send();
            listener.WaitFor(round);
            EXPECT_EQ(controller.GetEngineThread().GetName(), "Quarn::DBEngineThread");
            controller.Shutdown();
            EXPECT_NE(HBEngine::sEngine, nullptr);
        }
    }
    HBEngine::Shutdown();
    ASSERT_EQ(ServiceLog::sRandSeeds.size(), 2u);
    ASSERT_EQ(ServiceLog::sPasswordSeeds.size(), 2u);
    EXPECT_NE(ServiceLog::sRandSeeds[0], ServiceLog::sRandSeeds[1]);
    EXPECT_NE(ServiceLog::sPasswordSeeds[0], ServiceLog::sPasswordSeeds[1]);

    // With the engine gone its thread is no longer reached: the sender delivers.
    const int before = listener.Changes();
    listener.Send();
    EXPECT_EQ(listener.Changes(), before + 1);
}

TEST(DBEngineController, SeedsDifferEachTime) {
    uint64_t rand1, rand2;
    uint32_t password1, password2;
    DBEngineController::MakeSeeds(rand1, password1);
    DBEngineController::MakeSeeds(rand2, password2);
    EXPECT_NE(rand1, rand2);
    EXPECT_NE(password1, password2);
    EXPECT_NE(password1, uint32_t(rand1 >> 32) ^ uint32_t(rand1));
}

// Start registers the engine's calls with the storage engine's network stack: each built
// call under its number and name; the others and the unused numbers stay unregistered, so
// a peer that sends one gets the registry's refusal.
TEST(DBEngineController, RegistersTheBuiltRemoteCalls) {
    struct Call {
        int16_t number;
        const char* name;
        bool built;
    };
    const Call calls[] = {
        {270, "Host Commit", true},
        {271, "Host Create Record", true},
        {272, "Host Get Serial", true},
        {273, "Host Update Table", true},
        {276, "Tarvex Contact", true},
        {277, "GetFileList", true},
        {278, "Open File", true},
        {280, "Login", true},
        {281, "Logout", true},
        {282, "HostTimeStamp", true},
        {283, "GetFileSize", true},
        {284, "GetGuestCount", true},
        {285, "Build Index", true},
        {286, "Query Program", true},
        {287, "Adjust Reference Count", true},
        {288, "Upload Binary Data", true},
        {289, "Compare Mod Counts", true},
        {290, "Download With Lock", true},
        {291, "Upload With Lock", true},
        {292, "Download List", true},
        {293, "Download From Temp File", true},
        {300, "Get DSN List", true},
        {301, "Create ODBC Connection", true},
        {302, "ODBC Connection Command", true},
        {303, "ODBC Query", true},
    };
    DBEngineController controller;
    controller.Start(4096, nullptr);
    RCTransactionMap& map = HBEngine::sEngine->Network(nullptr)->mTransactionMap;
    size_t built = 0;
    for (int16_t number = 270; number <= 303; ++number) {
        const Call* call = nullptr;
        for (const Call& c : calls)
            if (c.number == number) call = &c;
        if (call && call->built) {
            ++built;
            EXPECT_EQ(map.GetTransactionName(number), call->name) << number;
        } else {
            EXPECT_FALSE(map.IsRegistered(number)) << number;
        }
    }
    EXPECT_EQ(GetEngineRemoteCalls().size(), built);
    // The lock calls, two of them one-way.
    const std::pair<int16_t, const char*> lockCalls[] = {{260, "Lock"}, {261, "Upgrade"}, {262, "Unlock"},
                                                         {263, "Request Notification"}, {-264, "Notify"},
                                                         {265, "Kill All Locks"}, {266, "Lock Finished"},
                                                         {-267, "NotifyOfConflict"}};
    for (const auto& [number, name] : lockCalls) EXPECT_EQ(map.GetTransactionName(number), name) << number;

    CRC token;
    RCConnection connection(77, token);
    std::vector<unsigned char> request = {299 >> 8, 299 & 0xFF, 0, 0, 0, 9};
    request.resize(64);
    const auto result = map.DispatchTransaction(connection, 64, request.data(), 6, false);
    EXPECT_EQ(int(result.mError), RCTransactionMap::kUnknownOperation);
    EXPECT_EQ(result.mReplyLength, 0u);
    controller.Shutdown();
}
