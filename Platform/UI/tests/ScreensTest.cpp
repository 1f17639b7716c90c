#include <gtest/gtest.h>

#include "Platform/UI/Animation.h"
#include "Platform/UI/Controls.h"
#include "Platform/UI/Screens.h"
#include "Platform/UI/SectionedList.h"
#include "Platform/UI/ViewDump.h"
#include "Platform/UI/Views.h"
#include "Platform/UI/tests/UIFixture.h"

namespace Quarn::Platform::UI {
namespace {

using ScreensTest = UITest;

TEST_F(ScreensTest, PushedScreensShowTheirTitleAndABackButtonNamedForTheOneBelow) {
    ScreenStack stack;
    Show(stack.Widget());
    stack.Push(gtk_label_new("home"), "Files");
    GtkWidget* back = ViewWithTag(stack.Bar(), 1);
    ASSERT_NE(back, nullptr);
    RunPending();
    EXPECT_FALSE(gtk_widget_get_visible(back));
    EXPECT_FALSE(stack.Pop());  // the first screen stays
    GtkWidget* detail = gtk_label_new("detail");
    stack.Push(detail, "Host");
    RunPending();
    EXPECT_EQ(stack.Depth(), 2u);
    EXPECT_TRUE(gtk_widget_get_visible(back));
    EXPECT_EQ(ViewText(back), "Files");
    std::string dump = DumpView(stack.Widget());
    EXPECT_NE(dump.find("Label \"Host\""), std::string::npos) << dump;
    int backs = 0;
    stack.onBack = [&] { ++backs; };
    g_signal_emit_by_name(back, "clicked");  // as a press on it does
    RunPending();
    EXPECT_EQ(backs, 1);
    EXPECT_EQ(stack.Depth(), 1u);
    EXPECT_EQ(ViewText(gtk_center_box_get_center_widget(GTK_CENTER_BOX(stack.Bar()))), "Files");
    EXPECT_FALSE(gtk_widget_get_visible(back));
}

TEST_F(ScreensTest, PresentedScreensTakeTheInputUntilDismissed) {
    WindowOverlay overlay(mWindow);
    GtkWidget* content = gtk_button_new_with_label("Content");
    overlay.SetContent(content);
    gtk_window_present(mWindow);
    RunUntil([content] { return gtk_widget_get_mapped(content); });
    GtkWidget* dialog = gtk_label_new("Log in");
    GtkWidget* alert = gtk_label_new("Alert");
    overlay.Present(dialog);
    EXPECT_EQ(gtk_widget_get_opacity(dialog), 1.0);  // no animations under test
    EXPECT_FALSE(gtk_widget_get_sensitive(content));
    overlay.Present(alert, false);
    EXPECT_FALSE(gtk_widget_get_sensitive(dialog));
    EXPECT_EQ(overlay.Topmost(), alert);
    overlay.Dismiss(alert);
    EXPECT_TRUE(gtk_widget_get_sensitive(dialog));
    EXPECT_FALSE(gtk_widget_get_sensitive(content));
    overlay.Present(alert, false);
    overlay.Dismiss(dialog);  // and what lies above it
    EXPECT_EQ(overlay.PresentedCount(), 0u);
    EXPECT_TRUE(gtk_widget_get_sensitive(content));
    overlay.Dismiss(dialog);  // not presented: nothing happens
}

TEST_F(ScreensTest, SectionsKeepTheirRowsHeadersAndFooters) {
    SectionedList list;
    size_t hosts = list.AddSection("Hosts", "BrowserWaiting");
    size_t files = list.AddSection();
    TableCell a("alpha"), b("beta"), c("gamma");
    list.AddRow(hosts, a);
    list.AddRow(files, b);
    list.AddRow(files, c);
    std::vector<std::pair<size_t, size_t>> picked;
    list.onSelect = [&](size_t s, size_t r) { picked.push_back({s, r}); };
    Show(list.Widget());
    EXPECT_EQ(list.RowCount(files), 2u);
    EXPECT_EQ(list.Footer(hosts), "BrowserWaiting");
    EXPECT_EQ(list.Footer(files), "");
    std::string dump = DumpView(list.Widget());
    EXPECT_NE(dump.find("Label \"Hosts\""), std::string::npos) << dump;
    EXPECT_NE(dump.find("\"BrowserWaiting\""), std::string::npos) << dump;
    g_signal_emit_by_name(c.Row(), "activate");
    RunPending();
    EXPECT_EQ(picked, (std::vector<std::pair<size_t, size_t>>{{files, 1}}));
    list.SetFooter(hosts, "");
    EXPECT_EQ(list.Footer(hosts), "");
    list.RemoveAllRows(files);
    EXPECT_EQ(list.RowCount(files), 0u);
    EXPECT_EQ(gtk_widget_get_parent(b.Row()), nullptr);
    {
        TableCell brief("brief");  // gone before the list: it leaves its section
        list.AddRow(hosts, brief);
        EXPECT_EQ(list.RowCount(hosts), 2u);
    }
    EXPECT_EQ(list.RowCount(hosts), 1u);
}

TEST_F(ScreensTest, SegmentsToolbarsAndAnimations) {
    SegmentedControl segments({"Form", "List", "Table"});
    std::vector<int> changes;
    segments.onChange = [&](int i) { changes.push_back(i); };
    Toolbar bar;
    bar.AddItem(MakeButton("Back", 5, nullptr, "go-previous-symbolic"));
    bar.AddFlexibleSpace();
    bar.AddItem(segments.Widget());
    Show(bar.Widget());
    EXPECT_EQ(segments.SelectedSegmentIndex(), -1);
    segments.SetSelectedSegmentIndex(1);
    EXPECT_TRUE(changes.empty());  // set by code: not told
    GtkWidget* table = gtk_widget_get_last_child(segments.Widget());
    g_signal_emit_by_name(table, "clicked");
    RunPending();
    EXPECT_EQ(segments.SelectedSegmentIndex(), 2);
    EXPECT_EQ(changes, std::vector<int>{2});
    EXPECT_NE(bar.ItemWithTag(5), nullptr);
    EXPECT_EQ(bar.ItemWithTag(6), nullptr);

    bool done = false;
    std::vector<double> steps;
    Animate(bar.Widget(), 0.3, [&](double t) { steps.push_back(t); }, [&] { done = true; });
    EXPECT_TRUE(done);  // zero-length under test: the last step at once
    EXPECT_EQ(steps, std::vector<double>{1.0});
}

}  // namespace
}  // namespace Quarn::Platform::UI
