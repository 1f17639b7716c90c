/*
 * Releases what an SQL statement holds, mostly in destructors that fix the order explicitly. Raw
 * pointers are freed by their owning list or under an ownership flag. Query's destructor also
 * settles which cursor entry keeps a shared statement, then drops its temporary tables.
 */
#include "DBEngine/Find/ZRBStatement.h"

#include "DBEngine/Find/ZRBQueryIter.h"
#include "DBEngine/Tables/DBTableMgr.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "HBAM/Keys/HBKeyWords.h"

namespace Quarn::ZRB {

namespace {

// Only a temporary table may be destroyed for a statement: a key of any other kind names
// a table of the file.
void DestroyTempTable(const DBFileUser* fileUser, const HBSerialKey<5>& table) {
    if (fileUser && DBTableProxy::IsTempTableId(table)) DBTempTableMgr::DestroyTempTable(*fileUser, table);
}

}  // namespace

PredInfo::~PredInfo() {
    if (mOwnsExpr) delete mExpr;
}

PredicateList::~PredicateList() {
    for (DBCalc* expr : mExprs) delete expr;
}

FieldDefCatalog::~FieldDefCatalog() {
    // The map points at these same definitions, so they are freed through the list alone.
    for (FieldDef* def : mDefs) delete def;
    mDefs.clear();
    mByName.clear();
}

SQLCursorEntry::~SQLCursorEntry() {
    // Members are destroyed after this body, so without the reset the object would outlive the
    // statement.
    mObject.reset();
    if (mOwnsQuery) delete mQuery;
}

SQLCursorEntry* SQLCursors::Find(int32_t id) const {
    // Empty slots are skipped, and the first entry wins if ids repeat.
    for (const auto& entry : mEntries)
        if (entry && entry->mId == id) return entry.get();
    return nullptr;
}

Query::Query(const DBFileUser& fileUser, const HBAbstractKey& resultTable, Parameters* parameters,
             SQLCursors* cursors)
    : mFileUser(&fileUser), mEnv(fileUser, parameters, cursors, true) {
    mResultTable = resultTable;
    // Marks each slot unused, so the destructor passes over it.
    for (HBSerialKey<5>& table : mTempTables) table = KUnknown;
}

Query::~Query() {
    mOwnedObjects.clear();
    mSelectList.reset();
    mFirstObject.reset();
    mFieldDefs.reset();
    mSecondObject.reset();
    if (mCursorEntry) {
        // An entry that names this very query never deletes it from here.
        if (mCursorEntry->mQuery == this) mCursorEntry->mOwnsQuery = false;
        SQLCursorEntry* listed = mEnv.mSQLCursors ? mEnv.mSQLCursors->Find(mCursorEntry->mId) : nullptr;
        if (listed && listed != mCursorEntry.get() && listed->mQuery == mCursorEntry->mQuery) {
            // Ownership moves rather than being copied: with ours true and the listed one false,
            // the listed entry ends true and ours false, so the reset below leaves the statement
            // alive.
            listed->mOwnsQuery = listed->mOwnsQuery || mCursorEntry->mOwnsQuery;
            mCursorEntry->mOwnsQuery = false;
        }
        mCursorEntry.reset();
    }
    mThirdObject.reset();
    for (PredInfo* predicate : mPredicates) delete predicate;
    mPredicates.clear();
    mSecondObjects.clear();
    mThirdObjects.clear();
    mEnv.Clear();
    mRecords.clear();
    DestroyTempTable(mFileUser, mResultTable);
    for (const HBSerialKey<5>& table : mTempTables)
        if (table != KUnknown) DestroyTempTable(mFileUser, table);
    mSortEntries.clear();
    mGroupEntries.clear();
    for (PredicateList& list : mPredicateLists) {
        for (DBCalc* expr : list.mExprs) delete expr;
        // The lists' own destructors run after this body and would delete the same expressions
        // again if the pointers stayed.
        list.mExprs.clear();
    }
}

}  // namespace Quarn::ZRB
