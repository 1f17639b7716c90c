// STUB: replaced by the deletion code.
#include "HBAM/Tree/HPosInfo.h"
namespace Quarn {
bool HPosInfo::DeleteAt(const unsigned char*) { return false; }
bool HPosInfo::DeleteBelowCurrent() { return false; }
bool HPosInfo::DeletePage(uint32_t) { return false; }
bool HPosInfo::DeleteBranch(const HSlotPos&, HPosInfo*) { return false; }
bool HPosInfo::DeleteSection(const HSlotPos&, const HSlotPos&, HPosInfo*, bool) { return false; }
void HPosInfo::TryMerge() {}
bool HPosInfo::AdjustDelNodes(HFrame*, const HDeleteRange&, uint16_t) { return false; }
bool HPosInfo::AdjustDelNodes(HFrame*, const HSlotPos&, const HSlotPos&, uint16_t) { return false; }
}  // namespace Quarn
