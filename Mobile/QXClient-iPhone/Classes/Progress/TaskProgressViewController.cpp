/*
 * Builds a GTK strip from an interface description, slides it over an edge of a window overlay and
 * keeps its label and its bar or spinner current while an operation runs. Setters first store what
 * they are given, texts under mTextLock and the bar flag in an atomic, and then have an apply step
 * read the stored value on the main thread. Those apply steps do nothing until viewDidLoad sets
 * mLoaded, so values set earlier are picked up there. Placement runs through mCentre and mHeight:
 * computeBoundsWithOrientation works out the height and the two resting centres, an animation
 * changes mCentre, and the overlay asks for the resulting rectangle. dismiss slides the strip out
 * before taking it off the overlay.
 */
#include "Mobile/QXClient-iPhone/Classes/Progress/TaskProgressViewController.h"

#include <cmath>
#include <vector>

#include "Mobile/QXClient-iPhone/Classes/App/MainThread.h"
#include "Mobile/QXClient-iPhone/Classes/App/QXClientAppDelegate.h"
#include "Mobile/QXClient-iPhone/Classes/Progress/SlideToCancelControl.h"
#include "Platform/UI/Animation.h"
#include "Platform/UI/Resources.h"
#include "Platform/UI/Screens.h"

namespace Quarn {

using Platform::UI::Point;
using Platform::UI::Rect;

namespace {

// The slide in and out, and the second line's moves.
constexpr double kDefaultAnimation = 0.3;
// Both placeholders are exactly four bytes long, which FormatMessage relies on when it compares
// and skips; one of another length needs those numbers changed too.
constexpr const char* kCountPlaceholder = "%1$@";
constexpr const char* kInsertPlaceholder = "%2$@";

// Not owned. It is read while a panel is being created, and the panel then keeps its own pointer,
// so a change affects later panels only.
Platform::UI::WindowOverlay* gPresentingOverlay = nullptr;

// The flag has no lock, so this belongs on the main thread; load calls it there. Without the flag
// each new panel would add another provider to the display.
void InstallStyle() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css,
                                    ".qx-task-progress { background: rgba(24,24,28,0.94); }"
                                    ".qx-task-progress label { color: white; }",
                                    -1);
    gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(css),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The display holds its own reference to the provider, so the local one can go.
    g_object_unref(css);
}

}  // namespace

void TaskProgressViewController::SetPresentingOverlay(Platform::UI::WindowOverlay* overlay) { gPresentingOverlay = overlay; }

std::shared_ptr<TaskProgressViewController> TaskProgressViewController::createAndPresent(
    const std::string& message, const std::optional<std::string>& supplementalMessage, const std::string& cancelMessage,
    bool showProgress, const std::optional<std::string>& textInsert, uint32_t options) {
    // The constructor is private, which rules out make_shared. A shared_ptr must own the panel
    // before load runs, because load takes a weak reference to it for the cancel callback.
    std::shared_ptr<TaskProgressViewController> panel(new TaskProgressViewController());
    bool loaded = false;
    // The work captures the arguments and locals by reference, which holds only because the call
    // waits for it to finish.
    PerformOnMainThread(
        [&] {
            Platform::UI::WindowOverlay* overlay =
                gPresentingOverlay ? gPresentingOverlay : (gAppDelegate ? gAppDelegate->overlay() : nullptr);
            if (!overlay) return;
            // The values go in before load, since viewDidLoad reads them. The apply steps these
            // setters trigger return at once, as mLoaded is still false.
            panel->setProgressMessage(message);
            panel->setTextInsert(textInsert);
            panel->setSupplementalMessage(supplementalMessage);
            panel->mCancelMessage = cancelMessage;
            panel->mOptions = options;
            panel->setShowProgress(showProgress);
            loaded = panel->load(overlay);
            // The window view's input panel goes when it arrives with the window view.
        },
        true);
    // Null covers a failed load as well as a missing overlay.
    return loaded ? panel : nullptr;
}

TaskProgressViewController::~TaskProgressViewController() {
    // Copied to locals because release may run after this object is gone.
    GtkWidget* view = mView;
    GtkBuilder* builder = mBuilder;
    // Once dismissed, removal from the overlay is left to the last step of dismiss.
    Platform::UI::WindowOverlay* overlay = mDismissed ? nullptr : mOverlay;
    if (!view && !builder) return;
    // The views go on the main thread, whichever thread let go of the panel last.
    auto release = [view, builder, overlay] {
        // Taken off the overlay before the reference is dropped, so the view is still alive while
        // it is being removed.
        if (overlay && view) overlay->RemovePlaced(view);
        if (view) g_object_unref(view);
        if (builder) g_object_unref(builder);
    };
    if (IsMainThread())
        release();
    else
        PerformOnMainThread(release, false);
}

// On the main thread the call runs at once, whatever wait says, and so may run ahead of calls
// another thread has already queued. From other threads it is queued, and wait decides whether the
// caller blocks.
void TaskProgressViewController::runOnMain(std::function<void(TaskProgressViewController&)> call, bool wait) {
    if (IsMainThread()) {
        call(*this);
        return;
    }
    // The queued call shares ownership, so the panel cannot be destroyed before it has run.
    std::shared_ptr<TaskProgressViewController> self = shared_from_this();
    PerformOnMainThread([self, call = std::move(call)] { call(*self); }, wait);
}

bool TaskProgressViewController::load(Platform::UI::WindowOverlay* overlay) {
    mBuilder = Platform::UI::LoadInterface("TaskProgressView");
    if (!mBuilder) return false;
    // A name the interface lacks gives null, which the cast passes through and the test below
    // catches.
    auto object = [this](const char* name) { return GTK_WIDGET(gtk_builder_get_object(mBuilder, name)); };
    mView = object("view");
    mProgressLabel = object("progressLabel");
    mSupplementalLabel = object("supplementalLabel");
    mProgressView = object("progressView");
    mSpinnerView = object("spinnerView");
    mCancelArea = object("cancelControl");
    if (!mView || !mProgressLabel || !mSupplementalLabel || !mProgressView || !mSpinnerView || !mCancelArea) return false;
    // A reference of the panel's own keeps the view alive after the overlay lets it go; the
    // destructor gives it back.
    g_object_ref(mView);
    InstallStyle();
    mOverlay = overlay;
    // The strip spans the window: the rows widen with it, the spinner stays in the middle.
    const double width = overlay->Bounds().width;
    for (GtkWidget* row : {mProgressLabel, mSupplementalLabel, mProgressView, mCancelArea}) {
        int w = 0, h = 0;
        gtk_widget_get_size_request(row, &w, &h);
        const Rect f = subviewFrame(row);
        // The left inset is repeated on the right: a row at x 20 in a window 400 wide becomes 360
        // wide. A window narrower than both insets gives 0 instead of a negative width, and the
        // requested height is kept.
        gtk_widget_set_size_request(row, std::max(0, int(width - 2 * f.x)), h);
    }
    const Rect spinner = subviewFrame(mSpinnerView);
    // Whole points keep the spinner off half pixels: a width of 400 and a spinner of 37 give
    // 181.5, placed at 182.
    gtk_fixed_move(GTK_FIXED(mView), mSpinnerView, std::round((width - spinner.width) / 2), spinner.y);
    mCancelControl = SlideToCancelControl::Attach(mCancelArea);
    if (!mCancelControl) return false;
    // The control lives as long as its area, which the panel's own view contains. A strong
    // reference here would make the panel keep itself alive.
    std::weak_ptr<TaskProgressViewController> weak = weak_from_this();
    mCancelControl->onCancel = [weak] {
        if (auto self = weak.lock()) {
            // Set before the callback, so didCancel already finds isCancelled true.
            self->mIsCancelled.store(true);
            if (self->didCancel) self->didCancel();
        }
    };
    // Turns the centre into a rectangle across the full width: centre (200, 550), width 400 and
    // height 100 give x 0, y 500.
    overlay->AddPlaced(mView, [this] {
        // Asked only while the view is placed, which the panel outlives.
        return Rect{mCentre.x - overlayWidth() / 2, mCentre.y - mHeight / 2, overlayWidth(), mHeight};
    });
    viewDidLoad();
    return true;
}

double TaskProgressViewController::overlayWidth() const { return mOverlay ? mOverlay->Bounds().width : 0; }

// Brings the widgets in line with the values stored before loading, then starts the slide in.
// mLoaded has to be set first, or the apply steps called here would return without doing anything.
void TaskProgressViewController::viewDidLoad() {
    mLoaded = true;
    rotateToOrientation(1);
    applyProgress(0, 0, 0);
    applyProgressControls();
    std::optional<std::string> supplemental, cancel;
    {
        std::lock_guard guard(mTextLock);
        supplemental = mSupplementalMessage;
    }
    const bool available = supplemental && !supplemental->empty();
    if (available) enableSupplemental(true, false);
    gtk_label_set_text(GTK_LABEL(mSupplementalLabel), supplemental.value_or("").c_str());
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(mProgressView), 0);
    applyProgressControls();
    if (mOptions & kNoCancelControl)
        gtk_widget_set_visible(mCancelArea, FALSE);
    else
        mCancelControl->setCancelMessage(mCancelMessage);
    mIsCancelled.store(false);
    computeBoundsWithOrientation(1);
    // moveTo starts from mCentre, so the strip must be put off screen first for the slide to begin
    // beyond the edge.
    placeAt(mOffScreen);
    moveTo(mOnScreen, kDefaultAnimation);
}

// The result contains both placeholders, and any that were missing sit behind a separator where
// FormatMessage cuts them off. "%1$@ left" gains only the separator and "%2$@"; a plain "Open"
// gains both.
std::string TaskProgressViewController::PrepareMessage(const std::string& message) {
    std::string prepared = message;
    for (const char* placeholder : {kCountPlaceholder, kInsertPlaceholder})
        if (message.find(placeholder) == std::string::npos) prepared += std::string(kPlaceholderSeparator) + placeholder;
    return prepared;
}

// With count 3 and insert "A", the prepared form of "%1$@ left" becomes "3 left", the separator
// and "A", and is then cut to "3 left".
std::string TaskProgressViewController::FormatMessage(const std::string& prepared, int64_t count, const std::string& insert) {
    // One pass: what is put in is never read for placeholders again.
    const std::string number = std::to_string(count);
    std::string out;
    for (size_t i = 0; i < prepared.size();) {
        // Near the end compare sees fewer than four bytes, which cannot match, so no length check
        // is needed.
        if (prepared.compare(i, 4, kCountPlaceholder) == 0) {
            out += number;
            i += 4;
        } else if (prepared.compare(i, 4, kInsertPlaceholder) == 0) {
            out += insert;
            i += 4;
        } else {
            // Copying byte by byte leaves multi-byte UTF-8 characters intact.
            out += prepared[i++];
        }
    }
    // The search runs over the filled text, so a separator inside the insert ends the message
    // there too.
    const size_t cut = out.find(kPlaceholderSeparator);
    return cut == std::string::npos ? out : out.substr(0, cut);
}

// The ends are converted to double before subtracting, so widely spaced values cannot overflow
// int64_t. A falling range counts down: start 200, end 0 and current 50 give 150 / 200, or 0.75.
// Equal ends give 0 and avoid a division by zero.
double TaskProgressViewController::Fraction(int64_t current, int64_t start, int64_t end) {
    if (end > start) return double(current) / (double(end) - double(start));
    if (start > end) return (double(start) - double(current)) / (double(start) - double(end));
    return 0;
}

void TaskProgressViewController::setProgress(int64_t current, int64_t start, int64_t end) {
    runOnMain([current, start, end](TaskProgressViewController& p) { p.applyProgress(current, start, end); }, false);
}

void TaskProgressViewController::applyProgress(int64_t current, int64_t start, int64_t end) {
    if (!mLoaded) return;
    // A current outside the range is held to 0 or 1. The count below is refreshed even when the
    // bar is not in use.
    if (mShowProgress.load())
        gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(mProgressView), float(std::clamp(Fraction(current, start, end), 0.0, 1.0)));
    // For current 50 and end 200 this is 50 with kShowCountDone and 150, what remains, without it.
    const int64_t count = (mOptions & kShowCountDone) ? current : end - current;
    std::optional<std::string> prepared, insert;
    {
        // Both texts are copied under one lock and formatted after it is released, so the lock is
        // not held during GTK calls.
        std::lock_guard guard(mTextLock);
        prepared = mPreparedMessage;
        insert = mTextInsert;
    }
    // The formatted string is a temporary that lasts until the call returns, so its c_str stays
    // valid for GTK to copy.
    gtk_label_set_text(GTK_LABEL(mProgressLabel), prepared ? FormatMessage(*prepared, count, insert.value_or("")).c_str() : "");
}

void TaskProgressViewController::setProgressMessage(const std::optional<std::string>& message) {
    {
        std::lock_guard guard(mTextLock);
        mOriginalMessage = message;
        // Both forms change under the same lock, so a reader never sees the new message beside the
        // old prepared one.
        mPreparedMessage = message ? std::optional<std::string>(PrepareMessage(*message)) : std::nullopt;
    }
    runOnMain([](TaskProgressViewController& p) { p.applyProgressMessage(); }, false);
}

// Shows the message unfilled; the next applyProgress replaces it with the prepared form, count and
// insert put in.
void TaskProgressViewController::applyProgressMessage() {
    if (!mLoaded) return;
    std::optional<std::string> message;
    {
        std::lock_guard guard(mTextLock);
        message = mOriginalMessage;
    }
    gtk_label_set_text(GTK_LABEL(mProgressLabel), message.value_or("").c_str());
}

std::optional<std::string> TaskProgressViewController::progressMessage() const {
    std::lock_guard guard(mTextLock);
    return mOriginalMessage;
}

// Only stores the text. The label takes it up at the next applyProgress.
void TaskProgressViewController::setTextInsert(const std::optional<std::string>& insert) {
    std::lock_guard guard(mTextLock);
    mTextInsert = insert;
}

void TaskProgressViewController::setSupplementalMessage(const std::optional<std::string>& message) {
    {
        std::lock_guard guard(mTextLock);
        mSupplementalMessage = message;
    }
    runOnMain([](TaskProgressViewController& p) { p.applySupplementalMessage(); }, false);
}

// Reads the latest stored text rather than one carried with the call, so when two sets come close
// together both applications may show the second. Null and empty both hide the line.
void TaskProgressViewController::applySupplementalMessage() {
    if (!mLoaded) return;
    std::optional<std::string> message;
    {
        std::lock_guard guard(mTextLock);
        message = mSupplementalMessage;
    }
    gtk_label_set_text(GTK_LABEL(mSupplementalLabel), message.value_or("").c_str());
    enableSupplemental(message && !message->empty(), true);
}

void TaskProgressViewController::setShowProgress(bool show) {
    mShowProgress.store(show);
    updateProgressControls();
}

// Waits for the main thread, so a caller on another thread must not hold a lock the main thread
// may need.
void TaskProgressViewController::updateProgressControls() {
    runOnMain([](TaskProgressViewController& p) { p.applyProgressControls(); }, true);
}

void TaskProgressViewController::applyProgressControls() {
    if (!mLoaded) return;
    const bool bar = mShowProgress.load();
    gtk_widget_set_visible(mProgressView, bar);
    gtk_widget_set_visible(mSpinnerView, !bar);
    // The spinner is stopped while hidden, so it does not go on animating unseen.
    gtk_spinner_set_spinning(GTK_SPINNER(mSpinnerView), !bar);
}

// The size is the requested one, not the allocated one, so the result holds before the first
// layout. An unset size of -1 counts as 0.
Rect TaskProgressViewController::subviewFrame(GtkWidget* view) const {
    // From the child's transform: the position query answers 0 for a place an interface
    // file gave.
    float x = 0, y = 0;
    if (GskTransform* t = gtk_fixed_get_child_transform(GTK_FIXED(mView), view)) gsk_transform_to_translate(t, &x, &y);
    int w = 0, h = 0;
    gtk_widget_get_size_request(view, &w, &h);
    return Rect{x, y, double(std::max(w, 0)), double(std::max(h, 0))};
}

// Shows or hides the second line and shifts the rows under it by its height. With the line at y 40
// and 20 high, a row at 64 goes to 84 when it is shown and back to 64 when hidden, while a row at
// 10 stays.
void TaskProgressViewController::enableSupplemental(bool enable, bool animated) {
    // Leaving when nothing changes keeps repeated calls from shifting the rows again.
    if (!mLoaded || gtk_widget_get_visible(mSupplementalLabel) == enable) return;
    const Rect label = subviewFrame(mSupplementalLabel);
    const double delta = enable ? label.height : -label.height;
    struct Move {
        GtkWidget* view;
        double x, from;
    };
    std::vector<Move> moves;
    for (GtkWidget* c = gtk_widget_get_first_child(mView); c; c = gtk_widget_get_next_sibling(c)) {
        if (c == mSupplementalLabel) continue;
        const Rect f = subviewFrame(c);
        // A row level with the line moves as well, which covers one that has closed up into the
        // hidden line's place.
        if (f.y >= label.y) moves.push_back(Move{c, f.x, f.y});
    }
    gtk_widget_set_visible(mSupplementalLabel, enable);
    for (const Move& m : moves) gtk_fixed_move(GTK_FIXED(mView), m.view, m.x, m.from + delta);
    // The rows have moved, so the strip's height and resting centres must be worked out again
    // before moving to them.
    computeBoundsWithOrientation(1);
    gtk_widget_set_size_request(mView, -1, int(mHeight));
    moveTo(mOnScreen, animated ? kDefaultAnimation : 0);
}

void TaskProgressViewController::computeBoundsWithOrientation(int orientation) {
    // The lowest row sets the height: the cancel control, or without it whichever of bar and
    // spinner mShowProgress selects.
    const Rect bottomView = (mOptions & kNoCancelControl) ? subviewFrame(mShowProgress.load() ? mProgressView : mSpinnerView)
                                                          : subviewFrame(mCancelArea);
    mHeight = bottomView.MaxY() + ((mOptions & kNoCancelControl) ? 5 : 10);
    gtk_widget_set_size_request(mView, -1, int(mHeight));
    const Platform::UI::Size screen = mOverlay ? mOverlay->Bounds() : Platform::UI::Size{};
    const double x = 0, y = 0, w = screen.width, h = screen.height, H = mHeight;
    // The strip rests against the left edge for 3, the right for 4, the top for 2 and the bottom
    // otherwise; off screen it lies just beyond that edge. In a 400 by 600 window with height 100,
    // the default gives centres (200, 650) off and (200, 550) on.
    switch (orientation) {
        case 3:
            mOffScreen = Point{x - H / 2, y + h / 2};
            mOnScreen = Point{x + H / 2, y + h / 2};
            break;
        case 4:
            mOffScreen = Point{x + w + H / 2, y + h / 2};
            mOnScreen = Point{x + w - H / 2, y + h / 2};
            break;
        case 2:
            mOffScreen = Point{w / 2, y - H / 2};
            mOnScreen = Point{w / 2, H / 2};
            break;
        default:
            mOffScreen = Point{w / 2, y + h + H / 2};
            mOnScreen = Point{w / 2, y + h - H / 2};
            break;
    }
}

void TaskProgressViewController::rotateToOrientation(int) {
    // The window's content is never turned on a desktop: the panel keeps the identity.
}

void TaskProgressViewController::placeAt(Point centre) {
    // Stored before the relayout, whose placement callback reads it.
    mCentre = centre;
    if (mOverlay) mOverlay->Relayout();
}

void TaskProgressViewController::moveTo(Point centre, double seconds) {
    // Starting from the present centre lets a new move take over where an unfinished one stands,
    // without a jump.
    const Point from = mCentre;
    // Weak, so a running move does not keep the panel alive; dismiss does the opposite.
    std::weak_ptr<TaskProgressViewController> weak = weak_from_this();
    Platform::UI::Animate(mView, seconds, [weak, from, centre](double t) {
        if (auto self = weak.lock())
            self->placeAt(Point{from.x + (centre.x - from.x) * t, from.y + (centre.y - from.y) * t});
    });
}

// The resting frame, not where the strip is in the middle of a slide.
Rect TaskProgressViewController::onScreenFrame() const {
    return Rect{mOnScreen.x - overlayWidth() / 2, mOnScreen.y - mHeight / 2, overlayWidth(), mHeight};
}

double TaskProgressViewController::barFraction() const {
    return mProgressView ? gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(mProgressView)) : 0;
}

void TaskProgressViewController::dismiss() {
    // A second call would start another slide out and remove the view twice.
    if (!mLoaded || mDismissed) return;
    mDismissed = true;
    if (gtk_widget_get_visible(mSpinnerView)) gtk_spinner_set_spinning(GTK_SPINNER(mSpinnerView), FALSE);
    // Refreshes mOffScreen for the present height and window size before it is used as the target.
    computeBoundsWithOrientation(1);
    const Point from = mCentre, to = mOffScreen;
    // The strong reference keeps the panel alive until the strip has slid out and been removed,
    // even if the caller drops its own at once.
    std::shared_ptr<TaskProgressViewController> self = shared_from_this();
    Platform::UI::Animate(
        mView, kDefaultAnimation,
        [self, from, to](double t) { self->placeAt(Point{from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t}); },
        [self] {
            if (self->mOverlay) self->mOverlay->RemovePlaced(self->mView);
        });
}

// Works out the resting places for the new edge and slides there over duration seconds. It does
// not wait, so a caller on another thread is not held up.
void TaskProgressViewController::willRotateToInterfaceOrientation(int orientation, double duration) {
    runOnMain(
        [orientation, duration](TaskProgressViewController& p) {
            if (!p.mLoaded) return;
            p.rotateToOrientation(orientation);
            p.computeBoundsWithOrientation(orientation);
            p.moveTo(p.mOnScreen, duration);
        },
        false);
}

void TaskProgressViewController::didRotateFromInterfaceOrientation(int) {}

}  // namespace Quarn
