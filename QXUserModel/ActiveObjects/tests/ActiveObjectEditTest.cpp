// Editing the focused field on a real file, typed as the shell's text view types: through
// InsertData and DeleteSelection on an object in focus that records its hooks. Typing
// undo and redo, abandoned changes, fields that store a choice at once, styled and plain
// paste, cut and copy through the session's clipboard, a container copied from a file
// that closed, and edits refused for want of write access.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Schema/DBLibrary.h"
#include "DBEngine/Values/DBBinaryData.h"
#include "DBEngine/Values/DBData.h"
#include "DBEngine/Values/tests/ValueTestSupport.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXLayout/Layouts/LayoutParts.h"
#include "QXUserModel/DataEntry/DataEntryModel.h"
#include "QXUserModel/DataEntry/UndoManager.h"
#include "QXUserModel/tests/UserModelFixture.h"
#include "Support/Text/Text.h"

namespace Quarn::UserModelTest {
namespace {

// The overrides record the hook's name and don't call the base versions, so a test can tell from
// mHooks whether an edit was saved at once. The list grows until a test clears it.
class EditFocus : public ActiveObjectBase {
public:
    using ActiveObjectBase::ActiveObjectBase;
    void OnLoadField() override { mHooks.push_back("load"); }
    void OnSaveField() override { mHooks.push_back("save"); }
    void FinishInput() override { mHooks.push_back("finish"); }
    // Counts since mHooks was last cleared, so clear it first when a single action is being
    // measured. The cast lets the result be compared with plain int literals.
    int Count(const std::string& hook) const { return int(std::count(mHooks.begin(), mHooks.end(), hook)); }
    std::vector<std::string> mHooks;
};

// Narrows the UTF-16 units to bytes so that failures print readably. A unit of 128 or above
// becomes '?', so two texts that differ only in such units compare equal here: keep test strings
// ASCII.
std::string Chars(const Text& text) {
    std::string out;
    for (char16_t c : ValueTest::Chars(text)) out.push_back(c < 128 ? char(c) : '?');
    return out;
}

// Widens each char to one UTF-16 unit without decoding, so it suits ASCII only: a two-byte UTF-8
// character would become two units.
Text MakeText(const std::string& chars) {
    std::u16string units(chars.begin(), chars.end());
    Text text;
    (void)text.Set(reinterpret_cast<const unsigned short*>(units.data()), units.size());
    return text;
}

// Sets the face bit together with its mask bit. Tests read the result back through mFace, where
// plain text gives 0.
CharacterStyle Bold() {
    CharacterStyle style;
    style.mFace = CharacterStyle::kFaceBold;
    style.mMask.mBits = CharacterStyle::kMaskBold;
    return style;
}

// The layout's objects: the text field as an edit box, a pop-up and a check box, and the
// container field.
enum : short { kEditBox = 0, kPopup = 1, kCheckBox = 2, kContainerBox = 3 };

// A test calls Build first: until then the file, window and focus pointers are null. Build makes
// the file and its layout, and OpenOn gives it a window with a recording focus placed on a record.
class ActiveObjectEditTest : public UserModelFiles {
protected:
    // The second session has its own user and window on the fixture's file, so it is let go before
    // the base class tears down. In tests that never made one, the reset does nothing.
    void TearDown() override {
        mOther.reset();
        UserModelFiles::TearDown();
    }
    // Takes the spec by value because it overwrites records and containerField; other settings,
    // such as textOptions, stay as the caller gave them. A failed ASSERT here returns from Build
    // alone and the test body carries on, so look at the first failure reported.
    void Build(FileSpec spec) {
        // Containers are stored in their table's library.
        DBLibrary::InstallContainerLibrary();
        // Two records, so that a container copied from record 1 can be pasted into record 2.
        spec.records = {1, 2};
        spec.containerField = true;
        MadeFile made = Make("Edit.qx7", spec);
        mFile = Open("Edit.qx7");
        ASSERT_NE(mFile, nullptr);
        // The layout is filled and committed before OpenOn creates the window, so the window finds
        // the objects already in place.
        QXLayout layout(mFile->GetLayoutCatalog(), made.layouts[0]);
        ASSERT_EQ(int(layout.Open()), 0);
        ASSERT_TRUE(layout.GetPartList().GetList()->AddPart(LayoutPart(LayoutPart::kBody, Coord(600))));
        LayoutObjectListIter list = layout.GetObjectList(true);
        // The row order gives the object numbers that EnterObject takes, so it must match the enum
        // above: the text field with display types 0, 2 and 3, then the container field. A new
        // object goes at the end of both.
        const struct {
            const HBSerialKey<5>* field;
            uint8_t display;
        } objects[] = {{&kTextField, 0}, {&kTextField, 2}, {&kTextField, 3}, {&kPictureField, 0}};
        // Objects are 20 high and 30 apart, so tops of 10, 40, 70 and 100 leave a gap of 10
        // between them, and the last ends at 120, well inside the body part of 600.
        int top = 10;
        for (const auto& [field, display] : objects) {
            LayoutObject object(LayoutObject::kField);
            object.SetFieldSpec(DBFieldSpec(made.occurrences[0], *field, 1));
            object.SetNumOfReps(1);
            object.SetDisplayType(display);
            object.mBoundsRect = CoordRect(Coord(10), Coord(top), Coord(110), Coord(top + 20));
            top += 30;
            ASSERT_GE(list.GetList()->Add(object, nullptr), 0);
        }
        ASSERT_EQ(int(layout.Commit(true, nullptr)), 0);
        OpenOn(1);
    }
    // Replaces mWindow and mFocus with new ones on the file now in mFile. It is called again after
    // a file was closed and reopened, when the old pointers must no longer be used.
    void OpenOn(uint64_t record) {
        mWindow = OpenWindow(*mFile);
        ASSERT_NE(mWindow, nullptr);
        // The new object is handed to the window through SetActiveObject; the fixture never
        // deletes it.
        mFocus = new EditFocus(*mWindow);
        mWindow->SetActiveObject(mFocus);
        mWindow->GetDataEntryModel().GotoRow(HBSerialKey<9>(record));
    }
    // Types each character as a keystroke.
    void Type(const std::string& chars) {
        // One InsertData call per character, as separate keys would make, so Type("abc") also
        // tests that three calls join into one undo state. A refused key ends the loop at once.
        for (char c : chars) {
            const unistring one = U(std::string(1, c));
            DBData key;
            ASSERT_EQ(int(key.SetAsText(one, Locale(Locale::kSystem), kDBText)), 0);
            ASSERT_EQ(int(mFocus->InsertData(kUndoTyping, key, false)), 0);
        }
    }
    // The value the record holds (the window's edit included), read outside any data-access
    // scope: the text being typed does not answer for it.
    std::string Stored() {
        DBData stored;
        const DBFieldSpec spec(kTable, kTextField, 1);
        const DBCursor* cursor = mWindow->GetCursor();
        // ASSERT can't be used in a function that returns a value, so the null check is repeated
        // by hand to avoid reading through a null cursor.
        EXPECT_NE(cursor, nullptr);
        if (!cursor) return "";
        EXPECT_EQ(int(cursor->GetData(stored, spec, DBField(*mFile, spec), 0xffff, 0xffff)), 0);
        return Chars(stored.GetAsText());
    }
    // Reads the focused text object, where Stored reads the record: the two differ while typing is
    // unsaved. The pointer isn't checked, so a field with a text object must be in focus.
    std::string Shown() { return Chars(*mFocus->GetTextObj()); }
    UndoManager& Undo() { return mWindow->GetUndoManager(); }

    QXFileUser* mFile = nullptr;
    TestWindow* mWindow = nullptr;
    EditFocus* mFocus = nullptr;
    // Stays null except in the test where a second session holds the record.
    std::unique_ptr<TestSession> mOther;
};

// Checks where one typing state ends and the next begins, then walks the chain to both ends and
// past them.
TEST_F(ActiveObjectEditTest, TypingIsOneUndoStateUntilTheSelectionMoves) {
    Build(FileSpec());
    ASSERT_EQ(int(mFocus->EnterObject(kEditBox, 1, 0, true, nullptr)), 0);
    Type("abc");
    EXPECT_EQ(Shown(), "abc");
    EXPECT_EQ(mFocus->GetTextObj()->GetSelectionStart(), 3u);
    EXPECT_EQ(Undo().GetChainSize(), 1u);
    EXPECT_EQ(mWindow->GetUndoOperation(), kUndoTyping);
    EXPECT_TRUE(mFocus->mFieldModified);
    EXPECT_TRUE(mFocus->mFlags & ActiveObjectBase::kFlagWriteAccess);
    // Typing into an edit box stores nothing until the field is left.
    EXPECT_EQ(Stored(), "");
    // Moving the caret closes the typing state, so the next key opens a second one although it is
    // also typing. With the caret at 1, "X" goes between "a" and "bc".
    mFocus->DoSetSelection(1, 1);
    Type("X");
    EXPECT_EQ(Shown(), "aXbc");
    EXPECT_EQ(Undo().GetChainSize(), 2u);

    // The chain holds the steps "" to "abc" and "abc" to "aXbc". The third row in each direction
    // has nothing left to take: CanUndo must say so, and DoUndo, called all the same, must leave
    // the text alone.
    const struct {
        UndoManager::UndoDirection direction;
        bool can;
        const char* shown;
    } steps[] = {
        {UndoManager::kUndo, true, "abc"}, {UndoManager::kUndo, true, ""},     {UndoManager::kUndo, false, ""},
        {UndoManager::kRedo, true, "abc"}, {UndoManager::kRedo, true, "aXbc"}, {UndoManager::kRedo, false, "aXbc"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.shown);
        // Asked before DoUndo, since the expected answer is about the step to be taken and not the
        // one after it.
        EXPECT_EQ(mFocus->CanUndo(step.direction), step.can);
        mFocus->DoUndo(step.direction, true);
        EXPECT_EQ(Shown(), step.shown);
    }
    // Typing after an undo drops the redo; the undo put the caret back where it was.
    mFocus->DoUndo(UndoManager::kUndo, true);
    // The redo loop ended on "aXbc" and the undo went back to "abc" with the caret at 1, so "!"
    // gives "a!bc". Had the caret gone to the end, the text would be "abc!".
    Type("!");
    EXPECT_EQ(Shown(), "a!bc");
    EXPECT_FALSE(mFocus->CanUndo(UndoManager::kRedo));
    ASSERT_EQ(int(mFocus->ExitObject(true)), 0);
    EXPECT_EQ(Stored(), "a!bc");
    // Leaving the field ends its typing undo.
    EXPECT_EQ(Undo().GetChainSize(), 0u);
}

// Opens the modify bracket directly, to reach the branch where a change is begun and then given
// up. The change is undone and the earlier typing state goes with it, yet the typed text still
// counts as unsaved.
TEST_F(ActiveObjectEditTest, AbandonedChangeRestoresTheTextAndEmptiesTheChain) {
    Build(FileSpec());
    ASSERT_EQ(int(mFocus->EnterObject(kEditBox, 1, 0, true, nullptr)), 0);
    Type("keep");
    mFocus->DoSetSelection(0, 2);
    // The bracket is opened before the text is touched, so that the state to return to is "keep"
    // and not the "ep" left by the erase.
    ASSERT_EQ(int(mFocus->BeginModify(kUndoDelete)), 0);
    (void)mFocus->GetTextObj()->EraseSelection(true);
    EXPECT_EQ(Shown(), "ep");
    // False abandons the change. The depth must come back to 0, as checked below, or the bracket
    // would still count as open.
    mFocus->EndModify(false);
    EXPECT_EQ(Shown(), "keep");
    EXPECT_EQ(Undo().GetChainSize(), 0u);
    EXPECT_FALSE(mFocus->CanUndo(UndoManager::kUndo));
    EXPECT_EQ(mFocus->mModifyDepth, 0);
    // The earlier typing is still to be saved.
    ASSERT_EQ(int(mFocus->ExitObject(true)), 0);
    EXPECT_EQ(Stored(), "keep");
}

// Runs the same two inserts on three displays of one text field. The edit box keeps the text to
// itself until the field is left, while the pop-up and check box save during InsertData.
TEST_F(ActiveObjectEditTest, PickListFieldsStoreAChoiceAtOnce) {
    Build(FileSpec());
    const struct {
        short object;
        ActiveObjectBase::Kind kind;
        bool storedAtOnce;
    } rows[] = {
        {kEditBox, ActiveObjectBase::kTextField, false},
        {kPopup, ActiveObjectBase::kPopupField, true},
        {kCheckBox, ActiveObjectBase::kCheckField, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.object);
        ASSERT_EQ(int(mFocus->EnterObject(row.object, 1, 0, true, nullptr)), 0);
        EXPECT_EQ(mFocus->GetKind(), row.kind);
        // Cleared after EnterObject, so that the count of saves covers the first insert alone and
        // nothing from entering the field or from the previous row.
        mFocus->mHooks.clear();
        DBData choice;
        ASSERT_EQ(int(choice.SetAsText(U("Red"), Locale(Locale::kSystem), kDBText)), 0);
        ASSERT_EQ(int(mFocus->InsertData(kUndoEdit, choice, true)), 0);
        EXPECT_EQ(Stored(), row.storedAtOnce ? "Red" : "");
        EXPECT_EQ(mFocus->Count("save"), row.storedAtOnce ? 1 : 0);
        // A second choice replaces the first: the whole value is selected.
        ASSERT_EQ(int(mFocus->InsertData(kUndoEdit, choice, false)), 0);
        // In the edit box the caret stands after the first "Red", so the second is added to it. In
        // the other two it takes the first one's place.
        EXPECT_EQ(Shown(), row.storedAtOnce ? "Red" : "RedRed");
        // Leaving the row with false as first argument drops the change, including a choice
        // already stored, so the record is empty again for the next row of the table.
        ASSERT_EQ(int(mFocus->ExitRow(false, true)), 0);
        EXPECT_EQ(Stored(), "");
    }
}

TEST_F(ActiveObjectEditTest, StyledPasteIsOneStateOrTwo) {
    Build(FileSpec());
    // The operations are listed in the order they enter the chain. A bold paste puts the style
    // state on top of the text state, so the styling is the first to be undone.
    const struct {
        const char* name;
        bool bold;
        std::vector<UndoOperations> ops;
    } rows[] = {
        {"same style", false, {kUndoPaste}},
        {"other style", true, {kUndoPaste, kUndoStyle}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(int(mFocus->EnterObject(kEditBox, 1, 0, true, nullptr)), 0);
        Type("ab");
        Text pasted = MakeText("XY");
        if (row.bold) pasted.SetStyle(Bold(), 0, 0, 2);
        // Typing "ab" has already put a state on the chain, so the paste is measured from here:
        // its text state is at index before and its style state, if there is one, at before + 1.
        const size_t before = Undo().GetChainSize();
        ASSERT_EQ(int(mFocus->DoPaste(false, &pasted)), 0);
        EXPECT_EQ(Shown(), "abXY");
        ASSERT_EQ(Undo().GetChainSize(), before + row.ops.size());
        for (size_t i = 0; i < row.ops.size(); ++i) EXPECT_EQ(Undo().GetState(before + i)->GetOperation(), row.ops[i]);
        CharacterStyle style;
        // Offset 2 is the first pasted character: in "abXY" the typed letters take 0 and 1.
        mFocus->GetTextObj()->GetStyle(style, 2);
        EXPECT_EQ(style.mFace, row.bold ? CharacterStyle::kFaceBold : 0);
        EXPECT_EQ(mFocus->GetTextObj()->GetSelectionStart(), 4u);
        if (row.bold) {
            // The first undo takes the styling back alone.
            mFocus->DoUndo(UndoManager::kUndo, true);
            EXPECT_EQ(Shown(), "abXY");
            mFocus->GetTextObj()->GetStyle(style, 2);
            EXPECT_EQ(style.mFace, 0);
        }
        // Takes back the pasted text. For the plain row this is the first undo, for the bold row
        // the second, and both end at "ab".
        mFocus->DoUndo(UndoManager::kUndo, true);
        EXPECT_EQ(Shown(), "ab");
        ASSERT_EQ(int(mFocus->ExitRow(false, true)), 0);
    }
}

// Pastes unstyled text into bold text. When the paste replaces all three characters it comes out
// with face 0; when the "a" is left standing, it comes out bold like the text around it.
TEST_F(ActiveObjectEditTest, PasteOverTheWholeTextTakesTheDefaultStyle) {
    Build(FileSpec());
    const struct {
        long start, end;
        const char* shown;
        uint16_t face;
    } rows[] = {{0, 3, "xy", 0}, {1, 3, "axy", CharacterStyle::kFaceBold}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.shown);
        ASSERT_EQ(int(mFocus->EnterObject(kEditBox, 1, 0, true, nullptr)), 0);
        Type("abc");
        mFocus->GetTextObj()->SetStyle(Bold(), 0, 0, 3);
        mFocus->DoSetSelection(row.start, row.end);
        Text plain = MakeText("xy");
        ASSERT_EQ(int(mFocus->DoPaste(true, &plain)), 0);
        EXPECT_EQ(Shown(), row.shown);
        CharacterStyle style;
        // Looks at the pasted "x" in both rows: offset 0 when everything was replaced, offset 1
        // when "a" still stands before it.
        mFocus->GetTextObj()->GetStyle(style, unsigned(row.start == 0 ? 0 : 1));
        EXPECT_EQ(style.mFace, row.face);
        ASSERT_EQ(int(mFocus->ExitRow(false, true)), 0);
    }
}

TEST_F(ActiveObjectEditTest, CutCopyAndPasteGoThroughTheSessionClipboard) {
    Build(FileSpec());
    ASSERT_EQ(int(mFocus->EnterObject(kEditBox, 1, 0, true, nullptr)), 0);
    Type("Hello");
    mFocus->DoSetSelection(0, 2);
    ASSERT_EQ(int(mFocus->DoCut(0)), 0);
    EXPECT_EQ(Shown(), "llo");
    EXPECT_EQ(Chars(mSession->GetScrap()->GetAsText()), "He");
    EXPECT_EQ(mWindow->GetUndoOperation(), kUndoCut);
    mFocus->DoSetSelection(3, 3);
    // A null text means the paste takes its data from the session's clipboard, here the "He" just
    // cut; a text pointer, as in other tests, is pasted instead of it.
    ASSERT_EQ(int(mFocus->DoPaste(true, nullptr)), 0);
    EXPECT_EQ(Shown(), "lloHe");
    EXPECT_EQ(mWindow->GetUndoOperation(), kUndoPaste);
    // Copy changes nothing and needs no undo state.
    mFocus->DoSetSelection(0, 3);
    const size_t states = Undo().GetChainSize();
    ASSERT_EQ(int(mFocus->DoCopy(0)), 0);
    EXPECT_EQ(Chars(mSession->GetScrap()->GetAsText()), "llo");
    EXPECT_EQ(Undo().GetChainSize(), states);
    // Nothing selected: cut does nothing.
    mFocus->DoSetSelection(1, 1);
    ASSERT_EQ(int(mFocus->DoCut(0)), 0);
    EXPECT_EQ(Shown(), "lloHe");
    // Two undos go straight from "lloHe" through "llo" to "Hello": first the paste, then the cut.
    // The copy and the empty cut in between would show up here as extra steps if they had left
    // states.
    for (const char* shown : {"llo", "Hello"}) {
        mFocus->DoUndo(UndoManager::kUndo, true);
        EXPECT_EQ(Shown(), shown);
    }
    // The field's own text pasted into itself.
    mFocus->DoSetSelection(5, 5);
    // Source and target are the same Text object, so the paste must not read the source after it
    // has begun to change the target.
    ASSERT_EQ(int(mFocus->DoPaste(true, mFocus->GetTextObj())), 0);
    EXPECT_EQ(Shown(), "HelloHello");
    mFocus->DoUndo(UndoManager::kUndo, true);
    EXPECT_EQ(Shown(), "Hello");
    // Deleting goes through the same bracket and is undone alike.
    ASSERT_EQ(int(mFocus->DeleteSelection(kUndoDelete, true)), 0);
    EXPECT_EQ(Shown(), "");
    mFocus->DoUndo(UndoManager::kUndo, true);
    EXPECT_EQ(Shown(), "Hello");
}

// Carries a picture from record 1 to record 2 with the file closed in between. The clipboard has
// to hold the bytes itself, since the file they came from is gone by the time of the paste.
TEST_F(ActiveObjectEditTest, CopiedContainerPastesAfterItsFileClosed) {
    Build(FileSpec());
    const std::string bytes = "picture bytes";
    ASSERT_EQ(int(mFocus->EnterObject(kContainerBox, 1, 0, true, nullptr)), 0);
    ASSERT_EQ(mFocus->GetKind(), ActiveObjectBase::kContainerField);
    DBData picture;
    ASSERT_EQ(picture.GetBinaryData(true)->Add(QuadChar("JPEG"), bytes.size(), bytes.data()), 0);
    ASSERT_EQ(int(mFocus->InsertData(kUndoPaste, picture, false)), 0);
    // A container is stored at once.
    EXPECT_EQ(mFocus->Count("save"), 1);
    ASSERT_EQ(int(mFocus->ExitRow(true, true)), 0);
    // The row was committed and is entered again, so the copy below is made from the stored
    // container and not from the value just inserted.
    mWindow->GetDataEntryModel().GotoRow(HBSerialKey<9>(1));
    ASSERT_EQ(int(mFocus->EnterObject(kContainerBox, 1, 0, true, nullptr)), 0);
    ASSERT_EQ(int(mFocus->DoCopy(0)), 0);
    DBData* scrap = mSession->GetScrap();
    ASSERT_EQ(scrap->GetDataType(), kDBContainer);
    // Unbound means that the clipboard's container doesn't depend on the open file for its data.
    // This is what the paste after reopening relies on.
    EXPECT_FALSE(scrap->GetBinaryData(false)->IsBound());
    ASSERT_EQ(int(mFocus->ExitRow(true, true)), 0);
    ASSERT_EQ(int(mSession->CloseWindow(*mWindow, true)), 0);
    // Without this check the test could pass while the file was still open, and would prove
    // nothing about the clipboard.
    ASSERT_FALSE(IsOpen(mFile));

    mFile = Open("Edit.qx7");
    ASSERT_NE(mFile, nullptr);
    // The closed window took its focus object out of use, so both are made anew. Record 2 has been
    // given no picture, so what is read there at the end came from the paste.
    OpenOn(2);
    ASSERT_EQ(int(mFocus->EnterObject(kContainerBox, 1, 0, true, nullptr)), 0);
    ASSERT_EQ(int(mFocus->DoPaste(false, nullptr)), 0);
    ASSERT_EQ(int(mFocus->ExitRow(true, true)), 0);
    // The row is entered again after its commit, so the bytes compared below come from the record
    // and not from the pasted value.
    mWindow->GetDataEntryModel().GotoRow(HBSerialKey<9>(2));
    ASSERT_EQ(int(mFocus->EnterObject(kContainerBox, 1, 0, true, nullptr)), 0);
    DBBinaryData* stored = mFocus->GetData()->GetBinaryData(false);
    ASSERT_EQ(stored->CountStreams(), 1u);
    std::string read(bytes.size(), '\0');
    ASSERT_EQ(stored->GetData(0, 0, bytes.size(), read.data()), 0);
    EXPECT_EQ(read, bytes);
}

// Insert, paste and delete all answer 201 on a field closed to entry, and leave no text, no
// modified mark, no undo state and an empty transaction.
TEST_F(ActiveObjectEditTest, EditsWithoutWriteAccessChangeNothing) {
    FileSpec spec;
    spec.textOptions = 0x100;  // entry closed
    Build(spec);
    ASSERT_EQ(int(mFocus->EnterObject(kEditBox, 1, 0, true, nullptr)), 0);
    DBData key;
    ASSERT_EQ(int(key.SetAsText(U("x"), Locale(Locale::kSystem), kDBText)), 0);
    EXPECT_EQ(int(mFocus->InsertData(kUndoTyping, key, false)), 201);
    Text pasted = MakeText("y");
    EXPECT_EQ(int(mFocus->DoPaste(true, &pasted)), 201);
    EXPECT_EQ(int(mFocus->DeleteSelection(kUndoDelete, true)), 201);
    // Only the delete reports to the user: the others answer their caller.
    EXPECT_EQ(mSession->mErrors, std::vector<int>{201});
    EXPECT_EQ(Shown(), "");
    EXPECT_FALSE(mFocus->mFieldModified);
    EXPECT_EQ(Undo().GetChainSize(), 0u);
    EXPECT_TRUE(mWindow->GetTransaction().IsEmpty());
}

TEST_F(ActiveObjectEditTest, DataOfTheWrongKindOrNoFocusIsRefused) {
    Build(FileSpec());
    DBData text;
    ASSERT_EQ(int(text.SetAsText(U("x"), Locale(Locale::kSystem), kDBText)), 0);
    // Nothing has been entered yet, so both calls answer 102 for want of a focused object.
    EXPECT_EQ(int(mFocus->InsertData(kUndoTyping, text, false)), 102);
    EXPECT_EQ(int(mFocus->DeleteSelection(kUndoDelete, true)), 102);
    ASSERT_EQ(int(mFocus->EnterObject(kEditBox, 1, 0, true, nullptr)), 0);
    DBData picture;
    ASSERT_EQ(picture.GetBinaryData(true)->Add(QuadChar("JPEG"), 3, "abc"), 0);
    // The field is open to entry, so it is the kind of data that is refused: a container can't go
    // into a text field.
    EXPECT_EQ(int(mFocus->InsertData(kUndoPaste, picture, false)), int(ActiveObjectBase::kWrongData));
    EXPECT_EQ(Shown(), "");
    // A selection from outside is cut to the text.
    Type("abc");
    // Both ends are cut to the text: with "abc", -5 becomes 0 and 99 becomes 3.
    mFocus->DoSetSelection(-5, 99);
    EXPECT_EQ(mFocus->GetTextObj()->GetSelectionStart(), 0u);
    EXPECT_EQ(mFocus->GetTextObj()->GetSelectionEnd(), 3u);
    // The start is cut from 7 to 3. The end, 2, then lies before it and is raised to 3, which
    // gives a caret at the end of the text; the two are not swapped to select from 2.
    mFocus->DoSetSelection(7, 2);
    EXPECT_EQ(mFocus->GetTextObj()->GetSelectionStart(), 3u);
    EXPECT_EQ(mFocus->GetTextObj()->GetSelectionEnd(), 3u);
}


// The same bold paste gives two states and bold text in browse mode, but one state and face 0 in a
// find request. The chain is empty before the paste in both rows, so its size can be compared
// directly.
TEST_F(ActiveObjectEditTest, FindRequestTakesAStyledPasteAsPlainText) {
    Build(FileSpec());
    const struct {
        QXWindowModel::UserMode mode;
        size_t states;
        uint16_t face;
    } rows[] = {{QXWindowModel::kBrowseMode, 2, CharacterStyle::kFaceBold}, {QXWindowModel::kFindMode, 1, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(int(row.mode));
        mWindow->SetUserModeQuietly(row.mode);
        // Find mode needs a request to type into, so a row is created before the field is entered.
        if (row.mode == QXWindowModel::kFindMode) {
            ASSERT_EQ(int(mWindow->GetDataEntryModel().CreateRow(false, false, true, false)), 0);
        }
        ASSERT_EQ(int(mFocus->EnterObject(kEditBox, 1, 0, true, nullptr)), 0);
        Text pasted = MakeText("Q");
        pasted.SetStyle(Bold(), 0, 0, 1);
        ASSERT_EQ(int(mFocus->DoPaste(false, &pasted)), 0);
        EXPECT_EQ(Shown(), "Q");
        EXPECT_EQ(Undo().GetChainSize(), row.states);
        CharacterStyle style;
        mFocus->GetTextObj()->GetStyle(style, 0);
        EXPECT_EQ(style.mFace, row.face);
        ASSERT_EQ(int(mFocus->ExitRow(false, true)), 0);
    }
}

// The engine reads the text being typed in place of the stored value only inside a
// data-access scope, and only for the focused field, repetition and record.
TEST_F(ActiveObjectEditTest, TypedTextAnswersForTheFocusedFieldInsideADataAccessScope) {
    // The cursor reference below is used only while this row is entered; nothing reads it after
    // the ExitRow that comes before the switch to find mode.
    Build(FileSpec());
    ASSERT_EQ(int(mFocus->EnterObject(kEditBox, 1, 0, true, nullptr)), 0);
    Type("abc");
    const DBCursor& cursor = *mWindow->GetCursor();
    const DBField text(*mFile, kTable, kTextField);
    const DBField picture(*mFile, kTable, kPictureField);
    EXPECT_TRUE(mFocus->IsActiveField(cursor, text, 1));
    EXPECT_FALSE(mFocus->IsActiveField(cursor, text, 2));
    EXPECT_FALSE(mFocus->IsActiveField(cursor, picture, 1));
    EXPECT_FALSE(mFocus->IsFindRequestField());
    // Three cases: no scope, a scope that doesn't allow data access, and one that does. Only the
    // last is answered with the typed text; kNotHandled leaves the value to be read from the
    // record.
    const struct {
        bool scope, dataAccess;
        int result;
    } rows[] = {{false, false, DBFileUser::kNotHandled}, {true, false, DBFileUser::kNotHandled}, {true, true, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.result);
        DBData value;
        DBError error = 0;
        if (row.scope) {
            // The scope ends with its braces, so the request has to be made inside them. That is
            // why the same call stands in both branches instead of once after them.
            DataAccessFilter scope(*mWindow, row.dataAccess);
            error = mFile->OnDataRequest(cursor, text, 1, value);
        } else {
            error = mFile->OnDataRequest(cursor, text, 1, value);
        }
        EXPECT_EQ(int(error), row.result);
        if (row.result == 0) {
            EXPECT_EQ(Chars(value.GetAsText()), "abc");
        }
    }
    {  // another field is read from the record
        DataAccessFilter scope(*mWindow, true);
        DBData value;
        EXPECT_EQ(int(mFile->OnDataRequest(cursor, picture, 1, value)), DBFileUser::kNotHandled);
    }
    ASSERT_EQ(int(mFocus->ExitRow(false, true)), 0);
    // In find mode the focused field holds a criterion.
    mWindow->SetUserModeQuietly(QXWindowModel::kFindMode);
    ASSERT_EQ(int(mWindow->GetDataEntryModel().CreateRow(false, false, true, false)), 0);
    ASSERT_EQ(int(mFocus->EnterObject(kEditBox, 1, 0, true, nullptr)), 0);
    EXPECT_TRUE(mFocus->IsFindRequestField());
    ASSERT_EQ(int(mFocus->ExitRow(false, true)), 0);
}

// Dropping the focused object lets its triggers run again; leaving the row as well its
// row triggers, and the record's rights are asked afresh.
TEST_F(ActiveObjectEditTest, ResettingTheFocusClearsItsTriggerFlagsAndCachedRights) {
    // Sets the trigger flags and access bits by hand, then resets once for the object and once for
    // the row, and looks at what is left.
    Build(FileSpec());
    const uint32_t held = 0x207D | 0x100;  // 0x100 stands for a flag no reset touches
    // Dropping the object clears the bits of 0x200D, so 0x217D becomes 0x170. Dropping the row as
    // well, with kNone, also clears 0x70 and leaves just 0x100.
    const struct {
        ActiveObjectBase::Kind kind;
        uint32_t left;
    } rows[] = {{ActiveObjectBase::kTextField, held & ~0x200Du}, {ActiveObjectBase::kNone, 0x100}};
    for (const auto& row : rows) {
        SCOPED_TRACE(int(row.kind));
        ASSERT_EQ(int(mFocus->EnterObject(kEditBox, 1, 0, true, nullptr)), 0);
        Type("x");
        DBCursor* record = mWindow->GetDataEntryModel().GetRecordCursor();
        ASSERT_NE(record, nullptr);
        // Sets the two low access bits so that a reset has something to clear. They must outlive
        // the reset of the object and be gone after that of the row.
        record->SetAccessFlags(short(record->GetAccessFlags() | 0x3));
        mWindow->AddTriggerMask(held);
        mFocus->ResetState(row.kind);
        EXPECT_EQ(mWindow->GetTriggerMask(), row.left);
        EXPECT_EQ(record->GetAccessFlags() & 0x3, row.kind == ActiveObjectBase::kNone ? 0 : 0x3);
        // Removes the flags the reset left, drops the typed "x" with the transaction and leaves
        // the row, so that the next case starts with an empty mask and a fresh entry.
        mWindow->ClearTriggerMask(held);
        mWindow->GetTransaction().Abort();
        mFocus->ResetState(ActiveObjectBase::kNone);
    }
}

// A container keeps a snapshot that trades places with the current value, so repeating the undo
// goes back and forth between the two values.
TEST_F(ActiveObjectEditTest, ContainerUndoAndRedoSwapTheValueWithItsSnapshot) {
    Build(FileSpec());
    ASSERT_EQ(int(mFocus->EnterObject(kContainerBox, 1, 0, true, nullptr)), 0);
    auto put = [&](const std::string& bytes) {
        DBData picture;
        ASSERT_EQ(picture.GetBinaryData(true)->Add(QuadChar("JPEG"), bytes.size(), bytes.data()), 0);
        ASSERT_EQ(int(mFocus->InsertData(kUndoPaste, picture, false)), 0);
    };
    // When there isn't exactly one stream it returns a text such as "<0 streams>", so a failed
    // comparison shows the count instead of reading a stream that may not exist.
    auto held = [&]() -> std::string {
        DBBinaryData* value = mFocus->GetData()->GetBinaryData(false);
        if (value->CountStreams() != 1) return "<" + std::to_string(value->CountStreams()) + " streams>";
        std::string read(value->GetSize(0), '\0');
        EXPECT_EQ(value->GetData(0, 0, read.size(), read.data()), 0);
        return read;
    };
    put("first");
    put("second");
    EXPECT_EQ(held(), "second");
    // The snapshot holds the first value's library member while the record holds the second.
    EXPECT_TRUE(mFocus->mContainerUndoHeld);
    // All three calls pass kUndo. The first brings back "first" and puts "second" into the
    // snapshot, the next brings "second" back, and the third ends on "first".
    for (const char* expected : {"first", "second", "first"}) {
        mFocus->DoUndo(UndoManager::kUndo, true);
        EXPECT_EQ(held(), expected);
    }
    // Each swap was stored at once; the record keeps the last one.
    ASSERT_EQ(int(mFocus->ExitRow(true, true)), 0);
    mWindow->GetDataEntryModel().GotoRow(HBSerialKey<9>(1));
    ASSERT_EQ(int(mFocus->EnterObject(kContainerBox, 1, 0, true, nullptr)), 0);
    EXPECT_EQ(held(), "first");
}

// Keys typed into a record another session holds change nothing; once it has committed,
// the first key shows its value and goes in after it.
TEST_F(ActiveObjectEditTest, KeysIntoARecordHeldElsewhereChangeNothing) {
    Build(FileSpec());
    // Set before the second session opens the same file.
    mFile->GetDatabaseFile()->mShared.store(true);
    mOther = std::make_unique<TestSession>(Login());
    // This reference to the second session's file user lasts until the test body ends, while the
    // raw pointers below are in use.
    RefCountedObjPtr<DBFileUser> out;
    ASSERT_EQ(int(mOther->OpenFileUser(out, PathOf("Edit.qx7"), nullptr, DBAuthenticationInfo(), 0)), 0);
    auto* otherFile = dynamic_cast<QXFileUser*>(out.Get());
    ASSERT_NE(otherFile, nullptr);
    auto* other = static_cast<TestWindow*>(mOther->OpenWindow(*otherFile, nullptr, nullptr, nullptr, true, true, nullptr));
    ASSERT_NE(other, nullptr);
    auto* theirs = new EditFocus(*other);
    other->SetActiveObject(theirs);
    other->GetDataEntryModel().GotoRow(HBSerialKey<9>(1));

    // Both sessions can enter the same field of record 1. It is the first accepted key, "t" from
    // the other session, that takes the record.
    ASSERT_EQ(int(mFocus->EnterObject(kEditBox, 1, 0, true, nullptr)), 0);
    ASSERT_EQ(int(theirs->EnterObject(kEditBox, 1, 0, true, nullptr)), 0);
    DBData key;
    ASSERT_EQ(int(key.SetAsText(U("t"), Locale(Locale::kSystem), kDBText)), 0);
    ASSERT_EQ(int(theirs->InsertData(kUndoTyping, key, false)), 0);

    ASSERT_EQ(int(key.SetAsText(U("m"), Locale(Locale::kSystem), kDBText)), 0);
    // The record is held elsewhere, so the key and the paste after it answer 301. The checks below
    // make sure that neither left a character, an undo state, a modified mark or an entry in the
    // transaction.
    EXPECT_EQ(int(mFocus->InsertData(kUndoTyping, key, false)), 301);
    Text pasted = MakeText("p");
    EXPECT_EQ(int(mFocus->DoPaste(true, &pasted)), 301);
    EXPECT_EQ(Shown(), "");
    EXPECT_EQ(Undo().GetChainSize(), 0u);
    EXPECT_FALSE(mFocus->mFieldModified);
    EXPECT_TRUE(mWindow->GetTransaction().IsEmpty());

    ASSERT_EQ(int(theirs->ExitRow(true, true)), 0);
    // The same key goes through now that the other session has left the row. The field showed ""
    // until here, so it must first take in the committed "t", with the caret after it, for "m" to
    // give "tm".
    ASSERT_EQ(int(mFocus->InsertData(kUndoTyping, key, false)), 0);
    EXPECT_EQ(Shown(), "tm");
    ASSERT_EQ(int(mFocus->ExitRow(true, true)), 0);
    mWindow->GetDataEntryModel().GotoRow(HBSerialKey<9>(1));
    EXPECT_EQ(Stored(), "tm");
}

// Keys, deletes, pastes, selection moves, undos and redos at random against a model of
// undo as two stacks of texts, where a run of typing (or typing straight after a delete)
// without a selection move between is one step. The field's text matches the model
// after each action, and the committed record holds the last text.
TEST_F(ActiveObjectEditTest, RandomEditingMatchesTwoStackModel) {
    Build(FileSpec());
    // A fixed seed makes a failure repeatable, and the traces name the seed and the step.
    const unsigned seed = 104116;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    ASSERT_EQ(int(mFocus->EnterObject(kEditBox, 1, 0, true, nullptr)), 0);
    // On the undo stack the text is the one to go back to, on the redo stack the one to go forward
    // to. The operation moves with it, because it decides whether the next edit joins the state on
    // top.
    struct Entry {
        std::string text;
        UndoOperations op;
    };
    std::string text;
    unsigned long start = 0, end = 0;
    std::vector<Entry> undoStack, redoStack;
    // True after a selection move, undo or redo: the next edit must then open a new state. It
    // starts true, as there is nothing to continue yet.
    bool dirty = true;
    // The bracket's choice: a new state unless this continues the one on top.
    auto begin = [&](UndoOperations op) {
        const UndoOperations last = undoStack.empty() ? kUndoNone : undoStack.back().op;
        bool keep = true;
        if (last == kUndoTyping && !dirty && op == kUndoTyping) keep = false;
        // A delete on top takes in whatever edit follows without a selection move, a paste
        // included, while typing on top takes in typing alone.
        if ((last == 4 || last == kUndoDelete) && !dirty) keep = false;
        if (keep) {
            undoStack.push_back({text, op});
            redoStack.clear();
            // The model keeps 100 states: the 101st pushes out the oldest, after which the text
            // can no longer be undone back to the empty start.
            if (undoStack.size() > 100) undoStack.erase(undoStack.begin());
            dirty = false;
        }
        // A joined state takes the name of the latest edit. A delete followed by a key becomes a
        // typing state, and so the next key joins it too.
        if (!undoStack.empty()) undoStack.back().op = op;
    };
    // Replaces the selection and leaves a caret after the new text: "abc" with 1 to 3 selected and
    // "X" put in gives "aX" and a caret at 2.
    auto replace = [&](const std::string& with) {
        text = text.substr(0, start) + with + text.substr(end);
        start = end = start + with.size();
    };
    for (int step = 0; step < 600; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        // Of 16 values, 7 type a key, 2 move the selection, 1 deletes, 1 pastes, 3 undo and 2
        // redo. More undos than redos walk the chain back, and the many keys fill it again.
        const int action = int(random() % 16);
        if (action < 7) {
            const char c = char('a' + random() % 26);
            begin(kUndoTyping);
            replace(std::string(1, c));
            Type(std::string(1, c));
        } else if (action < 9) {
            // Runs from -1 to one past the end, so for "abc" from -1 to 4, to test the cutting at
            // both ends as well.
            const long a = long(random() % (text.size() + 3)) - 1;
            const long b = long(random() % (text.size() + 3)) - 1;
            mFocus->DoSetSelection(a, b);
            start = std::min<unsigned long>(std::max(a, 0L), text.size());
            // The same rule as the field's: an end before the start is raised to it, so 2 and 0
            // give a caret at 2.
            end = std::max(start, std::min<unsigned long>(std::max(b, 0L), text.size()));
            dirty = true;
        } else if (action < 10) {
            const bool all = random() % 4 == 0;
            // Opens a state even when nothing is selected and the text stays as it is. The field
            // must do the same, or the two would disagree on CanUndo later.
            begin(kUndoDelete);
            if (all) start = 0, end = text.size();
            replace("");
            ASSERT_EQ(int(mFocus->DeleteSelection(kUndoDelete, all)), 0);
        } else if (action < 11) {
            // Pastes are one to four copies of a capital and keys are small letters, so a failing
            // text shows which action put each character in.
            const std::string chars(1 + random() % 4, char('A' + random() % 26));
            begin(kUndoPaste);
            replace(chars);
            Text pasted = MakeText(chars);
            ASSERT_EQ(int(mFocus->DoPaste(true, &pasted)), 0);
        } else if (action < 14) {
            // Compared even when the stack is empty, so the field is also checked for offering an
            // undo it doesn't have. Nothing changes in that case and the step ends here.
            ASSERT_EQ(mFocus->CanUndo(UndoManager::kUndo), !undoStack.empty());
            if (undoStack.empty()) continue;
            redoStack.push_back({text, undoStack.back().op});
            text = undoStack.back().text;
            undoStack.pop_back();
            mFocus->DoUndo(UndoManager::kUndo, true);
            // The model doesn't record selections with its states, so it takes over the one the
            // field put back. The edits that follow then start from the same place in both.
            start = mFocus->GetTextObj()->GetSelectionStart();
            end = mFocus->GetTextObj()->GetSelectionEnd();
            dirty = true;
        } else {
            ASSERT_EQ(mFocus->CanUndo(UndoManager::kRedo), !redoStack.empty());
            if (redoStack.empty()) continue;
            undoStack.push_back({text, redoStack.back().op});
            text = redoStack.back().text;
            redoStack.pop_back();
            mFocus->DoUndo(UndoManager::kRedo, true);
            start = mFocus->GetTextObj()->GetSelectionStart();
            end = mFocus->GetTextObj()->GetSelectionEnd();
            dirty = true;
        }
        // Stops at the first difference, because after it the model and the field would go on from
        // different texts and later failures would mean little.
        ASSERT_EQ(Shown(), text);
        ASSERT_EQ(mFocus->GetTextObj()->GetSelectionStart(), start);
        ASSERT_EQ(mFocus->GetTextObj()->GetSelectionEnd(), end);
    }
    ASSERT_EQ(int(mFocus->ExitRow(true, true)), 0);
    mWindow->GetDataEntryModel().GotoRow(HBSerialKey<9>(1));
    EXPECT_EQ(Stored(), text);
}

}  // namespace
}  // namespace Quarn::UserModelTest
