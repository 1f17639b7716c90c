/*
 * Steps a short index over a layout object's calculation numbers and hands each read or write to
 * that object. Stepping doesn't ask whether a calculation is stored there; only the range of short
 * ends it.
 */
#include "Charting/Calc/LayObjCalcIterator.h"

#include "Charting/Utils/DBCalcWrapper.h"
#include "DBEngine/Calc/DBCalc.h"
#include "DBEngine/Calc/DBCalcFormula.h"
#include "QXLayout/Objects/LayoutObject.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "Support/Text/Text.h"

namespace QXChart {

using namespace Quarn;

bool LayObjCalcIterator::Next() {
    if (mIndex < -1) return false;
    // The unsigned sum avoids signed overflow: -1 becomes 65535, plus 1 narrows to 0; 32767 plus 1
    // narrows to -32768.
    mIndex = static_cast<short>(static_cast<uint16_t>(mIndex) + 1u);
    return mIndex >= 0;
}

bool LayObjCalcIterator::GetCalculation(Text& text) const {
    if (mIndex <= -1) return false;
    return mObject.GetCalculationText(mList, text, mIndex) == 0;
}

RefCountedObjPtr<DBCalcFormula> LayObjCalcIterator::GetFormula() const {
    if (mIndex <= -1) return nullptr;
    return mObject.GetCalculation(mList, mIndex);
}

RefCountedObjPtr<DBCalcWrapper> LayObjCalcIterator::GetDBCalcWrapper() const {
    // Callers may use the result without a null test.
    if (mIndex <= -1) return new DBCalcWrapper();
    return new DBCalcWrapper(mObject.GetCalculationTree(mList, mIndex).release());
}

bool MutableLayObjCalcIterator::SetCalculation(const Text& text, DBDataType type) {
    if (mIndex <= -1) return false;
    return mMutableObject.SetCalculation(mList, text, type, mIndex) == 0;
}

}  // namespace QXChart
