// The focused field as a layout shows it: a summary field's value for the part that holds
// it, the object's own text and paragraph styles on the text being typed, and a number
// typed in the window's formats written as that number whichever formats the file keeps.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Sets/DBSortSpec.h"
#include "DBEngine/Values/DBData.h"
#include "DBEngine/Values/tests/ValueTestSupport.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXLayout/Layouts/LayoutParts.h"
#include "QXLayout/Objects/TLayoutObjectAttrs.h"
#include "QXUserModel/DataEntry/DataEntryModel.h"
#include "QXUserModel/tests/UserModelFixture.h"
#include "Support/Locale/International.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/Text.h"

namespace Quarn::UserModelTest {
namespace {

// Build writes the catalog entries for both keys straight into the file. Rows then store a value
// only under the amount key, because the total is calculated.
const HBSerialKey<5> kAmountField(3);
const HBSerialKey<5> kTotalField(4);

// Gives one output character per UTF-16 unit and turns anything outside ASCII into '?', so an
// unexpected character shows up as a mismatch in a plain string comparison.
std::string Chars(const Text& text) {
    std::string out;
    for (char16_t c : ValueTest::Chars(text)) out.push_back(c < 128 ? char(c) : '?');
    return out;
}

// Expected strings are made here rather than written as literals because the decimal point depends
// on the locale: 2.25 reads "2,25" where the point is a comma.
std::string NumberText(const FixPt& number, const Locale& locale) {
    unistring text;
    number.GetText(text, locale);
    return Std(text);
}

// Parses as English whatever the machine's locale, so "1.5" in a test means the same number
// everywhere. A literal that does not parse is reported, but the test goes on, since a function
// returning a value cannot use ASSERT_EQ.
FixPt Number(const std::string& text) {
    FixPt number;
    EXPECT_EQ(number.Set(U(text), Locale(Locale::kEnglish)), int(FixPt::kParseValid)) << text;
    return number;
}

// The id serves both as the record id given to the file spec and as the key under which the cells
// are written, so GotoRow in a test must use one of these ids.
struct Row {
    uint64_t id;
    std::string category;
    std::string amount;  // as English text
};

// The objects of the layout, by index.
enum : short { kInBody, kInGrandSummary, kInSubSummary, kStyled, kAmountInBody };

class ActiveObjectFieldTest : public UserModelFiles {
protected:
    // A table of a category text, an amount and the amount's total, with the records
    // given; a layout with a leading grand summary (0-20), a body (20-60) and a trailing
    // sub-summary by category (60-90). fileLocale, when given, is the locale the file keeps.
    void Build(const std::vector<Row>& rows, const Locale* fileLocale = nullptr) {
        // The stages depend on each other: field definitions go into the raw storage, the file is
        // opened through Open, the layout is committed, the cells are written and committed, and
        // the window comes last so that it opens on a finished layout and data.
        FileSpec spec;
        for (const Row& row : rows) spec.records.push_back(row.id);
        MadeFile made = Make("Shown.qx7", spec);
        {
            // This block ends the life of the raw storage before Open below uses the same path.
            HBFile storage(PathOf("Shown.qx7"));
            ASSERT_TRUE(storage.Open(File::kReadWritePermission));
            // Stores one field definition under the table's catalog items, at the field's own key.
            // The type separates a plain field from a summary; the summary's details are put
            // separately, under the same field.
            const auto define = [&](const HBSerialKey<5>& key, uint8_t type, DBDataType data) {
                DBField::FieldDefinition definition;
                definition.mFieldType = type;
                definition.mDataType = data;
                uint8_t bytes[DBField::FieldDefinition::kSize];
                definition.Write(bytes);
                HBPosition field(&storage, MakePath({&kTable, &KCatalog, &KItems, &key}));
                ASSERT_TRUE(field.Put(KType, bytes, uint32_t(sizeof bytes)));
                field.Disassociate();
            };
            define(kAmountField, DBField::kNormal, kDBNumber);
            define(kTotalField, DBField::kSummary, kDBNumber);
            DBField::SummaryDef total;
            total.mKind = DBField::SummaryDef::kSummaryTotal;
            // Stands for "no key". The summarized spec names the amount field without an
            // occurrence, and the auxiliary spec names neither, as this total is defined by its
            // one summarized field.
            HBSerialKey<5> unknown{std::in_place, 0};
            unknown = KUnknown;
            total.mSummarized = DBFieldSpec(unknown, kAmountField, 1);
            total.mAuxiliary = DBFieldSpec(unknown, unknown, 1);
            uint8_t bytes[DBField::SummaryDef::kSize];
            // The summary definition is stored as its image in memory, unlike the field
            // definition, which has its own Write. Moving or resizing a member of SummaryDef
            // therefore changes the bytes put in the file.
            std::memcpy(bytes, static_cast<const void*>(&total), sizeof bytes);
            HBPosition field(&storage, MakePath({&kTable, &KCatalog, &KItems, &kTotalField}));
            ASSERT_TRUE(field.Put(KSummary, bytes, uint32_t(sizeof bytes)));
            field.Disassociate();
            // The locale record has to be in place before Open, so that the file user already has
            // it when the layout styles, the texts and the window ask for the file's locale.
            if (fileLocale) {
                StringSwapStream out;
                fileLocale->Write(out);
                out.flush();
                const std::string record = out.str();
                HBPosition root;
                ASSERT_TRUE(root.SetAnchorToRoot(&storage));
                HBKey<HBAbstractKey::kMaxLength> key{std::in_place, 0};
                key.Concat(KStatus, KFormat);
                ASSERT_TRUE(root.Put(key, record.data(), uint32_t(record.size())));
                root.Disassociate();
            }
        }
        mFile = Open("Shown.qx7");
        ASSERT_NE(mFile, nullptr);
        mOccurrence = made.occurrences[0];
        {
            QXLayout layout(mFile->GetLayoutCatalog(), made.layouts[0]);
            ASSERT_EQ(int(layout.Open()), 0);
            LayoutPartList& parts = *layout.GetPartList().GetList();
            // Parts are given heights and stack in the order they are added: 20, 40 and 30 give
            // the ranges 0-20, 20-60 and 60-90. The tops passed to add below rely on these sums.
            ASSERT_TRUE(parts.AddPart(LayoutPart(LayoutPart::kLeadingGrandSummary, Coord(20))));
            ASSERT_TRUE(parts.AddPart(LayoutPart(LayoutPart::kBody, Coord(40))));
            LayoutPart trailing(LayoutPart::kTrailingSubSummary, Coord(30));
            // The part breaks on the same occurrence, field and repetition that SortByCategory
            // sorts by. The two must stay the same for the sub-summary to have a category to
            // total.
            HBKey<15> breakKey;
            DBFieldSpec(mOccurrence, kTextField, 1).GetFieldSpecKey(breakKey);
            trailing.SetBreakKey(breakKey);
            ASSERT_TRUE(parts.AddPart(trailing));
            LayoutObjectListIter list = layout.GetObjectList(true);
            short next = 0;
            // The object is placed 2 below the given top and is 10 high, so a top of 60 gives
            // 62-72, inside the sub-summary, and a top of 30 gives 32-42, inside the body.
            const auto add = [&](const HBSerialKey<5>& field, int top, const TLayoutObjectAttrs* attrs) {
                LayoutObject object(LayoutObject::kField);
                object.SetFieldSpec(DBFieldSpec(mOccurrence, field, 1));
                object.SetNumOfReps(1);
                object.mBoundsRect = CoordRect(Coord(10), Coord(float(top + 2)), Coord(110), Coord(float(top + 12)));
                // The index returned must follow the order of the enum above, since the tests
                // enter objects by those constants. A new object needs its add call and its
                // constant at the same place.
                ASSERT_EQ(list.GetList()->Add(object, attrs), next++);
            };
            add(kTotalField, 20, nullptr);  // kInBody
            add(kTotalField, 0, nullptr);   // kInGrandSummary
            add(kTotalField, 60, nullptr);  // kInSubSummary
            // Font 3 and size 18 differ from the 0 and 10 with which the styles test builds its
            // defaults, so the two sources can be told apart.
            mStyle.Init(mFile->GetLocale(), 3, 18);
            mStyle.paraStyle.mJustification = 2;
            add(kTextField, 30, &mStyle);  // kStyled
            add(kAmountField, 40, nullptr);  // kAmountInBody
            ASSERT_EQ(int(layout.Commit(true, nullptr)), 0);
        }
        // One transaction covers all the rows, and nothing is committed until each cell has been
        // put.
        DBTransaction transaction;
        const DBField category(*mFile, kTable, kTextField), amount(*mFile, kTable, kAmountField);
        for (const Row& row : rows) {
            DBRecordCursor cursor(*mFile, kTable, HBSerialKey<9>(row.id));
            DBData text, number;
            ASSERT_EQ(int(text.SetAsText(row.category, mFile->GetLocale(), kDBText)), 0);
            // The amount goes in as a number already parsed, not as text, so the locale kept by
            // the file has no part in what is stored.
            number.SetAsNumber(Number(row.amount), kDBNumber);
            ASSERT_EQ(int(cursor.PutData(transaction, text, DBFieldSpec(kTable, kTextField, 1), category, nullptr, true)), 0);
            ASSERT_EQ(int(cursor.PutData(transaction, number, DBFieldSpec(kTable, kAmountField, 1), amount, nullptr, true)),
                      0);
        }
        ASSERT_EQ(int(transaction.Commit(nullptr, false, false)), 0);
        mWindow = OpenWindow(*mFile);
        ASSERT_NE(mWindow, nullptr);
        mFocus = new ActiveObjectBase(*mWindow);
        mWindow->SetActiveObject(mFocus);
    }
    DataEntryModel& Model() { return mWindow->GetDataEntryModel(); }
    void SortByCategory() {
        DBSortSpec order;
        DBSortSpec::Entry entry;
        entry.SetFieldSpec(DBFieldSpec(mOccurrence, kTextField, 1));
        order.mVector.push_back(entry);
        ASSERT_EQ(int(Model().SortRecords(false, &order)), 0);
    }
    std::string Shown() { return Chars(*mFocus->GetTextObj()); }
    // Sends each character as a separate insertion, as keystrokes would come: "2.25" makes four
    // calls. Characters go in at the current selection, so a test that wants to replace the text
    // selects it first.
    void Type(const std::string& chars) {
        for (char c : chars) {
            DBData key;
            ASSERT_EQ(int(key.SetAsText(U(std::string(1, c)), Locale(Locale::kSystem), kDBText)), 0);
            ASSERT_EQ(int(mFocus->InsertData(kUndoTyping, key, false)), 0);
        }
    }
    // Reads through a record cursor of its own rather than the window's, so the tests compare the
    // record's amount and not the text in the focused object.
    FixPt StoredAmount(uint64_t id) {
        DBRecordCursor cursor(*mFile, kTable, HBSerialKey<9>(id));
        DBData value;
        EXPECT_EQ(int(cursor.GetData(value, DBFieldSpec(kTable, kAmountField, 1), DBField(*mFile, kTable, kAmountField),
                                     0xffff, 0xffff)),
                  0);
        return value.GetAsNumber();
    }

    QXFileUser* mFile = nullptr;
    TestWindow* mWindow = nullptr;
    ActiveObjectBase* mFocus = nullptr;
    // Layout objects, the break key and the sort order name their fields through this occurrence;
    // direct reads and writes of records use kTable instead.
    HBSerialKey<5> mOccurrence{std::in_place, 0};
    TLayoutObjectAttrs mStyle;
};

// The total of the amounts: of the record's category below the records once the set is
// sorted by category, of the whole found set above them and in the body.
TEST_F(ActiveObjectFieldTest, SummaryFieldsShowTheirPartsLevel) {
    // Category "a" has records 1 and 3, which are not neighbours until sorted: 1.5 + 2.25 = 3.75.
    // Category "b" has record 2 alone, 4, and the whole set gives 7.75.
    Build({{1, "a", "1.5"}, {2, "b", "4"}, {3, "a", "2.25"}});
    SortByCategory();
    struct Case {
        short object;
        uint64_t record;
        std::string total;  // English
    } cases[] = {
        {kInGrandSummary, 1, "7.75"}, {kInGrandSummary, 2, "7.75"}, {kInSubSummary, 1, "3.75"},
        {kInSubSummary, 3, "3.75"},   {kInSubSummary, 2, "4"},      {kInBody, 3, "7.75"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.object) + " on " + std::to_string(c.record));
        // Each case starts with no row entered, so nothing from the previous object or record
        // carries over. The first pass makes this call with nothing entered yet, and it must
        // succeed then too.
        ASSERT_EQ(int(mFocus->ExitRow(false, false)), 0);
        Model().GotoRow(HBSerialKey<9>(c.record));
        ASSERT_EQ(int(mFocus->EnterObject(c.object, 1, 0, true, nullptr)), 0);
        EXPECT_EQ(mFocus->GetObjIndex(), c.object);
        EXPECT_EQ(Shown(), NumberText(Number(c.total), Locale(mWindow->GetFileUser().GetLocale())));
        EXPECT_TRUE(mFocus->mFlags & ActiveObjectBase::kFlagReadOnly) << "a summary takes no typing";
    }
    // Left, the summary's refusal goes with it: the row itself may be written.
    ASSERT_EQ(int(mFocus->ExitObject(true)), 0);
    EXPECT_EQ(mFocus->GetKind(), ActiveObjectBase::kRow);
    // The read-only flag seen in the loop must be gone here, otherwise the write access asked for
    // next would still meet the summary field's refusal.
    EXPECT_EQ(mFocus->mFlags, 0u);
    EXPECT_EQ(int(mFocus->GrabWriteAccess(true, false)), 0);
    ASSERT_EQ(int(mFocus->ExitRow(false, false)), 0);
}

TEST_F(ActiveObjectFieldTest, TypedTextTakesTheObjectsStyles) {
    Build({{1, "a", "1"}});
    Model().GotoRow(HBSerialKey<9>(1));
    ASSERT_EQ(int(mFocus->EnterObject(kStyled, 1, 0, true, nullptr)), 0);
    Type("xy");
    const Text& text = *mFocus->GetTextObj();
    EXPECT_EQ(Chars(text), "axy");
    EXPECT_EQ(text.GetDefaultCharacterStyle().mFont, 3);
    EXPECT_EQ(text.GetDefaultCharacterStyle().mSize, 18);
    EXPECT_EQ(text.GetDefaultParagraphStyle().mJustification, 2);
    CharacterStyle typed;
    // Position 2 falls among the typed characters of "axy", not on the stored "a", so this checks
    // the style given to new text.
    text.GetStyle(typed, 2);
    EXPECT_EQ(typed.mSize, 18) << "what is typed is drawn as the object is";
    // An object without attributes of its own gets the defaults of the file's locale.
    ASSERT_EQ(int(mFocus->EnterObject(kAmountInBody, 1, 0, true, nullptr)), 0);
    TLayoutObjectAttrs defaults;
    defaults.Init(mFile->GetLocale(), 0, 10);
    EXPECT_EQ(mFocus->GetTextObj()->GetDefaultCharacterStyle().mSize, defaults.textFormat.mSize);
    EXPECT_EQ(mFocus->GetTextObj()->GetDefaultParagraphStyle().mJustification, defaults.paraStyle.mJustification);
}

// A number is shown in the window's formats and read back in them when saved: the file's
// own when the window uses them, the system's when it uses those; a file whose decimal
// point differs from the system's tells the two apart.
TEST_F(ActiveObjectFieldTest, NumbersAreSavedInTheFormatsTheyWereTypedIn) {
    const Locale system(Locale::kSystem);
    const bool pointIsDot = system.GetInternational()->GetDecimalPoint() == '.';
    const Locale other(pointIsDot ? Locale::kGerman : Locale::kEnglish);
    // If both locales had the same decimal point, reading a number in the wrong formats could
    // still give the right value and the test would prove nothing.
    ASSERT_NE(other.GetInternational()->GetDecimalPoint(), system.GetInternational()->GetDecimalPoint());
    Build({{1, "a", "1.5"}, {2, "b", "3"}}, &other);
    ASSERT_FALSE(mFile->GetLocale().Equivalent(system));
    struct Case {
        bool systemFormats;
        // Each case has a record of its own, so the second starts from 3 and not from the 2.25
        // that the first one saved.
        uint64_t record;
    } cases[] = {{true, 1}, {false, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.systemFormats ? "system formats" : "the file's formats");
        // The flag is set before the object is entered, so the text is made in the formats of this
        // case.
        mWindow->SetFlag(QXWindowModel::kSystemFormats, c.systemFormats);
        const Locale shown = c.systemFormats ? system : Locale(mFile->GetLocale());
        Model().GotoRow(HBSerialKey<9>(c.record));
        ASSERT_EQ(int(mFocus->EnterObject(kAmountInBody, 1, 0, true, nullptr)), 0);
        EXPECT_EQ(Shown(), NumberText(StoredAmount(c.record), shown));
        // Without the selection the typed characters would join the number already shown instead
        // of replacing it.
        ASSERT_EQ(int(mFocus->DoSelectAll()), 0);
        Type(NumberText(Number("2.25"), shown));
        // Leaves the row with saving, unlike the ExitRow(false, false) calls elsewhere. The stored
        // amount read next depends on it.
        ASSERT_EQ(int(mFocus->ExitRow(true, true)), 0);
        EXPECT_TRUE(StoredAmount(c.record) == Number("2.25")) << NumberText(StoredAmount(c.record), system);
        // Shown again as typed.
        ASSERT_EQ(int(mFocus->EnterObject(kAmountInBody, 1, 0, true, nullptr)), 0);
        EXPECT_EQ(Shown(), NumberText(Number("2.25"), shown));
        ASSERT_EQ(int(mFocus->ExitRow(false, false)), 0);
    }
}

}  // namespace
}  // namespace Quarn::UserModelTest
