/*
 * Shows the camera's frames with a button that steps through the photo sizes and can be dragged
 * about, and hands a copy of the current frame to a callback when a photo is taken. Present lets
 * one picker exist at a time and starts the timer that first lays out the size button; rotation
 * notices lay it out again. The chosen size and the button's place are kept in the user defaults.
 * Both cancel and takePicture end in dismiss, which takes the view down at once but deletes the
 * picker later, from the main loop.
 */
#include "Mobile/QXClient-iPhone/Classes/Input/ImagePickerController.h"

#include <algorithm>
#include <cmath>

#include "Mobile/QXClient-iPhone/Classes/App/CurrentUIState.h"
#include "Mobile/QXClient-iPhone/Classes/App/QXClientAppDelegate.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/UI/Notifications.h"
#include "Platform/UI/Resources.h"
#include "Platform/UI/Screens.h"
#include "Platform/UI/Texts.h"

namespace Quarn {

namespace {

// Owns the picker from Present until dismiss releases it; while it is set, Present refuses to open
// another.
std::unique_ptr<ImagePickerController> gPicker;  // the camera's view shown now

constexpr const char* kQualityKey = "CameraImageQuality";
constexpr const char* kOriginXKey = "CameraQualityButtonOriginX";
constexpr const char* kOriginYKey = "CameraQualityButtonOriginY";
constexpr const char* kWidthKey = "CameraQualityButtonWidth";
constexpr const char* kHeightKey = "CameraQualityButtonHeight";
constexpr const char* kPortraitKey = "CameraQualityButtonPortrait";

// Indexed by mQuality, 0 to 3, in the order of ContainerMedia::Quality.
const char* const kQualityTitles[] = {"kCameraResolutionFull", "kCameraResolutionLarge", "kCameraResolutionMedium",
                                      "kCameraResolutionSmall"};

// Anything else counts as landscape, also the 0 that mCurrentOrientation is compared with before
// the first layout.
bool Portrait(int orientation) { return orientation == 1 || orientation == 2; }

// The style is added for the whole display, so a second call would stack another copy; the static
// in Present keeps it to one. The display holds its own reference to the provider.
void StyleOnce(GtkWidget* view) {
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css,
                                    ".qx-camera { background: black; }"
                                    ".qx-camera-size { background: url('resource:///qx/shell/cam-res.png') no-repeat;"
                                    " background-size: 100% 100%; border: none; box-shadow: none; color: black;"
                                    " font-weight: bold; font-size: 14px; padding: 0 0 0 24px; min-height: 0;"
                                    " min-width: 0; }"
                                    ".qx-camera-controls { background: rgba(0,0,0,0.6); }",
                                    -1);
    gtk_style_context_add_provider_for_display(gtk_widget_get_display(view), GTK_STYLE_PROVIDER(css),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
}

}  // namespace

// Builds the widgets, then applies the stored settings to them, and only then registers for
// rotations and camera frames, when the members those callbacks use are set.
ImagePickerController::ImagePickerController(Picked picked, std::unique_ptr<CameraSource> camera,
                                             Platform::Settings::UserDefaults& defaults)
    : mPicked(std::move(picked)), mCamera(std::move(camera)), mDefaults(defaults) {
    mPicker = gtk_overlay_new();
    // The picker's own reference keeps the widgets alive after the overlay has let go of them,
    // until the destructor drops it.
    g_object_ref_sink(mPicker);
    gtk_widget_set_name(mPicker, "cameraView");
    gtk_widget_add_css_class(mPicker, "qx-camera");
    gtk_widget_set_hexpand(mPicker, TRUE);
    gtk_widget_set_vexpand(mPicker, TRUE);
    mPicture = gtk_picture_new();
    gtk_widget_set_name(mPicture, "cameraFrame");
    gtk_picture_set_can_shrink(GTK_PICTURE(mPicture), TRUE);
    gtk_picture_set_content_fit(GTK_PICTURE(mPicture), GTK_CONTENT_FIT_CONTAIN);
    gtk_overlay_set_child(GTK_OVERLAY(mPicker), mPicture);

    // The capture controls along the bottom.
    GtkWidget* controls = gtk_center_box_new();
    gtk_widget_add_css_class(controls, "qx-camera-controls");
    gtk_widget_set_valign(controls, GTK_ALIGN_END);
    gtk_widget_set_size_request(controls, -1, int(kBottomMargin));
    GtkWidget* cancelButton = gtk_button_new_with_label(Platform::UI::LocalizedString("Cancel").c_str());
    gtk_widget_set_valign(cancelButton, GTK_ALIGN_CENTER);
    gtk_widget_set_margin_start(cancelButton, 8);
    GtkWidget* take = gtk_button_new_with_label(Platform::UI::LocalizedString("kTakePhoto").c_str());
    gtk_widget_set_name(take, "takePhotoButton");
    gtk_widget_set_valign(take, GTK_ALIGN_CENTER);
    gtk_center_box_set_start_widget(GTK_CENTER_BOX(controls), cancelButton);
    gtk_center_box_set_center_widget(GTK_CENTER_BOX(controls), take);
    g_signal_connect(cancelButton, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                         static_cast<ImagePickerController*>(self)->cancel();
                     }),
                     this);
    g_signal_connect(take, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                         static_cast<ImagePickerController*>(self)->takePicture();
                     }),
                     this);

    // The size button on a layer of its own, placed and turned there.
    mLayer = gtk_fixed_new();
    gtk_widget_set_can_target(mLayer, TRUE);
    mButton = gtk_button_new();
    gtk_widget_set_name(mButton, "cameraSizeButton");
    gtk_widget_add_css_class(mButton, "qx-camera-size");
    gtk_widget_set_opacity(mButton, 0.75);
    gtk_widget_set_visible(mButton, FALSE);  // until the first rotation
    if (GdkTexture* image = Platform::UI::LoadImage("cam-res.png")) {
        mButtonImageSize = {double(gdk_texture_get_width(image)), double(gdk_texture_get_height(image))};
        g_object_unref(image);
    }
    gtk_widget_set_size_request(mButton, int(mButtonImageSize.width), int(mButtonImageSize.height));
    gtk_fixed_put(GTK_FIXED(mLayer), mButton, 0, 0);
    gtk_overlay_add_overlay(GTK_OVERLAY(mPicker), mLayer);
    // Added after the size button's layer and so lies above it, which keeps that layer from
    // covering Cancel and the capture button.
    gtk_overlay_add_overlay(GTK_OVERLAY(mPicker), controls);
    g_signal_connect(mButton, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                         static_cast<ImagePickerController*>(self)->camResButtonPressed();
                     }),
                     this);
    mDrag = gtk_gesture_drag_new();
    // In the capture phase the press arrives here before the button's own click handling, so
    // mDragStarted has been reset by the time "clicked" comes.
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(mDrag), GTK_PHASE_CAPTURE);
    g_signal_connect(mDrag, "drag-begin", G_CALLBACK(+[](GtkGestureDrag*, double x, double y, gpointer p) {
                         auto* self = static_cast<ImagePickerController*>(p);
                         graphene_point_t in = GRAPHENE_POINT_INIT(float(x), float(y));
                         graphene_point_t out;
                         // The gesture reports points in the button's coordinates, which move and
                         // turn with it. The picker's coordinates stand still, so differences
                         // between them are the pointer's real movement.
                         if (!gtk_widget_compute_point(self->mButton, self->mPicker, &in, &out)) out = in;
                         self->camResButtonTouched(Point{out.x, out.y});
                     }),
                     this);
    g_signal_connect(mDrag, "drag-update", G_CALLBACK(+[](GtkGestureDrag* g, double dx, double dy, gpointer p) {
                         auto* self = static_cast<ImagePickerController*>(p);
                         // An update without movement must not count as a drag, or a plain press
                         // would lose its click.
                         if (dx == 0 && dy == 0) return;
                         double sx = 0;
                         double sy = 0;
                         gtk_gesture_drag_get_start_point(g, &sx, &sy);
                         // GTK gives the offset from where the drag began, not a position, so the
                         // start point is added back.
                         graphene_point_t in = GRAPHENE_POINT_INIT(float(sx + dx), float(sy + dy));
                         graphene_point_t out;
                         if (!gtk_widget_compute_point(self->mButton, self->mPicker, &in, &out)) out = in;
                         self->camResButtonDragged(Point{out.x, out.y});
                     }),
                     this);
    // The button takes ownership of the gesture; mDrag is only a borrowed pointer to it.
    gtk_widget_add_controller(mButton, GTK_EVENT_CONTROLLER(mDrag));

    // The value indexes kQualityTitles, so a stored number outside 0 to 3 is brought into range: 7
    // becomes 3.
    mQuality = unsigned(std::clamp<int64_t>(mDefaults.IntegerForKey(kQualityKey), 0, 3));
    mCurrentFrame = {mDefaults.DoubleForKey(kOriginXKey), mDefaults.DoubleForKey(kOriginYKey),
                     mDefaults.DoubleForKey(kWidthKey), mDefaults.DoubleForKey(kHeightKey)};
    mCurrentFrameIsForPortrait = mDefaults.BoolForKey(kPortraitKey);
    // A width of zero means that no frame has been stored yet.
    if (mCurrentFrame.width == 0) {
        // First use: clear of the flash's control where there is one.
        const bool flash = mCamera && mCamera->hasFlash();
        mCurrentFrame = {flash ? 120.0 : 10.0, flash ? 45.0 : 10.0, mButtonImageSize.width, mButtonImageSize.height};
        // The sides are those of the unturned picture, which is the portrait shape.
        mCurrentFrameIsForPortrait = true;
        saveFrame();
    }
    mButtonFrame = mCurrentFrame;
    setButtonStateForQuality(mQuality);

    mRotateObserver = Platform::UI::NotificationCenter::Default().AddObserver(
        DidRotateNotification, nullptr, [this](const Platform::UI::Notification& n) {
            const auto* info = static_cast<const RotateNotificationInfo*>(n.object);
            // Without details the orientation is passed as 0, which rotated treats as unknown.
            rotated(info ? info->toOrientation : 0);
        });
    if (mCamera) mCamera->setFrameHandler([this] { showFrame(); });
}

// Cuts each callback that holds this pointer before the widgets are released: the observer, the
// timer, the camera's handler and the signals.
ImagePickerController::~ImagePickerController() {
    Platform::UI::NotificationCenter::Default().RemoveObserver(mRotateObserver);
    if (mRetry) g_source_remove(mRetry);
    if (mCamera) mCamera->setFrameHandler(nullptr);
    if (mButton) g_signal_handlers_disconnect_by_data(mButton, this);
    if (mDrag) g_signal_handlers_disconnect_by_data(mDrag, this);
    // Cancel and the capture button are not kept as members, so they are found again as the
    // children of the centre box.
    for (GtkWidget* c = gtk_widget_get_first_child(mPicker); c; c = gtk_widget_get_next_sibling(c))
        if (GTK_IS_CENTER_BOX(c))
            for (GtkWidget* b = gtk_widget_get_first_child(c); b; b = gtk_widget_get_next_sibling(b))
                g_signal_handlers_disconnect_by_data(b, this);
    if (mPicker) g_object_unref(mPicker);
}

ImagePickerController* ImagePickerController::Present(Picked picked, Platform::Settings::UserDefaults& defaults) {
    Platform::UI::WindowOverlay* overlay = gAppDelegate ? gAppDelegate->overlay() : nullptr;
    // Gives null when there is no overlay to show the view in or a picker is already up; a camera
    // that cannot be opened ends the same way below.
    if (!overlay || gPicker) return nullptr;
    std::unique_ptr<CameraSource> camera = Camera::Open();
    if (!camera) return nullptr;
    static const bool styled = (StyleOnce(GTK_WIDGET(gAppDelegate->appWindow())), true);
    (void)styled;
    gPicker = std::make_unique<ImagePickerController>(std::move(picked), std::move(camera), defaults);
    overlay->Present(gPicker->mPicker, true);
    gPicker->mPresented = true;
    // Shows a frame the camera may already have, without waiting for its handler.
    gPicker->showFrame();
    // The button is laid out once the view has settled on screen.
    gPicker->mRetry = g_timeout_add(2000, +[](gpointer self) -> gboolean {
        auto* picker = static_cast<ImagePickerController*>(self);
        // The source ends with this call, so its id is cleared first: the destructor must not
        // remove it again, and rotated starts a new timer only while mRetry is 0.
        picker->mRetry = 0;
        picker->rotated(gCurrentUIState ? gCurrentUIState->UIOrientation : 1);
        return G_SOURCE_REMOVE;
    }, gPicker.get());
    if (gAppDelegate) gAppDelegate->Log("camera presented");
    return gPicker.get();
}

ImagePickerController* ImagePickerController::Current() { return gPicker.get(); }

void ImagePickerController::setButtonStateForQuality(unsigned quality) {
    if (quality > 3) return;
    gtk_button_set_label(GTK_BUTTON(mButton), Platform::UI::LocalizedString(kQualityTitles[quality]).c_str());
}

// The portrait flag belongs to the four numbers: rotated needs it to tell whether the stored place
// fits the shape the screen now has.
void ImagePickerController::saveFrame() {
    (void)mDefaults.SetObject(kOriginXKey, mCurrentFrame.x);
    (void)mDefaults.SetObject(kOriginYKey, mCurrentFrame.y);
    (void)mDefaults.SetObject(kWidthKey, mCurrentFrame.width);
    (void)mDefaults.SetObject(kHeightKey, mCurrentFrame.height);
    (void)mDefaults.SetObject(kPortraitKey, mCurrentFrameIsForPortrait);
}

// Keeps the frame within the view and above the capture controls. In a view 400 wide, a frame 100
// wide at x 350 moves to 300. The far edge is applied last, so it wins when the frame does not
// fit.
ImagePickerController::Rect ImagePickerController::keptInside(Rect f) const {
    const double W = gtk_widget_get_width(mPicker), H = gtk_widget_get_height(mPicker);
    f.x = std::min(std::max(f.x, 0.0), W - f.width);
    f.y = std::min(std::max(f.y, 0.0), H - kBottomMargin - f.height);
    return f;
}

// Turns the button without changing its own size, so mButtonFrame must already have its sides
// exchanged in landscape. A 100 × 40 picture in the frame {10, 10, 40, 100} has its centre at (30,
// 60); turned by 90 degrees, its top left corner lands on (50, 10), the frame's top right.
void ImagePickerController::placeButton(double angle) {
    mAngle = angle;
    // The button keeps its picture's size; turned about its centre into the frame.
    const double w = mButtonImageSize.width, h = mButtonImageSize.height;
    graphene_point_t centre = GRAPHENE_POINT_INIT(float(mButtonFrame.x + mButtonFrame.width / 2),
                                                  float(mButtonFrame.y + mButtonFrame.height / 2));
    graphene_point_t back = GRAPHENE_POINT_INIT(float(-w / 2), float(-h / 2));
    // The steps act on the button in reverse order: its centre goes to the origin, it is turned,
    // then moved into place. Each call takes over the transform it is given, so only the last one
    // is released here.
    GskTransform* t = gsk_transform_translate(nullptr, &centre);
    t = gsk_transform_rotate(t, float(angle));
    t = gsk_transform_translate(t, &back);
    gtk_fixed_set_child_transform(GTK_FIXED(mLayer), mButton, t);
    gsk_transform_unref(t);
}

// Starts a press, which stays a click unless a drag update follows.
void ImagePickerController::camResButtonTouched(Point location) {
    mDragStarted = false;
    mOriginalLocation = mCurrentLocation = location;
}

// Moves the button by the step since the last point: from (100, 100) to (112, 95) adds 12 to x and
// takes 5 from y. The result becomes the remembered place for the present shape and is stored at
// each step.
void ImagePickerController::camResButtonDragged(Point location) {
    mDragStarted = true;
    Rect f = mButtonFrame;
    f.x += location.x - mCurrentLocation.x;
    f.y += location.y - mCurrentLocation.y;
    f = keptInside(f);
    mButtonFrame = f;
    placeButton(mAngle);
    // Takes the pointer's place, not the limited frame's: after a drag past the edge the button
    // follows as soon as the pointer turns back.
    mCurrentLocation = location;
    mCurrentFrame = f;
    mCurrentFrameIsForPortrait = Portrait(mCurrentOrientation);
    saveFrame();
}

void ImagePickerController::camResButtonPressed() {
    // The release that ends a drag may also arrive as a click, and must not change the size.
    if (mDragStarted) return;
    // Goes from full to large, medium and small, then back to full: (3 + 1) % 4 is 0.
    mQuality = (mQuality + 1) % 4;
    setButtonStateForQuality(mQuality);
    (void)mDefaults.SetObject(kQualityKey, int64_t(mQuality));
}

// Lays the button out for an orientation. The remembered mCurrentFrame is only read here, so
// turning the screen away and back restores the place the user dragged the button to.
void ImagePickerController::rotated(int e) {
    if (gtk_widget_get_width(mPicker) < 1 || gtk_widget_get_height(mPicker) < 1) {
        // Not on screen yet.
        if (!mRetry)
            mRetry = g_timeout_add(1000, +[](gpointer self) -> gboolean {
                auto* picker = static_cast<ImagePickerController*>(self);
                picker->mRetry = 0;
                // Asks for the orientation anew, since it may have changed while the timer ran.
                picker->rotated(gCurrentUIState ? gCurrentUIState->UIOrientation : 1);
                return G_SOURCE_REMOVE;
            }, this);
        return;
    }
    mDeviceOrientation = e;
    double angle = 0;
    switch (e) {
        case 1: angle = 0; break;
        case 2: angle = 180; break;
        case 3: angle = 90; break;
        case 4: angle = 270; break;
        default:
            // An unknown orientation leaves an existing layout alone, but the first one falls back
            // to 1 so that the button appears at all.
            if (mCurrentOrientation != 0) return;  // laid out before: it stays
            e = 1;
            break;
    }
    gtk_widget_set_visible(mButton, TRUE);
    const bool portrait = Portrait(e);
    // A picture of 100 × 40 fills a frame of 40 × 100 in landscape.
    const double w = portrait ? mButtonImageSize.width : mButtonImageSize.height;
    const double h = portrait ? mButtonImageSize.height : mButtonImageSize.width;
    if (portrait == mCurrentFrameIsForPortrait) {
        mButtonFrame = {mCurrentFrame.x, mCurrentFrame.y, w, h};
    } else {
        Rect f = mButtonFrame;
        // Turning {10, 10, 100, 40} moves the origin to (40, -20); with the sides 40 × 100 the
        // centre is still (60, 30). keptInside then brings y up to 0. Before the first layout
        // there is no earlier shape to turn from, so the origin stays.
        if (mCurrentOrientation != 0 && Portrait(mCurrentOrientation) != portrait) {
            // Into the other shape about the same centre.
            f.x += (f.width - f.height) / 2;
            f.y += (f.height - f.width) / 2;
        }
        f.width = w;
        f.height = h;
        mButtonFrame = keptInside(f);
    }
    placeButton(angle);
    // Set last, because the comparison above needs the orientation of the layout before.
    mCurrentOrientation = e;
}

// Copies the camera's frame onto black and shows the copy, so the texture has pixels of its own.
// The frame itself is borrowed from the camera and not released here.
void ImagePickerController::showFrame() {
    cairo_surface_t* frame = mCamera ? mCamera->currentFrame() : nullptr;
    if (!frame) return;
    cairo_surface_flush(frame);
    const int w = cairo_image_surface_get_width(frame), h = cairo_image_surface_get_height(frame);
    // Shown opaque whatever the frame's unused byte holds.
    cairo_surface_t* shown = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(shown);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    cairo_set_source_surface(cr, frame, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    // Pending drawing must reach the memory before its bytes are read directly.
    cairo_surface_flush(shown);
    if (cairo_surface_status(shown) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(shown);
        return;
    }
    const int stride = cairo_image_surface_get_stride(shown);
    // From here the bytes own the surface and destroy it when the last reference goes, so it is
    // not destroyed in this function. The texture keeps the bytes, and the picture keeps the
    // texture.
    GBytes* bytes = g_bytes_new_with_free_func(cairo_image_surface_get_data(shown), gsize(stride) * gsize(h),
                                               (GDestroyNotify)cairo_surface_destroy, shown);
    GdkTexture* texture = gdk_memory_texture_new(w, h, GDK_MEMORY_DEFAULT, bytes, gsize(stride));
    g_bytes_unref(bytes);
    gtk_picture_set_paintable(GTK_PICTURE(mPicture), GDK_PAINTABLE(texture));
    g_object_unref(texture);
}

// Takes the view down now and deletes the picker from an idle call, because the callers run inside
// click handlers of buttons that the picker owns.
void ImagePickerController::dismiss() {
    if (mPresented && gAppDelegate && gAppDelegate->overlay()) gAppDelegate->overlay()->Dismiss(mPicker);
    mPresented = false;
    // After the first call gPicker no longer holds this picker, so a second one cannot queue
    // another deletion.
    if (gPicker.get() != this) return;
    ImagePickerController* picker = gPicker.release();
    g_idle_add_full(G_PRIORITY_DEFAULT, +[](gpointer p) -> gboolean {
        delete static_cast<ImagePickerController*>(p);
        return G_SOURCE_REMOVE;
    }, picker, nullptr);
}

void ImagePickerController::takePicture() {
    cairo_surface_t* frame = mCamera ? mCamera->currentFrame() : nullptr;
    if (!frame) return;  // nothing seen yet
    // A copy: the camera goes on to its next frame.
    const int w = cairo_image_surface_get_width(frame), h = cairo_image_surface_get_height(frame);
    // The copy keeps the frame's format, and the SOURCE operator replaces pixels, alpha included,
    // without blending.
    cairo_surface_t* photo = cairo_image_surface_create(cairo_image_surface_get_format(frame), w, h);
    cairo_t* cr = cairo_create(photo);
    cairo_set_source_surface(cr, frame, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    if (cairo_surface_status(photo) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(photo);
        return;
    }
    const Platform::Image::Orientation orientation = mCamera->orientation();
    const unsigned quality = mQuality;
    // Copied along with the quality, because the picker may be deleted while the callback runs if
    // that callback runs the main loop.
    Picked picked = mPicked;
    if (gAppDelegate) gAppDelegate->Log("camera photo taken " + std::to_string(quality));
    // Dismissed before the callback, so gPicker is free again and the callback may present the
    // camera anew.
    dismiss();
    // The callback takes over the photo's reference; with no callback it is released here.
    if (picked) picked(photo, orientation, quality);
    else cairo_surface_destroy(photo);
}

// Ends without calling mPicked, so the caller gets no word of a cancelled photo.
void ImagePickerController::cancel() {
    if (gAppDelegate) gAppDelegate->Log("camera cancelled");
    dismiss();
}

}  // namespace Quarn
