// The shell's conversions and services beside the public peers doing the same work:
//  - 1 MB of mixed text to the engine's UTF-16 and back, beside g_utf8_to_utf16 and
//    g_utf16_to_utf8 (ours also turns line feeds into returns);
//  - 1,000 default reads, and 100 writes each stored durably, beside GKeyFile reading
//    and writing its file with an fsync of its own;
//  - one reachability status beside one getifaddrs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <glib.h>
#include <ifaddrs.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "Mobile/QXClient-iPhone/Classes/App/NetReachability.h"
#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/Settings/UserDefaults.h"

namespace {

using namespace Quarn;

// The benchmarks come in pairs, ours and then a peer, so that the two results can be read side by
// side. The string pair converts the text built here, which grows by whole pieces until it reaches
// 1,048,576 bytes, so no character is cut in two. The defaults pairs cycle through the same eight
// keys, and the files they write go to one temporary folder made by Scratch. Texts, stores and
// first values are prepared before the timing loops.
std::string MixedText() {
    std::string s;
    const char* pieces[] = {"Invoice line ", "Größe ", "価格 ", "\xF0\x9F\x93\x81 ", "total\n"};
    for (int i = 0; s.size() < (1 << 20); ++i) s += pieces[i % 5];
    return s;
}

void BM_StringsOurs(benchmark::State& state) {
    static const std::string text = MixedText();
    for (auto _ : state) {
        unistring u = GetUnistringValue(text);
        std::string back = StringWithUnistring(u);
        benchmark::DoNotOptimize(back.data());
    }
    // Throughput counts the UTF-8 input once per iteration, although each iteration converts it
    // both ways; the peer counts the same way.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_StringsOurs);

void BM_StringsGLib(benchmark::State& state) {
    static const std::string text = MixedText();
    for (auto _ : state) {
        glong n = 0;
        // n receives the length in UTF-16 units, which the way back needs: the four-byte emoji,
        // for instance, becomes two units. Both results are newly allocated, so allocating and
        // freeing them is part of the time.
        gunichar2* u = g_utf8_to_utf16(text.data(), glong(text.size()), nullptr, &n, nullptr);
        gchar* back = g_utf16_to_utf8(u, n, nullptr, nullptr, nullptr);
        benchmark::DoNotOptimize(back);
        g_free(back);
        g_free(u);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_StringsGLib);

std::string Scratch(const char* name) {
    static std::string root = [] {
        // mkdtemp writes the final name into this buffer, so it has to be a modifiable array. The
        // static initializer runs once, which gives all callers the same folder.
        char tmpl[] = "/tmp/qx-shell-bench.XXXXXX";
        return std::string(mkdtemp(tmpl));
    }();
    return root + "/" + name;
}

// The loops index with % 8, so a change in the number of keys has to be made there too.
const char* kKeys[] = {"HaveBeenInstalled", "AutoRestoreLogin", "AutoTextCorrect", "HideStatusBar", "UserName",
                       "CameraImageQuality", "CameraQualityButtonOriginX", "MirrorDisplay"};

void BM_DefaultsReadOurs(benchmark::State& state) {
    Platform::Settings::UserDefaults d(Scratch("ReadPreferences"));
    for (int i = 0; i < 8; ++i) d.SetObject(kKeys[i], i);
    for (auto _ : state) {
        int64_t sum = 0;
        for (int i = 0; i < 1000; ++i) sum += d.IntegerForKey(kKeys[i % 8]);
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_DefaultsReadOurs);

void BM_DefaultsReadGKeyFile(benchmark::State& state) {
    GKeyFile* f = g_key_file_new();
    for (int i = 0; i < 8; ++i) g_key_file_set_integer(f, "Defaults", kKeys[i], i);
    for (auto _ : state) {
        int64_t sum = 0;
        // Each key holds its own index, so a round of eight adds 28 and 1,000 reads, 125 rounds,
        // add up to 3,500. Using the sum keeps the reads from being optimized away.
        for (int i = 0; i < 1000; ++i) sum += g_key_file_get_integer(f, "Defaults", kKeys[i % 8], nullptr);
        benchmark::DoNotOptimize(sum);
    }
    g_key_file_free(f);
}
BENCHMARK(BM_DefaultsReadGKeyFile);

void BM_DefaultsWriteOurs(benchmark::State& state) {
    Platform::Settings::UserDefaults d(Scratch("WritePreferences"));
    for (auto _ : state) {
        // Each write changes its key's value: key 0 gets 0, 8 and so on up to 96, then 0 again in
        // the next iteration.
        for (int i = 0; i < 100; ++i)
            if (d.SetObject(kKeys[i % 8], i) != 0) state.SkipWithError("write failed");
    }
}
BENCHMARK(BM_DefaultsWriteOurs)->Unit(benchmark::kMillisecond);

// GKeyFile's own save, which writes a temporary file and renames it, then an fsync of the
// file, as durable as ours.
void BM_DefaultsWriteGKeyFile(benchmark::State& state) {
    std::string path = Scratch("Preferences.ini");
    GKeyFile* f = g_key_file_new();
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i) {
            g_key_file_set_integer(f, "Defaults", kKeys[i % 8], i);
            if (!g_key_file_save_to_file(f, path.c_str(), nullptr)) state.SkipWithError("write failed");
            // Opened anew after each save, because the rename puts a different file under this
            // path and an older descriptor would still refer to the replaced one.
            int fd = open(path.c_str(), O_RDONLY);
            fsync(fd);
            close(fd);
        }
    }
    g_key_file_free(f);
}
BENCHMARK(BM_DefaultsWriteGKeyFile)->Unit(benchmark::kMillisecond);

void BM_ReachabilityOurs(benchmark::State& state) {
    // Obtaining the reachability object is timed along with asking for its status.
    for (auto _ : state) benchmark::DoNotOptimize(NetReachability::reachabilityForInternetConnection()->currentReachabilityStatus());
}
BENCHMARK(BM_ReachabilityOurs);

void BM_ReachabilityGetifaddrs(benchmark::State& state) {
    for (auto _ : state) {
        ifaddrs* list = nullptr;
        getifaddrs(&list);
        benchmark::DoNotOptimize(list);
        freeifaddrs(list);
    }
}
BENCHMARK(BM_ReachabilityGetifaddrs);

}  // namespace
