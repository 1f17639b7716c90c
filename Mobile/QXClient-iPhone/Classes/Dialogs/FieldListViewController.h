#pragma once
// A one-section list of fields from which the user picks one or more. Its owner says which
// fields start selected, which may be chosen and how each is named, and hears of every tap.
// The rows' state lives here; the view draws from it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "DBEngine/Fields/DBFieldSpec.h"

namespace Quarn {

class FieldListDelegate {
public:
    virtual ~FieldListDelegate() = default;
    virtual bool showSelectionForField(const DBFieldSpec& field) = 0;
    virtual bool allowSelectionForField(const DBFieldSpec& field) = 0;
    virtual std::string displayNameForField(const DBFieldSpec& field) = 0;
    // After each tap on a field that may be chosen, with its new state.
    virtual void selectionDidChangeForField(const DBFieldSpec& field, bool selected) = 0;
};

class FieldListViewController {
public:
    enum : uint16_t { kSelected = 0x1, kNotSelectable = 0x2 };

    // The list must outlive the picker; the delegate is asked once per field here.
    FieldListViewController(const std::vector<DBFieldSpec>& fields, FieldListDelegate& delegate);

    const std::string& promptString() const { return mPromptString; }
    void setPromptString(std::string prompt) { mPromptString = std::move(prompt); }
    bool toggleSelection() const { return mToggleSelection; }
    void setToggleSelection(bool toggle) { mToggleSelection = toggle; }

    size_t rowCount() const { return mFlags.size(); }
    const DBFieldSpec& fieldAt(size_t row) const { return (*mFields)[row]; }
    std::string rowText(size_t row) const { return mDelegate->displayNameForField((*mFields)[row]); }
    bool rowChecked(size_t row) const { return row < mFlags.size() && (mFlags[row] & kSelected); }
    bool rowEnabled(size_t row) const { return row < mFlags.size() && !(mFlags[row] & kNotSelectable); }

    // A tap: a field that may be chosen is selected (or flipped, when toggling) and the
    // delegate told; any other row, or one out of range, does nothing.
    void didSelectRow(size_t row);

    // The first selected field at or after *position (a negative one counts as 0), moving
    // the position just past it; null, with the position at the end, when none is left.
    const DBFieldSpec* nextSelectedField(long& position) const;

private:
    const std::vector<DBFieldSpec>* mFields;
    FieldListDelegate* mDelegate;
    std::vector<uint16_t> mFlags;
    std::string mPromptString;
    bool mToggleSelection = false;
};

}  // namespace Quarn
