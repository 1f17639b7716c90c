#pragma once
// The machine information both ends of a connection exchange when it is made (the Connect
// data): operating-system code, application type, host name, application identification
// and version, hardware addresses, country and protocol version. The connecting end sends
// it at offset 0; the accepting end answers with the connection token at offset 0 and its
// own information after it.
//
// The bytes come from a peer: every count and string is checked against the length of the
// data before it is used, and data that does not read whole is refused.

#include <cstdint>

#include "Support/Runtime/Errors.h"
#include "Support/Text/unistring.h"

namespace Quarn {

class RCNetworkStack;

struct RCMachineInfo {
    // Data that does not read whole: a field or a string past the end, bytes that do not
    // decode, or room too small for the writer.
    static constexpr int kBadConnectData = 14;

    // This system's operating-system code and protocol version.
    static constexpr uint8_t kLocalOS = 3;
    static constexpr uint8_t kProtocolVersion = 3;
    // A version this system no longer talks to.
    static constexpr uint8_t kRefusedProtocolVersion = 0;
    // Lengths the two ends preset their sequences to, and the token before the reply.
    static constexpr uint32_t kRequestLength = 1004;
    static constexpr uint32_t kTokenLength = 16;
    static constexpr uint32_t kReplyLength = kRequestLength + kTokenLength;

    int32_t mOS = 100;        // 100 until known
    int32_t mAppType = 100;   // 100 until known
    unistring mHostName;
    unistring mAppInfo;
    unistring mAppVersion;
    unistring mMACAddresses;  // hardware addresses, separated by carriage returns
    int32_t mCountry = 0;
    int32_t mProtocolVersion = 1;  // 1 when the data ends before its byte

    bool operator==(const RCMachineInfo&) const = default;

    // This system's information: OS code 3 and protocol 3; application type and strings
    // from the storage engine (when it runs); host name and hardware addresses from the
    // stack (or, without one, from the platform); country from the system locale.
    static void GetLocal(RCNetworkStack* stack, RCMachineInfo& info);

    // Writes the fields at offset into data of the given length; the result is the offset
    // after the last byte written, or -1 (nothing useful written) when offset leaves no
    // room for the fixed fields. Long strings are cut, and the last ones the most, so that
    // everything fits: nothing is written at or past length.
    int Write(uint8_t* data, uint32_t length, int offset) const;

    // Reads the fields at offset of data of the given length into this object: 0, or
    // kBadConnectData with this object unchanged. A protocol-version byte of 0 reads as
    // it is; the caller refuses it. Bytes after the version are left alone.
    Error Read(const uint8_t* data, uint32_t length, int offset);
};

}  // namespace Quarn
