#pragma once
// The rollback journal of a local storage file: `<file>-journal` beside it, named after
// the file's real path (symbolic links resolved), so that one file has one journal
// whatever name it was opened by. Between two completed flushes, before a page of the file
// that existed at the first of them is overwritten, its old image goes to the journal,
// synced; the file's length at that flush heads the journal. A completed flush syncs the
// file and then ends the journal: clears its head and syncs it, leaving the file to be
// written over by the next flush (a large one is removed and the folder synced instead).
// So whenever the file differs from its last completed flush, a journal is there to take
// it back: an open that finds one restores the images, cuts the file to the recorded
// length and syncs it before anything reads it.
//
// Layout (little-endian): a 96-byte head (magic, version, page size, data start, the
// file's length, a salt drawn for this journal, the file's flush id before and after this
// flush, a hash of the file's first page, its checksum), then records in batches: a page
// number, the batch's ordinal, the records left in the batch after this one, a zero word,
// the page's image and a checksum over salt, words and image. Each batch is synced before
// any of its pages is overwritten.
//
// A journal belongs to one file in one state: the flush id (a word in the file's header
// that each flush draws anew and writes with its first pages) must be one of the two the
// head names, and the first page as the journal restores it must hash as recorded. Any
// other journal is stale: it is set aside, never applied.
//
// A torn head means the file was not touched; the records that check out up to the first
// that does not are all a natural tear leaves, with the last batch, when incomplete, still
// as the file holds it (its pages are written only after it was synced). A journal that
// shows more (records of a later batch after a gap, a torn batch whose pages were written)
// was damaged: what checks out is applied and the file must pass the checker to open. A
// journal whose checked bytes make no sense for the file (another page size, pages past
// the recorded length, a length the records cannot have come from) is stale.
//
// With the journal, a file's clean-close mark is a hint: a file found open with a journal
// is rolled back; one found open without a journal is still verified on open.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "Support/Files/File.h"
#include "Support/Runtime/Errors.h"
#include "Support/Runtime/Mutex.h"

namespace Quarn {

class HBJournal {
public:
    static constexpr uint32_t kHeadSize = 96;
    static constexpr uint32_t kRecordExtra = 24;  // four words and the checksum
    // The largest journal a completed flush leaves on disk to be written over by the next.
    static constexpr int64_t kKeepLimit = int64_t(1) << 20;

    // Where a journal's bytes come from and where they are applied; the file's and
    // tests' own implementations.
    class Source {
    public:
        virtual ~Source() = default;
        virtual uint64_t Size() = 0;
        // Reads exactly count bytes at offset; false when they cannot be had.
        virtual bool ReadAt(uint64_t offset, void* buffer, size_t count) = 0;
    };
    // A journal file's bytes, read as they lie on disk.
    class FileSource : public Source {
    public:
        explicit FileSource(File& file);
        uint64_t Size() override { return uint64_t(mSize); }
        bool ReadAt(uint64_t offset, void* buffer, size_t count) override;

    private:
        File& mFile;
        int64_t mSize = 0;
    };
    class Target {
    public:
        virtual ~Target() = default;
        virtual Error Length(int64_t& length) = 0;
        // Reads count bytes at offset, zeros past the end; false when they cannot be read.
        virtual bool ReadAt(int64_t offset, void* buffer, size_t count) = 0;
        virtual Error WriteAt(int64_t offset, const void* data, size_t count) = 0;
        virtual Error SetLength(int64_t length) = 0;
        virtual Error Sync() = 0;
    };

    // kIgnored: no journal in force (cleared or torn head); kStale: not this file's in
    // this state, or bytes that make no sense for it.
    enum Outcome { kIgnored = 0, kApplied = 1, kStale = 2 };
    // Checks the journal's bytes against the file's page size, data start, flush id and
    // first page and, when they hold, restores the images into the target, cuts it to the
    // recorded length and syncs it. Nothing is written unless the journal was found to be
    // the file's first. outcome says what became of it; damaged, that the journal shows
    // damage, or was stale, so that the file must be checked before it is used. An error
    // is one of the target's.
    static Error Replay(Source& source, Target& target, uint32_t pageSize, int64_t dataStart, Outcome& outcome,
                        bool* damaged = nullptr);

    // ---- the writing side, one per open local file ----

    // path: the storage file's; the journal is named after it.
    HBJournal(const UniversalPath& path, uint32_t pageSize, int64_t dataStart);
    HBJournal(const HBJournal&) = delete;
    HBJournal& operator=(const HBJournal&) = delete;
    ~HBJournal();

    // Before the pages are overwritten in file: writes the old images of those not yet
    // journaled since the last completed flush (starting the journal, when none is
    // running, with the file's current length) and syncs the journal. Pages at or past
    // the recorded length need no image: the cut restores them. A failed sync (or
    // naming) abandons the journal, kept on disk: the caller closes the file by force.
    Error Protect(File& file, const uint32_t* pages, size_t count);
    // Starts the journal, when none runs, before the file's length changes outside a
    // flush (a file grown at once on a nearly full volume), so that the length it
    // records is the last completed flush's.
    Error Begin(File& file);
    // Whether the page's old image is already safe (or needs none).
    bool IsProtected(uint32_t page);
    // After the file was synced: ends the journal, which makes the flush complete, by
    // clearing its head, synced (the file stays for the next flush to write over), or, for
    // a large one, by removing it and syncing the folder. Nothing to do when none runs.
    Error Complete();
    // At the file's close: completes the journal and removes what a completed one left
    // (unsynced: a journal whose head is cleared is never applied, so a removal that a
    // crash undoes leaves one that the next open ignores and removes).
    Error Finish();
    // Lets go of the journal without completing it (the file was closed with its pages
    // not all written): the journal stays on disk for the next open, and every later
    // Protect fails, so that no new journal replaces it.
    void Abandon();
    bool Running();

    // Suspended while the file's descriptor points at a working copy: writes land in the
    // copy, which a crash discards, and the journal must not describe them.
    void SetSuspended(bool suspended);
    bool IsSuspended();
    // Abandon was called: no flush completes through this journal any more.
    bool IsAbandoned();

    // The journal's path for a storage file's path: beside the file's real path.
    // The path beside the storage file's real one whose name ends in suffix (the journal's,
    // the log's and their stale names).
    static UniversalPath BesideRealPath(const UniversalPath& file, const char* suffix);
    // Makes the entries of the folder that holds path durable.
    static Error SyncFolderOf(const UniversalPath& path);
    // The file's flush id as target holds it; 0 where its header has no room for one.
    static bool ReadFlushId(Target& target, int64_t dataStart, uint64_t& id);
    static UniversalPath PathFor(const UniversalPath& file);
    // Where a stale journal is set aside.
    static UniversalPath StalePathFor(const UniversalPath& file);
    // Rolls the storage file back when its journal lies beside it, then removes the
    // journal, or sets it aside when stale; outcome and damaged as Replay answers them.
    // file is open for writing.
    static Error Recover(File& file, uint32_t pageSize, int64_t dataStart, Outcome& outcome, bool& damaged);
    // Whether a journal lies beside the file.
    static bool Exists(const UniversalPath& file);
    // Removes the journal beside a storage file that is deleted: it could only ever roll
    // back a file of that name that is gone.
    static void Discard(const UniversalPath& file);

    // ---- the journals of the open files ----
    // The journal of an open writable local file: made by its open, dropped (left on disk
    // unless completed) by its close, so that it outlives every frame of the file in the
    // cache. Null for any other file.
    static HBJournal* Of(const File* file);
    static HBJournal* Attach(const File& file, uint32_t pageSize, int64_t dataStart);
    static void Detach(const File* file);

    // Runs flush for every caller that asks while none runs, and makes callers that come
    // while one runs wait for it and, when their changes came too late for it, share the
    // next: a flush covers every request made before it started. True once a flush that
    // covers the caller's request succeeded.
    bool FlushShared(const std::function<bool()>& flush);

private:
    // Makes the journal file and writes its head, unsynced: Protect syncs it with the
    // first records.
    // named: the journal file was made anew, and its name still has to reach the medium.
    Error Start(File& file, bool& named);
    void Drop();   // removes a journal that never ran
    void Break();  // lets go of it, kept on disk; under mMutex
    Error ProtectLocked(File& file, const uint32_t* pages, size_t count);
    int64_t PageOffset(uint32_t page) const { return mDataStart + int64_t(page - 1) * int64_t(mPageSize); }

    Mutex mMutex;  // innermost: taken under the file's lock or the cache lock
    UniversalPath mPath;
    File mFile;
    uint32_t mPageSize;
    int64_t mDataStart;
    bool mRunning = false;
    bool mSuspended = false;
    bool mAbandoned = false;
    bool mKept = false;  // a completed journal, head cleared, lies on disk, its name synced
    int64_t mOriginalLength = 0;
    uint64_t mSalt = 0;
    uint64_t mFlushId = 0;  // the one this flush gives the file
    int64_t mEnd = 0;  // where the next record goes
    uint32_t mBatch = 1;  // the ordinal of the next batch
    std::unordered_set<uint32_t> mJournaled;

    std::mutex mGroupMutex;
    std::condition_variable mGroupDone;
    uint64_t mRequested = 0;  // guarded by mGroupMutex
    uint64_t mCompleted = 0;
    bool mFlushing = false;
};

}  // namespace Quarn
