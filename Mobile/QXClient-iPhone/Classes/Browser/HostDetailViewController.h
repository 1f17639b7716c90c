#pragma once
// The host editor: a saved host's address and name, with Save (only with an address) and
// Cancel; the delegate is told the host, or nothing when cancelled.

#include <memory>

#include "Mobile/QXClient-iPhone/Classes/Browser/HostFileListBrowser.h"
#include "Mobile/QXClient-iPhone/Classes/Browser/NavigationController.h"

namespace Quarn {

class HostDetailViewController : public ViewController {
public:
    // Presents the editor for the host (null: a new one) in a navigation controller of
    // its own over the window; answers the editor.
    static std::shared_ptr<HostDetailViewController> presentForParentController(
        std::shared_ptr<SavedHost> host, HostDetailViewControllerDelegate* delegate);

    explicit HostDetailViewController(std::shared_ptr<SavedHost> host);
    HostDetailViewControllerDelegate* delegate = nullptr;  // not owned

    void updateEnabling();
    void saveAction();
    void dismissAction();
    GtkWidget* hostNameField() const { return mNameField; }
    GtkWidget* hostAddressField() const { return mAddressField; }

protected:
    GtkWidget* loadView() override;
    void viewDidAppear(bool animated) override;

private:
    void Finish(std::shared_ptr<SavedHost> answer);
    std::shared_ptr<SavedHost> mHost;
    GtkWidget* mNameField = nullptr;
    GtkWidget* mAddressField = nullptr;
    bool mFinished = false;
};

// The text with every "…" taken off both ends.
std::string TrimEllipsis(const std::string& text);

}  // namespace Quarn
