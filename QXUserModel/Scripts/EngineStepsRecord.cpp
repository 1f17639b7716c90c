// Record, field and navigation steps: set field and variable, go to field, next serial
// value, go to record, portal row and related record, copy, paste and quick find.

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>

#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Find/DBQuery.h"
#include "DBEngine/Sets/DBRelatedSet.h"
#include "DBEngine/Sets/DBResultSet.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Schema/DBRelationCatalog.h"
#include "DBEngine/Sets/DBSortSpec.h"
#include "DBEngine/Sessions/DBVarMap.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "DBEngine/Values/DBData.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXUserModel/ActiveObjects/ActiveObjectBase.h"
#include "QXUserModel/DataEntry/DataEntryModel.h"
#include "QXUserModel/Windows/QXFileUser.h"
#include "QXUserModel/Windows/QXSession.h"
#include "QXUserModel/Windows/QXWindowModel.h"
#include "QXUserModel/Scripts/EngineScriptRuntime.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Text/Text.h"

namespace Quarn {

namespace {

constexpr int kNotAvailable = 3;
constexpr int kNoRecord = 101;
constexpr int kNoTargetField = 102;
// Step flag: the target field is named by the text of calculation 1.
constexpr int32_t kFieldByCalculation = 0x8000000;
constexpr short kGoToFieldStep = 17;
// Go to portal row: the portal itself takes the focus, the whole row selected.
constexpr int32_t kSelectWholeRow = 0x1000;

// A step id may be negative; -17 and 17 count as the same step wherever this is compared.
short AbsStepID(const ScriptStep& step) {
    const short id = step.GetStepID();
    return id < 0 ? short(-id) : id;
}
// Go-to options.
enum : uint16_t { kGotoFirst = 1, kGotoLast = 2, kGotoPrevious = 3, kGotoNext = 4, kGotoByCalc = 5, kGotoStored = 6 };

// A record number from a calculation: beyond 18 digits (more than a 64-bit count can
// mean) it stands at the far end rather than wrapping to a small number.
long long RecordNumberOf(const FixPt& number) {
    // The largest 64-bit value has 19 digits, so 18 digits fit in either sign. A 19-digit number
    // goes to the far end even when it would still have fitted, and the range check of the go-to
    // step then clamps it.
    if (number.DecimalDigitsLeftOfDecPt() > 18)
        return number.IsNegative() ? std::numeric_limits<long long>::min() : std::numeric_limits<long long>::max();
    return number.AsLongLong();
}

unistring TextOf(const DBData& value) {
    unistring text;
    const Text& source = value.GetAsText();
    source.GetTextBuffer().Get(text, 0, source.GetLength());
    return text;
}

// A move of a go-to step that a trigger held back: the number it was going to, read by the
// step's second run.
class GotoValueTrigger : public TriggerAction {
public:
    explicit GotoValueTrigger(long long value) : mValue(value) {}
    // Nothing is performed here. The step runs again and finds mValue through the active trigger
    // state.
    DBError PerformAction(QXWindowModel&) override { return 0; }
    DBError PerformAction(QXFileUser*) override { return 0; }
    long long mValue;
};

}  // namespace

// ---------------------------------------------------------------- fields and variables

DBError EngineScriptRuntime::DoSetField(QXWindowModel& window) {
    // The target is the step's own field, else the field named by calculation 1, else the focused
    // field. Calculation 0 is solved once the target is known, written through the window's
    // cursor, and the end of the method decides whether the change is committed now or stays in
    // the window's transaction.
    DBFieldSpec spec;
    if (!mCurrentStep.HasFlag(ScriptStep::kHasCalculation)) return kFileNotOpen;
    QXFileUser* fileUser = GetFileUser();
    if (!fileUser) return kFileNotOpen;
    ActiveObjectBase* focus = window.GetActiveObject();
    if (mCurrentStep.HasFlag(ScriptStep::kTargetField)) {
        if (DBError error = SolveFieldSpec(spec, window.GetCursor()); error != 0) return error;
    } else if (mCurrentStep.HasFlag(kFieldByCalculation)) {
        DBData name;
        if (DBError error = SolveCalculation(name, 1, 1, false, nullptr, &window); error != 0) return error;
        // A name without an occurrence names a field of the window's own table.
        if (DBError error = spec.Set(*fileUser, TextOf(name), window.GetTableOccurrence()); error != 0) return error;
    } else if (focus && focus->IsFieldKind() && focus->GetFieldSpec()) {
        spec = *focus->GetFieldSpec();
    } else {
        return kNoTargetField;
    }
    // The calculation sees the repetition it fills.
    DBData value;
    (void)SolveCalculation(value, 0, uint16_t(spec.GetRepetition()), false, nullptr, &window);
    // This is the window's own transaction, so it may already hold changes from an edit under way.
    DBTransaction& transaction = window.GetTransaction();
    DBError result = 0;
    {
        // The braces end this filter before the focused field is reloaded and before the commit.
        DataAccessFilter scope(window, true);
        // A loop over the records sets the same field each pass: the frame keeps it.
        std::optional<DBField> made;
        const DBField* kept = mCurrentFrame ? mCurrentFrame->GetKeptField(*fileUser, spec) : nullptr;
        // made is filled when the frame keeps no such field, and it owns that field until the
        // block ends, so the reference stays valid through the write.
        const DBField& field = kept ? *kept : made.emplace(*fileUser, spec);
        // A find request keeps what was typed, whatever the field's type.
        if (window.GetUserMode() != QXWindowModel::kFindMode && field.GetDataType() != kDBContainer)
            value.ConvertData(field.GetDataType());
        const DBCursor* cursor = window.GetCursor();
        result = cursor ? cursor->PutData(transaction, value, spec, field, nullptr, false) : DBError(kNoRecord);
    }
    // The focused field showing what was set shows the new value.
    if (result == 0 && focus && focus->IsFieldKind() && focus->GetFieldSpec() && *focus->GetFieldSpec() == spec)
        (void)focus->LoadField(true);
    const bool entered = focus && focus->mRowState == ActiveObjectBase::kRowEntered;
    // An entered row belongs to an edit in progress, and committing here would end it early. An
    // empty transaction has nothing to write. Both return the result of the write as it stands.
    if (entered || transaction.IsEmpty()) return result;
    if (focus && focus->GetKind() == ActiveObjectBase::kNone && window.GetLayout().GetLayoutDataAccess() == 3) {
        // The record stays open for editing, as if the user had changed it.
        (void)focus->EnterRow(window.GetTableOccurrence(), 0, true);
        return result;
    }
    // Nobody edits the record: the change is committed at once, and a failed write leaves
    // nothing behind.
    if (result != 0) {
        transaction.Abort();
        return result;
    }
    result = transaction.Commit(nullptr, true, false);
    if (result != 0) transaction.Abort();
    return result;
}

// Text 0 is the name, calculation 1 the value and calculation 2 the repetition. An empty value
// deletes the variable instead of storing an empty one, so a variable in the map had a value when
// it was set here.
DBError EngineScriptRuntime::DoSetVariable() {
    DBCatalogItemList* items = GetCurrentListPtr();
    QXFileUser* fileUser = GetFileUser();
    if (!items || !fileUser || mCurrentStep.GetParamKey().IsEmpty()) return 0;
    unistring name = mCurrentStep.GetTextData(*items, 0);
    // Two characters are the least that a prefix and a name need, and the test also makes reading
    // name[1] valid.
    if (name.size() < 2) return kFileNotOpen;
    // $$a goes to the file's global map; $a goes to the running script's map.
    const bool global = name[0] == u'$' && name[1] == u'$';
    DBVarMap* map = global ? &fileUser->GetGlobalVars() : GetLocalVariables(*fileUser);
    // With no frame, or a frame that runs in another file, the file's own scoped map takes the
    // variable.
    if (!map) map = &fileUser->GetScopedVars();
    {
        DBData repetition;
        (void)SolveCalculation(repetition, 2, 1, false, nullptr, nullptr);
        // An empty repetition means the first one, so the name stays as written.
        if (!repetition.IsEmpty()) {
            FixPt number = repetition.GetAsNumber();
            // Cut off, not rounded: 1.7 counts as 1 and 2.9 as 2.
            number.Truncate(0);
            // Repetitions other than 1 are kept as variables of their own, told apart by name: $a
            // with 3 becomes $a\3, while $a with 1 stays $a. Code that looks a repetition up has
            // to build the same name.
            if (number.IsNaN() || number.AsLongLong() != 1) {
                unistring digits;
                number.GetText(digits, fileUser->GetLocale());
                name.push_back(u'\\');
                name += digits;
            }
        }
    }
    auto value = std::make_unique<DBData>();
    (void)SolveCalculation(*value, 1, 1, false, nullptr, nullptr);
    if (value->IsEmpty()) {
        (void)map->DeleteVariable(name);
        return 0;
    }
    value->Translate(fileUser, value->GetDataType(), Locale::kSystem);
    // The unique_ptr gives the value up here, so nothing later in this method may use or free it.
    // On the empty path above it still owns the value and frees it.
    map->SetVariableValue(name, value.release());
    return 0;
}

DBVarMap* EngineScriptRuntime::GetLocalVariables(const QXFileUser& fileUser) const {
    // Files are compared by address. The frame's variables are for the file its script runs in, so
    // for another file the caller gets null and chooses its own map.
    if (!mCurrentFrame || mCurrentFrame->GetFileUser() != &fileUser) return nullptr;
    return GetScopedVars();
}

DBError EngineScriptRuntime::DoGoToField(QXWindowModel& window) {
    DBFieldSpec spec;
    // A calculated repetition below 1 leaves the stored 0, refused below.
    (void)SolveFieldSpec(spec, window.GetCursor());
    DataEntryModel& model = window.GetDataEntryModel();
    // No target field is not an error: the move is skipped and the step goes on to the selection
    // in whatever has the focus.
    if (spec.GetFieldKey() != KUnknown) {
        if (spec.GetRepetition() <= 0) return kNoTargetField;
        const DBError error = model.GotoField(window.GetFileUser(), spec, 0);
        // A cancelled or captured move returns as it is, with no commit. For other errors the
        // model commits first, and the error of the move is still what the step returns.
        if (int(error) == kCancelled || int(error) == kTriggerCaptured) return error;
        if (error != 0) {
            (void)model.Commit();
            return error;
        }
    }
    // The whole contents selected: of the focused field's text (the go-to-field step
    // selects in any field it entered).
    if (mCurrentStep.HasFlag(ScriptStep::kSelectAll)) {
        ActiveObjectBase* focus = window.GetActiveObject();
        // The test for the go-to-field step matters when the field was entered without active
        // text. Other steps that come through here select nothing in that case.
        const bool select = focus && (focus->HasActiveText() || AbsStepID(mCurrentStep) == kGoToFieldStep);
        if (Text* text = select ? focus->GetText() : nullptr) text->SetSelection(0, text->GetLength());
    }
    return 0;
}

DBError EngineScriptRuntime::DoSetNextSerialValue(QXWindowModel& window) {
    if (!mCurrentStep.HasFlag(ScriptStep::kTargetField)) return kNoTargetField;
    if (!mCurrentStep.HasFlag(ScriptStep::kHasCalculation)) return kFileNotOpen;
    QXFileUser* fileUser = GetFileUser();
    if (!fileUser) return kFileNotOpen;
    // Covers the rest of the method, so the calculation, the field lookup and the serial change
    // all run under it.
    DataAccessFilter scope(window, true);
    DBData value;
    (void)SolveCalculation(value, 0, 1, false, nullptr, &window);
    DBFieldSpec spec;
    (void)SolveFieldSpec(spec, window.GetCursor());
    DBField field(*fileUser, spec);
    // The result of the calculation is handed on as text, so a value such as A007 arrives with its
    // letter and zeros.
    return field.SetNextSerialValue(TextOf(value));
}

// ---------------------------------------------------------------- records and rows

DBError EngineScriptRuntime::GetGotoValue(const long long& current, const long long& first, const long long& last,
                                          long long& target, bool& exitAfterLast) {
    // Turns the step's go-to option into a number from first to last. The caller sets the
    // numbering: records begin at 1, portal rows at the first number the model reports. A target
    // outside the range is clamped and reported as kNoRecord, so a caller can still move to the
    // nearest row. exitAfterLast tells it that previous or next ran off an end, or that there are
    // no rows.
    exitAfterLast = false;
    // With no rows, target keeps the caller's value, and the loop exit is asked for whatever the
    // option is, even first or last.
    if (last <= 0) {
        exitAfterLast = true;
        return kNoRecord;
    }
    DBError result = 0;
    switch (mCurrentStep.GetOption()) {
        case kGotoFirst: target = first; break;
        case kGotoLast: target = last; break;
        case kGotoPrevious:
            // The upper bound matters when the current number lies beyond the end: from 12 with
            // last 10 this gives 10, not 11. From 1 with first 1 it gives 0, which asks for the
            // loop exit and is then clamped back to 1 with kNoRecord.
            target = std::min(current - 1, last);
            if (target < first) exitAfterLast = true;
            break;
        case kGotoNext:
            // With no current row, current is 0 and the result is first. At 10 of 10 it is 11,
            // which asks for the loop exit and is then clamped to 10 with kNoRecord.
            target = std::max(current + 1, first);
            if (target > last) exitAfterLast = true;
            break;
        case kGotoByCalc: {
            DBData value;
            (void)SolveCalculation(value, 0, 1, false, nullptr, nullptr);
            target = RecordNumberOf(value.GetAsNumber());
            // Without a dialog the calculated number stands, and the range check below deals with
            // one that is too large or too small.
            if (!mCurrentStep.HasFlag(ScriptStep::kNoDialog)) {
                // A move a trigger held back goes where it was going; otherwise the user
                // is asked.
                const TriggerState* state = GetActiveTriggerState();
                if (const auto* held = state ? dynamic_cast<const GotoValueTrigger*>(state->mAction.get()) : nullptr)
                    target = held->mValue;
                else if (!SpecifyRecordNumber(target, last))
                    return kCancelled;
            }
            break;
        }
        case kGotoStored: {
            // The stored number is kept in the step's inline key, not in a calculation.
            target = (long long)mCurrentStep.GetInlineKey().GetSerialKeyValue();
            break;
        }
        // Another option leaves the caller's target in place, and the range check still applies:
        // the 0 from DoGoToRecord becomes 1 with kNoRecord.
        default: break;
    }
    if (target > last) {
        target = last;
        result = kNoRecord;
    } else if (target < first) {
        target = first;
        result = kNoRecord;
    }
    return result;
}

// An absent cursor or row set counts as 0. With no rows the move is skipped, and the step ends
// with kNoRecord through the loop exit.
DBError EngineScriptRuntime::DoGoToRecord(QXWindowModel& window) {
    DBCursor* cursor = window.GetCursor();
    const DBRowSet* set = window.GetRowSet();
    const long long current = cursor ? cursor->GetRowOffset() : 0;
    const long long last = set ? set->GetRowCount() : 0;
    long long target = 0;
    bool exitAfterLast = false;
    DBError result = GetGotoValue(current, 1, last, target, exitAfterLast);
    // Cancelling is the one outcome that stops before the move. kNoRecord goes on, because target
    // then holds the nearest record.
    if (int(result) == kCancelled) return result;
    bool stay = false;
    const DBError moved =
        last > 0 ? window.GetDataEntryModel().SetCurrentRow(target, stay, false) : DBError(0);
    if (int(moved) == kTriggerCaptured) {
        // The held number is read when the step goes by calculation and shows its dialog, which
        // spares the user a second question. The other options work out their target afresh.
        CaptureTriggerAction(new GotoValueTrigger(target), nullptr, true);
        return moved;
    }
    // Next at record 10 of 10 has selected 10 again by now. The step returns 101, and the move's
    // own result is dropped.
    if (exitAfterLast) {
        // Leaving the frame may end the script: its last error is the step's all the same.
        if (result != 0) SetLastError(result);
        ProcessExitLoop();
        return result;
    }
    // A clamped target keeps its 101 although the nearest record was selected.
    if (result == 0) result = moved;
    return result;
}

// Takes the portal and row from the focus, or lets the model find a portal, then moves within that
// portal's row numbers. An index of -1 means none, for the portal as for the object.
DBError EngineScriptRuntime::DoGoToPortalRow(QXWindowModel& window) {
    const bool select = mCurrentStep.HasFlag(kSelectWholeRow);
    DataEntryModel& model = window.GetDataEntryModel();
    short portal = -1;
    short object = -1;
    short repetition = 0;
    long long row = 0;
    // The focus in a row of a portal: that row, and the object in it unless it is the
    // portal itself.
    ActiveObjectState state;
    const ActiveObjectBase* focus = window.GetActiveObject();
    if (focus && focus->HasEnteredRow() && focus->GetPortalIndex() >= 0) {
        state.mLayoutKey = window.GetLayoutKey();
        state.mKind = focus->GetKind() == ActiveObjectBase::kNone ? int(ActiveObjectBase::kRow) : int(focus->GetKind());
        state.mObjIndex = focus->GetObjIndex();
        state.mRepetition = focus->GetRepetition();
        // A negative portal row is treated as 0, meaning no current row, so next then leads to the
        // first one.
        row = focus->GetPortalRow() < 0 ? 0 : focus->GetPortalRow();
        // The state holds the row in 32 bits, so a larger number stops at the maximum; row itself
        // keeps the full value for the move.
        state.mPortalRow = row > INT32_MAX ? INT32_MAX : int32_t(row);
        portal = focus->GetPortalIndex();
        // When the portal itself has the focus, object stays -1, and the model looks for a field
        // to enter unless the whole row is to be selected.
        if (row != 0 && focus->GetObjIndex() != portal) {
            object = focus->GetObjIndex();
            repetition = focus->GetRepetition();
        }
    }
    DBError result = 0;
    if (portal < 0 || (object < 0 && !select)) {
        // All three arguments are passed to be filled in. Whether a portal was found is read from
        // portal, and result is set anew further down.
        result = model.FindField(portal, object, repetition);
        if (portal < 0) return kNotAvailable;
    }
    if (window.GetUserMode() != QXWindowModel::kBrowseMode) return kNotAvailable;
    long long first = 1;
    // The model also reports the number of the first row: with first 3 and count 5 the range is 3
    // to 7. With first 1 and count 0, last is 0, which counts as no rows.
    const long long count = model.GetPortalRowCount(portal, false, &first);
    long long target = row;
    bool exitAfterLast = false;
    result = GetGotoValue(row, first, count + first - 1, target, exitAfterLast);
    if (exitAfterLast) {
        if (result != 0) SetLastError(result);
        ProcessExitLoop();
        return result;
    }
    // Unlike a record move, a clamped target moves nothing here: a row number past the end returns
    // kNoRecord and the focus stays where it was.
    if (result != 0) return result;
    // With select the portal itself takes the focus, its whole row selected.
    if (select) {
        object = portal;
        repetition = 0;
    } else if (object < 0) {
        // With no object to enter, the row number has no use and the call is made with row 0.
        target = 0;
    }
    result = model.GotoObject(object, repetition, target, nullptr, nullptr);
    // The state describes the focus before the move and is passed on when it has an active row. It
    // is a local, so the pointer is valid until this method returns.
    if (int(result) == kTriggerCaptured)
        CaptureTriggerAction(new GotoValueTrigger(target), state.HasActiveRow() ? &state : nullptr, true);
    return result;
}

namespace {

// A related-record move a trigger held back: the record, the trigger events still due and
// the layout it was going to, read by the step's second run.
class GotoRelatedTrigger : public TriggerAction {
public:
    GotoRelatedTrigger(const HBSerialKey<9>& record, uint32_t pending, const HBSerialKey<5>& layout)
        : mRecord(record), mPending(pending), mLayout(layout) {}
    DBError PerformAction(QXWindowModel&) override { return 0; }
    DBError PerformAction(QXFileUser*) override { return 0; }
    HBSerialKey<9> mRecord;
    // A set of the kPending bits below, carried over so that events earned by the first run are
    // not lost.
    uint32_t mPending;
    HBSerialKey<5> mLayout;
};

// Trigger events the go-to-related-record step raises once it is done.
constexpr uint32_t kPendingMode = 0x100;
constexpr uint32_t kPendingRecord = 0x400;
constexpr uint32_t kPendingLayout = 0x800;
constexpr int32_t kShowOnlyRelated = 0x2000000;
constexpr int32_t kMatchAllFlag = 0x200;
constexpr int32_t kNewWindow = 0x20000;
// The same value as kPendingMode, but the two do not meet: this one is tested in the step's flags,
// the other in the pending mask.
constexpr int32_t kRelatedFilesWindow = 0x100;
constexpr uint16_t kStayOnLayout = 1;
constexpr int kNoRelationPath = 103;
constexpr int kNothingRelated = 401;
constexpr int kWindowNotFound = 112;
constexpr int kNotRelatedTable = 414;

// A cursor built on this key stands on no record yet, and OnRecord says so until it is set or
// moved.
HBSerialKey<9> BeginKey() {
    HBSerialKey<9> key{std::in_place, 0};
    key = KBegin;
    return key;
}

bool OnRecord(const DBCursor& cursor) {
    const HBSerialKey<9>& key = cursor.GetRowKey();
    return key != KBegin && key != KEnd && key != KUnknown;
}

// The window's mode becomes browse (the step has switched triggers off and raises the
// mode's events itself); whether it changed.
bool EnterBrowseMode(QXWindowModel& window, bool enterTriggers) {
    // False when the window was already in browse mode, so the caller raises mode events for a
    // real change and not otherwise.
    if (window.GetUserMode() == QXWindowModel::kBrowseMode) return false;
    (void)window.SetUserMode(QXWindowModel::kBrowseMode, true, enterTriggers);
    // The mode is read back because the change may not have happened; the call's own result is not
    // used.
    return window.GetUserMode() == QXWindowModel::kBrowseMode;
}

// The relationship's own order, when it sorts its related records.
const DBSortSpec* RelationshipOrder(const DBRelatedSetPtr& set) {
    const DBRelatedSet* related = set.Get();
    const DBRelation* relation = related ? related->GetRelationship() : nullptr;
    // Each side of a relationship has its own sort setting, so the side the set starts from
    // decides which one is asked.
    if (!relation || !relation->GetSortRelated(related->IsSourceLeft())) return nullptr;
    const DBSortSpec& spec = relation->GetSortSpec(related->IsSourceLeft());
    return spec.mVector.empty() ? nullptr : &spec;
}

}  // namespace

// Works in stages: find the related record and a cursor over its set, choose or create the window,
// leave the focus and enter browse mode, change the layout and found set, then select the record.
// result guards the stages, so an error skips the rest but still reaches the end, where triggers
// are allowed again and the pending events are raised.
DBError EngineScriptRuntime::DoGoToRelatedRecord(QXWindowModel& window) {
    DBCatalogItemList* items = GetCurrentListPtr();
    const HBSerialKey<5> source = window.GetTableOccurrence();
    HBSerialKey<5> related{std::in_place, 0};
    related = KUnknown;
    if (items) related = mCurrentStep.GetTableAliasKey(*items, 0);
    const RefCountedObjPtr<DBRowSet> found(window.GetResultSet());
    if (related == KUnknown || related.IsEmpty()) return kFileNotOpen;
    if (window.GetUserMode() != QXWindowModel::kBrowseMode) return kNotAvailable;
    // The changes below run no triggers of their own; the step raises them at the end.
    const bool triggers = mTriggersAllowed;
    // From here until the saved value is put back, no return may be added, or the runtime would be
    // left with triggers off.
    mTriggersAllowed = false;

    HBSerialKey<9> target{std::in_place, 0};
    target = KUnknown;
    HBSerialKey<5> layout{std::in_place, 0};
    layout = KUnknown;
    uint32_t pending = 0;
    // Both flags are needed: matching the whole found set has a meaning only when the related
    // records become the new found set.
    const bool matchAll = mCurrentStep.HasFlag(kShowOnlyRelated) && mCurrentStep.HasFlag(kMatchAllFlag);
    const uint16_t option = mCurrentStep.GetOption();
    DBError result = 0;
    const ActiveObjectBase* focused = window.GetActiveObject();
    DBCursor* cursor = window.GetRecordCursor();
    // The relationships start from the focused object's record for the related table.
    const DBCursor* context = focused && cursor ? focused->GetCursor(related) : nullptr;
    // When nothing has the focus, or the focused object has no cursor for the related table, the
    // window's current record is the starting point.
    if (!context) context = cursor;
    std::unique_ptr<DBCursor> row;
    // A focus in a row of a portal of the related table: that row's record.
    const DBCursor* portalRow = focused && focused->GetPortalIndex() >= 0 ? focused->GetPortalCursor() : nullptr;
    if (portalRow && portalRow->GetTableAliasKey() == related && OnRecord(*portalRow)) {
        // A copy is taken because the focus that supplied the portal cursor is exited further
        // down, while row is still read after that.
        row = portalRow->MakeCursor();
        if (row) target = row->GetRowKey();
    } else if (const TriggerState* state = GetActiveTriggerState()) {
        if (const auto* held = dynamic_cast<const GotoRelatedTrigger*>(state->mAction.get())) {
            // On the second run the earlier choices replace the search: the record is not picked
            // again, the events already due are kept and the layout is not looked up again.
            target = held->mRecord;
            pending = held->mPending;
            layout = held->mLayout;
        }
    }
    // Set when the found set has related records but the current record has none. The step then
    // selects a record and still reports 101.
    bool currentHasNone = false;
    // A missing cursor has to end here, since context may be null without one and the branches
    // below dereference it.
    if (!cursor || !found) {
        result = kNoRecord;
    } else if (matchAll && related != source) {
        // Every record related to any record of the found set.
        DBResultSetPtr joined;
        HBSerialKey<5> fresh{std::in_place, 0};
        fresh = KNull;
        result = joined.Reset(*found->GetFileUser(), related, fresh, nullptr, true);
        if (result == 0) result = DBQuery::Get().FullJoin(*cursor, joined);
        if (result == 0) {
            DBRelatedSetPtr own;
            // own holds the records related to the current record. Failing to get it is no error:
            // it supplies the sort order and the preferred record, and the joined set can do
            // without both.
            const bool ownSet = own.Reset(*context, related, nullptr, nullptr, 0) == 0 && own;
            if (const DBSortSpec* order = ownSet ? RelationshipOrder(own) : nullptr) (void)joined->Sort(*order, true);
            const bool ownFound = ownSet && own->GetRowCount() > 0;
            if (target == KUnknown) {
                // The current record's own related records come first. If the joined set starts at
                // record 3 and own starts at 7, the target is 7; with own empty it is 3 and
                // currentHasNone is set.
                DBRecordCursor first(DBRecordSetPtr(ownFound ? static_cast<DBRowSet*>(own.Get()) : joined.Get()),
                                     BeginKey());
                if (first.Get(1)) target = first.GetRowKey();
                currentHasNone = !ownFound;
            }
            // The cursor runs over the joined set, not over own, because the found set is later
            // copied from this cursor's row set.
            row = std::make_unique<DBRecordCursor>(DBRecordSetPtr(joined.Get()), BeginKey());
            if (target != KUnknown) row->Set(target);
        }
    } else if (!row) {
        DBRelatedSetPtr set;
        result = set.Reset(*context, related, nullptr, nullptr, 0);
        if (result == 0 && set) {
            row = std::make_unique<DBRecordCursor>(set);
            if (target != KUnknown)
                row->Set(target);
            else
                (void)row->Get(1);
        } else if (int(result) == kNoRelationPath && related == source) {
            // The window's own table without a relationship: its current record.
            row = cursor->MakeCursor();
            // 103 is cleared because staying in the same table needs no path. For another table it
            // stands and ends the step.
            result = 0;
        }
    }

    // Null means that the window still has to be created, which happens below once a record is
    // known to exist.
    QXWindowModel* targetWindow = mCurrentStep.HasFlag(kNewWindow) ? nullptr : &window;
    bool newWindow = false;
    const bool hasRecord = row && OnRecord(*row);
    if (hasRecord) target = row->GetRowKey();
    QXFileUser* fileUser = &window.GetFileUser();
    if (result == 0 && mCurrentStep.HasFlag(kRelatedFilesWindow) && row) {
        const DBRowSet* rows = row->GetRowSet().Get();
        const DBFileUser* owner = rows ? rows->GetFileUser() : nullptr;
        if (owner && owner != fileUser) {
            // The owner has to be one of the session's own file users. If it is not among them,
            // fileUser stays the window's file and the step fails below with kWindowNotFound.
            for (const auto& open : mSession.GetQXFileUsers())
                if (open.Get() == owner) fileUser = open.Get();
            if (targetWindow) {
                // Read before OpenWindow, which may give the file its first window. Such a fresh
                // window has all three events due, while one that was already open earns them by
                // what changes.
                const bool hadWindow = fileUser->GetDefaultWindow() != nullptr;
                targetWindow = fileUser == owner ? mSession.OpenWindow(*fileUser, true, false) : nullptr;
                if (!targetWindow) {
                    result = kWindowNotFound;
                } else if (!hadWindow) {
                    (void)EnterBrowseMode(*targetWindow, true);
                    pending |= kPendingMode | kPendingRecord | kPendingLayout;
                }
            }
        }
    }
    // Creating the window waits until a record is found, so a step with nothing to show leaves no
    // empty window behind.
    if (result == 0 && hasRecord && !targetWindow) {
        targetWindow = DoCreateWindow(fileUser, false);
        if (!targetWindow) {
            result = kCancelled;
        } else {
            newWindow = true;
            // The layout is chosen from the step as seen in the old window, and a layout held from
            // a captured run is kept.
            if (layout == KUnknown) (void)GetTargetLayout(window, *targetWindow, layout);
            (void)EnterBrowseMode(*targetWindow, true);
            pending |= kPendingMode | kPendingRecord | kPendingLayout;
        }
    } else if (result == 0 && !hasRecord &&
               (!targetWindow || (targetWindow == &window && option != kStayOnLayout))) {
        // With nothing to show, the step stops before a window is created or this one changes its
        // layout. When it stays on the layout it goes on instead: the found set can become the
        // empty related set, and 101 follows afterwards.
        result = matchAll ? kNothingRelated : kNoRecord;
    } else if (result == 0) {
        if (layout == KUnknown && option != kStayOnLayout) (void)GetTargetLayout(window, *targetWindow, layout);
        // Leaving the focus is the user's edit ending, so its triggers may run. One of them can
        // capture the step, which then shows up in result.
        mTriggersAllowed = triggers;
        if (ActiveObjectBase* focus = targetWindow->GetActiveObject()) result = focus->Exit();
        if (EnterBrowseMode(*targetWindow, false)) pending |= kPendingMode | kPendingRecord;
        mTriggersAllowed = false;
    }

    if (result == 0) {
        // Kept for comparison at the end, so that a record event is raised when the current row
        // really differs.
        const HBSerialKey<9> before = targetWindow->GetCurrentRow();
        if (option != kStayOnLayout) {
            const HBSerialKey<7> shown = targetWindow->GetLayoutKey();
            // In a new window the change runs with triggers off, since its layout, mode and record
            // events are already pending and would otherwise come twice.
            if (!newWindow) mTriggersAllowed = triggers;
            result = layout == KUnknown ? DBError(QXWindowModel::kLayoutMissing) : targetWindow->GotoLayout(layout, false);
            mTriggersAllowed = false;
            // Keys are compared instead of trusting the call, so going to the layout already shown
            // adds no event.
            if (targetWindow->GetLayoutKey() != shown) pending |= kPendingRecord | kPendingLayout;
        }
        DBRowSet* targetSet = targetWindow->GetResultSet();
        // The chosen layout must show the related table. Table proxies are compared, not
        // occurrence keys, so the layout need not use the very occurrence named in the step.
        if (result == 0 && (!targetSet || targetSet->GetTableProxy() != window.GetFileUser().GetTableProxy(related)))
            result = kNotRelatedTable;
        if (result == 0) {
            auto* records = dynamic_cast<DBResultSet*>(targetSet);
            if (mCurrentStep.HasFlag(kShowOnlyRelated) && row && records) {
                records->Copy(DBRecordSetPtr(row->GetRowSet().Get()));
                targetWindow->GetDataEntryModel().SetupFoundSet(true);
            } else if (hasRecord && records && !records->HasRow(target)) {
                // A found set that already contains the target is left alone. Otherwise all
                // records are brought in, because the target could not be selected in a set
                // without it.
                records->IncludeAll(true);
                targetWindow->GetDataEntryModel().SetupFoundSet(true);
            }
        }
        // Tested after the found set was changed, so a related set without records is still shown
        // before 101 is returned.
        if (result == 0 && !hasRecord) result = kNoRecord;
        if (result == 0) {
            if (!(mRunning && IsScript())) targetWindow->ShowWindow();
            // The cursor is built on the target window's set, which may just have been replaced,
            // and not on the set that row walks.
            DBRecordCursor selected(DBRecordSetPtr(targetWindow->GetResultSet()), BeginKey());
            selected.Set(target);
            if (targetWindow->GetActiveObject())
                result = targetWindow->GetDataEntryModel().SelectRow(selected, false);
            else
                targetWindow->SetCurrentRow(target);
            // The record stays selected; the error tells the script that it belongs to another
            // record of the found set.
            if (result == 0 && matchAll && currentHasNone) result = kNoRecord;
        }
        if (targetWindow->GetCurrentRow() != before) pending |= kPendingRecord;
    }

    // Put back before either branch, so the second run and the events raised below work under the
    // caller's setting.
    mTriggersAllowed = triggers;
    if (int(result) == kTriggerCaptured) {
        // Nothing is raised yet: the pending bits travel with the held move, and the second run
        // raises them.
        CaptureTriggerAction(new GotoRelatedTrigger(target, pending, layout), nullptr, true);
    } else if (targetWindow) {
        // Layout, mode and record events come in this order, one of each at most, however many
        // stages set the bit. They are also raised after an error, because the window may have
        // changed before it.
        if (pending & kPendingLayout) (void)targetWindow->CallScriptTrigger(101, 0, -1);
        if (pending & kPendingMode) (void)targetWindow->CallScriptTrigger(106, kPendingMode, -1);
        if (pending & kPendingRecord) (void)targetWindow->CallScriptTrigger(103, kPendingRecord, -1);
    }
    return result;
}

// ---------------------------------------------------------------- clipboard

void ClearClipboard(QXWindowModel& window) {
    // An empty text replaces what the clipboard held, with no file user given as its source.
    Text empty;
    (void)window.GetSession().PutTextToScrap(empty, nullptr, 0);
}

// The clipboard is written after the copy succeeded, so an error leaves its former contents in
// place.
DBError EngineScriptRuntime::DoCopyRecord(bool allRecords) {
    QXWindowModel* window = GetWindow(true);
    if (!window) return kWindowMissing;
    Text text;
    if (DBError error = window->GetDataEntryModel().CopyRecord(allRecords, text); error != 0) return error;
    (void)window->GetSession().PutTextToScrap(text, &window->GetFileUser(), 0);
    return 0;
}
// Serves several insert steps, told apart by the unsigned step id. Most hand the work to the data
// entry model; 61 and 77 insert through the focused object and therefore need one.
DBError EngineScriptRuntime::DoPasteData(QXWindowModel& window) {
    ActiveObjectBase* focus = window.GetActiveObject();
    constexpr int kEntryStateClosed = 6;
    // The selection has to come before the switch, since the insertions act on the focus as they
    // find it.
    if (mCurrentStep.HasFlag(ScriptStep::kSelectAll) && focus && focus->HasActiveText() &&
        focus->mRowState != kEntryStateClosed)
        (void)focus->DoSelectAll();
    DataEntryModel& model = window.GetDataEntryModel();
    constexpr UndoOperations kUndoInsert = 21;
    switch (AbsStepID(mCurrentStep)) {
        case 12: return model.PasteFromLastRecord(false);
        case 13: return model.PasteCurrentDate();
        case 14: return model.PasteCurrentTime();
        case 60: return model.PasteCurrentUserName();
        case 61: {
            if (!focus) return kNoFieldFocused;
            DBCatalogItemList* items = GetCurrentListPtr();
            // Without an item list the text is empty, and the insertion goes ahead with it.
            const unistring text = items ? mCurrentStep.GetTextData(*items, 0) : unistring();
            DBData value;
            if (DBError error = value.SetAsText(text, window.GetFileUser().GetLocale(), kDBText); error != 0)
                return error;
            return focus->InsertData(kUndoInsert, value, false);
        }
        case 77: {
            constexpr int kNoCalculation = 5;
            if (!mCurrentStep.HasFlag(ScriptStep::kHasCalculation)) return kNoCalculation;
            if (!focus) return kNoFieldFocused;
            DBData value;
            (void)SolveCalculation(value, 0, uint16_t(focus->GetRepetition()), false, nullptr, &window);
            // Marked before the insertion, so the focused object receives the value as find
            // criteria and not as field data.
            if (window.GetUserMode() == QXWindowModel::kFindMode) value.SetIsFindRequest(true);
            return focus->InsertData(kUndoInsert, value, false);
        }
        // Tells the caller that this step is none of those above, as opposed to one that ran and
        // failed.
        default: return kNotHandled;
    }
}
// Options 1 and 2 ask for one direction. Any other option toggles, trying redo first: with a
// single change just undone, the step redoes it, and run once more it undoes it again.
void EngineScriptRuntime::DoUndoRedo(QXWindowModel& window) {
    switch (mCurrentStep.GetOption()) {
        case 1: window.DoUndo(); break;
        case 2: window.DoRedo(); break;
        default:
            if (window.CanRedo())
                window.DoRedo();
            else if (window.CanUndo())
                window.DoUndo();
            break;
    }
}

// Finds with calculation 0's text; the shell's own step reads its quick-find field when
// the step holds no calculation.
DBError EngineScriptRuntime::DoQuickFind(QXWindowModel& window) {
    DBData text;
    // A failed calculation ends the step here, so no search is run with an empty text in its
    // place.
    if (DBError error = SolveCalculation(text, 0, 1, false, nullptr, &window); error != 0) return error;
    return window.GetDataEntryModel().QuickFind(TextOf(text));
}

}  // namespace Quarn
