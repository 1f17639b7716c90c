#include "Support/Numbers/Tick.h"

#include <gtest/gtest.h>

using namespace Quarn;

TEST(Tick, DifferencesAndSecondsWrapIn32Bits) {
    struct Case { uint32_t now, then, diff, seconds; };
    const Case cases[] = {
        {5000, 2000, 3000, 3},
        {2000, 2000, 0, 0},
        {999, 0, 999, 0},
        {1500, 0xFFFFFC18u, 2500, 2},          // across the wrap: 1000 before it, 1500 after
        {0, 0xFFFFFFFFu, 1, 0},
        {0xFFFFFFFFu, 0, 0xFFFFFFFFu, 4294967},
    };
    for (const Case& c : cases) {
        Tick d = Tick::Diff(Tick{c.now}, Tick{c.then});
        EXPECT_EQ(d.mTicks, c.diff) << c.now << " - " << c.then;
        EXPECT_EQ(d.AsSec(), c.seconds) << c.now << " - " << c.then;
    }
}

TEST(Tick, CountStartsNearZeroAndNeverGoesBack) {
    uint32_t first = GetPosixTickCount();
    EXPECT_LT(first, 60000u);  // the first reading of this process (or shortly after it)
    uint32_t last = first;
    for (int i = 0; i < 1000; ++i) {
        uint32_t now = GetPosixTickCount();
        ASSERT_GE(now, last);
        last = now;
    }
}
