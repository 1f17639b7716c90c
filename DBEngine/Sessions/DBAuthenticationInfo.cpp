#include "DBEngine/Sessions/DBAuthenticationInfo.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <iterator>
#include <utility>

#include "DBEngine/Schema/DBUserAccount.h"

namespace Quarn {

namespace {

// Compared with the constant rather than DBUserAccount::sGuestAccountName, so that a login
// made while statics are still being set up sees the right name.
bool IsGuestAccountName(const unistring& name) {
    constexpr unistring::size_type kLength = std::size(DBUserAccount::kGuestAccountName) - 1;
    return name.size() == kLength &&
           std::equal(name.c_str(), name.c_str() + kLength, DBUserAccount::kGuestAccountName);
}

bool SameBytes(const void* a, const void* b, size_t length) { return CRYPTO_memcmp(a, b, length) == 0; }

}  // namespace

const DBAuthenticationInfo DBAuthenticationInfo::sEmptyInfo;

DBAuthenticationInfo::DBAuthenticationInfo(AuthTypes kind) { SetToPredefined(kind); }

DBAuthenticationInfo::DBAuthenticationInfo(const DBAuthenticationInfo& other)
    : mSPN(other.mSPN),
      mTenantName(other.mTenantName),
      mFlags(other.mFlags),
      mUserName(other.mUserName),
      mPrivilegeExtension(other.mPrivilegeExtension),
      mNTAuthentication(other.mNTAuthentication),
      mHost(other.mHost) {
    SetPassword(other.mPassword);
}

DBAuthenticationInfo& DBAuthenticationInfo::operator=(const DBAuthenticationInfo& other) {
    if (this == &other) return *this;
    Wipe();
    mSPN = other.mSPN;
    mTenantName = other.mTenantName;
    mFlags = other.mFlags;
    mUserName = other.mUserName;
    SetPassword(other.mPassword);
    mPrivilegeExtension = other.mPrivilegeExtension;
    mNTAuthentication = other.mNTAuthentication;
    mHost = other.mHost;
    return *this;
}

DBAuthenticationInfo& DBAuthenticationInfo::operator=(DBAuthenticationInfo&& other) noexcept {
    if (this == &other) return *this;
    Wipe();
    mSPN = std::move(other.mSPN);
    mTenantName = std::move(other.mTenantName);
    mFlags = other.mFlags;
    mUserName = std::move(other.mUserName);
    mPassword = std::move(other.mPassword);  // the block moves, still unshared
    mPrivilegeExtension = std::move(other.mPrivilegeExtension);
    mNTAuthentication = std::move(other.mNTAuthentication);
    other.mNTAuthentication.clear();
    mHost = other.mHost;
    return *this;
}

DBAuthenticationInfo::~DBAuthenticationInfo() { Wipe(); }

void DBAuthenticationInfo::SetPassword(const unistring& password) {
    // Copied before the old one is wiped: the new password may be this login's own.
    unistring fresh(password);
    // A shared block is copied here; from now on copies of it copy the units.
    fresh.data();
    WipePassword();
    mPassword = std::move(fresh);
}

void DBAuthenticationInfo::WipePassword() noexcept {
    if (!mPassword.empty()) {
        // The block is ours alone (SetPassword), so this neither copies nor touches
        // another string.
        unsigned short* units = mPassword.data();
        OPENSSL_cleanse(units, mPassword.size() * sizeof *units);
    }
    mPassword.clear();
}

void DBAuthenticationInfo::WipeNTAuthentication() noexcept {
    if (!mNTAuthentication.empty()) OPENSSL_cleanse(mNTAuthentication.data(), mNTAuthentication.size());
    mNTAuthentication.clear();
}

void DBAuthenticationInfo::Wipe() noexcept {
    WipePassword();
    WipeNTAuthentication();
}

void DBAuthenticationInfo::SetToPredefined(AuthTypes kind) {
    Wipe();
    mUserName.clear();
    mPrivilegeExtension.clear();
    mFlags = 0;
    mHost = false;
    const unistring guest(DBUserAccount::kGuestAccountName);
    if (kind == kAuthGuest) {
        mUserName = guest;
        SetPassword(guest);
    } else if (kind == kAuthHost) {
        mUserName = guest;
        SetPassword(guest);
        mPrivilegeExtension = guest;
        mHost = true;
    }
}

void DBAuthenticationInfo::SetToUserNamePassword(const unistring& name, const unistring& password) {
    mUserName = name;
    SetPassword(password);
    WipeNTAuthentication();
    mPrivilegeExtension.clear();
    mFlags = 0;
    mHost = false;
}

void DBAuthenticationInfo::SetNTAuthentication(const void* bytes, unsigned short length) {
    const unsigned char* from = static_cast<const unsigned char*>(bytes);
    std::vector<unsigned char> fresh;
    if (length != 0 && from) fresh.assign(from, from + length);  // the bytes may be our own
    WipeNTAuthentication();
    mNTAuthentication = std::move(fresh);
}

DBAuthenticationInfo::AuthTypes DBAuthenticationInfo::GetType() const {
    if (mUserName.empty()) return kAuthNone;
    if (mHost) return kAuthHost;
    if (IsGuestAccountName(mUserName)) return kAuthGuest;
    return kAuthAccount;
}

bool DBAuthenticationInfo::operator==(const DBAuthenticationInfo& other) const {
    const AuthTypes kind = GetType();
    if (kind != other.GetType()) return false;
    if (kind != kAuthAccount) return true;
    // Every part is compared whatever the others gave, and the secrets in constant time
    // for their length, so that the time taken tells little about where logins differ.
    bool same = mUserName.CaseInsensitiveEqual(other.mUserName);
    same &= mPrivilegeExtension == other.mPrivilegeExtension;
    const bool passwordLength = mPassword.size() == other.mPassword.size();
    same &= passwordLength &&
            SameBytes(mPassword.c_str(), other.mPassword.c_str(), mPassword.size() * sizeof(unsigned short));
    const bool bytesLength = mNTAuthentication.size() == other.mNTAuthentication.size();
    same &= bytesLength &&
            SameBytes(mNTAuthentication.data(), other.mNTAuthentication.data(), mNTAuthentication.size());
    return same;
}

}  // namespace Quarn
