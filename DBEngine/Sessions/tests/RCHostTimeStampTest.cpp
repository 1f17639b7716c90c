// The peer's clock over a connection (code 282): fetched at most once a minute by a clock
// the test sets, corrected by the offset the last fetch found, and taken from the local
// clock while the connection is down.

#include "DBEngine/Sessions/RCHostTimeStamp.h"

#include <gtest/gtest.h>

#include "DBEngine/Fields/tests/HostedCallTest.h"
#include "DBEngine/Sessions/DBRemoteCalls.h"
#include "DBEngine/Sets/DBDateTimeKey.h"
#include "Support/Numbers/DateTime.h"
#include "Support/Numbers/FixPt.h"

namespace Quarn::FieldTest {
namespace {

using namespace WireBytes;

// The test's wall clock: 17 December 2026, 10:00:00 plus the seconds set.
int gClockSeconds = 0;
bool TestClock(DateTime::LocalClockReading& reading) {
    reading.year = 2026;
    reading.month = 12;
    reading.day = 17;
    reading.hour = 10 + gClockSeconds / 3600;
    reading.minute = gClockSeconds / 60 % 60;
    reading.second = gClockSeconds % 60;
    return true;
}

long long SecondsOf(const DateTime& time) { return time.GetSecondsSinceEpoch().AsLongLong(); }

class RCHostTimeStampTest : public HostedCallTest<> {
protected:
    void SetUp() override {
        HostedCallTest::SetUp();
        RegisterEngineRemoteCalls(mHostMap);
        gClockSeconds = 0;
        mSaved = DateTime::SetLocalClock(&TestClock);
    }
    void TearDown() override {
        DateTime::SetLocalClock(mSaved);
        HostedCallTest::TearDown();
    }
    PeerOutcome Exchange(uint32_t capacity, Bytes& transaction) override {
        ++mSent;
        if (mDown) return PeerOutcome{PeerOutcome::kNotRun, "down"};
        return HostedCallTest::Exchange(capacity, transaction);
    }
    // The peer's time as a guest asks for it at the clock's seconds.
    long long Ask(int at) {
        gClockSeconds = at;
        RCHostTimeStamp call(*mGuest);
        DateTime result;
        call.Call(result);
        EXPECT_EQ(result.mDateStyle, 1);
        EXPECT_EQ(result.mTimeStyle, 3);
        return SecondsOf(result);
    }
    static long long Local(int at) {
        gClockSeconds = at;
        DateTime now;
        now.Now();
        return SecondsOf(now);
    }

    DateTime::LocalClock mSaved = nullptr;
    int mSent = 0;
    bool mDown = false;
};

TEST_F(RCHostTimeStampTest, RequestAndReplyHaveTheirWireForm) {
    EXPECT_EQ(Ask(0), Local(0));
    ASSERT_EQ(mRequest.size(), 6u);
    EXPECT_EQ(mRequest[0], 0x01);
    EXPECT_EQ(mRequest[1], 0x1A);
    EXPECT_EQ(mRequestCapacity, 131u);
    // The host's answer: the key of its time, then the key's length.
    DateTime now;
    now.Now();
    DBDateTimeKey key;
    key.Set(now, false);
    Bytes expected(key.Bytes() + 1, key.Bytes() + 1 + key.Length());
    expected.push_back(uint8_t(key.Length()));
    EXPECT_EQ(Dispatch(Cat({{0x01, 0x1A}, Be32(0)}), 131), expected);
}

TEST_F(RCHostTimeStampTest, FetchedAtMostOnceAMinute) {
    Ask(0);
    Ask(59);
    EXPECT_EQ(mSent, 1) << "59 seconds later the offset is used";
    Ask(60);
    EXPECT_EQ(mSent, 2) << "60 seconds later the peer is asked again";
}

TEST_F(RCHostTimeStampTest, APeerAnHourAheadIsAnHourAheadForTheNextMinute) {
    gClockSeconds = 3600;
    DateTime ahead;
    ahead.Now();
    DBDateTimeKey key;
    key.Set(ahead, false);
    Bytes reply(key.Bytes() + 1, key.Bytes() + 1 + key.Length());
    reply.push_back(uint8_t(key.Length()));
    mCanned = &reply;
    EXPECT_EQ(Ask(0), Local(0) + 3600);
    EXPECT_EQ(Ask(30), Local(30) + 3600);
    EXPECT_EQ(mSent, 1);
    // A reply that is no date key changes nothing known.
    const Bytes garbage = {0x05, 0x01};
    mCanned = &garbage;
    EXPECT_EQ(Ask(100), Local(100) + 3600);
    EXPECT_EQ(mSent, 2);
}

TEST_F(RCHostTimeStampTest, WithTheConnectionDownTheLocalClockAnswersAndEveryCallRetries) {
    mDown = true;
    EXPECT_EQ(Ask(0), Local(0));
    EXPECT_EQ(Ask(1), Local(1));
    // No fetch is on record, so the next call asks again.
    EXPECT_EQ(mGuest->mPeerTimeFetched, 0);
}

}  // namespace
}  // namespace Quarn::FieldTest
