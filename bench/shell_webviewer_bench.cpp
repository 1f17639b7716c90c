// One photograph of a live web page: the web viewers' whole step (the engine's snapshot of
// the visible region, the darkening and mark, the PNG, the disk cache entry) against
// WebKitGTK's snapshot alone of the same page in a view of the same size. Runs under an X
// server (xvfb-run).
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "Mobile/QXClient-iPhone/Classes/Input/WebViewController.h"
#include "Platform/UI/Application.h"
#include "Platform/Web/WebPage.h"
#include "Support/Files/DiskCache.h"

namespace {

using namespace Quarn;

constexpr int kWidth = 400, kHeight = 300;
const char* kPage =
    "<html><body style='margin:0;font:14px sans-serif;background:linear-gradient(#fff,#48c)'>"
    "<h1>Snapshot</h1><p>Some text of a page, drawn by the engine.</p></body></html>";

void SpinUntil(const bool& done) {
    while (!done) g_main_context_iteration(nullptr, TRUE);
}

GtkWidget* WindowFor(GtkWidget* view) {
    GtkWidget* window = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
    gtk_window_set_child(GTK_WINDOW(window), view);
    gtk_window_present(GTK_WINDOW(window));
    return window;
}

struct Delegate : Platform::Web::WebPage::Delegate {
    void PageWillLoad(const std::string&) override {}
    void PageDidStartLoad() override {}
    void PageDidFinishLoad() override { finished = true; }
    void PageDidFailLoad(bool, const std::string&) override { finished = true; }
    bool finished = false;
};

void BM_WebViewerPhotograph(benchmark::State& state) {
    Delegate delegate;
    Platform::Web::WebPage page(&delegate);
    GtkWidget* window = WindowFor(page.widget());
    page.LoadBytes(kPage, "text/html", "utf-8");
    SpinUntil(delegate.finished);
    DiskCache& cache = WebViewController::ELOCache();
    size_t bytes = 0;
    for (auto _ : state) {
        bool done = false;
        page.Snapshot([&](cairo_surface_t* image) {
            const std::string png = WebViewController::PhotographPng(image, kWidth, kHeight);
            if (image) cairo_surface_destroy(image);
            void* block = std::malloc(png.size());
            std::memcpy(block, png.data(), png.size());
            CacheItem* item = nullptr;
            unistring name;
            name.ConvertFromStdString("bench-shot.png", 1);
            if (cache.AddObject(block, png.size(), unistring(), unistring(), name, &item) == 0 && item) {
                const unistring used = item->mObjectName;
                delete item;
                cache.RemoveObject(unistring(), unistring(), used);
            } else {
                std::free(block);
            }
            bytes = png.size();
            done = true;
        });
        SpinUntil(done);
    }
    state.counters["png_bytes"] = double(bytes);
    gtk_window_destroy(GTK_WINDOW(window));
}

void BM_WebKitSnapshotAlone(benchmark::State& state) {
    GtkWidget* view = webkit_web_view_new();
    GtkWidget* window = WindowFor(view);
    bool finished = false;
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer flag) {
                         if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(flag) = true;
                     }),
                     &finished);
    GBytes* bytes = g_bytes_new_static(kPage, std::strlen(kPage));
    webkit_web_view_load_bytes(WEBKIT_WEB_VIEW(view), bytes, "text/html", "utf-8", nullptr);
    g_bytes_unref(bytes);
    SpinUntil(finished);
    for (auto _ : state) {
        bool done = false;
        webkit_web_view_get_snapshot(
            WEBKIT_WEB_VIEW(view), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer flag) {
                GdkTexture* texture = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
                if (texture) g_object_unref(texture);
                *static_cast<bool*>(flag) = true;
            },
            &done);
        SpinUntil(done);
    }
    gtk_window_destroy(GTK_WINDOW(window));
}

}  // namespace

BENCHMARK(BM_WebViewerPhotograph)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_WebKitSnapshotAlone)->Unit(benchmark::kMillisecond)->MinTime(3.0);

int main(int argc, char** argv) {
    if (!Quarn::Platform::UI::InitializeUI()) return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
