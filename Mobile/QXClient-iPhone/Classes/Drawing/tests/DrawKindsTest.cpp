// Pictures of every kind of shape the renderers draw, of parts, pages and printed parts,
// kept in golden/ at scales 1 and 2: lines of every width and dashed, each shape with every
// fill effect, pen and fill, rotations, a three-part form on screen, as a page and on paper,
// and the access-denied screen. QX_UPDATE_GOLDEN=1 rewrites them for review.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "DBEngine/Sessions/DBResource.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/DrawContext.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/tests/DrawFixture.h"

namespace Quarn::UserModelTest {
namespace {

constexpr uint32_t kWhite = 0xFFFFFF, kPaper = 0xEEEEEE, kInk = 0x802020, kFill = 0x6496C8;
constexpr uint32_t kHeaderFill = 0xC8DCF0, kBodyFill = 0xE6F0E6, kFooterFill = 0xDCDCDC;

// The height of level (or width of upright) bounds that put a line of that pen straight.
float Thickness(int width) { return width > 0 ? float(2 * width / std::sqrt(2.0)) : 0.0f; }

class DrawKinds : public DrawFiles {
protected:
    void SetUp() override {
        DrawFiles::SetUp();
        MakeAndOpen("draw-kinds.qx7");
    }

    void ExpectLooksAsKept(const std::string& name, int width, int height, long params,
                           const std::function<void(DrawContext&)>& draw) {
        ExpectDrawingAsKept(*mWindow, name, CoordRect(0, 0, float(width), float(height)), params, draw);
    }
    void ExpectFormLooksAsKept(const std::string& name, int width, int height) {
        ExpectLooksAsKept(name, width, height, DrawContextBase::GetInitialDrawParams(*mWindow),
                          [](DrawContext& context) { context.DrawFormView(); });
    }

    // Header, body and footer, each with shapes, one of the header's reaching into the body.
    void BuildThreePartForm() {
        SetParts({{LayoutPart::kHeader, 40, kHeaderFill}, {LayoutPart::kBody, 70, kBodyFill},
                  {LayoutPart::kFooter, 30, kFooterFill}});
        AddShape(0, LayoutObject::kRoundRect, CoordRect(10, 8, 120, 52), Style(kPatternSolid, 2, kInk, kPatternSolid, 4, kFill));
        AddShape(0, LayoutObject::kLine, CoordRect(130, 20, 190, 20 + Thickness(1)), Style(kPatternSolid, 1, kInk, kPatternNone, 0, 0));
        AddShape(1, LayoutObject::kOval, CoordRect(140, 50, 190, 100), Style(kPatternSolid, 1, kInk, kPatternSolid, 1, kFill));
        AddShape(1, LayoutObject::kRectangle, CoordRect(20, 70, 110, 100), Style(kPatternSolid, 3, kInk, kPatternSolid, 2, kFill));
        AddShape(2, LayoutObject::kRectangle, CoordRect(10, 115, 190, 135), Style(kPatternSolid, 1, kInk, kPatternNone, 0, 0));
    }
};

TEST_F(DrawKinds, LinesOfEveryWidthAndDashed) {
    SetParts({{LayoutPart::kBody, 150, kWhite}});
    const uint32_t fromTopLeft = LayoutObject::kLineFromLeft | LayoutObject::kLineFromTop;
    AddShape(0, LayoutObject::kLine, CoordRect(10, 10, 70, 70), Style(kPatternSolid, 1, kInk, kPatternNone, 0, 0), 0, fromTopLeft);
    AddShape(0, LayoutObject::kLine, CoordRect(80, 10, 140, 70), Style(kPatternSolid, 4, kInk, kPatternNone, 0, 0), 0,
             LayoutObject::kLineFromLeft);
    // Level lines of a hairline, no pen, 1 and 4 points: a line's ends lie inset from its
    // bounds by the pen width over the square root of 2, so level bounds are that twice high.
    const int8_t widths[] = {-1, 0, 1, 4};
    for (int i = 0; i < 4; ++i) {
        const float y = 85 + 16 * float(i);
        AddShape(0, LayoutObject::kLine, CoordRect(10, y, 140, y + Thickness(widths[i])),
                 Style(kPatternSolid, widths[i], kInk, kPatternNone, 0, 0));
    }
    // Dashed: an upright line and a diagonal, 2 points wide.
    AddShape(0, LayoutObject::kLine, CoordRect(160, 10, 160 + Thickness(2), 140), Style(3, 2, kInk, kPatternNone, 0, 0));
    AddShape(0, LayoutObject::kLine, CoordRect(175, 10, 235, 140), Style(3, 2, kInk, kPatternNone, 0, 0), 0, fromTopLeft);
    ExpectFormLooksAsKept("lines", 250, 150);
}

// Rows: rectangle, rounded rectangle and oval, each unfilled then filled; columns: the
// fill effects none, embossed, engraved and shadow, each with no pen, a 1- and a 4-point pen.
TEST_F(DrawKinds, EachShapeForEveryEffectPenAndFill) {
    SetParts({{LayoutPart::kBody, 214, kPaper}});
    const uint8_t kinds[] = {LayoutObject::kRectangle, LayoutObject::kRoundRect, LayoutObject::kOval};
    const int8_t effects[] = {0, 1, 2, 4};
    const int8_t pens[] = {0, 1, 4};
    for (int k = 0; k < 3; ++k)
        for (int filled = 0; filled < 2; ++filled)
            for (int e = 0; e < 4; ++e)
                for (int p = 0; p < 3; ++p) {
                    const float x = 10 + 40 * float(e * 3 + p), y = 10 + 34 * float(k * 2 + filled);
                    AddShape(0, kinds[k], CoordRect(x, y, x + 30, y + 24),
                             Style(pens[p] ? kPatternSolid : kPatternNone, pens[p], kInk,
                                   filled ? kPatternSolid : kPatternNone, effects[e], kFill));
                }
    ExpectFormLooksAsKept("shapes", 490, 214);
}

TEST_F(DrawKinds, RotationsOfAQuarterTurnAndBetween) {
    SetParts({{LayoutPart::kBody, 130, kWhite}});
    const int16_t rotations[] = {0, 900, 1800, 2700, 450};
    for (int i = 0; i < 5; ++i) {
        const float x = 15 + 70 * float(i);
        AddShape(0, LayoutObject::kRectangle, CoordRect(x, 20, x + 44, 40), Style(kPatternSolid, 2, kInk, kPatternSolid, 4, kFill),
                 rotations[i]);
        AddShape(0, LayoutObject::kRoundRect, CoordRect(x, 80, x + 44, 104),
                 Style(kPatternSolid, 1, kInk, kPatternSolid, 1, kFill), rotations[i]);
    }
    ExpectFormLooksAsKept("rotations", 360, 130);
}

TEST_F(DrawKinds, AThreePartFormOnScreenAsAPageAndOnPaper) {
    BuildThreePartForm();
    ASSERT_FALSE(HasFatalFailure());
    ExpectFormLooksAsKept("form", 200, 180);  // the footer fills down to the bottom
    ExpectLooksAsKept("page", 200, 180, DrawContextBase::GetInitialDrawParams(*mWindow),
                      [](DrawContext& context) { context.DrawPage(1); });
    // Printed: each part at its place on the page, the body twice, the footer last.
    ExpectLooksAsKept("parts", 200, 240, kDrawPrinting | kDrawApplySliding, [](DrawContext& context) {
        const CoordRect clip(0, 0, 200, 240);
        float y = 0;
        for (short part : {0, 1, 1, 2}) {
            context.DrawPart(part, 0, y, clip, 1);
            y += part == 0 ? 40 : part == 1 ? 70 : 30;
        }
    });
}

TEST_F(DrawKinds, AccessDenied) {
    BuildThreePartForm();
    ASSERT_FALSE(HasFatalFailure());
    // The message comes from the engine's texts beside the program.
    ASSERT_TRUE(DBResource::OpenResource());
    const XRect& window = mWindow->GetWindowRect();
    ExpectLooksAsKept("access-denied", window.right - window.left, 160, 0, [](DrawContext& context) { context.DrawAccessDenied(); });
    DBResource::CloseResource();
}

}  // namespace
}  // namespace Quarn::UserModelTest
