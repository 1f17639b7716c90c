#include "HBAM/Remote/RCGuessThrottle.h"

#include <gtest/gtest.h>

using namespace Quarn;

// A link's first wrong ids cost nothing; each one past them waits a step longer, up to the
// bound; a link quiet past the forgetting time starts afresh, and one link's guesses never
// slow another.
TEST(RCGuessThrottle, EachWrongIdPastTheFreeOnesWaitsLongerUpToTheBound) {
    RCGuessThrottle throttle;
    const uint32_t now = 4000000000u;  // near the tick's wrap
    for (uint32_t guess = 1; guess <= RCGuessThrottle::kFreeGuesses; ++guess)
        EXPECT_EQ(throttle.Refused(7, now), 0u) << guess;
    EXPECT_EQ(throttle.Refused(7, now), 100u);
    EXPECT_EQ(throttle.Refused(7, now + 10), 200u);
    for (int guess = 0; guess < 100; ++guess) throttle.Refused(7, now + 20);
    EXPECT_EQ(throttle.Refused(7, now + 30), RCGuessThrottle::kMaxWaitMilliseconds);
    EXPECT_EQ(throttle.Refused(8, now + 30), 0u);
    // Quiet just up to the forgetting time: still counted; past it: forgotten.
    EXPECT_EQ(throttle.Refused(7, now + 30 + RCGuessThrottle::kForgetAfterMilliseconds),
              RCGuessThrottle::kMaxWaitMilliseconds);
    EXPECT_EQ(throttle.Refused(7, now + 31 + 2 * RCGuessThrottle::kForgetAfterMilliseconds), 0u);
}

// Links by the thousand (one each, as a peer opening link after link) are remembered only
// up to the bound; the quietest makes room and the newest keeps its count.
TEST(RCGuessThrottle, RemembersAtMostItsBoundOfLinks) {
    RCGuessThrottle throttle;
    for (uint64_t link = 1; link <= RCGuessThrottle::kMaxLinks + 100; ++link) throttle.Refused(link, uint32_t(link));
    EXPECT_EQ(throttle.GetLinkCount(), RCGuessThrottle::kMaxLinks);
    const uint64_t newest = RCGuessThrottle::kMaxLinks + 100;
    for (uint32_t guess = 1; guess < RCGuessThrottle::kFreeGuesses; ++guess) throttle.Refused(newest, 5000);
    EXPECT_EQ(throttle.Refused(newest, 5000), 100u);
}
