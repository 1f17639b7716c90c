#include "HBAM/Tree/HNodePacker.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "HBAM/Pages/HPage.h"
#include "HBAM/Pages/HSlotMatrix.h"

namespace Quarn {
namespace {

// One node handed to the packer: its bytes, its level and whether it is ordinary.
struct Node {
    std::vector<unsigned char> mBytes;
    unsigned mLevel;
    bool mOrdinary;
};

Node Ordinary(std::mt19937& random, unsigned level) {
    unsigned char subKey[256];
    subKey[0] = static_cast<unsigned char>(1 + random() % 12);
    for (unsigned i = 1; i <= subKey[0]; ++i) subKey[i] = static_cast<unsigned char>(random());
    std::vector<unsigned char> value(random() % 3 == 0 ? 0 : random() % 40);
    for (unsigned char& b : value) b = static_cast<unsigned char>(random());
    Node node{std::vector<unsigned char>(4 + 255 + value.size()), level, true};
    const unsigned length = HPage::EncodeValueNode(node.mBytes.data(), subKey, value.data(), uint32_t(value.size()));
    node.mBytes.resize(length);
    // Now and then a children bit left set on a node that has none: the packer sets it
    // from the levels alone.
    if (random() % 7 == 0) node.mBytes[0] |= HPage::kHasChildren;
    return node;
}

Node Marker(unsigned level, bool begin) {
    return {{begin ? HPage::kBeginMarker : HPage::kEndMarker}, level, false};
}

// A stream as a sorted run lays pages out: a path of ancestors at its top, then lists of
// leaves and of nodes with lists of their own, each list after the first closed by an end
// marker and opened by a begin marker.
void Lists(std::mt19937& random, unsigned level, unsigned depth, std::vector<Node>& out, size_t most) {
    const unsigned count = 1 + random() % 6;
    for (unsigned i = 0; i < count && out.size() < most; ++i) {
        out.push_back(Ordinary(random, level));
        if (depth > 0 && level < unsigned(HPage::kMaxLevels) && random() % 3 == 0) {
            out.push_back(Marker(level + 1, true));
            Lists(random, level + 1, depth - 1, out, most);
            out.push_back(Marker(level + 1, false));
        }
    }
}

std::vector<Node> SoundStream(std::mt19937& random) {
    std::vector<Node> out;
    const unsigned top = 1 + random() % 3;
    for (unsigned level = 1; level < top; ++level) out.push_back(Ordinary(random, level));
    Lists(random, top, 1 + random() % 4, out, 20 + random() % 300);
    // A page may end inside lists (the next page goes on with them) or after closing some.
    return out;
}

// Any levels and kinds, most of which no parse reads as put.
std::vector<Node> AnyStream(std::mt19937& random) {
    std::vector<Node> out;
    const unsigned count = 1 + random() % 40;
    for (unsigned i = 0; i < count; ++i) {
        const unsigned level = 1 + random() % 4;
        const unsigned pick = random() % 4;
        if (pick == 0) out.push_back(Marker(level, true));
        else if (pick == 1) out.push_back(Marker(level, false));
        else out.push_back(Ordinary(random, level));
    }
    // Now and then a marker with bits no marker has, or a node cut short.
    if (random() % 5 == 0) out.push_back({{static_cast<unsigned char>(HPage::kBeginMarker | 1)}, 1, false});
    if (random() % 5 == 0) {
        Node cut = Ordinary(random, out.back().mLevel);
        cut.mBytes.resize(cut.mBytes.size() > 2 ? cut.mBytes.size() - 2 : 1);
        out.push_back(cut);
    }
    return out;
}

// A page a packer finished (finished: what Finish answered) against the strict parse of
// the same bytes: the same answer, the same slots on every level, the same note of the
// page as its stream.
void ExpectAsParsed(HPage& packed, bool finished) {
    HPage parsed;
    parsed.SetPrevPage(packed.PrevPage());
    parsed.SetLevel(packed.Level());
    parsed.SetFreeBytes(packed.FreeBytes());
    std::memcpy(parsed.mNodes, packed.mNodes, HPage::kNodeAreaSize);
    const bool sound = parsed.FromDiskFmt(false);
    ASSERT_EQ(finished, sound);
    if (!sound) return;
    for (uint16_t l = 1; l <= HPage::kMaxLevels; ++l) {
        ASSERT_EQ(packed.mSlots.Count(l), parsed.mSlots.Count(l)) << "level " << l;
        for (uint16_t i = 0; i < parsed.mSlots.Count(l); ++i) {
            const HSlot& a = packed.mSlots.GetSlot(l, i);
            const HSlot& b = parsed.mSlots.GetSlot(l, i);
            ASSERT_EQ(a.mOffset, b.mOffset) << "level " << l << " slot " << i;
            ASSERT_EQ(a.mFirstChild, b.mFirstChild) << "level " << l << " slot " << i;
        }
    }
    EXPECT_EQ(packed.KnownAsStream(), parsed.KnownAsStream());
}

// The nodes packed until one is refused; what Finish answers.
bool Pack(HNodePacker& packer, const std::vector<Node>& nodes) {
    for (const Node& node : nodes)
        if (!packer.Put(node.mBytes.data(), unsigned(node.mBytes.size()), node.mLevel, node.mOrdinary)) break;
    return packer.Finish();
}

// The slots a packer makes as it packs are the strict parse's of the page it packed, for
// streams a sorted run lays out and for streams of any levels and kinds (most of which
// the parse refuses or reads otherwise than put), on first and later pages of data and
// index levels.
TEST(HNodePacker, SlotsAsTheStrictParseMakesThem) {
    std::mt19937 random(191);
    for (int round = 0; round < 4000; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const bool any = round % 3 == 2;
        const std::vector<Node> nodes = any ? AnyStream(random) : SoundStream(random);
        HPage page;
        page.SetPrevPage(round % 5 == 0 ? 0 : 7);
        page.SetLevel(uint16_t(round % 4 == 3 ? 1 : 0));
        bool finished = false;
        {
            HNodePacker packer(page);
            finished = Pack(packer, nodes);
        }
        // What a sorted run lays out is a sound page (a first page starts with a node other than 0).
        if (!any && page.PrevPage() != 0) {
            EXPECT_TRUE(finished);
        }
        ExpectAsParsed(page, finished);
    }
}

// A packer made while another of the same thread packs leaves its page to the parse; both
// pages come out as parsed, and the next packer makes its slots again.
TEST(HNodePacker, NestedPackersBothAsParsed) {
    std::mt19937 random(7);
    const std::vector<Node> outer = SoundStream(random), inner = SoundStream(random);
    HPage a, b;
    a.SetPrevPage(3);
    b.SetPrevPage(3);
    bool outerFinished = false, innerFinished = false;
    {
        HNodePacker first(a);
        {
            HNodePacker second(b);
            innerFinished = Pack(second, inner);
        }
        outerFinished = Pack(first, outer);
    }
    ExpectAsParsed(a, outerFinished);
    ExpectAsParsed(b, innerFinished);
    HPage c;
    c.SetPrevPage(3);
    bool finished = false;
    {
        HNodePacker again(c);
        finished = Pack(again, outer);
    }
    ExpectAsParsed(c, finished);
}

}  // namespace
}  // namespace Quarn
