#include "QXLayout/Objects/TabControlInfo.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "DBEngine/Sessions/DBLogger.h"
#include "DBEngine/Sessions/DBResource.h"
#include "DBEngine/Values/DBData.h"
#include "QXLayout/Objects/TLayoutObjectAttrs.h"
#include "Support/Text/Text.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Text/unistring.h"
#include "QXLayout/tests/LayoutStoreSupport.h"

namespace Quarn {
namespace {

class TabControls : public LayoutTest::ItemStore {
protected:
    void SetUp() override {
        ItemStore::SetUp();
        mObjects = std::make_unique<LayoutObjectList>(*mOwner);
    }
    void TearDown() override {
        mObjects.reset();
        ItemStore::TearDown();
    }
    void Make(const std::vector<unsigned char>& kinds, int16_t visible) {
        mObjects = std::make_unique<LayoutObjectList>(*mOwner);
        for (unsigned char kind : kinds) {
            LayoutObject o(kind);
            if (kind == LayoutObject::kTabControl) o.SetCurVisPanelIndex(visible);
            ASSERT_GE(mObjects->Add(o, nullptr), 0);
        }
    }
    std::vector<int> Kinds() {
        std::vector<int> k;
        for (short i = 0; i < mObjects->GetCount(); ++i) k.push_back(mObjects->GetObjPtr(i)->objType);
        return k;
    }
    static std::vector<unsigned long long> Logged(const DBLogger& log) {
        std::vector<unsigned long long> ids;
        for (const DBLogger::Line& line : log.GetLines()) ids.push_back(line.id);
        return ids;
    }
    std::unique_ptr<LayoutObjectList> mObjects;
};

// 14, 16, A, 17, 16, B, 17, 15
const std::vector<unsigned char> kTwoPanels = {14, 16, 5, 17, 16, 5, 17, 15};

TEST_F(TabControls, InfoAndVisiblePanel) {
    struct Case { int16_t visible; short shown; bool aVisible, bVisible; };
    for (const Case& c : {Case{1, 4, false, true}, Case{5, 1, true, false}, Case{-3, 1, true, false}, Case{0, 1, true, false}}) {
        Make(kTwoPanels, c.visible);
        LayoutObjectListIter iter(*mObjects);
        for (short at : {short(0), short(2), short(5), short(7)}) {
            const TabControlInfo info(iter, at);
            ASSERT_TRUE(info.InfoIsValid()) << at;
            EXPECT_EQ(info.mTabIndex, 0);
            EXPECT_EQ(info.mTabEndIndex, 7);
            EXPECT_EQ(info.mPanels, (std::vector<short>{1, 4}));
            EXPECT_EQ(info.mPanelEnds, (std::vector<short>{3, 6}));
            EXPECT_EQ(info.GetVisiblePanel(), c.shown) << c.visible;
        }
        EXPECT_EQ(iter.IsOnVisibleTabPanel(2), c.aVisible) << c.visible;
        EXPECT_EQ(iter.IsOnVisibleTabPanel(5), c.bVisible) << c.visible;
        EXPECT_TRUE(iter.IsOnVisibleTabPanel(0));
    }
    LayoutObjectListIter iter(*mObjects);
    for (short bad : {short(-1), short(8), short(32767)}) EXPECT_FALSE(TabControlInfo(iter, bad).InfoIsValid());
}

TEST_F(TabControls, StepsFromEachIndex) {
    Make(kTwoPanels, 1);
    LayoutObjectListIter iter(*mObjects);
    struct Up { short from; bool repeat; short to; bool inside; short depth; };
    const Up ups[] = {
        {0, false, 4, true, 1}, {6, false, 7, true, -1}, {6, true, 8, false, -1},
        {2, true, 2, true, 0},  {3, false, 7, true, -1}, {8, true, 8, false, 0},
    };
    for (const Up& u : ups) {
        short index = u.from, depth = 0;
        EXPECT_EQ(iter.SkipTabUpIndex(index, u.repeat, &depth), u.inside) << u.from << " " << u.repeat;
        EXPECT_EQ(index, u.to) << u.from << " " << u.repeat;
        EXPECT_EQ(depth, u.depth) << u.from << " " << u.repeat;
    }
    struct Down { short from; short to; bool inside; };
    for (const Down& d : {Down{7, 5, true}, Down{3, -1, false}, Down{0, -1, false}, Down{5, 5, true}, Down{1, 1, true}}) {
        short index = d.from;
        EXPECT_EQ(iter.SkipTabDownIndex(index, true), d.inside) << d.from;
        EXPECT_EQ(index, d.to) << d.from;
    }
}

TEST_F(TabControls, DeepNestingAndDamageStayInsideTheList) {
    // 8,000 controls opened inside each other's first panel and never closed, then a list
    // of stray ends: every step and test ends inside or at the edges of the list.
    std::vector<unsigned char> kinds;
    for (int i = 0; i < 4000; ++i) {
        kinds.push_back(LayoutObject::kTabControl);
        kinds.push_back(LayoutObject::kTabPanel);
    }
    for (const auto& list : {kinds, std::vector<unsigned char>{17, 15, 17, 15, 14}, std::vector<unsigned char>{15, 16, 14, 17}}) {
        Make(list, 0);
        LayoutObjectListIter iter(*mObjects);
        const short n = mObjects->GetCount();
        for (short i : {short(0), short(1), short(n / 2), short(n - 2), short(n - 1)}) {
            if (i < 0 || i >= n) continue;
            short up = i, down = i, depth = 0;
            iter.SkipTabUpIndex(up, true, &depth);
            iter.SkipTabDownIndex(down, true);
            EXPECT_TRUE(up >= 0 && up <= n) << i;
            EXPECT_TRUE(down >= -1 && down < n) << i;
            (void)iter.IsOnVisibleTabPanel(i);
        }
    }
}

TEST_F(TabControls, RecoveryMendsOrRemovesControls) {
    struct Case {
        std::vector<unsigned char> before;
        bool changed;
        std::vector<int> after;
        std::vector<unsigned long long> logged;
    };
    const Case cases[] = {
        {{14, 5, 15}, true, {14, 16, 5, 17, 15}, {85, 85}},
        {{14, 16, 5}, true, {5}, {83}},
        {{17, 5}, true, {5}, {81}},
        {{16, 5, 17}, true, {5}, {85, 83}},  // the new control never closes
        {{14, 16, 17, 16, 15}, true, {14, 16, 17, 16, 17, 15}, {85}},
        {{14, 15}, true, {}, {82, 83}},
        {{14, 16, 14, 5, 15, 17, 15}, true, {14, 16, 14, 16, 5, 17, 15, 17, 15}, {85, 85}},
    };
    for (const Case& c : cases) {
        Make(c.before, 3);
        DBLogger log;
        EXPECT_EQ(mObjects->RecoverTabControls(log), c.changed) << ::testing::PrintToString(c.before);
        EXPECT_EQ(Kinds(), c.after) << ::testing::PrintToString(c.before);
        EXPECT_EQ(Logged(log), c.logged) << ::testing::PrintToString(c.before);
        // What recovery leaves is intact: a second pass changes and logs nothing.
        DBLogger again;
        EXPECT_FALSE(mObjects->RecoverTabControls(again)) << ::testing::PrintToString(c.before);
        EXPECT_EQ(Kinds(), c.after);
        EXPECT_TRUE(again.GetLines().empty());
    }
    // A mended control shows a panel it has and no tab lower than 6.
    UniversalPath strings;
    strings.SetCommandLineFormat(CatalogTest::Text(QX_STRS_FILE));
    ASSERT_TRUE(DBResource::OpenResource(strings));
    Make({14, 5, 15}, 3);
    DBLogger log;
    mObjects->RecoverTabControls(log);
    DBResource::CloseResource();
    LayoutObjectListIter iter(*mObjects);
    const TabControlInfo info(iter, 0);
    EXPECT_EQ(info.mPanels, (std::vector<short>{1}));
    EXPECT_EQ(info.mPanelEnds, (std::vector<short>{3}));
    EXPECT_EQ(mObjects->GetObjPtr(0)->GetCurVisPanelIndex(), 0);
    EXPECT_GE(mObjects->GetObjPtr(0)->GetTabHeight(), 6);
    // The new panel is centred after its control and labelled as recovered.
    TLayoutObjectAttrs attrs;
    ASSERT_TRUE(mObjects->GetObjPtr(1)->GetExtendedAttrs(*mObjects, attrs));
    EXPECT_EQ(attrs.paraStyle.mJustification, 2);
    EXPECT_NE(attrs.paraStyle.mMask.mBits & ParagraphStyle::kMaskJustification, 0);
    DBData label;
    ASSERT_EQ(mObjects->GetObjPtr(1)->LoadData(iter, label), 0);
    unistring text;
    ASSERT_EQ(label.GetAsText().GetTextBuffer().Get(text, 0, label.GetAsText().GetLength()), 0);
    EXPECT_EQ(text, CatalogTest::Text("Recovered"));
}

TEST_F(TabControls, RecoveryOfDeepNestingUsesNoStack) {
    std::vector<unsigned char> kinds;
    for (int i = 0; i < 3000; ++i) kinds.push_back(LayoutObject::kTabControl);
    Make(kinds, 0);
    DBLogger log;
    EXPECT_TRUE(mObjects->RecoverTabControls(log));
    // Each control gets a panel; none ever closes, so all go.
    EXPECT_EQ(mObjects->GetCount(), 0);
}

}  // namespace
}  // namespace Quarn
