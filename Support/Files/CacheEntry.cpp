/*
 * Moves a cached object between a malloc block and a file on disk, and tidies up the folders
 * around that file. Saving checks the folders below mBaseFolder for links, makes the missing ones,
 * then creates, locks and writes a new file; restoring repeats the check, locks and reads the
 * file, and compares digests. The file-local helpers wrap system calls so that an interrupted call
 * is retried and a link at the last path element is not followed. mFilePath ties the steps
 * together: saving or SetActualPath sets it, restoring reads from it, and RemoveFile clears it.
 * mBaseFolder bounds both the link check and the removal of folders; when it is empty, neither
 * happens.
 */
#include "Support/Files/CacheEntry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <string>

#include "Platform/Files/FileSystem.h"
#include "Support/Files/Directory.h"
#include "Support/Files/File.h"

namespace Quarn {

namespace {

constexpr mode_t kCacheFileMode = 0600;  // cached objects are the user's own
constexpr unsigned short kSlash = '/';
constexpr int kUTF8 = 1;

UniversalPath FromCommandLine(const unistring& text) {
    UniversalPath path;
    path.SetCommandLineFormat(text);
    return path;
}

// The device path of a file; empty when it has no name or no device form.
std::string DevicePath(const UniversalPath& path) {
    return path.mName.empty() ? std::string() : path.GetOSCommandLineFormat();
}

// lstat: what is at the path itself, a link never followed.
bool LinkStatus(const std::string& device, struct stat& info) {
    // An empty device path fails here without a system call and leaves errno untouched. After a
    // failed lstat, errno holds the reason, which CheckFoldersBelow reads to tell a missing folder
    // from other failures.
    if (device.empty()) return false;
    int status;
    do {
        status = ::lstat(device.c_str(), &info);
    } while (status != 0 && errno == EINTR);
    return status == 0;
}

// The size of the regular file at path; false for nothing, a folder, a link or a device.
bool RegularFileAt(const UniversalPath& path, int64_t& size) {
    struct stat info;
    if (!LinkStatus(DevicePath(path), info) || !S_ISREG(info.st_mode)) return false;
    size = info.st_size;
    return true;
}

int OpenRetrying(const std::string& device, int flags, mode_t mode = 0) {
    int descriptor;
    do {
        // O_NOFOLLOW makes the open fail on a link at the last element only; links in the folders
        // above are CheckFoldersBelow's business. O_NONBLOCK keeps the open from hanging if the
        // path turns out to be a FIFO with nobody at the other end.
        descriptor = ::open(device.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, mode);
    } while (descriptor < 0 && errno == EINTR);
    return descriptor;
}

// The whole-file lock a File takes when it opens, without waiting.
bool LockWithoutWaiting(int descriptor, int operation) {
    int status;
    do {
        // LOCK_NB turns a conflicting lock into an immediate failure, so a file in use elsewhere
        // gives an error and not a stall. The lock goes away when the descriptor is closed, so no
        // path unlocks explicitly.
        status = ::flock(descriptor, operation | LOCK_NB);
    } while (status != 0 && errno == EINTR);
    return status == 0;
}

// Writes from offset 0 and carries on after a short write: if 100 bytes are asked for and 60 go
// out, the next turn writes 40 at offset 60. A count of 0 succeeds without touching bytes, which
// may then be null.
bool WriteAll(int descriptor, const unsigned char* bytes, uint32_t count) {
    uint32_t total = 0;
    while (total < count) {
        long put = Platform::Files::PositionedWrite(descriptor, bytes + total, count - total, int64_t(total));
        if (put < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // Zero counts as failure too, since a write that makes no progress would otherwise repeat
        // forever.
        if (put <= 0) return false;
        total += static_cast<uint32_t>(put);
    }
    return true;
}

// The bytes read from offset 0, fewer only at the end of the file or on an error.
uint32_t ReadAll(int descriptor, unsigned char* bytes, uint32_t count) {
    uint32_t total = 0;
    while (total < count) {
        ssize_t got = ::pread(descriptor, bytes + total, count - total, static_cast<off_t>(total));
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) break;
        total += static_cast<uint32_t>(got);
    }
    return total;
}

}  // namespace

unistring DigestText(const void* bytes, uint32_t size) {
    CRCContext context;
    context.Update(bytes, size);
    CRC digest;
    context.Finalize(digest);
    return CRC::ConvertDataToBase16String(digest.mBytes, sizeof digest.mBytes);
}

// Hashes the text through the unistring overload of Update, not as a raw memory block, so the
// result need not equal DigestText over the same text's storage.
CRC unistringMD5(const unistring& text) {
    CRCContext context;
    context.Update(text);
    CRC digest;
    context.Finalize(digest);
    return digest;
}

bool AnythingAt(const UniversalPath& path) {
    struct stat info;
    return LinkStatus(DevicePath(path), info);
}

// Looks at each folder between base and the last element, from the top down. With base "/c" and
// path "/c/a/b/f" it tests "/c/a" and "/c/a/b"; neither "/c" itself nor "f" is examined.
Error CheckFoldersBelow(const unistring& base, const unistring& path) {
    if (base.empty()) return Error(0);
    unistring start = base;
    // The added slash makes the prefix end at an element boundary, so "/cache2/f" does not pass as
    // lying below "/cache".
    if (start.back() != kSlash) start += kSlash;
    if (path.size() < start.size() || unistring(path, 0, start.size()) != start) return Error(20402);
    for (size_t slash = path.find(kSlash, start.size()); slash != unistring::npos;
         slash = path.find(kSlash, slash + 1)) {
        std::string device;
        if (!unistring(path, 0, slash).ConvertToStdString(device, kUTF8)) return Error(20402);
        struct stat info;
        // Once one folder is missing, nothing can exist below it, so the walk can stop with
        // success.
        if (!LinkStatus(device, info)) return errno == ENOENT ? Error(0) : Error(20402);
        if (!S_ISDIR(info.st_mode)) return Error(20402);
    }
    return Error(0);
}

// The unknown value is the largest possible one, so a caller that compares it with the space it
// needs does not take a failed query for a full disk.
uint64_t GetAvailableSpaceOnVolume(const unistring& path) {
    const uint64_t unknown = std::numeric_limits<uint64_t>::max();
    if (path.empty()) return unknown;
    std::string bytes;
    if (!path.ConvertToStdString(bytes, 0)) return unknown;
    int64_t space = 0;
    if (!Platform::Files::FreeSpace(bytes, space) || space < 0) return unknown;
    return static_cast<uint64_t>(space);
}

// Splits the path into a root that must already exist and elements that are created as needed. The
// root runs to the first slash, or for "/Volumes/Disk/x/f" to the slash at index 13, so that an
// unmounted volume gives 20500 instead of a plain folder under /Volumes. On failure, file stays
// cleared, but folders made so far remain.
Error CreateDirectoriesForPath(const unistring& path, UniversalPath& file) {
    file.Clear();
    const unsigned short slash = '/';
    size_t rootEnd = unistring::npos;
    for (size_t i = 0; i < path.size(); ++i)
        if (path[i] == slash) {
            rootEnd = i;
            break;
        }
    static const char kVolumes[] = "/Volumes/";
    bool volumes = path.size() >= 9;
    for (size_t i = 0; volumes && i < 9; ++i) volumes = path[i] == static_cast<unsigned short>(kVolumes[i]);
    if (volumes) {
        rootEnd = unistring::npos;
        for (size_t i = 9; i < path.size(); ++i)
            if (path[i] == slash) {
                rootEnd = i;
                break;
            }
    }
    if (rootEnd == unistring::npos) return Error(20500);
    Directory folder(FromCommandLine(unistring(path, 0, rootEnd + 1)));
    if (!folder.Exists()) return Error(20500);
    size_t start = rootEnd + 1;
    for (;;) {
        size_t end = unistring::npos;
        for (size_t i = start; i < path.size(); ++i)
            if (path[i] == slash) {
                end = i;
                break;
            }
        if (end == unistring::npos) break;
        unistring element(path, start, end - start);
        // Doubled slashes give empty elements, which are skipped: "/a//b" is treated as "/a/b".
        if (!element.empty()) {
            folder.SetToChild(element);
            // Only a folder made here gets mode 0700; one that already existed keeps its
            // permissions.
            if (!folder.Exists()) {
                if (Error error = folder.Create(); error != 0) return error;
                std::string device;
                if (folder.GetUniversalPath().GetCommandLineFormat().ConvertToStdString(device, 1))
                    ::chmod(device.c_str(), 0700);
            }
        }
        start = end + 1;
    }
    // A path ending in a slash leaves an empty name here, which DevicePath turns into an empty
    // string and SaveDataToFile into 20402.
    file = folder.MakeUniversalPath(unistring(path, start));
    return Error(0);
}

CacheEntry::CacheEntry() = default;

CacheEntry::CacheEntry(void* data, uint32_t size)
    : mData(static_cast<unsigned char*>(data)), mSize(size), mState(kCacheEntryInMemory) {
    mDigest = DigestText(data, size);
}

CacheEntry::~CacheEntry() { FreeData(); }

// Leaves mSize and mState alone, so callers that change the entry's state must set them. A second
// call is harmless because mData is null by then and free ignores null.
void CacheEntry::FreeData() {
    std::free(mData);
    mData = nullptr;
    mDigest.clear();
}

// The caller must take a copy of mData beforehand: afterwards the entry no longer knows the block,
// and its destructor will not free it.
void CacheEntry::DetachData() {
    mData = nullptr;
    mDigest.clear();
}

Error CacheEntry::SaveDataToFile() {
    // This comes before any folder is created, so that new folders are not made through a link.
    if (Error error = CheckFoldersBelow(mBaseFolder, mKey); error != 0) return error;
    UniversalPath path;
    if (Error error = CreateDirectoriesForPath(mKey, path); error != 0) return error;
    const std::string device = DevicePath(path);
    if (device.empty()) return Error(20402);
    // Gives an early 20406 for an occupied path. Something may still appear after this test, which
    // is why the create below is exclusive as well.
    if (AnythingAt(path)) return Error(20406);
    // Exclusive and without following: a link planted at the path, even a dangling one,
    // fails the create instead of receiving the bytes.
    int descriptor = OpenRetrying(device, O_WRONLY | O_CREAT | O_EXCL, kCacheFileMode);
    if (descriptor < 0) return errno == EEXIST || errno == ELOOP ? Error(20406) : Error(20402);
    Error result(0);
    if (!LockWithoutWaiting(descriptor, LOCK_EX))
        result = Error(20402);
    else if (!WriteAll(descriptor, mData, mSize))
        result = Error(20409);
    // A close can report a write error that was held back until then, so it counts as a failed
    // save, unless an earlier error is already recorded.
    if (::close(descriptor) != 0 && errno != EINTR && result == 0) result = Error(20409);
    if (result != 0) {
        ::unlink(device.c_str());
        RemoveDirectoriesForFile(path);
        return result;
    }
    // From here on both names hold the path as UniversalPath spells it, which may differ from the
    // text mKey came in with. mState is not changed here.
    mFilePath = path.GetCommandLineFormat();
    mKey = mFilePath;
    return Error(0);
}

Error CacheEntry::RestoreItemFromFile(const unistring& expectedDigest) {
    UniversalPath path = FromCommandLine(mFilePath);
    int64_t size = 0;
    // Separates the two failures: 20405 means no regular file is there, 20408 that there is one
    // but it can't be used.
    if (!RegularFileAt(path, size)) return Error(20405);
    if (CheckFoldersBelow(mBaseFolder, mFilePath) != 0) return Error(20408);
    int descriptor = OpenRetrying(DevicePath(path), O_RDONLY);
    if (descriptor < 0) return Error(20408);
    // The size of the file opened, which may not be the one looked at a moment ago.
    struct stat info;
    if (!LockWithoutWaiting(descriptor, LOCK_SH) || ::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_size < 0 || info.st_size > off_t(std::numeric_limits<uint32_t>::max())) {
        // Objects are at most 4 GiB - 1 bytes: a larger file is not one of the cache's.
        ::close(descriptor);
        return Error(20408);
    }
    mSize = static_cast<uint32_t>(info.st_size);
    FreeData();
    // malloc(0) may return null, which would look like running out of memory, so an empty file
    // gets a block of one byte.
    mData = static_cast<unsigned char*>(std::malloc(mSize ? mSize : 1));
    if (!mData) {
        ::close(descriptor);
        return Error(2);
    }
    uint32_t got = ReadAll(descriptor, mData, mSize);
    ::close(descriptor);
    if (got < mSize) {
        FreeData();
        return Error(20408);
    }
    mDigest = DigestText(mData, mSize);
    // An empty expected digest skips the comparison. On a mismatch the block is dropped but the
    // file and mFilePath stay, so RemoveFile can still delete it.
    if (!expectedDigest.empty() && expectedDigest != mDigest) {
        FreeData();
        return Error(824);
    }
    return Error(0);
}

void CacheEntry::SetActualPath(const unistring& path) {
    mFilePath = path;
    mKey = path;
    // With no base folder, a later RemoveFile deletes just the file and leaves its folders in
    // place.
    mBaseFolder.clear();
    FreeData();
    int64_t size = 0;
    if (RegularFileAt(FromCommandLine(path), size) && size >= 0 &&
        size <= int64_t(std::numeric_limits<uint32_t>::max())) {
        mSize = static_cast<uint32_t>(size);
        mState = kCacheEntryOnDisk;
        mRemoveWhenReleased = false;
    } else {
        mState = kCacheEntryNone;
    }
}

Error CacheEntry::RemoveFile() {
    if (mFilePath.empty()) return Error(0);
    // The path is copied and forgotten before anything is deleted, so a repeated call returns 0 at
    // the top. A missing file, or a folder at the path, also gives 0.
    const unistring text = mFilePath;
    UniversalPath path = FromCommandLine(text);
    mFilePath.clear();
    const std::string device = DevicePath(path);
    struct stat info;
    if (!LinkStatus(device, info) || S_ISDIR(info.st_mode)) return Error(0);
    if (CheckFoldersBelow(mBaseFolder, text) != 0) return Error(-1);
    // unlink takes a link itself, never what it points at.
    if (::unlink(device.c_str()) != 0) return errno == ENOENT ? Error(0) : Error(-1);
    RemoveDirectoriesForFile(path);
    return Error(0);
}

// Climbs from the file's folder and stops at the first one that will not delete. With base "/c/"
// and file "/c/a/b/f" it tries "/c/a/b/", then "/c/a/"; "/c/" is no longer than the base, so it
// ends there.
void CacheEntry::RemoveDirectoriesForFile(const UniversalPath& file) {
    if (mBaseFolder.empty()) return;
    // The base is a folder whether or not its text ends in a slash.
    UniversalPath basePath;
    if (!basePath.SetCommandLineFormat(mBaseFolder, true)) return;
    const unistring baseText = basePath.GetCommandLineFormat();
    if (baseText.empty()) return;
    UniversalPath currentPath(file);
    currentPath.mName.clear();
    for (int guard = 0; guard < 4096; ++guard) {
        // Only folders strictly below the base, compared exactly as the device sees them.
        const unistring currentText = currentPath.GetCommandLineFormat();
        if (currentText.size() <= baseText.size() || unistring(currentText, 0, baseText.size()) != baseText) return;
        if (Directory(currentPath).Delete() != 0) return;
        currentPath.SetToParent();
    }
}

}  // namespace Quarn
