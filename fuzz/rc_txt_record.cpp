// The TXT record of a host on the local network: any bytes either read or are refused,
// and a record that reads reads the same with empty strings after it (as registered).
// What reads is written again as this machine's record and reads back to the same fields.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "HBAM/Network/RCDiscovery.h"
#include "Support/Text/unistring.h"

using namespace Quarn;

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

bool Same(const RCTXTRecord& a, const RCTXTRecord& b) {
    return a.mAppType == b.mAppType && a.mVersionUTF8 == b.mVersionUTF8 && a.mVersionText == b.mVersionText &&
           a.mMajorVersion == b.mMajorVersion && a.mMinorVersion == b.mMinorVersion && a.mRevision == b.mRevision;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool setUp = (unistring::SetupEncodingTable(), true);
    (void)setUp;

    RCTXTRecord read;
    const int error = RCTXTRecord::Read(data, size, read).mErrorCode;
    Check(error == 0 || error == RCTXTRecord::kNoRecord || error == RCTXTRecord::kBadRecord);

    if (error != 0) return 0;
    std::vector<uint8_t> padded(data, data + size);
    padded.insert(padded.end(), 3, 0);
    RCTXTRecord readPadded;
    Check(RCTXTRecord::Read(padded.data(), padded.size(), readPadded).mErrorCode == 0);
    Check(Same(read, readPadded));
    Check(data[0] > 0 && size_t(data[0]) < size);

    const auto record = RCTXTRecord::Make(read.mAppType, read.mVersionText);
    Check(size_t(record[0]) <= RCTXTRecord::kMaxTextBytes);
    RCTXTRecord again;
    Check(RCTXTRecord::Read(record.data(), record.size(), again).mErrorCode == 0);
    Check(again.mAppType == read.mAppType);
    const std::string written = read.mVersionText.ConvertToPlatformString();
    if (std::to_string(read.mAppType).size() + written.size() + 2 <= RCTXTRecord::kMaxTextBytes) {
        Check(again.mVersionUTF8 == written);
    } else {
        Check(written.compare(0, again.mVersionUTF8.size(), again.mVersionUTF8) == 0);
    }
    return 0;
}
