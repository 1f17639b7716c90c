// Durable writes and moves.

#include "Platform/Files/DurableFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace Quarn::Platform::Files {

namespace {

// Restarts the open when a signal interrupts it, and adds O_CLOEXEC so that a child program does
// not inherit the descriptor. The mode matters only when flags hold O_CREAT.
int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// One write may take only part of the bytes, so the loop goes on from where it stopped: of 100
// bytes with 60 taken, the next call offers the last 40. An empty input returns 0 without a call.
int WriteAll(int fd, const char* bytes, size_t count) {
    while (count > 0) {
        const ssize_t written = ::write(fd, bytes, count);
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // No progress and no errno: without this exit the loop could spin forever.
        if (written == 0) return EIO;
        bytes += written;
        count -= size_t(written);
    }
    return 0;
}

// "/a/b.txt" gives "/a", "/b.txt" gives "/" and a bare "b.txt" gives ".", so the result can always
// be opened as a folder.
std::string FolderOf(const std::string& path) {
    const std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Copies from to a new file at to, synced; the partial copy goes on failure.
int CopySynced(const std::string& from, const std::string& to) {
    const int in = OpenRetrying(from.c_str(), O_RDONLY | O_NOFOLLOW);
    if (in < 0) return errno;
    struct stat info = {};
    if (::fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(in);
        return EINVAL;
    }
    const int out = OpenRetrying(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, info.st_mode & 0777);
    if (out < 0) {
        // Kept before the close below, which may change errno.
        const int failure = errno;
        ::close(in);
        return failure;
    }
    int result = 0;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            result = errno;
            break;
        }
        if (got == 0) break;
        if ((result = WriteAll(out, buffer, size_t(got))) != 0) break;
    }
    if (result == 0 && ::fsync(out) != 0) result = errno;
    // The close runs even after a failure, but its error counts only when nothing failed earlier,
    // so the first cause is the one reported.
    if (::close(out) != 0 && result == 0) result = errno;
    ::close(in);
    if (result != 0) ::unlink(to.c_str());
    return result;
}

}  // namespace

int SyncFolder(const std::string& folder) {
    const int fd = OpenRetrying(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return errno;
    const int result = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return result;
}

int MakePrivateFolderPath(const std::string& folder) {
    if (folder.empty() || folder[0] != '/') return EINVAL;
    // Runs one past the last character so that the final part is made too: "/a/b" makes "/a" at
    // index 2 and "/a/b" at index 4. Parts that exist already are accepted here.
    for (std::string::size_type at = 1; at <= folder.size(); ++at) {
        if (at < folder.size() && folder[at] != '/') continue;
        const std::string part = folder.substr(0, at);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    }
    struct stat info = {};
    // lstat does not follow a link at the last part, so a link fails the S_ISDIR test even when it
    // leads to a folder.
    if (::lstat(folder.c_str(), &info) != 0) return errno;
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return ENOTDIR;
    if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return errno;
    return 0;
}

int WriteDurably(const std::string& path, const std::string& bytes, unsigned mode) {
    const std::string partial = path + ".partial";
    ::unlink(partial.c_str());
    const int fd = OpenRetrying(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode_t(mode));
    if (fd < 0) return errno;
    int result = WriteAll(fd, bytes.data(), bytes.size());
    // The data must reach the disk before the rename; otherwise a crash could leave path naming a
    // file with missing content.
    if (result == 0 && ::fsync(fd) != 0) result = errno;
    if (::close(fd) != 0 && result == 0) result = errno;
    if (result == 0 && ::rename(partial.c_str(), path.c_str()) != 0) result = errno;
    if (result != 0) {
        ::unlink(partial.c_str());
        return result;
    }
    // The rename is an entry in the folder, so it lasts through a crash only once the folder is
    // synced.
    return SyncFolder(FolderOf(path));
}

int MoveDurably(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) == 0) {
        // Both folders changed, so both are synced even if the first sync fails; the destination's
        // error wins.
        const int target = SyncFolder(FolderOf(to));
        const int source = SyncFolder(FolderOf(from));
        return target != 0 ? target : source;
    }
    if (errno != EXDEV) return errno;
    // Across volumes: the copy is whole on disk before the source goes.
    const std::string partial = to + ".partial";
    if (const int copied = CopySynced(from, partial); copied != 0) return copied;
    if (::rename(partial.c_str(), to.c_str()) != 0) {
        const int failure = errno;
        ::unlink(partial.c_str());
        return failure;
    }
    // The new name must be on disk before the source is unlinked, or a crash between the two could
    // lose both names.
    if (const int synced = SyncFolder(FolderOf(to)); synced != 0) return synced;
    if (::unlink(from.c_str()) != 0) return errno;
    return SyncFolder(FolderOf(from));
}

}  // namespace Quarn::Platform::Files
