#include "DBEngine/Tables/DBTableMgr.h"

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Locks/DBRecordNotifications.h"
#include "DBEngine/Schema/DBFileRefCatalog.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Sets/DBRidList.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Numbers/Tick.h"

namespace Quarn {

// One mapping: the table id a file user asked for and the proxy it got. Several nodes may
// name one proxy: its base table's and one per occurrence that resolved to it.
struct DBTableMgr::Node {
    const DBFileUser* mFileUser;
    HBSerialKey<5> mTable;
    DBTableProxy* mProxy;
    Node* mNext;
};

namespace {

HBSerialKey<5> UnknownTable() {
    HBSerialKey<5> table;
    table = KUnknown;
    return table;
}

// The file user's base table behind an occurrence: the occurrence's file reference gives
// the file user (this one for KLocalToFile; a referenced one is held in referenced), its
// definition the table. An occurrence that cannot be resolved, or whose definition names
// no base table, stands for KUnknown of this file user.
const DBFileUser& ResolveOccurrence(const DBFileUser& fileUser, const HBSerialKey<5>& occurrence,
                                    RefCountedObjPtr<DBFileUser>& referenced, HBSerialKey<5>& baseTable) {
    baseTable = UnknownTable();
    DBTableAliasCatalog* occurrences = fileUser.GetTableAliasCatalog();
    if (!occurrences) return fileUser;
    HBSerialKey<5> file{std::in_place, 0}, table{std::in_place, 0};
    if (!DBTableAlias(*occurrences, occurrence).GetDefinition(file, table)) return fileUser;
    // A stored definition is outside bytes: an occurrence of an occurrence would send the
    // resolution round for ever.
    if (table == KUnknown || DBTableProxy::IsOccurrenceId(table)) return fileUser;
    if (file != KLocalToFile) {
        DBFileReference reference(fileUser, file);
        if (reference.GetReferencedFileUser(referenced, false, false) != 0 || !referenced) return fileUser;
        baseTable = table;
        return *referenced;
    }
    baseTable = table;
    return fileUser;
}

// Temporary tables live directly under the root of the file user's temporary file, or of
// the storage engine's own when the file user has none.
bool AnchorTempRoot(const DBFileUser& fileUser, HBPosition& root) {
    HBFile* file = fileUser.GetTempFile();
    if (!file && HBEngine::sEngine) file = HBEngine::sEngine->mTempFile.get();
    return file && root.SetAnchorToRoot(file);
}

}  // namespace

DBTableMgr::DBTableMgr() : mIterator(std::make_unique<DBRidListIter>(nullptr, true, true)), mClock(&GetPosixTickCount) {}

DBTableMgr::~DBTableMgr() {
    // Nodes left here would name file users that are gone; they are freed, never used.
    for (Node*& head : mBuckets) {
        while (Node* node = head) {
            head = node->mNext;
            delete node;
        }
    }
}

unsigned DBTableMgr::BucketOf(const DBFileUser& fileUser, const HBAbstractKey& table) {
    const HBFile* storage = fileUser.GetDatabaseStorage();
    if (!storage || !table.IsValidSerialKey()) return 0;
    const uint32_t product = uint32_t(table.GetSerialKeyValue()) * uint32_t(storage->mSerialNumber);
    return product & (kBucketCount - 1);
}

DBTableMgr::Node* DBTableMgr::Lookup(const DBFileUser& fileUser, const HBAbstractKey& table) const {
    for (Node* node = mBuckets[BucketOf(fileUser, table)]; node; node = node->mNext)
        if (node->mFileUser == &fileUser && node->mTable == table) return node;
    return nullptr;
}

void DBTableMgr::Insert(const DBFileUser& fileUser, const HBSerialKey<5>& table, DBTableProxy* proxy) {
    Node*& head = mBuckets[BucketOf(fileUser, table)];
    head = new Node{&fileUser, table, proxy, head};
}

DBTableProxy* DBTableMgr::GetBaseProxy(const DBFileUser& fileUser, const HBSerialKey<5>& table) {
    DBTableProxy* proxy = nullptr;
    if (fileUser.TableExists(table)) {
        proxy = fileUser.CreateTableProxy(table);
    } else {
        // Every table the file user lacks shares its one proxy of KUnknown.
        if (const Node* unknown = Lookup(fileUser, KUnknown); unknown && unknown->mProxy) return unknown->mProxy;
        proxy = fileUser.CreateTableProxy(UnknownTable());
    }
    if (proxy) Insert(fileUser, proxy->GetTableKey(), proxy);
    return proxy;
}

DBTableProxy* DBTableMgr::GetProxy(const DBFileUser& fileUser, const HBSerialKey<5>& table) {
    {
        MutexHolder hold(mMutex);
        if (const Node* node = Lookup(fileUser, table); node && node->mProxy) return node->mProxy;
        if (!DBTableProxy::IsOccurrenceId(table)) return GetBaseProxy(fileUser, table);
    }
    // The occurrence is resolved without the mutex: that may open catalogs and make
    // proxies of another file. Two callers may both resolve it; the first node stays.
    RefCountedObjPtr<DBFileUser> referenced;
    HBSerialKey<5> baseTable{std::in_place, 0};
    const DBFileUser& baseUser = ResolveOccurrence(fileUser, table, referenced, baseTable);
    DBTableProxy* proxy = GetProxy(baseUser, baseTable);
    MutexHolder hold(mMutex);
    if (const Node* node = Lookup(fileUser, table); node && node->mProxy) return proxy;
    if (proxy) Insert(fileUser, table, proxy);
    return proxy;
}

DBTableProxy* DBTableMgr::FindProxy(const DBFileUser& fileUser, const HBSerialKey<5>& table, bool keepLocked) {
    mMutex.Grab();
    const Node* node = Lookup(fileUser, table);
    DBTableProxy* proxy = node ? node->mProxy : nullptr;
    if (!proxy || !keepLocked) mMutex.Release();
    return proxy;
}

void DBTableMgr::ReleaseLock() { mMutex.Release(); }

void DBTableMgr::ClearProxies(const DBFileUser& fileUser, bool all) {
    MutexHolder hold(mMutex);
    for (Node*& head : mBuckets) {
        for (Node** link = &head; Node* node = *link;) {
            const bool concerned =
                node->mFileUser == &fileUser || (node->mProxy && &node->mProxy->GetFileUser() == &fileUser);
            bool stale = all;
            if (concerned && !stale) {
                if (DBTableProxy::IsOccurrenceId(node->mTable) && node->mTable != KUnknown)
                    stale = true;
                else if (DBTableAlias::IsBaseTable(node->mTable))
                    stale = !node->mProxy || !fileUser.TableExists(node->mProxy->GetTableKey());
            }
            if (concerned && stale) {
                *link = node->mNext;
                delete node;
            } else {
                link = &node->mNext;
            }
        }
    }
}

void DBTableMgr::ForgetProxy(const DBTableProxy* proxy) {
    MutexHolder hold(mMutex);
    for (Node*& head : mBuckets) {
        for (Node** link = &head; Node* node = *link;) {
            if (node->mProxy == proxy) {
                *link = node->mNext;
                delete node;
            } else {
                link = &node->mNext;
            }
        }
    }
}

size_t DBTableMgr::CountNodes(const DBFileUser* fileUser) const {
    MutexHolder hold(mMutex);
    size_t count = 0;
    for (const Node* head : mBuckets)
        for (const Node* node = head; node; node = node->mNext) count += !fileUser || node->mFileUser == fileUser;
    return count;
}

DBTableProxy* DBTableMgr::FindNextWithNotifictions(const DBFileUser* fileUser, const HBSerialKey<5>& table) {
    MutexHolder hold(mMutex);
    const bool fromBegin = !fileUser && table == KBegin;
    unsigned bucket = fromBegin ? 0 : BucketOf(*fileUser, table);
    bool past = fromBegin;
    for (; bucket < kBucketCount; ++bucket) {
        for (int round = 0; round < 2; ++round) {
            for (const Node* node = mBuckets[bucket]; node; node = node->mNext) {
                // Occurrence nodes are passed over: each proxy is visited by its own id.
                if (!node->mProxy || node->mTable != node->mProxy->GetTableKey()) continue;
                if (!past) {
                    past = node->mFileUser == fileUser && node->mTable == table;
                    continue;
                }
                const DBRecordNotifications* notices = node->mProxy->GetNotifications();
                if (notices && notices->HasNotifications()) return node->mProxy;
            }
            // The resume point is gone: the bucket is scanned again as if past it.
            if (past) break;
            past = true;
        }
    }
    return nullptr;
}

void DBTableMgr::ProcessNotifications() {
    if (!mPending.load()) return;
    if (!mSemaphore.TryP()) return;
    mPending.store(false);
    const uint32_t start = mClock();
    const DBFileUser* resumeUser = nullptr;
    HBSerialKey<5> resumeTable;
    resumeTable = KBegin;
    while (DBTableProxy* proxy = FindNextWithNotifictions(resumeUser, resumeTable)) {
        resumeUser = &proxy->GetFileUser();
        resumeTable = proxy->GetTableKey();
        proxy->ProcessNotifications(*mIterator);
        // With fine-grained storage locking other threads are not held up by the pass.
        const bool serialised = HBEngine::sEngine && !HBEngine::sEngine->mMultiThreaded;
        if (serialised && uint32_t(mClock() - start) >= kPassBudget) {
            mPending.store(true);
            break;
        }
    }
    mSemaphore.V();
}

// ---- temporary tables ----

DBError DBTempTableMgr::CreateTempTable(const DBFileUser& fileUser, HBSerialKey<5>& table) {
    table = KUnknown;
    HBPosition root;
    if (!AnchorTempRoot(fileUser, root)) return DBError::kFileMissing;
    MutexHolder hold(fileUser.GetTempTableMutex());
    HBSerialKey<5> candidate{std::in_place, 0};
    DBError error = FindFreeTempTableId(root, fileUser.GetNextTempTableId(), candidate);
    if (error == 0) {
        HBPosition node;
        node.SetAnchor(root, candidate);
        if (node.IsValid()) table = candidate;
        else error = DBError::kFileMissing;
        node.Disassociate();
    }
    root.Disassociate();
    return error;
}

DBError DBTempTableMgr::FindFreeTempTableId(const HBPosition& root, HBSerialKey<5>& counter, HBSerialKey<5>& table,
                                            uint64_t first, uint64_t last) {
    // A counter outside the range (never set, or damaged) starts at its beginning.
    uint64_t value = counter.IsValidSerialKey() ? counter.GetSerialKeyValue() : first;
    if (value < first || value > last) value = first;
    const uint64_t start = value;
    for (;;) {
        const uint64_t candidate = value;
        value = value >= last ? first : value + 1;
        counter.SetSerialKeyValue(value);
        HBSerialKey<5> key(candidate);
        HBPosition probe;
        const bool used = probe.GetAnchor(root, key);
        probe.Disassociate();
        if (!used) {
            table = key;
            return 0;
        }
        // Every id was tried once.
        if (value == start) {
            table = KUnknown;
            return kNoTempTableId;
        }
    }
}

bool DBTempTableMgr::TableExists(const DBFileUser& fileUser, const HBSerialKey<5>& table) {
    if (table == KUnknown || !DBTableProxy::IsTempTableId(table)) return false;
    HBPosition root, node;
    const bool exists = AnchorTempRoot(fileUser, root) && node.GetAnchor(root, table);
    node.Disassociate();
    root.Disassociate();
    return exists;
}

void DBTempTableMgr::DestroyTempTable(const DBFileUser& fileUser, const HBSerialKey<5>& table) {
    if (table == KUnknown) return;
    fileUser.ForgetFieldCatalog(table);
    if (DBSession* session = fileUser.GetSession()) {
        DBTableMgr& tableMgr = session->GetTableMgr();
        if (DBTableProxy* proxy = tableMgr.FindProxy(fileUser, table, false)) {
            proxy->DeleteAllRows(false);
            proxy->Shutdown();
            proxy->ClearIndexSets();
            tableMgr.ForgetProxy(proxy);
            delete proxy;
        }
    }
    MutexHolder hold(fileUser.GetTempTableMutex());
    HBPosition root;
    if (AnchorTempRoot(fileUser, root)) root.Delete(table);
    root.Disassociate();
}

}  // namespace Quarn
