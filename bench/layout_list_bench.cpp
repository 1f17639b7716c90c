// Hit testing and merge-field substitution on layouts. Hit testing: 10,000 points tested
// against a 1,000-object layout of shapes, groups and tab controls, by the top-down walk
// of the record views (hidden panels and missed groups skipped); the peer is SQLite's
// R*Tree module holding the same rectangles, asked for the topmost rectangle holding each
// point. Substitution: 1,000 merge fields in a 20,000-character text replaced by the
// scanner; the peer is ICU's RegexMatcher::replaceAll with <<[^>]*>>.

#include <benchmark/benchmark.h>

#include <sqlite3.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "DBEngine/Catalogs/DBCatalog.h"
#include "DBEngine/Catalogs/DBCatalogMember.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXLayout/Formatting/TextSymbolSupport.h"
#include "Support/Text/Text.h"
#include "Support/Text/unistring.h"
#include "bench/db_bench_fixture.h"

using namespace Quarn;

namespace {

// Times two hit-test methods and two text-substitution methods, each pair on the same input. One
// layout and one list of points, both built on first use, serve the hit tests; while the layout is
// built, the rectangles a hit can land on are copied out by object index, and those copies fill
// the SQLite table. An object's index is its stacking order on both sides: the walk starts at the
// highest index, and the query asks for the largest id. The substitution pair shares one generated
// text and needs no database.
constexpr int kPoints = 10000;

class PlainCatalog : public DBCatalog {
public:
    explicit PlainCatalog(const DBFileUser& user) : DBCatalog(user, KValueLists, 0) {}
    ~PlainCatalog() override { LeaveFileUser(); }
    DBCatalogMember* MakeMember(const HBAbstractKey& key) override { return new DBCatalogMember(*this, key); }
    void GetCatalogKeyPath(HBAbstractKey& path) const override { path = KValueLists; }
};

LayoutObject Shape(unsigned char kind, float x, float y, float w, float h) {
    LayoutObject o(kind);
    o.mBoundsRect = CoordRect(CoordPoint(x, y), CoordSize(w, h));
    o.SetDrawStyle(DrawStyle{kPatternSolid, 1, 0, kPatternSolid, 0, 0x00FFFFFF});
    return o;
}

// Members are declared in dependency order: the catalog takes db.user, the owner takes the catalog
// and the list takes the owner. Destruction runs in reverse, so the list goes first and the
// database last.
struct Layout {
    DBBench::Database db;
    std::unique_ptr<PlainCatalog> catalog;
    std::unique_ptr<DBCatalogMember> owner;
    std::unique_ptr<LayoutObjectList> list;
    std::vector<CoordRect> leaves;  // the hittable rectangles, by object index (empty: none)

    Layout() {
        DBBench::StartEngine(8192);
        db.CreateDatabase(DBBench::MakeFolder("layoutlist-XXXXXX"));
        catalog = std::make_unique<PlainCatalog>(*db.user);
        owner = std::make_unique<DBCatalogMember>(*catalog, KNull);
        list = std::make_unique<LayoutObjectList>(*owner);
        std::mt19937 rng(7);
        // Whole numbers from 0 to span - 1: at(800) gives 0 to 799. A span below 1 would make the
        // remainder divide by zero.
        auto at = [&](float span) { return float(rng() % unsigned(span)); };
        auto add = [&](const LayoutObject& o) { list->Add(o, nullptr); };
        // 30 tab controls of 3 panels with 4 shapes each (600 objects).
        for (int c = 0; c < 30; ++c) {
            const float x = at(800), y = at(800);
            LayoutObject control = Shape(LayoutObject::kTabControl, x, y, 200, 200);
            control.SetTabHeight(20);
            // Controls 0, 1, 2, 3 show panels 0, 1, 2, 0, so two of the three panels in a control
            // are hidden and their shapes must not be hit.
            control.SetCurVisPanelIndex(int16_t(c % 3));
            add(control);
            for (int p = 0; p < 3; ++p) {
                LayoutObject panel = Shape(LayoutObject::kTabPanel, x, y, 200, 200);
                panel.SetTabLeftEdge(int16_t(p * 60));
                panel.SetTabWidth(60);
                add(panel);
                for (int k = 0; k < 4; ++k)
                    add(Shape(LayoutObject::kRectangle, x + at(150), y + 20 + at(150), 10 + at(40), 10 + at(30)));
                add(Shape(LayoutObject::kTabPanelEnd, x, y, 200, 200));
            }
            // One control adds 1 + 3 * (1 + 4 + 1) + 1 = 20 objects, end markers included.
            add(Shape(LayoutObject::kTabControlEnd, x, y, 200, 200));
        }
        // 40 groups of 5 shapes (280 objects), every fourth a button.
        for (int g = 0; g < 40; ++g) {
            const float x = at(900), y = at(900);
            // Members wait here because the end marker goes into the list before them, yet carries
            // their common rectangle, known only once all five exist.
            std::vector<LayoutObject> members;
            CoordRect all;
            for (int k = 0; k < 5; ++k) {
                members.push_back(Shape(LayoutObject::kOval, x + at(80), y + at(80), 10 + at(30), 10 + at(30)));
                all.Union(members.back().mBoundsRect);
            }
            LayoutObject end(LayoutObject::kGroupEnd), group(LayoutObject::kGroup);
            end.mBoundsRect = group.mBoundsRect = all;
            // Five members plus the two markers; this must follow the member loop's bound.
            end.SetNumOfObjs(7);
            group.SetNumOfObjs(7);
            if (g % 4 == 0) group.SetButtonMark(1);
            // Groups are stored the other way round from tab controls: the end marker has the
            // lowest index and kGroup the highest. A walk from the top thus meets kGroup before
            // the members and can pass over them when the group is missed.
            add(end);
            for (const LayoutObject& m : members) add(m);
            add(group);
        }
        // 120 plain shapes.
        while (list->GetCount() < 1000) add(Shape(LayoutObject::kRectangle, at(950), at(950), 10 + at(60), 10 + at(60)));

        // What a record view can hit: shapes and panels that are shown.
        LayoutObjectListIter iter(*list);
        // Entries not filled below keep a default rectangle, which the SQLite loader recognises by
        // its zero width.
        leaves.resize(size_t(list->GetCount()));
        for (short i = 0; i < list->GetCount(); ++i) {
            const LayoutObject& o = *list->GetObjPtr(i);
            const bool shape = o.objType == LayoutObject::kRectangle || o.objType == LayoutObject::kOval ||
                               o.objType == LayoutObject::kTabPanel;
            if (shape && iter.IsOnVisibleTabPanel(i)) leaves[size_t(i)] = o.mBoundsRect;
        }
    }

    // Returns the index of the topmost object holding the point, or -1. Higher indexes lie in
    // front, so the first hit of the downward walk is the answer.
    short Hit(CoordPoint point) const {
        LayoutObjectListIter iter(*list);
        short depth = 0, button = 0;
        for (short i = short(list->GetCount() - 1); i >= 0; --i) {
            if (!iter.SkipTabDownIndex(i, true)) break;
            iter.SetIndex(i);
            if (list->GetObjPtr(i)->PtInObject(point, false, iter, depth, button)) return i;
            // PtInObject was given the iterator and may have moved it; taking the index back lets
            // the loop continue below whatever was skipped.
            i = iter.GetIndex();
        }
        return -1;
    }
};

// Built on the first call and kept for the rest of the run. Both callers fetch it before their
// timed loop, so construction is not measured.
Layout& TheLayout() {
    static Layout layout;
    return layout;
}

const std::vector<CoordPoint>& Points() {
    static const std::vector<CoordPoint> points = [] {
        std::mt19937 rng(11);
        std::vector<CoordPoint> p;
        // Coordinates run from 0 to 999.99 in hundredths: 12345 becomes 123.45.
        for (int i = 0; i < kPoints; ++i) p.emplace_back(float(rng() % 100000) / 100, float(rng() % 100000) / 100);
        return p;
    }();
    return points;
}

void BM_HitTestWalk(benchmark::State& state) {
    Layout& layout = TheLayout();
    const auto& points = Points();
    long hits = 0;
    for (auto _ : state) {
        for (const CoordPoint& p : points) hits += layout.Hit(p) >= 0;
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
    state.counters["hits"] = double(hits) / double(state.iterations());
}
BENCHMARK(BM_HitTestWalk)->Unit(benchmark::kMillisecond);

void BM_HitTestSQLiteRTree(benchmark::State& state) {
    Layout& layout = TheLayout();
    const auto& points = Points();
    sqlite3* db = nullptr;
    if (sqlite3_open(":memory:", &db) != SQLITE_OK) std::abort();
    // The R*Tree module is a build option of SQLite; without it the table cannot be made and the
    // benchmark reports an error.
    if (sqlite3_exec(db, "CREATE VIRTUAL TABLE r USING rtree(id, minx, maxx, miny, maxy)", nullptr, nullptr, nullptr) !=
        SQLITE_OK) {
        state.SkipWithError("SQLite has no R*Tree module");
        sqlite3_close(db);
        return;
    }
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO r VALUES (?, ?, ?, ?, ?)", -1, &insert, nullptr);
    for (size_t i = 0; i < layout.leaves.size(); ++i) {
        const CoordRect& r = layout.leaves[i];
        // Zero width marks an index with nothing to hit, such as a group marker. Skipping it
        // leaves a gap in the ids, which does no harm because ids are layout indexes, not row
        // counts.
        if (r.Width().mValue == 0) continue;
        sqlite3_bind_int(insert, 1, int(i));
        sqlite3_bind_double(insert, 2, r.Left().mValue);
        sqlite3_bind_double(insert, 3, r.Right().mValue);
        sqlite3_bind_double(insert, 4, r.Top().mValue);
        sqlite3_bind_double(insert, 5, r.Bottom().mValue);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_stmt* query = nullptr;
    // Edges are half open: a rectangle from 10 to 20 holds 10 but not 20. The largest id is the
    // topmost object, as in the walk.
    sqlite3_prepare_v2(db, "SELECT max(id) FROM r WHERE minx <= ?1 AND maxx > ?1 AND miny <= ?2 AND maxy > ?2", -1,
                       &query, nullptr);
    long hits = 0;
    for (auto _ : state) {
        for (const CoordPoint& p : points) {
            sqlite3_bind_double(query, 1, p.mX.mValue);
            sqlite3_bind_double(query, 2, p.mY.mValue);
            // max() without GROUP BY yields one row even when nothing matches, with NULL in it, so
            // a miss shows in the column type rather than in the step result.
            if (sqlite3_step(query) == SQLITE_ROW && sqlite3_column_type(query, 0) != SQLITE_NULL) ++hits;
            sqlite3_reset(query);
        }
        benchmark::DoNotOptimize(hits);
    }
    sqlite3_finalize(query);
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * kPoints);
    state.counters["hits"] = double(hits) / double(state.iterations());
}
BENCHMARK(BM_HitTestSQLiteRTree)->Unit(benchmark::kMillisecond);

// 1,000 fields among 20,000 characters of prose.
const std::u16string& MergeText() {
    static const std::u16string text = [] {
        std::u16string s;
        std::mt19937 rng(3);
        for (int f = 0; f < 1000; ++f) {
            // Letters pad the text so that field f ends at character (f + 1) * 20: field 0 has 10
            // characters and follows 10 letters, field 999 has 12 and follows 8. The padding holds
            // no angle brackets, so it cannot form a field.
            const std::string name = "<<Field" + std::to_string(f) + ">>";
            while (s.size() < size_t(f + 1) * 20 - name.size()) s += char16_t(u'a' + rng() % 26);
            s.append(name.begin(), name.end());
        }
        return s;
    }();
    return text;
}

void BM_MergeFieldsScanner(benchmark::State& state) {
    const std::u16string& source = MergeText();
    const unistring original(reinterpret_cast<const unsigned short*>(source.data()), source.size());
    static const unsigned short kValue[] = {'V', 'a', 'l', 'u', 'e'};
    const unistring value(kValue, 5);
    long replaced = 0;
    for (auto _ : state) {
        // Replacement edits the text, so each pass starts from a new copy, whose cost is part of
        // the time.
        Text text(original);
        QXTextSymbolScanner scanner(text);
        while (scanner.GetNextSymbol())
            if (scanner.GetSymbolType() == QXTextSymbolScanner::kMergeField) replaced += scanner.ReplaceMergeField(value);
        benchmark::DoNotOptimize(text.GetLength());
    }
    state.counters["fields"] = double(replaced) / double(state.iterations());
}
BENCHMARK(BM_MergeFieldsScanner)->Unit(benchmark::kMillisecond);

void BM_MergeFieldsICURegex(benchmark::State& state) {
    const std::u16string& source = MergeText();
    const icu::UnicodeString original(source.data(), int32_t(source.size()));
    UErrorCode status = U_ZERO_ERROR;
    icu::RegexMatcher matcher(icu::UnicodeString(u"<<[^>]*>>"), 0, status);
    if (U_FAILURE(status)) std::abort();
    const icu::UnicodeString with(u"<<Value>>");
    for (auto _ : state) {
        // The matcher refers to original instead of copying it, so original has to outlive the
        // loop; replaceAll returns a new string and leaves it unchanged.
        matcher.reset(original);
        icu::UnicodeString out = matcher.replaceAll(with, status);
        benchmark::DoNotOptimize(out.length());
    }
}
BENCHMARK(BM_MergeFieldsICURegex)->Unit(benchmark::kMillisecond);

}  // namespace
