/*
 * Holds one guest's login state on a served file, from the constructor, which takes the references
 * and makes a private node, to Logout, which gives back the locks, the node and the connection. In
 * between, table rights are worked out on first use and cached, and global field values are
 * fetched from the guest into the private node. Writes into that node draw on a byte budget that
 * is settled by measuring the node now and then. The access cache, the globals and the budget have
 * a mutex each, and the budget's is taken before the globals' where both are needed.
 */
#include "DBEngine/Sessions/NetGuestFile.h"

#include <algorithm>
#include <string>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Locks/DBLockManager.h"
#include "DBEngine/Locks/DBLockMgr.h"
#include "DBEngine/Schema/DBAccess.h"
#include "DBEngine/Schema/DBPrivileges.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Schema/DBUserAccount.h"
#include "HBAM/Positions/HBAMSlot.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Sessions/NetHostInternalFileUser.h"
#include "DBEngine/Sessions/RCDownloadFromTemp.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBAM.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Remote/RCConnection.h"
#include "HBAM/Remote/RCLog.h"
#include "Support/Runtime/BlobProxy.h"

namespace Quarn {

namespace {

// The guest's globals cannot be fetched from it yet: the transfer from a guest's
// temporary node is not there.
constexpr int kGlobalsUnavailable = DBSession::kUnavailable;

// The login as received, without its password.
DBAuthenticationInfo WithoutPassword(const DBAuthenticationInfo& login) {
    // The copy is built field by field, so a field added to the login type is lost here until it
    // is copied too.
    DBAuthenticationInfo copy;
    copy.SetToUserNamePassword(login.GetUserName(), unistring());
    copy.SetPrivilegeExtension(login.GetPrivilegeExtension());
    const std::vector<unsigned char>& nt = login.GetNTAuthentication();
    copy.SetNTAuthentication(nt.data(), static_cast<unsigned short>(nt.size()));
    copy.mSPN = login.mSPN;
    copy.mTenantName = login.mTenantName;
    copy.mFlags = login.mFlags;
    return copy;
}

std::basic_string<unsigned char> CacheKey(const HBAbstractKey& key) {
    return std::basic_string<unsigned char>(key.Bytes(), key.Length() + 1);
}

}  // namespace

// RecordMade is paired with RecordGone in the destructor, while the connection's reference is
// given back earlier, in Logout.
NetGuestFile::NetGuestFile(const DBAuthenticationInfo& login, const HBAbstractKey& accountKey,
                           NetHostInternalFileUser& hostFileUser, uint32_t guestId, RCConnection* connection)
    : mLogin(WithoutPassword(login)), mHostFileUser(&hostFileUser), mGuestId(guestId), mConnection(connection) {
    mAccountKey = accountKey;
    hostFileUser.RecordMade();
    if (mConnection) mConnection->IncrementReferenceCount();

    HBSerialKey<7> setKey{std::in_place, 0};
    // KUnknown stands in when there is no account catalog or the account yields no set, so the
    // lookup below still has a key to work with.
    setKey = KUnknown;
    if (DBUserAccountCatalog* accounts = hostFileUser.GetUserAccountCatalog()) {
        DBUserAccount account(*accounts, mAccountKey);
        if (!account.GetPrivilegesKey(setKey)) setKey = KUnknown;
    }
    if (DBPrivilegesCatalog* sets = hostFileUser.GetPrivilegesCatalogObject())
        mPrivileges = std::make_unique<DBPrivilegeSet>(*sets, setKey);

    // The guest's own globals live on a private node of the host file. The guest reaches
    // it by an id of its own connection, as every id a host hands a guest.
    if (HBFile* storage = hostFileUser.GetDatabaseStorage(); storage && storage->IsOpen()) {
        mGlobals = std::make_unique<HBTempPosition>(storage);
        if (mConnection && mGlobals->GetFilePtr() && mGlobals->mLocalId > 1) {
            const uint32_t id = mConnection->GetLocalIdAllocation(mGlobals->mLocalId);
            // The slot is duplicated under an id of the guest's connection. If the copy fails, the
            // id is returned to the connection and mRecordId keeps its default of 1.
            if (id != HBAM::kNoSlot && HBAM::CopyPtr(mGlobals->mLocalId, id, false))
                mRecordId = id;
            else if (id != HBAM::kNoSlot)
                mConnection->FreeLocalIdAllocation(id);
        }
    }
}

// The test is a prefix test: path must start with the node's anchor. Without a node, a slot or an
// anchor the answer is false, so callers then treat the path as foreign.
bool NetGuestFile::InOwnNode(const HBAbstractKey& path) const {
    if (!mGlobals || mRecordId == HBAM::kNoSlot) return false;
    const HBAMSlot* own = HBAM::SlotOf(mRecordId);
    return own && !own->mAnchorKey.IsEmpty() && path.Contains(own->mAnchorKey);
}

// Read afresh by each TakeOwnNodeRoom call, so a changed setting applies from the next write.
std::atomic<uint64_t> NetGuestFile::sOwnNodeBytes{NetGuestFile::kOwnNodeBytes};

namespace {

// Adds what the node at walk's anchor holds, nodes below it included, to bytes.
void AddNodeBytes(HBPosition& walk, std::vector<unsigned char>& value, uint64_t& bytes) {
    // An entry with a 10-byte key and a 100-byte value counts 10 + 8 + 100 = 118; one that is a
    // node counts 18 plus whatever lies below it.
    constexpr uint64_t kEntryOverhead = 8;
    HBKey<HBAbstractKey::kMaxLength> key{std::in_place, 0};
    uint32_t size = 0;
    walk.GetBegin();
    for (int found; (found = walk.GetNext(key, value.data(), size, uint32_t(value.size()))) != HBPosition::kNoEntry;) {
        bytes += key.Length() + kEntryOverhead;
        if (found == HBPosition::kValue) {
            bytes += size;
            continue;
        }
        HBPosition below;
        // The value buffer is shared by all levels of the recursion, which works because only
        // sizes are counted and its contents are never read.
        if (below.GetAnchor(walk, key)) AddNodeBytes(below, value, bytes);
        below.Disassociate();
    }
}

}  // namespace

uint64_t NetGuestFile::NodeBytes(const HBPosition& at) {
    // A copy is walked so that the caller's position stays where it is.
    HBPosition walk(at);
    std::vector<unsigned char> value(1 << 16);
    uint64_t bytes = 0;
    AddNodeBytes(walk, value, bytes);
    walk.Disassociate();
    return bytes;
}

// May grant less than wanted: with 1 MiB left and 3 MiB wanted it returns 1 MiB and charges that.
// Since mGlobalsMutex is taken inside mOwnNodeMutex, a caller must not already hold mGlobalsMutex.
uint64_t NetGuestFile::TakeOwnNodeRoom(uint64_t wanted) const {
    const uint64_t bound = sOwnNodeBytes.load();
    MutexHolder hold(mOwnNodeMutex);
    auto room = [&] {
        const uint64_t used = mOwnNodeMeasured + mOwnNodeCharged;
        // The comparison keeps the unsigned subtraction from wrapping when the node already holds
        // more than the bound, as after the setting was lowered.
        return used < bound ? bound - used : 0;
    };
    // Walking the whole node is costly, so it happens only when the request no longer fits and a
    // new measure could change the answer. With a bound of 32 MiB, at least 2 MiB must have been
    // charged since the last one, unless the stale flag is set; the flag alone starts no walk
    // while requests still fit.
    if (room() < wanted && (mOwnNodeStale || mOwnNodeCharged >= bound / 16)) {
        MutexHolder globals(mGlobalsMutex);
        const bool there = mGlobals && mGlobals->GetFilePtr() && !mGlobals->mTempKey.IsEmpty();
        mOwnNodeMeasured = there ? NodeBytes(*mGlobals) : 0;
        mOwnNodeCharged = 0;
        mOwnNodeStale = false;
    }
    const uint64_t taken = std::min(room(), wanted);
    // Charged under the same lock as the check, so two writes cannot take the same room. A write
    // that replaces a value is charged in full, and the next measure corrects the sum.
    mOwnNodeCharged += taken;
    if (taken == 0 && wanted > 0 && gDebugger.IsPrintable(kLogServer))
        RemoteLog(kLogServer, "guest " + std::to_string(GetGuestId()) +
                                  " refused a write: error 809, its private node holds " +
                                  std::to_string(mOwnNodeMeasured) + " bytes of " + std::to_string(bound));
    return taken;
}

void NetGuestFile::OwnNodeChanged() const {
    MutexHolder hold(mOwnNodeMutex);
    mOwnNodeStale = true;
}

// Logout comes first because it still needs the host file user and the private node. RecordGone
// comes last, once the node and the privilege set taken from that file user are destroyed.
NetGuestFile::~NetGuestFile() {
    Logout();
    mGlobals.reset();
    mPrivileges.reset();
    mHostFileUser->RecordGone();
}

void NetGuestFile::SetInfo(const unistring& sessionName, const unistring& filePath, const unistring& appLanguage,
                           const unistring& printerName, const unistring& systemVersion) {
    mSessionName = sessionName;
    mFilePath = filePath;
    mAppLanguage = appLanguage;
    mPrinterName = printerName;
    mSystemVersion = systemVersion;
}

void NetGuestFile::SetPaths(const unistring& applicationPath, const unistring& desktopPath,
                            const unistring& documentsPath, const unistring& preferencesPath,
                            const unistring& systemDrive) {
    mApplicationPath = applicationPath;
    mDesktopPath = desktopPath;
    mDocumentsPath = documentsPath;
    mPreferencesPath = preferencesPath;
    mSystemDrive = systemDrive;
}

// False does not mean that Logout has run: when the connection drops, the flag stays set, and
// locks and private node remain until Logout.
bool NetGuestFile::IsLoggedIn() const {
    return mLoggedIn.load() && mConnection && mConnection->IsConnected() && mHostFileUser->IsOpen() &&
           mHostFileUser->IsFileConnected();
}

unistring NetGuestFile::GetShortSessionName() const {
    // For example, "Ann", U+E000, "2" gives "Ann".
    for (size_t i = 0; i < mSessionName.size(); ++i)
        if (mSessionName[i] == 0xE000) return i == 0 ? mSessionName : mSessionName.substr(0, i);
    return mSessionName;
}

RefCountedObjPtr<DBAccess> NetGuestFile::GetTableAccess(const HBSerialKey<5>& table) const {
    MutexHolder hold(mAccessMutex);
    auto& cached = mAccessCache[CacheKey(table)];
    if (!cached) {
        RefCountedObjPtr<DBAccess> access(new DBAccess());
        access->InitMembers();
        if (mPrivileges) mPrivileges->GetTableAccess(table, *access);
        // Stored only once complete, and kept until Logout empties the cache. Callers get a
        // counted pointer, so rights in use outlive that clearing. Without a privilege set, what
        // InitMembers left is cached.
        cached = access;
    }
    return cached;
}

DBError NetGuestFile::GetGlobalRowPos(HBPosition& position, const HBSerialKey<5>& table) const {
    HBKey<8> key{std::in_place, 0};
    key.Concat(table, KGlobal);
    // Held across the remote fetch, so a second caller waits and then finds the values in place,
    // and Logout cannot remove the node midway.
    MutexHolder hold(mGlobalsMutex);
    // Logged out, the private node is gone.
    if (!mLoggedIn.load() || !mGlobals || !mGlobals->GetFilePtr()) return kGlobalsUnavailable;
    if (position.GetAnchor(*mGlobals, key)) return 0;
    // Not fetched yet: the values are the guest's, in its own cache.
    RCConnection* connection = mConnection;
    const uint32_t guest = GetGuestId();
    if (!connection || guest == 0 || mRootId == HBAM::kNoSlot) return kGlobalsUnavailable;
    DBError error = RCDownloadFromTemp::Call(*connection, mRootId, guest, key, key, *mGlobals);
    // A guest without values of the table has none yet: an empty record stands for them.
    if (error == 0 && mGlobals->Get(key) == HBPosition::kNoEntry && !mGlobals->PutNode(key)) error = DBError::kFileIOError;
    // Success is reported only with position anchored on the values.
    if (error == 0 && !position.GetAnchor(*mGlobals, key)) error = DBError::kFileIOError;
    if (error != 0) {
        // Never taken for the guest's values later: what a failed fetch left goes.
        if (mGlobals->Get(key) != HBPosition::kNoEntry) (void)mGlobals->Delete(key);
        position.Disassociate();
    }
    return error;
}

void NetGuestFile::ClearGlobals() {
    if (!mGlobals || !mGlobals->GetFilePtr()) return;
    std::vector<HBSerialKey<5>> tables;
    HBPosition walk;
    if (!walk.SetAnchor(*mGlobals)) return;
    HBKey<HBAbstractKey::kMaxLength> key{std::in_place, 0};
    NullBlobProxy nothing;
    walk.GetBegin();
    // Only the first level counts: a key there that is a base table's serial key.
    while (walk.GetNext(key, nothing) != HBPosition::kNoEntry) {
        HBKey<HBAbstractKey::kMaxLength> first{std::in_place, 0};
        key.Extract(first, 1);
        if (first.Length() > 4 || !first.IsValidSerialKey() || !DBTableAlias::IsBaseTable(first)) continue;
        HBSerialKey<5> table{std::in_place, 0};
        table = first;
        // Comparing with the last table is enough when a table's entries follow one another:
        // entries of tables A, A, B give A, B. Deleting waits until the walk is over, so the walk
        // never runs over a changing node.
        if (tables.empty() || !(tables.back() == table)) tables.push_back(table);
    }
    for (const HBSerialKey<5>& table : tables) {
        HBKey<8> below{std::in_place, 0};
        below.Concat(table, KGlobal);
        (void)walk.Delete(below);
    }
    walk.Disassociate();
}

void NetGuestFile::Logout() {
    bool wasLoggedIn = true;
    // The atomic exchange lets a single caller through, so locks, id and reference are given back
    // once even if two threads log out together.
    if (!mLoggedIn.compare_exchange_strong(wasLoggedIn, false)) return;
    if (DBLockMgr* locks = DBLockMgr::GetLockMgr()) {
        const uint32_t guestId = mGuestId.load();
        if (guestId != 0) {
            // Its parked requests end first, so that none is granted after its locks went.
            if (mConnection) locks->FinishContinuations(*mConnection, guestId, GetFileSerialNumber());
            locks->LocalKillAllLocks(DBLockUser(guestId, 0, mConnection), GetFileSerialNumber(), true);
        }
    }
    {
        MutexHolder hold(mAccessMutex);
        mAccessCache.clear();
    }
    {
        // The guest's private node goes with its login, so that what it stored there is
        // given back to the file.
        MutexHolder hold(mGlobalsMutex);
        // Waits for a running fetch. The flag is already false, so a later GetGlobalRowPos refuses
        // instead of filling the node again.
        if (mGlobals) mGlobals->RemoveNode();
    }
    if (mConnection) {
        if (mRecordId != HBAM::kNoSlot) mConnection->FreeLocalIdAllocation(mRecordId);
        // From here on InOwnNode answers false for every path.
        mRecordId = HBAM::kNoSlot;
        RCConnection* connection = mConnection;
        // Cleared before the reference is dropped, since that may be the last one and the member
        // would then point at a destroyed connection.
        mConnection = nullptr;
        connection->DecrementReferenceCount();
    }
}

int32_t NetGuestFile::GetFileSerialNumber() const {
    const HBFile* storage = mHostFileUser->GetDatabaseStorage();
    return storage ? storage->mSerialNumber : 0;
}

// The record keeps ownership; the pointer outlives Logout but not the record.
const DBPrivileges* NetGuestFile::GetPrivileges() const { return mPrivileges.get(); }

}  // namespace Quarn
