#include "Mobile/QXClient-iPhone/Classes/Input/ValueListPicker.h"

#include <algorithm>
#include <cmath>

#include "Platform/UI/Animation.h"
#include "Platform/UI/Resources.h"

// ---- the rows: a list model of row numbers, counted by the data source ----

struct QxPickerRow {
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
static gpointer qx_picker_rows_get_item(GListModel* model, guint position) {
    if (position >= qx_picker_rows_n_items(model)) return nullptr;
    auto* row = static_cast<QxPickerRow*>(g_object_new(qx_picker_row_get_type(), nullptr));
    row->row = long(position) - 1;
    return row;
}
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
constexpr double kRuleMargin = 10;
constexpr int kRoom = 60;        // the empty room above the first row and below the last

guint& Announced(GListModel* model) { return reinterpret_cast<QxPickerRows*>(model)->count; }

void DrawRule(GtkDrawingArea*, cairo_t* cr, int width, int height, gpointer) {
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

// The frame image over the list, stretched only through its middle column.
void DrawFrame(GtkDrawingArea* area, cairo_t* cr, int width, int height, gpointer) {
    auto* texture = static_cast<GdkTexture*>(g_object_get_data(G_OBJECT(area), "qx-frame"));
    if (!texture) return;
    const int iw = gdk_texture_get_width(texture), ih = gdk_texture_get_height(texture);
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, iw, ih);
    cairo_surface_flush(image);
    gdk_texture_download(texture, cairo_image_surface_get_data(image), size_t(cairo_image_surface_get_stride(image)));
    cairo_surface_mark_dirty(image);
    const int left = iw / 2, right = iw - left - 1;
    const double sy = double(height) / ih;
    auto part = [&](double dx, double dw, int sx, int sw) {
        if (dw <= 0 || sw <= 0) return;
        cairo_save(cr);
        cairo_rectangle(cr, dx, 0, dw, height);
        cairo_clip(cr);
        cairo_translate(cr, dx, 0);
        cairo_scale(cr, dw / sw, sy);
        cairo_set_source_surface(cr, image, -sx, 0);
        cairo_paint_with_alpha(cr, 0.9);
        cairo_restore(cr);
    };
    part(0, left, 0, left);
    part(left, width - left - right, left, 1);
    part(width - right, right, left + 1, right);
    cairo_surface_destroy(image);
}

GtkWidget* MakeCell() {
    GtkWidget* cell = gtk_overlay_new();
    gtk_widget_set_size_request(cell, -1, ValueListPicker::kRowHeight);
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_margin_start(row, kIndent);
    GdkTexture* check = Platform::UI::LoadImage("checkmark.png");
    GtkWidget* mark = gtk_picture_new_for_paintable(check ? GDK_PAINTABLE(check) : nullptr);
    if (check) g_object_unref(check);
    gtk_widget_set_size_request(mark, kMarkWidth, -1);
    gtk_picture_set_can_shrink(GTK_PICTURE(mark), TRUE);
    gtk_widget_set_name(mark, "CheckMark");
    GtkWidget* label = gtk_label_new("");
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
    gtk_widget_set_hexpand(label, TRUE);
    gtk_widget_set_margin_start(label, 6);
    gtk_box_append(GTK_BOX(row), mark);
    gtk_box_append(GTK_BOX(row), label);
    gtk_overlay_set_child(GTK_OVERLAY(cell), row);
    GtkWidget* rule = gtk_drawing_area_new();
    gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(rule), DrawRule, nullptr, nullptr);
    gtk_widget_set_can_target(rule, FALSE);
    gtk_widget_set_visible(rule, FALSE);
    gtk_overlay_add_overlay(GTK_OVERLAY(cell), rule);
    g_object_set_data(G_OBJECT(cell), "qx-mark", mark);
    g_object_set_data(G_OBJECT(cell), "qx-label", label);
    g_object_set_data(G_OBJECT(cell), "qx-rule", rule);
    return cell;
}

void SetFont(GtkWidget* label, double points) {
    PangoAttrList* attributes = pango_attr_list_new();
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_weight(font, PANGO_WEIGHT_BOLD);
    pango_font_description_set_absolute_size(font, points * PANGO_SCALE);
    pango_attr_list_insert(attributes, pango_attr_font_desc_new(font));
    pango_font_description_free(font);
    gtk_label_set_attributes(GTK_LABEL(label), attributes);
    pango_attr_list_unref(attributes);
    g_object_set_data(G_OBJECT(label), "qx-points", GINT_TO_POINTER(int(std::lround(points * 10))));
}

void InstallStyles() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css,
                                    "listview.qx-value-list { background: transparent; }"
                                    "listview.qx-value-list > row { padding: 0; min-height: 34px; }"
                                    "listview.qx-value-list > row:selected { background: transparent; }"
                                    "label.qx-picker-selected { color: rgb(51,77,128); }"
                                    "label.qx-picker-plain { color: rgb(0,0,0); }",
                                    -1);
    gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(css),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
}

}  // namespace

ValueListPicker::ValueListPicker(DataSource source) : mSource(std::move(source)) {
    InstallStyles();
    mView = gtk_overlay_new();
    g_object_ref_sink(mView);
    gtk_widget_set_name(mView, "ValueListPicker");
    g_object_set_data(G_OBJECT(mView), kPickerKey, this);
    gtk_widget_set_size_request(mView, 0, 0);
    gtk_widget_set_hexpand(mView, TRUE);
    gtk_widget_set_vexpand(mView, TRUE);

    GdkTexture* ground = Platform::UI::LoadImage("picker-fill.png");
    GtkWidget* fill = gtk_picture_new_for_paintable(ground ? GDK_PAINTABLE(ground) : nullptr);
    if (ground) g_object_unref(ground);
    gtk_picture_set_can_shrink(GTK_PICTURE(fill), TRUE);
    gtk_picture_set_content_fit(GTK_PICTURE(fill), GTK_CONTENT_FIT_FILL);
    gtk_overlay_set_child(GTK_OVERLAY(mView), fill);

    auto* rows = static_cast<QxPickerRows*>(g_object_new(qx_picker_rows_get_type(), nullptr));
    mRows = G_LIST_MODEL(rows);
    Announced(mRows) = guint(std::max(0L, rowCount())) + 2;
    GtkListItemFactory* factory = gtk_signal_list_item_factory_new();
    mFactory = factory;
    g_signal_connect(factory, "setup", G_CALLBACK(+[](GtkSignalListItemFactory*, GtkListItem* item, gpointer) {
                         gtk_list_item_set_child(item, MakeCell());
                     }),
                     nullptr);
    g_signal_connect(factory, "bind", G_CALLBACK(+[](GtkSignalListItemFactory*, GtkListItem* item, gpointer self) {
                         auto* picker = static_cast<ValueListPicker*>(self);
                         auto* row = static_cast<QxPickerRow*>(gtk_list_item_get_item(item));
                         GtkWidget* cell = gtk_list_item_get_child(item);
                         if (!row || !cell) return;
                         if (row->row < 0 || row->row >= long(Announced(picker->mRows)) - 2) {
                             // A room: empty, taking no clicks.
                             g_object_set_data(G_OBJECT(cell), kRowKey, nullptr);
                             bindDivider(cell);
                             gtk_widget_set_visible(static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(cell), "qx-rule")), FALSE);
                             gtk_widget_set_size_request(cell, -1, kRoom);
                             gtk_list_item_set_activatable(item, FALSE);
                             return;
                         }
                         gtk_widget_set_size_request(cell, -1, kRowHeight);
                         g_object_set_data(G_OBJECT(cell), kRowKey, GINT_TO_POINTER(int(row->row) + 1));
                         if (picker->mSource.bindRow) picker->mSource.bindRow(*picker, cell, row->row);
                         gtk_list_item_set_activatable(item, !cellIsDivider(cell));
                     }),
                     this);
    GtkSelectionModel* selection = GTK_SELECTION_MODEL(gtk_no_selection_new(G_LIST_MODEL(g_object_ref(mRows))));
    mList = gtk_list_view_new(selection, factory);
    gtk_widget_set_name(mList, "ValueList");
    gtk_widget_add_css_class(mList, "qx-value-list");
    gtk_list_view_set_single_click_activate(GTK_LIST_VIEW(mList), TRUE);
    g_signal_connect(mList, "activate", G_CALLBACK(+[](GtkListView*, guint position, gpointer self) {
                         auto* picker = static_cast<ValueListPicker*>(self);
                         const long row = long(position) - 1;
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
    g_signal_connect(v, "notify::page-size", G_CALLBACK(moved), this);
    gtk_overlay_add_overlay(GTK_OVERLAY(mView), mScroller);

    GtkWidget* frame = gtk_drawing_area_new();
    if (GdkTexture* texture = Platform::UI::LoadImage("picker-frame.png"))
        g_object_set_data_full(G_OBJECT(frame), "qx-frame", texture, g_object_unref);
    gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(frame), DrawFrame, nullptr, nullptr);
    gtk_widget_set_can_target(frame, FALSE);
    gtk_overlay_add_overlay(GTK_OVERLAY(mView), frame);
}

ValueListPicker::~ValueListPicker() {
    // The views may outlive the picker a while: they hear nothing more from it.
    g_signal_handlers_disconnect_by_data(mFactory, this);
    g_signal_handlers_disconnect_by_data(mList, this);
    g_signal_handlers_disconnect_by_data(gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(mScroller)), this);
    g_object_set_data(G_OBJECT(mView), kPickerKey, nullptr);
    if (GtkWidget* parent = gtk_widget_get_parent(mView)) {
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

GtkWidget* ValueListPicker::cellLabel(GtkWidget* cell) {
    return static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(cell), "qx-label"));
}

double ValueListPicker::cellFontSize(GtkWidget* cell) {
    return GPOINTER_TO_INT(g_object_get_data(G_OBJECT(cellLabel(cell)), "qx-points")) / 10.0;
}

bool ValueListPicker::cellIsDivider(GtkWidget* cell) {
    return gtk_widget_get_visible(static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(cell), "qx-rule")));
}

bool ValueListPicker::cellMarked(GtkWidget* cell) {
    return gtk_widget_get_opacity(static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(cell), "qx-mark"))) > 0;
}

double ValueListPicker::FittingFontSize(GtkWidget* label, const std::string& text, int width) {
    PangoLayout* layout = gtk_widget_create_pango_layout(label, text.c_str());
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_weight(font, PANGO_WEIGHT_BOLD);
    double points = kLargestFont;
    for (; points > kSmallestFont; points -= 1) {
        pango_font_description_set_absolute_size(font, points * PANGO_SCALE);
        pango_layout_set_font_description(layout, font);
        int w = 0, h = 0;
        pango_layout_get_pixel_size(layout, &w, &h);
        if (w <= width) break;
    }
    pango_font_description_free(font);
    g_object_unref(layout);
    return points;
}

void ValueListPicker::bindValue(GtkWidget* cell, const std::optional<std::string>& title, bool selected) {
    GtkWidget* label = cellLabel(cell);
    gtk_widget_set_visible(static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(cell), "qx-rule")), FALSE);
    gtk_widget_set_visible(gtk_overlay_get_child(GTK_OVERLAY(cell)), TRUE);
    gtk_widget_set_sensitive(cell, TRUE);
    const std::string text = title.value_or("");
    gtk_label_set_text(GTK_LABEL(label), text.c_str());
    // The width the row leaves the text: the list's, less the indentation and the mark.
    GtkWidget* list = gtk_widget_get_ancestor(cell, GTK_TYPE_LIST_VIEW);
    int width = list ? gtk_widget_get_width(list) : 0;
    if (width <= 0) width = 320;
    SetFont(label, FittingFontSize(label, text, width - kIndent - kMarkWidth - 6 - 2 * int(kRuleMargin)));
    gtk_widget_remove_css_class(label, selected ? "qx-picker-plain" : "qx-picker-selected");
    gtk_widget_add_css_class(label, selected ? "qx-picker-selected" : "qx-picker-plain");
    gtk_widget_set_opacity(static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(cell), "qx-mark")), selected ? 1 : 0);
    gtk_accessible_update_property(GTK_ACCESSIBLE(cell), GTK_ACCESSIBLE_PROPERTY_LABEL, text.c_str(), -1);
}

void ValueListPicker::bindDivider(GtkWidget* cell) {
    gtk_widget_set_visible(gtk_overlay_get_child(GTK_OVERLAY(cell)), FALSE);
    gtk_widget_set_visible(static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(cell), "qx-rule")), TRUE);
    gtk_widget_set_opacity(static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(cell), "qx-mark")), 0);
    gtk_label_set_text(GTK_LABEL(cellLabel(cell)), "");
    gtk_widget_set_sensitive(cell, FALSE);
    gtk_accessible_update_property(GTK_ACCESSIBLE(cell), GTK_ACCESSIBLE_PROPERTY_LABEL, "-", -1);
}

void ValueListPicker::reloadSelection(std::optional<long> row) {
    guint& announced = Announced(mRows);
    const guint now = guint(std::max(0L, rowCount())) + 2;
    const guint before = announced;
    announced = now;
    g_list_model_items_changed(mRows, 0, before, now);
    if (!row || *row < 0 || *row + 2 >= long(now)) return;
    GtkAdjustment* v = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(mScroller));
    const double page = gtk_adjustment_get_page_size(v);
    const double visible = page > 0 ? page : 216;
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
    g_list_model_items_changed(mRows, guint(row + 1), 1, 1);
}

std::optional<std::pair<long, long>> ValueListPicker::visibleRows() const {
    const long count = long(Announced(mRows)) - 2;
    GtkAdjustment* v = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(mScroller));
    const double shown = gtk_adjustment_get_page_size(v);
    if (count <= 0) return std::nullopt;
    const double page = shown > 0 ? shown : 216;
    // The rows start below the room above them.
    const double top = gtk_adjustment_get_value(v) - kRoom;
    const long first = std::clamp(long(std::floor(top / kRowHeight)), 0L, count - 1);
    const long last = std::clamp(long(std::ceil((top + page) / kRowHeight)) - 1, first, count - 1);
    return std::make_pair(first, last);
}

std::pair<int, int> ValueListPicker::popoverContentSize() const {
    const int width = gtk_widget_get_width(mList) > 0 ? gtk_widget_get_width(mList) : 320;
    return {width, 4 + int(std::max(rowCount(), 5L)) * kRowHeight};
}

}  // namespace Quarn
