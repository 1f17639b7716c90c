// The validation alert of a window's object in use, shown in the test window and answered
// by pressing its buttons.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"
#include "Mobile/QXClient-iPhone/Classes/Input/ActiveObject.h"
#include "Mobile/QXClient-iPhone/Classes/Input/FieldValidationHandler.h"
#include "Platform/UI/Texts.h"
#include "Mobile/QXClient-iPhone/Classes/Windows/tests/ShellWindowFixture.h"

namespace Quarn::ShellWindowTest {
namespace {

using Platform::UI::LocalizedString;
using FieldValidationHandlerTest = ShellWindowTest;

// The labels after the message, in the order shown.
std::vector<std::string> ButtonsAfter(const std::vector<std::string>& labels, const std::string& message) {
    std::vector<std::string> buttons;
    // Stays false when the message is not among the labels, so the result is then empty and the
    // comparison with the expected buttons fails.
    bool after = false;
    for (const std::string& label : labels) {
        // Tested before the flag is set below, so the message itself is left out: from "Title",
        // message, "OK" only "OK" is returned.
        if (after) buttons.push_back(label);
        if (label == message) after = true;
    }
    return buttons;
}

TEST_F(FieldValidationHandlerTest, TheButtonsFollowWhatIsOfferedAndAnswerByWhichIsPressed) {
    Build(1, 10, DataEntryView::kFormView);
    auto* active = dynamic_cast<ActiveObject*>(mWindow->GetActiveObject());
    ASSERT_NE(active, nullptr);
    const std::string ok = LocalizedString("OK"), allow = LocalizedString("Allow"), cancel = LocalizedString("Cancel");
    const std::string field = LocalizedString("RevertField"), record = LocalizedString("RevertRecord"),
                      revert = LocalizedString("Revert");
    struct Case {
        bool accept, revert, recordLevel;
        std::vector<std::string> buttons;
        // The answer goes with the button's meaning, not its position: 1 is Allow, 2 is OK or
        // Cancel, 3 is any of the revert buttons. Pressing index 1 thus gives 3 in the second case
        // but 2 in the fifth.
        std::vector<short> answers;  // by button index
    };
    // A record-level revert is labelled "Revert" beside OK, but "RevertRecord" beside Allow and
    // Cancel; a field-level one is "RevertField" in both.
    const Case cases[] = {
        {false, false, false, {ok}, {2}},
        {false, true, false, {ok, field}, {2, 3}},
        {false, true, true, {ok, revert}, {2, 3}},
        {true, false, false, {allow, cancel}, {1, 2}},
        {true, true, false, {allow, cancel, field}, {1, 2, 3}},
        {true, true, true, {allow, cancel, record}, {1, 2, 3}},
    };
    const std::string message = "The value is out of range.";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.accept) + std::to_string(c.revert) + std::to_string(c.recordLevel));
        // The record level is set on the handler here, while accept and revert are passed with
        // each alert.
        DataEntryValidationHandler* handler = active->GetValidationHandler(false, c.recordLevel);
        ASSERT_NE(dynamic_cast<FieldValidationHandler*>(handler), nullptr);
        for (size_t button = 0; button < c.buttons.size(); ++button) {
            // Made before PostAlert, which returns the answer only once a button is pressed. A new
            // one for each button keeps its record to a single alert.
            AlertPresser presser({{"", int(button)}});
            EXPECT_EQ(handler->PostAlert(GetUnistringValue(message), c.revert, c.accept), c.answers[button]) << button;
            // Stops the test here, because the next line reads the first entry.
            ASSERT_EQ(presser.seen.size(), 1u);
            EXPECT_EQ(ButtonsAfter(presser.seen[0], message), c.buttons);
        }
    }
}

TEST_F(FieldValidationHandlerTest, AskedAgainTheObjectGivesTheSameHandlerReset) {
    Build(1, 10, DataEntryView::kFormView);
    ActiveObjectBase* active = mWindow->GetActiveObject();
    ASSERT_NE(active, nullptr);
    DataEntryValidationHandler* first = active->GetValidationHandler(true, false);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->mAllowRevert);
    EXPECT_TRUE(first->mRejectSilently);
    EXPECT_FALSE(first->mRecordLevel);
    EXPECT_EQ(first->mWindow, mWindow);
    // Both arguments are the opposite of the first call's. As the same object comes back, the
    // first call's values had to be checked before this.
    DataEntryValidationHandler* second = active->GetValidationHandler(false, true);
    EXPECT_EQ(second, first);
    EXPECT_TRUE(second->mAllowRevert);
    EXPECT_FALSE(second->mRejectSilently);
    EXPECT_TRUE(second->mRecordLevel);
}

}  // namespace
}  // namespace Quarn::ShellWindowTest
