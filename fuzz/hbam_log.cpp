// Write-ahead logs from fuzz bytes, replayed into a file held in memory. The first byte
// gives the file's length in pages (low four bits) and its page size (64, 512 or 4,096
// bytes, the data starting one page in); the next eight, the flush id the file holds; the
// rest is the log. Replaying never crashes or hangs, writes nothing unless it applies the
// log, never makes the file longer than the log could have, and applied twice gives the
// same bytes as once (a replay a crash interrupted is done again).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "HBAM/File/HBFileHeader.h"
#include "HBAM/File/HBLog.h"

using namespace Quarn;

namespace {

class Source : public HBJournal::Source {
public:
    Source(const uint8_t* data, size_t size) : mData(data), mSize(size) {}
    uint64_t Size() override { return mSize; }
    bool ReadAt(uint64_t offset, void* buffer, size_t count) override {
        if (offset > mSize || count > mSize - offset) return false;
        std::memcpy(buffer, mData + offset, count);
        return true;
    }

private:
    const uint8_t* mData;
    size_t mSize;
};

// The file's bytes up to the last one written, and its length apart from them: a commit
// may record any length, and a file grown by it reads zeros.
class Target : public HBJournal::Target {
public:
    explicit Target(std::string bytes) : mBytes(std::move(bytes)), mLength(int64_t(mBytes.size())) {}
    Error Length(int64_t& length) override {
        length = mLength;
        return Error(0);
    }
    bool ReadAt(int64_t offset, void* buffer, size_t count) override {
        std::memset(buffer, 0, count);
        if (offset < 0) return false;
        if (uint64_t(offset) < mBytes.size())
            std::memcpy(buffer, mBytes.data() + offset, std::min<size_t>(count, mBytes.size() - size_t(offset)));
        return true;
    }
    Error WriteAt(int64_t offset, const void* data, size_t count) override {
        // Only blocks the log holds are written, and only below the length it records.
        if (offset < 0 || offset + int64_t(count) > mLimit) __builtin_trap();
        if (size_t(offset) + count > mBytes.size()) mBytes.resize(size_t(offset) + count);
        mBytes.replace(size_t(offset), count, static_cast<const char*>(data), count);
        ++mWrites;
        return Error(0);
    }
    Error SetLength(int64_t length) override {
        if (length < 0) __builtin_trap();
        if (uint64_t(length) < mBytes.size()) mBytes.resize(size_t(length));
        mLength = length;
        ++mWrites;
        return Error(0);
    }
    Error Sync() override { return Error(0); }
    bool operator==(const Target& other) const { return mBytes == other.mBytes && mLength == other.mLength; }
    std::string mBytes;
    int64_t mLength;
    int64_t mLimit = INT64_MAX;
    int mWrites = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 9) return 0;
    static const uint32_t kPageSizes[] = {64, 512, 4096, 4096};
    const uint32_t pageSize = kPageSizes[(data[0] >> 4) & 3];
    const uint32_t pages = data[0] & 0x0F;
    std::string file(size_t(pageSize) * (1 + pages), '\0');
    for (size_t i = 0; i < file.size(); ++i) file[i] = char('a' + i / pageSize % 26);
    // The flush id, where the header has room for it: the log names it or is stale.
    if (file.size() >= size_t(kFlushIdOffset) + 8 && pageSize >= kFlushIdOffset + 8)
        std::memcpy(file.data() + kFlushIdOffset, data + 1, 8);
    const std::string before = file;
    Source source(data + 9, size - 9);
    // Every block a log of this size can hold, past the longest file it may describe.
    Target target(file);
    // A record holds one block: nothing is written past the blocks the log can hold.
    target.mLimit = int64_t(pageSize) * (int64_t(0x7FFFFFFF) + 1);
    HBLog::Outcome outcome = HBLog::kApplied;
    HBLog::Replay(source, target, pageSize, pageSize, outcome);
    if (outcome != HBLog::kApplied && (target.mWrites != 0 || target.mBytes != before)) __builtin_trap();
    if (outcome == HBLog::kApplied) {
        // The written bytes come from the log's records, each a block of it.
        if (target.mBytes.size() > before.size() + (size - 9)) __builtin_trap();
        Target again(target.mBytes);
        again.mLength = target.mLength;
        HBLog::Outcome second = HBLog::kIgnored;
        HBLog::Replay(source, again, pageSize, pageSize, second);
        if (second != HBLog::kApplied || !(again == target)) __builtin_trap();
    }
    return 0;
}
