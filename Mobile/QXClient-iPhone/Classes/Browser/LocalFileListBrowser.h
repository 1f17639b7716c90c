#pragma once
// The entries of a folder on the device, by default the Documents folder: a file opens
// through the delegate, a folder pushes its own list, a drag to the left deletes.

#include <memory>

#include "Mobile/QXClient-iPhone/Classes/Browser/FileListViewController.h"
#include "Support/Files/Directory.h"

namespace Quarn {

// The folder walk's collector: every path it is given, in order.
class BuildUniversalPathListFunctor : public ForEachFileFunctor {
public:
    using ForEachFileFunctor::operator();
    bool operator()(const UniversalPath& entry) override {
        mList.push_back(entry);
        return true;
    }
    std::vector<UniversalPath> mList;
};

class LocalFileListBrowser : public FileListViewController {
public:
    // The Documents folder's list.
    explicit LocalFileListBrowser(SelectFileDelegate* delegate);
    LocalFileListBrowser(const UniversalPath& folder, SelectFileDelegate* delegate);

    void reloadFileList();
    void willDismissChildController() { reloadFileList(); }
    Directory* directory() const { return mDirectory.get(); }

protected:
    void viewDidLoad() override;
    void didSelectRow(size_t section, size_t row, bool heldDown) override;
    bool canDeleteRow(size_t, size_t) override { return true; }
    void commitDelete(size_t section, size_t row) override;
    std::string footerText(size_t section) override;

private:
    std::unique_ptr<Directory> mDirectory;
};

}  // namespace Quarn
