/*
 * Carries out script steps on the engine thread and sends GTK and view controller work to the main
 * thread. DispatchStep sorts each step: refused at once, run here, or answered with kNotHandled so
 * that the engine's own dispatcher takes it. Atomic flags link the threads: an abort asked for
 * elsewhere is only recorded, the script is suspended, and the next OnIdle settles it through
 * AbortIfNeeded. The freeze and waiting flags feed AllowDrawing, which decides whether windows may
 * draw, and OnRunStateChange clears them so that none outlives the run it was set in.
 */
#include "Mobile/QXClient-iPhone/Classes/Session/ScriptRuntime.h"

#include "Mobile/QXClient-iPhone/Classes/Menus/AppMenuController.h"

#include <charconv>
#include <cstdlib>
#include <mutex>
#include <string>

#include <gtk/gtk.h>

#include "DBEngine/Catalogs/DBCatalogItemList.h"
#include "DBEngine/Sessions/DBAuthenticationInfo.h"
#include "HBAM/Cache/HBEngine.h"
#include "Mobile/QXClient-iPhone/Classes/App/CurrentUIState.h"
#include "Mobile/QXClient-iPhone/Classes/Input/ActiveObject.h"
#include "Mobile/QXClient-iPhone/Classes/App/QXClientAppDelegate.h"
#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"
#include "Mobile/QXClient-iPhone/Classes/App/MainThread.h"
#include "Mobile/QXClient-iPhone/Classes/Dialogs/ChangePasswordUI.h"
#include "Mobile/QXClient-iPhone/Classes/Dialogs/ModalAlert.h"
#include "Mobile/QXClient-iPhone/Classes/Printing/PrintActions.h"
#include "Mobile/QXClient-iPhone/Classes/Printing/QXPrintController.h"
#include "Mobile/QXClient-iPhone/Classes/Printing/SaveAsPDF.h"
#include "Mobile/QXClient-iPhone/Classes/Saving/SaveActions.h"
#include "Mobile/QXClient-iPhone/Classes/Saving/ScriptSendMail.h"
#include "Mobile/QXClient-iPhone/Classes/Dialogs/ShowCustomDialogController.h"
#include "Mobile/QXClient-iPhone/Classes/Dialogs/ShowCustomDialogModel.h"
#include "Mobile/QXClient-iPhone/Classes/Browser/FileAndHostBrowser.h"
#include "Mobile/QXClient-iPhone/Classes/Session/ClientSession.h"
#include "Mobile/QXClient-iPhone/Classes/Session/DeviceStepAddresses.h"
#include "Mobile/QXClient-iPhone/Classes/Session/QXImportManagerUI.h"
#include "DBEngine/Values/DBData.h"
#include "Support/Text/Text.h"
#include "Mobile/QXClient-iPhone/Classes/Dialogs/WebBrowser.h"
#include "Mobile/QXClient-iPhone/Classes/Windows/ClientViewController.h"
#include "QXScript/Profiles/QXMailOptions.h"
#include "Platform/UI/Texts.h"
#include "QXScript/Scripts/ScriptStep.h"
#include "QXUserModel/DataEntry/DataEntryModel.h"
#include "Mobile/QXClient-iPhone/Classes/Windows/ClientWindow.h"
#include "QXUserModel/Windows/QXFileUser.h"
#include "QXUserModel/Windows/QXSession.h"
#include "Support/Runtime/Task.h"

namespace Quarn {

// Leaves early off the engine thread and in modal states, since AbortIfNeeded may itself open a
// modal alert. The abort flags stay set on such a tick and are looked at again on a later one. A
// pending abort is settled before the engine's own idle work.
void ScriptRuntime::OnIdle() {
    QXClientAppDelegate* app = gAppDelegate;
    if (!app || !app->isEngineThread() || app->inModalState()) return;
    AbortIfNeeded();
    EngineScriptRuntime::OnIdle();
}

// The flag is set before the suspension, so an idle step that follows the suspension finds the
// request. Scripts that disallow user abort, and those still waiting to start, ignore it.
void ScriptRuntime::RequestAbort() {
    if (!IsRunning() || !GetAllowUserAbort() || IsStartPending()) return;
    mAbortRequested.store(true);
    SuspendScript();
}

void ScriptRuntime::AbortIfNeeded() {
    // The exchange reads and clears the flag in one step, so one interface abort is carried out
    // once. It needs no question and goes ahead of a request that does; AbortScript, now on the
    // engine thread, reaches the engine's version.
    if (mAbortFromInterface.exchange(false)) {
        AbortScript();
        return;
    }
    if (!mAbortRequested.load()) return;
    InputAlertView alert("", Platform::UI::LocalizedString("ConfirmScriptAbort"), Platform::UI::LocalizedString("No"),
                         {Platform::UI::LocalizedString("Yes")});
    // Button 1 is Yes, the first of the other buttons. With no answer in 5 seconds button 0 is
    // taken, which lets the script go on.
    const int button = RunModalAlertWithTimeout(alert, 5.0f, 0);
    // Cleared only after the answer, so a request repeated while the alert is up is dropped with
    // the first instead of asking again.
    mAbortRequested.store(false);
    if (button == 1) AbortScript();
}

namespace {

// Step ids the device takes itself.
enum : int {
    kAdjustWindowStep = 31,
    kHelpStep = 32,
    kOpenFileStep = 33,
    kCloseFileStep = 34,
    kImportStep = 35,
    kSaveCopyStep = 37,
    kPrintSetupStep = 42,
    kPrintStep = 43,
    kExitStep = 44,
    kSortByColumnStep = 53,
    kShowQuickFindStep = 54,
    kPauseResumeStep = 62,
    kSendMailStep = 63,
    kDialPhoneStep = 65,
    kFreezeWindowStep = 79,
    kScrollWindowStep = 81,
    kChangePasswordStep = 83,
    kCustomDialogStep = 87,
    kBeepStep = 93,
    kSystemFormatsStep = 94,
    kFlushCacheStep = 102,
    kShowSettingsStep = 105,
    kOpenURLStep = 111,
    kOpenRemoteStep = 118,
    kExportFieldStep = 132,
    kInstallMenuSetStep = 142,
    kSavePDFStep = 144,
    kOnTimerStep = 148,
    kQuickFindStep = 150,
};

// Steps this device does not offer: refused at once, with nothing done.
bool IsDeclinedStep(int id) {
    switch (id) {
        case 18: case 19: case 20: case 38: case 57: case 64: case 66: case 67: case 78: case 84:
        case 88: case 92: case 95: case 96: case 100: case 106: case 107: case 108: case 109:
        case 112: case 113: case 114: case 115: case 119: case 120: case 129: case 139: case 140:
        case 149: case 151:
            return true;
        default: return false;
    }
}

// The refusal of a step whose device half is not in the shell yet.
constexpr int kUnavailable = 3;

// Step flags of the install-menu-set and use-system-formats steps.
constexpr int32_t kMenuSetForFile = 0x200;
constexpr int32_t kFormatsExplicit = 0x10000;
constexpr int32_t kFormatsOn = 0x20000;

}  // namespace

// The first switch holds steps that run without a window or check for one themselves; the second
// group shares one check for a ClientWindow. An id in neither gives kNotHandled. Setting handled
// marks a step whose errors have already been dealt with, so a new case that reports its own
// failure must set it too.
DBError ScriptRuntime::DispatchStep(bool& handled) {
    // A disabled step carries a negative id, so -43 is looked up as 43, the print step.
    const int id = std::abs(int(GetCurrentStepID()));
    if (IsDeclinedStep(id)) return kUnavailable;
    QXWindowModel* model = GetWindow(true);
    // The model may be present while this cast gives null, when the window is not a ClientWindow.
    // Cases that work on any model test model, the others test window.
    auto* window = dynamic_cast<ClientWindow*>(model);
    // The step's calculations format values as the window shows them.
    if (model)
        if (DBCatalogItemList* items = GetCurrentListPtr())
            items->SetUseSystemLocale((model->GetStateFlags() & QXWindowModel::kSystemFormats) != 0);
    switch (id) {
        // Steps that need no window.
        case kHelpStep: return DoHelp();
        case kOpenFileStep: return DoOpenFile(handled);
        case kCloseFileStep: return DoCloseFile();
        case kExitStep: return mSession.CloseAllFileUsers();
        case kPauseResumeStep: DoPauseResume(); return 0;
        case kBeepStep: DoBeep(); return 0;
        case kFlushCacheStep:
            // The flush result is dropped, and without an engine there is nothing to flush, so the
            // step succeeds either way.
            if (HBEngine::sEngine) (void)HBEngine::sEngine->FlushEntireCache();
            return 0;
        case kShowSettingsStep:
            handled = true;
            AppMenuController::presentSettingsAndWait();
            return 0;
        case kOnTimerStep: return InstallOnTimerScript();
        case kOpenRemoteStep: return DoAskOpenFile(false);
        // Saving and mail; the question's answer lasts for the rest of the step, in the
        // step's copy.
        case kSaveCopyStep: case kExportFieldStep: {
            // A copy of its own, not a const reference, because the save routines may change the
            // step; the stored script must not take on the user's answer.
            ScriptStep step = GetCurrentStepCopy();
            return id == kSaveCopyStep ? DoSaveAs(window, step) : DoExportFieldContents(window, step);
        }
        case kSendMailStep: return DoSendMail();
        case kSavePDFStep: {
            if (!window) return kUnavailable;
            // The controller lives through the run; the print options hold it while shown.
            std::shared_ptr<QXPrintController> controller = QXPrintController::FindOrAlloc(*window);
            const ScriptStep& step = GetCurrentStepCopy();
            // These marks sit on a controller that may be found again from an earlier run of the
            // same window, so each is set anew before DoSaveAsPDF reads the controller.
            controller->pdfOnly.store(true);
            // A new run goes through the options again.
            controller->didPrintSetupUI.store(false);
            controller->pdfOperation.store(PDFOperationForStepFlags(step.HasFlag(ScriptStep::kOpenWhenDone),
                                                                    step.HasFlag(ScriptStep::kMailWhenDone)));
            return DoSaveAsPDF(window);
        }
        case kPrintSetupStep: {
            ScriptStep step = GetCurrentStepCopy();
            return DoPageSetup(window, &step);
        }
        case kPrintStep: {
            if (!window) return kUnavailable;
            ScriptStep step = GetCurrentStepCopy();
            return DoPrint(window, 0, &step, false);
        }
        case kCustomDialogStep: return DoShowCustomDialog(handled);
        case kOpenURLStep: return DoOpenURL();
        case kDialPhoneStep: return DoDialPhone();
        case kChangePasswordStep: {
            // The engine's step has reported a wrong old password already: it stands as
            // the step's error without being reported again.
            const DBError error = EngineScriptRuntime::DoChangePassword();
            if (int(error) == kWrongPassword) handled = true;
            return error;
        }
        case kImportStep:
            // Import accepts any window model, so only a missing one is an error here. DoImport
            // hands its result to the session itself, which is why the step then returns 0 with
            // handled set.
            if (!model) return kWindowMissing;
            DoImport(*model);
            handled = true;
            return 0;
        default: break;
    }
    switch (id) {
        case kAdjustWindowStep: case kSortByColumnStep: case kShowQuickFindStep: case kFreezeWindowStep:
        case kScrollWindowStep: case kSystemFormatsStep: case kInstallMenuSetStep: case kQuickFindStep:
            // The second switch dereferences window freely, so every id listed there must also be
            // listed above this check.
            if (!window) return kWindowMissing;
            break;
        default: return kNotHandled;
    }
    switch (id) {
        case kAdjustWindowStep: DoAdjustWindow(*window); return 0;
        case kSortByColumnStep: {
            // The tapped column's object index travels as a 16-bit key in the inline block;
            // the sort reports its own failures.
            handled = true;
            // The index is read high byte first, but only when the first two bytes match: 0x01
            // followed by 0x2C gives 1 * 256 + 44 = 300. With other leading bytes nothing is
            // sorted and the step still returns 0.
            const unsigned char* key = GetCurrentStepCopy().GetInlineBlock();
            if (key[0] == 3 && key[1] == 2)
                (void)window->SortByTableViewColumn(short(key[2] << 8 | key[3]), DataEntryView::kSortReplace);
            return 0;
        }
        case kShowQuickFindStep:
            handled = true;
            DoShowQuickFind(*window);
            return 0;
        case kFreezeWindowStep:
            // The refresh comes before the flag because AllowDrawing turns ordinary drawing
            // requests down once mWindowFrozen is set. DoRefreshWindow or the next run state
            // change lifts the freeze.
            window->RefreshWindow(false, false, false);
            mWindowFrozen.store(true);
            return 0;
        case kScrollWindowStep: DoScrollWindow(*window); return 0;
        case kSystemFormatsStep: DoUseSystemFormats(*window); return 0;
        case kInstallMenuSetStep: return DoInstallMenuSet(*window);
        case kQuickFindStep: return DoQuickFind(*window);
        default: return kNotHandled;
    }
}

// The modal window state is left while the window is shown, minimized or hidden, and entered again
// at the end. The kind of pause is read first, before either change. Options outside 1 to 5 leave
// the window alone, but still pass through both calls.
void ScriptRuntime::DoAdjustWindow(ClientWindow& window) {
    // An ordinary pause keeps its window in view: the user is to act in it.
    const bool ordinaryPause = IsPaused() && !GetPauseKind();
    ExitModalWindowState();
    switch (GetCurrentStepCopy().GetOption()) {
        case 1: case 2: case 4: window.ShowWindow(); break;
        case 3:
            if (!ordinaryPause) window.MinimizeWindow();
            break;
        case 5:
            if (!ordinaryPause) window.HideWindow();
            break;
        default: break;
    }
    EnterModalWindowState();
}

void ScriptRuntime::DoScrollWindow(ClientWindow& window) {
    // One visible height is the scroll unit: with 400 visible, option 3 moves the offset by -400
    // and option 4 by +400.
    const Coord page = window.GetMinimumVisibleBounds(false).mWidthHeight.mHeight;
    switch (GetCurrentStepCopy().GetOption()) {
        case 1: window.ScrollHome(); break;
        case 2: window.ScrollEnd(); break;
        case 3: window.AdjustScrollOffset(CoordPoint(0, -page)); break;
        case 4: window.AdjustScrollOffset(CoordPoint(0, page)); break;
        case 5:
            // The cast yields null both when no object is active and when the active one is of
            // another class; option 5 then does nothing.
            if (auto* active = dynamic_cast<ActiveObject*>(window.GetActiveObject())) active->ScrollIntoView(false);
            break;
        default: break;
    }
}

void ScriptRuntime::DoUseSystemFormats(ClientWindow& window) {
    // A file whose formats are the device's has nothing to switch.
    if (!window.GetFileUser().HasFlag(QXFileUser::kForeignFormat)) return;
    // The active object is left before the formats change. If its Exit returns an error, the
    // switch is abandoned and the window keeps its formats.
    if (ActiveObjectBase* focus = window.GetActiveObject())
        if (focus->Exit() != 0) return;
    const ScriptStep& step = GetCurrentStepCopy();
    // Two bits give three cases: 0x10000 with 0x20000 turns the formats on, 0x10000 alone turns
    // them off, and without 0x10000 the window's present setting is reversed, whatever 0x20000
    // says.
    const bool on = step.HasFlag(kFormatsExplicit) ? step.HasFlag(kFormatsOn)
                                                   : !(window.GetStateFlags() & QXWindowModel::kSystemFormats);
    window.SetFlag(QXWindowModel::kSystemFormats, on);
    window.SetDirty(ClientWindow::kDirtyDataViews);
}

void ScriptRuntime::DoShowQuickFind(ClientWindow& window) {
    window.ShowWindow();
    if (ClientViewController* controller = ClientViewController::Shared())
        PerformOnMainThread([controller] { controller->showSearchBar(); }, true);
}

DBError ScriptRuntime::DoInstallMenuSet(ClientWindow& window) {
    const ScriptStep& step = GetCurrentStepCopy();
    // The menus are marked for redrawing only when the set was accepted; on an error the code goes
    // back as the step's result.
    const DBError error = window.SetCustomMenuSet(step.GetInlineKey(), step.HasFlag(kMenuSetForFile));
    if (error == 0) window.SetDirty(ClientWindow::kDirtyCustomMenus);
    return error;
}

// With error capture on, the script deals with errors itself and nobody is asked. Otherwise the
// question depends on the run: if the user may abort and no start is pending, a cancel or one of
// the shared errors asks; in the other case only kNotHandled does.
void ScriptRuntime::CheckError(const DBError& error) {
    if (GetErrorCapture()) return;
    const int code = int(error);
    const bool qualifies = GetAllowUserAbort() && !IsStartPending()
                               ? code == kCancelled || SharedErrorsThatCauseConfirmAlert(error)
                               : code == kNotHandled;
    if (qualifies && !mSession.ConfirmAction(error)) AbortScript();
}

bool ScriptRuntime::SpecifyRecordNumber(long long& value, const long long& maximum) {
    const std::string message =
        FormatWithValue(Platform::UI::LocalizedString("GotoRecordMessage"), std::to_string(maximum));
    // Each pass builds a new alert from value, so a number refused for its range is offered again
    // for correction. With a maximum of 50, typing 60 stores 60, fails the range check and reopens
    // the prompt showing 60.
    for (;;) {
        InputAlertView alert("", message, Platform::UI::LocalizedString("Cancel"), {Platform::UI::LocalizedString("OK")});
        GtkWidget* field = alert.addIntegerFieldWithValue(value);
        const int button = RunModalAlert(alert);
        // Text that is no 64-bit number counts as out of range.
        bool number = false;
        if (field) {
            std::string text;
            PerformOnMainThread([field, &text] { text = gtk_editable_get_text(GTK_EDITABLE(field)); }, true);
            long long typed = 0;
            const char* end = text.data() + text.size();
            const auto [at, failure] = std::from_chars(text.data(), end, typed);
            // The whole text must be one number: "12a" stops before the end, an empty field has no
            // digits, and a number too large for 64 bits sets the error code. In these cases value
            // keeps what it had before.
            number = failure == std::errc() && at == end && !text.empty();
            if (number) value = typed;
        }
        // Tested after the field is read, which is how a cancelled prompt still hands back the
        // number typed.
        if (button != 1) return false;
        if (!number) {
            (void)DoRangeValidation(0, 1, maximum);
            continue;
        }
        if (DoRangeValidation(value, 1, maximum)) return true;
    }
}

// The waiting flag is raised before the suspension: it makes DoRunLoop return without running
// steps and AllowDrawing say yes, so the window can be drawn while the script stands still. The
// script moves on only after the flag is cleared.
void ScriptRuntime::DoRefreshWindow(QXWindowModel& window) {
    EngineScriptRuntime::DoRefreshWindow(window);
    mWindowFrozen.store(false);
    mWaitingForDrawing.store(true);
    SuspendScript();
}

void ScriptRuntime::DoRunLoop() {
    if (mWaitingForDrawing.load()) return;
    EngineScriptRuntime::DoRunLoop();
}

// The hidden argument is not used. The negative id of a disabled step is turned positive here as
// in DispatchStep, so both agree on which step is running.
DBError ScriptRuntime::DoAskOpenFile(bool) {
    // Step 118 starts among the hosts of the local network; the open-file step at the top.
    const std::string domain = std::abs(int(GetCurrentStepID())) == kOpenRemoteStep ? "local" : "";
    std::shared_ptr<UniversalPathObject> file = FileAndHostBrowser::specifyFileViaParentController(domain, "");
    if (!file) return kCancelled;
    // A result of 0 means that a file was chosen; whether it then opened is not part of this
    // return value.
    if (QXClientAppDelegate* app = gAppDelegate) app->openFile(file);
    return 0;
}

namespace {

// The text of calculation 0 of the running step, as the step hands it on.
std::string StepText(EngineScriptRuntime& runtime) {
    DBData value;
    if (runtime.SolveCalculation(value, 0, 1, false, nullptr, nullptr) != 0) return "";
    unistring text;
    value.GetAsText().GetTextBuffer().Get(text, 0, value.GetAsText().GetLength());
    return StringWithUnistring(text);
}

// Asks for a text in an alert titled by the key, its field holding the text; false when
// the user does not confirm it.
bool AskForText(const char* titleKey, const char* placeholderKey, GtkInputPurpose purpose, std::string& text) {
    InputAlertView alert(Platform::UI::LocalizedString(titleKey), "", Platform::UI::LocalizedString("Cancel"),
                         {Platform::UI::LocalizedString("OK")});
    GtkWidget* field = alert.addTextFieldWithValue(text, Platform::UI::LocalizedString(placeholderKey));
    // GTK widgets belong to the main thread, so the engine thread passes the field's setup over
    // before the alert runs.
    if (field)
        PerformOnMainThread([field, purpose] {
            gtk_entry_set_input_purpose(GTK_ENTRY(field), purpose);
            gtk_entry_set_input_hints(GTK_ENTRY(field), GTK_INPUT_HINT_NO_SPELLCHECK);
        }, true);
    // Button 1 is OK. On any other answer, or when the alert could give no field, text stays as
    // the caller passed it.
    if (RunModalAlert(alert) != 1 || !field) return false;
    // The block captures text by reference, so it must have finished before this function returns.
    PerformOnMainThread([&] { text = gtk_editable_get_text(GTK_EDITABLE(field)); }, true);
    return true;
}

}  // namespace

DBError ScriptRuntime::DoOpenURL() {
    const ScriptStep& step = GetCurrentStepCopy();
    // Without a calculation the text starts empty, and the user supplies it in the dialog. If the
    // step also runs without dialog, OpenURLAddress gets the empty text and decides what becomes
    // of it.
    std::string text = step.HasFlag(ScriptStep::kHasCalculation) ? StepText(*this) : std::string();
    if (!step.HasFlag(ScriptStep::kNoDialog) && !AskForText("OpenURLTitle", "OpenURLLabel", GTK_INPUT_PURPOSE_URL, text))
        return kCancelled;
    std::string address;
    if (!DeviceStepAddresses::OpenURLAddress(text, address)) return kFileNotOpen;
    if (DeviceStepAddresses::IsFileAddress(address)) {
        // The session reports a file it cannot open; a script address asks before it runs.
        if (QXClientAppDelegate* app = gAppDelegate)
            if (ClientSession* session = app->clientSession()) (void)session->OpenFileWithWindow(address);
        return 0;
    }
    // Any other address is shown in the in-app web browser while the engine thread waits;
    // one handed to the desktop's browser halts the script.
    if (WebBrowser::presentWebBrowserForParentController(address)) HaltScript();
    return 0;
}

DBError ScriptRuntime::DoDialPhone() {
    const ScriptStep& step = GetCurrentStepCopy();
    std::string number = step.HasFlag(ScriptStep::kHasCalculation) ? StepText(*this) : std::string();
    if (!step.HasFlag(ScriptStep::kNoDialog) &&
        !AskForText("DialPhoneTitle", "DialPhoneLabel", GTK_INPUT_PURPOSE_PHONE, number))
        return kCancelled;
    // An empty result means that the text holds no number to dial, and it ends the step before the
    // main thread is involved.
    const std::string address = DeviceStepAddresses::PhoneAddress(number);
    if (address.empty()) return kFileNotOpen;
    // The desktop's handler of "tel:" addresses places the call.
    bool launched = false;
    PerformOnMainThread([&] {
        // The lookup returns a reference that this block owns and releases below. With no handler
        // it leaves early, launched stays false and the step ends with kFileNotOpen.
        GAppInfo* handler = g_app_info_get_default_for_uri_scheme("tel");
        if (!handler) return;
        // The list only borrows the characters of address, which outlives the call. That is why
        // g_list_free, which frees the links and not their data, is enough.
        GList* uris = g_list_append(nullptr, const_cast<char*>(address.c_str()));
        launched = g_app_info_launch_uris(handler, uris, nullptr, nullptr) != FALSE;
        g_list_free(uris);
        g_object_unref(handler);
    }, true);
    if (!launched) return kFileNotOpen;
    HaltScript();
    return 0;
}

void ScriptRuntime::DoImport(QXWindowModel& window) {
    // The last error is cleared first, so what the script reads after this step comes from this
    // import and not from an earlier step.
    SetLastError(0);
    DBError error = kUnavailable;  // the device has no import dialog
    if (GetCurrentStepCopy().HasFlag(ScriptStep::kNoDialog)) {
        QXImportManagerUI manager(window);
        error = manager.PerformImport(QXTranslationData::FTNone);
    }
    GetSession().HandleError(error);
}

DBError ScriptRuntime::DoQuickFind(QXWindowModel& window) {
    // A calculation supplies its own search text, so the engine's version handles that step. It
    // also handles a window that is no ClientWindow, which has no quick-find text to read here.
    if (GetCurrentStepCopy().HasFlag(ScriptStep::kHasCalculation)) return EngineScriptRuntime::DoQuickFind(window);
    auto* client = dynamic_cast<ClientWindow*>(&window);
    if (!client) return EngineScriptRuntime::DoQuickFind(window);
    // After an error the search bar stays up, since only a successful search hides it, and the
    // user can correct the text.
    const DBError error = window.GetDataEntryModel().QuickFind(client->GetQuickFindText());
    if (error == 0)
        if (ClientViewController* controller = ClientViewController::Shared())
            PerformOnMainThread([controller] { controller->hideSearchBar(); }, true);
    return error;
}

// The flags are cleared whatever the new state is, pauses included, so a freeze or abort request
// from before the change has no effect after it.
void ScriptRuntime::OnRunStateChange(bool) {
    mAbortFromInterface.store(false);
    mAbortRequested.store(false);
    mWaitingForDrawing.store(false);
    mWindowFrozen.store(false);
    gWindowRefreshFrozen.store(false);
    // Without a stack frame there is no script window to ask for. An ordinary pause brings the
    // window forward so that the user can act in it.
    if (CurrentStackFrameExists())
        if (auto* window = dynamic_cast<ClientWindow*>(GetWindow(false))) {
            if (IsPaused() && !GetPauseKind()) window->ShowWindow();
            window->SetDirty(ClientWindow::kDirtyToolbar | ClientWindow::kDirtyWindowStatus);
        }
    if (ClientViewController* controller = ClientViewController::Shared())
        PerformOnMainThread([controller] { controller->onScriptRunStateChange(); }, false);
    // Running and paused scripts both hold the modal window state. While a start is pending
    // neither branch applies and the state stays as it is; only a script that is fully over leaves
    // it.
    if (IsRunning() || IsPaused())
        EnterModalWindowState();
    else if (!IsStartPending())
        ExitModalWindowState();
}

void ScriptRuntime::AbortScript() {
    QXClientAppDelegate* app = gAppDelegate;
    if (app && !app->isEngineThread()) {
        // Raised before the suspension so that the engine thread's next idle step finds it.
        // Cancelling the task handler as well reaches a long task that is under way, which would
        // otherwise hold that idle step back.
        mAbortFromInterface.store(true);
        SuspendScript();
        if (TaskHandler* handler = app->taskHandler()) handler->mCancelled.store(true);
        return;
    }
    // Reached on the engine thread, and also when there is no application object, as no other
    // thread can be told apart then.
    EngineScriptRuntime::AbortScript();
}

DBError ScriptRuntime::InvokeChangePasswordUI(const unistring& account, unistring& oldPassword,
                                              unistring& newPassword) {
    ChangePasswordUI ui(StringWithUnistring(account), StringWithUnistring(oldPassword),
                        StringWithUnistring(newPassword));
    // Both passwords are written back only when the entry was complete; after a mismatch or a
    // cancel the caller's texts are untouched.
    switch (ui.requestNewPassword()) {
        case ChangePasswordUI::kEntered:
            oldPassword = GetUnistringValue(ui.oldPassword);
            newPassword = GetUnistringValue(ui.newPassword);
            return 0;
        case ChangePasswordUI::kMismatch: return kPasswordsDiffer;
        default: return kCancelled;
    }
}

DBError ScriptRuntime::DoChangePasswordUI(unistring& oldPassword, unistring& newPassword) {
    const QXFileUser* fileUser = GetFileUser();
    // Without a file user the alerts are shown for an empty account name.
    const unistring account = fileUser ? fileUser->GetAuthenticationInfo().GetUserName() : unistring();
    return InvokeChangePasswordUI(account, oldPassword, newPassword);
}

DBError ScriptRuntime::DoSendMail() {
    QXMailOptions options;
    // If the script has no catalog list, the options keep their defaults. The dialog flag is read
    // from the step separately below: the mail is shown to the user first unless the step runs
    // without dialog.
    if (DBCatalogItemList* items = GetCurrentListPtr()) options.LoadSettings(GetCurrentStepCopy(), *items);
    QXWindowModel* window = GetWindow(true);
    if (!window) return kWindowMissing;
    const ScriptSendMail sender;
    return DBError(int(sender.DoSendMail(options, *window, !GetCurrentStepCopy().HasFlag(ScriptStep::kNoDialog))));
}

DBError ScriptRuntime::DoShowCustomDialog(bool&) {
    if (GetCurrentStepCopy().GetParamKey().IsEmpty()) return DBError(kFileNotOpen);
    ShowCustomDialogModel model(*this);
    ShowCustomDialogController::presentCustomDialog(model);
    // The choice is kept to its low 16 bits: 2 stays 2, while 65537 would become 1. It is set
    // after the dialog has closed, since model.choice is filled in by then.
    SetCustomDialogChoice(uint16_t(model.choice & 0xFFFF));
    return 0;
}

namespace {

std::mutex gHelpAddressLock;
std::string gHelpAddress;

}  // namespace

// The lock covers only the test address, returned as a copy made while it is held; the localized
// text is looked up after the lock is released. Setting an empty address goes back to the
// localized one.
std::string ScriptRuntime::HelpAddress() {
    {
        std::lock_guard<std::mutex> hold(gHelpAddressLock);
        if (!gHelpAddress.empty()) return gHelpAddress;
    }
    return Platform::UI::LocalizedString("Help-iPhone");
}

void ScriptRuntime::SetHelpAddressForTesting(const std::string& address) {
    std::lock_guard<std::mutex> hold(gHelpAddressLock);
    gHelpAddress = address;
}

DBError ScriptRuntime::DoHelp() {
    if (WebBrowser::presentWebBrowserForParentController(HelpAddress())) HaltScript();
    return 0;
}

// The tests run from the widest permission to the narrowest. An awaited redraw wins even over a
// freeze, because the script stands still until that drawing is done. Otherwise a running script
// needs a wanted drawing and both freeze flags down; either one alone blocks it.
bool ScriptRuntime::AllowDrawing(bool wanted) const {
    if (!IsRunning() && !IsStartPending()) return true;
    if (mWaitingForDrawing.load()) return true;
    // A window the script changed stays as it was (its hooks froze it) until the script
    // refreshes it or ends, as it does after the freeze step.
    return wanted && !mWindowFrozen.load() && !gWindowRefreshFrozen.load();
}

}  // namespace Quarn
