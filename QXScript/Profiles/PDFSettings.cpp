#include "QXScript/Profiles/PDFSettings.h"

#include "DBEngine/Values/DBData.h"
#include "QXScript/Scripts/ScriptStep.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Text/Text.h"

namespace Quarn {

int32_t PerformCalcOrdinal(const StepCalculation& solve, short index) {
    DBData value;
    if (!solve || solve(value, index)) return 0;
    return static_cast<int32_t>(value.GetAsNumber().AsLongLong());
}

unistring PerformCalcUnistring(const StepCalculation& solve, short index) {
    unistring text;
    DBData value;
    if (!solve || solve(value, index)) return text;
    const Text& result = value.GetAsText();
    result.GetTextBuffer().Get(text, 0, result.GetLength());
    return text;
}

namespace {

// An unstored item reads as 0, not as the value of a new object.
void ReadFlag(const ScriptStep& step, const DBCatalogItemList& items, short index, bool& field) {
    uint8_t byte = 0;
    step.GetOptionByte(items, index, byte);
    field = byte != 0;
}

void ReadNumber(const ScriptStep& step, const DBCatalogItemList& items, short index, int16_t& field) {
    int16_t number = 0;
    step.GetOptionNumber(items, index, number);
    field = number;
}

}  // namespace

bool PDFSettings::LoadFromScriptStep(const ScriptStep& step, const DBCatalogItemList* items,
                                     const StepCalculation& solve) {
    const int id = step.GetStepID() < 0 ? -int(step.GetStepID()) : int(step.GetStepID());
    if (id != kStepID) return false;
    mOpenWhenDone = step.HasFlag(ScriptStep::kOpenWhenDone);
    if (step.HasFlag(ScriptStep::kHasProfile)) {
        mEmailWhenDone = step.HasFlag(ScriptStep::kMailWhenDone);
        mFileOption100 = step.HasFlag(0x100);
    }
    if (!step.HasFlag(ScriptStep::kUseSettings) || !items || !step.HasAnyProperty(*items)) return true;

    ReadNumber(step, *items, 0, mOption0);
    ReadFlag(step, *items, 1, mAllPages);
    ReadFlag(step, *items, 2, mRequireOpenPassword);
    ReadFlag(step, *items, 3, mRequirePermissionsPassword);
    ReadNumber(step, *items, 4, mPrintingAllowed);
    ReadNumber(step, *items, 5, mOption5);
    ReadFlag(step, *items, 6, mCopyingAllowed);
    ReadFlag(step, *items, 7, mOption7);
    ReadNumber(step, *items, 8, mOption8);
    ReadNumber(step, *items, 9, mOption9);
    ReadNumber(step, *items, 10, mOption10);

    mTitle = PerformCalcUnistring(solve, 0);
    mSubject = PerformCalcUnistring(solve, 1);
    mAuthor = PerformCalcUnistring(solve, 2);
    mKeywords = PerformCalcUnistring(solve, 3);
    mNumberPagesFrom = PerformCalcOrdinal(solve, 4);
    mFromPage = PerformCalcOrdinal(solve, 5);
    mToPage = PerformCalcOrdinal(solve, 6);
    mOpenPassword = PerformCalcUnistring(solve, 7);
    mPermissionsPassword = PerformCalcUnistring(solve, 8);
    mRecordRange = step.GetOption();
    return true;
}

}  // namespace Quarn
