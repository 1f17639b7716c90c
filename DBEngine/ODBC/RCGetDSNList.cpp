/*
 * Fetches the list of ODBC data sources either from the ODBC layer of this machine or from the
 * host of a remote file, and answers the same request when this process is the host. GetDSNList
 * picks the way; on the host PerformBeforeUpload calls it again without a file user, which leads
 * to the local list. The list crosses the link as one record, written by WriteDSNList and read by
 * ReadDSNList, so the two must keep the same order and widths.
 */
#include "DBEngine/ODBC/RCGetDSNList.h"

#include <algorithm>
#include <memory>

#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Sessions/NetHostSession.h"
#include "HBAM/File/HBFile.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Streams/HBCharStreams.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/SCSUCompress.h"
#include "Support/Text/SCSUExpand.h"

namespace Quarn {

namespace QXODBC {

void GetDSNList(const DBFileUser* fileUser, DSNList& list, bool flag) {
    list.clear();
    // Null here has two meanings: without a file user the local sources are listed, but a file
    // user without a database file gets an empty list.
    const DBFile* file = fileUser ? fileUser->GetDatabaseFile() : nullptr;
    if (file) {
        if (file->IsHosted() && file->GetRemoteHostVersion() > RCGetDSNList::kLastUnaskedVersion) {
            if (HBFile* storage = file->GetStorageFile(); storage && storage->mConnection) {
                RCGetDSNList call(*storage->mConnection);
                if (fileUser->GetSession()) call.mSessionID = fileUser->GetSession()->GetID();
                (void)call.Call(*fileUser, list, flag);
            }
        }
    } else if (!fileUser) {
        if (ODBCNative* native = ODBCNative::Get()) native->ListDataSources(list, flag);
    }
    // Stable, so names that differ only in case keep the order in which the source gave them.
    std::stable_sort(list.begin(), list.end(), [](const DSNInfo& a, const DSNInfo& b) {
        return a.mName.CaseInsensitiveCompare(b.mName, 0) < 0;
    });
}

bool WriteDSNList(HBPosition& position, const DSNList& list) {
    // The count travels in 16 bits: a longer list is not cut short in silence but refused.
    if (list.size() > UINT16_MAX) return false;
    HBCharOStream out(position, KItems);
    out.PutSwapped(uint16_t(list.size()));
    for (const DSNInfo& entry : list) {
        for (const unistring* text : {&entry.mName, &entry.mDescription}) {
            SCSUCompressFromUnicharString compress(text->data(), uint32_t(text->size()));
            out.Put(compress);
        }
    }
    return out.Flush() && out.good();
}

void ReadDSNList(const HBPosition& position, DSNList& list) {
    list.clear();
    HBCharIStream in(position, KItems);
    uint16_t count = 0;
    in.GetSwapped(count);
    // With no readable count the list stays empty, which a caller cannot tell from a host that has
    // no sources.
    if (!in.good()) return;
    for (uint16_t i = 0; i < count; ++i) {
        DSNInfo entry;
        SCSUExpandToUnistring name(entry.mName), description(entry.mDescription);
        in.Get(name);
        in.Get(description);
        if (in.fail()) return;
        list.push_back(std::move(entry));
    }
}

}  // namespace QXODBC

RCTransaction* RCGetDSNList::CreationFunction(RCConnection& connection, uint32_t capacity, void* buffer,
                                              uint32_t length) {
    return new RCGetDSNList(connection, capacity, buffer, length);
}

bool RCGetDSNList::Call(const DBFileUser&, QXODBC::DSNList& list, bool flag) {
    list.clear();
    // Set before the transfer starts, because CallPushAddition sends it as part of the request.
    mFlag = flag ? 1 : 0;
    HBTempPosition result;
    if (!result.IsValid()) return false;
    const HBKey<255> whole{std::in_place, 0};
    if (!RCUploadDownload::Call(1, whole, result.mLocalId, whole)) return false;
    QXODBC::ReadDSNList(result, list);
    return true;
}

Error RCGetDSNList::CallPushAddition() { return Push(mFlag); }

bool RCGetDSNList::PerformPopAddition() { return Pop(mFlag) == 0; }

RCTransfer* RCGetDSNList::PerformBeforeUpload(bool& done) {
    // Stays true for a refused caller, who gets no transfer, and turns false only when the list
    // could not be written or its transfer not made.
    done = true;
    // Only a session logged in over this connection hears of the host's data sources.
    if (!NetHostSession::IsCallerLoggedIn(*this)) return nullptr;
    QXODBC::DSNList list;
    QXODBC::GetDSNList(nullptr, list, (mFlag & 1) != 0);
    // The list in a node of a private copy, which goes back as the download.
    auto result = std::make_unique<HBTempPosition>();
    HBPosition node;
    bool written = result->IsValid() && node.PutAnchor(*result, KBegin) && QXODBC::WriteDSNList(node, list);
    // The node lets go of the temporary tree before the tree's ownership moves into the transfer.
    node.Disassociate();
    if (!written) {
        done = false;
        return nullptr;
    }
    RCTransfer* transfer = MakeCopyTransfer(std::move(result), KBegin);
    if (!transfer) done = false;
    return transfer;
}

}  // namespace Quarn
