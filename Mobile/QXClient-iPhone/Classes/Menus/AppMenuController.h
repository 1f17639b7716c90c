#pragma once
// The application menus: the window's menu (layout, view style, status area, refresh,
// print, send, scripts, the device's formats, settings, help), the settings menu with its
// "about" figures and the send menu, as pages of one menu stack presented over the window,
// and the catalog browser pages the layout and script rows push. What a page shows is
// gathered in one call on the engine thread and the page built from that copy.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Mobile/QXClient-iPhone/Classes/Menus/CatalogBrowserRows.h"

namespace Quarn {

namespace Platform::UI {
class MenuStack;
struct MenuPage;
}  // namespace Platform::UI

class HBKeyObject;
class UIThreadRunner;

class AppMenuController {
public:
    enum : int { kWindowMenu = 0, kSettingsMenu = 1, kSendMenu = 10 };
    enum CatalogKind : int { kLayouts, kScripts };

    // Opens the menus on the page of the id over the window (main thread); the stack shown
    // now, if any, is taken down first. Null when there is no window to show them in.
    static AppMenuController* presentAppMenu(int menuID);
    // Opens the catalog browser alone, on the shown window's layouts with its own marked
    // (the toolbar's layout button).
    static AppMenuController* presentLayoutBrowser();
    // The menus now shown, or null.
    static AppMenuController* Shown();
    // The settings step: from the engine thread, the settings menu shown and waited for
    // until it goes.
    static void presentSettingsAndWait();

    // The engine thread waits for the menus to close.
    void setThreadRunner(UIThreadRunner* runner) { mThreadRunner = runner; }
    void dismissAction();
    Platform::UI::MenuStack& stack() { return *mStack; }
    // The root page's number pad, which the print options' number rows type with: it comes
    // with the input panels, so no pad is shown yet and the row keeps its value.
    bool showKeyPadForNumberRow() { return false; }

    // What a page shows, taken on the engine thread.
    struct Facts {
        int windowID = 0;
        bool hasWindow = false;
        std::string layoutName;
        bool statusLockedHidden = false;
        bool paused = false;
        int viewStyle = -1;
        bool statusShown = false;
        bool foreignFormat = false;
        bool systemFormats = false;
        bool printOverridden = false, printPerformsScript = false, statusOverridden = false;
        bool canPrint = false;
        std::map<int, bool> enabled;
        std::map<int, std::string> titles;
        std::string userName, version, available, received, sent;
    };
    // The catalog's members in the file's order, with their keys.
    struct CatalogCopy {
        CatalogKind kind = kLayouts;
        std::vector<CatalogMemberEntry> entries;
        std::vector<std::shared_ptr<HBKeyObject>> keys;
        size_t selected = size_t(-1);
    };

    ~AppMenuController();
    AppMenuController(const AppMenuController&) = delete;
    AppMenuController& operator=(const AppMenuController&) = delete;

private:
    AppMenuController();
    // withCommands: the window's menu rows' commands too (the engine thread only).
    static Facts Gather(int windowID, bool withCommands = true);
    static CatalogCopy GatherCatalog(int windowID, CatalogKind kind, bool markCurrent);
    Platform::UI::MenuPage BuildPage(int menuID, const Facts& facts);
    Platform::UI::MenuPage BuildBrowserPage(std::shared_ptr<CatalogCopy> catalog, size_t first,
                                            const std::string& title, bool topPage);
    // Gathers, then pushes the page (or presents it when the stack is empty).
    void pushSubMenu(int menuID);
    void pushBrowserForCatalog(CatalogKind kind, const std::string& title, bool markCurrent);
    void pushEditText(const std::string& title, const std::string& value);
    void textEditCompleted(const std::string* text);
    void dismissAndDispatchCommand(int command);
    void dispatchCommand(int command);
    void toggleCommandBar(bool on);
    void toggleStatusBar(bool on);
    void viewStyleChanged(int segment);
    void didSelectMember(std::shared_ptr<HBKeyObject> member, CatalogKind kind);
    void Show(Platform::UI::MenuPage page);
    // The controller shown now when it is the one of the serial (rows gathered for a
    // controller that has gone since find none).
    static AppMenuController* ShownWithSerial(uint64_t serial);
    // Off the screen and out of use: the controller goes after the current event.
    void Ended();

    std::unique_ptr<Platform::UI::MenuStack> mStack;
    uint64_t mSerial = 0;
    bool mEnded = false;
    Facts mFacts;
    UIThreadRunner* mThreadRunner = nullptr;
    bool mCounted = false;  // raised gInModalState
};

}  // namespace Quarn
