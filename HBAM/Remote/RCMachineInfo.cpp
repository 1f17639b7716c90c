/*
 * Gathers this system's machine information and turns it into connect data and back. Write and
 * Read share one layout: a byte each for system and application type, four strings in a fixed
 * order, then a byte each for country and protocol version. The order of the string tables in both
 * methods is therefore part of the protocol and must stay the same.
 */
#include "HBAM/Remote/RCMachineInfo.h"

#include "HBAM/Cache/HBEngine.h"
#include "HBAM/Network/RCNetworkStack.h"
#include "HBAM/Remote/RCTransaction.h"
#include "Support/Locale/International.h"
#include "Support/Locale/Locale.h"

namespace Quarn {

namespace {
// The single bytes after the strings: country and protocol version.
constexpr uint32_t kTrailingBytes = 2;
constexpr int kStrings = 4;
}  // namespace

void RCMachineInfo::GetLocal(RCNetworkStack* stack, RCMachineInfo& info) {
    info = RCMachineInfo();
    info.mOS = kLocalOS;
    info.mProtocolVersion = kProtocolVersion;
    // Without an engine the application type keeps its preset 100 and both application strings
    // stay empty.
    if (const HBEngine* engine = HBEngine::sEngine) {
        info.mAppType = engine->mApplicationType & 0xFF;
        info.mAppInfo = engine->mApplicationIdent;
        info.mAppVersion = engine->mApplicationVersion;
    }
    if (stack != nullptr) {
        stack->GetHostName(info.mHostName);
        stack->GetMACAddresses(info.mMACAddresses);
    } else {
        RCNetworkStack::PlatformHostName(info.mHostName);
        RCNetworkStack::PlatformMACAddresses(info.mMACAddresses);
    }
    const Locale system(Locale::kSystem);
    info.mCountry = system.IsSet() ? int32_t(system->GetCountryCode()) : 0;
}

int RCMachineInfo::Write(uint8_t* data, uint32_t length, int offset) const {
    // Two bytes, four count bytes and the two trailing bytes must fit.
    if (offset < 0 || uint64_t(offset) + 2 + kStrings + kTrailingBytes > length) return -1;
    data[offset] = static_cast<uint8_t>(mOS);
    data[offset + 1] = static_cast<uint8_t>(mAppType);
    int at = offset + 2;
    const unistring* strings[kStrings] = {&mHostName, &mAppInfo, &mAppVersion, &mMACAddresses};
    // With length 1004 the four limits are 999, 1000, 1001 and 1002. A long host name can thus use
    // up the space of later strings, but not their count bytes or the two trailing bytes.
    for (int i = 0; i < kStrings; ++i) {
        // Keep room for the count bytes of the strings still to come and the last bytes.
        const uint32_t limit = length - uint32_t(kStrings - 1 - i) - kTrailingBytes;
        at = RCTransaction::PushUnistring(data, limit, at, *strings[i]);
        if (at < 0) return -1;  // cannot happen: the room was checked above
    }
    // Only the low byte of the country code travels, so a code above 255 does not come back whole
    // from Read.
    data[at] = static_cast<uint8_t>(mCountry);
    data[at + 1] = static_cast<uint8_t>(mProtocolVersion);
    return at + 2;
}

Error RCMachineInfo::Read(const uint8_t* data, uint32_t length, int offset) {
    if (data == nullptr || offset < 0 || uint64_t(offset) + 2 > length) return kBadConnectData;
    // Fields are collected in a local object and moved over at the end, so a failure halfway
    // leaves this one as it was.
    RCMachineInfo read;
    read.mOS = data[offset];
    read.mAppType = data[offset + 1];
    int at = offset + 2;
    unistring* strings[kStrings] = {&read.mHostName, &read.mAppInfo, &read.mAppVersion, &read.mMACAddresses};
    for (unistring* string : strings) {
        at = RCTransaction::PopUnistring(data, length, at, *string);
        if (at < 0) return kBadConnectData;
    }
    if (uint32_t(at) >= length) return kBadConnectData;  // the country is required
    read.mCountry = data[at++];
    read.mProtocolVersion = uint32_t(at) < length ? data[at] : 1;
    *this = std::move(read);
    return 0;
}

}  // namespace Quarn
