#pragma once
// A storage file per test and helpers to look at a big value's stored form.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBAM.h"
#include "HBAM/Positions/HBAMSlot.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Tree/HTreeCheck.h"
#include "HBAM/Tree/tests/TreeTestSupport.h"
#include "Support/Runtime/BlobProxy.h"

namespace Quarn::StreamTest {

using TreeTest::Key;

class StreamFileTest : public TreeTest::TreeFileTest {
protected:
    void SetUp() override {
        TreeTest::TreeFileTest::SetUp();
        mQ = HBPosition::BigValueThreshold(*mFile);
        ASSERT_EQ(mQ, 1000u);
    }

    void ExpectSoundTree() {
        std::string why;
        EXPECT_TRUE(CheckTree(*mFile, why)) << why;
    }

    static std::string Bytes(size_t count, uint32_t seed) {
        std::mt19937 random(seed);
        std::string out(count, '\0');
        for (char& c : out) c = static_cast<char>(random());
        return out;
    }
    static bool Put(HBPosition& pos, const HBAbstractKey& key, const std::string& value) {
        return pos.Put(key, value.data(), static_cast<uint32_t>(value.size()));
    }
    // The whole value under key through Get; "<none>" when Get refuses.
    static std::string Get(HBPosition& pos, const HBAbstractKey& key) {
        std::string out;
        StringProxy<char> proxy(out);
        return pos.Get(key, proxy) == HBPosition::kNoEntry ? "<none>" : out;
    }

    struct Stored {
        int kind = 0;                      // of the key itself
        std::string header;                // bytes under KBegin
        std::vector<std::string> keys;     // sub-keys below the node, hex, in order
        std::vector<uint32_t> lengths;     // their values' lengths
    };
    // What lies under key: its kind and, for a node, its entries.
    static Stored Look(HBPosition& pos, const HBAbstractKey& key) {
        Stored s;
        s.kind = pos.Get(key);
        if (s.kind != HBPosition::kNode) return s;
        HBPosition node;
        if (!node.GetAnchor(pos, key)) return s;
        node.GetBegin();
        HBKey<255> sub;
        for (;;) {
            std::string value;
            StringProxy<char> proxy(value);
            if (node.GetNext(sub, proxy) == HBPosition::kNoEntry) break;
            static const char* hex = "0123456789ABCDEF";
            std::string name;
            for (unsigned i = 1; i <= sub.Length(); ++i) {
                name += hex[sub.Bytes()[i] >> 4];
                name += hex[sub.Bytes()[i] & 15];
            }
            if (sub == KBegin) s.header = value;
            s.keys.push_back(name);
            s.lengths.push_back(static_cast<uint32_t>(value.size()));
        }
        return s;
    }
    // Writes raw bytes as one entry, however long, past the positions' threshold check.
    static bool PutRaw(HBPosition& pos, const HBAbstractKey& key, const std::string& value) {
        BlobProxy proxy(const_cast<char*>(value.data()), static_cast<uint32_t>(value.size()));
        HBAMSlot* slot = HBAM::SlotOf(pos.mLocalId);
        return slot && slot->S_Put(key.Bytes(), static_cast<unsigned short>(value.size()), proxy, false);
    }
    static std::string Word(uint32_t w) {
        return std::string{char(w >> 24), char(w >> 16), char(w >> 8), char(w)};
    }

    uint32_t mQ = 0;
};

}  // namespace Quarn::StreamTest
