// One bitmap block: its canonical stored entries byte by byte, reading stored entries
// that are not canonical or not sound, membership from storage, and scans.

#include "DBEngine/Sets/DBBitmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "DBEngine/Sets/DBRowSet.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Tree/tests/TreeTestSupport.h"
#include "Support/Runtime/tests/TestSeed.h"

namespace Quarn {
namespace {

using TreeTest::Key;

// An entry as stored: its id and its value as hex.
using Entry = std::pair<uint64_t, std::string>;

std::string Hex(const unsigned char* bytes, uint32_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint32_t i = 0; i < size; ++i) out += {digits[bytes[i] >> 4], digits[bytes[i] & 15]};
    return out;
}

std::string Unhex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

std::string Repeat(const std::string& s, int n) {
    std::string out;
    while (n-- > 0) out += s;
    return out;
}

class Bitmap : public TreeTest::TreeFileTest {
protected:
    void SetUp() override {
        TreeTest::TreeFileTest::SetUp();
        mRoot = std::make_unique<HBPosition>(mFile.get(), KNull);
        mNode = std::make_unique<HBPosition>(*mRoot, Key({"list"}));
    }
    void TearDown() override {
        mNode.reset();
        mRoot.reset();
        TreeTest::TreeFileTest::TearDown();
    }

    // Every entry below the node, in key order (ids only).
    std::vector<Entry> Entries() {
        std::vector<Entry> out;
        HBPosition walk(*mNode);
        walk.GetBegin();
        HBKey<255> key;
        unsigned char bytes[600];
        uint32_t size = 0;
        while (walk.GetNext(key, bytes, size, sizeof bytes) != HBPosition::kNoEntry) {
            uint64_t id = 0;
            EXPECT_TRUE(DBBitmap::EntryValue(key, id));
            out.emplace_back(id, Hex(bytes, size));
        }
        return out;
    }

    void Put(uint64_t id, const std::string& hex) {
        const std::string bytes = Unhex(hex);
        ASSERT_TRUE(mNode->Put(HBSerialKey<9>(id), bytes.data(), static_cast<uint32_t>(bytes.size())));
    }

    std::set<uint64_t> Members(DBBitmap& bm) {
        std::set<uint64_t> ids;
        bm.CursorBefore();
        for (uint64_t id; bm.NextRid(id);) ids.insert(id);
        return ids;
    }

    std::unique_ptr<HBPosition> mRoot, mNode;
};

constexpr uint64_t kFirst = 2 * DBBitmap::kBlockIds;  // block 2

TEST_F(Bitmap, StoresTheCanonicalEntries) {
    struct Case {
        const char* name;
        std::vector<uint64_t> ids;  // offsets from the block's first id
        std::vector<Entry> entries;  // offsets from the block's first id
    };
    const std::string full = Repeat("80000000", DBBitmap::kWords);
    const Case cases[] = {
        {"a lone id", {97}, {{97, ""}}},
        {"a lone first id", {0}, {{0, ""}}},
        {"a two-id run", {96, 97}, {{96, "00000003"}}},
        {"three zero words inside a run", {0, 1, 128 + 5}, {{0, "00000003" + Repeat("00000000", 3) + "00000020"}}},
        {"four zero words end a run", {0, 1, 160, 162}, {{0, "00000003"}, {160, "00000005"}}},
        {"a lone bit after a gap", {0, 1, 160 + 31}, {{0, "00000003"}, {191, ""}}},
        // Ids past long runs of empty words, up to the block's last word.
        {"the first and last ids", {0, 3967}, {{0, ""}, {3967, ""}}},
        {"a lone id after eight empty words", {32 * 8 + 3}, {{32 * 8 + 3, ""}}},
        {"a lone id after nine empty words", {32 * 9}, {{32 * 9, ""}}},
        {"a run over the last words", {32 * 120, 32 * 123 + 31}, {{32 * 120, "00000001" + Repeat("00000000", 2) + "80000000"}}},
        {"a run across eight words", {32 * 7 + 31, 32 * 8}, {{32 * 7, "8000000000000001"}}},
        {"a full block", {}, {{0, full}}},
        {"nothing", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(mNode->DeleteBelow());
        // Neighbours in the blocks on either side stay as they are.
        Put(kFirst - 1, "");
        Put(kFirst + DBBitmap::kBlockIds, "");
        DBBitmap bm;
        bm.Empty(kFirst);
        for (uint64_t id : c.ids) ASSERT_TRUE(bm.Set(kFirst + id));
        if (std::string(c.name) == "a full block")
            for (int w = 0; w < DBBitmap::kWords; ++w) bm.Set(kFirst + 32u * w + 31);
        // A stale stored form of the block is replaced whole.
        Put(kFirst + 64, "ffffffff");
        Put(kFirst + 3967, "");
        EXPECT_EQ(c.entries.empty(), bm.IsEmpty());
        bm.Store(*mNode);
        EXPECT_FALSE(bm.mDirty);
        std::vector<Entry> expected = {{kFirst - 1, ""}};
        for (const Entry& e : c.entries) expected.emplace_back(kFirst + e.first, e.second);
        expected.emplace_back(kFirst + DBBitmap::kBlockIds, "");
        EXPECT_EQ(expected, Entries());

        DBBitmap back;
        EXPECT_EQ(!c.entries.empty(), back.Load(*mNode, kFirst + 5));
        EXPECT_EQ(kFirst, back.First());
        EXPECT_EQ(0, std::memcmp(back.mWords, bm.mWords, sizeof bm.mWords));
        const std::set<uint64_t> members = Members(bm);
        for (uint64_t id = kFirst; id < kFirst + DBBitmap::kBlockIds; ++id)
            ASSERT_EQ(members.count(id) == 1, DBBitmap::Test(*mNode, HBSerialKey<9>(id))) << id;
    }
}

TEST_F(Bitmap, AddThenRemoveLeavesNothingStored) {
    DBBitmap bm;
    bm.Empty(kFirst);
    ASSERT_TRUE(bm.Set(kFirst + 7));
    EXPECT_FALSE(bm.Set(kFirst + 7));
    ASSERT_TRUE(bm.Clear(kFirst + 7));
    bm.mDirty = false;
    EXPECT_FALSE(bm.Clear(kFirst + 7));
    EXPECT_FALSE(bm.mDirty);  // removing a non-member changes nothing
    bm.mDirty = true;
    bm.Flush(*mNode);
    EXPECT_TRUE(Entries().empty());
    // Ids outside the block, and id 0, are refused.
    EXPECT_FALSE(bm.Set(kFirst - 1));
    EXPECT_FALSE(bm.Set(kFirst + DBBitmap::kBlockIds));
    DBBitmap zero;
    zero.Empty(0);
    EXPECT_FALSE(zero.Set(0));
}

TEST_F(Bitmap, ReadsUnsoundEntriesWithinTheirBlock) {
    struct Case {
        const char* name;
        std::vector<Entry> stored;  // offsets from the block's first id
        std::set<uint64_t> ids;     // offsets
    };
    const Case cases[] = {
        {"a run past the block's end is cut", {{32 * 123, "00000001" "00000001"}}, {32 * 123}},
        {"a run of 6 bytes keeps its whole word", {{32, "00000002" "ffff"}}, {33}},
        {"a run of 2 bytes holds nothing", {{32, "ffff"}}, {}},
        {"a 496-byte entry is the whole block", {{0, Repeat("00000001", DBBitmap::kWords)}, {5, ""}}, {}},
        {"single ids and runs mix", {{3, ""}, {32, "80000000"}, {40, ""}}, {3, 40, 63}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(mNode->DeleteBelow());
        for (const Entry& e : c.stored) Put(kFirst + e.first, e.second);
        std::set<uint64_t> ids;
        for (uint64_t id : c.ids) ids.insert(kFirst + id);
        if (std::string(c.name) == "a 496-byte entry is the whole block")
            for (int w = 0; w < DBBitmap::kWords; ++w) ids.insert(kFirst + 32u * w);
        DBBitmap bm;
        ASSERT_TRUE(bm.Load(*mNode, kFirst));
        EXPECT_EQ(ids, Members(bm));
        for (uint64_t id = kFirst; id < kFirst + DBBitmap::kBlockIds; ++id)
            ASSERT_EQ(ids.count(id) == 1, DBBitmap::Test(*mNode, HBSerialKey<9>(id))) << id;
    }
    // A run of the block before reaches no id of this one; a key that is no id ends the
    // walk of a block.
    ASSERT_TRUE(mNode->DeleteBelow());
    Put(kFirst - 32, "ffffffff" "ffffffff");
    Put(kFirst + 1, "");
    for (const char* foreign : {"zz", "\x81", "\x80\x20"}) ASSERT_TRUE(mNode->Put(Key({foreign}), "x", 1));
    Put(kFirst + 3000, "");
    DBBitmap bm;
    ASSERT_TRUE(bm.Load(*mNode, kFirst + 100));
    EXPECT_EQ((std::set<uint64_t>{kFirst + 1, kFirst + 3000}), Members(bm));
    EXPECT_FALSE(DBBitmap::Test(*mNode, HBSerialKey<9>(kFirst + 2)));
    // Writing the block back keeps the entries that are no ids.
    bm.Clear(kFirst + 1);
    bm.Store(*mNode);
    EXPECT_TRUE(mNode->Get(Key({"zz"})) != HBPosition::kNoEntry);
    // An empty node holds no block.
    ASSERT_TRUE(mNode->DeleteBelow());
    EXPECT_FALSE(bm.Load(*mNode, kFirst));
}

TEST_F(Bitmap, ScansAndCountsWithinTheBlock) {
    DBBitmap bm;
    bm.Empty(kFirst);
    const std::vector<uint64_t> ids = {kFirst + 1, kFirst + 31, kFirst + 32, kFirst + 200, kFirst + 3967};
    for (uint64_t id : ids) bm.Set(id);
    std::vector<uint64_t> forward, backward;
    bm.CursorBefore();
    for (uint64_t id; bm.NextRid(id);) forward.push_back(id);
    EXPECT_EQ(ids, forward);
    uint64_t id = 0;
    EXPECT_FALSE(bm.NextRid(id));  // stays past the end
    bm.CursorAfter();
    for (uint64_t at; bm.PrevRid(at);) backward.insert(backward.begin(), at);
    EXPECT_EQ(ids, backward);
    bm.CursorAt(kFirst + 32);
    ASSERT_TRUE(bm.NextRid(id));
    EXPECT_EQ(kFirst + 200, id);
    bm.CursorAt(kFirst + 32);
    ASSERT_TRUE(bm.PrevRid(id));
    EXPECT_EQ(kFirst + 31, id);

    DBRow row(HBSerialKey<9>(kFirst + 32), 0);
    EXPECT_TRUE(bm.GetRowOffset(row));
    EXPECT_EQ(3, row.mOffset);
    DBRow absent(HBSerialKey<9>(kFirst + 33), 10);
    EXPECT_FALSE(bm.GetRowOffset(absent));
    EXPECT_EQ(13, absent.mOffset);  // the ids up to it are counted all the same

    // SetBits covers the block's rest and moves on to the next block.
    uint64_t from = kFirst + 3960;
    long long left = 20;
    EXPECT_EQ(7u, bm.SetBits(from, left, true));
    EXPECT_EQ(12, left);
    EXPECT_EQ(kFirst + DBBitmap::kBlockIds, from);
    EXPECT_EQ(static_cast<long long>(ids.size()) + 7, bm.Count());
}

// A step to the next or the previous id from every place in the block, over blocks clear
// but for a bit at a word's or an eight-word run's edge, sparse and dense ones: each answer,
// and where the cursor then stands, is what a look at every id in turn finds.
TEST_F(Bitmap, StepsFromEveryPlaceFindTheNearestId) {
    std::mt19937 random(TestSeed(20261231));
    std::vector<std::vector<uint32_t>> blocks = {{}, {0}, {31}, {32}, {255}, {256}, {3967}, {3936, 3967}, {0, 3967},
                                                 {255, 256}, {223, 288}, {31, 3712}};
    for (const int per : {3, 40, 1500}) {
        std::vector<uint32_t> bits;
        for (uint32_t b = 0; b < DBBitmap::kBlockIds; ++b)
            if (random() % 4000 < unsigned(per)) bits.push_back(b);
        blocks.push_back(bits);
    }
    for (const std::vector<uint32_t>& bits : blocks) {
        SCOPED_TRACE(testing::PrintToString(bits.size() < 8 ? bits : std::vector<uint32_t>{}));
        DBBitmap bm;
        bm.Empty(kFirst);
        for (uint32_t b : bits) bm.Set(kFirst + b);
        const std::set<uint64_t> ids = [&] {
            std::set<uint64_t> out;
            for (uint32_t b : bits) out.insert(kFirst + b);
            return out;
        }();
        // From each id's place (and from before and after the block), a step each way and a
        // second one on.
        for (int64_t at = -1; at <= int64_t(DBBitmap::kBlockIds); ++at) {
            for (const bool forward : {true, false}) {
                if (at < 0) bm.CursorBefore();
                else if (at == int64_t(DBBitmap::kBlockIds)) bm.CursorAfter();
                else bm.CursorAt(kFirst + uint64_t(at));
                const uint64_t from = kFirst + uint64_t(at);  // wraps below for -1: never compared so
                auto expectNext = [&](uint64_t after, bool before) {
                    auto it = before ? ids.begin() : ids.upper_bound(after);
                    return it == ids.end() ? std::optional<uint64_t>() : std::optional<uint64_t>(*it);
                };
                auto expectPrev = [&](uint64_t below, bool past) {
                    auto it = past ? ids.end() : ids.lower_bound(below);
                    return it == ids.begin() ? std::optional<uint64_t>() : std::optional<uint64_t>(*std::prev(it));
                };
                std::optional<uint64_t> want =
                    forward ? (at == int64_t(DBBitmap::kBlockIds) ? std::nullopt : expectNext(from, at < 0))
                            : (at < 0 ? std::nullopt : expectPrev(from, at == int64_t(DBBitmap::kBlockIds)));
                for (int step = 0; step < 2; ++step) {
                    uint64_t id = 0;
                    const bool got = forward ? bm.NextRid(id) : bm.PrevRid(id);
                    ASSERT_EQ(got, want.has_value()) << "at " << at << (forward ? " next" : " prev") << " step " << step;
                    if (!got) break;
                    ASSERT_EQ(id, *want) << "at " << at << (forward ? " next" : " prev") << " step " << step;
                    want = forward ? expectNext(id, false) : expectPrev(id, false);
                }
            }
        }
    }
}

// A delete or a put EditsOver hands over: the id, and a put's bytes as hex.
struct Edit {
    uint64_t id;
    std::string bytes;
    bool remove;
    bool operator==(const Edit&) const = default;
};

void PrintTo(const Edit& e, std::ostream* out) {
    *out << (e.remove ? "delete " : "put ") << e.id - kFirst << (e.remove ? "" : " " + e.bytes);
}

// The edits over a block's stored entries made from its held words alone are those made
// from a look at every word: random blocks stored, then ids added and removed, the held
// words the stored entries' words (a run's, from its first word) and the changed ids', and
// now and then more; sparse blocks and dense ones, runs split by gaps of three, four and
// five zero words, and a block emptied.
TEST_F(Bitmap, EditsOverTheHeldWordsAreThoseOverTheWholeBlock) {
    const unsigned seed = TestSeed(20270101);
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    auto editsOf = [](const DBBitmap& block, const std::vector<DBBitmap::Stored>& stored,
                      const std::vector<unsigned char>& bytes, const DBBitmap::HeldWords* held) {
        std::vector<Edit> edits;
        block.EditsOver(
            stored.data(), stored.size(), bytes.data(),
            [&](uint64_t id, const unsigned char* out, uint32_t size, bool remove) {
                edits.push_back({id, Hex(out, size), remove});
            },
            held);
        return edits;
    };
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Ids near one another in clusters, so that runs meet and part at every gap.
        DBBitmap before;
        before.Empty(kFirst);
        const int clusters = int(random() % 6);
        const int spread = 1 + int(random() % 300);
        for (int c = 0; c < clusters; ++c) {
            const uint64_t at = random() % DBBitmap::kBlockIds;
            for (int n = int(random() % 12); n-- > 0;)
                before.Set(kFirst + std::min<uint64_t>(DBBitmap::kBlockIds - 1, at + random() % uint64_t(spread)));
        }
        if (round % 50 == 0)
            for (uint64_t id = 0; id < DBBitmap::kBlockIds; id += 1 + random() % 3) before.Set(kFirst + id);
        // Its stored entries, as a read of the list keeps them.
        std::vector<DBBitmap::Stored> stored;
        std::vector<unsigned char> bytes;
        DBBitmap after;
        after.Empty(kFirst);
        DBBitmap::HeldWords held;
        for (const Edit& e : editsOf(before, {}, {}, nullptr)) {
            const std::string value = Unhex(e.bytes);
            stored.push_back({e.id, uint32_t(bytes.size()), uint32_t(value.size()), true});
            bytes.insert(bytes.end(), value.begin(), value.end());
            after.ApplyEntry(e.id, reinterpret_cast<const unsigned char*>(value.data()), uint32_t(value.size()));
            held.MarkWords(int((e.id - kFirst) / 32), std::max(1, int(value.size() / 4)));
        }
        ASSERT_EQ(0, std::memcmp(before.mWords, after.mWords, sizeof after.mWords));
        // Ids added and removed, near those there and anywhere; a block emptied now and then.
        const bool emptied = round % 7 == 3;
        std::vector<uint64_t> changed;
        if (emptied) {
            after.CursorBefore();
            for (uint64_t id; after.NextRid(id);) changed.push_back(id);
        }
        for (int n = int(random() % 8); n-- > 0;) {
            uint64_t id = kFirst + random() % DBBitmap::kBlockIds;
            if (!stored.empty() && random() % 2)
                id = std::min(kFirst + DBBitmap::kBlockIds - 1, stored[random() % stored.size()].mId + random() % 200);
            changed.push_back(id);
        }
        for (size_t i = 0; i < changed.size(); ++i) {
            if (emptied || random() % 2) after.Clear(changed[i]);
            else after.Set(changed[i]);
            held.Mark(changed[i] - kFirst);
        }
        // Words marked that hold nothing change nothing.
        if (random() % 3 == 0) held.MarkWords(int(random() % DBBitmap::kWords), int(random() % 20));
        const std::vector<Edit> whole = editsOf(after, stored, bytes, nullptr);
        ASSERT_EQ(whole, editsOf(after, stored, bytes, &held));
        if (emptied) {
            EXPECT_TRUE(std::all_of(whole.begin(), whole.end(), [](const Edit& e) { return e.remove; }));
        }
    }
    // Every word held, past the block's end too.
    DBBitmap full;
    full.Empty(kFirst);
    for (int w = 0; w < DBBitmap::kWords; w += 2) full.Set(kFirst + 32u * w + 31);
    DBBitmap::HeldWords all;
    all.MarkWords(-3, 200);
    EXPECT_EQ(editsOf(full, {}, {}, nullptr), editsOf(full, {}, {}, &all));
}

}  // namespace
}  // namespace Quarn
