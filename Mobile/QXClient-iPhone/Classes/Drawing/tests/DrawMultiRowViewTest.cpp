// A list view drawn through the drawing context: one band per record, the alternate fill
// on even rows, the gutter beside the current record only, and the window's page image.
#include <cairo.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Mobile/QXClient-iPhone/Classes/Drawing/DrawContext.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/tests/DrawFixture.h"
#include "DBEngine/Schema/DBSchema.h"
#include "Platform/UI/Snapshot.h"
#include "QXUserModel/tests/ListViewFixture.h"

namespace Quarn::UserModelTest {
namespace {

// Draws lists and tables of a few records into cairo image surfaces and checks the result by
// single pixels or against a kept picture. A fixture builds the file and its layout, then has the
// manager rebuild its part index map and its list of part instances, which has to come after the
// last change to the parts. A test picks the current row, draws with a DrawContext that lives in
// an inner scope, and reads the pixels after that scope. A fatal assertion leaves just the
// function it stands in, which is why HasFatalFailure is asked after the building steps.
constexpr uint32_t kYellow = 0x00FFFF, kCyan = 0xFFFF00;

// Layout colours hold red in the lowest byte and blue in the third, cairo's pixels the other way
// round, so these two bytes change places and full alpha is added. kYellow 0x00FFFF becomes
// 0xFFFFFF00, kCyan 0xFFFF00 becomes 0xFF00FFFF.
uint32_t ArgbOf(uint32_t color) {
    return 0xFF000000u | ((color & 0xFF) << 16) | (color & 0xFF00) | ((color >> 16) & 0xFF);
}

// Reads the image memory directly, hence the flush, which finishes any drawing cairo still holds
// back. Rows lie one stride apart, which may be more than the pixels need. x and y are device
// pixels, not moved by a translation on the context, and must lie inside the image.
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
        // Two unlike solid fills let one pixel per row tell which of them the row took.
        body.mDef.mFill = FillStyle{kPatternSolid, 0, kYellow};
        body.mDef.mAltFill = FillStyle{kPatternSolid, 0, kCyan};
        Manager().RebuildPartIndexMap();
        Manager().RebuildPartInstanceList(RowAt(1), Coord(100), true);
        // Five bands of 10 points take 50 of the 100 asked for, so the count is set by the records
        // and not by the room.
        ASSERT_EQ(Manager().GetPartInstances().size(), 5u);
    }
};

TEST_F(DrawMultiRowViewTest, EvenRowsTakeTheAlternateFillAndOnlyTheCurrentRowHasTheGutter) {
    BuildList();
    ASSERT_FALSE(HasFatalFailure());
    // Key 3 is the third record, which is row 2 in the zero-based loop below.
    Model().GotoRow(HBSerialKey<9>(3));
    // The area starts 5 points left of the layout, where the gutter lies.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 105, 80);
    cairo_t* cr = cairo_create(surface);
    // Device x is layout x plus 5: column 0 shows layout -5 and the list itself begins at column
    // 5. The surface is 105 wide to cover layout -5 to 100.
    cairo_translate(cr, 5, 0);
    {
        DrawContext context(DrawContextBase::GetInitialDrawParams(*mWindow), *mWindow, *mWindow->GetCursor(), cr,
                            CoordRect(-5, 0, 100, 80));
        // The pointer itself is compared, so a draw that leaves the context on another row's
        // cursor fails.
        const DBCursor* before = context.mCursor;
        context.DrawMultiRowView();
        EXPECT_EQ(context.mCursor, before);
    }
    // An error on a cairo context sticks and turns later calls into no-ops, so one look after the
    // drawing covers all of it.
    EXPECT_EQ(cairo_status(cr), CAIRO_STATUS_SUCCESS);
    const uint32_t rows[] = {kYellow, kCyan, kYellow, kCyan, kYellow};
    for (int row = 0; row < 5; ++row) {
        // The sample lies in the middle of its band: row 2 is read at y 25, and column 50 is
        // layout x 45.
        EXPECT_EQ(PixelAt(surface, 50, row * 10 + 5), ArgbOf(rows[row])) << "row " << row + 1;
        // Column 2 is layout x -3, inside the gutter. A new ARGB32 surface is all zero, so opaque
        // white beside the other rows shows that the drawing painted there too.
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

// Twenty records, each row with a shape, the third one current: kept as a picture.
TEST_F(DrawMultiRowViewTest, ATwentyRecordListLooksAsKept) {
    std::vector<Rec> records;
    for (uint64_t id = 1; id <= 20; ++id) records.push_back({id, "a" + std::to_string(id), "b"});
    Build(records);
    ASSERT_FALSE(HasFatalFailure());
    SetParts({false, false, false, false, false, false});
    ASSERT_FALSE(HasFatalFailure());
    LayoutPartList& parts = Parts();
    LayoutPart& body = *parts.GetPart(parts.mBodyIndex);
    body.mDef.mPartFlags |= LayoutPart::kAlternateFill;
    body.mDef.mFill = FillStyle{kPatternSolid, 0, kYellow};
    body.mDef.mAltFill = FillStyle{kPatternSolid, 0, kCyan};
    LayoutObjectList& objects = *mWindow->GetLayout().GetObjectList(false).GetList();
    LayoutObject oval(LayoutObject::kOval);
    // In a band 10 high the oval leaves a point free above and below, so the ovals of neighbouring
    // rows stay apart and the row's fill shows around them.
    oval.mBoundsRect = CoordRect(10, 1, 40, 9);
    DrawStyle style;
    style.linePat = kPatternSolid, style.lineWidth = 1, style.lineColor = 0x802020;
    style.fillPat = kPatternSolid, style.fillColor = 0x6496C8;
    oval.SetDrawStyle(style);
    const short index = objects.Add(oval, nullptr);
    ASSERT_GE(index, 0);
    // Adding the object to the layout's list gives it an index; entering that index here ties it
    // to the body, so that it is drawn with each row.
    body.mPartObjects.mIndexes.push_back(index);
    parts.RecalcOffsets();
    Manager().RebuildPartIndexMap();
    Manager().RebuildPartInstanceList(RowAt(1), Coord(220), true);
    // Twenty bands of 10 points need 200 of the 220 asked for, so the picture also shows the space
    // below the last row.
    ASSERT_EQ(Manager().GetPartInstances().size(), 20u);
    Model().GotoRow(HBSerialKey<9>(3));
    // The area starts 5 points left of the layout, where the gutter lies.
    ExpectDrawingAsKept(*mWindow, "list", CoordRect(-5, 0, 105, 220), DrawContextBase::GetInitialDrawParams(*mWindow),
                        [](DrawContext& context) { context.DrawMultiRowView(); });
}

TEST_F(DrawMultiRowViewTest, FormViewNeverUsesTheAlternateFill) {
    BuildList();
    ASSERT_FALSE(HasFatalFailure());
    // The qualified name calls DataEntryView's own version, even where the window's class
    // overrides it.
    ASSERT_EQ(int(mWindow->DataEntryView::SetViewStyle(DataEntryView::kFormView, true)), 0);
    // Record 2 takes cyan in the list view, so yellow here can only mean that the form view
    // ignores the alternate fill.
    Model().GotoRow(HBSerialKey<9>(2));
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 50, 50);
    cairo_t* cr = cairo_create(surface);
    {
        DrawContext context(DrawContextBase::GetInitialDrawParams(*mWindow), *mWindow, *mWindow->GetCursor(), cr,
                            CoordRect(0, 0, 50, 50));
        context.DrawPage(0);
    }
    EXPECT_EQ(PixelAt(surface, 25, 5), ArgbOf(kYellow));
    // The body is 10 high, so y 45 lies well below it: the page keeps the body's own colour there
    // as well.
    EXPECT_EQ(PixelAt(surface, 25, 45), ArgbOf(kYellow));
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

// A table view with grid lines both ways: columns a, b, a container and a hidden one.
class DrawTableViewTest : public ListViewFiles {
protected:
    // Makes the table by hand: the table layout is switched on, a body and four columns are added,
    // the view style is set, and the grid style is stored last. The manager's lists are rebuilt
    // after that, when parts, columns and grid are final.
    void BuildTable() {
        FileSpec spec;
        spec.layoutFlags = {0x30000};
        spec.containerField = true;
        Build({{1, "pear", "x"}, {2, "apple", "y"}, {3, "fig", "x"}}, spec);
        ASSERT_FALSE(HasFatalFailure());
        QXLayout& layout = mWindow->GetLayout();
        layout.SetLoadTableLayout(true);
        LayoutObjectListIter objects = layout.GetObjectList(true);
        ASSERT_NE(objects.GetList(), nullptr);
        LayoutPartList& parts = Parts();
        ASSERT_TRUE(parts.AddPart(LayoutPart(LayoutPart::kBody, Coord(20))));
        // The columns array holds pointers to field specs, so this local has to outlive the loop
        // that reads them.
        const DBFieldSpec container(mA.GetTableKey(), kPictureField, 1);
        const struct {
            const DBFieldSpec* field;
            float left, right;
            bool hidden;
        } columns[] = {{&mA, 10, 110, false}, {&mB, 110, 210, false}, {&container, 250, 350, false}, {&mB, 350, 450, true}};
        LayoutPart& body = *parts.GetPart(parts.mBodyIndex);
        for (const auto& column : columns) {
            LayoutObject object(LayoutObject::kField);
            object.mBoundsRect = CoordRect(Coord(column.left), Coord(0), Coord(column.right), Coord(18));
            object.SetFieldSpec(*column.field);
            object.SetNumOfReps(1);
            // Both bits together make the column count as hidden. Edges relies on it: four columns
            // are added, but three pairs of edges are expected.
            if (column.hidden) object.flags |= LayoutObject::kTableColumn | LayoutObject::kLineFromLeft;
            const short index = objects.GetList()->Add(object, nullptr);
            ASSERT_GE(index, 0);
            body.mPartObjects.mIndexes.push_back(index);
        }
        parts.RecalcOffsets();
        ASSERT_EQ(int(mWindow->DataEntryView::SetViewStyle(DataEntryView::kTableView, true)), 0);
        // The definition is handed out as const, so it is edited in place through the cast and
        // then stored with PutLayoutDef. The assertions after that fetch it again, to show that
        // the grid bits and the colour are still there.
        auto& def = const_cast<QXLayout::LayoutDef&>(layout.GetLayoutDef());
        def.mGridStyle.linePat = kPatternSolid;
        def.mGridStyle.lineWidth = 2;
        def.mGridStyle.lineColor = 0x0000FF;
        layout.PutLayoutDef(true);
        ASSERT_EQ(layout.GetLayoutDef().mFlags & 0x30000, 0x30000u);
        ASSERT_EQ(layout.GetLayoutDef().mGridStyle.lineColor, 0x0000FFu);
        Manager().RebuildPartIndexMap();
        Manager().RebuildPartInstanceList(RowAt(1), Coord(100), true);
        ASSERT_EQ(Manager().GetPartInstances().size(), 3u);
    }
    // The device x of each visible column's left and right edge, as the window's layout
    // has them.
    std::vector<std::pair<int, int>> Edges() {
        std::vector<std::pair<int, int>> edges;
        LayoutPartList& parts = Parts();
        LayoutObjectList& objects = *mWindow->GetLayout().GetObjectList(false).GetList();
        // The indexes stand in the order the columns were added, so the first pair belongs to
        // column a and the second to column b.
        for (short index : parts.GetPart(parts.mBodyIndex)->mPartObjects.mIndexes) {
            const LayoutObject& column = *objects.GetObjPtr(index);
            if (column.IsTableColumnHidden()) continue;
            edges.push_back({int(column.GetRect().Left().mValue), int(column.GetRect().Right().mValue)});
        }
        return edges;
    }
};

TEST_F(DrawTableViewTest, ATableWithGridLinesLooksAsKept) {
    BuildTable();
    ASSERT_FALSE(HasFatalFailure());
    ExpectDrawingAsKept(*mWindow, "table", CoordRect(0, 0, 500, 100), DrawContextBase::GetInitialDrawParams(*mWindow),
                        [](DrawContext& context) { context.DrawMultiRowView(); });
}

// The same table is drawn twice, by DrawMultiRowView with the window's own parameters and by
// DrawPart with the printing ones, because the vertical lines lie differently in the two cases.
TEST_F(DrawTableViewTest, GridLinesAtRightEdgesOnScreenAndTheLeftEdgeOnPaper) {
    BuildTable();
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<std::pair<int, int>> edges = Edges();
    ASSERT_EQ(edges.size(), 3u);
    const uint32_t grid = ArgbOf(0x0000FF);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 500, 100);
    cairo_t* cr = cairo_create(surface);
    {
        DrawContext context(DrawContextBase::GetInitialDrawParams(*mWindow), *mWindow, *mWindow->GetCursor(), cr,
                            CoordRect(0, 0, 500, 100));
        context.DrawMultiRowView();
    }
    EXPECT_EQ(cairo_status(cr), CAIRO_STATUS_SUCCESS);
    // The height is read back from the parts instead of taking the 20 points given to AddPart for
    // granted. It must exceed the 2-point line, or the middle of a row could fall on the
    // horizontal line at its bottom.
    const int bodyHeight = int(Parts().mBodyHeight.mValue);
    ASSERT_GT(bodyHeight, 2);
    const int middle = bodyHeight / 2;
    for (auto [left, right] : edges) {
        // With an edge at 110, pixel 109 must have the grid colour. Pixel 111, just inside a
        // column that starts there, must not, so the line lies wholly on the left of the edge.
        EXPECT_EQ(PixelAt(surface, right - 1, middle), grid) << "right edge " << right;
        EXPECT_NE(PixelAt(surface, left + 1, middle), grid) << "no left edge on screen " << left;
    }
    // A horizontal line at the bottom of every row, none below the last one's end.
    for (int row = 0; row < 3; ++row) EXPECT_EQ(PixelAt(surface, 60, row * bodyHeight + bodyHeight - 1), grid) << row;
    EXPECT_NE(PixelAt(surface, 60, 3 * bodyHeight + 5), grid);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);

    // A fresh surface is needed, since lines left from the screen pass would spoil the checks for
    // paper.
    surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 500, 100);
    cr = cairo_create(surface);
    {
        DrawContext context(kDrawPrinting | kDrawApplySliding, *mWindow, *mWindow->GetCursor(), cr,
                            CoordRect(0, 0, 500, 100));
        context.DrawPart(Parts().mBodyIndex, 0, 0, CoordRect(0, 0, 500, 100), 1);
    }
    EXPECT_EQ(PixelAt(surface, edges[0].first, middle), grid) << "the first column's left edge on paper";
    // The second column has no left line of its own; on paper just the table's outer edge gains
    // one.
    EXPECT_NE(PixelAt(surface, edges[1].first + 1, middle), grid);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

TEST_F(DrawTableViewTest, ColumnHeadersShowTheSortOnScreenOnly) {
    // Column b sorted descending and marked: darker with a down arrow on screen; the
    // container column, 40 points wide, sorted too: darker, no arrow; on paper neither.
    BuildTable();
    ASSERT_FALSE(HasFatalFailure());
    // The fields get fixed names because the column headers are compared with kept pictures that
    // contain them. Each field is committed before the schema that holds it.
    for (const auto& [key, name] : {std::pair{&kTextField, "Name"}, std::pair{&kSecondField, "Colour"},
                                    std::pair{&kPictureField, "Pic"}}) {
        DBSchema schema(*mFile);
        DBFieldCatalog* fields = schema.GetFieldCatalog(kTable, false);
        ASSERT_NE(fields, nullptr);
        if (!fields->IsOpen()) {
            ASSERT_EQ(int(fields->Open()), 0);
        }
        DBField field(*fields, *key);
        ASSERT_EQ(int(field.Open()), 0);
        ASSERT_EQ(int(field.SetName(U(name))), 0);
        ASSERT_EQ(int(field.Commit(true, nullptr)), 0);
        ASSERT_EQ(int(schema.Commit(nullptr)), 0);
    }
    LayoutObjectList& objects = *mWindow->GetLayout().GetObjectList(false).GetList();
    const std::vector<short>& columns = Parts().GetPart(Parts().mBodyIndex)->mPartObjects.mIndexes;
    ASSERT_EQ(columns.size(), 4u);
    LayoutObject& b = *objects.GetObjPtr(columns[1]);
    // The sort state is set directly in the objects' flags, 0x10 for b and 0x08 for the container
    // column; no records are sorted here.
    b.volatileFlags |= 0x10;
    b.flags |= 0x400000;
    LayoutObject& narrow = *objects.GetObjPtr(columns[2]);
    narrow.mBoundsRect = CoordRect(CoordPoint(250, 0), CoordSize(40, 18));
    narrow.volatileFlags |= 0x08;
    narrow.flags |= 0x400000;
    auto& def = const_cast<QXLayout::LayoutDef&>(mWindow->GetLayout().GetLayoutDef());
    // The band drawn below ends at y 25, and 25 - 20 = 5, so the cells fill the 19 points from y 6
    // to 25.
    def.mTableHeaderSize = Coord(20);
    const uint32_t plain = ArgbOf(0xE0E0E0), sorted = ArgbOf(0xC0C0C0);
    for (long params : {DrawContextBase::GetInitialDrawParams(*mWindow), long(kDrawPrinting)}) {
        const bool paper = params == kDrawPrinting;
        SCOPED_TRACE(paper ? "on paper" : "on screen");
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 500, 30);
        cairo_t* cr = cairo_create(surface);
        // A new surface is transparent; the white ground gives the pixels outside the cells a
        // known, opaque colour.
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        {
            DrawContext context(params, *mWindow, *mWindow->GetCursor(), cr, CoordRect(0, 0, 500, 30));
            CoordRect band(0, 0, 500, 25);
            context.DrawTableViewColumnHeaders(band, false);
        }
        EXPECT_EQ(cairo_status(cr), CAIRO_STATUS_SUCCESS);
        // An empty string means that the picture matches. Screen and paper each have a picture of
        // their own, found under QX_SOURCE_DIR or, without it, under the current directory.
        EXPECT_EQ(Platform::UI::CompareWithGolden(
                      surface, std::string(std::getenv("QX_SOURCE_DIR") ? std::getenv("QX_SOURCE_DIR") : ".") +
                                   "/Mobile/QXClient-iPhone/Classes/Drawing/tests/golden/column_headers" +
                                   (paper ? "_printed" : "") + ".png"),
                  "");
        // Cells: 19 high from y 6; the text is centred, so the cells' ends show their fill.
        EXPECT_EQ(PixelAt(surface, 15, 15), plain);
        EXPECT_EQ(PixelAt(surface, 115, 15), paper ? plain : sorted);
        EXPECT_EQ(PixelAt(surface, 253, 15), paper ? plain : sorted);
        // The arrow 3.5 points right of b's shortened width, 3 below the middle's top.
        const int arrowX = 110 + 100 - 10 - 2 + 4, arrowY = 6 + 19 / 2 - 1;
        // The arrow is expected at x 202, y 14, as 19 / 2 is 9 in whole numbers. The loops count
        // dark pixels from x 199 to 205 and y 12 to 17, 42 in all; both header greys are lighter
        // than 0x80 and so never count.
        int dark = 0;
        for (int y = arrowY - 2; y < arrowY + 4; ++y)
            for (int x = arrowX - 3; x < arrowX + 4; ++x) dark += (PixelAt(surface, x, y) & 0xFF) < 0x80 ? 1 : 0;
        if (paper) {
            EXPECT_EQ(dark, 0);
        } else {
            EXPECT_GT(dark, 6);
        }
        // None on the narrow sorted column.
        for (int x = 280; x < 289; ++x) EXPECT_GT(PixelAt(surface, x, 15) & 0xFF, 0x80u) << x;
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
}

}  // namespace
}  // namespace Quarn::UserModelTest
