// Saving a session of windows at termination and restoring it at the next launch, beside
// the engine's own saved session of the same files without windows and beside the saved
// bytes written to one file with one fsync.
//
// - Windows: five files open in a user-model session, ten windows on each (each with its
//   own name, view style, zoom and timer); QXSession::SaveForHibernation (each file's
//   windows into its record, the state into the cache files, each synced, moved to the
//   saved-session folder, the list written whole), then RestoreFromHibernation (the files
//   reopened, every window made again on its layout and restored).
// - No windows: the engine's session saving and restoring the same five files: the user
//   model's share is the difference.
// - Save: the windows' save alone (the restore between saves not timed), beside the
//   engine's save of the files alone and the saved bytes (saved_bytes of the first
//   benchmark) written to one file with one fsync.
// - File state: QXFileUser::SaveState of a file with 100 tables of 50 records, each table
//   shown through its own occurrence on its own layout in a window holding its found set
//   (all the table's records), followed by the file's flush, which syncs: the state made
//   durable. It writes into the database file the status nodes (page setup, print
//   settings, preferences, the state window's WindowState, profile) and, for each of the
//   100 occurrences, its found set's record list (the claim's set copied as the list's
//   index, the claim marker), as the save does it: under the status lock, the tables'
//   global records uploaded and their sets flushed to the file user's storage first. The
//   file is marked open for writing before (as after any edit), so that no timed save
//   writes the mark.
//   A node already saved as the session has it now is left as it is: in this run every
//   save after the first finds the state saved already and writes no page. A second run
//   takes the saved lists out of the database file before each save (not timed), so that
//   every found set is written again.
//   Beside it SQLite writes the same bytes (saved_bytes: each entry's key and value, read
//   back from the database file after a save) as 101 blobs in one transaction, one per
//   occurrence and one for the status nodes, replacing the last save's rows, with the
//   same durability (synchronous=FULL, journal_mode=PERSIST: the journal and the database
//   synced). Left different: SQLite is handed the bytes ready, while the save also gathers
//   them (the window's claims, the sets' flush to the file user's storage).
//
// Files go to a fresh folder under QX_BENCH_DIR (default: the system's temporary folder),
// removed at exit, also when the program fails.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Locks/DBLockMgr.h"
#include "HBAM/Cache/HBEngine.h"
#include "HBAM/Tree/HPageLayer.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXLayout/Layouts/QXLayoutCatalog.h"
#include "QXUserModel/Windows/QXFileUser.h"
#include "QXUserModel/Windows/QXSession.h"
#include "QXUserModel/Windows/QXWindowModel.h"
#include "Support/Files/Directory.h"
#include "DBEngine/Schema/DBSchema.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sets/DBRidList.h"
#include "Support/Runtime/BlobProxy.h"
#include "bench/db_account_file.h"
#include "bench/db_bench_fixture.h"

using namespace Quarn;
using namespace Quarn::DBBench;

namespace {

constexpr int kFiles = 5;
constexpr int kWindows = 10;
constexpr int kTables = 100;
constexpr int kRecords = 50;
const char* const kTablesFile = "tables.qx7";

std::string FileName(int i) { return "file" + std::to_string(i) + ".qx7"; }

struct Fixture {
    std::string folder;

    Fixture() {
        folder = MakeScratchFolder("qxumhibernbenchXXXXXX");
        unistring::SetupEncodingTable();
        Directory::SetDataRoot(PathOf(folder + "/root/x"));
        HBEngine::Startup(8192);
        HPageLayer::Install();
        HBEngine::sEngine->mFileExtension = U(".qx7");
        DBLockMgr::Startup();
        for (int i = 0; i < kFiles; ++i) Make(Name(FileName(i)));
        MakeTables(Name(kTablesFile));
    }
    ~Fixture() {
        DBLockMgr::Shutdown();
        HBEngine::Shutdown();
        Directory::SetDataRoot(UniversalPath());
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    std::string Name(const std::string& file) const { return folder + "/" + file; }

    // A file with one full-access account, alice, which is also its automatic login.
    static void Make(const std::string& name) {
        HBFile file(PathOf(name));
        if (!file.CreateOpen(nullptr)) std::abort();
        WriteAccountFile(file);
        HBKey<HBAbstractKey::kMaxLength> data;
        data.Concat(KUserAccounts, KIndex);
        HBPosition accounts(&file, data);
        if (!accounts.Put(KName, U("alice")) || !accounts.Put(KRequests, U("pw"))) std::abort();
        accounts.Disassociate();
        if (!file.Close()) std::abort();
    }

    static Path KeyOf(std::initializer_list<const HBAbstractKey*> parts) {
        Path path{std::in_place, 0};
        for (const HBAbstractKey* part : parts)
            if (!path.Append(*part)) std::abort();
        return path;
    }

    // The account file with kTables tables of kRecords records (one text field each),
    // each table with an occurrence of its own and a layout on it.
    void MakeTables(const std::string& name) {
        Make(name);
        HBFile storage(PathOf(name));
        if (!storage.Open(File::kReadWritePermission)) std::abort();
        DBField::FieldDefinition definition;
        definition.mFieldType = DBField::kNormal;
        definition.mDataType = kDBText;
        uint8_t bytes[DBField::FieldDefinition::kSize];
        definition.Write(bytes);
        const HBSerialKey<5> textField(1);
        for (int t = 0; t < kTables; ++t) {
            const HBSerialKey<5> table(uint64_t(129 + t));
            HBPosition member(&storage, KeyOf({&KTableCatalog, &KItems, &table}));
            member.Disassociate();
            HBPosition index(&storage, KeyOf({&table, &KCatalog, &KIndex}));
            if (!index.Put(KModCount, HBSerialKey<5>(1))) std::abort();
            index.Disassociate();
            HBPosition field(&storage, KeyOf({&table, &KCatalog, &KItems, &textField}));
            if (!field.Put(KType, bytes, uint32_t(sizeof bytes))) std::abort();
            field.Disassociate();
            DBRidList list(&storage, KeyOf({&table, &KMasterList}), false);
            for (uint64_t id = 1; id <= uint64_t(kRecords); ++id) {
                const HBSerialKey<9> rid(id);
                HBPosition record(&storage, KeyOf({&table, &KItems, &rid}));
                if (!record.Put(KModCount, HBSerialKey<9>(1))) std::abort();
                record.Disassociate();
                list.Add(rid);
            }
            HBPosition items(&storage, KeyOf({&table, &KItems}));
            if (!items.Put(KSerNum, HBSerialKey<9>(uint64_t(kRecords)))) std::abort();
            items.Disassociate();
        }
        {
            DBSession maker(uint32_t(910000));
            DBFile file(&storage);
            DBError error = 0;
            HBFile* cache = maker.InternalCreateTempFile(&file, DBSession::kFileJustOpened, error);
            if (error != 0) std::abort();
            RefCountedObjPtr<DBFileUser> user(new DBFileUser(&maker, &file, cache));
            user->SetPrivileges(KNull, true);
            std::vector<HBSerialKey<5>> occurrences;
            {
                DBSchema schema(*user);
                DBTableAliasCatalog& catalog = schema.GetTableAliasCatalog();
                if (catalog.Open() != 0) std::abort();
                for (int t = 0; t < kTables; ++t) {
                    DBTableAlias occurrence(catalog, KNull);
                    if (occurrence.Create(nullptr) != 0 || occurrence.SetName(U(std::string("T").append(std::to_string(t)))) != 0)
                        std::abort();
                    HBSerialKey<5> local{std::in_place, 0};
                    local = KLocalToFile;
                    occurrence.SetDefinition(local, HBSerialKey<5>(uint64_t(129 + t)));
                    if (occurrence.Commit(true, nullptr) != 0) std::abort();
                    HBSerialKey<5> key{std::in_place, 0};
                    key = occurrence.GetKey();
                    occurrences.push_back(key);
                    tableOccurrences.push_back(key);
                }
                if (schema.Commit(nullptr) != 0) std::abort();
            }
            {
                QXLayoutCatalog layouts(*user);
                for (int t = 0; t < kTables; ++t) {
                    QXLayout layout(layouts, KNull);
                    if (layout.Create(nullptr) != 0 || layout.SetName(U(std::string("L").append(std::to_string(t)))) != 0) std::abort();
                    const_cast<QXLayout::LayoutDef&>(layout.GetLayoutDef()).mTableAliasKey = occurrences[size_t(t)];
                    layout.PutLayoutDef(false);
                    if (layout.Commit(true, nullptr) != 0) std::abort();
                    HBSerialKey<7> key{std::in_place, 0};
                    key = layout.GetKey();
                    tableLayouts.push_back(key);
                }
            }
            user->ClearAliasCache();
            user = nullptr;
        }
        if (!storage.Close()) std::abort();
    }
    std::vector<HBSerialKey<7>> tableLayouts;
    std::vector<HBSerialKey<5>> tableOccurrences;
};

// Holds the file users it opened until it closes them, as windows do for the user model.
class HoldingSession : public DBSession {
public:
    using DBSession::DBSession;
    using DBSession::OpenFileUser;
    DBError OpenFileUser(RefCountedObjPtr<DBFileUser>& out, const std::vector<UniversalPath>& paths,
                         const DBFileUser* opener, const DBAuthenticationInfo& login, unsigned long flags) override {
        const DBError error = DBSession::OpenFileUser(out, paths, opener, login, flags);
        if (error == 0 && out) mHeld.push_back(out);
        return error;
    }
    DBError CloseFileUser(RefCountedObjPtr<DBFileUser>& fileUser) override {
        std::erase_if(mHeld, [&](const RefCountedObjPtr<DBFileUser>& held) { return held.Get() == fileUser.Get(); });
        return DBSession::CloseFileUser(fileUser);
    }
    std::vector<RefCountedObjPtr<DBFileUser>> mHeld;
};

std::unique_ptr<Fixture> gFixture;
Fixture& F() {
    if (!gFixture) gFixture = std::make_unique<Fixture>();
    return *gFixture;
}

// Opens the files in the user-model session, each with a layout and its windows.
bool OpenWithWindows(QXSession& session) {
    for (int i = 0; i < kFiles; ++i) {
        RefCountedObjPtr<DBFileUser> opened;
        if (session.OpenFileUser(opened, PathOf(F().Name(FileName(i))), nullptr, Account(), 0) != 0) return false;
        auto* file = dynamic_cast<QXFileUser*>(opened.Get());
        if (!file) return false;
        HBSerialKey<7> layoutKey{std::in_place, 0};
        {
            QXLayout layout(file->GetLayoutCatalog(), KNull);
            if (layout.Create(nullptr) != 0 || layout.SetName(U("Layout")) != 0 || layout.Commit(true, nullptr) != 0)
                return false;
            layoutKey = layout.GetKey();
        }
        for (int w = 0; w < kWindows; ++w) {
            const unistring name = U("Window " + std::to_string(i) + "." + std::to_string(w));
            QXWindowModel* window = session.OpenWindow(*file, nullptr, &name, nullptr, false, false, &layoutKey);
            if (!window) return false;
            (void)window->SetViewStyle(DataEntryView::ViewStyle(w % 3), true);
            window->SetScaleFactor(1.0f + 0.25f * float(w % 4));
            window->SetOnTimer(HBSerialKey<5>(3), HBSerialKey<5>(100 + uint64_t(w)), nullptr, 30.0 + w);
        }
    }
    return true;
}

uint64_t SavedBytes() {
    uint64_t bytes = 0;
    for (const auto& entry : std::filesystem::directory_iterator(DBSession::GetHibernationFolder()))
        bytes += entry.file_size();
    return bytes;
}

void BM_SaveAndRestore_Windows(benchmark::State& state) {
    QXSession session(Account());
    if (!OpenWithWindows(session)) {
        state.SkipWithError("open failed");
        return;
    }
    uint64_t bytes = 0;
    for (auto _ : state) {
        if (session.SaveForHibernation() != 0) {
            state.SkipWithError("save failed");
            break;
        }
        if (bytes == 0) bytes = SavedBytes();
        if (session.RestoreFromHibernation() != 0 || session.GetWindowCount() != kFiles * kWindows) {
            state.SkipWithError("restore failed");
            break;
        }
    }
    state.counters["saved_bytes"] = double(bytes);
    (void)session.CloseAllFileUsers();
}
BENCHMARK(BM_SaveAndRestore_Windows)->Unit(benchmark::kMillisecond);

void BM_SaveAndRestore_NoWindows(benchmark::State& state) {
    HoldingSession session(Account());
    for (int i = 0; i < kFiles; ++i) {
        RefCountedObjPtr<DBFileUser> user;
        if (session.OpenFileUser(user, PathOf(F().Name(FileName(i))), nullptr, Account(), 0) != 0) {
            state.SkipWithError("open failed");
            return;
        }
    }
    for (auto _ : state) {
        if (session.SaveForHibernation() != 0) {
            state.SkipWithError("save failed");
            break;
        }
        if (session.RestoreFromHibernation() != 0 || session.CountFileUsers() != kFiles) {
            state.SkipWithError("restore failed");
            break;
        }
    }
    (void)session.CloseAllFileUsers();
}
BENCHMARK(BM_SaveAndRestore_NoWindows)->Unit(benchmark::kMillisecond);

// The windows' save alone (the restore that reopens them for the next save is not timed).
void BM_Save_Windows(benchmark::State& state) {
    QXSession session(Account());
    if (!OpenWithWindows(session)) {
        state.SkipWithError("open failed");
        return;
    }
    for (auto _ : state) {
        if (session.SaveForHibernation() != 0) {
            state.SkipWithError("save failed");
            break;
        }
        state.PauseTiming();
        const bool restored = session.RestoreFromHibernation() == 0 && session.GetWindowCount() == kFiles * kWindows;
        state.ResumeTiming();
        if (!restored) {
            state.SkipWithError("restore failed");
            break;
        }
    }
    (void)session.CloseAllFileUsers();
}
BENCHMARK(BM_Save_Windows)->Unit(benchmark::kMillisecond)->UseRealTime();

// The engine's save of the same files alone, without windows.
void BM_Save_NoWindows(benchmark::State& state) {
    HoldingSession session(Account());
    for (int i = 0; i < kFiles; ++i) {
        RefCountedObjPtr<DBFileUser> user;
        if (session.OpenFileUser(user, PathOf(F().Name(FileName(i))), nullptr, Account(), 0) != 0) {
            state.SkipWithError("open failed");
            return;
        }
    }
    for (auto _ : state) {
        if (session.SaveForHibernation() != 0) {
            state.SkipWithError("save failed");
            break;
        }
        state.PauseTiming();
        const bool restored = session.RestoreFromHibernation() == 0 && session.CountFileUsers() == kFiles;
        state.ResumeTiming();
        if (!restored) {
            state.SkipWithError("restore failed");
            break;
        }
    }
    (void)session.CloseAllFileUsers();
}
BENCHMARK(BM_Save_NoWindows)->Unit(benchmark::kMillisecond)->UseRealTime();

// The saved session's bytes written to one file with one fsync. The argument is the
// saved_bytes the first benchmark reports.
void BM_WriteFsync_Peer(benchmark::State& state) {
    const std::string name = F().Name("peer-one");
    const std::string bytes(size_t(state.range(0)), 'x');
    for (auto _ : state) {
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size()) || ::fsync(fd) != 0 ||
            ::close(fd) != 0) {
            state.SkipWithError("write failed");
            return;
        }
    }
}
BENCHMARK(BM_WriteFsync_Peer)->Arg(61772)->Unit(benchmark::kMillisecond)->UseRealTime();

// The file with kTables tables open in a user-model session, a window on each table's
// layout with its claim written, the first window the file's state window.
struct TablesSession {
    QXSession session{Account()};
    QXFileUser* file = nullptr;
    HBFile* database = nullptr;

    bool Open() {
        RefCountedObjPtr<DBFileUser> opened;
        if (session.OpenFileUser(opened, PathOf(F().Name(kTablesFile)), nullptr, Account(), 0) != 0) return false;
        file = dynamic_cast<QXFileUser*>(opened.Get());
        if (!file || !file->GetDatabaseFile()) return false;
        QXWindowModel* first = nullptr;
        for (int t = 0; t < kTables; ++t) {
            const unistring name = U("Table " + std::to_string(t));
            QXWindowModel* window =
                session.OpenWindow(*file, nullptr, &name, nullptr, false, false, &F().tableLayouts[size_t(t)]);
            if (!window || !window->SaveState()) return false;
            if (!first) first = window;
        }
        file->SetStateWindow(first);
        database = file->GetDatabaseFile()->GetStorageFile();
        if (!database) return false;
        // Marked open for writing, as after any edit (the first page written in a session
        // marks it): here the version rewritten as it is.
        HBPosition status;
        unsigned char version[2] = {};
        uint32_t size = 0;
        const bool marked = status.SetAnchorToRoot(database) &&
                            status.Get(Fixture::KeyOf({&KStatus, &KVersion}), version, size, sizeof version) ==
                                HBPosition::kValue &&
                            status.Put(Fixture::KeyOf({&KStatus, &KVersion}), version, size) && database->Flush();
        status.Disassociate();
        return marked && database->mMarkedOpen;
    }
    // The file's state written and made durable.
    bool Save() {
        file->SaveState();
        return database->Flush();
    }
    ~TablesSession() { (void)session.CloseAllFileUsers(); }
};

// The entry at path and every entry below it, each as its key's bytes (count byte
// included) then its value's, appended to out.
void Gather(HBPosition& root, const Path& path, std::string& out) {
    std::string value;
    StringProxy<char> proxy(value);
    const int kind = root.Get(path, proxy, true);
    if (kind == HBPosition::kValue) {
        out.append(reinterpret_cast<const char*>(path.Bytes()), path.Length() + 1u);
        out.append(value);
        return;
    }
    if (kind != HBPosition::kNode) return;
    HBPosition node;
    if (!node.GetAnchor(root, path)) std::abort();
    node.GetBegin();
    Path below{std::in_place, 0};
    NullBlobProxy nothing;
    std::vector<Path> children;
    while (node.GetNext(below, nothing) != HBPosition::kNoEntry) {
        Path child = path;
        if (!child.Append(below)) std::abort();
        children.push_back(child);
    }
    node.Disassociate();
    for (const Path& child : children) Gather(root, child, out);
}

// What the save wrote into the database file: one blob for the status nodes, one for each
// occurrence's nodes. tablesWithSets counts the occurrences whose found set is there.
std::vector<std::string> SavedState(HBFile* database, int& tablesWithSets) {
    std::vector<std::string> blobs;
    HBPosition root;
    if (!root.SetAnchorToRoot(database)) std::abort();
    std::string status;
    for (const HBAbstractKey* node :
         {static_cast<const HBAbstractKey*>(&KPageFormat), static_cast<const HBAbstractKey*>(&KPrintSettings),
          static_cast<const HBAbstractKey*>(&KDefaults), static_cast<const HBAbstractKey*>(&KState),
          static_cast<const HBAbstractKey*>(&KSSpellOptions), static_cast<const HBAbstractKey*>(&KProfile)})
        Gather(root, Fixture::KeyOf({&KStatus, node}), status);
    blobs.push_back(status);
    tablesWithSets = 0;
    for (const HBSerialKey<5>& occurrence : F().tableOccurrences) {
        if (root.Get(Fixture::KeyOf({&occurrence, &KList, &KIndex})) != HBPosition::kNoEntry) ++tablesWithSets;
        std::string blob;
        for (const HBAbstractKey* node :
             {static_cast<const HBAbstractKey*>(&KList), static_cast<const HBAbstractKey*>(&KImportOrder),
              static_cast<const HBAbstractKey*>(&KExportOrder), static_cast<const HBAbstractKey*>(&KMailOptions)})
            Gather(root, Fixture::KeyOf({&occurrence, node}), blob);
        blobs.push_back(blob);
    }
    root.Disassociate();
    return blobs;
}

std::vector<std::string> gStateBlobs;
int gTablesWithSets = 0;

uint64_t Total(const std::vector<std::string>& blobs) {
    uint64_t bytes = 0;
    for (const std::string& blob : blobs) bytes += blob.size();
    return bytes;
}

// The file's state with kTables tables written into its database file and synced.
void BM_SaveState_Tables(benchmark::State& state) {
    TablesSession tables;
    if (!tables.Open() || !tables.Save()) {
        state.SkipWithError("open failed");
        return;
    }
    gStateBlobs = SavedState(tables.database, gTablesWithSets);
    if (gTablesWithSets != kTables) {
        state.SkipWithError("a table's found set did not reach the database file");
        return;
    }
    for (auto _ : state) {
        if (!tables.Save()) {
            state.SkipWithError("save failed");
            break;
        }
    }
    state.counters["saved_bytes"] = double(Total(gStateBlobs));
    state.counters["blobs"] = double(gStateBlobs.size());
}
BENCHMARK(BM_SaveState_Tables)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same save into a file whose saved lists were taken away since the last one (not
// timed): every occurrence's found set is written again, as after finds in each window.
void BM_SaveState_Tables_Rewritten(benchmark::State& state) {
    TablesSession tables;
    if (!tables.Open() || !tables.Save()) {
        state.SkipWithError("open failed");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        HBPosition root;
        bool cleared = root.SetAnchorToRoot(tables.database);
        for (const HBSerialKey<5>& occurrence : F().tableOccurrences)
            cleared = cleared && root.Delete(Fixture::KeyOf({&occurrence, &KList}));
        root.Disassociate();
        cleared = cleared && tables.database->Flush();
        state.ResumeTiming();
        if (!cleared || !tables.Save()) {
            state.SkipWithError("save failed");
            break;
        }
    }
    int withSets = 0;
    (void)SavedState(tables.database, withSets);
    if (withSets != kTables) state.SkipWithError("a table's found set did not reach the database file");
}
BENCHMARK(BM_SaveState_Tables_Rewritten)->Unit(benchmark::kMillisecond)->UseRealTime();

// SQLite writing the same bytes as the same blobs in one durable transaction.
void BM_SaveState_SQLite(benchmark::State& state) {
    if (gStateBlobs.empty()) {
        TablesSession tables;
        if (!tables.Open() || !tables.Save()) {
            state.SkipWithError("open failed");
            return;
        }
        gStateBlobs = SavedState(tables.database, gTablesWithSets);
    }
    const char* const program = "usermodel_hibernate_bench";
    sqlite3* db = OpenDurableSQLite(MakeFolder("qxumstatesqliteXXXXXX"), 8192, program);
    Exec(db, "CREATE TABLE state(id INTEGER PRIMARY KEY, bytes BLOB NOT NULL);", program);
    sqlite3_stmt* put = nullptr;
    if (sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO state(id, bytes) VALUES(?1, ?2)", -1, &put, nullptr) !=
        SQLITE_OK)
        std::abort();
    for (auto _ : state) {
        Exec(db, "BEGIN;", program);
        for (size_t i = 0; i < gStateBlobs.size(); ++i) {
            sqlite3_bind_int64(put, 1, sqlite3_int64(i));
            sqlite3_bind_blob(put, 2, gStateBlobs[i].data(), int(gStateBlobs[i].size()), SQLITE_STATIC);
            if (sqlite3_step(put) != SQLITE_DONE) std::abort();
            sqlite3_reset(put);
        }
        Exec(db, "COMMIT;", program);
    }
    sqlite3_finalize(put);
    sqlite3_close(db);
    state.counters["saved_bytes"] = double(Total(gStateBlobs));
    state.counters["blobs"] = double(gStateBlobs.size());
}
BENCHMARK(BM_SaveState_SQLite)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    gFixture.reset();
    return 0;
}
