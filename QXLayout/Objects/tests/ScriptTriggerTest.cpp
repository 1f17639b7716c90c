#include "QXLayout/Objects/ScriptTrigger.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "QXLayout/tests/LayoutStoreSupport.h"
#include "QXLayout/tests/LayoutTestSupport.h"
#include "Support/Text/Text.h"

namespace Quarn {
namespace {

using LayoutTest::Hex;
using LayoutTest::ToHex;

// An object's node in the item list, with its triggers below KScriptTriggers.
class ScriptTriggerStore : public LayoutTest::ItemStore {
protected:
    void SetUp() override {
        LayoutTest::ItemStore::SetUp();
        mOwnerNode.SetAnchor(Items(), CatalogTest::Serial(3));
        ASSERT_TRUE(mOwnerNode.IsValid(false));
        mTriggers.SetAnchor(mOwnerNode, KScriptTriggers);
        ASSERT_TRUE(mTriggers.IsValid(false));
        mItems.SetAnchor(mTriggers, KItems);
        ASSERT_TRUE(mItems.IsValid(false));
    }
    void TearDown() override {
        mItems.Disassociate();
        mTriggers.Disassociate();
        mOwnerNode.Disassociate();
        LayoutTest::ItemStore::TearDown();
    }
    void PutCount(const std::string& bytes) {
        ASSERT_TRUE(mTriggers.Put(KCount, bytes.data(), static_cast<uint32_t>(bytes.size())));
    }
    void PutRecord(uint16_t item, const std::string& record) {
        HBPosition node;
        node.SetAnchor(mItems, HBInt16Key(item));
        ASSERT_TRUE(node.IsValid(false));
        ASSERT_TRUE(node.Put(KValue, record.data(), static_cast<uint32_t>(record.size())));
    }
    void PutTrigger(uint16_t item, const ScriptTrigger& trigger) {
        HBPosition node;
        node.SetAnchor(mItems, HBInt16Key(item));
        ASSERT_TRUE(node.IsValid(false));
        ASSERT_TRUE(trigger.Write(node, *mUser, mUser->GetLocale()));
    }
    std::unique_ptr<ScriptTriggerCache> ReadCache(bool withText = false) {
        auto cache = std::make_unique<ScriptTriggerCache>(withText);
        cache->Read(mOwnerNode, KScriptTriggers, *mUser, mUser->GetLocale());
        return cache;
    }
    // Event, keys, modes, aux word and an extra block of n bytes.
    static std::string Record(uint16_t event, const std::string& keys, uint32_t modes, unsigned extra) {
        std::string bytes;
        bytes.push_back(char(event >> 8));
        bytes.push_back(char(event));
        bytes += keys;
        for (int i = 3; i >= 0; --i) bytes.push_back(char(modes >> (8 * i)));
        bytes += Hex("0A0B0C0D");
        bytes.push_back(char(extra >> 8));
        bytes.push_back(char(extra));
        for (unsigned i = 0; i < extra; ++i) bytes.push_back(char(i * 7));
        return bytes;
    }

    HBPosition mOwnerNode, mTriggers, mItems;
};

TEST_F(ScriptTriggerStore, PlainTriggerIsFourteenTypedBytes) {
    ScriptTrigger trigger;
    trigger.mEventID = ScriptTrigger::kEnterObject;
    PutTrigger(1, trigger);
    const HBSerialKey<7> owner = CatalogTest::Serial(3);
    const HBInt16Key first(1), two(2);
    const LayoutTest::Path value = Join({&owner, &KScriptTriggers, &KItems, &first, &KValue});
    EXPECT_EQ(ToHex(Get(value)), ToHex(Hex("0001 00 00 00000001 00000000 0000")));

    ScriptTrigger full;
    full.mEventID = ScriptTrigger::kViewChange;
    full.mFileKey = CatalogTest::Serial(2);
    full.mScriptKey = CatalogTest::Serial(300);
    full.mModeFlags = 0x5;
    full.mAuxWord = 0xDEADBEEF;
    const unsigned char extra[] = {9, 8, 7};
    ASSERT_TRUE(full.SetExtraData(extra, 3));
    PutTrigger(2, full);
    const LayoutTest::Path second = Join({&owner, &KScriptTriggers, &KItems, &two, &KValue});
    const std::string fileKey(reinterpret_cast<const char*>(full.mFileKey.Bytes()), full.mFileKey.Length() + 1);
    const std::string scriptKey(reinterpret_cast<const char*>(full.mScriptKey.Bytes()), full.mScriptKey.Length() + 1);
    EXPECT_EQ(ToHex(Get(second)),
              ToHex(Hex("006E") + fileKey + scriptKey + Hex("00000005 DEADBEEF 0003 090807")));

    PutCount(Hex("0002"));
    const auto cache = ReadCache();
    ASSERT_EQ(cache->Size(), 2u);
    const ScriptTrigger* back = cache->FindTrigger(ScriptTrigger::kViewChange);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->mFileKey, full.mFileKey);
    EXPECT_EQ(back->mScriptKey, full.mScriptKey);
    EXPECT_EQ(back->mModeFlags, 5u);
    EXPECT_EQ(back->mAuxWord, 0xDEADBEEFu);
    ASSERT_EQ(back->mExtraLength, 3);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(back->GetExtraData()), 3), "\x09\x08\x07");
    EXPECT_EQ(back->mParameterCalc, nullptr);
    EXPECT_EQ(back->mParameterText, nullptr);
    const ScriptTrigger* plain = cache->FindTrigger(ScriptTrigger::kEnterObject);
    ASSERT_NE(plain, nullptr);
    EXPECT_TRUE(plain->mFileKey.IsEmpty());
    EXPECT_TRUE(plain->mScriptKey.IsEmpty());
}

TEST_F(ScriptTriggerStore, OldViewEventIsFoundUnderTheNewOne) {
    PutCount(Hex("0001"));
    PutRecord(1, Record(108, Hex("00 00"), 1, 0));
    const auto cache = ReadCache();
    EXPECT_EQ(cache->FindTrigger(108), nullptr);
    ASSERT_NE(cache->FindTrigger(110), nullptr);
    EXPECT_EQ(cache->FindTrigger(110)->mEventID, 110);
}

TEST_F(ScriptTriggerStore, OfTwoTriggersForOneEventTheLaterStays) {
    PutCount(Hex("0002"));
    PutRecord(5, Record(3, Hex("01 07 00"), 2, 0));
    PutRecord(9, Record(3, Hex("01 08 00"), 4, 0));
    const auto cache = ReadCache();
    ASSERT_EQ(cache->Size(), 1u);
    EXPECT_EQ(cache->FindTrigger(3)->mModeFlags, 4u);
    EXPECT_EQ(cache->FindTrigger(3)->mFileKey.Bytes()[1], 8);
}

TEST_F(ScriptTriggerStore, BadRecordsAreSkippedAndTheOthersRead) {
    const struct {
        const char* name;
        std::string record;
        bool kept;
    } cases[] = {
        {"extra block of 999", Record(1, Hex("00 00"), 1, 999), true},
        {"extra block of 1000", Record(2, Hex("00 00"), 1, 1000), false},
        {"file key of length 0", Record(4, Hex("00 02 01 05"), 1, 0), true},
        {"six-byte file key", Record(5, Hex("06 010203040506 00"), 1, 0), false},
        {"short record", Record(6, Hex("00 00"), 1, 0).substr(0, 11), false},
        {"extra block cut short", Record(101, Hex("00 00"), 1, 20).substr(0, 30), false},
        {"empty record", std::string(), false},
    };
    PutCount(Hex("0007"));
    uint16_t item = 1;
    for (const auto& c : cases) PutRecord(item++, c.record);
    // An item that is a value, not a node, holds no trigger.
    ASSERT_TRUE(mItems.Put(HBInt16Key(50), "x", 1));
    const auto cache = ReadCache();
    item = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const uint16_t event = static_cast<uint16_t>((uint8_t(c.record.size() > 0 ? c.record[0] : 0) << 8) |
                                                     uint8_t(c.record.size() > 1 ? c.record[1] : 0));
        if (c.record.empty()) continue;
        EXPECT_EQ(cache->FindTrigger(event) != nullptr, c.kept);
    }
    EXPECT_EQ(cache->Size(), 2u);
    const ScriptTrigger* longest = cache->FindTrigger(1);
    ASSERT_NE(longest, nullptr);
    EXPECT_EQ(longest->mExtraLength, 999);
    EXPECT_EQ(longest->GetExtraData()[998], static_cast<unsigned char>(998 * 7));
    const ScriptTrigger* empty = cache->FindTrigger(4);
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->mFileKey.IsEmpty());
    EXPECT_EQ(empty->mScriptKey, CatalogTest::Serial(5));
}

TEST_F(ScriptTriggerStore, CountGatesReading) {
    PutRecord(1, Record(1, Hex("00 00"), 1, 0));
    EXPECT_EQ(ReadCache()->Size(), 0u);  // no count
    for (const std::string& count : {Hex("0000"), Hex("01"), Hex("000001")}) {
        PutCount(count);
        EXPECT_EQ(ReadCache()->Size(), 0u) << ToHex(count);
    }
    // Any other count only gates: the triggers are those found.
    PutCount(Hex("0009"));
    EXPECT_EQ(ReadCache()->Size(), 1u);
    ScriptTriggerCache none;
    HBPosition bare;
    bare.SetAnchor(Items(), CatalogTest::Serial(77));
    ASSERT_TRUE(bare.IsValid(false));
    none.Read(bare, KScriptTriggers, *mUser, mUser->GetLocale());
    EXPECT_EQ(none.Size(), 0u);
}

TEST_F(ScriptTriggerStore, AParameterThatCannotBeStoredIsReported) {
    ScriptTrigger trigger;
    trigger.mEventID = 2;
    trigger.SetParameterText(std::make_unique<Text>(CatalogTest::Text("Get ( TriggerKeystroke )")));
    HBPosition node;
    node.SetAnchor(mItems, HBInt16Key(1));
    ASSERT_TRUE(node.IsValid(false));
    // The record is stored, but the formula store cannot take the parameter yet.
    EXPECT_FALSE(trigger.Write(node, *mUser, mUser->GetLocale()));
    PutCount(Hex("0001"));
    const auto cache = ReadCache(true);
    const ScriptTrigger* back = cache->FindTrigger(2);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->mParameterCalc, nullptr);
    ASSERT_NE(back->mParameterText, nullptr);
    EXPECT_EQ(back->mParameterText->GetLength(), 0u);
}

TEST(ScriptTrigger, FiresInTheModesOfItsFlags) {
    const struct {
        uint32_t flags;
        bool mode0, mode1, mode2, mode3;
    } cases[] = {{0x1, true, false, false, false}, {0x3, true, true, false, false},
                 {0x4, false, false, false, true},  {0x7, true, true, false, true},
                 {0xFFFFFFF8, false, false, false, false}};
    for (const auto& c : cases) {
        ScriptTrigger trigger;
        trigger.mModeFlags = c.flags;
        EXPECT_EQ(trigger.FiresInMode(0), c.mode0) << c.flags;
        EXPECT_EQ(trigger.FiresInMode(1), c.mode1) << c.flags;
        EXPECT_EQ(trigger.FiresInMode(2), c.mode2) << c.flags;
        EXPECT_EQ(trigger.FiresInMode(3), c.mode3) << c.flags;
        EXPECT_FALSE(trigger.FiresInMode(-1));
    }
    ScriptTrigger trigger;
    std::string big(1000, 'x');
    EXPECT_FALSE(trigger.SetExtraData(reinterpret_cast<const unsigned char*>(big.data()), 1000));
    EXPECT_EQ(trigger.mExtraLength, 0);
}

}  // namespace
}  // namespace Quarn
