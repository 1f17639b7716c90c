#include "Mobile/QXClient-iPhone/Classes/Input/ActiveText.h"

#include "Mobile/QXClient-iPhone/Classes/Input/ActiveObject.h"

namespace Quarn {

void ActiveText::Insert_End(unsigned long, unsigned long position, unsigned long count) {
    unsigned long start = GetSelectionStart();
    if (start >= position) start += count;
    start = std::min(start, GetLength());
    SetSelection(start, start);
    Changed();
}

void ActiveText::Changed() {
    if (mOwner) mOwner->MarkTextChanged();
}

}  // namespace Quarn
