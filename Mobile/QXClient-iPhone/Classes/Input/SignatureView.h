#pragma once
// The signature pad: presented modally over the main window from a container field's
// actions, the user signs on it with the pointer, can clear, change the pen width, turn
// the pad between landscape and portrait, cancel or accept. On accept the ink, cut to the
// strokes plus a margin, goes to the delegate, which stores it in the field.
//
// SignatureView is the pad's surface: it draws the baseline and the ink, and every time it
// is laid out at a new size the ink starts again, empty, at that size.
//
// Main thread only.

#include <cairo.h>
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <vector>

#include "Platform/UI/Geometry.h"

namespace Quarn {

class SignatureViewController;

class SignatureView {
public:
    explicit SignatureView(SignatureViewController& controller, GtkWidget* surface);
    // The baseline across the surface at three quarters of its height, then the ink.
    void draw(cairo_t* cr, int width, int height) const;
    // A new size: the caption is placed again and the ink starts anew.
    void layoutSubviews();

private:
    SignatureViewController& mController;
    GtkWidget* mSurface;
};

class SignatureViewController {
public:
    // Takes the reference to the signature's picture.
    using Delegate = std::function<void(cairo_surface_t* signature)>;
    using Point = Platform::UI::Point;
    using Rect = Platform::UI::Rect;

    static constexpr double kInitialLineWidth = 3;
    static constexpr double kMinLineWidth = 1;
    static constexpr double kMaxLineWidth = 20;
    // The margin kept around the strokes when the signature is cut out.
    static constexpr double kCropMargin = 10;

    // A landscape pad (vertical false) or a portrait one, not shown yet.
    SignatureViewController(Delegate delegate, bool vertical);
    ~SignatureViewController();
    SignatureViewController(const SignatureViewController&) = delete;
    SignatureViewController& operator=(const SignatureViewController&) = delete;

    // Presents a new pad over the main window; it lives until it is dismissed. Null when
    // the program has no window.
    static SignatureViewController* Present(Delegate delegate, bool vertical, bool animated = true);
    // The pad shown now, if any.
    static SignatureViewController* Current();
    // The pad's size for a window of W × H: the largest 4:3 (landscape) or 3:4 (portrait)
    // rectangle inside it.
    static Platform::UI::Size PadSize(double W, double H, bool vertical);

    GtkWidget* view() const { return mView; }
    GtkWidget* signatureImageView() const { return mImageView; }

    // The bar's actions.
    void cancel();
    void clear();
    void rotate();
    void accept();
    // Segment 0 narrows the pen by a point, segment 1 widens it, within 1 and 20.
    void lineWidthChanged(int segment);

    // The pointer, in the surface's coordinates.
    void touchesBegan(Point p);
    void touchesMoved(Point p);
    void touchesEnded();

    // The ink of the surface's size, empty, with the pen; accept disabled until ink comes.
    void setUpGraphicsContext();
    void destroyGraphicsContext();
    void addPointToPath(Point p);
    void addPointToCropRect(Point p);
    void setSignHerePosition();

    // What the pad holds (the test control's view).
    bool orientVertical() const { return mVertical; }
    double lineWidth() const { return mLineWidth; }
    bool acceptEnabled() const;
    bool cropRectHasPoints() const { return mCropRectHasPoints; }
    Rect cropRect() const { return mCropRect; }
    cairo_surface_t* ink() const { return mInk; }
    // The part of the ink that accept hands on: the strokes' box grown by the margin and
    // cut to the surface, to whole pixels.
    Rect acceptedRect() const;

private:
    void dismissSelfSafely(bool animated);
    void strokeSegment(Point from, Point to);
    void strokeCurve(Point p0, Point p1, Point p2, Point p3);
    void showInk();

    Delegate mDelegate;
    bool mVertical;
    double mLineWidth = kInitialLineWidth;
    GtkBuilder* mBuilder = nullptr;
    GtkWidget* mView = nullptr;
    GtkWidget* mImageView = nullptr;
    GtkWidget* mSignHere = nullptr;
    Point mSignHereOrigin{40, 0};
    GtkWidget* mAccept = nullptr;
    std::unique_ptr<SignatureView> mSignatureView;
    cairo_surface_t* mInk = nullptr;
    cairo_t* mContext = nullptr;
    Point mLastPoint;
    std::vector<Point> mPoints;  // the last up to four points of the stroke
    bool mCropRectHasPoints = false;
    Rect mCropRect;
    bool mPresented = false;
};

}  // namespace Quarn
