#pragma once
// Short questions to the user from any thread: an alert with a title, a message, up to two
// text fields and its buttons, laid out by its own rules over the window and answered by
// the index of the button pressed (or of the time-out's button).

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/UI/Geometry.h"

namespace Quarn {

class UIThreadRunner;
namespace Platform::UI {
class WindowOverlay;
}

// What the layout is given: the superview's size (absent before the alert has one), the
// keyboard's height, the orientation, the labels' heights for a width (measured in their
// fonts and capped at the line limit), the fields' and buttons' heights.
struct AlertLayoutInput {
    std::optional<Platform::UI::Size> superview;
    double keyboardHeight = 0;
    int orientation = 1;
    std::vector<std::string> labels;  // title, then message
    // Height of label i within the width and line limit.
    std::function<double(size_t index, double width, int lineLimit)> labelHeight;
    std::vector<double> fieldHeights;
    std::vector<double> buttonHeights;  // in layout order: the cancel button last
    bool buttonsAreWide = false;
};

struct AlertLayout {
    double margin = 0;
    Platform::UI::Rect bounds;       // (0, 0, W, H)
    Platform::UI::Point center;      // in the superview
    std::vector<Platform::UI::Rect> labels, fields, buttons;  // in the alert
};

AlertLayout LayoutAlert(const AlertLayoutInput& input);

class InputAlertView;

class ModalAlertDelegate {
public:
    ModalAlertDelegate(float timeout, int timeoutButton) : timeout(timeout), timeoutButton(timeoutButton) {}
    virtual ~ModalAlertDelegate() = default;
    void presentAlertView(InputAlertView& alert);
    void dismissAlertView(InputAlertView& alert);
    // A delegate that acts on the answer extends this; the base ends the modal state.
    virtual void alertViewWillDismissWithButtonIndex(InputAlertView& alert, int index);

    int buttonClickedIndex = 0;
    float timeout;
    int timeoutButton;
    UIThreadRunner* threadRunner = nullptr;

private:
    unsigned mTimeoutSource = 0;
};

class InputAlertView {
public:
    // Any thread: the views are made on the main thread. A missing cancel title leaves
    // the buttons' indices to the other titles from 0.
    InputAlertView(const std::string& title, const std::string& message, const std::optional<std::string>& cancelTitle,
                   const std::vector<std::string>& otherTitles);
    ~InputAlertView();
    InputAlertView(const InputAlertView&) = delete;
    InputAlertView& operator=(const InputAlertView&) = delete;

    // Null when two fields exist already. Any thread.
    GtkWidget* addTextFieldWithValue(const std::string& value, const std::string& placeholder);
    GtkWidget* addIntegerFieldWithValue(int64_t value);

    // Main thread.
    void show();
    void dismissWithClickedButtonIndex(int index, bool animated);
    void myResignFirstResponder();
    // Whether the field (or the text view inside it) has the window's focus.
    static bool fieldHasFocus(GtkWidget* field);

    int cancelButtonIndex() const { return mCancelIndex; }
    int numberOfButtons() const { return int(mButtons.size()); }
    bool buttonsAreWide = false;
    ModalAlertDelegate* delegate = nullptr;
    GtkWidget* widget() const { return mStage; }
    const std::vector<GtkWidget*>& fields() const { return mFields; }
    // The last layout.
    const AlertLayout& layout() const { return mLayout; }
    // Lays out again, as a rotation or the keyboard does.
    void setNeedsLayout();

    // Where alerts are presented: the application's window overlay unless another is set.
    static void SetPresentingOverlay(Platform::UI::WindowOverlay* overlay);
    static Platform::UI::WindowOverlay* PresentingOverlay();
    // The alerts shown, the most recent last.
    static std::vector<InputAlertView*>& alertStack();

private:
    friend struct AlertLayoutAccess;
    std::vector<GtkWidget*> LayoutButtonOrder() const;
    void layoutSubviews(int width, int height, bool haveSuperview);

    GtkWidget* mStage = nullptr;       // the full-window layer the alert sits in
    GtkWidget* mBackground = nullptr;  // the rounded dark ground
    std::vector<GtkWidget*> mLabels;
    std::vector<GtkWidget*> mButtons;  // in creation order: the cancel button first
    std::vector<GtkWidget*> mFields;
    int mCancelIndex = -1;
    bool mShown = false;
    AlertLayout mLayout;
    std::vector<int> mObservers;
};

// Shows the alert and waits for its answer: from the engine thread through a thread
// runner, on the main thread in nested passes of a quarter second. A time-out of 0 has none.
int RunModalAlertWithTimeout(InputAlertView& alert, float timeout, int timeoutButton);
int RunModalAlert(InputAlertView& alert);

// 2 for the second title's button (the cancel position when present), 1 for the first,
// 3 for the third (and for an index beyond the buttons).
int DoConfirmAlert(const std::string& title, const std::string& message, const std::optional<std::string>& second,
                   const std::optional<std::string>& first, const std::optional<std::string>& third);
// True for minimum <= value <= maximum; otherwise an out-of-range alert, then false.
bool DoRangeValidation(int64_t value, int64_t minimum, int64_t maximum);
// The localized "ErrorOutOfRange" with the bounds in place of its two integer conversions.
std::string OutOfRangeMessage(int64_t minimum, int64_t maximum);

}  // namespace Quarn
