// Field value lists over 1,000,000 records: a list of a field's values walked to its end
// and counted, for a field of 10,000 distinct values and one of 1,000,000, beside SQLite's
// SELECT DISTINCT v FROM t ORDER BY v through an index on v and without one (NOT INDEXED);
// IsValuePresent of 10,000 values beside SELECT 1 FROM t WHERE v = ? LIMIT 1 on the index,
// the lookups inside one read transaction as the engine locks no file per lookup;
// and the list of the values related to one parent of 1,000 children beside SELECT
// DISTINCT v FROM c WHERE p = ? ORDER BY v through an index on (p, v). The engine's walk
// reads each item's text from the first record of its index entry, as SQLite reads the
// index's key; both caches hold the whole file (512 MiB each), neither writes or syncs.
// Left different: the engine's index orders the texts by the language's collation keys,
// SQLite's by its binary collation.
//
// QX_VALUELIST_BENCH_RECORDS sets the number of records (default 1,000,000).

#include "bench/db_bench_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Schema/DBRelationJoinPred.h"
#include "DBEngine/Schema/tests/GraphTestSupport.h"
#include "DBEngine/Sets/DBIndexSet.h"
#include "DBEngine/Sets/DBRecordSet.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "DBEngine/ValueLists/DBFieldValueListIter.h"
#include "DBEngine/ValueLists/DBRelatedValueListIter.h"
#include "DBEngine/ValueLists/DBValueList.h"
#include "Support/Locale/International.h"
#include "Support/Text/Text.h"
#include "bench/db_stored_proxy.h"

using namespace Quarn;

namespace {

using DBBench::Path;
using DBBench::Report;
using DBBench::StoredProxy;

// The count is read once and held in a static, so the values made, the records written and the
// item counts expected later all rest on the same number. ManyValue also uses it as its modulus.
long Records() {
    static const long records = DBBench::RecordsFrom("QX_VALUELIST_BENCH_RECORDS", 1000000);
    return records;
}
// FewValue needs at least this many records to produce every value. With fewer records a walk
// comes up short of the expected count and aborts.
constexpr long kFew = 10000;        // distinct values of the first field
constexpr long kChildren = 1000;    // children of each parent
constexpr long kParents = 20;
constexpr long kLookups = 10000;

const HBSerialKey<5> kTable(129), kParentTable(130), kChildTable(131);
// Serials count within a table, so 1 and 2 are used twice here. kLink is field 1 of both the
// parent and the child table, which lets one join predicate name it on both sides.
const HBSerialKey<5> kFewField(1), kManyField(2), kLink(1), kChildValue(2);

// Resolves a table key to its stored proxy through a plain map. Table occurrences have keys of
// their own and need their own entries, which Fixture::Occurrence adds. A key without an entry
// gives null.
class User : public DBFileUser {
public:
    using DBFileUser::DBFileUser;
    DBTableProxy* GetTableProxy(const HBSerialKey<5>& table) const override {
        auto found = mProxies.find(table.GetSerialKeyValue());
        return found == mProxies.end() ? nullptr : found->second;
    }
    // The pointers are borrowed. Fixture::proxies owns the objects, and an occurrence shares the
    // pointer of the table it stands for.
    std::map<uint64_t, DBTableProxy*> mProxies;
};

// A value list's stored definition: a field list, keys as member serials, 0 for none.
std::string Definition(uint16_t options, uint64_t table, uint64_t field, uint64_t start) {
    // Zero takes a fixed three-byte form, and its length is given because the text ends in a NUL
    // that a plain char pointer would drop. Other serials copy Length() + 1 bytes, one more than
    // Length() reports.
    auto key = [](uint64_t v) {
        if (!v) return std::string("\x02\x01\x00", 3);
        const HBSerialKey<7> serial(v);
        return std::string(reinterpret_cast<const char*>(serial.Bytes()), serial.Length() + 1u);
    };
    std::string out;
    out.push_back(char(DBValueList::kFieldValues));
    // The options go in high byte first, so 0x0102 would be written as 01 02.
    out.push_back(char(options >> 8));
    out.push_back(char(options));
    // The two-byte filler starts with a NUL. Without the explicit length of 2 it would be an empty
    // string and every later part would move forward.
    out += key(table) + key(field) + std::string("\0\1", 2);
    out += key(0) + key(0) + std::string("\0\1", 2);
    out += key(start) + key(0) + key(0);
    out.push_back(char(1));
    // The space is stored XORed with 0x5A: 0x20 ^ 0x5A gives 0x7A.
    out.push_back(char(' ' ^ 0x5A));
    out += std::string(4, '\0');
    return out;
}

// 7919 and 10,000 share no factor, so each run of 10,000 consecutive records meets every value
// once, in scattered order: 0 gives v00000, 1 gives v07919, 2 gives v05838 (15,838 less 10,000),
// and 10,000 is back at v00000. A million records hold each value 100 times.
std::string FewValue(long i) {
    char text[16];
    std::snprintf(text, sizeof text, "v%05ld", (i * 7919) % kFew);
    return text;
}
// The multiplier is prime, so the values are a permutation of 0 to Records() - 1 unless the count
// is a multiple of 7919. With a million records, record 200 gets w0583800 (1,583,800 less
// 1,000,000). A count that breaks this gives duplicates, and the walk of the list then misses its
// expected total.
std::string ManyValue(long i) {
    char text[24];  // room for any long
    std::snprintf(text, sizeof text, "w%07ld", (i * 7919) % Records());
    return text;
}
// 617 and 1,000 share no factor, so the children of one parent get 1,000 different texts: c0000,
// c0617, c0234 and so on. The parent plays no part, so all parents have the same set of texts.
std::string ChildValue(long c) {
    char text[16];
    std::snprintf(text, sizeof text, "c%04ld", (c * 617) % kChildren);
    return text;
}

// Holds the whole benchmark database, for the engine and for SQLite, built once by the
// constructor. Later steps there use what earlier ones made: proxies come before occurrences,
// occurrences before the relationship, records before indexes, and occurrence keys before the
// related list.
struct Fixture {
    std::string folder;
    std::unique_ptr<HBFile> file;
    DBSession session{7};
    std::unique_ptr<DBFile> dbFile;
    std::unique_ptr<User> user;
    DBBench::GrantingLockManager locks;
    std::vector<std::unique_ptr<StoredProxy>> proxies;
    // Placeholders until the constructor makes the two occurrences. The related list and its
    // benchmark use these keys and not those of the tables.
    HBSerialKey<5> parentOcc{std::in_place, 0}, childOcc{std::in_place, 0};
    std::unique_ptr<DBValueList> fewList, manyList, relatedList;
    DBRecordSetPtr parentSet;
#ifdef QX_HAVE_SQLITE
    sqlite3* db = nullptr;
#endif

    // Creates and registers the proxy of a stored table. The object lives on the heap, so the
    // reference returned and the pointer in the map stay good when the vector grows.
    StoredProxy& Proxy(const HBSerialKey<5>& table) {
        proxies.push_back(std::make_unique<StoredProxy>(*user, table));
        user->mProxies[table.GetSerialKeyValue()] = proxies.back().get();
        return *proxies.back();
    }
    // Makes a table occurrence in the relationship graph and lets it read the records of its
    // table. The table must have gone through Proxy first, because its map entry is copied;
    // without one the occurrence would be mapped to null.
    HBSerialKey<5> Occurrence(const HBSerialKey<5>& table) {
        HBSerialKey<5> key{std::in_place, 0};
        if (SchemaTest::MakeOccurrence(*user, table, key) != 0) std::abort();
        user->mProxies[key.GetSerialKeyValue()] = user->mProxies[table.GetSerialKeyValue()];
        return key;
    }
    // Stores a value list and hands back a fresh object made from the committed key, so the
    // benchmarks work with the list as stored and not with the object that was being edited.
    std::unique_ptr<DBValueList> AddList(const char* name, const std::string& definition) {
        DBValueList list(*user, KUnknown);
        unistring units;
        units.ConvertFromPlatformString(name);
        if (list.Create(nullptr) != 0 || list.SetName(units) != 0) std::abort();
        list.SetMemberData(KType, definition.data(), definition.size());
        if (list.Commit(true, nullptr) != 0) std::abort();
        return std::make_unique<DBValueList>(*user, list.GetKey());
    }
    // Indexes the records present at the time of the call, so it runs after the table is written
    // and its master set filled. The outcome is taken from the pointer and from IndexAll, and a
    // failure ends the program because the timings would mean nothing without the index.
    static void BuildIndex(const DBFileUser& user, const HBSerialKey<5>& table, const HBSerialKey<5>& field) {
        DBIndexSetPtr index;
        (void)index.Reset(user, table, field);
        if (!index || index->IndexAll(DBField::kIndexKind0) != 0) {
            std::fprintf(stderr, "db_valuelist_bench: an index was not built\n");
            std::abort();
        }
    }

    Fixture() {
        folder = DBBench::MakeFolder("qxvaluelistbenchXXXXXX");
        // The same figure goes to OpenSQLite below. Change both together, or the two sides run
        // with different caches.
        DBBench::StartEngine(512 * 1024);
        // The lock manager is a member of a fixture that is never destroyed, so the address handed
        // over here stays valid.
        DBLockManager::Install(&locks);
        file = DBBench::CreateStorage(folder);
        dbFile = std::make_unique<DBFile>(file.get());
        user = std::make_unique<User>(Locale(Locale::kEnglish), &session, dbFile.get());
        // The unique_ptr owns the user without counting it. This reference stands for that
        // ownership, so that others taking and releasing theirs do not bring the count to zero.
        user->AddReference();
        HBPosition root;
        if (!root.SetAnchorToRoot(file.get())) std::abort();
        for (const HBSerialKey<5>& table : {kTable, kParentTable, kChildTable}) DBBench::MarkFieldCatalog(root, table);
        // Only the two listed fields and the child link are declared with an index, and these are
        // the three that BuildIndex fills later. The child value needs none, as related children
        // are found through their link.
        DBBench::DefineField(root, kTable, kFewField, kDBText, DBField::kIndexKind0);
        DBBench::DefineField(root, kTable, kManyField, kDBText, DBField::kIndexKind0);
        DBBench::DefineField(root, kParentTable, kLink, kDBNumber);
        DBBench::DefineField(root, kChildTable, kLink, kDBNumber, DBField::kIndexKind0);
        DBBench::DefineField(root, kChildTable, kChildValue, kDBText);
        StoredProxy& records = Proxy(kTable);
        StoredProxy& parents = Proxy(kParentTable);
        StoredProxy& children = Proxy(kChildTable);
        parentOcc = Occurrence(kParentTable);
        childOcc = Occurrence(kChildTable);
        HBSerialKey<5> relation{std::in_place, 0};
        // Joins the occurrences where the parent's link equals the child's link. Every child
        // stores its parent's number there, so parent 3 relates to the children whose link is 3.
        if (SchemaTest::MakeRelationship(*user, parentOcc, childOcc, relation) != 0 ||
            !SchemaTest::StoreJoinPredicates(*user, file.get(), relation,
                                             {DBJoinPred(DBJoinPred::kEqual, kLink, kLink)}))
            std::abort();

        // Writes one record below the root at table, KItems, record number, with a modification
        // count of 1 and each given field in its first repetition. It does not touch the master
        // set, so the caller adds the same numbers there afterwards.
        auto write = [&](const HBSerialKey<5>& table, uint64_t id,
                         const std::vector<std::pair<HBSerialKey<5>, std::pair<std::string, DBDataType>>>& values) {
            Path record{std::in_place, 0};
            record.Concat(table, KItems, HBSerialKey<9>(id));
            HBPosition node(root, record);
            node.Put(KModCount, HBSerialKey<9>(1));
            DBData value;
            for (const auto& [field, typed] : values) {
                HBKey<HBAbstractKey::kMaxLength> key;
                DBFieldSpec(table, field, 1).GetFieldRepetitionKey(key);
                // The text is converted to the field's type before it is saved, so the "3" of a
                // link becomes a number while the value fields stay text.
                if (value.SetAsText(typed.first, user->GetLocale(), typed.second) != 0 ||
                    value.Save(*user, node, key, typed.second, table) != 0)
                    std::abort();
            }
        };
        for (long i = 0; i < Records(); ++i)
            write(kTable, uint64_t(i + 1), {{kFewField, {FewValue(i), kDBText}}, {kManyField, {ManyValue(i), kDBText}}});
        // The range is a first record number and a count. Records were written as i + 1, so it
        // starts at 1 and covers exactly the ones stored.
        records.mMaster->AddRange(HBSerialKey<9>(1), Records());
        for (long p = 1; p <= kParents; ++p) {
            write(kParentTable, uint64_t(p), {{kLink, {std::to_string(p), kDBNumber}}});
            // Child numbers run on without a gap from parent to parent: parent 1 has 1000 to 1999
            // and parent 20 has 20000 to 20999. That is why one range of 20,000 numbers starting
            // at 1000 covers all children below.
            for (long c = 0; c < kChildren; ++c)
                write(kChildTable, uint64_t(p * kChildren + c),
                      {{kLink, {std::to_string(p), kDBNumber}}, {kChildValue, {ChildValue(c), kDBText}}});
        }
        parents.mMaster->AddRange(HBSerialKey<9>(1), kParents);
        children.mMaster->AddRange(HBSerialKey<9>(uint64_t(kChildren)), kParents * kChildren);
        // The last record has been written, so the position is let go before the indexes are
        // built.
        root.Disassociate();
        BuildIndex(*user, kTable, kFewField);
        BuildIndex(*user, kTable, kManyField);
        BuildIndex(*user, kChildTable, kLink);
        // A start of 0 means the list has no starting table and takes the field's values from all
        // records.
        fewList = AddList("Few", Definition(0, kTable.GetSerialKeyValue(), kFewField.GetSerialKeyValue(), 0));
        manyList = AddList("Many", Definition(0, kTable.GetSerialKeyValue(), kManyField.GetSerialKeyValue(), 0));
        // The related list names occurrences for both the values and the start, since the
        // relationship was made between occurrences and not between the tables themselves.
        relatedList = AddList("Related", Definition(DBValueList::kRelatedOnly, childOcc.GetSerialKeyValue(),
                                                    kChildValue.GetSerialKeyValue(), parentOcc.GetSerialKeyValue()));
        // The set is made for the parent occurrence but with the proxy of the parent table, which
        // holds the records. The related benchmark puts its cursor on a record of this set.
        if (parentSet.Reset(*user, parentOcc, parents) != 0) std::abort();
#ifdef QX_HAVE_SQLITE
        db = DBBench::OpenSQLite(folder, "OFF", 512 * 1024, "db_valuelist_bench");
        // The transaction opened here stays open over both insert loops and is committed with the
        // index creation below, so the load is not one commit per row.
        DBBench::Exec(db,
                      "CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT, b TEXT);"
                      "CREATE TABLE c(id INTEGER PRIMARY KEY, p INTEGER, v TEXT); BEGIN;",
                      "db_valuelist_bench");
        sqlite3_stmt* insert = nullptr;
        if (sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?,?,?)", -1, &insert, nullptr) != SQLITE_OK) std::abort();
        for (long i = 0; i < Records(); ++i) {
            const std::string a = FewValue(i), b = ManyValue(i);
            sqlite3_bind_int64(insert, 1, i + 1);
            // The strings end with each pass of the loop, so SQLite has to take its own copy.
            sqlite3_bind_text(insert, 2, a.c_str(), int(a.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 3, b.c_str(), int(b.size()), SQLITE_TRANSIENT);
            if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
            // A statement must be reset before it can be bound and stepped again.
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        if (sqlite3_prepare_v2(db, "INSERT INTO c VALUES(?,?,?)", -1, &insert, nullptr) != SQLITE_OK) std::abort();
        for (long p = 1; p <= kParents; ++p)
            for (long c = 0; c < kChildren; ++c) {
                const std::string v = ChildValue(c);
                // Same child number as on the engine's side, so both databases hold the same rows.
                sqlite3_bind_int64(insert, 1, p * kChildren + c);
                sqlite3_bind_int64(insert, 2, p);
                sqlite3_bind_text(insert, 3, v.c_str(), int(v.size()), SQLITE_TRANSIENT);
                if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
                sqlite3_reset(insert);
            }
        sqlite3_finalize(insert);
        // The indexes are made after the rows are in, which is cheaper than keeping them up during
        // the load. With (p, v) the values of one parent already lie in order, so the related
        // query needs no sort. ANALYZE gives the planner its statistics.
        DBBench::Exec(db,
                      "COMMIT; CREATE INDEX t_a ON t(a); CREATE INDEX t_b ON t(b); CREATE INDEX c_pv ON c(p, v);"
                      "ANALYZE;",
                      "db_valuelist_bench");
#endif
        std::fprintf(stderr, "db_valuelist_bench: %ld records, %ld parents of %ld children\n", Records(), kParents,
                     kChildren);
    }

    // Walks a field list to its end; the items.
    long Walk(const DBValueList& list) {
        const DBRecordCursor cursor(*user, kTable, HBSerialKey<9>(1));
        DBPrimaryFieldValueListIter iter(list, cursor, kDBText, Locale());
        // Starts the iterator at the front of the list; the loop below then takes one value at a
        // time until it gets false.
        iter.GetBegin(cursor, true);
        DBData value;
        long n = 0;
        while (iter.GetNextPrimary(value)) ++n;
        // False also comes back on an error, so the error is checked to tell a finished walk from
        // a broken one.
        if (iter.GetError().Code() != 0) std::abort();
        return n;
    }
};

// The first benchmark to run builds the fixture. The benchmarks call this ahead of their timed
// loops, so the build stays out of the measurements.
Fixture& Shared() {
    static Fixture* fixture = new Fixture;  // lives to the end of the process
    return *fixture;
}

// Each pass makes a new iterator and walks the list from end to end, so the time includes setting
// the iterator up. A wrong count aborts, which keeps a walk that skips or repeats values from
// passing as a fast one.
void Walk(benchmark::State& state, bool many) {
    Fixture& f = Shared();
    const long expected = many ? Records() : kFew;
    long walked = 0;
    for (auto _ : state) {
        const long n = f.Walk(many ? *f.manyList : *f.fewList);
        if (n != expected) {
            std::fprintf(stderr, "db_valuelist_bench: %ld items, %ld expected\n", n, expected);
            std::abort();
        }
        walked += n;
    }
    Report(state, walked);
}
void BM_FieldList10kDistinct(benchmark::State& state) { Walk(state, false); }
void BM_FieldList1MDistinct(benchmark::State& state) { Walk(state, true); }

// Times lookups of values known to be in the list of distinct values. One iterator serves them all
// and is never started with GetBegin, because no value is walked.
void BM_IsValuePresent(benchmark::State& state) {
    Fixture& f = Shared();
    const DBRecordCursor cursor(*f.user, kTable, HBSerialKey<9>(1));
    DBPrimaryFieldValueListIter iter(*f.manyList, cursor, kDBText, Locale());
    std::vector<Text> values;
    // The texts are converted ahead of the timed loop, so only the lookups are measured. Steps of
    // 97 spread them over the records: the last is 9,999 * 97 = 969,903, so with a million records
    // nothing wraps and no text repeats.
    for (long i = 0; i < kLookups; ++i) {
        unistring units;
        units.ConvertFromPlatformString(ManyValue(i * 97 % Records()));
        values.emplace_back(units);
    }
    long found = 0;
    for (auto _ : state)
        for (const Text& text : values) found += iter.IsValuePresent(text) ? 1 : 0;
    // Every text came from a stored record, so each lookup of each iteration has to succeed.
    if (found != long(state.iterations()) * kLookups) std::abort();
    Report(state, found);
}

void BM_RelatedList1000Children(benchmark::State& state) {
    Fixture& f = Shared();
    // Parent 3 is also what the SQLite query binds. Its children are records 3000 to 3999.
    const DBRecordCursor parent(f.parentSet, HBSerialKey<9>(3));
    long walked = 0;
    for (auto _ : state) {
        // Made anew in each iteration, so finding the related records is timed along with the
        // walk.
        DBPrimaryRelatedValueListIter iter(*f.relatedList, parent, f.parentOcc, kDBText, Locale());
        iter.GetBegin(parent, true);
        DBData value;
        long n = 0;
        while (iter.GetNextPrimary(value)) ++n;
        if (n != kChildren) {
            std::fprintf(stderr, "db_valuelist_bench: %ld related items (error %d)\n", n, int(iter.GetError().Code()));
            std::abort();
        }
        walked += n;
    }
    Report(state, walked);
}

#ifdef QX_HAVE_SQLITE
// Steps through a one-column query and returns its row count. Parameter -1 means that the query
// has none, so a negative value cannot be bound. Preparing is part of each call and therefore of
// the measured time.
long Column(sqlite3* db, const char* sql, int64_t parameter = -1) {
    sqlite3_stmt* select = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &select, nullptr) != SQLITE_OK) std::abort();
    if (parameter >= 0) sqlite3_bind_int64(select, 1, parameter);
    long n = 0;
    size_t bytes = 0;
    // The loop ends on an error as well as on the last row. Callers compare the count with the one
    // they expect, so a query cut short is noticed.
    while (sqlite3_step(select) == SQLITE_ROW) {
        // Asking for the size makes SQLite fetch the text of each row, and the sum is kept from
        // being optimized away below.
        bytes += size_t(sqlite3_column_bytes(select, 0));
        ++n;
    }
    sqlite3_finalize(select);
    benchmark::DoNotOptimize(bytes);
    return n;
}
void SQLiteDistinct(benchmark::State& state, const char* sql, long expected) {
    Fixture& f = Shared();
    long walked = 0;
    for (auto _ : state) {
        const long n = Column(f.db, sql);
        if (n != expected) std::abort();
        walked += n;
    }
    Report(state, walked);
}
void BM_SQLiteDistinct10kIndexed(benchmark::State& state) {
    SQLiteDistinct(state, "SELECT DISTINCT a FROM t ORDER BY a", kFew);
}
// NOT INDEXED keeps the planner from using t_a, so SQLite scans the table and has to find the
// distinct values and their order by itself.
void BM_SQLiteDistinct10kNotIndexed(benchmark::State& state) {
    SQLiteDistinct(state, "SELECT DISTINCT a FROM t NOT INDEXED ORDER BY a", kFew);
}
void BM_SQLiteDistinct1MIndexed(benchmark::State& state) {
    SQLiteDistinct(state, "SELECT DISTINCT b FROM t ORDER BY b", Records());
}
void BM_SQLiteDistinct1MNotIndexed(benchmark::State& state) {
    SQLiteDistinct(state, "SELECT DISTINCT b FROM t NOT INDEXED ORDER BY b", Records());
}
// Looks up the same texts as the engine's benchmark, in the same order. The statement is prepared
// once, outside the timed loop.
void BM_SQLiteValuePresent(benchmark::State& state) {
    Fixture& f = Shared();
    sqlite3_stmt* select = nullptr;
    if (sqlite3_prepare_v2(f.db, "SELECT 1 FROM t WHERE b = ? LIMIT 1", -1, &select, nullptr) != SQLITE_OK)
        std::abort();
    std::vector<std::string> values;
    for (long i = 0; i < kLookups; ++i) values.push_back(ManyValue(i * 97 % Records()));
    long found = 0;
    DBBench::Exec(f.db, "BEGIN;", "db_valuelist_bench");  // one read transaction for the lookups
    for (auto _ : state)
        for (const std::string& v : values) {
            // The vector outlives the statement and does not change, so SQLite may read the text
            // in place without a copy.
            sqlite3_bind_text(select, 1, v.c_str(), int(v.size()), SQLITE_STATIC);
            if (sqlite3_step(select) == SQLITE_ROW) ++found;
            // LIMIT 1 leaves the statement standing on its row, so it is reset before the next
            // text is bound. The open transaction keeps its read lock across these resets.
            sqlite3_reset(select);
        }
    DBBench::Exec(f.db, "COMMIT;", "db_valuelist_bench");
    sqlite3_finalize(select);
    if (found != long(state.iterations()) * kLookups) std::abort();
    Report(state, found);
}
void BM_SQLiteRelatedDistinct(benchmark::State& state) {
    Fixture& f = Shared();
    long walked = 0;
    for (auto _ : state) {
        const long n = Column(f.db, "SELECT DISTINCT v FROM c WHERE p = ? ORDER BY v", 3);
        if (n != kChildren) std::abort();
        walked += n;
    }
    Report(state, walked);
}
#endif

}  // namespace

// Runs each benchmark five times and prints only the aggregates, the median among them, so that
// one disturbed run does not decide the result.
#define QX_MEDIAN_OF_FIVE(name) \
    BENCHMARK(name)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true)

QX_MEDIAN_OF_FIVE(BM_FieldList10kDistinct);
QX_MEDIAN_OF_FIVE(BM_FieldList1MDistinct);
QX_MEDIAN_OF_FIVE(BM_IsValuePresent);
QX_MEDIAN_OF_FIVE(BM_RelatedList1000Children);
#ifdef QX_HAVE_SQLITE
QX_MEDIAN_OF_FIVE(BM_SQLiteDistinct10kIndexed);
QX_MEDIAN_OF_FIVE(BM_SQLiteDistinct10kNotIndexed);
QX_MEDIAN_OF_FIVE(BM_SQLiteDistinct1MIndexed);
QX_MEDIAN_OF_FIVE(BM_SQLiteDistinct1MNotIndexed);
QX_MEDIAN_OF_FIVE(BM_SQLiteValuePresent);
QX_MEDIAN_OF_FIVE(BM_SQLiteRelatedDistinct);
#endif
