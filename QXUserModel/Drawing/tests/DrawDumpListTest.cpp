// Golden dumps of a list view with sub-summaries, drawn band by band from its part instances.
#include "QXUserModel/Drawing/tests/DrawDump.h"

#include "DBEngine/Calc/DBCalcScan.h"
#include "DBEngine/Sessions/DBResource.h"
#include "QXUserModel/tests/ListViewFixture.h"

namespace Quarn::UserModelTest {
namespace {

// Checks the drawn bands of a sorted list view in two steps: the band sequence is compared with
// the expected one, then each band's objects are dumped against a golden. Parts must exist before
// AddField runs, since it reads their tops, and the fields must be in place before WalkInstances
// draws them.
class DrawDumpListTest : public ListViewFiles {
protected:
    void SetUp() override {
        ListViewFiles::SetUp();
        UniversalPath strings;
        strings.SetCommandLineFormat(U(QX_STRS_FILE));
        ASSERT_TRUE(DBResource::OpenResource(strings));
        DBCalcScan::UnSetup();
        DBCalcScan::Setup();
    }
    void TearDown() override {
        // Reverse of SetUp: the scanner goes before the texts its names come from.
        DBCalcScan::UnSetup();
        DBResource::CloseResource();  // while the storage engine still runs
        ListViewFiles::TearDown();
    }

    // A field object at the top of the part of the given type.
    void AddField(LayoutPart::PartType type, const DBFieldSpec& spec, float left) {
        const LayoutPartList& parts = Parts();
        for (short i = 0; i < parts.GetPartCount(); ++i) {
            const LayoutPart* part = parts.GetPart(i);
            if (part->GetType() != type) continue;
            LayoutObject field(LayoutObject::kField);
            // For a part without an object list of its own, PartObjects takes the objects whose
            // top is at or below the part's top and above its end, so this top puts the field in
            // this part and not the one before.
            const float top = float(part->mDef.mTop);
            field.mBoundsRect = CoordRect(Coord(left), Coord(top), Coord(left + 50), Coord(top + 2));
            field.SetFieldSpec(spec);
            field.SetNumOfReps(1);
            ASSERT_GE(mWindow->GetLayout().GetObjectList(false).GetList()->Add(field, nullptr), 0);
            return;
        }
        FAIL() << "no part of type " << int(type);
    }
};

TEST_F(DrawDumpListTest, LeadingAndTrailingSubSummariesFrameTheirGroups) {
    Build({{1, "b", "y"}, {2, "a", "x"}, {3, "b", "x"}, {4, "a", "z"}});
    ASSERT_FALSE(HasFatalFailure());
    SetParts({true, true, false, false, true, true});
    ASSERT_FALSE(HasFatalFailure());
    SortByBoth();
    AddField(LayoutPart::kLeadingSubSummary, mA, 0);
    AddField(LayoutPart::kBody, mA, 0);
    AddField(LayoutPart::kBody, mB, 60);
    AddField(LayoutPart::kTrailingSubSummary, mB, 0);
    ASSERT_FALSE(HasFatalFailure());
    LVPartInstanceManager& manager = Manager();
    manager.RebuildPartIndexMap();
    manager.RebuildPartInstanceList(RowAt(1), Coord(1000), true);
    const PartChoice choice{true, true, false, false, true, true};
    // A wrong band sequence ends the test here, so QX_UPDATE_GOLDEN=1 cannot write it into the
    // golden.
    ASSERT_EQ(Bands(manager.GetPartInstances()), Expected(choice, true));
    DrawDump::ExpectGolden("list_subsummaries", DrawDump::WalkInstances(*mWindow, manager.GetPartInstances(), 0));
}

}  // namespace
}  // namespace Quarn::UserModelTest
