/*
 * Gives one catalog member its storage node, its data and its edit life cycle; a catalog is itself
 * a member, and a top one has mCatalog pointing at itself. GetKeyPath and GetRootPos pick the path
 * and the storage root from the access mode, the lock and the edit level, and SetupNodePos joins
 * them into a cached position. Each successful SetupNodePos or GetDataPos must be matched by a
 * Release. An edit runs from Open or Create, through the SetMemberData calls, to Commit or Abort,
 * and further Opens nest inside it. Commit brackets the upload with the catalog's own index
 * update.
 */
#include "DBEngine/Catalogs/DBCatalogMember.h"

#include <cstring>
#include <memory>

#include "DBEngine/Catalogs/DBCatalog.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Catalogs/DBMemberName.h"
#include "DBEngine/Locks/DBLockManager.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "Support/Runtime/CRC.h"
#include "Support/Runtime/Task.h"
#include "Support/Runtime/Thread.h"

namespace Quarn {

namespace {

using PathKey = HBKey<HBAbstractKey::kMaxLength>;

// Commit and DoCommit abort the edit on this error even when the caller asked to keep it open.
constexpr int kConnectionDown = 20603;
constexpr int kMemberMissing = 10;
constexpr int kFileNotWritable = 6;
constexpr int kCatalogNotOpen = 8000;
constexpr int kBadKey = 100;

// The position's anchor, with its own slot, for walks that must not move it.
bool AnchorAt(HBPosition& pos, const HBPosition& from, const HBAbstractKey& key) {
    // An empty key means the node from already stands on, so its position is copied and only has
    // to belong to a file.
    if (key.IsEmpty()) {
        pos = from;
        return pos.GetFilePtr() != nullptr;
    }
    return pos.GetAnchor(from, key);
}

}  // namespace

const unistring DBCatalogMember::FolderEndName(L"--");

DBCatalogMember::DBCatalogMember(DBCatalog& catalog, const HBAbstractKey& key) : mCatalog(&catalog) {
    mKey = KNull;
    mKey = key;
}

// Takes over the key and the access mode only. The lock, the catalog link, the edit level and the
// cached position stay with the other member.
DBCatalogMember::DBCatalogMember(const DBCatalogMember& other)
    : mCatalog(other.mCatalog), mAccessMode(other.mAccessMode) {
    mKey = other.mKey;
}

DBCatalogMember::~DBCatalogMember() {
    // Virtual calls made from here reach this class's versions, not a subclass's, so a subclass
    // that needs its own DoAbortProcessing must abort in its own destructor.
    if (mLock) Abort();
    LeaveCatalog();
    mNodePos.Disassociate();
}

// Links the member to its catalog on first need, from SetupNodePos or from an Open that shares the
// catalog's lock. A catalog that is its own catalog is not linked to itself. The const_cast is
// there because plain reads come through here too.
void DBCatalogMember::JoinCatalog() const {
    if (mLinked || static_cast<const DBCatalogMember*>(mCatalog) == this) return;
    mCatalog->JoinFileUser();  // the notices reach members through their catalog
    mCatalog->LinkMember(const_cast<DBCatalogMember&>(*this));
    mLinked = true;
}

void DBCatalogMember::LeaveCatalog() {
    if (!mLinked) return;
    mCatalog->UnlinkMember(*this);
    mLinked = false;
}

// ---- identity ----

void DBCatalogMember::SetKey(const HBAbstractKey& key) {
    // An open edit pins the key, since its lock and edit data belong to that key. The call is then
    // ignored without an error, which is why Create compares the key afterwards.
    if (mKey == key || mLock) return;
    if (mLinked) {
        // Change notices from other threads match the catalog's live members by key under
        // the list's lock (an iterator moves its one member object from key to key).
        MutexHolder hold(mCatalog->mMemberListMutex);
        mKey = key;
    } else {
        mKey = key;
    }
    mIsNew = false;
    ClearCachedData();
}

// Shared is the default that defers to the catalog. The test for being one's own catalog stops the
// recursion at the top.
DBCatalogMember::AccessMode DBCatalogMember::GetAccessMode() const {
    if (mAccessMode != kAccessShared || static_cast<const DBCatalogMember*>(mCatalog) == this) return mAccessMode;
    return mCatalog->GetAccessMode();
}

void DBCatalogMember::SetAccessMode(AccessMode mode) {
    mAccessMode = mode;
    // The mode decides the storage root, so a position cached under the old mode must not be used
    // again.
    ClearCachedData();
}

// Falls back to the catalog's lock, so a member that is not open itself still reads from the edit
// area while its catalog is being edited.
DBBundleLock* DBCatalogMember::GetLock() const {
    if (mLock || static_cast<const DBCatalogMember*>(mCatalog) == this) return mLock;
    return mCatalog->GetLock();
}

// True only when this member's edit runs inside its catalog's edit. Such a lock is borrowed:
// ReleaseLock drops the pointer but leaves freeing it to the catalog.
bool DBCatalogMember::SharesCatalogLock() const {
    return mLock && static_cast<const DBCatalogMember*>(mCatalog) != this && mLock == mCatalog->mLock;
}

const DBFileUser& DBCatalogMember::GetFileUser() const { return mCatalog->GetFileUser(); }

DBCatalogMember* DBCatalogMember::MakeCopy() const { return mCatalog->MakeMember(mKey); }

unistring DBCatalogMember::GetCatalogName() const {
    PathKey path;
    mCatalog->GetCatalogKeyPath(path);
    return DBCatalog::GetCatalogName(path, true);
}

bool DBCatalogMember::IsTouched(const HBAbstractKey& changed) const {
    PathKey path;
    GetKeyPath(path);
    return path.Contains(changed);
}

// ---- defaults of the virtual operations ----

unistring DBCatalogMember::GetName() const { return GetMemberData(KName); }

DBError DBCatalogMember::SetName(const unistring& name) {
    DBError error = ValidateName(name);
    // The name can be stored and an error returned all the same: IsStorableName decides which
    // validation errors still let the name through.
    if (!DBMemberName::IsStorableName(error)) return error;
    SetMemberData(KName, name);
    return error;
}

unsigned long DBCatalogMember::GetMaxNameLen() const { return 100; }
DBError DBCatalogMember::ValidateName(const unistring& name) const { return DBMemberName::BasicValidateName(name); }
bool DBCatalogMember::IsCatalog() const { return false; }
DBSchema* DBCatalogMember::GetSchemaPtr() const { return nullptr; }
void DBCatalogMember::Hold() const {}
void DBCatalogMember::Release() const {}
DBError DBCatalogMember::Duplicate(const DBCatalogMember& source) { return CreateCopy(source); }
DBError DBCatalogMember::Validate(InteractiveErrorHandler*) { return 0; }
long DBCatalogMember::GetFolderState() const { return 0; }
void DBCatalogMember::SetFolderState(long) {}
DBCatalogMember* DBCatalogMember::GetFolderEnd() const { return nullptr; }
DBError DBCatalogMember::DoCommitProcessing(InteractiveErrorHandler* handler) { return Validate(handler); }
void DBCatalogMember::DoAbortProcessing() {}
DBError DBCatalogMember::DoDeleteProcessing(InteractiveErrorHandler*) { return 0; }
// Cached positions are not touched here. They remember the generation they were found under, and
// the mismatch makes the next SetupNodePos look the node up again.
void DBCatalogMember::ClearCachedData() const { mCacheGeneration.fetch_add(1); }
const HBAbstractKey& DBCatalogMember::GetDataPosKey() const { return KNull; }

// ---- positions and paths ----

void DBCatalogMember::GetKeyPathAt(HBAbstractKey& path, long level) const {
    mCatalog->GetKeyPath(path);
    // A member opened inside its catalog's edit lives under KModified, apart from the stored ones
    // under KItems. The path therefore changes once such a lock is taken.
    const bool inCatalogEdit = SharesCatalogLock() && GetAccessMode() != kAccessTemporary;
    path.Append(inCatalogEdit ? static_cast<const HBAbstractKey&>(KModified)
                              : static_cast<const HBAbstractKey&>(KItems));
    // A negative level stands for the current one.
    if (level < 0) level = long(mEditLevel);
    if (level == 0) {
        path.Append(mKey);
        return;
    }
    // An inner edit's copy: the level, then the key's serial bytes, in one sub-key.
    unsigned char sub[4 + HBAbstractKey::kMaxLength];
    // The level is written high byte first, so level 1 of a member with the single serial byte 5
    // gives the five-byte sub-key 00 00 00 01 05. Each level thus has a node of its own beside the
    // member's.
    const uint32_t n = uint32_t(level);
    sub[0] = static_cast<unsigned char>(n >> 24);
    sub[1] = static_cast<unsigned char>(n >> 16);
    sub[2] = static_cast<unsigned char>(n >> 8);
    sub[3] = static_cast<unsigned char>(n);
    unsigned serial = 0;
    if (mKey.Length() >= 2) {
        serial = mKey.Bytes()[1];
        // Cuts a length byte that claims more than the key holds, so the copy stays inside both
        // the key and sub.
        if (serial > mKey.Length() - 1u) serial = mKey.Length() - 1u;
        std::memcpy(sub + 4, mKey.Bytes() + 2, serial);
    }
    HBKey<HBAbstractKey::kMaxLength> one;
    one = KNull;
    one.Append(sub, int(4 + serial));
    path.Append(one);
}

void DBCatalogMember::GetKeyPath(HBAbstractKey& path) const { GetKeyPathAt(path, -1); }

// Direct access goes to the database storage, an edit that is not temporary to the lock's edit
// area, and all else to the working file. Without a root pos is left disassociated, which callers
// detect through GetFilePtr.
void DBCatalogMember::GetRootPos(HBPosition& pos) const {
    const AccessMode mode = GetAccessMode();
    const DBFileUser& user = GetFileUser();
    if (mode == kAccessDirect) {
        HBFile* file = user.GetDatabaseStorage();
        if (!file || !pos.SetAnchorToRoot(file)) pos.Disassociate();
        return;
    }
    DBBundleLock* lock = GetLock();
    if (lock && mode != kAccessTemporary) {
        if (lock->mEditArea && lock->mEditArea->GetFilePtr()) {
            pos = *lock->mEditArea;
        } else {
            // There is no falling back to the working file here, or writes meant for the edit
            // would land outside it.
            pos.Disassociate();
        }
        return;
    }
    HBFile* file = user.GetWorkingFile();
    if (!file || !pos.SetAnchorToRoot(file)) pos.Disassociate();
}

// Positions pos at sub below the member's node, or at the node itself for an empty sub. True
// leaves the hold taken here for the caller to release; false leaves none.
bool DBCatalogMember::SetupNodePos(HBPosition& pos, const HBAbstractKey& sub) const {
    if (mKey.IsEmpty()) return false;
    JoinCatalog();
    Hold();
    // Read before the lookup, so a ClearCachedData that comes in meanwhile leaves the cached
    // position with an old generation and it is not reused.
    const uint32_t generation = mCacheGeneration.load();
    if (mNodePosValid && mNodePosGeneration == generation && mNodePos.IsValid()) {
        // A valid cached node without sub below it is no final answer: the full lookup and the
        // download still follow.
        if (AnchorAt(pos, mNodePos, sub)) return true;
    }
    mNodePosValid = false;
    PathKey path;
    GetKeyPath(path);
    HBPosition root;
    GetRootPos(root);
    if (root.GetFilePtr() && mNodePos.GetAnchor(root, path)) {
        mNodePos.IgnoreBySafeDelete(true);
        mNodePosValid = true;
        mNodePosGeneration = generation;
        if (AnchorAt(pos, mNodePos, sub)) return true;
    }
    // Not in the root: a hosted file's copy may still have to be fetched.
    if (root.GetFilePtr()) Download(root, path);
    PathKey full;
    full = path;
    if (!sub.IsEmpty()) full.Append(sub);
    const bool topCatalog = IsCatalog() && static_cast<const DBCatalogMember*>(mCatalog) == this;
    bool found = false;
    if (root.GetFilePtr()) {
        // A top catalog's node is made when it is missing, while any other member's absence is
        // reported as false.
        if (topCatalog) {
            pos.SetAnchor(root, full);
            found = pos.GetAnchor(root, full);
        } else {
            found = pos.GetAnchor(root, full);
        }
    }
    if (!found) {
        pos.Disassociate();
        Release();
        return false;
    }
    mNodePos = pos;
    if (!sub.IsEmpty()) {
        // Lifts the copied anchor once for each sub-key of sub, so the cache holds the member's
        // own node. A sub of two sub-keys takes two hoists.
        for (int i = sub.SubKeyCount(); i > 0; --i) mNodePos.HoistAnchor();
    }
    mNodePos.IgnoreBySafeDelete(true);
    mNodePosValid = true;
    mNodePosGeneration = generation;
    return true;
}

bool DBCatalogMember::GetDataPos(HBPosition& pos, const HBAbstractKey& key, bool forWriting) const {
    if (!SetupNodePos(pos, GetDataPosKey())) return false;
    if (key.IsEmpty()) return true;
    // Keeps the data node, because pos is re-anchored below while the lookup still has to start
    // from that node.
    HBPosition node(pos);
    if (forWriting && mLock) {
        // Made first by a position of its own: SetAnchor anchors the maker at the new node.
        HBPosition made;
        made.SetAnchor(pos, key);
        made.Disassociate();
    }
    const bool ok = pos.GetAnchor(node, key);
    node.Disassociate();
    if (!ok) {
        pos.Disassociate();
        // Gives back the hold SetupNodePos took, so a false result leaves the caller nothing to
        // release.
        Release();
        return false;
    }
    return true;
}

// ---- member data ----

template <class Put>
void DBCatalogMember::StoreMemberData(const HBAbstractKey& key, bool empty, Put put) {
    // Without an open edit the write is dropped silently and mChanged stays as it was.
    if (!mLock) return;
    HBPosition pos;
    if (!SetupNodePos(pos, GetDataPosKey())) return;
    // An empty value removes the entry of a plain member, but a catalog stores it as an empty
    // entry.
    if (empty && !IsCatalog()) {
        pos.Delete(key);
    } else {
        put(pos);
    }
    pos.Disassociate();
    Release();
    mChanged = true;
}

void DBCatalogMember::SetMemberData(const HBAbstractKey& key, const void* bytes, unsigned long length) {
    // A longer value is dropped without a write, before the cast to 32 bits could cut its length.
    if (length > HBPosition::kNoLimit) return;
    StoreMemberData(key, length == 0, [&](HBPosition& pos) { pos.Put(key, bytes, uint32_t(length)); });
}

void DBCatalogMember::SetMemberData(const HBAbstractKey& key, const HBAbstractKey& value) {
    StoreMemberData(key, value.IsEmpty(), [&](HBPosition& pos) { pos.Put(key, value); });
}

void DBCatalogMember::SetMemberData(const HBAbstractKey& key, const unistring& value) {
    StoreMemberData(key, value.empty(), [&](HBPosition& pos) { pos.Put(key, value); });
}

bool DBCatalogMember::GetMemberData(const HBAbstractKey& key, void* buffer, unsigned long& length,
                                    unsigned long capacity) const {
    length = 0;
    HBPosition pos;
    if (!SetupNodePos(pos, GetDataPosKey())) return false;
    uint32_t size = 0;
    const uint32_t cap = capacity > HBPosition::kNoLimit ? HBPosition::kNoLimit : uint32_t(capacity);
    // A read that IsWholeValue rejects counts as not found: length stays 0, whatever the buffer
    // received.
    const bool found = pos.IsWholeValue(pos.Get(key, buffer, size, cap));
    pos.Disassociate();
    Release();
    if (found) length = size;
    return found;
}

bool DBCatalogMember::GetMemberData(const HBAbstractKey& key, HBAbstractKey& value, unsigned short limit) const {
    HBPosition pos;
    if (!SetupNodePos(pos, GetDataPosKey())) return false;
    const bool found = pos.IsWholeValue(pos.Get(key, value, limit));
    pos.Disassociate();
    Release();
    return found;
}

unistring DBCatalogMember::GetMemberData(const HBAbstractKey& key) const {
    unistring text;
    HBPosition pos;
    if (!SetupNodePos(pos, GetDataPosKey())) return text;
    // Clears what a rejected read may have left in text, so a failure gives an empty string.
    if (!pos.IsWholeValue(pos.Get(key, text))) text.clear();
    pos.Disassociate();
    Release();
    return text;
}

bool DBCatalogMember::GetMemberData(const HBAbstractKey& key, DBData& value, DBDataType type) const {
    // Cleared first, so that a member without a node gives an empty value of the asked type.
    value.Clear(type);
    HBPosition pos;
    if (!SetupNodePos(pos, GetDataPosKey())) return false;
    // Every part of the value, character and paragraph runs too; a member belongs to no
    // table.
    constexpr unsigned long kWholeValue = 1 | 2;
    HBSerialKey<5> noTable;
    noTable = KNull;
    const bool loaded = value.Load(GetFileUser(), pos, key, type, kWholeValue, noTable) == 0;
    pos.Disassociate();
    Release();
    return loaded;
}

HBKey<11> DBCatalogMember::GetModCount() const {
    HBKey<11> count;
    count = KNull;
    // The count is reset because a failed read may have written into it.
    if (!GetMemberData(KModCount, count, 11)) count = KNull;
    return count;
}

void DBCatalogMember::IncrementModCount() {
    HBPosition pos;
    if (!SetupNodePos(pos, GetDataPosKey())) return;
    HBKey<11> count;
    count = KNull;
    // A missing or malformed count starts again from the empty key. If the increment itself fails,
    // the stored count is left alone.
    if (pos.Get(KModCount, count, 11) != HBPosition::kValue || !count.IsValidSerialKey()) count = KNull;
    if (count.IncrementSerialKey(1)) pos.Put(KModCount, count);
    pos.Disassociate();
    Release();
}

DBError DBCatalogMember::GetCRC(CRC& crc) const {
    unsigned char bytes[17];
    unsigned long length = 0;
    // The stored length must match exactly; a shorter or longer value is treated as missing, so
    // the copy below takes only bytes that were read.
    if (!GetMemberData(KCount, bytes, length, sizeof bytes) || length != sizeof crc.mBytes) return kMemberMissing;
    std::memcpy(crc.mBytes, bytes, sizeof crc.mBytes);
    return 0;
}

bool DBCatalogMember::Exists() const {
    if (mKey.IsEmpty() || mKey == KUnknown) return false;
    // A plain member's node position, cached and still sound, answers as SetupNodePos
    // would, without a second position anchored on it only to be let go again (a write of
    // a calculation asks this of its field each time).
    if (!IsCatalog() && mNodePosValid && mNodePosGeneration == mCacheGeneration.load() && mNodePos.IsValid())
        return true;
    HBPosition pos;
    const bool topCatalog = IsCatalog() && static_cast<const DBCatalogMember*>(mCatalog) == this;
    if (!topCatalog) {
        if (!SetupNodePos(pos, KNull)) return false;
        pos.Disassociate();
        Release();
        return true;
    }
    // SetupNodePos makes a top catalog's node when it is missing, so finding the node proves
    // nothing. The catalog exists when its data node has at least one entry.
    if (!SetupNodePos(pos, GetDataPosKey())) return false;
    HBKey<HBAbstractKey::kMaxLength> child;
    NullBlobProxy nothing;
    pos.GetBegin();
    const bool any = pos.GetNext(child, nothing) != HBPosition::kNoEntry;
    pos.Disassociate();
    Release();
    return any;
}

// ---- edit life cycle ----

DBError DBCatalogMember::Open() {
    const bool self = static_cast<DBCatalogMember*>(mCatalog) == this;
    if (!self && (mCatalog->GetFlags() & DBCatalog::kEditInsideCatalog) && !mCatalog->IsOpen()) return kCatalogNotOpen;
    // Only the first Open takes a lock. A later one copies the member's node to the path of the
    // next level and works on the copy, so an inner Abort can drop it and an inner Commit can
    // write it back.
    if (!mLock) return DoOpen(KNull);
    ClearCachedData();
    // Temporary access only counts levels: no copy is made, so an inner Abort does not undo what
    // was written.
    if (GetAccessMode() == kAccessTemporary) {
        ++mEditLevel;
        return 0;
    }
    PathKey outer, inner;
    GetKeyPath(outer);
    // GetKeyPath depends on the level, so the outer path is taken before this step and the inner
    // one after it.
    ++mEditLevel;
    GetKeyPath(inner);
    HBPosition root;
    GetRootPos(root);
    HBPosition sameRoot(root);
    if (!root.GetFilePtr() || !TransferNodes(root, outer, nullptr, sameRoot, inner, kTransferNode)) {
        // An inner edit that starts from nothing would wipe the outer one when committed.
        --mEditLevel;
        return kMemberMissing;
    }
    return 0;
}

namespace {
// One counter for all catalogs, moved when a catalog that is its own catalog takes or gives up its
// lock. Comparing two readings shows whether such an edit began or ended between them.
std::atomic<uint64_t> sCatalogEdits{0};
void NoteCatalogEdit() { sCatalogEdits.fetch_add(1, std::memory_order_acq_rel); }
}  // namespace

uint64_t DBCatalogMember::CatalogEditsBegunOrEnded() { return sCatalogEdits.load(std::memory_order_acquire); }

DBError DBCatalogMember::DoOpen(const HBAbstractKey& sub) {
    PathKey path;
    // Taken before mLock is set: once the catalog's lock is shared, GetKeyPath can give the
    // KModified path instead.
    GetKeyPath(path);
    const bool self = static_cast<DBCatalogMember*>(mCatalog) == this;
    const AccessMode mode = GetAccessMode();
    HBKey<11> remoteCount;
    remoteCount = KNull;
    bool haveCount = false;
    if (!self && mCatalog->mLock) {
        // Borrowed, not owned: the member works in the catalog's edit area and takes no lock of
        // its own.
        mLock = mCatalog->mLock;
        // The catalog's abort must reach the member, or the member keeps the freed lock.
        JoinCatalog();
    } else if (mode == kAccessLocal || mode == kAccessTemporary) {
        mLock = DBBundleLock::CreatePrivate(GetFileUser()).release();
    } else {
        const DBFile* file = GetFileUser().GetDatabaseFile();
        if (!file || !file->GetStorageFile() || file->IsReadOnly()) return kFileNotWritable;
        PathKey lockPath;
        lockPath = path;
        if (!sub.IsEmpty()) lockPath.Append(sub);
        // Direct access writes to the database storage itself, hence the exclusive lock.
        const DBLockType type = mode == kAccessDirect ? DBLockManager::kExclusiveEdit : DBLockManager::kSharedEdit;
        // A catalog is asked for a modification count only when its KIndex part is being locked.
        HBAbstractKey* countOut = (!IsCatalog() || sub == KIndex) ? &remoteCount : nullptr;
        std::unique_ptr<DBBundleLock> bundle;
        DBError error = DBBundleLock::CreateLock(bundle, GetFileUser(), lockPath, type, 0, countOut);
        if (error == DBLockManager::kConflict && (mCatalog->GetFlags() & DBCatalog::kRetryLockConflict)) {
            // A conflict is usually short: retry for a while, but never hold the engine
            // thread for ever, and stop when the task on whose behalf we open stops.
            const unsigned long limit = mCatalog->GetLockRetryLimit();
            Task* task = mCatalog->GetLockRetryTask();
            // The limit bounds the time slept, in steps of 5: a limit of 12 allows three retries,
            // at 0, 5 and 10.
            for (unsigned long waited = 0; error == DBLockManager::kConflict && waited < limit; waited += 5) {
                if (task && !task->Continue(0)) break;
                Thread::Sleep(5);
                error = DBBundleLock::CreateLock(bundle, GetFileUser(), lockPath, type, 0, countOut);
            }
        }
        if (error != 0) return error;
        haveCount = countOut && !remoteCount.IsEmpty() && remoteCount.IsValidSerialKey();
        mLock = bundle.release();
    }
    if (self) NoteCatalogEdit();
    ClearCachedData();
    // A new member has nothing stored to bring in. Otherwise the count the lock returned, if it is
    // valid, goes along with the download.
    if (!mIsNew) {
        HBSerialKey<9> count;
        count = KNull;
        if (haveCount) count = remoteCount;
        if (!OpenDownload(path, haveCount ? &count : nullptr)) {
            Abort();
            GetFileUser().NotifyCatalogChange(path, false);
            return kMemberMissing;
        }
    }
    return 0;
}

void DBCatalogMember::ReleaseLock() {
    DBBundleLock* lock = mLock;
    // Cleared before the lock is freed, so the member is never left pointing at a deleted one.
    mLock = nullptr;
    if (!lock) return;
    const bool self = static_cast<DBCatalogMember*>(mCatalog) == this;
    if (!self && lock == mCatalog->mLock) return;  // the catalog's: it releases it
    if (self) NoteCatalogEdit();
    // Members opened inside this catalog's edit hold the same pointer, so they must be told before
    // the lock is deleted.
    if (self) mCatalog->ForgetSharedLock(lock);
    lock->Unlock();
    delete lock;
}

void DBCatalogMember::Abort() {
    if (!mLock) return;
    if (mEditLevel > 0) {
        PathKey inner;
        // Taken before the level drops, because afterwards the path would name the outer copy and
        // the Delete below would remove that.
        GetKeyPath(inner);
        --mEditLevel;
        if (GetAccessMode() != kAccessTemporary) {
            HBPosition root;
            GetRootPos(root);
            if (root.GetFilePtr()) root.Delete(inner);
        }
    } else {
        // Runs while the lock is still held, so an override can still reach the edit's data.
        DoAbortProcessing();
        ReleaseLock();
        mIsNew = false;
        mChanged = false;
    }
    ClearCachedData();
}

DBError DBCatalogMember::Commit(bool abortOnError, InteractiveErrorHandler* handler) {
    if (!mLock) return 0;
    if (mEditLevel > 0) {
        if (GetAccessMode() == kAccessTemporary) {
            --mEditLevel;
            return 0;
        }
        PathKey inner, outer;
        GetKeyPath(inner);
        --mEditLevel;
        GetKeyPath(outer);
        HBPosition root;
        GetRootPos(root);
        HBPosition sameRoot(root);
        // The cached position stands on the inner copy, which is about to go.
        ClearCachedData();
        if (!root.GetFilePtr() || !TransferNodes(root, inner, nullptr, sameRoot, outer, kTransferNode)) {
            ++mEditLevel;  // the inner edit stays open: nothing of it is lost
            return kMemberMissing;
        }
        // Deleted only after the copy to the outer level has succeeded.
        root.Delete(inner);
        return 0;
    }
    DBError error = DoCommitProcessing(handler);
    if (error != 0) {
        // Otherwise a refused commit leaves the edit open, so the caller can correct it and try
        // again.
        if (abortOnError || error == kConnectionDown) Abort();
        return error;
    }
    // Read before DoCommit, which may open and close the catalog's edit itself.
    const bool catalogOpen = mCatalog->IsOpen() && static_cast<DBCatalogMember*>(mCatalog) != this;
    const bool direct = GetAccessMode() == kAccessDirect;
    PathKey path;
    error = DoCommit(kTransferCommit, abortOnError);
    if (error != 0) return error;
    GetKeyPath(path);
    if (!catalogOpen) {
        GetFileUser().NotifyCatalogChange(path, direct);
    } else {
        // Inside the catalog's edit no notice is sent to the file user; only the catalog's cached
        // data for this member is dropped.
        mCatalog->ClearCachedData(mKey, nullptr);
    }
    return 0;
}

DBError DBCatalogMember::DoCommit(TransferMode mode, bool abortOnError) {
    bool changed = false, wasOpen = false;
    // Fills changed and wasOpen, which EndUpdateCatalog needs back unchanged to finish the same
    // index update. wasOpen also decides whether a failed upload may abort the catalog's edit.
    DBError error = mCatalog->BeginUpdateCatalog(*this, false, changed, wasOpen);
    if (error == 0) {
        const AccessMode access = GetAccessMode();
        // Counted before the upload, so the raised count travels with the data.
        if (!mIsNew && access != kAccessLocal && access != kAccessTemporary) IncrementModCount();
        error = Upload(false, mode);
        if (error == 0) {
            // The catalog's lists must follow the member: a failed index commit is the
            // member's failure too, or the lists fall behind without a word.
            error = mCatalog->EndUpdateCatalog(*this, false, changed, wasOpen);
            // Cleared even when the index update failed, since the member itself has been uploaded
            // by then.
            mIsNew = false;
            mChanged = false;
            return error;
        }
        // The member did not land: the index edit opened for it goes, with the list
        // changes made for it, instead of holding the catalog's lock.
        if (!wasOpen) mCatalog->Abort();
    }
    if (abortOnError || error == kConnectionDown) Abort();
    return error;
}

DBError DBCatalogMember::Create(const HBAbstractKey* key) {
    const bool self = static_cast<DBCatalogMember*>(mCatalog) == this;
    if (!self) {
        if ((mCatalog->GetFlags() & DBCatalog::kEditInsideCatalog) && !mCatalog->IsOpen()) return kCatalogNotOpen;
        HBKey<HBAbstractKey::kMaxLength> newKey;
        // A null key goes to GenerateMemberKey as an empty one.
        newKey = key ? *key : static_cast<const HBAbstractKey&>(KNull);
        DBError error = mCatalog->GenerateMemberKey(newKey);
        if (error != 0) return error;
        SetKey(newKey);
        if (mKey != newKey) return kBadKey;  // an issued key this member cannot hold
    }
    // Set after SetKey, which clears it, and before Open, which would otherwise try to download a
    // member that is not stored yet.
    mIsNew = true;
    DBError error = Open();
    if (error != 0) {
        mIsNew = false;
        return error;
    }
    PathKey path;
    GetKeyPath(path);
    HBPosition root;
    GetRootPos(root);
    // Makes the bare node, so SetupNodePos finds the member before any data has been set.
    if (root.GetFilePtr()) root.PutNodeIfMissing(path);
    ClearCachedData();
    mChanged = true;
    return 0;
}

DBError DBCatalogMember::Delete(InteractiveErrorHandler* handler) {
    // A member created in this edit was never committed, so dropping the edit is enough and the
    // catalog's index needs no update.
    if (mIsNew) {
        Abort();
        return 0;
    }
    bool opened = false;
    if (!mLock) {
        const bool self = static_cast<DBCatalogMember*>(mCatalog) == this;
        if (!self && (mCatalog->GetFlags() & DBCatalog::kEditInsideCatalog) && !mCatalog->IsOpen())
            return kCatalogNotOpen;
        DBError error = Open();
        if (error != 0) return error;
        // Remembers that the edit was opened here, so the end of this method closes it on success
        // and failure alike.
        opened = true;
    }
    const bool direct = GetAccessMode() == kAccessDirect;
    bool changed = false, wasOpen = false;
    DBError error = DoDeleteProcessing(handler);
    if (error == 0) error = mCatalog->BeginUpdateCatalog(*this, true, changed, wasOpen);
    PathKey path;
    // The notice below needs the path as it was before the upload and before the key changes.
    GetKeyPath(path);
    if (error == 0) {
        error = Upload(true, kTransferCommit);
        // As for a commit: a deletion that did not land leaves the catalog's index alone.
        if (error != 0 && !wasOpen) mCatalog->Abort();
    }
    if (error == 0) error = mCatalog->EndUpdateCatalog(*this, true, changed, wasOpen);
    if (error == 0) {
        mIsNew = false;
        mChanged = false;
        const bool self = static_cast<DBCatalogMember*>(mCatalog) == this;
        if ((self || !mCatalog->IsOpen()) && !GetSchemaPtr()) GetFileUser().NotifyCatalogChange(path, direct);
        SetKey(KUnknown);
    }
    if (opened) Abort();
    return error;
}

DBError DBCatalogMember::CreateCopy(const DBCatalogMember& source) {
    // The copy gets a key of its own from the catalog; only the contents of the data node come
    // from source.
    DBError error = Create(nullptr);
    if (error != 0) return error;
    HBPosition from, to;
    bool copied = false;
    if (source.SetupNodePos(from, source.GetDataPosKey())) {
        if (SetupNodePos(to, GetDataPosKey())) {
            // Each side has its own hold, so source and this member are released separately.
            copied = to.CopyFromAnchor(from, 0) != 0;
            to.Disassociate();
            Release();
        }
        from.Disassociate();
        source.Release();
    }
    if (!copied) {
        // Drops the newly created member, so a failed copy leaves no empty one behind.
        Abort();
        return kMemberMissing;
    }
    mChanged = true;
    return 0;
}

}  // namespace Quarn
