// The derived data of a layout. Rebuild: the reference pass of a committed 1,000-object
// layout (850 fields, 10 portals holding 100 more, 40 texts with merge fields, 100 named
// objects): field references, names, parts and portals, drawing hints and both orders,
// written and committed; the peer is SQLite (a file, synchronous off, as our engine does
// not sync on commit) inserting the same index, name and order rows into tables keyed
// as ours are, in one transaction, after deleting the previous rows. Walk: the layout's
// tab order of 1,000 entries walked forward and back, against SQLite reading the same
// rows through their primary key in both orders.

#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "QXLayout/Layouts/LayoutReferenceList.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXLayout/Layouts/QXLayoutCatalog.h"
#include "QXLayout/Objects/TLayoutObjectAttrs.h"
#include "QXLayout/Layouts/TabOrder.h"
#include "Support/Text/unistring.h"
#include "bench/db_bench_fixture.h"

using namespace Quarn;

namespace {

// Times engine work on one stored layout against SQLite doing the matching work on rows read back
// from it. F() builds and commits the layout on first use, StoredRows() reads its stored nodes
// into plain vectors, and Insert() feeds those vectors to SQLite, so both sides handle the same
// data. The layout, the rows and the SQLite connection are function-local statics, because the
// benchmark library may call a function several times while it settles on an iteration count. Each
// benchmark fetches the shared state it needs before its timed loop, so building it is not
// measured.
constexpr int kPortals = 10;
constexpr int kPortalFields = 10;
constexpr int kFields = 850;
constexpr int kTexts = 40;

unistring Name(const std::string& s) {
    unistring u;
    u.ConvertFromStdString(s.c_str(), 1);
    return u;
}

// A failed setup step ends the process, since timings over a half-built layout would mean nothing.
// Callers compare the engine's error code with 0 themselves and pass the result.
void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "layout setup: %s failed\n", what);
        std::exit(1);
    }
}

// Spells the packed field key as hex text inside a merge field. The key is a run of segments, each
// a length byte and then that many bytes, starting at index 1. Segments 01 05 and 02 81 2C give
// "05.812C": i goes 1, 3, 6 and stops past the length of 5.
std::string MergeText(const DBFieldSpec& spec) {
    HBKey<15> packed;
    spec.GetFieldSpecKey(packed);
    static const char* d = "0123456789ABCDEF";
    std::string key;
    for (unsigned i = 1; i <= packed.Length();) {
        const unsigned n = packed.Bytes()[i];
        if (i > 1) key += ".";
        for (unsigned k = 0; k < n; ++k) key += {d[packed.Bytes()[i + 1 + k] >> 4], d[packed.Bytes()[i + 1 + k] & 15]};
        i += n + 1;
    }
    return "Dear <<\x01\x01?" + key + ">>,";
}

struct Fixture {
    // Members are destroyed in reverse order: the catalog goes before the database whose user
    // object it was built from, and the lock manager, whose address was handed out, goes last.
    DBBench::GrantingLockManager locks;
    DBBench::Database db;
    std::unique_ptr<QXLayoutCatalog> catalog;
    HBSerialKey<7> key;
    int objects = 0;

    Fixture() {
        DBBench::StartEngine(16384);
        DBLockManager::Install(&locks);
        db.CreateDatabase(DBBench::MakeFolder("layoutrefs-XXXXXX"));
        catalog = std::make_unique<QXLayoutCatalog>(*db.user);
        QXLayout layout(*catalog, KNull);
        Check(layout.Create(nullptr) == 0, "create");
        Check(layout.SetName(Name("Refs")) == 0, "name");
        LayoutObjectListIter iter = layout.GetObjectList(true);
        LayoutObjectList& list = *iter.GetList();
        TLayoutObjectAttrs attrs;
        const HBSerialKey<5> table(5), portalTable(6);
        auto field = [&](float x, float y, uint64_t f) {
            LayoutObject o(LayoutObject::kField);
            o.mBoundsRect = CoordRect(CoordPoint(x, y), CoordSize(28, 18));
            // The field keys wrap at 200, so many objects share a field: i = 0, 200, 400, 600 and
            // 800 in the body loop all refer to key 1, and so does the first field of each portal.
            o.SetFieldSpec(DBFieldSpec(table, HBSerialKey<5>(1 + f % 200), 1));
            return list.Add(o, &attrs);
        };
        for (int p = 0; p < kPortals; ++p) {
            LayoutObject portal(LayoutObject::kPortal);
            // Five portals to a row, 120 apart; the integer division inside the cast picks the
            // row. Portal 7 lands at x 240, y 120, and the second row ends at y 230, above the
            // body fields that start at 300.
            portal.mBoundsRect = CoordRect(CoordPoint(float(p % 5) * 120, float(p / 5) * 120), CoordSize(110, 110));
            portal.SetPortalTableKey(portalTable);
            portal.SetNumOfRows(2);
            list.Add(portal, nullptr);
            // Three fields across and 2 units down per line, so they overlap but stay inside the
            // portal: the last one ends 26 below its top. They refer to the main table, not to the
            // portal's own table key.
            for (int k = 0; k < kPortalFields; ++k)
                field(float(p % 5) * 120 + 2 + float(k % 3) * 30, float(p / 5) * 120 + 2 + float(k / 3) * 2, uint64_t(k));
        }
        for (int i = 0; i < kFields; ++i) {
            // Twenty fields to a row. The last one, i = 849, sits in row 42 at y 1140 and ends at
            // 1158, above the texts at 1200.
            const short at = field(float(i % 20) * 30, 300 + float(i / 20) * 20, uint64_t(i));
            // i runs 0, 9, ... 846 here, which names 95 objects.
            if (i % 9 == 0) {
                LayoutObject& o = *list.GetObjPtr(at);
                // The data key has to be made first: both the node and the name entry below it are
                // addressed through GetDataKey().
                o.MakeDataKey(list);
                HBPosition& items = list.GetDataPos();
                items.PutNodeIfMissing(o.GetDataKey());
                HBKey<HBAbstractKey::kMaxLength> name;
                name = o.GetDataKey();
                name.Append(KName);
                items.Put(name, Name("Field " + std::to_string(i)));
            }
        }
        for (int t = 0; t < kTexts; ++t) {
            LayoutObject text(LayoutObject::kText);
            text.mBoundsRect = CoordRect(CoordPoint(float(t % 4) * 150, 1200 + float(t / 4) * 20), CoordSize(140, 18));
            text.SetTextFlags(LayoutObject::kTextMergeFields);
            const short at = list.Add(text, nullptr);
            DBData value;
            // Merge fields use keys 300 to 339, outside the 1 to 200 of the field objects, so
            // these references add index paths of their own.
            value.SetAsText(MergeText(DBFieldSpec(table, HBSerialKey<5>(uint64_t(300 + t)), 1)), Locale(Locale::kEnglish), kDBText);
            list.GetObjPtr(at)->SaveData(iter, value);
        }
        objects = list.GetCount();
        LayoutPartList& parts = *layout.GetPartList().GetList();
        parts.AddPart(LayoutPart(LayoutPart::kHeader, 40));
        // Header and body together reach 1440, which covers the last row of texts, ending at 1398.
        parts.AddPart(LayoutPart(LayoutPart::kBody, 1400));
        Check(layout.Commit(true, nullptr) == 0, "commit");
        key = layout.GetKey();
    }
};

Fixture& F() {
    static Fixture f;
    return f;
}

// The rows of our stored nodes, as the SQLite peer stores them.
struct Rows {
    std::vector<std::tuple<std::string, std::string, int, int>> index;  // table, field, object, kind
    std::vector<std::pair<std::string, int>> names;
    std::vector<std::tuple<int, int, int>> tabs;                        // number, object, repetition
    std::vector<std::tuple<std::string, int, int>> sort;                // key, object, repetition
};

// Walks a stored node depth first and turns its entries into rows. The path gathers the key bytes
// of the nodes above an entry, and word selects the vector to fill: 0 index, 1 names, 2 tabs, 3
// sort.
void Collect(HBPosition& at, const std::string& path, int depth, Rows& rows, int word) {
    at.GetBegin();
    HBKey<HBAbstractKey::kMaxLength> key;
    unsigned char value[16];
    uint32_t size = 0;
    int status;
    while ((status = at.GetNext(key, value, size, sizeof value)) != HBPosition::kNoEntry) {
        const std::string k(reinterpret_cast<const char*>(key.Bytes() + 1), key.Length());
        if (status == HBPosition::kNode) {
            // The child gets its own position, so the loop's place in the parent survives the
            // recursion. A child that cannot be anchored is skipped.
            HBPosition below;
            if (below.GetAnchor(at, key)) Collect(below, path + k, depth + 1, rows, word);
            continue;
        }
        // Numbers are stored high byte first: 01 2C reads as 300. A value under four bytes has no
        // object number here and gives 0.
        const int object = size >= 4 ? value[2] << 8 | value[3] : 0;
        // The path is cut at a fixed three bytes, and the two columns together still hold all of
        // it. An index entry must lie at least three path bytes deep, as substr(3) throws on a
        // shorter string.
        if (word == 0) rows.index.emplace_back(path.substr(0, 3), path.substr(3), key.Bytes()[2] << 8 | key.Bytes()[3], size ? value[1] : 0);
        if (word == 1) rows.names.emplace_back(k, object);
        if (word == 2) rows.tabs.emplace_back(key.Bytes()[2] << 8 | key.Bytes()[3], object, value[4] << 8 | value[5]);
        if (word == 3) rows.sort.emplace_back(path + k, object, value[4] << 8 | value[5]);
    }
}

const Rows& StoredRows() {
    static Rows rows = [] {
        Rows r;
        Fixture& f = F();
        QXLayout layout(*f.catalog, f.key);
        HBPosition node;
        Check(layout.SetupNodePos(node, KNull), "node");
        int word = 0;
        // The order of this list must match the word numbers Collect tests. The casts give the
        // braced list a single element type.
        for (const HBAbstractKey* k : {static_cast<const HBAbstractKey*>(&KIndex), static_cast<const HBAbstractKey*>(&KLookup),
                                       static_cast<const HBAbstractKey*>(&KTabOrder), static_cast<const HBAbstractKey*>(&KSortOrder)}) {
            HBPosition at;
            if (at.GetAnchor(node, *k)) Collect(at, "", 0, r, word);
            // Counted even when the node is absent, so a missing one leaves its vector empty
            // without shifting the others.
            ++word;
        }
        node.Disassociate();
        layout.Release();
        return r;
    }();
    return rows;
}

void BM_RebuildReferences(benchmark::State& state) {
    Fixture& f = F();
    for (auto _ : state) {
        QXLayout layout(*f.catalog, f.key);
        LayoutReferenceList::Rebuild(layout, true, nullptr);
    }
    // Called after the loop, so if this benchmark runs first the snapshot shows what the rebuild
    // left behind.
    const Rows& rows = StoredRows();
    state.counters["rows"] = double(rows.index.size() + rows.names.size() + rows.tabs.size() + rows.sort.size());
    state.counters["objects"] = f.objects;
}
BENCHMARK(BM_RebuildReferences)->Unit(benchmark::kMillisecond);

// The part of a rebuild that is the member's own open and commit, without the pass.
void BM_OpenCommitOnly(benchmark::State& state) {
    Fixture& f = F();
    for (auto _ : state) {
        QXLayout layout(*f.catalog, f.key);
        if (layout.Open(true) != 0) state.SkipWithError("open");
        // The qualified name calls the base class's Commit directly, without virtual dispatch,
        // which keeps QXLayout's own commit work out of the timing.
        layout.DBCatalogMember::Commit(true, nullptr);
    }
}
BENCHMARK(BM_OpenCommitOnly)->Unit(benchmark::kMillisecond);

// The pass alone, inside an edit that stays open.
void BM_ProcessObjectList(benchmark::State& state) {
    Fixture& f = F();
    QXLayout layout(*f.catalog, f.key);
    if (layout.Open(true) != 0) state.SkipWithError("open");
    for (auto _ : state) {
        // A new list for each iteration, so no pass starts with references gathered by the one
        // before; its construction is timed too.
        LayoutReferenceList references(&layout);
        references.ProcessObjectList();
    }
    // Ends the edit without committing what the passes wrote.
    layout.Abort();
}
BENCHMARK(BM_ProcessObjectList)->Unit(benchmark::kMillisecond);

sqlite3* PeerDatabase() {
    static sqlite3* db = [] {
        sqlite3* d = nullptr;
        const std::string path = DBBench::MakeFolder("layoutrefs-sqlite-XXXXXX") + "/refs.db";
        Check(sqlite3_open(path.c_str(), &d) == SQLITE_OK, "sqlite open");
        // The primary keys mirror the stored key order. WITHOUT ROWID keeps the rows in the key's
        // own tree instead of behind a second index; tabs needs no such clause, as an INTEGER
        // PRIMARY KEY is the rowid itself.
        sqlite3_exec(d,
                     "PRAGMA synchronous=OFF;"
                     "CREATE TABLE idx(tab BLOB, field BLOB, object INTEGER, kind INTEGER, PRIMARY KEY(tab, field, object)) WITHOUT ROWID;"
                     "CREATE TABLE names(name BLOB PRIMARY KEY, object INTEGER) WITHOUT ROWID;"
                     "CREATE TABLE tabs(num INTEGER PRIMARY KEY, object INTEGER, rep INTEGER);"
                     "CREATE TABLE geo(k BLOB PRIMARY KEY, object INTEGER, rep INTEGER) WITHOUT ROWID;",
                     nullptr, nullptr, nullptr);
        return d;
    }();
    return db;
}

// Replaces the contents of all four tables in one transaction. Preparing and finalizing the
// statements happens here too, so the rebuild timing includes it.
void Insert(sqlite3* db, const Rows& rows) {
    sqlite3_exec(db, "BEGIN; DELETE FROM idx; DELETE FROM names; DELETE FROM tabs; DELETE FROM geo;", nullptr, nullptr, nullptr);
    sqlite3_stmt *i = nullptr, *n = nullptr, *t = nullptr, *g = nullptr;
    // With OR REPLACE a repeated key overwrites the earlier row instead of failing, so a table can
    // end up with fewer rows than its vector.
    sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO idx VALUES (?, ?, ?, ?)", -1, &i, nullptr);
    sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO names VALUES (?, ?)", -1, &n, nullptr);
    sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO tabs VALUES (?, ?, ?)", -1, &t, nullptr);
    sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO geo VALUES (?, ?, ?)", -1, &g, nullptr);
    for (const auto& [tab, field, object, kind] : rows.index) {
        // SQLITE_STATIC makes SQLite read the string in place, so rows must stay unchanged until
        // the statement has been stepped.
        sqlite3_bind_blob(i, 1, tab.data(), int(tab.size()), SQLITE_STATIC);
        sqlite3_bind_blob(i, 2, field.data(), int(field.size()), SQLITE_STATIC);
        sqlite3_bind_int(i, 3, object);
        sqlite3_bind_int(i, 4, kind);
        sqlite3_step(i);
        // A stepped statement must be reset before it accepts new bindings for the next row.
        sqlite3_reset(i);
    }
    for (const auto& [name, object] : rows.names) {
        sqlite3_bind_blob(n, 1, name.data(), int(name.size()), SQLITE_STATIC);
        sqlite3_bind_int(n, 2, object);
        sqlite3_step(n);
        sqlite3_reset(n);
    }
    for (const auto& [num, object, rep] : rows.tabs) {
        sqlite3_bind_int(t, 1, num);
        sqlite3_bind_int(t, 2, object);
        sqlite3_bind_int(t, 3, rep);
        sqlite3_step(t);
        sqlite3_reset(t);
    }
    for (const auto& [k, object, rep] : rows.sort) {
        sqlite3_bind_blob(g, 1, k.data(), int(k.size()), SQLITE_STATIC);
        sqlite3_bind_int(g, 2, object);
        sqlite3_bind_int(g, 3, rep);
        sqlite3_step(g);
        sqlite3_reset(g);
    }
    for (sqlite3_stmt* s : {i, n, t, g}) sqlite3_finalize(s);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
}

void BM_RebuildSQLite(benchmark::State& state) {
    const Rows& rows = StoredRows();
    sqlite3* db = PeerDatabase();
    for (auto _ : state) Insert(db, rows);
    state.counters["rows"] = double(rows.index.size() + rows.names.size() + rows.tabs.size() + rows.sort.size());
}
BENCHMARK(BM_RebuildSQLite)->Unit(benchmark::kMillisecond);

void BM_WalkTabOrder(benchmark::State& state) {
    Fixture& f = F();
    QXLayout layout(*f.catalog, f.key);
    TabOrderMgr tabs(&layout, false);
    long seen = 0;
    for (auto _ : state) {
        // One iteration covers both directions, so the time stands for two passes while the
        // entries counter gives the length of one.
        for (const bool forward : {true, false}) {
            short object = -1, rep = 0;
            // The previous pass ran to the end, so the position is set up again for each
            // direction.
            tabs.InitPos(object, rep, forward, true);
            while (tabs.GetNextPos(object, rep, forward, false, true)) seen += object;
        }
    }
    benchmark::DoNotOptimize(seen);
    state.counters["entries"] = double(StoredRows().tabs.size());
}
BENCHMARK(BM_WalkTabOrder)->Unit(benchmark::kMicrosecond);

void BM_WalkTabOrderSQLite(benchmark::State& state) {
    sqlite3* db = PeerDatabase();
    // Fills the tables itself, so the walk does not depend on the SQLite rebuild having run before
    // it.
    Insert(db, StoredRows());
    sqlite3_stmt *up = nullptr, *down = nullptr;
    // Ordering by the rowid needs no sort: SQLite steps through the table's tree, backward for
    // DESC.
    sqlite3_prepare_v2(db, "SELECT object, rep FROM tabs ORDER BY num", -1, &up, nullptr);
    sqlite3_prepare_v2(db, "SELECT object, rep FROM tabs ORDER BY num DESC", -1, &down, nullptr);
    long seen = 0;
    for (auto _ : state) {
        for (sqlite3_stmt* s : {up, down}) {
            while (sqlite3_step(s) == SQLITE_ROW) seen += sqlite3_column_int(s, 0);
            // Rewinds the finished query so the next iteration can step it from the first row.
            sqlite3_reset(s);
        }
    }
    // Uses the sum, so the compiler cannot drop the reads that produced it.
    benchmark::DoNotOptimize(seen);
    sqlite3_finalize(up);
    sqlite3_finalize(down);
    state.counters["entries"] = double(StoredRows().tabs.size());
}
BENCHMARK(BM_WalkTabOrderSQLite)->Unit(benchmark::kMicrosecond);

}  // namespace
