#include "HBAM/Positions/HBKeyStack.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Tree/HTreeCheck.h"
#include "HBAM/Tree/tests/TreeTestSupport.h"
#include "Support/Runtime/BlobProxy.h"

namespace Quarn::TreeTest {
namespace {

// A key of raw bytes: the stack keeps any bytes, sound sub-keys or not.
HBKey<255> Raw(const std::string& bytes) {
    HBKey<255> key;
    key.Bytes()[0] = static_cast<unsigned char>(bytes.size());
    std::memcpy(key.Bytes() + 1, bytes.data(), bytes.size());
    return key;
}

std::string BytesOf(const HBAbstractKey& key) {
    return std::string(reinterpret_cast<const char*>(key.Bytes() + 1), key.Length());
}

class HBKeyStackTest : public TreeFileTest {
protected:
    void SetUp() override {
        TreeFileTest::SetUp();
        mRoot = std::make_unique<HBPosition>(mFile.get(), KNull);
        ASSERT_TRUE(mRoot->IsValid());
    }
    void TearDown() override {
        mRoot.reset();
        TreeFileTest::TearDown();
    }

    // The spilled entries below the stack's node, in key order, as key bytes.
    std::vector<std::string> Spilled(const HBAbstractKey& stackKey) {
        std::vector<std::string> out;
        HBPosition node;
        if (!node.GetAnchor(*mRoot, stackKey)) return {"<no node>"};
        node.GetBegin();
        HBKey<255> key;
        std::string value;
        for (;;) {
            value.clear();
            StringProxy<char> proxy(value);
            if (node.GetNext(key, proxy) != HBPosition::kValue) break;
            out.push_back(value);
        }
        return out;
    }

    std::unique_ptr<HBPosition> mRoot;
    const HBKey<255> mK = Key({"stack"});
};

std::vector<std::string> Names(int from, int to) {
    std::vector<std::string> out;
    for (int i = from; i < to; ++i) out.push_back("key" + std::to_string(i));
    return out;
}

TEST_F(HBKeyStackTest, NineKeysSpillTheFourOldestAndPopInReverse) {
    HBKeyStack stack(*mRoot, mK);
    ASSERT_EQ(int(stack.LastError()), 0);
    for (const std::string& name : Names(0, 9)) ASSERT_TRUE(stack.Push(Raw(name)));
    EXPECT_EQ(stack.Count(), 9u);
    EXPECT_EQ(stack.Cached(), 5u);
    EXPECT_EQ(Spilled(mK), Names(0, 4));
    EXPECT_EQ(stack.SpillKey(), HBSerialKey<7>(5));
    // The spilled keys lie under the serial keys 1 to 4.
    for (int i = 0; i < 4; ++i) {
        HBKey<255> entry, value;
        ASSERT_TRUE(entry.Concat(mK, HBSerialKey<7>(i + 1)));
        ASSERT_EQ(mRoot->Get(entry, value, 256), HBPosition::kValue) << i;
        EXPECT_EQ(BytesOf(value), "key" + std::to_string(i));
    }
    for (int i = 8; i >= 0; --i) {
        HBKey<255> key;
        ASSERT_TRUE(stack.Pop(key)) << i;
        EXPECT_EQ(BytesOf(key), "key" + std::to_string(i));
    }
    HBKey<255> untouched = Raw("keep");
    EXPECT_FALSE(stack.Pop(untouched));
    EXPECT_EQ(int(stack.LastError()), 0);  // empty, not failed
    EXPECT_EQ(BytesOf(untouched), "keep");
    EXPECT_EQ(Spilled(mK), std::vector<std::string>{});
    EXPECT_EQ(stack.SpillKey(), HBSerialKey<7>(1));
}

TEST_F(HBKeyStackTest, TwentyKeysComeBackInReverseAndTheSpillKeyReturnsToOne) {
    HBKeyStack stack(*mRoot, mK);
    for (const std::string& name : Names(0, 20)) ASSERT_TRUE(stack.Push(Raw(name)));
    EXPECT_EQ(Spilled(mK).size(), 20u - stack.Cached());
    for (int i = 19; i >= 0; --i) {
        HBKey<255> key;
        ASSERT_TRUE(stack.Pop(key)) << i;
        EXPECT_EQ(BytesOf(key), "key" + std::to_string(i));
    }
    EXPECT_TRUE(stack.IsEmpty());
    EXPECT_EQ(stack.SpillKey(), HBSerialKey<7>(1));
    EXPECT_EQ(Spilled(mK), std::vector<std::string>{});
}

TEST_F(HBKeyStackTest, FlushOfAPartlyFilledRingSpillsItsOldestKeys) {
    HBKeyStack stack(*mRoot, mK);
    for (const std::string& name : Names(0, 3)) ASSERT_TRUE(stack.Push(Raw(name)));
    ASSERT_TRUE(stack.Flush(2));
    EXPECT_EQ(Spilled(mK), Names(0, 2));
    EXPECT_EQ(stack.Cached(), 1u);
    for (const std::string& name : Names(3, 12)) ASSERT_TRUE(stack.Push(Raw(name)));
    for (int i = 11; i >= 0; --i) {
        HBKey<255> key;
        ASSERT_TRUE(stack.Pop(key)) << i;
        EXPECT_EQ(BytesOf(key), "key" + std::to_string(i));
    }
    // Nothing is spilled for 0.
    ASSERT_TRUE(stack.Push(Raw("last")));
    ASSERT_TRUE(stack.Flush(0));
    EXPECT_EQ(stack.Cached(), 1u);
}

TEST_F(HBKeyStackTest, ClearEmptiesTheNodeAndSpillsStartAgainAtOne) {
    HBKeyStack stack(*mRoot, mK);
    for (const std::string& name : Names(0, 14)) ASSERT_TRUE(stack.Push(Raw(name)));
    ASSERT_FALSE(Spilled(mK).empty());
    ASSERT_TRUE(stack.Clear());
    EXPECT_TRUE(stack.IsEmpty());
    EXPECT_EQ(Spilled(mK), std::vector<std::string>{});
    for (const std::string& name : Names(20, 29)) ASSERT_TRUE(stack.Push(Raw(name)));
    HBKey<255> entry, value;
    ASSERT_TRUE(entry.Concat(mK, HBSerialKey<7>(1)));
    ASSERT_EQ(mRoot->Get(entry, value, 256), HBPosition::kValue);
    EXPECT_EQ(BytesOf(value), "key20");
}

TEST_F(HBKeyStackTest, TheNodeIsMadeEmptyAndGoesWithTheStack) {
    ASSERT_TRUE(mRoot->Put(Key({"stack", "old"}), "x", 1));
    ASSERT_TRUE(mRoot->Put(Key({"beside"}), "y", 1));
    {
        HBKeyStack stack(*mRoot, mK);
        EXPECT_EQ(mRoot->Get(Key({"stack", "old"})), HBPosition::kNoEntry);
        EXPECT_EQ(mRoot->Get(mK), HBPosition::kNode);
        for (const std::string& name : Names(0, 30)) ASSERT_TRUE(stack.Push(Raw(name)));
    }
    EXPECT_EQ(mRoot->Get(mK), HBPosition::kNoEntry);
    EXPECT_EQ(mRoot->Get(Key({"beside"})), HBPosition::kValue);
    std::string why;
    EXPECT_TRUE(CheckTree(*mFile, why)) << why;
}

TEST_F(HBKeyStackTest, AStackKeyThatNamesNoNodeRefusesEverythingAndTouchesNothing) {
    ASSERT_TRUE(mRoot->Put(Key({"beside"}), "y", 1));
    HBKey<255> tooLong = Key({std::string(30, 'k')});
    ASSERT_EQ(tooLong.Length(), 31u);
    HBKey<255> longer = Key({std::string(31, 'k')});
    struct Case {
        const char* name;
        HBKey<255> key;
    };
    for (const Case& c : {Case{"empty", Raw("")}, Case{"32 bytes", longer}, Case{"marker", Key({"a", ""})},
                          Case{"unsound", Raw("\x05" "ab")}}) {
        SCOPED_TRACE(c.name);
        {
            HBKeyStack stack(*mRoot, c.key);
            EXPECT_NE(int(stack.LastError()), 0);
            EXPECT_FALSE(stack.Push(Raw("x")));
            HBKey<255> key;
            EXPECT_FALSE(stack.Pop(key));
            EXPECT_FALSE(stack.Clear());
            EXPECT_FALSE(stack.Flush(4));
        }
        // The destructor deleted nothing: the anchor and its entries stay.
        EXPECT_EQ(mRoot->Get(Key({"beside"})), HBPosition::kValue);
    }
    // 31 bytes is the most a stack key holds.
    HBKeyStack stack(*mRoot, tooLong);
    EXPECT_EQ(int(stack.LastError()), 0);
    EXPECT_TRUE(stack.Push(Raw("x")));
}

TEST_F(HBKeyStackTest, AStackWhoseNodeCannotBeMadeRefusesFromTheStart) {
    UniversalPath path = PathOf("hosted");
    path.mType = UniversalPath::kType_QXNet;
    HBFile hosted(path);
    HBPosition onHost;
    onHost.CreateRemotePosition(0x1234, &hosted);
    {
        HBKeyStack stack(onHost, mK);
        EXPECT_NE(int(stack.LastError()), 0);
        EXPECT_FALSE(stack.Push(Raw("x")));
        EXPECT_EQ(stack.Count(), 0u);
    }
    hosted.mLastError = 0;
}

TEST_F(HBKeyStackTest, APopIntoTooSmallAKeyIsRefusedAndTheKeyStays) {
    HBKeyStack stack(*mRoot, mK);
    ASSERT_TRUE(stack.Push(Raw("short")));
    ASSERT_TRUE(stack.Push(Raw(std::string(40, 'L'))));
    HBKey<31> small{std::in_place, 1, 'z'};
    EXPECT_FALSE(stack.Pop(small));
    EXPECT_EQ(int(stack.LastError()), HBKeyStack::kKeyTooLong);
    EXPECT_EQ(BytesOf(small), "z");
    EXPECT_EQ(stack.Count(), 2u);
    HBKey<255> big;
    ASSERT_TRUE(stack.Pop(big));
    EXPECT_EQ(BytesOf(big), std::string(40, 'L'));
    ASSERT_TRUE(stack.Pop(small));
    EXPECT_EQ(BytesOf(small), "short");
}

TEST_F(HBKeyStackTest, ADamagedSpilledEntryFailsThePopWithoutOverflow) {
    struct Damage {
        const char* name;
        std::function<bool(HBPosition&, const HBAbstractKey&)> apply;
    };
    const std::string overlong(300, 'V');
    for (const Damage& d : std::vector<Damage>{
             {"removed", [](HBPosition& p, const HBAbstractKey& k) { return p.Delete(k); }},
             {"longer than any key",
              [&](HBPosition& p, const HBAbstractKey& k) {
                  return p.Put(k, overlong.data(), static_cast<uint32_t>(overlong.size()));
              }},
             {"a node without value",
              [](HBPosition& p, const HBAbstractKey& k) { return p.Delete(k) && p.PutNode(k); }},
         }) {
        SCOPED_TRACE(d.name);
        HBKeyStack stack(*mRoot, mK);
        for (const std::string& name : Names(0, 9)) ASSERT_TRUE(stack.Push(Raw(name)));
        HBKey<255> entry;
        ASSERT_TRUE(entry.Concat(mK, HBSerialKey<7>(3)));
        ASSERT_TRUE(d.apply(*mRoot, entry));
        // The reload brings key3 (serial 4) and stops at key2 (serial 3), the damaged one.
        for (int i = 8; i >= 3; --i) {
            HBKey<255> key;
            ASSERT_TRUE(stack.Pop(key));
            EXPECT_EQ(BytesOf(key), "key" + std::to_string(i));
        }
        for (int attempt = 0; attempt < 2; ++attempt) {
            HBKey<255> key = Raw("keep");
            EXPECT_FALSE(stack.Pop(key));
            EXPECT_EQ(int(stack.LastError()), HBKeyStack::kDamaged);
            EXPECT_EQ(BytesOf(key), "keep");
            EXPECT_EQ(stack.Count(), 3u);
        }
        ASSERT_TRUE(stack.Clear());
        EXPECT_TRUE(stack.Push(Raw("again")));
    }
}

TEST_F(HBKeyStackTest, AFailedSpillLosesNoKey) {
    HBKeyStack stack(*mRoot, mK);
    for (const std::string& name : Names(0, 8)) ASSERT_TRUE(stack.Push(Raw(name)));
    ASSERT_TRUE(mFile->Close());
    EXPECT_FALSE(stack.Push(Raw("ninth")));
    EXPECT_NE(int(stack.LastError()), 0);
    EXPECT_EQ(stack.Count(), 8u);
    for (int i = 7; i >= 0; --i) {
        HBKey<255> key;
        ASSERT_TRUE(stack.Pop(key)) << i;
        EXPECT_EQ(BytesOf(key), "key" + std::to_string(i));
    }
}

// Random pushes, pops, flushes, reloads and clears against a vector; keys of every
// length from 0 to 255.
TEST_F(HBKeyStackTest, AgreesWithAVectorModel) {
    const unsigned seed = 20261216;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    HBKeyStack stack(*mRoot, mK);
    std::vector<std::string> model;
    for (int step = 0; step < 6000; ++step) {
        const unsigned op = random() % 100;
        if (op < 55) {
            unsigned length = random() % 4 == 0 ? (random() % 2 ? 0 : 255) : random() % 256;
            std::string bytes(length, '\0');
            for (char& c : bytes) c = static_cast<char>(random());
            ASSERT_TRUE(stack.Push(Raw(bytes))) << step;
            model.push_back(bytes);
        } else if (op < 95) {
            HBKey<255> key;
            const bool popped = stack.Pop(key);
            ASSERT_EQ(popped, !model.empty()) << step;
            ASSERT_EQ(int(stack.LastError()), 0) << step;
            if (popped) {
                ASSERT_EQ(BytesOf(key), model.back()) << step;
                model.pop_back();
            }
        } else if (op < 97) {
            ASSERT_TRUE(stack.Flush(static_cast<unsigned short>(random() % 10))) << step;
        } else if (op < 99) {
            if (stack.Cached() == 0) {
                ASSERT_TRUE(stack.LoadCache()) << step;
            }
        } else if (random() % 4 == 0) {
            ASSERT_TRUE(stack.Clear()) << step;
            model.clear();
        }
        ASSERT_EQ(stack.Count(), model.size()) << step;
        ASSERT_LE(stack.Cached(), HBKeyStack::kCacheSlots) << step;
        if (step % 500 == 0) {
            const std::vector<std::string> spilled = Spilled(mK);
            ASSERT_EQ(spilled.size(), model.size() - stack.Cached()) << step;
            ASSERT_TRUE(std::equal(spilled.begin(), spilled.end(), model.begin())) << step;
        }
    }
    std::string why;
    EXPECT_TRUE(CheckTree(*mFile, why)) << why;
}

}  // namespace
}  // namespace Quarn::TreeTest
