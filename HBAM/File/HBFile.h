#pragma once
// One storage file: a local database file read and written page by page through the
// engine's page cache, the engine's temporary file, or a hosted file. It keeps the file's
// header facts, its clean-close mark and its free-page set.
//
// The clean-close mark (two bytes at 2048) is ordered against the pages: it is written
// as open (0x00) and synced before the first page write after opening, and as clean
// (0xA1) only once every dirty page of the file has been written and synced.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "HBAM/File/HBFileHeader.h"
#include "HBAM/File/HBPad.h"
#include "HBAM/Keys/HBKey.h"
#include "Support/Files/File.h"
#include "Support/Runtime/BitList.h"
#include "Support/Runtime/LockableList.h"
#include "Support/Runtime/Mutex.h"

namespace Quarn {

struct HBAMSlot;
class HBPosition;
class HFrame;
class RCConnection;

class HBFile : public File {
public:
    // Opening flags.
    enum : uint32_t { kCountBytes = 0x01, kAlwaysVerify = 0x02, kNeverVerify = 0x10, kTakeAsClean = 0x40 };

    explicit HBFile(const UniversalPath& path);
    HBFile();  // a temporary file in the private temporary folder
    HBFile(const HBFile&) = delete;
    HBFile& operator=(const HBFile&) = delete;
    ~HBFile() override;

    // Creates the file on disk with its header and first pages, and opens it.
    virtual bool CreateOpen(const uint32_t* attributes);
    virtual bool Open(Permission permission);
    // Opens a current-format file without verifying it or writing its mark.
    virtual bool ForceOpen(Permission permission);
    virtual bool SetPagedEOF(uint32_t pages, uint32_t pageSize);
    virtual bool GetPagedEOF(uint32_t* pages, uint32_t pageSize);
    // Writes the file's dirty pages and syncs the file.
    virtual bool Flush();
    // Flush for a close that follows: the clean mark goes with the pages, on the medium
    // with them in the flush's one sync where the journal covers them. The next page
    // write marks the file open again.
    bool FlushClean();
    virtual bool Close();
    // Deletes the file and the journal beside it, which could only ever roll back a file
    // of that name that is gone.
    bool Delete();
    // Writes every page and the clean mark while the file stays open; Resume marks it
    // open again.
    virtual Error Pause();
    virtual bool Resume();
    virtual uint32_t GetRemoteHostVersion() const { return 0; }
    // Clusters the pages of every level, or only detaches the free pages from the end
    // of the file, through a position at the root. Error 3 for a file that is not local.
    Error Cluster();
    Error RemoveFreeBlocks();

    // Reads the header and sets the type, page size, data start and usable bytes.
    void SetHBType();
    bool CreateSmallBlockHeader(bool currentVariant, uint32_t pageSize);
    static bool IsHBAMFile(const UniversalPath& path);
    void SetOpeningFlags(uint32_t flags);

    // 0 when the mark's first byte is not 0xA1; else 0xA8 when the second is, else 0xA1.
    uint8_t ReadCleanClose();
    // Writes the mark as clean or open and, with sync, syncs it; a failure is logged and
    // returned, and leaves the file's mark as it was on disk.
    Error WriteCleanClose(bool clean, bool sync = true);
    // Syncs the file unless nothing was written to it since its last sync. A sync that
    // fails closes the file by force (a disposable one stays).
    bool SyncIfWritten();
    // Reads, writes and measures the file as it stands: through its write-ahead log while
    // one runs, which holds the newest images of its pages; else the file's own bytes.
    Error ReadStored(void* buffer, uint32_t count, int64_t offset, uint32_t& got);
    Error WriteStored(const void* data, uint32_t count, int64_t offset, uint32_t& put);
    Error StoredLength(int64_t& length) const;
    // Counts a write (a page, the mark, a change of length) that the next sync must cover.
    void NoteWrite() { mWrites.fetch_add(1, std::memory_order_acq_rel); }
    // The file goes with the process: a temporary or cache file, which no open after a
    // crash reads (the next launch sweeps it). Its writes need no sync for their order,
    // nor before it is deleted.
    bool IsDisposable() const { return mFileKind == 1; }
    // Takes the file out of service after a failure it cannot recover from: closes the
    // platform file, keeps (or sets 824 as) the stored error and posts event 50.
    void ForceClose();

    // Names the next private node of a temporary position below KTemp: serial keys from
    // 1 on, started again at 1 before they grow past 8 bytes (key storage of at least 10
    // bytes). A name may still be in use; the caller looks for a free one.
    void GetNextTempKey(HBAbstractKey& key);

    bool IsLocal() const { return mHBType == kHBLocal; }
    // Takes a reference on a hosted file's connection, releasing the one held before.
    void SetConnection(RCConnection* connection);
    // The host's id of the hosted file's root position, issued when the file was opened.
    uint32_t GetRemoteMainFileId() const { return mRemoteMainFileId; }
    // File offset of a page.
    int64_t PageOffset(uint32_t pageNum) const { return mDataStart + int64_t(pageNum - 1) * int64_t(mPageSize); }

    static std::atomic<int32_t> mNextSerialNumber;

    int32_t mHBType = kHBUnknown;
    int32_t mSerialNumber;
    bool mAvailable = false;  // cleared first by every close
    int64_t mDataStart = 0;
    uint32_t mPageSize = 0;
    Mutex mFileLock;
    std::unique_ptr<HBPad> mPad;
    bool mClean = true;          // found cleanly closed, or verified, when opened
    bool mMarkedOpen = false;    // the mark on disk says open (set before the first page write)
    bool mPaused = false;        // Pause wrote the clean mark; Resume marks open again
    bool mCleanCloseAllowed = true;
    bool mKeepsJournal = false;  // a mirror: never kept with a write-ahead log
    uint32_t mOpeningFlags = 0;
    bool mChecking = false;      // the checker runs over the file: reads are quiet
    BitList mFreePages;
    // mFreePages holds every free page of the file (made since the open, or found by a
    // scan); until then the file's free pages are looked for before it first grows.
    bool mFreeSetKnown = false;
    // The header is current but records another page size (see HBHeaderInfo).
    bool mForceable = false;
    // As a mirror: pages of the source written while the bulk copy ran, copied after it.
    std::unique_ptr<BitList> mChangedPages;  // guarded by the engine's mMirrorMutex
    std::atomic<bool> mMirrorCopying{false};  // the bulk copy into this mirror runs
    // Flush passes that let go of the cache to take the file's lock: the file object is
    // not destroyed under them.
    std::atomic<int> mFlushersInside{0};
    // Writes counted by NoteWrite, and their count at the last sync (kNeverSynced until
    // the first sync after an open, which covers whatever the open wrote).
    static constexpr uint64_t kNeverSynced = ~uint64_t(0);
    std::atomic<uint64_t> mWrites{0};
    std::atomic<uint64_t> mSyncedWrites{kNeverSynced};
    // The file's dirty frames, linked through the frames (see HFrame::SetDirty).
    HFrame* mDirtyFrames = nullptr;
    // Every frame holding a page of the file, linked through the frames, so that removing
    // the file's frames visits its own; guarded by the engine's frame table lock.
    HFrame* mCachedFrames = nullptr;
    uint32_t mUsableBytes = 0;
    LockableList<HBAMSlot> mSlots;  // the slots of the positions bound to the file
    // Goes up with every change to a page of the file and when the file opens or closes,
    // so that a copy of entries read at one count holds while the count stays. Read without
    // the storage lock; raised under it. Counts of two file objects never meet.
    std::atomic<uint64_t> mChangeCount;
    void NoteChange() { mChangeCount.fetch_add(1, std::memory_order_acq_rel); }
    void NoteChanges(uint64_t changes) { mChangeCount.fetch_add(changes, std::memory_order_acq_rel); }
    uint64_t GetChangeCount() const { return mChangeCount.load(std::memory_order_acquire); }
    Mutex mTempKeyMutex;
    HBKey<11> mNextTempKey{std::in_place, 2, 1, 1};  // guarded by mTempKeyMutex
    // A hosted file's link to its host, holding one reference until the file closes;
    // null for a local file. Positions on the file make their calls on it.
    RCConnection* mConnection = nullptr;
    uint32_t mRemoteMainFileId = 1;  // 1: none yet
    // The host's own number for a hosted file, answered by the remote open beside the
    // root's id; a client's proof of full access names the file by it. 0 until then.
    uint32_t mHostFileNumber = 0;
    // Two values of a hosted file's record that the host answers with the open; both
    // halves of a login make the key that obscures its credentials from them. A host
    // answers those of its own file.
    uint32_t mFileValueA = 0, mFileValueB = 0;

    // The positions on this hosted file. Closing the file leaves them without a file, so
    // that none reaches a file object that is gone; the host releases their ids with the
    // connection.
    void AddHostedPosition(HBPosition* position);
    void RemoveHostedPosition(HBPosition* position);

private:
    void ForgetHostedPositions();
    Mutex mHostedPositionsMutex;
    std::vector<HBPosition*> mHostedPositions;  // guarded by mHostedPositionsMutex

    bool FailOpen();        // drops the frames, closes, keeps the error
    bool BeginOpen(Permission permission, Error hostedError);
    // Reads page 1 and checks its last-page word (repaired: it did not match the length);
    // false when it cannot be had.
    bool CheckRoot(bool& repaired);
    void RemoveStaleWorkingCopy();
    Error MarkOpen();
    bool LayOutFirstPages();
};

}  // namespace Quarn
