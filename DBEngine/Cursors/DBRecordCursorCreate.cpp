// Creating records through the record cursor: the new record's id comes from the file (on
// the host for a hosted file), a temporary table or an external source; the cursor moves
// onto the record, whose node is made in the file user's temporary file; the record joins
// its record set and the transaction as new, gets its creation auto-entry and an access
// mark that lets its creator reach it. A record created in a portal is then made to belong
// to the portal's parent record (CascadeCreate).
#include <atomic>
#include <memory>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Cursors/CascadeCreator.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Cursors/RCCreateRecord.h"
#include "DBEngine/Depend/DBDependList.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Locks/DBLockManager.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Schema/DBAccess.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sets/DBRelatedSet.h"
#include "DBEngine/Tables/DBForeignDataSource.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKeyWords.h"

namespace Quarn {

namespace {

constexpr unsigned long kChangeAdded = 0x1100;  // a record was created

std::atomic<bool> sKeepCreationPlaces{true};

// Adds the cursor's record to the parent's unsorted related set of the occurrence and keeps
// that set in the transaction.
DBError ShowInUnsortedSet(DBTransaction& transaction, const DBCursor& parent, const DBRecordCursor& record) {
    DBRelatedSetPtr unsorted;
    if (DBError error = unsorted.Reset(parent, record.GetTableAliasKey(), nullptr, nullptr, 0); error != 0)
        return error;
    DBRow last(DBRow::MakeKey(KEnd), 0);
    if (DBError error = unsorted->AddRow(DBRow(record.GetRowKey(), 0), last); error != 0) return error;
    unsorted->AddDependency(transaction);
    return 0;
}

}  // namespace

DBError DBRecordCursor::Create(DBTransaction& transaction, const DBCursor* source, bool atEnd) {
    if (!mRowSet) return DBError::kTableMissing;
    if (mRowSet->GetError() != 0) return mRowSet->GetError();
    const DBTableProxy* proxy = GetTableProxy();
    if (!proxy) return DBError::kTableMissing;
    const DBFileUser& fileUser = proxy->GetFileUser();
    const HBSerialKey<5> table = proxy->GetTableKey();

    // The id.
    HBSerialKey<9> rid = DBRow::MakeKey(KBegin);
    std::unique_ptr<DBLock> recordLock;
    DBError error = 0;
    if (DBTableAlias::IsTemporaryTable(table)) {
        error = CreateTempTableRecord(fileUser, table, rid);
    } else {
        if ((error = GetCreateAccess()) != 0) return error;
        if (source && (error = source->GetReadAccess()) != 0) return error;
        if (const DBForeignDataSource* foreign = proxy->GetForeignDataSource())
            error = foreign->CreateRecord(transaction, table, rid);
        else {
            if (!sKeepCreationPlaces.load(std::memory_order_relaxed)) mIssuePlace.reset();
            else if (!mIssuePlace) mIssuePlace = std::make_unique<RCIssuePlace>();
            error = RCCreateRecord::CreateRecord(fileUser, table, transaction.GetId(), rid, recordLock,
                                                 mIssuePlace.get());
        }
    }
    if (error != 0) return error;

    // The cursor moves onto the new record, keeping where it stood.
    const DBRow previous = mRow;
    if (mRow.mKey != rid) {
        mRow.FreePath();
        MoveTo(rid, 0);
    }
    // The record lock issued with the id goes with the record; a transaction that takes no
    // record locks would never give it back, so it goes back at once.
    if (recordLock) {
        if (transaction.IsLocking(*this))
            KeepRowLock(transaction, fileUser, GetKeyPath(), std::move(recordLock));
        else
            DBLockManager::Get().Unlock(*recordLock, 0);
    }

    // The record's node in the temporary file: beside the record the position stood on, or
    // from the root.
    HBFile* temp = fileUser.GetTempFile();
    bool made = false;
    if (temp) {
        // Where the cursor made its last record, when it is still this table's list.
        const bool keep = sKeepCreationPlaces.load(std::memory_order_relaxed);
        if (keep && mTempRecordsTable == table && mTempRecords.GetFilePtr() == temp && mTempRecords.IsValid(true))
            made = mRowTempPos.PutAnchor(mTempRecords, rid);
        if (!made) {
            mTempRecords.Disassociate();
            mTempRecordsTable = KNull;
            HBPosition records(mRowTempPos);
            if (records.GetFilePtr() == temp && records.IsValid(true) && records.HoistAnchor()) {
                made = mRowTempPos.PutAnchor(records, rid);
            } else {
                HBPosition root;
                made = root.SetAnchorToRoot(temp) && mRowTempPos.PutAnchor(root, GetKeyPath());
            }
            // The list the record went into is kept for the next.
            if (made && keep) {
                mTempRecords = mRowTempPos;
                if (mTempRecords.HoistAnchor())
                    mTempRecordsTable = table;
                else
                    mTempRecords.Disassociate();
            }
        }
    }
    if (!made) {
        ReleaseRow(transaction, 0);
        mRowTempPos.Invalidate();
        Set(previous);
        return temp ? DBError::kFileIOError : DBError::kFileMissing;
    }
    mRowPosPtr = &mRowTempPos;
    NoteRowPosFile(nullptr);
    mRowPosIsDirect = false;
    mRowPosIsCurrent = true;
    mTableDirtyCount = proxy->GetChangeCount();
    KeepCachedAccessUnder(&proxy->GetFileUser());
    mAccessFlags = short(mAccessFlags | kCursorAccessCache);

    if (source) error = CopyRowData(transaction, *source);
    // The set the cursor walks shows the record right after the one it stood on, or last.
    if (error == 0) error = mRowSet->AddRow(mRow, atEnd ? DBRow(DBRow::MakeKey(KEnd), 0) : previous);
    // An id the file (or the temporary table) issued just now: no row of the transaction
    // names it. An external source's ids are its own.
    transaction.AddRow(*this, DBTransaction::kRowStateNew, true, proxy->GetForeignDataSource() == nullptr);

    // Creation auto-entry; with auto-entry off only the values that depend on nothing else.
    if (error == 0) {
        RefCountedObjPtr<DBFieldCatalog> catalog = fileUser.GetFieldCatalog(table);
        const HBAbstractKey* list = nullptr;
        if (catalog && mAutoEntryEnabled && catalog->Test(DBFieldCatalog::kHasCreationList))
            list = &KCreation;
        else if (catalog && catalog->Test(DBFieldCatalog::kHasPureCreationList))
            list = &KCreationPure;
        if (list) {
            bool found;
            if (!mDependencyList) {
                mDependencyList = new DBDependencyList(*this, *list);
                found = mDependencyList->IsFound();
            } else if (!mDependencyList->IsEvaluating()) {
                found = mDependencyList->Reset(*list);
            } else {
                found = false;  // a walk of this cursor's list is under way; it is not pulled away
            }
            if (found) error = mDependencyList->Eval(transaction, DBDependencyList::kCreation, 1);
        }
    }

    if (error == 0) error = proxy->ExtendRecordSets(rid, mRowSet.Get());
    if (error == 0 && !(proxy->GetRowAccessLevel(DBAccess::kView) == 1 &&
                        proxy->GetRowAccessLevel(DBAccess::kEdit) == 1)) {
        // The mark by which a creator whose access is limited reaches the new record; the
        // commit keeps or removes it.
        HBKey<31> mark{std::in_place, 0};
        mark.Concat(table, KAccess, rid);
        HBPosition root;
        if (!root.SetAnchorToRoot(temp) || !root.Put(mark, "", 0)) error = DBError::kFileIOError;
    }
    if (error == 0) {
        transaction.NotifyDataChange(*proxy, kChangeAdded, &rid, nullptr);
        return 0;
    }

    // The record goes again and the cursor stands where it stood.
    (void)transaction.RemoveRow(*this, true);
    Set(previous);
    return error;
}

void DBRecordCursor::KeepCreationPlaces(bool keep) { sKeepCreationPlaces.store(keep, std::memory_order_relaxed); }

DBError DBRecordCursor::CreateTempTableRecord(const DBFileUser& fileUser, const HBSerialKey<5>& table,
                                              HBSerialKey<9>& rid) {
    rid = KBegin;
    HBFile* temp = fileUser.GetTempFile();
    HBPosition root, node;
    if (!temp || !root.SetAnchorToRoot(temp)) return DBError::kFileMissing;
    if (!node.GetAnchor(root, table)) {
        node.Invalidate();
        return DBError::kTableMissing;
    }
    HBSerialKey<9> issued{std::in_place, 0};
    if (!issued.GenerateSerialKey(node)) return DBError::kFileIOError;
    rid = issued;
    return 0;
}

DBError DBRecordCursor::CascadeCreate(DBTransaction& transaction, InteractiveErrorHandler* handler) const {
    DBRelatedSetPtr related;
    if (!GetRelatedSet(related)) return CascadeCreator::kCannotLink;
    const DBRecordCursor* parent = dynamic_cast<const DBRecordCursor*>(related->GetParentCursor());
    DBError error = parent ? DBError(0) : DBError(CascadeCreator::kCannotLink);
    if (error == 0) {
        CascadeCreator creator(transaction, parent, handler, false);
        error = creator.DoCascade(*this, related);
    }
    if (error == 0) {
        related->AddDependency(transaction);
        if (related->IsSorted()) {
            // The portal's unsorted set shows the new record too, and so does the one that
            // ignores the user's record access.
            error = ShowInUnsortedSet(transaction, *parent, *this);
            const DBFileUser* parentFile = parent->GetTableAliasFile();
            if (error == 0 && parentFile && !parentFile->HasGlobalAccess()) {
                DBRecordCursor unrestricted(*parent);
                unrestricted.SetAccessFlags(
                    short(unrestricted.GetAccessFlags() | kCursorNoRecordAccessCheck | kCursorNoFieldAccessCheck));
                error = ShowInUnsortedSet(transaction, unrestricted, *this);
            }
        }
    }
    if (error != 0) {
        (void)transaction.RemoveRow(*this, true);
        if (!(mRow.mKey == KEnd)) {
            mRow.FreePath();
            MoveTo(DBRow::MakeKey(KEnd), 0);
        }
    }
    return error;
}

}  // namespace Quarn
