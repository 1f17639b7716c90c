#pragma once
// The common base of the file lists (a local folder's, a host's): one section of rows, each
// a FileBrowserData; a chosen file goes to the delegate as a UniversalPathObject.

#include <string>
#include <vector>

#include "Mobile/QXClient-iPhone/Classes/App/WrapperObjects.h"
#include "Mobile/QXClient-iPhone/Classes/Browser/TableViewController.h"
#include "Support/Files/UniversalPath.h"

namespace Quarn {

struct FileBrowserData {
    enum Type : int { kFile = 1, kOpenByName = 2 };
    explicit FileBrowserData(int t) : type(t) {}
    FileBrowserData(int t, const UniversalPath& path) : type(t), file(path) {}
    int type;
    UniversalPath file;
};

// What a file row shows: the name without a ".qx7" or ".usr" extension (in any case),
// else the whole name; a folder (no name) its path's last element.
std::string FileListRowText(const UniversalPath& path);

class FileListViewController : public TableViewController {
public:
    explicit FileListViewController(const std::string& title);

    std::vector<FileBrowserData> fileDataArray;
    bool fileListLoaded = false;
    bool showFileIcon = false;
    bool showFileAttributes = false;
    SelectFileDelegate* delegate = nullptr;  // not owned

    // Replaces the rows by none.
    virtual void createFileDataArray();
    // Whether any row is a file or folder entry.
    bool areFilesAvailable() const;
    void cancelAction();
    // Fills a row from its model.
    void layoutTableViewCell(HeldDownTableCell& cell, const FileBrowserData& model);

protected:
    void viewDidLoad() override;
    size_t numberOfRows(size_t) override { return fileListLoaded ? fileDataArray.size() : 0; }
    void configureCell(size_t, size_t row, HeldDownTableCell& cell) override;
    std::string footerText(size_t) override;
    // A type-1 row goes to the delegate (held down: asking for the account).
    void didSelectRow(size_t section, size_t row, bool heldDown) override;
};

}  // namespace Quarn
