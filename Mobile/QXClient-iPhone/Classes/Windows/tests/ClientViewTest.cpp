// The window view controller's views in this process, on a window of the shell's test
// files: where the title bar and the body sit for each title-bar position, and which
// toolbar items each mode builds.
#include <gtest/gtest.h>

#include "Mobile/QXClient-iPhone/Classes/Windows/ClientToolbar.h"
#include "Mobile/QXClient-iPhone/Classes/Windows/tests/ShellWindowFixture.h"
#include "Platform/UI/Views.h"

namespace Quarn::ShellWindowTest {
namespace {

GtkWidget* Named(GtkWidget* root, const char* name) {
    if (g_strcmp0(gtk_widget_get_name(root), name) == 0) return root;
    for (GtkWidget* child = gtk_widget_get_first_child(root); child; child = gtk_widget_get_next_sibling(child))
        if (GtkWidget* found = Named(child, name)) return found;
    return nullptr;
}

class ClientViewTest : public ShellWindowTest {
protected:
    void SetUp() override {
        ShellWindowTest::SetUp();
        if (IsSkipped()) return;
        mController.loadView();
        mOverlay->SetContent(mController.view());
    }
    // Shows the window as the tick would and lets GTK lay it out.
    // A form's one record is 1000 points high, a list's 60 records 20 each.
    void Show(DataEntryView::ViewStyle style, const std::string& name = "Shell.qx7") {
        Build(60, style == DataEntryView::kFormView ? 1000 : 20, style, name);
        mController.resetViews();
        Platform::UI::RunUntil([this] { return gtk_widget_get_height(Named(mController.view(), "ClientViewScrollView")) > 0; });
        mController.resetViews();
        Platform::UI::RunUntil([] { return false; }, 200);
    }
    // The position of a child of the scroll view's fixed; false when it is not in it.
    bool Position(const char* name, double& x, double& y) {
        GtkWidget* view = Named(mController.view(), name);
        GtkWidget* fixed = view ? gtk_widget_get_parent(view) : nullptr;
        if (!fixed || !GTK_IS_FIXED(fixed)) return false;
        gtk_fixed_get_child_position(GTK_FIXED(fixed), view, &x, &y);
        return true;
    }
    std::vector<int> ItemTags() {
        std::vector<int> tags;
        GtkWidget* bar = Named(mController.view(), "Toolbar");
        GtkWidget* items = gtk_widget_get_first_child(bar);
        for (GtkWidget* item = gtk_widget_get_first_child(items); item; item = gtk_widget_get_next_sibling(item))
            tags.push_back(Platform::UI::GetTag(item));
        return tags;
    }
};

TEST_F(ClientViewTest, TheTitleBarScrollsAwayInAFormStaysInAListAndIsHiddenInKiosk) {
    struct Case {
        DataEntryView::ViewStyle style;
        bool kiosk;
        int position;
    } cases[] = {{DataEntryView::kFormView, false, 2}, {DataEntryView::kListView, false, 3},
                 {DataEntryView::kListView, true, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        Show(c.style, "Shell" + std::to_string(c.position) + ".qx7");
        mFile->SetKioskMode(c.kiosk);
        ASSERT_EQ(mWindow->GetTitleBarPosition(), c.position);
        mController.resetViews();
        mController.setContentOffset(CoordPoint(0.0f, 200.0f));
        Platform::UI::RunUntil([] { return false; }, 100);
        EXPECT_EQ(mWindow->GetViewRect().mTopLeft.mY.mValue, 200.0f);  // the window keeps the user's scroll
        double x = -1, y = -1;
        ASSERT_TRUE(Position("TitleBar", x, y));
        GtkWidget* title = Named(mController.view(), "TitleBar");
        EXPECT_EQ(gtk_widget_get_visible(title), c.position != 1);
        if (c.position == 2) {
            EXPECT_EQ(y, 0);  // at the top of the content
        } else if (c.position == 3) {
            EXPECT_EQ(y, 200);  // at the top of what shows
        }
        ASSERT_TRUE(Position("RecordDataView.body", x, y));
        EXPECT_EQ(y, c.position > 1 ? 32 : 0);
        mFile->SetKioskMode(false);
        mController.clearClientWindow();
    }
}

TEST_F(ClientViewTest, EachModeBuildsItsToolbarAndTheBarsTakeItsColour) {
    Show(DataEntryView::kFormView);
    mController.resetToolbar();
    EXPECT_EQ(mController.toolbarConfig(), 0);
    EXPECT_EQ(ItemTags(), (std::vector<int>{kLayoutSelectorTag, 0, kPreviousRecordTag, kNextRecordTag,
                                            kAddDeleteBrowseTag, kFoundSetFindTag}));
    GtkWidget* title = Named(mController.view(), "TitleBar");
    EXPECT_TRUE(gtk_widget_has_css_class(title, "qx-browse-bar"));
    ASSERT_EQ(int(mWindow->SetUserMode(QXWindowModel::kFindMode, false, false)), 0);
    mController.resetToolbar();
    EXPECT_EQ(mController.toolbarConfig(), kToolbarFindMode);
    EXPECT_EQ(ItemTags(), (std::vector<int>{kAddDeleteFindTag, kMatchOmitTag, kPreviousRecordTag, kNextRecordTag, 0,
                                            kFoundSetFindTag}));
    EXPECT_TRUE(gtk_widget_has_css_class(title, "qx-find-bar"));
    // The status area hidden hides the toolbar, and its room goes to the window.
    const float shown = mWindow->GetViewRect().Height().mValue;
    mWindow->SetStatusArea(false, false);
    ASSERT_FALSE(mWindow->GetStateFlags() & QXWindowModel::kStatusArea);
    mController.resetToolbar();
    EXPECT_FALSE(gtk_widget_get_visible(Named(mController.view(), "Toolbar")));
    EXPECT_EQ(mWindow->GetViewRect().Height().mValue, shown + mController.toolbarHeight());
    EXPECT_EQ(mController.toolbarHeight(), 44.0f);
}

}  // namespace
}  // namespace Quarn::ShellWindowTest
