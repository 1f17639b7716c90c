#pragma once
// A row of the shell's sectioned lists: its text, an accessory view at its end (an
// activity indicator, a switch), whether it highlights when selected, and how long the
// last press on it was held, timed by the events' own timestamps.

#include <gtk/gtk.h>

#include <string>

namespace Quarn::Platform::UI {

class TableCell {
public:
    explicit TableCell(const std::string& text = "");
    ~TableCell();
    TableCell(const TableCell&) = delete;
    TableCell& operator=(const TableCell&) = delete;

    // The row (a GtkListBoxRow), to add to a list.
    GtkWidget* Row() const { return mRow; }
    GtkWidget* TextLabel() const { return mLabel; }
    void SetText(const std::string& text);

    GtkWidget* AccessoryView() const { return mAccessory; }
    // Replaces the accessory (null removes it).
    void SetAccessoryView(GtkWidget* view);

    void SetSelectionHighlight(bool on);

    // Seconds between the last press and its release (0 until one ended).
    double HeldDownSeconds() const { return mHeldDownSeconds; }
    // What a press and release at these event times (milliseconds) record.
    void PressedAt(uint32_t ms) { mStartMs = ms; }
    void ReleasedAt(uint32_t ms) { mHeldDownSeconds = double(ms - mStartMs) / 1000.0; }

private:
    GtkWidget* mRow;
    GtkWidget* mBox;
    GtkWidget* mLabel;
    GtkWidget* mAccessory = nullptr;
    GtkGesture* mClick;  // owned by the row
    uint32_t mStartMs = 0;
    double mHeldDownSeconds = 0;
};

}  // namespace Quarn::Platform::UI
