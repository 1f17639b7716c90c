// Table layouts built from a layout of 200 body fields, a copied header of 20 objects and
// four summary parts, on the layout open for editing as the reference rebuild runs it: the
// first build (no table layout yet), and the rebuild after one field was added to the body;
// and that rebuild with the layout's edit (open and commit) around it. Against SQLite
// copying the same 200 object rows and the part rows into a second pair of tables with
// INSERT ... SELECT in one transaction.

#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXLayout/Layouts/QXLayoutCatalog.h"
#include "QXLayout/Objects/TLayoutObjectAttrs.h"
#include "QXLayout/Layouts/TableLayout.h"
#include "Support/Text/unistring.h"
#include "bench/db_bench_fixture.h"

using namespace Quarn;

namespace {

constexpr int kFields = 200;
constexpr int kHeaderObjects = 20;
using Key = HBKey<HBAbstractKey::kMaxLength>;

void Check(const DBError& error, const char* what) {
    if (error != 0) {
        std::fprintf(stderr, "table layout setup: %s failed with %d\n", what, int(error));
        std::exit(1);
    }
}

struct Fixture {
    DBBench::GrantingLockManager locks;
    DBBench::Database db;
    std::unique_ptr<QXLayoutCatalog> catalog;
    HBSerialKey<7> layout;
    HBSerialKey<5> table{0x81};

    Fixture() {
        DBBench::StartEngine(16384);
        DBLockManager::Install(&locks);
        db.CreateDatabase(DBBench::MakeFolder("layouttable-XXXXXX"));
        catalog = std::make_unique<QXLayoutCatalog>(*db.user);
        QXLayout l(*catalog, KNull);
        Check(l.Create(nullptr), "create");
        unistring name;
        name.ConvertFromStdString("Wide", 1);
        Check(l.SetName(name), "name");
        l.SetFlags(long(0x00F30020u | TableLayoutBuilder::kShowHeader | TableLayoutBuilder::kColumnHeaders), false);
        l.SetTableHeaderSize(Coord(20));
        LayoutPartList& parts = *l.GetPartList().GetList();
        HBKey<15> breakKey;
        DBFieldSpec(table, HBSerialKey<5>(1), 1).GetFieldSpecKey(breakKey);
        LayoutPart leadingSub(LayoutPart::kLeadingSubSummary, 30), trailingSub(LayoutPart::kTrailingSubSummary, 30);
        leadingSub.SetBreakKey(breakKey);
        trailingSub.SetBreakKey(breakKey);
        for (const LayoutPart& p : {LayoutPart(LayoutPart::kHeader, 60), LayoutPart(LayoutPart::kLeadingGrandSummary, 30), leadingSub,
                                    LayoutPart(LayoutPart::kBody, 2000), trailingSub, LayoutPart(LayoutPart::kTrailingGrandSummary, 30)}) {
            short at = parts.GetPartCount();
            parts.AddPart(p, at);
        }
        LayoutObjectList& objects = *l.GetObjectList(true).GetList();
        TLayoutObjectAttrs attrs;
        attrs.fontHeight = 12;
        for (int i = 0; i < kHeaderObjects; ++i) {
            LayoutObject text(LayoutObject::kText);
            text.mBoundsRect = CoordRect(CoordPoint(float(i) * 40, 10), CoordSize(38, 14));
            objects.Add(text, &attrs);
        }
        // Header 0-60, leading summaries 60-120, body 120-2120, trailing summaries below.
        for (int i = 0; i < kFields; ++i) {
            LayoutObject field(LayoutObject::kField);
            field.mBoundsRect = CoordRect(CoordPoint(float(i % 10) * 60, 130 + float(i / 10) * 20), CoordSize(58, 16));
            field.SetFieldSpec(DBFieldSpec(table, HBSerialKey<5>(uint64_t(i + 1)), 1));
            objects.Add(field, &attrs);
        }
        // Summary parts each show the break field and two more fields.
        for (float y : {65.0f, 95.0f, 2125.0f, 2155.0f}) {
            for (int k = 0; k < 3; ++k) {
                LayoutObject field(LayoutObject::kField);
                field.mBoundsRect = CoordRect(CoordPoint(float(k) * 60, y), CoordSize(58, 16));
                field.SetFieldSpec(DBFieldSpec(table, HBSerialKey<5>(uint64_t(k * 7 + 1)), 1));
                objects.Add(field, &attrs);
            }
        }
        Check(l.Commit(true, nullptr), "commit");
        layout = l.GetKey();
    }

    // The field index as the reference rebuild leaves it for the open layout.
    static void WriteFieldIndex(QXLayout& l) {
        LayoutObjectListIter list = l.GetObjectList(true);
        HBPosition node;
        if (!l.SetupNodePos(node, KNull)) std::exit(1);
        for (short i = 0; i < list.GetList()->GetCount(); ++i) {
            const LayoutObject& o = *list.GetList()->GetObjPtr(i);
            if (o.objType != LayoutObject::kField) continue;
            Key path;
            path = KIndex;
            path.Append(o.GetFieldSpec().GetTableKey());
            path.Append(o.GetFieldSpec().GetFieldKey());
            path.Append(HBInt16Key(uint16_t(i)));
            node.Put(path, "", 0);
        }
        node.Disassociate();
        l.Release();
    }

    // The builder on the layout open for editing, as the reference rebuild runs it inside
    // the layout's commit.
    int BuildOpen(QXLayout& l) {
        TableLayoutBuilder builder(l, nullptr);
        builder.DoBuild(true);
        return l.GetObjectList(true).GetList()->GetCount();
    }
    // No table layout yet: its lists emptied, extras with them.
    static void EmptyTableLayout(QXLayout& l) {
        l.SetLoadTableLayout(true);
        LayoutObjectList& objects = *l.GetObjectList(true).GetList();
        while (objects.GetCount() > 0) objects.Delete(short(objects.GetCount() - 1));
        LayoutPartList& parts = *l.GetPartList().GetList();
        while (parts.GetPartCount() > 0) parts.RemovePart(short(parts.GetPartCount() - 1));
        l.SetLoadTableLayout(false);
    }
    // Adds a body field of a new field key (added) or removes the last object (not added)
    // in the layout's own list.
    void ToggleField(QXLayout& l, bool add) {
        l.SetLoadTableLayout(false);
        LayoutObjectList& objects = *l.GetObjectList(true).GetList();
        if (add) {
            LayoutObject field(LayoutObject::kField);
            field.mBoundsRect = CoordRect(CoordPoint(600, 130), CoordSize(58, 16));
            field.SetFieldSpec(DBFieldSpec(table, HBSerialKey<5>(uint64_t(kFields + 50)), 1));
            TLayoutObjectAttrs attrs;
            attrs.fontHeight = 12;
            objects.Add(field, &attrs);
        } else {
            objects.Delete(short(objects.GetCount() - 1));
        }
        WriteFieldIndex(l);
    }
};

Fixture& F() {
    static Fixture f;
    return f;
}

// The first build: no table layout stored.
void BM_TableLayoutBuild(benchmark::State& state) {
    Fixture& f = F();
    QXLayout l(*f.catalog, f.layout);
    Check(l.Open(), "open");
    Fixture::WriteFieldIndex(l);
    for (auto _ : state) {
        state.PauseTiming();
        Fixture::EmptyTableLayout(l);
        state.ResumeTiming();
        benchmark::DoNotOptimize(f.BuildOpen(l));
    }
    l.Abort();
}
BENCHMARK(BM_TableLayoutBuild)->Unit(benchmark::kMicrosecond);

// The rebuild after one field was added to (or taken from) the body.
void BM_TableLayoutRebuildAfterAddedField(benchmark::State& state) {
    Fixture& f = F();
    QXLayout l(*f.catalog, f.layout);
    Check(l.Open(), "open");
    Fixture::WriteFieldIndex(l);
    f.BuildOpen(l);
    bool add = true;
    for (auto _ : state) {
        state.PauseTiming();
        f.ToggleField(l, add);
        add = !add;
        state.ResumeTiming();
        benchmark::DoNotOptimize(f.BuildOpen(l));
    }
    l.Abort();
}
BENCHMARK(BM_TableLayoutRebuildAfterAddedField)->Unit(benchmark::kMicrosecond);

// The same rebuild with the layout's whole edit around it: open, build, commit.
void BM_TableLayoutRebuildInEdit(benchmark::State& state) {
    Fixture& f = F();
    for (auto _ : state) {
        QXLayout l(*f.catalog, f.layout);
        Check(l.Open(), "open");
        Fixture::WriteFieldIndex(l);
        benchmark::DoNotOptimize(f.BuildOpen(l));
        Check(l.Commit(true, nullptr), "commit");
    }
}
BENCHMARK(BM_TableLayoutRebuildInEdit)->Unit(benchmark::kMicrosecond);

// The peer: the same object and part rows copied into a second pair of tables.
void BM_SQLiteInsertSelect(benchmark::State& state) {
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    const char* schema =
        "CREATE TABLE objects(id INTEGER PRIMARY KEY, kind INTEGER, flags INTEGER, x REAL, y REAL, w REAL, h REAL,"
        " tablekey BLOB, fieldkey BLOB, repetition INTEGER, attrs BLOB);"
        "CREATE TABLE parts(id INTEGER PRIMARY KEY, type INTEGER, flags INTEGER, top INTEGER, size INTEGER,"
        " breakkey BLOB, fill BLOB, altfill BLOB);"
        "CREATE TABLE tobjects AS SELECT * FROM objects WHERE 0;"
        "CREATE TABLE tparts AS SELECT * FROM parts WHERE 0;";
    sqlite3_exec(db, schema, nullptr, nullptr, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO objects VALUES(?, 0, 0, ?, ?, 58, 16, x'0181', ?, 1, zeroblob(220))", -1, &insert,
                       nullptr);
    for (int i = 0; i < kFields; ++i) {
        const unsigned char field[2] = {1, static_cast<unsigned char>(i)};
        sqlite3_bind_int(insert, 1, i);
        sqlite3_bind_double(insert, 2, (i % 10) * 60.0);
        sqlite3_bind_double(insert, 3, 130 + (i / 10) * 20.0);
        sqlite3_bind_blob(insert, 4, field, 2, SQLITE_TRANSIENT);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    for (int p = 0; p < 6; ++p) {
        const std::string sql = "INSERT INTO parts VALUES(" + std::to_string(p) + ", " + std::to_string(p + 1) +
                                ", 0, 0, 30, zeroblob(16), zeroblob(6), zeroblob(6))";
        sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_stmt* copy[4] = {};
    const char* steps[4] = {"DELETE FROM tobjects", "DELETE FROM tparts", "INSERT INTO tobjects SELECT * FROM objects",
                            "INSERT INTO tparts SELECT * FROM parts"};
    for (int i = 0; i < 4; ++i) sqlite3_prepare_v2(db, steps[i], -1, &copy[i], nullptr);
    for (auto _ : state) {
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (sqlite3_stmt* s : copy) {
            sqlite3_step(s);
            sqlite3_reset(s);
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    for (sqlite3_stmt* s : copy) sqlite3_finalize(s);
    sqlite3_close(db);
}
BENCHMARK(BM_SQLiteInsertSelect)->Unit(benchmark::kMicrosecond);

}  // namespace
