#include "HBAM/File/HBJournal.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <unordered_map>

#include "HBAM/File/HBFile.h"
#include "HBAM/File/HBFileHeader.h"
#include "HBAM/File/HBRecordBytes.h"
#include "Platform/Files/DurableFile.h"
#include "Platform/Files/FileSystem.h"

namespace Quarn {

namespace {

constexpr unsigned char kMagic[8] = {'Q', 'j', 'r', 'n', 'l', 0x0D, 0x0A, 0x1A};
constexpr uint32_t kVersion = 2;
// Journals of the first layout (a 64-byte head, records of a page word pair): applied as
// they were, without the file's identity or batches to tell a tear from damage.
constexpr uint32_t kFirstVersion = 1;
constexpr uint32_t kFirstHeadSize = 64;
constexpr uint32_t kFirstRecordExtra = 16;
// No page number a storage file can have reaches this.
constexpr uint32_t kMaxPage = 0x7FFFFFFF;

using HBRecordBytes::Checksum;
using HBRecordBytes::Get32;
using HBRecordBytes::Get64;
using HBRecordBytes::Put32;
using HBRecordBytes::Put64;

std::string PlatformPathOf(const UniversalPath& path) {
    FilePlatformSpec spec;
    if (path.MakePlatformSpec(spec, true) != 0 || spec.IsEmpty()) return std::string();
    return spec.c_str();
}

std::string FolderOf(const UniversalPath& path) {
    const std::string full = PlatformPathOf(path);
    if (full.empty()) return full;
    const size_t slash = full.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : full.substr(0, slash);
}

// The hash of the file's first page as it was at length bytes (zeros past them).
uint64_t FirstPageHash(const unsigned char* image, uint32_t pageSize) { return Checksum(0, image, pageSize); }

class FileTarget : public HBJournal::Target {
public:
    explicit FileTarget(File& file) : mFile(file) {}
    Error Length(int64_t& length) override { return mFile.PlatformGetEOF(&length); }
    bool ReadAt(int64_t offset, void* buffer, size_t count) override {
        std::memset(buffer, 0, count);
        uint32_t got = 0;
        // Past the file's own error word, which other threads read.
        const Error error = mFile.PlatformReadSync(buffer, uint32_t(count), offset, &got);
        return error == 0 || error == 20401;
    }
    Error WriteAt(int64_t offset, const void* data, size_t count) override {
        uint32_t put = 0;
        Error error = mFile.Write(data, uint32_t(count), offset, put);
        return error != 0 ? error : put == count ? Error(0) : Error(-1);
    }
    Error SetLength(int64_t length) override { return mFile.PlatformSetEOF(length); }
    Error Sync() override { return mFile.PlatformFlush(); }

private:
    File& mFile;
};

}  // namespace

// ---- reading and applying ----

Error HBJournal::Replay(Source& source, Target& target, uint32_t pageSize, int64_t dataStart, Outcome& outcome,
                        bool* damagedOut) {
    outcome = kIgnored;
    bool unused = false;
    bool& damaged = damagedOut ? *damagedOut : unused;
    damaged = false;
    if (pageSize == 0 || pageSize > (1u << 20) || dataStart < 0) return Error(0);
    const uint64_t size = source.Size();
    unsigned char head[kHeadSize] = {};
    // A cleared head ends a journal; no magic, no journal was ever in force.
    if (size < 8 || !source.ReadAt(0, head, 8) || std::memcmp(head, kMagic, 8) != 0) return Error(0);
    // A head that does not check out was torn before the journal's first sync, with the
    // file untouched, or damaged since: either way nothing in it can be trusted, and the
    // file is checked.
    const auto unreadable = [&] {
        damaged = true;
        return Error(0);
    };
    const auto stale = [&] {
        outcome = kStale;
        damaged = true;
        return Error(0);
    };
    if (size < kFirstHeadSize || !source.ReadAt(0, head, kFirstHeadSize)) return unreadable();
    const uint32_t version = Get32(head + 8);
    if (version != kVersion && version != kFirstVersion) return stale();  // not ours to read: kept aside
    const bool first = version == kFirstVersion;
    const uint32_t headSize = first ? kFirstHeadSize : kHeadSize;
    if (size < headSize || !source.ReadAt(0, head, headSize)) return unreadable();
    if (Get64(head + headSize - 8) != Checksum(0, head, headSize - 8)) return unreadable();
    const uint64_t salt = Get64(head + 32);
    const int64_t original = static_cast<int64_t>(Get64(head + 24));
    if (Get32(head + 12) != pageSize || Get64(head + 16) != uint64_t(dataStart) || original < dataStart)
        return stale();
    const auto offsetOf = [&](uint32_t page) { return dataStart + int64_t(page - 1) * int64_t(pageSize); };

    // The records that check out, in order, up to the first that does not or that does not
    // continue its batch (one left by a batch whose writing failed and was done again).
    const uint32_t extra = first ? kFirstRecordExtra : kRecordExtra;
    const uint32_t imageAt = first ? 8 : 16;
    const uint64_t recordSize = uint64_t(extra) + pageSize;
    std::vector<unsigned char> record(recordSize);
    const auto checksOut = [&](uint64_t at) {
        return source.ReadAt(at, record.data(), recordSize) &&
               Get64(record.data() + recordSize - 8) == Checksum(salt, record.data(), recordSize - 8);
    };
    std::vector<uint32_t> pages;
    uint32_t batch = 0, left = 0;  // the last record's batch and the records it has still to come
    size_t batchStart = 0;         // the index of its first record
    uint64_t at = headSize;
    for (; at + recordSize <= size; at += recordSize) {
        if (!checksOut(at)) break;
        const uint32_t page = Get32(record.data());
        if (first) {
            if (Get32(record.data() + 4) != 0) return stale();
        } else {
            const uint32_t ordinal = Get32(record.data() + 4), rest = Get32(record.data() + 8);
            const bool follows = left > 0 ? ordinal == batch && rest == left - 1 : ordinal == batch + 1;
            if (!follows || Get32(record.data() + 12) != 0) break;
            if (ordinal != batch) batchStart = pages.size();
            batch = ordinal;
            left = rest;
        }
        if (page == 0 || page > kMaxPage || offsetOf(page) >= original) return stale();
        pages.push_back(page);
    }
    int64_t length = 0;
    if (Error error = target.Length(length); error != 0) return error;
    // The file may only have shrunk during the flush by what the records bring back.
    if (original > length && uint64_t(original - length) > uint64_t(pages.size()) * pageSize) return stale();

    // The oldest image of each page, the one to restore, by its record's place.
    std::unordered_map<uint32_t, uint64_t> oldest;
    for (size_t index = 0; index < pages.size(); ++index) oldest.emplace(pages[index], headSize + index * recordSize);
    const auto imageOf = [&](uint64_t place, uint32_t& page) {
        if (!checksOut(place)) return false;  // the journal changed under us
        page = Get32(record.data());
        return true;
    };
    // Whether the file still holds a record's image: the pages of a batch that never
    // reached the medium were never written.
    std::vector<unsigned char> current(pageSize);
    const auto untouched = [&](uint32_t page) {
        const int64_t offset = offsetOf(page);
        const size_t count = size_t(std::min<int64_t>(pageSize, original - offset));
        return target.ReadAt(offset, current.data(), count) &&
               std::memcmp(current.data(), record.data() + imageAt, count) == 0;
    };

    if (first) {
        damaged = true;
    } else {
        // Records of this journal past the gap: one of a later batch than a tear there can
        // have cut means synced records went missing; those of the batch torn there, like
        // the records taken of a last batch left incomplete, must still be as the file is.
        const uint32_t torn = left > 0 ? batch : batch + 1;
        std::vector<uint64_t> tornPlaces;
        for (uint64_t later = at; later + recordSize <= size && !damaged; later += recordSize) {
            if (!checksOut(later) || Get32(record.data() + 12) != 0) continue;
            const uint32_t ordinal = Get32(record.data() + 4);
            if (ordinal > torn) damaged = true;
            else if (ordinal == torn) tornPlaces.push_back(later);
        }
        if (left > 0)
            for (size_t index = batchStart; index < pages.size(); ++index)
                tornPlaces.push_back(headSize + index * recordSize);
        for (size_t index = 0; index < tornPlaces.size() && !damaged; ++index) {
            uint32_t page = 0;
            if (!imageOf(tornPlaces[index], page)) return Error(-1);
            if (page == 0 || page > kMaxPage || offsetOf(page) >= original || !untouched(page)) damaged = true;
        }

        // The journal's file, in the state it was made for: its flush id one of the two the
        // head names, its first page as restored hashing as recorded.
        uint64_t id = 0;
        if (!ReadFlushId(target, dataStart, id)) return Error(20410);
        if (id != Get64(head + 40) && id != Get64(head + 48)) return stale();
        std::vector<unsigned char> firstPage(pageSize, 0);
        if (auto found = oldest.find(1); found != oldest.end()) {
            uint32_t page = 0;
            if (!imageOf(found->second, page)) return Error(-1);
            std::memcpy(firstPage.data(), record.data() + imageAt, pageSize);
        } else if (original > dataStart &&
                   !target.ReadAt(dataStart, firstPage.data(), size_t(std::min<int64_t>(pageSize, original - dataStart)))) {
            return Error(20410);
        }
        if (FirstPageHash(firstPage.data(), pageSize) != Get64(head + 56)) return stale();
    }

    for (const auto& [page, place] : oldest) {
        uint32_t number = 0;
        if (!imageOf(place, number) || number != page) return Error(-1);
        const int64_t offset = offsetOf(page);
        const size_t count = size_t(std::min<int64_t>(pageSize, original - offset));
        if (Error error = target.WriteAt(offset, record.data() + imageAt, count); error != 0) return error;
    }
    if (Error error = target.SetLength(original); error != 0) return error;
    if (Error error = target.Sync(); error != 0) return error;
    outcome = kApplied;
    return Error(0);
}

Error HBJournal::SyncFolderOf(const UniversalPath& path) {
    const std::string folder = FolderOf(path);
    if (folder.empty()) return Error(20403);
    const int result = Platform::Files::SyncFolder(folder);
    return result == 0 ? Error(0) : ConvertUnixError(result, 0);
}

UniversalPath HBJournal::BesideRealPath(const UniversalPath& file, const char* suffix) {
    const std::string full = PlatformPathOf(file);
    if (full.empty()) {
        UniversalPath path(file);
        path.mName.AppendAscii(suffix);
        return path;
    }
    const std::string real = Platform::Files::ResolvedPath(full) + suffix;
    return UniversalPath(FilePlatformSpec(real.c_str()));
}

bool HBJournal::ReadFlushId(Target& target, int64_t dataStart, uint64_t& id) {
    id = 0;
    if (dataStart < kFlushIdOffset + 8) return true;
    unsigned char bytes[8];
    if (!target.ReadAt(kFlushIdOffset, bytes, 8)) return false;
    id = Get64(bytes);
    return true;
}

UniversalPath HBJournal::PathFor(const UniversalPath& file) { return BesideRealPath(file, "-journal"); }

UniversalPath HBJournal::StalePathFor(const UniversalPath& file) { return BesideRealPath(file, "-journal.stale"); }

bool HBJournal::Exists(const UniversalPath& file) { return File::Exists(PathFor(file)); }

void HBJournal::Discard(const UniversalPath& file) {
    const UniversalPath path = PathFor(file);
    if (!File::Exists(path)) return;
    File journal(path, File::kDataFork);
    journal.Delete();
}

Error HBJournal::Recover(File& file, uint32_t pageSize, int64_t dataStart, Outcome& outcome, bool& damaged) {
    outcome = kIgnored;
    damaged = false;
    const UniversalPath path = PathFor(file.GetUniversalPath());
    if (!File::Exists(path)) return Error(0);
    File journal(path, File::kDataFork);
    if (!journal.Open(File::kReadPermission)) return journal.mLastError != 0 ? journal.mLastError : Error(-1);
    HBJournal::FileSource source(journal);
    FileTarget target(file);
    Error error = Replay(source, target, pageSize, dataStart, outcome, &damaged);
    journal.Close();
    if (error != 0) return error;  // the journal stays for the next try
    if (outcome == kStale) {
        // Kept, under a name no open applies, for whoever wants to know what it held.
        if (!journal.Rename(StalePathFor(file.GetUniversalPath()).mName)) return journal.mLastError;
    } else if (!journal.Delete()) {
        // Applied, or not to be applied: either way it has done its work.
        return journal.mLastError;
    }
    return SyncFolderOf(path);
}

// ---- the journals of the open files ----

namespace {
std::mutex& RegistryMutex() {
    static std::mutex mutex;
    return mutex;
}
std::unordered_map<const File*, std::unique_ptr<HBJournal>>& Registry() {
    static std::unordered_map<const File*, std::unique_ptr<HBJournal>> journals;
    return journals;
}
}  // namespace

HBJournal* HBJournal::Of(const File* file) {
    std::lock_guard<std::mutex> hold(RegistryMutex());
    auto found = Registry().find(file);
    return found == Registry().end() ? nullptr : found->second.get();
}

HBJournal* HBJournal::Attach(const File& file, uint32_t pageSize, int64_t dataStart) {
    auto journal = std::make_unique<HBJournal>(file.GetUniversalPath(), pageSize, dataStart);
    HBJournal* made = journal.get();
    std::unique_ptr<HBJournal> replaced;
    {
        std::lock_guard<std::mutex> hold(RegistryMutex());
        replaced = std::move(Registry()[&file]);
        Registry()[&file] = std::move(journal);
    }
    if (replaced) replaced->Abandon();
    return made;
}

void HBJournal::Detach(const File* file) {
    std::unique_ptr<HBJournal> journal;
    {
        std::lock_guard<std::mutex> hold(RegistryMutex());
        auto found = Registry().find(file);
        if (found == Registry().end()) return;
        journal = std::move(found->second);
        Registry().erase(found);
    }
    journal->Abandon();
}

bool HBJournal::FlushShared(const std::function<bool()>& flush) {
    std::unique_lock<std::mutex> hold(mGroupMutex);
    const uint64_t ticket = ++mRequested;
    for (;;) {
        if (mCompleted >= ticket) return true;
        if (!mFlushing) break;
        mGroupDone.wait(hold);
    }
    // Every request made until now is covered: their changes are in the cache already.
    mFlushing = true;
    const uint64_t covers = mRequested;
    hold.unlock();
    const bool flushed = flush();
    hold.lock();
    mFlushing = false;
    if (flushed && covers > mCompleted) mCompleted = covers;
    mGroupDone.notify_all();
    return flushed;
}

// ---- writing ----

HBJournal::HBJournal(const UniversalPath& path, uint32_t pageSize, int64_t dataStart)
    : mPath(PathFor(path)), mFile(mPath, File::kDataFork), mPageSize(pageSize), mDataStart(dataStart) {}

HBJournal::~HBJournal() {
    if (mFile.IsOpen()) mFile.Close();
}

bool HBJournal::Running() {
    MutexHolder hold(mMutex);
    return mRunning;
}

void HBJournal::SetSuspended(bool suspended) {
    MutexHolder hold(mMutex);
    mSuspended = suspended;
}

bool HBJournal::IsSuspended() {
    MutexHolder hold(mMutex);
    return mSuspended;
}

bool HBJournal::IsAbandoned() {
    MutexHolder hold(mMutex);
    return mAbandoned;
}

bool HBJournal::IsProtected(uint32_t page) {
    MutexHolder hold(mMutex);
    return !mAbandoned && (mSuspended || (mRunning && (mJournaled.count(page) != 0 || PageOffset(page) >= mOriginalLength)));
}

Error HBJournal::Start(File& file, bool& named) {
    named = false;
    int64_t length = 0;
    if (Error error = file.PlatformGetEOF(&length); error != 0) return error;
    // What ties the journal to the file in the state it protects: the flush id the file
    // holds, the one this flush gives it, and its first page.
    FileTarget reader(file);
    uint64_t before = 0;
    if (!ReadFlushId(reader, mDataStart, before)) return Error(20410);
    std::vector<unsigned char> firstPage(mPageSize, 0);
    if (length > mDataStart &&
        !reader.ReadAt(mDataStart, firstPage.data(), size_t(std::min<int64_t>(mPageSize, length - mDataStart))))
        return Error(20410);
    // The journal a completed flush left, head cleared, is written over in place: its name
    // is on the medium already. Gone meanwhile, it is made anew.
    const bool reused = mKept && mFile.Open(File::kReadWritePermission);
    mKept = false;
    if (!reused) {
        if (!mFile.Create(File::kDefaultQuadChar, File::kDefaultQuadChar) || !mFile.Open(File::kReadWritePermission))
            return mFile.mLastError != 0 ? mFile.mLastError : Error(-1);
        named = true;
    }
    std::random_device random;
    mSalt = (uint64_t(random()) << 32) ^ random();
    do mFlushId = (uint64_t(random()) << 32) ^ random();
    while (mFlushId == 0 || mFlushId == before);
    unsigned char head[kHeadSize] = {};
    std::memcpy(head, kMagic, 8);
    Put32(head + 8, kVersion);
    Put32(head + 12, mPageSize);
    Put64(head + 16, uint64_t(mDataStart));
    Put64(head + 24, uint64_t(length));
    Put64(head + 32, mSalt);
    Put64(head + 40, before);
    Put64(head + 48, mFlushId);
    Put64(head + 56, FirstPageHash(firstPage.data(), mPageSize));
    Put64(head + kHeadSize - 8, Checksum(0, head, kHeadSize - 8));
    uint32_t put = 0;
    Error error = mFile.Write(head, kHeadSize, 0, put);
    if (error == 0 && put != kHeadSize) error = Error(-1);
    if (error != 0) {
        Drop();
        return error;
    }
    mOriginalLength = length;
    mEnd = kHeadSize;
    mBatch = 1;
    mJournaled.clear();
    return Error(0);
}

void HBJournal::Drop() {
    mFile.Close();
    mFile.Delete();
    mJournaled.clear();
}

void HBJournal::Break() {
    if (mFile.IsOpen()) mFile.Close();
    mAbandoned = true;
    mRunning = false;
    mJournaled.clear();
}

Error HBJournal::Protect(File& file, const uint32_t* pages, size_t count) {
    MutexHolder hold(mMutex);
    if (mSuspended || count == 0) return Error(0);
    return ProtectLocked(file, pages, count);
}

Error HBJournal::Begin(File& file) {
    MutexHolder hold(mMutex);
    if (mSuspended || mRunning) return Error(0);
    return ProtectLocked(file, nullptr, 0);
}

Error HBJournal::ProtectLocked(File& file, const uint32_t* pages, size_t count) {
    if (mAbandoned) return Error(824);
    // A journal started here runs once its head, its first records and its name are on
    // the medium: one sync of the journal covers the head and the records, since no page
    // of the file is overwritten before it, and a torn head or record is never applied.
    const bool starting = !mRunning;
    bool named = false;
    if (starting) {
        if (Error error = Start(file, named); error != 0) return error;
    }
    // The pages whose images this batch holds.
    std::vector<uint32_t> wanted;
    for (size_t index = 0; index < count; ++index) {
        const uint32_t page = pages[index];
        if (page == 0 || PageOffset(page) >= mOriginalLength || mJournaled.count(page) != 0) continue;
        wanted.push_back(page);
    }
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    const uint32_t recordSize = kRecordExtra + mPageSize;
    std::vector<unsigned char> record(recordSize);
    const int64_t batchStart = mEnd;
    // A batch that cannot be written whole is written again from its start by the next.
    const auto failed = [&](Error error) {
        mEnd = batchStart;
        if (starting) Drop();
        return error;
    };
    for (size_t index = 0; index < wanted.size(); ++index) {
        const uint32_t page = wanted[index];
        std::memset(record.data(), 0, recordSize);
        Put32(record.data(), page);
        Put32(record.data() + 4, mBatch);
        Put32(record.data() + 8, uint32_t(wanted.size() - 1 - index));
        uint32_t got = 0;
        const int64_t offset = PageOffset(page);
        const uint32_t want = uint32_t(std::min<int64_t>(mPageSize, mOriginalLength - offset));
        // Read past the file's own error word, which other threads read.
        if (Error error = file.PlatformReadSync(record.data() + 16, want, offset, &got); error != 0 && error != 20401)
            return failed(error);
        // Past the end of the file now (cut since): the bytes are gone, and the cut at
        // rollback gives back zeros, as a page past a short file reads.
        Put64(record.data() + recordSize - 8, Checksum(mSalt, record.data(), recordSize - 8));
        uint32_t put = 0;
        Error error = mFile.Write(record.data(), recordSize, mEnd, put);
        if (error == 0 && put != recordSize) error = Error(-1);
        if (error != 0) return failed(error);
        mEnd += recordSize;
    }
    if (!wanted.empty() || starting) {
        // A failed sync may have dropped what it was to write, and a later one that
        // succeeds says nothing of it: no page may rely on this journal any more. It stays
        // on disk for the next open, which the caller's forced close leaves to decide.
        Error error = mFile.Flush() ? Error(0) : mFile.mLastError;
        // The name must outlive a crash before any page relies on it.
        if (error == 0 && named) error = SyncFolderOf(mPath);
        if (error != 0) {
            Break();
            return error;
        }
    }
    if (starting) {
        // The file's new flush id goes with the flush's pages: the journal, synced, names
        // both it and the old one.
        if (mDataStart >= kFlushIdOffset + 8) {
            unsigned char id[8];
            Put64(id, mFlushId);
            uint32_t put = 0;
            // Past the file's error word: the storage lock is not held here, and a guest's
            // file-size call sets that word under it.
            Error error = file.IsOpen() ? file.PlatformWriteSync(id, 8, kFlushIdOffset, &put) : Error(20404);
            if (error == 0 && put != 8) error = Error(-1);
            if (error != 0) {
                Break();
                return error;
            }
            if (HBFile* storage = dynamic_cast<HBFile*>(&file)) storage->NoteWrite();
        }
        mRunning = true;
    }
    if (!wanted.empty()) ++mBatch;
    mJournaled.insert(wanted.begin(), wanted.end());
    return Error(0);
}

Error HBJournal::Complete() {
    MutexHolder hold(mMutex);
    if (!mRunning) return Error(0);
    // A journal without a sound head is never applied: clearing the head, synced, ends it
    // as surely as removing it, for one sync in place of a removal and two of the folder
    // (this one and the next start's). A large one is removed, so that its space goes back.
    if (mEnd <= kKeepLimit) {
        const unsigned char cleared[kHeadSize] = {};
        uint32_t put = 0;
        if (mFile.Write(cleared, kHeadSize, 0, put) == 0 && put == kHeadSize && mFile.Flush()) {
            mFile.Close();
            mKept = true;
            mRunning = false;
            mJournaled.clear();
            return Error(0);
        }
    }
    mFile.Close();
    if (!mFile.Delete()) return mFile.mLastError;
    mRunning = false;
    mJournaled.clear();
    // Until the removal is on the medium, a crash would roll back the completed flush.
    return SyncFolderOf(mPath);
}

Error HBJournal::Finish() {
    if (Error error = Complete(); error != 0) return error;
    MutexHolder hold(mMutex);
    if (!mKept) return Error(0);
    mKept = false;
    // Ended already, so nothing saved depends on this: a removal that fails or is lost to
    // a crash leaves a journal that the next open ignores and removes. The folder is not
    // synced for it.
    mFile.Delete();
    return Error(0);
}

void HBJournal::Abandon() {
    MutexHolder hold(mMutex);
    Break();
}

HBJournal::FileSource::FileSource(File& file) : mFile(file) {
    if (mFile.PlatformGetEOF(&mSize) != 0 || mSize < 0) mSize = 0;
}

bool HBJournal::FileSource::ReadAt(uint64_t offset, void* buffer, size_t count) {
    uint32_t got = 0;
    return count <= 0xFFFFFFFFu && offset <= uint64_t(INT64_MAX) &&
           mFile.PlatformReadSync(buffer, uint32_t(count), int64_t(offset), &got) == 0 && got == count;
}

}  // namespace Quarn
