// The editing side of the record cursor: whether the current record may be changed or
// deleted, opening it in a transaction under its record lock, writing one field value
// into the transaction's copy of the record, and giving the lock back.
//
// Edits never touch the database file: a record opened in a transaction is read from and
// written to its copy in the file user's temporary file, and the transaction's commit
// makes the changes permanent.
#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "DBEngine/Cursors/DBEntryWrites.h"
#include "DBEngine/Cursors/DBPendingCalculations.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Locks/DBLockError.h"
#include "DBEngine/Locks/DBLockManager.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Schema/DBAccess.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Sets/DBRelatedSet.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "DBEngine/Values/DBBinaryData.h"
#include "DBEngine/Values/DBData.h"
#include "DBEngine/Values/DBDataBytes.h"
#include "HBAM/Cache/EngineEventMsg.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBBigValue.h"
#include "HBAM/Positions/HBEntryCache.h"
#include "Support/Files/FreeSpaceProbe.h"
#include "Support/Runtime/BlobProxy.h"
#include "Support/Runtime/Debug.h"

namespace Quarn {

namespace {

constexpr int kReadOnlyFile = 6;
constexpr int kInvalidCommand = 5;
constexpr int kInvalidRepetition = 111;
constexpr int kCannotModifyField = 201;
constexpr int kRecordLocked = 301;
constexpr int kDiskFull = 809;
constexpr int kWriteFailed = 20410;  // input or output error
constexpr long kEventLowDiskSpace = 33;
constexpr unsigned kDebugCategoryFiles = 10;
constexpr unsigned long kChangeFieldData = 0x1200;

// The ids of records whose locks are named by their holder: an open-addressed set, so
// that a cascade's million locks cost no allocation each.
class RecordIdSet {
public:
    // False when the id was there already.
    bool Insert(uint64_t id) {
        if ((mUsed + 1) * 4 > mSlots.size() * 3) Grow();
        const uint64_t stored = id + 2;
        size_t at = Home(id), free = mSlots.size();
        for (;; at = (at + 1) & (mSlots.size() - 1)) {
            if (mSlots[at] == stored) return false;
            if (mSlots[at] == kRemoved && free == mSlots.size()) free = at;
            if (mSlots[at] == kEmpty) break;
        }
        if (free == mSlots.size()) {
            free = at;
            ++mUsed;
        }
        mSlots[free] = stored;
        ++mLive;
        return true;
    }
    bool Erase(uint64_t id) {
        if (mLive == 0) return false;
        for (size_t at = Home(id);; at = (at + 1) & (mSlots.size() - 1)) {
            if (mSlots[at] == kEmpty) return false;
            if (mSlots[at] == id + 2) {
                mSlots[at] = kRemoved;
                --mLive;
                return true;
            }
        }
    }
    bool Empty() const { return mLive == 0; }
    // Asks for the id's home slot ahead of its insertion: a run's ids land far apart.
    void Prefetch(uint64_t id) const {
        if (!mSlots.empty()) __builtin_prefetch(&mSlots[Home(id)], 1);
    }
    template <class Each>
    void ForEach(Each&& each) const {
        for (uint64_t stored : mSlots)
            if (stored > kRemoved) each(stored - 2);
    }

private:
    static constexpr uint64_t kEmpty = 0, kRemoved = 1;
    size_t Home(uint64_t id) const {
        return size_t((id * 0x9E3779B97F4A7C15ull) >> 20) & (mSlots.size() - 1);
    }
    void Grow() {
        std::vector<uint64_t> old;
        old.swap(mSlots);
        mSlots.assign(std::max<size_t>(64, mLive * 4 > old.size() ? old.size() * 2 : old.size()), kEmpty);
        mUsed = mLive = 0;
        for (uint64_t stored : old)
            if (stored > kRemoved) (void)Insert(stored - 2);
    }
    std::vector<uint64_t> mSlots;
    size_t mUsed = 0, mLive = 0;
};

// The record locks OpenRow and LockRow took, held until ReleaseRow or the transaction's end
// gives them back: a lock outlives the cursor that took it. Kept per transaction and file
// user, by key path: as the lock manager's handle, or, for an edit lock LockRow took as the
// file user under the transaction, as the record's id below its table's KItems, given back
// by a handle naming that holder (a cascade holds a lock for each of a million records).
class RowLockList {
public:
    void Keep(uint32_t transaction, const DBFileUser& fileUser, const HBAbstractKey& path,
              std::unique_ptr<DBLock> lock) {
        std::vector<std::string> replaced;
        std::unique_ptr<DBLock> handle;
        const std::string key = Bytes(path);
        {
            std::lock_guard<std::mutex> hold(mMutex);
            Holder& holder = Make(transaction, fileUser);
            std::unique_ptr<DBLock>& slot = holder.mLocks[key];
            handle = std::move(slot);
            slot = std::move(lock);
            if (EraseNamed(holder, path)) replaced.push_back(key);
        }
        // A second grant of the same path stands for one lock: the first is given back.
        if (handle) DBLockManager::Get().Unlock(*handle, 0);
        for (const std::string& named : replaced) UnlockNamed(transaction, fileUser, named, 0);
    }
    // The edit locks of the records at the ids below the table's KItems, named by their
    // holder, under one hold.
    void KeepNamed(uint32_t transaction, const DBFileUser& fileUser, const HBAbstractKey& items,
                   const HBSerialKey<9>* rids, size_t count) {
        std::vector<std::string> replaced;
        std::vector<std::unique_ptr<DBLock>> handles;
        {
            std::lock_guard<std::mutex> hold(mMutex);
            Holder& holder = Make(transaction, fileUser);
            const std::string prefix = Bytes(items);
            RecordIdSet* ids = nullptr;
            for (Named& named : holder.mNamed)
                if (named.mPrefix == prefix) ids = &named.mIds;
            // The record's path, made only where a lock kept by path may stand for it.
            const auto pathOf = [&prefix](const HBSerialKey<9>& rid) {
                std::string path = prefix;
                path.append(reinterpret_cast<const char*>(rid.Bytes()) + 1, rid.Length());
                path[0] = char(prefix.size() - 1 + rid.Length());
                return path;
            };
            // Each id is read kAhead records before its turn, and its home slot asked for then.
            constexpr size_t kAhead = 8;
            struct Read {
                bool mPlain = false;
                uint64_t mId = 0;
            };
            std::array<Read, kAhead> reads;
            const auto read = [&](size_t at) {
                Read& slot = reads[at % kAhead];
                slot.mPlain = IdOf(rids[at], slot.mId);
                if (slot.mPlain && ids) ids->Prefetch(slot.mId);
            };
            for (size_t n = 0; n < std::min(count, kAhead); ++n) read(n);
            for (size_t n = 0; n < count; ++n) {
                const HBSerialKey<9>& rid = rids[n];
                const Read current = reads[n % kAhead];
                if (n + kAhead < count) read(n + kAhead);
                const uint64_t id = current.mId;
                if (!current.mPlain) {
                    // Not a plain id: kept by path, as a lock without a handle.
                    const std::string path = pathOf(rid);
                    std::unique_ptr<DBLock>& slot = holder.mLocks[path];
                    if (slot) handles.push_back(std::move(slot));
                    slot = std::make_unique<DBLock>(fileUser, PathKey(path), DBLockManager::kSharedEdit,
                                                    DBLockUser(fileUser, transaction));
                    continue;
                }
                if (!holder.mLocks.empty()) {
                    auto found = holder.mLocks.find(pathOf(rid));
                    if (found != holder.mLocks.end()) {
                        if (found->second) handles.push_back(std::move(found->second));
                        holder.mLocks.erase(found);
                    }
                }
                if (!ids) {
                    holder.mNamed.push_back(Named{prefix, {}});
                    ids = &holder.mNamed.back().mIds;
                }
                if (!ids->Insert(id)) replaced.push_back(pathOf(rid));
            }
        }
        for (auto& handle : handles) DBLockManager::Get().Unlock(*handle, 0);
        for (const std::string& path : replaced) UnlockNamed(transaction, fileUser, path, 0);
    }
    void Release(uint32_t transaction, const DBFileUser& fileUser, const HBAbstractKey& path, unsigned long flags) {
        std::unique_ptr<DBLock> handle;
        bool named = false;
        {
            std::lock_guard<std::mutex> hold(mMutex);
            Holder* holder = Find(transaction, &fileUser);
            if (!holder) return;
            auto found = holder->mLocks.find(Bytes(path));
            if (found != holder->mLocks.end()) {
                handle = std::move(found->second);
                holder->mLocks.erase(found);
            } else {
                named = EraseNamed(*holder, path);
            }
            if (holder->Empty()) Drop(holder);
        }
        if (handle) DBLockManager::Get().Unlock(*handle, flags);
        if (named) UnlockNamed(transaction, fileUser, Bytes(path), flags);
    }
    // Every lock of the transaction, or only those on the file user's file.
    void ReleaseAll(uint32_t transaction, unsigned long flags, const DBFileUser* fileUser = nullptr) {
        std::vector<std::unique_ptr<Holder>> taken = Take(transaction, fileUser);
        // Unlocked outside the mutex, since the lock manager may call back; by file user,
        // then in key order.
        for (const std::unique_ptr<Holder>& holder : taken) {
            std::vector<std::pair<std::string, std::unique_ptr<DBLock>>> locks;
            for (auto& [path, handle] : holder->mLocks) locks.emplace_back(path, std::move(handle));
            for (const Named& named : holder->mNamed)
                named.mIds.ForEach([&](uint64_t id) {
                    const HBSerialKey<9> rid(id);
                    std::string path = named.mPrefix;
                    path.append(reinterpret_cast<const char*>(rid.Bytes()) + 1, rid.Length());
                    path[0] = char(named.mPrefix.size() - 1 + rid.Length());
                    locks.emplace_back(std::move(path), nullptr);
                });
            std::sort(locks.begin(), locks.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
            for (auto& [path, handle] : locks) {
                if (handle)
                    DBLockManager::Get().Unlock(*handle, flags);
                else
                    UnlockNamed(transaction, *holder->mFileUser, path, flags);
            }
        }
    }
    void Forget(uint32_t transaction, const DBFileUser& fileUser, const HBAbstractKey& path) {
        std::lock_guard<std::mutex> hold(mMutex);
        Holder* holder = Find(transaction, &fileUser);
        if (!holder) return;
        if (holder->mLocks.erase(Bytes(path)) == 0) (void)EraseNamed(*holder, path);
        if (holder->Empty()) Drop(holder);
    }
    // Drops the transaction's locks without unlocking: its commit gave the locks back
    // itself, each with its change.
    void ForgetAll(uint32_t transaction, const DBFileUser* fileUser = nullptr) { (void)Take(transaction, fileUser); }

private:
    struct Named {
        std::string mPrefix;  // the table's KItems path, count byte first
        RecordIdSet mIds;
    };
    struct Holder {
        uint32_t mTransaction;
        const DBFileUser* mFileUser;
        std::unordered_map<std::string, std::unique_ptr<DBLock>> mLocks;
        std::vector<Named> mNamed;
        bool Empty() const {
            if (!mLocks.empty()) return false;
            for (const Named& named : mNamed)
                if (!named.mIds.Empty()) return false;
            return true;
        }
    };

    // A plain record id: the serial key of its value.
    static bool IdOf(const HBSerialKey<9>& rid, uint64_t& id) {
        if (!rid.IsValidSerialKey()) return false;
        id = rid.GetSerialKeyValue();
        return id < ~uint64_t(0) - 2 && HBSerialKey<9>(id) == rid;
    }
    // Takes a named lock at path out; false when there is none.
    static bool EraseNamed(Holder& holder, const HBAbstractKey& path) {
        if (holder.mNamed.empty() || path.SubKeyCount() < 2) return false;
        HBKey<HBAbstractKey::kMaxLength> prefix{std::in_place, 0};
        prefix = path;
        prefix.TruncateLast();
        HBSerialKey<9> rid{std::in_place, 0};
        if (path.Length() - prefix.Length() > 9) return false;
        std::memcpy(rid.Bytes() + 1, path.Bytes() + 1 + prefix.Length(), size_t(path.Length() - prefix.Length()));
        rid.Bytes()[0] = static_cast<unsigned char>(path.Length() - prefix.Length());
        uint64_t id = 0;
        if (!IdOf(rid, id)) return false;
        const std::string bytes = Bytes(prefix);
        for (Named& named : holder.mNamed)
            if (named.mPrefix == bytes) return named.mIds.Erase(id);
        return false;
    }
    Holder& Make(uint32_t transaction, const DBFileUser& fileUser) {
        if (Holder* holder = Find(transaction, &fileUser)) return *holder;
        mHolders.push_back(std::make_unique<Holder>());
        Holder& holder = *mHolders.back();
        holder.mTransaction = transaction;
        holder.mFileUser = &fileUser;
        return holder;
    }
    // A holder without locks leaves the list: a transaction may end without asking.
    void Drop(const Holder* holder) {
        mHolders.erase(std::find_if(mHolders.begin(), mHolders.end(),
                                    [holder](const std::unique_ptr<Holder>& h) { return h.get() == holder; }));
    }
    Holder* Find(uint32_t transaction, const DBFileUser* fileUser) {
        for (const std::unique_ptr<Holder>& holder : mHolders)
            if (holder->mTransaction == transaction && holder->mFileUser == fileUser) return holder.get();
        return nullptr;
    }
    // The transaction's holders (of one file user only when given), out of the list, in
    // the order of their file users.
    std::vector<std::unique_ptr<Holder>> Take(uint32_t transaction, const DBFileUser* fileUser) {
        std::vector<std::unique_ptr<Holder>> taken;
        {
            std::lock_guard<std::mutex> hold(mMutex);
            for (auto at = mHolders.begin(); at != mHolders.end();) {
                if ((*at)->mTransaction == transaction && (!fileUser || (*at)->mFileUser == fileUser)) {
                    taken.push_back(std::move(*at));
                    at = mHolders.erase(at);
                } else {
                    ++at;
                }
            }
        }
        std::sort(taken.begin(), taken.end(),
                  [](const auto& a, const auto& b) { return uintptr_t(a->mFileUser) < uintptr_t(b->mFileUser); });
        return taken;
    }
    static HBKey<HBAbstractKey::kMaxLength> PathKey(const std::string& bytes) {
        HBKey<HBAbstractKey::kMaxLength> key{std::in_place, 0};
        std::memcpy(key.Bytes(), bytes.data(), std::min(bytes.size(), size_t(HBAbstractKey::kMaxLength) + 1));
        return key;
    }
    // Gives back an edit lock named by its holder.
    static void UnlockNamed(uint32_t transaction, const DBFileUser& fileUser, const std::string& path,
                            unsigned long flags) {
        DBLock named(fileUser, PathKey(path), DBLockManager::kSharedEdit, DBLockUser(fileUser, transaction));
        DBLockManager::Get().Unlock(named, flags);
    }
    static std::string Bytes(const HBAbstractKey& key) {
        return std::string(reinterpret_cast<const char*>(key.Bytes()), size_t(key.Length()) + 1);
    }
    std::mutex mMutex;
    std::vector<std::unique_ptr<Holder>> mHolders;  // a few: one per transaction and file user
};

RowLockList& RowLocks() {
    static RowLockList* list = new RowLockList;  // never destroyed: locks may be given back at exit
    return *list;
}

// The file user whose database file holds the cursor's records.
const DBFileUser* OwnerOf(const DBCursor& cursor) {
    if (const DBTableProxy* proxy = cursor.GetTableProxy()) return &proxy->GetFileUser();
    return cursor.GetRowSet() ? cursor.GetRowSet()->GetFileUser() : nullptr;
}

// A value whose stored form is one short plain entry, written over an entry that is a
// plain value or none: its bytes are put as the text stream would put them, and the
// record's copy of its entries (when current) takes them, so that the next read of the
// field answers from the copy instead of searching the record again. kNotTaken when the
// value or the entry it replaces is anything else; the caller then saves as usual.
constexpr int kNotTaken = -1;
// Values this long or longer go through the stream: shorter than any file's big-value
// threshold, so that no reused stream of another file would have split them.
constexpr uint32_t kPlainLimit = 128;
int PutPlainValue(const DBFileUser& owner, HBPosition& position, const HBAbstractKey& key, DBData& data,
                  DBDataType type, HBEntryCache* entries) {
    // Local files only: a hosted position is written as ever, with no look first.
    if (!position.IsValid(true)) return kNotTaken;
    thread_local std::string bytes;
    const uint32_t limit = std::min(HBBigValue::ChunkLimit(position), kPlainLimit);
    if (!EncodeStoredBytes(data, owner, type, limit, bytes) || bytes.empty()) return kNotTaken;
    int found = HBEntryCache::kAsk;
    if (entries) {
        const unsigned char* held = nullptr;
        uint32_t length = 0;
        found = entries->View(position, key, held, length);
    }
    bool stored = false;
    bool written = false;
    if (found == HBEntryCache::kAsk) {
        // Looked at and written in one search of the record: a missing entry or a value
        // takes the bytes; a node (a big value) is left to the way that replaces it.
        const HBFile* file = position.GetFilePtr();
        if (file && bytes.size() <= HBPosition::BigValueThreshold(*file)) {
            DBPlainValueWrite write(bytes.data(), uint32_t(bytes.size()));
            stored = position.Transform(key, write);
            written = write.Asked();
            if (written) found = HBPosition::kValue;
        }
    }
    if (found == HBEntryCache::kAsk) {
        NullBlobProxy nothing;
        found = position.Peek(key, nothing);
    }
    if (found != HBPosition::kValue && found != HBPosition::kNoEntry) return kNotTaken;
    if (!written) stored = position.Put(key, bytes.data(), uint32_t(bytes.size()));
    if (entries) {
        if (stored) entries->WroteValue(position, key, reinterpret_cast<const unsigned char*>(bytes.data()),
                                        uint32_t(bytes.size()));
        else entries->Forget();
    }
    return stored ? 0 : kWriteFailed;
}

// Reports a temporary volume too full to take the copies of edited records.
void ReportLowSpace(const DBFileUser& fileUser, const HBFile& temp, uint64_t freeKB) {
    if (gDebugger.IsPrintable(kDebugCategoryFiles)) {
        const HBFile* database = fileUser.GetDatabaseStorage();
        const std::string name =
            database ? database->GetUniversalPath().mName.ConvertToPlatformString() : std::string();
        DebugStreamMsg* message = new DebugStreamMsg;
        message->mStream << gDebugger.MessagePrefix().ConvertToPlatformString()
                         << "OpenRow kDiskFull ERROR: lock failed due to low temp disk space " << freeKB
                         << " KB, database " << name << ", temp file "
                         << temp.GetUniversalPath().GetUserEntryFormat().ConvertToPlatformString() << '\n';
        gDebugger.Out(message);
    }
    EngineEventSender::Send(kEventLowDiskSpace, temp, static_cast<unsigned long>(freeKB), 0xFFFFFFFFul, 0);
}

// A lock conflict as the caller sees it: the record is in use (301). The conflict's
// details stay with the error.
DBError RecordLocked(const DBError& conflict, const DBFileUser& fileUser, const DBTransaction& transaction,
                     const HBAbstractKey& keyPath) {
    DBError locked(kRecordLocked);
    DBLockError info(kRecordLocked);
    if (!info.Retrieve(conflict)) {
        info.mLockType = DBLockManager::kSharedEdit;
        info.mPath = keyPath;
    }
    info.mCode = kRecordLocked;
    info.mSession = fileUser.GetSession() ? fileUser.GetSession()->GetID() : 0;
    info.mTransaction = transaction.GetId();
    locked.Set(info);
    return locked;
}

// The record's modification count in the database file of a local file: KBegin when it
// has none, KNull when it cannot be read.
HBSerialKey<9> StoredModCount(const DBFileUser& fileUser, const HBAbstractKey& keyPath) {
    HBFile* database = fileUser.GetDatabaseStorage();
    HBPosition root, record;
    if (!database || !root.SetAnchorToRoot(database) || !record.GetAnchor(root, keyPath))
        return DBRow::MakeKey(KNull);
    HBSerialKey<9> count;
    if (record.Get(KModCount, count, 10) == HBPosition::kNoEntry) return DBRow::MakeKey(KBegin);
    return count.IsValidSerialKey() ? count : DBRow::MakeKey(KNull);
}

// Stores a container value in place of the record's own (no copy of it kept by the
// transaction). The old value's library member is lowered only once the new value is
// stored, so that a failed store leaves the record on a member whose count still covers
// it; the old value is set aside to be found then. A value bound to the very member the
// record holds is not written at all. lowerError receives a failed count change.
DBError StoreContainer(const DBCursor& cursor, HBPosition& position, const HBAbstractKey& key, DBData& data,
                       const DBField& field, DBError& lowerError) {
    const DBFileUser& owner = field.GetFieldCatalog().GetFileUser();
    HBTempPosition aside(position.GetFilePtr());
    const bool hadValue = aside.IsValid() && aside.CopyFrom(position, key, key, 0, nullptr) != 0;
    if (hadValue) {
        DBData old;
        (void)old.Load(owner, aside, key, kDBContainer, 0xFFFF, field.GetTableKey());
        const DBBinaryData* stored = old.GetBinaryData();
        const DBBinaryData* incoming = data.GetBinaryData();
        if (stored && incoming && !(stored->GetLibraryKey() == KUnknown) &&
            incoming->GetLibraryKey() == stored->GetLibraryKey() && incoming->GetFileUser() == stored->GetFileUser() &&
            incoming->GetTableKey() == stored->GetTableKey())
            return 0;
    }
    if (DBError error = data.Save(owner, position, key, kDBContainer, field.GetTableKey()); error != 0) return error;
    if (hadValue) {
        bool store = true;
        lowerError = cursor.DecrementLibraryRefIfNeeded(aside, key, nullptr, store);
    }
    return 0;
}

}  // namespace

// ---- permissions ----

bool DBRecordCursor::IsWriteable() const {
    const DBFileUser* fileUser = OwnerOf(*this);
    const bool writable = !IsReadOnlyFile();
    if (fileUser && fileUser->HasGlobalAccess()) return writable;
    KeepCachedAccessUnder(fileUser);
    if ((mAccessFlags & (kCursorNoRecordAccessCheck | kCursorWriteChecked)) != 0)
        return (mAccessFlags & (kCursorNoRecordAccessCheck | kCursorWriteAllowed)) != 0;
    bool allowed = false;
    if (writable && IsReadable()) {
        const DBTableProxy* proxy = GetTableProxy();
        const RefCountedObjPtr<DBAccess> access = proxy ? proxy->GetTableAccess() : RefCountedObjPtr<DBAccess>();
        allowed = access && access->HasRowAccess(DBAccess::kEdit, this);
    }
    mAccessFlags = short(mAccessFlags | (allowed ? kCursorWriteChecked | kCursorWriteAllowed : kCursorWriteChecked));
    return allowed;
}

bool DBRecordCursor::IsDeleteable() const {
    if ((mAccessFlags & kCursorNoRecordAccessCheck) != 0) return true;
    const DBTableProxy* proxy = GetTableProxy();
    const RefCountedObjPtr<DBAccess> access = proxy ? proxy->GetTableAccess() : RefCountedObjPtr<DBAccess>();
    return access && access->HasRowAccess(DBAccess::kDelete, this);
}

// ---- opening and releasing ----

DBError DBRecordCursor::OpenRow(DBTransaction& transaction) const {
    const DBTransaction::RowState state = transaction.GetRowState(*this);
    if (state == DBTransaction::kRowStateDeleted) return DBError::kRecordMissing;

    const DBFileUser* fileUser = OwnerOf(*this);
    if (!fileUser) return DBError::kFileMissing;
    // The edited copy goes to the temporary file: refuse before writing into a volume
    // that cannot take it.
    if (const HBFile* temp = fileUser->GetTempFile()) {
        const int64_t space = FreeSpaceProbe::OnVolumeOf(*temp);
        if (space < DBSession::sMinDiskSpaceForWrites) {
            ReportLowSpace(*fileUser, *temp, space < 0 ? 0 : uint64_t(space) >> 10);
            return kDiskFull;
        }
    }

    if (state == DBTransaction::kRowStateNew || state == DBTransaction::kRowStateOpen) {
        const DBError error = SetupRowPos(false, false);
        if (!fileUser->HasGlobalAccess()) {
            KeepCachedAccessUnder(fileUser);
            mAccessFlags = short(mAccessFlags | kCursorAccessCache);
        }
        return error;
    }

    if (!fileUser->IsAvailable()) return DBError::kFileMissing;
    if (IsReadOnlyFile()) return kReadOnlyFile;

    if (!transaction.IsLocking(*this)) {
        if (!IsWriteable()) return DBError::kNoRecordAccess;
        if (DBError error = SetupRowPos(false, false); error != 0) return error;
        // Without record locks, another open transaction of the session holding the
        // record is the only conflict there can be.
        HBKey<HBAbstractKey::kMaxLength> areaKey;
        DBTransaction::MakeAreaKey(*fileUser, GetKeyPath(), areaKey);
        if (fileUser->GetSession() && DBTransaction::IsHeld(*fileUser->GetSession(), areaKey)) {
            DBError error(kRecordLocked);
            DBLockError info(kRecordLocked);
            info.mLockType = DBLockManager::kSharedEdit;
            info.mSession = fileUser->GetSession()->GetID();
            info.mTransaction = transaction.GetId();
            info.mPath = GetKeyPath();
            info.mSameSession = true;
            error.Set(info);
            return error;
        }
        // No lock reports the count here: a local file's record tells it, so that a copy
        // older than a change written straight into the file is read again as under a lock.
        // Records the file does not hold (temporary tables, external sources) keep theirs,
        // and a cursor that edits the file's record itself has no copy.
        if (const DBFile* file = fileUser->GetDatabaseFile();
            file && !file->IsHosted() && (mAccessFlags & (kCursorTempFileOnly | kCursorDirectFileAccess)) == 0) {
            const DBTableProxy* proxy = GetTableProxy();
            if (!(proxy && proxy->GetForeignDataSource())) {
                if (DBError error = UpdateRowPosFromFile(*fileUser); error != 0) return error;
            }
        }
        transaction.AddRow(*this, DBTransaction::kRowStateOpen, true);
        return 0;
    }

    // The lock reports the record's modification count in the file, by which a stale
    // copy in the temporary file is dropped and read again. A local file's record tells
    // it itself, read under the lock only when there is a copy to compare: mostly there
    // is none, and the record is copied as it stands.
    const DBFile* database = fileUser->GetDatabaseFile();
    const bool local = database && !database->IsHosted();
    HBKey<HBAbstractKey::kMaxLength> reported{std::in_place, 0};
    std::unique_ptr<DBLock> lock;
    // Held under the transaction, so that its commit and its kill-all reach the lock.
    DBError error = DBLockManager::Get().LockWithCount(DBLockManager::kSharedEdit,
                                                       DBLockUser(*fileUser, transaction.GetId()), GetKeyPath(),
                                                       DBLockManager::kWaitForever, local ? nullptr : &reported, lock);
    if (error == 0 && !lock) error = DBLockManager::kStopped;  // a grant without a handle holds nothing
    if (error == DBLockManager::kConflict) return RecordLocked(error, *fileUser, transaction, GetKeyPath());
    if (error != 0) return error;
    lock->mTransaction = transaction.GetId();

    HBSerialKey<9> modCount = DBRow::MakeKey(KNull);
    mRowEditLocked = true;
    if (reported.Length() > 0) {
        modCount = reported;
        if (!modCount.IsValidSerialKey()) modCount = KNull;
        error = UpdateRowPos(modCount);
    } else if (local) {
        // A local file's record tells the count (as does one whose lock manager reports none).
        error = UpdateRowPosFromFile(*fileUser);
    } else {
        error = UpdateRowPos(modCount);
    }
    mRowEditLocked = false;
    if (error == 0 && !IsWriteable()) error = DBError::kNoRecordAccess;
    if (error != 0) {
        DBLockManager::Get().Unlock(*lock, 0);
        return error;
    }
    transaction.AddRow(*this, DBTransaction::kRowStateOpen, true);
    RowLocks().Keep(transaction.GetId(), *fileUser, GetKeyPath(), std::move(lock));
    return 0;
}

DBError DBRecordCursor::UpdateRowPosFromFile(const DBFileUser& fileUser) const {
    mRowPosFetched = false;
    if (DBError error = SetupRowPos(false, false); error != 0) return error;
    if (mRowPosFetched) return 0;
    const HBSerialKey<9> modCount = StoredModCount(fileUser, GetKeyPath());
    // A record the file cannot tell of keeps the copy there is.
    if (modCount == KNull) return 0;
    return UpdateRowPos(modCount);
}

DBError DBRecordCursor::LockRow(const DBTransaction& transaction) const {
    const DBFileUser* fileUser = OwnerOf(*this);
    if (!fileUser) return DBError::kFileMissing;
    std::unique_ptr<DBLock> lock;
    DBError error = DBLockManager::Get().LockWithCount(DBLockManager::kSharedEdit,
                                                       DBLockUser(*fileUser, transaction.GetId()), GetKeyPath(),
                                                       DBLockManager::kWaitForever, nullptr, lock);
    if (error == 0 && !lock) error = DBLockManager::kStopped;
    if (error == DBLockManager::kConflict) return RecordLocked(error, *fileUser, transaction, GetKeyPath());
    if (error != 0) return error;
    // Named by its holder from now on: the handle goes at once.
    HBKey<HBAbstractKey::kMaxLength> items{std::in_place, 0};
    items = GetKeyPath();
    items.TruncateLast();
    RowLocks().KeepNamed(transaction.GetId(), *fileUser, items, &mRow.mKey, 1);
    return 0;
}

DBError DBRecordCursor::LockRows(const DBTransaction& transaction, const std::vector<HBSerialKey<9>>& rids,
                                 size_t& locked) const {
    locked = 0;
    const DBFileUser* fileUser = OwnerOf(*this);
    if (!fileUser) return DBError::kFileMissing;
    HBKey<HBAbstractKey::kMaxLength> items{std::in_place, 0};
    items = GetKeyPath();
    items.TruncateLast();
    const DBLockUser holder(*fileUser, transaction.GetId());
    const DBError error = DBLockManager::Get().LockEach(DBLockManager::kSharedEdit, holder, items, rids.data(),
                                                        rids.size(), DBLockManager::kWaitForever, locked);
    // The granted ones are named by their holder from now on.
    RowLocks().KeepNamed(transaction.GetId(), *fileUser, items, rids.data(), locked);
    if (error == DBLockManager::kConflict) {
        HBKey<HBAbstractKey::kMaxLength> path{std::in_place, 0};
        path = items;
        path.Append(rids[locked]);
        return RecordLocked(error, *fileUser, transaction, path);
    }
    return error;
}

void DBRecordCursor::ReleaseRowLocks(const DBTransaction& transaction, unsigned long lockFlags) {
    RowLocks().ReleaseAll(transaction.GetId(), lockFlags);
}

void DBRecordCursor::ReleaseRowLocks(const DBTransaction& transaction, const DBFileUser& fileUser,
                                     unsigned long lockFlags) {
    RowLocks().ReleaseAll(transaction.GetId(), lockFlags, &fileUser);
}

void DBRecordCursor::ForgetRowLocks(const DBTransaction& transaction) { RowLocks().ForgetAll(transaction.GetId()); }

void DBRecordCursor::ForgetRowLocks(const DBTransaction& transaction, const DBFileUser& fileUser) {
    RowLocks().ForgetAll(transaction.GetId(), &fileUser);
}

void DBRecordCursor::ForgetRowLock(const DBTransaction& transaction, const DBFileUser& fileUser,
                                   const HBAbstractKey& path) {
    RowLocks().Forget(transaction.GetId(), fileUser, path);
}

void DBRecordCursor::KeepRowLock(const DBTransaction& transaction, const DBFileUser& fileUser,
                                 const HBAbstractKey& path, std::unique_ptr<DBLock> lock) {
    if (!lock) return;
    lock->mTransaction = transaction.GetId();
    RowLocks().Keep(transaction.GetId(), fileUser, path, std::move(lock));
}

void DBRecordCursor::ReleaseRow(DBTransaction& transaction, unsigned long lockFlags) const {
    if (!transaction.IsLocking(*this)) return;
    const DBFileUser* fileUser = OwnerOf(*this);
    if (fileUser) RowLocks().Release(transaction.GetId(), *fileUser, GetKeyPath(), lockFlags);
}

// ---- writing ----

DBError DBRecordCursor::PutData(DBTransaction& transaction, DBData& data, const DBFieldSpec& spec,
                                const DBField& field, InteractiveErrorHandler* handler, bool dataEntry) const {
    if (!IsSameTableAlias(spec, field)) {
        // The field lives in another record: the first related one, or the table's
        // global-fields record. A cursor that still cannot hold the field is refused
        // rather than routed again.
        if (!field.IsGlobal()) {
            DBRelatedSetPtr related;
            if (DBError error = related.Reset(*this, spec.GetTableKey(), nullptr, nullptr, 0); error != 0)
                return error;
            DBRecordCursor first(related);
            first.Get(1);
            if (!first.IsSameTableAlias(spec, field)) return DBError::kTableMissing;
            return first.PutData(transaction, data, spec, field, handler, dataEntry);
        }
        DBRecordCursor globals(field.GetFieldCatalog().GetFileUser(), field.GetTableKey(), DBRow::MakeKey(KBegin));
        if (!globals.IsSameTableAlias(spec, field)) return DBError::kTableMissing;
        return globals.PutData(transaction, data, spec, field, handler, dataEntry);
    }

    if (field.GetAccessLevel() != 3 || field.GetFieldType() != DBField::kNormal) {
        if (DBError error = GetAccessError(kCannotModifyField, &field); error != 0) return error;
        // A calculation written here is not entered over later.
        if (const DBTableProxy* owner = GetTableProxy()) PendingCalculations::BringCurrent(&owner->GetFileUser());
    }
    const bool global = field.IsGlobal();
    if (mRowSet && mRowSet->GetError() != 0 && !global) return mRowSet->GetError();
    // Repetitions count from 1; a field spec read from elsewhere may carry any number.
    if (spec.GetRepetition() < 1 || spec.GetRepetition() > field.GetMaxRepetitions()) return kInvalidRepetition;
    if (field.IsUnstored()) return kInvalidCommand;

    const DBDataType type = field.GetDataType();
    HBKey<HBAbstractKey::kMaxLength> repetitionKey;
    spec.GetFieldRepetitionKey(repetitionKey);
    const DBTableProxy* proxy = GetTableProxy();

    DBError error = 0;
    DBError lowerError = 0;
    bool created = false;
    bool keptCopy = false;
    HBPosition globalsPos;
    HBPosition* position = nullptr;
    HBSerialKey<9> rid = mRow.mKey;
    if (!global) {
        if (proxy) PendingCalculations::BringCurrentBeforeWrite(transaction, *this, &proxy->GetFileUser());
        if (mRow.mKey == KBegin || mRow.mKey == KEnd) {
            if (!CanCreateRelated()) return DBError::kRecordMissing;
            // Creating moves the cursor onto the new record: the one change a write makes
            // to the cursor itself.
            error = const_cast<DBRecordCursor*>(this)->Create(transaction, nullptr, false);
            created = error == 0;
        } else {
            mWriteWitness = data.WrittenThrough();
            error = OpenRow(transaction);
            mWriteWitness = nullptr;
        }
        if (error == 0) {
            position = GetRowPos();
            rid = mRow.mKey;
            if (!position) error = DBError::kRecordMissing;
            else keptCopy = transaction.ModifyRow(*this, *position, repetitionKey, type == kDBContainer);
        }
    } else if (!proxy) {
        error = DBError::kTableMissing;
    } else {
        error = proxy->GetGlobalRowPos(globalsPos);
        position = &globalsPos;
        // The session's global values reach the file when the table's global record is
        // uploaded, which sends only a record marked changed.
        if (error == 0) proxy->SetGlobalChanged();
    }

    if (error == 0) error = ValidateData(transaction, data, field, spec, handler, dataEntry);

    if (error == 0) {
        const DBFileUser& owner = field.GetFieldCatalog().GetFileUser();
        if (type == kDBContainer && !keptCopy) {
            error = StoreContainer(*this, *position, repetitionKey, data, field, lowerError);
        } else {
            // The record's copy of its entries is brought along past this write rather
            // than read again whole by the next read: the write goes into this one entry
            // of the record, which is this transaction's to change.
            HBEntryCache* entries = !global && mEntryCache && mEntryCache->Current(*position) ? mEntryCache.get()
                                                                                           : nullptr;
            const int plain = PutPlainValue(owner, *position, repetitionKey, data, type, entries);
            if (plain != kNotTaken) {
                error = plain;
            } else {
                error = data.Save(owner, *position, repetitionKey, type, field.GetTableKey());
                if (entries) entries->Wrote(*position, repetitionKey);
            }
        }
        if (error == 0) {
            if (proxy) transaction.NotifyDataChange(*proxy, kChangeFieldData, global ? nullptr : &rid, &spec);
            PullDependencies(transaction, global ? nullptr : &rid, spec, field);
            // The value is written; a library count that could not be lowered is still
            // the caller's to hear of.
            error = lowerError;
        }
    }

    if (created) {
        if (error == 0) return CascadeCreate(transaction, handler);
        transaction.RemoveRow(*this, true);
        if (!(mRow.mKey == KEnd)) {
            mRow.FreePath();
            MoveTo(DBRow::MakeKey(KEnd), 0);
        }
    }
    return error;
}

// ---- positions ----

void DBRecordCursor::Flush() const {
    if (!mDeferredDependencies) ResetDependencies();
    mRowPosIsCurrent = false;
    mRowPosIsDirect = false;
    mRowMainPos.Disassociate();
    mRowTempPos.Disassociate();
    mTempRecords.Disassociate();
}

}  // namespace Quarn
