/*
 * Checks the progress panel on real widgets in a 320 by 480 window: the wording of its message,
 * the bar's fraction, its layout against the bottom edge and its slide control. Panels come from
 * one helper that gives them all the same text insert, and each is dismissed before its test ends.
 * Frames in the window are read only after Settle has let a layout pass run. The shell clock is
 * stepped and no test here advances it. The slide test presses and moves the real pointer through
 * xdotool.
 */
#include <cmath>

#include "Mobile/QXClient-iPhone/Classes/Progress/SlideToCancelControl.h"
#include "Mobile/QXClient-iPhone/Classes/Progress/tests/ProgressFixture.h"
#include "Platform/UI/Snapshot.h"
#include "Platform/UI/ViewDump.h"

namespace Quarn::ProgressTest {
namespace {

using Platform::UI::FrameInRoot;
using Platform::UI::Rect;
using Platform::UI::ViewText;

using TaskProgressViewControllerTest = ProgressFixture;

// Presents a panel whose text insert, the value that %2$@ takes, is "Sample". By default it has a
// bar, no second line and no option bits, so the cancel control is there.
std::shared_ptr<TaskProgressViewController> Make(const std::string& message, uint32_t options = 0, bool bar = true,
                                                 std::optional<std::string> supplemental = std::nullopt) {
    return TaskProgressViewController::createAndPresent(message, supplemental, "slide to cancel", bar, std::string("Sample"),
                                                        options);
}

TEST_F(TaskProgressViewControllerTest, MessagesTakeTheCountAndTheTextInsertWhereverTheyAsk) {
    struct Case {
        const char* message;
        const char* shown;
    };
    // The number in a placeholder picks the value, not the position: %1$@ is the count and %2$@
    // the insert, in either order. The count is what is left, so setProgress(3, 0, 10) below gives
    // 10 - 3 = 7.
    for (const Case& c : {Case{"Working", "Working"}, Case{"%2$@: %1$@ left", "Sample: 7 left"},
                          Case{"%1$@ left", "7 left"}, Case{"Opening %2$@", "Opening Sample"}}) {
        auto panel = Make(c.message);
        ASSERT_TRUE(panel);
        panel->setProgress(3, 0, 10);
        EXPECT_EQ(ViewText(Part(panel, kLabel)), c.shown) << c.message;
        panel->dismiss();
    }
    // A text insert that looks like a placeholder is shown as it stands.
    EXPECT_EQ(TaskProgressViewController::FormatMessage(TaskProgressViewController::PrepareMessage("%2$@ (%1$@)"), 5, "%1$@"),
              "%1$@ (5)");
}

TEST_F(TaskProgressViewControllerTest, TheBarAndTheCountFollowStartEndAndCurrent) {
    struct Case {
        int64_t current, start, end;
        uint32_t options;
        double fraction;
        const char* count;
    };
    // The fraction is (current - start) / (end - start), which also serves a range that runs
    // downwards: 40 between 100 and 0 is -60 / -100 = 0.6. The count is end - current, there 0 -
    // 40 = -40, and for 50 of 200 it is 150 unless kShowCountDone asks for the 50. The empty range
    // from 7 to 7 has to give 0 instead of a division by zero.
    for (const Case& c : {Case{40, 100, 0, 0, 0.6, "-40"}, Case{50, 0, 200, 0, 0.25, "150"},
                          Case{50, 0, 200, TaskProgressViewController::kShowCountDone, 0.25, "50"},
                          Case{0, 7, 7, 0, 0, "7"}}) {
        auto panel = Make("%1$@", c.options);
        ASSERT_TRUE(panel);
        panel->setProgress(c.current, c.start, c.end);
        EXPECT_NEAR(panel->barFraction(), c.fraction, 1e-6) << c.current << " " << c.start << " " << c.end;
        EXPECT_EQ(ViewText(Part(panel, kLabel)), c.count);
        panel->dismiss();
    }
}

TEST_F(TaskProgressViewControllerTest, SlidesUpFromTheBottomEdgeAndAwayAgain) {
    auto panel = Make("Working");
    ASSERT_TRUE(panel);
    Settle();
    const Rect f = FrameInRoot(panel->view());
    // The height is the panel's own choice; what is fixed is the full width and the bottom edge at
    // 480.
    EXPECT_EQ(f, (Rect{0, 480 - f.height, 320, f.height}));
    // The panel ends ten points below the cancel control, its lowest part here.
    EXPECT_EQ(f.height, FrameInRoot(Part(panel, kCancel)).MaxY() - f.y + 10);
    EXPECT_TRUE(gtk_widget_get_visible(Part(panel, kBar)));
    EXPECT_FALSE(gtk_widget_get_visible(Part(panel, kSpinner)));
    // The picture is written out for a person to look at; the test compares no pixels and fails
    // only when none could be taken.
    cairo_surface_t* picture = Platform::UI::SnapshotView(GTK_WIDGET(mWindow));
    ASSERT_TRUE(picture);
    cairo_surface_write_to_png(picture, (::testing::TempDir() + "task-progress.png").c_str());
    cairo_surface_destroy(picture);
    panel->dismiss();
    Settle();
    // The shared pointer held here keeps the panel alive after its dismissal, so its view can
    // still be asked for a parent.
    EXPECT_EQ(gtk_widget_get_parent(panel->view()), nullptr);
}

TEST_F(TaskProgressViewControllerTest, WithoutACancelControlThePanelEndsFivePointsBelowTheBarOrSpinner) {
    for (bool bar : {true, false}) {
        auto panel = Make("Working", TaskProgressViewController::kNoCancelControl, bar);
        ASSERT_TRUE(panel);
        Settle();
        EXPECT_FALSE(gtk_widget_get_visible(Part(panel, kCancel)));
        // With the control hidden, the bar or the spinner is the lowest part, and the margin is
        // five points, not the ten left under the control.
        const Rect shown = FrameInRoot(Part(panel, bar ? kBar : kSpinner));
        const Rect f = FrameInRoot(panel->view());
            EXPECT_EQ(f.height, shown.MaxY() - f.y + 5) << bar;
        EXPECT_EQ(f.MaxY(), 480) << bar;
        panel->dismiss();
        Settle();
    }
}

TEST_F(TaskProgressViewControllerTest, ASecondLineMovesTheBarSpinnerAndControlDownByItsHeight) {
    auto panel = Make("Working");
    ASSERT_TRUE(panel);
    Settle();
    const Rect bar = FrameInRoot(Part(panel, kBar)), control = FrameInRoot(Part(panel, kCancel));
    const Rect before = FrameInRoot(panel->view());
    // The spinner's place without a second line is taken now, to be compared at the end once the
    // line is there.
    panel->setShowProgress(false);
    Settle();
    const Rect spinner = FrameInRoot(Part(panel, kSpinner));
    panel->setShowProgress(true);
    panel->setSupplementalMessage(std::string("Second line"));
    Settle();
    GtkWidget* line = Part(panel, kSupplemental);
    ASSERT_TRUE(gtk_widget_get_visible(line));
    EXPECT_EQ(ViewText(line), "Second line");
    int w = 0, h = 0;
    // The line's requested height is the distance everything below it has to move, so no height
    // that depends on the font is written into the test.
    gtk_widget_get_size_request(line, &w, &h);
    const Rect after = FrameInRoot(panel->view());
    // The bottom stays at 480, so the panel grows upwards and its top rises by h. Parts that move
    // down by h inside the panel therefore keep their place in the window, which is why they are
    // measured from after.y.
    EXPECT_EQ(after.height, before.height + h);
    EXPECT_EQ(after.MaxY(), 480);
    // In the panel's own points, each moved down by the line's height.
    EXPECT_EQ(FrameInRoot(Part(panel, kBar)).y - after.y, bar.y - before.y + h);
    EXPECT_EQ(FrameInRoot(Part(panel, kCancel)).y - after.y, control.y - before.y + h);
    panel->setShowProgress(false);
    Settle();
    EXPECT_EQ(FrameInRoot(Part(panel, kSpinner)).y - after.y, spinner.y - before.y + h);
    // An empty line hides it and moves them back.
    panel->setSupplementalMessage(std::string());
    Settle();
    EXPECT_FALSE(gtk_widget_get_visible(line));
    // The first frame was taken with the bar showing and this one with the spinner, so the choice
    // between them must not change the panel's size either.
    EXPECT_EQ(FrameInRoot(panel->view()), before);
    panel->dismiss();
}

// Where the pointer goes, in the control's points, and what the slide does.
TEST_F(TaskProgressViewControllerTest, SlidingTheThumbToTheEndCancelsAndNothingShortOfItDoes) {
    struct Case {
        const char* what;
        double endOffset;  // from the thumb's middle at its maximum
        double leaveY;     // a y outside the control before the release, 0 for none
        bool cancels;
    };
    for (const Case& c : {Case{"released one point short", -1, 0, false}, Case{"left the control upwards", 0, -30, false},
                          Case{"left it downwards", 0, 80, false}, Case{"reached the end", 0, 0, true}}) {
        // Each case needs a new panel, because a control that has cancelled stays hidden and takes
        // no more touches.
        auto panel = Make("Working");
        ASSERT_TRUE(panel);
        Settle();
        SlideToCancelControl* control = panel->cancelControl();
        GtkWidget* area = control->widget();
        const double y = control->thumbRect().y + control->thumbRect().height / 2;
        const double start = control->thumbRect().x + control->thumbRect().width / 2;
        // thumbMaxX is the thumb's left edge at its furthest, so half the width is added to get
        // its middle, where the press began. An offset of -1 then leaves the thumb one point short
        // of the end.
        const double end = control->thumbMaxX() + control->thumbRect().width / 2 + c.endOffset;
        std::vector<Platform::UI::Point> path{{start, y}, {(start + end) / 2, y}, {end, y}};
        // The pointer reaches the end first and leaves with the button still down. Arriving there
        // is thus not enough to cancel: the release has to come there too.
        if (c.leaveY != 0) path.push_back({end, c.leaveY});
        Drag(area, path);
        EXPECT_EQ(panel->isCancelled(), c.cancels) << c.what;
        EXPECT_EQ(control->didCancel(), c.cancels) << c.what;
        if (c.cancels) {
            EXPECT_FALSE(gtk_widget_get_visible(area)) << c.what;
            // Once cancelled the control takes no more touches.
            EXPECT_FALSE(control->beginTracking(start, y));
        } else {
            EXPECT_EQ(control->thumbRect().x, control->thumbBaseX()) << c.what;
            EXPECT_TRUE(gtk_widget_get_visible(area)) << c.what;
        }
        panel->dismiss();
        Settle();
    }
}

TEST_F(TaskProgressViewControllerTest, TheCancelWordsShrinkUntilTheyFitBesideTheThumb) {
    auto panel = Make("Working");
    ASSERT_TRUE(panel);
    SlideToCancelControl* control = panel->cancelControl();
    const Rect track = control->trackRect(), thumb = control->thumbRect();
    EXPECT_EQ(thumb.x, 24);
    EXPECT_EQ(track.x, 22);
    // The thumb starts two points inside the track, at 24 against 22, and stops one point before
    // its right end.
    EXPECT_EQ(control->thumbMaxX(), track.MaxX() - thumb.width - 1);
    control->setCancelMessage("slide");
    const double shortSize = control->fontSize();
    // Half the thumb's height, rounded down, is the largest size, used when the words fit. Longer
    // words take a smaller one, but never below 8, which the 200 wide letters reach.
    EXPECT_EQ(shortSize, std::floor(thumb.height / 2));
    control->setCancelMessage(std::string(200, 'W'));
    EXPECT_EQ(control->fontSize(), 8);
    control->setCancelMessage("slide to cancel the whole of this long operation now");
    EXPECT_LT(control->fontSize(), shortSize);
    EXPECT_GE(control->fontSize(), 8);
    EXPECT_LE(control->textRect().height, thumb.height);
    panel->dismiss();
}

}  // namespace
}  // namespace Quarn::ProgressTest
