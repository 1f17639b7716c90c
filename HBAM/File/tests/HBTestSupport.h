#pragma once
// A storage engine and a fresh folder for each test; both go away afterwards.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/File/HBLog.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Positions/HBPosition.h"
#include "Platform/Files/FileSystem.h"
#include "Support/Files/tests/FilesTestSupport.h"

namespace Quarn::HBTest {

// Lifts the simulated full volume however the test ends.
struct WriteCapacity {
    explicit WriteCapacity(int64_t bytes) { Platform::Files::SetWriteCapacityForTesting(bytes); }
    ~WriteCapacity() { Platform::Files::SetWriteCapacityForTesting(-1); }
};

// Fills a pinned page's first count node bytes from the page number and a salt and
// leaves the rest as free bytes.
inline void Stamp(HFrame* frame, uint32_t pageNum, uint32_t salt, uint32_t count = 200) {
    unsigned char* area = frame->mBuffer.get() + kHPageHeaderSize;
    std::memset(area, 0, kHNodeAreaSize);
    uint32_t state = pageNum * 2654435761u ^ salt;
    for (uint32_t i = 0; i < count; ++i) {
        state = state * 1103515245u + 12345u;
        area[i] = static_cast<unsigned char>(state >> 16);
    }
    frame->SetHalf(HFrame::kFreeHalf, static_cast<uint16_t>(kHNodeAreaSize - count));
}

inline bool HasStamp(const HFrame* frame, uint32_t pageNum, uint32_t salt, uint32_t count = 200) {
    HFrame copy;
    Stamp(&copy, pageNum, salt, count);
    return std::memcmp(copy.mBuffer.get() + kHPageHeaderSize, frame->mBuffer.get() + kHPageHeaderSize,
                       kHNodeAreaSize) == 0 &&
           frame->GetFreeBytes() == kHNodeAreaSize - count;
}

// A journal's or log's bytes held in memory, as the replay reads them.
class MemorySource : public HBJournal::Source {
public:
    explicit MemorySource(std::string bytes) : mBytes(std::move(bytes)) {}
    uint64_t Size() override { return mBytes.size(); }
    bool ReadAt(uint64_t offset, void* buffer, size_t count) override {
        if (offset > mBytes.size() || count > mBytes.size() - offset) return false;
        std::memcpy(buffer, mBytes.data() + offset, count);
        return true;
    }
    std::string mBytes;
};

// A storage file's bytes held in memory, as a replay writes them; reads past the end give
// zeros, and every write or length change is counted.
class MemoryTarget : public HBJournal::Target {
public:
    explicit MemoryTarget(std::string bytes) : mBytes(std::move(bytes)) {}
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
        if (size_t(offset) + count > mBytes.size()) mBytes.resize(size_t(offset) + count);
        mBytes.replace(size_t(offset), count, static_cast<const char*>(data), count);
        ++mWrites;
        return Error(0);
    }
    Error SetLength(int64_t length) override {
        mBytes.resize(size_t(length));
        ++mWrites;
        return Error(0);
    }
    Error Sync() override { return Error(0); }
    std::string mBytes;
    int mWrites = 0;
};

// A file's bytes as an open after a crash at this moment would find them: the storage
// file with the committed records of its write-ahead log, when one lies beside it, applied
// in memory (what the open's replay writes). Neither file is changed.
inline std::string StoredBytes(const std::string& fullName) {
    auto read = [](const std::string& name) {
        std::ifstream in(name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    MemoryTarget file(read(fullName));
    if (!std::filesystem::exists(fullName + "-log")) return file.mBytes;
    MemorySource log(read(fullName + "-log"));
    HBLog::Outcome outcome = HBLog::kIgnored;
    const uint32_t pageSize = kHPageSize;
    if (HBLog::Replay(log, file, pageSize,
                      pageSize, outcome) != 0)
        ADD_FAILURE() << "the log of " << fullName << " does not replay";
    return file.mBytes;
}

class EngineTest : public FilesTest::TempFolder {
protected:
    virtual unsigned long CacheKiB() const { return 4096; }

    void SetUp() override {
        FilesTest::TempFolder::SetUp();
        HBEngine::Startup(CacheKiB());
        mEngine = HBEngine::sEngine;
        ASSERT_NE(mEngine, nullptr);
        // The flush thread stays idle unless a test wakes it.
        mEngine->SetFlushDelay(1000000);
    }
    void TearDown() override {
        HBEngine::Shutdown();
        FilesTest::TempFolder::TearDown();
    }

    // The file's bytes as an open after a crash would find them (see StoredBytes).
    std::string StoredFile(const std::string& name) const { return StoredBytes(FullName(name)); }
    // Keeps the rollback journal for the files opened from here on, where what a test
    // looks at is how pages reach the storage file itself at each flush.
    void KeepJournal() { mEngine->mLogMode = 0; }

    // A new file of the name with what fill writes, closed, and its bytes: the closed file a
    // test copies again for each kill or refusal it aims.
    template <class Fill>
    void MakeClosedFile(const std::string& name, Fill fill, std::string& bytes) {
        {
            HBFile file(PathOf(name));
            ASSERT_TRUE(file.CreateOpen(nullptr));
            fill(file);
            ASSERT_TRUE(file.Close());
        }
        bytes = ReadFile(name);
    }
    // The least room (bytes the volume takes before it refuses) up to high that done(room)
    // succeeds with, done succeeding with high: what the step done ends with writes.
    template <class Done>
    static int64_t LeastRoom(int64_t high, Done done) {
        int64_t low = 0;
        while (low < high) {
            const int64_t middle = (low + high) / 2;
            if (done(middle)) high = middle;
            else low = middle + 1;
        }
        return high;
    }

    // Frames whose dirty mark is set, counted one by one.
    size_t CountDirtyFrames() const {
        size_t dirty = 0;
        for (auto& frame : mEngine->mFrames) dirty += frame->mDirty;
        return dirty;
    }

    HBEngine* mEngine = nullptr;
};

// Every entry below a node, in key order: each key's bytes, then "=" its value and ";" for a
// value, "{" its entries "}" for a node.
inline void DumpEntriesBelow(HBPosition& node, std::string& out) {
    HBKey<255> key{std::in_place, 0};
    unsigned char bytes[4096];
    uint32_t size = 0;
    node.GetBegin();
    for (int found; (found = node.GetNext(key, bytes, size, sizeof bytes)) != HBPosition::kNoEntry;) {
        out.append(reinterpret_cast<const char*>(key.Bytes()), key.Length() + 1u);
        if (found == HBPosition::kNode) {
            out += '{';
            HBPosition below(node, key);
            DumpEntriesBelow(below, out);
            out += '}';
            node.Get(key);
        } else {
            out += '=';
            out.append(reinterpret_cast<const char*>(bytes), size);
            out += ';';
        }
    }
}

}  // namespace Quarn::HBTest
