// A local file list loading a folder of 10,000 files (the walk, and the rows of the first
// screen made), beside GIO enumerating the same folder's children with the name, size and
// modification time the list shows. Run on a display (tools/shell-test-env).

#include <benchmark/benchmark.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"
#include "Mobile/QXClient-iPhone/Classes/Browser/LocalFileListBrowser.h"

namespace {

namespace fs = std::filesystem;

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
    if (!gtk_init_check()) return state.SkipWithError("no display");
    Quarn::UniversalPath folder;
    folder.SetCommandLineFormat(Quarn::GetUnistringValue(Folder() + "/"), true);
    auto list = std::make_shared<Quarn::LocalFileListBrowser>(folder, nullptr);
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
