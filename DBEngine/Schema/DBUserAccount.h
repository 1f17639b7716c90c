#pragma once
// An account of a file's account catalog. So far only the guest account's name, which
// logins compare against.

#include "Support/Text/unistring.h"

namespace Quarn {

class DBUserAccount {
public:
    // The stored name of the guest account: a private-use character between square
    // brackets, a name no one can type. The guest account accepts it as its password.
    static constexpr unsigned short kGuestAccountName[] = {0x005B, 0xE01A, 0x005D, 0};
    static const unistring sGuestAccountName;
};

}  // namespace Quarn
