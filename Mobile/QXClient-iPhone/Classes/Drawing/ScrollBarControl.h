#pragma once
// The vertical scroll bar at the edge of a scrolling portal: drawn wholly from the images the
// drawing context makes for the portal (a background, a knob, and up and down buttons cut
// out of the background), in a small size that stays while the portal has the focus and a
// large one with usable buttons that a touch brings and that goes 3 seconds after the last.
// The knob is dragged or flicked (it then coasts and slows down), a held button moves it
// steadily; every change the user makes is told to the delegate. It knows nothing of portals.
//
// Main thread only. Steps of automatic movement and the shrink are GLib timeouts kept by the
// control; size changes animate on the frame clock.

#include <cairo.h>
#include <gtk/gtk.h>

#include <deque>
#include <functional>
#include <utility>
#include <vector>

#include "Mobile/QXClient-iPhone/Classes/Drawing/DrawContext.h"

namespace Quarn {

// One step of automatic movement: the value change, the factor the change is multiplied
// by after each step, the seconds between steps.
class ScrollBarIncrement {
public:
    ScrollBarIncrement(float offset, float decay, float interval) : mOffset(offset), mDecay(decay), mInterval(interval) {}
    float offset() const { return mOffset; }
    float decay() const { return mDecay; }
    float interval() const { return mInterval; }
    void setOffset(float offset) { mOffset = offset; }
    // An increment of three zeros equals every increment (it names them all when steps are
    // cancelled); others are equal field by field.
    bool isEqual(const ScrollBarIncrement& other) const;

private:
    float mOffset, mDecay, mInterval;
};

class ScrollBarControl {
public:
    ScrollBarControl();
    ~ScrollBarControl();
    ScrollBarControl(const ScrollBarControl&) = delete;
    ScrollBarControl& operator=(const ScrollBarControl&) = delete;

    GtkWidget* widget() const { return mWidget; }

    // Geometry and images of both sizes at the scale they were made for; the control is
    // shown at 1/scale of them. Images may be null.
    void configureScrollBar(const ScrollBarLocations& large, const ScrollBarLocations& small,
                            cairo_surface_t* largeBase, cairo_surface_t* largeThumb, cairo_surface_t* smallBase,
                            cairo_surface_t* smallThumb, float scale);
    void configureScrollBar(const ScrollBarConfiguration& bar) {
        configureScrollBar(bar.large, bar.small, bar.largeBase, bar.largeThumb, bar.smallBase, bar.smallThumb,
                           bar.scale);
    }

    // The value and its maximum, the knob placed to match; the delegate is not told.
    void setScrollValue(float value, float maximum);
    float scrollValue() const { return mValue; }
    float scrollValueMax() const { return mValueMax; }

    // ---- sizes ----
    void startGrow();
    void startShrink();
    bool isLargeSize() const { return mLargeAlpha == 1.0f; }
    void resizeToLarge(bool large);
    void beginAnimate(bool large);
    void endAnimate();

    // ---- movement ----
    void moveKnobToPosition(float y);
    void moveKnobByIncrement(ScrollBarIncrement increment);
    void startMoveWithOffset(float offset, float decay, float interval);
    void cancelMoveWithOffset();
    void scrollUpBegin();
    void scrollUpEnd();
    void scrollDownBegin();
    void scrollDownEnd();

    // ---- touches, in the control's own coordinates (GTK's drag gesture calls these) ----
    void touchesBegan(int touches, float x, float y);
    void touchesMoved(int touches, float x, float y);
    void touchesEnded(float y, float previousY);
    void touchesCancelled();

    // ---- properties ----
    bool scrollsWithMomentum() const { return mFlags & kScrollsWithMomentum; }
    void setScrollsWithMomentum(bool on) { SetFlag(kScrollsWithMomentum, on); }
    bool shouldAutoDismiss() const { return mFlags & kShouldAutoDismiss; }
    void setShouldAutoDismiss(bool on) { SetFlag(kShouldAutoDismiss, on); }
    bool allowAnimation() const { return mFlags & kAllowAnimation; }
    void setAllowAnimation(bool on) { SetFlag(kAllowAnimation, on); }
    bool dragging() const { return mFlags & kDragging; }
    bool animating() const { return mFlags & kAnimating; }
    float scrollSpeed() const { return mScrollSpeed; }
    void setScrollSpeed(float speed) { mScrollSpeed = speed; }
    // Told after the user changed the value (not kept alive by the control).
    std::function<void(ScrollBarControl&)> scrollBarDidScroll;

    // ---- in its superview ----
    // The superview is a view shown in the container (a GtkFixed) with its point p at
    // origin + p × zoom; the control is placed there by its transform.
    void addToSuperview(GtkWidget* container, Platform::UI::Point origin, float zoom);
    void removeFromSuperview();
    bool hasSuperview() const { return mContainer != nullptr; }
    GtkWidget* container() const { return mContainer; }

    // What shows now, in the control's own coordinates.
    const Platform::UI::Rect& knobFrame() const { return mKnobFrame; }
    bool knobHidden() const { return mKnobHidden; }
    bool buttonsEnabled() const { return mButtonsEnabled; }
    const Platform::UI::Rect& boundingRect() const { return mBoundingRect; }
    const Platform::UI::Rect& bounds() const { return mBounds; }
    float alpha() const { return mAlpha; }
    float transformScale() const { return mTransformScale; }
    // The control's frame in its superview (bounds through the transform).
    Platform::UI::Rect frame() const;
    // The last values told to the delegate with GLib's monotonic time (µs), newest last.
    const std::deque<std::pair<gint64, float>>& toldValues() const { return mTold; }
    // GLib's monotonic time (µs) at which the next step of automatic movement, or the
    // pending shrink, is due to run; 0 when none is pending.
    gint64 nextStepDue() const;
    gint64 shrinkDue() const;

private:
    enum : unsigned char {
        kScrollsWithMomentum = 0x1,
        kShouldAutoDismiss = 0x2,
        kDragging = 0x4,
        kAnimating = 0x8,
        kAllowAnimation = 0x10,
        kRemoveAfterAnimation = 0x20,
    };
    void SetFlag(unsigned char flag, bool on) { mFlags = on ? (mFlags | flag) : (mFlags & ~flag); }
    // Shows the geometry (between two sizes while animating).
    void ApplyGeometry(const ScrollBarLocations& g, float alpha, float largeAlpha);
    void PlaceKnob();
    void PlaceChild(GtkWidget* child, const Platform::UI::Rect& r);
    void ApplyTransform();
    void TellDelegate();
    void CancelShrink();
    // A delayed call after the seconds; the id is kept until it runs or is removed.
    guint After(double seconds, std::function<void()> call);
    static GdkTexture* TextureOf(cairo_surface_t* image);
    // The part of the image within r × device scale, as a texture (null when empty).
    static GdkTexture* CutOut(cairo_surface_t* image, const Platform::UI::Rect& r, double device);

    GtkWidget* mWidget = nullptr;           // a GtkFixed holding the pieces
    GtkWidget* mLargeBackgroundView = nullptr;
    GtkWidget* mSmallBackgroundView = nullptr;
    GtkWidget* mKnob = nullptr;
    GtkWidget* mUpButton = nullptr;
    GtkWidget* mDownButton = nullptr;
    cairo_surface_t* mLargeBase = nullptr;  // kept to cut the buttons from
    cairo_surface_t* mSmallBase = nullptr;
    GdkTexture* mLargeKnob = nullptr;
    GdkTexture* mSmallKnob = nullptr;
    float mTransformScale = 1;
    Platform::UI::Rect mBoundingRect;
    Platform::UI::Rect mKnobFrame;
    Platform::UI::Rect mBounds;
    Platform::UI::Point mCenter;
    float mAlpha = 1;
    float mLargeAlpha = 0;
    bool mKnobHidden = true;
    bool mKnobHighlighted = false;
    bool mButtonsEnabled = false;
    float mValue = 0, mValueMax = 0;
    float mScrollSpeed = 1.6f;
    unsigned char mFlags = 0;
    gint64 mPreviousTime = 0;  // GLib's monotonic time of the last knob drag movement
    ScrollBarLocations mLargeLocations, mSmallLocations;
    // The pending steps with their increments, the pending delayed shrink.
    std::vector<std::pair<guint, ScrollBarIncrement>> mMoves;
    guint mShrink = 0;
    std::vector<guint> mTimeouts;
    unsigned mAnimation = 0;  // each size animation takes a number; an older one ends
    GtkWidget* mContainer = nullptr;
    Platform::UI::Point mSuperOrigin;
    float mSuperZoom = 1;
    std::deque<std::pair<gint64, float>> mTold;
};

}  // namespace Quarn
