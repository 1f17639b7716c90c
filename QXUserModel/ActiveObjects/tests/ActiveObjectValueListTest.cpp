// The focused field's value list on real lists of a real file: the items the field's
// text selects, the Other and Edit items after the list's own, values put in and taken
// out of the text; and the focused object's record of a saved session, written and
// restored into the window, whole, partial or damaged.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/ValueLists/DBValueList.h"
#include "DBEngine/ValueLists/DBValueListIterPtr.h"
#include "DBEngine/ValueLists/tests/StoredValueLists.h"
#include "DBEngine/Values/DBData.h"
#include "DBEngine/Values/tests/ValueTestSupport.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXLayout/Layouts/LayoutParts.h"
#include "QXUserModel/DataEntry/DataEntryModel.h"
#include "QXUserModel/tests/UserModelFixture.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/Text.h"

namespace Quarn::UserModelTest {
namespace {

std::string Chars(const Text& text) {
    std::string out;
    for (char16_t c : ValueTest::Chars(text)) out.push_back(c < 128 ? char(c) : '?');
    return out;
}

// The layout's objects, all on the text field: how each shows it, its list and flags.
enum : short { kChecks, kChecksOther, kEditCustom, kBothCustom, kEditField, kBothField, kPlain, kObjects };
struct ObjectMade {
    uint8_t display;  // 0 edit box, 3 check boxes
    bool fieldList;
    uint16_t flags;
};
const ObjectMade kLayoutObjects[kObjects] = {
    {3, false, 0}, {3, false, 0x1}, {0, false, 0x8}, {0, false, 0x9}, {0, true, 0x8}, {0, true, 0x9}, {0, false, 0},
};

class ActiveObjectValueListTest : public UserModelFiles {
protected:
    void Build() {
        FileSpec spec;
        spec.records = {1, 2};
        MadeFile made = Make("Lists.qx7", spec);
        mOccurrence = made.occurrences[0];
        mFile = Open("Lists.qx7");
        ASSERT_NE(mFile, nullptr);
        const HBSerialKey<5> custom = ValueListTest::StoreValueList(*mFile, u"Letters", {}, u"A\rB\rC");
        ASSERT_NE(custom, KUnknown);
        ValueListTest::StoredDefinition byField;
        byField.type = DBValueList::kFieldValues;
        byField.table = mOccurrence.GetSerialKeyValue();
        byField.field = 1;
        const HBSerialKey<5> values = ValueListTest::StoreValueList(*mFile, u"Values", byField);
        ASSERT_NE(values, KUnknown);

        QXLayout layout(mFile->GetLayoutCatalog(), made.layouts[0]);
        ASSERT_EQ(int(layout.Open()), 0);
        ASSERT_TRUE(layout.GetPartList().GetList()->AddPart(LayoutPart(LayoutPart::kBody, Coord(600))));
        LayoutObjectListIter list = layout.GetObjectList(true);
        for (int i = 0; i < kObjects; ++i) {
            LayoutObject object(LayoutObject::kField);
            object.SetFieldSpec(DBFieldSpec(mOccurrence, kTextField, 1));
            object.SetNumOfReps(1);
            object.SetDisplayType(kLayoutObjects[i].display);
            object.SetFieldFlags(kLayoutObjects[i].flags);
            ASSERT_TRUE(object.SetValueListKey(kLayoutObjects[i].fieldList ? values : custom));
            object.mBoundsRect = CoordRect(Coord(10), Coord(10 + 30 * i), Coord(110), Coord(30 + 30 * i));
            ASSERT_GE(list.GetList()->Add(object, nullptr), 0);
        }
        ASSERT_EQ(int(layout.Commit(true, nullptr)), 0);
        mWindow = OpenWindow(*mFile);
        ASSERT_NE(mWindow, nullptr);
        mFocus = new ActiveObjectBase(*mWindow);
        mWindow->SetActiveObject(mFocus);
        mWindow->GetDataEntryModel().GotoRow(HBSerialKey<9>(1));
    }
    void Enter(short object) { ASSERT_EQ(int(mFocus->EnterObject(object, 1, 0, true, nullptr)), 0); }
    void SetText(const std::string& text, unsigned long start = ~0ul, unsigned long end = ~0ul) {
        const std::u16string units(text.begin(), text.end());
        Text& now = *mFocus->GetText();
        (void)now.Set(reinterpret_cast<const unsigned short*>(units.data()), units.size());
        now.SetSelection(start == ~0ul ? units.size() : start, end == ~0ul ? (start == ~0ul ? units.size() : start) : end);
    }
    std::vector<long long> Selection() {
        std::vector<long long> positions = {99};
        const bool any = mFocus->FindValueListSelection(positions);
        EXPECT_EQ(any, !positions.empty());
        return positions;
    }
    DBData Value(const char* text) {
        DBData value;
        EXPECT_EQ(int(value.SetAsText(U(text), mFile->GetLocale(), kDBText)), 0);
        return value;
    }
    // What the record holds, read outside any data-access scope (the text being typed
    // answers only inside one).
    std::string Stored() {
        DBData stored;
        const DBFieldSpec spec(kTable, kTextField, 1);
        const DBCursor* cursor = mWindow->GetCursor();
        EXPECT_NE(cursor, nullptr);
        if (!cursor) return "";
        EXPECT_EQ(int(cursor->GetData(stored, spec, DBField(*mFile, spec), 0xffff, 0xffff)), 0);
        return Chars(stored.GetAsText());
    }

    QXFileUser* mFile = nullptr;
    TestWindow* mWindow = nullptr;
    ActiveObjectBase* mFocus = nullptr;
    HBSerialKey<5> mOccurrence{std::in_place, 0};
};

TEST_F(ActiveObjectValueListTest, TextSelectsItemsAndTheOtherItem) {
    Build();
    Enter(kChecks);
    ASSERT_NE(mFocus->GetValueList(), nullptr);
    ASSERT_TRUE(mFocus->HasValueListIter());
    EXPECT_EQ(mFocus->GetValueListIter()->Get()->GetCount(), 3u);
    struct Case {
        short object;
        const char* text;
        std::vector<long long> positions;
    };
    const Case cases[] = {
        {kChecks, "A\rC", {0, 2}},
        {kChecks, "A\rX", {0}},
        {kChecks, "", {}},
        {kChecks, "A\r\rC", {0, 2}},
        {kChecks, "C\nA\rC", {2, 0, 2}},
        {kChecksOther, "A\rX", {0, 3}},
        {kChecksOther, "X\rY", {3}},
        {kChecksOther, "B", {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.object) + " " + c.text);
        Enter(c.object);
        SetText(c.text);
        EXPECT_EQ(Selection(), c.positions);
    }
    // The items by position, primary and shown.
    Enter(kPlain);
    const char* letters[] = {"A", "B", "C"};
    for (long i = 0; i < 3; ++i) {
        DBData item;
        bool other = true, edit = true;
        ASSERT_TRUE(mFocus->GetValueListItem(i, item, other, edit, i != 1));
        EXPECT_FALSE(other || edit);
        EXPECT_EQ(Chars(item.GetAsText()), letters[i]);
    }
}

TEST_F(ActiveObjectValueListTest, OtherAndEditItemsFollowTheList) {
    Build();
    struct Case {
        short object;
        long offset;  // from the list's item count
        bool other, edit;
    };
    const Case cases[] = {
        {kBothCustom, 0, true, false},  {kBothCustom, 1, false, true},  {kBothCustom, 2, false, false},
        {kEditCustom, 0, false, true},  {kEditCustom, 1, false, false}, {kChecksOther, 0, true, false},
        {kChecksOther, 1, false, false}, {kChecks, 0, false, false},
        // A list of a field's values cannot be edited.
        {kEditField, 0, false, false},  {kBothField, 0, true, false},  {kBothField, 1, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.object) + " +" + std::to_string(c.offset));
        Enter(c.object);
        ASSERT_NE(mFocus->GetValueList(), nullptr);
        ASSERT_TRUE(mFocus->HasValueListIter());
        const long count = long(mFocus->GetValueListIter()->Get()->GetCount());
        if (!kLayoutObjects[c.object].fieldList) {
            EXPECT_EQ(count, 3);
        }
        bool other = !c.other, edit = !c.edit;
        EXPECT_TRUE(mFocus->TestValueListOtherItems(count + c.offset, other, edit));
        EXPECT_EQ(other, c.other);
        EXPECT_EQ(edit, c.edit);
        // The item getter leaves the value alone for them; past them there is no item.
        DBData item = Value("kept");
        EXPECT_EQ(mFocus->GetValueListItem(count + c.offset, item, other, edit, true), c.other || c.edit);
        EXPECT_EQ(Chars(item.GetAsText()), "kept");
    }
    // Nothing focused: no list, no iterator, no items.
    ASSERT_EQ(int(mFocus->ExitObject(false)), 0);
    bool other = true, edit = true;
    EXPECT_FALSE(mFocus->TestValueListOtherItems(0, other, edit));
    EXPECT_FALSE(other || edit);
    std::vector<long long> positions;
    EXPECT_FALSE(mFocus->FindValueListSelection(positions));
}

TEST_F(ActiveObjectValueListTest, PutValuesInAndTakeThemOut) {
    Build();
    struct Case {
        const char* before;
        unsigned long caret;  // ~0: at the end
        const char* value;
        int mode;  // 0 take out, 1 append, 2 insert, 3 replace
        const char* after;
    };
    const Case cases[] = {
        {"A", ~0ul, "B", 1, "A\rB"},
        {"A\r", ~0ul, "B", 1, "A\rB"},
        {"A\n", ~0ul, "B", 1, "A\nB"},
        {"", ~0ul, "B", 1, "B"},
        {"A\rC", 0, "B", 1, "A\rC\rB"},
        {"AC", 1, "B", 2, "A\rB\rC"},
        {"AC", 0, "B", 2, "B\rAC"},
        {"A\r", 2, "B", 2, "A\rB"},
        {"A\rC", ~0ul, "B", 3, "B"},
        {"A\rB\rC", ~0ul, "B", 0, "A\rC"},
        {"A\rB\rC", ~0ul, "C", 0, "A\rB"},
        {"A\rB\rC", ~0ul, "A", 0, "B\rC"},
        {"B", ~0ul, "B", 0, ""},
        {"A\rC", ~0ul, "B", 0, "A\rC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.before) + " " + c.value + " " + std::to_string(c.mode));
        Enter(kPlain);
        ASSERT_NE(mFocus->GetValueList(), nullptr);
        SetText(c.before, c.caret);
        mFocus->PutValueListEntry(Value(c.value), c.mode == 3, c.mode == 1, c.mode == 2);
        EXPECT_EQ(Chars(*mFocus->GetText()), c.after);
        EXPECT_TRUE(mFocus->mFieldModified);
        // The list is made anew at its next use.
        EXPECT_EQ(mFocus->mValueList, nullptr);
        ASSERT_EQ(int(mFocus->ExitObject(false)), 0);
    }
    EXPECT_TRUE(mSession->mErrors.empty());
    // A check box saves the value at once.
    Enter(kChecks);
    SetText("");
    mFocus->PutValueListEntry(Value("C"), false, true, false);
    EXPECT_FALSE(mFocus->mFieldModified);
    EXPECT_EQ(Stored(), "C");
    mFocus->PutValueListEntry(Value("A"), false, true, false);
    EXPECT_EQ(Stored(), "C\rA");
    (void)mFocus->GetValueList();
    mFocus->PutValueListEntry(Value("C"), false, false, false);
    EXPECT_EQ(Stored(), "A");
}

TEST_F(ActiveObjectValueListTest, RefusedChangeLeavesTextAndTellsTheSession) {
    Build();
    // A second window holds the record: this one cannot take it for a change.
    TestWindow* other = OpenWindow(*mFile);
    ASSERT_NE(other, nullptr);
    auto* holder = new ActiveObjectBase(*other);
    other->SetActiveObject(holder);
    other->GetDataEntryModel().GotoRow(HBSerialKey<9>(1));
    ASSERT_EQ(int(holder->EnterObject(kPlain, 1, 0, true, nullptr)), 0);
    ASSERT_EQ(int(holder->GrabWriteAccess(false, true)), 0);
    Enter(kPlain);
    SetText("A");
    mFocus->PutValueListEntry(Value("B"), false, true, false);
    EXPECT_EQ(Chars(*mFocus->GetText()), "A");
    EXPECT_FALSE(mFocus->mFieldModified);
    ASSERT_EQ(mSession->mErrors.size(), 1u);
    EXPECT_EQ(mSession->mErrors[0], 301);
}

// ---- the saved session ----

std::string Save(ActiveObjectBase& focus) {
    std::ostringstream out(std::ios::binary);
    SwapOStream stream(out);
    focus.SaveForHibernation(stream);
    return out.str();
}

DBError Restore(ActiveObjectBase& focus, const std::string& bytes, bool enter, std::istringstream* reuse = nullptr) {
    std::istringstream in(bytes, std::ios::binary);
    SwapIStream stream(reuse ? *reuse : in);
    return focus.RestoreFromHibernation(enter, stream);
}

TEST_F(ActiveObjectValueListTest, SavedRecordRestoresObjectSelectionAndUnsavedText) {
    Build();
    // Nothing focused: one byte.
    EXPECT_EQ(Save(*mFocus), std::string(1, '\0'));

    // An unsaved edit of a text field.
    Enter(kPlain);
    ASSERT_EQ(int(mFocus->GrabWriteAccess(false, true)), 0);
    SetText("Draft", 1, 3);
    mFocus->mFieldModified = true;
    const std::string record = Save(*mFocus);
    ASSERT_GE(record.size(), 22u);
    EXPECT_EQ(uint8_t(record[0]), uint8_t(ActiveObjectBase::kTextField));
    EXPECT_EQ(record.substr(1, 2), std::string("\x00\x06", 2));  // the object
    EXPECT_EQ(record.substr(3, 2), std::string("\x00\x01", 2));  // the repetition
    EXPECT_EQ(record.substr(5, 8), std::string(8, '\0'));        // no portal row
    EXPECT_EQ(uint8_t(record[13]), 1);                          // text
    EXPECT_EQ(record.substr(14, 8), std::string("\x00\x00\x00\x01\x00\x00\x00\x03", 8));
    EXPECT_EQ(size_t(uint8_t(record[22])) + 23, record.size());  // the value key, whole
    ASSERT_EQ(int(mFocus->ExitRow(false, true)), 0);

    // Restored into a fresh focus of the window: the edit is back, unsaved.
    auto* restored = new ActiveObjectBase(*mWindow);
    mWindow->SetActiveObject(restored);
    mFocus = restored;
    ASSERT_EQ(int(Restore(*restored, record, true)), 0);
    EXPECT_EQ(restored->GetKind(), ActiveObjectBase::kTextField);
    EXPECT_EQ(restored->GetObjIndex(), kPlain);
    EXPECT_EQ(Chars(*restored->GetText()), "Draft");
    EXPECT_TRUE(restored->mFieldModified);
    EXPECT_EQ(restored->GetText()->GetSelectionStart(), 1u);
    EXPECT_EQ(restored->GetText()->GetSelectionEnd(), 3u);
    EXPECT_EQ(Stored(), "");
    ASSERT_EQ(int(restored->ExitRow(false, true)), 0);

    // A record whose text was not modified restores the object and selection only.
    Enter(kPlain);
    SetText("", 0, 0);
    const std::string plain = Save(*mFocus);
    EXPECT_EQ(plain.substr(22), std::string("\x02\x01\x00", 3));  // KUnknown: nothing stored
    ASSERT_EQ(int(mFocus->ExitRow(false, true)), 0);
    ASSERT_EQ(int(Restore(*mFocus, plain, true)), 0);
    EXPECT_EQ(mFocus->GetObjIndex(), kPlain);
    EXPECT_FALSE(mFocus->mFieldModified);
    ASSERT_EQ(int(mFocus->ExitRow(false, true)), 0);

    // A check box's unsaved value is saved as it comes back.
    Enter(kChecks);
    ASSERT_EQ(int(mFocus->GrabWriteAccess(false, true)), 0);
    SetText("B");
    mFocus->mFieldModified = true;
    const std::string checks = Save(*mFocus);
    ASSERT_EQ(int(mFocus->ExitRow(false, true)), 0);
    ASSERT_EQ(int(Restore(*mFocus, checks, true)), 0);
    EXPECT_EQ(mFocus->GetKind(), ActiveObjectBase::kCheckField);
    EXPECT_FALSE(mFocus->mFieldModified);
    EXPECT_EQ(Stored(), "B");
    ASSERT_EQ(int(mFocus->ExitRow(false, true)), 0);

    // Without enter one record is consumed and nothing changes: the next one is read.
    std::istringstream both(plain + checks, std::ios::binary);
    SwapIStream stream(both);
    ASSERT_EQ(int(mFocus->RestoreFromHibernation(false, stream)), 0);
    EXPECT_EQ(mFocus->GetKind(), ActiveObjectBase::kNone);
    EXPECT_FALSE(mFocus->HasEnteredRow());
    ASSERT_EQ(int(mFocus->RestoreFromHibernation(true, stream)), 0);
    EXPECT_EQ(mFocus->GetObjIndex(), kChecks);
    ASSERT_EQ(int(mFocus->ExitRow(false, true)), 0);
}

TEST_F(ActiveObjectValueListTest, DamagedSavedRecordRestoresNothingOrWhatStillHolds) {
    Build();
    Enter(kPlain);
    SetText("abc", 1, 2);
    const std::string record = Save(*mFocus);
    ASSERT_EQ(int(mFocus->ExitRow(false, true)), 0);
    // Cut anywhere: nothing is entered, nothing reported.
    for (size_t cut = 1; cut < record.size(); ++cut) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(int(Restore(*mFocus, record.substr(0, cut), true)), 0);
        EXPECT_FALSE(mFocus->HasEnteredRow());
    }
    // A value key longer than a key's room fails the record.
    std::string longKey = record.substr(0, 22) + char(40) + std::string(40, '\x01');
    EXPECT_EQ(int(Restore(*mFocus, longKey, true)), 0);
    EXPECT_FALSE(mFocus->HasEnteredRow());
    // A kind the focus does not have restores nothing.
    std::string kind = record;
    kind[0] = char(42);
    EXPECT_EQ(int(Restore(*mFocus, kind, true)), 0);
    EXPECT_FALSE(mFocus->HasEnteredRow());
    // Positions past the text are cut to it; a key that names nothing stored loads nothing.
    std::string wide = record.substr(0, 14) + std::string("\x7f\xff\xff\xff\xff\xff\xff\xff", 8) +
                       std::string("\x03\x02\x07\x01", 4);
    ASSERT_EQ(int(Restore(*mFocus, wide, true)), 0);
    ASSERT_EQ(mFocus->GetKind(), ActiveObjectBase::kTextField);
    const unsigned long length = mFocus->GetText()->GetLength();
    EXPECT_LE(mFocus->GetText()->GetSelectionStart(), length);
    EXPECT_LE(mFocus->GetText()->GetSelectionEnd(), length);
    ASSERT_EQ(int(mFocus->ExitRow(false, true)), 0);
    // An object that is gone leaves the row entered with the error of entering it.
    std::string gone = record;
    gone[1] = char(0x01);
    gone[2] = char(0x00);
    EXPECT_EQ(int(Restore(*mFocus, gone, true)), 3);
    EXPECT_TRUE(mFocus->HasEnteredRow());
    EXPECT_EQ(mFocus->GetKind(), ActiveObjectBase::kRow);
}

}  // namespace
}  // namespace Quarn::UserModelTest
