// Field indexes: the value index of a number field and of a text field of English-like
// words built from every record of a table on a local file; 100,000 records whose value
// changed, each new value written to its record and the index kept in step by difference
// (what a commit does for the field); and 100,000 exact-entry lookups, each reading every
// record id of the entry. The peer is SQLite on the same rows: CREATE INDEX, UPDATE ... WHERE
// id = ? through the index in one transaction (the row rewritten and its index entry
// moved), and SELECT id ... WHERE column = ? stepped over every row inside one read
// transaction, as the engine reads without locking the file per lookup.
//
// The updates do the same work on both sides, the row and its index entry, and stop at the
// same point: the changed pages in the cache, none written to the file. SQLite's COMMIT,
// which writes them (journal off, no sync), is left out of the timing and reported as the
// counter commit_ms; the engine's changes stay in its cache until a flush. Left different:
// the engine keeps the old copy of a changed record aside untimed (a commit has it from
// the edit), where SQLite's UPDATE reads the old row; and SQLite orders text by its binary
// collation, the engine by the language's collation keys. Both are warm, with the same
// cache size (large enough for every page), and neither syncs.
//
// QX_INDEX_BENCH_RECORDS sets the number of records (default 1,000,000).

#include "bench/db_bench_fixture.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Sets/DBIndexSet.h"
#include "DBEngine/Sets/DBRidList.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "Support/Locale/International.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextBuffer.h"
#include "Support/Text/TextIterator.h"
#include "bench/db_stored_proxy.h"

using namespace Quarn;

namespace {

using DBBench::Path;
using DBBench::Report;

long Records() {
    static const long records = DBBench::RecordsFrom("QX_INDEX_BENCH_RECORDS", 1000000);
    return records;
}
long Changes() { return std::min(100000L, Records()); }

unsigned long CacheKiB() { return std::max(64ul * 1024, static_cast<unsigned long>(Records()) * 2); }

constexpr DBDataType kTypes[2] = {kDBNumber, kDBText};

// Pronounceable words from syllables: about 50,000 distinct ones over a million records.
std::string WordOf(long n) {
    static const char* const kSyllables[] = {"ka", "lo", "mi", "ne", "ru", "sa", "te", "vo", "bri", "dan",
                                             "fel", "gor", "hin", "jus", "mar", "pel", "quin", "ros", "tan", "wen",
                                             "ar", "el", "is", "on", "ut", "ber", "cal", "dor", "fin", "hal",
                                             "ing", "ton", "ly", "ness", "er", "est"};
    constexpr long k = 36;
    long v = (n * 2654435761L) % 50021;
    std::string word = kSyllables[v % k];
    v /= k;
    word += kSyllables[v % k];
    v /= k;
    if (v > 0) word += kSyllables[v % k];
    return word;
}
long NumberOf(long i) { return (i * 7919) % 100003; }
long ChangedNumberOf(long i, long round) { return (i * 104729 + round * 31) % 100003; }
std::string ChangedWordOf(long i, long round) { return WordOf(i * 31 + round * 7 + 13); }
// Distinct records for the changes: a stride through the ids.
uint64_t ChangedId(long i) { return uint64_t(1 + (i * 7919L) % Records()); }

using DBBench::StoredProxy;

struct Fixture : DBBench::Database {
    std::string folder;
    std::unique_ptr<StoredProxy> proxy;
    RefCountedObjPtr<DBFieldCatalog> catalog;
    std::vector<std::unique_ptr<DBField>> fields;
    std::vector<DBFieldSpec> specs;
    DBIndexSetPtr sets[2];
    HBSerialKey<5> table{129};
    HBSerialKey<5> scratchTable{130};  // the old copies of changed records
    HBPosition root;
#ifdef QX_HAVE_SQLITE
    sqlite3* db = nullptr;
#endif

    Fixture() {
        folder = DBBench::MakeFolder("qxindexbenchXXXXXX");
        DBBench::StartEngine(CacheKiB());
        CreateDatabase(folder);
        proxy = std::make_unique<StoredProxy>(*user, table);
        user->mProxy = proxy.get();
        if (!root.SetAnchorToRoot(file.get())) std::abort();
        DBBench::MarkFieldCatalog(root, table);
        for (int f = 0; f < 2; ++f)
            DBBench::DefineField(root, table, HBSerialKey<5>(uint64_t(f + 1)), kTypes[f], DBField::kIndexKind0);
        catalog = new DBFieldCatalog(*user, table, false);
        DBBench::OpenFields(*catalog, table, kTypes, 2, fields, specs);
        std::vector<uint64_t> ids =
            DBBench::WriteRecords(root, *user, table, specs, kTypes, Records(), [&](DBData& value, long i, int f) {
                const std::string stored = f == 0 ? std::to_string(NumberOf(i)) : WordOf(i);
                if (value.SetAsText(stored, user->GetLocale(), kTypes[f]) != 0) std::abort();
            });
        for (uint64_t id : ids) proxy->mMaster->Add(HBSerialKey<9>(id));
        for (int f = 0; f < 2; ++f) {
            (void)sets[f].Reset(*user, table, specs[size_t(f)].GetFieldKey());
            if (!sets[f]) std::abort();
        }
#ifdef QX_HAVE_SQLITE
        db = DBBench::OpenSQLite(folder, "OFF", CacheKiB(), "db_index_bench");
        DBBench::Exec(db, "CREATE TABLE r(id INTEGER PRIMARY KEY, n INTEGER, t TEXT); BEGIN;", "db_index_bench");
        sqlite3_stmt* insert = nullptr;
        if (sqlite3_prepare_v2(db, "INSERT INTO r VALUES(?,?,?)", -1, &insert, nullptr) != SQLITE_OK) std::abort();
        for (long i = 0; i < Records(); ++i) {
            sqlite3_bind_int64(insert, 1, i + 1);
            sqlite3_bind_int64(insert, 2, NumberOf(i));
            const std::string t = WordOf(i);
            sqlite3_bind_text(insert, 3, t.data(), int(t.size()), SQLITE_TRANSIENT);
            if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        DBBench::Exec(db, "COMMIT;", "db_index_bench");
#endif
        std::fprintf(stderr, "db_index_bench: %ld records\n", Records());
    }

    HBPosition RecordPos(const HBSerialKey<5>& t, uint64_t id) {
        Path path{std::in_place, 0};
        path.Concat(t, KItems, HBSerialKey<9>(id));
        return HBPosition(root, path);
    }
    void Put(HBPosition& record, int f, const std::string& text) {
        HBKey<HBAbstractKey::kMaxLength> key;
        specs[size_t(f)].GetFieldRepetitionKey(key);
        DBData value;
        if (value.SetAsText(text, user->GetLocale(), kTypes[f]) != 0 ||
            value.Save(*user, record, key, kTypes[f], table) != 0)
            std::abort();
    }
    std::string Current(uint64_t id, int f) {
        HBPosition record = RecordPos(table, id);
        HBKey<HBAbstractKey::kMaxLength> key;
        specs[size_t(f)].GetFieldRepetitionKey(key);
        DBData value;
        if (value.Load(*user, record, key, kTypes[f], 0, table) != 0) std::abort();
        std::string out;
        const TextBuffer& text = value.GetAsText().GetTextBuffer();
        for (unsigned long i = 0; i < text.GetLength(); ++i) out += char(text.GetChar(i));
        return out;
    }
    // The value index key of a text as the field's type.
    HBKey<255> KeyOf(int f, const std::string& text) {
        DBData value;
        if (value.SetAsText(text, user->GetLocale(), kTypes[f]) != 0) std::abort();
        HBKey<255> key{std::in_place, 0};
        const DBField& field = *fields[size_t(f)];
        const International* language =
            kTypes[f] == kDBText ? Locale::FixedInternationals(Locale::Type(field.GetIndexLanguage())) : nullptr;
        DBMetaTree::MakeIndexKey(key, value, kTypes[f], language);
        return key;
    }
};

Fixture& Shared() {
    static Fixture* fixture = new Fixture;  // lives to the end of the process
    return *fixture;
}

void Build(benchmark::State& state, int f) {
    Fixture& fx = Shared();
    long built = 0;
    for (auto _ : state) {
        if (fx.sets[f]->IndexAll(DBField::kIndexKind0) != 0) std::abort();
        built += Records();
    }
    long long postings = 0, entries = 0;
    fx.sets[f]->GetIndexTree()->GetCounts(0, postings, entries);
    if (postings != Records()) std::abort();
    state.counters["entries"] = double(entries);
    Report(state, built);
}
void BM_IndexAllNumbers(benchmark::State& state) { Build(state, 0); }
void BM_IndexAllWords(benchmark::State& state) { Build(state, 1); }

// The old copies of the records about to change kept aside, and their new values; out of
// line, so that a profile can tell this untimed work from the timed.
[[gnu::noinline]] void KeepOldCopies(Fixture& fx, int f, long round, std::vector<std::string>& values) {
    for (long i = 0; i < Changes(); ++i) {
        const uint64_t id = ChangedId(i);
        HBPosition old = fx.RecordPos(fx.scratchTable, id);
        fx.Put(old, f, fx.Current(id, f));
        values[size_t(i)] = f == 0 ? std::to_string(ChangedNumberOf(i, round)) : ChangedWordOf(i, round);
    }
    benchmark::ClobberMemory();
}

// Changed records: the old copy kept aside (untimed), then the new value written and the
// index brought in line by difference.
void Update(benchmark::State& state, int f) {
    Fixture& fx = Shared();
    if (!fx.sets[f]->GetIndexTree() || fx.sets[f]->GetError() != 0)
        if (fx.sets[f]->IndexAll(DBField::kIndexKind0) != 0) std::abort();
    long round = 0, changed = 0;
    std::vector<std::string> values(static_cast<size_t>(Changes()));
    for (auto _ : state) {
        state.PauseTiming();
        KeepOldCopies(fx, f, ++round, values);
        state.ResumeTiming();
        for (long i = 0; i < Changes(); ++i) {
            const uint64_t id = ChangedId(i);
            HBPosition old = fx.RecordPos(fx.scratchTable, id), record = fx.RecordPos(fx.table, id);
            fx.Put(record, f, values[size_t(i)]);
            fx.sets[f]->IndexUpdate(old, record, HBSerialKey<9>(id), nullptr);
        }
        changed += Changes();
    }
    Report(state, changed);
}
void BM_UpdateNumbers(benchmark::State& state) { Update(state, 0); }
void BM_UpdateWords(benchmark::State& state) { Update(state, 1); }

void Lookup(benchmark::State& state, int f) {
    Fixture& fx = Shared();
    if (!fx.sets[f]->GetIndexTree() || fx.sets[f]->GetError() != 0)
        if (fx.sets[f]->IndexAll(DBField::kIndexKind0) != 0) std::abort();
    std::vector<HBKey<255>> keys;
    for (long i = 0; i < Changes(); ++i)
        keys.push_back(fx.KeyOf(f, f == 0 ? std::to_string(NumberOf(i * 13)) : WordOf(i * 13)));
    long looked = 0;
    long long found = 0;
    DBIndexCursor cursor(fx.sets[f]);
    for (auto _ : state) {
        for (const HBKey<255>& key : keys) {
            if (cursor.GetByEntryKey(key, true) != 0) continue;
            // Every record id of the entry read, as the peer steps every row.
            DBIndexCursor::EntryList list(cursor);
            DBRidListIter walk(&list.Get(), false, false);
            walk.GetBegin();
            HBSerialKey<9> rid;
            while (walk.NextRid(rid)) ++found;
        }
        looked += long(keys.size());
    }
    if (found == 0) std::abort();
    benchmark::DoNotOptimize(found);
    Report(state, looked);
}
void BM_LookupNumbers(benchmark::State& state) { Lookup(state, 0); }
void BM_LookupWords(benchmark::State& state) { Lookup(state, 1); }

#ifdef QX_HAVE_SQLITE
const char* kColumnNames[2] = {"n", "t"};

void SQLiteCreateIndex(benchmark::State& state, int f) {
    Fixture& fx = Shared();
    const std::string create = std::string("CREATE INDEX ix_") + kColumnNames[f] + " ON r(" + kColumnNames[f] + ");";
    const std::string drop = std::string("DROP INDEX IF EXISTS ix_") + kColumnNames[f] + ";";
    long built = 0;
    for (auto _ : state) {
        state.PauseTiming();
        DBBench::Exec(fx.db, drop.c_str(), "db_index_bench");
        state.ResumeTiming();
        DBBench::Exec(fx.db, create.c_str(), "db_index_bench");
        built += Records();
    }
    Report(state, built);
}
void BM_SQLiteCreateIndexNumbers(benchmark::State& state) { SQLiteCreateIndex(state, 0); }
void BM_SQLiteCreateIndexWords(benchmark::State& state) { SQLiteCreateIndex(state, 1); }

void EnsureIndex(Fixture& fx, int f) {
    const std::string create =
        std::string("CREATE INDEX IF NOT EXISTS ix_") + kColumnNames[f] + " ON r(" + kColumnNames[f] + ");";
    DBBench::Exec(fx.db, create.c_str(), "db_index_bench");
}

void SQLiteUpdate(benchmark::State& state, int f) {
    Fixture& fx = Shared();
    EnsureIndex(fx, f);
    const std::string sql = std::string("UPDATE r SET ") + kColumnNames[f] + " = ? WHERE id = ?";
    sqlite3_stmt* update = nullptr;
    if (sqlite3_prepare_v2(fx.db, sql.c_str(), -1, &update, nullptr) != SQLITE_OK) std::abort();
    long round = 0, changed = 0;
    double commitSeconds = 0;
    for (auto _ : state) {
        ++round;
        state.PauseTiming();
        DBBench::Exec(fx.db, "BEGIN;", "db_index_bench");
        state.ResumeTiming();
        for (long i = 0; i < Changes(); ++i) {
            if (f == 0) {
                sqlite3_bind_int64(update, 1, ChangedNumberOf(i, round));
            } else {
                const std::string w = ChangedWordOf(i, round);
                sqlite3_bind_text(update, 1, w.data(), int(w.size()), SQLITE_TRANSIENT);
            }
            sqlite3_bind_int64(update, 2, int64_t(ChangedId(i)));
            if (sqlite3_step(update) != SQLITE_DONE || sqlite3_changes(fx.db) != 1) {
                std::fprintf(stderr, "db_index_bench: SQLite UPDATE: %s\n", sqlite3_errmsg(fx.db));
                std::abort();
            }
            sqlite3_reset(update);
        }
        state.PauseTiming();
        const auto start = std::chrono::steady_clock::now();
        DBBench::Exec(fx.db, "COMMIT;", "db_index_bench");
        commitSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.ResumeTiming();
        changed += Changes();
    }
    sqlite3_finalize(update);
    state.counters["commit_ms"] = 1000 * commitSeconds / double(state.iterations());
    Report(state, changed);
}
void BM_SQLiteUpdateNumbers(benchmark::State& state) { SQLiteUpdate(state, 0); }
void BM_SQLiteUpdateWords(benchmark::State& state) { SQLiteUpdate(state, 1); }

void SQLiteLookup(benchmark::State& state, int f) {
    Fixture& fx = Shared();
    EnsureIndex(fx, f);
    const std::string sql = std::string("SELECT id FROM r WHERE ") + kColumnNames[f] + " = ?";
    sqlite3_stmt* select = nullptr;
    if (sqlite3_prepare_v2(fx.db, sql.c_str(), -1, &select, nullptr) != SQLITE_OK) std::abort();
    std::vector<std::string> words;
    for (long i = 0; i < Changes(); ++i) words.push_back(WordOf(i * 13));
    long looked = 0;
    int64_t found = 0;
    DBBench::Exec(fx.db, "BEGIN;", "db_index_bench");
    for (auto _ : state) {
        for (long i = 0; i < Changes(); ++i) {
            if (f == 0)
                sqlite3_bind_int64(select, 1, NumberOf(i * 13));
            else
                sqlite3_bind_text(select, 1, words[size_t(i)].data(), int(words[size_t(i)].size()), SQLITE_STATIC);
            while (sqlite3_step(select) == SQLITE_ROW) ++found;
            sqlite3_reset(select);
        }
        looked += Changes();
    }
    DBBench::Exec(fx.db, "COMMIT;", "db_index_bench");
    sqlite3_finalize(select);
    benchmark::DoNotOptimize(found);
    Report(state, looked);
}
void BM_SQLiteLookupNumbers(benchmark::State& state) { SQLiteLookup(state, 0); }
void BM_SQLiteLookupWords(benchmark::State& state) { SQLiteLookup(state, 1); }
#endif

}  // namespace

BENCHMARK(BM_IndexAllNumbers)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_IndexAllWords)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_UpdateNumbers)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_UpdateWords)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LookupNumbers)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_LookupWords)->Unit(benchmark::kMillisecond)->Iterations(2);
#ifdef QX_HAVE_SQLITE
BENCHMARK(BM_SQLiteCreateIndexNumbers)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SQLiteCreateIndexWords)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SQLiteUpdateNumbers)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SQLiteUpdateWords)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SQLiteLookupNumbers)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SQLiteLookupWords)->Unit(benchmark::kMillisecond)->Iterations(2);
#else
static const int kNoPeer = [] {
    std::fprintf(stderr, "db_index_bench: SQLite not found (libsqlite3-dev); measuring without it\n");
    return 0;
}();
#endif
