#pragma once
// A storage engine with the page layer installed and a new storage file for each test,
// and small helpers to spell keys and to read pages.

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>

#include "HBAM/File/tests/HBTestSupport.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Tree/HPageLayer.h"
#include "HBAM/Tree/HPosInfo.h"
#include "Support/Runtime/BlobProxy.h"

namespace Quarn::TreeTest {

// Raw key bytes from sub-keys; "" stands for the begin marker, "\xFF\xFF" for the end
// marker (both zero-length sub-keys).
inline HBKey<255> Key(std::initializer_list<std::string_view> subkeys) {
    HBKey<255> key{std::in_place, 0};
    unsigned char* k = key.Bytes();
    for (std::string_view s : subkeys) {
        if (s.empty() || s == "\xFF\xFF") {
            k[1 + k[0]] = 0;
            k[2 + k[0]] = s.empty() ? 1 : 0xFF;
            k[0] = static_cast<unsigned char>(k[0] + 2);
            continue;
        }
        k[1 + k[0]] = static_cast<unsigned char>(s.size());
        for (size_t i = 0; i < s.size(); ++i) k[2 + k[0] + i] = static_cast<unsigned char>(s[i]);
        k[0] = static_cast<unsigned char>(k[0] + 1 + s.size());
    }
    return key;
}

class TreeFileTest : public HBTest::EngineTest {
protected:
    void SetUp() override {
        HBTest::EngineTest::SetUp();
        HPageLayer::Install();
        mFile = std::make_unique<HBFile>(PathOf("tree.qx7"));
        ASSERT_TRUE(mFile->CreateOpen(nullptr));
    }
    void TearDown() override {
        for (auto* file : {&mOther, &mFile}) {
            if (*file && (*file)->IsOpen()) (*file)->Close();
            file->reset();
        }
        HBEngine::Shutdown();  // before the folder goes
        FilesTest::TempFolder::TearDown();
    }

    // A slot anchored at the tree's top whose first operation goes through the root.
    HBAMSlot TopSlot() const {
        HBAMSlot slot;
        slot.mFile = mFile.get();
        slot.mAnchorPage = 1;
        slot.mCurrentPage = 1;
        slot.mAnchorPos = HSlotPos(0, 0);
        return slot;
    }

    HFrame* Pin(uint32_t page, int flags = 0) { return mEngine->PinPage(0, mFile.get(), page, flags, nullptr); }
    void Unpin(HFrame* frame, bool dirty = false) { mEngine->UnpinPage(0, frame, dirty); }

    // A second storage file, made on first use.
    HBFile& Other() {
        if (!mOther) {
            mOther = std::make_unique<HBFile>(PathOf("other.qx7"));
            EXPECT_TRUE(mOther->CreateOpen(nullptr));
        }
        return *mOther;
    }

    std::unique_ptr<HBFile> mFile;
    std::unique_ptr<HBFile> mOther;
};

}  // namespace Quarn::TreeTest
