// What calculations ask of the design and of windows. The field names of a table of 1,000
// fields listed by the design function (a formula solved for the file user: the function
// walks the table's field catalog in key order and writes the names, one a line), beside
// SQLite listing the columns of a table of 1,000 columns (SELECT name FROM
// pragma_table_info, the names joined one a line). And 100,000 Get() calls of a window
// selector (the window's name, answered by the user model from the context window) beside
// as many of an engine selector that the user model hands on to the engine's file user:
// the user model's share of a Get().

#include "bench/usermodel_bench_fixture.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Calc/DBBindingEnv.h"
#include "DBEngine/Calc/DBCalcParse.h"
#include "DBEngine/Calc/DBCalcScan.h"
#include "DBEngine/Calc/DBCalcSolver.h"
#include "DBEngine/Calc/DBDataArg.h"
#include "DBEngine/Locks/DBLockMgr.h"
#include "DBEngine/Sessions/DBAuthenticationInfo.h"
#include "DBEngine/Sessions/DBResource.h"
#include "QXUserModel/Windows/QXFileUser.h"
#include "QXUserModel/Windows/QXSession.h"
#include "QXUserModel/Windows/QXWindowModel.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/Text.h"

using namespace Quarn;

namespace {

using DBBench::Path;

// Both sides have this many names. The count stays below SQLite's default limit of 2,000 columns a
// table, and FieldName pads to four digits, so names keep one length up to 9,999.
constexpr int kFields = 1000;
constexpr long kGetCalls = 100000;
const char* const kProgram = "usermodel_design_bench";

// Widens byte by byte, so it suits ASCII only: a UTF-8 sequence would become several units.
// Reading as unsigned char keeps a byte above 127 from being sign-extended.
unistring Wide(const std::string& text) {
    unistring out;
    for (unsigned char c : text) out.push_back(c);
    return out;
}

// Field 7 becomes "f0007". The engine's fields and SQLite's columns both take their names from
// here, which is what lets the two lists be compared exactly.
std::string FieldName(int i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%04d", i);
    return name;
}

struct Fixture {
    std::string folder;
    std::unique_ptr<HBFile> file;
    std::unique_ptr<QXSession> session;
    std::unique_ptr<DBFile> dbFile;
    RefCountedObjPtr<UMBench::AllAccessUser> user;
    QXWindowModel* window = nullptr;
    HBSerialKey<5> table{129};
    // Answers recorded once at set-up. The benchmarks check their own results against them after
    // their timed loops.
    std::string fieldNames, windowName, engineValue;
    sqlite3* db = nullptr;
    // Prepared once and kept for the whole run; SQLiteNames rewinds it before each use.
    sqlite3_stmt* columns = nullptr;

    // The order matters: the file user is built on the session and the database file, and the
    // formulas at the end need the calculation scanner set up, the fields named and the window
    // added to the session.
    Fixture() {
        folder = DBBench::MakeFolder("qxdesignbenchXXXXXX");
        DBBench::StartEngine(64 * 1024);
        DBLockMgr::Startup();
        UniversalPath strings;
        strings.SetCommandLineFormat(Wide(QX_STRS_FILE));
        if (!DBResource::OpenResource(strings)) std::abort();
        DBCalcScan::Setup();
        file = DBBench::CreateStorage(folder);
        dbFile = std::make_unique<DBFile>(file.get());
        // The session registers the design functions.
        session = std::make_unique<QXSession>(DBAuthenticationInfo());
        user = new UMBench::AllAccessUser(*session, dbFile.get(), nullptr);
        session->AddFileUser(*user);

        HBPosition root;
        if (!root.SetAnchorToRoot(file.get())) std::abort();
        {
            Path member{std::in_place, 0};
            member.Concat(KTableCatalog, KItems, table);
            HBPosition node;
            node.SetAnchor(root, member);
            node.Disassociate();
        }
        DBBench::MarkFieldCatalog(root, table);
        // Keys start at 1 and rise with the number in the name, so listing the catalog in key
        // order gives f0001, f0002 and so on, the order in which SQLite's columns are created
        // below.
        for (int i = 1; i <= kFields; ++i) {
            const HBSerialKey<5> key{uint64_t(i)};
            DBBench::DefineField(root, table, key, kDBText);
            Path path{std::in_place, 0};
            path.Concat(table, KCatalog, KItems, key);
            HBPosition node;
            node.SetAnchor(root, path);
            // DefineField is given a key and a type but no name, so the name is stored separately,
            // under the same key in the table's catalog.
            if (!node.Put(KName, Wide(FieldName(i)))) std::abort();
            node.Disassociate();
        }
        root.Disassociate();
        if (!file->Flush()) std::abort();

        window = new QXWindowModel(*user, KNull, nullptr, nullptr);
        session->AddWindow(*window);

        db = DBBench::OpenSQLite(folder, "WAL", 64 * 1024, kProgram);
        std::string create = "CREATE TABLE t(";
        for (int i = 1; i <= kFields; ++i) create += (i > 1 ? ", " : "") + FieldName(i) + " TEXT";
        create += ");";
        DBBench::Exec(db, create.c_str(), kProgram);
        if (sqlite3_prepare_v2(db, "SELECT name FROM pragma_table_info('t')", -1, &columns, nullptr) != SQLITE_OK)
            std::abort();

        // Both sides answer the same names, and the Get() formulas what the window and the
        // engine say.
        fieldNames = Solve(Polish("FieldNameList ( \"\" ; \"\" )"));
        // The comparison covers names, order and separators at once. Doing it here means neither
        // listing is timed unless both produce identical text.
        if (fieldNames != SQLiteNames()) {
            std::fprintf(stderr, "%s: the design function and SQLite list different names\n", kProgram);
            std::abort();
        }
        windowName = Solve(Polish("Get ( " + ParameterName(1048) + " )"));
        unistring expected = window->GetWindowName();
        // An empty name is refused because two empty strings would compare equal and prove
        // nothing. Solve turns units above 127 into question marks, so the match also requires an
        // ASCII window name.
        if (windowName.empty() || windowName != std::string(expected.begin(), expected.end())) std::abort();
        engineValue = Solve(Polish("Get ( " + ParameterName(1016) + " )"));
        if (engineValue.empty()) std::abort();
        std::fprintf(stderr, "%s: %d fields; window name \"%s\", platform \"%s\"\n", kProgram, kFields,
                     windowName.c_str(), engineValue.c_str());
    }

    // Takes the selector's spelling from the scanner's own table, so the formula text is not
    // hard-coded here. It relies on the DBCalcScan::Setup call made earlier in the constructor.
    static std::string ParameterName(uint16_t selector) {
        unistring name;
        if (!DBCalcScan::GetParameterName(selector, name)) std::abort();
        return std::string(name.begin(), name.end());
    }

    // The formula parsed for the file user's table and written in its stored form.
    std::string Polish(const std::string& formula) const {
        DBCalcParse parser(user->GetLocale(), user->GetTableAliasCatalog());
        DBBindingEnv env;
        DBCalc* tree = nullptr;
        if (parser.DoParse(tree, Text(Wide(formula)), table, env) != 0 || !tree) {
            std::fprintf(stderr, "%s: cannot parse %s\n", kProgram, formula.c_str());
            std::abort();
        }
        // Optimize may hand back a different root, so its result replaces the pointer; that tree
        // is the one written out and then deleted here.
        tree = tree->Optimize(DBCalc::kResultPosition);
        StringSwapStream out;
        if (tree->WriteAsPolish(out) != 0) std::abort();
        delete tree;
        return out.str();
    }

    // Solves a formula and narrows the answer for set-up and checks. The timed loops call
    // SolveInto directly, so they don't pay for copying and narrowing the text.
    std::string Solve(const std::string& polish) const {
        DBConstantArg result(user.Get(), uint16_t(19));
        SolveInto(polish, result);
        const Text& text = result.GetData()->GetAsText();
        unistring units;
        text.GetTextBuffer().Get(units, 0, text.GetLength());
        std::string narrow;
        // Each unit yields exactly one char, even when replaced, so the string's size equals the
        // text's length. The length check in BM_FieldNamesByDesignFunction depends on this.
        for (unsigned short c : units) narrow.push_back(c < 128 ? char(c) : '?');
        return narrow;
    }

    // Every call builds its own stream and solver over the stored formula, so one Polish string
    // can be solved repeatedly from its start. The stream is given pointers into that string,
    // which must stay alive and unchanged during the call.
    void SolveInto(const std::string& polish, DBConstantArg& result) const {
        BufferSwapIStream in(polish.data(), polish.data() + polish.size());
        DBCalcSolver solver(user.Get(), table, &in);
        solver.mEvaluateWhenEmpty = true;
        if (solver.SolvePolish(result, 65535) != 0) std::abort();
    }

    // Resetting first makes every call start at the first column, whatever state the last one
    // left. Returns go between names with none at the end: 1,000 names of 5 characters and 999
    // returns make 5,999 characters.
    std::string SQLiteNames() const {
        std::string names;
        sqlite3_reset(columns);
        bool first = true;
        while (sqlite3_step(columns) == SQLITE_ROW) {
            if (!first) names += '\r';
            first = false;
            names += reinterpret_cast<const char*>(sqlite3_column_text(columns, 0));
        }
        return names;
    }
};

// The first call builds the fixture. Benchmarks call this before their loops, so set-up is never
// part of a measured time.
Fixture& Shared() {
    static Fixture* fixture = new Fixture;  // lives to the end of the process
    return *fixture;
}

void BM_FieldNamesByDesignFunction(benchmark::State& state) {
    Fixture& f = Shared();
    // Parsed once outside the loop, so only solving is measured.
    const std::string polish = f.Polish("FieldNameList ( \"\" ; \"\" )");
    size_t length = 0;
    for (auto _ : state) {
        DBConstantArg result(f.user.Get(), uint16_t(19));
        f.SolveInto(polish, result);
        length = result.GetData()->GetAsText().GetLength();
        benchmark::DoNotOptimize(length);
    }
    // Comparing lengths is enough here, since set-up has already compared the full text.
    if (length != f.fieldNames.size()) std::abort();
    // Counts names rather than lists, so the reported figure is per field: 3 iterations count as
    // 3,000.
    DBBench::Report(state, long(kFields * state.iterations()));
}

void BM_FieldNamesBySQLitePragma(benchmark::State& state) {
    Fixture& f = Shared();
    size_t length = 0;
    for (auto _ : state) {
        length = f.SQLiteNames().size();
        benchmark::DoNotOptimize(length);
    }
    if (length != f.fieldNames.size()) std::abort();
    DBBench::Report(state, long(kFields * state.iterations()));
}

// Both selectors run through this same loop, with the same parsing, solver and result handling, so
// a difference in time comes from how the selector itself is answered.
void GetCalls(benchmark::State& state, uint16_t selector, const std::string& expected) {
    Fixture& f = Shared();
    const std::string polish = f.Polish("Get ( " + Fixture::ParameterName(selector) + " )");
    for (auto _ : state) {
        for (long i = 0; i < kGetCalls; ++i) {
            DBConstantArg result(f.user.Get(), uint16_t(19));
            f.SolveInto(polish, result);
            benchmark::DoNotOptimize(result.GetData());
        }
    }
    // One more solve after timing confirms the answer, keeping the string comparison out of the
    // measured calls.
    if (f.Solve(polish) != expected) std::abort();
    DBBench::Report(state, long(kGetCalls * state.iterations()));
}

void BM_GetWindowSelector(benchmark::State& state) { GetCalls(state, 1048, Shared().windowName); }
void BM_GetEngineSelector(benchmark::State& state) { GetCalls(state, 1016, Shared().engineValue); }

// No iteration count is fixed for these four, so the library chooses it; that is why they report
// by state.iterations().
BENCHMARK(BM_FieldNamesByDesignFunction)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FieldNamesBySQLitePragma)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetWindowSelector)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetEngineSelector)->Unit(benchmark::kMillisecond);

}  // namespace
