#pragma once
// A date and time chooser: a calendar and hour and minute spin buttons, showing the date,
// the time, or both. Its value is a moment in milliseconds since 1970 in the local time
// zone's reading; each change by the user calls the changed callback (not the program's
// own setDate). With the selection indicator off the chosen day and time are dimmed.
//
// Threads: main thread only.

#include <gtk/gtk.h>

#include <functional>

namespace Quarn::Platform::UI {

class DateTimePicker {
public:
    enum Mode { kTime = 0, kDate = 1, kDateAndTime = 2 };

    explicit DateTimePicker(Mode mode);
    ~DateTimePicker();
    DateTimePicker(const DateTimePicker&) = delete;
    DateTimePicker& operator=(const DateTimePicker&) = delete;

    GtkWidget* view() const { return mView; }
    static DateTimePicker* FromView(GtkWidget* view);
    Mode mode() const { return mMode; }

    double date() const;  // milliseconds since 1970
    void setDate(double millis);
    void setSelectionIndicator(bool shown);
    bool selectionIndicator() const { return mIndicator; }
    void setChanged(std::function<void()> changed) { mChanged = std::move(changed); }
    GtkWidget* calendar() const { return mCalendar; }

private:
    void Changed();

    Mode mMode;
    GtkWidget* mView = nullptr;
    GtkWidget* mCalendar = nullptr;
    GtkWidget* mHour = nullptr;
    GtkWidget* mMinute = nullptr;
    bool mIndicator = true;
    int mQuiet = 0;
    std::function<void()> mChanged;
};

}  // namespace Quarn::Platform::UI
