/*
 * Keeps one flag word per field, filled from the delegate's answers at construction, changed by
 * taps and read back by a scan that continues from the caller's position.
 */
#include "Mobile/QXClient-iPhone/Classes/Dialogs/FieldListViewController.h"

namespace Quarn {

FieldListViewController::FieldListViewController(const std::vector<DBFieldSpec>& fields, FieldListDelegate& delegate)
    : mFields(&fields), mDelegate(&delegate), mFlags(fields.size(), 0) {
    for (size_t i = 0; i < fields.size(); ++i) {
        if (!delegate.allowSelectionForField(fields[i])) mFlags[i] |= kNotSelectable;
        if (delegate.showSelectionForField(fields[i])) mFlags[i] |= kSelected;
    }
}

void FieldListViewController::didSelectRow(size_t row) {
    if (row >= mFlags.size() || (mFlags[row] & kNotSelectable)) return;
    if (mToggleSelection) mFlags[row] ^= kSelected;
    else mFlags[row] |= kSelected;
    mDelegate->selectionDidChangeForField((*mFields)[row], (mFlags[row] & kSelected) != 0);
}

const DBFieldSpec* FieldListViewController::nextSelectedField(long& position) const {
    const long count = long(mFlags.size());
    if (position < 0) position = 0;
    for (; position < count; ++position) {
        // With rows 1 and 3 selected, a start at 0 answers row 1 and leaves 2; the next call
        // answers row 3 and leaves 4.
        if (mFlags[size_t(position)] & kSelected) return &(*mFields)[size_t(position++)];
    }
    position = count;
    return nullptr;
}

}  // namespace Quarn
