#pragma once
// The file-system services the engine's file code needs beyond the plain POSIX calls:
// positioned writes with a test seam that simulates a full volume, the free space of a
// volume, and the platform's structured file errors.

#include <cstdint>
#include <functional>
#include <string>

namespace Quarn::Platform::Files {

// pwrite, except that while a write capacity is set for testing, a write beyond the
// bytes left fails like a full volume: the bytes that fit are written, then ENOSPC.
long PositionedWrite(int descriptor, const void* data, unsigned long count, int64_t position);

// Lets only bytes more bytes be written by PositionedWrite, process-wide; a negative
// value lifts the limit.
void SetWriteCapacityForTesting(int64_t bytes);
// The bytes the volume still takes, -1 when it is not limited.
int64_t WriteCapacityForTesting();

// The bytes available to the caller on the volume holding path; false when the
// volume cannot be asked.
bool FreeSpace(const std::string& path, int64_t& bytes);
// Makes FreeSpace answer bytes for every volume, as if all were that full; a negative
// value lifts it.
void SetFreeSpaceForTesting(int64_t bytes);

// fdatasync, except that while a failure is armed for testing, the syncs counted down
// to it fail with EIO (the file's pages are left as written).
int SyncData(int descriptor);
// Makes the sync after the next `after` ones fail, and every sync after that while
// `sticky`; a negative value disarms it.
void SetSyncFailureForTesting(int64_t after, bool sticky = false);

// The path with its folder's symbolic links resolved, and the file's own when it is one:
// the name the file has on its volume, whatever link led to it. The path itself when
// its folder cannot be resolved.
std::string ResolvedPath(const std::string& path);

// A structured failure of a file-system service: a domain and a code within it.
struct FileError {
    std::string mDomain;
    long mCode = 0;
};

// The domain whose codes are operating-system error numbers.
inline constexpr char kPOSIXErrorDomain[] = "POSIXErrorDomain";
// The domain of the file services' own codes below.
inline constexpr char kFileErrorDomain[] = "FileErrorDomain";

enum FileErrorCode : long {
    kFileNoSuchFile = 4,
    kFileLocking = 255,
    kFileRead = 256,
    kFileReadNoPermission = 257,
    kFileReadInvalidFileName = 258,
    kFileReadCorruptFile = 259,
    kFileReadNoSuchFile = 260,
    kFileWrite = 512,
    kFileWriteNoPermission = 513,
    kFileWriteInvalidFileName = 514,
    kFileWriteOutOfSpace = 640,
};


// ---- Folders ----

// 0 when path names a folder (symbolic links followed), ENOTDIR when something else is
// there, otherwise the errno of stat.
int FolderStatus(const std::string& path);
// mkdir with mode; 0 or errno.
int MakeFolder(const std::string& path, unsigned mode);
// rmdir; 0 or errno.
int RemoveFolder(const std::string& path);

// One entry met by WalkFolder: its full path, whether it is a folder (a symbolic link
// never counts as one) and whether its name begins with ".".
struct FolderEntry {
    std::string mPath;
    bool mIsFolder = false;
    bool mIsInvisible = false;
};

// Walks the entries below folder, each folder before its contents, descending into
// subfolders only when recursive; symbolic links are reported, never followed. The visit
// answers false to stop the walk. A folder that cannot be read yields no entries.
void WalkFolder(const std::string& folder, bool recursive, const std::function<bool(const FolderEntry&)>& visit);

// Removes what is at path: a file or link is unlinked, a folder is emptied and removed
// without following any symbolic link inside it. 0, or the first errno met.
int RemoveItem(const std::string& path);

// ---- Special folders ----

// The folder that holds the running program (from /proc/self/exe); empty when unknown.
std::string ExecutableFolder();
// The user's home folder ($HOME, else the password entry); empty when unknown.
std::string HomeFolder();

// Moves every per-user folder below one root (empty: back to the user's XDG folders).
// The environment variable QX_DATA_ROOT gives the start value.
void SetDataRoot(const std::string& root);
std::string DataRoot();

// The application's per-user folders: under the data root when one is set, else the
// XDG folders of the user (documents and desktop from XDG_DOCUMENTS_DIR and
// XDG_DESKTOP_DIR or the home folder, support below XDG_DATA_HOME, cache below
// XDG_CACHE_HOME). Not created.
std::string DocumentsFolder();
std::string DesktopFolder();
std::string SupportFolder();
std::string CacheFolder();

// This user's private temporary folder (mode 0700, owned by the user, not a symbolic
// link), made when missing: "Temporary" below the data root, else a folder of the user
// below XDG_RUNTIME_DIR or the system's temporary folder. Empty when none can be had.
std::string PrivateTemporaryFolder();

// ---- Temporary files ----

// Creates path with O_CREAT|O_EXCL|O_NOFOLLOW and mode, and answers its open descriptor
// holding a shared whole-file lock that marks the file as in use by a live instance
// (an open-file-description lock, released by the kernel when the holder dies); -1 with
// errno on failure.
int CreateHeldFile(const std::string& path, unsigned mode);
// Closes a descriptor answered by CreateHeldFile, dropping its mark.
void ReleaseHeldFile(int descriptor);
// Whether any open descriptor (in any process) holds the in-use lock of path.
bool IsFileHeld(const std::string& path);
// Removes path when no descriptor holds its in-use lock nor an flock on it, deciding
// and removing under an exclusive lock so that a live file cannot be marked meanwhile.
bool RemoveUnheldFile(const std::string& path);
// Fills bytes from the system's random source; false when it fails.
bool RandomBytes(void* bytes, unsigned long count);

}  // namespace Quarn::Platform::Files
