#pragma once
// The files opened last, most recent first, at most twenty, kept in the "RecentFiles"
// default as paths in user-entry form: a local file relative to the Documents folder, a
// hosted one as "qxnet:/address/host name/file" (the host's name for display only). The
// list screen opens an entry again or removes it.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Mobile/QXClient-iPhone/Classes/App/WrapperObjects.h"
#include "Mobile/QXClient-iPhone/Classes/Browser/TableViewController.h"

namespace Quarn {

class RCConnection;

class RecentFilesList : public TableViewController {
public:
    static constexpr size_t kMaxEntries = 20;

    // Records an opened file; a hosted file with the name its host's connection holds.
    static void addToRecentFileList(const UniversalPathObject& file, const RCConnection* host);
    // The same with the host's name given (none: a local file).
    static void addToRecentFileList(const UniversalPath& file, const std::optional<unistring>& hostName);
    // An entry of an older version: its container folder's identifier made the Documents
    // folder's.
    static void FixOldFilePath(UniversalPath& path, const UniversalPath& documents);
    // What an entry's row shows: "file (host)" for a hosted entry, else the last element
    // without "file:".
    static std::string EntryText(const std::string& entry);
    // The path an entry opens: a local one made absolute against the Documents folder (an
    // old absolute one repaired), a hosted one without its host-name element.
    static UniversalPath PathForEntry(const std::string& entry);

    RecentFilesList(bool header, bool footer);
    // The browser's list: no header, the footer, Done, titled "MenuRecentFiles".
    explicit RecentFilesList(SelectFileDelegate* delegate);

    void reloadFileList();
    void cancelAction();
    const std::vector<std::string>& recentFiles() const { return mRecentFiles; }
    // The row showing a spinner while its file opens (none: -1).
    long needsActivityIndicator = -1;
    SelectFileDelegate* delegate = nullptr;
    bool useButtonFont = false;

protected:
    void viewDidLoad() override;
    size_t numberOfRows(size_t) override { return mRecentFiles.size(); }
    void configureCell(size_t, size_t row, HeldDownTableCell& cell) override;
    std::string headerText(size_t) override;
    std::string footerText(size_t) override;
    void didSelectRow(size_t section, size_t row, bool heldDown) override;
    bool canDeleteRow(size_t, size_t) override { return true; }
    void commitDelete(size_t section, size_t row) override;

private:
    std::vector<std::string> mRecentFiles;
    bool mShowHeader = false;
    bool mShowFooter = false;
    bool mDoneButton = false;
};

}  // namespace Quarn
