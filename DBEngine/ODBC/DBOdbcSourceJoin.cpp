// Related records in an external table: every source record's values become one condition
// on the target's columns, the conditions of many records one SELECT of the target's key
// columns, run whenever the next condition would make it too long, and once at the end.
#include <algorithm>
#include <memory>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Find/DBQueryHosting.h"
#include "DBEngine/ODBC/DBOdbcSource.h"
#include "DBEngine/ODBC/QXODBC.h"
#include "DBEngine/ODBC/SQLFindPredicates.h"
#include "DBEngine/ODBC/SQLTableInfo.h"
#include "DBEngine/Schema/DBAccess.h"
#include "DBEngine/Schema/DBRelationCatalog.h"
#include "DBEngine/Schema/DBRelationJoinPred.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sets/DBRelatedSet.h"
#include "DBEngine/Sets/DBRidList.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextIterator.h"

namespace Quarn {

using QXODBC::SQLTableInfo;

namespace {

constexpr int kNoJoinPredicates = 103;
// This code and the two below never leave the joiner: its methods test them only against zero.
// Callers of the join can see just the first one, besides errors from the calls made on the way.
constexpr int kNoColumn = 8206;
constexpr int kValueRefused = 408;
constexpr int kNotWritable = -1;
// The longest statement a join sends, in UTF-16 units.
constexpr size_t kJoinStatementLimit = 5000;

unistring JoinAscii(const char* text) {
    unistring out;
    out.AppendAscii(text);
    return out;
}

// The four bytes are read with the highest first, so 00 00 01 02 gives 0x102, which is 258. A
// member that is absent or not exactly four bytes long counts as no flags at all.
uint32_t JoinColumnFlags(const DBField& field) {
    unsigned char bytes[4] = {};
    unsigned long length = 0;
    if (!field.GetMemberData(KODBCFlags, bytes, length, sizeof bytes) || length != 4) return 0;
    return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
}

unistring Plain(const TextBuffer& text) {
    unistring out;
    // For an empty text the buffer is never asked for a pointer, and the result stays empty.
    const unsigned long length = text.GetLength();
    if (length) out.assign(text.GetPointer(0, length), length);
    return out;
}

// Collects the conditions of the source records and runs them in statements that fit.
class OdbcJoiner {
public:
    // The joiner keeps references to the set's list, the table key and the table info, so it must
    // not outlive them. The caller hands over source records one by one through JoinOneRecord,
    // then calls Execute once to send what is still waiting.
    OdbcJoiner(DBOdbcSource& source, const DBFileUser& user, DBRelatedSet& set, const DBRelation& relation,
               const HBSerialKey<5>& targetTable, SQLTableInfo& info, DBAbstractRidList& result)
        : mSource(source),
          mUser(user),
          mSet(set),
          mRelation(relation),
          mTargetTable(targetTable),
          mInfo(info),
          mResult(result),
          mDirection(set.IsSourceLeft()),
          mRepetition(set.GetRepetition()) {
        // The part shared by all statements is built once and ends in WHERE, so it is only valid
        // SQL with a condition behind it. It selects the key columns because QueryToRidList reads
        // exactly those from each row to find the record's id.
        mPrefix.reserve(512);
        mPrefix.AppendAscii("SELECT ");
        info.AppendFieldList(info.GetKeyFields(), mPrefix);
        mPrefix.AppendAscii(" FROM ");
        mPrefix += info.BuildFullName();
        mPrefix.AppendAscii(" WHERE ");
        mWhere.reserve(512);
        // The set holds exactly what this join's statements find.
        mResult.Clear();
    }

    // Turns one source record into one condition: its predicates are joined by AND, the values of
    // each predicate are alternatives. Usually this only adds text; a statement is sent from here
    // only when the new condition would not fit behind those already waiting.
    DBError JoinOneRecord(const DBCursor& cursor) {
        HBSerialKey<9> key{std::in_place, 0};
        DBJoinPred predicate;
        if (!mRelation.GetFirstJoinPredicate(key, predicate)) return kNoJoinPredicates;
        for (bool more = true; more; more = mRelation.GetNextJoinPredicate(key, predicate)) {
            // A Cartesian predicate compares no fields, so it contributes no text and must not
            // count as a predicate that lacks values.
            if (predicate.GetType() == DBJoinPred::kCartesian) continue;
            if (NextJoinPredicate(predicate) != 0) {
                // The record's condition cannot be written: it matches nothing.
                mNoValues = true;
                break;
            }
            CollectValues(cursor, predicate);
        }
        return NextRecord();
    }

    // JoinOneRecord has already closed its record, so NextRecord normally finds nothing pending
    // here. With no condition waiting no statement is sent, and the result keeps what earlier
    // statements put there, or stays empty as the constructor left it.
    DBError Execute() {
        const DBError error = NextRecord();
        if (error != 0) return error;
        if (mWhere.empty()) return 0;
        return Run();
    }

private:
    // The source record's values of the predicate's source field, each repetition's value
    // split at line ends.
    void CollectValues(const DBCursor& cursor, const DBJoinPred& predicate) {
        // The side flag picks the target's half of the relation as it is and the source's half
        // when negated. Swapping the two would read values from the wrong table.
        const HBSerialKey<5> sourceOccurrence = mRelation.GetRelatedTable(!mDirection);
        const HBSerialKey<5> fieldKey = predicate.GetRelatedField(!mDirection);
        HBSerialKey<5> sourceTable{std::in_place, 0};
        sourceTable = sourceOccurrence;
        // The field's definition is looked up under the base table, while its values are read
        // below through the occurrence, which is what the cursor stands on.
        if (const DBTableProxy* proxy = DBTableAlias(mUser, sourceOccurrence).GetTableProxy())
            sourceTable = proxy->GetTableKey();
        const DBField field(mUser, DBFieldSpec(sourceTable, fieldKey, 1));
        // A set bound to one repetition reads just that one; zero means all. For a field with
        // three repetitions, mRepetition 0 reads 1, 2 and 3, while mRepetition 2 reads only 2.
        const int last = mRepetition ? mRepetition : std::max<int>(1, field.GetMaxRepetitions());
        for (int repetition = mRepetition ? mRepetition : 1; repetition <= last; ++repetition) {
            const DBFieldSpec spec(sourceOccurrence, fieldKey, short(repetition));
            DBData value;
            if (cursor.GetData(value, spec, field, 0, 65535) != 0) return;
            const Text& text = value.GetAsText();
            TextIterator lines(text.GetTextBuffer(), value.GetLocale());
            TextBuffer line;
            while (lines.GetNextValue()) {
                if (!lines.GetValue(line)) continue;
                // A value the target column cannot take ends the collection for this predicate.
                // Values taken before it still count, and if there are none the whole record
                // matches nothing.
                if (NextValue(Plain(line), value.GetLocale()) != 0) return;
            }
        }
    }

    DBError NextJoinPredicate(const DBJoinPred& predicate) {
        // The values gathered so far belong to the previous predicate and are closed with its
        // operator and column, so this must happen before those members are overwritten below.
        if (mHavePredicate) CombineValueElements();
        mHavePredicate = true;
        mTargetSpec = DBFieldSpec(mTargetTable, predicate.GetRelatedField(mDirection), 1);
        mTarget = std::make_unique<DBField>(mUser, mTargetSpec);
        // A field the file adds to the external table has no column to compare.
        if (!mTarget->IsShadow()) return kNoColumn;
        mColumn.mName = mTarget->GetMemberData(KSchemaName);
        mColumn.mType = mTarget->GetDataType();
        mColumn.mFlags = JoinColumnFlags(*mTarget);
        mQuoted = mInfo.GetText().QuoteField(mColumn.mName, (mColumn.mFlags & 0x1) != 0);
        // The predicate reads left to right: from the target's side the operator is
        // mirrored when the source is on the left.
        DBJoinPred::Type type = predicate.GetType();
        // With the source on the left, "source < target" and a source value of 5 has to be written
        // as target > 5.
        if (mDirection) type = DBJoinPred::Mirror(type);
        mOp = type;
        switch (type) {
        case DBJoinPred::kEqual:
        // Equality needs no operator text: NextValue writes these two as IN and NOT IN lists.
        case DBJoinPred::kNotEqual: mOperator.clear(); return 0;
        case DBJoinPred::kLess: mOperator = JoinAscii("<"); return 0;
        case DBJoinPred::kLessOrEqual: mOperator = JoinAscii("<="); return 0;
        case DBJoinPred::kGreater: mOperator = JoinAscii(">"); return 0;
        case DBJoinPred::kGreaterOrEqual: mOperator = JoinAscii(">="); return 0;
        default: return kNotWritable;
        }
    }

    // The value as the target column's literal; false when it is none of its type.
    bool Convert(const unistring& value, const Locale& locale, unistring& out) const {
        switch (mColumn.mType) {
        case kDBText: out = value; break;
        case kDBNumber:
        case kDBNumber7: {
            FixPt number;
            const int parsed = number.Set(value, locale);
            if (parsed != FixPt::kParseValid && parsed != FixPt::kParseLoose) return false;
            if (number.IsEmpty() || number.IsNaN()) return false;
            unistring raw;
            number.GetText(raw, Locale(Locale::kUnicodeRaw));
            if (!QXODBC::SQLText::SqlNumber(raw, out)) return false;
            break;
        }
        case kDBDate:
        case kDBTime:
        case kDBTimeStamp: {
            DateTime when;
            const int parsed = when.Set(value, locale);
            if (parsed != DateTime::kExact && parsed != DateTime::kCompleted) return false;
            // A time column needs a time part in the value. Date and timestamp columns need a date
            // part, and a timestamp is accepted without a time.
            if (mColumn.mType == kDBTime) {
                if (when.mTimeStyle == 0 || !when.IsValidTime()) return false;
            } else if (when.mDateStyle == 0 || !when.IsValidDate()) {
                return false;
            }
            out = QXODBC::SQLFindBuilder::DateTimeText(when, mColumn.mType);
            break;
        }
        default: return false;
        }
        return !out.empty();
    }

    // Adds one literal to the current predicate. Values 3 and 5 for column A give A IN (3,5 for
    // equality, with the list left open for CombineValueElements to close, and (A<3) OR (A<5) for
    // less-than.
    DBError NextValue(const unistring& value, const Locale& locale) {
        unistring converted;
        if (!Convert(value, locale, converted)) return kValueRefused;
        const unistring constant = mInfo.GetText().WrapSqlConstant(converted, mColumn.mType, mColumn.mFlags);
        if (mOp == DBJoinPred::kEqual || mOp == DBJoinPred::kNotEqual) {
            if (mElement.empty()) {
                mElement = mQuoted;
                mElement.AppendAscii(mOp == DBJoinPred::kEqual ? " IN (" : " NOT IN (");
            } else {
                mElement.push_back(',');
            }
            mElement += constant;
        } else {
            if (!mElement.empty()) mElement.AppendAscii(" OR ");
            mElement.push_back('(');
            mElement += mQuoted;
            mElement += mOperator;
            mElement += constant;
            mElement.push_back(')');
        }
        return 0;
    }

    void CombineValueElements() {
        if (!mHavePredicate) return;
        if (mElement.empty()) {
            // Predicates are joined by AND, so one without values makes the whole record match
            // nothing. Leaving it out instead would widen the match.
            mNoValues = true;
            return;
        }
        if (!mRecordCondition.empty()) mRecordCondition.AppendAscii(" AND ");
        mRecordCondition.push_back('(');
        mRecordCondition += mElement;
        mElement.clear();
        if (mOp == DBJoinPred::kEqual) mRecordCondition.push_back(')');
        if (mOp == DBJoinPred::kNotEqual) {
            // In SQL a NULL column compared by NOT IN yields unknown, and the row would be
            // dropped. The added test keeps such rows, giving (A NOT IN (3,5) OR (A IS NULL)).
            mRecordCondition.AppendAscii(") OR (");
            mRecordCondition += mInfo.GetText().QuoteName(mColumn.mName);
            mRecordCondition.AppendAscii(" IS NULL)");
        }
        mRecordCondition.push_back(')');
    }

    DBError CombinePredicateElements() {
        // The per-record state is cleared on every path, so a record that matches nothing cannot
        // affect the next one.
        mHavePredicate = false;
        mElement.clear();
        if (mNoValues || mRecordCondition.empty()) {
            mNoValues = false;
            mRecordCondition.clear();
            return 0;
        }
        DBError result = 0;
        // The 6 covers " OR " and two parentheses. With a prefix of 100, 4700 units waiting and a
        // new condition of 194, the sum is exactly 5000 and the waiting ones are sent first. A
        // single condition above the limit is still sent, alone and uncut.
        if (!mWhere.empty() && mPrefix.size() + mWhere.size() + mRecordCondition.size() + 6 >= kJoinStatementLimit) {
            result = Run();
            mWhere.clear();
        }
        if (!mWhere.empty()) mWhere.AppendAscii(" OR ");
        // Two predicates, as in (A IN (1)) AND (B IN (2)), also pass this test although no outer
        // pair encloses them. That is correct because AND binds tighter than OR.
        const bool wrapped = mRecordCondition.front() == '(' && mRecordCondition.back() == ')';
        if (!wrapped) mWhere.push_back('(');
        mWhere += mRecordCondition;
        if (!wrapped) mWhere.push_back(')');
        mRecordCondition.clear();
        return result;
    }

    DBError NextRecord() {
        CombineValueElements();
        return CombinePredicateElements();
    }

    // Appending is essential: without it QueryToRidList would clear the ids found by earlier
    // statements.
    DBError Run() { return mSource.QueryToRidList(mTargetTable, mResult, mPrefix + mWhere, 0, true); }


    DBOdbcSource& mSource;
    const DBFileUser& mUser;
    DBRelatedSet& mSet;
    const DBRelation& mRelation;
    const HBSerialKey<5>& mTargetTable;
    SQLTableInfo& mInfo;
    DBAbstractRidList& mResult;
    const bool mDirection;
    const short mRepetition;

    bool mHavePredicate = false;
    bool mNoValues = false;
    DBFieldSpec mTargetSpec;
    std::unique_ptr<DBField> mTarget;
    QXODBC::SQLFindColumn mColumn;
    unistring mQuoted, mOperator;
    DBJoinPred::Type mOp = DBJoinPred::kEqual;
    // Text moves through the last three in order: the values of one predicate, the predicates of
    // one record, then the records of one statement. Each is emptied once it has been handed on.
    unistring mPrefix, mElement, mRecordCondition, mWhere;
};

}  // namespace

DBError DBOdbcSource::PerformJoin(DBRelatedSet& set, const HBSerialKey<5>& from, const HBSerialKey<5>& to) {
    DBAbstractRidList* result = set.GetEditableRowIdList();
    const DBRelation* relation = set.GetRelationship();
    const DBCursor* cursor = set.GetParentCursor();
    if (!result || !relation || !cursor || !mFileUser) return kNoJoinPredicates;
    const DBFileUser& user = *mFileUser;
    const DBTableAlias target(user, to);
    const DBTableProxy* proxy = target.GetTableProxy();
    if (!proxy) return DBError::kTableMissing;
    // A user whose access allows viewing no rows gets an empty set and success, before any
    // connection is made.
    if (!user.HasGlobalAccess()) {
        RefCountedObjPtr<DBAccess> access = proxy->GetTableAccess();
        if (access && access->GetRowAccessLevel(DBAccess::kView) == 0) {
            result->Clear();
            return 0;
        }
    }
    HBSerialKey<5> table{std::in_place, 0};
    table = proxy->GetTableKey();
    DBError error = Connect();
    if (error == 0) {
        (void)proxy->GetMasterRecList();
        SQLTableInfo* info = nullptr;
        error = GetSQLTableInfo(table, info);
        if (error == 0) {
            const QueryHosting::ThreadSession session(user);
            OdbcJoiner joiner(*this, user, set, *relation, table, *info, *result);
            // When the cursor stands on the source occurrence itself, its record is the only
            // source. Otherwise the records related to it in that occurrence are found first and
            // each is joined in turn.
            if (from == cursor->GetTableAliasKey()) {
                error = joiner.JoinOneRecord(*cursor);
            } else {
                DBRelatedSetPtr sources;
                error = sources.Reset(*cursor, from, nullptr, nullptr, set.GetRepetition());
                if (error == 0 && sources) {
                    // The result was derived from this intermediate set, so it is registered as a
                    // dependency.
                    set.AddDependency(*sources);
                    DBRecordCursor record(sources);
                    while (error == 0 && record.GetNext()) error = joiner.JoinOneRecord(record);
                }
            }
            // Needed even after many records, since the last conditions are still waiting unsent.
            // An error skips it.
            if (error == 0) error = joiner.Execute();
        }
    }
    // Access is applied to the ids after the search, as the SQL carries no such condition. After
    // an error or a stop the set is emptied, so a partial result is never left as if complete.
    if (error == 0) result->FilterByAccess(user, table);
    else result->Clear();
    return error;
}

}  // namespace Quarn
