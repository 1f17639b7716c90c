#pragma once
// Self: the value of the field whose formula is being evaluated. The stored formula
// installs it before each evaluation; when the caller had no value at hand it is read from
// the record on first use and kept, so that it is read at most once per evaluation.

#include <memory>

#include "DBEngine/Values/DBError.h"

namespace Quarn {

class DBData;
class DBDataArg;
class DBExpressionEnv;
class DBField;
class DBFieldSpec;

class DBSelfEvaluator {
public:
    DBSelfEvaluator();
    // A copy starts without Self: a nested evaluation has none.
    DBSelfEvaluator(const DBSelfEvaluator&);
    DBSelfEvaluator& operator=(const DBSelfEvaluator&);
    ~DBSelfEvaluator();

    // Installs Self for one evaluation: the caller's value (referred to, not copied; it
    // must outlive the evaluation), the field spec and the field; each may be null.
    // In line: an evaluation with no value to install (a field's own, most often) costs
    // no call going in or out.
    void Set(const DBData* value, const DBFieldSpec* spec, const DBField* field) {
        if (value || mSelf) SetValue(value);
        mSpec = spec;
        mField = field;
    }
    // Whether anything is installed: Set with three nulls changes nothing otherwise.
    bool IsSet() const { return mSelf || mSpec || mField; }
    // The Self node (owned here), reading the field through the environment's cursors
    // when needed; null when there is no Self or the read failed (its error in error).
    DBDataArg* GetSelfData(const DBExpressionEnv& env, DBError& error) const;

private:
    // The value's node made anew (none for null), the one before gone.
    void SetValue(const DBData* value);
    mutable std::unique_ptr<DBDataArg> mSelf;
    const DBFieldSpec* mSpec = nullptr;
    const DBField* mField = nullptr;
};

}  // namespace Quarn
