#include "DBEngine/Sessions/DBEngineController.h"

#include <chrono>
#include <ctime>

#include "DBEngine/Locks/DBLockMgr.h"
#include "DBEngine/Locks/DBNotifications.h"
#include "DBEngine/Locks/DBRemoteLock.h"
#include "DBEngine/Schema/DBLibrary.h"
#include "DBEngine/Schema/DBWalk.h"
#include "DBEngine/Sessions/DBEngineServices.h"
#include "DBEngine/Sessions/DBEngineThread.h"
#include "DBEngine/Sessions/DBRemoteCalls.h"
#include "DBEngine/Sessions/DBResource.h"
#include "DBEngine/Sessions/NetHostSession.h"
#include "DBEngine/Values/DBContainerLibrary.h"
#include "DBEngine/Values/DBData.h"
#include "DBEngine/Values/RCUploadBinaryData.h"
#include "HBAM/Cache/HBEngine.h"
#include "HBAM/Network/RCNetworkStack.h"
#include "Platform/Files/FileSystem.h"
#include "Support/Numbers/Tick.h"

namespace Quarn {

DBEngineController::DBEngineController() : mThread(std::make_unique<DBEngineThread>()) {
    Thread::InitializeSupport(nullptr);
}

DBEngineController::~DBEngineController() {
    Shutdown();
    mThread.reset();
    Thread::ShutdownSupport();
    DBFWConfig::ClearConfig();
}

void DBEngineController::MakeSeeds(uint64_t& randSeed, uint32_t& passwordSeed) {
    unsigned char bytes[12];
    if (Platform::Files::RandomBytes(bytes, sizeof bytes)) {
        randSeed = 0;
        for (int i = 0; i < 8; ++i) randSeed = randSeed << 8 | bytes[i];
        passwordSeed = uint32_t(bytes[8]) << 24 | uint32_t(bytes[9]) << 16 | uint32_t(bytes[10]) << 8 | bytes[11];
        return;
    }
    // No random source: the clock and the tick counter still differ from launch to launch.
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const uint64_t micros = uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(now).count());
    const std::time_t seconds = std::time_t(micros / 1000000);
    std::tm local{};
    localtime_r(&seconds, &local);
    const uint32_t ticks = uint32_t(GetPosixTickCount());
    const uint32_t first = ticks ^ uint32_t(local.tm_hour * local.tm_min * local.tm_sec);
    const uint32_t second = (uint32_t(local.tm_year) << 20 ^ uint32_t(local.tm_mon) << 16 ^
                             uint32_t(local.tm_mday) << 11) ^
                            uint32_t(micros % 1000000) << 3 ^ uint32_t(micros >> 20);
    randSeed = uint64_t(first) << 32 | second;
    passwordSeed = first * 0x9E3779B1u ^ second;
}

namespace {

// Containers reach their tables' libraries, and a hosted file's host, through these two
// seams; without them no container could be stored. One installed already (by a test) stays.
void InstallContainerSeams() {
    if (const DBContainerLibraryMaker installed = SetContainerLibraryMaker(nullptr)) {
        SetContainerLibraryMaker(installed);
    } else {
        DBLibrary::InstallContainerLibrary();
    }
    if (const DBBinaryData::Uploader installed = DBBinaryData::SetUploader(nullptr)) {
        DBBinaryData::SetUploader(installed);
    } else {
        RCUploadBinaryData::InstallUploader();
    }
}

}  // namespace

void DBEngineController::Start(unsigned long cacheSize, RCNetworkStack* stack) {
    if (mStarted) return;

    HBEngine::Startup(cacheSize);
    RegisterEngineRemoteCalls(HBEngine::sEngine->Network(stack)->mTransactionMap);
    RegisterRemoteLockCalls(HBEngine::sEngine->Network(stack)->mTransactionMap);
    InstallContainerSeams();
    DBResource::OpenResource();  // a missing file shows later as missing texts
    DBEngineServices::Run(DBEngineServices::sSetupTokenizer);  // reads the engine strings

    uint64_t randSeed;
    uint32_t passwordSeed;
    MakeSeeds(randSeed, passwordSeed);
    if (auto seed = DBEngineServices::sSetRandSeed.load()) seed(randSeed);
    if (auto seed = DBEngineServices::sSetPasswordSeed.load()) seed(passwordSeed);

    DBNotifications::Startup();
    // The host session's upkeep runs on the service thread's idle ticks (unless something
    // else was installed there).
    DBEngineServices::Action none = nullptr;
    DBEngineServices::sProcessHostNotifications.compare_exchange_strong(none, &NetHostSession::ProcessHostNotifications);

    // A thread object runs once: a restart after Shutdown gets a new one.
    if (mThreadRan) {
        mThread = std::make_unique<DBEngineThread>();
        mThreadRan = false;
    }
    if (mThread->Start(false) == 0) {
        mThreadRan = true;
        DBNotifications::SetServiceThread(mThread.get());
    }

    DBLockMgr::Startup();  // from now on it serves the engine's locks

    mStarted = true;
}

void DBEngineController::Shutdown() {
    if (!mStarted) return;

    // Later forwards are delivered by their senders; those in flight are freed.
    DBNotifications::SetServiceThread(nullptr);
    if (mThreadRan) {
        mThread->PostStop();
        mThread->Wait();
    }

    // Guests still logged in are let go while their connections exist.
    NetHostSession::Discard();
    DBLockMgr::Shutdown();

    DBEngineServices::Run(DBEngineServices::sUnSetupTokenizer);
    DBResource::CloseResource();
    DBData::ClearCachedTempBuffers();
    HBEngine::Shutdown();

    mStarted = false;
}

}  // namespace Quarn
