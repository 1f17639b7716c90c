// The design functions through real formulas on two open files: names and ids of what the
// files define, facts of fields and of fields on layouts, relationships, value list items,
// windows and the names of a layout's objects.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "DBEngine/Calc/DBCalcScan.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Schema/DBRelationJoinPred.h"
#include "DBEngine/Schema/DBSchema.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Schema/tests/GraphTestSupport.h"
#include "DBEngine/ValueLists/DBValueList.h"
#include "QXScript/Scripts/QXScript.h"
#include "QXScript/Scripts/QXScriptCatalog.h"
#include "QXUserModel/tests/DesignFixture.h"

namespace Quarn::UserModelTest {
namespace {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line, '\r')) lines.push_back(line);
    return lines;
}

class DesignFunctionCalcTest : public DesignFormulaFiles {
protected:
    void SetUp() override {
        DesignFormulaFiles::SetUp();
        BuildDesignFile();
        AddField(10, "Setting", kDBText, DBField::kGlobal, "A note");
        AddField(11, "Serial", kDBNumber, DBField::kAutoEnterSerial, nullptr);
        // A second relationship, to an occurrence of the children's table, on "<".
        {
            DBSchema schema(*mFile);
            DBTableAliasCatalog& occurrences = schema.GetTableAliasCatalog();
            ASSERT_EQ(int(occurrences.Open()), 0);
            DBTableAlias later(occurrences, KNull);
            ASSERT_EQ(int(later.Create(nullptr)), 0);
            ASSERT_EQ(int(later.SetName(U("Later"))), 0);
            HBSerialKey<5> local{std::in_place, 0};
            local = KLocalToFile;
            later.SetDefinition(local, kChildTable);
            ASSERT_EQ(int(later.Commit(true, nullptr)), 0);
            mLater = later.GetKey();
            ASSERT_EQ(int(schema.Commit(nullptr)), 0);
        }
        HBSerialKey<5> relation{std::in_place, 0};
        ASSERT_EQ(int(SchemaTest::MakeRelationship(*mFile, mMade.file.occurrences[0], mLater, relation)), 0);
        ASSERT_TRUE(SchemaTest::StoreJoinPredicates(*mFile, mFile->GetDatabaseStorage(), relation,
                                                    {DBJoinPred(DBJoinPred::kLess, kTextField, kTextField)}));
        // Scripts and a value list.
        mAlpha = AddScript(mFile->GetScriptCatalog(), "Alpha");
        mBeta = AddScript(mFile->GetScriptCatalog(), "Beta");
        DBValueList colours(*mFile, KUnknown);
        ASSERT_EQ(int(colours.Create(nullptr)), 0);
        ASSERT_EQ(int(colours.SetName(U("Colours"))), 0);
        Text values;
        const unistring units = U("Red\rGreen");
        ASSERT_EQ(int(values.Set(units.data(), units.size())), 0);
        colours.SetCustomListData(values);
        ASSERT_EQ(int(colours.Commit(true, nullptr)), 0);
        // The second file.
        FileSpec other;
        other.records = {7};
        other.occurrences = {"Beta"};
        other.layouts = {{"Other", 0}};
        mOtherMade = Make("Other.qx7", other);
        mOther = Open("Other.qx7");
        ASSERT_NE(mOther, nullptr);
    }

    static std::string Id(const HBAbstractKey& key) { return std::to_string(key.GetSerialKeyValue()); }
    // Edits the design layout's object in place and stores it.
    template <class Edit>
    void EditObject(short index, Edit edit) {
        QXLayout layout(mFile->GetLayoutCatalog(), mMade.file.layouts[0]);
        ASSERT_EQ(int(layout.Open()), 0);
        edit(*layout.GetObjectList(true).GetList()->GetObjPtr(index));
        ASSERT_EQ(int(layout.Commit(true, nullptr)), 0);
    }
    // Solved in the other file, without a record.
    std::string EvalInOther(const std::string& formula) {
        return Solve(*mOther, mOtherMade.occurrences[0], formula).second;
    }

    QXFileUser* mOther = nullptr;
    MadeFile mOtherMade;
    HBSerialKey<5> mLater{std::in_place, 0};
    HBSerialKey<5> mAlpha{std::in_place, 0};
    HBSerialKey<5> mBeta{std::in_place, 0};
};

TEST_F(DesignFunctionCalcTest, NamesAndIdsOfWhatTheFilesDefine) {
    const auto files = Lines(Eval("OpenFileNames"));
    EXPECT_EQ(std::set<std::string>(files.begin(), files.end()), (std::set<std::string>{"Design", "Other"}));
    EXPECT_EQ(files.size(), 2u);
    struct Case {
        std::string formula;
        std::string expected;
    };
    const std::string layout = Id(mMade.file.layouts[0]);
    const std::vector<Case> cases = {
        {"LayoutNameList ( \"\" )", "Main"},
        {"LayoutNameList ( \"Other\" )", "Other"},
        {"LayoutNameList ( \"OTHER\" )", "Other"},
        {"LayoutNameList ( \"Nowhere\" )", ""},
        {"LayoutKeyList ( \"\" )", layout},
        {"OccurrenceNameList ( \"\" )", "Child\rLater\rMain"},
        {"OccurrenceKeyList ( \"\" )",
         Id(mMade.child) + "\r" + Id(mLater) + "\r" + Id(mMade.file.occurrences[0])},
        {"OccurrenceNameList ( \"Other\" )", "Beta"},
        {"ScriptNameList ( \"\" )", "Alpha\rBeta"},
        {"ScriptKeyList ( \"\" )", Id(mAlpha) + "\r" + Id(mBeta)},
        {"ScriptNameList ( \"Other\" )", ""},
        {"ValueListNameList ( \"\" )", "Colours"},
        {"ValueListValues ( \"\" ; \"Colours\" )", "Red\rGreen"},
        {"ValueListValues ( \"\" ; \"Shades\" )", ""},
        {"ValueListValues ( \"\" ; \"\" )", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Eval(c.formula), c.expected) << c.formula;
    // An empty file name is the calculation's own file.
    EXPECT_EQ(EvalInOther("LayoutNameList ( \"\" )"), "Other");
    EXPECT_EQ(EvalInOther("LayoutNameList ( \"Design\" )"), "Main");
    // Value list items need a record.
    EXPECT_EQ(EvalInOther("ValueListValues ( \"Design\" ; \"Colours\" )"), "");
}

TEST_F(DesignFunctionCalcTest, FieldsByLayoutOrOccurrence) {
    struct Case {
        std::string formula;
        std::string expected;
    };
    const std::vector<Case> cases = {
        // A layout: its field objects in order, related ones with their occurrence.
        {"FieldNameList ( \"\" ; \"Main\" )", "Key\rKey\rChild::Value\rAmount"},
        {"FieldKeyList ( \"\" ; \"Main\" )", "1\r1\r" + Id(mMade.child) + "::2\r12"},
        // An occurrence: its table's fields.
        {"FieldNameList ( \"\" ; \"Child\" )", "Key\rValue"},
        {"FieldKeyList ( \"\" ; \"Later\" )", "1\r2"},
        // Neither: the file's first table.
        {"FieldNameList ( \"\" ; \"\" )", "Key\rSetting\rSerial\rAmount"},
        {"FieldNameList ( \"\" ; \"Nowhere\" )", ""},
        {"FieldKind ( \"\" ; \"Setting\" )", "Global Text Unindexed 1"},
        {"FieldKind ( \"\" ; \"Nowhere\" )", ""},
        {"FieldKind ( \"\" ; \"Child::Value\" )", "Standard Text Unindexed 1"},
        {"FieldNote ( \"\" ; \"Setting\" )", "A note"},
        {"FieldNote ( \"\" ; \"Key\" )", ""},
        {"FieldNextSerial ( \"\" ; \"Setting\" )", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Eval(c.formula), c.expected) << c.formula;
    const DBField serial(*mFile, DBFieldSpec(*mFile, U("Serial"), mMade.file.occurrences[0]));
    EXPECT_EQ(Eval("FieldNextSerial ( \"\" ; \"Serial\" )"), Std(serial.GetNextSerialValue()));
    EXPECT_NE(Eval("FieldNextSerial ( \"\" ; \"Serial\" )"), "");
}

TEST_F(DesignFunctionCalcTest, AFieldOnALayout) {
    EXPECT_EQ(Eval("FieldFrame ( \"\" ; \"Main\" ; \"Key\" )"), "11 -3 31 3 90");
    EXPECT_EQ(Eval("FieldFrame ( \"\" ; \"Main\" ; \"Child::Value\" )"), "20 320 120 340 0");
    EXPECT_EQ(Eval("FieldFrame ( \"\" ; \"Main\" ; \"Setting\" )"), "");
    EXPECT_EQ(Eval("FieldFrame ( \"\" ; \"Child\" ; \"Key\" )"), "");  // no layout named so
    EXPECT_EQ(Eval("FieldRepeatShown ( \"\" ; \"Main\" ; \"Key\" )"), "2 vertical");
    EXPECT_EQ(Eval("FieldDisplayStyle ( \"\" ; \"Main\" ; \"Key\" )"), "Standard");
    struct Style {
        int16_t reps;
        uint8_t display;
        uint16_t flags;
        std::string repeat;
        std::string style;
    };
    const std::vector<Style> styles = {
        {-3, 0, LayoutObject::kFieldScrollBar, "3 horizontal", "Scrolling"},
        {0, 1, 0, "0 horizontal", "Popuplist "},
        {1, 4, 0, "1 vertical", "RadioButton "},
        {1, 6, 0, "1 vertical", "Calendar "},
        {1, 9, 0, "1 vertical", "Standard"},
    };
    for (const Style& s : styles) {
        EditObject(kDesignReps, [&](LayoutObject& object) {
            object.SetNumOfReps(s.reps);
            object.SetDisplayType(s.display);
            object.SetFieldFlags(s.flags);
        });
        EXPECT_EQ(Eval("FieldRepeatShown ( \"\" ; \"Main\" ; \"Key\" )"), s.repeat) << s.reps;
        EXPECT_EQ(Eval("FieldDisplayStyle ( \"\" ; \"Main\" ; \"Key\" )"), s.style) << int(s.display);
    }
}

TEST_F(DesignFunctionCalcTest, RelationshipsOfAnOccurrence) {
    // Main is the left side of both: the "<" it stores is written from the other side.
    EXPECT_EQ(Eval("OccurrenceRelations ( \"\" ; \"Main\" )"),
              "Source:Design\rTable:Child\rOptions:Create\rChild::Key = Main::Key\r\r"
              "Source:Design\rTable:Later\rOptions:\rLater::Key > Main::Key");
    EXPECT_EQ(Eval("OccurrenceRelations ( \"\" ; \"Child\" )"),
              "Source:Design\rTable:Main\rOptions:\rMain::Key = Child::Key");
    EXPECT_EQ(Eval("OccurrenceRelations ( \"\" ; \"Nowhere\" )"), "");
    EXPECT_EQ(Eval("OccurrenceRelations ( \"Other\" ; \"Beta\" )"), "");
}

TEST_F(DesignFunctionCalcTest, WindowsAndLayoutObjectNames) {
    TestWindow* hidden = OpenWindow(*mOther, true);
    ASSERT_NE(hidden, nullptr);
    TestWindow* shown = OpenWindow(*mOther);
    ASSERT_NE(shown, nullptr);
    const std::vector<std::string> all = Lines(Eval("WindowNameList"));
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all.back(), Std(hidden->GetWindowName()));  // hidden ones after the shown
    EXPECT_EQ(std::count(all.begin(), all.end(), Std(mWindow->GetWindowName())), 1);
    EXPECT_EQ(std::count(all.begin(), all.end(), Std(shown->GetWindowName())), 1);
    const std::vector<std::string> other = Lines(Eval("WindowNameList ( \"Other\" )"));
    EXPECT_EQ(std::set<std::string>(other.begin(), other.end()),
              (std::set<std::string>{Std(hidden->GetWindowName()), Std(shown->GetWindowName())}));
    EXPECT_EQ(Eval("WindowNameList ( \"\" )"), Std(mWindow->GetWindowName()));
    EXPECT_EQ(Eval("WindowNameList ( \"Nowhere\" )"), "");

    EXPECT_EQ(Eval("LayoutObjectNameList ( \"\" ; \"Main\" )"),
              "Box\rStroke\rReps\rCaption\rOuter\r<\rTabs\r<\rPanelA\r<\rInner\r<\rDeep\r>\rNamed\r>\rPanelB\r<\rRing"
              "\r>\r>\rKids\r<\rChildValue\r>\r>\rPress\r<\r>\rWeb\rGraph\rAmount");
    EXPECT_EQ(Eval("LayoutObjectNameList ( \"Other\" ; \"Other\" )"), "");
    EXPECT_EQ(Eval("LayoutObjectNameList ( \"\" ; \"Child\" )"), "");
}

TEST_F(DesignFunctionCalcTest, TheFunctionsLiveWhileASessionDoes) {
    const QuadChar plugin = DBCalcScan::kDesignFunctionsId;
    for (int16_t number = 1; number <= 21; ++number) EXPECT_TRUE(DBCalcScan::IsRegisteredExternalFunction(plugin, number));
    {
        TestSession second(Login());
        EXPECT_TRUE(DBCalcScan::IsRegisteredExternalFunction(plugin, 1));
    }
    EXPECT_TRUE(DBCalcScan::IsRegisteredExternalFunction(plugin, 1));
    EXPECT_EQ(Eval("LayoutNameList ( \"\" )"), "Main");
    mWindow = nullptr;
    mFocus = nullptr;
    mFile = nullptr;
    mOther = nullptr;
    mSession.reset();
    for (int16_t number = 1; number <= 21; ++number)
        EXPECT_FALSE(DBCalcScan::IsRegisteredExternalFunction(plugin, number)) << number;
}

}  // namespace
}  // namespace Quarn::UserModelTest
