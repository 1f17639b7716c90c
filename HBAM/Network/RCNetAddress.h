#pragma once
// The other end of a remote-protocol connection, a host and a TCP port, and the path
// form under which a hosted file is named throughout the engine.

#include <cstdint>

#include "Support/Text/unistring.h"

namespace Quarn {

class UniversalPath;

class RCNetAddress {
public:
    static constexpr uint16_t kDefaultPort = 5003;

    RCNetAddress() : mAddress(L"*") {}

    // Host text, optionally with ":" and a port: dbhost, dbhost:5010, fe80::1,
    // [fe80::1]:5004. An IPv6 host is kept in brackets. Never fails.
    void SetAddress(const unistring& text);
    void SetPort(uint16_t port) { mPort = port; }
    uint16_t GetPort() const { return mPort; }
    void SetDontCareAddress() { mAddress = L"*"; }
    bool IsDontCareAddress() const { return mAddress.size() == 1 && mAddress[0] == u'*'; }
    unistring GetAddressString() const { return mAddress; }
    void GetAddressString(unistring& out) const { out = mAddress; }

    unistring mAddress;  // "*" for any host, a host name, a dotted IPv4 or a bracketed IPv6 address
    uint16_t mPort = kDefaultPort;
};

// A hosted file's path: type "qxnet", the root, the host (with ":" and the port unless
// it is 5003), the file id when not 0, and the name.
void MakePathFromNetAddress(UniversalPath& path, const RCNetAddress& address, long fileId, const unistring& name);
// The address of a hosted file's path; "*" and 5003 for any other path.
RCNetAddress MakeNetAddressFromPath(const UniversalPath& path);

}  // namespace Quarn
