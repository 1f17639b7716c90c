#include "HBAM/Tree/HNodeEdit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "HBAM/Pages/HPage.h"
#include "HBAM/Pages/HSlotMatrix.h"

namespace Quarn {
namespace {

// A page image (its header before the node area) with flags at the nodes' offsets.
struct Area {
    std::vector<unsigned char> mPage = std::vector<unsigned char>(HPage::kPageSize, 0);
    unsigned char* Nodes() { return mPage.data() + HPage::kHeaderSize; }
};

struct Outcome {
    bool mSound;
    bool mPast;
};

Outcome Check(bool wide, const std::vector<HSlot>& run, Area& area, uint16_t top, uint16_t from, uint16_t to) {
    bool past = false;
    const bool sound = KeptSlotsSoundIn(wide, run.data(), unsigned(run.size()), area.Nodes(), top, from, to, past);
    return {sound, past};
}

// The check of the slots a page edit keeps, eight at a time, against the plain one slot by
// slot: the same answer on runs of every length around the lanes' width, with places
// before, inside and after the replaced run, at and past the top used bytes, and nodes of
// every kind (ordinary, markers, the last-of-list mark no page in memory holds); where the
// answer is sound, the same word on whether any lies at or after the run.
TEST(HNodeEdit, KeptSlotsCheckedEightAtATimeAsOneByOne) {
    std::mt19937 random(5);
    unsigned sound = 0, unsound = 0;
    for (int round = 0; round < 3000; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Area area;
        const uint16_t top = uint16_t(1 + random() % HPage::kNodeAreaSize);
        const uint16_t from = uint16_t(random() % (top + 1u));
        const uint16_t to = uint16_t(from + random() % (top - from + 1u));
        // Flags: mostly ordinary nodes and markers; now and then one no parse reads.
        for (unsigned i = 0; i < HPage::kNodeAreaSize; ++i) {
            const unsigned pick = random() % 64;
            area.Nodes()[i] = pick == 0   ? uint8_t(HPage::kKindBits | (random() % 64))
                              : pick == 1 ? uint8_t(HPage::kBeginMarker | (1 + random() % 63))
                              : pick < 8  ? HPage::kBeginMarker
                              : pick < 14 ? HPage::kEndMarker
                                          : uint8_t(random() % 64);
        }
        const unsigned n = round % 5 == 0 ? random() % 20 : random() % 300;
        std::vector<HSlot> run(n);
        const bool clean = random() % 2 == 0;
        for (HSlot& slot : run) {
            slot.mFirstChild = uint16_t(random());
            // Outside the replaced run and below the top, unless a rare stray lands elsewhere.
            const unsigned outside = top - (to - from);
            unsigned at = outside == 0 ? 0 : random() % outside;
            if (at >= from) at += to - from;
            if (!clean && random() % 200 == 0) at = random() % 3 == 0 ? top + random() % 50 : from + random() % 3;
            if (outside == 0 && clean) at = top;  // no place is sound: the run is all bad
            slot.mOffset = uint16_t(at);
            if (clean && at < top) {
                unsigned char& flag = area.Nodes()[at];
                if ((flag & HPage::kKindBits) != 0 && flag != HPage::kBeginMarker && flag != HPage::kEndMarker)
                    flag = uint8_t(flag & 0x3F);  // a clean run names only nodes a parse reads
            }
        }
        const Outcome plain = Check(false, run, area, top, from, to);
        const Outcome wide = Check(true, run, area, top, from, to);
        ASSERT_EQ(wide.mSound, plain.mSound);
        if (plain.mSound) {
            ASSERT_EQ(wide.mPast, plain.mPast);
            ++sound;
        } else {
            ++unsound;
        }
    }
    EXPECT_GT(sound, 500u);
    EXPECT_GT(unsound, 500u);
}

// Single faults the check must see wherever they lie in a long run: a node no parse reads,
// a place inside the replaced run, a place at the top used bytes; and the run's last node
// at or after the replaced run told as lying past it.
TEST(HNodeEdit, KeptSlotsCheckFindsEachFaultWhereverItLies) {
    constexpr uint16_t kTop = 3000, kFrom = 1000, kTo = 1100;
    struct Fault {
        const char* name;
        bool sound;
    };
    const Fault faults[] = {{"none", true}, {"unread flag", false}, {"inside the run", false}, {"at the top", false}};
    for (const unsigned n : {1u, 7u, 8u, 9u, 16u, 17u, 100u}) {
        for (unsigned where = 0; where < n; ++where) {
            for (const Fault& fault : faults) {
                for (const bool wide : {false, true}) {
                    SCOPED_TRACE(std::string(fault.name) + " n " + std::to_string(n) + " at " + std::to_string(where) +
                                 (wide ? " wide" : " plain"));
                    Area area;
                    std::vector<HSlot> run(n);
                    for (unsigned i = 0; i < n; ++i) {
                        run[i].mOffset = uint16_t(i * 9);  // all before the replaced run
                        area.Nodes()[run[i].mOffset] = i % 3 == 0 ? HPage::kEndMarker : uint8_t(i % 40);
                    }
                    const std::string name = fault.name;
                    if (name == "unread flag") area.Nodes()[run[where].mOffset] = 0xC0;
                    if (name == "inside the run") run[where].mOffset = kFrom + 50;
                    if (name == "at the top") run[where].mOffset = kTop;
                    Outcome got = Check(wide, run, area, kTop, kFrom, kTo);
                    EXPECT_EQ(got.mSound, fault.sound);
                    if (got.mSound) {
                        EXPECT_FALSE(got.mPast);
                    }
                    if (name == "none") {
                        run[where].mOffset = kTo;  // the first byte after the run
                        got = Check(wide, run, area, kTop, kFrom, kTo);
                        EXPECT_TRUE(got.mSound);
                        EXPECT_TRUE(got.mPast);
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace Quarn
