#include "DBEngine/Find/ZRBCursor.h"

#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Values/DBData.h"

namespace Quarn::ZRB {

DBError Cursor::GetData(DBData& value, const DBFieldSpec& spec, const DBField& field) const {
    if (mNullRow) {
        value.Clear(value.GetDataType());
        return 0;
    }
    // A row without a record cursor has nothing to read: it reads as a null row would.
    if (!mCursor) {
        value.Clear(value.GetDataType());
        return DBError::kRecordMissing;
    }
    return mCursor->GetData(value, spec, field, 0, 0xFFFF);
}

}  // namespace Quarn::ZRB
