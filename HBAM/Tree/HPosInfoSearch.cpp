// STUB: replaced by the search code.
#include "HBAM/Tree/HPosInfo.h"
namespace Quarn {
bool HPosInfo::PathSearch(const unsigned char*, bool&) { return false; }
bool HPosInfo::DescendLevel(const unsigned char*) { return false; }
bool HPosInfo::GotoViaIndex(const unsigned char*) { return false; }
bool HPosInfo::SetPath(const unsigned char*, BlobProxy&, unsigned short, unsigned short) { return false; }
bool HPosInfo::SetCurrent(const unsigned char*, bool) { return false; }
bool HPosInfo::GetCurrentData(BlobProxy&) { return false; }
bool HPosInfo::First() { return false; }
bool HPosInfo::Last() { return false; }
bool HPosInfo::Next() { return false; }
bool HPosInfo::Prev() { return false; }
bool HPosInfo::SetAnchorToCurrent() { return false; }
}  // namespace Quarn
