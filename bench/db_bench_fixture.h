#pragma once
// What the record benchmarks share: the record count from the environment, scratch
// folders removed when the process ends (also when a benchmark fails), the engine started
// and a database file created in a folder with one file user, a table's field catalog and
// records written in their stored form, a stand-in for the local lock manager, and SQLite
// opened beside it.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Cursors/tests/MemoryRowSet.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Locks/DBLockManager.h"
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
#include "Support/Text/unistring.h"
#include "bench/scratch_folder.h"

#ifdef QX_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace Quarn::DBBench {

using Path = HBKey<HBAbstractKey::kMaxLength>;

// The number of records: the environment variable's when it is set and positive.
inline long RecordsFrom(const char* variable, long byDefault) {
    const char* set = std::getenv(variable);
    const long n = set ? std::atol(set) : byDefault;
    return n > 0 ? n : byDefault;
}

inline std::string& LastFolder() {
    static std::string last;
    return last;
}
// The folder made last; empty before any.
inline const std::string& Folder() { return LastFolder(); }
// A new scratch folder, named after the pattern (ending in XXXXXX): every folder made goes
// when the process ends, also when a benchmark fails.
inline std::string MakeFolder(const char* pattern) {
    LastFolder() = Bench::MakeScratchFolder(pattern);
    return LastFolder();
}

// The engine, with a cache of the given size.
inline void StartEngine(unsigned long cacheKiB) {
    unistring::SetupEncodingTable();
    HBEngine::Startup(cacheKiB);
    HPageLayer::Install();
}

// Stands in for the local lock manager, which comes later: grants every lock, reports no
// modification count (the record's own in the file is read instead) and keeps nothing.
class GrantingLockManager : public DBLockManager {
public:
    using DBLockManager::Lock;
    using DBLockManager::Unlock;
    DBError Lock(DBLockType type, const DBFileUser& fileUser, const HBAbstractKey& path, unsigned long,
                 HBAbstractKey* modCount, std::unique_ptr<DBLock>& lock) override {
        if (modCount) *modCount = kNoCount;
        lock = std::make_unique<DBLock>(fileUser, path, type);
        return 0;
    }
    DBError Upgrade(DBLock& lock, DBLockType type, unsigned long) override {
        lock.mType = type;
        return 0;
    }
    DBError Unlock(DBLock&, unsigned long) override { return 0; }

private:
    const HBKey<1> kNoCount{std::in_place, 0};
};

// A file user that answers the table's proxy, which the record cursor asks for.
class BenchFileUser : public DBFileUser {
public:
    using DBFileUser::DBFileUser;
    DBTableProxy* GetTableProxy(const HBSerialKey<5>&) const override { return mProxy; }
    DBTableProxy* mProxy = nullptr;
};

// A new database file "records.qx7" in the folder, created and open.
inline std::unique_ptr<HBFile> CreateStorage(const std::string& folder) {
    UniversalPath path;
    unistring posix;
    posix.ConvertFromStdString(folder + "/records.qx7", 1);
    path.SetCommandLineFormat(posix);
    auto file = std::make_unique<HBFile>(path);
    Bench::Require(file->CreateOpen(nullptr), "creating " + folder + "/records.qx7");
    return file;
}

// A database file created in a folder, with one file user (English) in one session.
struct Database {
    std::unique_ptr<HBFile> file;
    DBSession session{7};
    std::unique_ptr<DBFile> dbFile;
    std::unique_ptr<BenchFileUser> user;

    void CreateDatabase(const std::string& folder) {
        file = CreateStorage(folder);
        dbFile = std::make_unique<DBFile>(file.get());
        user = std::make_unique<BenchFileUser>(Locale(Locale::kEnglish), &session, dbFile.get());
    }
};

// The table's field catalog exists once its index node holds a value.
inline void MarkFieldCatalog(HBPosition& root, const HBSerialKey<5>& table) {
    Path index{std::in_place, 0};
    index.Concat(table, KCatalog, KIndex);
    HBPosition node;
    node.SetAnchor(root, index);
    node.Put(KModCount, HBSerialKey<5>(1));
    node.Disassociate();
}

// Stores a field's definition in the table's field catalog.
inline void DefineField(HBPosition& root, const HBSerialKey<5>& table, const HBSerialKey<5>& field, DBDataType type,
                        unsigned long options = 0, uint8_t autoEnterKind = 0) {
    DBField::FieldDefinition definition;
    definition.mFieldType = DBField::kNormal;
    definition.mDataType = uint8_t(type);
    definition.mOptions = uint32_t(options);
    definition.mAutoEnterKind = autoEnterKind;
    definition.mMaxRepetitions = 1;
    uint8_t bytes[DBField::FieldDefinition::kSize];
    definition.Write(bytes);
    Path path{std::in_place, 0};
    path.Concat(table, KCatalog, KItems, field);
    HBPosition node;
    node.SetAnchor(root, path);
    Bench::Require(node.Put(KType, bytes, uint32_t(sizeof bytes)), "storing a field's definition");
    node.Disassociate();
}

// The fields 1..count of the catalog's table, each checked to be of its type, and their
// field specs (first repetition).
inline void OpenFields(DBFieldCatalog& catalog, const HBSerialKey<5>& table, const DBDataType* types, int count,
                       std::vector<std::unique_ptr<DBField>>& fields, std::vector<DBFieldSpec>& specs) {
    for (int f = 0; f < count; ++f) {
        const HBSerialKey<5> key(uint64_t(f + 1));
        fields.push_back(std::make_unique<DBField>(catalog, key));
        if (fields.back()->GetDataType() != types[f]) std::abort();
        specs.emplace_back(table, key, 1);
    }
}

// Records 1..count of the table, each value set by make(value, i, f) for the i-th record's
// field f and saved in its stored form under its field's key. Returns the records' ids.
template <class Make>
std::vector<uint64_t> WriteRecords(HBPosition& root, const DBFileUser& user, const HBSerialKey<5>& table,
                                   const std::vector<DBFieldSpec>& specs, const DBDataType* types, long count,
                                   Make&& make) {
    std::vector<HBKey<HBAbstractKey::kMaxLength>> keys(specs.size());
    for (size_t f = 0; f < specs.size(); ++f) specs[f].GetFieldRepetitionKey(keys[f]);
    std::vector<uint64_t> ids;
    ids.reserve(size_t(count));
    DBData value;
    for (long i = 0; i < count; ++i) {
        const uint64_t id = uint64_t(i + 1);
        ids.push_back(id);
        Path recordPath{std::in_place, 0};
        recordPath.Concat(table, KItems, CursorTest::Rid(id));
        HBPosition record(root, recordPath);
        for (size_t f = 0; f < specs.size(); ++f) {
            make(value, i, int(f));
            Bench::Require(value.Save(user, record, keys[f], types[f], table) == 0,
                           "storing record " + std::to_string(id) + "'s fields");
        }
    }
    return ids;
}

// Records per second, and the time of one record (in seconds, printed with a unit prefix).
inline void Report(benchmark::State& state, long records) {
    state.SetItemsProcessed(int64_t(records));
    state.counters["per_record"] =
        benchmark::Counter(double(records), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

#ifdef QX_HAVE_SQLITE
// Runs SQL; a failure ends the program with SQLite's message.
inline void Exec(sqlite3* db, const char* sql, const char* program) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        const std::string what = std::string("SQLite: ") + (message ? message : "?");
        sqlite3_free(message);
        (void)program;  // Stop names the program
        Bench::Stop(what);
    }
}

// SQLite's database in the folder, unsynced, with the journal mode given and a page cache
// of the given size.
inline sqlite3* OpenSQLite(const std::string& folder, const char* journalMode, unsigned long cacheKiB,
                           const char* program) {
    sqlite3* db = nullptr;
    Bench::Require(sqlite3_open((folder + "/records.sqlite").c_str(), &db) == SQLITE_OK,
                   "opening SQLite's database in " + folder);
    Exec(db, (std::string("PRAGMA journal_mode=") + journalMode + "; PRAGMA synchronous=OFF;").c_str(), program);
    Exec(db, ("PRAGMA cache_size=-" + std::to_string(cacheKiB) + ";").c_str(), program);
    return db;
}

// SQLite with the durability of the engine's commit: a rollback journal synced, the
// database synced, and the journal ended by clearing its head, synced, the file kept for
// the next transaction (journal_mode=PERSIST, synchronous=FULL).
inline sqlite3* OpenDurableSQLite(const std::string& folder, unsigned long cacheKiB, const char* program) {
    sqlite3* db = nullptr;
    Bench::Require(sqlite3_open((folder + "/durable.sqlite").c_str(), &db) == SQLITE_OK,
                   "opening SQLite's database in " + folder);
    Exec(db, "PRAGMA journal_mode=PERSIST; PRAGMA synchronous=FULL;", program);
    Exec(db, ("PRAGMA cache_size=-" + std::to_string(cacheKiB) + ";").c_str(), program);
    return db;
}
#endif

}  // namespace Quarn::DBBench
