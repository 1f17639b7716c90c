// Quick find over 100,000 records from the toolbar's bar to the shown record, beside the
// window model's quick find called directly on a copy of the same file.
//
// Ours: the real program (qxclient) on the file, its quick-find bar shown with the text
// typed; from Return in the bar (xdotool) until the found set's count alert is up, plus
// from its OK until the window's record is the found one (the alert's wait for the click
// is not counted). Read through the program's control socket.
//
// The peer: DataEntryModel::QuickFind with the same text on a window of the engine's own
// session over the copy, then all records found again (not timed).
//
// The first repetition of each is the cold one; the engine keeps what it found the words
// by, so later ones take the peer well under a millisecond and ours then measures the way
// through the interface alone.
//
// Needs a display and xdotool: run it through tools/shell-test-env, in a tree configured
// with QX_TESTS on (the program's control socket is a test build's).
// QX_QUICKFIND_BENCH_RECORDS sets the records (default 100,000).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "Mobile/QXClient-iPhone/Classes/App/tests/ClientProgram.h"
#include "QXLayout/Layouts/LayoutParts.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXUserModel/DataEntry/DataEntryModel.h"
#include "QXUserModel/tests/UserModelFixture.h"

using namespace Quarn;
using Quarn::ClientTest::ClientProgram;
using Quarn::ClientTest::RunCommand;

namespace {

constexpr long kFound = 73421;  // the one record holding the word looked for
const char* const kWord = "needle";

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "shell_quickfind_bench: %s\n", what.c_str());
    std::abort();
}

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

long RecordsWanted() {
    const char* text = std::getenv("QX_QUICKFIND_BENCH_RECORDS");
    const long n = text ? std::atol(text) : 100000;
    return n > kFound ? n : 100000;
}

// The file: records 1..n with a text each, the text field on the first layout.
struct Files : UserModelTest::UserModelFiles {
    void TestBody() override {}
    void Start() { SetUp(); }
    using UserModelFiles::FullName;
    using UserModelFiles::mFolder;
    using UserModelFiles::Open;
    using UserModelFiles::mSession;

    void MakeFile(const std::string& name, long records) {
        using namespace UserModelTest;
        FileSpec spec;
        spec.autoLogin = true;
        for (long id = 1; id <= records; ++id) spec.records.push_back(uint64_t(id));
        const MadeFile made = Make(name, spec);
        TestSession writer(Login());
        RefCountedObjPtr<DBFileUser> out;
        if (writer.OpenFileUser(out, PathOf(name), nullptr, DBAuthenticationInfo(), 0) != 0) Fail("no open");
        auto* file = dynamic_cast<QXFileUser*>(out.Get());
        if (!file) Fail("no file user");
        {
            DBTransaction transaction;
            DBField field(*file, kTable, kTextField);
            for (long i = 1; i <= records; ++i) {
                DBRecordCursor cursor(*file, kTable, HBSerialKey<9>(uint64_t(i)));
                DBData value;
                const std::string text = i == kFound ? std::string("plum ") + kWord : "plum " + std::to_string(i);
                if (value.SetAsText(text, file->GetLocale(), kDBText) != 0) Fail("no text");
                if (cursor.PutData(transaction, value, DBFieldSpec(kTable, kTextField, 1), field, nullptr, true) != 0)
                    Fail("a record not written");
            }
            if (transaction.Commit(nullptr, false, false) != 0) Fail("no commit");
        }
        QXLayout layout(file->GetLayoutCatalog(), made.layouts[0]);
        if (layout.Open() != 0) Fail("no layout");
        if (!layout.GetPartList().GetList()->AddPart(LayoutPart(LayoutPart::kBody, Coord(300)))) Fail("no body");
        LayoutObjectListIter list = layout.GetObjectList(true);
        LayoutObject object(LayoutObject::kField);
        object.mBoundsRect = CoordRect(Coord(10), Coord(10), Coord(210), Coord(30));
        object.SetFieldSpec(DBFieldSpec(made.occurrences[0], kTextField, 1));
        object.SetNumOfReps(1);
        if (list.GetList()->Add(object, nullptr) != 0) Fail("no field object");
        if (layout.Commit(true, nullptr) != 0) Fail("no layout commit");
    }
};

struct Fixture {
    Files files;
    long records = RecordsWanted();
    std::unique_ptr<ClientProgram> program;
    std::string window;
    QXWindowModel* peer = nullptr;

    Fixture() {
        files.Start();
        files.MakeFile("Find.qx7", records);
        std::filesystem::copy_file(files.FullName("Find.qx7"), files.FullName("Peer.qx7"));
        std::fprintf(stderr, "shell_quickfind_bench: %ld records\n", records);
    }
    std::string All() const { return "row=1 count=" + std::to_string(records); }
    std::string Wait(const std::string& question, const std::string& expected, int limit = 2000) const {
        std::string now;
        for (int i = 0; i < limit; ++i) {
            now = program->Ask(question);
            if (now == expected) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return now;
    }
    std::string Alerts() const {
        std::istringstream in(program->Ask("state"));
        for (std::string line; std::getline(in, line);)
            if (line.rfind("alerts=", 0) == 0) return line.substr(7);
        return "";
    }
    void StartProgram() {
        program = std::make_unique<ClientProgram>(files.mFolder + "/program");
        if (!program->Start()) Fail("the program did not start");
        if (!program->WaitForLog("home presented")) Fail("no home screen");
        if (program->Ask("open " + files.FullName("Find.qx7")) != "ok") Fail("no open");
        if (!program->WaitForLog("window selected")) Fail("no window");
        if (Wait("records", All(), 20000) != All()) Fail("the records did not come");
        window = program->Window();
    }
};

Fixture& Shared() {
    static Fixture* fixture = new Fixture();
    return *fixture;
}

void BM_QuickFindFromTheToolbar(benchmark::State& state) {
    Fixture& f = Shared();
    if (!f.program) f.StartProgram();
    for (auto _ : state) {
        if (f.program->Ask("command 55817") != "ok") Fail("no quick-find bar");
        for (int i = 0; i < 500 && f.program->Ask("dump-tree").find("SearchEntry") == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        for (int i = 0; i < 3; ++i) (void)f.program->Ask("wait-idle");
        RunCommand({"xdotool", "windowfocus", "--sync", f.window});
        RunCommand({"xdotool", "key", "ctrl+a", "BackSpace"});
        RunCommand({"xdotool", "type", "--delay", "5", kWord});
        for (int i = 0; i < 3; ++i) (void)f.program->Ask("wait-idle");
        const double start = Now();
        RunCommand({"xdotool", "key", "Return"});
        for (int i = 0; i < 20000 && f.Alerts() != "1"; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const double found = Now();
        if (f.Alerts() != "1") Fail("no count alert");
        double answered = 0;
        for (int click = 0; click < 10 && f.Alerts() != "0"; ++click) {
            if (!f.program->ClickOn("\"OK\"")) Fail("no OK button");
            answered = Now();
            for (int i = 0; i < 200 && f.Alerts() != "0"; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (f.Wait("records", "row=1 count=1") != "row=1 count=1") Fail("the found record is not shown");
        const double shown = Now();
        state.SetIterationTime((found - start) + (shown - answered));
        state.PauseTiming();
        // Show all records; its count alert is answered too.
        if (f.program->Ask("command 50164") != "ok") Fail("no show all");
        bool back = false;
        for (int i = 0; i < 4000 && !back; ++i) {
            if (f.Alerts() == "1") (void)f.program->ClickOn("\"OK\"");
            // The found record stays the current one.
            const std::string now = f.program->Ask("records");
            back = now.size() > f.All().size() - 6 &&
                   now.compare(now.size() - (f.All().size() - 6), std::string::npos, f.All().substr(6)) == 0 &&
                   f.Alerts() == "0";
            if (!back) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (!back)
            Fail("not every record came back: " + f.program->Ask("records") + " alerts " + f.Alerts() + "\n" +
                 f.program->Ask("log") + f.program->Ask("script"));
        state.ResumeTiming();
    }
}

void BM_WindowModelQuickFind(benchmark::State& state) {
    Fixture& f = Shared();
    if (f.program) {
        f.program->Stop();
        f.program.reset();
    }
    if (!f.peer) {
        QXFileUser* file = f.files.Open("Peer.qx7");
        if (!file) Fail("the copy did not open");
        f.peer = f.files.mSession->OpenWindow(*file, nullptr, nullptr, nullptr, false, false, nullptr);
        if (!f.peer) Fail("no window on the copy");
    }
    const unistring word = SecureFile::U(kWord);
    for (auto _ : state) {
        const double start = Now();
        if (f.peer->GetDataEntryModel().QuickFind(word) != 0) Fail("the quick find failed");
        const double done = Now();
        if (!f.peer->GetResultSet() || f.peer->GetResultSet()->GetRowCount() != 1) Fail("not one record found");
        state.SetIterationTime(done - start);
        state.PauseTiming();
        if (f.peer->GetDataEntryModel().FindAllRecords() != 0) Fail("no find all");
        state.ResumeTiming();
    }
}

}  // namespace

BENCHMARK(BM_QuickFindFromTheToolbar)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseManualTime();
BENCHMARK(BM_WindowModelQuickFind)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseManualTime();
