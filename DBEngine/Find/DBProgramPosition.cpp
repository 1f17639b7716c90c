#include "DBEngine/Find/DBProgramPosition.h"

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Sessions/DBFileUser.h"

namespace Quarn {

DBProgramPosition::DBProgramPosition(const DBFileUser& fileUser) : mRootPosition(fileUser.GetTempFile()) {
    mValid = fileUser.GetTempFile() && mRootPosition.GetFilePtr() && mAreaPosition.SetAnchor(mRootPosition, KIndex) &&
             mAreaPosition.IsValid();
}

bool DBProgramPosition::NextDataKey(HBAbstractKey& key, bool upload) {
    HBSerialKey<9> serial(mNextData);
    if (serial.IsEmpty() || !key.Concat(upload ? KUpload : KDownload, serial)) return false;
    ++mNextData;
    return true;
}

}  // namespace Quarn
