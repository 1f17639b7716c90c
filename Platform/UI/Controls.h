#pragma once
// The shell's controls and bars, each labelled for assistive tools by its text:
//  - buttons with a text or an icon, and a tag;
//  - a segmented control: linked toggle buttons of which one at a time is selected;
//  - a toolbar: a row of items found by tag.

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

namespace Quarn::Platform::UI {

// A button with the text (or, with an icon name, the icon and the text as its name).
GtkWidget* MakeButton(const std::string& text, int tag, std::function<void()> clicked, const std::string& icon = "");

class SegmentedControl {
public:
    explicit SegmentedControl(const std::vector<std::string>& titles);
    ~SegmentedControl();
    SegmentedControl(const SegmentedControl&) = delete;
    SegmentedControl& operator=(const SegmentedControl&) = delete;

    GtkWidget* Widget() const { return mBox; }
    // -1 when none is selected.
    int SelectedSegmentIndex() const { return mSelected; }
    void SetSelectedSegmentIndex(int index);
    void SetEnabled(int index, bool enabled);
    // Told the new index when the user picks a segment.
    std::function<void(int)> onChange;

private:
    GtkWidget* mBox;
    std::vector<GtkWidget*> mButtons;
    int mSelected = -1;
    bool mSetting = false;
};

class Toolbar {
public:
    Toolbar();
    ~Toolbar();
    Toolbar(const Toolbar&) = delete;
    Toolbar& operator=(const Toolbar&) = delete;

    GtkWidget* Widget() const { return mBar; }
    // Adds an item at the end; a flexible space pushes the items after it to the end.
    void AddItem(GtkWidget* item);
    void AddFlexibleSpace();
    // The first item with the tag, or null.
    GtkWidget* ItemWithTag(int tag) const;

private:
    GtkWidget* mBar;
};

}  // namespace Quarn::Platform::UI
