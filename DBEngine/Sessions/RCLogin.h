#pragma once
// The login every file user goes through: a login information record tested against the
// accounts of the file user's file, an expired password changed when a new one is given,
// the requested extended privilege checked, and refused logins reported. A local file's
// own accounts decide; a hosted file asks its host through the login remote call.

#include <cstdint>

#include "DBEngine/Values/DBError.h"

namespace Quarn {

class DBAuthenticationInfo;
class DBFileUser;
class HBAbstractKey;
class RCConnection;
class unistring;

class RCLogin {
public:
    // Why the login is made: opening a file, a test of the credentials alone (the host's
    // file list), or a new login of a file user that is already open.
    enum LoginType : uint8_t { kLoginOpen = 0, kLoginCheck = 1, kLoginRelogin = 2 };

    // Authenticates login for the file user's file and fills accountKey with the key of
    // the account that logged in. guestId and connection name the guest when a host runs
    // the login for one (0 and null otherwise). newPassword, when given, replaces an
    // expired password (or the current one) as part of the login.
    static DBError Login(DBFileUser& fileUser, DBAuthenticationInfo& login, HBAbstractKey& accountKey,
                         LoginType type, unsigned long guestId, const RCConnection* connection,
                         const unistring* newPassword);
    // Sets a new password on the account, judged by the account's own privilege set; the
    // file user's privileges are put back afterwards whatever the outcome.
    static DBError DoChangePassword(DBFileUser& fileUser, const HBAbstractKey& accountKey,
                                    const unistring& newPassword);
    // 0 when the account's privilege set holds the extended privilege the login names,
    // else 9.
    static DBError VerifyPrivileges(const DBFileUser& fileUser, const DBAuthenticationInfo& login,
                                    const HBAbstractKey& accountKey);
    // Posts the login-refused event for a login other than the guest account's.
    static void SendRefusedMessageIfNeeded(const DBAuthenticationInfo& login, const unistring& sessionName,
                                           const DBFileUser& fileUser, const RCConnection* connection,
                                           const DBError& error);
};

}  // namespace Quarn
