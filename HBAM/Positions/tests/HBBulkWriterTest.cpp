#include "HBAM/Positions/HBBulkWriter.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "HBAM/Cache/HBEngine.h"
#include "HBAM/Pages/HPage.h"
#include "HBAM/Positions/HBBulkPosition.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Tree/HNodeEdit.h"
#include "HBAM/Tree/HPosInfo.h"
#include "HBAM/Tree/HRunLayout.h"
#include "HBAM/Tree/HTreeCheck.h"
#include "HBAM/Tree/tests/TreeTestSupport.h"
#include "Support/Runtime/BlobProxy.h"
#include "Support/Runtime/tests/TestSeed.h"

namespace Quarn::TreeTest {
namespace {

// One operation of a run: a put of value under the key of the given sub-keys, or a delete.
struct Op {
    std::vector<std::string> key;
    std::string value;
    bool erase = false;
};

using Model = std::map<std::vector<std::string>, std::string>;

HBKey<255> KeyOf(const std::vector<std::string>& subkeys) {
    HBKey<255> key{std::in_place, 0};
    for (const std::string& s : subkeys) key.Append(Key({s}));
    return key;
}

std::string Name(unsigned n, unsigned width) {
    std::string digits = std::to_string(n);
    return "k" + std::string(width > digits.size() ? width - digits.size() : 0, '0') + digits;
}

class HBBulkWriterTest : public TreeFileTest {
protected:
    uint32_t Threshold() const { return HBPosition::BigValueThreshold(*mFile); }

    std::string Value(std::mt19937& random, uint32_t size) {
        std::string value(size, '\0');
        for (char& c : value) c = static_cast<char>(random());
        return value;
    }
    // A value size that often sits near the page's room and the big-value threshold.
    uint32_t Size(std::mt19937& random) {
        const uint32_t t = Threshold();
        switch (random() % 6) {
            case 0: return t - random() % 4;          // just below the threshold
            case 1: return t + 1 + random() % 2000;   // a big value
            case 2: return random() % 9;              // the fixed data forms
            default: return random() % 300;
        }
    }

    // Runs: ascending keys (some of two sub-keys, with a gap to fill later), then a mixed
    // stretch of random keys, overwrites and deletes, then ascending again past the end.
    std::vector<Op> MakeRun(std::mt19937& random, unsigned count, unsigned width) {
        std::vector<Op> ops;
        unsigned n = 1;
        for (unsigned i = 0; i < count; ++i) {
            n += 1 + random() % 3;
            Op op{{Name(n, width)}, Value(random, Size(random))};
            if (random() % 5 == 0) op.key.push_back(Name(random() % 50, 2));
            ops.push_back(op);
            if (op.key.size() == 2) {  // further children of the same node, in order
                op.key[1] += "z";
                ops.push_back(op);
            }
        }
        for (unsigned i = 0; i < count / 4; ++i) {
            Op op{{Name(1 + random() % n, width)}, Value(random, Size(random))};
            op.erase = random() % 4 == 0;
            ops.push_back(op);
        }
        for (unsigned i = 0; i < count / 2; ++i) {
            n += 1 + random() % 2;
            ops.push_back(Op{{Name(n, width)}, Value(random, Size(random))});
        }
        return ops;
    }

    // In order, as a value index's build writes its lists: under kind "a" lists of ids
    // three sub-keys deep (kind, value, id), under "b" single entries two deep, under "c"
    // four deep (parts below each id). Value sub-keys of many lengths, mostly long, so that
    // pages are cut inside lists and between them and the index grows levels.
    std::vector<Op> MakeLists(std::mt19937& random, unsigned lists) {
        std::vector<Op> ops;
        for (const char* kind : {"a", "b", "c"}) {
            unsigned value = 0;
            for (unsigned l = 0; l < lists; ++l) {
                value += 1 + random() % 3;
                const size_t tail = random() % 4 == 0 ? random() % 12 : 150 + random() % 80;
                const std::string v = Name(value, 6) + std::string(tail, 'v');
                if (kind[0] == 'b') {
                    ops.push_back(Op{{kind, v}, Value(random, random() % 40)});
                    continue;
                }
                const unsigned ids = random() % 3 == 0 ? 1 : 1 + random() % 12;
                unsigned id = random() % 100;
                for (unsigned i = 0; i < ids; ++i) {
                    id += 1 + random() % 500;
                    const unsigned parts = kind[0] == 'c' ? 1 + random() % 3 : 1;
                    for (unsigned part = 0; part < parts; ++part) {
                        Op op{{kind, v, Name(id, 8)}, Value(random, random() % 3 == 0 ? random() % 9 : 150 + random() % 300)};
                        if (kind[0] == 'c') op.key.push_back(Name(part * 7, 2));
                        ops.push_back(op);
                    }
                }
            }
        }
        return ops;
    }

    static void Apply(const std::vector<Op>& ops, Model& model) {
        for (const Op& op : ops) {
            if (op.erase) {
                auto from = model.lower_bound(op.key);
                while (from != model.end() && from->first.size() >= op.key.size() &&
                       std::equal(op.key.begin(), op.key.end(), from->first.begin()))
                    from = model.erase(from);
            } else {
                // A value at a key replaces whatever was below it.
                Apply({Op{op.key, "", true}}, model);
                model[op.key] = op.value;
            }
        }
    }

    // Every model entry reads back under node; every deleted key is gone.
    // The ops put and deleted through the writer, in their order.
    static void WriteOps(HBBulkWriter& writer, const std::vector<Op>& ops) {
        for (const Op& op : ops) {
            if (op.erase)
                writer.Delete(KeyOf(op.key));
            else
                ASSERT_TRUE(writer.Put(KeyOf(op.key), op.value.data(), static_cast<uint32_t>(op.value.size())));
        }
    }

    // Both files' pages alike and their trees sound, and the records under "r" holding the
    // model after the file is opened again.
    void ExpectAlikeAndHeldAfterReopening(const Model& model, const std::vector<Op>& all) {
        ExpectSamePages(20);
        ExpectSoundTree("written");
        Reopen();
        ExpectSoundTree("reopened");
        HBPosition root(mFile.get(), KNull);
        HBPosition records(root, Key({"r"}));
        ExpectHolds(records, model, all, "reopened");
    }

    void ExpectHolds(HBPosition& node, const Model& model, const std::vector<Op>& ops, const char* stage) {
        std::vector<unsigned char> buffer(1 << 16);
        for (const auto& [key, value] : model) {
            BlobProxy proxy(buffer.data(), static_cast<uint32_t>(buffer.size()));
            ASSERT_TRUE(node.IsWholeValue(node.Get(KeyOf(key), proxy))) << stage << " " << key[0];
            ASSERT_EQ(std::string(reinterpret_cast<char*>(buffer.data()), proxy.GetPosition()), value)
                << stage << " " << key[0];
        }
        for (const Op& op : ops) {
            if (op.erase && !model.count(op.key)) {
                EXPECT_EQ(node.Get(KeyOf(op.key)), HBPosition::kNoEntry) << stage;
            }
        }
        // The top level walks in order with nothing the model lacks.
        std::vector<std::string> top;
        for (const auto& entry : model)
            if (top.empty() || top.back() != entry.first[0]) top.push_back(entry.first[0]);
        node.GetBegin();
        HBKey<255> key;
        NullBlobProxy none;
        size_t i = 0;
        while (node.GetNext(key, none) != HBPosition::kNoEntry) {
            ASSERT_LT(i, top.size()) << stage;
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(key.Bytes() + 2), key.Bytes()[1]), top[i]) << stage;
            ++i;
        }
        EXPECT_EQ(i, top.size()) << stage;
    }

    // Every entry below node in the order a walk meets them: its key below node, and its
    // value (none for a node, whose entries follow).
    std::vector<std::pair<std::string, std::string>> Entries(HBPosition& node) {
        std::vector<std::pair<std::string, std::string>> out;
        std::vector<unsigned char> buffer(1 << 16);
        std::function<void(HBPosition&, const std::string&)> walk = [&](HBPosition& at, const std::string& prefix) {
            at.GetBegin();
            HBKey<255> key;
            for (;;) {
                BlobProxy proxy(buffer.data(), static_cast<uint32_t>(buffer.size()));
                const int kind = at.GetNext(key, proxy);
                if (kind == HBPosition::kNoEntry) break;
                const std::string name = prefix + "/" + std::string(reinterpret_cast<const char*>(key.Bytes() + 2), key.Bytes()[1]);
                if (kind == HBPosition::kNode) {
                    out.emplace_back(name, "(node)");
                    HBPosition below(at, key);
                    walk(below, name);
                } else {
                    out.emplace_back(name, std::string(reinterpret_cast<char*>(buffer.data()), proxy.GetPosition()));
                }
            }
        };
        walk(node, "");
        return out;
    }

    void ExpectSoundTree(const char* stage, HTreeStats* stats = nullptr) {
        std::string why;
        EXPECT_TRUE(CheckTree(*mFile, why, stats)) << stage << ": " << why;
    }

    void Reopen() {
        ASSERT_TRUE(mFile->Close());
        ASSERT_TRUE(mFile->Open(File::kReadWritePermission));
    }

    // The disk image of every page of a file, the free ones among them.
    std::vector<std::vector<unsigned char>> PageImages(HBFile& file) {
        std::vector<std::vector<unsigned char>> images;
        HFrame* root = mEngine->PinPage(0, &file, 1, 0, nullptr);
        EXPECT_NE(root, nullptr);
        if (!root) return images;
        const uint32_t last = PageOf(root).NextPage();
        mEngine->UnpinPage(0, root, false);
        for (uint32_t page = 1; page <= last; ++page) {
            HFrame* frame = mEngine->PinPage(0, &file, page, HPage::kReadFreeOK, nullptr);
            images.emplace_back(HPage::kPageSize);
            if (frame) PageOf(frame).StoreToDisk(images.back().data());
            mEngine->UnpinPage(0, frame, false);
        }
        return images;
    }
    // The slots of a page in the cache are those a parse of its stored image makes: the
    // same slots level by level, each with the same first child and node bytes (where they
    // lie in the node area is the page's own).
    static std::string SlotsDiffer(const HPage& a, const HPage& b) {
        for (uint16_t level = 1; level <= HSlotMatrix::kLevels; ++level) {
            if (a.mSlots.Count(level) != b.mSlots.Count(level)) return "level " + std::to_string(level) + " counts";
            for (uint16_t i = 0; i < a.mSlots.Count(level); ++i) {
                const HSlot& x = a.mSlots.GetSlot(level, i);
                const HSlot& y = b.mSlots.GetSlot(level, i);
                const std::string at = "level " + std::to_string(level) + " slot " + std::to_string(i);
                if (x.mFirstChild != y.mFirstChild) return at + " first child";
                if ((x.mOffset == HSlot::kNoNode) != (y.mOffset == HSlot::kNoNode)) return at + " node";
                if (x.mOffset == HSlot::kNoNode) continue;
                const unsigned n = a.GetBufferSize(x);
                if (n != b.GetBufferSize(y) || std::memcmp(a.mNodes + x.mOffset, b.mNodes + y.mOffset, n) != 0)
                    return at + " bytes";
            }
        }
        return "";
    }
    void ExpectSlotsAsParsed(const char* stage) {
        HFrame* root = Pin(1);
        ASSERT_NE(root, nullptr);
        const uint32_t last = PageOf(root).NextPage();
        Unpin(root);
        unsigned char disk[HPage::kPageSize];
        for (uint32_t number = 2; number <= last; ++number) {
            HFrame* frame = Pin(number, HPage::kReadFreeOK);
            ASSERT_NE(frame, nullptr) << stage << ", page " << number;
            const HPage& page = PageOf(frame);
            page.StoreToDisk(disk);
            HPage parsed;
            const bool read = parsed.LoadFromDisk(disk, number, HPage::kReadFreeOK) == 0;
            EXPECT_TRUE(read) << stage << ", page " << number;
            if (read) {
                EXPECT_EQ(SlotsDiffer(page, parsed), "") << stage << ", page " << number;
            }
            Unpin(frame);
        }
    }
    // The file and the other one hold the same pages, more than least of them.
    void ExpectSamePages(size_t least) {
        const auto mine = PageImages(*mFile);
        const auto other = PageImages(Other());
        ASSERT_EQ(mine.size(), other.size());
        EXPECT_GT(mine.size(), least);
        for (size_t i = 0; i < mine.size(); ++i) EXPECT_EQ(mine[i], other[i]) << "page " << i + 1;
    }

    // Writes ops through a writer on node (released and grabbed again every releaseEvery
    // operations, 0: never).
    void WriteBulk(HBPosition& node, const std::vector<Op>& ops, unsigned releaseEvery) {
        HBBulkWriter writer;
        ASSERT_TRUE(writer.Grab(node));
        for (size_t i = 0; i < ops.size(); ++i) {
            const Op& op = ops[i];
            if (op.erase) writer.Delete(KeyOf(op.key));  // a key not there is no failure here
            else ASSERT_TRUE(writer.Put(KeyOf(op.key), op.value.data(), static_cast<uint32_t>(op.value.size())))
                << "op " << i;
            if (releaseEvery && i % releaseEvery == releaseEvery - 1) {
                writer.Release();
                // The position works as usual between two bindings.
                if (!op.erase) {
                    EXPECT_NE(node.Get(KeyOf(op.key)), HBPosition::kNoEntry);
                }
                ASSERT_TRUE(writer.Grab(node));
            }
        }
    }
    void WritePlain(HBPosition& node, const std::vector<Op>& ops) {
        for (const Op& op : ops) {
            if (op.erase) node.Delete(KeyOf(op.key));
            else ASSERT_TRUE(node.Put(KeyOf(op.key), op.value.data(), static_cast<uint32_t>(op.value.size())));
        }
    }
};

// The writer against the general path on the same runs: the same entries read back, the
// tree sound, before and after reopening. One run writes below a node that other data
// follows in the file (its cuts keep what is behind), one at the file's end, one with the
// writer let go and taken up again along the way.
TEST_F(HBBulkWriterTest, RunsReadBackAsTheGeneralPathWritesThem) {
    for (unsigned seed : {20261220u, 7u, 1234567u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        const std::vector<Op> ops = MakeRun(random, 700, 6);
        Model model;
        Apply(ops, model);

        HBPosition root(mFile.get(), KNull);
        const std::string tag = std::to_string(seed);
        HBPosition plain(root, Key({"p" + tag}));
        HBPosition before(root, Key({"b" + tag}));  // "p…" follows it
        HBPosition after(root, Key({"z" + tag}));
        HBPosition again(root, Key({"c" + tag}));
        WritePlain(plain, ops);
        WriteBulk(before, ops, 0);
        WriteBulk(after, ops, 0);
        WriteBulk(again, ops, 97);
        ExpectSoundTree("written");
        for (HBPosition* node : {&plain, &before, &after, &again}) ExpectHolds(*node, model, ops, "written");

        Reopen();
        HBPosition root2(mFile.get(), KNull);
        ExpectSoundTree("reopened");
        for (const char* prefix : {"p", "b", "z", "c"}) {
            HBPosition node(root2, Key({prefix + tag}));
            ExpectHolds(node, model, ops, prefix);
        }
    }
}

// Lists laid out bottom-up as an index build writes them (a run per kind, in pieces with
// the writer let go between them) against the same entries put one by one: the same
// entries read back in order, the tree sound, and again after random puts and deletes
// into both and after reopening. Data follows the runs in the file, so the page each run
// starts on has entries after it.
TEST_F(HBBulkWriterTest, RunsLaidOutBottomUpReadBackAsPutsOneByOne) {
    for (unsigned seed : {20261230u, 11u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        const std::vector<Op> ops = MakeLists(random, 300);
        Model model;
        Apply(ops, model);
        HBPosition root(mFile.get(), KNull);
        // One-byte names, as the lists' long keys leave no more room.
        const bool first = seed == 20261230u;
        const std::string p = first ? "p" : "P", r = first ? "r" : "R", t = first ? "s" : "S";
        HBPosition plain(root, Key({p})), laid(root, Key({r})), behind(root, Key({t}));
        for (unsigned i = 0; i < 200; ++i) {
            const std::string v = Value(random, 100);
            ASSERT_TRUE(behind.Put(Key({Name(i, 4)}), v.data(), uint32_t(v.size())));
        }
        ExpectSoundTree("behind");
        WritePlain(plain, ops);
        ExpectSoundTree("plain");
        const unsigned long runsBefore = gRunsLaidOut.load();
        HBBulkWriter writer;
        std::vector<HBKey<255>> keys;
        for (const Op& op : ops) keys.push_back(KeyOf(op.key));
        size_t from = 0;
        while (from < ops.size()) {
            // A piece ends at a kind's end or after a few hundred entries.
            size_t to = from + 1;
            while (to < ops.size() && ops[to].key[0] == ops[from].key[0] && to - from < 400) ++to;
            std::vector<HBBulkWriter::Value> values;
            for (size_t i = from; i < to; ++i)
                values.push_back({keys[i].Bytes(), reinterpret_cast<const unsigned char*>(ops[i].value.data()),
                                  uint32_t(ops[i].value.size())});
            ASSERT_TRUE(writer.Grab(laid));
            ASSERT_TRUE(writer.PutRun(values.data(), values.size(), 1)) << "from " << from;
            writer.Release();
            from = to;
        }
        EXPECT_GT(gRunsLaidOut.load(), runsBefore + 2);
        ExpectSlotsAsParsed("laid out");
        HTreeStats stats;
        ExpectSoundTree("laid out", &stats);
        ExpectHolds(plain, model, ops, "plain");
        ExpectHolds(laid, model, ops, "laid out");
        EXPECT_EQ(Entries(laid), Entries(plain));

        // Random changes among the lists into both.
        std::vector<Op> changes;
        for (unsigned i = 0; i < 600; ++i) {
            Op op = ops[random() % ops.size()];
            if (random() % 3 == 0) {
                op.erase = true;
            } else {
                op.key.back().back() = 'w';  // a key beside it, no longer
                op.value = Value(random, random() % 200);
            }
            changes.push_back(op);
        }
        WritePlain(plain, changes);
        WritePlain(laid, changes);
        Apply(changes, model);
        std::vector<Op> all = ops;
        all.insert(all.end(), changes.begin(), changes.end());
        ExpectSoundTree("changed");
        ExpectHolds(plain, model, all, "plain changed");
        ExpectHolds(laid, model, all, "laid out changed");
        EXPECT_EQ(Entries(laid), Entries(plain));
        Reopen();
        ExpectSoundTree("reopened");
        HBPosition root2(mFile.get(), KNull);
        HBPosition laid2(root2, Key({r})), behind2(root2, Key({t}));
        ExpectHolds(laid2, model, all, "reopened");
        EXPECT_NE(behind2.Get(Key({Name(199, 4)})), HBPosition::kNoEntry);
    }
}

// Runs below the writer's anchor itself, as a sort tree's build writes its bins: pieces
// that reach across the kinds and depths, each after everything below the anchor, with
// data before and after the anchor's node in the file, against the same entries put one by
// one. Runs whose first entry is not the anchor's last are put one by one, and read back
// the same.
TEST_F(HBBulkWriterTest, RunsBelowTheAnchorItselfReadBackAsPutsOneByOne) {
    std::mt19937 random(20261231u);
    const std::vector<Op> ops = MakeLists(random, 250);
    Model model;
    Apply(ops, model);
    std::vector<HBKey<255>> keys;
    for (const Op& op : ops) keys.push_back(KeyOf(op.key));
    HBPosition root(mFile.get(), KNull);
    HBPosition before(root, Key({"k"})), plain(root, Key({"p"})), late(root, Key({"q"})), laid(root, Key({"r"})),
        behind(root, Key({"s"}));
    for (unsigned i = 0; i < 150; ++i) {
        const std::string v = Value(random, 100), w = Value(random, 100);
        ASSERT_TRUE(before.Put(Key({Name(i, 4)}), v.data(), uint32_t(v.size())));
        ASSERT_TRUE(behind.Put(Key({Name(i, 4)}), w.data(), uint32_t(w.size())));
    }
    WritePlain(plain, ops);
    // Past every kind: the runs below it never begin after the anchor's last entry.
    ASSERT_TRUE(late.Put(Key({"z"}), "end", 3));
    auto layOut = [&](HBPosition& node) {
        HBBulkWriter writer;
        for (size_t from = 0; from < ops.size();) {
            const size_t to = std::min(ops.size(), from + 1 + random() % 400);
            std::vector<HBBulkWriter::Value> values;
            for (size_t i = from; i < to; ++i)
                values.push_back({keys[i].Bytes(), reinterpret_cast<const unsigned char*>(ops[i].value.data()),
                                  uint32_t(ops[i].value.size())});
            ASSERT_TRUE(writer.Grab(node));
            ASSERT_TRUE(writer.PutRun(values.data(), values.size(), 0)) << "from " << from;
            writer.Release();
            from = to;
        }
    };
    const unsigned long runsBefore = gRunsLaidOut.load();
    layOut(late);
    EXPECT_EQ(gRunsLaidOut.load(), runsBefore);
    layOut(laid);
    EXPECT_GT(gRunsLaidOut.load(), runsBefore + 2);
    ExpectSlotsAsParsed("laid out");
    ExpectSoundTree("laid out");
    auto lateExpected = Entries(plain);
    lateExpected.emplace_back("/z", "end");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "written" : "reopened");
        HBPosition top(mFile.get(), KNull);
        HBPosition plainNow(top, Key({"p"})), lateNow(top, Key({"q"})), laidNow(top, Key({"r"}));
        ExpectHolds(laidNow, model, ops, "laid out");
        EXPECT_EQ(Entries(laidNow), Entries(plainNow));
        EXPECT_EQ(Entries(lateNow), lateExpected);
        HBPosition beforeNow(top, Key({"k"})), behindNow(top, Key({"s"}));
        EXPECT_EQ(Entries(beforeNow).size(), 150u);
        EXPECT_EQ(Entries(behindNow).size(), 150u);
        if (round == 0) {
            Reopen();
            ExpectSoundTree("reopened");
        }
    }
}

// Runs laid out on one thread, the writer let go between them, while another thread
// puts and reads entries of its own in the same file, among the pages the layout cuts
// (its keys sort between the runs' node and what follows): both end whole, the tree sound.
TEST_F(HBBulkWriterTest, RunsLaidOutBesideAnotherThreadsPuts) {
    std::mt19937 random(77);
    const std::vector<Op> ops = MakeLists(random, 200);
    Model model;
    Apply(ops, model);
    std::vector<HBKey<255>> keys;
    for (const Op& op : ops) keys.push_back(KeyOf(op.key));
    HBPosition root(mFile.get(), KNull);
    HBPosition laid(root, Key({"r"}));
    HBPosition other(root, Key({"s"}));
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::thread beside([&] {
        std::mt19937 mine(5);
        std::map<std::string, std::string> own;
        HBPosition node(other);
        for (unsigned i = 0; !done || i < 300; ++i) {
            const std::string key = Name(mine() % 500, 4), value = Value(mine, mine() % 120);
            if (!node.Put(Key({key}), value.data(), uint32_t(value.size()))) ++failures;
            own[key] = value;
            char buffer[200];
            uint32_t size = 0;
            const auto& [k, v] = *own.begin();
            if (node.Get(Key({k}), buffer, size, sizeof buffer) != HBPosition::kValue || std::string(buffer, size) != v)
                ++failures;
        }
        for (const auto& [k, v] : own) {
            char buffer[200];
            uint32_t size = 0;
            if (node.Get(Key({k}), buffer, size, sizeof buffer) != HBPosition::kValue || std::string(buffer, size) != v)
                ++failures;
        }
    });
    const unsigned long runsBefore = gRunsLaidOut.load();
    HBBulkWriter writer;
    for (size_t from = 0; from < ops.size();) {
        size_t to = from + 1;
        while (to < ops.size() && ops[to].key[0] == ops[from].key[0] && to - from < 150) ++to;
        std::vector<HBBulkWriter::Value> values;
        for (size_t i = from; i < to; ++i)
            values.push_back({keys[i].Bytes(), reinterpret_cast<const unsigned char*>(ops[i].value.data()),
                              uint32_t(ops[i].value.size())});
        ASSERT_TRUE(writer.Grab(laid));
        EXPECT_TRUE(writer.PutRun(values.data(), values.size(), 1)) << "from " << from;
        writer.Release();
        from = to;
    }
    done = true;
    beside.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_GT(gRunsLaidOut.load(), runsBefore);
    ExpectSoundTree("beside");
    ExpectHolds(laid, model, ops, "laid out");
}

// A run laid out fills its pages as in-order puts do: the same lists through PutRun into
// one file and through in-order puts into the other make about as many data pages, each
// file sound; and random puts among the laid-out entries afterwards cut about as many.
TEST_F(HBBulkWriterTest, RunsLaidOutFillPagesAsInOrderPutsDo) {
    std::mt19937 random(4711);
    const std::vector<Op> ops = MakeLists(random, 600);
    std::vector<HBKey<255>> keys;
    for (const Op& op : ops) keys.push_back(KeyOf(op.key));
    std::vector<HBBulkWriter::Value> values;
    for (size_t i = 0; i < ops.size(); ++i)
        values.push_back({keys[i].Bytes(), reinterpret_cast<const unsigned char*>(ops[i].value.data()),
                          uint32_t(ops[i].value.size())});
    HTreeStats laid, put;
    {
        HBPosition root(mFile.get(), KNull);
        HBPosition node(root, Key({"n"}));
        HBBulkWriter writer;
        ASSERT_TRUE(writer.Grab(node));
        size_t from = 0;
        while (from < values.size()) {
            size_t to = from + 1;
            while (to < values.size() && ops[to].key[0] == ops[from].key[0]) ++to;
            ASSERT_TRUE(writer.PutRun(values.data() + from, to - from, 1));
            from = to;
        }
    }
    {
        HBPosition root(&Other(), KNull);
        HBPosition node(root, Key({"n"}));
        WriteBulk(node, ops, 0);
    }
    std::string why;
    ASSERT_TRUE(CheckTree(*mFile, why, &laid)) << why;
    ASSERT_TRUE(CheckTree(Other(), why, &put)) << why;
    EXPECT_LE(laid.mPages[0], put.mPages[0] + put.mPages[0] / 50) << laid.mPages[0] << " " << put.mPages[0];
    EXPECT_GE(laid.mPages[0] + laid.mPages[0] / 50, put.mPages[0]) << laid.mPages[0] << " " << put.mPages[0];

    std::vector<Op> changes;
    for (unsigned i = 0; i < 800; ++i) {
        Op op = ops[random() % ops.size()];
        op.key.back().back() = 'w';
        op.value = Value(random, random() % 200);
        changes.push_back(op);
    }
    HBPosition rootA(mFile.get(), KNull), rootB(&Other(), KNull);
    HBPosition a(rootA, Key({"n"})), b(rootB, Key({"n"}));
    WritePlain(a, changes);
    WritePlain(b, changes);
    HTreeStats laidAfter, putAfter;
    ASSERT_TRUE(CheckTree(*mFile, why, &laidAfter)) << why;
    ASSERT_TRUE(CheckTree(Other(), why, &putAfter)) << why;
    const uint32_t laidCuts = laidAfter.mPages[0] - laid.mPages[0], putCuts = putAfter.mPages[0] - put.mPages[0];
    EXPECT_LE(laidCuts, putCuts + putCuts / 10 + 2) << laidCuts << " " << putCuts;
}

// Long keys make index pages of few entries, so appends split pages on every level and
// the root grows; the tree stays sound and every key is found through the index.
TEST_F(HBBulkWriterTest, AppendsThatSplitEveryLevelKeepTheIndexSound) {
    std::mt19937 random(99);
    std::vector<Op> ops;
    for (unsigned i = 0; i < 1500; ++i)
        ops.push_back(Op{{Name(i, 200)}, Value(random, 400 + random() % 600)});
    Model model;
    Apply(ops, model);
    HBPosition root(mFile.get(), KNull);
    HBPosition node(root, Key({"n"}));
    WriteBulk(node, ops, 0);
    HTreeStats stats;
    ExpectSoundTree("appended", &stats);
    EXPECT_GE(stats.mRootLevel, 3) << stats.mPages[0] << " " << stats.mPages[1] << " " << stats.mLeaves;
    ExpectHolds(node, model, ops, "appended");
    Reopen();
    ExpectSoundTree("reopened");
    HBPosition root2(mFile.get(), KNull);
    HBPosition node2(root2, Key({"n"}));
    ExpectHolds(node2, model, ops, "reopened");
}

// A run in order through entries already there: each key lands between two of them, or
// replaces one.
TEST_F(HBBulkWriterTest, KeysInOrderAmongEntriesAlreadyThere) {
    std::mt19937 random(5);
    std::vector<Op> before, run;
    for (unsigned i = 0; i < 3000; i += 3) before.push_back(Op{{Name(i, 5)}, Value(random, random() % 120)});
    for (unsigned i = 0; i < 3000; ++i)
        if (random() % 3) run.push_back(Op{{Name(i, 5)}, Value(random, random() % 120)});
    Model model;
    Apply(before, model);
    Apply(run, model);
    std::vector<Op> all = before;
    all.insert(all.end(), run.begin(), run.end());
    HBPosition root(mFile.get(), KNull);
    HBPosition node(root, Key({"n"}));
    WritePlain(node, before);
    WriteBulk(node, run, 0);
    ExpectSoundTree("written");
    ExpectHolds(node, model, all, "written");
    Reopen();
    HBPosition root2(mFile.get(), KNull);
    HBPosition node2(root2, Key({"n"}));
    ExpectSoundTree("reopened");
    ExpectHolds(node2, model, all, "reopened");
}

// Replacements written where the old node stands make the same stored pages as a delete
// and an insert: two files take the same runs (puts, replacements of equal, smaller and
// larger size in key order, values in chunks among them, random overwrites, deletes,
// across page cuts and levels),
// through the writer and through positions, one with every replacement deleting and
// inserting. Every page image matches, the tree is sound, and it reads back after reopening.
TEST_F(HBBulkWriterTest, ReplacingInPlaceStoresTheSamePages) {
    for (unsigned seed : {118u, 20261220u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        std::vector<Op> ops = MakeRun(random, 900, 6);
        Model model;
        Apply(ops, model);
        // In key order over what is there: each value a little shorter, as long, or longer
        // (a value in chunks that changes size becomes a short one).
        for (int pass = 0; pass < 2; ++pass) {
            std::vector<Op> replace;
            for (const auto& [key, value] : model) {
                if (random() % 4 == 0) continue;
                const int delta = int(random() % 41) - 20;
                const uint32_t size = uint32_t(std::max(0, std::min(int(value.size()) + delta, int(Threshold()))));
                replace.push_back(Op{key, Value(random, random() % 3 == 0 ? uint32_t(value.size()) : size)});
            }
            Apply(replace, model);
            ops.insert(ops.end(), replace.begin(), replace.end());
        }
        HBFile* files[] = {mFile.get(), &Other()};
        for (HBFile* file : files) {
            HPage::sReplaceOnlyByInsert = file != mFile.get();
            HBPosition root(file, KNull);
            HBPosition bulk(root, Key({"b" + std::to_string(seed)}));
            HBPosition plain(root, Key({"p" + std::to_string(seed)}));
            WriteBulk(bulk, ops, 0);
            WritePlain(plain, ops);
            ExpectHolds(bulk, model, ops, "bulk");
            ExpectHolds(plain, model, ops, "plain");
        }
        HPage::sReplaceOnlyByInsert = false;
        ExpectSamePages(20);
        ExpectSoundTree("replaced");
        Reopen();
        ExpectSoundTree("reopened");
        HBPosition root(mFile.get(), KNull);
        HBPosition bulk(root, Key({"b" + std::to_string(seed)}));
        ExpectHolds(bulk, model, ops, "reopened");
    }
}

// Values in chunks replaced in key order by short ones. A node whose chunks begin a page
// is indexed by its begin marker, a key above the node's own: the node lies on the next
// page all the same, and a put there must find it rather than add a second entry of that
// key on the page before. Through the writer and through a plain position.
TEST_F(HBBulkWriterTest, BigValuesReplacedInOrderByShortOnes) {
    std::mt19937 random(118);
    const uint32_t t = Threshold();
    std::vector<Op> ops;
    for (unsigned i = 0; i < 120; ++i) {
        Op op{{Name(i, 6)}, Value(random, t + 1 + random() % (2 * t))};
        if (i % 3 == 0) op.key.push_back("s");
        ops.push_back(op);
    }
    const uint32_t shorter[] = {0, 7, t};
    for (unsigned i = 0; i < 120; ++i)
        ops.push_back(Op{ops[i].key, Value(random, shorter[i % 3])});
    Model model;
    Apply(ops, model);
    HBPosition root(mFile.get(), KNull);
    HBPosition bulk(root, Key({"b"}));
    HBPosition plain(root, Key({"p"}));
    WriteBulk(bulk, ops, 0);
    WritePlain(plain, ops);
    ExpectSoundTree("replaced");
    ExpectHolds(bulk, model, ops, "bulk");
    ExpectHolds(plain, model, ops, "plain");
    Reopen();
    HBPosition root2(mFile.get(), KNull);
    for (const char* name : {"b", "p"}) {
        HBPosition node(root2, Key({name}));
        ExpectHolds(node, model, ops, name);
    }
}

// Keys of several sub-keys in order, as index lists are written: a first run of some of
// the entries, then a second in order over them that replaces some (shorter, as long,
// longer), adds ids and parts between those there and lists between lists. One file takes
// them through writers that go on from the place of their last put, the other through
// writers that walk every key from the anchor, each beside plain positions: every page
// image matches, the entries read back, the index has grown levels and the tree is sound,
// also after reopening.
TEST_F(HBBulkWriterTest, MultiLevelRunsInOrderStoreThePagesOfTheGeneralPath) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const std::vector<Op> all = MakeLists(random, 110);
    std::vector<Op> ops;
    for (const Op& op : all)
        if (random() % 3 == 0) ops.push_back(op);
    for (const Op& op : all)
        if (random() % 4 != 0) {
            const int size = int(op.value.size()) + int(random() % 9) - 4;
            ops.push_back(Op{op.key, Value(random, uint32_t(std::max(0, size)))});
        }
    Model model;
    Apply(ops, model);
    HBFile* files[] = {mFile.get(), &Other()};
    for (HBFile* file : files) {
        HPage::sReplaceOnlyByInsert = file != mFile.get();
        HBPosition root(file, KNull);
        HBPosition bulk(root, Key({"b"}));
        HBPosition again(root, Key({"g"}));
        HBPosition plain(root, Key({"p"}));
        WriteBulk(bulk, ops, 0);
        WriteBulk(again, ops, 61);
        WritePlain(plain, ops);
        ExpectHolds(bulk, model, ops, "bulk");
        ExpectHolds(again, model, ops, "again");
        ExpectHolds(plain, model, ops, "plain");
    }
    HPage::sReplaceOnlyByInsert = false;
    ExpectSamePages(60);
    HTreeStats stats;
    ExpectSoundTree("written", &stats);
    EXPECT_GE(stats.mRootLevel, 3) << stats.mPages[0] << " " << stats.mPages[1] << " " << stats.mLeaves;
    Reopen();
    ExpectSoundTree("reopened");
    HBPosition root(mFile.get(), KNull);
    for (const char* name : {"b", "g", "p"}) {
        HBPosition node(root, Key({name}));
        ExpectHolds(node, model, ops, name);
    }
}

// Node puts in key order, as a projection files its records' keys (record / field / value,
// each a node below the one before), among values below them, nodes put again over their
// children, keys out of order and a second pass over what the first made. One file takes
// them with the nodes made beside the entry put last, the other with each searched for
// from the anchor, each beside a plain position's puts: every page image matches, every
// node and value reads back, and the tree is sound, also after reopening.
TEST_F(HBBulkWriterTest, NodesPutInOrderStoreThePagesOfTheGeneralPath) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    struct NodePut {
        std::vector<std::string> key;
        std::string value;
        bool node;
    };
    std::vector<NodePut> puts;
    unsigned record = 0;
    for (unsigned r = 0; r < 1500; ++r) {
        record += 1 + random() % 3;
        const std::string name = Name(record, 7);
        if (random() % 3 == 0) puts.push_back({{name}, "", true});
        for (const char* field : {"f1", "f2"}) {
            if (random() % 4 == 0) continue;
            const std::string value = Name(random() % 1000, 4) + std::string(random() % 5 == 0 ? 120 : random() % 8, 'v');
            puts.push_back({{name, field, value}, "", true});
            if (random() % 6 == 0) puts.push_back({{name, field, value, "x"}, Value(random, random() % 40), false});
        }
        // Again over what it holds, or out of order among the records before.
        if (random() % 25 == 0) puts.push_back({{name}, "", true});
        if (random() % 40 == 0 && record > 10)
            puts.push_back({{Name(record - 1 - random() % 10, 7), "f3", "late"}, "", true});
    }
    // A second pass in order over what the first made: nodes put again where they stand.
    const size_t firstPass = puts.size();
    for (size_t i = 0; i < firstPass; ++i)
        if (random() % 2 == 0) puts.push_back(puts[i]);
    auto keyOf = [](const NodePut& put) {
        HBKey<255> key = KeyOf(put.key);
        if (put.node) {
            unsigned char* k = key.Bytes();
            k[k[0] + 1] = 0;
            k[k[0] + 2] = 0;
            k[0] = static_cast<unsigned char>(k[0] + 2);
        }
        return key;
    };
    // What stands after all of them: a node put again loses what lay below it.
    std::map<std::vector<std::string>, const NodePut*> model;
    for (const NodePut& put : puts) {
        if (put.node)
            for (auto it = model.lower_bound(put.key); it != model.end();) {
                if (it->first.size() < put.key.size() || !std::equal(put.key.begin(), put.key.end(), it->first.begin()))
                    break;
                it = model.erase(it);
            }
        model[put.key] = &put;
    }
    HBFile* files[] = {mFile.get(), &Other()};
    for (HBFile* file : files) {
        HBBulkWriter::sNodesNear = file == mFile.get();
        HBPosition root(file, KNull);
        HBPosition bulk(root, Key({"b"}));
        HBPosition plain(root, Key({"p"}));
        {
            HBBulkWriter writer;
            ASSERT_TRUE(writer.Grab(bulk));
            for (size_t i = 0; i < puts.size(); ++i)
                ASSERT_TRUE(writer.Put(keyOf(puts[i]), puts[i].value.data(), uint32_t(puts[i].value.size()))) << "put " << i;
        }
        for (const NodePut& put : puts) ASSERT_TRUE(plain.Put(keyOf(put), put.value.data(), uint32_t(put.value.size())));
    }
    HBBulkWriter::sNodesNear = true;
    ExpectSamePages(20);
    ExpectSoundTree("written");
    Reopen();
    ExpectSoundTree("reopened");
    HBPosition root(mFile.get(), KNull);
    for (const char* name : {"b", "p"}) {
        HBPosition node(root, Key({name}));
        std::vector<unsigned char> buffer(256);
        for (const auto& [key, put] : model) {
            if (put->node) {
                ASSERT_EQ(node.Get(KeyOf(key)), HBPosition::kNode) << name << " " << key[0];
            } else {
                BlobProxy proxy(buffer.data(), static_cast<uint32_t>(buffer.size()));
                const int found = node.Get(KeyOf(key), proxy);
                ASSERT_TRUE(node.IsWholeValue(found)) << name << " " << key[0];
                ASSERT_EQ(std::string(reinterpret_cast<char*>(buffer.data()), proxy.GetPosition()), put->value);
            }
        }
    }
}

// Runs of values put together store the pages of the same puts one by one: two files take
// the same entries, then passes in key order over them whose values shrink, grow (past
// their node's room and the page's, so that pages are cut), stay as long, become big or
// empty, among new keys between them and keys given twice. One file takes each pass in
// one PutValues, the other through Put: the answers, every page image and what reads back
// agree, and both trees are sound, also after reopening.
// A cache that holds both files whole: a page freed and taken again keeps its count only
// while its frame stays cached, so the two files' counts would otherwise follow the cache.
class HBBulkWriterWholeCacheTest : public HBBulkWriterTest {
protected:
    unsigned long CacheKiB() const override { return 64 * 1024; }
};

TEST_F(HBBulkWriterWholeCacheTest, ValuesPutTogetherStoreThePagesOfPutsOneByOne) {
    for (unsigned seed : {118u, 20261228u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        const std::string name = "v" + std::to_string(seed);
        // Two new files for each seed: pages freed and taken again keep or restart their
        // counts by what the files went through before.
        for (auto* file : {&mOther, &mFile}) {
            if (*file && (*file)->IsOpen()) (*file)->Close();
            file->reset();
        }
        mFile = std::make_unique<HBFile>(PathOf("together-" + name + ".qx7"));
        ASSERT_TRUE(mFile->CreateOpen(nullptr));
        mOther = std::make_unique<HBFile>(PathOf("single-" + name + ".qx7"));
        ASSERT_TRUE(mOther->CreateOpen(nullptr));
        std::vector<Op> ops = MakeRun(random, 900, 6);
        Model model;
        Apply(ops, model);
        HBFile* files[] = {mFile.get(), &Other()};
        for (HBFile* file : files) {
            HBPosition root(file, KNull);
            HBPosition node(root, Key({name}));
            WritePlain(node, ops);
        }
        for (int pass = 0; pass < 3; ++pass) {
            SCOPED_TRACE("pass " + std::to_string(pass));
            std::vector<Op> run;
            for (const auto& [key, value] : model) {
                if (random() % 5 == 0) continue;
                uint32_t size = uint32_t(value.size());
                switch (random() % 8) {
                    case 0: size = 0; break;
                    case 1: size = std::min<uint32_t>(size + 150 + random() % 400, Threshold()); break;
                    case 2: size = Threshold() + 1 + random() % 500; break;
                    case 3: break;
                    default: size = uint32_t(std::max(0, std::min(int(size) + int(random() % 41) - 25, int(Threshold()))));
                }
                run.push_back(Op{key, Value(random, size)});
                if (random() % 9 == 0) run.push_back(Op{key, Value(random, random() % 30)});  // the same key again
                if (random() % 7 == 0) {
                    std::vector<std::string> added = key;
                    added.back() += "n";
                    if (!model.count(added)) run.push_back(Op{added, Value(random, random() % 60)});
                }
            }
            Apply(run, model);
            std::vector<HBKey<255>> keys(run.size());
            std::vector<HBBulkWriter::Value> values;
            for (size_t i = 0; i < run.size(); ++i) {
                keys[i] = KeyOf(run[i].key);
                values.push_back({keys[i].Bytes(), reinterpret_cast<const unsigned char*>(run[i].value.data()),
                                  uint32_t(run[i].value.size())});
            }
            std::unique_ptr<bool[]> together(new bool[run.size()]);
            std::vector<bool> oneByOne;
            for (HBFile* file : files) {
                HBPosition root(file, KNull);
                HBPosition node(root, Key({name}));
                HBBulkWriter writer;
                ASSERT_TRUE(writer.Grab(node));
                if (file == mFile.get()) {
                    writer.PutValues(values.data(), values.size(), together.get());
                } else {
                    for (const Op& op : run)
                        oneByOne.push_back(writer.Put(KeyOf(op.key), op.value.data(), uint32_t(op.value.size())));
                }
                writer.Release();
                ExpectHolds(node, model, run, file == mFile.get() ? "together" : "one by one");
            }
            for (size_t i = 0; i < run.size(); ++i) {
                EXPECT_TRUE(together[i]) << i;
                EXPECT_EQ(together[i], oneByOne[i]) << i;
            }
            ExpectSamePages(30);
            ExpectSoundTree("together");
            std::string why;
            EXPECT_TRUE(CheckTree(Other(), why, nullptr)) << why;
        }
        Reopen();
        ExpectSoundTree("reopened");
        HBPosition root(mFile.get(), KNull);
        HBPosition node(root, Key({name}));
        ExpectHolds(node, model, ops, "reopened");
    }
}

// Edits of many children of one node, as a commit's index upkeep makes them (entries
// deleted with their lists, entries made with a few leaves, leaves of entries deleted,
// replaced by values of other lengths and added), applied page by page through EditNodes
// with whatever a page does not take made one by one, against every edit made one by one:
// the same pages byte for byte after each round, the tree sound, the entries read back,
// and again after reopening. Entries of one leaf and of many, values near a page's room,
// rounds that empty stretches of pages (merges) and fill others (cuts), and data before
// and after the edited node.
class HBNodeEditTest : public HBBulkWriterWholeCacheTest {
protected:
    // Every page an edit writes in part has its slot matrix, changed in place, compared
    // with a fresh parse of the bytes the edit left.
    void SetUp() override {
        HBBulkWriterWholeCacheTest::SetUp();
        mSlotsComparedBefore = gNodeEditSlotsCompared.load();
        mSlotsDifferBefore = gNodeEditSlotsDiffer.load();
        gNodeEditsCheckSlots = true;
    }
    void TearDown() override {
        gNodeEditsCheckSlots = false;
        EXPECT_EQ(gNodeEditSlotsDiffer.load() - mSlotsDifferBefore, 0u)
            << "pages edited in part whose slot matrix is not the parse's, of "
            << gNodeEditSlotsCompared.load() - mSlotsComparedBefore;
        HBBulkWriterWholeCacheTest::TearDown();
    }
    unsigned long SlotsCompared() const { return gNodeEditSlotsCompared.load() - mSlotsComparedBefore; }
    unsigned long mSlotsComparedBefore = 0;
    unsigned long mSlotsDifferBefore = 0;

    using Leaves = std::map<std::string, std::string>;
    using Entries = std::map<std::string, Leaves>;
    struct LeafOp {
        std::string key;
        std::string value;
        bool erase;
    };
    struct EntryOp {
        std::string entry;
        HNodeEdit::Kind kind;
        std::vector<LeafOp> leaves;
    };

    // An entry's edit one by one, as index upkeep writes it: a deletion through the
    // position on the edited node's parent, a made entry anchored on with creation, and
    // the leaves through a writer bound to the entry.
    static void OneByOne(HBPosition& node, const HBAbstractKey& parent, const EntryOp& op) {
        HBKey<255> path{std::in_place, 0};
        ASSERT_TRUE(path.Concat(parent, Key({op.entry})));
        if (op.kind == HNodeEdit::kDelete) {
            if (!node.Delete(path)) {
                HBPosition left;
                if (left.GetAnchor(node, path)) left.DeleteBelow();
            }
            return;
        }
        HBPosition list;
        if (op.kind == HNodeEdit::kMake)
            (void)list.SetAnchor(node, path);
        else
            ASSERT_TRUE(list.GetAnchor(node, path));
        HBBulkWriter writer;
        ASSERT_TRUE(writer.Grab(list));
        for (const LeafOp& leaf : op.leaves) {
            if (leaf.erase)
                EXPECT_TRUE(writer.Delete(Key({leaf.key})));
            else
                EXPECT_TRUE(writer.Put(Key({leaf.key}), leaf.value.data(), uint32_t(leaf.value.size())));
        }
        writer.Release();
    }

    // The edits through EditNodes, each one the page would not take made one by one.
    static void Together(HBPosition& node, const HBAbstractKey& parent, const std::vector<EntryOp>& ops) {
        std::vector<HBKey<255>> keys;
        std::vector<std::vector<HBKey<255>>> leafKeys(ops.size());
        std::vector<std::vector<HLeafEdit>> leaves(ops.size());
        std::vector<HNodeEdit> edits;
        keys.reserve(ops.size());
        for (size_t i = 0; i < ops.size(); ++i) {
            keys.push_back(Key({ops[i].entry}));
            leafKeys[i].reserve(ops[i].leaves.size());
            for (const LeafOp& leaf : ops[i].leaves) {
                leafKeys[i].push_back(Key({leaf.key}));
                leaves[i].push_back({leafKeys[i].back().Bytes() + 1,
                                     reinterpret_cast<const unsigned char*>(leaf.value.data()),
                                     uint32_t(leaf.value.size()), leaf.erase});
            }
            edits.push_back({keys.back().Bytes() + 1, ops[i].kind, leaves[i].data(), leaves[i].size()});
        }
        for (size_t i = 0; i < edits.size();) {
            size_t done = 0;
            {
                HBBulkWriter writer;
                if (writer.Grab(node)) done = writer.EditNodes(parent, edits.data() + i, edits.size() - i);
            }
            if (done == 0) {
                OneByOne(node, parent, ops[i]);
                done = 1;
            }
            i += done;
        }
    }

    void ExpectEntries(HBPosition& node, const HBAbstractKey& parent, const Entries& model, const char* stage) {
        std::vector<unsigned char> buffer(1 << 16);
        for (const auto& [entry, leaves] : model) {
            for (const auto& [key, value] : leaves) {
                HBKey<255> path{std::in_place, 0};
                ASSERT_TRUE(path.Concat(parent, Key({entry}), Key({key})));
                BlobProxy proxy(buffer.data(), uint32_t(buffer.size()));
                ASSERT_TRUE(node.IsWholeValue(node.Get(path, proxy))) << stage << " " << entry << "/" << key;
                ASSERT_EQ(std::string(reinterpret_cast<char*>(buffer.data()), proxy.GetPosition()), value)
                    << stage << " " << entry << "/" << key;
            }
        }
    }
};

TEST_F(HBNodeEditTest, ChildEditsPageByPageStoreThePagesOfEditsOneByOne) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QX_SEED replays it)");
    std::mt19937 random(seed);
    for (auto* file : {&mOther, &mFile}) {
        if (*file && (*file)->IsOpen()) (*file)->Close();
        file->reset();
    }
    mFile = std::make_unique<HBFile>(PathOf("together.qx7"));
    ASSERT_TRUE(mFile->CreateOpen(nullptr));
    mOther = std::make_unique<HBFile>(PathOf("single.qx7"));
    ASSERT_TRUE(mOther->CreateOpen(nullptr));
    HBFile* files[] = {mFile.get(), &Other()};
    const HBKey<255> parent = Key({"k"});
    // Leaves as a list's ids are stored: mostly empty values, some short runs, few long.
    auto value = [&] {
        const unsigned n = random() % 10;
        return Value(random, n < 5 ? 0 : n < 9 ? 4 * (1 + random() % 6) : 300 + random() % 900);
    };
    auto leafKey = [&](unsigned n) { return Name(n, 4); };
    Entries model;
    for (HBFile* file : files) {
        HBPosition root(file, KNull);
        ASSERT_TRUE(root.Put(Key({"a", "before"}), "x", 1));
        ASSERT_TRUE(root.Put(Key({"z", "after"}), "y", 1));
        HBPosition node(root, Key({"n"}));
        ASSERT_TRUE(node.PutNode(parent));
    }
    const unsigned long appliedBefore = gNodeEditsApplied.load();
    const unsigned long inPartBefore = gNodeEditPagesInPart.load();
    for (int round = 0; round < 9; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Rounds of few edits, of many, and of mostly deletions or mostly new entries.
        const unsigned makeIn = round % 3 == 2 ? 2 : 6, deleteIn = round % 3 == 1 ? 2 : 7;
        std::vector<EntryOp> ops;
        Entries next = model;
        for (unsigned e = 0; e < 4000; e += 1 + random() % 3) {
            // Keys of many lengths, the same for an entry in every round.
            const std::string entry = Name(e, 5) + std::string(e % 3 == 0 ? e * 7 % 40 : 0, 'e');
            const bool there = model.count(entry) != 0;
            if (!there) {
                if (round > 0 && random() % makeIn != 0) continue;
                EntryOp op{entry, HNodeEdit::kMake, {}};
                unsigned id = random() % 50;
                for (unsigned n = 1 + (random() % 4 == 0 ? random() % 30 : random() % 3); n-- > 0;) {
                    id += 1 + random() % 9;
                    op.leaves.push_back({leafKey(id), value(), false});
                    next[entry][leafKey(id)] = op.leaves.back().value;
                }
                ops.push_back(std::move(op));
                continue;
            }
            if (random() % deleteIn == 0) {
                ops.push_back({entry, HNodeEdit::kDelete, {}});
                next.erase(entry);
                continue;
            }
            if (random() % 3 != 0) continue;
            // Changed: some leaves deleted (never all), some replaced, some added; the
            // deletions first, then the puts, each in key order, as a block's write makes them.
            EntryOp op{entry, HNodeEdit::kChange, {}};
            Leaves& leaves = next[entry];
            std::vector<LeafOp> puts;
            const size_t count = leaves.size();
            size_t deleted = 0;
            for (auto it = leaves.begin(); it != leaves.end();) {
                const unsigned what = random() % 6;
                if (what == 0 && deleted + 1 < count) {
                    op.leaves.push_back({it->first, "", true});
                    ++deleted;
                    it = leaves.erase(it);
                    continue;
                }
                if (what == 1) {
                    it->second = value();
                    puts.push_back({it->first, it->second, false});
                }
                if (what == 2) {
                    const std::string added = it->first + "n";
                    if (!leaves.count(added)) puts.push_back({added, value(), false});
                }
                ++it;
            }
            std::sort(puts.begin(), puts.end(), [](const LeafOp& a, const LeafOp& b) { return a.key < b.key; });
            for (LeafOp& put : puts) {
                leaves[put.key] = put.value;
                op.leaves.push_back(std::move(put));
            }
            ops.push_back(std::move(op));
        }
        model = std::move(next);
        for (HBFile* file : files) {
            HBPosition root(file, KNull);
            HBPosition node(root, Key({"n"}));
            if (file == mFile.get())
                Together(node, parent, ops);
            else
                for (const EntryOp& op : ops) OneByOne(node, parent, op);
            ExpectEntries(node, parent, model, file == mFile.get() ? "together" : "one by one");
        }
        ExpectSamePages(10);
        ExpectSoundTree("together");
        std::string why;
        EXPECT_TRUE(CheckTree(Other(), why, nullptr)) << why;
    }
    EXPECT_GT(gNodeEditsApplied.load() - appliedBefore, 2000u) << "edits applied page by page";
    EXPECT_GT(gNodeEditPagesInPart.load() - inPartBefore, 500u) << "pages written from their first edit on";
    EXPECT_GT(SlotsCompared(), 500u) << "slot matrices compared with a fresh parse";
    Reopen();
    ExpectSoundTree("reopened");
    HBPosition root(mFile.get(), KNull);
    HBPosition node(root, Key({"n"}));
    ExpectEntries(node, parent, model, "reopened");
}

// A page edit written in part (from the first edited child on) against the same edit with
// the page laid out whole, from files just opened (pages as read) and again on pages the
// edits left: edits at the start, in the middle and at the end of a page, appends to an
// empty, a half-full and a nearly full list, scattered changes, and runs of new entries
// too long for the page (cut one by one). The same pages byte for byte, the entries read
// back, the trees sound.
TEST_F(HBNodeEditTest, EditsWrittenFromTheFirstChangedChildStoreWhatTheWholePageStores) {
    struct Case {
        const char* name;
        unsigned entries;                   // made before, with ids 0, 10, 20, ...
        std::vector<unsigned> changes;      // ids whose leaves change (a leaf longer, one added)
        std::vector<unsigned> makes;        // ids made (with three leaves)
        std::vector<unsigned> deletes;      // ids deleted
    };
    const std::vector<Case> cases = {
        {"append to an empty list", 0, {}, {5, 15, 25}, {}},
        {"append to a half-full page", 30, {}, {295, 305, 315}, {}},
        {"append to a nearly full page", 62, {}, {615, 625}, {}},
        {"append past a full page", 62, {}, {615, 625, 635, 645, 655, 665, 675, 685, 695, 705}, {}},
        {"first entry changed", 40, {0}, {}, {}},
        {"start of the list", 40, {10}, {5}, {20}},
        {"middle of a page", 40, {200}, {205}, {210}},
        {"end of a page", 62, {600, 610}, {}, {590}},
        {"scattered", 200, {30, 330, 700, 1210, 1900}, {335, 1215}, {340, 1220, 1990}},
        {"many new in the middle", 60, {}, {101, 102, 103, 104, 105, 106, 107, 108, 109, 111, 112, 113, 114, 115,
                                          116, 117, 118, 119, 121, 122, 123, 124, 125, 126, 127, 128, 129}, {}},
    };
    const HBKey<255> parent = Key({"k"});
    auto entryName = [](unsigned id) { return Name(id, 5); };
    auto leaves = [](unsigned id, unsigned length) {
        std::vector<LeafOp> out;
        for (unsigned l = 0; l < 3; ++l)
            out.push_back({Name(l * 3, 3), std::string(l == 1 ? length : 4, char('a' + (id + l) % 26)), false});
        return out;
    };
    const unsigned long inPartBefore = gNodeEditPagesInPart.load();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (auto* file : {&mOther, &mFile}) {
            if (*file && (*file)->IsOpen()) (*file)->Close();
            file->reset();
        }
        const std::string stem = std::string("part-") + std::to_string(&c - cases.data());
        mFile = std::make_unique<HBFile>(PathOf(stem + "-part.qx7"));
        ASSERT_TRUE(mFile->CreateOpen(nullptr));
        mOther = std::make_unique<HBFile>(PathOf(stem + "-whole.qx7"));
        ASSERT_TRUE(mOther->CreateOpen(nullptr));
        HBFile* files[] = {mFile.get(), &Other()};
        Entries model;
        std::vector<EntryOp> made;
        for (unsigned e = 0; e < c.entries; ++e) {
            made.push_back({entryName(e * 10), HNodeEdit::kMake, leaves(e * 10, 8)});
            for (const LeafOp& leaf : made.back().leaves) model[made.back().entry][leaf.key] = leaf.value;
        }
        for (HBFile* file : files) {
            HBPosition root(file, KNull);
            ASSERT_TRUE(root.Put(Key({"a", "before"}), "x", 1));
            ASSERT_TRUE(root.Put(Key({"z", "after"}), "y", 1));
            HBPosition node(root, Key({"n"}));
            ASSERT_TRUE(node.PutNode(parent));
            for (const EntryOp& op : made) OneByOne(node, parent, op);
            ASSERT_TRUE(file->Close());
            ASSERT_TRUE(file->Open(File::kReadWritePermission));
        }
        // Twice: on the pages as read, then on the pages the first round's edits left.
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            std::vector<EntryOp> ops;
            std::vector<unsigned> ids;
            for (unsigned id : c.changes) ids.push_back(id);
            for (unsigned id : c.makes) ids.push_back(id + round);
            for (unsigned id : c.deletes) ids.push_back(id + (round ? 1000000 : 0));
            std::sort(ids.begin(), ids.end());
            for (unsigned id : ids) {
                const auto in = [&](const std::vector<unsigned>& list, unsigned shift) {
                    return std::find(list.begin(), list.end(), id - shift) != list.end();
                };
                if (in(c.changes, 0)) {
                    EntryOp op{entryName(id), HNodeEdit::kChange, {}};
                    op.leaves.push_back({Name(3, 3), std::string(20 + 30 * round, 'c'), false});
                    op.leaves.push_back({Name(4, 3), std::string(6, 'd'), false});
                    for (const LeafOp& leaf : op.leaves) model[op.entry][leaf.key] = leaf.value;
                    ops.push_back(std::move(op));
                } else if (in(c.makes, round)) {
                    ops.push_back({entryName(id), HNodeEdit::kMake, leaves(id, 12)});
                    for (const LeafOp& leaf : ops.back().leaves) model[ops.back().entry][leaf.key] = leaf.value;
                } else if (round == 0 && in(c.deletes, 0)) {
                    ops.push_back({entryName(id), HNodeEdit::kDelete, {}});
                    model.erase(entryName(id));
                }
            }
            for (HBFile* file : files) {
                gNodeEditsWhole = file != mFile.get();
                HBPosition root(file, KNull);
                HBPosition node(root, Key({"n"}));
                Together(node, parent, ops);
                gNodeEditsWhole = false;
                ExpectEntries(node, parent, model, file == mFile.get() ? "in part" : "whole");
            }
            ExpectSamePages(1);
            ExpectSoundTree("in part");
            std::string why;
            EXPECT_TRUE(CheckTree(Other(), why, nullptr)) << why;
        }
    }
    EXPECT_GT(gNodeEditPagesInPart.load() - inPartBefore, cases.size()) << "pages written from their first edit on";
    EXPECT_GT(SlotsCompared(), cases.size()) << "slot matrices compared with a fresh parse";
}

// A page with a node no strict parse would read (its kind bits those of the disk form's
// last-of-list mark, which a page in memory never holds) takes no page edit, written in
// part or whole, wherever that node lies: before the edited child, in it, or after it. The
// page is left as it was; once mended, the same edit is taken.
TEST_F(HBNodeEditTest, APageWithANodeNoParseReadsTakesNoEdit) {
    const HBKey<255> parent = Key({"k"});
    {
        HBPosition root(mFile.get(), KNull);
        HBPosition node(root, Key({"n"}));
        ASSERT_TRUE(node.PutNode(parent));
        for (unsigned e = 0; e < 40; ++e)
            OneByOne(node, parent, {Name(e * 10, 5), HNodeEdit::kMake, {{"l0", "abcd", false}, {"l1", "efgh", false}}});
    }
    Reopen();
    // The entry's node on its page: its flag byte (a sub-key of six bytes carries its
    // length byte first).
    auto flagOf = [&](const std::string& entry, HFrame*& frame) -> unsigned char* {
        HFrame* root = mEngine->PinPage(0, mFile.get(), 1, 0, nullptr);
        if (!root) return nullptr;
        const uint32_t last = PageOf(root).NextPage();
        mEngine->UnpinPage(0, root, false);
        for (uint32_t number = 1; number <= last; ++number) {
            frame = mEngine->PinPage(0, mFile.get(), number, HPage::kReadFreeOK, nullptr);
            if (!frame) continue;
            HPage& page = PageOf(frame);
            if (page.Level() == 0) {
                const unsigned char* begin = page.mNodes;
                const unsigned char* end = page.mNodes + page.UsedBytes();
                const auto at = std::search(begin, end, entry.begin(), entry.end());
                if (at != end && at - begin >= 2 && at[-1] == entry.size()) return page.mNodes + (at - begin) - 2;
            }
            mEngine->UnpinPage(0, frame, false);
        }
        frame = nullptr;
        return nullptr;
    };
    const HBKey<255> edited = Key({Name(200, 5)});
    const HBKey<255> leafKey = Key({"l1"});
    const std::string longer(30, 'z');
    const HLeafEdit leaf{leafKey.Bytes() + 1, reinterpret_cast<const unsigned char*>(longer.data()),
                         uint32_t(longer.size()), false};
    const HNodeEdit edit{edited.Bytes() + 1, HNodeEdit::kChange, &leaf, 1};
    auto apply = [&] {
        HBPosition root(mFile.get(), KNull);
        HBPosition node(root, Key({"n"}));
        HBBulkWriter writer;
        EXPECT_TRUE(writer.Grab(node));
        return writer.EditNodes(parent, &edit, 1);
    };
    for (const char* where : {"k00050", "k00200", "k00350"}) {
        for (const bool whole : {false, true}) {
            SCOPED_TRACE(std::string(where) + (whole ? " whole" : " in part"));
            HFrame* frame = nullptr;
            unsigned char* flag = flagOf(where, frame);
            ASSERT_NE(flag, nullptr);
            std::vector<unsigned char> before(PageOf(frame).Image(), PageOf(frame).Image() + HPage::kPageSize);
            *flag |= HPage::kKindBits;
            gNodeEditsWhole = whole;
            EXPECT_EQ(apply(), 0u);
            gNodeEditsWhole = false;
            *flag &= static_cast<unsigned char>(~HPage::kKindBits);
            EXPECT_TRUE(std::equal(before.begin(), before.end(), PageOf(frame).Image())) << "the page changed";
            mEngine->UnpinPage(0, frame, false);
        }
    }
    const unsigned long inPart = gNodeEditPagesInPart.load();
    EXPECT_EQ(apply(), 1u);
    EXPECT_EQ(gNodeEditPagesInPart.load(), inPart + 1);
    ExpectSoundTree("mended");
    HBPosition root(mFile.get(), KNull);
    HBPosition node(root, Key({"n"}));
    ExpectEntries(node, parent, {{Name(200, 5), {{"l0", "abcd"}, {"l1", longer}}}}, "mended");
}

// Index upkeep binds a writer to each list it changes and puts a few ids there, so most
// puts are among the first of a binding. Lists of a value index written that way, each
// through a writer bound to its node (the node made first), in key order and then again
// out of it with more ids, read back as the general path writes them, the tree sound
// across page cuts and index levels, and after reopening.
TEST_F(HBBulkWriterTest, FewPutsOfEachBindingReadBackAsTheGeneralPathWritesThem) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // The lists (kind and value) and the puts below each.
    std::map<std::vector<std::string>, std::vector<Op>> lists;
    for (const Op& op : MakeLists(random, 90)) {
        if (op.key.size() < 3) continue;
        std::vector<std::string> list(op.key.begin(), op.key.begin() + 2);
        lists[list].push_back(Op{std::vector<std::string>(op.key.begin() + 2, op.key.end()), op.value});
    }
    std::vector<std::vector<std::string>> order;
    for (const auto& [list, puts] : lists) order.push_back(list);
    // Two rounds: every list in key order, then a random half out of order with ids past
    // (and among) the first round's.
    std::vector<std::pair<std::vector<std::string>, std::vector<Op>>> rounds;
    for (const auto& list : order) rounds.emplace_back(list, lists[list]);
    std::shuffle(order.begin(), order.end(), random);
    for (size_t n = 0; n < order.size() / 2; ++n) {
        std::vector<Op> more;
        for (unsigned id = 1 + random() % 900; more.size() < 1 + random() % 4; id += 1 + random() % 900)
            more.push_back(Op{{Name(id, 8)}, Value(random, random() % 3 == 0 ? random() % 9 : 100 + random() % 200)});
        if (order[n][0] == "c")
            for (Op& op : more) op.key.push_back(Name(0, 2));
        rounds.emplace_back(order[n], more);
    }
    Model model;
    for (const auto& [list, puts] : rounds)
        for (const Op& op : puts) {
            std::vector<std::string> key = list;
            key.insert(key.end(), op.key.begin(), op.key.end());
            Apply({Op{key, op.value}}, model);
        }
    std::vector<Op> all;
    for (const auto& [key, value] : model) all.push_back(Op{key, value});
    HBPosition root(mFile.get(), KNull);
    HBPosition bulk(root, Key({"w"}));
    HBPosition plain(root, Key({"x"}));
    for (const auto& [list, puts] : rounds) {
        HBPosition listBulk, listPlain;
        (void)listBulk.SetAnchor(bulk, KeyOf(list));
        (void)listPlain.SetAnchor(plain, KeyOf(list));
        ASSERT_TRUE(listBulk.IsValid() && listPlain.IsValid());
        {
            HBBulkWriter writer;
            ASSERT_TRUE(writer.Grab(listBulk));
            for (const Op& op : puts)
                ASSERT_TRUE(writer.Put(KeyOf(op.key), op.value.data(), static_cast<uint32_t>(op.value.size())));
        }
        for (const Op& op : puts)
            ASSERT_TRUE(listPlain.Put(KeyOf(op.key), op.value.data(), static_cast<uint32_t>(op.value.size())));
    }
    HTreeStats stats;
    ExpectSoundTree("written", &stats);
    EXPECT_GE(stats.mRootLevel, 2) << stats.mPages[0] << " " << stats.mLeaves;
    ExpectHolds(bulk, model, all, "bulk");
    ExpectHolds(plain, model, all, "plain");
    Reopen();
    ExpectSoundTree("reopened");
    HBPosition root2(mFile.get(), KNull);
    for (const char* name : {"w", "x"}) {
        HBPosition node(root2, Key({name}));
        ExpectHolds(node, model, all, name);
    }
}

// Writers made one after another on a thread take up the memory their predecessors left,
// one ended on another thread leaves it to that thread: each writes as a new one does.
TEST_F(HBBulkWriterTest, WritersEndedOnEitherThreadWriteAsNewOnes) {
    HBPosition root(mFile.get(), KNull);
    HBPosition node(root, Key({"w"}));
    ASSERT_TRUE(node.IsValid());
    auto put = [&node](HBBulkWriter& writer, const char* name, const std::string& value) {
        ASSERT_TRUE(writer.Grab(node));
        EXPECT_TRUE(writer.Put(Key({name}), value.data(), uint32_t(value.size())));
        writer.Release();
    };
    auto handed = std::make_unique<HBBulkWriter>();
    put(*handed, "a", "first");
    std::thread other([&] {
        handed.reset();
        for (const char* name : {"b", "c"}) {
            HBBulkWriter writer;
            put(writer, name, std::string(40, name[0]));
        }
    });
    other.join();
    for (const char* name : {"d", "e"}) {
        HBBulkWriter writer;
        put(writer, name, std::string(300, name[0]));
    }
    const std::map<std::string, std::string> expected{{"a", "first"},
                                                      {"b", std::string(40, 'b')},
                                                      {"c", std::string(40, 'c')},
                                                      {"d", std::string(300, 'd')},
                                                      {"e", std::string(300, 'e')}};
    for (const auto& [name, value] : expected) {
        std::string read(400, '\0');
        uint32_t size = 0;
        ASSERT_NE(node.Get(Key({name}), read.data(), size, uint32_t(read.size())), HBPosition::kNoEntry) << name;
        EXPECT_EQ(read.substr(0, size), value) << name;
    }
    ExpectSoundTree("written");
}

// A binding's first puts made from its place store the pages that puts after a descent
// store: records (nodes of a few values, short, near the page's room and in chunks) are
// written, then changed over rounds, each change through a writer bound to its record, in
// key order and then out of it, with puts and deletes among a record's values; in one
// file every binding's puts, or a count of them drawn from a table (none, fewer and more
// than the binding makes), come from the place, in the other none beyond the usual
// first two. Every page image matches, both read back, the tree is sound after reopening.
TEST_F(HBBulkWriterTest, PutsFromThePlaceStoreThePagesOfPutsAfterADescent) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    constexpr unsigned kRecords = 500;
    const unsigned fromPlace[] = {0, 1, 2, 3, 4, 8, 64};
    // Each change: the record, its puts and deletes, and how many puts come from the place
    // in the first file (UINT32_MAX: as many as it makes).
    struct Change {
        unsigned record;
        std::vector<Op> ops;
        unsigned fromPlace;
    };
    std::vector<Change> changes;
    std::map<unsigned, std::vector<unsigned>> fields;  // each record's value keys
    for (unsigned r = 0; r < kRecords; ++r) {
        Change change{r, {}, UINT32_MAX};
        for (unsigned f = 1, n = 3 + random() % 10; f <= n; ++f) {
            fields[r].push_back(f * 2);
            change.ops.push_back(Op{{Name(f * 2, 3)}, Value(random, random() % 8 == 0 ? Size(random) : random() % 60)});
        }
        changes.push_back(change);
    }
    for (int round = 0; round < 4; ++round) {
        std::vector<unsigned> order(kRecords);
        for (unsigned r = 0; r < kRecords; ++r) order[r] = r;
        if (round >= 2) std::shuffle(order.begin(), order.end(), random);
        for (unsigned r : order) {
            if (random() % 3 == 0) continue;
            Change change{r, {}, random() % 3 == 0 ? UINT32_MAX : fromPlace[random() % std::size(fromPlace)]};
            // A few of the record's values replaced or deleted, and a few new ones among
            // them, in key order.
            std::set<unsigned> keys;
            for (unsigned n = 1 + random() % 6; n > 0; --n)
                keys.insert(random() % 4 == 0 ? 1 + random() % 30 : fields[r][random() % fields[r].size()]);
            for (unsigned key : keys) {
                Op op{{Name(key, 3)}, Value(random, random() % 10 == 0 ? Size(random) : random() % 80)};
                op.erase = key != 2 && random() % 6 == 0;  // a record keeps its first value
                change.ops.push_back(op);
            }
            changes.push_back(change);
        }
    }
    Model model;
    for (const Change& change : changes)
        for (const Op& op : change.ops) {
            std::vector<std::string> key{Name(change.record, 4)};
            key.insert(key.end(), op.key.begin(), op.key.end());
            Apply({Op{key, op.value, op.erase}}, model);
        }
    std::vector<Op> all;
    for (const auto& [key, value] : model) all.push_back(Op{key, value});
    HBFile* files[] = {mFile.get(), &Other()};
    for (HBFile* file : files) {
        HBPosition root(file, KNull);
        HBPosition records(root, Key({"r"}));
        ASSERT_TRUE(records.IsValid());
        for (const Change& change : changes) {
            HBPosition record;
            (void)record.SetAnchor(records, Key({Name(change.record, 4)}));
            ASSERT_TRUE(record.IsValid());
            HBBulkWriter writer;
            ASSERT_TRUE(writer.Grab(record));
            if (file == mFile.get()) {
                unsigned puts = 0;
                for (const Op& op : change.ops) puts += op.erase ? 0 : 1;
                writer.PutFromPlace(change.fromPlace == UINT32_MAX ? puts : change.fromPlace);
            }
            ASSERT_NO_FATAL_FAILURE(WriteOps(writer, change.ops));
        }
        ExpectHolds(records, model, all, file == mFile.get() ? "from the place" : "after a descent");
    }
    ExpectAlikeAndHeldAfterReopening(model, all);
}

// A writer told to cut pages as positions do stores the pages of a position's puts and
// deletes: records (nodes of a few short values) are written, then changed over rounds,
// in key order and out of it, values growing, shrinking, made and deleted (a few big), so
// that pages fill and are cut inside and between records; each change goes through a writer bound
// to its record in one file (its puts from the place or after a descent), through the
// record's own position in the other. Every page image matches, both read back, the tree
// is sound after reopening.
TEST_F(HBBulkWriterTest, WritesThatCutAsPositionsStoreThePagesOfAPositionsPuts) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    constexpr unsigned kRecords = 400;
    std::vector<std::pair<unsigned, std::vector<Op>>> changes;
    for (unsigned r = 0; r < kRecords; ++r) {
        std::vector<Op> ops;
        for (unsigned f = 1, n = 2 + random() % 4; f <= n; ++f)
            ops.push_back(Op{{Name(f * 2, 3)}, Value(random, random() % 40)});
        changes.emplace_back(r, ops);
    }
    for (int round = 0; round < 6; ++round) {
        std::vector<unsigned> order(kRecords);
        for (unsigned r = 0; r < kRecords; ++r) order[r] = r;
        if (round % 2) std::shuffle(order.begin(), order.end(), random);
        for (unsigned r : order) {
            if (random() % 2 == 0) continue;
            std::set<unsigned> keys;
            for (unsigned n = 1 + random() % 4; n > 0; --n) keys.insert(1 + random() % 12);
            std::vector<Op> ops;
            for (unsigned key : keys) {
                // Mostly longer than before, so that the pages fill and are cut; now and then
                // a big value, for which the writer lets its binding go and takes it up again.
                const uint32_t size = random() % 60 == 0 ? Threshold() + 1 + random() % 500
                                      : random() % 5 == 0 ? random() % 10
                                                          : 20 + random() % 150;
                Op op{{Name(key, 3)}, Value(random, size)};
                op.erase = key != 2 && random() % 6 == 0;
                ops.push_back(op);
            }
            changes.emplace_back(r, ops);
        }
    }
    Model model;
    for (const auto& [record, ops] : changes)
        for (const Op& op : ops) {
            std::vector<std::string> key{Name(record, 4)};
            key.insert(key.end(), op.key.begin(), op.key.end());
            Apply({Op{key, op.value, op.erase}}, model);
        }
    std::vector<Op> all;
    for (const auto& [key, value] : model) all.push_back(Op{key, value});
    HBFile* files[] = {mFile.get(), &Other()};
    for (HBFile* file : files) {
        HBPosition root(file, KNull);
        HBPosition records(root, Key({"r"}));
        ASSERT_TRUE(records.IsValid());
        for (size_t c = 0; c < changes.size(); ++c) {
            const auto& [r, ops] = changes[c];
            HBPosition record;
            (void)record.SetAnchor(records, Key({Name(r, 4)}));
            ASSERT_TRUE(record.IsValid());
            if (file != mFile.get()) {
                WritePlain(record, ops);
                continue;
            }
            HBBulkWriter writer;
            ASSERT_TRUE(writer.Grab(record));
            writer.SplitAsPositions();
            if (c % 2) writer.PutFromPlace(static_cast<unsigned>(ops.size()));
            ASSERT_NO_FATAL_FAILURE(WriteOps(writer, ops));
        }
        ExpectHolds(records, model, all, file == mFile.get() ? "through writers" : "through positions");
    }
    ExpectAlikeAndHeldAfterReopening(model, all);
}

TEST_F(HBBulkWriterTest, RefusesWhenUnboundAndWhenTheLockIsHeldOnThisThread) {
    HBBulkWriter unbound;
    EXPECT_FALSE(unbound.Put(Key({"a"}), "x", 1));
    EXPECT_FALSE(unbound.Delete(Key({"a"})));
    EXPECT_FALSE(unbound.IsBound());

    HBPosition root(mFile.get(), KNull);
    HBPosition node(root, Key({"n"}));
    HBPosition fresh;
    EXPECT_FALSE(unbound.Grab(fresh));
    {
        HBBulkPosition reader;
        ASSERT_TRUE(reader.Grab(node));
        HBBulkWriter writer;
        EXPECT_FALSE(writer.Grab(node));  // the same thread holds the lock already
    }
    HBBulkWriter writer;
    ASSERT_TRUE(writer.Grab(node));
    EXPECT_FALSE(writer.Grab(node));
    HBBulkPosition reader;
    EXPECT_FALSE(reader.Grab(node));
    EXPECT_FALSE(writer.Put(KNull, "x", 1));       // a value on the anchor itself
    EXPECT_FALSE(writer.Delete(KNull));            // the anchor itself
    EXPECT_TRUE(writer.Put(Key({"m", ""}), "", 0));  // a node
    EXPECT_TRUE(writer.Put(Key({"m", "a"}), "v", 1));
    writer.Release();
    EXPECT_EQ(node.Get(Key({"m"})), HBPosition::kNode);
    EXPECT_EQ(node.Get(Key({"m", "a"})), HBPosition::kValue);
    ASSERT_TRUE(mFile->Close());
    EXPECT_FALSE(writer.Grab(node));
}

// Entries made or replaced beside the position's entry (a record's values copied into its
// new node together, values put in key order, a put after a read of its key that missed
// it, found it or stepped past it) store the pages of the search that finds the same
// place: the same changes go into one file through those paths and into the other with
// every put searched for from the anchor. Records come in key order and out of it, values
// grow and shrink, some are big, records and values are deleted, so that pages are cut,
// shared and merged. Every page image matches, the cached slots are those a parse makes,
// and both read back the model.
TEST_F(HBBulkWriterWholeCacheTest, PutsBesideTheCurrentEntryStoreThePagesOfTheSearch) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    constexpr unsigned kRecords = 400;
    enum Kind { kCopy, kPuts, kReadThenPut, kDelete };
    struct Step {
        unsigned record;
        Kind kind;
        std::vector<Op> ops;
    };
    std::vector<Step> steps;
    auto value = [&] { return Value(random, random() % 10 == 0 ? Size(random) : random() % 60); };
    // Every record copied once into its new node: half in key order, the rest out of it.
    std::vector<unsigned> order(kRecords);
    for (unsigned r = 0; r < kRecords; ++r) order[r] = r;
    std::shuffle(order.begin() + kRecords / 2, order.end(), random);
    for (unsigned r : order) {
        Step step{r, kCopy, {}};
        unsigned f = random() % 3;
        for (unsigned n = 1 + random() % 14; n > 0; --n) {
            f += 1 + random() % 3;
            step.ops.push_back(Op{{Name(f, 3)}, value()});
        }
        steps.push_back(step);
    }
    // Then rounds of changes: a few keys of a record put (replaced or new, some deleted),
    // in key order or not, each after a read of it or not; or the record deleted.
    for (int round = 0; round < 3; ++round) {
        for (unsigned r = 0; r < kRecords; ++r) {
            if (random() % 3 == 0) continue;
            const unsigned pick = random() % 12;
            Step step{round == 1 ? unsigned(random() % kRecords) : r,
                      pick == 0 ? kDelete : pick < 6 ? kPuts : kReadThenPut,
                      {}};
            std::set<unsigned> keys;
            for (unsigned n = 1 + random() % 8; n > 0; --n) keys.insert(random() % 45);
            for (unsigned key : keys) {
                Op op{{Name(key, 3)}, value()};
                op.erase = step.kind == kPuts && random() % 8 == 0;
                step.ops.push_back(op);
            }
            if (random() % 4 == 0) std::shuffle(step.ops.begin(), step.ops.end(), random);
            step.ops.back().erase = false;  // a record's node, made for the step, keeps a value
            steps.push_back(step);
        }
    }
    Model model;
    for (const Step& step : steps) {
        const std::vector<std::string> record{Name(step.record, 4)};
        if (step.kind == kDelete) {
            Apply({Op{record, "", true}}, model);
            continue;
        }
        for (const Op& op : step.ops) {
            std::vector<std::string> key = record;
            key.insert(key.end(), op.key.begin(), op.key.end());
            Apply({Op{key, op.value, op.erase}}, model);
        }
    }
    std::vector<Op> all;
    for (const auto& [key, value] : model) all.push_back(Op{key, value});

    struct Paths {
        explicit Paths(bool on) {
            HPosInfo::sAppendAfterCurrent = on;
            HBBulkWriter::sChildrenTogether = on;
        }
        ~Paths() {
            HPosInfo::sAppendAfterCurrent = true;
            HBBulkWriter::sChildrenTogether = true;
        }
    };
    HBFile* files[] = {mFile.get(), &Other()};
    for (HBFile* file : files) {
        const Paths paths(file == mFile.get());
        HBPosition root(file, KNull);
        HBPosition records(root, Key({"r"}));
        ASSERT_TRUE(records.IsValid());
        for (size_t i = 0; i < steps.size(); ++i) {
            const Step& step = steps[i];
            const HBKey<255> name = KeyOf({Name(step.record, 4)});
            if (step.kind == kDelete) {
                (void)records.Delete(name);
                continue;
            }
            HBPosition record;
            (void)record.SetAnchor(records, name);
            ASSERT_TRUE(record.IsValid()) << "step " << i;
            std::vector<HBKey<255>> keys;
            for (const Op& op : step.ops) keys.push_back(KeyOf(op.key));
            if (step.kind == kCopy) {
                std::vector<HBBulkWriter::Value> values;
                for (size_t j = 0; j < keys.size(); ++j)
                    values.push_back({keys[j].Bytes(), reinterpret_cast<const unsigned char*>(step.ops[j].value.data()),
                                      uint32_t(step.ops[j].value.size())});
                HBBulkWriter writer;
                ASSERT_TRUE(writer.Grab(record));
                writer.PutFromPlace(unsigned(values.size()));
                ASSERT_TRUE(writer.PutChildren(values.data(), values.size())) << "step " << i;
                continue;
            }
            for (size_t j = 0; j < keys.size(); ++j) {
                const Op& op = step.ops[j];
                if (step.kind == kReadThenPut) {
                    (void)record.Get(keys[j]);
                    // At times stepped past it, as a merge moves on before it changes an entry.
                    HBKey<255> after;
                    NullBlobProxy none;
                    if (j % 2 == 1) (void)record.GetNext(after, none);
                }
                if (op.erase) (void)record.Delete(keys[j]);
                else ASSERT_TRUE(record.Put(keys[j], op.value.data(), uint32_t(op.value.size()))) << "step " << i;
            }
        }
    }
    ExpectSlotsAsParsed("written");
    ExpectAlikeAndHeldAfterReopening(model, all);
}

}  // namespace
}  // namespace Quarn::TreeTest
