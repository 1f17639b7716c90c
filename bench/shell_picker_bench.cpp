// A value list of 100,000 items shown in the shell's value-list picker and scrolled from top
// to bottom, beside a GtkListView over a GtkStringList of the same strings.
//
// Ours: the picker in a 320 by 216 window, its rows bound through a data source as the
// active object's delegate binds them: the title looked up in a title cache under its mutex
// (every title already fetched), the check mark set by a look in the selection, the font
// stepped down to fit. The peer: a GtkListView of labels over a GtkStringList, in a window
// of the same size. Each side is scrolled by the same 300 steps from the top to the
// bottom; a frame's cost is the step's own work plus the frame clock's paint of it; the
// time reported is the sum over the steps, with the mean and the slowest frame as counters.
//
// The second pair fetches each row's title of the same list, stored in a file as a custom
// value list on the field a window has in use: ours as the active object's delegate does it
// for a row the picker binds (the cache asked and missed, the item read through the field's
// value-list iterator by its index, made a string, cached, asked again), the peer the
// engine's iterator walking the list with GetNext alone. Both report the time per title; a
// third row reads the titles by position through the field's iterator alone, the engine's
// share of ours.
//
// Needs a display: run it through tools/shell-test-env (cairo renderer, no animations).
// QX_PICKER_BENCH_ITEMS sets the items (default 100,000).

#include "bench/usermodel_bench_fixture.h"

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/ValueLists/DBValueListIterPtr.h"
#include "DBEngine/ValueLists/tests/StoredValueLists.h"
#include "Mobile/QXClient-iPhone/Classes/App/MainThread.h"
#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"
#include "Mobile/QXClient-iPhone/Classes/Input/ActiveObject.h"
#include "Mobile/QXClient-iPhone/Classes/Input/ValueListPicker.h"
#include "Mobile/QXClient-iPhone/Classes/Windows/ClientWindow.h"
#include "Platform/UI/Application.h"
#include "QXLayout/Layouts/LayoutParts.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXLayout/Objects/LayoutObject.h"
#include "QXUserModel/DataEntry/DataEntryModel.h"

using namespace Quarn;

namespace {

constexpr int kSteps = 300;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "shell_picker_bench: %s\n", what);
    std::abort();
}

long Items() {
    const char* text = std::getenv("QX_PICKER_BENCH_ITEMS");
    const long items = text ? std::atol(text) : 100000;
    return items > 0 ? items : 100000;
}

std::string TitleOf(long i) { return "Value " + std::to_string(i + 1); }

double Now() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct FrameTimer {
    double begun = 0;
    double lastPaint = 0;
    long frames = 0;
    void Watch(GtkWidget* window) {
        GdkFrameClock* clock = gtk_widget_get_frame_clock(window);
        if (!clock) Fail("the window has no frame clock");
        g_signal_connect(clock, "before-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer self) {
                             static_cast<FrameTimer*>(self)->begun = Now();
                         }),
                         this);
        g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer self) {
                             auto* t = static_cast<FrameTimer*>(self);
                             t->lastPaint = Now() - t->begun;
                             ++t->frames;
                         }),
                         this);
    }
    double Next(GtkWidget* view) {
        const long before = frames;
        gtk_widget_queue_draw(view);
        while (frames == before) g_main_context_iteration(nullptr, TRUE);
        return lastPaint;
    }
};

GtkWidget* MakeWindow(GtkWidget* child) {
    GtkWidget* window = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), 320, 216);
    gtk_window_set_child(GTK_WINDOW(window), child);
    gtk_window_present(GTK_WINDOW(window));
    for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
    return window;
}

// The titles as the active object keeps them once fetched.
struct TitleCache {
    std::mutex mutex;
    std::map<long, std::string> titles;
    std::vector<long long> selection{3, 70000};
};

TitleCache& Cache() {
    static TitleCache* cache = [] {
        if (!Platform::UI::InitializeUI()) Fail("no display: run through tools/shell-test-env");
        auto* made = new TitleCache;
        for (long i = 0; i < Items(); ++i) made->titles.emplace(i, TitleOf(i));
        return made;
    }();
    return *cache;
}

template <typename Step>
void Scroll(benchmark::State& state, GtkWidget* window, GtkWidget* view, GtkAdjustment* v, Step step) {
    FrameTimer timer;
    timer.Watch(window);
    double total = 0, slowest = 0;
    long frames = 0;
    for (auto _ : state) {
        gtk_adjustment_set_value(v, 0);
        (void)timer.Next(view);
        double run = 0;
        for (int i = 1; i <= kSteps; ++i) {
            const double start = Now();
            const double to = (gtk_adjustment_get_upper(v) - gtk_adjustment_get_page_size(v)) * i / kSteps;
            gtk_adjustment_set_value(v, to);
            step();
            const double work = Now() - start;
            const double frame = work + timer.Next(view);
            run += frame;
            slowest = std::max(slowest, frame);
            ++frames;
        }
        total += run;
        state.SetIterationTime(run / 1000);
    }
    state.counters["ms_per_frame"] = frames ? total / double(frames) : 0;
    state.counters["slowest_ms"] = slowest;
}

void BM_ValueListPickerScroll(benchmark::State& state) {
    TitleCache& cache = Cache();
    ValueListPicker::DataSource source;
    source.rowCount = [] { return Items(); };
    source.bindRow = [&cache](ValueListPicker&, GtkWidget* cell, long row) {
        std::optional<std::string> title;
        {
            std::lock_guard<std::mutex> lock(cache.mutex);
            const auto found = cache.titles.find(row);
            if (found != cache.titles.end()) title = found->second;
        }
        const bool selected = std::find(cache.selection.begin(), cache.selection.end(), row) != cache.selection.end();
        ValueListPicker::bindValue(cell, title, selected);
    };
    ValueListPicker picker(std::move(source));
    GtkWidget* window = MakeWindow(picker.view());
    GtkWidget* scroller = gtk_widget_get_parent(picker.listView());
    GtkAdjustment* v = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroller));
    Scroll(state, window, scroller, v, [] {});
    gtk_window_set_child(GTK_WINDOW(window), nullptr);
    gtk_window_destroy(GTK_WINDOW(window));
}

void BM_GtkListViewScroll(benchmark::State& state) {
    (void)Cache();
    GtkStringList* strings = gtk_string_list_new(nullptr);
    for (long i = 0; i < Items(); ++i) gtk_string_list_append(strings, TitleOf(i).c_str());
    GtkListItemFactory* factory = gtk_signal_list_item_factory_new();
    g_signal_connect(factory, "setup", G_CALLBACK(+[](GtkSignalListItemFactory*, GtkListItem* item, gpointer) {
                         GtkWidget* label = gtk_label_new("");
                         gtk_label_set_xalign(GTK_LABEL(label), 0);
                         gtk_widget_set_size_request(label, -1, ValueListPicker::kRowHeight);
                         gtk_list_item_set_child(item, label);
                     }),
                     nullptr);
    g_signal_connect(factory, "bind", G_CALLBACK(+[](GtkSignalListItemFactory*, GtkListItem* item, gpointer) {
                         auto* text = GTK_STRING_OBJECT(gtk_list_item_get_item(item));
                         gtk_label_set_text(GTK_LABEL(gtk_list_item_get_child(item)), gtk_string_object_get_string(text));
                     }),
                     nullptr);
    GtkWidget* list = gtk_list_view_new(GTK_SELECTION_MODEL(gtk_no_selection_new(G_LIST_MODEL(strings))), factory);
    GtkWidget* scroll = gtk_scrolled_window_new();
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroll), list);
    GtkWidget* window = MakeWindow(scroll);
    GtkAdjustment* v = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroll));
    Scroll(state, window, scroll, v, [] {});
    gtk_window_destroy(GTK_WINDOW(window));
}

// ---- one title: through the cache, and the engine's iterator alone ----

constexpr DBDataType kFieldTypes[1] = {kDBText};

// A one-record file whose text field a form shows as a drop-down list of the items, the
// field in use.
struct TitleFixture : UMBench::Workspace {
    RefCountedObjPtr<DBFieldCatalog> catalog;
    std::vector<std::unique_ptr<DBField>> fields;
    std::vector<DBFieldSpec> specs;
    RefCountedObjPtr<DBRowSet> rows;
    HBSerialKey<5> list{std::in_place, 0};
    ClientWindow* window = nullptr;
    ActiveObject* active = nullptr;

    TitleFixture() : Workspace("qxshellpickerbenchXXXXXX", 64 * 1024) {
        HBPosition root;
        if (!root.SetAnchorToRoot(file.get())) Fail("no root");
        DBBench::MarkFieldCatalog(root, table);
        DBBench::DefineField(root, table, HBSerialKey<5>(1), kDBText);
        catalog = user->GetFieldCatalog(table);
        if (!catalog) Fail("no field catalog");
        DBBench::OpenFields(*catalog, table, kFieldTypes, 1, fields, specs);
        std::vector<uint64_t> ids = DBBench::WriteRecords(root, *user, table, specs, kFieldTypes, 1, [](DBData& value, long, int) {
            if (value.SetAsText(std::string(), Locale(Locale::kEnglish), kDBText) != 0) Fail("no value");
        });
        ListCommitted(root, ids);
        root.Disassociate();
        rows = MasterRows(1);
        std::u16string items;
        for (long i = 0; i < Items(); ++i) {
            const std::string title = TitleOf(i);
            if (i) items.push_back(u'\r');
            items.append(title.begin(), title.end());
        }
        list = ValueListTest::StoreValueList(*user, u"Values", {}, items);
        if (list == KUnknown) Fail("the value list could not be stored");
        HBSerialKey<7> layoutKey{std::in_place, 0};
        {
            QXLayout layout(user->GetLayoutCatalog(), KNull);
            if (layout.Create(nullptr) != 0) Fail("the layout could not be made");
            if (!layout.GetPartList().GetList()->AddPart(LayoutPart(LayoutPart::kBody, Coord(100))))
                Fail("the body part could not be added");
            LayoutObjectListIter objects = layout.GetObjectList(true);
            LayoutObject object(LayoutObject::kField);
            object.mBoundsRect = CoordRect(10, 10, 290, 40);
            object.SetFieldSpec(specs[0]);
            object.SetNumOfReps(1);
            object.SetDisplayType(1);
            if (!object.SetValueListKey(list)) Fail("the field takes no value list");
            if (objects.GetList()->Add(object, nullptr) != 0) Fail("the field could not be added");
            if (layout.Commit(true, nullptr) != 0) Fail("the layout could not be committed");
            layoutKey = layout.GetKey();
        }
        window = new ClientWindow(*user, layoutKey, nullptr, nullptr);
        window->SetActiveObject(window->CreateActiveObject());
        window->SetResultSet(rows.Get());
        session->AddWindow(*window);
        if (window->GetDataEntryModel().GotoObject(0, 1, 0, nullptr) != 0) Fail("the field could not be entered");
        active = dynamic_cast<ActiveObject*>(window->GetActiveObject());
        if (!active || active->GetObjIndex() != 0) Fail("the field is not in use");
        // Made when the picker is set up for the field, as the panel does.
        if (!active->GetValueList()) Fail("the field has no value list");
        if (active->GetValueListItemCount() < Items()) Fail("the field's list is not in use");
    }
};

TitleFixture& Titles() {
    static TitleFixture* fixture = [] {
        SetMainThread();
        return new TitleFixture;
    }();
    return *fixture;
}

void BM_TitleThroughTheCache(benchmark::State& state) {
    TitleFixture& f = Titles();
    const long items = Items();
    long fetched = 0;
    for (auto _ : state) {
        f.active->FlushCachedValueListItems();
        for (long row = 0; row < items; ++row) {
            bool other = false, edit = false;
            if (f.active->GetCachedValueListItem(row, other, edit)) Fail("a row was cached already");
            DBData value;
            if (!f.active->GetValueListItem(row, value, other, edit, false)) Fail("a row could not be read");
            f.active->AddCachedValueListItem(row, StringWithDBData(value));
            const std::optional<std::string> title = f.active->GetCachedValueListItem(row, other, edit);
            if (!title || title->empty()) Fail("a row was not cached");
            benchmark::DoNotOptimize(title->data());
            ++fetched;
        }
    }
    state.SetItemsProcessed(fetched);
    state.counters["per_title"] =
        benchmark::Counter(double(fetched), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ValueListIterGetNext(benchmark::State& state) {
    TitleFixture& f = Titles();
    // Made once, as the field's own is, with the same settings: the walk alone is timed.
    HBSerialKey<5> none{std::in_place, 0};
    none = KUnknown;
    DBValueListIterPtr iter(DBValueList(*f.user, f.list), *f.window->GetCursor(), none, kDBText,
                            Locale(Locale::kEnglish), false, true);
    if (!iter.Get()) Fail("the list has no iterator");
    DBValueListIter& walk = *iter.Get();
    long fetched = 0;
    for (auto _ : state) {
        walk.GetBegin(*f.window->GetCursor(), true);
        DBData display, value;
        long n = 0;
        while (walk.GetNext(display, value)) {
            benchmark::DoNotOptimize(display);
            ++n;
        }
        if (n < Items()) Fail("the iterator gave fewer items");
        fetched += n;
    }
    state.SetItemsProcessed(fetched);
    state.counters["per_title"] =
        benchmark::Counter(double(fetched), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The same reads by position alone, as the field's iterator gives them to the cache: what
// of ours is the engine's positional read rather than the cache around it.
void BM_ValueListIterGetValue(benchmark::State& state) {
    TitleFixture& f = Titles();
    DBValueListIter& field = *f.active->GetValueListIter()->Get();
    const long items = Items();
    long fetched = 0;
    for (auto _ : state) {
        DBData value;
        for (long row = 0; row < items; ++row) {
            if (!field.GetValue((unsigned long)row, value)) Fail("a row could not be read");
            benchmark::DoNotOptimize(value);
            ++fetched;
        }
    }
    state.SetItemsProcessed(fetched);
    state.counters["per_title"] =
        benchmark::Counter(double(fetched), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_TitleThroughTheCache)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_ValueListIterGetNext)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_ValueListIterGetValue)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_ValueListPickerScroll)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseManualTime();
BENCHMARK(BM_GtkListViewScroll)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseManualTime();
