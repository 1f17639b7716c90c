#pragma once
// The camera's view for putting a photo into a container field: the camera's frames, with
// a small translucent button over them that chooses the size the photo is stored at
// (full, large, medium or small) and can be dragged anywhere but the bottom 50 points; a
// capture button takes the current frame. The size and the button's place (for portrait
// and landscape apart) are kept in the user defaults, and the button turns with the
// window. Photos from the library come through the file chooser instead, which keeps no
// setting.
//
// Main thread only.

#include <cairo.h>
#include <gtk/gtk.h>

#include <functional>
#include <memory>

#include "Mobile/QXClient-iPhone/Classes/Input/Camera.h"
#include "Platform/UI/Geometry.h"

namespace Quarn {

namespace Platform::Settings {
class UserDefaults;
}

class ImagePickerController {
public:
    enum SourceType : int { kPhotoLibrary = 0, kCamera = 1 };
    // The photo taken (the reference is the receiver's), how it lies and the quality.
    using Picked = std::function<void(cairo_surface_t* photo, Platform::Image::Orientation orientation, unsigned quality)>;
    using Point = Platform::UI::Point;
    using Rect = Platform::UI::Rect;

    // The button keeps clear of this much at the view's bottom, where the capture controls are.
    static constexpr double kBottomMargin = 50;

    ImagePickerController(Picked picked, std::unique_ptr<CameraSource> camera, Platform::Settings::UserDefaults& defaults);
    ~ImagePickerController();
    ImagePickerController(const ImagePickerController&) = delete;
    ImagePickerController& operator=(const ImagePickerController&) = delete;

    // Presents the camera's view over the main window, the button laid out 2 seconds later;
    // null when there is no window or no camera opens.
    static ImagePickerController* Present(Picked picked, Platform::Settings::UserDefaults& defaults);
    static ImagePickerController* Current();

    GtkWidget* picker() const { return mPicker; }
    GtkWidget* button() const { return mButton; }
    unsigned quality() const { return mQuality; }
    Rect currentFrame() const { return mCurrentFrame; }
    bool currentFrameIsForPortrait() const { return mCurrentFrameIsForPortrait; }
    int deviceOrientation() const { return mDeviceOrientation; }
    int currentOrientation() const { return mCurrentOrientation; }
    // The button's frame in the view, as the user sees it (turned).
    Rect buttonFrame() const { return mButtonFrame; }
    CameraSource* camera() const { return mCamera.get(); }

    // The button's title for the quality (0 to 3; others leave it).
    void setButtonStateForQuality(unsigned quality);
    // The button's touches, positions in the view's coordinates.
    void camResButtonTouched(Point location);
    void camResButtonDragged(Point location);
    void camResButtonPressed();
    // The device turned to orientation e (1 to 4; others: face up, down or unknown).
    void rotated(int e);

    // The capture button: the current frame to the receiver, and the view goes.
    void takePicture();
    void cancel();

private:
    void saveFrame();
    // x within the view, y above the bottom margin; the right and bottom limits win.
    Rect keptInside(Rect frame) const;
    void placeButton(double angle);
    void dismiss();
    void showFrame();

    Picked mPicked;
    std::unique_ptr<CameraSource> mCamera;
    Platform::Settings::UserDefaults& mDefaults;
    GtkWidget* mPicker = nullptr;   // the overlay: frames, the button's layer, the controls
    GtkWidget* mPicture = nullptr;
    GtkWidget* mLayer = nullptr;    // a GtkFixed over the frames holding the button
    GtkWidget* mButton = nullptr;
    GtkGesture* mDrag = nullptr;
    unsigned mQuality = 0;
    Rect mCurrentFrame;
    bool mCurrentFrameIsForPortrait = true;
    bool mDragStarted = false;
    Point mOriginalLocation, mCurrentLocation;
    int mCurrentOrientation = 0;
    int mDeviceOrientation = 0;
    Platform::UI::Size mButtonImageSize{112, 32};
    Rect mButtonFrame;
    double mAngle = 0;
    int mRotateObserver = 0;
    guint mRetry = 0;
    bool mPresented = false;
};

}  // namespace Quarn
