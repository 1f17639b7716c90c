/*
 * Lists one folder of the device in a table and lets the user open, enter or delete its entries. A
 * reload walks the folder into fileDataArray, and each row index is then an index into that array,
 * so the selection and delete handlers check the row against it first. An entry with an empty
 * mName is a folder, and that one test decides between opening through the base class and pushing
 * another browser.
 */
#include "Mobile/QXClient-iPhone/Classes/Browser/LocalFileListBrowser.h"

#include "Platform/UI/Texts.h"

namespace Quarn {

LocalFileListBrowser::LocalFileListBrowser(SelectFileDelegate* d)
    : FileListViewController(Platform::UI::LocalizedString("MenuLocalFiles")) {
    delegate = d;
    // Without a Documents directory mDirectory stays null, and reloadFileList then shows an empty
    // list.
    if (Directory* documents = Directory::GetDirectory(Directory::kDocumentsDirectory))
        mDirectory = std::make_unique<Directory>(documents->GetUniversalPath());
    showFileAttributes = true;
}

LocalFileListBrowser::LocalFileListBrowser(const UniversalPath& folder, SelectFileDelegate* d)
    : FileListViewController(Platform::UI::LocalizedString("MenuLocalFiles")) {
    delegate = d;
    mDirectory = std::make_unique<Directory>(folder);
    showFileAttributes = true;
}

void LocalFileListBrowser::viewDidLoad() {
    FileListViewController::viewDidLoad();
    rowHeight = 60;
    reloadFileList();
}

void LocalFileListBrowser::reloadFileList() {
    createFileDataArray();
    fileListLoaded = false;
    BuildUniversalPathListFunctor collect;
    const Error error = mDirectory ? mDirectory->ProcessFiles(collect, 1) : Error(-1);
    // Set after a failed walk too, so a folder that cannot be read counts as loaded and empty.
    fileListLoaded = true;
    // A folder that cannot be read lists nothing.
    if (error == 0)
        for (const UniversalPath& path : collect.mList) fileDataArray.emplace_back(FileBrowserData::kFile, path);
    reloadData();
}

void LocalFileListBrowser::didSelectRow(size_t section, size_t row, bool heldDown) {
    if (row >= fileDataArray.size()) return;
    const UniversalPath path = fileDataArray[row].file;
    if (!path.mName.empty()) {
        FileListViewController::didSelectRow(section, row, heldDown);
        return;
    }
    // The new browser gets the same delegate, so a file chosen several folders down reaches the
    // same receiver.
    if (NavigationController* navigation = navigationController())
        navigation->pushViewController(std::make_shared<LocalFileListBrowser>(path, delegate), true);
}

void LocalFileListBrowser::commitDelete(size_t section, size_t row) {
    if (row >= fileDataArray.size()) return;
    const UniversalPath path = fileDataArray[row].file;
    if (path.mName.empty()) {
        // A folder goes only when empty: one drag must not take a tree of the user's files.
        Directory folder(path);
        if (folder.Delete() != 0) {
            // The folder is still there, so its row and array entry stay and the cell gets its
            // disclosure indicator back.
            if (HeldDownTableCell* cell = cellAt(section, row)) cell->SetAccessoryView(MakeDisclosureIndicator());
            return;
        }
    } else {
        (void)path.Delete();  // a failed delete shows again at the next reload
    }
    // The array shrinks before the shown row goes, to keep the indices matched: deleting row 1 of
    // 4 makes the old rows 2 and 3 rows 1 and 2.
    fileDataArray.erase(fileDataArray.begin() + long(row));
    deleteShownRow(section, row);
}

std::string LocalFileListBrowser::footerText(size_t section) {
    if (!fileDataArray.empty()) return Platform::UI::LocalizedString("BrowserSwipeToDelete");
    return FileListViewController::footerText(section);
}

}  // namespace Quarn
