#include "HBAM/Positions/HBPosition.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "HBAM/Cache/HBEngine.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBAM.h"
#include "HBAM/Positions/HBAMSlot.h"
#include "HBAM/Positions/HBBulkPosition.h"
#include "HBAM/Tree/HPosInfo.h"
#include "HBAM/Tree/HTreeCheck.h"
#include "HBAM/Tree/tests/TreeTestSupport.h"
#include "Support/Runtime/BlobProxy.h"
#include "Support/Runtime/tests/TestSeed.h"
#include "Support/Text/SCSU.h"
#include "Support/Text/unistring.h"

#include <unicode/ucnv.h>

namespace Quarn::TreeTest {
namespace {

class HBPositionTest : public TreeFileTest {
protected:
    void ExpectSoundTree(HBFile* file = nullptr) {
        std::string why;
        EXPECT_TRUE(CheckTree(file ? *file : *mFile, why)) << why;
    }

    static bool Put(HBPosition& pos, const HBAbstractKey& key, const std::string& value) {
        return pos.Put(key, value.data(), static_cast<uint32_t>(value.size()));
    }
    // The value under key, "<node>" for a node, "<none>" when absent.
    static std::string Get(HBPosition& pos, const HBAbstractKey& key) {
        std::string out;
        StringProxy<char> proxy(out);
        switch (pos.Get(key, proxy, true)) {
            case HBPosition::kValue: return out;
            case HBPosition::kNode: return "<node>";
            default: return "<none>";
        }
    }
    // The entries below the anchor in walking order, each as its sub-key's bytes.
    static std::vector<std::string> Walk(HBPosition& pos, bool forward = true) {
        std::vector<std::string> out;
        forward ? pos.GetBegin() : pos.GetEnd();
        HBKey<255> key;
        NullBlobProxy none;
        for (int i = 0; i < 100000; ++i) {
            const int found = forward ? pos.GetNext(key, none) : pos.GetPrev(key, none);
            if (found == HBPosition::kNoEntry) break;
            out.emplace_back(reinterpret_cast<const char*>(key.Bytes() + 2), key.Bytes()[1]);
        }
        return out;
    }

};

using Names = std::vector<std::string>;

TEST_F(HBPositionTest, AFreshPositionReadsNothingAndWritesNothing) {
    HBPosition fresh;
    EXPECT_EQ(fresh.mLocalId, 1u);
    EXPECT_EQ(fresh.mHBType, 0);
    EXPECT_EQ(fresh.GetFilePtr(), nullptr);
    const HBKey<255> a = Key({"a"});
    EXPECT_EQ(fresh.Get(a), 0);
    EXPECT_EQ(Walk(fresh), Names{});
    EXPECT_FALSE(Put(fresh, a, "x"));
    EXPECT_FALSE(fresh.PutNode(a));
    EXPECT_FALSE(fresh.Delete(a));
    EXPECT_FALSE(fresh.SameAnchor(fresh));
    EXPECT_FALSE(fresh.IsValid());

    // Ids that name no slot give no file.
    for (uint32_t id : {0u, 1u, 255u, 0x12345678u}) {
        HBPosition byId(id);
        EXPECT_EQ(byId.mHBType, 0) << id;
        EXPECT_EQ(byId.GetFilePtr(), nullptr) << id;
    }
    // A file that is not open gives no file either.
    HBFile closed(PathOf("closed.qx7"));
    HBPosition onClosed(&closed, KNull);
    EXPECT_EQ(onClosed.mLocalId, 1u);
    EXPECT_EQ(onClosed.mHBType, 0);
}

TEST_F(HBPositionTest, ValuesAndWalksAgreeWithAMapModel) {
    const unsigned seed = 20261216;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    HBPosition root(mFile.get(), KNull);
    HBPosition sub(root, Key({"sub"}));
    ASSERT_TRUE(sub.IsValid());
    const uint32_t threshold = HBPosition::BigValueThreshold(*mFile);
    ASSERT_EQ(threshold, 1000u);

    std::map<std::string, std::string> model;
    for (int step = 0; step < 1500; ++step) {
        std::string name(1 + random() % 6, 'a');
        for (char& c : name) c = static_cast<char>('a' + random() % 4);
        const HBKey<255> key = Key({name});
        if (random() % 4 == 0) {
            EXPECT_EQ(sub.Delete(key), model.erase(name) == 1) << name;
        } else {
            std::string value(random() % (threshold + 1), '\0');
            for (char& c : value) c = static_cast<char>(random());
            ASSERT_TRUE(Put(sub, key, value)) << name;
            model[name] = value;
        }
        if (step % 300 == 0) ExpectSoundTree();
    }
    ExpectSoundTree();

    Names names;
    for (const auto& [name, value] : model) {
        names.push_back(name);
        EXPECT_EQ(Get(sub, Key({name})), value) << name;
    }
    EXPECT_EQ(Walk(sub), names);
    EXPECT_EQ(Walk(sub, false), Names(names.rbegin(), names.rend()));
    // Walking yields the values too, in order.
    sub.GetBegin();
    HBKey<255> key;
    for (const auto& [name, value] : model) {
        std::string out;
        StringProxy<char> proxy(out);
        ASSERT_EQ(sub.GetNext(key, proxy), HBPosition::kValue);
        EXPECT_EQ(out, value);
    }
    // The top level holds the node, reported as such.
    EXPECT_EQ(Walk(root), Names{"sub"});
    EXPECT_EQ(root.Get(Key({"sub"})), HBPosition::kNode);
}

TEST_F(HBPositionTest, PeekReadsAsGetDoesWithoutDisturbingAWalk) {
    const unsigned seed = 20261217;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    HBPosition root(mFile.get(), KNull);
    HBPosition sub(root, Key({"sub"}));
    ASSERT_TRUE(sub.IsValid());
    const uint32_t threshold = HBPosition::BigValueThreshold(*mFile);
    std::map<std::string, std::string> model;
    for (int i = 0; i < 300; ++i) {
        std::string name(1 + random() % 3, 'a');
        for (char& c : name) c = static_cast<char>('a' + random() % 5);
        // Values up to past the threshold: plain ones, and big ones read as nodes.
        std::string value(random() % (threshold + 40), '\0');
        for (char& c : value) c = static_cast<char>(random());
        ASSERT_TRUE(Put(sub, Key({name}), value));
        model[name] = value;
    }
    ASSERT_TRUE(sub.PutNode(Key({"node"})));
    ASSERT_TRUE(Put(sub, Key({"node", "x"}), "y"));
    model["node"] = "<node>";

    // Between the steps of a walk, each entry and a missing key are peeked at; the walk
    // still meets every entry once, in order.
    Names walked, expected;
    for (const auto& [name, value] : model) expected.push_back(name);
    sub.GetBegin();
    HBKey<255> key;
    NullBlobProxy none;
    while (sub.GetNext(key, none) != HBPosition::kNoEntry) {
        walked.emplace_back(reinterpret_cast<const char*>(key.Bytes() + 2), key.Bytes()[1]);
        auto it = model.begin();
        std::advance(it, random() % model.size());
        std::string out;
        StringProxy<char> proxy(out);
        const int found = sub.Peek(Key({it->first}), proxy);
        if (it->second == "<node>" || it->second.size() > threshold) {
            EXPECT_EQ(found, HBPosition::kNode) << it->first;
            EXPECT_EQ(out, "");
        } else {
            EXPECT_EQ(found, HBPosition::kValue) << it->first;
            EXPECT_EQ(out, it->second) << it->first;
        }
        EXPECT_EQ(sub.Peek(Key({"zz"}), proxy), HBPosition::kNoEntry);
        ASSERT_LE(walked.size(), expected.size());
    }
    EXPECT_EQ(walked, expected);

    // Only a local position with a place reads.
    HBPosition fresh;
    std::string out;
    StringProxy<char> proxy(out);
    EXPECT_EQ(fresh.Peek(Key({"a"}), proxy), HBPosition::kNoEntry);
    ASSERT_TRUE(mFile->Close());
    EXPECT_EQ(sub.Peek(Key({expected.front()}), proxy), HBPosition::kNoEntry);
    EXPECT_EQ(out, "");
}

TEST_F(HBPositionTest, AValueAboveTheThresholdIsStoredAsABigValue) {
    HBPosition root(mFile.get(), KNull);
    const HBKey<255> a = Key({"a"});
    const uint32_t threshold = HBPosition::BigValueThreshold(*mFile);
    const std::string fits(threshold, 'f');
    const auto whole = [&root, &a] {
        std::string out;
        StringProxy<char> proxy(out);
        // A big value answers 2, as its node does, and comes whole.
        return root.Get(a, proxy) == HBPosition::kNode ? out : "<none>";
    };
    ASSERT_TRUE(Put(root, a, "before"));
    EXPECT_TRUE(Put(root, a, fits + "!"));
    EXPECT_EQ(Get(root, a), "<node>");
    EXPECT_EQ(whole(), fits + "!");
    // With the big flag even a short value takes the big-value form.
    BlobProxy shortValue(const_cast<char*>("xy"), 2);
    EXPECT_TRUE(root.Put(a, shortValue, true));
    EXPECT_EQ(Get(root, a), "<node>");
    EXPECT_EQ(whole(), "xy");
    // A limit below the source's length stores only that many bytes.
    BlobProxy longer(const_cast<char*>(fits.data()), threshold);
    EXPECT_TRUE(root.Put(a, longer, false, 3));
    EXPECT_EQ(Get(root, a), "fff");
    EXPECT_TRUE(Put(root, a, fits));
    EXPECT_EQ(Get(root, a), fits);
    ExpectSoundTree();
}

TEST_F(HBPositionTest, ANodeIsReportedButNotReadAsAValue) {
    HBPosition root(mFile.get(), KNull);
    const HBKey<255> node = Key({"n"});
    ASSERT_TRUE(root.PutNode(node));
    std::string out = "untouched";
    StringProxy<char> proxy(out);
    EXPECT_EQ(root.Get(node, proxy, true), HBPosition::kNode);
    EXPECT_EQ(out, "untouched");
    // Read as a big value, which it may be, it is refused rather than handed out empty.
    EXPECT_EQ(root.Get(node, proxy, false), HBPosition::kNoEntry);
    EXPECT_EQ(out, "untouched");
    EXPECT_EQ(root.Get(node), HBPosition::kNode);
    // A key ending in an empty sub-key makes a node.
    EXPECT_TRUE(Put(root, Key({"m", ""}), ""));
    EXPECT_EQ(root.Get(Key({"m"})), HBPosition::kNode);
}

TEST_F(HBPositionTest, ReadsIntoBuffersAndKeysStopAtTheirRoom) {
    HBPosition root(mFile.get(), KNull);
    ASSERT_TRUE(Put(root, Key({"four"}), "abcd"));
    ASSERT_TRUE(Put(root, Key({"empty"}), ""));
    struct Case {
        uint32_t capacity;
        std::string expected;  // the whole buffer afterwards
        uint32_t size;
    };
    for (const Case& c : {Case{10, std::string("abcd\0\0\0\0\0\0", 10), 4}, Case{4, "abcd", 4}, Case{2, "ab", 2}}) {
        std::string buffer(c.capacity, '#');
        uint32_t size = 99;
        EXPECT_EQ(root.Get(Key({"four"}), buffer.data(), size, c.capacity), HBPosition::kValue);
        EXPECT_EQ(buffer, c.expected) << c.capacity;
        EXPECT_EQ(size, c.size);
    }
    // A missing key touches neither buffer nor size.
    char buffer[4] = {'#', '#', '#', '#'};
    uint32_t size = 99;
    EXPECT_EQ(root.Get(Key({"none"}), buffer, size, 4), HBPosition::kNoEntry);
    EXPECT_EQ(std::string(buffer, 4), "####");
    EXPECT_EQ(size, 99u);

    // Into a key: limit 3 holds 2 bytes; an empty value gives KNull.
    HBKey<255> value{std::in_place, 2, 1, 9};
    EXPECT_EQ(root.Get(Key({"four"}), value, 3), HBPosition::kValue);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(value.Bytes()), 3), std::string("\x02" "ab"));
    EXPECT_EQ(root.Get(Key({"empty"}), value, 8), HBPosition::kValue);
    EXPECT_TRUE(value.IsEmpty());
    // The bytes of a key as a value.
    const HBKey<255> stored = Key({"k", "ey"});
    ASSERT_TRUE(root.Put(Key({"key"}), stored));
    EXPECT_EQ(root.Get(Key({"key"}), value, 256), HBPosition::kValue);
    EXPECT_TRUE(value == stored);
}

// ICU's compressed form of a text, masked as it is stored.
std::string IcuStoredBytes(const std::u16string& text) {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open("SCSU", &status);
    EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
    std::string out(text.size() * 4 + 16, '\0');
    const int32_t n = ucnv_fromUChars(converter, out.data(), int32_t(out.size()), text.data(),
                                      int32_t(text.size()), &status);
    ucnv_close(converter);
    EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
    out.resize(size_t(n));
    for (char& c : out) c = static_cast<char>(c ^ kSCSUStorageMask);
    return out;
}

std::u16string Units(const unistring& text) { return std::u16string(text.data(), text.data() + text.size()); }

TEST_F(HBPositionTest, TextsAreStoredInTheStandardCompressedForm) {
    HBPosition root(mFile.get(), KNull);
    // A text past the big-value threshold answers 2, as any big value does.
    const struct {
        std::u16string text;
        int found;
    } cases[] = {{u"", HBPosition::kValue},
                 {u"plain", HBPosition::kValue},
                 {u"Gr\u00FC\u00DFe \u65E5\u672C\u8A9E \U0001F600 \u0416", HBPosition::kValue},
                 {std::u16string(200, u'\u03A9'), HBPosition::kValue},
                 {std::u16string(1500, u'\u65E5'), HBPosition::kNode}};
    for (const auto& [text, found] : cases) {
        const HBKey<255> key = Key({"t"});
        // Bytes written by ICU read back as the text.
        ASSERT_TRUE(Put(root, key, IcuStoredBytes(text)));
        unistring read(u'?');
        EXPECT_EQ(root.Get(key, read), found);
        EXPECT_EQ(Units(read), text);
        // A text written here reads back alike, answered as it is stored (one whose units
        // and bytes differ in number keeps its count in the node of a big value).
        ASSERT_TRUE(root.Put(key, unistring(reinterpret_cast<const unsigned short*>(text.data()), text.size())));
        EXPECT_EQ(root.Get(key, read), root.Get(key));
        EXPECT_EQ(Units(read), text);
    }
    // A missing key leaves the text; damaged bytes empty it.
    unistring text(u'x');
    EXPECT_EQ(root.Get(Key({"none"}), text), HBPosition::kNoEntry);
    EXPECT_EQ(Units(text), u"x");
    const char damaged[] = {static_cast<char>(0x0E ^ kSCSUStorageMask)};  // SQU without its unit
    ASSERT_TRUE(root.Put(Key({"bad"}), damaged, 1));
    EXPECT_EQ(root.Get(Key({"bad"}), text), HBPosition::kNoEntry);
    EXPECT_TRUE(text.empty());
}

TEST_F(HBPositionTest, GetSwappedReadsOneByteAsAFlag) {
    HBPosition root(mFile.get(), KNull);
    ASSERT_TRUE(Put(root, Key({"zero"}), std::string(1, '\0')));
    ASSERT_TRUE(Put(root, Key({"one"}), "\x01"));
    ASSERT_TRUE(Put(root, Key({"two"}), "\x01\x02"));
    ASSERT_TRUE(Put(root, Key({"empty"}), ""));
    struct Case {
        const char* name;
        bool read, flag;
    };
    for (const Case& c : {Case{"zero", true, false}, Case{"one", true, true}, Case{"two", true, true},
                          Case{"empty", false, false}, Case{"none", false, false}}) {
        bool flag = !c.flag;
        EXPECT_EQ(root.GetSwapped(Key({c.name}), flag), c.read) << c.name;
        EXPECT_EQ(flag, c.flag) << c.name;
    }
}

TEST_F(HBPositionTest, WalksIntoBuffersAndKeysZeroFillAndCutAtTheLimit) {
    HBPosition root(mFile.get(), KNull);
    const std::string long300(300, 'v');
    ASSERT_TRUE(Put(root, Key({"aa"}), "hello"));
    ASSERT_TRUE(Put(root, Key({"bb"}), long300));
    root.GetBegin();
    HBKey<255> key;
    char buffer[16];
    std::memset(buffer, '#', sizeof buffer);
    uint32_t size = 0;
    EXPECT_EQ(root.GetNext(key, buffer, size, 16), HBPosition::kValue);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(std::string(buffer, 16), std::string("hello") + std::string(11, '\0'));
    HBKey<255> value;
    EXPECT_EQ(root.GetNext(key, value, 0), HBPosition::kValue);  // limit 0: 255 bytes
    EXPECT_EQ(value.Length(), 255u);
    EXPECT_EQ(root.GetPrev(key, value, 8), HBPosition::kValue);
    EXPECT_TRUE(value == HBKey<255>(std::in_place, 5, 'h', 'e', 'l', 'l', 'o')) << value;
    // A key of less room than the entry's key (03 02 61 61) refuses the report.
    HBKey<2> tiny{std::in_place, 0};
    NullBlobProxy none;
    root.GetBegin();
    EXPECT_EQ(root.GetNext(tiny, none), HBPosition::kNoEntry);
    EXPECT_TRUE(tiny.IsEmpty());
}

TEST_F(HBPositionTest, SetAnchorTellsWhetherItMadeTheNode) {
    HBPosition root(mFile.get(), KNull);
    const HBKey<255> a = Key({"a"});
    HBPosition pos;
    EXPECT_TRUE(pos.SetAnchor(root, a));
    EXPECT_FALSE(pos.SetAnchor(root, a));
    HBPosition other;
    EXPECT_TRUE(other.GetAnchor(root, a));
    EXPECT_TRUE(other.SameAnchor(pos));
    // A value becomes a node.
    ASSERT_TRUE(Put(root, Key({"v"}), "value"));
    EXPECT_TRUE(pos.SetAnchor(root, Key({"v"})));
    EXPECT_EQ(root.Get(Key({"v"})), HBPosition::kNode);
    // Anchoring at the node in place, relative to itself.
    ASSERT_TRUE(Put(pos, Key({"x"}), "1"));
    HBPosition deep(pos, KNull);
    EXPECT_TRUE(deep.SetAnchor(deep, Key({"y"})));
    EXPECT_EQ(Get(root, Key({"v"})), "<node>");
    HBPosition check(mFile.get(), Key({"v", "y"}));
    EXPECT_TRUE(check.SameAnchor(deep));
    ExpectSoundTree();
}

// A node made beside the one a position is anchored at lands where a SetAnchor from the
// parent would make it: among siblings before and after it, nodes with entries below them
// and values between, in id order and not, each looked for first by a step that stays
// where it was. Where the page cannot tell, nothing changes and the search makes it. The
// look at the page alone answers absent only where a search finds nothing.
TEST_F(HBPositionTest, SiblingAnchorsLandWhereSetAnchorMakesThem) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QX_SEED replays)");
    std::mt19937 random(seed);
    HBPosition root(mFile.get(), KNull);
    HBPosition beside(root, Key({"beside"}));
    HBPosition searched(root, Key({"searched"}));
    ASSERT_TRUE(beside.IsValid() && searched.IsValid());
    const auto id = [](unsigned n) { return HBSerialKey<9>(n); };
    constexpr unsigned kIds = 3000;
    // Some siblings there before, with values below some of them, and plain values.
    std::set<unsigned> taken;
    for (unsigned n = 1; n <= kIds; ++n) {
        const unsigned kind = random() % 8;
        if (kind > 1) continue;
        taken.insert(n);
        for (HBPosition* tree : {&beside, &searched}) {
            if (kind == 1) {
                ASSERT_TRUE(Put(*tree, id(n), "value"));
                continue;
            }
            HBPosition node;
            ASSERT_TRUE(node.SetAnchor(*tree, id(n)));
            if (n % 3 == 0) {
                ASSERT_TRUE(Put(node, Key({"f"}), std::string(n % 200, 'x')));
            }
        }
    }
    std::vector<unsigned> order;
    for (unsigned n = 1; n <= kIds; ++n)
        if (!taken.count(n)) order.push_back(n);
    // The first half in id order, the rest at random.
    std::shuffle(order.begin() + long(order.size() / 2), order.end(), random);
    HBPosition at;
    size_t made = 0, shown = 0;
    for (const unsigned n : order) {
        if (at.IsValid(true)) {
            ASSERT_EQ(at.StepAnchor(id(n), true), 0) << n;
            // The look at the page answers absent only for what a search finds absent, and
            // moves nothing: the next id and one anywhere, held or not.
            const uint64_t stamp = at.GetAnchorStamp();
            for (const unsigned probe : {n, 1 + unsigned(random() % (kIds + 10))}) {
                const bool absent = at.SiblingAbsent(id(probe));
                if (absent) {
                    EXPECT_EQ(HBPosition::kNoEntry, beside.Get(id(probe))) << n << " " << probe;
                }
                if (absent && probe == n) ++shown;
            }
            ASSERT_EQ(stamp, at.GetAnchorStamp());
        }
        int result = at.IsValid(true) ? at.PutSiblingAnchor(id(n)) : -1;
        if (result < 0)
            result = at.SetAnchor(beside, id(n)) ? 1 : 0;
        else
            ++made;
        ASSERT_EQ(result, 1) << n;
        HBPosition fresh;
        ASSERT_TRUE(fresh.GetAnchor(beside, id(n))) << n;
        ASSERT_TRUE(fresh.SameAnchor(at)) << n;
        ASSERT_TRUE(Put(at, Key({"f"}), std::string(n % 50, 'y'))) << n;
        HBPosition node;
        ASSERT_TRUE(node.SetAnchor(searched, id(n)));
        ASSERT_TRUE(Put(node, Key({"f"}), std::string(n % 50, 'y')));
    }
    EXPECT_GT(made, order.size() / 4);
    EXPECT_GT(shown, order.size() / 4);
    ExpectSoundTree();
    // Both trees hold the same entries, each node with as many below it.
    const auto dump = [](HBPosition& tree) {
        std::vector<std::string> out;
        tree.GetBegin();
        HBKey<255> key;
        std::string value;
        for (;;) {
            value.clear();
            StringProxy<char> proxy(value);
            const int found = tree.GetNext(key, proxy);
            if (found == HBPosition::kNoEntry) break;
            std::string line(reinterpret_cast<const char*>(key.Bytes()), key.Length() + 1u);
            if (found == HBPosition::kNode) {
                HBPosition node;
                EXPECT_TRUE(node.GetAnchor(tree, key));
                line += " node " + std::to_string(Walk(node).size());
            } else {
                line += " value " + value;
            }
            out.push_back(line);
        }
        return out;
    };
    EXPECT_EQ(dump(beside), dump(searched));
}

// Anchors made below one parent, as sorts and index builds make their lists: runs in key
// order (each landing beside the one before, on pages split many times) and at random,
// between writes and deletes by other positions that split, empty and free the pages the
// last anchor landed on and give them to another subtree. Every anchor lands on its own
// entry, and the tree agrees with a map of what was written.
TEST_F(HBPositionTest, AnchorsMadeInOrderAndAtRandomAgreeWithAMapModel) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QX_SEED replays)");
    std::mt19937 random(seed);
    HBPosition root(mFile.get(), KNull);
    HBPosition tree(root, Key({"tree"}));
    HBPosition other(root, Key({"other"}));
    HBPosition writer(root, Key({"tree"}));
    ASSERT_TRUE(tree.IsValid() && other.IsValid() && writer.IsValid());

    std::map<std::pair<std::string, std::string>, std::string> model;  // [bin, entry] -> block
    std::map<std::string, std::string> others;
    // Long names make a deep index out of few pages.
    auto name = [&](unsigned n) {
        char text[16];
        std::snprintf(text, sizeof text, "%06u", n);
        return std::string(text) + std::string(60, 'n');
    };
    uint32_t mostPages = 0;
    int highestRoot = 0;
    auto block = [&]() {
        std::string v(random() % 4 == 0 ? 100 + random() % 400 : 1 + random() % 30, '\0');
        for (char& c : v) c = static_cast<char>('a' + random() % 26);
        return v;
    };
    // Makes (or finds) the list [bin, entry] by anchoring below tree, then writes its block.
    auto list = [&](const std::string& bin, const std::string& entry) {
        HBPosition at;
        const bool made = at.SetAnchor(tree, Key({bin, entry}));
        const auto it = model.find({bin, entry});
        ASSERT_EQ(made, it == model.end()) << bin << "/" << entry;
        ASSERT_TRUE(at.IsValid());
        HBPosition check(mFile.get(), Key({"tree", bin, entry}));
        ASSERT_TRUE(check.SameAnchor(at)) << bin << "/" << entry;
        const std::string v = block();
        ASSERT_TRUE(Put(at, Key({"b"}), v));
        model[{bin, entry}] = v;
    };
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const unsigned r = random() % 4;
        if (r < 2) {
            // A run in key order past everything in one bin.
            const std::string bin = name(random() % 6);
            unsigned next = 0;
            for (const auto& [k, v] : model)
                if (k.first == bin) next = std::max<unsigned>(next, unsigned(std::stoul(k.second)) + 1);
            const int n = 100 + int(random() % 700);
            for (int i = 0; i < n; ++i) {
                list(bin, name(next));
                next += 1 + random() % 3;
                if (random() % 50 == 0) {
                    // Another position writes beside the run.
                    const std::string k = name(random() % 100000);
                    const std::string v = block();
                    ASSERT_TRUE(Put(other, Key({k}), v));
                    others[k] = v;
                }
                if (HasFatalFailure()) return;
            }
        } else if (r == 2) {
            // At random, some existing.
            for (int i = 0; i < 300; ++i) {
                list(name(random() % 6), name(random() % 3000));
                if (HasFatalFailure()) return;
            }
        } else {
            // Deletes by another position: single lists and whole bins, then others' writes
            // that take the freed pages.
            for (int i = 0; i < 40 && !model.empty(); ++i) {
                auto it = model.begin();
                std::advance(it, random() % model.size());
                if (random() % 20 == 0) {
                    const std::string bin = it->first.first;
                    EXPECT_TRUE(writer.Delete(Key({bin})));
                    for (auto e = model.begin(); e != model.end();) e = e->first.first == bin ? model.erase(e) : std::next(e);
                } else {
                    EXPECT_TRUE(writer.Delete(Key({it->first.first, it->first.second})));
                    model.erase(it);
                }
            }
            for (int i = 0; i < 200; ++i) {
                const std::string k = name(random() % 100000);
                const std::string v = block();
                ASSERT_TRUE(Put(other, Key({k}), v));
                others[k] = v;
            }
        }
        std::string why;
        HTreeStats stats;
        ASSERT_TRUE(CheckTree(*mFile, why, &stats)) << why;
        mostPages = std::max(mostPages, stats.mPages[0]);
        highestRoot = std::max<int>(highestRoot, stats.mRootLevel);
    }
    EXPECT_GT(mostPages, 150u);  // many data pages, and an index of more than one level
    EXPECT_GE(highestRoot, 2);
    for (const auto& [k, v] : model) ASSERT_EQ(Get(tree, Key({k.first, k.second, "b"})), v) << k.first << "/" << k.second;
    for (const auto& [k, v] : others) ASSERT_EQ(Get(other, Key({k})), v) << k;
    Names bins;
    for (const auto& [k, v] : model)
        if (bins.empty() || bins.back() != k.first) bins.push_back(k.first);
    EXPECT_EQ(Walk(tree), bins);
    for (const std::string& bin : bins) {
        HBPosition in(tree, Key({bin}));
        Names entries;
        for (const auto& [k, v] : model)
            if (k.first == bin) entries.push_back(k.second);
        EXPECT_EQ(Walk(in), entries) << bin;
    }
}

// Anchoring below a position that stands where its last step left it, on a page others
// changed or not, lands where anchoring from the top lands, and fails where that fails.
TEST_F(HBPositionTest, GetAnchorFromAWalkedPositionLandsWhereAnchoringFromTheTopLands) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QX_SEED replays)");
    std::mt19937 random(seed);
    HBPosition root(mFile.get(), KNull);
    HBPosition tree(root, Key({"tree"}));
    HBPosition writer(root, Key({"tree"}));
    ASSERT_TRUE(tree.IsValid() && writer.IsValid());
    auto name = [](unsigned n) {
        char text[16];
        std::snprintf(text, sizeof text, "%05u", n);
        return std::string(text) + std::string(40, 'n');
    };
    std::set<unsigned> lists;
    for (unsigned n = 0; n < 1500; n += 1 + random() % 2) {
        HBPosition at;
        ASSERT_TRUE(at.SetAnchor(tree, Key({name(n)})));
        ASSERT_TRUE(Put(at, Key({"b"}), std::string(1 + random() % 60, 'v')));
        lists.insert(n);
    }
    for (int round = 0; round < 3000; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const unsigned r = random() % 10;
        if (r < 3) {
            // The walked position takes a few steps from some entry.
            tree.Get(Key({name(random() % 1500)}));
            HBKey<255> key;
            NullBlobProxy none;
            for (unsigned steps = random() % 4; steps > 0; --steps) tree.GetNext(key, none);
        } else if (r < 5) {
            // Another position changes a list, makes one or deletes one.
            const unsigned n = random() % 1500;
            if (lists.count(n) && random() % 2 == 0) {
                ASSERT_TRUE(writer.Delete(Key({name(n)})));
                lists.erase(n);
            } else {
                HBPosition at;
                ASSERT_EQ(at.SetAnchor(writer, Key({name(n)})), lists.count(n) == 0);  // made when missing
                ASSERT_TRUE(Put(at, Key({"b"}), std::string(1 + random() % 200, 'w')));
                lists.insert(n);
            }
        } else {
            const unsigned n = random() % 1500;
            HBPosition at;
            const bool found = at.GetAnchor(tree, Key({name(n)}));
            ASSERT_EQ(found, lists.count(n) == 1) << name(n);
            if (!found) continue;
            HBPosition check(mFile.get(), Key({"tree", name(n)}));
            ASSERT_TRUE(check.SameAnchor(at)) << name(n);
            ASSERT_EQ(Walk(at), Names{"b"}) << name(n);
        }
    }
    std::string why;
    EXPECT_TRUE(CheckTree(*mFile, why)) << why;
}

TEST_F(HBPositionTest, AFailedGetAnchorLeavesNoPlaceButAllowsAnchoringAgain) {
    HBPosition root(mFile.get(), KNull);
    ASSERT_TRUE(root.PutNode(Key({"a"})));
    HBPosition pos(root, Key({"a"}));
    ASSERT_TRUE(pos.IsValid());
    EXPECT_FALSE(pos.GetAnchor(root, Key({"missing"})));
    EXPECT_FALSE(pos.IsValid());
    EXPECT_EQ(pos.Get(Key({"x"})), HBPosition::kNoEntry);
    EXPECT_TRUE(pos.GetAnchor(root, Key({"a"})));
    EXPECT_TRUE(pos.IsValid());
    ASSERT_TRUE(Put(pos, Key({"x"}), "1"));
    EXPECT_EQ(Get(root, Key({"a"})), "<node>");
    HBPosition check(root, Key({"a"}));
    EXPECT_EQ(Get(check, Key({"x"})), "1");
}

TEST_F(HBPositionTest, ACopyHasItsOwnSlotAndMovesAlone) {
    HBPosition root(mFile.get(), KNull);
    HBPosition a(root, Key({"a"}));
    ASSERT_TRUE(Put(a, Key({"1"}), "one"));
    ASSERT_TRUE(Put(a, Key({"2"}), "two"));
    ASSERT_EQ(Get(a, Key({"1"})), "one");  // current entry: 1

    HBPosition copy(a);
    EXPECT_NE(copy.mLocalId, a.mLocalId);
    EXPECT_TRUE(copy.SameAnchor(a));
    HBKey<255> key;
    NullBlobProxy none;
    ASSERT_EQ(copy.GetNext(key, none), HBPosition::kValue);  // continues from the copied entry
    EXPECT_TRUE(key == Key({"2"}));
    // From a local id too.
    HBPosition byId(a.mLocalId);
    EXPECT_TRUE(byId.SameAnchor(a));
    ASSERT_EQ(byId.GetNext(key, none), HBPosition::kValue);
    EXPECT_TRUE(key == Key({"2"}));

    EXPECT_TRUE(copy.HoistAnchor());
    EXPECT_TRUE(copy.SameAnchor(root));
    EXPECT_TRUE(a.SameAnchor(byId));
    EXPECT_FALSE(a.SameAnchor(root));
    // Assigning to itself changes nothing.
    const uint32_t id = a.mLocalId;
    HBPosition& same = a;
    a = same;
    EXPECT_EQ(a.mLocalId, id);
    EXPECT_EQ(Get(a, Key({"2"})), "two");
    // A copy of a position on another file moves to that file.
    HBPosition elsewhere(&Other(), KNull);
    copy = elsewhere;
    EXPECT_EQ(copy.GetFilePtr(), &Other());
    EXPECT_TRUE(copy.SameAnchor(elsewhere));
}

TEST_F(HBPositionTest, SetAnchorFromAPositionTakesItsCurrentEntry) {
    HBPosition root(mFile.get(), KNull);
    ASSERT_TRUE(root.PutNode(Key({"n"})));
    ASSERT_EQ(root.Get(Key({"n"})), HBPosition::kNode);
    HBPosition pos;
    EXPECT_TRUE(pos.SetAnchor(root));
    HBPosition check(root, Key({"n"}));
    EXPECT_TRUE(pos.SameAnchor(check));
}

TEST_F(HBPositionTest, PutAnchorEmptiesTheNodeAndDeleteRemovesTheSubtree) {
    HBPosition root(mFile.get(), KNull);
    HBPosition a(root, Key({"a"}));
    ASSERT_TRUE(Put(a, Key({"1"}), "one"));
    EXPECT_TRUE(root.PutNodeIfMissing(Key({"a"})) == false);
    EXPECT_EQ(Get(a, Key({"1"})), "one");
    HBPosition b;
    EXPECT_TRUE(b.PutAnchor(root, Key({"a"})));
    EXPECT_EQ(Walk(b), Names{});
    ASSERT_TRUE(Put(b, Key({"2"}), "two"));
    EXPECT_FALSE(root.Delete(Key({"missing"})));
    EXPECT_TRUE(root.Delete(Key({"a"})));
    EXPECT_EQ(root.Get(Key({"a"})), HBPosition::kNoEntry);
    EXPECT_EQ(Walk(root), Names{});
    ExpectSoundTree();
}

TEST_F(HBPositionTest, SafeDeleteIsRefusedWhileAnotherPositionIsAnchoredInside) {
    HBPosition root(mFile.get(), KNull);
    auto inside = std::make_unique<HBPosition>(mFile.get(), Key({"a", "b"}));
    ASSERT_TRUE(Put(*inside, Key({"x"}), "1"));
    EXPECT_FALSE(root.SafeDelete(Key({"a"})));
    EXPECT_EQ(Get(*inside, Key({"x"})), "1");
    // A position that ignores safe deletes does not hold the subtree.
    inside->IgnoreBySafeDelete(true);
    EXPECT_TRUE(root.SafeDelete(Key({"a"})));
    EXPECT_EQ(root.Get(Key({"a"})), HBPosition::kNoEntry);
    // Nor does a position that is gone.
    inside = std::make_unique<HBPosition>(mFile.get(), Key({"a", "b"}));
    inside.reset();
    EXPECT_TRUE(root.SafeDelete(Key({"a"})));
    EXPECT_EQ(root.Get(Key({"a"})), HBPosition::kNoEntry);
    ExpectSoundTree();
}

TEST_F(HBPositionTest, DeleteBelowEmptiesTheAnchorAndKeepsIt) {
    HBPosition a(mFile.get(), Key({"a"}));
    ASSERT_TRUE(Put(a, Key({"1"}), "one"));
    ASSERT_TRUE(a.PutNode(Key({"2"})));
    EXPECT_TRUE(a.DeleteBelow());
    EXPECT_EQ(Walk(a), Names{});
    HBPosition root(mFile.get(), KNull);
    EXPECT_EQ(root.Get(Key({"a"})), HBPosition::kNode);
}

TEST_F(HBPositionTest, GenerateSerialKeyCountsUnderTheAnchorsCounter) {
    HBPosition table(mFile.get(), Key({"t"}));
    HBKey<255> key{std::in_place, 0};
    for (uint64_t n = 1; n <= 3; ++n) {
        ASSERT_TRUE(key.GenerateSerialKey(table));
        EXPECT_TRUE(key == HBSerialKey<10>(n)) << key;
    }
    // The counter is the last key issued, without its count byte; across a class boundary.
    const HBSerialKey<10> last(127);
    ASSERT_TRUE(table.Put(KSerNum, last.Bytes() + 1, last.Length()));
    ASSERT_TRUE(key.GenerateSerialKey(table));
    EXPECT_TRUE(key == HBKey<255>(std::in_place, 3, 2, 0x80, 0x00)) << key;
    EXPECT_EQ(key.GetSerialKeyValue(), 128u);
    // Another anchor has its own counter.
    HBPosition other(mFile.get(), Key({"u"}));
    ASSERT_TRUE(key.GenerateSerialKey(other));
    EXPECT_EQ(key.GetSerialKeyValue(), 1u);
    // A key too small for the next form is refused, and the counter stays.
    HBKey<2> small{std::in_place, 0};
    EXPECT_FALSE(small.GenerateSerialKey(table));
    EXPECT_TRUE(small.IsEmpty());
    ASSERT_TRUE(key.GenerateSerialKey(table));
    EXPECT_EQ(key.GetSerialKeyValue(), 129u);
    // A counter that is no serial key issues nothing.
    ASSERT_TRUE(Put(table, KSerNum, "junk"));
    EXPECT_FALSE(key.GenerateSerialKey(table));
    EXPECT_EQ(key.GetSerialKeyValue(), 129u);
    HBPosition fresh;
    EXPECT_FALSE(key.GenerateSerialKey(fresh));
}

TEST_F(HBPositionTest, TemporaryPositionsOwnDistinctNodesRemovedWithThem) {
    HBPosition temps(mFile.get(), KTemp);
    {
        HBTempPosition first(mFile.get());
        HBTempPosition second(mFile.get());
        ASSERT_TRUE(first.IsValid() && second.IsValid());
        EXPECT_FALSE(first.mTempKey == second.mTempKey);
        ASSERT_TRUE(Put(first, Key({"x"}), "1"));
        ASSERT_TRUE(Put(second, Key({"x"}), "2"));
        EXPECT_EQ(Get(first, Key({"x"})), "1");
        EXPECT_EQ(Walk(temps).size(), 2u);
        second.Disassociate();
        EXPECT_EQ(second.mHBType, 0);
        EXPECT_EQ(Walk(temps).size(), 1u);
    }
    EXPECT_EQ(Walk(temps), Names{});
    ExpectSoundTree();

    // The engine's own temporary file serves a position made without one.
    HBTempPosition onEngine;
    EXPECT_EQ(onEngine.GetFilePtr(), mEngine->mTempFile.get());
    EXPECT_TRUE(Put(onEngine, Key({"x"}), "1"));

    // On a file that is not open nothing is made, and nothing is deleted.
    HBFile closed(PathOf("closed.qx7"));
    HBTempPosition none(&closed);
    EXPECT_EQ(none.mHBType, 0);
    EXPECT_TRUE(none.mTempKey.IsEmpty());
}

TEST_F(HBPositionTest, TemporaryNamesInUseAreSkipped) {
    // The names the counter will hand out next are taken already.
    HBPosition temps(mFile.get(), KTemp);
    HBKey<11> next{std::in_place, 0};
    mFile->GetNextTempKey(next);
    HBKey<11> after = next;
    ASSERT_TRUE(after.IncrementSerialKey(1));
    ASSERT_TRUE(temps.PutNode(after));
    HBTempPosition pos(mFile.get());
    HBKey<11> expected = after;
    ASSERT_TRUE(expected.IncrementSerialKey(1));
    EXPECT_TRUE(pos.mTempKey == expected) << pos.mTempKey;
    EXPECT_EQ(temps.Get(after), HBPosition::kNode);
}

TEST_F(HBPositionTest, ATemporaryPositionMovingToAnotherFileTakesItsNodeAlong) {
    HBTempPosition temp(mFile.get());
    ASSERT_FALSE(temp.mTempKey.IsEmpty());
    HBPosition temps(mFile.get(), KTemp);
    ASSERT_EQ(Walk(temps).size(), 1u);
    // The same name below KTemp of the other file belongs to another temporary position.
    HBTempPosition there(&Other());
    ASSERT_TRUE(there.mTempKey == temp.mTempKey);
    ASSERT_TRUE(Put(there, Key({"x"}), "kept"));

    HBPosition elsewhere(&Other(), KNull);
    ASSERT_TRUE(temp.SetAnchor(elsewhere, Key({"w"})));
    EXPECT_EQ(Walk(temps), Names{});  // its node in the first file is gone
    temp.Disassociate();
    EXPECT_EQ(Get(there, Key({"x"})), "kept");
    ExpectSoundTree(&Other());
}

TEST_F(HBPositionTest, AHostedPositionRefusesWhatTheHostWouldDo) {
    UniversalPath path = PathOf("hosted");
    path.mType = UniversalPath::kType_QXNet;
    HBFile hosted(path);
    ASSERT_EQ(hosted.mHBType, 3);
    HBPosition local(mFile.get(), KNull);
    {
        HBPosition pos;
        pos.CreateRemotePosition(0x1234, &hosted);
        EXPECT_EQ(pos.mHBType, 3);
        EXPECT_EQ(pos.GetFilePtr(), &hosted);
        EXPECT_FALSE(pos.IsValid());
        const HBKey<255> a = Key({"a"});
        // Calls the host would answer: refused as unavailable.
        struct Call {
            const char* name;
            std::function<bool()> run;
        };
        std::string out;
        StringProxy<char> proxy(out);
        HBPosition target;
        for (const Call& call : std::vector<Call>{
                 {"Get", [&] { return pos.Get(a) != 0; }},
                 {"GetInto", [&] { return pos.Get(a, proxy) != 0; }},
                 {"Delete", [&] { return pos.Delete(a); }},
                 {"GetAnchorSelf", [&] { return pos.GetAnchor(pos, a); }},
                 {"SetAnchorSelf", [&] { return pos.SetAnchor(pos, a); }},
                 {"PutAnchorSelf", [&] { return pos.PutAnchor(pos, a); }},
                 {"CopyFromHost", [&] { return local.CopyFrom(pos, a, a, 0, nullptr) != 0; }},
                 {"CopyToHost", [&] { return pos.CopyFrom(local, a, a, 0, nullptr) != 0; }},
             }) {
            hosted.mLastError = 0;
            EXPECT_FALSE(call.run()) << call.name;
            EXPECT_EQ(int(hosted.mLastError), HBPosition::kRemoteUnavailable) << call.name;
        }
        // Local-only operations do nothing.
        HBKey<255> key;
        NullBlobProxy none;
        EXPECT_EQ(pos.GetNext(key, none), 0);
        EXPECT_FALSE(Put(pos, a, "x"));
        EXPECT_FALSE(pos.PutNode(a));
        EXPECT_FALSE(pos.HoistAnchor());
        EXPECT_FALSE(pos.SafeDelete(a));
        EXPECT_FALSE(pos.DeleteBelow());
        EXPECT_FALSE(pos.SameAnchor(local));
        // Its file is not open, so anchoring another position from it leaves that one
        // without a file.
        EXPECT_FALSE(target.SetAnchor(pos, a));
        EXPECT_EQ(target.mHBType, 0);
        EXPECT_EQ(Walk(local), Names{});
        hosted.mLastError = 0;
    }
    // Its id could not be given back to the host.
    EXPECT_EQ(int(hosted.mLastError), HBPosition::kRemoteUnavailable);
}

TEST_F(HBPositionTest, ClosingTheFileLeavesPositionsWithoutAPlace) {
    HBPosition a(mFile.get(), Key({"a"}));
    ASSERT_TRUE(Put(a, Key({"1"}), "one"));
    ASSERT_TRUE(mFile->Close());
    EXPECT_FALSE(a.IsValid());
    EXPECT_EQ(a.Get(Key({"1"})), HBPosition::kNoEntry);
    EXPECT_FALSE(Put(a, Key({"2"}), "two"));
    ASSERT_TRUE(mFile->Open(File::kReadWritePermission));
    EXPECT_TRUE(a.SetAnchorToRoot(mFile.get()));
    EXPECT_TRUE(a.GetAnchor(a, Key({"a"})));
    EXPECT_EQ(Get(a, Key({"1"})), "one");
    a.Invalidate();
    EXPECT_FALSE(a.IsValid(true));
    EXPECT_EQ(a.Get(Key({"1"})), HBPosition::kNoEntry);
}

TEST_F(HBPositionTest, ShallowCopyCopiesNodesDownToTheDepth) {
    HBPosition src(mFile.get(), Key({"src"}));
    HBPosition deep(src, Key({"n", "m"}));
    ASSERT_TRUE(Put(src, Key({"v"}), "value"));
    ASSERT_TRUE(Put(deep, Key({"leaf"}), "leaf"));
    HBPosition shallow(&Other(), KNull), full(&Other(), Key({"full"}));
    EXPECT_TRUE(shallow.ShallowCopyFrom(src, Key({"v"}), 0));
    EXPECT_TRUE(shallow.ShallowCopyFrom(src, Key({"n"}), 0));
    EXPECT_EQ(Get(shallow, Key({"v"})), "value");
    HBPosition n(shallow, Key({"n"}));
    EXPECT_EQ(Walk(n), Names{});
    // The empty key would make this anchor afresh, emptying it.
    ASSERT_TRUE(Put(full, Key({"keep"}), "1"));
    EXPECT_FALSE(full.ShallowCopyFrom(src, KNull, 2));
    EXPECT_EQ(Get(full, Key({"keep"})), "1");
    EXPECT_TRUE(full.ShallowCopyFrom(src, Key({"n"}), 2));
    HBPosition m(&Other(), Key({"full", "n", "m"}));
    EXPECT_EQ(Get(m, Key({"leaf"})), "leaf");
    ExpectSoundTree(&Other());
}


TEST_F(HBPositionTest, CopyFromAnchorReplacesTheNodeWithTheSourceNodeAlsoBetweenSiblings) {
    HBPosition a(mFile.get(), Key({"a"}));
    ASSERT_TRUE(Put(a, Key({"1"}), "one"));
    HBPosition inner(a, Key({"n"}));
    ASSERT_TRUE(Put(inner, Key({"2"}), "two"));
    HBPosition b(mFile.get(), Key({"b"}));
    ASSERT_TRUE(Put(b, Key({"old"}), "gone"));
    EXPECT_NE(b.CopyFromAnchor(a, 0), 0);
    EXPECT_EQ(Get(b, Key({"1"})), "one");
    EXPECT_EQ(Get(b, Key({"old"})), "<none>");
    HBPosition copied(b, Key({"n"}));
    EXPECT_EQ(Get(copied, Key({"2"})), "two");
    EXPECT_EQ(Get(a, Key({"1"})), "one");
    HBPosition far(mFile.get(), Key({"x", "y"}));
    EXPECT_NE(far.CopyFromAnchor(a, 0), 0);
    EXPECT_EQ(Get(far, Key({"1"})), "one");
    ExpectSoundTree();
}

// Stepping the anchor from one node to a sibling lands where anchoring from the top lands,
// whether the sibling is the next node (as a walk through a table's records steps) or not,
// with child lists large and small across pages, at two depths, with short and long
// names, and never on a node of a neighbouring list that has the same name.
TEST_F(HBPositionTest, StepAnchorLandsWhereAnchoringFromTheTopLands) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QX_SEED replays)");
    std::mt19937 random(seed);
    HBPosition root(mFile.get(), KNull);
    // Bin "c" lies a level deeper and names its entries with sub-keys of 20 bytes.
    auto name = [](unsigned n, const std::string& bin = "") {
        char text[8];
        std::snprintf(text, sizeof text, "%05u", n);
        return bin == "c" ? std::string(text) + std::string(15, 'x') : std::string(text);
    };
    auto path = [](const std::string& bin, const std::string& entry) {
        HBKey<255> key = bin == "c" ? Key({"c", "deep"}) : Key({bin});
        EXPECT_TRUE(key.Append(Key({entry})));
        return key;
    };
    // [bin, entry] -> the entry's values by name. The bins use the same entry numbers.
    std::map<std::pair<std::string, std::string>, std::map<std::string, std::string>> model;
    const std::string bins[] = {"a", "b", "c"};
    for (const std::string& bin : bins) {
        std::vector<unsigned> numbers;
        for (unsigned n = 0; n < 400; n += 1 + random() % 2) numbers.push_back(n);
        if (bin == "b") numbers.push_back(400);  // a name only "b" holds
        for (unsigned n : numbers) {
            HBPosition at;
            ASSERT_TRUE(at.SetAnchor(root, path(bin, name(n, bin))));
            auto& values = model[{bin, name(n, bin)}];
            const unsigned count = 1 + random() % 4;
            for (unsigned v = 0; v < count; ++v) {
                std::string value(random() % 8 == 0 ? 100 + random() % 150 : 1 + random() % 40, '\0');
                for (char& c : value) c = static_cast<char>('a' + random() % 26);
                values["v" + std::to_string(v)] = value;
                ASSERT_TRUE(Put(at, Key({"v" + std::to_string(v)}), value));
            }
        }
    }
    ExpectSoundTree();
    auto expectOn = [&](HBPosition& stepped, const std::string& bin, const std::string& entry) {
        HBPosition searched(mFile.get(), path(bin, entry));
        ASSERT_TRUE(searched.IsValid());
        EXPECT_TRUE(stepped.SameAnchor(searched)) << bin << "/" << entry;
        Names names;
        for (const auto& [k, v] : model[{bin, entry}]) {
            names.push_back(k);
            EXPECT_EQ(Get(stepped, Key({k})), v) << bin << "/" << entry << "/" << k;
        }
        EXPECT_EQ(Walk(stepped), names) << bin << "/" << entry;
    };
    for (const std::string& bin : bins) {
        SCOPED_TRACE("bin " + bin);
        std::vector<std::string> entries;
        for (const auto& [k, v] : model)
            if (k.first == bin) entries.push_back(k.second);
        // In order, each entry's sibling the next node; and once past the last.
        HBPosition walker(mFile.get(), path(bin, entries.front()));
        for (size_t i = 1; i < entries.size(); ++i) {
            ASSERT_EQ(walker.StepAnchor(Key({entries[i]})), 1) << entries[i];
            expectOn(walker, bin, entries[i]);
            if (HasFatalFailure()) return;
        }
        // Past the last entry: a name only the other list holds is no sibling.
        EXPECT_EQ(walker.StepAnchor(Key({name(bin == "b" ? 401 : 400, bin)})), 0);
        EXPECT_FALSE(walker.IsValid(true));
        // At random, and to names that are missing (odd gaps, before the first, past the
        // last), from wherever the last step left; one asked to stay is left where it stood
        // by a missing name, and steps on from there.
        HBPosition jumper(mFile.get(), path(bin, entries.front()));
        HBPosition stayer(mFile.get(), path(bin, entries.front()));
        std::string stood = entries.front();
        for (int i = 0; i < 600; ++i) {
            const unsigned n = i % 3 == 0 ? unsigned(std::stoul(stood.substr(0, 5))) + 1 + random() % 3 : random() % 402;
            const std::string entry = name(n, bin);
            const bool there = model.count({bin, entry}) != 0;
            ASSERT_EQ(jumper.StepAnchor(Key({entry})), there ? 1 : 0) << entry;
            if (there) expectOn(jumper, bin, entry);
            else ASSERT_TRUE(jumper.GetAnchor(root, path(bin, entries.front())));
            ASSERT_EQ(stayer.StepAnchor(Key({entry}), true), there ? 1 : 0) << entry;
            if (there) stood = entry;
            expectOn(stayer, bin, stood);
            if (HasFatalFailure()) return;
        }
    }
}

TEST_F(HBPositionTest, ANodeTooDeepForAChildListIsRefusedAndNothingIsMade) {
    HBPosition root(mFile.get(), KNull);
    auto deep = [](int depth) {
        HBKey<255> key{std::in_place, 0};
        for (int i = 0; i < depth; ++i) {
            const unsigned char subkey[] = {2, 'd', static_cast<unsigned char>('a' + i)};
            EXPECT_TRUE(key.Append(subkey, 3));
        }
        return key;
    };
    EXPECT_TRUE(root.PutNode(deep(13)));
    EXPECT_EQ(root.Get(deep(13)), HBPosition::kNode);
    EXPECT_FALSE(root.PutNode(deep(14)));  // a page's deepest level holds no child list
    EXPECT_EQ(root.Get(deep(14)), HBPosition::kNoEntry);
    EXPECT_TRUE(root.Put(deep(14), "x", 1));  // a value there is fine
    EXPECT_FALSE(root.PutNode(deep(14)));
    EXPECT_EQ(root.Get(deep(14)), HBPosition::kValue);
    std::string why;
    EXPECT_TRUE(CheckTree(*mFile, why)) << why;
}

// ---- steps between other positions' writes ----

// A walker steps through the children of "sub" while a writer on the same node changes
// the pages under it; every step must land where a fresh search would.
class HBPositionStepTest : public HBPositionTest {
protected:
    static std::string Name(int i) {
        char name[16];
        std::snprintf(name, sizeof name, "k%03d", i);
        return name;
    }
    // Values long enough that a few hundred entries take several pages.
    static std::string ValueOf(const std::string& name, size_t length = 40) {
        std::string value = name;
        value.resize(length, '.');
        return value;
    }
    void Fill(HBPosition& pos, int count) {
        for (int i = 0; i < count; ++i) {
            ASSERT_TRUE(Put(pos, Key({Name(i)}), ValueOf(Name(i))));
            mModel[Name(i)] = ValueOf(Name(i));
        }
    }
    // One step, as "name=value", or "<end>".
    static std::string Step(HBPosition& pos, bool forward) {
        HBKey<255> key;
        std::string value;
        StringProxy<char> proxy(value);
        const int found = forward ? pos.GetNext(key, proxy) : pos.GetPrev(key, proxy);
        if (found == HBPosition::kNoEntry) return "<end>";
        return std::string(reinterpret_cast<const char*>(key.Bytes() + 2), key.Bytes()[1]) + "=" + value;
    }
    // What a step from after (before) last gives by the model.
    std::string Expected(const std::string& last, bool forward) const {
        if (forward) {
            auto it = mModel.upper_bound(last);
            return it == mModel.end() ? "<end>" : it->first + "=" + it->second;
        }
        auto it = mModel.lower_bound(last);
        if (it == mModel.begin()) return "<end>";
        --it;
        return it->first + "=" + it->second;
    }
    bool PutModel(HBPosition& pos, const std::string& name, const std::string& value) {
        mModel[name] = value;
        return Put(pos, Key({name}), value);
    }
    bool DeleteModel(HBPosition& pos, const std::string& name) {
        const bool had = mModel.erase(name) == 1;
        return pos.Delete(Key({name})) == had;
    }

    std::map<std::string, std::string> mModel;
};

TEST_F(HBPositionStepTest, AStepLandsWhereASearchWouldAfterAnotherPositionsWrite) {
    struct Case {
        const char* what;
        std::function<void(HBPosition&)> change;
    };
    const std::vector<Case> cases = {
        {"nothing", [](HBPosition&) {}},
        {"an insert before the current entry in its page",
         [this](HBPosition& w) { ASSERT_TRUE(PutModel(w, "k049a", "new")); }},
        {"an insert right after the current entry",
         [this](HBPosition& w) { ASSERT_TRUE(PutModel(w, "k050a", "new")); }},
        {"a longer value for the next entry",
         [this](HBPosition& w) { ASSERT_TRUE(PutModel(w, Name(51), std::string(300, 'v'))); }},
        {"the current entry deleted",
         [this](HBPosition& w) { ASSERT_TRUE(DeleteModel(w, Name(50))); }},
        {"the next entry deleted",
         [this](HBPosition& w) { ASSERT_TRUE(DeleteModel(w, Name(51))); }},
        {"splits: the page before fills until the current entry moves",
         [this](HBPosition& w) {
             for (int i = 0; i < 60; ++i)
                 ASSERT_TRUE(PutModel(w, "k04_" + Name(i), std::string(200, char('a' + i % 26))));
         }},
        {"merges: the entries around the current one deleted",
         [this](HBPosition& w) {
             for (int i = 0; i < 300; ++i) {
                 if (i >= 45 && i <= 51) continue;
                 ASSERT_TRUE(DeleteModel(w, Name(i)));
             }
         }},
        {"the cache dropped the file's pages",
         [this](HBPosition&) { ASSERT_TRUE(mEngine->FlushFile(mFile.get(), kFlushRemove)); }},
        {"the node emptied", [this](HBPosition& w) {
             ASSERT_TRUE(w.DeleteBelow());
             mModel.clear();
         }},
    };
    for (bool forward : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (forward ? ", forward" : ", backward"));
            HBPosition root(mFile.get(), KNull);
            ASSERT_TRUE(root.PutNode(Key({"sub"})));
            HBPosition walker(root, Key({"sub"}));
            HBPosition writer(root, Key({"sub"}));
            mModel.clear();
            Fill(writer, 300);
            // To the entry k050, from the end it starts at.
            forward ? walker.GetBegin() : walker.GetEnd();
            std::string last;
            for (int i = 0; i < (forward ? 51 : 250); ++i) last = Step(walker, forward);
            ASSERT_EQ(last, Name(50) + "=" + ValueOf(Name(50)));
            c.change(writer);
            if (HasFatalFailure()) return;
            std::string at = Name(50);
            for (int i = 0; i < 400; ++i) {
                const std::string step = Step(walker, forward);
                ASSERT_EQ(step, Expected(at, forward)) << "step " << i;
                if (step == "<end>") break;
                at = step.substr(0, step.find('='));
            }
            ExpectSoundTree();
        }
    }
}

// Walkers in both directions, a writer and cache flushes, interleaved at random; every
// step agrees with the map. QX_TREE_SEED picks another seed.
TEST_F(HBPositionStepTest, WalkersAgreeWithAMapWhileAnotherPositionWrites) {
    const unsigned seed = getenv("QX_TREE_SEED") ? unsigned(atoi(getenv("QX_TREE_SEED"))) : 20261216;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    HBPosition root(mFile.get(), KNull);
    HBPosition writer(root, Key({"sub"}));
    Fill(writer, 200);
    struct Walker {
        std::unique_ptr<HBPosition> pos;
        bool forward;
        std::string last;  // the last key reported; "" before the first
        bool done = false;
    };
    std::vector<Walker> walkers;
    for (bool forward : {true, true, false}) walkers.push_back({std::make_unique<HBPosition>(root, Key({"sub"})), forward, ""});
    auto restart = [](Walker& w) {
        w.forward ? w.pos->GetBegin() : w.pos->GetEnd();
        w.last = w.forward ? "" : "\xFF";
        w.done = false;
    };
    for (Walker& w : walkers) restart(w);
    for (int round = 0; round < 6000; ++round) {
        const unsigned action = random() % 100;
        if (action < 55) {
            Walker& w = walkers[random() % walkers.size()];
            const std::string step = Step(*w.pos, w.forward);
            const std::string expected = w.done ? "<end>" : Expected(w.last, w.forward);
            ASSERT_EQ(step, expected) << "round " << round << ", after " << w.last;
            if (step == "<end>") {
                w.done = true;
                if (random() % 2) restart(w);
            } else {
                w.last = step.substr(0, step.find('='));
            }
        } else if (action < 80) {
            const std::string name = Name(int(random() % 400));
            ASSERT_TRUE(PutModel(writer, name, ValueOf(name, 1 + random() % 400))) << name;
        } else if (action < 97) {
            const std::string name = Name(int(random() % 400));
            ASSERT_TRUE(DeleteModel(writer, name)) << name;
        } else if (action < 99) {
            ASSERT_TRUE(mEngine->FlushFile(mFile.get(), kFlushRemove));
        } else {
            ExpectSoundTree();
        }
    }
    ExpectSoundTree();
}

// Positions of one file in two threads: a walker's keys rise strictly on every pass while
// the writer changes the entries under it, and a last walk gives the writer's entries.
TEST_F(HBPositionStepTest, AWalkerInOneThreadStepsInOrderWhileAnotherThreadWrites) {
    HBPosition root(mFile.get(), KNull);
    HBPosition writer(root, Key({"sub"}));
    Fill(writer, 200);
    std::atomic<bool> done{false};
    std::atomic<int> disorder{0};
    std::thread walking([&] {
        HBPosition walker(root, Key({"sub"}));
        while (!done.load()) {
            walker.GetBegin();
            std::string last;
            for (int i = 0; i < 1000; ++i) {
                const std::string step = Step(walker, true);
                if (step == "<end>") break;
                const std::string name = step.substr(0, step.find('='));
                if (!last.empty() && name <= last) ++disorder;
                last = name;
            }
        }
    });
    std::mt19937 random(5);
    for (int i = 0; i < 3000; ++i) {
        const std::string name = Name(int(random() % 300));
        if (random() % 3 == 0)
            EXPECT_TRUE(DeleteModel(writer, name)) << name;
        else
            EXPECT_TRUE(PutModel(writer, name, ValueOf(name, 1 + random() % 300))) << name;
    }
    done = true;
    walking.join();
    EXPECT_EQ(disorder.load(), 0);
    HBPosition walker(root, Key({"sub"}));
    walker.GetBegin();
    for (const auto& [name, value] : mModel) ASSERT_EQ(Step(walker, true), name + "=" + value);
    EXPECT_EQ(Step(walker, true), "<end>");
    ExpectSoundTree();
}

// One thread's walks both ways and its reads from the top (a reader's descent taken up
// from its last one, and one from the top) against its map, while it edits its own
// entries and another thread's puts and deletes on both sides of them split and merge the
// pages and index entries around them. QX_TREE_SEED picks another seed.
TEST_F(HBPositionStepTest, WalksAndReadsAgreeWithAMapWhileAnotherThreadSplitsAndMergesAround) {
    const unsigned seed = getenv("QX_TREE_SEED") ? unsigned(atoi(getenv("QX_TREE_SEED"))) : TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    HBPosition root(mFile.get(), KNull);
    HBPosition mine(root, Key({"m", "t"}));
    Fill(mine, 300);
    // Entries on both sides, beside this thread's in the same parent, enough for two levels
    // of index pages above the data pages.
    HBPosition before(root, Key({"m", "s"})), after(root, Key({"m", "u"}));
    for (int i = 0; i < 2000; ++i)
        for (HBPosition* side : {&before, &after}) ASSERT_TRUE(Put(*side, Key({Name(i)}), ValueOf(Name(i), 350)));
    HFrame* top = mEngine->PinPage(0, mFile.get(), 1, 0, nullptr);
    ASSERT_NE(top, nullptr);
    EXPECT_GE(top->GetLevel(), 2);
    mEngine->UnpinPage(0, top, false);
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::thread writing([&] {
        std::mt19937 other(seed + 1);
        while (!done.load()) {
            HBPosition& side = other() % 2 ? before : after;
            const std::string name = Name(int(other() % 2400));
            const bool ok = other() % 3 == 0 ? (side.Delete(Key({name})), true)
                                              : Put(side, Key({name}), ValueOf(name, 1 + other() % 700));
            if (!ok) ++failures;
        }
    });
    // A read from the top of the file by a reader: "name=value", or "<none>".
    const auto read = [&](const std::string& name) {
        HBBulkPosition reader;
        if (!reader.GrabRoot(mFile.get())) return std::string("<no grab>");
        std::string value;
        StringProxy<char> proxy(value);
        const bool anchored = reader.Anchor(Key({"m", "t"}));
        const int found = anchored ? reader.Find(Key({name}), proxy) : HBPosition::kNoEntry;
        reader.Release();
        return found == HBPosition::kValue ? name + "=" + value : std::string("<none>");
    };
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        for (int e = 0; e < 20; ++e) {
            const std::string name = Name(int(random() % 400));
            if (random() % 3 == 0) ASSERT_TRUE(DeleteModel(mine, name)) << name;
            else ASSERT_TRUE(PutModel(mine, name, ValueOf(name, 1 + random() % 300))) << name;
        }
        for (bool forward : {true, false}) {
            HBPosition walker(root, Key({"m", "t"}));
            forward ? walker.GetBegin() : walker.GetEnd();
            std::vector<std::string> walked, expected;
            for (std::string step; (step = Step(walker, forward)) != "<end>" && walked.size() <= mModel.size();)
                walked.push_back(step);
            for (const auto& [name, value] : mModel) expected.push_back(name + "=" + value);
            if (!forward) std::reverse(expected.begin(), expected.end());
            ASSERT_EQ(walked, expected) << (forward ? "forward" : "backward");
        }
        for (int r = 0; r < 30; ++r) {
            const std::string name = Name(int(random() % 420));
            const auto it = mModel.find(name);
            const std::string expected = it == mModel.end() ? "<none>" : name + "=" + it->second;
            HPosInfo::UseDescentMemo(false);
            const std::string top = read(name);
            HPosInfo::UseDescentMemo(true);
            ASSERT_EQ(top, expected) << "from the top";
            ASSERT_EQ(read(name), expected) << "taken up";
            ASSERT_EQ(read(name), expected) << "taken up again";
        }
    }
    done = true;
    writing.join();
    EXPECT_EQ(failures.load(), 0);
    ExpectSoundTree();
}

// A smaller cache gives back frames: a position whose page was in one of them finds the
// page again instead of reading the frame that is gone.
TEST_F(HBPositionStepTest, AStepAfterTheCacheShrankFindsItsPageAgain) {
    HBPosition root(mFile.get(), KNull);
    HBPosition writer(root, Key({"sub"}));
    Fill(writer, 100);
    HBPosition walker(root, Key({"sub"}));
    walker.GetBegin();
    ASSERT_EQ(Step(walker, true), Name(0) + "=" + ValueOf(Name(0)));
    const size_t frames = mEngine->FrameCount();
    mEngine->SetCacheSize(2 * CacheKiB());
    ASSERT_GT(mEngine->FrameCount(), frames + 10);
    // The walker's page comes back in a frame past the old count.
    ASSERT_TRUE(mEngine->FlushFile(mFile.get(), kFlushRemove));
    mEngine->mClockHand = static_cast<uint32_t>(frames + 5);
    ASSERT_EQ(Step(walker, true), Name(1) + "=" + ValueOf(Name(1)));
    mEngine->SetCacheSize(CacheKiB());
    ASSERT_EQ(mEngine->FrameCount(), frames);
    for (int i = 2; i < 100; ++i) ASSERT_EQ(Step(walker, true), Name(i) + "=" + ValueOf(Name(i)));
    EXPECT_EQ(Step(walker, true), "<end>");
}

}  // namespace
}  // namespace Quarn::TreeTest
