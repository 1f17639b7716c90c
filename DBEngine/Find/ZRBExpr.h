#pragma once
// The comparison and field-reference nodes of a compiled statement, as the query
// iterators read them: a comparison of two operands under an operator, and a field (the
// record id when its field key is KUnknown). Statements are compiled outside this system.

#include <cstdint>

#include "DBEngine/Calc/DBCalc.h"
#include "DBEngine/Fields/DBFieldSpec.h"

namespace Quarn {

class DBField;

namespace ZRB {

class Expr : public DBCalc {
public:
    enum ExprType : int32_t {
        kNone = 0,
        kEqual = 2,
        kNotEqual = 3,
        kLess = 4,
        kLessOrEqual = 5,
        kGreater = 6,
        kGreaterOrEqual = 7,
    };
    static constexpr uint16_t kOpcode = 301;
    // Opcodes of the operands that stand for a parameter of the statement.
    static constexpr uint16_t kParameterOp = 303;
    static constexpr uint16_t kParameterListOp = 304;
    // The opcode of a field reference.
    static constexpr uint16_t kFieldRefOp = 302;

    // Takes both operands.
    Expr(ExprType type, DBCalc* left, DBCalc* right) : DBCalc(kOpcode), mExprType(type), mOperands{left, right} {}
    ~Expr() override { DeleteChildren(); }
    void GetChildren(DBCalcList& into) override {
        into.insert(into.end(), mOperands.begin(), mOperands.end());
        mOperands.clear();
    }

    ExprType mExprType;
    DBCalcList mOperands;  // owned; 0 the left side, 1 the right
};

class FieldRef : public DBCalc {
public:
    FieldRef(const DBFieldSpec& spec, const DBField* field)
        : DBCalc(Expr::kFieldRefOp), mFieldSpec(spec), mField(field) {}

    DBFieldSpec mFieldSpec;
    const DBField* mField;  // not owned
};

}  // namespace ZRB
}  // namespace Quarn
