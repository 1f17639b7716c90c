// The remote protocol on loopback, beside a plain broker call of the same shape, in the
// same program:
// - Net_Get: one read of a hosted entry through a position on a hosted file, the
//   guest's network stack bound over TLS to a test host process (qxtesthost) that serves
//   a storage file; values of 16, 256 and 900 bytes (below the big-value threshold).
// - Echo: one two-way call with the request and reply sizes of each Get, through a plain
//   broker interface of the same shape, to remote_echo_server: a process that answers
//   with the bytes asked for and nothing else, its broker set up with our stack's options
//   and TLS settings. The call goes through this process's broker (the stack's own, as a
//   process has one) but through none of our layers.
// - Net_DirectGet: a Get's request bytes sent to the host's remote object straight from
//   the calling thread, without the guest's layers: against Echo it gives the host's
//   share, against Net_Get the guest's.
// - InProcess_Get: the Get through a host in this process (no network, no broker).
// - GetVsEcho: Gets and echoes interleaved call by call.
// - Net_Download: RCDownloadFromHost of a sub-tree of about 3.5 MB (nested nodes of
//   small, middling and big values) from the host into a local file, in MB/s of value
//   bytes; InProcess_Download the same through the host in this process, so that the
//   network's share shows.
// Calls are timed one by one and compared by their medians, which a few calls that wait
// long for a core on a busy machine do not move. The summary at the end gives the ratios
// Get / echo and the throughputs, with the machine's load averages before and after.
// Files and certificates go to a fresh folder under QX_BENCH_DIR (default: the system's
// temporary folder).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include <omniORB4/CORBA.h>

#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Network/RCNetAddress.h"
#include "HBAM/Network/RCNetworkStack.h"
#include "HBAM/Positions/HBAM.h"
#include "HBAM/Positions/HBAMSlot.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Remote/RCConnection.h"
#include "HBAM/Remote/RCSendingThread.h"
#include "HBAM/Remote/RCStorageCalls.h"
#include "HBAM/Remote/RCTransaction.h"
#include "HBAM/Remote/RCTransactionMap.h"
#include "HBAM/Remote/RCUploadDownload.h"
#include "HBAM/Remote/RPO.hh"
#include "HBAM/Tree/HPageLayer.h"
#include "per_call.h"
#include "RemoteEcho.hh"
#include "Support/Files/UniversalPath.h"
#include "Support/Runtime/BlobProxy.h"
#include "Support/Runtime/CRC.h"
#include "Support/Runtime/Thread.h"
#include "Support/Text/unistring.h"

// The child program the test host's launcher starts: the test host or the echo server,
// which take the same options and announce themselves the same way.
#define QX_TESTHOST_PATH QX_TESTHOST_PATH_NAME
#include "HBAM/Remote/tests/TestHostSupport.h"

using namespace Quarn;
namespace fs = std::filesystem;

namespace {

constexpr int16_t kRootCode = 0x7007;  // the test host's "an id of the hosted file's root"
const int kGetSizes[] = {16, 256, 900};

// ---- keys and the fixture's data ----

// A key of text sub-keys.
HBKey<255> Key(std::initializer_list<std::string_view> subkeys) {
    HBKey<255> key{std::in_place, 0};
    unsigned char* k = key.Bytes();
    for (std::string_view s : subkeys) {
        k[1 + k[0]] = static_cast<unsigned char>(s.size());
        std::memcpy(k + 2 + k[0], s.data(), s.size());
        k[0] = static_cast<unsigned char>(k[0] + 1 + s.size());
    }
    return key;
}

std::string ValueBytes(size_t size, uint32_t seed) {
    std::string value(size, '\0');
    uint32_t state = seed * 2654435761u + 1;
    for (char& c : value) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 16);
    }
    return value;
}

// The sub-tree that downloads move: 64 nodes, each with 24 small values (8 to 200
// bytes), 4 middling ones (1 to 4 KiB, stored as big values) and one of 40 KiB.
constexpr int kTreeNodes = 64;
struct TreeShape {
    int64_t valueBytes = 0;
    int64_t values = 0;
};

bool PutTree(HBPosition& root, TreeShape& shape) {
    if (!root.PutNode(Key({"T"}))) return false;
    for (int n = 0; n < kTreeNodes; ++n) {
        const std::string node = "node" + std::to_string(n);
        for (int v = 0; v < 29; ++v) {
            const size_t size = v < 24 ? 8 + size_t(v * 8 + n) % 193 : v < 28 ? 1024 + size_t(v - 24) * 1024 : 40 << 10;
            const std::string value = ValueBytes(size, uint32_t(n * 100 + v));
            const std::string leaf = std::string("v").append(std::to_string(v));
            if (!root.Put(Key({"T", node, leaf}), value.data(), uint32_t(value.size()))) return false;
            shape.valueBytes += int64_t(size);
            ++shape.values;
        }
    }
    return true;
}

bool PutGetValues(HBPosition& root) {
    if (!root.PutNode(Key({"G"}))) return false;
    for (int size : kGetSizes) {
        const std::string value = ValueBytes(size_t(size), uint32_t(size));
        if (!root.Put(Key({"G", "v" + std::to_string(size)}), value.data(), uint32_t(size))) return false;
    }
    return true;
}

UniversalPath PathOf(const std::string& posix) {
    UniversalPath path;
    unistring text;
    text.ConvertFromStdString(posix, 1);
    path.SetCommandLineFormat(text);
    return path;
}

// ---- a host in this process ----

// Performs each two-way call of a guest connection through a host's registry on an
// incoming connection of this process, and records the sizes of the last exchange.
class InProcessPeer : public InternalConnectData {
public:
    InProcessPeer(RCTransactionMap& map, RCConnection& host) : mMap(map), mHost(host) {}
    PeerOutcome Perform(uint32_t, uint32_t capacity, std::vector<uint8_t>& transaction,
                        std::vector<uint8_t>&) override {
        const uint32_t length = uint32_t(transaction.size());
        mRequestLength = length;
        transaction.resize(std::max<size_t>(capacity, length));
        const auto result = mMap.DispatchTransaction(mHost, capacity, transaction.data(), length, false);
        transaction.resize(result.mReplyLength);
        mReplyLength = result.mReplyLength;
        return PeerOutcome{};
    }
    PeerOutcome Notify(uint32_t, const uint8_t*, uint32_t, std::vector<uint8_t>&) override { return PeerOutcome{}; }
    PeerOutcome Tickle(uint32_t, uint32_t, std::vector<uint8_t>&) override { return PeerOutcome{}; }
    PeerOutcome Reconnect(uint32_t, bool& accepted) override {
        accepted = false;
        return PeerOutcome{};
    }
    void Disconnect(uint32_t, uint32_t) override {}

    uint32_t mRequestLength = 0;
    uint32_t mReplyLength = 0;

private:
    RCTransactionMap& mMap;
    RCConnection& mHost;
};

// ---- the whole set-up ----

// A hosted file as its opening leaves it: open, on its connection, with the host's id
// of its root.
std::unique_ptr<HBFile> HostedFile(RCConnection& connection, uint32_t rootId) {
    UniversalPath path = PathOf("/hosted");
    path.mType = UniversalPath::kType_QXNet;
    auto file = std::make_unique<HBFile>(path);
    file->mIsOpen = true;
    file->SetConnection(&connection);
    file->mRemoteMainFileId = rootId;
    return file;
}

struct Side {
    std::unique_ptr<HBFile> hosted;
    std::unique_ptr<HBPosition> root;  // on the hosted file
    std::unique_ptr<HBPosition> g;     // at "G" below it
    uint32_t rootId = HBAM::kNoSlot;   // the host's id of the file's root, for downloads
    int64_t packedBytes = 0;           // of the last download

    bool Anchor(RCConnection& connection, uint32_t id) {
        rootId = id;
        hosted = HostedFile(connection, id);
        root = std::make_unique<HBPosition>(hosted.get(), KNull);
        g = std::make_unique<HBPosition>(*root, Key({"G"}));
        return root->mLocalId != HBAM::kNoSlot && g->mLocalId != HBAM::kNoSlot;
    }
    void Drop() {
        g.reset();
        root.reset();
        hosted.reset();
    }
};

struct Bench {
    std::string folder;
    std::string error;  // why the set-up failed
    TreeShape tree;
    std::map<int, std::pair<uint32_t, uint32_t>> getSizes;  // value size: request, reply length

    // The guest's local file, where downloads land.
    std::unique_ptr<HBFile> guestFile;
    std::unique_ptr<HBPosition> guestRoot;

    // In process: the host's file and connection, the guest's connection to it.
    std::unique_ptr<HBFile> hostFile;
    RCTransactionMap hostMap;
    std::unique_ptr<RCConnection> ipHost, ipGuest;
    InProcessPeer* ipPeer = nullptr;
    uint32_t ipHostSlot = HBAM::kNoSlot;
    Side ip;

    // Over the network.
    TestHost::HostProcess host, echo;
    std::unique_ptr<RCNetworkStack> client;
    RCConnection* connection = nullptr;
    Side net;
    CORBA::ORB_var orb;
    BenchEcho::Echo_var echoRef;
    RPO_var hostRef;                              // the host's object, called directly
    std::map<int, std::vector<uint8_t>> getRequests;  // each Get's request on the network

    bool Fail(std::string why) {
        error = std::move(why);
        return false;
    }
    std::string Path(const char* name) const { return folder + "/" + name; }

    bool SetUp() {
        const char* base = std::getenv("QX_BENCH_DIR");
        std::string pattern = (base ? fs::path(base) : fs::temp_directory_path()) / "qxremotebenchXXXXXX";
        if (!::mkdtemp(pattern.data())) return Fail("no temporary folder");
        folder = pattern;
        std::fprintf(stderr, "remote_bench: files in %s\n", folder.c_str());
        HBEngine::Startup(16384);
        HPageLayer::Install();
        if (!MakeFiles()) return false;
        if (!SetUpInProcess()) return false;
        return SetUpNetwork();
    }

    // The hosted file (its data made here, then closed for the host process), a copy of
    // it for the in-process host, and the guest's file.
    bool MakeFiles() {
        {
            HBFile file(PathOf(Path("hosted.qx7")));
            if (!file.CreateOpen(nullptr)) return Fail("cannot create the hosted file");
            {
                HBPosition root(&file, KNull);
                if (!PutGetValues(root) || !PutTree(root, tree)) return Fail("cannot fill the hosted file");
            }
            if (!file.Close()) return Fail("cannot close the hosted file");
        }
        std::error_code failed;
        fs::copy_file(Path("hosted.qx7"), Path("local.qx7"), failed);
        if (failed) return Fail("cannot copy the hosted file");
        guestFile = std::make_unique<HBFile>(PathOf(Path("guest.qx7")));
        if (!guestFile->CreateOpen(nullptr)) return Fail("cannot create the guest's file");
        guestRoot = std::make_unique<HBPosition>(guestFile.get(), KNull);
        return guestRoot->mLocalId != HBAM::kNoSlot;
    }

    bool SetUpInProcess() {
        hostFile = std::make_unique<HBFile>(PathOf(Path("local.qx7")));
        if (!hostFile->Open(File::kReadWritePermission)) return Fail("cannot open the in-process host's file");
        RegisterStorageCalls(hostMap);
        ipHost = std::make_unique<RCConnection>(7, CRC{});
        ipGuest = std::make_unique<RCConnection>(7, CRC{});
        ipGuest->mOutgoing = true;
        auto peer = std::make_unique<InProcessPeer>(hostMap, *ipHost);
        ipPeer = peer.get();
        if (!ipGuest->Attach(std::move(peer))) return Fail("cannot attach the in-process peer");
        ipHostSlot = HBAM::GetNewHBAM(hostFile.get());
        HBAM::SlotOf(ipHostSlot)->S_SetupRootId(hostFile.get());
        const uint32_t id = ipHost->GetLocalIdAllocation(ipHostSlot);
        if (id == HBAM::kNoSlot || !HBAM::CopyPtr(ipHostSlot, id, false)) return Fail("no in-process root id");
        if (!ip.Anchor(*ipGuest, id)) return Fail("cannot anchor in process");
        // The sizes of each Get's exchange, which the echo calls copy.
        for (int size : kGetSizes) {
            std::string out;
            if (!Get(ip, size, out)) return Fail("an in-process Get failed");
            getSizes[size] = {ipPeer->mRequestLength, ipPeer->mReplyLength};
        }
        return true;
    }

    bool SetUpNetwork() {
        setenv("QX_SOURCE_DIR", QX_SOURCE_DIR_DEFAULT, 0);
        const fs::path certificates = fs::path(folder) / "certs";
        if (!TestHost::MakeCertificates(certificates, {"ours"})) return Fail("cannot make certificates");
        const uint16_t hostPort = host.StartOnFreePort(certificates / "ours", {"--file", Path("hosted.qx7")});
        if (hostPort == 0) return Fail("the test host does not serve: " + host.firstLine);
        echo.program = QX_ECHO_SERVER_PATH;
        const uint16_t echoPort = echo.StartOnFreePort(certificates / "ours");
        if (echoPort == 0) return Fail("the echo server does not serve: " + echo.firstLine);

        client = std::make_unique<RCNetworkStack>();
        TestHost::ConfigureClient(*client, certificates);
        if (client->Initialize(true) != 0) return Fail("the client stack does not start");
        RCNetAddress address;
        address.SetAddress(unistring(L"127.0.0.1"));
        address.SetPort(hostPort);
        connection = client->BindRemoteConnection(address);
        if (!connection) return Fail("cannot bind to the test host");
        uint32_t rootId = 0;
        {
            RootCall call(*connection);
            if (call.ResetCallPush() != 0 || call.Send() != 0 || call.Pop(rootId) != 0)
                return Fail("the test host hands out no root id (does it take --file?)");
        }
        if (!net.Anchor(*connection, rootId)) return Fail("cannot anchor on the host");

        // The echo goes through the process's one broker, which the stack made.
        int argc = 1;
        char name[] = "remote_bench";
        char* argv[] = {name, nullptr};
        orb = CORBA::ORB_init(argc, argv, "omniORB4");
        try {
            const std::string url = "corbaloc:ssliop:1.2@127.0.0.1:" + std::to_string(echoPort) +
                                    "/%ffomniINSPOA%ffEchoPOA%00Echo";
            CORBA::Object_var object = orb->string_to_object(url.c_str());
            echoRef = BenchEcho::Echo::_narrow(object);
        } catch (CORBA::Exception& exception) {
            return Fail(std::string("cannot reach the echo server: ") + exception._name());
        }
        if (CORBA::is_nil(echoRef)) return Fail("the echo server's object is not an echo");
        try {
            CORBA::Object_var object =
                orb->string_to_object(RCNetworkStack::MakeCorbaLocURL("127.0.0.1", hostPort).c_str());
            hostRef = RPO::_narrow(object);
        } catch (CORBA::Exception& exception) {
            return Fail(std::string("cannot reach the host's object: ") + exception._name());
        }
        for (int size : kGetSizes) {
            RCGet get(*connection);
            if (get.ResetCallPush() != 0 || get.PushLocalId(net.g->mLocalId) != 0 ||
                get.PushKey(Key({"v" + std::to_string(size)})) != 0 || get.Push(uint8_t(0)) != 0)
                return Fail("cannot make a Get request");
            getRequests[size].assign(get.GetBuffer(), get.GetBuffer() + get.GetLength());
            if (!RawGet(size)) return Fail("a direct call of the host failed");
        }
        for (int size : kGetSizes)
            if (!Echo(size)) return Fail("an echo call failed");
        return true;
    }

    void TearDown() {
        net.Drop();
        ip.Drop();
        echoRef = BenchEcho::Echo::_nil();
        hostRef = RPO::_nil();
        orb = CORBA::ORB::_nil();
        RCSendingPool::Process().WaitUntilIdle();
        if (connection) connection->DecrementReferenceCount();
        connection = nullptr;
        if (client) client->Uninitialize();
        client.reset();
        host.Stop();
        echo.Stop();
        ipGuest.reset();
        ipHost.reset();
        if (ipHostSlot != HBAM::kNoSlot) HBAM::FreeLocalID(ipHostSlot);
        if (hostFile && hostFile->IsOpen()) hostFile->Close();
        hostFile.reset();
        guestRoot.reset();
        if (guestFile && guestFile->IsOpen()) guestFile->Close();
        guestFile.reset();
        if (HBEngine::sEngine) HBEngine::Shutdown();
        std::error_code ignored;
        if (!folder.empty()) fs::remove_all(folder, ignored);
    }

    // One Get of the value of the size; whether it came whole.
    static bool Get(Side& side, int size, std::string& out) {
        out.clear();
        StringProxy<char> proxy(out);
        return side.g->Get(Key({"v" + std::to_string(size)}), proxy) == HBPosition::kValue &&
               out.size() == size_t(size);
    }

    // One echo call of the sizes of the Get of a value of that size.
    bool Echo(int size) {
        const auto [request, reply] = getSizes[size];
        BenchEcho::Bytes transaction;
        transaction.length(request);
        std::memset(transaction.get_buffer(), 0x5A, request);
        BenchEcho::Bytes_var backChannel;
        try {
            echoRef->Perform(7, reply, transaction, backChannel.out());
        } catch (CORBA::Exception&) {
            return false;
        }
        return transaction.length() == reply && backChannel->length() == 0;
    }

    // One Get's request straight to the host's object from this thread: the broker call
    // of a Get without the guest's layers (no sending thread, no connection object).
    bool RawGet(int size) {
        const std::vector<uint8_t>& request = getRequests[size];
        OctetSeq transaction;
        transaction.length(CORBA::ULong(request.size()));
        std::memcpy(transaction.get_buffer(), request.data(), request.size());
        OctetSeq_var backChannel;
        try {
            hostRef->Perform(connection->mId, RCGet::kCapacity, transaction, backChannel.out());
        } catch (CORBA::Exception&) {
            return false;
        }
        return transaction.length() == getSizes[size].second;
    }

    // Downloads the sub-tree into the guest's file and deletes it again (the delete not
    // timed); seconds taken, or a negative number when it failed.
    double Download(Side& side, RCConnection& on) {
        RCDownloadFromHost call(on);
        const auto start = std::chrono::steady_clock::now();
        const bool ok = call.Call(side.rootId, Key({"T"}), guestRoot->mLocalId, Key({"Back"}));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        side.packedBytes = call.GetBytesReceived();
        if (!ok) return -1;
        // A spot check that values arrived whole.
        std::string out;
        StringProxy<char> proxy(out);
        const std::string expected = ValueBytes(40 << 10, uint32_t(17 * 100 + 28));
        if (guestRoot->Get(Key({"Back", "node17", "v28"}), proxy) != HBPosition::kValue || out != expected) return -1;
        if (!guestRoot->Delete(Key({"Back"}))) return -1;
        return seconds;
    }

private:
    class RootCall : public RCTransaction {
    public:
        explicit RootCall(RCConnection& connection) : RCTransaction(kRootCode, connection, 64, nullptr, 0) {}
        void Perform() override {}
    };
};

Bench& B() {
    static Bench bench;
    return bench;
}

using BenchCalls::Median;

// The median seconds per call of each way of reading, by value size, for the summary:
// a median, because on a busy machine a few calls wait long for a core.
std::map<std::string, std::map<int, double>>& Medians() {
    static std::map<std::string, std::map<int, double>> medians;
    return medians;
}
std::map<std::string, double>& Throughputs() {
    static std::map<std::string, double> throughputs;
    return throughputs;
}

// Times each call of body (false: it failed) and keeps the median under name.
template <class Body>
void PerCall(benchmark::State& state, const char* name, Body&& body) {
    const double median = BenchCalls::MedianPerCall(state, body);
    if (median >= 0) Medians()[name][int(state.range(0))] = median;
}

// ---- benchmarks ----

void BM_Net_Get(benchmark::State& state) {
    const int size = int(state.range(0));
    std::string out;
    PerCall(state, "get", [&] { return Bench::Get(B().net, size, out); });
}

void BM_Echo(benchmark::State& state) {
    const int size = int(state.range(0));
    PerCall(state, "echo", [&] { return B().Echo(size); });
    state.counters["request"] = B().getSizes[size].first;
    state.counters["reply"] = B().getSizes[size].second;
}

void BM_Net_DirectGet(benchmark::State& state) {
    const int size = int(state.range(0));
    PerCall(state, "direct", [&] { return B().RawGet(size); });
}

void BM_InProcess_Get(benchmark::State& state) {
    const int size = int(state.range(0));
    std::string out;
    PerCall(state, "in process", [&] { return Bench::Get(B().ip, size, out); });
}

// Gets and echoes in turn, each call timed, so that a change in the machine's load falls
// on both alike. Each call then finds the threads of the other's path asleep, unlike
// calls made back to back.
void BM_GetVsEcho(benchmark::State& state) {
    const int size = int(state.range(0));
    std::vector<double> gets, echoes;
    std::string out;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!Bench::Get(B().net, size, out)) return state.SkipWithError("a Get failed");
        const auto middle = std::chrono::steady_clock::now();
        if (!B().Echo(size)) return state.SkipWithError("an echo failed");
        const auto end = std::chrono::steady_clock::now();
        gets.push_back(std::chrono::duration<double>(middle - start).count());
        echoes.push_back(std::chrono::duration<double>(end - middle).count());
    }
    const double get = Median(std::move(gets)), echo = Median(std::move(echoes));
    Medians()["interleaved get"][size] = get;
    Medians()["interleaved echo"][size] = echo;
    state.counters["get_us"] = get * 1e6;
    state.counters["echo_us"] = echo * 1e6;
    state.counters["get/echo"] = echo > 0 ? get / echo : 0;
}

void Download(benchmark::State& state, Side& side, RCConnection& on, const char* name) {
    double total = 0;
    int64_t count = 0;
    for (auto _ : state) {
        const double seconds = B().Download(side, on);
        if (seconds < 0) return state.SkipWithError("a download failed");
        state.SetIterationTime(seconds);
        total += seconds;
        ++count;
    }
    state.SetBytesProcessed(B().tree.valueBytes * count);
    state.counters["values"] = double(B().tree.values);
    state.counters["packed_bytes"] = double(side.packedBytes);
    Throughputs()[name] = double(B().tree.valueBytes) * double(count) / total / 1e6;
}

void BM_Net_Download(benchmark::State& state) { Download(state, B().net, *B().connection, "network"); }
void BM_InProcess_Download(benchmark::State& state) { Download(state, B().ip, *B().ipGuest, "in process"); }

void GetSizes(benchmark::internal::Benchmark* b) {
    for (int size : kGetSizes) b->Arg(size);
}

BENCHMARK(BM_Net_Get)->Apply(GetSizes)->Iterations(5000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Echo)->Apply(GetSizes)->Iterations(5000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Net_DirectGet)->Apply(GetSizes)->Iterations(5000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_InProcess_Get)->Apply(GetSizes)->Iterations(20000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_GetVsEcho)->Apply(GetSizes)->Iterations(5000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Net_Download)->Iterations(10)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_InProcess_Download)->Iterations(10)->Unit(benchmark::kMillisecond)->UseManualTime();

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    const std::string loadBefore = LoadAverage();
    Thread::InitializeSupport("Main");
    int status = 0;
    if (B().SetUp()) {
        benchmark::RunSpecifiedBenchmarks();
    } else {
        std::fprintf(stderr, "remote_bench: %s\n", B().error.c_str());
        status = 1;
    }
    B().TearDown();
    Thread::ShutdownSupport();
    if (status == 0) {
        std::printf("\nload average (1, 5, 15 min) before: %s, after: %s, on %ld cores\n", loadBefore.c_str(),
                    LoadAverage().c_str(), sysconf(_SC_NPROCESSORS_ONLN));
        auto median = [](const char* name, int size) { return Medians()[name][size] * 1e6; };
        std::printf("Get / echo of the same sizes, median microseconds per call (goal: ratio at most 1.2):\n");
        std::printf("  value  | back to back: Get  direct  echo  in-process  ratio | interleaved: Get  echo  ratio\n");
        for (int size : kGetSizes) {
            const double get = median("get", size), echo = median("echo", size);
            const double iget = median("interleaved get", size), iecho = median("interleaved echo", size);
            std::printf("  %4d B |            %7.1f %7.1f %5.1f %11.1f %6.2f | %16.1f %5.1f %6.2f\n", size, get,
                        median("direct", size), echo, median("in process", size), echo > 0 ? get / echo : 0, iget,
                        iecho, iecho > 0 ? iget / iecho : 0);
        }
        std::printf("sub-tree download (%.2f MB of values in %lld values):\n", double(B().tree.valueBytes) / 1e6,
                    static_cast<long long>(B().tree.values));
        for (const auto& [name, rate] : Throughputs()) std::printf("  %-10s %8.1f MB/s\n", name.c_str(), rate);
    }
    benchmark::Shutdown();
    return status;
}
