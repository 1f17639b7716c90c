#pragma once
// The login every file user goes through: a login information record tested against the
// accounts of the file user's file, an expired password changed when a new one is given,
// the requested extended privilege checked, and refused logins reported. A local file's
// own accounts decide; a hosted file asks its host through the login remote call.
//
// Code 280 "Login". Request (after the header, in push order): the new password (only
// when one is given, obscured) and its flag byte; the guest's system drive, preferences,
// documents, desktop and application folder paths (texts of at most 256 units); the
// guest's protocol level (16 bits); the platform authentication bytes (obscured, 16-bit
// count), the extended-privilege keyword, the password and the account name (obscured
// texts); the system version, printer name and application language (at most 100 units
// each), the file path and the session name (at most 200); the login type (1 byte) and
// the host's id of the file's root (32 bits). Reply, in push order: the minimum password
// length (32 bits, only with 208 when the host knows it), the next platform token (only
// with 8400), the host version (16 bits), the id of the guest's record on the host (32
// bits), the account key and the status (16 bits).
//
// Obscured fields are keyed by both sides from two values of the hosted file and the
// link's token, and travel only over a link whose TLS peer verified: a guest refuses to
// send them on any other, a host takes a request that came on another as carrying none.
// The host acts only on a root id it gave the calling connection.

#include <cstdint>

#include "DBEngine/Values/DBError.h"
#include "HBAM/Remote/RCTransaction.h"

namespace Quarn {

class DBAuthenticationInfo;
class DBFileUser;
class HBAbstractKey;
class HBFile;
class RCConnection;
class unistring;
struct PasswordHash;

class RCLogin : public RCTransaction {
public:
    static constexpr int16_t kOpCode = 280;
    static constexpr const char* kName = "Login";
    static constexpr uint32_t kCapacity = 8585;
    // The version this host answers, and the protocol level this guest reports.
    static constexpr uint16_t kHostVersion = 15;
    static constexpr uint16_t kProtocolLevel = 5;
    // The guest's texts are cut to these many UTF-16 units.
    static constexpr uint32_t kMaxPathUnits = 256;
    static constexpr uint32_t kMaxInfoUnits = 100;
    static constexpr uint32_t kMaxNameUnits = 200;

    enum : int {
        kAccessDenied = 9,
        kFileMissing = 100,
        kPasswordTooShort = 208,
        kPasswordExpired = 211,
        kNoSuchAccount = 212,
        kPasswordIncorrect = 213,
        kAlreadyOpen = 803,
        kNTContinue = 8400,
        // A hosted file's credentials go only over a link whose TLS peer verified.
        kNoVerifiedLink = 20602,
    };

    // Why the login is made: opening a file, a test of the credentials alone (the host's
    // file list), or a new login of a file user that is already open.
    enum LoginType : uint8_t { kLoginOpen = 0, kLoginCheck = 1, kLoginRelogin = 2 };

    explicit RCLogin(RCConnection& connection, uint32_t capacity = kCapacity, void* buffer = nullptr,
                     uint32_t length = 0)
        : RCTransaction(kOpCode, connection, capacity, buffer, length) {}
    static RCTransaction* CreationFunction(RCConnection& connection, uint32_t capacity, void* buffer,
                                           uint32_t length);

    // Authenticates login for the file user's file and fills accountKey with the key of
    // the account that logged in. guestId and connection name the guest when a host runs
    // the login for one (0 and null otherwise). newPassword, when given, replaces an
    // expired password (or the current one) as part of the login.
    static DBError Login(DBFileUser& fileUser, DBAuthenticationInfo& login, HBAbstractKey& accountKey,
                         LoginType type, unsigned long guestId, const RCConnection* connection,
                         const unistring* newPassword);
    // The guest's side, on the hosted file's connection. The status comes back as the
    // result, carrying the file's name (or, for 208, the minimum password length). Only a
    // reply read whole changes anything: then accountKey, the file's host version, with
    // 8400 the login's platform bytes, and on success (other than a check) the file
    // user's host position and its logged-in mark. A reply too short for its fields gives
    // kBadBuffer.
    DBError Call(DBFileUser& fileUser, DBAuthenticationInfo& login, LoginType type, HBAbstractKey& accountKey,
                 const unistring* newPassword);
    // The host's side: the login against the host's file user of the file, the guest's
    // record made, replaced or refused, and the reply.
    void Perform() override;

    // Sets a new password on the account, judged by the account's own privilege set; the
    // file user's privileges are put back afterwards whatever the outcome.
    static DBError DoChangePassword(DBFileUser& fileUser, const HBAbstractKey& accountKey,
                                    const unistring& newPassword);
    // 0 when the account's privilege set holds the extended privilege the login names,
    // else 9. The guest account's name, which marks the host's own login, names none.
    static DBError VerifyPrivileges(const DBFileUser& fileUser, const DBAuthenticationInfo& login,
                                    const HBAbstractKey& accountKey);
    // Posts the login-refused event for a login other than the guest account's.
    static void SendRefusedMessageIfNeeded(const DBAuthenticationInfo& login, const unistring& sessionName,
                                           const DBFileUser& fileUser, const RCConnection* connection,
                                           const DBError& error);

private:
    // The key that obscures the credentials on this connection, made alike by both sides
    // from the hosted file's two values and the connection's token; false when it could
    // not be made. Never kept beyond the call, never logged.
    bool MakeObscuringKey(const HBFile& file, PasswordHash& key) const;
};

}  // namespace Quarn
