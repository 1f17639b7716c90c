#include "Mobile/QXClient-iPhone/Classes/Dialogs/ShowCustomDialogModel.h"

#include "DBEngine/Catalogs/DBCatalogItemList.h"
#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Values/DBData.h"
#include "Mobile/QXClient-iPhone/Classes/Input/FieldValidationHandler.h"
#include "Mobile/QXClient-iPhone/Classes/Session/ScriptRuntime.h"
#include "QXScript/Scripts/ScriptStep.h"
#include "QXUserModel/ActiveObjects/ActiveObjectBase.h"
#include "QXUserModel/Windows/QXFileUser.h"
#include "QXUserModel/Windows/QXSession.h"
#include "QXUserModel/Windows/QXWindowModel.h"
#include "Support/Text/StringUtilities.h"
#include "Support/Text/Text.h"
#include "Support/Text/Unicode.h"

namespace Quarn {

namespace {

// No record to write to.
constexpr int kNoRecord = 101;

unistring WholeText(const DBData& value) {
    unistring text;
    const Text& source = value.GetAsText();
    source.GetTextBuffer().Get(text, 0, source.GetLength());
    return text;
}

// The errors after which a dialog with more than one button may still close.
bool IsClosingError(int code) { return code == 0 || code == 102 || code == 5 || code == 111 || code == 4; }

// The cursor the input's field is written through: the active object's for the field's
// table, else the window's current record.
const DBCursor* CursorFor(QXWindowModel& window, const DBFieldSpec& spec) {
    if (ActiveObjectBase* active = window.GetActiveObject())
        if (const DBCursor* cursor = active->GetCursor(spec.GetTableKey())) return cursor;
    return window.GetCursor();
}

bool RecordEntered(QXWindowModel& window) {
    ActiveObjectBase* active = window.GetActiveObject();
    return active && active->HasEnteredRow();
}

}  // namespace

ShowCustomDialogModel::ShowCustomDialogModel(ScriptRuntime& owner) : runtime(&owner) {
    SolveCalculation(title, 0);
    ChangeCharacters(title);
    (void)Unicode::ParamText(title, unistring(), unistring(), unistring(), unistring());
    SolveCalculation(message, 1);
    if (const DBCatalogItemList* items = runtime->GetCurrentListPtr())
        for (short b = 0; b < 3; ++b) buttons[size_t(b)] = runtime->GetCurrentStepCopy().GetTextData(*items, b);
    for (int j = 0; j < 3; ++j) {
        FieldDefT& input = fields[size_t(j)];
        input.storageIndex = int16_t(j);
        DBFieldSpec spec;
        if (!GetInputFieldSpec(spec, input.storageIndex)) continue;
        input.visible = true;
        ++inputCount;
        unistring label;
        SolveCalculation(label, uint16_t(j + 2));
        ChangeCharacters(label);
        CutLabel(label);
        input.label = label;
        unistring text;
        GetFieldData(spec, text);
        const unsigned long whole = text.size();
        CutFieldText(text);
        if (text.size() != whole) {
            input.cut = true;
            input.shownText = text;
        }
        input.fieldText = text;
        if (const DBCatalogItemList* items = runtime->GetCurrentListPtr())
            input.secure = runtime->GetCurrentStepCopy().GetNumericData<bool>(*items, short(j));
    }
}

void ShowCustomDialogModel::CutLabel(unistring& label) {
    if (label.size() > kMaxLabelLength)
        (void)Unicode::TruncateGraphemes(label, label, kMaxLabelLength, Unicode::kTruncateWithEllipsis);
}

void ShowCustomDialogModel::CutFieldText(unistring& text) {
    if (text.size() > kMaxFieldTextLength)
        (void)Unicode::TruncateGraphemes(text, text, kMaxFieldTextLength, Unicode::kTruncateOnly);
}

void ShowCustomDialogModel::CutAlertMessage(unistring& message) {
    if (message.size() > kMaxAlertMessageLength)
        (void)Unicode::TruncateGraphemes(message, message, kMaxAlertMessageLength, Unicode::kTruncateWithEllipsis);
}

void ShowCustomDialogModel::SolveCalculation(unistring& text, uint16_t calculation) const {
    DBData value;
    (void)runtime->SolveCalculation(value, calculation, 1, true, nullptr, nullptr);
    text = WholeText(value);
}

void ShowCustomDialogModel::ChangeCharacters(unistring& text) {
    for (unsigned long i = 0; i < text.size(); ++i)
        if (text[i] == 0x0D) text[i] = 0x20;
}

bool ShowCustomDialogModel::GetInputFieldSpec(DBFieldSpec& spec, int16_t storageIndex) const {
    spec = DBFieldSpec();
    const DBCatalogItemList* items = runtime->GetCurrentListPtr();
    if (!items) return false;
    runtime->GetCurrentStepCopy().GetFieldSpec(*items, spec, storageIndex);
    return spec.GetFieldKey() != KUnknown;
}

void ShowCustomDialogModel::GetFieldData(const DBFieldSpec& spec, unistring& text) const {
    text.clear();
    QXWindowModel* window = runtime->GetWindow(true);
    if (!window) return;
    DBData value;
    if (window->GetData(value, spec, true) == 0) text = WholeText(value);
}

DBError ShowCustomDialogModel::PutData(int input, const DBFieldSpec& spec) {
    QXWindowModel* window = runtime->GetWindow(true);
    if (!window) return DBError(ScriptRuntime::kWindowMissing);
    DataAccessFilter scope(*window, true);
    DBField field(window->GetFileUser(), spec);
    DBData value;
    if (DBError error = value.SetAsText(fields[size_t(input)].fieldText, window->GetLocale(), field.GetDataType());
        error != 0)
        return error;
    const DBCursor* cursor = CursorFor(*window, spec);
    if (!cursor) return DBError(kNoRecord);
    return cursor->PutData(window->GetTransaction(), value, spec, field, nullptr, false);
}

bool ShowCustomDialogModel::ValidateData(int input, const DBFieldSpec& spec) {
    QXWindowModel* window = runtime->GetWindow(true);
    if (!window) return false;
    DataAccessFilter scope(*window, true);
    DBField field(window->GetFileUser(), spec);
    DBData value;
    if (value.SetAsText(fields[size_t(input)].fieldText, window->GetLocale(), field.GetDataType()) != 0) return false;
    const DBCursor* cursor = CursorFor(*window, spec);
    if (!cursor) return false;
    FieldValidationHandler handler(false, false, false, true, window);
    return cursor->ValidateData(window->GetTransaction(), value, field, spec, &handler, false) == 0;
}

bool ShowCustomDialogModel::ReadInput(int input, const DBFieldSpec& spec) {
    const DBError error = PutData(input, spec);
    SetError(input, error);
    runtime->GetSession().HandleError(error);
    return error == 0;
}

bool ShowCustomDialogModel::LeftAloneAfterCut(int input) const {
    const FieldDefT& field = fields[size_t(input)];
    return field.cut && field.fieldText == field.shownText;
}

bool ShowCustomDialogModel::ReadInputIfUsed(int input, DBFieldSpec& spec) {
    if (!fields[size_t(input)].visible || LeftAloneAfterCut(input)) return true;
    if (!GetInputFieldSpec(spec, fields[size_t(input)].storageIndex)) return true;
    return ReadInput(input, spec);
}

bool ShowCustomDialogModel::Proceed() {
    for (int j = 0; j < 3; ++j) {
        if (!fields[size_t(j)].visible || LeftAloneAfterCut(j)) continue;
        DBFieldSpec spec;
        if (!GetInputFieldSpec(spec, fields[size_t(j)].storageIndex)) continue;
        if (!ValidateData(j, spec)) return false;
    }
    return true;
}

int ShowCustomDialogModel::DoRead() {
    bool read = true;
    for (int j = 0; j < 3 && read; ++j) {
        DBFieldSpec spec;
        read = ReadInputIfUsed(j, spec);
    }
    int outcome = read && GetError() == 0 ? 0 : 1;
    QXWindowModel* window = runtime->GetWindow(true);
    if (window && !RecordEntered(*window)) {
        DBTransaction& transaction = window->GetTransaction();
        if (outcome == 0) {
            FieldValidationHandler handler(false, false, true, true, window);
            const DBError error = transaction.Commit(&handler, true, false);
            runtime->GetSession().HandleError(error);
            if (error != 0) {
                outcome = 2;
                transaction.Abort();
            }
        } else {
            transaction.Abort();
        }
    }
    if (outcome == 0) runtime->SetLastError(0);
    return outcome;
}

bool ShowCustomDialogModel::AllowClose() {
    if (HasButton1Only()) return true;
    return IsClosingError(int(GetError()));
}

bool ShowCustomDialogModel::ButtonCommits(unsigned button) const {
    const DBCatalogItemList* items = runtime->GetCurrentListPtr();
    return items && runtime->GetCurrentStepCopy().GetNumericData<bool>(*items, short(button + 3));
}

bool ShowCustomDialogModel::AttemptClose(unsigned button) {
    if (!ButtonCommits(button)) {
        if (QXWindowModel* window = runtime->GetWindow(true))
            if (!RecordEntered(*window)) window->GetTransaction().Abort();
        runtime->SetLastError(0);
        return true;
    }
    if (!Proceed()) return false;
    bool close = false;
    switch (DoRead()) {
        case 0: close = true; break;
        case 2: close = false; break;
        default: close = AllowClose(); break;
    }
    if (close) runtime->SetCustomDialogChoice(0);
    return close;
}

void ShowCustomDialogModel::SetError(int input, const DBError& error) { fields[size_t(input)].errorResult = error; }

DBError ShowCustomDialogModel::GetError() const {
    for (const FieldDefT& input : fields)
        if (input.errorResult != 0) return input.errorResult;
    return 0;
}

}  // namespace Quarn
