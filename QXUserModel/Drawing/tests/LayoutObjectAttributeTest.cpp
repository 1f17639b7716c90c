// The attributes of named layout objects that calculations ask for, through real
// formulas on a window of a file whose layout holds every kind of object.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DBEngine/Cursors/DBCursor.h"
#include "QXLayout/Objects/LayoutObject.h"
#include "QXUserModel/tests/DesignFixture.h"

namespace Quarn::UserModelTest {
namespace {

class LayoutAttributeWindowTest : public DesignFormulaFiles {
protected:
    void SetUp() override {
        DesignFormulaFiles::SetUp();
        BuildDesignFile();
    }
    // The attribute of the object as a formula answers it: with a repetition and a portal
    // row when given.
    std::string Attr(const std::string& object, const std::string& attribute, const std::string& more = "") {
        return Eval("GetLayoutObjectAttribute ( \"" + object + "\" ; \"" + attribute + "\"" + more + " )");
    }
};

TEST_F(LayoutAttributeWindowTest, TypeNamesByObjectKind) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Box", "Rectangle"}, {"Stroke", "Line"},     {"Reps", "Field"},     {"Caption", "Text"},
        {"Outer", "Group"},   {"Press", "Button"},    {"Kids", "Portal"},    {"PanelA", "Tab Panel"},
        {"Tabs", "Unknown"},  {"Ring", "Oval"},       {"Web", "Web Viewer"}, {"Graph", "Chart"},
    };
    for (const auto& [object, type] : cases) EXPECT_EQ(Attr(object, "objectType"), type) << object;
    // A name no object has, and an attribute no one knows, answer nothing.
    EXPECT_EQ(Attr("Nowhere", "objectType"), "");
    EXPECT_EQ(Attr("Box", "colour"), "");
}

TEST_F(LayoutAttributeWindowTest, CoordinatesRoundHalfAwayFromZero) {
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"Box", "bounds", "11 -3 31 3 0"},
        {"Box", "left", "11"},
        {"Box", "right", "31"},
        {"Box", "top", "-3"},
        {"Box", "bottom", "3"},
        {"Box", "width", "20"},
        {"Box", "height", "5"},
        {"Box", "startPoint", "11 -3"},
        {"Box", "endPoint", "31 3"},
        {"Box", "rotation", "0"},
        {"Deep", "rotation", "90"},
        {"Deep", "bounds", "20 130 30 140 90"},
    };
    for (const auto& [object, attribute, expected] : cases)
        EXPECT_EQ(Attr(object, attribute), expected) << object << " " << attribute;
}

TEST_F(LayoutAttributeWindowTest, ALinesBoundsLeaveOutItsPenAndItsPointsFollowTheLine) {
    // A pen of 4 insets the line by 4 / sqrt(2) on every side.
    CoordRect rect = Rect(100, 100, 50, 20);
    CoordRect inner = rect;
    LayoutObject::SubLineWidths(inner, 4);
    EXPECT_LT(inner.Width().mValue, 50.0f);
    EXPECT_EQ(Attr("Stroke", "bounds"), "103 103 147 117 0");
    EXPECT_EQ(Attr("Stroke", "width"), "44");
    CoordPoint start, end;
    LayoutObject::CalcLineGeometryPoints(rect, 0, 4, start, end);
    auto text = [](const CoordPoint& p) {
        return std::to_string(std::lround(p.mX.mValue)) + " " + std::to_string(std::lround(p.mY.mValue));
    };
    EXPECT_EQ(Attr("Stroke", "startPoint"), text(start));
    EXPECT_EQ(Attr("Stroke", "endPoint"), text(end));
    EXPECT_EQ(Attr("Stroke", "startPoint"), "147 117");
}

TEST_F(LayoutAttributeWindowTest, RepetitionsOutsideTheFieldAnswerNothing) {
    EXPECT_EQ(Attr("Reps", "left", " ; 3"), "");
    EXPECT_EQ(Attr("Reps", "objectType", " ; 3"), "");
    EXPECT_EQ(Attr("Reps", "left", " ; 2"), "11");
    EXPECT_EQ(Attr("Reps", "left"), "11");
    EXPECT_EQ(Attr("Reps", "bounds"), "11 -3 31 3 90");
    // Objects that are no field take any repetition as none.
    EXPECT_EQ(Attr("Caption", "left", " ; 3"), "10");
    EXPECT_EQ(Attr("Caption", "objectType", " ; 3"), "Text");
}

TEST_F(LayoutAttributeWindowTest, SourceAndContentByKind) {
    EXPECT_EQ(Attr("Reps", "source"), "Main::Key");
    EXPECT_EQ(Attr("Reps", "source", " ; 2"), "Main::Key[2]");
    EXPECT_EQ(Attr("ChildValue", "source"), "Child::Value");
    EXPECT_EQ(Attr("Caption", "source"), "Hello");
    EXPECT_EQ(Attr("Kids", "source"), "Child");
    EXPECT_EQ(Attr("Box", "source"), "");
    EXPECT_EQ(Attr("Reps", "content"), "a");
    EXPECT_EQ(Attr("Caption", "content"), "Hello");
    EXPECT_EQ(Attr("Box", "content"), "");
    // A field in a portal shows its related row: 0 is the portal's first row; a row below
    // 0 or past the related records answers nothing.
    struct Row {
        const char* row;
        std::string content;
    };
    for (const Row& row : std::vector<Row>{{"0", "x1"}, {"1", "x1"}, {"2", "x2"}, {"3", "x3"}, {"4", ""}, {"-1", ""}})
        EXPECT_EQ(Attr("ChildValue", "content", std::string(" ; 0 ; ") + row.row), row.content) << row.row;
    // On the other parent the rows are its own.
    mWindow->GetDataEntryModel().GotoRow(HBSerialKey<9>(2));
    EXPECT_EQ(Attr("ChildValue", "content", " ; 0 ; 1"), "y1");
    EXPECT_EQ(Attr("Reps", "content"), "b");
}

TEST_F(LayoutAttributeWindowTest, FieldContentIsFormattedAsTheLayoutShowsIt) {
    EXPECT_EQ(Attr("Amount", "content"), "1,234.50");
    EXPECT_EQ(Attr("Amount", "source"), "Main::Amount");
    // A record without an amount shows nothing.
    mWindow->GetDataEntryModel().GotoRow(HBSerialKey<9>(2));
    EXPECT_EQ(Attr("Amount", "content"), "");
}

TEST_F(LayoutAttributeWindowTest, EnclosingObjectIsTheNearestNamedContainer) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Deep", "Inner"},        // in a named group inside a named panel
        {"Inner", "PanelA"},      // the group itself lies on the panel
        {"Named", "PanelA"},      // past the group before it
        {"Ring", "PanelB"},       // an unnamed group is no container
        {"ChildValue", "Kids"},   // in a named portal in a named group
        {"Kids", "Outer"},
        {"Tabs", "Outer"},
        {"Outer", ""},
        {"Box", ""},
        {"Press", ""},
    };
    for (const auto& [object, enclosing] : cases) EXPECT_EQ(Attr(object, "enclosingObject"), enclosing) << object;
}

TEST_F(LayoutAttributeWindowTest, ContainedObjectsListNestedContainersInBrackets) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Tabs", "PanelA\r<\rInner\r<\rDeep\r>\rNamed\r>\rPanelB\r<\rRing\r>"},
        {"PanelA", "Inner\r<\rDeep\r>\rNamed"},
        {"Inner", "Deep"},
        {"Kids", "ChildValue"},
        {"Outer", "Tabs\r<\rPanelA\r<\rInner\r<\rDeep\r>\rNamed\r>\rPanelB\r<\rRing\r>\r>\rKids\r<\rChildValue\r>"},
        {"Press", ""},  // the button's face has no name
        {"Box", ""},
    };
    for (const auto& [object, contained] : cases) EXPECT_EQ(Attr(object, "containedObjects"), contained) << object;
}

TEST_F(LayoutAttributeWindowTest, FocusAndFrontPanel) {
    EXPECT_EQ(Attr("PanelA", "isFrontTabPanel"), "1");
    EXPECT_EQ(Attr("PanelB", "isFrontTabPanel"), "0");
    EXPECT_EQ(Attr("Box", "isFrontTabPanel"), "0");
    for (const char* object : {"Named", "Tabs", "PanelA", "Outer"}) EXPECT_EQ(Attr(object, "hasFocus"), "0") << object;

    ASSERT_EQ(int(mFocus->EnterObject(kDesignNamed, 1, 0, false, nullptr)), 0);
    ASSERT_TRUE(mFocus->HasEnteredRow());
    EXPECT_EQ(Attr("Named", "hasFocus"), "1");
    EXPECT_EQ(Attr("Named", "hasFocus", " ; 1"), "1");
    EXPECT_EQ(Attr("Reps", "hasFocus"), "0");
    for (const char* object : {"Named", "Tabs", "PanelA", "Outer"})
        EXPECT_EQ(Attr(object, "containsFocus"), "1") << object;
    for (const char* object : {"Tabs", "PanelA", "Outer"}) EXPECT_EQ(Attr(object, "hasFocus"), "0") << object;
    for (const char* object : {"PanelB", "Inner", "Kids", "Box"})
        EXPECT_EQ(Attr(object, "containsFocus"), "0") << object;

    // Only the record entered: nothing has the focus.
    ASSERT_EQ(int(mFocus->ExitObject(true)), 0);
    if (mFocus->HasEnteredRow()) {
        EXPECT_EQ(mFocus->GetKind(), ActiveObjectBase::kRow);
    }
    for (const char* object : {"Named", "Tabs", "Outer"}) {
        EXPECT_EQ(Attr(object, "hasFocus"), "0") << object;
        EXPECT_EQ(Attr(object, "containsFocus"), "0") << object;
    }
}

TEST_F(LayoutAttributeWindowTest, WithoutAWindowNothingIsAnswered) {
    FileSpec spec;
    spec.occurrences = {"Bare"};
    const MadeFile made = Make("Bare.qx7", spec);
    QXFileUser* bare = Open("Bare.qx7");
    ASSERT_NE(bare, nullptr);
    const auto [error, text] = Solve(*bare, made.occurrences[0], "GetLayoutObjectAttribute ( \"Box\" ; \"bounds\" )");
    EXPECT_EQ(error, 0);
    EXPECT_EQ(text, "");
}

}  // namespace
}  // namespace Quarn::UserModelTest
