/*
 * Checks the drawing helpers by their return values and by kept pictures, and the small views as
 * live GTK widgets in a test window. Widgets start with a floating reference, so a test that keeps
 * one sinks it, or holds it through a parent, and drops its own references at the end. The last
 * test sends real button presses through the X server and needs an X11 display and xdotool.
 */
#include "Mobile/QXClient-iPhone/Classes/Drawing/DrawingHelpers.h"

#include <gdk/x11/gdkx.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/SmallViews.h"
#include "Platform/UI/Resources.h"
#include "Platform/UI/Snapshot.h"
#include "Platform/UI/ViewDump.h"
#include "Platform/UI/Views.h"
#include "Platform/UI/tests/UIFixture.h"

namespace Quarn {
namespace {

using Platform::UI::CompareWithGolden;
using Platform::UI::DrawImage;

// QX_SOURCE_DIR names the source root; without it the path starts at the current directory. The
// null check is needed because a std::string must not be built from a null pointer.
std::string Golden(const char* name) {
    const char* source = std::getenv("QX_SOURCE_DIR");
    return std::string(source ? source : ".") + "/Mobile/QXClient-iPhone/Classes/Drawing/tests/golden/" + name;
}

// The expected radius is 0.18 of the shorter side, kept between 1 and 8. So 100 x 20 gives 3.6, 4
// x 4 would give 0.72 and is raised to 1, 200 x 100 would give 18 and is cut to 8, and an empty
// size still gives 1.
TEST(DrawingHelpers, CornerRadiiStayBetweenTheCurvatures) {
    const std::tuple<float, float, float> cases[] = {
        {100, 20, 3.6f}, {4, 4, 1.0f}, {200, 100, 8.0f}, {5, 100, 1.0f}, {44.4f, 50, 7.992f}, {0, 0, 1.0f},
    };
    for (auto [w, h, r] : cases) EXPECT_FLOAT_EQ(GetCornerRadius(w, h), r) << w << "x" << h;
}

// Case is ignored, some kinds have names of their own, and any other extension becomes its
// lower-case name under icons, even an empty one. The name is worked out without asking whether
// such a picture exists; the second half of the test covers that.
TEST(DrawingHelpers, DocumentIconsByExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {".jpg", "icons/jpeg.png"}, {".JPG", "icons/jpeg.png"}, {".tif", "icons/tiff.png"},
        {".qx7", "qxdoc64.png"},    {".QX7", "qxdoc64.png"},    {".usr", "runtime64.png"},
        {".pdf", "icons/pdf.png"},  {".Txt", "icons/txt.png"},  {"", "icons/.png"},
    };
    for (auto [ext, name] : cases)
        EXPECT_EQ(StringWithUnistring(DocumentIconFileNameForExtension(GetUnistringValue(ext))), name) << ext;
    // A kind the bundle has no picture of shows the generic one.
    GdkTexture* generic = Platform::UI::LoadImage("icons/generic.png");
    GdkTexture* txt = DocumentIconForExtension(GetUnistringValue(".txt"));
    GdkTexture* pdf = DocumentIconForExtension(GetUnistringValue(".pdf"));
    ASSERT_TRUE(generic && txt && pdf);
    EXPECT_EQ(gdk_texture_get_width(txt), gdk_texture_get_width(generic));
    // The textures may be separate objects, so their PNG bytes are compared instead of the
    // pointers.
    GBytes* a = gdk_texture_save_to_png_bytes(txt);
    GBytes* b = gdk_texture_save_to_png_bytes(generic);
    GBytes* c = gdk_texture_save_to_png_bytes(pdf);
    EXPECT_TRUE(g_bytes_equal(a, b));
    // The pdf picture must differ, or a helper that returned the generic icon for everything would
    // pass.
    EXPECT_FALSE(g_bytes_equal(c, b));
    for (GBytes* x : {a, b, c}) g_bytes_unref(x);
    for (GdkTexture* t : {generic, txt, pdf}) g_object_unref(t);
}

TEST(DrawingHelpers, PicturesOfTheGridTileGradientBarAndRoundedRectangle) {
    cairo_surface_t* grid = DrawImage(32, 32, 1, [](cairo_t* cr) {
        cairo_set_source(cr, GridColor());
        cairo_paint(cr);
    });
    EXPECT_EQ(CompareWithGolden(grid, Golden("grid.png")), "");
    cairo_surface_destroy(grid);

    cairo_surface_t* bar = DrawImage(120, 44, 1, [](cairo_t* cr) {
        cairo_set_source_rgb(cr, 0.2, 0.3, 0.5);  // the bar lies over the dark blue-grey
        cairo_paint(cr);
        DrawGradientBar(cr, {0, 0, 120, 44});
    });
    EXPECT_EQ(CompareWithGolden(bar, Golden("gradient_bar.png")), "");
    cairo_surface_destroy(bar);

    cairo_surface_t* rounded = DrawImage(120, 60, 1, [](cairo_t* cr) {
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        SetCGContextFillColor(cr, 0xCC8833, 1);
        // True fills and false strokes. The outline comes second so that its 2-point line lies
        // over the fill.
        DrawRoundedRect(cr, true, {10, 10, 100, 40});
        SetCGContextStroke(cr, 0x202020, 2, 0);
        DrawRoundedRect(cr, false, {10, 10, 100, 40});
    });
    EXPECT_EQ(CompareWithGolden(rounded, Golden("rounded_rect.png")), "");
    cairo_surface_destroy(rounded);
}

TEST(DrawingHelpers, TheRoundedPathTouchesEachSideAndCutsEachCorner) {
    // One pixel is enough: nothing is painted, and cairo answers questions about a path without
    // regard to the surface's size.
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = cairo_create(s);
    cairo_path_t* path = CreateRoundedRectPath(cr, {0, 0, 100, 20});  // radius 3.6
    // The path comes back as an object of its own, so it has to be appended to the context before
    // it can be measured, and is destroyed by the test.
    cairo_append_path(cr, path);
    double x1, y1, x2, y2;
    cairo_path_extents(cr, &x1, &y1, &x2, &y2);
    EXPECT_NEAR(x1, 0, 1e-6);
    EXPECT_NEAR(y1, 0, 1e-6);
    EXPECT_NEAR(x2, 100, 1e-6);
    EXPECT_NEAR(y2, 20, 1e-6);
    EXPECT_TRUE(cairo_in_fill(cr, 50, 10));
    EXPECT_TRUE(cairo_in_fill(cr, 3.6, 0.5));
    // The corner's arc has its centre at (3.6, 3.6) and radius 3.6. This point is 3.3 away both
    // ways, about 4.67 in a straight line, and so lies outside.
    EXPECT_FALSE(cairo_in_fill(cr, 0.3, 0.3));    // each corner is cut
    EXPECT_FALSE(cairo_in_fill(cr, 99.7, 19.7));
    cairo_path_destroy(path);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
}

// A view class of its own, as the interface files may name.
struct CustomPanel {
    // The parent has to be the first member, because GObject treats a pointer to the instance as a
    // pointer to its parent type.
    GtkFixed parent;
};
struct CustomPanelClass {
    GtkFixedClass parent;
};
// Defines custom_panel_get_type and declares the two init functions, which must therefore exist
// under just these names, even though they have nothing to do.
G_DEFINE_TYPE(CustomPanel, custom_panel, GTK_TYPE_FIXED)
void custom_panel_class_init(CustomPanelClass*) {}
void custom_panel_init(CustomPanel*) {}

using SmallViewsTest = Platform::UI::UITest;

TEST_F(SmallViewsTest, ACopiedCustomViewIsAPlainViewWithItsPropertiesAndSubviews) {
    GtkWidget* panel = GTK_WIDGET(g_object_new(custom_panel_get_type(), nullptr));
    gtk_widget_set_size_request(panel, 200, 80);
    gtk_widget_set_opacity(panel, 0.5);
    Platform::UI::SetTag(panel, 7);
    gtk_widget_add_css_class(panel, "tinted");
    GtkWidget* ok = gtk_button_new_with_label("OK");
    GtkWidget* inner = gtk_fixed_new();
    gtk_widget_set_size_request(inner, 30, 30);
    gtk_widget_set_visible(inner, FALSE);
    gtk_fixed_put(GTK_FIXED(panel), ok, 10, 20);
    gtk_fixed_put(GTK_FIXED(panel), inner, 100, 5);
    // Takes over the floating reference, so the panel stays alive through the copying and is
    // released by the unref at the end.
    g_object_ref_sink(panel);

    GtkWidget* copy = NewCopyOfView(panel);
    // The exact type is compared, since GTK_IS_FIXED would also accept a CustomPanel.
    EXPECT_EQ(G_OBJECT_TYPE(copy), GTK_TYPE_FIXED);
    int w, h;
    gtk_widget_get_size_request(copy, &w, &h);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(200, 80));
    EXPECT_TRUE(gtk_widget_has_css_class(copy, "tinted"));
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    // The original comes first and is 200 wide in a box without spacing, so the copy and its
    // children lie exactly 200 further right.
    gtk_box_append(GTK_BOX(box), panel);
    gtk_box_append(GTK_BOX(box), copy);
    Show(box);
    // Apart from its kind and its place the copy dumps as the original.
    auto lines = [](std::string dump, double shift) {
        (void)shift;
        std::vector<std::string> out;
        size_t start = 0;
        for (size_t nl; (nl = dump.find('\n', start)) != std::string::npos; start = nl + 1) {
            std::string line = dump.substr(start, nl - start);
            // Cuts the bracketed place out of a dump line, from the space before the bracket to
            // its end: "Fixed (...) tag=7" becomes "Fixed tag=7".
            out.push_back(line.substr(0, line.find(" (")) + line.substr(line.find(')') + 1));
        }
        return out;
    };
    auto original = lines(Platform::UI::DumpView(panel), 0), copied = lines(Platform::UI::DumpView(copy), 200);
    ASSERT_EQ(copied.size(), original.size());
    EXPECT_EQ(copied[0], "Fixed tag=7 alpha=0.5");
    EXPECT_EQ(original[0], "CustomPanel tag=7 alpha=0.5");
    for (size_t i = 1; i < copied.size(); ++i) EXPECT_EQ(copied[i], original[i]);
    Platform::UI::Rect a = Platform::UI::FrameInRoot(ok);
    Platform::UI::Rect b = Platform::UI::FrameInRoot(gtk_widget_get_first_child(copy));
    EXPECT_EQ(b.x - a.x, 200);
    EXPECT_EQ(b.y, a.y);
    EXPECT_EQ(b.width, a.width);
    g_object_unref(copy);
    g_object_unref(panel);
}

TEST_F(SmallViewsTest, AViewFromAnInterfaceDefinitionIsMadeAnew) {
    // Has to run before the interface is loaded, as GtkBuilder looks up GradientBarView by its
    // type name.
    RegisterSmallViews();
    GtkBuilder* builder = Platform::UI::LoadInterfaceFromText(R"(<interface>
  <object class="GtkBox" id="root">
    <child><object class="GtkLabel" id="title"><property name="label">Hosts</property>
      <property name="name">tag:101</property></object></child>
    <child><object class="GradientBarView" id="bar"><property name="height-request">44</property></object></child>
  </object>
</interface>)");
    ASSERT_NE(builder, nullptr);
    // The builder keeps ownership of the objects it hands out, so title is not released here; the
    // two copies are.
    GtkWidget* title = GTK_WIDGET(gtk_builder_get_object(builder, "title"));
    gtk_widget_set_opacity(title, 0.25);
    GtkWidget* copy = NewCopyOfView(title);
    ASSERT_TRUE(GTK_IS_LABEL(copy));
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(copy)), "Hosts");
    EXPECT_EQ(Platform::UI::GetTag(copy), 101);
    // The tolerance is one step of an 8-bit opacity: 0.25 x 255 = 63.75 rounds to 64, which reads
    // back as about 0.251.
    EXPECT_NEAR(gtk_widget_get_opacity(copy), 0.25, 1.0 / 255);
    EXPECT_EQ(gtk_widget_get_parent(copy), nullptr);
    GtkWidget* bar = NewCopyOfView(GTK_WIDGET(gtk_builder_get_object(builder, "bar")));
    // This view keeps its class when copied, unlike the custom panel, which came out as a plain
    // GtkFixed.
    EXPECT_STREQ(G_OBJECT_TYPE_NAME(bar), "GradientBarView");
    g_object_unref(copy);
    g_object_unref(bar);
    g_object_unref(builder);
}

TEST_F(SmallViewsTest, SwitchAccessoriesAndToolbarItems) {
    Platform::UI::TableCell cell("Auto-login");
    GtkSwitch* first = InstallSwitchAccessory(cell, true);
    // A second call on the same cell returns the switch that is already there and sets its new
    // state, so no second switch is added.
    GtkSwitch* again = InstallSwitchAccessory(cell, false);
    EXPECT_EQ(first, again);
    EXPECT_FALSE(gtk_switch_get_active(again));
    EXPECT_FALSE(gtk_list_box_row_get_selectable(GTK_LIST_BOX_ROW(cell.Row())));
    GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    GtkWidget* items[3] = {gtk_button_new_with_label("a"), gtk_button_new_with_label("b"), gtk_button_new_with_label("c")};
    for (int i = 0; i < 3; ++i) {
        // The tags come out as 4, 5 and 5, so that two items share one tag.
        Platform::UI::SetTag(items[i], i == 2 ? 5 : i + 4);
        gtk_box_append(GTK_BOX(bar), items[i]);
    }
    g_object_ref_sink(bar);
    EXPECT_EQ(ToolbarItemWithTag(bar, 5), items[1]);  // the first of two
    EXPECT_EQ(ToolbarItemWithTag(bar, 9), nullptr);
    g_object_unref(bar);
}

// The row's press is timed by the X server's own event times: xdotool holds the button
// down in the server and lets it go.
TEST_F(SmallViewsTest, ARowHeldASecondIsHeldDownAndAQuickerPressIsNot) {
    HeldDownTableCell exact("boundary");
    // Times are in milliseconds and the limit of one second is inclusive: 990 is too short, 1000
    // is enough. The second release is again measured from the press at 5000.
    exact.PressedAt(5000);
    exact.ReleasedAt(5990);
    EXPECT_FALSE(exact.WasHeldDown());
    exact.ReleasedAt(6000);
    EXPECT_TRUE(exact.WasHeldDown());

    GtkWidget* list = gtk_list_box_new();
    HeldDownTableCell cell("Sample.qx7");
    gtk_list_box_append(GTK_LIST_BOX(list), cell.Row());
    Show(list);
    graphene_point_t at, inRow = GRAPHENE_POINT_INIT(20, 10);
    ASSERT_TRUE(gtk_widget_compute_point(cell.Row(), GTK_WIDGET(mWindow), &inRow, &at));
    double sx = 0, sy = 0;
    // xdotool counts from the corner of the X window, which may include a shadow around the GTK
    // window. The surface transform gives that offset, which is added to the row's point.
    gtk_native_get_surface_transform(GTK_NATIVE(mWindow), &sx, &sy);
    unsigned long xid = gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(mWindow)));
    auto press = [&](const char* seconds) {
        // These strings are named locals because argv holds bare pointers into them until the
        // process is started.
        std::string x = std::to_string(int(at.x + sx)), y = std::to_string(int(at.y + sy)), id = std::to_string(xid);
        const char* argv[] = {"xdotool", "mousemove", "--window", id.c_str(), x.c_str(), y.c_str(), "mousedown", "1",
                              "sleep", seconds, "mouseup", "1", nullptr};
        GPid pid;
        GError* error = nullptr;
        bool done = false;
        // Started without waiting, so that the main loop keeps handling events while the button is
        // down. The child must be left unreaped for the child watch below to see it end.
        if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr,
                           GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr, &pid, &error)) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
            return;
        }
        g_child_watch_add(pid, [](GPid p, int, gpointer d) { *static_cast<bool*>(d) = true, g_spawn_close_pid(p); }, &done);
        // The watch writes to the local done, so the lambda must not return before the child has
        // ended.
        Platform::UI::RunUntil([&] { return done; });
        // The release may still be queued when xdotool exits, so pending events are handled before
        // the cell is asked.
        Platform::UI::RunPending();
    };
    // 0.4 and 1.6 seconds lie well to either side of the limit, which leaves room for delays in
    // starting and sleeping.
    press("0.4");
    EXPECT_GT(cell.HeldDownSeconds(), 0.3);
    EXPECT_FALSE(cell.WasHeldDown()) << cell.HeldDownSeconds();
    press("1.6");
    EXPECT_TRUE(cell.WasHeldDown()) << cell.HeldDownSeconds();
}

}  // namespace
}  // namespace Quarn
