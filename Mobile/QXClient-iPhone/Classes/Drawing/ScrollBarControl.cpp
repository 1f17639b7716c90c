/*
 * Runs a scroll bar that is shown in a small and a large layout, with a knob, two buttons and a
 * background picture for each size. configureScrollBar supplies the layouts and pictures, and
 * ApplyGeometry turns a layout and the current value into widget places. Touches grow the bar,
 * move the knob and report through TellDelegate, while setScrollValue moves the knob without
 * reporting. Held buttons and flicks share one chain of timed steps, and lifting starts a delayed
 * shrink. Timeouts made by After are listed in mTimeouts, so cancelling one must also take it off
 * that list.
 */
#include "Mobile/QXClient-iPhone/Classes/Drawing/ScrollBarControl.h"

#include <algorithm>
#include <cmath>

#include "Mobile/QXClient-iPhone/Classes/App/CurrentUIState.h"
#include "Platform/UI/Animation.h"
#include "Platform/UI/Views.h"

namespace Quarn {

using Platform::UI::Point;
using Platform::UI::Rect;

namespace {

// Delays and intervals here are in seconds and become milliseconds in After, but kFlickWindow is
// compared with the monotonic clock and so is in microseconds: 20000 is 0.02 second.
constexpr double kShrinkDelay = 3.0;
constexpr double kResizeSeconds = 0.2;
constexpr float kFlickDecay = 0.95f;
constexpr float kStepInterval = 0.01f;
constexpr gint64 kFlickWindow = 20000;  // µs between the last move and the lift
constexpr size_t kToldKept = 2048;

// The right and bottom edges are outside, so a point on an edge shared by two rectangles belongs
// to one of them. With y 10 and height 30, 10 is inside and 40 is not.
bool Contains(const Rect& r, float x, float y) {
    return x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height;
}

Rect Lerp(const Rect& a, const Rect& b, double t) {
    return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.width + (b.width - a.width) * t,
            a.height + (b.height - a.height) * t};
}

ScrollBarLocations Lerp(const ScrollBarLocations& a, const ScrollBarLocations& b, double t) {
    ScrollBarLocations g;
    g.baseRect = Lerp(a.baseRect, b.baseRect, t);
    g.topButRect = Lerp(a.topButRect, b.topButRect, t);
    g.botButRect = Lerp(a.botButRect, b.botButRect, t);
    g.thumbRect = Lerp(a.thumbRect, b.thumbRect, t);
    g.maxThumbOffset = float(a.maxThumbOffset + (b.maxThumbOffset - a.maxThumbOffset) * t);
    return g;
}

// The style is added once per process. Without a display the flag stays unset, so the next control
// built tries again.
void InstallStyle() {
    static bool done = false;
    if (done || !gdk_display_get_default()) return;
    done = true;
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css,
                                    "button.qx-scroll-bar-button { padding: 0; margin: 0; min-width: 0; "
                                    "min-height: 0; border: none; background: none; box-shadow: none; }",
                                    -1);
    gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(css),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
}

// The picture stretches to whatever size PlaceChild gives it and takes no touches itself, so a
// press on the knob or background reaches the control's own drag gesture.
GtkWidget* MakePicture() {
    GtkWidget* picture = gtk_picture_new();
    gtk_picture_set_can_shrink(GTK_PICTURE(picture), TRUE);
    gtk_picture_set_content_fit(GTK_PICTURE(picture), GTK_CONTENT_FIT_FILL);
    gtk_widget_set_can_target(picture, FALSE);
    return picture;
}

void SetTexture(GtkWidget* picture, GdkTexture* texture) {
    gtk_picture_set_paintable(GTK_PICTURE(picture), texture ? GDK_PAINTABLE(texture) : nullptr);
}

// What a button's drag gesture tells: press and drag enter begin, drag exit, lift and cancel end.
struct ButtonTouch {
    ScrollBarControl* control;
    bool up;
    bool inside = false;
    double startX = 0, startY = 0;
};

// Acts on a change of side only. Drag updates arrive many times while a finger rests on a button,
// and each extra begin would start one more chain of steps beside the first, making the scrolling
// faster.
void ButtonInside(ButtonTouch* touch, bool inside) {
    if (inside == touch->inside) return;
    touch->inside = inside;
    if (touch->up) inside ? touch->control->scrollUpBegin() : touch->control->scrollUpEnd();
    else inside ? touch->control->scrollDownBegin() : touch->control->scrollDownEnd();
}

// The gesture sees the press on its way down and claims it, so the control's own drag does not
// handle the same touch. The touch record is freed with the gesture, which the button owns.
void WatchButton(GtkWidget* button, ScrollBarControl* control, bool up) {
    GtkGesture* drag = gtk_gesture_drag_new();
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(drag), GTK_PHASE_CAPTURE);
    auto* touch = new ButtonTouch{control, up};
    g_object_set_data_full(G_OBJECT(drag), "qx-touch", touch, [](gpointer d) { delete static_cast<ButtonTouch*>(d); });
    g_signal_connect(drag, "drag-begin", G_CALLBACK(+[](GtkGestureDrag* g, double x, double y, gpointer) {
                         auto* t = static_cast<ButtonTouch*>(g_object_get_data(G_OBJECT(g), "qx-touch"));
                         gtk_gesture_set_state(GTK_GESTURE(g), GTK_EVENT_SEQUENCE_CLAIMED);
                         t->startX = x;
                         t->startY = y;
                         ButtonInside(t, true);
                     }),
                     nullptr);
    g_signal_connect(drag, "drag-update", G_CALLBACK(+[](GtkGestureDrag* g, double dx, double dy, gpointer) {
                         auto* t = static_cast<ButtonTouch*>(g_object_get_data(G_OBJECT(g), "qx-touch"));
                         GtkWidget* w = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(g));
                         // Drag updates give the distance from the start, so the start is added
                         // back to get a point in the button's own coordinates, where 0 to its
                         // width and height is inside.
                         const double x = t->startX + dx;
                         const double y = t->startY + dy;
                         ButtonInside(t, x >= 0 && y >= 0 && x < gtk_widget_get_width(w) && y < gtk_widget_get_height(w));
                     }),
                     nullptr);
    g_signal_connect(drag, "drag-end", G_CALLBACK(+[](GtkGestureDrag* g, double, double, gpointer) {
                         auto* t = static_cast<ButtonTouch*>(g_object_get_data(G_OBJECT(g), "qx-touch"));
                         // A lift outside still calls the end method, although leaving the button
                         // has already done so. The repeat finds no move left to cancel and only
                         // restarts the shrink delay.
                         if (t->inside) ButtonInside(t, false);
                         else t->up ? t->control->scrollUpEnd() : t->control->scrollDownEnd();
                     }),
                     nullptr);
    g_signal_connect(drag, "cancel", G_CALLBACK(+[](GtkGesture* g, GdkEventSequence*, gpointer) {
                         auto* t = static_cast<ButtonTouch*>(g_object_get_data(G_OBJECT(g), "qx-touch"));
                         // Lifted inside or outside, or cancelled: the movement ends.
                         if (t->inside) ButtonInside(t, false);
                     }),
                     nullptr);
    gtk_widget_add_controller(button, GTK_EVENT_CONTROLLER(drag));
}

// The control's own touches: where the drag began, and the last two places it moved to.
struct ControlTouch {
    ScrollBarControl* control;
    double startX = 0, startY = 0;
    // Both are kept because the lift brings no new place of its own: touchesEnded needs the last
    // move's end and start to judge a flick.
    double lastY = 0, previousY = 0;
};

}  // namespace

// An increment with all three fields zero is a wildcard that equals anything, on either side.
// cancelMoveWithOffset relies on this to match every move, so a stricter comparison would leave
// moves running.
bool ScrollBarIncrement::isEqual(const ScrollBarIncrement& other) const {
    const bool zero = mOffset == 0 && mDecay == 0 && mInterval == 0;
    const bool otherZero = other.mOffset == 0 && other.mDecay == 0 && other.mInterval == 0;
    if (zero || otherZero) return true;
    return mOffset == other.mOffset && mDecay == other.mDecay && mInterval == other.mInterval;
}

// ---- construction ----

ScrollBarControl::ScrollBarControl() {
    InstallStyle();
    setScrollsWithMomentum(true);
    setShouldAutoDismiss(false);
    mScrollSpeed = 1.6f;
    mWidget = gtk_fixed_new();
    // A new widget's reference is floating. Sinking it makes the control an owner, so the widget
    // survives removal from its container and can be added again.
    g_object_ref_sink(mWidget);
    gtk_widget_set_name(mWidget, "ScrollBarControl");
    gtk_widget_set_overflow(mWidget, GTK_OVERFLOW_VISIBLE);
    mSmallBackgroundView = MakePicture();
    mLargeBackgroundView = MakePicture();
    gtk_widget_set_opacity(mLargeBackgroundView, 0);
    mKnob = MakePicture();
    gtk_widget_set_name(mKnob, "ScrollBarKnob");
    gtk_widget_set_visible(mKnob, FALSE);
    // The order of adding is the drawing order: the large background covers the small one, the
    // knob lies over both, and the buttons added below come on top.
    for (GtkWidget* view : {mSmallBackgroundView, mLargeBackgroundView, mKnob}) gtk_fixed_put(GTK_FIXED(mWidget), view, 0, 0);
    for (bool up : {true, false}) {
        GtkWidget* button = gtk_button_new();
        gtk_button_set_has_frame(GTK_BUTTON(button), FALSE);
        gtk_widget_add_css_class(button, "qx-scroll-bar-button");
        gtk_button_set_child(GTK_BUTTON(button), MakePicture());
        gtk_widget_set_focusable(button, FALSE);
        // The buttons stay disabled until setScrollValue brings a maximum other than zero.
        gtk_widget_set_sensitive(button, FALSE);
        gtk_widget_set_name(button, up ? "ScrollBarUpButton" : "ScrollBarDownButton");
        Platform::UI::SetAccessibleText(button, up ? "Scroll up" : "Scroll down");
        WatchButton(button, this, up);
        gtk_fixed_put(GTK_FIXED(mWidget), button, 0, 0);
        (up ? mUpButton : mDownButton) = button;
    }
    GtkGesture* drag = gtk_gesture_drag_new();
    auto* touch = new ControlTouch{this};
    g_object_set_data_full(G_OBJECT(drag), "qx-touch", touch, [](gpointer d) { delete static_cast<ControlTouch*>(d); });
    g_signal_connect(drag, "drag-begin", G_CALLBACK(+[](GtkGestureDrag* g, double x, double y, gpointer) {
                         auto* t = static_cast<ControlTouch*>(g_object_get_data(G_OBJECT(g), "qx-touch"));
                         gtk_gesture_set_state(GTK_GESTURE(g), GTK_EVENT_SEQUENCE_CLAIMED);
                         t->startX = x;
                         t->startY = y;
                         t->lastY = t->previousY = y;
                         t->control->touchesBegan(1, float(x), float(y));
                     }),
                     nullptr);
    g_signal_connect(drag, "drag-update", G_CALLBACK(+[](GtkGestureDrag* g, double dx, double dy, gpointer) {
                         auto* t = static_cast<ControlTouch*>(g_object_get_data(G_OBJECT(g), "qx-touch"));
                         const double y = t->startY + dy;
                         // A repeated update at the same place, with no sideways distance from the
                         // start, is dropped. Taken as a move, it would make previousY equal to
                         // lastY and the lift would find no flick.
                         if (y == t->lastY && t->startX + dx == t->startX) return;
                         t->previousY = t->lastY;
                         t->lastY = y;
                         t->control->touchesMoved(1, float(t->startX + dx), float(y));
                     }),
                     nullptr);
    g_signal_connect(drag, "drag-end", G_CALLBACK(+[](GtkGestureDrag* g, double, double, gpointer) {
                         auto* t = static_cast<ControlTouch*>(g_object_get_data(G_OBJECT(g), "qx-touch"));
                         // The lift comes where the last move went: the flick is that move's.
                         t->control->touchesEnded(float(t->lastY), float(t->previousY));
                     }),
                     nullptr);
    g_signal_connect(drag, "cancel", G_CALLBACK(+[](GtkGesture* g, GdkEventSequence*, gpointer) {
                         auto* t = static_cast<ControlTouch*>(g_object_get_data(G_OBJECT(g), "qx-touch"));
                         t->control->touchesCancelled();
                     }),
                     nullptr);
    gtk_widget_add_controller(mWidget, GTK_EVENT_CONTROLLER(drag));
}

ScrollBarControl::~ScrollBarControl() {
    ++mAnimation;
    // Each pending timeout holds a plain pointer to this control, so they must be gone before its
    // members are.
    for (guint id : mTimeouts) g_source_remove(id);
    mTimeouts.clear();
    removeFromSuperview();
    g_object_unref(mWidget);
    for (cairo_surface_t* image : {mLargeBase, mSmallBase})
        if (image) cairo_surface_destroy(image);
    for (GdkTexture* texture : {mLargeKnob, mSmallKnob})
        if (texture) g_object_unref(texture);
}

// Runs a call once after a delay and returns the source id, by which it can be cancelled. The
// delay is rounded to whole milliseconds and a negative one counts as zero: 0.01 gives 10 ms.
// Removing the source also frees the pending record.
guint ScrollBarControl::After(double seconds, std::function<void()> call) {
    struct Pending {
        ScrollBarControl* control;
        std::function<void()> call;
        guint id = 0;
    };
    auto* pending = new Pending{this, std::move(call)};
    const guint ms = guint(std::max(0.0, std::round(seconds * 1000)));
    pending->id = g_timeout_add_full(G_PRIORITY_DEFAULT, ms, +[](gpointer data) -> gboolean {
        auto* p = static_cast<Pending*>(data);
        auto& list = p->control->mTimeouts;
        // The id leaves every list before the call runs. The source ends with this callback, so an
        // id left behind would later be passed to g_source_remove when it no longer names this
        // timeout. The call may also add a new step, which then stands alone in mMoves.
        list.erase(std::remove(list.begin(), list.end(), p->id), list.end());
        auto& moves = p->control->mMoves;
        moves.erase(std::remove_if(moves.begin(), moves.end(), [&](const auto& m) { return m.first == p->id; }),
                    moves.end());
        if (p->control->mShrink == p->id) p->control->mShrink = 0;
        p->call();
        return G_SOURCE_REMOVE;
    }, pending, [](gpointer data) { delete static_cast<Pending*>(data); });
    mTimeouts.push_back(pending->id);
    return pending->id;
}

namespace {

// Gives the monotonic time in microseconds at which a pending timeout is due, or 0 when the id is
// 0 or its source has gone.
gint64 DueTime(guint id) {
    GSource* source = id ? g_main_context_find_source_by_id(nullptr, id) : nullptr;
    return source ? g_source_get_ready_time(source) : 0;
}

}  // namespace

gint64 ScrollBarControl::nextStepDue() const { return mMoves.empty() ? 0 : DueTime(mMoves.back().first); }

gint64 ScrollBarControl::shrinkDue() const { return DueTime(mShrink); }

// Wraps the surface's pixels without copying them: the byte block holds a reference to the surface
// and drops it when the texture no longer needs the bytes. Pending drawing is flushed first so the
// pixels are complete. The caller owns the returned texture; a null or empty image gives null.
GdkTexture* ScrollBarControl::TextureOf(cairo_surface_t* image) {
    if (!image) return nullptr;
    cairo_surface_flush(image);
    const int width = cairo_image_surface_get_width(image), height = cairo_image_surface_get_height(image);
    const int stride = cairo_image_surface_get_stride(image);
    if (width <= 0 || height <= 0) return nullptr;
    cairo_surface_reference(image);
    GBytes* bytes = g_bytes_new_with_free_func(cairo_image_surface_get_data(image), size_t(stride) * size_t(height),
                                               reinterpret_cast<GDestroyNotify>(cairo_surface_destroy), image);
    GdkTexture* texture = gdk_memory_texture_new(width, height, GDK_MEMORY_DEFAULT, bytes, size_t(stride));
    g_bytes_unref(bytes);
    return texture;
}

// Copies the part of a picture under a rectangle given in points. The start is rounded down and
// the size up, then clipped to the picture: at device 2, x 2.5 and width 10.2 give pixel 5 and 21
// pixels. A rectangle wholly outside gives null.
GdkTexture* ScrollBarControl::CutOut(cairo_surface_t* image, const Rect& r, double device) {
    if (!image) return nullptr;
    const int x = int(std::floor(r.x * device)), y = int(std::floor(r.y * device));
    const int w = int(std::ceil(r.width * device)), h = int(std::ceil(r.height * device));
    const int iw = cairo_image_surface_get_width(image), ih = cairo_image_surface_get_height(image);
    const int x0 = std::max(0, x), y0 = std::max(0, y);
    const int x1 = std::min(iw, x + w), y1 = std::min(ih, y + h);
    if (x1 <= x0 || y1 <= y0) return nullptr;
    cairo_surface_t* piece = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, x1 - x0, y1 - y0);
    cairo_t* cr = cairo_create(piece);
    cairo_set_source_surface(cr, image, -x0, -y0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    GdkTexture* texture = TextureOf(piece);
    cairo_surface_destroy(piece);
    return texture;
}

// ---- configuration and sizes ----

void ScrollBarControl::configureScrollBar(const ScrollBarLocations& large, const ScrollBarLocations& small,
                                          cairo_surface_t* largeBase, cairo_surface_t* largeThumb,
                                          cairo_surface_t* smallBase, cairo_surface_t* smallThumb, float scale) {
    mLargeLocations = large;
    mSmallLocations = small;
    // The layouts are in units that are scale times finer than the container's, so the inverse is
    // kept. A scale of 2 gives 0.5, and a zero, negative or non-finite scale falls back to 1.
    mTransformScale = scale > 0 && std::isfinite(scale) ? 1.0f / scale : 1.0f;
    for (cairo_surface_t** kept : {&mLargeBase, &mSmallBase})
        if (*kept) cairo_surface_destroy(*kept);
    // The base pictures are kept as surfaces as well as textures, because resizeToLarge cuts the
    // button pictures out of them each time the size is set.
    mLargeBase = largeBase ? cairo_surface_reference(largeBase) : nullptr;
    mSmallBase = smallBase ? cairo_surface_reference(smallBase) : nullptr;
    GdkTexture* smallTexture = TextureOf(mSmallBase);
    GdkTexture* largeTexture = TextureOf(mLargeBase);
    SetTexture(mSmallBackgroundView, smallTexture);
    SetTexture(mLargeBackgroundView, largeTexture);
    if (smallTexture) g_object_unref(smallTexture);
    if (largeTexture) g_object_unref(largeTexture);
    for (GdkTexture** kept : {&mLargeKnob, &mSmallKnob})
        if (*kept) g_object_unref(*kept);
    mLargeKnob = TextureOf(largeThumb);
    mSmallKnob = TextureOf(smallThumb);
    // During a resize the running animation is left alone: its frames read the target layout
    // afresh, and its last one calls resizeToLarge with the new pictures.
    if (!animating()) resizeToLarge(isLargeSize());
}

// Widget sizes are whole numbers, so the size is rounded up and a scale brings it back to the
// exact one: a width of 10.5 asks for 11 and is scaled by 10.5/11. An empty rectangle, or one
// whose size is not a number, hides the child.
void ScrollBarControl::PlaceChild(GtkWidget* child, const Rect& r) {
    const bool empty = !(r.width > 0) || !(r.height > 0);
    if (empty) {
        gtk_widget_set_size_request(child, 0, 0);
        gtk_fixed_set_child_transform(GTK_FIXED(mWidget), child, nullptr);
        gtk_widget_set_child_visible(child, FALSE);
        return;
    }
    gtk_widget_set_child_visible(child, TRUE);
    const int w = std::max(1, int(std::ceil(r.width))), h = std::max(1, int(std::ceil(r.height)));
    gtk_widget_set_size_request(child, w, h);
    graphene_point_t at = GRAPHENE_POINT_INIT(float(r.x), float(r.y));
    GskTransform* t = gsk_transform_translate(nullptr, &at);
    t = gsk_transform_scale(t, float(r.width / w), float(r.height / h));
    gtk_fixed_set_child_transform(GTK_FIXED(mWidget), child, t);
    gsk_transform_unref(t);
}

// Sets everything that changes with size, and serves both a final layout and an animation's
// in-between one. The centre is in container units while the bounds keep layout units. With scale
// 2, a base at x 100 and 40 wide has its centre at 60, and frame() gives x 50 and width 20.
void ScrollBarControl::ApplyGeometry(const ScrollBarLocations& g, float alpha, float largeAlpha) {
    const float T = mTransformScale;
    mCenter = {(g.baseRect.x + g.baseRect.width / 2) * T, (g.baseRect.y + g.baseRect.height / 2) * T};
    mBounds = {0, 0, g.baseRect.width, g.baseRect.height};
    gtk_widget_set_size_request(mWidget, std::max(0, int(std::ceil(mBounds.width))),
                                std::max(0, int(std::ceil(mBounds.height))));
    ApplyTransform();
    mAlpha = alpha;
    gtk_widget_set_opacity(mWidget, alpha);
    PlaceChild(mLargeBackgroundView, mBounds);
    PlaceChild(mSmallBackgroundView, mBounds);
    mLargeAlpha = largeAlpha;
    gtk_widget_set_opacity(mLargeBackgroundView, largeAlpha);
    gtk_widget_set_opacity(mSmallBackgroundView, 1.0f - largeAlpha);
    // The track is the thumb at its top place, made taller by its greatest offset. A thumb 30 high
    // with offset 170 gives a track of 200, so value 25 of 100 puts the knob 42.5 below the
    // track's top.
    mBoundingRect = g.thumbRect;
    mBoundingRect.height += g.maxThumbOffset;
    const double f = mValueMax != 0 ? double(mValue) / double(mValueMax) : 0.0;
    mKnobFrame = {g.thumbRect.x, mBoundingRect.y + f * (mBoundingRect.height - g.thumbRect.height), g.thumbRect.width,
                  g.thumbRect.height};
    PlaceKnob();
}

// Sets a final size at once. The knob picture and the button cut-outs are exchanged only here, not
// in the in-between frames, so a resize has to finish with this call.
void ScrollBarControl::resizeToLarge(bool large) {
    const ScrollBarLocations& g = large ? mLargeLocations : mSmallLocations;
    ApplyGeometry(g, large ? 0.9f : 1.0f, large ? 1.0f : 0.0f);
    SetTexture(mKnob, large ? mLargeKnob : mSmallKnob);
    const double d = MainDeviceScale();
    cairo_surface_t* base = large ? mLargeBase : mSmallBase;
    for (auto [button, r] : {std::pair{mUpButton, g.topButRect}, std::pair{mDownButton, g.botButRect}}) {
        PlaceChild(button, r);
        GdkTexture* cut = CutOut(base, r, d);
        SetTexture(gtk_button_get_child(GTK_BUTTON(button)), cut);
        if (cut) g_object_unref(cut);
    }
}

// PlaceChild governs child visibility by the rectangle's size, while mKnobHidden governs the
// widget's own visibility. Both must allow it for the knob to show.
void ScrollBarControl::PlaceKnob() {
    PlaceChild(mKnob, mKnobFrame);
    gtk_widget_set_visible(mKnob, !mKnobHidden);
}

// Without a container there is nothing to place, and addToSuperview calls this again once there is
// one. The top left corner is worked out from the centre in container units, then zoomed and
// shifted by the container's origin.
void ScrollBarControl::ApplyTransform() {
    if (!mContainer) return;
    const float T = mTransformScale;
    const double x = mCenter.x - mBounds.width * T / 2, y = mCenter.y - mBounds.height * T / 2;
    graphene_point_t at = GRAPHENE_POINT_INIT(float(mSuperOrigin.x + x * mSuperZoom), float(mSuperOrigin.y + y * mSuperZoom));
    GskTransform* t = gsk_transform_translate(nullptr, &at);
    t = gsk_transform_scale(t, T * mSuperZoom, T * mSuperZoom);
    gtk_fixed_set_child_transform(GTK_FIXED(mContainer), mWidget, t);
    gsk_transform_unref(t);
}

Rect ScrollBarControl::frame() const {
    const float T = mTransformScale;
    return {mCenter.x - mBounds.width * T / 2, mCenter.y - mBounds.height * T / 2, mBounds.width * T,
            mBounds.height * T};
}

// Moves the bar to another container, or raises it within the same one. Origin and zoom are taken
// anew in both cases, and a zoom that is not positive becomes 1.
void ScrollBarControl::addToSuperview(GtkWidget* container, Point origin, float zoom) {
    if (mContainer != container) {
        removeFromSuperview();
        gtk_fixed_put(GTK_FIXED(container), mWidget, 0, 0);
        mContainer = container;
    } else {
        // Above what was added since.
        gtk_widget_insert_before(mWidget, container, nullptr);
    }
    mSuperOrigin = origin;
    mSuperZoom = zoom > 0 ? zoom : 1;
    ApplyTransform();
}

void ScrollBarControl::removeFromSuperview() {
    if (!mContainer) return;
    // The parent is compared first, since gtk_fixed_remove requires the widget to be a child of
    // that container.
    if (gtk_widget_get_parent(mWidget) == mContainer) gtk_fixed_remove(GTK_FIXED(mContainer), mWidget);
    mContainer = nullptr;
}

void ScrollBarControl::CancelShrink() {
    if (!mShrink) return;
    g_source_remove(mShrink);
    // Left in the list, the removed id would be given to g_source_remove a second time by the
    // destructor.
    mTimeouts.erase(std::remove(mTimeouts.begin(), mTimeouts.end(), mShrink), mTimeouts.end());
    mShrink = 0;
}

// Called for each touch and move. It withdraws a pending dismissal as well as the shrink, so a bar
// that is touched again during the delay stays.
void ScrollBarControl::startGrow() {
    SetFlag(kRemoveAfterAnimation, false);
    CancelShrink();
    beginAnimate(true);
}

void ScrollBarControl::startShrink() {
    if (shouldAutoDismiss()) SetFlag(kRemoveAfterAnimation, true);
    // One pending shrink: a later one replaces it (the delay counts from the last touch).
    CancelShrink();
    mShrink = After(kShrinkDelay, [this] { beginAnimate(false); });
}

// Animates to the other size only if that is allowed, there is something to scroll and the two
// base rectangles differ. Otherwise no resize happens, and a bar marked for dismissal is removed
// at once instead of after an animation.
void ScrollBarControl::beginAnimate(bool large) {
    const bool differ = mLargeLocations.baseRect.x != mSmallLocations.baseRect.x ||
                        mLargeLocations.baseRect.y != mSmallLocations.baseRect.y ||
                        mLargeLocations.baseRect.width != mSmallLocations.baseRect.width ||
                        mLargeLocations.baseRect.height != mSmallLocations.baseRect.height;
    if (allowAnimation() && mValueMax > 0 && large != isLargeSize() && differ) {
        // The button pictures are cut for one exact size, so the buttons are hidden while the size
        // changes and endAnimate shows them again.
        gtk_widget_set_visible(mUpButton, FALSE);
        gtk_widget_set_visible(mDownButton, FALSE);
        SetFlag(kAnimating, true);
        const ScrollBarLocations from = large ? mSmallLocations : mLargeLocations;
        // The opacities start from what is shown now. Growing from alpha 1.0 gives 0.95 at t 0.5
        // and 0.9 at the end.
        const float fromAlpha = mAlpha, fromLarge = mLargeAlpha;
        const unsigned number = ++mAnimation;
        Platform::UI::Animate(
            mWidget, kResizeSeconds,
            [this, from, large, fromAlpha, fromLarge, number](double t) {
                // A newer resize has raised mAnimation, so the frames and the finish of an older
                // one do nothing and cannot undo it.
                if (number != mAnimation) return;
                if (t >= 1.0) {
                    resizeToLarge(large);
                    return;
                }
                const ScrollBarLocations& to = large ? mLargeLocations : mSmallLocations;
                ApplyGeometry(Lerp(from, to, t), float(fromAlpha + ((large ? 0.9 : 1.0) - fromAlpha) * t),
                              float(fromLarge + ((large ? 1.0 : 0.0) - fromLarge) * t));
            },
            [this, number] {
                if (number == mAnimation) endAnimate();
            });
        return;
    }
    if (mFlags & kRemoveAfterAnimation) removeFromSuperview();
}

void ScrollBarControl::endAnimate() {
    gtk_widget_set_visible(mUpButton, TRUE);
    gtk_widget_set_visible(mDownButton, TRUE);
    SetFlag(kAnimating, false);
    if (mFlags & kRemoveAfterAnimation) removeFromSuperview();
}

// ---- the value ----

void ScrollBarControl::setScrollValue(float v, float m) {
    if (v == mValue && m == mValueMax) return;
    // The knob and buttons change only when the maximum goes from zero to something else or back.
    // With a maximum of zero there is nothing to scroll, and the knob's place, which divides by
    // it, is not worked out.
    if ((mValueMax == 0) != (m == 0)) {
        mKnobHidden = m == 0;
        mButtonsEnabled = m != 0;
        gtk_widget_set_visible(mKnob, !mKnobHidden);
        gtk_widget_set_sensitive(mUpButton, mButtonsEnabled);
        gtk_widget_set_sensitive(mDownButton, mButtonsEnabled);
    }
    mValueMax = m;
    mValue = v > m ? m : v < 0 ? 0 : v;
    if (m != 0) {
        mKnobFrame.y = mBoundingRect.y + (mBoundingRect.height - mKnobFrame.height) * double(mValue) / double(m);
        PlaceKnob();
    }
}

// Keeps the time and value of the latest reports, dropping the oldest beyond kToldKept, and
// records before calling out, so the callback finds its own report in the list.
void ScrollBarControl::TellDelegate() {
    mTold.emplace_back(g_get_monotonic_time(), mValue);
    if (mTold.size() > kToldKept) mTold.pop_front();
    if (scrollBarDidScroll) scrollBarDidScroll(*this);
}

// Centres the knob on y, holds it on the track and derives the value from its place. With the
// track at 20, 200 high, a knob of 30 and maximum 100, y 120 puts the top at 105, and 85 of 170
// gives value 50. A knob that does not move reports nothing.
void ScrollBarControl::moveKnobToPosition(float y) {
    const double lowest = mBoundingRect.y, highest = mBoundingRect.y + mBoundingRect.height - mKnobFrame.height;
    double top = double(y) - mKnobFrame.height / 2;
    top = std::max(lowest, std::min(top, highest));
    if (top == mKnobFrame.y) return;
    mKnobFrame.y = top;
    PlaceKnob();
    const double travel = mBoundingRect.height - mKnobFrame.height;
    float value = travel > 0 ? float(double(mValueMax) * (top - mBoundingRect.y) / travel) : 0.0f;
    mValue = std::max(0.0f, std::min(value, mValueMax));
    TellDelegate();
}

// ---- touches ----

void ScrollBarControl::touchesBegan(int touches, float x, float y) {
    if (touches != 1) return;
    startGrow();
    // A touch anywhere on the control stops a flick that is still running, even if it misses the
    // knob.
    cancelMoveWithOffset();
    if (Contains(mKnobFrame, x, y) && !mKnobHidden) {
        SetFlag(kDragging, true);
        mKnobHighlighted = true;
        moveKnobToPosition(y);
    }
}

void ScrollBarControl::touchesMoved(int touches, float x, float y) {
    if (touches != 1) return;
    startGrow();
    // A finger that began beside the knob picks it up when it slides on to it. From then on the
    // drag goes on even when the finger leaves the knob.
    if (!dragging() && Contains(mKnobFrame, x, y) && !mKnobHidden) {
        SetFlag(kDragging, true);
        mKnobHighlighted = true;
    }
    if (dragging()) {
        moveKnobToPosition(y);
        mPreviousTime = g_get_monotonic_time();
    }
}

// A lift becomes a flick only within 20 ms of the last move and when that move covered more than
// 1. The shrink delay starts in any case, also when no drag was under way.
void ScrollBarControl::touchesEnded(float y, float previousY) {
    if (dragging()) {
        SetFlag(kDragging, false);
        mKnobHighlighted = false;
        const float moved = std::fabs(y - previousY);
        const double travel = mBoundingRect.height - mKnobFrame.height;
        if (scrollsWithMomentum() && g_get_monotonic_time() - mPreviousTime < kFlickWindow && moved > 1 && travel > 0) {
            // The speed is knob travel per step, and is turned into value units next. A move of 20
            // gives 6; with maximum 340 and travel 170 the first step is 12. Decaying by 0.95 each
            // 10 ms, it ends after 94 steps, having moved the value about 238 unless an end stops
            // it.
            const float speed = moved < 8 ? 3.0f : moved < 60 ? 6.0f : 8.0f;
            const float step = float((y < previousY ? -speed : speed) * double(mValueMax) / travel);
            startMoveWithOffset(step, kFlickDecay, kStepInterval);
        }
    }
    startShrink();
}

void ScrollBarControl::touchesCancelled() {
    if (dragging()) {
        SetFlag(kDragging, false);
        mKnobHighlighted = false;
    }
    startShrink();
}

// ---- buttons and automatic movement ----

void ScrollBarControl::scrollUpBegin() {
    startGrow();
    // A decay of 1 keeps the step constant, so it never fades out: it runs until the button's end
    // call or the end of the range. At a speed of 1.6 the value changes by about 160 per second.
    startMoveWithOffset(-mScrollSpeed, 1.0f, kStepInterval);
}

void ScrollBarControl::scrollDownBegin() {
    startGrow();
    startMoveWithOffset(mScrollSpeed, 1.0f, kStepInterval);
}

void ScrollBarControl::scrollUpEnd() {
    cancelMoveWithOffset();
    startShrink();
}

void ScrollBarControl::scrollDownEnd() {
    cancelMoveWithOffset();
    startShrink();
}

void ScrollBarControl::startMoveWithOffset(float offset, float decay, float interval) {
    moveKnobByIncrement(ScrollBarIncrement(offset, decay, interval));
}

// The first step is taken at once, and each step schedules the next. The chain ends when the
// clamped value no longer changes, which is how it stops at either end, or when the next offset
// would be smaller than 0.1.
void ScrollBarControl::moveKnobByIncrement(ScrollBarIncrement increment) {
    const float old = mValue;
    setScrollValue(old + increment.offset(), mValueMax);
    if (mValue == old) return;
    TellDelegate();
    const float next = increment.offset() * increment.decay();
    if (!(std::fabs(next) >= 0.1f)) return;
    increment.setOffset(next);
    const guint id = After(increment.interval(), [this, increment] { moveKnobByIncrement(increment); });
    // Listing the waiting step lets cancelMoveWithOffset and nextStepDue find it. After takes the
    // entry out again when the step fires.
    mMoves.emplace_back(id, increment);
}

void ScrollBarControl::cancelMoveWithOffset() {
    // The all-zero increment matches each entry, so this stops every waiting step. Each id is
    // removed from mTimeouts together with its source.
    const ScrollBarIncrement all(0, 0, 0);
    for (auto it = mMoves.begin(); it != mMoves.end();) {
        if (all.isEqual(it->second)) {
            g_source_remove(it->first);
            mTimeouts.erase(std::remove(mTimeouts.begin(), mTimeouts.end(), it->first), mTimeouts.end());
            it = mMoves.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace Quarn
