// Navigation steps run from scripts stored in real files: exit after last ending the
// outermost script with the step's error, set field on the focused field showing what
// it set, go to related record following the relationship's sort, and go to portal row
// over a portal of related records joined by the engine.

#include <tuple>

#include "DBEngine/Schema/DBRelationCatalog.h"
#include "DBEngine/Schema/tests/GraphTestSupport.h"
#include "DBEngine/Sets/DBRelatedSet.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "DBEngine/Values/tests/ValueTestSupport.h"
#include "QXLayout/Objects/ObjectIndexList.h"
#include "QXUserModel/Scripts/tests/ScriptStepsFixture.h"
#include "QXUserModel/tests/PortalFixture.h"
#include "Support/Runtime/SwapStreams.h"

namespace Quarn::UserModelTest {
namespace {

constexpr short kGoToRecord = 16;
constexpr short kGoToField = 17;
constexpr short kSetField = 76;
constexpr short kNewRecord = 7;
constexpr short kGoToRelated = 74;
constexpr short kGoToPortalRow = 99;
constexpr int32_t kTarget = ScriptStep::kTargetField;
constexpr int32_t kNoDialog = ScriptStep::kNoDialog;
constexpr int32_t kExit = EngineScriptRuntime::kExitAfterLast;
constexpr int32_t kSelectRow = 0x1000;

std::string Chars(const Text& text) {
    std::string out;
    for (char16_t c : ValueTest::Chars(text)) out.push_back(c < 128 ? char(c) : '?');
    return out;
}

using StepsNavigation = ScriptSteps;

TEST_F(StepsNavigation, ExitAfterLastEndingTheScriptKeepsTheStepsError) {
    Build();
    struct Case {
        const char* name;
        uint16_t from;  // go to first (1) or last (2) first
        uint16_t move;  // previous (3) or next (4) with exit after last
    } cases[] = {{"next on the last record", 2, 4}, {"previous on the first record", 1, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StepDef leave{kGoToRecord, c.move, kExit};
        leave.exitTarget = -1;
        // The new record after the step never runs: the step left the only script.
        EXPECT_EQ(RunSteps({StepDef{kGoToRecord, c.from}, leave, StepDef{kNewRecord}}), 101);
        EXPECT_EQ(R().GetStackSize(), 0u);
        EXPECT_EQ(mWindow->GetResultSet()->GetRowCount(), 3);
        EXPECT_EQ(Offset(), c.from == 2 ? 3 : 1);
    }
}

TEST_F(StepsNavigation, SetFieldOnTheFocusedFieldShowsTheNewValue) {
    Build();
    const StepDef focus{kGoToField, 0, kTarget, TextSpec()};
    ASSERT_EQ(RunSteps({StepDef{kGoToRecord, 1}, focus}), 0);
    ActiveObjectBase* active = mWindow->GetActiveObject();
    ASSERT_NE(active, nullptr);
    ASSERT_NE(active->GetText(), nullptr);
    EXPECT_EQ(Chars(*active->GetText()), "");
    // Without a target the step sets the focused field; its shown text follows.
    EXPECT_EQ(RunSteps({StepDef{kSetField, 0, 0, std::nullopt, {{0, "\"shown\" & 1"}}}}), 0);
    ASSERT_NE(active->GetText(), nullptr);
    EXPECT_EQ(Chars(*active->GetText()), "shown1");
    // Set again through a named target that is the focused field.
    EXPECT_EQ(RunSteps({StepDef{kSetField, 0, kTarget, TextSpec(), {{0, "\"again\""}}}}), 0);
    EXPECT_EQ(Chars(*active->GetText()), "again");
    // Committed by moving on, the value is the stored one.
    EXPECT_EQ(RunSteps({StepDef{kGoToRecord, 2}}), 0);
    EXPECT_EQ(ValueOf(1), "again");
}

// Sorts the records related on the relationship's right side by the text field descending.
void SortRightDescending(const DBFileUser& user, HBFile* storage, const HBSerialKey<5>& relation,
                         const HBSerialKey<5>& occurrence) {
    HBPosition node(storage, SchemaTest::RelationNode(relation));
    std::string bytes(512, '\0');
    uint32_t size = 0;
    ASSERT_EQ(HBPosition::kValue, node.Get(KType, bytes.data(), size, uint32_t(bytes.size())));
    DBRelation::Definition definition;
    BufferSwapIStream in(bytes.data(), bytes.data() + size);
    ASSERT_TRUE(definition.Read(in));
    HBSerialKey<5> none{std::in_place, 0};
    none = KNull;
    HBSerialKey<5> unknown{std::in_place, 0};
    unknown = KUnknown;
    definition.mRightSortSpec.mVector.emplace_back(DBSortSpec::kDescending, DBFieldSpec(occurrence, kTextField, 1),
                                                   none, DBFieldSpec(unknown, unknown, 1), Locale::Type(0));
    definition.mOptions |= DBRelation::kSortRight;
    StringSwapStream out;
    definition.Write(out);
    const std::string written = out.str();
    ASSERT_TRUE(node.Put(KType, written.data(), uint32_t(written.size())));
    node.Disassociate();
    user.NotifyCatalogChange(SchemaTest::RelationNode(relation), true);
    DBRelatedSet::Flush(user);
}

TEST_F(StepsNavigation, GoToRelatedRecordsMatchingAllFollowsTheRelationshipsSort) {
    Build();
    // Records 1 to 3 hold "a", "b" and "c".
    const auto set = [&](const char* text) { return StepDef{kSetField, 0, kTarget, TextSpec(), {{0, text}}}; };
    ASSERT_EQ(RunSteps({StepDef{kGoToRecord, 1}, set("\"a\""), StepDef{kGoToRecord, 4}, set("\"b\""),
                        StepDef{kGoToRecord, 4}, set("\"c\""), StepDef{kGoToRecord, 1}}),
              0);
    // A second occurrence of the table, every record related to every record, sorted by
    // the text descending.
    HBSerialKey<5> other{std::in_place, 0}, relation{std::in_place, 0};
    ASSERT_EQ(int(SchemaTest::MakeOccurrence(*mFile, kTable, other)), 0);
    ASSERT_EQ(int(SchemaTest::MakeRelationship(*mFile, mOccurrence, other, relation)), 0);
    ASSERT_TRUE(SchemaTest::StoreJoinPredicates(*mFile, mFile->GetDatabaseStorage(), relation,
                                                {DBJoinPred(DBJoinPred::kCartesian)}));
    SortRightDescending(*mFile, mFile->GetDatabaseStorage(), relation, other);
    StepDef step{kGoToRelated, 1, 0x2000000 | 0x200};
    step.occurrence = other;
    EXPECT_EQ(RunSteps({StepDef{kGoToRecord, 2}, step}), 0);
    // The found set in the relationship's order, on the first related record.
    const DBRowSet* found = mWindow->GetResultSet();
    ASSERT_EQ(found->GetRowCount(), 3);
    std::vector<uint64_t> order;
    for (long long i = 1; i <= 3; ++i) {
        DBRow row;
        ASSERT_TRUE(found->CalcRowKey(i, row, false));
        order.push_back(row.mKey.GetSerialKeyValue());
    }
    EXPECT_EQ(order, (std::vector<uint64_t>{3, 2, 1}));
    EXPECT_EQ(Offset(), 1);
    EXPECT_EQ(mWindow->GetCurrentRow().GetSerialKeyValue(), 3u);
    EXPECT_TRUE(R().GetTriggersAllowed());
}

// ---------------------------------------------------------------- portal rows

// The layout: the parent's key, a portal of three rows with the child's value inside, and
// the parent's key again below.
enum : short { kName = 0, kPortal = 1, kValue = 2, kAfter = 3 };

class StepsPortal : public PortalFiles {
protected:
    void SetUp() override {
        PortalFiles::SetUp();
        mSession = std::make_unique<StepsSession>(Login());
        DBData::ClearCachedTempBuffers();
    }
    void Build() {
        PortalSpec spec;
        spec.parents = {{1, "a"}, {2, "b"}};
        spec.children = {{11, {"a", "x1"}}, {12, {"a", "x2"}}, {13, {"a", "x3"}}, {14, {"a", "x4"}}};
        spec.canCreate = false;
        mMade = MakePortalFile("PortalSteps.qx7", spec);
        mFile = Open("PortalSteps.qx7");
        ASSERT_NE(mFile, nullptr);
        QXLayout layout(mFile->GetLayoutCatalog(), mMade.file.layouts[0]);
        ASSERT_EQ(int(layout.Open()), 0);
        ASSERT_TRUE(layout.GetPartList().GetList()->AddPart(LayoutPart(LayoutPart::kBody, Coord(600))));
        LayoutObjectListIter list = layout.GetObjectList(true);
        auto field = [&](const HBSerialKey<5>& occurrence, const HBSerialKey<5>& key, float top, short portal) {
            LayoutObject object(LayoutObject::kField);
            object.SetFieldSpec(DBFieldSpec(occurrence, key, 1));
            object.SetNumOfReps(1);
            object.portalIndex = portal;
            object.mBoundsRect = CoordRect(Coord(20), Coord(top), Coord(120), Coord(top + 20));
            return list.GetList()->Add(object, nullptr);
        };
        ASSERT_EQ(field(mMade.file.occurrences[0], kTextField, 10, -1), kName);
        LayoutObject portal(LayoutObject::kPortal);
        ASSERT_TRUE(portal.SetPortalTableKey(mMade.child));
        portal.SetNumOfRows(3);
        portal.SetInitialRow(1);
        portal.mBoundsRect = CoordRect(Coord(10), Coord(100), Coord(210), Coord(160));
        ASSERT_EQ(list.GetList()->Add(portal, nullptr), kPortal);
        ASSERT_EQ(field(mMade.child, kValueField, 100, kPortal), kValue);
        ASSERT_EQ(field(mMade.file.occurrences[0], kTextField, 200, -1), kAfter);
        const std::pair<short, short> numbers[] = {{kName, 1}, {kValue, 2}, {kAfter, 3}};
        for (auto [object, number] : numbers) {
            IndexList stored;
            stored.mIndexes = {number};
            ASSERT_TRUE(list.GetList()->GetObjPtr(object)->SaveIndexList(list, stored));
        }
        ASSERT_EQ(int(layout.Commit(true, nullptr)), 0);
        mWindow = OpenWindow(*mFile);
        ASSERT_NE(mWindow, nullptr);
        mWindow->GetDataEntryModel().GotoRow(HBSerialKey<9>(1));
    }
    StepsRuntime& R() { return static_cast<StepsRuntime&>(mSession->GetScriptRuntime()); }

    // Stores and runs a script of the steps (id, option, flags, calculation 0, exit
    // target); its last error.
    struct Step {
        Step(short stepID, uint16_t stepOption = 0, int32_t stepFlags = 0, std::string stepCalc = "",
             std::optional<int32_t> stepExit = std::nullopt)
            : id(stepID), option(stepOption), flags(stepFlags), calc(std::move(stepCalc)), exitTarget(stepExit) {}
        short id;
        uint16_t option;
        int32_t flags;
        std::string calc;
        std::optional<int32_t> exitTarget;
    };
    int RunSteps(const std::vector<Step>& steps) {
        QXScript script(mFile->GetScriptCatalog(), KNull);
        EXPECT_EQ(int(script.Create(nullptr)), 0);
        EXPECT_EQ(int(script.SetName(U("P" + std::to_string(++mScripts)))), 0);
        ScriptStepList& list = script.GetStepListObject();
        list.SetLoaded();
        EXPECT_TRUE(list.Reserve(short(steps.size())));
        for (size_t i = 0; i < steps.size(); ++i) {
            ScriptStep& step = *list.GetStepPtr(short(i));
            step.SetStepID(steps[i].id);
            step.SetOption(steps[i].option);
            if (!steps[i].calc.empty()) {
                const Text formula(U(steps[i].calc));
                EXPECT_EQ(int(step.SetCalculation(list, mMade.file.occurrences[0], formula, kDBText, 0)), 0);
            }
            if (steps[i].flags) step.SetFlag(steps[i].flags, true);
            if (steps[i].exitTarget) {
                if (step.GetParamKey().IsEmpty()) step.SetTextData(list, U("x"), 1);
                HBKey<HBAbstractKey::kMaxLength> item;
                EXPECT_TRUE(item.Concat(step.GetParamKey(), HBInt16Key(0), KUnique));
                const auto v = uint32_t(*steps[i].exitTarget);
                const unsigned char bytes[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
                EXPECT_TRUE(list.GetDataPos().Put(item, bytes, 4));
            }
        }
        HBSerialKey<5> key{std::in_place, 0};
        key = script.GetKey();
        EXPECT_EQ(int(script.Commit(true, nullptr)), 0);
        EXPECT_EQ(int(R().CallScript(*mWindow, key, nullptr, 0, false, nullptr, nullptr)), 0);
        for (int ticks = 0; ticks < 100 && (R().IsRunning() || R().IsStartPending()); ++ticks) R().OnIdle();
        EXPECT_FALSE(R().IsRunning());
        return int(R().GetLastErrorValue());
    }
    // The focus: its object, portal and portal row.
    std::tuple<short, short, long long> Focus() const {
        const ActiveObjectBase* focus = mWindow->GetActiveObject();
        if (!focus) return {-2, -2, -2};
        return {focus->GetObjIndex(), focus->GetPortalIndex(), focus->GetPortalRow()};
    }

    MadePortalFile mMade;
    QXFileUser* mFile = nullptr;
    TestWindow* mWindow = nullptr;
    int mScripts = 0;
};

TEST_F(StepsPortal, GoToPortalRowByEveryOption) {
    Build();
    using F = std::tuple<short, short, long long>;
    // Record 1 has four related records; the portal shows three rows, so the last row is 3.
    struct Case {
        const char* name;
        std::vector<Step> steps;
        int error;
        F focus;
    } cases[] = {
        {"first: the portal's first field", {{kGoToPortalRow, 1}}, 0, F{kValue, kPortal, 1}},
        {"last shown row", {{kGoToPortalRow, 2}}, 0, F{kValue, kPortal, 3}},
        {"previous from the last", {{kGoToPortalRow, 2}, {kGoToPortalRow, 3}}, 0, F{kValue, kPortal, 2}},
        {"next from the first", {{kGoToPortalRow, 1}, {kGoToPortalRow, 4}}, 0, F{kValue, kPortal, 2}},
        // Past the last row: 101 and no move.
        {"next from the last", {{kGoToPortalRow, 2}, {kGoToPortalRow, 4}}, 101, F{kValue, kPortal, 3}},
        {"by calculation", {{kGoToPortalRow, 5, kNoDialog, "1 + 1"}}, 0, F{kValue, kPortal, 2}},
        {"by calculation beyond the last", {{kGoToPortalRow, 5, kNoDialog, "70000"}}, 101, F{-1, -1, 0}},
        // Selecting the row: the portal itself takes the focus.
        {"select the whole row", {{kGoToPortalRow, 2, kSelectRow}}, 0, F{kPortal, kPortal, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(int(mWindow->GetActiveObject()->Exit()), 0);
        EXPECT_EQ(RunSteps(c.steps), c.error);
        EXPECT_EQ(Focus(), c.focus);
    }
}

TEST_F(StepsPortal, GoToPortalRowExitAfterLastAndRefusals) {
    Build();
    // Next with exit after last on the last row leaves the script: the step after it
    // never runs, the error stays the step's.
    const Step leave{kGoToPortalRow, 4, kExit, "", -1};
    EXPECT_EQ(RunSteps({{kGoToPortalRow, 2}, leave, {kGoToPortalRow, 1}}), 101);
    EXPECT_EQ(Focus(), (std::tuple<short, short, long long>{kValue, kPortal, 3}));
    // A record without related records: no row to go to.
    ASSERT_EQ(int(mWindow->GetActiveObject()->Exit()), 0);
    mWindow->GetDataEntryModel().GotoRow(HBSerialKey<9>(2));
    EXPECT_EQ(RunSteps({{kGoToPortalRow, 1}}), 101);
    // Outside browse mode.
    mWindow->SetUserModeQuietly(QXWindowModel::kFindMode);
    EXPECT_EQ(RunSteps({{kGoToPortalRow, 1}}), 3);
    mWindow->SetUserModeQuietly(QXWindowModel::kBrowseMode);
}

}  // namespace
}  // namespace Quarn::UserModelTest
