/*
 * Shows a calendar and two spin buttons whose widgets are themselves the stored value: setDate
 * spreads a moment over them and date() puts it together again. User edits arrive through one
 * shared handler, Changed, which calls the callback unless setDate is at work. The picker's
 * address is kept on its outer widget, so FromView can lead back from the widget to the object.
 */
#include "Platform/UI/DateTimePicker.h"

#include <cmath>

namespace Quarn::Platform::UI {

namespace {

constexpr const char* kPickerKey = "qx-date-time-picker";

void InstallStyles() {
    // The style sheet applies to the whole display, so a single installation serves all pickers.
    // Its selectors start from classes set on the picker's box and leave other calendars alone.
    static bool installed = false;
    if (installed) return;
    installed = true;
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css,
                                    ".qx-date-picker { background: white; }"
                                    ".qx-no-indicator calendar > grid > label.day-number:selected,"
                                    ".qx-no-indicator calendar:selected { background: transparent; color: inherit; }"
                                    ".qx-no-indicator spinbutton { color: alpha(currentColor, 0.4); }",
                                    -1);
    gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(css),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
}

GtkWidget* Spin(int upper, const char* name) {
    GtkWidget* spin = gtk_spin_button_new_with_range(0, upper, 1);
    // Wrapping turns 59 into 0 and back, but the fields are independent: a minute that wraps does
    // not move the hour.
    gtk_spin_button_set_wrap(GTK_SPIN_BUTTON(spin), TRUE);
    gtk_spin_button_set_numeric(GTK_SPIN_BUTTON(spin), TRUE);
    gtk_widget_set_name(spin, name);
    gtk_widget_set_valign(spin, GTK_ALIGN_CENTER);
    return spin;
}

}  // namespace

DateTimePicker::DateTimePicker(Mode mode) : mMode(mode) {
    InstallStyles();
    mView = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    g_object_ref_sink(mView);
    gtk_widget_set_name(mView, "DateTimePicker");
    gtk_widget_add_css_class(mView, "qx-date-picker");
    gtk_widget_set_halign(mView, GTK_ALIGN_FILL);
    g_object_set_data(G_OBJECT(mView), kPickerKey, this);
    mCalendar = gtk_calendar_new();
    gtk_widget_set_name(mCalendar, "Calendar");
    gtk_widget_set_hexpand(mCalendar, TRUE);
    // All three inputs are made whatever the mode, which only decides which are shown. So date()
    // and setDate() need not ask: a picker showing only the date keeps the hour and minute of the
    // last setDate in its result, and one showing only the time keeps the day.
    mHour = Spin(23, "Hour");
    mMinute = Spin(59, "Minute");
    if (mode != kTime) gtk_box_append(GTK_BOX(mView), mCalendar);
    if (mode != kDate) {
        GtkWidget* time = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
        gtk_widget_set_hexpand(time, mode == kTime);
        gtk_widget_set_halign(time, GTK_ALIGN_CENTER);
        gtk_box_append(GTK_BOX(time), mHour);
        gtk_box_append(GTK_BOX(time), gtk_label_new(":"));
        gtk_box_append(GTK_BOX(time), mMinute);
        gtk_box_append(GTK_BOX(mView), time);
    }
    auto changed = +[](GObject*, gpointer self) { static_cast<DateTimePicker*>(self)->Changed(); };
    g_signal_connect(mCalendar, "day-selected", G_CALLBACK(changed), this);
    g_signal_connect(mHour, "value-changed", G_CALLBACK(changed), this);
    g_signal_connect(mMinute, "value-changed", G_CALLBACK(changed), this);
    // The clock gives microseconds; dividing by 1000 gives the milliseconds setDate takes. The
    // picker thus starts at the present, to the minute.
    setDate(double(g_get_real_time() / 1000));
}

DateTimePicker::~DateTimePicker() {
    // Someone else may still hold the widget, and FromView must then give null, not a dangling
    // pointer.
    g_object_set_data(G_OBJECT(mView), kPickerKey, nullptr);
    if (GtkWidget* parent = gtk_widget_get_parent(mView)) {
        // An overlay keeps its own record of its overlay children, so it has to do the removing
        // itself. The reference held here keeps the view alive until the last line.
        if (GTK_IS_OVERLAY(parent)) gtk_overlay_remove_overlay(GTK_OVERLAY(parent), mView);
        else gtk_widget_unparent(mView);
    }
    g_object_unref(mView);
}

DateTimePicker* DateTimePicker::FromView(GtkWidget* view) {
    return view ? static_cast<DateTimePicker*>(g_object_get_data(G_OBJECT(view), kPickerKey)) : nullptr;
}

void DateTimePicker::Changed() {
    if (mQuiet == 0 && mChanged) mChanged();
}

// The seconds are always given as 0, so a value may come back smaller than it was set: in UTC,
// setDate(90000) shows 00:01 and date() returns 60000.
double DateTimePicker::date() const {
    GDateTime* day = gtk_calendar_get_date(GTK_CALENDAR(mCalendar));
    GDateTime* moment = g_date_time_new_local(g_date_time_get_year(day), g_date_time_get_month(day),
                                              g_date_time_get_day_of_month(day),
                                              gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(mHour)),
                                              gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(mMinute)), 0);
    const double millis = double(g_date_time_to_unix(moment)) * 1000;
    g_date_time_unref(moment);
    g_date_time_unref(day);
    return millis;
}

void DateTimePicker::setDate(double millis) {
    // Setting the three inputs can emit up to three change signals, with half-updated values in
    // between. Changed stays quiet while this count is above zero.
    ++mQuiet;
    // Rounds down, also before 1970: -1500 becomes second -2, where plain truncation would give
    // -1. If GLib can't represent the moment, the inputs stay as they were.
    GDateTime* moment = g_date_time_new_from_unix_local(gint64(std::floor(millis / 1000)));
    if (moment) {
        gtk_calendar_select_day(GTK_CALENDAR(mCalendar), moment);
        gtk_spin_button_set_value(GTK_SPIN_BUTTON(mHour), g_date_time_get_hour(moment));
        gtk_spin_button_set_value(GTK_SPIN_BUTTON(mMinute), g_date_time_get_minute(moment));
        g_date_time_unref(moment);
    }
    --mQuiet;
}

// Affects the look only: the style class dims the selection, while date() and the callback work as
// before.
void DateTimePicker::setSelectionIndicator(bool shown) {
    mIndicator = shown;
    if (shown) gtk_widget_remove_css_class(mView, "qx-no-indicator");
    else gtk_widget_add_css_class(mView, "qx-no-indicator");
}

}  // namespace Quarn::Platform::UI
