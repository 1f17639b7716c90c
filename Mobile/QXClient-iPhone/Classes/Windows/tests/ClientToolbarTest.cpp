// The toolbar's configurations, items, pop-up lists, status text and window button images,
// as the view controller builds its bars from them.

#include <gtest/gtest.h>

#include "Mobile/QXClient-iPhone/Classes/Windows/ClientToolbar.h"

namespace Quarn {
namespace {

TEST(ClientToolbar, ConfigurationsFollowModeScriptKeyboardAndKiosk) {
    struct Case {
        const char* what;
        ToolbarInputs in;
        int cfg;
        bool hidden;
    };
    auto with = [](auto change) {
        ToolbarInputs in;
        change(in);
        return in;
    };
    const Case cases[] = {
        {"browse", {}, 0, false},
        {"find mode wins over a paused script", with([](ToolbarInputs& i) { i.findMode = i.scriptPaused = true; }), 0x2,
         false},
        {"paused script", with([](ToolbarInputs& i) { i.scriptPaused = true; }), 0x20, false},
        {"status area hidden", with([](ToolbarInputs& i) { i.statusAreaShown = false; }), 0x1, true},
        {"kiosk without design access",
         with([](ToolbarInputs& i) {
             i.kioskMode = true;
             i.designAccess = false;
         }),
         0x1, true},
        {"kiosk with design access", with([](ToolbarInputs& i) { i.kioskMode = true; }), 0, false},
        {"keyboard, nothing active", with([](ToolbarInputs& i) { i.sizedForKeyboard = true; }), 0x1, true},
        {"kiosk without design access, an edit box with the keyboard",
         with([](ToolbarInputs& i) {
             i.kioskMode = true;
             i.designAccess = false;
             i.sizedForKeyboard = true;
             i.activeObjectKind = 1;
         }),
         0x5, false},
        {"an edit box with a pop-up panel and a locked hidden status",
         with([](ToolbarInputs& i) {
             i.sizedForKeyboard = true;
             i.activeObjectKind = 1;
             i.popupInputPanel = true;
             i.statusLockedAndHidden = true;
         }),
         0x1d, false},
        {"a pop-up panel on an object that is no edit box",
         with([](ToolbarInputs& i) {
             i.sizedForKeyboard = true;
             i.activeObjectKind = 2;
             i.popupInputPanel = true;
         }),
         0x5, false},
        {"an external object", with([](ToolbarInputs& i) {
             i.sizedForKeyboard = true;
             i.activeObjectKind = 10;
         }),
         0x1, true},
        {"the search bar shown", with([](ToolbarInputs& i) {
             i.sizedForKeyboard = true;
             i.activeObjectKind = 1;
             i.searchBarShown = true;
         }),
         0x1, true},
        {"an active object without the keyboard", with([](ToolbarInputs& i) { i.activeObjectKind = 1; }), 0, false},
    };
    for (const Case& c : cases) {
        const int cfg = ToolbarConfiguration(c.in);
        EXPECT_EQ(cfg, c.cfg) << c.what;
        EXPECT_EQ(ToolbarHiddenFor(cfg), c.hidden) << c.what;
    }
}

std::vector<std::string> Names(const std::vector<ToolbarItemSpec>& items) {
    std::vector<std::string> names;
    for (const ToolbarItemSpec& item : items) {
        switch (item.kind) {
            case ToolbarItemSpec::kFlexibleSpace: names.push_back("~"); break;
            case ToolbarItemSpec::kFixedSpace: names.push_back("_" + std::to_string(item.width)); break;
            case ToolbarItemSpec::kNavigationBlock: names.push_back("<nav>"); break;
            default: names.push_back(item.content + (item.tag ? "#" + std::to_string(item.tag) : ""));
        }
    }
    return names;
}

TEST(ClientToolbar, ItemsOfEachConfigurationInOrder) {
    using V = std::vector<std::string>;
    const std::pair<int, V> cases[] = {
        {0, V{"layoutselector.png#110", "_50", "<nav>", "add_delete-browse.png#117", "foundset-find.png#114"}},
        {0x1, V{"layoutselector.png#110", "_50", "<nav>", "add_delete-browse.png#117", "foundset-find.png#114"}},
        {0x2, V{"add_delete-find.png#116", "find-match.png#112", "<nav>", "_50", "foundset-find.png#114"}},
        {0x20, V{"Continue", "<nav>", "Cancel#109"}},
        {0x5, V{"Previous", "Next", "~", "down.png"}},
        {0x15, V{"Previous", "Next", "~", "valuelist.png#120", "down.png"}},
        {0x27, V{"Previous", "Next", "~", "down.png"}},  // object navigation first
    };
    for (const auto& [cfg, names] : cases) EXPECT_EQ(Names(ToolbarItemsForConfiguration(cfg)), names) << cfg;
    for (const ToolbarItemSpec& item : ToolbarItemsForConfiguration(0x20)) {
        if (item.kind == ToolbarItemSpec::kTitle) {
            EXPECT_EQ(item.width, 80) << item.content;
        }
    }
    for (const ToolbarItemSpec& item : ToolbarItemsForConfiguration(0x2)) {
        if (item.kind == ToolbarItemSpec::kImage) {
            EXPECT_EQ(item.width, 40) << item.content;
        }
    }
}

TEST(ClientToolbar, PopupListsFollowModeHeldRecordsAndPausedScript) {
    using V = std::vector<int>;
    struct Case {
        int tag;
        bool browse, holds, paused;
        V list;
    } cases[] = {
        {117, true, false, false, V{50157, 50161, 50158, 50159, -1, 55819, 0}},
        {117, true, true, false, V{50157, 50161, 50158, 50159, -1, 55818, 50160, 0}},
        {116, false, true, false, V{50209, 50210, 50211, -1, 50224, 0}},
        {114, true, false, true, V{50164, 50165, 50162, 50196, -1, 55817, 55816, 0}},
        {114, false, false, false, V{50164, 50165, 50214, 50215, -1, 50172, 49155, 0}},
        {114, false, false, true, V{50164, 50165, 50214, 50215, -1, 55811, 49159, 0}},
        {112, false, false, false, V{55820, 50166, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ToolbarPopupCommands(c.tag, c.browse, c.holds, c.paused), c.list)
            << c.tag << " browse " << c.browse << " holds " << c.holds << " paused " << c.paused;
}

TEST(ClientToolbar, HeightsWindowImagesAndSliderBounds) {
    EXPECT_EQ(ToolbarHeightFor(1), 44.0f);
    EXPECT_EQ(ToolbarHeightFor(2), 44.0f);
    EXPECT_EQ(ToolbarHeightFor(3), 34.0f);
    EXPECT_EQ(ToolbarHeightFor(4), 34.0f);
    const std::pair<int, const char*> images[] = {{0, "window.png"},  {1, "window.png"},  {2, "window2.png"},
                                                  {9, "window9.png"}, {10, "window+.png"}, {40, "window+.png"}};
    for (auto [count, image] : images) EXPECT_EQ(WindowButtonImage(count), image) << count;
    EXPECT_EQ(RecordSliderRange(0).minimum, 0);
    EXPECT_EQ(RecordSliderRange(0).maximum, 0);
    EXPECT_EQ(RecordSliderRange(7).minimum, 1);
    EXPECT_EQ(RecordSliderRange(7).maximum, 7);
}

TEST(ClientToolbar, StatusAddsTheTotalForASubsetAndTheSortAfterIt) {
    struct Case {
        RecordStatus status;
        const char* text;
    } cases[] = {
        {{false, 3, 10, false, 10, false}, "Record 3 of 10"},
        {{false, 0, 0, true, 6, false}, "Record 0 of 0 (6 total)"},
        {{false, 1, 3, true, 6, true}, "Record 1 of 3 (6 total), sorted"},
        {{false, 2, 6, false, 6, true}, "Record 2 of 6, sorted"},
        {{true, 1, 2, true, 6, false}, "Request 1 of 2"},  // requests never show the table's total
        {{false, 5000000000LL, 6000000000LL, false, 0, false}, "Record 5000000000 of 6000000000"},
    };
    for (const Case& c : cases) EXPECT_EQ(RecordStatusText(c.status), c.text);
}

}  // namespace
}  // namespace Quarn
