#pragma once
// How the shell's screens come and go in its one window:
//  - ScreenStack: screens pushed and popped under a bar with the top screen's title and,
//    below the first, a back button (tag 1) whose text is the screen below's title;
//  - WindowOverlay: the window's root, holding the content and, above it, screens and
//    panels presented modally (the content takes no input while one is up).

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "Platform/UI/Geometry.h"

namespace Quarn::Platform::UI {

class ScreenStack {
public:
    ScreenStack();
    ~ScreenStack();
    ScreenStack(const ScreenStack&) = delete;
    ScreenStack& operator=(const ScreenStack&) = delete;

    GtkWidget* Widget() const { return mRoot; }
    GtkWidget* Bar() const { return mBar; }
    // The bar's own views: extra controls go at its end; a start view (null: none) takes
    // the back button's place while it is set.
    void SetBarEndView(GtkWidget* view);
    void SetBarStartView(GtkWidget* view);

    void Push(GtkWidget* screen, const std::string& title, bool animated = true);
    // Pops the top screen (never the first); false when only one is left.
    bool Pop(bool animated = true);
    size_t Depth() const { return mScreens.size(); }
    GtkWidget* Top() const { return mScreens.empty() ? nullptr : mScreens.back().view; }
    // Called after a pop the user asked for with the back button.
    std::function<void()> onBack;

private:
    void Refresh();
    struct Entry {
        GtkWidget* view;
        std::string title;
    };
    GtkWidget* mRoot;
    GtkWidget* mBar;
    GtkWidget* mBack;
    GtkWidget* mTitle;
    GtkWidget* mStack;
    GtkWidget* mEnd = nullptr;
    GtkWidget* mStart = nullptr;
    std::vector<Entry> mScreens;
};

class WindowOverlay {
public:
    // Becomes the window's child.
    explicit WindowOverlay(GtkWindow* window);
    ~WindowOverlay();
    WindowOverlay(const WindowOverlay&) = delete;
    WindowOverlay& operator=(const WindowOverlay&) = delete;

    void SetContent(GtkWidget* content);
    // Shows the view above everything presented so far, over a dimmed ground, fading in.
    void Present(GtkWidget* view, bool animated = true);
    // Takes it away (and anything presented above it).
    void Dismiss(GtkWidget* view);
    size_t PresentedCount() const { return mPresented.size(); }
    GtkWidget* Topmost() const { return mPresented.empty() ? nullptr : mPresented.back().view; }

    // A view the caller places itself (its frame in the overlay's points, asked at every
    // layout), above the content without dimming it; it may lie partly outside the window.
    void AddPlaced(GtkWidget* view, std::function<Rect()> frame);
    void RemovePlaced(GtkWidget* view);
    // Lays the placed views out again after their frames changed.
    void Relayout();
    Size Bounds() const;

private:
    struct Layer {
        GtkWidget* view;
        GtkWidget* ground;
    };
    GtkWindow* mWindow;
    GtkWidget* mOverlay;
    GtkWidget* mContent = nullptr;
    std::vector<Layer> mPresented;
    struct Placed {
        GtkWidget* view;
        std::function<Rect()> frame;
    };
    std::vector<Placed> mPlaced;
};

}  // namespace Quarn::Platform::UI
