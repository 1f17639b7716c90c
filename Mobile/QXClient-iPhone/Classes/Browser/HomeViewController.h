#pragma once
// The screen shown while no window is open: the recent files and a toolbar that opens the
// file and host browser or help. A chosen file is opened through the application; while it
// opens the screen takes no touches.

#include <memory>

#include "Mobile/QXClient-iPhone/Classes/App/WrapperObjects.h"
#include "Mobile/QXClient-iPhone/Classes/Browser/RecentFilesList.h"

namespace Quarn {

class NavigationController;

// What a chooser is told back by the open request: the open did not give a window.
// Choosers register while they live (main thread), so that a late answer to one that went
// meanwhile is dropped.
class OpenFileChooser : public SelectFileDelegate {
public:
    virtual void cancelledOpenFile() = 0;
    static bool IsAlive(const OpenFileChooser* chooser);

protected:
    OpenFileChooser();
    ~OpenFileChooser();
};

class HomeViewController : public OpenFileChooser {
public:
    HomeViewController();
    virtual ~HomeViewController();
    HomeViewController(const HomeViewController&) = delete;
    HomeViewController& operator=(const HomeViewController&) = delete;

    GtkWidget* view() const { return mView; }
    RecentFilesList& recentFilesList() { return *mRecentFilesList; }

    void didSelectFile(const std::shared_ptr<UniversalPathObject>& file) override;
    void cancelledOpenFile() override;
    void resetActivityIndicator();
    void showFileBrowser();
    void showHelp();
    // The file browser while it is shown, else null.
    NavigationController* fileBrowser() const;

private:
    GtkWidget* mView;
    GtkWidget* mToolbar;
    std::shared_ptr<RecentFilesList> mRecentFilesList;
    NavigationController* mBrowser = nullptr;
};

}  // namespace Quarn
