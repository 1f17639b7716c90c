// The POSIX half of Directory and of UniversalPath's deletion, and where the special
// folders are on this system.

#include <cerrno>
#include <string>

#include "Platform/Files/FileSystem.h"
#include "Support/Files/Directory.h"

namespace Quarn {

namespace {
namespace PF = Platform::Files;

std::unique_ptr<Directory> FolderFromText(const std::string& text) {
    auto folder = std::make_unique<Directory>(UniversalPath());
    if (!text.empty()) {
        unistring posix;
        if (posix.ConvertFromStdString(text, 1)) folder->mUniversalPath.SetCommandLineFormat(posix, true);
        folder->mUniversalPath.mName.clear();
    }
    return folder;
}
}  // namespace

Error Directory::PlatformExists(const FilePlatformSpec& spec) {
    int status = PF::FolderStatus(spec.c_str());
    if (status == ENOTDIR) return Error(20405);
    return ConvertUnixError(status);
}

Error Directory::PlatformCreate(const FilePlatformSpec& spec) {
    return ConvertUnixError(PF::MakeFolder(spec.c_str(), 0775));
}

Error Directory::PlatformDelete(const FilePlatformSpec& spec) { return ConvertUnixError(PF::RemoveFolder(spec.c_str())); }

Error Directory::PlatformProcessFiles(const FilePlatformSpec& spec, ForEachFileFunctor& functor, unsigned short,
                                      unsigned short depth) {
    UniversalPath root;
    if (Error error = root.Set(spec); error != 0) return error;
    if (!root.mName.empty()) {
        root.mPath += root.mName;
        root.mPath.push_back(UniversalPath::kCharPathSeparator);
        root.mName.clear();
    }
    // Entries the portable form cannot name exactly (not UTF-8, holding the path units,
    // too long) are left out and make the walk fail once it is over, so that no caller
    // takes a partial walk for a whole one.
    Error refused(0);
    PF::WalkFolder(spec.c_str(), depth > 1, [&](const PF::FolderEntry& entry) {
        UniversalPath path;
        FilePlatformSpec entrySpec(entry.mPath.c_str());
        Error error = path.Set(entrySpec);
        if (error == 0 && entry.mIsFolder) {
            path.mPath += path.mName;
            path.mPath.push_back(UniversalPath::kCharPathSeparator);
            path.mName.clear();
        }
        FilePlatformSpec check;
        if (error == 0) error = path.MakePlatformSpec(check, true);
        // Every entry lies below the walked folder and steps up nowhere.
        if (error == 0 && (path.mPath.compare(0, root.mPath.size(), root.mPath) != 0 ||
                           path.mPath.find(UniversalPath::kCharParentDirectory, root.mPath.size()) != unistring::npos))
            error = Error(20403);
        if (error != 0) {
            if (refused == 0) refused = error;
            return true;
        }
        if (!functor(path, entry.mIsFolder, entry.mIsInvisible)) return true;
        return functor(path);
    });
    return refused;
}

std::unique_ptr<Directory> Directory::PlatformGetDirectory(DirectoryType type) {
    switch (type) {
        case kDesktopDirectory: return FolderFromText(PF::DesktopFolder());
        case kDocumentsDirectory: return FolderFromText(PF::DocumentsFolder());
        case kUserApplicationSupportDirectory: return FolderFromText(PF::SupportFolder());
        case kRootDirectory: return FolderFromText("/");
        case kCacheDirectory: return FolderFromText(PF::CacheFolder());
        default: return FolderFromText(std::string());
    }
}

std::unique_ptr<Directory> Directory::PlatformGetExecutableDirectory() { return FolderFromText(PF::ExecutableFolder()); }

std::unique_ptr<Directory> Directory::PlatformGetApplicationDirectory() {
    return FolderFromText(PF::ExecutableFolder());
}

std::unique_ptr<Directory> Directory::PlatformGetApplicationSupportDirectory() {
    return FolderFromText(PF::SupportFolder());
}

std::unique_ptr<Directory> Directory::PlatformGetHomeDirectory() { return FolderFromText(PF::HomeFolder()); }

std::unique_ptr<Directory> Directory::PlatformGetLocalizedDirectory(int&, bool) {
    // No resource bundles with localisations here: the program's own folder.
    return PlatformGetApplicationDirectory();
}

std::unique_ptr<Directory> Directory::PlatformGetTemporaryDirectory() {
    return FolderFromText(PF::PrivateTemporaryFolder());
}

void Directory::SetDataRoot(const UniversalPath& root) {
    UniversalPath folder = Directory(root).mUniversalPath;  // a file's path gives its folder
    PF::SetDataRoot(folder.mPath.empty() ? std::string() : folder.GetOSCommandLineFormat());
    RefreshCaches();
}

Error UniversalPath::PlatformDelete() const {
    bool isFolder = false;
    if (!Exists(isFolder)) return Error(0);
    FilePlatformSpec spec;
    if (MakePlatformSpec(spec, true) != 0) return Error(0);
    std::string path = spec.c_str();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    PF::FileError failure{PF::kPOSIXErrorDomain, PF::RemoveItem(path)};
    return failure.mCode == 0 ? Error(0) : ConvertNSError(&failure);
}

}  // namespace Quarn
