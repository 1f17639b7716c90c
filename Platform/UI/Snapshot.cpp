/*
 * Turns a widget or a drawing callback into a cairo image and checks such an image against a PNG
 * on disk. SnapshotView records the widget as a GSK render node and leaves the replay of it to
 * DrawImage, which sets up the surface and the scale. CompareWithGolden takes the finished image
 * and answers with text, where empty means a match. Environment variables choose between comparing
 * and rewriting, and where the picture of a failed comparison goes.
 */
#include "Platform/UI/Snapshot.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace Quarn::Platform::UI {

cairo_surface_t* SnapshotView(GtkWidget* view) {
    int w = gtk_widget_get_width(view), h = gtk_widget_get_height(view);
    if (w <= 0 || h <= 0) return nullptr;
    double scale = gtk_widget_get_scale_factor(view);
    GdkPaintable* paintable = gtk_widget_paintable_new(view);
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable, snapshot, w, h);
    // Consumes the snapshot, so only the node is left to release. It is null when the widget drew
    // nothing, and the image then stays transparent.
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    cairo_surface_t* image = DrawImage(w, h, scale, [node](cairo_t* cr) {
        if (node) gsk_render_node_draw(node, cr);
    });
    if (node) gsk_render_node_unref(node);
    g_object_unref(paintable);
    return image;
}

cairo_surface_t* DrawImage(int width, int height, double scale, const std::function<void(cairo_t*)>& draw) {
    // Sizes round up so that a fractional edge keeps its pixels: 101 x 33 at 1.5 gives 152 x 50.
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(std::ceil(width * scale)),
                                                        int(std::ceil(height * scale)));
    cairo_t* cr = cairo_create(image);
    cairo_scale(cr, scale, scale);
    draw(cr);
    cairo_destroy(cr);
    // Finishes pending drawing, so that the pixels can be read straight from memory, as
    // CompareWithGolden does.
    cairo_surface_flush(image);
    return image;
}

std::string CompareWithGolden(cairo_surface_t* image, const std::string& golden) {
    if (!image || cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) return "no image";
    const char* update = std::getenv("QX_UPDATE_GOLDEN");
    if (update && std::strcmp(update, "1") == 0) {
        return cairo_surface_write_to_png(image, golden.c_str()) == CAIRO_STATUS_SUCCESS ? "" : "cannot write " + golden;
    }
    cairo_surface_t* kept = cairo_image_surface_create_from_png(golden.c_str());
    std::string result;
    // cairo reports a missing or unreadable file through the surface's status, not by a null
    // pointer.
    if (cairo_surface_status(kept) != CAIRO_STATUS_SUCCESS) {
        result = "no golden picture " + golden + " (QX_UPDATE_GOLDEN=1 makes it)";
    } else {
        // Both as 32-bit pixels to compare channel by channel (a PNG without alpha reads
        // as RGB24, whose unused byte is not compared).
        int w = cairo_image_surface_get_width(image), h = cairo_image_surface_get_height(image);
        if (w != cairo_image_surface_get_width(kept) || h != cairo_image_surface_get_height(kept)) {
            result = "size " + std::to_string(w) + "x" + std::to_string(h) + " differs from the golden's " +
                     std::to_string(cairo_image_surface_get_width(kept)) + "x" +
                     std::to_string(cairo_image_surface_get_height(kept));
        } else {
            bool alpha = cairo_image_surface_get_format(kept) == CAIRO_FORMAT_ARGB32;
            long differing = 0;
            int worst = 0;
            for (int y = 0; y < h; ++y) {
                // Strides count bytes, so the row's address is worked out before the cast to
                // pixels.
                auto* a = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(image) +
                                                            y * cairo_image_surface_get_stride(image));
                auto* b = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(kept) +
                                                            y * cairo_image_surface_get_stride(kept));
                for (int x = 0; x < w; ++x) {
                    int most = 0;
                    for (int shift = 0; shift < (alpha ? 32 : 24); shift += 8)
                        most = std::max(most, std::abs(int((a[x] >> shift) & 0xff) - int((b[x] >> shift) & 0xff)));
                    if (most) ++differing;
                    worst = std::max(worst, most);
                }
            }
            // A single channel off by 9 fails the picture; smaller differences count by pixels. In
            // 100 x 50 pixels, 25 differing give 25 * 200 = 5000, which still passes, and 26 fail.
            if (worst > 8 || differing * 200 > long(w) * h)
                result = std::to_string(differing) + " of " + std::to_string(w * h) +
                         " pixels differ, by up to " + std::to_string(worst) + " in a channel";
        }
    }
    cairo_surface_destroy(kept);
    if (!result.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        // Without a slash rfind gives npos, and adding 1 wraps to 0, so the whole name is kept.
        // With TMPDIR unset, shots/row.png becomes /tmp/row.png.actual.png.
        std::string actual = std::string(tmp ? tmp : "/tmp") + "/" + golden.substr(golden.rfind('/') + 1) + ".actual.png";
        cairo_surface_write_to_png(image, actual.c_str());
        result += "; drawn picture at " + actual;
    }
    return result;
}

}  // namespace Quarn::Platform::UI
