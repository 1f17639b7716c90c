/*
 * Shows a vector of row models as a table and hands the picked entry to the delegate. A subclass
 * such as the host list fills fileDataArray and then sets fileListLoaded; until that flag is set
 * the table has no rows and the footer shows the waiting text. Rows are drawn through
 * layoutTableViewCell, and a tap wraps the row's path in a UniversalPathObject. Cancelling takes
 * the same delegate route with a null file.
 */
#include "Mobile/QXClient-iPhone/Classes/Browser/FileListViewController.h"

#include <sys/stat.h>

#include <ctime>

#include "Mobile/QXClient-iPhone/Classes/App/CurrentUIState.h"
#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"
#include "Platform/UI/Texts.h"

namespace Quarn {
namespace {

std::string L(const char* key) { return Platform::UI::LocalizedString(key); }

std::string Lower(std::string text) {
    // std::tolower is undefined for negative values, which bytes above 127 become where char is
    // signed, hence the cast.
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Size and modification time of a local entry, "" when it cannot be read.
std::string Attributes(const UniversalPath& path) {
    if (path.mType == UniversalPath::kType_QXNet) return "";
    const std::string file = path.GetOSCommandLineFormat();
    struct stat info {};
    if (file.empty() || stat(file.c_str(), &info) != 0) return "";
    char when[64];
    struct tm local {};
    localtime_r(&info.st_mtime, &local);
    // Medium date, short time.
    std::strftime(when, sizeof when, "%b %e, %Y %H:%M", &local);
    return StringWithByteCount(double(info.st_size)) + "   " + when;
}

}  // namespace

std::string FileListRowText(const UniversalPath& path) {
    if (path.mName.empty()) {
        // With three elements, index 2 is read. A count of 0 is caught first, because count is
        // unsigned and count - 1 would wrap.
        const unsigned long count = path.CountPathElements();
        return count ? StringWithUnistring(path.GetPathElement(count - 1)) : "";
    }
    const std::string name = StringWithUnistring(path.mName);
    const size_t dot = name.rfind('.');
    // The last dot decides, so "a.b.QX7" shows as "a.b". A dot at position 0 does not count: a
    // file named ".usr" keeps its name instead of showing an empty row.
    if (dot != std::string::npos && dot > 0) {
        const std::string extension = Lower(name.substr(dot));
        if (extension == ".qx7" || extension == ".usr") return name.substr(0, dot);
    }
    return name;
}

FileListViewController::FileListViewController(const std::string& title) : TableViewController(title) {
    fileDataArray.reserve(10);
    lazyRows = true;
}

void FileListViewController::viewDidLoad() {
    setRightButton(MakeBarButton(L("Done"), [this] { cancelAction(); }));
}

void FileListViewController::createFileDataArray() { fileDataArray.clear(); }

bool FileListViewController::areFilesAvailable() const {
    for (const FileBrowserData& row : fileDataArray)
        if (row.type == FileBrowserData::kFile) return true;
    return false;
}

void FileListViewController::cancelAction() {
    // Null tells the delegate that nothing was chosen.
    if (delegate) delegate->didSelectFile(nullptr);
}

void FileListViewController::layoutTableViewCell(HeldDownTableCell& cell, const FileBrowserData& model) {
    // This row is made without a path, so it is settled before the path is looked at.
    if (model.type == FileBrowserData::kOpenByName) {
        cell.SetText(L("BrowserHiddenFileTitle"));
        cell.SetAccessoryView(MakeDisclosureIndicator());
        return;
    }
    cell.SetText(FileListRowText(model.file));
    if (model.file.mName.empty()) {
        // A folder leads to its own list.
        if (showFileAttributes) cell.SetDetailText("");
        cell.SetAccessoryView(MakeDisclosureIndicator());
        return;
    }
    if (showFileAttributes) cell.SetDetailText(Attributes(model.file));
    cell.SetAccessoryView(nullptr);
}

void FileListViewController::configureCell(size_t, size_t row, HeldDownTableCell& cell) {
    if (row < fileDataArray.size()) layoutTableViewCell(cell, fileDataArray[row]);
}

std::string FileListViewController::footerText(size_t) {
    // Folders and the open-by-name row are no files.
    if (!fileListLoaded) return L("BrowserWaiting");
    // Stricter than areFilesAvailable, which counts folders too: a list holding one folder and no
    // files still gets the no-files text.
    bool files = false;
    for (const FileBrowserData& row : fileDataArray)
        if (row.type == FileBrowserData::kFile && !row.file.mName.empty()) files = true;
    return files ? "" : L("BrowserNoFiles");
}

void FileListViewController::didSelectRow(size_t, size_t row, bool heldDown) {
    if (row >= fileDataArray.size() || fileDataArray[row].type != FileBrowserData::kFile) return;
    DBAuthenticationInfo login;
    if (heldDown) login.mFlags = 4;
    auto chosen = std::make_shared<UniversalPathObject>(&fileDataArray[row].file, &login);
    // The spinner goes on before the delegate is told, since the delegate may dismiss this list in
    // its answer, as the home screen does.
    if (HeldDownTableCell* cell = cellAt(0, row)) SetActivityIndicator(*cell, true);
    if (delegate) delegate->didSelectFile(chosen);
}

}  // namespace Quarn
