/*
 * Keeps the caret in step with text the engine inserts, limits how much of a long text the view
 * gets, and passes each change on to the owning object, if there is one.
 */
#include "Mobile/QXClient-iPhone/Classes/Input/ActiveText.h"

#include "Mobile/QXClient-iPhone/Classes/Input/ActiveObject.h"
#include "Support/Locale/International.h"
#include "Support/Locale/Locale.h"

namespace Quarn {

void ActiveText::Insert_End(unsigned long, unsigned long position, unsigned long count) {
    unsigned long start = GetSelectionStart();
    // A caret at 5 moves to 8 when 3 characters go in at 5, but stays when they go in at 6.
    if (start >= position) start += count;
    start = std::min(start, GetLength());
    SetSelection(start, start);
    Changed();
}

unistring ActiveText::GetTruncatedText(unsigned long limit) {
    const unsigned long n = GetLength();
    unsigned long shown = n;
    if (n < limit) {
        mVisibleLength = limit;
    } else {
        // This stays the cut when no locale data is there to find a word start.
        unsigned long found = limit;
        static const Locale system(Locale::kSystem);
        if (International* international = system.GetInternational())
            (void)GetTextBuffer().FindPrevWordBegin(kVisibleLimit, found, *international);
        mVisibleLength = shown = std::min(found, n);
    }
    unistring text;
    if (shown > 0) (void)GetTextBuffer().Get(text, 0, shown);
    return text;
}

void ActiveText::Changed() {
    if (mOwner) mOwner->MarkTextChanged();
}

}  // namespace Quarn
