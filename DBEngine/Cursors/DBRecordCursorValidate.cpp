// The record cursor's validation: the checks a value must pass when it is written into a
// field (its type, range, value list, length, uniqueness or existence, and for a global
// field not-empty and the validation calculation), and the checks a held record must
// pass when its transaction commits. Failures carry the field through ProcessFieldError,
// whose handler may clear them (the user keeps the value).

#include "DBEngine/Calc/DBCalcFormula.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Fields/DBFieldError.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "DBEngine/ValueLists/DBValueList.h"
#include "DBEngine/Values/DBData.h"
#include "Support/Locale/Locale.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextBuffer.h"
#include "Support/Text/TextIterator.h"

namespace Quarn {

namespace {

constexpr int kRangeFailed = 503;
constexpr int kMemberFailed = 506;
constexpr int kCalculationFailed = 507;
constexpr int kMaxLengthFailed = 511;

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

}  // namespace

DBError DBRecordCursor::ValidateData(DBTransaction& transaction, DBData& data, const DBField& field,
                                     const DBFieldSpec& spec, InteractiveErrorHandler* handler,
                                     bool dataEntry) const {
    (void)transaction;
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
            // The transaction's saved errors and positions come with the transaction.
            error = kUnavailable;
            ProcessFieldError(fileUser, spec, handler, error);
        }
    }
    if (error == 0 && field.IsGlobal() && (options & (DBField::kNotEmpty | DBField::kValidateCalc))) {
        error = kUnavailable;
        ProcessFieldError(fileUser, spec, handler, error);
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
            error = iter.Setup(list, *this, spec.GetTableKey(), fieldType, FileLocale(*this, field), false, true);
            if (error == 0) {
                TextIterator values(data.GetAsText(), Locale(Locale::kSystem));
                TextBuffer value;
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

DBError DBRecordCursor::ValidateByIndex(DBTransaction&, const DBData&, const DBField&, const HBPosition&,
                                        bool) const {
    return kUnavailable;
}

// Formulas cannot be solved yet: a field with a stored validation calculation fails it
// rather than passing unchecked.
DBError DBRecordCursor::ValidateByCalc(RefCountedObjPtr<DBCalcFormula>& formula, const DBField& field,
                                       const DBFieldSpec&) const {
    if (!formula) {
        formula = field.GetCalculationCode(DBField::kValidation);
        if (!formula) {
            DBCalcTree stored(field, DBCalcTree::kValidation);
            if (!field.GetCalculationCode(DBField::kValidation, stored)) return 0;  // none stored
        }
    }
    return kCalculationFailed;
}

DBError DBRecordCursor::ValidateRow(DBTransaction&, const HBPosition&, HBPosition&, int) const {
    return kUnavailable;
}

}  // namespace Quarn
