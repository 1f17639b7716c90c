#pragma once
// The window selector: every window of the session as a page of a horizontal strip, the
// oldest first and the frontmost last, with its name and layout above and buttons to close
// it or open another like it; a tap on the current page's picture brings its window to the
// front. It works on a list of the windows taken on the engine thread (when shown and after
// each close or new window); what it asks of the windows it posts there, by window id.
// Its file button shows the file browser over it; the selector hears back from the browser
// and from the open request of the file chosen.

#include <gtk/gtk.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "Mobile/QXClient-iPhone/Classes/Browser/HomeViewController.h"

namespace Quarn {

class NavigationController;

class WindowSelector;
// The selector on screen, or null.
extern std::atomic<WindowSelector*> gWindowSelector;

// The strip's arithmetic, for pages kPageWidth apart.
namespace SelectorGeometry {
// Page p shows the window at index count - 1 - p of the session's list (frontmost first).
inline int WindowIndexForPage(int page, int count) { return count - 1 - page; }
// The last page shown; the one before the hidden frontmost window when it is hidden.
inline int TopWindowPageIndex(int count, bool hideTopWindow) { return count + (hideTopWindow ? 0 : 1) - 2; }
// The page a drag released at offset x settles on: forward once a quarter of the next page
// shows, back at once.
int SnapPage(double offsetX, double pageWidth, int initialPage, int pages);
// The buttons' alpha of a page d points from the centre, and its picture's.
double ButtonAlpha(double distance);
double PictureAlpha(double distance);
}  // namespace SelectorGeometry

class WindowSelector final : public OpenFileChooser {
public:
    // Tags of the template page's views and the toolbar's file item.
    enum : int { kPictureTag = 99, kCloseTag = 97, kNewWindowTag = 96, kFilesTag = 95, kStripTag = 94 };
    static constexpr double kPageWidth = 220;
    static constexpr double kPictureWidth = 180;
    static constexpr double kPictureHeight = 270;

    struct WindowInfo {
        int id = 0;
        std::string name;
        std::string layout;
        bool canClose = true;
        bool canOpenAnother = true;
        // The file's custom menus take closing or a new window over: the command goes to them.
        bool closeOverridden = false;
        bool newOverridden = false;
    };

    WindowSelector();
    ~WindowSelector();
    WindowSelector(const WindowSelector&) = delete;
    WindowSelector& operator=(const WindowSelector&) = delete;

    // Shows the selector over the application (main thread); nothing without a window.
    static void Present();
    void dismissController();
    GtkWidget* view() const { return mView; }
    int currentPage() const { return mCurrentPage; }

    // A window was opened elsewhere while the selector is up: the strip moves on to an
    // empty page at its end, then to the new frontmost window's page, and that window is
    // brought forward as the selector goes.
    void showNewWindowAnimationAndExit();
    // A file was opened whose window already existed: the frontmost window is brought
    // forward as the selector goes.
    void selectTopWindowAndExit();
    // The file browser over the selector, which hears what is chosen; no prompt.
    void openFileBrowser();
    // The browser's answer: it goes; a file is opened while the selector takes no touches.
    void didSelectFile(const std::shared_ptr<UniversalPathObject>& file) override;
    // The chosen file gave no window: the selector takes touches again and stays.
    void cancelledOpenFile() override;
    // The file browser while it is shown, else null.
    NavigationController* fileBrowser() const;

private:
    // Takes the window list on the engine thread, then lays the pages out on the main one.
    void Refresh(int page);
    void Rebuild(std::vector<WindowInfo> windows, int page);
    void setCurrentPage(int page, bool animated);
    void loadVisiblePages();
    void setTitleForPage();
    void snapToPosition();
    void selectWindow(int page);
    void closeWindow();
    void newWindow();
    // Closes the selector and sends the command to the window's custom menus.
    void DispatchOverridden(int windowID, int command);
    void closeAll();
    void dismissFileBrowser();
    void setWindowButtonsHidden(bool hidden, int page);
    // The new-window and bring-forward animations after their first stage: a pass through
    // the engine thread (so that the list taken next has every window opened before), the
    // list again on the frontmost window's page, and, a moment later, that window forward.
    void showNewWindowStage2();
    void showNewWindowStage4();
    double StripOffset() const;

    GtkWidget* mView = nullptr;
    GtkWidget* mTitle = nullptr;
    GtkWidget* mSubtitle = nullptr;
    GtkWidget* mStrip = nullptr;
    GtkWidget* mFixed = nullptr;
    GtkWidget* mPageControl = nullptr;
    std::vector<GtkWidget*> mPages;
    std::vector<WindowInfo> mWindows;  // by the session's index, frontmost first
    int mCurrentPage = 0;
    int mInitialPageOnDrag = 0;
    bool mSetting = false;
    bool mLeaving = false;
    bool mExitOnRebuild = false;  // the next list ends the new-window animation
    guint mExitSource = 0;        // the pending zoom into the frontmost window
    NavigationController* mBrowser = nullptr;
};

}  // namespace Quarn
