#pragma once
// The servant of this process's RPO object: it accepts connections (Connect), performs the
// remote transactions that arrive on them (Perform, Notify), answers keep-alives (Tickle)
// and ends or re-attaches connections (Disconnect, Reconnect). The request broker calls it
// on its worker threads, several at once.
//
// Includes the broker's headers and the generated interface: include it only in the code
// that builds the broker and in its tests.

#include <cstdint>

#include "HBAM/Remote/RCGuessThrottle.h"
#include "HBAM/Remote/RPO.hh"
#include "Support/Runtime/CRC.h"
#include "Support/Runtime/Errors.h"

namespace Quarn {

class RCConnection;
class RCNetAddress;
struct RCMachineInfo;

// What the servant asks of the network stack that owns it: the connection list, the
// transaction registry and this machine's information.
class RPOServices {
public:
    virtual ~RPOServices() = default;

    // This system's machine information, for the Connect reply.
    virtual void GetLocalMachineInfo(RCMachineInfo& info) = 0;
    // Files a new incoming connection, up, with the peer's object, information, token and
    // network address (caller: "*" when the broker recorded none) and its idle timer armed,
    // under a new connection id that no listed connection has and that a peer cannot
    // guess, bound to the link the call came on (0: unknown); 0 when none can be filed.
    virtual uint32_t AddIncomingConnection(RPO_ptr peer, const RCMachineInfo& info, const CRC& token,
                                           const RCNetAddress& caller, uint64_t link) = 0;
    // The up connection with the id, with one reference taken for the caller, when it was
    // issued to a peer at the caller's host on the caller's link; null otherwise, so that
    // an id is of no use to another peer or program.
    virtual RCConnection* GetAndIncrementIfConnected(uint32_t id, const RCNetAddress& caller, uint64_t link) = 0;
    // Gives back a reference taken by GetAndIncrementIfConnected.
    virtual void Release(RCConnection& connection) = 0;
    // Marks an exchange with the peer: the keep-alive measures silence from here.
    virtual void Touch(RCConnection& connection) = 0;
    // Takes the connection down without telling the peer (the peer asked for it).
    virtual void EndConnection(RCConnection& connection) = 0;
    // Re-attaches an up connection to the peer's new object; whether it is up afterwards.
    virtual bool Reconnect(RCConnection& connection, RPO_ptr peer) = 0;
    // Performs the request of length bytes in the buffer of capacity bytes and leaves the
    // reply in its place: the reply's length, 0 when nothing was performed or the call is
    // one-way (a Notify).
    virtual uint32_t DispatchTransaction(RCConnection& connection, uint32_t capacity, uint8_t* buffer,
                                         uint32_t length, bool oneWay) = 0;
};

class RPO_i : public POA_RPO {
public:
    // The servant of the POA it is active in. Without services (no connection list yet)
    // it refuses every call that needs a connection.
    RPO_i(PortableServer::POA_ptr poa, RPOServices* services);
    ~RPO_i() override;
    RPO_i(const RPO_i&) = delete;
    RPO_i& operator=(const RPO_i&) = delete;

    CORBA::ULong Connect(RPO_ptr caller, OctetSeq& connectData) override;
    void Tickle(CORBA::ULong connectionId, OctetSeq_out backChannel) override;
    void Disconnect(CORBA::ULong connectionId) override;
    void Perform(CORBA::ULong connectionId, CORBA::ULong replyCapacity, OctetSeq& transaction,
                 OctetSeq_out backChannel) override;
    void Notify(CORBA::ULong connectionId, const OctetSeq& transaction, OctetSeq_out backChannel) override;
    CORBA::Boolean Reconnect(CORBA::ULong connectionId, RPO_ptr caller) override;

    // A new reference to the POA the servant is active in.
    PortableServer::POA_ptr _default_POA() override;

private:
    // The connection with the id, referenced, when the caller may use it; null, logged
    // with the caller and the call's name, otherwise.
    RCConnection* Find(CORBA::ULong connectionId, const char* call);

    PortableServer::POA_var mPOA;
    RPOServices* mServices;
    RCGuessThrottle mGuesses;
};

// Writes info at offset of data, within its present length, and sets the length to the
// end of what was written: that end, or -1 (data unchanged) when the fixed fields do not
// fit. Long strings are cut to fit.
int PushMachineInfo(OctetSeq& data, int offset, const RCMachineInfo& info);

}  // namespace Quarn
