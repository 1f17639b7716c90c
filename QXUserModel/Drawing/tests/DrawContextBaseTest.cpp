// The drawing context: portal scroll arithmetic, page-break room and sample values, on a
// real window of a real file.
#include "QXUserModel/Drawing/DrawContextBase.h"

#include <gtest/gtest.h>

#include <cstring>

#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Calc/DBCalcScan.h"
#include "DBEngine/Sessions/DBResource.h"
#include "DBEngine/Sessions/DBVarMap.h"
#include "DBEngine/Values/DBData.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "DBEngine/Sets/DBSummary.h"
#include "QXUserModel/tests/UserModelFixture.h"
#include "Support/Text/Text.h"

namespace Quarn::UserModelTest {
namespace {

// Packs a scroll position the way the portal stores it: the bits of the float offset in word 0,
// then the low and high halves of the 64-bit row. Row 16 becomes 16 and 0 in words 1 and 2.
IndexedCoord Position(long long row, float offset) {
    IndexedCoord position;
    std::memcpy(&position.mWords[0], &offset, sizeof offset);
    position.mWords[1] = uint32_t(uint64_t(row));
    position.mWords[2] = uint32_t(uint64_t(row) >> 32);
    return position;
}

// Reverses Position. The results come back by reference because ASSERT_NE needs a void function;
// if it fails, only this helper returns and the caller's row and offset keep their earlier values.
void ReadPosition(const LayoutObject& portal, long long& row, float& offset) {
    const IndexedCoord* position = portal.GetScrollSettings();
    ASSERT_NE(position, nullptr);
    std::memcpy(&offset, &position->mWords[0], sizeof offset);
    row = (long long)(uint64_t(position->mWords[1]) | uint64_t(position->mWords[2]) << 32);
}

// The tests vary the line width because the border takes part in the scroll maximum; -1 stands for
// a hairline.
LayoutObject Portal(int8_t lineWidth) {
    LayoutObject portal(LayoutObject::kPortal);
    DrawStyle style = portal.GetDrawStyle();
    style.lineWidth = lineWidth;
    portal.SetDrawStyle(style);
    return portal;
}

std::string TextOf(const DBData& value) {
    const Text& text = value.GetAsText();
    unistring units;
    text.GetTextBuffer().Get(units, 0, text.GetLength());
    return Std(units);
}

// The rows are 20 * 18 = 360 high, 260 more than the rectangle. The expected maximums lie below
// 260 by the border: half a unit for a hairline at scale 2, and 2 for a line width of 2.
TEST(DrawContextPortal, ScrollOffsetsAndMaximumsSnapDownToDevicePixels) {
    LayoutObject hairline = Portal(-1);
    // 20 rows of 18 in a rows rectangle 100 high, hairline border, scale 2.
    EXPECT_FLOAT_EQ(DrawContextBase::CalcPortalScrollMaximum(hairline, CoordRect(0, 0, 50, 100), 18, 20, 2).mValue,
                    259.5f);
    EXPECT_FLOAT_EQ(DrawContextBase::CalcPortalScrollMaximum(Portal(2), CoordRect(0, 0, 50, 100), 18, 20, 1).mValue,
                    258.0f);
    // Five rows take 90 of the 100 units, so the maximum is zero rather than negative.
    EXPECT_EQ(DrawContextBase::CalcPortalScrollMaximum(hairline, CoordRect(0, 0, 50, 100), 18, 5, 2), Coord::kZero);

    struct Case {
        long long row;
        float rowOffset, scale, want;
    };
    // The offset is (row - 1) * 18 minus the row offset, cut towards zero to a multiple of 1 /
    // scale. At scale 2, 10.3 becomes 10.0 and -10.3 becomes -10.0; at scale 4, 36 + 4.75 is
    // already a whole number of pixels. A scale of 0 must still give 18 for row 2.
    const Case cases[] = {
        {1, -10.3f, 2, 10.0f}, {1, 10.3f, 2, -10.0f}, {3, 0, 1, 36.0f}, {3, -4.75f, 4, 40.75f}, {2, 0, 0, 18.0f},
    };
    for (const Case& c : cases) {
        LayoutObject portal = Portal(1);
        // Checked before SetScrollSettings, while the new portal has no position yet.
        EXPECT_EQ(DrawContextBase::CalcPortalScrollOffset(portal, 18, c.scale), Coord::kZero) << "nothing remembered";
        const IndexedCoord position = Position(c.row, c.rowOffset);
        portal.SetScrollSettings(&position);
        EXPECT_FLOAT_EQ(DrawContextBase::CalcPortalScrollOffset(portal, 18, c.scale).mValue, c.want)
            << c.row << " " << c.rowOffset;
    }
}

TEST(DrawContextPortal, RememberedPositionsStayWithinTheRows) {
    struct Case {
        const char* name;
        long long row;
        float rowOffset, rowHeight, maxOffset;
        float result;
        bool kept;
        long long storedRow;
        float storedOffset;
        long long firstRowGrowth;
    };
    // In the first case row 16 starts at 270, past the maximum of 259.5. That is 14 rows (252) and
    // 7.5 more, hence row 15 with offset -7.5. In the second, 36 + 27 = 63 lies beyond the start
    // of row 4, and the position settles on that start, 54, without the remaining 9. With a row
    // height of 0 the result is 0, yet row 5 stays stored.
    const Case cases[] = {
        {"pulled back to the maximum", 16, 0, 18, 259.5f, 259.5f, true, 15, -7.5f, 14},
        {"more than a row into the first row moves on a row", 3, -27, 18, 1000, 54, true, 4, 0, 3},
        {"inside the maximum stays", 3, -4, 18, 1000, 40, true, 3, -4, 2},
        {"rows that all fit free the position", 16, 0, 18, 0, 0, false, 0, 0, 0},
        {"a row height of 0 gives the first row", 5, 0, 0, 10, 0, true, 5, 0, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LayoutObject portal = Portal(-1);
        const IndexedCoord position = Position(c.row, c.rowOffset);
        portal.SetScrollSettings(&position);
        // 123 is a marker that shows whether the call wrote to rowOffset. firstRow starts at 1
        // because the call adds the number of rows scrolled past to it instead of replacing it.
        Coord rowOffset(123);
        long long firstRow = 1;
        const Coord result = DrawContextBase::ConstrainPortalScrollSettings(portal, c.rowHeight, c.maxOffset,
                                                                           rowOffset, firstRow, 2);
        EXPECT_FLOAT_EQ(result.mValue, c.result);
        // A freed position must leave both output arguments as they were, and there is nothing
        // left to read back, so the case ends here.
        if (!c.kept) {
            EXPECT_EQ(portal.GetScrollSettings(), nullptr);
            EXPECT_FLOAT_EQ(rowOffset.mValue, 123);
            EXPECT_EQ(firstRow, 1);
            continue;
        }
        long long row = 0;
        float offset = 0;
        ReadPosition(portal, row, offset);
        EXPECT_EQ(row, c.storedRow);
        EXPECT_FLOAT_EQ(offset, c.storedOffset);
        // The offset handed to the caller must agree with the one written back to the portal.
        EXPECT_FLOAT_EQ(rowOffset.mValue, c.storedOffset);
        EXPECT_EQ(firstRow, 1 + c.firstRowGrowth);
    }
    // Nothing remembered: nothing touched.
    LayoutObject portal = Portal(-1);
    // 5 and 7 differ from anything the call would compute, so a stray write would show.
    Coord rowOffset(5);
    long long firstRow = 7;
    EXPECT_EQ(DrawContextBase::ConstrainPortalScrollSettings(portal, 18, 100, rowOffset, firstRow, 1), Coord::kZero);
    EXPECT_FLOAT_EQ(rowOffset.mValue, 5);
    EXPECT_EQ(firstRow, 7);
}

class DrawContextTest : public UserModelFiles {
protected:
    // The order matters: the base class comes first, then the string resource, then the
    // calculation scanner that takes its names from it, and last the file and the window opened on
    // it. Each ASSERT stops the setup before a null pointer is used.
    void SetUp() override {
        UserModelFiles::SetUp();
        UniversalPath strings;
        strings.SetCommandLineFormat(U(QX_STRS_FILE));
        ASSERT_TRUE(DBResource::OpenResource(strings));
        // The scanner's names come from the texts: set up again with them, and without them after.
        DBCalcScan::UnSetup();
        DBCalcScan::Setup();
        FileSpec spec;
        spec.records = {1, 2, 3};
        mMade = Make("Draw.qx7", spec);
        mFile = Open("Draw.qx7");
        ASSERT_NE(mFile, nullptr);
        mWindow = OpenWindow(*mFile);
        ASSERT_NE(mWindow, nullptr);
    }
    // Takes things down in reverse: the scanner is released before the texts its names came from,
    // and the base class goes last.
    void TearDown() override {
        DBCalcScan::UnSetup();
        DBResource::CloseResource();  // while the storage engine still runs
        UserModelFiles::TearDown();
    }

    MadeFile mMade;
    QXFileUser* mFile = nullptr;
    TestWindow* mWindow = nullptr;
};

TEST_F(DrawContextTest, PageBreakRoomIsRecordedForObjectsCrossingTheLine) {
    // The page-break test needs a cursor only to construct the context; the positions are passed
    // in directly.
    DBRecordCursor cursor(*mFile, kTable, HBSerialKey<9>(1));
    DrawContextBase context(0, *mWindow, cursor);
    EXPECT_TRUE(context.CheckPageBreak(490, 530, 12)) << "no break line";

    struct Case {
        float top, bottom;
        long minRoom;
        float roomBefore;
        bool result;
        float roomAfter;
    };
    // The break line is at 500.4 and the page ends at 720. An object from 490 has 10.4 units above
    // the line, counted as 11, and one from 495 has 5.4, counted as 6. Room below minRoom is
    // recorded and the result is false. With minRoom 10 the 11 units suffice, nothing is recorded,
    // and the result says whether the bottom passes 720: false for 530, true for 800.
    const Case cases[] = {
        {490, 530, 12, 0, false, 11},   // 11 of it above the line
        {490, 530, 12, 20, false, 20},  // a larger room found before stays
        {490, 530, 10, 0, false, 0},    // more than minRoom above: whether it ends below the page
        {490, 800, 10, 0, true, 0},
        {480, 500, 12, 0, false, 0},  // ends above the line
        {495, 505, 12, 3, false, 6},
    };
    for (const Case& c : cases) {
        context.SetPage(0, 500.4f, 720);
        EXPECT_EQ(context.mPageBottom, Coord(720));
        EXPECT_EQ(context.mPageBreakRoom, Coord::kZero) << "SetPage clears the room";
        // Must follow SetPage, which would otherwise wipe the room set up for the case.
        context.mPageBreakRoom = c.roomBefore;
        EXPECT_EQ(context.CheckPageBreak(c.top, c.bottom, c.minRoom), c.result) << c.top << " " << c.minRoom;
        EXPECT_FLOAT_EQ(context.mPageBreakRoom.mValue, c.roomAfter) << c.top << " " << c.minRoom;
    }
}

TEST_F(DrawContextTest, SamplesComeByTypeAndIndex) {
    struct Case {
        long params;
        DBDataType type;
        int index;
        bool alternate;
        std::string want;
    };
    // There are four samples of a type and the index wraps by its size: -6 gives 6 mod 4 = 2. The
    // most negative int has no positive counterpart in an int, so it checks that the wrap does not
    // rely on plain negation; it lands on sample 0.
    const Case cases[] = {
        {0, kDBText, 0, false, "Sample Text"},
        {0, kDBText, -6, false, "Some Text"},  // index 2
        {0, kDBText, 7, true, "Other Text"},
        {0, kDBNumber, 1, false, "4567"},
        {long(kDrawSampleNumbers), kDBNumber, 2, false, "1999.99"},
        {long(kDrawFixedSample), kDBNumber, 3, false, "Sample"},
        {0, kDBText, int(0x80000000u), false, "Sample Text"},  // the most negative index
    };
    for (const Case& c : cases) {
        DBData value;
        const DBError error = DrawContextBase::GetSampleData(*mFile, c.params, c.type, c.index, value, c.alternate);
        EXPECT_EQ(int(error), 0) << c.want;
        EXPECT_EQ(value.GetDataType(), c.type) << c.want;
        EXPECT_EQ(TextOf(value), c.want);
    }

    // The parts that do not apply to a type are filled with 0 and not compared below: a date has
    // no time checked, and a time has no date checked.
    struct DateCase {
        DBDataType type;
        int index;
        short year, month, day, hour, minute, second;
    };
    // The same wrap applies here: -6 picks entry 2, 3 picks entry 3, and 4 comes round to entry 0.
    for (const DateCase& c : {DateCase{kDBDate, -6, 2003, 4, 17, 0, 0, 0}, DateCase{kDBTime, 3, 0, 0, 0, 14, 8, 5},
                              DateCase{kDBTimeStamp, 4, 2003, 12, 25, 23, 9, 3}}) {
        DBData value;
        EXPECT_EQ(int(DrawContextBase::GetSampleData(*mFile, 0, c.type, c.index, value, false)), 0);
        EXPECT_EQ(value.GetDataType(), c.type);
        const DateTime& when = value.GetAsDateType(c.type);
        if (c.type != kDBTime) {
            EXPECT_EQ(when.GetComponentValue(DateTime::kYear), c.year);
            EXPECT_EQ(when.GetComponentValue(DateTime::kMonth), c.month);
            EXPECT_EQ(when.GetComponentValue(DateTime::kDay), c.day);
        }
        if (c.type != kDBDate) {
            EXPECT_EQ(when.GetHour(), c.hour);
            EXPECT_EQ(when.GetMinute(), c.minute);
            EXPECT_EQ(when.GetSec(), c.second);
        }
    }
    // The value is filled first so that the test can tell untouched from emptied. The call reports
    // success although it supplies nothing.
    DBData untouched;
    ASSERT_EQ(int(untouched.SetAsText(std::string("kept"), mFile->GetLocale(), kDBText)), 0);
    EXPECT_EQ(int(DrawContextBase::GetSampleData(*mFile, 0, kDBContainer, 0, untouched, false)), 0);
    EXPECT_EQ(TextOf(untouched), "kept") << "a container never gets a sample";
}

TEST_F(DrawContextTest, OnlyTheCurrentRecordShowsItsPortalScrolledAndNeverWhilePrinting) {
    // A portal on the window's layout with a remembered position of row 16.
    LayoutObjectListIter list = mWindow->GetLayout().GetObjectList(true);
    ASSERT_NE(list.GetList(), nullptr);
    LayoutObject portal = Portal(-1);
    portal.mBoundsRect = CoordRect(0, 0, 200, 100);
    const short index = list.GetList()->Add(portal, nullptr);
    ASSERT_GE(index, 0);
    const IndexedCoord position = Position(16, 0);
    // Set through GetObjPtr on the object in the list, because that is the one the context loads
    // and the one read back after the call.
    list.GetList()->GetObjPtr(index)->SetScrollSettings(&position);

    // Makes record 2 the current one; record 1 then serves as the record whose portal must not
    // scroll.
    mWindow->SetCurrentRow(HBSerialKey<9>(2));
    struct Case {
        uint64_t record;
        long params;
        float fraction;
        long long storedRow;
    };
    // Row 16 starts at 270, beyond the maximum for 20 rows of 18. The last case therefore pulls
    // the position back to row 15 and returns 1.0, the very end of the scroll range. The other two
    // return 0 and must leave the remembered row at 16.
    for (const Case& c : {Case{1, 0, 0.0f, 16}, Case{2, long(kDrawPrinting), 0.0f, 16}, Case{2, 0, 1.0f, 15}}) {
        DBRecordCursor cursor(*mFile, kTable, HBSerialKey<9>(c.record));
        DrawContextBase context(c.params, *mWindow, cursor);
        // The object has to be loaded first, since ApplyPortalScrollOffset takes no object and
        // works on the loaded one.
        context.LoadLayoutObject(index);
        Coord rowOffset;
        long long firstRow = 1;
        EXPECT_FLOAT_EQ(context.ApplyPortalScrollOffset(CoordRect(0, 0, 200, 100), 18, 20, rowOffset, firstRow, 2),
                        c.fraction)
            << c.record << " " << c.params;
        long long row = 0;
        float offset = 0;
        ReadPosition(*list.GetList()->GetObjPtr(index), row, offset);
        EXPECT_EQ(row, c.storedRow);
        // An ignored position leaves firstRow at 1; the applied one adds the 14 rows scrolled
        // past, giving 15.
        EXPECT_EQ(firstRow, c.storedRow == 16 ? 1 : 15);
    }
    // Rows that all fit: -1, and the remembered position freed.
    DBRecordCursor cursor(*mFile, kTable, HBSerialKey<9>(2));
    DrawContextBase context(0, *mWindow, cursor);
    context.LoadLayoutObject(index);
    Coord rowOffset;
    long long firstRow = 1;
    // Three rows need 54 of the 100 units. The -1 sets this apart from 0, which means scrollable
    // but at the top.
    EXPECT_FLOAT_EQ(context.ApplyPortalScrollOffset(CoordRect(0, 0, 200, 100), 18, 3, rowOffset, firstRow, 2), -1.0f);
    EXPECT_EQ(list.GetList()->GetObjPtr(index)->GetScrollSettings(), nullptr);
}

TEST_F(DrawContextTest, FieldValuesStandInForMissingRecordsErrorsAndEmptyFields) {
    {
        // Gives record 2 a stored value while record 1 keeps an empty field, so the cases can tell
        // the two apart. The edit is committed and the block closed before any drawing, so the
        // contexts below read it from the file through cursors of their own.
        DBRecordCursor cursor(*mFile, kTable, HBSerialKey<9>(2));
        DBField field(*mFile, kTable, kTextField);
        DBData value;
        ASSERT_EQ(int(value.SetAsText(std::string("edited"), mFile->GetLocale(), kDBText)), 0);
        DBTransaction transaction;
        ASSERT_EQ(int(cursor.PutData(transaction, value, DBFieldSpec(kTable, kTextField, 1), field, nullptr, true)), 0);
        ASSERT_EQ(int(transaction.Commit(nullptr, false, false)), 0);
    }
    LayoutObjectListIter list = mWindow->GetLayout().GetObjectList(true);
    ASSERT_NE(list.GetList(), nullptr);
    LayoutObject object(LayoutObject::kField);
    object.mBoundsRect = CoordRect(10, 20, 110, 40);
    object.SetFieldSpec(DBFieldSpec(mMade.occurrences[0], kTextField, 1));
    // Two repetitions, because the sample cases also ask for repetition 2.
    object.SetNumOfReps(2);
    const short index = list.GetList()->Add(object, nullptr);
    ASSERT_GE(index, 0);

    const std::string samples[] = {"Sample Text", "Example Text", "Some Text", "More Text"};
    // Gives a text's place in the sample cycle, or -1 for a text that is no sample. The place
    // matters because the test does not fix which sample comes first.
    auto sampleAt = [&](const std::string& text) {
        for (int i = 0; i < 4; ++i)
            if (samples[i] == text) return i;
        return -1;
    };
    struct Case {
        uint64_t record;
        long params;
        int error;
        std::string want;  // "sample": one of the samples; "message": an error's text
    };
    // Sample data fills in for an empty field, a missing record, hidden record data and refused
    // access, and clears the error in each, but it leaves the stored "edited" alone. The fixed
    // sample is stronger and replaces even a stored value. Without samples, a missing record gives
    // error 101 with "?", and refused access gives 200 with the error's own text.
    const Case cases[] = {
        {2, 0, 0, "edited"},
        {1, 0, 0, ""},
        {99, 0, 101, "?"},
        {1, long(kDrawSampleData), 0, "sample"},
        {2, long(kDrawSampleData), 0, "edited"},
        {2, long(kDrawNoRecordData), 0, ""},
        {2, long(kDrawNoRecordData | kDrawSampleData), 0, "sample"},
        {2, long(kDrawFixedSample | kDrawSampleData), 0, "Sample"},
        {2, long(kDrawNoDataAccess), 200, "message"},
        {2, long(kDrawNoDataAccess | kDrawSampleData), 0, "sample"},
        {99, long(kDrawSampleData), 0, "sample"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.record) + " " + std::to_string(c.params));
        DBRecordCursor cursor(*mFile, kTable, HBSerialKey<9>(c.record));
        DrawContextBase context(c.params, *mWindow, cursor);
        // Has to be set before the object is loaded, because loading is what adds the origin: 20 +
        // 100 = 120 at the top and 40 + 100 = 140 at the bottom.
        context.mPartOrigin = CoordPoint(0, 100);
        context.LoadLayoutObject(index);
        EXPECT_EQ(context.mObject.mBoundsRect, CoordRect(10, 120, 110, 140)) << "moved by the part origin";
        DBData value;
        EXPECT_EQ(int(context.GetFormattedFieldData(1, value, false)), c.error);
        EXPECT_EQ(context.mRepetition, 1);
        const std::string text = TextOf(value);
        if (c.want == "sample") {
            const int first = sampleAt(text);
            EXPECT_GE(first, 0) << text;
            // The next repetition shows the next sample.
            DBData next;
            EXPECT_EQ(int(context.GetFormattedFieldData(2, next, false)), 0);
            // The cycle wraps, so "More Text" at place 3 must be followed by "Sample Text" at
            // place 0.
            EXPECT_EQ(sampleAt(TextOf(next)), (first + 1) % 4) << TextOf(next);
        } else if (c.want == "message") {
            EXPECT_EQ(text, Std(DBError(c.error).GetErrorString()));
            EXPECT_FALSE(text.empty());
        } else {
            EXPECT_EQ(text, c.want);
        }
    }
}

// A drawing context with a print job of its own: page 7, record 12, a fixed print time.
class FixedContext : public DrawContextBase {
public:
    using DrawContextBase::DrawContextBase;
    bool HasPrintJob() const override { return true; }
    void GetPrintTime(DateTime& time) const override {
        time.SetDate(12, 19, 2026, true);
        time.SetTime(21, 5, 0, 0, false);
    }
    // This number and the record number below differ from the 1 that is expected off the printer,
    // so a result shows whether it came from the print job. The job alone is not enough: without
    // kDrawPrinting the page symbol does not become 7.
    long GetDisplayPageNumber() const override { return 7; }
    long long GetPrintRecNumber() const override { return 12; }
};

TEST_F(DrawContextTest, SymbolsAndMergeVariablesAreReplacedInTexts) {
    // The value is allocated here and passed to the map as a raw pointer; the test does not delete
    // it. A failed ASSERT leaves just this lambda, not the test.
    auto put = [&](DBVarMap& map, const char* name, const char* text, DBDataType type) {
        auto* value = new DBData;
        ASSERT_EQ(int(value->SetAsText(std::string(text), mFile->GetLocale(), type)), 0);
        map.SetVariableValue(U(name), value);
    };
    // Names with two dollar signs go into the file's global variables and those with one into its
    // scoped variables, so the cases cover lookups in both maps.
    put(mFile->GetGlobalVars(), "$$greeting", "hello", kDBText);
    put(mFile->GetScopedVars(), "$local", "here", kDBText);
    put(mFile->GetGlobalVars(), "$$debt", "-5", kDBNumber);
    // The user name and the error text are read at run time, so the expectations do not depend on
    // who runs the test or on the wording of the message.
    const std::string user = Std(mSession->GetShortSessionName());
    const std::string missing = Std(DBError(102).GetErrorString());

    struct Case {
        std::string text;
        long params;
        std::string want;
    };
    // The literals holding \x01 are split in two because A and B are hexadecimal digits and would
    // otherwise be read as part of the escape. An unknown variable inside a line leaves both
    // surrounding spaces, while one alone on its line takes one of the two returns with it.
    const Case cases[] = {
        {"page ##", 0, "page ?"},
        {"page ##", long(kDrawSampleData), "page 1"},
        {"page ##", long(kDrawPrinting), "page 7"},
        {"record @@.", 0, "record 1."},
        {"record @@.", long(kDrawNoRecordData), "record ."},  // no number shows nothing
        {"record @@.", long(kDrawPrinting), "record 12."},
        {"<<$$greeting>>, <<$local>>!", 0, "hello, here!"},
        {"by ||", 0, "by " + user},
        {"a\r<<$nobody>>\rb", 0, "a\rb"},  // an unknown variable alone on its line takes the line
        {"x <<$nobody>> y", 0, "x  y"},
        // A merge field whose field no longer exists: gone, or its error inside the brackets.
        {"a <<\x01" "ABzz>> b", 0, "a  b"},
        {"a <<\x01" "ABzz>> b", long(kDrawMissingMergeFieldError), "a <<" + missing + ">> b"},
        {"a <<\x01" "ABzz>> b", long(kDrawSampleData), "a <<" + missing + ">> b"},
        {"plain <<no field>> stays", 0, "plain <<no field>> stays"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        DBRecordCursor cursor(*mFile, kTable, HBSerialKey<9>(1));
        FixedContext context(c.params, *mWindow, cursor);
        DBData value;
        ASSERT_EQ(int(value.SetAsText(c.text, mFile->GetLocale(), kDBText)), 0);
        TLayoutObjectAttrs attrs;
        // The text is replaced inside value itself, which is why the same object is read
        // afterwards.
        context.ProcessMergeFields(*value.operator->(), attrs, nullptr);
        EXPECT_EQ(TextOf(value), c.want);
    }

    // A negative number colours the whole text.
    DBRecordCursor cursor(*mFile, kTable, HBSerialKey<9>(1));
    FixedContext context(0, *mWindow, cursor);
    TLayoutObjectAttrs attrs;
    // The number style keeps red in the lowest byte, whereas the pixel checked below has red in
    // the highest byte and opaque alpha in the lowest: 0x000000FF becomes 0xFF0000FF.
    attrs.numFormat.negativeColor = 0x000000FF;  // red
    attrs.numFormat.flags = 0x1000;                // numbers below zero in that colour
    DBData value;
    ASSERT_EQ(int(value.SetAsText(std::string("owed: <<$$debt>> now"), mFile->GetLocale(), kDBText)), 0);
    context.ProcessMergeFields(*value.operator->(), attrs, nullptr);
    EXPECT_EQ(TextOf(value), "owed: -5 now");
    CharacterStyle first;
    // Position 0 is in "owed", ahead of the number, so its colour shows that the style is not
    // limited to the digits.
    value.GetAsText().GetStyle(first, 0);
    EXPECT_EQ(first.mColor.mPixel, 0xFF0000FFu);
}

TEST_F(DrawContextTest, AMissingFieldShowsItsErrorInFormView) {
    LayoutObjectListIter list = mWindow->GetLayout().GetObjectList(true);
    ASSERT_NE(list.GetList(), nullptr);
    LayoutObject object(LayoutObject::kField);
    object.mBoundsRect = CoordRect(10, 20, 110, 40);
    // The table occurrence exists and only the field key does not, so the error is 102 for the
    // field and not one for the table or the record.
    object.SetFieldSpec(DBFieldSpec(mMade.occurrences[0], HBSerialKey<5>(99), 1));  // no such field
    object.SetNumOfReps(1);
    const short index = list.GetList()->Add(object, nullptr);
    ASSERT_GE(index, 0);
    DBRecordCursor cursor(*mFile, kTable, HBSerialKey<9>(2));
    DrawContextBase context(0, *mWindow, cursor);
    context.LoadLayoutObject(index);
    DBData value;
    EXPECT_EQ(int(context.GetFormattedFieldData(1, value, false)), 102);
    EXPECT_EQ(TextOf(value), Std(DBError(102).GetErrorString()));
}

TEST_F(DrawContextTest, InitialFlagsFollowTheWindowsModeStateAndPendingEdits) {
    // The starting state already has one bit set, kDrawNoPendingEdits, and the expectations that
    // follow add to it or lose it.
    const long plain = DrawContextBase::GetInitialDrawParams(*mWindow);
    EXPECT_EQ(plain, long(kDrawNoPendingEdits));

    mWindow->SetFlag(0x1000000, true);
    EXPECT_EQ(DrawContextBase::GetInitialDrawParams(*mWindow), long(kDrawNoPendingEdits | kDrawWindowStateFlag));
    // Each change is undone before the next, so that every expectation shows the effect of one
    // state.
    mWindow->SetFlag(0x1000000, false);

    mWindow->SetUserModeQuietly(QXWindowModel::kFindMode);
    EXPECT_EQ(DrawContextBase::GetInitialDrawParams(*mWindow), long(kDrawNoPendingEdits | kDrawFindMode));
    mWindow->SetUserModeQuietly(QXWindowModel::kBrowseMode);

    // A record held in the window's transaction is an edit still pending.
    DBRecordCursor cursor(*mFile, kTable, HBSerialKey<9>(1));
    // Adding the cursor is enough to count as pending; no field is changed. The bit disappears and
    // comes back once the transaction is aborted.
    ASSERT_EQ(int(mWindow->GetTransaction().Add(cursor)), 0);
    EXPECT_EQ(DrawContextBase::GetInitialDrawParams(*mWindow), 0);
    mWindow->GetTransaction().Abort();
    EXPECT_EQ(DrawContextBase::GetInitialDrawParams(*mWindow), long(kDrawNoPendingEdits));

    // Without the focus bit nothing is the active object.
    DrawContextBase context(0, *mWindow, cursor);
    context.LoadLayoutObject(0);
    EXPECT_FALSE(context.IsActiveObject());
}

TEST_F(DrawContextTest, APassSetsTheSessionsSummaryOperationAndGivesItBack) {
    DBSession& session = mWindow->GetSession();
    // A known starting value, different from what printing sets, so that a missing restore would
    // be noticed.
    session.SetSummaryOperation(DBSummary::kSumOpWhenAllowed);
    DBRecordCursor cursor(*mFile, kTable, HBSerialKey<9>(1));
    const struct {
        long params;
        uint8_t operation;
    } cases[] = {
        {long(kDrawPrinting), DBSummary::kSumOpCompute},
        {long(kDrawPrinting | kDrawNoPendingEdits), DBSummary::kSumOpCompute},
        {long(kDrawNoPendingEdits), DBSummary::kSumOpWhenAllowed},
        {0, DBSummary::kSumOpCachedOnly},
    };
    for (const auto& c : cases) {
        {
            // The context sets the operation when constructed and gives it back when destroyed, so
            // the blocks decide when each check holds. Nested contexts must end in reverse order,
            // or the outer one's value would be lost.
            DrawContextBase outer(c.params, *mWindow, cursor);
            EXPECT_EQ(session.GetSummaryOperation(), c.operation) << c.params;
            {
                // A nested pass has its own, and gives the outer one back.
                DrawContextBase inner(long(kDrawPrinting), *mWindow, cursor);
                EXPECT_EQ(session.GetSummaryOperation(), DBSummary::kSumOpCompute);
            }
            EXPECT_EQ(session.GetSummaryOperation(), c.operation) << c.params;
        }
        // After the outer context is gone, the value from before the pass is back, ready for the
        // next case.
        EXPECT_EQ(session.GetSummaryOperation(), DBSummary::kSumOpWhenAllowed) << c.params;
    }
    session.SetSummaryOperation(DBSummary::kSumOpCompute);
}

TEST_F(DrawContextTest, NegativeNumbersTakeTheNumberStylesColourOverTheWholeText) {
    TLayoutObjectAttrs attrs;
    // Three different channel values prove the byte order: 0x00302010 must come out as 0x102030FF,
    // which equal or zero channels would not show. Unlike in the merge-field test, no number flag
    // is set, since ApplyNegativeColor is called directly.
    attrs.numFormat.negativeColor = 0x00302010;  // red 0x10, green 0x20, blue 0x30
    DBData value;
    ASSERT_EQ(int(value.SetAsText(std::string("-12 apples"), mFile->GetLocale(), kDBText)), 0);
    DrawContextBase::ApplyNegativeColor(*value.operator->(), attrs);
    const Text& text = value.GetAsText();
    // The first, a middle and the last of the ten characters; two of them lie in the words after
    // the number.
    for (unsigned long at : {0ul, 5ul, 9ul}) {
        CharacterStyle style;
        text.GetStyle(style, at);
        EXPECT_EQ(style.mColor.mPixel, 0x102030FFu) << at;
        EXPECT_TRUE(style.mMask.mBits & 0x4) << at;
    }
}

}  // namespace
}  // namespace Quarn::UserModelTest
