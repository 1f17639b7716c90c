// Moving a member's nodes between the database file, the working file and an edit area.
// For a hosted file the copies travel through the positions (downloads from and uploads
// to the host), and the currency checks ask the host about counts and deleted members.

#include <memory>

#include "DBEngine/Catalogs/DBCatalog.h"
#include "DBEngine/Catalogs/DBCatalogMember.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Find/DBQueryProgramRunner.h"
#include "DBEngine/Locks/DBLockManager.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKeyWords.h"

namespace Quarn {

namespace {

using PathKey = HBKey<HBAbstractKey::kMaxLength>;

constexpr int kTransferFailed = 10;

}  // namespace

bool DBCatalogMember::TransferNodes(HBPosition& src, const HBAbstractKey& srcKey, const HBFile*, HBPosition& dst,
                                    const HBAbstractKey& dstKey, TransferMode) const {
    // The destination becomes the source's copy. The copy itself makes it equal (what the
    // source no longer has goes), and on a host replaces the old copy only once all of it
    // has arrived: removing the old copy first would lose it to a transfer broken off.
    if (srcKey == dstKey && src.SameAnchor(dst)) return true;
    if (src.Get(srcKey) == HBPosition::kNoEntry)
        return dst.Get(dstKey) == HBPosition::kNoEntry || dst.Delete(dstKey);
    return dst.CopyFrom(src, srcKey, dstKey, 0, nullptr) != 0;
}

DBError DBCatalogMember::Upload(bool deleting, TransferMode mode) {
    HBPosition root;
    GetRootPos(root);
    PathKey path;
    GetKeyPath(path);
    const AccessMode access = GetAccessMode();
    DBError error = 0;
    if (deleting && root.GetFilePtr()) root.Delete(path);
    if (SharesCatalogLock()) {
        // Inside the catalog's open edit: move the node to its committed place in the
        // catalog's edit area and leave a mark; the catalog's commit carries it further.
        mLock = nullptr;
        if (access != kAccessTemporary) {
            PathKey committed;
            GetKeyPath(committed);
            HBPosition sameRoot(root);
            if (!root.GetFilePtr() || !TransferNodes(root, path, nullptr, sameRoot, committed, mode) ||
                !root.PutNode(path))
                error = kTransferFailed;
        }
        ClearCachedData();
        return error;
    }
    const DBFileUser& user = GetFileUser();
    HBFile* working = user.GetWorkingFile();
    HBFile* database = user.GetDatabaseStorage();
    switch (access) {
        case kAccessLocal: {
            HBPosition dst;
            if (!working || !root.GetFilePtr() || !dst.SetAnchorToRoot(working) ||
                !TransferNodes(root, path, nullptr, dst, path, mode))
                error = kTransferFailed;
            dst.Disassociate();
            break;
        }
        case kAccessDirect:
            if (mLock) error = mLock->Unlock();
            break;
        case kAccessShared: {
            if (mLock && mLock->mLock)
                error = DBLockManager::Get().Upgrade(*mLock->mLock, DBLockManager::kExclusiveEdit,
                                                     DBLockManager::kWaitForever);
            if (error != 0) break;
            HBPosition dst;
            if (!database || !root.GetFilePtr() || !dst.SetAnchorToRoot(database) ||
                !TransferNodes(root, path, database, dst, path, mode)) {
                error = kTransferFailed;
            } else if (working && working != database) {
                HBPosition cache;
                if (!cache.SetAnchorToRoot(working) || !TransferNodes(root, path, nullptr, cache, path, mode))
                    error = kTransferFailed;
                cache.Disassociate();
            }
            dst.Disassociate();
            if (error == 0 && mLock) error = mLock->Unlock();
            break;
        }
        case kAccessTemporary:
            break;
    }
    if (error == 0 && IsCatalog() && !(mCatalog->GetFlags() & DBCatalog::kEditInsideCatalog) &&
        mode == kTransferCommit && root.GetFilePtr()) {
        PathKey marks;
        mCatalog->GetCatalogKeyPath(marks);
        marks.Append(KModified);
        root.Delete(marks);
    }
    root.Disassociate();
    if (error == 0) ReleaseLock();
    ClearCachedData();
    return error;
}

bool DBCatalogMember::IsDownloaded() const {
    HBPosition root;
    GetRootPos(root);
    PathKey path;
    GetKeyPath(path);
    const bool present = root.GetFilePtr() && root.Get(path) != HBPosition::kNoEntry;
    root.Disassociate();
    return present;
}

bool DBCatalogMember::Download(HBPosition& pos, const HBAbstractKey& path) const {
    const DBFileUser& user = GetFileUser();
    const DBFile* file = user.GetDatabaseFile();
    if (!file || !file->IsConnected() || mLock) return false;
    const AccessMode access = GetAccessMode();
    if (access != kAccessShared && access != kAccessLocal) return false;
    const bool self = static_cast<const DBCatalogMember*>(mCatalog) == this;
    const int flags = mCatalog->GetFlags();
    PathKey fetch;
    fetch = path;
    if (self) {
        if (pos.Get(path) != HBPosition::kNoEntry && !(flags & DBCatalog::kEditInsideCatalog)) fetch.Append(KIndex);
    } else {
        if (flags & (DBCatalog::kEditInsideCatalog | DBCatalog::kFetchCatalogFirst)) {
            PathKey catalogPath;
            mCatalog->GetKeyPath(catalogPath);
            if (pos.Get(catalogPath) == HBPosition::kNoEntry) return mCatalog->Exists();
            if (flags & DBCatalog::kEditInsideCatalog) return false;
        } else if (!mCatalog->MemberExists(mKey)) {
            return false;
        }
        if (IsCatalog() && !(static_cast<const DBCatalog*>(this)->GetFlags() & DBCatalog::kEditInsideCatalog))
            fetch.Append(KIndex);
    }
    if (!GetLock()) return user.Download(fetch, fetch, pos) == 0;
    HBPosition source;
    const bool copied =
        source.SetAnchorToRoot(file->GetStorageFile()) && pos.CopyFrom(source, fetch, fetch, 0, nullptr);
    source.Disassociate();
    return copied;
}

bool DBCatalogMember::OpenDownload(const HBAbstractKey& path, const HBSerialKey<9>* remoteCount) {
    const bool self = static_cast<DBCatalogMember*>(mCatalog) == this;
    if (!IsCatalog() && !mCatalog->MemberExists(mKey)) return false;
    HBPosition edit;
    GetRootPos(edit);
    if (!edit.GetFilePtr()) return false;
    const DBFileUser& user = GetFileUser();
    HBFile* working = user.GetWorkingFile();
    HBFile* database = user.GetDatabaseStorage();
    AccessMode access = mAccessMode != kAccessShared ? mAccessMode : mCatalog->GetAccessMode();
    if (self) access = mAccessMode;
    HBPosition local;
    if (working) local.SetAnchorToRoot(working);
    if (access == kAccessShared) {
        if (database && working && database != working) CopyIfNeeded(database, local, path, remoteCount, kTransferNode);
        if (working) CopyIfNeeded(working, edit, path, nullptr, kTransferWhole);
    } else if (access == kAccessLocal) {
        if (!IsCatalog() && !(mCatalog->GetFlags() & (DBCatalog::kEditInsideCatalog | DBCatalog::kFetchCatalogFirst)) &&
            working && local.Get(path) != HBPosition::kNode)
            user.Download(path, path, local);
        if (working) CopyIfNeeded(working, edit, path, nullptr, kTransferWhole);
    }
    local.Disassociate();
    bool present;
    if (self) {
        edit.PutNodeIfMissing(path);
        // Marks of members committed inside an edit are this edit's own: any found now
        // are left over from elsewhere, and would carry stale copies over fresh ones.
        if (IsCatalog()) {
            PathKey marks;
            marks = path;
            marks.Append(KModified);
            edit.Delete(marks);
        }
        present = true;
    } else {
        if (SharesCatalogLock()) {
            PathKey current;
            GetKeyPath(current);
            HBPosition sameEdit(edit);
            TransferNodes(edit, path, nullptr, sameEdit, current, kTransferNode);
        }
        present = edit.Get(path) != HBPosition::kNoEntry;
    }
    edit.Disassociate();
    return present;
}

void DBCatalogMember::CopyIfNeeded(const HBFile* source, HBPosition& dst, const HBAbstractKey& path,
                                   const HBSerialKey<9>* remoteCount, TransferMode mode) {
    if (!IsCatalog() && mCatalog->IsOpen() && (mCatalog->GetFlags() & DBCatalog::kEditInsideCatalog)) return;
    if (IsCurrent(source, dst, path, remoteCount)) return;
    HBPosition from;
    if (from.SetAnchorToRoot(const_cast<HBFile*>(source))) TransferNodes(from, path, nullptr, dst, path, mode);
    from.Disassociate();
}

bool DBCatalogMember::IsCurrent(const HBFile* source, HBPosition& local, const HBAbstractKey& path,
                                const HBSerialKey<9>* remoteCount) const {
    PathKey countPath;
    countPath = path;
    countPath.Append(GetDataPosKey());
    countPath.Append(KModCount);
    HBKey<11> localCount;
    localCount = KBegin;
    const bool hasLocal = local.Get(countPath, localCount, 11) == HBPosition::kValue;
    if (!hasLocal && local.Get(path) == HBPosition::kNoEntry) return false;
    if (!hasLocal) localCount = KBegin;
    // The source's count is asked where the source lives: a hosted file's host.
    const DBQueryProgramRunner runner(GetFileUser());
    HBSerialKey<9> remote;
    remote = KNull;
    if (remoteCount) remote = *remoteCount;
    else runner.MemberExists(source, countPath, remote, path);
    if (localCount < remote) return false;
    if (remote.IsEmpty() && !IsCatalog() && !runner.NodeExists(source, path)) {
        // The source has no such member. When its catalog has issued the key, the member
        // was deleted there, and the cached copy goes too; a key not issued yet is a
        // member made here and not committed.
        PathKey counterPath;
        mCatalog->GetCatalogKeyPath(counterPath);
        counterPath.Append(mCatalog->GetDataPosKey());
        counterPath.Append(KSerNum);
        HBKey<9> counter;
        if (runner.Get(source, counterPath, counter, 9) && !(counter < mKey)) local.Delete(path);
    }
    return true;
}

}  // namespace Quarn
