#pragma once
// The Sort Records dialog's two editors, apart from their views: the order editor (the
// sort entries, reordered by dragging, above the layout's fields, a tap adding or removing
// one) and the editor of one entry (direction, value list, reorder by summary field,
// removal). The order editor edits its own copy of the order; what the user applied is read
// from it once the dialog is closed.
//
// Everything the editors show of the file (the fields in order, their names and kinds) is
// gathered on the engine thread before the dialog opens, so that the views never read the
// catalogs while the engine thread goes on with them.

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "DBEngine/Sets/DBSortSpec.h"
#include "Mobile/QXClient-iPhone/Classes/Dialogs/FieldListViewController.h"

namespace Quarn {

class QXLayout;

struct SortField {
    DBFieldSpec spec;
    std::string name;  // as the layout shows it
    bool summary = false;
    bool container = false;
};

// The layout's fields, sorted for display (its own table occurrence first) with repeats
// dropped, with their names and kinds. Engine thread.
std::vector<SortField> GatherSortFields(const QXLayout& layout);

class SortOrderEditor : public FieldListDelegate {
public:
    enum Action : int { kNoAction = -1, kSort = 0, kUnsort = 1 };
    enum Icon : int { kAscendingIcon, kDescendingIcon, kValueListIcon };

    SortOrderEditor() = default;
    SortOrderEditor(const SortOrderEditor&) = delete;
    SortOrderEditor& operator=(const SortOrderEditor&) = delete;

    // Copies the order; no action yet.
    void setSortSpec(const DBSortSpec& spec, std::vector<SortField> fields);
    const DBSortSpec& sortSpec() const { return mSortSpec; }
    int sortAction() const { return mSortAction; }
    const std::vector<DBFieldSpec>& fieldSpecList() const { return mFieldSpecList; }
    // The gathered facts of a listed field; null for one the layout does not list.
    const SortField* fieldInfo(const DBFieldSpec& field) const;

    void applySortAction();
    void applyUnsortAction();
    // Closes the dialog: the owner's close hook, whatever the action.
    void dismissAction();
    std::function<void()> onDismiss;

    // ---- section 0: the entries ----
    size_t entryCount() const { return mSortSpec.mVector.size(); }
    std::string entryText(size_t entry) const;
    Icon entryIcon(size_t entry) const;
    bool canMoveRow(size_t row) const { return row < entryCount(); }
    // Where a drag proposed to land (section and row) lands: in section 0 not past the
    // last entry as proposed, anywhere else on the last entry.
    size_t targetForMove(int section, size_t row) const;
    // Moves an entry; nothing when either index is out of range.
    void moveEntry(size_t from, size_t to);
    // Told when a toggle removed or appended an entry (its index), for the view.
    std::function<void(size_t)> onEntryRemoved, onEntryAppended;

    // ---- section 1: the fields ----
    bool showSelectionForField(const DBFieldSpec& field) override;
    // Summary and container fields cannot be sorted on.
    bool allowSelectionForField(const DBFieldSpec& field) override;
    std::string displayNameForField(const DBFieldSpec& field) override;
    // Toggles the field in the order (the flag is not consulted): the first entry on it is
    // removed, or a new ascending entry appended.
    void selectionDidChangeForField(const DBFieldSpec& field, bool selected) override;
    // A tap on a row of the field list: toggles a field that may be sorted on.
    void selectFieldRow(size_t row);

private:
    friend class SortOrderEntryEditor;
    DBSortSpec mSortSpec;
    int mSortAction = kNoAction;
    std::vector<DBFieldSpec> mFieldSpecList;
    std::vector<SortField> mFields;
    std::map<DBFieldSpec, size_t> mFieldIndex;
};

// The editor of one entry, named by its position in the order editor's copy and checked on
// each use: once the entry is gone every operation does nothing and valid() says so.
class SortOrderEntryEditor : public FieldListDelegate {
public:
    SortOrderEntryEditor(SortOrderEditor& owner, size_t entry) : mOwner(&owner), mEntry(entry) {}

    bool valid() const { return mEntry < mOwner->entryCount(); }
    const DBSortSpec::Entry* entry() const;
    std::string title() const;

    // The row of section 0 with the check mark: 0 ascending, 1 descending, 2 by value list;
    // -1 without an entry.
    int checkedRow() const;
    // "Sort by value list" may be chosen only while no summary field is set.
    bool valueListRowEnabled() const;
    bool summarySwitchOn() const;
    std::string summaryFieldName() const;

    // Row 0 or 1: the direction, and no value list.
    void chooseDirection(int row);
    // Row 2 starts ascending before the value list is picked; the pick sets the key.
    void beginValueListChoice();
    void didSelectValueList(const HBSerialKey<5>& key);
    // The switch turned off clears the summary field (on opens the picker, in the view).
    void setSummarySwitchOff();
    // Removes the entry from the order through the order editor.
    void removeFromOrder();

    // The summary field picker's questions: only summary fields may be chosen.
    bool showSelectionForField(const DBFieldSpec& field) override;
    bool allowSelectionForField(const DBFieldSpec& field) override;
    std::string displayNameForField(const DBFieldSpec& field) override;
    // The picked summary field replaces the value list.
    void selectionDidChangeForField(const DBFieldSpec& field, bool selected) override;

private:
    DBSortSpec::Entry* mutableEntry();
    SortOrderEditor* mOwner;
    size_t mEntry;
};

}  // namespace Quarn
