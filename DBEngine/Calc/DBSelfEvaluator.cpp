#include "DBEngine/Calc/DBSelfEvaluator.h"

#include "DBEngine/Calc/DBCalcSolver.h"
#include "DBEngine/Calc/DBDataArg.h"
#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "HBAM/Keys/HBKeyWords.h"

namespace Quarn {

DBSelfEvaluator::DBSelfEvaluator() = default;
DBSelfEvaluator::DBSelfEvaluator(const DBSelfEvaluator&) {}
DBSelfEvaluator& DBSelfEvaluator::operator=(const DBSelfEvaluator& other) {
    if (this != &other) Set(nullptr, nullptr, nullptr);
    return *this;
}
DBSelfEvaluator::~DBSelfEvaluator() = default;

void DBSelfEvaluator::SetValue(const DBData* value) {
    mSelf.reset();
    if (value) {
        // The caller's value itself: Self costs no copy when the caller has it.
        mSelf = std::make_unique<DBDataArg>(const_cast<DBData&>(*value));
        mSelf->FieldSpec() = DBFieldSpec();
    }
}

DBDataArg* DBSelfEvaluator::GetSelfData(const DBExpressionEnv& env, DBError& error) const {
    if (mSelf) {
        if (mSpec) mSelf->FieldSpec() = *mSpec;
        return mSelf.get();
    }
    if (!mSpec || !mField) return nullptr;
    auto node = std::make_unique<DBConstantArg>(nullptr, uint16_t(DBDataArg::kEmptyOp));
    DBError read = 0;
    const DBCursor* cursor = env.GetCursor(mSpec->GetTableKey());
    // While the cursor computes a field of its record, Self is not read from it: it is the
    // value being computed.
    if (cursor && (cursor->GetAccessFlags() & DBCursor::kCursorInCalculation) == 0) {
        if (env.mSavedFileUser) cursor->SetTableAlias(*env.mSavedFileUser, env.mSavedTable);
        read = cursor->GetData(node->Value(), *mSpec, *mField, 65535, 65535);
        if (env.mSavedFileUser && env.mFileUser) cursor->SetTableAlias(*env.mFileUser, env.mTable);
    }
    node->Value().Translate(env.mFileUser, mField->GetDataType(), Locale::kSystem);
    node->FieldSpec() = *mSpec;
    if (read == 101) read = 0;
    error = read;
    if (read != 0) return nullptr;
    mSelf = std::move(node);
    return mSelf.get();
}

}  // namespace Quarn
