#include "Mobile/QXClient-iPhone/Classes/Session/ScriptRuntime.h"

#include "Mobile/QXClient-iPhone/Classes/Menus/AppMenuController.h"

#include <cstdlib>

#include "DBEngine/Sessions/DBAuthenticationInfo.h"
#include "Mobile/QXClient-iPhone/Classes/App/QXClientAppDelegate.h"
#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"
#include "Mobile/QXClient-iPhone/Classes/App/MainThread.h"
#include "Mobile/QXClient-iPhone/Classes/Dialogs/ChangePasswordUI.h"
#include "Mobile/QXClient-iPhone/Classes/Dialogs/ModalAlert.h"
#include "Mobile/QXClient-iPhone/Classes/Windows/ClientViewController.h"
#include "Platform/UI/Texts.h"
#include "QXScript/Scripts/ScriptStep.h"
#include "QXUserModel/DataEntry/DataEntryModel.h"
#include "Mobile/QXClient-iPhone/Classes/Windows/ClientWindow.h"
#include "QXUserModel/Windows/QXFileUser.h"
#include "Support/Runtime/Task.h"

namespace Quarn {

void ScriptRuntime::OnIdle() {
    QXClientAppDelegate* app = gAppDelegate;
    if (!app || !app->isEngineThread() || app->inModalState()) return;
    AbortIfNeeded();
    EngineScriptRuntime::OnIdle();
}

void ScriptRuntime::RequestAbort() {
    if (!IsRunning() || !GetAllowUserAbort() || IsStartPending()) return;
    mAbortRequested.store(true);
    SuspendScript();
}

void ScriptRuntime::AbortIfNeeded() {
    if (mAbortFromInterface.exchange(false)) {
        AbortScript();
        return;
    }
    if (!mAbortRequested.load()) return;
    InputAlertView alert("", Platform::UI::LocalizedString("ConfirmScriptAbort"), Platform::UI::LocalizedString("No"),
                         {Platform::UI::LocalizedString("Yes")});
    const int button = RunModalAlertWithTimeout(alert, 5.0f, 0);
    mAbortRequested.store(false);
    if (button == 1) AbortScript();
}

DBError ScriptRuntime::DispatchStep(bool& handled) {
    constexpr short kSortByColumnStep = 53;
    constexpr short kShowQuickFindStep = 54;
    constexpr short kShowSettingsStep = 105;
    const int id = std::abs(int(GetCurrentStepID()));
    if (id == kSortByColumnStep) {
        // The tapped column's object index travels as a 16-bit key in the inline block; the
        // sort reports its own failures.
        handled = true;
        const unsigned char* key = GetCurrentStepCopy().GetInlineBlock();
        auto* window = GetWindow(true);
        if (window && key[0] == 3 && key[1] == 2)
            (void)window->SortByTableViewColumn(short(key[2] << 8 | key[3]), DataEntryView::kSortReplace);
        return 0;
    }
    if (id == kShowSettingsStep) {
        handled = true;
        AppMenuController::presentSettingsAndWait();
        return 0;
    }
    if (id != kShowQuickFindStep) return kNotHandled;
    handled = true;
    if (ClientViewController* controller = ClientViewController::Shared())
        PerformOnMainThread([controller] { controller->showSearchBar(); }, true);
    return 0;
}

DBError ScriptRuntime::DoQuickFind(QXWindowModel& window) {
    if (GetCurrentStepCopy().HasFlag(ScriptStep::kHasCalculation)) return EngineScriptRuntime::DoQuickFind(window);
    auto* client = dynamic_cast<ClientWindow*>(&window);
    if (!client) return EngineScriptRuntime::DoQuickFind(window);
    const DBError error = window.GetDataEntryModel().QuickFind(client->GetQuickFindText());
    if (error == 0)
        if (ClientViewController* controller = ClientViewController::Shared())
            PerformOnMainThread([controller] { controller->hideSearchBar(); }, true);
    return error;
}

void ScriptRuntime::OnRunStateChange(bool) {
    mAbortFromInterface.store(false);
    mAbortRequested.store(false);
    mWaitingForDrawing.store(false);
    gWindowRefreshFrozen.store(false);
    if (CurrentStackFrameExists())
        if (auto* window = dynamic_cast<ClientWindow*>(GetWindow(false))) {
            if (IsPaused()) window->ShowWindow();
            window->SetDirty(ClientWindow::kDirtyToolbar | ClientWindow::kDirtyWindowStatus);
        }
    if (ClientViewController* controller = ClientViewController::Shared())
        PerformOnMainThread([controller] { controller->onScriptRunStateChange(); }, false);
}

void ScriptRuntime::AbortScript() {
    QXClientAppDelegate* app = gAppDelegate;
    if (app && !app->isEngineThread()) {
        mAbortFromInterface.store(true);
        SuspendScript();
        if (TaskHandler* handler = app->taskHandler()) handler->mCancelled.store(true);
        return;
    }
    EngineScriptRuntime::AbortScript();
}

DBError ScriptRuntime::InvokeChangePasswordUI(const unistring& account, unistring& oldPassword,
                                              unistring& newPassword) {
    ChangePasswordUI ui(StringWithUnistring(account), StringWithUnistring(oldPassword),
                        StringWithUnistring(newPassword));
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
    const unistring account = fileUser ? fileUser->GetAuthenticationInfo().GetUserName() : unistring();
    return InvokeChangePasswordUI(account, oldPassword, newPassword);
}

DBError ScriptRuntime::DoHelp() { return DBError(kNotHandled); }

bool ScriptRuntime::AllowDrawing(bool wanted) const {
    if (!IsRunning() && !IsStartPending()) return true;
    if (mWaitingForDrawing.load()) return true;
    return wanted && !gWindowRefreshFrozen.load();
}

}  // namespace Quarn
