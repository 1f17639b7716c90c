// Keys at and around the longest full key a tree holds (255 bytes from the tree's top, the
// anchor's path included): every put that answers success reads back, every one that is
// refused leaves the tree as it was, and the tree stays sound through many page cuts.

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Tree/HTreeCheck.h"
#include "HBAM/Tree/tests/TreeTestSupport.h"
#include "Support/Runtime/BlobProxy.h"
#include "Support/Runtime/tests/TestSeed.h"

namespace Quarn::TreeTest {
namespace {

constexpr unsigned kMaxFull = HBAbstractKey::kMaxLength;

// Entries below a node by their key's bytes below it: the value, or "(node)".
using Entries = std::map<std::string, std::string>;

std::string Bytes(const HBAbstractKey& key) {
    return std::string(reinterpret_cast<const char*>(key.Bytes() + 1), key.Length());
}

std::string Digits(unsigned n, unsigned width) {
    std::string digits = std::to_string(n);
    return std::string(width > digits.size() ? width - digits.size() : 0, '0') + digits;
}

class HBLongKeyTest : public TreeFileTest {
protected:
    // Everything below node, as a walk meets it.
    static Entries Walk(HBPosition& node) {
        Entries out;
        std::vector<unsigned char> buffer(1 << 16);
        std::function<void(HBPosition&, const std::string&)> walk = [&](HBPosition& at, const std::string& prefix) {
            at.GetBegin();
            HBKey<255> key;
            for (int guard = 0; guard < 1000000; ++guard) {
                BlobProxy proxy(buffer.data(), static_cast<uint32_t>(buffer.size()));
                const int kind = at.GetNext(key, proxy);
                if (kind == HBPosition::kNoEntry) break;
                const std::string name = prefix + Bytes(key);
                if (kind == HBPosition::kNode) {
                    out[name] = "(node)";
                    HBPosition below(at, key);
                    walk(below, name);
                } else {
                    out[name] = std::string(reinterpret_cast<char*>(buffer.data()), proxy.GetPosition());
                }
            }
        };
        walk(node, "");
        return out;
    }

    static std::string Read(HBPosition& node, const HBAbstractKey& key) {
        std::vector<unsigned char> buffer(1 << 16);
        BlobProxy proxy(buffer.data(), static_cast<uint32_t>(buffer.size()));
        switch (node.Get(key, proxy, true)) {
            case HBPosition::kNoEntry: return "(none)";
            case HBPosition::kNode: return "(node)";
            default: return std::string(reinterpret_cast<char*>(buffer.data()), proxy.GetPosition());
        }
    }

    void ExpectSound(const std::string& stage) {
        std::string why;
        HTreeStats stats;
        EXPECT_TRUE(CheckTree(*mFile, why, &stats)) << stage << ": " << why;
    }
};

// A key below an anchor whose path takes `anchor` bytes, of four sub-keys as a value
// index's lists have them (kind, value, id, part), the value sub-key padded so that the
// full key takes `full` bytes: 2 + (1 + v) + 9 + 3 below the anchor.
HBKey<255> ListKey(unsigned anchor, unsigned full, unsigned list, unsigned id, unsigned part) {
    const unsigned v = full - anchor - 15;
    std::string value = Digits(list, 5);
    value += std::string(v - value.size(), 'v');
    return Key({"c", value, Digits(id, 8), Digits(part, 2)});
}

struct Put {
    HBKey<255> key;
    unsigned full;  // bytes of the key from the tree's top
    std::string value;
};

// Lists whose keys take the longest full length, one or a few bytes less, and now and then
// one or two bytes more than a key may take; values that fill a page with a handful of
// entries, so that pages are cut inside lists and between them and the index grows levels.
std::vector<Put> MakePuts(std::mt19937& random, unsigned anchor, unsigned lists) {
    static const unsigned kFulls[] = {kMaxFull, kMaxFull, kMaxFull - 1, kMaxFull - 1, kMaxFull - 2,
                                      kMaxFull - 3, kMaxFull - 5, kMaxFull + 1, kMaxFull + 2};
    std::vector<Put> puts;
    for (unsigned list = 0; list < lists; ++list) {
        const unsigned ids = 1 + random() % 6;
        for (unsigned i = 0; i < ids; ++i) {
            const unsigned full = kFulls[random() % std::size(kFulls)];
            const unsigned parts = 1 + random() % 3;
            for (unsigned part = 0; part < parts; ++part) {
                std::string value(random() % 5 == 0 ? random() % 9 : 100 + random() % 400, '\0');
                for (char& c : value) c = static_cast<char>(random());
                puts.push_back(Put{ListKey(anchor, full, list, i, part), full, value});
            }
        }
    }
    return puts;
}

// Each put's answer against what reads back at once, and the whole tree against what was
// accepted at the end: keys within the limit are stored, longer ones refused with nothing
// changed. In order, as an index build writes lists, and in random order; under anchors
// of one, two and four bytes.
TEST_F(HBLongKeyTest, PutsNearTheLongestKeyReadBackOrAreRefusedWithNothingChanged) {
    const unsigned seed = TestSeed(20261230u);
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    HBPosition root(mFile.get(), KNull);
    for (const bool shuffled : {false, true}) {
        for (const unsigned width : {1u, 2u, 4u}) {
            const std::string name = std::string(shuffled ? "r" : "o") + std::string(width - 1, 'a');
            const std::string stage = name + (shuffled ? " random" : " in order");
            SCOPED_TRACE(stage);
            HBPosition node(root, Key({name}));
            const unsigned anchor = 1 + width;
            std::vector<Put> puts = MakePuts(random, anchor, 260);
            if (shuffled) std::shuffle(puts.begin(), puts.end(), random);
            Entries model;
            unsigned refused = 0;
            for (const Put& put : puts) {
                const bool stored = node.Put(put.key, put.value.data(), static_cast<uint32_t>(put.value.size()));
                ASSERT_EQ(stored, put.full <= kMaxFull) << "full key of " << put.full << " bytes";
                if (stored) {
                    model[Bytes(put.key)] = put.value;
                    ASSERT_EQ(Read(node, put.key), put.value) << "full key of " << put.full << " bytes";
                } else {
                    ++refused;
                    ASSERT_EQ(Read(node, put.key), "(none)");
                }
            }
            EXPECT_GT(refused, 0u);
            ExpectSound(stage);
            // The lists' nodes, then every value read back; nothing more is there.
            Entries expected;
            for (const auto& [key, value] : model) {
                expected[key] = value;
                for (size_t at = 0, n = 0; n < 3; ++n) {
                    at += 1 + static_cast<unsigned char>(key[at]);
                    expected[key.substr(0, at)] = "(node)";
                }
            }
            EXPECT_EQ(Walk(node), expected);
            for (const auto& [key, value] : model) {
                HBKey<255> k{std::in_place, 0};
                k.Bytes()[0] = static_cast<unsigned char>(key.size());
                std::copy(key.begin(), key.end(), k.Bytes() + 1);
                ASSERT_EQ(Read(node, k), value);
            }
        }
    }
    HTreeStats stats;
    std::string why;
    ASSERT_TRUE(CheckTree(*mFile, why, &stats)) << why;
    EXPECT_GE(stats.mRootLevel, 3) << "the index grew too few levels to test";
}

// Nodes near the limit: a node keeps room for its child list's markers, so one whose full
// key takes more than two bytes under the longest is refused by every way of making one
// (a put of a node, a node put, an anchor made), and nothing of its path is built; one at
// the limit for nodes holds values up to the longest key. Many empty nodes put at random
// among values, so that pages begin with a node's markers, leave a sound tree that reads
// back as accepted.
TEST_F(HBLongKeyTest, NodesKeepRoomForTheirMarkersAndLongerOnesAreRefused) {
    const unsigned seed = TestSeed(20261231u);
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    HBPosition root(mFile.get(), KNull);
    for (const unsigned width : {1u, 2u, 4u}) {
        const std::string name = "n" + std::string(width - 1, 'a');
        SCOPED_TRACE(name);
        HBPosition node(root, Key({name}));
        const unsigned anchor = 1 + width;
        // Below each list, a node of three sub-keys whose full key takes `full` bytes.
        auto NodeKey = [&](unsigned full, unsigned list) {
            const unsigned v = full - anchor - 12;
            std::string value = Digits(list, 5);
            value += std::string(v - value.size(), 'v');
            return Key({"c", value, Digits(list % 7, 8)});
        };
        Entries model;
        for (unsigned list = 0; list < 900; ++list) {
            const unsigned full = kMaxFull - 4 + random() % 5;  // 251 .. 255
            const HBKey<255> key = NodeKey(full, random() % 100000);
            if (model.count(Bytes(key))) continue;
            const Entries before = list % 97 == 0 ? Walk(node) : Entries{};
            bool made = false;
            switch (random() % 3) {
                case 0: made = node.PutNode(key); break;
                case 1: {
                    HBKey<255> marked = key;
                    marked.Append(Key({""}));
                    made = marked.Length() == key.Length() + 2u && node.Put(marked, "", 0);
                    if (marked.Length() != key.Length() + 2u) continue;  // no room for the marker in the key
                    break;
                }
                default: {
                    HBPosition below;
                    made = below.SetAnchor(node, key);
                    break;
                }
            }
            ASSERT_EQ(made, full <= kMaxFull - 2) << "node of " << full << " bytes";
            ASSERT_EQ(Read(node, key), made ? "(node)" : "(none)") << "node of " << full << " bytes";
            if (!made && list % 97 == 0) {
                ASSERT_EQ(Walk(node), before) << "a refused node changed the tree";
            }
            if (!made) continue;
            model[Bytes(key)] = "(node)";
            for (size_t at = 0, n = 0; n < 2; ++n) {
                at += 1 + static_cast<unsigned char>(Bytes(key)[at]);
                model[Bytes(key).substr(0, at)] = "(node)";
            }
            // Values below some of them, up to the longest key; one byte more is refused.
            const unsigned room = kMaxFull - full;  // at least 2 below a node
            if (room >= 2 && random() % 2 == 0) {
                for (unsigned i = 0; i < 3; ++i) {
                    const std::string sub = std::string(room - 1, static_cast<char>('a' + i));
                    HBKey<255> child = key;
                    child.Append(Key({sub}));
                    std::string value(100 + random() % 300, static_cast<char>(random()));
                    ASSERT_TRUE(node.Put(child, value.data(), static_cast<uint32_t>(value.size())));
                    model[Bytes(child)] = value;
                    HBKey<255> longer = key;
                    longer.Append(Key({sub + "z"}));
                    if (longer.Length() == child.Length() + 1u) {
                        EXPECT_FALSE(node.Put(longer, value.data(), static_cast<uint32_t>(value.size())));
                    }
                }
            }
        }
        ExpectSound(name);
        EXPECT_EQ(Walk(node), model);
    }
    HTreeStats stats;
    std::string why;
    ASSERT_TRUE(CheckTree(*mFile, why, &stats)) << why;
    EXPECT_GE(stats.mRootLevel, 2) << "the index grew too few levels to test";
}

// A big value stores its chunks below its key, so a key too long for them is refused and
// the value that was there stays.
TEST_F(HBLongKeyTest, ABigValueTooLongForItsChunksIsRefusedAndTheOldValueStays) {
    HBPosition root(mFile.get(), KNull);
    HBPosition node(root, Key({"bb"}));
    const std::string big(5000, 'x'), small = "kept";
    for (const unsigned full : {kMaxFull - 4, kMaxFull - 2, kMaxFull}) {
        SCOPED_TRACE(std::to_string(full) + " bytes");
        const HBKey<255> key = Key({std::string(full - 3 - 1, 'k')});
        ASSERT_TRUE(node.Put(key, small.data(), static_cast<uint32_t>(small.size())));
        const bool stored = node.Put(key, big.data(), static_cast<uint32_t>(big.size()));
        // Chunks 1 .. 5 (one-byte serial keys) below a node with its markers.
        EXPECT_EQ(stored, full <= kMaxFull - 2);
        std::vector<unsigned char> buffer(1 << 16);
        BlobProxy proxy(buffer.data(), static_cast<uint32_t>(buffer.size()));
        EXPECT_TRUE(node.IsWholeValue(node.Get(key, proxy)));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data()), proxy.GetPosition()), stored ? big : small);
    }
    ExpectSound("big values");
}

}  // namespace
}  // namespace Quarn::TreeTest
