// Reading records through a record cursor: ten fields (four texts, three numbers, three
// dates) of every record of a table on a local file, the cursor stepping the table's
// records in id order and reading each field's value as a text, a number or a date. The
// records are written in their stored form through positions, one node per record, as the
// engine keeps them. The peer is SQLite walking the same table: one SELECT of the ten
// columns, stepped over every row, each column read as its type (the dates, kept as ISO
// text, read through julianday(), SQLite's own date reading; a second variant reads them
// as plain text). Both stores are warm: the engine's cache and SQLite's page cache hold
// every page. One iteration walks the whole table; time per record is time / records.
//
// QX_CURSOR_BENCH_RECORDS sets the number of records (default 1,000,000).

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Cursors/tests/MemoryRowSet.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Tree/HPageLayer.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Numbers/DateTime.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Text/Text.h"
#include "Support/Text/unistring.h"

#ifdef QX_HAVE_SQLITE
#include <sqlite3.h>
#endif

using namespace Quarn;

namespace {

using Path = HBKey<HBAbstractKey::kMaxLength>;

long Records() {
    static const long records = [] {
        const char* set = std::getenv("QX_CURSOR_BENCH_RECORDS");
        const long n = set ? std::atol(set) : 1000000;
        return n > 0 ? n : 1000000;
    }();
    return records;
}

unsigned long CacheKiB() { return std::max(64ul * 1024, static_cast<unsigned long>(Records())); }

// The files go when the process ends.
std::string& Folder() {
    static std::string folder;
    return folder;
}
void RemoveFolder() {
    std::error_code ignored;
    if (!Folder().empty()) std::filesystem::remove_all(Folder(), ignored);
}

constexpr int kFields = 10;
// The fields' types, mixed as a table's usually are.
constexpr DBDataType kTypes[kFields] = {kDBText,   kDBNumber, kDBDate,   kDBText, kDBNumber,
                                        kDBDate,   kDBText,   kDBNumber, kDBDate, kDBText};

// The value of field f of the i-th record, the same for both stores.
const char* kWords[] = {"Ada", "Grace", "Alan", "Edsger", "Barbara", "Donald", "Frances", "John"};
std::string TextOf(long i, int f) {
    return std::string(kWords[(i + f) % 8]) + " " + kWords[(i / 8 + f) % 8] + " " + std::to_string(i * 7 + f);
}
double NumberOf(long i, int f) { return double((i * 37 + f * 101) % 1000003) / 100.0 - 2500.0; }
int YearOf(long i, int f) { return 1900 + int((i + f) % 200); }
int MonthOf(long i, int f) { return 1 + int((i / 200 + f) % 12); }
int DayOf(long i, int f) { return 1 + int((i / 2400 + f) % 28); }

// A file user that answers the table's proxy, which the record cursor asks for.
class BenchFileUser : public DBFileUser {
public:
    using DBFileUser::DBFileUser;
    DBTableProxy* GetTableProxy(const HBSerialKey<5>&) const override { return mProxy; }
    DBTableProxy* mProxy = nullptr;
};

struct Fixture {
    std::string folder;
    std::unique_ptr<HBFile> file;
    DBSession session{7};
    std::unique_ptr<DBFile> dbFile;
    std::unique_ptr<BenchFileUser> user;
    std::unique_ptr<CursorTest::ScriptedTableProxy> proxy;
    RefCountedObjPtr<DBFieldCatalog> catalog;
    std::vector<std::unique_ptr<DBField>> fields;
    std::vector<DBFieldSpec> specs;
    DBRowSetPtr rows;
    HBSerialKey<5> table{129};
    double setupSeconds = 0, sqliteSetupSeconds = 0;
#ifdef QX_HAVE_SQLITE
    sqlite3* db = nullptr;
#endif

    static HBSerialKey<5> FieldKey(int f) { return HBSerialKey<5>(uint64_t(f + 1)); }

    // Stores a field's definition in the table's field catalog.
    void DefineField(HBPosition& root, int f) {
        DBField::FieldDefinition definition;
        definition.mFieldType = DBField::kNormal;
        definition.mDataType = uint8_t(kTypes[f]);
        definition.mMaxRepetitions = 1;
        uint8_t bytes[DBField::FieldDefinition::kSize];
        definition.Write(bytes);
        Path path{std::in_place, 0};
        path.Concat(table, KCatalog, KItems, FieldKey(f));
        HBPosition node;
        node.SetAnchor(root, path);
        if (!node.Put(KType, bytes, uint32_t(sizeof bytes))) std::abort();
        node.Disassociate();
    }

    Fixture() {
        const auto start = std::chrono::steady_clock::now();
        folder = (std::filesystem::temp_directory_path() / "qxcursorbenchXXXXXX").string();
        if (!::mkdtemp(folder.data())) std::abort();
        Folder() = folder;
        std::atexit(RemoveFolder);
        unistring::SetupEncodingTable();
        // A cache that holds every page (a record takes some 300 bytes), and SQLite's the same.
        HBEngine::Startup(CacheKiB());
        HPageLayer::Install();
        UniversalPath path;
        unistring posix;
        posix.ConvertFromStdString(folder + "/records.qx7", 1);
        path.SetCommandLineFormat(posix);
        file = std::make_unique<HBFile>(path);
        if (!file->CreateOpen(nullptr)) std::abort();
        dbFile = std::make_unique<DBFile>(file.get());
        user = std::make_unique<BenchFileUser>(Locale(Locale::kEnglish), &session, dbFile.get());
        proxy = std::make_unique<CursorTest::ScriptedTableProxy>(*user, table);
        user->mProxy = proxy.get();

        HBPosition root;
        if (!root.SetAnchorToRoot(file.get())) std::abort();
        {
            // The field catalog exists once its index node holds a value.
            Path index{std::in_place, 0};
            index.Concat(table, KCatalog, KIndex);
            HBPosition node;
            node.SetAnchor(root, index);
            node.Put(KModCount, HBSerialKey<5>(1));
            node.Disassociate();
        }
        for (int f = 0; f < kFields; ++f) DefineField(root, f);
        catalog = new DBFieldCatalog(*user, table, false);
        for (int f = 0; f < kFields; ++f) {
            fields.push_back(std::make_unique<DBField>(*catalog, FieldKey(f)));
            if (fields.back()->GetDataType() != kTypes[f]) std::abort();
            specs.emplace_back(table, FieldKey(f), 1);
        }

        // The records, each value saved in its stored form under its field's key.
        std::vector<HBKey<HBAbstractKey::kMaxLength>> keys(kFields);
        for (int f = 0; f < kFields; ++f) specs[size_t(f)].GetFieldRepetitionKey(keys[size_t(f)]);
        DBData value;
        char text[48];
        std::vector<uint64_t> ids;
        ids.reserve(size_t(Records()));
        for (long i = 0; i < Records(); ++i) {
            const uint64_t id = uint64_t(i + 1);
            ids.push_back(id);
            Path recordPath{std::in_place, 0};
            recordPath.Concat(table, KItems, CursorTest::Rid(id));
            HBPosition record(root, recordPath);
            for (int f = 0; f < kFields; ++f) {
                std::string stored;
                switch (kTypes[f]) {
                case kDBNumber:
                    std::snprintf(text, sizeof text, "%.2f", NumberOf(i, f));
                    stored = text;
                    break;
                case kDBDate:
                    std::snprintf(text, sizeof text, "%d/%d/%d", MonthOf(i, f), DayOf(i, f), YearOf(i, f));
                    stored = text;
                    break;
                default:
                    stored = TextOf(i, f);
                }
                if (value.SetAsText(stored, user->GetLocale(), kTypes[f]) != 0) std::abort();
                if (value.Save(*user, record, keys[size_t(f)], kTypes[f], table) != 0) std::abort();
            }
        }
        rows = DBRowSetPtr(new CursorTest::MemoryRowSet(user.get(), table, std::move(ids)));
        setupSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

#ifdef QX_HAVE_SQLITE
        const auto sqliteStart = std::chrono::steady_clock::now();
        if (sqlite3_open((folder + "/records.sqlite").c_str(), &db) != SQLITE_OK) std::abort();
        sqlite3_exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; "
                         "CREATE TABLE r(id INTEGER PRIMARY KEY, t0 TEXT, n1 REAL, d2 TEXT, t3 TEXT, n4 REAL,"
                         " d5 TEXT, t6 TEXT, n7 REAL, d8 TEXT, t9 TEXT); BEGIN;",
                     nullptr, nullptr, nullptr);
        sqlite3_exec(db, ("PRAGMA cache_size=-" + std::to_string(CacheKiB()) + ";").c_str(), nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        if (sqlite3_prepare_v2(db, "INSERT INTO r VALUES(?,?,?,?,?,?,?,?,?,?,?)", -1, &insert, nullptr) != SQLITE_OK)
            std::abort();
        for (long i = 0; i < Records(); ++i) {
            sqlite3_bind_int64(insert, 1, i + 1);
            for (int f = 0; f < kFields; ++f) {
                switch (kTypes[f]) {
                case kDBNumber:
                    sqlite3_bind_double(insert, f + 2, NumberOf(i, f));
                    break;
                case kDBDate:
                    std::snprintf(text, sizeof text, "%04d-%02d-%02d", YearOf(i, f), MonthOf(i, f), DayOf(i, f));
                    sqlite3_bind_text(insert, f + 2, text, -1, SQLITE_TRANSIENT);
                    break;
                default: {
                    const std::string t = TextOf(i, f);
                    sqlite3_bind_text(insert, f + 2, t.data(), int(t.size()), SQLITE_TRANSIENT);
                }
                }
            }
            if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
        sqliteSetupSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sqliteStart).count();
#endif
        std::fprintf(stderr, "db_cursor_bench: %ld records; set up in %.1f s (engine), %.1f s (SQLite)\n", Records(),
                     setupSeconds, sqliteSetupSeconds);
    }
};

Fixture& Shared() {
    static Fixture* fixture = new Fixture;  // lives to the end of the process
    return *fixture;
}

// Reads a value as its type does, so that none is left unread.
double Consume(const DBData& value, DBDataType type) {
    switch (type) {
    case kDBNumber:
        return value.GetAsNumber().AsFloat();
    case kDBDate:
        return double(value.GetAsDate().GetDaysSinceEpoch());
    default:
        return double(value.GetAsText().GetLength());
    }
}

// Records per second, and the time of one record (in seconds, printed with a unit prefix).
void Report(benchmark::State& state, long read) {
    state.SetItemsProcessed(int64_t(read));
    state.counters["per_record"] =
        benchmark::Counter(double(read), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_RecordCursorRead10Fields(benchmark::State& state) {
    Fixture& f = Shared();
    DBData value;
    double sum = 0;
    long read = 0;
    for (auto _ : state) {
        DBRecordCursor cursor;
        cursor.SetRowSet(f.rows);
        cursor.BeginIteration();
        while (cursor.GetNext()) {
            for (int i = 0; i < kFields; ++i) {
                if (cursor.GetData(value, f.specs[size_t(i)], *f.fields[size_t(i)], 0, 0) != 0) std::abort();
                sum += Consume(value, kTypes[i]);
            }
            ++read;
        }
        cursor.EndIteration();
        if (read % Records() != 0) std::abort();  // every record, each walk
    }
    benchmark::DoNotOptimize(sum);
    Report(state, read);
}

#ifdef QX_HAVE_SQLITE
void SQLiteWalk(benchmark::State& state, const char* sql, bool datesAsText) {
    Fixture& f = Shared();
    sqlite3_stmt* select = nullptr;
    if (sqlite3_prepare_v2(f.db, sql, -1, &select, nullptr) != SQLITE_OK) std::abort();
    double sum = 0;
    long read = 0;
    for (auto _ : state) {
        while (sqlite3_step(select) == SQLITE_ROW) {
            for (int i = 0; i < kFields; ++i) {
                if (kTypes[i] == kDBNumber || (kTypes[i] == kDBDate && !datesAsText)) {
                    sum += sqlite3_column_double(select, i);
                } else {
                    sqlite3_column_text(select, i);
                    sum += sqlite3_column_bytes(select, i);
                }
            }
            ++read;
        }
        sqlite3_reset(select);
        if (read % Records() != 0) std::abort();  // every row, each walk
    }
    sqlite3_finalize(select);
    benchmark::DoNotOptimize(sum);
    Report(state, read);
}
void BM_SQLiteWalk10Columns(benchmark::State& state) {
    SQLiteWalk(state,
               "SELECT t0, n1, julianday(d2), t3, n4, julianday(d5), t6, n7, julianday(d8), t9 FROM r ORDER BY id",
               false);
}
void BM_SQLiteWalk10ColumnsDatesAsText(benchmark::State& state) {
    SQLiteWalk(state, "SELECT t0, n1, d2, t3, n4, d5, t6, n7, d8, t9 FROM r ORDER BY id", true);
}
#endif

}  // namespace

BENCHMARK(BM_RecordCursorRead10Fields)->Unit(benchmark::kMillisecond)->Iterations(3);
#ifdef QX_HAVE_SQLITE
BENCHMARK(BM_SQLiteWalk10Columns)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SQLiteWalk10ColumnsDatesAsText)->Unit(benchmark::kMillisecond)->Iterations(3);
#else
static const int kNoPeer = [] {
    std::fprintf(stderr, "db_cursor_bench: SQLite not found (libsqlite3-dev); measuring without it\n");
    return 0;
}();
#endif
