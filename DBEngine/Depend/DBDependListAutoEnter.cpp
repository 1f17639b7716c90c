// The data-field dependents of a trigger list: auto-entered values (serial numbers,
// creation and modification values, constants, the last visited record's value, the
// auto-enter calculation) and lookups through a relationship.
#include "DBEngine/Calc/DBCalcFormula.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Depend/DBDependList.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Find/DBQuery.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBValueSelectors.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "DBEngine/Values/DBData.h"
#include "Support/Numbers/DateTime.h"
#include "Support/Text/unistring.h"

namespace Quarn {

namespace {

constexpr int kNoValue = DBError::kEmptyResult;
// The load flags that only ask whether a value is stored.
constexpr unsigned long kExistsOnly = 0xFF00;

// Kinds of creation and modification values (byte 3 of the definition): 0 to 4 at
// creation, 5 to 9 the same values at modification.
enum AutoEnterKind : int { kDate = 0, kTime = 1, kTimeStamp = 2, kUserName = 3, kAccountName = 4 };
constexpr int kFirstModificationKind = 5;
constexpr int kKindCount = 10;

}  // namespace

DBError DBDependencyList::AutoEnterData() {
    const DBField& field = *mField;
    const unsigned long options = field.GetOptions();
    const DBFileUser& fileUser = field.GetFieldCatalog().GetFileUser();
    bool entered = false;
    DBError error;
    if (mReason & kCreation) {
        if (options & DBField::kAutoEnterSerial) {
            error = DoAutoEnterSerial(entered);
        } else if (options & DBField::kAutoEnterValue) {
            error = DoAutoEnterVariable(entered);
        } else if (options & DBField::kAutoEnterConstant) {
            error = mValue->SetAsText(field.GetMemberData(KAutoValue), fileUser.GetLocale(), kDBText);
            entered = error == 0;
        } else if (options & DBField::kAutoEnterLastVisited) {
            // The value the field held in the record visited before this one.
            HBSerialKey<9> previous;
            if (DBTableProxy* proxy = GetProxy(); proxy && proxy->SetNextVisitedRow(mCursor->GetRowKey(), previous)) {
                DBRecordCursor visited(*mCursor);
                visited.Set(previous);
                entered = visited.GetData(*mValue, mSpec, field, 0, 0) == 0;
            }
        }
    } else if (mReason & kModification) {
        if (options & DBField::kSerialOnCommit) {
            error = DoAutoEnterSerial(entered);
        } else if (options & DBField::kAutoEnterValue) {
            // Only modification values follow a modification: a creation value stays.
            if (field.GetFieldDefinition().mAutoEnterKind >= kFirstModificationKind) error = DoAutoEnterVariable(entered);
        }
    }
    if (entered) {
        mValue->ConvertData(field.GetDataType());
        (void)mCursor->PutData(*mTransaction, *mValue, mSpec, field, nullptr, false);
        return error;
    }
    // A serial or value that could not be had is the dependent's error; nothing else is
    // entered in its place.
    if (error != 0) return error;

    if (options & DBField::kLookup) error = DoLookup(field, mSpec);
    if (options & DBField::kAutoEnterCalc) {
        if (!(options & DBField::kAutoCalcReplaces)) {
            // Without the replace option a value already there stays.
            DBData probe;
            if (mCursor->GetData(probe, mSpec, field, kExistsOnly, 0) != kNoValue) return error;
        }
        const RefCountedObjPtr<DBCalcFormula> formula = field.GetCalculationCode(DBField::kAutoEnterCalculation);
        if (formula) {
            formula->mRepetition = mSpec.GetRepetition();
            formula->mEvaluateWhenEmpty = (options & DBField::kEvaluationFlag) != 0;
            formula->mKeepRepetition = true;
            const DBFieldSpec self(field.GetTableKey(), mSpec.GetFieldKey(), mSpec.GetRepetition());
            (void)formula->Solve(*mValue, *mCursor, self, field, nullptr);
            mMoreRepetitions = formula->mMoreRepetitions;
            mValue->ConvertData(field.GetDataType());
            (void)mCursor->PutData(*mTransaction, *mValue, mSpec, field, nullptr, false);
        }
    }
    return error;
}

DBError DBDependencyList::DoAutoEnterVariable(bool& entered) {
    entered = false;
    const int kind = mField->GetFieldDefinition().mAutoEnterKind;
    if (kind >= kKindCount) return DBError();
    const DBFileUser& fileUser = mField->GetFieldCatalog().GetFileUser();
    const short repetition = mSpec.GetRepetition();
    DBError error;
    switch (kind % kFirstModificationKind) {
        case kDate:
        case kTime: {
            const bool date = kind % kFirstModificationKind == kDate;
            const DBFile* file = fileUser.GetDatabaseFile();
            if (!file || !file->IsHosted()) {
                error = fileUser.GetValue(date ? kDBCurrentDateOp : kDBCurrentTimeOp, mCursor, repetition, *mValue);
                break;
            }
            // Every guest of a hosted file dates its records by the host's clock, whatever
            // its own device says.
            DBData stamp;
            error = fileUser.GetValue(kDBHostTimestampOp, mCursor, repetition, stamp);
            if (error != 0) break;
            DateTime moment = stamp.GetAsTimeStamp();
            if (date) {
                moment.SetTime(0, 0, 0, 0, false);
                moment.mDateStyle = 1;
                moment.mTimeStyle = 0;
                mValue->SetDateTime(moment, kDBDate, kDBDate);
            } else {
                moment.mDateStyle = 0;
                moment.mTimeStyle = 3;
                mValue->SetDateTime(moment, kDBTime, kDBTime);
            }
            break;
        }
        case kTimeStamp: {
            DateTime now;
            now.Now();
            mValue->SetDateTime(now, kDBTimeStamp, kDBTimeStamp);
            break;
        }
        case kUserName:
            error = fileUser.GetValue(kDBUserNameOp, mCursor, repetition, *mValue);
            break;
        case kAccountName:
            error = fileUser.GetValue(kDBAccountNameOp, mCursor, repetition, *mValue);
            break;
        default:
            return DBError();
    }
    // A value the file user could not give is not entered: the field keeps what it holds.
    entered = error == 0;
    return error;
}

DBError DBDependencyList::DoAutoEnterSerial(bool& entered) {
    entered = false;
    // A serial number is drawn for a new record only, whatever the reason.
    if (mTransaction->GetRowState(*mCursor) != DBTransaction::kRowStateNew) return DBError();
    unistring serial;
    DBError error = mField->GenerateSerialValue(serial);
    if (error != 0) return error;
    error = mValue->SetAsText(serial, mField->GetFieldCatalog().GetFileUser().GetLocale(), kDBText);
    entered = error == 0;
    return error;
}

DBError DBDependencyList::DoLookup(const DBField& field, DBFieldSpec spec) {
    DBField::LookupDef lookup;
    if (!field.GetLookupDef(lookup)) {
        mMoreRepetitions = false;
        return kNoLookup;
    }
    const DBFileUser* savedFile = mCursor->GetTableAliasFile();
    const HBSerialKey<5> savedKey = mCursor->GetTableAliasKey();
    const DBFileUser& fileUser = field.GetFieldCatalog().GetFileUser();
    spec.SetTableKey(lookup.mFromOccurrence);
    if (!mCursor->SetTableAlias(fileUser, lookup.mFromOccurrence)) return DBError::kRelationshipMissing;
    const short last = short(field.GetMaxRepetitions());
    const HBSerialKey<5> source = lookup.mSource.GetTableKey();
    DBError error;
    for (short repetition = spec.GetRepetition();;) {
        HBSerialKey<9> rid;
        const DBError lookupError = DBQuery::Get().PerformLookup(*mCursor, repetition, source, lookup.mType, rid);
        const bool repeating = DBQuery::Get().HasRepeatingMatchFields(*mCursor, source);
        error = CopyLookupData(field, spec, lookup, rid, lookupError, !repeating);
        if (repeating && repetition < last) {
            ++repetition;
            spec.SetRepetition(repetition);
            if (mReason & kAllRepetitions) continue;
        } else {
            mMoreRepetitions = false;
        }
        break;
    }
    if (savedFile) mCursor->SetTableAlias(*savedFile, savedKey);
    return error;
}

DBError DBDependencyList::CopyLookupData(const DBField& field, DBFieldSpec& spec, const DBField::LookupDef& lookup,
                                         const HBSerialKey<9>& rid, DBError lookupError, bool allRepetitions) const {
    const DBFileUser& fileUser = field.GetFieldCatalog().GetFileUser();
    const bool found = lookupError == 0;
    if (lookupError == kLookupNoRecord) {
        // No related record: only the "use this text" kind copies, its stored text.
        if (lookup.mType != DBField::LookupDef::kUseText) return DBError();
        if (DBError error = mValue->SetAsText(field.GetMemberData(KLookupValue), fileUser.GetLocale(), kDBText);
            error != 0)
            return error;
    } else if (lookupError != 0) {
        // A failed lookup copies nothing, and says why.
        return lookupError;
    }
    std::unique_ptr<DBField> sourceField;
    std::unique_ptr<DBRecordCursor> sourceCursor;
    short sourceRepetitions = 1;
    if (found) {
        sourceField = std::make_unique<DBField>(fileUser, lookup.mSource);
        sourceCursor = std::make_unique<DBRecordCursor>(fileUser, lookup.mSource.GetTableKey(), rid);
        sourceRepetitions = short(sourceField->GetMaxRepetitions());
    }
    short first = spec.GetRepetition(), last = first;
    if (allRepetitions) {
        first = 1;
        last = std::min(short(field.GetMaxRepetitions()), found ? sourceRepetitions : short(field.GetMaxRepetitions()));
    }
    for (short repetition = first; repetition <= last; ++repetition) {
        if (found) {
            DBFieldSpec sourceSpec = lookup.mSource;
            sourceSpec.SetRepetition(sourceRepetitions > 1 ? repetition : 1);
            if (DBError error = sourceCursor->GetData(*mValue, sourceSpec, *sourceField, 0, 0); error != 0) return error;
        }
        // An empty source value leaves the target alone unless the lookup copies empties.
        if ((lookup.mOptions & 0x01) || !mValue->IsEmpty()) {
            DBFieldSpec target = spec;
            target.SetRepetition(repetition);
            DBData value(*mValue);
            value.ConvertData(field.GetDataType());
            (void)mCursor->PutData(*mTransaction, value, target, field, nullptr, false);
        }
    }
    return DBError();
}

}  // namespace Quarn
