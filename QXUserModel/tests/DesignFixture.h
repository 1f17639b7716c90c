/*
 * Builds a portal file with named fields and one layout, opens a window on it and solves formulas
 * against both. SetUp opens the texts first and only then restarts the scanner and the session,
 * and TearDown goes the opposite way. A test calls BuildDesignFile before Eval, because Eval uses
 * the file, the occurrences and the window filled in there. Each formula is parsed, optimized,
 * written out as bytes and solved from those bytes, with the window's cursor supplying the record.
 */
#pragma once
// A database file whose layout holds every kind of object the design questions of
// calculations name: shapes, a line, a repeating field, a text, groups nested in the
// panels of a tab control, a portal, a button, a web viewer and a chart. Formulas are
// parsed with the engine's names and solved by the engine's solver for the file user, so
// that the answers come through the calculation engine end to end.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "DBEngine/Calc/DBBindingEnv.h"
#include "DBEngine/Calc/DBCalcParse.h"
#include "DBEngine/Calc/DBCalcScan.h"
#include "DBEngine/Calc/DBCalcSolver.h"
#include "DBEngine/Calc/DBDataArg.h"
#include "DBEngine/Calc/tests/CalcFormulaGen.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Schema/DBSchema.h"
#include "DBEngine/Sessions/DBResource.h"
#include "DBEngine/Values/DBData.h"
#include "QXLayout/Formatting/ApplyFormat.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXLayout/Objects/TLayoutObjectAttrs.h"
#include "QXLayout/Layouts/LayoutParts.h"
#include "QXUserModel/ActiveObjects/ActiveObjectBase.h"
#include "QXUserModel/DataEntry/DataEntryModel.h"
#include "QXUserModel/tests/PortalFixture.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/Text.h"

namespace Quarn::UserModelTest {

// The objects of the design layout, by index.
enum DesignObject : short {
    // The values are the indices that the list's Add returns, so they follow the order of the add
    // calls in BuildLayout. An object put in between shifts the ones after it, and both places
    // must change together.
    kDesignBox = 0,
    kDesignStroke = 1,
    kDesignReps = 2,
    kDesignCaption = 3,
    // A group spans from its Open index to the index of the group itself: this one runs from 4 to
    // 20 and holds the tab control, the portal and the portal's field.
    kDesignOuterOpen = 4,
    kDesignTabs = 5,
    kDesignPanelA = 6,
    kDesignInnerOpen = 7,
    kDesignDeep = 8,
    kDesignInner = 9,
    kDesignNamed = 10,
    kDesignPanelAEnd = 11,
    kDesignPanelB = 12,
    kDesignPlainOpen = 13,
    kDesignRing = 14,
    kDesignPlain = 15,
    kDesignPanelBEnd = 16,
    kDesignTabsEnd = 17,
    kDesignKids = 18,
    kDesignChildValue = 19,
    kDesignOuter = 20,
    kDesignPressOpen = 21,
    kDesignPressFace = 22,
    kDesignPress = 23,
    kDesignWeb = 24,
    kDesignGraph = 25,
    kDesignAmount = 26,
};

// A number field of the parents' table, shown with two decimals and grouped thousands.
inline const HBSerialKey<5> kAmountField(12);

class DesignFormulaFiles : public PortalFiles {
protected:
    void SetUp() override {
        PortalFiles::SetUp();
        UniversalPath strings;
        strings.SetCommandLineFormat(U(QX_STRS_FILE));
        ASSERT_TRUE(DBResource::OpenResource(strings));
        // The base SetUp ran before the texts were open, so the scanner is set up anew now that
        // they are.
        DBCalcScan::UnSetup();
        DBCalcScan::Setup();
        // The session registers the design functions under the texts' names: one made
        // while the texts are open.
        mSession.reset();
        // The old session is already gone at this point; assignment alone would build the new one
        // while the old still lived.
        mSession = std::make_unique<TestSession>(Login());
    }
    void TearDown() override {
        // The pointers are cleared before the session is destroyed, so none is left pointing at
        // something that ended with it.
        mWindow = nullptr;
        mFocus = nullptr;
        mFile = nullptr;
        // The session goes while the scanner and the texts are still there, the reverse of SetUp.
        // The base TearDown then meets an empty mSession.
        mSession.reset();
        DBCalcScan::UnSetup();
        DBResource::CloseResource();
        PortalFiles::TearDown();
    }

    // The design file, opened, its fields named and its layout built; a window on it
    // standing on parent record 1.
    void BuildDesignFile() {
        PortalSpec spec;
        // Parent and child records carry matching texts: record 1 has "a" like children 11, 12 and
        // 13, and record 2 has "b" like child 21.
        spec.parents = {{1, "a"}, {2, "b"}};
        spec.children = {{11, {"a", "x1"}}, {12, {"a", "x2"}}, {13, {"a", "x3"}}, {21, {"b", "y1"}}};
        mMade = MakePortalFile("Design.qx7", spec);
        mFile = Open("Design.qx7");
        ASSERT_NE(mFile, nullptr);
        NameField(kTable, kTextField, "Key");
        NameField(kChildTable, kTextField, "Key");
        NameField(kChildTable, kValueField, "Value");
        AddField(kAmountField.GetSerialKeyValue(), "Amount", kDBNumber, 0, nullptr);
        {
            // Only record 1 gets an amount; record 2 keeps that field empty. The block ends the
            // cursor and the transaction before the layout is built.
            const DBField amount(*mFile, DBFieldSpec(kTable, kAmountField, 1));
            DBTransaction transaction;
            DBRecordCursor record(*mFile, kTable, HBSerialKey<9>(1));
            DBData value;
            ASSERT_EQ(int(value.SetAsText(std::string("1234.5"), mFile->GetLocale(), kDBNumber)), 0);
            ASSERT_EQ(int(record.PutData(transaction, value, DBFieldSpec(kTable, kAmountField, 1), amount, nullptr,
                                         false)),
                      0);
            ASSERT_EQ(int(transaction.Commit(nullptr, false, false)), 0);
        }
        // A failed ASSERT in a helper returns from that helper only, so the steps below still run.
        // The first failure reported is the one to read. The layout has to be committed before the
        // window that shows it is opened.
        BuildLayout();
        mWindow = OpenWindow(*mFile);
        ASSERT_NE(mWindow, nullptr);
        mFocus = new ActiveObjectBase(*mWindow);
        mWindow->SetActiveObject(mFocus);
        // Eval passes the window's cursor, so formulas see this record until a test moves the
        // window.
        mWindow->GetDataEntryModel().GotoRow(HBSerialKey<9>(1));
    }

    void NameField(const HBSerialKey<5>& table, const HBSerialKey<5>& key, const char* name) {
        // The qualified name is needed: this method hides the base's one of the same name, and a
        // plain call would find only the version with three parameters.
        PortalFiles::NameField(*mFile, table, key, name);
    }

    // A field of the parents' table under a key of its own (the fixture's fields were
    // stored without moving the catalog's counter).
    void AddField(uint64_t key, const char* name, DBDataType type, unsigned long options, const char* comment) {
        DBSchema schema(*mFile);
        DBFieldCatalog* fields = schema.GetFieldCatalog(kTable, false);
        ASSERT_NE(fields, nullptr);
        // The catalog may already be open, and then it is used as it is.
        if (!fields->IsOpen()) {
            ASSERT_EQ(int(fields->Open()), 0);
        }
        const HBSerialKey<5> fieldKey(key);
        DBField field(*fields, KNull);
        // Creating with a given key fixes the field at that key, which the layout and the tests
        // can then name as a constant.
        ASSERT_EQ(int(field.Create(&fieldKey)), 0);
        ASSERT_EQ(int(field.SetName(U(name))), 0);
        field.SetFieldType(DBField::kNormal);
        field.SetDataType(type);
        field.SetOptions(options);
        // A null comment stores no description at all, which differs from storing an empty one.
        if (comment) field.SetMemberData(KDescription, U(comment));
        // The field is committed before the schema. If that fails, the ASSERT leaves the method
        // and the schema is not committed.
        ASSERT_EQ(int(field.Commit(true, nullptr)), 0);
        ASSERT_EQ(int(schema.Commit(nullptr)), 0);
    }

    // Takes width and height, not right and bottom: Rect(10.5, -2.5, 20, 5) ends at 30.5 across
    // and 2.5 down.
    static CoordRect Rect(float left, float top, float width, float height) {
        return CoordRect(CoordPoint(left, top), CoordSize(width, height));
    }
    static void Name(LayoutObjectListIter& list, short index, const char* name) {
        // The index must belong to an object already in the list, as the pointer is used
        // unchecked.
        LayoutObject& object = *list.GetList()->GetObjPtr(index);
        object.MakeDataKey(*list.GetList());
        HBPosition& items = list.GetList()->GetDataPos();
        items.PutNodeIfMissing(object.GetDataKey());
        // The name's key is made in a copy by appending KName, so the object's own data key stays
        // unchanged.
        HBKey<HBAbstractKey::kMaxLength> key;
        key = object.GetDataKey();
        key.Append(KName);
        ASSERT_TRUE(items.Put(key, U(name)));
    }

    void BuildLayout() {
        QXLayout layout(mFile->GetLayoutCatalog(), mMade.file.layouts[0]);
        ASSERT_EQ(int(layout.Open()), 0);
        ASSERT_TRUE(layout.GetPartList().GetList()->AddPart(LayoutPart(LayoutPart::kBody, Coord(600))));
        LayoutObjectListIter list = layout.GetObjectList(true);
        LayoutObjectList& objects = *list.GetList();
        const HBSerialKey<5>& main = mMade.file.occurrences[0];
        // Adds one object and checks that it landed on its enum index. Each caller finishes with
        // the returned pointer before the next add, so nothing here relies on objects keeping
        // their address as the list grows.
        auto add = [&](unsigned char kind, const CoordRect& rect, short expected) {
            LayoutObject object(kind);
            object.mBoundsRect = rect;
            const short at = objects.Add(object, nullptr);
            // EXPECT, because an ASSERT cannot return from a lambda that yields a pointer. After
            // one mismatch building goes on, and the later indices will be off as well.
            EXPECT_EQ(at, expected);
            return objects.GetObjPtr(at);
        };
        auto field = [&](const HBSerialKey<5>& occurrence, const HBSerialKey<5>& key, int16_t reps,
                         const CoordRect& rect, short expected) {
            LayoutObject* object = add(LayoutObject::kField, rect, expected);
            object->SetFieldSpec(DBFieldSpec(occurrence, key, 1));
            object->SetNumOfReps(reps);
            return object;
        };
        add(LayoutObject::kRectangle, Rect(10.5f, -2.5f, 20, 5), kDesignBox);
        LayoutObject* line = add(LayoutObject::kLine, Rect(100, 100, 50, 20), kDesignStroke);
        // The style is changed in a copy and takes effect only once it is set back.
        DrawStyle pen = line->GetDrawStyle();
        pen.lineWidth = 4;
        line->SetDrawStyle(pen);
        // Has the same frame as the box at index 0 but two repetitions and a rotation, so answers
        // for the two can be compared. The frame starts above zero, at -2.5.
        field(main, kTextField, 2, Rect(10.5f, -2.5f, 20, 5), kDesignReps)->rotation = 905;
        add(LayoutObject::kText, Rect(10, 70, 100, 20), kDesignCaption);
        // The kinds read backwards for groups: kGroupEnd is added first and opens the span, and
        // kGroup closes it. Tab controls and panels go the other way, with the End kind last.
        add(LayoutObject::kGroupEnd, Rect(10, 100, 300, 300), kDesignOuterOpen);
        const CoordRect tabs = Rect(10, 100, 300, 200);
        add(LayoutObject::kTabControl, tabs, kDesignTabs);
        add(LayoutObject::kTabPanel, tabs, kDesignPanelA);
        add(LayoutObject::kGroupEnd, Rect(20, 130, 10, 10), kDesignInnerOpen);
        add(LayoutObject::kRectangle, Rect(20, 130, 10, 10), kDesignDeep)->rotation = 905;
        add(LayoutObject::kGroup, Rect(20, 130, 10, 10), kDesignInner);
        field(main, kTextField, 1, Rect(20, 150, 100, 20), kDesignNamed);
        add(LayoutObject::kTabPanelEnd, tabs, kDesignPanelAEnd);
        add(LayoutObject::kTabPanel, tabs, kDesignPanelB);
        // This group has the same frame as the one in the first panel but gets no name below, so
        // the nearest named object around the oval is the panel.
        add(LayoutObject::kGroupEnd, Rect(20, 130, 10, 10), kDesignPlainOpen);
        add(LayoutObject::kOval, Rect(20, 130, 10, 10), kDesignRing);
        add(LayoutObject::kGroup, Rect(20, 130, 10, 10), kDesignPlain);
        add(LayoutObject::kTabPanelEnd, tabs, kDesignPanelBEnd);
        add(LayoutObject::kTabControlEnd, tabs, kDesignTabsEnd);
        LayoutObject* portal = add(LayoutObject::kPortal, Rect(10, 320, 200, 60), kDesignKids);
        EXPECT_TRUE(portal->SetPortalTableKey(mMade.child));
        // Three rows share a height of 60, 20 each, which is the height of the field below; parent
        // record 1 has three matching children to fill them.
        portal->SetNumOfRows(3);
        portal->SetInitialRow(1);
        // Placed straight after the portal, at its top edge and on the portal's own occurrence, so
        // it lies in the first row.
        field(mMade.child, kValueField, 1, Rect(20, 320, 100, 20), kDesignChildValue);
        add(LayoutObject::kGroup, Rect(10, 100, 300, 300), kDesignOuter);
        add(LayoutObject::kGroupEnd, Rect(400, 10, 50, 20), kDesignPressOpen);
        add(LayoutObject::kRectangle, Rect(400, 10, 50, 20), kDesignPressFace);
        // The closing kGroup object carries the button mark, and later the name; the rectangle is
        // only its content.
        add(LayoutObject::kGroup, Rect(400, 10, 50, 20), kDesignPress)->SetButtonMark(1);
        add(LayoutObject::kExternal, Rect(400, 100, 100, 100), kDesignWeb)->SetTypeID(QuadChar::kObjType_Webviewer);
        add(LayoutObject::kExternalChart, Rect(400, 250, 100, 100), kDesignGraph)->SetTypeID(QuadChar::kObjType_Chart);
        {
            LayoutObject* amount = field(main, kAmountField, 1, Rect(400, 400, 100, 20), kDesignAmount);
            TLayoutObjectAttrs attrs;
            (void)amount->GetExtendedAttrs(objects, attrs);
            // With these settings 1234.5 is shown as 1,234.50. The attributes are read first and
            // written back whole, so those not set here are kept.
            attrs.numFormat.flags = ApplyFormat::kNumFixedDecimals | ApplyFormat::kNumGrouping;
            attrs.numFormat.decimalDigits = 2;
            attrs.numFormat.thousandsSep = u',';
            attrs.numFormat.decimalPoint = u'.';
            EXPECT_TRUE(amount->SetExtendedAttrs(objects, attrs));
        }
        // The engine closes the groups, inner ones first: the spans are its own.
        for (short open : {kDesignInnerOpen, kDesignPlainOpen, kDesignOuterOpen, kDesignPressOpen})
            objects.RebuildGroup(open, false, false);
        DBData text;
        ASSERT_EQ(int(text.SetAsText(std::string("Hello"), mFile->GetLocale(), kDBText)), 0);
        ASSERT_EQ(int(objects.GetObjPtr(kDesignCaption)->SaveData(list, text)), 0);
        const std::pair<short, const char*> names[] = {
            {kDesignBox, "Box"},       {kDesignStroke, "Stroke"}, {kDesignReps, "Reps"},     {kDesignCaption, "Caption"},
            {kDesignTabs, "Tabs"},     {kDesignPanelA, "PanelA"}, {kDesignDeep, "Deep"},     {kDesignInner, "Inner"},
            {kDesignNamed, "Named"},   {kDesignPanelB, "PanelB"}, {kDesignRing, "Ring"},     {kDesignKids, "Kids"},
            {kDesignChildValue, "ChildValue"}, {kDesignOuter, "Outer"}, {kDesignPress, "Press"}, {kDesignWeb, "Web"},
            {kDesignGraph, "Graph"},  {kDesignAmount, "Amount"},
        };
        // Naming goes by index and so waits until all objects are in place. Opening and closing
        // markers, the button's rectangle and the second panel's group stay unnamed.
        for (const auto& [index, name] : names) Name(list, index, name);
        ASSERT_EQ(int(layout.Commit(true, nullptr)), 0);
    }

    // The formula solved for the file user in the occurrence, for the cursor (or none).
    std::pair<int, std::string> Solve(const QXFileUser& user, const HBSerialKey<5>& table, const std::string& formula,
                                      const DBCursor* cursor = nullptr) {
        DBCalcParse parser(user.GetLocale(), user.GetTableAliasCatalog());
        DBBindingEnv env;
        DBCalc* tree = nullptr;
        const Error parsed = parser.DoParse(tree, Text(CalcFormulaGen::FromUtf8(formula)), table, env);
        EXPECT_EQ(int(parsed), 0) << formula;
        // Without a tree there is nothing to solve; -1 marks that the formula did not get as far
        // as the solver.
        if (!tree) return {-1, ""};
        // Optimize may hand back a different tree, so its result replaces the pointer, and that
        // tree is the one deleted below.
        tree = tree->Optimize(DBCalc::kResultPosition);
        StringSwapStream out;
        EXPECT_EQ(int(tree->WriteAsPolish(out)), 0);
        delete tree;
        const std::string bytes = out.str();
        // The stream is given pointers into bytes, which must stay alive and unchanged until
        // SolvePolish is done.
        BufferSwapIStream in(bytes.data(), bytes.data() + bytes.size());
        DBCalcSolver solver(&user, table, &in);
        solver.mCursor = cursor;
        // Without a cursor the solver is told that there is no context table either; the two are
        // set together.
        solver.mHasContextTable = cursor != nullptr;
        solver.mEvaluateWhenEmpty = true;
        DBConstantArg result(&user, uint16_t(19));
        const DBError error = solver.SolvePolish(result, 65535);
        // A solver error is returned and not reported here, so a test may expect one. Eval is the
        // stricter form and demands 0.
        return {int(error), CalcFormulaGen::ValueText(result)};
    }
    // Solved in the design file's own occurrence with the window's record; the text.
    std::string Eval(const std::string& formula) {
        const auto [error, text] = Solve(*mFile, mMade.file.occurrences[0], formula, mWindow->GetCursor());
        EXPECT_EQ(error, 0) << formula;
        return text;
    }

    MadePortalFile mMade;
    // Null until BuildDesignFile has run, like the two pointers below.
    QXFileUser* mFile = nullptr;
    TestWindow* mWindow = nullptr;
    ActiveObjectBase* mFocus = nullptr;
};

}  // namespace Quarn::UserModelTest
