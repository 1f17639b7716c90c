// STUB: replaced by the split, share and merge code.
#include "HBAM/Pages/HPage.h"
namespace Quarn {
HFrame* HPage::SplitPage(HFrame*, HPosInfo&) { return nullptr; }
bool HPage::ShareToLeft(HFrame*, HFrame*, const HSlotPos&, HPosInfo&) { return false; }
bool HPage::MergePage(HFrame*, HFrame*, HPosInfo&) { return false; }
int HPage::FindOverlapLevel(const HPage&) const { return 0; }
void HPage::DeleteSection(HFrame*, const HSlotPos&, const HSlotPos&, HPosInfo*, uint16_t) {}
}  // namespace Quarn
