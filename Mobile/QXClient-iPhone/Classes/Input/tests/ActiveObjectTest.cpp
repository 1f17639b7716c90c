// The object in use on a window of the shell's test files, in this process: where the text
// view over a field goes and how large it may be, which input panel requests the step being
// executed lets through, which objects take a pop-up panel, the portal scroll bounds, and the
// redraw of the tiles behind the field that is edited.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Mobile/QXClient-iPhone/Classes/Drawing/RecordDataView.h"
#include "Mobile/QXClient-iPhone/Classes/Input/ActiveObject.h"
#include "Mobile/QXClient-iPhone/Classes/Input/TextFieldView.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Values/DBData.h"
#include "QXLayout/Objects/LayoutObject.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXUserModel/Scripts/ScriptRuntimeBase.h"
#include "Platform/UI/Views.h"
#include "QXLayout/Layouts/LayoutParts.h"
#include "QXUserModel/DataEntry/DataEntryModel.h"
#include "QXUserModel/Drawing/DrawContextBase.h"
#include "QXUserModel/tests/PortalFixture.h"
#include "Mobile/QXClient-iPhone/Classes/Windows/tests/ShellWindowFixture.h"

namespace Quarn::ShellWindowTest {
namespace {

// A runtime that is executing the step the test names.
class ScriptedRuntime : public ScriptRuntimeBase {
public:
    using ScriptRuntimeBase::ScriptRuntimeBase;
    short GetCurrentStepID() const override { return mStep; }
    short mStep = 0;
};

TEST(ActiveObjectGeometry, TheTextViewFollowsTheFieldsSizeRules) {
    const CoordRect field(Coord(10), Coord(40), Coord(210), Coord(70));  // 200 x 30
    const CoordRect everywhere(Coord(0), Coord(0), Coord(100000), Coord(100000));
    const CoordRect shortView(Coord(0), Coord(0), Coord(320), Coord(100));
    struct Case {
        const char* what;
        float scale, fontSize, textHeight;
        bool keepHeight;
        CoordRect owning;
        float height;
    } cases[] = {
        {"three font sizes high at least", 1, 12, 10, false, everywhere, 36},
        {"a taller font", 1, 24, 10, false, everywhere, 72},
        {"the text with room to spare", 1, 12, 100, false, everywhere, 130},
        {"a field taller than it needs stays", 1, 8, 10, false, everywhere, 30},
        {"flag 0x100 keeps the field's height", 1, 12, 100, true, everywhere, 30},
        {"within the owning view", 1, 12, 100, false, shortView, 60},
        {"zoom 4: cut to 7,000,000 square points", 4, 12, 3000, false, everywhere, 7000000.0f / (16 * 200)},
        {"zoom 1: the same text is not cut", 1, 12, 3000, false, everywhere, 3900},
        {"zoom 4 keeping its height: still cut", 4, 12, 0, true, everywhere, 7000000.0f / (16 * 200)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CoordRect f = field;
        if (std::string(c.what).find("keeping") != std::string::npos) f.mWidthHeight.mHeight = Coord(5000);
        const ActiveObject::TextViewGeometry g =
            ActiveObject::ComputeTextViewGeometry(f, f, c.scale, c.fontSize, c.textHeight, c.keepHeight, c.owning);
        EXPECT_FLOAT_EQ(g.rect.Height().mValue, c.height);
        EXPECT_FLOAT_EQ(g.rect.Left().mValue, 10);
        EXPECT_FLOAT_EQ(g.rect.Top().mValue, 40);
        EXPECT_FLOAT_EQ(g.rect.Width().mValue, 200);
        EXPECT_LE(c.scale * c.scale * g.rect.Width().mValue * g.rect.Height().mValue, 7000000.0f * 1.0001f);
    }
    // The margins are the text's distance from the field's edge at the scale.
    const CoordRect text(Coord(13), Coord(42), Coord(207), Coord(68));
    const ActiveObject::TextViewGeometry g = ActiveObject::ComputeTextViewGeometry(field, text, 2, 12, 0, true, everywhere);
    EXPECT_FLOAT_EQ(g.insetTop, 4);
    EXPECT_FLOAT_EQ(g.insetLeft, 6);
}

TEST(ActiveObjectPanel, OnlyFieldsOfSomeKindsTakeAPopUpPanel) {
    using K = ActiveObjectBase::Kind;
    struct Case {
        const char* what;
        K kind;
        int type;
        uint32_t flags;
        int display;
        bool popup;
    } cases[] = {
        {"a date field", K::kTextField, kDBDate, 0, 0, true},
        {"a date field that cannot be modified", K::kTextField, kDBDate, ActiveObjectBase::kFlagReadOnly, 0, false},
        {"a time field", K::kTextField, kDBTime, 0, 0, true},
        {"a timestamp field", K::kTextField, kDBTimeStamp, 0, 0, true},
        {"a text field", K::kTextField, kDBText, 0, 0, false},
        {"a text field shown with a pop-up list", K::kTextField, kDBText, 0, 1, true},
        {"a number field", K::kTextField, kDBNumber, 0, 6, false},
        {"a container", K::kContainerField, kDBContainer, 0, 0, true},
        {"a pop-up menu", K::kPopupField, kDBText, 0, 2, true},
        {"check boxes", K::kCheckField, kDBText, 0, 3, false},
        {"a portal row", K::kPortalRow, 0, 0, 0, false},
        {"a button", K::kButton, 0, 0, 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ActiveObject::HasPopupInputPanel(c.kind, c.type, c.flags, c.display), c.popup) << c.what;
}

class ActiveObjectTest : public ShellWindowTest {
protected:
    void SetUp() override {
        ShellWindowTest::SetUp();
        if (IsSkipped()) return;
        static_cast<ShellSession&>(*mFiles.mSession).mMakeRuntime = [this](ShellSession& session) -> ScriptRuntimeBase* {
            mRuntime = new ScriptedRuntime(session);
            return mRuntime;
        };
    }
    // A form of one record, 1000 points high, with the text field at (10, 40, 200 x 30);
    // shown and laid out as the tick would, with the view loaded.
    void ShowWithField(bool loadView) {
        if (loadView) {
            mController.loadView();
            mOverlay->SetContent(mController.view());
        }
        Build(3, 1000, DataEntryView::kFormView);
        LayoutObject object(LayoutObject::kField);
        object.mBoundsRect = CoordRect(Coord(10), Coord(40), Coord(210), Coord(70));
        object.SetFieldSpec(DBFieldSpec(mWindow->GetTableOccurrence(), UserModelTest::kTextField, 1));
        object.SetNumOfReps(1);
        mField = mWindow->GetLayout().GetObjectList(true).GetList()->Add(object, nullptr);
        ASSERT_GE(mField, 0);
        (void)mWindow->GetSession().GetScriptRuntime();
        ASSERT_NE(mRuntime, nullptr);
        if (!loadView) return;
        mController.resetViews();
        Platform::UI::RunUntil([this] { return mController.bodyView() && !mController.bodyView()->tiles().empty(); });
        Platform::UI::RunUntil([] { return false; }, 200);
    }
    ActiveObject& Active() { return *dynamic_cast<ActiveObject*>(mWindow->GetActiveObject()); }
    // Tiles of the body marked to be drawn again over the field's frame.
    int MarkedOverTheField() {
        int marked = 0;
        for (const auto& tile : mController.bodyView()->tiles())
            if (tile->needsDisplay && tile->frame.y < 72 && tile->frame.y + tile->frame.height > 38) ++marked;
        return marked;
    }
    void Settle() {
        Platform::UI::RunUntil([this] { return MarkedOverTheField() == 0; }, 2000);
    }
    ScriptedRuntime* mRuntime = nullptr;
    short mField = -1;
};

TEST_F(ActiveObjectTest, PanelRequestsFollowTheStepBeingExecuted) {
    ShowWithField(false);
    using K = ActiveObjectBase::Kind;
    constexpr uint32_t show = ActiveObject::kShowPanelRequested, hide = ActiveObject::kHidePanelRequested,
                       shown = ActiveObject::kPanelShown;
    struct Case {
        short step;
        bool panelUp, request;
        uint32_t requests;
    } cases[] = {
        // No step, and steps the table does not name: the request as it is.
        {0, false, true, show}, {0, true, false, hide}, {17, false, true, show}, {103, true, false, hide},
        // Going to a record, a field or an object: a panel that is up stays, none comes.
        {2, false, true, 0}, {2, true, true, show}, {3, true, false, 0}, {16, false, true, 0}, {16, true, true, show},
        {-16, false, true, 0},
        // New and duplicated records and requests: shown, never hidden.
        {7, false, true, show}, {7, true, false, 0}, {8, false, true, show}, {-8, true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "step " << c.step << (c.panelUp ? " panel up" : "") << (c.request ? " show" : " hide"));
        mRuntime->mStep = c.step;
        // Old requests are cleared either way; the shown bit is the controller's.
        const uint32_t before = (c.panelUp ? shown : 0) | show | hide;
        EXPECT_EQ(ActiveObject::InputFlagsForRequest(before, K::kTextField, c.request, *mRuntime),
                  (c.panelUp ? shown : 0) | c.requests);
    }
    // With no panel up, only edit boxes, containers and pop-up menus ask for one.
    mRuntime->mStep = 0;
    EXPECT_EQ(ActiveObject::InputFlagsForRequest(hide, K::kButton, true, *mRuntime), hide);
    EXPECT_EQ(ActiveObject::InputFlagsForRequest(shown, K::kButton, false, *mRuntime), shown | hide);

    // Through the hooks: entering the field during a go-to-record step asks for nothing,
    // entering it with no step running asks for the panel; leaving the record hides it.
    mRuntime->mStep = 16;
    ASSERT_EQ(int(Active().EnterObject(mField, 1, 0, true, nullptr)), 0);
    EXPECT_EQ(Active().mInputFlags.load() & (show | hide), 0u);
    ASSERT_EQ(int(Active().EnterObject(-1, 0, 0, true, nullptr)), 0);
    mRuntime->mStep = 0;
    ASSERT_EQ(int(Active().EnterObject(mField, 1, 0, true, nullptr)), 0);
    EXPECT_EQ(Active().mInputFlags.load() & (show | hide), show);
    Active().mInputFlags.fetch_or(shown);
    ASSERT_EQ(int(Active().Exit()), 0);
    EXPECT_EQ(Active().mInputFlags.load() & (show | hide), hide);
}

TEST_F(ActiveObjectTest, TheTilesBehindTheEditorAreDrawnAgainUnlessARefreshIsPending) {
    ShowWithField(true);
    Settle();
    ASSERT_EQ(MarkedOverTheField(), 0);
    // Entering the field marks the tiles under it: they leave its text out now.
    ASSERT_EQ(int(Active().EnterObject(mField, 1, 0, true, nullptr)), 0);
    EXPECT_GT(MarkedOverTheField(), 0);
    Settle();
    // A refresh of the data views, a reset of the views or a new content size to come:
    // Invalidate leaves it to them.
    for (uint32_t bits : {ClientWindow::kDirtyDataViews, ClientWindow::kDirtyResetViews, ClientWindow::kDirtyContentSize}) {
        mWindow->ClearDirty(0xFFF);
        mWindow->SetDirty(bits);
        Active().Invalidate();
        EXPECT_EQ(MarkedOverTheField(), 0) << bits;
    }
    mWindow->ClearDirty(0xFFF);
    Active().Invalidate();
    EXPECT_GT(MarkedOverTheField(), 0);
    Settle();
    // Shown and taken off again: the text is drawn in the tiles once more.
    mController.syncActiveView();
    ASSERT_TRUE(TextFieldView::Shared().IsShown());
    Settle();
    ASSERT_EQ(int(Active().Exit()), 0);
    EXPECT_FALSE(TextFieldView::Shared().IsShown());
    EXPECT_GT(MarkedOverTheField(), 0);
}

TEST_F(ActiveObjectTest, TheEditorTakesTheFieldsFontAndGrowsToThreeLines) {
    ShowWithField(true);
    ASSERT_EQ(int(Active().EnterObject(mField, 1, 0, true, nullptr)), 0);
    mController.syncActiveView();
    TextFieldView& view = TextFieldView::Shared();
    ASSERT_TRUE(view.IsShown());
    // The field's default style: 12 points, black on white, left aligned.
    EXPECT_FLOAT_EQ(view.look().fontPixels, 12);
    EXPECT_EQ(view.look().textRGBA, 0x000000FFu);
    EXPECT_EQ(view.look().backgroundRGBA, 0xFFFFFFFFu);
    EXPECT_EQ(view.look().alignment, 0);
    EXPECT_FLOAT_EQ(view.frame().Height().mValue, 36);
    EXPECT_EQ(Active().GetExpandedFrame(), view.frame());
    // At zoom 2 the view is laid out again at twice the font.
    mWindow->RetainScaleFactor(2.0f);
    mController.syncActiveView();
    EXPECT_FLOAT_EQ(view.look().fontPixels, 24);
    EXPECT_FLOAT_EQ(view.frame().Height().mValue, 36);
    ASSERT_EQ(int(Active().Exit()), 0);
}

// Parents and their related children, opened in a shell session.
struct ShellPortalFiles : UserModelTest::PortalFiles {
    void TestBody() override {}
    void Start() {
        SetUp();
        mSession = std::make_unique<ShellSession>(Login());
    }
    void Stop() {
        if (mSession) (void)mSession->CloseAllFileUsers();
        TearDown();
    }
    using PortalFiles::MakePortalFile;
    using UserModelFiles::Open;
    using UserModelFiles::mSession;
};

// A portal of three rows 20 high showing parent "a"'s four children and its empty row:
// scrolling it by any distance stays between 0 and the engine's maximum.
TEST_F(ActiveObjectTest, ScrollingAPortalStaysWithinItsRows) {
    ShellPortalFiles files;
    files.Start();
    UserModelTest::PortalSpec spec;
    spec.parents = {{1, "a"}};
    spec.children = {{11, {"a", "x1"}}, {12, {"a", "x2"}}, {13, {"a", "x3"}}, {14, {"a", "x4"}}};
    const UserModelTest::MadePortalFile made = files.MakePortalFile("Portal.qx7", spec);
    QXFileUser* file = files.Open("Portal.qx7");
    ASSERT_NE(file, nullptr);
    {
        QXLayout layout(file->GetLayoutCatalog(), made.file.layouts[0]);
        ASSERT_EQ(int(layout.Open()), 0);
        ASSERT_TRUE(layout.GetPartList().GetList()->AddPart(LayoutPart(LayoutPart::kBody, Coord(600))));
        LayoutObjectListIter list = layout.GetObjectList(true);
        LayoutObject portal(LayoutObject::kPortal);
        ASSERT_TRUE(portal.SetPortalTableKey(made.child));
        portal.SetNumOfRows(3);
        portal.SetInitialRow(1);
        portal.SetPortalFlag(LayoutObject::kPortalScrollBar, true);
        DrawStyle style = portal.GetDrawStyle();
        style.lineWidth = 0;
        portal.SetDrawStyle(style);
        portal.mBoundsRect = CoordRect(Coord(10), Coord(100), Coord(210), Coord(160));
        ASSERT_EQ(list.GetList()->Add(portal, nullptr), 0);
        LayoutObject value(LayoutObject::kField);
        value.SetFieldSpec(DBFieldSpec(made.child, UserModelTest::kValueField, 1));
        value.SetNumOfReps(1);
        value.portalIndex = 0;
        value.mBoundsRect = CoordRect(Coord(20), Coord(100), Coord(120), Coord(120));
        ASSERT_EQ(list.GetList()->Add(value, nullptr), 1);
        ASSERT_EQ(int(layout.Commit(true, nullptr)), 0);
    }
    auto* window = dynamic_cast<ClientWindow*>(files.mSession->OpenWindow(*file, nullptr, nullptr, nullptr, false, false, nullptr));
    ASSERT_NE(window, nullptr);
    window->GetDataEntryModel().GotoRow(HBSerialKey<9>(1));
    ASSERT_EQ(int(window->GetDataEntryModel().GotoObject(1, 1, 1, nullptr)), 0);
    auto* active = dynamic_cast<ActiveObject*>(window->GetActiveObject());
    ASSERT_NE(active, nullptr);
    ASSERT_GE(active->GetPortalIndex(), 0);
    const LayoutObject& portal = *active->GetPortalObjOriginal();
    const auto offset = [&] { return DrawContextBase::CalcPortalScrollOffset(portal, active->mPortalRowHeight, 1.0f).mValue; };
    const float most = DrawContextBase::CalcPortalScrollMaximum(portal, active->mPortalRowsRect, active->mPortalRowHeight,
                                                                active->GetPortalRowCount(), 1.0f)
                           .mValue;
    ASSERT_GT(most, 0) << active->GetPortalRowCount() << " rows of " << active->mPortalRowHeight.mValue << " in " << active->mPortalRowsRect.Height().mValue;
    struct Step {
        float delta, expected;
    } steps[] = {{0, 0}, {-30, 0}, {20, 20}, {1000, most}, {5, most}, {-10, most - 10}, {-5000, 0}};
    for (const Step& step : steps) {
        active->ScrollPortal(Coord(step.delta), false);
        EXPECT_FLOAT_EQ(offset(), step.expected) << step.delta;
    }
    ASSERT_EQ(int(active->Exit()), 0);
    files.Stop();
}

}  // namespace
}  // namespace Quarn::ShellWindowTest
