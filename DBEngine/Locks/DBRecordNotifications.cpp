/*
 * Gathers the record changes of one table and hands them over in batches. AddNotification picks
 * the list for the change kind in the current one of two sets while it holds the shared side of
 * the lock, then raises the pending flag. SwapLists makes the other set current, so adders go on
 * writing while the batch taken is read. The lists live in nodes of a temporary file, which the
 * constructor empties and the destructor removes.
 */
#include "DBEngine/Locks/DBRecordNotifications.h"

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Locks/DBMesg.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sets/DBRidList.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKeyWords.h"

namespace Quarn {

// ---- DBNotifyLists ----

DBNotifyLists::DBNotifyLists()
    : mAdded(std::make_unique<DBRidList>(true)),
      mModified(std::make_unique<DBRidList>(true)),
      mDeleted(std::make_unique<DBRidList>(true)),
      mOther(std::make_unique<DBRidList>(true)) {}

DBNotifyLists::~DBNotifyLists() = default;

bool DBNotifyLists::IsEmpty() const {
    return !mAllModified && !mAllDeleted && mAdded->IsClear() && mModified->IsClear() && mDeleted->IsClear() &&
           mOther->IsClear();
}

void DBNotifyLists::Clear() {
    mAdded->Clear();
    mModified->Clear();
    mDeleted->Clear();
    mOther->Clear();
    mAllModified = false;
    mAllDeleted = false;
}

// ---- DBRecordNotifications ----

DBRecordNotifications::DBRecordNotifications(const DBFileUser& fileUser, const HBSerialKey<5>& table,
                                             std::atomic<bool>* pending)
    : mPendingFlag(pending) {
    HBPosition root;
    if (HBFile* temp = fileUser.GetTempFile()) {
        root.SetAnchorToRoot(temp);
    } else {
        mTempNode = std::make_unique<HBTempPosition>();
        root = *mTempNode;
    }
    mPath.Concat(KNotifications, table);
    // Emptied, not only made: lists an earlier collector of the table left there would
    // otherwise come back as changes nobody made.
    if (!root.IsValid() || !mNode.PutAnchor(root, mPath)) mNode.Invalidate();
    root.Disassociate();

    // Set 0 gets sub-keys 1 to 4 and set 1 gets 5 to 8, in the order added, modified, deleted,
    // other; the modified list of set 1 is therefore number 6.
    uint64_t key = 0;  // the lists at KBegin + 1 to KBegin + 8
    for (DBNotifyLists& lists : mLists)
        for (DBRidList* list : {lists.mAdded.get(), lists.mModified.get(), lists.mDeleted.get(), lists.mOther.get()})
            list->Initialize(mNode, HBSerialKey<5>(++key), true);
}

DBRecordNotifications::~DBRecordNotifications() {
    for (DBNotifyLists& lists : mLists)
        for (DBRidList* list : {lists.mAdded.get(), lists.mModified.get(), lists.mDeleted.get(), lists.mOther.get()})
            list->Disassociate();
    // The file pointer is fetched while the node still has it: after Disassociate it could not be
    // asked for, and the path below the file's root must still be deleted.
    HBFile* file = mNode.IsValid() ? mNode.GetFilePtr() : nullptr;
    mNode.Disassociate();
    if (mTempNode) {
        mTempNode.reset();  // takes the lists' node along
    } else if (file) {
        HBPosition root;
        if (root.SetAnchorToRoot(file)) root.Delete(mPath);
    }
}

DBRidList& DBRecordNotifications::ListFor(DBNotifyLists& lists, uint32_t mesgId) const {
    // The first match wins: an id with both the modify and the add bit goes to mModified alone.
    if (mesgId & kDBAttnModify) return *lists.mModified;
    if (mesgId & kDBAttnAdd) return *lists.mAdded;
    if (mesgId & kDBAttnDelete) return *lists.mDeleted;
    return *lists.mOther;
}

void DBRecordNotifications::SetPending() const {
    if (mPendingFlag) mPendingFlag->store(true);
}

void DBRecordNotifications::AddNotification(const HBSerialKey<9>& rid, uint32_t mesgId) {
    mLock.ReaderGrab();
    DBNotifyLists& lists = mLists[mCurrent.load()];
    if (!(mesgId & kDBAttnModify) || !lists.mAllModified) ListFor(lists, mesgId).Add(rid);
    mLock.ReaderRelease();
    // Raised after the record is in its list; the other way round, a thread that sees the flag
    // could look and find nothing.
    SetPending();
}

void DBRecordNotifications::AddNotification(const DBAbstractRidList& rids, uint32_t mesgId) {
    mLock.ReaderGrab();
    DBNotifyLists& lists = mLists[mCurrent.load()];
    ListFor(lists, mesgId).OrRids(rids);
    mLock.ReaderRelease();
    SetPending();
}

void DBRecordNotifications::AddNotification(uint32_t mesgId) {
    mLock.ReaderGrab();
    DBNotifyLists& lists = mLists[mCurrent.load()];
    if (mesgId & kDBAttnModify)
        lists.mAllModified = true;
    else if (mesgId & kDBAttnDelete)
        lists.mAllDeleted = true;
    mLock.ReaderRelease();
    SetPending();
}

DBNotifyLists& DBRecordNotifications::SwapLists() {
    const int taken = mCurrent.load();
    // Nobody adds to the other set: adders reach only the current one, and the last swap
    // waited for those that were still at this one.
    mLists[1 - taken].Clear();
    // The exclusive side waits out adders that loaded the old index; later ones load the new one.
    // With index 0 current, set 1 is cleared and made current, and set 0 is returned.
    mLock.WriterGrab();
    mCurrent.store(1 - taken);
    mLock.WriterRelease();
    return mLists[taken];
}

void DBRecordNotifications::Clear() {
    mLock.WriterGrab();
    mLists[mCurrent.load()].Clear();
    mLock.WriterRelease();
}

bool DBRecordNotifications::HasNotifications() const {
    mLock.ReaderGrab();
    const bool has = !mLists[mCurrent.load()].IsEmpty();
    mLock.ReaderRelease();
    return has;
}

}  // namespace Quarn
