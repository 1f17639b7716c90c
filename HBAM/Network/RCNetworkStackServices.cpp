#include "HBAM/Network/RCNetworkStackServices.h"

#include <cstring>

#include "HBAM/Network/RCNetAddress.h"
#include "HBAM/Network/RCNetworkStack.h"
#include "HBAM/Remote/RCMachineInfo.h"

namespace Quarn {

RPO_ptr RPOConnectData::GetPeer() {
    std::lock_guard<std::mutex> hold(mMutex);
    return RPO::_duplicate(mPeer.in());
}

namespace {

// A request's bytes as the sequence the remote object takes.
OctetSeq SequenceOf(const uint8_t* bytes, uint32_t length) {
    OctetSeq sequence;
    sequence.length(length);
    if (length != 0) std::memcpy(sequence.get_buffer(), bytes, length);
    return sequence;
}

}  // namespace

void RPOConnectData::Rebind(RPO_ptr peer) {
    std::lock_guard<std::mutex> hold(mMutex);
    mPeer = RPO::_duplicate(peer);
}

Error RPOConnectData::Perform(uint32_t connectionId, uint32_t capacity, const uint8_t* request, uint32_t length,
                              std::vector<uint8_t>& reply) {
    if (length > capacity) return RCConnection::kConnectionDown;
    RPO_var peer = GetPeer();
    if (CORBA::is_nil(peer)) return RCConnection::kConnectionDown;
    try {
        OctetSeq transaction = SequenceOf(request, length);
        OctetSeq_var backChannel;
        peer->Perform(connectionId, capacity, transaction, backChannel.out());
        // A reply longer than the capacity asked for is not taken.
        if (transaction.length() > capacity) return RCConnection::kConnectionDown;
        const uint8_t* bytes = transaction.length() == 0 ? nullptr : transaction.get_buffer();
        reply.assign(bytes, bytes + transaction.length());
    } catch (const CORBA::Exception&) {
        return RCConnection::kConnectionDown;
    }
    return 0;
}

Error RPOConnectData::Notify(uint32_t connectionId, const uint8_t* request, uint32_t length) {
    RPO_var peer = GetPeer();
    if (CORBA::is_nil(peer)) return RCConnection::kConnectionDown;
    try {
        OctetSeq transaction = SequenceOf(request, length);
        OctetSeq_var backChannel;
        peer->Notify(connectionId, transaction, backChannel.out());
    } catch (const CORBA::Exception&) {
        return RCConnection::kConnectionDown;
    }
    return 0;
}

void RCNetworkStackServices::GetLocalMachineInfo(RCMachineInfo& info) { RCMachineInfo::GetLocal(&mStack, info); }

uint32_t RCNetworkStackServices::AddIncomingConnection(RPO_ptr peer, const RCMachineInfo&, const CRC& token,
                                                       const RCNetAddress& caller) {
    if (CORBA::is_nil(peer)) return 0;
    return mStack.mConnections.AddIncoming(token, caller.GetAddressString(), std::make_unique<RPOConnectData>(peer));
}

RCConnection* RCNetworkStackServices::GetAndIncrementIfConnected(uint32_t id, const RCNetAddress& caller) {
    return mStack.mConnections.GetAndIncrementIfConnected(id, caller.GetAddressString());
}

void RCNetworkStackServices::Release(RCConnection& connection) { mStack.mConnections.Release(connection); }

// The keep-alive that reads a connection's last activity comes with the connection's
// timers; until then there is nothing to mark.
void RCNetworkStackServices::Touch(RCConnection&) {}

void RCNetworkStackServices::EndConnection(RCConnection& connection) { mStack.mConnections.EndConnection(connection); }

bool RCNetworkStackServices::Reconnect(RCConnection& connection, RPO_ptr peer) {
    auto* data = dynamic_cast<RPOConnectData*>(connection.GetPeer());
    if (data == nullptr || CORBA::is_nil(peer) || !connection.IsConnected()) return false;
    data->Rebind(peer);
    return connection.IsConnected();
}

uint32_t RCNetworkStackServices::DispatchTransaction(RCConnection& connection, uint32_t capacity, uint8_t* buffer,
                                                     uint32_t length, bool oneWay) {
    return mStack.DispatchTransaction(connection, capacity, buffer, length, oneWay).mReplyLength;
}

}  // namespace Quarn
