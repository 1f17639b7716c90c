// STUB: replaced by the delete-range code.
#include "HBAM/Pages/HDeleteRange.h"
#include "HBAM/Pages/HPage.h"
namespace Quarn {
void HDeleteRange::AddFragment(HFragment) {}
void HPage::DeleteSection(const HSlotPos&, const HSlotPos&, HDeleteRange&) const {}
void HPage::ProcessDelete(const HDeleteRange&) {}
void HPage::RemoveFromFront(const uint16_t[]) {}
}  // namespace Quarn
