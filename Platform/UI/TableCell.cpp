/*
 * Builds a list row from a box holding an optional picture, the text, an optional detail line and
 * an optional accessory, and times the presses on it. The click gesture feeds PressedAt and
 * ReleasedAt; the release of a long, still press queues an idle callback that emits row-activated
 * on the parent list, unless the row was marked as activated since the press. The cell owns a
 * reference to the row, which may sit in a list meanwhile. PrepareForReuse and the destructor both
 * cancel the queued callback, as it holds a bare pointer to the cell.
 */
#include "Platform/UI/TableCell.h"

#include <cmath>
#include <vector>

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
    // Takes over the floating reference, so the row survives leaving a list while the cell lives.
    g_object_ref_sink(mRow);
    mBox = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_widget_set_margin_start(mBox, 10);
    gtk_widget_set_margin_end(mBox, 10);
    gtk_widget_set_margin_top(mBox, 6);
    gtk_widget_set_margin_bottom(mBox, 6);
    mLabel = gtk_label_new(nullptr);
    gtk_label_set_xalign(GTK_LABEL(mLabel), 0);
    // The label takes the spare width, which pushes an accessory to the row's end.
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
    g_signal_connect(click, "pressed", G_CALLBACK(+[](GtkGesture*, int, double x, double y, gpointer d) {
                         auto* self = static_cast<TableCell*>(d);
                         // Forgets the activation of an earlier press, so that a mark found after
                         // the release belongs to this one.
                         g_object_set_data(G_OBJECT(self->mRow), "qx-activated", nullptr);
                         self->mPressX = x;
                         self->mPressY = y;
                     }),
                     this);
    g_signal_connect(click, "released", G_CALLBACK(+[](GtkGesture* g, int, double x, double y, gpointer d) {
                         auto* self = static_cast<TableCell*>(d);
                         self->ReleasedAt(EventTime(g));
                         // A drag (a swipe) is no press of the row.
                         if (std::abs(x - self->mPressX) > 8 || std::abs(y - self->mPressY) > 8) return;
                         GtkSettings* settings = gtk_widget_get_settings(self->mRow);
                         int doubleClick = 400;
                         if (settings) g_object_get(settings, "gtk-double-click-time", &doubleClick, nullptr);
                         // With the time at 400 ms, a press of 0.3 s gives 300 and stops here,
                         // while one of 0.5 s gives 500 and goes on. A nonzero mActivateLater
                         // means a callback is queued already.
                         if (self->mHeldDownSeconds * 1000 < doubleClick || self->mActivateLater) return;
                         // After the list's own handling of the release: activate unless it did.
                         self->mActivateLater = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, +[](gpointer d) -> gboolean {
                             auto* me = static_cast<TableCell*>(d);
                             // Cleared before the signal goes out: a handler may reuse or destroy
                             // the cell, and both would remove the source by this id. For the same
                             // reason nothing of the cell is used after the emission.
                             me->mActivateLater = 0;
                             GtkWidget* list = gtk_widget_get_parent(me->mRow);
                             // The row may have left its list by the time this runs; its parent is
                             // then null and the type check fails.
                             if (!g_object_get_data(G_OBJECT(me->mRow), "qx-activated") && GTK_IS_LIST_BOX(list) &&
                                 gtk_widget_is_sensitive(me->mRow))
                                 g_signal_emit_by_name(list, "row-activated", me->mRow);
                             return G_SOURCE_REMOVE;
                         }, self, nullptr);
                     }),
                     this);
    // Works on the row alone and carries no pointer to the cell, so it can stay connected when the
    // destructor cuts the gesture's handlers.
    g_signal_connect(mRow, "activate", G_CALLBACK(+[](GtkListBoxRow* row, gpointer) {
                         g_object_set_data(G_OBJECT(row), "qx-activated", GINT_TO_POINTER(1));
                     }),
                     nullptr);
    gtk_widget_add_controller(mRow, GTK_EVENT_CONTROLLER(click));
}

TableCell::~TableCell() {
    // The row may outlive the cell in someone's hands: it no longer reports to it.
    g_signal_handlers_disconnect_by_data(mClick, this);
    if (mActivateLater) g_source_remove(mActivateLater);
    // A list holds its own reference to the row, so dropping ours alone would leave the row
    // standing there.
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
    // Setting the same view again has to stop here: removing it could drop its last reference
    // before it is appended.
    if (view == mAccessory) return;
    if (mAccessory) gtk_box_remove(GTK_BOX(mBox), mAccessory);
    mAccessory = view;
    if (view) gtk_box_append(GTK_BOX(mBox), view);
}

void TableCell::SetDetailText(const std::string& text) {
    if (!mDetail) {
        if (text.empty()) return;
        mTexts = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
        gtk_widget_set_hexpand(mTexts, TRUE);
        // Held across the move, as the box's reference may be the label's last.
        g_object_ref(mLabel);
        gtk_box_remove(GTK_BOX(mBox), mLabel);
        gtk_box_append(GTK_BOX(mTexts), mLabel);
        g_object_unref(mLabel);
        mDetail = gtk_label_new(nullptr);
        gtk_label_set_xalign(GTK_LABEL(mDetail), 0);
        gtk_widget_add_css_class(mDetail, "caption");
        gtk_widget_add_css_class(mDetail, "dim-label");
        gtk_box_append(GTK_BOX(mTexts), mDetail);
        // With no picture mImage is null, which puts the texts first; either way they stay ahead
        // of an accessory.
        gtk_box_insert_child_after(GTK_BOX(mBox), mTexts, mImage);
    }
    gtk_label_set_text(GTK_LABEL(mDetail), text.c_str());
    gtk_widget_set_visible(mDetail, !text.empty());
}

std::string TableCell::DetailText() const { return mDetail ? gtk_label_get_text(GTK_LABEL(mDetail)) : ""; }

void TableCell::SetImage(GdkPaintable* picture) {
    if (mImage) {
        gtk_box_remove(GTK_BOX(mBox), mImage);
        mImage = nullptr;
    }
    if (!picture) return;
    mImage = gtk_image_new_from_paintable(picture);
    gtk_image_set_pixel_size(GTK_IMAGE(mImage), 32);
    gtk_box_prepend(GTK_BOX(mBox), mImage);
}

void TableCell::PrepareForReuse() {
    // The queued activation was meant for the old content and must not reach what the row shows
    // next.
    if (mActivateLater) {
        g_source_remove(mActivateLater);
        mActivateLater = 0;
    }
    gtk_event_controller_reset(GTK_EVENT_CONTROLLER(mClick));
    mStartMs = 0;
    mHeldDownSeconds = 0;
    g_object_set_data(G_OBJECT(mRow), "qx-activated", nullptr);
    // Gathered first and removed afterwards, as removing while walking the model would shift its
    // items. The row's own reference keeps each controller alive after the unref in the loop.
    std::vector<GtkEventController*> added;
    GListModel* controllers = gtk_widget_observe_controllers(mRow);
    for (guint i = 0, n = g_list_model_get_n_items(controllers); i < n; ++i) {
        auto* controller = GTK_EVENT_CONTROLLER(g_list_model_get_item(controllers, i));
        if (controller != GTK_EVENT_CONTROLLER(mClick)) added.push_back(controller);
        g_object_unref(controller);
    }
    g_object_unref(controllers);
    for (GtkEventController* controller : added) gtk_widget_remove_controller(mRow, controller);
    SetAccessoryView(nullptr);
    SetImage(nullptr);
    if (mTexts) {
        // The label goes back where it was made, straight in the row's box.
        g_object_ref(mLabel);
        gtk_box_remove(GTK_BOX(mTexts), mLabel);
        // The detail label goes with its box, so both pointers are cleared below and the next
        // SetDetailText builds them anew.
        gtk_box_remove(GTK_BOX(mBox), mTexts);
        gtk_box_prepend(GTK_BOX(mBox), mLabel);
        g_object_unref(mLabel);
        mTexts = nullptr;
        mDetail = nullptr;
    }
    GtkLabel* label = GTK_LABEL(mLabel);
    gtk_label_set_xalign(label, 0);
    gtk_label_set_wrap(label, FALSE);
    gtk_label_set_lines(label, -1);
    gtk_label_set_ellipsize(label, PANGO_ELLIPSIZE_NONE);
    const char* noClasses[] = {nullptr};
    gtk_widget_set_css_classes(mLabel, noClasses);
    gtk_widget_set_hexpand(mLabel, TRUE);
    gtk_widget_set_sensitive(mLabel, TRUE);
    gtk_widget_set_sensitive(mRow, TRUE);
    gtk_widget_set_size_request(mRow, -1, -1);
    gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(mRow), TRUE);
    gtk_list_box_row_set_selectable(GTK_LIST_BOX_ROW(mRow), TRUE);
    SetText("");
}

void TableCell::SetSelectionHighlight(bool on) { gtk_list_box_row_set_selectable(GTK_LIST_BOX_ROW(mRow), on); }

}  // namespace Quarn::Platform::UI
