#include "DBEngine/Sessions/DBAuthenticationInfo.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

#include "DBEngine/Schema/DBUserAccount.h"

namespace Quarn {
namespace {

using Info = DBAuthenticationInfo;

unistring U(const char16_t* text) { return unistring(reinterpret_cast<const unsigned short*>(text)); }
// Read when a test runs: the name is a static of another unit.
const unistring& Guest() { return DBUserAccount::sGuestAccountName; }

Info Account(const unistring& name, const unistring& password) {
    Info info;
    info.SetToUserNamePassword(name, password);
    return info;
}
Info Account(const char16_t* name, const char16_t* password) { return Account(U(name), U(password)); }

TEST(DBAuthenticationInfo, TheKindComesFromTheContentsAndHostKindOnlyFromSetToPredefined) {
    const struct {
        const char* what;
        std::function<void(Info&)> make;
        Info::AuthTypes kind;
    } cases[] = {
        {"new", [](Info&) {}, Info::kAuthNone},
        {"no name, password and extension",
         [](Info& i) {
             i.SetToUserNamePassword(U(u""), U(u"pw"));
             i.SetPrivilegeExtension(Guest());
         },
         Info::kAuthNone},
        {"predefined guest", [](Info& i) { i.SetToPredefined(Info::kAuthGuest); }, Info::kAuthGuest},
        {"guest name typed", [](Info& i) { i.SetToUserNamePassword(Guest(), U(u"x")); }, Info::kAuthGuest},
        {"predefined host", [](Info& i) { i.SetToPredefined(Info::kAuthHost); }, Info::kAuthHost},
        {"account", [](Info& i) { i.SetToUserNamePassword(U(u"Ann"), U(u"pw")); }, Info::kAuthAccount},
        {"guest name as extension",
         [](Info& i) {
             i.SetToUserNamePassword(U(u"Ann"), U(u"pw"));
             i.SetPrivilegeExtension(Guest());
         },
         Info::kAuthAccount},
        {"guest name in both",
         [](Info& i) {
             i.SetToUserNamePassword(Guest(), Guest());
             i.SetPrivilegeExtension(Guest());
         },
         Info::kAuthGuest},
        {"printable look-alike", [](Info& i) { i.SetToUserNamePassword(U(u"[Guest]"), U(u"")); }, Info::kAuthAccount},
        {"host, then an account",
         [](Info& i) {
             i.SetToPredefined(Info::kAuthHost);
             i.SetToUserNamePassword(U(u"Ann"), U(u"pw"));
         },
         Info::kAuthAccount},
        {"host, then emptied",
         [](Info& i) {
             i.SetToPredefined(Info::kAuthHost);
             i.SetToPredefined(Info::kAuthNone);
         },
         Info::kAuthNone},
        {"host, then guest",
         [](Info& i) {
             i.SetToPredefined(Info::kAuthHost);
             i.SetToPredefined(Info::kAuthGuest);
         },
         Info::kAuthGuest},
        {"host copied", [](Info& i) { i = Info(Info::kAuthHost); }, Info::kAuthHost},
        {"unknown kind",
         [](Info& i) {
             i.SetToUserNamePassword(U(u"Ann"), U(u"pw"));
             i.SetToPredefined(Info::AuthTypes(9));
         },
         Info::kAuthNone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Info info;
        c.make(info);
        EXPECT_EQ(info.GetType(), c.kind);
    }
    EXPECT_EQ(Info::sEmptyInfo.GetType(), Info::kAuthNone);
}

TEST(DBAuthenticationInfo, PredefinedKindsHoldTheGuestNameAndKeepOnlyServiceAndTenant) {
    for (Info::AuthTypes kind : {Info::kAuthNone, Info::kAuthGuest, Info::kAuthHost, Info::kAuthAccount}) {
        SCOPED_TRACE(int(kind));
        Info info = Account(u"Ann", u"pw");
        info.SetPrivilegeExtension(U(u"qxapp"));
        info.SetNTAuthentication("\1\2", 2);
        info.mSPN = U(u"HTTP/host");
        info.mTenantName = U(u"acme");
        info.mFlags = Info::kAskForAccount;
        info.SetToPredefined(kind);
        const bool named = kind == Info::kAuthGuest || kind == Info::kAuthHost;
        EXPECT_TRUE(info.GetUserName() == (named ? Guest() : unistring()));
        EXPECT_TRUE(info.GetPassword() == (named ? Guest() : unistring()));
        EXPECT_TRUE(info.GetPrivilegeExtension() == (kind == Info::kAuthHost ? Guest() : unistring()));
        EXPECT_TRUE(info.GetNTAuthentication().empty());
        EXPECT_EQ(info.mFlags, 0u);
        EXPECT_TRUE(info.mSPN == U(u"HTTP/host"));
        EXPECT_TRUE(info.mTenantName == U(u"acme"));
    }
    Info info;
    info.SetPrivilegeExtension(U(u"qxapp"));
    info.SetNTAuthentication("\1\2\3", 3);
    info.mFlags = Info::kAskForAccount;
    info.mTenantName = U(u"acme");
    info.SetToUserNamePassword(U(u"Ann"), U(u"pw"));
    EXPECT_TRUE(info.GetPrivilegeExtension().empty());
    EXPECT_TRUE(info.GetNTAuthentication().empty());
    EXPECT_EQ(info.mFlags, 0u);
    EXPECT_TRUE(info.mTenantName == U(u"acme"));
}

TEST(DBAuthenticationInfo, PlatformBytesAreExactlyTheLengthGiven) {
    Info info;
    info.SetNTAuthentication("abcdef", 4);
    EXPECT_EQ(info.GetNTAuthentication(), (std::vector<unsigned char>{'a', 'b', 'c', 'd'}));
    info.SetNTAuthentication(info.GetNTAuthentication().data() + 1, 2);  // its own bytes
    EXPECT_EQ(info.GetNTAuthentication(), (std::vector<unsigned char>{'b', 'c'}));
    info.SetNTAuthentication("abc", 0);
    EXPECT_TRUE(info.GetNTAuthentication().empty());
}

TEST(DBAuthenticationInfo, Equality) {
    auto with = [](Info info, const std::function<void(Info&)>& change) {
        change(info);
        return info;
    };
    const Info ann = Account(u"Ann", u"Secret");
    const struct {
        const char* what;
        Info a, b;
        bool equal;
    } cases[] = {
        {"empty logins whatever else they hold", Info(),
         with(Account(u"", u"pw"), [](Info& i) { i.SetPrivilegeExtension(U(u"x")); }), true},
        {"user name case", ann, Account(u"aNN", u"Secret"), true},
        {"password case", ann, Account(u"Ann", u"secret"), false},
        {"password length", ann, Account(u"Ann", u"Secret1"), false},
        {"empty password", ann, Account(u"Ann", u""), false},
        {"service, tenant and flags", ann,
         with(ann,
              [](Info& i) {
                  i.mSPN = U(u"s");
                  i.mTenantName = U(u"t");
                  i.mFlags = 7;
              }),
         true},
        {"extension", ann, with(ann, [](Info& i) { i.SetPrivilegeExtension(U(u"qxapp")); }), false},
        {"extension case", with(ann, [](Info& i) { i.SetPrivilegeExtension(U(u"QXAPP")); }),
         with(ann, [](Info& i) { i.SetPrivilegeExtension(U(u"qxapp")); }), false},
        {"same platform bytes", with(ann, [](Info& i) { i.SetNTAuthentication("ab", 2); }),
         with(ann, [](Info& i) { i.SetNTAuthentication("ab", 2); }), true},
        {"platform bytes", with(ann, [](Info& i) { i.SetNTAuthentication("ab", 2); }),
         with(ann, [](Info& i) { i.SetNTAuthentication("ac", 2); }), false},
        {"platform bytes' length", ann, with(ann, [](Info& i) { i.SetNTAuthentication("a", 1); }), false},
        {"two guests", Info(Info::kAuthGuest), Account(Guest(), U(u"typed")), true},
        {"two hosts", Info(Info::kAuthHost),
         with(Info(Info::kAuthHost), [](Info& i) { i.SetNTAuthentication("a", 1); }), true},
        {"guest and account", Info(Info::kAuthGuest), ann, false},
        {"host and guest", Info(Info::kAuthHost), Info(Info::kAuthGuest), false},
        {"host and its look-alike", Info(Info::kAuthHost),
         with(Account(Guest(), Guest()), [](Info& i) { i.SetPrivilegeExtension(Guest()); }), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.a == c.b, c.equal);
        EXPECT_EQ(c.b == c.a, c.equal);
        EXPECT_EQ(c.a != c.b, !c.equal);
        EXPECT_TRUE(c.a == c.a);
    }
}

TEST(DBAuthenticationInfo, WipingALoginLeavesEveryOtherCopyOfThePasswordWhole) {
    const unistring typed = U(u"Secret");
    Info kept;
    {
        Info login;
        login.SetToUserNamePassword(U(u"Ann"), typed);
        Info copy(login);
        kept = login;
        unistring read = login.GetPassword();
        login.SetToUserNamePassword(login.GetUserName(), login.GetPassword());  // its own password
        EXPECT_TRUE(login.GetPassword() == typed);
        login.SetToPredefined(Info::kAuthNone);
        EXPECT_TRUE(login.GetPassword().empty());
        EXPECT_TRUE(copy.GetPassword() == typed);
        EXPECT_TRUE(read == typed);
        Info moved(std::move(copy));
        EXPECT_TRUE(moved.GetPassword() == typed);
        login = std::move(moved);
        EXPECT_TRUE(login.GetPassword() == typed);
        login = login;
        EXPECT_TRUE(login.GetPassword() == typed);
    }
    EXPECT_TRUE(typed == U(u"Secret"));
    EXPECT_TRUE(kept.GetPassword() == typed);
    EXPECT_EQ(kept.GetType(), Info::kAuthAccount);
}

}  // namespace
}  // namespace Quarn
