// Field saves with range validation: the focused field of a window's entered record saved
// again and again through the object in focus (each save validated against the field's
// range by the engine's writer, with the data-entry validation handler the shell hands
// it), then the record committed once. The peer is SQLite inserting the same values into
// a column under a CHECK constraint of the same range, in one transaction committed once,
// both with the durability of the engine's commit.
//
// QX_VALIDATION_BENCH_SAVES sets the number of saves per repetition (default 100,000).

#include "bench/usermodel_bench_fixture.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Locks/DBLockMgr.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Sessions/DBAuthenticationInfo.h"
#include "DBEngine/Sets/DBRidList.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "QXUserModel/ActiveObjects/ActiveObjectBase.h"
#include "QXUserModel/DataEntry/DataEntryModel.h"
#include "QXUserModel/DataEntry/DataEntryValidation.h"
#include "QXUserModel/Windows/QXFileUser.h"
#include "QXUserModel/Windows/QXSession.h"
#include "QXUserModel/Windows/QXWindowModel.h"
#include "Support/Text/Text.h"

using namespace Quarn;

namespace {

using DBBench::Path;

long Saves() {
    static const long saves = DBBench::RecordsFrom("QX_VALIDATION_BENCH_SAVES", 100000);
    return saves;
}

// Fixed, unlike a cache sized by record count, because the engine's table holds one record however
// many saves are made.
constexpr unsigned long kCacheKiB = 64 * 1024;
constexpr DBDataType kTypes[1] = {kDBNumber};
// The field's maximum and the CHECK clause repeat this limit as literals, so the three must change
// together. Raising it here alone would produce values outside both ranges once a run makes more
// than 1,000,000 saves.
constexpr long kHighest = 1000000;

// Wraps within the allowed range: save 0 gives "1", save 999,999 gives "1000000" and save
// 1,000,000 gives "1" again. Without the + 1 the first value would be 0, below the minimum.
std::string NumberOf(long i) { return std::to_string(i % kHighest + 1); }

// The shell's focused object: one handler, reset for each save.
class ShellFocus : public ActiveObjectBase {
public:
    explicit ShellFocus(QXWindowModel& window) : ActiveObjectBase(window), mHandler(true, false, false, false, &window) {}
    // Returns the address of the one member handler, so the caller does not own it and each call
    // resets what an earlier call returned. Reusing it keeps an allocation per save out of the
    // timing.
    DataEntryValidationHandler* GetValidationHandler(bool rejectSilently, bool recordLevel) const override {
        mHandler.Reset(true, rejectSilently, recordLevel, false, &GetWindow());
        return &mHandler;
    }
    // Mutable because the const override above has to reset it.
    mutable DataEntryValidationHandler mHandler;
};

struct Fixture : UMBench::Workspace {
    RefCountedObjPtr<DBFieldCatalog> catalog;
    std::vector<std::unique_ptr<DBField>> fields;
    std::vector<DBFieldSpec> specs;
    RefCountedObjPtr<DBRowSet> rows;
    QXWindowModel* window = nullptr;
    // The window's active object, kept under its own type so that Focus and Save can set its
    // fields directly.
    ShellFocus* focus = nullptr;
    sqlite3* db = nullptr;

    Fixture() : Workspace("qxvalidationbenchXXXXXX", kCacheKiB) {
        HBPosition root;
        if (!root.SetAnchorToRoot(file.get())) std::abort();
        DBBench::MarkFieldCatalog(root, table);
        {
            // A number field that takes values from 1 to kHighest.
            DBField::FieldDefinition definition;
            definition.mFieldType = DBField::kNormal;
            definition.mDataType = uint8_t(kDBNumber);
            // Asks for the range check. The limits themselves are not in this definition; they are
            // stored as separate values on the same node below.
            definition.mValidationOptions = DBField::kInRange;
            definition.mMaxRepetitions = 1;
            uint8_t bytes[DBField::FieldDefinition::kSize];
            // The definition is stored in its serialized form of kSize bytes, not as the struct
            // lies in memory.
            definition.Write(bytes);
            Path path{std::in_place, 0};
            // The key 1 at the end is the field's id within the table's catalog.
            path.Concat(table, KCatalog, KItems, HBSerialKey<5>(1));
            HBPosition node;
            node.SetAnchor(root, path);
            if (!node.Put(KType, bytes, uint32_t(sizeof bytes))) std::abort();
            // Both limits are stored as text, although the field holds numbers.
            if (!node.Put(KMinValue, unistring(L"1"))) std::abort();
            if (!node.Put(KMaxValue, unistring(L"1000000"))) std::abort();
            node.Disassociate();
        }
        catalog = user->GetFieldCatalog(table);
        if (!catalog) std::abort();
        DBBench::OpenFields(*catalog, table, kTypes, 1, fields, specs);
        // Writes one record whose value is "1", already within the range. Its id is the ids[0]
        // that the window goes to at the end of the constructor.
        const std::vector<uint64_t> ids = DBBench::WriteRecords(
            root, *user, table, specs, kTypes, 1, [&](DBData& value, long i, int) {
                if (value.SetAsText(NumberOf(i), Locale(Locale::kEnglish), kDBNumber) != 0) std::abort();
            });
        ListCommitted(root, ids);
        root.Disassociate();
        rows = MasterRows(1);

        db = DBBench::OpenDurableSQLite(folder, kCacheKiB, "usermodel_validation_bench");
        // BETWEEN includes both ends, so 1 and 1,000,000 pass, and both occur in a run of at least
        // a million saves.
        DBBench::Exec(db, "CREATE TABLE v(id INTEGER PRIMARY KEY, n INTEGER CHECK (n BETWEEN 1 AND 1000000));",
                      "usermodel_validation_bench");

        window = new QXWindowModel(*user, KNull, nullptr, nullptr);
        focus = new ShellFocus(*window);
        window->SetActiveObject(focus);
        window->SetResultSet(rows.Get());
        user->AddTableReference(*window, table);
        session->AddWindow(*window);
        // Comes last, once the window has its found set and table reference and is known to the
        // session.
        window->GetDataEntryModel().GotoRow(HBSerialKey<9>(ids[0]));
        std::fprintf(stderr, "usermodel_validation_bench: %ld saves a repetition\n", Saves());
    }

    // Enters the record with its number field focused, taken for writing.
    void Focus() {
        // The order matters to what follows: the row is entered, the object is pointed at the
        // number field, its data is fetched, and write access is taken before the first Save.
        if (focus->EnterRow(table, 0, false) != 0) std::abort();
        focus->mKind = ActiveObjectBase::kTextField;
        focus->mFieldSpec = std::make_unique<DBFieldSpec>(specs[0]);
        focus->mField = std::make_unique<DBField>(*user, specs[0]);
        (void)focus->GetData();
        if (focus->GrabWriteAccess(false, false) != 0) std::abort();
    }
    void Save(long i) {
        const std::string digits = NumberOf(i);
        // Widening char by char gives correct UTF-16 because the string holds only ASCII digits.
        const std::u16string units(digits.begin(), digits.end());
        (void)focus->GetText()->Set(reinterpret_cast<const unsigned short*>(units.data()), units.size());
        // Raised by hand for each save, since the text was put straight into the text object and
        // not typed.
        focus->mFieldModified = true;
        // A value the validation rejects would end the run here too, so a finished run means that
        // each save was accepted.
        if (const DBError error = focus->SaveField(); error != 0) {
            std::fprintf(stderr, "usermodel_validation_bench: save failed with %d\n", int(error));
            std::abort();
        }
    }
};

Fixture& Shared() {
    static Fixture* fixture = new Fixture;  // lives to the end of the process
    return *fixture;
}

void BM_FieldSavesWithRangeValidation(benchmark::State& state) {
    Fixture& f = Shared();
    long saved = 0;
    for (auto _ : state) {
        // Done again in each iteration, because ExitRow at the end of the previous one left the
        // record. Its cost is timed, but it is spread over all the saves.
        f.Focus();
        for (long i = 0; i < Saves(); ++i) f.Save(i);
        if (const DBError error = f.focus->ExitRow(true, false); error != 0) {
            std::fprintf(stderr, "usermodel_validation_bench: commit failed with %d\n", int(error));
            std::abort();
        }
        // Confirms that leaving the record left no pending changes in the window's transaction.
        if (!f.window->GetTransaction().IsEmpty()) std::abort();
        saved += Saves();
    }
    DBBench::Report(state, saved);
}

void BM_SQLiteInsertsUnderCheck(benchmark::State& state) {
    Fixture& f = Shared();
    sqlite3_stmt* insert = nullptr;
    // No id is given, so SQLite assigns one and the table grows by Saves() rows a repetition. The
    // column has no unique constraint, so the repeated values are accepted.
    if (sqlite3_prepare_v2(f.db, "INSERT INTO v(n) VALUES(?1)", -1, &insert, nullptr) != SQLITE_OK) std::abort();
    long saved = 0;
    for (auto _ : state) {
        DBBench::Exec(f.db, "BEGIN;", "usermodel_validation_bench");
        for (long i = 0; i < Saves(); ++i) {
            sqlite3_bind_int64(insert, 1, i % kHighest + 1);
            // A value outside the CHECK range would make the step return a constraint error
            // instead of SQLITE_DONE.
            if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
            // A stepped statement must be reset before its parameter can be bound again.
            sqlite3_reset(insert);
        }
        DBBench::Exec(f.db, "COMMIT;", "usermodel_validation_bench");
        saved += Saves();
    }
    sqlite3_finalize(insert);
    DBBench::Report(state, saved);
}

}  // namespace

// With one iteration, each repetition is one whole cycle: the record entered, Saves() saves, one
// commit.
#define QX_BULK_BENCHMARK(name) \
    BENCHMARK(name)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseRealTime()->ReportAggregatesOnly(true)
QX_BULK_BENCHMARK(BM_FieldSavesWithRangeValidation);
QX_BULK_BENCHMARK(BM_SQLiteInsertsUnderCheck);
