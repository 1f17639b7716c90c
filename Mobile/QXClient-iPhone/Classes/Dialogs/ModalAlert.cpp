/*
 * Builds alerts from GTK widgets, works out their geometry and blocks the caller until one is
 * answered. The run functions attach a temporary delegate and show the alert; a button click or
 * the time-out then dismisses it, and the delegate records the index and ends the wait. On the
 * main thread that wait is a nested main loop governed by the counter gInModalState, on another
 * thread it goes through a UIThreadRunner. The geometry is computed afresh on each allocation of
 * the stage, from the labels, fields and buttons present then.
 */
#include "Mobile/QXClient-iPhone/Classes/Dialogs/ModalAlert.h"

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "Mobile/QXClient-iPhone/Classes/App/CurrentUIState.h"
#include "Mobile/QXClient-iPhone/Classes/App/MainThread.h"
#include "Mobile/QXClient-iPhone/Classes/App/QXClientAppDelegate.h"
#include "Mobile/QXClient-iPhone/Classes/App/UIThreadRunner.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/DrawingHelpers.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Keyboard.h"
#include "Platform/UI/Notifications.h"
#include "Platform/UI/Screens.h"
#include "Platform/UI/Texts.h"
#include "Platform/UI/Views.h"

namespace Quarn {

using Platform::UI::Point;
using Platform::UI::Rect;

namespace {

constexpr size_t kMaxFields = 2;
constexpr size_t kWideTitle = 13;       // a title longer than this puts buttons one per row
constexpr size_t kLongLabel = 160;      // a label longer than this widens the alert
constexpr double kFirstLabelPoints = 18;
constexpr double kOtherLabelPoints = 14;

// How many views share a row in landscape, by count.
int PerRowInLandscape(size_t count) {
    // Four views make two even rows of two, where three per row would leave one alone.
    switch (count) {
        case 0:
        case 1: return 1;
        case 2: return 2;
        case 3: return 3;
        case 4: return 2;
        default: return 3;
    }
}

// Places views in rows from y; a last row with fewer views spreads over the whole width.
void helperPlaceSubView(const std::vector<double>& heights, std::vector<Rect>& frames, double& y, int perRow,
                        double width, double gap, double x) {
    // A width of 300 with two per row and a gap of 4 gives items 148 wide, at x 5 and 157 when x
    // is 5.
    double itemWidth = (width - (perRow - 1) * gap) / perRow;
    int k = 0;
    for (size_t i = 0; i < heights.size(); ++i) {
        // Each placed view moves y below itself, so a later view in the same row first steps back
        // up. With y 10 and heights of 40, y goes to 54, back to 10 and again to 54. Unequal
        // heights in a row line up at their bottom edges.
        if (k > 0) y -= gap + heights[i];
        frames.push_back({x + k * (itemWidth + gap), y, itemWidth, heights[i]});
        y += gap + heights[i];
        if (++k == perRow) {
            k = 0;
            const size_t remaining = heights.size() - i - 1;
            // Five views, three per row, in a width of 410: the first row's items are 134 wide,
            // then two remain, so perRow becomes 2 and the items 203.
            if (remaining > 0 && remaining < size_t(perRow)) {
                perRow = int(remaining);
                itemWidth = (width - (perRow - 1) * gap) / perRow;
            }
        }
    }
}

}  // namespace

// Stacks labels, fields and buttons downwards from y = 5, in the alert's own coordinates, and
// centres the result in the space above the keyboard. It touches no widget: text heights come
// through the labelHeight callback, so the result depends on the input alone.
AlertLayout LayoutAlert(const AlertLayoutInput& in) {
    AlertLayout out;
    const bool landscape = in.orientation == 3 || in.orientation == 4;
    bool longLabel = false;
    for (const std::string& text : in.labels)
        if (g_utf8_strlen(text.c_str(), -1) > glong(kLongLabel)) longLabel = true;
    const size_t fields = in.fieldHeights.size(), buttons = in.buttonHeights.size();
    // In landscape a crowded alert gets the narrow margin and so more width: of 460, a margin of
    // 20 leaves 420, one of 70 leaves 320.
    if (landscape) out.margin = fields > 2 || buttons > 2 || longLabel || in.buttonsAreWide ? 20 : 70;
    else out.margin = 5;
    const double superWidth = in.superview ? in.superview->width : landscape ? 460 : 320;
    const double W = superWidth - 2 * out.margin;
    const double w = W - 10;
    const int L = landscape ? 8 : 10;
    double y = 5;
    for (size_t i = 0; i < in.labels.size(); ++i) {
        // Without a callback a label counts as 0 high, and the extra 1 still gives it a frame.
        const double height = (in.labelHeight ? in.labelHeight(i, w, L) : 0) + 1;
        out.labels.push_back({5, y, w, height});
        y += height + 4;
    }
    // Widens the gap after the labels from 4 to 8, but only when something follows them.
    if (!in.labels.empty() && (buttons || fields)) y += 4;
    helperPlaceSubView(in.fieldHeights, out.fields, y, landscape ? PerRowInLandscape(fields) : 1, w, 4, 5);
    if (fields) y += 4;
    // Wide titles force single-button rows in portrait only; in landscape they act through the
    // margin above, and the count alone decides the rows.
    const int buttonsPerRow =
        landscape ? PerRowInLandscape(buttons) : (buttons <= 1 || in.buttonsAreWide ? 1 : 2);
    helperPlaceSubView(in.buttonHeights, out.buttons, y, buttonsPerRow, w, 4, 5);
    // The last button already left a gap of 4 below it, so 1 more makes the bottom space 5, like
    // the top. A label measured at 22 and one button of 34 give: label at 5, button at 36, y at
    // 74, H = 75.
    y += 1;
    const double H = y;
    // Before there is a superview, the screen's other side stands for its height.
    const double superHeight = in.superview ? in.superview->height : landscape ? 320 : 460;
    const double A = superHeight - in.keyboardHeight;
    out.bounds = {0, 0, W, H};
    // The y value comes to A / 2. With a height of 460, a keyboard of 216 and H = 75, A is 244 and
    // the centre lies at 122.
    out.center = {out.margin + W / 2, (A - H) / 2 + H / 2};
    return out;
}

// ---- the alert's views ----

struct AlertLayoutAccess {
    // Called by the layout manager for each allocation of the stage. The layout is recomputed
    // first, then the frames, which are relative to the alert, are shifted by its top left corner
    // in the stage.
    static void Allocate(InputAlertView& alert, int width, int height) {
        alert.layoutSubviews(width, height, true);
        const AlertLayout& l = alert.mLayout;
        const double ox = l.center.x - l.bounds.width / 2, oy = l.center.y - l.bounds.height / 2;
        auto place = [ox, oy](GtkWidget* view, const Rect& r) {
            // Fractions are cut off, and a size below 1 is raised to 1 so that no child gets an
            // empty or negative allocation.
            GtkAllocation a{int(ox + r.x), int(oy + r.y), std::max(1, int(r.width)), std::max(1, int(r.height))};
            gtk_widget_size_allocate(view, &a, -1);
        };
        place(alert.mBackground, l.bounds);
        for (size_t i = 0; i < alert.mLabels.size() && i < l.labels.size(); ++i) place(alert.mLabels[i], l.labels[i]);
        for (size_t i = 0; i < alert.mFields.size() && i < l.fields.size(); ++i) place(alert.mFields[i], l.fields[i]);
        // The frames were computed from heights taken in this same order, so frame i belongs to
        // order[i], not to mButtons[i].
        const std::vector<GtkWidget*> order = alert.LayoutButtonOrder();
        for (size_t i = 0; i < order.size() && i < l.buttons.size(); ++i) place(order[i], l.buttons[i]);
    }
};

}  // namespace Quarn

// A layout manager that hands the stage's allocation to the alert's own layout.
G_DECLARE_FINAL_TYPE(QxAlertLayout, qx_alert_layout, QX, ALERT_LAYOUT, GtkLayoutManager)
struct _QxAlertLayout {
    GtkLayoutManager parent;
    // Not owned. The alert's destructor sets it to null, after which allocation does nothing.
    Quarn::InputAlertView* alert;
};
G_DEFINE_TYPE(QxAlertLayout, qx_alert_layout, GTK_TYPE_LAYOUT_MANAGER)

static void qx_alert_layout_measure(GtkLayoutManager*, GtkWidget*, GtkOrientation, int, int* minimum, int* natural,
                                    int* minBaseline, int* natBaseline) {
    *minimum = *natural = 0;
    *minBaseline = *natBaseline = -1;
}

static void qx_alert_layout_allocate(GtkLayoutManager* manager, GtkWidget*, int width, int height, int) {
    if (Quarn::InputAlertView* alert = QX_ALERT_LAYOUT(manager)->alert)
        Quarn::AlertLayoutAccess::Allocate(*alert, width, height);
}

static void qx_alert_layout_class_init(QxAlertLayoutClass* klass) {
    GtkLayoutManagerClass* lm = GTK_LAYOUT_MANAGER_CLASS(klass);
    // Reports a size of 0 and no baseline, so the stage asks for no space and its contents are
    // fitted into whatever it is given.
    lm->measure = qx_alert_layout_measure;
    lm->allocate = qx_alert_layout_allocate;
}

static void qx_alert_layout_init(QxAlertLayout* self) { self->alert = nullptr; }

// The full-window layer the alert's views sit in.
G_DECLARE_FINAL_TYPE(QxAlertStage, qx_alert_stage, QX, ALERT_STAGE, GtkWidget)
struct _QxAlertStage {
    GtkWidget parent;
};
G_DEFINE_TYPE(QxAlertStage, qx_alert_stage, GTK_TYPE_WIDGET)

static void qx_alert_stage_dispose(GObject* object) {
    while (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(object))) gtk_widget_unparent(child);
    G_OBJECT_CLASS(qx_alert_stage_parent_class)->dispose(object);
}

// GTK expects a widget to unparent its children before it is finalized. Each pass takes the
// current first child, until none is left.
static void qx_alert_stage_class_init(QxAlertStageClass* klass) { G_OBJECT_CLASS(klass)->dispose = qx_alert_stage_dispose; }

static void qx_alert_stage_init(QxAlertStage*) {}

namespace Quarn {

namespace {

GtkWidget* MakeLabel(const std::string& text, double points, bool bold) {
    GtkWidget* label = gtk_label_new(text.c_str());
    gtk_label_set_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
    gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
    // This is only an upper bound; the alert's layout caps the height sooner, at 8 lines in
    // landscape and 10 in portrait.
    gtk_label_set_lines(GTK_LABEL(label), 16);
    gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
    gtk_widget_set_valign(label, GTK_ALIGN_START);
    PangoAttrList* attrs = pango_attr_list_new();
    // An absolute size is in device units, which Pango does not scale by the font resolution; 18
    // becomes 18 * PANGO_SCALE.
    pango_attr_list_insert(attrs, pango_attr_size_new_absolute(int(points * PANGO_SCALE)));
    if (bold) pango_attr_list_insert(attrs, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
    pango_attr_list_insert(attrs, pango_attr_foreground_new(65535, 65535, 65535));
    gtk_label_set_attributes(GTK_LABEL(label), attrs);
    pango_attr_list_unref(attrs);
    return label;
}

// The label's height within the width, at most lineLimit lines of its font.
double MeasureLabel(GtkWidget* label, double width, int lineLimit) {
    int minimum = 0, natural = 0;
    gtk_widget_measure(label, GTK_ORIENTATION_VERTICAL, int(width), &minimum, &natural, nullptr, nullptr);
    PangoLayout* layout = gtk_label_get_layout(GTK_LABEL(label));
    PangoContext* context = pango_layout_get_context(layout);
    // The context owns its description, so a copy is changed. The size and weight set by MakeLabel
    // live in the label's attributes, and they must be merged in or the line height would be that
    // of the default font.
    PangoFontDescription* font = pango_font_description_copy(pango_context_get_font_description(context));
    if (PangoAttrList* attrs = gtk_label_get_attributes(GTK_LABEL(label))) {
        PangoAttrIterator* it = pango_attr_list_get_iterator(attrs);
        pango_attr_iterator_get_font(it, font, nullptr, nullptr);
        pango_attr_iterator_destroy(it);
    }
    PangoFontMetrics* metrics = pango_context_get_metrics(context, font, nullptr);
    const double lineHeight = double(pango_font_metrics_get_height(metrics)) / PANGO_SCALE;
    pango_font_metrics_unref(metrics);
    pango_font_description_free(font);
    // A text needing 300 with lines of 22 and a limit of 10 is cut to 220; the label then
    // ellipsizes what does not fit.
    return std::min(double(natural), lineHeight * lineLimit);
}

}  // namespace

namespace {
// Not owned; null means the application delegate's overlay is used.
Platform::UI::WindowOverlay* gPresentingOverlay = nullptr;
}  // namespace

void InputAlertView::SetPresentingOverlay(Platform::UI::WindowOverlay* overlay) { gPresentingOverlay = overlay; }
Platform::UI::WindowOverlay* InputAlertView::PresentingOverlay() {
    if (gPresentingOverlay) return gPresentingOverlay;
    return gAppDelegate ? gAppDelegate->overlay() : nullptr;
}

std::vector<InputAlertView*>& InputAlertView::alertStack() {
    static std::vector<InputAlertView*> stack;
    return stack;
}

InputAlertView::InputAlertView(const std::string& title, const std::string& message,
                               const std::optional<std::string>& cancelTitle, const std::vector<std::string>& others) {
    // The lambda refers to the constructor's arguments, so it has to finish before the constructor
    // returns. The other calls here that capture locals by reference depend on the same.
    PerformOnMainThread(
        [&] {
            mStage = GTK_WIDGET(g_object_new(qx_alert_stage_get_type(), nullptr));
            // Takes over the floating reference, so the stage stays alive when the overlay lets go
            // of it; the destructor gives this reference back.
            g_object_ref_sink(mStage);
            gtk_widget_set_name(mStage, "InputAlertView");
            GtkLayoutManager* manager = GTK_LAYOUT_MANAGER(g_object_new(qx_alert_layout_get_type(), nullptr));
            QX_ALERT_LAYOUT(manager)->alert = this;
            gtk_widget_set_layout_manager(mStage, manager);
            mBackground = gtk_drawing_area_new();
            gtk_widget_set_name(mBackground, "AlertBackground");
            gtk_drawing_area_set_draw_func(
                GTK_DRAWING_AREA(mBackground),
                +[](GtkDrawingArea*, cairo_t* cr, int width, int height, gpointer) {
                    cairo_set_line_width(cr, 2);
                    cairo_set_source_rgba(cr, 1, 1, 1, 0.85);
                    DrawRoundedRect(cr, false, {1, 1, width - 2.0, height - 2.0});
                    cairo_set_source_rgba(cr, 0.08, 0.15, 0.35, 0.85);
                    DrawRoundedRect(cr, true, {2, 2, width - 4.0, height - 4.0});
                },
                nullptr, nullptr);
            // Parented first because GTK draws children in order, which puts the ground beneath
            // the labels, buttons and fields.
            gtk_widget_set_parent(mBackground, mStage);
            // Counts the labels made, not the arguments: with an empty title the message becomes
            // the first label and gets the larger bold style.
            int index = 0;
            for (const std::string* text : {&title, &message}) {
                if (text->empty()) continue;
                GtkWidget* label = MakeLabel(*text, index == 0 ? kFirstLabelPoints : kOtherLabelPoints, index == 0);
                gtk_widget_set_parent(label, mStage);
                mLabels.push_back(label);
                ++index;
            }
            auto addButton = [this](const std::string& text) {
                // Taken before the button is appended, so it equals the button's place in
                // mButtons. The index is stored on the widget, and a click answers it wherever the
                // layout puts the button.
                const int buttonIndex = int(mButtons.size());
                GtkWidget* button = gtk_button_new_with_label(text.c_str());
                Platform::UI::SetAccessibleText(button, text);
                g_object_set_data(G_OBJECT(button), "qx-index", GINT_TO_POINTER(buttonIndex));
                g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton* b, gpointer d) {
                                     auto* alert = static_cast<InputAlertView*>(d);
                                     alert->dismissWithClickedButtonIndex(
                                         GPOINTER_TO_INT(g_object_get_data(G_OBJECT(b), "qx-index")), true);
                                 }),
                                 this);
                gtk_widget_set_parent(button, mStage);
                mButtons.push_back(button);
                // Counts characters, not bytes, so accented or non-Latin titles are judged by
                // their length as read.
                if (g_utf8_strlen(text.c_str(), -1) > glong(kWideTitle)) buttonsAreWide = true;
            };
            // Must come before the other titles, as the cancel index is fixed at 0. Without a
            // cancel title it stays -1.
            if (cancelTitle) {
                mCancelIndex = 0;
                addButton(*cancelTitle);
            }
            for (const std::string& other : others) addButton(other);
            // The alert below gives up the keyboard to this one.
            if (!alertStack().empty()) alertStack().back()->myResignFirstResponder();
            // These callbacks hold a plain pointer to the alert, so their tokens are kept and the
            // destructor removes them.
            auto relayout = [this](const Platform::UI::Notification&) { setNeedsLayout(); };
            auto& center = Platform::UI::NotificationCenter::Default();
            mObservers = {center.AddObserver(WillRotateNotification, nullptr, relayout),
                          center.AddObserver(Platform::UI::kKeyboardWillShowNotification, nullptr, relayout),
                          center.AddObserver(Platform::UI::kKeyboardWillHideNotification, nullptr, relayout)};
        },
        true);
}

InputAlertView::~InputAlertView() {
    PerformOnMainThread(
        [this] {
            for (int token : mObservers) Platform::UI::NotificationCenter::Default().RemoveObserver(token);
            auto& stack = alertStack();
            // Takes out an alert destroyed while still shown, so that neither the stack nor the
            // focus timer of show() reaches it afterwards.
            stack.erase(std::remove(stack.begin(), stack.end(), this), stack.end());
            if (Platform::UI::WindowOverlay* overlay = PresentingOverlay()) overlay->Dismiss(mStage);
            for (GtkWidget* c = gtk_widget_get_first_child(mStage); c;) {
                // Read before unparenting, which may destroy the child and in any case breaks its
                // sibling links.
                GtkWidget* next = gtk_widget_get_next_sibling(c);
                gtk_widget_unparent(c);
                c = next;
            }
            // Anyone else holding a reference keeps the stage alive past this point, and a later
            // allocation must then find null, not a destroyed alert.
            QX_ALERT_LAYOUT(gtk_widget_get_layout_manager(mStage))->alert = nullptr;
            g_object_unref(mStage);
        },
        true);
}

GtkWidget* InputAlertView::addTextFieldWithValue(const std::string& value, const std::string& placeholder) {
    GtkWidget* field = nullptr;
    PerformOnMainThread(
        [&] {
            // Leaves field null, which is what the caller gets for a third field.
            if (mFields.size() >= kMaxFields) return;
            field = gtk_entry_new();
            gtk_editable_set_text(GTK_EDITABLE(field), value.c_str());
            gtk_entry_set_placeholder_text(GTK_ENTRY(field), placeholder.c_str());
            gtk_widget_set_size_request(field, 260, 30);
            gtk_widget_set_parent(field, mStage);
            mFields.push_back(field);
        },
        true);
    return field;
}

GtkWidget* InputAlertView::addIntegerFieldWithValue(int64_t value) {
    GtkWidget* field = addTextFieldWithValue(std::to_string(value), "");
    // The purpose is a hint for input methods and does not filter what is typed, so a caller still
    // has to parse and check the text.
    if (field) PerformOnMainThread([field] { gtk_entry_set_input_purpose(GTK_ENTRY(field), GTK_INPUT_PURPOSE_NUMBER); }, true);
    return field;
}

std::vector<GtkWidget*> InputAlertView::LayoutButtonOrder() const {
    // The cancel button ends up last; the others keep their order.
    std::vector<GtkWidget*> order;
    // Buttons Cancel, A, B are laid out as A, B, Cancel. With no cancel button the index -1
    // matches nothing and the order is unchanged.
    for (size_t i = 0; i < mButtons.size(); ++i)
        if (int(i) != mCancelIndex) order.push_back(mButtons[i]);
    if (mCancelIndex >= 0 && size_t(mCancelIndex) < mButtons.size()) order.push_back(mButtons[size_t(mCancelIndex)]);
    return order;
}

// Gathers the widgets' present state as input for LayoutAlert and keeps the result in mLayout for
// the placing that follows.
void InputAlertView::layoutSubviews(int width, int height, bool haveSuperview) {
    AlertLayoutInput in;
    if (haveSuperview) in.superview = Platform::UI::Size{double(width), double(height)};
    // Without a UI state the input keeps its defaults: orientation 1, which is laid out as
    // portrait, and no keyboard.
    if (gCurrentUIState) {
        in.orientation = gCurrentUIState->UIOrientation;
        in.keyboardHeight = gCurrentUIState->keyboardShown() ? gCurrentUIState->keyboardHeight() : 0;
    }
    for (GtkWidget* label : mLabels) in.labels.push_back(gtk_label_get_text(GTK_LABEL(label)));
    in.labelHeight = [this](size_t i, double w, int lines) { return MeasureLabel(mLabels[i], w, lines); };
    // Matches the height requested when the field was made.
    for (size_t i = 0; i < mFields.size(); ++i) in.fieldHeights.push_back(30);
    for (GtkWidget* button : LayoutButtonOrder()) {
        int minimum = 0, natural = 0;
        // The -1 asks for the height with no width given, since the button's width is only decided
        // by the layout.
        gtk_widget_measure(button, GTK_ORIENTATION_VERTICAL, -1, &minimum, &natural, nullptr, nullptr);
        in.buttonHeights.push_back(natural);
    }
    in.buttonsAreWide = buttonsAreWide;
    mLayout = LayoutAlert(in);
}

void InputAlertView::setNeedsLayout() {
    // An allocation leads back through the layout manager to layoutSubviews, so the frames are
    // recomputed and not just redrawn.
    gtk_widget_queue_allocate(mStage);
    gtk_widget_queue_draw(mStage);
}

void InputAlertView::show() {
    // A second call while the alert is up would present it and enter it in the stack twice.
    if (mShown) return;
    mShown = true;
    if (Platform::UI::WindowOverlay* overlay = PresentingOverlay()) overlay->Present(mStage, false);
    alertStack().push_back(this);
    // The first field takes the keyboard a tenth of a second later.
    g_timeout_add(100, +[](gpointer d) -> gboolean {
        // The timer is not cancelled when the alert goes, so the pointer is first looked up in the
        // stack, and the fields are read only if it is found there.
        auto* alert = static_cast<InputAlertView*>(d);
        auto& stack = alertStack();
        if (std::find(stack.begin(), stack.end(), alert) != stack.end() && !alert->mFields.empty())
            gtk_widget_grab_focus(alert->mFields.front());
        return G_SOURCE_REMOVE;
    }, this);
}

void InputAlertView::dismissWithClickedButtonIndex(int index, bool) {
    if (!mShown) return;
    // Cleared before the delegate runs, so a further dismissal started from there returns at once
    // and the answer is given once per showing.
    mShown = false;
    if (delegate) delegate->alertViewWillDismissWithButtonIndex(*this, index);
    myResignFirstResponder();
    if (Platform::UI::WindowOverlay* overlay = PresentingOverlay()) overlay->Dismiss(mStage);
    auto& stack = alertStack();
    if (!stack.empty()) stack.pop_back();
}

bool InputAlertView::fieldHasFocus(GtkWidget* field) {
    // A field outside any window has no root and therefore no focus.
    GtkRoot* root = gtk_widget_get_root(field);
    GtkWidget* focus = root ? gtk_root_get_focus(root) : nullptr;
    // An entry's focus is on the text view inside it.
    return focus && (focus == field || gtk_widget_is_ancestor(focus, field));
}

// Clears the window's focus only if one of this alert's own fields holds it; focus elsewhere is
// left alone.
void InputAlertView::myResignFirstResponder() {
    for (GtkWidget* field : mFields)
        if (fieldHasFocus(field)) gtk_root_set_focus(gtk_widget_get_root(field), nullptr);
}

// ---- running an alert ----

void ModalAlertDelegate::presentAlertView(InputAlertView& alert) {
    // With a runner, another thread is waiting and is released through it; otherwise the raised
    // counter keeps the nested loop going. alertViewWillDismissWithButtonIndex undoes the same one
    // of the two.
    if (threadRunner) threadRunner->BeginCallSynchronization(true);
    else ++gInModalState;
    alert.show();
    if (timeout != 0) {
        struct Due {
            ModalAlertDelegate* self;
            InputAlertView* alert;
        };
        // The time-out is in seconds, so 2.5 becomes 2500 ms. The Due record belongs to the source
        // and is deleted with it, whether the timer fires or is removed early.
        mTimeoutSource = g_timeout_add_full(
            G_PRIORITY_DEFAULT, guint(timeout * 1000),
            +[](gpointer d) -> gboolean {
                auto* due = static_cast<Due*>(d);
                // Cleared before dismissing, or the delegate would try to remove the source that
                // is running now; G_SOURCE_REMOVE ends it instead.
                due->self->mTimeoutSource = 0;
                due->self->dismissAlertView(*due->alert);
                return G_SOURCE_REMOVE;
            },
            new Due{this, &alert}, +[](gpointer d) { delete static_cast<Due*>(d); });
    }
}

// The time-out answers as though the button with index timeoutButton had been pressed.
void ModalAlertDelegate::dismissAlertView(InputAlertView& alert) { alert.dismissWithClickedButtonIndex(timeoutButton, true); }

void ModalAlertDelegate::alertViewWillDismissWithButtonIndex(InputAlertView&, int index) {
    // An answer before the time-out must stop the timer, as it holds pointers to this delegate and
    // to the alert.
    if (mTimeoutSource) {
        g_source_remove(mTimeoutSource);
        mTimeoutSource = 0;
    }
    // Stored before the wait is ended, since the waiting side reads it as soon as it goes on. An
    // override has to reach this code too, or that side keeps waiting.
    buttonClickedIndex = index;
    if (threadRunner) threadRunner->EndCallSynchronization();
    else --gInModalState;
}

int RunModalAlertWithTimeout(InputAlertView& alert, float timeout, int timeoutButton) {
    ModalAlertDelegate delegate(timeout, timeoutButton);
    alert.delegate = &delegate;
    if (IsMainThread()) {
        delegate.presentAlertView(alert);
        // Presenting raised the counter already, so from 0 it is now 2 and mark is 2. The
        // dismissal lowers it to 1, which ends the loop, and the decrement after the loop restores
        // 0. An alert opened meanwhile counts 3 and 4 and returns to 2, so this loop continues.
        const int mark = ++gInModalState;
        while (gInModalState >= mark) {
            // A pass of the loop until a quarter second from now.
            bool due = false;
            // Guarantees that the blocking iteration wakes within a quarter second even when no
            // other event arrives.
            guint timer = g_timeout_add(250, +[](gpointer d) -> gboolean { *static_cast<bool*>(d) = true; return G_SOURCE_REMOVE; }, &due);
            while (!due && gInModalState >= mark) g_main_context_iteration(nullptr, TRUE);
            // The timer points at the local variable due, so it must not outlive this pass. Once
            // fired it has removed itself.
            if (!due) g_source_remove(timer);
        }
        --gInModalState;
    } else {
        UIThreadRunner runner([&delegate, &alert] { delegate.presentAlertView(alert); });
        // Set before the runner starts, because presentAlertView chooses its way of waiting by
        // this pointer.
        delegate.threadRunner = &runner;
        runner.PerformAndWaitForCallCompletion();
        // The runner ends with this block while the delegate lives on. In the clean-up that
        // follows, the alert's delegate is cleared first, so the dismissal cannot alter the
        // recorded answer; after a normal answer the alert is no longer shown and the dismissal
        // does nothing.
        delegate.threadRunner = nullptr;
        // Termination ended the wait with the alert still up: take it away.
        PerformOnMainThread([&alert] { alert.delegate = nullptr; alert.dismissWithClickedButtonIndex(0, false); }, true);
    }
    // The delegate is a local of this function and the alert belongs to the caller, so the pointer
    // must not remain.
    PerformOnMainThread([&alert] { alert.delegate = nullptr; }, true);
    // Still the initial 0 if the wait ended without an answer.
    return delegate.buttonClickedIndex;
}

int RunModalAlert(InputAlertView& alert) { return RunModalAlertWithTimeout(alert, 0, 0); }

int DoConfirmAlert(const std::string& title, const std::string& message, const std::optional<std::string>& second,
                   const std::optional<std::string>& first, const std::optional<std::string>& third) {
    // The first title present among second, first and third takes the cancel position.
    std::vector<int> answers;  // by button index
    std::optional<std::string> cancel;
    std::vector<std::string> others;
    const std::pair<const std::optional<std::string>*, int> order[] = {{&second, 2}, {&first, 1}, {&third, 3}};
    for (const auto& [text, answer] : order) {
        // Only an absent title is skipped; one that is present but empty still makes a button.
        if (!*text) continue;
        if (!cancel) cancel = **text;
        else others.push_back(**text);
        // Grows in step with the buttons, cancel first, so a button's index finds its answer.
        // Second and first give {2, 1}, and index 1 answers 1; first and third alone give {1, 3},
        // with the first as cancel.
        answers.push_back(answer);
    }
    InputAlertView alert(title, message, cancel, others);
    const int index = RunModalAlert(alert);
    return index >= 0 && size_t(index) < answers.size() ? answers[size_t(index)] : 3;
}

// For bounds 1 and 99, "%d to %d" gives "1 to 99" and "%2$d, %1$d" gives "99, 1".
std::string OutOfRangeMessage(int64_t minimum, int64_t maximum) {
    // The format's integer conversions, in order or numbered, take the two bounds.
    const std::string format = Platform::UI::LocalizedString("ErrorOutOfRange");
    const std::string values[2] = {std::to_string(minimum), std::to_string(maximum)};
    std::string out;
    int next = 0;
    for (size_t i = 0; i < format.size();) {
        if (format[i] != '%') {
            out += format[i++];
            continue;
        }
        size_t j = i + 1;
        int which = -1;
        // The length test keeps both reads inside the string, and j is at most its size after the
        // step, which compare below still accepts.
        if (j + 1 < format.size() && (format[j] == '1' || format[j] == '2') && format[j + 1] == '$') {
            which = format[j] - '1';
            j += 2;
        }
        const char* conversions[] = {"lld", "qd", "ld", "d"};
        size_t length = 0;
        // None of the four is a prefix of another, so their order does not affect the match.
        for (const char* c : conversions)
            if (format.compare(j, std::strlen(c), c) == 0) {
                length = std::strlen(c);
                break;
            }
        if (length == 0) {
            // "%%" is a percent sign; anything else stays as it is.
            if (j < format.size() && format[j] == '%' && which < 0) {
                out += '%';
                i = j + 1;
            } else {
                // Copies just the percent sign; the characters after it go through the loop as
                // ordinary text, so "%s" comes out unchanged.
                out += format[i++];
            }
            continue;
        }
        // Only unnumbered conversions advance the counter. A third one gets 2, for which there is
        // no value, and is dropped from the text.
        if (which < 0) which = next++;
        if (which < 2) out += values[which];
        i = j + length;
    }
    return out;
}

bool DoRangeValidation(int64_t value, int64_t minimum, int64_t maximum) {
    if (minimum <= value && value <= maximum) return true;
    // With the title empty the message takes the title's style, and OK, passed as the cancel
    // title, is the only button. The answer is therefore ignored.
    InputAlertView alert("", OutOfRangeMessage(minimum, maximum), Platform::UI::LocalizedString("OK"), {});
    RunModalAlert(alert);
    return false;
}

}  // namespace Quarn
