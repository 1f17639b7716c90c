#include "Mobile/QXClient-iPhone/Classes/Input/SignatureView.h"

#include <algorithm>
#include <cmath>

#include "Mobile/QXClient-iPhone/Classes/App/QXClientAppDelegate.h"
#include "Platform/UI/Resources.h"
#include "Platform/UI/Screens.h"

namespace Quarn {

namespace {

std::unique_ptr<SignatureViewController> gPad;  // the pad shown now

double Distance(SignatureViewController::Point a, SignatureViewController::Point b) {
    return std::hypot(double(b.x) - double(a.x), double(b.y) - double(a.y));
}

GtkWidget* Object(GtkBuilder* builder, const char* name) {
    return builder ? GTK_WIDGET(gtk_builder_get_object(builder, name)) : nullptr;
}

void StyleOnce(GtkWidget* view) {
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css,
                                    ".qx-signature-pad { background: white; }"
                                    ".qx-signature-bar { background: #d8dce2; border-bottom: 1px solid #a0a4aa; }"
                                    ".qx-signature-bar button { padding: 2px 7px; min-width: 0; min-height: 28px;"
                                    " font-size: 13px; }"
                                    ".qx-sign-here { color: rgba(0,0,0,0.45); font-size: 15px; }",
                                    -1);
    gtk_style_context_add_provider_for_display(gtk_widget_get_display(view), GTK_STYLE_PROVIDER(css),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
}

// Motions the toolkit merged into the current one while the pad was busy drawing come as the
// event's history, in the event's own coordinates: each is a point of the stroke, or a fast
// stroke would be drawn as a few chords.
void MovePen(SignatureViewController& pad, GtkEventController* drag, SignatureViewController::Point now) {
    GdkEvent* event = gtk_event_controller_get_current_event(drag);
    double ex = 0;
    double ey = 0;
    if (event && gdk_event_get_event_type(event) == GDK_MOTION_NOTIFY && gdk_event_get_position(event, &ex, &ey)) {
        guint count = 0;
        GdkTimeCoord* history = gdk_event_get_history(event, &count);
        for (guint i = 0; i < count; ++i) {
            const GdkTimeCoord& c = history[i];
            if ((c.flags & GDK_AXIS_FLAG_X) && (c.flags & GDK_AXIS_FLAG_Y))
                pad.touchesMoved({now.x + c.axes[GDK_AXIS_X] - ex, now.y + c.axes[GDK_AXIS_Y] - ey});
        }
        g_free(history);
    }
    pad.touchesMoved(now);
}

}  // namespace

// ---- the surface ----

SignatureView::SignatureView(SignatureViewController& controller, GtkWidget* surface)
    : mController(controller), mSurface(surface) {}

void SignatureView::draw(cairo_t* cr, int width, int height) const {
    const double y = 0.75 * height;
    cairo_save(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.33);
    cairo_set_line_width(cr, 2);
    cairo_move_to(cr, 30, y);
    cairo_line_to(cr, width - 30, y);
    cairo_stroke(cr);
    cairo_restore(cr);
    if (cairo_surface_t* ink = mController.ink()) {
        cairo_surface_flush(ink);
        cairo_set_source_surface(cr, ink, 0, 0);
        cairo_paint(cr);
    }
}

void SignatureView::layoutSubviews() {
    mController.setSignHerePosition();
    mController.destroyGraphicsContext();
    mController.setUpGraphicsContext();
    gtk_widget_queue_draw(mSurface);
}

// ---- the pad ----

Platform::UI::Size SignatureViewController::PadSize(double W, double H, bool vertical) {
    const double across = vertical ? 3 : 4, down = vertical ? 4 : 3;
    const double unit = std::max(0.0, std::min(W / across, H / down));
    return {std::floor(unit * across), std::floor(unit * down)};
}

SignatureViewController::SignatureViewController(Delegate delegate, bool vertical)
    : mDelegate(std::move(delegate)), mVertical(vertical) {
    mBuilder = Platform::UI::LoadInterface("SignatureView");
    mView = Object(mBuilder, "signaturePad");
    mImageView = Object(mBuilder, "signatureImageView");
    mSignHere = Object(mBuilder, "signHereLabel");
    mAccept = Object(mBuilder, "acceptButton");
    if (!mView || !mImageView) {
        // Without its interface file the pad is a bare surface, still usable.
        mView = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        mImageView = gtk_drawing_area_new();
        gtk_widget_set_vexpand(mImageView, TRUE);
        gtk_box_append(GTK_BOX(mView), mImageView);
        mSignHere = nullptr;
        mAccept = nullptr;
    }
    g_object_ref_sink(mView);
    mSignatureView = std::make_unique<SignatureView>(*this, mImageView);

    gtk_drawing_area_set_draw_func(
        GTK_DRAWING_AREA(mImageView),
        +[](GtkDrawingArea*, cairo_t* cr, int w, int h, gpointer self) {
            static_cast<SignatureView*>(self)->draw(cr, w, h);
        },
        mSignatureView.get(), nullptr);
    g_signal_connect(mImageView, "resize", G_CALLBACK(+[](GtkDrawingArea*, int, int, gpointer self) {
                         static_cast<SignatureView*>(self)->layoutSubviews();
                     }),
                     mSignatureView.get());

    if (GtkWidget* surface = Object(mBuilder, "signatureView"); surface && mSignHere)
        g_signal_connect(surface, "get-child-position",
                         G_CALLBACK(+[](GtkOverlay*, GtkWidget* child, GdkRectangle* frame, gpointer self) -> gboolean {
                             auto* pad = static_cast<SignatureViewController*>(self);
                             if (child != pad->mSignHere) return FALSE;
                             int width = 0;
                             int height = 0;
                             gtk_widget_measure(child, GTK_ORIENTATION_HORIZONTAL, -1, nullptr, &width, nullptr, nullptr);
                             gtk_widget_measure(child, GTK_ORIENTATION_VERTICAL, width, nullptr, &height, nullptr, nullptr);
                             frame->x = int(pad->mSignHereOrigin.x);
                             frame->y = int(std::lround(pad->mSignHereOrigin.y));
                             frame->width = width;
                             frame->height = height;
                             return TRUE;
                         }),
                         this);

    GtkGesture* drag = gtk_gesture_drag_new();
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(drag), GDK_BUTTON_PRIMARY);
    g_signal_connect(drag, "drag-begin", G_CALLBACK(+[](GtkGestureDrag*, double x, double y, gpointer self) {
                         static_cast<SignatureViewController*>(self)->touchesBegan(Point{x, y});
                     }),
                     this);
    g_signal_connect(drag, "drag-update", G_CALLBACK(+[](GtkGestureDrag* g, double dx, double dy, gpointer self) {
                         double x = 0;
                         double y = 0;
                         gtk_gesture_drag_get_start_point(g, &x, &y);
                         MovePen(*static_cast<SignatureViewController*>(self), GTK_EVENT_CONTROLLER(g),
                                 Point{x + dx, y + dy});
                     }),
                     this);
    g_signal_connect(drag, "drag-end", G_CALLBACK(+[](GtkGestureDrag*, double, double, gpointer self) {
                         static_cast<SignatureViewController*>(self)->touchesEnded();
                     }),
                     this);
    gtk_widget_add_controller(mImageView, GTK_EVENT_CONTROLLER(drag));

    const auto wire = [this](const char* name, void (*action)(SignatureViewController&)) {
        GtkWidget* button = Object(mBuilder, name);
        if (!button) return;
        g_object_set_data(G_OBJECT(button), "qx-signature-action", reinterpret_cast<gpointer>(action));
        g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton* b, gpointer self) {
                             auto act = reinterpret_cast<void (*)(SignatureViewController&)>(
                                 g_object_get_data(G_OBJECT(b), "qx-signature-action"));
                             act(*static_cast<SignatureViewController*>(self));
                         }),
                         this);
    };
    wire("cancelButton", [](SignatureViewController& c) { c.cancel(); });
    wire("clearButton", [](SignatureViewController& c) { c.clear(); });
    wire("rotateButton", [](SignatureViewController& c) { c.rotate(); });
    wire("acceptButton", [](SignatureViewController& c) { c.accept(); });
    wire("thinnerButton", [](SignatureViewController& c) { c.lineWidthChanged(0); });
    wire("widerButton", [](SignatureViewController& c) { c.lineWidthChanged(1); });
    if (mAccept) gtk_widget_set_sensitive(mAccept, FALSE);
}

SignatureViewController::~SignatureViewController() {
    if (mImageView) g_signal_handlers_disconnect_by_data(mImageView, mSignatureView.get());
    if (GtkWidget* surface = Object(mBuilder, "signatureView")) g_signal_handlers_disconnect_by_data(surface, this);
    for (const char* name : {"cancelButton", "clearButton", "rotateButton", "acceptButton", "thinnerButton", "widerButton"})
        if (GtkWidget* button = Object(mBuilder, name)) g_signal_handlers_disconnect_by_data(button, this);
    if (mImageView) {
        gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(mImageView), nullptr, nullptr, nullptr);
        // The drag gesture points at this controller: it goes with it.
        GListModel* controllers = gtk_widget_observe_controllers(mImageView);
        std::vector<GtkEventController*> drags;
        for (guint i = 0; i < g_list_model_get_n_items(controllers); ++i) {
            auto* c = GTK_EVENT_CONTROLLER(g_list_model_get_item(controllers, i));
            if (GTK_IS_GESTURE_DRAG(c)) drags.push_back(c);
            g_object_unref(c);
        }
        g_object_unref(controllers);
        for (GtkEventController* c : drags) gtk_widget_remove_controller(mImageView, c);
    }
    destroyGraphicsContext();
    if (mView) g_object_unref(mView);
    if (mBuilder) g_object_unref(mBuilder);
}

SignatureViewController* SignatureViewController::Present(Delegate delegate, bool vertical, bool animated) {
    Platform::UI::WindowOverlay* overlay = gAppDelegate ? gAppDelegate->overlay() : nullptr;
    GtkWindow* window = gAppDelegate ? gAppDelegate->appWindow() : nullptr;
    if (!overlay || !window) return nullptr;
    auto pad = std::make_unique<SignatureViewController>(std::move(delegate), vertical);
    static const bool styled = (StyleOnce(GTK_WIDGET(window)), true);
    (void)styled;
    const Platform::UI::Size size =
        PadSize(gtk_widget_get_width(GTK_WIDGET(window)), gtk_widget_get_height(GTK_WIDGET(window)), vertical);
    gtk_widget_set_size_request(pad->mView, int(size.width), int(size.height));
    gtk_widget_set_halign(pad->mView, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(pad->mView, GTK_ALIGN_CENTER);
    // A pad shown already (a rotation in progress) goes first.
    if (gPad) gPad->dismissSelfSafely(false);
    overlay->Present(pad->mView, animated);
    pad->mPresented = true;
    gPad = std::move(pad);
    if (gAppDelegate) gAppDelegate->Log(std::string("signature pad ") + (vertical ? "portrait" : "landscape"));
    return gPad.get();
}

SignatureViewController* SignatureViewController::Current() { return gPad.get(); }

bool SignatureViewController::acceptEnabled() const { return mAccept && gtk_widget_get_sensitive(mAccept); }

void SignatureViewController::dismissSelfSafely(bool) {
    if (mPresented && gAppDelegate && gAppDelegate->overlay()) gAppDelegate->overlay()->Dismiss(mView);
    mPresented = false;
    if (gPad.get() != this) return;
    // Kept alive until the event that dismissed it is over.
    SignatureViewController* pad = gPad.release();
    g_idle_add_full(G_PRIORITY_DEFAULT, +[](gpointer p) -> gboolean {
        delete static_cast<SignatureViewController*>(p);
        return G_SOURCE_REMOVE;
    }, pad, nullptr);
}

// ---- actions ----

void SignatureViewController::cancel() {
    if (gAppDelegate) gAppDelegate->Log("signature cancelled");
    dismissSelfSafely(true);
}

void SignatureViewController::clear() {
    if (mContext) {
        cairo_save(mContext);
        cairo_set_operator(mContext, CAIRO_OPERATOR_CLEAR);
        cairo_paint(mContext);
        cairo_restore(mContext);
    }
    mPoints.clear();
    mCropRectHasPoints = false;
    if (mAccept) gtk_widget_set_sensitive(mAccept, FALSE);
    showInk();
}

void SignatureViewController::rotate() {
    Delegate delegate = mDelegate;
    const bool vertical = !mVertical;
    dismissSelfSafely(false);
    Present(std::move(delegate), vertical, true);
}

SignatureViewController::Rect SignatureViewController::acceptedRect() const {
    if (!mInk || !mCropRectHasPoints) return {};
    const double w = cairo_image_surface_get_width(mInk), h = cairo_image_surface_get_height(mInk);
    // Out to whole pixels; a point's position (single precision in the pointer's events)
    // may carry a trace of rounding that must not add a pixel.
    constexpr double kTrace = 1e-3;
    const double x0 = std::max(0.0, std::floor(mCropRect.x - kCropMargin + kTrace));
    const double y0 = std::max(0.0, std::floor(mCropRect.y - kCropMargin + kTrace));
    const double x1 = std::min(w, std::ceil(mCropRect.MaxX() + kCropMargin - kTrace));
    const double y1 = std::min(h, std::ceil(mCropRect.MaxY() + kCropMargin - kTrace));
    if (x1 <= x0 || y1 <= y0) return {};
    return {x0, y0, x1 - x0, y1 - y0};
}

void SignatureViewController::accept() {
    const Rect crop = acceptedRect();
    if (crop.width <= 0 || crop.height <= 0) return;  // no ink within the pad
    cairo_surface_flush(mInk);
    cairo_surface_t* signature = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(crop.width), int(crop.height));
    cairo_t* cr = cairo_create(signature);
    cairo_set_source_surface(cr, mInk, -crop.x, -crop.y);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(signature);
    if (cairo_surface_status(signature) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(signature);
        return;
    }
    Delegate delegate = mDelegate;
    if (gAppDelegate)
        gAppDelegate->Log("signature accepted " + std::to_string(int(crop.width)) + "x" + std::to_string(int(crop.height)));
    dismissSelfSafely(true);
    if (delegate) delegate(signature);
    else cairo_surface_destroy(signature);
}

void SignatureViewController::lineWidthChanged(int segment) {
    if (segment == 0 && mLineWidth > kMinLineWidth) mLineWidth -= 1;
    else if (segment == 1 && mLineWidth < kMaxLineWidth) mLineWidth += 1;
    if (mContext) cairo_set_line_width(mContext, mLineWidth);
}

// ---- the pointer ----

void SignatureViewController::touchesBegan(Point p) {
    mPoints.clear();
    mLastPoint = p;
    addPointToPath(p);
}

void SignatureViewController::touchesMoved(Point p) {
    // Moves shorter than the pen in both directions are too small to draw.
    const double dx = std::fabs(std::trunc(p.x - mLastPoint.x)), dy = std::fabs(std::trunc(p.y - mLastPoint.y));
    if (dx < mLineWidth && dy < mLineWidth) return;
    mLastPoint = p;
    addPointToPath(p);
}

void SignatureViewController::touchesEnded() {
    // Twice, so that the curve reaches the last point.
    addPointToPath(mLastPoint);
    addPointToPath(mLastPoint);
    mPoints.clear();
}

// ---- the ink ----

void SignatureViewController::setUpGraphicsContext() {
    destroyGraphicsContext();
    mCropRectHasPoints = false;
    if (mAccept) gtk_widget_set_sensitive(mAccept, FALSE);
    const int w = std::max(1, gtk_widget_get_width(mImageView)), h = std::max(1, gtk_widget_get_height(mImageView));
    mInk = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    mContext = cairo_create(mInk);
    cairo_set_line_cap(mContext, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(mContext, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_width(mContext, mLineWidth);
    cairo_set_source_rgba(mContext, 0, 0, 0, 1);
}

void SignatureViewController::destroyGraphicsContext() {
    if (mContext) cairo_destroy(mContext);
    if (mInk) cairo_surface_destroy(mInk);
    mContext = nullptr;
    mInk = nullptr;
}

void SignatureViewController::addPointToCropRect(Point p) {
    if (!mCropRectHasPoints) {
        mCropRect = {p.x, p.y, 0, 0};
        mCropRectHasPoints = true;
        return;
    }
    const double x0 = std::min(mCropRect.x, p.x), y0 = std::min(mCropRect.y, p.y);
    const double x1 = std::max(mCropRect.MaxX(), p.x), y1 = std::max(mCropRect.MaxY(), p.y);
    mCropRect = {x0, y0, x1 - x0, y1 - y0};
}

void SignatureViewController::strokeSegment(Point from, Point to) {
    // A tap gives a segment of no length: no ink.
    if (from == to || !mContext) return;
    cairo_move_to(mContext, from.x, from.y);
    cairo_line_to(mContext, to.x, to.y);
    cairo_stroke(mContext);
}

void SignatureViewController::strokeCurve(Point p0, Point p1, Point p2, Point p3) {
    if (p1 == p2 || !mContext) return;
    const double t = std::pow(Distance(p1, p2), 0.75);
    const double a = std::max(Distance(p0, p2), 1.0), b = std::max(Distance(p1, p3), 1.0);
    const Point c1{p1.x + t * (p2.x - p0.x) / a, p1.y + t * (p2.y - p0.y) / a};
    const Point c2{p2.x + t * (p1.x - p3.x) / b, p2.y + t * (p1.y - p3.y) / b};
    cairo_move_to(mContext, p1.x, p1.y);
    cairo_curve_to(mContext, c1.x, c1.y, c2.x, c2.y, p2.x, p2.y);
    cairo_stroke(mContext);
}

void SignatureViewController::addPointToPath(Point p) {
    if (!mContext) setUpGraphicsContext();
    if (p.y < 0) return;  // above the pad
    if (mAccept) gtk_widget_set_sensitive(mAccept, TRUE);
    addPointToCropRect(p);
    mPoints.push_back(p);
    if (mPoints.size() == 3) {
        strokeSegment(mPoints[0], mPoints[1]);
    } else if (mPoints.size() == 4) {
        strokeCurve(mPoints[0], mPoints[1], mPoints[2], mPoints[3]);
        mPoints.erase(mPoints.begin());
    }
    showInk();
}

void SignatureViewController::setSignHerePosition() {
    // Taken by the surface's overlay as it places the caption, in this same layout.
    mSignHereOrigin = {40, 0.75 * gtk_widget_get_height(mImageView) + 5};
}

void SignatureViewController::showInk() {
    if (mImageView) gtk_widget_queue_draw(mImageView);
}

}  // namespace Quarn
