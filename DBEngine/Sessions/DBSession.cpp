#include "DBEngine/Sessions/DBSession.h"

#include <algorithm>

#include "DBEngine/Locks/DBNotifications.h"
#include "DBEngine/Locks/DBRecordNotifications.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Schema/DBFileRefCatalog.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Tables/DBTableMgr.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Locale/Locale.h"

namespace Quarn {

namespace {

// The open files of the process. A file user is held while listed, so that a search
// never takes a reference on one that is being destroyed.
Mutex& FileListMutex() {
    static Mutex mutex;
    return mutex;
}
std::vector<RefCountedObjPtr<DBFileUser>>& FileList() {
    static auto* list = new std::vector<RefCountedObjPtr<DBFileUser>>;  // outlives every session
    return *list;
}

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

DBSession::DBSession(uint32_t id)
    : mID(id), mTableMgr(std::make_unique<DBTableMgr>()),
      mRecordSink(std::make_unique<SessionRecordSink>(*mTableMgr)) {}

DBSession::~DBSession() {
    // The session's files leave the list; they go after its lock.
    std::vector<RefCountedObjPtr<DBFileUser>> own;
    {
        MutexHolder hold(FileListMutex());
        auto& list = FileList();
        for (auto it = list.begin(); it != list.end();) {
            if ((*it)->GetSession() == this) {
                own.push_back(*it);
                it = list.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& fileUser : own) fileUser->ClearAliasCache();
    own.clear();
    RefCountedObjPtr<DBFileUser> placeholder;
    {
        MutexHolder hold(mNullFileUserMutex);
        placeholder = mNullFileUser;
        mNullFileUser = nullptr;
    }
}

void DBSession::AddTransaction(DBTransaction& transaction) {
    MutexHolder hold(mTransactionsMutex);
    if (std::find(mTransactions.begin(), mTransactions.end(), &transaction) == mTransactions.end())
        mTransactions.push_back(&transaction);
}

void DBSession::RemoveTransaction(DBTransaction& transaction) {
    MutexHolder hold(mTransactionsMutex);
    mTransactions.erase(std::remove(mTransactions.begin(), mTransactions.end(), &transaction), mTransactions.end());
}

bool DBSession::AnyTransaction(bool (*visit)(const DBTransaction&, const void*), const void* context) const {
    MutexHolder hold(mTransactionsMutex);
    for (const DBTransaction* transaction : mTransactions)
        if (visit(*transaction, context)) return true;
    return false;
}

size_t DBSession::GetTransactionCount() const {
    MutexHolder hold(mTransactionsMutex);
    return mTransactions.size();
}

// ---- files ----

DBFileUser& DBSession::GetNullFileUser() const {
    MutexHolder hold(mNullFileUserMutex);
    if (!mNullFileUser) mNullFileUser = new DBFileUser(Locale(Locale::kEnglish), const_cast<DBSession*>(this), nullptr);
    return *mNullFileUser;
}

void DBSession::AddFileUser(DBFileUser& fileUser) {
    MutexHolder hold(FileListMutex());
    auto& list = FileList();
    if (std::find(list.begin(), list.end(), &fileUser) == list.end()) list.emplace_back(&fileUser);
}

void DBSession::RemoveFileUser(DBFileUser& fileUser) {
    RefCountedObjPtr<DBFileUser> closing;  // released last, after the list's lock
    {
        MutexHolder hold(FileListMutex());
        auto& list = FileList();
        auto found = std::find(list.begin(), list.end(), &fileUser);
        if (found == list.end()) return;
        closing = *found;
        list.erase(found);
    }
    fileUser.ClearAliasCache();
}

DBFileUser* DBSession::GetFileUserFromID(uint32_t id) const {
    MutexHolder hold(FileListMutex());
    for (const RefCountedObjPtr<DBFileUser>& fileUser : FileList())
        if (fileUser->GetSession() == this && DBTransaction::GetFileId(*fileUser) == id) return fileUser.Get();
    return nullptr;
}

bool DBSession::FindFileUser(RefCountedObjPtr<DBFileUser>& out, const std::vector<UniversalPath>& paths,
                             const DBFileUser* parent, bool* openAnywhere) const {
    if (openAnywhere) *openAnywhere = false;
    const std::vector<UniversalPath> candidates = NormalisePaths(paths, parent);
    // The candidates are tried in their order: the first that names a file open in this
    // session wins.
    RefCountedObjPtr<DBFileUser> found;
    {
        MutexHolder hold(FileListMutex());
        for (const UniversalPath& candidate : candidates) {
            for (const RefCountedObjPtr<DBFileUser>& fileUser : FileList()) {
                const HBFile* storage = fileUser->GetDatabaseStorage();
                if (!storage || !(candidate == storage->GetUniversalPath())) continue;
                if (openAnywhere) *openAnywhere = true;
                if (fileUser->GetSession() == this) {
                    found = fileUser;
                    break;
                }
            }
            if (found) break;
        }
    }
    if (!found) return false;
    out = found;
    return true;
}

DBError DBSession::OpenFileUser(RefCountedObjPtr<DBFileUser>& out, const std::vector<UniversalPath>& paths,
                                const DBFileUser* parent, const DBAuthenticationInfo&, unsigned long) {
    return FindFileUser(out, paths, parent, nullptr) ? DBError(0) : DBError(DBError::kFileMissing);
}

DBError DBSession::OpenFileUserFailed(const DBError& error, const HBAbstractKey&, const DBFileUser&,
                                      RefCountedObjPtr<DBFileUser>&) {
    return error;
}

DBError DBSession::AddAuthorization(const DBError& error, const DBFileUser&, DBFileUser&) { return error; }

}  // namespace Quarn
