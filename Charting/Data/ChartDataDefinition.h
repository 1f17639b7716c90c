#pragma once
// What a chart's values come from: the records (a window's found set, the records related
// to its current record, or one record's calculation results read as value lists), the
// calculations of the X labels and the Y series, the sort and grouping, and the table
// modification counts the data were taken at. The renderer keys its data cache on it by
// value, so its equality and order decide which charts share one generated data set.

#include <cstdint>
#include <map>
#include <vector>

#include "DBEngine/Calc/DBCalcFormula.h"
#include "DBEngine/Sets/DBSortSpec.h"
#include "HBAM/Keys/HBKey.h"
#include "Support/Locale/Locale.h"
#include "Support/Runtime/RefCountedObj.h"
#include "Support/Text/unistring.h"

namespace Quarn {
class DBFieldSpec;
class QXFileUser;
}  // namespace Quarn

namespace QXChart {

// Where a chart's data come from: 0 none, 1 the current record's calculation results read
// as value lists, 2 the current found set, 3 the related records of the current record.
// The series source model gives the values their names.
enum SeriesSource : int32_t;

// One modification count per further table occurrence a calculation reads, in key order.
class TableModCountInfo {
public:
    struct KeyLess {
        bool operator()(const Quarn::HBSerialKey<5>& a, const Quarn::HBSerialKey<5>& b) const { return a < b; }
    };
    using Map = std::map<Quarn::HBSerialKey<5>, Quarn::HBSerialKey<9>, KeyLess>;

    // Sets the occurrence's count, in place of one it had.
    void AddEntry(const Quarn::HBSerialKey<5>& occurrence, const Quarn::HBSerialKey<9>& count);
    Map::const_iterator GetBegin() const { return mEntries.begin(); }
    Map::const_iterator GetEnd() const { return mEntries.end(); }
    size_t GetCount() const { return mEntries.size(); }

    bool operator==(const TableModCountInfo& other) const;
    bool operator!=(const TableModCountInfo& other) const { return !(*this == other); }
    // Lexicographic over the entries (key, then count); a prefix is less.
    bool operator<(const TableModCountInfo& other) const;

private:
    Map mEntries;
};

class ChartDataDefinition {
public:
    // 0 every record; any other value the last record of each group of the sorted set.
    enum RecordSelector : int32_t { kEveryRecord = 0, kLastRecordOfGroup = 1 };

    ChartDataDefinition();
    ChartDataDefinition(const ChartDataDefinition& other) = default;
    ChartDataDefinition& operator=(const ChartDataDefinition& other) = default;
    ~ChartDataDefinition() = default;

    SeriesSource GetSeriesSource() const { return mSeriesSource; }
    void SetSeriesSource(SeriesSource source) { mSeriesSource = source; }
    const Quarn::HBSerialKey<5>& GetRowSetKey() const { return mRowSetKey; }
    void SetRowSetKey(const Quarn::HBSerialKey<5>& key) { mRowSetKey = key; }
    const Quarn::HBSerialKey<5>& GetTableAliasKey() const { return mTableAliasKey; }
    void SetTableAliasKey(const Quarn::HBSerialKey<5>& key);
    const Quarn::QXFileUser* GetFileUser() const { return mFileUser; }
    void SetFileUser(const Quarn::QXFileUser* fileUser) { mFileUser = fileUser; }
    RecordSelector GetRecordSelector() const { return mRecordSelector; }
    void SetRecordSelector(RecordSelector selector) { mRecordSelector = selector; }
    const Quarn::HBSerialKey<5>& GetRelatedTableKey() const { return mRelatedTableKey; }
    void SetRelatedTableKey(const Quarn::HBSerialKey<5>& key);
    const Quarn::DBSortSpec& GetSortSpec() const { return mSortSpec; }
    void SetSortSpec(const Quarn::DBSortSpec& spec) { mSortSpec = spec; }
    bool GetInvalidPointsAsZero() const { return mInvalidPointsAsZero; }
    bool GetForceEmptySet() const { return mForceEmptySet; }
    void SetForceEmptySet(bool force) { mForceEmptySet = force; }
    bool GetIsSampleData() const { return mIsSampleData; }
    int32_t GetNumPreviewYSeries() const { return mNumPreviewYSeries; }
    uint16_t GetMinTraversalLevel() const { return mMinTraversalLevel; }
    void SetMinTraversalLevel(uint16_t level) { mMinTraversalLevel = level; }
    uint16_t GetMaxTraversalLevel() const { return mMaxTraversalLevel; }
    void SetMaxTraversalLevel(uint16_t level) { mMaxTraversalLevel = level; }
    const Quarn::HBSerialKey<9>& GetRowKey() const { return mRowKey; }
    void SetRowKey(const Quarn::HBSerialKey<9>& key) { mRowKey = key; }
    const Quarn::Locale& GetLocale() const { return mLocale; }
    void SetLocale(const Quarn::Locale& locale) { mLocale = locale; }
    bool IsApplySort() const { return mApplySort; }
    void SetApplySort(bool apply) { mApplySort = apply; }
    bool ShowDataForGroupsOfRecordsWhenSorted() const { return mShowGroups; }
    void SetShowDataForGroupsOfRecordsWhenSorted(bool show) { mShowGroups = show; }
    Quarn::HBSerialKey<9> GetTableModCount() const { return mTableModCount; }
    void SetTableModCount(const Quarn::HBSerialKey<9>& count) { mTableModCount = count; }
    const Quarn::HBSerialKey<9>& GetRelatedTableSumModCount() const { return mRelatedSumModCount; }
    void SetRelatedTableSumModCount(const Quarn::HBSerialKey<9>& count) { mRelatedSumModCount = count; }
    const TableModCountInfo& GetTableModCountInfo() const { return mTableModCounts; }
    // Notes the count of a further occurrence a calculation reads.
    void AddCalcTableModCountInfo(const Quarn::HBSerialKey<5>& occurrence, const Quarn::HBSerialKey<9>& count);

    const Quarn::unistring& GetXSeriesCalc() const { return mXSeriesCalc; }
    void SetXSeriesCalc(const Quarn::unistring& text) { mXSeriesCalc = text; }
    Quarn::DBCalcFormula* GetXSeriesFormula() const { return mXSeriesFormula.Get(); }
    void SetXSeriesFormula(Quarn::RefCountedObjPtr<Quarn::DBCalcFormula> formula) { mXSeriesFormula = formula; }

    int GetNumYSeries() const { return static_cast<int>(mYSeriesCalcs.size()); }
    const Quarn::unistring& GetYSeriesCalc(int index) const;
    // Replaces the text at the index, or pads with empty texts so that it lands there.
    void SetYSeriesCalc(const Quarn::unistring& text, int index);
    // Replaces the formula at an index inside the list; any other index appends.
    void SetYSeriesFormula(Quarn::RefCountedObjPtr<Quarn::DBCalcFormula> formula, int index);
    // Null for an index outside the list.
    Quarn::DBCalcFormula* GetYSeriesFormula(int index) const;
    int GetNumYSeriesFormulas() const { return static_cast<int>(mYSeriesFormulas.size()); }

    // A definition the data cache holds as a key keeps the connectivity it had when it
    // went in: working it out again would change a key inside the cache.
    void SetWeLiveInTheCache(bool lives);
    bool GetWeLiveInTheCache() const { return mLivesInCache; }

    bool operator==(const ChartDataDefinition& other) const;
    bool operator!=(const ChartDataDefinition& other) const { return !(*this == other); }
    // A strict weak order whose equivalence is operator==.
    bool operator<(const ChartDataDefinition& other) const;

    // Whether a change of the field may change the data: the X or a Y calculation uses it,
    // or the applied sort has it.
    bool DependsOn(const Quarn::DBFieldSpec& field) const;

private:
    // The cached connectivity, worked out first when it may be.
    bool AllExternalTablesConnected() const;

    Quarn::unistring mXSeriesCalc;
    std::vector<Quarn::unistring> mYSeriesCalcs;
    SeriesSource mSeriesSource = SeriesSource(0);
    Quarn::HBSerialKey<5> mRowSetKey{std::in_place, 0};
    Quarn::HBSerialKey<5> mTableAliasKey{std::in_place, 0};
    const Quarn::QXFileUser* mFileUser = nullptr;
    RecordSelector mRecordSelector = kEveryRecord;
    Quarn::HBSerialKey<5> mRelatedTableKey{std::in_place, 0};
    Quarn::DBSortSpec mSortSpec;
    bool mInvalidPointsAsZero = true;
    bool mForceEmptySet = false;
    bool mIsSampleData = false;
    int32_t mNumPreviewYSeries = 0;
    uint16_t mMinTraversalLevel = 0;
    uint16_t mMaxTraversalLevel = 0xFFFF;
    Quarn::HBSerialKey<9> mRowKey{std::in_place, 0};
    Quarn::RefCountedObjPtr<Quarn::DBCalcFormula> mXSeriesFormula;
    std::vector<Quarn::RefCountedObjPtr<Quarn::DBCalcFormula>> mYSeriesFormulas;
    Quarn::Locale mLocale{Quarn::Locale::Type(1)};
    bool mApplySort = false;
    bool mShowGroups = false;
    Quarn::HBSerialKey<9> mRelatedSumModCount{uint64_t(0)};
    Quarn::HBSerialKey<9> mTableModCount{uint64_t(0)};
    TableModCountInfo mTableModCounts;
    mutable bool mConnectivityComputed = false;
    mutable bool mAllExternalTablesConnected = false;
    bool mLivesInCache = false;

    // Tests set the fields no operation of the system changes.
    friend class ChartDataDefinitionTestAccess;
};

// Whether the data read an external SQL table that cannot be read now: without checkStatus
// one whose source is not connected; with it every table's status is asked (reconnecting
// external sources) and any error counts.
bool DataSetReferencesAnUnconnectedExternalTable(const ChartDataDefinition& definition, bool checkStatus);

}  // namespace QXChart
