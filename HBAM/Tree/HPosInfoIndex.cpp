// STUB: replaced by the index-page code.
#include "HBAM/Tree/HPosInfo.h"
namespace Quarn {
bool HPosInfo::FindIndexEntry(const HBAbstractKey&, uint16_t, uint32_t) { return false; }
bool HPosInfo::ReIndex(const HBAbstractKey&, uint16_t, uint32_t) { return false; }
bool HPosInfo::InsertIndex(uint16_t, HFrame*) { return false; }
bool HPosInfo::DeleteIndexEntry(uint32_t) { return false; }
bool HPosInfo::DeleteIndex(const HBAbstractKey&, uint16_t, uint32_t) { return false; }
bool HPosInfo::SplitRoot() { return false; }
bool HPosInfo::ModifyIndex(const HBAbstractKey&, uint16_t, uint32_t, uint32_t) { return false; }
}  // namespace Quarn
