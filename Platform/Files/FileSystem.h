#pragma once
// The file-system services the engine's file code needs beyond the plain POSIX calls:
// positioned writes with a test seam that simulates a full volume, the free space of a
// volume, and the platform's structured file errors.

#include <cstdint>
#include <string>

namespace Quarn::Platform::Files {

// pwrite, except that while a write capacity is set for testing, a write beyond the
// bytes left fails like a full volume: the bytes that fit are written, then ENOSPC.
long PositionedWrite(int descriptor, const void* data, unsigned long count, int64_t position);

// Lets only bytes more bytes be written by PositionedWrite, process-wide; a negative
// value lifts the limit.
void SetWriteCapacityForTesting(int64_t bytes);

// The bytes available to the caller on the volume holding path; false when the
// volume cannot be asked.
bool FreeSpace(const std::string& path, int64_t& bytes);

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

}  // namespace Quarn::Platform::Files
