/*
 * Supplies camera frames from either a PNG chosen for tests or the first V4L2 device that can be
 * configured. Both sources work from the GLib main loop: the picture announces itself once from an
 * idle callback, the device is polled by a timer. Each keeps its current frame and then calls the
 * frame handler, which fetches it through currentFrame. The callbacks hold raw pointers to their
 * camera, so the destructors remove whatever is still scheduled.
 */
#include "Mobile/QXClient-iPhone/Classes/Input/Camera.h"

#include <fcntl.h>
#include <glib.h>
#include <libv4l2.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <vector>

namespace Quarn {

namespace {

// An empty path means that no picture is set and real devices are used.
struct Hook {
    std::string path;
    Platform::Image::Orientation orientation = Platform::Image::Orientation::kUp;
    bool flash = false;
};
Hook gHook;  // main thread

// Sets both the polling timer, 1000 / 15 = 66 ms, and the frame interval asked of the device.
constexpr int kFramesPerSecond = 15;
// Frames larger than this are refused: a device that claims more is not believed.
constexpr uint32_t kMaxSide = 8192;

bool Capture(int fd) {
    v4l2_capability caps{};
    if (::ioctl(fd, VIDIOC_QUERYCAP, &caps) != 0) return false;
    // One piece of hardware can have several device nodes. The capabilities field covers them all,
    // device_caps only the node opened, so the latter decides when the driver fills it in.
    const uint32_t device = (caps.capabilities & V4L2_CAP_DEVICE_CAPS) ? caps.device_caps : caps.capabilities;
    return (device & V4L2_CAP_VIDEO_CAPTURE) != 0;
}

// The hook's picture, the same frame over and over.
class PictureCamera : public CameraSource {
public:
    // Takes over the caller's reference to frame and copies the hook, so a later change of the
    // hook does not affect an open camera.
    PictureCamera(cairo_surface_t* frame, const Hook& hook) : mFrame(frame), mHook(hook) {
        // The first frame comes once the main loop runs, as a device's would.
        mSource = g_idle_add(+[](gpointer self) -> gboolean {
            auto* camera = static_cast<PictureCamera*>(self);
            // Cleared before the handler runs: returning G_SOURCE_REMOVE ends the source, and the
            // destructor must not remove it a second time.
            camera->mSource = 0;
            if (camera->mFrameHandler) camera->mFrameHandler();
            return G_SOURCE_REMOVE;
        }, this);
    }
    ~PictureCamera() override {
        if (mSource) g_source_remove(mSource);
        cairo_surface_destroy(mFrame);
    }
    cairo_surface_t* currentFrame() const override { return mFrame; }
    bool hasFlash() const override { return mHook.flash; }
    Platform::Image::Orientation orientation() const override { return mHook.orientation; }

private:
    cairo_surface_t* mFrame;
    Hook mHook;
    guint mSource = 0;
};

// A V4L2 capture device read through libv4l2, which converts its frames to RGB24.
class DeviceCamera : public CameraSource {
public:
    static std::unique_ptr<DeviceCamera> Open(const std::string& path) {
        // Non-blocking, because ReadFrame runs on the main loop and must return at once when no
        // frame is ready.
        const int fd = v4l2_open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return nullptr;
        auto camera = std::unique_ptr<DeviceCamera>(new DeviceCamera(fd));
        if (!camera->Configure()) return nullptr;
        // Started only once the device is configured, since ReadFrame relies on the buffer and
        // sizes set there.
        camera->mTimer = g_timeout_add(1000 / kFramesPerSecond, +[](gpointer self) -> gboolean {
            static_cast<DeviceCamera*>(self)->ReadFrame();
            return G_SOURCE_CONTINUE;
        }, camera.get());
        return camera;
    }
    ~DeviceCamera() override {
        if (mTimer) g_source_remove(mTimer);
        if (mFrame) cairo_surface_destroy(mFrame);
        v4l2_close(mFd);
    }
    cairo_surface_t* currentFrame() const override { return mFrame; }
    bool hasFlash() const override { return mFlash; }

private:
    explicit DeviceCamera(int fd) : mFd(fd) {}

    bool Configure() {
        if (!Capture(mFd)) return false;
        v4l2_format format{};
        format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        // Reading the current format first keeps the device's own frame size; only the pixel
        // format and field order are changed. The driver may answer with another format than
        // asked, hence the check after setting it.
        if (v4l2_ioctl(mFd, VIDIOC_G_FMT, &format) != 0) return false;
        format.fmt.pix.pixelformat = V4L2_PIX_FMT_RGB24;
        format.fmt.pix.field = V4L2_FIELD_ANY;
        if (v4l2_ioctl(mFd, VIDIOC_S_FMT, &format) != 0 || format.fmt.pix.pixelformat != V4L2_PIX_FMT_RGB24)
            return false;
        mWidth = format.fmt.pix.width;
        mHeight = format.fmt.pix.height;
        // These limits come before the buffer is sized and keep it to at most 8192 * 4 * 8192
        // bytes, 256 MB.
        if (mWidth == 0 || mHeight == 0 || mWidth > kMaxSide || mHeight > kMaxSide) return false;
        // A line of RGB24 longer than four bytes a pixel is not believed either.
        if (format.fmt.pix.bytesperline > mWidth * 4) return false;
        // A driver may report no line length or one too short; 640 pixels then still get 1920
        // bytes a line.
        mStride = std::max(format.fmt.pix.bytesperline, mWidth * 3);
        mBuffer.resize(size_t(mStride) * mHeight);
        v4l2_streamparm rate{};
        rate.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        rate.parm.capture.timeperframe = {1, kFramesPerSecond};
        (void)v4l2_ioctl(mFd, VIDIOC_S_PARM, &rate);  // a device with one rate keeps it
        v4l2_queryctrl flash{};
        flash.id = V4L2_CID_FLASH_LED_MODE;
        mFlash = v4l2_ioctl(mFd, VIDIOC_QUERYCTRL, &flash) == 0 && !(flash.flags & V4L2_CTRL_FLAG_DISABLED);
        return true;
    }

    void ReadFrame() {
        const ssize_t n = v4l2_read(mFd, mBuffer.data(), mBuffer.size());
        // Nothing yet, or a short frame: the last whole one stays.
        const size_t whole = size_t(mStride) * (mHeight - 1) + size_t(mWidth) * 3;
        // The last line needs no padding. At 640 by 480 with 2048 bytes a line, 2048 * 479 + 1920
        // = 982912 bytes are enough, though the buffer holds 983040.
        if (n < 0 || size_t(n) < whole) return;
        // Each frame gets a new surface, so a reference someone took to the previous one keeps its
        // pixels.
        cairo_surface_t* frame = cairo_image_surface_create(CAIRO_FORMAT_RGB24, int(mWidth), int(mHeight));
        if (cairo_surface_status(frame) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(frame);
            return;
        }
        unsigned char* out = cairo_image_surface_get_data(frame);
        const int outStride = cairo_image_surface_get_stride(frame);
        for (uint32_t y = 0; y < mHeight; ++y) {
            const uint8_t* src = mBuffer.data() + size_t(y) * mStride;
            auto* dst = reinterpret_cast<uint32_t*>(out + size_t(y) * size_t(outStride));
            // Cairo wants one native 32-bit word a pixel with red above green above blue: bytes 12
            // 34 56 (hex) become 0xFF123456.
            for (uint32_t x = 0; x < mWidth; ++x, src += 3) dst[x] = 0xFF000000u | uint32_t(src[0]) << 16 | uint32_t(src[1]) << 8 | src[2];
        }
        // Cairo has to be told of pixels written behind its back.
        cairo_surface_mark_dirty(frame);
        // The new frame is in place before the handler is called, so the handler sees it and not
        // the one just released.
        if (mFrame) cairo_surface_destroy(mFrame);
        mFrame = frame;
        if (mFrameHandler) mFrameHandler();
    }

    int mFd;
    uint32_t mWidth = 0, mHeight = 0, mStride = 0;
    std::vector<uint8_t> mBuffer;
    cairo_surface_t* mFrame = nullptr;
    bool mFlash = false;
    guint mTimer = 0;
};

// The capture devices, /dev/video0 to /dev/video63, that report video capture.
std::vector<std::string> CaptureDevices() {
    std::vector<std::string> found;
    for (int i = 0; i < 64; ++i) {
        const std::string path = "/dev/video" + std::to_string(i);
        // Opened only to ask for its capabilities; nodes that are absent or refuse to open are
        // passed over.
        const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        if (Capture(fd)) found.push_back(path);
        ::close(fd);
    }
    return found;
}

}  // namespace

namespace Camera {

bool Available() {
    // The picture file is not read here, so Open can still return null after this says true.
    if (!gHook.path.empty()) return true;
    return !CaptureDevices().empty();
}

std::unique_ptr<CameraSource> Open() {
    if (!gHook.path.empty()) {
        // A picture that does not load gives null and never falls back to a device. Cairo returns
        // an error surface rather than null, which is why it is destroyed too.
        cairo_surface_t* frame = cairo_image_surface_create_from_png(gHook.path.c_str());
        if (cairo_surface_status(frame) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(frame);
            return nullptr;
        }
        return std::make_unique<PictureCamera>(frame, gHook);
    }
    for (const std::string& path : CaptureDevices())
        if (auto camera = DeviceCamera::Open(path)) return camera;
    return nullptr;
}

void SetPictureForTesting(const std::string& path, Platform::Image::Orientation orientation, bool flash) {
    gHook = Hook{path, orientation, flash};
}

}  // namespace Camera
}  // namespace Quarn
