#include "DBEngine/Schema/RCAdjustReferenceCount.h"

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Locks/DBLockManager.h"
#include "DBEngine/Schema/DBAccess.h"
#include "DBEngine/Schema/DBLibrary.h"
#include "DBEngine/Schema/DBPrivileges.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Sessions/NetGuestAccess.h"
#include "DBEngine/Sessions/NetGuestFile.h"
#include "DBEngine/Sessions/NetHostInternalFileUser.h"
#include "DBEngine/Sessions/NetHostSession.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Remote/RCConnection.h"

namespace Quarn {

namespace {

using PathKey = HBKey<HBAbstractKey::kMaxLength>;

PathKey SubKey(const HBAbstractKey& path, int n) {
    PathKey step{std::in_place, 0};
    path.Extract(step, n);
    return step;
}

// Whether the guest may change the count by delta: with full access; for a table's library
// when its record access lets it change a record that holds the member (a reference comes
// with a record made or edited, goes with one edited or deleted); for the file's library,
// whose members layouts hold, when it may design layouts.
bool GuestMayAdjust(const NetGuestFile& guest, const HBAbstractKey& path, int32_t delta) {
    if (NetGuestAccess::HasFullAccess(guest)) return true;
    if (path.SubKeyCount() != 4) {
        const auto* set = dynamic_cast<const DBPrivilegeSet*>(guest.GetPrivileges());
        return set && (set->GetFileOptions() & DBPrivilegeSet::kOptionCreateLayouts) != 0;
    }
    HBSerialKey<5> table{std::in_place, 0};
    if (!table.CopyValid(SubKey(path, 1), 4)) return false;
    const int other = delta > 0 ? DBAccess::kCreate : DBAccess::kDelete;
    return NetGuestAccess::MayChange(guest, table, DBAccess::kEdit) == 0 ||
           NetGuestAccess::MayChange(guest, table, other) == 0;
}

}  // namespace

RCTransaction* RCAdjustReferenceCount::CreationFunction(RCConnection& connection, uint32_t capacity, void* buffer,
                                                        uint32_t length) {
    return new RCAdjustReferenceCount(connection, capacity, buffer, length);
}

bool RCAdjustReferenceCount::IsMemberPath(const HBAbstractKey& path) {
    const int count = path.SubKeyCount();
    const int first = count == 4 ? 2 : 1;  // where KLibrary stands
    if (count == 4 && !DBTableAlias::IsBaseTable(SubKey(path, 1))) return false;
    if (count != 3 && count != 4) return false;
    const PathKey member = SubKey(path, first + 2);
    return SubKey(path, first) == KLibrary && SubKey(path, first + 1) == KItems && member.IsValidSerialKey();
}

int32_t RCAdjustReferenceCount::Call(const DBFileUser& fileUser, const HBAbstractKey& path, int32_t delta) {
    const DBFile* file = fileUser.GetDatabaseFile();
    HBFile* hosted = file && file->IsHosted() ? file->GetStorageFile() : nullptr;
    if (!hosted || !hosted->mConnection) return -1;
    RCAdjustReferenceCount call(*hosted->mConnection);
    if (fileUser.GetSession()) call.mSessionID = fileUser.GetSession()->GetID();
    int32_t count = -1;
    if (call.ResetCallPush() != 0 || call.Push(hosted->mHostFileNumber) != 0 ||
        call.PushBytes(path.Bytes() + 1, path.Length()) != 0 || call.Push(uint8_t(path.Length())) != 0 ||
        call.Push(delta) != 0 || call.Send() != 0 || call.GetLength() != sizeof count || call.Pop(count) != 0)
        return -1;
    return count;
}

void RCAdjustReferenceCount::Perform() {
    int32_t delta = 0;
    uint8_t length = 0;
    uint32_t serial = 0;
    PathKey path{std::in_place, 0};
    int32_t count = -1;
    const bool popped = Pop(delta) == 0 && Pop(length) == 0 && PopBytes(path.mKeyString + 1, length) == 0 &&
                        Pop(serial) == 0 && GetLength() == mFloor;
    if (popped) path.mKeyString[0] = length;
    PathKey checked{std::in_place, 0};
    NetHostSession* host = NetHostSession::Get(false);
    RefCountedObjPtr<NetGuestFile> record;
    if (popped && checked.CopyValid(path, HBAbstractKey::kMaxLength) && IsMemberPath(checked) && host &&
        !mConnection.mOutgoing)
        record = host->GetNetGuestInfo(&mConnection, mSessionID, int32_t(serial));
    if (record && record->IsLoggedIn() && GuestMayAdjust(*record, checked, delta)) {
        NetHostInternalFileUser& served = record->GetHostFileUser();
        const DBFile* file = served.GetDatabaseFile();
        HBFile* storage = served.GetDatabaseStorage();
        if (file && storage && !file->IsReadOnly() && !storage->mReadOnly) {
            DBLockUser holder(served, 0);
            holder.mSession = mSessionID;
            holder.mConnection = &mConnection;
            if (record->GetProtocolLevel() <= kKeepMembersLevel) {
                count = DBLibraryMember::HostAdjustReferenceCount(served, checked, delta, holder, nullptr);
            } else {
                const bool ofTable = checked.SubKeyCount() == 4;
                HBSerialKey<5> table{std::in_place, 0};
                if (ofTable) {
                    table.CopyValid(SubKey(checked, 1), 4);
                } else {
                    table = KUnknown;
                }
                DBLibrary library(served, table);
                DBLibraryMember member(library, SubKey(checked, ofTable ? 4 : 3));
                count = DBLibraryMember::HostAdjustReferenceCount(served, checked, delta, holder, &member);
            }
        }
    }
    ResetReplyPush();
    Push(count);
}

}  // namespace Quarn
