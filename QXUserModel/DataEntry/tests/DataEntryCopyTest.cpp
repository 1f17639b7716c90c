// Copying records as text on a real file, checked against the values stored: cells in
// reading order joined by tabs, records by carriage returns, tabs and returns inside a
// value kept to their cell, hidden table columns left out; and the paste steps inserting
// into the focused field.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "DBEngine/Values/DBData.h"
#include "DBEngine/Values/tests/ValueTestSupport.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXLayout/Layouts/LayoutParts.h"
#include "QXUserModel/DataEntry/DataEntryModel.h"
#include "QXUserModel/tests/UserModelFixture.h"
#include "Support/Text/Text.h"

namespace Quarn::UserModelTest {
namespace {

std::u16string Chars(const Text& text) { return ValueTest::Chars(text); }

inline const HBSerialKey<5> kRepeatingField(5);
inline const HBSerialKey<5> kStampField(6);

// The text of a text object's tokenized merge field naming the field spec.
std::string MergeFieldText(const DBFieldSpec& spec) {
    static const char* digits = "0123456789ABCDEF";
    HBKey<15> packed;
    spec.GetFieldSpecKey(packed);
    std::string keyText;
    for (unsigned i = 1; i <= packed.Length();) {
        const unsigned n = packed.Bytes()[i];
        if (i > 1) keyText += ".";
        for (unsigned k = 0; k < n; ++k) {
            const unsigned char b = packed.Bytes()[i + 1 + k];
            keyText += {digits[b >> 4], digits[b & 15]};
        }
        i += n + 1;
    }
    return "<<\x01\x01?" + keyText + ">>";
}

class DataEntryCopyTest : public UserModelFiles {
protected:
    // Records 1 to n with the values given; a layout showing the text field at each
    // position (top, left), hidden as a table column where asked.
    // With stamp, a timestamp field 6 shown last, below the others.
    void Build(const std::vector<std::u16string>& values, const std::vector<std::pair<int, int>>& places,
               int hiddenColumn = -1, bool stamp = false) {
        FileSpec spec;
        for (uint64_t id = 1; id <= values.size(); ++id) spec.records.push_back(id);
        const MadeFile made = Make("Copy.qx7", spec);
        if (stamp) {
            HBFile storage(PathOf("Copy.qx7"));
            ASSERT_TRUE(storage.Open(File::kReadWritePermission));
            DBField::FieldDefinition definition;
            definition.mFieldType = DBField::kNormal;
            definition.mDataType = kDBTimeStamp;
            uint8_t bytes[DBField::FieldDefinition::kSize];
            definition.Write(bytes);
            HBPosition field(&storage, MakePath({&kTable, &KCatalog, &KItems, &kStampField}));
            EXPECT_TRUE(field.Put(KType, bytes, uint32_t(sizeof bytes)));
            field.Disassociate();
            EXPECT_TRUE(storage.Close());
        }
        mOccurrence = made.occurrences[0];
        mFile = Open("Copy.qx7");
        ASSERT_NE(mFile, nullptr);
        {
            RefCountedObjPtr<DBFieldCatalog> fields = mFile->GetFieldCatalog(kTable);
            DBField field(*fields, kTextField);
            DBTransaction transaction;
            for (size_t i = 0; i < values.size(); ++i) {
                DBRecordCursor cursor(*mFile, kTable, HBSerialKey<9>(i + 1));
                DBData value;
                ASSERT_EQ(int(value.SetAsText(ValueTest::U(values[i]), mFile->GetLocale(), kDBText)), 0);
                ASSERT_EQ(int(cursor.PutData(transaction, value, DBFieldSpec(kTable, kTextField, 1), field, nullptr,
                                             false)),
                          0);
            }
            ASSERT_EQ(int(transaction.Commit(nullptr, false, false)), 0);
        }
        QXLayout layout(mFile->GetLayoutCatalog(), made.layouts[0]);
        ASSERT_EQ(int(layout.Open()), 0);
        ASSERT_TRUE(layout.GetPartList().GetList()->AddPart(LayoutPart(LayoutPart::kBody, Coord(600))));
        LayoutObjectListIter list = layout.GetObjectList(true);
        for (size_t n = 0; n < places.size(); ++n) {
            LayoutObject object(LayoutObject::kField);
            object.SetFieldSpec(DBFieldSpec(made.occurrences[0], kTextField, 1));
            object.SetNumOfReps(1);
            const auto [top, left] = places[n];
            object.mBoundsRect = CoordRect(Coord(left), Coord(top), Coord(left + 100), Coord(top + 20));
            if (int(n) == hiddenColumn) object.flags |= LayoutObject::kTableColumn | LayoutObject::kLineFromLeft;
            ASSERT_EQ(list.GetList()->Add(object, nullptr), short(n));
        }
        if (stamp) {
            LayoutObject object(LayoutObject::kField);
            object.SetFieldSpec(DBFieldSpec(made.occurrences[0], kStampField, 1));
            object.SetNumOfReps(1);
            object.mBoundsRect = CoordRect(Coord(10), Coord(300), Coord(200), Coord(320));
            ASSERT_EQ(list.GetList()->Add(object, nullptr), short(places.size()));
        }
        ASSERT_EQ(int(layout.Commit(true, nullptr)), 0);
        mWindow = OpenWindow(*mFile);
        ASSERT_NE(mWindow, nullptr);
        mFocus = new ActiveObjectBase(*mWindow);
        mWindow->SetActiveObject(mFocus);
        mWindow->GetDataEntryModel().GotoRow(HBSerialKey<9>(1));
    }

    HBSerialKey<5> mOccurrence{std::in_place, 0};
    QXFileUser* mFile = nullptr;
    TestWindow* mWindow = nullptr;
    ActiveObjectBase* mFocus = nullptr;
};

TEST_F(DataEntryCopyTest, CopiesCellsAndRecordsAsTabSeparatedText) {
    // Placed out of reading order in the list; the middle one is a hidden column.
    Build({u"a\tb", u"c\rd", u"e"}, {{50, 10}, {10, 200}, {10, 10}}, 1);
    DataEntryModel& model = mWindow->GetDataEntryModel();
    Text one;
    ASSERT_EQ(int(model.CopyRecord(false, one)), 0);
    EXPECT_EQ(Chars(one), u"a b\ta b");
    // Appended to what the text holds; the current record only moves with the window.
    mWindow->GetDataEntryModel().GotoRow(HBSerialKey<9>(2));
    ASSERT_EQ(int(model.CopyRecord(false, one)), 0);
    EXPECT_EQ(Chars(one), u"a b\ta bc\vd\tc\vd");
    Text all;
    ASSERT_EQ(int(model.CopyRecord(true, all)), 0);
    EXPECT_EQ(Chars(all), u"a b\ta b\rc\vd\tc\vd\re\te");
}

// A field, a field showing three repetitions and a text with a merge field, in reading
// order: the repetitions share one cell, joined by group separators.
TEST_F(DataEntryCopyTest, CopiesRepetitionsInOneCellAndMergeFields) {
    FileSpec spec;
    spec.records = {1};
    const MadeFile made = Make("Copy.qx7", spec);
    {
        HBFile storage(PathOf("Copy.qx7"));
        ASSERT_TRUE(storage.Open(File::kReadWritePermission));
        DBField::FieldDefinition definition;
        definition.mFieldType = DBField::kNormal;
        definition.mDataType = kDBText;
        definition.mMaxRepetitions = 3;
        uint8_t bytes[DBField::FieldDefinition::kSize];
        definition.Write(bytes);
        HBPosition field(&storage, MakePath({&kTable, &KCatalog, &KItems, &kRepeatingField}));
        EXPECT_TRUE(field.Put(KType, bytes, uint32_t(sizeof bytes)));
        field.Disassociate();
        EXPECT_TRUE(storage.Close());
    }
    mFile = Open("Copy.qx7");
    ASSERT_NE(mFile, nullptr);
    {
        RefCountedObjPtr<DBFieldCatalog> fields = mFile->GetFieldCatalog(kTable);
        DBTransaction transaction;
        DBRecordCursor cursor(*mFile, kTable, HBSerialKey<9>(1));
        const std::pair<const HBSerialKey<5>*, short> cells[] = {
            {&kTextField, 1}, {&kRepeatingField, 1}, {&kRepeatingField, 2}, {&kRepeatingField, 3}};
        const char* texts[] = {"v", "r1", "r2", "r3"};
        for (size_t n = 0; n < 4; ++n) {
            DBField field(*fields, *cells[n].first);
            DBData value;
            ASSERT_EQ(int(value.SetAsText(std::string(texts[n]), mFile->GetLocale(), kDBText)), 0);
            ASSERT_EQ(int(cursor.PutData(transaction, value, DBFieldSpec(kTable, *cells[n].first, cells[n].second),
                                         field, nullptr, false)),
                      0);
        }
        ASSERT_EQ(int(transaction.Commit(nullptr, false, false)), 0);
    }
    QXLayout layout(mFile->GetLayoutCatalog(), made.layouts[0]);
    ASSERT_EQ(int(layout.Open()), 0);
    ASSERT_TRUE(layout.GetPartList().GetList()->AddPart(LayoutPart(LayoutPart::kBody, Coord(600))));
    LayoutObjectListIter list = layout.GetObjectList(true);
    LayoutObject text(LayoutObject::kText);
    text.mBoundsRect = CoordRect(Coord(300), Coord(10), Coord(400), Coord(30));
    text.SetTextFlags(LayoutObject::kTextMergeFields);
    ASSERT_EQ(list.GetList()->Add(text, nullptr), 0);
    {
        DBData merge;
        ASSERT_EQ(int(merge.SetAsText(MergeFieldText(DBFieldSpec(made.occurrences[0], kTextField, 1)),
                                      Locale(Locale::kEnglish), kDBText)),
                  0);
        ASSERT_EQ(int(list.GetList()->GetObjPtr(0)->SaveData(list, merge)), 0);
    }
    LayoutObject repeating(LayoutObject::kField);
    repeating.SetFieldSpec(DBFieldSpec(made.occurrences[0], kRepeatingField, 1));
    repeating.SetNumOfReps(3);
    repeating.mBoundsRect = CoordRect(Coord(150), Coord(10), Coord(250), Coord(70));
    ASSERT_EQ(list.GetList()->Add(repeating, nullptr), 1);
    LayoutObject plain(LayoutObject::kField);
    plain.SetFieldSpec(DBFieldSpec(made.occurrences[0], kTextField, 1));
    plain.SetNumOfReps(1);
    plain.mBoundsRect = CoordRect(Coord(10), Coord(10), Coord(110), Coord(30));
    ASSERT_EQ(list.GetList()->Add(plain, nullptr), 2);
    ASSERT_EQ(int(layout.Commit(true, nullptr)), 0);
    mWindow = OpenWindow(*mFile);
    ASSERT_NE(mWindow, nullptr);
    mWindow->GetDataEntryModel().GotoRow(HBSerialKey<9>(1));
    Text copied;
    ASSERT_EQ(int(mWindow->GetDataEntryModel().CopyRecord(false, copied)), 0);
    EXPECT_EQ(Chars(copied), u"v\tr1\u001Dr2\u001Dr3\tv");
}

// In find mode the current find request is copied, its criteria as typed.
TEST_F(DataEntryCopyTest, FindModeCopiesTheCurrentRequest) {
    Build({u"a"}, {{10, 10}, {40, 10}});
    DataEntryModel& model = mWindow->GetDataEntryModel();
    mWindow->SetUserModeQuietly(QXWindowModel::kFindMode);
    ASSERT_NE(model.GetRequestCursor(), nullptr);
    if (!model.GetCursor()->RowExists()) {
        ASSERT_EQ(int(model.CreateRow(false, false, false, false)), 0);
    }
    RefCountedObjPtr<DBFieldCatalog> fields = mFile->GetFieldCatalog(kTable);
    DBField field(*fields, kTextField);
    DBData value;
    ASSERT_EQ(int(value.SetAsText(std::string("=x\ty"), mFile->GetLocale(), kDBText)), 0);
    ASSERT_EQ(int(model.GetCursor()->PutData(mWindow->GetTransaction(), value,
                                             DBFieldSpec(mOccurrence, kTextField, 1), field, nullptr, true)),
              0);
    Text copied;
    ASSERT_EQ(int(model.CopyRecord(false, copied)), 0);
    EXPECT_EQ(Chars(copied), u"=x y\t=x y");
}

// The user name is the session's up to its first U+E000; the time pastes with its date
// into a timestamp field, alone into a text field, and the date alone.
TEST_F(DataEntryCopyTest, PasteUserNameAndTime) {
    Build({u"one"}, {{10, 10}}, -1, true);
    DataEntryModel& model = mWindow->GetDataEntryModel();
    DBSession* session = mFile->GetSession();
    ASSERT_NE(session, nullptr);
    session->SetSessionName(ValueTest::U(u"Kim\uE000host"));
    ASSERT_EQ(int(mFocus->EnterObject(0, 1, 0, true, nullptr)), 0);
    ASSERT_EQ(int(model.PasteCurrentUserName()), 0);
    EXPECT_EQ(Chars(*mFocus->GetText()), u"oneKim");
    ASSERT_EQ(int(mFocus->ExitObject(false)), 0);
    ASSERT_EQ(int(mFocus->EnterObject(0, 1, 0, true, nullptr)), 0);
    ASSERT_EQ(int(mFocus->DoSelectAll()), 0);
    ASSERT_EQ(int(model.PasteCurrentTime()), 0);
    const std::u16string time = Chars(*mFocus->GetText());
    ASSERT_EQ(int(mFocus->DoSelectAll()), 0);
    ASSERT_EQ(int(model.PasteCurrentDate()), 0);
    const std::u16string date = Chars(*mFocus->GetText());
    ASSERT_EQ(int(mFocus->ExitObject(false)), 0);
    EXPECT_NE(date.find(u'/'), std::u16string::npos) << std::string(date.begin(), date.end());
    EXPECT_EQ(date.find(u':'), std::u16string::npos) << std::string(date.begin(), date.end());
    ASSERT_EQ(int(mFocus->EnterObject(1, 1, 0, true, nullptr)), 0);
    ASSERT_EQ(int(model.PasteCurrentTime()), 0);
    const std::u16string stamp = Chars(*mFocus->GetText());
    ASSERT_EQ(int(mFocus->ExitRow(false, true)), 0);
    EXPECT_NE(time.find(u':'), std::u16string::npos) << std::string(time.begin(), time.end());
    EXPECT_EQ(time.find(u'/'), std::u16string::npos) << std::string(time.begin(), time.end());
    EXPECT_NE(stamp.find(u'/'), std::u16string::npos) << std::string(stamp.begin(), stamp.end());
    // The date, a space, then the time of day as the text field shows it.
    const size_t space = stamp.find(u' ');
    ASSERT_NE(space, std::u16string::npos);
    EXPECT_NE(stamp.find(u':', space), std::u16string::npos) << std::string(stamp.begin(), stamp.end());
}

TEST_F(DataEntryCopyTest, ConvertWhiteSpacesMapsOnlyTabsAndReturns) {
    Text text;
    const std::u16string source = u"\t\r\n\v x\t";
    (void)text.Set(reinterpret_cast<const unsigned short*>(source.data()), source.size());
    DataEntryModel::ConvertWhiteSpaces(text);
    EXPECT_EQ(Chars(text), u" \v\n\v x ");
}

TEST_F(DataEntryCopyTest, PasteStepsNeedFocusedTextAndPasteTheVisitedRecord) {
    Build({u"one", u"two"}, {{10, 10}});
    DataEntryModel& model = mWindow->GetDataEntryModel();
    EXPECT_EQ(int(model.PasteCurrentUserName()), 3);
    EXPECT_EQ(int(model.PasteCurrentDate()), 3);
    EXPECT_EQ(int(model.PasteCurrentTime()), 3);
    EXPECT_EQ(int(model.PasteFromLastRecord(false)), 3);
    ASSERT_EQ(int(mFocus->EnterObject(0, 1, 0, true, nullptr)), 0);
    // No record visited before this one: nothing changes.
    EXPECT_EQ(int(model.PasteFromLastRecord(false)), 0);
    EXPECT_EQ(Chars(*mFocus->GetText()), u"one");
    EXPECT_FALSE(mFocus->mFieldModified);
    // Record 2 visited, then record 1: record 2's value goes in at the selection.
    DBTableProxy* proxy = mFile->GetTableProxy(kTable);
    ASSERT_NE(proxy, nullptr);
    HBSerialKey<9> previous{std::in_place, 0};
    (void)proxy->SetNextVisitedRow(HBSerialKey<9>(2), previous);
    ASSERT_EQ(int(model.PasteFromLastRecord(false)), 0);
    EXPECT_EQ(Chars(*mFocus->GetText()), u"onetwo");
    EXPECT_TRUE(mFocus->mFieldModified);
    ASSERT_EQ(int(mFocus->ExitRow(false, true)), 0);
}

}  // namespace
}  // namespace Quarn::UserModelTest
