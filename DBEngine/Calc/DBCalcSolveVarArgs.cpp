// The solver's variable-argument calls (the text and other functions called on their first
// argument, the aggregates, the lookups), Evaluate, Get, and the dispatch of the functions
// that read the evaluation environment.

#include "DBEngine/Calc/DBCalcNodes.h"
#include "DBEngine/Calc/DBCalcSolver.h"
#include "DBEngine/Calc/DBDataArg.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Runtime/SwapStreams.h"

namespace Quarn {

namespace {

constexpr uint16_t kMaxCount = 1000;

void ForcePrecision(DBDataArg& node, int32_t precision) {
    const FixPt& number = node.Value().GetAsNumber();
    if (number.GetPrecision() != precision) const_cast<FixPt&>(number).SetPrecision(precision);
}

// The function's opcode below its internal one; 2 when the stack holds none.
uint16_t PopFunction(DBPolishEnv& env) {
    if (env.mOpcodes.empty()) return 2;
    const uint16_t opcode = env.mOpcodes.back();
    env.mOpcodes.pop_back();
    if (env.mMarks.size() > 1) env.mMarks.pop_back();
    return opcode;
}

// The functions called on their first argument with the solver and the argument list.
DBError CallVarArgsMethod(uint16_t opcode, DBDataArg& x, DBCalcSolver& solver, const std::vector<DBCalc*>& args) {
    switch (opcode) {
    case 59: return x.Factorial(solver, args);
    case 99: return x.Substitute(solver, args);
    case 162: return x.TextFont(solver, args);
    case 168: return x.TextColorRemove(solver, args);
    case 169: return x.TextFontRemove(solver, args);
    case 186: return x.TextSizeRemove(solver, args);
    case 2300: return x.IndexItems(solver, args);
    case 2301: return x.GetLayoutObjectAttribute(solver, args);
    default: return DBError::kCalculationUndefined;
    }
}

using AggregateFunction = DBError (*)(const DBExpressionEnv&, const std::vector<DBCalc*>&, bool&, DBDataArg&);

AggregateFunction AggregateFor(uint16_t opcode) {
    switch (opcode) {
    case 127: return &DBDataArg::Average;
    case 128: return &DBDataArg::Count;
    case 129: return &DBDataArg::Max;
    case 130: return &DBDataArg::Min;
    case 131: return &DBDataArg::Stdev;
    case 132: return &DBDataArg::Stdevp;
    case 133: return &DBDataArg::Sum;
    case 135: return &DBDataArg::AggregateList;
    case 160: return &DBDataArg::Variance;
    case 161: return &DBDataArg::VarianceP;
    default: return nullptr;
    }
}

}  // namespace

DBError DBCalcSolver::SolveVarArgs() {
    if (mEnv.mCounts.empty()) return -1;
    const uint16_t count = mEnv.mCounts.back();
    if (count == 0 || count > kMaxCount) return -1;
    mEnv.mCounts.pop_back();
    const uint16_t opcode = PopFunction(mEnv);
    // The first argument was evaluated last: it comes off first.
    std::vector<DBCalc*> args(count, nullptr);
    for (uint16_t i = 0; i < count; ++i) args[i] = mEnv.PopOperand();
    DBDataArg* first = args[0] ? args[0]->AsDataArg() : nullptr;
    DBError error = -1;
    if (first) {
        error = CallVarArgsMethod(opcode, *first, *this, args);
        if (error != 0) first->SetToQuestion();
        mEnv.PushOperand(first);
        args[0] = nullptr;
    }
    for (DBCalc* node : args) FreeArg(node);
    return error;
}

DBError DBCalcSolver::SolveAggregates(bool& nonEmpty) {
    const uint16_t opcode = PopFunction(mEnv);
    const uint16_t count = PopCount();
    if (count > kMaxCount) return -1;
    std::vector<DBCalc*> args(count, nullptr);
    bool values = true;
    for (uint16_t i = 0; i < count; ++i) {
        args[i] = mEnv.PopOperand();
        if (!args[i] || !args[i]->AsDataArg()) values = false;
    }
    const AggregateFunction function = AggregateFor(opcode);
    if (!values || !function) {
        for (DBCalc* node : args) FreeArg(node);
        return -1;
    }
    // One field argument stands for all its repetitions; it is evaluated at the solver's.
    if (count == 1) args[0]->AsDataArg()->FieldSpec().SetRepetition(mRepetition);
    DBConstantArg* result = GetConstantArg();
    ForcePrecision(*result, mEnv.CurrentPrecision());
    bool found = nonEmpty;
    const DBError error = function(*this, args, found, *result);
    if (found) nonEmpty = true;
    for (DBCalc* node : args) FreeArg(node);
    mEnv.PushOperand(result);
    return error;
}

DBError DBCalcSolver::SolveLookups(bool& nonEmpty) {
    const uint16_t opcode = PopFunction(mEnv);
    const uint16_t count = PopCount();
    if (count > kMaxCount) return -1;
    std::vector<DBCalc*> args(count, nullptr);
    bool values = true;
    for (uint16_t i = 0; i < count; ++i) {
        args[i] = mEnv.PopOperand();
        if (!args[i] || !args[i]->AsDataArg()) values = false;
    }
    if (!values || (opcode != 224 && opcode != 225)) {
        for (DBCalc* node : args) FreeArg(node);
        return -1;
    }
    for (DBCalc* node : args) node->AsDataArg()->FieldSpec().SetRepetition(mRepetition);
    DBConstantArg* result = GetConstantArg();
    ForcePrecision(*result, mEnv.CurrentPrecision());
    bool found = nonEmpty;
    const DBError error = DBFieldRefArg::Lookup(args, *this, *result, found, opcode == 225);
    if (found) nonEmpty = true;
    if (error != 0) result->SetToQuestion();
    for (DBCalc* node : args) FreeArg(node);
    mEnv.PushOperand(result);
    return error;
}

DBError DBCalcSolver::SolveEvaluate() {
    const uint16_t aggregateContext = PopCount();
    const uint16_t count = PopCount();
    if (count > kMaxCount) {
        mEnv.PushOperand(Invalid());
        return -1;
    }
    // The trigger expressions only name fields whose change evaluates the formula again.
    if (count > 1) Skip(count - 1);
    DBCalc* popped = mEnv.PopOperand();
    DBDataArg* result = popped ? popped->AsDataArg() : nullptr;
    if (!result) {
        FreeArg(popped);
        mEnv.PushOperand(Invalid());
        return -1;
    }
    const DBConstantArg text(*result);
    result->Value().Clear(kDBNone);
    ForcePrecision(*result, mEnv.CurrentPrecision());
    const DBError error = text.Evaluate(*this, *result, aggregateContext != 0, true);
    mEnv.PushOperand(result);
    return error;
}

void DBCalcSolver::SolveGetFunction(DBError& error) {
    SwapIStream* in = CurrentStream();
    uint8_t selector = 0;
    bool read = false;
    if (in) {
        in->GetSwapped(selector);
        read = !in->GetIStream().fail();
    }
    if (!mFileUser || !read) {
        if (error == 0) error = read ? DBError(DBError::kFileMissing) : DBError(-1);
        mEnv.PushOperand(Invalid());
        return;
    }
    DBConstantArg* result = GetConstantArg();
    const DBError answer = mFileUser->GetValue(static_cast<unsigned short>(1000 + selector),
                                               mHasContextTable ? mCursor : nullptr, mRepetition, result->Value());
    if (answer != 0) {
        result->SetToQuestion();
        error = answer;
    } else {
        result->SetValue(result->Value());
    }
    mEnv.PushOperand(result);
}

DBError DBCalcSolver::CallEnvMethod(uint16_t opcode, DBDataArg& x, DBDataArg* y, bool& nonEmpty, uint16_t access) {
    switch (opcode) {
    case 134: return x.GetSummary(*this, *y, nonEmpty);
    case 136: return x.Extend(*this, nonEmpty);
    case 137: return x.GetRepetition(*this, *y, nonEmpty, access);
    case 138: return x.Last(*this, nonEmpty);
    case 139: return x.GetNthRecord(*this, *y, nonEmpty);
    case 141: return x.Npv(*this, *y, nonEmpty);
    case 3200: return x.GetAsURLEncoded(*this);
    case 3201: return x.GetFieldName(*this);
    case 3202: return x.Code(*this);
    case 3203: return x.Char(*this);
    default: return DBError::kCalculationUndefined;
    }
}

}  // namespace Quarn
