#pragma once
// Host discovery on the local network. Hosts advertise the service "_qxdsr-internal._tcp"
// with one TXT character-string "<application type>\r<version text>\r". A browser finds
// such services, resolves each to its addresses and posts one HostInfo per usable address
// (at most one IPv4 and one IPv6) to its caller's queue; the registration advertises this
// machine under the same type while it shares a file. The service daemon is reached
// through RCDiscoveryPlatform.cpp; every platform callback runs on the shared run-loop
// thread, and platform objects are made and freed on it only.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Support/Runtime/Errors.h"
#include "Support/Runtime/MsgQ.h"
#include "Support/Runtime/Mutex.h"
#include "Support/Text/unistring.h"

namespace Quarn {

class RCNetworkStack;
class RunLoop;
struct RDiscoveryClient;    // the platform's connection to the service daemon
struct RPlatformBrowser;    // a platform service browser
struct RPlatformResolver;   // a platform resolution of one service for one address family
struct RPlatformGroup;      // a platform group of advertised records

inline constexpr const char* kDiscoveryServiceType = "_qxdsr-internal._tcp";

// One address of one discovered host, posted to the asker's queue; the taker deletes it.
class HostInfo : public Msg {
public:
    static constexpr long kMsgCode = 591;
    static constexpr int32_t kUnknownAppType = 100;

    HostInfo() : Msg(kMsgCode) {}
    // A copy of the template's fields (the queue link is not copied).
    HostInfo* Clone() const;

    int32_t mIPVersion = 4;
    unistring mAddress;      // host text for RCNetAddress, ":port" added unless the default port
    unistring mServiceName;  // the host's advertised name
    unistring mVersionText;  // the host's application version text; empty when unknown
    int32_t mAppType = kUnknownAppType;
};

// The TXT record of the service: what a host says of its application.
struct RCTXTRecord {
    static constexpr size_t kRecordSize = 255;  // as registered: the string, then zero bytes
    // The string must fit whole in the record, its length byte included.
    static constexpr size_t kMaxTextBytes = kRecordSize - 1;
    static constexpr int kNoRecord = 4;    // no record, or an empty first string: nothing to post
    static constexpr int kBadRecord = 14;  // lengths past the data, bad UTF-8, a bad type number

    // The record for this machine: a length byte, the UTF-8 of the text, zeros up to 255
    // bytes. A version text too long for the record is cut at a character boundary.
    static std::array<uint8_t, kRecordSize> Make(int32_t appType, const unistring& versionText);

    // Reads a record from the network (its character-strings back to back). Only the first
    // string carries meaning; every string must lie within the data. On failure out is
    // left as it was.
    static Error Read(const uint8_t* data, size_t size, RCTXTRecord& out);

    // Whether the host's version speaks the protocol over IPv6.
    bool AllowsIPv6() const;

    int32_t mAppType = HostInfo::kUnknownAppType;  // when the text has no carriage return
    unistring mVersionText;
    std::string mVersionUTF8;  // the same text as it came
    uint16_t mMajorVersion = 0;
    uint16_t mMinorVersion = 0;
    uint16_t mRevision = 0;
};

// One address as the platform resolved it.
struct RResolvedAddress {
    int mFamily = 4;  // 4 or 6
    uint8_t mBytes[16] = {};
    uint16_t mPort = 0;
};

// Decides which addresses of one host are posted: the first IPv4 one when IPv4 is
// available, the first IPv6 one that is not link-local when IPv6 is usable for the host.
struct RAddressWalk {
    // A new message from the template for the address, or null when it is not posted;
    // the flags note what was made.
    HostInfo* Next(const HostInfo& hostTemplate, const RResolvedAddress& address);
    // Nothing more would be posted.
    bool Finished() const;

    bool mIPv4Available = false;
    bool mIPv6Usable = false;
    bool mGotIPv4 = false;
    bool mGotIPv6 = false;
};

// Host text of an address for RCNetAddress: dotted IPv4 or bracketed IPv6, ":" and the
// port after it unless the port is the default one.
unistring MakeHostAddressText(const RResolvedAddress& address);

// The browser handed to callers; deleting it stops everything it started.
class BonjourBrowser {
public:
    explicit BonjourBrowser(MsgQ& queue) : mMsgQ(&queue) {}
    BonjourBrowser(const BonjourBrowser&) = delete;
    BonjourBrowser& operator=(const BonjourBrowser&) = delete;
    virtual ~BonjourBrowser() = default;
    virtual bool StartBrowser() = 0;
    virtual void StopBrowser() = 0;

    MsgQ* mMsgQ;  // the caller's, not owned
};

class RBrowser;

// Resolves one found service, once per address family, and posts its addresses.
class RResolver {
public:
    RResolver(const std::string& name, const std::string& domain, RBrowser& browser);
    RResolver(const RResolver&) = delete;
    RResolver& operator=(const RResolver&) = delete;
    ~RResolver();

    // Starts resolving; on the run-loop thread.
    void DoResolving();
    // Stops whatever resolution still runs; on the run-loop thread.
    void StopResolving();
    // One family's answer (null txt when it failed); on the run-loop thread.
    void HandleResolverReply(RPlatformResolver* which, const RResolvedAddress* address, const uint8_t* txt,
                             size_t txtSize);

    std::string mName;
    std::string mDomain;
    HostInfo mHostInfo;  // template of every message
    RAddressWalk mWalk;
    bool mTXTRead = false;
    RBrowser* mBrowser;
    Mutex mMutex;  // guards the platform resolvers
    RPlatformResolver* mService[2] = {};  // IPv4 and IPv6
};

class RBrowser : public BonjourBrowser {
public:
    explicit RBrowser(MsgQ& queue);
    ~RBrowser() override;
    bool StartBrowser() override;
    void StopBrowser() override;

    void AddResolver(RResolver* resolver);
    // A service was found (on the run-loop thread): resolve it unless it is already known.
    void HandleBrowseReply(const std::string& name, const std::string& domain);

    RDiscoveryClient* mClient = nullptr;
    RPlatformBrowser* mBrowser = nullptr;
    RunLoop* mRunLoop = nullptr;
    std::vector<std::unique_ptr<RResolver>> mResolvers;
    Mutex mMutex;  // guards mResolvers
};

// This machine's advertised service. At most one exists, in sRegData; it is made, changed
// and removed on the run-loop thread only, which serialises the switching thread with the
// daemon's collision reports.
class RRegistration {
public:
    static constexpr int kMaxServiceNameBytes = 63;
    static constexpr int kMaxAttempts = 100;  // renames before giving up on collisions

    // True when this machine is registered (or a registration is under way) afterwards.
    static bool Start(RCNetworkStack& stack);
    // Withdraws the service and removes the registration.
    static void Stop();
    // Whether a registration exists (on any thread).
    static bool IsRegistered();

    // The instance name: the host name, with " [attempt]" when renaming, the host name
    // shortened character by character until the UTF-8 name is under 64 bytes.
    static unistring MakeServiceName(const unistring& hostName, bool rename, int32_t attempt);

    // One registration attempt; true when a service exists or is on its way afterwards.
    bool PrivateStart(bool rename);
    // The daemon's report on the advertised group.
    void HandleRegistrationReply(bool collision, int error);
    // The client connection reached the running state (the service can be added now).
    void HandleClientRunning();
    void DropService();

    static std::atomic<RRegistration*> sRegData;

    RDiscoveryClient* mClient = nullptr;
    RPlatformGroup* mService = nullptr;
    int32_t mAttempt = 0;
    std::array<uint8_t, RCTXTRecord::kRecordSize + 1> mTXTBuffer{};
    unistring mServiceName;
    bool mPending = false;       // the daemon was not running yet: add the service once it runs
    bool mLastRename = false;    // how the pending or last attempt was named
    RunLoop* mRunLoop = nullptr;
    RCNetworkStack* mNetworkStack = nullptr;
};

// Platform half (RCDiscoveryPlatform.cpp).
namespace RDiscoveryPlatform {
// Runs the function on the loop's thread and waits for it (at once when already there).
void RunOnLoop(RunLoop* loop, void (*function)(void*), void* context);
}  // namespace RDiscoveryPlatform

}  // namespace Quarn
