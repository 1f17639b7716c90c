// Save Records as PDF beside cairo and pango drawing the same pages straight into a PDF
// surface, and its encryption beside qpdf's command encrypting the plain file.
//
// Save: a window's found set of 1,000 records (QX_PDF_BENCH_RECORDS) sorted by a text
// field, in a list layout with a header, leading and trailing sub-summaries on that field,
// a body of two framed text fields and a footer, on US Letter at 100 %, written by
// DoSaveAsPDF into Documents (composing, drawing, the PDF, the saved file). The peer walks
// the same sorted records and draws the same parts (fills, frames, texts laid out by pango)
// page by page into a cairo PDF surface written to a file: the floor of any such writer.
//
// Encrypt: the plain PDF of the save rewritten as 128-bit AES in memory by EncryptPDF and
// written, beside `qpdf --encrypt` (the same passwords and key length) run on the file.

#include "bench/usermodel_bench_fixture.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <pango/pangocairo.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Schema/DBSchema.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sets/DBResultSet.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "DBEngine/Sets/DBSortSpec.h"
#include "Mobile/QXClient-iPhone/Classes/App/MainThread.h"
#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"
#include "Mobile/QXClient-iPhone/Classes/Printing/QXPrintController.h"
#include "Mobile/QXClient-iPhone/Classes/Printing/SaveAsPDF.h"
#include "Mobile/QXClient-iPhone/Classes/Windows/ClientViewController.h"
#include "Mobile/QXClient-iPhone/Classes/Windows/ClientWindow.h"
#include "Platform/Settings/UserDefaults.h"
#include "QXLayout/Layouts/LayoutParts.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXLayout/Layouts/QXLayoutCatalog.h"
#include "QXLayout/Objects/LayoutObject.h"
#include "QXLayout/Objects/TLayoutObjectAttrs.h"
#include "QXUserModel/DataEntry/DataEntryModel.h"
#include "QXUserModel/Windows/QXWindowModel.h"
#include "QXScript/Profiles/PDFSettings.h"

using namespace Quarn;

namespace {

// Builds one lazily made workspace with a table, a committed layout and a sorted window, then
// times two ways of producing its pages and two ways of encrypting the result. Shared makes that
// Fixture once for the process, and Warmed adds an untimed draw by each side. The save and cairo
// benchmarks start from Warmed, while the encryption ones start from Shared and PlainPDF, which
// keeps one save both as bytes and as a file. The constants and TextOf feed both the layout and
// the peer, so a change to one side's geometry, colours or texts has to be made on the other too.
constexpr DBDataType kTypes[2] = {kDBText, kDBText};
// Band heights in points. The layout parts and the peer's page loop both use them, which keeps the
// two sides breaking pages over bands of equal height.
constexpr float kHeader = 40, kLeading = 20, kBody = 30, kTrailing = 16, kFooter = 30;
// The printable area leaves 30 points at the left and right (30 + 552 + 30 = 612) and 36 at the
// top and bottom (36 + 720 + 36 = 792).
constexpr float kPageW = 612, kPageH = 792, kLeft = 30, kTop = 36, kAreaW = 552, kAreaH = 720;

// Ends the whole process, so a failed step can never leave a timing in the report.
[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "print_pdf_bench: %s\n", what);
    std::abort();
}

// 37 and 40 share no factor, so any 40 consecutive records fall into 40 different groups: record 0
// gives group 0, record 1 group 37, record 2 group 34 (74 - 40). A thousand records make 25 per
// group, and neighbours as created never share one, which leaves the sort real work.
std::string TextOf(long i, int field) {
    return field == 0 ? "group " + std::to_string((i * 37) % 40) : "item " + std::to_string(i + 1) + " of the set";
}

// A file that cannot be opened reads as an empty string; Save relies on this to notice a missing
// PDF.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Holds all that a save needs. The constructor's order matters: fields and records come first,
// then the window over them, then the print settings, which are looked up by window.
struct Fixture : UMBench::Workspace {
    long records;
    RefCountedObjPtr<DBFieldCatalog> catalog;
    std::vector<std::unique_ptr<DBField>> fields;
    std::vector<DBFieldSpec> specs;
    RefCountedObjPtr<DBRowSet> rows;
    DBResultSetPtr found;
    ClientWindow* window = nullptr;
    ClientViewController controller;
    std::unique_ptr<Platform::Settings::UserDefaults> defaults;
    std::shared_ptr<QXPrintController> print;
    std::vector<std::pair<std::string, std::string>> sorted;  // the peer's rows, sorted
    std::string documents;

    explicit Fixture(long count) : Workspace("qxpdfbenchXXXXXX", 64ul * 1024), records(count) {
        SetMainThread();
        HBPosition root;
        if (!root.SetAnchorToRoot(file.get())) std::abort();
        DBBench::MarkFieldCatalog(root, table);
        // Keys 1 and 2 are the ones MakeWindow builds its field specs a and b from, so the numbers
        // must stay in step.
        DBBench::DefineField(root, table, HBSerialKey<5>(1), kDBText);
        DBBench::DefineField(root, table, HBSerialKey<5>(2), kDBText);
        catalog = user->GetFieldCatalog(table);
        if (!catalog) std::abort();
        DBBench::OpenFields(*catalog, table, kTypes, 2, fields, specs);
        // The stored text comes from the same TextOf calls that fill the peer's rows below, so
        // both sides show equal strings.
        std::vector<uint64_t> ids = DBBench::WriteRecords(root, *user, table, specs, kTypes, records,
                                                          [&](DBData& value, long i, int field) {
                                                              if (value.SetAsText(TextOf(i, field), Locale(Locale::kEnglish), kDBText) != 0)
                                                                  std::abort();
                                                          });
        ListCommitted(root, ids);
        root.Disassociate();
        rows = MasterRows(records);
        for (long i = 0; i < records; ++i) sorted.emplace_back(TextOf(i, 0), TextOf(i, 1));
        // The comparison goes byte by byte, so "group 10" comes before "group 2". The peer needs
        // only that equal groups are adjacent; stability keeps the records of a group in creation
        // order.
        std::stable_sort(sorted.begin(), sorted.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
        MakeWindow();
        // A first value only: Shared replaces it with the folder under QX_DATA_ROOT, where the
        // saves are looked for.
        documents = folder + "/Documents";
        defaults = std::make_unique<Platform::Settings::UserDefaults>(folder + "/defaults");
        // The store is handed over as a bare pointer and stays owned by the fixture. It is set
        // before the controller is asked for below.
        QXPrintController::SetDefaultsStore(defaults.get());
        print = QXPrintController::FindOrAlloc(*window);
        // Paper, printable area and 100 % scale match the peer's surface size and offsets, so one
        // layout point is one point on the page on both sides.
        print->SetPaperSize(CoordSize(kPageW, kPageH));
        print->SetPrintableRect(CoordRect(CoordPoint(kLeft, kTop), CoordSize(kAreaW, kAreaH)));
        print->SetScalePerCent(100);
        print->SetRecordRange(QXPrintController::kFoundSet);
        print->pdfOperation.store(2);
        std::fprintf(stderr, "print_pdf_bench: %ld records\n", records);
    }

    // Makes the named occurrence of the table that the layout and its field specs refer to, and
    // returns its key. The occurrence is committed before the schema that holds it, and a failure
    // at either commit ends the run.
    HBSerialKey<5> MakeOccurrence() {
        DBSchema schema(*user);
        DBTableAliasCatalog& occurrences = schema.GetTableAliasCatalog();
        if (occurrences.Open() != 0) Fail("no occurrence catalog");
        DBTableAlias occurrence(occurrences, KNull);
        if (occurrence.Create(nullptr) != 0) Fail("no occurrence");
        (void)occurrence.SetName(unistring(L"Records"));
        HBSerialKey<5> local{std::in_place, 0};
        local = KLocalToFile;
        occurrence.SetDefinition(local, table);
        if (occurrence.Commit(true, nullptr) != 0) Fail("the occurrence could not be committed");
        HBSerialKey<5> key{std::in_place, 0};
        key = occurrence.GetKey();
        if (schema.Commit(nullptr) != 0) Fail("the schema could not be committed");
        return key;
    }

    // Adds a field object to the layout's shared object list and then enters its index in the
    // part. The part number counts from 0 in the order MakeWindow adds them: header 0, leading
    // summary 1, body 2. The rectangle is measured from the top of the layout, not of the part.
    static void AddField(QXLayout& layout, LayoutPartList& parts, short part, const DBFieldSpec& field,
                         const CoordRect& rect) {
        LayoutObjectList& objects = *layout.GetObjectList(false).GetList();
        LayoutObject object(LayoutObject::kField);
        object.SetFieldSpec(field);
        object.SetNumOfReps(1);
        object.mBoundsRect = rect;
        const short index = objects.Add(object, nullptr);
        if (index < 0) Fail("no field object");
        TLayoutObjectAttrs attrs;
        attrs.Init(Locale(Locale::kEnglish), 0, 10);
        attrs.fieldBorders = 0xF;
        DrawStyle style;
        // The peer repeats these colours as fractions: 0x40 / 255 is about 0.25 for the frame and
        // 0xF0 / 255 about 0.94 for the fill.
        style.linePat = kPatternSolid, style.lineWidth = 1, style.lineColor = 0x404040;
        style.fillPat = kPatternSolid, style.fillColor = 0xF0F0F0;
        attrs.drawFormat = style;
        attrs.textFormat.mSize = 12;
        // The attributes go to the object held in the list, found by its index, and not to the
        // local one it was added from.
        if (!objects.GetObjPtr(index)->SetExtendedAttrs(objects, attrs)) Fail("no field attributes");
        parts.GetPart(part)->mPartObjects.mIndexes.push_back(index);
    }

    // Commits the layout inside its own block and keeps only the key, from which the window is
    // then opened. The found set, list view and sort follow, and the sort needs the set in place.
    void MakeWindow() {
        const HBSerialKey<5> occurrence = MakeOccurrence();
        const DBFieldSpec a(occurrence, HBSerialKey<5>(1), 1), b(occurrence, HBSerialKey<5>(2), 1);
        HBSerialKey<7> layoutKey{std::in_place, 0};
        {
            QXLayout layout(user->GetLayoutCatalog(), KNull);
            if (layout.Create(nullptr) != 0) Fail("the layout could not be made");
            const_cast<QXLayout::LayoutDef&>(layout.GetLayoutDef()).mTableAliasKey = occurrence;
            layout.PutLayoutDef(false);
            LayoutPartList& parts = *layout.GetPartList().GetList();
            auto add = [&](LayoutPart::PartType type, float height, const DBFieldSpec* field, uint32_t fill) {
                LayoutPart part(type, Coord(height));
                part.mDef.mFill = FillStyle{kPatternSolid, 0, fill};
                // Only the two sub-summaries pass a field. Its key becomes the break key, and the
                // window is later sorted by the same spec a, so the breaks fall where the group
                // text changes.
                if (field) {
                    HBKey<15> key;
                    field->GetFieldSpecKey(key);
                    part.SetBreakKey(key);
                }
                if (!parts.AddPart(part)) Fail("a part could not be added");
            };
            add(LayoutPart::kHeader, kHeader, nullptr, 0xD0D0D0);
            add(LayoutPart::kLeadingSubSummary, kLeading, &a, 0xC0E0FF);
            add(LayoutPart::kBody, kBody, nullptr, 0xFFFFFF);
            add(LayoutPart::kTrailingSubSummary, kTrailing, &a, 0xE0F0D0);
            add(LayoutPart::kFooter, kFooter, nullptr, 0x406080);
            // Runs once all five parts are in, since a part's offset depends on the heights of
            // those above it.
            parts.RecalcOffsets();
            // The leading summary shows a, the body a and b.
            const float leadingTop = kHeader, bodyTop = kHeader + kLeading;
            // With a 40-point header the leading summary starts at 40 and its field at 42; the
            // body starts at 60 and its fields at 65. The peer reaches the same places by adding 2
            // and 5 to the band's top.
            AddField(layout, parts, 1, a, CoordRect(CoordPoint(10.0f, leadingTop + 2), CoordSize(200.0f, 16.0f)));
            AddField(layout, parts, 2, a, CoordRect(CoordPoint(20.0f, bodyTop + 5), CoordSize(150.0f, 20.0f)));
            AddField(layout, parts, 2, b, CoordRect(CoordPoint(190.0f, bodyTop + 5), CoordSize(250.0f, 20.0f)));
            if (layout.Commit(true, nullptr) != 0) Fail("the layout could not be committed");
            layoutKey = layout.GetKey();
        }
        window = new ClientWindow(*user, layoutKey, nullptr, nullptr);
        window->SetActiveObject(window->CreateActiveObject());
        // A found set of every record, which the window sorts.
        HBSerialKey<5> newList{std::in_place, 0};
        if (found.Reset(*user, table, newList, nullptr, true) != 0 || !found.Get()) Fail("no found set");
        window->SetResultSet(found.Get());
        user->AddTableReference(*window, table);
        session->AddWindow(*window);
        if (window->DataEntryView::SetViewStyle(DataEntryView::kListView, true) != 0) Fail("no list view");
        window->SetViewSize(CoordSize(320, 480));
        controller.setClientWindow(window);
        window->ResetContentSize(true, false);
        window->OnIdle(false);
        DBSortSpec order;
        DBSortSpec::Entry entry;
        entry.SetFieldSpec(a);
        order.mVector.push_back(entry);
        if (const DBError sortError = window->GetDataEntryModel().SortRecords(false, &order); sortError != 0) {
            std::fprintf(stderr, "print_pdf_bench: sort error %d\n", int(sortError));
            Fail("the records could not be sorted");
        }
        // A set of another size would make the timing meaningless against the peer, which walks
        // all the generated rows.
        if (!window->GetRowSet() || window->GetRowSet()->GetRowCount() != records) Fail("the window shows another set");
    }

    // The name follows the window's, so this has to agree with where DoSaveAsPDF puts the file.
    std::string SavedPath() const { return documents + "/" + StringWithUnistring(window->GetWindowName()) + ".pdf"; }

    // One save; the file is checked and removed.
    size_t Save() {
        if (const DBError error = DoSaveAsPDF(window); error != 0) {
            std::fprintf(stderr, "print_pdf_bench: error %d\n", int(error));
            Fail("the save failed");
        }
        const std::string path = SavedPath();
        const size_t size = Slurp(path).size();
        if (size == 0) Fail("no file was saved");
        // Removing the file makes the next save prove itself: a leftover could otherwise pass the
        // size check.
        unlink(path.c_str());
        return size;
    }
};

// The fixture is built on the first call and never deleted, so references to it stay valid until
// the process ends.
Fixture& Shared() {
    static Fixture* fixture = [] {
        char pattern[] = "/tmp/qxpdfrootXXXXXX";
        if (!mkdtemp(pattern)) std::abort();
        // Documents and the settings of the run stay in the scratch folder.
        setenv("QX_DATA_ROOT", pattern, 1);
        // Built only after QX_DATA_ROOT is set, so that code reading the variable during
        // construction finds the scratch folder.
        auto* f = new Fixture(DBBench::RecordsFrom("QX_PDF_BENCH_RECORDS", 1000));
        f->documents = std::string(pattern) + "/Documents";
        mkdir(f->documents.c_str(), 0700);
        return f;
    }();
    return *fixture;
}

size_t PeerSave(const Fixture& f, const std::string& path);

// Each side once before any is timed: the process's font set-up (the font configuration
// read, the font map made) is paid by whichever draws first, and both reuse it.
Fixture& Warmed() {
    static Fixture& fixture = [] () -> Fixture& {
        Fixture& f = Shared();
        (void)f.Save();
        (void)PeerSave(f, f.folder + "/peer.pdf");
        return f;
    }();
    return fixture;
}

// The peer: the same parts, fills, frames and texts, drawn straight with cairo and pango.
struct Peer {
    cairo_t* cr;
    PangoLayout* layout;
    void Fill(float y, float h, double r, double g, double b) {
        cairo_set_source_rgb(cr, r, g, b);
        cairo_rectangle(cr, kLeft, kTop + y, kAreaW, h);
        cairo_fill(cr);
    }
    void Field(float x, float y, float w, float h, const std::string& text) {
        cairo_set_source_rgb(cr, 0.94, 0.94, 0.94);
        cairo_rectangle(cr, kLeft + x, kTop + y, w, h);
        // Preserving the path lets the stroke below frame the same rectangle; a plain fill would
        // clear it and leave nothing to stroke.
        cairo_fill_preserve(cr);
        cairo_set_source_rgb(cr, 0.25, 0.25, 0.25);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
        pango_layout_set_text(layout, text.data(), int(text.size()));
        // Pango counts widths in units of PANGO_SCALE. One layout object serves every field, so
        // text and width are set anew at each call.
        pango_layout_set_width(layout, int(w * PANGO_SCALE));
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_move_to(cr, kLeft + x + 2, kTop + y + 2);
        pango_cairo_show_layout(cr, layout);
    }
};

size_t PeerSave(const Fixture& f, const std::string& path) {
    cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), kPageW, kPageH);
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATOR, "peer");
    Peer p{cairo_create(surface), nullptr};
    p.layout = pango_cairo_create_layout(p.cr);
    PangoFontDescription* desc = pango_font_description_from_string("sans-serif");
    // An absolute size is in device units, here points. An ordinary point size would be scaled by
    // the font map's resolution and come out at another height.
    pango_font_description_set_absolute_size(desc, 12.0 * PANGO_SCALE);
    pango_layout_set_font_description(p.layout, desc);
    // The layout took its own copy of the description, so this one can go at once.
    pango_font_description_free(desc);
    // Bands flow from 40, below the header, down to 720 - 30 = 690, where the footer begins.
    const float bottom = kAreaH - kFooter;
    float y = 0;
    size_t pages = 0;
    auto startPage = [&] {
        p.Fill(0, kHeader, 0.81, 0.81, 0.81);
        y = kHeader;
    };
    auto endPage = [&] {
        p.Fill(bottom, kFooter, 0.25, 0.38, 0.5);
        cairo_show_page(p.cr);
        ++pages;
    };
    // Breaks the page before a band that would cross into the footer; one that ends exactly at 690
    // still fits. On the first page the leading summary ends at 60 and 21 bodies fill up to 690,
    // so the 22nd, which would reach 720, opens page two.
    auto room = [&](float h) {
        if (y + h > bottom) {
            endPage();
            startPage();
        }
    };
    startPage();
    for (size_t i = 0; i < f.sorted.size(); ++i) {
        // The rows are sorted, so a change from a neighbour marks a group's edge. The index tests
        // come first and keep the lookups within the vector; a group of one record is both first
        // and last.
        const bool first = i == 0 || f.sorted[i].first != f.sorted[i - 1].first;
        const bool last = i + 1 == f.sorted.size() || f.sorted[i].first != f.sorted[i + 1].first;
        if (first) {
            room(kLeading);
            p.Fill(y, kLeading, 0.75, 0.88, 1);
            p.Field(10, y + 2, 200, 16, f.sorted[i].first);
            y += kLeading;
        }
        room(kBody);
        p.Fill(y, kBody, 1, 1, 1);
        p.Field(20, y + 5, 150, 20, f.sorted[i].first);
        p.Field(190, y + 5, 250, 20, f.sorted[i].second);
        y += kBody;
        if (last) {
            room(kTrailing);
            p.Fill(y, kTrailing, 0.88, 0.94, 0.82);
            y += kTrailing;
        }
    }
    // The last page has had no break to close it, so its footer and its output come from here.
    endPage();
    g_object_unref(p.layout);
    cairo_destroy(p.cr);
    // Finishing writes out the rest of the PDF, so it must precede both the status check, which
    // then covers write errors, and the reading of the size.
    cairo_surface_finish(surface);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) Fail("the peer's PDF failed");
    cairo_surface_destroy(surface);
    const size_t size = Slurp(path).size();
    unlink(path.c_str());
    if (pages == 0) Fail("the peer drew no page");
    return size;
}

// The timed step includes reading the saved file back and deleting it. The peer's step does the
// same, so that cost falls on both.
void BM_SaveRecordsAsPDF(benchmark::State& state) {
    Fixture& f = Warmed();
    size_t bytes = 0;
    for (auto _ : state) bytes = f.Save();
    state.counters["bytes"] = double(bytes);
    DBBench::Report(state, f.records);
}

void BM_CairoPangoSamePages(benchmark::State& state) {
    Fixture& f = Warmed();
    size_t bytes = 0;
    for (auto _ : state) bytes = PeerSave(f, f.folder + "/peer.pdf");
    state.counters["bytes"] = double(bytes);
    DBBench::Report(state, f.records);
}

// The plain file of one save, kept for the encryption runs.
const std::string& PlainPDF() {
    static const std::string plain = [] {
        Fixture& f = Shared();
        if (DoSaveAsPDF(f.window) != 0) Fail("the save failed");
        std::string bytes = Slurp(f.SavedPath());
        std::ofstream(f.folder + "/plain.pdf", std::ios::binary) << bytes;
        unlink(f.SavedPath().c_str());
        return bytes;
    }();
    return plain;
}

void BM_EncryptAndWrite(benchmark::State& state) {
    Fixture& f = Shared();
    const std::string& plain = PlainPDF();
    PDFSettings settings;
    settings.mRequireOpenPassword = true;
    settings.mOpenPassword = GetUnistringValue("open sesame");
    settings.mPermissionsPassword = GetUnistringValue("owner");
    // Made once outside the loop, so the timing covers encrypting and writing only.
    const PDFDocumentInfo info = MakePDFDocumentInfo(settings, unistring());
    for (auto _ : state) {
        std::string encrypted;
        if (EncryptPDF(plain, info, encrypted) != 0) Fail("encryption failed");
        // The temporary stream closes at the end of the statement, so flushing the file is part of
        // the time.
        std::ofstream(f.folder + "/encrypted.pdf", std::ios::binary) << encrypted;
    }
    DBBench::Report(state, f.records);
}

// The time includes starting a shell and the qpdf process and reading the plain file, whereas
// BM_EncryptAndWrite begins with the bytes in memory.
void BM_QpdfEncryptCommand(benchmark::State& state) {
    Fixture& f = Shared();
    (void)PlainPDF();
    // The quotes keep the space in the password, and any in the folder's path, from splitting an
    // argument.
    const std::string command = "qpdf --encrypt 'open sesame' owner 128 --use-aes=y -- '" + f.folder +
                                "/plain.pdf' '" + f.folder + "/qpdf.pdf'";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) Fail("qpdf failed");
    DBBench::Report(state, f.records);
}

}  // namespace

// Each repetition is a single run, and only the aggregates of the three are printed. Wall time is
// used because qpdf works in a child process, whose processor time would not be counted here.
#define QX_BULK_BENCHMARK(name) \
    BENCHMARK(name)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime()->ReportAggregatesOnly(true)
QX_BULK_BENCHMARK(BM_SaveRecordsAsPDF);
QX_BULK_BENCHMARK(BM_CairoPangoSamePages);
QX_BULK_BENCHMARK(BM_EncryptAndWrite);
QX_BULK_BENCHMARK(BM_QpdfEncryptCommand);
