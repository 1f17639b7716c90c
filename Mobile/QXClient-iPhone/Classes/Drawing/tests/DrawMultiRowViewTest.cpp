// A list view drawn through the drawing context: one band per record, the alternate fill
// on even rows, the gutter beside the current record only, and the window's page image.
#include <cairo.h>

#include "Mobile/QXClient-iPhone/Classes/Drawing/DrawContext.h"
#include "QXUserModel/tests/ListViewFixture.h"

namespace Quarn::UserModelTest {
namespace {

constexpr uint32_t kYellow = 0x00FFFF, kCyan = 0xFFFF00;

uint32_t ArgbOf(uint32_t color) {
    return 0xFF000000u | ((color & 0xFF) << 16) | (color & 0xFF00) | ((color >> 16) & 0xFF);
}

uint32_t PixelAt(cairo_surface_t* surface, int x, int y) {
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    return *reinterpret_cast<const uint32_t*>(data + y * cairo_image_surface_get_stride(surface) + x * 4);
}

class DrawMultiRowViewTest : public ListViewFiles {
protected:
    // Five records in a list whose body is 10 high, yellow with cyan on every other row.
    void BuildList() {
        Build({{1, "a", "p"}, {2, "b", "q"}, {3, "c", "r"}, {4, "d", "s"}, {5, "e", "t"}});
        ASSERT_FALSE(HasFatalFailure());
        SetParts({false, false, false, false, false, false});
        ASSERT_FALSE(HasFatalFailure());
        LayoutPart& body = *Parts().GetPart(Parts().mBodyIndex);
        body.mDef.mPartFlags |= LayoutPart::kAlternateFill;
        body.mDef.mFill = FillStyle{kPatternSolid, 0, kYellow};
        body.mDef.mAltFill = FillStyle{kPatternSolid, 0, kCyan};
        Manager().RebuildPartIndexMap();
        Manager().RebuildPartInstanceList(RowAt(1), Coord(100), true);
        ASSERT_EQ(Manager().GetPartInstances().size(), 5u);
    }
};

TEST_F(DrawMultiRowViewTest, EvenRowsTakeTheAlternateFillAndOnlyTheCurrentRowHasTheGutter) {
    BuildList();
    ASSERT_FALSE(HasFatalFailure());
    Model().GotoRow(HBSerialKey<9>(3));
    // The area starts 5 points left of the layout, where the gutter lies.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 105, 80);
    cairo_t* cr = cairo_create(surface);
    cairo_translate(cr, 5, 0);
    {
        DrawContext context(DrawContextBase::GetInitialDrawParams(*mWindow), *mWindow, *mWindow->GetCursor(), cr,
                            CoordRect(-5, 0, 100, 80));
        const DBCursor* before = context.mCursor;
        context.DrawMultiRowView();
        EXPECT_EQ(context.mCursor, before);
    }
    EXPECT_EQ(cairo_status(cr), CAIRO_STATUS_SUCCESS);
    const uint32_t rows[] = {kYellow, kCyan, kYellow, kCyan, kYellow};
    for (int row = 0; row < 5; ++row) {
        EXPECT_EQ(PixelAt(surface, 50, row * 10 + 5), ArgbOf(rows[row])) << "row " << row + 1;
        const uint32_t gutter = PixelAt(surface, 2, row * 10 + 5);
        if (row == 2)
            EXPECT_EQ(gutter, 0xFF334C80u) << "the current record's gutter";
        else
            EXPECT_EQ(gutter, 0xFFFFFFFFu) << "row " << row + 1;
    }
    // The last row does not stretch: below the list the body's own colour shows.
    EXPECT_EQ(PixelAt(surface, 50, 75), ArgbOf(kYellow));
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

TEST_F(DrawMultiRowViewTest, FormViewNeverUsesTheAlternateFill) {
    BuildList();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(int(mWindow->DataEntryView::SetViewStyle(DataEntryView::kFormView, true)), 0);
    Model().GotoRow(HBSerialKey<9>(2));
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 50, 50);
    cairo_t* cr = cairo_create(surface);
    {
        DrawContext context(DrawContextBase::GetInitialDrawParams(*mWindow), *mWindow, *mWindow->GetCursor(), cr,
                            CoordRect(0, 0, 50, 50));
        context.DrawPage(0);
    }
    EXPECT_EQ(PixelAt(surface, 25, 5), ArgbOf(kYellow));
    EXPECT_EQ(PixelAt(surface, 25, 45), ArgbOf(kYellow));
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

}  // namespace
}  // namespace Quarn::UserModelTest
