#pragma once
// What the network stack supplies to its RPO servant: the connection list, the transaction
// registry and this machine's information; and the broker-backed peer object through
// which a connection calls the peer's RPO object. Includes the broker's headers.

#include "HBAM/Remote/RCConnection.h"
#include "HBAM/Remote/RPO_i.h"

namespace Quarn {

class RCNetworkStack;

// The peer's RPO object as a connection holds it. self is this process's own object,
// which a Reconnect hands to the peer (nil on a host's incoming connections, which never
// ask their guest to reconnect). Every call on the peer is bounded by the call time-out
// (milliseconds, 0: none); the keep-alive's and the disconnection's shorter bounds are
// never longer than it.
class RPOConnectData : public InternalConnectData {
public:
    RPOConnectData(RPO_ptr peer, RPO_ptr self, uint32_t callTimeoutMilliseconds);

    PeerOutcome Perform(uint32_t connectionId, uint32_t capacity, std::vector<uint8_t>& transaction,
                        std::vector<uint8_t>& backChannel) override;
    PeerOutcome Notify(uint32_t connectionId, const uint8_t* request, uint32_t length,
                       std::vector<uint8_t>& backChannel) override;
    PeerOutcome Tickle(uint32_t connectionId, uint32_t timeoutMilliseconds,
                       std::vector<uint8_t>& backChannel) override;
    PeerOutcome Reconnect(uint32_t connectionId, bool& accepted) override;
    void Disconnect(uint32_t connectionId, uint32_t timeoutMilliseconds) override;

    // How a broker exception ends a call: surely not run only when the broker says so.
    static PeerOutcome OutcomeOf(const CORBA::Exception& exception);

private:
    // Runs a call on the peer object; a broker exception or any other becomes its outcome.
    template <class Call>
    PeerOutcome Guarded(Call call);

    // Both are set once and only read afterwards; the broker's references may be used
    // from several threads at once.
    RPO_var mPeer;
    RPO_var mSelf;
    uint32_t mCallTimeout;
};

class RCNetworkStackServices : public RPOServices {
public:
    explicit RCNetworkStackServices(RCNetworkStack& stack) : mStack(stack) {}

    void GetLocalMachineInfo(RCMachineInfo& info) override;
    uint32_t AddIncomingConnection(RPO_ptr peer, const RCMachineInfo& info, const CRC& token,
                                   const RCNetAddress& caller, uint64_t link) override;
    RCConnection* GetAndIncrementIfConnected(uint32_t id, const RCNetAddress& caller, uint64_t link) override;
    void Release(RCConnection& connection) override;
    void Touch(RCConnection& connection) override;
    void EndConnection(RCConnection& connection) override;
    bool Reconnect(RCConnection& connection, RPO_ptr peer) override;
    uint32_t DispatchTransaction(RCConnection& connection, uint32_t capacity, uint8_t* buffer, uint32_t length,
                                 bool oneWay) override;

private:
    RCNetworkStack& mStack;
};

}  // namespace Quarn
