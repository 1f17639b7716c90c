/*
 * Turns a GTK drawing area into a slider that calls onCancel when its thumb is dragged to the
 * right end and released there. The widget owns the control, and a drag gesture feeds
 * beginTracking, continueTracking and endTracking, which move the thumb through moveSliderTo or
 * finish in doCancel. The geometry from setupAreas must exist before setCancelMessage fits the
 * words beside the thumb, and draw paints from both. Once mDidCancel is set, tracking is refused
 * and the area folds away.
 */
#include "Mobile/QXClient-iPhone/Classes/Progress/SlideToCancelControl.h"

#include <algorithm>
#include <cmath>

#include "Platform/UI/Animation.h"
#include "Platform/UI/Resources.h"
#include "Platform/UI/Views.h"

namespace Quarn {

using Platform::UI::Rect;

namespace {

constexpr const char* kControlKey = "qx-slide-to-cancel";

void DrawTexture(cairo_t* cr, GdkTexture* texture, double x, double y, double width, double height) {
    // A missing image or a size that is not positive draws nothing, so a track too narrow for its
    // middle piece simply omits it.
    if (!texture || width <= 0 || height <= 0) return;
    const int tw = gdk_texture_get_width(texture), th = gdk_texture_get_height(texture);
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, tw, th);
    // The pixels are written behind cairo's back: flush must come before the write and mark_dirty
    // after it, or cairo may use stale contents.
    cairo_surface_flush(image);
    gdk_texture_download(texture, cairo_image_surface_get_data(image), size_t(cairo_image_surface_get_stride(image)));
    cairo_surface_mark_dirty(image);
    cairo_save(cr);
    cairo_translate(cr, x, y);
    cairo_scale(cr, width / tw, height / th);
    cairo_set_source_surface(cr, image, 0, 0);
    // When the image is stretched, samples beyond its border repeat the edge pixels instead of
    // fading to transparent, which would show as seams between the track pieces.
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_rectangle(cr, 0, 0, tw, th);
    cairo_fill(cr);
    cairo_restore(cr);
    cairo_surface_destroy(image);
}

// The caller owns the layout and must unref it. A width of 0 leaves the text unwrapped, for
// measuring its natural width; a positive one wraps at words and centres the lines.
PangoLayout* MessageLayout(GtkWidget* area, const std::string& text, double size, double width) {
    PangoLayout* layout = gtk_widget_create_pango_layout(area, text.c_str());
    PangoFontDescription* font = pango_font_description_from_string("Sans");
    pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    if (width > 0) {
        pango_layout_set_width(layout, int(width * PANGO_SCALE));
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD);
        pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
    }
    return layout;
}

}  // namespace

SlideToCancelControl* SlideToCancelControl::Attach(GtkWidget* area) {
    if (!GTK_IS_DRAWING_AREA(area)) return nullptr;
    // An area that already has a control returns that one, so its handlers are not connected
    // twice.
    if (SlideToCancelControl* control = FromWidget(area)) return control;
    return new SlideToCancelControl(area);
}

SlideToCancelControl* SlideToCancelControl::FromWidget(GtkWidget* area) {
    return area ? static_cast<SlideToCancelControl*>(g_object_get_data(G_OBJECT(area), kControlKey)) : nullptr;
}

SlideToCancelControl::SlideToCancelControl(GtkWidget* area) : mArea(area) {
    // The widget's data owns the control and deletes it when the widget is finalized, so callers
    // must not delete the pointer they get from Attach or FromWidget.
    g_object_set_data_full(G_OBJECT(area), kControlKey, this,
                           [](gpointer data) { delete static_cast<SlideToCancelControl*>(data); });
    mThumbImage = Platform::UI::LoadImage("redslider.png");
    mTrackLeft = Platform::UI::LoadImage("sliderBackgroundLeft.png");
    mTrackRight = Platform::UI::LoadImage("sliderBackgroundRight.png");
    mTrackCenter = Platform::UI::LoadImage("sliderBackgroundCenter.png");
    gtk_drawing_area_set_draw_func(
        GTK_DRAWING_AREA(area),
        [](GtkDrawingArea*, cairo_t* cr, int w, int h, gpointer data) { static_cast<SlideToCancelControl*>(data)->draw(cr, w, h); },
        this, nullptr);
    GtkGesture* drag = gtk_gesture_drag_new();
    g_signal_connect(drag, "drag-begin", G_CALLBACK(+[](GtkGestureDrag* g, double x, double y, gpointer data) {
                         auto* self = static_cast<SlideToCancelControl*>(data);
                         // Whole points, as touches come: the event's translation leaves crumbs.
                         self->mDragStartX = std::round(x);
                         self->mDragStartY = std::round(y);
                         // A press outside the thumb is denied, which leaves the event sequence to
                         // other gestures.
                         if (!self->beginTracking(self->mDragStartX, self->mDragStartY))
                             gtk_gesture_set_state(GTK_GESTURE(g), GTK_EVENT_SEQUENCE_DENIED);
                         else
                             gtk_gesture_set_state(GTK_GESTURE(g), GTK_EVENT_SEQUENCE_CLAIMED);
                     }),
                     this);
    g_signal_connect(drag, "drag-update", G_CALLBACK(+[](GtkGestureDrag* g, double dx, double dy, gpointer data) {
                         auto* self = static_cast<SlideToCancelControl*>(data);
                         if (!self->mTracking) return;
                         // The signal gives offsets from the start of the drag, so the start is
                         // added back to get a position in the area.
                         if (!self->continueTracking(self->mDragStartX + std::round(dx), self->mDragStartY + std::round(dy)))
                             gtk_gesture_set_state(GTK_GESTURE(g), GTK_EVENT_SEQUENCE_DENIED);
                     }),
                     this);
    g_signal_connect(drag, "drag-end", G_CALLBACK(+[](GtkGestureDrag*, double, double, gpointer data) {
                         auto* self = static_cast<SlideToCancelControl*>(data);
                         // A refused or abandoned drag has already cleared mTracking, so it does
                         // not start the slide back a second time.
                         if (self->mTracking) self->endTracking();
                     }),
                     this);
    // The widget takes over the gesture's reference, so it is not released here.
    gtk_widget_add_controller(area, GTK_EVENT_CONTROLLER(drag));
    setupAreas();
}

SlideToCancelControl::~SlideToCancelControl() {
    for (GdkTexture* t : {mThumbImage, mTrackLeft, mTrackRight, mTrackCenter})
        if (t) g_object_unref(t);
}

// Works from the size request, not the allocation, so the area needs an explicit size before
// Attach. With 300 by 60 and a 60 by 40 thumb, the thumb rests at x 24, y 10, and the track,
// widened by 2 on each side, runs from x 22 to 278.
void SlideToCancelControl::setupAreas() {
    int w = 0, h = 0;
    gtk_widget_get_size_request(mArea, &w, &h);
    const double tw = mThumbImage ? gdk_texture_get_width(mThumbImage) : 0;
    const double th = mThumbImage ? gdk_texture_get_height(mThumbImage) : 0;
    mTrack = Rect{24, (h - th) / 2, w - 48.0, th};
    mThumb = Rect{mTrack.x, mTrack.y, tw, th};
    mTrack = Rect{mTrack.x - 2, mTrack.y - 2, mTrack.width + 4, mTrack.height + 4};
    mThumbBaseX = mThumb.x;
    // In the same example this is 22 + 256 - 60 - 1 = 217, one point short of the track's end. It
    // must not fall below mThumbBaseX, since std::clamp needs ordered bounds: a 60 wide thumb
    // needs a request of at least 107.
    mThumbMaxX = mTrack.x + mTrack.width - tw - 1;
}

void SlideToCancelControl::setCancelMessage(const std::string& message) {
    mCancelMessage = message;
    Platform::UI::SetAccessibleText(mArea, message);
    const double tw = mThumb.width, th = mThumb.height;
    mTextRect = Rect{mThumb.x + tw + 5, mThumb.y, mTrack.width - tw - 10, th};
    // The largest size (down by tenths) at which the words fit the space beside the thumb.
    double size = th / 2;
    int textWidth = 0, textHeight = 0;
    for (;;) {
        PangoLayout* layout = MessageLayout(mArea, message, size, 0);
        pango_layout_get_pixel_size(layout, &textWidth, &textHeight);
        g_object_unref(layout);
        // Shrinking stops when the words fit, or when they are no more than 8 pixels high even if
        // still too wide; the wrapped layout below then breaks them into lines. From 20 the sizes
        // tried are 20, 18, 16.2 and so on, and 16.2 is rounded down to 16.
        if (!(textWidth > mTextRect.width && textHeight > 8)) break;
        size *= 0.9;
    }
    mFontSize = size < 8 ? 8 : std::floor(size);
    PangoLayout* layout = MessageLayout(mArea, message, mFontSize, mTextRect.width);
    pango_layout_get_pixel_size(layout, &textWidth, &textHeight);
    g_object_unref(layout);
    // Centres the wrapped text on the thumb's height: 20 pixels of text beside a 40 high thumb
    // start 10 lower.
    mTextRect.y += (mTextRect.height - textHeight) / 2;
    mTextRect.height = textHeight;
    gtk_widget_queue_draw(mArea);
}

void SlideToCancelControl::moveSliderTo(double x, bool animated) {
    // x is where the thumb's middle should go. With the thumb 60 wide and limits 24 and 217, x 120
    // puts its left edge at 90 and anything from 247 on gives 217. Passing mThumbBaseX itself
    // clamps back to the rest position.
    const double target = std::clamp(x - mThumb.width / 2, mThumbBaseX, mThumbMaxX);
    if (!animated) {
        mThumb.x = target;
        gtk_widget_queue_draw(mArea);
        return;
    }
    const double from = mThumb.x;
    // Keeps draw from painting the words while the thumb slides; the completion callback brings
    // them back with a last redraw.
    mIsAnimating = true;
    Platform::UI::Animate(
        mArea, 0.125,
        [this, from, target](double t) {
            mThumb.x = from + (target - from) * t;
            gtk_widget_queue_draw(mArea);
        },
        [this] {
            mIsAnimating = false;
            gtk_widget_queue_draw(mArea);
        });
}

bool SlideToCancelControl::beginTracking(double x, double y) {
    mTracking = false;
    if (mDidCancel) return false;
    // The borders count as part of the thumb. A hit moves its middle under the pointer at once,
    // within the limits.
    if (x < mThumb.x || x > mThumb.MaxX() || y < mThumb.y || y > mThumb.MaxY()) return false;
    mTracking = true;
    moveSliderTo(x, false);
    return true;
}

bool SlideToCancelControl::continueTracking(double x, double y) {
    if (mDidCancel) return mTracking = false;
    // Before the widget has a height, the track's bottom edge stands in for it.
    const double height = gtk_widget_get_height(mArea) > 0 ? gtk_widget_get_height(mArea) : mTrack.MaxY();
    // Only leaving the area vertically abandons the drag; horizontally the thumb just stops at its
    // limits.
    if (y >= 0 && y <= height) {
        moveSliderTo(x, false);
        return true;
    }
    mTracking = false;
    moveSliderTo(mThumbBaseX, true);
    return false;
}

void SlideToCancelControl::endTracking() {
    mTracking = false;
    if (mDidCancel) return;
    // Exact comparison works because clamp returns the limit itself once the pointer is far enough
    // right. A release anywhere short of it sends the thumb back.
    if (mThumb.x == mThumbMaxX)
        doCancel();
    else
        moveSliderTo(mThumbBaseX, true);
}

void SlideToCancelControl::doCancel() {
    // Set before the callback, so tracking calls made while it runs are already refused and the
    // cancel is not repeated.
    mDidCancel = true;
    if (onCancel) onCancel();
    int w = 0, h = 0;
    gtk_widget_get_size_request(mArea, &w, &h);
    // The requested height shrinks with t, for example from 60 to 30 halfway, so the surrounding
    // layout closes up gradually before the area is hidden.
    Platform::UI::Animate(
        mArea, 0.25, [this, w, h](double t) { gtk_widget_set_size_request(mArea, w, int(std::lround(h * (1 - t)))); },
        [this] { gtk_widget_set_visible(mArea, FALSE); });
}

void SlideToCancelControl::draw(cairo_t* cr, int width, int height) {
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    // SOURCE replaces the old pixels with transparent ones; painting transparent with OVER would
    // change nothing. OVER is then restored so that the images blend.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_rectangle(cr, 0, 0, width, height);
    cairo_fill(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    const double lw = mTrackLeft ? gdk_texture_get_width(mTrackLeft) : 0;
    const double rw = mTrackRight ? gdk_texture_get_width(mTrackRight) : 0;
    DrawTexture(cr, mTrackLeft, mTrack.x, mTrack.y, lw, mTrack.height);
    DrawTexture(cr, mTrackRight, mTrack.MaxX() - rw, mTrack.y, rw, mTrack.height);
    // The middle piece is stretched over what the two end pieces leave free.
    DrawTexture(cr, mTrackCenter, mTrack.x + lw, mTrack.y, mTrack.width - lw - rw, mTrack.height);
    DrawTexture(cr, mThumbImage, mThumb.x, mThumb.y, mThumb.width, mThumb.height);
    // The test on mTextRect.x also keeps the division below from having a zero or negative
    // divisor.
    if (mIsAnimating || mCancelMessage.empty() || mTextRect.x <= 0) return;
    // The words fade as the thumb leaves its rest position. With the text at x 89 and rest at 24,
    // they are opaque at 24, half faded at 68.5 and gone from 113 on.
    const double alpha = std::clamp((mTextRect.x - (mThumb.x - mThumbBaseX)) / mTextRect.x, 0.0, 1.0);
    PangoLayout* layout = MessageLayout(mArea, mCancelMessage, mFontSize, mTextRect.width);
    cairo_set_source_rgba(cr, 0.9, 0.9, 0.9, alpha);
    cairo_move_to(cr, mTextRect.x, mTextRect.y);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
}

}  // namespace Quarn
