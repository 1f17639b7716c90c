// Folders, special folders and temporary-file primitives over POSIX. Walks and removals
// work through directory descriptors opened with O_NOFOLLOW, so a symbolic link inside a
// tree is reported or unlinked and never entered.

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "Platform/Files/FileSystem.h"

namespace Quarn::Platform::Files {

namespace {

constexpr char kAppFolderName[] = "quarn";
constexpr int kMaxWalkLevels = 256;  // guards the stack and descriptors against deep trees

// O_NOFOLLOW refuses a link only at the last part of name; links in earlier parts are still
// followed. The walks therefore pass a single entry name relative to an open folder, which leaves
// no earlier part to be redirected.
int OpenFolderAt(int at, const char* name) {
    int fd;
    do {
        fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

struct NamedEntry {
    std::string mName;
    bool mIsFolder;
};

// Reads the entries of the folder open at fd (which it closes) without following links.
std::vector<NamedEntry> ReadEntries(int fd) {
    std::vector<NamedEntry> entries;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return entries;
    }
    while (struct dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        // The type is taken without following links, so a link to a folder counts as no folder. An
        // entry that cannot be examined is still listed, also as no folder.
        struct stat info;
        bool isFolder = ::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
        entries.push_back({std::move(name), isFolder});
    }
    ::closedir(dir);
    return entries;
}

bool Walk(int fd, const std::string& path, bool recursive, int level,
          const std::function<bool(const FolderEntry&)>& visit) {
    // ReadEntries closes fd, so a duplicate is kept for opening the subfolders. If the duplicate
    // cannot be had, this folder's entries are still reported but none is entered.
    int keep = recursive ? ::dup(fd) : -1;
    std::vector<NamedEntry> entries = ReadEntries(fd);
    bool goOn = true;
    // The whole listing is read before the first visit, so a visit may remove entries without
    // disturbing the reading. Each level then holds just one descriptor, keep, while its
    // subfolders are walked.
    for (const NamedEntry& entry : entries) {
        FolderEntry found;
        found.mPath = path.empty() || path.back() == '/' ? path + entry.mName : path + "/" + entry.mName;
        found.mIsFolder = entry.mIsFolder;
        found.mIsInvisible = entry.mName[0] == '.';
        if (!visit(found)) {
            goOn = false;
            break;
        }
        // The top folder is level 0, so folders at level 256 are still listed but their subfolders
        // are not entered.
        if (recursive && entry.mIsFolder && keep >= 0 && level < kMaxWalkLevels) {
            int child = OpenFolderAt(keep, entry.mName.c_str());
            // A subfolder that cannot be opened is passed over and the walk goes on; only a visit
            // that answered false ends it, and that false is handed up through all the levels.
            if (child >= 0 && !Walk(child, found.mPath, true, level + 1, visit)) {
                goOn = false;
                break;
            }
        }
    }
    if (keep >= 0) ::close(keep);
    return goOn;
}

// Empties the folder open at fd (closed here); 0 or the first errno met.
int RemoveContents(int fd, int level) {
    // Unlike Walk, which quietly stops descending, a tree that is too deep is an error here,
    // because its folders could not be emptied.
    if (level > kMaxWalkLevels) {
        ::close(fd);
        return ELOOP;
    }
    int keep = ::dup(fd);
    std::vector<NamedEntry> entries = ReadEntries(fd);
    if (keep < 0) return errno;
    int first = 0;
    for (const NamedEntry& entry : entries) {
        int result = 0;
        if (entry.mIsFolder) {
            int child = OpenFolderAt(keep, entry.mName.c_str());
            if (child < 0)
                result = errno;
            else
                result = RemoveContents(child, level + 1);
            // The subfolder is removed only once it is empty; trying after a failure would only
            // replace the real cause with ENOTEMPTY.
            if (result == 0 && ::unlinkat(keep, entry.mName.c_str(), AT_REMOVEDIR) != 0) result = errno;
        } else if (::unlinkat(keep, entry.mName.c_str(), 0) != 0) {
            result = errno;
        }
        // A failure does not end the loop: the remaining entries are still removed, and the first
        // errno is the one answered.
        if (first == 0) first = result;
    }
    ::close(keep);
    return first;
}

// Guards the two variables below. sRootRead tells "not asked yet" from "no root": both leave
// sDataRoot empty, but only the first lets DataRoot read the environment.
std::mutex sRootMutex;
bool sRootRead = false;
std::string sDataRoot;

// A relative value counts as unset, since its meaning would change with the working directory.
std::string AbsoluteEnvironment(const char* name) {
    const char* value = std::getenv(name);
    return value && value[0] == '/' ? std::string(value) : std::string();
}

// An empty folder stays empty instead of becoming "/name", so an unknown home folder reaches the
// caller as an empty path and not as a folder below the root.
std::string Join(const std::string& folder, const char* name) {
    if (folder.empty()) return std::string();
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Makes path a folder private to this user: created with 0700 when missing; an existing
// one must be a real folder owned by the user, and loses any access of others.
bool MakePrivate(const std::string& path) {
    if (path.empty()) return false;
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    // EEXIST says only that something has this name. Opening it without following links rejects a
    // file or a link, and the checks and the fchmod below then act on the very folder that was
    // opened, even if the name changes meanwhile.
    int fd = OpenFolderAt(AT_FDCWD, path.c_str());
    if (fd < 0) return false;
    struct stat info;
    bool ok = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
              ((info.st_mode & 077) == 0 || ::fchmod(fd, 0700) == 0);
    ::close(fd);
    return ok;
}

}  // namespace

// The errno of stat passes through, so a caller can tell a missing path (ENOENT) from one that is
// there but is no folder (ENOTDIR).
int FolderStatus(const std::string& path) {
    struct stat info;
    int status;
    do {
        status = ::stat(path.c_str(), &info);
    } while (status != 0 && errno == EINTR);
    if (status != 0) return errno;
    return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
}

int MakeFolder(const std::string& path, unsigned mode) {
    return ::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0 ? 0 : errno;
}

int RemoveFolder(const std::string& path) { return ::rmdir(path.c_str()) == 0 ? 0 : errno; }

void WalkFolder(const std::string& folder, bool recursive, const std::function<bool(const FolderEntry&)>& visit) {
    int fd = OpenFolderAt(AT_FDCWD, folder.c_str());
    if (fd < 0) return;
    // Trailing slashes go so that the reported paths hold a single separator: "/a/" reports
    // "/a/x". A lone "/" is kept.
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    Walk(fd, path, recursive, 0, visit);
}

int RemoveItem(const std::string& path) {
    struct stat info;
    // lstat makes a link to a folder take the unlink branch, so the link goes and the folder it
    // leads to stays.
    if (::lstat(path.c_str(), &info) != 0) return errno;
    if (!S_ISDIR(info.st_mode)) return ::unlink(path.c_str()) == 0 ? 0 : errno;
    int fd = OpenFolderAt(AT_FDCWD, path.c_str());
    if (fd < 0) return errno;
    if (int result = RemoveContents(fd, 0); result != 0) return result;
    return ::rmdir(path.c_str()) == 0 ? 0 : errno;
}

std::string ExecutableFolder() {
    char buffer[4096];
    ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) return std::string();
    // readlink writes no terminating zero, so the string is built from the length it answered.
    std::string path(buffer, static_cast<size_t>(length));
    std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos) return std::string();
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string HomeFolder() {
    std::string home = AbsoluteEnvironment("HOME");
    if (!home.empty()) return home;
    struct passwd entry;
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    // getpwuid_r answers 0 with a null found when the user has no entry, so both are tested.
    // pw_dir points into buffer, and the returned string copies it before the buffer goes.
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return std::string();
}

void SetDataRoot(const std::string& root) {
    std::lock_guard<std::mutex> lock(sRootMutex);
    sDataRoot = root;
    while (sDataRoot.size() > 1 && sDataRoot.back() == '/') sDataRoot.pop_back();
    // Marks the root as decided even when it is empty; otherwise the next DataRoot would bring
    // back the value of QX_DATA_ROOT.
    sRootRead = true;
}

std::string DataRoot() {
    std::lock_guard<std::mutex> lock(sRootMutex);
    // The environment is read once, on the first call, and not at all if SetDataRoot came before;
    // later changes to the variable have no effect.
    if (!sRootRead) {
        sDataRoot = AbsoluteEnvironment("QX_DATA_ROOT");
        while (sDataRoot.size() > 1 && sDataRoot.back() == '/') sDataRoot.pop_back();
        sRootRead = true;
    }
    return sDataRoot;
}

std::string DocumentsFolder() {
    if (std::string root = DataRoot(); !root.empty()) return Join(root, "Documents");
    std::string folder = AbsoluteEnvironment("XDG_DOCUMENTS_DIR");
    return folder.empty() ? Join(HomeFolder(), "Documents") : folder;
}

std::string DesktopFolder() {
    if (std::string root = DataRoot(); !root.empty()) return Join(root, "Desktop");
    std::string folder = AbsoluteEnvironment("XDG_DESKTOP_DIR");
    return folder.empty() ? Join(HomeFolder(), "Desktop") : folder;
}

std::string SupportFolder() {
    if (std::string root = DataRoot(); !root.empty()) return Join(root, "Support");
    std::string base = AbsoluteEnvironment("XDG_DATA_HOME");
    // The default applies only when the variable is unset or relative. With home "/home/u" the
    // result is "/home/u/.local/share/quarn".
    if (base.empty()) base = Join(HomeFolder(), ".local/share");
    return Join(base, kAppFolderName);
}

std::string CacheFolder() {
    if (std::string root = DataRoot(); !root.empty()) return Join(root, "Cache");
    std::string base = AbsoluteEnvironment("XDG_CACHE_HOME");
    if (base.empty()) base = Join(HomeFolder(), ".cache");
    return Join(base, kAppFolderName);
}

std::string PrivateTemporaryFolder() {
    if (std::string root = DataRoot(); !root.empty()) {
        // Makes only the last part of the root; if its parent is missing, MakePrivate fails below
        // and the answer is empty. With a data root set, no folder outside it is tried.
        if (FolderStatus(root) != 0) ::mkdir(root.c_str(), 0700);
        std::string folder = Join(root, "Temporary");
        return MakePrivate(folder) ? folder : std::string();
    }
    std::string runtime = AbsoluteEnvironment("XDG_RUNTIME_DIR");
    if (!runtime.empty()) {
        std::string folder = Join(runtime, kAppFolderName);
        if (MakePrivate(folder)) return folder;
    }
    std::string base = AbsoluteEnvironment("TMPDIR");
    if (base.empty() || FolderStatus(base) != 0) base = "/tmp";
    // The user's number keeps users apart in a shared folder: user 1000 gets "/tmp/quarn-1000".
    std::string folder = Join(base, kAppFolderName) + "-" + std::to_string(::geteuid());
    if (MakePrivate(folder)) return folder;
    // Someone else holds the usual name: a fresh private folder for this process.
    static std::mutex fallbackMutex;
    static std::string fallback;
    std::lock_guard<std::mutex> lock(fallbackMutex);
    // The folder made earlier is used again as long as it still passes the check, and MakePrivate
    // makes it anew if it was deleted. Only otherwise does mkdtemp choose a new name, writing it
    // over the X's in pattern.
    if (fallback.empty() || !MakePrivate(fallback)) {
        std::string pattern = folder + "-XXXXXX";
        fallback = ::mkdtemp(pattern.data()) ? pattern : std::string();
    }
    return fallback;
}

int CreateHeldFile(const std::string& path, unsigned mode) {
    int fd;
    do {
        // Read access is enough, because a shared lock needs a descriptor open for reading. O_EXCL
        // makes a name already taken fail with EEXIST instead of sharing that file.
        fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    // The zeroed fields matter: a length of 0 covers the whole file however it grows, and
    // open-file-description locks require l_pid to be 0.
    struct flock hold = {};
    hold.l_type = F_RDLCK;
    hold.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLK, &hold) != 0) {
        // Saved because close and unlink may overwrite the errno that the caller is to see.
        int failure = errno;
        ::close(fd);
        ::unlink(path.c_str());
        errno = failure;
        return -1;
    }
    // Another process's sweep may have taken the new file for a left-over one and removed
    // it before the mark was set: a mark on a file no longer at path marks nothing.
    struct stat held = {}, named = {};
    if (::fstat(fd, &held) != 0 || ::lstat(path.c_str(), &named) != 0 || held.st_dev != named.st_dev ||
        held.st_ino != named.st_ino) {
        ::close(fd);
        // EAGAIN tells the caller to try again with another name. Nothing is unlinked here, since
        // whatever is at path now is not the file made above.
        errno = EAGAIN;
        return -1;
    }
    return fd;
}

bool RemoveUnheldFile(const std::string& path) {
    int fd;
    do {
        // An exclusive lock needs write access, hence O_RDWR; a file this user cannot write is
        // therefore left alone.
        fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    // The exclusive mark keeps a creator from marking the file while it goes; a creator
    // that made it but has not marked it yet fails to, and takes another name.
    struct flock mark = {};
    mark.l_type = F_WRLCK;
    mark.l_whence = SEEK_SET;
    bool removed = false;
    struct stat opened = {}, named = {};
    // Neither lock waits, so a file in use is given up at once. The device and inode must match,
    // since path may have come to name another file after the open. The unlink comes before the
    // close, while both locks are still held.
    if (::fcntl(fd, F_OFD_SETLK, &mark) == 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 &&
        ::lstat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino)
        removed = ::unlink(path.c_str()) == 0;
    ::close(fd);
    return removed;
}

void ReleaseHeldFile(int descriptor) {
    if (descriptor >= 0) ::close(descriptor);
}

// Asks for the lock without taking it, so the answer may be out of date by the time it is used. To
// remove a file, use RemoveUnheldFile, which decides under the lock.
bool IsFileHeld(const std::string& path) {
    int fd;
    do {
        // O_NONBLOCK keeps the open from waiting for a writer when path is a named pipe.
        fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    struct flock probe = {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    // An exclusive probe conflicts with a shared mark. The kernel sets l_type to F_UNLCK when
    // nothing conflicts and otherwise describes the lock in the way. A failed query counts as
    // held, the cautious answer.
    bool held = ::fcntl(fd, F_OFD_GETLK, &probe) != 0 || probe.l_type != F_UNLCK;
    ::close(fd);
    return held;
}

bool RandomBytes(void* bytes, unsigned long count) {
    unsigned char* out = static_cast<unsigned char*>(bytes);
    while (count > 0) {
        // getrandom may deliver fewer bytes than asked, so the loop continues behind those
        // received. On failure the front of the buffer may already be filled, so the caller must
        // not use it.
        ssize_t got = ::getrandom(out, count, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        out += got;
        count -= static_cast<unsigned long>(got);
    }
    return true;
}

}  // namespace Quarn::Platform::Files
