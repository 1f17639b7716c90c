#pragma once
// Two questions a guest asks its host about a hosted file: code 283 "GetFileSize", the
// file's size in bytes on the host, and code 284 "GetGuestCount", how many users have it
// open there (its guests and the host itself).
//
// Request: the guest's id of the file's root (32 bits). Reply: the size (64 bits) or the
// count (32 bits). The host answers only the header's session logged in over the calling
// connection to the file the id names; anyone else, like an id it does not know, is
// answered 0.

#include <cstdint>

#include "DBEngine/Values/DBError.h"
#include "HBAM/Remote/RCTransaction.h"

namespace Quarn {

class DBFileUser;

class RCGetFileSize : public RCTransaction {
public:
    static constexpr int16_t kOpCode = 283;
    static constexpr uint32_t kCapacity = 10;
    static constexpr const char* kName = "GetFileSize";

    explicit RCGetFileSize(RCConnection& connection, uint32_t capacity = kCapacity, void* buffer = nullptr,
                           uint32_t length = 0)
        : RCTransaction(kOpCode, connection, capacity, buffer, length) {}
    static RCTransaction* CreationFunction(RCConnection& connection, uint32_t capacity, void* buffer,
                                           uint32_t length);

    // The size of the file user's hosted file on its host; 0 with the send's error, 100
    // for a file that is not hosted, 14 for a reply that is not 8 bytes.
    static DBError Call(const DBFileUser& fileUser, int64_t& size);
    void Perform() override;
};

class RCGetCalcGuestCount : public RCTransaction {
public:
    static constexpr int16_t kOpCode = 284;
    static constexpr uint32_t kCapacity = 10;
    static constexpr const char* kName = "GetGuestCount";

    explicit RCGetCalcGuestCount(RCConnection& connection, uint32_t capacity = kCapacity, void* buffer = nullptr,
                                 uint32_t length = 0)
        : RCTransaction(kOpCode, connection, capacity, buffer, length) {}
    static RCTransaction* CreationFunction(RCConnection& connection, uint32_t capacity, void* buffer,
                                           uint32_t length);

    // The number of users of the file user's hosted file on its host; as the size above.
    static DBError Call(const DBFileUser& fileUser, uint32_t& count);
    void Perform() override;
};

}  // namespace Quarn
