// The record cursor's validation: the checks a value must pass when it is written into a
// field (its type, range, value list, length, uniqueness or existence, and for a global
// field not-empty and the validation calculation), and the checks a held record must
// pass when its transaction commits. Failures carry the field through ProcessFieldError,
// whose handler may clear them (the user keeps the value).

#include "DBEngine/Calc/DBCalcFormula.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Cursors/DBPendingCalculations.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Fields/DBFieldError.h"
#include "DBEngine/Find/DBQuery.h"
#include "DBEngine/Locks/DBLockError.h"
#include "DBEngine/Locks/DBLockManager.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Cursors/DBFieldIterator.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sets/DBMetaTree.h"
#include "DBEngine/Tables/DBForeignDataSource.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "DBEngine/ValueLists/DBValueList.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "Support/Locale/Locale.h"
#include "Support/Runtime/BlobProxy.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextBuffer.h"
#include "Support/Text/TextIterator.h"

namespace Quarn {

namespace {

using EntryKey = HBKey<HBAbstractKey::kMaxLength>;

constexpr int kLockedByOther = 301;
constexpr int kRangeFailed = 503;
constexpr int kUniqueFailed = 504;
constexpr int kExistingFailed = 505;
constexpr int kMemberFailed = 506;
constexpr int kCalculationFailed = 507;
constexpr int kMaxLengthFailed = 511;
constexpr int kRequiredFailed = 509;

bool IsDateType(DBDataType type) { return type == kDBDate || type == kDBTime || type == kDBTimeStamp; }

bool IsNumberType(DBDataType type) { return type == kDBNumber || type == kDBNumber7; }

// The file user a field error names: the cursor's occurrence's, else the field's.
const DBFileUser& ErrorFileUser(const DBCursor& cursor, const DBField& field) {
    const DBFileUser* fileUser = cursor.GetTableAliasFile();
    return fileUser ? *fileUser : field.GetFieldCatalog().GetFileUser();
}

// The locale bounds are read in: the file user's the table belongs to.
const Locale& FileLocale(const DBCursor& cursor, const DBField& field) {
    return ErrorFileUser(cursor, field).GetLocale();
}

// Tidies a value written outside data entry: numbers lose full-width forms, dates and
// times are also trimmed of a superfluous part. Nothing is judged.
void CleanOnly(DBData& data, DBDataType type) {
    if (IsNumberType(type)) {
        data.Validate(kDBNumber, false, false);
    } else if (IsDateType(type)) {
        data.Validate(type, false, true);
    }
}

// The type an entry is judged as, and whether strictly; kDBNone: not judged.
DBDataType CheckedType(unsigned long options, DBDataType fieldType, bool& strict) {
    strict = true;
    if (options & DBField::kValidNumber) return kDBNumber;
    if (options & DBField::kValidDate) return fieldType == kDBTimeStamp ? kDBTimeStamp : kDBDate;
    if (options & DBField::kValidTime) return kDBTime;
    strict = false;
    if (IsDateType(fieldType)) return fieldType;
    return kDBNone;
}

// The language a field's index keys its text in.
const International* IndexLanguage(const DBField& field) {
    return Locale::FixedInternationals(Locale::Type(field.GetIndexLanguage()));
}

// A lock held by another user, as the caller sees it; the holder information stays.
DBError LockRefused(const DBError& error) {
    if (error != DBLockManager::kConflict) return error;
    DBLockError info;
    info.Retrieve(error);
    info.mCode = kLockedByOther;
    DBError refused;
    refused.Set(info);
    return refused;
}

// Whether a stored value of another record has the index key.
DBError HasIndexKey(const DBCursor& other, const DBField& field, const HBAbstractKey& key,
                    const HBAbstractKey& indexKey, bool& same) {
    DBData stored;
    const DBError error = other.GetRowData(stored, field, key, 0);
    if (error != 0) return error;
    HBKey<255> storedKey;
    DBMetaTree::MakeIndexKey(storedKey, stored, field.GetDataType(), IndexLanguage(field));
    same = storedKey == indexKey;
    return 0;
}

// The table's first field in key order, KUnknown when it has none: the field an error of
// the whole record is reported against.
HBSerialKey<5> FirstFieldKey(const DBFileUser& fileUser, const HBSerialKey<5>& table) {
    HBSerialKey<5> key;
    key = KUnknown;
    HBPosition root, fields;
    EntryKey path;
    path.Concat(table, KCatalog, KItems);
    if (root.SetAnchorToRoot(fileUser.GetDatabaseStorage()) && fields.GetAnchor(root, path)) {
        NullBlobProxy nothing;
        fields.GetBegin();
        if (fields.GetNext(key, nothing) == HBPosition::kNoEntry || !key.IsValidSerialKey()) key = KUnknown;
    }
    return key;
}

}  // namespace

DBError DBRecordCursor::ValidateData(DBTransaction& transaction, DBData& data, const DBField& field,
                                     const DBFieldSpec& spec, InteractiveErrorHandler* handler,
                                     bool dataEntry) const {
    const unsigned long options = field.GetValidationOptions();
    const DBDataType fieldType = field.GetDataType();
    if (!dataEntry && !(options & DBField::kValidateAlways)) {
        CleanOnly(data, fieldType);
        return 0;
    }
    const DBFileUser& fileUser = ErrorFileUser(*this, field);
    DBError error;
    if (!data.IsEmpty()) {
        bool strict = false;
        const DBDataType checked = CheckedType(options, fieldType, strict);
        if (checked != kDBNone) {
            error = data.Validate(checked, strict, !dataEntry);
            ProcessFieldError(fileUser, spec, handler, error);
        } else if (IsNumberType(fieldType)) {
            CleanOnly(data, fieldType);
        }
        if (error == 0) error = ValidateFieldOptions(data, field, spec, handler);
        if (error == 0 && dataEntry && (options & (DBField::kUnique | DBField::kExisting))) {
            // A new value replaces an overridden failure of the old one.
            transaction.RemoveFieldError(field, spec, GetRowKey());
            HBPosition transactionPos;
            transaction.GetTransactionPos(*this, transactionPos);
            error = ValidateByIndex(transaction, data, field, transactionPos, false);
            if (error != 0) {
                const DBError failure = error;
                ProcessFieldError(fileUser, spec, handler, error);
                // Kept, so that the commit reports the overridden failure again.
                if (error == 0) transaction.SaveFieldError(field, spec, GetRowKey(), failure);
            }
        }
    }
    if (error == 0 && field.IsGlobal()) {
        const DBTableProxy* proxy = GetTableProxy();
        const bool held = proxy && transaction.IsHeld(proxy->GetFileUser(), proxy->GetTableKey());
        if ((options & DBField::kNotEmpty) && data.IsEmpty() && !held) {
            error = kRequiredFailed;
            ProcessFieldError(fileUser, spec, handler, error);
        }
        if (error == 0 && (options & DBField::kValidateCalc) && (!(options & DBField::kValidateCalcAlways) || !held)) {
            RefCountedObjPtr<DBCalcFormula> formula;
            error = ValidateByCalc(formula, field, spec);
            ProcessFieldError(fileUser, spec, handler, error);
        }
    }
    return error;
}

DBError DBRecordCursor::ValidateFieldOptions(const DBData& data, const DBField& field, const DBFieldSpec& spec,
                                             InteractiveErrorHandler* handler) const {
    if (data.IsEmpty()) return 0;
    const unsigned long options = field.GetValidationOptions();
    const DBDataType fieldType = field.GetDataType();
    const DBFileUser& fileUser = ErrorFileUser(*this, field);
    DBError error;
    if (options & DBField::kInRange) {
        DBData& bound = *GetUtilityBuffer();
        error = bound.SetAsText(field.GetMemberData(KMinValue), FileLocale(*this, field), fieldType);
        if (DBData::Compare(bound, data, fieldType) > 0) {
            error = kRangeFailed;
        } else {
            error = bound.SetAsText(field.GetMemberData(KMaxValue), FileLocale(*this, field), fieldType);
            if (DBData::Compare(data, bound, fieldType) > 0) error = kRangeFailed;
        }
        ProcessFieldError(fileUser, spec, handler, error);
    }
    if (error == 0 && (options & DBField::kInValueList)) {
        HBSerialKey<5> listKey;
        if (field.GetValidValueListKey(listKey)) {
            const DBValueList list(field.GetFieldCatalog().GetFileUser(), listKey);
            DBValueListIterPtr iter;
            // An iterator that carries an error fails the check with it: no value passes
            // a list that cannot be read.
            error = iter.Setup(list, *this, spec.GetTableKey(), fieldType, FileLocale(*this, field), false, true);
            if (error == 0) {
                TextIterator values(data.GetAsText(), Locale(Locale::kSystem));
                Text value;
                while (values.GetNextValue()) {
                    values.GetValue(value);
                    if (!iter->IsValuePresent(value)) {
                        error = kMemberFailed;
                        break;
                    }
                }
            }
        }
        ProcessFieldError(fileUser, spec, handler, error);
    }
    if (error == 0 && (options & DBField::kMaxLength)) {
        if (data.GetAsText().GetTextBuffer().CountGraphemes() > field.GetValidMaxDataLength())
            error = kMaxLengthFailed;
        ProcessFieldError(fileUser, spec, handler, error);
    }
    return error;
}

DBError DBRecordCursor::ValidateByIndex(DBTransaction& transaction, const DBData& data, const DBField& field,
                                        const HBPosition& transactionPos, bool lockIndex) const {
    const unsigned long options = field.GetValidationOptions();
    HBKey<255> indexKey;
    DBMetaTree::MakeIndexKey(indexKey, data, field.GetDataType(), IndexLanguage(field));
    if (indexKey == DBMetaTree::KNullEntry) return 0;
    DBError error = field.BuildIndexIfMissing(DBField::kIndexKind0);
    if (error != 0) return error;
    if (lockIndex && (options & DBField::kUnique)) {
        // Two users checking one value at commit: the index lock lets only one of them
        // commit it. Without the lock the check proves nothing, so a refusal is the answer.
        const DBTableProxy* proxy = GetTableProxy();
        if (!proxy) return DBError::kTableMissing;
        const DBFileUser& fileUser = proxy->GetFileUser();
        EntryKey path;
        path.Concat(field.GetTableKey(), KIndex, field.GetKey());
        if (!transaction.HoldsIndexLock(fileUser, path)) {
            std::unique_ptr<DBLock> lock;
            error = DBLockManager::Get().Lock(DBLockManager::kSharedEdit, DBLockUser(fileUser, transaction.GetId()),
                                              path, DBLockManager::kWaitForever, 0, lock);
            if (error != 0) return LockRefused(error);
            // Held under the transaction's holder; the transaction gives it back.
            transaction.AddIndexLock(fileUser, path);
        }
    }
    bool exists = false;
    error = DBQuery::Get().IsExisting(*this, field.GetKey(), indexKey, transactionPos, exists);
    if (error != 0) return error;
    if (!exists && transactionPos.IsValid()) {
        // The index leaves out the transaction's own records: those created or changed
        // before this one (by record id) are compared here, so that of two equal values
        // only the later record fails.
        HBPosition rows(transactionPos);
        rows.GetBegin();
        EntryKey rowKey;
        DBTransaction::RowState state = DBTransaction::kRowStateNone;
        while (!exists && DBTransaction::GetNextRow(rows, rowKey, state)) {
            if (!rowKey.IsValidSerialKey() || rowKey.Length() > 9) continue;
            HBSerialKey<9> rid;
            rid = rowKey;
            if (!(rid < GetRowKey())) break;
            if (state != DBTransaction::kRowStateNew && state != DBTransaction::kRowStateOpen) continue;
            DBRecordCursor other(*this);
            other.Set(rid);
            DBFieldSpec spec(field.GetTableKey(), HBSerialKey<5>(), 1);
            spec.SetFieldKey(field.GetKey());
            EntryKey key;
            spec.GetFieldRepetitionKey(key);
            error = HasIndexKey(other, field, key, indexKey, exists);
            if (error != 0) return error;
            if (exists || field.GetMaxRepetitions() <= 1) continue;
            error = other.SetupRowPos(false, true);
            if (error != 0) return error;
            HBPosition record(*other.GetRowPos());
            record.Get(key);
            NullBlobProxy nothing;
            while (!exists && record.GetNext(key, nothing) != HBPosition::kNoEntry) {
                DBFieldSpec next;
                next.Set(key);
                if (next.GetFieldKey() != field.GetKey()) break;
                error = HasIndexKey(other, field, key, indexKey, exists);
                if (error != 0) return error;
            }
        }
    }
    if (exists && (options & DBField::kUnique)) return kUniqueFailed;
    if (!exists && (options & DBField::kExisting)) return kExistingFailed;
    return 0;
}

DBError DBRecordCursor::ValidateByCalc(RefCountedObjPtr<DBCalcFormula>& formula, const DBField& field,
                                       const DBFieldSpec& spec) const {
    if (!formula) {
        formula = field.GetCalculationCode(DBField::kValidation);
        if (!formula) return 0;  // none stored
    }
    // A validation is evaluated even when every field it reads is empty.
    formula->mRepetition = spec.GetRepetition();
    formula->mEvaluateWhenEmpty = true;
    DBData* result = GetUtilityBuffer();
    if (!result) return kCalculationFailed;
    const DBError error = formula->Solve(*result, *this, spec, field, nullptr);
    return error != 0 || !result->GetAsBoolean() ? DBError(kCalculationFailed) : DBError(0);
}

DBError DBRecordCursor::ValidateRow(DBTransaction& transaction, const HBPosition& transactionPos,
                                    HBPosition& requiredPos, int state) const {
    const DBTableProxy* proxy = GetTableProxy();
    if (!proxy) return DBError::kTableMissing;
    const DBFileUser& fileUser = proxy->GetFileUser();
    PendingCalculations::BringCurrent(&fileUser);
    const HBSerialKey<5> table = proxy->GetTableKey();
    const HBSerialKey<9> rid = GetRowKey();
    DBError error;
    if (state == DBTransaction::kRowStateNew || state == DBTransaction::kRowStateOpen) {
        error = SetupRowPos(true, false);
        if (error != 0) return error;
        const HBPosition rowPos(*GetRowPos());
        // Where a field counts as changed: any entry of a new record, the fields the
        // transaction touched of an opened one.
        HBPosition compare(rowPos);
        if (state == DBTransaction::kRowStateOpen && !compare.GetAnchor(transactionPos, rid)) compare.Invalidate();

        EntryKey listed;
        NullBlobProxy nothing;
        // An external table's row may come without a list of checks.
        const bool listedChecks = requiredPos.IsValid();
        if (listedChecks) requiredPos.Get(KBegin);
        while (error == 0 && listedChecks && requiredPos.GetNext(listed, nothing) != HBPosition::kNoEntry) {
            // The list is stored data: an entry that names no field is passed over, and
            // does not end the walk before the fields after it.
            if (!listed.IsValidSerialKey() || listed.Length() > 5) continue;
            HBSerialKey<5> fieldKey;
            fieldKey = listed;
            const DBField field(fileUser, table, fieldKey);
            if (field.GetFieldType() == DBField::kTypeNotSet) continue;
            const unsigned long options = field.GetValidationOptions();
            DBFieldSpec spec(table, fieldKey, 1);
            const bool serialAtCommit =
                state == DBTransaction::kRowStateNew && (field.GetOptions() & DBField::kSerialOnCommit);
            if ((options & DBField::kNotEmpty) && !serialAtCommit) {
                // A global field's value is in the table's global-fields record.
                DBRowDataIterator rowData;
                error = rowData.Reset(*this, field.IsGlobal());
                const bool present = error == 0 && rowData.Get(fieldKey);
                if (error == 0 && !present) error = kRequiredFailed;
                if (error != 0) transaction.HandleFieldError(field, spec, rid, error);
                if (error != 0) break;
            }
            if (!(options & (DBField::kValidateCalc | DBField::kUnique | DBField::kExisting))) continue;
            EntryKey key;
            spec.GetFieldRepetitionKey(key);
            bool changed = compare.IsValid() && compare.Get(key) != HBPosition::kNoEntry;
            RefCountedObjPtr<DBCalcFormula> formula;
            for (;;) {
                if ((options & DBField::kValidateCalc) && (changed || (options & DBField::kValidateCalcAlways))) {
                    error = ValidateByCalc(formula, field, spec);
                    if (error != 0) transaction.HandleFieldError(field, spec, rid, error);
                }
                if (error != 0) break;
                if ((options & (DBField::kUnique | DBField::kExisting)) && changed) {
                    DBData& stored = *GetUtilityBuffer();
                    if (GetRowData(stored, field, key, 0) == 0) {
                        error = ValidateByIndex(transaction, stored, field, transactionPos, true);
                        if (error != 0) transaction.HandleFieldError(field, spec, rid, error);
                        if (error != 0) break;
                    }
                }
                if (!compare.IsValid() || compare.GetNext(key, nothing) == HBPosition::kNoEntry) break;
                DBFieldSpec next;
                next.Set(key);
                if (next.GetFieldKey() != fieldKey) break;
                spec.SetRepetition(next.GetRepetition());
                changed = true;
            }
        }
    }
    if (DBForeignDataSource* foreign = proxy->GetForeignDataSource(); error == 0 && foreign) {
        // The external source writes the row now; what it refuses (a row changed on the
        // server is 512, which the user may accept) is the record's error.
        const HBPosition* row = nullptr;
        if (state != DBTransaction::kRowStateDeleted) {
            error = SetupRowPos(false, true);
            if (error != 0) return error;
            row = GetRowPos();
        }
        error = foreign->ValidateRow(transaction, table, rid, row, transactionPos, state);
        if (error != 0) {
            const HBSerialKey<5> firstKey = FirstFieldKey(fileUser, table);
            const DBField first(fileUser, table, firstKey);
            transaction.HandleFieldError(first, DBFieldSpec(table, firstKey, 1), rid, error);
        }
    }
    return error;
}

}  // namespace Quarn
