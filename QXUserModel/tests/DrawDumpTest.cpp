// Golden dumps of what a renderer draws for a window: values, samples, symbols and merge
// variables, error texts and fills, record by record.
#include "QXUserModel/tests/DrawDump.h"

#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Calc/DBCalcScan.h"
#include "DBEngine/Sessions/DBResource.h"
#include "DBEngine/Sessions/DBVarMap.h"
#include "QXUserModel/SlideMgr.h"
#include "QXUserModel/tests/UserModelFixture.h"

namespace Quarn::UserModelTest {
namespace {

// Every test gets the same window, whose layout holds three objects added by SetUp, and compares a
// dump of it with a named golden text. Changing a record, a value or an object here can therefore
// alter several golden texts at once. A fatal failure in SetUp makes gtest skip the test body,
// which is why the tests use mWindow without checking it.
class DrawDumpTest : public UserModelFiles {
protected:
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
        mMade = Make("Dump.qx7", spec);
        mFile = Open("Dump.qx7");
        ASSERT_NE(mFile, nullptr);
        {
            // Only record 2 gets a value, and only in repetition 1. Records 1 and 3 keep an empty
            // field, so one walk can show both cases. The block ends the cursor and the
            // transaction before the window opens.
            DBRecordCursor cursor(*mFile, kTable, HBSerialKey<9>(2));
            DBField field(*mFile, kTable, kTextField);
            DBData value;
            // The text mixes quotes, a carriage return and two-byte UTF-8 letters to show how the
            // dump writes them. A hex escape runs to the first character that is not a hex digit,
            // so the plain t ends \xA9; a letter from a to f there would be read as part of the
            // escape.
            ASSERT_EQ(int(value.SetAsText(std::string("edited \"twice\"\r\xC3\xA9t\xC3\xA9"), mFile->GetLocale(),
                                          kDBText)),
                      0);
            DBTransaction transaction;
            ASSERT_EQ(
                int(cursor.PutData(transaction, value, DBFieldSpec(kTable, kTextField, 1), field, nullptr, true)), 0);
            ASSERT_EQ(int(transaction.Commit(nullptr, false, false)), 0);
        }
        auto* greeting = new DBData;
        ASSERT_EQ(int(greeting->SetAsText(std::string("hello"), mFile->GetLocale(), kDBText)), 0);
        // The merge text below names $$greeting, set here, and $gone, which this test never sets,
        // so the dump covers a known and an unknown variable.
        mFile->GetGlobalVars().SetVariableValue(U("$$greeting"), greeting);
        mWindow = OpenWindow(*mFile);
        ASSERT_NE(mWindow, nullptr);

        // A field of two repetitions, a text with symbols and a merge variable, a filled rectangle.
        LayoutObjectListIter list = mWindow->GetLayout().GetObjectList(true);
        ASSERT_NE(list.GetList(), nullptr);
        LayoutObject field(LayoutObject::kField);
        field.mBoundsRect = CoordRect(10, 20, 110, 40.5f);
        // The layout's field goes through the table occurrence, while the value above was stored
        // under the table itself. With two repetitions shown and one stored, the second is empty
        // even in record 2.
        field.SetFieldSpec(DBFieldSpec(mMade.occurrences[0], kTextField, 1));
        field.SetNumOfReps(2);
        ASSERT_GE(list.GetList()->Add(field, nullptr), 0);
        LayoutObject text(LayoutObject::kText);
        text.mBoundsRect = CoordRect(10, 50, 200, 70);
        text.SetTextFlags(LayoutObject::kTextMergeFields);
        // The index is kept because the text must be saved into the object the list holds, fetched
        // with GetObjPtr, and not into the local one. A negative index means that nothing was
        // added.
        const short textIndex = list.GetList()->Add(text, nullptr);
        ASSERT_GE(textIndex, 0);
        DBData stored;
        ASSERT_EQ(int(stored.SetAsText(std::string("Page ## of <<$$greeting>>, record @@\r<<$gone>>\rend"),
                                       mFile->GetLocale(), kDBText)),
                  0);
        ASSERT_EQ(int(list.GetList()->GetObjPtr(textIndex)->SaveData(list, stored)), 0);
        LayoutObject box(LayoutObject::kRectangle);
        box.mBoundsRect = CoordRect(0.25f, 80, 300, 90);
        DrawStyle style = box.GetDrawStyle();
        style.fillPat = kPatternSolid;
        style.fillColor = 0x0000FF00;
        box.SetDrawStyle(style);
        ASSERT_GE(list.GetList()->Add(box, nullptr), 0);
    }
    void TearDown() override {
        // Teardown runs in the reverse order of SetUp: the scanner took its names from the texts,
        // so it is released before the resource closes.
        DBCalcScan::UnSetup();
        DBResource::CloseResource();  // while the storage engine still runs
        UserModelFiles::TearDown();
    }

    MadeFile mMade;
    QXFileUser* mFile = nullptr;
    TestWindow* mWindow = nullptr;
};

TEST_F(DrawDumpTest, FormRecordsShowValuesEmptyFieldsAndMissingRecords) {
    // Record 1 exists with an empty field, record 2 holds the edited text, and 99 was never made.
    DrawDump::ExpectGolden("form_records", DrawDump::Walk(*mWindow, {1, 2, 99}, 0));
}

TEST_F(DrawDumpTest, SampleDataFillsEmptyFieldsAndThePageNumber) {
    DrawDump::ExpectGolden("sample_data", DrawDump::Walk(*mWindow, {1, 2}, long(kDrawSampleData)));
}

TEST_F(DrawDumpTest, PrintingTakesPageAndRecordNumbersFromThePrintJob) {
    DrawDump::ExpectGolden("printing", DrawDump::Walk(*mWindow, {2}, long(kDrawPrinting)));
}

TEST_F(DrawDumpTest, NoDataAccessShowsTheErrorOrASample) {
    // Both dumps go into one golden text, first without and then with sample data, so their order
    // matters.
    DrawDump::ExpectGolden("no_data_access",
                           DrawDump::Walk(*mWindow, {2}, long(kDrawNoDataAccess)) +
                               DrawDump::Walk(*mWindow, {2}, long(kDrawNoDataAccess | kDrawSampleData)));
}

TEST_F(DrawDumpTest, PrintedTextsGiveBackTheirRoomAndObjectsBelowSlideUp) {
    // A text three lines tall holding one line, set to slide up and shrink the part; below it
    // an overlapping rectangle set to slide up and one off to the side that does not slide.
    LayoutObjectListIter list = mWindow->GetLayout().GetObjectList(true);
    LayoutObject text(LayoutObject::kText);
    // The height of 43.2 for three lines makes 14.4 a line. The first rectangle starts at 150,
    // which is 6.8 under the text, and its span of 20 to 180 lies within the text's 10 to 200; the
    // other starts at 400, clear of both.
    text.mBoundsRect = CoordRect(10, 100, 200, 143.2f);
    text.flags = SlideMgr::kFlagSlideUp | SlideMgr::kFlagShrinkPart;
    const short textIndex = list.GetList()->Add(text, nullptr);
    ASSERT_GE(textIndex, 0);
    DBData stored;
    ASSERT_EQ(int(stored.SetAsText(std::string("one line"), mFile->GetLocale(), kDBText)), 0);
    ASSERT_EQ(int(list.GetList()->GetObjPtr(textIndex)->SaveData(list, stored)), 0);
    LayoutObject below(LayoutObject::kRectangle);
    below.mBoundsRect = CoordRect(20, 150, 180, 170);
    below.flags = SlideMgr::kFlagSlideUp | SlideMgr::kFlagShrinkPart;
    ASSERT_GE(list.GetList()->Add(below, nullptr), 0);
    LayoutObject side(LayoutObject::kRectangle);
    side.mBoundsRect = CoordRect(400, 150, 450, 160);
    ASSERT_GE(list.GetList()->Add(side, nullptr), 0);
    DrawDump::ExpectGolden("sliding", DrawDump::Slide(*mWindow, 2, 200, false) + DrawDump::Slide(*mWindow, 2, 200, true));
}

}  // namespace
}  // namespace Quarn::UserModelTest
