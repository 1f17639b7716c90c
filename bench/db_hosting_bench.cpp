// Serving guests on loopback, beside a plain broker call of the same sizes, in the same
// program:
// - Login: a guest's login again to a hosted file it has open (the account's salted
//   password hash checked on the host, the guest's record replaced, the guest's cached
//   schema dropped), through this process's network stack bound over TLS to a host
//   process (qxdbhost) that shares the files.
// - FileList: the list of the 200 files the host shares, as a guest asks for it before
//   opening one.
// - Echo_Login, Echo_FileList: one two-way call with the request and reply bytes the
//   login and the list took on the connection, through a plain broker interface of the
//   same shape to remote_echo_server (no layers of ours).
// Calls are timed one by one and compared by their medians. Files and certificates go to a
// fresh folder under QX_BENCH_DIR (default: the system's temporary folder).

#include <benchmark/benchmark.h>

#include <unistd.h>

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

constexpr int kFiles = 200;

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
    Sizes loginSizes, listSizes;
    std::map<std::string, double> medians;

    bool Fail(std::string why) {
        error = std::move(why);
        return false;
    }

    bool SetUp() {
        const char* base = std::getenv("QX_BENCH_DIR");
        std::string pattern = (base ? fs::path(base) : fs::temp_directory_path()) / "qxhostingbenchXXXXXX";
        if (!::mkdtemp(pattern.data())) return Fail("no temporary folder");
        folder = pattern;
        std::fprintf(stderr, "db_hosting_bench: files in %s\n", folder.c_str());
        setenv("QX_SOURCE_DIR", QX_SOURCE_DIR_DEFAULT, 0);
        const fs::path certificates = fs::path(folder) / "certs";
        if (!TestHost::MakeCertificates(certificates, {"ours"})) return Fail("cannot make certificates");

        auto* stack = new RCNetworkStack;  // the storage engine adopts it
        TestHost::ConfigureClient(*stack, certificates);
        controller.Start(16384, stack);
        HPageLayer::Install();
        HBEngine::sEngine->mFileExtension = U(".qx7");
        HBEngine::sEngine->mCollectStatistics = true;  // the connection counts its bytes

        // One shareable file made, copied under 200 names.
        const fs::path files = fs::path(folder) / "files";
        fs::create_directories(files);
        UniversalPath made;
        made.SetCommandLineFormat(U((fs::path(folder) / "made.qx7").string()));
        SecureFile::FileSpec spec;
        spec.shareable = true;
        SecureFile::Make(made, spec);
        std::vector<std::string> arguments;
        for (int n = 0; n < kFiles; ++n) {
            char name[32];
            std::snprintf(name, sizeof name, "File%03d.qx7", n);
            std::error_code failed;
            fs::copy_file(fs::path(folder) / "made.qx7", files / name, failed);
            if (failed) return Fail("cannot copy the file");
            arguments.push_back("--file");
            arguments.push_back((files / name).string());
        }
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
        if (!FileList(list) || list.size() != size_t(kFiles)) return Fail("the host lists other files");
        session = std::make_unique<DBSession>(Login("alice", "pw"));
        if (session->OpenFileUser(user, list[0], nullptr, Login("alice", "pw"), 0) != 0 || !user)
            return Fail("cannot open a hosted file");
        connection = user->GetDatabaseStorage() ? user->GetDatabaseStorage()->mConnection : nullptr;
        if (!connection) return Fail("no connection to the host");
        // The bytes each call takes on the connection, for the echoes.
        if (!Measure(loginSizes, [this] { return Relogin(); })) return Fail("cannot measure the login");
        if (!Measure(listSizes, [this] { return FileList(); })) return Fail("cannot measure the list");

        int argc = 1;
        char name[] = "db_hosting_bench";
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
        return Echo(loginSizes) && Echo(listSizes) ? true : Fail("an echo call failed");
    }

    void TearDown() {
        echoRef = BenchEcho::Echo::_nil();
        orb = CORBA::ORB::_nil();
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

    bool Relogin() { return user->Relogin(Login("alice", "pw"), false, 1, false) == 0; }
    bool FileList() {
        std::vector<UniversalPath> list;
        return FileList(list) && list.size() == size_t(kFiles);
    }
    bool FileList(std::vector<UniversalPath>& list) {
        return RCGetFileList::GetRemoteFileList(address, U("qxapp"), nullptr, &list, nullptr, nullptr) == 0;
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

void BM_Login(benchmark::State& state) { PerCall(state, "login", [] { return B().Relogin(); }); }
void BM_Echo_Login(benchmark::State& state) {
    PerCall(state, "echo login", [] { return B().Echo(B().loginSizes); });
    state.counters["request"] = B().loginSizes.request;
    state.counters["reply"] = B().loginSizes.reply;
}
void BM_FileList(benchmark::State& state) { PerCall(state, "list", [] { return B().FileList(); }); }
void BM_Echo_FileList(benchmark::State& state) {
    PerCall(state, "echo list", [] { return B().Echo(B().listSizes); });
    state.counters["request"] = B().listSizes.request;
    state.counters["reply"] = B().listSizes.reply;
}

BENCHMARK(BM_Login)->Iterations(200)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Echo_Login)->Iterations(2000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_FileList)->Iterations(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Echo_FileList)->Iterations(2000)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    int status = 0;
    if (B().SetUp()) {
        benchmark::RunSpecifiedBenchmarks();
    } else {
        std::fprintf(stderr, "db_hosting_bench: %s\n", B().error.c_str());
        status = 1;
    }
    B().TearDown();
    if (status == 0) {
        auto& m = B().medians;
        std::printf("\nmedian microseconds per call, beside an echo of the same bytes:\n");
        std::printf("  login    %9.1f  echo %7.1f  ratio %6.1f  (%u B out, %u B back)\n", m["login"] * 1e6,
                    m["echo login"] * 1e6, m["echo login"] > 0 ? m["login"] / m["echo login"] : 0,
                    B().loginSizes.request, B().loginSizes.reply);
        std::printf("  list %d %9.1f  echo %7.1f  ratio %6.1f  (%u B out, %u B back)\n", kFiles, m["list"] * 1e6,
                    m["echo list"] * 1e6, m["echo list"] > 0 ? m["list"] / m["echo list"] : 0,
                    B().listSizes.request, B().listSizes.reply);
    }
    benchmark::Shutdown();
    return status;
}
