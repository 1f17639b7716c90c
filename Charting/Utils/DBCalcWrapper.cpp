/*
 * Owns a calculation tree and deletes it here, where DBCalc is a complete type.
 */
#include "Charting/Utils/DBCalcWrapper.h"

#include "DBEngine/Calc/DBCalc.h"

namespace QXChart {

DBCalcWrapper::DBCalcWrapper(Quarn::DBCalc* calc) : mCalc(calc) {}

DBCalcWrapper::~DBCalcWrapper() { delete mCalc; }

}  // namespace QXChart
