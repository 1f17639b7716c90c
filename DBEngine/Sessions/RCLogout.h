#pragma once
// Code 281 "Logout": a guest closing or disconnecting a hosted file it logged in to tells
// the host, which drops its record of that guest for that file. Request (after the
// header, in push order): the guest id (the header's session id) and the id of the hosted
// file's root, 32 bits each; the reply is empty.
//
// The host acts only for the guest id of the request's own header, on a root id it gave
// the calling connection; anything it does not hold is ignored, and the empty reply sent.

#include <cstdint>

#include "HBAM/Remote/RCTransaction.h"

namespace Quarn {

class DBFileUser;
class NetHostInternalFileUser;

class RCLogout : public RCTransaction {
public:
    static constexpr int16_t kOpCode = 281;
    static constexpr const char* kName = "Logout";
    static constexpr uint32_t kCapacity = 14;
    // Engine events of a dropped guest: the file user ended, the guest left the host, the
    // host made it leave.
    static constexpr long kEventFileUserEnded = 32;
    static constexpr long kEventGuestLeft = 2;
    static constexpr long kEventGuestDropped = 3;

    explicit RCLogout(RCConnection& connection, uint32_t capacity = kCapacity, void* buffer = nullptr,
                      uint32_t length = 0)
        : RCTransaction(kOpCode, connection, capacity, buffer, length) {}
    static RCTransaction* CreationFunction(RCConnection& connection, uint32_t capacity, void* buffer,
                                           uint32_t length);

    // The guest's side: sends the logout once, only while the file user is logged in on
    // the host (the flag is cleared first); what the send answers is not reported.
    static void Call(DBFileUser& fileUser);
    void Perform() override;

    // Removes the guest's record of the host file user's file. With force the connection
    // is disconnected once it has no guest left. The record is logged out after the guest
    // tables are let go.
    static void DropNetGuestFile(RCConnection* connection, uint32_t guestId, NetHostInternalFileUser& hostFileUser,
                                 bool force);
};

}  // namespace Quarn
