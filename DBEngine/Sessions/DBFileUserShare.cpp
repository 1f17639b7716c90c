// Sharing a file with guests: who else works on a file, and turning hosting on and off.

#include <memory>

#include "DBEngine/Schema/DBPlugIn.h"
#include "DBEngine/Schema/DBPrivilegeExtensions.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Sessions/NetGuestFile.h"
#include "DBEngine/Sessions/NetHostInternalFileUser.h"
#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/File/HBFileHeader.h"
#include "HBAM/Network/RCNetworkStack.h"

namespace Quarn {

namespace {

bool IsLocal(const DBFile& file) {
    const int32_t type = file.GetHeaderType();
    return type == kHBOldFormat || type == kHBLocal;
}

uint32_t GuestsOf(const RefCountedObjPtr<DBFileUser>& host) {
    const auto* served = dynamic_cast<const NetHostInternalFileUser*>(host.Get());
    return served ? served->CountGuests() : 0;
}

// Whether an extended privilege of the file is granted to some privilege set: only then
// may guests be served.
bool AnyExtendedPrivilegeGranted(const DBFileUser& fileUser) {
    DBPrivilegeExtensionsCatalog* catalog = fileUser.GetPrivilegeExtensionsCatalog();
    if (!catalog) return false;
    std::unique_ptr<DBMemberTypedIterator<DBPrivilegeExtensions>> entries(
        catalog->MakePrivilegeExtensionsIterator(DBCatalog::kKeyOrder));
    if (!entries) return false;
    while (entries->Next(1))
        if (entries->Current()->AnyPrivilegeSetInList()) return true;
    return false;
}

// Whether the process still serves some file: one marked shared with its host file user.
bool AnyFileServed() {
    for (LockableListLoop<DBFile> files(DBSession::sDBFileList); !files.Done(); files.Advance()) {
        const DBFile* file = files.Current();
        if (file->mShared.load() && file->GetNetHostFileUser()) return true;
    }
    return false;
}

RCNetworkStack* NetworkStack() { return HBEngine::sEngine ? HBEngine::sEngine->Network(nullptr) : nullptr; }

}  // namespace

bool DBFileUser::IsShared() const {
    if (!mFile) return false;
    if (mFile->mShared.load() || mFile->GetNetHostFileUser()) return true;
    return mFile->CountFileUsers() != 1;
}

bool DBFileUser::IsExclusive() const {
    if (!mFile || !IsLocal(*mFile)) return false;
    unsigned users = mFile->CountFileUsers();
    const RefCountedObjPtr<DBFileUser> host = mFile->GetNetHostFileUser();
    if (!host) return users == 1;
    // The host's own file user counts only when it is the one that turned sharing on.
    if (!host->IsSharer() && users > 0) --users;
    if (users > 1) return false;
    return GuestsOf(host) == 0;
}

uint32_t DBFileUser::GuestCount() const {
    if (!mFile || !IsLocal(*mFile)) return 0;
    return GuestsOf(mFile->GetNetHostFileUser());
}

RefCountedObjPtr<NetGuestFile> DBFileUser::GetSpoofedNetGuestFile() const { return {}; }

void DBFileUser::ResetShareable() const {
    if (mSharer.load()) (void)const_cast<DBFileUser*>(this)->SetShareable(IsShared());
}

Error DBFileUser::SetShareable(bool share) {
    if (!mFile || !IsLocal(*mFile)) return share ? Error(kCannotShare) : Error(0);
    if (share && (!mConnected.load() || !IsFileConnected())) return Error(kCannotShare);

    uint32_t flags = mFile->mSharingFlags.load();
    flags = (flags & ~0x9u) | ((mDocumentPrefs.mFlags & DocumentPrefs::kShareBit) ? 0x1u : 0u) |
            ((mDocumentPrefs.mFlags & DocumentPrefs::kShareSecondBit) ? 0x8u : 0u);
    mFile->mSharingFlags.store(flags);

    const bool wasShared = mFile->mShared.exchange(share);
    const bool wasSharer = mSharer.load();
    if (!wasShared && share) mSharer.store(true);
    // A host that cannot start leaves the file as it was, so that it does not count as
    // shared (letting other sessions in) while nobody serves it.
    const auto putBack = [&] {
        mFile->mShared.store(wasShared);
        mSharer.store(wasSharer);
    };

    Error result = 0;
    RefCountedObjPtr<DBFileUser> host = mFile->GetNetHostFileUser();
    const uint32_t guests = GuestsOf(host);
    const bool served = share && AnyExtendedPrivilegeGranted(*this);

    bool hosting = host != nullptr;
    if (!host && served) {
        RCNetworkStack* network = NetworkStack();
        result = network ? network->Initialize(false) : Error(RCNetworkStack::kRemoteUnavailable);
        if (result != 0) {
            putBack();
        } else {
            DBSession* hostSession = DBSession::GetNetHostSession(true);
            const HBFile* storage = mFile->GetStorageFile();
            RefCountedObjPtr<DBFileUser> opened;
            const DBError opening = hostSession
                                        ? hostSession->OpenFileUser(opened, storage->GetUniversalPath(), nullptr,
                                                                    DBAuthenticationInfo::sEmptyInfo, 0)
                                        : DBError(DBSession::kUnavailable);
            result = Error(int(opening));
            if (opening == 0 && opened) {
                mFile->SetNetHostFileUser(opened.Get());
                host = opened;
                hosting = true;
            }
            network->DoNetworkRegistration(true);
            if (!hosting) {
                putBack();
                if (result == 0) result = Error(DBSession::kUnavailable);
            }
        }
    }

    if (hosting && GuestsOf(host) == 0 && !served) {
        host->FlushCachedMembers();
        mFile->SetNetHostFileUser(nullptr);
        host = nullptr;  // the last reference: the host's file user leaves its session
        DBSession::DeleteNetHostSession();
        if (!AnyFileServed())
            if (RCNetworkStack* network = NetworkStack()) network->DoNetworkRegistration(false);
    }

    DBPlugIn::NotifyFileSharingChange();

    if (!share && IsShared()) result = Error(guests != 0 ? kGuestsConnected : kOthersHaveFile);
    return result;
}

}  // namespace Quarn
