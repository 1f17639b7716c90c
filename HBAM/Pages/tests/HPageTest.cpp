#include "HBAM/Pages/HPage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "HBAM/Keys/HBKey.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Pages/HDeleteRange.h"
#include "HBAM/Pages/tests/PageBuilder.h"
#include "Support/Runtime/BlobProxy.h"

using namespace Quarn;

namespace {

using Bytes = std::vector<uint8_t>;

// A disk image: header fields big-endian, then the node stream, then zeros.
Bytes Image(uint32_t prev, uint32_t next, uint16_t level, uint16_t freeBytes, uint32_t modCount, const Bytes& stream,
            uint32_t reserved = 0) {
    Bytes b(HPage::kPageSize, 0);
    auto put32 = [&](int at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (24 - 8 * i));
    };
    put32(0, reserved);
    put32(4, prev);
    put32(8, next);
    b[12] = uint8_t(level >> 8);
    b[13] = uint8_t(level);
    b[14] = uint8_t(freeBytes >> 8);
    b[15] = uint8_t(freeBytes);
    put32(16, modCount);
    std::copy(stream.begin(), stream.end(), b.begin() + HPage::kHeaderSize);
    return b;
}

Bytes DataImage(const Bytes& stream, uint32_t prev = 7, uint16_t level = 0) {
    return Image(prev, 0, level, uint16_t(HPage::kNodeAreaSize - stream.size()), 3, stream);
}

Bytes Store(const HPage& page) {
    Bytes out(HPage::kPageSize);
    page.StoreToDisk(out.data());
    return out;
}

std::unique_ptr<HPage> Load(const Bytes& image, int flags = 0, Error* error = nullptr) {
    auto page = std::make_unique<HPage>();
    const Error e = page->LoadFromDisk(image.data(), 9, flags);
    if (error) *error = e;
    return page;
}

// The tree without node offsets: per level, each slot's first child and node bytes.
std::string Dump(const HPage& page) {
    std::string s;
    for (uint16_t level = 1; level <= HPage::kMaxLevels; ++level) {
        const uint16_t count = page.mSlots.Count(level);
        if (count == 0) continue;
        s += "L" + std::to_string(level) + ":";
        for (uint16_t i = 0; i < count; ++i) {
            const HSlot& slot = page.mSlots.GetSlot(level, i);
            s += " " + std::to_string(slot.mFirstChild) + "[";
            const unsigned length = page.GetBufferSize(slot);
            char buf[4];
            for (unsigned j = 0; j < length; ++j) {
                std::snprintf(buf, sizeof buf, "%02X", page.GetData(slot)[j]);
                s += buf;
            }
            s += "]";
        }
        s += "\n";
    }
    return s;
}

Bytes SubKey(const Bytes& data) {
    Bytes s{uint8_t(data.size())};
    s.insert(s.end(), data.begin(), data.end());
    return s;
}

// Inserts a node under parent at the sub-key's place among the slots [low, high).
bool Insert(HPage& page, const HSlotPos& parent, uint16_t level, uint16_t low, uint16_t high, const Bytes& subkey,
            const Bytes& value, HSlotPos* where = nullptr) {
    HSlotPos pos;
    if (page.FindSubkey(subkey.data(), level, low, high, pos)) return false;
    Bytes copy = value;
    BlobProxy proxy(copy.data(), uint32_t(copy.size()));
    HSlot slot;
    if (!page.InsertData(slot, pos, subkey.data(), proxy, uint32_t(value.size()), false)) return false;
    if (!page.mSlots.MakeRoom(page, pos, parent, 1)) return false;
    page.mSlots.GetSlot(pos) = slot;
    if (where) *where = pos;
    return true;
}

// A small data page typed from the format: a begin marker; "A" = "xy"; "BCDE" with the
// children: begin marker, 00 05 = "abc", end marker; an end marker.
const Bytes kGoldenStream = {0x80, 0x02, 0x41, 0x78, 0x79, 0x38, 0x04, 0x42, 0x43, 0x44, 0x45,
                             0x80, 0x0E, 0x00, 0x05, 0x03, 0x61, 0x62, 0x63, 0x40, 0x40};

}  // namespace

TEST(HPage, BuildsTheGoldenPageInMemory) {
    HPage page;
    page.Empty(HPage::kNodeAreaSize);
    page.SetModCount(5);
    ASSERT_TRUE(page.AddHierarchy(HSlotPos(0, 0)));
    ASSERT_TRUE(Insert(page, HSlotPos(0, 0), 1, 0, page.mSlots.Count(1), SubKey({'A'}), {'x', 'y'}));
    HSlotPos b;
    ASSERT_TRUE(Insert(page, HSlotPos(0, 0), 1, 0, page.mSlots.Count(1), SubKey({'B', 'C', 'D', 'E'}), {}, &b));
    ASSERT_TRUE(page.AddHierarchy(b));
    HSlotPos first, last;
    ASSERT_EQ(page.NumChildren(b, first, last), 2);
    ASSERT_TRUE(Insert(page, b, 2, first.mIndex, uint16_t(last.mIndex + 1), SubKey({0, 5}), {'a', 'b', 'c'}));

    const Bytes expected = Image(0, 0, 0, HPage::kNodeAreaSize - 21, 5, kGoldenStream);
    EXPECT_EQ(Store(page), expected);

    Error error;
    auto read = Load(expected, 0, &error);
    ASSERT_EQ(error, 0);
    EXPECT_EQ(Dump(*read), Dump(page));
    EXPECT_EQ(Store(*read), expected);
    HBKey<255> path;
    ASSERT_TRUE(read->FullPath(HSlotPos(2, 1), path));
    EXPECT_EQ(Bytes(path.Bytes(), path.Bytes() + path.Length() + 1),
              (Bytes{8, 4, 'B', 'C', 'D', 'E', 2, 0, 5}));
    const unsigned char* value;
    unsigned length;
    ASSERT_TRUE(read->GetValue(read->mSlots.GetSlot(2, 1), value, length));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(value), length), "abc");
}

TEST(HPage, BuildsTheGoldenRootPageOfANewFile) {
    // Page 1 of a new file: an index page of level 1 whose one entry, the sub-key KBeginH,
    // points to page 2; the last node of its list carries the 0xC0 bits.
    HPage root;
    root.Empty(HPage::kNodeAreaSize);
    root.SetLevel(1);
    root.SetNextPage(2);
    root.SetModCount(2);
    ASSERT_TRUE(root.InsertIndexNode(HSlotPos(1, 0), HSlotPos(0, 0), KBeginH.mKeyString, 2));
    const Bytes expected = Image(0, 2, 1, HPage::kNodeAreaSize - 7, 2, {0xDB, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02});
    EXPECT_EQ(Store(root), expected);
    Error error;
    auto read = Load(expected, 0, &error);
    ASSERT_EQ(error, 0);
    EXPECT_EQ(read->mNodes[0], 0x1B);  // the flag bits are cleared in memory
    EXPECT_EQ(Store(*read), expected);

    HPage data;
    data.Empty(HPage::kNodeAreaSize);
    data.SetModCount(2);
    ASSERT_TRUE(data.AddHierarchy(HSlotPos(0, 0)));
    EXPECT_EQ(Store(data), Image(0, 0, 0, HPage::kNodeAreaSize - 2, 2, {0x80, 0x40}));
}

TEST(HPage, EncodesNodeForms) {
    HPage page;
    page.Empty(HPage::kNodeAreaSize);
    page.SetPrevPage(1);
    Bytes big(300, 0x5A);
    ASSERT_TRUE(Insert(page, HSlotPos(0, 0), 1, 0, 0, SubKey({1, 2, 3, 4}), big));
    ASSERT_TRUE(Insert(page, HSlotPos(0, 0), 1, 0, 1, Bytes{0, 1}, {}));  // KBeginH: before everything
    ASSERT_TRUE(Insert(page, HSlotPos(0, 0), 1, 0, 2, SubKey({9, 9}), {1, 2, 3, 4, 5, 6}));
    const Bytes out = Store(page);
    // Preorder: KBeginH (18 00 01); 01 02 03 04 with a 300-byte value (form 7, length
    // 01 2C); 09 09 with a 6-byte value (form 4).
    const Bytes head(out.begin() + 20, out.begin() + 20 + 11);
    EXPECT_EQ(head, (Bytes{0x18, 0x00, 0x01, 0x1F, 0x04, 1, 2, 3, 4, 0x01, 0x2C}));
    EXPECT_EQ(Bytes(out.begin() + 331, out.begin() + 341), (Bytes{0x0C, 0x09, 0x09, 1, 2, 3, 4, 5, 6, 0}));
    auto read = Load(out);
    EXPECT_EQ(Dump(*read), Dump(page));
}

TEST(HPage, ReadsEdgeCasesOfTheFormat) {
    // A free page: no slots, written back as its header and zeros.
    Bytes freeImage = Image(0, 0, 0xFFFF, 100, 4, {1, 2, 3});
    Error error;
    auto page = Load(freeImage, 0, &error);
    EXPECT_EQ(error, -1);  // not where a free page is expected
    page = Load(freeImage, HPage::kReadFreeOK, &error);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(page->mSlots.Count(1), 0);
    EXPECT_EQ(Store(*page), Image(0, 0, 0xFFFF, 100, 4, {}));

    // An empty data page fails a strict read unless it has a previous page.
    EXPECT_EQ((Load(Image(0, 0, 0, HPage::kNodeAreaSize, 1, {}), 0, &error), error), -1);
    EXPECT_EQ((Load(Image(0, 0, 0, HPage::kNodeAreaSize, 1, {0x03}), 0, &error), error), -1);  // whatever the tail
    page = Load(Image(3, 0, 0, HPage::kNodeAreaSize, 1, {}), 0, &error);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(page->mSlots.Count(1), 0);

    // A modification count of 0 reads as 1.
    page = Load(Image(3, 0, 0, HPage::kNodeAreaSize, 0, {}));
    EXPECT_EQ(page->ModCount(), 1u);

    // Begin and end markers alone.
    page = Load(DataImage({0x80, 0x40}, 0), 0, &error);
    ASSERT_EQ(error, 0);
    EXPECT_EQ(page->mSlots.Count(1), 2);
    EXPECT_EQ(page->mSlots.Count(2), 0);

    // A stream that stops inside an open child list.
    const Bytes open = {0x80, 0x38, 0x04, 'B', 'C', 'D', 'E', 0x80, 0x02, 'A', 'x', 'y'};
    page = Load(DataImage(open), 0, &error);
    ASSERT_EQ(error, 0);
    EXPECT_EQ(page->mSlots.Count(2), 2);
    EXPECT_FALSE(page->IsContinuation(HSlotPos(1, 1)));
    EXPECT_EQ(Store(*page), DataImage(open));

    // A page whose first list began on an earlier page.
    page = Load(DataImage({0x01, 'A', 5, 0x40}), 0, &error);
    ASSERT_EQ(error, 0);
    EXPECT_TRUE(page->IsContinuation(HSlotPos(0, 0)));
}

TEST(HPage, KeepsTheLastOfListFlagWhereTheStreamNeedsIt) {
    // A data page: the flag is cleared in memory and not written when nothing follows.
    const Bytes tail = {0x80, 0xC1, 'A', 5};
    auto page = Load(DataImage(tail));
    EXPECT_EQ(page->mNodes[1], 0x01);
    EXPECT_EQ(Store(*page), DataImage({0x80, 0x01, 'A', 5}));
    // An index page writes it on the last node of every list.
    page = Load(DataImage(tail, 7, 1));
    EXPECT_EQ(Store(*page), DataImage(tail, 7, 1));

    // In a data page a list closed by the flag, with more after it, keeps the flag: without
    // it the end marker that follows would be read as part of the inner list.
    const Bytes inner = {0x80, 0x38, 0x04, 'B', 'C', 'D', 'E', 0x80, 0xC1, 'A', 5, 0x40};
    page = Load(DataImage(inner));
    ASSERT_EQ(page->mSlots.Count(1), 3);
    ASSERT_EQ(page->mSlots.Count(2), 2);
    const Bytes written = Store(*page);
    EXPECT_EQ(written, DataImage(inner));
    EXPECT_EQ(Dump(*Load(written)), Dump(*page));
}

namespace {

// A node's length as the format spells it, worked out from its bytes each time.
unsigned ReferenceNodeLength(const unsigned char* node, unsigned avail) {
    if (avail == 0) return 0;
    const unsigned char flag = node[0];
    const unsigned char kind = flag & HPage::kKindBits;
    if (kind == HPage::kBeginMarker || kind == HPage::kEndMarker) return 1;
    unsigned length = 1;
    const unsigned form = (flag >> 3) & 3;
    if (form < 3) {
        length += form + 1;
    } else {
        if (avail < 2) return 0;
        length += node[1] == 0 ? 2 : 1u + node[1];
    }
    static const unsigned kFixed[6] = {0, 1, 2, 4, 6, 8};
    const unsigned dataForm = flag & 7;
    if (dataForm < 6) {
        length += kFixed[dataForm];
    } else if (dataForm == 6) {
        if (avail < length + 1) return 0;
        length += 1u + node[length];
    } else {
        if (avail < length + 2) return 0;
        length += 2u + unsigned(node[length] << 8 | node[length + 1]);
    }
    return length <= avail ? length : 0;
}

// The disk form written one slot at a time, each slot and each node's children looked up
// afresh: what the page's own writer must give byte for byte, on sound and damaged slot
// tables alike.
void ReferenceDiskFmt(const HPage& page, unsigned char* out) {
    std::memcpy(out, page.Image(), HPage::kHeaderSize);
    if (page.Level() == HPage::kFreeLevel || page.mSlots.Count(1) == 0) return;
    const bool indexPage = page.Level() != 0;
    struct Range {
        uint16_t mCurrent, mLast;
    };
    Range stack[HPage::kMaxLevels + 1];
    int depth = 1;
    stack[1] = {0, uint16_t(page.mSlots.Count(1) - 1)};
    struct Pending {
        unsigned mAt;
        int mDepth;
    };
    Pending pending[HPage::kMaxLevels + 2];
    int pendingCount = 0;
    unsigned at = HPage::kHeaderSize;
    while (depth >= 1) {
        Range& r = stack[depth];
        const HSlot& slot = page.mSlots.GetSlot(uint16_t(depth), r.mCurrent);
        const unsigned length = slot.mOffset < HPage::kNodeAreaSize
                                    ? ReferenceNodeLength(page.mNodes + slot.mOffset, HPage::kNodeAreaSize - slot.mOffset)
                                    : 0;
        bool descend = false;
        HSlotPos first, last;
        if (length > 0 && at + length <= HPage::kPageSize) {
            while (pendingCount > 0 && pending[pendingCount - 1].mDepth > depth)
                out[pending[--pendingCount].mAt] |= HPage::kKindBits;
            std::memcpy(out + at, page.mNodes + slot.mOffset, length);
            const unsigned char flag = page.mNodes[slot.mOffset];
            if ((flag & HPage::kKindBits) == 0) {
                if (r.mCurrent == r.mLast) {
                    if (indexPage)
                        out[at] |= HPage::kKindBits;
                    else if (pendingCount < HPage::kMaxLevels + 2)
                        pending[pendingCount++] = {at, depth};
                }
                descend = depth < HPage::kMaxLevels && (flag & HPage::kHasChildren) &&
                          page.NumChildren(HSlotPos(uint16_t(depth), r.mCurrent), first, last) > 0;
            }
            at += length;
        }
        ++r.mCurrent;
        if (descend) {
            stack[++depth] = {first.mIndex, last.mIndex};
            continue;
        }
        while (depth >= 1 && stack[depth].mCurrent > stack[depth].mLast) --depth;
    }
}

// The page's disk form against the reference, both written over the same filler (the
// writer leaves what lies past the stream alone); a message when they differ.
// A random page: wide and deep lists, lists continued from and into other pages (their
// last nodes ordinary); false where nothing could be laid.
bool LayRandomPage(std::mt19937& rng, HPage& page) {
    page.Empty(HPage::kNodeAreaSize);
    page.SetPrevPage(1);
    page.SetModCount(1);
    int budget = 200 + int(rng() % 3800);
    std::vector<PageTest::TreeNode> top = PageTest::RandomWideList(rng, 1, budget, rng() % 3 != 0, rng() % 3 != 0);
    PageTest::Builder b(page);
    return !top.empty() && PageTest::Lay(b, HSlotPos(0, 0), top);
}

std::string DiskFormAgainstReference(const HPage& page, std::mt19937& rng) {
    Bytes filler(HPage::kPageSize);
    for (auto& b : filler) b = uint8_t(rng());
    Bytes ours = filler, theirs = filler;
    page.ToDiskFmt(ours.data());
    ReferenceDiskFmt(page, theirs.data());
    if (ours == theirs) return "";
    size_t at = 0;
    while (ours[at] == theirs[at]) ++at;
    return "first difference at byte " + std::to_string(at);
}

// The stream read node by node as the format spells it, each level's slots gathered in a
// list of their own and laid out at the end; what a strict read refuses answers false.
bool ReferenceParse(HPage& page, bool lenient) {
    page.mSlots.Clear();
    if (page.Level() == HPage::kFreeLevel) return true;
    if (page.FreeBytes() > HPage::kNodeAreaSize) return lenient;
    const unsigned used = HPage::kNodeAreaSize - page.FreeBytes();
    if (page.PrevPage() == 0 && (used == 0 || page.mNodes[0] == 0)) return lenient;
    if (used == 0) return true;
    std::vector<HSlot> levels[HPage::kMaxLevels + 2];
    bool closes[HPage::kMaxLevels + 2] = {};
    unsigned offset = 0;
    int level = 1;
    while (offset < used) {
        while (level > 0 && closes[level]) closes[level--] = false;
        if (level == 0) return lenient;
        HSlot slot;
        slot.mOffset = uint16_t(offset);
        slot.mFirstChild = level < HPage::kMaxLevels ? uint16_t(levels[level + 1].size()) : 0;
        levels[level].push_back(slot);
        const unsigned char flag = page.mNodes[offset];
        if (flag == HPage::kBeginMarker || flag == HPage::kEndMarker) {
            ++offset;
            if (flag == HPage::kEndMarker) --level;
            continue;
        }
        const unsigned kind = flag & HPage::kKindBits;
        const unsigned length = kind == HPage::kBeginMarker || kind == HPage::kEndMarker
                                    ? 0
                                    : ReferenceNodeLength(page.mNodes + offset, used - offset);
        if (length == 0) {
            if (!lenient) return false;
            levels[level].back().mOffset = HSlot::kNoNode;
            break;
        }
        if (kind == HPage::kKindBits) {
            page.mNodes[offset] &= uint8_t(~HPage::kKindBits);
            closes[level] = true;
        }
        offset += length;
        if (flag & HPage::kHasChildren) {
            if (level == HPage::kMaxLevels) {
                if (!lenient) return false;
            } else {
                ++level;
            }
        }
    }
    uint16_t counts[HPage::kMaxLevels] = {};
    for (int l = 1; l <= HPage::kMaxLevels; ++l) counts[l - 1] = uint16_t(levels[l].size());
    HSlot* runs[HPage::kMaxLevels];
    if (!page.mSlots.Assign(counts, runs)) return false;
    for (int l = 1; l <= HPage::kMaxLevels; ++l)
        for (const HSlot& slot : levels[l]) *runs[l - 1]++ = slot;
    return true;
}

// An image parsed strictly and leniently by the page and by the reference: the answers,
// every level's slots and the node area after (last-of-list bits taken off) compared; a
// message when they differ.
std::string ParseAgainstReference(const Bytes& image) {
    for (const bool lenient : {false, true}) {
        HPage ours, theirs;
        std::memcpy(const_cast<unsigned char*>(ours.Image()), image.data(), HPage::kPageSize);
        std::memcpy(const_cast<unsigned char*>(theirs.Image()), image.data(), HPage::kPageSize);
        const bool a = ours.FromDiskFmt(lenient), b = ReferenceParse(theirs, lenient);
        const std::string how = lenient ? "lenient: " : "strict: ";
        if (a != b) return how + "answers " + std::to_string(a) + " against " + std::to_string(b);
        if (std::memcmp(ours.Image(), theirs.Image(), HPage::kPageSize) != 0) return how + "node area differs";
        for (uint16_t level = 1; level <= HPage::kMaxLevels; ++level) {
            if (ours.mSlots.Count(level) != theirs.mSlots.Count(level))
                return how + "level " + std::to_string(level) + " has " + std::to_string(ours.mSlots.Count(level)) +
                       " slots against " + std::to_string(theirs.mSlots.Count(level));
            for (uint16_t i = 0; i < ours.mSlots.Count(level); ++i) {
                const HSlot &x = ours.mSlots.GetSlot(level, i), &y = theirs.mSlots.GetSlot(level, i);
                if (x.mOffset != y.mOffset || x.mFirstChild != y.mFirstChild)
                    return how + "slot " + std::to_string(i) + " of level " + std::to_string(level) + " differs";
            }
        }
    }
    return "";
}

}  // namespace

TEST(HPage, NodeLengthsComeOutAsTheFormatSpellsThem) {
    // Every flag byte, with the bytes that carry a sub-key's or a value's length small,
    // large and zero, against every room from none to past the longest node.
    unsigned char node[600];
    for (unsigned flag = 0; flag < 256; ++flag)
        for (unsigned char second : {0, 1, 2, 7, 200, 255})
            for (unsigned char rest : {0, 3, 255}) {
                std::memset(node, rest, sizeof node);
                node[0] = uint8_t(flag);
                node[1] = second;
                for (unsigned avail = 0; avail <= 560; ++avail)
                    ASSERT_EQ(HPage::NodeLength(node, avail), ReferenceNodeLength(node, avail))
                        << "flag " << flag << " second " << unsigned(second) << " rest " << unsigned(rest) << " room "
                        << avail;
            }
}

TEST(HPage, TheDiskFormIsTheOneWrittenSlotBySlotOnSoundAndDamagedPages) {
    std::mt19937 rng(1917);
    // Random pages: wide and deep lists, lists continued from and into other pages (their
    // last nodes ordinary), data and index pages, nodes in stream order or scattered; then
    // damaged one slot or node byte at a time, checked after each.
    for (int round = 0; round < 600; ++round) {
        HPage page;
        if (!LayRandomPage(rng, page)) continue;
        if (rng() % 2) PageTest::Scatter(page, rng);
        if (rng() % 3 == 0) page.SetLevel(uint16_t(1 + rng() % 3));
        ASSERT_EQ(DiskFormAgainstReference(page, rng), "") << "round " << round;
        for (int damage = 0; damage < 12; ++damage) {
            const uint16_t level = uint16_t(1 + rng() % 4);
            const uint16_t count = page.mSlots.Count(level);
            if (count == 0) continue;
            HSlot& slot = page.mSlots.GetSlot(level, uint16_t(rng() % count));
            switch (rng() % 6) {
                case 0: slot.mOffset = HSlot::kNoNode; break;
                case 1: slot.mOffset = uint16_t(rng() % HPage::kNodeAreaSize); break;
                case 2: slot.mFirstChild = uint16_t(rng() % (page.mSlots.Count(uint16_t(level + 1)) + 3)); break;
                case 3: slot.mOffset = uint16_t(HPage::kNodeAreaSize - 1 - rng() % 3); break;
                default:
                    if (slot.mOffset < HPage::kNodeAreaSize)
                        page.mNodes[slot.mOffset] = uint8_t(page.mNodes[slot.mOffset] ^ (1u << (rng() % 8)));
            }
            ASSERT_EQ(DiskFormAgainstReference(page, rng), "") << "round " << round << " damage " << damage;
        }
    }

    // A chain of lists fourteen levels deep, its deepest node marked as having children it
    // cannot have (no level below the last).
    HPage deep;
    deep.Empty(HPage::kNodeAreaSize);
    deep.SetPrevPage(1);
    deep.SetModCount(1);
    PageTest::Builder b(deep);
    HSlotPos parent(0, 0);
    for (int level = 1; level <= HPage::kMaxLevels; ++level) {
        ASSERT_FALSE(b.Begin(parent).IsNone());
        const HSlotPos node = b.Node(parent, std::string(1, char('a' + level)), level == HPage::kMaxLevels ? "v" : "");
        ASSERT_FALSE(node.IsNone()) << "level " << level;
        ASSERT_FALSE(b.Node(parent, std::string(1, char('b' + level)), "w").IsNone());
        parent = node;
    }
    ASSERT_EQ(DiskFormAgainstReference(deep, rng), "");
    deep.mNodes[deep.mSlots.GetSlot(parent).mOffset] |= HPage::kHasChildren;
    ASSERT_EQ(DiskFormAgainstReference(deep, rng), "");

    // Pages read leniently from random bytes, and from sound streams with random bytes
    // planted in them.
    Bytes stream;
    for (int round = 0; round < 3000; ++round) {
        stream.assign(size_t(1 + rng() % 600), 0);
        for (auto& x : stream) x = uint8_t(rng() % 4 == 0 ? 0x80 + rng() % 2 * 0x40 - rng() % 2 * 0x80 : rng());
        const uint16_t level = rng() % 3 == 0 ? uint16_t(rng() % 4) : 0;
        auto page = Load(DataImage(stream, 7, level), HPage::kReadQuiet);
        ASSERT_EQ(DiskFormAgainstReference(*page, rng), "") << "round " << round;
    }
}

// The stream copied in place against the reference walk over the same filler: "" when
// they agree or the copy was refused (copied then false), else where they differ.
std::string InPlaceAgainstReference(const HPage& page, std::mt19937& rng, bool& copied) {
    Bytes filler(HPage::kPageSize);
    for (auto& b : filler) b = uint8_t(rng());
    Bytes ours = filler, theirs = filler;
    copied = page.StreamInPlace(ours.data());
    if (!copied) return ours == filler ? "" : "a refused copy wrote bytes";
    std::memcpy(ours.data(), page.Image(), HPage::kHeaderSize);
    ReferenceDiskFmt(page, theirs.data());
    if (ours == theirs) return "";
    size_t at = 0;
    while (ours[at] == theirs[at]) ++at;
    return "first difference at byte " + std::to_string(at);
}

TEST(HPage, PagesInStreamOrderAreCopiedAsTheWalkWritesThem) {
    std::mt19937 rng(3407);
    unsigned scatteredCopies = 0, damagedCopies = 0;
    for (int round = 0; round < 600; ++round) {
        HPage page;
        if (!LayRandomPage(rng, page)) continue;
        if (rng() % 3 == 0) page.SetLevel(uint16_t(1 + rng() % 3));
        // Laid in preorder, and read back from disk: always copied.
        bool copied = false;
        ASSERT_EQ(InPlaceAgainstReference(page, rng, copied), "") << "round " << round;
        ASSERT_TRUE(copied) << "round " << round;
        auto read = Load(Store(page));
        ASSERT_EQ(InPlaceAgainstReference(*read, rng, copied), "") << "round " << round;
        ASSERT_TRUE(copied) << "round " << round;
        // Its stream moved up a few bytes whole, the free count lowered as much: in order
        // and ending at the used bytes' end, but not from the area's start, so refused.
        if (const unsigned used = HPage::kNodeAreaSize - read->FreeBytes(); used + 3 <= HPage::kNodeAreaSize) {
            auto moved = Load(Store(page));
            const unsigned by = 1 + rng() % 3;
            std::memmove(moved->mNodes + by, moved->mNodes, used);
            for (uint16_t level = 1; level <= HPage::kMaxLevels; ++level)
                for (uint16_t i = 0; i < moved->mSlots.Count(level); ++i)
                    moved->mSlots.GetSlot(level, i).mOffset = uint16_t(moved->mSlots.GetSlot(level, i).mOffset + by);
            moved->SetFreeBytes(uint16_t(moved->FreeBytes() - by));
            ASSERT_EQ(InPlaceAgainstReference(*moved, rng, copied), "") << "round " << round;
            ASSERT_FALSE(copied) << "round " << round;
        }
        // Nodes out of order are refused, or copied only where the scatter kept the order.
        PageTest::Scatter(*read, rng);
        ASSERT_EQ(InPlaceAgainstReference(*read, rng, copied), "") << "round " << round;
        scatteredCopies += copied;
        // Damaged a slot or a node byte at a time: refused, or the walk's bytes.
        for (int damage = 0; damage < 12; ++damage) {
            const uint16_t level = uint16_t(1 + rng() % 4);
            const uint16_t count = page.mSlots.Count(level);
            if (count == 0) continue;
            HSlot& slot = page.mSlots.GetSlot(level, uint16_t(rng() % count));
            switch (rng() % 7) {
                case 0: slot.mOffset = HSlot::kNoNode; break;
                case 1: slot.mOffset = uint16_t(rng() % HPage::kNodeAreaSize); break;
                case 2: slot.mFirstChild = uint16_t(rng() % (page.mSlots.Count(uint16_t(level + 1)) + 3)); break;
                case 3: slot.mOffset = uint16_t(HPage::kNodeAreaSize - 1 - rng() % 3); break;
                case 4: page.SetFreeBytes(uint16_t(page.FreeBytes() + rng() % 5 - 2)); break;
                default:
                    if (slot.mOffset < HPage::kNodeAreaSize)
                        page.mNodes[slot.mOffset] = uint8_t(page.mNodes[slot.mOffset] ^ (1u << (rng() % 8)));
            }
            ASSERT_EQ(InPlaceAgainstReference(page, rng, copied), "") << "round " << round << " damage " << damage;
            damagedCopies += copied;
        }
    }
    // Some damage leaves the order whole (a value byte, a free count the walk ignores);
    // a scatter nearly never does.
    EXPECT_GT(damagedCopies, 0u);
    EXPECT_LT(scatteredCopies, 30u);

    // Fourteen levels deep, the deepest node marked as having children it cannot have; and
    // a node marked so without children.
    HPage deep;
    deep.Empty(HPage::kNodeAreaSize);
    deep.SetPrevPage(1);
    deep.SetModCount(1);
    PageTest::Builder b(deep);
    HSlotPos parent(0, 0);
    for (int level = 1; level <= HPage::kMaxLevels; ++level) {
        ASSERT_FALSE(b.Begin(parent).IsNone());
        const HSlotPos node = b.Node(parent, std::string(1, char('a' + level)), level == HPage::kMaxLevels ? "v" : "");
        ASSERT_FALSE(node.IsNone()) << "level " << level;
        ASSERT_FALSE(b.Node(parent, std::string(1, char('b' + level)), "w").IsNone());
        parent = node;
    }
    // Built level by level, each list's nodes lie before the lists below them: refused
    // until read back in stream order.
    bool copied = true;
    ASSERT_EQ(InPlaceAgainstReference(deep, rng, copied), "");
    EXPECT_FALSE(copied);
    auto ordered = Load(Store(deep));
    for (uint16_t level : {uint16_t(2), uint16_t(0)}) {
        ordered->SetLevel(level);
        ASSERT_EQ(InPlaceAgainstReference(*ordered, rng, copied), "");
        EXPECT_TRUE(copied);
    }
    HSlotPos deepest(1, 1);
    for (HSlotPos first, last; ordered->NumChildren(deepest, first, last) > 0;) deepest = HSlotPos(first.mLevel, 1);
    ASSERT_EQ(deepest.mLevel, HPage::kMaxLevels);
    ordered->mNodes[ordered->mSlots.GetSlot(deepest).mOffset] |= HPage::kHasChildren;
    ASSERT_EQ(InPlaceAgainstReference(*ordered, rng, copied), "");
    EXPECT_TRUE(copied);
    ordered->mNodes[ordered->mSlots.GetSlot(HSlotPos(1, 2)).mOffset] |= HPage::kHasChildren;
    ASSERT_EQ(InPlaceAgainstReference(*ordered, rng, copied), "");
    EXPECT_TRUE(copied);

    // Pages read leniently from random bytes.
    for (int round = 0; round < 3000; ++round) {
        Bytes stream(size_t(1 + rng() % 600), 0);
        for (auto& x : stream) x = uint8_t(rng() % 4 == 0 ? 0x80 + rng() % 2 * 0x40 - rng() % 2 * 0x80 : rng());
        const uint16_t level = rng() % 3 == 0 ? uint16_t(rng() % 4) : 0;
        auto page = Load(DataImage(stream, 7, level), HPage::kReadQuiet);
        ASSERT_EQ(InPlaceAgainstReference(*page, rng, copied), "") << "round " << round;
    }
}

// A page laid as its stream: the same slots, node bytes, free bytes and stored form, and
// then copied in place; a page whose stream does not parse back into its slots (damaged)
// is refused and left as it was. Random pages, scattered or not, data and index pages.
TEST(HPage, PagesLaidAsTheirStreamStoreTheSameAndAreThenCopiedInPlace) {
    const unsigned seed = 2291;
    std::mt19937 rng(seed);
    unsigned laid = 0, refused = 0;
    for (int round = 0; round < 800; ++round) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round));
        HPage page;
        if (!LayRandomPage(rng, page)) continue;
        if (rng() % 4 != 0) PageTest::Scatter(page, rng);
        if (rng() % 3 == 0) page.SetLevel(uint16_t(1 + rng() % 3));
        const bool damaged = rng() % 4 == 0;
        if (damaged) {
            const uint16_t level = uint16_t(1 + rng() % 3);
            if (const uint16_t count = page.mSlots.Count(level); count != 0) {
                HSlot& slot = page.mSlots.GetSlot(level, uint16_t(rng() % count));
                switch (rng() % 4) {
                    case 0: slot.mOffset = HSlot::kNoNode; break;
                    case 1: slot.mOffset = uint16_t(rng() % HPage::kNodeAreaSize); break;
                    case 2: slot.mFirstChild = uint16_t(rng() % (page.mSlots.Count(uint16_t(level + 1)) + 3)); break;
                    default: page.SetFreeBytes(uint16_t(page.FreeBytes() + rng() % 5 - 2));
                }
            }
        }
        const Bytes stored = Store(page);
        const std::string tree = Dump(page);
        const Bytes image(page.Image(), page.Image() + HPage::kPageSize);
        const auto slotsOf = [](const HPage& p) {
            std::vector<uint32_t> all;
            for (uint16_t level = 1; level <= HPage::kMaxLevels; ++level) {
                all.push_back(p.mSlots.Count(level));
                for (uint16_t i = 0; i < p.mSlots.Count(level); ++i)
                    all.push_back(uint32_t(p.mSlots.GetSlot(level, i).mFirstChild) << 16 | p.mSlots.GetSlot(level, i).mOffset);
            }
            return all;
        };
        const std::vector<uint32_t> slots = slotsOf(page);
        const uint16_t freeBytes = page.FreeBytes();
        Bytes out(HPage::kPageSize, 0);
        page.ToDiskFmt(out.data());
        if (!page.LayAsStream(out.data())) {
            // Refused: nothing changed.
            ++refused;
            ASSERT_TRUE(Bytes(page.Image(), page.Image() + HPage::kPageSize) == image);
            ASSERT_TRUE(slotsOf(page) == slots);
            continue;
        }
        ++laid;
        ASSERT_EQ(page.FreeBytes(), freeBytes);
        ASSERT_EQ(Dump(page), tree);
        ASSERT_TRUE(Store(page) == stored);
        bool copied = false;
        ASSERT_EQ(InPlaceAgainstReference(page, rng, copied), "");
        ASSERT_TRUE(copied);
        // Laid again: nothing to move.
        page.ToDiskFmt(out.data());
        const Bytes again(page.Image(), page.Image() + HPage::kPageSize);
        ASSERT_TRUE(page.LayAsStream(out.data()));
        ASSERT_TRUE(Bytes(page.Image(), page.Image() + HPage::kPageSize) == again);
        // What a read of the stored page gives: the same tree.
        ASSERT_EQ(Dump(*Load(stored)), tree);
    }
    EXPECT_GT(laid, 300u);
    EXPECT_GT(refused, 0u);
}

// Two flushing threads convert pages at once: each its own pages, and both one shared page
// read back in stream order, each conversion as the reference walk writes it.
TEST(HPage, PagesAreCopiedInPlaceOnTwoThreadsAtOnce) {
    HPage laid;
    std::mt19937 setup(5501);
    while (!LayRandomPage(setup, laid)) {
    }
    const auto shared = Load(Store(laid));
    Bytes expected(HPage::kPageSize, 0);
    ReferenceDiskFmt(*shared, expected.data());
    auto convert = [&](unsigned seed, std::string& failure) {
        std::mt19937 rng(seed);
        for (int round = 0; round < 150 && failure.empty(); ++round) {
            Bytes out(HPage::kPageSize, 0);
            shared->ToDiskFmt(out.data());
            if (out != expected) failure = "shared page, round " + std::to_string(round);
            HPage page;
            if (!LayRandomPage(rng, page)) continue;
            auto read = Load(Store(page));
            bool copied = false;
            const std::string differs = InPlaceAgainstReference(*read, rng, copied);
            if (!differs.empty() || !copied) failure = "own page, round " + std::to_string(round) + " " + differs;
        }
    };
    std::string first, second;
    std::thread other(convert, 77u, std::ref(second));
    convert(78u, first);
    other.join();
    EXPECT_EQ(first, "");
    EXPECT_EQ(second, "");
}

TEST(HPage, TheParseIsTheOneReadNodeByNodeOnSoundAndDamagedStreams) {
    std::mt19937 rng(2203);
    // Random pages written to disk form (lists continued from and into other pages, data
    // and index pages, deep and wide), then damaged a few bytes at a time: node bytes,
    // last-of-list bits, the free count and the previous page.
    for (int round = 0; round < 500; ++round) {
        HPage page;
        if (!LayRandomPage(rng, page)) continue;
        if (rng() % 3 == 0) page.SetLevel(uint16_t(1 + rng() % 3));
        Bytes image = Store(page);
        ASSERT_EQ(ParseAgainstReference(image), "") << "round " << round;
        const unsigned used = HPage::kNodeAreaSize - page.FreeBytes();
        for (int damage = 0; damage < 8 && used > 0; ++damage) {
            unsigned char& at = image[HPage::kHeaderSize + rng() % used];
            switch (rng() % 6) {
                case 0: at = uint8_t(at ^ HPage::kKindBits); break;
                case 1: at = uint8_t(at ^ HPage::kHasChildren); break;
                case 2: at = uint8_t(rng()); break;
                case 3: {
                    const unsigned freeBytes = (page.FreeBytes() + rng() % 9) % (HPage::kNodeAreaSize + 2);
                    image[14] = uint8_t(freeBytes >> 8);
                    image[15] = uint8_t(freeBytes);
                    break;
                }
                case 4: std::memset(image.data() + 4, 0, 4); break;  // no previous page
                default: at = uint8_t(at ^ (1u << (rng() % 8)));
            }
            ASSERT_EQ(ParseAgainstReference(image), "") << "round " << round << " damage " << damage;
        }
    }
    // Random bytes, markers among them, and the format's edge cases.
    for (int round = 0; round < 3000; ++round) {
        Bytes stream(size_t(1 + rng() % 900), 0);
        for (auto& x : stream) x = uint8_t(rng() % 4 == 0 ? 0x80 + rng() % 2 * 0x40 - rng() % 2 * 0x80 : rng());
        const uint16_t level = rng() % 3 == 0 ? uint16_t(rng() % 4) : 0;
        ASSERT_EQ(ParseAgainstReference(DataImage(stream, rng() % 4 == 0 ? 0 : 7, level)), "") << "round " << round;
    }
    Bytes deep;
    for (int i = 0; i < 15; ++i) deep.insert(deep.end(), {0x20, uint8_t('a' + i)});
    for (const Bytes& stream : {Bytes{0x80, 0xC1, 'A', 1, 0x80}, Bytes{0xD8, 0x00, 0x07, 0x40}, Bytes{0x98, 5, 'a'},
                                Bytes{0x18, 0x00}, Bytes{0x80, 0x40, 0x80, 0x40}, deep})
        ASSERT_EQ(ParseAgainstReference(DataImage(stream)), "");
}

TEST(HPage, RefusesDamagedPages) {
    Bytes deep;
    for (int i = 0; i < 14; ++i) deep.insert(deep.end(), {0x20, 'a'});
    Bytes pastArea(HPage::kNodeAreaSize, 0x01);
    pastArea[0] = 0x80;
    pastArea[HPage::kNodeAreaSize - 4] = 0x07;  // a 2-byte length of 0xFFFF
    pastArea[HPage::kNodeAreaSize - 3] = 'A';
    pastArea[HPage::kNodeAreaSize - 2] = 0xFF;
    pastArea[HPage::kNodeAreaSize - 1] = 0xFF;
    for (size_t i = 1; i + 4 < HPage::kNodeAreaSize; i += 2) pastArea[i] = 0x00, pastArea[i + 1] = 'z';
    struct Case {
        const char* what;
        Bytes image;
    } cases[] = {
        {"free bytes past the node area", Image(7, 0, 0, 4077, 1, {0x80, 0x40})},
        {"no previous page and a first byte 0", DataImage({0x00, 'A'}, 0)},
        {"a node past the stream", DataImage({0x80, 0x02, 'A', 'x'})},
        {"a length past the node area", Image(7, 0, 0, 0, 1, pastArea)},
        {"a sub-key length byte past the stream", DataImage({0x80, 0x18})},
        {"an end marker above the top level", DataImage({0x80, 0x40, 0x80, 0x40})},
        {"a last-of-list flag above the top level", DataImage({0xC1, 'A', 1, 0x80})},
        {"children below level 14", DataImage(deep)},
        {"a marker with children", DataImage({0x80, 0xA0, 0x40})},
        {"a marker byte with other bits", DataImage({0x80, 0x41, 0x40})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Error error;
        auto page = Load(c.image, 0, &error);
        EXPECT_EQ(error, -1);
        EXPECT_EQ(page->mSlots.Count(1), 0);
        // A quiet read keeps what it could parse, and that writes back and reads again.
        page = Load(c.image, HPage::kReadQuiet, &error);
        EXPECT_EQ(error, 0);
        auto again = Load(Store(*page), HPage::kReadQuiet, &error);
        EXPECT_EQ(error, 0);
    }
}

TEST(HPage, ComparesSiblingSubKeys) {
    const Bytes beginMarker{0, 1}, endMarker{0, 0xFF}, noNode{0, 0}, a{1, 'a'}, ab{2, 'a', 'b'}, b{1, 'b'},
        high{1, 0xFF};
    const std::vector<Bytes> ordered = {beginMarker, a, ab, b, high, noNode, endMarker};
    for (size_t i = 0; i < ordered.size(); ++i)
        for (size_t j = 0; j < ordered.size(); ++j)
            EXPECT_EQ(HPage::CompareSubKeys(ordered[i].data(), ordered[j].data()), i < j ? -1 : (i > j ? 1 : 0))
                << i << " " << j;
}

// Random sub-keys of every length a search meets (short ones most, bytes that differ
// anywhere, shared prefixes) order as their bytes do, and a search over a page of them
// lands where a sorted list's lower bound does, for keys present and absent.
TEST(HPage, OrdersAndFindsRandomSubKeysAsTheirBytesSort) {
    const unsigned seed = getenv("QX_SEED") ? unsigned(atoi(getenv("QX_SEED"))) : 20261220;
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QX_SEED replays)");
    std::mt19937 random(seed);
    auto make = [&]() {
        const unsigned length = random() % 4 == 0 ? 1 + random() % 40 : 1 + random() % 9;
        std::string s(length, '\0');
        // Few byte values, so that prefixes are shared and differences fall anywhere.
        for (char& c : s) c = char(random() % 3 == 0 ? random() % 256 : 0x30 + random() % 3);
        return s;
    };
    auto bytesOf = [](const std::string& s) {
        Bytes b{uint8_t(s.size())};
        b.insert(b.end(), s.begin(), s.end());
        return b;
    };
    for (int round = 0; round < 20; ++round) {
        std::vector<std::string> keys;
        for (int i = 0; i < 60; ++i) keys.push_back(make());
        // Every pair, and each key against itself with one byte changed (a difference at
        // every place of a long key, in and past its whole words).
        for (size_t i = 0; i < keys.size(); ++i) {
            std::string changed = keys[i];
            changed[random() % changed.size()] ^= char(1 + random() % 255);
            for (const std::string& b : keys) {
                for (const std::string* a : {&keys[i], &changed}) {
                    const int expected = *a < b ? -1 : (b < *a ? 1 : 0);  // std::string compares bytes as unsigned
                    ASSERT_EQ(HPage::CompareSubKeys(bytesOf(*a).data(), bytesOf(b).data()), expected)
                        << testing::PrintToString(*a) << " " << testing::PrintToString(b);
                }
            }
            const int expected = changed < keys[i] ? -1 : 1;
            ASSERT_EQ(HPage::CompareSubKeys(bytesOf(changed).data(), bytesOf(keys[i]).data()), expected)
                << testing::PrintToString(changed) << " " << testing::PrintToString(keys[i]);
        }
        std::sort(keys.begin(), keys.end());
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        HPage page;
        PageTest::Builder builder(page);
        size_t stored = 0;
        for (; stored < keys.size(); ++stored)
            if (builder.Node(HSlotPos(0, 0), keys[stored], "v").IsNone()) break;  // the page is full
        keys.resize(stored);
        const uint16_t count = page.mSlots.Count(1);
        ASSERT_EQ(count, keys.size());
        for (int probe = 0; probe < 200; ++probe) {
            const std::string key = probe % 2 == 0 && !keys.empty() ? keys[random() % keys.size()] : make();
            const size_t at = size_t(std::lower_bound(keys.begin(), keys.end(), key) - keys.begin());
            const bool present = at < keys.size() && keys[at] == key;
            const uint16_t low = uint16_t(random() % (at + 1));
            const uint16_t high = uint16_t(at + random() % (count - at + 1));
            HSlotPos pos;
            EXPECT_EQ(page.FindSubkey(bytesOf(key).data(), 1, low, high, pos), present && at < high)
                << testing::PrintToString(key);
            EXPECT_EQ(pos, HSlotPos(1, uint16_t(at))) << testing::PrintToString(key);
        }
    }
}

// A sub-key whose bytes end the node area is compared as well as one with bytes after it:
// every probe (equal, a byte lower or higher anywhere, a prefix, an extension) lands where
// a sorted list's lower bound does, for sub-keys of every length around eight bytes.
TEST(HPage, FindsSubKeysThatEndTheNodeArea) {
    for (unsigned length = 1; length <= 20; ++length) {
        SCOPED_TRACE("length " + std::to_string(length));
        std::string stored(length, '\x50');
        stored.back() = '\x51';
        HPage page;
        PageTest::Builder builder(page);
        // A filler before it, sized so that the stored sub-key's node (no value) takes the
        // area's last bytes.
        const unsigned last = 1 + (length <= 3 ? length : 1 + length);
        ASSERT_FALSE(builder.Node(HSlotPos(0, 0), "\x01", std::string(HPage::kNodeAreaSize - 4 - last, 'f')).IsNone());
        ASSERT_FALSE(builder.Node(HSlotPos(0, 0), stored).IsNone());
        ASSERT_EQ(page.FreeBytes(), 0);
        const std::vector<std::string> keys = {"\x01", stored};
        std::vector<std::string> probes = {stored, stored + "\x00", stored.substr(0, length - 1), "\x01\x01", "\xFF"};
        for (unsigned at = 0; at < length; ++at)
            for (const int delta : {-1, 1}) {
                std::string p = stored;
                p[at] = static_cast<char>(p[at] + delta);
                probes.push_back(p);
            }
        for (const std::string& probe : probes) {
            if (probe.empty()) continue;
            const size_t at = size_t(std::lower_bound(keys.begin(), keys.end(), probe) - keys.begin());
            Bytes subkey{uint8_t(probe.size())};
            subkey.insert(subkey.end(), probe.begin(), probe.end());
            HSlotPos pos;
            EXPECT_EQ(page.FindSubkey(subkey.data(), 1, 0, 2, pos), at < 2 && keys[at] == probe)
                << testing::PrintToString(probe);
            EXPECT_EQ(pos, HSlotPos(1, uint16_t(at))) << testing::PrintToString(probe);
        }
    }
}

// A node whose value's length runs past the node area (a damaged page) is ordered after
// every sub-key and has no value to read, wherever it starts; one whose value fits is found
// and read. Values of a one-byte
// length, and of a two-byte length, at the area's end and far from it.
TEST(HPage, FindsPastNodesWhoseValuesRunBeyondTheArea) {
    struct Case {
        const char* name;
        unsigned filler;       // value bytes of the node before, which place the probed one
        unsigned valueLength;  // of the probed node: below 256 a one-byte length, else two
        unsigned claimed;      // the length its bytes are then made to claim
        bool runsPast;
    };
    const Case cases[] = {
        {"one-byte length at the end, past", 3972, 10, 255, true},
        {"one-byte length at the end, fitting", 3900, 10, 160, false},
        {"one-byte length far from the end, longest", 10, 10, 255, false},
        {"two-byte length at the end, past", 3700, 300, 400, true},
        {"two-byte length far from the end, past", 10, 300, 0xFFFF, true},
        {"two-byte length far from the end, fitting", 10, 300, 3000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HPage page;
        PageTest::Builder builder(page);
        ASSERT_FALSE(builder.Node(HSlotPos(0, 0), "a", std::string(c.filler, 'f')).IsNone());
        const HSlotPos probed = builder.Node(HSlotPos(0, 0), "m", std::string(c.valueLength, 'v'));
        ASSERT_FALSE(probed.IsNone());
        unsigned char* node = page.mNodes + page.mSlots.GetSlot(probed).mOffset;
        ASSERT_EQ(node[1], 'm');
        if (c.valueLength < 256) {
            node[2] = static_cast<unsigned char>(c.claimed);
        } else {
            node[2] = static_cast<unsigned char>(c.claimed >> 8);
            node[3] = static_cast<unsigned char>(c.claimed);
        }
        // Its value is read only where it fits.
        const unsigned char* value = nullptr;
        unsigned length = 0;
        ASSERT_EQ(page.GetValue(page.mSlots.GetSlot(probed), value, length), !c.runsPast);
        if (!c.runsPast) {
            EXPECT_EQ(length, c.claimed);
        }
        for (const auto& [key, whenSound, whenPast] : {std::tuple{"m", 1, 1}, std::tuple{"z", 2, 1},
                                                       std::tuple{"b", 1, 1}, std::tuple{"a", 0, 0}}) {
            const Bytes subkey{1, uint8_t(key[0])};
            HSlotPos pos;
            const bool found = page.FindSubkey(subkey.data(), 1, 0, 2, pos);
            EXPECT_EQ(found, std::string(key) == "a" || (std::string(key) == "m" && !c.runsPast)) << key;
            EXPECT_EQ(pos, HSlotPos(1, uint16_t(c.runsPast ? whenPast : whenSound))) << key;
        }
    }
}

TEST(HPage, SearchesAndWalksTheTree) {
    auto page = Load(DataImage(kGoldenStream));
    HSlotPos pos;
    // Level 1: begin, A, BCDE, end.
    EXPECT_TRUE(page->FindSubkey(SubKey({'A'}).data(), 1, 0, 4, pos));
    EXPECT_EQ(pos, HSlotPos(1, 1));
    EXPECT_FALSE(page->FindSubkey(SubKey({'B'}).data(), 1, 0, 4, pos));
    EXPECT_EQ(pos, HSlotPos(1, 2));  // between A and BCDE: the later one
    EXPECT_FALSE(page->FindSubkey(SubKey({'Z'}).data(), 1, 1, 3, pos));
    EXPECT_EQ(pos, HSlotPos(1, 3));  // after all of the range
    EXPECT_FALSE(page->FindSubkey(SubKey({'Z'}).data(), 1, 2, 2, pos));
    EXPECT_EQ(pos, HSlotPos(1, 2));  // an empty range: low

    // Every kind of probe against every kind of slot (markers, a zero-length sub-key with
    // a code, ordinary ones) lands where a plain walk with CompareSubKeys says.
    const std::vector<Bytes> probes = {{0, 1}, {0, 0}, {0, 5}, {0, 0xFF}, SubKey({'A'}), SubKey({'A', 0}),
                                       SubKey({'B'}), SubKey({'B', 'C', 'D', 'E'}),
                                       SubKey({'B', 'C', 'D', 'E', 'F'}), SubKey({0xFF})};
    for (uint16_t level = 1; level <= 2; ++level) {
        const uint16_t count = page->mSlots.Count(level);
        for (const Bytes& probe : probes) {
            unsigned at = 0;
            int c = 1;
            unsigned char stored[256];
            for (; at < count; ++at) {
                page->GetSubKey(page->mSlots.GetSlot(level, uint16_t(at)), stored);
                if ((c = HPage::CompareSubKeys(probe.data(), stored)) <= 0) break;
            }
            EXPECT_EQ(page->FindSubkey(probe.data(), level, 0, count, pos), at < count && c == 0)
                << "level " << level << " probe " << int(probe[0]) << "/" << int(probe[1]);
            EXPECT_EQ(pos, HSlotPos(level, uint16_t(at)));
        }
    }

    HSlotPos first, last;
    EXPECT_EQ(page->NumChildren(HSlotPos(1, 1), first, last), 0);   // a leaf
    EXPECT_EQ(page->NumChildren(HSlotPos(1, 0), first, last), 0);   // a marker
    EXPECT_EQ(page->NumChildren(HSlotPos(1, 9), first, last), 0);   // out of range
    EXPECT_EQ(page->NumChildren(HSlotPos(15, 0), first, last), 0);
    EXPECT_EQ(page->NumChildren(HSlotPos(1, 2), first, last), 3);
    EXPECT_EQ(first, HSlotPos(2, 0));
    EXPECT_EQ(last, HSlotPos(2, 2));
    EXPECT_EQ(page->NumChildren(HSlotPos(0, 0), first, last), 4);
    EXPECT_EQ(page->FindParent(HSlotPos(2, 2)), HSlotPos(1, 2));

    EXPECT_EQ(page->FindNextLeaf(HSlotPos(1, 1)), HSlotPos(2, 0));  // into the next node's children
    EXPECT_EQ(page->FindNextLeaf(HSlotPos(2, 2)), HSlotPos(1, 3));
    EXPECT_TRUE(page->FindNextLeaf(HSlotPos(1, 3)).IsNone());
    EXPECT_EQ(page->FindPreviousLeaf(HSlotPos(1, 3)), HSlotPos(2, 2));
    EXPECT_EQ(page->FindPreviousLeaf(HSlotPos(2, 0)), HSlotPos(1, 1));
    EXPECT_TRUE(page->FindPreviousLeaf(HSlotPos(1, 0)).IsNone());

    HBKey<255> key;
    page->FirstLeaf(key);
    EXPECT_EQ(Bytes(key.Bytes(), key.Bytes() + 3), (Bytes{2, 0, 1}));  // KBeginH
    page->LastLeaf(key);
    EXPECT_EQ(Bytes(key.Bytes(), key.Bytes() + 3), (Bytes{2, 0, 0xFF}));
    page->RelativePath(HSlotPos(1, 2), HSlotPos(2, 1), key);
    EXPECT_EQ(Bytes(key.Bytes(), key.Bytes() + 4), (Bytes{3, 2, 0, 5}));

    EXPECT_TRUE(page->IsEntireTreeAbove(HSlotPos(1, 0), HSlotPos(1, 3)));
    EXPECT_FALSE(page->IsEntireTreeAbove(HSlotPos(2, 0), HSlotPos(2, 2)));  // their parent is not first
    EXPECT_FALSE(page->IsEntireTreeAbove(HSlotPos(1, 0), HSlotPos(1, 2)));
    EXPECT_TRUE(page->IsEntireTreeAbove(HSlotPos(0, 0), HSlotPos(0, 0)));
}

// The previous leaf found from the places a descent passed is the one found by searching
// for each parent, on random trees (single children in chains, nodes without children,
// markers or none): with the whole path, with it cut short, and with a wrong place in it.
TEST(HPage, PreviousLeafFromADescentsPathIsThePlainOne) {
    std::mt19937 rng(4217);
    unsigned checked = 0, deep = 0;
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        HPage page;
        page.Empty(HPage::kNodeAreaSize);
        page.SetPrevPage(1);
        page.SetModCount(1);
        PageTest::Builder b(page);
        const HSlotPos top(0, 0);
        // Children of parent at depth, in preorder; chains of one child go deep.
        std::function<void(const HSlotPos&, unsigned)> fill = [&](const HSlotPos& parent, unsigned depth) {
            const bool markers = rng() % 3 != 0;
            if (markers) b.Begin(parent);
            const unsigned count = depth == 1 ? 3 + rng() % 3 : depth >= 7 ? 1 + rng() % 2 : rng() % 4 == 0 ? 1 : 1 + rng() % 5;
            for (unsigned i = 0; i < count; ++i) {
                const std::string subkey(1, char('b' + 2 * i));
                if (depth < 7 && rng() % 3 != 0) {
                    const HSlotPos node = b.Node(parent, subkey);
                    if (node.IsNone()) return;
                    fill(node, depth + 1);
                } else {
                    b.Node(parent, subkey, rng() % 2 ? "v" : "");
                }
            }
            if (markers) b.End(parent);
        };
        fill(top, 1);
        PageTest::Scatter(page, rng);
        for (uint16_t level = 1; level <= HPage::kMaxLevels; ++level) {
            for (uint16_t i = 0; i < page.mSlots.Count(level); ++i) {
                const HSlotPos pos(level, i);
                // The places above pos, as a descent from the top passes them.
                std::vector<HSlotPos> path;
                for (HSlotPos p = page.FindParent(pos); p.mLevel >= 1; p = page.FindParent(p)) path.push_back(p);
                std::reverse(path.begin(), path.end());
                ASSERT_EQ(path.size(), size_t(level - 1));
                const HSlotPos want = page.FindPreviousLeaf(pos);
                EXPECT_EQ(page.FindPreviousLeafOnPath(pos, path.data(), unsigned(path.size())), want)
                    << "level " << level << " index " << i;
                // Cut short: the places below the cut are searched for.
                const unsigned cut = unsigned(rng() % (path.size() + 1));
                EXPECT_EQ(page.FindPreviousLeafOnPath(pos, path.data(), cut), want) << "cut at " << cut;
                // A wrong place: a sibling of the parent or a place past its level.
                if (!path.empty()) {
                    std::vector<HSlotPos> wrong = path;
                    HSlotPos& bad = wrong[rng() % wrong.size()];
                    bad.mIndex = static_cast<uint16_t>(rng() % 2 ? bad.mIndex + 1 : bad.mIndex == 0 ? 900 : bad.mIndex - 1);
                    EXPECT_EQ(page.FindPreviousLeafOnPath(pos, wrong.data(), unsigned(wrong.size())), want)
                        << "wrong place at level " << bad.mLevel;
                }
                ++checked;
                deep += level >= 4;
            }
        }
    }
    // Slots enough, many of them deep below chains of single children.
    EXPECT_GT(checked, 1000u);
    EXPECT_GT(deep, 200u);
    // Past the page's slots: none, as the plain search answers.
    HPage empty;
    empty.Empty(HPage::kNodeAreaSize);
    EXPECT_TRUE(empty.FindPreviousLeafOnPath(HSlotPos(1, 0), nullptr, 0).IsNone());
    EXPECT_TRUE(empty.FindPreviousLeafOnPath(HSlotPos(3, 2), nullptr, 0).IsNone());
}

// IsParentOf on random pages, for every slot of every level and every place of the level
// below (and places past the runs and the levels): the answer of the look it takes the place
// of, slot by slot through GetSlot.
TEST(HPage, TellsAParentInOneLookAsSlotBySlot) {
    const auto slotBySlot = [](const HPage& page, const HSlotPos& parent, const HSlotPos& child) {
        if (parent.mLevel < 1 || parent.mLevel > HPage::kMaxLevels || child.mLevel != parent.mLevel + 1u) return false;
        const uint16_t count = page.mSlots.Count(parent.mLevel);
        if (parent.mIndex >= count) return false;
        const HSlot& slot = page.mSlots.GetSlot(parent);
        if (!page.HasChildren(slot) || slot.mFirstChild > child.mIndex) return false;
        return parent.mIndex + 1u == count ||
               child.mIndex < page.mSlots.GetSlot(parent.mLevel, static_cast<uint16_t>(parent.mIndex + 1)).mFirstChild;
    };
    const unsigned seed = getenv("QX_SEED") ? unsigned(atoi(getenv("QX_SEED"))) : 20270101;
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QX_SEED replays)");
    std::mt19937 rng(seed);
    int parents = 0;
    for (int round = 0; round < 40; ++round) {
        HPage page;
        PageTest::Builder b(page);
        int budget = 1500 + int(rng() % 2000);
        auto top = PageTest::RandomWideList(rng, 1, budget, round % 3 == 0, rng() % 2 == 0);
        if (!PageTest::Lay(b, HSlotPos(0, 0), top)) continue;
        for (uint16_t level = 0; level <= HPage::kMaxLevels + 1; ++level) {
            const unsigned count = page.mSlots.Count(level);
            const unsigned below = page.mSlots.Count(static_cast<uint16_t>(level + 1));
            for (unsigned index = 0; index <= count + 1; ++index) {
                const HSlotPos parent(level, static_cast<uint16_t>(index));
                for (unsigned c = 0; c <= below + 1; ++c) {
                    for (const uint16_t childLevel : {uint16_t(level + 1), uint16_t(level + 2), level}) {
                        const HSlotPos child(childLevel, static_cast<uint16_t>(c));
                        const bool expected = slotBySlot(page, parent, child);
                        ASSERT_EQ(page.IsParentOf(parent, child), expected) << "round " << round << " parent " << level
                                                                            << "." << index << " child " << childLevel
                                                                            << "." << c;
                        parents += expected;
                    }
                }
            }
        }
    }
    EXPECT_GT(parents, 200);
}

TEST(HPage, InsertsOnlyWithRoom) {
    HPage page;
    page.Empty(9);
    page.SetPrevPage(1);
    // A 3-byte sub-key and a 4-byte value make a node of 8 bytes: flag, sub-key, value.
    HSlot slot;
    const Bytes subkey{3, 1, 2, 3};
    unsigned char value[4] = {9, 9, 9, 9};
    BlobProxy proxy(value, 4);
    EXPECT_FALSE(page.InsertData(slot, HSlotPos(1, 0), subkey.data(), proxy, 4, true));  // needs 8 + 2 kept
    EXPECT_EQ(page.FreeBytes(), 9);
    page.SetFreeBytes(10);
    ASSERT_TRUE(page.InsertData(slot, HSlotPos(1, 0), subkey.data(), proxy, 4, true));
    EXPECT_EQ(page.FreeBytes(), 2);
    EXPECT_EQ(slot.mOffset, HPage::kNodeAreaSize - 10);
    EXPECT_EQ(page.GetBufferSize(slot), 8u);

    // A proxy with fewer bytes than asked writes nothing.
    BlobProxy shortProxy(value, 1);
    EXPECT_FALSE(page.InsertData(slot, HSlotPos(1, 0), Bytes{1, 7}.data(), shortProxy, 1, false) &&
                 shortProxy.GetSize() < 1);

    // AddHierarchy with one free byte fails and changes nothing.
    HPage small;
    small.Empty(1);
    EXPECT_FALSE(small.AddHierarchy(HSlotPos(0, 0)));
    EXPECT_EQ(small.FreeBytes(), 1);
    EXPECT_EQ(small.mSlots.Count(1), 0);
}

TEST(HPage, DeletesNodeBytesAndKeepsTheAreaPacked) {
    HPage page;
    page.Empty(HPage::kNodeAreaSize);
    page.SetPrevPage(1);
    ASSERT_TRUE(page.AddHierarchy(HSlotPos(0, 0)));  // offsets 0 and 1
    ASSERT_TRUE(Insert(page, HSlotPos(0, 0), 1, 0, 2, SubKey({'A'}), {1, 2}));
    ASSERT_TRUE(Insert(page, HSlotPos(0, 0), 1, 0, 3, SubKey({'B'}), {3}));
    const std::string before = Dump(page);
    // Move the begin marker's byte: deleting it shifts every other node by 1.
    page.DeleteData(HSlotPos(1, 0));
    EXPECT_EQ(page.FreeBytes(), HPage::kNodeAreaSize - 2 - 4 - 3 + 1);
    EXPECT_EQ(page.mSlots.GetSlot(1, 3).mOffset, 0);  // the end marker
    EXPECT_EQ(page.mSlots.GetSlot(1, 1).mOffset, 1);
    EXPECT_EQ(page.mSlots.GetSlot(1, 2).mOffset, 5);
    EXPECT_EQ(page.GetData(page.mSlots.GetSlot(1, 2))[1], 'B');
    ASSERT_TRUE(page.mSlots.Delete(page, HSlotPos(1, 0), HSlotPos(1, 0)));
    EXPECT_EQ(page.mSlots.Count(1), 3);
    EXPECT_NE(Dump(page), before);
}

// A replacement where the node stands stores what a delete and an insert store, for every
// data form and sub-key form, shorter and as long; a longer node, a value the proxy cannot
// give, a node with children and a marker are refused with the page unchanged.
TEST(HPage, ReplacesInPlaceAsADeleteAndAnInsertWould) {
    const auto build = [](HPage& page) {
        page.Empty(HPage::kNodeAreaSize);
        page.SetPrevPage(1);
        ASSERT_TRUE(page.AddHierarchy(HSlotPos(0, 0)));
        const Bytes values[] = {{}, {1}, {1, 2}, {1, 2, 3, 4}, Bytes(6, 5), Bytes(8, 6), Bytes(40, 7), Bytes(300, 8)};
        for (unsigned i = 0; i < std::size(values); ++i) {
            const Bytes subkey = i % 2 ? SubKey({uint8_t('a' + i)}) : SubKey(Bytes(5, uint8_t('a' + i)));
            ASSERT_TRUE(Insert(page, HSlotPos(0, 0), 1, 0, uint16_t(page.mSlots.Count(1) - 1), subkey, values[i]));
        }
        HSlotPos parent;
        ASSERT_TRUE(Insert(page, HSlotPos(0, 0), 1, 0, uint16_t(page.mSlots.Count(1) - 1), SubKey({'z'}), {}, &parent));
        ASSERT_TRUE(page.AddHierarchy(parent));
    };
    const uint32_t sizes[] = {0, 1, 2, 3, 4, 6, 8, 9, 39, 40, 255, 256, 299, 300};
    for (uint16_t index = 1; index <= 8; ++index) {
        for (uint32_t size : sizes) {
            SCOPED_TRACE("slot " + std::to_string(index) + " size " + std::to_string(size));
            HPage replaced, reference;
            build(replaced);
            build(reference);
            const HSlotPos pos(1, index);
            unsigned char subkey[256];
            replaced.GetSubKey(replaced.mSlots.GetSlot(pos), subkey);
            const unsigned present = replaced.GetBufferSize(replaced.mSlots.GetSlot(pos));
            Bytes value(size);
            for (uint32_t i = 0; i < size; ++i) value[i] = uint8_t(i * 7 + index);
            BlobProxy proxy(value.data(), size);
            const Bytes before = Store(replaced);
            const bool done = replaced.ReplaceData(pos, subkey, proxy, size);

            reference.DeleteData(pos);
            BlobProxy again(value.data(), size);
            HSlot slot;
            ASSERT_TRUE(reference.InsertData(slot, pos, subkey, again, size, false));
            reference.mSlots.GetSlot(pos) = slot;
            const unsigned wanted = reference.GetBufferSize(slot);
            EXPECT_EQ(done, wanted <= present);
            EXPECT_EQ(Store(replaced), done ? Store(reference) : before);
            EXPECT_EQ(replaced.FreeBytes(), done ? reference.FreeBytes() : Load(before)->FreeBytes());
            EXPECT_EQ(Dump(replaced), done ? Dump(reference) : Dump(*Load(before)));

            // The proxy one byte short: refused, nothing changed.
            if (size > 0) {
                BlobProxy shortProxy(value.data(), size - 1);
                const Bytes now = Store(replaced);
                EXPECT_FALSE(replaced.ReplaceData(pos, subkey, shortProxy, size));
                EXPECT_EQ(Store(replaced), now);
            }
        }
    }
    HPage page;
    build(page);
    const Bytes before = Store(page);
    unsigned char subkey[256];
    unsigned char one = 1;
    BlobProxy proxy(&one, 1);
    page.GetSubKey(page.mSlots.GetSlot(1, 9), subkey);
    EXPECT_FALSE(page.ReplaceData(HSlotPos(1, 9), subkey, proxy, 0));  // the node with children
    page.GetSubKey(page.mSlots.GetSlot(1, 0), subkey);
    EXPECT_FALSE(page.ReplaceData(HSlotPos(1, 0), subkey, proxy, 0));  // the begin marker
    EXPECT_FALSE(page.ReplaceData(HSlotPos(1, 40), subkey, proxy, 0));  // no such slot
    EXPECT_EQ(Store(page), before);
}

// Allowed to grow, a replacement where the node stands stores what a delete and an insert
// store whenever the free bytes hold what it adds, and a page laid in stream order stays so;
// without the room it is refused with the page unchanged.
TEST(HPage, ReplacesGrowingInPlaceAsADeleteAndAnInsertWould) {
    const unsigned seed = 2292;
    std::mt19937 rng(seed);
    const uint32_t sizes[] = {0, 1, 2, 4, 6, 8, 9, 39, 40, 255, 256, 300, 1000, 3000};
    unsigned grown = 0, refusedForRoom = 0;
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round));
        HPage built;
        if (!LayRandomPage(rng, built)) continue;
        auto page = Load(Store(built));  // in stream order, as read from disk
        auto reference = Load(Store(built));
        // A leaf: an ordinary node without children.
        std::vector<HSlotPos> leaves;
        for (uint16_t level = 1; level <= HPage::kMaxLevels; ++level)
            for (uint16_t i = 0; i < page->mSlots.Count(level); ++i)
                if (page->IsOrdinary(page->mSlots.GetSlot(level, i)) && !page->HasChildren(page->mSlots.GetSlot(level, i)))
                    leaves.push_back(HSlotPos(level, i));
        if (leaves.empty()) continue;
        const HSlotPos pos = leaves[rng() % leaves.size()];
        const uint32_t size = sizes[rng() % std::size(sizes)];
        unsigned char subkey[256];
        page->GetSubKey(page->mSlots.GetSlot(pos), subkey);
        const unsigned present = page->GetBufferSize(page->mSlots.GetSlot(pos));
        Bytes value(size);
        for (auto& b : value) b = uint8_t(rng());
        const Bytes before = Store(*page);
        const std::string tree = Dump(*page);
        BlobProxy proxy(value.data(), size);
        const bool done = page->ReplaceData(pos, subkey, proxy, size, true);

        const unsigned free = reference->FreeBytes();
        reference->DeleteData(pos);
        BlobProxy again(value.data(), size);
        HSlot slot;
        const bool fits = reference->InsertData(slot, pos, subkey, again, size, false);
        if (fits) reference->mSlots.GetSlot(pos) = slot;
        const unsigned wanted = fits ? reference->GetBufferSize(slot) : ~0u;
        ASSERT_EQ(done, fits && wanted <= present + free);
        if (!done) {
            ++refusedForRoom;
            ASSERT_TRUE(Store(*page) == before);
            ASSERT_EQ(Dump(*page), tree);
            continue;
        }
        grown += wanted > present;
        ASSERT_TRUE(Store(*page) == Store(*reference));
        ASSERT_EQ(page->FreeBytes(), reference->FreeBytes());
        ASSERT_EQ(Dump(*page), Dump(*reference));
        bool copied = false;
        ASSERT_EQ(InPlaceAgainstReference(*page, rng, copied), "");
        ASSERT_TRUE(copied);
    }
    EXPECT_GT(grown, 30u);
    EXPECT_GT(refusedForRoom, 0u);
}

// Several values replaced at once come out as the same replacements one by one: pages of
// records (their nodes scattered over the area) have random leaves shortened, kept as
// long, emptied or refilled in the same room, given in any order. Image, free bytes, tree
// and every slot's offset match. A longer node, a marker, a node with children and a node
// given twice are refused with the page unchanged.
TEST(HPage, ReplacesManyValuesAtOnceAsOneByOne) {
    using PageTest::Builder;
    const unsigned seed = 20261228;
    std::mt19937 rng(seed);
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round));
        const unsigned layout = rng();
        // The same page twice: records of fields below a list, nodes scattered.
        const auto build = [layout](HPage& page, std::vector<HSlotPos>& leaves) {
            std::mt19937 r(layout);
            page.Empty(HPage::kNodeAreaSize);
            page.SetPrevPage(1);
            Builder b(page);
            const HSlotPos top(0, 0);
            b.Begin(top);
            for (int record = 0; page.FreeBytes() > 1200; ++record) {  // room for the largest record
                const HSlotPos node = b.Node(top, "r" + std::to_string(1000 + record));
                ASSERT_FALSE(node.IsNone());
                b.Begin(node);
                for (unsigned field = 0, fields = 1 + r() % 4; field < fields; ++field) {
                    const unsigned length = r() % 5 == 0 ? 200 + r() % 60 : r() % 20;
                    const HSlotPos leaf = b.Node(node, std::string(1 + r() % 3, char('a' + field)),
                                                 std::string(length, char('0' + r() % 10)));
                    ASSERT_FALSE(leaf.IsNone());
                }
                b.End(node);
            }
            b.End(top);
            PageTest::Scatter(page, r);
            leaves.clear();
            for (uint16_t i = 0; i < page.mSlots.Count(2); ++i)
                if (page.IsOrdinary(page.mSlots.GetSlot(2, i))) leaves.emplace_back(2, i);
        };
        HPage batched, single;
        std::vector<HSlotPos> leaves, same;
        build(batched, leaves);
        build(single, same);
        ASSERT_EQ(Store(batched), Store(single));
        ASSERT_GT(leaves.size(), 20u);

        std::vector<Bytes> values;
        std::vector<HPage::ValueReplacement> items;
        values.reserve(leaves.size());
        for (const HSlotPos& pos : leaves) {
            if (rng() % 3 == 0) continue;
            const unsigned char* old = nullptr;
            unsigned length = 0;
            ASSERT_TRUE(batched.GetValue(batched.mSlots.GetSlot(pos), old, length));
            unsigned wanted = length;
            switch (rng() % 4) {
                case 0: wanted = length - std::min(length, 1 + unsigned(rng() % 30)); break;
                case 1: wanted = 0; break;
                case 2: wanted = length > 3 ? length - 1 - rng() % 3 : length; break;  // data forms change
                default: break;
            }
            Bytes value(wanted);
            for (auto& x : value) x = uint8_t(rng());
            values.push_back(value);
            items.push_back({pos, values.back().data(), uint32_t(wanted)});
        }
        // One by one, in key order.
        for (const HPage::ValueReplacement& item : items) {
            unsigned char subkey[256];
            single.GetSubKey(single.mSlots.GetSlot(item.mPos), subkey);
            BlobProxy proxy(const_cast<unsigned char*>(item.mBytes), item.mLength);
            ASSERT_TRUE(single.ReplaceData(item.mPos, subkey, proxy, item.mLength));
        }
        std::shuffle(items.begin(), items.end(), rng);

        // Refused as a whole, nothing changed.
        const Bytes before = Store(batched);
        const std::string tree = Dump(batched);
        if (!items.empty()) {
            std::vector<HPage::ValueReplacement> bad = items;
            const Bytes longer(HPage::kNodeAreaSize / 2, 9);
            HSlotPos parent;
            for (uint16_t i = 0; i < batched.mSlots.Count(1); ++i)
                if (batched.HasChildren(batched.mSlots.GetSlot(1, i))) parent = HSlotPos(1, i);
            const HPage::ValueReplacement wrong[] = {
                {items.front().mPos, longer.data(), uint32_t(longer.size())},  // longer than its node
                {HSlotPos(1, 0), nullptr, 0},                                 // the begin marker
                {parent, nullptr, 0},                                         // a node with children
                items.front(),                                                // the same node twice
                {HSlotPos(2, uint16_t(batched.mSlots.Count(2))), nullptr, 0},  // no such slot
            };
            for (const HPage::ValueReplacement& w : wrong) {
                bad.push_back(w);
                EXPECT_FALSE(batched.ReplaceValues(bad.data(), bad.size()));
                EXPECT_EQ(Store(batched), before);
                EXPECT_EQ(Dump(batched), tree);
                bad.pop_back();
            }
        }

        ASSERT_TRUE(batched.ReplaceValues(items.data(), items.size()));
        EXPECT_EQ(Store(batched), Store(single));
        EXPECT_EQ(batched.FreeBytes(), single.FreeBytes());
        EXPECT_EQ(Dump(batched), Dump(single));
        EXPECT_EQ(0, std::memcmp(batched.mNodes, single.mNodes, HPage::kNodeAreaSize));
        for (uint16_t level = 1; level <= HPage::kMaxLevels; ++level)
            for (uint16_t i = 0; i < single.mSlots.Count(level); ++i)
                ASSERT_EQ(batched.mSlots.GetSlot(level, i).mOffset, single.mSlots.GetSlot(level, i).mOffset)
                    << "slot " << level << "/" << i;
    }
}

TEST(HSlotMatrix, DeletesRunsAcrossParents) {
    // Level 1: P (children a, b) and Q (children c, d); the first list is closed by the
    // last-of-list flag on b.
    const Bytes stream = {0x20, 'P', 0x00, 'a', 0xC0, 'b', 0x20, 'Q', 0x00, 'c', 0x00, 'd'};
    struct Case {
        uint16_t first, last;
        int pChildren, qChildren;
        bool pKeepsBit;
    } cases[] = {
        {1, 2, 1, 1, true},   // the end of P's and the start of Q's children
        {0, 2, 0, 1, false},  // all of P's: P loses its children
        {2, 3, 2, 0, true},   // all of Q's
        {1, 1, 1, 2, true},   // one of P's
    };
    for (const Case& c : cases) {
        auto page = Load(DataImage(stream));
        ASSERT_EQ(page->mSlots.Count(2), 4);
        ASSERT_TRUE(page->mSlots.Delete(*page, HSlotPos(2, c.first), HSlotPos(2, c.last)));
        HSlotPos first, last;
        EXPECT_EQ(page->NumChildren(HSlotPos(1, 0), first, last), c.pChildren) << c.first << ".." << c.last;
        EXPECT_EQ(page->NumChildren(HSlotPos(1, 1), first, last), c.qChildren) << c.first << ".." << c.last;
        EXPECT_EQ(page->HasChildren(page->mSlots.GetSlot(1, 0)), c.pKeepsBit);
        EXPECT_EQ(page->mSlots.Count(2), 4 - (c.last - c.first + 1));
    }
    auto page = Load(DataImage(stream));
    EXPECT_FALSE(page->mSlots.Delete(*page, HSlotPos(2, 2), HSlotPos(2, 4)));  // past the level
    EXPECT_FALSE(page->mSlots.Delete(*page, HSlotPos(2, 0), HSlotPos(1, 0)));  // two levels
    EXPECT_FALSE(page->mSlots.MakeRoom(*page, HSlotPos(2, 5), HSlotPos(1, 0), 1));
}

TEST(HSlotMatrix, MakesRoomFromTheNearestGapBelowFirst) {
    HSlotMatrix m;
    EXPECT_EQ(m.Capacity(), 0);
    ASSERT_NE(m.Append(1), nullptr);
    EXPECT_EQ(m.Capacity(), 512);
    EXPECT_EQ(m.Start(2), 512);
    ASSERT_NE(m.Append(3), nullptr);  // the room after level 1 moves up whole
    EXPECT_EQ(m.Start(2), 1);
    EXPECT_EQ(m.Start(3), 1);
    EXPECT_EQ(m.Capacity(), 512);
    ASSERT_NE(m.Append(2), nullptr);  // none below: the room after level 3 moves down
    EXPECT_EQ(m.Start(3), 511);
    EXPECT_EQ(m.Count(1) + m.Count(2) + m.Count(3), 3);
    for (int i = 0; i < 600; ++i) ASSERT_NE(m.Append(14), nullptr);
    EXPECT_EQ(m.Capacity(), 640);
    EXPECT_EQ(m.Count(14), 600);
    m.Clear();
    EXPECT_EQ(m.Capacity(), 640);  // kept up to 768
    for (int i = 0; i < 800; ++i) ASSERT_NE(m.Append(5), nullptr);
    m.Clear();
    EXPECT_EQ(m.Capacity(), 0);  // a grown array is given back
    // A place that does not exist reads as a slot without node and swallows writes.
    m.GetSlot(1, 0).mOffset = 5;
    EXPECT_EQ(m.GetSlot(1, 0).mOffset, HSlot::kNoNode);
}

// A level of many slots gives up only part of its room, as it is likely to grow again:
// a quarter of its count, at most half of the room, stays with it.
TEST(HSlotMatrix, ALevelOfManySlotsKeepsPartOfItsRoom) {
    HSlotMatrix m;
    ASSERT_NE(m.Append(1), nullptr);
    for (int i = 0; i < 200; ++i) ASSERT_NE(m.Append(2), nullptr);  // level 1's room, whole
    EXPECT_EQ(m.Start(2), 1);
    EXPECT_EQ(m.Room(2), 311);
    ASSERT_NE(m.Append(3), nullptr);  // level 2 keeps 50 of its 311
    EXPECT_EQ(m.Room(2), 50);
    EXPECT_EQ(m.Start(3), 251);
    for (int i = 0; i < 8; ++i) ASSERT_NE(m.Append(2), nullptr);
    EXPECT_EQ(m.Room(2), 42);
    EXPECT_EQ(m.Count(2), 208);
    EXPECT_EQ(m.Capacity(), 512);
}

// Appends and room made at random levels, most at three neighbouring levels at once as
// runs of in-order puts make them: every level keeps its slots in order, whatever room
// moves between them, and the array grows only when no level has the room asked for.
TEST(HSlotMatrix, KeepsEveryLevelsSlotsWhileRoomMovesBetweenLevels) {
    for (const unsigned seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        HSlotMatrix m;
        std::vector<std::vector<HSlot>> model(HSlotMatrix::kLevels + 1);
        uint16_t tag = 0;
        const unsigned deep = 4 + seed % 8;  // the levels that grow together: deep .. deep + 2
        for (int step = 0; step < 3000; ++step) {
            const unsigned pick = random() % 8;
            const uint16_t level =
                static_cast<uint16_t>(pick < 6 ? deep + pick % 3 : 1 + random() % HSlotMatrix::kLevels);
            if (random() % 16 == 0) {
                const uint16_t n = static_cast<uint16_t>(1 + random() % 40);
                bool elsewhere = false;
                for (uint16_t l = 1; l <= HSlotMatrix::kLevels; ++l)
                    elsewhere = elsewhere || (l != level && m.Room(l) >= n);
                const uint16_t capacity = m.Capacity();
                ASSERT_TRUE(m.MakeRoomAtLevel(level, n));
                EXPECT_GE(m.Room(level), n);
                if (elsewhere) {
                    EXPECT_EQ(m.Capacity(), capacity) << "grew with room left";
                }
                continue;
            }
            HSlot* slot = m.Append(level);
            ASSERT_NE(slot, nullptr);
            *slot = HSlot{static_cast<uint16_t>(level), ++tag};
            model[level].push_back(*slot);
        }
        for (uint16_t level = 1; level <= HSlotMatrix::kLevels; ++level) {
            ASSERT_EQ(m.Count(level), model[level].size()) << "level " << level;
            for (uint16_t i = 0; i < m.Count(level); ++i) {
                EXPECT_EQ(m.GetSlot(level, i).mFirstChild, model[level][i].mFirstChild);
                EXPECT_EQ(m.GetSlot(level, i).mOffset, model[level][i].mOffset) << "level " << level << " slot " << i;
            }
            EXPECT_LE(m.Start(level) + m.Count(level), m.Start(static_cast<uint16_t>(level + 1)));
        }
    }
}

// Runs of slots replaced on several levels at once, as a page edit does: room made for
// every level first (also where two levels short of room would take it from each other in
// turn), then each level's run replaced, the slots after it moved along. Every level holds
// what a model of spliced lists holds.
TEST(HSlotMatrix, ReplacesRunsOnSeveralLevelsAtOnce) {
    {
        HSlotMatrix m;
        ASSERT_NE(m.Append(1), nullptr);
        ASSERT_NE(m.Append(3), nullptr);  // level 3 holds all the room
        uint16_t more[HSlotMatrix::kLevels] = {};
        more[1] = more[2] = 300;          // levels 2 and 3 both short
        ASSERT_TRUE(m.MakeRoomForAll(more));
        EXPECT_GE(m.Room(2), 300);
        EXPECT_GE(m.Room(3), 300);
        EXPECT_EQ(m.Count(1), 1);
        EXPECT_EQ(m.Count(3), 1);
        EXPECT_EQ(m.Replace(2, 1, 0, 1, [](HSlot s) { return s; }), nullptr) << "past the level's slots";
    }
    for (const unsigned seed : {5u, 6u, 7u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        HSlotMatrix m;
        std::vector<std::vector<HSlot>> model(HSlotMatrix::kLevels + 1);
        uint16_t tag = 0;
        for (int step = 0; step < 400; ++step) {
            uint16_t more[HSlotMatrix::kLevels] = {};
            struct Change {
                uint16_t level;
                unsigned at, removed, added;
            };
            std::vector<Change> changes;
            for (uint16_t level = 1; level <= HSlotMatrix::kLevels; ++level) {
                if (random() % 3 != 0) continue;
                const unsigned count = unsigned(model[level].size());
                const unsigned at = count == 0 ? 0 : random() % (count + 1);
                const unsigned removed = at == count ? 0 : random() % std::min(count - at + 1, 4u);
                const unsigned added = random() % (step % 50 == 0 ? 200 : 12);
                changes.push_back({level, at, removed, added});
                if (added > removed) more[level - 1] = uint16_t(added - removed);
            }
            ASSERT_TRUE(m.MakeRoomForAll(more));
            for (const Change& c : changes) {
                const uint16_t by = uint16_t(c.level);
                HSlot* o = m.Replace(c.level, c.at, c.removed, c.added, [by](HSlot s) {
                    s.mFirstChild = uint16_t(s.mFirstChild + by);
                    return s;
                });
                ASSERT_NE(o, nullptr);
                std::vector<HSlot>& run = model[c.level];
                for (size_t i = c.at + c.removed; i < run.size(); ++i)
                    run[i].mFirstChild = uint16_t(run[i].mFirstChild + by);
                run.erase(run.begin() + c.at, run.begin() + c.at + c.removed);
                std::vector<HSlot> fresh;
                for (unsigned i = 0; i < c.added; ++i) fresh.push_back(HSlot{0, ++tag});
                std::copy(fresh.begin(), fresh.end(), o);
                run.insert(run.begin() + c.at, fresh.begin(), fresh.end());
            }
            for (uint16_t level = 1; level <= HSlotMatrix::kLevels; ++level) {
                ASSERT_EQ(m.Count(level), model[level].size()) << "level " << level << " step " << step;
                for (uint16_t i = 0; i < m.Count(level); ++i) {
                    ASSERT_EQ(m.GetSlot(level, i).mFirstChild, model[level][i].mFirstChild);
                    ASSERT_EQ(m.GetSlot(level, i).mOffset, model[level][i].mOffset) << "level " << level << " slot " << i;
                }
                ASSERT_LE(m.Start(level) + m.Count(level), m.Start(static_cast<uint16_t>(level + 1)));
            }
            if (step % 100 == 99) {
                m.Clear();
                for (auto& run : model) run.clear();
            }
        }
    }
}

// The node edits' move of the slots after a replaced run, eight at a time, against the same
// move made slot by slot: offsets on both sides of from (and the no-node mark), shifts up
// and down (modulo 2^16), first children raised, and runs of every length around the lanes'
// width so that the last few slots are moved too.
TEST(HSlotMatrix, MovesSlotsAsOneByOne) {
    struct Case {
        uint16_t from, shift, lower;
    };
    const Case cases[] = {{0, 0, 0},   {100, 7, 0},  {100, uint16_t(-7), 3}, {4075, 1, 0},
                          {1, 4000, 9}, {0xFFFF, 5, 1}, {2000, uint16_t(-2000), uint16_t(-1)}};
    std::mt19937 random(11);
    for (const Case& c : cases) {
        for (unsigned count = 0; count <= 19; ++count) {
            SCOPED_TRACE("from " + std::to_string(c.from) + " shift " + std::to_string(c.shift) + " count " +
                         std::to_string(count));
            std::vector<HSlot> slots(count + 2), expected;
            for (HSlot& slot : slots) {
                const unsigned pick = random() % 6;
                const uint16_t near = uint16_t(c.from + int(random() % 5) - 2);
                slot.mOffset = pick == 0 ? HSlot::kNoNode : pick < 3 ? near : uint16_t(random() % 4076);
                slot.mFirstChild = uint16_t(random());
            }
            expected = slots;
            for (unsigned i = 1; i <= count; ++i) {
                HSlot& slot = expected[i];
                if (slot.mOffset >= c.from) slot.mOffset = uint16_t(slot.mOffset + c.shift);
                slot.mFirstChild = uint16_t(slot.mFirstChild + c.lower);
            }
            HSlotMatrix::MoveSlots(slots.data() + 1, count, c.from, c.shift, c.lower);
            for (size_t i = 0; i < slots.size(); ++i) {
                EXPECT_EQ(slots[i].mOffset, expected[i].mOffset) << i;
                EXPECT_EQ(slots[i].mFirstChild, expected[i].mFirstChild) << i;
            }
        }
    }
}

// ReplaceMoving against Replace given the same move as a function: the same slots on every
// level after random replacements, and the same refusals.
TEST(HSlotMatrix, ReplaceMovingIsReplaceWithTheMove) {
    for (const unsigned seed : {21u, 22u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        HSlotMatrix moving, model;
        unsigned tag = 0;
        for (int step = 0; step < 300; ++step) {
            uint16_t more[HSlotMatrix::kLevels] = {};
            for (uint16_t& m : more) m = random() % 4 == 0 ? uint16_t(random() % 40) : uint16_t(0);
            ASSERT_TRUE(moving.MakeRoomForAll(more));
            ASSERT_TRUE(model.MakeRoomForAll(more));
            const uint16_t level = uint16_t(1 + random() % HSlotMatrix::kLevels);
            const unsigned count = model.Count(level);
            const unsigned at = random() % (count + 2);  // now and then past the level's slots
            const unsigned removed = at >= count ? 0 : random() % std::min(count - at + 1, 5u);
            const unsigned added = random() % 30;
            const uint16_t from = uint16_t(random() % 4076), shift = uint16_t(int(random() % 81) - 40);
            const uint16_t lower = uint16_t(int(random() % 9) - 4);
            HSlot* a = moving.ReplaceMoving(level, at, removed, added, from, shift, lower);
            HSlot* b = model.Replace(level, at, removed, added, [=](HSlot slot) {
                slot.mOffset = uint16_t(slot.mOffset + (slot.mOffset >= from ? shift : uint16_t(0)));
                slot.mFirstChild = uint16_t(slot.mFirstChild + lower);
                return slot;
            });
            ASSERT_EQ(a == nullptr, b == nullptr) << "step " << step;
            for (unsigned i = 0; a && i < added; ++i) {
                a[i] = b[i] = HSlot{uint16_t(random()), uint16_t(random() % 4076)};
                ++tag;
            }
            ASSERT_TRUE(moving == model) << "step " << step;
        }
        EXPECT_GT(tag, 1000u) << "slots placed";
    }
}

namespace {

struct Model {
    std::map<Bytes, std::map<Bytes, Bytes>> mTree;
};

unsigned NodeSize(const Bytes& subkey, size_t length) {
    const unsigned n = subkey[0];
    const unsigned sk = n >= 1 && n <= 3 ? n : (n == 0 ? 2 : 1 + n);
    const bool fixed = length == 0 || length == 1 || length == 2 || length == 4 || length == 6 || length == 8;
    return unsigned(1 + sk + (fixed ? 0 : (length < 256 ? 1 : 2)) + length);
}

// The model holds sub-key data: a vector's order is the sub-key order.
// Checks the page against the model and the slot tree's invariants; answers a message.
std::string Check(const HPage& page, const Model& model) {
    const HSlotMatrix& m = page.mSlots;
    // Node bytes packed from the start of the area, without overlap.
    std::vector<std::pair<unsigned, unsigned>> spans;
    for (uint16_t level = 1; level <= HPage::kMaxLevels; ++level)
        for (uint16_t i = 0; i < m.Count(level); ++i) {
            const HSlot& s = m.GetSlot(level, i);
            spans.emplace_back(s.mOffset, page.GetBufferSize(s));
        }
    std::sort(spans.begin(), spans.end());
    unsigned at = 0;
    for (auto& [offset, length] : spans) {
        if (offset != at || length == 0) return "node area not packed at " + std::to_string(offset);
        at += length;
    }
    if (at != page.UsedBytes()) return "used bytes " + std::to_string(at) + " vs " + std::to_string(page.UsedBytes());
    if (m.Count(3) != 0) return "a third level";

    // Level 1: begin marker, the parents in order, end marker; each parent's children
    // likewise, holding the model's leaves.
    const uint16_t count = m.Count(1);
    if (count != model.mTree.size() + 2) return "level 1 count";
    if (page.GetData(m.GetSlot(1, 0))[0] != 0x80 || page.GetData(m.GetSlot(1, count - 1))[0] != 0x40)
        return "level 1 markers";
    unsigned children = 0;
    auto parent = model.mTree.begin();
    unsigned char subkey[256];
    for (uint16_t i = 1; i + 1 < count; ++i, ++parent) {
        const HSlotPos p(1, i);
        page.GetSubKey(m.GetSlot(p), subkey);
        if (Bytes(subkey + 1, subkey + 1 + subkey[0]) != parent->first) return "parent key at " + std::to_string(i);
        HSlotPos first, last;
        const int n = page.NumChildren(p, first, last);
        if (n != int(parent->second.size()) + 2) return "child count at " + std::to_string(i);
        if (first.mIndex != children) return "children not contiguous";
        children += unsigned(n);
        if (page.GetData(m.GetSlot(first))[0] != 0x80 || page.GetData(m.GetSlot(last))[0] != 0x40)
            return "child markers";
        auto leaf = parent->second.begin();
        for (uint16_t j = uint16_t(first.mIndex + 1); j < last.mIndex; ++j, ++leaf) {
            const HSlot& s = m.GetSlot(2, j);
            page.GetSubKey(s, subkey);
            if (Bytes(subkey + 1, subkey + 1 + subkey[0]) != leaf->first) return "leaf key";
            const unsigned char* value;
            unsigned length;
            if (!page.GetValue(s, value, length) || Bytes(value, value + length) != leaf->second) return "leaf value";
            if (page.FindParent(HSlotPos(2, j)) != p) return "leaf parent";
        }
    }
    if (children != m.Count(2)) return "orphan children";

    // Leaves in page order.
    size_t leaves = 0;
    for (HSlotPos pos(1, 0); !pos.IsNone(); pos = page.FindNextLeaf(pos)) ++leaves;
    if (leaves != 2 + model.mTree.size() * 2 + [&] {
            size_t n = 0;
            for (auto& [k, v] : model.mTree) n += v.size();
            return n;
        }())
        return "leaf walk";

    // The disk form reads back to the same tree and writes the same bytes again.
    Bytes image(HPage::kPageSize);
    page.StoreToDisk(image.data());
    HPage read;
    if (read.LoadFromDisk(image.data(), 2, 0) != 0) return "disk form refused";
    if (Dump(read) != Dump(page)) return "disk form reads back differently";
    Bytes again(HPage::kPageSize);
    read.StoreToDisk(again.data());
    if (again != image) return "disk form not stable";
    return "";
}

}  // namespace

TEST(HPage, RandomEditsAgreeWithAMapModel) {
    const unsigned seed = 1216;
    std::mt19937 rng(seed);
    HPage page;
    page.Empty(HPage::kNodeAreaSize);
    page.SetPrevPage(1);
    page.SetModCount(1);
    ASSERT_TRUE(page.AddHierarchy(HSlotPos(0, 0)));
    Model model;
    auto randomBytes = [&](int minLength, int maxLength, int alphabet) {
        Bytes b(size_t(minLength + int(rng() % unsigned(maxLength - minLength + 1))));
        for (auto& x : b) x = uint8_t(rng() % unsigned(alphabet) * (256 / alphabet));
        return b;
    };
    const HSlotPos top(0, 0);
    int refused = 0;
    for (int step = 0; step < 4000; ++step) {
        const unsigned op = rng() % 10;
        if (op < 6) {  // insert or replace a leaf
            const Bytes d1 = randomBytes(1, 5, 6), d2 = randomBytes(1, 6, 8);
            const Bytes k1 = SubKey(d1), k2 = SubKey(d2);
            const Bytes value = randomBytes(0, rng() % 8 == 0 ? 300 : 12, 256);
            HSlotPos p1;
            if (!page.FindSubkey(k1.data(), 1, 0, page.mSlots.Count(1), p1)) {
                if (page.FreeBytes() < NodeSize(k1, 0) + 2 + NodeSize(k2, value.size())) {
                    ++refused;
                    continue;
                }
                ASSERT_TRUE(Insert(page, top, 1, 0, page.mSlots.Count(1), k1, {}, &p1));
                ASSERT_TRUE(page.AddHierarchy(p1));
                model.mTree[d1];
            }
            HSlotPos first, last, p2;
            ASSERT_GE(page.NumChildren(p1, first, last), 2);
            if (page.FindSubkey(k2.data(), 2, first.mIndex, uint16_t(last.mIndex + 1), p2)) {
                const unsigned old = page.GetBufferSize(page.mSlots.GetSlot(p2));
                if (page.FreeBytes() + old < NodeSize(k2, value.size())) {
                    ++refused;
                    continue;
                }
                page.DeleteData(p2);
                Bytes copy = value;
                BlobProxy proxy(copy.data(), uint32_t(copy.size()));
                HSlot slot;
                ASSERT_TRUE(page.InsertData(slot, p2, k2.data(), proxy, uint32_t(value.size()), false));
                page.mSlots.GetSlot(p2).mOffset = slot.mOffset;
            } else {
                if (page.FreeBytes() < NodeSize(k2, value.size())) {
                    ++refused;
                    continue;
                }
                ASSERT_TRUE(Insert(page, p1, 2, first.mIndex, uint16_t(last.mIndex + 1), k2, value));
            }
            model.mTree[d1][d2] = value;
        } else if (op < 9) {  // delete a leaf
            if (model.mTree.empty()) continue;
            auto parent = std::next(model.mTree.begin(), long(rng() % model.mTree.size()));
            if (parent->second.empty()) continue;
            auto leaf = std::next(parent->second.begin(), long(rng() % parent->second.size()));
            HSlotPos p1, p2, first, last;
            ASSERT_TRUE(page.FindSubkey(SubKey(parent->first).data(), 1, 0, page.mSlots.Count(1), p1));
            page.NumChildren(p1, first, last);
            ASSERT_TRUE(page.FindSubkey(SubKey(leaf->first).data(), 2, first.mIndex, uint16_t(last.mIndex + 1), p2));
            page.DeleteData(p2);
            ASSERT_TRUE(page.mSlots.Delete(page, p2, p2));
            parent->second.erase(leaf);
        } else {  // delete a parent and its children
            if (model.mTree.empty()) continue;
            auto parent = std::next(model.mTree.begin(), long(rng() % model.mTree.size()));
            HSlotPos p1, first, last;
            ASSERT_TRUE(page.FindSubkey(SubKey(parent->first).data(), 1, 0, page.mSlots.Count(1), p1));
            page.NumChildren(p1, first, last);
            for (uint16_t i = first.mIndex; i <= last.mIndex; ++i) page.DeleteData(HSlotPos(2, i));
            ASSERT_TRUE(page.mSlots.Delete(page, first, last));
            ASSERT_FALSE(page.HasChildren(page.mSlots.GetSlot(p1)));  // the parent lost them
            page.DeleteData(p1);
            ASSERT_TRUE(page.mSlots.Delete(page, p1, p1));
            model.mTree.erase(parent);
        }
        const std::string problem = Check(page, model);
        ASSERT_EQ(problem, "") << "seed " << seed << " step " << step;
    }
    EXPECT_GT(refused, 0);  // the page filled up at times
}

namespace {

// ToDiskFmt of a page with the same header, node area and slots that carries no note of
// its stream: the in-place check, else the walk of the slots.
bool WriteUnnoted(const HPage& page, unsigned char* out) {
    std::vector<unsigned char> image(page.Image(), page.Image() + HPage::kPageSize);
    HPage copy(image.data());
    uint16_t counts[HPage::kMaxLevels];
    HSlot* runs[HPage::kMaxLevels];
    for (uint16_t level = 1; level <= HPage::kMaxLevels; ++level) counts[level - 1] = page.mSlots.Count(level);
    if (!copy.mSlots.Assign(counts, runs)) return false;
    for (uint16_t level = 1; level <= HPage::kMaxLevels; ++level) {
        unsigned n = 0;
        const HSlot* run = page.mSlots.Run(level, n);
        std::copy(run, run + n, runs[level - 1]);
    }
    EXPECT_FALSE(copy.KnownAsStream());
    return copy.ToDiskFmt(out);
}

// A random ordinary node without children, or none.
HSlotPos RandomLeaf(const HPage& page, std::mt19937& rng) {
    for (int tries = 0; tries < 20; ++tries) {
        const uint16_t level = uint16_t(1 + rng() % HPage::kMaxLevels);
        const uint16_t count = page.mSlots.Count(level);
        if (count == 0) continue;
        const HSlotPos pos(level, uint16_t(rng() % count));
        const HSlot& slot = page.mSlots.GetSlot(pos);
        if (page.IsOrdinary(slot) && !page.HasChildren(slot) && page.GetBufferSize(slot) != 0) return pos;
    }
    return HSlotPos();
}

// A random ordinary node, with or without children, or none.
HSlotPos RandomNode(const HPage& page, std::mt19937& rng) {
    for (int tries = 0; tries < 20; ++tries) {
        const uint16_t level = uint16_t(1 + rng() % HPage::kMaxLevels);
        const uint16_t count = page.mSlots.Count(level);
        if (count == 0) continue;
        const HSlotPos pos(level, uint16_t(rng() % count));
        if (page.IsOrdinary(page.mSlots.GetSlot(pos))) return pos;
    }
    return HSlotPos();
}

}  // namespace

// Every kind of edit, in random order, on pages read from disk: after each, what the page
// writes (by its note of being its own stream where it has one) is byte for byte what the
// same page without the note writes.
TEST(HPage, WritesOfAPageNotedAsItsStreamAreTheFullWalks) {
    const unsigned seed = 191;
    std::mt19937 rng(seed);
    enum Edit { kReplace, kReplaceMany, kInsert, kDeleteLeaf, kDeleteSection, kAddHierarchy, kSettle, kReread,
                kSwapSlots, kScatter, kSetLevel, kEdits };
    int noted = 0, writes = 0, done[kEdits] = {};
    for (int round = 0; round < 60; ++round) {
        HPage page;
        {
            HPage built;
            built.Empty(HPage::kNodeAreaSize);
            built.SetPrevPage(round % 5 == 0 ? 0 : 3);
            built.SetModCount(1);
            PageTest::Builder b(built);
            int budget = 2500 + int(rng() % 1500);
            auto top = PageTest::RandomWideList(rng, 1, budget, round % 5 == 0, rng() % 2 == 0);
            if (!PageTest::Lay(b, HSlotPos(0, 0), top) || built.mSlots.Count(1) == 0) continue;
            PageTest::Scatter(built, rng);
            Bytes image = Store(built);
            ASSERT_EQ(page.LoadFromDisk(image.data(), 9, 0), 0) << "seed " << seed << " round " << round;
        }
        for (int step = 0; step < 80; ++step) {
            const Edit edit = Edit(rng() % kEdits);
            switch (edit) {
                case kReplace: {
                    const HSlotPos pos = RandomLeaf(page, rng);
                    if (pos.IsNone()) break;
                    unsigned char subkey[256];
                    page.GetSubKey(page.mSlots.GetSlot(pos), subkey);
                    Bytes value(rng() % 3 == 0 ? rng() % 300 : rng() % 12, uint8_t(rng()));
                    BlobProxy proxy(value.data(), uint32_t(value.size()));
                    done[edit] += page.ReplaceData(pos, subkey, proxy, uint32_t(value.size()), rng() % 2 == 0);
                    break;
                }
                case kReplaceMany: {
                    std::vector<HPage::ValueReplacement> items;
                    std::vector<Bytes> values;
                    values.reserve(4);
                    for (unsigned n = 1 + rng() % 4; n > 0; --n) {
                        const HSlotPos pos = RandomLeaf(page, rng);
                        if (pos.IsNone()) continue;
                        values.emplace_back(rng() % 6, uint8_t(rng()));
                        items.push_back({pos, values.back().data(), uint32_t(values.back().size())});
                    }
                    done[edit] += page.ReplaceValues(items.data(), items.size());
                    break;
                }
                case kInsert: {
                    const HSlotPos parent = rng() % 4 == 0 ? HSlotPos(0, 0) : RandomNode(page, rng);
                    if (parent.IsNone() || page.FreeBytes() < 40) break;
                    HSlotPos first, last;
                    if (page.NumChildren(parent, first, last) <= 0) break;
                    const Bytes key = SubKey({uint8_t('0' + rng() % 10), uint8_t('0' + rng() % 10)});
                    const Bytes value(rng() % 20, uint8_t(rng()));
                    done[edit] += Insert(page, parent, first.mLevel, first.mIndex, uint16_t(last.mIndex + 1), key, value);
                    break;
                }
                case kDeleteLeaf: {
                    const HSlotPos pos = RandomLeaf(page, rng);
                    if (pos.IsNone()) break;
                    page.DeleteData(pos);
                    done[edit] += page.mSlots.Delete(page, pos, pos);
                    break;
                }
                case kDeleteSection: {
                    HSlotPos first = RandomNode(page, rng);
                    if (first.IsNone()) break;
                    HSlotPos last = first;
                    for (unsigned more = rng() % 3; more > 0; --more) {
                        HSlotPos next;
                        if (page.NextOnLevel(last, next) && page.IsOrdinary(page.mSlots.GetSlot(next))) last = next;
                    }
                    HDeleteRange range;
                    page.DeleteSection(first, last, range);
                    page.ProcessDelete(range);
                    ++done[edit];
                    break;
                }
                case kAddHierarchy: {
                    const HSlotPos pos = RandomLeaf(page, rng);
                    if (!pos.IsNone()) done[edit] += page.AddHierarchy(pos);
                    break;
                }
                case kSettle: {
                    Bytes expected(HPage::kPageSize, 0), settled(HPage::kPageSize, 0);
                    const bool inPlace = WriteUnnoted(page, expected.data());
                    ASSERT_EQ(page.ToDiskFmtSettling(settled.data()), inPlace);
                    ASSERT_EQ(settled, expected) << "seed " << seed << " round " << round << " step " << step;
                    ++done[edit];
                    break;
                }
                case kReread: {
                    Bytes image = Store(page);
                    done[edit] += page.LoadFromDisk(image.data(), 9, HPage::kReadQuiet) == 0;
                    break;
                }
                case kSwapSlots: {  // a writer of the slot table that the page knows nothing of
                    const HSlotPos a = RandomLeaf(page, rng), b = RandomLeaf(page, rng);
                    if (a.IsNone() || b.IsNone() || a.mLevel != b.mLevel || a.mIndex == b.mIndex) break;
                    unsigned n = 0;
                    HSlot* run = page.mSlots.Run(a.mLevel, n);
                    std::swap(run[a.mIndex].mOffset, run[b.mIndex].mOffset);
                    ++done[edit];
                    break;
                }
                case kScatter:
                    PageTest::Scatter(page, rng);
                    ++done[edit];
                    break;
                case kSetLevel:
                    page.SetLevel(page.Level() == 0 ? 1 : 0);
                    ++done[edit];
                    break;
                case kEdits:
                    break;
            }
            noted += page.KnownAsStream();
            ++writes;
            Bytes ours(HPage::kPageSize, 0), theirs(HPage::kPageSize, 0);
            const bool oursInPlace = page.ToDiskFmt(ours.data());
            const bool theirsInPlace = WriteUnnoted(page, theirs.data());
            ASSERT_EQ(oursInPlace, theirsInPlace) << "seed " << seed << " round " << round << " step " << step
                                                  << " edit " << int(edit);
            ASSERT_EQ(ours, theirs) << "seed " << seed << " round " << round << " step " << step << " edit "
                                    << int(edit);
        }
    }
    // Every edit took place, and many writes went by the note.
    for (int edit = 0; edit < kEdits; ++edit) EXPECT_GT(done[edit], 0) << "edit " << edit;
    EXPECT_GT(noted, writes / 10);
}
