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
    PF::WalkFolder(spec.c_str(), depth > 1, [&functor](const PF::FolderEntry& entry) {
        unistring posix;
        if (!posix.ConvertFromStdString(entry.mPath, 1)) return true;
        UniversalPath path;
        if (!path.SetCommandLineFormat(posix, entry.mIsFolder)) return true;  // too long for a device path
        if (!functor(path, entry.mIsFolder, entry.mIsInvisible)) return true;
        return functor(path);
    });
    return Error(0);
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
    static const DirectoryType kMoved[] = {kApplicationSupportDirectory, kDesktopDirectory, kDocumentsDirectory,
                                           kUserApplicationSupportDirectory, kCacheDirectory};
    for (DirectoryType type : kMoved) {
        Directory* cached = GetDirectory(type);
        cached->mUniversalPath = AskPlatform(type)->mUniversalPath;
    }
    Directory* temporary = GetTemporaryDirectory();
    temporary->mUniversalPath = PlatformGetTemporaryDirectory()->mUniversalPath;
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
