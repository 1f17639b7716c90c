#pragma once
// Pictures made by the shell written out for containers: JPEG at a quality and PNG, from
// an ARGB32 cairo surface; and a picture redrawn at another size or turned upright.

#include <cairo.h>

#include <string>

namespace Quarn::Platform::Image {

// The surface as a baseline JPEG of the quality (1 to 100); transparent pixels are written
// over white. False, with nothing in out, when the surface is not an image surface the
// encoder can read or the encoder fails.
bool EncodeJPEG(cairo_surface_t* surface, int quality, std::string& out);
// The surface as an 8-bit RGBA PNG (alpha unpremultiplied); false as above.
bool EncodePNG(cairo_surface_t* surface, std::string& out);

// How a picture handed in is turned relative to its pixels: kLeft pixels stand up once turned
// a quarter counterclockwise, kRight ones a quarter clockwise.
enum class Orientation { kUp = 0, kDown = 1, kLeft = 2, kRight = 3 };

// A new ARGB32 surface of width × height pixels (whole numbers) with the picture drawn
// upright into it, scaled with cairo's good filter; null for a size under 1 or over the
// decoders' limits. For kLeft and kRight the picture's pixels are turned a quarter.
cairo_surface_t* Redraw(cairo_surface_t* picture, Orientation orientation, int width, int height);

}  // namespace Quarn::Platform::Image
