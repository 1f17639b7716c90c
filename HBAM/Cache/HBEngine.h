#pragma once
// The storage engine: the one page cache of the process (frames, hash chains, the
// replacement and flush hands, the dirty count), its locks, the list of open storage
// files, the engine's own temporary file, the flush thread and the event queue.
// HBEngine::sEngine is made by the first Startup and deleted by the last Shutdown.
//
// Locking. With mMultiThreaded set (the default), storage work locks the file it works
// on and the cache operations take mCacheMutex themselves (file lock first). With it
// clear, every storage operation runs under mEngineMutex, which the callers of the page
// operations hold; those then take no lock of their own.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "HBAM/Cache/HFrame.h"
#include "Support/Numbers/Tick.h"
#include "Support/Numbers/Types.h"
#include "Support/Runtime/Errors.h"
#include "Support/Runtime/LockableList.h"
#include "Support/Runtime/Mutex.h"
#include "Support/Runtime/Thread.h"
#include "Support/Text/unistring.h"

namespace Quarn {

class HBAMTable;
class HBFile;
class MsgQ;
class RCNetworkStack;

// PinPage and ReadPage flags.
enum : int {
    kPinFreeOK = 0x01,     // a free page (level 0xFFFF) is acceptable
    kPinRaw = 0x02,        // the page layer does not parse the node area
    kPinQuiet = 0x04,      // no log line or forced close; lenient parse
    kPinCacheOnly = 0x08,  // on a miss answer null without reading
    kPinPastEnd = 0x10,    // a read ending short gives an empty, unhashed page
};

// FlushFile flags.
// kFlushCleanMark: the clean mark goes with the pages (see HBFile::FlushClean).
// kFlushNoSync: the pages are written, not synced: a later step of the caller syncs them.
enum : int { kFlushLocked = 0x1, kFlushRemove = 0x2, kFlushDiscard = 0x4, kFlushCleanMark = 0x8, kFlushNoSync = 0x10 };

class HBEngine {
public:
    using AppType = int32_t;
    // Consistency check of a whole file for the opening rules: 0 sound, 1 stopped by the
    // user, any other value the failure. Installed by the checker.
    using Verifier = Error (*)(HBFile& file);

    static constexpr uint32_t kHashBuckets = 8192;
    static constexpr uint32_t kMinFrames = 675;
    static constexpr uint32_t kKiBPerFrame = 6;

    static void Startup(unsigned long cacheKiB);
    static void Shutdown();

    explicit HBEngine(unsigned long cacheKiB);
    HBEngine(const HBEngine&) = delete;
    HBEngine& operator=(const HBEngine&) = delete;
    virtual ~HBEngine();

    // ---- configuration ----
    void SetFlushDelay(unsigned long seconds);  // also posts a tick at once
    void SetApplicationInfo(const unistring& ident, const unistring& version, AppType type);
    // The version text given at start-up.
    const unistring& GetApplicationVersion() const { return mApplicationVersion; }
    unsigned long SecondsIdle() const;
    // The engine's network stack: the one it has (a given stack then stays the caller's),
    // or else the given one, which the engine then owns, or else a new one.
    RCNetworkStack* Network(RCNetworkStack* stack = nullptr);
    void SetPageFormat(HPageFormat* format) { mPageFormat = format; }

    // ---- page cache ----
    static uint32_t HashFunc(const HBFile* file, uint32_t pageNum);
    // The frame holding the page, pinned once more; null when the page cannot be had,
    // with the reason in *error when given.
    HFrame* PinPage(int tag, HBFile* file, uint32_t pageNum, int flags, HFrame* hint, Error* error = nullptr);
    void UnpinPage(int tag, HFrame* frame, bool dirty);
    // Lets go of the pin on the frame a holder kept (HKeptPin), swapped out under the cache
    // hold so that the engine, taking pins back, never finds it half let go.
    void UnpinKept(std::atomic<HFrame*>& kept);
    // PinPage (from as the hint), then UnpinPage of from (not dirty, when given), under one
    // hold of the cache: a walk from page to page. from is let go either way.
    HFrame* MovePin(HFrame* from, HBFile* file, uint32_t pageNum, int flags);
    // A new empty page of the file, pinned, and its number; null on failure.
    HFrame* GetNewPage(HBFile* file, uint32_t& pageNum, Error* error = nullptr);
    // Takes a frame for a page not in the cache, as an empty dirty page pinned once and
    // chained in the bucket; false when no frame can be had. The caller holds the cache.
    bool WriteNewPage(HBFile* file, uint32_t pageNum, uint16_t bucket, HFrame*& frame, Error* error = nullptr);
    void FreePage(HFrame* frame);
    void SwapPages(HFrame* a, HFrame* b);
    Error ReadPage(HFrame* frame, HBFile* file, uint32_t pageNum, int flags);
    // Writes the frame to its file; the dirty mark is the caller's to clear on success.
    // settle: the caller holds the file's storage lock, so the page layer may lay the
    // frame's in-memory form as it writes it (HPageFormat::ToDiskFmtSettling).
    Error WritePage(HFrame* frame, bool settle = false);
    Error WritePageToFile(HFrame* frame, HBFile* file, Thread* thread, bool settle = false);

    // ---- sizing and flushing ----
    // Frames wanted for a cache of s KiB on a device of physicalMiB (0: unknown).
    static uint32_t FrameCountFor(unsigned long cacheKiB, uint32_t physicalMiB);
    unsigned long SetCacheSize(unsigned long cacheKiB);
    Error Invalidate(HBFile* file, uint32_t pageNum, Thread* thread);
    // Writes (or with kFlushDiscard drops) the file's dirty frames, with kFlushRemove
    // empties all its frames, then flushes the file to its medium. False when a page
    // write or the flush failed; the file's mLastError says which.
    bool FlushFile(HBFile* file, int flags);
    // Writes the dirty frames among the next maxFrames frames from the flush hand (0:
    // all). The first write failure is returned; failed frames stay dirty. It takes the
    // files' locks itself: the caller holds none.
    Error FlushPages(unsigned long maxFrames, uint32_t* written = nullptr);
    bool FlushEntireCache();
    // Rebuilds the file's free-page set by reading every page raw. A page that cannot be
    // read, or whose level is neither free nor a tree level, stops the scan with its error
    // (805 for a damaged page); the free pages found before it are kept.
    Error ScanForFreeList(HBFile* file);
    // Adds to the file's free-page set every page up to the root's last page that is
    // marked free: a page the cache holds is judged from its frame, any other from its
    // header on disk, so no frame is taken or dropped (the caller may hold pins). Called
    // once per open, before the file would first grow, so that free pages a clean close
    // left behind are used again. The caller holds the storage lock.
    void FindFreePages(HBFile* file, uint32_t lastPage);
    // Compares the root's last-page word with the pages the file's length holds and
    // repairs it on a writable file: a word above would make the next new page grow the
    // file past its end, one below would hand out live pages again. False when the root
    // cannot be had; repaired tells whether the word was wrong. The caller holds the
    // storage lock.
    bool CheckLastPage(HBFile* file, bool& repaired);

    // ---- mirroring: a copy of a file made while the file is in use ----
    // Order of use: AddMirrorFile, BeginMirroring, BackupMirroredFile, then under the
    // source's lock EndMirroring; the mirror is consistent when EndMirroring answers 0.
    // The mirror registered for the source while mirroring is on; null otherwise.
    HBFile* FindMirrorFile(HBFile* source);
    Error AddMirrorFile(HBFile* source, HBFile* mirror);
    // Writes the sources' dirty pages, then records every page written to a source from
    // now on until its mirror's bulk copy is done.
    void BeginMirroring();
    // Copies the source's bytes into the mirror, then the pages written meanwhile; from
    // then on every page written to the source also reaches the mirror. Any failure ends
    // mirroring for every pair.
    Error BackupMirroredFile(HBFile* source);
    // Writes the sources' dirty pages (through to their mirrors), syncs the mirrors and
    // ends mirroring. The caller holds the source's storage lock, so that the copy is
    // the source as it stands at that moment. Not 0 when a page did not reach a mirror:
    // the copy is not whole.
    Error EndMirroring();
    // Drops every pair the file is part of: a file that goes away is neither copied nor
    // written to.
    void ForgetMirrorFile(HBFile* file);

    // The flush thread's rules, one tick at a time.
    static uint32_t IncrementalFlushCount(size_t frames, uint32_t spread);
    static bool FullFlushDue(uint32_t nowTicks, uint32_t lastFullFlush, uint32_t delaySeconds);
    void FlushTick(uint32_t nowTicks, uint32_t& lastFullFlush);

    size_t FrameCount() const { return mFrameCount.load(std::memory_order_relaxed); }

    // Holds the lock that storage work on a file takes: the file's own lock in
    // multi-threaded mode, the engine lock otherwise.
    class StorageLock {
    public:
        explicit StorageLock(HBFile* file, Thread* thread = nullptr);
        StorageLock(const StorageLock&) = delete;
        StorageLock& operator=(const StorageLock&) = delete;
        ~StorageLock();

    private:
        Mutex* mMutex;
    };

    class HBEngineThread : public Thread {
    public:
        explicit HBEngineThread(HBEngine& engine) : mEngine(engine) {}
        std::string GetName() const override { return "Quarn::HBEngineThread"; }
        void Main() override;

        enum : long { kStop = 0, kTick = 1, kTerminateIdle = 2 };

    private:
        HBEngine& mEngine;
    };

    static HBEngine* sEngine;

    // The local-id slot table; first so that it is destroyed last, after every file.
    std::unique_ptr<HBAMTable> mSlotTable;
    uint16_t mStartupCount = 0;
    // Which engine this is of those the process started, counted from 1: what was opened
    // under one engine (its files' pages lay in its cache) is not read under a later one.
    const uint64_t mGeneration;
    Tick mStartTick;
    std::atomic<uint32_t> mLastActivity{0};  // stored by the shell on every touch
    LockableList<HBFile> mFiles;
    std::atomic<int32_t> mCleanCloseMode{0};  // 1: second mark byte, strict verification
    // How files opened for writing from now on are kept whole across a crash: 1 (the
    // default) with the write-ahead log (one sync a commit), 0 with the rollback journal
    // (three syncs a flush). A build defining QX_LOG_MODE_DEFAULT=0 starts with the journal.
#ifndef QX_LOG_MODE_DEFAULT
#define QX_LOG_MODE_DEFAULT 1
#endif
    std::atomic<int32_t> mLogMode{QX_LOG_MODE_DEFAULT};
    QuadChar mCreatorCode{"Qurn"};
    QuadChar mFileTypeCode{"Qurn"};
    unistring mFileExtension;
    bool mCreateHeaders = true;
    std::unique_ptr<HBFile> mTempFile;
    std::vector<std::unique_ptr<HFrame>> mFrames;
    std::atomic<int32_t> mDirtyCount{0};  // read by the flush thread outside the locks
    uint32_t mDirtyEvictions = 0;
    uint32_t mPageReads = 0;
    std::atomic<uint32_t> mFlushDelay{0};
    uint32_t mFlushSpread = 60;
    uint32_t mFrameTarget = 0;
    uint32_t mClockHand = 0;
    uint32_t mFlushHand = 0;
    HFrame* mHashTable[kHashBuckets] = {};
    std::atomic<bool> mMultiThreaded{true};
    Mutex mEngineMutex;
    Mutex mCacheMutex;
    unistring mApplicationIdent;
    unistring mApplicationVersion;
    AppType mApplicationType = 100;
    bool mClientOnly = true;
    uint64_t mCacheHits = 0;
    uint64_t mCacheMisses = 0;
    std::atomic<bool> mCollectStatistics{false};
    std::atomic<MsgQ*> mEventQueue{nullptr};
    HPageFormat* mPageFormat = nullptr;
    Verifier mVerifier = nullptr;
    HBEngineThread mFlushThread;
    // Made on first use by Network; stopped and deleted after the flush thread.
    std::unique_ptr<RCNetworkStack> mNetworkStack;
    Mutex mNetworkMutex;
    std::atomic<bool> mMirroring{false};
    std::map<HBFile*, HBFile*> mMirrorFiles;  // source to mirror, guarded by mMirrorMutex
    // Innermost lock: the mirror table, each mirror's changed-page set and copying flag,
    // and the writes of pages to mirrors.
    Mutex mMirrorMutex;

private:
    // After a page of a source was written: writes it to the mirror, or records it while
    // the mirror's bulk copy runs.
    void MirrorPage(HFrame* frame);
    // The mirror's first failure while mirroring, kept for EndMirroring.
    std::map<HBFile*, Error> mMirrorFailures;  // guarded by mMirrorMutex
    // The lock of sizing and flushing: the cache lock or the engine lock by mode.
    Mutex& FrameTableLock() { return mMultiThreaded ? mCacheMutex : mEngineMutex; }
    HFrame* FindFrame(const HBFile* file, uint32_t pageNum) const;
    void Chain(HFrame* frame, uint16_t bucket);
    // Gives the frame to the file (null: to none), moving it between the files' lists of
    // frames. Caller holds the frame table lock.
    static void SetFrameFile(HFrame* frame, HBFile* file);
    void Unchain(HFrame* frame);
    // Empties the frame of its page (after any write), leaving it free.
    void Release(HFrame* frame);
    // A frame the replacement hand may reuse, emptied; null when every frame is pinned
    // or cannot be written. Caller holds the cache.
    HFrame* TakeVictim(Error& error);
    HFrame* PinPageLocked(HBFile* file, uint32_t pageNum, int flags, HFrame* hint, Error& error);
    void EmptyFrame(HFrame* frame, uint32_t usableBytes);

    std::atomic<size_t> mFrameCount{0};
    bool mSupportStarted = false;
};

}  // namespace Quarn
