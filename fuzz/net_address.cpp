// Network addresses from untrusted text (hosted paths, URLs, peers): a host that passes
// validation is one the system's parsers read as a host name or numeric address, and an
// address round trips through its hosted path, normalised once and then unchanged.
#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "HBAM/Network/IPAddress.h"
#include "HBAM/Network/RCNetAddress.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Text/unistring.h"

using namespace Quarn;

namespace {
// Input bytes as text; two bytes stand for the path separators so that the fuzzer can
// put them inside hosts.
unistring Units(const uint8_t* data, size_t size) {
    unistring text;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0xFE)
            text.push_back(UniversalPath::kCharPathSeparator);
        else if (data[i] == 0xFF)
            text.push_back(UniversalPath::kCharParentDirectory);
        else
            text.push_back(data[i]);
    }
    return text;
}

// A second reader of validated hosts: the system's numeric parsers or plain name syntax.
void CheckValidatedHost(const RCNetAddress& address) {
    std::string host;
    bool valid = address.GetValidatedHost(host);
    if (valid != address.HasValidHost() || (!valid && !host.empty())) std::abort();
    if (!valid) return;
    if (host.size() != address.mAddress.size()) std::abort();
    unsigned char bytes[16];
    if (host.front() == '[') {
        if (host.back() != ']' || inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), bytes) != 1)
            std::abort();
        return;
    }
    if (host.find_first_not_of("0123456789.") == std::string::npos) {
        if (inet_pton(AF_INET, host.c_str(), bytes) != 1) std::abort();
        return;
    }
    for (char ch : host)
        if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '-' && ch != '_' && ch != '.') std::abort();
}

RCNetAddress ThroughPath(const RCNetAddress& address, long fileId) {
    UniversalPath path;
    MakePathFromNetAddress(path, address, fileId, unistring(L"f"));
    unsigned long elements = path.CountPathElements();
    if (elements != (fileId == 0 ? 2u : 3u)) std::abort();
    return MakeNetAddressFromPath(path);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3 || size > 300) return 0;
    uint16_t port = uint16_t(data[0] << 8 | data[1]);
    long fileId = static_cast<int8_t>(data[2]);
    unistring text = Units(data + 3, size - 3);

    RCNetAddress address;
    if (port & 1) address.SetPort(port);
    address.SetAddress(text);
    CheckValidatedHost(address);

    RCNetAddress once = ThroughPath(address, fileId);
    CheckValidatedHost(once);
    if (address.HasValidHost()) {
        if (!once.HasValidHost() || once.mPort != address.mPort) std::abort();
        // A host already in canonical form comes back as it was.
        if (IPAddress::ParseAddress(address.mAddress).GetAddress() == address.mAddress &&
            once.mAddress != address.mAddress)
            std::abort();
        RCNetAddress twice = ThroughPath(once, fileId);
        if (twice.mAddress != once.mAddress || twice.mPort != once.mPort) std::abort();
    }

    // A hosted path as a user types it.
    UniversalPath typed;
    if (typed.SetUserEntryFormat(text)) {
        RCNetAddress fromPath = MakeNetAddressFromPath(typed);
        CheckValidatedHost(fromPath);
        if (fromPath.HasValidHost()) {
            RCNetAddress again = ThroughPath(fromPath, fileId);
            if (again.mAddress != fromPath.mAddress || again.mPort != fromPath.mPort) std::abort();
        }
    }

    // A peer's endpoint text: never read past its end.
    ClientNetAddress peer;
    std::string endpoint(reinterpret_cast<const char*>(data + 3), size - 3);
    if (peer.SetEndpoint(endpoint.c_str())) {
        RCNetAddress from;
        peer.GetNetAddress(from);
        CheckValidatedHost(from);
    }
    return 0;
}
