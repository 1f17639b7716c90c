// Objects that hold others, drawn from a real file: a portal's rows of related records on
// screen, on paper and in the measuring pass; portal frames with their scroll bar; tab
// controls with their tabs re-spaced for justification and the front tab on top; and the
// touch masks of buttons, fields and radio buttons.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Values/DBData.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/DrawContext.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/LayoutCompositeRenderers.h"
#include "Platform/UI/Snapshot.h"
#include "QXLayout/Layouts/LayoutTypes.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXLayout/Layouts/QXLayoutCatalog.h"
#include "QXLayout/Objects/TLayoutObjectAttrs.h"
#include "QXUserModel/ActiveObjects/ActiveObjectBase.h"
#include "QXUserModel/DataEntry/DataEntryModel.h"
#include "QXUserModel/tests/PortalFixture.h"

namespace Quarn::UserModelTest {
namespace {

constexpr uint32_t kInk = 0x404040, kFieldPen = 0x2080C0, kRowFill = 0xFFFFFF, kAltFill = 0xF0E0C8, kTabFill = 0xC8DCF0;

struct Surface {
    Surface(int w, int h, double scale = 1)
        : surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(w * scale), int(h * scale))),
          cr(cairo_create(surface)) {
        cairo_scale(cr, scale, scale);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
    }
    ~Surface() {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    // The pixel as an engine colour (red in the low byte).
    uint32_t At(int x, int y) const {
        cairo_surface_flush(surface);
        const unsigned char* row = cairo_image_surface_get_data(surface) + size_t(y) * cairo_image_surface_get_stride(surface);
        const uint32_t p = reinterpret_cast<const uint32_t*>(row)[x];
        return ((p >> 16) & 0xFF) | (p & 0xFF00) | ((p & 0xFF) << 16);
    }
    cairo_surface_t* surface;
    cairo_t* cr;
};

DrawStyle Style(int8_t linePat, int8_t width, uint32_t line, int8_t fillPat, int8_t effect, uint32_t fill) {
    DrawStyle s;
    s.linePat = linePat, s.lineWidth = width, s.lineColor = line;
    s.fillPat = fillPat, s.fillEffect = effect, s.fillColor = fill;
    return s;
}

std::string Golden(const std::string& name) {
    const char* source = std::getenv("QX_SOURCE_DIR");
    return std::string(source ? source : ".") + "/Mobile/QXClient-iPhone/Classes/Drawing/tests/golden/" + name + ".png";
}

uint32_t Darker(uint32_t color, float factor) {
    auto channel = [&](int shift) { return uint32_t(std::lround(float((color >> shift) & 0xFF) * factor)) << shift; };
    return channel(0) | channel(8) | channel(16);
}

// ---- portals ----

// Parents "a" (records 1 and 3) have three related records, "b" none; the layout holds a portal of five rows of
// 19 points with a 1-point pen (a row every 20 points) showing the children's value field,
// alternate rows filled, related records creatable.
class PortalDrawing : public PortalFiles {
protected:
    static constexpr float kPortalTop = 10, kPortalHeight = 101, kPitch = 20;

    void SetUp() override {
        UserModelFiles::SetUp();
        PortalSpec spec;
        spec.parents = {{1, "a"}, {2, "b"}, {3, "a"}};
        spec.children = {{11, {"a", "first"}}, {12, {"a", "second"}}, {13, {"a", "third"}}};
        mMade = MakePortalFile("Portals.qx7", spec);
        mFile = Open("Portals.qx7");
        ASSERT_NE(mFile, nullptr);
        BuildLayout();
        ASSERT_FALSE(HasFatalFailure());
        mWindow = OpenWindow(*mFile);
        ASSERT_NE(mWindow, nullptr);
        mWindow->GetDataEntryModel().GotoRow(HBSerialKey<9>(1));
        for (short i = 0; i < Objects().GetCount(); ++i)
            if (Objects().GetObjPtr(i)->objType == LayoutObject::kPortal) mPortal = i;
        ASSERT_GE(mPortal, 0);
    }
    void TearDown() override {
        mWindow = nullptr;
        mFile = nullptr;
        UserModelFiles::TearDown();
    }
    void BuildLayout() {
        QXLayout layout(mFile->GetLayoutCatalog(), mMade.file.layouts[0]);
        ASSERT_EQ(int(layout.Open()), 0);
        ASSERT_TRUE(layout.GetPartList().GetList()->AddPart(LayoutPart(LayoutPart::kBody, Coord(130))));
        LayoutObjectListIter list = layout.GetObjectList(true);
        LayoutObjectList& objects = *list.GetList();
        LayoutObject portal(LayoutObject::kPortal);
        portal.mBoundsRect = CoordRect(CoordPoint(10, kPortalTop), CoordSize(200, kPortalHeight));
        EXPECT_TRUE(portal.SetPortalTableKey(mMade.child));
        portal.SetNumOfRows(5);
        portal.SetInitialRow(1);
        portal.SetPortalFlag(LayoutObject::PortalFlagValues(0x2), true);
        portal.SetDrawStyle(Style(kPatternSolid, 1, kInk, kPatternSolid, 0, kRowFill));
        FillStyle alternate;
        alternate.fillPat = kPatternSolid;
        alternate.fillColor = kAltFill;
        portal.SetAltFillStyle(alternate);
        ASSERT_GE(objects.Add(portal, nullptr), 0);
        LayoutObject value(LayoutObject::kField);
        value.mBoundsRect = CoordRect(CoordPoint(14, kPortalTop + 2), CoordSize(120, 16));
        value.SetFieldSpec(DBFieldSpec(mMade.child, kValueField, 1));
        value.SetNumOfReps(1);
        value.SetDrawStyle(Style(kPatternNone, 0, 0, kPatternNone, 0, 0));
        const short field = objects.Add(value, nullptr);
        ASSERT_GE(field, 0);
        TLayoutObjectAttrs attrs;
        attrs.Init(mFile->GetLocale(), 0, 10);
        attrs.fieldBorders = 0xF;
        attrs.drawFormat = Style(kPatternSolid, 1, kFieldPen, kPatternNone, 0, 0);
        attrs.textFormat.mSize = 12;
        EXPECT_TRUE(objects.GetObjPtr(field)->SetExtendedAttrs(objects, attrs));
        ASSERT_EQ(int(layout.Commit(true, nullptr)), 0);
    }
    LayoutObjectList& Objects() { return *mWindow->GetLayout().GetObjectList(false).GetList(); }
    LayoutPartList& Parts() { return *mWindow->GetLayout().GetPartList().GetList(); }

    MadePortalFile mMade;
    QXFileUser* mFile = nullptr;
    TestWindow* mWindow = nullptr;
    short mPortal = -1;
};

TEST_F(PortalDrawing, RowsOfRelatedRecordsOnScreenAndOnPaper) {
    // On screen: five row fills (even rows the alternate fill) with separators, three rows
    // of values and an empty fourth for a new related record. On paper: no empty row.
    ASSERT_EQ(Parts().GetPart(0)->mPartObjects.mIndexes.size(), 1u) << "the field belongs to the portal";
    Surface screen(220, 130);
    {
        DrawContext context(DrawContextBase::GetInitialDrawParams(*mWindow), *mWindow, *mWindow->GetCursor(),
                            screen.cr, CoordRect(0, 0, 220, 130));
        context.DrawFormView();
        EXPECT_EQ(cairo_status(screen.cr), CAIRO_STATUS_SUCCESS);
    }
    EXPECT_EQ(Platform::UI::CompareWithGolden(screen.surface, Golden("portal_rows")), "");
    for (int row = 1; row <= 5; ++row) {
        SCOPED_TRACE(row);
        const int y = int(kPortalTop + 1 + float(row - 1) * kPitch + 10);
        EXPECT_EQ(screen.At(200, y), row % 2 == 0 ? kAltFill : kRowFill);
        if (row > 1) {
            EXPECT_EQ(screen.At(200, int(kPortalTop + 1 + float(row - 1) * kPitch) - 1), kInk) << "separator";
        }
    }
    Surface paper(220, 130);
    {
        DrawContext context(kDrawPrinting | kDrawApplySliding, *mWindow, *mWindow->GetCursor(), paper.cr,
                            CoordRect(0, 0, 220, 130));
        context.DrawPart(0, 0, 0, CoordRect(0, 0, 220, 130), 1);
        EXPECT_EQ(cairo_status(paper.cr), CAIRO_STATUS_SUCCESS);
    }
    EXPECT_EQ(Platform::UI::CompareWithGolden(paper.surface, Golden("portal_rows_printed")), "");
    // The value field's box on each row of a record, and on the empty row on screen only.
    for (int row = 1; row <= 5; ++row) {
        SCOPED_TRACE(row);
        const int y = int(kPortalTop + 1 + float(row - 1) * kPitch + 9);
        EXPECT_EQ(screen.At(14, y) == kFieldPen, row <= 4);
        EXPECT_EQ(paper.At(14, y) == kFieldPen, row <= 3);
    }
}

TEST_F(PortalDrawing, TheMeasuringPassReportsTheRoomOfMissingRows) {
    // Three records in five rows leave two rows; a parent without records gives the whole
    // portal; a portal 0.4 points high draws nothing yet is measured.
    const struct {
        uint64_t parent;
        float height;
        float shrink;
    } cases[] = {
        {1, kPortalHeight, 2 * kPitch},
        {2, kPortalHeight, kPortalHeight},
        {1, 0.4f, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.parent) + " at " + std::to_string(c.height));
        Objects().GetObjPtr(mPortal)->mBoundsRect =
            CoordRect(CoordPoint(10, kPortalTop), CoordSize(200, c.height));
        Objects().GetObjPtr(mPortal)->flags |= LayoutObject::kSlideUp;
        mWindow->GetDataEntryModel().GotoRow(HBSerialKey<9>(c.parent));
        Surface page(220, 130);
        DrawContext context(kDrawPrinting | kDrawRememberShrinkage, *mWindow, *mWindow->GetCursor(), page.cr,
                            CoordRect(0, 0, 220, 130));
        context.mSlideMgr.Reset();
        context.mPartOrigin = CoordPoint(0, 0);
        context.LoadLayoutObject(mPortal);
        context.DrawPortal(false);
        ASSERT_EQ(context.mSlideMgr.mVertItems.size(), 1u);
        const float reported = context.mSlideMgr.mVertItems[0].mShrink.mValue;
        if (c.shrink >= 0) {
            EXPECT_FLOAT_EQ(reported, c.shrink);
        } else {
            EXPECT_GT(reported, 0.0f);
        }
        // On screen the tiny portal draws nothing at all.
        if (c.height < 0.5f) {
            Surface screen(220, 130);
            DrawContext drawing(DrawContextBase::GetInitialDrawParams(*mWindow), *mWindow, *mWindow->GetCursor(),
                                screen.cr, CoordRect(0, 0, 220, 130));
            drawing.LoadLayoutObject(mPortal);
            drawing.DrawPortal(false);
            for (int x = 0; x < 220; x += 5) EXPECT_EQ(screen.At(x, int(kPortalTop)), 0xFFFFFFu) << x;
        }
    }
}

TEST_F(PortalDrawing, PortalFramesShowTheThumbWhereTheyAreScrolled) {
    // Thumbs at the top, the middle and the bottom, and a portal without rows, side by side:
    // without rows there is no bar even though the portal asks for one.
    LayoutObject& portal = *Objects().GetObjPtr(mPortal);
    portal.SetPortalFlag(LayoutObject::kPortalScrollBar, true);
    Surface frames(240, 130);
    const float positions[] = {0.0f, 0.5f, 1.0f, -1.0f};
    for (int i = 0; i < 4; ++i) {
        portal.mBoundsRect = CoordRect(CoordPoint(10 + 57 * float(i), 10), CoordSize(50, 110));
        portal.SetNumOfRows(i == 3 ? 0 : 5);
        DrawContext context(DrawContextBase::GetInitialDrawParams(*mWindow), *mWindow, *mWindow->GetCursor(),
                            frames.cr, CoordRect(0, 0, 240, 130));
        context.LoadLayoutObject(mPortal);
        LayoutPortalFrameRenderer renderer(frames.cr, context);
        renderer.mScrollPosition = positions[i];
        renderer.DrawObject();
        EXPECT_EQ(cairo_status(frames.cr), CAIRO_STATUS_SUCCESS);
    }
    EXPECT_EQ(Platform::UI::CompareWithGolden(frames.surface, Golden("portal_frames")), "");
    // The bar's edge, in the pen's colour, lies 13 points inside the right of each portal
    // with rows (12 from the frame's inner edge); none on the last.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(frames.At(10 + 57 * i + 37, 65), kInk) << i;
    EXPECT_EQ(frames.At(10 + 57 * 3 + 37, 65), 0xFFFFFFu);
}

TEST_F(PortalDrawing, TheFocusedRowIsDarkenedOnlyOnTheCurrentRecord) {
    // The value field entered on the portal's second row: that row is drawn through a
    // multiplying grey on the window's record, and not on record 3, whose rows are alike.
    ASSERT_EQ(int(mWindow->GetActiveObject()->EnterObject(short(mPortal + 1), 1, 2, false, nullptr)), 0);
    ASSERT_EQ(mWindow->GetActiveObject()->GetPortalIndex(), mPortal);
    ASSERT_EQ(mWindow->GetActiveObject()->GetPortalRow(), 2);
    std::unique_ptr<DBCursor> other = mWindow->GetCursor()->MakeCursor();
    ASSERT_TRUE(other->Get(3));
    const int y = int(kPortalTop + 1 + kPitch + 10);
    const uint32_t halved = Darker(kAltFill, 0.5f);
    for (const DBCursor* cursor : {static_cast<const DBCursor*>(mWindow->GetCursor()), static_cast<const DBCursor*>(other.get())}) {
        const bool current = cursor == mWindow->GetCursor();
        SCOPED_TRACE(current ? "the window's record" : "another record");
        Surface screen(220, 130);
        DrawContext context(DrawContextBase::GetInitialDrawParams(*mWindow), *mWindow, *cursor, screen.cr,
                            CoordRect(0, 0, 220, 130));
        context.DrawFormView();
        const uint32_t row2 = screen.At(200, y);
        if (current) {
            for (int shift : {0, 8, 16})
                EXPECT_NEAR(int((row2 >> shift) & 0xFF), int((halved >> shift) & 0xFF), 1) << std::hex << row2;
        } else {
            EXPECT_EQ(row2, kAltFill);
        }
        EXPECT_EQ(screen.At(200, y + int(kPitch)), kRowFill) << "the third row as it is";
    }
}

TEST_F(PortalDrawing, AScrolledPortalStartsAtItsRememberedRowOnScreenOnly) {
    // Two rows with a scroll bar, scrolled to the second related record: on screen for the
    // window's record the first row shown is row 2 (the alternate fill, "second") with the
    // thumb moved down; on paper and for another record the portal starts at row 1.
    LayoutObject& portal = *Objects().GetObjPtr(mPortal);
    portal.SetNumOfRows(2);
    portal.mBoundsRect = CoordRect(CoordPoint(10, kPortalTop), CoordSize(200, 41));
    portal.SetPortalFlag(LayoutObject::kPortalScrollBar, true);
    IndexedCoord position;
    const float offset = 0;
    std::memcpy(&position.mWords[0], &offset, sizeof offset);
    position.mWords[1] = 2;
    position.mWords[2] = 0;
    portal.SetScrollSettings(&position);
    std::unique_ptr<DBCursor> other = mWindow->GetCursor()->MakeCursor();
    ASSERT_TRUE(other->Get(3));
    Surface screen(220, 60), paper(220, 60), elsewhere(220, 60);
    {
        DrawContext context(DrawContextBase::GetInitialDrawParams(*mWindow), *mWindow, *mWindow->GetCursor(),
                            screen.cr, CoordRect(0, 0, 220, 60));
        context.DrawFormView();
        DrawContext printing(kDrawPrinting | kDrawApplySliding, *mWindow, *mWindow->GetCursor(), paper.cr,
                             CoordRect(0, 0, 220, 60));
        printing.DrawPart(0, 0, 0, CoordRect(0, 0, 220, 60), 1);
        DrawContext another(DrawContextBase::GetInitialDrawParams(*mWindow), *mWindow, *other, elsewhere.cr,
                            CoordRect(0, 0, 220, 60));
        another.DrawFormView();
    }
    EXPECT_EQ(Platform::UI::CompareWithGolden(screen.surface, Golden("portal_scrolled")), "");
    const int firstRow = int(kPortalTop) + 10, x = 150;
    EXPECT_EQ(screen.At(x, firstRow), kAltFill);
    EXPECT_EQ(screen.At(x, firstRow + int(kPitch)), kRowFill);
    EXPECT_EQ(paper.At(x, firstRow), kRowFill);
    EXPECT_EQ(elsewhere.At(x, firstRow), kRowFill);
}

TEST_F(PortalDrawing, ScrollBarsOfBothSizesAtEachScale) {
    // The portal's right strip, 13 points wide inside its 1-point border, scaled and made
    // whole; the large bar at least 36 wide and three times as tall, on the same middle.
    using R = Platform::UI::Rect;
    const struct {
        float zoom;
        float height;
        R small, large;
        bool thumbs;
    } cases[] = {
        {1, kPortalHeight, R{197, 10, 13, 101}, R{174, 6, 36, 109}, true},
        {2, kPortalHeight, R{394, 20, 26, 202}, R{384, 20, 36, 202}, true},
        {3, kPortalHeight, R{591, 30, 39, 303}, R{591, 30, 39, 303}, true},
        // Shorter than three widths: no thumb, so no thumb images.
        {1, 30, R{197, 10, 13, 30}, R{174, -29, 36, 108}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.zoom) + " at " + std::to_string(c.height));
        mWindow->SetScaleFactor(c.zoom);
        Objects().GetObjPtr(mPortal)->mBoundsRect = CoordRect(CoordPoint(10, kPortalTop), CoordSize(200, c.height));
        ScrollBarConfiguration bar;
        DrawContext::ConfigurePortalScrollBar(bar, *mWindow, mPortal, Coord(0.0f));
        EXPECT_EQ(bar.scale, c.zoom);
        EXPECT_EQ(bar.small.baseRect, c.small);
        EXPECT_EQ(bar.large.baseRect, c.large);
        // The pieces lie inside their bar, buttons at its ends, the thumb between them.
        for (const ScrollBarLocations* at : {&bar.small, &bar.large}) {
            const R& base = at->baseRect;
            EXPECT_GE(at->topButRect.x, 0);
            EXPECT_LE(at->botButRect.MaxY(), base.height);
            EXPECT_GT(at->botButRect.y, at->topButRect.MaxY());
            if (c.thumbs) {
                EXPECT_GE(at->thumbRect.y, at->topButRect.MaxY());
                EXPECT_LE(at->thumbRect.MaxY() + at->maxThumbOffset, at->botButRect.y + 1);
            }
        }
        EXPECT_NE(bar.smallBase, nullptr);
        EXPECT_NE(bar.largeBase, nullptr);
        EXPECT_EQ(bar.smallThumb != nullptr, c.thumbs);
        EXPECT_EQ(bar.largeThumb != nullptr, true) << "the large bar is always tall enough";
        if (c.zoom == 1 && c.thumbs && bar.largeBase && bar.largeThumb) {
            EXPECT_EQ(Platform::UI::CompareWithGolden(bar.largeBase, Golden("portal_scrollbar_track")), "");
            EXPECT_EQ(Platform::UI::CompareWithGolden(bar.largeThumb, Golden("portal_scrollbar_thumb")), "");
        }
    }
    // A portal of no height has no images at all.
    mWindow->SetScaleFactor(1);
    Objects().GetObjPtr(mPortal)->mBoundsRect = CoordRect(CoordPoint(10, kPortalTop), CoordSize(200, 0));
    ScrollBarConfiguration none;
    DrawContext::ConfigurePortalScrollBar(none, *mWindow, mPortal, Coord(0.0f));
    EXPECT_EQ(none.smallBase, nullptr);
    EXPECT_EQ(none.smallThumb, nullptr);
}

TEST_F(PortalDrawing, TheLivePortalViewDrawsTheRowsFromItsOwnCorner) {
    // The rows alone, their first at the view's top-left corner, on a cleared background:
    // no frame.
    Surface view(200, 110);
    {
        DrawContext context(DrawContextBase::GetInitialDrawParams(*mWindow), *mWindow, *mWindow->GetCursor(), view.cr,
                            CoordRect(0, 0, 200, 110));
        context.DrawPortalView(mPortal);
        context.DrawPortalView(-1);  // nothing
        EXPECT_EQ(cairo_status(view.cr), CAIRO_STATUS_SUCCESS);
    }
    EXPECT_EQ(Platform::UI::CompareWithGolden(view.surface, Golden("portal_view")), "");
    EXPECT_EQ(view.At(3, 5), kFieldPen) << "the value field's box, 4 points in, at the corner";
    EXPECT_EQ(view.At(190, 30), kAltFill) << "the second row";
}

// The live view scrolls through every related record, however few rows the frame shows:
// a portal of one row still draws the third record's field in the third row.
TEST_F(PortalDrawing, TheLivePortalViewDrawsEveryRelatedRowNotOnlyTheFramesCount) {
    Objects().GetObjPtr(mPortal)->SetNumOfRows(1);
    Coord pitch;
    CoordRect frame;
    Objects().GetObjPtr(mPortal)->CalcPortalFrame(false, 1, pitch, frame, Coord(4.0f));
    ASSERT_GT(pitch.mValue, 50);
    const int height = int(std::ceil(3 * pitch.mValue)) + 10;
    Surface view(200, height);
    {
        DrawContext context(DrawContextBase::GetInitialDrawParams(*mWindow), *mWindow, *mWindow->GetCursor(), view.cr,
                            CoordRect(0, 0, 200, float(height)));
        context.DrawPortalView(mPortal);
    }
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(view.At(3, int(float(row) * pitch.mValue) + 5), kFieldPen) << "row " << row + 1;
}

TEST_F(PortalDrawing, RelatedColumnHeadersKeepTheFieldsNameWhenNarrow) {
    // Child::Value as a table view's columns, wide enough for the whole name and not.
    NameField(*mFile, kChildTable, kValueField, "Value");
    LayoutObjectList& objects = Objects();
    LayoutPart& body = *Parts().GetPart(0);
    body.mPartObjects.mIndexes.clear();
    for (float width : {120.0f, 40.0f}) {
        LayoutObject column(LayoutObject::kField);
        column.mBoundsRect = CoordRect(CoordPoint(width == 120 ? 0 : 130, 0), CoordSize(width, 18));
        column.SetFieldSpec(DBFieldSpec(mMade.child, kValueField, 1));
        column.SetNumOfReps(1);
        body.mPartObjects.mIndexes.push_back(objects.Add(column, nullptr));
    }
    auto& def = const_cast<QXLayout::LayoutDef&>(mWindow->GetLayout().GetLayoutDef());
    def.mTableHeaderSize = Coord(20);
    Surface band(200, 25);
    {
        DrawContext context(DrawContextBase::GetInitialDrawParams(*mWindow), *mWindow, *mWindow->GetCursor(), band.cr,
                            CoordRect(0, 0, 200, 25));
        CoordRect rect(0, 0, 200, 25);
        context.DrawTableViewColumnHeaders(rect, false);
        EXPECT_EQ(cairo_status(band.cr), CAIRO_STATUS_SUCCESS);
    }
    EXPECT_EQ(Platform::UI::CompareWithGolden(band.surface, Golden("column_headers_related")), "");
}

TEST_F(PortalDrawing, WebViewersShowTheirFrameAndStatusSeparator) {
    // With status text and progress bar the status area is cut off the bottom with a
    // line; without either, the frame alone.
    LayoutPart& body = *Parts().GetPart(0);
    body.mPartObjects.mIndexes.clear();
    for (uint16_t flags : {uint16_t(0x4 | 0x8), uint16_t(0)}) {
        LayoutObject web(LayoutObject::kExternal);
        web.SetTypeID(QuadChar::kObjType_Webviewer);
        web.SetExternalFlags(flags);
        web.mBoundsRect = CoordRect(CoordPoint(flags ? 10 : 110, 10), CoordSize(90, 100));
        web.SetDrawStyle(Style(kPatternSolid, 1, kInk, kPatternSolid, 0, 0xFFFFFF));
        body.mPartObjects.mIndexes.push_back(Objects().Add(web, nullptr));
    }
    Surface board(220, 130);
    {
        DrawContext context(DrawContextBase::GetInitialDrawParams(*mWindow), *mWindow, *mWindow->GetCursor(),
                            board.cr, CoordRect(0, 0, 220, 130));
        context.DrawFormView();
        EXPECT_EQ(cairo_status(board.cr), CAIRO_STATUS_SUCCESS);
    }
    EXPECT_EQ(Platform::UI::CompareWithGolden(board.surface, Golden("web_viewers")), "");
    int lines = 0;
    for (int y = 12; y < 108; ++y) lines += board.At(50, y) == kInk ? 1 : 0;
    EXPECT_EQ(lines, 1) << "one separator across the first";
    for (int y = 12; y < 108; ++y) EXPECT_NE(board.At(150, y), kInk) << y;
}

// ---- tab controls ----

// Three tabs in a control on a file of its own; objects are added to the window's layout.
class TabDrawing : public PortalDrawing {
protected:
    // A control at rect with tabs of those left edges and widths, the front one as given,
    // each panel labelled; the part lists every object. Returns the control's index.
    short AddTabs(const CoordRect& rect, const std::vector<std::pair<int16_t, int16_t>>& tabs, int16_t front,
                  int16_t tabStyle, uint32_t flags = LayoutObject::kAnchorLeft) {
        LayoutObjectListIter list = mWindow->GetLayout().GetObjectList(false);
        auto add = [&](uint8_t kind) {
            LayoutObject object(kind);
            object.mBoundsRect = rect;
            object.SetDrawStyle(Style(kPatternSolid, 1, kInk, kPatternSolid, 0, kTabFill));
            const short index = Objects().Add(object, nullptr);
            Parts().GetPart(0)->mPartObjects.mIndexes.push_back(index);
            return index;
        };
        const short control = add(LayoutObject::kTabControl);
        LayoutObject& c = *Objects().GetObjPtr(control);
        c.flags = (c.flags & ~(LayoutObject::kAnchorLeft | LayoutObject::kAnchorRight)) | flags;
        c.SetTabHeight(20);
        c.SetTabStyle(tabStyle);
        c.SetCurVisPanelIndex(front);
        const char* labels[] = {"One", "Two", "Three", "Four"};
        for (size_t i = 0; i < tabs.size(); ++i) {
            const short panel = add(LayoutObject::kTabPanel);
            Objects().GetObjPtr(panel)->SetTabLeftEdge(tabs[i].first);
            Objects().GetObjPtr(panel)->SetTabWidth(tabs[i].second);
            DBData text;
            EXPECT_EQ(int(text.SetAsText(std::string(labels[i % 4]), mWindow->GetLocale(), kDBText)), 0);
            EXPECT_EQ(int(Objects().GetObjPtr(panel)->SaveData(list, text)), 0);
            add(LayoutObject::kTabPanelEnd);
        }
        add(LayoutObject::kTabControlEnd);
        return control;
    }
    std::vector<std::pair<int, int>> Tabs(short control) {
        std::vector<std::pair<int, int>> out;
        for (short i = short(control + 1); i < Objects().GetCount(); ++i) {
            const LayoutObject& o = *Objects().GetObjPtr(i);
            if (o.objType == LayoutObject::kTabControlEnd) break;
            if (o.objType == LayoutObject::kTabPanel) out.push_back({o.GetTabLeftEdge(), o.GetTabWidth()});
        }
        return out;
    }
    void ClearParts() {
        Parts().GetPart(0)->mPartObjects.mIndexes.clear();
        Parts().GetPart(0)->SetSize(Coord(200));
    }
};

TEST_F(TabDrawing, TabsAreReSpacedForTheirJustification) {
    using Tabs3 = std::vector<std::pair<int, int>>;
    const std::vector<std::pair<int16_t, int16_t>> three = {{0, 80}, {80, 80}, {160, 80}};
    const struct {
        const char* name;
        float width;
        std::vector<std::pair<int16_t, int16_t>> tabs;
        int32_t justification;
        uint32_t flags;
        Tabs3 expected;
    } cases[] = {
        {"centred", 300, three, 2, LayoutObject::kAnchorLeft, {{30, 80}, {110, 80}, {190, 80}}},
        {"full", 300, three, 4, LayoutObject::kAnchorLeft, {{0, 100}, {100, 100}, {200, 101}}},
        {"right", 300, three, 3, LayoutObject::kAnchorRight, {{60, 80}, {140, 80}, {220, 80}}},
        {"left", 300, three, 1, LayoutObject::kAnchorLeft, {{0, 80}, {80, 80}, {160, 80}}},
        {"none", 300, three, 0, LayoutObject::kAnchorLeft, {{0, 80}, {80, 80}, {160, 80}}},
        {"not anchored", 300, three, 2, 0, {{0, 80}, {80, 80}, {160, 80}}},
        // Overlapping by 10: the overlap is kept.
        {"overlapping", 300, {{0, 80}, {70, 80}, {140, 80}}, 2, LayoutObject::kAnchorLeft, {{40, 80}, {110, 80}, {180, 80}}},
        {"one tab", 300, {{0, 80}}, 4, LayoutObject::kAnchorLeft, {{0, 301}}},
        // Beyond 16 bits: worked out whole, stored clamped.
        {"huge", 100000, three, 4, LayoutObject::kAnchorLeft, {{0, 32767}, {32767, 32767}, {32767, 32767}}},
        {"rounded width", 300.5f, three, 3, LayoutObject::kAnchorLeft, {{61, 80}, {141, 80}, {221, 80}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const short control = AddTabs(CoordRect(CoordPoint(10, 10), CoordSize(c.width, 100)), c.tabs, 0, 0, c.flags);
        TabControlInfo info(mWindow->GetLayout().GetObjectList(false), control);
        ASSERT_TRUE(info.InfoIsValid());
        DrawContext::FixTabJustification(info, c.justification);
        EXPECT_EQ(Tabs(control), c.expected);
    }
    // A control without panels is left alone.
    LayoutObjectListIter list = mWindow->GetLayout().GetObjectList(false);
    const short bare = AddTabs(CoordRect(CoordPoint(10, 10), CoordSize(300, 100)), {}, 0, 0);
    TabControlInfo info(list, bare);
    DrawContext::FixTabJustification(info, 4);
    EXPECT_TRUE(Tabs(bare).empty());
}

TEST_F(TabDrawing, RoundedAndSquareTabsWithTheFrontOneOnTop) {
    // The second of three overlapping tabs in front: back tabs 2 points lower, filled 9 %
    // darker and outlined lighter; the front tab covers its neighbours' edges.
    ClearParts();
    AddTabs(CoordRect(CoordPoint(10, 10), CoordSize(240, 80)), {{0, 90}, {80, 90}, {160, 80}}, 1, 0);
    AddTabs(CoordRect(CoordPoint(10, 105), CoordSize(240, 80)), {{0, 90}, {80, 90}, {160, 80}}, 1, 1);
    Surface board(260, 200);
    {
        DrawContext context(DrawContextBase::GetInitialDrawParams(*mWindow), *mWindow, *mWindow->GetCursor(),
                            board.cr, CoordRect(0, 0, 260, 200));
        context.DrawFormView();
        EXPECT_EQ(cairo_status(board.cr), CAIRO_STATUS_SUCCESS);
    }
    EXPECT_EQ(Platform::UI::CompareWithGolden(board.surface, Golden("tab_controls")), "");
    for (int top : {10, 105}) {
        SCOPED_TRACE(top);
        // Inside the panel and the front tab: the fill itself; inside a back tab: darker.
        EXPECT_EQ(board.At(130, top + 50), kTabFill);
        EXPECT_EQ(board.At(170, top + 8), kTabFill);
        const uint32_t back = board.At(25, top + 12), darker = Darker(kTabFill, 0.91f);
        for (int shift : {0, 8, 16})
            EXPECT_NEAR(int((back >> shift) & 0xFF), int((darker >> shift) & 0xFF), 1) << std::hex << back;
        // The back tab starts 2 points lower: its top row is clear, the front one's is not.
        EXPECT_EQ(board.At(40, top + 1), 0xFFFFFFu);
        EXPECT_NE(board.At(130, top + 1), 0xFFFFFFu);
        // Where the first and second tabs overlap, the front tab's fill shows.
        EXPECT_EQ(board.At(96, top + 10), kTabFill);
    }
}

TEST_F(TabDrawing, APanelKeptOffPaperGoesWithItsObjectsAndNestedControls) {
    // The front panel, not printed, holds a blue box and a control of its own: on screen
    // all three show; on paper neither the panel's tabs, the box nor the inner control.
    ClearParts();
    auto add = [&](uint8_t kind, const CoordRect& rect, uint32_t fill) {
        LayoutObject object(kind);
        object.mBoundsRect = rect;
        object.SetDrawStyle(Style(kPatternSolid, 1, kInk, kPatternSolid, 0, fill));
        const short index = Objects().Add(object, nullptr);
        Parts().GetPart(0)->mPartObjects.mIndexes.push_back(index);
        return Objects().GetObjPtr(index);
    };
    const CoordRect outer(CoordPoint(10, 10), CoordSize(200, 100)), inner(CoordPoint(100, 40), CoordSize(100, 60));
    LayoutObject* control = add(LayoutObject::kTabControl, outer, kTabFill);
    control->SetTabHeight(20);
    LayoutObject* front = add(LayoutObject::kTabPanel, outer, kTabFill);
    front->flags |= 0x200;
    front->SetTabWidth(80);
    add(LayoutObject::kRectangle, CoordRect(CoordPoint(20, 40), CoordSize(40, 20)), 0xFF0000);
    add(LayoutObject::kTabControl, inner, kAltFill)->SetTabHeight(15);
    add(LayoutObject::kTabPanel, inner, kAltFill)->SetTabWidth(50);
    add(LayoutObject::kTabPanelEnd, inner, kAltFill);
    add(LayoutObject::kTabControlEnd, inner, kAltFill);
    add(LayoutObject::kTabPanelEnd, outer, kTabFill);
    LayoutObject* back = add(LayoutObject::kTabPanel, outer, kTabFill);
    back->SetTabLeftEdge(80);
    back->SetTabWidth(80);
    add(LayoutObject::kTabPanelEnd, outer, kTabFill);
    add(LayoutObject::kTabControlEnd, outer, kTabFill);
    Surface screen(220, 200), paper(220, 200);
    {
        DrawContext context(DrawContextBase::GetInitialDrawParams(*mWindow), *mWindow, *mWindow->GetCursor(),
                            screen.cr, CoordRect(0, 0, 220, 200));
        context.DrawFormView();
        DrawContext printing(kDrawPrinting | kDrawApplySliding, *mWindow, *mWindow->GetCursor(), paper.cr,
                             CoordRect(0, 0, 220, 200));
        printing.DrawPart(0, 0, 0, CoordRect(0, 0, 220, 200), 1);
        EXPECT_EQ(cairo_status(screen.cr), CAIRO_STATUS_SUCCESS);
        EXPECT_EQ(cairo_status(paper.cr), CAIRO_STATUS_SUCCESS);
    }
    const struct {
        int x, y;
        uint32_t onScreen;
        const char* what;
    } probes[] = {
        {30, 50, 0xFF0000, "the box"},
        {190, 80, kAltFill, "the inner control's panel"},
        {60, 20, kTabFill, "the front tab"},
        {50, 90, kTabFill, "the front panel"},
    };
    for (const auto& p : probes) {
        EXPECT_EQ(screen.At(p.x, p.y), p.onScreen) << p.what;
        EXPECT_EQ(paper.At(p.x, p.y), 0xFFFFFFu) << p.what << " on paper";
    }
}

// ---- touch masks ----

TEST_F(TabDrawing, MasksCoverTheShapesOfAButtonAFieldAndRadioButtons) {
    // A button of a rounded rectangle and a text object apart from it; a field; radio
    // buttons. Probed at scales 1, 2 and 3.
    LayoutObjectListIter list = mWindow->GetLayout().GetObjectList(false);
    auto add = [&](uint8_t kind, const CoordRect& r) {
        LayoutObject object(kind);
        object.mBoundsRect = r;
        return Objects().Add(object, nullptr);
    };
    const CoordRect whole(CoordPoint(100, 100), CoordSize(120, 40));
    const short open = add(LayoutObject::kGroupEnd, whole);
    add(LayoutObject::kRoundRect, CoordRect(CoordPoint(100, 100), CoordSize(50, 40)));
    add(LayoutObject::kText, CoordRect(CoordPoint(170, 110), CoordSize(50, 20)));
    const short button = add(LayoutObject::kGroup, whole);
    Objects().GetObjPtr(button)->SetButtonMark(1);
    Objects().RebuildGroup(open, false, false);
    ASSERT_TRUE(Objects().GetObjPtr(button)->IsButton());
    const short field = add(LayoutObject::kField, CoordRect(CoordPoint(10, 10), CoordSize(60, 20)));
    const short radios = add(LayoutObject::kField, CoordRect(CoordPoint(10, 50), CoordSize(60, 40)));
    Objects().GetObjPtr(radios)->SetDisplayType(4);
    struct Probe {
        float x, y;
        bool covered;
    };
    const struct {
        const char* name;
        short index;
        CoordRect rect;
        std::vector<Probe> probes;
    } cases[] = {
        {"button", button, whole,
         {{125, 120, true}, {100.5f, 100.5f, false}, {148, 120, true}, {160, 120, false}, {195, 120, true},
          {195, 105, false}, {219, 129, true}}},
        {"field", field, CoordRect(CoordPoint(10, 10), CoordSize(60, 20)), {{10.5f, 10.5f, true}, {69.5f, 29.5f, true}, {40, 20, true}}},
        {"radio buttons", radios, CoordRect(CoordPoint(10, 50), CoordSize(60, 40)),
         {{40, 70, true}, {11, 51, false}, {69, 89, false}, {12, 70, true}, {40, 52, true}}},
    };
    for (const auto& c : cases)
        for (float scale : {1.0f, 2.0f, 3.0f}) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(scale));
            LayoutObjectListIter at = list;
            ASSERT_TRUE(at.SetIndex(c.index));
            cairo_surface_t* mask = DrawContext::GetButtonImageMask(c.rect, at, CoordPoint(0, 0), scale);
            ASSERT_EQ(cairo_image_surface_get_width(mask), int(std::ceil(c.rect.Width().mValue * scale)));
            cairo_surface_flush(mask);
            const unsigned char* data = cairo_image_surface_get_data(mask);
            const int stride = cairo_image_surface_get_stride(mask);
            for (const Probe& p : c.probes) {
                const int x = int((p.x - c.rect.Left().mValue) * scale), y = int((p.y - c.rect.Top().mValue) * scale);
                const uint32_t pixel = reinterpret_cast<const uint32_t*>(data + size_t(y) * stride)[x];
                EXPECT_EQ(pixel == 0xFF000000u, p.covered) << p.x << ", " << p.y << ": " << std::hex << pixel;
            }
            cairo_surface_destroy(mask);
        }
    // A mask over more pixels than a surface should hold, or wider than one can be, is
    // empty and sound, not a surface in error.
    LayoutObjectListIter at = list;
    ASSERT_TRUE(at.SetIndex(field));
    for (const CoordSize size : {CoordSize(30000, 30000), CoordSize(40000, 1), CoordSize(1, 20000)}) {
        cairo_surface_t* huge = DrawContext::GetButtonImageMask(CoordRect(CoordPoint(0, 0), size), at, CoordPoint(0, 0), 3);
        EXPECT_EQ(cairo_image_surface_get_width(huge), 0);
        EXPECT_EQ(cairo_surface_status(huge), CAIRO_STATUS_SUCCESS);
        cairo_surface_destroy(huge);
    }
}

}  // namespace
}  // namespace Quarn::UserModelTest
