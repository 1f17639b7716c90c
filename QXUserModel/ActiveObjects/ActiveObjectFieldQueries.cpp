// Questions the engine and the window ask about the focused field: whether it is the
// field being read, and whether it holds a find criterion.

#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "QXUserModel/ActiveObjects/ActiveObjectBase.h"
#include "QXUserModel/Windows/QXWindowModel.h"

namespace Quarn {

bool ActiveObjectBase::IsActiveField(const DBCursor& cursor, const DBField& field, short repetition) const {
    if (!IsFieldKind() || !mField || !mFieldSpec) return false;
    if (!(*mField == field) || mFieldSpec->GetRepetition() != repetition) return false;
    if (mField->IsGlobal()) return true;
    const DBCursor* own = mCursor ? mCursor : mWindow.GetCursor();
    return own && *own == cursor;
}

bool ActiveObjectBase::IsFindRequestField() const {
    return mWindow.GetUserMode() == QXWindowModel::kFindMode && IsFieldKind() && mField && !mField->IsGlobal();
}

}  // namespace Quarn
