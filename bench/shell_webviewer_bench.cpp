// The web viewers against WebKitGTK alone. Runs under an X server (xvfb-run).
//  - One photograph of a live web page: the web viewers' step (the engine's snapshot of the
//    visible region shown in a picture the renderer darkens and marks; then the photograph's
//    pixels, the PNG and the disk cache entry, made on a worker: timed apart) against
//    WebKitGTK's snapshot alone of the same page in a view of the same size; and the picture
//    drawn as the cairo renderer draws a frame, against a texture of the photograph's pixels.
//  - A list of 20 records with a web viewer each, from the first load until every viewer
//    shows its photograph (the pool loads two at once; each page is photographed after a
//    second without activity and its live page given up after the photograph's fade),
//    against one WebKitGTK view loading the same 20 pages in turn.
//  - A line chart of 10,000 related records drawn by the chart instance into a context
//    (its model read from the layout, the render job answered from the renderer's caches,
//    the PNG decoded and painted into the frame), against the same PNG decoded and painted
//    by cairo alone.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Charting/Fonts/FcFontServices.h"
#include "Charting/Model/ChartModel.h"
#include "Charting/Model/ChartModelBuilder.h"
#include "Charting/Model/tests/ChartFileFixture.h"
#include "Mobile/QXClient-iPhone/Classes/Input/ChartELO.h"
#include "Mobile/QXClient-iPhone/Classes/Input/WebViewController.h"
#include "Platform/UI/Application.h"
#include "Platform/Web/WebPage.h"
#include "QXUserModel/External/ELOInstance.h"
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

// One photograph as FinishSnapshot takes it: the page's snapshot as the engine hands it
// over, shown in a picture the renderer darkens and marks; the photograph's pixels, the PNG
// and the disk entry are made on a worker. stored: the time runs until the entry is on disk
// too (the work of both threads); otherwise only to the picture (what the main thread
// spends before it is shown), the worker waited for outside the time.
void WebViewerPhotograph(benchmark::State& state, bool stored) {
    Delegate delegate;
    Platform::Web::WebPage page(&delegate);
    GtkWidget* window = WindowFor(page.widget());
    page.LoadBytes(kPage, "text/html", "utf-8");
    SpinUntil(delegate.finished);
    size_t bytes = 0;
    for (auto _ : state) {
        bool kept = false, taken = false;
        GdkTexture* shot = nullptr;
        page.SnapshotTexture([&](GdkTexture* texture) {
            shot = texture;
            taken = true;
            GdkPaintable* paintable = WebViewController::PhotographPaintable(texture, kWidth, kHeight);
            GtkWidget* picture = gtk_picture_new_for_paintable(paintable);
            g_object_ref_sink(picture);
            g_object_unref(picture);
            g_object_unref(paintable);
        });
        while (!taken) g_main_context_iteration(nullptr, TRUE);
        // The worker's part, which on a machine of one core takes the same core.
        if (!stored) state.PauseTiming();
        WebViewController::StorePhotograph(shot, kWidth, kHeight, "bench-shot.png",
                                           [&](std::string png, std::string name, cairo_surface_t*) {
                                               if (!name.empty()) {
                                                   unistring used;
                                                   used.ConvertFromStdString(name, 1);
                                                   WebViewController::ELOCache().RemoveObject(unistring(), unistring(), used);
                                               }
                                               bytes = png.size();
                                               kept = true;
                                           });
        if (shot) g_object_unref(shot);
        SpinUntil(kept);
        if (!stored) state.ResumeTiming();
    }
    state.counters["png_bytes"] = double(bytes);
    gtk_window_destroy(GTK_WINDOW(window));
}
void BM_WebViewerPhotograph(benchmark::State& state) { WebViewerPhotograph(state, false); }
void BM_WebViewerPhotographStored(benchmark::State& state) { WebViewerPhotograph(state, true); }

// The shown picture drawn once as GSK's cairo renderer draws it on each frame (the test
// machines' renderer): the renderer's photograph of the engine's picture, against a texture
// of the photograph's own pixels.
GdkTexture* PageShot() {
    Delegate delegate;
    Platform::Web::WebPage page(&delegate);
    GtkWidget* window = WindowFor(page.widget());
    page.LoadBytes(kPage, "text/html", "utf-8");
    SpinUntil(delegate.finished);
    GdkTexture* shot = nullptr;
    bool taken = false;
    page.SnapshotTexture([&](GdkTexture* texture) {
        shot = texture;
        taken = true;
    });
    SpinUntil(taken);
    gtk_window_destroy(GTK_WINDOW(window));
    return shot;
}

void DrawPaintable(benchmark::State& state, GdkPaintable* paintable) {
    cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
    for (auto _ : state) {
        GtkSnapshot* snapshot = gtk_snapshot_new();
        gdk_paintable_snapshot(paintable, GDK_SNAPSHOT(snapshot), kWidth, kHeight);
        GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
        cairo_t* cr = cairo_create(target);
        gsk_render_node_draw(node, cr);
        cairo_destroy(cr);
        cairo_surface_flush(target);
        gsk_render_node_unref(node);
    }
    cairo_surface_destroy(target);
}

void BM_PhotographDrawnByTheRenderer(benchmark::State& state) {
    GdkTexture* shot = PageShot();
    GdkPaintable* paintable = WebViewController::PhotographPaintable(shot, kWidth, kHeight);
    DrawPaintable(state, paintable);
    g_object_unref(paintable);
    if (shot) g_object_unref(shot);
}

void BM_PhotographPixelsDrawn(benchmark::State& state) {
    GdkTexture* shot = PageShot();
    cairo_surface_t* pixels = Platform::Web::WebPage::TexturePixels(shot);
    cairo_surface_t* photograph = WebViewController::Photograph(pixels, kWidth, kHeight);
    GdkTexture* texture = WebViewController::PhotographTexture(photograph);
    DrawPaintable(state, GDK_PAINTABLE(texture));
    g_object_unref(texture);
    cairo_surface_destroy(photograph);
    if (pixels) cairo_surface_destroy(pixels);
    if (shot) g_object_unref(shot);
}

// The engine's snapshot alone; between two, outside the time, the same photograph is
// stored as the web viewers store theirs, so that both sides start each snapshot after the
// same work of the worker on the same core (its traces in the caches cost the next
// snapshot about a tenth).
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
    struct Call {
        bool done = false;
        GdkTexture* shot = nullptr;
    };
    for (auto _ : state) {
        Call call;
        webkit_web_view_get_snapshot(
            WEBKIT_WEB_VIEW(view), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
                auto* c = static_cast<Call*>(data);
                c->shot = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
                c->done = true;
            },
            &call);
        SpinUntil(call.done);
        state.PauseTiming();
        bool kept = false;
        WebViewController::StorePhotograph(call.shot, kWidth, kHeight, "bench-shot.png",
                                           [&](std::string, std::string name, cairo_surface_t*) {
                                               if (!name.empty()) {
                                                   unistring used;
                                                   used.ConvertFromStdString(name, 1);
                                                   WebViewController::ELOCache().RemoveObject(unistring(), unistring(), used);
                                               }
                                               kept = true;
                                           });
        if (call.shot) g_object_unref(call.shot);
        SpinUntil(kept);
        state.ResumeTiming();
    }
    gtk_window_destroy(GTK_WINDOW(window));
}

// The list's rows: one page a record, of the record's own text.
constexpr int kRecords = 20, kRowWidth = 400, kRowHeight = 34;
std::string RecordPage(int record) {
    return "<html><body style='margin:0;font:12px sans-serif;background:#" + std::string(record % 2 ? "eef" : "fee") +
           "'><b>Record " + std::to_string(record + 1) + "</b> a line of the record's own page</body></html>";
}

// The record view of the list: a window with a fixed container the pages and photographs go
// in, all of it visible.
class ListHost : public WebViewHost {
public:
    ListHost() {
        mWindow = gtk_window_new();
        gtk_window_set_default_size(GTK_WINDOW(mWindow), kRowWidth + 20, kRecords * kRowHeight + 20);
        mFixed = gtk_fixed_new();
        gtk_window_set_child(GTK_WINDOW(mWindow), mFixed);
        gtk_window_present(GTK_WINDOW(mWindow));
    }
    ~ListHost() override { gtk_window_destroy(GTK_WINDOW(mWindow)); }
    void PlaceChild(GtkWidget* child, const WebRect& frame, GtkWidget* below) override {
        if (gtk_widget_get_parent(child) != mFixed) gtk_fixed_put(GTK_FIXED(mFixed), child, frame.x, frame.y);
        else gtk_fixed_move(GTK_FIXED(mFixed), child, frame.x, frame.y);
        gtk_widget_set_size_request(child, int(frame.width), int(frame.height));
        if (below && gtk_widget_get_parent(below) == mFixed) gtk_widget_insert_before(child, mFixed, below);
    }
    void RemoveChild(GtkWidget* child) override {
        if (gtk_widget_get_parent(child) == mFixed) gtk_fixed_remove(GTK_FIXED(mFixed), child);
    }
    WebRect VisibleBounds() const override { return {0, 0, double(kRowWidth + 20), double(kRecords * kRowHeight + 20)}; }
    void RedrawRect(const WebRect&) override {}
    void RedrawAll() override {}

private:
    GtkWidget* mWindow;
    GtkWidget* mFixed;
};

void SpinFor(double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, FALSE);
}

void BM_ListOfTwentyViewersUntilPhotographed(benchmark::State& state) {
    ListHost host;
    SpinFor(0.2);
    for (auto _ : state) {
        std::vector<std::unique_ptr<WebViewController>> rows;
        for (int i = 0; i < kRecords; ++i) {
            auto row = std::make_unique<WebViewController>();
            ELO_Param param;
            param.view = static_cast<WebViewHost*>(&host);
            param.frame = CoordRect(CoordPoint(Coord(10.0f), Coord(float(10 + i * kRowHeight))),
                                    CoordSize(Coord(float(kRowWidth)), Coord(float(kRowHeight - 2))));
            param.interaction = param.notAButton = true;
            row->elo_Init(param);
            rows.push_back(std::move(row));
        }
        for (int i = 0; i < kRecords; ++i) rows[size_t(i)]->elo_LoadContent({RecordPage(i), "text/html", "utf-8"});
        auto photographed = [&rows] {
            for (const auto& row : rows)
                if (!row->hasImageView() || row->hasViewer()) return false;
            return true;
        };
        while (!photographed()) g_main_context_iteration(nullptr, TRUE);
        state.PauseTiming();
        for (auto& row : rows) row->selfRelease();
        rows.clear();
        SpinFor(0.3);
        state.ResumeTiming();
    }
}

void BM_OneViewLoadsTheTwentyPagesInTurn(benchmark::State& state) {
    GtkWidget* view = webkit_web_view_new();
    GtkWidget* window = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), kRowWidth, kRowHeight);
    gtk_window_set_child(GTK_WINDOW(window), view);
    gtk_window_present(GTK_WINDOW(window));
    bool finished = false;
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer flag) {
                         if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(flag) = true;
                     }),
                     &finished);
    std::vector<std::string> pages;
    for (int i = 0; i < kRecords; ++i) pages.push_back(RecordPage(i));
    for (auto _ : state) {
        for (const std::string& page : pages) {
            finished = false;
            GBytes* bytes = g_bytes_new(page.data(), page.size());
            webkit_web_view_load_bytes(WEBKIT_WEB_VIEW(view), bytes, "text/html", "utf-8", nullptr);
            g_bytes_unref(bytes);
            SpinUntil(finished);
        }
    }
    gtk_window_destroy(GTK_WINDOW(window));
}

// A file whose one parent record has 10,000 related records, its layout's chart a line of
// their values.
constexpr int kPoints = 10000;
class ChartOfManyPoints : public ChartTest::ChartFile {
public:
    void TestBody() override {}
    void Make() {
        UserModelTest::PortalFiles::SetUp();
        UniversalPath strings;
        strings.SetCommandLineFormat(UserModelTest::U(QX_STRS_FILE));
        if (!DBResource::OpenResource(strings)) std::abort();
        DBCalcScan::UnSetup();
        DBCalcScan::Setup();
        mSession = std::make_unique<UserModelTest::TestSession>(Login());
        UserModelTest::PortalSpec spec;
        spec.parents = {{1, "a"}};
        for (int i = 0; i < kPoints; ++i) {
            char value[32];
            std::snprintf(value, sizeof value, "%.2f", 50 + 40 * std::sin(i * 0.01) + 5 * std::sin(i * 0.37));
            spec.children[uint64_t(100 + i)] = {"a", value};
        }
        mMade = MakePortalFile("Chart.qx7", spec);
        mFile = Open("Chart.qx7");
        if (!mFile) std::abort();
        NameField(UserModelTest::kTable, UserModelTest::kTextField, "Key");
        NameField(UserModelTest::kChildTable, UserModelTest::kTextField, "Key");
        NameField(UserModelTest::kChildTable, UserModelTest::kValueField, "Value");
        mLayout = std::make_unique<QXLayout>(mFile->GetLayoutCatalog(), mMade.file.layouts[0]);
        if (mLayout->Open() != 0) std::abort();
        if (!mLayout->GetPartList().GetList()->AddPart(LayoutPart(LayoutPart::kBody, Coord(600)))) std::abort();
        mList = mLayout->GetObjectList(true);
        LayoutObject object(LayoutObject::kExternalChart);
        object.mBoundsRect = CoordRect(Coord(10), Coord(10), Coord(10 + kChartWidth), Coord(10 + kChartHeight));
        mChart = mList.GetList()->Add(object, nullptr);
        if (mChart < 0) std::abort();
        Chart().SetTypeID(QuadChar::kObjType_Chart);
        std::unique_ptr<QXChart::ChartModel> chart(
            static_cast<QXChart::ChartModel*>(QXChart::ChartModelBuilder().CreateChart()));
        chart->GetXSeries()->GetCalc()->SetText(UserModelTest::U("Child::Key"));
        chart->GetYSeriesList()->Get(0)->GetCalc()->SetText(UserModelTest::U("Child::Value"));
        chart->GetVisual()->SetChartType(QXChart::kChartType_Line);
        chart->GetSeriesSource()->SetSeriesSource(QXChart::kSeriesSource_RelatedRecordSet);
        chart->GetSeriesSource()->SetRelatedTable(mMade.child);
        if (!chart->Save(mList, mChart)) std::abort();
        Reopen();
        if (HasFatalFailure()) std::abort();
        QXChart::InstallChartFontServices();
        mWindow = OpenWindow(*mFile);
        if (!mWindow) std::abort();
    }
    void Place(ChartELO& chart, const CoordRect& frame) {
        ELO_Param param;
        int view = 0;
        param.view = &view;  // any view: nothing is drawn on screen
        param.frame = frame;
        void* out = nullptr;
        chart.Init(QuadChar::kObjType_Chart, 0, param, out);
        chart.SetNeedSourceLevel(1, false);
        chart.Move(frame, frame);
        chart.SetScaleFactor(1.0f);
        chart.SetChartContextInfo(*mWindow, HBSerialKey<9>(1), mChart);
    }
    static constexpr int kChartWidth = 640, kChartHeight = 400;
    UserModelTest::TestWindow* mWindow = nullptr;
};

ChartOfManyPoints& SharedChart() {
    static ChartOfManyPoints* file = [] {
        auto* made = new ChartOfManyPoints;  // lives to the end of the process
        made->Make();
        return made;
    }();
    return *file;
}

cairo_surface_t* DecodePng(const std::string& png) {
    struct Reader {
        const std::string* bytes;
        size_t at;
    } reader{&png, 0};
    return cairo_image_surface_create_from_png_stream(
        +[](void* closure, unsigned char* data, unsigned int length) -> cairo_status_t {
            auto* r = static_cast<Reader*>(closure);
            if (r->bytes->size() - r->at < length) return CAIRO_STATUS_READ_ERROR;
            std::memcpy(data, r->bytes->data() + r->at, length);
            r->at += length;
            return CAIRO_STATUS_SUCCESS;
        },
        &reader);
}

const CoordRect kChartFrame(CoordPoint(Coord(20), Coord(30)),
                            CoordSize(Coord(ChartOfManyPoints::kChartWidth), Coord(ChartOfManyPoints::kChartHeight)));

void BM_ChartOf10000PointsDrawStatic(benchmark::State& state) {
    ChartOfManyPoints& file = SharedChart();
    ChartELO chart;
    file.Place(chart, kChartFrame);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 700, 460);
    cairo_t* cr = cairo_create(surface);
    chart.DrawStatic(cr, kChartFrame, kChartFrame);  // the first drawing fills the renderer's caches
    for (auto _ : state) {
        chart.DrawStatic(cr, kChartFrame, kChartFrame);
        cairo_surface_flush(surface);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

void BM_ChartOf10000PointsPngPaintedByCairo(benchmark::State& state) {
    ChartOfManyPoints& file = SharedChart();
    ChartELO chart;
    file.Place(chart, kChartFrame);
    void* data = nullptr;
    unsigned long length = 0;
    QXChart::ChartRenderJobHandle job = chart.AcquireChartImageData(data, length, false);
    if (!data) std::abort();
    const std::string png(static_cast<const char*>(data), length);
    chart.ReleaseChartImageData(job);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 700, 460);
    cairo_t* cr = cairo_create(surface);
    for (auto _ : state) {
        cairo_surface_t* picture = DecodePng(png);
        cairo_save(cr);
        cairo_translate(cr, kChartFrame.Left().mValue, kChartFrame.Top().mValue);
        cairo_set_source_surface(cr, picture, 0, 0);
        cairo_paint(cr);
        cairo_restore(cr);
        cairo_surface_destroy(picture);
        cairo_surface_flush(surface);
    }
    state.counters["png_bytes"] = double(png.size());
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

}  // namespace

BENCHMARK(BM_ChartOf10000PointsDrawStatic)->Unit(benchmark::kMillisecond)->MinTime(2.0)->Repetitions(3);
BENCHMARK(BM_ChartOf10000PointsPngPaintedByCairo)->Unit(benchmark::kMillisecond)->MinTime(2.0)->Repetitions(3);
BENCHMARK(BM_ListOfTwentyViewersUntilPhotographed)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();
BENCHMARK(BM_OneViewLoadsTheTwentyPagesInTurn)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3)->UseRealTime();
// A set number of photographs: the main thread's part is short beside the worker's, which
// a least time would have run thousands of times.
BENCHMARK(BM_WebViewerPhotograph)->Unit(benchmark::kMillisecond)->Iterations(300)->Repetitions(3);
BENCHMARK(BM_WebViewerPhotographStored)->Unit(benchmark::kMillisecond)->Iterations(300)->Repetitions(3);
BENCHMARK(BM_WebKitSnapshotAlone)->Unit(benchmark::kMillisecond)->Iterations(300)->Repetitions(3);
BENCHMARK(BM_PhotographDrawnByTheRenderer)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_PhotographPixelsDrawn)->Unit(benchmark::kMillisecond)->MinTime(1.0);

int main(int argc, char** argv) {
    if (!Quarn::Platform::UI::InitializeUI()) return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
