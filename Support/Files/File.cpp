/*
 * Wraps the Platform calls, which do the real work, in state checks and bookkeeping. Most
 * operations leave their outcome in mLastError, so read it before the next call overwrites it.
 * Sequential output goes through BufferedWrite, whose first failure is kept and reported again by
 * Flush and Close, since accepted bytes may fail much later. Open first replaces the path by its
 * resolved form, using answers that all File objects share in one locked map swept by age. Free
 * space comes from a stored value, refreshed less often the more room the volume has.
 */
#include "Support/Files/File.h"

#include <cstring>
#include <map>
#include <new>
#include <vector>

#include "Platform/Files/FileSystem.h"
#include "Support/Numbers/Tick.h"
#include "Support/Runtime/Debug.h"
#include "Support/Runtime/Mutex.h"
#include "Support/Runtime/Thread.h"

namespace Quarn {

const QuadChar File::kDefaultQuadChar("????");
uint32_t File::sMinSecsBetweenFreeSpaceChecks = 15;
uint32_t File::sMaxSecsBetweenFreeSpaceChecks = 900;
int64_t File::sFreeSpaceForMinCheck = 1073741824;
bool File::sUIAllowedOnResolve = false;

namespace {
// A remembered answer of path resolution.
struct ResolvedEntry {
    UniversalPath mResolvedPath;
    // When false, mResolvedPath is left empty and a hit answers with the asking file's own path.
    bool mIsResolved = false;
    bool mWasCancelled = false;
    // Set when the answer is stored and not renewed by a hit, so entries in constant use age out
    // too.
    uint32_t mTickCount = 0;
};

constexpr uint32_t kResolvedEntrySeconds = 30;

// Built on first use, so that files opened during start-up find them.
struct ResolvedCache {
    std::map<unistring, ResolvedEntry> mEntries;
    Mutex mMutex;
    // Read atomically without mMutex for a quick test, but stored only while holding it.
    uint32_t mLastCleanup = 0;
};

ResolvedCache& Resolved() {
    static ResolvedCache* cache = new ResolvedCache;  // outlives every static File
    return *cache;
}

// Times a file-system call into the calling thread's file statistics.
class FileStatsTimer {
public:
    // Binds to the statistics of the constructing thread, so keep it a local: its destructor then
    // pairs BeginWait with EndWait on that same thread.
    FileStatsTimer() : mStats(Thread::CurrentThread()->mFileStats) { mStats.BeginWait(); }
    ~FileStatsTimer() { mStats.EndWait(); }

private:
    ThreadWaitStats& mStats;
};
}  // namespace

File::File(const UniversalPath& path, Fork fork)
    : mUniversalPath(path), mFreeSpace(sFreeSpaceForMinCheck), mFork(fork) {
    PlatformInitialize();
}

File::~File() {
    PlatformTerminate();
    // Closing comes first because Delete refuses an open file. A failed write-out here goes
    // unseen, so an owner who must know calls Close before destruction.
    if (mIsOpen) Close();
    if (mFileKind == 1) Delete();
    if (mTemporaryHold >= 0) Platform::Files::ReleaseHeldFile(mTemporaryHold);
}

bool File::Create(const QuadChar& type, const QuadChar& creator, const uint32_t* permissions) {
    mLastError = PlatformCreate(type, creator, permissions);
    return mLastError == 0;
}

bool File::Open(Permission permission) {
    if (mIsOpen) {
        mLastError = Error(20407);
        return false;
    }
    // The members themselves are passed, so a resolved path replaces mUniversalPath and stays
    // there after Close. On failure mLastError is already set.
    if (GetResolvedPath(mUniversalPath, mIsResolved) != 0) return false;
    mLastError = PlatformOpen(permission);
    if (mLastError == 0) mWriteBufferError = Error(0);
    return mLastError == 0;
}

Error File::WriteOutBuffer() {
    if (mWriteBufferCount == 0) return Error(0);
    uint32_t written = 0;
    // Position and count change only on success, so a retry sends the same bytes to the same
    // offset. Recording the failure in mWriteBufferError is left to the caller.
    Error error = Write(mWriteBuffer.get(), mWriteBufferCount, mWriteBufferPos, written);
    if (error == 0) {
        mWriteBufferPos += written;
        mWriteBufferCount = 0;
    }
    return error;
}

bool File::Close() {
    if (!mIsOpen) {
        mLastError = Error(20404);
        return false;
    }
    // The earliest failure wins: a lost buffered write, then this last write-out, then the
    // platform's close. Later steps run regardless, so the buffer is freed and the descriptor
    // given up.
    Error first = mWriteBufferError;
    if (mWriteBuffer) {
        Error error = WriteOutBuffer();
        if (first == 0) first = error;
        mWriteBuffer.reset();
        mWriteBufferCount = 0;
    }
    Error result = PlatformClose();
    // A descriptor the system released even though closing failed cannot be used again.
    if (result == 0 || mDescriptor < 0) {
        mIsOpen = false;
        mWriteBufferError = Error(0);
    }
    mIsResolved = false;
    mLastError = first != 0 ? first : result;
    return mLastError == 0;
}

Error File::Write(const void* data, uint32_t count, int64_t position, uint32_t& countWritten) {
    countWritten = 0;
    Error result(20404);
    if (mIsOpen) {
        FileStatsTimer timer;
        result = PlatformWriteSync(data, count, position, &countWritten);
    }
    // Bytes of a partly failed write are counted as well, whereas Read counts only when it
    // succeeds.
    if (mCollectStatistics) mBytesWritten += countWritten;
    mLastError = result;
    return result;
}

Error File::Read(void* buffer, uint32_t count, int64_t position, uint32_t& countRead) {
    countRead = 0;
    Error result(20404);
    if (mIsOpen) {
        FileStatsTimer timer;
        result = PlatformReadSync(buffer, count, position, &countRead);
    }
    if (mCollectStatistics && result == 0) mBytesRead += countRead;
    mLastError = result;
    return result;
}

// Reads at the seek mark. A return of 0 can also mean failure, which only mLastError tells apart.
uint32_t File::Read(void* buffer, uint32_t count) {
    if (!mIsOpen) {
        mLastError = Error(20404);
        return 0;
    }
    int64_t position = 0;
    mLastError = PlatformGetSeek(position);
    if (mLastError != 0) return 0;
    uint32_t countRead = 0;
    Read(buffer, count, position, countRead);
    return countRead;
}

void File::BufferedWrite(const void* data, uint32_t count) {
    if (!mIsOpen) {
        mLastError = Error(20404);
        return;
    }
    // After a lost write nothing more is taken: later bytes would land at wrong offsets.
    if (mWriteBufferError != 0) {
        mLastError = mWriteBufferError;
        return;
    }
    if (!mWriteBuffer) {
        mWriteBuffer.reset(new (std::nothrow) unsigned char[kWriteBufferSize]);
        if (!mWriteBuffer) {
            // These bytes are dropped, so this counts as a lost write and later calls are refused
            // until Close.
            mLastError = mWriteBufferError = Error(2);
            return;
        }
        mWriteBufferCount = 0;
    }
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    while (count > 0) {
        // At least 1 here: a buffer stays full only after a failed write-out, and the
        // mWriteBufferError check above turns that case away.
        uint32_t room = kWriteBufferSize - mWriteBufferCount;
        uint32_t take = count < room ? count : room;
        std::memcpy(mWriteBuffer.get() + mWriteBufferCount, bytes, take);
        mWriteBufferCount += take;
        bytes += take;
        count -= take;
        // A buffer filled to its last byte is written out even when no input is left, so without
        // errors it holds at most 4095 bytes between calls.
        if (mWriteBufferCount < kWriteBufferSize) continue;
        if (Error error = WriteOutBuffer(); error != 0) {
            mWriteBufferError = error;
            return;
        }
        // Whole blocks bypass the now empty buffer. Starting with nothing buffered, 10000 bytes
        // send 4096 through it, leaving 5904; 4096 of those go out directly and 1808 wait in the
        // buffer.
        if (count >= kWriteBufferSize) {
            uint32_t direct = count - count % kWriteBufferSize;
            uint32_t written = 0;
            if (Error error = Write(bytes, direct, mWriteBufferPos, written); error != 0) {
                mWriteBufferError = error;
                return;
            }
            mWriteBufferPos += written;
            bytes += direct;
            count -= direct;
        }
    }
}

bool File::Flush() {
    if (!mIsOpen) {
        mLastError = Error(20404);
        return false;
    }
    if (mReadOnly) {
        mLastError = Error(0);
        return true;
    }
    // Bytes kept from an earlier failure are tried again, but success does not clear the recorded
    // error, since BufferedWrite may have refused data in between.
    if (mWriteBuffer && mWriteBufferCount > 0) {
        Error error = WriteOutBuffer();
        if (error != 0 && mWriteBufferError == 0) mWriteBufferError = error;
    }
    Error result = PlatformFlush();
    mLastError = mWriteBufferError != 0 ? mWriteBufferError : result;
    return mLastError == 0;
}

bool File::Exists() const {
    Error result = PlatformExists();
    // Code 20405 means the file is absent and is no error. After other failures the answer is also
    // false, but mLastError stays set because the file's presence is unknown.
    if (result == 20405) {
        mLastError = Error(0);
        return false;
    }
    mLastError = result;
    return result == 0;
}

bool File::Exists(const UniversalPath& path) {
    File file(path, kDataFork);
    return file.Exists();
}

Error File::GetFileSize(const UniversalPath& path, int64_t& size) {
    File file(path, kDataFork);
    return file.PlatformGetEOF(&size);
}

int64_t File::GetFreeSpaceOnVol() const {
    if (mFileKind == 2) return mFreeSpace.load(std::memory_order_relaxed);
    const uint32_t now = GetPosixTickCount() / 1000;
    const uint32_t last = mLastFreeSpaceCheck.load(std::memory_order_relaxed);
    // The interval starts at 0, so the first call asks. A tick count that wrapped to a smaller
    // value also asks anew.
    if (now < last || now - last >= mFreeSpaceCheckInterval.load(std::memory_order_relaxed)) {
        // Stored before the query, so once the interval is above 0, threads arriving meanwhile use
        // the old value and a failed query is not repeated at once.
        mLastFreeSpaceCheck.store(now, std::memory_order_relaxed);
        int64_t answer = 0;
        if (mUniversalPath.FreeSpaceOnVol(answer) == 0) {
            mFreeSpace.store(answer, std::memory_order_relaxed);
            uint32_t interval = sMinSecsBetweenFreeSpaceChecks;
            if (sFreeSpaceForMinCheck > 0 && answer > sFreeSpaceForMinCheck) {
                // Adds a second per whole threshold beyond the first: 10 GiB free gives extra 9
                // and 24 seconds, 100 GiB gives 114, and from 886 GiB up it stays at 900.
                int64_t extra = answer / sFreeSpaceForMinCheck - 1;
                int64_t sum = int64_t(sMinSecsBetweenFreeSpaceChecks) + extra;
                interval = (extra > sMaxSecsBetweenFreeSpaceChecks || sum > sMaxSecsBetweenFreeSpaceChecks)
                               ? sMaxSecsBetweenFreeSpaceChecks
                               : uint32_t(sum);
            }
            mFreeSpaceCheckInterval.store(interval, std::memory_order_relaxed);
        }
    }
    return mFreeSpace.load(std::memory_order_relaxed);
}

bool File::Rename(const unistring& newName) {
    if (mIsOpen) {
        mLastError = Error(20404);
        return false;
    }
    mLastError = PlatformRename(newName);
    // The stored path follows only a successful rename, so this object keeps naming the same file.
    if (mLastError == 0) {
        // A folder's name is its last element, as the platform renamed it.
        if (mUniversalPath.mName.empty() && mUniversalPath.CountPathElements() > 0)
            mUniversalPath.SetPathElement(mUniversalPath.CountPathElements() - 1, newName);
        else
            mUniversalPath.mName = newName;
    }
    return mLastError == 0;
}

bool File::Delete() {
    if (mIsOpen) {
        mLastError = Error(20404);
        return false;
    }
    mLastError = PlatformDelete();
    return mLastError == 0;
}

Error File::Copy(File& destination, uint32_t bufferSize) {
    Error result = PlatformCopyData(destination, bufferSize);
    // Runs only after the data was copied, so a failure here leaves the destination with its data
    // in place.
    if (result == 0) result = PlatformCopyExtra(destination, bufferSize);
    return result;
}

Error File::CopyData(File& destination, uint32_t bufferSize) { return PlatformCopyData(destination, bufferSize); }

bool File::SetType(QuadChar type) {
    mLastError = PlatformSetType(type);
    return mLastError == 0;
}

bool File::SetCreator(QuadChar creator) {
    mLastError = PlatformSetCreator(creator);
    return mLastError == 0;
}

QuadChar File::GetType() const {
    QuadChar type(0);
    mLastError = PlatformGetType(&type);
    return type;
}

QuadChar File::GetCreator() const {
    QuadChar creator(0);
    mLastError = PlatformGetCreator(&creator);
    return creator;
}

bool File::SetLocked(bool locked) {
    mLastError = PlatformSetLocked(locked);
    return mLastError == 0;
}

Error File::GetResolvedPath(UniversalPath& path, bool& isResolved) const {
    isResolved = false;
    if (mIsOpen) {
        // Fixed while the file is open, and asked by threads other than its writer's (the
        // cache's flushes write mLastError): answered without touching it.
        path.Set(mUniversalPath);
        isResolved = mIsResolved;
        return Error(0);
    }
    // Taken before path is written, because Open passes mUniversalPath itself as path. An empty
    // key is not cached, or unrelated files would share one answer.
    unistring key = mUniversalPath.GetCommandLineFormat();
    CleanResolvedCache();
    ResolvedCache& cache = Resolved();
    if (!key.empty()) {
        MutexHolder hold(cache.mMutex);
        auto found = cache.mEntries.find(key);
        if (found != cache.mEntries.end()) {
            Error result(0);
            if (found->second.mWasCancelled) {
                result = Error(1);
            } else {
                isResolved = found->second.mIsResolved;
                path.Set(isResolved ? found->second.mResolvedPath : mUniversalPath);
            }
            mLastError = result;
            return result;
        }
    }
    // Called without the lock, so two threads may resolve the same key; the later one overwrites
    // the entry.
    Error result = PlatformGetResolvedPath(path, isResolved);
    // A cancel (1) is remembered too, so repeated calls return 1 without asking again until the
    // entry is dropped. Other errors are not stored.
    if ((result == 0 || result == 1) && !key.empty()) {
        MutexHolder hold(cache.mMutex);
        ResolvedEntry& entry = cache.mEntries[key];
        entry.mResolvedPath = isResolved ? path : UniversalPath();
        entry.mIsResolved = isResolved;
        entry.mWasCancelled = result == 1;
        entry.mTickCount = GetPosixTickCount();
    }
    mLastError = result;
    return result;
}

void File::CleanResolvedCache() {
    ResolvedCache& cache = Resolved();
    uint32_t now = GetPosixTickCount();
    uint32_t last = __atomic_load_n(&cache.mLastCleanup, __ATOMIC_RELAXED);
    // Unsigned subtraction survives a tick wrap: last 4294967000 and now 704 differ by 1000 ms.
    // Lookups check no age, so an entry 29 seconds old at one sweep may be served until nearly 60.
    if ((now - last) / 1000 < kResolvedEntrySeconds) return;
    size_t dropped = 0;
    {
        MutexHolder hold(cache.mMutex);
        // A changed mLastCleanup means another thread swept while this one waited for the lock.
        if (cache.mEntries.empty() || cache.mLastCleanup != last) return;
        // Keys are collected first because erasing inside the loop would invalidate its iterator.
        std::vector<unistring> stale;
        for (const auto& [key, entry] : cache.mEntries)
            if ((now - entry.mTickCount) / 1000 >= kResolvedEntrySeconds) stale.push_back(key);
        dropped = stale.size();
        if (stale.size() == cache.mEntries.size()) {
            cache.mEntries.clear();
        } else {
            for (const unistring& key : stale) cache.mEntries.erase(key);
        }
        __atomic_store_n(&cache.mLastCleanup, GetPosixTickCount(), __ATOMIC_RELAXED);
    }
    // Reported outside the lock: building the prefix may itself resolve files.
    if (dropped != 0 && gDebugger.IsPrintable(10)) {
        DebugStreamMsg* message = new DebugStreamMsg;
        message->mStream << gDebugger.MessagePrefix().ConvertToPlatformString()
                         << "File::CleanResolvedCache deleting " << dropped << " entries" << '\n';
        gDebugger.Out(message);
    }
}

// Makes no sweep, so entries past their age are counted too.
size_t File::ResolvedCacheSize() {
    ResolvedCache& cache = Resolved();
    MutexHolder hold(cache.mMutex);
    return cache.mEntries.size();
}

}  // namespace Quarn
