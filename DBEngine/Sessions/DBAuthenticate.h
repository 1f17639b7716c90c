#pragma once
// How a session authenticates against a file or an external SQL source: a user name and
// password, or single sign-on under a service principal name.

#include "Support/Text/unistring.h"

namespace Quarn {

class DBAuthenticationInfo {
public:
    enum Flags : int { kUserNamePassword = 1, kSingleSignOn = 2 };

    void SetToUserNamePassword(const unistring& userName, const unistring& password) {
        mUserName = userName;
        mPassword = password;
        mFlags = kUserNamePassword;
    }
    const unistring& GetUserName() const { return mUserName; }
    const unistring& GetPassword() const { return mPassword; }

    unistring mSPN;  // the service principal name of single sign-on
    int mFlags = kUserNamePassword;

private:
    unistring mUserName;
    unistring mPassword;
};

}  // namespace Quarn
