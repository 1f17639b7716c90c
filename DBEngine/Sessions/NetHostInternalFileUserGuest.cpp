// The host's internal file user on a thread that performs a guest's call: it answers
// privilege and login questions with that guest's record instead of its own.

#include <mutex>

#include "DBEngine/Schema/DBPrivileges.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/NetGuestFile.h"
#include "DBEngine/Sessions/NetHostInternalFileUser.h"
#include "DBEngine/Sessions/NetHostSession.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Remote/RCTransactionMap.h"
#include "Support/Runtime/Thread.h"

namespace Quarn {

namespace {

// The guest the calling thread acts for: the session of the call it performs and the
// call's connection; false on a thread that performs no call.
bool CurrentGuest(uint32_t& guestId, RCConnection*& connection) {
    connection = RCTransactionMap::CurrentConnection();
    if (!connection) return false;
    guestId = static_cast<uint32_t>(Thread::CurrentThread()->mContext[RCTransactionMap::kRemoteSessionWord].load());
    return true;
}

}  // namespace

bool NetHostInternalFileUser::IsUserSpoofed() const { return RCTransactionMap::CurrentConnection() != nullptr; }

RefCountedObjPtr<NetGuestFile> NetHostInternalFileUser::GetSpoofedNetGuestFile() const {
    uint32_t guestId = 0;
    RCConnection* connection = nullptr;
    if (!CurrentGuest(guestId, connection)) return {};
    const NetHostSession* host = NetHostSession::Get(false);
    const HBFile* storage = GetDatabaseStorage();
    if (!host || !storage) return {};
    return host->GetNetGuestInfo(connection, guestId, storage->mSerialNumber);
}

DBPrivilegesRef NetHostInternalFileUser::GetPrivileges() const {
    if (!IsUserSpoofed()) return DBFileUser::GetPrivileges();
    if (const RefCountedObjPtr<NetGuestFile> guest = GetSpoofedNetGuestFile()) {
        if (guest->HasGlobalAccess()) return DBFileUser::GetPrivileges();
        // The record owns the set: a re-login or a logout on another thread may let it go
        // while the caller still asks the set.
        return DBPrivilegesRef(guest->GetPrivileges(), guest);
    }
    // Two worker threads may ask at once: the set is made once and kept.
    std::call_once(mNoGuestPrivilegesMade, [this] {
        if (DBPrivilegesCatalog* catalog = GetPrivilegesCatalogObject())
            mNoGuestPrivileges = std::make_unique<DBPrivilegeSet>(*catalog, KUnknown);
    });
    return mNoGuestPrivileges.get();
}

HBKey<31> NetHostInternalFileUser::GetUserAccountKey() const {
    if (!IsUserSpoofed()) return DBFileUser::GetUserAccountKey();
    HBKey<31> key;
    if (const RefCountedObjPtr<NetGuestFile> guest = GetSpoofedNetGuestFile())
        key = guest->GetAccountKey();
    else
        key = KNull;
    return key;
}

DBAuthenticationInfo NetHostInternalFileUser::GetAuthenticationInfo() const {
    if (!IsUserSpoofed()) return DBFileUser::GetAuthenticationInfo();
    if (const RefCountedObjPtr<NetGuestFile> guest = GetSpoofedNetGuestFile()) return guest->GetLogin();
    return DBAuthenticationInfo::sEmptyInfo;
}

}  // namespace Quarn
