/*
 * Keeps a catalog's own records in step with its members: the key list, member count, key counter
 * and view ordering lie below KIndex, the member nodes below KItems. BeginUpdateCatalog and
 * EndUpdateCatalog bracket the change of one member, and the second needs the changed and wasOpen
 * values the first gave. TransferNodes then carries over as much of the edit as the transfer mode
 * asks for. A catalog joins the list of its DBFileUser when it is first positioned, and that list
 * passes outside changes on to cached data. Where both are needed, the list's mutex is taken
 * before the node mutex.
 */
#include "DBEngine/Catalogs/DBCatalog.h"

#include <memory>

#include "DBEngine/Catalogs/DBCatalogIterator.h"
#include "DBEngine/Catalogs/DBCatalogOrdering.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Locks/DBLockManager.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "DBEngine/Sessions/DBResource.h"
#include "Support/Text/unistring.h"

namespace Quarn {

namespace {

// A base table's key is a serial key whose first byte lies in 0x80..0xCF; occurrences
// take 0xD0..0xDF and temporary tables 0xE0..0xEF.
bool IsBaseTableKey(const HBAbstractKey& subKey) {
    // This test comes first, so the byte below is read only from a key already accepted as a
    // serial key.
    if (!subKey.IsValidSerialKey()) return false;
    const unsigned char first = subKey.Bytes()[2];
    return first >= 0x80 && first <= 0xCF;
}

// Looks at the first step alone, so a table's own key passes as well as a path of any depth below
// it.
bool StartsWithBaseTable(const HBAbstractKey& path) {
    HBKey<HBAbstractKey::kMaxLength> first;
    path.Extract(first, 1);
    return IsBaseTableKey(first);
}

using PathKey = HBKey<HBAbstractKey::kMaxLength>;

constexpr int kTransferFailed = 10;
constexpr int kBadKey = 100;

}  // namespace

// Whole paths are compared with the fixed catalogs first; only then is the last step below a base
// table looked at. A path of a base table key and KCatalog gives kFields, while the same path
// below an occurrence key gives kNoKind.
DBCatalog::Kind DBCatalog::GetCatalogKind(const HBAbstractKey& path) {
    struct Fixed {
        const HBAbstractKey& path;
        Kind kind;
    };
    // Built on the first call and kept. The entries refer to the key constants and do not copy
    // them.
    static const Fixed kFixed[] = {
        {KLayoutDefs, kLayouts},
        {KScriptDefs, kScripts},
        {KValueLists, kValueLists},
        {KFontList, kFonts},
        {KTableCatalog, kTables},
        {KTableAliasCatalog, kTableOccurrences},
        {KRelationCatalog, kRelationships},
        {KLibrary, kLibrary},
        {KFileReferences, kFileReferences},
        {KCustomMenuSets, kCustomMenuSets},
        {KCustomMenus, kCustomMenus},
        {KUserAccounts, kAccounts},
        {KPrivileges, kPrivilegeSets},
        {KPrivilegeExtensions, kExtendedPrivileges},
        {KAuthFiles, kAuthorisedFiles},
        {KGlobalFunctions, kCustomFunctions},
    };
    if (path.IsEmpty()) return kNoKind;
    for (const Fixed& fixed : kFixed)
        if (path == fixed.path) return fixed.kind;
    // Below a base table: its field catalog and its own library.
    if (StartsWithBaseTable(path)) {
        HBKey<HBAbstractKey::kMaxLength> last;
        path.ExtractLast(last);
        if (last == KCatalog) return kFields;
        if (last == KLibrary) return kLibrary;
    }
    return kNoKind;
}

unistring DBCatalog::GetCatalogName(const HBAbstractKey& path, bool memberKind) {
    if (path.IsEmpty()) return unistring(L"<0>");
    // The kind doubles as the index of the string within its resource group; memberKind chooses
    // between the group that names the members and the one that names the catalogs.
    if (const Kind kind = GetCatalogKind(path); kind != kNoKind)
        return DBResource::GetResourceString(memberKind ? kMemberKindNameGroup : kCatalogNameGroup, kind, 1);
    // No catalog: name the path by its bytes, below a table by its last step only.
    unistring text;
    if (StartsWithBaseTable(path)) {
        HBKey<HBAbstractKey::kMaxLength> last;
        path.ExtractLast(last);
        last.InternalKeyToText(text);
    } else {
        path.InternalKeyToText(text);
    }
    return text;
}

// ---- the catalog ----

DBCatalog::DBCatalog(const DBFileUser& fileUser, const HBAbstractKey& key, int flags)
    : DBCatalogMember(*this, key), mFileUser(&fileUser), mFlags(flags) {}

// Joining waits until the catalog is first positioned, which happens in const methods, hence the
// const_cast. mListed keeps the list free of duplicates, since Add does not look for them.
void DBCatalog::JoinFileUser() const {
    if (mListed) return;
    mFileUser->GetCatalogList().Add(const_cast<DBCatalog&>(*this));
    mListed = true;
}

void DBCatalog::LeaveFileUser() {
    if (!mListed) return;
    mFileUser->GetCatalogList().Remove(*this);
    mListed = false;
}

DBCatalog::~DBCatalog() {
    // Leaving comes first: Remove waits for the list's mutex, so a cache sweep in progress ends
    // before the catalog is taken apart, and later sweeps no longer find it.
    LeaveFileUser();
    // An edit still open at this point is dropped, not committed.
    if (mLock) Abort();
    MutexHolder hold(mMemberListMutex);
    // Member objects outliving their catalog would reach it later; they are the owner's
    // mistake, but must not leave a lock behind them.
    for (DBCatalogMember* member = mMembers; member; member = member->mNextMember)
        if (member->mLock == mLock) member->mLock = nullptr;
}

// The list runs through the members' own mNextMember and puts the newest first. The catalog does
// not own them: its destructor deletes none.
void DBCatalog::LinkMember(DBCatalogMember& member) {
    MutexHolder hold(mMemberListMutex);
    member.mNextMember = mMembers;
    mMembers = &member;
}

void DBCatalog::UnlinkMember(DBCatalogMember& member) {
    MutexHolder hold(mMemberListMutex);
    // Walking the links instead of the members makes the head no special case. With C, B, A in the
    // list, removing B sets C's link to A. A member that is not listed changes nothing.
    for (DBCatalogMember** link = &mMembers; *link; link = &(*link)->mNextMember) {
        if (*link == &member) {
            *link = member.mNextMember;
            member.mNextMember = nullptr;
            return;
        }
    }
}

void DBCatalog::ForgetSharedLock(const DBBundleLock* lock) {
    // Without this return a null lock would match each member that has no lock and wipe its edit
    // state.
    if (!lock) return;
    MutexHolder hold(mMemberListMutex);
    // Members still open inside the catalog's edit lose it with the catalog's lock: what
    // they wrote lived in the catalog's edit area.
    for (DBCatalogMember* member = mMembers; member; member = member->mNextMember) {
        if (member->mLock != lock) continue;
        member->mLock = nullptr;
        member->mEditLevel = 0;
        member->mIsNew = false;
        member->mChanged = false;
        // The class-qualified call runs exactly the base version, even for a member whose class
        // overrides it.
        member->DBCatalogMember::ClearCachedData();
    }
}

bool DBCatalog::IsCatalog() const { return true; }

// An empty key means that everything changed. Otherwise the changed key must contain the catalog's
// path, not the other way round, so a change to something deeper inside the catalog counts too.
bool DBCatalog::IsTouched(const HBAbstractKey& changed) const {
    if (changed.IsEmpty()) return true;
    PathKey path;
    GetCatalogKeyPath(path);
    return changed.Contains(path);
}

DBError DBCatalog::Open() {
    if (mLock) return 0;
    return DoOpen(KNull);
}

// Opens only the index for editing, where Open takes the whole catalog. It does not test mLock as
// Open does, so GenerateMemberKey calls it only while the catalog is closed.
DBError DBCatalog::OpenIndex() { return DoOpen(KIndex); }

DBError DBCatalog::Commit(bool abortOnError, InteractiveErrorHandler* handler) {
    if (!mLock) return 0;
    DBError error = DoCommitProcessing(handler);
    if (error != 0) {
        // Error 20603 drops the edit even if the caller asked to keep it after a failure; with
        // other errors the edit stays open unless abortOnError is set.
        if (abortOnError || error == 20603) Abort();
        return error;
    }
    // Path and access mode are read before DoCommit, so they describe the edit as it stood. If the
    // lock has a path of its own, that one is announced in place of the catalog's, and only after
    // a commit that succeeded.
    PathKey announce;
    GetCatalogKeyPath(announce);
    if (const DBBundleLock* lock = GetLock(); lock && lock->mLock) announce = lock->mLock->mPath;
    const bool direct = GetAccessMode() == kAccessDirect;
    error = DoCommit(kTransferCommit, abortOnError);
    if (error == 0) mFileUser->NotifyCatalogChange(announce, direct);
    return error;
}

unistring DBCatalog::GetCatalogName() const {
    PathKey path;
    GetCatalogKeyPath(path);
    return GetCatalogName(path, false);
}

void DBCatalog::ClearCachedData() const {
    {
        // The inner block gives the node mutex back before the member list's mutex is taken, so
        // this method does not hold the two together.
        MutexHolder hold(mNodeMutex);
        DBCatalogMember::ClearCachedData();
    }
    MutexHolder hold(mMemberListMutex);
    for (const DBCatalogMember* member = mMembers; member; member = member->mNextMember) member->ClearCachedData();
}

// Several member objects can stand for the same key, so the walk goes on after a match. The member
// passed as except keeps its cache; null spares none.
void DBCatalog::ClearCachedData(const HBAbstractKey& key, const DBCatalogMember* except) const {
    MutexHolder hold(mMemberListMutex);
    for (const DBCatalogMember* member = mMembers; member; member = member->mNextMember)
        if (member != except && member->GetKey() == key) member->ClearCachedData();
}

void DBCatalog::GetKeyPath(HBAbstractKey& path) const { GetCatalogKeyPath(path); }

// KIndex is where AdjustMemberCount writes KCount and NoteCustomOrderViewed writes
// KLastViewOrdering.
const HBAbstractKey& DBCatalog::GetDataPosKey() const { return KIndex; }

// After a true result the callers here detach the position and then call Release; after false they
// do neither. Keep that pairing on every new way out.
bool DBCatalog::SetupNodePos(HBPosition& pos, const HBAbstractKey& sub) const {
    JoinFileUser();  // before the node mutex: the list's mutex is taken first
    MutexHolder hold(mNodeMutex);
    return DBCatalogMember::SetupNodePos(pos, sub);
}

// With this answer GetMemberCount may use the stored count for any user, since no member can be
// hidden.
bool DBCatalog::HasAccessControl() const { return false; }
bool DBCatalog::HasAccessToMember(const HBAbstractKey&) const { return true; }
bool DBCatalog::ValidateMemberKey(const HBAbstractKey& key) { return key.IsValidSerialKey(); }
DBCatalog::DBMemberIterator* DBCatalog::MakeIterator(OrderingID) { return nullptr; }
long DBCatalog::GetFolderState(const HBAbstractKey&) const { return 0; }
unistring DBCatalog::GetMemberName(const HBAbstractKey&) const { return unistring(); }
// False means that nothing more was written, so EndUpdateCatalog keeps the changed flag it was
// given.
bool DBCatalog::UpdateCatalog(const DBCatalogMember&, bool) { return false; }
void DBCatalog::GetCatalogKeyPath(HBAbstractKey& path) const { path = KEnd; }

// One stored byte holds both answers: the low seven bits are the ordering, and a set high bit
// turns showAll off. 0x82 gives ordering 2 without showAll, 0x02 the same ordering with it. If no
// single byte is stored, ordering is kKeyOrder and showAll keeps the caller's value, so it must be
// set before the call.
void DBCatalog::GetDefaultOrdering(OrderingID& ordering, bool& showAll) const {
    ordering = kKeyOrder;
    unsigned char byte = 0;
    unsigned long length = 0;
    unsigned char buffer[2];
    if (GetMemberData(KLastViewOrdering, buffer, length, sizeof buffer) && length == 1) {
        byte = buffer[0];
        ordering = OrderingID(byte & 0x7F);
        showAll = (byte & 0x80) == 0;
    }
}

// Reads the key counter, not the key list, so the key returned need not belong to a member that
// still exists. On false the key is KBegin.
bool DBCatalog::GetLastMemberKey(HBAbstractKey& key) const {
    key = KBegin;
    HBKey<11> counter;
    if (!GetMemberData(KSerNum, counter, 11) || counter.IsEmpty()) return false;
    key = counter;
    return true;
}

bool DBCatalog::MemberExists(const HBAbstractKey& key) const {
    if (key.IsEmpty()) return false;
    HBPosition pos;
    bool found = false;
    // With kEditInsideCatalog no key list is kept, as UpdateKeyList returns early, so the member's
    // node itself is the evidence. Otherwise the list below KIndex decides.
    if (mFlags & kEditInsideCatalog) {
        if (!SetupNodePos(pos, KItems)) return false;
        found = pos.Get(key) != HBPosition::kNoEntry;
    } else {
        if (!SetupNodePos(pos, KIndex)) return false;
        HBPosition list;
        found = list.GetAnchor(pos, KList) && list.Get(key) != HBPosition::kNoEntry;
        list.Disassociate();
    }
    pos.Disassociate();
    Release();
    return found;
}

unsigned long DBCatalog::GetMemberCount(bool typeFiltered) const {
    // The stored count covers all members, so it serves only where no type filter is asked for and
    // the user can reach every one. It is four bytes, highest first: 0, 0, 1, 2 make 258. A
    // missing value or another length counts as 0.
    if (!typeFiltered && (mFileUser->HasGlobalAccess() || !HasAccessControl())) {
        unsigned char count[5];
        unsigned long length = 0;
        if (!GetMemberData(KCount, count, length, sizeof count) || length != 4) return 0;
        return (unsigned long)count[0] << 24 | (unsigned long)count[1] << 16 | (unsigned long)count[2] << 8 | count[3];
    }
    // Member by member: those the user may access, without folder markers when asked.
    DBMemberIterator members(const_cast<DBCatalog*>(this)->MakeMember(KUnknown), DBMemberIterator::kBeginning,
                             KList);
    if (typeFiltered)
        members.AddFilter(std::make_unique<DBTypeFilter>(const_cast<DBCatalog&>(*this), DBTypeFilter::kMembersOnly));
    return members.GetNumberAccessible();
}

MemberCountAdjuster::MemberCountAdjuster(long delta) : mDelta(delta) {}

// Reads, changes and rewrites the count in one transform. A missing value, or one that is not four
// bytes long, counts as 0. The sum is held in a long long so that both limits can be tested: 0
// with -1 stays 0, and 0xFFFFFFFF with 1 stays 0xFFFFFFFF.
bool MemberCountAdjuster::operator()(bool exists) {
    long long count = 0;
    BlobProxy& blob = HBTransformer::Blob();
    if (exists && blob.GetSize() == 4) {
        const unsigned char* b = blob.GetData();
        count = (long long)b[0] << 24 | (long long)b[1] << 16 | (long long)b[2] << 8 | b[3];
    }
    count += mDelta;
    if (count < 0) count = 0;
    if (count > 0xFFFFFFFFLL) count = 0xFFFFFFFFLL;
    // The shifts are 24, 16, 8 and 0, so 258 is written as 0, 0, 1, 2, the order GetMemberCount
    // reads.
    for (int i = 0; i < 4; ++i) mBuffer[i] = static_cast<unsigned char>(count >> (24 - 8 * i));
    blob.SetPosition(0);
    blob.SetSize(4);
    blob.Write(mBuffer, 4);
    return true;
}

// Has a meaning only once the transform has run and filled mBuffer; AdjustMemberCount checks that
// first.
unsigned long MemberCountAdjuster::GetCount() const {
    return (unsigned long)mBuffer[0] << 24 | (unsigned long)mBuffer[1] << 16 | (unsigned long)mBuffer[2] << 8 |
           mBuffer[3];
}

// Works only inside an open edit. A result of 0 can mean a failure as well as an empty catalog, so
// it is no test of success.
unsigned long DBCatalog::AdjustMemberCount(long delta) {
    if (!mLock) return 0;
    HBPosition pos;
    if (!SetupNodePos(pos, KIndex)) return 0;
    MemberCountAdjuster adjuster(delta);
    const bool done = pos.Transform(KCount, adjuster);
    pos.Disassociate();
    Release();
    return done ? adjuster.GetCount() : 0;
}

// Only the pointer is kept, so the ordering must live as long as it is listed here.
void DBCatalog::AddMemberOrdering(DBMemberOrdering& ordering) { mOrderings.push_back(&ordering); }

void DBCatalog::RemoveSomeMemberOrderings() {
    // Erase, not resize: a resize keeps a growth path that GCC 12 warns about at -O2.
    if (mOrderings.size() > 1) mOrderings.erase(mOrderings.begin() + 1, mOrderings.end());
}

// An empty key asks for the next free one; a filled key asks to reserve just that one. Both need
// the index open, and it is opened and closed here if the caller has not done so. A key already in
// use gives -1.
DBError DBCatalog::GenerateMemberKey(HBAbstractKey& key) {
    if (!key.IsEmpty()) {
        // A reserved key comes from a caller: it must be a member key this catalog can hold.
        HBSerialKey<7> fits;
        if (!ValidateMemberKey(key) || key.SubKeyCount() != 1 || key.Length() > 7) return kBadKey;
        fits = key;
    }
    const bool wasOpen = mLock != nullptr;
    if (!wasOpen) {
        DBError error = OpenIndex();
        if (error != 0) return error;
    }
    DBError result = 0;
    HBPosition pos;
    if (SetupNodePos(pos, KIndex)) {
        if (key.IsEmpty()) {
            HBKey<7> issued;  // what a member key holds
            issued = KNull;
            // A damaged counter issues nothing: counting on from bytes that are no serial
            // key would hand out keys no member can have.
            HBKey<HBAbstractKey::kMaxLength> counter;
            const int stored = pos.Get(KSerNum, counter, HBAbstractKey::kMaxLength + 1);
            if (stored == HBPosition::kNode || (stored == HBPosition::kValue && !counter.IsEmpty() &&
                                                !counter.IsValidSerialKey())) {
                result = kTransferFailed;
            } else if (issued.GenerateSerialKey(pos) && issued.IsValidSerialKey()) {
                key = issued;
            } else {
                result = kTransferFailed;
            }
        } else if (MemberExists(key)) {
            result = -1;
        } else {
            HBKey<11> counter;
            counter = KNull;
            const bool has = pos.Get(KSerNum, counter, 11) == HBPosition::kValue && counter.IsValidSerialKey();
            // The counter is only ever raised. With 20 stored, reserving 25 writes 25, so that
            // later keys start beyond it; reserving 10 leaves 20 in place.
            if (!has || counter.GetSerialKeyValue() < key.GetSerialKeyValue()) {
                if (!pos.Put(KSerNum, key)) result = kTransferFailed;
            }
        }
        pos.Disassociate();
        Release();
    } else {
        result = kTransferFailed;
    }
    if (!wasOpen) {
        if (result == kTransferFailed) {
            Abort();  // nothing was issued: nothing to write
        } else {
            // Moves only the counters, so issuing a key does not write the rest of the index. A
            // result of -1 is kept even if this commit fails.
            DBError commit = DoCommit(kTransferCounters, true);
            if (result == 0) result = commit;
        }
    }
    return result;
}

bool DBCatalog::UpdateKeyList(const DBCatalogMember& member, bool deleting) {
    if (mFlags & kEditInsideCatalog) return false;
    HBPosition pos;
    if (!SetupNodePos(pos, KIndex)) return false;
    HBPosition list;
    // Inside an edit SetAnchor comes first so that a missing list can be created; its result is
    // dropped and GetAnchor decides. Without a lock only an existing list is used.
    bool ok = mLock ? (list.SetAnchor(pos, KList), list.GetAnchor(pos, KList)) : list.GetAnchor(pos, KList);
    bool changed = false;
    if (ok) {
        if (deleting) {
            list.Delete(member.GetKey());
            changed = true;
        } else if (list.Get(member.GetKey()) == HBPosition::kNoEntry) {
            // The key is the whole entry, with no value. A key already listed is not written again
            // and does not count as a change.
            changed = list.Put(member.GetKey(), nullptr, 0);
        }
    }
    list.Disassociate();
    pos.Disassociate();
    Release();
    return changed;
}

DBError DBCatalog::BeginUpdateCatalog(const DBCatalogMember& member, bool deleting, bool& changed, bool& wasOpen) {
    changed = false;
    wasOpen = mLock != nullptr;
    // The catalog itself, or a member in another access mode, leaves the index alone.
    // EndUpdateCatalog repeats the same test, so the two calls skip together.
    if (&member == this || member.GetAccessMode() != GetAccessMode()) return 0;
    if (!wasOpen) {
        DBError error = DoOpen(KIndex);
        if (error != 0) return error;
    }
    if (member.IsNew()) {
        AdjustMemberCount(deleting ? -1 : 1);
        changed = true;
    } else if (deleting) {
        // Saving a member that already exists reaches neither branch and leaves the count as it
        // is.
        AdjustMemberCount(-1);
        changed = true;
    }
    if (UpdateKeyList(member, deleting)) changed = true;
    // UpdateOrderings stands on the left so that it runs even when changed is already true; the
    // other way round, || would skip it.
    changed = UpdateOrderings(member, deleting) || changed;
    // If the index was opened just for this member, its processing runs now and a failure drops
    // the edit. In an edit that was already open, this is left to that edit's own Commit.
    if (!wasOpen) {
        DBError error = DoCommitProcessing(nullptr);
        if (error != 0) {
            Abort();
            return error;
        }
    }
    return 0;
}

DBError DBCatalog::EndUpdateCatalog(const DBCatalogMember& member, bool deleting, bool changed, bool wasOpen) {
    if (&member == this || member.GetAccessMode() != GetAccessMode()) return 0;
    mChanged = true;
    if (UpdateCatalog(member, deleting)) changed = true;
    // Inside an edit that was already open nothing is written yet: the catalog's own Commit
    // transfers and announces it.
    if (wasOpen) return 0;
    if (!mLock) return kTransferFailed;  // the index edit opened for the member is gone
    DBError error;
    // A real change moves the index and announces the path with KIndex added. Without one only the
    // counters are moved, and nobody is notified.
    if (changed) {
        error = DoCommit(kTransferCommit, true);
        PathKey path;
        GetCatalogKeyPath(path);
        path.Append(KIndex);
        if (error == 0) mFileUser->NotifyCatalogChange(path, GetAccessMode() == kAccessDirect);
    } else {
        error = DoCommit(kTransferCounters, true);
    }
    return error;
}

bool DBCatalog::UpdateOrderings(const DBCatalogMember& member, bool deleting) {
    bool changed = false;
    // Update is called before the || so that each ordering sees the member, even after an earlier
    // one reported a change.
    for (DBMemberOrdering* ordering : mOrderings) changed = ordering->Update(member, deleting) || changed;
    return changed;
}

// The mode decides how much moves: kTransferCounters takes KSerNum and KModCount, kTransferWhole
// the full node, and a commit the marked members followed by the index. With kEditInsideCatalog,
// modes other than the counters move the full node.
bool DBCatalog::TransferNodes(HBPosition& src, const HBAbstractKey& srcKey, const HBFile* file, HBPosition& dst,
                              const HBAbstractKey& dstKey, TransferMode mode) const {
    PathKey from, to;
    if (mode == kTransferCounters) {
        HBPosition node;
        if (!node.GetAnchor(src, srcKey)) return true;
        node.Disassociate();
        bool ok = true;
        for (const HBAbstractKey* word : {static_cast<const HBAbstractKey*>(&KSerNum),
                                          static_cast<const HBAbstractKey*>(&KModCount)}) {
            from = srcKey;
            from.Append(KIndex, *word);
            to = dstKey;
            to.Append(KIndex, *word);
            // The transfer stands before ok, so the second counter is still tried after the first
            // one fails.
            ok = DBCatalogMember::TransferNodes(src, from, nullptr, dst, to, mode) && ok;
        }
        from = srcKey;
        from.Append(KModified);
        src.Delete(from);
        return ok;
    }
    if (mFlags & kEditInsideCatalog) {
        if (mode == kTransferCommit) {
            from = srcKey;
            from.Append(KModified);
            // The marks go before the node is copied, or they would reach the destination with it.
            src.Delete(from);
        }
        return DBCatalogMember::TransferNodes(src, srcKey, file, dst, dstKey, mode);
    }
    if (mode == kTransferWhole) return DBCatalogMember::TransferNodes(src, srcKey, file, dst, dstKey, mode);
    // Members go first. If one fails, the index is not transferred, so the new key list does not
    // arrive without the nodes it names.
    if (mode == kTransferCommit && UploadModifiedMembers(src, file, dst, dstKey) != 0) return false;
    from = srcKey;
    from.Append(KIndex);
    to = dstKey;
    to.Append(KIndex);
    return DBCatalogMember::TransferNodes(src, from, file, dst, to, mode);
}

DBError DBCatalog::UploadModifiedMembers(const HBPosition& src, const HBFile* file, const HBPosition& dst,
                                         const HBAbstractKey& dstKey) const {
    PathKey path;
    GetCatalogKeyPath(path);
    HBPosition node;
    // An edit without a node, or without marks, has no member to carry over and counts as success.
    if (!node.GetAnchor(src, path)) return 0;
    HBPosition marks;
    if (!marks.GetAnchor(node, KModified)) return 0;
    HBPosition items;
    items.GetAnchor(node, KItems);
    HBPosition target;
    PathKey targetPath;
    targetPath = dstKey;
    targetPath.Append(KItems);
    if (!target.SetAnchor(dst, targetPath) && !target.GetAnchor(dst, targetPath)) return kTransferFailed;
    // The members committed inside the edit, one by one in key order; a member deleted
    // inside it has a mark but no node, and goes from the destination too.
    HBKey<HBAbstractKey::kMaxLength> key;
    // Only the keys of the marks matter, so their values are read into a proxy that drops them.
    NullBlobProxy nothing;
    marks.GetBegin();
    DBError result = 0;
    while (marks.GetNext(key, nothing) != HBPosition::kNoEntry) {
        // The first failure ends the loop; members already transferred are not taken back here.
        if (!DBCatalogMember::TransferNodes(items, key, file, target, key, kTransferNode)) {
            result = kTransferFailed;
            break;
        }
    }
    target.Disassociate();
    items.Disassociate();
    marks.Disassociate();
    node.Disassociate();
    return result;
}

// ---- the catalog list ----

void DBLockableCatalogList::Add(DBCatalog& catalog) {
    MutexHolder hold(mMutex);
    mCatalogs.push_back(&catalog);
}

bool DBLockableCatalogList::Remove(const DBCatalog& catalog) {
    MutexHolder hold(mMutex);
    for (auto it = mCatalogs.begin(); it != mCatalogs.end(); ++it) {
        if (*it == &catalog) {
            mCatalogs.erase(it);
            return true;
        }
    }
    return false;
}

// Takes no mutex itself, so the vector passed in must not change during the search. The file user
// is compared first, because catalogs of different users can have equal paths.
DBCatalog* DBLockableCatalogList::Find(const std::vector<DBCatalog*>& catalogs, const DBFileUser& fileUser,
                                       const HBAbstractKey& path) {
    PathKey own;
    for (DBCatalog* catalog : catalogs) {
        if (&catalog->GetFileUser() != &fileUser) continue;
        catalog->GetCatalogKeyPath(own);
        if (own == path) return catalog;
    }
    return nullptr;
}

void DBLockableCatalogList::Clear(bool deleting) {
    std::vector<DBCatalog*> listed;
    {
        MutexHolder hold(mMutex);
        // The swap leaves the shared list empty, so a destructor's Remove finds nothing there and
        // cannot erase from the vector being walked below.
        listed.swap(mCatalogs);
    }
    // A catalog's destructor takes itself off the list, so it runs without the mutex.
    if (deleting)
        for (DBCatalog* catalog : listed) delete catalog;
}

void DBLockableCatalogList::ClearCachedData(const DBFileUser& fileUser, const HBAbstractKey& changed,
                                            HBAbstractKey& memberKey) const {
    memberKey = KNull;
    const int count = changed.SubKeyCount();
    // A member's path ends in KItems and its key. With KLayoutDefs, KItems and a key, count is 3,
    // step 2 is KItems, and the last step becomes memberKey. For other paths it stays KNull, which
    // also tells the caller that no single member was meant.
    if (count > 2) {
        HBKey<HBAbstractKey::kMaxLength> word;
        changed.Extract(word, count - 1);
        if (word == KItems) changed.ExtractLast(memberKey);
    }
    PathKey path;
    // The list's mutex is held while ClearCachedData takes a catalog's node mutex. SetupNodePos
    // must therefore join the list before locking its node, or two threads could wait for each
    // other.
    MutexHolder hold(mMutex);
    for (DBCatalog* catalog : mCatalogs) {
        if (&catalog->GetFileUser() != &fileUser) continue;
        if (changed.IsEmpty()) {
            catalog->ClearCachedData();
            continue;
        }
        catalog->GetCatalogKeyPath(path);
        if (!changed.Contains(path)) continue;
        // A change to one member clears only the objects with that key. Without a member key the
        // whole cache goes, but only if the changed path is exactly the catalog's.
        if (!memberKey.IsEmpty()) {
            catalog->ClearCachedData(memberKey, nullptr);
        } else if (changed == path) {
            catalog->ClearCachedData();
        }
    }
}

// Needs an open edit and does nothing without one. The byte written is the one GetDefaultOrdering
// takes apart, and mChanged marks the edit as having something to save.
void DBCatalog::NoteCustomOrderViewed() {
    if (!mLock) return;
    HBPosition pos;
    if (!SetupNodePos(pos, KIndex)) return;
    const unsigned char custom = kCustomOrder;
    pos.Put(KLastViewOrdering, &custom, 1);
    pos.Disassociate();
    Release();
    mChanged = true;
}

}  // namespace Quarn
