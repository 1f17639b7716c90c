// The nodes' evaluation against a query's parameters, through which the query kernel
// solves the expressions of its predicates and restrictions, and the Case node's copy.

#include "DBEngine/Calc/DBCalc.h"
#include "DBEngine/Calc/DBCalcNodes.h"
#include "DBEngine/Calc/DBDataArg.h"
#include "DBEngine/Values/DBError.h"

namespace Quarn {

DBError DBCalc::Solve(DBDataArg& arg, ZRB::Parameters&) const {
    arg.SetOpcode(DBDataArg::kMarkerOp);
    return 0;
}

DBError DBDataArg::Solve(DBDataArg& arg, ZRB::Parameters&) const {
    if (GetOpcode() == kMarkerOp) {
        arg.SetOpcode(kMarkerOp);
        return 0;
    }
    arg.SetValue(*this);
    arg.SetFormatOptions(GetFormatOptions());
    return 0;
}

DBError DBCase::Solve(DBDataArg& arg, ZRB::Parameters& params) const {
    DBError error = 0;
    for (size_t i = 0; i < mTests.size(); ++i) {
        // A missing test (a tree that failed to parse) is never true.
        if (!mTests[i]) continue;
        error = mTests[i]->Solve(arg, params);
        if (arg.AsBool()) {
            if (mResults[i]) (void)mResults[i]->Solve(arg, params);
            return error;
        }
    }
    return error;
}

DBCalc* DBCase::DeepCopy(DBCalcSolver* solver) const {
    auto* copy = new DBCase(mTests.size());
    for (size_t i = 0; i < mTests.size(); ++i) {
        DBCalc* test = mTests[i] ? mTests[i]->DeepCopy(solver) : nullptr;
        DBCalc* result = mResults[i] ? mResults[i]->DeepCopy(solver) : nullptr;
        copy->AddPair(test, result);
        // A node that cannot be copied makes the whole Case uncopyable.
        if ((mTests[i] && !test) || (mResults[i] && !result)) {
            delete copy;
            return nullptr;
        }
    }
    return copy;
}

}  // namespace Quarn
