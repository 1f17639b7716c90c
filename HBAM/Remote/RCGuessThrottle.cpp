/*
 * Keeps one count of wrong ids per link in a map under a mutex and turns it into a wait, which
 * Refused returns to its caller rather than sleeping itself.
 */
#include "HBAM/Remote/RCGuessThrottle.h"

#include <algorithm>

namespace Quarn {

uint32_t RCGuessThrottle::Refused(uint64_t link, uint32_t now) {
    MutexHolder hold(mMutex);
    auto found = mLinks.find(link);
    if (found == mLinks.end()) {
        if (mLinks.size() >= kMaxLinks) {
            // Links gone quiet go first; with none, the quietest makes room.
            std::erase_if(mLinks, [now](const auto& item) {
                // The unsigned difference stays right when the millisecond tick wraps: last
                // 0xFFFFFFF0 and now 0x10 give an age of 32.
                return uint32_t(now - item.second.mLast) > kForgetAfterMilliseconds;
            });
            if (mLinks.size() >= kMaxLinks)
                mLinks.erase(std::max_element(mLinks.begin(), mLinks.end(), [now](const auto& a, const auto& b) {
                    return uint32_t(now - a.second.mLast) < uint32_t(now - b.second.mLast);
                }));
        }
        found = mLinks.emplace(link, Entry{}).first;
    } else if (uint32_t(now - found->second.mLast) > kForgetAfterMilliseconds) {
        found->second.mCount = 0;
    }
    Entry& entry = found->second;
    entry.mLast = now;
    if (entry.mCount < UINT32_MAX) ++entry.mCount;
    if (entry.mCount <= kFreeGuesses) return 0;
    // Counts 1 to 8 cost nothing, the 9th gives 1 * 100 = 100 ms, and from the 28th on the wait
    // stays at 2000.
    const uint64_t wait = uint64_t(entry.mCount - kFreeGuesses) * kStepMilliseconds;
    return uint32_t(std::min<uint64_t>(wait, kMaxWaitMilliseconds));
}

size_t RCGuessThrottle::GetLinkCount() const {
    MutexHolder hold(mMutex);
    return mLinks.size();
}

}  // namespace Quarn
