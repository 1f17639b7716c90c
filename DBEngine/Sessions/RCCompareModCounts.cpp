#include "DBEngine/Sessions/RCCompareModCounts.h"

#include <string>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sessions/DBFileUserNotify.h"
#include "DBEngine/Sessions/NetGuestFile.h"
#include "DBEngine/Sessions/NetHostInternalFileUser.h"
#include "DBEngine/Sessions/NetHostSession.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "Support/Runtime/BlobProxy.h"

namespace Quarn {

namespace {

using PathKey = HBKey<HBAbstractKey::kMaxLength>;
// Deeper trees than this are no catalog paths: their entries count as changed.
constexpr int kMaxDepth = 16;

struct Entry {
    PathKey mKey{std::in_place, 0};
    int mKind = HBPosition::kNoEntry;
    std::string mValue;
};

// The entries of the tree's current level, read before any of them changes.
std::vector<Entry> ReadLevel(HBPosition& tree) {
    std::vector<Entry> entries;
    tree.GetBegin();
    for (;;) {
        Entry entry;
        StringProxy<char> proxy(entry.mValue);
        entry.mKind = tree.GetNext(entry.mKey, proxy);
        if (entry.mKind == HBPosition::kNoEntry) break;
        if (entry.mKind == HBPosition::kNode) entry.mValue.clear();
        entries.push_back(std::move(entry));
    }
    return entries;
}

PathKey SubKey(const HBAbstractKey& path, int n) {
    PathKey step{std::in_place, 0};
    path.Extract(step, n);
    return step;
}

// A member of a container library, whose content never changes once stored: the file's
// (KLibrary, KItems, item) or a base table's (table, KLibrary, KItems, item).
bool IsLibraryItem(const HBAbstractKey& path) {
    const int count = path.SubKeyCount();
    if (count == 3) return SubKey(path, 1) == KLibrary && SubKey(path, 2) == KItems;
    if (count == 4)
        return DBTableAlias::IsBaseTable(SubKey(path, 1)) && SubKey(path, 2) == KLibrary && SubKey(path, 3) == KItems;
    return false;
}

bool Mark(HBPosition& tree, const HBAbstractKey& key, const HBAbstractKey& mark) {
    if (tree.Get(key) == HBPosition::kNode) (void)tree.Delete(key);
    return tree.Put(key, mark);
}

bool Compare(HBPosition& real, HBPosition& tree, const HBAbstractKey& prefix, int depth) {
    bool unchanged = true;
    for (const Entry& entry : ReadLevel(tree)) {
        PathKey full{std::in_place, 0};
        if (entry.mKey.IsEmpty() || !full.Concat(prefix, entry.mKey) || depth >= kMaxDepth) {
            unchanged = false;
            Mark(tree, entry.mKey, KOne);
            continue;
        }
        if (entry.mKind == HBPosition::kNode) {
            HBPosition branch;
            const bool same = branch.GetAnchor(tree, entry.mKey) && Compare(real, branch, full, depth + 1);
            branch.Disassociate();
            if (same) {
                (void)tree.Delete(entry.mKey);
            } else {
                unchanged = false;
                if (IsLockAllMembersCatalogKey(full)) Mark(tree, entry.mKey, KOne);
            }
            continue;
        }
        if (real.Get(full) != HBPosition::kNoEntry) {
            std::string count = entry.mValue;
            if (!IsLibraryItem(full)) {
                count.clear();
                PathKey at{std::in_place, 0};
                StringProxy<char> proxy(count);
                if (!at.Concat(full, KModCount) || real.Get(at, proxy) != HBPosition::kValue) count.clear();
            }
            if (count != entry.mValue) {
                unchanged = false;
                Mark(tree, entry.mKey, KOne);
            } else {
                (void)tree.Delete(entry.mKey);
            }
        } else if (IsRecordKey(full)) {
            (void)tree.Delete(entry.mKey);  // a vanished record is told another way
        } else {
            unchanged = false;
            Mark(tree, entry.mKey, KUnknown);
        }
    }
    return unchanged;
}

void AllModified(HBPosition& tree, const HBAbstractKey& prefix, int depth) {
    for (const Entry& entry : ReadLevel(tree)) {
        PathKey full{std::in_place, 0};
        const bool named = !entry.mKey.IsEmpty() && full.Concat(prefix, entry.mKey);
        if (entry.mKind == HBPosition::kNode && named && !IsLockAllMembersCatalogKey(full) && depth < kMaxDepth) {
            HBPosition branch;
            if (branch.GetAnchor(tree, entry.mKey)) AllModified(branch, full, depth + 1);
            branch.Disassociate();
        } else {
            Mark(tree, entry.mKey, KOne);
        }
    }
}

}  // namespace

RCTransaction* RCCompareModCounts::CreationFunction(RCConnection& connection, uint32_t capacity, void* buffer,
                                                    uint32_t length) {
    return new RCCompareModCounts(connection, capacity, buffer, length);
}

bool RCCompareModCounts::CompareModCounts(HBPosition& real, HBPosition& tree, const HBAbstractKey& prefix) {
    return Compare(real, tree, prefix, prefix.SubKeyCount());
}

void RCCompareModCounts::SetAllModified(HBPosition& tree, const HBAbstractKey& prefix) {
    AllModified(tree, prefix, prefix.SubKeyCount());
}

bool RCCompareModCounts::Call(uint32_t hostFileId, HBPosition& tree) {
    mHostFileId = hostFileId;
    const PathKey whole{std::in_place, 0};
    return RCUploadDownload::Call(tree.mLocalId, whole, tree.mLocalId, KTemp);
}

Error RCCompareModCounts::CallPushAddition() { return Push(mHostFileId); }

bool RCCompareModCounts::PerformPopAddition() { return Pop(mHostFileId) == 0; }

RCTransfer* RCCompareModCounts::PerformBeforeUpload(bool& done) {
    done = false;
    if (!NetHostSession::GetCallerGuestFile(*this, mHostFileId)) return nullptr;
    return MakeStagedTransfer();
}

bool RCCompareModCounts::PerformAfterUpload(RCTransfer& transfer) {
    RefCountedObjPtr<NetGuestFile> record = NetHostSession::GetCallerGuestFile(*this, mHostFileId);
    HBFile* storage = record ? record->GetHostFileUser().GetDatabaseStorage() : nullptr;
    HBPosition real, tree;
    if (!storage || !real.SetAnchorToRoot(storage) || !GetPerformPosition(transfer, tree)) return false;
    (void)CompareModCounts(real, tree, PathKey{std::in_place, 0});
    tree.Disassociate();
    real.Disassociate();
    return true;
}

}  // namespace Quarn
