#pragma once
// The network stack's broker record, for the code that works with the broker itself (the
// stack, the servant, tests). Includes the broker's headers.

#include <omniORB4/CORBA.h>

#include <memory>

#include "HBAM/Network/RCNetworkStack.h"
#include "HBAM/Remote/RPO_i.h"

namespace Quarn {

// The broker of a started stack and this process's remote object in it.
struct InternalORBData {
    CORBA::ORB_var orb;
    // The servant of the remote object, with one reference held by the record; null
    // while none is active.
    PortableServer::ServantBase* servant = nullptr;
    // The remote object's reference, handed to peers; nil while none is active.
    CORBA::Object_var ownReference;
    // The stack made the broker and destroys it when it stops.
    bool ownsBroker = true;
    // The child POA the remote object lives in, under the broker's persistent-key POA.
    PortableServer::POA_var poa;
    // What the servant asks of the stack; outlives the servant's calls (the POA is
    // destroyed, waiting for them, before the record goes).
    std::unique_ptr<RPOServices> services;
};

}  // namespace Quarn
