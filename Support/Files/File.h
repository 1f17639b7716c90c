#pragma once
// The engine's handle on one file on disk, named by a UniversalPath: positioned reads
// and writes at 64-bit offsets, a 4 KiB write-behind buffer for sequential writing,
// flushing to the device, whole-file locks taken with the open, copy, rename, delete
// and a throttled free-space query. Operations answering bool keep their Error in
// mLastError; the Platform members are the operating-system half.

#include <atomic>
#include <cstdint>
#include <memory>

#include "Support/Files/UniversalPath.h"
#include "Support/Numbers/Types.h"
#include "Support/Runtime/Errors.h"

namespace Quarn {

class File {
public:
    enum Fork : int { kDataFork = 0 };
    enum Permission : int {
        kReadPermission = 0,             // read, shared lock
        kWritePermission = 1,            // write, exclusive lock
        kReadWritePermission = 2,        // read and write, exclusive lock
        kExclusivePermission = 3,        // as 2: no one else may have the file open
        kReadNoLockPermission = 4,       // read, no lock (also any unknown value)
        kReadWriteNoLockPermission = 5,  // read and write, no lock
    };
    enum SeekMode : int { kSeekFromStart = 0, kSeekFromCurrent = 1, kSeekFromEnd = 2 };

    static constexpr uint32_t kDefaultFilePermissions = 0666;
    static constexpr uint32_t kDefaultCopyBufferSize = 1048576;
    static constexpr uint32_t kWriteBufferSize = 4096;
    static const QuadChar kDefaultQuadChar;
    static uint32_t sMinSecsBetweenFreeSpaceChecks;
    static uint32_t sMaxSecsBetweenFreeSpaceChecks;
    static int64_t sFreeSpaceForMinCheck;
    static bool sUIAllowedOnResolve;
    static const unistring kTempFilePrefix;     // "QXTEMPQX"
    static const unistring kTempFileExtension;  // ".tmp"

    File(const UniversalPath& path, Fork fork);
    // A temporary file: created empty and closed under a fresh, unpredictable name in
    // this user's private temporary folder, and deleted with the object. The name is
    // kTempFilePrefix, the time and a serial number in hexadecimal, random digits and
    // suffix (kTempFileExtension when empty). The outcome is in mLastError.
    explicit File(const unistring& suffix);
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    virtual ~File();

    bool Create(const QuadChar& type, const QuadChar& creator, const uint32_t* permissions = nullptr);
    bool Open(Permission permission);
    bool Close();
    Error Read(void* buffer, uint32_t count, int64_t position, uint32_t& countRead);
    Error Write(const void* data, uint32_t count, int64_t position, uint32_t& countWritten);
    uint32_t Read(void* buffer, uint32_t count);
    void BufferedWrite(const void* data, uint32_t count);
    bool Flush();
    bool Exists() const;
    static bool Exists(const UniversalPath& path);
    static Error GetFileSize(const UniversalPath& path, int64_t& size);
    int64_t GetFreeSpaceOnVol() const;
    bool Rename(const unistring& newName);
    bool Delete();
    Error Copy(File& destination, uint32_t bufferSize);
    Error CopyData(File& destination, uint32_t bufferSize);
    bool SetType(QuadChar type);
    bool SetCreator(QuadChar creator);
    QuadChar GetType() const;
    QuadChar GetCreator() const;
    bool SetLocked(bool locked);
    Error GetResolvedPath(UniversalPath& path, bool& isResolved) const;

    // The operating-system half.
    Error PlatformInitialize();
    Error PlatformTerminate();
    Error PlatformOpen(Permission permission);
    Error PlatformCreate(const QuadChar& type, const QuadChar& creator, const uint32_t* permissions);
    Error PlatformClose();
    Error PlatformReadSync(void* buffer, uint32_t count, int64_t position, uint32_t* countRead);
    Error PlatformWriteSync(const void* data, uint32_t count, int64_t position, uint32_t* countWritten);
    Error PlatformGetEOF(int64_t* length) const;
    // The length now, found without moving the file's position or setting its error, so
    // that another thread (a progress timer) may ask while the owner reads and writes.
    Error PlatformGetLength(int64_t& length) const;
    Error PlatformSetEOF(int64_t length);
    Error PlatformGetSeek(int64_t& position);
    Error PlatformSetSeek(int64_t offset, SeekMode mode);
    Error PlatformFlush();
    Error PlatformExists() const;
    Error PlatformRename(const unistring& newName);
    Error PlatformDelete();
    Error PlatformCopyData(File& destination, uint32_t bufferSize);
    Error PlatformCopyExtra(File& destination, uint32_t bufferSize);
    Error PlatformGetResolvedPath(UniversalPath& path, bool& isResolved) const;
    Error PlatformGetType(QuadChar* type) const;
    Error PlatformGetCreator(QuadChar* creator) const;
    Error PlatformSetType(QuadChar type);
    Error PlatformSetCreator(QuadChar creator);
    Error PlatformSetLocked(bool locked);

    // Picks a free temporary name and creates the file there (the temporary-file
    // constructor's work); the first call in a process sweeps left-over temporary files.
    void SetupTemporaryFile(const unistring& suffix);

    // Drops resolved-path answers 30 seconds old or older, at most once per 30 seconds.
    static void CleanResolvedCache();
    // Entries in the resolved-path cache (for diagnostics and tests).
    static size_t ResolvedCacheSize();

    bool IsOpen() const { return mIsOpen; }
    const UniversalPath& GetUniversalPath() const { return mUniversalPath; }

    int32_t mFileKind = 0;  // 0 ordinary, 1 temporary (deleted with the object), 2 hosted
    bool mReadOnly = false;
    mutable Error mLastError;
    UniversalPath mUniversalPath;
    int mDescriptor = -1;
    // The seek position, kept here rather than in the descriptor: every read and write
    // names its offset, so moving the descriptor's own offset would cost a system call
    // per page. Atomic because one open file may be read from several threads.
    mutable std::atomic<int64_t> mSeekMark{0};
    bool mIsOpen = false;
    bool mIsResolved = false;
    std::unique_ptr<unsigned char[]> mWriteBuffer;
    int64_t mWriteBufferPos = 0;
    uint32_t mWriteBufferCount = 0;
    bool mCollectStatistics = false;
    int64_t mBytesRead = 0;
    int64_t mBytesWritten = 0;
    // The volume's free space and when it was last asked: one file is written from the
    // broker's threads while the engine thread checks its temporary file's volume.
    mutable std::atomic<uint32_t> mLastFreeSpaceCheck{0};
    mutable std::atomic<uint32_t> mFreeSpaceCheckInterval{0};
    mutable std::atomic<int64_t> mFreeSpace;
    Fork mFork;

private:
    // Writes out the buffer's bytes at mWriteBufferPos; on failure they stay buffered.
    Error WriteOutBuffer();
    // The first failure of buffered writing since the open, reported until Close.
    Error mWriteBufferError;
    // A temporary file's in-use mark: a descriptor holding a shared lock that tells the
    // sweeps of other instances to keep the file; released after the file is deleted.
    int mTemporaryHold = -1;
};

}  // namespace Quarn
