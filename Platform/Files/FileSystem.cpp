#include "Platform/Files/FileSystem.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace Quarn::Platform::Files {

namespace {
std::atomic<int64_t> sWriteCapacity{-1};
}

void SetWriteCapacityForTesting(int64_t bytes) { sWriteCapacity = bytes < 0 ? -1 : bytes; }

long PositionedWrite(int descriptor, const void* data, unsigned long count, int64_t position) {
    int64_t capacity = sWriteCapacity.load();
    while (capacity >= 0) {
        if (capacity == 0 && count > 0) {
            errno = ENOSPC;
            return -1;
        }
        unsigned long allowed = uint64_t(capacity) < count ? static_cast<unsigned long>(capacity) : count;
        if (sWriteCapacity.compare_exchange_weak(capacity, capacity - int64_t(allowed))) {
            count = allowed;
            break;
        }
    }
    return static_cast<long>(::pwrite(descriptor, data, count, static_cast<off_t>(position)));
}

bool FreeSpace(const std::string& path, int64_t& bytes) {
    struct statvfs info;
    int status;
    do {
        status = ::statvfs(path.c_str(), &info);
    } while (status != 0 && errno == EINTR);
    if (status != 0) return false;
    bytes = static_cast<int64_t>(info.f_bavail) * static_cast<int64_t>(info.f_frsize);
    return true;
}

}  // namespace Quarn::Platform::Files
