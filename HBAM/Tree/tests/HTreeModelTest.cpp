// Random inserts, rewrites and deletes of hierarchical keys against a model, over enough
// entries to grow the tree to several index levels and to shrink it back.

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "HBAM/Tree/HTreeCheck.h"
#include "HBAM/Tree/tests/TreeTestSupport.h"

namespace Quarn::TreeTest {
namespace {

using Path = std::vector<std::string>;

HBKey<255> KeyOf(const Path& path) {
    HBKey<255> key{std::in_place, 0};
    unsigned char* k = key.Bytes();
    for (const std::string& s : path) {
        k[1 + k[0]] = static_cast<unsigned char>(s.size());
        std::memcpy(k + 2 + k[0], s.data(), s.size());
        k[0] = static_cast<unsigned char>(k[0] + 1 + s.size());
    }
    return key;
}

// The model: every node of the tree with its value ("" for none).
class Model {
public:
    void Put(const Path& path, const std::string& value) {
        for (size_t n = 1; n < path.size(); ++n) mNodes.try_emplace(Path(path.begin(), path.begin() + n), "");
        EraseBelow(path);
        mNodes[path] = value;
    }
    bool Delete(const Path& path) {
        if (!mNodes.count(path)) return false;
        EraseBelow(path);
        mNodes.erase(path);
        return true;
    }
    std::vector<std::string> Children(const Path& path) const {
        std::vector<std::string> out;
        for (auto it = mNodes.upper_bound(path); it != mNodes.end() && IsPrefix(path, it->first); ++it)
            if (it->first.size() == path.size() + 1) out.push_back(it->first.back());
        return out;
    }
    const std::map<Path, std::string>& Nodes() const { return mNodes; }

private:
    static bool IsPrefix(const Path& prefix, const Path& path) {
        return path.size() > prefix.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
    }
    void EraseBelow(const Path& path) {
        auto it = mNodes.upper_bound(path);
        while (it != mNodes.end() && IsPrefix(path, it->first)) it = mNodes.erase(it);
    }
    std::map<Path, std::string> mNodes;  // byte order of sub-keys is the tree's sibling order
};

class HTreeModelTest : public TreeFileTest {
protected:
    // Each operation restores one of a few slots, works, and saves it, as slot operations do.
    HBAMSlot& AnySlot() { return mSlots[mRandom() % 3]; }

    bool Put(const Path& path, const std::string& value) {
        HBAMSlot& slot = AnySlot();
        HPosInfo pos;
        if (!pos.RestorePosition(slot)) return false;
        const HBKey<255> key = KeyOf(path);
        BlobProxy proxy(const_cast<char*>(value.data()), static_cast<uint32_t>(value.size()));
        const bool stored = pos.InsertAt(key.Bytes(), static_cast<unsigned short>(value.size()), proxy);
        pos.SavePosition(slot);
        return stored;
    }
    bool Delete(const Path& path) {
        HBAMSlot& slot = AnySlot();
        HPosInfo pos;
        if (!pos.RestorePosition(slot)) return false;
        const bool deleted = pos.DeleteAt(KeyOf(path).Bytes());
        pos.SavePosition(slot);
        return deleted;
    }
    std::optional<std::string> Get(const Path& path) {
        HBAMSlot& slot = AnySlot();
        HPosInfo pos;
        if (!pos.RestorePosition(slot)) return std::nullopt;
        std::optional<std::string> result;
        if (pos.SetCurrent(KeyOf(path).Bytes(), false)) {
            std::string out(4096, '\0');
            BlobProxy proxy(out.data(), static_cast<uint32_t>(out.size()));
            out.resize(pos.GetCurrentData(proxy) ? proxy.GetPosition() : 0);
            result = out;
        }
        pos.SavePosition(slot);
        return result;
    }
    std::vector<std::string> Children(const Path& path) {
        HBAMSlot slot = TopSlot();
        HPosInfo pos;
        std::vector<std::string> out;
        if (!pos.RestorePosition(slot)) return {"<no restore>"};
        if (!path.empty()) {
            if (!pos.SetCurrent(KeyOf(path).Bytes(), false) || !pos.SetAnchorToCurrent()) return {"<no anchor>"};
        } else if (!pos.First()) {
            return {"<no first>"};
        }
        while (pos.Next()) {
            const unsigned char* k = pos.Slot().mCurrentKey.Bytes();
            out.emplace_back(reinterpret_cast<const char*>(k + 2), k[1]);
        }
        return out;
    }

    // A search for key, then one step: the entry the step lands on (its sub-key), "<found>"
    // when the search found the key, none when the step stops.
    std::optional<std::string> StepAfterSearch(const Path& path, bool clamp) {
        HBAMSlot& slot = AnySlot();
        HPosInfo pos;
        if (!pos.RestorePosition(slot)) return "<no restore>";
        std::optional<std::string> result;
        if (pos.SetCurrent(KeyOf(path).Bytes(), clamp)) {
            result = "<found>";
        } else if (pos.Next()) {
            const unsigned char* k = pos.Slot().mCurrentKey.Bytes();
            result = std::string(reinterpret_cast<const char*>(k + 2), k[1]);
        }
        pos.SavePosition(slot);
        return result;
    }
    // A key that is not in the model, near one that is: a sub-key lengthened, shortened or
    // with its last byte moved, or a child below an entry.
    Path AbsentPath() {
        for (int tries = 0; tries < 20; ++tries) {
            Path p = mRandom() % 5 == 0 ? RandomPath() : SomePath();
            std::string& last = p.back();
            switch (mRandom() % 4) {
                case 0: last.push_back(static_cast<char>('a' + mRandom() % 4)); break;
                case 1: if (last.size() > 1) last.pop_back(); break;
                case 2: last.back() = static_cast<char>(last.back() + (mRandom() % 2 ? 1 : -1)); break;
                default: p.push_back(std::string(1 + mRandom() % 3, static_cast<char>('a' + mRandom() % 3))); break;
            }
            if (!mModel.Nodes().count(p)) return p;
        }
        return {};
    }
    // A missed search leaves the place so that the next step lands on the least child after
    // the key's sub-key of its deepest present node (where that node has children).
    void CheckMisses(int probes) {
        for (int i = 0; i < probes; ++i) {
            const Path p = AbsentPath();
            if (p.empty()) continue;
            size_t d = 0;
            while (d < p.size() && mModel.Nodes().count(Path(p.begin(), p.begin() + d + 1))) ++d;
            const std::vector<std::string> siblings = mModel.Children(Path(p.begin(), p.begin() + d));
            if (siblings.empty()) continue;  // below an entry without children: another rule
            const auto after = std::upper_bound(siblings.begin(), siblings.end(), p[d]);
            const std::optional<std::string> want =
                after == siblings.end() ? std::nullopt : std::optional<std::string>(*after);
            for (const bool clamp : {false, true}) {
                const std::optional<std::string> got = StepAfterSearch(p, clamp);
                ASSERT_EQ(got.has_value(), want.has_value())
                    << "depth " << d << " of " << p.size() << (clamp ? " clamped" : "") << ": "
                    << (got ? got->substr(0, 10) : "-") << " vs " << (want ? want->substr(0, 10) : "-");
                if (want) {
                    ASSERT_EQ(*got, *want) << "depth " << d << " of " << p.size() << (clamp ? " clamped" : "");
                }
            }
        }
    }

    Path RandomPath() {
        // Long first sub-keys keep index pages small, so that few pages make deep trees.
        Path path;
        const int depth = 1 + int(mRandom() % 3);
        for (int d = 0; d < depth; ++d) {
            const int length = d == 0 ? 150 + int(mRandom() % 70) : 1 + int(mRandom() % 12);
            std::string s(length, '\0');
            for (char& c : s) c = static_cast<char>('a' + mRandom() % 3);
            s[0] = static_cast<char>('a' + mRandom() % 26);
            path.push_back(s);
        }
        return path;
    }
    std::string RandomValue() {
        const unsigned r = mRandom() % 100;
        // Up to the big-value threshold of a 4,096-byte page: larger values are cut into
        // chunks before they reach the tree.
        const size_t length = r < 60 ? mRandom() % 12 : r < 90 ? 100 + mRandom() % 500 : 700 + mRandom() % 301;
        std::string v(length, '\0');
        for (char& c : v) c = static_cast<char>(mRandom());
        return v;
    }
    // An existing node, or a fresh path.
    Path SomePath() {
        if (mModel.Nodes().empty() || mRandom() % 4 == 0) return RandomPath();
        auto it = mModel.Nodes().begin();
        std::advance(it, mRandom() % mModel.Nodes().size());
        return it->first;
    }

    // The tree's invariants, then every entry read back (or a sample of them).
    void CheckAll(bool everyEntry) {
        std::string why;
        HTreeStats stats;
        ASSERT_TRUE(CheckTree(*mFile, why, &stats)) << why;
        mMaxLevel = std::max<int>(mMaxLevel, stats.mRootLevel);
        mLastLevel = stats.mRootLevel;
        for (const auto& [path, value] : mModel.Nodes()) {
            if (!everyEntry && mRandom() % 16 != 0) continue;
            const std::optional<std::string> got = Get(path);
            ASSERT_TRUE(got.has_value()) << "missing " << path.size() << "-part key " << path[0].substr(0, 8);
            ASSERT_EQ(*got, value) << "value of " << path[0].substr(0, 8);
        }
        {
            const std::vector<std::string> got = Children({}), want = mModel.Children({});
            size_t i = 0;
            while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
            ASSERT_TRUE(i == got.size() && i == want.size())
                << "top children differ at " << i << " of " << got.size() << " / " << want.size() << ": "
                << (i < got.size() ? got[i].substr(0, 10) : "-") << " vs " << (i < want.size() ? want[i].substr(0, 10) : "-");
        }
        ASSERT_NO_FATAL_FAILURE(CheckMisses(everyEntry ? 200 : 20));
        for (int i = 0; i < 5 && !mModel.Nodes().empty(); ++i) {
            const Path p = SomePath();
            if (mModel.Nodes().count(p) && !mModel.Children(p).empty()) {
                ASSERT_EQ(Children(p), mModel.Children(p));
            }
        }
    }

    std::mt19937 mRandom;
    Model mModel;
    HBAMSlot mSlots[3];
    int mMaxLevel = 0;
    int mLastLevel = 0;
};

TEST_F(HTreeModelTest, GrowsAndShrinksAgainstAMapModel) {
    const unsigned seed = getenv("QX_TREE_SEED") ? unsigned(atoi(getenv("QX_TREE_SEED"))) : 20261216;
    SCOPED_TRACE("seed " + std::to_string(seed));
    mRandom.seed(seed);
    for (HBAMSlot& slot : mSlots) slot = TopSlot();

    // Grow to several index levels with a few rewrites and deletes on the way.
    for (int batch = 0; batch < 40 && mMaxLevel < 3; ++batch) {
        for (int op = 0; op < 250; ++op) {
            const unsigned r = mRandom() % 10;
            if (r < 8) {
                const Path p = r < 7 ? RandomPath() : SomePath();
                const std::string v = RandomValue();
                ASSERT_TRUE(Put(p, v));
                mModel.Put(p, v);
            } else {
                const Path p = SomePath();
                ASSERT_EQ(Delete(p), mModel.Delete(p));
            }
        }
        ASSERT_NO_FATAL_FAILURE(CheckAll(batch % 8 == 7));
    }
    ASSERT_NO_FATAL_FAILURE(CheckAll(true));
    EXPECT_GE(mMaxLevel, 3);

    // Shrink: deletes (and some rewrites) until nothing is left.
    for (int batch = 0; !mModel.Nodes().empty() && batch < 200; ++batch) {
        for (int op = 0; op < 250 && !mModel.Nodes().empty(); ++op) {
            if (mRandom() % 10 == 0) {
                const Path p = SomePath();
                const std::string v = RandomValue();
                ASSERT_TRUE(Put(p, v));
                mModel.Put(p, v);
            } else {
                Path p = SomePath();
                if (mRandom() % 3 == 0 && p.size() > 1) p.pop_back();  // now and then a whole subtree
                ASSERT_EQ(Delete(p), mModel.Delete(p));
            }
        }
        ASSERT_NO_FATAL_FAILURE(CheckAll(batch % 8 == 7));
    }
    ASSERT_NO_FATAL_FAILURE(CheckAll(true));
    EXPECT_TRUE(mModel.Nodes().empty());
    EXPECT_EQ(mLastLevel, 1);
    // The tree survives being written and read back.
    ASSERT_TRUE(mEngine->FlushFile(mFile.get(), kFlushRemove));
    std::string why;
    EXPECT_TRUE(CheckTree(*mFile, why)) << why;
}

}  // namespace
}  // namespace Quarn::TreeTest
