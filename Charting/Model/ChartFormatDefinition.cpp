/*
 * Gives format definitions equality and an order by value, and keeps their title calculations by
 * id. Comparison runs item by item through helpers that return a negative, zero or positive
 * number, and the first item that differs decides. Equality and order share the items before and
 * after the Y range and differ only in how they treat the range itself. A new item that affects
 * the image therefore belongs in one of the two shared helpers, or definitions differing only in
 * it would count as equal.
 */
#include "Charting/Model/ChartFormatDefinition.h"

#include <functional>

#include "Charting/Utils/ChartCalcUtils.h"
#include "Charting/Utils/ChartCompare.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "QXUserModel/Windows/QXFileUser.h"

namespace QXChart {

using namespace Quarn;

namespace {

// Zero means a tie and passes on to the next channel: for (0.5, 0.2, 0) against (0.5, 0.3, 0) red
// ties and green makes the result negative.
int CompareColours(const ChartRGB& a, const ChartRGB& b) {
    if (int c = CompareValues(a.mRed, b.mRed)) return c;
    if (int c = CompareValues(a.mGreen, b.mGreen)) return c;
    return CompareValues(a.mBlue, b.mBlue);
}

// Builds a three-way result from operator< alone: if neither is less than the other, they tie.
int CompareTextDefinitions(const ChartFormatDefinition::ChartTextDefinition& a,
                           const ChartFormatDefinition::ChartTextDefinition& b) {
    if (a < b) return -1;
    return b < a ? 1 : 0;
}

}  // namespace

// ---- the parts ----

bool ChartFormatDefinition::TextFontDefinition::operator<(const TextFontDefinition& other) const {
    if (int c = CompareValues(mPointSize, other.mPointSize)) return c < 0;
    // std::string compares bytes as unsigned values, a proper prefix first.
    if (int c = mFullPath.compare(other.mFullPath)) return c < 0;
    // Only the sign of compare is used, as its size is not specified.
    if (int c = mFullPathForBold.compare(other.mFullPathForBold)) return c < 0;
    if (int c = CompareValues(mIsBoldRequested, other.mIsBoldRequested)) return c < 0;
    return CompareValues(mIsBoldAvailable, other.mIsBoldAvailable) < 0;
}

bool ChartFormatDefinition::ChartTextDefinition::operator<(const ChartTextDefinition& other) const {
    // A false result from the fonts' operator< could mean greater or equal, so equality is tested
    // first; colours decide only between equal fonts.
    if (!(mFont == other.mFont)) return mFont < other.mFont;
    return CompareColours(mColour, other.mColour) < 0;
}

// Enumerations order by their numeric values. Both gradient properties count whatever the gradient
// type, so a difference in either one keeps two backgrounds apart.
int ChartFormatDefinition::BackgroundDefinition::Compare(const BackgroundDefinition& other) const {
    if (int c = CompareColours(mColour1, other.mColour1)) return c;
    if (int c = CompareColours(mColour2, other.mColour2)) return c;
    if (int c = CompareValues(int32_t(mColourStyle), int32_t(other.mColourStyle))) return c;
    if (int c = CompareValues(int32_t(mGradientType), int32_t(other.mGradientType))) return c;
    if (int c = CompareValues(int32_t(mLinear), int32_t(other.mLinear))) return c;
    return CompareValues(int32_t(mRadial), int32_t(other.mRadial));
}

// ---- calculations ----

const unistring& ChartFormatDefinition::GetCalcByID(int id) const {
    // Static, so that the reference returned for an unknown id stays valid after the call.
    static const unistring kNone;
    if (id < 0 || id >= GetNumCalcs()) return kNone;
    return mCalcTexts[size_t(id)];
}

void ChartFormatDefinition::SetCalcForID(int id, const unistring& text) {
    if (id < 0) return;
    // With one text stored, setting id 4 resizes to 5 and leaves ids 1 to 3 empty. This padding
    // counts in comparisons, which include the number of texts. Growing may also move the texts,
    // ending references from GetCalcByID.
    if (size_t(id) >= mCalcTexts.size()) mCalcTexts.resize(size_t(id) + 1);
    mCalcTexts[size_t(id)] = text;
}

// Formulas have a list of their own, so its length can differ from GetNumCalcs, which counts
// texts.
void ChartFormatDefinition::SetCalcFormulaForID(int id, const RefCountedObjPtr<DBCalcFormula>& formula) {
    if (id < 0) return;
    if (size_t(id) >= mCalcFormulas.size()) mCalcFormulas.resize(size_t(id) + 1);
    mCalcFormulas[size_t(id)] = formula;
}

void ChartFormatDefinition::GetCalcFormulaByID(int id, DBCalcFormula*& formula) const {
    formula = id >= 0 && size_t(id) < mCalcFormulas.size() ? mCalcFormulas[size_t(id)].Get() : nullptr;
}

// ---- equality and order ----

int ChartFormatDefinition::CompareLeading(const ChartFormatDefinition& other) const {
    // The shared ids are compared first, then the counts: one text A against A and B ties over the
    // first id, and 1 < 2 puts the shorter list first.
    const size_t n = std::min(mCalcTexts.size(), other.mCalcTexts.size());
    for (size_t i = 0; i < n; ++i)
        if (int c = CompareTexts(mCalcTexts[i], other.mCalcTexts[i])) return c;
    if (int c = CompareValues(mCalcTexts.size(), other.mCalcTexts.size())) return c;
    for (auto part : {&ChartFormatDefinition::mChartTitle, &ChartFormatDefinition::mXAxisTitle,
                      &ChartFormatDefinition::mXAxisLabel, &ChartFormatDefinition::mYAxisTitle,
                      &ChartFormatDefinition::mYAxisLabel})
        if (int c = CompareTextDefinitions(this->*part, other.*part)) return c;
    if (int c = CompareValues(int32_t(mChartType), int32_t(other.mChartType))) return c;
    if (int c = CompareValues(int32_t(mChartStyle), int32_t(other.mChartStyle))) return c;
    if (int c = CompareValues(int32_t(mChartAppearance), int32_t(other.mChartAppearance))) return c;
    if (int c = mBackground.Compare(other.mBackground)) return c;
    if (int c = CompareTextDefinitions(mLegendText, other.mLegendText)) return c;
    if (int c = CompareValues(int32_t(mLegendStyle), int32_t(other.mLegendStyle))) return c;
    if (int c = CompareValues(int32_t(mLegendBorderStyle), int32_t(other.mLegendBorderStyle))) return c;
    if (int c = mLegendBackground.Compare(other.mLegendBackground)) return c;
    if (int c = CompareColours(mLegendBorderColour, other.mLegendBorderColour)) return c;
    if (int c = CompareValues(int(mColourScheme), int(other.mColourScheme))) return c;
    if (int c = CompareKeys(mRowKey, other.mRowKey)) return c;
    if (int c = CompareKeys(mRowSetKey, other.mRowSetKey)) return c;
    if (int c = CompareKeys(mTableAliasKey, other.mTableAliasKey)) return c;
    return CompareValues(mXLabelAngle, other.mXLabelAngle);
}

int ChartFormatDefinition::CompareTrailing(const ChartFormatDefinition& other) const {
    if (int c = CompareValues(mSummaryLevel, other.mSummaryLevel)) return c;
    if (!(mLocale == other.mLocale)) return mLocale < other.mLocale ? -1 : 1;
    if (mFileUser == other.mFileUser) return 0;
    // The file user is compared by address, not by content. std::less is needed because the
    // built-in < gives no guaranteed order for pointers to unrelated objects.
    return std::less<const QXFileUser*>()(mFileUser, other.mFileUser) ? -1 : 1;
}

bool ChartFormatDefinition::operator==(const ChartFormatDefinition& other) const {
    if (CompareLeading(other) != 0) return false;
    const bool valid = IsYAxisRangeValid();
    if (valid != other.IsYAxisRangeValid()) return false;
    // Values matter only for a valid range: 1 to -1 and 5 to 2 are both invalid and count as equal
    // here.
    if (valid && (mMinY != other.mMinY || mMaxY != other.mMaxY)) return false;
    return CompareTrailing(other) == 0;
}

bool ChartFormatDefinition::operator<(const ChartFormatDefinition& other) const {
    if (int c = CompareLeading(other)) return c < 0;
    const bool valid = IsYAxisRangeValid(), otherValid = other.IsYAxisRangeValid();
    // An invalid range sorts first: 1 to -1 comes before 0 to 10. Equal limits, such as 2 to 2,
    // are valid.
    if (valid != otherValid) return !valid;
    // Two ranges of the same validity, invalid ones too, order by their values.
    if (int c = CompareValues(mMinY, other.mMinY)) return c < 0;
    if (int c = CompareValues(mMaxY, other.mMaxY)) return c < 0;
    return CompareTrailing(other) < 0;
}

bool ChartFormatDefinition::DependsOn(const DBFieldSpec& field) const {
    // The check below needs a file user to work with; until one is set the answer is false,
    // whatever the texts contain.
    if (!mFileUser) return false;
    for (const unistring& text : mCalcTexts)
        if (CalcDependsOn(text, 0, mTableAliasKey, *mFileUser, mLocale, field)) return true;
    return false;
}

}  // namespace QXChart
