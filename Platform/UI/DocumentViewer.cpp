/*
 * Shows one local file, a PDF, a picture or plain text, in a frame with a title and a Done button.
 * The constructor guesses the type and runs the matching loader; a loader builds its content
 * widget and, as its last step, passes it to Frame, which makes the root widget. The kind is
 * recorded only if the loader succeeds. Done and Escape both end in close(), which tells the owner
 * through onClose at most once.
 */
#include "Platform/UI/DocumentViewer.h"

#include <poppler.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <utility>

#include "Platform/UI/Texts.h"
#include "Platform/UI/Views.h"

namespace Quarn::Platform::UI {

namespace {

// The type the name and the first bytes give.
std::string ContentType(const std::string& path) {
    // A file that can't be opened leaves the count at 0, and the guess then rests on the name
    // alone. A file shorter than the buffer is normal: gcount gives what was really read.
    std::ifstream in(path, std::ios::binary);
    char head[4096];
    in.read(head, sizeof head);
    const std::streamsize got = in.gcount();
    gboolean uncertain = FALSE;
    gchar* type = g_content_type_guess(path.c_str(), reinterpret_cast<const guchar*>(head), gsize(got > 0 ? got : 0),
                                       &uncertain);
    std::string out = type ? type : "";
    g_free(type);
    return out;
}

// Accepts the wanted type itself and types derived from it, so source code or markup registered as
// a kind of plain text is also shown as text.
bool IsType(const std::string& type, const char* wanted) {
    return g_content_type_is_a(type.c_str(), wanted) || g_content_type_is_mime_type(type.c_str(), wanted);
}

constexpr double kPageWidth = 300;  // points a page is drawn across

}  // namespace

// The order of the tests matters: an XML-based picture type can also count as plain text, so
// pictures are asked about before text. If no branch matches or a loader fails, mKind is left
// untouched.
DocumentViewer::DocumentViewer(const std::string& path) {
    struct stat info {};
    // Only regular files get through, links to them included. A directory has nothing to show, and
    // opening a pipe could block the main thread.
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
    const std::string type = ContentType(path);
    if (IsType(type, "application/pdf")) {
        if (LoadPDF(path)) mKind = kPDF;
    } else if (IsType(type, "image/*") || g_str_has_prefix(type.c_str(), "image/")) {
        if (LoadImage(path)) mKind = kImage;
    } else if (IsType(type, "text/plain")) {
        if (info.st_size <= kMaxTextBytes && LoadText(path)) mKind = kText;
    }
}

DocumentViewer::~DocumentViewer() {
    // From here on the owner is not called back, even if taking the widgets down leads to close().
    onClose = nullptr;
    // The button and the key controller belong to mRoot, so they are reached while its reference
    // is still held. If a parent keeps the root alive longer, no handler is left pointing at this
    // object.
    if (mDone) g_signal_handlers_disconnect_matched(mDone, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
    if (mKeys) g_signal_handlers_disconnect_matched(mKeys, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
    if (mRoot) g_object_unref(mRoot);
    // May be set even though loading failed, as with a PDF of no pages.
    if (mDocument) g_object_unref(mDocument);
}

// Takes over the content by placing it in the scroller. It runs once, at the end of a successful
// load, so a failed load leaves mRoot, mDone and mKeys unset for the destructor to skip.
void DocumentViewer::Frame(GtkWidget* content, const std::string& title) {
    mRoot = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    g_object_ref_sink(mRoot);
    gtk_widget_set_name(mRoot, "DocumentViewer");
    gtk_widget_add_css_class(mRoot, "background");
    gtk_widget_set_hexpand(mRoot, TRUE);
    gtk_widget_set_vexpand(mRoot, TRUE);
    GtkWidget* bar = gtk_center_box_new();
    gtk_widget_add_css_class(bar, "toolbar");
    const std::string doneTitle = LocalizedString("Done");
    mDone = gtk_button_new_with_label(doneTitle.c_str());
    gtk_widget_set_name(mDone, "DocumentDone");
    SetAccessibleText(mDone, doneTitle);
    GtkWidget* label = gtk_label_new(nullptr);
    gtk_label_set_text(GTK_LABEL(label), title.c_str());
    // Cutting in the middle keeps both the start of a long file name and its extension visible.
    gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_MIDDLE);
    gtk_widget_add_css_class(label, "title");
    gtk_center_box_set_center_widget(GTK_CENTER_BOX(bar), label);
    gtk_center_box_set_end_widget(GTK_CENTER_BOX(bar), mDone);
    gtk_box_append(GTK_BOX(mRoot), bar);
    g_signal_connect(mDone, "clicked", G_CALLBACK(+[](GtkButton*, gpointer d) {
                         static_cast<DocumentViewer*>(d)->close();
                     }), this);
    GtkWidget* scroller = gtk_scrolled_window_new();
    gtk_widget_set_name(scroller, "DocumentContent");
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), content);
    gtk_widget_set_vexpand(scroller, TRUE);
    gtk_box_append(GTK_BOX(mRoot), scroller);
    mKeys = gtk_event_controller_key_new();
    // In the capture phase the root sees Escape before the focused child, such as the text view,
    // can use it up. Other keys are passed on.
    gtk_event_controller_set_propagation_phase(mKeys, GTK_PHASE_CAPTURE);
    g_signal_connect(mKeys, "key-pressed",
                     G_CALLBACK(+[](GtkEventControllerKey*, guint key, guint, GdkModifierType, gpointer d) -> gboolean {
                         if (key != GDK_KEY_Escape) return FALSE;
                         // The owner may delete the viewer during this call, so nothing of it is
                         // used afterwards.
                         static_cast<DocumentViewer*>(d)->close();
                         return TRUE;
                     }), this);
    // The root takes ownership of the controller; mKeys is only a borrowed pointer.
    gtk_widget_add_controller(mRoot, mKeys);
}

// Poppler opens documents by URI, and GLib makes one only from an absolute path, so a relative
// path fails here.
bool DocumentViewer::LoadPDF(const std::string& path) {
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
    if (!uri) {
        g_clear_error(&error);
        return false;
    }
    PopplerDocument* document = poppler_document_new_from_file(uri, nullptr, &error);
    g_free(uri);
    if (!document) {
        g_clear_error(&error);
        return false;
    }
    mDocument = document;
    // Counts the document's pages, including those the loop below passes over because they can't
    // be loaded or have no size.
    mPages = poppler_document_get_n_pages(document);
    if (mPages <= 0) return false;
    GtkWidget* pages = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    gtk_widget_set_margin_top(pages, 8);
    gtk_widget_set_margin_bottom(pages, 8);
    gtk_widget_set_halign(pages, GTK_ALIGN_CENTER);
    for (int i = 0; i < mPages; ++i) {
        PopplerPage* page = poppler_document_get_page(document, i);
        if (!page) continue;
        double width = 0, height = 0;
        poppler_page_get_size(page, &width, &height);
        if (width <= 0 || height <= 0) {
            g_object_unref(page);
            continue;
        }
        GtkWidget* area = gtk_drawing_area_new();
        gtk_drawing_area_set_content_width(GTK_DRAWING_AREA(area), int(kPageWidth));
        // Keeps the page's proportions: a page of 612 by 792 gets an area of 300 by 388, the
        // fraction of 388.2 being dropped.
        gtk_drawing_area_set_content_height(GTK_DRAWING_AREA(area), int(kPageWidth * height / width));
        // Each page is drawn when it comes into view; the area holds the page's reference.
        gtk_drawing_area_set_draw_func(
            GTK_DRAWING_AREA(area),
            +[](GtkDrawingArea*, cairo_t* cr, int w, int, gpointer d) {
                auto* p = static_cast<PopplerPage*>(d);
                double pw = 0, ph = 0;
                poppler_page_get_size(p, &pw, &ph);
                // A PDF page brings no background of its own, so white paper is laid down first.
                cairo_set_source_rgb(cr, 1, 1, 1);
                cairo_paint(cr);
                // One factor for both directions, taken from the width: at 300 across, a page 612
                // wide is drawn at about 0.49.
                cairo_scale(cr, w / pw, w / pw);
                poppler_page_render(p, cr);
            },
            page, g_object_unref);
        gtk_box_append(GTK_BOX(pages), area);
    }
    const size_t slash = path.rfind('/');
    // The title is the part after the last slash, "b.pdf" for "/a/b.pdf", or the whole path when
    // there is none.
    Frame(pages, path.substr(slash == std::string::npos ? 0 : slash + 1));
    return true;
}

bool DocumentViewer::LoadImage(const std::string& path) {
    GError* error = nullptr;
    GdkTexture* texture = gdk_texture_new_from_filename(path.c_str(), &error);
    if (!texture) {
        g_clear_error(&error);
        return false;
    }
    GtkWidget* picture = gtk_picture_new_for_paintable(GDK_PAINTABLE(texture));
    // The picture widget holds its own reference to the texture.
    g_object_unref(texture);
    gtk_picture_set_can_shrink(GTK_PICTURE(picture), TRUE);
    gtk_picture_set_content_fit(GTK_PICTURE(picture), GTK_CONTENT_FIT_CONTAIN);
    gtk_widget_set_vexpand(picture, TRUE);
    const size_t slash = path.rfind('/');
    Frame(picture, path.substr(slash == std::string::npos ? 0 : slash + 1));
    return true;
}

bool DocumentViewer::LoadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The constructor has checked the size already, but the file may have grown between that check
    // and this read.
    if (int64_t(bytes.size()) > kMaxTextBytes) return false;
    // A GTK text buffer takes only valid UTF-8. Because the length is given, a zero byte also
    // fails the check, so such a file is refused.
    if (!g_utf8_validate(bytes.data(), gssize(bytes.size()), nullptr)) return false;
    // A byte order mark at the start is not shown.
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
    GtkWidget* view = gtk_text_view_new();
    gtk_widget_set_name(view, "DocumentText");
    gtk_text_view_set_editable(GTK_TEXT_VIEW(view), FALSE);
    gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(view), FALSE);
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD_CHAR);
    gtk_text_view_set_left_margin(GTK_TEXT_VIEW(view), 8);
    gtk_text_view_set_right_margin(GTK_TEXT_VIEW(view), 8);
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), bytes.data(), int(bytes.size()));
    gtk_widget_set_vexpand(view, TRUE);
    const size_t slash = path.rfind('/');
    Frame(view, path.substr(slash == std::string::npos ? 0 : slash + 1));
    return true;
}

// Further calls do nothing. The flag is set and the callback moved to a local before it runs, so
// it may call close() again or delete the viewer; no member is touched after it.
void DocumentViewer::close() {
    if (mClosed) return;
    mClosed = true;
    if (auto done = std::exchange(onClose, nullptr)) done();
}

}  // namespace Quarn::Platform::UI
