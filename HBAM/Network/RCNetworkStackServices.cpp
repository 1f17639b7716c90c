#include "HBAM/Network/RCNetworkStackServices.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "HBAM/Network/ORBConfigCorba.h"
#include "HBAM/Network/RCNetAddress.h"
#include "HBAM/Network/RCNetworkStack.h"
#include "HBAM/Remote/RCConnectionList.h"
#include "HBAM/Remote/RCLog.h"
#include "HBAM/Remote/RCMachineInfo.h"

namespace Quarn {

namespace {

// A request's bytes as the sequence the remote object takes.
OctetSeq SequenceOf(const uint8_t* bytes, uint32_t length) {
    OctetSeq sequence;
    sequence.length(length);
    if (length != 0) std::memcpy(sequence.get_buffer(), bytes, length);
    return sequence;
}

void Assign(std::vector<uint8_t>& bytes, const OctetSeq& sequence) {
    const uint8_t* data = sequence.length() == 0 ? nullptr : sequence.get_buffer();
    bytes.assign(data, data + sequence.length());
}

// The shorter of two call bounds, 0 standing for none.
uint32_t Shorter(uint32_t a, uint32_t b) { return a == 0 ? b : b == 0 ? a : std::min(a, b); }

// Bounds the calls on the peer object more tightly for a scope, and puts the usual bound
// back. Made only for calls on a connection that is quiet (the keep-alive) or ending, so
// that no other exchange is bounded by it.
class CallTimeout {
public:
    CallTimeout(CORBA::Object_ptr object, uint32_t milliseconds, uint32_t usual) : mObject(object), mUsual(usual) {
        omniORB::setClientCallTimeout(mObject, Shorter(milliseconds, usual));
    }
    ~CallTimeout() { omniORB::setClientCallTimeout(mObject, mUsual); }
    CallTimeout(const CallTimeout&) = delete;
    CallTimeout& operator=(const CallTimeout&) = delete;

private:
    CORBA::Object_ptr mObject;
    uint32_t mUsual;
};

}  // namespace

RPOConnectData::RPOConnectData(RPO_ptr peer, RPO_ptr self, uint32_t callTimeoutMilliseconds)
    : mPeer(RPO::_duplicate(peer)), mSelf(RPO::_duplicate(self)), mCallTimeout(callTimeoutMilliseconds) {
    if (!CORBA::is_nil(mPeer)) omniORB::setClientCallTimeout(mPeer.in(), mCallTimeout);
}

template <class Call>
PeerOutcome RPOConnectData::Guarded(Call call) {
    if (CORBA::is_nil(mPeer)) return PeerOutcome{PeerOutcome::kFailed, "no peer"};
    try {
        return call();
    } catch (const CORBA::Exception& exception) {
        return OutcomeOf(exception);
    } catch (...) {
        return PeerOutcome{PeerOutcome::kFailed, "exception"};
    }
}

PeerOutcome RPOConnectData::OutcomeOf(const CORBA::Exception& exception) {
    PeerOutcome outcome;
    outcome.mException = exception._name() != nullptr ? exception._name() : "";
    const auto* system = CORBA::SystemException::_downcast(&exception);
    outcome.mKind = system != nullptr && system->completed() == CORBA::COMPLETED_NO ? PeerOutcome::kNotRun
                                                                                   : PeerOutcome::kMayHaveRun;
    return outcome;
}

PeerOutcome RPOConnectData::Perform(uint32_t connectionId, uint32_t capacity, std::vector<uint8_t>& transaction,
                                    std::vector<uint8_t>& backChannel) {
    return Guarded([&] {
        OctetSeq sequence = SequenceOf(transaction.data(), static_cast<uint32_t>(transaction.size()));
        OctetSeq_var block;
        mPeer->Perform(connectionId, capacity, sequence, block.out());
        // A reply longer than the capacity asked for is a peer at fault: not taken.
        if (sequence.length() > capacity) return PeerOutcome{PeerOutcome::kFailed, "reply over capacity"};
        Assign(transaction, sequence);
        Assign(backChannel, block.in());
        return PeerOutcome{};
    });
}

PeerOutcome RPOConnectData::Notify(uint32_t connectionId, const uint8_t* request, uint32_t length,
                                   std::vector<uint8_t>& backChannel) {
    return Guarded([&] {
        OctetSeq sequence = SequenceOf(request, length);
        OctetSeq_var block;
        mPeer->Notify(connectionId, sequence, block.out());
        Assign(backChannel, block.in());
        return PeerOutcome{};
    });
}

PeerOutcome RPOConnectData::Tickle(uint32_t connectionId, uint32_t timeoutMilliseconds,
                                   std::vector<uint8_t>& backChannel) {
    return Guarded([&] {
        // Without a bound of its own the Tickle leaves the object's alone: a call under
        // way beside it may be starting on the same object.
        std::optional<CallTimeout> bound;
        if (timeoutMilliseconds != 0) bound.emplace(mPeer.in(), timeoutMilliseconds, mCallTimeout);
        OctetSeq_var block;
        mPeer->Tickle(connectionId, block.out());
        Assign(backChannel, block.in());
        return PeerOutcome{};
    });
}

PeerOutcome RPOConnectData::Reconnect(uint32_t connectionId, bool& accepted) {
    accepted = false;
    if (CORBA::is_nil(mPeer) || CORBA::is_nil(mSelf)) return PeerOutcome{PeerOutcome::kFailed, "no peer"};
    try {
        CallTimeout bound(mPeer.in(), RCConnection::kPeerCallTimeoutMilliseconds, mCallTimeout);
        accepted = mPeer->Reconnect(connectionId, mSelf);
    } catch (CORBA::SystemException& exception) {
        DumpCorbaSystemException("RCConnection::Reconnect", exception, "Reconnect");
        return OutcomeOf(exception);
    } catch (CORBA::Exception& exception) {
        DumpCorbaException("RCConnection::Reconnect", exception, "Reconnect");
        return OutcomeOf(exception);
    } catch (...) {
        return PeerOutcome{PeerOutcome::kFailed, "exception"};
    }
    return PeerOutcome{};
}

void RPOConnectData::Disconnect(uint32_t connectionId, uint32_t timeoutMilliseconds) {
    if (CORBA::is_nil(mPeer)) return;
    try {
        CallTimeout bound(mPeer.in(), timeoutMilliseconds, mCallTimeout);
        mPeer->Disconnect(connectionId);
    } catch (CORBA::Exception& exception) {
        DumpCorbaException("RCConnection::InternalDisconnect", exception, "Disconnect");
    } catch (...) {
        RemoteLog(kLogHBAMRemote, "RCConnection::InternalDisconnect caught an exception in Disconnect.");
    }
}

void RCNetworkStackServices::GetLocalMachineInfo(RCMachineInfo& info) { RCMachineInfo::GetLocal(&mStack, info); }

uint32_t RCNetworkStackServices::AddIncomingConnection(RPO_ptr peer, const RCMachineInfo& info, const CRC& token,
                                                       const RCNetAddress& caller, uint64_t link) {
    if (CORBA::is_nil(peer)) return 0;
    auto connection = std::make_unique<RCConnection>(0, token);
    connection->mNetAddress = caller;
    connection->mResolvedAddress = caller;
    connection->SetPeerInfo(info);
    // Credentials are taken only over a link whose TLS peer certificate verified.
    connection->mVerifiedTLS = RCNetworkStack::IsCurrentCallOverVerifiedTLS();
    connection->mIdleSeconds = mStack.mIdleSeconds;
    if (!connection->Attach(std::make_unique<RPOConnectData>(peer, RPO::_nil(), mStack.mCallTimeoutMilliseconds)))
        return 0;
    return mStack.mConnections.AddIncoming(std::move(connection), caller.GetAddressString(), link);
}

RCConnection* RCNetworkStackServices::GetAndIncrementIfConnected(uint32_t id, const RCNetAddress& caller,
                                                                 uint64_t link) {
    return mStack.mConnections.GetAndIncrementIfConnected(id, caller.GetAddressString(), link);
}

void RCNetworkStackServices::Release(RCConnection& connection) { connection.DecrementReferenceCount(); }

void RCNetworkStackServices::Touch(RCConnection& connection) { connection.Touch(); }

void RCNetworkStackServices::EndConnection(RCConnection& connection) { connection.InternalDisconnect(false); }

bool RCNetworkStackServices::Reconnect(RCConnection& connection, RPO_ptr peer) {
    if (CORBA::is_nil(peer)) return false;
    // A link that carried credentials is never taken over by one that could not.
    if (connection.mVerifiedTLS && !RCNetworkStack::IsCurrentCallOverVerifiedTLS()) return false;
    return connection.Reconnect(std::make_unique<RPOConnectData>(peer, RPO::_nil(), mStack.mCallTimeoutMilliseconds));
}

uint32_t RCNetworkStackServices::DispatchTransaction(RCConnection& connection, uint32_t capacity, uint8_t* buffer,
                                                     uint32_t length, bool oneWay) {
    return mStack.DispatchTransaction(connection, capacity, buffer, length, oneWay).mReplyLength;
}

}  // namespace Quarn
