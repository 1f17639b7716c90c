/*
 * Describes what a chart's data is made from, and gives such descriptions an equality and an
 * order. Change counts of the tables are part of both, so a description taken after a change of
 * data differs from one taken before. Whether all external tables are connected is worked out on
 * demand and remembered; the setters for the tables involved here drop that answer, and a
 * definition living in the cache keeps the one it entered with.
 */
#include "Charting/Data/ChartDataDefinition.h"

#include <algorithm>

#include "Charting/Utils/ChartCalcUtils.h"
#include "Charting/Utils/ChartCompare.h"
#include "DBEngine/Calc/DBCalcFormula.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Tables/DBForeignDataSource.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "QXUserModel/Windows/QXFileUser.h"

namespace QXChart {

using namespace Quarn;

// ---- TableModCountInfo ----

void TableModCountInfo::AddEntry(const HBSerialKey<5>& occurrence, const HBSerialKey<9>& count) {
    // A second count for the same occurrence replaces the first, so there is one entry for each
    // table.
    mEntries.insert_or_assign(occurrence, count);
}

bool TableModCountInfo::operator==(const TableModCountInfo& other) const {
    if (mEntries.size() != other.mEntries.size()) return false;
    // Walks both in step, which needs the same key order in both; the equal sizes checked above
    // keep b from running past its end.
    for (auto a = mEntries.begin(), b = other.mEntries.begin(); a != mEntries.end(); ++a, ++b)
        if (a->first != b->first || a->second != b->second) return false;
    return true;
}

bool TableModCountInfo::operator<(const TableModCountInfo& other) const {
    auto a = mEntries.begin(), b = other.mEntries.begin();
    for (; a != mEntries.end() && b != other.mEntries.end(); ++a, ++b) {
        if (int c = CompareKeys(a->first, b->first)) return c < 0;
        if (int c = CompareKeys(a->second, b->second)) return c < 0;
    }
    // All shared entries were equal, so the one that ends first is the smaller: {1: 5} comes
    // before {1: 5, 2: 3}. Two equal ones both answer false.
    return a == mEntries.end() && b != other.mEntries.end();
}

// ---- ChartDataDefinition ----

ChartDataDefinition::ChartDataDefinition() = default;

void ChartDataDefinition::SetTableAliasKey(const HBSerialKey<5>& key) {
    mTableAliasKey = key;
    mConnectivityComputed = false;
}

void ChartDataDefinition::SetRelatedTableKey(const HBSerialKey<5>& key) {
    mRelatedTableKey = key;
    mConnectivityComputed = false;
}

void ChartDataDefinition::AddCalcTableModCountInfo(const HBSerialKey<5>& occurrence, const HBSerialKey<9>& count) {
    mConnectivityComputed = false;
    mTableModCounts.AddEntry(occurrence, count);
}

// Returns a reference: the static empty text for an index outside the series, otherwise the stored
// text, which a later SetYSeriesCalc that grows the list can invalidate.
const unistring& ChartDataDefinition::GetYSeriesCalc(int index) const {
    static const unistring kNone;
    if (index < 0 || index >= GetNumYSeries()) return kNone;
    return mYSeriesCalcs[size_t(index)];
}

void ChartDataDefinition::SetYSeriesCalc(const unistring& text, int index) {
    if (index < 0) index = 0;
    if (index < GetNumYSeries()) {
        mYSeriesCalcs[size_t(index)] = text;
        return;
    }
    // Fills the gap with empty texts so that the new one lands exactly at index. With one text
    // held and an index of 3, entries 1 and 2 become empty and the text goes to 3.
    mYSeriesCalcs.resize(size_t(index));
    mYSeriesCalcs.push_back(text);
}

void ChartDataDefinition::SetYSeriesFormula(RefCountedObjPtr<DBCalcFormula> formula, int index) {
    if (index >= 0 && index < GetNumYSeriesFormulas()) {
        mYSeriesFormulas[size_t(index)] = formula;
        return;
    }
    mYSeriesFormulas.push_back(formula);
}

// Adds no reference; a caller that keeps the formula beyond the next change of this definition has
// to take its own.
DBCalcFormula* ChartDataDefinition::GetYSeriesFormula(int index) const {
    if (index < 0 || index >= GetNumYSeriesFormulas()) return nullptr;
    return mYSeriesFormulas[size_t(index)].Get();
}

// Const, yet it fills in the remembered answer on first need. Inside the cache it only returns
// what is stored, even if a setter has marked it as out of date.
bool ChartDataDefinition::AllExternalTablesConnected() const {
    if (!mLivesInCache && !mConnectivityComputed) {
        mAllExternalTablesConnected = !DataSetReferencesAnUnconnectedExternalTable(*this, false);
        mConnectivityComputed = true;
    }
    return mAllExternalTablesConnected;
}

void ChartDataDefinition::SetWeLiveInTheCache(bool lives) {
    // Has to come before the flag is set, because from then on the answer is no longer worked out.
    // Leaving the cache needs no such step: the next question computes again if a setter asked for
    // it.
    if (!mLivesInCache) (void)AllExternalTablesConnected();
    mLivesInCache = lives;
}

// Formulas are left out; the texts they come from stand for them.
bool ChartDataDefinition::operator==(const ChartDataDefinition& other) const {
    if (CompareTexts(mXSeriesCalc, other.mXSeriesCalc) != 0) return false;
    if (mYSeriesCalcs.size() != other.mYSeriesCalcs.size()) return false;
    for (size_t i = 0; i < mYSeriesCalcs.size(); ++i)
        if (CompareTexts(mYSeriesCalcs[i], other.mYSeriesCalcs[i]) != 0) return false;
    if (mSeriesSource != other.mSeriesSource || mRowSetKey != other.mRowSetKey ||
        mTableAliasKey != other.mTableAliasKey || mFileUser != other.mFileUser ||
        mRecordSelector != other.mRecordSelector || mRelatedTableKey != other.mRelatedTableKey)
        return false;
    if (mInvalidPointsAsZero != other.mInvalidPointsAsZero || mForceEmptySet != other.mForceEmptySet ||
        mIsSampleData != other.mIsSampleData)
        return false;
    if (mMinTraversalLevel != other.mMinTraversalLevel || mMaxTraversalLevel != other.mMaxTraversalLevel) return false;
    if (mRowKey != other.mRowKey || !(mLocale == other.mLocale)) return false;
    if (mNumPreviewYSeries != other.mNumPreviewYSeries || mShowGroups != other.mShowGroups) return false;
    if (mRelatedSumModCount != other.mRelatedSumModCount || mTableModCounts != other.mTableModCounts) return false;
    // Comes late because it may have to ask the tables, which the cheaper tests above often spare.
    if (AllExternalTablesConnected() != other.AllExternalTablesConnected()) return false;
    if (mApplySort != other.mApplySort) return false;
    // The sort order counts only where it is applied: two unsorted definitions are equal whatever
    // sort specs they hold.
    if (mApplySort && mSortSpec != other.mSortSpec) return false;
    return true;
}

bool ChartDataDefinition::operator<(const ChartDataDefinition& other) const {
    if (int c = CompareTexts(mXSeriesCalc, other.mXSeriesCalc)) return c < 0;
    const size_t n = std::min(mYSeriesCalcs.size(), other.mYSeriesCalcs.size());
    // The shared texts decide before the number of series does: {"a", "a"} comes before {"b"},
    // though it is longer, while {"a"} comes before {"a", "b"}.
    for (size_t i = 0; i < n; ++i)
        if (int c = CompareTexts(mYSeriesCalcs[i], other.mYSeriesCalcs[i])) return c < 0;
    if (mYSeriesCalcs.size() != other.mYSeriesCalcs.size()) return mYSeriesCalcs.size() < other.mYSeriesCalcs.size();
    if (int c = CompareValues(int32_t(mSeriesSource), int32_t(other.mSeriesSource))) return c < 0;
    if (int c = CompareKeys(mRowSetKey, other.mRowSetKey)) return c < 0;
    if (int c = CompareKeys(mTableAliasKey, other.mTableAliasKey)) return c < 0;
    // std::less gives a total order even for pointers to unrelated objects, which a bare < doesn't
    // promise. The order follows addresses, so it holds for one run only.
    if (mFileUser != other.mFileUser) return std::less<const QXFileUser*>()(mFileUser, other.mFileUser);
    if (int c = CompareValues(int32_t(mRecordSelector), int32_t(other.mRecordSelector))) return c < 0;
    if (int c = CompareKeys(mRelatedTableKey, other.mRelatedTableKey)) return c < 0;
    if (int c = CompareValues(mInvalidPointsAsZero, other.mInvalidPointsAsZero)) return c < 0;
    if (int c = CompareValues(mForceEmptySet, other.mForceEmptySet)) return c < 0;
    if (int c = CompareValues(mIsSampleData, other.mIsSampleData)) return c < 0;
    if (int c = CompareValues(mMinTraversalLevel, other.mMinTraversalLevel)) return c < 0;
    if (int c = CompareValues(mMaxTraversalLevel, other.mMaxTraversalLevel)) return c < 0;
    if (int c = CompareKeys(mRowKey, other.mRowKey)) return c < 0;
    if (!(mLocale == other.mLocale)) return mLocale < other.mLocale;
    if (int c = CompareValues(mNumPreviewYSeries, other.mNumPreviewYSeries)) return c < 0;
    if (mApplySort && other.mApplySort && mSortSpec != other.mSortSpec) return mSortSpec < other.mSortSpec;
    if (int c = CompareValues(mShowGroups, other.mShowGroups)) return c < 0;
    const uint64_t sum = mRelatedSumModCount.GetSerialKeyValue(), otherSum = other.mRelatedSumModCount.GetSerialKeyValue();
    if (sum != otherSum) return sum < otherSum;
    if (mTableModCounts != other.mTableModCounts) return mTableModCounts < other.mTableModCounts;
    if (int c = CompareValues(mApplySort, other.mApplySort)) return c < 0;
    return CompareValues(AllExternalTablesConnected(), other.AllExternalTablesConnected()) < 0;
}

bool ChartDataDefinition::DependsOn(const DBFieldSpec& field) const {
    // The texts can't be compiled without a file, so nothing is found to depend on the field, not
    // even an applied sort.
    if (!mFileUser) return false;
    auto uses = [&](const unistring& text) {
        return CalcDependsOn(text, 0, mTableAliasKey, *mFileUser, mLocale, field);
    };
    if (uses(mXSeriesCalc)) return true;
    for (const unistring& text : mYSeriesCalcs)
        if (uses(text)) return true;
    // A field used only by a sort that isn't applied has no effect on the data.
    if (mApplySort)
        for (const DBSortSpec::Entry& entry : mSortSpec.mVector)
            if (entry.mFieldSpec == field) return true;
    return false;
}

bool DataSetReferencesAnUnconnectedExternalTable(const ChartDataDefinition& definition, bool checkStatus) {
    const QXFileUser* fileUser = definition.GetFileUser();
    // Without a file there are no tables to ask, so AllExternalTablesConnected answers true.
    if (!fileUser) return false;
    // The definition's own table goes first, then those with a recorded change count. A table in
    // both is asked twice, which doesn't change the result.
    std::vector<HBSerialKey<5>> tables{definition.GetTableAliasKey()};
    const TableModCountInfo& counts = definition.GetTableModCountInfo();
    for (auto entry = counts.GetBegin(); entry != counts.GetEnd(); ++entry) tables.push_back(entry->first);
    bool found = false;
    for (const HBSerialKey<5>& table : tables) {
        const DBTableProxy* proxy = fileUser->GetTableProxy(table);
        // A key that leads to no table is passed over and doesn't count as unconnected.
        if (!proxy) continue;
        if (checkStatus) {
            // Every table is asked, for the reconnection that asking causes.
            if (proxy->GetStatus() != 0) found = true;
            continue;
        }
        const DBForeignDataSource* source = proxy->GetForeignDataSource();
        // Tables without a foreign source can't be unconnected in this sense. Here the first hit
        // ends the search, as no later table needs to be asked.
        if (source && !source->IsConnected()) return true;
    }
    return found;
}

}  // namespace QXChart
