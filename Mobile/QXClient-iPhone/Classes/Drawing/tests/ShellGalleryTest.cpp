// The shell's small pieces together in one window, as a person sees them: a picture kept
// at each scale the tests run at (1, and 2 in the scale run).
#include <gtest/gtest.h>

#include <cstdlib>

#include "Mobile/QXClient-iPhone/Classes/App/CurrentUIState.h"
#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/DrawingHelpers.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/SmallViews.h"
#include "Platform/UI/Snapshot.h"
#include "Platform/UI/StatusBar.h"
#include "Platform/UI/tests/UIFixture.h"

namespace Quarn {
namespace {

using ShellGallery = Platform::UI::UITest;

// Stacks the pieces in one 320 by 480 column, lets the window settle, then compares a single
// picture of the whole column with the kept one for the current scale. A change in the look of any
// piece shown here therefore fails this one test.
TEST_F(ShellGallery, ListsBarsAndAccessoriesLookAsKept) {
    GtkWidget* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_size_request(content, 320, 480);
    GtkWidget* header = gtk_label_new("Recent Files");
    ConfigureStyleAsHeader(GTK_LABEL(header));
    gtk_widget_set_margin_top(header, 12);
    gtk_widget_set_margin_bottom(header, 6);
    GtkWidget* description = gtk_label_new("Tap a file to open it");
    ConfigureStyleAsDescription(GTK_LABEL(description));
    gtk_widget_set_margin_bottom(description, 12);
    GtkWidget* list = gtk_list_box_new();
    gtk_list_box_set_selection_mode(GTK_LIST_BOX(list), GTK_SELECTION_NONE);
    gtk_widget_set_margin_start(list, 12);
    gtk_widget_set_margin_end(list, 12);
    HeldDownTableCell file("Sample.qx7"), login("Auto-login"), host("Host one");
    // The reference returned here is the test's to release; the picture widget takes its own, so
    // the unref can wait until the end.
    GdkTexture* icon = DocumentIconForExtension(GetUnistringValue(".qx7"));
    GtkWidget* picture = gtk_picture_new_for_paintable(GDK_PAINTABLE(icon));
    gtk_widget_set_size_request(picture, 32, 32);
    // Lets the icon be drawn smaller than its natural size, so a larger image does not push the
    // row past the 32-point request.
    gtk_picture_set_can_shrink(GTK_PICTURE(picture), TRUE);
    file.SetAccessoryView(picture);
    InstallSwitchAccessory(login, true);
    SetActivityIndicator(host, true);
    for (auto* cell : {&file, &login, &host}) gtk_list_box_append(GTK_LIST_BOX(list), cell->Row());
    GtkWidget* spacer = gtk_drawing_area_new();
    // The only child set to expand vertically: it takes the height the others leave and so keeps
    // the bar at the bottom edge.
    gtk_widget_set_vexpand(spacer, TRUE);
    gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(spacer), [](GtkDrawingArea*, cairo_t* cr, int w, int h, gpointer) {
        cairo_set_source(cr, GridColor());
        cairo_paint(cr);
        // White at 90% lets the grid show faintly through the panel, which is inset 20 points on
        // each side: 280 wide in a 320-point column.
        SetCGContextFillColor(cr, 0xFFFFFF, 0.9f);
        DrawRoundedRect(cr, true, {20, 20, double(w) - 40, double(h) - 40});
    }, nullptr, nullptr);
    GtkWidget* bar = GradientBarViewNew();
    gtk_widget_set_size_request(bar, -1, 44);
    gtk_widget_add_css_class(bar, "qx-bar");
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, ".qx-bar { background: rgb(51,77,128); }", -1);
    // The provider applies to the whole display and stays after this test, so its rule is tied to
    // a class that only this bar is given here. The display holds its own reference, which allows
    // the unref below.
    gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(css),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    for (GtkWidget* w : {header, description, list, spacer, bar}) gtk_box_append(GTK_BOX(content), w);
    gtk_window_set_default_size(mWindow, 320, 480);
    Show(content);
    Platform::UI::RunPending();

    cairo_surface_t* image = Platform::UI::SnapshotView(content);
    const char* source = std::getenv("QX_SOURCE_DIR");
    int scale = gtk_widget_get_scale_factor(content);
    std::string golden = std::string(source ? source : ".") + "/Mobile/QXClient-iPhone/Classes/Drawing/tests/golden/gallery" +
                         (scale == 1 ? "" : "@" + std::to_string(scale) + "x") + ".png";
    EXPECT_EQ(cairo_image_surface_get_width(image), 320 * scale);
    // An empty string means the pictures match; otherwise the returned text appears in the
    // failure.
    EXPECT_EQ(Platform::UI::CompareWithGolden(image, golden), "");
    cairo_surface_destroy(image);
    g_object_unref(icon);
}

}  // namespace
}  // namespace Quarn
