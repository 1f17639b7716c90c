// A guest's record lock and unlock on a hosted file over loopback, beside a plain broker call
// of the same sizes, in the same program:
// - LockUnlock: a lock of kind 9 (edit) on a record of a hosted file the guest has open, and
//   its release: calls 260 "Lock" and 262 "Unlock" through this process's network stack
//   bound over TLS to a host process (qxdbhost) that shares the file, the host taking and
//   giving back the lock in its lock tables.
// - Echo_LockUnlock: two two-way calls with the request and reply bytes the lock and the
//   unlock took on the connection, through a plain broker interface of the same shape to
//   remote_echo_server (no layers of ours).
// Pairs are timed one by one and compared by their medians. Files and certificates go to a
// fresh folder under QX_BENCH_DIR (default: the system's temporary folder).

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <omniORB4/CORBA.h>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Locks/DBLockManager.h"
#include "DBEngine/Sessions/DBAuthenticationInfo.h"
#include "DBEngine/Sessions/DBEngineController.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Sessions/RCGetFileList.h"
#include "DBEngine/Sessions/tests/SecureFileMaker.h"
#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Network/RCNetAddress.h"
#include "HBAM/Network/RCNetworkStack.h"
#include "HBAM/Remote/RCConnection.h"
#include "HBAM/Tree/HPageLayer.h"
#include "RemoteEcho.hh"
#include "per_call.h"

#define QX_TESTHOST_PATH QX_DBHOST_PATH
#include "HBAM/Remote/tests/TestHostSupport.h"

using namespace Quarn;
namespace fs = std::filesystem;

namespace {


unistring U(const std::string& text) { return SecureFile::U(text); }

DBAuthenticationInfo Login(const char* name, const char* password) {
    DBAuthenticationInfo login;
    login.SetToUserNamePassword(U(name), U(password));
    return login;
}

struct Sizes {
    uint32_t request = 0, reply = 0;
};

struct Bench {
    std::string folder, error;
    TestHost::HostProcess host, echo;
    DBEngineController controller;
    RCNetAddress address;
    RCConnection* connection = nullptr;
    std::unique_ptr<DBSession> session;
    RefCountedObjPtr<DBFileUser> user;
    CORBA::ORB_var orb;
    BenchEcho::Echo_var echoRef;
    Sizes lockSizes, unlockSizes;
    std::unique_ptr<DBLock> lock;
    std::map<std::string, double> medians;

    bool Fail(std::string why) {
        error = std::move(why);
        return false;
    }

    bool SetUp() {
        const char* base = std::getenv("QX_BENCH_DIR");
        std::string pattern = (base ? fs::path(base) : fs::temp_directory_path()) / "qxlockbenchXXXXXX";
        if (!::mkdtemp(pattern.data())) return Fail("no temporary folder");
        folder = pattern;
        std::fprintf(stderr, "db_lock_bench: files in %s\n", folder.c_str());
        setenv("QX_SOURCE_DIR", QX_SOURCE_DIR_DEFAULT, 0);
        const fs::path certificates = fs::path(folder) / "certs";
        if (!TestHost::MakeCertificates(certificates, {"ours"})) return Fail("cannot make certificates");

        auto* stack = new RCNetworkStack;  // the storage engine adopts it
        TestHost::ConfigureClient(*stack, certificates);
        controller.Start(16384, stack);
        HPageLayer::Install();
        HBEngine::sEngine->mFileExtension = U(".qx7");
        HBEngine::sEngine->mCollectStatistics = true;  // the connection counts its bytes

        // One shareable file.
        UniversalPath made;
        made.SetCommandLineFormat(U((fs::path(folder) / "Contacts.qx7").string()));
        SecureFile::FileSpec spec;
        spec.shareable = true;
        SecureFile::Make(made, spec);
        std::vector<std::string> arguments{"--file", (fs::path(folder) / "Contacts.qx7").string()};
        const uint16_t hostPort = TestHost::Listener().port;
        if (!host.Start(hostPort, certificates / "ours", arguments) ||
            host.firstLine != "port " + std::to_string(hostPort) + " ready")
            return Fail("the host does not serve: " + host.firstLine);
        const uint16_t echoPort = TestHost::Listener().port;
        echo.program = QX_ECHO_SERVER_PATH;
        if (!echo.Start(echoPort, certificates / "ours") ||
            echo.firstLine != "port " + std::to_string(echoPort) + " ready")
            return Fail("the echo server does not serve: " + echo.firstLine);

        address.SetAddress(U("127.0.0.1"));
        address.SetPort(hostPort);
        std::vector<UniversalPath> list;
        if (RCGetFileList::GetRemoteFileList(address, U("qxapp"), nullptr, &list, nullptr, nullptr) != 0 ||
            list.size() != 1)
            return Fail("the host lists other files");
        session = std::make_unique<DBSession>(Login("alice", "pw"));
        if (session->OpenFileUser(user, list[0], nullptr, Login("alice", "pw"), 0) != 0 || !user)
            return Fail("cannot open a hosted file");
        connection = user->GetDatabaseStorage() ? user->GetDatabaseStorage()->mConnection : nullptr;
        if (!connection) return Fail("no connection to the host");
        // The bytes each call takes on the connection, for the echoes.
        if (!Measure(lockSizes, [this] { return Lock(); })) return Fail("cannot measure the lock");
        if (!Measure(unlockSizes, [this] { return Unlock(); })) return Fail("cannot measure the unlock");

        int argc = 1;
        char name[] = "db_lock_bench";
        char* argv[] = {name, nullptr};
        orb = CORBA::ORB_init(argc, argv, "omniORB4");  // the stack's own broker
        try {
            const std::string url = "corbaloc:ssliop:1.2@127.0.0.1:" + std::to_string(echoPort) +
                                    "/%ffomniINSPOA%ffEchoPOA%00Echo";
            CORBA::Object_var object = orb->string_to_object(url.c_str());
            echoRef = BenchEcho::Echo::_narrow(object);
        } catch (CORBA::Exception& exception) {
            return Fail(std::string("cannot reach the echo server: ") + exception._name());
        }
        if (CORBA::is_nil(echoRef)) return Fail("the echo server's object is not an echo");
        return Echo(lockSizes) && Echo(unlockSizes) ? true : Fail("an echo call failed");
    }

    void TearDown() {
        echoRef = BenchEcho::Echo::_nil();
        orb = CORBA::ORB::_nil();
        lock.reset();
        if (user && session) session->CloseFileUser(user);
        user = nullptr;
        session.reset();
        connection = nullptr;
        controller.Shutdown();
        host.Stop();
        echo.Stop();
        std::error_code ignored;
        if (!folder.empty()) fs::remove_all(folder, ignored);
    }

    template <class Call>
    bool Measure(Sizes& sizes, Call&& call) {
        StatsItem<RCConnection::kStatCount> before, after;
        connection->GetAndResetStatsInfo(before, false);
        if (!call()) return Fail("the call failed");
        connection->GetAndResetStatsInfo(after, false);
        sizes.request = uint32_t(after.mCounters[RCConnection::kBytesSent] - before.mCounters[RCConnection::kBytesSent]);
        sizes.reply =
            uint32_t(after.mCounters[RCConnection::kBytesReceived] - before.mCounters[RCConnection::kBytesReceived]);
        return sizes.request != 0;
    }

    static HBKey<31> Record() {
        HBKey<31> path{std::in_place, 0};
        path.Concat(HBSerialKey<5>{std::in_place, 3, 2, 0x80, 0x01}, KItems, HBSerialKey<9>(1));
        return path;
    }
    bool Lock() { return DBLockManager::Get().Lock(9, *user, Record(), 0, nullptr, lock) == 0 && lock; }
    bool Unlock() {
        if (!lock) return false;
        const bool done = DBLockManager::Get().Unlock(*lock, 0) == 0;
        lock.reset();
        return done;
    }
    bool Echo(const Sizes& sizes) {
        BenchEcho::Bytes transaction;
        transaction.length(sizes.request);
        std::memset(transaction.get_buffer(), 0x5A, sizes.request);
        BenchEcho::Bytes_var backChannel;
        try {
            echoRef->Perform(7, sizes.reply, transaction, backChannel.out());
        } catch (CORBA::Exception&) {
            return false;
        }
        return transaction.length() == sizes.reply;
    }
};

Bench& B() {
    static Bench bench;
    return bench;
}

template <class Body>
void PerCall(benchmark::State& state, const char* name, Body&& body) {
    B().medians[name] = BenchCalls::MedianPerCall(state, body);
}

void BM_LockUnlock(benchmark::State& state) { PerCall(state, "lock", [] { return B().Lock() && B().Unlock(); }); }
void BM_Echo_LockUnlock(benchmark::State& state) {
    PerCall(state, "echo", [] { return B().Echo(B().lockSizes) && B().Echo(B().unlockSizes); });
    state.counters["request"] = B().lockSizes.request + B().unlockSizes.request;
    state.counters["reply"] = B().lockSizes.reply + B().unlockSizes.reply;
}

BENCHMARK(BM_LockUnlock)->Iterations(2000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Echo_LockUnlock)->Iterations(2000)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    int status = 0;
    if (B().SetUp()) {
        benchmark::RunSpecifiedBenchmarks();
    } else {
        std::fprintf(stderr, "db_lock_bench: %s\n", B().error.c_str());
        status = 1;
    }
    B().TearDown();
    if (status == 0) {
        auto& m = B().medians;
        std::printf("\nmedian microseconds per lock and unlock, beside two echoes of the same bytes:\n");
        std::printf("  lock+unlock %9.1f  echo %7.1f  ratio %6.1f  (%u+%u B out, %u+%u B back)\n", m["lock"] * 1e6,
                    m["echo"] * 1e6, m["echo"] > 0 ? m["lock"] / m["echo"] : 0, B().lockSizes.request,
                    B().unlockSizes.request, B().lockSizes.reply, B().unlockSizes.reply);
    }
    benchmark::Shutdown();
    return status;
}
