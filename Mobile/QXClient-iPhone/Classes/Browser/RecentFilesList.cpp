/*
 * Keeps the list of recently opened files in the user defaults and shows it as a table. Recording
 * a file turns its path into an entry string, puts it first and drops its duplicate; PathForEntry
 * turns such a string back into a path that can be opened. The screen works on mRecentFiles, a
 * copy read by reloadFileList, so a change to the stored list shows only after that call. Choosing
 * a row marks it with a spinner and passes the path to the delegate.
 */
#include "Mobile/QXClient-iPhone/Classes/Browser/RecentFilesList.h"

#include "HBAM/Remote/RCConnection.h"
#include "Mobile/QXClient-iPhone/Classes/App/CurrentUIState.h"
#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"
#include "Mobile/QXClient-iPhone/Classes/Session/KeychainItem.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/UI/Texts.h"
#include "Support/Files/Directory.h"

namespace Quarn {
namespace {

using Platform::Settings::DefaultsValue;
using Platform::Settings::UserDefaults;

constexpr char kKey[] = "RecentFiles";

UniversalPath Documents() {
    Directory* documents = Directory::GetDirectory(Directory::kDocumentsDirectory);
    // An empty path stands for a missing Documents directory.
    return documents ? documents->GetUniversalPath() : UniversalPath();
}

std::vector<std::string> Stored() {
    std::vector<std::string> out;
    for (const DefaultsValue& v : UserDefaults::Standard().ArrayForKey(kKey))
        if (const std::string* s = v.Get<std::string>()) out.push_back(*s);
    return out;
}

void Store(const std::vector<std::string>& entries) {
    DefaultsValue::Array array;
    for (const std::string& e : entries) array.emplace_back(e);
    UserDefaults::Standard().SetObject(kKey, std::move(array));
}

// Case is ignored, so "Notes" and "notes" count as one entry.
bool SameEntry(const std::string& a, const std::string& b) {
    return GetUnistringValue(a).CaseInsensitiveEqual(GetUnistringValue(b));
}

// The container identifier of a path: the element after "Applications" when the one after
// it is "Documents"; empty when there is none.
unistring ContainerID(const UniversalPath& path, unsigned long& position) {
    const unsigned long count = path.CountPathElements();
    if (count < 3) return unistring();
    // Elements count from 1, and the bound keeps i + 2 within the path. In
    // /var/Applications/ABC/Documents/x the match is at i = 2, so position becomes 3 and "ABC" is
    // returned. Without a match position is left as it was.
    for (unsigned long i = 1; i + 2 <= count; ++i) {
        if (path.GetPathElement(i) == GetUnistringValue("Applications") &&
            path.GetPathElement(i + 2) == GetUnistringValue("Documents")) {
            position = i + 1;
            return path.GetPathElement(i + 1);
        }
    }
    return unistring();
}

// Empty parts are kept: "a//b" gives "a", "" and "b". Text without a slash comes back as a single
// part, so the result is never empty.
std::vector<std::string> SplitSlash(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t at; (at = text.find('/', start)) != std::string::npos; start = at + 1) parts.push_back(text.substr(start, at - start));
    parts.push_back(text.substr(start));
    return parts;
}

}  // namespace

void RecentFilesList::FixOldFilePath(UniversalPath& path, const UniversalPath& documents) {
    if (path.mPath.CaseInsensitiveEqual(documents.mPath)) return;
    unsigned long at = 0, documentsAt = 0;
    const unistring mine = ContainerID(path, at);
    const unistring theirs = ContainerID(documents, documentsAt);
    // Needs an identifier on both sides, and they must differ. With Documents at
    // /Applications/NEW/Documents, the path /Applications/OLD/Documents/a becomes
    // /Applications/NEW/Documents/a.
    if (!mine.empty() && !theirs.empty() && !(mine == theirs)) path.SetPathElement(at, theirs);
}

void RecentFilesList::addToRecentFileList(const UniversalPathObject& file, const RCConnection* host) {
    if (!file.filePath()) return;
    std::optional<unistring> name;
    // Without a host the name stays unset, and the file is recorded as a local one.
    if (host) name = host->mPeerHostName;
    addToRecentFileList(*file.filePath(), name);
}

void RecentFilesList::addToRecentFileList(const UniversalPath& file, const std::optional<unistring>& hostName) {
    const UniversalPath documents = Documents();
    UniversalPath p = file;
    if (hostName) {
        const unistring sep(1, UniversalPath::kCharPathSeparator);
        // Only the folder part is rebuilt, as first element, then host name; the file's own name
        // stays in mName. PathForEntry takes the host name out again.
        p.mPath = sep + file.GetPathElement(1) + sep + *hostName + sep;
        // The saved login of the file, when there is one, is labelled with the host's name.
        const std::string service = StringWithUnistring(GetNormalizedPath(file).GetUserEntryFormat());
        if (auto item = Keychain<KeychainGenericPasswordItem>::matchingItemWithAttribute(
                "service", Platform::Security::SecretValue::Text(service))) {
            const std::string label = StringWithUnistring(file.mName) + " (" + StringWithUnistring(*hostName) + ")";
            // Written only when it differs, which spares the keychain an update each time the same
            // file is opened.
            if (item->label() != label) item->setLabel(label);
        }
    } else if (p.IsAbsolute()) {
        (void)p.SetRelativeTo(documents);  // left as it is when it cannot be
    }
    const std::string entry = StringWithUnistring(p.GetUserEntryFormat());
    const std::vector<std::string> current = Stored();
    // An entry already in first place needs no rewrite; the stored spelling stays even if the case
    // differs.
    if (!current.empty() && !current[0].empty() && SameEntry(current[0], entry)) return;
    std::vector<std::string> next{entry};
    // The new entry takes the first place. With 20 others stored the last one falls off; if the
    // entry was already among the 20, its old copy is skipped and the other 19 all stay.
    for (size_t i = 0; i < current.size() && next.size() < kMaxEntries; ++i) {
        UniversalPath q;
        q.SetUserEntryFormat(GetUnistringValue(current[i]));
        if (q.IsAbsolute() && !(q.mType == UniversalPath::kType_QXNet)) {
            // An absolute local entry is repaired and made relative before the comparison;
            // otherwise it would not match the relative form of the same file and would be listed
            // twice.
            FixOldFilePath(q, documents);
            (void)q.SetRelativeTo(documents);
            const std::string s = StringWithUnistring(q.GetUserEntryFormat());
            if (!SameEntry(s, entry)) next.push_back(s);
        } else if (!SameEntry(current[i], entry)) {
            next.push_back(current[i]);
        }
    }
    Store(next);
}

std::string RecentFilesList::EntryText(const std::string& entry) {
    if (entry.rfind("qxnet:", 0) == 0) {
        const std::vector<std::string> parts = SplitSlash(entry);
        // "qxnet:/addr/Office/Sales" splits into "qxnet:", "addr", "Office" and "Sales", and shows
        // as "Sales (Office)".
        if (parts.size() >= 2) return parts[parts.size() - 1] + " (" + parts[parts.size() - 2] + ")";
    }
    // "file:Work/Plan" gives "Plan" at the slash; "file:Plan" has no slash, so the whole entry is
    // taken and the five characters of the prefix are cut off next.
    std::string last = entry.substr(entry.rfind('/') == std::string::npos ? 0 : entry.rfind('/') + 1);
    if (last.rfind("file:", 0) == 0) last = last.substr(5);
    return last;
}

UniversalPath RecentFilesList::PathForEntry(const std::string& entry) {
    UniversalPath p;
    p.SetUserEntryFormat(GetUnistringValue(entry));
    if (!(p.mType == UniversalPath::kType_QXNet)) {
        const UniversalPath documents = Documents();
        if (p.IsRelative()) (void)p.SetAbsoluteFrom(documents);
        else FixOldFilePath(p, documents);
    } else {
        const unistring sep(1, UniversalPath::kCharPathSeparator);
        // Keeps just the first element as the folder, so "/addr/Office/" becomes "/addr/".
        p.mPath = sep + p.GetPathElement(1) + sep;
    }
    return p;
}

RecentFilesList::RecentFilesList(bool header, bool footer)
    : TableViewController(), mShowHeader(header), mShowFooter(footer) {
    // Read here and not in viewDidLoad, so recentFiles() and the row count are right before the
    // view exists.
    reloadFileList();
}

RecentFilesList::RecentFilesList(SelectFileDelegate* d) : RecentFilesList(false, true) {
    delegate = d;
    mDoneButton = true;
    setTitle(Platform::UI::LocalizedString("MenuRecentFiles"));
}

void RecentFilesList::viewDidLoad() {
    if (mDoneButton) setRightButton(MakeBarButton(Platform::UI::LocalizedString("Done"), [this] { cancelAction(); }));
}

void RecentFilesList::reloadFileList() {
    mRecentFiles = Stored();
    // Also ends the spinner, though rows already on screen change only when the table is reloaded.
    needsActivityIndicator = -1;
}

void RecentFilesList::cancelAction() {
    // A null file tells the delegate that the user chose nothing.
    if (delegate) delegate->didSelectFile(nullptr);
}

void RecentFilesList::configureCell(size_t, size_t row, HeldDownTableCell& cell) {
    if (row >= mRecentFiles.size()) return;
    cell.SetText(EntryText(mRecentFiles[row]));
    // The cut falls in the middle, so a long row keeps both the start of the file name and the
    // host at its end.
    gtk_label_set_ellipsize(GTK_LABEL(cell.TextLabel()), PANGO_ELLIPSIZE_MIDDLE);
    if (useButtonFont) gtk_widget_add_css_class(cell.TextLabel(), "title-4");
    SetActivityIndicator(cell, long(row) == needsActivityIndicator);
}

std::string RecentFilesList::headerText(size_t) { return mShowHeader ? Platform::UI::LocalizedString("MenuRecentFiles") : ""; }

std::string RecentFilesList::footerText(size_t) {
    return mShowFooter ? Platform::UI::LocalizedString("BrowserSwipeToDelete") : "";
}

void RecentFilesList::didSelectRow(size_t, size_t row, bool heldDown) {
    if (row >= mRecentFiles.size()) return;
    const UniversalPath path = PathForEntry(mRecentFiles[row]);
    DBAuthenticationInfo login;
    if (heldDown) login.mFlags = 4;
    // Set before the reload, because configureCell compares each row with it to place the spinner;
    // at -1 no row matches.
    needsActivityIndicator = long(row);
    reloadData();
    auto chosen = std::make_shared<UniversalPathObject>(&path, &login);
    if (delegate) delegate->didSelectFile(chosen);
}

void RecentFilesList::commitDelete(size_t section, size_t row) {
    if (row >= mRecentFiles.size()) return;
    std::vector<std::string> rest = mRecentFiles;
    rest.erase(rest.begin() + long(row));
    // Only the entry is removed, not the file. The list is stored first, since reloadFileList
    // reads it back, and mRecentFiles is already one shorter when the shown row goes.
    Store(rest);
    reloadFileList();
    deleteShownRow(section, row);
}

}  // namespace Quarn
