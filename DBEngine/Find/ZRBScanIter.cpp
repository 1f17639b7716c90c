/*
 * Scans one table for the rows that meet the restrictions and predicates. Setup turns
 * mRestrictions into requests, builds a find from them and runs it into mResultSet; Next then
 * walks that set with mRecordCursor and drops the rows that fail PassPredicates. The find runs
 * once in Setup, so Reset only rewinds the cursor, and a changed restriction or parameter takes
 * effect at the next Setup.
 */
#include "DBEngine/Find/ZRBScanIter.h"

#include "DBEngine/Calc/DBCalcNodes.h"
#include "DBEngine/Calc/DBDataArg.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Find/DBFind.h"
#include "DBEngine/Find/DBFinder.h"
#include "DBEngine/Find/ZRBQueryEnv.h"
#include "DBEngine/Find/ZRBStatement.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sets/DBMetaTree.h"
#include "DBEngine/Sets/DBRidList.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "Support/Locale/Locale.h"
#include "Support/Numbers/FixPt.h"

namespace Quarn::ZRB {

namespace {

constexpr uint16_t kListOp = 25;

// The comparison with the operands swapped.
Expr::ExprType Mirror(Expr::ExprType type) {
    // Needed when the field stands on the right: 5 < field becomes field > 5, while equality reads
    // the same both ways. Other types give kNone, for which SetupSingleFinder adds no criterion.
    switch (type) {
    case Expr::kLess: return Expr::kGreater;
    case Expr::kLessOrEqual: return Expr::kGreaterOrEqual;
    case Expr::kGreater: return Expr::kLess;
    case Expr::kGreaterOrEqual: return Expr::kLessOrEqual;
    case Expr::kEqual:
    case Expr::kNotEqual: return type;
    default: return Expr::kNone;
    }
}

const Expr* AsExpr(const DBCalc* node) {
    return node && node->GetOpcode() == Expr::kOpcode ? static_cast<const Expr*>(node) : nullptr;
}

}  // namespace

ScanIter::ScanIter(QueryEnv& env, const HBSerialKey<5>& tableKey, uint16_t position)
    : QueryIter(env, tableKey, position), mCursor(&mRecordCursor, tableKey) {
    mStatus = mResultSet.Reset(env.GetFileUser(), tableKey, HBSerialKey<5>{std::in_place, 0}, nullptr, true);
    if (mResultSet) {
        mRecordCursor.SetRowSet(DBRowSetPtr(mResultSet.Get()));
        if (mStatus == 0) mStatus = mResultSet->GetError();
    } else if (mStatus == 0) {
        // Set only when Reset reported no error of its own, so that a missing set never leaves
        // status 0; Execute reads the status before it calls Setup.
        mStatus = DBError::kTableMissing;
    }
    mRecordCursor.Set(DBRow::MakeKey(KBegin));
    mRecordCursor.SetTraversalMode(true);
}

// An environment that keeps its iterators set up does not call Teardown, so the iteration has to
// be ended here as well.
ScanIter::~ScanIter() { mRecordCursor.EndIteration(); }

bool ScanIter::Setup(Task&, DBError&) {
    if (!DecideRowAccess()) return false;
    if (!mResultSet) return false;
    mFindError = 0;
    if (mRestrictions.empty()) {
        mResultSet->IncludeAll(true);
    } else {
        std::unique_ptr<DBFind> find = MakeFind(mEnv->GetFileUser(), mTableKey, BuildRequests());
        // The set is emptied first, so when MakeFind gives no find it stays empty and Setup
        // answers false, with the reason kept in mFindError.
        mResultSet->ExcludeAll();
        // What the find reports is not the run's: an empty outcome only means no rows.
        mFindError = find ? mResultSet->Find(*find) : DBError(DBFind::kUnavailable);
    }
    const DBAbstractRidList* rows = mResultSet->GetRowIdList();
    return rows && !rows->IsClear();
}

bool ScanIter::Reset(Task&, DBError&) {
    mRecordCursor.Set(DBRow::MakeKey(KBegin));
    mRecordCursor.BeginIteration();
    return true;
}

bool ScanIter::Next(Task&, DBError& err) {
    while (mRecordCursor.GetNext()) {
        // An error ends the scan at this row instead of moving on to the next record; Execute
        // leaves its loop once it sees err set.
        if (PassPredicates(err) || err != 0) return true;
    }
    return false;
}

void ScanIter::Teardown() { mRecordCursor.EndIteration(); }

// Criteria within a request must hold together, and the requests are alternatives. If the first
// restriction matches a field against the list (3, 7) and the second asks for another field > 10,
// the result is two requests: = 3 with > 10, and = 7 with > 10.
std::vector<ScanRequest> ScanIter::BuildRequests() const {
    std::vector<ScanRequest> requests;
    const DBFileUser& fileUser = mEnv->GetFileUser();
    Parameters& parameters = mEnv->GetParameters();
    auto addRest = [&](ScanRequest& row) {
        // Starts at 1 because the caller has already put restriction 0 into the row.
        for (size_t i = 1; i < mRestrictions.size(); ++i)
            if (const Expr* e = AsExpr(mRestrictions[i]); e && e->mOperands.size() >= 2)
                SetupSingleFinder(fileUser, parameters, row, e->mExprType, e->mOperands[0], e->mOperands[1]);
    };
    const Expr* first = mRestrictions.empty() ? nullptr : AsExpr(mRestrictions[0]);
    const DBCalc* right = first && first->mOperands.size() >= 2 ? first->mOperands[1] : nullptr;
    if (right && right->GetOpcode() == kListOp) {
        // Each element becomes an equality request of its own; an empty list gives no request at
        // all.
        for (const DBCalc* element : static_cast<const DBListArg*>(right)->GetArgs()) {
            ScanRequest row;
            SetupSingleFinder(fileUser, parameters, row, Expr::kEqual, first->mOperands[0], element);
            addRest(row);
            requests.push_back(std::move(row));
        }
    } else {
        ScanRequest row;
        if (first && right) SetupSingleFinder(fileUser, parameters, row, first->mExprType, first->mOperands[0], right);
        addRest(row);
        requests.push_back(std::move(row));
    }
    return requests;
}

// Turns one comparison into a criterion of the row. When neither side is a field reference, or the
// other side gives no value, the row is left unchanged.
void ScanIter::SetupSingleFinder(const DBFileUser& fileUser, Parameters& parameters, ScanRequest& row,
                                 Expr::ExprType type, const DBCalc* left, const DBCalc* right) {
    // Holds a solved parameter. It lives only for this call, so the value is made into a key
    // before returning and no pointer to it is kept.
    DBConstantArg scratch(&fileUser, DBDataArg::kTextOp);
    const DBCalc* fieldNode = left;
    const DBCalc* valueNode = right;
    if (!left || left->GetOpcode() != Expr::kFieldRefOp) {
        fieldNode = right;
        valueNode = left;
        type = Mirror(type);
    }
    if (!fieldNode || fieldNode->GetOpcode() != Expr::kFieldRefOp || !valueNode) return;
    const auto* field = static_cast<const FieldRef*>(fieldNode);
    const DBDataArg* value = nullptr;
    if (valueNode->GetOpcode() == Expr::kParameterOp || valueNode->GetOpcode() == Expr::kParameterListOp) {
        (void)valueNode->Solve(scratch, parameters);
        value = &scratch;
    } else {
        value = valueNode->AsDataArg();
    }
    if (!value) return;

    ScanCriterion criterion;
    criterion.mFieldSpec = field->mFieldSpec;
    // A reference whose field key is KUnknown means the record id, which is compared as a number
    // and not through a field's index keys.
    const bool rowId = field->mFieldSpec.GetFieldKey() == KUnknown;
    HBKey<HBAbstractKey::kMaxLength> key{std::in_place, 0};
    if (rowId) {
        const long long number = value->Value().GetAsNumber().AsLongLong();
        // A negative number would wrap to a huge unsigned id, so it becomes 0: id > -5 turns into
        // every id above 0, and id < -5 into the empty range from 0 up to but excluding 0.
        key.SetSerialKeyValue(number < 0 ? 0 : uint64_t(number));
    } else {
        const DBField definition = field->mField ? *field->mField : DBField(fileUser, field->mFieldSpec);
        const DBDataType dataType = definition.GetDataType();
        // Only text keys depend on a language; it is the field's index language, so that the key
        // compares with those in the index.
        const International* language =
            dataType == kDBText ? Locale::FixedInternationals(Locale::Type(definition.GetIndexLanguage())) : nullptr;
        DBMetaTree::MakeIndexKey(key, value->Value(), dataType, language);
    }
    switch (type) {
    case Expr::kGreater:
    case Expr::kGreaterOrEqual:
        criterion.mFlags = type == Expr::kGreater ? 0 : ScanCriterion::kIncludeBegin;
        if (rowId) {
            criterion.mKind = ScanCriterion::kRowIdRange;
            criterion.mBeginKey = key;
            criterion.mEndKey.SetSerialKeyValue(ScanCriterion::kLastRecordId);
            // The end is a real id here, so it has to be included for id > 5 to reach the last
            // possible record.
            criterion.mFlags |= ScanCriterion::kIncludeEnd;
        } else {
            // Up to the invalid entry, which a value the field's type cannot hold is not
            // greater than anything.
            criterion.mKind = ScanCriterion::kKeyRange;
            criterion.mBeginKey = key;
            criterion.mEndKey = DBMetaTree::KInvalidEntry;
        }
        break;
    case Expr::kLess:
    case Expr::kLessOrEqual:
        criterion.mFlags = type == Expr::kLess ? 0 : ScanCriterion::kIncludeEnd;
        if (rowId) {
            criterion.mKind = ScanCriterion::kRowIdRange;
            // kIncludeBegin is not set in this branch, so 0 itself stays out: id <= 10 asks for 1
            // to 10.
            criterion.mBeginKey.SetSerialKeyValue(0);
        } else {
            criterion.mKind = ScanCriterion::kKeyRange;
            // Left out of the range in the same way, so a null entry does not count as less than
            // the value.
            criterion.mBeginKey = DBMetaTree::KNullEntry;
        }
        criterion.mEndKey = key;
        break;
    case Expr::kEqual:
    case Expr::kNotEqual:
        if (rowId) {
            criterion.mKind = type == Expr::kEqual ? ScanCriterion::kRowIdMatch : ScanCriterion::kRowIdNotMatch;
        } else {
            criterion.mKind = type == Expr::kEqual ? ScanCriterion::kKeyMatch : ScanCriterion::kKeyNotMatch;
        }
        // A match needs a single key, so mEndKey keeps its initial value.
        criterion.mBeginKey = key;
        break;
    default: return;
    }
    row.push_back(criterion);
}

// Builds a find with one row for each request and one finder for each criterion. It returns null
// when a key is too long, which Setup records as kUnavailable.
std::unique_ptr<DBFind> ScanIter::MakeFind(const DBFileUser& fileUser, const HBSerialKey<5>& table,
                                          std::vector<ScanRequest> requests) {
    auto find = std::make_unique<DBFind>(fileUser, table);
    // The kernel runs on the file it was given; a hosted file answers its own finds.
    find->mLocalOnly = true;
    for (const ScanRequest& request : requests) {
        auto row = std::make_unique<DBFindRow>(*find, false);
        for (const ScanCriterion& criterion : request) {
            // A key no finder can hold cannot be asked for: no find rather than a wrong one.
            if (criterion.mBeginKey.Length() > DBFinder::kKeyCapacity ||
                criterion.mEndKey.Length() > DBFinder::kKeyCapacity)
                return nullptr;
            // The kind is cast, not translated, so the values of ScanCriterion's kinds must stay
            // equal to those of DBFinder::FindKind.
            auto finder = std::make_unique<DBFinder>(criterion.mFieldSpec, DBFinder::FindKind(criterion.mKind));
            finder->mScope = criterion.mScope;
            finder->mFlags = criterion.mFlags;
            finder->mBeginKey = criterion.mBeginKey;
            finder->mEndKey = criterion.mEndKey;
            row->OnlyAdd(std::move(finder));
        }
        find->AppendRow(std::move(row));
    }
    return find;
}

}  // namespace Quarn::ZRB
