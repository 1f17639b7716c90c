#include "Platform/UI/TableCell.h"

#include "Platform/UI/Views.h"

namespace Quarn::Platform::UI {
namespace {

uint32_t EventTime(GtkGesture* g) {
    GdkEvent* e = gtk_event_controller_get_current_event(GTK_EVENT_CONTROLLER(g));
    return e ? gdk_event_get_time(e) : 0;
}

}  // namespace

TableCell::TableCell(const std::string& text) {
    mRow = gtk_list_box_row_new();
    g_object_ref_sink(mRow);
    mBox = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_widget_set_margin_start(mBox, 10);
    gtk_widget_set_margin_end(mBox, 10);
    gtk_widget_set_margin_top(mBox, 6);
    gtk_widget_set_margin_bottom(mBox, 6);
    mLabel = gtk_label_new(nullptr);
    gtk_label_set_xalign(GTK_LABEL(mLabel), 0);
    gtk_widget_set_hexpand(mLabel, TRUE);
    gtk_box_append(GTK_BOX(mBox), mLabel);
    gtk_list_box_row_set_child(GTK_LIST_BOX_ROW(mRow), mBox);
    SetText(text);

    // Captured before the row's own handling, so a press is timed whatever the row does.
    GtkGesture* click = gtk_gesture_click_new();
    mClick = click;
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(click), GTK_PHASE_CAPTURE);
    g_signal_connect(click, "pressed", G_CALLBACK(+[](GtkGesture* g, int, double, double, gpointer self) {
                         static_cast<TableCell*>(self)->PressedAt(EventTime(g));
                     }),
                     this);
    g_signal_connect(click, "released", G_CALLBACK(+[](GtkGesture* g, int, double, double, gpointer self) {
                         static_cast<TableCell*>(self)->ReleasedAt(EventTime(g));
                     }),
                     this);
    gtk_widget_add_controller(mRow, GTK_EVENT_CONTROLLER(click));
}

TableCell::~TableCell() {
    // The row may outlive the cell in someone's hands: it no longer reports to it.
    g_signal_handlers_disconnect_by_data(mClick, this);
    if (GtkWidget* parent = gtk_widget_get_parent(mRow)) {
        if (GTK_IS_LIST_BOX(parent)) gtk_list_box_remove(GTK_LIST_BOX(parent), mRow);
    }
    g_object_unref(mRow);
}

void TableCell::SetText(const std::string& text) {
    gtk_label_set_text(GTK_LABEL(mLabel), text.c_str());
    SetAccessibleText(mRow, text);
}

void TableCell::SetAccessoryView(GtkWidget* view) {
    if (view == mAccessory) return;
    if (mAccessory) gtk_box_remove(GTK_BOX(mBox), mAccessory);
    mAccessory = view;
    if (view) gtk_box_append(GTK_BOX(mBox), view);
}

void TableCell::SetSelectionHighlight(bool on) { gtk_list_box_row_set_selectable(GTK_LIST_BOX_ROW(mRow), on); }

}  // namespace Quarn::Platform::UI
