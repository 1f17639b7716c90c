#pragma once
// A speech-balloon menu of rows that grows out of a bar button: a body with a pointer
// 27 points wide and 9 deep at its bottom, filled with the bar's tint under a soft
// gradient, rows 40 points high in white bold text, sections split by a divider of 12.
// A row may be checked (a check mark) or disabled (drawn at 0.35 and deaf to presses). A
// transparent shield under the bar catches presses elsewhere.

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Quarn::Platform::UI {

struct BalloonRow {
    std::string title;
    bool enabled = true;
    bool checked = false;
};

class BalloonMenu {
public:
    static constexpr double kRowHeight = 40;
    static constexpr double kDividerHeight = 12;
    static constexpr double kPointerDepth = 9;
    static constexpr double kPointerWidth = 27;
    static constexpr double kMaximumWidth = 275;

    // As wide as the window, at most 275 points.
    static double Width(double windowWidth);
    // 40 a row, 12 a divider, 11 for the pointer and edge; at most the window's height less 40.
    static double Height(size_t rows, size_t sections, double windowHeight);
    // The outline: the body (the bounds less the pointer's strip at the bottom) and the
    // pointer 10 points in from the left, or from the right when rightSided.
    static void AppendOutline(cairo_t* cr, double width, double height, bool rightSided);
    // The whole balloon: tint, gradient, top line, outline.
    static void Draw(cairo_t* cr, double width, double height, bool rightSided, const GdkRGBA& tint);

    BalloonMenu(std::vector<std::vector<BalloonRow>> sections, const GdkRGBA& tint, double windowWidth,
                double windowHeight);
    ~BalloonMenu();
    BalloonMenu(const BalloonMenu&) = delete;
    BalloonMenu& operator=(const BalloonMenu&) = delete;

    // Into the host overlay: the shield just below the bar, the balloon above everything,
    // growing from a hundredth of its size at the start point to full size at its final
    // centre.
    void Present(GtkWidget* host, GtkWidget* bar, double finalCentreX, double finalCentreY, double startX,
                 double startY, bool rightSided);
    // Fades out in 0.3 s, then takes the balloon and the shield away.
    void Dismiss();
    bool IsShown() const { return mShown; }
    double BalloonWidth() const { return mWidth; }
    double BalloonHeight() const { return mHeight; }
    // Whether the rows are taller than the balloon, so that they scroll.
    bool Scrolls() const { return mContentHeight > mHeight - kPointerDepth - 2; }
    GtkWidget* Widget() const { return mBalloon; }

    // A row was chosen (its section and index).
    std::function<void(size_t, size_t)> onChoose;
    // A press on the shield.
    std::function<void()> onShield;

private:
    GtkWidget* BuildRows();

    std::vector<std::vector<BalloonRow>> mSections;
    GdkRGBA mTint;
    double mWidth, mHeight, mContentHeight = 0;
    bool mRightSided = false;
    bool mShown = false;
    GtkWidget* mHost = nullptr;
    GtkWidget* mLayer = nullptr;    // a fixed box where the balloon ends, holding it
    GtkWidget* mBalloon = nullptr;  // the drawing under the rows
    GtkWidget* mShield = nullptr;
    // Cleared when the menu goes: its growing may still be under way.
    std::shared_ptr<BalloonMenu*> mSelf = std::make_shared<BalloonMenu*>(this);
};

}  // namespace Quarn::Platform::UI
