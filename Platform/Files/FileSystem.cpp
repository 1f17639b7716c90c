/*
 * Wraps pwrite, fdatasync and statvfs with process-wide settings through which tests simulate a
 * full volume or a failing sync, and resolves paths through symbolic links. A setting of -1 is
 * off, and the setters turn any negative value into it. The write capacity and the sync countdown
 * are claimed by compare-and-exchange before the system call runs, so concurrent callers cannot
 * spend the same byte or count twice.
 */
#include "Platform/Files/FileSystem.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace Quarn::Platform::Files {

namespace {
std::atomic<int64_t> sWriteCapacity{-1};
std::atomic<int64_t> sSyncsBeforeFailure{-1};
std::atomic<int64_t> sFreeSpace{-1};
std::atomic<bool> sSyncFailureSticky{false};

std::string RealPathOf(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}
}  // namespace

void SetSyncFailureForTesting(int64_t after, bool sticky) {
    // Stored before the count, so that a sync that sees the new count also sees its flag.
    sSyncFailureSticky = sticky;
    sSyncsBeforeFailure = after < 0 ? -1 : after;
}

int SyncData(int descriptor) {
    for (int64_t left = sSyncsBeforeFailure.load(); left >= 0;) {
        // With after = 2 the count goes 2, 1, 0 over two real syncs; the third finds 0 and fails.
        // It then drops to -1, or stays at 0 when sticky so that later syncs fail too.
        const int64_t next = left > 0 ? left - 1 : (sSyncFailureSticky.load() ? 0 : -1);
        if (!sSyncsBeforeFailure.compare_exchange_weak(left, next)) continue;
        if (left == 0) {
            errno = EIO;
            return -1;
        }
        break;
    }
    int status;
    do {
        status = ::fdatasync(descriptor);
    } while (status != 0 && errno == EINTR);
    return status;
}

std::string ResolvedPath(const std::string& path) {
    if (std::string whole = RealPathOf(path); !whole.empty()) return whole;
    // Not there yet: the folder's real path and the name.
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string real = RealPathOf(folder);
    // A path ending in "/" has no name to append and is answered unchanged.
    if (real.empty() || name.empty()) return path;
    return real == "/" ? "/" + name : real + "/" + name;
}

void SetWriteCapacityForTesting(int64_t bytes) { sWriteCapacity = bytes < 0 ? -1 : bytes; }

int64_t WriteCapacityForTesting() { return sWriteCapacity.load(); }

long PositionedWrite(int descriptor, const void* data, unsigned long count, int64_t position) {
    int64_t capacity = sWriteCapacity.load();
    while (capacity >= 0) {
        if (capacity == 0 && count > 0) {
            errno = ENOSPC;
            return -1;
        }
        // With 10 bytes left, a write of 16 is cut to 10 and the next one gets ENOSPC. A failed
        // exchange reloads capacity, and the loop decides again.
        unsigned long allowed = uint64_t(capacity) < count ? static_cast<unsigned long>(capacity) : count;
        if (sWriteCapacity.compare_exchange_weak(capacity, capacity - int64_t(allowed))) {
            count = allowed;
            break;
        }
    }
    return static_cast<long>(::pwrite(descriptor, data, count, static_cast<off_t>(position)));
}

void SetFreeSpaceForTesting(int64_t bytes) { sFreeSpace = bytes < 0 ? -1 : bytes; }

bool FreeSpace(const std::string& path, int64_t& bytes) {
    if (const int64_t pretended = sFreeSpace.load(); pretended >= 0) {
        bytes = pretended;
        return true;
    }
    struct statvfs info;
    int status;
    do {
        status = ::statvfs(path.c_str(), &info);
    } while (status != 0 && errno == EINTR);
    if (status != 0) return false;
    // f_bavail counts units of f_frsize: 1000 units of 4096 are 4096000 bytes.
    bytes = static_cast<int64_t>(info.f_bavail) * static_cast<int64_t>(info.f_frsize);
    return true;
}

}  // namespace Quarn::Platform::Files
