#pragma once
// Code 276 "Tarvex Contact": a web-publishing peer's contact. This host publishes
// nothing: it takes the request (a 32-bit value and a text) and answers a 32-bit 0, the
// field 100 and the status 1103 (16 bits each).

#include <cstdint>

#include "HBAM/Remote/RCTransaction.h"

namespace Quarn {

class RCTarvexContact : public RCTransaction {
public:
    static constexpr int16_t kOpCode = 276;
    static constexpr uint32_t kCapacity = 1024;
    static constexpr uint16_t kContactField = 100;
    static constexpr uint16_t kNotPublishing = 1103;

    explicit RCTarvexContact(RCConnection& connection, uint32_t capacity = kCapacity, void* buffer = nullptr,
                             uint32_t length = 0)
        : RCTransaction(kOpCode, connection, capacity, buffer, length) {}
    static RCTransaction* CreationFunction(RCConnection& connection, uint32_t capacity, void* buffer,
                                           uint32_t length);
    void Perform() override;
};

}  // namespace Quarn
