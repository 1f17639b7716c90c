#pragma once
// The rollback journal of a local storage file: `<file>-journal` beside it. Between two
// completed flushes, before a page of the file that existed at the first of them is
// overwritten, its old image goes to the journal, synced; the file's length at that
// flush heads the journal. A completed flush syncs the file and then ends the journal:
// clears its head and syncs it, leaving the file to be written over by the next flush
// (a large one is removed and the folder synced instead). So whenever the file differs from its last completed flush, a
// journal is there to take it back: an open that finds one restores the images, cuts the
// file to the recorded length and syncs it before anything reads it.
//
// Layout (little-endian): a 64-byte head (magic, version, page size, data start, the
// file's length, a salt drawn for this journal, its checksum), then records of a 8-byte
// page number word pair, the page's image and a checksum over salt, number and image.
// The head is synced (with the first records) before the first byte of the file is
// overwritten and each record before its page is: a torn head means the file was not touched, and the records that
// check out are all that matter (a page is written only after its record was synced,
// and every record before a synced one is synced too). Records after the first one that
// does not check out are ignored. A journal whose checked bytes make no sense for the
// file (another page size, pages past the recorded length, a length the records cannot
// have come from) is ignored as a whole and never applied.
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
    static constexpr uint32_t kHeadSize = 64;
    static constexpr uint32_t kRecordExtra = 16;  // page word pair and checksum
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
        virtual Error WriteAt(int64_t offset, const void* data, size_t count) = 0;
        virtual Error SetLength(int64_t length) = 0;
        virtual Error Sync() = 0;
    };

    enum Outcome { kIgnored = 0, kApplied = 1 };
    // Checks the journal's bytes against the file's page size and data start and, when
    // they hold, restores the images into the target, cuts it to the recorded length and
    // syncs it. Nothing is written unless the whole journal checked out first. outcome
    // says whether it was applied; an error is one of the target's.
    static Error Replay(Source& source, Target& target, uint32_t pageSize, int64_t dataStart, Outcome& outcome);

    // ---- the writing side, one per open local file ----

    // path: the storage file's; the journal is named after it.
    HBJournal(const UniversalPath& path, uint32_t pageSize, int64_t dataStart);
    HBJournal(const HBJournal&) = delete;
    HBJournal& operator=(const HBJournal&) = delete;
    ~HBJournal();

    // Before the pages are overwritten in file: writes the old images of those not yet
    // journaled since the last completed flush (starting the journal, when none is
    // running, with the file's current length) and syncs the journal. Pages at or past
    // the recorded length need no image: the cut restores them.
    Error Protect(File& file, const uint32_t* pages, size_t count);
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

    // The journal's path for a storage file's path.
    static UniversalPath PathFor(const UniversalPath& file);
    // Rolls the storage file back when a sound journal lies beside it, then removes the
    // journal; rolledBack says whether it was applied. file is open for writing.
    static Error Recover(File& file, uint32_t pageSize, int64_t dataStart, bool& rolledBack);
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
    void Drop();  // removes a journal that never ran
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
    int64_t mEnd = 0;  // where the next record goes
    std::unordered_set<uint32_t> mJournaled;

    std::mutex mGroupMutex;
    std::condition_variable mGroupDone;
    uint64_t mRequested = 0;  // guarded by mGroupMutex
    uint64_t mCompleted = 0;
    bool mFlushing = false;
};

}  // namespace Quarn
