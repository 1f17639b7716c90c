#include "DBEngine/Sessions/DBRemoteCalls.h"

#include <array>

#include "DBEngine/Cursors/RCCreateRecord.h"
#include "DBEngine/Cursors/RCDownloadList.h"
#include "DBEngine/Fields/RCFieldCalls.h"
#include "DBEngine/Fields/RCUpdateTable.h"
#include "DBEngine/Find/DBRemoteQueryProgram.h"
#include "DBEngine/Locks/RCCommitRecords.h"
#include "DBEngine/ODBC/RCGetDSNList.h"
#include "DBEngine/ODBC/RCODBCConnect.h"
#include "DBEngine/ODBC/RCODBCQuery.h"
#include "DBEngine/Sessions/RCGetFileList.h"
#include "DBEngine/Sessions/RCLogin.h"
#include "DBEngine/Sessions/RCLogout.h"
#include "DBEngine/Sessions/RCOpen.h"
#include "DBEngine/Schema/RCAdjustReferenceCount.h"
#include "DBEngine/Sessions/RCCompareModCounts.h"
#include "DBEngine/Sessions/RCDownloadFromTemp.h"
#include "DBEngine/Sessions/RCDownloadWithLock.h"
#include "DBEngine/Sessions/RCGetFileSize.h"
#include "DBEngine/Sessions/NetGuestAccess.h"
#include "DBEngine/Sessions/RCHostTimeStamp.h"
#include "DBEngine/Sessions/RCTarvexContact.h"
#include "DBEngine/Sessions/RCUploadWithLock.h"
#include "DBEngine/Values/RCUploadBinaryData.h"

namespace Quarn {

namespace {

// Numbers 274, 275, 279 and 294 to 299 are not used.
constexpr std::array kCalls{
    DBRemoteCall{270, "Host Commit", &RCCommitRecords::CreationFunction},
    DBRemoteCall{271, "Host Create Record", &RCCreateRecord::CreationFunction},
    DBRemoteCall{272, "Host Get Serial", &RCSerialize::CreationFunction},
    DBRemoteCall{273, "Host Update Table", &RCUpdateTable::CreationFunction},
    DBRemoteCall{276, "Tarvex Contact", &RCTarvexContact::CreationFunction},
    DBRemoteCall{277, "GetFileList", &RCGetFileList::CreationFunction},
    DBRemoteCall{278, "Open File", &RCOpen::CreationFunction},
    DBRemoteCall{280, "Login", &RCLogin::CreationFunction},
    DBRemoteCall{281, "Logout", &RCLogout::CreationFunction},
    DBRemoteCall{282, "HostTimeStamp", &RCHostTimeStamp::CreationFunction},
    DBRemoteCall{283, "GetFileSize", &RCGetFileSize::CreationFunction},
    DBRemoteCall{284, "GetGuestCount", &RCGetCalcGuestCount::CreationFunction},
    DBRemoteCall{285, "Build Index", &RCBuildIndex::CreationFunction},
    DBRemoteCall{286, "Query Program", &DBRemoteQueryProgram::CreationFunction},
    DBRemoteCall{287, "Adjust Reference Count", &RCAdjustReferenceCount::CreationFunction},
    DBRemoteCall{288, "Upload Binary Data", &RCUploadBinaryData::CreationFunction},
    DBRemoteCall{289, "Compare Mod Counts", &RCCompareModCounts::CreationFunction},
    DBRemoteCall{290, "Download With Lock", &RCDownloadWithLock::CreationFunction},
    DBRemoteCall{291, "Upload With Lock", &RCUploadWithLock::CreationFunction},
    DBRemoteCall{292, "Download List", &RCDownloadList::CreationFunction},
    DBRemoteCall{293, "Download From Temp File", &RCDownloadFromTemp::CreationFunction},
    DBRemoteCall{300, RCGetDSNList::kName, &RCGetDSNList::CreationFunction},
    DBRemoteCall{301, RCODBCConnect::kName, &RCODBCConnect::CreationFunction},
    DBRemoteCall{302, RCODBCCommand::kName, &RCODBCCommand::CreationFunction},
    DBRemoteCall{303, RCODBCQuery::kName, &RCODBCQuery::CreationFunction},
};

// The table is in ascending order of the codes, each code with its class.
static_assert([] {
    for (size_t i = 1; i < kCalls.size(); ++i)
        if (kCalls[i - 1].mOpCode >= kCalls[i].mOpCode) return false;
    return true;
}());
static_assert(kCalls[0].mOpCode == RCCommitRecords::kOpCode && kCalls[1].mOpCode == RCCreateRecord::kOpCode &&
              kCalls[2].mOpCode == RCSerialize::kOpCode && kCalls[3].mOpCode == RCUpdateTable::kOpCode && kCalls[4].mOpCode == RCTarvexContact::kOpCode &&
              kCalls[5].mOpCode == RCGetFileList::kOpCode && kCalls[6].mOpCode == RCOpen::kOpCode &&
              kCalls[7].mOpCode == RCLogin::kOpCode && kCalls[8].mOpCode == RCLogout::kOpCode &&
              kCalls[9].mOpCode == RCHostTimeStamp::kOpCode && kCalls[10].mOpCode == RCGetFileSize::kOpCode &&
              kCalls[11].mOpCode == RCGetCalcGuestCount::kOpCode && kCalls[12].mOpCode == RCBuildIndex::kOpCode &&
              kCalls[13].mOpCode == DBRemoteQueryProgram::kOpCode &&
              kCalls[14].mOpCode == RCAdjustReferenceCount::kOpCode &&
              kCalls[15].mOpCode == RCUploadBinaryData::kOpCode && kCalls[16].mOpCode == RCCompareModCounts::kOpCode &&
              kCalls[17].mOpCode == RCDownloadWithLock::kOpCode && kCalls[18].mOpCode == RCUploadWithLock::kOpCode &&
              kCalls[19].mOpCode == RCDownloadList::kOpCode && kCalls[20].mOpCode == RCDownloadFromTemp::kOpCode &&
              kCalls[21].mOpCode == RCGetDSNList::kOpCode && kCalls[22].mOpCode == RCODBCConnect::kOpCode &&
              kCalls[23].mOpCode == RCODBCCommand::kOpCode && kCalls[24].mOpCode == RCODBCQuery::kOpCode);

}  // namespace

std::span<const DBRemoteCall> GetEngineRemoteCalls() { return kCalls; }

void RegisterEngineRemoteCalls(RCTransactionMap& map) {
    for (const DBRemoteCall& call : kCalls) map.RegisterTransactionClass(call.mOpCode, call.mCreate, call.mName);
    // The storage calls reach served files' entries only as the guest's login allows.
    RCStorageGate::Set(&NetGuestAccess::AllowsStorageCall, &NetGuestAccess::ScrubStorageDownload,
                       &NetGuestAccess::StorageRoom);
}

}  // namespace Quarn
