// Moving key-tree nodes between a file user's database file and its cache.

#include "DBEngine/Cursors/RCDownloadList.h"
#include "DBEngine/Locks/DBLockManager.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/RCDownloadWithLock.h"
#include "DBEngine/Sessions/RCUploadWithLock.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Runtime/BlobProxy.h"

namespace Quarn {

namespace {

// The lock is given back with the change announced to the file's other users.
constexpr unsigned long kAnnounceChange = 512;
// Writing a file that has no database file or is read-only.
constexpr int kFileNotWritable = 6;

}  // namespace

DBError DBFileUser::Download(const HBAbstractKey& key, const HBAbstractKey& key2, HBPosition& target) const {
    if (!target.GetFilePtr() || !target.IsValid()) return DBError::kFileMissing;
    HBFile* storage = GetDatabaseStorage();
    if (!storage) return DBError::kFileMissing;
    if (mFile->IsHosted()) {
        if (!storage->mConnection) return DBError::kFileMissing;
        return RCDownloadWithLock::Call(GetSession(), mFile, key, key2, target);
    }
    HBPosition source;
    if (!source.SetAnchorToRoot(storage)) return 10;
    // A local copy is taken under a download lock so that no commit lands half-way.
    std::unique_ptr<DBLock> lock;
    DBError error = DBLockManager::Get().Lock(DBLockManager::kDownloadLock, *this, key, 0, nullptr, lock);
    if (error != 0) return error;
    const bool copied = source.Get(key) != HBPosition::kNoEntry && target.CopyFrom(source, key, key2, 0, nullptr) != 0;
    if (lock) DBLockManager::Get().Unlock(*lock, 0);
    source.Disassociate();
    return copied ? 0 : 10;
}

DBError DBFileUser::DownloadUnderEditLock(const HBAbstractKey& key, const HBAbstractKey& key2,
                                          HBPosition& target) const {
    if (!target.GetFilePtr() || !target.IsValid()) return DBError::kFileMissing;
    HBFile* storage = GetDatabaseStorage();
    if (!storage) return DBError::kFileMissing;
    if (mFile->IsHosted()) return Download(key, key2, target);
    HBPosition root, source;
    if (!root.SetAnchorToRoot(storage)) return 10;
    // A node (a record) is copied from where one search anchors it; anything else as
    // Download copies it.
    bool copied = false;
    if (!key.IsEmpty() && source.GetAnchor(root, key))
        copied = target.CopyFrom(source, KNull, key2, 0, nullptr) != 0;
    else
        copied = root.Get(key) != HBPosition::kNoEntry && target.CopyFrom(root, key, key2, 0, nullptr) != 0;
    source.Disassociate();
    root.Disassociate();
    return copied ? 0 : 10;
}

DBError DBFileUser::DownloadList(const HBAbstractKey& anchor, const HBPosition& list, const HBAbstractKey& key,
                                 HBPosition& target) const {
    if (!mFile || !GetDatabaseStorage()) return DBError::kFileMissing;
    if (mFile->IsHosted()) return RCDownloadList::Call(*this, anchor, list, key, target, true);
    if (!target.GetFilePtr() || !target.IsValid()) return DBError::kFileMissing;

    std::unique_ptr<DBLock> lock;
    DBError error = DBLockManager::Get().Lock(DBLockManager::kDownloadLock, *this, anchor, 0, nullptr, lock);
    if (error != 0) return error;
    HBPosition root;
    const bool rooted = root.SetAnchorToRoot(GetDatabaseStorage());
    HBPosition source(root);
    if (rooted && (anchor.IsEmpty() || source.GetAnchor(root, anchor))) {
        HBPosition walk(list);
        walk.GetBegin();
        HBKey<HBAbstractKey::kMaxLength> entry{std::in_place, 0};
        NullBlobProxy nothing;
        while (error == 0 && walk.GetNext(entry, nothing) != HBPosition::kNoEntry) {
            if (source.Get(entry) == HBPosition::kNoEntry) continue;
            HBKey<HBAbstractKey::kMaxLength> destination{std::in_place, 0};
            if (!destination.Concat(key, entry)) continue;
            if (target.CopyFrom(source, entry, destination, 0, nullptr) == 0) error = DBError::kFileIOError;
        }
        walk.Disassociate();
    }
    source.Disassociate();
    root.Disassociate();
    if (lock) DBLockManager::Get().Unlock(*lock, 0);
    return error;
}

DBError DBFileUser::Upload(const HBAbstractKey& key, const HBAbstractKey& key2) const {
    HBFile* storage = GetDatabaseStorage();
    if (!mFile || !storage || mFile->IsReadOnly() || storage->mReadOnly) return kFileNotWritable;
    HBPosition cache;
    if (!AnchorAtCacheRoot(cache)) return DBError::kFileMissing;
    if (mFile->IsHosted() && cache.Get(key) == HBPosition::kNode) {
        cache.Disassociate();
        return RCUploadWithLock::Call(*this, key, key2);
    }
    std::unique_ptr<DBLock> lock;
    DBError error = DBLockManager::Get().Lock(DBLockManager::kExclusiveEdit, *this, key2,
                                              DBLockManager::kWaitForever, nullptr, lock);
    if (error == 0) {
        HBPosition root;
        if (!root.SetAnchorToRoot(storage)) {
            error = DBError::kFileMissing;
        } else if (cache.Get(key) == HBPosition::kNoEntry) {
            if (root.Get(key2) != HBPosition::kNoEntry && !root.Delete(key2)) error = DBError::kFileIOError;
        } else if (root.CopyFrom(cache, key, key2, 0, nullptr) == 0) {
            error = DBError::kFileIOError;
        }
        root.Disassociate();
        if (lock) {
            const DBError released = DBLockManager::Get().Unlock(*lock, kAnnounceChange);
            if (error == 0) error = released;
        }
    }
    cache.Disassociate();
    return error;
}

}  // namespace Quarn
