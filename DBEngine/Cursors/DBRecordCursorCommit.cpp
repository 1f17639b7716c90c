// Committing and reverting one record of a transaction: the transaction's passes place
// the cursor on each held record and ask it to finish the record. Every step runs even
// after an earlier one failed (what is left behind is cleaned up all the same), and the
// first error is answered, so that the pass does not report a commit that did not happen.
#include "DBEngine/Cursors/DBPendingCalculations.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Depend/DBDependList.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Schema/DBAccess.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Tables/DBForeignDataSource.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKeyWords.h"

namespace Quarn {

namespace {

// Change kinds the transaction hands on for a reverted record.
constexpr unsigned long kChangeAdded = 0x1100;     // a deleted record came back
constexpr unsigned long kChangeModified = 0x1200;  // an opened record's data changed back
constexpr unsigned long kChangeRemoved = 0x1400;   // a new record went

void Keep(DBError& result, DBError error) {
    if (result == 0 && error != 0) result = error;
}

bool HasProperty(const DBTableProxy& proxy, unsigned long property) {
    RefCountedObjPtr<DBFieldCatalog> catalog = proxy.GetFileUser().GetFieldCatalog(proxy.GetTableKey());
    return catalog && catalog->Test(property);
}

// Deletes the node at path from the file user's temporary file; a missing node is no error.
DBError DeleteWorkingNode(const DBFileUser& fileUser, const HBAbstractKey& path) {
    HBFile* temp = fileUser.GetTempFile();
    if (!temp) return DBError::kFileMissing;
    HBPosition root;
    if (!root.SetAnchorToRoot(temp)) return DBError::kFileMissing;
    if (root.Get(path) != HBPosition::kNoEntry && !root.Delete(path)) return DBError::kFileIOError;
    return 0;
}

}  // namespace

DBError DBRecordCursor::CommitRow(DBTransaction& transaction, const HBPosition& transactionPos, HBPosition& workingPos,
                                  int state) const {
    const DBTableProxy* proxy = GetTableProxy();
    if (!proxy) return DBError::kTableMissing;
    PendingCalculations::BringCurrent(&proxy->GetFileUser());
    const HBSerialKey<9> rid = GetRowKey();
    DBForeignDataSource* foreign = proxy->GetForeignDataSource();
    // The table's catalog, looked up once for the row.
    const RefCountedObjPtr<DBFieldCatalog> catalog = proxy->GetFileUser().GetFieldCatalog(proxy->GetTableKey());
    const bool containers = catalog && catalog->Test(DBFieldCatalog::kHasContainerList);
    DBError result = 0;

    if (state == DBTransaction::kRowStateDeleted) {
        // The deleted record's container values give up their references before the
        // record goes.
        if (containers) {
            DBError error = SetupRowPos(false, true);
            if (error == 0 && GetRowPos())
                error = proxy->UpdateLibraryRefs(transaction, *GetRowPos(), *GetRowPos(), -1, *GetUtilityBuffer());
            Keep(result, error);
        }
        if (workingPos.Get(rid) != HBPosition::kNoEntry && !workingPos.Delete(rid))
            Keep(result, DBError::kFileIOError);
    } else {
        // Fields auto-entered on modification get their values now. A failure there does
        // not keep the record from being committed.
        if (mAutoEntryEnabled && !foreign && catalog && catalog->Test(DBFieldCatalog::kHasModificationList)) {
            bool found;
            if (!mDependencyList) {
                mDependencyList = new DBDependencyList(*this, KModification);
                found = mDependencyList->IsFound();
            } else if (!mDependencyList->IsEvaluating()) {
                found = mDependencyList->Reset(KModification);
            } else {
                found = false;  // a walk of this cursor's list is under way; it is not pulled away
            }
            if (found) (void)mDependencyList->Eval(transaction, DBDependencyList::kModification, 1);
        }
        if (state == DBTransaction::kRowStateNew) {
            // The access mark Create left stays only where it limits what the user sees
            // of records he may edit: view level 1 with an edit level other than 2.
            const bool keepMark = proxy->GetRowAccessLevel(DBAccess::kView) == 1 &&
                                  proxy->GetRowAccessLevel(DBAccess::kEdit) != 2;
            if (!keepMark) {
                HBKey<31> mark{std::in_place, 0};
                mark.Concat(proxy->GetTableKey(), KAccess, rid);
                Keep(result, DeleteWorkingNode(proxy->GetFileUser(), mark));
            }
        } else {
            // The values an opened record let go were kept in the transaction: their
            // references go now.
            if (transaction.HasSavedPriorData() && containers) {
                HBPosition kept;
                if (kept.GetAnchor(transactionPos, rid))
                    Keep(result, proxy->UpdateLibraryRefs(transaction, kept, kept, -1, *GetUtilityBuffer()));
            }
            if (!IncrementModCount()) Keep(result, DBError::kFileIOError);
        }
    }

    if (foreign) {
        if (state != DBTransaction::kRowStateDeleted) {
            const DBError error = SetupRowPos(false, true);
            if (error != 0) {
                Keep(result, error);
                return result;
            }
        }
        Keep(result, foreign->FinishRow(transaction, proxy->GetTableKey(), rid, GetRowPos(), transactionPos, state,
                                        false));
    }
    return result;
}

DBError DBRecordCursor::CommitDeletedRows(DBTransaction& transaction, const HBPosition& transactionPos,
                                          HBPosition& workingPos, const std::vector<HBSerialKey<9>>& rids) {
    const DBTableProxy* proxy = GetTableProxy();
    if (!proxy || rids.empty() || proxy->GetForeignDataSource())
        return DBCursor::CommitDeletedRows(transaction, transactionPos, workingPos, rids);
    const RefCountedObjPtr<DBFieldCatalog> catalog = proxy->GetFileUser().GetFieldCatalog(proxy->GetTableKey());
    if (catalog && catalog->Test(DBFieldCatalog::kHasContainerList))
        return DBCursor::CommitDeletedRows(transaction, transactionPos, workingPos, rids);
    DBError result = 0;
    for (const HBSerialKey<9>& rid : rids) {
        PendingCalculations::BringCurrent(&proxy->GetFileUser());
        if (workingPos.Get(rid) != HBPosition::kNoEntry && !workingPos.Delete(rid))
            Keep(result, DBError::kFileIOError);
    }
    Set(rids.back());
    return result;
}

DBError DBRecordCursor::RevertRow(DBTransaction& transaction, const HBPosition& transactionPos, int state) const {
    const DBTableProxy* proxy = GetTableProxy();
    if (!proxy) return DBError::kTableMissing;
    PendingCalculations::BringCurrent(&proxy->GetFileUser());
    const HBSerialKey<9> rid = GetRowKey();
    DBError result = 0;

    if (DBForeignDataSource* foreign = proxy->GetForeignDataSource()) {
        const DBError error = state == DBTransaction::kRowStateDeleted ? DBError(0) : SetupRowPos(false, true);
        Keep(result, error);
        if (error == 0)
            Keep(result, foreign->FinishRow(transaction, proxy->GetTableKey(), rid, GetRowPos(), transactionPos, state,
                                            true));
    }

    const bool containers = HasProperty(*proxy, DBFieldCatalog::kHasContainerList);
    unsigned long kind = 0;
    switch (state) {
        case DBTransaction::kRowStateOpen: {
            // The values written while the record was open give up their references: the
            // touched fields are those the transaction noted.
            if (containers && SetupRowPos(false, true) == 0 && GetRowPos()) {
                HBPosition touched;
                if (touched.GetAnchor(transactionPos, rid))
                    Keep(result, proxy->UpdateLibraryRefs(transaction, *GetRowPos(), touched, -1, *GetUtilityBuffer()));
            }
            Keep(result, DeleteWorkingNode(proxy->GetFileUser(), GetKeyPath()));
            Flush();
            kind = kChangeModified;
            break;
        }
        case DBTransaction::kRowStateDeleted:
            Keep(result, proxy->ExtendRecordSets(rid, nullptr));
            kind = kChangeAdded;
            break;
        case DBTransaction::kRowStateNew:
            if (containers && SetupRowPos(false, true) == 0 && GetRowPos())
                Keep(result, proxy->UpdateLibraryRefs(transaction, *GetRowPos(), *GetRowPos(), -1, *GetUtilityBuffer()));
            Keep(result, DeleteWorkingNode(proxy->GetFileUser(), GetKeyPath()));
            Flush();
            Keep(result, proxy->PruneRecordSets(rid));
            kind = kChangeRemoved;
            break;
        default:
            break;
    }
    transaction.NotifyDataChange(*proxy, kind, &rid, nullptr);
    return result;
}

}  // namespace Quarn
