// Composing printed pages beside SQLite walking the same sorted groups.
//
// Compose: the pages of a window's found set of 10,000 records sorted by two text fields,
// with leading and trailing sub-summaries on both fields, a header and a footer, on US
// Letter's printable area (552 x 720 points), composed by the document print job into the
// window's stored pages. The peer is SQLite reading the same rows in the same order
// (ORDER BY a, b, through an index on both, as the found set is kept sorted) and marking
// where each group of either field begins and ends: the floor of any walk over the groups.
//
// QX_PRINT_BENCH_RECORDS sets the records (default 10,000).

#include "bench/usermodel_bench_fixture.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Schema/DBSchema.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "DBEngine/Sets/DBSortSpec.h"
#include "Mobile/QXClient-iPhone/Classes/App/MainThread.h"
#include "Mobile/QXClient-iPhone/Classes/Printing/QXDocPrintJob.h"
#include "QXLayout/Layouts/LayoutParts.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXLayout/Layouts/QXLayoutCatalog.h"
#include "QXUserModel/DataEntry/DataEntryModel.h"
#include "QXUserModel/Windows/QXWindowModel.h"

using namespace Quarn;

namespace {

constexpr DBDataType kTypes[2] = {kDBText, kDBText};

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "print_compose_bench: %s\n", what);
    std::abort();
}

// 40 groups of the first field, 7 of the second within each.
std::string TextOf(long i, int field) {
    return field == 0 ? "group " + std::to_string((i * 37) % 40) : "kind " + std::to_string((i * 11) % 7);
}

struct Fixture : UMBench::Workspace {
    long records;
    RefCountedObjPtr<DBFieldCatalog> catalog;
    std::vector<std::unique_ptr<DBField>> fields;
    std::vector<DBFieldSpec> specs;
    RefCountedObjPtr<DBRowSet> rows;
    QXWindowModel* window = nullptr;
    sqlite3* db = nullptr;
    long pages = 0;

    explicit Fixture(long count) : Workspace("qxprintbenchXXXXXX", 64ul * 1024), records(count) {
        SetMainThread();
        HBPosition root;
        if (!root.SetAnchorToRoot(file.get())) std::abort();
        DBBench::MarkFieldCatalog(root, table);
        DBBench::DefineField(root, table, HBSerialKey<5>(1), kDBText);
        DBBench::DefineField(root, table, HBSerialKey<5>(2), kDBText);
        catalog = user->GetFieldCatalog(table);
        if (!catalog) std::abort();
        DBBench::OpenFields(*catalog, table, kTypes, 2, fields, specs);
        std::vector<uint64_t> ids = DBBench::WriteRecords(root, *user, table, specs, kTypes, records,
                                                          [&](DBData& value, long i, int field) {
                                                              if (value.SetAsText(TextOf(i, field), Locale(Locale::kEnglish), kDBText) != 0)
                                                                  std::abort();
                                                          });
        ListCommitted(root, ids);
        root.Disassociate();
        rows = MasterRows(records);
        MakeWindow();

        db = DBBench::OpenSQLite(folder, "WAL", 64 * 1024, "print_compose_bench");
        DBBench::Exec(db, "CREATE TABLE r(id INTEGER PRIMARY KEY, a TEXT, b TEXT); BEGIN;", "print_compose_bench");
        sqlite3_stmt* insert = nullptr;
        if (sqlite3_prepare_v2(db, "INSERT INTO r(id, a, b) VALUES(?1, ?2, ?3)", -1, &insert, nullptr) != SQLITE_OK)
            std::abort();
        for (long i = 0; i < records; ++i) {
            const std::string a = TextOf(i, 0), b = TextOf(i, 1);
            sqlite3_bind_int64(insert, 1, i + 1);
            sqlite3_bind_text(insert, 2, a.data(), int(a.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 3, b.data(), int(b.size()), SQLITE_TRANSIENT);
            if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        // The rows in sorted order without a sort at each walk, as the found set is kept sorted.
        DBBench::Exec(db, "COMMIT; CREATE INDEX r_ab ON r(a, b);", "print_compose_bench");
        std::fprintf(stderr, "print_compose_bench: %ld records\n", records);
    }

    // An occurrence of the table, as a layout shows its records through.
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

    // Header, leading sub-summaries on a and b, the body, trailing ones on b and a, footer,
    // on the occurrence; the window's found set sorted by a and b.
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
            auto add = [&](LayoutPart::PartType type, float height, const DBFieldSpec* field) {
                LayoutPart part(type, Coord(height));
                if (field) {
                    HBKey<15> key;
                    field->GetFieldSpecKey(key);
                    part.SetBreakKey(key);
                }
                if (!parts.AddPart(part)) Fail("a part could not be added");
            };
            add(LayoutPart::kHeader, 40, nullptr);
            add(LayoutPart::kLeadingSubSummary, 20, &a);
            add(LayoutPart::kLeadingSubSummary, 14, &b);
            add(LayoutPart::kBody, 24, nullptr);
            add(LayoutPart::kTrailingSubSummary, 12, &b);
            add(LayoutPart::kTrailingSubSummary, 16, &a);
            add(LayoutPart::kFooter, 30, nullptr);
            if (layout.Commit(true, nullptr) != 0) Fail("the layout could not be committed");
            layoutKey = layout.GetKey();
        }
        window = session->OpenWindow(*user, nullptr, nullptr, nullptr, true, false, &layoutKey);
        if (!window) Fail("no window");
        DBSortSpec order;
        for (const DBFieldSpec* spec : {&a, &b}) {
            DBSortSpec::Entry entry;
            entry.SetFieldSpec(*spec);
            order.mVector.push_back(entry);
        }
        if (window->GetDataEntryModel().SortRecords(false, &order) != 0) Fail("the records could not be sorted");
        if (!window->GetRowSet() || window->GetRowSet()->GetRowCount() != records) Fail("the window shows another set");
    }

    long Compose() {
        QXDocPrintJob job(*window, nullptr);
        job.mPrintType = 1;
        job.LayoutPages(CoordRect(CoordPoint(0.0f, 0.0f), CoordSize(552.0f, 720.0f)), 9999);
        if (job.mError != 0) Fail("composing failed");
        if (job.mMaxSlot != 2) Fail("the sub-summaries are not on the sort fields");
        const long count = long(job.mLastPage);
        job.ExitPrintJob();
        return count;
    }
};

Fixture& Shared() {
    static Fixture* fixture = new Fixture(DBBench::RecordsFrom("QX_PRINT_BENCH_RECORDS", 10000));
    return *fixture;
}

void BM_ComposeSortedPagesWithSubSummaries(benchmark::State& state) {
    Fixture& f = Shared();
    long pages = 0;
    for (auto _ : state) pages = f.Compose();
    state.counters["pages"] = double(pages);
    DBBench::Report(state, f.records);
}

void BM_SQLiteWalkSortedGroups(benchmark::State& state) {
    Fixture& f = Shared();
    sqlite3_stmt* select = nullptr;
    if (sqlite3_prepare_v2(f.db, "SELECT id, a, b FROM r ORDER BY a, b", -1, &select, nullptr) != SQLITE_OK)
        std::abort();
    long breaks = 0;
    for (auto _ : state) {
        std::string a, b;
        long n = 0, groups = 0;
        while (sqlite3_step(select) == SQLITE_ROW) {
            const char* na = reinterpret_cast<const char*>(sqlite3_column_text(select, 1));
            const char* nb = reinterpret_cast<const char*>(sqlite3_column_text(select, 2));
            // A new a starts groups of both fields; a new b one of the second.
            if (n == 0 || a != na) {
                a = na;
                b = nb;
                groups += 2;
            } else if (b != nb) {
                b = nb;
                ++groups;
            }
            benchmark::DoNotOptimize(sqlite3_column_int64(select, 0));
            ++n;
        }
        sqlite3_reset(select);
        if (n != f.records) std::abort();
        breaks = groups;
    }
    sqlite3_finalize(select);
    state.counters["groups"] = double(breaks);
    DBBench::Report(state, f.records);
}

}  // namespace

#define QX_BULK_BENCHMARK(name) \
    BENCHMARK(name)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime()->ReportAggregatesOnly(true)
QX_BULK_BENCHMARK(BM_ComposeSortedPagesWithSubSummaries);
QX_BULK_BENCHMARK(BM_SQLiteWalkSortedGroups);
