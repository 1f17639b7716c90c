// SCSU expansion of stored bytes: any input either decodes or is refused, and a decoded
// string compresses back to bytes that decode to the same string.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Support/Text/SCSUCompress.h"
#include "Support/Text/SCSUExpand.h"
#include "Support/Text/unistring.h"

using namespace Quarn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);

    unistring decoded;
    SCSUExpandToUnistring toString(decoded);
    toString.ReStart();
    toString.SetSizeExpected(uint32_t(size));
    const bool accepted = toString.NextBytes(bytes, size) && toString.Finish();

    // The one-unit-at-a-time reader agrees with the string decoder unit for unit.
    SCSUExpandToStream toStream;
    toStream.ReStart();
    std::vector<uint16_t> units;
    bool streamAccepted = true;
    for (size_t i = 0; i < size && streamAccepted; ++i) {
        streamAccepted = toStream.NextByte(bytes[i]);
        uint16_t u;
        while (toStream.GetUnichar(u)) units.push_back(u);
    }
    streamAccepted = streamAccepted && toStream.Finish();
    if (streamAccepted != accepted) std::abort();
    if (!accepted) return 0;
    const unistring& cdecoded = decoded;
    if (units.size() != cdecoded.length()) std::abort();
    for (size_t i = 0; i < units.size(); ++i)
        if (units[i] != cdecoded[uint32_t(i)]) std::abort();

    SCSUCompressFromUnistring compress(decoded);
    std::vector<char> again;
    char b;
    while (compress.NextByte(b)) again.push_back(b);
    unistring round;
    SCSUExpandToUnistring back(round);
    back.ReStart();
    if (!back.NextBytes(again.data(), again.size()) || !back.Finish()) std::abort();
    if (round != decoded) std::abort();
    return 0;
}
