/*
 * Works out what the window's toolbar shows and returns it as plain data, without touching a view.
 * Window state is first packed into a bit mask, and that mask then picks an ordered list of item
 * specs. Separate functions give the bar's height, the commands of an item's popup, the window
 * button's image name and the record status text. Nothing is kept between calls, so results follow
 * from the arguments and, for the status text, the localized strings.
 */
#include "Mobile/QXClient-iPhone/Classes/Windows/ClientToolbar.h"

#include "Platform/UI/Format.h"
#include "Platform/UI/Texts.h"

namespace Quarn {

// Find mode wins over a paused script, so a script paused in find mode gets the find items here;
// its continue and cancel commands are then offered by the found set popup.
int ToolbarConfiguration(const ToolbarInputs& in) {
    int cfg = in.findMode ? kToolbarFindMode : (in.scriptPaused ? kToolbarPausedScript : 0);
    if (in.sizedForKeyboard || !in.statusAreaShown || (in.kioskMode && !in.designAccess)) cfg |= kToolbarHidden;
    // This needs sizedForKeyboard, which has already set the hidden bit above, so object
    // navigation never comes without kToolbarHidden. Kind 1 with a popup input panel, for example,
    // yields hidden, navigation and value list together.
    if (in.activeObjectKind != 0 && in.sizedForKeyboard && !in.searchBarShown && in.activeObjectKind != 10) {
        cfg |= kToolbarObjectNavigation;
        if (in.statusLockedAndHidden) cfg |= kToolbarStatusLockedHidden;
        if (in.activeObjectKind == 1 && in.popupInputPanel) cfg |= kToolbarValueList;
    }
    return cfg;
}

namespace {

ToolbarItemSpec Title(const char* key, int command, int width = 0, int tag = 0) {
    return {ToolbarItemSpec::kTitle, key, tag, width, command, {}};
}
ToolbarItemSpec Image(const char* name, int tag, const char* action, int command = 0) {
    return {ToolbarItemSpec::kImage, name, tag, 40, command, action};
}
ToolbarItemSpec Space(int width) {
    // Width 0 selects the flexible space; Space(50) is a fixed one.
    return {width ? ToolbarItemSpec::kFixedSpace : ToolbarItemSpec::kFlexibleSpace, {}, 0, width, 0, {}};
}
ToolbarItemSpec Navigation() { return {ToolbarItemSpec::kNavigationBlock, {}, 0, 0, 0, {}}; }

}  // namespace

std::vector<ToolbarItemSpec> ToolbarItemsForConfiguration(int cfg) {
    // Tested before the modes because the mask may carry a mode bit as well. The hidden bit is not
    // consulted, so a hidden bar still gets its items.
    if (cfg & kToolbarObjectNavigation) {
        std::vector<ToolbarItemSpec> items{Title("Previous", kCmdPreviousObject), Title("Next", kCmdNextObject),
                                           Space(0)};
        if (cfg & kToolbarValueList) items.push_back(Image("valuelist.png", kValueListTag, "toggleValuePicker"));
        items.push_back(Image("down.png", 0, "hideInputPanel"));
        return items;
    }
    if (cfg & kToolbarPausedScript)
        return {Title("Continue", kCmdContinueScript, 80), Navigation(),
                Title("Cancel", kCmdCancelScript, 80, kCancelScriptTag)};
    if (cfg & kToolbarFindMode)
        return {Image("add_delete-find.png", kAddDeleteFindTag, "showAddDeleteMenu"),
                Image("find-match.png", kMatchOmitTag, "toggleMatchOmitState"), Navigation(), Space(50),
                Image("foundset-find.png", kFoundSetFindTag, "showFoundSetMenu")};
    return {Image("layoutselector.png", kLayoutSelectorTag, "showLayoutSelector"), Space(50), Navigation(),
            Image("add_delete-browse.png", kAddDeleteBrowseTag, "showAddDeleteMenu"),
            Image("foundset-find.png", kFoundSetFindTag, "showFoundSetMenu")};
}

float ToolbarHeightFor(int orientation) { return orientation == 1 || orientation == 2 ? 44.0f : 34.0f; }

// Each list ends in 0, even for an unknown tag, so the result is never empty.
std::vector<int> ToolbarPopupCommands(int itemTag, bool browseMode, bool holdsRecords, bool paused) {
    switch (itemTag) {
        case kAddDeleteBrowseTag:
        case kAddDeleteFindTag:
            if (browseMode) {
                std::vector<int> list{kCmdNewRecord, kCmdDuplicateRecord, kCmdDeleteRecord, kCmdDeleteAllRecords, -1,
                                      holdsRecords ? kCmdCommitRecord : kCmdExitRecord};
                if (holdsRecords) list.push_back(kCmdRevertRecord);
                list.push_back(0);
                return list;
            }
            return {kCmdNewRequest, kCmdDuplicateRequest, kCmdDeleteRequest, -1, kCmdRevertRequest, 0};
        case kFoundSetFindTag:
            if (browseMode)
                return {kCmdShowAll, kCmdShowOmitted, kCmdOmitRecord, kCmdSortRecords, -1, kCmdShowQuickFind,
                        kCmdEnterFindMode, 0};
            return {kCmdShowAll, kCmdShowOmitted, kCmdConstrainFoundSet, kCmdExtendFoundSet, -1,
                    paused ? kCmdContinueScript : kCmdPerformFind, paused ? kCmdCancelScript : kCmdExitFindMode, 0};
        case kMatchOmitTag:
            return {kCmdMatchRequest, kCmdOmitRequest, 0};
        default:
            return {0};
    }
}

// Zero and negative counts get the plain image, 2 to 9 a numbered one such as window3.png, and 10
// upwards window+.png.
std::string WindowButtonImage(int count) {
    if (count <= 1) return "window.png";
    if (count > 9) return "window+.png";
    return "window" + std::to_string(count) + ".png";
}

std::string RecordStatusText(const RecordStatus& s) {
    using Platform::UI::FormatText;
    using Platform::UI::LocalizedString;
    std::string text = FormatText(LocalizedString(s.findRequest ? "FindModeStatus" : "BrowseModeStatus"),
                                  {(long long)s.row, (long long)s.count});
    // The total is added only outside find requests, while the sorted suffix below depends on its
    // flag alone.
    if (s.subset && !s.findRequest) text += FormatText(LocalizedString("AppendedTotalStatus"), {(long long)s.total});
    if (s.sorted) text += LocalizedString("Sorted");
    return text;
}

}  // namespace Quarn
