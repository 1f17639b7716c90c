// Answering the commands the shell loads for a window from its custom menu set: 55
// commands asked of a set of 20 menus of 50 items, each menu opening two submenus of 50
// items that open one more each (100 menus, 5,000 items), in a real file. Three cases:
// a new set object (the menu list and every item list loaded from the file), a set whose
// answers were emptied (the lists loaded, every command searched again) and a set whose
// answers are cached. The peer: SQLite answering the same 55 lookups from a table indexed
// by command that holds each command's menu and item, in a file of the same folder.

#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "QXScript/Menus/MenuCommandTable.h"
#include "QXScript/Menus/QXCustomMenu.h"
#include "QXScript/Menus/QXCustomMenuSet.h"
#include "Support/Text/unistring.h"
#include "bench/db_bench_fixture.h"

using namespace Quarn;

namespace {

constexpr int kTopMenus = 20;
constexpr int kItems = 50;
constexpr int kAsked = 55;
constexpr unsigned long kBrowse = 0x2 | 0x8;

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "custom menu setup: %s failed\n", what);
        std::exit(1);
    }
}

unistring Name(const std::string& s) {
    unistring u;
    u.ConvertFromStdString(s.c_str(), 1);
    return u;
}

struct Fixture {
    DBBench::GrantingLockManager locks;
    DBBench::Database db;
    std::unique_ptr<QXCustomMenuCatalog> menus;
    std::unique_ptr<QXCustomMenuSetCatalog> sets;
    HBSerialKey<7> set;
    std::vector<int32_t> asked;
    sqlite3* sql = nullptr;
    int menuCount = 0;

    // A menu of 50 items: commands that nobody asks for, the submenus given at the start,
    // and the asked commands placed in it at the end.
    HBSerialKey<7> AddMenu(const std::vector<HBSerialKey<7>>& submenus, const std::vector<int32_t>& commands) {
        QXCustomMenu menu(*menus, KNull);
        Check(menu.Create(nullptr) == 0, "create menu");
        Check(menu.SetName(Name("Menu " + std::to_string(++menuCount))) == 0, "name menu");
        const uint32_t id = uint32_t(menuCount), flags = 0x3E;
        const unsigned char def[8] = {uint8_t(id >> 24), uint8_t(id >> 16), uint8_t(id >> 8), uint8_t(id), 0, 0, 0,
                                      uint8_t(flags)};
        menu.SetMemberData(KType, def, 8);
        CustomMenuItemList& list = menu.GetItemListObject();
        list.SetLoaded();
        Check(list.Reserve(kItems), "reserve");
        for (short i = 0; i < kItems; ++i) {
            CustomMenuItem& item = *list.GetItemPtr(i);
            item.mFlags = 0x78;
            item.mCommandID = 60000 + menuCount * 100 + i;  // no built-in command
            item.mStep.SetStepID(short(1 + i % 150));
        }
        for (size_t s = 0; s < submenus.size(); ++s) {
            CustomMenuItem& item = *list.GetItemPtr(short(s));
            item.mFlags = 0x40000070;
            item.mCommandID = 0;
            item.mStep.SetInlineKeyBytes(submenus[s]);
        }
        for (size_t c = 0; c < commands.size(); ++c) list.GetItemPtr(short(kItems - 1 - c))->mCommandID = commands[c];
        Check(menu.Commit(true, nullptr) == 0, "commit menu");
        HBSerialKey<7> key;
        key = menu.GetKey();
        return key;
    }

    Fixture() {
        DBBench::StartEngine(8192);
        DBLockManager::Install(&locks);
        const std::string folder = DBBench::MakeFolder("custommenu-XXXXXX");
        db.CreateDatabase(folder);
        menus = std::make_unique<QXCustomMenuCatalog>(*db.user);
        sets = std::make_unique<QXCustomMenuSetCatalog>(*db.user);
        sets->SetMenuCatalog(menus.get());
        for (const MenuCommand& row : GetMenuCommands())
            if (row.mGroup == 0 && int(asked.size()) < kAsked) asked.push_back(row.mCommandID);
        Check(int(asked.size()) == kAsked, "commands");

        // Command k sits in top menu k % 20, at level k % 3 below it (0: the menu itself).
        auto placed = [&](int top, int level) {
            std::vector<int32_t> out;
            for (int k = 0; k < kAsked; ++k)
                if (k % kTopMenus == top && k % 3 == level) out.push_back(asked[size_t(k)]);
            return out;
        };
        std::vector<HBSerialKey<7>> bar;
        std::vector<std::pair<int32_t, std::pair<int, int>>> rows;  // command, menu number, item
        {
            QXCustomMenuSet standard(*sets, KNull);  // key 1, the standard set
            Check(standard.Create(nullptr) == 0 && standard.Commit(true, nullptr) == 0, "standard set");
        }
        for (int top = 0; top < kTopMenus; ++top) {
            std::vector<HBSerialKey<7>> level1;
            for (int s = 0; s < 2; ++s) {
                const HBSerialKey<7> level2 = AddMenu({}, s == 0 ? placed(top, 2) : std::vector<int32_t>{});
                level1.push_back(AddMenu({level2}, s == 0 ? placed(top, 1) : std::vector<int32_t>{}));
            }
            bar.push_back(AddMenu(level1, placed(top, 0)));
        }
        QXCustomMenuSet object(*sets, KNull);
        Check(object.Create(nullptr) == 0, "create set");
        Check(object.SetName(Name("Bench")) == 0, "name set");
        object.SetMenuListLoaded();
        for (const auto& key : bar) object.GetMenuListObject().push_back(new QXCustomMenu(*menus, key));
        Check(object.Commit(true, nullptr) == 0, "commit set");
        set = object.GetKey();

        sql = DBBench::OpenSQLite(folder, "WAL", 8192, "custom_menu_bench");
        DBBench::Exec(sql, "CREATE TABLE overrides(command INTEGER PRIMARY KEY, menu INTEGER, item INTEGER) WITHOUT ROWID;",
                      "custom_menu_bench");
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(sql, "INSERT INTO overrides VALUES(?, ?, ?)", -1, &insert, nullptr);
        DBBench::Exec(sql, "BEGIN", "custom_menu_bench");
        for (int k = 0; k < kAsked; ++k) {
            sqlite3_bind_int(insert, 1, asked[size_t(k)]);
            sqlite3_bind_int(insert, 2, k % kTopMenus);
            sqlite3_bind_int(insert, 3, kItems - 1);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        DBBench::Exec(sql, "COMMIT", "custom_menu_bench");
        sqlite3_finalize(insert);
    }
};

Fixture& F() {
    static Fixture f;
    return f;
}

int AskAll(const QXCustomMenuSet& set, const std::vector<int32_t>& asked) {
    int overridden = 0;
    for (int32_t command : asked) overridden += set.ScriptStepForCommand(command, kBrowse, nullptr)->mOverridden;
    return overridden;
}

void BM_Menus_NewSet(benchmark::State& state) {
    Fixture& f = F();
    for (auto _ : state) {
        QXCustomMenuSet set(*f.sets, f.set);
        if (AskAll(set, f.asked) != kAsked) state.SkipWithError("answers missing");
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kAsked);
}

void BM_Menus_CacheEmptied(benchmark::State& state) {
    Fixture& f = F();
    QXCustomMenuSet set(*f.sets, f.set);
    AskAll(set, f.asked);
    for (auto _ : state) {
        set.ClearCommandCache();
        if (AskAll(set, f.asked) != kAsked) state.SkipWithError("answers missing");
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kAsked);
}

void BM_Menus_Cached(benchmark::State& state) {
    Fixture& f = F();
    QXCustomMenuSet set(*f.sets, f.set);
    AskAll(set, f.asked);
    for (auto _ : state) {
        if (AskAll(set, f.asked) != kAsked) state.SkipWithError("answers missing");
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kAsked);
}

void BM_SQLite_Lookups(benchmark::State& state) {
    Fixture& f = F();
    sqlite3_stmt* query = nullptr;
    sqlite3_prepare_v2(f.sql, "SELECT menu, item FROM overrides WHERE command = ?", -1, &query, nullptr);
    for (auto _ : state) {
        int found = 0;
        for (int32_t command : f.asked) {
            sqlite3_bind_int(query, 1, command);
            if (sqlite3_step(query) == SQLITE_ROW) found += sqlite3_column_int(query, 1) == kItems - 1;
            sqlite3_reset(query);
        }
        if (found != kAsked) state.SkipWithError("rows missing");
    }
    sqlite3_finalize(query);
    state.SetItemsProcessed(int64_t(state.iterations()) * kAsked);
}

}  // namespace

BENCHMARK(BM_Menus_NewSet)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Menus_CacheEmptied)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Menus_Cached)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SQLite_Lookups)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
