#pragma once
// The Sort Records dialog: the order editor's screen (the entries, reordered by dragging,
// over the layout's fields) and the entry editor's, presented over the window with Cancel
// in the bar and Unsort and Sort below. The engine thread asks through the window's hook
// and waits until the dialog is closed; what was applied is copied back only then.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Mobile/QXClient-iPhone/Classes/Dialogs/SortOrderEditor.h"

namespace Quarn {

class NavigationController;
class QXLayout;

// A value list the entry editor offers, gathered with the fields.
struct SortValueList {
    HBSerialKey<5> key;
    std::string name;
    uint32_t folderState = 0;  // the catalog's folder state bits of the member
};

class SortRecordsUI {
public:
    // Main thread: builds the screens on a copy of the order.
    SortRecordsUI(const DBSortSpec& order, std::vector<SortField> fields, std::vector<SortValueList> valueLists);
    ~SortRecordsUI();
    SortRecordsUI(const SortRecordsUI&) = delete;
    SortRecordsUI& operator=(const SortRecordsUI&) = delete;

    // Main thread. closed is told once the dialog is taken down (any way).
    void present(std::function<void()> closed);
    SortOrderEditor& editor() { return mEditor; }
    NavigationController* navigation() const { return mNavigation.get(); }
    const std::vector<SortValueList>& valueLists() const { return mValueLists; }

    // The hook's work, on the engine thread: gathers what the dialog shows, runs it on the
    // main thread and waits; true when the user applied a sort or an unsort, then with
    // the edited order in order and the choice in action.
    static bool Run(const QXLayout& layout, DBSortSpec& order, int& action);

private:
    SortOrderEditor mEditor;
    std::vector<SortValueList> mValueLists;
    std::unique_ptr<NavigationController> mNavigation;
    std::function<void()> mClosed;
};

}  // namespace Quarn
