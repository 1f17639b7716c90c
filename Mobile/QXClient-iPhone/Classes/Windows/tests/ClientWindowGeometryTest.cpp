#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "DBEngine/Cursors/DBCursor.h"
#include "QXUserModel/DataEntry/DataEntryModel.h"
#include "QXLayout/Objects/LayoutObject.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXUserModel/Drawing/LVPartInstanceManager.h"
#include "Support/Runtime/SwapStreams.h"
#include "Mobile/QXClient-iPhone/Classes/Windows/tests/ShellWindowFixture.h"

namespace Quarn::ShellWindowTest {
namespace {

using ClientWindowGeometryTest = ShellWindowTest;

float Y(const ClientWindow& window) { return window.GetViewRect().mTopLeft.mY.mValue; }

TEST_F(ClientWindowGeometryTest, HomeAndEndOffsets) {
    Build(200);  // 2000 units of records in a view 480 high
    ASSERT_EQ(mWindow->GetContentSize().mHeight.mValue, 2000.0f);
    mWindow->ScrollEnd();
    EXPECT_EQ(mWindow->GetViewRect().mTopLeft, CoordPoint(0.0f, 2000.0f - 480.0f));
    mWindow->ScrollHome();
    EXPECT_EQ(mWindow->GetViewRect().mTopLeft, CoordPoint(0.0f, 0.0f));
    // At twice the zoom the content doubles and so does the end.
    mWindow->RetainScaleFactor(2.0f);
    mWindow->ScrollEnd();
    EXPECT_EQ(Y(*mWindow), 4000.0f - 480.0f);
    // A stale content size holds the offset back until it is reset; the view is then
    // told where to go.
    mWindow->SetDirty(ClientWindow::kDirtyContentSize);
    mWindow->ScrollHome();
    EXPECT_TRUE(mWindow->IsDirty(ClientWindow::kDirtyContentSize));
    EXPECT_FALSE(mWindow->IsDirty(ClientWindow::kDirtyRestoreScroll));
}

TEST_F(ClientWindowGeometryTest, ZoomRangeMinimumIsCappedAtOneAndAFixedZoomIsOneValue) {
    Build(10, 10, DataEntryView::kFormView);
    const float contentWidth = mWindow->GetContentSize().mWidth.mValue;
    ASSERT_GT(contentWidth, 0.0f);
    struct Case {
        float viewWidth, zoom, minimum, zoomAfter;
    };
    for (const Case& c : {Case{contentWidth * 3, 0.5f, 1.0f, 1.0f}, Case{contentWidth * 0.5f, 0.3f, 0.5f, 0.5f},
                          Case{contentWidth * 0.1f, 2.0f, 0.25f, 2.0f}}) {
        mWindow->RetainScaleFactor(c.zoom);
        mWindow->ConstrainZoomRange(CoordSize(c.viewWidth, 480));
        EXPECT_FLOAT_EQ(mWindow->GetMinScaleFactor(), c.minimum) << c.viewWidth;
        EXPECT_FLOAT_EQ(mWindow->GetMaxScaleFactor(), ClientWindow::kMaxScaleFactor);
        EXPECT_FLOAT_EQ(mWindow->GetScaleFactor(), c.zoomAfter);
    }
    mWindow->SetFlag(QXWindowModel::kZoomLocked, true);
    mWindow->RetainScaleFactor(1.5f);
    mWindow->ConstrainZoomRange(CoordSize(contentWidth * 3, 480));
    EXPECT_FLOAT_EQ(mWindow->GetMinScaleFactor(), 1.5f);
    EXPECT_FLOAT_EQ(mWindow->GetMaxScaleFactor(), 1.5f);
}

TEST_F(ClientWindowGeometryTest, ScrollingARectangleIntoView) {
    Build(200);
    struct Case {
        const char* what;
        CoordRect rect;  // layout units
        int part;
        float from, to;
    };
    const auto R = [](float y, float h) { return CoordRect(CoordPoint(0.0f, y), CoordSize(50.0f, h)); };
    for (const Case& c : {
             Case{"above: its top", R(100, 10), 4, 500, 100},
             Case{"below: its bottom", R(1200, 10), 4, 500, 1210 - 480},
             Case{"inside: no move", R(600, 10), 4, 500, 500},
             Case{"taller, starting above: its bottom", R(100, 600), 4, 500, 700 - 480},
             Case{"taller, ending below: its top", R(700, 600), 4, 500, 700},
             Case{"over both edges: no move", R(400, 700), 4, 500, 500},
             Case{"negative y is 0", R(-50, 10), 4, 500, 0},
             Case{"a header's rectangle scrolls nothing vertically", R(100, 10), 1, 500, 500},
         }) {
        mWindow->SetScrollOffset(CoordPoint(0.0f, c.from));
        ASSERT_EQ(Y(*mWindow), c.from);
        mWindow->ScrollToRect(c.rect, c.part, false);
        EXPECT_EQ(Y(*mWindow), c.to) << c.what;
    }
    // Animated, the view controller zooms to it instead, at most to 0.75.
    (void)mController.TakeCalls();
    mWindow->ScrollToRect(R(100, 10), 4, true);
    EXPECT_EQ(mController.TakeCalls(), (std::vector<std::string>{"zoomToRect 0 100 50 10 part 4 0.75"}));
}

TEST_F(ClientWindowGeometryTest, AShortRemainderIsBuiltAtOnce) {
    struct Case {
        size_t records;
        bool toTheEnd;
    };
    // The stretch holds 2000 records of 10 units; what is left is topped up when it
    // takes less than 6666 units.
    for (const Case& c : {Case{2300, true}, Case{3000, false}}) {
        Build(c.records, 10, DataEntryView::kListView, "Remainder" + std::to_string(c.records) + ".qx7");
        LVPartInstanceManager* manager = mWindow->GetPartInstanceManager();
        ASSERT_NE(manager, nullptr);
        const uint64_t bottom = manager->GetBottomRow().mKey.GetSerialKeyValue();
        if (c.toTheEnd)
            EXPECT_EQ(bottom, c.records);
        else
            EXPECT_LT(bottom, c.records);
        EXPECT_EQ(mWindow->GetContentSize().mHeight.mValue, manager->GetListHeight().mValue);
        mController.clearClientWindow();
        mWindow = nullptr;
        mFile = nullptr;
        (void)mFiles.mSession->CloseAllFileUsers();
    }
}

TEST_F(ClientWindowGeometryTest, ScrollingToTheEndOfALongListMovesTheStretchAndKeepsTheView) {
    Build(5000);
    LVPartInstanceManager* manager = mWindow->GetPartInstanceManager();
    ASSERT_NE(manager, nullptr);
    const float height = mWindow->GetContentSize().mHeight.mValue;
    ASSERT_LT(height, 50000.0f) << "the stretch, not the whole list";
    mWindow->SetScrollOffset(CoordPoint(0.0f, height - 480.0f));
    Coord deltaBefore, deltaAfter;
    DBRow before, after;
    ASSERT_TRUE(manager->FindRowFromOffset(Y(*mWindow), deltaBefore, before));

    mWindow->AdjustViewAcrossContentBoundaries();
    EXPECT_TRUE(mWindow->IsDirty(ClientWindow::kDirtyBoundaryCrossing));
    // About two screens of the old stretch stay above the view.
    EXPECT_EQ(Y(*mWindow), 2 * 480.0f);
    ASSERT_TRUE(manager->FindRowFromOffset(Y(*mWindow), deltaAfter, after));
    EXPECT_EQ(after.mKey, before.mKey) << "the record at the top of the view stays there";
    EXPECT_EQ(deltaAfter, deltaBefore);
    EXPECT_EQ(mWindow->GetTopCursor()->GetRowKey(), manager->GetTopRow().mKey);
    // While the crossing is under way the scroll view's vertical offset is not taken,
    // and a second adjustment does nothing.
    mWindow->RetainScrollOffset(CoordPoint(0.0f, 5.0f));
    EXPECT_EQ(Y(*mWindow), 2 * 480.0f);
    (void)mController.TakeCalls();
    mWindow->OnIdle(false);
    EXPECT_FALSE(mWindow->IsDirty(ClientWindow::kDirtyBoundaryCrossing));
    const std::vector<std::string> calls = mController.TakeCalls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "setContentOffset 0 960"), calls.end());
}

// A list of a million records, gone to in its middle and at its end: the stretch of part
// instances is a few thousand records around the current one, crossing either of its ends
// moves it with the records on screen left where they are, and at the list's own end
// there is nothing more to move.
TEST_F(ClientWindowGeometryTest, AMillionRecordListMovesItsStretchWhereverItIsScrolled) {
    constexpr uint64_t kCount = 1000000;
    Build(kCount);
    LVPartInstanceManager* manager = mWindow->GetPartInstanceManager();
    ASSERT_NE(manager, nullptr);
    auto goTo = [&](long long record) {
        bool stay = false;
        ASSERT_EQ(int(mWindow->GetDataEntryModel().SetCurrentRow(record, stay, false)), 0);
        mWindow->ScrollToCurrentRow(false);
        ASSERT_EQ(mWindow->GetCursor()->GetRowKey(), HBSerialKey<9>(uint64_t(record)));
    };
    // The record at the top of the view, and how far into it the view starts.
    auto shownTop = [&](Coord& delta) {
        DBRow row;
        EXPECT_TRUE(manager->FindRowFromOffset(Y(*mWindow), delta, row));
        return row.mKey;
    };

    goTo(500000);
    const float height = mWindow->GetContentSize().mHeight.mValue;
    ASSERT_LT(height, 100000.0f) << "the stretch, not the whole list";
    const uint64_t top = manager->GetTopRow().mKey.GetSerialKeyValue();
    const uint64_t bottom = manager->GetBottomRow().mKey.GetSerialKeyValue();
    EXPECT_LE(top, 500000u);
    EXPECT_GE(bottom, 500000u);
    EXPECT_GT(top, 1u);
    EXPECT_LT(bottom, kCount);
    // The whole current record is in the view.
    auto expectShown = [&](uint64_t record) {
        Coord offset;
        ASSERT_TRUE(manager->FindOffsetFromRowKey(HBSerialKey<9>(record), offset, nullptr, false));
        EXPECT_GE(offset.mValue, Y(*mWindow)) << record;
        EXPECT_LE(offset.mValue + 10.0f, Y(*mWindow) + 480.0f) << record;
    };
    expectShown(500000);

    struct Case {
        const char* name;
        bool toTheEnd;  // the view is scrolled to the stretch's end, else to its top
    };
    for (const Case& c : {Case{"down across the stretch's end", true}, Case{"up across its top", false}}) {
        SCOPED_TRACE(c.name);
        const HBSerialKey<9> oldTop = manager->GetTopRow().mKey;
        const HBSerialKey<9> oldBottom = manager->GetBottomRow().mKey;
        const float end = mWindow->GetContentSize().mHeight.mValue - 480.0f;
        mWindow->SetScrollOffset(CoordPoint(0.0f, c.toTheEnd ? end : 0.0f));
        Coord deltaBefore, deltaAfter;
        const HBSerialKey<9> before = shownTop(deltaBefore);
        mWindow->AdjustViewAcrossContentBoundaries();
        ASSERT_TRUE(mWindow->IsDirty(ClientWindow::kDirtyBoundaryCrossing));
        if (c.toTheEnd) {
            EXPECT_EQ(Y(*mWindow), 2 * 480.0f) << "about two screens of the old stretch stay above the view";
            EXPECT_GT(manager->GetBottomRow().mKey.GetSerialKeyValue(), oldBottom.GetSerialKeyValue());
        } else {
            EXPECT_GT(Y(*mWindow), 0.0f) << "records are now above the view";
            EXPECT_LT(manager->GetTopRow().mKey.GetSerialKeyValue(), oldTop.GetSerialKeyValue());
        }
        EXPECT_EQ(shownTop(deltaAfter), before) << "the record at the top of the view stays there";
        EXPECT_EQ(deltaAfter, deltaBefore);
        EXPECT_EQ(mWindow->GetTopCursor()->GetRowKey(), manager->GetTopRow().mKey);
        mWindow->FinishContentBoundaryCrossing();
        ASSERT_FALSE(mWindow->IsDirty(ClientWindow::kDirtyBoundaryCrossing));
    }

    // Back up to a record before the stretch: the stretch follows it, and it is shown.
    goTo(250000);
    EXPECT_LE(manager->GetTopRow().mKey.GetSerialKeyValue(), 250000u);
    EXPECT_GE(manager->GetBottomRow().mKey.GetSerialKeyValue(), 250000u);
    expectShown(250000);

    // The last record: the stretch ends with the list, and its end moves nothing.
    goTo(kCount);
    EXPECT_EQ(manager->GetBottomRow().mKey, HBSerialKey<9>(kCount));
    EXPECT_LT(mWindow->GetContentSize().mHeight.mValue, 100000.0f);
    mWindow->ScrollEnd();
    const float atEnd = Y(*mWindow);
    EXPECT_EQ(atEnd, mWindow->GetContentSize().mHeight.mValue - 480.0f);
    const HBSerialKey<9> stretchTop = manager->GetTopRow().mKey;
    mWindow->AdjustViewAcrossContentBoundaries();
    EXPECT_FALSE(mWindow->IsDirty(ClientWindow::kDirtyBoundaryCrossing));
    EXPECT_EQ(Y(*mWindow), atEnd);
    EXPECT_EQ(manager->GetTopRow().mKey, stretchTop);
}

TEST_F(ClientWindowGeometryTest, DoubleTapTargets) {
    Build(1, 400, DataEntryView::kFormView);
    CoordRect target;
    // Nothing under the tap: the widened square and margins, and no zoom-in.
    EXPECT_FALSE(mWindow->GetZoomTarget(CoordPoint(160.0f, 200.0f), 4, target));
    EXPECT_EQ(target.Width().mValue, 290.0f);
    EXPECT_EQ(target.Height().mValue, 90.0f);
    // A tab control is a target only up to 250 wide.
    LayoutObjectList* objects = mWindow->GetLayout().GetObjectList(false).GetList();
    ASSERT_NE(objects, nullptr);
    for (float width : {250.0f, 251.0f}) {
        while (objects->GetCount() > 0) objects->Delete(0);
        LayoutObject tab(LayoutObject::kTabControl);
        tab.mBoundsRect = CoordRect(CoordPoint(40.0f, 150.0f), CoordSize(width, 100.0f));
        objects->Add(tab, nullptr);
        const bool zoomIn = mWindow->GetZoomTarget(CoordPoint(160.0f, 200.0f), 4, target);
        EXPECT_EQ(zoomIn, width <= 250.0f) << width;
        EXPECT_EQ(target.Width().mValue, width <= 250.0f ? width + 10.0f : 290.0f) << width;
    }
}

// The window's fields after its base record: the top record's key, then the kept
// offset and view size as big-endian floats.
std::string Tail(uint8_t length, const uint8_t* key, std::initializer_list<float> values) {
    std::ostringstream out;
    SwapOStream stream(out);
    stream.PutSwapped(length);
    stream.PutBytes(key, length);
    for (float value : values) stream.PutSwapped(value);
    return out.str();
}

TEST_F(ClientWindowGeometryTest, TheSavedRecordIsWrittenAndReadBack) {
    Build(100);
    mWindow->SetScrollOffset(CoordPoint(0.0f, 120.0f));
    std::ostringstream base, full;
    {
        SwapOStream stream(base);
        mWindow->QXWindowModel::SaveForHibernation(stream);
        SwapOStream all(full);
        mWindow->SaveForHibernation(all);
    }
    const std::string saved = full.str();
    ASSERT_GT(saved.size(), base.str().size());
    ASSERT_EQ(saved.substr(0, base.str().size()), base.str());
    // Golden bytes: the top record 1 (its stored key 01 01: one byte of value 1), offset
    // (0, 120), size 320 by 480.
    const uint8_t key[] = {1, 1};
    const std::string tail = saved.substr(base.str().size());
    const std::string expected = Tail(2, key, {0.0f, 120.0f, 320.0f, 480.0f});
    EXPECT_EQ(tail, expected);

    // A second window of the file reads it back: its offset waits for the tick.
    auto* other = dynamic_cast<RecordingWindow*>(
        mFiles.mSession->OpenWindow(*mFile, nullptr, nullptr, nullptr, true, false, nullptr));
    ASSERT_NE(other, nullptr);
    other->SetDirty(ClientWindow::kDirtyScrollHome | ClientWindow::kDirtyScrollToRow);
    std::istringstream in(saved);
    SwapIStream stream(in);
    (void)other->RestoreFromHibernation(stream);
    EXPECT_EQ(other->GetViewRect(), CoordRect(CoordPoint(0.0f, 120.0f), CoordSize(320.0f, 480.0f)));
    EXPECT_TRUE(other->IsDirty(ClientWindow::kDirtyRestoreScroll));
    EXPECT_FALSE(other->IsDirty(ClientWindow::kDirtyScrollHome | ClientWindow::kDirtyScrollToRow));
    ASSERT_NE(other->GetTopCursor(), nullptr);
    EXPECT_EQ(other->GetTopCursor()->GetRowKey(), HBSerialKey<9>(1));
}

TEST_F(ClientWindowGeometryTest, AnUnsoundSavedRecordKeepsTheDefaults) {
    const uint8_t key[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        std::string bytes;
        bool sound;
    };
    const std::string good = Tail(2, key, {1, 2, 3, 4});
    for (const Case& c : {
             Case{"sound", good, true},
             Case{"empty key", Tail(0, key, {0, 0, 320, 480}), true},
             Case{"a key of 9 bytes", Tail(9, key, {1, 2, 3, 4}), true},
             Case{"a key of 10 bytes", Tail(10, key, {1, 2, 3, 4}), false},
             Case{"not a number", Tail(2, key, {1, nan, 3, 4}), false},
             Case{"infinite", Tail(2, key, {1, 2, inf, 4}), false},
             Case{"negative", Tail(2, key, {-1, 2, 3, 4}), false},
             Case{"cut short", good.substr(0, good.size() - 2), false},
             Case{"nothing", std::string(), false},
         }) {
        std::istringstream in(c.bytes);
        SwapIStream stream(in);
        HBSerialKey<9> top{std::in_place, 0};
        CoordRect view;
        EXPECT_EQ(ClientWindow::RestoreScrollState(stream, top, view), c.sound) << c.what;
    }
}

}  // namespace
}  // namespace Quarn::ShellWindowTest
