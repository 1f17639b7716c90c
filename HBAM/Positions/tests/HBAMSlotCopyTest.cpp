#include "HBAM/Positions/HBAMSlotCopy.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Pages/HPage.h"
#include "HBAM/Positions/HBAM.h"
#include "HBAM/Positions/HBAMSlot.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Tree/HNodeEdit.h"
#include "HBAM/Tree/HPageLayer.h"
#include "HBAM/Tree/HTreeCheck.h"
#include "HBAM/Tree/HTreeUtil.h"
#include "HBAM/Tree/tests/SlotFileTest.h"
#include "Support/Runtime/BlobProxy.h"

namespace Quarn::TreeTest {
namespace {

// What a sub-tree holds: each entry by its key (raw key bytes below the anchor), "N" for a
// node, "V" and the value for a value.
using Content = std::map<std::string, std::string>;


class HBAMSlotCopyTest : public SlotFileTest {
protected:
    uint32_t SlotOn(HBFile& file) {
        const uint32_t id = HBAM::GetNewHBAM(&file);
        HBAM::SlotOf(id)->S_SetupRootId(&file);
        mIds.push_back(id);
        return id;
    }
    HBAMSlot& S(uint32_t id) { return *HBAM::SlotOf(id); }

    // Walks below a slot's anchor with the plain stepping operations.
    void Dump(uint32_t id, const std::string& path, Content& out) {
        HBAMSlot& slot = S(id);
        slot.S_GetBegin(false);
        unsigned char key[256];
        for (;;) {
            std::string value;
            StringProxy<char> proxy(value);
            bool isValue = false;
            if (!slot.S_Next(key, proxy, &isValue, false)) break;
            std::string full = path;
            full.append(reinterpret_cast<const char*>(key + 1), key[0]);
            if (isValue) {
                out[full] = "V" + value;
                continue;
            }
            out[full] = "N";
            const uint32_t child = HBAM::GetNewHBAM(slot.mFile);
            ASSERT_TRUE(slot.S_SetPtr(child, false));
            Dump(child, full, out);
            HBAM::FreeLocalID(child);
        }
    }
    Content DumpOf(uint32_t id) {
        Content out;
        Dump(id, "", out);
        return out;
    }

    // Stores content through a slot: nodes first (keys sort before their entries).
    void Store(uint32_t id, const Content& content) {
        for (const auto& [key, what] : content) {
            std::string k = std::string(1, static_cast<char>(key.size())) + key;
            const auto* bytes = reinterpret_cast<const unsigned char*>(k.data());
            if (what == "N") {
                ASSERT_TRUE(S(id).S_PutHierarchy(bytes, false));
            } else {
                std::string value = what.substr(1);
                StringProxy<char> proxy(value);
                ASSERT_TRUE(S(id).S_Put(bytes, static_cast<unsigned short>(value.size()), proxy, false));
            }
        }
    }

    // The source's content below the node from in the fixture's file, the destination's
    // below the node to in target: slots at both nodes' parents and on both nodes.
    struct Nodes {
        uint32_t s, d, sBelow, dBelow;
        HBKey<255> from, to;
    };
    Nodes StoreBoth(HBFile& target, const std::string& from, const Content& source, const std::string& to,
                    const Content& destination) {
        Nodes n{SlotOn(*mFile), SlotOn(target), SlotOn(*mFile), SlotOn(target), Key({from}), Key({to})};
        const auto bytes = [](const std::string& name) {
            const HBKey<255> key = Key({name});
            return std::string(reinterpret_cast<const char*>(key.Bytes() + 1), key.Length());
        };
        Store(n.s, {{bytes(from), "N"}});
        Store(n.d, {{bytes(to), "N"}});
        EXPECT_TRUE(S(n.s).S_GetPtr(Key({from}).Bytes(), n.sBelow, false));
        EXPECT_TRUE(S(n.d).S_GetPtr(Key({to}).Bytes(), n.dBelow, false));
        Store(n.sBelow, source);
        Store(n.dBelow, destination);
        return n;
    }
    // Both stored below nodes named after the seed, and the source copied over the
    // destination.
    Nodes CopiedOver(HBFile& target, unsigned seed, const Content& source, const Content& destination) {
        const Nodes n = StoreBoth(target, "src" + std::to_string(seed), source, "dst" + std::to_string(seed), destination);
        EXPECT_EQ(S(n.s).S_MakeCopy(n.from.Bytes(), n.d, n.to.Bytes(), 0, nullptr), 1);
        return n;
    }

    // Every page of the file as it would be stored.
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

    std::string PackOf(uint32_t id) {
        std::string packed;
        EXPECT_EQ(HBAMSlotCopy::Pack(id, packed).Code(), 0);
        return packed;
    }

    // Packs from where the slot stands, in chunks of at most capacity bytes, until a call
    // reports the run complete.
    std::vector<std::string> PackChunks(uint32_t id, short capacity, short depth = 0) {
        std::vector<std::string> chunks;
        std::vector<unsigned char> buffer(static_cast<size_t>(capacity));
        for (int call = 0; call < 100000; ++call) {
            short fill = 0;
            const int done = HBAMSlot::S_SlotPack(buffer.data(), &fill, capacity, &depth, id);
            EXPECT_GE(done, 0);
            if (done < 0 || (done == 0 && fill == 0)) break;
            chunks.emplace_back(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(fill));
            if (done == 1) return chunks;
        }
        ADD_FAILURE() << "the run did not complete";
        return chunks;
    }

    // Unpacks chunk by chunk below the slot: the result of each call.
    std::vector<int> UnpackChunks(const std::vector<std::string>& chunks, uint32_t id, HBKey<255>& path) {
        std::vector<int> results;
        for (const std::string& chunk : chunks)
            results.push_back(HBAMSlot::S_SlotUnpack(reinterpret_cast<const unsigned char*>(chunk.data()), 0,
                                                     static_cast<short>(chunk.size()), path, id));
        return results;
    }
};

std::string Joined(const std::vector<std::string>& chunks) {
    std::string all;
    for (const std::string& c : chunks) all += c;
    return all;
}

// Key bytes (without the count byte) of sub-keys.
std::string K(std::initializer_list<std::string_view> subkeys) {
    HBKey<255> key = Key(subkeys);
    return std::string(reinterpret_cast<const char*>(key.Bytes() + 1), key.Length());
}

// A random tree: up to depth levels, values of the lengths that take each data form.
void RandomTree(std::mt19937& rng, const std::string& path, int depth, Content& out) {
    static const unsigned kLengths[] = {0, 1, 2, 3, 4, 6, 8, 9, 255, 256, 700, 1000};
    const int entries = static_cast<int>(rng() % 6);
    for (int i = 0; i < entries; ++i) {
        std::string sub(1 + rng() % (rng() % 4 == 0 ? 40 : 3), '\0');
        for (char& c : sub) c = static_cast<char>(rng() % 256);
        std::string full = path + std::string(1, static_cast<char>(sub.size())) + sub;
        if (out.count(full)) continue;
        if (depth > 0 && rng() % 3 == 0) {
            out[full] = "N";
            RandomTree(rng, full, depth - 1, out);
        } else {
            std::string value(kLengths[rng() % std::size(kLengths)], '\0');
            for (char& c : value) c = static_cast<char>(rng());
            out[full] = "V" + value;
        }
    }
}

TEST_F(HBAMSlotCopyTest, PackThenUnpackIntoAnotherFileGivesTheSameContent) {
    for (uint32_t seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        Content model;
        // A chain of nested nodes as deep as a page's levels allow, and a wide random tree.
        std::string deep;
        for (int level = 0; level < 13; ++level) {
            deep += K({"d" + std::to_string(level)});
            model[deep] = "N";
        }
        model[deep + K({"leaf"})] = "Vbottom";
        RandomTree(rng, "", 5, model);
        const uint32_t source = SlotOn(*mFile);
        Store(source, model);
        // A value larger than one node, stored in its sub-tree form.
        std::string big(20000, '\0');
        for (char& c : big) c = static_cast<char>(rng());
        {
            HBPosition position(mFile.get(), KNull);
            ASSERT_TRUE(position.Put(Key({"big"}), big.data(), static_cast<uint32_t>(big.size())));
        }
        const Content before = DumpOf(source);
        ASSERT_GT(before.size(), model.size());

        const std::string packed = PackOf(source);
        const uint32_t target = SlotOn(Other());
        ASSERT_EQ(HBAMSlotCopy::Unpack(packed, target).Code(), 0);
        EXPECT_EQ(DumpOf(target), before);
        EXPECT_EQ(PackOf(target), packed);
        HBPosition readBack(&Other(), KNull);
        std::string got;
        StringProxy<char> proxy(got);
        EXPECT_NE(readBack.Get(Key({"big"}), proxy), 0);
        EXPECT_EQ(got, big);
        std::string why;
        EXPECT_TRUE(CheckTree(Other(), why)) << why;

        // Fresh files for the next seed.
        S(source).S_DeleteBelow(false);
        S(target).S_DeleteBelow(false);
    }
}

TEST_F(HBAMSlotCopyTest, EmptyHierarchyPacksToBeginAndEnd) {
    EXPECT_EQ(PackOf(mId), std::string("\x80\x40", 2));
    EXPECT_EQ(HBAMSlotCopy::Unpack(std::string("\x80\x40", 2), mId).Code(), 0);
    EXPECT_TRUE(DumpOf(mId).empty());
}

// Record bytes typed from the page layout: a value "v" of length 1 under sub-key "a", a
// node "n" with one value below it.
TEST_F(HBAMSlotCopyTest, PackedFormIsTheNodeLayout) {
    Store(mId, {{K({"a"}), "Vv"}, {K({"n"}), "N"}, {K({"n", "xyzw"}), "V"}});
    const std::string expected = std::string("\x80", 1) + "\x01" "a" "v" + "\x20" "n" + std::string("\x80", 1) +
                                 "\x18\x04" "xyzw" + std::string("\x40\x40", 2);
    EXPECT_EQ(PackOf(mId), expected);
}

TEST_F(HBAMSlotCopyTest, BadPackedBytesAreRefusedAndChangeNothing) {
    const Content existing = {{K({"keep"}), "Vold"}, {K({"n"}), "N"}, {K({"n", "x"}), "V1"}};
    Store(mId, existing);
    const std::string good = PackOf(mId);
    const std::string B("\x80", 1), E("\x40", 1);
    struct Case {
        const char* what;
        std::string bytes;
    };
    std::vector<Case> cases = {
        {"empty", ""},
        {"no begin", "\x01" "a" "v" + E},
        {"no end", B + "\x01" "a" "v"},
        {"trailing bytes", B + E + "\x01"},
        {"extra end", B + E + E},
        {"keys out of order", B + "\x01" "b" "v" + "\x01" "a" "v" + E},
        {"duplicate key", B + "\x01" "a" "v" + "\x01" "a" "w" + E},
        {"marker sub-key", B + std::string("\x18\x00\x01", 3) + E},
        {"node with a value", B + "\x21" "n" "v" + B + E + E},
        {"node without its hierarchy", B + "\x20" "n" + "\x01" "a" "v" + E},
        {"begin without node", B + B + E + E},
        {"both marker bits", B + "\xC0" + E},
        {"begin with more bits", B + "\x81" + E},
        {"key length past the bytes", B + "\x18\xFF" "ab" + E},
        {"value length past the bytes", B + std::string("\x07" "a" "\x10\x00" "abc", 7) + E},
        {"short value length", B + "\x06" "a" "\x05" "ab"},
    };
    // A key longer than 255 bytes: nodes nested under sub-keys of 100 bytes.
    std::string longKey = B;
    for (int i = 0; i < 3; ++i) longKey += "\x38\x64" + std::string(100, 'k') + B;
    longKey += E + E + E + E;
    cases.push_back({"key past 255 bytes", longKey});
    // Deeper than a page's levels.
    std::string tooDeep = B;
    for (int i = 0; i < 14; ++i) tooDeep += "\x20" "n" + B;
    tooDeep += std::string(15, '\x40');
    cases.push_back({"nodes past the levels of a page", tooDeep});
    // A value that does not fit beside its path in a page.
    cases.push_back({"value too large for a page", B + "\x07" "a" "\x0F\xA0" + std::string(4000, 'v') + E});
    for (size_t cut = 0; cut < good.size(); ++cut) cases.push_back({"truncated", good.substr(0, cut)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(HBAMSlotCopy::Unpack(c.bytes, mId).Code(), HBAMSlotCopy::kBadPacked);
        EXPECT_EQ(DumpOf(mId), existing);
        std::string canonical;
        EXPECT_FALSE(HBAMSlotCopy::Canonical(c.bytes, canonical));
    }
    std::string why;
    EXPECT_TRUE(CheckTree(*mFile, why)) << why;
}

TEST_F(HBAMSlotCopyTest, UnpackMergesIntoNodesAlreadyThereAndAcceptsLongerForms) {
    Store(mId, {{K({"n"}), "N"}, {K({"n", "old"}), "Vx"}, {K({"v"}), "Vplain"}});
    const std::string B("\x80", 1), E("\x40", 1);
    // "n" gets a new entry; "v" becomes a node; "w" takes a 1-byte value in the length form
    // and a 2-byte sub-key in the length-byte form.
    const std::string run = B + "\x20" "n" + B + "\x09" "ne" "y" + E + "\x20" "v" + B + E + "\x1E\x02" "wq" "\x01" "z" + E;
    ASSERT_EQ(HBAMSlotCopy::Unpack(run, mId).Code(), 0);
    const Content expected = {{K({"n"}), "N"},       {K({"n", "ne"}), "Vy"}, {K({"n", "old"}), "Vx"},
                              {K({"v"}), "N"},       {K({"wq"}), "Vz"}};
    EXPECT_EQ(DumpOf(mId), expected);
    std::string canonical;
    ASSERT_TRUE(HBAMSlotCopy::Canonical(run, canonical));
    EXPECT_EQ(canonical, B + "\x20" "n" + B + "\x09" "ne" "y" + E + "\x20" "v" + B + E + "\x09" "wq" "z" + E);
}

TEST_F(HBAMSlotCopyTest, MakeCopyMakesTheDestinationEqualToTheSource) {
    const Content source = {
        {K({"same"}), "Vnew"},         {K({"h"}), "N"},          {K({"h", "a"}), "V1"},   {K({"h", "deep"}), "N"},
        {K({"h", "deep", "z"}), "Vz"}, {K({"toNode"}), "N"},     {K({"toNode", "c"}), "Vc"},
        {K({"toValue"}), "Vv"},        {K({"onlySource"}), "Vs"},
    };
    const Content destination = {
        {K({"same"}), "Vold"},     {K({"h"}), "N"},           {K({"h", "a"}), "Vstale"}, {K({"h", "b"}), "Vgone"},
        {K({"h", "deep"}), "N"},   {K({"h", "deep", "y"}), "Vgone"}, {K({"toNode"}), "Vplain"},
        {K({"toValue"}), "N"},     {K({"toValue", "q"}), "Vgone"},   {K({"aaOnlyDest"}), "Vgone"},
        {K({"zzOnlyDest"}), "N"},  {K({"zzOnlyDest", "q"}), "Vgone"},
    };
    const uint32_t s = SlotOn(*mFile), d = SlotOn(Other());
    Store(s, {{K({"src"}), "N"}});
    Store(d, {{K({"dst"}), "N"}});
    const uint32_t sBelow = SlotOn(*mFile), dBelow = SlotOn(Other());
    ASSERT_TRUE(S(s).S_GetPtr(Key({"src"}).Bytes(), sBelow, false));
    ASSERT_TRUE(S(d).S_GetPtr(Key({"dst"}).Bytes(), dBelow, false));
    Store(sBelow, source);
    Store(dBelow, destination);
    EXPECT_EQ(S(s).S_MakeCopy(Key({"src"}).Bytes(), d, Key({"dst"}).Bytes(), 0, nullptr), 1);
    EXPECT_EQ(DumpOf(dBelow), source);
    EXPECT_EQ(DumpOf(sBelow), source);
    std::string why;
    EXPECT_TRUE(CheckTree(Other(), why)) << why;

    // Within one file, to a new key.
    EXPECT_EQ(S(s).S_MakeCopy(Key({"src"}).Bytes(), s, Key({"copy"}).Bytes(), 0, nullptr), 1);
    const uint32_t copyBelow = SlotOn(*mFile);
    ASSERT_TRUE(S(s).S_GetPtr(Key({"copy"}).Bytes(), copyBelow, false));
    EXPECT_EQ(DumpOf(copyBelow), source);
    EXPECT_TRUE(CheckTree(*mFile, why)) << why;
}

// Levels wider than one page and than one batch of the copy's reads: entries only the
// source has, only the destination has, and in both as the same or another kind, so that
// the writes land between the entries a read has taken but not yet merged.
TEST_F(HBAMSlotCopyTest, MakeCopyOfWideLevelsMakesTheDestinationEqualToTheSource) {
    static const unsigned kLengths[] = {0, 1, 2, 4, 8, 9, 40, 255, 300};
    for (const unsigned seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        auto value = [&] {
            std::string v(kLengths[rng() % std::size(kLengths)], '\0');
            for (char& c : v) c = static_cast<char>(rng());
            return "V" + v;
        };
        Content source, destination;
        for (int i = 0; i < 400; ++i) {
            const std::string key = K({"k" + std::to_string(1000 + i)});
            const unsigned where = rng() % 4;  // 0 source only, 1 destination only, 2-3 both
            for (Content* side : {&source, &destination}) {
                if ((where == 0 && side == &destination) || (where == 1 && side == &source)) continue;
                if (rng() % 5 == 0) {
                    (*side)[key] = "N";
                    RandomTree(rng, key, 2, *side);
                } else {
                    (*side)[key] = value();
                }
            }
        }
        HBFile& target = seed % 2 == 0 ? *mFile : Other();  // within one file, or between two
        const Nodes n = CopiedOver(target, seed, source, destination);
        const uint32_t sBelow = n.sBelow, dBelow = n.dBelow;
        EXPECT_EQ(DumpOf(dBelow), source);
        EXPECT_EQ(DumpOf(sBelow), source);
        std::string why;
        EXPECT_TRUE(CheckTree(target, why)) << why;
    }
}

// A copy onto a destination that mostly holds the source already (an edited record written
// back over the one it was copied from): values equal byte for byte beside values that
// differ in a byte, in length, or only by being empty, nodes that became values of the same
// bytes and back, and entries on one side only; the destination ends equal to the source,
// in one file and between two, and a second copy finds nothing left to change.
TEST_F(HBAMSlotCopyTest, MakeCopyOverAMostlyEqualDestinationMakesItEqualToTheSource) {
    static const unsigned kLengths[] = {0, 1, 2, 4, 9, 40, 255, 300, 900};
    for (const unsigned seed : {11u, 12u, 13u, 14u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        Content source, destination;
        for (int i = 0; i < 300; ++i) {
            const std::string key = K({"f" + std::to_string(1000 + i)});
            std::string v(kLengths[rng() % std::size(kLengths)], '\0');
            for (char& c : v) c = static_cast<char>(rng());
            source[key] = "V" + v;
            switch (rng() % 10) {
                case 0:  // a byte changed
                    if (!v.empty()) v[rng() % v.size()] ^= 1;
                    destination[key] = "V" + v;
                    break;
                case 1:  // one byte longer
                    destination[key] = "V" + v + "x";
                    break;
                case 2:  // a node of the same bytes' key, with entries below
                    destination[key] = "N";
                    destination[K({"f" + std::to_string(1000 + i), "below"})] = "V" + v;
                    break;
                case 3:  // the source's is a node, the destination's a value
                    source[key] = "N";
                    source[K({"f" + std::to_string(1000 + i), "c"})] = "V" + v;
                    destination[key] = "V" + v;
                    break;
                case 4:  // the source's only
                    break;
                case 5:  // the destination's only, beside it
                    destination[key] = "V" + v;
                    destination[K({"f" + std::to_string(1000 + i) + "d"})] = "Vd";
                    break;
                default:  // the same
                    destination[key] = "V" + v;
            }
        }
        HBFile& target = seed % 2 == 0 ? *mFile : Other();  // within one file, or between two
        const Nodes n = CopiedOver(target, seed, source, destination);
        const uint32_t sBelow = n.sBelow, dBelow = n.dBelow;
        EXPECT_EQ(DumpOf(dBelow), source);
        // Written out, then copied again: no page of the destination's file changes.
        ASSERT_TRUE(target.Flush());
        ASSERT_EQ(target.mDirtyFrames, nullptr);
        ASSERT_EQ(S(n.s).S_MakeCopy(n.from.Bytes(), n.d, n.to.Bytes(), 0, nullptr), 1);
        EXPECT_EQ(target.mDirtyFrames, nullptr);
        EXPECT_EQ(DumpOf(dBelow), source);
        EXPECT_EQ(DumpOf(sBelow), source);
        std::string why;
        EXPECT_TRUE(CheckTree(target, why)) << why;
    }
}

// A copy whose destination entry is missing, a plain value or an empty node (the copy
// makes the node and writes into it without reading it) beside one onto a node that holds
// entries: wide levels spanning pages, nodes below nodes; the destination ends equal to the
// source and the entries beside the destination are left as they were.
TEST_F(HBAMSlotCopyTest, MakeCopyOntoAMissingValueOrEmptyNodeGivesTheSourceWhole) {
    struct Case {
        const char* what;
        const char* destination;  // "missing", "value", "empty" or "full"
    };
    const Case cases[] = {{"missing", "missing"}, {"a value", "value"}, {"an empty node", "empty"}, {"a node", "full"}};
    unsigned seed = 30;
    for (const Case& c : cases) {
        for (const bool twoFiles : {false, true}) {
            ++seed;
            SCOPED_TRACE(std::string(c.what) + (twoFiles ? ", between two files" : ", in one file"));
            std::mt19937 rng(seed);
            Content source;
            for (int i = 0; i < 300; ++i) {
                const std::string key = K({"r" + std::to_string(1000 + i)});
                if (rng() % 4 == 0) {
                    source[key] = "N";
                    RandomTree(rng, key, 2, source);
                } else {
                    std::string v(rng() % 3 == 0 ? 200 : rng() % 12, '\0');
                    for (char& ch : v) ch = static_cast<char>(rng());
                    source[key] = "V" + v;
                }
            }
            HBFile& target = twoFiles ? Other() : *mFile;
            const uint32_t s = SlotOn(*mFile), d = SlotOn(target);
            const std::string from = "src" + std::to_string(seed), to = "dst" + std::to_string(seed);
            const std::string before = "a" + to, after = "z" + to;
            Store(s, {{K({from}), "N"}});
            const uint32_t sBelow = SlotOn(*mFile);
            ASSERT_TRUE(S(s).S_GetPtr(Key({from}).Bytes(), sBelow, false));
            Store(sBelow, source);
            // Neighbours on both sides of the destination, which the copy must leave alone.
            Store(d, {{K({before}), "Vleft"}, {K({after}), "N"}, {K({after, "x"}), "Vright"}});
            const std::string kind = c.destination;
            if (kind == "value") Store(d, {{K({to}), "Vplain"}});
            if (kind == "empty" || kind == "full") Store(d, {{K({to}), "N"}});
            if (kind == "full") {
                const uint32_t dBelow = SlotOn(target);
                ASSERT_TRUE(S(d).S_GetPtr(Key({to}).Bytes(), dBelow, false));
                Store(dBelow, {{K({"r1000"}), "Vold"}, {K({"gone"}), "N"}, {K({"gone", "q"}), "Vq"}});
            }
            ASSERT_EQ(S(s).S_MakeCopy(Key({from}).Bytes(), d, Key({to}).Bytes(), 0, nullptr), 1);
            const uint32_t dBelow = SlotOn(target);
            ASSERT_TRUE(S(d).S_GetPtr(Key({to}).Bytes(), dBelow, false));
            EXPECT_EQ(DumpOf(dBelow), source);
            EXPECT_EQ(DumpOf(sBelow), source);
            std::string value;
            StringProxy<char> proxy(value);
            EXPECT_TRUE(S(d).S_Get(Key({before}).Bytes(), proxy, nullptr, false));
            EXPECT_EQ(value, "left");
            const uint32_t right = SlotOn(target);
            ASSERT_TRUE(S(d).S_GetPtr(Key({after}).Bytes(), right, false));
            EXPECT_EQ(DumpOf(right), (Content{{K({"x"}), "Vright"}}));
            std::string why;
            EXPECT_TRUE(CheckTree(target, why)) << why;
        }
    }
}

TEST_F(HBAMSlotCopyTest, MakeCopyOfAMissingOrPlainSource) {
    struct Case {
        const char* what;
        std::string sourceKey;  // below the root
        int mode;
        std::string destinationKey;
        int result;
        Content after;
    };
    const Content start = {{K({"dst"}), "Vold"}, {K({"plain"}), "Vp"}};
    const std::vector<Case> cases = {
        {"missing, mode 0: deleted", K({"none"}), 0, K({"dst"}), 1, {{K({"plain"}), "Vp"}}},
        {"missing, mode 1: emptied", K({"none"}), 1, K({"dst"}), 1, {{K({"dst"}), "V"}, {K({"plain"}), "Vp"}}},
        {"missing, no destination key", K({"none"}), 0, "", 1, start},
        {"plain value", K({"plain"}), 0, K({"dst"}), 1, {{K({"dst"}), "Vp"}, {K({"plain"}), "Vp"}}},
        {"onto itself", K({"plain"}), 0, K({"plain"}), 1, start},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        S(mId).S_DeleteBelow(false);
        Store(mId, start);
        HBKey<255> from{std::in_place, 0}, to{std::in_place, 0};
        std::string f = std::string(1, static_cast<char>(c.sourceKey.size())) + c.sourceKey;
        std::string t = std::string(1, static_cast<char>(c.destinationKey.size())) + c.destinationKey;
        from = reinterpret_cast<const unsigned char*>(f.data());
        to = reinterpret_cast<const unsigned char*>(t.data());
        EXPECT_EQ(S(mId).S_MakeCopy(from.Bytes(), mId, to.Bytes(), c.mode, nullptr), c.result);
        EXPECT_EQ(DumpOf(mId), c.after);
    }
}

// The slot a copy is made from stays on the entry it stood on, whether the copy takes all
// below its anchor or a node below it, and whether the levels hold a nested node or not:
// the copy reads through slots of its own.
TEST_F(HBAMSlotCopyTest, MakeCopyLeavesTheSourceSlotWhereItStood) {
    struct Case {
        const char* what;
        const char* sourceKey;  // below the source's anchor; null: all of it
        Content source;
        Content copied;  // what the destination holds after
    };
    const Content flat = {{K({"a"}), "V1"}, {K({"b"}), "V2"}, {K({"c"}), "V3"}};
    const Content nested = {{K({"a"}), "V1"}, {K({"b"}), "N"}, {K({"b", "x"}), "Vx"}, {K({"b", "y"}), "Vy"},
                            {K({"c"}), "V3"}};
    const std::vector<Case> cases = {
        {"all of a flat level", nullptr, flat, flat},
        {"all of a nested level", nullptr, nested, nested},
        {"a node below", "b", nested, {{K({"x"}), "Vx"}, {K({"y"}), "Vy"}}},
    };
    unsigned round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = std::to_string(round++);
        const Nodes n = StoreBoth(Other(), "src" + name, c.source, "dst" + name, {});
        HBAMSlot& source = S(n.sBelow);
        source.S_GetBegin(false);
        unsigned char key[256];
        NullBlobProxy none;
        ASSERT_TRUE(source.S_Next(key, none, nullptr, false));
        HBKey<255> from{std::in_place, 0};
        if (c.sourceKey) from = Key({c.sourceKey});
        EXPECT_EQ(source.S_MakeCopy(from.Bytes(), n.d, n.to.Bytes(), 0, nullptr), 1);
        EXPECT_EQ(DumpOf(n.dBelow), c.copied);
        // The next step goes on from the first entry.
        ASSERT_TRUE(source.S_Next(key, none, nullptr, false));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(key + 1), key[0]), K({"b"}));
    }
}

TEST_F(HBAMSlotCopyTest, MakeCopyRefusesToCopyIntoOrOverItsOwnSource) {
    const Content start = {{K({"a"}), "N"}, {K({"a", "b"}), "N"}, {K({"a", "b", "c"}), "V1"}};
    Store(mId, start);
    EXPECT_EQ(S(mId).S_MakeCopy(Key({"a"}).Bytes(), mId, Key({"a", "b", "x"}).Bytes(), 0, nullptr), 0);
    EXPECT_EQ(S(mId).S_MakeCopy(Key({"a", "b"}).Bytes(), mId, Key({"a"}).Bytes(), 0, nullptr), 0);
    EXPECT_EQ(S(mId).S_MakeCopy(Key({"a"}).Bytes(), mId, KNull.Bytes(), 0, nullptr), 0);
    EXPECT_EQ(DumpOf(mId), start);
}


TEST_F(HBAMSlotCopyTest, ChunkedPackingGivesTheWholeRunAndUnpacksChunkByChunk) {
    std::mt19937 rng(7);
    Content model;
    RandomTree(rng, "", 4, model);
    // A hierarchy over many pages, with nodes of its own that cross page ends.
    model[K({"wide"})] = "N";
    for (int i = 0; i < 400; ++i) {
        const std::string sub = "e" + std::to_string(1000 + i);
        if (i % 50 == 0) {
            model[K({"wide", sub})] = "N";
            for (int j = 0; j < 30; ++j) model[K({"wide", sub, "c" + std::to_string(100 + j)})] = "V" + std::string(90, 'x');
        } else {
            model[K({"wide", sub})] = "V" + std::string(static_cast<size_t>(i % 7 * 60), static_cast<char>('a' + i % 26));
        }
    }
    Store(mId, model);
    const Content before = DumpOf(mId);
    const std::string whole = PackOf(mId);
    // The smallest capacity that takes every record: a 255-byte sub-key with a 1,000-byte value.
    for (short capacity : {short(1259), short(1500), short(4096), HBAMSlotCopy::kChunkBytes}) {
        SCOPED_TRACE("capacity " + std::to_string(capacity));
        S(mId).S_GetBegin(false);
        const std::vector<std::string> chunks = PackChunks(mId, capacity);
        EXPECT_EQ(Joined(chunks), whole);
        if (capacity < 4096) {
            EXPECT_GT(chunks.size(), 10u);
        }

        const uint32_t target = SlotOn(Other());
        S(target).S_DeleteBelow(false);
        HBKey<255> path{std::in_place, 0};
        const std::vector<int> results = UnpackChunks(chunks, target, path);
        std::vector<int> expected(chunks.size(), 0);
        expected.back() = 1;
        EXPECT_EQ(results, expected);
        EXPECT_EQ(DumpOf(target), before);
        std::string why;
        EXPECT_TRUE(CheckTree(Other(), why)) << why;
    }
}

// The unpacking stores a chunk's entries in order through one writer; the reference is the
// entry-by-entry store it replaced: each node of the run made unless a node is there
// (which keeps its entries), each value put over whatever the key held.
TEST_F(HBAMSlotCopyTest, ChunkedUnpackOverAFilledDestinationMatchesStoringEachEntry) {
    for (unsigned seed = 1; seed <= 24; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        Content source, destination;
        RandomTree(rng, "", 3, source);
        source[K({"run"})] = "N";
        for (int i = 0; i < 300; ++i) {
            const std::string sub = "k" + std::to_string(1000 + i);
            if (i % 40 == 0) {
                source[K({"run", sub})] = "N";
                for (int j = 0; j < 12; ++j) source[K({"run", sub, "c" + std::to_string(10 + j)})] = "V" + std::string(70, 'c');
            } else {
                source[K({"run", sub})] = "V" + std::string(static_cast<size_t>(rng() % 400), static_cast<char>('a' + i % 26));
            }
        }
        // The destination shares part of the source's keys, as nodes, values or both ways round.
        RandomTree(rng, "", 2, destination);
        for (const auto& [key, what] : source) {
            const unsigned pick = rng() % 8;
            if (pick == 0) destination[key] = what == "N" ? "Vwas a value" : "N";
            else if (pick == 1) destination[key] = what;
        }
        // Only entries whose parent is a node the destination holds (nodes come first).
        const auto parent = [](const std::string& key) {
            size_t at = 0, last = 0;
            while (at < key.size()) {
                last = at;
                at += 1 + static_cast<unsigned char>(key[at]);
            }
            return key.substr(0, last);
        };
        for (auto it = destination.begin(); it != destination.end();) {
            const std::string up = parent(it->first);
            const bool placed = up.empty() || (destination.count(up) && destination.at(up) == "N");
            it = placed ? std::next(it) : destination.erase(it);
        }

        const Nodes n = StoreBoth(Other(), "s" + std::to_string(seed), source, "d" + std::to_string(seed), destination);
        const Nodes reference =
            StoreBoth(Other(), "t" + std::to_string(seed), {}, "r" + std::to_string(seed), destination);
        for (const auto& [key, what] : source) {
            std::string k = std::string(1, static_cast<char>(key.size())) + key;
            const auto* bytes = reinterpret_cast<const unsigned char*>(k.data());
            HBAMSlot& r = S(reference.dBelow);
            if (what == "N") {
                std::string ignored;
                StringProxy<char> proxy(ignored);
                bool isValue = true;
                if (!(r.S_Get(bytes, proxy, &isValue, false) && !isValue)) {
                    ASSERT_TRUE(r.S_PutHierarchy(bytes, false));
                }
            } else {
                std::string value = what.substr(1);
                StringProxy<char> proxy(value);
                ASSERT_TRUE(r.S_Put(bytes, static_cast<unsigned short>(value.size()), proxy, false));
            }
        }

        S(n.sBelow).S_GetBegin(false);
        const short capacity = short(1259 + rng() % 3000);
        const std::vector<std::string> chunks = PackChunks(n.sBelow, capacity);
        HBKey<255> path{std::in_place, 0};
        const std::vector<int> results = UnpackChunks(chunks, n.dBelow, path);
        ASSERT_FALSE(results.empty());
        EXPECT_EQ(results.back(), 1);
        EXPECT_EQ(DumpOf(n.dBelow), DumpOf(reference.dBelow));
        std::string why;
        EXPECT_TRUE(CheckTree(Other(), why)) << why;
    }
}

TEST_F(HBAMSlotCopyTest, ARecordEndingAtTheCapacityIsPackedOneByteLessWaits) {
    Store(mId, {{K({"a"}), "Vv"}});
    const std::string B("\x80", 1), E("\x40", 1);
    S(mId).S_GetBegin(false);
    EXPECT_EQ(PackChunks(mId, 4), (std::vector<std::string>{B + "\x01" "a" "v", E}));
    S(mId).S_GetBegin(false);
    EXPECT_EQ(PackChunks(mId, 3), (std::vector<std::string>{B, "\x01" "a" "v", E}));
    // A record larger than the room never goes in part.
    S(mId).S_GetBegin(false);
    unsigned char buffer[8];
    short fill = 1, depth = 0;
    EXPECT_EQ(HBAMSlot::S_SlotPack(buffer, &fill, 3, &depth, mId), 0);
    EXPECT_EQ(fill, 2);
    EXPECT_EQ(HBAMSlot::S_SlotPack(buffer, &fill, 3, &depth, mId), 0);
    EXPECT_EQ(fill, 2);
}

TEST_F(HBAMSlotCopyTest, ARunMayStartOnAnEntryOfTheAnchor) {
    const Content model = {{K({"a"}), "V1"}, {K({"h"}), "N"}, {K({"h", "x"}), "Vx"}, {K({"i"}), "V3"}, {K({"z"}), "V2"}};
    Store(mId, model);
    const std::string B("\x80", 1), E("\x40", 1);
    // On a node: the entry with its sub-tree, and nothing after it.
    const uint32_t below = SlotOn(*mFile);
    ASSERT_TRUE(S(mId).S_GetPtr(Key({"h"}).Bytes(), below, false));
    ASSERT_TRUE(S(below).S_Hoist(false));
    const std::vector<std::string> node = PackChunks(below, 64, -1);
    EXPECT_EQ(Joined(node), "\x20" "h" + B + "\x01" "x" "x" + E);
    // Unpacked with an empty path it leaves the counter where it began: the packing side
    // knows the run is complete.
    const uint32_t target = SlotOn(Other());
    HBKey<255> path{std::in_place, 0};
    EXPECT_EQ(UnpackChunks(node, target, path), std::vector<int>{0});
    EXPECT_TRUE(path.IsEmpty());
    EXPECT_EQ(DumpOf(target), (Content{{K({"h"}), "N"}, {K({"h", "x"}), "Vx"}}));

    // On a value: the entries after it travel too, up to the end of their hierarchy.
    S(target).S_DeleteBelow(false);
    HBAMSlot& onI = S(mId);
    NullBlobProxy none;
    ASSERT_TRUE(onI.S_Get(Key({"i"}).Bytes(), none, nullptr, false));
    const std::vector<std::string> leaf = PackChunks(mId, 64, -1);
    EXPECT_EQ(Joined(leaf), "\x01" "i" "3" "\x01" "z" "2" + E);
    path = HBKey<255>{std::in_place, 0};
    EXPECT_EQ(UnpackChunks(leaf, target, path), std::vector<int>{1});
    EXPECT_EQ(DumpOf(target), (Content{{K({"i"}), "V3"}, {K({"z"}), "V2"}}));
}

TEST_F(HBAMSlotCopyTest, UnpackingUnderAKeyPathEndsAfterOneMoreEndThanItHasSubKeys) {
    HBKey<255> path = Key({"x", "y", "z"});
    const std::string E("\x40", 1);
    const std::vector<std::string> chunks = {"\x01" "v" "1" + E, E, E, E};
    EXPECT_EQ(UnpackChunks(chunks, mId, path), (std::vector<int>{0, 0, 0, 1}));
    EXPECT_EQ(DumpOf(mId), (Content{{K({"x"}), "N"}, {K({"x", "y"}), "N"}, {K({"x", "y", "z"}), "N"},
                                    {K({"x", "y", "z", "v"}), "V1"}}));
}

TEST_F(HBAMSlotCopyTest, ABadChunkIsRefusedWholeAndLeavesThePath) {
    const Content existing = {{K({"keep"}), "Vold"}};
    Store(mId, existing);
    const std::string B("\x80", 1), E("\x40", 1);
    std::string tooDeep;
    for (int i = 0; i < 14; ++i) tooDeep += "\x20" "n" + B;
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"cut record", "\x01" "a" "v" "\x06" "b" "\x05" "ab"},
        {"record after the end", "\x01" "a" "v" + E + E + "\x01" "b" "v"},
        {"marker sub-key", std::string("\x01" "a" "v" "\x18\x00\x01", 6)},
        {"node with a value", "\x01" "a" "v" "\x21" "n" "v"},
        {"deeper than a page", tooDeep},
    };
    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        HBKey<255> path = Key({"p"});
        EXPECT_EQ(UnpackChunks({bytes}, mId, path), std::vector<int>{-HBAMSlotCopy::kBadPacked});
        EXPECT_EQ(path, Key({"p"}));
        EXPECT_EQ(DumpOf(mId), existing);
    }
}

}  // namespace
}  // namespace Quarn::TreeTest

namespace Quarn::TreeTest {
namespace {

// Replace against the way it stands in for: the run's chunks unpacked into a node of their
// own (a stage, in a scratch file) and that node copied over the place. Random sources
// (a value in its sub-tree form among them), chunks of random sizes, places that hold
// nothing yet (missing, a value, an empty node, an empty anchor) beside an entry that
// stays: the two files end with the same pages, byte for byte.
TEST_F(HBAMSlotCopyTest, ReplaceWritesThePagesAStagedUnpackAndCopyWrite) {
    HBFile scratch(PathOf("scratch.qx7"));
    ASSERT_TRUE(scratch.CreateOpen(nullptr));
    std::vector<uint32_t> scratchIds;
    const auto scratchSlot = [&] {
        const uint32_t id = HBAM::GetNewHBAM(&scratch);
        HBAM::SlotOf(id)->S_SetupRootId(&scratch);
        scratchIds.push_back(id);
        return id;
    };
    const char* const kPlaces[] = {"missing", "value", "empty", "anchor"};
    for (unsigned seed = 40; seed < 56; ++seed) {
        const char* place = kPlaces[seed % std::size(kPlaces)];
        SCOPED_TRACE("seed " + std::to_string(seed) + ", place " + place);
        std::mt19937 rng(seed);
        const std::string tag = std::to_string(seed);
        Content source;
        RandomTree(rng, "", 4, source);
        if (seed % 3 == 0) source[K({"wide"})] = "N";
        if (seed % 3 == 0)
            for (int i = 0; i < 400; ++i) source[K({"wide", "w" + std::to_string(1000 + i)})] = "V" + std::to_string(i);
        const uint32_t from = scratchSlot();
        Store(from, {{K({"src" + tag}), "N"}});
        ASSERT_TRUE(S(from).S_GetPtr(Key({"src" + tag}).Bytes(), from, false));
        Store(from, source);
        if (seed % 4 == 1) {
            // A value larger than one node, which travels in its sub-tree form.
            std::string big(20000, '\0');
            for (char& c : big) c = static_cast<char>(rng());
            HBPosition at(&scratch, Key({"src" + tag}));
            ASSERT_TRUE(at.Put(Key({"big"}), big.data(), static_cast<uint32_t>(big.size())));
        }
        S(from).S_GetBegin(false);
        // Chunks hold at least the largest record (a value of 1000 bytes).
        const std::vector<std::string> chunks = PackChunks(from, short(1100 + rng() % 3000));

        // The same place in both files, below a node of its own.
        const bool whole = !std::strcmp(place, "anchor");
        std::vector<uint32_t> parents;
        for (HBFile* file : {mFile.get(), &Other()}) {
            const uint32_t parent = SlotOn(*file);
            Store(parent, {{K({"p" + tag}), "N"}});
            ASSERT_TRUE(S(parent).S_GetPtr(Key({"p" + tag}).Bytes(), parent, false));
            Content around;
            if (!whole) around[K({"beside"})] = "Vstays";
            if (!std::strcmp(place, "value")) around[K({"place"})] = "Vold";
            if (!std::strcmp(place, "empty")) around[K({"place"})] = "N";
            Store(parent, around);
            parents.push_back(parent);
        }
        const HBKey<255> key = whole ? HBKey<255>{std::in_place, 0} : Key({"place"});

        const uint32_t stage = scratchSlot();
        Store(stage, {{K({"stage" + tag}), "N"}});
        ASSERT_TRUE(S(stage).S_GetPtr(Key({"stage" + tag}).Bytes(), stage, false));
        HBKey<255> path{std::in_place, 0};
        ASSERT_EQ(UnpackChunks(chunks, stage, path).back(), 1);
        ASSERT_EQ(S(stage).S_MakeCopy(KNull.Bytes(), parents[0], key.Bytes(), 0, nullptr), 1);

        ASSERT_EQ(HBAMSlotCopy::Replace(Joined(chunks), parents[1], key.Bytes()).Code(), 0);
        const Content staged = DumpOf(parents[0]);
        EXPECT_EQ(DumpOf(parents[1]), staged);
        if (!whole) {
            EXPECT_EQ(staged.at(K({"beside"})), "Vstays");
        }
        const auto mine = PageImages(*mFile), other = PageImages(Other());
        ASSERT_EQ(mine.size(), other.size());
        for (size_t i = 0; i < mine.size(); ++i) EXPECT_EQ(mine[i], other[i]) << "page " << i + 1;
        std::string why;
        EXPECT_TRUE(CheckTree(Other(), why)) << why;
    }
    for (const uint32_t id : scratchIds) HBAM::FreeLocalID(id);
    scratch.Close();
}

// Replace of runs shaped as a transaction's records (each record a node with its fields'
// values right below it, now and then a field of more lines or a long value, in two tables
// of hundreds of records filling many pages) against the staged unpack and copy: the same
// content, the same pages byte for byte; most records are made as edits of their table's
// node, the page by page way.
TEST_F(HBAMSlotCopyTest, ReplaceMakesRecordsAsTheStagedCopyDoes) {
    HBFile scratch(PathOf("scratch.qx7"));
    ASSERT_TRUE(scratch.CreateOpen(nullptr));
    std::vector<uint32_t> scratchIds;
    const auto scratchSlot = [&] {
        const uint32_t id = HBAM::GetNewHBAM(&scratch);
        HBAM::SlotOf(id)->S_SetupRootId(&scratch);
        scratchIds.push_back(id);
        return id;
    };
    static const unsigned kLengths[] = {0, 1, 4, 12, 30, 80, 250};
    const char* const kPlaces[] = {"missing", "value", "empty", "anchor"};
    for (unsigned seed = 60; seed < 68; ++seed) {
        const char* place = kPlaces[seed % std::size(kPlaces)];
        SCOPED_TRACE("seed " + std::to_string(seed) + ", place " + place);
        std::mt19937 rng(seed);
        const std::string tag = std::to_string(seed);
        Content source;
        unsigned records = 0;
        for (const char* table : {"a", "b"}) {
            source[K({table})] = "N";
            const unsigned count = 200 + rng() % 500;
            records += count;
            for (unsigned id = 1; id <= count; ++id) {
                HBSerialKey<9> rid(id);
                const std::string r(reinterpret_cast<const char*>(rid.Bytes() + 2), rid.Bytes()[1]);
                source[K({table, r})] = "N";
                const unsigned fields = 1 + rng() % 4;
                for (unsigned f = 1; f <= fields; ++f) {
                    const std::string field(1, static_cast<char>(f));
                    if (rng() % 25 == 0) {
                        // A field of more lines: a node of its own below the record.
                        source[K({table, r, field})] = "N";
                        source[K({table, r, field, "\x01"})] = "Vline one";
                        source[K({table, r, field, "\x02"})] = "Vline two";
                        continue;
                    }
                    std::string value(rng() % 40 == 0 ? 1000 : kLengths[rng() % std::size(kLengths)], '\0');
                    for (char& c : value) c = static_cast<char>('a' + rng() % 26);
                    source[K({table, r, field})] = "V" + value;
                }
            }
        }
        const uint32_t from = scratchSlot();
        Store(from, {{K({"src" + tag}), "N"}});
        ASSERT_TRUE(S(from).S_GetPtr(Key({"src" + tag}).Bytes(), from, false));
        Store(from, source);
        S(from).S_GetBegin(false);
        const std::vector<std::string> chunks = PackChunks(from, short(1100 + rng() % 3000));

        const bool whole = !std::strcmp(place, "anchor");
        std::vector<uint32_t> parents;
        for (HBFile* file : {mFile.get(), &Other()}) {
            const uint32_t parent = SlotOn(*file);
            Store(parent, {{K({"p" + tag}), "N"}});
            ASSERT_TRUE(S(parent).S_GetPtr(Key({"p" + tag}).Bytes(), parent, false));
            Content around;
            if (!whole) around[K({"beside"})] = "Vstays";
            if (!std::strcmp(place, "value")) around[K({"place"})] = "Vold";
            if (!std::strcmp(place, "empty")) around[K({"place"})] = "N";
            Store(parent, around);
            parents.push_back(parent);
        }
        const HBKey<255> key = whole ? HBKey<255>{std::in_place, 0} : Key({"place"});

        const uint32_t stage = scratchSlot();
        Store(stage, {{K({"stage" + tag}), "N"}});
        ASSERT_TRUE(S(stage).S_GetPtr(Key({"stage" + tag}).Bytes(), stage, false));
        HBKey<255> path{std::in_place, 0};
        ASSERT_EQ(UnpackChunks(chunks, stage, path).back(), 1);
        ASSERT_EQ(S(stage).S_MakeCopy(KNull.Bytes(), parents[0], key.Bytes(), 0, nullptr), 1);

        const unsigned long editsBefore = gNodeEditsApplied.load();
        ASSERT_EQ(HBAMSlotCopy::Replace(Joined(chunks), parents[1], key.Bytes()).Code(), 0);
        const unsigned long edits = gNodeEditsApplied.load() - editsBefore;
        EXPECT_GT(edits, records / 4) << "records made as edits, of " << records;
        const Content staged = DumpOf(parents[0]);
        EXPECT_EQ(DumpOf(parents[1]), staged);
        const auto mine = PageImages(*mFile), other = PageImages(Other());
        ASSERT_EQ(mine.size(), other.size());
        for (size_t i = 0; i < mine.size(); ++i) EXPECT_EQ(mine[i], other[i]) << "page " << i + 1;
        std::string why;
        EXPECT_TRUE(CheckTree(Other(), why)) << why;
    }
    for (const uint32_t id : scratchIds) HBAM::FreeLocalID(id);
    scratch.Close();
}

// A run that an unpacking would refuse, or that does not fit at the place it is to go to,
// changes nothing there; nor does one that would be merged into what the place holds.
TEST_F(HBAMSlotCopyTest, ReplaceRefusesABadRunAndChangesNothing) {
    const Content existing = {{K({"deep"}), "N"}, {K({"deep", "p"}), "N"}, {K({"deep", "p", "old"}), "Vx"}};
    Store(mId, existing);
    const std::string B("\x80", 1), E("\x40", 1);
    const std::string good = B + "\x01" "a" "v" + E;
    // Keys that fit below an anchor of one short sub-key, but not below the deeper place.
    const std::string longer = B + "\x19\xF9" + std::string(249, 'k') + "v" + E;
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty", ""},
        {"not complete", B + "\x01" "a" "v"},
        {"bytes after the end", good + "\x01" "b" "v"},
        {"cut record", B + "\x06" "b" "\x05" "ab"},
        {"node with a value", B + "\x21" "n" "v" + B + E + E},
        {"key too long for the place", longer},
    };
    HBKey<255> shortPath{std::in_place, 0};
    ASSERT_GE(HBAMSlotCopy::CheckChunk(longer, Key({"s"}).Bytes(), shortPath), 0);
    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        EXPECT_EQ(HBAMSlotCopy::Replace(bytes, mId, Key({"deep", "p"}).Bytes()).Code(), HBAMSlotCopy::kBadPacked);
        EXPECT_EQ(DumpOf(mId), existing);
    }
    // A place that holds entries, or a run out of order: left for a merge.
    const std::vector<std::pair<const char*, std::string>> merged = {
        {"keys out of order", B + "\x01" "b" "v" + "\x01" "a" "v" + E},
        {"duplicate key", B + "\x01" "a" "v" + "\x01" "a" "w" + E},
    };
    for (const auto& [what, bytes] : merged) {
        SCOPED_TRACE(what);
        EXPECT_EQ(HBAMSlotCopy::Replace(bytes, mId, Key({"fresh"}).Bytes()).Code(), HBAMSlotCopy::kNeedsMerge);
        EXPECT_EQ(DumpOf(mId), existing);
    }
    EXPECT_EQ(HBAMSlotCopy::Replace(good, mId, Key({"deep"}).Bytes()).Code(), HBAMSlotCopy::kNeedsMerge);
    EXPECT_EQ(HBAMSlotCopy::Replace(good, mId, KNull.Bytes()).Code(), HBAMSlotCopy::kNeedsMerge);
    EXPECT_EQ(DumpOf(mId), existing);
    const unsigned char marker[] = {2, 0, 1};  // a key that names no entry
    EXPECT_EQ(HBAMSlotCopy::Replace(good, mId, marker).Code(), HBAMSlotCopy::kBadPacked);
    EXPECT_EQ(DumpOf(mId), existing);
    std::string why;
    EXPECT_TRUE(CheckTree(*mFile, why)) << why;
}

// The check of a chunk answers as the unpacking of it would and moves the path the same
// way, without writing.
TEST_F(HBAMSlotCopyTest, CheckingAChunkAnswersAsUnpackingItWould) {
    std::mt19937 rng(71);
    Content source;
    RandomTree(rng, "", 4, source);
    for (int i = 0; i < 200; ++i) source[K({"w" + std::to_string(1000 + i)})] = "V" + std::string(i % 50, 'x');
    const uint32_t from = SlotOn(Other());
    Store(from, source);
    for (const short capacity : {short(1100), short(1500), short(4000)}) {
        SCOPED_TRACE(capacity);
        S(from).S_GetBegin(false);
        std::vector<std::string> chunks = PackChunks(from, capacity);
        // A spoiled chunk half-way: both stop there.
        if (capacity == 1500) chunks[chunks.size() / 2][0] = char(0xC0);
        const uint32_t into = SlotOn(*mFile);
        Store(into, {{K({"into"}), "N"}});
        ASSERT_TRUE(S(into).S_GetPtr(Key({"into"}).Bytes(), into, false));
        HBKey<255> unpackPath{std::in_place, 0}, checkPath{std::in_place, 0};
        for (const std::string& chunk : chunks) {
            const int checked = HBAMSlotCopy::CheckChunk(chunk, S(into).mAnchorKey.Bytes(), checkPath);
            const int unpacked = HBAMSlot::S_SlotUnpack(reinterpret_cast<const unsigned char*>(chunk.data()), 0,
                                                        short(chunk.size()), unpackPath, into);
            EXPECT_EQ(checked, unpacked);
            EXPECT_EQ(checkPath, unpackPath);
            if (unpacked < 0) break;
        }
        ASSERT_TRUE(S(into).S_Hoist(false));
        ASSERT_TRUE(S(into).S_Delete(Key({"into"}).Bytes(), false));
    }
}

// A value below nested nodes with long sub-keys is taken exactly while its node and the
// nodes of its path fit in a page together (each path node without value and with its two
// markers), as the page's rule reckons it here: by an unpacking, a check of the run as one
// chunk, and a check of it cut after each node, where the path comes from the chunk before.
TEST_F(HBAMSlotCopyTest, AValueBelowLongPathsIsTakenExactlyWhileItFitsBesideThem) {
    const std::string B("\x80", 1), E("\x40", 1);
    const std::string first(120, 'a'), second(100, 'b');
    const auto node = [](const std::string& subkey) { return std::string("\x38") + char(subkey.size()) + subkey; };
    // Each path node: its flags byte, a length byte and the sub-key, and two markers.
    const unsigned pathRoom = (1 + 1 + unsigned(first.size()) + 2) + (1 + 1 + unsigned(second.size()) + 2);
    // The value's node: flags, a 1-byte sub-key, two length bytes and the bytes.
    const unsigned most = htree::kMaxNodeWithPath - pathRoom - 4;
    for (unsigned length = most - 2; length <= most + 2; ++length) {
        SCOPED_TRACE(length);
        const std::string value =
            std::string("\x07" "v") + char(length >> 8) + char(length & 0xFF) + std::string(length, 'x');
        const std::string head = B + node(first) + B + node(second) + B;
        const std::string run = head + value + E + E + E;
        const bool fits = length <= most;
        HBKey<255> path{std::in_place, 0};
        EXPECT_EQ(HBAMSlotCopy::CheckChunk(run, S(mId).mAnchorKey.Bytes(), path),
                  fits ? 1 : -HBAMSlotCopy::kBadPacked);
        HBKey<255> cut{std::in_place, 0};
        ASSERT_EQ(HBAMSlotCopy::CheckChunk(head, S(mId).mAnchorKey.Bytes(), cut), 0);
        EXPECT_EQ(HBAMSlotCopy::CheckChunk(value + E + E + E, S(mId).mAnchorKey.Bytes(), cut),
                  fits ? 1 : -HBAMSlotCopy::kBadPacked);
        EXPECT_EQ(HBAMSlotCopy::Unpack(run, mId).Code(), fits ? 0 : HBAMSlotCopy::kBadPacked);
    }
}

}  // namespace
}  // namespace Quarn::TreeTest
