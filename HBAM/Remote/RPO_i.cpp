#include "HBAM/Remote/RPO_i.h"

#include <cstring>
#include <sstream>
#include <string>

#include "HBAM/Network/RCNetAddress.h"
#include "HBAM/Network/RCNetworkStack.h"
#include "HBAM/Remote/RCMachineInfo.h"
#include "HBAM/Remote/RCLog.h"
#include "HBAM/Remote/RCTransaction.h"
#include "Platform/Files/FileSystem.h"
#include "Support/Numbers/Tick.h"
#include "Support/Runtime/Debug.h"
#include "Support/Runtime/Thread.h"
#include "Support/Text/unistring.h"

namespace Quarn {

namespace {

// The operation code of a back-channel block from the peer.
constexpr uint8_t kBackChannelCode = 0xFF;

// A sequence's bytes for a reader: never null, also when the sequence is empty.
const uint8_t* Bytes(const OctetSeq& data) {
    static const uint8_t kNone = 0;
    return data.length() == 0 ? &kNone : data.get_buffer();
}

// Holds one reference on a connection for the length of a call.
class Held {
public:
    Held(RPOServices& services, RCConnection& connection) : mServices(services), mConnection(connection) {}
    ~Held() { mServices.Release(mConnection); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    RCConnection& operator*() const { return mConnection; }

private:
    RPOServices& mServices;
    RCConnection& mConnection;
};

// The peer of the request this broker thread serves, as the broker's request hook
// recorded it; "*" with the default port when it recorded none. link gets the number of
// the link the request came on, 0 when unknown.
RCNetAddress Caller(uint64_t* link = nullptr) {
    RCNetAddress address;
    ClientNetAddress client;
    if (RCNetworkStack::GetCurrentClientNetAddress(client)) client.GetNetAddress(address);
    if (link != nullptr) *link = client.mLink;
    return address;
}

// " (host:port)" for the log lines.
std::string Describe(const RCNetAddress& address) {
    return address.GetAddressString().ConvertToPlatformString() + ":" + std::to_string(address.GetPort());
}

[[noreturn]] void RefuseUnknownId() { throw CORBA::BAD_PARAM(0, CORBA::COMPLETED_NO); }

// The back-channel messages waiting for the peer, as the block every answer carries.
OctetSeq* PackBackChannel(RCConnection& connection) {
    const std::vector<uint8_t> block = connection.PackBackChannel();
    auto* sequence = new OctetSeq;
    sequence->length(static_cast<CORBA::ULong>(block.size()));
    if (!block.empty()) std::memcpy(sequence->get_buffer(), block.data(), block.size());
    connection.AddStat(RCConnection::kBytesSent, block.size());
    return sequence;
}

}  // namespace

int PushMachineInfo(OctetSeq& data, int offset, const RCMachineInfo& info) {
    const uint32_t length = data.length();
    if (length == 0) return -1;
    const int end = info.Write(data.get_buffer(), length, offset);
    if (end >= 0) data.length(static_cast<CORBA::ULong>(end));
    return end;
}

RPO_i::RPO_i(PortableServer::POA_ptr poa, RPOServices* services)
    : mPOA(PortableServer::POA::_duplicate(poa)), mServices(services) {}

RPO_i::~RPO_i() = default;

PortableServer::POA_ptr RPO_i::_default_POA() { return PortableServer::POA::_duplicate(mPOA.in()); }

RCConnection* RPO_i::Find(CORBA::ULong connectionId, const char* call) {
    uint64_t link = 0;
    const RCNetAddress from = Caller(&link);
    RCConnection* found =
        mServices != nullptr ? mServices->GetAndIncrementIfConnected(connectionId, from, link) : nullptr;
    // A wrong id may be a guess at another guest's: the log names who sent it, and a link
    // that keeps guessing waits longer for each refusal.
    if (found == nullptr) {
        const uint32_t wait = link != 0 ? mGuesses.Refused(link, GetPosixTickCount()) : 0;
        std::ostringstream line;
        line << "RCConn *refusing* " << call << ", id " << connectionId << " unknown on this link, from: "
             << Describe(from);
        if (wait != 0) line << ", answered after " << wait << " ms";
        RemoteLog(kLogHBAMRemote, line.str());
        if (wait != 0) Thread::Sleep(wait);
    }
    return found;
}

CORBA::ULong RPO_i::Connect(RPO_ptr caller, OctetSeq& connectData) {
    uint64_t link = 0;
    const RCNetAddress from = Caller(&link);
    RCMachineInfo peer;
    if (peer.Read(Bytes(connectData), connectData.length(), 0) != 0) {
        RemoteLog(kLogHBAMRemote, "RCConn *refusing* connection, malformed connect data, from: " + Describe(from));
        throw CORBA::BAD_PARAM(0, CORBA::COMPLETED_NO);
    }
    if (peer.mProtocolVersion == RCMachineInfo::kRefusedProtocolVersion) {
        RemoteLog(kLogHBAMRemote, "RCConn *refusing* connection, old protocol version 0, from: " +
                                      peer.mHostName.ConvertToPlatformString());
        throw CORBA::BAD_PARAM(0, CORBA::COMPLETED_NO);
    }
    if (CORBA::is_nil(caller)) throw CORBA::BAD_PARAM(0, CORBA::COMPLETED_NO);
    if (mServices == nullptr) {
        // No connection list to file the connection in: remote access is not served.
        RemoteLog(kLogHBAMRemote, "RCConn *refusing* connection, no connection list, from: " +
                                      peer.mHostName.ConvertToPlatformString());
        throw CORBA::NO_RESOURCES(0, CORBA::COMPLETED_NO);
    }
    // The token salts every obscured field on the connection: it must be unpredictable.
    CRC token;
    if (!Platform::Files::RandomBytes(token.mBytes, sizeof token.mBytes))
        throw CORBA::NO_RESOURCES(0, CORBA::COMPLETED_NO);
    RCMachineInfo local;
    mServices->GetLocalMachineInfo(local);

    OctetSeq reply;
    reply.length(RCMachineInfo::kReplyLength);
    std::memcpy(reply.get_buffer(), token.mBytes, RCMachineInfo::kTokenLength);
    if (PushMachineInfo(reply, int(RCMachineInfo::kTokenLength), local) < 0)
        throw CORBA::INTERNAL(0, CORBA::COMPLETED_NO);

    const uint32_t id = mServices->AddIncomingConnection(caller, peer, token, from, link);
    if (id == 0) throw CORBA::NO_RESOURCES(0, CORBA::COMPLETED_NO);
    std::ostringstream line;
    line << "RCConn Got new connection, id " << id << " from: " << Describe(from);
    RemoteLog(kLogHBAMRemote, line.str());
    connectData = reply;
    return id;
}

void RPO_i::Tickle(CORBA::ULong connectionId, OctetSeq_out backChannel) {
    RCConnection* found = Find(connectionId, "Tickle");
    if (found == nullptr) RefuseUnknownId();
    Held connection(*mServices, *found);
    mServices->Touch(*connection);
    backChannel = PackBackChannel(*connection);
    std::ostringstream line;
    line << "RCConn Received tickle, id " << connectionId << " (" << Describe(Caller()) << ")";
    RemoteLog(kLogHBAMRemote, line.str());
}

void RPO_i::Disconnect(CORBA::ULong connectionId) {
    RCConnection* found = Find(connectionId, "Disconnect");
    if (found == nullptr) return;
    Held connection(*mServices, *found);
    mServices->EndConnection(*connection);
    std::ostringstream line;
    line << "RCConn Disconnect, id " << connectionId << " (" << Describe(Caller()) << ")";
    RemoteLog(kLogHBAMRemote, line.str());
}

void RPO_i::Perform(CORBA::ULong connectionId, CORBA::ULong replyCapacity, OctetSeq& transaction,
                    OctetSeq_out backChannel) {
    RCConnection* found = Find(connectionId, "Perform");
    if (found == nullptr) RefuseUnknownId();
    Held connection(*mServices, *found);
    const CORBA::ULong length = transaction.length();
    // The reply is written in place of the request: the buffer must hold both.
    if (length > replyCapacity || replyCapacity > RCTransaction::kMaxCapacity) throw CORBA::BAD_PARAM(0, CORBA::COMPLETED_NO);
    transaction.length(replyCapacity);
    const uint32_t replyLength =
        mServices->DispatchTransaction(*connection, replyCapacity, transaction.get_buffer(), length, false);
    transaction.length(replyLength <= replyCapacity ? replyLength : 0);
    mServices->Touch(*connection);
    backChannel = PackBackChannel(*connection);
}

void RPO_i::Notify(CORBA::ULong connectionId, const OctetSeq& transaction, OctetSeq_out backChannel) {
    RCConnection* found = Find(connectionId, "Notify");
    if (found == nullptr) RefuseUnknownId();
    Held connection(*mServices, *found);
    const CORBA::ULong length = transaction.length();
    if (length < 2) throw CORBA::BAD_PARAM(0, CORBA::COMPLETED_NO);
    if (transaction[0] == kBackChannelCode && transaction[1] == kBackChannelCode) {
        // A block of back-channel messages the peer pushed; answered with ours.
        const std::vector<uint8_t> block(Bytes(transaction), Bytes(transaction) + length);
        (*connection).AddStat(RCConnection::kBytesReceived, length);
        if ((*connection).ProcessBackChannel(block) != 0) throw CORBA::BAD_PARAM(0, CORBA::COMPLETED_NO);
        mServices->Touch(*connection);
        backChannel = PackBackChannel(*connection);
        return;
    }
    if (length > RCTransaction::kMaxCapacity) throw CORBA::BAD_PARAM(0, CORBA::COMPLETED_NO);
    // The registry works in place: a copy of the request, its reply dropped.
    OctetSeq request(transaction);
    mServices->DispatchTransaction(*connection, length, request.get_buffer(), length, true);
    mServices->Touch(*connection);
    backChannel = PackBackChannel(*connection);
}

CORBA::Boolean RPO_i::Reconnect(CORBA::ULong connectionId, RPO_ptr caller) {
    RCConnection* found = Find(connectionId, "Reconnect");
    if (found == nullptr) return false;
    Held connection(*mServices, *found);
    const bool up = mServices->Reconnect(*connection, caller);
    if (up) mServices->Touch(*connection);
    std::ostringstream line;
    line << "RCConn Reconnect, id " << connectionId << ", success " << up << " (" << Describe(Caller()) << ")";
    RemoteLog(kLogHBAMRemote, line.str());
    return up;
}

}  // namespace Quarn
