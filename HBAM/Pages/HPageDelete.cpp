#include <algorithm>
#include <cstring>

#include "HBAM/Pages/HDeleteRange.h"
#include "HBAM/Pages/HPage.h"

namespace Quarn {

void HDeleteRange::AddFragment(HFragment fragment) {
    if (fragment.mLength == 0) return;
    unsigned start = fragment.mStart;
    unsigned end = start + fragment.mLength;
    // The first fragment that does not end before the new one starts: it, and those after
    // it that start no later than the new one ends, touch or overlap the new one and are
    // joined with it. Overlaps come only from damaged pages whose nodes share bytes.
    auto first = std::lower_bound(mFragments.begin(), mFragments.end(), start,
                                  [](const HFragment& f, unsigned at) { return unsigned(f.mStart) + f.mLength < at; });
    auto last = first;
    while (last != mFragments.end() && last->mStart <= end) {
        start = std::min<unsigned>(start, last->mStart);
        end = std::max<unsigned>(end, unsigned(last->mStart) + last->mLength);
        ++last;
    }
    const HFragment joined{static_cast<uint16_t>(start), static_cast<uint16_t>(end - start)};
    if (first == last) {
        mFragments.insert(first, joined);
        return;
    }
    *first = joined;
    mFragments.erase(first + 1, last);
}

bool HDeleteRange::ByStart(const HFragment& a, const HFragment& b) { return a.mStart < b.mStart; }

void HDeleteRange::JoinFragments(size_t from) {
    if (from >= mFragments.size()) return;
    const auto begin = mFragments.begin() + static_cast<std::ptrdiff_t>(from);
    if (!std::is_sorted(begin, mFragments.end(), ByStart)) std::sort(begin, mFragments.end(), ByStart);
    // Joined in place: out is the last fragment kept.
    auto out = begin;
    unsigned end = unsigned(out->mStart) + out->mLength;
    for (auto f = begin + 1; f != mFragments.end(); ++f) {
        if (f->mStart <= end) {
            end = std::max<unsigned>(end, unsigned(f->mStart) + f->mLength);
            continue;
        }
        out->mLength = static_cast<uint16_t>(end - out->mStart);
        *++out = *f;
        end = unsigned(out->mStart) + out->mLength;
    }
    out->mLength = static_cast<uint16_t>(end - out->mStart);
    mFragments.erase(out + 1, mFragments.end());
    if (from == 0) return;
    // Joined with the list before them one by one: few, and only when a range takes several
    // sections.
    const std::vector<HFragment> joined(mFragments.begin() + static_cast<std::ptrdiff_t>(from), mFragments.end());
    mFragments.resize(from);
    for (const HFragment& f : joined) AddFragment(f);
}

void HPage::DeleteSection(const HSlotPos& first, const HSlotPos& last, HDeleteRange& range) const {
    if (first.mLevel < 1 || first.mLevel > kMaxLevels || last.mLevel != first.mLevel || first.mIndex > last.mIndex ||
        last.mIndex >= mSlots.Count(first.mLevel))
        return;
    // The run's descendants form one run on each level below: from where the first slot's
    // children begin to where the last slot's children end.
    unsigned from = first.mIndex;
    unsigned to = last.mIndex + 1u;  // past the run
    // The nodes' bytes are appended as met, level by level, and joined once at the end.
    // A level's nodes mostly lie in slot order: each level's run, sorted where it is not,
    // is merged into the runs of the levels above it.
    std::vector<HDeleteRange::HFragment>& fragments = range.mFragments;
    const size_t appended = fragments.size();
    for (uint16_t level = first.mLevel; level <= kMaxLevels && from < to; ++level) {
        const uint16_t count = mSlots.Count(level);
        if (to > count) break;  // a damaged child index: keep what was collected
        uint16_t& f = range.mFirst[level - 1];
        uint16_t& l = range.mLast[level - 1];
        f = f == HDeleteRange::kNothing ? static_cast<uint16_t>(from) : std::min<uint16_t>(f, static_cast<uint16_t>(from));
        l = l == HDeleteRange::kNothing ? static_cast<uint16_t>(to - 1)
                                        : std::max<uint16_t>(l, static_cast<uint16_t>(to - 1));
        const size_t run = fragments.size();
        for (unsigned i = from; i < to; ++i) {
            const HSlot& slot = mSlots.GetSlot(level, static_cast<uint16_t>(i));
            const unsigned length = GetBufferSize(slot);
            if (length > 0) fragments.push_back({slot.mOffset, static_cast<uint16_t>(length)});
        }
        const auto begin = fragments.begin() + static_cast<std::ptrdiff_t>(appended);
        const auto middle = fragments.begin() + static_cast<std::ptrdiff_t>(run);
        if (!std::is_sorted(middle, fragments.end(), HDeleteRange::ByStart))
            std::sort(middle, fragments.end(), HDeleteRange::ByStart);
        if (begin != middle) std::inplace_merge(begin, middle, fragments.end(), HDeleteRange::ByStart);
        if (level == kMaxLevels) break;
        const uint16_t below = static_cast<uint16_t>(level + 1);
        const unsigned belowCount = mSlots.Count(below);
        const unsigned nextFrom = mSlots.GetSlot(level, static_cast<uint16_t>(from)).mFirstChild;
        const unsigned nextTo = to < count ? mSlots.GetSlot(level, static_cast<uint16_t>(to)).mFirstChild : belowCount;
        from = std::min(nextFrom, belowCount);
        to = std::min(nextTo, belowCount);
    }
    range.JoinFragments(appended);
}

void HPage::ProcessDelete(const HDeleteRange& range) {
    ForgetStream();
    if (Level() == kFreeLevel || FreeBytes() > kNodeAreaSize) return;
    for (uint16_t level = kMaxLevels; level >= 1; --level) {
        const uint16_t first = range.First(level);
        if (first != HDeleteRange::kNothing)
            mSlots.Delete(*this, HSlotPos(level, first), HSlotPos(level, range.Last(level)));
    }

    // The fragments as they lie in the used part of the area; the area is packed in one
    // pass.
    const unsigned used = UsedBytes();
    std::vector<HSlotMatrix::Cut> cuts;
    cuts.reserve(range.mFragments.size());
    unsigned removed = 0;
    for (const HDeleteRange::HFragment& f : range.mFragments) {
        const unsigned start = f.mStart;
        const unsigned end = std::min(used, start + f.mLength);
        if (start >= end) continue;
        cuts.push_back({static_cast<uint16_t>(start), static_cast<uint16_t>(end)});
        removed += end - start;
    }
    if (removed == 0) return;
    unsigned write = cuts.front().mStart;
    for (size_t i = 0; i < cuts.size(); ++i) {
        const unsigned keepFrom = cuts[i].mEnd;
        const unsigned keepTo = i + 1 < cuts.size() ? cuts[i + 1].mStart : used;
        std::memmove(mNodes + write, mNodes + keepFrom, keepTo - keepFrom);
        write += keepTo - keepFrom;
    }
    std::memset(mNodes + used - removed, 0, removed);
    SetFreeBytes(static_cast<uint16_t>(FreeBytes() + removed));
    mSlots.CutNodes(cuts.data(), cuts.size(), static_cast<uint16_t>(used));
}

void HPage::RemoveFromFront(const uint16_t counts[]) {
    ForgetStream();
    HDeleteRange range;
    for (uint16_t level = 1; level <= kMaxLevels; ++level) {
        const uint16_t n = std::min(counts[level - 1], mSlots.Count(level));
        if (n == 0) continue;
        range.mFirst[level - 1] = 0;
        range.mLast[level - 1] = static_cast<uint16_t>(n - 1);
        for (uint16_t i = 0; i < n; ++i) {
            const HSlot& slot = mSlots.GetSlot(level, i);
            const unsigned length = GetBufferSize(slot);
            if (length > 0) range.AddFragment({slot.mOffset, static_cast<uint16_t>(length)});
        }
    }
    ProcessDelete(range);
}

}  // namespace Quarn
