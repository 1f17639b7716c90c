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

bool DBProgramPosition::CreateNextInstruction(unsigned char opcode, HBPosition& instruction, HBAbstractKey& key) {
    HBSerialKey<9> serial(mNextInstruction);
    HBKey<32> path{std::in_place, 0};
    if (!mValid || serial.IsEmpty() || !path.Concat(KInstructions, serial)) return false;
    if (!instruction.PutAnchor(mAreaPosition, path) || !instruction.Put(KOpcode, &opcode, 1)) return false;
    key = serial;
    ++mNextInstruction;
    return true;
}

}  // namespace Quarn
