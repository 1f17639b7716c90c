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

// One entry of a level: its key's raw bytes (count byte first), kept short so that a level
// of many thousands reads quickly, with its kind and value.
struct Entry {
    std::string mRawKey;
    int mKind = HBPosition::kNoEntry;
    std::string mValue;

    PathKey Key() const {
        PathKey key{std::in_place, 0};
        key = reinterpret_cast<const unsigned char*>(mRawKey.data());
        return key;
    }
};

// The entries of the tree's current level, read before any of them changes.
std::vector<Entry> ReadLevel(HBPosition& tree) {
    std::vector<Entry> entries;
    PathKey key{std::in_place, 0};
    std::string value;
    tree.GetBegin();
    for (;;) {
        value.clear();
        StringProxy<char> proxy(value);
        const int kind = tree.GetNext(key, proxy);
        if (kind == HBPosition::kNoEntry) break;
        Entry& entry = entries.emplace_back();
        entry.mRawKey.assign(reinterpret_cast<const char*>(key.Bytes()), key.Length() + 1u);
        entry.mKind = kind;
        if (kind != HBPosition::kNode) entry.mValue = value;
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

// Compares one level of the uploaded tree; real stands at the same level of the file, or
// has no place when the file lacks that node. Unchanged entries are deleted here only when
// something else on the level changed: a level that is unchanged as a whole is deleted once,
// by its parent (or left for the caller at the top).
bool Compare(HBPosition* real, HBPosition& tree, const HBAbstractKey& prefix, int depth) {
    const std::vector<Entry> entries = ReadLevel(tree);
    std::vector<const Entry*> same;
    same.reserve(entries.size());
    bool unchanged = true;
    for (const Entry& entry : entries) {
        const PathKey key = entry.Key();
        PathKey full{std::in_place, 0};
        if (key.IsEmpty() || !full.Concat(prefix, key) || depth >= kMaxDepth) {
            unchanged = false;
            Mark(tree, key, KOne);
            continue;
        }
        if (entry.mKind == HBPosition::kNode) {
            HBPosition branch, realBranch;
            const bool inFile = real && realBranch.GetAnchor(*real, key);
            const bool branchSame = branch.GetAnchor(tree, key) &&
                                    Compare(inFile ? &realBranch : nullptr, branch, full, depth + 1);
            branch.Disassociate();
            realBranch.Disassociate();
            if (branchSame) {
                same.push_back(&entry);
            } else {
                unchanged = false;
                if (IsLockAllMembersCatalogKey(full)) Mark(tree, key, KOne);
            }
            continue;
        }
        if (real && real->Get(key) != HBPosition::kNoEntry) {
            std::string count = entry.mValue;
            if (!IsLibraryItem(full)) {
                count.clear();
                PathKey at{std::in_place, 0};
                StringProxy<char> proxy(count);
                if (!at.Concat(key, KModCount) || real->Get(at, proxy) != HBPosition::kValue) count.clear();
            }
            if (count != entry.mValue) {
                unchanged = false;
                Mark(tree, key, KOne);
            } else {
                same.push_back(&entry);
            }
        } else if (IsRecordKey(full)) {
            same.push_back(&entry);  // a vanished record is told another way
        } else {
            unchanged = false;
            Mark(tree, key, KUnknown);
        }
    }
    if (!unchanged)
        for (const Entry* entry : same) (void)tree.Delete(entry->Key());
    return unchanged;
}

void AllModified(HBPosition& tree, const HBAbstractKey& prefix, int depth) {
    for (const Entry& entry : ReadLevel(tree)) {
        const PathKey key = entry.Key();
        PathKey full{std::in_place, 0};
        const bool named = !key.IsEmpty() && full.Concat(prefix, key);
        if (entry.mKind == HBPosition::kNode && named && !IsLockAllMembersCatalogKey(full) && depth < kMaxDepth) {
            HBPosition branch;
            if (branch.GetAnchor(tree, key)) AllModified(branch, full, depth + 1);
            branch.Disassociate();
        } else {
            Mark(tree, key, KOne);
        }
    }
}

}  // namespace

RCTransaction* RCCompareModCounts::CreationFunction(RCConnection& connection, uint32_t capacity, void* buffer,
                                                    uint32_t length) {
    return new RCCompareModCounts(connection, capacity, buffer, length);
}

bool RCCompareModCounts::CompareModCounts(HBPosition& real, HBPosition& tree, const HBAbstractKey& prefix) {
    // real stands at the file's root; the comparison walks it level by level beside the tree.
    HBPosition level;
    HBPosition* at = &real;
    if (!prefix.IsEmpty()) at = level.GetAnchor(real, prefix) ? &level : nullptr;
    const bool unchanged = Compare(at, tree, prefix, prefix.SubKeyCount());
    level.Disassociate();
    if (unchanged) (void)tree.DeleteBelow();
    return unchanged;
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
