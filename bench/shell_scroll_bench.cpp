// A list window of 100,000 records scrolled on screen beside GTK's own list view.
//
// Ours: the shell's window view controller showing a list window (one 20-point body a
// record) in a 320 by 480 window; each of 300 steps scrolls the view 200 points down as a
// user's scroll does (the scroll view's offset moved, the controller's follow-up run), runs
// the window's tick (which moves the list's stretch of records on at its end) and waits
// for the frame that shows it. The peer: a GtkListView of as many rows of labels, each the
// record's text, in a window of the same size, scrolled by the same 300 steps.
//
// A frame's cost is the step's own work plus the frame clock's paint of it (from before
// its paint to after it), so that the display's refresh pace is not measured; the time
// reported is the sum over the 300 steps, with the mean and the slowest frame as counters.
//
// Needs a display: run it through tools/shell-test-env (cairo renderer, no animations).
// QX_SCROLL_BENCH_RECORDS sets the records (default 100,000).

#include "bench/usermodel_bench_fixture.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "Mobile/QXClient-iPhone/Classes/App/MainThread.h"
#include "Mobile/QXClient-iPhone/Classes/Windows/ClientViewController.h"
#include "Mobile/QXClient-iPhone/Classes/Windows/ClientWindow.h"
#include "Platform/UI/Application.h"
#include "QXLayout/Layouts/LayoutParts.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXLayout/Layouts/QXLayoutCatalog.h"
#include "QXUserModel/Windows/QXWindowModel.h"

using namespace Quarn;

namespace {

constexpr DBDataType kTypes[1] = {kDBText};
constexpr int kSteps = 300;
constexpr double kStep = 200;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "shell_scroll_bench: %s\n", what);
    std::abort();
}

std::string TextOf(long i) { return "Record " + std::to_string(i + 1); }

double Now() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The paint of each frame of a window, timed by its frame clock.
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
    // Waits for the next painted frame; its paint time.
    double Next(GtkWidget* view) {
        const long before = frames;
        gtk_widget_queue_draw(view);
        while (frames == before) g_main_context_iteration(nullptr, TRUE);
        return lastPaint;
    }
};

GtkWidget* MakeWindow(GtkWidget* child) {
    GtkWidget* window = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), 320, 480);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    gtk_window_set_child(GTK_WINDOW(window), child);
    gtk_window_present(GTK_WINDOW(window));
    while (!gtk_widget_get_mapped(child) || gtk_widget_get_height(child) < 400) g_main_context_iteration(nullptr, TRUE);
    return window;
}

struct Fixture : UMBench::Workspace {
    long records;
    RefCountedObjPtr<DBFieldCatalog> catalog;
    std::vector<std::unique_ptr<DBField>> fields;
    std::vector<DBFieldSpec> specs;
    RefCountedObjPtr<DBRowSet> rows;
    ClientViewController controller;
    ClientWindow* window = nullptr;
    GtkWidget* shown = nullptr;

    explicit Fixture(long count)
        : Workspace("qxscrollbenchXXXXXX", std::max(64ul * 1024, static_cast<unsigned long>(count) / 4)), records(count) {
        if (!Platform::UI::InitializeUI()) Fail("no display: run through tools/shell-test-env");
        SetMainThread();
        ClientViewController::SetShared(&controller);
        HBPosition root;
        if (!root.SetAnchorToRoot(file.get())) std::abort();
        DBBench::MarkFieldCatalog(root, table);
        DBBench::DefineField(root, table, HBSerialKey<5>(1), kDBText);
        catalog = user->GetFieldCatalog(table);
        if (!catalog) std::abort();
        DBBench::OpenFields(*catalog, table, kTypes, 1, fields, specs);
        std::vector<uint64_t> ids = DBBench::WriteRecords(root, *user, table, specs, kTypes, records,
                                                          [&](DBData& value, long i, int) {
                                                              if (value.SetAsText(TextOf(i), Locale(Locale::kEnglish),
                                                                                  kDBText) != 0)
                                                                  std::abort();
                                                          });
        ListCommitted(root, ids);
        root.Disassociate();
        rows = MasterRows(records);

        HBSerialKey<7> layoutKey{std::in_place, 0};
        {
            QXLayout layout(user->GetLayoutCatalog(), KNull);
            if (layout.Create(nullptr) != 0) Fail("the layout could not be made");
            if (!layout.GetPartList().GetList()->AddPart(LayoutPart(LayoutPart::kBody, Coord(20))))
                Fail("no body part could be added");
            if (layout.Commit(true, nullptr) != 0) Fail("the layout could not be committed");
            layoutKey = layout.GetKey();
        }
        window = new ClientWindow(*user, layoutKey, nullptr, nullptr);
        window->SetActiveObject(window->CreateActiveObject());
        window->SetResultSet(rows.Get());
        user->AddTableReference(*window, table);
        session->AddWindow(*window);
        if (window->DataEntryView::SetViewStyle(DataEntryView::kListView, true) != 0) Fail("no list view");
        controller.loadView();
        window->SetViewSize(CoordSize(320, 480));
        controller.setClientWindow(window);  // the view shows once a window is bound
        shown = MakeWindow(controller.view());
        window->RetainScaleFactor(1.0f);
        window->ResetContentSize(true, false);
        for (int i = 0; i < 3; ++i) {
            window->OnIdle(false);
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
        }
        std::fprintf(stderr, "shell_scroll_bench: %ld records\n", records);
    }
};

Fixture& Shared() {
    static Fixture* fixture = new Fixture(DBBench::RecordsFrom("QX_SCROLL_BENCH_RECORDS", 100000));
    return *fixture;
}

// One run of the steps: each moves the adjustment, does the side's own follow-up, and waits
// for its frame.
template <typename Step>
void Scroll(benchmark::State& state, GtkWidget* window, GtkWidget* view, GtkAdjustment* adjustment, Step step) {
    FrameTimer timer;
    timer.Watch(window);
    double total = 0, slowest = 0;
    long frames = 0;
    for (auto _ : state) {
        gtk_adjustment_set_value(adjustment, 0);
        step();
        (void)timer.Next(view);
        double run = 0;
        for (int i = 0; i < kSteps; ++i) {
            const double start = Now();
            gtk_adjustment_set_value(adjustment, gtk_adjustment_get_value(adjustment) + kStep);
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

void BM_ShellListWindowScroll(benchmark::State& state) {
    Fixture& f = Shared();
    GtkWidget* scroll = nullptr;
    for (GtkWidget* c = gtk_widget_get_first_child(f.controller.view()); c; c = gtk_widget_get_next_sibling(c))
        if (GTK_IS_SCROLLED_WINDOW(c)) scroll = c;
    if (!scroll) Fail("no scroll view");
    GtkAdjustment* v = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroll));
    long long topBefore = 0;
    Scroll(state, f.shown, scroll, v, [&] {
        // The window's tick: the list's stretch moves on at its end.
        f.window->OnIdle(false);
    });
    if (DBCursor* top = f.window->GetTopCursor()) topBefore = top->GetRowOffset();
    state.counters["top_record"] = double(topBefore);
}

void BM_GtkListViewScroll(benchmark::State& state) {
    Fixture& f = Shared();
    GtkStringList* strings = gtk_string_list_new(nullptr);
    for (long i = 0; i < f.records; ++i) gtk_string_list_append(strings, TextOf(i).c_str());
    GtkListItemFactory* factory = gtk_signal_list_item_factory_new();
    g_signal_connect(factory, "setup", G_CALLBACK(+[](GtkSignalListItemFactory*, GtkListItem* item, gpointer) {
                         GtkWidget* label = gtk_label_new("");
                         gtk_label_set_xalign(GTK_LABEL(label), 0);
                         gtk_widget_set_size_request(label, -1, 20);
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
    state.counters["top_record"] = gtk_adjustment_get_value(v) / 20;
    gtk_window_destroy(GTK_WINDOW(window));
}

}  // namespace

BENCHMARK(BM_ShellListWindowScroll)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseManualTime();
BENCHMARK(BM_GtkListViewScroll)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseManualTime();
