// Values of a window's current record: fields read and formulas solved with the window as
// the context of every calculation, and translated for showing in the window's formats.
#include "DBEngine/Calc/DBCalcFormula.h"
#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Values/DBData.h"
#include "QXUserModel/Windows/QXFileUser.h"
#include "QXUserModel/Windows/QXWindowModel.h"

namespace Quarn {

namespace {
constexpr int kNoRecord = 101;
}

Locale QXWindowModel::GetLocale() const {
    return (mStateFlags & kSystemFormats) ? Locale(Locale::kSystem) : GetFileUser().GetLocale();
}

const DBFileUser* QXWindowModel::GetDataDest() const {
    return (mStateFlags & kSystemFormats) ? nullptr : &GetFileUser();
}

DBError QXWindowModel::GetData(DBData& value, const DBFieldSpec& spec, bool translate) const {
    // Nothing is focused yet: the field is read in the window's current record.
    const DBCursor* cursor = GetCursor();
    if (!cursor) return kNoRecord;
    DBError error;
    {
        DataAccessFilter scope(const_cast<QXWindowModel&>(*this), true);
        const DBField field(GetFileUser(), spec);
        error = cursor->GetData(value, spec, field, 0xffff, 0xffff);
    }
    if (translate) value.Translate(GetDataDest(), value.GetDataType(), Locale::kSystem);
    return error;
}

DBError QXWindowModel::SolveCalculation(DBData& result, const DBCalcFormula* formula, uint16_t option, bool translate,
                                        const DBCursor* cursor) const {
    result.Clear();
    if (!formula) return 0;
    // The record: the cursor given, else the current one (no portal row is entered yet).
    const DBCursor* record = cursor ? cursor : GetCursor();
    DBError error;
    {
        DataAccessFilter scope(const_cast<QXWindowModel&>(*this), true);
        error = formula->Solve(result, record, nullptr, nullptr, nullptr, nullptr, option);
    }
    if (translate) result.Translate(GetDataDest(), result.GetDataType(), Locale::kSystem);
    return error;
}

}  // namespace Quarn
