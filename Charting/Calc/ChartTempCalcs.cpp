/*
 * Compiles calculation texts that are not stored in a layout object. Each slot owns a temporary
 * position into which the text is stored as a formula, then read back as a formula object and a
 * wrapper of its parsed tree. Room must be allocated before a slot can be set, and the getters
 * lend out what the slot holds.
 */
#include "Charting/Calc/ChartTempCalcs.h"

#include "Charting/Utils/DBCalcWrapper.h"
#include "DBEngine/Calc/DBCalc.h"
#include "DBEngine/Calc/DBCalcFormula.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Text/Text.h"
#include "Support/Text/unistring.h"

namespace QXChart {

using namespace Quarn;

// Failure leaves members null instead of throwing: if Set or Get fails there is neither formula
// nor wrapper, and if only GetAnchor fails there is a formula without a wrapper, still marked
// compiled.
ChartTempCalcs::TempCalcFormula::TempCalcFormula(const unistring& text, const HBSerialKey<5>& context,
                                                 const DBFileUser& fileUser, const Locale& locale,
                                                 unsigned long options)
    : mPosition(std::make_unique<HBTempPosition>()) {
    // An empty calculation is the empty text literal, so that it still evaluates.
    const unistring source = text.empty() ? unistring(L"\"\"") : text;
    if (DBCalcFormula::Set(*mPosition, KFormula, Text(source), context, fileUser.GetTableAliasCatalog(), locale,
                           options) != 0)
        return;
    mFormula = DBCalcFormula::Get(fileUser, *mPosition, KFormula);
    if (!mFormula) return;
    mFormula->mEvaluateWhenEmpty = true;
    mCompiled = true;
    HBPosition node;
    if (!node.GetAnchor(*mPosition, KFormula)) return;
    mWrapper = new DBCalcWrapper(DBCalcFormula::LoadCalc(fileUser, node));
    node.Disassociate();
}

// The wrapper and formula are released before the temporary position they were loaded from.
ChartTempCalcs::TempCalcFormula::~TempCalcFormula() {
    mWrapper = nullptr;
    mFormula = nullptr;
    mPosition.reset();
}

// Earlier entries are discarded, not kept. New slots are null until SetAtIndex fills them, and
// zero or less leaves no slots.
void ChartTempCalcs::AllocateRoomFor(int n) {
    DestroyAll();
    if (n > 0) mSlots.resize(static_cast<size_t>(n));
}

void ChartTempCalcs::DestroyAll() {
    while (!mSlots.empty()) mSlots.pop_back();
}

bool ChartTempCalcs::SetAtIndex(const unistring& text, const HBSerialKey<5>& context, const DBFileUser& fileUser,
                                Locale locale, unsigned long options, int index) {
    if (index < 0 || index >= GetCount()) return false;
    // The new entry is built in full before the swap, so the old one stays in place until then.
    auto entry = std::make_unique<TempCalcFormula>(text, context, fileUser, locale, options);
    mSlots[static_cast<size_t>(index)].swap(entry);
    return true;  // the entry held before goes with `entry`
}

// Null can mean a bad index, a slot never set, or a text that did not compile. The pointer is
// borrowed; CalcModel puts it in a counted pointer to keep it.
DBCalcFormula* ChartTempCalcs::GetFromIndex(int index) const {
    if (index < 0 || index >= GetCount() || !mSlots[static_cast<size_t>(index)]) return nullptr;
    return mSlots[static_cast<size_t>(index)]->mFormula.Get();
}

DBCalcWrapper* ChartTempCalcs::GetDBCalcWrapperFromIndex(int index) const {
    if (index < 0 || index >= GetCount() || !mSlots[static_cast<size_t>(index)]) return nullptr;
    return mSlots[static_cast<size_t>(index)]->mWrapper.Get();
}

}  // namespace QXChart
