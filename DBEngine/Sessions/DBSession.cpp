#include "DBEngine/Sessions/DBSession.h"

#include <algorithm>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Locks/DBNotifications.h"
#include "DBEngine/Locks/DBRecordNotifications.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Schema/DBAuthFile.h"
#include "DBEngine/Schema/DBFileRefCatalog.h"
#include "DBEngine/Sessions/DBAuthenticationInfo.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DocumentPrefs.h"
#include "DBEngine/Sessions/FileStats.h"
#include "DBEngine/Tables/DBTableMgr.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Runtime/Thread.h"

namespace Quarn {

namespace {

// The candidates as they are compared with the open files' paths.
std::vector<UniversalPath> NormalisePaths(const std::vector<UniversalPath>& paths, const DBFileUser* parent) {
    const HBFile* parentFile = parent ? parent->GetDatabaseStorage() : nullptr;
    const UniversalPath* parentPath = parentFile ? &parentFile->GetUniversalPath() : nullptr;
    const bool parentHosted = parent && parent->GetDatabaseFile() && parent->GetDatabaseFile()->IsHosted();
    unistring extension;
    if (parentPath && parentPath->HasExtension()) extension = parentPath->GetExtension();
    else if (HBEngine::sEngine) extension = HBEngine::sEngine->mFileExtension;

    std::vector<UniversalPath> out;
    for (const UniversalPath& candidate : paths) {
        if (candidate.mType == DBFileReference::kPathType_Local_Windows ||
            candidate.mType == DBFileReference::kPathType_Local_Unix)
            continue;
        UniversalPath path(candidate);
        if (path.IsRelative()) {
            // A hosted path is relative to a hosted parent's host only.
            if (!parentPath || (path.mType == UniversalPath::kType_QXNet && !parentHosted)) continue;
            if (path.SetAbsoluteFrom(*parentPath) != 0) continue;
        }
        out.push_back(path);
        if (!path.HasExtension() && !extension.empty()) {
            path.SetExtension(extension);
            out.push_back(path);
        }
    }
    return out;
}

// Files a session's record changes into the collector of the table's proxy. Only a table
// whose proxy the session has made is watched: without one no set of the session shows
// the table's records, and the first use reads them afresh.
class SessionRecordSink : public DBRecordChangeSink {
public:
    explicit SessionRecordSink(DBTableMgr& tableMgr) : mTableMgr(tableMgr) {}

    void AddRecordChange(DBFileUser& fileUser, const HBAbstractKey& keyPath, uint32_t mesgId) override {
        // The path came from another session or a host: only a table id that fits, and a
        // record id that fits, are taken.
        HBKey<HBAbstractKey::kMaxLength> part;
        keyPath.Extract(part, 1);
        if (!part.IsValidSerialKey() || part.Length() > 5) return;
        HBSerialKey<5> table;
        table = part;
        const int count = keyPath.SubKeyCount();
        HBSerialKey<9> rid{std::in_place, 0};
        if (count == 3) {
            keyPath.Extract(part, 3);
            if (!part.IsValidSerialKey() || part.Length() > 9) return;
            rid = part;
        }
        DBTableProxy* proxy = mTableMgr.FindProxy(fileUser, table, true);
        if (!proxy) return;
        if (DBRecordNotifications* notices = proxy->GetNotifications()) {
            if (count == 3)
                notices->AddNotification(rid, mesgId);
            else
                notices->AddNotification(mesgId);
        }
        mTableMgr.ReleaseLock();
    }

private:
    DBTableMgr& mTableMgr;
};

}  // namespace

namespace {

// The next session id: the counter's next value, skipping 0 when it wraps.
uint32_t NextSessionID() {
    uint32_t id = ++DBSession::sLastUniqueDBSessionID;
    while (id == 0) id = ++DBSession::sLastUniqueDBSessionID;
    return id;
}

// Visits the list's items as lookups do (buckets from the last to the first, each in
// order) and answers the match of the lowest-numbered bucket, the first within it. With
// hold, the match is held before the list is let go.
template <class Match>
DBFileUser* FindInBuckets(const LockableList<DBFileUser>& list, Match match,
                          RefCountedObjPtr<DBFileUser>* hold = nullptr) {
    DBFileUser* found = nullptr;
    LockableListLoop<DBFileUser> loop(list);
    int foundBucket = -1;
    for (; !loop.Done(); loop.Advance()) {
        DBFileUser* item = loop.Current();
        const int bucket = LockableListBaseClass::BucketOf(item);
        if (bucket == foundBucket || !match(*item)) continue;
        found = item;
        foundBucket = bucket;
    }
    if (hold) *hold = found;
    return found;
}

bool SameFileId(const DBFileUser& fileUser, uint32_t id) { return DBTransaction::GetFileId(fileUser) == id; }

}  // namespace

DBSession::DBSession(const DBAuthenticationInfo& login)
    : mAuthenticationInfo(std::make_unique<DBAuthenticationInfo>(login)), mSessionName(login.GetUserName()),
      mID(NextSessionID()), mKind(3), mTableMgr(std::make_unique<DBTableMgr>()),
      mRecordSink(std::make_unique<SessionRecordSink>(*mTableMgr)) {
    Thread::CurrentThread()->mContext[0].store(int32_t(mID));
    mNotifications = std::make_unique<DBNotifications>(*this);
    Register();
}

DBSession::DBSession(uint32_t id)
    : mAuthenticationInfo(std::make_unique<DBAuthenticationInfo>()), mID(id),
      mTableMgr(std::make_unique<DBTableMgr>()), mRecordSink(std::make_unique<SessionRecordSink>(*mTableMgr)) {
    Register();
}

void DBSession::Register() { sSessionList.AtomicAddItem(this); }

void DBSession::MakeNotifications() {
    if (!mNotifications) mNotifications = std::make_unique<DBNotifications>(*this);
}

DBSession::~DBSession() {
    sSessionList.AtomicRemoveItem(this);
    mNotifications.reset();
    RefCountedObjPtr<DBFileUser> placeholder;
    {
        MutexHolder hold(mNullFileUserMutex);
        placeholder = mNullFileUser;
        mNullFileUser = nullptr;
    }
    if (placeholder) placeholder->FlushCachedMembers();
    placeholder = nullptr;
    (void)DBSession::CloseAllFileUsers();
    DeleteTempSessionDirectory();
}

DBSession* DBSession::GetSessionFromID(unsigned long id) {
    for (LockableListLoop<DBSession> loop(sSessionList); !loop.Done(); loop.Advance())
        if (loop.Current()->mID == id) return loop.Current();
    return nullptr;
}

unistring DBSession::GetShortSessionName() const {
    const auto at = mSessionName.find(static_cast<unsigned short>(0xE000));
    if (at == unistring::npos || at == 0) return mSessionName;
    return mSessionName.substr(0, at);
}

void DBSession::ProcessMessages() {
    if (mNotifications) mNotifications->ProcessNotifications(DBNotifications::kQueue4, false);
}

void DBSession::ProcessNotifications() {
    if (mNotifications)
        mNotifications->ProcessNotifications(DBNotifications::kQueue1 | DBNotifications::kQueue2, false);
    mTableMgr->ProcessNotifications();
    PurgeTempFile();
}

void DBSession::AddTransaction(DBTransaction& transaction) {
    MutexHolder hold(mTransactionsMutex);
    if (std::find(mTransactions.begin(), mTransactions.end(), &transaction) == mTransactions.end())
        mTransactions.push_back(&transaction);
    mTransactionCount.store(mTransactions.size(), std::memory_order_release);
}

void DBSession::RemoveTransaction(DBTransaction& transaction) {
    MutexHolder hold(mTransactionsMutex);
    mTransactions.erase(std::remove(mTransactions.begin(), mTransactions.end(), &transaction), mTransactions.end());
    mTransactionCount.store(mTransactions.size(), std::memory_order_release);
}

bool DBSession::AnyTransaction(bool (*visit)(const DBTransaction&, const void*), const void* context) const {
    MutexHolder hold(mTransactionsMutex);
    for (const DBTransaction* transaction : mTransactions)
        if (visit(*transaction, context)) return true;
    return false;
}

size_t DBSession::GetTransactionCount() const {
    // Asked before every direct read of a record: the count the list had when it last
    // changed, without the list's mutex.
    return mTransactionCount.load(std::memory_order_acquire);
}

// ---- files ----

DBFileUser& DBSession::GetNullFileUser() const {
    MutexHolder hold(mNullFileUserMutex);
    if (!mNullFileUser) mNullFileUser = const_cast<DBSession*>(this)->CreateFileUserObject(nullptr, nullptr);
    return *mNullFileUser;
}

void DBSession::AddFileUser(DBFileUser& fileUser) {
    if (!mFileUsers.AtomicExists(&fileUser)) mFileUsers.AtomicAddItem(&fileUser);
}

void DBSession::RemoveFileUser(DBFileUser& fileUser) {
    if (mFileUsers.AtomicRemoveItem(&fileUser)) fileUser.ClearAliasCache();
}

std::vector<RefCountedObjPtr<DBFileUser>> DBSession::GetFileUserListCopy() const {
    std::vector<RefCountedObjPtr<DBFileUser>> copy;
    for (LockableListLoop<DBFileUser> loop(mFileUsers); !loop.Done(); loop.Advance()) copy.emplace_back(loop.Current());
    return copy;
}

std::vector<RefCountedObjPtr<DBFileUser>> DBSession::GetHeldFileUserListCopy() const {
    std::vector<RefCountedObjPtr<DBFileUser>> copy;
    // A file user stays listed while its destruction runs, and leaves the list only under
    // the list's lock, which this walk holds: a reference is taken only from one held
    // elsewhere at that moment, never from a count a release has just brought to 0.
    for (LockableListLoop<DBFileUser> loop(mFileUsers); !loop.Done(); loop.Advance()) {
        DBFileUser* fileUser = loop.Current();
        if (!fileUser->TryAddReference()) continue;
        copy.emplace_back(fileUser);
        fileUser->RemoveReference();  // the copy holds it now
    }
    return copy;
}

DBFileUser* DBSession::GetFileUserFromID(uint32_t id) const {
    return FindInBuckets(mFileUsers, [id](const DBFileUser& fileUser) { return SameFileId(fileUser, id); });
}

RefCountedObjPtr<DBFileUser> DBSession::GetFileUserRefFromID(uint32_t id) const {
    RefCountedObjPtr<DBFileUser> found;
    FindInBuckets(mFileUsers, [id](const DBFileUser& fileUser) { return SameFileId(fileUser, id); }, &found);
    return found;
}

namespace {
// Whether the host knows the file user's file by the id through the connection: a local
// file by its local id without a connection, a hosted one by the id its host gave it.
bool IsHostFile(const DBFileUser& fileUser, uint32_t hostID, const RCConnection* connection) {
    const HBFile* storage = fileUser.GetDatabaseStorage();
    if (!storage) return false;
    const DBFile* file = fileUser.GetDatabaseFile();
    if (!file->IsHosted()) return connection == nullptr && uint32_t(storage->mSerialNumber) == hostID;
    return storage->mConnection == connection && storage->GetRemoteMainFileId() == hostID;
}
}  // namespace

DBFileUser* DBSession::GetFileUserFromHostID(uint32_t hostID, const RCConnection* connection) const {
    return FindInBuckets(mFileUsers, [&](const DBFileUser& fileUser) { return IsHostFile(fileUser, hostID, connection); });
}

RefCountedObjPtr<DBFileUser> DBSession::GetFileUserRefFromHostID(uint32_t hostID, const RCConnection* connection) const {
    RefCountedObjPtr<DBFileUser> found;
    FindInBuckets(mFileUsers, [&](const DBFileUser& fileUser) { return IsHostFile(fileUser, hostID, connection); },
                  &found);
    return found;
}

bool DBSession::FindFileUser(RefCountedObjPtr<DBFileUser>& out, const unistring& name, const DBFileUser* opener) const {
    UniversalPath named;
    named.mName = name;
    const unistring base = named.GetBasename();
    RefCountedObjPtr<DBFileUser> found;
    FindInBuckets(
        mFileUsers,
        [&](const DBFileUser& fileUser) {
            const HBFile* storage = fileUser.GetDatabaseStorage();
            return storage && fileUser.IsFileConnected() &&
                   storage->GetUniversalPath().GetBasename().CaseInsensitiveEqual(base);
        },
        &found);
    if (!found) return false;
    if (opener && opener != found.Get()) {
        const DBAuthFileCatalogAccess* authorised = found->GetAuthFileCatalog();
        if (authorised && authorised->GetRequiresAuthorization() && authorised->VerifyAuthorization(*opener) != 0)
            return false;
    }
    out = found;
    return true;
}

bool DBSession::FindFileUser(RefCountedObjPtr<DBFileUser>& out, const std::vector<UniversalPath>& paths,
                             const DBFileUser* parent, bool* openAnywhere) const {
    if (openAnywhere) *openAnywhere = false;
    const std::vector<UniversalPath> candidates = NormalisePaths(paths, parent);
    MutexHolder hold(sDBFileListChangeMutex);
    // The candidates are tried in their order: the first that names a file open in this
    // session wins. A file is open in the engine when it is listed as such or a session
    // lists a file user of it.
    for (const UniversalPath& candidate : candidates) {
        auto names = [&candidate](const HBFile* storage) {
            return storage && candidate == storage->GetUniversalPath();
        };
        bool anywhere = false;
        for (LockableListLoop<DBFile> files(sDBFileList); !files.Done() && !anywhere; files.Advance())
            anywhere = names(files.Current()->GetStorageFile());
        RefCountedObjPtr<DBFileUser> found;
        for (LockableListLoop<DBSession> sessions(sSessionList); !sessions.Done(); sessions.Advance()) {
            const DBSession* session = sessions.Current();
            DBFileUser* match = FindInBuckets(
                session->mFileUsers,
                [&](const DBFileUser& fileUser) { return names(fileUser.GetDatabaseStorage()); },
                session == this ? &found : nullptr);
            if (match) anywhere = true;
        }
        if (anywhere && openAnywhere) *openAnywhere = true;
        if (found) {
            out = found;
            return true;
        }
    }
    return false;
}

// ---- closing ----

DBError DBSession::CloseFileUser(RefCountedObjPtr<DBFileUser>& fileUser) {
    if (!fileUser) return 0;
    if (fileUser->IsSharer()) {
        const Error error = fileUser->SetShareable(false);
        if (error != 0) return DBError(error);
    }
    if (DBFile* file = fileUser->GetDatabaseFile()) {
        HBFile* storage = file->GetStorageFile();
        if (storage && storage->IsOpen() && file->CountFileUsers() <= 1) {
            // The statistics go in before the flush, so that one commit writes them with the
            // file's other pages rather than a second one at the close, and the clean mark
            // with them.
            FileStats::Update(*fileUser);
            if (!storage->FlushClean()) {
                // The file's pages could not be written: the close fails rather than drop them.
                const Error error = storage->mLastError;
                return DBError(error != 0 ? int(error) : int(DBError::kFileIOError));
            }
        }
    }
    fileUser->FlushCachedMembers();
    const bool stillHeld = fileUser->GetRefCount() > 1;
    fileUser = nullptr;
    return stillHeld ? DBError(kOutstandingReferences) : DBError(0);
}

DBError DBSession::CloseAllFileUsers() {
    unsigned previouslyHeld = 0;
    for (;;) {
        std::vector<RefCountedObjPtr<DBFileUser>> copy = GetFileUserListCopy();
        unsigned held = 0;
        for (RefCountedObjPtr<DBFileUser>& fileUser : copy) {
            const DBError error = CloseFileUser(fileUser);
            if (error == kOutstandingReferences) {
                ++held;
            } else if (error != 0) {
                copy.clear();
                return error;
            }
        }
        copy.clear();
        if (held == previouslyHeld) break;
        previouslyHeld = held;
    }
    return CountFileUsers() != 0 ? DBError(kOutstandingReferences) : DBError(0);
}

// ---- hooks ----

void DBSession::SetAuthenticationInfo(const DBAuthenticationInfo& login) { *mAuthenticationInfo = login; }

RefCountedObjPtr<DBFileUser> DBSession::CreateFileUserObject(DBFile* file, HBFile* cacheFile) {
    return RefCountedObjPtr<DBFileUser>(new DBFileUser(this, file, cacheFile));
}

DBError DBSession::FinishFileUserObject(DBFileUser& fileUser, bool) {
    HBFile* cacheFile = fileUser.GetCacheFile();
    HBPosition root;
    if (cacheFile && root.SetAnchorToRoot(cacheFile)) {
        HBKey<HBAbstractKey::kMaxLength> key;
        key.Concat(KStatus, KDefaults);
        fileUser.GetDocumentPrefs().Read(root, key);
        root.Disassociate();
    }
    return 0;
}

bool DBSession::OverrideDefaultAuthentication() { return false; }

DBError DBSession::Authenticate(const DBError& lastError, unsigned long, const UniversalPath&, DBAuthenticationInfo&,
                                unistring*&) {
    return lastError;
}

DBError DBSession::OpenFileUserFailed(const DBError&, const HBAbstractKey&, const DBFileUser&,
                                      RefCountedObjPtr<DBFileUser>&) {
    return DBError(DBError::kFileMissing);
}

DBError DBSession::AddAuthorization(const DBError& error, const DBFileUser&, DBFileUser&) { return error; }

}  // namespace Quarn
