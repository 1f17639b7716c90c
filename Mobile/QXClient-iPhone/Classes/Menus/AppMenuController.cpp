/*
 * Shows the application's menus as a stack of pages and carries out what their rows ask for. What
 * a page shows is read on the engine thread into a Facts or CatalogCopy, handed to the main
 * thread, and turned into a MenuPage there. The current controller is kept in gShown, and an
 * answer that arrives late looks it up by serial number, so a page meant for a controller that has
 * gone is dropped. Commands travel the other way, as tasks that carry a window ID and look the
 * window up when they run. Once its stack is dismissed a controller deletes itself from the main
 * loop, and its destructor settles what it still owes: the modal count, a waiting engine thread, a
 * waiting print step.
 */
#include "Mobile/QXClient-iPhone/Classes/Menus/AppMenuController.h"

#include <gtk/gtk.h>

#include "DBEngine/Catalogs/DBCatalogIterator.h"
#include "HBAM/Cache/HBEngine.h"
#include "HBAM/Network/RCNetworkStack.h"
#include "Mobile/QXClient-iPhone/Classes/App/MainThread.h"
#include "Mobile/QXClient-iPhone/Classes/App/QXClientAppDelegate.h"
#include "Mobile/QXClient-iPhone/Classes/App/UIThreadRunner.h"
#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"
#include "Mobile/QXClient-iPhone/Classes/App/EngineThread.h"
#include "Mobile/QXClient-iPhone/Classes/App/WrapperObjects.h"
#include "Mobile/QXClient-iPhone/Classes/Menus/CommandDispatch.h"
#include "Mobile/QXClient-iPhone/Classes/Menus/ToolbarPopupMenu.h"
#include "Mobile/QXClient-iPhone/Classes/Input/KeyPadController.h"
#include "Mobile/QXClient-iPhone/Classes/Printing/PrintActions.h"
#include "Mobile/QXClient-iPhone/Classes/Printing/QXPrintController.h"
#include "Mobile/QXClient-iPhone/Classes/Session/ClientSession.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/UI/Controls.h"
#include "Platform/UI/MenuStack.h"
#include "Platform/UI/Screens.h"
#include "Platform/UI/StatusBar.h"
#include "Platform/UI/Texts.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXLayout/Layouts/QXLayoutCatalog.h"
#include "QXScript/Scripts/QXScriptCatalog.h"
#include "QXUserModel/Scripts/ScriptRuntimeBase.h"
#include "QXUserModel/Windows/QXFileUser.h"
#include "QXUserModel/Windows/QXWindowModel.h"
#include "Support/Files/CacheEntry.h"

#ifndef QX_BUILD_DATE
// Used when the build defines no date of its own; the settings page passes it through
// LocalStringWithUSDateString.
#define QX_BUILD_DATE ""
#endif

namespace Quarn {

using Platform::UI::LocalizedString;
using Platform::UI::MenuPage;
using Platform::UI::MenuRow;
using Platform::UI::MenuSection;
using Platform::Settings::UserDefaults;

namespace {

// Does not own the controller. The present functions replace it while an older controller may
// still be on its way out, which is why Ended and the destructor compare it with themselves before
// clearing it.
AppMenuController* gShown = nullptr;
// Raised before use, so the first controller gets 1. Tasks remember this number and not a pointer,
// because a new controller could be allocated at the address of a deleted one.
uint64_t gSerial = 0;

// The commands the window's and the send menu's rows stand for.
constexpr int kMenuCommands[] = {0xDA06, 0xC015, 0xC3EB, 0xE107, 0xC46A, 0xDA02, 0xC419, 0xC001,
                                 0xE146, 0xC415, 0xC416, 0xC417, 0xC048, 0xC429};

// An ID of 0 means no window and gives null, as does a missing delegate or session. Tasks carry
// IDs across threads because a window can close while its menu is still open.
QXWindowModel* WindowByID(int id) {
    QXClientAppDelegate* app = gAppDelegate;
    ClientSession* session = app ? app->clientSession() : nullptr;
    return session && id ? session->FindWindowByID(id) : nullptr;
}

// The session's front window on the engine thread.
QXWindowModel* FrontWindow() {
    QXClientAppDelegate* app = gAppDelegate;
    ClientSession* session = app ? app->clientSession() : nullptr;
    // The count is tested first so that index 0 is not asked of a session without windows.
    return session && session->GetWindowCount() ? session->GetWindowByIndex(0) : nullptr;
}

// Runs the gathering on the engine thread and the rest on the main thread.
template <class Gathered>
void OnEngineThenMain(std::function<Gathered()> gather, std::function<void(Gathered)> then) {
    // With no delegate or engine thread neither function runs, so a caller must not count on the
    // second one being called.
    QXClientAppDelegate* app = gAppDelegate;
    if (!app || !app->engineThread()) return;
    app->engineThread()->Post([gather = std::move(gather), then = std::move(then)] {
        // A std::function must be copyable, so the result sits behind a shared pointer: copying
        // the closure copies the pointer, and the result itself is moved into the second function.
        auto made = std::make_shared<Gathered>(gather());
        PerformOnMainThread([then, made] { then(std::move(*made)); }, false);
    });
}

// A print controller's reference let go on the engine thread, where its last holder saves
// its settings and its pages go.
void ReleaseOnEngine(std::shared_ptr<QXPrintController> controller) {
    QXClientAppDelegate* app = gAppDelegate;
    if (!controller || !app || !app->engineThread()) return;
    app->engineThread()->Post([controller]() mutable { controller.reset(); });
}

std::string ByteCount(uint64_t bytes) { return StringWithByteCount(double(bytes)); }

}  // namespace

AppMenuController::AppMenuController() : mSerial(++gSerial) {
    QXClientAppDelegate* app = gAppDelegate;
    // The delegate and its overlay are used here without a test; each present function checks both
    // before it constructs a controller.
    mStack = std::make_unique<Platform::UI::MenuStack>(*app->overlay());
    // The number pad leaves a page before another shows.
    mStack->onShowPage = [this](size_t) { hideKeyPad(); };
    // A controller that is on screen reaches its end through this callback: dismissAction asks the
    // stack to go, and the stack's report leads to Ended and the deletion.
    mStack->onDismissed = [this] { Ended(); };
    mStack->onEscape = [this] {
        if (QXClientAppDelegate* app = gAppDelegate) app->Log("menus escaped");
        dismissAction();
    };
}

void AppMenuController::Ended() {
    // Ended can be reached from the stack's callback and from dismissAction. Without this test a
    // second call would queue a second delete of the same object.
    if (mEnded) return;
    mEnded = true;
    hideKeyPad();
    if (QXClientAppDelegate* app = gAppDelegate) app->Log("menus gone");
    // Cleared now and not at the deletion, so that an answer from the engine thread arriving in
    // between finds no controller and builds no page.
    if (gShown == this) gShown = nullptr;
    // Ended may be running inside a callback that belongs to mStack, a member of this object.
    // Deleting here would destroy the stack and the closure in mid-call, so the delete waits for
    // the main loop. G_SOURCE_REMOVE makes it happen once.
    g_idle_add_full(G_PRIORITY_DEFAULT, +[](gpointer d) -> gboolean {
        delete static_cast<AppMenuController*>(d);
        return G_SOURCE_REMOVE;
    }, this, nullptr);
}

AppMenuController* AppMenuController::ShownWithSerial(uint64_t serial) {
    // If controller 4 asks for a page and controller 5 has replaced it before the answer comes, 4
    // no longer matches and the caller gets null.
    return gShown && gShown->mSerial == serial ? gShown : nullptr;
}

AppMenuController::~AppMenuController() {
    if (gShown == this) gShown = nullptr;
    // The key pad is shared and outlives this controller, so it must forget a field on one of
    // these pages before the pages go.
    if (mActiveField) KeyPadController::Shared().setTextField(nullptr);
    // The pages' closures and the stack's callbacks hold this object's address, so the stack goes
    // first, while the other members still exist.
    mStack.reset();
    // Print options a script's step waits for, closed without printing or a PDF: the
    // step ends as cancelled.
    const bool endStep = mFromScript && !mHandedOff;
    // A step to be ended needs the task even when neither member holds a print controller, as when
    // the menus are dismissed before their facts arrive.
    if (mPrintController || mFacts.printController || endStep) {
        // The controller's last holder saves its settings with the engine's data: every
        // reference the menus hold goes on the engine thread.
        QXClientAppDelegate* app = gAppDelegate;
        std::shared_ptr<QXPrintController> controller = std::move(mPrintController);
        std::shared_ptr<QXPrintController> gathered = std::move(mFacts.printController);
        if (app && app->engineThread())
            app->engineThread()->Post([controller, gathered, endStep]() mutable {
                controller.reset();
                gathered.reset();
                if (endStep) EndWaitingPrintStep(DBError(1));
            });
    }
    // Lets the engine thread go on after presentSettingsAndWait. It stands in the destructor so
    // that each way of closing the menu ends the wait; a path that skipped it would leave that
    // thread blocked.
    if (mThreadRunner) mThreadRunner->EndCallSynchronization();
    // The layout browser does not raise the count, so mCounted keeps it from lowering one it never
    // raised.
    if (mCounted) --gInModalState;
    if (gAppDelegate) gAppDelegate->resetActivityIndicators();
}

AppMenuController* AppMenuController::Shown() { return gShown; }

// Returns before anything is on screen, since the first page waits for facts from the engine
// thread. The pointer is not the caller's to delete, and it goes stale once the menus end. Without
// a delegate or overlay the result is null.
AppMenuController* AppMenuController::presentAppMenu(int menuID, std::shared_ptr<QXPrintController> controller) {
    QXClientAppDelegate* app = gAppDelegate;
    if (!app || !app->overlay()) return nullptr;
    // The old controller may still be leaving when gShown is overwritten below. It finds that it
    // is no longer the current one and leaves the new value alone.
    if (gShown) gShown->dismissAction();
    DismissToolbarPopupMenu();
    auto* menus = new AppMenuController();
    gShown = menus;
    menus->mCounted = true;
    // Paired with the decrement in the destructor through mCounted. The indicators are reset after
    // the count changes, here and there alike.
    ++gInModalState;
    app->resetActivityIndicators();
    app->Log("menus asked " + std::to_string(menuID));
    // Held until the print menu takes it.
    menus->mPrintController = std::move(controller);
    menus->pushSubMenu(menuID);
    return menus;
}

// Opens the catalog browser as the first page, with no menu beneath it. Unlike the other two
// present functions it neither sets mCounted nor raises gInModalState.
AppMenuController* AppMenuController::presentLayoutBrowser() {
    QXClientAppDelegate* app = gAppDelegate;
    if (!app || !app->overlay()) return nullptr;
    if (gShown) gShown->dismissAction();
    DismissToolbarPopupMenu();
    auto* controller = new AppMenuController();
    gShown = controller;
    controller->pushBrowserForCatalog(kLayouts, LocalizedString("MenuSelectLayout"), true);
    return controller;
}

void AppMenuController::presentSettingsAndWait() {
    QXClientAppDelegate* app = gAppDelegate;
    // Must be called on the engine thread, which it holds until the menu has gone; from another
    // thread it returns without showing anything.
    if (!app || !app->overlay() || !app->isEngineThread()) return;
    // The engine thread waits for the menu: what the page shows is taken now, and the
    // settings page asks the engine thread for nothing more.
    const Facts facts = Gather(0, false);
    // The closure needs the runner's address, but the runner is built from the closure. It
    // captures this variable by reference, and the address is filled in below before the call is
    // performed. Capturing locals by reference works because this function does not return until
    // the call has completed.
    UIThreadRunner* waiting = nullptr;
    UIThreadRunner runner([&waiting, &facts] {
        if (gShown) gShown->dismissAction();
        DismissToolbarPopupMenu();
        auto* controller = new AppMenuController();
        gShown = controller;
        controller->mCounted = true;
        ++gInModalState;
        if (gAppDelegate) gAppDelegate->resetActivityIndicators();
        controller->mFacts = facts;
        controller->mThreadRunner = waiting;
        // Matched by EndCallSynchronization in the destructor, so the wait covers the life of the
        // menu and not just this closure.
        waiting->BeginCallSynchronization(true);
        // The page is built directly and not through pushSubMenu, which would post its gathering
        // to the engine thread. That thread is waiting here, so the page would never come.
        controller->Show(controller->BuildPage(kSettingsMenu, controller->mFacts));
    });
    waiting = &runner;
    runner.PerformAndWaitForCallCompletion();
}

void AppMenuController::dismissAction() {
    if (mStack->IsPresented()) {
        mStack->Dismiss();
        return;
    }
    // Taken down while its first page is still being gathered: nothing is on screen yet,
    // and nothing will be (the rows find the controller gone); it goes as a shown one would,
    // so that nothing it holds (the modal count, a waiting step) stays behind.
    Ended();
}

// ---- gathering, on the engine thread ----

AppMenuController::Facts AppMenuController::Gather(int windowID, bool withCommands) {
    // Runs on the engine thread. A windowID of 0 takes the front window. With no window the
    // window's fields keep their initial values, while the command titles, the user name and the
    // traffic figures are still collected.
    Facts facts;
    QXWindowModel* window = windowID ? WindowByID(windowID) : FrontWindow();
    if (window) {
        facts.hasWindow = true;
        // The ID of the window found, not the one asked for. When 0 was passed this ties later
        // pages and commands to the same window, even if another comes to the front meanwhile.
        facts.windowID = int(window->GetWindowID());
        facts.layoutName = StringWithUnistring(window->GetLayout().GetName());
        const uint32_t flags = window->GetStateFlags();
        facts.statusShown = (flags & QXWindowModel::kStatusArea) != 0;
        // True only when the lock is set and the area is not shown. With both flags set,
        // statusShown is true and this is false. The window menu's layout row does nothing while
        // it is true.
        facts.statusLockedHidden = (flags & QXWindowModel::kStatusLocked) && !facts.statusShown;
        facts.systemFormats = (flags & QXWindowModel::kSystemFormats) != 0;
        facts.foreignFormat = window->GetFileUser().HasFlag(QXFileUser::kForeignFormat);
        facts.viewStyle = int(window->GetViewStyle());
        const ScriptRuntimeBase* runtime = window->GetSession().PeekScriptRuntime();
        // A window without a script runtime yields null here and counts as not paused.
        facts.paused = runtime && runtime->IsPaused();
        if (withCommands) {
            facts.printOverridden = IsCommandOverridden(window, 0xE107);
            facts.printPerformsScript = DoesCommandPerformScript(window, 0xE107);
            facts.statusOverridden = IsCommandOverridden(window, 0xC015);
        }
        facts.canPrint = IsPrintAvailable(window);
    }
    if (withCommands)
        for (int command : kMenuCommands) {
            // The window may be null here, so these two calls are made even when there is none.
            facts.enabled[command] = IsCommandEnabled(window, command);
            facts.titles[command] = GetCommandTitle(window, command);
        }
    if (QXClientAppDelegate* app = gAppDelegate)
        if (ClientSession* session = app->clientSession())
            facts.userName = StringWithUnistring(session->GetSessionName());
    if (HBEngine* engine = HBEngine::sEngine) {
        facts.version = StringWithUnistring(engine->GetApplicationVersion());
        StatsItem<RCConnection::kStatCount> totals;
        engine->Network()->GetConnectionList().GetTotalStatistics(totals, false);
        facts.received = ByteCount(totals.mCounters[0]);
        facts.sent = ByteCount(totals.mCounters[1]);
    }
    facts.available = ByteCount(GetAvailableSpaceOnVolume(GetUnistringValue(Platform::Files::DocumentsFolder())));
    return facts;
}

// Runs on the engine thread and copies a catalog's members in their custom order. keys and entries
// run in parallel: entries[i] describes keys[i], and selected is an index into both. No window or
// no iterator gives an empty copy.
AppMenuController::CatalogCopy AppMenuController::GatherCatalog(int windowID, CatalogKind kind, bool markCurrent) {
    CatalogCopy copy;
    copy.kind = kind;
    QXWindowModel* window = windowID ? WindowByID(windowID) : FrontWindow();
    if (!window) return copy;
    QXFileUser& file = window->GetFileUser();
    DBCatalog& catalog = kind == kLayouts ? static_cast<DBCatalog&>(file.GetLayoutCatalog())
                                          : static_cast<DBCatalog&>(file.GetScriptCatalog());
    std::unique_ptr<DBCatalog::DBMemberIterator> it(catalog.MakeIterator(DBCatalog::kCustomOrder));
    if (!it) return copy;
    while (it->Next(1)) {
        const HBAbstractKey& key = it->GetCurrentKey();
        // size_t(-1) means that nothing is selected yet, so the first match is kept. The test
        // comes before the key is added, so the current size is the key's own index: with two keys
        // stored, a match on the third gives 2.
        if (markCurrent && copy.selected == size_t(-1) && key.Compare(window->GetLayoutKey()) == 0)
            copy.selected = copy.keys.size();
        copy.keys.push_back(std::make_shared<HBKeyObject>(key));
    }
    std::vector<unistring> names;
    std::vector<long> states;
    if (kind == kLayouts) {
        // These pointers point into the objects held by copy.keys, which must stay as it is until
        // the call below returns.
        std::vector<const HBAbstractKey*> keys;
        keys.reserve(copy.keys.size());
        for (const auto& key : copy.keys) keys.push_back(key->keyPtr());
        // Layouts are read with one call for the whole list, scripts one member at a time. The
        // loop below indexes both results by key, so it relies on one name and one state per key,
        // in the same order.
        file.GetLayoutCatalog().GetMemberEntries(keys, names, states);
    } else {
        for (const auto& key : copy.keys) {
            names.push_back(catalog.GetMemberName(key->hbKeyRef()));
            states.push_back(catalog.GetFolderState(key->hbKeyRef()));
        }
    }
    copy.entries.reserve(copy.keys.size());
    for (size_t i = 0; i < copy.keys.size(); ++i)
        copy.entries.push_back({StringWithUnistring(names[i]), uint32_t(states[i])});
    return copy;
}

// ---- pages ----

void AppMenuController::Show(MenuPage page) {
    // The first page brings the stack on screen and later ones go on top of it. Pushed pages
    // return here, so the first-frame mark below belongs to the opening page alone.
    if (mStack->IsPresented()) {
        mStack->Push(std::move(page));
        return;
    }
    mStack->Present(std::move(page));
    // The menus' first frame drawn (the menu benchmark's mark).
    if (GtkWidget* shown = mStack->Widget())
        gtk_widget_add_tick_callback(shown, +[](GtkWidget*, GdkFrameClock*, gpointer) -> gboolean {
            MarkFirstFrame("menus");
            return G_SOURCE_REMOVE;
        }, nullptr, nullptr);
}

// Gathers fresh facts for each page, then builds and shows it on the main thread. The page
// therefore appears some time after this call, or not at all if the menus have been dismissed by
// then.
void AppMenuController::pushSubMenu(int menuID) {
    const int windowID = mFacts.windowID;
    // Settled now, before the task runs. The first page takes the front window, and a later page
    // stays with the window already recorded: if the first gathering found window 7, the print
    // page asks for 7 again.
    const bool first = !mStack->IsPresented();
    const bool fromScript = menuID == kPrintMenu && QXPrintController::CurrentlyPrintingFromScriptStep();
    // The task keeps its own reference to a controller given to presentAppMenu, so that controller
    // is still alive when FindOrAlloc runs, even if the menus are dismissed in between.
    std::shared_ptr<QXPrintController> held = mPrintController;
    // Options a script's step waits for end it however they go, shown or not.
    if (fromScript && first) mFromScript = true;
    OnEngineThenMain<Facts>(
        [windowID, first, menuID, fromScript, held] {
            Facts facts = Gather(first ? 0 : windowID);
            if (menuID == kPrintMenu && facts.windowID)
                if (QXWindowModel* window = WindowByID(facts.windowID)) {
                    facts.printController = QXPrintController::FindOrAlloc(*window);
                    // Printing from the menus offers the printer too.
                    if (!fromScript) facts.printController->pdfOnly.store(false);
                }
            return facts;
        },
        [serial = mSerial, first, menuID, fromScript](Facts facts) {
            // Gone, or taken down, while the facts were gathered.
            AppMenuController* self = ShownWithSerial(serial);
            if (!self) {
                // These facts never reach a controller, so their print reference is sent back to
                // the engine thread instead of ending with this closure on the main thread.
                ReleaseOnEngine(std::move(facts.printController));
                return;
            }
            // Taken out before the assignment below, which would otherwise drop the previous
            // page's reference here on the main thread.
            ReleaseOnEngine(std::move(self->mFacts.printController));
            self->mFacts = std::move(facts);
            if (menuID == kPrintMenu) {
                // Facts carry a print controller only when a window was found, so this is the case
                // of printing with no window open.
                if (!self->mFacts.printController) {
                    // No window to print: the options go (a waiting step ends as cancelled).
                    if (fromScript) self->mFromScript = true;
                    self->dismissAction();
                    return;
                }
                self->mPrintController = self->mFacts.printController;
                self->mFromScript = fromScript;
            }
            if (first)
                if (QXClientAppDelegate* app = gAppDelegate) app->Log("menus shown " + std::to_string(menuID));
            self->Show(self->BuildPage(menuID, self->mFacts));
            if (menuID == kPrintMenu) self->enterPrintMenu();
        });
}

// Turns facts into a page without showing it. The facts passed in are usually mFacts, which the
// next pushSubMenu replaces, so the row closures copy the values they need and do not keep a
// reference to f. An ID not handled below gives an empty page.
MenuPage AppMenuController::BuildPage(int menuID, const Facts& f) {
    MenuPage page;
    // A command missing from the facts counts as disabled and gets an empty title. A row for a new
    // command therefore needs that command in kMenuCommands as well.
    auto enabled = [&f](int command) {
        auto it = f.enabled.find(command);
        return it != f.enabled.end() && it->second;
    };
    auto title = [&f](int command) {
        auto it = f.titles.find(command);
        return it != f.titles.end() ? it->second : std::string();
    };
    auto commandRow = [&](int command) {
        MenuRow row;
        row.title = title(command);
        row.enabled = enabled(command);
        return row;
    };
    switch (menuID) {
    case kWindowMenu: {
        page.title = LocalizedString("MenuTitle");
        MenuSection window;
        if (f.hasWindow) window.header = LocalizedString("MenuCurrentWindow");
        MenuRow layout = commandRow(0xDA06);
        layout.detail = f.layoutName;
        layout.minimumDetailScale = 12.0 / 17.0;
        layout.accessory = MenuRow::kDisclosure;
        const bool locked = f.statusLockedHidden;
        layout.onSelect = [this, locked] {
            // The command supplies this row's title and enabled state, but selecting it opens the
            // browser and dispatches nothing.
            if (!locked) pushBrowserForCatalog(kLayouts, LocalizedString("MenuSelectLayout"), true);
        };
        window.rows.push_back(std::move(layout));

        MenuRow style;
        style.title = LocalizedString("MenuViewStyle");
        style.selectable = false;
        style.enabled = !f.paused;
        auto* segments = new Platform::UI::SegmentedControl(
            {LocalizedString("ViewStyleForm"), LocalizedString("ViewStyleList"), LocalizedString("ViewStyleTable")});
        // -1 leaves no segment selected when there is no window whose style could be shown.
        segments->SetSelectedSegmentIndex(f.hasWindow ? f.viewStyle : -1);
        // Segments 0, 1 and 2 stand for 0xC415, 0xC416 and 0xC417. viewStyleChanged adds the same
        // offset, so the order of the labels above must follow the command numbers.
        for (int i = 0; i < 3; ++i) segments->SetEnabled(i, enabled(0xC415 + i));
        // Set after the initial segment is chosen, so that filling in the current style cannot
        // come back as a command that dismisses the menus.
        segments->onChange = [this](int segment) { viewStyleChanged(segment); };
        style.control = segments->Widget();
        gtk_widget_set_sensitive(style.control, style.enabled);
        // The control object is tied to its widget and deleted with it, so the page needs no
        // separate owner for it.
        g_object_set_data_full(G_OBJECT(style.control), "qx-segments", segments,
                               [](gpointer d) { delete static_cast<Platform::UI::SegmentedControl*>(d); });
        window.rows.push_back(std::move(style));

        MenuRow status = commandRow(0xC015);
        status.selectable = false;
        GtkWidget* toggle = gtk_switch_new();
        gtk_switch_set_active(GTK_SWITCH(toggle), f.statusShown);
        gtk_widget_set_sensitive(toggle, status.enabled);
        gtk_accessible_update_property(GTK_ACCESSIBLE(toggle), GTK_ACCESSIBLE_PROPERTY_LABEL, status.title.c_str(), -1);
        g_object_set_data(G_OBJECT(toggle), "qx-menu", this);
        // Connected after gtk_switch_set_active, since a change of the property emits this signal
        // and building the page would otherwise toggle the window's status area.
        g_signal_connect(toggle, "notify::active", G_CALLBACK(+[](GObject* toggle, GParamSpec*, gpointer) {
                             auto* me = static_cast<AppMenuController*>(g_object_get_data(toggle, "qx-menu"));
                             if (me) me->toggleCommandBar(gtk_switch_get_active(GTK_SWITCH(toggle)));
                         }),
                         nullptr);
        status.control = toggle;
        window.rows.push_back(std::move(status));

        MenuRow refresh = commandRow(0xC3EB);
        refresh.onSelect = [this] { dismissAndDispatchCommand(0xC3EB); };
        window.rows.push_back(std::move(refresh));

        MenuRow print = commandRow(0xE107);
        // Either route to printing is enough. With canPrint false the row still works if 0xC46A is
        // enabled; 0xE107 alone needs canPrint too.
        print.enabled = enabled(0xC46A) || (f.canPrint && enabled(0xE107));
        print.accessory = f.printPerformsScript ? MenuRow::kNone : MenuRow::kDisclosure;
        const bool printOverridden = f.printOverridden;
        // An overridden print command is dispatched and the menus close; otherwise the print page
        // is pushed. The accessory above depends on a different fact, whether the command performs
        // a script.
        print.onSelect = [this, printOverridden] {
            if (printOverridden) dismissAndDispatchCommand(0xE107);
            else pushSubMenu(kPrintMenu);
        };
        window.rows.push_back(std::move(print));

        MenuRow send;
        send.title = LocalizedString("MenuSend");
        send.accessory = MenuRow::kDisclosure;
        send.onSelect = [this] { pushSubMenu(kSendMenu); };
        window.rows.push_back(std::move(send));

        MenuRow scripts = commandRow(0xDA02);
        scripts.accessory = MenuRow::kDisclosure;
        const bool hasWindow = f.hasWindow;
        scripts.onSelect = [this, hasWindow] {
            // Without a window there is no file whose scripts could be listed, so the row does
            // nothing.
            if (hasWindow) pushBrowserForCatalog(kScripts, LocalizedString("MenuPerformScript"), false);
        };
        window.rows.push_back(std::move(scripts));

        // The device's formats, for a file whose locale is another.
        if (f.foreignFormat) {
            MenuRow formats = commandRow(0xC419);
            formats.accessory = f.systemFormats ? MenuRow::kCheck : MenuRow::kNone;
            formats.onSelect = [this] { dismissAndDispatchCommand(0xC419); };
            window.rows.push_back(std::move(formats));
        }
        page.sections.push_back(std::move(window));

        MenuSection app;
        MenuRow settings = commandRow(0xC001);
        settings.icon = "preferences-system-symbolic";
        settings.accessory = MenuRow::kDisclosure;
        settings.onSelect = [this] { pushSubMenu(kSettingsMenu); };
        app.rows.push_back(std::move(settings));
        MenuRow help = commandRow(0xE146);
        help.icon = "help-browser-symbolic";
        help.onSelect = [this] { dismissAndDispatchCommand(0xE146); };
        app.rows.push_back(std::move(help));
        page.sections.push_back(std::move(app));
        break;
    }
    case kSettingsMenu: {
        page.title = LocalizedString("MenuSettings");
        MenuSection settings;
        MenuRow name;
        name.title = LocalizedString("SettingsUserName");
        name.detail = f.userName;
        name.accessory = MenuRow::kDisclosure;
        name.onSelect = [this] {
            // Reads mFacts when the row is selected, not when the page was built, so reopening the
            // editor shows a name changed a moment ago.
            pushEditText(LocalizedString("SettingsUserName"), mFacts.userName);
        };
        settings.rows.push_back(std::move(name));
        struct Switch {
            const char* title;
            const char* key;
            // Set where the stored key says the opposite of the row's title: HideStatusBar stored
            // as false shows the status bar switch as on.
            bool negated;
        };
        for (const Switch& s : {Switch{"SettingsStatusBar", "HideStatusBar", true},
                                Switch{"SettingsAutoCorrection", "AutoTextCorrect", false},
                                Switch{"SettingsAutoRestoreLogin", "AutoRestoreLogin", false}}) {
            MenuRow row;
            row.title = LocalizedString(s.title);
            row.selectable = false;
            GtkWidget* toggle = gtk_switch_new();
            const bool value = UserDefaults::Standard().BoolForKey(s.key);
            gtk_switch_set_active(GTK_SWITCH(toggle), s.negated ? !value : value);
            gtk_accessible_update_property(GTK_ACCESSIBLE(toggle), GTK_ACCESSIBLE_PROPERTY_LABEL, row.title.c_str(), -1);
            g_object_set_data(G_OBJECT(toggle), "qx-menu", this);
            // The keys are string literals, so the pointer stays valid after this loop's
            // temporaries have gone.
            g_object_set_data(G_OBJECT(toggle), "qx-key", const_cast<char*>(s.key));
            g_signal_connect(toggle, "notify::active", G_CALLBACK(+[](GObject* toggle, GParamSpec*, gpointer) {
                                 auto* me = static_cast<AppMenuController*>(g_object_get_data(toggle, "qx-menu"));
                                 const std::string key = static_cast<const char*>(g_object_get_data(toggle, "qx-key"));
                                 const bool on = gtk_switch_get_active(GTK_SWITCH(toggle));
                                 // This key is stored inverted and takes effect at once, so it
                                 // goes through toggleStatusBar. The other switches store their
                                 // position unchanged.
                                 if (key == "HideStatusBar") {
                                     if (me) me->toggleStatusBar(on);
                                 } else {
                                     UserDefaults::Standard().SetObject(key, on);
                                 }
                             }),
                             nullptr);
            row.control = toggle;
            settings.rows.push_back(std::move(row));
        }
        page.sections.push_back(std::move(settings));

        MenuSection about;
        about.header = LocalizedString("MenuAbout");
        const std::pair<const char*, std::string> figures[] = {
            {"AboutVersion", f.version},
            {"AboutBuildDate", LocalStringWithUSDateString(QX_BUILD_DATE)},
            {"AboutAvailableStorage", f.available},
            {"AboutBytesReceived", f.received},
            {"AboutBytesSent", f.sent},
        };
        for (const auto& [key, value] : figures) {
            MenuRow row;
            row.title = LocalizedString(key);
            row.detail = value;
            row.selectable = false;
            about.rows.push_back(std::move(row));
        }
        page.sections.push_back(std::move(about));
        break;
    }
    case kSendMenu: {
        page.title = LocalizedString("MenuSend");
        MenuSection send;
        for (int command : {0xC048, 0xC429}) {
            MenuRow row = commandRow(command);
            // Captured by value, because the loop variable is gone by the time a row is selected.
            row.onSelect = [this, command] { dismissAndDispatchCommand(command); };
            send.rows.push_back(std::move(row));
        }
        page.sections.push_back(std::move(send));
        break;
    }
    case kPrintMenu: case kRangeMenu: case kPageRangeMenu: case kPaperMenu: case kMorePaperMenu:
    case kScaleMenu: case kPDFMenu:
        return BuildPrintPage(menuID);
    default:
        break;
    }
    return page;
}

// ---- the catalog browser ----

void AppMenuController::pushBrowserForCatalog(CatalogKind kind, const std::string& title, bool markCurrent) {
    // The browser lists the catalog of the window its menu was gathered for, and GatherCatalog
    // falls back to the front window when this is 0.
    const int windowID = mFacts.windowID;
    OnEngineThenMain<CatalogCopy>([windowID, kind, markCurrent] { return GatherCatalog(windowID, kind, markCurrent); },
                                  [serial = mSerial, title](CatalogCopy copy) {
                                      AppMenuController* self = ShownWithSerial(serial);
                                      if (!self) return;
                                      // One copy of the catalog serves the top page and each
                                      // folder opened from it, so going into a folder needs no
                                      // further trip to the engine thread.
                                      auto shared = std::make_shared<CatalogCopy>(std::move(copy));
                                      self->Show(self->BuildBrowserPage(shared, 0, title, true));
                                  });
}

// Builds one level of the browser from the flat member list, beginning at first. A folder's page
// begins with the entry after the folder: a folder at index 4 opens with first set to 5.
// CatalogBrowserRows chooses the rows and sections from there.
MenuPage AppMenuController::BuildBrowserPage(std::shared_ptr<CatalogCopy> catalog, size_t first,
                                             const std::string& title, bool topPage) {
    const CatalogBrowserPage rows = CatalogBrowserRows(catalog->entries, first, catalog->selected);
    MenuPage page;
    page.title = title;
    page.doneButton = topPage;
    // Done reports no member; the application delegate then closes the browser.
    page.onDone = [this] { dismissAction(); };
    page.scrollSection = rows.selectedSection;
    page.scrollRow = rows.selectedRow;
    for (const auto& section : rows.sections) {
        MenuSection out;
        for (const CatalogBrowserRow& row : section) {
            MenuRow item;
            item.title = catalog->entries[row.member].name;
            // The check mark is tested first, so a row that is both selected and a folder shows
            // the check.
            item.accessory = row.member == catalog->selected ? MenuRow::kCheck
                             : row.isFolder                  ? MenuRow::kDisclosure
                                                             : MenuRow::kNone;
            const size_t member = row.member;
            if (row.isFolder) {
                // The closure shares ownership of the catalog, which keeps the copy alive as long
                // as a page can still be opened from it.
                item.onSelect = [this, catalog, member] {
                    Show(BuildBrowserPage(catalog, member + 1, catalog->entries[member].name, false));
                };
            } else {
                item.onSelect = [this, catalog, member] { didSelectMember(catalog->keys[member], catalog->kind); };
            }
            out.rows.push_back(std::move(item));
        }
        page.sections.push_back(std::move(out));
    }
    return page;
}

// Passes the choice to the application delegate on the engine thread and closes the browser
// without waiting for it. The window is looked up again in the task, and if it has closed by then
// nothing is reported.
void AppMenuController::didSelectMember(std::shared_ptr<HBKeyObject> member, CatalogKind kind) {
    QXClientAppDelegate* app = gAppDelegate;
    const int windowID = mFacts.windowID;
    if (app && app->engineThread())
        app->engineThread()->Post([app, member, kind, windowID] {
            QXWindowModel* window = windowID ? WindowByID(windowID) : FrontWindow();
            if (!window) return;
            QXFileUser& file = window->GetFileUser();
            // The catalog's address goes along as an untyped pointer, which shows the delegate
            // whether a layout or a script was chosen.
            app->didSelectMember(member, kind == kLayouts ? static_cast<const void*>(&file.GetLayoutCatalog())
                                                          : static_cast<const void*>(&file.GetScriptCatalog()));
        });
    // The application delegate's answer is always to close.
    dismissAction();
}

// ---- the user name ----

void AppMenuController::pushEditText(const std::string& title, const std::string& value) {
    MenuPage page;
    page.title = title;
    MenuSection section;
    MenuRow row;
    row.selectable = false;
    GtkWidget* entry = gtk_entry_new();
    gtk_widget_set_hexpand(entry, TRUE);
    gtk_editable_set_text(GTK_EDITABLE(entry), value.c_str());
    gtk_entry_set_input_hints(GTK_ENTRY(entry), GTK_INPUT_HINT_UPPERCASE_WORDS);
    gtk_accessible_update_property(GTK_ACCESSIBLE(entry), GTK_ACCESSIBLE_PROPERTY_LABEL, title.c_str(), -1);
    g_object_set_data(G_OBJECT(entry), "qx-menu", this);
    // Return in the field and the page's Done button both end in textEditCompleted, so the two
    // ways of finishing store the name alike.
    g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkEntry* entry, gpointer) {
                         auto* me = static_cast<AppMenuController*>(g_object_get_data(G_OBJECT(entry), "qx-menu"));
                         const std::string text = gtk_editable_get_text(GTK_EDITABLE(entry));
                         if (me) me->textEditCompleted(&text);
                     }),
                     nullptr);
    row.control = entry;
    section.rows.push_back(std::move(row));
    page.sections.push_back(std::move(section));
    page.onDone = [this, entry] {
        const std::string text = gtk_editable_get_text(GTK_EDITABLE(entry));
        textEditCompleted(&text);
    };
    Show(std::move(page));
    // Focus is taken after Show because a widget can receive it only once it is inside a window.
    gtk_widget_grab_focus(entry);
}

void AppMenuController::textEditCompleted(const std::string* text) {
    // Null or empty text leaves the stored name as it was, and the page is popped all the same.
    // The depth test makes sure there is a page beneath whose row can be updated.
    if (text && !text->empty() && mStack->Depth() >= 2) {
        // Stored before the task is posted, because SetSessionName is called without the name.
        UserDefaults::Standard().SetObject("UserName", *text);
        mFacts.userName = *text;
        QXClientAppDelegate* app = gAppDelegate;
        if (app && app->engineThread())
            app->engineThread()->Post([app] {
                if (ClientSession* session = app->clientSession()) session->SetSessionName();
            });
        // Depth - 2 is the index of the page beneath the editor: 0 when settings was the first
        // page, 1 when it was opened from the window menu. Section 0, row 0 is the user name, so
        // that row must stay first on the settings page.
        mStack->SetDetail(mStack->Depth() - 2, 0, 0, *text);
    }
    mStack->Pop();
}

// ---- commands and switches ----

void AppMenuController::dispatchCommand(int command) {
    QXClientAppDelegate* app = gAppDelegate;
    const int windowID = mFacts.windowID;
    if (!app || !app->engineThread()) return;
    // Only the ID crosses to the engine thread. If it is 0 when the task runs, the command is
    // dispatched with a null window.
    app->engineThread()->Post([windowID, command] { DispatchCommand(WindowByID(windowID), command, nullptr); });
}

void AppMenuController::dismissAndDispatchCommand(int command) {
    // Queued first, while the controller and its window ID are in place; the dismissal does not
    // wait for the command to run.
    dispatchCommand(command);
    dismissAction();
}

void AppMenuController::toggleCommandBar(bool on) {
    // An overridden command has to run in place of the built-in change, and the menus close behind
    // it. In the ordinary case the window's status area is set directly and the menu stays open.
    if (mFacts.statusOverridden) {
        dispatchCommand(0xC015);
        dismissAction();
        return;
    }
    QXClientAppDelegate* app = gAppDelegate;
    const int windowID = mFacts.windowID;
    if (!app || !app->engineThread() || !windowID) return;
    app->engineThread()->Post([windowID, on] {
        if (QXWindowModel* window = WindowByID(windowID)) window->SetStatusArea(false, on);
    });
}

void AppMenuController::toggleStatusBar(bool on) {
    // The switch says shown and the setting says hidden: turning it on stores false and calls
    // SetHidden(false). The setting alone would not change the bar now on screen.
    UserDefaults::Standard().SetObject("HideStatusBar", !on);
    Platform::UI::StatusBar::SetHidden(!on);
}

void AppMenuController::viewStyleChanged(int segment) {
    // Ignores -1, the value for no selection, and anything beyond the three styles. Segment 1
    // becomes 0xC416.
    if (segment < 0 || segment > 2) return;
    dismissAndDispatchCommand(0xC415 + segment);
}

}  // namespace Quarn
