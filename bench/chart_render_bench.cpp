// A line chart of a found set of 10,000 records (a text name as X, a number as Y) drawn
// at 640 x 400 through render jobs: cold (fresh caches: the data generated and the image
// drawn), drawing only (the kit renderer over data already generated) and cached (the
// image found in the bitmap cache).
//
// The peer is cairo stroking the same 10,000-point polyline on an equal surface and writing
// the PNG.
//
// QX_CHART_BENCH_RECORDS sets the number of records (default 10,000).

#include "bench/usermodel_bench_fixture.h"

#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Charting/BitmapCache/ChartBitmapCache.h"
#include "Charting/Calc/ChartTempCalcs.h"
#include "Charting/Render/ChartHighLevelRenderer.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Schema/DBSchema.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sets/DBResultSet.h"

using namespace Quarn;

namespace {

// Times the chart renderer at three depths, with a cairo line as the peer. A shared fixture writes
// the records, names the table and fields in the schema, makes a found set and fills the data,
// format and bitmap definitions that the renderers are given. The cold and cached benchmarks send
// the same render job through the high-level renderer and differ only in whether the two caches
// are made per iteration or kept. The draw-only benchmark fills a data container once and then
// drives the kit renderer directly. Setup and rendering failures abort the process, so no timing
// comes from a failed render.
long Records() {
    static const long records = DBBench::RecordsFrom("QX_CHART_BENCH_RECORDS", 10000);
    return records;
}

constexpr int kWidth = 640, kHeight = 400;
const char kFont[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char kBoldFont[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
// Both arrays below are indexed by field number from 0, while a field's key is that number plus 1:
// Name has key 1 and A has key 2. DefineField and NameSchema must use the same keys.
constexpr int kFields = 2;
constexpr DBDataType kTypes[kFields] = {kDBText, kDBNumber};
const char* const kNames[kFields] = {"Name", "A"};

std::string NameOf(long i) { return "item " + std::to_string(i); }
// A wave with a ripple, in hundredths (as the file stores them).
double NumberOf(long i) { return std::round((50 + 40 * std::sin(double(i) * 0.01) + 5 * std::sin(double(i) * 0.37)) * 100) / 100; }

unistring Units(const char* text) {
    unistring out;
    out.ConvertFromStdString(text, 1);
    return out;
}

// The base class is constructed first and supplies the file, user and table used here. The
// definitions refer to the found set by its key and the formulas come from calcs, so both are kept
// as members for as long as the definitions are in use.
struct Fixture : UMBench::Workspace {
    RefCountedObjPtr<DBFieldCatalog> catalog;
    std::vector<std::unique_ptr<DBField>> fields;
    std::vector<DBFieldSpec> specs;
    HBSerialKey<5> occurrence{std::in_place, 0};
    DBResultSetPtr found;
    QXChart::ChartTempCalcs calcs;
    QXChart::ChartDataDefinition data;
    QXChart::ChartFormatDefinition format;
    QXChart::ChartBitmapDefinition bitmap;

    Fixture() : Workspace("qxchartrenderXXXXXX", 64 * 1024) {
        HBPosition root;
        if (!root.SetAnchorToRoot(file.get())) std::abort();
        DBBench::MarkFieldCatalog(root, table);
        {
            DBBench::Path member{std::in_place, 0};
            member.Concat(KTableCatalog, KItems, table);
            HBPosition node;
            node.SetAnchor(root, member);
            node.Disassociate();
        }
        // The fields get only a key and a type here; their names follow in NameSchema.
        for (int f = 0; f < kFields; ++f) DBBench::DefineField(root, table, HBSerialKey<5>(uint64_t(f + 1)), kTypes[f]);
        catalog = user->GetFieldCatalog(table);
        if (!catalog) std::abort();
        DBBench::OpenFields(*catalog, table, kTypes, kFields, fields, specs);
        std::vector<uint64_t> ids =
            DBBench::WriteRecords(root, *user, table, specs, kTypes, Records(), [&](DBData& value, long i, int f) {
                if (kTypes[f] == kDBText) {
                    if (value.SetAsText(NameOf(i), Locale(Locale::kEnglish), kDBText) != 0) std::abort();
                } else {
                    char text[32];
                    // Two decimals match the rounding in NumberOf, so the stored number equals the
                    // one the cairo peer draws: record 1 gives 52.21 in both. The text is read
                    // with the English locale, which expects the decimal point printed here.
                    std::snprintf(text, sizeof text, "%.2f", NumberOf(i));
                    if (value.SetAsText(std::string(text), Locale(Locale::kEnglish), kDBNumber) != 0) std::abort();
                }
            });
        ListCommitted(root, ids);
        root.Disassociate();
        (void)MasterRows(Records());
        // Has to come before the found set and the calculations: it sets the occurrence key that
        // both are given, and the names Main::Name and Main::A resolve only once they are in the
        // schema.
        NameSchema();

        if (found.Reset(*user, occurrence, HBSerialKey<5>{std::in_place, 0}, nullptr, false) != 0 || !found)
            std::abort();
        // Puts all records into the found set, so the chart has one point per record.
        found->IncludeAll(false);
        calcs.AllocateRoomFor(3);
        const char* texts[] = {"Main::Name", "Main::A", "\"Amounts\""};
        // Index 0 becomes the X series, 1 the Y series and 2 the quoted title text given to the
        // format. Each formula is fetched at once, so a text that does not compile stops the setup
        // instead of a later render.
        for (int i = 0; i < 3; ++i)
            if (!calcs.SetAtIndex(Units(texts[i]), occurrence, *user, user->GetLocale(), 0, i) || !calcs.GetFromIndex(i))
                std::abort();
        data.SetFileUser(user.Get());
        data.SetTableAliasKey(occurrence);
        // The same user, occurrence, found set and locale are given to the data and the format
        // definition; change them together.
        data.SetRowSetKey(found->GetListKey());
        data.SetSeriesSource(QXChart::SeriesSource(2));
        data.SetRowKey(DBRow::MakeKey(KBegin));
        data.SetLocale(user->GetLocale());
        data.SetXSeriesCalc(Units(texts[0]));
        data.SetXSeriesFormula(calcs.GetFromIndex(0));
        data.SetYSeriesCalc(Units(texts[1]), 0);
        data.SetYSeriesFormula(calcs.GetFromIndex(1), 0);

        format.SetFileUser(user.Get());
        format.SetTableAliasKey(occurrence);
        format.SetRowSetKey(found->GetListKey());
        format.SetRowKey(HBSerialKey<9>(uint64_t(1)));
        format.SetLocale(user->GetLocale());
        format.SetChartType(QXChart::ChartType(2));
        format.SetChartStyle(QXChart::ChartStyle(0));
        format.SetChartAppearance(QXChart::ChartAppearance(0));
        format.Background().SetColour1(1, 1, 1);
        // All six texts get the same regular and bold files and size, so no text depends on a
        // default font.
        for (auto* text : {&format.ChartTitleText(), &format.XAxisTitleText(), &format.XAxisLabelText(),
                           &format.YAxisTitleText(), &format.YAxisLabelText(), &format.LegendText()}) {
            text->FontDefinition().SetFullPath(kFont);
            text->FontDefinition().SetFullPathForBold(kBoldFont);
            text->FontDefinition().SetIsBoldAvailable(true);
            text->FontDefinition().SetPointSize(11);
        }
        format.SetCalcForID(0, Units(texts[2]));
        format.SetCalcFormulaForID(0, RefCountedObjPtr<DBCalcFormula>(calcs.GetFromIndex(2)));
        // The same size as the peer's surface, so both sides encode an equal number of pixels.
        bitmap.setWidth(kWidth);
        bitmap.setHeight(kHeight);
        std::fprintf(stderr, "chart_render_bench: %ld records\n", Records());
    }

    // Adds an occurrence called Main for the table and names the two fields. The occurrence and
    // each field are committed one by one, and the schema last of all, to take them in together.
    void NameSchema() {
        DBSchema schema(*user);
        DBTableAliasCatalog& occurrences = schema.GetTableAliasCatalog();
        if (occurrences.Open() != 0) std::abort();
        DBTableAlias alias(occurrences, KNull);
        if (alias.Create(nullptr) != 0 || alias.SetName(Units("Main")) != 0) std::abort();
        HBSerialKey<5> local{std::in_place, 0};
        // Marks the table as belonging to this same file before the occurrence is pointed at it.
        local = KLocalToFile;
        alias.SetDefinition(local, table);
        if (alias.Commit(true, nullptr) != 0) std::abort();
        occurrence = alias.GetKey();
        DBFieldCatalog* named = schema.GetFieldCatalog(table, false);
        // The catalog may come back already open, so it is opened only when it is not.
        if (!named || (!named->IsOpen() && named->Open() != 0)) std::abort();
        for (int f = 0; f < kFields; ++f) {
            DBField field(*named, HBSerialKey<5>(uint64_t(f + 1)));
            if (field.Open() != 0 || field.SetName(Units(kNames[f])) != 0 || field.Commit(true, nullptr) != 0)
                std::abort();
        }
        if (schema.Commit(nullptr) != 0) std::abort();
    }
};

// The records are written at the first call, which each benchmark makes ahead of its timed loop,
// so the setup is not measured.
Fixture& Shared() {
    static Fixture* fixture = new Fixture;  // lives to the end of the process
    return *fixture;
}

// One job as the chart layout object runs it; the PNG's size.
unsigned long RenderOnce(QXChart::ChartHighLevelRenderer& renderer, const Fixture& f) {
    QXChart::ChartRenderJobHandle job;
    if (renderer.BeginChartRenderJob(job, &f.data, &f.format, &f.bitmap) != 0) std::abort();
    float progress = 0;
    // The job has to finish within this one call: a result other than 6 aborts, and there is no
    // loop to continue it.
    if (renderer.ContinueChartRenderJob(job, 0.0f, progress, true) != 6) std::abort();
    void* bytes = nullptr;
    unsigned long size = 0;
    // A missing or empty image counts as a failure as well, not only an error code.
    if (renderer.GetRenderedData(job, bytes, size) != 0 || !bytes || size == 0) std::abort();
    renderer.EndChartRenderJob(job);
    return size;
}

void BM_RenderCold(benchmark::State& state) {
    Fixture& f = Shared();
    for (auto _ : state) {
        // Both caches are new in each iteration, so neither data nor image can be reused. Each
        // object is given the address of the one before it, and since they are destroyed in
        // reverse order no pointer outlives its target.
        QXChart::ChartDataCache data;
        QXChart::ChartBitmapCache bitmaps(&data);
        QXChart::ChartHighLevelRenderer renderer(&bitmaps);
        benchmark::DoNotOptimize(RenderOnce(renderer, f));
    }
}

void BM_RenderDrawOnly(benchmark::State& state) {
    Fixture& f = Shared();
    QXChart::Kit_ChartDataContainer container;
    QXChart::ChartDataGenerator generator;
    // The data is generated once, before timing starts, and the loop only reads the container.
    if (generator.BeginChartGeneration(container, f.data) != 0) std::abort();
    float progress = 0;
    if (generator.GenerateChartData(0.0f, progress, true) != 5) std::abort();
    generator.EndChartGeneration();
    // One X label per record shows that the generator went through the whole found set; a partial
    // one would make the drawing look too fast.
    if (container.GetXLabels().size() != size_t(Records())) std::abort();
    for (auto _ : state) {
        // A new renderer per iteration, so nothing drawn earlier is carried over within it.
        QXChart::Kit_ChartRenderer renderer;
        if (renderer.BeginChartRendering(&container, &f.format, &f.bitmap) != 0) std::abort();
        if (renderer.RenderChartData(0.0f, progress, true, false) != 6) std::abort();
        void* bytes = nullptr;
        unsigned long size = 0;
        QXChart::ChartTooltipsHandle tips;
        renderer.EndChartRendering(bytes, size, tips);
        benchmark::DoNotOptimize(size);
        // The image buffer is handed over to the caller at the end of rendering; without this each
        // iteration would leak one PNG.
        std::free(bytes);
    }
}

void BM_RenderCached(benchmark::State& state) {
    Fixture& f = Shared();
    // These live outside the loop, unlike in BM_RenderCold. The untimed render below fills them,
    // so each timed job asks for an image that has already been made.
    QXChart::ChartDataCache data;
    QXChart::ChartBitmapCache bitmaps(&data);
    QXChart::ChartHighLevelRenderer renderer(&bitmaps);
    (void)RenderOnce(renderer, f);
    for (auto _ : state) benchmark::DoNotOptimize(RenderOnce(renderer, f));
}

void BM_CairoLinePeer(benchmark::State& state) {
    std::vector<double> values;
    // Computed before the loop, so the peer's time holds only drawing and encoding.
    for (long i = 0; i < Records(); ++i) values.push_back(NumberOf(i));
    for (auto _ : state) {
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
        cairo_t* cr = cairo_create(surface);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        const double step = double(kWidth) / double(values.size());
        for (size_t i = 0; i < values.size(); ++i) {
            // With 10,000 records a step is 640 / 10000 = 0.064, so x runs from 0.032 to 639.968
            // and about 16 points share a pixel column. The value 50 of record 0 lands at y = 400
            // - 200 = 200.
            const double x = (double(i) + 0.5) * step, y = kHeight - values[i] / 100 * kHeight;
            i == 0 ? cairo_move_to(cr, x, y) : cairo_line_to(cr, x, y);
        }
        cairo_set_source_rgb(cr, 0.2, 0.4, 0.8);
        cairo_set_line_width(cr, 1);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        cairo_stroke(cr);
        // The surface keeps its own reference, so it can still be written out after the context is
        // gone.
        cairo_destroy(cr);
        std::string png;
        cairo_surface_write_to_png_stream(
            surface,
            [](void* closure, const unsigned char* data, unsigned int length) {
                static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
                return CAIRO_STATUS_SUCCESS;
            },
            &png);
        cairo_surface_destroy(surface);
        benchmark::DoNotOptimize(png.size());
    }
}

}  // namespace

// Each benchmark is run five times and only the summary figures are printed, which evens out the
// noise of single runs.
BENCHMARK(BM_RenderCold)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_RenderDrawOnly)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
// Reported in microseconds, unlike the others, as a job answered from the cache skips the drawing.
BENCHMARK(BM_RenderCached)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_CairoLinePeer)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
