/*
 * Checks the larger widgets on a live window: the screen stack, the overlay for presented screens,
 * the sectioned list with its reusable rows, segments, toolbar and animations. Presses are
 * imitated by emitting the widgets' own signals, with RunPending letting their effects happen
 * before results are read. Results come from the objects' methods and from the text of DumpView.
 * The tests count on animations having no length, so that presenting, dismissing and Animate are
 * finished when the call returns.
 */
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
    // The button with tag 1 is there from the first push and is hidden rather than removed at
    // depth 1, so this pointer stays good for the whole test.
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
    // The handler just counts, yet the depth falls from 2 to 1: the stack pops by itself and
    // onBack is merely told.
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
    // The overlay fills the window here in place of Show, so the wait for the content to be mapped
    // is done by hand.
    RunUntil([content] { return gtk_widget_get_mapped(content); });
    GtkWidget* dialog = gtk_label_new("Log in");
    GtkWidget* alert = gtk_label_new("Alert");
    overlay.Present(dialog);
    EXPECT_EQ(gtk_widget_get_opacity(dialog), 1.0);  // no animations under test
    EXPECT_FALSE(gtk_widget_get_sensitive(content));
    overlay.Present(alert, false);
    // Input belongs to the topmost screen alone: with content, dialog and alert stacked,
    // dismissing the alert gives it back to the dialog while the content stays blocked.
    EXPECT_FALSE(gtk_widget_get_sensitive(dialog));
    EXPECT_EQ(overlay.Topmost(), alert);
    overlay.Dismiss(alert);
    EXPECT_TRUE(gtk_widget_get_sensitive(dialog));
    EXPECT_FALSE(gtk_widget_get_sensitive(content));
    overlay.Present(alert, false);
    overlay.Dismiss(dialog);  // and what lies above it
    // The alert lay above the dialog, so the count falls from 2 to 0 at once and the content takes
    // input again.
    EXPECT_EQ(overlay.PresentedCount(), 0u);
    EXPECT_TRUE(gtk_widget_get_sensitive(content));
    overlay.Dismiss(dialog);  // not presented: nothing happens
}

TEST_F(ScreensTest, SectionsKeepTheirRowsHeadersAndFooters) {
    SectionedList list;
    size_t hosts = list.AddSection("Hosts", "BrowserWaiting");
    size_t files = list.AddSection();
    // Declared after the list, so the cells are destroyed before it; a cell that goes first takes
    // itself out of its section, as the last block of this test shows.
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
    // Rows are numbered from 0 within their section: c is the second row of files and gives 1,
    // where counting through the whole list would give 2.
    EXPECT_EQ(picked, (std::vector<std::pair<size_t, size_t>>{{files, 1}}));
    list.SetFooter(hosts, "");
    EXPECT_EQ(list.Footer(hosts), "");
    list.RemoveAllRows(files);
    EXPECT_EQ(list.RowCount(files), 0u);
    // Removing a row takes its widget out of the list but leaves the cell alive, as the cell
    // belongs to the caller.
    EXPECT_EQ(gtk_widget_get_parent(b.Row()), nullptr);
    {
        TableCell brief("brief");  // gone before the list: it leaves its section
        list.AddRow(hosts, brief);
        // Hosts holds a and brief here; leaving the scope destroys brief and the count falls back
        // to 1.
        EXPECT_EQ(list.RowCount(hosts), 2u);
    }
    EXPECT_EQ(list.RowCount(hosts), 1u);
}

// A row made ready again is the row as made: nothing of what its last place gave it stays,
// neither in the view tree nor in what is not shown there (controllers, label styles).
TEST_F(ScreensTest, ARowMadeReadyAgainIsAsMade) {
    TableCell fresh("again"), used("first");
    GdkTexture* picture = gdk_memory_texture_new(1, 1, GDK_MEMORY_R8G8B8A8, g_bytes_new_static("\xff\0\0\xff", 4), 4);
    used.SetImage(GDK_PAINTABLE(picture));
    g_object_unref(picture);
    used.SetDetailText("detail");
    used.SetAccessoryView(gtk_image_new_from_icon_name("object-select-symbolic"));
    used.SetSelectionHighlight(false);
    // From here the row is changed through GTK directly, past the cell's own setters.
    // PrepareForReuse therefore cannot rely on having seen a change; it has to put these
    // properties back regardless.
    gtk_widget_set_sensitive(used.Row(), FALSE);
    gtk_widget_set_sensitive(used.TextLabel(), FALSE);
    gtk_widget_set_size_request(used.Row(), -1, 60);
    gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(used.Row()), FALSE);
    gtk_label_set_wrap(GTK_LABEL(used.TextLabel()), TRUE);
    gtk_label_set_ellipsize(GTK_LABEL(used.TextLabel()), PANGO_ELLIPSIZE_END);
    gtk_widget_add_css_class(used.TextLabel(), "title-4");
    gtk_widget_add_controller(used.Row(), GTK_EVENT_CONTROLLER(gtk_drag_source_new()));
    // Puts a hold on record, so that the zero expected after the reset has something to clear.
    used.PressedAt(100);
    used.ReleasedAt(1600);
    used.PrepareForReuse();
    EXPECT_EQ(used.HeldDownSeconds(), 0);
    EXPECT_EQ(used.DetailText(), "");
    EXPECT_EQ(used.AccessoryView(), nullptr);
    // Same text as the fresh row, so that the two dumps can be compared whole.
    used.SetText("again");
    EXPECT_EQ(DumpView(used.Row()), DumpView(fresh.Row()));
    // Counts controllers, which the drag source added above would raise by one. GTK returns a new
    // list model that the caller owns, so it is released once the number is read.
    auto controllers = [](GtkWidget* w) {
        GListModel* list = gtk_widget_observe_controllers(w);
        const guint n = g_list_model_get_n_items(list);
        g_object_unref(list);
        return n;
    };
    EXPECT_EQ(controllers(used.Row()), controllers(fresh.Row()));
    GtkLabel* label = GTK_LABEL(used.TextLabel());
    EXPECT_FALSE(gtk_label_get_wrap(label));
    EXPECT_EQ(gtk_label_get_ellipsize(label), PANGO_ELLIPSIZE_NONE);
    EXPECT_FALSE(gtk_widget_has_css_class(used.TextLabel(), "title-4"));
    EXPECT_TRUE(gtk_list_box_row_get_activatable(GTK_LIST_BOX_ROW(used.Row())));
    EXPECT_TRUE(gtk_list_box_row_get_selectable(GTK_LIST_BOX_ROW(used.Row())));
    int w = 0, h = 0;
    gtk_widget_get_size_request(used.Row(), &w, &h);
    // In GTK -1 means no size request, so the 60 set above is gone.
    EXPECT_EQ(h, -1);
    // And it takes a detail again as a new row does.
    used.SetDetailText("second line");
    fresh.SetDetailText("second line");
    EXPECT_EQ(DumpView(used.Row()), DumpView(fresh.Row()));
}

// A section showing a stretch of its rows numbers them from the stretch's first, and the
// rows not shown take their room.
TEST_F(ScreensTest, AStretchOfRowsIsNumberedFromItsFirstAndTheRestTakeTheirRoom) {
    SectionedList list;
    const size_t section = list.AddSection("Fields");
    TableCell a("row 40"), b("row 41"), c("row 39");
    list.AddRow(section, a);
    list.AddRow(section, b);
    // Inserted at place 0 of the rows held, which makes their order c, a, b: rows 39, 40 and 41
    // once the stretch begins at 39.
    list.InsertRow(section, 0, c);
    // The first row held is number 39, with 390 pixels kept free above the stretch and 580 below
    // it.
    list.SetShownStretch(section, 39, 390, 580);
    std::vector<size_t> picked;
    list.onSelect = [&](size_t, size_t r) { picked.push_back(r); };
    Show(list.Widget());
    const std::string dump = DumpView(list.Widget());
    EXPECT_LT(dump.find("\"row 39\""), dump.find("\"row 40\"")) << dump;
    // Rows 0 to 38 take their room above the first row shown, the rest theirs below.
    auto top = [&] {
        graphene_rect_t frame;
        // Measured against the parent of the section's row list, so that room kept above the rows
        // shows up in y.
        EXPECT_TRUE(gtk_widget_compute_bounds(c.Row(), gtk_widget_get_parent(list.RowList(section)), &frame));
        return frame.origin.y;
    };
    EXPECT_GE(top(), 390);
    // The upper limit also catches the space being applied twice, which would give at least 780.
    EXPECT_LT(top(), 390 + 60);
    for (TableCell* cell : {&c, &b}) g_signal_emit_by_name(cell->Row(), "activate");
    RunPending();
    // The numbers are the first shown row plus the place held: c gives 39 + 0 and b gives 39 + 2.
    EXPECT_EQ(picked, (std::vector<size_t>{39, 41}));
    EXPECT_EQ(list.FirstShownRow(section), 39u);
    GtkAdjustment* vertical = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(list.Widget()));
    // The scroll range must cover both spaces, 970 pixels, before the rows' own heights are added.
    EXPECT_GE(gtk_adjustment_get_upper(vertical), 390 + 580);
    // Shown whole again: the spaces go.
    list.SetShownStretch(section, 0, 0, 0);
    // The new layout happens in the main loop, so the row's move is waited for rather than read at
    // once.
    RunUntil([&] { return top() < 60; });
    EXPECT_LT(top(), 60);
}

TEST_F(ScreensTest, SegmentsToolbarsAndAnimations) {
    SegmentedControl segments({"Form", "List", "Table"});
    std::vector<int> changes;
    segments.onChange = [&](int i) { changes.push_back(i); };
    Toolbar bar;
    // The 5 is the button's tag, by which the bar finds it below.
    bar.AddItem(MakeButton("Back", 5, nullptr, "go-previous-symbolic"));
    bar.AddFlexibleSpace();
    bar.AddItem(segments.Widget());
    Show(bar.Widget());
    // No segment is chosen at first, which reads as -1.
    EXPECT_EQ(segments.SelectedSegmentIndex(), -1);
    segments.SetSelectedSegmentIndex(1);
    EXPECT_TRUE(changes.empty());  // set by code: not told
    // The last child is the third segment, "Table", so a click on it must give index 2; unlike the
    // setter, a click is reported through onChange.
    GtkWidget* table = gtk_widget_get_last_child(segments.Widget());
    g_signal_emit_by_name(table, "clicked");
    RunPending();
    EXPECT_EQ(segments.SelectedSegmentIndex(), 2);
    EXPECT_EQ(changes, std::vector<int>{2});
    EXPECT_NE(bar.ItemWithTag(5), nullptr);
    EXPECT_EQ(bar.ItemWithTag(6), nullptr);

    bool done = false;
    std::vector<double> steps;
    // The step function runs once with 1.0 and then the end function, both before Animate returns.
    Animate(bar.Widget(), 0.3, [&](double t) { steps.push_back(t); }, [&] { done = true; });
    EXPECT_TRUE(done);  // zero-length under test: the last step at once
    EXPECT_EQ(steps, std::vector<double>{1.0});
}

}  // namespace
}  // namespace Quarn::Platform::UI
