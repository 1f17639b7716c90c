#pragma once
// A storage engine and a fresh folder for each test; both go away afterwards.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"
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

    // Frames whose dirty mark is set, counted one by one.
    size_t CountDirtyFrames() const {
        size_t dirty = 0;
        for (auto& frame : mEngine->mFrames) dirty += frame->mDirty;
        return dirty;
    }

    HBEngine* mEngine = nullptr;
};

}  // namespace Quarn::HBTest
