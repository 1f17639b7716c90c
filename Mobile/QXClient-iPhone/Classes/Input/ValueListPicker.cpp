/*
 * Shows a scrolling list of values over a fill picture and under a frame picture, with the rows
 * supplied by a data source's callbacks. The list model hands out only row numbers; for each one
 * the list view binds, the bind handler calls the source's bindRow, which can fill the cell
 * through bindValue or bindDivider. Those store a CellState on the cell, and DrawCell paints from
 * it later. After the number of rows changes, reloadSelection has to run, because it is what
 * brings the model's count up to the source's. Clicks and scrolling go back to the source through
 * didSelectRow and scrolled until the destructor disconnects them.
 */
#include "Mobile/QXClient-iPhone/Classes/Input/ValueListPicker.h"

#include <algorithm>
#include <cmath>

#include "Platform/UI/Animation.h"
#include "Platform/UI/Resources.h"

// ---- the rows: a list model of row numbers, counted by the data source ----

struct QxPickerRow {
    // GObject treats a pointer to the instance as a pointer to its base, so this member has to
    // stay first. g_object_new runs no C++ constructors either, so the fields are plain data set
    // in the init function.
    GObject parent;
    long row;
};
struct QxPickerRowClass {
    GObjectClass parent;
};
G_DEFINE_TYPE(QxPickerRow, qx_picker_row, G_TYPE_OBJECT)
static void qx_picker_row_class_init(QxPickerRowClass*) {}
static void qx_picker_row_init(QxPickerRow* self) { self->row = 0; }

// The count is the one last announced to the model's views, rooms included: a change of
// the data source's count reaches them only with its items-changed.
struct QxPickerRows {
    GObject parent;
    guint count;
};
struct QxPickerRowsClass {
    GObjectClass parent;
};
static GType qx_picker_rows_item_type(GListModel*) { return qx_picker_row_get_type(); }
// The rows with an empty room before the first and after the last, so that they can
// scroll clear of the frame image; the rooms are rows -1 and the count.
static guint qx_picker_rows_n_items(GListModel* model) { return reinterpret_cast<QxPickerRows*>(model)->count; }
// Each call makes a new object that the caller owns, as GListModel requires, and a position past
// the end gives null. Position 0 becomes row -1 and position 1 becomes row 0.
static gpointer qx_picker_rows_get_item(GListModel* model, guint position) {
    if (position >= qx_picker_rows_n_items(model)) return nullptr;
    auto* row = static_cast<QxPickerRow*>(g_object_new(qx_picker_row_get_type(), nullptr));
    row->row = long(position) - 1;
    return row;
}
// Fills in the interface table, so that the GListModel calls made by GTK reach the three functions
// above.
static void qx_picker_rows_model_init(GListModelInterface* iface) {
    iface->get_item_type = qx_picker_rows_item_type;
    iface->get_n_items = qx_picker_rows_n_items;
    iface->get_item = qx_picker_rows_get_item;
}
G_DEFINE_TYPE_WITH_CODE(QxPickerRows, qx_picker_rows, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(G_TYPE_LIST_MODEL, qx_picker_rows_model_init))
static void qx_picker_rows_class_init(QxPickerRowsClass*) {}
static void qx_picker_rows_init(QxPickerRows* self) { self->count = 0; }

namespace Quarn {

namespace {

constexpr const char* kPickerKey = "qx-value-list-picker";
constexpr const char* kRowKey = "qx-picker-row";
constexpr int kIndent = 10;      // one indentation level
constexpr int kMarkWidth = 24;   // the check mark's column
constexpr int kTextGap = 6;      // between the mark and the text
constexpr double kRuleMargin = 10;
constexpr int kRoom = 60;        // the empty room above the first row and below the last

// Returns a reference, so the constructor and reloadSelection also write the count through it. The
// cast is unchecked: the model passed in has to be a QxPickerRows.
guint& Announced(GListModel* model) { return reinterpret_cast<QxPickerRows*>(model)->count; }

void DrawRule(GtkDrawingArea*, cairo_t* cr, int width, int height, gpointer) {
    // The half pixel centres a line of width 1 on one pixel row, so it stays sharp. A height of 34
    // gives 16.5, which puts the dark line on pixel row 16 and the lighter one on row 17 just
    // below it.
    const double y0 = std::ceil(height / 2.0) - 0.5;
    cairo_set_line_width(cr, 1);
    cairo_set_source_rgb(cr, 0.05, 0.05, 0.05);
    cairo_move_to(cr, kRuleMargin, y0);
    cairo_line_to(cr, width - kRuleMargin, y0);
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 0.5, 0.5, 0.5);
    cairo_move_to(cr, kRuleMargin, y0 + 1);
    cairo_line_to(cr, width - kRuleMargin, y0 + 1);
    cairo_stroke(cr);
}

// A picture drawn once at a view's size and kept while the size stands: the list scrolls
// over the same ground and under the same frame at every frame.
struct KeptPicture {
    cairo_surface_t* image = nullptr;   // the bundle's image
    cairo_surface_t* drawn = nullptr;   // at the size below
    int width = 0, height = 0, scale = 0;
    bool stretchMiddle = false;  // the frame: stretched only through its middle column
    double alpha = 1;
    // The struct owns both surfaces, so it is held by pointer and not copied; a copy would destroy
    // them twice.
    ~KeptPicture() {
        if (image) cairo_surface_destroy(image);
        if (drawn) cairo_surface_destroy(drawn);
    }
};

// Copies the image's pixels into a cairo surface that the caller owns, or returns null if the
// image does not load, in which case DrawKept paints nothing.
cairo_surface_t* SurfaceOfImage(const char* name) {
    GdkTexture* texture = Platform::UI::LoadImage(name);
    if (!texture) return nullptr;
    cairo_surface_t* image =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, gdk_texture_get_width(texture), gdk_texture_get_height(texture));
    // Cairo needs the flush before its pixels are written directly and the dirty mark after, or it
    // could go on using what it held before.
    cairo_surface_flush(image);
    gdk_texture_download(texture, cairo_image_surface_get_data(image), size_t(cairo_image_surface_get_stride(image)));
    cairo_surface_mark_dirty(image);
    g_object_unref(texture);
    return image;
}

void DrawImageInto(cairo_t* cr, const KeptPicture& kept, int width, int height) {
    cairo_surface_t* image = kept.image;
    const int iw = cairo_image_surface_get_width(image), ih = cairo_image_surface_get_height(image);
    const double sy = double(height) / ih;
    // Paints sw columns of the image, starting at column sx, across dw units of the view starting
    // at dx. The clip keeps the neighbouring columns out, and the save and restore keep one part's
    // scale from reaching the next.
    auto part = [&](double dx, double dw, int sx, int sw) {
        if (dw <= 0 || sw <= 0) return;
        cairo_save(cr);
        cairo_rectangle(cr, dx, 0, dw, height);
        cairo_clip(cr);
        cairo_translate(cr, dx, 0);
        cairo_scale(cr, dw / sw, sy);
        cairo_set_source_surface(cr, image, -sx, 0);
        cairo_paint_with_alpha(cr, kept.alpha);
        cairo_restore(cr);
    };
    if (!kept.stretchMiddle) {
        part(0, width, 0, iw);
        return;
    }
    // The two ends keep their width and one middle column fills the rest. An image 21 wide gives
    // ends of 10 and 10, so in a view 320 wide column 10 is stretched over 300. A view narrower
    // than both ends makes that middle width negative, and part skips it.
    const int left = iw / 2, right = iw - left - 1;
    part(0, left, 0, left);
    part(left, width - left - right, left, 1);
    part(width - right, right, left + 1, right);
}

void DrawKept(GtkDrawingArea* area, cairo_t* cr, int width, int height, gpointer data) {
    auto* kept = static_cast<KeptPicture*>(data);
    if (!kept->image || width <= 0 || height <= 0) return;
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(area));
    // The scale factor is compared as well as the size, since a move to a monitor with another
    // scale would otherwise show a blurred or oversized copy.
    if (!kept->drawn || kept->width != width || kept->height != height || kept->scale != scale) {
        if (kept->drawn) cairo_surface_destroy(kept->drawn);
        kept->drawn = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width * scale, height * scale);
        // The surface has width times scale device pixels, and the device scale lets the drawing
        // below go on in the view's own units. The alpha is applied here, once, so painting the
        // kept copy needs none.
        cairo_surface_set_device_scale(kept->drawn, scale, scale);
        cairo_t* into = cairo_create(kept->drawn);
        DrawImageInto(into, *kept, width, height);
        cairo_destroy(into);
        kept->width = width;
        kept->height = height;
        kept->scale = scale;
    }
    cairo_set_source_surface(cr, kept->drawn, 0, 0);
    cairo_paint(cr);
}

GtkWidget* KeptPictureView(const char* name, bool stretchMiddle, double alpha) {
    GtkWidget* view = gtk_drawing_area_new();
    auto* kept = new KeptPicture;
    kept->image = SurfaceOfImage(name);
    kept->stretchMiddle = stretchMiddle;
    kept->alpha = alpha;
    // The drawing area owns the KeptPicture from here on and deletes it through the destroy
    // callback when it goes.
    gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(view), DrawKept, kept,
                                   [](gpointer p) { delete static_cast<KeptPicture*>(p); });
    // Pointer events pass through the picture. The frame lies above the list, so without this it
    // would take the list's clicks and scrolling.
    gtk_widget_set_can_target(view, FALSE);
    return view;
}

// A row's cell is one drawn widget (as few widgets a row as a plain list's label): its
// state is kept with it and drawn by DrawCell.
struct CellState {
    std::string text;
    bool selected = false;
    bool divider = false;
    bool room = false;
    // The text's size, found when the row is first drawn (or asked): rows the list view
    // binds beyond those shown are never measured. 0 until then.
    double points = 0;
    // The row width that points was measured for; another width makes the size stale.
    int fittedWidth = 0;
};

// The width a row leaves its text: less the indentation, the mark and the margin.
int TextWidth(int rowWidth) { return rowWidth - kIndent - kMarkWidth - kTextGap - int(kRuleMargin); }

// Measures on the first call, after new text has set points back to 0, or when the row width has
// changed; otherwise it returns the stored size. Empty text needs no measuring and gets the
// largest size.
double PointsOf(GtkWidget* cell, CellState& state, int rowWidth) {
    if (state.text.empty()) return ValueListPicker::kLargestFont;
    if (state.points == 0 || state.fittedWidth != rowWidth) {
        state.points = ValueListPicker::FittingFontSize(cell, state.text, TextWidth(rowWidth));
        state.fittedWidth = rowWidth;
    }
    return state.points;
}

// The cell has to be one made by MakeCell, which attaches the state; the pointer is followed
// without a check.
CellState& StateOf(GtkWidget* cell) { return *static_cast<CellState*>(g_object_get_data(G_OBJECT(cell), "qx-cell")); }

// The check mark's pixels, taken once.
cairo_surface_t* CheckMark() {
    // A failed load is remembered as null too, so it is not tried again and selected rows are
    // drawn without a mark. The cast gives both returns of the lambda the same type.
    static cairo_surface_t* mark = [] {
        GdkTexture* texture = Platform::UI::LoadImage("checkmark.png");
        if (!texture) return static_cast<cairo_surface_t*>(nullptr);
        cairo_surface_t* image =
            cairo_image_surface_create(CAIRO_FORMAT_ARGB32, gdk_texture_get_width(texture), gdk_texture_get_height(texture));
        cairo_surface_flush(image);
        gdk_texture_download(texture, cairo_image_surface_get_data(image), size_t(cairo_image_surface_get_stride(image)));
        cairo_surface_mark_dirty(image);
        g_object_unref(texture);
        return image;
    }();
    return mark;
}

void DrawCell(GtkDrawingArea* area, cairo_t* cr, int width, int height, gpointer) {
    CellState& state = StateOf(GTK_WIDGET(area));
    if (state.room) return;
    if (state.divider) {
        DrawRule(area, cr, width, height, nullptr);
        return;
    }
    if (state.selected)
        if (cairo_surface_t* mark = CheckMark()) {
            const double side = kMarkWidth;
            // Scales the mark by its width to fill its column: one 48 pixels wide is drawn at half
            // size. The max avoids a division by zero.
            const double scale = side / std::max(1, cairo_image_surface_get_width(mark));
            cairo_save(cr);
            cairo_translate(cr, kIndent, (height - side) / 2);
            cairo_scale(cr, scale, scale);
            cairo_set_source_surface(cr, mark, 0, 0);
            cairo_paint(cr);
            cairo_restore(cr);
        }
    if (state.text.empty()) return;
    PangoLayout* layout = gtk_widget_create_pango_layout(GTK_WIDGET(area), state.text.c_str());
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_weight(font, PANGO_WEIGHT_BOLD);
    pango_font_description_set_absolute_size(font, PointsOf(GTK_WIDGET(area), state, width) * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    // The text starts at 10 + 24 + 6 = 40 whether or not the row is marked, so the values line up.
    const int left = kIndent + kMarkWidth + kTextGap;
    // This has to be the same width that TextWidth gives: in a row 320 wide both come to 270. If
    // they differed, text fitted to one width would be cut short at the other. It is held at zero
    // or more because Pango uses a negative width for no limit.
    pango_layout_set_width(layout, std::max(0, width - left - int(kRuleMargin)) * PANGO_SCALE);
    // Takes effect for text that is too wide even at the smallest size FittingFontSize returns.
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    int w = 0, h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    // Blue-grey for a selected value, the dark text colour otherwise.
    if (state.selected) cairo_set_source_rgb(cr, 0.2, 0.3, 0.5);
    else cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_move_to(cr, left, (height - h) / 2.0);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
}

GtkWidget* MakeCell() {
    GtkWidget* cell = gtk_drawing_area_new();
    gtk_widget_set_size_request(cell, -1, ValueListPicker::kRowHeight);
    // The state belongs to the widget and is freed with it, so it lasts through every rebinding of
    // the cell.
    g_object_set_data_full(G_OBJECT(cell), "qx-cell", new CellState, [](gpointer p) { delete static_cast<CellState*>(p); });
    gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(cell), DrawCell, nullptr, nullptr);
    return cell;
}

void InstallStyles() {
    // The styles apply to the whole display, so one installation serves every picker; they reach
    // only lists with the class qx-value-list. The selected row's background is cleared because
    // DrawCell shows the selection itself.
    static bool installed = false;
    if (installed) return;
    installed = true;
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css,
                                    "listview.qx-value-list { background: transparent; }"
                                    "listview.qx-value-list > row { padding: 0; min-height: 34px; }"
                                    "listview.qx-value-list > row:selected { background: transparent; }",
                                    -1);
    gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(css),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
}

}  // namespace

ValueListPicker::ValueListPicker(DataSource source) : mSource(std::move(source)) {
    InstallStyles();
    mView = gtk_overlay_new();
    // Takes a reference of the picker's own, so the view outlasts its removal from a parent until
    // the destructor lets go.
    g_object_ref_sink(mView);
    gtk_widget_set_name(mView, "ValueListPicker");
    g_object_set_data(G_OBJECT(mView), kPickerKey, this);
    gtk_widget_set_size_request(mView, 0, 0);
    gtk_widget_set_hexpand(mView, TRUE);
    gtk_widget_set_vexpand(mView, TRUE);

    // The overlay's main child lies at the bottom. The overlays stack in the order they are added,
    // so the scroller has to go in before the frame.
    gtk_overlay_set_child(GTK_OVERLAY(mView), KeptPictureView("picker-fill.png", false, 1));

    auto* rows = static_cast<QxPickerRows*>(g_object_new(qx_picker_rows_get_type(), nullptr));
    mRows = G_LIST_MODEL(rows);
    // The two extra items are the rooms. Five rows make 7 items: positions 0 and 6 are rooms, and
    // positions 1 to 5 are rows 0 to 4.
    Announced(mRows) = guint(std::max(0L, rowCount())) + 2;
    GtkListItemFactory* factory = gtk_signal_list_item_factory_new();
    mFactory = factory;
    // Connected without the picker as its data, so the destructor's disconnecting by data leaves
    // it in place. That is harmless to a view that lives on, as the handler uses nothing of the
    // picker.
    g_signal_connect(factory, "setup", G_CALLBACK(+[](GtkSignalListItemFactory*, GtkListItem* item, gpointer) {
                         gtk_list_item_set_child(item, MakeCell());
                     }),
                     nullptr);
    g_signal_connect(factory, "bind", G_CALLBACK(+[](GtkSignalListItemFactory*, GtkListItem* item, gpointer self) {
                         auto* picker = static_cast<ValueListPicker*>(self);
                         auto* row = static_cast<QxPickerRow*>(gtk_list_item_get_item(item));
                         GtkWidget* cell = gtk_list_item_get_child(item);
                         if (!row || !cell) return;
                         // Tests against the announced count and not the source's current one, so
                         // that the last item stays a room even if the source has changed since
                         // the last reload.
                         if (row->row < 0 || row->row >= long(Announced(picker->mRows)) - 2) {
                             // A room: empty, taking no clicks.
                             g_object_set_data(G_OBJECT(cell), kRowKey, nullptr);
                             // Used for its reset: it clears old text and marks and makes the cell
                             // insensitive. It also sets the divider flag, so the two assignments
                             // after it have to follow in this order.
                             bindDivider(cell);
                             StateOf(cell).divider = false;
                             StateOf(cell).room = true;
                             gtk_widget_set_size_request(cell, -1, kRoom);
                             gtk_list_item_set_activatable(item, FALSE);
                             return;
                         }
                         // Cells are recycled, so one that was last a room still asks for the
                         // room's height until this sets it back.
                         gtk_widget_set_size_request(cell, -1, kRowHeight);
                         // Stored as the row plus one, so that row 0 differs from the null pointer
                         // a room has.
                         g_object_set_data(G_OBJECT(cell), kRowKey, GINT_TO_POINTER(int(row->row) + 1));
                         if (picker->mSource.bindRow) picker->mSource.bindRow(*picker, cell, row->row);
                         // Has to come after bindRow, which decides whether the cell is a divider.
                         gtk_list_item_set_activatable(item, !cellIsDivider(cell));
                     }),
                     this);
    // The selection model takes over the reference it is given, hence the extra one: the picker
    // keeps its own to mRows until the destructor. The list view in turn takes over the selection
    // and the factory, so mFactory stays valid as long as the list does.
    GtkSelectionModel* selection = GTK_SELECTION_MODEL(gtk_no_selection_new(G_LIST_MODEL(g_object_ref(mRows))));
    mList = gtk_list_view_new(selection, factory);
    gtk_widget_set_name(mList, "ValueList");
    gtk_widget_add_css_class(mList, "qx-value-list");
    gtk_list_view_set_single_click_activate(GTK_LIST_VIEW(mList), TRUE);
    g_signal_connect(mList, "activate", G_CALLBACK(+[](GtkListView*, guint position, gpointer self) {
                         auto* picker = static_cast<ValueListPicker*>(self);
                         const long row = long(position) - 1;
                         // Checked against the source's current count, so a click on a room, or on
                         // a row the source has dropped since the last reload, is ignored.
                         if (row >= 0 && row < picker->rowCount() && picker->mSource.didSelectRow)
                             picker->mSource.didSelectRow(row);
                     }),
                     this);
    mScroller = gtk_scrolled_window_new();
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(mScroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(mScroller), mList);
    GtkAdjustment* v = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(mScroller));
    auto moved = +[](GObject*, GParamSpec*, gpointer self) {
        auto* picker = static_cast<ValueListPicker*>(self);
        if (picker->mSource.scrolled) picker->mSource.scrolled(*picker);
    };
    g_signal_connect(v, "notify::value", G_CALLBACK(moved), this);
    // A change of height alters which rows are visible without moving the scroll value, so it is
    // reported as well.
    g_signal_connect(v, "notify::page-size", G_CALLBACK(moved), this);
    gtk_overlay_add_overlay(GTK_OVERLAY(mView), mScroller);

    GtkWidget* frame = KeptPictureView("picker-frame.png", true, 0.9);
    gtk_overlay_add_overlay(GTK_OVERLAY(mView), frame);
}

ValueListPicker::~ValueListPicker() {
    // The views may outlive the picker a while: they hear nothing more from it.
    g_signal_handlers_disconnect_by_data(mFactory, this);
    g_signal_handlers_disconnect_by_data(mList, this);
    g_signal_handlers_disconnect_by_data(gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(mScroller)), this);
    // From here FromView returns null for this view, even if something else still holds a
    // reference to it.
    g_object_set_data(G_OBJECT(mView), kPickerKey, nullptr);
    if (GtkWidget* parent = gtk_widget_get_parent(mView)) {
        // An overlay keeps its own record of the children laid over it, so the view is removed
        // through the overlay and not merely unparented.
        if (GTK_IS_OVERLAY(parent)) gtk_overlay_remove_overlay(GTK_OVERLAY(parent), mView);
        else gtk_widget_unparent(mView);
    }
    g_object_unref(mView);
    g_object_unref(mRows);
}

ValueListPicker* ValueListPicker::FromView(GtkWidget* view) {
    return view ? static_cast<ValueListPicker*>(g_object_get_data(G_OBJECT(view), kPickerKey)) : nullptr;
}

long ValueListPicker::rowCount() const { return mSource.rowCount ? mSource.rowCount() : 0; }

std::string ValueListPicker::cellText(GtkWidget* cell) { return StateOf(cell).text; }
double ValueListPicker::cellFontSize(GtkWidget* cell) {
    GtkWidget* list = gtk_widget_get_ancestor(cell, GTK_TYPE_LIST_VIEW);
    const int width = list && gtk_widget_get_width(list) > 0 ? gtk_widget_get_width(list) : 320;
    // Uses the cell's own width once it has one, then the list's, then 320. The size is stored
    // with the width used, so a later draw at another width measures again.
    return PointsOf(cell, StateOf(cell), gtk_widget_get_width(cell) > 0 ? gtk_widget_get_width(cell) : width);
}
bool ValueListPicker::cellIsDivider(GtkWidget* cell) { return StateOf(cell).divider; }
bool ValueListPicker::cellMarked(GtkWidget* cell) { return StateOf(cell).selected; }

// The view supplies the Pango context, so the text is measured with the same font settings it is
// drawn with. If even the smallest size is too wide, that size is returned all the same.
double ValueListPicker::FittingFontSize(GtkWidget* view, const std::string& text, int width) {
    PangoLayout* layout = gtk_widget_create_pango_layout(view, text.c_str());
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_weight(font, PANGO_WEIGHT_BOLD);
    auto widthAt = [&](double points) {
        pango_font_description_set_absolute_size(font, points * PANGO_SCALE);
        pango_layout_set_font_description(layout, font);
        int w = 0, h = 0;
        pango_layout_get_pixel_size(layout, &w, &h);
        return w;
    };
    // The largest whole size from 20 down that fits, found from the width at 20 (a text's
    // width grows about as its size does) and checked either side, not by trying each.
    double points = kLargestFont;
    const int full = widthAt(kLargestFont);
    if (full > width) {
        // Text 300 wide at size 20, in a space of 200, gives 20 * 200 / 300 = 13.3, so the search
        // starts at 13. The loops then step down while the text is too wide, or up while the next
        // size still fits. Size 20 is left out, being already known not to fit.
        points = std::clamp(std::floor(kLargestFont * width / std::max(full, 1)), kSmallestFont, kLargestFont - 1);
        while (points > kSmallestFont && widthAt(points) > width) points -= 1;
        while (points + 1 < kLargestFont && widthAt(points + 1) <= width) points += 1;
    }
    pango_font_description_free(font);
    g_object_unref(layout);
    return points;
}

void ValueListPicker::bindValue(GtkWidget* cell, const std::optional<std::string>& title, bool selected) {
    CellState& state = StateOf(cell);
    const std::string text = title.value_or("");
    // A cell that was a divider or a room never counts as having the same text, even when both are
    // empty, so its flags, sensitivity and accessible label are all renewed.
    const bool sameText = state.text == text && !state.divider && !state.room;
    if (sameText && state.selected == selected) return;
    state.room = state.divider = false;
    state.text = text;
    state.selected = selected;
    gtk_widget_set_sensitive(cell, TRUE);
    if (!sameText) {
        // Marks the size as unmeasured; without it the new text would be drawn at the old text's
        // size.
        state.points = 0;
        gtk_accessible_update_property(GTK_ACCESSIBLE(cell), GTK_ACCESSIBLE_PROPERTY_LABEL, text.c_str(), -1);
    }
    gtk_widget_queue_draw(cell);
}

void ValueListPicker::bindDivider(GtkWidget* cell) {
    CellState& state = StateOf(cell);
    // Starts from a fresh state, so no text, mark or font size is left over from the row the cell
    // showed before.
    state = CellState();
    state.divider = true;
    gtk_widget_set_sensitive(cell, FALSE);
    gtk_accessible_update_property(GTK_ACCESSIBLE(cell), GTK_ACCESSIBLE_PROPERTY_LABEL, "-", -1);
    gtk_widget_queue_draw(cell);
}

void ValueListPicker::reloadSelection(std::optional<long> row) {
    guint& announced = Announced(mRows);
    const guint now = guint(std::max(0L, rowCount())) + 2;
    const guint before = announced;
    // Stored before the signal, because views ask the model for its count while handling it. All
    // items are announced as replaced, so the visible rows are bound again even when the count is
    // unchanged.
    announced = now;
    g_list_model_items_changed(mRows, 0, before, now);
    // With five rows now is 7, so row 4 passes (6 < 7) and row 5 does not. Without a valid row the
    // list is reloaded and not scrolled.
    if (!row || *row < 0 || *row + 2 >= long(now)) return;
    GtkAdjustment* v = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(mScroller));
    const double page = gtk_adjustment_get_page_size(v);
    const double visible = page > 0 ? page : 216;
    // Centres the row in the visible height, within the scroll range. With rows 34 high and 216
    // visible, row 5 starts at 60 + 170 = 230, and taking off (216 - 34) / 2 = 91 gives an offset
    // of 139.
    const double to = std::clamp(double(kRoom) + double(*row) * kRowHeight - (visible - kRowHeight) / 2, 0.0,
                                 std::max(0.0, gtk_adjustment_get_upper(v) - page));
    const double from = gtk_adjustment_get_value(v);
    if (page <= 0) {
        // Not laid out yet: the offset is taken once the list has its size.
        gtk_adjustment_set_value(v, to);
        return;
    }
    Platform::UI::Animate(mScroller, 0.3, [v, from, to](double t) { gtk_adjustment_set_value(v, from + (to - from) * t); });
}

void ValueListPicker::reloadRow(long row) {
    if (row < 0 || row + 2 >= long(Announced(mRows))) return;
    // Replaces one item with one, so the count stands and the row is bound again. The position is
    // one more than the row because of the room above.
    g_list_model_items_changed(mRows, guint(row + 1), 1, 1);
}

std::optional<std::pair<long, long>> ValueListPicker::visibleRows() const {
    const long count = long(Announced(mRows)) - 2;
    GtkAdjustment* v = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(mScroller));
    const double shown = gtk_adjustment_get_page_size(v);
    // Has to return before the clamps below, whose upper bound would be -1, under the lower bound
    // of 0.
    if (count <= 0) return std::nullopt;
    const double page = shown > 0 ? shown : 216;
    // The rows start below the room above them.
    const double top = gtk_adjustment_get_value(v) - kRoom;
    const long first = std::clamp(long(std::floor(top / kRowHeight)), 0L, count - 1);
    // With rows 34 high, a page of 216 and an offset of 139, top is 79: the first row is
    // floor(2.3) = 2 and the last is ceil(8.7) - 1 = 8. The ceiling less one leaves out a row that
    // starts exactly at the bottom edge. At offset 0 top is -60, and the clamp makes the first row
    // 0.
    const long last = std::clamp(long(std::ceil((top + page) / kRowHeight)) - 1, first, count - 1);
    return std::make_pair(first, last);
}

std::pair<int, int> ValueListPicker::popoverContentSize() const {
    const int width = gtk_widget_get_width(mList) > 0 ? gtk_widget_get_width(mList) : 320;
    // Leaves height for at least five rows, so a short or empty list still gets a usable popover;
    // the rooms are not counted. With rows 34 high, the least is 4 + 5 * 34 = 174.
    return {width, 4 + int(std::max(rowCount(), 5L)) * kRowHeight};
}

}  // namespace Quarn
