/*
 * Drives login requests through the real form and alerts, and checks which login comes back, what
 * is shown on the way and what ends up in the keychain. Ask hands the last error and the flags to
 * the session's Authenticate; the DBAuthenticationInfo is both input and output, so a test can
 * feed the result of one attempt into the next. The keychain is a file under a temporary data root
 * that SetUp makes current and TearDown swaps back. An AlertInput has to be built before the call
 * it answers, and its steps are used up one per dialog, in order.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Schema/DBUserAccount.h"
#include "DBEngine/Sessions/DBAuthenticationInfo.h"
#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"
#include "Mobile/QXClient-iPhone/Classes/Dialogs/AuthenticationController.h"
#include "Mobile/QXClient-iPhone/Classes/Session/ClientSession.h"
#include "Mobile/QXClient-iPhone/Classes/Session/KeychainItem.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/Security/SecretStore.h"
#include "Platform/UI/Texts.h"
#include "Support/Files/UniversalPath.h"
// Last: it brings the X headers, whose macros clash with the names above.
#include "Mobile/QXClient-iPhone/Classes/Dialogs/tests/AlertFixture.h"

namespace Quarn {
namespace {

using Platform::Security::SecretStore;
using Platform::Security::SecretValue;
using Platform::UI::LocalizedString;
using Generic = Keychain<KeychainGenericPasswordItem>;
using namespace AlertKeys;

// Logins asked through the real form and alerts, typed into with xdotool, with the saved
// logins in a sealed keychain file of a private data folder.
class ClientSessionLoginTest : public AlertWindowTest {
protected:
    void SetUp() override {
        AlertWindowTest::SetUp();
        // After a skip mRoot stays empty, and TearDown takes that as the sign that there is
        // nothing to restore.
        if (IsSkipped()) return;
        char pattern[] = "/tmp/qx-logins-XXXXXX";
        // mkdtemp writes the final name over the X's, so the pattern has to be a writable array.
        // mRoot is set only once the folder exists.
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        mRoot = pattern;
        mSavedRoot = Platform::Files::DataRoot();
        Platform::Files::SetDataRoot(mRoot);
        // Opened only after the data root has been switched, so that the store's file lands in the
        // private folder.
        SecretStore::SetShared(SecretStore::OpenFile(SecretStore::FileStorePath()));
        mPath.SetCommandLineFormat(GetUnistringValue(mRoot + "/Tasks.qx7"));
        // Saved logins are found by service, so this has to be spelled as the session spells it:
        // the normalized path in user entry format.
        mService = StringWithUnistring(GetNormalizedPath(mPath).GetUserEntryFormat());
    }
    void TearDown() override {
        if (!mRoot.empty()) {
            // The store is let go before its folder is deleted, and the old data root is put back
            // so that later tests do not work in a deleted folder.
            SecretStore::SetShared(nullptr);
            Platform::Files::SetDataRoot(mSavedRoot);
            (void)Platform::Files::RemoveItem(mRoot);
        }
        AlertWindowTest::TearDown();
    }
    void SaveLogin(const std::string& account, const std::string& password) {
        // The two lists are matched by position, so a value moved in one has to move in the other.
        ASSERT_TRUE(Generic::addItemWithAttributes({"service", "account", "value"},
                                                   {SecretValue::Text(mService), SecretValue::Text(account),
                                                    SecretValue::Data(password)}));
    }
    // The saved login as a fresh read of the keychain file finds it.
    std::optional<std::pair<std::string, std::string>> SavedLogin() {
        // The reopened store also stays the shared one for the rest of the test.
        SecretStore::SetShared(SecretStore::OpenFile(SecretStore::FileStorePath()));
        auto item = Generic::matchingItemWithAttribute("service", SecretValue::Text(mService));
        if (!item) return std::nullopt;
        return std::make_pair(item->account().value_or(""), item->value().value_or(""));
    }
    DBError Ask(const DBError& last, unsigned long flags, DBAuthenticationInfo& info, AlertInput& input,
                std::unique_ptr<unistring>& newPassword) {
        unistring* chosen = nullptr;
        const DBError result = mSession.Authenticate(last, flags, mPath, info, chosen);
        // Takes ownership of the password that Authenticate allocated and frees the one from an
        // earlier call. If none was chosen, newPassword becomes null, whatever it held before.
        newPassword.reset(chosen);
        (void)input;
        return result;
    }
    static std::string Account(const DBAuthenticationInfo& info) { return StringWithUnistring(info.GetUserName()); }
    static std::string Password(const DBAuthenticationInfo& info) { return StringWithUnistring(info.GetPassword()); }

    std::string mRoot, mSavedRoot, mService;
    UniversalPath mPath;
    ClientSession mSession;
};

TEST_F(ClientSessionLoginTest, ASavedLoginIsUsedWithoutTheFormUnlessAskedAtOnce) {
    SaveLogin("Ann", "saved-pw");
    DBAuthenticationInfo info;
    std::unique_ptr<unistring> newPassword;
    {
        // With no steps given, an unexpected form would have nobody to answer it; Answered() at 0
        // confirms that none was dealt with.
        AlertInput input(mWindow, {});
        EXPECT_EQ(int(Ask(0, 0, info, input, newPassword)), 0);
        EXPECT_EQ(input.Answered(), 0u);
        EXPECT_EQ(Account(info), "Ann");
        EXPECT_EQ(Password(info), "saved-pw");
        EXPECT_EQ(info.mFlags, 0u);  // not retried: a refusal asks afresh
    }
    // Asked at once: the keychain is not read, the form comes with the login given.
    DBAuthenticationInfo given;
    given.SetToUserNamePassword(GetUnistringValue("Bob"), GetUnistringValue("typed"));
    // One dialog takes the whole sequence: the name, Return to move to the password, the password,
    // and Return to log in. Replace is needed because the fields already hold Bob's login.
    AlertInput input(mWindow, {Replace("Carl") + kReturn + Replace("pw3") + kReturn});
    EXPECT_EQ(int(Ask(0, DBSession::kAuthAskedAtOnce, given, input, newPassword)), 0);
    ASSERT_EQ(input.Answered(), 1u);
    EXPECT_TRUE(Shows(input.Seen()[0], "Log in to \"Tasks.qx7\""));
    EXPECT_EQ(input.Fields()[0], (std::vector<std::string>{"Bob", "typed"}));
    EXPECT_TRUE(input.Masked()[0]);
    EXPECT_EQ(Account(given), "Carl");
    EXPECT_EQ(Password(given), "pw3");
    // A typed login comes back marked 1, a saved one 0. The mark matters after a refusal: with 0
    // an empty form follows without a message, with 1 an alert and then the form holding what was
    // typed.
    EXPECT_EQ(given.mFlags, 1u);
    EXPECT_FALSE(newPassword);
}

TEST_F(ClientSessionLoginTest, ARefusedSavedLoginBringsAnEmptyFormWithoutAMessage) {
    SaveLogin("Ann", "stale");
    DBAuthenticationInfo info;
    std::unique_ptr<unistring> newPassword;
    {
        AlertInput none(mWindow, {});
        // The same info has to go into the retry, since it now holds the stale login and the mark
        // of a saved one.
        ASSERT_EQ(int(Ask(0, 0, info, none, newPassword)), 0);
    }
    AlertInput input(mWindow, {Press(LocalizedString("Cancel"))});
    EXPECT_EQ(int(Ask(213, DBSession::kAuthRetry, info, input, newPassword)), 1);
    ASSERT_EQ(input.Answered(), 1u);
    EXPECT_TRUE(Shows(input.Seen()[0], LocalizedString("LoginBarButonGo")));  // the form, not an alert
    EXPECT_EQ(input.Fields()[0], (std::vector<std::string>{"", ""}));
}

TEST_F(ClientSessionLoginTest, ARefusedTypedLoginShowsWhyThenTheFormWithWhatWasTyped) {
    DBAuthenticationInfo info;
    info.SetToUserNamePassword(GetUnistringValue("Bob"), GetUnistringValue("wrong"));
    // Marks the login as typed, as the form does, so that the refusal is explained.
    info.mFlags = 1;
    std::unique_ptr<unistring> newPassword;
    // OK on the alert, then Return in the password field logs in as the button does.
    AlertInput input(mWindow, {Press(LocalizedString("OK")),
                               Keys{"FIELD:" + LocalizedString("LoginPassword"), "click", "1", ";"} + Replace("right") + kReturn});
    EXPECT_EQ(int(Ask(213, DBSession::kAuthRetry, info, input, newPassword)), 0);
    ASSERT_EQ(input.Answered(), 2u);
    EXPECT_TRUE(Shows(input.Seen()[0], LocalizedString("ErrorInvalidPassword")));
    // The lists are indexed by dialog: 0 is the alert, so the form's fields are at 1.
    EXPECT_EQ(input.Fields()[1], (std::vector<std::string>{"Bob", "wrong"}));
    EXPECT_EQ(Account(info), "Bob");
    EXPECT_EQ(Password(info), "right");
}

TEST_F(ClientSessionLoginTest, TheGuestRowFollowsTheFilesGuestAccount) {
    std::unique_ptr<unistring> newPassword;
    {
        // With a guest account: the row takes taps and logs in as guest.
        DBAuthenticationInfo info;
        AlertInput input(mWindow, {Press(LocalizedString("LoginAsGuest"))});
        EXPECT_EQ(int(Ask(0, DBSession::kAuthAskedAtOnce, info, input, newPassword)), 0);
        ASSERT_EQ(input.Answered(), 1u);
        // Three states: true for a row that takes taps, false for one that does not, and nullopt
        // for a form without the row.
        EXPECT_EQ(input.GuestRow()[0], std::optional<bool>(true));
        EXPECT_EQ(info.GetUserName(), DBUserAccount::sGuestAccountName);
        EXPECT_EQ(info.GetPassword(), DBUserAccount::sGuestAccountName);
    }
    {
        DBAuthenticationInfo info;
        AlertInput input(mWindow, {Press(LocalizedString("Cancel"))});
        EXPECT_EQ(int(Ask(0, DBSession::kAuthAskedAtOnce | DBSession::kAuthNoGuest, info, input, newPassword)), 1);
        ASSERT_EQ(input.Answered(), 1u);
        EXPECT_EQ(input.GuestRow()[0], std::optional<bool>(false));
    }
    {
        // A host connection: the simple form, titled so, with no guest row.
        DBAuthenticationInfo info;
        AlertInput input(mWindow, {Press(LocalizedString("Cancel"))});
        // The form comes up although kAuthAskedAtOnce is not set, because no login has been saved
        // in this test.
        EXPECT_EQ(int(Ask(0, 0x08, info, input, newPassword)), 1);
        ASSERT_EQ(input.Answered(), 1u);
        EXPECT_EQ(input.GuestRow()[0], std::nullopt);
        EXPECT_TRUE(Shows(input.Seen()[0], LocalizedString(kLoginTitleConnect)));
    }
}

TEST_F(ClientSessionLoginTest, AnExpiredPasswordIsChangedAndAMismatchAsksAgain) {
    DBAuthenticationInfo info;
    info.SetToUserNamePassword(GetUnistringValue("Ann"), GetUnistringValue("old"));
    info.mFlags = 1;
    std::unique_ptr<unistring> newPassword;
    // Five dialogs: the change form, the repeated password, the mismatch alert, and then both
    // forms again from the start. "new1" against "other" fails the first time, so the old password
    // has to be typed once more before "new1" is accepted twice.
    AlertInput input(mWindow, {
                                  Replace("old") + kReturn + Replace("new1") + kReturn,
                                  Replace("other") + kReturn,
                                  Press(LocalizedString("OK")),
                                  Replace("old") + kReturn + Replace("new1") + kReturn,
                                  Replace("new1") + kReturn,
                              });
    EXPECT_EQ(int(Ask(211, DBSession::kAuthRetry, info, input, newPassword)), 0);
    ASSERT_EQ(input.Answered(), 5u);
    EXPECT_TRUE(Shows(input.Seen()[2], LocalizedString("ErrorPasswordsNotSame")));
    ASSERT_TRUE(newPassword);
    EXPECT_EQ(StringWithUnistring(*newPassword), "new1");
    EXPECT_EQ(Account(info), "Ann");
    // info keeps the old password, and the new one comes back only through newPassword.
    EXPECT_EQ(Password(info), "old");

    // Cancelling the change brings the login form.
    DBAuthenticationInfo again;
    again.SetToUserNamePassword(GetUnistringValue("Ann"), GetUnistringValue("old"));
    again.mFlags = 1;
    AlertInput cancel(mWindow, {Press(LocalizedString("Cancel")), Press(LocalizedString("Cancel"))});
    EXPECT_EQ(int(Ask(211, DBSession::kAuthRetry, again, cancel, newPassword)), 1);
    ASSERT_EQ(cancel.Answered(), 2u);
    EXPECT_TRUE(Shows(cancel.Seen()[1], LocalizedString("LoginBarButonGo")));
    // Ask has dropped the "new1" of the first half, as this call chose nothing.
    EXPECT_FALSE(newPassword);
}

TEST_F(ClientSessionLoginTest, LoggingInSavesWhenAskedAndCancelWritesNothing) {
    {
        AuthenticationController form(kLoginTitleFile, "Tasks.qx7", std::nullopt, std::nullopt, mService);
        form.saveInKeychain = true;
        AlertInput input(mWindow, {Press(LocalizedString("Cancel"))});
        // Saving is switched on here too, so the empty keychain below is owed to the cancel and
        // not to the setting.
        EXPECT_FALSE(form.promptUser());
    }
    EXPECT_FALSE(SavedLogin());
    for (const char* password : {"first", "second"}) {
        AuthenticationController form(kLoginTitleFile, "Tasks.qx7", std::nullopt, std::nullopt, mService);
        form.saveInKeychain = true;
        // No Return follows the password, because the button does the logging in here.
        AlertInput input(mWindow, {Replace("Ann") + kReturn + Replace(password) + Press(LocalizedString("LoginBarButonGo"))});
        EXPECT_TRUE(form.promptUser());
        EXPECT_EQ(SavedLogin(), std::make_optional(std::make_pair(std::string("Ann"), std::string(password))));
    }
    // Two logins were saved for the same service and account, so a second item would mean that the
    // save had added instead of replaced.
    EXPECT_EQ(Generic::allItems().size(), 1u);  // updated in place
}

}  // namespace
}  // namespace Quarn
