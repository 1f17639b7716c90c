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

typedef struct _GtkWidget GtkWidget;

namespace Quarn {

namespace Platform::UI {
class MenuStack;
struct MenuPage;
}  // namespace Platform::UI

class HBKeyObject;
class QXPrintController;
class UIThreadRunner;

class AppMenuController {
public:
    enum : int {
        kWindowMenu = 0,
        kSettingsMenu = 1,
        // The print and PDF options.
        kPrintMenu = 2,
        kRangeMenu = 3,
        kPageRangeMenu = 4,
        kPaperMenu = 5,
        kMorePaperMenu = 6,
        kScaleMenu = 7,
        kPDFMenu = 8,
        kSendMenu = 10
    };
    enum CatalogKind : int { kLayouts, kScripts };

    // Opens the menus on the page of the id over the window (main thread); the stack shown
    // now, if any, is taken down first. Null when there is no window to show them in.
    static AppMenuController* presentAppMenu(int menuID, std::shared_ptr<QXPrintController> controller = nullptr);
    // Opens the catalog browser alone, on the shown window's layouts with its own marked
    // (the toolbar's layout button).
    static AppMenuController* presentLayoutBrowser();
    // The menus now shown, or null.
    static AppMenuController* Shown();
    // The menus of the serial when they are still the ones shown (menus made later, even at
    // the same address, have other serials); null otherwise.
    static AppMenuController* ShownWithSerial(uint64_t serial);
    // Never 0, never given twice in a run.
    uint64_t serial() const { return mSerial; }
    // The settings step: from the engine thread, the settings menu shown and waited for
    // until it goes.
    static void presentSettingsAndWait();
    // The print options for a script's step (main thread): withoutUI, print at once
    // without showing them.
    // controller: the window's print controller the step hands over.
    static AppMenuController* presentPrintMenu(bool withoutUI, std::shared_ptr<QXPrintController> controller);

    // The engine thread waits for the menus to close.
    void setThreadRunner(UIThreadRunner* runner) { mThreadRunner = runner; }
    void dismissAction();
    Platform::UI::MenuStack& stack() { return *mStack; }
    // The print options' page layout (main thread): the pages take no input meanwhile;
    // true when the layout was cancelled.
    bool layoutPagesForController();
    // The print options handed on to printing: closing the menus no longer cancels.
    void printingStarted() { mHandedOff = true; }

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
        std::shared_ptr<QXPrintController> printController;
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
    // Off the screen and out of use: the controller goes after the current event.
    void Ended();

    // ---- the print and PDF options ----
    enum NumberField : int { kNoField, kStartField, kFirstPageField, kLastPageField, kScaleField };
    Platform::UI::MenuPage BuildPrintPage(int menuID);
    void enterPrintMenu();
    void enterPageRangeMenu();
    void refreshPrintRow(size_t section, size_t row);
    std::string recordRangeText() const;
    std::string pageRangeText() const;
    std::string scaleText() const;
    std::string paperText() const;
    // A number row's field: right-aligned, typed into only by the number pad.
    GtkWidget* newNumberField(NumberField kind, const std::string& text, int width);
    void showKeyPad(size_t page, size_t section, size_t row, GtkWidget* field, bool allowDecimal);
    void hideKeyPad();
    void numberFieldCompleted(NumberField kind, GtkWidget* field, size_t page);
    GtkWidget* fieldAt(size_t page, size_t section, size_t row) const;
    GtkWidget* newOrientationControl();
    void orientationChanged(bool portrait);
    void callDoPrint();
    void cancelPrintSetup();
    void choosePDF(int operation);
    // The pages of the print options from the print menu up (the print menu is not always
    // the root).
    size_t printPage() const { return mPrintPage; }

    std::unique_ptr<Platform::UI::MenuStack> mStack;
    uint64_t mSerial = 0;
    bool mEnded = false;
    Facts mFacts;
    UIThreadRunner* mThreadRunner = nullptr;
    bool mCounted = false;  // raised gInModalState
    // The root page's reference to the window's print controller, while it holds one.
    std::shared_ptr<QXPrintController> mPrintController;
    size_t mPrintPage = 0;
    bool mFromScript = false;  // the print options were opened by a script's step
    bool mHandedOff = false;   // printing or the PDF took over from the options
    // The number pad's field, where it stands and the text it had when editing began.
    GtkWidget* mActiveField = nullptr;
    NumberField mActiveKind = kNoField;
    size_t mActivePage = 0, mActiveSection = 0, mActiveRow = 0;
    std::string mOriginalText;
};

}  // namespace Quarn
