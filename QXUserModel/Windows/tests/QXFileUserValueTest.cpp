// Get() values that depend on the window a calculation runs in, evaluated through real
// formulas: parsed with the engine's names, solved by the engine's solver for a file user,
// which asks the user model for the window's facts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DBEngine/Calc/DBBindingEnv.h"
#include "DBEngine/Calc/DBCalcParse.h"
#include "DBEngine/Calc/DBCalcScan.h"
#include "DBEngine/Calc/DBCalcSolver.h"
#include "DBEngine/Calc/DBDataArg.h"
#include "DBEngine/Calc/tests/CalcFormulaGen.h"
#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Sessions/DBResource.h"
#include "DBEngine/Values/DBData.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Schema/DBSchema.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXLayout/Layouts/LayoutParts.h"
#include "QXScript/Menus/QXCustomMenuSet.h"
#include "QXUserModel/ActiveObjects/ActiveObjectBase.h"
#include "QXUserModel/DataEntry/DataEntryModel.h"
#include "QXUserModel/tests/UserModelFixture.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/Text.h"

namespace Quarn::UserModelTest {
namespace {

class QXFileUserValueTest : public UserModelFiles {
protected:
    void SetUp() override {
        UserModelFiles::SetUp();
        UniversalPath strings;
        strings.SetCommandLineFormat(U(QX_STRS_FILE));
        ASSERT_TRUE(DBResource::OpenResource(strings));
        DBCalcScan::UnSetup();
        DBCalcScan::Setup();
        FileSpec spec;
        spec.records = {1, 2, 3};
        spec.occurrences = {"Alpha"};
        spec.layouts = {{"Front", 0}, {"Second", 0}};
        mMade = Make("Values.qx7", spec);
        FileSpec other;
        other.records = {7};
        other.occurrences = {"Beta"};
        other.layouts = {{"Other", 0}};
        mOtherMade = Make("Other.qx7", other);
        mFile = Open("Values.qx7");
        ASSERT_NE(mFile, nullptr);
    }
    void TearDown() override {
        mSession.reset();
        DBCalcScan::UnSetup();
        DBResource::CloseResource();
        UserModelFiles::TearDown();
    }

    // The formula solved for the file user in its first occurrence, with no cursor given:
    // the error and the result as text ("" for an empty one).
    std::pair<int, std::string> Solve(const QXFileUser& user, const HBSerialKey<5>& table, const std::string& formula,
                                      const DBCursor* cursor = nullptr) {
        DBCalcParse parser(user.GetLocale(), user.GetTableAliasCatalog());
        DBBindingEnv env;
        DBCalc* tree = nullptr;
        const Error parsed = parser.DoParse(tree, Text(CalcFormulaGen::FromUtf8(formula)), table, env);
        EXPECT_EQ(int(parsed), 0) << formula;
        if (!tree) return {-1, ""};
        tree = tree->Optimize(DBCalc::kResultPosition);
        StringSwapStream out;
        EXPECT_EQ(int(tree->WriteAsPolish(out)), 0);
        delete tree;
        const std::string bytes = out.str();
        BufferSwapIStream in(bytes.data(), bytes.data() + bytes.size());
        DBCalcSolver solver(&user, table, &in);
        solver.mCursor = cursor;
        solver.mEvaluateWhenEmpty = true;
        DBConstantArg result(&user, uint16_t(19));
        const DBError error = solver.SolvePolish(result, 65535);
        return {int(error), CalcFormulaGen::ValueText(result)};
    }
    std::string Get(const QXFileUser& user, int selector, const DBCursor* cursor = nullptr) {
        // The selector's name as the engine's strings give it.
        unistring name;
        EXPECT_TRUE(DBCalcScan::GetParameterName(uint16_t(selector), name)) << selector;
        return Solve(user, &user == mFile ? mMade.occurrences[0] : mOtherMade.occurrences[0],
                     "Get ( " + Std(name) + " )", cursor)
            .second;
    }
    std::string Get(int selector) { return Get(*mFile, selector); }

    MadeFile mMade, mOtherMade;
    QXFileUser* mFile = nullptr;
};

// Every selector the user model answers, with no window and on a fresh window.
TEST_F(QXFileUserValueTest, WindowSelectorsWithAndWithoutAWindow) {
    struct Case {
        int selector;
        std::string none;    // no window
        std::string window;  // the front window, as it opens
    };
    const std::vector<Case> cases = {
        {1003, "0", "0"},      {1004, "", ""},      {1009, "2", "2"},   {1010, "", "Front"},   {1011, "", "1"},
        {1013, "", "0"},       {1015, "", ""},      {1017, "", "0"},    {1018, "", ""},        {1021, "", "0"},
        {1023, "32", "32"},    {1024, "480", "480"}, {1025, "640", "640"}, {1026, "", ""},    {1033, "0", "0"},
        {1035, "0", "0"},      {1039, "", ""},      {1041, "", ""},     {1042, "", "2"},       {1044, "0", "0"},
        {1045, "", ""},        {1046, "", "1"},     {1047, "", "0"},    {1052, "", "1"},       {1056, "", ""},
        {1057, "", ""},        {1058, "", ""},      {1061, "", "Alpha"}, {1062, "", ""},       {1064, "480", "480"},
        {1065, "640", "640"},  {1070, "1", "1"},    {1071, "0", "0"},   {1076, "", "0"},       {1078, "", "0"},
        {1080, "", ""},        {1082, "", "0"},     {1083, "", "1"},    {1085, "", "100"},
        {1086, "", ""},        {1088, "", ""},      {1091, "", ""},     {1092, "", ""},        {1096, "", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Get(c.selector), c.none) << "no window, " << c.selector;
    TestWindow* window = OpenWindow(*mFile);
    ASSERT_NE(window, nullptr);
    for (const Case& c : cases) EXPECT_EQ(Get(c.selector), c.window) << "window, " << c.selector;
    EXPECT_EQ(Get(1048), Std(window->GetWindowName()));
    EXPECT_NE(Get(1048), "");
    EXPECT_EQ(Get(1084), (window->GetStateFlags() & QXWindowModel::kSystemFormats) ? "1" : "0");

    // The rectangle rows agree with the window's own rectangle.
    XRect rect, alternate;
    window->GetWindowRects(rect, alternate, false);
    EXPECT_EQ(Get(1049), std::to_string(rect.bottom - rect.top));
    EXPECT_EQ(Get(1050), std::to_string(rect.left));
    EXPECT_EQ(Get(1051), std::to_string(rect.top));
    EXPECT_EQ(Get(1053), std::to_string(rect.right - rect.left));
    EXPECT_EQ(Get(1066), Get(1049));
    EXPECT_EQ(Get(1067), Get(1053));
}

TEST_F(QXFileUserValueTest, ModesStatusAreaZoomAndFormats) {
    TestWindow* window = OpenWindow(*mFile);
    ASSERT_NE(window, nullptr);
    const std::vector<std::pair<QXWindowModel::UserMode, std::string>> modes = {
        {QXWindowModel::kBrowseMode, "0"}, {QXWindowModel::kFindMode, "1"}, {QXWindowModel::kPreviewMode, "2"},
        {QXWindowModel::kQuietMode, "3"},  {QXWindowModel::kLayoutMode, "4"}};
    for (const auto& [mode, want] : modes) {
        window->SetUserModeQuietly(mode);
        EXPECT_EQ(Get(1013), want) << int(mode);
    }
    window->SetUserModeQuietly(QXWindowModel::kBrowseMode);

    // Shown, locked: the four states of the status area.
    struct Status {
        bool shown, locked;
        std::string want;
    };
    for (const Status& s : {Status{false, false, "0"}, Status{true, false, "1"}, Status{true, true, "2"},
                            Status{false, true, "3"}}) {
        window->SetFlag(0x80, s.shown);
        window->SetFlag(0x4000000, s.locked);
        EXPECT_EQ(Get(1046), s.want) << s.shown << s.locked;
    }

    for (const auto& [factor, want] : std::vector<std::pair<float, std::string>>{
             {1.5f, "150"}, {0.333f, "33"}, {4.0f, "400"}, {0.25f, "25"}}) {
        window->SetScaleFactor(factor);
        EXPECT_EQ(Get(1085), want) << factor;
    }

    window->SetFlag(QXWindowModel::kSystemFormats, true);
    EXPECT_EQ(Get(1084), "1");
    window->SetFlag(QXWindowModel::kSystemFormats, false);
    EXPECT_EQ(Get(1084), "0");
    window->SetFlag(0x40000000, true);
    EXPECT_EQ(Get(1083), "0");
}

// The runtime's flags and last error, and the window's custom menu set by name.
TEST_F(QXFileUserValueTest, RuntimeStateAndMenuSet) {
    TestWindow* window = OpenWindow(*mFile);
    ASSERT_NE(window, nullptr);
    Runtime().SetLastError(DBError(509));
    Runtime().SetErrorCapture(true);
    EXPECT_EQ(Get(1003), "509");
    EXPECT_EQ(Get(1071), "1");
    Runtime().SetErrorCapture(false);
    EXPECT_EQ(Get(1071), "0");

    HBSerialKey<5> chosen{std::in_place, 0};
    for (const char* name : {"First", "Reports"}) {
        QXCustomMenuSet set(mFile->GetMenuSetCatalog(), KNull);
        ASSERT_EQ(int(set.Create(nullptr)), 0);
        ASSERT_EQ(int(set.SetName(U(name))), 0);
        set.SetMenuListLoaded();
        ASSERT_EQ(int(set.Commit(true, nullptr)), 0);
        chosen = set.GetKey();
    }
    ASSERT_NE(chosen, KStandardMenuSet);
    ASSERT_EQ(int(window->SetCustomMenuSet(chosen, false)), 0);
    EXPECT_EQ(Get(1086), "Reports");
    HBSerialKey<5> standard{std::in_place, 0};
    standard = KStandardMenuSet;
    ASSERT_EQ(int(window->SetCustomMenuSet(standard, false)), 0);
    EXPECT_EQ(Get(1086), "") << "the standard menus have no name here";
}

// Inside a data-access scope on another file's window, the window rows describe that
// window, while the occurrence rows look the key up in the calculation's own file.
TEST_F(QXFileUserValueTest, ContextWindowOfAnotherFile) {
    TestWindow* own = OpenWindow(*mFile);
    ASSERT_NE(own, nullptr);
    QXFileUser* other = Open("Other.qx7");
    ASSERT_NE(other, nullptr);
    TestWindow* theirs = OpenWindow(*other);
    ASSERT_NE(theirs, nullptr);
    theirs->SetUserModeQuietly(QXWindowModel::kFindMode);
    ASSERT_NE(own->GetWindowName(), theirs->GetWindowName());

    EXPECT_EQ(Get(1010), "Front");
    EXPECT_EQ(Get(1013), "0");
    EXPECT_EQ(Get(*other, 1061), "Beta");
    {
        DataAccessFilter scope(*theirs, true);
        EXPECT_EQ(Get(1010), "Other");
        EXPECT_EQ(Get(1048), Std(theirs->GetWindowName()));
        EXPECT_EQ(Get(1013), "1");
        // The layout counts are the window's file's.
        EXPECT_EQ(Get(1009), "1");
        // Both files' occurrences have the same key: this file's name for it.
        ASSERT_EQ(mMade.occurrences[0], mOtherMade.occurrences[0]);
        EXPECT_EQ(Get(1061), "Alpha");
    }
    EXPECT_EQ(Get(1010), "Front");
    EXPECT_EQ(Get(1009), "2");
}

// The engine's record rows take the window's current record when the caller gives no
// cursor; other selectors go to the engine unchanged.
TEST_F(QXFileUserValueTest, EngineRowsUseTheWindowsCursor) {
    EXPECT_EQ(Get(1037), "") << "no window, no cursor";
    TestWindow* window = OpenWindow(*mFile);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(window->GetRecordCursor() && window->GetRecordCursor()->Get(1));
    window->SetCurrentRow(HBSerialKey<9>(2));
    EXPECT_EQ(Get(1037), "2");
    EXPECT_EQ(Get(1020), "2");
    // The caller's cursor wins over the window's.
    DBCursor* cursor = window->GetRecordCursor();
    window->SetCurrentRow(HBSerialKey<9>(3));
    EXPECT_EQ(Get(*mFile, 1037, cursor), "3");
    // Engine selectors below and above the range.
    EXPECT_EQ(Solve(*mFile, mMade.occurrences[0], "Get ( FileName )").second, "Values");
    EXPECT_EQ(Get(1019), "3");
}

// The focus rows: the field in focus, its repetition, occurrence, the text being typed and
// its selection; the record the edit holds in the window's transaction.
TEST_F(QXFileUserValueTest, FieldInFocusAndTheTextBeingTyped) {
    {
        QXLayout layout(mFile->GetLayoutCatalog(), mMade.layouts[0]);
        ASSERT_EQ(int(layout.Open()), 0);
        ASSERT_TRUE(layout.GetPartList().GetList()->AddPart(LayoutPart(LayoutPart::kBody, Coord(600))));
        LayoutObjectListIter list = layout.GetObjectList(true);
        LayoutObject object(LayoutObject::kField);
        object.SetFieldSpec(DBFieldSpec(mMade.occurrences[0], kTextField, 1));
        object.SetNumOfReps(1);
        object.mBoundsRect = CoordRect(Coord(10), Coord(10), Coord(110), Coord(30));
        ASSERT_EQ(list.GetList()->Add(object, nullptr), 0);
        ASSERT_EQ(int(layout.Commit(true, nullptr)), 0);
    }
    {
        // The fixture's field has no name of its own.
        DBSchema schema(*mFile);
        DBFieldCatalog* catalog = schema.GetFieldCatalog(kTable, false);
        ASSERT_TRUE(catalog);
        ASSERT_EQ(int(catalog->Open()), 0);
        DBField field(*catalog, kTextField);
        ASSERT_EQ(int(field.Open()), 0);
        ASSERT_EQ(int(field.SetName(U("Notes"))), 0);
        ASSERT_EQ(int(field.Commit(true, nullptr)), 0);
        const DBError committed = schema.Commit(nullptr);
        ASSERT_TRUE(committed == 0 || committed == 3) << int(committed);
    }
    TestWindow* window = OpenWindow(*mFile);
    ASSERT_NE(window, nullptr);
    auto* focus = new ActiveObjectBase(*window);
    window->SetActiveObject(focus);
    window->GetDataEntryModel().GotoRow(HBSerialKey<9>(2));
    // Only a record entered: no field, no editable text.
    for (int selector : {1004, 1039, 1056, 1057, 1058}) EXPECT_EQ(Get(selector), "") << selector;
    EXPECT_EQ(Get(1021), "0");

    ASSERT_EQ(int(focus->EnterObject(0, 1, 0, true, nullptr)), 0);
    ASSERT_EQ(focus->GetKind(), ActiveObjectBase::kTextField);
    ASSERT_TRUE(focus->GetField());
    EXPECT_EQ(Get(1004), "Notes");
    EXPECT_EQ(Get(1021), "1");
    EXPECT_EQ(Get(1056), "Alpha");
    EXPECT_EQ(Get(1088), Std(focus->GetLayoutObjName()));
    // An empty field: no selection yet, the caret before the first character.
    EXPECT_EQ(Get(1057), "0");
    EXPECT_EQ(Get(1058), "1");

    ASSERT_EQ(int(focus->GrabWriteAccess(false, true)), 0);
    const std::u16string typed = u"Hello";
    (void)focus->GetText()->Set(reinterpret_cast<const unsigned short*>(typed.data()), typed.size());
    focus->mFieldModified = true;
    focus->GetText()->SetSelection(1, 4);
    EXPECT_EQ(Get(1057), "3");
    EXPECT_EQ(Get(1058), "2");
    // The value being typed, before it is saved.
    EXPECT_EQ(Get(1039), "Hello");
    EXPECT_EQ(Get(1078), std::to_string(uint32_t(window->GetTransaction().GetRowCount())));
    EXPECT_EQ(Get(1079), std::to_string(int(window->GetTransaction().GetRowState(*window->GetCursor()))));
    EXPECT_EQ(Get(1078), "1") << "the record being edited";
}

}  // namespace
}  // namespace Quarn::UserModelTest
