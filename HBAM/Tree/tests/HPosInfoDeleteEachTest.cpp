// Deleting many records of one list at once against deleting them one by one: two files
// built alike, the same records deleted from each, every entry and the tree's soundness
// compared, and again after the batch-deleted file is closed and opened.

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "HBAM/Positions/HBAM.h"
#include "HBAM/Positions/HBAMSlot.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Tree/HTreeCheck.h"
#include "HBAM/Tree/tests/TreeTestSupport.h"

namespace Quarn::TreeTest {
namespace {

using Entries = std::map<std::string, std::string>;

// Every entry below the position's anchor by its path of sub-keys (hex), nodes as "<node>".
void Dump(HBPosition& node, const std::string& prefix, Entries& out) {
    HBKey<255> key{std::in_place, 0};
    node.GetBegin();
    for (int guard = 0; guard < 1 << 20; ++guard) {
        std::string value(2048, '\0');
        StringProxy<char> proxy(value);
        const int found = node.GetNext(key, proxy);
        if (found == HBPosition::kNoEntry) return;
        std::string name = prefix + "/";
        static const char* const kHex = "0123456789abcdef";
        for (unsigned i = 1; i <= key.Bytes()[0]; ++i) {
            name += kHex[key.Bytes()[i] >> 4];
            name += kHex[key.Bytes()[i] & 15];
        }
        if (found == HBPosition::kNode) {
            out[name] = "<node>";
            HBPosition child;
            if (!child.GetAnchor(node, key)) {
                out[name] = "<no anchor>";
                continue;
            }
            Dump(child, name, out);
        } else {
            value.resize(proxy.GetPosition());
            out[name] = value;
        }
    }
}

// A record's key: a long sub-key (a prefix, then the id big-endian), so that index
// entries are long and a few hundred pages make two index levels.
HBKey<255> RecordKey(uint32_t id, size_t prefix) {
    std::string sub(prefix, 'r');
    for (int shift = 24; shift >= 0; shift -= 8) sub += static_cast<char>((id >> shift) & 0xFF);
    return Key({sub});
}

class HPosInfoDeleteEachTest : public TreeFileTest {
protected:
    // The same records in both files: before, the list's neighbours "A" and "Z" with a
    // few entries each; the list "L" of count records, each a node of 1 to 3 values whose
    // sizes run from a few bytes to most of a page, so that records share pages, fill
    // them, and straddle page ends.
    void Build(HBFile& file, uint32_t seed, uint32_t count, size_t prefix) {
        std::mt19937 random(seed);
        HBPosition root;
        ASSERT_TRUE(root.SetAnchorToRoot(&file));
        for (const char* side : {"A", "Z"})
            for (int i = 0; i < 5; ++i) {
                const std::string v(20, char('a' + i));
                ASSERT_TRUE(root.Put(Key({side, std::string(1, char('0' + i))}), v.data(), uint32_t(v.size())));
            }
        HBPosition list;
        ASSERT_TRUE(list.SetAnchor(root, Key({"L"})));
        for (uint32_t id = 1; id <= count; ++id) {
            const HBKey<255> record = RecordKey(id, prefix);
            const int fields = 1 + int(random() % 3);
            HBPosition node;
            ASSERT_TRUE(node.SetAnchor(list, record));
            for (int f = 0; f < fields; ++f) {
                const unsigned r = random() % 100;
                const size_t size = r < 70 ? 1 + random() % 40 : r < 95 ? 100 + random() % 400 : 900 + random() % 100;
                std::string v(size, '\0');
                for (char& c : v) c = static_cast<char>(random());
                ASSERT_TRUE(node.Put(Key({std::string(1, char('f' + f))}), v.data(), uint32_t(v.size())));
            }
        }
        ASSERT_TRUE(file.Flush());
    }

    Entries All(HBFile& file) {
        Entries out;
        HBPosition root;
        EXPECT_TRUE(root.SetAnchorToRoot(&file));
        Dump(root, "", out);
        return out;
    }

    // Records still there: runs of neighbouring ids (some long enough to empty whole
    // pages), single ids, and, with missing, an id that is no record somewhere among them.
    std::vector<uint32_t> Choose(std::mt19937& random, const std::vector<bool>& alive, bool missing) {
        const uint32_t count = uint32_t(alive.size() - 1);
        std::vector<uint32_t> ids;
        std::vector<bool> taken(count + 1, false);
        for (int run = 0; run < 12; ++run) {
            const uint32_t from = 1 + random() % count;
            const uint32_t length = random() % 4 == 0 ? 1 : 1 + random() % (random() % 3 == 0 ? 200 : 25);
            for (uint32_t id = from; id < from + length && id <= count; ++id) taken[id] = true;
        }
        for (uint32_t id = 1; id <= count; ++id)
            if (alive[id] && (taken[id] || random() % 10 == 0)) ids.push_back(id);
        if (missing && !ids.empty()) ids.insert(ids.begin() + random() % ids.size(), count + 7);
        std::sort(ids.begin(), ids.end());
        return ids;
    }
};

TEST_F(HPosInfoDeleteEachTest, DeletesWhatOneByOneDeletesAcrossPagesAndLevels) {
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed * 7919);
        const uint32_t count = seed % 2 == 0 ? 2500 : 400;
        const size_t prefix = seed % 3 == 0 ? 4 : 180;
        const bool missing = seed % 3 == 1;
        Build(*mFile, seed, count, prefix);
        Build(Other(), seed, count, prefix);
        if (HasFatalFailure()) return;
        ASSERT_EQ(All(*mFile), All(Other()));
        std::vector<bool> alive(count + 1, true);

        // Deleted two or three times in batches, so that later batches meet pages the
        // earlier ones thinned and merged.
        for (int round = 0; round < 3; ++round) {
            const std::vector<uint32_t> ids = Choose(random, alive, missing && round == 1);
            std::vector<HBKey<255>> keys;
            for (uint32_t id : ids) keys.push_back(RecordKey(id, prefix));
            std::vector<const unsigned char*> pointers;
            for (const HBKey<255>& key : keys) pointers.push_back(key.Bytes());

            HBPosition batch, single, root, otherRoot;
            ASSERT_TRUE(root.SetAnchorToRoot(mFile.get()));
            ASSERT_TRUE(otherRoot.SetAnchorToRoot(&Other()));
            ASSERT_TRUE(batch.GetAnchor(root, Key({"L"})));
            ASSERT_TRUE(single.GetAnchor(otherRoot, Key({"L"})));
            size_t want = 0;
            while (want < keys.size() && single.Delete(keys[want])) ++want;
            // At the id that is no record the one-by-one walk stops, and so must the batch,
            // leaving the records after it.
            EXPECT_EQ(want, missing && round == 1 ? want : keys.size());
            EXPECT_EQ(HBAM::SlotOf(batch.mLocalId)->S_DeleteEach(pointers.data(), pointers.size(), false), want)
                << "round " << round;
            for (size_t i = 0; i < want; ++i) alive[ids[i]] = false;

            std::string why;
            {
                HBEngine::StorageLock lock(mFile.get());
                ASSERT_TRUE(CheckTree(*mFile, why)) << why;
            }
            {
                HBEngine::StorageLock lock(&Other());
                ASSERT_TRUE(CheckTree(Other(), why)) << why;
            }
            ASSERT_EQ(All(*mFile), All(Other())) << "round " << round;
        }
        ASSERT_TRUE(mFile->Flush());
        ASSERT_TRUE(mFile->Close());
        ASSERT_TRUE(mFile->Open(File::kReadWritePermission));
        std::string why;
        {
            HBEngine::StorageLock lock(mFile.get());
            ASSERT_TRUE(CheckTree(*mFile, why)) << why;
        }
        ASSERT_EQ(All(*mFile), All(Other())) << "after reopening";

        // Empty both for the next seed.
        for (HBFile* file : {mFile.get(), &Other()}) {
            HBPosition root;
            ASSERT_TRUE(root.SetAnchorToRoot(file));
            for (const char* top : {"A", "L", "Z"}) (void)root.Delete(Key({top}));
        }
        ASSERT_TRUE(All(*mFile).empty());
    }
}

}  // namespace
}  // namespace Quarn::TreeTest
