#pragma once
// What the window's toolbar, navigation bar and window button show, worked out from a
// snapshot of the window taken in the tick's main half: the configuration bits, the items
// of each configuration, the pop-up command lists, the record status and the window
// button's image. The view controller builds its widgets from these.

#include <cstdint>
#include <string>
#include <vector>

namespace Quarn {

// The configuration bits.
enum : int {
    kToolbarHidden = 0x1,
    kToolbarFindMode = 0x2,
    kToolbarObjectNavigation = 0x4,
    kToolbarStatusLockedHidden = 0x8,
    kToolbarValueList = 0x10,
    kToolbarPausedScript = 0x20,
};

// Toolbar and view tags.
enum : int {
    kTitleLabelTag = 101,
    kRecordStatusTag = 102,
    kPreviousRecordTag = 103,
    kNextRecordTag = 104,
    kRecordSliderTag = 106,
    kCancelScriptTag = 109,
    kLayoutSelectorTag = 110,
    kMatchOmitTag = 112,
    kFoundSetFindTag = 114,
    kAddDeleteFindTag = 116,
    kAddDeleteBrowseTag = 117,
    kValueListTag = 120,
};

// Built-in command ids the toolbar dispatches.
enum : int {
    kCmdExitFindMode = 49155,
    kCmdCancelScript = 49159,
    kCmdNextRecord = 49249,
    kCmdPreviousRecord = 49250,
    kCmdQuickFind = 49330,
    kCmdNewRecord = 50157,
    kCmdDeleteRecord = 50158,
    kCmdDeleteAllRecords = 50159,
    kCmdRevertRecord = 50160,
    kCmdDuplicateRecord = 50161,
    kCmdOmitRecord = 50162,
    kCmdShowAll = 50164,
    kCmdShowOmitted = 50165,
    kCmdOmitRequest = 50166,
    kCmdPerformFind = 50172,
    kCmdSortRecords = 50196,
    kCmdNewRequest = 50209,
    kCmdDuplicateRequest = 50210,
    kCmdDeleteRequest = 50211,
    kCmdConstrainFoundSet = 50214,
    kCmdExtendFoundSet = 50215,
    kCmdRevertRequest = 50224,
    kCmdNextRequest = 50225,
    kCmdPreviousRequest = 50226,
    kCmdNextObject = 55808,
    kCmdPreviousObject = 55809,
    kCmdContinueScript = 55811,
    kCmdGoToRecord = 55812,
    kCmdGoToRequest = 55813,
    kCmdEnterFindMode = 55816,
    kCmdShowQuickFind = 55817,
    kCmdCommitRecord = 55818,
    kCmdExitRecord = 55819,
    kCmdMatchRequest = 55820,
};

// What the configuration depends on.
struct ToolbarInputs {
    bool findMode = false;
    bool scriptPaused = false;
    bool sizedForKeyboard = false;
    bool statusAreaShown = true;  // the window state's flag 0x80
    bool kioskMode = false;
    bool designAccess = true;
    bool searchBarShown = false;
    int activeObjectKind = 0;  // 0 nothing, 1 an edit box, 10 an external object
    bool statusLockedAndHidden = false;
    bool popupInputPanel = false;
    bool popupPanelWanted = false;  // the object's flag 0x80: the value-list item is "done"
};

int ToolbarConfiguration(const ToolbarInputs& in);
// Hidden unless the object navigation overrides the hiding.
inline bool ToolbarHiddenFor(int cfg) { return (cfg & (kToolbarHidden | kToolbarObjectNavigation)) == kToolbarHidden; }

// One item of a toolbar row. The navigation block stands for the record navigation
// controls (previous and next record), spliced in as one block.
struct ToolbarItemSpec {
    enum Kind { kTitle, kImage, kFlexibleSpace, kFixedSpace, kNavigationBlock } kind;
    std::string content;  // title key or image name
    int tag = 0;
    int width = 0;
    int command = 0;  // a command dispatched at once; 0 for the other actions
    std::string action;
    bool operator==(const ToolbarItemSpec&) const = default;
};
std::vector<ToolbarItemSpec> ToolbarItemsForConfiguration(int cfg);

// The points high: 44 in portrait (orientations 1 and 2), 34 in landscape.
float ToolbarHeightFor(int orientation);

// The pop-up menu of a toolbar item as a list of ids ending in 0; -1 starts a section.
std::vector<int> ToolbarPopupCommands(int itemTag, bool browseMode, bool transactionHoldsRecords, bool scriptPaused);

// "window.png" for at most one window, "window<n>.png" for 2 to 9, "window+.png" above.
std::string WindowButtonImage(int windowCount);

struct RecordStatus {
    bool findRequest = false;
    int64_t row = 0;    // the current record's number, from 1
    int64_t count = 0;  // in the record set
    bool subset = false;
    int64_t total = 0;  // of the table
    bool sorted = false;
};
std::string RecordStatusText(const RecordStatus& status);

// The slider's range for a set of the count.
struct SliderRange {
    double minimum, maximum;
};
inline SliderRange RecordSliderRange(int64_t count) { return {count > 0 ? 1.0 : 0.0, double(count)}; }

}  // namespace Quarn
