/*
 * Works out the other machine's clock from the local one plus an offset in microseconds. Call
 * copies the cached offset from the connection, fetches a new one when it is missing or old, and
 * stores it there, so separate transactions on one connection share it. Perform answers such a
 * fetch with its own clock as key bytes.
 */
#include "DBEngine/Sessions/RCHostTimeStamp.h"

#include "DBEngine/Sets/DBDateTimeKey.h"
#include "HBAM/Remote/RCConnection.h"
#include "Support/Numbers/DateTime.h"
#include "Support/Numbers/FixPt.h"

namespace Quarn {

namespace {

constexpr int64_t kMicrosPerSecond = 1000000;

int64_t MicrosOf(const DateTime& time) {
    FixPt seconds = time.GetSecondsSinceEpoch();
    // Scaled before the cut to an integer so that fractions of a second survive: 1.5 seconds
    // become 1500000.
    seconds *= FixPt(static_cast<long long>(kMicrosPerSecond), 16);
    return seconds.AsLongLong();
}

FixPt SecondsOf(int64_t micros) {
    FixPt seconds(static_cast<long long>(micros), 16);
    seconds /= FixPt(static_cast<long long>(kMicrosPerSecond), 16);
    return seconds;
}

// The local clock in microseconds since the epoch.
int64_t LocalMicros(DateTime& now) {
    now.NowMicroSec();
    return MicrosOf(now);
}

}  // namespace

RCTransaction* RCHostTimeStamp::CreationFunction(RCConnection& connection, uint32_t capacity, void* buffer,
                                                 uint32_t length) {
    return new RCHostTimeStamp(connection, capacity, buffer, length);
}

void RCHostTimeStamp::Call(DateTime& result) {
    DateTime now;
    const int64_t local = LocalMicros(now);
    int64_t fetched = 0, offset = 0;
    {
        // Held just for the copy, and again for the store, but not during Send, so a slow peer
        // does not block other users of the cache. Two callers may therefore both fetch.
        MutexHolder hold(mConnection.mPeerTimeMutex);
        fetched = mConnection.mPeerTimeFetched;
        offset = mConnection.mPeerClockOffset;
    }
    // A fetch time of 0 stands for no fetch yet.
    if (fetched == 0 || local - fetched >= kRefetchSeconds * kMicrosPerSecond) {
        uint8_t length = 0;
        HBKey<32> raw{std::in_place, 0};
        DBDateTimeKey key;
        DateTime peer;
        // The count was pushed last and so comes off first; it must be at most 32 before that many
        // bytes are copied in behind the key's length byte.
        if (ResetCallPush() == 0 && Send() == 0 && Pop(length) == 0 && length <= 32 &&
            PopBytes(raw.mKeyString + 1, length) == 0 && mLength == mFloor) {
            raw.mKeyString[0] = length;
            if (key.CopyValid(raw, 32) && key.Get(peer) == DateTime::kExact) {
                const int64_t peerMicros = MicrosOf(peer);
                MutexHolder hold(mConnection.mPeerTimeMutex);
                mConnection.mPeerTimeFetched = local;
                mConnection.mPeerClockOffset = offset = peerMicros - local;
            }
        }
    }
    // After a fresh fetch this sum is exactly the time the peer sent, since the offset was taken
    // against the same local reading.
    result.SetSecondsSinceEpoch(SecondsOf(local + offset));
    result.mDateStyle = 1;
    result.mTimeStyle = 3;
}

void RCHostTimeStamp::Perform() {
    ResetReplyPush();
    DateTime now;
    now.NowMicroSec();
    DBDateTimeKey key;
    key.Set(now, false);
    const unsigned char* bytes = key.Bytes();
    PushBytes(bytes + 1, bytes[0]);
    Push(uint8_t(bytes[0]));
}

}  // namespace Quarn
