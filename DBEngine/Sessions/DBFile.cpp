#include "DBEngine/Sessions/DBFile.h"

#include "HBAM/File/HBFile.h"
#include "HBAM/File/HBFileHeader.h"

namespace Quarn {

int32_t DBFile::GetHeaderType() const { return mStorage ? mStorage->mHBType : kHBUnknown; }

bool DBFile::IsHosted() const { return GetHeaderType() == kHBHosted; }

bool DBFile::IsConnected() const { return IsHosted() && mStorage->mConnection != nullptr && mStorage->IsOpen(); }

uint32_t DBFile::GetRemoteHostVersion() const { return mStorage ? mStorage->GetRemoteHostVersion() : 0; }

}  // namespace Quarn
