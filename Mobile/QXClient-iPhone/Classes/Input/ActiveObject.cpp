#include "Mobile/QXClient-iPhone/Classes/Input/ActiveObject.h"

#include "DBEngine/Cursors/DBCursor.h"

#include "Mobile/QXClient-iPhone/Classes/App/CurrentUIState.h"
#include "Mobile/QXClient-iPhone/Classes/App/EngineThread.h"
#include "Mobile/QXClient-iPhone/Classes/App/MainThread.h"
#include "Mobile/QXClient-iPhone/Classes/App/QXClientAppDelegate.h"
#include "Mobile/QXClient-iPhone/Classes/Input/ActiveText.h"
#include "Mobile/QXClient-iPhone/Classes/Input/FieldValidationHandler.h"
#include "Mobile/QXClient-iPhone/Classes/Input/KeystrokeTrigger.h"
#include "Mobile/QXClient-iPhone/Classes/Input/TextFieldView.h"
#include "Mobile/QXClient-iPhone/Classes/Input/WebViewerELO.h"
#include "Mobile/QXClient-iPhone/Classes/Menus/CommandDispatch.h"
#include "Mobile/QXClient-iPhone/Classes/Session/ScriptRuntime.h"
#include "Mobile/QXClient-iPhone/Classes/Windows/ClientViewController.h"
#include "Mobile/QXClient-iPhone/Classes/Windows/ClientWindow.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXLayout/Objects/LayoutObject.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXLayout/Objects/ScriptTrigger.h"
#include "QXUserModel/DataEntry/UndoManager.h"
#include "QXUserModel/Windows/QXSession.h"
#include "Support/Text/Text.h"

namespace Quarn {

namespace {

bool IsBackspace(const unistring& keystroke) { return keystroke.empty() || (keystroke.size() == 1 && keystroke[0] == 8); }

// The focused object of the window on screen when it is still the object given.
ActiveObject* FocusedObject(short index) {
    ClientViewController* controller = ClientViewController::Shared();
    ClientWindow* window = controller ? controller->clientWindow() : nullptr;
    auto* active = window ? dynamic_cast<ActiveObject*>(window->GetActiveObject()) : nullptr;
    return active && active->GetObjIndex() == index ? active : nullptr;
}

void PostToEngine(std::function<void()> work) {
    if (gAppDelegate && gAppDelegate->engineThread()) gAppDelegate->engineThread()->Post(std::move(work));
}

}  // namespace

ActiveObject::ActiveObject(ClientWindow& window) : ActiveObjectBase(window), mClientWindow(window) {}

ActiveObject::~ActiveObject() = default;

DataEntryValidationHandler* ActiveObject::GetValidationHandler(bool rejectSilently, bool recordLevel) const {
    if (!mValidationHandler)
        mValidationHandler = std::make_unique<FieldValidationHandler>(true, rejectSilently, recordLevel, false, &GetWindow());
    else
        mValidationHandler->Reset(true, rejectSilently, recordLevel, false, &GetWindow());
    return mValidationHandler.get();
}

std::unique_ptr<Text> ActiveObject::CreateTextObject() { return std::make_unique<ActiveText>(this); }

// ---- typing ----

void ActiveObject::TypeFromView(const unistring& keystroke) {
    mViewStale.store(true);
    const ScriptRuntimeBase& runtime = GetWindow().GetSession().GetScriptRuntime();
    if (runtime.IsScriptQueued() || runtime.IsRunning()) {
        PerformOnMainThread([] { DoBeep(); }, false);
        return;
    }
    if (HandleKeystrokeTriggers(keystroke)) return;
    if (InterceptTextInput(keystroke)) return;
    // Nothing is typed beyond what the view shows.
    if (auto* text = dynamic_cast<ActiveText*>(GetTextObj());
        text && (text->GetSelectionStart() >= text->GetVisibleLength() || text->GetSelectionEnd() > text->GetVisibleLength())) {
        GetWindow().GetSession().HandleError(DBError(4601));
        return;
    }
    if (GetKind() == kTextField) DoTextFieldInput(keystroke);
}

void ActiveObject::SelectAllFromView() {
    auto* text = dynamic_cast<ActiveText*>(GetTextObj());
    if (text && text->GetLength() < text->GetVisibleLength())
        DispatchCommand(&GetWindow(), 57642, nullptr);
    else
        GetWindow().GetSession().HandleError(DBError(4601));
}

bool ActiveObject::HandleKeystrokeTriggers(const unistring& keystroke) {
    int flag = 0;
    ScriptTrigger* trigger = GetWindow().GetKeystrokeScriptTrigger(flag);
    if (!trigger) return false;
    unistring text = keystroke;
    if (text.empty()) text.assign(1, 8);
    auto* runtime = dynamic_cast<ScriptRuntime*>(&GetWindow().GetSession().GetScriptRuntime());
    if (!runtime) return false;
    auto* state = new TriggerState(GetWindow(), trigger->mEventID, flag);
    const DBError error = runtime->ResolveScriptFileAndCallScript(GetWindow(), trigger->mScriptKey, trigger->mFileKey,
                                                                  trigger->mParameterCalc.Get(), state);
    if (error != 0) {
        // A script that cannot be had lets the keystroke through.
        (void)HandleTextInput(text);
        return true;
    }
    runtime->CaptureTriggerAction(new KeystrokeTrigger(text), nullptr, false);
    runtime->OnIdle();
    return true;
}

bool ActiveObject::InterceptTextInput(const unistring& keystroke) {
    const Kind kind = GetKind();
    bool other = true;
    if (IsBackspace(keystroke)) {
        if (kind == kContainerField || kind == kCheckField || kind == kPopupField) {
            (void)DeleteSelection(UndoOperations(8), true);
            return true;
        }
        if (kind == kPortalRow) {
            DispatchCommand(&GetWindow(), 50235, nullptr);
            return true;
        }
        other = false;
    }
    if (other && keystroke.size() == 1 && (keystroke[0] == 9 || keystroke[0] == 10)) {
        LayoutObjectListIter objects = GetWindow().GetLayout().GetObjectList(true);
        const LayoutObject* object = objects.SetIndex(GetObjIndex()) ? objects.GetObject() : nullptr;
        const uint16_t fieldFlags = object && object->objType == LayoutObject::kField ? object->GetFieldFlags() : 0;
        if (keystroke[0] == 9) {
            // Tab moves on only from a field that asks for it; elsewhere it is typed.
            if (fieldFlags & kFieldTabMovesOn) {
                DispatchCommand(&GetWindow(), 55808, nullptr);
                return true;
            }
        } else if (IsFindRequestField()) {
            const bool paused = GetWindow().GetSession().GetScriptRuntime().IsPaused();
            DispatchCommand(&GetWindow(), paused ? 55811 : 50172, nullptr);
            return true;
        } else if ((fieldFlags & kFieldReturnMovesOn) || (mFlags & kFlagNotText)) {
            DispatchCommand(&GetWindow(), 55808, nullptr);
            return true;
        }
    }
    if (kind == kNone) return false;
    const DBError error = GrabWriteAccess(false, false);
    if (error == 0) return false;
    GetWindow().GetSession().HandleError(error);
    return true;
}

bool ActiveObject::HandleTextInput(const unistring& keystroke) {
    mViewStale.store(true);
    if (InterceptTextInput(keystroke)) return true;
    switch (GetKind()) {
        case kTextField:
            DoTextFieldInput(keystroke);
            return true;
        case kContainerField:
        case kCheckField:
        case kPopupField:
        case kPortalRow:
        case kButton:
        case kTabControl:
            return true;
        default:
            return false;
    }
}

void ActiveObject::DoTextFieldInput(const unistring& keystroke) {
    const DBError error = BeginModify(kUndoTyping);
    if (error == 0) {
        Text* text = GetTextObj();
        if (IsBackspace(keystroke)) {
            const unsigned long start = text->GetSelectionStart(), end = text->GetSelectionEnd();
            if (start == end && end > 0) AdjustSelection(text->GetTextBuffer().PreviousGrapheme(end), end);
            (void)text->EraseSelection(false);
        } else {
            // The field keeps carriage returns where the view's text has line feeds.
            unistring typed = keystroke;
            for (size_t i = 0; i < typed.size(); ++i)
                if (typed[i] == 10) typed[i] = 13;
            (void)text->InputSelection(typed.data(), typed.size());
        }
        EndModify(true);
    }
    mViewStale.store(true);
    if (error != 0) GetWindow().GetSession().HandleError(error);
}

void ActiveObject::AdjustSelection(unsigned long start, unsigned long end) {
    if (Text* text = GetTextObj()) {
        const unsigned long length = text->GetLength();
        text->SetSelection(std::min(start, length), std::min(end, length));
    }
}

void ActiveObject::SyncTextView() {
    TextFieldView& view = TextFieldView::Shared();
    const bool editing = GetKind() == kTextField && GetObjIndex() >= 0 && HasEnteredRow() &&
                         GetWindow().GetUserMode() != QXWindowModel::kLayoutMode;
    if (!editing) {
        if (view.IsShown()) view.Hide();
        mShownIndex = -1;
        return;
    }
    const bool fresh = !view.IsShown() || mShownIndex != GetObjIndex();
    if (!fresh && !mViewStale.exchange(false)) return;
    mViewStale.store(false);
    auto* text = dynamic_cast<ActiveText*>(GetTextObj());
    if (!text) return;
    const unistring shown = text->GetTruncatedText(text->GetVisibleLength());
    // A selection beyond what the view shows becomes a caret at its end.
    unsigned long start = text->GetSelectionStart(), end = text->GetSelectionEnd();
    if (end > text->GetVisibleLength()) start = end = text->GetVisibleLength();
    if (!fresh) {
        view.SetText(shown, start, end);
        return;
    }
    mShownIndex = GetObjIndex();
    const short index = mShownIndex;
    TextFieldView::Delegate delegate;
    delegate.typed = [index](const unistring& keystroke) {
        PostToEngine([index, keystroke] {
            if (ActiveObject* active = FocusedObject(index)) active->TypeFromView(keystroke);
        });
    };
    delegate.selectAll = [index] {
        PostToEngine([index] {
            if (ActiveObject* active = FocusedObject(index)) active->SelectAllFromView();
        });
    };
    delegate.selected = [index](unsigned long start, unsigned long end) {
        PostToEngine([index, start, end] {
            if (ActiveObject* active = FocusedObject(index)) active->AdjustSelection(start, end);
        });
    };
    view.Show(mFrame, shown, start, end, std::move(delegate));
}

void ActiveObject::ScrollIntoView(bool animate) {
    mClientWindow.ClearDirty(ClientWindow::kDirtyScrollActive);
    if (GetObjIndex() < 0) return;
    const int part = mClientWindow.FindOwningViewPartType(GetObjIndex());
    mClientWindow.ScrollToRect(mFrame, part == 9 ? ClientWindow::kBodyPart : part, animate);
}

void ActiveObject::RefreshActiveUndo() {
    if (mClientWindow.IsDirty(ClientWindow::kDirtyCustomMenus)) return;
    mClientWindow.ClearDirty(ClientWindow::kDirtyUndo);
}

void ActiveObject::OnSetupField(bool notify, const void* context) {
    ActiveObjectBase::OnSetupField(notify, context);
    SetupBounds();
}

void ActiveObject::OnEnterField(bool notify, const void* context) {
    ActiveObjectBase::OnEnterField(notify, context);
    mClientWindow.SetDirty(ClientWindow::kDirtyToolbar | ClientWindow::kDirtyScrollActive);
}

void ActiveObject::OnExitField() {
    ActiveObjectBase::OnExitField();
    mClientWindow.SetDirty(ClientWindow::kDirtyToolbar | ClientWindow::kDirtyContentSize);
}

void ActiveObject::OnEnterExternal(const void* context) {
    ActiveObjectBase::OnEnterExternal(context);
    mClientWindow.SetDirty(ClientWindow::kDirtyScrollActive);
    // A focused web viewer keeps a live page of its own, taking touches.
    if (WebViewerELO* viewer = FocusedWebViewer()) viewer->MakeViewerActive();
}

void ActiveObject::OnExitExternal() {
    if (WebViewerELO* viewer = FocusedWebViewer()) viewer->MakeViewerInactive();
    ActiveObjectBase::OnExitExternal();
}

WebViewerELO* ActiveObject::FocusedWebViewer() const {
    const DBCursor* cursor = mClientWindow.GetCursor();
    if (!cursor || GetObjIndex() < 0 || !mClientWindow.HasAnyELOInstances()) return nullptr;
    return dynamic_cast<WebViewerELO*>(
        mClientWindow.GetELOManager().GetInstance(cursor->GetRowKey().GetSerialKeyValue(), GetObjIndex()));
}

void ActiveObject::OnEnterRow() {
    ActiveObjectBase::OnEnterRow();
    mClientWindow.SetDirty(ClientWindow::kDirtyDataViews);
}

void ActiveObject::OnExitRow(bool notify) {
    ActiveObjectBase::OnExitRow(notify);
    mClientWindow.SetDirty(ClientWindow::kDirtyToolbar | ClientWindow::kDirtyWindowStatus |
                           ClientWindow::kDirtyDataViews);
}

void ActiveObject::OnSwitchTabPanel(short panel, bool notify) {
    ActiveObjectBase::OnSwitchTabPanel(panel, notify);
    mClientWindow.SetDirty(ClientWindow::kDirtyDataViews);
}

void ActiveObject::EndModify(bool changed) {
    ActiveObjectBase::EndModify(changed);
    mViewStale.store(true);
    mClientWindow.SetDirty(ClientWindow::kDirtyUndo);
}

DBError ActiveObject::Exit() {
    const DBError error = ActiveObjectBase::Exit();
    mClientWindow.SetDirty(ClientWindow::kDirtyUndo);
    return error;
}

}  // namespace Quarn
