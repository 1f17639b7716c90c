#include "HBAM/File/HBLog.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "HBAM/File/HBFileHeader.h"
#include "HBAM/File/HBRecordBytes.h"
#include "Platform/Files/DurableFile.h"

namespace Quarn {

namespace {

constexpr unsigned char kMagic[8] = {'Q', 'x', 'l', 'o', 'g', 0x0D, 0x0A, 0x1A};
// No block a storage file can have reaches this.
constexpr uint32_t kMaxBlock = 0x7FFFFFFF;

using HBRecordBytes::Checksum;
using HBRecordBytes::Get32;
using HBRecordBytes::Get64;
using HBRecordBytes::Mix;
using HBRecordBytes::Put32;
using HBRecordBytes::Put64;

uint64_t RecordSeed(uint64_t salt, uint64_t chain) { return Mix(salt) ^ chain; }

uint64_t RecordSize(uint32_t kind, uint32_t pageSize) {
    return HBLog::kRecordHead + (kind == HBLog::kPage ? pageSize : 0) + HBLog::kRecordTail;
}

uint64_t Draw(std::random_device& random) { return (uint64_t(random()) << 32) ^ random(); }

// Puts the flush id into an image of block 0: the word changes only by a checkpoint's own
// write, so that the file always holds one of the two ids its log names.
void KeepFlushId(unsigned char* image, uint32_t pageSize, int64_t dataStart, uint64_t id) {
    if (dataStart < kFlushIdOffset + 8 || pageSize < kFlushIdOffset + 8) return;
    Put64(image + kFlushIdOffset, id);
}

class FileTarget : public HBJournal::Target {
public:
    explicit FileTarget(File& file) : mFile(file) {}
    Error Length(int64_t& length) override { return mFile.PlatformGetEOF(&length); }
    bool ReadAt(int64_t offset, void* buffer, size_t count) override {
        std::memset(buffer, 0, count);
        uint32_t got = 0;
        const Error error = mFile.PlatformReadSync(buffer, uint32_t(count), offset, &got);
        return error == 0 || error == 20401;
    }
    Error WriteAt(int64_t offset, const void* data, size_t count) override {
        uint32_t put = 0;
        Error error = mFile.PlatformWriteSync(data, uint32_t(count), offset, &put);
        return error != 0 ? error : put == count ? Error(0) : Error(-1);
    }
    Error SetLength(int64_t length) override { return mFile.PlatformSetEOF(length); }
    Error Sync() override { return mFile.PlatformFlush(); }

private:
    File& mFile;
};

}  // namespace

// ---- reading and applying ----

Error HBLog::Replay(HBJournal::Source& source, HBJournal::Target& target, uint32_t pageSize, int64_t dataStart,
                    Outcome& outcome, bool* damagedOut, View* view) {
    outcome = kIgnored;
    bool unused = false;
    bool& damaged = damagedOut ? *damagedOut : unused;
    damaged = false;
    if (!Fits(pageSize, dataStart) || pageSize > (1u << 20)) return Error(0);
    const uint64_t size = source.Size();
    unsigned char head[kHeadSize] = {};
    if (size < 8 || !source.ReadAt(0, head, 8) || std::memcmp(head, kMagic, 8) != 0) return Error(0);
    const auto stale = [&] {
        outcome = kStale;
        damaged = true;
        return Error(0);
    };
    // A head that does not check out was torn as the log started, or over, with every
    // commit before it in the file already; or it was damaged since: the file is checked.
    if (size < kHeadSize || !source.ReadAt(0, head, kHeadSize)) {
        damaged = true;
        return Error(0);
    }
    if (Get32(head + 8) != kVersion) return stale();  // not ours to read: kept aside
    const uint64_t headSum = Checksum(0, head, kHeadSize - 8);
    if (Get64(head + kHeadSize - 8) != headSum) {
        damaged = true;
        return Error(0);
    }
    if (Get32(head + 12) != pageSize || Get64(head + 16) != uint64_t(dataStart)) return stale();
    const uint64_t salt = Get64(head + 24);
    uint64_t id = 0;
    if (!HBJournal::ReadFlushId(target, dataStart, id)) return Error(20410);
    if (id != Get64(head + 32) && id != Get64(head + 40)) return stale();

    // The records that check out, in order; what counts ends at the last commit.
    struct Record {
        uint32_t kind;
        uint32_t block;
        int64_t length;
        uint64_t at;
    };
    std::vector<Record> records;
    size_t committed = 0;  // records up to the last commit
    std::vector<unsigned char> bytes(RecordSize(kPage, pageSize));
    const int64_t maxLength = int64_t(kMaxBlock) * pageSize;
    uint64_t chain = headSum;
    for (uint64_t at = kHeadSize; at + kRecordHead + kRecordTail <= size;) {
        if (!source.ReadAt(at, bytes.data(), kRecordHead)) break;
        const uint32_t kind = Get32(bytes.data());
        if (kind != kPage && kind != kLength && kind != kCommit) break;
        const uint64_t recordSize = RecordSize(kind, pageSize);
        if (at + recordSize > size || !source.ReadAt(at, bytes.data(), size_t(recordSize))) break;
        const uint64_t sum = Checksum(RecordSeed(salt, chain), bytes.data(), size_t(recordSize - kRecordTail));
        if (Get64(bytes.data() + recordSize - kRecordTail) != sum) break;
        const uint32_t block = Get32(bytes.data() + 4);
        const int64_t length = int64_t(Get64(bytes.data() + 8));
        // Checked, and still nonsense for a storage file: not a log of ours.
        if (kind != kPage && block != 0) return stale();
        if (kind == kPage ? (block > kMaxBlock || length != 0) : (length < dataStart || length > maxLength))
            return stale();
        records.push_back({kind, block, length, at});
        if (kind == kCommit) committed = records.size();
        chain = sum;
        at += recordSize;
    }
    if (committed == 0) return Error(0);  // nothing committed: the file is as it was

    int64_t now = 0;
    if (Error error = target.Length(now); error != 0) return error;
    // The newest committed image of each block, the shortest the commits made the file and
    // its length at the last one.
    std::unordered_map<uint32_t, uint64_t> newest;
    int64_t cut = now, length = now;
    for (size_t index = 0; index < committed; ++index) {
        const Record& record = records[index];
        if (record.kind == kPage) {
            newest[record.block] = record.at;
            continue;
        }
        length = record.length;
        if (length < cut) cut = length;
        for (auto it = newest.begin(); it != newest.end();)
            it = int64_t(it->first) * pageSize >= length ? newest.erase(it) : std::next(it);
    }
    if (view) {
        view->newest = std::move(newest);
        view->cut = cut;
        view->length = length;
        outcome = kApplied;
        return Error(0);
    }
    if (cut < now)
        if (Error error = target.SetLength(cut); error != 0) return error;
    std::vector<std::pair<uint32_t, uint64_t>> order(newest.begin(), newest.end());
    std::sort(order.begin(), order.end());
    for (const auto& [block, at] : order) {
        if (!source.ReadAt(at, bytes.data(), size_t(RecordSize(kPage, pageSize)))) return Error(-1);
        // The flush id stays the file's: a replay cut short and done again finds the same.
        if (block == 0) KeepFlushId(bytes.data() + kRecordHead, pageSize, dataStart, id);
        const int64_t offset = int64_t(block) * pageSize;
        const size_t count = size_t(std::min<int64_t>(pageSize, length - offset));
        if (Error error = target.WriteAt(offset, bytes.data() + kRecordHead, count); error != 0) return error;
    }
    if (Error error = target.SetLength(length); error != 0) return error;
    if (Error error = target.Sync(); error != 0) return error;
    outcome = kApplied;
    return Error(0);
}

UniversalPath HBLog::PathFor(const UniversalPath& file) { return HBJournal::BesideRealPath(file, "-log"); }

UniversalPath HBLog::StalePathFor(const UniversalPath& file) { return HBJournal::BesideRealPath(file, "-log.stale"); }

bool HBLog::Exists(const UniversalPath& file) { return File::Exists(PathFor(file)); }

void HBLog::Discard(const UniversalPath& file) {
    const UniversalPath path = PathFor(file);
    if (!File::Exists(path)) return;
    File log(path, File::kDataFork);
    log.Delete();
}

Error HBLog::Recover(File& file, uint32_t pageSize, int64_t dataStart, Outcome& outcome, bool& damaged) {
    outcome = kIgnored;
    damaged = false;
    const UniversalPath path = PathFor(file.GetUniversalPath());
    if (!File::Exists(path)) return Error(0);
    File log(path, File::kDataFork);
    if (!log.Open(File::kReadPermission)) return log.mLastError != 0 ? log.mLastError : Error(-1);
    HBJournal::FileSource source(log);
    FileTarget target(file);
    Error error = Replay(source, target, pageSize, dataStart, outcome, &damaged);
    log.Close();
    if (error != 0) return error;  // the log stays for the next try
    if (outcome == kStale) {
        if (!log.Rename(StalePathFor(file.GetUniversalPath()).mName)) return log.mLastError;
    } else if (!log.Delete()) {
        return log.mLastError;
    }
    return HBJournal::SyncFolderOf(path);
}

// ---- the logs of the open files ----

namespace {
std::mutex& RegistryMutex() {
    static std::mutex mutex;
    return mutex;
}
std::unordered_map<const File*, std::unique_ptr<HBLog>>& Registry() {
    static std::unordered_map<const File*, std::unique_ptr<HBLog>> logs;
    return logs;
}
}  // namespace

Error HBLog::Attach(File& file, uint32_t pageSize, int64_t dataStart) {
    auto log = std::make_unique<HBLog>(file.GetUniversalPath(), pageSize, dataStart);
    if (Error error = log->Start(file); error != 0) return error;
    std::unique_ptr<HBLog> replaced;
    {
        std::lock_guard<std::mutex> hold(RegistryMutex());
        replaced = std::move(Registry()[&file]);
        Registry()[&file] = std::move(log);
    }
    if (replaced) replaced->Abandon();
    return Error(0);
}

Error HBLog::AttachReader(File& file, uint32_t pageSize, int64_t dataStart, bool& usable) {
    usable = false;
    auto log = std::make_unique<HBLog>(file.GetUniversalPath(), pageSize, dataStart);
    if (!log->mFile.Open(File::kReadPermission))
        return log->mFile.mLastError != 0 ? log->mFile.mLastError : Error(-1);
    HBJournal::FileSource source(log->mFile);
    FileTarget target(file);
    Outcome outcome = kIgnored;
    bool damaged = false;
    View view;
    if (Error error = Replay(source, target, pageSize, dataStart, outcome, &damaged, &view); error != 0) return error;
    if (outcome == kStale || damaged) return Error(0);
    usable = true;
    if (outcome != kApplied) return Error(0);  // nothing committed: the file as it lies
    for (const auto& [block, at] : view.newest) log->mNewest[block] = int64_t(at);
    log->mLength = view.length;
    log->mLowWater = view.cut;
    log->mRunning = true;
    log->mReader = true;
    std::lock_guard<std::mutex> hold(RegistryMutex());
    Registry()[&file] = std::move(log);
    return Error(0);
}

HBLog* HBLog::Of(const File* file) {
    std::lock_guard<std::mutex> hold(RegistryMutex());
    auto found = Registry().find(file);
    return found == Registry().end() ? nullptr : found->second.get();
}

HBLog* HBLog::Active(const File* file) {
    HBLog* log = Of(file);
    if (!log) return nullptr;
    MutexHolder hold(log->mMutex);
    return log->mRunning && !log->mAbandoned ? log : nullptr;
}

void HBLog::Detach(const File* file) {
    std::unique_ptr<HBLog> log;
    {
        std::lock_guard<std::mutex> hold(RegistryMutex());
        auto found = Registry().find(file);
        if (found == Registry().end()) return;
        log = std::move(found->second);
        Registry().erase(found);
    }
    log->Abandon();
}

bool HBLog::FlushShared(const std::function<bool()>& flush) {
    std::unique_lock<std::mutex> hold(mGroupMutex);
    const uint64_t ticket = ++mRequested;
    for (;;) {
        if (mCompleted >= ticket) return true;
        if (!mFlushing) break;
        mGroupDone.wait(hold);
    }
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

HBLog::HBLog(const UniversalPath& path, uint32_t pageSize, int64_t dataStart)
    : mPath(PathFor(path)), mFile(mPath, File::kDataFork), mPageSize(pageSize), mDataStart(dataStart) {}

HBLog::~HBLog() {
    if (mFile.IsOpen()) mFile.Close();
}

Error HBLog::WriteHead(uint64_t baseId, uint64_t nextId) {
    std::random_device random;
    const uint64_t salt = Draw(random);
    unsigned char head[kHeadSize] = {};
    std::memcpy(head, kMagic, 8);
    Put32(head + 8, kVersion);
    Put32(head + 12, mPageSize);
    Put64(head + 16, uint64_t(mDataStart));
    Put64(head + 24, salt);
    Put64(head + 32, baseId);
    Put64(head + 40, nextId);
    const uint64_t sum = Checksum(0, head, kHeadSize - 8);
    Put64(head + kHeadSize - 8, sum);
    uint32_t put = 0;
    Error error = mFile.PlatformWriteSync(head, kHeadSize, 0, &put);
    if (error == 0 && put != kHeadSize) error = Error(-1);
    if (error != 0) return error;
    mSalt = salt;
    mBaseId = baseId;
    mNextId = nextId;
    mChain = sum;
    mEnd = kHeadSize;
    return Error(0);
}

Error HBLog::Start(File& file) {
    MutexHolder hold(mMutex);
    int64_t length = 0;
    if (Error error = file.PlatformGetEOF(&length); error != 0) return error;
    FileTarget reader(file);
    uint64_t before = 0;
    if (!HBJournal::ReadFlushId(reader, mDataStart, before)) return Error(20410);
    // The file gets a flush id of its own for this log, so that no log of another file or
    // session names it.
    std::random_device random;
    uint64_t base = 0, next = 0;
    do base = Draw(random);
    while (base == 0 || base == before);
    do next = Draw(random);
    while (next == 0 || next == base);
    if (!mFile.Create(File::kDefaultQuadChar, File::kDefaultQuadChar) || !mFile.Open(File::kReadWritePermission))
        return mFile.mLastError != 0 ? mFile.mLastError : Error(-1);
    const auto failed = [&](Error error) {
        mFile.Close();
        mFile.Delete();
        return error;
    };
    if (Error error = mFile.PlatformSetEOF(0); error != 0) return failed(error);
    if (mDataStart >= kFlushIdOffset + 8) {
        unsigned char id[8];
        Put64(id, base);
        uint32_t put = 0;
        Error error = file.PlatformWriteSync(id, 8, kFlushIdOffset, &put);
        if (error == 0 && put != 8) error = Error(-1);
        if (error != 0) return failed(error);
    }
    // The id, and whatever reached the file before the log (a new file's header), go to
    // the medium first: from here on only checkpoints sync the file.
    if (Error error = file.PlatformFlush(); error != 0) return failed(error);
    if (Error error = WriteHead(base, next); error != 0) return failed(error);
    // The head and the log's name on the medium before any record relies on them.
    if (!mFile.Flush()) return failed(mFile.mLastError != 0 ? mFile.mLastError : Error(-1));
    if (Error error = HBJournal::SyncFolderOf(mPath); error != 0) return failed(error);
    mLength = mBaseLength = mLowWater = mCommittedLength = mCommittedCut = length;
    mNewest.clear();
    mCommitted.clear();
    mPending.clear();
    mIdBefore = before;
    mUntouched = true;
    mRunning = true;
    return Error(0);
}

Error HBLog::Append(uint32_t kind, uint32_t block, int64_t length, const unsigned char* image, int64_t& at) {
    const uint64_t size = RecordSize(kind, mPageSize);
    // While a flush holds the log its records wait in memory and reach the log together
    // with the commit record: nothing relies on them before the commit's sync.
    if (!mStaged.empty() && mStaged.size() + size > kStagedBytes)
        if (Error error = WriteStaged(); error != 0) return error;
    if (mStaged.empty()) mStagedAt = mEnd;
    const size_t start = mStaged.size();
    const uint64_t chain = mChain;
    mStaged.resize(start + size_t(size));
    unsigned char* record = mStaged.data() + start;
    Put32(record, kind);
    Put32(record + 4, block);
    Put64(record + 8, uint64_t(length));
    std::memset(record + 16, 0, kRecordHead - 16);
    if (kind == kPage) std::memcpy(record + kRecordHead, image, mPageSize);
    const uint64_t sum = Checksum(RecordSeed(mSalt, mChain), record, size_t(size - kRecordTail));
    Put64(record + size - kRecordTail, sum);
    at = mEnd;
    mEnd += int64_t(size);
    mChain = sum;
    if (mHolds > 0) return Error(0);
    if (Error error = WriteStaged(); error != 0) {
        // Not placed: the next record goes to the same place.
        mStaged.resize(start);
        mEnd = at;
        mChain = chain;
        return error;
    }
    return Error(0);
}

void HBLog::Hold() {
    MutexHolder hold(mMutex);
    ++mHolds;
}

Error HBLog::Unhold() {
    MutexHolder hold(mMutex);
    if (mHolds > 0) --mHolds;
    if (mHolds > 0 || mAbandoned || !mRunning) return Error(0);
    return WriteStaged();
}

Error HBLog::WriteStaged() {
    if (mStaged.empty()) return Error(0);
    uint32_t put = 0;
    Error error = mFile.PlatformWriteSync(mStaged.data(), uint32_t(mStaged.size()), mStagedAt, &put);
    if (error == 0 && put != mStaged.size()) error = Error(-1);
    // One that fails keeps the records for the next try, at the same place: whatever part
    // of them reached the disk holds no commit record, so an open ignores it.
    if (error != 0) return error;
    mStaged.clear();
    mStagedAt = mEnd;
    return Error(0);
}

Error HBLog::ReadImage(int64_t recordOffset, unsigned char* image) {
    if (!mStaged.empty() && recordOffset >= mStagedAt) {
        const uint64_t from = uint64_t(recordOffset - mStagedAt) + kRecordHead;
        if (from + mPageSize > mStaged.size()) return Error(-1);
        std::memcpy(image, mStaged.data() + from, mPageSize);
        return Error(0);
    }
    uint32_t got = 0;
    Error error = mFile.PlatformReadSync(image, mPageSize, recordOffset + kRecordHead, &got);
    return error != 0 ? error : got == mPageSize ? Error(0) : Error(-1);
}

Error HBLog::ReadAt(File& file, int64_t offset, void* buffer, uint32_t count, uint32_t& got) {
    MutexHolder hold(mMutex);
    got = 0;
    unsigned char* out = static_cast<unsigned char*>(buffer);
    std::vector<unsigned char> image;
    while (got < count) {
        const int64_t at = offset + got;
        if (at >= mLength) return Error(20401);  // past the end, as a short file reads
        const uint32_t block = BlockOf(at);
        const int64_t blockStart = int64_t(block) * mPageSize;
        const uint32_t within = uint32_t(at - blockStart);
        uint32_t step = std::min<uint32_t>(count - got, mPageSize - within);
        step = uint32_t(std::min<int64_t>(step, mLength - at));
        if (auto found = mNewest.find(block); found != mNewest.end()) {
            image.resize(mPageSize);
            if (Error error = ReadImage(found->second, image.data()); error != 0) return error;
            std::memcpy(out + got, image.data() + within, step);
        } else {
            // Below the low water the file's own bytes stand; above it the file was cut
            // since, and what grew again reads as zeros.
            std::memset(out + got, 0, step);
            const int64_t own = std::min<int64_t>(at + step, mLowWater) - at;
            if (own > 0) {
                uint32_t read = 0;
                Error error = file.PlatformReadSync(out + got, uint32_t(own), at, &read);
                if (error != 0 && error != 20401) return error;
            }
        }
        got += step;
    }
    return Error(0);
}

Error HBLog::WriteAt(File& file, int64_t offset, const void* data, uint32_t count) {
    if (offset < 0) return Error(-1);
    if (mReader) return Error(6);
    const unsigned char* in = static_cast<const unsigned char*>(data);
    std::vector<unsigned char> image;
    {
        MutexHolder hold(mMutex);
        if (mStartOverDue && !mPending.empty()) return Error(824);
        if (mStartOverDue)
            if (Error error = CheckpointLocked(file, true); error != 0) return error;
    }
    uint32_t done = 0;
    while (done < count) {
        const int64_t at = offset + done;
        const uint32_t block = BlockOf(at);
        const int64_t blockStart = int64_t(block) * mPageSize;
        const uint32_t within = uint32_t(at - blockStart);
        const uint32_t step = std::min<uint32_t>(count - done, mPageSize - within);
        if (block > kMaxBlock) return Error(-1);
        if (within != 0 || step != mPageSize) {
            // A part of a block: the rest as the file stands now.
            image.resize(mPageSize);
            uint32_t got = 0;
            const Error error = ReadAt(file, blockStart, image.data(), mPageSize, got);
            if (error != 0 && error != 20401) return error;
            std::memset(image.data() + got, 0, mPageSize - got);
        }
        const bool whole = within == 0 && step == mPageSize;
        if (!whole) std::memcpy(image.data() + within, in + done, step);
        MutexHolder hold(mMutex);
        if (mAbandoned || !mRunning) return Error(824);
        int64_t placed = 0;
        if (Error error = Append(kPage, block, 0, whole ? in + done : image.data(), placed); error != 0) return error;
        mNewest[block] = placed;
        mPending.push_back({kPage, block, 0, placed});
        mLength = std::max<int64_t>(mLength, at + step);
        done += step;
    }
    return Error(0);
}

int64_t HBLog::Length() {
    MutexHolder hold(mMutex);
    return mLength;
}

Error HBLog::SetLength(int64_t length) {
    MutexHolder hold(mMutex);
    if (mReader) return Error(6);
    if (mAbandoned || !mRunning || mStartOverDue) return Error(824);
    if (length < mDataStart) return Error(-1);
    if (length == mLength) return Error(0);
    int64_t placed = 0;
    if (Error error = Append(kLength, 0, length, nullptr, placed); error != 0) return error;
    mPending.push_back({kLength, 0, length, placed});
    mLength = length;
    if (length < mLowWater) mLowWater = length;
    for (auto it = mNewest.begin(); it != mNewest.end();)
        it = int64_t(it->first) * mPageSize >= length ? mNewest.erase(it) : std::next(it);
    return Error(0);
}

bool HBLog::HasPending() {
    MutexHolder hold(mMutex);
    return !mPending.empty();
}

std::vector<uint32_t> HBLog::PendingBlocks() {
    MutexHolder hold(mMutex);
    std::vector<uint32_t> blocks;
    for (const Pending& pending : mPending)
        if (pending.kind == kPage) blocks.push_back(pending.block);
    return blocks;
}

uint64_t HBLog::BytesOfCommit(uint32_t dirtyPages, bool closing) {
    MutexHolder hold(mMutex);
    // A close's commit holds the clean mark too, as an image of block 0.
    const uint64_t records = uint64_t(dirtyPages + (closing ? 1 : 0)) * RecordSize(kPage, mPageSize) +
                             RecordSize(kCommit, mPageSize);
    if (!closing && mEnd + int64_t(records) <= sCheckpointBytes.load()) return records;
    // The checkpoint after it: the committed blocks into the file, its flush id, the new
    // head.
    std::unordered_map<uint32_t, int64_t> blocks = mCommitted;
    for (const Pending& pending : mPending)
        if (pending.kind == kPage) blocks[pending.block] = 0;
    return records + uint64_t(blocks.size() + dirtyPages) * mPageSize + 8 + kHeadSize;
}

void HBLog::Break() {
    // A log that holds nothing but its head (an open that failed, say) has nothing for the
    // next open: it goes rather than stand beside the file for another one to find.
    const bool empty = mRunning && !mReader && mEnd == kHeadSize;
    if (mFile.IsOpen()) mFile.Close();
    if (empty) mFile.Delete();
    mAbandoned = true;
    mRunning = false;
}

bool HBLog::Withdraw(File& file) {
    MutexHolder hold(mMutex);
    if (!mRunning || mAbandoned || mReader || !mUntouched || !mPending.empty()) return false;
    mFile.Close();
    mRunning = false;
    mAbandoned = true;
    // Gone for good before the old id goes back: a log left beside a file whose id it
    // does not name would be set aside as stale and the file checked. Should either step
    // fail, the file keeps the new id, which no log names: sound as it is.
    if (!mFile.Delete() || HBJournal::SyncFolderOf(mPath) != 0) return true;
    if (mDataStart >= kFlushIdOffset + 8) {
        unsigned char id[8];
        Put64(id, mIdBefore);
        uint32_t put = 0;
        if (file.PlatformWriteSync(id, 8, kFlushIdOffset, &put) == 0 && put == 8) (void)file.PlatformFlush();
    }
    return true;
}

void HBLog::Abandon() {
    MutexHolder hold(mMutex);
    Break();
}

bool HBLog::IsAbandoned() {
    MutexHolder hold(mMutex);
    return mAbandoned;
}

Error HBLog::Commit(File& file) {
    MutexHolder hold(mMutex);
    if (mAbandoned || !mRunning) return Error(824);
    if (mPending.empty()) return Error(0);  // nothing since the last commit
    int64_t placed = 0;
    const uint64_t chain = mChain;
    if (Error error = Append(kCommit, 0, mLength, nullptr, placed); error != 0) return error;
    // The records a held flush left in memory, with the commit record, in one write. One
    // that fails takes the commit record back: the pages wait for the next commit, as
    // pages whose writes failed wait dirty in the cache.
    if (Error error = WriteStaged(); error != 0) {
        if (!mStaged.empty()) {
            mStaged.resize(mStaged.size() - size_t(RecordSize(kCommit, mPageSize)));
            mEnd = placed;
            mChain = chain;
        }
        return error;
    }
    // The one sync of the commit. One that fails may have dropped what it was to write,
    // and a later one that succeeds says nothing of it: the log holds nothing a page may
    // rely on any more, and stays on disk for the next open.
    if (!mFile.Flush()) {
        const Error error = mFile.mLastError != 0 ? mFile.mLastError : Error(-1);
        // The caller is told the flush failed: the commit record is taken back as far as
        // it can be, so that an open does not find a commit nobody was told of.
        const unsigned char none[kRecordHead] = {};
        uint32_t put = 0;
        mFile.PlatformWriteSync(none, kRecordHead, placed, &put);
        Break();
        return error;
    }
    for (const Pending& pending : mPending) {
        if (pending.kind == kPage) {
            mCommitted[pending.block] = pending.offset;
            continue;
        }
        if (pending.length < mCommittedCut) mCommittedCut = pending.length;
        for (auto it = mCommitted.begin(); it != mCommitted.end();)
            it = int64_t(it->first) * mPageSize >= pending.length ? mCommitted.erase(it) : std::next(it);
    }
    mPending.clear();
    mCommittedLength = mLength;
    mUntouched = false;
    sCommits.fetch_add(1);
    // The commit stands whatever becomes of the checkpoint: one that fails leaves the log
    // holding everything, for the next commit's checkpoint or the next open to write.
    if (mEnd > sCheckpointBytes.load()) CheckpointLocked(file, true);
    return Error(0);
}

Error HBLog::Checkpoint(File& file) {
    MutexHolder hold(mMutex);
    if (mAbandoned || !mRunning || mReader) return Error(824);
    return CheckpointLocked(file, true);
}

Error HBLog::CheckpointLocked(File& file, bool startOver) {
    // The file as the commits left it: cut where they cut it, their newest images, their
    // length, and the flush id the log names for it; then synced.
    if (mCommittedCut < mBaseLength)
        if (Error error = file.PlatformSetEOF(mCommittedCut); error != 0) return error;
    std::vector<std::pair<uint32_t, int64_t>> order(mCommitted.begin(), mCommitted.end());
    std::sort(order.begin(), order.end());
    std::vector<unsigned char> image(mPageSize);
    for (const auto& [block, at] : order) {
        const int64_t offset = int64_t(block) * mPageSize;
        if (offset >= mCommittedLength) continue;
        if (Error error = ReadImage(at, image.data()); error != 0) return error;
        if (block == 0) KeepFlushId(image.data(), mPageSize, mDataStart, mBaseId);
        const uint32_t count = uint32_t(std::min<int64_t>(mPageSize, mCommittedLength - offset));
        uint32_t put = 0;
        Error error = file.PlatformWriteSync(image.data(), count, offset, &put);
        if (error == 0 && put != count) error = Error(-1);
        if (error != 0) return error;
    }
    if (Error error = file.PlatformSetEOF(mCommittedLength); error != 0) return error;
    if (startOver && mDataStart >= kFlushIdOffset + 8) {
        unsigned char id[8];
        Put64(id, mNextId);
        uint32_t put = 0;
        Error error = file.PlatformWriteSync(id, 8, kFlushIdOffset, &put);
        if (error == 0 && put != 8) error = Error(-1);
        if (error != 0) return error;
    }
    // Until this sync the log still holds everything; a failed one leaves it so.
    if (Error error = file.PlatformFlush(); error != 0) return error;
    mBaseLength = mCommittedLength;
    if (!startOver) return Error(0);

    // The log starts over under a new salt, its head synced before any record goes over
    // the old ones: a crash then finds either the old log, whose replay writes what the
    // file holds already, or the new one.
    struct Kept {
        Pending pending;
        std::vector<unsigned char> image;
    };
    std::vector<Kept> kept;
    for (const Pending& pending : mPending) {
        Kept one{pending, {}};
        if (pending.kind == kPage) {
            one.image.resize(mPageSize);
            if (Error error = ReadImage(pending.offset, one.image.data()); error != 0) return error;
        }
        kept.push_back(std::move(one));
    }
    std::random_device random;
    uint64_t next = 0;
    do next = Draw(random);
    while (next == 0 || next == mNextId);
    // A head that did not reach the medium: the records stay where they are (a head is
    // written before them), so reads go on, and what the log held is in the file.
    const uint64_t salt = mSalt, chain = mChain, base = mBaseId, nextId = mNextId;
    const int64_t end = mEnd;
    Error headError = WriteHead(mNextId, next);
    if (headError == 0 && !mFile.Flush()) headError = mFile.mLastError != 0 ? mFile.mLastError : Error(-1);
    if (headError != 0) {
        mSalt = salt;
        mChain = chain;
        mBaseId = base;
        mNextId = nextId;
        mEnd = end;
        // Its flush id stands in the file: the next try names it as the base.
        mBaseId = mNextId;
        mStartOverDue = true;
        return headError;
    }
    mStartOverDue = false;
    // The kept records are read: what waited in memory goes over again behind the new head.
    mStaged.clear();
    mCommitted.clear();
    mCommittedCut = mCommittedLength;
    mNewest.clear();
    mPending.clear();
    mLowWater = mCommittedLength;
    for (Kept& one : kept) {
        int64_t placed = 0;
        if (Error error = Append(one.pending.kind, one.pending.block, one.pending.length,
                                 one.image.empty() ? nullptr : one.image.data(), placed);
            error != 0) {
            Break();
            return error;
        }
        one.pending.offset = placed;
        mPending.push_back(one.pending);
        if (one.pending.kind == kPage) {
            mNewest[one.pending.block] = placed;
        } else {
            if (one.pending.length < mLowWater) mLowWater = one.pending.length;
            for (auto it = mNewest.begin(); it != mNewest.end();)
                it = int64_t(it->first) * mPageSize >= one.pending.length ? mNewest.erase(it) : std::next(it);
        }
    }
    return Error(0);
}

Error HBLog::Finish(File& file) {
    MutexHolder hold(mMutex);
    if (!mRunning || mAbandoned) return Error(0);
    if (mReader) {
        Break();
        return Error(0);
    }
    // Records since the last commit stay for the next open, which sets them aside.
    if (!mPending.empty()) {
        (void)WriteStaged();
        Break();
        return Error(824);
    }
    if (Error error = CheckpointLocked(file, false); error != 0) {
        Break();
        return error;
    }
    mFile.Close();
    mRunning = false;
    if (!mFile.Delete()) return mFile.mLastError;
    // Removed for good before the file is written directly again: a log that came back
    // after a crash would replay over those writes.
    return HBJournal::SyncFolderOf(mPath);
}

}  // namespace Quarn
