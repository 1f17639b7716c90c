#pragma once
// A parsed calculation tree shared between calculation models and the chart's evaluators.

#include "Support/Runtime/RefCountedObj.h"

namespace Quarn {
class DBCalc;
}

namespace QXChart {

class DBCalcWrapper : public Quarn::RefCountedObj {
public:
    // Takes the tree (null: none) and deletes it with the wrapper.
    explicit DBCalcWrapper(Quarn::DBCalc* calc = nullptr);
    DBCalcWrapper(const DBCalcWrapper&) = delete;
    DBCalcWrapper& operator=(const DBCalcWrapper&) = delete;
    ~DBCalcWrapper() override;

    Quarn::DBCalc* GetDBCalc() const { return mCalc; }

private:
    Quarn::DBCalc* mCalc;
};

}  // namespace QXChart
