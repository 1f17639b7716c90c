// Golden dumps of what a renderer draws for a window: values, samples, symbols and merge
// variables, error texts and fills, record by record.
#include "QXUserModel/Drawing/tests/DrawDump.h"

#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Find/DBRequestCursor.h"
#include "DBEngine/Find/DBRequestSet.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Calc/DBCalcScan.h"
#include "DBEngine/Sessions/DBResource.h"
#include "DBEngine/Sessions/DBVarMap.h"
#include "QXLayout/Formatting/RuntimeCFCondition.h"
#include "QXUserModel/Drawing/SlideMgr.h"
#include "Support/Runtime/SwapStreams.h"
#include "QXUserModel/tests/UserModelFixture.h"

namespace Quarn::UserModelTest {
namespace {

// Builds one small file and window for each test, then compares text dumps of the drawing with
// goldens. SetUp edits record 2, sets a global variable and adds a field, a text and a rectangle
// to the layout; the tests vary the draw flags, the records walked or the layout itself. All of
// them end in ExpectGolden, so a change to SetUp's data or objects reaches every golden that walks
// them.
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
            // The block ends the cursor and the transaction before the window is opened on the
            // file.
            DBRecordCursor cursor(*mFile, kTable, HBSerialKey<9>(2));
            DBField field(*mFile, kTable, kTextField);
            DBData value;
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
        // Gives the merge variable in the text below a value; $gone in the same text is never set
        // here, so the dump covers both cases.
        mFile->GetGlobalVars().SetVariableValue(U("$$greeting"), greeting);
        mWindow = OpenWindow(*mFile);
        ASSERT_NE(mWindow, nullptr);

        // A field of two repetitions, a text with symbols and a merge variable, a filled rectangle.
        LayoutObjectListIter list = mWindow->GetLayout().GetObjectList(true);
        ASSERT_NE(list.GetList(), nullptr);
        LayoutObject field(LayoutObject::kField);
        // Corners are left, top, right and bottom, while the dump writes left, top, width and
        // height: this one reads 10,20,100,20.5.
        field.mBoundsRect = CoordRect(10, 20, 110, 40.5f);
        field.SetFieldSpec(DBFieldSpec(mMade.occurrences[0], kTextField, 1));
        // DrawPart writes a line per repetition, so this field gives rep=1 and rep=2 for each
        // record; SetUp edits only the first.
        field.SetNumOfReps(2);
        ASSERT_GE(list.GetList()->Add(field, nullptr), 0);
        LayoutObject text(LayoutObject::kText);
        text.mBoundsRect = CoordRect(10, 50, 200, 70);
        text.SetTextFlags(LayoutObject::kTextMergeFields);
        const short textIndex = list.GetList()->Add(text, nullptr);
        ASSERT_GE(textIndex, 0);
        DBData stored;
        ASSERT_EQ(int(stored.SetAsText(std::string("Page ## of <<$$greeting>>, record @@\r<<$gone>>\rend"),
                                       mFile->GetLocale(), kDBText)),
                  0);
        // The text is saved through the list's own object, which is reached by the index Add
        // returned, so adding has to come first.
        ASSERT_EQ(int(list.GetList()->GetObjPtr(textIndex)->SaveData(list, stored)), 0);
        LayoutObject box(LayoutObject::kRectangle);
        // The fractional left edge shows up twice in the dump, as left 0.25 and as width 299.75.
        box.mBoundsRect = CoordRect(0.25f, 80, 300, 90);
        // Starts from the rectangle's own style, so that only the pattern and the colour change.
        DrawStyle style = box.GetDrawStyle();
        style.fillPat = kPatternSolid;
        style.fillColor = 0x0000FF00;
        box.SetDrawStyle(style);
        ASSERT_GE(list.GetList()->Add(box, nullptr), 0);
    }
    void TearDown() override {
        // The scanner is shut down while the texts that gave it its names are still open.
        DBCalcScan::UnSetup();
        DBResource::CloseResource();  // while the storage engine still runs
        UserModelFiles::TearDown();
    }

    // Stores the conditions on the layout's object at index: each an option set, a face, a
    // colour, a size and the calculation that decides it.
    struct Condition {
        uint16_t options;
        uint16_t face;
        uint32_t color;
        uint16_t size;
        // Stored for every condition, even when its options do not include kApplyFillColor.
        uint32_t fill;
        const char* calc;
    };
    // Writes three kinds of entry under one base key, the object's data key followed by
    // KCFConditions: a count, a serialized format per condition and a calculation per condition. A
    // failed assertion returns early and leaves kHasConditions unset.
    void StoreConditions(short index, const std::vector<Condition>& conditions) {
        LayoutObjectListIter list = mWindow->GetLayout().GetObjectList(true);
        LayoutObject* object = list.GetList()->GetObjPtr(index);
        ASSERT_NE(object, nullptr);
        // The data key has to be made before GetDataKey is used to build the base key.
        object->MakeDataKey(*list.GetList());
        HBPosition& items = list.GetList()->GetDataPos();
        HBKey<HBAbstractKey::kMaxLength> base;
        base.Concat(object->GetDataKey(), KCFConditions);
        HBKey<HBAbstractKey::kMaxLength> countKey;
        countKey.Concat(base, KCount);
        // Two bytes, high byte first: three conditions are stored as 0, 3. The high byte is fixed
        // at zero, so this holds at most 255 conditions.
        const unsigned char count[2] = {0, static_cast<unsigned char>(conditions.size())};
        ASSERT_TRUE(items.Put(countKey, count, 2));
        for (size_t i = 0; i < conditions.size(); ++i) {
            RuntimeCFCondition condition;
            condition.mOptions = conditions[i].options;
            condition.mTextStyle.mFace = conditions[i].face;
            condition.mTextStyle.mColor.mPixel = conditions[i].color;
            condition.mTextStyle.mSize = conditions[i].size;
            condition.mFill.fillColor = conditions[i].fill;
            StringSwapStream out;
            ASSERT_TRUE(condition.Write(out));
            const std::string bytes = out.str();
            HBKey<HBAbstractKey::kMaxLength> key;
            // The position in the vector is part of the key and is also passed to SetCalculation
            // below, which pairs each format with its calculation. It also keeps the conditions in
            // the order given, which matters where a later colour wins.
            key.Concat(base, HBInt16Key(uint16_t(i)), KFormat);
            ASSERT_TRUE(items.Put(key, bytes.data(), uint32_t(bytes.size())));
            const Text text(U(conditions[i].calc));
            ASSERT_EQ(int(list.GetList()->SetCalculation(base, mMade.occurrences[0], text, kDBNumber, short(i), 0)), 0)
                << conditions[i].calc;
        }
        object->flags |= LayoutObject::kHasConditions;
    }

    MadeFile mMade;
    QXFileUser* mFile = nullptr;
    TestWindow* mWindow = nullptr;
};

TEST_F(DrawDumpTest, FormRecordsShowValuesEmptyFieldsAndMissingRecords) {
    // SetUp makes records 1, 2 and 3, so 99 stands for a row that does not exist; record 2 carries
    // the edited text.
    DrawDump::ExpectGolden("form_records", DrawDump::Walk(*mWindow, {1, 2, 99}, 0));
}

TEST_F(DrawDumpTest, SampleDataFillsEmptyFieldsAndThePageNumber) {
    DrawDump::ExpectGolden("sample_data", DrawDump::Walk(*mWindow, {1, 2}, long(kDrawSampleData)));
}

TEST_F(DrawDumpTest, PrintingTakesPageAndRecordNumbersFromThePrintJob) {
    // TestDrawContext reports print record 12 and page 7 whatever row is drawn. As 12 differs from
    // the walked record 2, the golden tells the print job's number from the row's own.
    DrawDump::ExpectGolden("printing", DrawDump::Walk(*mWindow, {2}, long(kDrawPrinting)));
}

TEST_F(DrawDumpTest, NoDataAccessShowsTheErrorOrASample) {
    // One golden holds both dumps of the same record, first without and then with the sample flag,
    // so the two outcomes can be compared side by side.
    DrawDump::ExpectGolden("no_data_access",
                           DrawDump::Walk(*mWindow, {2}, long(kDrawNoDataAccess)) +
                               DrawDump::Walk(*mWindow, {2}, long(kDrawNoDataAccess | kDrawSampleData)));
}

TEST_F(DrawDumpTest, TrueConditionsAddFacesTheLaterColourWinsAndSizeZeroClearsTheSize) {
    using C = RuntimeCFCondition;
    // Always true: bold, red, a size of 20 and a green fill. True on the second record:
    // italic, blue, size 0. Never true: underline and a grey fill.
    StoreConditions(0, {{C::kActive | C::kApplyTextColor | C::kApplySize | C::kApplyFillColor, 1, 0xFF0000FF, 20,
                         0x0000FF00, "1"},
                        {C::kActive | C::kApplyTextColor | C::kApplySize, 2, 0x0000FFFF, 0, 0, "Get ( RecordNumber ) = 2"},
                        {C::kActive | C::kApplyFillColor, 4, 0, 12, 0x00808080, "0"}});
    // An inactive condition that would hold changes nothing.
    StoreConditions(1, {{C::kApplyTextColor, 1, 0xFF0000FF, 12, 0, "1"}});
    // Record 1 meets only the first condition. Record 2 meets the first two: faces 1 and 2 combine
    // to 3, the colour becomes 0000FFFF, and the second condition's size 0 clears the 20 set by
    // the first.
    DrawDump::ExpectGolden("conditions", DrawDump::Walk(*mWindow, {1, 2}, 0));
}

TEST_F(DrawDumpTest, TokenizedMergeFieldsShowTheirFieldOrTheErrorOfAGoneOne) {
    // A merge field naming the text field by its key, and one naming a field that is gone.
    auto token = [](const DBFieldSpec& spec) {
        // The token carries the field's packed key as text instead of a name, so the field is
        // looked up by key.
        HBKey<15> packed;
        spec.GetFieldSpecKey(packed);
        unistring keyText;
        packed.InternalKeyToText(keyText);
        unistring out = U("<<");
        out.push_back(0x0001);
        out.push_back(0x0001);
        out.push_back(u'?');
        out += keyText;
        out += U(">>");
        return out;
    };
    // The square brackets mark where each merge field begins and ends, so one that draws as
    // nothing still shows in the dump.
    unistring stored = U("[");
    stored += token(DBFieldSpec(mMade.occurrences[0], kTextField, 1));
    stored += U("] [");
    // Same table occurrence as the first token; only the field key differs.
    stored += token(DBFieldSpec(mMade.occurrences[0], HBSerialKey<5>(99), 1));
    stored += U("]");
    LayoutObjectListIter list = mWindow->GetLayout().GetObjectList(true);
    LayoutObject text(LayoutObject::kText);
    text.mBoundsRect = CoordRect(10, 100, 200, 120);
    text.SetTextFlags(LayoutObject::kTextMergeFields);
    const short index = list.GetList()->Add(text, nullptr);
    ASSERT_GE(index, 0);
    DBData value;
    ASSERT_EQ(int(value.SetAsText(stored, mFile->GetLocale(), kDBText)), 0);
    ASSERT_EQ(int(list.GetList()->GetObjPtr(index)->SaveData(list, value)), 0);
    // The same record is walked twice, and only the missing-field flag differs between the halves.
    DrawDump::ExpectGolden("merge_fields", DrawDump::Walk(*mWindow, {2}, 0) +
                                               DrawDump::Walk(*mWindow, {2}, long(kDrawMissingMergeFieldError)));
}

TEST_F(DrawDumpTest, FindModeShowsEachRequestsCriteriaAndNoSamples) {
    // Two requests: a criterion on the first repetition, and one with nothing in it.
    DBRequestSetPtr set(mWindow->GetRequestSet());
    ASSERT_TRUE(set);
    // Starts from an empty set, so the requests dumped are just the two created below.
    set->ClearSet();
    DBRequestCursor cursor(set, DBRow::MakeKey(KBegin));
    DBTransaction& transaction = mWindow->GetTransaction();
    DBField field(*mFile, kTable, kTextField);
    ASSERT_EQ(int(cursor.Create(transaction, nullptr, true)), 0);
    // Kept by value, because the same cursor goes on to create the second request.
    const HBSerialKey<9> first = cursor.GetRowKey();
    DBData value;
    ASSERT_EQ(int(value.SetAsText(std::string("=edited*"), mFile->GetLocale(), kDBText)), 0);
    // The spec matches the one SetUp gives the field object, so that object shows the criterion,
    // and only on its first repetition.
    ASSERT_EQ(int(cursor.PutData(transaction, value, DBFieldSpec(mMade.occurrences[0], kTextField, 1), field, nullptr,
                                 false)),
              0);
    ASSERT_EQ(int(cursor.Create(transaction, nullptr, true)), 0);
    const HBSerialKey<9> second = cursor.GetRowKey();
    ASSERT_EQ(int(transaction.Commit(nullptr, false, false)), 0);
    std::string dump;
    for (const HBSerialKey<9>& request : {first, second}) {
        // Walk builds record cursors from record numbers, so requests go through WalkCursor, which
        // draws the row its cursor stands on and prints that row's key as rec.
        DBRequestCursor at(set, request);
        dump += DrawDump::WalkCursor(*mWindow, at, long(kDrawFindMode));
    }
    DrawDump::ExpectGolden("find_mode", dump);
}

TEST_F(DrawDumpTest, PrintedTextsGiveBackTheirRoomAndObjectsBelowSlideUp) {
    // A text three lines tall holding one line, set to slide up and shrink the part; below it
    // an overlapping rectangle set to slide up and one off to the side that does not slide.
    LayoutObjectListIter list = mWindow->GetLayout().GetObjectList(true);
    LayoutObject text(LayoutObject::kText);
    // The height is 43.2. At a text size of 12, MeasureText gives 14.4 a line, so three lines fill
    // the box and a single line leaves 28.8 to give back.
    text.mBoundsRect = CoordRect(10, 100, 200, 143.2f);
    text.flags = SlideMgr::kFlagSlideUp | SlideMgr::kFlagShrinkPart;
    const short textIndex = list.GetList()->Add(text, nullptr);
    ASSERT_GE(textIndex, 0);
    DBData stored;
    ASSERT_EQ(int(stored.SetAsText(std::string("one line"), mFile->GetLocale(), kDBText)), 0);
    ASSERT_EQ(int(list.GetList()->GetObjPtr(textIndex)->SaveData(list, stored)), 0);
    LayoutObject below(LayoutObject::kRectangle);
    // Its span from 20 to 180 lies within the text's 10 to 200, and its top is 6.8 below the
    // text's bottom, so it is in the path of the room given back.
    below.mBoundsRect = CoordRect(20, 150, 180, 170);
    below.flags = SlideMgr::kFlagSlideUp | SlideMgr::kFlagShrinkPart;
    ASSERT_GE(list.GetList()->Add(below, nullptr), 0);
    LayoutObject side(LayoutObject::kRectangle);
    // Starts at 400, clear of the text's right edge at 200, and has no slide flags set.
    side.mBoundsRect = CoordRect(400, 150, 450, 160);
    ASSERT_GE(list.GetList()->Add(side, nullptr), 0);
    // The part ends at 200, below all three objects. It is slid once as a part that may shrink and
    // once as a fixed one, so the golden shows what fixedPart changes in the rectangles and the
    // shrinkage.
    DrawDump::ExpectGolden("sliding", DrawDump::Slide(*mWindow, 2, 200, false) + DrawDump::Slide(*mWindow, 2, 200, true));
}

}  // namespace
}  // namespace Quarn::UserModelTest
