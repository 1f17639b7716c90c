#include "HBAM/File/HBJournal.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <unordered_map>

#include "Platform/Files/DurableFile.h"

namespace Quarn {

namespace {

constexpr unsigned char kMagic[8] = {'Q', 'j', 'r', 'n', 'l', 0x0D, 0x0A, 0x1A};
constexpr uint32_t kVersion = 1;
// No page number a storage file can have reaches this.
constexpr uint32_t kMaxPage = 0x7FFFFFFF;

void Put32(unsigned char* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}
void Put64(unsigned char* at, uint64_t value) {
    for (int i = 0; i < 8; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}
uint32_t Get32(const unsigned char* at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | at[i];
    return value;
}
uint64_t Get64(const unsigned char* at) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | at[i];
    return value;
}

uint64_t Mix(uint64_t value) {
    value ^= value >> 33;
    value *= 0xFF51AFD7ED558CCDull;
    value ^= value >> 33;
    value *= 0xC4CEB9FE1A85EC53ull;
    value ^= value >> 33;
    return value;
}

// A checksum that tells a torn or stale record from a whole one; the salt makes the
// bytes of an earlier journal under the same name fail.
uint64_t Checksum(uint64_t salt, const unsigned char* bytes, size_t count) {
    uint64_t hash = Mix(salt ^ 0x9E3779B97F4A7C15ull) ^ count;
    size_t at = 0;
    for (; at + 8 <= count; at += 8) {
        hash ^= Mix(Get64(bytes + at) + at);
        hash = (hash << 27 | hash >> 37) * 5 + 0x52DCE729;
    }
    uint64_t tail = 0;
    for (size_t i = 0; at + i < count; ++i) tail |= uint64_t(bytes[at + i]) << (8 * i);
    hash ^= Mix(tail ^ 0xA5A5A5A5A5A5A5A5ull);
    return Mix(hash);
}

uint64_t RecordChecksum(uint64_t salt, const unsigned char* record, uint32_t pageSize) {
    return Checksum(salt, record, 8 + size_t(pageSize));
}

std::string FolderOf(const UniversalPath& path) {
    FilePlatformSpec spec;
    if (path.MakePlatformSpec(spec, true) != 0 || spec.IsEmpty()) return std::string();
    std::string full = spec.c_str();
    const size_t slash = full.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : full.substr(0, slash);
}

Error SyncFolderOf(const UniversalPath& path) {
    const std::string folder = FolderOf(path);
    if (folder.empty()) return Error(-1);
    return Platform::Files::SyncFolder(folder) == 0 ? Error(0) : Error(-1);
}

class FileTarget : public HBJournal::Target {
public:
    explicit FileTarget(File& file) : mFile(file) {}
    Error Length(int64_t& length) override { return mFile.PlatformGetEOF(&length); }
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

Error HBJournal::Replay(Source& source, Target& target, uint32_t pageSize, int64_t dataStart, Outcome& outcome) {
    outcome = kIgnored;
    if (pageSize == 0 || pageSize > (1u << 20) || dataStart < 0) return Error(0);
    const uint64_t size = source.Size();
    unsigned char head[kHeadSize];
    if (size < kHeadSize || !source.ReadAt(0, head, kHeadSize)) return Error(0);
    if (std::memcmp(head, kMagic, 8) != 0 || Get64(head + 56) != Checksum(0, head, 56)) return Error(0);
    const uint64_t salt = Get64(head + 32);
    const int64_t original = static_cast<int64_t>(Get64(head + 24));
    if (Get32(head + 8) != kVersion || Get32(head + 12) != pageSize || Get64(head + 16) != uint64_t(dataStart) ||
        original < dataStart)
        return Error(0);

    // First pass: the records that check out, each inside the recorded length; nothing is
    // written unless all of them make sense.
    const uint64_t recordSize = 8 + uint64_t(pageSize) + 8;
    std::vector<unsigned char> record(recordSize);
    std::vector<uint32_t> pages;
    for (uint64_t at = kHeadSize; at + recordSize <= size; at += recordSize) {
        if (!source.ReadAt(at, record.data(), recordSize)) break;
        if (Get64(record.data() + 8 + pageSize) != RecordChecksum(salt, record.data(), pageSize)) break;
        const uint32_t page = Get32(record.data());
        if (page == 0 || page > kMaxPage || Get32(record.data() + 4) != 0 ||
            dataStart + int64_t(page - 1) * int64_t(pageSize) >= original)
            return Error(0);
        pages.push_back(page);
    }
    int64_t length = 0;
    if (Error error = target.Length(length); error != 0) return error;
    // The file may only have shrunk during the flush by what the records bring back.
    if (original > length && uint64_t(original - length) > uint64_t(pages.size()) * pageSize) return Error(0);

    // Second pass: the oldest image of each page goes back.
    std::unordered_set<uint32_t> restored;
    for (size_t index = 0; index < pages.size(); ++index) {
        if (!restored.insert(pages[index]).second) continue;
        const uint64_t at = kHeadSize + index * recordSize;
        if (!source.ReadAt(at, record.data(), recordSize) ||
            Get64(record.data() + 8 + pageSize) != RecordChecksum(salt, record.data(), pageSize))
            return Error(-1);  // the journal changed under us
        const int64_t offset = dataStart + int64_t(pages[index] - 1) * int64_t(pageSize);
        const size_t count = size_t(std::min<int64_t>(pageSize, original - offset));
        if (Error error = target.WriteAt(offset, record.data() + 8, count); error != 0) return error;
    }
    if (Error error = target.SetLength(original); error != 0) return error;
    if (Error error = target.Sync(); error != 0) return error;
    outcome = kApplied;
    return Error(0);
}

UniversalPath HBJournal::PathFor(const UniversalPath& file) {
    UniversalPath path(file);
    path.mName.AppendAscii("-journal");
    return path;
}

bool HBJournal::Exists(const UniversalPath& file) { return File::Exists(PathFor(file)); }

void HBJournal::Discard(const UniversalPath& file) {
    const UniversalPath path = PathFor(file);
    if (!File::Exists(path)) return;
    File journal(path, File::kDataFork);
    journal.Delete();
}

Error HBJournal::Recover(File& file, uint32_t pageSize, int64_t dataStart, bool& rolledBack) {
    rolledBack = false;
    const UniversalPath path = PathFor(file.GetUniversalPath());
    if (!File::Exists(path)) return Error(0);
    File journal(path, File::kDataFork);
    if (!journal.Open(File::kReadPermission)) return journal.mLastError != 0 ? journal.mLastError : Error(-1);
    HBJournal::FileSource source(journal);
    FileTarget target(file);
    Outcome outcome = kIgnored;
    Error error = Replay(source, target, pageSize, dataStart, outcome);
    journal.Close();
    if (error != 0) return error;  // the journal stays for the next try
    rolledBack = outcome == kApplied;
    // Applied, or not to be applied: either way it has done its work.
    if (!journal.Delete()) return journal.mLastError;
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
    unsigned char head[kHeadSize] = {};
    std::memcpy(head, kMagic, 8);
    Put32(head + 8, kVersion);
    Put32(head + 12, mPageSize);
    Put64(head + 16, uint64_t(mDataStart));
    Put64(head + 24, uint64_t(length));
    Put64(head + 32, mSalt);
    Put64(head + 56, Checksum(0, head, 56));
    uint32_t put = 0;
    Error error = mFile.Write(head, kHeadSize, 0, put);
    if (error == 0 && put != kHeadSize) error = Error(-1);
    if (error != 0) {
        Drop();
        return error;
    }
    mOriginalLength = length;
    mEnd = kHeadSize;
    mJournaled.clear();
    return Error(0);
}

void HBJournal::Drop() {
    mFile.Close();
    mFile.Delete();
    mJournaled.clear();
}

Error HBJournal::Protect(File& file, const uint32_t* pages, size_t count) {
    MutexHolder hold(mMutex);
    if (mSuspended || count == 0) return Error(0);
    if (mAbandoned) return Error(824);
    // A journal started here runs once its head, its first records and its name are on
    // the medium: one sync of the journal covers the head and the records, since no page
    // of the file is overwritten before it, and a torn head or record is never applied.
    const bool starting = !mRunning;
    bool named = false;
    if (starting) {
        if (Error error = Start(file, named); error != 0) return error;
    }
    const uint32_t recordSize = 8 + mPageSize + 8;
    std::vector<unsigned char> record(recordSize);
    // A page counts as journaled once its record is on the medium, not when it is written:
    // a failed sync must leave it to be journaled again before it is overwritten.
    std::vector<uint32_t> written;
    for (size_t index = 0; index < count; ++index) {
        const uint32_t page = pages[index];
        if (page == 0 || PageOffset(page) >= mOriginalLength || mJournaled.count(page) != 0) continue;
        std::memset(record.data(), 0, recordSize);
        Put32(record.data(), page);
        uint32_t got = 0;
        const int64_t offset = PageOffset(page);
        const uint32_t want = uint32_t(std::min<int64_t>(mPageSize, mOriginalLength - offset));
        // Read past the file's own error word, which other threads read.
        if (Error error = file.PlatformReadSync(record.data() + 8, want, offset, &got); error != 0 && error != 20401) {
            if (starting) Drop();
            return error;
        }
        // Past the end of the file now (cut since): the bytes are gone, and the cut at
        // rollback gives back zeros, as a page past a short file reads.
        Put64(record.data() + 8 + mPageSize, RecordChecksum(mSalt, record.data(), mPageSize));
        uint32_t put = 0;
        Error error = mFile.Write(record.data(), recordSize, mEnd, put);
        if (error == 0 && put != recordSize) error = Error(-1);
        if (error != 0) {
            if (starting) Drop();
            return error;
        }
        mEnd += recordSize;
        written.push_back(page);
    }
    if (!written.empty() || starting) {
        Error error = mFile.Flush() ? Error(0) : mFile.mLastError;
        // The name must outlive a crash before any page relies on it.
        if (error == 0 && named) error = SyncFolderOf(mPath);
        if (error != 0) {
            if (starting) Drop();
            return error;
        }
    }
    mJournaled.insert(written.begin(), written.end());
    if (starting) mRunning = true;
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
    if (mFile.IsOpen()) mFile.Close();
    mAbandoned = true;
    mRunning = false;
    mJournaled.clear();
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
