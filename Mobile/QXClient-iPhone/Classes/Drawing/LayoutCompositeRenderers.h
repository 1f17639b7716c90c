#pragma once
// The framing of objects whose contents the drawing context draws itself: the tabs of a tab
// control with its front panel's outline, table views' column headers, a portal's frame
// with its scroll bar, and a web viewer's frame.

#include <cstdint>

#include "Mobile/QXClient-iPhone/Classes/Drawing/LayoutObjectRenderer.h"

namespace Quarn {

// One renderer draws every tab of one control: the context loads each panel in turn as the
// current object, the front one last, and draws it.
class LayoutTabRenderer : public LayoutObjectRenderer {
public:
    using LayoutObjectRenderer::LayoutObjectRenderer;

    void SetControlObject(const LayoutObject& control, int32_t frontPanel);
    // The shape of the current panel's tab (and, for the front one, its panel) inset by i;
    // narrows the label area to the tab.
    void SetTabShape(Coord inset);

protected:
    void DoDrawObject() override;
    void DrawPath(int flags, Coord inset) override;
    void ClipPath(int half, Coord inset) override;
    // Back tabs: filled 9 % darker, outlined 30 % lighter.
    Coord PrepareForFill(int flags) override;
    Coord PrepareForStroke(int flags) override;

private:
    bool IsFront() const;

    Coord mLabelLeft, mLabelRight, mLabelBottom;
    const LayoutObject* mTabControl = nullptr;
    int32_t mFrontPanel = -1;
    float mTabRadius = 0;
    float mPanelLeft = 0, mTabLeft = 0, mTabRight = 0, mPanelRight = 0, mTabTop = 0, mTabBottom = 0, mPanelBottom = 0;
};

// The header cells of a table view: the frame in the shared header style, the sort arrow
// of a sorted column 44 points wide or more (on screen), and the field's name, a related
// one cut to "::" and the field when it does not fit.
class LayoutColumnHeaderRenderer : public LayoutObjectRenderer {
public:
    using LayoutObjectRenderer::LayoutObjectRenderer;

protected:
    void DoDrawObject() override;
    DrawStyle GetDrawStyle() override;
    uint16_t GetGraphicStyle() override;
};

// A portal's frame (no body fill; rows fill themselves) and, when it has rows and asks for
// one, its vertical scroll bar with the thumb at mScrollPosition.
class LayoutPortalFrameRenderer : public LayoutObjectRenderer {
public:
    using LayoutObjectRenderer::LayoutObjectRenderer;

protected:
    void DoDrawObject() override;
};

// A web viewer's frame and status area; the page itself is its instance's (a live view over
// the record view, a photograph, or a page of its own on paper).
class LayoutWebRenderer : public LayoutObjectRenderer {
public:
    using LayoutObjectRenderer::LayoutObjectRenderer;

protected:
    void DoDrawObject() override;

private:
    // Shrinks the bounds above the status area and draws their separator; the status area.
    CoordRect DrawStatusSeparator(uint16_t flags);
};

}  // namespace Quarn
