#include "DBEngine/Cursors/DBRecordCopy.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "HBAM/Keys/HBKey.h"
#include "DBEngine/Sets/DBIndexTree.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBEntryCache.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Tree/HTreeCheck.h"
#include "HBAM/Tree/tests/TreeTestSupport.h"

namespace Quarn::TreeTest {
namespace {

// What lies below a position's anchor: each entry by its raw key path, "N" for a node,
// "V" and the bytes for a value.
using Content = std::map<std::string, std::string>;

void Dump(HBPosition& at, const std::string& path, Content& out) {
    HBKey<255> key{std::in_place, 0};
    std::string value;
    at.GetBegin();
    std::vector<HBKey<255>> nodes;
    for (;;) {
        value.assign(1024, '\0');
        uint32_t size = 0;
        const int found = at.GetNext(key, value.data(), size, uint32_t(value.size()));
        if (found == HBPosition::kNoEntry) break;
        const std::string full = path + std::string(reinterpret_cast<const char*>(key.Bytes()), key.Length() + 1u);
        if (found == HBPosition::kNode) {
            out[full] = "N";
            nodes.push_back(key);
        } else {
            out[full] = "V" + value.substr(0, size);
        }
    }
    for (const HBKey<255>& node : nodes) {
        HBPosition child;
        ASSERT_TRUE(child.GetAnchor(at, node));
        Dump(child, path + std::string(reinterpret_cast<const char*>(node.Bytes()), node.Length() + 1u), out);
    }
}

Content DumpAt(const HBPosition& root, const HBAbstractKey& path) {
    Content out;
    HBPosition at;
    if (at.GetAnchor(root, path)) Dump(at, "", out);
    return out;
}

// How the record and the place it is copied to are laid out before the copy.
struct Shape {
    const char* name;
    int entries;             // short values of the record
    bool longValue;          // one value too long to be read whole in the walk
    bool childNode;          // one entry a node with a value below it
    int destination;         // 0 nothing there, 1 a value, 2 a node holding other entries
};

constexpr Shape kShapes[] = {
    {"empty record", 0, false, false, 0},
    {"one value", 1, false, false, 0},
    {"a record's few fields", 4, false, false, 0},
    {"many fields", 300, false, false, 0},
    {"a long value", 3, true, false, 0},
    {"a node among the values", 3, false, true, 0},
    {"a value where the copy goes", 4, false, false, 1},
    {"a copy there already", 4, false, false, 2},
    {"many fields over a copy", 300, false, false, 2},
};

class DBRecordCopyTest : public TreeFileTest {
protected:
    HBKey<255> RandomSubKey(std::mt19937& random) {
        std::string bytes(1 + random() % 6, '\0');
        for (char& c : bytes) c = char(1 + random() % 255);
        return Key({bytes});
    }
    std::string RandomValue(std::mt19937& random, size_t most) {
        std::string bytes(random() % (most + 1), '\0');
        for (char& c : bytes) c = char(random());
        return bytes;
    }
    // Fills the node at path below root with the shape's record.
    void Fill(HBPosition& root, const HBAbstractKey& path, const Shape& shape, std::mt19937& random) {
        HBPosition record;
        ASSERT_TRUE(record.PutAnchor(root, path));
        for (int i = 0; i < shape.entries; ++i) {
            const std::string value = RandomValue(random, i % 5 == 0 ? 500 : 24);
            ASSERT_TRUE(record.Put(RandomSubKey(random), value.data(), uint32_t(value.size())));
        }
        if (shape.longValue) {
            const std::string value(700, 'x');
            ASSERT_TRUE(record.Put(Key({"\x7F"}), value.data(), uint32_t(value.size())));
        }
        if (shape.childNode) {
            HBPosition child;
            ASSERT_TRUE(child.PutAnchor(record, Key({"\x40"})));
            ASSERT_TRUE(child.Put(Key({"a"}), "below", 5));
        }
    }
    // Lays out the place path below root as the shape has it before the copy.
    void Prepare(HBPosition& root, const HBAbstractKey& path, const Shape& shape, std::mt19937& random) {
        if (shape.destination == 1) {
            ASSERT_TRUE(root.Put(path, "stale", 5));
        }
        if (shape.destination != 2) return;
        HBPosition copy;
        ASSERT_TRUE(copy.PutAnchor(root, path));
        for (int i = 0; i < 6; ++i) {
            const std::string value = RandomValue(random, 40);
            ASSERT_TRUE(copy.Put(RandomSubKey(random), value.data(), uint32_t(value.size())));
        }
    }
};

// The copy leaves what CopyFrom leaves, for every shape of record and of the place it goes
// to, with pages the checker passes; the record's position reads on as before.
TEST_F(DBRecordCopyTest, LeavesWhatCopyFromLeaves) {
    constexpr unsigned kSeed = 191;
    const HBKey<255> table = Key({"T", "R"});
    for (const Shape& shape : kShapes) {
        SCOPED_TRACE(shape.name);
        for (unsigned round = 0; round < 4; ++round) {
            SCOPED_TRACE("seed " + std::to_string(kSeed) + " round " + std::to_string(round));
            std::mt19937 random(kSeed + round);
            HBPosition sourceRoot, targetRoot;
            ASSERT_TRUE(sourceRoot.SetAnchorToRoot(mFile.get()));
            ASSERT_TRUE(targetRoot.SetAnchorToRoot(&Other()));
            const std::string tag = std::to_string(round) + shape.name;
            HBKey<255> path{std::in_place, 0}, byCopy{std::in_place, 0}, byMerge{std::in_place, 0};
            ASSERT_TRUE(path.Concat(table, Key({tag})));
            ASSERT_TRUE(byCopy.Concat(Key({"copy"}), Key({tag})));
            ASSERT_TRUE(byMerge.Concat(Key({"merge"}), Key({tag})));
            Fill(sourceRoot, path, shape, random);
            std::mt19937 again = random;
            Prepare(targetRoot, byCopy, shape, random);
            Prepare(targetRoot, byMerge, shape, again);
            ASSERT_EQ(DumpAt(targetRoot, byCopy), DumpAt(targetRoot, byMerge));

            HBPosition record;
            ASSERT_TRUE(record.GetAnchor(sourceRoot, path));
            // Every other round the node is made through a caller's position, which is left
            // at the copy when that is said.
            HBPosition made;
            bool anchored = false;
            if (round % 2 == 0) {
                EXPECT_NE(CopyRecordNode(record, targetRoot, byCopy), 0);
            } else {
                EXPECT_NE(CopyRecordNode(record, targetRoot, byCopy, &made, &anchored), 0);
                // Short values into a place without a node are copied on a node made for them.
                EXPECT_EQ(shape.entries > 0 && !shape.longValue && !shape.childNode && shape.destination != 2,
                          anchored);
                HBPosition at;
                if (anchored) {
                    ASSERT_TRUE(at.GetAnchor(targetRoot, byCopy));
                    EXPECT_TRUE(made.SameAnchor(at));
                }
            }
            // The record's position is where anchoring left it, before its first entry.
            const Content source = DumpAt(sourceRoot, path);
            HBKey<255> first{std::in_place, 0};
            unsigned char byte = 0;
            uint32_t size = 0;
            HBPosition fresh;
            ASSERT_TRUE(fresh.GetAnchor(sourceRoot, path));
            HBKey<255> expected{std::in_place, 0};
            const int found = fresh.GetNext(expected, &byte, size, 1);
            EXPECT_EQ(record.GetNext(first, &byte, size, 1), found);
            if (found != HBPosition::kNoEntry) {
                EXPECT_TRUE(first == expected);
            }
            HBPosition again2;
            ASSERT_TRUE(again2.GetAnchor(sourceRoot, path));
            EXPECT_NE(targetRoot.CopyFrom(again2, KNull, byMerge, 0, nullptr), 0);

            // The same kind of entry where each copy went, an empty node or none alike.
            EXPECT_EQ(targetRoot.Get(byCopy), targetRoot.Get(byMerge));
            const Content copied = DumpAt(targetRoot, byCopy);
            EXPECT_EQ(copied, DumpAt(targetRoot, byMerge));
            EXPECT_EQ(copied, source);
        }
    }
    std::string why;
    EXPECT_TRUE(CheckTree(Other(), why)) << why;
    EXPECT_TRUE(CheckTree(*mFile, why)) << why;
}

// A record's entries taken from the copy its step made answer as a read of the record:
// the same keys and bytes, for records of short, empty and long values (at the longest
// kept and past it), with a node among them, or many fields; taken only while the copy
// holds for the record (not after a write into it or beside it through another position),
// and the record copied by them leaves what CopyFrom leaves.
TEST_F(DBRecordCopyTest, EntriesTakenFromAStepsCopyAnswerAsARead) {
    constexpr unsigned kSeed = 2027;
    const HBKey<255> table = Key({"T", "S"});
    struct Case {
        const char* name;
        int entries;
        uint32_t longest;  // the most bytes a value has
        bool childNode;
        int writeAfterStep;  // 0 none, 1 into the record, 2 into the record beside it
    };
    constexpr Case kCases[] = {
        {"short values", 12, 24, false, 0},
        {"empty and short values", 12, 3, false, 0},
        {"a value at the longest kept", 6, DBRecordEntries::kLongest - 1, false, 0},
        {"a value too long to keep", 6, DBRecordEntries::kLongest, false, 0},
        {"a node among the values", 6, 24, true, 0},
        {"many fields", 300, 8, false, 0},
        {"written after the step", 12, 24, false, 1},
        {"the record beside written after the step", 12, 24, false, 2},
    };
    HBPosition sourceRoot, targetRoot;
    ASSERT_TRUE(sourceRoot.SetAnchorToRoot(mFile.get()));
    ASSERT_TRUE(targetRoot.SetAnchorToRoot(&Other()));
    HBPosition first(sourceRoot, table);
    ASSERT_TRUE(first.Put(Key({"\x01", "f"}), "first", 5));
    for (const Case& test : kCases) {
        SCOPED_TRACE(test.name);
        for (unsigned round = 0; round < 6; ++round) {
            SCOPED_TRACE("seed " + std::to_string(kSeed) + " round " + std::to_string(round));
            std::mt19937 random(kSeed + round);
            const std::string tag = std::string(1, char('A' + round)) + test.name;
            HBKey<255> path{std::in_place, 0}, byCopy{std::in_place, 0}, byMerge{std::in_place, 0};
            ASSERT_TRUE(path.Concat(table, Key({tag})));
            ASSERT_TRUE(byCopy.Concat(Key({"taken"}), Key({tag})));
            ASSERT_TRUE(byMerge.Concat(Key({"merged"}), Key({tag})));
            {
                HBPosition record;
                ASSERT_TRUE(record.PutAnchor(sourceRoot, path));
                for (int i = 0; i < test.entries; ++i) {
                    const uint32_t most = i == test.entries / 2 ? test.longest : std::min<uint32_t>(test.longest, 24);
                    std::string value = RandomValue(random, most);
                    if (i == test.entries / 2) value.resize(test.longest, 'L');
                    ASSERT_TRUE(record.Put(RandomSubKey(random), value.data(), uint32_t(value.size())));
                }
                if (test.childNode) {
                    HBPosition child;
                    ASSERT_TRUE(child.PutAnchor(record, Key({"\x40"})));
                    ASSERT_TRUE(child.Put(Key({"a"}), "below", 5));
                }
            }
            // The record reached by a step from the first record, which copies its entries.
            HBPosition record;
            ASSERT_TRUE(record.GetAnchor(sourceRoot, table));
            ASSERT_TRUE(record.GetAnchor(record, Key({"\x01"})));
            HBEntryCache steps;
            ASSERT_EQ(steps.StepAnchor(record, Key({tag})), 1);
            if (test.writeAfterStep == 1) {
                HBPosition other(sourceRoot, path);
                ASSERT_TRUE(other.Put(RandomSubKey(random), "new", 3));
            } else if (test.writeAfterStep == 2) {
                ASSERT_TRUE(first.Put(Key({"\x01", "g"}), "beside", 6));
            }

            DBRecordEntries taken, read;
            HBPosition reader;
            ASSERT_TRUE(reader.GetAnchor(sourceRoot, path));
            const bool readable = read.ReadBelow(reader);
            const bool plain = test.longest < DBRecordEntries::kLongest && !test.childNode;
            EXPECT_EQ(readable, plain);
            const bool took = taken.Take(steps, record);
            EXPECT_EQ(took, plain && test.writeAfterStep == 0);
            if (took) {
                ASSERT_EQ(taken.Entries().size(), read.Entries().size());
                EXPECT_EQ(taken.Longest(), read.Longest());
                for (size_t i = 0; i < read.Entries().size(); ++i) {
                    const DBRecordEntries::Entry& a = taken.Entries()[i];
                    const DBRecordEntries::Entry& b = read.Entries()[i];
                    ASSERT_EQ(a.mSize, b.mSize);
                    const unsigned char* key = read.Key(b);
                    EXPECT_EQ(std::string(reinterpret_cast<const char*>(taken.Key(a)), taken.Key(a)[0] + 1u),
                              std::string(reinterpret_cast<const char*>(key), key[0] + 1u));
                    EXPECT_EQ(std::string(reinterpret_cast<const char*>(taken.Value(a)), a.mSize),
                              std::string(reinterpret_cast<const char*>(read.Value(b)), b.mSize));
                }
            }

            // The copy made from them leaves what CopyFrom leaves.
            HBPosition made;
            bool anchored = false;
            EXPECT_NE(CopyRecordNode(record, targetRoot, byCopy, &made, &anchored, &steps), 0);
            HBPosition again;
            ASSERT_TRUE(again.GetAnchor(sourceRoot, path));
            EXPECT_NE(targetRoot.CopyFrom(again, KNull, byMerge, 0, nullptr), 0);
            const Content copied = DumpAt(targetRoot, byCopy);
            EXPECT_EQ(copied, DumpAt(targetRoot, byMerge));
            EXPECT_EQ(copied, DumpAt(sourceRoot, path));
        }
    }
    std::string why;
    EXPECT_TRUE(CheckTree(Other(), why)) << why;
    EXPECT_TRUE(CheckTree(*mFile, why)) << why;
}

}  // namespace
}  // namespace Quarn::TreeTest
