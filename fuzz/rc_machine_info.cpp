// The Connect data from a peer: any bytes at any offset either read whole or are refused
// with the reader's object unchanged. What reads is written again within the preset
// length, nothing past it, and reads back to the same fields (strings cut to fit are
// prefixes of the originals); writing what was read back gives the same bytes again.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "HBAM/Remote/RCMachineInfo.h"
#include "Support/Text/unistring.h"

using namespace Quarn;

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

bool IsPrefix(const unistring& part, const unistring& whole) {
    return part.length() <= whole.length() && unistring(whole, 0, part.length()) == part;
}

// Writes info at offset of a sequence of length bytes with a guard area after it.
std::vector<uint8_t> Written(const RCMachineInfo& info, uint32_t length, int offset, int& end) {
    std::vector<uint8_t> data(length + 16, 0xA5);
    end = info.Write(data.data(), length, offset);
    for (size_t i = length; i < data.size(); ++i) Check(data[i] == 0xA5);
    if (end >= 0) data.resize(size_t(end));
    return data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first byte picks the offset: the request's, the reply's or any small one.
    const int offset = data[0] == 0 ? 0 : data[0] == 1 ? 16 : int(data[0]) - 4;
    const uint8_t* bytes = data + 1;
    const uint32_t length = uint32_t(size - 1);

    RCMachineInfo sentinel;
    sentinel.mHostName = unistring(reinterpret_cast<const unsigned short*>(u"unchanged"));
    RCMachineInfo read = sentinel;
    if (read.Read(bytes, length, offset) != 0) {
        Check(read == sentinel);
        return 0;
    }
    Check(read.mOS >= 0 && read.mOS <= 255 && read.mAppType >= 0 && read.mAppType <= 255);
    Check(read.mCountry >= 0 && read.mCountry <= 255);
    Check(read.mProtocolVersion >= 0 && read.mProtocolVersion <= 255);

    for (uint32_t preset : {RCMachineInfo::kRequestLength, RCMachineInfo::kReplyLength}) {
        const int at = preset == RCMachineInfo::kReplyLength ? int(RCMachineInfo::kTokenLength) : 0;
        int end = 0;
        const std::vector<uint8_t> first = Written(read, preset, at, end);
        Check(end > at && uint32_t(end) <= preset);
        RCMachineInfo again;
        Check(again.Read(first.data(), uint32_t(first.size()), at) == 0);
        Check(again.mOS == read.mOS && again.mAppType == read.mAppType && again.mCountry == read.mCountry &&
              again.mProtocolVersion == read.mProtocolVersion);
        Check(IsPrefix(again.mHostName, read.mHostName) && IsPrefix(again.mAppInfo, read.mAppInfo) &&
              IsPrefix(again.mAppVersion, read.mAppVersion) && IsPrefix(again.mMACAddresses, read.mMACAddresses));
        int secondEnd = 0;
        const std::vector<uint8_t> second = Written(again, preset, at, secondEnd);
        Check(secondEnd == end && second == first);
    }
    return 0;
}
