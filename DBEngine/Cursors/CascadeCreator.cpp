/*
 * Links a new record to a parent record by walking the relationships from the new record's side
 * towards the parent. Each step looks up the occurrence on the far side: if it is the parent's,
 * values are exchanged with the parent and the walk ends; otherwise an intermediate record stands
 * in, and one that had to be created is linked by the same step, one level deeper. Within a step
 * the pull comes before the push, because the pull may set mTargetHadValue, which every later push
 * obeys.
 */
#include "DBEngine/Cursors/CascadeCreator.h"

#include <vector>

#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldError.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Schema/DBRelationshipGraph.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sets/DBRelatedSet.h"
#include "DBEngine/Values/DBData.h"

namespace Quarn {

namespace {

// Load flags: the whole value; only whether there is one (8 when it is empty).
constexpr unsigned long kWholeValue = 0xFFFF;
constexpr unsigned long kExistsOnly = 0xFF00;
constexpr unsigned short kNoSummary = 0xFFFF;

// Joins a copied value can satisfy: =, <= and >=.
bool AllowsCopy(DBJoinPred::Type type) {
    // Copying 5 makes both sides 5, which satisfies 5 <= 5 but would not satisfy 5 < 5.
    return type == DBJoinPred::kEqual || type == DBJoinPred::kLessOrEqual || type == DBJoinPred::kGreaterOrEqual;
}

// A match field of the cursor's occurrence, repetition 1.
struct MatchField {
    // The cursor's file is dereferenced here, so callers check GetTableAliasFile() for null first.
    MatchField(const DBRecordCursor& cursor, const HBSerialKey<5>& field)
        : mSpec(cursor.GetTableAliasKey(), field, 1),
          mField(*cursor.GetTableAliasFile(), cursor.GetTableAliasKey(), field) {}
    DBFieldSpec mSpec;
    DBField mField;
};

// Writes a match value: no dependents in other files are evaluated for it.
DBError WriteMatchValue(DBTransaction& transaction, const DBRecordCursor& cursor, DBData& value,
                        const MatchField& match) {
    // The cursor's own setting is remembered and put back after the write, whether or not the
    // write succeeded.
    const bool caching = (cursor.GetAccessFlags() & DBCursor::kCursorNoRelatedSetCache) == 0;
    cursor.SetRelatedSetCaching(false);
    const DBError error = cursor.PutData(transaction, value, match.mSpec, match.mField, nullptr, false);
    cursor.SetRelatedSetCaching(caching);
    return error;
}

// The error carries the file and field along with the code, so that a handler can tell which match
// field was empty.
DBError JoinValueEmpty(const DBRecordCursor& cursor, const MatchField& match) {
    DBError error(CascadeCreator::kJoinValueEmpty);
    error.Set(DBFieldError(CascadeCreator::kJoinValueEmpty, *cursor.GetTableAliasFile(), match.mSpec));
    return error;
}

}  // namespace

CascadeCreator::CascadeCreator(DBTransaction& transaction, const DBRecordCursor* sourceCursor,
                               InteractiveErrorHandler* handler, bool targetHadValue)
    : mTransaction(transaction), mSourceCursor(sourceCursor), mErrorHandler(handler),
      mTargetHadValue(targetHadValue) {}

DBError CascadeCreator::DoCascade(const DBRecordCursor& newRecord, DBRelatedSetPtr& relatedSet) {
    return Cascade(newRecord, relatedSet, 1);
}

DBError CascadeCreator::Cascade(const DBRecordCursor& newRecord, DBRelatedSetPtr& relatedSet, unsigned depth) {
    // The files are checked here because the match fields built later dereference them.
    if (!relatedSet || !mSourceCursor || !mSourceCursor->GetTableAliasFile() || !newRecord.GetTableAliasFile())
        return kCannotLink;
    Relation relation;
    bool side = false;
    if (DBError error = relatedSet->GetRelation(relation.mGraph, relation.mKey, side); error != 0) return error;
    if (!relation.mGraph) return DBRowSet::kSetUnavailable;
    // Read once, from the graph of the first relationship. With three occurrences, depths 1 to 3
    // run and a fourth step gives kCannotLink.
    if (mMaxDepth == 0) {
        std::vector<HBSerialKey<5>> occurrences;
        if (DBError error = relation.mGraph->GetTableAliases(occurrences); error != 0) return error;
        mMaxDepth = unsigned(occurrences.size());
    }
    if (depth > mMaxDepth) return kCannotLink;

    HBSerialKey<5> far{std::in_place, 0};
    // side is where newRecord stands, so !side leads towards the parent.
    if (DBError error = relation.mGraph->GetRelatedTable(relation.mKey, !side, far); error != 0) return error;

    if (far == mSourceCursor->GetTableAliasKey()) {
        // A single relationship: the parent record is the target, never replaced.
        DBRecordCursor parent(*mSourceCursor);
        bool created = false;
        // With both create flags false and the parent as target, no record is made here. A parent
        // field that is already filled stays as it is and sets mTargetHadValue, so the push below
        // writes the parent's value into the new record.
        DBError error = PullMatchValues(parent, newRecord, relation, side, false, false, created);
        if (error == 0) error = PushMatchValues(parent, newRecord, relation, side);
        return error;
    }

    // A chain: the new record joins an intermediate record related to the parent.
    DBRelatedSetPtr intermediate;
    if (DBError error = intermediate.Reset(*mSourceCursor, far, nullptr, nullptr, 0); error != 0) return error;
    DBRecordCursor cursor(intermediate);
    const bool mayCreate = cursor.CanCreateRelated();
    // GetNext also places the cursor on the first related record, which is the one used. Without
    // one, the pull must create it.
    const bool empty = !cursor.GetNext();
    bool created = false;
    DBError error = PullMatchValues(cursor, newRecord, relation, side, mayCreate, empty, created);
    // A record found in the set is related to the parent already, so only the new record still
    // needs its values and the walk ends here.
    if (!created) {
        if (error == 0) error = PushMatchValues(cursor, newRecord, relation, side);
        return error;
    }
    // The created record is linked towards the parent first, since that may fill the match fields
    // which the push then copies into the new record.
    if (error == 0) error = Cascade(cursor, intermediate, depth + 1);
    if (error == 0) error = PushMatchValues(cursor, newRecord, relation, side);
    // A pull that fails after its Create also arrives here with created set, so this level's
    // record is taken out of the transaction again.
    if (error == 0)
        intermediate->AddDependency(mTransaction);
    else
        mTransaction.RemoveRow(cursor, true);
    return error;
}

DBError CascadeCreator::PullMatchValues(DBRecordCursor& target, const DBRecordCursor& source,
                                        const Relation& relation, bool side, bool mayCreate, bool mustCreate,
                                        bool& created) {
    created = false;
    if (!relation.mGraph || !target.GetTableAliasFile() || !source.GetTableAliasFile()) return kCannotLink;
    std::vector<DBJoinPred> predicates;
    if (DBError error = relation.mGraph->GetJoinPredicates(relation.mKey, predicates); error != 0) return error;
    // Compared by occurrence, not by record: a target on the parent's occurrence is never replaced
    // by a new record.
    const bool isParent = mSourceCursor && target.GetTableAliasKey() == mSourceCursor->GetTableAliasKey();
    bool copied = false;
    for (const DBJoinPred& predicate : predicates) {
        const MatchField from(source, predicate.GetRelatedField(side));
        const MatchField to(target, predicate.GetRelatedField(!side));
        DBData value;
        if (source.GetData(value, from.mSpec, from.mField, kWholeValue, kNoSummary) != 0) return kCannotLink;
        const bool copyable = AllowsCopy(predicate.GetType());
        DBData probe;
        // Any error counts as no value, not just an empty field.
        bool targetHasValue = target.GetData(probe, to.mSpec, to.mField, kExistsOnly, kNoSummary) == 0;

        // Suppose the source holds 5 and the intermediate's field is already filled: the
        // intermediate cannot take the 5, so a new record is needed, or kCannotLink results if
        // none may be made. Once a value has been copied, a filled field under a later predicate
        // no longer asks for one.
        const bool needed = mustCreate || (!value.IsEmpty() && targetHasValue && copyable && !copied && !isParent);
        if (needed && !created) {
            if (!mayCreate) return kCannotLink;
            if (DBError error = target.Create(mTransaction, nullptr, false); error != 0) return error;
            created = true;
            // The first probe looked at the target before the creation; the tests below must judge
            // the new record.
            targetHasValue = target.GetData(probe, to.mSpec, to.mField, kExistsOnly, kNoSummary) == 0;
        }
        // Tested only after the creation, so mustCreate makes a record even when the value is
        // empty or the join, such as a Cartesian one, takes no copy.
        if (value.IsEmpty() || !copyable) continue;
        if (targetHasValue) {
            // The flag is not cleared again, so it also holds for the remaining steps of this
            // cascade.
            mTargetHadValue = true;
            continue;
        }
        if (DBError error = WriteMatchValue(mTransaction, target, value, to); error != 0) return error;
        copied = true;
    }
    return 0;
}

DBError CascadeCreator::PushMatchValues(const DBRecordCursor& filled, const DBRecordCursor& other,
                                        const Relation& relation, bool side) {
    if (!relation.mGraph || !filled.GetTableAliasFile() || !other.GetTableAliasFile()) return kCannotLink;
    std::vector<DBJoinPred> predicates;
    if (DBError error = relation.mGraph->GetJoinPredicates(relation.mKey, predicates); error != 0) return error;
    for (const DBJoinPred& predicate : predicates) {
        const MatchField mine(other, predicate.GetRelatedField(side));
        // Starting as empty lets mTargetHadValue skip the probe and go straight to the write, over
        // whatever the field holds.
        DBError read = DBError::kEmptyResult;
        if (!mTargetHadValue) {
            DBData probe;
            read = other.GetData(probe, mine.mSpec, mine.mField, kExistsOnly, kNoSummary);
        }
        if (read == 0) continue;
        if (read != DBError::kEmptyResult) return read;
        // The other record's match field is empty (or is to be overwritten).
        if (!AllowsCopy(predicate.GetType())) {
            // A Cartesian join compares no values, so there is nothing to fill; other joins that a
            // copy cannot satisfy end in an error.
            if (predicate.GetType() == DBJoinPred::kCartesian) continue;
            return JoinValueEmpty(other, mine);
        }
        const MatchField theirs(filled, predicate.GetRelatedField(!side));
        DBData value;
        if (filled.GetData(value, theirs.mSpec, theirs.mField, kWholeValue, kNoSummary) != 0 || value.IsEmpty())
            return JoinValueEmpty(filled, theirs);
        const DBError error = WriteMatchValue(mTransaction, other, value, mine);
        // Write errors from 500 to 511 are reported as kJoinValueEmpty on the field that supplied
        // the value: 505 becomes 510, while 301 is returned unchanged.
        if (error >= 500 && error <= 511) return JoinValueEmpty(filled, theirs);
        if (error != 0) return error;
    }
    return 0;
}

}  // namespace Quarn
