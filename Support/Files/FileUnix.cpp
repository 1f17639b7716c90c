// The POSIX half of File. Whole-file advisory locks are taken with flock right after
// the open, without waiting; a conflict closes the new descriptor and fails the open.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <new>

#include "Platform/Files/FileSystem.h"
#include "Support/Files/File.h"
#include "Support/Runtime/Task.h"

namespace Quarn {

namespace {
// The smallest copy buffer, and the fallback when a larger one cannot be allocated.
constexpr uint32_t kMinCopyBuffer = 65536;

// A signal during the open gives EINTR with nothing opened, so the call is repeated; another
// failure goes back as -1 with errno. O_CLOEXEC matters for the locks too: a flock lock belongs to
// the open file, and a program started with an inherited descriptor would keep it held after this
// one is closed.
int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
    int descriptor;
    do {
        descriptor = ::open(path, flags | O_CLOEXEC, mode);
    } while (descriptor < 0 && errno == EINTR);
    return descriptor;
}

int LockRetrying(int descriptor, int operation) {
    int status;
    do {
        // LOCK_NB makes a conflict come back at once as EWOULDBLOCK, which the callers turn into
        // 20402; the loop repeats only for signals.
        status = ::flock(descriptor, operation | LOCK_NB);
    } while (status != 0 && errno == EINTR);
    return status;
}

int StatRetrying(const char* path, struct stat& info) {
    int status;
    do {
        status = ::stat(path, &info);
    } while (status != 0 && errno == EINTR);
    return status;
}

// Whether the bytes [position, position + count) can be addressed in a file: no offset
// before 0, none past the 64-bit limit.
bool InFileRange(int64_t position, uint32_t count) { return position >= 0 && position <= INT64_MAX - int64_t(count); }

// Reads up to count bytes at position; -1 with errno on failure, else the bytes read
// (fewer only at the end of the file).
long ReadFully(int descriptor, void* buffer, unsigned long count, int64_t position) {
    unsigned long total = 0;
    char* bytes = static_cast<char*>(buffer);
    while (total < count) {
        // pread takes its position from the call and leaves the descriptor's own offset alone.
        // After 100 of 300 bytes from position 1000, the next round asks for 200 at 1100.
        ssize_t got = ::pread(descriptor, bytes + total, count - total, static_cast<off_t>(position + int64_t(total)));
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return -1;
        }
        if (got == 0) break;
        total += static_cast<unsigned long>(got);
    }
    return static_cast<long>(total);
}

// Writes all count bytes at position; false with errno when any of them could not be.
bool WriteFully(int descriptor, const void* data, unsigned long count, int64_t position) {
    unsigned long total = 0;
    const char* bytes = static_cast<const char*>(data);
    while (total < count) {
        long put = Platform::Files::PositionedWrite(descriptor, bytes + total, count - total, position + int64_t(total));
        if (put < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return false;
        }
        // Repeating a write that takes nothing could go on forever. Such a result sets no errno,
        // so one is supplied for the callers to convert.
        if (put == 0) {
            errno = EIO;
            return false;
        }
        total += static_cast<unsigned long>(put);
    }
    return true;
}
}  // namespace

Error File::PlatformInitialize() { return Error(0); }
Error File::PlatformTerminate() { return Error(0); }

// Opens the file and stores the descriptor only once the lock is held; a refusal leaves
// mDescriptor and the seek mark as they were. Two kReadPermission opens share the lock, while
// LOCK_EX conflicts with readers and writers alike.
Error File::PlatformOpen(Permission permission) {
    FilePlatformSpec spec;
    if (Error error = mUniversalPath.MakePlatformSpec(spec, true); error != 0) return error;
    int access, lock = 0;
    switch (permission) {
        case kReadPermission: access = O_RDONLY, lock = LOCK_SH; break;
        case kWritePermission: access = O_WRONLY, lock = LOCK_EX; break;
        case kReadWritePermission:
        case kExclusivePermission: access = O_RDWR, lock = LOCK_EX; break;
        case kReadWriteNoLockPermission: access = O_RDWR; break;
        default: access = O_RDONLY; break;
    }
    // O_NONBLOCK keeps the open of a FIFO from waiting for its other end.
    int descriptor = OpenRetrying(spec.c_str(), access | O_NONBLOCK);
    if (descriptor < 0) {
        mIsOpen = false;
        return ConvertUnixError(errno, 0);
    }
    if (lock != 0 && LockRetrying(descriptor, lock) != 0) {
        // Saved first, because close may overwrite errno.
        int lockError = errno;
        ::close(descriptor);
        mIsOpen = false;
        // Someone else holds the file locked: access is refused, as for a protected file.
        return lockError == EWOULDBLOCK ? Error(20402) : ConvertUnixError(lockError, 0);
    }
    mDescriptor = descriptor;
    // Reads and writes pass explicit positions, so the object keeps its own mark in place of the
    // system's offset.
    mSeekMark.store(0, std::memory_order_relaxed);
    mIsOpen = true;
    mReadOnly = access == O_RDONLY;
    return Error(0);
}

// Creates the file, or empties an existing one. The permissions apply only to a newly made file,
// and the umask still takes bits away. flock treats each open separately, so a lock this object
// holds on the same file through mDescriptor also refuses the call with 20402.
Error File::PlatformCreate(const QuadChar& type, const QuadChar& creator, const uint32_t* permissions) {
    FilePlatformSpec spec;
    if (Error error = mUniversalPath.MakePlatformSpec(spec, true); error != 0) return error;
    mode_t mode = static_cast<mode_t>(permissions ? *permissions : kDefaultFilePermissions);
    // Opened without truncation and emptied only once its lock is held, so a file
    // someone else holds locked is never cut; a descriptor of this object stays as it is.
    int descriptor = OpenRetrying(spec.c_str(), O_RDWR | O_CREAT | O_NONBLOCK, mode);
    if (descriptor < 0) return ConvertUnixError(errno, 0);
    int status = LockRetrying(descriptor, LOCK_EX);
    if (status == 0) {
        do {
            status = ::ftruncate(descriptor, 0);
        } while (status != 0 && errno == EINTR);
    }
    if (status != 0) {
        int failure = errno;
        ::close(descriptor);
        return failure == EWOULDBLOCK ? Error(20402) : ConvertUnixError(failure, 0);
    }
    SetCreator(creator);
    SetType(type);
    // Linux has released the descriptor even after EINTR, so that result counts as closed.
    if (::close(descriptor) != 0 && errno != EINTR) return ConvertUnixError(errno, 0);
    return Error(0);
}

Error File::PlatformClose() {
    // Linux releases the descriptor even when close fails, so it is never closed twice.
    int status = ::close(mDescriptor);
    if (status == 0) return Error(0);
    int failure = errno;
    if (failure != EBADF) mDescriptor = -1;
    return ConvertUnixError(failure, 0);
}

// In a file of 100 bytes, a request for 60 at position 80 sets countRead to 20 and answers 20401,
// and those 20 bytes are valid. When the system reports a failure, countRead is left untouched.
Error File::PlatformReadSync(void* buffer, uint32_t count, int64_t position, uint32_t* countRead) {
    if (!InFileRange(position, count)) return ConvertUnixError(EINVAL, static_cast<uint64_t>(position));
    long got = ReadFully(mDescriptor, buffer, count, position);
    if (got < 0) return ConvertUnixError(errno, static_cast<uint64_t>(position));
    mSeekMark.store(position + int64_t(count), std::memory_order_relaxed);
    if (countRead) *countRead = static_cast<uint32_t>(got);
    return static_cast<uint32_t>(got) >= count ? Error(0) : Error(20401);
}

// Sets countWritten only when all count bytes went out. A failure can come after part of the data
// has reached the file; the seek mark then stays where it was.
Error File::PlatformWriteSync(const void* data, uint32_t count, int64_t position, uint32_t* countWritten) {
    if (!InFileRange(position, count)) return ConvertUnixError(EINVAL, static_cast<uint64_t>(position));
    if (!WriteFully(mDescriptor, data, count, position))
        return ConvertUnixError(errno, static_cast<uint64_t>(position));
    mSeekMark.store(position + int64_t(count), std::memory_order_relaxed);
    if (countWritten) *countWritten = count;
    return Error(0);
}

// For an open file this also moves the seek mark to the end, so a following kSeekFromCurrent
// counts from there; PlatformGetLength leaves the mark alone. If the file is closed or fstat
// fails, the path is asked instead, and a folder is refused with 20405.
Error File::PlatformGetEOF(int64_t* length) const {
    if (mIsOpen) {
        struct stat info;
        if (::fstat(mDescriptor, &info) == 0) {
            *length = info.st_size;
            mSeekMark.store(info.st_size, std::memory_order_relaxed);  // as a seek to the end
            return Error(0);
        }
    }
    FilePlatformSpec spec;
    if (Error error = mUniversalPath.MakePlatformSpec(spec, true); error != 0) return error;
    struct stat info;
    if (StatRetrying(spec.c_str(), info) != 0) return ConvertUnixError(errno, 0);
    if (S_ISDIR(info.st_mode)) return Error(20405);
    *length = info.st_size;
    return Error(0);
}

// An open file is measured through its descriptor, which still works after the path was renamed or
// removed. length is written only on success.
Error File::PlatformGetLength(int64_t& length) const {
    struct stat info;
    if (mIsOpen) {
        if (::fstat(mDescriptor, &info) != 0) return ConvertUnixError(errno);
    } else {
        FilePlatformSpec spec;
        if (Error error = mUniversalPath.MakePlatformSpec(spec, true); error != 0) return error;
        if (StatRetrying(spec.c_str(), info) != 0) return ConvertUnixError(errno);
    }
    if (S_ISDIR(info.st_mode)) return Error(20405);
    length = info.st_size;
    return Error(0);
}

// Cuts the file or extends it with zero bytes. The seek mark is not adjusted and may then lie past
// the end.
Error File::PlatformSetEOF(int64_t length) {
    int status;
    do {
        status = ::ftruncate(mDescriptor, static_cast<off_t>(length));
    } while (status != 0 && errno == EINTR);
    return status == 0 ? Error(0) : ConvertUnixError(errno, static_cast<uint64_t>(length));
}

Error File::PlatformGetSeek(int64_t& position) {
    if (!mIsOpen) return ConvertUnixError(EBADF);
    position = mSeekMark.load(std::memory_order_relaxed);
    return Error(0);
}

// Moves only the mark, so a position past the end is accepted and the file grows only when
// something is written there. In a file of 100 bytes, -20 with kSeekFromEnd gives 80, and -150 is
// refused with EINVAL. A mode other than the two tested counts from 0.
Error File::PlatformSetSeek(int64_t offset, SeekMode mode) {
    if (!mIsOpen) return ConvertUnixError(EBADF, static_cast<uint64_t>(offset));
    int64_t base = 0;
    if (mode == kSeekFromCurrent) {
        base = mSeekMark.load(std::memory_order_relaxed);
    } else if (mode == kSeekFromEnd) {
        struct stat info;
        if (::fstat(mDescriptor, &info) != 0) return ConvertUnixError(errno, static_cast<uint64_t>(offset));
        base = info.st_size;
    }
    // The same refusals as the system's seek: before the start, or past what an offset holds.
    if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0)
        return ConvertUnixError(offset > 0 ? EOVERFLOW : EINVAL, static_cast<uint64_t>(offset));
    mSeekMark.store(base + offset, std::memory_order_relaxed);
    return Error(0);
}

Error File::PlatformFlush() {
    // The data and what reading it back needs (the length); times are not waited for.
    return Platform::Files::SyncData(mDescriptor) == 0 ? Error(0) : ConvertUnixError(errno, 0);
}

Error File::PlatformExists() const {
    FilePlatformSpec spec;
    if (Error error = mUniversalPath.MakePlatformSpec(spec, true); error != 0) return error;
    struct stat info;
    if (StatRetrying(spec.c_str(), info) != 0 || S_ISDIR(info.st_mode)) return Error(20405);
    return Error(0);
}

// Renames on disk only: mUniversalPath keeps the old name. An existing file of the new name is
// replaced by rename.
Error File::PlatformRename(const unistring& newName) {
    FilePlatformSpec from;
    if (Error error = mUniversalPath.MakePlatformSpec(from, true); error != 0) return error;
    UniversalPath target(mUniversalPath);
    // Without a name the path is a folder, whose own name is its last element: /a/b/ counts 3
    // elements, so element 2, b, is replaced.
    if (target.mName.empty())
        target.SetPathElement(target.CountPathElements() - 1, newName);
    else
        target.mName = newName;
    FilePlatformSpec to;
    if (Error error = target.MakePlatformSpec(to, true); error != 0) return error;
    if (::rename(from.c_str(), to.c_str()) != 0) return ConvertUnixError(errno, 0);
    return Error(0);
}

Error File::PlatformDelete() {
    FilePlatformSpec spec;
    if (Error error = mUniversalPath.MakePlatformSpec(spec, true); error != 0) return error;
    if (::unlink(spec.c_str()) != 0) return ConvertUnixError(errno, 0);
    return Error(0);
}

// Copies the data into destination, which must be closed and is closed again at the end; the
// source is closed only if it was opened here. A read failure is recorded in the source's
// mLastError, a write failure in the destination's, and either one is returned.
Error File::PlatformCopyData(File& destination, uint32_t bufferSize) {
    if (destination.mIsOpen) return Error(20407);
    bool openedSource = false;
    if (!mIsOpen) {
        if (!Open(kReadPermission)) return mLastError;
        openedSource = true;
    }
    int64_t length = 0;
    // This leaves the source's seek mark at its end; the copy loop keeps its own offset and does
    // not depend on the mark.
    mLastError = PlatformGetEOF(&length);
    if (mLastError != 0) {
        Error result = mLastError;
        if (openedSource) Close();
        return result;
    }

    destination.mLastError = Error(0);
    if (!destination.Exists())
        destination.mLastError = destination.PlatformCreate(kDefaultQuadChar, kDefaultQuadChar, nullptr);
    // Setting the length first also cuts a longer old file: 200 bytes copied over 500 would
    // otherwise leave 300 old ones at the end. A failed Open is noticed below through
    // destination.mLastError.
    if (destination.mLastError == 0 && destination.Open(kWritePermission))
        destination.mLastError = destination.PlatformSetEOF(length);
    if (destination.mLastError != 0) {
        Error result = destination.mLastError;
        if (destination.mIsOpen) destination.Close();
        if (openedSource) Close();
        return result;
    }

    Task task(4, 1, 0, length);
    task.Begin(&destination.mUniversalPath.mName);

    uint32_t size = kMinCopyBuffer;
    std::unique_ptr<char[]> buffer;
    // Rounded down to whole blocks of 4096: 100000 becomes 98304 and is used, while 66000 becomes
    // 65536, no more than the minimum, so the minimum serves.
    uint32_t rounded = bufferSize - bufferSize % 4096;
    if (bufferSize > 4096 && rounded > kMinCopyBuffer) {
        buffer.reset(new (std::nothrow) char[rounded]);
        if (buffer) size = rounded;
    }
    if (!buffer) {
        buffer.reset(new (std::nothrow) char[kMinCopyBuffer]);
        if (!buffer) {
            destination.Close();
            if (openedSource) Close();
            task.End();
            return Error(2);
        }
    }

    Error result(0);
    int64_t offset = 0;
    while (result == 0) {
        long got = ReadFully(mDescriptor, buffer.get(), size, offset);
        if (got < 0) {
            result = mLastError = ConvertUnixError(errno, static_cast<uint64_t>(offset));
            break;
        }
        if (got == 0) break;
        if (!WriteFully(destination.mDescriptor, buffer.get(), static_cast<unsigned long>(got), offset)) {
            result = destination.mLastError = ConvertUnixError(errno, static_cast<uint64_t>(offset));
            break;
        }
        offset += got;
        if (!task.Continue(offset)) {
            // The destination already has the full length, so a stopped copy is cut back to the
            // bytes really written.
            destination.mLastError = destination.PlatformSetEOF(offset);
            result = Error(1);
            break;
        }
        // ReadFully returns less than size only at the end of the file, so no further, empty read
        // is needed.
        if (static_cast<uint32_t>(got) < size) break;
    }

    if (openedSource) {
        // The first error is kept across Close; a failure of Close itself counts only when nothing
        // went wrong before.
        Error before = mLastError;
        Close();
        if (before != 0) mLastError = before;
    }
    Error before = destination.mLastError;
    destination.Close();
    if (before != 0) destination.mLastError = before;
    // Written data may be reported as lost only at the close, so an error there turns a finished
    // copy into a failed one.
    if (result == 0 && destination.mLastError != 0) result = destination.mLastError;
    task.End();
    return result;
}

Error File::PlatformCopyExtra(File&, uint32_t) { return Error(0); }

Error File::PlatformGetResolvedPath(UniversalPath& path, bool& isResolved) const {
    path.Set(mUniversalPath);
    isResolved = false;
    return Error(0);
}

Error File::PlatformGetType(QuadChar* type) const {
    *type = kDefaultQuadChar;
    return Error(0);
}

Error File::PlatformGetCreator(QuadChar* creator) const {
    *creator = kDefaultQuadChar;
    return Error(0);
}

Error File::PlatformSetType(QuadChar) { return Error(0); }
Error File::PlatformSetCreator(QuadChar) { return Error(0); }

Error File::PlatformSetLocked(bool) {
    FilePlatformSpec spec;
    return mUniversalPath.MakePlatformSpec(spec, true);
}

}  // namespace Quarn
