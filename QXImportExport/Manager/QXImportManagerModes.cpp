// The field mapping of an import and the writing of its records: add, replace the found
// set in its order, or update the records whose match fields equal the source's values.

#include <algorithm>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Fields/RCFieldCalls.h"
#include "DBEngine/Find/DBFind.h"
#include "DBEngine/Find/DBFinder.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Schema/DBAccess.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sets/DBMetaTree.h"
#include "DBEngine/Sets/DBResultSet.h"
#include "DBEngine/Sets/DBRidList.h"
#include "DBEngine/Sets/DBSortSpec.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "HBAM/Positions/HBPosition.h"
#include "QXImportExport/Manager/QXImportManager.h"
#include "QXImportExport/Translators/QXImportTranslator.h"
#include "QXScript/Scripts/ScriptStep.h"
#include "QXUserModel/Windows/QXFileUser.h"
#include "QXUserModel/Windows/QXSession.h"
#include "QXUserModel/Windows/QXWindowModel.h"
#include "Support/Locale/Locale.h"
#include "Support/Runtime/Task.h"
#include "Support/Text/Text.h"

namespace Quarn {

namespace {

constexpr int kRepetitionBeyondField = 111;
constexpr DBAccessLevel kModifiable = 3;

}  // namespace

// ---- the mapping ----

DBError QXImportManager::ReorderByNameMatching() {
    const std::vector<unistring> names = mTranslator->mColumnNames;
    const size_t n = names.size();
    if (n == 0) return kNothingMapped;
    mOptions.SetColumnCount(n);
    mOptions.SetMapNewFields(true);
    std::vector<QXImportFieldMapEntry>& map = mOptions.GetFieldMap();
    const size_t m = map.size();
    std::vector<bool> taken(m, false);
    RefCountedObjPtr<DBFieldCatalog> fields = mWindow.GetFileUser().GetFieldCatalog(mOptions.GetTableKey());
    auto nameAt = [&](size_t j) {
        if (!fields || map[j].mFieldKey == KUnknown) return unistring();
        return DBField(*fields, map[j].mFieldKey).GetName();
    };
    for (size_t i = 0; i < n && i < m; ++i) {
        for (size_t j = 0; j < m; ++j) {
            if (taken[j]) continue;
            const unistring name = nameAt(j);
            if (name.empty() || !name.CaseInsensitiveEqual(names[i])) continue;
            if (j != i) {
                std::swap(map[i], map[j]);
                const bool was = taken[i];
                taken[i] = taken[j];
                taken[j] = was;
            }
            taken[i] = true;
            map[i].mMapping = fields ? mOptions.GetDefaultMapping(DBField(*fields, map[i].mFieldKey))
                                     : int32_t(QXImportFieldMapEntry::kDoNotImport);
            break;
        }
    }
    for (size_t j = 0; j < m; ++j)
        if (!taken[j]) map[j].mMapping = QXImportFieldMapEntry::kDoNotImport;
    return 0;
}

bool QXImportManager::SetupTargetFields(const HBSerialKey<5>& tableKey) {
    mMaxRepetitions = 1;
    mTargetFields.clear();
    mImportColumns.clear();
    mMatchEntries.clear();
    mCacheColumns.clear();
    const QXFileUser& fileUser = mWindow.GetFileUser();
    mWrittenFields = std::make_unique<HBTempPosition>(fileUser.GetTempFile());
    RefCountedObjPtr<DBFieldCatalog> fields = fileUser.GetFieldCatalog(tableKey);
    const bool addRemaining = (mOptions.GetFlags() & QXImportOptions::kImportMatchFields) != 0;
    bool noAccess = false;
    bool containerMismatch = false;
    const std::vector<QXImportFieldMapEntry>& map = mOptions.GetFieldMap();
    for (size_t i = 0; i < map.size(); ++i) {
        const QXImportFieldMapEntry& entry = map[i];
        std::unique_ptr<DBField> field;
        if (fields && entry.mFieldKey != KUnknown &&
            (entry.mMapping == QXImportFieldMapEntry::kImport || entry.mMapping == QXImportFieldMapEntry::kMatch))
            field = std::make_unique<DBField>(*fields, entry.mFieldKey);
        const long column = long(i);
        if (field && entry.mMapping == QXImportFieldMapEntry::kImport) {
            if (field->GetAccessLevel() != kModifiable) {
                noAccess = true;
                field.reset();
            } else if (field->GetFieldType() != DBField::kNormal) {
                field.reset();
            } else {
                mImportColumns.push_back(column);
                mCacheColumns.push_back(column);
                (void)mWrittenFields->Put(field->GetKey(), "", 0);
                if (mTranslator->GetColumnDataType(i) == kDBContainer && field->GetDataType() != kDBContainer)
                    containerMismatch = true;
                mMaxRepetitions = std::max(mMaxRepetitions, mTranslator->GetRepetitionCount(i));
            }
        } else if (field && entry.mMapping == QXImportFieldMapEntry::kMatch) {
            if (field->GetAccessLevel() <= 1) {
                field.reset();
            } else {
                mMatchEntries.push_back({column, nullptr});
                mCacheColumns.push_back(column);
                if (addRemaining) {
                    mImportColumns.push_back(column);
                    (void)mWrittenFields->Put(field->GetKey(), "", 0);
                }
            }
        }
        mTargetFields.push_back(std::move(field));
    }
    std::sort(mImportColumns.begin(), mImportColumns.end());
    std::sort(mCacheColumns.begin(), mCacheColumns.end());

    QXSession& session = mWindow.GetSession();
    DBError failed = 0;
    if (mTranslator->mColumnCount < 1) failed = kNoColumns;
    else if (mImportColumns.empty()) failed = kNothingMapped;
    if (failed != 0) session.HandleError(failed);
    if (StepHas(kStepNoDialog)) {
        if (failed != 0) return false;
    } else {
        if (failed != 0) {
            session.HandleError(kCancelled);
            return false;
        }
        if (containerMismatch && !session.ConfirmAction(kConfirmContainerIntoText)) {
            session.HandleError(kCancelled);
            return false;
        }
        if (noAccess && !session.ConfirmAction(kConfirmNoAccessFields)) {
            session.HandleError(kCancelled);
            return false;
        }
    }
    const bool autoEnter = (mOptions.GetFlags() & QXImportOptions::kDeferDependencies) != 0;
    (void)mCursor->DeferDependencies(*mTransaction, *mWrittenFields, autoEnter);
    mCursor->SetAutoEntryEnabled(autoEnter);
    mCursor->SetRelatedSetCaching(false);
    mFieldSpec = DBFieldSpec(tableKey, Key5(KUnknown), 1);
    return true;
}

// ---- one record ----

DBError QXImportManager::ImportRecordData() {
    for (long column : mImportColumns) {
        if (!mTranslator->GetData(mDataBuffer, column, 1)) break;
        const DBField& field = *mTargetFields[size_t(column)];
        mFieldSpec.SetFieldKey(field.GetKey());
        for (short repetition = 1;;) {
            mFieldSpec.SetRepetition(repetition);
            const DBError put = mCursor->PutData(*mTransaction, mDataBuffer, mFieldSpec, field, nullptr, false);
            if (int(put) == kRepetitionBeyondField) break;
            if (put != 0) ++mFieldsSkipped;
            ++repetition;
            if (!mTranslator->GetData(mDataBuffer, column, repetition)) break;
        }
    }
    mCursor->DoDeferredDependencies(*mTransaction);
    return ContinueImport();
}

DBError QXImportManager::AddOneRecord() {
    if (mCursor->Create(*mTransaction, nullptr, false) != 0) {
        ++mRecordsSkipped;
        return 0;
    }
    return ImportRecordData();
}

DBError QXImportManager::ImportOneRecord() {
    if (mTransaction->Add(*mCursor) != 0) {
        ++mRecordsSkipped;
        return 0;
    }
    return ImportRecordData();
}

DBError QXImportManager::ImportRecordDataSplit(int16_t n) {
    // A repetition that no column holds a value at makes no record.
    bool any = false;
    for (long column : mImportColumns) {
        if (mTranslator->GetData(mDataBuffer, column, n) && !mDataBuffer.IsEmpty()) {
            any = true;
            break;
        }
    }
    if (!any) return ContinueImport();
    if (mCursor->Create(*mTransaction, nullptr, false) != 0) {
        ++mRecordsSkipped;
        return ContinueImport();
    }
    mFieldSpec.SetRepetition(1);
    for (long column : mImportColumns) {
        const short repetition = mTranslator->GetRepetitionCount(static_cast<unsigned long>(column)) > 1 ? n : 1;
        if (!mTranslator->GetData(mDataBuffer, column, repetition) || mDataBuffer.IsEmpty()) continue;
        const DBField& field = *mTargetFields[size_t(column)];
        mFieldSpec.SetFieldKey(field.GetKey());
        if (mCursor->PutData(*mTransaction, mDataBuffer, mFieldSpec, field, nullptr, false) != 0) ++mFieldsSkipped;
    }
    mCursor->DoDeferredDependencies(*mTransaction);
    return ContinueImport();
}

HBTempPosition& QXImportManager::EmptyCacheRecord() {
    // The node of the last record is emptied for the next: a new node for each record
    // costs more. A node that could not be emptied is replaced, so that no value of an
    // earlier record is ever served for this one.
    if (!mCacheRecord || !mCacheRecord->IsValid(true) || !mCacheRecord->DeleteBelow())
        mCacheRecord = std::make_unique<HBTempPosition>(mWindow.GetFileUser().GetTempFile());
    return *mCacheRecord;
}

// ---- the modes ----

DBError QXImportManager::ImportAddRecords(DBResultSet& foundSet) {
    const DBTableProxy* proxy = foundSet.GetTableProxy();
    RefCountedObjPtr<DBAccess> access = proxy ? proxy->GetTableAccess() : RefCountedObjPtr<DBAccess>();
    if (!access || access->GetRowAccessLevel(DBAccess::kCreate) == 0) return kNoCreateAccess;
    DBError result = 0;
    const bool split = (mOptions.GetFlags() & QXImportOptions::kSplitAdd) != 0;
    const QXFileUser& fileUser = mWindow.GetFileUser();
    while (result == 0 && mTranslator->GetNextRecord()) {
        if (!split) {
            result = AddOneRecord();
            continue;
        }
        // The record is cached first, so that a source read forward only serves both the
        // test pass and the writing pass of each repetition.
        mTranslator->CacheRecord(fileUser, EmptyCacheRecord(), mDataBuffer, mImportColumns);
        for (int16_t n = 1; result == 0 && n <= std::max<int16_t>(mMaxRepetitions, 1); ++n)
            result = ImportRecordDataSplit(n);
    }
    return result;
}

DBError QXImportManager::ImportReplaceRecords(DBResultSet& foundSet) {
    const bool addRemaining = (mOptions.GetFlags() & QXImportOptions::kImportMatchFields) != 0;
    QXSession& session = mWindow.GetSession();
    // The records are taken in the found set's order before any is changed: replacing a
    // sort field would otherwise move records under the walk, replacing some twice.
    std::vector<DBRow> rows;
    {
        DBRecordCursor walk;
        walk.SetRowSet(mCursor->GetRowSet());
        walk.Set(DBRow::MakeKey(KBegin));
        walk.BeginIteration();
        while (walk.GetNext()) rows.push_back(walk.GetRow());
        walk.EndIteration();
    }
    DBError result = 0;
    size_t replaced = 0;
    mCursor->Set(DBRow::MakeKey(KBegin));
    mCursor->BeginIteration();
    for (;;) {
        if (replaced < rows.size()) {
            if (!mTranslator->GetNextRecord()) break;
            mCursor->Set(rows[replaced].mKey);
            ++replaced;
            result = ImportOneRecord();
            if (result != 0) break;
            continue;
        }
        if (addRemaining) {
            result = ImportAddRecords(foundSet);
        } else if (mTranslator->GetNextRecord()) {
            session.HandleError(kMoreSourceRecords);
        }
        break;
    }
    if (result == 0 && replaced < rows.size()) session.HandleError(kMoreFoundRecords);
    mCursor->EndIteration();
    if (foundSet.GetRowOrder() == DBRowSet::kSorted) {
        foundSet.SetRowOrder(DBRowSet::kPartlySorted);
        mTransaction->DeferLocalNotifications(false);
        foundSet.SetRowOrder(DBRowSet::kSorted);
        const HBSerialKey<5>& table = mFieldSpec.GetTableKey();
        for (long column : mImportColumns) {
            HBSerialKey<5> fieldKey{std::in_place, 0};
            fieldKey = mTargetFields[size_t(column)]->GetKey();
            if (foundSet.GetSortSpec().HasField(DBFieldSpec(table, fieldKey, 1))) {
                foundSet.SetRowOrder(DBRowSet::kPartlySorted);
                break;
            }
        }
    }
    return result;
}

DBError QXImportManager::FindAmongStart(const DBFind& find, const DBAbstractRidList& start,
                                        DBAbstractRidList& matches) {
    // The find runs on the whole table, so that its index answers need no intersection
    // with a list about as long as the table, and only the few records found are tested
    // against the starting set.
    const DBError error = find.Find(matches);
    if (error != 0) {
        if (int(error) == DBFind::kNothingFound) matches.Clear();
        return error;
    }
    constexpr long long kTestedOneByOne = 64;
    if (matches.GetCount() > kTestedOneByOne) {
        matches.AndRids(start);
    } else {
        std::vector<HBSerialKey<9>> later;
        HBSerialKey<9> rid = DBRow::MakeKey(KBegin);
        while (matches.NextAfter(rid, rid))
            if (!start.IsSet(rid)) later.push_back(rid);
        for (const HBSerialKey<9>& id : later) matches.Remove(id);
    }
    return matches.IsClear() ? DBError(DBFind::kNothingFound) : DBError(0);
}

DBError QXImportManager::ImportUpdateMatchingRecords(DBResultSet& foundSet) {
    if (mMatchEntries.empty()) return kNoMatchField;
    const bool addRemaining = (mOptions.GetFlags() & QXImportOptions::kImportMatchFields) != 0;
    const QXFileUser& fileUser = mWindow.GetFileUser();
    const HBSerialKey<5>& table = mFieldSpec.GetTableKey();

    DBResultSetPtr start;
    if (DBError made = start.Reset(fileUser, table, Key5(KNull), nullptr, false); made != 0) return made;
    start->Copy(DBRecordSetPtr(mCursor->GetRowSet().Get()));
    // A window showing all records starts from every record there is now: the starting
    // set keeps its own copy of them, or the records this import adds (and, once they are
    // committed, the table's list holds) would be matched by the source records after them.
    if (start->IsMasterSet()) start->IncludeAll(false);
    start->ClearOrder(true);
    DBResultSetPtr work;
    if (DBError made = work.Reset(fileUser, table, Key5(KNull), nullptr, false); made != 0) return made;

    DBFind find(fileUser, table);
    {
        auto row = std::make_unique<DBFindRow>(find, false);
        for (Finder& entry : mMatchEntries) {
            const DBField& field = *mTargetFields[size_t(entry.mColumn)];
            HBSerialKey<5> fieldKey{std::in_place, 0};
            fieldKey = field.GetKey();
            auto finder = std::make_unique<DBFinder>(DBFieldSpec(table, fieldKey, 1), DBFinder::kKeyMatch);
            finder->mScope = DBFinder::kValueScope;
            entry.mFinder = finder.get();
            row->OnlyAdd(std::move(finder));
        }
        find.AppendRow(std::move(row));
    }
    // Each source record's matches are found in the whole table and tested against the
    // starting set where its match fields' indexes answer the find (the cost is then that
    // of the index, whatever the base), or where the starting set holds most of the
    // table's records anyway; otherwise within the starting set, which reads no more
    // records than it holds.
    bool searchWholeTable = true;
    for (const Finder& entry : mMatchEntries) {
        const DBField& field = *mTargetFields[size_t(entry.mColumn)];
        bool needed = false;
        if (field.IsShadow() || !field.IsIndexable() ||
            RCBuildIndex::CheckBuildRequest(field, entry.mFinder->IndexOption(), needed) != 0)
            searchWholeTable = false;
    }
    if (!searchWholeTable) {
        const DBTableProxy* proxy = fileUser.GetTableProxy(table);
        const DBAbstractRidList* all = proxy ? proxy->GetMasterRecList() : nullptr;
        const DBAbstractRidList* starting = start->GetRowIdList();
        searchWholeTable = all && starting && 2 * starting->GetCount() >= all->GetCount();
    }
    foundSet.ExcludeAll();

    // The records a source record matches, and those matched so far, held in memory.
    DBTempRidList matches(fileUser);
    DBTempRidList updated(fileUser);
    DBError result = 0;
    while (result == 0 && mTranslator->GetNextRecord()) {
        // Each source record's find is constrained to the starting rows, read from the
        // starting set in place rather than copied into the work set first.
        const DBAbstractRidList* startRows = start->GetRowIdList();
        DBAbstractRidList* workRows = work->GetEditableRowIdList();
        const bool inMemory = searchWholeTable && startRows;
        if (!inMemory && (!startRows || !workRows)) work->Copy(DBRecordSetPtr(start.Get()));
        mTranslator->CacheRecord(fileUser, EmptyCacheRecord(), mDataBuffer, mCacheColumns);
        bool allEmpty = true;
        bool tooLong = false;
        for (Finder& entry : mMatchEntries) {
            const DBField& field = *mTargetFields[size_t(entry.mColumn)];
            if (!mTranslator->GetData(mDataBuffer, entry.mColumn, 1)) mDataBuffer.Clear(mDataBuffer.GetDataType());
            const bool empty = mDataBuffer.IsEmpty();
            allEmpty = allEmpty && empty;
            HBKey<255> key{std::in_place, 0};
            if (empty) {
                key = DBMetaTree::KNullEntry;
            } else {
                const International* language =
                    field.GetDataType() == kDBText ? Locale::FixedInternationals(Locale::Type(field.GetIndexLanguage()))
                                                   : nullptr;
                DBMetaTree::MakeIndexKey(key, mDataBuffer, field.GetDataType(), language);
            }
            // A value whose key is longer than a criterion holds is matched by no record.
            if (key.Length() > DBFinder::kKeyCapacity) {
                tooLong = true;
                continue;
            }
            entry.mFinder->mBeginKey = key;
            if (field.IsShadow()) {
                entry.mFinder->mExternalInfo = std::make_unique<DBExternalFindInfo>(DBExternalFindInfo::kExact);
                entry.mFinder->mExternalInfo->SetRangeStart(mDataBuffer.GetAsText().GetTextBuffer());
            }
        }
        DBError found = DBFind::kNothingFound;
        if (!allEmpty && !tooLong) {
            if (inMemory) found = FindAmongStart(find, *startRows, matches);
            else found = startRows && workRows ? find.Constrain(*startRows, *workRows) : work->Constrain(find);
        }
        if (int(found) == DBFind::kNothingFound) {
            if (addRemaining && !allEmpty) result = AddOneRecord();
            continue;
        }
        // Any other failure of the find ends the import: the work set may still hold the
        // whole starting set, which one source record would overwrite.
        if (found != 0) {
            result = found;
            break;
        }
        std::vector<HBSerialKey<9>> rids;
        if (inMemory) {
            HBSerialKey<9> rid = DBRow::MakeKey(KBegin);
            while (matches.NextAfter(rid, rid)) rids.push_back(rid);
            updated.OrRids(matches);
        } else {
            DBRecordCursor walk;
            walk.SetRowSet(DBRowSetPtr(work.Get()));
            walk.Set(DBRow::MakeKey(KBegin));
            walk.BeginIteration();
            while (walk.GetNext()) rids.push_back(walk.GetRowKey());
            walk.EndIteration();
            if (workRows) updated.OrRids(*workRows);
            else foundSet.Union(DBRecordSetPtr(work.Get()));
        }
        for (const HBSerialKey<9>& rid : rids) {
            mCursor->Set(rid);
            if ((result = ImportOneRecord()) != 0) break;
        }
    }
    // The records matched join the found set once, whether the import ended or stopped.
    if (DBAbstractRidList* workRows = work->GetEditableRowIdList(); workRows && !updated.IsClear()) {
        workRows->Copy(updated);
        foundSet.Union(DBRecordSetPtr(work.Get()));
    }
    return result;
}

}  // namespace Quarn
