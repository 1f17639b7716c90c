// Replace and relookup: one field written in every record of the window's found set (or in
// every related row of each record when the field is related), in a transaction of the
// operation's own committed in batches, with a progress task the user can stop; records
// that fail are counted and summarised to the view instead of ending the walk.
#include <memory>
#include <vector>

#include "DBEngine/Calc/DBCalcFormula.h"
#include "DBEngine/Calc/DBDataArg.h"
#include "DBEngine/Catalogs/DBCatalogItemList.h"
#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Depend/DBDependList.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldError.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Locks/DBLockError.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Sets/DBRelatedSet.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "QXScript/Scripts/ScriptStep.h"
#include "QXUserModel/ActiveObjects/ActiveObjectBase.h"
#include "QXUserModel/DataEntry/DataEntryModel.h"
#include "QXUserModel/Windows/QXFileUser.h"
#include "QXUserModel/Windows/QXSession.h"
#include "QXUserModel/Windows/QXWindowModel.h"
#include "QXUserModel/DataEntry/ReplaceSettings.h"
#include "QXUserModel/Scripts/EngineScriptRuntime.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Runtime/Task.h"
#include "Support/Text/Text.h"

namespace Quarn {

namespace {

// Besides a stop through the progress task, this is also what a declined relookup confirmation
// returns.
constexpr int kStopped = 1;
constexpr int kNotAvailable = 3;
constexpr int kNoFieldChosen = 5;
constexpr int kNoRecord = 101;
constexpr int kNoFieldAccess = 201;
constexpr int kRecordLocked = 301;
constexpr int kNotLookupTrigger = 402;
constexpr int kBadReplace = 406;
// A record a batch commit dropped: it failed the record checks made at commit.
constexpr int kRecordCheckFailed = 509;
constexpr short kReplaceStep = 91;
constexpr short kRelookupStep = 40;
constexpr long kReplaceTask = 160;
constexpr long kRelookupTask = 1288;
// Batch limits are compared with the rows the operation's transaction holds after each write, not
// with the records walked. With one row per write, 1200 writes commit after 500 and after 1000,
// and the closing commit takes the last 200.
constexpr uint64_t kReplaceBatch = 500;
constexpr uint64_t kRelookupBatch = 100;
constexpr int32_t kStepTargetField = 0x1;
constexpr int kFullFieldAccess = 3;

// The step being performed when the runtime is in the middle of the given step, else null.
const ScriptStep* StepOf(const QXWindowModel& window, short id, EngineScriptRuntime** engine) {
    auto* runtime = dynamic_cast<EngineScriptRuntime*>(&window.GetSession().GetScriptRuntime());
    if (!runtime || !runtime->IsRunning()) return nullptr;
    // The copy is taken only once the runtime is known to be running.
    const ScriptStep& step = runtime->GetCurrentStepCopy();
    // A step id counts by its magnitude, so a step stored as -91 still matches 91.
    const short stepId = step.GetStepID() < 0 ? short(-step.GetStepID()) : step.GetStepID();
    if (stepId != id) return nullptr;
    // The runtime is handed out only on a match, so callers get a step and an engine together or
    // neither.
    if (engine) *engine = runtime;
    return &step;
}

// The field written: the step's own target, else the focused field with its portal's
// sort order and filter.
struct ChosenField {
    // The spec is a copy, so it stays put if the focus moves later. The sort and filter are
    // borrowed pointers, and they stay null when the field comes from a script step.
    DBFieldSpec spec;
    const DBSortSpec* sort = nullptr;
    const DBCalcFormula* filter = nullptr;
};

// Fills in the field to write and returns 0, or an error that ends the command before anything is
// touched. A step with its own target wins over the focus and needs no active object at all.
DBError ChooseField(QXWindowModel& window, const ScriptStep* step, EngineScriptRuntime* engine, ChosenField& out) {
    if (window.GetUserMode() != QXWindowModel::kBrowseMode) return kNotAvailable;
    if (step && engine && step->HasFlag(kStepTargetField)) {
        step->GetFieldSpec(out.spec);
        (void)engine->SolveFieldSpec(out.spec, window.GetCursor());
        return 0;
    }
    const ActiveObjectBase* active = window.GetActiveObject();
    // Without a step target the focus must be a field with a spec; a focused object of another
    // kind, or no focus, is refused rather than guessed at.
    if (!active || !active->IsFieldKind() || !active->GetFieldSpec()) return kNoFieldChosen;
    out.spec = *active->GetFieldSpec();
    (void)active->GetPortalSpecs(out.sort, out.filter);
    return 0;
}

// The rows written for one record: the record itself, or a snapshot of its related rows
// (so that writing a match or sort field does not move the walk).
bool CollectRows(const DBCursor& record, const HBSerialKey<5>& occurrence, const DBSortSpec* sort,
                 const DBCalcFormula* filter, DBRecordCursor& rows, std::vector<HBSerialKey<9>>& ids) {
    // Cleared first, so that a record without related rows cannot pass on the ids of the record
    // before it.
    ids.clear();
    DBRelatedSetPtr set;
    if (set.Reset(record, occurrence, sort, filter, 1) != 0 || !set) return false;
    rows.SetRelatedSet(set);
    // The keys are all gathered before the caller writes anything. A write that changes the match
    // value or the sort order can then neither skip a row nor visit one twice; the caller returns
    // to each row by its key.
    for (bool on = rows.Get(1); on; on = rows.GetNext()) ids.push_back(rows.GetRowKey());
    return !ids.empty();
}

// A write refused because the record is held by the operation's own session (the window's
// transaction) is made once more in the window's transaction.
template <class Write>
DBError WithSessionRetry(QXWindowModel& window, DBError result, Write write) {
    // The first write has already been made by the caller, and its result comes in here. Any
    // result but a lock, success included, passes straight through, so the write runs at most
    // twice.
    if (result != kRecordLocked) return result;
    DBLockError details;
    // Only a lock held by the same session is retried; one held by anybody else stays a failure of
    // that row. A row written here belongs to the window's transaction, so the operation's batch
    // count, commits and abort do not cover it.
    if (details.Retrieve(result) && details.mSameSession) return write(window.GetTransaction());
    return result;
}

// Commits a full batch; the records the commit dropped count as failures. A commit that
// itself fails ends the walk with its error: what it held would otherwise be reported as
// replaced without being saved.
DBError CommitBatch(DBTransaction& transaction, ErrorCount& failures) {
    const DBError error = transaction.Commit(nullptr, false, true);
    // Adds one failure per dropped row: three dropped rows raise the count by three. They are
    // counted even when the commit returns an error.
    for (int64_t n = transaction.GetDroppedRows(); n > 0; --n) failures += kRecordCheckFailed;
    return error;
}

// Turns a finished walk with failures into an error for the caller. An error that ended the walk
// takes precedence and is returned unchanged, without a summary; with no failures the result stays
// 0.
void ReportFailures(QXWindowModel& window, DBError& error, const ErrorCount& failures) {
    if (error != 0 || failures.mOrdinal <= 0) return;
    error = failures.mCode;
    unistring count;
    count.NumToString(static_cast<long long>(failures.mOrdinal));
    window.SetBulkError(error, count, count);
}

}  // namespace

// ---- settings ----

ReplaceSettings::ReplaceSettings() { mCalcTableKey = KUnknown; }
ReplaceSettings::~ReplaceSettings() = default;

// Reads the replace options stored with a script step under its parameter key, followed by a
// number for each option. An option that is absent or has an unexpected size leaves the member as
// it was, so defaults survive.
void ReplaceSettings::LoadSettings(const DBCatalogItemList& items, const ScriptStep& step) {
    const HBSerialKey<5>& param = step.GetParamKey();
    if (param.IsEmpty()) return;
    auto read = [&](short index, unsigned char* out, uint32_t size) {
        HBKey<HBAbstractKey::kMaxLength> key;
        if (!key.Concat(param, HBInt16Key(uint16_t(index)), KUnique)) return false;
        unsigned char bytes[5] = {};
        uint32_t stored = 0;
        // One byte more than expected is allowed for, so that a longer value shows up as a size
        // mismatch instead of being cut to fit. For a four-byte option the limit is five, which is
        // also the size of the buffer.
        if (items.GetDataPos().Get(key, bytes, stored, size + 1) != HBPosition::kValue || stored != size) return false;
        for (uint32_t i = 0; i < size; ++i) out[i] = bytes[i];
        return true;
    };
    unsigned char word[4];
    // Numbers are stored with the high byte first: the bytes 0, 0, 1, 0 give 256.
    if (read(1, word, 4)) mReplaceKind = uint32_t(word[0]) << 24 | uint32_t(word[1]) << 16 | uint32_t(word[2]) << 8 | word[3];
    // The same byte order, read as signed: 255, 255, 255, 254 gives -2, an increment that counts
    // down.
    if (read(2, word, 4))
        mSerialIncrement = int32_t(uint32_t(word[0]) << 24 | uint32_t(word[1]) << 16 | uint32_t(word[2]) << 8 | word[3]);
    mSerialInitialValue = step.GetTextData(items, 3);
    unsigned char flag = 0;
    // Only a stored 1 turns the option on; any other byte turns it off, while an absent one
    // changes nothing.
    if (read(4, &flag, 1)) mUpdateNextSerial = flag == 1;
    if (read(5, &flag, 1)) mUseEntryOptions = flag == 1;
    // This depends on the kind read above, so it has to follow it.
    if (mReplaceKind == kCalculation) {
        if (!mCalculationText) mCalculationText = std::make_unique<Text>();
        HBSerialKey<5> table{std::in_place, 0};
        // The table key is taken only when the text was read. Otherwise it stays KUnknown, and
        // ReplaceRecords puts the table of the window's record cursor in its place.
        if (step.GetCalculationText(items, table, *mCalculationText, 0) == 0) mCalcTableKey = table;
        mCalculation = step.GetCalculation(items, 0);
    }
}

// ---- serial numbers ----

bool DataEntryModel::FetchSerialNumData(const DBField& field, ReplaceSerialNumType& serial) const {
    // Two answers come back. mValid says whether the field can take serial numbers at all; the
    // return value says whether the increment and next value are usable as the field's own. A
    // field that does not exist gets the defaults, starting at 1 in steps of 1, and true.
    serial.mValid = true;
    serial.mIncrement = 1;
    serial.mNextValue = unistring(static_cast<unsigned short>(u'1'));
    if (!field.Exists()) return true;
    const DBDataType type = field.GetDataType();
    if (type != kDBText && type != kDBNumber) {
        serial.mValid = false;
        return false;
    }
    serial.mValid = field.GetFieldType() == DBField::kNormal;
    // A normal text or number field without a serial option returns false but stays valid: it can
    // still be numbered from the replace settings, just not from its entry options.
    if (!serial.mValid || !(field.GetOptions() & (DBField::kAutoEnterSerial | DBField::kSerialOnCommit))) return false;
    serial.mIncrement = int32_t(field.GetSerialIncrement());
    serial.mNextValue = field.GetNextSerialValue();
    return true;
}

// ---- replace ----

DBError DataEntryModel::ReplaceRecords() {
    // Both stay null outside a running Replace step; the focused field and the dialog then decide
    // what is written.
    EngineScriptRuntime* engine = nullptr;
    const ScriptStep* step = StepOf(mWindow, kReplaceStep, &engine);
    ChosenField chosen;
    DBError error = ChooseField(mWindow, step, engine, chosen);
    if (error != 0) return error;
    const DBFileUser& fileUser = mWindow.GetFileUser();
    DBField field(fileUser, chosen.spec);
    ActiveObjectBase* active = mWindow.GetActiveObject();
    if (field.GetFieldType() == DBField::kNormal) {
        if (field.GetAccessLevel() < kFullFieldAccess) return kNoFieldAccess;
        // What is typed in the focused field is saved before its value is read below, so the
        // replace works from the saved value.
        if (active) error = active->SaveField();
    } else {
        error = field.GetAccessError(kNoFieldChosen);
    }
    if (error != 0) return error;

    DBData value;
    {
        // This value is what a current-value replace writes to every row, and it is also shown to
        // the dialog. The focused object's cursor for the field's table is preferred to the
        // window's.
        const DBCursor* current = active ? active->GetCursor(chosen.spec.GetTableKey()) : mWindow.GetCursor();
        error = current ? current->GetData(value, chosen.spec, field, 0xffff, 0xffff) : DBError(kNoRecord);
        // Having no record to read from is no reason to refuse; other read errors are.
        if (error == kNoRecord) error = 0;
        if (error != 0) return error;
    }

    ReplaceSettings settings;
    if (step && engine && !step->GetParamKey().IsEmpty())
        if (const DBCatalogItemList* items = engine->GetCurrentListPtr()) settings.LoadSettings(*items, *step);
    DBRowSet* found = mRecordCursor ? mRecordCursor->GetRowSet().Get() : nullptr;
    if (!found || !mRecordCursor) return kNotAvailable;
    if (settings.mCalcTableKey == KUnknown) settings.mCalcTableKey = mRecordCursor->GetTableAliasKey();
    const bool noDialog = step && step->HasFlag(ScriptStep::kNoDialog);
    // The dialog may change the settings, so the kind is looked at only after it. Without a dialog
    // the step itself must say what to do.
    if (!noDialog) {
        error = mWindow.SpecifyReplace(settings, value, field);
        if (error != 0) return error;
    } else if (settings.mReplaceKind == ReplaceSettings::kNothing) {
        return kBadReplace;
    }
    uint32_t kind = settings.mReplaceKind;
    // Every kind other than serial numbers and calculation is treated as the current value.
    if (kind != ReplaceSettings::kSerialNumbers && kind != ReplaceSettings::kCalculation) kind = ReplaceSettings::kCurrentValue;

    unistring serialText;
    const Locale& locale = fileUser.GetLocale();
    std::unique_ptr<DBCalcFormula> formula;
    if (kind == ReplaceSettings::kSerialNumbers) {
        ReplaceSerialNumType serial;
        const bool fromField = FetchSerialNumData(field, serial);
        // A field without serial options of its own has no next serial to move on, so the request
        // to update it is dropped.
        if (!fromField) settings.mUpdateNextSerial = false;
        if (!serial.mValid) return kBadReplace;
        // The field's entry options replace the step's start and increment only when no dialog was
        // shown; after a dialog its settings stand.
        if (noDialog && settings.mUseEntryOptions && fromField) {
            settings.mSerialInitialValue = serial.mNextValue;
            settings.mSerialIncrement = serial.mIncrement;
        }
        serialText = settings.mSerialInitialValue;
        value = DBData();
        (void)value.SetAsText(serialText, locale, field.GetDataType());
    } else if (kind == ReplaceSettings::kCalculation) {
        if (!settings.mCalculation) return kBadReplace;
        formula = std::make_unique<DBCalcFormula>(settings.mCalculation->GetFileUser(), settings.mCalcTableKey,
                                                  settings.mCalculation->GetCompiled());
    }

    ErrorCount failures;
    DBTransaction transaction(true);
    DataAccessFilter scope(mWindow, true);
    const long long total = found->GetRowCount();
    Task task(kReplaceTask, 1, 0, total);
    task.Begin();
    // The walk uses a cursor of its own, so the window's record cursor is not the one being moved.
    std::unique_ptr<DBCursor> walker = mRecordCursor->MakeCursor();
    const bool related = !walker->IsSameTableAlias(chosen.spec);
    DBRecordCursor relatedRows;
    std::vector<HBSerialKey<9>> ids;
    long long done = 0;
    const FixPt increment(static_cast<long long>(settings.mSerialIncrement), FixPt::kMinPrecision);
    // Setting the error inside the loop is enough to end it, also after a continue, because the
    // condition is tested again before the next record.
    for (bool on = walker->Get(1); on && error == 0; on = walker->GetNext()) {
        size_t rows = 1;
        if (related) {
            // A record with no related rows counts as done, not as a failure.
            if (!CollectRows(*walker, chosen.spec.GetTableKey(), chosen.sort, chosen.filter, relatedRows, ids)) {
                if (!task.Continue(++done)) error = kStopped;
                continue;
            }
            rows = ids.size();
        }
        for (size_t n = 0; n < rows && error == 0; ++n) {
            // This asks for a stop before each row without moving the progress, which counts
            // records; one record may have many related rows.
            if (!task.Continue(done)) {
                error = kStopped;
                break;
            }
            const DBCursor* row = walker.get();
            if (related) {
                relatedRows.Set(ids[n]);
                row = &relatedRows;
            }
            if (formula)
                (void)formula->Solve(value, walker.get(), related ? row : nullptr, nullptr, &chosen.spec, &field, 0xffff);
            // The write is a function of the transaction, so that the same row and value can be
            // sent again to the window's transaction.
            auto write = [&](DBTransaction& into) {
                return row->PutData(into, value, chosen.spec, field, nullptr, false);
            };
            DBError result = WithSessionRetry(mWindow, write(transaction), write);
            failures += int(result);
            if (kind == ReplaceSettings::kSerialNumbers) {
                // The number moves on even when the write failed, so failed rows leave gaps.
                // Starting at 10 with an increment of 5, three rows get 10, 15 and 20, and the
                // text ends at 25, the next one unused.
                DBDataArg::IncrementSerialNumber(serialText, increment, locale);
                value = DBData();
                (void)value.SetAsText(serialText, locale, field.GetDataType());
            }
            if (transaction.GetRowCount() >= kReplaceBatch) error = CommitBatch(transaction, failures);
        }
        if (error == 0 && !task.Continue(++done)) error = kStopped;
    }
    // Saves the rows left over below a full batch; a stopped walk skips this.
    if (error == 0) error = CommitBatch(transaction, failures);
    // Done only after the last commit succeeded, so a stop leaves the field's next serial value
    // alone.
    if (error == 0 && kind == ReplaceSettings::kSerialNumbers && settings.mUpdateNextSerial)
        error = field.SetNextSerialValue(serialText);
    // Drops only what is still uncommitted; batches committed earlier stay replaced.
    if (error != 0) transaction.Abort();
    task.End();
    ReportFailures(mWindow, error, failures);
    return error;
}

// ---- relookup ----

DBError DataEntryModel::RelookupRecords() {
    DBRowSet* found = mRecordCursor ? mRecordCursor->GetRowSet().Get() : nullptr;
    if (mWindow.GetUserMode() != QXWindowModel::kBrowseMode || !found || found->GetRowCount() < 1)
        return kNotAvailable;
    EngineScriptRuntime* engine = nullptr;
    const ScriptStep* step = StepOf(mWindow, kRelookupStep, &engine);
    ChosenField chosen;
    DBError error = ChooseField(mWindow, step, engine, chosen);
    if (error != 0) return error;
    const DBFileUser& fileUser = mWindow.GetFileUser();
    DBField field(fileUser, chosen.spec);

    std::unique_ptr<DBCursor> walker = mRecordCursor->MakeCursor();
    const bool related = !walker->IsSameTableAlias(chosen.spec);
    DBRecordCursor relatedRows;
    std::vector<HBSerialKey<9>> ids;
    // The dependency list is bound to the row cursor: the record's own, or the related
    // rows' (set up on the current record's related rows as the portal shows them).
    DBRecordCursor* rowCursor = dynamic_cast<DBRecordCursor*>(walker.get());
    if (related) {
        const DBCursor* current = mWindow.GetCursor();
        // The rows found do not matter here, only that the cursor is set up on the related set;
        // the walk below collects its own.
        if (current) (void)CollectRows(*current, chosen.spec.GetTableKey(), chosen.sort, chosen.filter, relatedRows, ids);
        rowCursor = &relatedRows;
    }
    if (!rowCursor) return kNotAvailable;
    // This list only answers whether the field triggers a lookup. Each row gets a list of its own
    // in the walk.
    DBDependencyList dependents(*rowCursor, chosen.spec.GetFieldKey());
    if (!dependents.IsLookupTrigger(field)) {
        DBError refused = kNotLookupTrigger;
        refused.Set(DBFieldError(kNotLookupTrigger, fileUser, chosen.spec));
        return refused;
    }
    // Asked after the field has proved to be a lookup trigger and before the focused field is
    // saved, so declining leaves the edit as it was.
    if (mWindow.GetSession().GetScriptRuntime().GetConfirmation() && !mWindow.ConfirmRelookup(field)) return kStopped;
    if (ActiveObjectBase* active = mWindow.GetActiveObject()) error = active->SaveField();
    if (error != 0) return error;

    ErrorCount failures;
    DBTransaction transaction(true);
    DataAccessFilter scope(mWindow, true);
    Task task(kRelookupTask, 1, 0, found->GetRowCount());
    task.Begin();
    long long done = 0;
    for (bool on = walker->Get(1); on && error == 0; on = walker->GetNext()) {
        size_t rows = 1;
        if (related) {
            // Unlike the set-up above, no portal sort or filter is passed, so related rows that
            // the portal's filter hides are looked up too.
            if (!CollectRows(*walker, chosen.spec.GetTableKey(), nullptr, nullptr, relatedRows, ids)) {
                if (!task.Continue(++done)) error = kStopped;
                continue;
            }
            rows = ids.size();
        }
        for (size_t n = 0; n < rows && error == 0; ++n) {
            if (related) relatedRows.Set(ids[n]);
            const DBCursor& row = related ? static_cast<const DBCursor&>(relatedRows) : *walker;
            // The retry is spelled out here instead of using WithSessionRetry, because the
            // transaction that accepted the row must also be the one its lookups are evaluated in.
            DBTransaction* into = &transaction;
            DBError result = transaction.Add(row);
            if (result == kRecordLocked) {
                DBLockError details;
                if (details.Retrieve(result) && details.mSameSession) {
                    into = &mWindow.GetTransaction();
                    result = into->Add(row);
                }
            }
            if (result == 0) {
                // The cast cannot fail: related rows use a record cursor, and the walker was
                // checked to be one before the walk began.
                DBDependencyList rowDependents(dynamic_cast<const DBRecordCursor&>(row), chosen.spec.GetFieldKey());
                result = rowDependents.Eval(*into, DBDependencyList::kAllRepetitions, 1);
            }
            failures += int(result);
            // A full batch is committed before the user is asked about stopping, so a stop at this
            // point does not lose it.
            if (transaction.GetRowCount() >= kRelookupBatch) error = CommitBatch(transaction, failures);
            if (error == 0 && !task.Continue(done)) error = kStopped;
        }
        if (error == 0 && !task.Continue(++done)) error = kStopped;
    }
    if (error == 0) error = CommitBatch(transaction, failures);
    if (error != 0) transaction.Abort();
    task.End();
    ReportFailures(mWindow, error, failures);
    return error;
}

}  // namespace Quarn
