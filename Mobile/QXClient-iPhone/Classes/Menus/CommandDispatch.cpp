/*
 * Answers, for a window and a command id, whether the command is offered, ticked or renamed, and
 * turns it into a script step to run. Questions about overrides, titles and steps pass through
 * GetCommandInfo, which asks the window's custom menu set with a mode mask and the window's
 * cursor. IsCommandEnabled applies the built-in rules first and lets the set only withdraw what
 * they allow. MakeCommandStep repeats that test before it picks the set's step or a built-in one,
 * and DispatchCommand posts the result to the main loop.
 */
#include "Mobile/QXClient-iPhone/Classes/Menus/CommandDispatch.h"

#include <glib.h>

#include <cstdlib>
#include <memory>

#include "DBEngine/Find/DBRequestCursor.h"
#include "DBEngine/Sessions/DBResource.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "Mobile/QXClient-iPhone/Classes/App/QXClientAppDelegate.h"
#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"
#include "Mobile/QXClient-iPhone/Classes/App/MainThread.h"
#include "Mobile/QXClient-iPhone/Classes/App/WrapperObjects.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/RecordDataView.h"
#include "Mobile/QXClient-iPhone/Classes/Windows/ClientWindow.h"
#include "Platform/UI/Texts.h"
#include "QXScript/Menus/MenuCommandTable.h"
#include "QXScript/Scripts/ScriptStep.h"
#include "QXUserModel/Scripts/ScriptRuntimeBase.h"
#include "QXUserModel/Windows/QXSession.h"
#include "QXUserModel/Windows/QXWindowModel.h"

namespace Quarn {

namespace {

// One default answer, built on the first call, so that GetCommandInfo can return a reference even
// without a window or a set.
const QXCustomMenuSet::CommandMenuInfo& NoCustomMenuResult() {
    static const QXCustomMenuSet::CommandMenuInfo result;
    return result;
}

// The commands the menus, the toolbar and the edit menu ask about.
constexpr int kCommandsToCache[] = {
    0xE140, 0xC426, 0xC3EE, 0xC423, 0xC3EF, 0xC3F1, 0xC422, 0xC427, 0xC3F4, 0xC3F5, 0xC431,
    0xC432, 0xC3ED, 0xC421, 0xC3F2, 0xC3FC, 0xC3F0, 0xC430, 0xC414, 0xC415, 0xC416, 0xC417,
    0xC3EB, 0xC419, 0xDA04, 0xDA05, 0xE120, 0xE122, 0xE123, 0xC0A9, 0xC0A8, 0xE125, 0xE12A,
    0xE12B, 0xE102, 0xE100, 0xE101, 0xE107, 0xC001, 0xC003, 0xC006, 0xC046, 0xC061, 0xC0B2,
    0xC062, 0xC047, 0xC00B, 0xC015, 0xDA02, 0xC048, 0xC46A, 0xC429, 0xDA08, 0xE130, 0xE146,
};
// LoadCustomMenuCommands compares the set's cached count with this size, so a change to the list
// has to be made knowingly, here as well.
static_assert(std::size(kCommandsToCache) == 55);

// Modes other than browse share one bit. The warm-up and GetCommandInfo both take their mask from
// here, so in the same mode they ask the set the same question.
unsigned long ModeMask(const QXWindowModel& window) {
    return (window.GetUserMode() != QXWindowModel::kBrowseMode ? QXCustomMenuSet::kOtherModes
                                                                : QXCustomMenuSet::kBrowseMode) |
           QXCustomMenuSet::kThisClient;
}

// May be null, which IsCommandEnabled reads as no paused script.
ScriptRuntimeBase* RuntimeOf(const QXWindowModel& window) { return window.GetSession().PeekScriptRuntime(); }

}  // namespace

const int* CommandsToCache(size_t& count) {
    count = std::size(kCommandsToCache);
    return kCommandsToCache;
}

int GetCommandIDForSelector(const std::string& action) {
    if (action == "clipboard.cut") return 0xE123;
    if (action == "clipboard.copy") return 0xE122;
    if (action == "clipboard.paste") return 0xE125;
    if (action == "selection.select-all") return 0xE12A;
    if (action == "selection.delete") return 0xE120;
    return 0;
}

// The reference is to the set's own answer, not a copy: read it before the set is reloaded.
const QXCustomMenuSet::CommandMenuInfo& GetCommandInfo(QXWindowModel* window, int commandID) {
    const QXCustomMenuSet* set = window ? window->GetCustomMenuSet() : nullptr;
    if (!set) return NoCustomMenuResult();
    // Only the question to the set is translated. MakeCommandStep still passes 0xDA08 itself to
    // CreateScriptStepForCommandID.
    if (commandID == kCommandEnterFindModeFromFoundSet) commandID = kCommandEnterFindMode;
    const QXCustomMenuSet::CommandMenuInfo* info = set->ScriptStepForCommand(commandID, ModeMask(*window), window->GetCursor());
    return info ? *info : NoCustomMenuResult();
}

// The system print panel always offers a printer: only the window's records count.
bool IsPrintAvailable(QXWindowModel* window) {
    const DBRowSet* set = window ? window->GetRowSet() : nullptr;
    return set && set->GetRowCount() != 0;
}

bool IsCommandEnabled(QXWindowModel* window, int commandID) {
    bool enabled = false;
    switch (commandID) {
    // These go by the script state alone: on without a window or a runtime, off while a script is
    // paused.
    case 0xC001: case 0xC046: case 0xC047: case 0xE100: case 0xE101: {
        const ScriptRuntimeBase* runtime = window ? RuntimeOf(*window) : nullptr;
        enabled = !runtime || !runtime->IsPaused();
        break;
    }
    case 0xE140: case 0xE146:
        enabled = true;
        break;
    // Off only when there is a runtime that either forbids the user's abort or still has a start
    // pending.
    case 0xE141: {
        const ScriptRuntimeBase* runtime = window ? RuntimeOf(*window) : nullptr;
        enabled = !window || !runtime || (runtime->GetAllowUserAbort() && !runtime->IsStartPending());
        break;
    }
    case 0xE106: case 0xE107:
        enabled = window && window->IsCommandEnabled(commandID, true) && IsPrintAvailable(window);
        break;
    default:
        enabled = window && window->IsCommandEnabled(commandID, true);
        break;
    }
    // A command the custom menu set withholds is off whatever the rules say.
    if (window && enabled) enabled = GetCommandInfo(window, commandID).mEnabled;
    return enabled;
}

// Two opposite commands over one flag. Without a request, or with a cursor of another type, omit
// is false and kCommandMatchRequest is the one ticked.
bool IsCommandChecked(QXWindowModel* window, int commandID) {
    if (!window || (commandID != kCommandOmitRequest && commandID != kCommandMatchRequest)) return false;
    const auto* request = dynamic_cast<const DBRequestCursor*>(window->GetRequestCursor());
    const bool omit = request && request->GetOmitState();
    return commandID == kCommandOmitRequest ? omit : !omit;
}

bool IsCommandOverridden(QXWindowModel* window, int commandID) {
    return window && GetCommandInfo(window, commandID).mOverridden;
}

bool DoesCommandPerformScript(QXWindowModel* window, int commandID) {
    if (!window) return false;
    const QXCustomMenuSet::CommandMenuInfo& info = GetCommandInfo(window, commandID);
    // The sign is dropped before the test: an id of -5 counts like 5, and only 0 means no script.
    return info.mOverridden && std::abs(int(info.mStep.GetStepID())) != 0;
}

// Tried in order: 0 is Cancel, then the row's key, then the row's text. An id without a row, or a
// row with neither, gives an empty title.
std::string GetDefaultCommandTitle(int commandID) {
    if (commandID == 0) return Platform::UI::LocalizedString("Cancel");
    const MenuCommand* row = FindMenuCommand(commandID);
    if (!row) return {};
    if (row->mTitleKey) return Platform::UI::LocalizedString(row->mTitleKey);
    if (row->mTitleText) {
        // The engine's own wording, unless the string table has one of its own.
        const std::string key = StringWithUnistring(DBResource::GetResourceString(129, row->mTitleText, 1));
        if (key.empty()) return {};
        const std::string localized = Platform::UI::LocalizedString(key);
        return localized.empty() ? key : localized;
    }
    return {};
}

std::string GetCommandTitle(QXWindowModel* window, int commandID) {
    const QXCustomMenuSet::CommandMenuInfo& info = GetCommandInfo(window, commandID);
    // A withheld command shows its default title even when the set has one for it.
    if (!info.mEnabled || info.mTitle.empty()) return GetDefaultCommandTitle(commandID);
    std::string title = StringWithUnistring(info.mTitle);
    std::erase(title, '&');
    return title;
}

void LoadCustomMenuCommands(QXWindowModel* window) {
    if (!window) return;
    if (auto* client = dynamic_cast<ClientWindow*>(window); client && client->IsDirty(ClientWindow::kDirtyCustomMenus)) {
        // Cleared before the reload, so a change marked while the set reloads is still seen on the
        // next tick.
        client->ClearDirty(ClientWindow::kDirtyCustomMenus);
        window->RefreshCustomMenuSet();
    }
    const QXCustomMenuSet* set = window->GetCustomMenuSet();
    // Enough cached answers mean the warm-up is done; with fewer, the whole list is asked again.
    if (!set || set->GetCachedCommandCount() >= std::size(kCommandsToCache)) return;
    const unsigned long mask = ModeMask(*window);
    for (int command : kCommandsToCache) set->ScriptStepForCommand(command, mask, window->GetCursor());
}

// Without a window the built-in step can still be made, and its object then holds a null window.
std::shared_ptr<ScriptStepObject> MakeCommandStep(QXWindowModel* window, int commandID, const HBAbstractKey* key) {
    if (!IsCommandEnabled(window, commandID)) return nullptr;
    const QXCustomMenuSet::CommandMenuInfo& info = GetCommandInfo(window, commandID);
    if (window && info.mOverridden)
        // The wrapper copies the step and holds the item list its sub-steps are read from.
        return std::make_shared<ScriptStepObject>(info.mStep, info.mItem.GetList(), window);
    // The key counts on this path only; a step from the set is made without it.
    std::unique_ptr<ScriptStep> step = CreateScriptStepForCommandID(commandID, key);
    if (!step) return nullptr;
    return std::make_shared<ScriptStepObject>(std::move(step), window);
}

void DispatchCommand(QXWindowModel* window, int commandID, const HBAbstractKey* key) {
    std::shared_ptr<ScriptStepObject> object = MakeCommandStep(window, commandID, key);
    if (!object) return;
    // The callback takes one raw pointer, so the shared pointer itself goes on the heap; the
    // callback deletes it whether or not there is a delegate.
    auto* held = new std::shared_ptr<ScriptStepObject>(std::move(object));
    // After a zero delay: the interface's own handling of the event finishes first.
    g_idle_add_full(G_PRIORITY_DEFAULT, +[](gpointer d) -> gboolean {
        auto* step = static_cast<std::shared_ptr<ScriptStepObject>*>(d);
        if (gAppDelegate) gAppDelegate->performScriptStep(*step);
        delete step;
        // Must not repeat: a second call would get the deleted pointer.
        return G_SOURCE_REMOVE;
    }, held, nullptr);
}

void ShowContextMenu(QXWindowModel* window, RecordDataView* view, const CoordRect& rect) {
    if (!view) return;
    // The titles are the window's (a custom menu set may rename the commands).
    std::vector<std::string> titles;
    // The titles are matched by position, in the order cut, copy, paste, delete. They are fetched
    // before the hop to the main thread because GetCommandTitle reads the window.
    for (int command : {0xE123, 0xE122, 0xE125, 0xE120}) titles.push_back(GetCommandTitle(window, command));
    const TileRect at{rect.Left().mValue, rect.Top().mValue, rect.Width().mValue, rect.Height().mValue};
    PerformOnMainThread(
        [view, at, titles] {
            QXClientAppDelegate* app = gAppDelegate;
            // Tested on the main thread just before showing, since the state may have changed
            // while the call was on its way.
            if (app && (app->isEngineThreadBusy() || app->inModalState())) return;
            view->showContextMenu(at, titles);
        },
        true);
}

// Hiding has no busy test, so an open menu can also be taken down while the engine thread works.
void HideContextMenu(RecordDataView* view) {
    if (view) PerformOnMainThread([view] { view->hideContextMenu(); }, true);
}

}  // namespace Quarn
