// Field objects of a real file drawn onto cairo image surfaces: repetitions and their
// dividers, chosen border sides, entry and active frames, check boxes marked from a custom
// value list, hit tests on the items, pop-ups showing a field list's second field, and the
// room fields and text objects report in the measuring pass of printing.
#include <cairo.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <memory>
#include <cstdlib>
#include <cstdint>
#include <string>

#include "DBEngine/Schema/DBFontCatalog.h"
#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/ValueLists/DBValueList.h"
#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"
#include "DBEngine/ValueLists/DBValueListIterPtr.h"
#include "DBEngine/Values/DBData.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/DrawContext.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/LayoutFieldRenderer.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/LayoutStyledText.h"
#include "Platform/UI/Snapshot.h"
#include "QXLayout/Objects/TLayoutObjectAttrs.h"
#include "QXUserModel/ActiveObjects/ActiveObjectBase.h"
#include "QXUserModel/tests/PortalFixture.h"
#include "DBEngine/ValueLists/tests/ValueListTestSupport.h"
#include "Support/Text/Text.h"

namespace Quarn::UserModelTest {
namespace {

struct Board {
    Board(int w, int h) : surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h)), cr(cairo_create(surface)) {
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
    }
    ~Board() {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    uint32_t At(int x, int y) const {
        cairo_surface_flush(surface);
        const unsigned char* row = cairo_image_surface_get_data(surface) + size_t(y) * cairo_image_surface_get_stride(surface);
        return reinterpret_cast<const uint32_t*>(row)[x] & 0xFFFFFF;
    }
    bool Dark(int x, int y) const { return (At(x, y) & 0xFF) < 128; }
    cairo_surface_t* surface;
    cairo_t* cr;
};

DrawStyle Solid(int8_t width, uint32_t line = 0, int8_t fillPat = kPatternNone, uint32_t fill = 0xFFFFFF) {
    DrawStyle s;
    s.linePat = width > 0 ? kPatternSolid : kPatternNone, s.lineWidth = width, s.lineColor = line;
    s.fillPat = fillPat, s.fillEffect = 0, s.fillColor = fill;
    return s;
}

class FieldDrawing : public PortalFiles {
protected:
    void SetUp() override {
        UserModelFiles::SetUp();
        mSpec.parents.insert({{1, "Red\rBlue"}, {2, "Other record"}});
        mMade = MakePortalFile("Fields.qx7", mSpec);
        mFile = Open("Fields.qx7");
        ASSERT_NE(mFile, nullptr);
        DBValueList colours(*mFile, KUnknown);
        ASSERT_EQ(int(colours.Create(nullptr)), 0);
        ASSERT_EQ(int(colours.SetName(GetUnistringValue("Colours"))), 0);
        Text values;
        const unistring units = GetUnistringValue("Red\rGreen\r-\rBlue");
        ASSERT_EQ(int(values.Set(units.data(), units.size())), 0);
        colours.SetCustomListData(values);
        ASSERT_EQ(int(colours.Commit(true, nullptr)), 0);
        mColours = colours.GetKey();
        mWindow = OpenWindow(*mFile);
        ASSERT_NE(mWindow, nullptr);
        LayoutPartList& parts = *mWindow->GetLayout().GetPartList().GetList();
        for (short i = parts.GetPartCount() - 1; i >= 0; --i) parts.RemovePart(i);
        ASSERT_TRUE(parts.AddPart(LayoutPart(LayoutPart::kBody, Coord(300))));
        parts.RecalcOffsets();
    }
    void TearDown() override {
        mWindow = nullptr;
        mFile = nullptr;
        UserModelFiles::TearDown();
    }
    LayoutObjectList& Objects() { return *mWindow->GetLayout().GetObjectList(false).GetList(); }

    // A field object on the text field with its attributes stored.
    short AddField(const CoordRect& rect, int16_t reps, uint8_t display, uint8_t borders, DrawStyle style,
                   uint16_t fieldFlags = 0, uint32_t flags = 0) {
        LayoutObject object(LayoutObject::kField);
        object.SetFieldSpec(DBFieldSpec(mMade.file.occurrences[0], kTextField, 1));
        object.SetNumOfReps(reps);
        object.SetDisplayType(display);
        object.SetFieldFlags(fieldFlags);
        object.flags |= flags;
        object.mBoundsRect = rect;
        if (display >= 2) object.SetValueListKey(mColours);
        // A field's style is in its attributes; its area has no room for one.
        const short index = Objects().Add(object, nullptr);
        TLayoutObjectAttrs attrs;
        attrs.Init(mFile->GetLocale(), 0, 10);
        attrs.fieldBorders = borders;
        attrs.drawFormat = style;
        attrs.textFormat.mSize = 12;
        EXPECT_TRUE(Objects().GetObjPtr(index)->SetExtendedAttrs(Objects(), attrs));
        mWindow->GetLayout().GetPartList().GetList()->GetPart(0)->mPartObjects.mIndexes.push_back(index);
        return index;
    }
    void DrawField(Board& board, short index, long params = 0) {
        DrawContext context(params ? params : DrawContextBase::GetInitialDrawParams(*mWindow), *mWindow,
                            *mWindow->GetCursor(), board.cr, CoordRect(0, 0, 300, 300));
        context.LoadLayoutObject(index);
        context.DrawField();
        EXPECT_EQ(cairo_status(board.cr), CAIRO_STATUS_SUCCESS);
    }

    PortalSpec mSpec;  // records beyond the two every test has, set before SetUp
    MadePortalFile mMade;
    HBSerialKey<5> mColours{std::in_place, 0};
    QXFileUser* mFile = nullptr;
    TestWindow* mWindow = nullptr;
};

TEST_F(FieldDrawing, RepetitionsGetDividersExtendedOverTheArrowArea) {
    // Three stacked repetitions of 20 points, 2-point pen, lines between and an arrow area.
    const short index = AddField(CoordRect(20, 20, 120, 86), 3, 0, 0x1F, Solid(2), 0x0400);
    Board board(300, 300);
    DrawField(board, index);
    Coord dx, dy;
    CoordRect first;
    TLayoutObjectAttrs attrs;
    Objects().GetObjPtr(index)->GetExtendedAttrs(Objects(), attrs);
    Objects().GetObjPtr(index)->CalcFieldFrame(attrs, 1, dx, dy, first, false, false, false);
    ASSERT_GT(dy.mValue, 0);
    for (int rep = 1; rep < 3; ++rep) {
        SCOPED_TRACE(rep);
        // The divider lies just above the repetition's top, across it and 16 points on.
        const int y = int(std::floor(first.Top().mValue + rep * dy.mValue - 1));
        EXPECT_TRUE(board.Dark(int(first.Left().mValue) + 5, y));
        EXPECT_TRUE(board.Dark(int(first.Right().mValue) + 12, y));
        EXPECT_FALSE(board.Dark(int(first.Right().mValue) + 12, y + 4));
    }
}

TEST_F(FieldDrawing, OnlyTheChosenSidesAreStroked) {
    const struct {
        uint8_t sides;
        bool top, left, bottom, right;
    } cases[] = {
        {0x4, false, false, true, false}, {0x1 | 0x2, true, true, false, false}, {0x8, false, false, false, true},
        {0xF, true, true, true, true},    {0x0, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.sides));
        const short index = AddField(CoordRect(40, 40, 140, 80), 1, 0, c.sides, Solid(2));
        Board board(300, 300);
        DrawField(board, index);
        EXPECT_EQ(board.Dark(90, 40), c.top);
        EXPECT_EQ(board.Dark(40, 60), c.left);
        EXPECT_EQ(board.Dark(90, 79), c.bottom);
        EXPECT_EQ(board.Dark(139, 60), c.right);
        Objects().GetObjPtr(index)->mBoundsRect = CoordRect(400, 400, 401, 401);  // out of the way
    }
}

TEST_F(FieldDrawing, CheckBoxesMarkListedValuesAndConsumeThem) {
    const short index = AddField(CoordRect(10, 10, 200, 120), 1, 3, 0, Solid(1), 0x0001);
    Board board(300, 300);
    DrawContext drawing(DrawContextBase::GetInitialDrawParams(*mWindow), *mWindow, *mWindow->GetCursor(), board.cr,
                        CoordRect(0, 0, 300, 300));
    drawing.LoadLayoutObject(index);
    struct Probe : LayoutFieldRenderer {
        using LayoutFieldRenderer::LayoutFieldRenderer;
        // Draws the controls for value in the object's frame; the value is left as they left it.
        void Controls(DBData& value, const HBSerialKey<5>& list) {
            InitMembers();
            DBValueList colours(mDrawContext.mWindow->GetFileUser(), list);
            DBValueListIterPtr items;
            items.Setup(colours, *mDrawContext.mCursor, mObject.GetFieldSpec().GetTableKey(), kDBText,
                        mDrawContext.mWindow->GetLocale(), false, true);
            ASSERT_TRUE(items.Get());
            DrawRadioCheckboxControls(&value, items.Get(), nullptr);
            PopLineWidth();
        }
    };
    const struct {
        const char* value;
        const char* left;
        bool red, green, blue, other;
    } cases[] = {
        {"Red\rBlue", "", true, false, true, false},
        {"Green", "", false, true, false, false},
        {"Green\rPurple", "Purple", false, true, false, true},
        {"", "", false, false, false, false},
    };
    Coord ascent, line;
    FontHeightImplementation(board.cr, drawing.mObjectAttrs.textFormat, mFile->GetFontCatalog(), ascent, line);
    const float pitch = std::ceil(line.mValue);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        cairo_set_source_rgb(board.cr, 1, 1, 1);
        cairo_paint(board.cr);
        DBData value;
        ASSERT_EQ(int(value.SetAsText(std::string(c.value), mWindow->GetLocale(), kDBText)), 0);
        Probe(board.cr, drawing).Controls(value, mColours);
        EXPECT_EQ(value.GetAsText().GetLength(), GetUnistringValue(c.left).size());
        // The centre of each box: rows Red, Green, "-" (empty), Blue, then the other item.
        const bool marks[5] = {c.red, c.green, false, c.blue, c.other};
        for (int row = 0; row < 5; ++row) {
            if (row == 2) continue;
            const float top = 10 + std::ceil((line.mValue - ascent.mValue) / 2) + row * pitch - 2;
            const int cx = int(11 + ascent.mValue / 2), cy = int(top + ascent.mValue / 2);
            EXPECT_EQ(board.Dark(cx, cy), marks[row]) << "row " << row;
        }
    }
}

TEST_F(FieldDrawing, HitTestsFindItemsByTheirBoxAndText) {
    const short index = AddField(CoordRect(10, 10, 200, 120), 1, 3, 0, Solid(1));
    DrawContext context(DrawContextBase::GetInitialDrawParams(*mWindow), *mWindow, *mWindow->GetCursor(), nullptr,
                        CoordRect(0, 0, 300, 300));
    context.LoadLayoutObject(index);
    Coord ascent, line;
    FontHeightImplementation(nullptr, context.mObjectAttrs.textFormat, mFile->GetFontCatalog(), ascent, line);
    const float a = ascent.mValue, l = line.mValue;
    // The hit test's frame is one point wider on the sides without a border.
    const float left = 10 - 1, top = 10 - 1;
    const struct {
        float x, y;
        int index;
    } cases[] = {
        {left + 2, top + 2, 0},            // Red's box
        {left + 1 + a + 3 + 2, top + l + 2, 1},  // Green's text
        {left + 2, top + 2 * l + 2, -1},   // the "-" row
        {left + 2, top + 3 * l + 2, 3},    // Blue
        {left + 150, top + 2, -1},         // far past Red's text
        {left + 2, top + 4 * l + 2, -1},   // below the last item, no other item
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        CoordRect frame;
        LayoutFieldRenderer renderer(nullptr, context);
        EXPECT_EQ(renderer.RadioCheckboxHitTest(1, CoordPoint{c.x, c.y}, frame), c.index);
    }
    // Turned a quarter: upright the field is 110 wide from x 50 and 190 high from y -30
    // about the same centre (105, 65); Red's box at (51, -29) upright shows at (11, 119).
    Objects().GetObjPtr(index)->rotation = 900;
    DrawContext turned(DrawContextBase::GetInitialDrawParams(*mWindow), *mWindow, *mWindow->GetCursor(), nullptr,
                       CoordRect(0, 0, 300, 300));
    turned.LoadLayoutObject(index);
    CoordRect frame;
    EXPECT_EQ(LayoutFieldRenderer(nullptr, turned).RadioCheckboxHitTest(1, CoordPoint{11, 119}, frame), 0);
    // The item's box comes back turned: near the bottom-left corner of the field as shown.
    EXPECT_NEAR(frame.Left().mValue, 10, 3);
    EXPECT_NEAR(frame.Bottom().mValue, 120, 3);
    EXPECT_EQ(LayoutFieldRenderer(nullptr, turned).RadioCheckboxHitTest(1, CoordPoint{11, 15}, frame), -1);
}

TEST_F(FieldDrawing, TheOtherItemFollowsTheListAsItsLastRow) {
    // Check boxes with the other item: a fifth row after Red, Green, "-" and Blue, with its
    // box and its label, hit like any item; the record's values are all listed, so unmarked.
    const short index = AddField(CoordRect(10, 10, 200, 120), 1, 3, 0, Solid(1), 0x0001);
    Board board(300, 300);
    DrawField(board, index);
    DrawContext context(DrawContextBase::GetInitialDrawParams(*mWindow), *mWindow, *mWindow->GetCursor(), nullptr,
                        CoordRect(0, 0, 300, 300));
    context.LoadLayoutObject(index);
    Coord ascent, line;
    FontHeightImplementation(nullptr, context.mObjectAttrs.textFormat, mFile->GetFontCatalog(), ascent, line);
    const float a = ascent.mValue, l = line.mValue;
    const auto ink = [&](int x0, int y0, int x1, int y1) {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) n += board.Dark(x, y) ? 1 : 0;
        return n;
    };
    const int row4 = int(10 + 4 * l);
    const int textLeft = int(11 + a + 3);
    EXPECT_GT(ink(textLeft, row4, textLeft + 40, int(row4 + l)), 10);  // the label
    const float boxTop = 10 + std::ceil((l - a) / 2) + 4 * l - 2;
    const int cx = int(11 + a / 2), cy = int(boxTop + a / 2);
    EXPECT_GT(ink(11, cy, 14, cy + 1), 0);  // the box's left side
    EXPECT_FALSE(board.Dark(cx, cy));   // no cross: Red and Blue are both listed
    EXPECT_TRUE(board.Dark(cx, int(10 + std::ceil((l - a) / 2) - 2 + a / 2)));  // Red's cross
    // Nothing past the other item.
    EXPECT_EQ(ink(10, int(10 + 5 * l + 1), 200, 120), 0);
    CoordRect frame;
    EXPECT_EQ(LayoutFieldRenderer(nullptr, context).RadioCheckboxHitTest(1, CoordPoint{9 + 2, 9 + 4 * l + 2}, frame), 4);
    EXPECT_EQ(LayoutFieldRenderer(nullptr, context).RadioCheckboxHitTest(1, CoordPoint{9 + 2, 9 + 5 * l + 2}, frame), -1);
}

TEST_F(FieldDrawing, ACustomListKeptForADrawStartsAgainForEachUseAndNotForTheNextDraw) {
    const short index = AddField(CoordRect(10, 10, 200, 120), 1, 3, 0, Solid(1));
    const auto rows = [&](Board& board) {
        Coord ascent, line;
        DrawContext probe(kDrawPrinting, *mWindow, *mWindow->GetCursor(), nullptr, CoordRect(0, 0, 300, 300));
        probe.LoadLayoutObject(index);
        FontHeightImplementation(nullptr, probe.mObjectAttrs.textFormat, mFile->GetFontCatalog(), ascent, line);
        std::string out;  // per row: B a box, X a box with a cross, . nothing
        for (int row = 0; row < 5; ++row) {
            const float top = 10 + std::ceil((line.mValue - ascent.mValue) / 2) + row * line.mValue - 2;
            const int cx = int(11 + ascent.mValue / 2), cy = int(top + ascent.mValue / 2);
            bool box = false;
            for (int x = 11; x < 14; ++x) box = box || board.Dark(x, cy);
            out += !box ? '.' : board.Dark(cx, cy) ? 'X' : 'B';
        }
        return out;
    };
    Board board(300, 300);
    DrawContext context(DrawContextBase::GetInitialDrawParams(*mWindow), *mWindow, *mWindow->GetCursor(), board.cr,
                        CoordRect(0, 0, 300, 300));
    context.LoadLayoutObject(index);
    context.DrawField();
    EXPECT_EQ(rows(board), "XB.X.");  // Red, Green, "-", Blue
    cairo_set_source_rgb(board.cr, 1, 1, 1);
    cairo_paint(board.cr);
    context.LoadLayoutObject(index);
    context.DrawField();  // the same items again, from the start
    EXPECT_EQ(rows(board), "XB.X.");
    // The list edited: a new draw reads it afresh.
    DBValueList colours(*mFile, mColours);
    ASSERT_EQ(int(colours.OpenCustomListEdit()), 0);
    Text values;
    const unistring units = GetUnistringValue("Blue\rRed");
    ASSERT_EQ(int(values.Set(units.data(), units.size())), 0);
    colours.SetCustomListData(values);
    ASSERT_EQ(int(colours.Commit(true, nullptr)), 0);
    Board again(300, 300);
    DrawField(again, index);
    EXPECT_EQ(rows(again), "XX...");
}

TEST_F(FieldDrawing, MeasuringReportsTheRoomEmptyRepetitionsLeave) {
    // Three empty stacked repetitions sliding up: the whole object plus a strip below.
    const short index = AddField(CoordRect(20, 20, 120, 80), 3, 0, 0, Solid(0), 0, LayoutObject::kSlideUp);
    // Repetitions 2 to 4 of the single text field: all empty.
    Objects().GetObjPtr(index)->SetFieldSpec(DBFieldSpec(mMade.file.occurrences[0], kTextField, 2));
    Board board(300, 300);
    DrawContext measuring(kDrawPrinting | kDrawRememberShrinkage, *mWindow, *mWindow->GetCursor(), board.cr,
                          CoordRect(0, 0, 300, 300));
    measuring.LoadLayoutObject(index);
    measuring.mSlideMgr.Reset();
    measuring.DrawField();
    const auto& items = measuring.mSlideMgr.mVertItems;
    bool whole = false, strip = false;
    for (const SlideRecord& r : items) {
        if (r.mKey.mObjIndex != index) continue;
        if (r.mKey.mRepetition == 0) {
            whole = true;
            EXPECT_EQ(r.mShrink.mValue, 60.0f);
        }
        if (r.mKey.mRepetition == 4) strip = true;
    }
    EXPECT_TRUE(whole);
    EXPECT_TRUE(strip);
}

// The width pango gives the text in the file's font 0 at 12 points.
float PangoWidth(QXFileUser& file, const char* text) {
    DBFontEntry entry(*file.GetFontCatalog(), uint16_t(0));
    PangoFontMap* map = pango_cairo_font_map_new();
    PangoContext* context = pango_font_map_create_context(map);
    pango_cairo_context_set_resolution(context, 72);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(context, options);
    cairo_font_options_destroy(options);
    PangoLayout* layout = pango_layout_new(context);
    PangoFontDescription* desc = pango_font_description_new();
    pango_font_description_set_family(desc, GetFontFamilyName(entry.GetName()).c_str());
    pango_font_description_set_absolute_size(desc, 12 * PANGO_SCALE);
    pango_layout_set_font_description(layout, desc);
    pango_font_description_free(desc);
    pango_layout_set_text(layout, text, -1);
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    g_object_unref(layout);
    g_object_unref(context);
    g_object_unref(map);
    return std::ceil(float(logical.width) / PANGO_SCALE);
}

TEST_F(FieldDrawing, TextObjectsReportTheRoomTheirTextLeaves) {
    const float hello = PangoWidth(*mFile, "Hello");
    ASSERT_GT(hello, 10.0f);
    const struct {
        const char* name;
        const char* text;
        uint32_t flags;        // slide bits, bits 24 and 25
        uint16_t textFlags;    // 0x8: measured
        int justification;
        int16_t rotation;
        float margins;
        float h, v;  // expected; negative: the frame less the text's measure
    } cases[] = {
        {"left text, both ways", "Hello", 0x30, 0x8, 1, 0, 0, -1, -2},
        {"centred text never across", "Hello", 0x30, 0x8, 2, 0, 0, 0, -2},
        {"bottom text never down", "Hello", 0x30 | (1u << 25), 0x8, 1, 0, 0, -1, 0},
        {"empty text gives its height", "", 0x10, 0x8, 1, 0, 0, 0, 41},
        {"margins count", "Hello", 0x20, 0x8, 1, 0, 10, -3, 0},
        {"no shrink bit", "Hello", 0x30, 0x0, 1, 0, 0, 0, 0},
        // Upright the object is 41 wide and 100 high: sliding left it gives its upright height.
        {"a quarter turn swaps", "", 0x20, 0x8, 1, 900, 0, 100, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LayoutObject object(LayoutObject::kText);
        object.mBoundsRect = CoordRect(50, 100, 150, 141);  // 100 × 41; the text area one point lower
        object.flags |= c.flags;
        object.rotation = c.rotation;
        object.SetTextFlags(c.textFlags);
        object.SetDrawStyle(Solid(0));
        const short index = Objects().Add(object, nullptr);
        LayoutObjectListIter iter = mWindow->GetLayout().GetObjectList(false);
        DBData text;
        ASSERT_EQ(int(text.SetAsText(std::string(c.text), mWindow->GetLocale(), kDBText)), 0);
        ASSERT_EQ(int(Objects().GetObjPtr(index)->SaveData(iter, text)), 0);
        TLayoutObjectAttrs attrs;
        attrs.Init(mFile->GetLocale(), 0, 10);
        attrs.textFormat.mSize = 12;
        attrs.paraStyle.mJustification = c.justification;
        attrs.paraStyle.mLeftMargin = c.margins / 2;
        attrs.paraStyle.mRightMargin = c.margins / 2;
        attrs.paraStyle.mMask.mBits |= ParagraphStyle::kMaskJustification | ParagraphStyle::kMaskLeftMargin |
                                       ParagraphStyle::kMaskRightMargin;
        ASSERT_TRUE(Objects().GetObjPtr(index)->SetExtendedAttrs(Objects(), attrs));
        std::vector<short>& shown = mWindow->GetLayout().GetPartList().GetList()->GetPart(0)->mPartObjects.mIndexes;
        shown.assign({index});
        Board board(300, 300);
        DrawContext measuring(kDrawPrinting | kDrawRememberShrinkage, *mWindow, *mWindow->GetCursor(), board.cr,
                              CoordRect(0, 0, 300, 300));
        measuring.DrawPart(0, 0, 0, CoordRect(0, 0, 300, 300), 1);
        float h = -100, v = -100;
        for (const SlideRecord& r : measuring.mSlideMgr.mHorizItems)
            if (r.mKey.mObjIndex == index) h = r.mShrink.mValue;
        for (const SlideRecord& r : measuring.mSlideMgr.mVertItems)
            if (r.mKey.mObjIndex == index) v = r.mShrink.mValue;
        const float measuredH = c.h == -1 ? 100 - hello : c.h == -3 ? 100 - hello - c.margins : c.h;
        EXPECT_NEAR(h, measuredH, 0.01f);
        if (c.v == -2) {
            // The frame less one line of text.
            EXPECT_GT(v, 10.0f);
            EXPECT_LT(v, 40.0f);
        } else {
            EXPECT_NEAR(v, c.v, 0.01f);
        }
        shown.clear();
    }
}

TEST_F(FieldDrawing, BlankRecordsAreBoxedOrUnderlined) {
    // A red-filled field with a thick blue border: a boxed blank record ignores its style.
    const short index = AddField(CoordRect(40, 40, 200, 100), 1, 0, 0xF, Solid(3, 0xFF0000, kPatternSolid, 0x0000FF));
    Board boxed(300, 300);
    DrawField(boxed, index, kDrawPrinting | kDrawNoRecordData | 0x4000);
    EXPECT_EQ(boxed.At(120, 70), 0xFFFFFFu);  // no fill
    EXPECT_TRUE(boxed.Dark(120, 40));         // a 1-point black box
    EXPECT_EQ(boxed.At(120, 42), 0xFFFFFFu);
    // Underlined: 0.25-point lines one text line apart, the first at ascent + half the leading.
    Board lined(300, 300);
    DrawField(lined, index, kDrawPrinting | kDrawNoRecordData | 0x800);
    DrawContext context(kDrawPrinting, *mWindow, *mWindow->GetCursor(), lined.cr, CoordRect(0, 0, 300, 300));
    context.LoadLayoutObject(index);
    Coord ascent, line;
    FontHeightImplementation(nullptr, context.mObjectAttrs.textFormat, mFile->GetFontCatalog(), ascent, line);
    // The content area lies inside the 3-point border.
    const float top = 43, a = ascent.mValue, l = line.mValue;
    int lines = 0;
    for (float y = top + a + (l - a) / 2; y < 97; y += l, ++lines) {
        const int row = int(std::round(y));
        // A faint black hairline over the field's own red fill, which stays between lines.
        EXPECT_NE(lined.At(120, row), 0xFF0000u) << "line at " << row;
        EXPECT_EQ(lined.At(120, row + 3), 0xFF0000u);
    }
    EXPECT_GE(lines, 2);
}

TEST_F(FieldDrawing, ACrossWithoutAPenIsOnePointWide) {
    const short index = AddField(CoordRect(10, 10, 200, 120), 1, 3, 0, Solid(0));
    Board board(300, 300);
    DrawField(board, index);
    // Red is the field's value: its box has no outline but a cross, one point wide.
    Coord ascent, line;
    DrawContext context(kDrawPrinting, *mWindow, *mWindow->GetCursor(), board.cr, CoordRect(0, 0, 300, 300));
    context.LoadLayoutObject(index);
    FontHeightImplementation(nullptr, context.mObjectAttrs.textFormat, mFile->GetFontCatalog(), ascent, line);
    const float a = ascent.mValue, top = 10 + std::ceil((line.mValue - a) / 2) - 2;
    const int cx = int(11 + a / 2), cy = int(top + a / 2);
    EXPECT_TRUE(board.Dark(cx, cy));
    int dark = 0;
    for (int x = 11; x < int(11 + a); ++x) dark += board.Dark(x, cy) ? 1 : 0;
    EXPECT_LE(dark, 2);  // the two strokes cross at the centre
    EXPECT_FALSE(board.Dark(11, cy));  // no outline
}

TEST_F(FieldDrawing, AFormOfFieldKindsLooksAsKept) {
    // Repetitions stacked and side by side, one border side, check boxes wrapping into a
    // second column with their "-" row and other item, radio buttons, a pop-up menu, and
    // text objects: rounded, centred and at the bottom.
    AddField(CoordRect(10, 10, 110, 76), 3, 0, 0x1F, Solid(1), 0x0400);
    AddField(CoordRect(130, 10, 290, 30), -3, 0, 0x1F, Solid(1, 0x800000, kPatternSolid, 0xE0F0FF));
    AddField(CoordRect(130, 45, 290, 65), 1, 0, 0x4, Solid(2, 0x008000));
    AddField(CoordRect(10, 90, 150, 140), 1, 3, 0, Solid(1), 0x0001);
    AddField(CoordRect(160, 90, 290, 170), 1, 4, 0, Solid(1));
    AddField(CoordRect(10, 150, 150, 172), 1, 2, 0xF, Solid(3, 0x000080, kPatternSolid, 0xFFFFE0));
    const struct {
        const char* text;
        uint32_t flags;
        uint16_t textFlags;
        CoordRect rect;
    } texts[] = {
        {"Rounded", 0, 0x10, CoordRect(10, 185, 100, 225)},
        {"Centred", 1u << 24, 0, CoordRect(105, 185, 195, 225)},
        {"Bottom", 1u << 25, 0x10, CoordRect(200, 185, 290, 225)},
    };
    for (const auto& t : texts) {
        LayoutObject object(LayoutObject::kText);
        object.mBoundsRect = t.rect;
        object.flags |= t.flags;
        object.SetTextFlags(t.textFlags);
        object.SetDrawStyle(Solid(1, 0x404040, kPatternSolid, 0xF0F0F0));
        const short index = Objects().Add(object, nullptr);
        DBData text;
        ASSERT_EQ(int(text.SetAsText(std::string(t.text), mWindow->GetLocale(), kDBText)), 0);
        ASSERT_EQ(int(Objects().GetObjPtr(index)->SaveData(mWindow->GetLayout().GetObjectList(false), text)), 0);
        mWindow->GetLayout().GetPartList().GetList()->GetPart(0)->mPartObjects.mIndexes.push_back(index);
    }
    Board board(300, 240);
    DrawContext context(DrawContextBase::GetInitialDrawParams(*mWindow), *mWindow, *mWindow->GetCursor(), board.cr,
                        CoordRect(0, 0, 300, 240));
    context.DrawFormView();
    ASSERT_EQ(cairo_status(board.cr), CAIRO_STATUS_SUCCESS);
    const char* source = std::getenv("QX_SOURCE_DIR");
    const std::string golden =
        std::string(source ? source : ".") + "/Mobile/QXClient-iPhone/Classes/Drawing/tests/golden/field_kinds.png";
    EXPECT_EQ(Platform::UI::CompareWithGolden(board.surface, golden), "");
}

TEST_F(FieldDrawing, TheFieldEditedInPlaceLeavesItsTextToTheEditor) {
    const short index = AddField(CoordRect(20, 20, 200, 60), 1, 0, 0, Solid(0));
    // The dark pixels the field's text leaves, drawn for a record.
    auto ink = [&](const DBCursor& cursor) {
        Board board(300, 300);
        DrawContext context(DrawContextBase::GetInitialDrawParams(*mWindow), *mWindow, cursor, board.cr,
                            CoordRect(0, 0, 300, 300));
        context.LoadLayoutObject(index);
        context.DrawField();
        int dark = 0;
        for (int y = 20; y < 60; ++y)
            for (int x = 20; x < 200; ++x) dark += board.Dark(x, y) ? 1 : 0;
        return dark;
    };
    std::unique_ptr<DBCursor> other = mWindow->GetCursor()->MakeCursor();
    ASSERT_TRUE(other->Get(2));
    EXPECT_GT(ink(*mWindow->GetCursor()), 0);
    ASSERT_EQ(int(mWindow->GetActiveObject()->EnterObject(index, 1, 0, false, nullptr)), 0);
    ASSERT_EQ(mWindow->GetActiveObject()->GetKind(), ActiveObjectBase::kTextField);
    EXPECT_EQ(ink(*mWindow->GetCursor()), 0);  // the editor shows the text
    EXPECT_GT(ink(*other), 0);                 // another record still shows its own
}

TEST_F(FieldDrawing, APrintedPageSlidesEmptyFieldsAway) {
    // An empty field (repetition 2 of the single text field) sliding up between a filled
    // field and a text object that slides up too: printed, the text moves into its room.
    AddField(CoordRect(10, 10, 150, 30), 1, 0, 0x4, Solid(1), 0, LayoutObject::kSlideUp);
    // Sliding up, and letting the part shrink by the room given up (0x40).
    const short empty = AddField(CoordRect(10, 40, 150, 60), 1, 0, 0x4, Solid(1), 0, LayoutObject::kSlideUp | 0x40);
    Objects().GetObjPtr(empty)->SetFieldSpec(DBFieldSpec(mMade.file.occurrences[0], kTextField, 2));
    LayoutObject below(LayoutObject::kText);
    below.mBoundsRect = CoordRect(10, 70, 150, 90);
    below.flags |= LayoutObject::kSlideUp | 0x40;
    below.SetTextFlags(LayoutObject::kTextMergeFields);
    below.SetDrawStyle(Solid(1, 0x404040, kPatternSolid, 0xF0F0F0));
    const short text = Objects().Add(below, nullptr);
    DBData words;
    ASSERT_EQ(int(words.SetAsText(std::string("Below"), mWindow->GetLocale(), kDBText)), 0);
    ASSERT_EQ(int(Objects().GetObjPtr(text)->SaveData(mWindow->GetLayout().GetObjectList(false), words)), 0);
    mWindow->GetLayout().GetPartList().GetList()->GetPart(0)->mPartObjects.mIndexes.push_back(text);
    Board page(160, 120);
    DrawContext measuring(kDrawPrinting | kDrawRememberShrinkage, *mWindow, *mWindow->GetCursor(), page.cr,
                          CoordRect(0, 0, 160, 120));
    const Coord shrinkage = measuring.DrawPart(0, 0, 0, CoordRect(0, 0, 160, 120), 1);
    // The same context draws the part again, sliding by what it measured.
    measuring.mDrawParams = kDrawPrinting | kDrawApplySliding;
    measuring.DrawPart(0, 0, 0, CoordRect(0, 0, 160, 120), 1);
    ASSERT_EQ(cairo_status(page.cr), CAIRO_STATUS_SUCCESS);
    EXPECT_GT(shrinkage.mValue, 0.0f);
    // The text object's grey box moved up by the empty field's height, out of its own place.
    EXPECT_EQ(page.At(100, 55), 0xF0F0F0u);
    EXPECT_EQ(page.At(100, 80), 0xFFFFFFu);
    const char* source = std::getenv("QX_SOURCE_DIR");
    const std::string golden =
        std::string(source ? source : ".") + "/Mobile/QXClient-iPhone/Classes/Drawing/tests/golden/sliding_page.png";
    EXPECT_EQ(Platform::UI::CompareWithGolden(page.surface, golden), "");
}

TEST_F(FieldDrawing, AnEmptyEnterableFieldInFindModeShowsTheBadge) {
    // Repetition 2 of the text field is empty; a field 30 high gets a badge of 12 × 12.
    const short index = AddField(CoordRect(40, 40, 200, 70), 1, 0, 0, Solid(0));
    Objects().GetObjPtr(index)->SetFieldSpec(DBFieldSpec(mMade.file.occurrences[0], kTextField, 2));
    auto marked = [](const Board& b, int x0, int y0, int x1, int y1) {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) n += b.At(x, y) != 0xFFFFFFu ? 1 : 0;
        return n;
    };
    Board find(300, 300);
    DrawField(find, index, kDrawFindMode | 0x2);
    EXPECT_GT(marked(find, 41, 41, 53, 53), 20);     // the badge at the top-left corner
    EXPECT_EQ(marked(find, 55, 45, 190, 65), 0);     // nothing beside it but the entry frame
    Board browse(300, 300);
    DrawField(browse, index, 0x2);
    EXPECT_EQ(marked(browse, 42, 42, 53, 53), 0);    // browsing: no badge
}

TEST_F(FieldDrawing, PopUpMenusHaveAOnePointBorderAndNoEffects) {
    // A 4-point embossed border on a light fill: drawn as a plain 1-point box, with the
    // shadow line along the bottom and right.
    DrawStyle style = Solid(4, 0x000000, kPatternSolid, 0xC0FFC0);
    style.fillEffect = 1;
    const short index = AddField(CoordRect(40, 40, 200, 70), 1, 2, 0xF, style);
    Board board(300, 300);
    DrawField(board, index);
    // The box is the repetition's frame, inside the stored border's room.
    Coord dx, dy;
    CoordRect f;
    TLayoutObjectAttrs attrs;
    Objects().GetObjPtr(index)->GetExtendedAttrs(Objects(), attrs);
    Objects().GetObjPtr(index)->CalcFieldFrame(attrs, 1, dx, dy, f, false, false, false);
    const int left = int(f.Left().mValue), top = int(f.Top().mValue);
    const int right = int(f.Right().mValue), bottom = int(f.Bottom().mValue);
    EXPECT_TRUE(board.Dark(120, top));           // the top edge, one point
    EXPECT_EQ(board.At(120, top + 2), 0xC0FFC0u);  // the fill right below it, no bevel
    EXPECT_TRUE(board.Dark(left, top + 12));
    EXPECT_EQ(board.At(left + 2, top + 12), 0xC0FFC0u);
    EXPECT_TRUE(board.Dark(120, bottom - 1));    // the bottom edge with the shadow line
    EXPECT_TRUE(board.Dark(right - 1, top + 12));
    EXPECT_EQ(board.At(120, bottom + 2), 0xFFFFFFu);  // nothing of the 4-point border outside
}


// How a run of pixels looks: no ink, ink throughout, or ink broken by light (a dashed line).
std::string Stroke(const Board& board, int x0, int y0, int x1, int y1) {
    int dark = 0, light = 0;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) (board.Dark(x, y) ? dark : light) += 1;
    return dark == 0 ? "none" : light == 0 ? "solid" : "dashed";
}

TEST_F(FieldDrawing, EntryFramesAreDashedAndTheActiveRepetitionIsFramedSolid) {
    // Three stacked repetitions with no pen and no border: whatever shows on their edges
    // is an entry or active frame. The text field shows its empty repetitions 2 to 4.
    const short text = AddField(CoordRect(20, 20, 120, 80), 3, 0, 0, Solid(0));
    Objects().GetObjPtr(text)->SetFieldSpec(DBFieldSpec(mMade.file.occurrences[0], kTextField, 2));
    const short boxes = AddField(CoordRect(150, 20, 250, 80), 3, 3, 0, Solid(0));
    const struct {
        const char* name;
        short index;
        short enteredRep;  // 0: nothing entered
        long params;
        // Rows: the whole frame's top, the entry line above repetition 2, its active frame's
        // top and bottom, the entry line above repetition 3; columns: the whole frame's right
        // and repetition 2's right. nullptr: not looked at.
        const char *top, *above2, *top2, *bottom2, *above3, *right, *right2;
    } cases[] = {
        {"entry frames", text, 0, 0x2, "dashed", "dashed", "none", "none", "dashed", "dashed", "none"},
        {"none asked", text, 0, 0x1, "none", "none", "none", "none", "none", "none", "none"},
        {"a text field entered: its editor frames it", text, 2, 0x1, "none", "none", "none", "none", "none", "none",
         "none"},
        {"check boxes entered at 2", boxes, 2, 0x1, "dashed", "none", "solid", "solid", "none", "dashed", "solid"},
        {"and entry frames", boxes, 2, 0x1 | 0x2, "dashed", nullptr, "solid", "solid", "dashed", "dashed", "solid"},
        {"entered, not focused", boxes, 2, 0x2, "dashed", "dashed", "none", "none", "dashed", "dashed", "none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.enteredRep) {
            ASSERT_EQ(int(mWindow->GetActiveObject()->EnterObject(c.index, c.enteredRep, 0, false, nullptr)), 0);
            ASSERT_EQ(mWindow->GetActiveObject()->GetRepetition(), c.enteredRep);
        }
        Board board(300, 300);
        DrawField(board, c.index, c.params);
        if (c.enteredRep) {
            ASSERT_EQ(int(mWindow->GetActiveObject()->ExitObject(false)), 0);
        }
        Coord dx, dy;
        CoordRect first;
        TLayoutObjectAttrs attrs;
        LayoutObject& object = *Objects().GetObjPtr(c.index);
        object.GetExtendedAttrs(Objects(), attrs);
        object.CalcFieldFrame(attrs, 1, dx, dy, first, false, false, false);
        ASSERT_GT(dy.mValue, 10.0f);
        // Frames are 1-point lines centred half a point inside the rectangle they frame;
        // entry lines half a point above a repetition's top.
        const CoordRect& whole = object.mBoundsRect;
        const float top2 = first.Top().mValue + dy.mValue, bottom2 = first.Bottom().mValue + dy.mValue;
        const auto row = [](float y) { return int(std::floor(y)); };
        const int right = row(first.Right().mValue);
        // Away from the left, where check boxes have their boxes.
        const int from = right - 30, to = right - 3;
        const struct {
            const char* expected;
            int x0, y0, x1, y1;
        } looks[] = {
            {c.top, from, row(whole.Top().mValue + 0.5f), to, row(whole.Top().mValue + 0.5f)},
            {c.above2, from, row(top2 - 0.5f), to, row(top2 - 0.5f)},
            {c.top2, from, row(top2 + 0.5f), to, row(top2 + 0.5f)},
            {c.bottom2, from, row(bottom2 - 0.5f), to, row(bottom2 - 0.5f)},
            {c.above3, from, row(top2 + dy.mValue - 0.5f), to, row(top2 + dy.mValue - 0.5f)},
            {c.right, row(whole.Right().mValue - 0.5f), int(top2) + 3, row(whole.Right().mValue - 0.5f), int(bottom2) - 3},
            {c.right2, row(first.Right().mValue - 0.5f), int(top2) + 3, row(first.Right().mValue - 0.5f), int(bottom2) - 3},
        };
        for (const auto& look : looks) {
            if (!look.expected) continue;
            EXPECT_EQ(Stroke(board, look.x0, look.y0, look.x1, look.y1), look.expected)
                << "at " << look.x0 << "," << look.y0 << " to " << look.x1 << "," << look.y1;
        }
    }
}

// Pop-ups over a list of the child table's values, whose key and value fields are indexed:
// a parent's value shows as the list shows it, with the child's value as second field.
class SecondFieldPopUps : public FieldDrawing {
protected:
    void SetUp() override {
        mSpec.parents = {{3, "Red - Rouge\rBlue - Bleu"}, {4, "Rouge\rBleu"}, {5, "Purple\rRed"},
                         {6, "Purple\rRed - Rouge"}};
        mSpec.children = {{11, {"Red", "Rouge"}}, {12, {"Blue", "Bleu"}}, {13, {"Green", "Vert"}}};
        FieldDrawing::SetUp();
        if (HasFatalFailure()) return;
        DBSchema schema(*mFile);
        DBFieldCatalog* fields = schema.GetFieldCatalog(kChildTable, false);
        ASSERT_NE(fields, nullptr);
        for (const HBSerialKey<5>* key : {&kTextField, &kValueField}) {
            DBField field(*fields, *key);
            ASSERT_EQ(int(field.BuildIndexIfMissing(DBField::kIndexKind0)), 0);
            field.ClearCachedData();
            ASSERT_NE(field.GetOptions() & DBField::kIndexKind0, 0u);
        }
        mBoth = AddList("Both", 0);
        mSecondOnly = AddList("Second only", DBValueList::kShowSecondOnly);
    }
    HBSerialKey<5> AddList(const char* name, uint16_t options) {
        ValueListTest::DefinitionBytes definition;
        definition.type = DBValueList::kFieldValues;
        definition.options = options;
        definition.table = definition.table2 = mMade.child.GetSerialKeyValue();
        definition.field = kTextField.GetSerialKeyValue();
        definition.field2 = kValueField.GetSerialKeyValue();
        definition.separator = " - ";
        DBValueList list(*mFile, KUnknown);
        EXPECT_EQ(int(list.Create(nullptr)), 0);
        EXPECT_EQ(int(list.SetName(GetUnistringValue(name))), 0);
        const std::string bytes = definition.Bytes();
        list.SetMemberData(KType, bytes.data(), bytes.size());
        EXPECT_EQ(int(list.Commit(true, nullptr)), 0);
        HBSerialKey<5> key{std::in_place, 0};
        key = list.GetKey();
        return key;
    }
    // The pop-up drawn for the record at the offset, over the list.
    std::unique_ptr<Board> PopUp(short index, long long record, const HBSerialKey<5>& list) {
        Objects().GetObjPtr(index)->SetValueListKey(list);
        std::unique_ptr<DBCursor> cursor = mWindow->GetCursor()->MakeCursor();
        EXPECT_TRUE(cursor->Get(record));
        auto board = std::make_unique<Board>(240, 90);
        DrawContext context(DrawContextBase::GetInitialDrawParams(*mWindow), *mWindow, *cursor, board->cr,
                            CoordRect(0, 0, 240, 90));
        context.LoadLayoutObject(index);
        context.DrawField();
        EXPECT_EQ(cairo_status(board->cr), CAIRO_STATUS_SUCCESS);
        return board;
    }
    static int Differing(const Board& a, const Board& b) {
        int n = 0;
        for (int y = 0; y < 90; ++y)
            for (int x = 0; x < 240; ++x) n += a.At(x, y) != b.At(x, y) ? 1 : 0;
        return n;
    }
    HBSerialKey<5> mBoth{std::in_place, 0}, mSecondOnly{std::in_place, 0};
};

TEST_F(SecondFieldPopUps, EachLineShowsAsTheListShowsIt) {
    const short index = AddField(CoordRect(20, 20, 220, 70), 1, 2, 0xF, Solid(1));
    const struct {
        const char* name;
        bool secondOnly;
        long long record;  // drawn over the list
        long long asIs;    // drawn over a list without a second field: the text expected
    } cases[] = {
        {"first and second field", false, 1, 3},
        {"the second field alone", true, 1, 4},
        {"a value outside the list stays as it is", false, 5, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<Board> shown = PopUp(index, c.record, c.secondOnly ? mSecondOnly : mBoth);
        EXPECT_EQ(Differing(*shown, *PopUp(index, c.asIs, mColours)), 0);
        EXPECT_GT(Differing(*shown, *PopUp(index, c.record, mColours)), 20);  // not the stored text
    }
}

TEST_F(FieldDrawing, AFontRenamedBetweenTwoDrawsShowsItsNewFace) {
    // Fonts are kept by catalog and number for one draw only: the next draw reads the
    // catalog again and shows the face the font now names.
    const short index = AddField(CoordRect(10, 10, 200, 60), 1, 0, 0, Solid(0));
    DBFontCatalog& fonts = *mFile->GetFontCatalog();
    DBFontEntry added(fonts, KNull);
    ASSERT_EQ(int(added.CreateNewEntry(GetUnistringValue("DejaVu Serif"), 0)), 0);
    const uint16_t font = added.GetFontId();
    TLayoutObjectAttrs attrs;
    ASSERT_TRUE(Objects().GetObjPtr(index)->GetExtendedAttrs(Objects(), attrs));
    attrs.textFormat.mFont = font;
    ASSERT_TRUE(Objects().GetObjPtr(index)->SetExtendedAttrs(Objects(), attrs));
    auto rename = [&](const char* name) {
        if (!fonts.IsOpen()) {
            ASSERT_EQ(int(fonts.Open()), 0);
        }
        DBFontEntry entry(fonts, font);
        ASSERT_EQ(int(entry.Open()), 0);
        ASSERT_EQ(int(entry.SetName(GetUnistringValue(name))), 0);
        ASSERT_EQ(int(entry.Commit(true, nullptr)), 0);
        ASSERT_EQ(Std(DBFontEntry(fonts, font).GetName()), name);
    };
    auto differing = [](Board& a, Board& b) {
        int n = 0;
        for (int y = 0; y < 70; ++y)
            for (int x = 0; x < 210; ++x) n += a.At(x, y) != b.At(x, y) ? 1 : 0;
        return n;
    };
    rename("DejaVu Serif");
    Board serif(300, 300);
    DrawField(serif, index);
    rename("DejaVu Sans Mono");
    Board mono(300, 300);
    DrawField(mono, index);
    rename("DejaVu Serif");
    Board again(300, 300);
    DrawField(again, index);
    EXPECT_GT(differing(serif, mono), 50);
    EXPECT_EQ(differing(serif, again), 0);
}

}  // namespace
}  // namespace Quarn::UserModelTest
