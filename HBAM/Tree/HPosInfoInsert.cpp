// STUB: replaced by the insertion code.
#include "HBAM/Tree/HPosInfo.h"
namespace Quarn {
bool HPosInfo::MakeRoom(const HSlotPos&, unsigned short) { return false; }
bool HPosInfo::InsertAt(const unsigned char*, unsigned short, BlobProxy&) { return false; }
bool HPosInfo::InsertHierarchy() { return false; }
bool HPosInfo::InsertHierarchyAt(const unsigned char*) { return false; }
}  // namespace Quarn
