#include "DBEngine/Sessions/DBFile.h"

#include "DBEngine/Catalogs/DBGlobals.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/File/HBFileHeader.h"
#include "HBAM/Positions/HBPosition.h"

namespace Quarn {

int32_t DBFile::GetHeaderType() const { return mStorage ? mStorage->mHBType : kHBUnknown; }

bool DBFile::IsHosted() const { return GetHeaderType() == kHBHosted; }

bool DBFile::IsConnected() const { return IsHosted() && mStorage->mConnection != nullptr && mStorage->IsOpen(); }

uint32_t DBFile::GetRemoteHostVersion() const { return mStorage ? mStorage->GetRemoteHostVersion() : 0; }

uint32_t DBFile::GetFileValue() const {
    HBPosition root;
    if (!mStorage || !root.SetAnchorToRoot(mStorage)) return 0;
    HBKey<8> path{std::in_place, 0};
    path.Concat(KStatus, KModified);
    unsigned char bytes[5];  // one more than the value, so that a longer one shows
    uint32_t size = 0;
    const bool read = root.Get(path, bytes, size, sizeof bytes) == HBPosition::kValue && size == 4;
    root.Disassociate();
    if (!read) return 0;
    return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
}

}  // namespace Quarn
