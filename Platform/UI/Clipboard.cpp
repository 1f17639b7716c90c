/*
 * Wraps the default display's clipboard and converts picture bytes between formats. Questions
 * about the contents are answered at once from the formats on offer, while a read runs as a
 * heap-held Read that passes from Opened to Next and Chunk, round again for as long as data comes,
 * and ends in Finish, which frees it and hands over the result. Writes go straight to GDK.
 * ReencodeImage stands apart from the clipboard: it decodes and encodes in memory before it
 * returns.
 */
#include "Platform/UI/Clipboard.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>

namespace Quarn::Platform::UI {
namespace {

// Null when there is no default display. The callers test for that, so without a display the
// queries answer false, reads give nothing and writes do nothing.
GdkClipboard* DisplayClipboard() {
    GdkDisplay* display = gdk_display_get_default();
    return display ? gdk_display_get_clipboard(display) : nullptr;
}

// One asynchronous read of a clipboard stream, chunk by chunk, up to its limit.
struct Read {
    // Gathers the chunks so far; it reaches the caller only if the stream ends within the limit.
    std::string bytes;
    size_t limit = 0;
    std::function<void(std::optional<std::string>)> done;
    // Null until Opened succeeds, and owned from then on, so Finish must allow for both.
    GInputStream* stream = nullptr;

    // The one way out of a read. The callback and the bytes are moved to locals before the object
    // deletes itself, and the callback runs last, so it may start another read without touching
    // freed memory.
    void Finish(bool ok) {
        if (stream) g_object_unref(stream);
        auto call = std::move(done);
        std::optional<std::string> result;
        if (ok) result = std::move(bytes);
        delete this;
        call(std::move(result));
    }
    void Next() {
        g_input_stream_read_bytes_async(stream, 65536, G_PRIORITY_DEFAULT, nullptr, &Chunk, this);
    }
    // An empty chunk marks the end of the stream, a null one an error. A stream that ends at once
    // therefore gives an empty string, not nothing.
    static void Chunk(GObject* source, GAsyncResult* result, gpointer data) {
        auto* self = static_cast<Read*>(data);
        GBytes* chunk = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, nullptr);
        if (!chunk) return self->Finish(false);
        gsize size = 0;
        const char* at = static_cast<const char*>(g_bytes_get_data(chunk, &size));
        if (size == 0) {
            g_bytes_unref(chunk);
            return self->Finish(true);
        }
        // Checked before appending, and going over drops the whole read, not just the tail. With a
        // limit of 100000, chunks of 65536 and 34464 bytes are accepted; one byte more gives
        // nothing.
        if (self->bytes.size() + size > self->limit) {
            g_bytes_unref(chunk);
            return self->Finish(false);
        }
        self->bytes.append(at, size);
        g_bytes_unref(chunk);
        self->Next();
    }
    static void Opened(GObject* source, GAsyncResult* result, gpointer data) {
        auto* self = static_cast<Read*>(data);
        self->stream = gdk_clipboard_read_finish(GDK_CLIPBOARD(source), result, nullptr, nullptr);
        if (!self->stream) return self->Finish(false);
        self->Next();
    }
};

}  // namespace

Clipboard& Clipboard::General() {
    // Never deleted, so the pointer given to the "changed" handler stays valid for the life of the
    // process.
    static Clipboard* clipboard = new Clipboard;
    return *clipboard;
}

Clipboard::Clipboard() {
    // Counting starts when General() is first called; earlier changes are not in the count.
    if (GdkClipboard* board = DisplayClipboard())
        g_signal_connect_swapped(board, "changed", G_CALLBACK(+[](Clipboard* self) { ++self->mChangeCount; }), this);
}

bool Clipboard::hasType(const char* mime) const {
    GdkClipboard* board = DisplayClipboard();
    return board && gdk_content_formats_contain_mime_type(gdk_clipboard_get_formats(board), mime);
}

// Asks for the texture type, not one MIME name, so it isn't tied to PNG or JPEG.
bool Clipboard::hasImage() const {
    GdkClipboard* board = DisplayClipboard();
    return board && gdk_content_formats_contain_gtype(gdk_clipboard_get_formats(board), GDK_TYPE_TEXTURE);
}

void Clipboard::readData(const char* mime, size_t limit, std::function<void(std::optional<std::string>)> done) {
    GdkClipboard* board = DisplayClipboard();
    // Here the callback runs before readData returns; once a read has been started it runs later,
    // from the main loop. Callers must cope with both orders.
    if (!board || !hasType(mime)) return done(std::nullopt);
    auto* read = new Read;
    read->limit = limit;
    read->done = std::move(done);
    const char* types[] = {mime, nullptr};
    gdk_clipboard_read_async(board, types, G_PRIORITY_DEFAULT, nullptr, &Read::Opened, read);
}

void Clipboard::readText(std::function<void(std::optional<std::string>)> done) {
    readData("text/plain;charset=utf-8", kMaxClipboardText, std::move(done));
}

void Clipboard::setData(const char* mime, const std::string& bytes) {
    GdkClipboard* board = DisplayClipboard();
    if (!board) return;
    GBytes* data = g_bytes_new(bytes.data(), bytes.size());
    GdkContentProvider* provider = gdk_content_provider_new_for_bytes(mime, data);
    gdk_clipboard_set_content(board, provider);
    g_object_unref(provider);
    g_bytes_unref(data);
}

void Clipboard::setString(const std::string& text) {
    if (GdkClipboard* board = DisplayClipboard()) gdk_clipboard_set_text(board, text.c_str());
}

std::optional<EncodedImage> ReencodeImage(const std::string& bytes, const char* format, int quality) {
    if (bytes.empty() || bytes.size() > kMaxClipboardImage) return std::nullopt;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    bool tooLarge = false;
    // Refuse a picture whose sides pass the bound before its pixels are allocated.
    g_signal_connect(loader, "size-prepared", G_CALLBACK(+[](GdkPixbufLoader* l, int w, int h, gpointer flag) {
        if (w <= 0 || h <= 0 || w > kMaxClipboardImageSide || h > kMaxClipboardImageSide) {
            *static_cast<bool*>(flag) = true;
            gdk_pixbuf_loader_set_size(l, 1, 1);
        }
    }), &tooLarge);
    // Close must run even after a failed write, since a loader has to be closed before its last
    // reference goes. Hence two statements and not one short-circuited condition.
    const bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr);
    const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
    // The pixbuf belongs to the loader, so the loader is released only after the encoding below.
    // The flag is tested too because a refused picture may still decode, at 1 by 1.
    GdkPixbuf* pixbuf = written && closed && !tooLarge ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    std::optional<EncodedImage> out;
    if (pixbuf) {
        EncodedImage image;
        image.width = gdk_pixbuf_get_width(pixbuf);
        image.height = gdk_pixbuf_get_height(pixbuf);
        gchar* buffer = nullptr;
        gsize size = 0;
        bool saved;
        if (std::string(format) == "jpeg") {
            // JPEG has no transparency: drop the alpha channel first.
            GdkPixbuf* opaque = pixbuf;
            if (gdk_pixbuf_get_has_alpha(pixbuf)) {
                opaque = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, image.width, image.height);
                if (opaque) {
                    // White goes under the picture, so see-through parts turn white: black at
                    // alpha 128 comes out as a grey of about 127.
                    gdk_pixbuf_fill(opaque, 0xFFFFFFFF);
                    gdk_pixbuf_composite(pixbuf, opaque, 0, 0, image.width, image.height, 0, 0, 1, 1,
                                         GDK_INTERP_NEAREST, 255);
                }
            }
            const std::string q = std::to_string(quality);
            saved = opaque && gdk_pixbuf_save_to_buffer(opaque, &buffer, &size, "jpeg", nullptr, "quality", q.c_str(), nullptr);
            if (opaque && opaque != pixbuf) g_object_unref(opaque);
        } else {
            // The quality plays no part for formats other than "jpeg".
            saved = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, format, nullptr, nullptr);
        }
        if (saved) {
            image.bytes.assign(buffer, size);
            out = std::move(image);
        }
        g_free(buffer);
    }
    g_object_unref(loader);
    return out;
}

}  // namespace Quarn::Platform::UI
