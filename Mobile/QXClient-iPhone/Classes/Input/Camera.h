#pragma once
// The camera photos are taken with: a video capture device (V4L2, frames converted to
// RGB by libv4l2, 15 a second), or the picture a test hands in through the hook.
//
// Main thread only.

#include <cairo.h>

#include <functional>
#include <memory>
#include <string>

#include "Platform/Image/ImageEncoder.h"

namespace Quarn {

class CameraSource {
public:
    virtual ~CameraSource() = default;
    // The latest frame (borrowed; valid until the next), null before the first.
    virtual cairo_surface_t* currentFrame() const = 0;
    // "Has a flash": the device offers the flash LED's mode control.
    virtual bool hasFlash() const = 0;
    // How the frames lie; a camera's are upright, the hook's as the test says.
    virtual Platform::Image::Orientation orientation() const { return Platform::Image::Orientation::kUp; }
    // Called after each new frame.
    void setFrameHandler(std::function<void()> handler) { mFrameHandler = std::move(handler); }

protected:
    std::function<void()> mFrameHandler;
};

namespace Camera {

// Whether a camera is there: the hook's picture when set, else a /dev/video* device that
// reports video capture.
bool Available();
// The camera, streaming; null when none opens.
std::unique_ptr<CameraSource> Open();
// Frames from the PNG file at path, lying as orientation, with or without a flash; an
// empty path takes the hook away.
void SetPictureForTesting(const std::string& path, Platform::Image::Orientation orientation, bool flash);

}  // namespace Camera
}  // namespace Quarn
