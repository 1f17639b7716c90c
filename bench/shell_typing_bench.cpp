// Typing 10,000 characters into a text field of a one-record list, on one thread: each key
// goes into the field editor's text buffer, whose insert signal hands it to the object in
// use (triggers, interception, write access, the engine's Text), the editor is given the
// engine's text back as the next tick gives it, and the tile behind the field is drawn again
// through the drawing context. Leaving the field commits the record. The peer is a bare
// GtkTextBuffer taking the same characters, then one PutData of the final text committed.
//
// The time from a key's insert to its tile drawn again is kept for every key: its p50 and
// p99 are reported as counters, with the key's road alone (to the engine and back into the
// editor). QX_TYPING_KEYS changes the number of keys.

#include "bench/usermodel_bench_fixture.h"

#include <benchmark/benchmark.h>
#include <cairo.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "Mobile/QXClient-iPhone/Classes/App/MainThread.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/DrawContext.h"
#include "Mobile/QXClient-iPhone/Classes/Input/ActiveObject.h"
#include "Mobile/QXClient-iPhone/Classes/Input/ActiveText.h"
#include "Mobile/QXClient-iPhone/Classes/Input/TextFieldView.h"
#include "Mobile/QXClient-iPhone/Classes/Windows/ClientWindow.h"
#include "QXLayout/Layouts/LayoutParts.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXLayout/Objects/LayoutObject.h"
#include "QXLayout/Objects/TLayoutObjectAttrs.h"
#include "QXUserModel/DataEntry/DataEntryModel.h"
#include "QXUserModel/DataEntry/DataEntryView.h"
#include "QXUserModel/Drawing/LVPartInstanceManager.h"

using namespace Quarn;

namespace {

const int kKeys = std::getenv("QX_TYPING_KEYS") ? std::atoi(std::getenv("QX_TYPING_KEYS")) : 10000;
constexpr float kRowHeight = 120;
constexpr DBDataType kTypes[1] = {kDBText};

[[noreturn]] void Fail(const char* why) {
    std::fprintf(stderr, "shell_typing_bench: %s\n", why);
    std::abort();
}

// The key typed at i: words of letters with spaces between them.
char KeyAt(int i) { return i % 7 == 6 ? ' ' : char('a' + i % 26); }

struct Fixture : UMBench::Workspace {
    RefCountedObjPtr<DBFieldCatalog> catalog;
    std::vector<std::unique_ptr<DBField>> fields;
    std::vector<DBFieldSpec> specs;
    RefCountedObjPtr<DBRowSet> rows;
    ClientWindow* window = nullptr;
    HBSerialKey<9> record{std::in_place, 0};

    Fixture() : Workspace("qxshelltypingbenchXXXXXX", 64 * 1024) {
        HBPosition root;
        if (!root.SetAnchorToRoot(file.get())) Fail("no root");
        DBBench::MarkFieldCatalog(root, table);
        DBBench::DefineField(root, table, HBSerialKey<5>(1), kDBText);
        catalog = user->GetFieldCatalog(table);
        if (!catalog) Fail("no field catalog");
        DBBench::OpenFields(*catalog, table, kTypes, 1, fields, specs);
        std::vector<uint64_t> ids = DBBench::WriteRecords(root, *user, table, specs, kTypes, 1, [](DBData& value, long, int) {
            if (value.SetAsText(std::string(), Locale(Locale::kEnglish), kDBText) != 0) Fail("no value");
        });
        ListCommitted(root, ids);
        root.Disassociate();
        rows = MasterRows(1);
        record = HBSerialKey<9>(ids[0]);

        HBSerialKey<7> layoutKey{std::in_place, 0};
        {
            QXLayout layout(user->GetLayoutCatalog(), KNull);
            if (layout.Create(nullptr) != 0) Fail("the layout could not be made");
            LayoutPart body(LayoutPart::kBody, Coord(kRowHeight));
            body.mDef.mFill = FillStyle{kPatternSolid, 0, kColorWhite};
            if (!layout.GetPartList().GetList()->AddPart(body)) Fail("the body part could not be added");
            LayoutObjectListIter list = layout.GetObjectList(true);
            LayoutObject object(LayoutObject::kField);
            object.mBoundsRect = CoordRect(10, 10, 290, 110);
            object.SetFieldSpec(specs[0]);
            object.SetNumOfReps(1);
            const short index = list.GetList()->Add(object, nullptr);
            if (index != 0) Fail("the field could not be added");
            TLayoutObjectAttrs attrs;
            attrs.Init(user->GetLocale(), 0, 12);
            attrs.drawFormat.linePat = kPatternSolid;
            attrs.drawFormat.lineWidth = 1;
            attrs.drawFormat.fillPat = kPatternNone;
            if (!list.GetList()->GetObjPtr(index)->SetExtendedAttrs(*list.GetList(), attrs))
                Fail("attributes could not be stored");
            if (layout.Commit(true, nullptr) != 0) Fail("the layout could not be committed");
            layoutKey = layout.GetKey();
        }
        window = new ClientWindow(*user, layoutKey, nullptr, nullptr);
        window->SetActiveObject(window->CreateActiveObject());
        window->SetResultSet(rows.Get());
        session->AddWindow(*window);
        if (window->DataEntryView::SetViewStyle(DataEntryView::kListView, true) != 0) Fail("no list view");
        LVPartInstanceManager* manager = window->GetPartInstanceManager();
        if (!manager) Fail("no part instances");
        std::unique_ptr<DBCursor> first = window->GetCursor()->MakeCursor();
        if (!first->Get(1)) Fail("no first record");
        manager->RebuildPartIndexMap();
        manager->RebuildPartInstanceList(first->GetRow(), Coord(kRowHeight), true);
    }

    // The record's text emptied again, committed.
    void Clear() {
        DBTransaction transaction;
        DBRecordCursor cursor(*user, table, record);
        DBData value;
        if (value.SetAsText(std::string(), user->GetLocale(), kDBText) != 0) Fail("no value");
        if (cursor.PutData(transaction, value, specs[0], *fields[0], nullptr, true) != 0) Fail("no put");
        if (transaction.Commit(nullptr, false, false) != 0) Fail("no commit");
    }
};

Fixture& Shared() {
    static Fixture* fixture = [] {
        SetMainThread();
        gtk_init();
        return new Fixture;
    }();
    return *fixture;
}

// The tile behind the field drawn again, as the engine thread draws a tile of the list.
void DrawTile(Fixture& f, cairo_surface_t* surface) {
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    DrawContext context(DrawContextBase::GetInitialDrawParams(*f.window), *f.window, *f.window->GetCursor(), cr,
                        CoordRect(CoordPoint(0.0f, 0.0f), CoordSize(512.0f, 512.0f)));
    context.DrawMultiRowView();
    cairo_destroy(cr);
    cairo_surface_flush(surface);
}

double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

void BM_TypingThroughTheEditor(benchmark::State& state) {
    Fixture& f = Shared();
    cairo_surface_t* tile = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 512, 512);
    std::vector<double> latencies;
    double roadTime = 0;
    // 1: the tile is drawn again after every key, as keys typed one a tick are; 0: once,
    // after the last, as a burst of keys within one tick is.
    const bool everyKey = state.range(0) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        f.Clear();
        latencies.clear();
        latencies.reserve(kKeys);
        if (f.window->GetDataEntryModel().GotoObject(0, 1, 0, nullptr) != 0) Fail("the field could not be entered");
        auto* active = dynamic_cast<ActiveObject*>(f.window->GetActiveObject());
        if (!active) Fail("no object in use");
        auto* text = dynamic_cast<ActiveText*>(active->GetTextObj());
        if (!text) Fail("no text");
        TextFieldView& view = TextFieldView::Shared();
        TextFieldView::Delegate delegate;
        // The engine thread's half and the next tick's, run at once: the key applied, the
        // editor given the engine's text and selection.
        delegate.typed = [&](const unistring& keystroke) {
            active->TypeFromView(keystroke);
            view.SetText(text->GetTruncatedText(text->GetVisibleLength()), text->GetSelectionStart(),
                         text->GetSelectionEnd());
        };
        view.Show(CoordRect(10, 10, 290, 110), TextFieldView::Look(), unistring(), 0, 0, std::move(delegate));
        GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view.widget()));
        state.ResumeTiming();
        for (int i = 0; i < kKeys; ++i) {
            const auto start = std::chrono::steady_clock::now();
            const char key = KeyAt(i);
            gtk_text_buffer_insert_interactive_at_cursor(buffer, &key, 1, TRUE);
            const auto typed = std::chrono::steady_clock::now();
            if (everyKey || i == kKeys - 1) DrawTile(f, tile);
            const auto drawn = std::chrono::steady_clock::now();
            roadTime += std::chrono::duration<double, std::micro>(typed - start).count();
            latencies.push_back(std::chrono::duration<double, std::micro>(drawn - start).count());
        }
        if (text->GetLength() != static_cast<unsigned long>(kKeys)) Fail("not every key reached the field");
        if (f.window->GetActiveObject()->Exit() != 0) Fail("the record could not be committed");
    }
    cairo_surface_destroy(tile);
    // The key's road to the engine and back into the editor, of the whole time a key takes.
    state.counters["road_us"] = roadTime / double(state.iterations() * kKeys);
    state.counters["p50_us"] = Percentile(latencies, 0.5);
    state.counters["p99_us"] = Percentile(latencies, 0.99);
    state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_BareBufferAndOnePutData(benchmark::State& state) {
    Fixture& f = Shared();
    for (auto _ : state) {
        state.PauseTiming();
        f.Clear();
        GtkTextBuffer* buffer = gtk_text_buffer_new(nullptr);
        state.ResumeTiming();
        for (int i = 0; i < kKeys; ++i) {
            const char key = KeyAt(i);
            gtk_text_buffer_insert_at_cursor(buffer, &key, 1);
        }
        GtkTextIter a, b;
        gtk_text_buffer_get_bounds(buffer, &a, &b);
        gchar* typed = gtk_text_buffer_get_text(buffer, &a, &b, FALSE);
        {
            DBTransaction transaction;
            DBRecordCursor cursor(*f.user, f.table, f.record);
            DBData value;
            if (value.SetAsText(std::string(typed), f.user->GetLocale(), kDBText) != 0) Fail("no value");
            if (cursor.PutData(transaction, value, f.specs[0], *f.fields[0], nullptr, true) != 0) Fail("no put");
            if (transaction.Commit(nullptr, false, false) != 0) Fail("no commit");
        }
        g_free(typed);
        state.PauseTiming();
        g_object_unref(buffer);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

}  // namespace

BENCHMARK(BM_TypingThroughTheEditor)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BareBufferAndOnePutData)->Unit(benchmark::kMillisecond)->Iterations(3);
