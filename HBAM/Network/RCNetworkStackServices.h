#pragma once
// What the network stack supplies to its RPO servant: the connection list, the transaction
// registry and this machine's information; and the broker-backed peer object through
// which a connection calls the peer's RPO object. Includes the broker's headers.

#include <mutex>

#include "HBAM/Remote/RCConnection.h"
#include "HBAM/Remote/RPO_i.h"

namespace Quarn {

class RCNetworkStack;

// The peer's RPO object as a connection holds it; re-attached when the peer reconnects.
class RPOConnectData : public InternalConnectData {
public:
    explicit RPOConnectData(RPO_ptr peer) : mPeer(RPO::_duplicate(peer)) {}

    Error Perform(uint32_t connectionId, uint32_t capacity, const uint8_t* request, uint32_t length,
                  std::vector<uint8_t>& reply) override;
    Error Notify(uint32_t connectionId, const uint8_t* request, uint32_t length) override;
    // Replaces the peer's object.
    void Rebind(RPO_ptr peer);

private:
    RPO_ptr GetPeer();

    std::mutex mMutex;  // guards mPeer against a Rebind during a call
    RPO_var mPeer;
};

class RCNetworkStackServices : public RPOServices {
public:
    explicit RCNetworkStackServices(RCNetworkStack& stack) : mStack(stack) {}

    void GetLocalMachineInfo(RCMachineInfo& info) override;
    uint32_t AddIncomingConnection(RPO_ptr peer, const RCMachineInfo& info, const CRC& token,
                                   const RCNetAddress& caller) override;
    RCConnection* GetAndIncrementIfConnected(uint32_t id, const RCNetAddress& caller) override;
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
