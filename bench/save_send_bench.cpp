// Save a Copy As and Export Field Contents as the step runs them, beside coreutils cp of
// the same bytes followed by sync of the copy: what the user waits for after choosing Save.
//
// - Save a Copy As (step 37 with its paths stored, so no question is asked) of an open file
//   of about 200 MB, plain (option 0) and compacted (option 2), through the shell's window
//   on the file: the copy lands in Documents, written under a fresh name, synced and
//   renamed. The peer is "cp FILE COPY && sync COPY" of the database file's bytes as they
//   lie on the disk (flushed before).
// - Export Field Contents (step 132, paths stored) of a container field holding one stream
//   of 50 MB in the table's library: the value read from the current record through the
//   window as the step reads it, then the stream written as a file in Documents, synced and
//   renamed. The peer is cp and sync of a file of the same 50 MB.
//
// The engine runs with the shell's cache (4 MiB). The peer syncs only its copy (sync with
// the copy's name, an fsync of that file): a sync of every file system would measure
// whatever else the machine has waiting to be written. Each produced file is deleted after
// its iteration, outside the timing; the source file stays in the page cache on both
// sides. QX_SAVE_BENCH_RECORDS sets the records of the file (default 2,950 of 25,000
// letters each: with the container about 200 MB); files go to fresh folders under
// QX_BENCH_DIR (default: the system's temporary folder), removed at exit.

#include "bench/usermodel_bench_fixture.h"

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Schema/DBLibrary.h"
#include "DBEngine/Values/DBBinaryData.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/File/HBFile.h"
#include "Mobile/QXClient-iPhone/Classes/App/MainThread.h"
#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"
#include "Mobile/QXClient-iPhone/Classes/Saving/SaveActions.h"
#include "Mobile/QXClient-iPhone/Classes/Windows/ClientViewController.h"
#include "Mobile/QXClient-iPhone/Classes/Windows/ClientWindow.h"
#include "QXLayout/Layouts/LayoutParts.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXLayout/Layouts/QXLayoutCatalog.h"
#include "QXScript/Scripts/ScriptStep.h"

extern char** environ;

using namespace Quarn;

namespace fs = std::filesystem;

namespace {

constexpr DBDataType kTypes[2] = {kDBText, kDBContainer};
constexpr size_t kTextLetters = 25000;
constexpr size_t kContainerBytes = 50000000;
constexpr int32_t kStoredPaths = 0x20;

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "save_send_bench: %s\n", what.c_str());
    std::abort();
}

std::string Letters(long seed, size_t count) {
    std::string text(count, 'a');
    uint32_t state = uint32_t(seed * 2654435761u + 1);
    for (char& c : text) {
        state = state * 1103515245u + 12345u;
        c = char('a' + (state >> 16) % 26);
    }
    return text;
}

// cp and sync of the copy, as a person would type them; aborts when either fails.
void CopyAndSync(const std::string& from, const std::string& to) {
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"/usr/bin/cp", "--", from, to}, std::vector<std::string>{"/usr/bin/sync", "--", to}}) {
        std::vector<char*> argv;
        for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_t child = -1;
        if (posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) Fail("no " + command[0]);
        int status = 0;
        if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            Fail(command[0] + " failed");
    }
}

// A file of records of one text field and one container field (filled in the first record
// only), shown in the shell's window; the data folder is a scratch folder, and Documents
// lies in it.
struct Fixture {
    std::unique_ptr<UMBench::Workspace> space;
    std::string documents;
    std::string databasePath;
    std::string containerBytes;
    ClientViewController controller;
    ClientWindow* window = nullptr;

    Fixture() {
        // The data folder is read once, at the first use of a standard folder (the engine's
        // start makes its temporary one).
        const std::string dataRoot = Bench::MakeScratchFolder("qxsavebenchdataXXXXXX");
        documents = dataRoot + "/Documents";
        fs::create_directories(documents);
        setenv("QX_DATA_ROOT", dataRoot.c_str(), 1);
        // The engine's cache as the shell starts it.
        space = std::make_unique<UMBench::Workspace>("qxsavebenchXXXXXX", 4096);
        DBLibrary::InstallContainerLibrary();
        SetMainThread();
        ClientViewController::SetShared(&controller);

        const long records = DBBench::RecordsFrom("QX_SAVE_BENCH_RECORDS", 2950);
        containerBytes = Letters(-1, kContainerBytes);
        HBPosition root;
        if (!root.SetAnchorToRoot(space->file.get())) Fail("no root");
        DBBench::MarkFieldCatalog(root, space->table);
        DBBench::DefineField(root, space->table, HBSerialKey<5>(1), kDBText);
        DBBench::DefineField(root, space->table, HBSerialKey<5>(2), kDBContainer);
        RefCountedObjPtr<DBFieldCatalog> catalog = space->user->GetFieldCatalog(space->table);
        if (!catalog) Fail("no field catalog");
        std::vector<std::unique_ptr<DBField>> fields;
        std::vector<DBFieldSpec> specs;
        DBBench::OpenFields(*catalog, space->table, kTypes, 2, fields, specs);
        const std::vector<DBFieldSpec> textSpec = {specs[0]};
        std::vector<uint64_t> ids = DBBench::WriteRecords(
            root, *space->user, space->table, textSpec, kTypes, records, [&](DBData& value, long i, int) {
                if (value.SetAsText(Letters(i, kTextLetters), Locale(Locale::kEnglish), kDBText) != 0) Fail("no text");
            });
        {
            // The container, in the first record, its stream in the table's library.
            DBData value;
            DBBinaryData* data = value.GetBinaryData(true);
            if (!data || data->Add(QuadChar("JPEG"), containerBytes.size(), containerBytes.data()) != 0)
                Fail("no container");
            DBBench::Path recordPath{std::in_place, 0};
            recordPath.Concat(space->table, KItems, CursorTest::Rid(1));
            HBPosition record(root, recordPath);
            HBKey<HBAbstractKey::kMaxLength> key;
            specs[1].GetFieldRepetitionKey(key);
            if (const DBError error = value.Save(*space->user, record, key, kDBContainer, space->table); error != 0)
                Fail("the container was not stored: " + std::to_string(int(error)));
        }
        space->ListCommitted(root, ids);
        root.Disassociate();
        RefCountedObjPtr<DBRowSet> rows = space->MasterRows(records);

        HBSerialKey<7> layoutKey{std::in_place, 0};
        {
            QXLayout layout(space->user->GetLayoutCatalog(), KNull);
            if (layout.Create(nullptr) != 0) Fail("the layout could not be made");
            if (!layout.GetPartList().GetList()->AddPart(LayoutPart(LayoutPart::kBody, Coord(100))))
                Fail("no body part could be added");
            if (layout.Commit(true, nullptr) != 0) Fail("the layout could not be committed");
            layoutKey = layout.GetKey();
        }
        window = new ClientWindow(*space->user, layoutKey, nullptr, nullptr);
        window->SetActiveObject(window->CreateActiveObject());
        window->SetResultSet(rows.Get());
        space->user->AddTableReference(*window, space->table);
        space->session->AddWindow(*window);
        window->SetViewSize(CoordSize(320, 480));
        controller.setClientWindow(window);
        window->OnIdle(false);
        if (!space->file->Flush()) Fail("the file was not flushed");

        databasePath = space->folder + "/records.qx7";
        std::ofstream(space->folder + "/container.bin", std::ios::binary) << containerBytes;
        std::fprintf(stderr, "save_send_bench: %ld records, a file of %.1f MB, a container of %.1f MB\n", records,
                     double(fs::file_size(databasePath)) / 1e6, double(containerBytes.size()) / 1e6);
    }

    // Documents emptied between iterations.
    void Clear() const {
        for (const auto& entry : fs::directory_iterator(documents)) fs::remove_all(entry.path());
    }
    uint64_t Produced() const {
        uint64_t bytes = 0, files = 0;
        for (const auto& entry : fs::directory_iterator(documents)) {
            bytes += fs::file_size(entry.path());
            ++files;
        }
        if (files != 1) Fail("the step left " + std::to_string(files) + " files");
        return bytes;
    }
};

Fixture& Shared() {
    static Fixture* fixture = new Fixture();
    return *fixture;
}

void SaveCopy(benchmark::State& state, uint16_t option) {
    Fixture& f = Shared();
    uint64_t bytes = 0;
    for (auto _ : state) {
        ScriptStep step;
        step.SetStepID(37);
        step.SetOption(option);
        step.SetFlag(kStoredPaths, true);
        if (const DBError error = DoSaveAs(f.window, step); error != 0)
            Fail("Save a Copy As answered " + std::to_string(int(error)));
        state.PauseTiming();
        bytes = f.Produced();
        f.Clear();
        state.ResumeTiming();
    }
    state.counters["copy_MB"] = double(bytes) / 1e6;
}

void BM_SaveCopyPlain(benchmark::State& state) { SaveCopy(state, 0); }
void BM_SaveCopyCompacted(benchmark::State& state) { SaveCopy(state, 2); }

void BM_CpAndSyncOfTheFile(benchmark::State& state) {
    Fixture& f = Shared();
    const std::string copy = f.documents + "/records copy.qx7";
    for (auto _ : state) {
        CopyAndSync(f.databasePath, copy);
        state.PauseTiming();
        f.Clear();
        state.ResumeTiming();
    }
    state.counters["copy_MB"] = double(fs::file_size(f.databasePath)) / 1e6;
}

void BM_ExportContainer(benchmark::State& state) {
    Fixture& f = Shared();
    const DBFieldSpec spec(f.space->table, HBSerialKey<5>(2), 1);
    uint64_t bytes = 0;
    for (auto _ : state) {
        // Read from the current record as the step reads it, then written.
        DBData value;
        if (f.window->GetData(value, spec, false) != 0 || value.IsEmpty()) Fail("the container was not read");
        ScriptStep step;
        step.SetStepID(132);
        step.SetFlag(kStoredPaths, true);
        if (const DBError error = ExportFieldValue(f.window, step, value, true, GetUnistringValue("Picture"));
            error != 0)
            Fail("Export Field Contents answered " + std::to_string(int(error)));
        state.PauseTiming();
        bytes = f.Produced();
        if (bytes != f.containerBytes.size()) Fail("the export is " + std::to_string(bytes) + " bytes");
        f.Clear();
        state.ResumeTiming();
    }
    state.counters["file_MB"] = double(bytes) / 1e6;
}

void BM_CpAndSyncOfTheContainersBytes(benchmark::State& state) {
    Fixture& f = Shared();
    const std::string copy = f.documents + "/Picture.jpeg";
    for (auto _ : state) {
        CopyAndSync(f.space->folder + "/container.bin", copy);
        state.PauseTiming();
        f.Clear();
        state.ResumeTiming();
    }
    state.counters["file_MB"] = double(f.containerBytes.size()) / 1e6;
}

}  // namespace

#define QX_SAVE_BENCHMARK(name) \
    BENCHMARK(name)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseRealTime()->ReportAggregatesOnly(true)
QX_SAVE_BENCHMARK(BM_SaveCopyPlain);
QX_SAVE_BENCHMARK(BM_SaveCopyCompacted);
QX_SAVE_BENCHMARK(BM_CpAndSyncOfTheFile);
QX_SAVE_BENCHMARK(BM_ExportContainer);
QX_SAVE_BENCHMARK(BM_CpAndSyncOfTheContainersBytes);
