// The custom dialog's committing button: a dialog with three inputs on the three text
// fields of a record, whose first button writes, validates and commits them. Each press
// gives the inputs new texts and asks the dialog's model to close (AttemptClose): the
// texts are validated, written through the window's record and committed, the commit
// synced. The peer is SQLite updating three columns of the same row, one transaction each,
// with the durability of the engine's commit (each commit synced).
//
// The model is made once by a custom dialog step running in the shell's script runtime, as
// the step makes it before the dialog shows; the thousand presses after it are nearly all
// of the time measured.
//
// QX_DIALOG_BENCH_PRESSES sets the number of presses per repetition (default 1,000).

#include "bench/usermodel_bench_fixture.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "Mobile/QXClient-iPhone/Classes/Dialogs/ShowCustomDialogModel.h"
#include "Mobile/QXClient-iPhone/Classes/Session/ScriptRuntime.h"
#include "QXScript/Scripts/QXScript.h"
#include "QXScript/Scripts/QXScriptCatalog.h"
#include "QXScript/Scripts/ScriptStep.h"
#include "QXUserModel/Windows/QXWindowModel.h"
#include "Support/Text/Text.h"

using namespace Quarn;

namespace {

constexpr short kCustomDialogStep = 87;
constexpr int kInputs = 3;
constexpr DBDataType kTypes[kInputs] = {kDBText, kDBText, kDBText};

long Presses() {
    static const long presses = DBBench::RecordsFrom("QX_DIALOG_BENCH_PRESSES", 1000);
    return presses;
}

std::string TextOf(long press, int input) {
    return "input " + std::to_string(input + 1) + " press " + std::to_string(press);
}

unistring Units(const std::string& text) {
    unistring units;
    for (char c : text) units.push_back(static_cast<unsigned char>(c));
    return units;
}

// The shell's runtime, whose custom dialog step makes the model and presses its first
// button for each press instead of showing the dialog.
class PressingRuntime : public ScriptRuntime {
public:
    using ScriptRuntime::ScriptRuntime;
    DBError DispatchStep(bool& handled) override {
        if (GetCurrentStepID() != kCustomDialogStep) return ScriptRuntime::DispatchStep(handled);
        handled = true;
        ShowCustomDialogModel model(*this);
        if (model.inputCount != kInputs) std::abort();
        for (const std::array<unistring, kInputs>& texts : *mTexts) {
            for (int j = 0; j < kInputs; ++j) model.fields[size_t(j)].fieldText = texts[size_t(j)];
            // A press whose inputs could not be written closes too (the first button is the
            // only one): the error says so.
            if (!model.AttemptClose(0) || model.GetError() != 0) {
                std::fprintf(stderr, "custom_dialog_bench: a press failed (%d)\n", int(model.GetError()));
                std::abort();
            }
        }
        return 0;
    }
    // The inputs' texts, press by press.
    const std::vector<std::array<unistring, kInputs>>* mTexts = nullptr;
};

struct Fixture : UMBench::Workspace {
    RefCountedObjPtr<DBFieldCatalog> catalog;
    std::vector<std::unique_ptr<DBField>> fields;
    std::vector<DBFieldSpec> specs;
    RefCountedObjPtr<DBRowSet> rows;
    QXWindowModel* window = nullptr;
    std::unique_ptr<PressingRuntime> runtime;
    HBSerialKey<5> script{std::in_place, 0};
    sqlite3* db = nullptr;
    std::vector<std::array<unistring, kInputs>> texts;
    std::vector<std::array<std::string, kInputs>> peerTexts;

    Fixture() : Workspace("qxdialogbenchXXXXXX", 64 * 1024) {
        HBPosition root;
        if (!root.SetAnchorToRoot(file.get())) std::abort();
        DBBench::MarkFieldCatalog(root, table);
        for (int j = 0; j < kInputs; ++j) DBBench::DefineField(root, table, HBSerialKey<5>(uint64_t(j + 1)), kDBText);
        catalog = user->GetFieldCatalog(table);
        if (!catalog) std::abort();
        DBBench::OpenFields(*catalog, table, kTypes, kInputs, fields, specs);
        std::vector<uint64_t> ids = DBBench::WriteRecords(root, *user, table, specs, kTypes, 1, [](DBData& value, long, int f) {
            if (value.SetAsText(TextOf(-1, f), Locale(Locale::kEnglish), kDBText) != 0) std::abort();
        });
        ListCommitted(root, ids);
        root.Disassociate();
        rows = MasterRows(1);

        window = new QXWindowModel(*user, KNull, nullptr, nullptr);
        window->SetResultSet(rows.Get());
        user->AddTableReference(*window, table);
        session->AddWindow(*window);

        // One custom dialog step: the three inputs on the fields, the first button "OK",
        // which commits.
        QXScript made(user->GetScriptCatalog(), KNull);
        if (made.Create(nullptr) != 0) std::abort();
        ScriptStepList& list = made.GetStepListObject();
        list.SetLoaded();
        if (!list.Reserve(1)) std::abort();
        ScriptStep& step = *list.GetStepPtr(0);
        step.SetStepID(kCustomDialogStep);
        step.SetTextData(list, Units("OK"), 0);
        for (int j = 0; j < kInputs; ++j) step.SetFieldSpec(list, specs[size_t(j)], short(j));
        step.SetNumericData(list, true, 3);
        if (made.Commit(true, nullptr) != 0) std::abort();
        script = made.GetKey();
        runtime = std::make_unique<PressingRuntime>(*session);
        for (long press = 0; press < Presses(); ++press) {
            texts.emplace_back();
            peerTexts.emplace_back();
            for (int j = 0; j < kInputs; ++j) {
                peerTexts.back()[size_t(j)] = TextOf(press, j);
                texts.back()[size_t(j)] = Units(peerTexts.back()[size_t(j)]);
            }
        }
        runtime->mTexts = &texts;

        db = DBBench::OpenDurableSQLite(folder, 64 * 1024, "custom_dialog_bench");
        DBBench::Exec(db, "CREATE TABLE r(id INTEGER PRIMARY KEY, t1 TEXT, t2 TEXT, t3 TEXT);", "custom_dialog_bench");
        DBBench::Exec(db, "INSERT INTO r VALUES(1, 'a', 'b', 'c');", "custom_dialog_bench");
        std::fprintf(stderr, "custom_dialog_bench: %ld presses a repetition\n", Presses());
    }

    // The record's fields as a fresh cursor reads them.
    std::string Stored(int input) const {
        DBRecordCursor cursor(*user, table, HBSerialKey<9>(1));
        DBData value;
        if (cursor.GetData(value, specs[size_t(input)], *fields[size_t(input)], 0, 0) != 0) return "<error>";
        unistring text;
        value.GetAsText().GetTextBuffer().Get(text, 0, value.GetAsText().GetLength());
        std::string out;
        return text.ConvertToStdString(out, 1) ? out : "<not text>";
    }
};

Fixture& Shared() {
    static Fixture* fixture = new Fixture;  // lives to the end of the process
    return *fixture;
}

void BM_DialogPressWritesValidatesCommits(benchmark::State& state) {
    Fixture& f = Shared();
    long pressed = 0;
    for (auto _ : state) {
        if (f.runtime->CallScript(*f.window, f.script, nullptr, 0, false, nullptr, nullptr) != 0) std::abort();
        while (f.runtime->IsRunning() || f.runtime->IsStartPending()) f.runtime->EngineScriptRuntime::OnIdle();
        pressed += Presses();
        state.PauseTiming();
        // The last press is what the record holds, committed.
        for (int j = 0; j < kInputs; ++j)
            if (f.Stored(j) != f.peerTexts.back()[size_t(j)]) {
                std::fprintf(stderr, "custom_dialog_bench: input %d reads \"%s\"\n", j + 1, f.Stored(j).c_str());
                std::abort();
            }
        if (!f.window->GetTransaction().IsEmpty()) std::abort();
        state.ResumeTiming();
    }
    DBBench::Report(state, pressed);
}

void BM_SQLiteUpdateThreeColumnsEachCommitted(benchmark::State& state) {
    Fixture& f = Shared();
    sqlite3_stmt* update = nullptr;
    if (sqlite3_prepare_v2(f.db, "UPDATE r SET t1 = ?1, t2 = ?2, t3 = ?3 WHERE id = 1", -1, &update, nullptr) !=
        SQLITE_OK)
        std::abort();
    long pressed = 0;
    for (auto _ : state) {
        for (const std::array<std::string, kInputs>& texts : f.peerTexts) {
            DBBench::Exec(f.db, "BEGIN;", "custom_dialog_bench");
            for (int j = 0; j < kInputs; ++j)
                sqlite3_bind_text(update, j + 1, texts[size_t(j)].data(), int(texts[size_t(j)].size()), SQLITE_STATIC);
            if (sqlite3_step(update) != SQLITE_DONE || sqlite3_changes(f.db) != 1) std::abort();
            sqlite3_reset(update);
            DBBench::Exec(f.db, "COMMIT;", "custom_dialog_bench");
        }
        pressed += Presses();
    }
    sqlite3_finalize(update);
    DBBench::Report(state, pressed);
}

}  // namespace

#define QX_DIALOG_BENCHMARK(name) \
    BENCHMARK(name)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseRealTime()->ReportAggregatesOnly(true)
QX_DIALOG_BENCHMARK(BM_DialogPressWritesValidatesCommits);
QX_DIALOG_BENCHMARK(BM_SQLiteUpdateThreeColumnsEachCommitted);
