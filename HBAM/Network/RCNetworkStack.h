#pragma once
// The process's single remote-access stack, owned by the storage engine singleton.
// It builds the request broker (client-only, or hosting with TLS on the hosting port),
// activates this process's remote object under a fixed name so that peers reach it by a
// corbaloc address, hands incoming transactions to the registry, and shuts it all down.
// It also holds what the stack knows about the local machine: the host name to announce,
// the hardware addresses of its Ethernet interfaces (cached for 30 s, as they go into
// every connection's machine information), its IPv4 interface addresses, and whether the
// hosting port is free. Each fact has a portable part and a Platform part that asks the
// operating system. The broker's types stay out of this header: RCNetworkStackCorba.h
// has them for the code that works with the broker itself.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "HBAM/Network/RCNetAddress.h"
#include "HBAM/Remote/RCConnection.h"
#include "HBAM/Remote/RCConnectionList.h"
#include "HBAM/Remote/RCTransactionMap.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Runtime/Errors.h"
#include "Support/Runtime/Mutex.h"
#include "Support/Text/unistring.h"

namespace CORBA {
class ORB;
}

namespace Quarn {

class BonjourBrowser;
class MsgQ;
class RCConnection;
class RCTransaction;
struct InternalORBData;

class RCNetworkStack {
public:
    static constexpr uint32_t kMACAddressCacheSeconds = 30;

    // Results of starting the broker.
    static constexpr int kRemoteUnavailable = 20600;  // no broker could be had at all
    static constexpr int kCannotHost = 20601;         // hosting failed; a client-only broker may run
    static constexpr int kNetworkingNotAllowed = 20602;

    // What the last start made of the stack.
    enum State : int32_t {
        kStateHosting = 0,     // from construction, and after a hosting start
        kStateClientOnly = 1,  // after a client-only start
        kStateNoBroker = 2     // given no broker: the stack refuses to start for good
    };

    static constexpr const char* kDefaultKeyPassPhrase = "mulberry";
    static constexpr const char* kPOAName = "QXPOA";
    static constexpr const char* kObjectId = "QXRPO";

    RCNetworkStack();
    RCNetworkStack(const RCNetworkStack&) = delete;
    RCNetworkStack& operator=(const RCNetworkStack&) = delete;
    virtual ~RCNetworkStack();

    // mHostName when set, otherwise the operating system's host name.
    void GetHostName(unistring& name) const;
    // The operating system's host name; empty when it cannot be had.
    static void PlatformHostName(unistring& name);

    // The Ethernet hardware addresses, "02:00:5e:a4:11:7f" each, separated by carriage
    // returns; read again when the cache is empty or 30 whole seconds old.
    void GetMACAddresses(unistring& text);
    static void PlatformMACAddresses(unistring& text);

    // Appends the IPv4 interface addresses other than 127.x.x.x to text, separated by
    // carriage returns (none before the first); with endPoints each address is the
    // two entries "-ORBendPoint" and "giop:tcp:<address>:<hosting port>".
    void GetTCPIPAddresses(unistring& text, bool endPoints) const;
    // The same entries appended to list as 8-bit texts.
    void PlatformInterfaceAddresses(std::vector<std::string>& list, bool endPoints) const;

    // Whether the hosting port cannot be bound on the IPv6 wildcard address (which on
    // this system also covers IPv4); logged under "HBAMRemote" when it is taken.
    bool PlatformIsPortAlreadyInUse() const;

    // Starts remote access unless it runs: builds the broker and activates this process's
    // remote object. 0 for the mode asked; kCannotHost when hosting was asked but only a
    // client-only broker runs (a usable stack); another code when nothing runs. A
    // client-only broker is never promoted to hosting.
    Error Initialize(bool clientOnly);
    // Activates this process's remote object in a broker made elsewhere, which the stack
    // then does not destroy. A null broker puts the stack in kStateNoBroker.
    Error Initialize(CORBA::ORB* orb, bool clientOnly);
    // Drops the connections, deactivates the object and its POA and destroys the broker if
    // the stack made it; the stack is left without a broker either way, and a later
    // Initialize builds a new one. -1 when a step failed.
    Error Uninitialize();
    bool IsBrokerRunning() const;
    // The running broker and remote object; null while none runs.
    InternalORBData* GetORBData() const { return mORBData.get(); }
    State GetState() const { return mState; }

    // Builds and configures a broker into orb (null first, the broker on success): the
    // options, the SSL context from the settings below and, when hosting, a TLS endpoint
    // on the hosting port. kCannotHost when the port is taken or the broker refused.
    Error ConstructORB(CORBA::ORB*& orb, bool clientOnly) const;
    // Destroys a broker and waits for the broker threads still ending their work; -1
    // when that raised or one still ran after kBrokerThreadsEndMilliseconds.
    static Error DestroyORB(CORBA::ORB* orb);
    static constexpr uint32_t kBrokerThreadsEndMilliseconds = 60000;
    // The broker threads of this process running just now.
    static size_t RunningBrokerThreads();

    // The corbaloc address of the remote object of the host at host text and port.
    static std::string MakeCorbaLocURL(const std::string& host, uint16_t port);

    // A connection to the host at address with one reference counted for the caller: an
    // up connection already bound to the same resolved address and port (unless reuse is
    // off), or a new one made by connecting to the host's remote object. Null when no
    // broker runs, the host text is not a plain host, the host cannot be reached or
    // refuses, or its reply cannot be read.
    RCConnection* BindRemoteConnection(const RCNetAddress& address);
    // Ends every connection, telling each peer.
    void DisconnectAllConnections() const;
    // Every connection of the stack (their statistics, say).
    const RCConnectionList& GetConnectionList() const { return mConnections; }

    // A started browser that posts a HostInfo per host address found on the local network
    // to queue; the caller owns it. Null when it cannot start.
    BonjourBrowser* PlatformNewLocalHostListBrowser(MsgQ& queue);
    // Advertises this machine on the local network, or stops; only a hosting stack with a
    // running broker changes anything. Both return true.
    bool DoNetworkRegistration(bool on);
    bool PlatformRegistration(bool on);
    // The name this machine is advertised under (the discovery thread sets it).
    void SetRegisteredHostName(const unistring& name);
    unistring GetRegisteredHostName();

    // Performs an incoming request (length bytes of buffer, which has room for capacity)
    // through the stack's transaction registry, the reply left in its place.
    RCTransactionMap::DispatchResult DispatchTransaction(RCConnection& connection, uint32_t capacity, void* buffer,
                                                         uint32_t length, bool oneWay) const;
    // Hooks around each performed transaction; nothing here.
    virtual void StatisticsStart(const RCTransaction& transaction);
    virtual void StatisticsStop(const RCTransaction& transaction);

    // The peer address of the request the calling broker thread serves; false on a thread
    // that serves none.
    static bool GetCurrentClientNetAddress(ClientNetAddress& address);
    // Whether the request the calling broker thread serves came over TLS whose peer
    // certificate verified; false on a thread that serves none.
    static bool IsCurrentCallOverVerifiedTLS();

    unistring mHostName;  // configured name to announce; empty: the platform's
    Mutex mMutex;         // guards the MAC-address cache and the registered name
    unistring mMACAddressCache;
    uint32_t mMACAddressTime = 0;  // tick at which the cache was filled
    // The TCP port a hosting broker listens on (tests host on an ephemeral one).
    uint16_t mHostingPort = RCNetAddress::kDefaultPort;
    // The address a hosting broker listens on (dotted IPv4 or plain IPv6); empty: all.
    std::string mHostingInterface;

    // TLS settings, POSIX paths. Empty: "root.pem", "server.pem" and "client.pem" in the
    // executable's folder. A key file holds a certificate and then its private key, which
    // the pass phrase decrypts. A host presents the key file's certificate, which must be
    // for server use; calling a host, this machine presents the client key file's, which
    // must be for client use, so that no guest's certificate can pose as a host. A guest
    // accepts only a host whose certificate names the host it asked for.
    std::string mCertificateAuthorityFile;
    std::string mKeyFile;
    std::string mClientKeyFile;
    std::string mKeyPassPhrase = kDefaultKeyPassPhrase;
    // Set by a start whose key file's private key the built-in default pass phrase
    // decrypts: anyone who knows the default can use a copy of that key. A finding of the
    // start, not a setting.
    mutable bool mKeyUnderDefaultPassPhrase = false;
    // The bound on every call to a peer, so that a peer that stops answering ends the call
    // with a lost link instead of holding it (and the broker's link) for ever. Set before
    // connections are made.
    static constexpr uint32_t kDefaultCallTimeoutMilliseconds = 600000;
    uint32_t mCallTimeoutMilliseconds = kDefaultCallTimeoutMilliseconds;
    // Where the broker's optional configuration file is looked for; empty: the
    // application folder.
    UniversalPath mConfigFolder;

    bool mNetworkingAllowed = true;
    // This machine is advertised on the local network.
    bool mRegistered = false;
    unistring mRegisteredHostName;  // guarded by mMutex
    // BindRemoteConnection makes a new connection every time.
    bool mNoConnectionReuse = false;
    // How long a connection nobody holds stays listed.
    uint32_t mIdleSeconds = RCConnection::kDefaultIdleSeconds;
    State mState = kStateHosting;
    // The remote transaction classes that incoming calls are performed through.
    RCTransactionMap mTransactionMap;
    // Every connection of the process, by id.
    RCConnectionList mConnections;

    // Where the cache's clock and interface reader come from; replaced only in tests.
    std::function<uint32_t()> mTickSource;
    std::function<void(unistring&)> mMACAddressReader;

private:
    Error InitializeLocked(bool clientOnly);
    Error InitializeLocked(CORBA::ORB* orb, bool clientOnly);
    void DropBrokerRecord(bool destroyOwnedBroker);

    // Serialises starting and stopping, which the engine and a file-list thread may ask
    // for at the same moment.
    mutable Mutex mStartMutex;
    std::unique_ptr<InternalORBData> mORBData;
};

}  // namespace Quarn
