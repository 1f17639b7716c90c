// Walking trigger lists: the list of a key, the merged list of a batch and the related-set
// flushes of another file. Auto-entry and lookups are in DBDependListAutoEnter.cpp.
#include "DBEngine/Depend/DBDependList.h"

#include <typeinfo>

#include "DBEngine/Calc/DBCalcFormula.h"
#include "DBEngine/Calc/DBCalcNodes.h"
#include "DBEngine/Calc/DBDataArg.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sets/DBRelatedSet.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/File/HBFile.h"

namespace Quarn {

namespace {

using TriggerRec = DBDepend::DBTriggerRec;

// A dependent's key as a field key (trigger entries hold at most 5 key bytes).
HBSerialKey<5> FieldKeyOf(const TriggerRec& record) {
    HBSerialKey<5> key{std::in_place, 0};
    key = record.mDependent;
    return key;
}

// Restores the cursor's access switches when a walk ends, whichever way it ends.
class AccessFlagsHold {
public:
    AccessFlagsHold(const DBCursor& cursor, short add) : mCursor(cursor), mSaved(cursor.GetAccessFlags()) {
        cursor.SetAccessFlags(short(mSaved | add));
    }
    ~AccessFlagsHold() { mCursor.SetAccessFlags(mSaved); }
    AccessFlagsHold(const AccessFlagsHold&) = delete;
    AccessFlagsHold& operator=(const AccessFlagsHold&) = delete;

private:
    const DBCursor& mCursor;
    short mSaved;
};

}  // namespace

// ---- DBDependencyList ----

DBDependencyList::DBDependencyList(const DBRecordCursor& cursor, const HBAbstractKey& key)
    : mCursor(&cursor) {
    mKey = KUnknown;
    mSpec.SetTableKey(KUnknown);
    mSpec.SetFieldKey(KUnknown);
    if (const DBTableProxy* proxy = cursor.GetTableProxy()) {
        mCatalog = proxy->GetFileUser().GetFieldCatalog(proxy->GetTableKey());
        if (mCatalog) mScratch = std::make_unique<DBField>(*mCatalog, KUnknown);
        mField = mScratch.get();
    }
    if (!(key == KUnknown)) Reset(key);
}

DBDependencyList::~DBDependencyList() {
    mField = nullptr;
    mCalculations.clear();
    mScratch.reset();
    mPosition.Disassociate();
}

DBTableProxy* DBDependencyList::GetProxy() const { return mCursor->GetTableProxy(); }

DBField& DBDependencyList::Calculation(const HBSerialKey<5>& key) {
    std::unique_ptr<DBField>& field = mCalculations[key];
    if (!field) field = std::make_unique<DBField>(*mCatalog, key);
    return *field;
}

bool DBDependencyList::DefersNotifications() const {
    return mTransaction && mTransaction->IsDeferringNotifications();
}

bool DBDependencyList::Reset(const HBAbstractKey& key) {
    if (key == mKey && mPosition.IsValid(true)) return mFound;
    mKey = key;
    mFound = mCatalog && mCatalog->GetDependencyListPos(mPosition, key);
    // The list may be rebuilt under the walk; a safe delete need not wait for it.
    if (mFound) mPosition.IgnoreBySafeDelete(true);
    return mFound;
}

DBError DBDependencyList::Eval(DBTransaction& transaction, int reason, short repetition) {
    DBError result;
    DBTableProxy* proxy = GetProxy();
    if (!mFound || !mScratch || !proxy) return result;
    // A walk begun under another walk of this list (a dependent's write reaching back)
    // neither reads nor takes the copy the outer one may be reading.
    const bool nested = mTransaction != nullptr;
    PrepareEvaluation();
    mTransaction = &transaction;
    mReason = reason;
    mAllRecords = (reason & kAllRecords) != 0;
    const HBSerialKey<9> rowKey = mCursor->GetRowKey();
    const HBSerialKey<9>* rid = mAllRecords ? nullptr : &rowKey;
    const HBSerialKey<5> table = mCursor->GetTableAliasKey();
    mSpec.SetTableKey(table);
    mSpec.SetFieldKey(KUnknown);
    mSpec.SetRepetition(0);
    const bool flushRelated = (mCursor->GetAccessFlags() & DBCursor::kCursorNoRelatedSetCache) == 0;
    {
        // The writes below neither fail on field access nor start nested evaluations.
        const AccessFlagsHold hold(*mCursor, DBCursor::kCursorNoFieldAccessCheck | DBCursor::kCursorNoDependencies);
        HBPosition tableNode;
        bool tableNodeTaken = false;
        HBKey<15> entry;
        // A copy answers for a list of a local file (one SameAnchor finds anchored) that
        // stands as when the copy was taken.
        HBFile* listFile = mPosition.GetFilePtr();
        const bool local = !nested && listFile && mPosition.SameAnchor(mPosition);
        const uint64_t listChanges = local ? listFile->GetChangeCount() : 0;
        const ListCopy* copy = nullptr;
        if (local) {
            for (const ListCopy& held : mCopies)
                if (held.mKey == mKey && held.mFile == listFile && held.mChangeCount == listChanges) copy = &held;
        }
        const bool replay = copy != nullptr;
        std::vector<TriggerRec> read;
        if (!replay) mPosition.GetBegin();
        size_t next = 0;
        bool whole = false;
        for (;;) {
            if (replay) {
                if (next == copy->mEntries.size()) {
                    whole = true;
                    break;
                }
                mRecord = copy->mEntries[next++];
            } else {
                const int found = mRecord.ReadNext(mPosition, entry);
                if (found == TriggerRec::kEnd) {
                    whole = true;
                    break;
                }
                if (found != TriggerRec::kEntry) continue;
                if (local) read.push_back(mRecord);
            }
            const HBSerialKey<5> dependent = FieldKeyOf(mRecord);
            if (mRecord.mDependType != 3) {
                DBError error;
                switch (mRecord.mFlags & TriggerRec::kFieldTypeMask) {
                    case DBField::kCalculation:
                        mField = &Calculation(dependent);
                        if ((mRecord.mFlags & TriggerRec::kUnstored) || mField->IsUnstored()) {
                            // Nothing stored to follow: the windows showing it are told.
                            if (!DefersNotifications()) {
                                mSpec.Set(table, dependent, mRecord.mDependType == 1 ? repetition : 0);
                                const bool all = mAllRecords ||
                                                 (mRecord.mFlags & (TriggerRec::kGlobal | TriggerRec::kGlobalSource));
                                proxy->NotifyDataChange(kDataChange, all ? nullptr : rid, &mSpec);
                            }
                        } else {
                            const RefCountedObjPtr<DBCalcFormula> formula =
                                mField->GetCalculationCode(DBField::kCalculation0);
                            if (mRecord.mDependType == 1 && (mReason & kAllRepetitions)) mRecord.mDependType = 2;
                            error = EvalDependent(formula.Get(), true, repetition);
                        }
                        break;
                    case DBField::kSummary:
                        if (mReason & kNoSummaries) break;
                        proxy->FlushSummaries(dependent, &rowKey);
                        if (!DefersNotifications()) {
                            mSpec.Set(table, dependent, 0);
                            proxy->NotifyDataChange(kDataChange, nullptr, &mSpec);
                        }
                        break;
                    default:
                        if (mCursor->IsAutoEntryEnabled()) {
                            mField = mScratch.get();
                            mField->SetKey(dependent);
                            error = EvalDependent(nullptr, false, repetition);
                        }
                        break;
                }
                if (error == kSchemaLocked) {
                    result = error;
                    break;
                }
            }
            if ((mRecord.mFlags & TriggerRec::kRelationalFlush) && flushRelated) {
                if (!tableNodeTaken) {
                    tableNode = mPosition;
                    tableNode.HoistAnchor();
                    tableNodeTaken = true;
                }
                DBRelatedSet::Flush(proxy->GetFileUser(), tableNode, dependent,
                                    (mRecord.mFlags & TriggerRec::kGlobal) ? nullptr : rid, !DefersNotifications());
            }
        }
        tableNode.Disassociate();
        // Kept only when read whole from a file the walk itself left unchanged; copies of
        // an older state of the file go.
        if (!replay && local && whole && listFile->GetChangeCount() == listChanges) {
            std::erase_if(mCopies, [&](const ListCopy& held) {
                return held.mKey == mKey || held.mFile != listFile || held.mChangeCount != listChanges;
            });
            if (mCopies.size() == kMostCopies) mCopies.erase(mCopies.begin());
            mCopies.push_back(ListCopy{mKey, listFile, listChanges, std::move(read)});
        }
    }
    mTransaction = nullptr;
    mReason = 0;
    mAllRecords = false;
    return result;
}

DBError DBDependencyList::EvalDependent(DBCalcFormula* formula, bool calculation, short repetition) {
    const HBSerialKey<5> table = mSpec.GetTableKey();
    const HBSerialKey<5> dependent = FieldKeyOf(mRecord);
    switch (mRecord.mDependType) {
        case 1:
            // Repetition n follows repetition n: nothing follows beyond the dependent's own.
            if (repetition != 1 && repetition > short(mField->GetMaxRepetitions())) return DBError();
            mSpec.Set(table, dependent, repetition);
            mMoreRepetitions = false;
            return EvalOneRep(formula, calculation);
        case 0:
        case 2:
            mSpec.Set(table, dependent, 1);
            return EvalAllReps(formula, calculation);
        default:
            return DBError();
    }
}

DBError DBDependencyList::EvalAllReps(DBCalcFormula* formula, bool calculation) {
    mMoreRepetitions = true;
    const short last = short(mField->GetMaxRepetitions());
    for (;;) {
        const DBError error = EvalOneRep(formula, calculation);
        if (error != 0 || !mMoreRepetitions || mSpec.GetRepetition() >= last) return error;
        mSpec.SetRepetition(short(mSpec.GetRepetition() + 1));
    }
}

DBError DBDependencyList::EvalOneRep(DBCalcFormula* formula, bool calculation) {
    if (!calculation) return AutoEnterData();
    // A calculation without a formula has nothing to follow: its stored value stays.
    if (!formula) return DBError();
    formula->mRepetition = mSpec.GetRepetition();
    formula->mEvaluateWhenEmpty = (mField->GetOptions() & DBField::kEvaluationFlag) != 0;
    formula->mKeepRepetition = false;
    formula->mMoreRepetitions = mMoreRepetitions;
    const DBFieldSpec self(mField->GetTableKey(), mSpec.GetFieldKey(), mSpec.GetRepetition());
    const DBError error = formula->Solve(*mValue, *mCursor, self, *mField, nullptr);
    mMoreRepetitions = formula->mMoreRepetitions;
    mValue->ConvertData(mField->GetDataType());
    (void)mCursor->PutData(*mTransaction, *mValue, mSpec, *mField, nullptr, false);
    return error;
}

bool DBDependencyList::IsLookupTrigger(const DBField& field) const {
    if (!mCatalog) return false;
    HBPosition list;
    if (!mCatalog->GetDependencyListPos(list, field.GetKey())) {
        list.Disassociate();
        return false;
    }
    DBField dependent(*mCatalog, KUnknown);
    TriggerRec record;
    HBKey<15> entry;
    bool lookup = false;
    list.GetBegin();
    int found;
    while (!lookup && (found = record.ReadNext(list, entry)) != TriggerRec::kEnd) {
        if (found != TriggerRec::kEntry || record.mDependType == 3) continue;
        dependent.SetKey(record.mDependent);
        lookup = (dependent.GetOptions() & DBField::kLookup) != 0;
    }
    list.Disassociate();
    return lookup;
}

void DBDependencyList::DoSummaryDependents() {
    DBTableProxy* proxy = GetProxy();
    if (!mFound || !proxy) return;
    mAllRecords = true;
    mReason = 0;
    const HBSerialKey<5> table = proxy->GetTableKey();
    TriggerRec record;
    HBKey<15> entry;
    mPosition.GetBegin();
    int found;
    while ((found = record.ReadNext(mPosition, entry)) != TriggerRec::kEnd) {
        if (found != TriggerRec::kEntry || (record.mFlags & TriggerRec::kFieldTypeMask) != DBField::kSummary)
            continue;
        const HBSerialKey<5> dependent = FieldKeyOf(record);
        proxy->FlushSummaries(dependent, nullptr);
        mSpec.Set(table, dependent, 0);
        proxy->NotifyDataChange(kDataChange, nullptr, &mSpec);
    }
    mAllRecords = false;
}

// ---- calculations of the record alone ----

namespace {

// The operators of formulas: logic, arithmetic, power, signs, comparisons and "&". Each
// answers from its operands alone.
bool IsOperator(uint16_t opcode) {
    switch (opcode) {
        case 30: case 31: case 32: case 33:  // not, and, or, xor
        case 37: case 38: case 39: case 40: case 41:
        case 44: case 104:                   // negation and unary plus
        case 80:                             // &
            return true;
        default:
            return opcode >= 65 && opcode <= 73;  // comparisons
    }
}

// Visits a formula's nodes: any node other than an operator, a constant or a value of a
// stored field of the formula's own occurrence stops the walk.
class OwnRecordCheck : public DBCalc::ForeachFunction {
public:
    OwnRecordCheck(DBFieldCatalog& catalog, const HBSerialKey<5>& context)
        : mCatalog(catalog), mContext(context) {}
    void operator()(const DBCalc* node) override {
        if (!Allowed(*node)) {
            mOwn = false;
            mStop = true;
        }
    }
    bool mOwn = true;

private:
    bool Allowed(const DBCalc& node) const {
        const std::type_info& type = typeid(node);
        if (type == typeid(DBOperation)) return IsOperator(node.GetOpcode());
        if (type == typeid(DBConstantArg) || type == typeid(DBDataArg)) return true;
        if (type != typeid(DBFieldRefArg) || node.GetOpcode() != DBFieldRefArg::kDBFieldOp) return false;
        const DBFieldSpec& spec = static_cast<const DBFieldRefArg&>(node).mFieldSpec;
        if (!(spec.GetTableKey() == mContext) || spec.GetRepetition() < 1) return false;
        const DBField field(mCatalog, spec.GetFieldKey());
        if (!field.Exists() || (field.GetOptions() & (DBField::kGlobal | DBField::kUnstored))) return false;
        const DBField::FieldType kind = field.GetFieldType();
        return kind == DBField::kNormal || kind == DBField::kCalculation;
    }
    DBFieldCatalog& mCatalog;
    HBSerialKey<5> mContext;
};

}  // namespace

bool DBDependencyList::OwnRecordFormula(const DBField& calculation, const DBCalcFormula& formula) const {
    const DBCalcTree tree(calculation, DBCalcTree::kCalculation);
    const DBCalc* root = tree.GetCalc();
    if (!root || !(tree.GetContext() == formula.GetContext()) || !(tree.GetContext() == mCursor->GetTableAliasKey()))
        return false;
    OwnRecordCheck check(*mCatalog, tree.GetContext());
    root->ForEach(check);
    return check.mOwn;
}

const std::vector<DBDependencyList::OwnCalculation>* DBDependencyList::OwnRecordCalculations() {
    if (!mFound || !mScratch || !mCatalog || IsEvaluating()) return nullptr;
    // Only the lists of a local file, whose state its change count tells.
    HBFile* listFile = mPosition.GetFilePtr();
    if (!listFile || !mPosition.SameAnchor(mPosition)) return nullptr;
    const uint64_t listChanges = listFile->GetChangeCount();
    const uint32_t catalogChanges = mCatalog->GetChangeCount();
    for (const OwnCopy& held : mOwnCopies) {
        if (held.mKey == mKey && held.mFile == listFile && held.mChangeCount == listChanges &&
            held.mCatalogChanges == catalogChanges)
            return held.mOwn ? &held.mEntries : nullptr;
    }
    OwnCopy copy{mKey, listFile, listChanges, catalogChanges, true, {}};
    TriggerRec record;
    HBKey<15> entry;
    mPosition.GetBegin();
    int found;
    while (copy.mOwn && (found = record.ReadNext(mPosition, entry)) != TriggerRec::kEnd) {
        if (found != TriggerRec::kEntry) continue;
        if (record.mDependType == 3 && !(record.mFlags & TriggerRec::kRelationalFlush)) continue;
        HBSerialKey<11> order{std::in_place, 0};
        order = entry;
        const HBSerialKey<5> dependent = FieldKeyOf(record);
        copy.mOwn = record.mDependType <= 2 && order.IsValidSerialKey() && order.GetSerialKeyValue() > 1 &&
                    (record.mFlags & TriggerRec::kFieldTypeMask) == DBField::kCalculation &&
                    !(record.mFlags & (TriggerRec::kUnstored | TriggerRec::kGlobal | TriggerRec::kGlobalSource |
                                       TriggerRec::kRelationalFlush)) &&
                    !(dependent == mKey);
        if (!copy.mOwn) break;
        auto field = std::make_shared<DBField>(*mCatalog, dependent);
        const DBField& calculation = *field;
        RefCountedObjPtr<DBCalcFormula> formula = calculation.GetCalculationCode(DBField::kCalculation0);
        copy.mOwn = formula && calculation.GetFieldType() == DBField::kCalculation &&
                    !(calculation.GetOptions() & (DBField::kGlobal | DBField::kUnstored | DBField::kUsesOutsideData)) &&
                    calculation.GetMaxRepetitions() == 1 && calculation.GetDataType() != kDBContainer &&
                    !(calculation.GetValidationOptions() & DBField::kValidateAlways) &&
                    OwnRecordFormula(calculation, *formula);
        if (copy.mOwn)
            copy.mEntries.push_back(OwnCalculation{order.GetSerialKeyValue(), record, formula, std::move(field)});
    }
    if (copy.mEntries.empty()) copy.mOwn = false;
    // Kept only when the look changed neither the file nor the catalog.
    if (listFile->GetChangeCount() == listChanges && mCatalog->GetChangeCount() == catalogChanges) {
        std::erase_if(mOwnCopies, [&](const OwnCopy& held) {
            return held.mKey == mKey || held.mFile != listFile || held.mChangeCount != listChanges ||
                   held.mCatalogChanges != catalogChanges;
        });
        if (mOwnCopies.size() == kMostCopies) mOwnCopies.erase(mOwnCopies.begin());
        mOwnCopies.push_back(std::move(copy));
        return mOwnCopies.back().mOwn ? &mOwnCopies.back().mEntries : nullptr;
    }
    return nullptr;
}

const std::vector<DBDependencyList::OwnCalculation>* DBDependencyList::KeptOwnRecordCalculations(
    const HBAbstractKey& key) const {
    if (!mScratch || !mCatalog || IsEvaluating() || mOwnCopies.empty()) return nullptr;
    // Answers were kept only for the lists of a local file; the file the lists are read
    // from now, with its change count, is the one an answer was kept under.
    const HBFile* file = mCatalog->GetFileUser().GetWorkingFile();
    if (!file) return nullptr;
    const uint64_t listChanges = file->GetChangeCount();
    const uint32_t catalogChanges = mCatalog->GetChangeCount();
    for (const OwnCopy& held : mOwnCopies) {
        if (held.mOwn && held.mKey == key && held.mFile == file && held.mChangeCount == listChanges &&
            held.mCatalogChanges == catalogChanges)
            return &held.mEntries;
    }
    return nullptr;
}

void DBDependencyList::PrepareEvaluation() {
    // The value buffer made once; the calculations' field objects made again once the
    // catalog's change count moves.
    if (!mValue) mValue = std::make_unique<DBData>();
    const uint32_t changes = mCatalog->GetChangeCount();
    if (changes != mCalculationsChangeCount) {
        mField = mScratch.get();
        mCalculations.clear();
        mCalculationsChangeCount = changes;
    }
}

DBError DBDependencyList::EvalCalculations(DBTransaction& transaction,
                                           const std::vector<OwnCalculation>& calculations) {
    DBError result;
    if (!mScratch || !GetProxy() || calculations.empty() || IsEvaluating()) return result;
    PrepareEvaluation();
    mTransaction = &transaction;
    mReason = 0;
    mAllRecords = false;
    mSpec.SetTableKey(mCursor->GetTableAliasKey());
    mSpec.SetFieldKey(KUnknown);
    mSpec.SetRepetition(0);
    {
        const AccessFlagsHold hold(*mCursor, DBCursor::kCursorNoFieldAccessCheck | DBCursor::kCursorNoDependencies);
        for (const OwnCalculation& calculation : calculations) {
            mRecord = calculation.mRecord;
            mField = calculation.mField ? calculation.mField.get() : &Calculation(FieldKeyOf(mRecord));
            if (EvalDependent(calculation.mFormula.Get(), true, 1) == kSchemaLocked) {
                result = kSchemaLocked;
                break;
            }
        }
    }
    mField = mScratch.get();
    mTransaction = nullptr;
    return result;
}

// ---- DBTempDependencyList ----

namespace {
HBFile* TempFileOf(const DBRecordCursor& cursor) {
    const DBTableProxy* proxy = cursor.GetTableProxy();
    return proxy ? proxy->GetFileUser().GetTempFile() : nullptr;
}
}  // namespace

DBTempDependencyList::DBTempDependencyList(const DBRecordCursor& cursor, HBPosition& changed)
    : DBDependencyList(cursor, KUnknown), mMergedPosition(TempFileOf(cursor)) {
    mMergedFound = mCatalog && mMergedPosition.IsValid() &&
                   DBDepend::ExpandDependencyList(*mCatalog, changed, mMergedPosition, false);
    Reset(KDeferred);
}

DBTempDependencyList::~DBTempDependencyList() {
    // The walking copy goes before the merged list's node does.
    mPosition.Disassociate();
}

bool DBTempDependencyList::Reset(const HBAbstractKey& key) {
    if (!(key == KDeferred)) return DBDependencyList::Reset(key);
    if (!(mKey == KDeferred)) {
        mPosition = mMergedPosition;
        mKey = key;
        mFound = mMergedFound;
    }
    return mMergedFound;
}

// ---- DBExternalDependencyList ----

DBExternalDependencyList::DBExternalDependencyList(const DBFileUser& fileUser, const HBSerialKey<5>& occurrence)
    : mFileUser(&fileUser) {
    mKey = KUnknown;
    HBPosition root;
    // The occurrence's node of the file's trigger data.
    HBKey<31> path{std::in_place, 0};
    path.Concat(KCatalog, KAliases, KIndex, KDependencies, occurrence);
    mRootFound = root.SetAnchorToRoot(fileUser.GetWorkingFile()) && mRootPosition.GetAnchor(root, path);
    if (!mRootFound) mRootPosition.Invalidate();
    root.Disassociate();
}

DBExternalDependencyList::~DBExternalDependencyList() {
    mPosition.Disassociate();
    mRootPosition.Disassociate();
}

void DBExternalDependencyList::Eval(const HBAbstractKey& field, const HBSerialKey<9>* rid, bool announce) {
    if (mRootFound && !(field == mKey)) {
        mKey = field;
        mFound = mPosition.GetAnchor(mRootPosition, field);
    }
    if (!mFound) return;
    TriggerRec record;
    HBKey<15> entry;
    mPosition.GetBegin();
    int found;
    while ((found = record.ReadNext(mPosition, entry)) != TriggerRec::kEnd) {
        if (found != TriggerRec::kEntry || !(record.mFlags & TriggerRec::kRelationalFlush)) continue;
        DBRelatedSet::Flush(*mFileUser, mRootPosition, record.mDependent,
                            (record.mFlags & TriggerRec::kGlobal) ? nullptr : rid, announce);
    }
}

}  // namespace Quarn
