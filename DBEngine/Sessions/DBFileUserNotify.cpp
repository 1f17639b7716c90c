#include "DBEngine/Sessions/DBFileUserNotify.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "DBEngine/Calc/DBCalcSolver.h"
#include "DBEngine/Catalogs/DBCatalog.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Locks/DBMesg.h"
#include "DBEngine/Locks/DBNotifications.h"
#include "DBEngine/Locks/DBRecordNotifications.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Schema/DBPrivileges.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Sets/DBRelatedSet.h"
#include "DBEngine/Tables/DBTableMgr.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"

namespace Quarn {

namespace {

using FullKey = HBKey<HBAbstractKey::kMaxLength>;

// Whether sub-key n of the key is the word (or, for a base table, a base table's key).
bool SubKeyIs(const HBAbstractKey& key, int n, const HBAbstractKey& word) {
    FullKey part;
    key.Extract(part, n);
    return part == word;
}

bool SubKeyIsBaseTable(const HBAbstractKey& key, int n) {
    FullKey part;
    key.Extract(part, n);
    return DBTableAlias::IsBaseTable(part);
}

// Every sub-key takes at least two bytes, so no key has more levels than this.
constexpr int kMaxDepth = HBAbstractKey::kMaxLength / 2;

bool Walk(DBFileUser& fileUser, HBPosition& pos, const HBAbstractKey& prefix, int depth);

}  // namespace

// ---- key tests ----

bool IsRecordKey(const HBAbstractKey& key) {
    return key.SubKeyCount() == 3 && SubKeyIs(key, 2, KItems) && SubKeyIsBaseTable(key, 1);
}

bool IsLockAllMembersCatalogKey(const HBAbstractKey& key) {
    if (key == KAuthFiles || key == KTableCatalog || key == KTableAliasCatalog || key == KRelationCatalog) return true;
    return key.SubKeyCount() == 2 && SubKeyIs(key, 2, KCatalog) && SubKeyIsBaseTable(key, 1);
}

bool IsSchemaKeyPrefix(const HBAbstractKey& key) {
    const int count = key.SubKeyCount();
    if (count >= 2 && SubKeyIs(key, 1, KCatalog)) return true;
    return count >= 3 && SubKeyIs(key, 2, KCatalog) && SubKeyIsBaseTable(key, 1);
}

// ---- messages ----

void QueueNotification(const DBFileUser& fileUser, const HBAbstractKey& key, unsigned long code) {
    const DBSession* session = fileUser.GetSession();
    if (!session) return;
    // A key notice holds the file id and the key, each followed by its two-byte length; a
    // long key gets the room it needs rather than being left out.
    const uint32_t needed = DBMesg::kHeaderLength + (4 + 2) + (key.Length() + 1 + 2);
    DBMesg message(std::max<uint32_t>(DBMesg::kKeyNoticeCapacity, needed));
    message.Clear();
    message.SetMesgId(uint32_t(code));
    message.Push(fileUser.GetDatabaseFile() ? DBTransaction::GetFileId(fileUser) : uint32_t(0));
    message.Push(key);
    message.mDestination.Set(*session);
    DBNotifications::SendMesg(message);
}

bool RecusiveNotifyChange(DBFileUser& fileUser, HBPosition& pos, const HBAbstractKey& prefix) {
    if (!prefix.IsValid()) return false;
    return Walk(fileUser, pos, prefix, prefix.SubKeyCount());
}

namespace {

// A record of the table changed: its proxy hears of it when the session has made one.
void NotifyRecord(const DBFileUser& fileUser, const HBAbstractKey& full, const HBAbstractKey& rid) {
    DBSession* session = fileUser.GetSession();
    if (!session || rid.Length() > 9 || !rid.IsValidSerialKey()) return;
    HBSerialKey<5> table{std::in_place, 0};
    FullKey part;
    full.Extract(part, 1);
    if (part.Length() > 5) return;
    table = part;
    HBSerialKey<9> record{std::in_place, 0};
    record = rid;
    DBTableProxy* proxy = session->GetTableMgr().FindProxy(fileUser, table, false);
    if (DBRecordNotifications* notifications = proxy ? proxy->GetNotifications() : nullptr)
        notifications->AddNotification(record, kNotifyRecordModified);
}

bool Walk(DBFileUser& fileUser, HBPosition& pos, const HBAbstractKey& prefix, int depth) {
    bool schema = false;
    FullKey child, full;
    unsigned char value[4];
    uint32_t size = 0;
    pos.GetBegin();
    for (;;) {
        const int found = pos.GetNext(child, value, size, sizeof value);
        if (found == HBPosition::kNoEntry) break;
        // A damaged or empty key names no entry below the prefix; one too long to be added
        // to it cannot be announced.
        if (child.IsEmpty() || !child.IsValid() || !full.Concat(prefix, child)) continue;
        if (IsLockAllMembersCatalogKey(full)) {
            schema |= IsSchemaKeyPrefix(full);
            QueueNotification(fileUser, full, kNotifyNodeChanged);
        } else if (found == HBPosition::kNode) {
            if (depth >= kMaxDepth) continue;
            HBPosition below;
            if (below.GetAnchor(pos, child)) schema |= Walk(fileUser, below, full, depth + 1);
            below.Disassociate();
        } else if (IsRecordKey(full)) {
            NotifyRecord(fileUser, full, child);
        } else {
            schema |= IsSchemaKeyPrefix(full);
            const bool gone = size == KUnknown.Length() && std::memcmp(value, KUnknown.Bytes() + 1, size) == 0;
            QueueNotification(fileUser, full, gone ? kNotifyNodeGone : kNotifyNodeChanged);
        }
    }
    return schema;
}

// The cached related sets may follow other relationships now; those holding changes of
// an open transaction stay. The generation's move makes the rest stale in any case.
void FlushRelatedSets(const DBFileUser& fileUser) { DBRelatedSet::Flush(fileUser); }

}  // namespace

// ---- the file user's side ----

bool DBFileUser::NotifyCatalogChange(const HBAbstractKey& key, bool dropCachedNode) const {
    ++mCatalogChangeCount;
    FullKey changed;
    changed = key;
    if (!key.IsEmpty()) {
        if (dropCachedNode) {
            // Only a hosted file keeps copies of the database file's nodes, in its node
            // cache; a file on the device is its own working file and has none to drop.
            HBFile* cache = nullptr;
            if (mFile && mFile->IsHosted()) {
                MutexHolder hold(mTempFileMutex);
                cache = mHostCache.get();
            }
            if (cache && cache != GetDatabaseStorage() && cache->IsOpen()) {
                HBPosition root;
                const bool dropped = !root.SetAnchorToRoot(cache) || root.SafeDelete(key);
                root.Disassociate();
                if (!dropped) return false;
            }
        }
        // The extended privileges decide whether the file may stay shared.
        if (key.Contains(KPrivilegeExtensions)) ResetShareable();
        if (key == KFileReferences) {
            RefreshForeignDataSourceList();
            changed = KNull;
        } else if (mPrivileges && mPrivileges->IsTouched(key) && !mPrivileges->IsDownloaded()) {
            // The privilege set in force changed: every access decision may differ.
            changed = KNull;
        }
    }

    FullKey memberKey;
    mCatalogs->ClearCachedData(*this, changed, memberKey);

    if (changed.IsEmpty()) {
        // A solver in use stays with its caller, who clears it when giving it back; waiting
        // for it here would never end when that caller is this very thread.
        if (TakePooledSolver()) {
            mSolver.reset();
            GiveBackPooledSolver();
        }
        DropSpareCalcSolvers();
        std::vector<DBTableProxy*> proxies;
        {
            MutexHolder hold(mProxyMutex);
            proxies = mProxies;
        }
        for (DBTableProxy* proxy : proxies) {
            proxy->ClearIndexSets();
            proxy->ClearCachedAccess();
            proxy->FlushSummaries(nullptr, nullptr);
        }
        FlushRelatedSets(*this);
        if (mSession) {
            mSession->GetTableMgr().ClearProxies(*this, false);
            // The occurrences may lead to other tables now, and the sets to other proxies.
            mSession->RemoveTableReferences(*this);
            mSession->AddTableReferences(*this, nullptr);
            mSession->ResetAllRowSets();
        }
        ++mCatalogGeneration;
    }

    OnCatalogChange(changed, memberKey);
    return true;
}

}  // namespace Quarn
