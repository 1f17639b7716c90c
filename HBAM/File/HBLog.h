#pragma once
// The write-ahead log of a local storage file: `<file>-log` beside its real path, the
// other way of keeping a file whole across a crash than the rollback journal, chosen per
// engine (HBEngine::mLogMode) when the file opens. While the log runs, the storage file
// itself is written only by checkpoints: every page write lands in the log as a record
// holding the page's new image, a change of the file's length as a record of its own, and
// a completed flush appends a commit record and syncs the log once. Reads ask the log
// first for the newest image of a page. A checkpoint, after a commit once the log has
// grown past kCheckpointBytes, and at the file's close, copies the committed images into
// the file, syncs it and starts the log over.
//
// The file is seen as blocks of one page size: block 0 is the header area before the
// first page (the log runs only where the data start is one page), block n is page n. So
// the clean-close mark and the flush id reach the log as images of block 0.
//
// Layout (little-endian): a 64-byte head (magic, version, page size, data start, a salt
// drawn anew each time the log starts over, the file's flush id as the log started and the
// one its next checkpoint gives the file, the head's checksum), then records: a kind word
// (1 a page image, 2 the file's length changed, 3 a commit), the block, the length in
// bytes, the image for a page, and a checksum chained from the one before (the head's
// first), salted. A record counts only when every record before it checks out, and only
// up to the last commit: a tear at any byte leaves the last completed flush.
//
// At open a log beside the file is replayed before anything reads the pages: its
// committed images are written into the file, the file cut and sized as the commits left
// it, synced, and the log removed. Replaying again what a crash interrupted writes the
// same bytes. A log whose flush ids name neither the file's, or whose checked bytes make
// no sense for it, is stale: set aside, never applied, and the file is checked.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

#include "HBAM/File/HBJournal.h"
#include "Support/Files/File.h"
#include "Support/Runtime/Errors.h"
#include "Support/Runtime/Mutex.h"

namespace Quarn {

class HBLog {
public:
    static constexpr uint32_t kHeadSize = 64;
    static constexpr uint32_t kRecordHead = 24;  // kind, block, length
    static constexpr uint32_t kRecordTail = 8;   // the chained checksum
    static constexpr uint32_t kVersion = 1;
    // The log a commit leaves before a checkpoint copies it into the file.
    static constexpr int64_t kCheckpointBytes = int64_t(4) << 20;
    // The same for this process; tests shorten it.
    static inline std::atomic<int64_t> sCheckpointBytes{kCheckpointBytes};
    // Commits made durable in this process, so that a caller whose flush failed can tell
    // a failure after its commit (a checkpoint's, a close's) from one before.
    static inline std::atomic<uint64_t> sCommits{0};
    enum Kind : uint32_t { kPage = 1, kLength = 2, kCommit = 3 };

    enum Outcome { kIgnored = 0, kApplied = 1, kStale = 2 };
    // What a replay would write, without writing it: the newest committed record of each
    // block, the shortest the commits made the file, and its length at the last.
    struct View {
        std::unordered_map<uint32_t, uint64_t> newest;
        int64_t cut = 0;
        int64_t length = 0;
    };
    // Checks the log's bytes against the file's page size, data start and flush id and,
    // when they hold, writes its committed images into the target, cuts and sizes it as the
    // commits left it and syncs it. Nothing is written unless the log belongs to the file
    // and holds a commit. damaged: the head could not be read, or the log was stale, so
    // that the file must be checked. An error is one of the target's.
    // With a view, nothing is written: it is filled instead, and kApplied says there is
    // something to apply.
    static Error Replay(HBJournal::Source& source, HBJournal::Target& target, uint32_t pageSize, int64_t dataStart,
                        Outcome& outcome, bool* damaged = nullptr, View* view = nullptr);

    static UniversalPath PathFor(const UniversalPath& file);
    static UniversalPath StalePathFor(const UniversalPath& file);
    static bool Exists(const UniversalPath& file);
    static void Discard(const UniversalPath& file);
    // Replays the log beside the file, when there is one, then removes it, or sets it
    // aside when stale. file is open for writing.
    static Error Recover(File& file, uint32_t pageSize, int64_t dataStart, Outcome& outcome, bool& damaged);
    // Whether a log can run for a file of this page size and data start.
    static bool Fits(uint32_t pageSize, int64_t dataStart) { return pageSize > 0 && dataStart == int64_t(pageSize); }

    // ---- the logs of the open files ----
    // Made by the file's open, after any recovery, with its head and name on the medium.
    static Error Attach(File& file, uint32_t pageSize, int64_t dataStart);
    // For a file opened read-only beside a log that holds commits: reads go through the
    // log's committed records, and nothing is written. usable is false for a log that is
    // stale or in doubt, which only an open for writing settles.
    static Error AttachReader(File& file, uint32_t pageSize, int64_t dataStart, bool& usable);
    // The file's running log; null when none runs or it was abandoned.
    static HBLog* Active(const File* file);
    static HBLog* Of(const File* file);
    static void Detach(const File* file);

    HBLog(const UniversalPath& path, uint32_t pageSize, int64_t dataStart);
    HBLog(const HBLog&) = delete;
    HBLog& operator=(const HBLog&) = delete;
    ~HBLog();

    // Reads and writes of the file as it stands with the log over it.
    Error ReadAt(File& file, int64_t offset, void* buffer, uint32_t count, uint32_t& got);
    Error WriteAt(File& file, int64_t offset, const void* data, uint32_t count);
    int64_t Length();
    Error SetLength(int64_t length);
    // A completed flush: appends the commit record and syncs the log, then checkpoints
    // when the log has grown large. A failed sync abandons the log, kept on disk.
    Error Commit(File& file);
    // Copies what is committed into the file and starts the log over; records written
    // since the last commit are kept in the new log.
    Error Checkpoint(File& file);
    // At the file's close, once its last flush committed: checkpoints and removes the log.
    // A log with records since its last commit stays for the next open.
    Error Finish(File& file);
    // For an open that fails, or a close, while nothing was committed since the log
    // started: the log goes and the file gets back the flush id it had, so that the file
    // is left byte for byte as the open found it. False when the log holds something (or
    // is not running), and nothing is done.
    bool Withdraw(File& file);
    // Lets go of the log as it lies on disk; every later write fails.
    void Abandon();
    bool IsAbandoned();
    // Records since the last commit, and the blocks they hold.
    bool HasPending();
    std::vector<uint32_t> PendingBlocks();
    // The bytes the next commit appends, with dirty pages to write first, and those of the
    // checkpoint it then runs, or of a close's (the crash harness aims its kills with it).
    uint64_t BytesOfCommit(uint32_t dirtyPages, bool closing = false);

    // A flush holds the log while it writes its pages: their records wait in memory and
    // go out with the commit record in one write (or at the last Unhold, with no commit).
    void Hold();
    Error Unhold();

    // As HBJournal::FlushShared: concurrent flushes of the file share one commit.
    bool FlushShared(const std::function<bool()>& flush);

private:
    struct Pending {
        uint32_t kind;
        uint32_t block;
        int64_t length;
        int64_t offset;  // of the record
    };
    Error Start(File& file);
    Error WriteHead(uint64_t baseId, uint64_t nextId);
    Error Append(uint32_t kind, uint32_t block, int64_t length, const unsigned char* image, int64_t& at);
    Error ReadImage(int64_t recordOffset, unsigned char* image);
    // Writes the records waiting in memory.
    Error WriteStaged();
    Error CheckpointLocked(File& file, bool startOver);
    void Break();
    uint32_t BlockOf(int64_t offset) const { return uint32_t(offset / int64_t(mPageSize)); }

    Mutex mMutex;  // innermost: taken under the file's lock or the cache lock
    UniversalPath mPath;
    File mFile;
    uint32_t mPageSize;
    int64_t mDataStart;
    bool mRunning = false;
    bool mAbandoned = false;
    bool mReader = false;  // read through, never written
    // The file holds every commit, but the log could not start over: the next write or
    // commit tries again first, as nothing may be appended behind a head in doubt.
    bool mStartOverDue = false;
    uint64_t mSalt = 0;
    uint64_t mChain = 0;     // the checksum the next record chains from
    uint64_t mBaseId = 0;    // the file's flush id as this log started
    uint64_t mNextId = 0;    // the one the next checkpoint gives it
    uint64_t mIdBefore = 0;  // the file's flush id before the log gave it one
    bool mUntouched = false; // nothing committed since the log started: the file is as found
    int64_t mEnd = 0;        // where the next record goes
    int64_t mLength = 0;     // the file's length as it stands
    int64_t mLowWater = 0;   // below it, a block the log does not hold is the file's own
    int64_t mBaseLength = 0; // the file's own length on disk
    std::unordered_map<uint32_t, int64_t> mNewest;     // block -> its newest record
    std::unordered_map<uint32_t, int64_t> mCommitted;  // block -> its newest committed record
    int64_t mCommittedLength = 0;
    int64_t mCommittedCut = 0;  // the shortest the file was made by what is committed
    std::vector<Pending> mPending;  // since the last commit
    // Records appended but not yet written, the first at mStagedAt; at most kStagedBytes.
    static constexpr size_t kStagedBytes = size_t(1) << 20;
    // Grows without clearing what it adds: each record's bytes are all written as it is
    // appended.
    template <class T>
    struct Uncleared : std::allocator<T> {
        Uncleared() = default;
        template <class U>
        Uncleared(const Uncleared<U>&) noexcept {}
        template <class U>
        void construct(U* at) noexcept {
            ::new (static_cast<void*>(at)) U;
        }
        template <class U, class... Args>
        void construct(U* at, Args&&... args) {
            ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
        }
    };
    std::vector<unsigned char, Uncleared<unsigned char>> mStaged;
    int64_t mStagedAt = 0;
    int mHolds = 0;

    std::mutex mGroupMutex;
    std::condition_variable mGroupDone;
    uint64_t mRequested = 0;
    uint64_t mCompleted = 0;
    bool mFlushing = false;
};

}  // namespace Quarn
