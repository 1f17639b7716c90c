#pragma once
// What a host keeps from its guests when nodes of a served file travel: the password
// records of the accounts and the automatic-login password never leave the host (a read
// finds them absent), and the security and schema catalogs take writes only from a guest
// with full access.

#include "HBAM/Keys/HBKey.h"

namespace Quarn {

class HBPosition;

class NetHostGuard {
public:
    // The path lies at or below a secret record.
    static bool IsSecret(const HBAbstractKey& path);
    // A copy of the node at path (copy anchored on it) loses every secret record below it;
    // false when one could not be deleted.
    static bool ScrubSecrets(HBPosition& copy, const HBAbstractKey& path);
    // Whether a copy of the node at path could hold anything ScrubSecrets takes out: false
    // only when the node lies beside every password record.
    static bool MayHoldSecrets(const HBAbstractKey& path);
    // Writing the path touches the security or schema catalogs: it lies in one of them or
    // holds one (the whole file, a base table's node).
    static bool IsGuardedTarget(const HBAbstractKey& path);
};

}  // namespace Quarn
