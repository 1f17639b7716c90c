// What follows a field write through the record cursor: the dependency list of the field
// for the record, the related sets of other files that use the field, and, during bulk
// changes, the batch's merged list evaluated once at the end.
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Depend/DBDependList.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Tables/DBTableProxy.h"

namespace Quarn {

DBError DBRecordCursor::PullDependencies(DBTransaction& transaction, const HBSerialKey<9>* rid,
                                         const DBFieldSpec& spec, const DBField& field) const {
    // A batch evaluates its merged list at its end.
    if (mDeferredDependencies) return DBError();
    DBError result;
    if (!(mAccessFlags & kCursorNoDependencies) && !(field.GetOptions() & DBField::kPullingMark)) {
        bool found;
        if (!mDependencyList) {
            mDependencyList = new DBDependencyList(*this, spec.GetFieldKey());
            found = mDependencyList->IsFound();
        } else {
            found = mDependencyList->Reset(spec.GetFieldKey());
        }
        if (!found) {
            // Nothing follows the field: later writes skip the look while the definition
            // stays in memory (reading it again clears the mark).
            field.OverrideOptions(field.GetOptions() | DBField::kPullingMark, false);
        } else {
            result = mDependencyList->Eval(transaction, rid ? 0 : DBDependencyList::kAllRecords, spec.GetRepetition());
        }
    }
    const DBTableProxy* proxy = GetTableProxy();
    if (mTableAliasFile && proxy && mTableAliasFile != &proxy->GetFileUser() &&
        !(mAccessFlags & kCursorNoRelatedSetCache)) {
        if (!mExternalDependencies) mExternalDependencies = new DBExternalDependencyList(*mTableAliasFile, mTableAliasKey);
        mExternalDependencies->Eval(spec.GetFieldKey(), rid, !transaction.IsDeferringNotifications());
    }
    return result;
}

bool DBRecordCursor::DeferDependencies(DBTransaction& transaction, HBPosition& position, bool markModified) const {
    if (markModified) position.Put(KModification, "", 0);
    // A batch already collecting is finished first: its summaries are announced.
    if (mDeferredDependencies) {
        mDeferredDependencies->DoSummaryDependents();
        delete mDeferredDependencies;
        mDeferredDependencies = nullptr;
    }
    mDeferredDependencies = new DBTempDependencyList(*this, position);
    transaction.SetDeferredDependencies(true);
    return mDeferredDependencies->HasMergedEntries();
}

void DBRecordCursor::DoDeferredDependencies(DBTransaction& transaction) const {
    if (mDeferredDependencies)
        (void)mDeferredDependencies->Eval(transaction, DBDependencyList::kDeferredReason, 1);
}

void DBRecordCursor::ResetDependencies() const {
    // A list whose walk is under way (a dependent's write reached back here) stays until
    // the cursor drops it later; deleting it would pull it from under the walk.
    if (mDeferredDependencies && !mDeferredDependencies->IsEvaluating()) {
        mDeferredDependencies->DoSummaryDependents();
        delete mDeferredDependencies;
        mDeferredDependencies = nullptr;
    }
    delete mExternalDependencies;
    mExternalDependencies = nullptr;
    if (mDependencyList && !mDependencyList->IsEvaluating()) {
        delete mDependencyList;
        mDependencyList = nullptr;
    }
}

}  // namespace Quarn
