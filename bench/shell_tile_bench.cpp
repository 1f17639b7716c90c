// Tiles over a list view of 1,000 records of three text fields, at render scales 1 and 2:
// each tile laid out, requested, drawn through the drawing context and the renderers as the
// engine thread draws it, and shown as a texture, all on one thread. The peer is cairo and
// pango drawing the same row bands and texts (formatted beforehand) into one surface per
// tile of the same size.
//
// The main thread's share of a tile (the request and the texture made from the drawn
// pixels, with its generation test) beside GdkMemoryTexture creation alone over the same
// pixels; and a frame of the mirror of a window beside the window's paintable alone.

#include "bench/usermodel_bench_fixture.h"

#include <benchmark/benchmark.h>
#include <cairo.h>
#include <gtk/gtk.h>
#include <pango/pangocairo.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Schema/DBFontCatalog.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/DrawContext.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/LayoutStyledText.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/MirrorView.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/TiledView.h"
#include "QXLayout/Layouts/LayoutParts.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXLayout/Objects/LayoutObject.h"
#include "QXLayout/Objects/TLayoutObjectAttrs.h"
#include "QXUserModel/DataEntry/DataEntryView.h"
#include "QXUserModel/Drawing/LVPartInstanceManager.h"
#include "QXUserModel/Windows/QXWindowModel.h"

using namespace Quarn;

namespace {

constexpr int kRecords = 1000, kFields = 3;
constexpr float kRowHeight = 20, kFieldWidth = 100, kFieldHeight = 18;
constexpr float kListWidth = kFields * kFieldWidth;
constexpr DBDataType kTypes[kFields] = {kDBText, kDBText, kDBText};
constexpr int kFontSize = 12;

[[noreturn]] void Fail(const char* why) {
    std::fprintf(stderr, "shell_tile_bench: %s\n", why);
    std::abort();
}

std::string Shown(long i, int f) { return "record " + std::to_string(i + 1) + " field " + std::to_string(f + 1); }

struct Fixture : UMBench::Workspace {
    RefCountedObjPtr<DBFieldCatalog> catalog;
    std::vector<std::unique_ptr<DBField>> fields;
    std::vector<DBFieldSpec> specs;
    RefCountedObjPtr<DBRowSet> rows;
    QXWindowModel* window = nullptr;
    std::string family;

    Fixture() : Workspace("qxshelltilebenchXXXXXX", 64 * 1024) {
        HBPosition root;
        if (!root.SetAnchorToRoot(file.get())) Fail("no root");
        DBBench::MarkFieldCatalog(root, table);
        for (int f = 0; f < kFields; ++f) DBBench::DefineField(root, table, HBSerialKey<5>(uint64_t(f + 1)), kTypes[f]);
        catalog = user->GetFieldCatalog(table);
        if (!catalog) Fail("no field catalog");
        DBBench::OpenFields(*catalog, table, kTypes, kFields, fields, specs);
        std::vector<uint64_t> ids =
            DBBench::WriteRecords(root, *user, table, specs, kTypes, kRecords, [&](DBData& value, long i, int f) {
                if (value.SetAsText(Shown(i, f), Locale(Locale::kEnglish), kDBText) != 0) Fail("no value");
            });
        ListCommitted(root, ids);
        root.Disassociate();
        rows = MasterRows(kRecords);

        HBSerialKey<7> layoutKey{std::in_place, 0};
        {
            QXLayout layout(user->GetLayoutCatalog(), KNull);
            if (layout.Create(nullptr) != 0) Fail("the list layout could not be made");
            LayoutPart body(LayoutPart::kBody, Coord(kRowHeight));
            body.mDef.mFill = FillStyle{kPatternSolid, 0, kColorWhite};
            if (!layout.GetPartList().GetList()->AddPart(body)) Fail("the body part could not be added");
            LayoutObjectListIter list = layout.GetObjectList(true);
            for (int f = 0; f < kFields; ++f) {
                LayoutObject object(LayoutObject::kField);
                object.mBoundsRect = CoordRect(f * kFieldWidth, 1, f * kFieldWidth + kFieldWidth - 2, 1 + kFieldHeight);
                object.SetFieldSpec(specs[size_t(f)]);
                object.SetNumOfReps(1);
                const short index = list.GetList()->Add(object, nullptr);
                if (index < 0) Fail("a field could not be added");
                TLayoutObjectAttrs attrs;
                attrs.Init(user->GetLocale(), 0, kFontSize);
                attrs.textFormat.mSize = int16_t(kFontSize);
                attrs.drawFormat.linePat = kPatternNone;
                attrs.drawFormat.lineWidth = 0;
                attrs.drawFormat.fillPat = kPatternNone;
                if (!list.GetList()->GetObjPtr(index)->SetExtendedAttrs(*list.GetList(), attrs))
                    Fail("attributes could not be stored");
            }
            if (layout.Commit(true, nullptr) != 0) Fail("the list layout could not be committed");
            layoutKey = layout.GetKey();
        }
        window = new QXWindowModel(*user, layoutKey, nullptr, nullptr);
        window->SetActiveObject(window->CreateActiveObject());
        window->SetResultSet(rows.Get());
        session->AddWindow(*window);
        if (window->DataEntryView::SetViewStyle(DataEntryView::kListView, true) != 0) Fail("no list view");
        LVPartInstanceManager* manager = window->GetPartInstanceManager();
        if (!manager) Fail("no part instances");
        std::unique_ptr<DBCursor> first = window->GetCursor()->MakeCursor();
        if (!first->Get(1)) Fail("no first record");
        manager->RebuildPartIndexMap();
        manager->RebuildPartInstanceList(first->GetRow(), Coord(kRowHeight * kRecords), true);
        if (manager->GetPartInstances().size() != size_t(kRecords)) Fail("not every record has its band");
        DBFontEntry font(*user->GetFontCatalog(), uint16_t(0));
        family = GetFontFamilyName(font.GetName());
    }
};

Fixture& Shared() {
    static Fixture* fixture = new Fixture;  // lives to the end of the process
    return *fixture;
}

// The list drawn as a record view's body draws it.
class ListSource : public TileSource {
public:
    void DrawContent(const DrawTileMsg& msg, cairo_t* cr) override {
        Fixture& f = Shared();
        DrawContext context(DrawContextBase::GetInitialDrawParams(*f.window), *f.window, *f.window->GetCursor(), cr,
                            CoordRect(CoordPoint(float(msg.cell.x), float(msg.cell.y)),
                                      CoordSize(float(msg.cell.width), float(msg.cell.height))));
        context.DrawMultiRowView();
    }
};

// The engine thread's half left out of the main thread's measure: the white ground alone.
class PlainSource : public TileSource {
public:
    void DrawContent(const DrawTileMsg&, cairo_t*) override {}
};

// A tiled view seen through a window that the benchmark moves down the list.
class ListView : public MultiTiledView {
public:
    explicit ListView(std::shared_ptr<TileSource> source = std::make_shared<ListSource>())
        : MultiTiledView(std::move(source), 0) {
        this->source()->attached.store(true);
    }
    TileRect getVisibleBounds() const override { return TileRectIntersection(window, {0, 0, kListWidth, kRowHeight * kRecords}); }
    TileRect getRetainableBounds() const override { return window; }
    bool HasSuperview() const override { return true; }
    TileRect window{0, 0, 320, 480};
};

// The answers of the engine thread's half, run by hand as the main loop would.
std::vector<std::function<void()>>& Answers() {
    static std::vector<std::function<void()>> answers;
    return answers;
}

void InstallHops() {
    DrawTileMsgQueue& queue = DrawTileMsgQueue::Shared();
    queue.postDrain = nullptr;
    queue.postMain = [](std::function<void()> call) { Answers().push_back(std::move(call)); };
    gIgnoreNeedsDisplay.store(false);
}

void RunAnswers() {
    std::vector<std::function<void()>> calls;
    calls.swap(Answers());
    for (auto& call : calls) call();
}

// The window's steps down the list: each shows new cells (the retainable area is the window
// alone, so the cells left behind are reused).
template <typename Cell>
void ForEachStep(float scale, Cell&& cell) {
    const double th = std::ceil(512 / scale), tw = std::ceil(512 / scale);
    for (double y = 0; y < kRowHeight * kRecords; y += th)
        for (double x = 0; x < kListWidth; x += tw) cell(TileRect{x, y, tw, th});
}

void BM_TilesThroughTheQueue(benchmark::State& state) {
    Shared();
    InstallHops();
    const float scale = float(state.range(0));
    long tiles = 0;
    for (auto _ : state) {
        ListView view;
        view.setCurrentTileScale(scale);
        ForEachStep(scale, [&](const TileRect& cell) {
            view.window = {cell.x, cell.y, 1, 1};  // exactly the one cell
            view.layoutTilesForScale(scale);
            view.DisplayMarkedTiles();
            DrawTileMsgQueue::Shared().processTileQueue();
            RunAnswers();
            ++tiles;
        });
        for (const auto& tile : view.tiles())
            if (!tile->lastImage) Fail("a tile was not drawn");
    }
    state.SetItemsProcessed(tiles);
}

// The renderers alone into one surface per tile, no queue: what of the difference to the
// peer is the drawing's and what the tiles'.
void BM_TilesDrawnByTheRenderersAlone(benchmark::State& state) {
    Shared();
    const float scale = float(state.range(0));
    ListSource source;
    long tiles = 0;
    for (auto _ : state) {
        ForEachStep(scale, [&](const TileRect& cell) {
            cairo_surface_t* surface =
                cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(cell.width * scale), int(cell.height * scale));
            cairo_t* cr = cairo_create(surface);
            cairo_set_source_rgb(cr, 1, 1, 1);
            cairo_paint(cr);
            cairo_scale(cr, scale, scale);
            cairo_translate(cr, -cell.x, -cell.y);
            DrawTileMsg msg;
            msg.cell = cell;
            source.DrawContent(msg, cr);
            cairo_destroy(cr);
            cairo_surface_flush(surface);
            benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
            cairo_surface_destroy(surface);
            ++tiles;
        });
    }
    state.SetItemsProcessed(tiles);
}

void BM_TilesDrawnDirectly(benchmark::State& state) {
    Fixture& f = Shared();
    const float scale = float(state.range(0));
    std::vector<std::vector<std::string>> shown(kRecords);
    for (long i = 0; i < kRecords; ++i)
        for (int field = 0; field < kFields; ++field) shown[size_t(i)].push_back(Shown(i, field));
    PangoFontDescription* desc = pango_font_description_new();
    pango_font_description_set_family(desc, f.family.c_str());
    pango_font_description_set_absolute_size(desc, kFontSize * PANGO_SCALE);
    long tiles = 0;
    for (auto _ : state) {
        ForEachStep(scale, [&](const TileRect& cell) {
            const int w = int(cell.width * scale), h = int(cell.height * scale);
            cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
            cairo_t* cr = cairo_create(surface);
            cairo_set_source_rgb(cr, 1, 1, 1);
            cairo_paint(cr);
            cairo_scale(cr, scale, scale);
            cairo_translate(cr, -cell.x, -cell.y);
            PangoLayout* layout = pango_cairo_create_layout(cr);
            pango_layout_set_font_description(layout, desc);
            const long first = std::max(0L, long(cell.y / kRowHeight));
            const long last = std::min(long(kRecords), long(std::ceil(cell.MaxY() / kRowHeight)));
            for (long i = first; i < last; ++i) {
                const double top = i * kRowHeight;
                cairo_set_source_rgb(cr, 1, 1, 1);
                cairo_rectangle(cr, 0, top, kListWidth, kRowHeight);
                cairo_fill(cr);
                cairo_set_source_rgb(cr, 0, 0, 0);
                for (int field = 0; field < kFields; ++field) {
                    const double left = field * kFieldWidth;
                    if (left >= cell.MaxX() || left + kFieldWidth <= cell.x) continue;
                    cairo_save(cr);
                    cairo_rectangle(cr, left, top + 1, kFieldWidth - 2, kFieldHeight);
                    cairo_clip(cr);
                    pango_layout_set_text(layout, shown[size_t(i)][size_t(field)].c_str(), -1);
                    cairo_move_to(cr, left, top + 1);
                    pango_cairo_show_layout(cr, layout);
                    cairo_restore(cr);
                }
            }
            g_object_unref(layout);
            cairo_destroy(cr);
            cairo_surface_flush(surface);
            benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
            cairo_surface_destroy(surface);
            ++tiles;
        });
    }
    pango_font_description_free(desc);
    state.SetItemsProcessed(tiles);
}

// The main thread's share: a tile's request made and queued, and its drawn pixels shown as
// a texture after the generation test; the engine thread's drawing is left out of the time.
void BM_MainThreadPerTile(benchmark::State& state) {
    InstallHops();
    ListView view(std::make_shared<PlainSource>());
    view.window = {0, 0, 1, 1};
    view.layoutTilesForScale(1);
    if (view.tiles().size() != 1) Fail("one tile expected");
    const std::shared_ptr<MultiTile> tile = view.tiles()[0];
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        tile->display();
        auto elapsed = std::chrono::steady_clock::now() - start;
        DrawTileMsgQueue::Shared().processTileQueue();
        const auto answer = std::chrono::steady_clock::now();
        RunAnswers();
        elapsed += std::chrono::steady_clock::now() - answer;
        if (!tile->lastImage) Fail("the tile was not shown");
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_MemoryTextureAlone(benchmark::State& state) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 512, 512);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    GdkTexture* kept = nullptr;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        GBytes* bytes = g_bytes_new_static(cairo_image_surface_get_data(surface), size_t(stride) * 512);
        GdkTexture* texture = gdk_memory_texture_new(512, 512, GDK_MEMORY_DEFAULT, bytes, size_t(stride));
        g_bytes_unref(bytes);
        // The previous picture let go, as a tile's is.
        if (kept) g_object_unref(kept);
        kept = texture;
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    if (kept) g_object_unref(kept);
    cairo_surface_destroy(surface);
    state.SetItemsProcessed(state.iterations());
}

// A window like the program's at the device's size, shown and drawn once, for the mirror:
// a column of labels over the whole height.
GtkWidget* ShownWindow() {
    static GtkWidget* window = [] {
        if (!gtk_init_check()) return static_cast<GtkWidget*>(nullptr);
        GtkWidget* w = gtk_window_new();
        gtk_window_set_default_size(GTK_WINDOW(w), 320, 480);
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
        for (int i = 0; i < 24; ++i) gtk_box_append(GTK_BOX(box), gtk_label_new(Shown(i, 0).c_str()));
        gtk_window_set_child(GTK_WINDOW(w), box);
        gtk_window_present(GTK_WINDOW(w));
        for (int i = 0; i < 2000 && !(gtk_widget_get_mapped(w) && gtk_widget_get_width(w) > 0); ++i)
            g_main_context_iteration(nullptr, FALSE);
        for (int i = 0; i < 200; ++i) g_main_context_iteration(nullptr, FALSE);
        return w;
    }();
    return window;
}

// The picture drawn as the cairo renderer draws a frame of a 1024 x 768 screen.
void Render(GtkSnapshot* snapshot, cairo_surface_t* screen) {
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    cairo_t* cr = cairo_create(screen);
    if (node) gsk_render_node_draw(node, cr);
    cairo_destroy(cr);
    cairo_surface_flush(screen);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(screen));
    if (node) gsk_render_node_unref(node);
}

constexpr MirrorScales kMirrorScales{1.0f, 1.6f, 1024.0f / 480};

// A frame of the mirror on a 1024 x 768 screen: the toplevels found, the picture placed and
// scaled, drawn; beside the window's paintable alone drawn at the same scale there.
void BM_MirrorFrame(benchmark::State& state) {
    GtkWidget* window = ShownWindow();
    if (!window) return state.SkipWithError("no display");
    cairo_surface_t* screen = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1024, 768);
    std::map<GtkWidget*, GdkPaintable*> paintables;
    for (auto _ : state) {
        GtkSnapshot* snapshot = gtk_snapshot_new();
        SnapshotMirrorFrame(snapshot, 1024, 768, kMirrorScales, 1, window, nullptr, nullptr, paintables);
        Render(snapshot, screen);
    }
    for (auto& [w, paintable] : paintables) g_object_unref(paintable);
    cairo_surface_destroy(screen);
    state.SetItemsProcessed(state.iterations());
}

void BM_MirrorPaintableAlone(benchmark::State& state) {
    GtkWidget* window = ShownWindow();
    if (!window) return state.SkipWithError("no display");
    cairo_surface_t* screen = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1024, 768);
    GdkPaintable* paintable = gtk_widget_paintable_new(window);
    for (auto _ : state) {
        GtkSnapshot* snapshot = gtk_snapshot_new();
        const graphene_point_t at = GRAPHENE_POINT_INIT(256, 0);
        gtk_snapshot_translate(snapshot, &at);
        gtk_snapshot_scale(snapshot, kMirrorScales.viewScalePortrait, kMirrorScales.viewScalePortrait);
        gdk_paintable_snapshot(paintable, snapshot, 320, 480);
        Render(snapshot, screen);
    }
    g_object_unref(paintable);
    cairo_surface_destroy(screen);
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_MirrorFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MirrorPaintableAlone)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TilesThroughTheQueue)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TilesDrawnByTheRenderersAlone)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TilesDrawnDirectly)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
// Fixed counts: the untimed half of each iteration would otherwise run for minutes.
BENCHMARK(BM_MainThreadPerTile)->UseManualTime()->Iterations(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemoryTextureAlone)->UseManualTime()->Iterations(5000)->Unit(benchmark::kMicrosecond);
