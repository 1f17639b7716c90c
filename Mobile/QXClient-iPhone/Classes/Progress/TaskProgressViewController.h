#pragma once
// The progress panel: a strip that slides up over the bottom of the application window
// while a long engine operation runs, with its message and live count, an optional second
// line, a bar (or a spinner when the extent is unknown) and a slide-to-cancel control.
// Its calls may come from any thread: they carry themselves out on the main thread, and
// only creation and updateProgressControls (so setShowProgress) wait for it.

#include <gtk/gtk.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/UI/Geometry.h"

namespace Quarn {

namespace Platform::UI {
class WindowOverlay;
}
class SlideToCancelControl;

class TaskProgressViewController : public std::enable_shared_from_this<TaskProgressViewController> {
public:
    static constexpr uint32_t kNoCancelControl = 0x1;
    static constexpr uint32_t kShowCountDone = 0x2;
    // The separator behind which placeholders a message lacks are appended.
    static constexpr const char* kPlaceholderSeparator = "\xEE\x80\x81";  // U+E001

    // Any thread: makes the panel on the main thread, shows it in the application window's
    // overlay and hides the input panel; null when there is no window to show it in.
    static std::shared_ptr<TaskProgressViewController> createAndPresent(
        const std::string& message, const std::optional<std::string>& supplementalMessage,
        const std::string& cancelMessage, bool showProgress, const std::optional<std::string>& textInsert,
        uint32_t options);
    // Where panels are shown; null for the application window's (tests show them in their own).
    static void SetPresentingOverlay(Platform::UI::WindowOverlay* overlay);

    ~TaskProgressViewController();
    TaskProgressViewController(const TaskProgressViewController&) = delete;
    TaskProgressViewController& operator=(const TaskProgressViewController&) = delete;

    // ---- any thread ----
    void setProgress(int64_t current, int64_t start, int64_t end);
    void setProgressMessage(const std::optional<std::string>& message);
    void setSupplementalMessage(const std::optional<std::string>& message);
    void setTextInsert(const std::optional<std::string>& insert);
    void setShowProgress(bool show);
    void updateProgressControls();
    void willRotateToInterfaceOrientation(int orientation, double duration);
    void didRotateFromInterfaceOrientation(int orientation);
    bool showProgress() const { return mShowProgress.load(); }
    // The message as given.
    std::optional<std::string> progressMessage() const;
    bool isCancelled() const { return mIsCancelled.load(); }
    // Told on the main thread when the user cancels.
    std::function<void()> didCancel;

    // ---- main thread ----
    void dismiss();
    GtkWidget* view() const { return mView; }
    SlideToCancelControl* cancelControl() const { return mCancelControl; }
    // The message filled with the count and the text insert.
    static std::string FormatMessage(const std::string& prepared, int64_t count, const std::string& insert);
    // The message with the placeholders it lacks appended behind the separator.
    static std::string PrepareMessage(const std::string& message);
    // The bar's fraction for (current, start, end).
    static double Fraction(int64_t current, int64_t start, int64_t end);
    double barFraction() const;
    Platform::UI::Rect onScreenFrame() const;

private:
    TaskProgressViewController() = default;
    bool load(Platform::UI::WindowOverlay* overlay);
    void viewDidLoad();
    void applyProgress(int64_t current, int64_t start, int64_t end);
    void applyProgressMessage();
    void applySupplementalMessage();
    void applyProgressControls();
    void enableSupplemental(bool enable, bool animated);
    void computeBoundsWithOrientation(int orientation);
    void rotateToOrientation(int orientation);
    void moveTo(Platform::UI::Point centre, double seconds);
    void placeAt(Platform::UI::Point centre);
    // The frame of a subview as the interface file and the panel's moves set it.
    Platform::UI::Rect subviewFrame(GtkWidget* view) const;
    double overlayWidth() const;
    void runOnMain(std::function<void(TaskProgressViewController&)> call, bool wait);

    Platform::UI::WindowOverlay* mOverlay = nullptr;
    GtkBuilder* mBuilder = nullptr;
    GtkWidget* mView = nullptr;
    GtkWidget* mProgressLabel = nullptr;
    GtkWidget* mSupplementalLabel = nullptr;
    GtkWidget* mProgressView = nullptr;
    GtkWidget* mSpinnerView = nullptr;
    GtkWidget* mCancelArea = nullptr;
    SlideToCancelControl* mCancelControl = nullptr;

    mutable std::mutex mTextLock;  // the texts below, set on any thread
    std::optional<std::string> mTextInsert;
    std::optional<std::string> mOriginalMessage;
    std::optional<std::string> mPreparedMessage;
    std::optional<std::string> mSupplementalMessage;
    std::string mCancelMessage;

    std::atomic<bool> mIsCancelled{false};
    std::atomic<bool> mShowProgress{false};
    uint32_t mOptions = 0;
    bool mLoaded = false;
    bool mDismissed = false;
    double mHeight = 0;
    Platform::UI::Point mOffScreen, mOnScreen, mCentre;
};

}  // namespace Quarn
