#pragma once
// What one deletion removes from a page: per level the run of slots, and the node bytes
// as sorted, non-touching fragments of the node area, so that all of it goes in one pass.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Quarn {

class HDeleteRange {
public:
    static constexpr uint16_t kNothing = 0x0FFF;  // no run at a level
    static constexpr int kLevels = 14;

    struct HFragment {
        uint16_t mStart;  // offset in the node area
        uint16_t mLength;
    };

    HDeleteRange() {
        mFragments.reserve(32);
        for (int i = 0; i < kLevels; ++i) {
            mFirst[i] = kNothing;
            mLast[i] = kNothing;
        }
    }

    // Adds a byte range, keeping the list sorted and joining ranges that touch.
    void AddFragment(HFragment fragment);
    // Sorts and joins the non-empty fragments appended to mFragments from index from on,
    // in any order and touching or not, into the sorted list before them: what AddFragment
    // for each of them would leave, with one sort in place of an insertion each.
    void JoinFragments(size_t from);
    // The order fragments are sorted in.
    static bool ByStart(const HFragment& a, const HFragment& b);

    uint16_t First(uint16_t level) const { return level >= 1 && level <= kLevels ? mFirst[level - 1] : kNothing; }
    uint16_t Last(uint16_t level) const { return level >= 1 && level <= kLevels ? mLast[level - 1] : kNothing; }

    std::vector<HFragment> mFragments;
    uint16_t mFirst[kLevels];  // level L at L - 1
    uint16_t mLast[kLevels];
};

}  // namespace Quarn
