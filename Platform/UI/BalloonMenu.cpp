/*
 * Shows a balloon of command rows over a GtkOverlay and reports what the user presses. The
 * constructor fixes the sizes from the sections; Present then adds a shield and a layer holding
 * the balloon to the host, and grows the balloon from a start point. Dismiss takes the shield away
 * at once and fades the layer out. Presses reach the owner through onChoose and onShield, and
 * neither handler here dismisses the menu itself. The mShown flag gates both callbacks, and the
 * growth steps find the menu through a shared pointer that the destructor sets to null.
 */
#include "Platform/UI/BalloonMenu.h"

#include <algorithm>

#include "Platform/UI/Animation.h"

namespace Quarn::Platform::UI {

namespace {

// Adds the style sheet to the default display once per process. Without a display the flag stays
// unset, so a later call tries again.
void InstallStyle() {
    static bool installed = false;
    if (installed || !gdk_display_get_default()) return;
    installed = true;
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css,
                                    ".qx-balloon, .qx-balloon scrolledwindow, .qx-balloon viewport,"
                                    " .qx-balloon box { background: none; }"
                                    ".qx-balloon button { background: none; border: none; box-shadow: none;"
                                    " border-radius: 0; padding: 0 12px; min-height: 40px; outline: none; }"
                                    ".qx-balloon button:active { background: rgba(255,255,255,0.18); }"
                                    ".qx-balloon button label { color: white; font-weight: bold;"
                                    " text-shadow: 0 -1px black; }"
                                    ".qx-balloon button image { color: white; }",
                                    -1);
    gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(css),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
}

// The largest size from 19 points down to 12 at which the title fits the width.
double FittingFontSize(GtkWidget* label, const std::string& text, double width) {
    PangoLayout* layout = gtk_widget_create_pango_layout(label, text.c_str());
    double size = 19;
    // Measures in half steps and stops at the first size that fits. Size 12 is returned without
    // being measured, so a title too wide even then relies on the label's ellipsis.
    for (; size > 12; size -= 0.5) {
        PangoFontDescription* font = pango_font_description_from_string("Sans Bold");
        pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
        pango_layout_set_font_description(layout, font);
        pango_font_description_free(font);
        int w = 0;
        pango_layout_get_pixel_size(layout, &w, nullptr);
        if (w <= width) break;
    }
    g_object_unref(layout);
    return size;
}

// Draws a darker line with a lighter one directly beneath, inset by 10 at both ends. The half
// offset centres a line of width 1 on a pixel row: a height of 10 gives y = 5.5, which covers 5 to
// 6 exactly.
struct DividerDraw {
    static void Draw(GtkDrawingArea*, cairo_t* cr, int width, int height, gpointer) {
        const double y = std::floor(height / 2.0) + 0.5;
        cairo_set_line_width(cr, 1);
        cairo_set_source_rgb(cr, 0.6, 0.6, 0.6);
        cairo_move_to(cr, 10, y);
        cairo_line_to(cr, width - 10, y);
        cairo_stroke(cr);
        cairo_set_source_rgb(cr, 0.9, 0.9, 0.9);
        cairo_move_to(cr, 10, y + 1);
        cairo_line_to(cr, width - 10, y + 1);
        cairo_stroke(cr);
    }
};

}  // namespace

double BalloonMenu::Width(double windowWidth) { return std::min(windowWidth, kMaximumWidth); }

// Dividers stand only between sections, so three rows in two sections take three row heights, one
// divider and 11 more. The test for zero sections keeps the unsigned subtraction from wrapping.
// The result is capped at 40 less than the window height, and rows that don't fit are reached by
// scrolling.
double BalloonMenu::Height(size_t rows, size_t sections, double windowHeight) {
    const double height = kRowHeight * double(rows) + kDividerHeight * double(sections ? sections - 1 : 0) + 11;
    return std::min(height, windowHeight - 40);
}

// Adds a closed path without painting it, so the caller can clip to it or stroke it. The body ends
// kPointerDepth above the bottom and the pointer fills the rest. The pointer's base starts 10 from
// the left edge or ends 10 from the right one; its tip is 13 right of the base's left end in both
// cases, so at x = 23 when left-sided.
void BalloonMenu::AppendOutline(cairo_t* cr, double width, double height, bool rightSided) {
    const double body = height - kPointerDepth;
    const double left = rightSided ? width - 10 - kPointerWidth : 10;
    cairo_move_to(cr, 0, 0);
    cairo_line_to(cr, width, 0);
    cairo_line_to(cr, width, body);
    cairo_line_to(cr, left + kPointerWidth, body);
    cairo_line_to(cr, left + 13, height);
    cairo_line_to(cr, left, body);
    cairo_line_to(cr, 0, body);
    cairo_close_path(cr);
}

void BalloonMenu::Draw(cairo_t* cr, double width, double height, bool rightSided, const GdkRGBA& tint) {
    const double body = height - kPointerDepth;
    cairo_save(cr);
    // Clipping uses up the path, which is why the outline is appended again for the border.
    AppendOutline(cr, width, height, rightSided);
    cairo_clip(cr);
    cairo_set_source_rgba(cr, tint.red, tint.green, tint.blue, tint.alpha);
    cairo_paint(cr);
    cairo_pattern_t* gradient = cairo_pattern_create_linear(0, 0, 0, body);
    cairo_pattern_add_color_stop_rgba(gradient, 0, 0.8, 0.8, 0.8, 0.4);
    cairo_pattern_add_color_stop_rgba(gradient, 1, 0.2, 0.2, 0.2, 0.3);
    // The gradient ends where the body does; padding carries its last colour on into the pointer.
    cairo_pattern_set_extend(gradient, CAIRO_EXTEND_PAD);
    // Hard light blends the grey gradient with the tint already painted, so the tint must come
    // first. The operator goes back to OVER before the highlight line is drawn.
    cairo_set_operator(cr, CAIRO_OPERATOR_HARD_LIGHT);
    cairo_set_source(cr, gradient);
    cairo_paint(cr);
    cairo_pattern_destroy(gradient);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_set_source_rgb(cr, 0.8, 0.8, 0.8);
    cairo_set_line_width(cr, 1);
    cairo_move_to(cr, 0, 1.5);
    cairo_line_to(cr, width, 1.5);
    cairo_stroke(cr);
    // Restoring drops the clip, which would otherwise cut away the outer half of the border
    // stroke.
    cairo_restore(cr);
    AppendOutline(cr, width, height, rightSided);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
}

// The sections are moved into the member, so the counting below must read mSections and not the
// emptied parameter. The width has to be known before BuildRows runs, since titles are fitted to
// it.
BalloonMenu::BalloonMenu(std::vector<std::vector<BalloonRow>> sections, const GdkRGBA& tint, double windowWidth,
                         double windowHeight)
    : mSections(std::move(sections)), mTint(tint) {
    size_t rows = 0;
    for (const auto& section : mSections) rows += section.size();
    mWidth = Width(windowWidth);
    mHeight = Height(rows, mSections.size(), windowHeight);
    // The full height of the rows and dividers, without the extra 11 or the window cap that
    // mHeight has.
    mContentHeight = kRowHeight * double(rows) + kDividerHeight * double(mSections.empty() ? 0 : mSections.size() - 1);
}

// Clears the shared pointer so that a growth step still running on the host's clock finds no menu.
// Dismiss has already nulled mLayer and mShield, so widgets are removed here only if the menu is
// still shown. Present takes no reference to the host, which must therefore outlive a shown menu.
BalloonMenu::~BalloonMenu() {
    *mSelf = nullptr;
    if (mLayer && mHost) gtk_overlay_remove_overlay(GTK_OVERLAY(mHost), mLayer);
    if (mShield && mHost) gtk_overlay_remove_overlay(GTK_OVERLAY(mHost), mShield);
}

GtkWidget* BalloonMenu::BuildRows() {
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    for (size_t s = 0; s < mSections.size(); ++s) {
        if (s > 0) {
            GtkWidget* divider = gtk_drawing_area_new();
            gtk_widget_set_name(divider, "SectionDivider");
            gtk_widget_set_size_request(divider, -1, int(kDividerHeight));
            gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(divider), DividerDraw::Draw, nullptr, nullptr);
            gtk_box_append(GTK_BOX(column), divider);
        }
        for (size_t r = 0; r < mSections[s].size(); ++r) {
            const BalloonRow& row = mSections[s][r];
            GtkWidget* line = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
            GtkWidget* label = gtk_label_new(row.title.c_str());
            gtk_label_set_use_markup(GTK_LABEL(label), FALSE);
            gtk_label_set_xalign(GTK_LABEL(label), 0);
            gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
            gtk_widget_set_hexpand(label, TRUE);
            // The 24 matches the style's padding of 12 on either side, and 26 more is kept back
            // for a check mark. With a menu width of 240 the title gets 216, or 190 when checked.
            const double size = FittingFontSize(label, row.title, mWidth - 24 - (row.checked ? 26 : 0));
            PangoAttrList* attrs = pango_attr_list_new();
            pango_attr_list_insert(attrs, pango_attr_size_new_absolute(int(size * PANGO_SCALE)));
            gtk_label_set_attributes(GTK_LABEL(label), attrs);
            pango_attr_list_unref(attrs);
            gtk_box_append(GTK_BOX(line), label);
            if (row.checked) gtk_box_append(GTK_BOX(line), gtk_image_new_from_icon_name("object-select-symbolic"));
            GtkWidget* button = gtk_button_new();
            gtk_widget_set_name(button, "MenuCell");
            gtk_button_set_child(GTK_BUTTON(button), line);
            gtk_widget_set_size_request(button, -1, int(kRowHeight));
            gtk_accessible_update_property(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_PROPERTY_LABEL, row.title.c_str(), -1);
            // A disabled command is faint and deaf; its title stays as it is.
            gtk_widget_set_opacity(button, row.enabled ? 1.0 : 0.35);
            gtk_widget_set_can_target(button, row.enabled);
            gtk_widget_set_focusable(button, row.enabled);
            g_object_set_data(G_OBJECT(button), "qx-balloon", this);
            // Packs section and row into one pointer-sized value: section 2, row 3 is stored as
            // 131075 and split again in the click handler. A row index must stay below 65536 or it
            // would spill into the section bits.
            g_object_set_data(G_OBJECT(button), "qx-row", GSIZE_TO_POINTER((s << 16) | r));
            g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton* button, gpointer) {
                                 auto* me = static_cast<BalloonMenu*>(g_object_get_data(G_OBJECT(button), "qx-balloon"));
                                 const size_t at = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(button), "qx-row"));
                                 if (me && me->mShown && me->onChoose) {
                                     // Calls a copy, so the callable stays alive even if the
                                     // handler replaces onChoose or destroys the menu.
                                     std::function<void(size_t, size_t)> choose = me->onChoose;
                                     choose(at >> 16, at & 0xFFFF);
                                 }
                             }),
                             nullptr);
            gtk_box_append(GTK_BOX(column), button);
        }
    }
    return column;
}

void BalloonMenu::Present(GtkWidget* host, GtkWidget* bar, double finalCentreX, double finalCentreY, double startX,
                          double startY, bool rightSided) {
    // A second call while shown does nothing. After Dismiss the menu can be presented again, with
    // its widgets built afresh from mSections.
    if (mShown || !host || !GTK_IS_OVERLAY(host)) return;
    InstallStyle();
    mShown = true;
    mHost = host;
    mRightSided = rightSided;

    // The shield, just under the bar: the bar's buttons stay pressable.
    mShield = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_name(mShield, "ShieldView");
    gtk_widget_set_hexpand(mShield, TRUE);
    gtk_widget_set_vexpand(mShield, TRUE);
    GtkGesture* press = gtk_gesture_click_new();
    g_signal_connect(press, "pressed", G_CALLBACK(+[](GtkGestureClick*, int, double, double, gpointer self) {
                         auto* me = static_cast<BalloonMenu*>(self);
                         if (me->mShown && me->onShield) {
                             // Copied for the same reason as onChoose in BuildRows.
                             std::function<void()> told = me->onShield;
                             told();
                         }
                     }),
                     this);
    gtk_widget_add_controller(mShield, GTK_EVENT_CONTROLLER(press));
    gtk_overlay_add_overlay(GTK_OVERLAY(host), mShield);
    // Reordering works only among siblings. If the bar is not a direct child of the host, the
    // shield stays above it and takes its presses.
    if (bar && gtk_widget_get_parent(bar) == host) gtk_widget_insert_before(mShield, host, bar);

    // The balloon: its drawing under a scrolling column of rows.
    GtkWidget* area = gtk_drawing_area_new();
    gtk_drawing_area_set_draw_func(
        GTK_DRAWING_AREA(area),
        +[](GtkDrawingArea*, cairo_t* cr, int width, int height, gpointer self) {
            auto* me = static_cast<BalloonMenu*>(self);
            Draw(cr, width, height, me->mRightSided, me->mTint);
        },
        this, nullptr);
    mBalloon = gtk_overlay_new();
    gtk_widget_set_name(mBalloon, "ToolbarPopupMenu");
    gtk_widget_add_css_class(mBalloon, "qx-balloon");
    gtk_overlay_set_child(GTK_OVERLAY(mBalloon), area);
    GtkWidget* scroll = gtk_scrolled_window_new();
    // Never scrolling sideways holds the rows to the balloon's width; vertical scrolling appears
    // only when the rows need it.
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_overlay_scrolling(GTK_SCROLLED_WINDOW(scroll), TRUE);
    gtk_scrolled_window_set_kinetic_scrolling(GTK_SCROLLED_WINDOW(scroll), Scrolls());
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroll), BuildRows());
    // The margins keep the rows clear of the highlight line at the top and of the pointer at the
    // bottom.
    gtk_widget_set_margin_top(scroll, 2);
    gtk_widget_set_margin_bottom(scroll, int(kPointerDepth));
    gtk_overlay_add_overlay(GTK_OVERLAY(mBalloon), scroll);
    gtk_widget_set_size_request(mBalloon, int(mWidth), int(mHeight));
    gtk_widget_set_opacity(mBalloon, 0.95);

    // Where it ends: a box of its size holding it, so that presses elsewhere reach the shield.
    mLayer = gtk_fixed_new();
    gtk_widget_set_name(mLayer, "BalloonLayer");
    // Start alignment keeps the layer at its requested size, where filling the host would cover
    // the shield.
    gtk_widget_set_halign(mLayer, GTK_ALIGN_START);
    gtk_widget_set_valign(mLayer, GTK_ALIGN_START);
    const double left = finalCentreX - mWidth / 2, top = finalCentreY - mHeight / 2;
    // Stops at the host's edge: a width of 240 centred on x = 100 would start at -20 and is placed
    // at 0.
    gtk_widget_set_margin_start(mLayer, std::max(0, int(left)));
    gtk_widget_set_margin_top(mLayer, std::max(0, int(top)));
    gtk_widget_set_size_request(mLayer, int(mWidth), int(mHeight));
    gtk_fixed_put(GTK_FIXED(mLayer), mBalloon, 0, 0);
    gtk_overlay_add_overlay(GTK_OVERLAY(host), mLayer);

    // Grows out of the button: from the start point at a hundredth of its size.
    const double dx = startX - finalCentreX, dy = startY - finalCentreY;
    // The animation belongs to the host and can outlast the menu, so the step holds a weak pointer
    // instead of this. It also stops when mLayer is null, which is how Dismiss ends a growth in
    // progress.
    std::weak_ptr<BalloonMenu*> self = mSelf;
    auto place = [self, dx, dy](double t) {
        auto alive = self.lock();
        BalloonMenu* me = alive ? *alive : nullptr;
        if (!me || !me->mLayer) return;
        const double w = me->mWidth, h = me->mHeight;
        if (t >= 1) {
            gtk_fixed_set_child_transform(GTK_FIXED(me->mLayer), me->mBalloon, nullptr);
            return;
        }
        const double scale = 0.01 + 0.99 * t;
        const double cx = w / 2 + dx * (1 - t), cy = h / 2 + dy * (1 - t);
        // Scaling works from the top left corner, so the corner is placed to put the scaled box's
        // centre at cx, cy. With w = 200, dx = 40 and t = 0.5, the scale is 0.505, cx is 120 and
        // the corner's x is 69.5.
        graphene_point_t at = GRAPHENE_POINT_INIT(float(cx - w / 2 * scale), float(cy - h / 2 * scale));
        // Each GSK call takes over the transform passed to it, so only the final one is released.
        GskTransform* transform = gsk_transform_scale(gsk_transform_translate(nullptr, &at), float(scale), float(scale));
        gtk_fixed_set_child_transform(GTK_FIXED(me->mLayer), me->mBalloon, transform);
        gsk_transform_unref(transform);
    };
    // Set before the first tick, so the balloon does not appear at full size for a frame. When
    // animations take no time, Animate calls place(1) at once and the balloon is simply there.
    place(0);
    // On the host's frame clock (the host is on screen; the balloon only from its next frame).
    Animate(host, 0.2, place);
}

void BalloonMenu::Dismiss() {
    if (!mShown) return;
    // Cleared first, so rows on the fading balloon no longer report a choice.
    mShown = false;
    GtkWidget* host = mHost;
    GtkWidget* layer = mLayer;
    GtkWidget* shield = mShield;
    // With the members nulled, the destructor and any growth step leave these widgets alone; the
    // locals carry on from here.
    mLayer = mShield = nullptr;
    // The shield goes at once; the balloon when its fade ends (the widgets hold themselves).
    if (shield) gtk_overlay_remove_overlay(GTK_OVERLAY(host), shield);
    if (!layer) return;
    // Presses pass through the fading balloon to whatever lies beneath.
    gtk_widget_set_can_target(layer, FALSE);
    // These references keep both widgets valid for the completion callback, which releases them.
    g_object_ref(layer);
    g_object_ref(host);
    AnimateOpacity(mBalloon, 0.3, 0, [host, layer] {
        // The host may have let go of the layer during the fade, so the parent is checked before
        // removal.
        if (gtk_widget_get_parent(layer) == host) gtk_overlay_remove_overlay(GTK_OVERLAY(host), layer);
        g_object_unref(layer);
        g_object_unref(host);
    });
}

}  // namespace Quarn::Platform::UI
