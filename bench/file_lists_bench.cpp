// The two file lists a user waits on, each beside a reference in the same program:
// - LocalFileList: a folder of 10,000 files loaded into a local file list (the walk, and the
//   rows of the first screen made), beside GioEnumerateChildren, GIO enumerating the same
//   folder's children with the name, size and modification time the list shows.
// - HostFileList: a host's list of 200 files loaded into a host file list, from the call to
//   the rows shown, beside Echo_HostFileList, one plain broker call to remote_echo_server
//   that sends and receives the bytes the list's call took on the connection;
//   HostFileListCallOnly is the list's remote call alone.
// Run on a display (tools/shell-test-env). Host files and certificates go to a fresh
// folder under QX_BENCH_DIR (default: the system's temporary folder).

#include <benchmark/benchmark.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Mobile/QXClient-iPhone/Classes/App/MainThread.h"
#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"
#include "Mobile/QXClient-iPhone/Classes/Browser/HostFileListBrowser.h"
#include "Mobile/QXClient-iPhone/Classes/Browser/LocalFileListBrowser.h"
#include "bench/hosted_guest_bench.h"

using namespace Quarn;
using namespace Quarn::HostedBench;

namespace {

namespace fs = std::filesystem;

constexpr int kHostedFiles = 200;

struct Bench : GuestBench {
    Sizes listSizes;
    std::string host;
    std::shared_ptr<HostFileListBrowser> list;

    bool SetUp() {
        SetMainThread();
        if (!gtk_init_check()) return Fail("no display");
        if (!GuestBench::SetUp("file_lists_bench", kHostedFiles)) return false;
        host = "127.0.0.1:" + std::to_string(address.GetPort());
        list = std::make_shared<HostFileListBrowser>(std::make_shared<SavedHost>(SavedHost{"", host}), false);
        list->view();
        return Measure(listSizes, [this] { return Load(); }) && (Echo(listSizes) ? true : Fail("an echo call failed"));
    }
    void TearDown() {
        list.reset();
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        GuestBench::TearDown();
    }
    // One load, from the call to the rows shown; whether it listed every file.
    bool Load() {
        list->fileListLoaded = false;
        list->getFileList(host);
        while (!list->fileListLoaded) g_main_context_iteration(nullptr, TRUE);
        return list->fileDataArray.size() == size_t(kHostedFiles) + 1;
    }
};

Bench& B() {
    static Bench bench;
    return bench;
}

void BM_HostFileList(benchmark::State& state) {
    for (auto _ : state)
        if (!B().Load()) return state.SkipWithError("the list is not the host's");
}
BENCHMARK(BM_HostFileList)->Iterations(100)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The remote call alone, without the list: where the list's time goes.
void BM_HostFileListCallOnly(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<UniversalPath> files;
        if (RCGetFileList::GetRemoteFileList(B().address, U("qxapp"), nullptr, &files, nullptr, nullptr) != 0 ||
            files.size() != size_t(kHostedFiles))
            return state.SkipWithError("the host lists other files");
    }
}
BENCHMARK(BM_HostFileListCallOnly)->Iterations(100)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Echo_HostFileList(benchmark::State& state) {
    for (auto _ : state)
        if (!B().Echo(B().listSizes)) return state.SkipWithError("an echo call failed");
}
BENCHMARK(BM_Echo_HostFileList)->Iterations(100)->Unit(benchmark::kMicrosecond)->UseRealTime();

const std::string& Folder() {
    static const std::string folder = [] {
        char pattern[] = "/tmp/qx-file-lists-bench-XXXXXX";
        std::string made = mkdtemp(pattern) ? pattern : "";
        for (int i = 0; i < 10000; ++i) std::ofstream(made + "/file" + std::to_string(i) + ".qx7") << i;
        return made;
    }();
    return folder;
}

void BM_LocalFileList(benchmark::State& state) {
    UniversalPath folder;
    folder.SetCommandLineFormat(GetUnistringValue(Folder() + "/"), true);
    auto list = std::make_shared<LocalFileListBrowser>(folder, nullptr);
    list->view();
    for (auto _ : state) {
        list->reloadFileList();
        benchmark::DoNotOptimize(list->fileDataArray.size());
    }
    if (list->fileDataArray.size() != 10000) state.SkipWithError("the list is not the folder's");
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}
BENCHMARK(BM_LocalFileList)->Unit(benchmark::kMillisecond);

void BM_GioEnumerateChildren(benchmark::State& state) {
    GFile* folder = g_file_new_for_path(Folder().c_str());
    for (auto _ : state) {
        GFileEnumerator* children = g_file_enumerate_children(
            folder, G_FILE_ATTRIBUTE_STANDARD_NAME "," G_FILE_ATTRIBUTE_STANDARD_SIZE "," G_FILE_ATTRIBUTE_TIME_MODIFIED,
            G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
        size_t count = 0;
        while (GFileInfo* info = g_file_enumerator_next_file(children, nullptr, nullptr)) {
            benchmark::DoNotOptimize(g_file_info_get_name(info));
            ++count;
            g_object_unref(info);
        }
        g_object_unref(children);
        benchmark::DoNotOptimize(count);
    }
    g_object_unref(folder);
}
BENCHMARK(BM_GioEnumerateChildren)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    const int status = HostedBench::Main(argc, argv, B(), "file_lists_bench", [] {
        std::printf("\nthe host list's call: %u B out, %u B back\n", B().listSizes.request, B().listSizes.reply);
    });
    std::error_code ignored;
    fs::remove_all(Folder(), ignored);
    return status;
}
