#include "DBEngine/Sessions/DBRemoteCalls.h"

#include <array>

#include "DBEngine/Cursors/RCCreateRecord.h"
#include "DBEngine/Cursors/RCDownloadList.h"
#include "DBEngine/Fields/RCFieldCalls.h"
#include "DBEngine/Fields/RCUpdateTable.h"
#include "DBEngine/Sessions/RCGetFileList.h"
#include "DBEngine/Sessions/RCLogin.h"
#include "DBEngine/Sessions/RCLogout.h"
#include "DBEngine/Sessions/RCOpen.h"
#include "DBEngine/Sessions/RCTarvexContact.h"
#include "DBEngine/Values/RCUploadBinaryData.h"

namespace Quarn {

namespace {

// Numbers 274, 275, 279 and 294 to 299 are not used.
constexpr std::array kCalls{
    DBRemoteCall{271, "Host Create Record", &RCCreateRecord::CreationFunction},
    DBRemoteCall{272, "Host Get Serial", &RCSerialize::CreationFunction},
    DBRemoteCall{273, "Host Update Table", &RCUpdateTable::CreationFunction},
    DBRemoteCall{276, "Tarvex Contact", &RCTarvexContact::CreationFunction},
    DBRemoteCall{277, "GetFileList", &RCGetFileList::CreationFunction},
    DBRemoteCall{278, "Open File", &RCOpen::CreationFunction},
    DBRemoteCall{280, "Login", &RCLogin::CreationFunction},
    DBRemoteCall{281, "Logout", &RCLogout::CreationFunction},
    DBRemoteCall{285, "Build Index", &RCBuildIndex::CreationFunction},
    DBRemoteCall{288, "Upload Binary Data", &RCUploadBinaryData::CreationFunction},
    DBRemoteCall{292, "Download List", &RCDownloadList::CreationFunction},
};

static_assert(kCalls[0].mOpCode == RCCreateRecord::kOpCode && kCalls[1].mOpCode == RCSerialize::kOpCode &&
              kCalls[2].mOpCode == RCUpdateTable::kOpCode && kCalls[3].mOpCode == RCTarvexContact::kOpCode &&
              kCalls[4].mOpCode == RCGetFileList::kOpCode && kCalls[5].mOpCode == RCOpen::kOpCode &&
              kCalls[6].mOpCode == RCLogin::kOpCode && kCalls[7].mOpCode == RCLogout::kOpCode &&
              kCalls[8].mOpCode == RCBuildIndex::kOpCode && kCalls[9].mOpCode == RCUploadBinaryData::kOpCode &&
              kCalls[10].mOpCode == RCDownloadList::kOpCode);

}  // namespace

std::span<const DBRemoteCall> GetEngineRemoteCalls() { return kCalls; }

void RegisterEngineRemoteCalls(RCTransactionMap& map) {
    for (const DBRemoteCall& call : kCalls) map.RegisterTransactionClass(call.mOpCode, call.mCreate, call.mName);
}

}  // namespace Quarn
