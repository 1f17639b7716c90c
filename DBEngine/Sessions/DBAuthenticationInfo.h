#pragma once
// Who logs in to a database file: an account name and password, the extended privilege
// the client asks for, data for external and platform authentication, and flags. Besides
// account logins there are three predefined kinds: no login, the guest account and the
// host kind under which the host-side session works.
//
// The host kind grants full access to a local file without a password test, so it is
// kept out of band: only SetToPredefined(kAuthHost) makes a login of that kind, it is
// never read from the login's texts, and no stream, wire form or file carries it. A login
// received from a guest, a URL, a user or a saved session is never of the host kind.
//
// The password is held in clear text while in memory, in a block of its own that no other
// string shares, and wiped when the login is emptied, replaced or destroyed.

#include <cstdint>
#include <vector>

#include "Support/Text/unistring.h"

namespace Quarn {

class DBAuthenticationInfo {
public:
    enum AuthTypes : int32_t { kAuthNone = 0, kAuthGuest = 1, kAuthHost = 2, kAuthAccount = 3 };

    // Bits of mFlags. The first two say how an external SQL source is signed on to.
    enum Flags : uint32_t {
        kUserNamePassword = 0x1,
        kSingleSignOn = 0x2,
        // With no account named by this login or the session's, opening a file asks the
        // user at once instead of trying the opener's login and the file's automatic login.
        kAskForAccount = 0x4,
    };

    // The empty login (kind kAuthNone), for passing by reference.
    static const DBAuthenticationInfo sEmptyInfo;

    DBAuthenticationInfo() = default;
    explicit DBAuthenticationInfo(AuthTypes kind);
    DBAuthenticationInfo(const DBAuthenticationInfo& other);
    DBAuthenticationInfo(DBAuthenticationInfo&& other) noexcept = default;
    DBAuthenticationInfo& operator=(const DBAuthenticationInfo& other);
    DBAuthenticationInfo& operator=(DBAuthenticationInfo&& other) noexcept;
    ~DBAuthenticationInfo();

    // Empties the account name, password, extended privilege, platform bytes and flags
    // (the service principal and tenant names stay), then fills in the kind: the guest
    // account logs in with its own name as password; the host kind names the guest
    // account in all three texts.
    void SetToPredefined(AuthTypes kind);
    // An account login; the extended privilege, platform bytes and flags are emptied.
    void SetToUserNamePassword(const unistring& name, const unistring& password);
    // Exactly length bytes from bytes; 0 leaves none.
    void SetNTAuthentication(const void* bytes, unsigned short length);
    void SetPrivilegeExtension(const unistring& keyword) { mPrivilegeExtension = keyword; }

    AuthTypes GetType() const;
    const unistring& GetUserName() const { return mUserName; }
    const unistring& GetPassword() const { return mPassword; }
    const unistring& GetPrivilegeExtension() const { return mPrivilegeExtension; }
    const std::vector<unsigned char>& GetNTAuthentication() const { return mNTAuthentication; }

    // Logins of different kinds differ; two of the same predefined kind are equal; two
    // account logins are equal when the names match ignoring case and the password,
    // extended privilege and platform bytes match exactly. The password and platform bytes
    // are compared in constant time. mSPN, mTenantName and mFlags take no part.
    bool operator==(const DBAuthenticationInfo& other) const;
    bool operator!=(const DBAuthenticationInfo& other) const { return !(*this == other); }

    unistring mSPN;         // service principal name of external authentication
    unistring mTenantName;  // tenant of a hosted service
    uint32_t mFlags = 0;

private:
    // Takes a copy of the password that no other string shares, so that wiping it
    // reaches every unit this login holds.
    void SetPassword(const unistring& password);
    // Wipe and empty the password, the platform bytes, or both.
    void WipePassword() noexcept;
    void WipeNTAuthentication() noexcept;
    void Wipe() noexcept;

    unistring mUserName;
    unistring mPassword;
    unistring mPrivilegeExtension;  // for the host kind: the guest account's name
    std::vector<unsigned char> mNTAuthentication;
    bool mHost = false;  // made by SetToPredefined(kAuthHost) alone
};

}  // namespace Quarn
