#pragma once
// The other end of a remote-protocol connection, a host and a TCP port, and the path
// form under which a hosted file is named throughout the engine.

#include <cstdint>
#include <string>

#include "Support/Text/unistring.h"

namespace Quarn {

class UniversalPath;

class RCNetAddress {
public:
    static constexpr uint16_t kDefaultPort = 5003;

    RCNetAddress() : mAddress(L"*") {}

    // Host text, optionally with ":" and a port: dbhost, dbhost:5010, fe80::1,
    // [fe80::1]:5004. An IPv6 host is kept in brackets. Never fails: a text it cannot
    // split (one colon with a "]", a port that is not a decimal number of at most 65535)
    // is logged and kept whole as the host, with the port unchanged.
    void SetAddress(const unistring& text);
    void SetPort(uint16_t port) { mPort = port; }
    uint16_t GetPort() const { return mPort; }
    void SetDontCareAddress() { mAddress = L"*"; }
    bool IsDontCareAddress() const { return mAddress.size() == 1 && mAddress[0] == u'*'; }
    unistring GetAddressString() const { return mAddress; }
    void GetAddressString(unistring& out) const { out = mAddress; }

    // Replaces a host name by a numeric address: the last IPv4 address the platform
    // lists, else its last IPv6 address that is not link-local. True only when a look-up
    // was made and succeeded; otherwise nothing changes. Numeric, empty, "*" and invalid
    // hosts are not looked up.
    bool ResolveAddress();
    // The look-up half of ResolveAddress; blocks for as long as the platform's look-up.
    bool PlatformResolveAddress();

    // Whether text is a host that may be looked up or named in a broker address: a host
    // name (letters, digits, "-" and "_" in dot-separated labels), a dotted IPv4 address,
    // or an IPv6 address in square brackets, and nothing else: no port, zone, blank,
    // control character, "/", "@", "%" or other character a URL would read differently.
    static bool IsValidHost(const unistring& text);
    bool HasValidHost() const { return IsValidHost(mAddress); }
    // The host as 8-bit text for a broker address; false, with host empty, when the
    // host is not valid (the don't-care address included).
    bool GetValidatedHost(std::string& host) const;

    unistring mAddress;  // "*" for any host, a host name, a dotted IPv4 or a bracketed IPv6 address
    uint16_t mPort = kDefaultPort;
};

// The address of the peer whose request a broker worker thread is serving, kept per
// thread in the broker's endpoint form ("giop:tcp:" host ":" port).
class ClientNetAddress {
public:
    static constexpr unsigned kCapacity = 64;
    // How an IPv4 peer reached over IPv6 is written.
    static const unistring sIPv4InIPv6Prefix;

    ClientNetAddress() = default;
    virtual ~ClientNetAddress() = default;

    // Records the peer's endpoint text; a text of 64 bytes or more is not cut short but
    // refused (false), leaving nothing recorded.
    bool SetEndpoint(const char* endpoint);
    // Host and port of the recorded peer.
    void GetNetAddress(RCNetAddress& address) const;

    char mAddress[kCapacity] = {};
    // The TLS link the request arrived on: a number this process gave the link when it
    // first served a request on it, never given to another; 0 when unknown.
    uint64_t mLink = 0;
};

// A hosted file's path: type "qxnet", the root, the host (with ":" and the port unless
// it is 5003), the file id when not 0, and the name.
void MakePathFromNetAddress(UniversalPath& path, const RCNetAddress& address, long fileId, const unistring& name);
// The same from the host's part of the path, as NetPathDirectory made it for the address:
// paths of many files of one host share it.
void MakePathFromNetAddress(UniversalPath& path, const unistring& hostDirectory, long fileId, const unistring& name);
// The host's part of a hosted file's path: "/host[:port]/".
unistring NetPathDirectory(const RCNetAddress& address);
// The address of a hosted file's path, its host normalised; "*" and 5003 for any other path.
RCNetAddress MakeNetAddressFromPath(const UniversalPath& path);

}  // namespace Quarn
