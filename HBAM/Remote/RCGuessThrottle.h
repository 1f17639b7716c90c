#pragma once
// Slows down a link that keeps naming connection ids it was never given. Ids are drawn at
// random, so a wrong one is a stale id or a guess at another guest's: the first few on a
// link cost nothing, each one past them makes the link wait longer before its refusal, up
// to a bound, so that guessing over one link takes far longer than the ids' range allows
// while an honest guest with a stale id or two never notices. A link quiet for a while is
// forgotten.

#include <cstdint>
#include <map>

#include "Support/Runtime/Mutex.h"

namespace Quarn {

class RCGuessThrottle {
public:
    static constexpr uint32_t kFreeGuesses = 8;
    static constexpr uint32_t kStepMilliseconds = 100;
    static constexpr uint32_t kMaxWaitMilliseconds = 2000;
    static constexpr uint32_t kForgetAfterMilliseconds = 60000;
    // Links remembered at most; past it the one quiet the longest is forgotten.
    static constexpr size_t kMaxLinks = 4096;

    // Counts a wrong id on the link (the broker's number of it) at the tick now
    // (milliseconds); how long the refusal is to wait.
    uint32_t Refused(uint64_t link, uint32_t now);
    size_t GetLinkCount() const;

private:
    struct Entry {
        uint32_t mCount = 0;
        uint32_t mLast = 0;
    };
    mutable Mutex mMutex;
    std::map<uint64_t, Entry> mLinks;
};

}  // namespace Quarn
