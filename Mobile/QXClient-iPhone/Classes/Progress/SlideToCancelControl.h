#pragma once
// The slide-to-cancel control: a thumb the user drags along a track to its far end to stop
// an operation, with the words of the control fading as the thumb advances. Leaving the
// control up or down, or letting go short of the end, springs the thumb back. Main thread.

#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "Platform/UI/Geometry.h"

namespace Quarn {

class SlideToCancelControl {
public:
    // Takes over the drawing area (its requested size is the control's bounds); the control
    // lives as long as the area.
    static SlideToCancelControl* Attach(GtkWidget* area);
    static SlideToCancelControl* FromWidget(GtkWidget* area);

    GtkWidget* widget() const { return mArea; }
    void setCancelMessage(const std::string& message);
    const std::string& cancelMessage() const { return mCancelMessage; }
    // Puts the thumb's middle at x, within its track.
    void moveSliderTo(double x, bool animated);

    // The tracking steps, in the control's points; false refuses the touch.
    bool beginTracking(double x, double y);
    bool continueTracking(double x, double y);
    void endTracking();

    bool didCancel() const { return mDidCancel; }
    // Told once, when the user completes the slide.
    std::function<void()> onCancel;

    Platform::UI::Rect trackRect() const { return mTrack; }
    Platform::UI::Rect thumbRect() const { return mThumb; }
    Platform::UI::Rect textRect() const { return mTextRect; }
    double thumbBaseX() const { return mThumbBaseX; }
    double thumbMaxX() const { return mThumbMaxX; }
    double fontSize() const { return mFontSize; }

private:
    explicit SlideToCancelControl(GtkWidget* area);
    ~SlideToCancelControl();
    void setupAreas();
    void doCancel();
    void draw(cairo_t* cr, int width, int height);

    GtkWidget* mArea;
    std::string mCancelMessage;
    GdkTexture* mThumbImage = nullptr;
    GdkTexture* mTrackLeft = nullptr;
    GdkTexture* mTrackRight = nullptr;
    GdkTexture* mTrackCenter = nullptr;
    double mFontSize = 0;
    Platform::UI::Rect mTrack, mThumb, mTextRect;
    double mThumbBaseX = 0, mThumbMaxX = 0;
    double mDragStartX = 0, mDragStartY = 0;
    bool mDidCancel = false;
    bool mIsAnimating = false;
    bool mTracking = false;
};

}  // namespace Quarn
