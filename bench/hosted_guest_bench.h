#pragma once
// What the benchmarks of a guest against a real database host share: a host process
// (qxdbhost) sharing secure files over loopback TLS, this process logged in to the first
// of them through its own network stack, and the plain broker echo (remote_echo_server)
// that a call of ours is measured beside, with the bytes that call took on the connection.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <omniORB4/CORBA.h>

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

#define QX_TESTHOST_PATH QX_DBHOST_PATH
#include "HBAM/Remote/tests/TestHostSupport.h"

namespace Quarn::HostedBench {

namespace fs = std::filesystem;

inline unistring U(const std::string& text) { return SecureFile::U(text); }

inline DBAuthenticationInfo Login(const char* name, const char* password) {
    DBAuthenticationInfo login;
    login.SetToUserNamePassword(U(name), U(password));
    return login;
}

// The bytes a call sends and receives, and the exchanges (round trips and one-way
// messages) it takes on the connection.
struct Sizes {
    uint32_t request = 0, reply = 0, exchanges = 0;
};

struct GuestBench {
    std::string folder, error;
    TestHost::HostProcess host, echo;
    DBEngineController controller;
    RCNetAddress address;
    RCConnection* connection = nullptr;  // the hosted file's
    std::unique_ptr<DBSession> session;
    std::function<std::unique_ptr<DBSession>()> makeSession;  // a session of the bench's own kind
    RefCountedObjPtr<DBFileUser> user;  // alice's, on the first file listed
    CORBA::ORB_var orb;
    BenchEcho::Echo_var echoRef;
    std::map<std::string, double> medians;

    bool Fail(std::string why) {
        error = std::move(why);
        return false;
    }

    // A fresh folder, the engine, `files` copies of one shareable secure file shared by a
    // host, the echo server, and alice logged in to the first file listed. prepare, when
    // given, writes more into the file before the host takes its copies; hostOptions go to
    // the host's command line.
    bool SetUp(const char* program, int files, const std::function<bool(const UniversalPath&)>& prepare = nullptr,
               const std::vector<std::string>& hostOptions = {}) {
        const char* base = std::getenv("QX_BENCH_DIR");
        std::string pattern = (base ? fs::path(base) : fs::temp_directory_path()) / (std::string(program) + "XXXXXX");
        if (!::mkdtemp(pattern.data())) return Fail("no temporary folder");
        folder = pattern;
        std::fprintf(stderr, "%s: files in %s\n", program, folder.c_str());
        setenv("QX_SOURCE_DIR", QX_SOURCE_DIR_DEFAULT, 0);
        const fs::path certificates = fs::path(folder) / "certs";
        if (!TestHost::MakeCertificates(certificates, {"ours"})) return Fail("cannot make certificates");

        auto* stack = new RCNetworkStack;  // the storage engine adopts it
        TestHost::ConfigureClient(*stack, certificates);
        controller.Start(16384, stack);
        HPageLayer::Install();
        HBEngine::sEngine->mFileExtension = U(".qx7");
        HBEngine::sEngine->mCollectStatistics = true;  // the connection counts its bytes

        const fs::path shared = fs::path(folder) / "files";
        fs::create_directories(shared);
        UniversalPath made;
        made.SetCommandLineFormat(U((fs::path(folder) / "made.qx7").string()));
        SecureFile::FileSpec spec;
        spec.shareable = true;
        SecureFile::Make(made, spec);
        if (prepare && !prepare(made)) return Fail("cannot prepare the file: " + error);
        std::vector<std::string> arguments = hostOptions;
        for (int n = 0; n < files; ++n) {
            char name[32];
            std::snprintf(name, sizeof name, "File%03d.qx7", n);
            std::error_code failed;
            fs::copy_file(fs::path(folder) / "made.qx7", shared / name, failed);
            if (failed) return Fail("cannot copy the file");
            arguments.push_back("--file");
            arguments.push_back((shared / name).string());
        }
        const uint16_t hostPort = host.StartOnFreePort(certificates / "ours", arguments);
        if (hostPort == 0) return Fail("the host does not serve: " + host.firstLine);
        echo.program = QX_ECHO_SERVER_PATH;
        const uint16_t echoPort = echo.StartOnFreePort(certificates / "ours");
        if (echoPort == 0) return Fail("the echo server does not serve: " + echo.firstLine);

        address.SetAddress(U("127.0.0.1"));
        address.SetPort(hostPort);
        std::vector<UniversalPath> list;
        if (RCGetFileList::GetRemoteFileList(address, U("qxapp"), nullptr, &list, nullptr, nullptr) != 0 ||
            list.size() != size_t(files))
            return Fail("the host lists other files");
        session = makeSession ? makeSession() : std::make_unique<DBSession>(Login("alice", "pw"));
        if (session->OpenFileUser(user, list[0], nullptr, Login("alice", "pw"), 0) != 0 || !user)
            return Fail("cannot open a hosted file");
        connection = user->GetDatabaseStorage() ? user->GetDatabaseStorage()->mConnection : nullptr;
        if (!connection) return Fail("no connection to the host");

        int argc = 1;
        std::string name = program;
        char* argv[] = {name.data(), nullptr};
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
        return true;
    }

    // Ends alice's login, the engine, the host and the echo server, and removes the
    // folder. A check given runs once the host has stopped, with the engine still up to
    // open the host's files.
    void TearDown(const std::function<void()>& checkAfterTheHost = nullptr) {
        echoRef = BenchEcho::Echo::_nil();
        orb = CORBA::ORB::_nil();
        if (user && session) session->CloseFileUser(user);
        user = nullptr;
        session.reset();
        connection = nullptr;
        if (checkAfterTheHost) {
            host.Stop();
            checkAfterTheHost();
        }
        controller.Shutdown();
        host.Stop();
        echo.Stop();
        std::error_code ignored;
        if (!folder.empty()) fs::remove_all(folder, ignored);
    }

    // The bytes one call takes on the hosted file's connection.
    template <class Call>
    bool Measure(Sizes& sizes, Call&& call) {
        StatsItem<RCConnection::kStatCount> before, after;
        connection->GetAndResetStatsInfo(before, false);
        if (!call()) return Fail("the call failed");
        connection->GetAndResetStatsInfo(after, false);
        sizes.request = uint32_t(after.mCounters[RCConnection::kBytesSent] - before.mCounters[RCConnection::kBytesSent]);
        sizes.reply =
            uint32_t(after.mCounters[RCConnection::kBytesReceived] - before.mCounters[RCConnection::kBytesReceived]);
        sizes.exchanges =
            uint32_t(after.mCounters[RCConnection::kExchanges] - before.mCounters[RCConnection::kExchanges]);
        return sizes.request != 0 || Fail("the call sent nothing");
    }

    // One echo call that sends and receives the sizes given.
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

// The benchmark program's main: sets the bench up, runs the benchmarks, takes it down, and
// prints the summary when everything ran.
template <class Bench, class Summary>
int Main(int argc, char** argv, Bench& bench, const char* program, Summary&& summary) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    const bool ready = bench.SetUp();
    if (ready)
        benchmark::RunSpecifiedBenchmarks();
    else
        std::fprintf(stderr, "%s: %s\n", program, bench.error.c_str());
    bench.TearDown();
    if (ready) summary();
    benchmark::Shutdown();
    return ready ? 0 : 1;
}

}  // namespace Quarn::HostedBench
