#pragma once
// A row of the shell's sectioned lists: its text, an accessory view at its end (an
// activity indicator, a switch), whether it highlights when selected, and how long the
// last press on it was held, timed by the events' own timestamps. A press held past the
// list's double-click time gets no activation from the list, so the row activates itself
// after such a press unless the list did.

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

    // Back to the row as made, for another place in a list: no text, detail, picture or
    // accessory, sensitive, activatable and selectable, the label as made (no wrapping,
    // ellipsizing or style classes), no size asked, no press pending, and only the row's
    // own controller (those added since go).
    void PrepareForReuse();

    // A second, smaller line under the text (empty removes it), and a picture before the
    // text (null removes it; a new reference is taken).
    void SetDetailText(const std::string& text);
    std::string DetailText() const;
    void SetImage(GdkPaintable* picture);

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
    GtkWidget* mTexts = nullptr;   // the text and the detail, once there is a detail
    GtkWidget* mDetail = nullptr;
    GtkWidget* mImage = nullptr;
    guint mActivateLater = 0;
    double mPressX = 0, mPressY = 0;      // a long press's own activation, pending
    GtkGesture* mClick;  // owned by the row: the row's one controller as made
    uint32_t mStartMs = 0;
    double mHeldDownSeconds = 0;
};

}  // namespace Quarn::Platform::UI
