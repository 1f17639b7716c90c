// The focused field of a window's object in focus: made the focus with its kind and
// flags, its value loaded from the entered record into an editable text, and an edited
// value written back through the record cursor in the window's transaction with the
// engine's validation.
#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Sets/DBSummary.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Schema/DBLibrary.h"
#include "DBEngine/Values/DBData.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "QXLayout/Objects/LayoutObject.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXLayout/Objects/TLayoutObjectAttrs.h"
#include "QXUserModel/ActiveObjects/ActiveObjectBase.h"
#include "QXUserModel/DataEntry/DataEntryModel.h"
#include "QXUserModel/DataEntry/DataEntryValidation.h"
#include "QXUserModel/Windows/QXFileUser.h"
#include "QXUserModel/Windows/QXSession.h"
#include "QXUserModel/Windows/QXWindowModel.h"
#include "QXUserModel/Scripts/ScriptStepOptions.h"
#include "QXUserModel/DataEntry/TriggerActions.h"
#include "Support/Text/Text.h"

namespace Quarn {

namespace {

constexpr int kHeld = QXSession::kHeldForTrigger;
constexpr int kNoField = 102;
constexpr int kNoRecord = 101;
constexpr uint32_t kGlobalStorage = 0x10000;
constexpr uint32_t kNoEntryOption = 0x400000;
constexpr uint8_t kText = 1;
constexpr uint8_t kContainer = 6;
constexpr uint16_t kSelectAllOnEntry = 0x2;
constexpr uint16_t kSingleRepetition = 0x100;
constexpr uint16_t kMultiLine = 0x800;

bool OnRecord(const DBCursor& cursor) {
    const HBSerialKey<9>& key = cursor.GetRowKey();
    return !key.IsEmpty() && key != KBegin && key != KEnd;
}

bool IsValidationFailure(int code) { return code == 8 || (code >= 500 && code <= 509) || code == 511; }

const LayoutObject* ObjectAt(QXWindowModel& window, short index, LayoutObjectListIter& objects) {
    objects = window.GetLayout().GetObjectList(true);
    const LayoutObjectList* list = objects.GetList();
    if (!list || !list->IsLoaded() || index < 0 || index >= list->GetCount()) return nullptr;
    return list->GetObjPtr(index);
}

}  // namespace

ActiveObjectBase::ActiveObjectBase(QXWindowModel& window) : mWindow(window) {}

ActiveObjectBase::~ActiveObjectBase() {
    // A container's undo snapshot keeps its library member alive only while it is held.
    if (mContainerUndoHeld)
        (void)DBLibrary::AdjustReferenceCount(mWindow.GetFileUser(), mContainerUndoTable, mContainerUndoKey, -1);
}

std::unique_ptr<Text> ActiveObjectBase::CreateTextObject() { return std::make_unique<Text>(); }

DBData* ActiveObjectBase::GetData() {
    if (!mText) mText = CreateTextObject();
    if (!mData) mData = std::make_unique<DBData>(GetWindow().GetFileUser(), mText.get(), DBDataType(kText));
    return mData.get();
}

DBError ActiveObjectBase::SetupField(short repetition, bool notify, const void* context) {
    QXWindowModel& window = GetWindow();
    LayoutObjectListIter objects = window.GetLayout().GetObjectList(true);
    const LayoutObject* object = ObjectAt(window, mObjIndex, objects);
    if (!object || object->objType != LayoutObject::kField) {
        ResetState(kRow);
        return kNoField;
    }
    mFieldSpec = std::make_unique<DBFieldSpec>(object->GetFieldSpec());
    mFieldSpec->SetRepetition(repetition);
    mField = std::make_unique<DBField>(window.GetFileUser(), *mFieldSpec);
    mRepetition = repetition;
    const DBField::FieldDefinition& definition = mField->GetFieldDefinition();
    const uint8_t display = object->GetDisplayType();
    const uint16_t fieldFlags = object->GetFieldFlags();
    const bool global = definition.mOptions & kGlobalStorage;
    if (definition.mDataType == kContainer) {
        mKind = kContainerField;
    } else {
        mKind = display == 2 ? kPopupField : (display == 3 || display == 4) ? kCheckField : kTextField;
        const int reps = object->GetNumOfReps();
        if ((fieldFlags & kSingleRepetition) && (reps == 1 || reps == -1)) mFlags |= kFlagSingleRepetition;
        if (definition.mDataType != kText) mFlags |= kFlagNotText;
        if ((fieldFlags & kMultiLine) && (definition.mDataType == kText || display == 1)) mFlags |= kFlagMultiLine;
    }
    const bool find = window.GetDataEntryModel().IsFindMode();
    if ((find && !global) || (definition.mOptions & kNoEntryOption)) mFlags |= kFlagNoWriteAccess;
    if (!window.GetDataEntryModel().CanModifyField(*mField)) mFlags |= kFlagReadOnly;
    if (!mText) mText = CreateTextObject();
    // What is typed takes the object's own text and paragraph styles, as it is drawn.
    TLayoutObjectAttrs attrs;
    if (!object->GetExtendedAttrs(*objects.GetList(), attrs)) attrs.Init(window.GetFileUser().GetLocale(), 0, 10);
    mText->SetDefaultStyle(attrs.textFormat);
    mText->SetDefaultStyle(attrs.paraStyle);
    // Typing undo lives while the field has the focus.
    ResetUndo(kUndoNone);
    DBError error = LoadField(false);
    if (error != 0) {
        ResetState(kRow);
        return error;
    }
    OnSetupField(notify, context);
    (void)window.RunTrigger(kEnterObjectEvent, 0);
    OnEnterField(notify, context);
    return 0;
}

DBError ActiveObjectBase::LoadField(bool notify) {
    if (!IsFieldKind() || !mField || !mFieldSpec) return kNoField;
    if (mFlags & kFlagSkipReload) {
        mFlags &= ~kFlagSkipReload;
        return 0;
    }
    QXWindowModel& window = GetWindow();
    DBData* data = GetData();
    const bool drawing = mText->IsDrawingEnabled();
    mText->SetDrawingEnabled(false);
    const DBCursor* cursor = mCursor ? mCursor : window.GetCursor();
    DBError error = kNoRecord;
    {
        DataAccessFilter scope(window, false);
        const bool summary = mField->GetFieldType() == DBField::kSummary && !window.GetDataEntryModel().IsFindMode();
        if (cursor && summary) {
            // A summary shows the value of the part that holds it: its break group in a
            // sub-summary, the whole found set elsewhere.
            LayoutObjectListIter objects;
            const LayoutObject* object = ObjectAt(window, mObjIndex, objects);
            const auto* record = dynamic_cast<const DBRecordCursor*>(cursor);
            error = kNoField;
            if (object && record) {
                const unsigned short level = DataEntryModel::GetSummaryLevel(objects, *object, *mField, *cursor);
                error = DBSummary::GetData(*data, *record, *mFieldSpec, *mField, level, DBSummary::kSumOpCompute);
            }
        } else if (cursor) {
            error = cursor->GetData(*data, *mFieldSpec, *mField, 0xffff, 0xffff);
        }
    }
    if (error == kNoRecord && (mFlags & kFlagCanCreateRelated)) error = 0;
    data->Translate(window.GetDataDest(), data->GetDataType(), Locale::kSystem);
    data->TranslateFonts(window.GetFileUser());
    mFieldEmpty = data->IsEmpty();
    const Text& value = data->GetAsText();
    if (&value != mText.get()) (void)mText->Set(value);
    const bool global = mField->GetFieldDefinition().mOptions & kGlobalStorage;
    if (!(mFlags & kFlagReadOnly)) {
        if (error != 0)
            mFlags |= kFlagReadOnly;
        else if (!global && cursor && OnRecord(*cursor) && !cursor->IsWriteable())
            mFlags |= kFlagReadOnly;
    }
    LayoutObjectListIter objects;
    const LayoutObject* object = ObjectAt(window, mObjIndex, objects);
    const uint8_t display = object ? object->GetDisplayType() : 0;
    const unsigned long length = mText->GetLength();
    if (display == 1 || display == 6 || (object && (object->GetFieldFlags() & kSelectAllOnEntry)))
        mText->SetSelection(0, length);
    else
        mText->SetSelection(length, length);
    mText->SetUpdateVisualSpelling();
    mText->SetDrawingEnabled(drawing);
    OnLoadField();
    if (notify) Invalidate();
    return error;
}

DBError ActiveObjectBase::SaveField() {
    if (!IsFieldKind() || !mField || !mFieldSpec) return 0;
    QXWindowModel& window = GetWindow();
    if (!mFieldModified) {
        OnSaveField();
        mFieldEmpty = false;
        return 0;
    }
    DBData* data = GetData();
    // A container's text only names its data: the data tells whether it is empty.
    const bool empty = mKind == kContainerField ? data->IsEmpty() : mText->GetLength() == 0;
    if (mFieldEmpty && empty) {
        mFieldModified = false;
        return 0;
    }
    // A pre-save script runs first; the save is repeated after it.
    if (window.RunTrigger(kPreSaveFieldEvent, 0x2000)) {
        window.GetSession().GetScriptRuntime().CaptureTriggerAction(new SaveFieldTrigger, nullptr, true);
        return kHeld;
    }
    RefreshRelated(true);
    DBError result;
    {
        DataAccessFilter scope(window, true);
        const DBCursor* cursor = mCursor ? mCursor : window.GetCursor();
        if (!cursor) {
            result = kNoRecord;
        } else {
            // A container's value is its data; its text only names it.
            // The text was typed in the window's formats, the system's ones or the file's.
            if (mKind != kContainerField) {
                const Locale shown = window.GetDataDest() ? Locale(window.GetFileUser().GetLocale())
                                                          : Locale(Locale::kSystem);
                (void)data->SetAsText(*mText, shown, data->GetDataType());
            }
            mFlags |= kFlagSkipReload;
            const bool validate =
                !CommitStepOption(window.GetSession().GetScriptRuntime(), kCommitStepSkipValidation);
            result = cursor->PutData(window.GetTransaction(), *data, *mFieldSpec, *mField,
                                     GetValidationHandler(false, false), validate);
            mFlags &= ~kFlagSkipReload;
        }
    }
    data->Translate(window.GetDataDest(), data->GetDataType(), Locale::kSystem);
    data->TranslateFonts(window.GetFileUser());
    if (result == 0 && window.RunTrigger(kSaveFieldEvent, 0)) result = kHeld;
    if (result == 0 || result == kHeld) {
        OnSaveField();
        mFieldEmpty = false;
        mFieldModified = false;
        // The pre-save trigger may run again for the next save.
        window.ClearTriggerMask(0x2000);
        return result;
    }
    if (result == 1) {
        mFieldModified = false;
        (void)LoadField(true);
        return 0;
    }
    if (IsValidationFailure(result)) {
        // The typed text stays for the user to mend; the code travels with the error.
        if (!result.GetExtendedError()) {
            const int code = result;
            result.Set(ExtendedError(code));
        }
        result.mErrorCode = 1;
        return result;
    }
    // Anything else cannot be mended by typing: the content goes and the user is told.
    (void)mText->Set(nullptr, 0);
    window.GetSession().HandleError(result);
    mFieldModified = false;
    return 1;
}

}  // namespace Quarn
