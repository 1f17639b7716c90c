/*
 * Checks how alerts are laid out, stacked and run modally, in a real test window and, for some
 * cases, by calling LayoutAlert directly on numbers. Window tests show an alert, turn the event
 * loop until it has a layout, read the geometry and dismiss it before going on. The orientation
 * comes from the shared UI state and therefore has to be set before the alert is made. The modal
 * test relies on a timer, since RunModalAlert does not return until something answers the alert.
 */
#include <gtest/gtest.h>

#include <string>

#include "Mobile/QXClient-iPhone/Classes/App/CurrentUIState.h"
#include "Mobile/QXClient-iPhone/Classes/App/MainThread.h"
#include "Mobile/QXClient-iPhone/Classes/App/UIThreadRunner.h"
#include "Mobile/QXClient-iPhone/Classes/Dialogs/ModalAlert.h"
#include "Platform/UI/Screens.h"
#include "Platform/UI/Views.h"
#include "Mobile/QXClient-iPhone/Classes/Dialogs/tests/AlertFixture.h"
#include "Platform/UI/tests/UIFixture.h"

namespace Quarn {
namespace {

using Platform::UI::Rect;

// Alerts in the test window (the alert fixture).
class ModalAlertTest : public AlertWindowTest {
protected:
    // Shown and laid out once on screen.
    void ShowLaidOut(InputAlertView& alert) {
        alert.show();
        // show() alone gives no geometry to check: the loop has to turn until the widget is mapped
        // and the layout has a width. The pending events are then run so that the values read
        // afterwards have settled.
        Platform::UI::RunUntil([&alert] { return alert.layout().bounds.width > 0 && gtk_widget_get_mapped(alert.widget()); });
        Platform::UI::RunPending();
    }
};

TEST_F(ModalAlertTest, ButtonTitlesOfFourteenCharactersMakeTheButtonsWide) {
    struct Case {
        std::string cancel, other;
        bool wide;
    };
    // The limit lies between 13 and 14 characters, and one long title is enough whichever button
    // carries it.
    for (const Case& c : {Case{"Thirteen char", "OK", false}, Case{"Fourteen chars", "OK", true},
                          Case{"No", "Fourteen chars", true}, Case{"No", "Thirteen char", false}}) {
        InputAlertView alert("Title", "", c.cancel, {c.other});
        // Read before the alert is shown: the width choice is already made from the titles at
        // construction.
        EXPECT_EQ(alert.buttonsAreWide, c.wide) << c.cancel << " / " << c.other;
        ShowLaidOut(alert);
        const AlertLayout& l = alert.layout();
        ASSERT_EQ(l.buttons.size(), 2u);
        // Portrait: wide buttons one per row (the cancel one below), else side by side.
        if (c.wide) {
            EXPECT_EQ(l.buttons[0].x, l.buttons[1].x);
            EXPECT_LT(l.buttons[0].y, l.buttons[1].y);
        } else {
            EXPECT_EQ(l.buttons[0].y, l.buttons[1].y);
            EXPECT_LT(l.buttons[0].x, l.buttons[1].x);
        }
        alert.dismissWithClickedButtonIndex(0, false);
    }
}

TEST_F(ModalAlertTest, MarginsAndFieldRowsFollowOrientationAndContent) {
    // One character over the limit: in landscape a message of 160 keeps the margin of 70, while
    // 161 brings it down to 20.
    const std::string longText(161, 'x');
    struct Case {
        int orientation;
        std::string message;
        int fields;
        double margin;
        bool fieldsSideBySide;
    };
    // Orientation 1 is portrait, 3 and 4 are landscape. The margin decides the width in the 320
    // wide window: 5 leaves 310, 20 leaves 280 and 70 leaves 180. Two fields share a row only in
    // landscape.
    for (const Case& c : {Case{1, "Short", 1, 5, false}, Case{1, "Short", 2, 5, false}, Case{3, "Short", 1, 70, false},
                          Case{3, "Short", 2, 70, true}, Case{4, longText, 0, 20, false},
                          Case{3, std::string(160, 'x'), 0, 70, false}}) {
        mState->UIOrientation = c.orientation;
        InputAlertView alert("Title", c.message, std::string("Cancel"), {"OK"});
        for (int i = 0; i < c.fields; ++i) ASSERT_NE(alert.addTextFieldWithValue("", ""), nullptr);
        ShowLaidOut(alert);
        const AlertLayout& l = alert.layout();
        EXPECT_EQ(l.margin, c.margin) << c.orientation << " " << c.message.size() << " " << c.fields;
        EXPECT_EQ(l.bounds.width, 320 - 2 * c.margin);
        if (c.fields == 2) {
            ASSERT_EQ(l.fields.size(), 2u);
            EXPECT_EQ(l.fields[0].y == l.fields[1].y, c.fieldsSideBySide);
        }
        // Centred across, and in the height left above the keyboard.
        EXPECT_EQ(l.center.x, 160);
        EXPECT_EQ(l.center.y, 240);
        alert.dismissWithClickedButtonIndex(0, false);
    }
}

TEST_F(ModalAlertTest, ATwoPlusOneLayoutSpreadsTheLastRowAndThirdFieldIsRefused) {
    // Three buttons in landscape: one row of three; five: three, then two over the width.
    AlertLayoutInput in;
    // Pure calculation with no window or widgets; five heights stand for five buttons.
    in.superview = Platform::UI::Size{480, 320};
    in.orientation = 3;
    in.buttonHeights = {30, 30, 30, 30, 30};
    const AlertLayout l = LayoutAlert(in);
    ASSERT_EQ(l.buttons.size(), 5u);
    EXPECT_EQ(l.margin, 20);  // more than two buttons
    // 480 less a margin of 20 and an inner edge of 5 on both sides gives 430. Three buttons with
    // two gaps of 4 get 422 / 3 each, and the last two with one gap get 426 / 2 = 213.
    const double w = 480 - 40 - 10;
    EXPECT_EQ(l.buttons[0].width, (w - 2 * 4) / 3);
    EXPECT_EQ(l.buttons[3].y, l.buttons[4].y);
    EXPECT_EQ(l.buttons[3].width, (w - 4) / 2);
    // The last button starts after the edge, its neighbour and the gap: 5 + 213 + 4 = 222.
    EXPECT_EQ(l.buttons[4].x, 5 + (w - 4) / 2 + 4);
    // Two rows of 30 with 4 below each, between 5 above and 1 at the end: 74.
    EXPECT_EQ(l.bounds.height, 5 + 2 * (30 + 4) + 1);
    // Before a superview: 460 across in landscape, 320 in portrait; a keyboard lifts it.
    AlertLayoutInput early;
    early.orientation = 1;
    early.keyboardHeight = 216;
    early.buttonHeights = {30};
    const AlertLayout e = LayoutAlert(early);
    EXPECT_EQ(e.bounds.width, 310);
    // Centred in what the keyboard leaves of a height of 460: 244 / 2 = 122.
    EXPECT_EQ(e.center.y, (460 - 216) / 2.0);

    // The integer field counts towards the limit of two, so the second text field is the one
    // refused, with a null result the caller has to expect.
    InputAlertView alert("Fields", "", std::string("OK"), {});
    EXPECT_NE(alert.addIntegerFieldWithValue(-42), nullptr);
    EXPECT_NE(alert.addTextFieldWithValue("b", "second"), nullptr);
    EXPECT_EQ(alert.addTextFieldWithValue("c", "third"), nullptr);
    EXPECT_EQ(Platform::UI::ViewText(alert.fields()[0]), "-42");
}

TEST_F(ModalAlertTest, ALowerAlertGivesUpTheKeyboardAndDismissingPopsOnlyTheUpper) {
    InputAlertView lower("Lower", "", std::string("OK"), {});
    GtkWidget* field = lower.addTextFieldWithValue("x", "");
    ShowLaidOut(lower);
    // The first field takes the keyboard shortly after the alert shows.
    ASSERT_TRUE(Platform::UI::RunUntil([field] { return InputAlertView::fieldHasFocus(field); }));
    {
        InputAlertView upper("Upper", "", std::string("OK"), {});
        // Holds before upper is shown: constructing a second alert already takes the keyboard from
        // the lower one.
        EXPECT_FALSE(InputAlertView::fieldHasFocus(field));
        ShowLaidOut(upper);
        ASSERT_EQ(InputAlertView::alertStack().size(), 2u);
        // Dismissed without animation, so the stack can be checked right away, with no loop
        // turning in between.
        upper.dismissWithClickedButtonIndex(0, false);
        ASSERT_EQ(InputAlertView::alertStack().size(), 1u);
        EXPECT_EQ(InputAlertView::alertStack().back(), &lower);
    }
    lower.dismissWithClickedButtonIndex(0, false);
    EXPECT_TRUE(InputAlertView::alertStack().empty());
}

TEST_F(ModalAlertTest, AMainThreadRunTurnsTheLoopUntilAnswered) {
    InputAlertView alert("Main", "", std::string("No"), {"Yes"});
    // Pressed from the loop the run turns.
    g_timeout_add(50, +[](gpointer d) -> gboolean {
        // The alert is reached through a raw pointer, which is valid because alert lives on the
        // test's stack until after the run. Index 1 is "Yes", the button after the cancel one.
        static_cast<InputAlertView*>(d)->dismissWithClickedButtonIndex(1, true);
        return G_SOURCE_REMOVE;
    }, &alert);
    EXPECT_EQ(RunModalAlert(alert), 1);
    // The modal count must be back to zero after the run, or the program would go on believing an
    // alert is up.
    EXPECT_EQ(gInModalState, 0);
    // A run within range shows nothing.
    EXPECT_TRUE(DoRangeValidation(INT64_MAX, 0, INT64_MAX));
    // The value equalled the upper bound, so the bounds themselves are within range and no alert
    // was put up.
    EXPECT_TRUE(InputAlertView::alertStack().empty());
}

TEST(OutOfRangeMessage, PutsTheBoundsInTheFormat) {
    // The upper bound is the largest 64-bit value, so a format that narrowed the numbers to 32
    // bits would fail here.
    EXPECT_EQ(OutOfRangeMessage(-5, 9223372036854775807), "The value must be between -5 and 9223372036854775807.");
}

}  // namespace
}  // namespace Quarn
