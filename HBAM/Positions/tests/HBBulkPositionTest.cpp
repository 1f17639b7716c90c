#include "HBAM/Positions/HBBulkPosition.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <utility>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Tree/HPosInfo.h"
#include "HBAM/Tree/HTreeCheck.h"
#include "HBAM/Tree/tests/TreeTestSupport.h"
#include "Support/Runtime/BlobProxy.h"
#include "Support/Runtime/tests/TestSeed.h"

namespace Quarn::TreeTest {
namespace {

class HBBulkPositionTest : public TreeFileTest {
protected:
    // Whether the file's storage lock is free (the engine is multi-threaded: one lock per
    // file); it is left as found.
    bool FileLockFree(HBFile& file) {
        if (!file.mFileLock.TryGrab()) return false;
        file.mFileLock.Release();
        return true;
    }

    // Fills the node at name below the root with count entries of random sizes (up to the
    // big-value threshold, so that the level runs over many pages); the model gets them.
    void Fill(HBPosition& node, int count, std::mt19937& random, std::map<std::string, std::string>& model) {
        const uint32_t threshold = HBPosition::BigValueThreshold(*mFile);
        for (int i = 0; i < count; ++i) {
            std::string name = "k" + std::to_string(random() % 100000);
            std::string value(random() % (threshold + 1), '\0');
            for (char& c : value) c = static_cast<char>(random());
            ASSERT_TRUE(node.Put(Key({name}), value.data(), static_cast<uint32_t>(value.size())));
            model[name] = value;
        }
    }
};

std::string SubKeyOf(const HBAbstractKey& key) {
    return std::string(reinterpret_cast<const char*>(key.Bytes() + 2), key.Bytes()[1]);
}

// A reader grabbed at the top anchored on the path: anchored or not, then up to three
// entries below it as "sub-key=value" (values of at most room bytes).
std::vector<std::string> ReadFromTheTop(HBFile* file, const HBKey<255>& path, uint32_t room) {
    HBBulkPosition reader;
    if (!reader.GrabRoot(file)) return {"no grab"};
    std::vector<std::string> seen;
    const bool anchored = reader.Anchor(path);
    seen.push_back(anchored ? "anchored" : "missing");
    std::vector<unsigned char> bytes(room);
    for (int step = 0; anchored && step < 3; ++step) {
        HBKey<255> key;
        uint32_t size = 0;
        if (!reader.GetNext(key, bytes.data(), size, room)) break;
        seen.push_back(SubKeyOf(key) + "=" + std::string(reinterpret_cast<char*>(bytes.data()), size));
    }
    reader.Release();
    return seen;
}

TEST_F(HBBulkPositionTest, ReadsAgreeWithAPositionsReads) {
    const unsigned seed = 20261216;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    HBPosition root(mFile.get(), KNull);
    HBPosition node(root, Key({"bits"}));
    ASSERT_TRUE(node.PutNode(Key({"sub"})));  // a node among the values: walked, not read
    std::map<std::string, std::string> model;
    Fill(node, 400, random, model);
    model["sub"] = "";

    HBPosition reader(node);
    reader.GetBegin();
    HBBulkPosition bulk;
    ASSERT_TRUE(bulk.Grab(reader));
    EXPECT_EQ(bulk.LockedFile(), mFile.get());
    // The whole level in order, each value whole.
    std::vector<char> buffer(2000);
    auto expected = model.begin();
    HBKey<255> key;
    uint32_t size = 0;
    while (bulk.GetNext(key, buffer.data(), size, static_cast<uint32_t>(buffer.size()))) {
        ASSERT_NE(expected, model.end());
        ASSERT_EQ(SubKeyOf(key), expected->first);
        ASSERT_EQ(std::string(buffer.data(), size), expected->second) << expected->first;
        ++expected;
    }
    EXPECT_EQ(expected, model.end());
    EXPECT_TRUE(bulk.IsBound());  // the end of the level keeps the reader bound

    // Lookups, present and absent, with capacities that cut values, agree with the
    // position's own reads (made after Release, since they take the lock).
    struct Read {
        std::string name;
        uint32_t capacity;
        bool found;
        std::string bytes;
    };
    std::vector<Read> reads;
    for (int i = 0; i < 300; ++i) {
        std::string name = "k" + std::to_string(random() % 100000);
        if (i % 3 == 0) name = std::next(model.begin(), random() % model.size())->first;
        if (i % 50 == 0) name = "sub";
        const uint32_t capacity = random() % 2 ? static_cast<uint32_t>(buffer.size()) : random() % 50;
        size = 12345;
        const bool found = bulk.Get(Key({name}), buffer.data(), size, capacity);
        reads.push_back({name, capacity, found, found ? std::string(buffer.data(), size) : ""});
    }
    bulk.Release();
    EXPECT_FALSE(bulk.IsBound());
    EXPECT_TRUE(FileLockFree(*mFile));
    for (const Read& read : reads) {
        std::vector<char> own(read.capacity + 1);
        uint32_t ownSize = 0;
        const int found = node.Get(Key({read.name}), own.data(), ownSize, read.capacity);
        ASSERT_EQ(read.found, found != HBPosition::kNoEntry) << read.name;
        if (read.found) {
            EXPECT_EQ(read.bytes, std::string(own.data(), ownSize)) << read.name;
        }
    }
}

// A reader grabbed at the top whose first call is not an anchoring (a walk of the top
// level by steps or by skips, a read or a find there, a step before an anchoring) reads
// what a position at the root reads: the top's first leaf is pinned for that call.
TEST_F(HBBulkPositionTest, AReaderGrabbedAtTheTopReadsThereAsAPositionAtTheRootDoes) {
    HBPosition root(mFile.get(), KNull);
    std::map<std::string, std::string> model;  // the top level: values, and nodes as ""
    for (int i = 0; i < 600; ++i) {
        const std::string name = "n" + std::to_string(1000 + i);
        if (i % 3 == 0) {
            ASSERT_TRUE(root.Put(Key({name, "child"}), "c", 1));
            model[name] = "";
        } else {
            const std::string value(20 + i % 50, static_cast<char>('a' + i % 26));
            ASSERT_TRUE(root.Put(Key({name}), value.data(), static_cast<uint32_t>(value.size())));
            model[name] = value;
        }
    }
    const auto walk = [&](bool skips) {
        HBBulkPosition reader;
        std::vector<std::string> seen;
        if (!reader.GrabRoot(mFile.get())) return std::vector<std::string>{"no grab"};
        HBKey<255> key;
        unsigned char bytes[128];
        uint32_t size = 0;
        while (skips ? reader.StepOver(key) : reader.GetNext(key, bytes, size, sizeof bytes))
            seen.push_back(SubKeyOf(key) + (skips ? "" : "=" + std::string(reinterpret_cast<char*>(bytes), size)));
        reader.Release();
        return seen;
    };
    std::vector<std::string> steps, skips;
    for (const auto& [name, value] : model) {
        steps.push_back(name + "=" + value);
        skips.push_back(name);
    }
    EXPECT_EQ(walk(false), steps);
    EXPECT_EQ(walk(true), skips);
    for (const std::string name : {"n1003", "n1004", "n1599", "n0", "n9"}) {
        SCOPED_TRACE(name);
        const auto found = model.find(name);
        {
            HBBulkPosition reader;
            ASSERT_TRUE(reader.GrabRoot(mFile.get()));
            unsigned char bytes[128];
            uint32_t size = 0;
            const bool got = reader.Get(Key({name}), bytes, size, sizeof bytes);
            EXPECT_EQ(got, found != model.end() && !found->second.empty());
            if (got) {
                EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), size), found->second);
            }
        }
        {
            HBBulkPosition reader;
            ASSERT_TRUE(reader.GrabRoot(mFile.get()));
            unsigned char bytes[128];
            BlobProxy data(bytes, sizeof bytes);
            const int kind = reader.Find(Key({name}), data);
            EXPECT_EQ(kind, found == model.end()    ? HBPosition::kNoEntry
                            : found->second.empty() ? HBPosition::kNode
                                                    : HBPosition::kValue);
        }
        {
            // A step first, then the anchoring: the node's child, or a miss.
            HBBulkPosition reader;
            ASSERT_TRUE(reader.GrabRoot(mFile.get()));
            HBKey<255> key;
            unsigned char bytes[16];
            uint32_t size = 0;
            ASSERT_TRUE(reader.GetNext(key, bytes, size, sizeof bytes));
            const bool node = found != model.end() && found->second.empty();
            ASSERT_EQ(reader.Anchor(Key({name})), node);
            if (node) {
                ASSERT_TRUE(reader.GetNext(key, bytes, size, sizeof bytes));
                EXPECT_EQ(SubKeyOf(key) + "=" + std::string(reinterpret_cast<char*>(bytes), size), "child=c");
            }
        }
        EXPECT_TRUE(FileLockFree(*mFile));
    }
}

// A walk over records as a table update reads them: the anchor stepped from record to
// record, each record's entries found and walked under the reader's hold, the reader let
// go between records. Kinds, values, keys and steps agree with a position's StepAnchor,
// Get with noBig and GetNext on the same records (values, nodes, missing keys and records
// among them); a step to a missing record leaves both without a place.
TEST_F(HBBulkPositionTest, FindsAndStepsAsAPositionDoes) {
    const unsigned seed = 1181;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    HBPosition root(mFile.get(), KNull);
    HBPosition table(root, Key({"items"}));
    const auto record = [](int i) { return "r" + std::to_string(10000 + i); };
    for (int i = 0; i < 300; ++i) {
        if (i % 37 == 5) continue;  // a record that is not there
        ASSERT_TRUE(table.PutNode(Key({record(i)})));
        HBPosition node(table, Key({record(i)}));
        for (const char* field : {"a", "b", "c", "m"}) {
            const unsigned kind = random() % 5;
            if (kind == 0) continue;
            if (kind == 1) {
                ASSERT_TRUE(node.PutNode(Key({field})));
                ASSERT_TRUE(node.Put(Key({field, "x"}), "in", 2));
            } else {
                std::string value(random() % 40, '\0');
                for (char& c : value) c = static_cast<char>(random());
                ASSERT_TRUE(node.Put(Key({field}), value.data(), static_cast<uint32_t>(value.size())));
            }
        }
    }
    HBPosition plain, bulkPos;
    ASSERT_TRUE(plain.GetAnchor(table, Key({record(0)})));
    ASSERT_TRUE(bulkPos.GetAnchor(table, Key({record(0)})));
    HBBulkPosition reader;
    for (int i = 1; i < 300; ++i) {
        SCOPED_TRACE(record(i));
        const int expected = plain.StepAnchor(Key({record(i)}));
        ASSERT_TRUE(reader.Grab(bulkPos));
        EXPECT_EQ(reader.StepAnchor(Key({record(i)})), expected);
        if (expected != 1) {
            EXPECT_EQ(expected, 0);
            NullBlobProxy nothing;
            EXPECT_EQ(reader.Find(Key({"a"}), nothing), HBPosition::kNoEntry);
            reader.Release();
            EXPECT_FALSE(bulkPos.IsValid(true) && bulkPos.Get(Key({"a"})) != HBPosition::kNoEntry);
            ASSERT_TRUE(plain.GetAnchor(table, Key({record(i + 1)})));
            ASSERT_TRUE(bulkPos.GetAnchor(table, Key({record(i + 1)})));
            ++i;
            continue;
        }
        // The position's answers first: the reader holds the file's lock while bound.
        struct Seen {
            int mFound;
            std::string mValue;
            std::vector<std::pair<std::string, std::string>> mWalk;  // key, value
            std::vector<int> mKinds;
        };
        const char* fields[] = {"b", "a", "m", "zz", "c"};
        std::vector<Seen> expectedSeen;
        reader.Release();
        for (const char* field : fields) {
            Seen seen;
            unsigned char bytes[64];
            BlobProxy b(bytes, sizeof bytes);
            seen.mFound = plain.Get(Key({field}), b, true);
            seen.mValue.assign(reinterpret_cast<char*>(bytes), b.GetPosition());
            for (int step = 0; step < 4; ++step) {
                HBKey<255> k;
                BlobProxy d(bytes, sizeof bytes);
                const int next = plain.GetNext(k, d);
                seen.mKinds.push_back(next);
                if (next == HBPosition::kNoEntry) break;
                seen.mWalk.emplace_back(SubKeyOf(k), std::string(reinterpret_cast<char*>(bytes), d.GetPosition()));
            }
            expectedSeen.push_back(seen);
        }
        ASSERT_TRUE(reader.Grab(bulkPos));
        for (size_t f = 0; f < std::size(fields); ++f) {
            const Seen& seen = expectedSeen[f];
            unsigned char bytes[64];
            BlobProxy a(bytes, sizeof bytes);
            EXPECT_EQ(reader.Find(Key({fields[f]}), a), seen.mFound) << fields[f];
            EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), a.GetPosition()), seen.mValue) << fields[f];
            for (size_t step = 0; step < seen.mKinds.size(); ++step) {
                HBKey<255> k;
                BlobProxy c(bytes, sizeof bytes);
                EXPECT_EQ(reader.FindNext(k, c), seen.mKinds[step]) << fields[f] << " step " << step;
                if (seen.mKinds[step] == HBPosition::kNoEntry) break;
                EXPECT_EQ(SubKeyOf(k), seen.mWalk[step].first);
                EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), c.GetPosition()), seen.mWalk[step].second);
            }
        }
        reader.Release();
    }
    // Unbound: refused.
    NullBlobProxy none;
    EXPECT_EQ(reader.Find(Key({"a"}), none), HBPosition::kNoEntry);
    EXPECT_EQ(reader.StepAnchor(Key({record(3)})), -1);
}

// Reads of keys several sub-keys deep on a table's anchor, as an index build and a table
// update read records: the next record's field, the record's next field or repetition,
// a step on, now and then a key far back or ahead, a record or field that is not there,
// a node. Each answer of the reader, and where it leaves the place (the steps that follow),
// agrees with a position's reads of the same keys, across many pages.
TEST_F(HBBulkPositionTest, ReadsBesideTheLastOneAgreeWithAPositionsReads) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    HBPosition root(mFile.get(), KNull);
    HBPosition table(root, Key({"items"}));
    const auto record = [](unsigned i) { return "r" + std::to_string(100000 + i); };
    const char* fields[] = {"a", "b", "c", "m"};
    constexpr unsigned kRecords = 700;
    for (unsigned i = 0; i < kRecords; ++i) {
        if (random() % 29 == 3) continue;  // a record that is not there
        for (const char* field : fields) {
            const unsigned kind = random() % 6;
            if (kind == 0) continue;
            std::string value(random() % 5 == 0 ? 100 + random() % 300 : 1 + random() % 20, '\0');
            for (char& c : value) c = static_cast<char>(random());
            const auto size = static_cast<uint32_t>(value.size());
            if (kind == 1) {  // repetitions below the field's node
                for (unsigned rep = 1, reps = 1 + random() % 3; rep <= reps; ++rep)
                    ASSERT_TRUE(table.Put(Key({record(i), field, std::to_string(rep)}), value.data(), size));
            } else {
                ASSERT_TRUE(table.Put(Key({record(i), field}), value.data(), size));
            }
        }
        ASSERT_TRUE(table.Put(Key({record(i), "z"}), "\x01\x02", 2));
    }
    // The reads: mostly onward from the last one, sometimes anywhere.
    struct Read {
        std::vector<std::string> key;
        uint32_t capacity;
        int steps;
    };
    std::vector<Read> reads;
    for (unsigned i = 0; i < kRecords; ++i) {
        for (unsigned r = 0, count = random() % 4; r < count; ++r) {
            std::vector<std::string> key{record(i), fields[random() % 4]};
            if (random() % 3 == 0) key.push_back(std::to_string(1 + random() % 3));
            if (random() % 23 == 0) key[0] = record(random() % kRecords);
            if (random() % 31 == 0) key.resize(1);  // the record's node
            reads.push_back({key, uint32_t(random() % 4 == 0 ? 1 + random() % 30 : 1000), int(random() % 3)});
        }
    }
    struct Seen {
        bool found;
        std::string bytes;
        std::vector<std::string> walk;  // the keys and values of the steps after
    };
    const auto read = [&](auto&& get, auto&& next) {
        std::vector<Seen> seen;
        std::vector<char> buffer(1000);
        for (const Read& r : reads) {
            HBKey<255> key{std::in_place, 0};
            for (const std::string& sub : r.key) key.Append(Key({sub}));
            Seen s;
            uint32_t size = 0;
            s.found = get(key, buffer.data(), size, r.capacity);
            if (s.found) s.bytes.assign(buffer.data(), size);
            for (int step = 0; step < r.steps; ++step) {
                HBKey<255> at;
                size = 0;
                if (!next(at, buffer.data(), size, r.capacity)) break;
                s.walk.push_back(SubKeyOf(at) + "=" + std::string(buffer.data(), size));
            }
            seen.push_back(std::move(s));
        }
        return seen;
    };
    HBBulkPosition bulk;
    ASSERT_TRUE(bulk.Grab(table));
    const std::vector<Seen> bulkSeen = read(
        [&](const HBKey<255>& key, char* b, uint32_t& size, uint32_t cap) { return bulk.Get(key, b, size, cap); },
        [&](HBKey<255>& key, char* b, uint32_t& size, uint32_t cap) { return bulk.GetNext(key, b, size, cap); });
    bulk.Release();
    const std::vector<Seen> plainSeen = read(
        [&](const HBKey<255>& key, char* b, uint32_t& size, uint32_t cap) {
            BlobProxy proxy(b, cap);
            const int found = table.Get(key, proxy, true);  // a node reads as one, as the reader's
            size = proxy.GetPosition();
            return found == HBPosition::kValue;
        },
        [&](HBKey<255>& key, char* b, uint32_t& size, uint32_t cap) {
            return table.GetNext(key, b, size, cap) != HBPosition::kNoEntry;
        });
    ASSERT_EQ(bulkSeen.size(), plainSeen.size());
    size_t found = 0;
    for (size_t i = 0; i < reads.size(); ++i) {
        SCOPED_TRACE("read " + std::to_string(i) + " " + reads[i].key[0]);
        EXPECT_EQ(bulkSeen[i].found, plainSeen[i].found);
        EXPECT_EQ(bulkSeen[i].bytes, plainSeen[i].bytes);
        EXPECT_EQ(bulkSeen[i].walk, plainSeen[i].walk);
        found += bulkSeen[i].found;
    }
    EXPECT_GT(found, reads.size() / 3);
}

// Finds one, two and three sub-keys deep on a table's anchor, each followed by steps on
// (FindNext) along the level it reached: along a record's fields and repetitions, along
// the table's records over many pages from a record's node, past the last entry of a list.
// Every answer, kind, key and value agrees with a position's Get and GetNext of the same
// keys, and so does where each walk ends.
TEST_F(HBBulkPositionTest, FindsAndStepsOnAtEveryDepthAsAPositionDoes) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    HBPosition root(mFile.get(), KNull);
    HBPosition table(root, Key({"items"}));
    // Sub-keys below a record come after the record's own, so that a step below it cannot
    // be told from a step along the records by its sub-key alone.
    const auto record = [](unsigned i) { return "c" + std::to_string(100000 + i); };
    const char* fields[] = {"m", "q", "x"};
    constexpr unsigned kRecords = 600;
    for (unsigned i = 0; i < kRecords; ++i) {
        if (random() % 17 == 3) continue;  // a record that is not there
        for (const char* field : fields) {
            const unsigned kind = random() % 4;
            if (kind == 0) continue;
            std::string value(random() % 7 == 0 ? 100 + random() % 200 : 1 + random() % 16, '\0');
            for (char& c : value) c = static_cast<char>(random());
            const auto size = static_cast<uint32_t>(value.size());
            if (kind == 1) {  // repetitions below the field's node
                for (unsigned rep = 1, reps = 1 + random() % 3; rep <= reps; ++rep)
                    ASSERT_TRUE(table.Put(Key({record(i), field, "r" + std::to_string(rep)}), value.data(), size));
            } else {
                ASSERT_TRUE(table.Put(Key({record(i), field}), value.data(), size));
            }
        }
    }
    struct Read {
        std::vector<std::string> key;
        int steps;
    };
    // The depths in turn, each with walks short and long (a record's node walks on along
    // the table's records, far over the pages).
    const std::vector<Read> kinds = {
        {{"record"}, 40}, {{"record", "field"}, 4}, {{"record", "field", "rep"}, 3}, {{"record"}, 1},
        {{"record", "field"}, 1},
    };
    std::vector<Read> reads;
    for (unsigned i = 0; i < kRecords; i += 1 + random() % 5) {
        Read r = kinds[random() % kinds.size()];
        r.key[0] = record(i);
        if (r.key.size() > 1) r.key[1] = fields[random() % 3];
        if (r.key.size() > 2) r.key[2] = "r" + std::to_string(1 + random() % 3);
        reads.push_back(r);
    }
    struct Seen {
        int found;
        std::string bytes;
        std::vector<std::string> walk;  // each step's kind, key and value
    };
    const auto read = [&](auto&& find, auto&& next) {
        std::vector<Seen> seen;
        unsigned char buffer[400];
        for (const Read& r : reads) {
            HBKey<255> key{std::in_place, 0};
            for (const std::string& sub : r.key) key.Append(Key({sub}));
            Seen s;
            BlobProxy proxy(buffer, sizeof buffer);
            s.found = find(key, proxy);
            s.bytes.assign(reinterpret_cast<char*>(buffer), proxy.GetPosition());
            for (int step = 0; step < r.steps; ++step) {
                HBKey<255> at;
                BlobProxy data(buffer, sizeof buffer);
                const int kind = next(at, data);
                s.walk.push_back(std::to_string(kind));
                if (kind == HBPosition::kNoEntry) break;
                s.walk.back() += " " + std::string(reinterpret_cast<const char*>(at.Bytes()), at.Length() + 1u) + "=" +
                                 std::string(reinterpret_cast<char*>(buffer), data.GetPosition());
            }
            seen.push_back(std::move(s));
        }
        return seen;
    };
    HBBulkPosition bulk;
    ASSERT_TRUE(bulk.Grab(table));
    const std::vector<Seen> bulkSeen =
        read([&](const HBKey<255>& key, BlobProxy& data) { return bulk.Find(key, data); },
             [&](HBKey<255>& key, BlobProxy& data) { return bulk.FindNext(key, data); });
    bulk.Release();
    const std::vector<Seen> plainSeen =
        read([&](const HBKey<255>& key, BlobProxy& data) { return table.Get(key, data, true); },
             [&](HBKey<255>& key, BlobProxy& data) { return table.GetNext(key, data); });
    ASSERT_EQ(bulkSeen.size(), plainSeen.size());
    size_t steps = 0;
    for (size_t i = 0; i < reads.size(); ++i) {
        SCOPED_TRACE("read " + std::to_string(i) + " " + reads[i].key[0] + " depth " +
                     std::to_string(reads[i].key.size()));
        EXPECT_EQ(bulkSeen[i].found, plainSeen[i].found);
        EXPECT_EQ(bulkSeen[i].bytes, plainSeen[i].bytes);
        EXPECT_EQ(bulkSeen[i].walk, plainSeen[i].walk);
        steps += bulkSeen[i].walk.size();
    }
    EXPECT_GT(steps, reads.size() * 3);
}

// Entries anchored from the top by their whole paths (present, missing, between two) and
// read, against a model, while another thread's position puts and deletes big values among
// them (pages split and merge, the index above them changes, the descents kept by either
// thread and by the pages go stale between reads): each read finds the entry's first child
// the model holds, or no entry.
TEST_F(HBBulkPositionTest, EntriesAnchoredFromTheTopBesideAnotherThreadsWritesAreTheModels) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    HBPosition root(mFile.get(), KNull);
    std::map<std::string, std::string> model;  // the reader's entries: e<even>/c -> value
    std::mt19937 fill(seed);
    for (int i = 0; i < 1200; i += 2) {
        if (fill() % 4 == 0) continue;
        const std::string name = "e" + std::to_string(10000 + i);
        const std::string value = std::to_string(fill() % 100000);
        ASSERT_TRUE(root.Put(Key({"t", "idx", name, "c"}), value.data(), static_cast<uint32_t>(value.size())));
        model[name] = value;
    }
    HBPosition own(root, Key({"t", "idx"}));  // the writer's: odd entries between the reader's
    std::atomic<bool> done{false};
    std::thread writer([&, seed] {
        std::mt19937 random(seed + 1);
        const std::string big(HBPosition::BigValueThreshold(*mFile) / 2, 'w');
        for (int i = 0; i < 2500; ++i) {
            const std::string name = "e" + std::to_string(10001 + 2 * (random() % 600));
            if (random() % 3 == 0) (void)own.Delete(Key({name}));
            else EXPECT_TRUE(own.Put(Key({name, "c"}), big.data(), static_cast<uint32_t>(big.size())));
        }
        done = true;
    });
    std::mt19937 random(seed + 2);
    int reads = 0;
    while (!done.load() || reads < 300) {
        const int i = 2 * int(random() % 620);
        const std::string name = "e" + std::to_string(10000 + i) + (random() % 5 == 0 ? "5" : "");
        const auto found = model.find(name);
        HBBulkPosition reader;
        ASSERT_TRUE(reader.GrabRoot(mFile.get()));
        const bool anchored = reader.Anchor(Key({"t", "idx", name}));
        HBKey<255> key;
        unsigned char bytes[32];
        uint32_t size = 0;
        const bool got = anchored && reader.GetNext(key, bytes, size, sizeof bytes);
        reader.Release();
        ASSERT_EQ(anchored, found != model.end()) << name;
        if (found != model.end()) {
            ASSERT_TRUE(got) << name;
            ASSERT_EQ(SubKeyOf(key) + "=" + std::string(reinterpret_cast<char*>(bytes), size), "c=" + found->second)
                << name;
        }
        ++reads;
    }
    writer.join();
}

// A reader bound to a position's place without keeping it finds, from where a key is or
// would be, the entries before and after it as the position's Get then GetPrev or GetNext
// do (on a key, between two, before the first, past the last, beside a node, across the
// level's pages); the position stays where it stood.
TEST_F(HBBulkPositionTest, StepsBesideAKeyAsAPositionDoesFromAPlaceLeftAsItWas) {
    HBPosition root(mFile.get(), KNull);
    HBPosition node(root, Key({"n"}));
    std::mt19937 random(3311);
    std::map<std::string, std::string> model;
    Fill(node, 300, random, model);
    ASSERT_TRUE(node.PutNode(Key({"k5"})));
    ASSERT_TRUE(node.Put(Key({"k5", "x"}), "in", 2));
    std::vector<std::string> probes{"a", "k", "z", "k5", "k50"};
    for (const auto& entry : model) {
        probes.push_back(entry.first);
        probes.push_back(entry.first + "0");
    }
    node.GetBegin();
    HBKey<255> key, mine;
    NullBlobProxy none;
    ASSERT_EQ(node.GetNext(key, none), HBPosition::kValue);  // where the position stands
    for (const std::string& probe : probes) {
        for (bool forward : {false, true}) {
            SCOPED_TRACE(probe + (forward ? " then on" : " then back"));
            HBPosition copy(node);
            (void)copy.Get(Key({probe}));
            const int want = forward ? copy.GetNext(key, none) : copy.GetPrev(key, none);
            HBBulkPosition bulk;
            ASSERT_TRUE(bulk.GrabPlace(node));
            BlobProxy nothing(nullptr, 0);
            (void)bulk.Find(Key({probe}), nothing);
            const int got = forward ? bulk.FindNext(mine, nothing) : bulk.FindPrev(mine, nothing);
            bulk.Release();
            ASSERT_EQ(got, want);
            if (want != HBPosition::kNoEntry) {
                EXPECT_EQ(SubKeyOf(mine), SubKeyOf(key));
            }
        }
    }
    // The position itself never moved.
    ASSERT_EQ(node.GetNext(key, none), HBPosition::kValue);
    EXPECT_EQ(SubKeyOf(key), std::next(model.begin(), 1)->first);
    EXPECT_TRUE(FileLockFree(*mFile));
}

// Steps beside keys of a part of a level no one writes, while another thread's position
// puts and deletes big values after it (pages split and merge between the reads): each
// read's neighbours are the ones stored there.
TEST_F(HBBulkPositionTest, StepsBesideAKeyBesideAnotherThreadsWrites) {
    HBPosition root(mFile.get(), KNull);
    HBPosition node(root, Key({"n"}));
    std::vector<std::string> kept;
    for (int i = 0; i < 200; ++i) {
        kept.push_back("s" + std::to_string(1000 + 2 * i));
        ASSERT_TRUE(node.Put(Key({kept.back()}), "v", 1));
    }
    HBPosition own(root, Key({"n"}));  // the writer's
    std::atomic<bool> done{false};
    std::thread writer([&] {
        std::mt19937 random(5);
        const std::string big(HBPosition::BigValueThreshold(*mFile) / 2, 'w');
        for (int i = 0; i < 3000; ++i) {
            const std::string name = "w" + std::to_string(random() % 400);
            if (random() % 3 == 0) (void)own.Delete(Key({name}));
            else EXPECT_TRUE(own.Put(Key({name}), big.data(), static_cast<uint32_t>(big.size())));
        }
        done = true;
    });
    std::mt19937 random(9);
    int reads = 0;
    while (!done.load() || reads < 200) {
        const size_t at = 1 + random() % (kept.size() - 2);
        const bool forward = random() % 2;
        // Between two kept keys, or on one: the kept key before or after.
        const bool on = random() % 2;
        const std::string probe = on ? kept[at] : kept[at] + "5";
        const std::string& want = forward ? kept[at + 1] : on ? kept[at - 1] : kept[at];
        HBBulkPosition bulk;
        ASSERT_TRUE(bulk.GrabPlace(node));
        BlobProxy nothing(nullptr, 0);
        (void)bulk.Find(Key({probe}), nothing);
        HBKey<255> key;
        const int got = forward ? bulk.FindNext(key, nothing) : bulk.FindPrev(key, nothing);
        bulk.Release();
        ASSERT_EQ(got, HBPosition::kValue) << probe;
        ASSERT_EQ(SubKeyOf(key), want) << probe << (forward ? " then on" : " then back");
        ++reads;
    }
    writer.join();
}

// Skips, looks, views and steps along a level of nodes while another thread puts and
// deletes nodes of its own among them (big values, so that pages split and merge between
// the reader's holds): each hold finds the kept nodes where the level has them.
TEST_F(HBBulkPositionTest, SkipsAndViewsAlongALevelBesideAnotherThreadsWrites) {
    HBPosition root(mFile.get(), KNull);
    HBPosition level(root, Key({"level"}));
    std::vector<std::string> kept;
    for (int i = 0; i < 300; ++i) {
        kept.push_back("e" + std::to_string(10000 + 10 * i));
        ASSERT_TRUE(level.PutNode(Key({kept.back()})));
        HBPosition node(level, Key({kept.back()}));
        ASSERT_TRUE(node.Put(Key({"c"}), kept.back().data(), static_cast<uint32_t>(kept.back().size())));
    }
    HBPosition own(root, Key({"level"}));  // the writer's
    std::atomic<bool> done{false};
    std::thread writer([&] {
        std::mt19937 random(7);
        const std::string big(HBPosition::BigValueThreshold(*mFile) / 2, 'w');
        for (int i = 0; i < 2000; ++i) {
            // Between the kept nodes: e10005, e10015, ...
            const std::string name = "e" + std::to_string(10005 + 10 * (random() % 300));
            if (random() % 3 == 0) (void)own.Delete(Key({name}));
            else EXPECT_TRUE(own.Put(Key({name}), big.data(), static_cast<uint32_t>(big.size())));
        }
        done = true;
    });
    std::mt19937 random(11);
    int holds = 0;
    HBBulkPosition::ChildValue views[8];
    while (!done.load() || holds < 200) {
        const size_t at = random() % (kept.size() - 3);
        HBBulkPosition reader;
        ASSERT_TRUE(reader.GrabPlace(level));
        ASSERT_TRUE(reader.Anchor(Key({kept[at]})));
        const int count = reader.ViewChildValues(views, 8);
        if (count >= 0) {
            ASSERT_EQ(count, 1);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(views[0].mValue), views[0].mLength), kept[at]);
        }
        // A skip to a kept node two on lands there, or the page cannot tell (the writer's
        // values lie between, never a node there).
        HBKey<255> found;
        const int moved = reader.StepAnchorOnPage(Key({kept[at + 2]}), found);
        if (moved == 1) EXPECT_EQ(SubKeyOf(found), kept[at + 2]);
        else EXPECT_EQ(moved, -2);
        // A look names the next node only where it is a kept one.
        if (reader.PeekNextAnchor(found)) {
            const auto next = std::find(kept.begin(), kept.end(), SubKeyOf(found));
            EXPECT_NE(next, kept.end()) << SubKeyOf(found);
        }
        reader.Release();
        ++holds;
    }
    writer.join();
}

TEST_F(HBBulkPositionTest, ReleaseLeavesThePositionWhereTheReaderStopped) {
    HBPosition root(mFile.get(), KNull);
    HBPosition node(root, Key({"n"}));
    std::mt19937 random(7);
    std::map<std::string, std::string> model;
    Fill(node, 60, random, model);
    node.GetBegin();
    {
        HBBulkPosition bulk;
        ASSERT_TRUE(bulk.Grab(node));
        HBKey<255> key;
        uint32_t size = 0;
        for (int i = 0; i < 25; ++i) ASSERT_TRUE(bulk.GetNext(key, nullptr, size, 0));
        EXPECT_EQ(size, 0u);  // no buffer: no bytes
    }  // released by the destructor
    EXPECT_TRUE(FileLockFree(*mFile));
    HBKey<255> key;
    NullBlobProxy none;
    ASSERT_EQ(node.GetNext(key, none), HBPosition::kValue);
    EXPECT_EQ(SubKeyOf(key), std::next(model.begin(), 25)->first);
}

// A walk along a level of nodes that looks into each: what it finds of a child, and the
// child after it, is what a position's reads find, for nodes of a few children, of none, of
// hundreds over several pages, with big values and nodes among the children, and values
// among the nodes; a look that cannot answer is one whose node does not lie on one page.
// A view of a child of the node the walk stands on and of the nodes after it on the page
// finds in each what the look finds there, the first view there exactly where the look
// answers, none past a value among the nodes.
TEST_F(HBBulkPositionTest, AWalkAlongNodesLooksIntoEachAsAPositionsReadsDo) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const uint32_t threshold = HBPosition::BigValueThreshold(*mFile);
    HBPosition root(mFile.get(), KNull);
    HBPosition table(root, Key({"t"}));
    // Per record: its children, each a value (kValue) or a node (kNode), in key order.
    struct Child {
        int kind;
        std::string bytes;
    };
    std::map<std::string, std::map<std::string, Child>> model;
    std::map<std::string, std::string> values;  // entries of the level that are values
    const std::vector<std::string> names = {"a", "a1", "a2", "b", "c", "c\x01", "d", "dd", "e"};
    for (int r = 0; r < 400; ++r) {
        char name[8];
        std::snprintf(name, sizeof name, "r%04d", int(random() % 5000));
        if (model.count(name) || values.count(name)) continue;
        if (random() % 20 == 0) {
            values[name] = std::string(random() % 30, 'v');
            ASSERT_TRUE(table.Put(Key({name}), values[name].data(), uint32_t(values[name].size())));
            continue;
        }
        ASSERT_TRUE(table.PutNode(Key({name})));
        HBPosition record(table, Key({name}));
        auto& children = model[name];
        const int shape = int(random() % 10);
        const int count = shape == 0 ? 0 : shape == 1 ? 200 + int(random() % 100) : 1 + int(random() % names.size());
        for (int c = 0; c < count; ++c) {
            const std::string child = count > int(names.size()) ? "m" + std::to_string(random() % 1000)
                                                               : names[random() % names.size()];
            if (random() % 25 == 0) {
                ASSERT_TRUE(record.PutNode(Key({child})));
                children[child] = {HBBulkPosition::ChildLook::kNode, ""};
                continue;
            }
            const size_t size = random() % 12 == 0 ? threshold + 10 : random() % 12 == 0 ? 0 : random() % 300;
            std::string bytes(size, '\0');
            for (char& b : bytes) b = char(random());
            ASSERT_TRUE(record.Put(Key({child}), bytes.data(), uint32_t(bytes.size())));
            children[child] = {size > threshold ? HBBulkPosition::ChildLook::kNode : HBBulkPosition::ChildLook::kValue,
                               bytes};
        }
    }
    std::string why;
    ASSERT_TRUE(CheckTree(*mFile, why, nullptr)) << why;

    std::vector<std::string> probes = names;
    probes.insert(probes.end(), {"m5", "zz"});
    // Every entry of the level in key order: a record's children, or none for a value.
    std::vector<std::pair<std::string, const std::map<std::string, Child>*>> level;
    for (const auto& [name, children] : model) level.push_back({name, &children});
    for (const auto& entry : values) level.push_back({entry.first, nullptr});
    std::sort(level.begin(), level.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    // Views of every probe from the entry the walk stands on (the room, the entries
    // skipped): each view is the next entry's, a record's, and finds its child there.
    struct Viewing {
        unsigned room, skip;
    };
    const Viewing viewings[] = {{1, 0}, {128, 0}, {5, 3}, {2, 1}};
    size_t levelAt = 0, viewed = 0;
    HBBulkPosition bulk;
    auto checkViews = [&](const std::string& name, const std::string& probe, bool looks) {
        for (const Viewing& viewing : viewings) {
            SCOPED_TRACE(name + "/" + probe + " room " + std::to_string(viewing.room) + " skip " +
                         std::to_string(viewing.skip));
            HBBulkPosition::SiblingChild views[128];
            const int count = bulk.ViewSiblingsChild(Key({probe}), views, viewing.room, viewing.skip);
            ASSERT_GE(count, 0);
            ASSERT_LE(unsigned(count), viewing.room);
            if (viewing.skip == 0) {
                EXPECT_EQ(count > 0, looks);
            }
            for (int i = 0; i < count; ++i) {
                const size_t at = levelAt + viewing.skip + size_t(i);
                ASSERT_LT(at, level.size());
                ASSERT_EQ(std::string(reinterpret_cast<const char*>(views[i].mKey), views[i].mKeyLength),
                          level[at].first);
                ASSERT_NE(level[at].second, nullptr) << "a value among the nodes is viewed";
                const auto& children = *level[at].second;
                const auto child = children.find(probe);
                EXPECT_EQ(views[i].mFound,
                          child == children.end() ? int(HBBulkPosition::ChildLook::kNone) : child->second.kind);
                if (child != children.end() && child->second.kind == HBBulkPosition::ChildLook::kValue) {
                    EXPECT_TRUE(std::string(reinterpret_cast<const char*>(views[i].mValue), views[i].mLength) ==
                                child->second.bytes);
                }
                ++viewed;
            }
        }
    };
    HBPosition walk(table);
    walk.GetBegin();
    HBKey<255> key;
    auto record = model.begin();
    auto value = values.begin();
    size_t looked = 0, steps = 0;
    ASSERT_TRUE(bulk.Grab(walk));
    for (; bulk.StepOver(key); ++levelAt) {
        ASSERT_LT(levelAt, level.size());
        ASSERT_EQ(SubKeyOf(key), level[levelAt].first);
        const std::string name = SubKeyOf(key);
        ++steps;
        if (value != values.end() && value->first == name) {
            HBBulkPosition::ChildLook look;
            EXPECT_FALSE(bulk.LookBelow(Key({"a"}), look)) << name;  // a value has no children
            checkViews(name, "a", false);
            ++value;
            continue;
        }
        ASSERT_NE(record, model.end());
        ASSERT_EQ(name, record->first);
        for (const std::string& probe : probes) {
            HBBulkPosition::ChildLook look;
            const bool looks = bulk.LookBelow(Key({probe}), look);
            checkViews(name, probe, looks);
            if (!looks) continue;
            ++looked;
            const auto& children = record->second;
            const auto at = children.find(probe);
            const auto next = children.upper_bound(probe);
            SCOPED_TRACE(name + "/" + probe);
            EXPECT_EQ(look.mFound, at == children.end() ? int(HBBulkPosition::ChildLook::kNone) : at->second.kind);
            if (at != children.end() && at->second.kind == HBBulkPosition::ChildLook::kValue) {
                EXPECT_TRUE(std::string(reinterpret_cast<const char*>(look.mValue), look.mLength) == at->second.bytes);
            }
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(look.mNext + 1), look.mNext[0]),
                      next == children.end() ? std::string() : next->first);
            // Asked without the child after it: the same child, and none after a child found.
            HBBulkPosition::ChildLook alone;
            ASSERT_TRUE(bulk.LookBelow(Key({probe}), alone, false));
            EXPECT_EQ(alone.mFound, look.mFound);
            EXPECT_EQ(alone.mLength, look.mLength);
            EXPECT_EQ(alone.mValue, look.mValue);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(alone.mNext + 1), alone.mNext[0]),
                      at != children.end() || next == children.end() ? std::string() : next->first);
        }
        ++record;
        // Let go now and then: the walk goes on from where it stood.
        if (steps % 37 == 0) {
            bulk.Release();
            ASSERT_TRUE(bulk.Grab(walk));
        }
    }
    EXPECT_EQ(record, model.end());
    EXPECT_EQ(value, values.end());
    // Most records lie on one page, and were looked into for every probe.
    EXPECT_GT(looked, model.size() * probes.size() / 2);
    // The views of the records after one reach well past it.
    EXPECT_GT(viewed, looked * 2);
    bulk.Release();
}

// Looks at several children of one node check its child list once for the hold; a list
// changed between two holds is read as it now stands, on the same entry of the same page.
TEST_F(HBBulkPositionTest, LooksBelowOneNodeAcrossHoldsSeeItsChildrenAsTheyStand) {
    HBPosition root(mFile.get(), KNull);
    HBPosition table(root, Key({"t"}));
    for (const char* name : {"r1", "r2", "r3"}) {
        ASSERT_TRUE(table.PutNode(Key({name})));
        HBPosition record(table, Key({name}));
        ASSERT_TRUE(record.Put(Key({"a"}), "1", 1));
        ASSERT_TRUE(record.Put(Key({"c"}), "3", 1));
    }
    HBPosition walk(table);
    walk.GetBegin();
    HBBulkPosition bulk;
    HBKey<255> key;
    ASSERT_TRUE(bulk.Grab(walk));
    ASSERT_TRUE(bulk.StepOver(key));
    ASSERT_TRUE(bulk.StepOver(key));
    ASSERT_EQ(SubKeyOf(key), "r2");
    auto next = [](const HBBulkPosition::ChildLook& look) {
        return std::string(reinterpret_cast<const char*>(look.mNext + 1), look.mNext[0]);
    };
    auto value = [](const HBBulkPosition::ChildLook& look) {
        return std::string(reinterpret_cast<const char*>(look.mValue), look.mLength);
    };
    // Every child, each probe after the first answered from the list found by the first.
    struct Probe {
        const char* child;
        int found;
        const char* value;
        const char* next;
    };
    const Probe before[] = {{"c", HBBulkPosition::ChildLook::kValue, "3", ""},
                            {"a", HBBulkPosition::ChildLook::kValue, "1", "c"},
                            {"b", HBBulkPosition::ChildLook::kNone, "", "c"},
                            {"0", HBBulkPosition::ChildLook::kNone, "", "a"},
                            {"d", HBBulkPosition::ChildLook::kNone, "", ""}};
    for (const Probe& probe : before) {
        SCOPED_TRACE(probe.child);
        HBBulkPosition::ChildLook look;
        ASSERT_TRUE(bulk.LookBelow(Key({probe.child}), look));
        EXPECT_EQ(look.mFound, probe.found);
        if (probe.found == HBBulkPosition::ChildLook::kValue) {
            EXPECT_EQ(value(look), probe.value);
        }
        EXPECT_EQ(next(look), probe.next);
    }
    bulk.Release();
    // Between the holds the record gains a child between the two; the next hold's walk
    // comes to the same record on the same page.
    HBPosition record(table, Key({"r2"}));
    ASSERT_TRUE(record.Put(Key({"b"}), "2", 1));
    HBPosition again(table);
    again.GetBegin();
    ASSERT_TRUE(bulk.Grab(again));
    ASSERT_TRUE(bulk.StepOver(key));
    ASSERT_TRUE(bulk.StepOver(key));
    ASSERT_EQ(SubKeyOf(key), "r2");
    const Probe after[] = {{"b", HBBulkPosition::ChildLook::kValue, "2", "c"},
                           {"a", HBBulkPosition::ChildLook::kValue, "1", "b"},
                           {"c", HBBulkPosition::ChildLook::kValue, "3", ""}};
    for (const Probe& probe : after) {
        SCOPED_TRACE(std::string("after ") + probe.child);
        HBBulkPosition::ChildLook look;
        ASSERT_TRUE(bulk.LookBelow(Key({probe.child}), look));
        EXPECT_EQ(look.mFound, probe.found);
        EXPECT_EQ(value(look), probe.value);
        EXPECT_EQ(next(look), probe.next);
    }
    // The next record's list is its own.
    ASSERT_TRUE(bulk.StepOver(key));
    ASSERT_EQ(SubKeyOf(key), "r3");
    HBBulkPosition::ChildLook look;
    ASSERT_TRUE(bulk.LookBelow(Key({"b"}), look));
    EXPECT_EQ(look.mFound, HBBulkPosition::ChildLook::kNone);
    EXPECT_EQ(next(look), "c");
    bulk.Release();
}

TEST_F(HBBulkPositionTest, AnUnboundReaderRefusesWithoutTouchingAPage) {
    HBBulkPosition bulk;
    HBKey<255> key{std::in_place, 0};
    char buffer[8] = {'u', 'n', 't', 'o', 'u', 'c', 'h', 'd'};
    uint32_t size = 77;
    EXPECT_FALSE(bulk.Get(Key({"a"}), buffer, size, sizeof buffer));
    EXPECT_FALSE(bulk.GetNext(key, buffer, size, sizeof buffer));
    EXPECT_EQ(size, 77u);
    EXPECT_EQ(std::string(buffer, 8), "untouchd");
    bulk.Release();  // nothing to release
    EXPECT_FALSE(bulk.IsBound());
    EXPECT_EQ(bulk.LockedFile(), nullptr);
}

TEST_F(HBBulkPositionTest, GrabRefusesPositionsItCannotBindAndLocksNothing) {
    UniversalPath path = PathOf("hosted");
    path.mType = UniversalPath::kType_QXNet;
    HBFile hosted(path);
    ASSERT_EQ(hosted.mHBType, 3);
    HBPosition onHost;
    onHost.CreateRemotePosition(0x1234, &hosted);
    HBPosition fresh;
    HBPosition stale(mFile.get(), Key({"gone"}));
    stale.Invalidate();
    struct Case {
        const char* name;
        HBPosition* position;
    };
    for (const Case& c : {Case{"hosted", &onHost}, Case{"unbound", &fresh}, Case{"without a place", &stale}}) {
        HBBulkPosition bulk;
        EXPECT_FALSE(bulk.Grab(*c.position)) << c.name;
        EXPECT_FALSE(bulk.IsBound()) << c.name;
        EXPECT_TRUE(FileLockFree(*mFile)) << c.name;
    }
    hosted.mLastError = 0;  // the hosted id cannot be given back; not this test's concern
}

TEST_F(HBBulkPositionTest, AClosedFilesPositionIsRefused) {
    HBPosition root(mFile.get(), KNull);
    ASSERT_TRUE(mFile->Close());
    HBBulkPosition bulk;
    EXPECT_FALSE(bulk.Grab(root));
    EXPECT_TRUE(FileLockFree(*mFile));
}

TEST_F(HBBulkPositionTest, ASecondGrabOfTheSameLockIsRefusedInsteadOfBlocking) {
    HBPosition a(mFile.get(), KNull);
    HBPosition b(mFile.get(), KNull);
    HBPosition elsewhere(&Other(), KNull);
    HBBulkPosition first, second;
    ASSERT_TRUE(first.Grab(a));
    EXPECT_FALSE(first.Grab(b));   // bound already: stays bound to a
    EXPECT_FALSE(second.Grab(b));  // this thread holds the file's lock
    EXPECT_EQ(first.LockedFile(), mFile.get());
    EXPECT_FALSE(FileLockFree(*mFile));
    // Another file has a lock of its own.
    EXPECT_TRUE(second.Grab(elsewhere));
    second.Release();
    first.Release();
    EXPECT_TRUE(FileLockFree(*mFile));

    // With the engine-wide lock every file shares one lock.
    mEngine->mMultiThreaded = false;
    ASSERT_TRUE(first.Grab(a));
    EXPECT_FALSE(second.Grab(elsewhere));
    first.Release();
    EXPECT_TRUE(second.Grab(elsewhere));
    second.Release();
    mEngine->mMultiThreaded = true;
}

TEST_F(HBBulkPositionTest, MissesAndTheEndOfTheLevelKeepTheReaderBound) {
    HBPosition root(mFile.get(), KNull);
    ASSERT_TRUE(root.Put(Key({"a"}), "1", 1));
    ASSERT_TRUE(root.Put(Key({"b"}), "22", 2));
    ASSERT_TRUE(root.PutNode(Key({"n"})));
    HBBulkPosition bulk;
    ASSERT_TRUE(bulk.Grab(root));
    char buffer[4];
    uint32_t size = 0;
    EXPECT_FALSE(bulk.Get(Key({"zz"}), buffer, size, sizeof buffer));
    EXPECT_FALSE(bulk.Get(Key({"a", ""}), buffer, size, sizeof buffer));  // a marker names no entry
    EXPECT_FALSE(bulk.Get(Key({"n"}), buffer, size, sizeof buffer));      // a node holds no value
    EXPECT_TRUE(bulk.IsBound());
    // A value with no room to go to is still found.
    size = 9;
    ASSERT_TRUE(bulk.Get(Key({"b"}), nullptr, size, 0));
    EXPECT_EQ(size, 0u);
    ASSERT_TRUE(bulk.Get(Key({"b"}), buffer, size, 1));
    EXPECT_EQ(std::string(buffer, size), "2");
    ASSERT_TRUE(bulk.Get(Key({"a"}), buffer, size, sizeof buffer));
    EXPECT_EQ(std::string(buffer, size), "1");
    HBKey<255> key;
    ASSERT_TRUE(bulk.GetNext(key, buffer, size, sizeof buffer));
    EXPECT_EQ(SubKeyOf(key), "b");
    EXPECT_EQ(std::string(buffer, size), "22");
    ASSERT_TRUE(bulk.GetNext(key, buffer, size, sizeof buffer));
    EXPECT_EQ(SubKeyOf(key), "n");
    EXPECT_EQ(size, 0u);
    EXPECT_FALSE(bulk.GetNext(key, buffer, size, sizeof buffer));
    EXPECT_FALSE(bulk.GetNext(key, buffer, size, sizeof buffer));
    EXPECT_TRUE(bulk.IsBound());
    bulk.Release();
    EXPECT_TRUE(FileLockFree(*mFile));
}

TEST_F(HBBulkPositionTest, AKeyLongerThanTheCallersStorageIsNotReported) {
    HBPosition root(mFile.get(), KNull);
    ASSERT_TRUE(root.Put(Key({std::string(20, 'w')}), "v", 1));
    ASSERT_TRUE(root.Put(Key({"x"}), "v", 1));
    root.GetBegin();
    HBBulkPosition bulk;
    ASSERT_TRUE(bulk.Grab(root));
    HBKey<8> small{std::in_place, 0};
    uint32_t size = 0;
    EXPECT_FALSE(bulk.GetNext(small, nullptr, size, 0));
    EXPECT_EQ(small.Length(), 0u);
    ASSERT_TRUE(bulk.GetNext(small, nullptr, size, 0));  // the step was taken
    EXPECT_EQ(SubKeyOf(small), "x");
}

TEST_F(HBBulkPositionTest, AnotherThreadsPositionWaitsForTheRelease) {
    HBPosition root(mFile.get(), KNull);
    HBPosition node(root, Key({"shared"}));
    std::mt19937 random(11);
    std::map<std::string, std::string> model;
    Fill(node, 120, random, model);

    HBPosition reader(node);
    reader.GetBegin();
    HBPosition own(root, Key({"shared"}));  // the writer's, made before the grab
    HBBulkPosition bulk;
    ASSERT_TRUE(bulk.Grab(reader));
    std::atomic<bool> started{false}, written{false};
    std::thread writer([&] {
        started = true;
        const bool stored = own.Put(Key({"k99999z"}), "late", 4);
        written = stored;
    });
    while (!started) std::this_thread::yield();
    // The writer cannot get past the lock while the reader holds it: every entry read is
    // one stored before the grab, and nothing is written until the release.
    std::vector<char> buffer(2000);
    HBKey<255> key;
    uint32_t size = 0;
    size_t seen = 0;
    auto expected = model.begin();
    while (bulk.GetNext(key, buffer.data(), size, static_cast<uint32_t>(buffer.size()))) {
        ASSERT_NE(expected, model.end());
        ASSERT_EQ(SubKeyOf(key), expected->first);
        ASSERT_EQ(std::string(buffer.data(), size), expected->second);
        ++expected;
        ++seen;
        std::this_thread::yield();
    }
    EXPECT_EQ(expected, model.end());
    EXPECT_FALSE(written);
    for (const auto& [name, value] : model) {
        ASSERT_TRUE(bulk.Get(Key({name}), buffer.data(), size, static_cast<uint32_t>(buffer.size())));
        ASSERT_EQ(std::string(buffer.data(), size), value);
        std::this_thread::yield();
    }
    EXPECT_FALSE(bulk.Get(Key({"k99999z"}), buffer.data(), size, 1));
    EXPECT_GT(seen, 0u);
    EXPECT_FALSE(written);
    bulk.Release();
    writer.join();
    EXPECT_TRUE(written);
    char late[8];
    EXPECT_EQ(node.Get(Key({"k99999z"}), late, size, sizeof late), HBPosition::kValue);
    EXPECT_EQ(std::string(late, size), "late");
}


// An entry anchored from the top of the file by a reader bound to no position, as an
// index probe reads an entry's first ids: for entries across many pages (present, missing,
// below a missing node, a value rather than a node, a key past the last entry) the anchor
// and the entries walked from it agree with a position anchored at the same path from the
// root, and so does the entry anchored below the index's node anchored first; before and
// after edits that split pages. The release saves no place and leaves the file's lock free.
TEST_F(HBBulkPositionTest, AnEntryAnchoredFromTheTopAgreesWithAPositionsAnchor) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    HBPosition root(mFile.get(), KNull);
    const auto entry = [](unsigned i) { return "v" + std::to_string(100000 + i); };
    const auto fill = [&](unsigned from, unsigned to) {
        for (unsigned i = from; i < to; ++i) {
            if (random() % 7 == 2) continue;  // an entry that is not there
            if (random() % 11 == 4) {
                ASSERT_TRUE(root.Put(Key({"t", "idx", entry(i)}), "plain", 5));  // a value, no node
                continue;
            }
            for (unsigned id = 0, ids = 1 + random() % 4; id < ids; ++id) {
                std::string bits(random() % 30, '\0');
                for (char& c : bits) c = static_cast<char>(random());
                ASSERT_TRUE(root.Put(Key({"t", "idx", entry(i), std::to_string(random() % 1000)}), bits.data(),
                                     static_cast<uint32_t>(bits.size())));
            }
        }
    };
    const auto compare = [&](unsigned count) {
        for (unsigned probe = 0; probe < 300; ++probe) {
            const unsigned i = random() % (count + 20);
            HBKey<255> path;
            const unsigned form = random() % 8;
            switch (form) {
                case 0: path = Key({"t", "nothing", entry(i)}); break;
                case 1: path = Key({"t", "idx"}); break;
                default: path = Key({"t", "idx", entry(i)}); break;
            }
            SCOPED_TRACE(std::to_string(probe) + ": " + std::to_string(i));
            // The position's walk first: the reader holds the file's lock while bound.
            HBPosition plain;
            const bool anchored = plain.GetAnchor(root, path);
            std::vector<std::pair<std::string, std::string>> walk;  // key, value
            for (int step = 0; anchored && step < 6; ++step) {
                HBKey<255> key;
                unsigned char bytes[64];
                uint32_t size = 0;
                if (plain.GetNext(key, bytes, size, sizeof bytes) == HBPosition::kNoEntry) break;
                walk.emplace_back(SubKeyOf(key), std::string(reinterpret_cast<char*>(bytes), size));
            }
            HBBulkPosition reader;
            ASSERT_TRUE(reader.GrabRoot(mFile.get()));
            ASSERT_EQ(reader.Anchor(path), anchored);
            for (size_t step = 0; anchored && step <= walk.size() && step < 6; ++step) {
                HBKey<255> key;
                unsigned char bytes[64];
                uint32_t size = 0;
                const bool got = reader.GetNext(key, bytes, size, sizeof bytes);
                ASSERT_EQ(got, step < walk.size()) << "step " << step;
                if (!got) break;
                EXPECT_EQ(SubKeyOf(key), walk[step].first) << "step " << step;
                EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), size), walk[step].second);
            }
            reader.Release();
            EXPECT_TRUE(FileLockFree(*mFile));
            // Anchored in two steps, the index's node from the top and then the entry below
            // it (the second search starts where the first landed): the same node.
            if (form < 2) continue;
            HBBulkPosition twice;
            ASSERT_TRUE(twice.GrabRoot(mFile.get()));
            ASSERT_TRUE(twice.Anchor(Key({"t", "idx"})));
            ASSERT_EQ(twice.Anchor(Key({entry(i)})), anchored);
            HBKey<255> key;
            unsigned char bytes[64];
            uint32_t size = 0;
            // A miss leaves the reader without a place: a step finds nothing.
            const bool got = twice.GetNext(key, bytes, size, sizeof bytes);
            ASSERT_EQ(got, anchored && !walk.empty());
            if (got) {
                EXPECT_EQ(SubKeyOf(key), walk[0].first);
            }
            twice.Release();
            EXPECT_TRUE(FileLockFree(*mFile));
        }
    };
    fill(0, 2000);
    compare(2000);
    fill(2000, 2600);  // edits among and after the entries: pages split
    fill(0, 300);
    compare(2600);
    // Bound already, and a file bound elsewhere by this thread: refused, nothing locked twice.
    HBBulkPosition first, second;
    ASSERT_TRUE(first.GrabRoot(mFile.get()));
    EXPECT_FALSE(first.GrabRoot(mFile.get()));
    EXPECT_FALSE(second.GrabRoot(mFile.get()));
    first.Release();
    EXPECT_TRUE(FileLockFree(*mFile));
    EXPECT_FALSE(second.GrabRoot(nullptr));
    EXPECT_FALSE(second.Anchor(Key({"t"})));
}

// Descents of reads that take up the thread's last descent against descents from the top:
// over a tree of entries three and four sub-keys deep across many pages, runs of reads
// (from the root and from a table's anchor, by positions and by readers anchored from the
// top; present, missing, and between entries) alternate with puts and deletes that split
// and merge pages, and each read agrees with the same read made from the top.
TEST_F(HBBulkPositionTest, DescentsTakenUpFromTheLastOneAgreeWithDescentsFromTheTop) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    HBPosition root(mFile.get(), KNull);
    // Many tables: a split's new index entries fall among the tables' nodes of a page.
    std::vector<std::string> tables;
    for (char c = 'a'; c <= 'z'; ++c) tables.push_back(std::string(1, c) + "x");
    const auto value = [&](unsigned n) { return "v" + std::to_string(10000 + n); };
    const auto edit = [&](unsigned count) {
        for (unsigned e = 0; e < count; ++e) {
            const std::string& table = tables[random() % tables.size()];
            const std::string v = value(random() % 3000);
            if (random() % 4 == 0) {
                (void)root.Delete(Key({"t", table, v}));
                continue;
            }
            std::string bits(random() % 200, '\0');
            for (char& c : bits) c = static_cast<char>(random());
            ASSERT_TRUE(root.Put(Key({"t", table, v, std::to_string(random() % 50)}), bits.data(),
                                 static_cast<uint32_t>(bits.size())));
        }
    };
    // One read's answers: anchored or not, and the first entries below the anchor.
    const auto read = [&](const HBKey<255>& path, bool bulk) {
        std::vector<std::string> seen;
        if (bulk) {
            seen = ReadFromTheTop(mFile.get(), path, 64);
        } else {
            HBPosition table;
            const bool anchored = table.GetAnchor(root, Key({"t"}));
            unsigned char bytes[64];
            uint32_t size = 0;
            const int found = anchored ? table.Get(path, bytes, size, sizeof bytes) : HBPosition::kNoEntry;
            seen.push_back(std::to_string(found) + ":" + std::string(reinterpret_cast<char*>(bytes), size));
        }
        return seen;
    };
    edit(4000);
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::string table;
        for (int r = 0; r < 200; ++r) {
            if (r % 10 == 0) table = tables[random() % tables.size()];  // runs of reads of one table
            const unsigned n = random() % 3100;
            HBKey<255> bulkPath = Key({"t", table, value(n)});
            // From the table's anchor: an entry's first id, or a value between two.
            HBKey<255> path = random() % 3 ? Key({table, value(n), std::to_string(random() % 50)})
                                           : Key({table, value(n) + "5"});
            const bool bulk = random() % 2;
            HPosInfo::UseDescentMemo(true);
            const std::vector<std::string> taken = read(bulk ? bulkPath : path, bulk);
            HPosInfo::UseDescentMemo(false);
            const std::vector<std::string> top = read(bulk ? bulkPath : path, bulk);
            HPosInfo::UseDescentMemo(true);
            ASSERT_EQ(taken, top) << "read " << r << (bulk ? " by a reader" : " by a position");
            if (random() % 3 == 0) edit(1 + random() % 30);  // a change between two reads
        }
        edit(150 + random() % 400);
    }
}
// A reader that keeps its descents' index pages from probe to probe (a join's probes of an
// index) finds what a reader descending from the root finds, whether grabbed at the top or
// at the index's place: keys in order, in strides as a join's outer rows give them (which
// pass from a kept page to the next on its level), at random and past either end, on a
// tree of three levels whose pages puts and deletes split and merge between probes and
// between runs of them.
TEST_F(HBBulkPositionTest, ProbesStartedOnTheLastDescentsPagesAgreeWithDescentsFromTheRoot) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    HBPosition root(mFile.get(), KNull);
    constexpr unsigned kEntries = 6000;
    const auto name = [](unsigned n) { return "e" + std::to_string(100000 + n); };
    const auto put = [&](unsigned n, size_t bytes) {
        std::string value(bytes, '\0');
        for (char& c : value) c = static_cast<char>('a' + random() % 26);
        ASSERT_TRUE(root.Put(Key({"t", "idx", name(n), "c"}), value.data(), static_cast<uint32_t>(value.size())));
    };
    const auto edit = [&](unsigned count) {
        for (unsigned e = 0; e < count; ++e) {
            const unsigned n = random() % kEntries;
            if (random() % 3 == 0) (void)root.Delete(Key({"t", "idx", name(n)}));
            else put(n, 20 + random() % 400);
        }
    };
    // Other tables on either side of the index, so that its entries are not the whole tree.
    for (unsigned n = 0; n < 300; ++n) {
        ASSERT_TRUE(root.Put(Key({"a", name(n)}), "x", 1));
        ASSERT_TRUE(root.Put(Key({"z", name(n)}), "y", 1));
    }
    for (unsigned n = 0; n < kEntries; ++n)
        if (random() % 4 != 0) put(n, 200 + random() % 600);
    // Index pages below the root, where a probe's descent may start.
    HFrame* top = Pin(1);
    ASSERT_NE(top, nullptr);
    const unsigned rootLevel = PageOf(*top).Level();
    Unpin(top);
    ASSERT_GE(rootLevel, 2u);
    HBPosition index(root, Key({"t", "idx"}));
    HBBulkPosition kept;
    kept.KeepDescentPath();
    // One probe: anchored or not, and the entry's first child.
    const auto probe = [&](HBBulkPosition& reader, const std::string& entry, bool atTop) {
        if (atTop ? !reader.GrabRoot(mFile.get()) : !reader.GrabPlace(index)) return std::string("no grab");
        std::string seen = reader.Anchor(atTop ? Key({"t", "idx", entry}) : Key({entry})) ? "anchored" : "missing";
        HBKey<255> key;
        unsigned char bytes[512];
        uint32_t size = 0;
        if (seen == "anchored" && reader.GetNext(key, bytes, size, sizeof bytes))
            seen += " " + SubKeyOf(key) + "=" + std::string(reinterpret_cast<char*>(bytes), size);
        reader.Release();
        return seen;
    };
    for (int round = 0; round < 16; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const bool atTop = round % 2 == 0;
        const unsigned order = unsigned(round / 2) % 4;
        const unsigned stride = 1 + random() % 97;
        unsigned at = random() % kEntries;
        for (int r = 0; r < 400; ++r) {
            std::string entry;
            switch (order) {
                case 0: entry = name(at = (at + 1) % kEntries); break;       // in order
                case 1: entry = name(at = (at + stride) % kEntries); break;  // strides, wrapping
                case 2: entry = name(random() % kEntries); break;            // no order
                default:  // between two entries, and past either end
                    entry = random() % 3 == 0 ? "a" : random() % 2 ? "z" : name(random() % kEntries) + "5";
            }
            const std::string taken = probe(kept, entry, atTop);
            HPosInfo::UseDescentMemo(false);
            HBBulkPosition fresh;
            const std::string fromRoot = probe(fresh, entry, atTop);
            HPosInfo::UseDescentMemo(true);
            ASSERT_EQ(taken, fromRoot) << "probe " << r << " of " << entry;
            if (random() % 16 == 0) edit(1 + random() % 40);  // a change between two probes
        }
        // Splits and merges between runs: a swath deleted, then entries put back larger.
        const unsigned from = random() % kEntries;
        for (unsigned n = from; n < from + 300 && n < kEntries; ++n) (void)root.Delete(Key({"t", "idx", name(n)}));
        edit(200 + random() % 400);
    }
}

// A kept reader's probes beside another thread's writes: the entries the writer leaves
// alone are found with their values at every probe, whatever the writer split or merged
// since the probe before.
TEST_F(HBBulkPositionTest, ProbesStartedOnTheLastDescentsPagesBesideAnotherThreadsWritesFindTheModels) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    HBPosition root(mFile.get(), KNull);
    std::map<std::string, std::string> model;  // the reader's entries: e<even>/c -> value
    std::mt19937 fill(seed);
    for (int i = 0; i < 6000; i += 2) {
        if (fill() % 4 == 0) continue;
        const std::string name = "e" + std::to_string(100000 + i);
        const std::string value = std::to_string(fill() % 100000) + std::string(200 + fill() % 300, 'v');
        ASSERT_TRUE(root.Put(Key({"t", "idx", name, "c"}), value.data(), static_cast<uint32_t>(value.size())));
        model[name] = value;
    }
    HFrame* top = Pin(1);
    ASSERT_NE(top, nullptr);
    const unsigned rootLevel = PageOf(*top).Level();
    Unpin(top);
    ASSERT_GE(rootLevel, 2u);
    HBPosition own(root, Key({"t", "idx"}));  // the writer's: odd entries between the reader's
    HBPosition index(root, Key({"t", "idx"}));
    std::atomic<bool> done{false};
    std::thread writer([&, seed] {
        std::mt19937 random(seed + 1);
        const std::string big(HBPosition::BigValueThreshold(*mFile) / 2, 'w');
        for (int i = 0; i < 3000; ++i) {
            const std::string name = "e" + std::to_string(100001 + 2 * (random() % 3000));
            if (random() % 3 == 0) (void)own.Delete(Key({name}));
            else EXPECT_TRUE(own.Put(Key({name, "c"}), big.data(), static_cast<uint32_t>(big.size())));
        }
        done = true;
    });
    std::mt19937 random(seed + 2);
    HBBulkPosition reader;
    reader.KeepDescentPath();
    int probes = 0;
    unsigned at = 0;
    while (!done.load() || probes < 2000) {
        at = (at + 2 * (1 + random() % 40)) % 6000;  // strides of even entries, wrapping
        const std::string name = "e" + std::to_string(100000 + at);
        const auto found = model.find(name);
        ASSERT_TRUE(reader.GrabPlace(index));
        const bool anchored = reader.Anchor(Key({name}));
        HBKey<255> key;
        unsigned char bytes[512];
        uint32_t size = 0;
        const bool got = anchored && reader.GetNext(key, bytes, size, sizeof bytes);
        reader.Release();
        ASSERT_EQ(anchored, found != model.end()) << name;
        if (found != model.end()) {
            ASSERT_TRUE(got) << name;
            ASSERT_EQ(SubKeyOf(key) + "=" + std::string(reinterpret_cast<char*>(bytes), size), "c=" + found->second)
                << name;
        }
        ++probes;
    }
    writer.join();
}

// Reads one after another whose paths are the same up to any byte and differ from there
// (inside a sub-key, at its length byte, on either side of an eight-byte word, in the
// anchor's sub-keys or in the key's, one path a prefix of the other) find what the same
// reads find with no descent taken up, by readers from the top and by positions below an
// anchor, while puts and deletes between rounds split and merge the pages.
TEST_F(HBBulkPositionTest, ReadsOfPathsDifferingFromAnyByteOnAgreeWithReadsFromTheTop) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    HBPosition root(mFile.get(), KNull);
    const std::string base = "abcdefghijklmnopqrstuvwxyz0123456789";
    // Prefixes of base of every length up to 20, and each with one of its bytes changed.
    std::vector<std::string> names;
    for (size_t length = 1; length <= 20; ++length) {
        names.push_back(base.substr(0, length));
        for (size_t at = 0; at < length; ++at) {
            std::string changed = base.substr(0, length);
            changed[at] = static_cast<char>(at % 2 ? changed[at] + 1 : 'A' + at);
            names.push_back(changed);
        }
    }
    const std::vector<std::string> seconds = {"a", "abcdefg", "abcdefgh", "abcdefghi", "abcdefgi", "b"};
    const auto edit = [&](unsigned count) {
        for (unsigned e = 0; e < count; ++e) {
            const std::string& first = names[random() % names.size()];
            const std::string& second = seconds[random() % seconds.size()];
            if (random() % 5 == 0) {
                (void)root.Delete(Key({"t", first, second}));
                continue;
            }
            std::string bits(random() % 90, '\0');
            for (char& c : bits) c = static_cast<char>('a' + random() % 26);
            ASSERT_TRUE(root.Put(Key({"t", first, second, std::to_string(random() % 3)}), bits.data(),
                                 static_cast<uint32_t>(bits.size())));
        }
    };
    // One read: by a reader from the top, or by a position anchored on t/first.
    const auto read = [&](const std::string& first, const std::string& second, bool bulk) {
        std::vector<std::string> seen;
        if (bulk) {
            seen = ReadFromTheTop(mFile.get(), Key({"t", first, second}), 128);
        } else {
            HBPosition table;
            const bool anchored = table.GetAnchor(root, Key({"t", first}));
            seen.push_back(anchored ? "anchored" : "missing");
            unsigned char bytes[128];
            uint32_t size = 0;
            const int found = anchored ? table.Get(Key({second, "0"}), bytes, size, sizeof bytes) : HBPosition::kNoEntry;
            seen.push_back(std::to_string(found) + ":" + std::string(reinterpret_cast<char*>(bytes), size));
        }
        return seen;
    };
    edit(3000);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Each name after the one before it in the list (sharing a prefix up to the byte
        // changed), or after any other.
        for (size_t n = 0; n < names.size(); ++n) {
            const std::string& first = round % 2 ? names[random() % names.size()] : names[n];
            const std::string& second = seconds[random() % seconds.size()];
            const bool bulk = (n + round) % 3 != 0;
            HPosInfo::UseDescentMemo(true);
            const std::vector<std::string> taken = read(first, second, bulk);
            HPosInfo::UseDescentMemo(false);
            const std::vector<std::string> top = read(first, second, bulk);
            HPosInfo::UseDescentMemo(true);
            ASSERT_EQ(taken, top) << first << "/" << second << (bulk ? " by a reader" : " by a position");
        }
        edit(100 + random() % 300);
    }
}

// A read from the top that takes up its walk where an earlier read through the same data
// page left it finds the node where it lies after the page changed above it: siblings
// made and deleted before the node and before its parent shift its place in the page.
TEST_F(HBBulkPositionTest, AReadFromTheTopFindsANodeWhereItLiesOnceItsPageChanged) {
    HBPosition root(mFile.get(), KNull);
    // The first entry below p/c as a reader from the top finds it, "<none>" without p/c.
    const auto read = [&](const std::string& p) {
        HBBulkPosition reader;
        if (!reader.GrabRoot(mFile.get())) return std::string("<no grab>");
        std::string seen = "<none>";
        if (reader.Anchor(Key({p, "c"}))) {
            HBKey<255> key;
            unsigned char bytes[16];
            uint32_t size = 0;
            seen = reader.GetNext(key, bytes, size, sizeof bytes)
                       ? SubKeyOf(key) + "=" + std::string(reinterpret_cast<char*>(bytes), size)
                       : "<empty>";
        }
        reader.Release();
        return seen;
    };
    const auto put = [&](std::initializer_list<std::string_view> path) {
        ASSERT_TRUE(root.Put(Key(path), "v", 1));
    };
    struct Case {
        const char* what;
        std::function<void(const std::string&)> change;
    } cases[] = {
        {"the sibling before it deleted", [&](const std::string& p) { ASSERT_TRUE(root.Delete(Key({p, "b"}))); }},
        {"a sibling made before it", [&](const std::string& p) { put({p, "a", "1"}); }},
        {"a sibling made before its parent", [&](const std::string& p) { put({p.substr(0, 1), "x"}); }},
        {"its parent's sibling deleted", [&](const std::string& p) { ASSERT_TRUE(root.Delete(Key({p + "-"}))); }},
        {"the node itself deleted", [&](const std::string& p) { ASSERT_TRUE(root.Delete(Key({p, "c"}))); }},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string p = "p" + std::to_string(round++);
        put({p + "-", "1"});
        put({p, "b", "1"});
        put({p, "c", "1"});
        put({p, "d", "1"});
        ASSERT_EQ(read(p), "1=v");  // the page notes where p and p/c lie
        c.change(p);
        HPosInfo::UseDescentMemo(false);
        const std::string top = read(p);
        HPosInfo::UseDescentMemo(true);
        EXPECT_EQ(read(p), top);
        EXPECT_EQ(read(p), top);
    }
}

// Searches that start from a place in a leaf page (a reader grabbed from a table's anchor,
// as an index probe is, and a position's anchoring and reads from it) against the same
// searches from the top with no descent taken up: keys in order, in reverse, in no order,
// in clusters and past both ends of the table, present, missing and between entries, while
// another position's puts and deletes split and merge the pages between runs. Nodes made
// below the anchor in each order land where a search from the top finds them.
TEST_F(HBBulkPositionTest, SearchesFromALeafPlaceFindWhatASearchFromTheTopFinds) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    HBPosition root(mFile.get(), KNull);
    const std::vector<std::string> tables = {"ax", "mx", "zx"};
    const auto value = [](unsigned n) { return "v" + std::to_string(10000 + n); };
    constexpr unsigned kValues = 4000;
    const auto edit = [&](unsigned count) {
        for (unsigned e = 0; e < count; ++e) {
            const std::string& table = tables[random() % tables.size()];
            const std::string v = value(random() % kValues);
            if (random() % 4 == 0) {
                (void)root.Delete(Key({"t", table, v}));
                continue;
            }
            std::string bits(random() % 120, '\0');
            for (char& c : bits) c = static_cast<char>(random());
            ASSERT_TRUE(root.Put(Key({"t", table, v, std::to_string(random() % 20)}), bits.data(),
                                 static_cast<uint32_t>(bits.size())));
        }
    };
    // The keys of one run, by the order asked for.
    const auto keys = [&](int order, unsigned count) {
        std::vector<std::string> out;
        unsigned at = random() % kValues;
        for (unsigned i = 0; i < count; ++i) {
            switch (order) {
                case 0: out.push_back(value(i * kValues / count)); break;                  // in order
                case 1: out.push_back(value(kValues - 1 - i * kValues / count)); break;    // reverse
                case 2: out.push_back(value(random() % kValues)); break;                   // no order
                case 3:                                                                    // clusters
                    if (i % 16 == 0) at = random() % kValues;
                    out.push_back(value((at + random() % 40) % kValues));
                    break;
                default:  // past either end, and between two entries
                    out.push_back(random() % 3 == 0 ? "a" + std::to_string(i)
                                  : random() % 2    ? "w" + std::to_string(i)
                                                    : value(random() % kValues) + "5");
            }
        }
        return out;
    };
    // What a read finds: anchored or not, then the first entries below the node.
    const auto firstEntries = [](HBBulkPosition& reader, bool anchored) {
        std::vector<std::string> seen{anchored ? "anchored" : "missing"};
        for (int step = 0; anchored && step < 3; ++step) {
            HBKey<255> key;
            unsigned char bytes[160];
            uint32_t size = 0;
            if (!reader.GetNext(key, bytes, size, sizeof bytes)) break;
            seen.push_back(SubKeyOf(key) + "=" + std::string(reinterpret_cast<char*>(bytes), size));
        }
        return seen;
    };
    const auto fromTop = [&](const std::string& table, const std::string& v) {
        HPosInfo::UseDescentMemo(false);
        HBBulkPosition reader;
        std::vector<std::string> seen{"no grab"};
        if (reader.GrabRoot(mFile.get())) seen = firstEntries(reader, reader.Anchor(Key({"t", table, v})));
        reader.Release();
        HPosInfo::UseDescentMemo(true);
        return seen;
    };
    edit(6000);
    HBBulkPosition probe;  // kept from read to read, as an index probe keeps its reader
    // Kept as well, bound to the place itself: once its searches keep leaving the place's
    // page it binds without pinning that page, and a read that is not a search pins it first.
    HBBulkPosition placed;
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string& table = tables[round % tables.size()];
        HBPosition place;
        ASSERT_TRUE(place.GetAnchor(root, Key({"t", table})));
        for (int order = 0; order <= 4; ++order) {
            SCOPED_TRACE("order " + std::to_string(order));
            int r = 0;
            for (const std::string& v : keys(order, 150)) {
                SCOPED_TRACE("read " + std::to_string(r++) + " of " + v);
                const std::vector<std::string> want = fromTop(table, v);
                HBPosition from(place);
                ASSERT_TRUE(probe.Grab(from));
                const std::vector<std::string> got = firstEntries(probe, probe.Anchor(Key({v})));
                probe.Release();
                ASSERT_EQ(got, want);
                // Reads at the place before any search (a step to its first entry, a read of a value),
                // then the search; the reads agree with a new reader's, whose grab pins the
                // place's page at once.
                const bool readFirst = random() % 6 == 0;
                unsigned char first[160], second[160];
                uint32_t firstSize = 0, secondSize = 0;
                bool there = false;
                std::string freshStep = "none", step = "none";
                if (readFirst) {
                    HBBulkPosition fresh;
                    ASSERT_TRUE(fresh.GrabPlace(place));
                    HBKey<255> key;
                    uint32_t size = 0;
                    if (fresh.GetNext(key, nullptr, size, 0)) freshStep = SubKeyOf(key);
                    there = fresh.Get(Key({v, "0"}), second, secondSize, sizeof second);
                }
                ASSERT_TRUE(placed.GrabPlace(place));
                if (readFirst) {
                    HBKey<255> key;
                    uint32_t size = 0;
                    if (placed.GetNext(key, nullptr, size, 0)) step = SubKeyOf(key);
                }
                const bool here = readFirst && placed.Get(Key({v, "0"}), first, firstSize, sizeof first);
                const std::vector<std::string> fromPlace = firstEntries(placed, placed.Anchor(Key({v})));
                placed.Release();
                ASSERT_EQ(here, there);
                ASSERT_EQ(step, freshStep);
                if (here) {
                    ASSERT_EQ(std::string(first, first + firstSize), std::string(second, second + secondSize));
                }
                ASSERT_EQ(fromPlace, want);
                // A position's anchoring and read from the same place.
                HBPosition node;
                const bool anchored = node.GetAnchor(place, Key({v}));
                ASSERT_EQ(anchored, want[0] == "anchored");
                unsigned char bytes[160];
                uint32_t size = 0;
                const int read = place.Get(Key({v, "0"}), bytes, size, sizeof bytes);
                // Sub-keys sort as bytes: "0", when there, is the node's first entry.
                const bool held = want.size() > 1 && want[1].rfind("0=", 0) == 0;
                EXPECT_EQ(read == HBPosition::kValue, held);
                if (random() % 8 == 0) edit(1 + random() % 40);  // another position's change between reads
            }
        }
        // Nodes made below the place in each order, found from the top where they were made.
        for (int order = 0; order <= 4; ++order) {
            for (const std::string& v : keys(order, 40)) {
                const std::string made = v + "n" + std::to_string(round);
                HBPosition node;
                (void)node.SetAnchor(place, Key({made}));  // true only when made, not when found
                ASSERT_TRUE(node.Put(Key({"0"}), made.data(), static_cast<uint32_t>(made.size())));
                ASSERT_EQ(fromTop(table, made), (std::vector<std::string>{"anchored", "0=" + made})) << made;
            }
        }
        edit(200 + random() % 600);
        std::string why;
        HBEngine::StorageLock lock(mFile.get());
        ASSERT_TRUE(CheckTree(*mFile, why)) << why;
    }
}
// The anchor stepped to its next sibling whatever its key, over a level of nodes running
// across many pages, with values and empty nodes among them and the children of some
// spanning pages themselves: each step lands on the node a position's walk of the level
// finds next, ends at a value and at the end of the level, and the reads below the new
// anchor are what the node holds, whether the last node was read to its end, in part or
// not at all.
TEST_F(HBBulkPositionTest, StepsTheAnchorToEachNextNodeAsTheLevelsWalkFindsIt) {
    const unsigned seed = TestSeed(20261231);
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    HBPosition root(mFile.get(), KNull);
    HBPosition level(root, Key({"level"}));
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> children;
    for (int i = 0; i < 700; ++i) {
        const std::string name = "e" + std::to_string(100000 + i);
        const unsigned kind = random() % 12;
        if (kind == 0) {
            ASSERT_TRUE(level.Put(Key({name}), "v", 1));
            continue;
        }
        ASSERT_TRUE(level.PutNode(Key({name})));
        auto& below = children[name];
        const unsigned count = kind == 1 ? 0 : i % 97 == 3 ? 300 : random() % 6;
        HBPosition node(level, Key({name}));
        for (unsigned c = 0; c < count; ++c) {
            std::string value(random() % 60, '\0');
            for (char& ch : value) ch = static_cast<char>(random());
            const std::string child = "c" + std::to_string(1000 + c);
            ASSERT_TRUE(node.Put(Key({child}), value.data(), static_cast<uint32_t>(value.size())));
            below.emplace_back(child, value);
        }
    }
    // The level as a position walks it.
    std::vector<std::pair<std::string, int>> walk;
    {
        HBPosition at(level);
        at.GetBegin();
        HBKey<255> key;
        unsigned char bytes[8];
        for (;;) {
            BlobProxy data(bytes, sizeof bytes);
            const int got = at.GetNext(key, data);
            if (got == HBPosition::kNoEntry) break;
            walk.emplace_back(SubKeyOf(key), got);
        }
    }
    ASSERT_EQ(walk.size(), 700u);
    std::vector<char> buffer(100);
    for (size_t start = 0; start < walk.size(); start += 1 + random() % 40) {
        if (walk[start].second != HBPosition::kNode) continue;
        SCOPED_TRACE("from " + walk[start].first);
        HBPosition anchor;
        ASSERT_TRUE(anchor.GetAnchor(level, Key({walk[start].first})));
        HBBulkPosition reader;
        ASSERT_TRUE(reader.Grab(anchor));
        size_t at = start;
        for (;;) {
            // Some of the node's entries read, in order.
            const auto& below = children[walk[at].first];
            const size_t reads = random() % 3 == 0 ? below.size() + 1 : random() % 3;
            for (size_t r = 0; r < reads; ++r) {
                HBKey<255> key;
                uint32_t size = 0;
                const bool more = reader.GetNext(key, buffer.data(), size, static_cast<uint32_t>(buffer.size()));
                ASSERT_EQ(more, r < below.size()) << walk[at].first << " entry " << r;
                if (!more) break;
                EXPECT_EQ(SubKeyOf(key), below[r].first);
                EXPECT_EQ(std::string(buffer.data(), size), below[r].second);
            }
            HBKey<255> next;
            const int stepped = reader.StepAnchorNext(next);
            const bool node = at + 1 < walk.size() && walk[at + 1].second == HBPosition::kNode;
            ASSERT_EQ(stepped, node ? 1 : 0) << "after " << walk[at].first;
            if (!node) break;
            ++at;
            EXPECT_EQ(SubKeyOf(next), walk[at].first);
        }
        // Without a place after the last step.
        NullBlobProxy nothing;
        EXPECT_EQ(reader.Find(Key({"c1000"}), nothing), HBPosition::kNoEntry);
        reader.Release();
        EXPECT_TRUE(FileLockFree(*mFile));
    }
    HBBulkPosition unbound;
    HBKey<255> key;
    EXPECT_EQ(unbound.StepAnchorNext(key), -1);
}

// A skip of the anchor to the first sibling at or after a key, and a look at the sibling
// beside it, against the level as a position walks it: from every kind of node (few and
// many children, lists over pages) to keys on a node, between nodes, on a value and past
// the last entry. A skip that moves lands where the walk says; one the page cannot tell
// moves nothing; a look moves nothing and names the next node.
TEST_F(HBBulkPositionTest, SkipsAndLooksAlongALevelAsItsWalkFindsTheNodes) {
    const unsigned seed = TestSeed(20261233);
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    HBPosition root(mFile.get(), KNull);
    HBPosition level(root, Key({"level"}));
    std::map<std::string, unsigned> counts;  // children of each node
    for (int i = 0; i < 900; ++i) {
        const std::string name = "e" + std::to_string(100000 + 2 * i);
        if (random() % 15 == 0) {
            ASSERT_TRUE(level.Put(Key({name}), "v", 1));
            continue;
        }
        ASSERT_TRUE(level.PutNode(Key({name})));
        HBPosition node(level, Key({name}));
        const unsigned count = i % 89 == 3 ? 200 : random() % 3;
        for (unsigned c = 0; c < count; ++c) ASSERT_TRUE(node.Put(Key({"c" + std::to_string(1000 + c)}), "xy", 2));
        counts[name] = count;
    }
    std::vector<std::pair<std::string, int>> walk;
    {
        HBPosition at(level);
        at.GetBegin();
        HBKey<255> key;
        unsigned char bytes[8];
        for (;;) {
            BlobProxy data(bytes, sizeof bytes);
            const int got = at.GetNext(key, data);
            if (got == HBPosition::kNoEntry) break;
            walk.emplace_back(SubKeyOf(key), got);
        }
    }
    int skipped = 0, ended = 0, untold = 0, looked = 0;
    for (size_t start = 0; start < walk.size(); ++start) {
        if (walk[start].second != HBPosition::kNode) continue;
        SCOPED_TRACE("from " + walk[start].first);
        HBPosition anchor;
        ASSERT_TRUE(anchor.GetAnchor(level, Key({walk[start].first})));
        HBBulkPosition reader;
        ASSERT_TRUE(reader.Grab(anchor));
        HBKey<255> next;
        if (reader.PeekNextAnchor(next)) {
            ++looked;
            ASSERT_LT(start + 1, walk.size());
            EXPECT_EQ(SubKeyOf(next), walk[start + 1].first);
            EXPECT_EQ(walk[start + 1].second, HBPosition::kNode);
        }
        // A target on a later entry, just before one, or past the last.
        const size_t ahead = start + 1 + random() % 12;
        std::string target = ahead < walk.size() ? walk[ahead].first : "f";
        if (ahead < walk.size() && random() % 2) target.back() = char(target.back() - 1);
        size_t land = start + 1;
        while (land < walk.size() && walk[land].first < target) ++land;
        HBKey<255> found;
        const int moved = reader.StepAnchorOnPage(Key({target}), found);
        if (moved == 1) {
            ++skipped;
            ASSERT_LT(land, walk.size()) << target;
            EXPECT_EQ(SubKeyOf(found), walk[land].first) << target;
            EXPECT_EQ(walk[land].second, HBPosition::kNode);
            // Anchored there: its children read as the node's own.
            HBKey<255> child;
            uint32_t size = 0;
            char buffer[8];
            const bool has = reader.GetNext(child, buffer, size, sizeof buffer);
            EXPECT_EQ(has, counts[walk[land].first] > 0);
            if (has) {
                EXPECT_EQ(SubKeyOf(child), "c1000");
            }
        } else if (moved == 0) {
            ++ended;
            EXPECT_EQ(land, walk.size()) << target;
        } else {
            ASSERT_EQ(moved, -2);
            ++untold;
            // Nothing moved: the anchor's next step is the walk's.
            const int stepped = reader.StepAnchorNext(next);
            const bool node = start + 1 < walk.size() && walk[start + 1].second == HBPosition::kNode;
            ASSERT_EQ(stepped, node ? 1 : 0);
            if (node) {
                EXPECT_EQ(SubKeyOf(next), walk[start + 1].first);
            }
        }
        reader.Release();
    }
    EXPECT_GT(skipped, 300);
    EXPECT_GT(untold, 10);
    EXPECT_GT(looked, 300);
    EXPECT_GE(ended, 0);
    HBBulkPosition unbound;
    HBKey<255> key;
    EXPECT_FALSE(unbound.PeekNextAnchor(key));
    EXPECT_EQ(unbound.StepAnchorOnPage(Key({"e1"}), key), -1);
}

// Skip after skip under one hold, as a walk skips along an index: each lands where the
// level's walk finds the first node at or after its target, over the level's pages (the
// parent and its list kept from one skip to the next on a page, worked out again on the
// next), a skip the page cannot tell taken by a step.
TEST_F(HBBulkPositionTest, SkipsOneAfterAnotherUnderOneHoldLandAsTheLevelsWalk) {
    const unsigned seed = TestSeed(20261231);
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    HBPosition root(mFile.get(), KNull);
    HBPosition level(root, Key({"level"}));
    std::vector<std::string> walk;  // the level's nodes, in order
    for (int i = 0; i < 1500; ++i) {
        const std::string name = "e" + std::to_string(100000 + 2 * i);
        ASSERT_TRUE(level.PutNode(Key({name})));
        HBPosition node(level, Key({name}));
        ASSERT_TRUE(node.Put(Key({"id"}), "xy", 2));
        walk.push_back(name);
    }
    // A level beside it, whose nodes share pages with the first level's last ones and
    // come after them: a skip past the first level's end that looked into them would land.
    HBPosition beside(root, Key({"levem"}));
    for (int i = 0; i < 40; ++i) {
        const std::string name = "e3" + std::to_string(100001 + 2 * i);
        ASSERT_TRUE(beside.PutNode(Key({name})));
        HBPosition node(beside, Key({name}));
        ASSERT_TRUE(node.Put(Key({"id"}), "xy", 2));
    }
    int skipped = 0, untold = 0;
    for (int round = 0; round < 6; ++round) {
        size_t at = random() % 40;
        HBPosition anchor;
        ASSERT_TRUE(anchor.GetAnchor(level, Key({walk[at]})));
        HBBulkPosition reader;
        ASSERT_TRUE(reader.Grab(anchor));
        for (;;) {
            const size_t ahead = at + 1 + random() % 9;
            std::string target = ahead < walk.size() ? walk[ahead] : "e2";
            if (ahead < walk.size() && random() % 2) target.back() = char(target.back() - 1);
            size_t land = at + 1;
            while (land < walk.size() && walk[land] < target) ++land;
            HBKey<255> found;
            const int moved = reader.StepAnchorOnPage(Key({target}), found);
            if (moved == 0) {
                EXPECT_EQ(land, walk.size()) << target;
                break;
            }
            if (moved == -2) {
                ++untold;
                ASSERT_EQ(reader.StepAnchorNext(found), at + 1 < walk.size() ? 1 : 0);
                if (at + 1 == walk.size()) break;
                ASSERT_EQ(SubKeyOf(found), walk[at + 1]);
                at = at + 1;
                continue;
            }
            ASSERT_EQ(moved, 1);
            ++skipped;
            ASSERT_LT(land, walk.size()) << target;
            ASSERT_EQ(SubKeyOf(found), walk[land]) << target;
            // Anchored there: its child reads as the node's own.
            HBKey<255> child;
            uint32_t size = 0;
            char buffer[8];
            ASSERT_TRUE(reader.GetNext(child, buffer, size, sizeof buffer));
            EXPECT_EQ(SubKeyOf(child), "id");
            at = land;
        }
        reader.Release();
    }
    EXPECT_GT(skipped, 1000);
    EXPECT_GT(untold, 20);
}

// A walk along a level's nodes that steps over several at once where their page tells it:
// each step lands where the level's walk finds the first node at or after its target,
// records of few and of many children among them (lists of children over pages), a level
// beside it sharing the last pages, holds let go and taken again; a step the page cannot
// tell (the level's end, past the page's part of it, a target not after the place) changes
// nothing and the plain steps go on from there.
TEST_F(HBBulkPositionTest, StepsOverNodesOnTheirPageAsTheLevelsWalk) {
    const unsigned seed = TestSeed(20261233);
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    HBPosition root(mFile.get(), KNull);
    HBPosition level(root, Key({"level"}));
    std::vector<std::string> walk;  // the level's nodes, in order
    for (int i = 0; i < 1200; ++i) {
        const std::string name = "r" + std::to_string(100000 + 3 * i);
        ASSERT_TRUE(level.PutNode(Key({name})));
        HBPosition node(level, Key({name}));
        const int children = random() % 50 == 0 ? 150 + int(random() % 100) : 1 + int(random() % 4);
        for (int c = 0; c < children; ++c) {
            const std::string child = c == 0 ? "id" : "f" + std::to_string(c);
            ASSERT_TRUE(node.Put(Key({child}), name.data(), uint32_t(name.size())));
        }
        walk.push_back(name);
    }
    HBPosition beside(root, Key({"levem"}));
    for (int i = 0; i < 40; ++i) {
        const std::string name = "r3" + std::to_string(100001 + 2 * i);
        ASSERT_TRUE(beside.PutNode(Key({name})));
        HBPosition node(beside, Key({name}));
        ASSERT_TRUE(node.Put(Key({"id"}), "xy", 2));
    }
    std::string why;
    ASSERT_TRUE(CheckTree(*mFile, why, nullptr)) << why;
    int skipped = 0, untold = 0, toEnds = 0;
    for (int round = 0; round < 4; ++round) {
        HBPosition items;
        ASSERT_TRUE(items.GetAnchor(root, Key({"level"})));
        HBBulkPosition reader;
        ASSERT_TRUE(reader.Grab(items));
        HBKey<255> at;
        ASSERT_TRUE(reader.StepOver(at));
        size_t here = 0;
        ASSERT_EQ(SubKeyOf(at), walk[here]);
        // Not after the place: nothing changes.
        HBKey<255> found;
        EXPECT_EQ(reader.StepOverOnPage(Key({walk[here]}), found), -2);
        EXPECT_EQ(reader.StepOverOnPage(Key({"r0"}), found), -2);
        for (int step = 1; here + 1 < walk.size(); ++step) {
            const size_t ahead = here + 1 + random() % (round == 3 ? 60 : 9);
            std::string target = ahead < walk.size() ? walk[ahead] : "r9";
            if (ahead < walk.size() && random() % 2) target.back() = char(target.back() - 1);
            size_t land = here + 1;
            while (land < walk.size() && walk[land] < target) ++land;
            // A guess of how far on the key lies, right or wrong, lands the same.
            const unsigned distance = unsigned(land - here);
            const unsigned guesses[] = {0, distance, distance - 1, distance + 1, 1, 100000};
            const bool toPageEnd = random() % 2 == 0;
            const int moved = reader.StepOverOnPage(Key({target}), at, guesses[random() % 6], toPageEnd);
            ASSERT_NE(moved, -1);
            if (moved == 2) {
                // Short of the key, on a node the steps pass on their way to it.
                ASSERT_TRUE(toPageEnd);
                ++toEnds;
                size_t passed = here + 1;
                while (passed < land && walk[passed] != SubKeyOf(at)) ++passed;
                ASSERT_LT(passed, land) << target;
                here = passed;
            } else if (moved == -2) {
                ++untold;
                // The place is unchanged: the steps from it go on to the same node.
                while (here < land && here + 1 < walk.size()) {
                    ASSERT_TRUE(reader.StepOver(at)) << target;
                    ++here;
                    ASSERT_EQ(SubKeyOf(at), walk[here]) << target;
                }
                if (land == walk.size()) break;
            } else {
                ASSERT_EQ(moved, 1);
                ++skipped;
                ASSERT_LT(land, walk.size()) << target;
                ASSERT_EQ(SubKeyOf(at), walk[land]) << target;
                here = land;
            }
            // The node stepped to reads as the walk's: its first child, and the one after.
            HBBulkPosition::ChildLook look;
            if (reader.LookBelow(Key({"id"}), look)) {
                ASSERT_EQ(look.mFound, int(HBBulkPosition::ChildLook::kValue));
                EXPECT_EQ(std::string(reinterpret_cast<const char*>(look.mValue), look.mLength), walk[here]);
            }
            if (step % 29 == 0) {
                reader.Release();
                ASSERT_TRUE(reader.Grab(items));
                // Released where it stood: the next step goes on from there.
            }
        }
        // Past the level's last node the plain step ends the level, never in the level beside.
        EXPECT_EQ(reader.StepOverOnPage(Key({"r9"}), found), -2);
        EXPECT_FALSE(reader.StepOver(at));
        reader.Release();
    }
    EXPECT_GT(skipped, 300);
    EXPECT_GT(untold, 20);
    EXPECT_GT(toEnds, 10);
    HBBulkPosition unbound;
    HBKey<255> key;
    EXPECT_EQ(unbound.StepOverOnPage(Key({"r1"}), key), -1);
}

// A node's children viewed in place against the same children read step by step: nodes
// with no, few and many children (lists that go on over pages, which are refused),
// children with children of their own (refused), values of every short length, and a view
// asked from the begin marker only; after a view the place is where the steps would leave
// it, so that the reads and the step to the next node go on as after the steps.
TEST_F(HBBulkPositionTest, ViewsANodesChildrenOnItsPageAsStepsReadThem) {
    const unsigned seed = TestSeed(20261232);
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    HBPosition root(mFile.get(), KNull);
    HBPosition level(root, Key({"level"}));
    std::vector<std::string> names;
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> children;
    std::map<std::string, bool> nested;
    for (int i = 0; i < 400; ++i) {
        const std::string name = "e" + std::to_string(100000 + i);
        ASSERT_TRUE(level.PutNode(Key({name})));
        names.push_back(name);
        auto& below = children[name];
        const unsigned count = i % 53 == 7 ? 400 : random() % 8;
        HBPosition node(level, Key({name}));
        for (unsigned c = 0; c < count; ++c) {
            std::string value(random() % 70, '\0');
            for (char& ch : value) ch = static_cast<char>(random());
            const std::string child = "c" + std::to_string(1000 + c);
            ASSERT_TRUE(node.Put(Key({child}), value.data(), static_cast<uint32_t>(value.size())));
            below.emplace_back(child, value);
        }
        if (i % 29 == 5) {
            // A child that is a node itself, which a step reads as no bytes.
            ASSERT_TRUE(node.PutNode(Key({"d"})));
            HBPosition inner(node, Key({"d"}));
            ASSERT_TRUE(inner.Put(Key({"x"}), "y", 1));
            below.emplace_back("d", "");
            nested[name] = true;
        }
    }
    int viewed = 0, refused = 0;
    HBBulkPosition::ChildValue views[64];
    HBPosition anchor;
    ASSERT_TRUE(anchor.GetAnchor(level, Key({names[0]})));
    HBBulkPosition reader;
    ASSERT_TRUE(reader.Grab(anchor));
    std::vector<char> buffer(100);
    for (size_t at = 0; at < names.size(); ++at) {
        SCOPED_TRACE(names[at]);
        const auto& below = children[names[at]];
        size_t read = 0;
        if (random() % 4 == 0 && !below.empty()) {
            // Off the begin marker: no view.
            HBKey<255> key;
            uint32_t size = 0;
            ASSERT_TRUE(reader.GetNext(key, buffer.data(), size, static_cast<uint32_t>(buffer.size())));
            read = 1;
            EXPECT_EQ(reader.ViewChildValues(views, 64), -1);
        } else {
            const int count = reader.ViewChildValues(views, 64);
            // A list over the room or with a node among its children is refused, as is one
            // that goes on over pages (small lists too, where a page ends).
            if (below.size() > 64 || nested[names[at]]) {
                EXPECT_EQ(count, -1) << below.size();
            }
            if (count < 0) {
                ++refused;
            } else {
                ++viewed;
                EXPECT_FALSE(nested[names[at]]);
                ASSERT_EQ(size_t(count), below.size());
                for (int i = 0; i < count; ++i) {
                    EXPECT_EQ(std::string(reinterpret_cast<const char*>(views[i].mKey), views[i].mKeyLength),
                              below[size_t(i)].first);
                    const std::string value = views[i].mValue ? std::string(reinterpret_cast<const char*>(views[i].mValue),
                                                                            views[i].mLength)
                                                              : std::string();
                    EXPECT_EQ(value, below[size_t(i)].second) << i;
                }
                read = below.size();
            }
        }
        // The rest read by steps, the end of the list where the view or the steps left it.
        for (;; ++read) {
            HBKey<255> key;
            uint32_t size = 0;
            const bool more = reader.GetNext(key, buffer.data(), size, static_cast<uint32_t>(buffer.size()));
            ASSERT_EQ(more, read < below.size()) << "entry " << read;
            if (!more) break;
            EXPECT_EQ(SubKeyOf(key), below[read].first);
            EXPECT_EQ(std::string(buffer.data(), size), below[read].second);
        }
        HBKey<255> next;
        const int stepped = reader.StepAnchorNext(next);
        ASSERT_EQ(stepped, at + 1 < names.size() ? 1 : 0);
        if (stepped == 1) {
            EXPECT_EQ(SubKeyOf(next), names[at + 1]);
        }
    }
    reader.Release();
    EXPECT_GT(viewed, 100);
    EXPECT_GT(refused, 3);
    HBBulkPosition unbound;
    EXPECT_EQ(unbound.ViewChildValues(views, 64), -1);
}

// A run of the next nodes' lone values read off the anchor's page against the level as a
// position walks it: nodes of one value (most of them, in runs over many pages), of none,
// of several, of one node, of a list over pages, and values between nodes. Each run is a
// prefix of the nodes of one value that follow the anchor, stops before any other entry,
// and moves nothing: the skip to its last node then lands there and reads it as the walk.
TEST_F(HBBulkPositionTest, ViewsTheNextNodesLoneValuesAsTheLevelsWalkReadsThem) {
    const unsigned seed = TestSeed(20270101);
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    HBPosition root(mFile.get(), KNull);
    HBPosition level(root, Key({"level"}));
    enum Kind { kValue, kEmpty, kLone, kSeveral, kNested, kLong };
    struct Entry {
        std::string name;
        Kind kind;
        std::string child, value;  // a lone value's
    };
    std::vector<Entry> walk;
    for (int i = 0; i < 1500; ++i) {
        const unsigned pick = random() % 40;
        const Kind kind = pick == 0   ? kValue
                          : pick == 1 ? kEmpty
                          : pick == 2 ? kSeveral
                          : pick == 3 ? kNested
                          : pick == 4 && i % 5 == 0 ? kLong
                                                    : kLone;
        // Names of a few bytes to a few tens, so that a page holds many or few.
        Entry entry{"e" + std::to_string(100000 + i) + std::string(random() % 3 == 0 ? random() % 40 : 0, 'x'), kind,
                    "", ""};
        if (kind == kValue) {
            ASSERT_TRUE(level.Put(Key({entry.name}), "v", 1));
            walk.push_back(entry);
            continue;
        }
        ASSERT_TRUE(level.PutNode(Key({entry.name})));
        HBPosition node(level, Key({entry.name}));
        if (kind == kLone) {
            entry.child = std::string(1 + random() % 8, '\0');
            for (char& c : entry.child) c = static_cast<char>('a' + random() % 26);
            entry.value = std::string(random() % 3 == 0 ? random() % 30 : 0, 'w');
            ASSERT_TRUE(node.Put(Key({entry.child}), entry.value.data(), uint32_t(entry.value.size())));
        } else if (kind == kSeveral) {
            for (int c = 0; c < 2 + int(random() % 3); ++c) ASSERT_TRUE(node.Put(Key({"c" + std::to_string(c)}), "", 0));
        } else if (kind == kNested) {
            ASSERT_TRUE(node.PutNode(Key({"d"})));
            HBPosition inner(node, Key({"d"}));
            ASSERT_TRUE(inner.Put(Key({"x"}), "y", 1));
        } else if (kind == kLong) {
            for (int c = 0; c < 300; ++c) ASSERT_TRUE(node.Put(Key({"c" + std::to_string(1000 + c)}), "xy", 2));
        }
        walk.push_back(entry);
    }
    std::string why;
    ASSERT_TRUE(CheckTree(*mFile, why, nullptr)) << why;
    int taken = 0, runs = 0, refused = 0;
    HBBulkPosition::SiblingValue views[64];
    for (size_t start = 0; start < walk.size(); start += 1 + random() % 50) {
        if (walk[start].kind == kValue) continue;
        SCOPED_TRACE("from " + walk[start].name);
        HBPosition anchor;
        ASSERT_TRUE(anchor.GetAnchor(level, Key({walk[start].name})));
        HBBulkPosition reader;
        ASSERT_TRUE(reader.Grab(anchor));
        size_t at = start;
        while (at + 1 < walk.size()) {
            const unsigned room = 1 + random() % 64;
            const int n = reader.ViewNextLoneValues(views, room);
            ASSERT_GE(n, 0);
            ASSERT_LE(unsigned(n), room);
            for (int i = 0; i < n; ++i) {
                ASSERT_LT(at + 1 + size_t(i), walk.size());
                const Entry& next = walk[at + 1 + size_t(i)];
                ASSERT_EQ(next.kind, kLone) << next.name;
                EXPECT_EQ(std::string(reinterpret_cast<const char*>(views[i].mKey), views[i].mKeyLength), next.name);
                const HBBulkPosition::ChildValue& child = views[i].mChild;
                EXPECT_EQ(std::string(reinterpret_cast<const char*>(child.mKey), child.mKeyLength), next.child);
                EXPECT_EQ(child.mValue ? std::string(reinterpret_cast<const char*>(child.mValue), child.mLength)
                                       : std::string(),
                          next.value);
            }
            HBKey<255> found;
            if (n > 0) {
                ++runs;
                taken += n;
                at += size_t(n);
                // Nothing moved: the skip to the run's last node lands there.
                ASSERT_EQ(reader.StepAnchorOnPage(Key({walk[at].name}), found), 1);
                ASSERT_EQ(SubKeyOf(found), walk[at].name);
            } else {
                if (walk[at + 1].kind != kLone) ++refused;
                const int stepped = reader.StepAnchorNext(found);
                if (walk[at + 1].kind == kValue) {
                    ASSERT_EQ(stepped, 0);
                    break;
                }
                ASSERT_EQ(stepped, 1);
                ++at;
                ASSERT_EQ(SubKeyOf(found), walk[at].name);
            }
            // Anchored on the run's last node: its child reads as written, on the page the
            // run was read off (which the next run is read off again).
            if (n > 0 && random() % 4 == 0) {
                HBKey<255> child;
                char buffer[64];
                uint32_t size = 0;
                ASSERT_TRUE(reader.GetNext(child, buffer, size, sizeof buffer));
                EXPECT_EQ(SubKeyOf(child), walk[at].child);
                EXPECT_EQ(std::string(buffer, size), walk[at].value);
            }
        }
        reader.Release();
        EXPECT_TRUE(FileLockFree(*mFile));
    }
    // Most nodes of one value come in runs, over the level's many pages.
    EXPECT_GT(taken, 5 * runs);
    EXPECT_GT(runs, 20);
    EXPECT_GT(refused, 20);
    HBBulkPosition unbound;
    EXPECT_EQ(unbound.ViewNextLoneValues(views, 64), -1);
}

// The node a step gives, anchored on where it stands, against the same node anchored by a
// search from its parent: every node of a level of nodes with no, few and many children
// (lists that begin and go on over pages), values between the nodes, reached by steps
// both ways from on, between, before the first and past the last key, while another
// thread puts and deletes nodes of its own beside them so that pages split and merge.
TEST_F(HBBulkPositionTest, ANodeAnchoredWhereAStepLeftItReadsAsTheNodeSearchedFor) {
    const unsigned seed = TestSeed(1625);
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    HBPosition root(mFile.get(), KNull);
    HBPosition level(root, Key({"level"}));
    std::vector<std::string> names;                                   // in key order
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> children;  // nodes only
    for (int i = 0; i < 400; ++i) {
        const std::string name = "e" + std::to_string(100000 + 2 * i);
        names.push_back(name);
        if (random() % 10 == 0) {
            ASSERT_TRUE(level.Put(Key({name}), "v", 1));
            continue;
        }
        ASSERT_TRUE(level.PutNode(Key({name})));
        auto& below = children[name];
        const unsigned count = i % 41 == 7 ? 200 : random() % 5;
        HBPosition node(level, Key({name}));
        for (unsigned c = 0; c < count; ++c) {
            std::string value(random() % 90, '\0');
            for (char& ch : value) ch = static_cast<char>(random());
            const std::string child = "c" + std::to_string(1000 + c);
            ASSERT_TRUE(node.Put(Key({child}), value.data(), static_cast<uint32_t>(value.size())));
            below.emplace_back(child, value);
        }
    }
    // The children of the node at key as the reader stands after anchoring on it.
    auto walkBelow = [](HBBulkPosition& reader, std::vector<std::pair<std::string, std::string>>& seen) {
        seen.clear();
        std::vector<char> buffer(128);
        HBKey<255> key;
        uint32_t size = 0;
        while (reader.GetNext(key, buffer.data(), size, static_cast<uint32_t>(buffer.size())))
            seen.emplace_back(SubKeyOf(key), std::string(buffer.data(), size));
    };
    for (bool beside : {false, true}) {
        SCOPED_TRACE(beside ? "beside a writer" : "alone");
        std::atomic<bool> done{!beside};
        std::thread writer;
        if (beside) {
            writer = std::thread([&] {
                HBPosition own(root, Key({"level"}));
                std::mt19937 mine(seed + 1);
                const std::string big(HBPosition::BigValueThreshold(*mFile) / 2, 'w');
                for (int i = 0; i < 1500; ++i) {
                    // Odd numbers: between the kept names, never one of them.
                    const std::string name = "e" + std::to_string(100001 + 2 * (mine() % 400));
                    if (mine() % 3 == 0) {
                        (void)own.Delete(Key({name}));
                    } else if (own.PutNodeIfMissing(Key({name}))) {
                        HBPosition node(own, Key({name}));
                        EXPECT_TRUE(node.Put(Key({"x" + std::to_string(mine() % 4)}), big.data(),
                                             static_cast<uint32_t>(big.size())));
                    }
                }
                done = true;
            });
        }
        int compared = 0;
        for (int round = 0; !done.load() || round < 2; ++round) {
            for (size_t at = 0; at <= names.size(); at += 1 + random() % 3) {
                for (bool forward : {true, false}) {
                    // On a kept name, just after it, or past every name.
                    const bool on = at < names.size() && random() % 2 == 0;
                    const std::string probe = at == names.size() ? std::string("f") : on ? names[at] : names[at] + "5";
                    HBBulkPosition stepped;
                    ASSERT_TRUE(stepped.GrabPlace(level));
                    BlobProxy nothing(nullptr, 0);
                    (void)stepped.Find(Key({probe}), nothing);
                    HBKey<255> key;
                    int got = HBPosition::kValue;
                    // Past the writer's nodes to a kept entry.
                    do {
                        got = forward ? stepped.FindNext(key, nothing) : stepped.FindPrev(key, nothing);
                    } while (got != HBPosition::kNoEntry && SubKeyOf(key).size() == 7 &&
                             std::stoi(SubKeyOf(key).substr(1)) % 2 == 1);
                    if (got != HBPosition::kNode) continue;
                    const std::string name = SubKeyOf(key);
                    std::vector<std::pair<std::string, std::string>> seen, searched;
                    ASSERT_TRUE(stepped.AnchorStepped(key)) << name;
                    walkBelow(stepped, seen);
                    stepped.Release();
                    HBBulkPosition search;
                    ASSERT_TRUE(search.GrabPlace(level));
                    ASSERT_TRUE(search.Anchor(key)) << name;
                    walkBelow(search, searched);
                    search.Release();
                    ASSERT_EQ(seen, searched) << name;
                    ASSERT_EQ(seen, children[name]) << name;
                    ++compared;
                }
            }
            if (!beside) break;
        }
        if (writer.joinable()) writer.join();
        EXPECT_GT(compared, 200);
    }
    // A key the step did not give is searched for; a value or a missing key anchors nowhere.
    HBBulkPosition reader;
    ASSERT_TRUE(reader.GrabPlace(level));
    const std::string some = children.rbegin()->first;
    ASSERT_TRUE(reader.AnchorStepped(Key({some})));
    std::vector<std::pair<std::string, std::string>> seen;
    walkBelow(reader, seen);
    EXPECT_EQ(seen, children[some]);
    reader.Release();
    for (const std::string& name : names) {
        if (children.count(name)) continue;
        ASSERT_TRUE(reader.GrabPlace(level));
        EXPECT_FALSE(reader.AnchorStepped(Key({name})));
        reader.Release();
        break;
    }
    ASSERT_TRUE(reader.GrabPlace(level));
    EXPECT_FALSE(reader.AnchorStepped(Key({"e1"})));
    reader.Release();
    EXPECT_FALSE(reader.AnchorStepped(Key({some})));  // unbound
    EXPECT_TRUE(FileLockFree(*mFile));
}

}  // namespace
}  // namespace Quarn::TreeTest
