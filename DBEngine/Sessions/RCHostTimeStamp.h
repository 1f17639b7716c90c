#pragma once
// Code 282 "HostTimeStamp": the current date and time of the machine at the other end of
// a connection. A guest asks its host; a host that works out a value for a guest asks the
// guest's machine over the guest's connection. The answer is fetched at most once a
// minute per connection: in between, the peer's time is the local clock plus the offset
// the last fetch found.
//
// Request: the header only. Reply: the date and time as date-time key bytes, then one
// byte with their count.

#include <cstdint>

#include "HBAM/Remote/RCTransaction.h"

namespace Quarn {

class DateTime;

class RCHostTimeStamp : public RCTransaction {
public:
    static constexpr int16_t kOpCode = 282;
    static constexpr uint32_t kCapacity = 131;
    static constexpr const char* kName = "HostTimeStamp";
    // The peer's time is fetched again once this many seconds have passed.
    static constexpr int64_t kRefetchSeconds = 60;

    explicit RCHostTimeStamp(RCConnection& connection, uint32_t capacity = kCapacity, void* buffer = nullptr,
                             uint32_t length = 0)
        : RCTransaction(kOpCode, connection, capacity, buffer, length) {}
    static RCTransaction* CreationFunction(RCConnection& connection, uint32_t capacity, void* buffer,
                                           uint32_t length);

    // The peer's date and time (date style 1, time style 3). A fetch that fails answers the
    // local clock corrected by the last offset known, and the next call tries again.
    void Call(DateTime& result);
    void Perform() override;
};

}  // namespace Quarn
