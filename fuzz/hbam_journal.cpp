// Rollback journals from fuzz bytes, replayed into a file held in memory. The first byte
// gives the file's length in pages (low four bits) and its page size (64, 512 or 4,096
// bytes, the data starting one page in); the rest is the journal. Replaying never
// crashes or hangs, writes nothing unless it applies the journal, and never makes the
// file longer than its length plus the journal's size.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "HBAM/File/HBJournal.h"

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

class Target : public HBJournal::Target {
public:
    Target(std::string bytes, uint64_t limit) : mBytes(std::move(bytes)), mLimit(limit) {}
    Error Length(int64_t& length) override {
        length = int64_t(mBytes.size());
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
        if (offset < 0 || uint64_t(offset) + count > mLimit) __builtin_trap();
        if (size_t(offset) + count > mBytes.size()) mBytes.resize(size_t(offset) + count);
        mBytes.replace(size_t(offset), count, static_cast<const char*>(data), count);
        ++mWrites;
        return Error(0);
    }
    Error SetLength(int64_t length) override {
        if (length < 0 || uint64_t(length) > mLimit) __builtin_trap();
        mBytes.resize(size_t(length));
        ++mWrites;
        return Error(0);
    }
    Error Sync() override { return Error(0); }
    std::string mBytes;
    int mWrites = 0;

private:
    uint64_t mLimit;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const uint32_t kPageSizes[] = {64, 512, 4096, 4096};
    const uint32_t pageSize = kPageSizes[(data[0] >> 4) & 3];
    const uint32_t pages = data[0] & 0x0F;
    std::string file(size_t(pageSize) * (1 + pages), '\0');
    for (size_t i = 0; i < file.size(); ++i) file[i] = char('a' + i / pageSize % 26);
    const std::string before = file;
    Source source(data + 1, size - 1);
    Target target(file, file.size() + (size - 1));
    HBJournal::Outcome outcome = HBJournal::kApplied;
    HBJournal::Replay(source, target, pageSize, pageSize, outcome);
    if (outcome == HBJournal::kIgnored && (target.mWrites != 0 || target.mBytes != before)) __builtin_trap();
    return 0;
}
