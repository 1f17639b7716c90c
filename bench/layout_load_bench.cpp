// Loading layouts and finding them by position. Loading: a layout of 1,000 field objects
// (its definition, object list, three parts and every object's display attributes) through
// QXLayout, against a plain read of the same stored values through HBPosition::Get into
// buffers, each with a warm cache and with the engine's cache emptied of the file first.
// By position: GetLayoutKey for every index of 1,000 layouts in custom order, against
// SQLite's SELECT key FROM layouts WHERE visible ORDER BY pos LIMIT 1 OFFSET ?.

#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "HBAM/Cache/HBEngine.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXLayout/Layouts/QXLayoutCatalog.h"
#include "QXLayout/Objects/TLayoutObjectAttrs.h"
#include "Support/Runtime/BlobProxy.h"
#include "Support/Text/unistring.h"
#include "bench/db_bench_fixture.h"

using namespace Quarn;

namespace {

// Measures a layout loaded through its classes, the same values read without interpretation, and a
// lookup of layout keys by list position. The benchmarks share one database fixture, built on
// first use outside the timed loops: one layout with 1,000 fields and 1,000 without objects, a
// tenth of them hidden. A load pass opens its layout or positions anew; the cold runs first empty
// the engine's cache with the timer stopped. The loads and the catalog lookup are checked against
// what the fixture wrote, so an incomplete read shows as an error instead of a fast time.
constexpr int kObjects = 1000;
constexpr int kLayouts = 1000;
using Key = HBKey<HBAbstractKey::kMaxLength>;

unistring Name(const std::string& s) {
    unistring u;
    u.ConvertFromStdString(s.c_str(), 1);
    return u;
}

// Ends the process on a non-zero error, naming the step, since timings over a partly built fixture
// would mean nothing.
void Check(const DBError& error, const char* what) {
    if (error != 0) {
        std::fprintf(stderr, "layout setup: %s failed with %d\n", what, int(error));
        std::exit(1);
    }
}

struct Fixture {
    // Declared first, so it is destroyed after the database and the catalog; Install receives its
    // address.
    DBBench::GrantingLockManager locks;
    DBBench::Database db;
    std::unique_ptr<QXLayoutCatalog> catalog;
    HBSerialKey<7> big;
    std::vector<std::string> listed;  // layout keys a list shows, in order

    Fixture() {
        DBBench::StartEngine(8192);
        DBLockManager::Install(&locks);
        db.CreateDatabase(DBBench::MakeFolder("layoutload-XXXXXX"));
        catalog = std::make_unique<QXLayoutCatalog>(*db.user);
        {
            // The inner scope ends this layout before the loop creates others. It starts on KNull
            // instead of an existing key, and its own key is read after Create and Commit.
            QXLayout layout(*catalog, KNull);
            Check(layout.Create(nullptr), "create");
            Check(layout.SetName(Name("Big")), "name");
            LayoutObjectList& objects = *layout.GetObjectList(true).GetList();
            TLayoutObjectAttrs attrs;
            for (int i = 0; i < kObjects; ++i) {
                LayoutObject field(LayoutObject::kField);
                // A grid of 20 columns and 50 rows with a pitch of 30 by 20: object 45 sits in
                // column 5, row 2, at (150, 40). The 28 by 18 size leaves a gap of 2, so fields do
                // not overlap, and the 50 rows span 1000, the height given to the body part.
                field.mBoundsRect = CoordRect(CoordPoint(float(i % 20) * 30, float(i / 20) * 20), CoordSize(28, 18));
                objects.Add(field, &attrs);
            }
            LayoutPartList& parts = *layout.GetPartList().GetList();
            parts.AddPart(LayoutPart(LayoutPart::kHeader, 40));
            parts.AddPart(LayoutPart(LayoutPart::kBody, 1000));
            parts.AddPart(LayoutPart(LayoutPart::kFooter, 30));
            Check(layout.Commit(true, nullptr), "commit");
            big = layout.GetKey();
            // Bytes() starts with the length byte, so Length() + 1 bytes hold the whole key. This
            // layout is created first and therefore heads the list.
            listed.emplace_back(reinterpret_cast<const char*>(big.Bytes()), big.Length() + 1);
        }
        for (int i = 0; i < kLayouts; ++i) {
            QXLayout layout(*catalog, KNull);
            Check(layout.Create(nullptr), "create");
            Check(layout.SetName(Name("Layout " + std::to_string(i))), "name");
            // Hides 3, 13, 23 and so on, 100 of the 1,000. With the big layout, listed ends up
            // with 901 keys. The SQLite table below uses the same test.
            const bool hidden = i % 10 == 3;
            layout.SetFlags(long(0x00F30020 | (hidden ? uint32_t(QXLayout::kHidden) : 0u)), false);
            Check(layout.Commit(true, nullptr), "commit");
            if (!hidden) listed.emplace_back(reinterpret_cast<const char*>(layout.GetKey().Bytes()), layout.GetKey().Length() + 1);
        }
    }
    // Empties the engine's cache of this file; the operating system's file cache is not touched
    // here, so cold refers to the engine alone.
    bool DropCache() { return HBEngine::sEngine->FlushFile(db.file.get(), kFlushRemove); }
};

Fixture& F() {
    static Fixture f;
    return f;
}

void LoadThroughLayout(benchmark::State& state, bool cold) {
    Fixture& f = F();
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            f.DropCache();
            state.ResumeTiming();
        }
        QXLayout layout(*f.catalog, f.big);
        benchmark::DoNotOptimize(layout.GetLayoutDef().mFlags);
        LayoutObjectListIter objects = layout.GetObjectList(true);
        LayoutPartListIter parts = layout.GetPartList();
        TLayoutObjectAttrs attrs;
        LayoutObjectList& list = *objects.GetList();
        int read = 0;
        // The sum counts the objects whose attributes were read and has to reach 1,000; using it
        // also keeps the reads from being optimised away.
        for (short i = 0; i < list.GetCount(); ++i) read += list.GetObjPtr(i)->GetExtendedAttrs(list, attrs);
        if (read != kObjects || parts.GetList()->GetPartCount() != 3) state.SkipWithError("layout incomplete");
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kObjects);
}

// Adds up the sizes and the number of the values below node, first its own and then those of its
// child nodes. The totals are references, so the recursion adds to the caller's figures.
void ReadBelow(HBPosition& node, std::vector<unsigned char>& buffer, uint32_t& total, int& values) {
    // Child keys are gathered first and visited after the scan, so the walk over this node is
    // finished before positions on its children are opened.
    std::vector<Key> nodes;
    Key key;
    std::string value;
    StringProxy<char> proxy(value);
    node.GetBegin();
    for (int kind; (kind = node.GetNext(key, proxy)) != HBPosition::kNoEntry;) {
        if (kind == HBPosition::kNode) {
            // The caller has read these two keys on the layout's own node, so counting them here
            // would double them. The test applies at each depth.
            if (key.Compare(KList) != 0 && key.Compare(KType) != 0) nodes.push_back(key);
        } else if (key.Compare(KList) != 0 && key.Compare(KType) != 0) {
            total += uint32_t(value.size());
            ++values;
        }
    }
    (void)buffer;
    for (const Key& k : nodes) {
        HBPosition child;
        if (child.GetAnchor(node, k)) ReadBelow(child, buffer, total, values);
    }
}

// The same stored values read as they stand: the definition, the object list, each part's
// record and indexes and every value of the objects' extras node.
void PlainRead(benchmark::State& state, bool cold) {
    Fixture& f = F();
    // Needed just for the layout's key path, which is worked out once, before timing.
    QXLayout probe(*f.catalog, f.big);
    Key node;
    probe.GetKeyPath(node);
    std::vector<unsigned char> buffer(1 << 16);
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            f.DropCache();
            state.ResumeTiming();
        }
        HBPosition root, layout;
        root.SetAnchorToRoot(f.db.file.get());
        layout.GetAnchor(root, node);
        uint32_t size = 0, total = 0;
        layout.Get(KType, buffer.data(), size, uint32_t(buffer.size()));
        total += size;
        {
            // The object list goes into a string that grows with it, not into the 64 KB buffer.
            std::string list;
            StringProxy<char> proxy(list);
            layout.Get(KList, proxy);
            total += uint32_t(list.size());
        }
        // Every other value below the layout's node: parts and the objects' extras.
        int values = 0;
        ReadBelow(layout, buffer, total, values);
        benchmark::DoNotOptimize(total);
        if (values < kObjects) state.SkipWithError("extras missing");
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kObjects);
}

void BM_Layout_LoadWarm(benchmark::State& state) { LoadThroughLayout(state, false); }
void BM_Layout_LoadCold(benchmark::State& state) { LoadThroughLayout(state, true); }
void BM_Plain_ReadWarm(benchmark::State& state) { PlainRead(state, false); }
void BM_Plain_ReadCold(benchmark::State& state) { PlainRead(state, true); }

void BM_Layout_GetLayoutKey(benchmark::State& state) {
    Fixture& f = F();
    // 901 entries, which fits the 16-bit index GetLayoutKey is called with. Positions count from 1
    // and pass over hidden layouts.
    const unsigned short n = static_cast<unsigned short>(f.listed.size());
    for (auto _ : state) {
        HBSerialKey<7> key;
        for (unsigned short i = 1; i <= n; ++i) {
            f.catalog->GetLayoutKey(i, key, false, nullptr);
            benchmark::DoNotOptimize(key);
        }
        // key now holds the result for the last position. If hidden layouts were counted, position
        // 901 would name an earlier layout and this comparison would fail.
        if (std::string(reinterpret_cast<const char*>(key.Bytes()), key.Length() + 1) != f.listed.back())
            state.SkipWithError("wrong layout");
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
}

void BM_SQLite_LayoutKeyByOffset(benchmark::State& state) {
    Fixture& f = F();
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    // pos is the table's rowid, so ORDER BY pos follows the table without a sort.
    sqlite3_exec(db, "CREATE TABLE layouts(key BLOB, pos INTEGER PRIMARY KEY, visible INTEGER)", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO layouts VALUES(?, ?, ?)", -1, &insert, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int i = 0; i < kLayouts; ++i) {
        const std::string key = std::to_string(i);
        // key dies at the end of this round, so SQLite is told to copy the bytes.
        sqlite3_bind_blob(insert, 1, key.data(), int(key.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int(insert, 2, i + 1);
        sqlite3_bind_int(insert, 3, i % 10 == 3 ? 0 : 1);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_finalize(insert);
    sqlite3_stmt* query = nullptr;
    // OFFSET steps over the earlier visible rows one by one, so later positions cost more.
    sqlite3_prepare_v2(db, "SELECT key FROM layouts WHERE visible ORDER BY pos LIMIT 1 OFFSET ?", -1, &query, nullptr);
    const int n = int(f.listed.size());
    for (auto _ : state) {
        for (int i = 0; i < n; ++i) {
            sqlite3_bind_int(query, 1, i);
            if (sqlite3_step(query) == SQLITE_ROW) benchmark::DoNotOptimize(sqlite3_column_blob(query, 0));
            sqlite3_reset(query);
        }
    }
    sqlite3_finalize(query);
    sqlite3_close(db);
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
}

}  // namespace

BENCHMARK(BM_Layout_LoadWarm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Plain_ReadWarm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Layout_LoadCold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Plain_ReadCold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Layout_GetLayoutKey)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite_LayoutKeyByOffset)->Unit(benchmark::kMillisecond);

// Supplies main, so a program can link just one source that has this line.
BENCHMARK_MAIN();
