/*
 * Drives the password prompt with real keystrokes and checks both its result code and the two
 * password strings it leaves behind. Each test queues one key sequence per expected alert in an
 * AlertInput before making the call, because the call returns only once the alerts are answered.
 * The last test takes the same paths through ScriptRuntime, where cancel, mismatch and success
 * become 1, 218 and 0.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"
#include "Mobile/QXClient-iPhone/Classes/Dialogs/ChangePasswordUI.h"
#include "Mobile/QXClient-iPhone/Classes/Dialogs/tests/AlertFixture.h"
#include "Mobile/QXClient-iPhone/Classes/Session/ScriptRuntime.h"
#include "Platform/UI/Texts.h"

namespace Quarn {
namespace {

using Platform::UI::LocalizedString;
using namespace AlertKeys;
Keys Cancel() { return Press(LocalizedString("Cancel")); }

// The two alerts answered by keys typed into them, Return moving from field to field and
// confirming the last one.
using ChangePasswordUITest = AlertWindowTest;

TEST_F(ChangePasswordUITest, CancelOnTheFirstAlertEndsWithoutTheSecond) {
    ChangePasswordUI ui("Ann", "old", "new");
    // A spare Return is queued for a second alert that must not come; if it did come, Answered()
    // would no longer be 1.
    AlertInput input(mWindow, {Cancel(), kReturn});
    EXPECT_EQ(ui.requestNewPassword(), ChangePasswordUI::kCancelled);
    ASSERT_EQ(input.Answered(), 1u);
    EXPECT_TRUE(Shows(input.Seen()[0], "New password for \"Ann\""));
    EXPECT_TRUE(input.Masked()[0]);
    EXPECT_EQ(ui.oldPassword, "old");
    EXPECT_EQ(ui.newPassword, "new");
}

TEST_F(ChangePasswordUITest, CancelOnTheVerificationCancelsToo) {
    ChangePasswordUI ui("Ann", "old", "new");
    // The first alert holds two fields, so its single answer is old password, Return, new
    // password, Return. The verification alert has one field and gets its own entry.
    AlertInput input(mWindow, {Replace("o") + kReturn + Replace("n") + kReturn, Cancel()});
    EXPECT_EQ(ui.requestNewPassword(), ChangePasswordUI::kCancelled);
    EXPECT_EQ(input.Answered(), 2u);
    // "n" was already confirmed in the first alert, yet the member still holds "new": typed text
    // is taken over only after the verification matches.
    EXPECT_EQ(ui.newPassword, "new");
}

TEST_F(ChangePasswordUITest, DifferentPasswordsLeaveThePasswordsAsGiven) {
    ChangePasswordUI ui("Ann", "old", "new");
    AlertInput input(mWindow, {Replace("secret1") + kReturn + Replace("fresh2") + kReturn, Replace("fresh3") + kReturn});
    EXPECT_EQ(ui.requestNewPassword(), ChangePasswordUI::kMismatch);
    ASSERT_EQ(input.Answered(), 2u);
    EXPECT_TRUE(Shows(input.Seen()[1], LocalizedString("VerifyNewPassword")));
    EXPECT_TRUE(input.Masked()[1]);
    EXPECT_EQ(ui.oldPassword, "old");
    EXPECT_EQ(ui.newPassword, "new");
}

TEST_F(ChangePasswordUITest, EqualPasswordsEvenEmptyAreWhatWasTyped) {
    {
        ChangePasswordUI ui("Ann", "old", "new");
        AlertInput input(mWindow, {Replace("secret1") + kReturn + Replace("fresh2") + kReturn, Replace("fresh2") + kReturn});
        EXPECT_EQ(ui.requestNewPassword(), ChangePasswordUI::kEntered);
        EXPECT_EQ(ui.oldPassword, "secret1");
        EXPECT_EQ(ui.newPassword, "fresh2");
    }
    {
        ChangePasswordUI ui("Ann", "old", "new");
        // Empty entries match each other, so this counts as entered and the starting "old" and
        // "new" are overwritten with empty strings.
        AlertInput input(mWindow, {Replace("") + kReturn + Replace("") + kReturn, Replace("") + kReturn});
        EXPECT_EQ(ui.requestNewPassword(), ChangePasswordUI::kEntered);
        EXPECT_EQ(ui.oldPassword, "");
        EXPECT_EQ(ui.newPassword, "");
    }
}

TEST_F(ChangePasswordUITest, TheRuntimeAnswersAsTheEngineExpects) {
    struct Case {
        std::vector<Keys> answers;
        int error;
        std::string oldPassword, newPassword;
    };
    for (const Case& c : {
             Case{{Cancel()}, 1, "a", "b"},
             Case{{Replace("x") + kReturn + Replace("y") + kReturn, Replace("z") + kReturn}, 218, "a", "b"},
             Case{{Replace("x") + kReturn + Replace("y") + kReturn, Replace("y") + kReturn}, 0, "x", "y"},
         }) {
        // Both strings are passed in and may be written back, so each case starts from new ones.
        // "a" and "b" differ from everything typed, which makes a kept value distinguishable from
        // an entered one.
        unistring oldPassword = GetUnistringValue("a"), newPassword = GetUnistringValue("b");
        AlertInput input(mWindow, c.answers);
        EXPECT_EQ(int(ScriptRuntime::InvokeChangePasswordUI(GetUnistringValue("Ann"), oldPassword, newPassword)), c.error);
        EXPECT_EQ(StringWithUnistring(oldPassword), c.oldPassword) << c.error;
        EXPECT_EQ(StringWithUnistring(newPassword), c.newPassword) << c.error;
    }
}

}  // namespace
}  // namespace Quarn
