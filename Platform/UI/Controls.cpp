/*
 * Builds labelled buttons, a segmented control and a toolbar out of plain GTK widgets. The two
 * classes hold a strong reference to their outer box, so it lives at least as long as they do,
 * whether or not it has a parent. Segment clicks come in through the "toggled" signal, which
 * updates the selection and then tells onChange; selections set by the program go round that path.
 */
#include "Platform/UI/Controls.h"

#include "Platform/UI/Views.h"

namespace Quarn::Platform::UI {

GtkWidget* MakeButton(const std::string& text, int tag, std::function<void()> clicked, const std::string& icon) {
    GtkWidget* b = icon.empty() ? gtk_button_new_with_label(text.c_str()) : gtk_button_new_from_icon_name(icon.c_str());
    // A tag of 0 means no tag and is not stored.
    if (tag) SetTag(b, tag);
    SetAccessibleText(b, text);
    if (!icon.empty()) gtk_widget_set_tooltip_text(b, text.c_str());
    if (clicked) {
        // The button's signal connection owns this copy of the callback; the destroy notify
        // deletes it when the connection goes, so callers needn't keep anything alive.
        auto* handler = new std::function<void()>(std::move(clicked));
        g_signal_connect_data(b, "clicked", G_CALLBACK(+[](GtkButton*, gpointer f) { (*static_cast<std::function<void()>*>(f))(); }),
                              handler, [](gpointer f, GClosure*) { delete static_cast<std::function<void()>*>(f); },
                              GConnectFlags(0));
    }
    return b;
}

SegmentedControl::SegmentedControl(const std::vector<std::string>& titles) {
    mBox = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    g_object_ref_sink(mBox);
    gtk_widget_add_css_class(mBox, "linked");
    for (const std::string& t : titles) {
        GtkWidget* b = gtk_toggle_button_new_with_label(t.c_str());
        SetAccessibleText(b, t);
        // Joining the first button's group makes GTK release the old segment when another is
        // pressed.
        if (!mButtons.empty()) gtk_toggle_button_set_group(GTK_TOGGLE_BUTTON(b), GTK_TOGGLE_BUTTON(mButtons[0]));
        g_signal_connect(b, "toggled", G_CALLBACK(+[](GtkToggleButton* button, gpointer self) {
                             auto* me = static_cast<SegmentedControl*>(self);
                             // Moving from segment 0 to 2 emits "toggled" for both buttons. The
                             // one going off is ignored here, so onChange runs once, with 2.
                             if (!gtk_toggle_button_get_active(button) || me->mSetting) return;
                             for (size_t i = 0; i < me->mButtons.size(); ++i)
                                 if (me->mButtons[i] == GTK_WIDGET(button)) me->mSelected = int(i);
                             if (me->onChange) me->onChange(me->mSelected);
                         }),
                         this);
        gtk_box_append(GTK_BOX(mBox), b);
        mButtons.push_back(b);
    }
}

SegmentedControl::~SegmentedControl() {
    // The box may outlive this object if a parent still holds it, so the handlers carrying this
    // pointer must go first.
    for (GtkWidget* b : mButtons) g_signal_handlers_disconnect_by_data(b, this);
    g_object_unref(mBox);
}

// The flag keeps the handler silent, so mSelected is set here by hand and onChange isn't called.
// An index out of range, such as -1 or 3 with three segments, clears the selection.
void SegmentedControl::SetSelectedSegmentIndex(int index) {
    mSetting = true;
    if (index >= 0 && size_t(index) < mButtons.size()) {
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(mButtons[size_t(index)]), TRUE);
        mSelected = index;
    } else {
        for (GtkWidget* b : mButtons) gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(b), FALSE);
        mSelected = -1;
    }
    mSetting = false;
}

void SegmentedControl::SetEnabled(int index, bool enabled) {
    if (index >= 0 && size_t(index) < mButtons.size()) gtk_widget_set_sensitive(mButtons[size_t(index)], enabled);
}

Toolbar::Toolbar() {
    mBar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    g_object_ref_sink(mBar);
    gtk_widget_add_css_class(mBar, "toolbar");
}

Toolbar::~Toolbar() { g_object_unref(mBar); }

void Toolbar::AddItem(GtkWidget* item) { gtk_box_append(GTK_BOX(mBar), item); }

void Toolbar::AddFlexibleSpace() {
    GtkWidget* space = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    // Only the spacer asks for spare width; with two of them the spare width is shared.
    gtk_widget_set_hexpand(space, TRUE);
    gtk_box_append(GTK_BOX(mBar), space);
}

GtkWidget* Toolbar::ItemWithTag(int tag) const { return ChildWithTag(mBar, tag); }

}  // namespace Quarn::Platform::UI
