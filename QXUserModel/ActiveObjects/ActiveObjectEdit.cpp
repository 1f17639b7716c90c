// Editing the focused field: the modification bracket that takes write access and keeps
// typing undo, inserting and deleting, the selection, undo and redo of typing, and cut,
// copy and paste through the session's clipboard.
#include <algorithm>
#include <memory>

#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Schema/DBLibrary.h"
#include "DBEngine/Values/DBBinaryData.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "QXUserModel/ActiveObjects/ActiveObjectBase.h"
#include "QXUserModel/DataEntry/DataEntryModel.h"
#include "QXUserModel/Windows/QXFileUser.h"
#include "QXUserModel/Windows/QXSession.h"
#include "QXUserModel/Windows/QXWindowModel.h"
#include "QXUserModel/Scripts/ScriptRuntimeBase.h"
#include "Support/Text/Text.h"

namespace Quarn {

namespace {

constexpr int kNoFocus = 102;
constexpr uint32_t kGlobalStorage = 0x10000;

bool IsRealKey(const HBSerialKey<5>& key) { return !key.IsEmpty() && key != KUnknown; }

// Puts the caret after count characters inserted at start.
void CaretAfter(Text& text, unsigned long start, unsigned long count) {
    text.SetSelection(start + count, start + count);
}

}  // namespace

Text* ActiveObjectBase::GetTextObj() {
    if (!mText) mText = CreateTextObject();
    return mText.get();
}

bool ActiveObjectBase::CanUndo(UndoManager::UndoDirection direction) const {
    return GetWindow().GetUndoManager().CanUndo(direction);
}

// ---- the modification bracket ----

DBError ActiveObjectBase::BeginModify(UndoOperations op) {
    if (DBError error = GrabWriteAccess(false, !mUndoingIMETyping); error != 0) return error;
    if (mModifyDepth == 0) {
        ResetUndo(op);
        // A check box or pop-up changes its whole value; a script picks its own range.
        if ((mKind == kCheckField || mKind == kPopupField) && !GetWindow().GetSession().GetScriptRuntime().IsRunning())
            GetTextObj()->SetSelection(0, mText->GetLength());
        if (HasActiveText()) (void)GetData()->operator->();
    }
    ++mModifyDepth;
    return 0;
}

void ActiveObjectBase::EndModify(bool changed) {
    // A change once made stays marked until saved or reloaded: an abandoned later change
    // must not hide an earlier one from the save.
    if (changed) mFieldModified = true;
    if (mModifyDepth <= 0) {
        mModifyDepth = 0;
        return;
    }
    if (--mModifyDepth != 0) return;
    UndoManager& undo = GetWindow().GetUndoManager();
    if (changed) {
        // Choosing a value, or a container, is stored at once.
        if (mKind == kContainerField || mKind == kCheckField || mKind == kPopupField) (void)SaveField();
    } else {
        mModifyDepth = 1;
        DoUndo(UndoManager::kUndo, false);
        if (mContainerUndoHeld && IsFieldKind())
            (void)DBLibrary::AdjustReferenceCount(GetWindow().GetFileUser(), mContainerUndoTable, mContainerUndoKey,
                                                  -1);
        mContainerUndoHeld = false;
        if (mContainerUndoText) (void)mContainerUndoText->Set(nullptr, 0);
        mContainerUndoKey = KUnknown;
        mHasUndoState = false;
        undo.ClearUndo();
        --mModifyDepth;
    }
    OnLoadField();
}

void ActiveObjectBase::ResetUndo(UndoOperations op) {
    QXWindowModel& window = GetWindow();
    UndoManager& undo = window.GetUndoManager();
    bool keep = op != kUndoNone;
    const UndoOperations last = window.GetUndoOperation();
    // Typing goes on in the same state until the selection moves or another operation
    // comes between.
    if (last == kUndoTyping && !undo.IsDirty() && op == kUndoTyping) keep = false;
    if ((last == 4 || last == kUndoDelete) && !undo.IsDirty()) keep = false;
    auto dropContainerSnapshot = [&] {
        if (mContainerUndoHeld)
            (void)DBLibrary::AdjustReferenceCount(window.GetFileUser(), mContainerUndoTable, mContainerUndoKey, -1);
        mContainerUndoHeld = false;
        if (mContainerUndoText) (void)mContainerUndoText->Set(nullptr, 0);
        mContainerUndoKey = KUnknown;
        if (mKind == kContainerField) mHasUndoState = false;
    };
    if (mKind == kContainerField && keep) {
        dropContainerSnapshot();
        undo.ClearUndo();
        DBData* data = GetData();
        mContainerUndoText = std::make_unique<Text>(*GetTextObj());
        const DBBinaryData* binary = data->GetDataType() == kDBContainer ? data->GetBinaryData() : nullptr;
        mContainerUndoKey = KUnknown;
        mContainerUndoTable = KUnknown;
        if (binary) {
            mContainerUndoKey = binary->GetLibraryKey();
            mContainerUndoTable = binary->GetTableKey();
        }
        mHasUndoState = true;
        undo.MakeDirty(false);
        // The member must outlive a change that would free it, while the snapshot may
        // bring it back; a count that could not be raised is not lowered later. Only a
        // member of the window's own file is held: another file may close meanwhile.
        const DBFileUser* owner = binary ? binary->GetFileUser() : nullptr;
        if (IsRealKey(mContainerUndoKey) && owner == &window.GetFileUser())
            mContainerUndoHeld = DBLibrary::AdjustReferenceCount(window.GetFileUser(), mContainerUndoTable,
                                                                 mContainerUndoKey, 1) > 0;
    }
    if (HasActiveText()) {
        (void)GetData()->operator->();
        if (keep) {
            if (op != kUndoTyping) FinishInput();
            undo.Push(RefCountedObjPtr<UndoState>(new UndoState(op, *GetTextObj())));
            mHasUndoState = true;
            undo.MakeDirty(false);
        }
    }
    if (op == kUndoNone || !IsFieldKind()) {
        dropContainerSnapshot();
        mHasUndoState = false;
        undo.ClearUndo();
    }
    window.SetUndoOperation(op);
    window.SetUndoAllowed(false);
}

void ActiveObjectBase::DoUndo(UndoManager::UndoDirection direction, bool changed) {
    QXWindowModel& window = GetWindow();
    UndoManager& undo = window.GetUndoManager();
    mUndoingIMETyping = IsIMETyping() && CanUndo(UndoManager::kUndo) && window.GetUndoOperation() == kUndoTyping;
    if (HasActiveText()) {
        if (undo.GetOperation(direction) != kUndoNone) {
            FinishInput();
            const RefCountedObjPtr<UndoState> state = undo.BeginUndo(direction);
            if (mHasUndoState && state) {
                undo.MakeDirty(changed);
                if (BeginModify(state->GetOperation()) == 0) {
                    (void)GetData()->operator->()->Set(state->GetText());
                    EndModify(changed);
                    undo.MakeDirty(true);
                }
            }
            undo.EndUndo();
            window.SetUndoAllowed(direction == UndoManager::kUndo);
        }
    } else if (mKind == kContainerField && window.GetUndoOperation() != kUndoNone && mHasUndoState) {
        // Undo and redo swap the current value with the snapshot.
        std::unique_ptr<Text> takenText = std::move(mContainerUndoText);
        if (!takenText) takenText = std::make_unique<Text>();
        const HBSerialKey<5> takenKey = mContainerUndoKey;
        const HBSerialKey<5> takenTable = mContainerUndoTable;
        const bool takenHeld = mContainerUndoHeld;
        mContainerUndoKey = KUnknown;
        mContainerUndoHeld = false;
        undo.MakeDirty(changed);
        if (BeginModify(window.GetUndoOperation()) == 0) {
            DBData* data = GetData();
            (void)data->operator->()->Set(*takenText);
            if (IsRealKey(takenKey)) data->GetBinaryData(true)->Reset(&window.GetFileUser(), takenTable, takenKey);
            EndModify(changed);
            if (takenHeld)
                (void)DBLibrary::AdjustReferenceCount(window.GetFileUser(), takenTable, takenKey, -1);
        } else {
            // Refused (the record is held elsewhere): the snapshot stays for a later try.
            mContainerUndoText = std::move(takenText);
            mContainerUndoKey = takenKey;
            mContainerUndoTable = takenTable;
            mContainerUndoHeld = takenHeld;
        }
        undo.MakeDirty(true);
        window.SetUndoAllowed(direction == UndoManager::kUndo);
    }
    mUndoingIMETyping = false;
}

// ---- inserting, deleting and the selection ----

DBError ActiveObjectBase::InsertData(UndoOperations op, DBData& data, bool replaceAll) {
    if (mKind == kNone) return kNoFocus;
    QXWindowModel& window = GetWindow();
    if (HasActiveText() && data.GetDataType() != kDBContainer) {
        if (DBError error = BeginModify(op); error != 0) return error;
        if (mField && (replaceAll || data.GetDataType() != kDBText)) {
            const DBDataType fieldType = DBDataType(mField->GetFieldDefinition().mDataType);
            data.Translate(window.GetDataDest(), fieldType == kDBText ? data.GetDataType() : fieldType, Locale::kSystem);
            data.TranslateFonts(window.GetFileUser());
        }
        Text& text = *GetTextObj();
        if (replaceAll) text.SetSelection(0, text.GetLength());
        // The data may be this field's own value: its text is copied first.
        const Text& source = data.GetAsText();
        std::unique_ptr<Text> copy;
        if (&source == &text) copy = std::make_unique<Text>(source);
        const Text& insert = copy ? *copy : source;
        const unsigned long start = text.GetSelectionStart();
        const Error error = text.InputSelection(insert);
        if (error != 0) {
            // Nothing half-typed stays: the text is put back as it was.
            EndModify(false);
            return DBError(int(error));
        }
        CaretAfter(text, start, insert.GetLength());
        EndModify(true);
        return 0;
    }
    if (mKind == kContainerField) {
        if (DBError error = BeginModify(op); error != 0) return error;
        *GetData() = data;
        EndModify(true);
        return 0;
    }
    return kWrongData;
}

DBError ActiveObjectBase::DeleteSelection(UndoOperations op, bool all) {
    if (mKind == kNone) return kNoFocus;
    // Only fields hold a value to delete; other objects take no lock for it.
    if (!IsFieldKind()) return 0;
    if (DBError error = BeginModify(op); error != 0) {
        GetWindow().GetSession().HandleError(error);
        return error;
    }
    if (HasActiveText()) {
        Text& text = *GetTextObj();
        if (all) text.SetSelection(0, text.GetLength());
        (void)text.EraseSelection(true);
    } else {
        GetData()->Clear();
    }
    EndModify(true);
    return 0;
}

DBError ActiveObjectBase::DoSelectAll() {
    if (!HasActiveText()) return 0;
    Text& text = *GetTextObj();
    text.SetSelection(0, text.GetLength());
    GetWindow().GetUndoManager().MakeDirty(true);
    return 0;
}

void ActiveObjectBase::DoSetSelection(long start, long end) {
    if (!HasActiveText()) return;
    // Positions from outside are cut to the text.
    Text& text = *GetTextObj();
    const unsigned long length = text.GetLength();
    const unsigned long from = start <= 0 ? 0 : std::min(static_cast<unsigned long>(start), length);
    const unsigned long to = end <= 0 ? 0 : std::min(static_cast<unsigned long>(end), length);
    text.SetSelection(from, std::max(from, to));
    GetWindow().GetUndoManager().MakeDirty(true);
}

// ---- the clipboard ----

namespace {

// The selected characters with their styles, without styles in layout mode.
bool PutSelectionToScrap(QXWindowModel& window, const Text& text, const DBData* data, int encoding) {
    const unsigned long start = text.GetSelectionStart();
    const unsigned long end = text.GetSelectionEnd();
    if (end <= start) return false;
    Text piece(text, start, end - start);
    if (window.GetUserMode() == QXWindowModel::kLayoutMode) piece.ApplyDefaultStyles();
    return window.GetSession().PutTextToScrap(piece, data ? data->GetFileUser() : &window.GetFileUser(), encoding);
}

}  // namespace

DBError ActiveObjectBase::DoCopy(int encoding) {
    QXWindowModel& window = GetWindow();
    if (HasActiveText()) {
        if ((mKind == kCheckField || mKind == kPopupField) && !window.GetSession().GetScriptRuntime().IsRunning())
            (void)DoSelectAll();
        (void)PutSelectionToScrap(window, *GetTextObj(), GetData(), encoding);
    } else if (mKind == kContainerField && mData && !mData->IsEmpty()) {
        // The clipboard keeps a copy of its own in memory: it outlives the file.
        DBData& scrap = *window.GetSession().GetScrap();
        scrap = *mData;
        DBBinaryData* binary = scrap.GetDataType() == kDBContainer ? scrap.GetBinaryData(false) : nullptr;
        if (binary && binary->LoadAllAndDisconnect() != 0) scrap.Clear();
    }
    return 0;
}

DBError ActiveObjectBase::DoCut(int encoding) {
    DBError error = 0;
    if (mKind == kContainerField || mKind == kCheckField || mKind == kPopupField) {
        if (!GetData()->IsEmpty()) {
            (void)DoCopy(encoding);
            error = BeginModify(kUndoCut);
            if (error == 0) {
                GetData()->Clear();
                EndModify(true);
            }
        }
    } else if (mKind == kTextField) {
        Text& text = *GetTextObj();
        if (text.GetSelectionEnd() > text.GetSelectionStart()) {
            error = BeginModify(kUndoCut);
            if (error == 0) {
                (void)PutSelectionToScrap(GetWindow(), text, GetData(), encoding);
                (void)text.EraseSelection(false);
                EndModify(true);
            }
        }
    }
    return error;
}

DBError ActiveObjectBase::DoPaste(bool plainText, Text* pasted) {
    QXWindowModel& window = GetWindow();
    QXSession& session = window.GetSession();
    if (HasActiveText()) {
        if (DBError error = BeginModify(kUndoPaste); error != 0) return error;
        // A find request takes the characters only.
        if (window.GetDataEntryModel().IsFindMode() && mField &&
            !(mField->GetFieldDefinition().mOptions & kGlobalStorage))
            plainText = true;
        std::unique_ptr<Text> fetched;
        if (!pasted) {
            fetched = CreateTextObject();
            if (!session.GetTextFromScrap(*fetched, !plainText, GetData()->GetFileUser(), 0) ||
                fetched->GetLength() == 0) {
                EndModify(true);
                return 0;
            }
            pasted = fetched.get();
        }
        Text& text = *GetTextObj();
        // The field's own text pasted into itself is copied before the field changes.
        std::unique_ptr<Text> own;
        if (pasted == &text) {
            own = std::make_unique<Text>(text);
            pasted = own.get();
        }
        // A paste over the whole text starts from an empty field, in its default style.
        if (text.GetSelectionStart() == 0 && text.GetSelectionEnd() == text.GetLength()) (void)text.EraseSelection(true);
        const unsigned long start = text.GetSelectionStart();
        CharacterStyle target;
        if (text.GetSelectionEnd() > start)
            text.GetStyle(target, start);
        else
            text.GetInsertionStyle(target, start);
        // Styles the paste would change go on in a second state, so that undo can take
        // the styling back alone.
        bool twoSteps = false;
        if (!plainText) {
            const unsigned long runs = pasted->CountNonDefaultCharacterStyleRuns();
            if (runs > 1) {
                twoSteps = true;
            } else if (runs == 1) {
                const auto& table = pasted->GetCharacterStyleBuffer();
                for (size_t i = 0; i < table.GetRunCount(); ++i) {
                    if (!table.GetRun(i).HasStyle()) continue;
                    CharacterStyle style;
                    pasted->GetStyle(style, table.GetRun(i).mStart);
                    twoSteps = !(style == target);
                    break;
                }
            }
        }
        Text plain(*pasted);
        if (plainText || twoSteps) plain.ResetAllStyleBuffers();
        const Text& first = plainText || twoSteps ? plain : *pasted;
        const unsigned long count = first.GetLength();
        if (Error error = text.InputSelection(first); error != 0) {
            EndModify(false);
            return DBError(int(error));
        }
        CaretAfter(text, start, count);
        if (twoSteps) {
            EndModify(true);
            if (DBError error = BeginModify(kUndoStyle); error != 0) return error;
            (void)text.Delete(start, count);
            (void)text.Insert(*pasted, start);
            CaretAfter(text, start, count);
        }
        EndModify(true);
        return 0;
    }
    if (mKind == kContainerField) {
        if (DBError error = BeginModify(kUndoPaste); error != 0) return error;
        *GetData() = *session.GetScrap();
        EndModify(true);
    }
    return 0;
}

}  // namespace Quarn
