#include "DBEngine/Sessions/DocumentPrefs.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "HBAM/File/tests/HBTestSupport.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Tree/HPageLayer.h"

namespace Quarn {
namespace {

using Bytes = std::vector<unsigned char>;

HBSerialKey<5> KeyOf(const Bytes& raw) {
    HBSerialKey<5> key{std::in_place, 0};
    key = raw.data();
    return key;
}

class DocumentPrefsTest : public HBTest::EngineTest {
protected:
    void SetUp() override {
        HBTest::EngineTest::SetUp();
        HPageLayer::Install();
        mFile = std::make_unique<HBFile>(PathOf("prefs.qx7"));
        ASSERT_TRUE(mFile->CreateOpen(nullptr));
        ASSERT_TRUE(mRoot.SetAnchorToRoot(mFile.get()));
        mPath.Concat(KStatus, KDefaults);
    }
    void TearDown() override {
        mRoot.Disassociate();
        mFile->Close();
        mFile.reset();
        HBTest::EngineTest::TearDown();
    }
    void Store(const Bytes& bytes) {
        mRoot.Delete(mPath);
        ASSERT_TRUE(mRoot.Put(mPath, bytes.data(), static_cast<uint32_t>(bytes.size())));
    }
    Bytes Stored() {
        unsigned char buffer[64];
        uint32_t size = 0;
        if (mRoot.Get(mPath, buffer, size, sizeof buffer) != HBPosition::kValue) return {};
        return Bytes(buffer, buffer + size);
    }
    static void ExpectDefaults(const DocumentPrefs& prefs) {
        EXPECT_EQ(prefs.mFlags, 1027u);
        EXPECT_EQ(prefs.mSmallValue, 1);
        EXPECT_TRUE(prefs.mSwitch);
        EXPECT_TRUE(prefs.mOpenScript.IsEmpty());
        EXPECT_TRUE(prefs.mCloseScript.IsEmpty());
        EXPECT_EQ(prefs.mOpenLayout, KIndex);
        EXPECT_EQ(prefs.mFirstCount, 1);
        EXPECT_EQ(prefs.mSecondCount, 0);
    }

    std::unique_ptr<HBFile> mFile;
    HBPosition mRoot;
    HBKey<8> mPath{std::in_place, 0};
};

// Stored bytes against what a read makes of them. A record that cannot be read whole is
// the defaults, never a mix.
TEST_F(DocumentPrefsTest, ReadsTheStoredBytesOrFallsBackToEveryDefault) {
    struct Case {
        const char* what;
        Bytes stored;  // empty: nothing stored
        bool read;
        uint32_t flags;
        int32_t small;
        bool flag;
        Bytes open, close, layout;
        uint16_t first, second;
    };
    const Bytes none = {0}, index = {2, 1, 1};
    const Case cases[] = {
        {"nothing stored", {}, false, 1027, 1, true, none, none, index, 1, 0},
        {"the shortest record", {0, 0, 0, 9, 200, 0, 0, 0, 0, 0, 3, 1, 2}, true, 9, 200, false, none, none, none, 3,
         258},
        {"five-byte keys", {0x12, 0x34, 0x56, 0x78, 7, 1, 5, 4, 0xC0, 0, 0, 0x81, 3, 2, 0x81, 1, 2, 1, 0x85, 0xFF,
          0xFF, 0, 0},
         true, 0x12345678, 7, true, {5, 4, 0xC0, 0, 0, 0x81}, {3, 2, 0x81, 1}, {2, 1, 0x85}, 0xFFFF, 0},
        {"a switch byte of 2", {0, 0, 0, 1, 1, 2, 0, 0, 0, 0, 0, 0, 0}, true, 1, 1, true, none, none, none, 0, 0},
        {"cut after the open script key", {0, 0, 0, 9, 5, 0, 2, 1, 0x90}, false, 1027, 1, true, none, none, index, 1,
         0},
        {"cut inside the last count", {0, 0, 0, 9, 5, 0, 0, 0, 0, 0, 3, 1}, false, 1027, 1, true, none, none, index, 1,
         0},
        {"a 6-byte key", {0, 0, 0, 9, 5, 0, 6, 5, 0xC0, 0, 0, 0, 0x81, 0, 0, 0, 0, 0, 0}, false, 1027, 1, true, none,
         none, index, 1, 0},
        {"a key whose sub-keys do not fill it", {0, 0, 0, 9, 5, 0, 2, 4, 0x90, 0, 0, 0, 0, 0, 0}, false, 1027, 1, true,
         none, none, index, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mRoot.Delete(mPath);
        if (!c.stored.empty()) Store(c.stored);
        DocumentPrefs prefs;
        prefs.mFlags = 0xFFFFFFFF;
        prefs.mOpenLayout = KNull;
        EXPECT_EQ(prefs.Read(mRoot, mPath), c.read);
        EXPECT_EQ(prefs.mFlags, c.flags);
        EXPECT_EQ(prefs.mSmallValue, c.small);
        EXPECT_EQ(prefs.mSwitch, c.flag);
        EXPECT_EQ(prefs.mOpenScript, KeyOf(c.open));
        EXPECT_EQ(prefs.mCloseScript, KeyOf(c.close));
        EXPECT_EQ(prefs.mOpenLayout, KeyOf(c.layout));
        EXPECT_EQ(prefs.mFirstCount, c.first);
        EXPECT_EQ(prefs.mSecondCount, c.second);
    }
}

TEST_F(DocumentPrefsTest, WritesTheDefaultsAsTheirStoredBytes) {
    DocumentPrefs prefs;
    ExpectDefaults(prefs);
    prefs.Write(mRoot, mPath);
    EXPECT_EQ(Stored(), (Bytes{0, 0, 4, 3, 1, 1, 0, 0, 2, 1, 1, 0, 1, 0, 0}));
}

// Every field survives a write and a read, except the small value's bits above the low 8.
TEST_F(DocumentPrefsTest, AWrittenRecordReadsBackWithOnlyTheLowByteOfTheSmallValue) {
    DocumentPrefs written;
    written.mFlags = 0x80001080;
    written.mSmallValue = 300;
    written.mSwitch = false;
    written.mOpenScript = KeyOf({5, 4, 0xC0, 1, 2, 3});
    written.mCloseScript = KeyOf({2, 1, 0x81});
    written.mOpenLayout = KeyOf({3, 2, 0x81, 0x7F});
    written.mFirstCount = 0xABCD;
    written.mSecondCount = 2;
    written.Write(mRoot, mPath);
    EXPECT_EQ(Stored().size(), 4u + 1 + 1 + 6 + 3 + 4 + 2 + 2);
    DocumentPrefs read;
    ASSERT_TRUE(read.Read(mRoot, mPath));
    EXPECT_EQ(read.mFlags, written.mFlags);
    EXPECT_EQ(read.mSmallValue, 300 & 0xFF);
    EXPECT_EQ(read.mSwitch, false);
    EXPECT_EQ(read.mOpenScript, written.mOpenScript);
    EXPECT_EQ(read.mCloseScript, written.mCloseScript);
    EXPECT_EQ(read.mOpenLayout, written.mOpenLayout);
    EXPECT_EQ(read.mFirstCount, written.mFirstCount);
    EXPECT_EQ(read.mSecondCount, written.mSecondCount);
}

}  // namespace
}  // namespace Quarn
