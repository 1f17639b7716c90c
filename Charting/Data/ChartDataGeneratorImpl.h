#pragma once
// The generator implementations: each step writes one data point of a chart into the
// container. The definition chooses one: nothing at all, fixed sample data, value lists of
// the current record's calculations (delimited data), or one point a record of the found
// set or of the current record's related records, optionally only each group's last.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Charting/Data/ChartDataDefinition.h"
#include "Charting/Data/ChartRecordCursor.h"
#include "Charting/Utils/ChartCalcUtils.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Text/Text.h"

namespace Quarn {
class DBData;
class TextIterator;
}  // namespace Quarn

namespace QXChart {

class IChartDataContainer;

class IChartDataGeneratorImpl {
public:
    // Step codes; any other value is passed on as it is.
    static constexpr int kMoreData = 4;  // a data point was written and more may follow
    static constexpr int kComplete = 5;  // the data are complete

    IChartDataGeneratorImpl() = default;
    IChartDataGeneratorImpl(const IChartDataGeneratorImpl&) = delete;
    IChartDataGeneratorImpl& operator=(const IChartDataGeneratorImpl&) = delete;
    virtual ~IChartDataGeneratorImpl() = default;

    virtual int GetNextSeriesValues() = 0;
    // The number of steps expected, for progress.
    virtual long long GetEstimateIterationCount() const = 0;
};

// The value of an empty Y point: 0, or a value the renderer draws as no point.
double EmptyChartValue(const ChartDataDefinition& definition);

// Writes labels into a container as it takes them: UTF-8 that ends at the first NUL, a
// leading minus escaped with a backslash (the renderer would read the label as a negative
// number), at most `limit` units with the backslash (never half a surrogate pair), and each
// carriage return a space when asked. Its buffers are kept from one label to the next.
class ChartLabelWriter {
public:
    static constexpr size_t kNoLimit = ~size_t(0);

    void Write(IChartDataContainer& container, uint32_t row, const unsigned short* units, size_t count,
               size_t limit = kNoLimit, bool returnsAsSpaces = false);
    void Write(IChartDataContainer& container, uint32_t row, const Quarn::unistring& label, size_t limit = kNoLimit,
               bool returnsAsSpaces = false);
    void Write(IChartDataContainer& container, uint32_t row, const Quarn::Text& label, size_t limit = kNoLimit,
               bool returnsAsSpaces = false);
    // The label of a text as a record's entry stores it, made as Write makes it from its
    // units, when every byte is a unit of plain ASCII (none a tag, so no carriage return or
    // NUL, and the text's UTF-8 is its units); false for any other bytes. WriteMade writes
    // the label made.
    bool MakeStored(const unsigned char* bytes, size_t count, size_t limit = kNoLimit);
    void WriteMade(IChartDataContainer& container, uint32_t row);

private:
    Quarn::unistring mUnits;
    std::string mBytes;
};

class EmptyChartDataGenerator : public IChartDataGeneratorImpl {
public:
    int GetNextSeriesValues() override { return kComplete; }
    long long GetEstimateIterationCount() const override { return 1; }
};

// Five labelled points of up to five series, for a preview.
class SampleChartDataGenerator : public IChartDataGeneratorImpl {
public:
    SampleChartDataGenerator(const ChartDataDefinition& definition, IChartDataContainer& container);
    int GetNextSeriesValues() override;
    long long GetEstimateIterationCount() const override { return 1; }

private:
    ChartDataDefinition mDefinition;
    IChartDataContainer* mContainer;
    ChartLabelWriter mLabels;
};

// Gives the records of a chart one by one.
class IRecordGetter {
public:
    IRecordGetter() = default;
    IRecordGetter(const IRecordGetter&) = delete;
    IRecordGetter& operator=(const IRecordGetter&) = delete;
    virtual ~IRecordGetter() = default;
    // The next record (the getter's own cursor), or null when there are no more.
    virtual Quarn::DBRecordCursor* GetNextRecord() = 0;
    virtual long long GetTotalRowCount() const = 0;
    // The cursor whose reads take what the series read of the record before (null: none).
    virtual const ChartRecordCursor* GetOfferingCursor() const { return nullptr; }
};

// Every record of the cursor's set that still exists, from the cursor's record on (or from
// the first, when the cursor stands before it).
class EveryRecordGetter : public IRecordGetter {
public:
    EveryRecordGetter(const Quarn::DBRecordCursor& cursor, bool startAtFirst);
    Quarn::DBRecordCursor* GetNextRecord() override;
    long long GetTotalRowCount() const override;
    const ChartRecordCursor* GetOfferingCursor() const override { return &mCursor; }

protected:
    ChartRecordCursor mCursor;
    bool mStartAtFirst;
    bool mFirstCall = true;
    bool mMore = true;
};

// The last record of each group at the cursor row's minimum level (every record when that
// level is 0 or 65535).
class EveryLastRecordGetter : public EveryRecordGetter {
public:
    using EveryRecordGetter::EveryRecordGetter;
    Quarn::DBRecordCursor* GetNextRecord() override;
};

// One data point a record: the X calculation as the label, each Y calculation as a number.
class RecordSetChartDataGenerator : public IChartDataGeneratorImpl {
public:
    // Labels longer than this are cut.
    static constexpr unsigned long kMaxLabelLength = 30000;

    // Takes the getter and the context record (the window's current record when the
    // records are its related records; may be null).
    RecordSetChartDataGenerator(const ChartDataDefinition& definition, IRecordGetter* getter,
                                IChartDataContainer& container, Quarn::DBCursor* contextRecord);
    ~RecordSetChartDataGenerator() override;
    int GetNextSeriesValues() override;
    long long GetEstimateIterationCount() const override;

private:
    ChartDataDefinition mDefinition;
    std::unique_ptr<IRecordGetter> mGetter;
    IChartDataContainer* mContainer;
    uint32_t mRow = 0;
    Quarn::DBRecordCursor* mCurrentRecord = nullptr;
    // A value for each series, X first: a read of one series' field may be given another's.
    std::vector<Quarn::DBData*> mValues;
    std::unique_ptr<Quarn::DBCursor> mContextRecord;
    // The X and Y calculations, copied once for the whole generation.
    std::unique_ptr<ChartCalculation> mX;
    std::vector<std::unique_ptr<ChartCalculation>> mY;
    ChartLabelWriter mLabels;
};

// Creates the generator implementation the definition asks for (the caller owns it).
IChartDataGeneratorImpl* GetDataGeneratorImpl(const ChartDataDefinition& definition, IChartDataContainer& container);

}  // namespace QXChart

// The values of the current record's calculations read as lists, one value a line: the X
// list decides the number of points, a shorter Y list is padded with the empty value and a
// longer one cut.
class DelimitedDataGenerator : public QXChart::IChartDataGeneratorImpl {
public:
    DelimitedDataGenerator(const QXChart::ChartDataDefinition& definition, const Quarn::DBRecordCursor& context,
                           QXChart::IChartDataContainer& container);
    ~DelimitedDataGenerator() override;

    int GetNextSeriesValues() override;
    long long GetEstimateIterationCount() const override;

    // Evaluated once, when the generator is made.
    Quarn::DBError EvaluateXSeriesCalc();
    Quarn::DBError EvaluateYSeriesCalcs();
    void InitTextIterators();
    // Appends a result worked out elsewhere, as the evaluations append theirs: the X list
    // first, then one a Y series. Replaying stored or generated texts goes through it.
    void AppendResult(const Quarn::Text& text, const Quarn::Locale& locale);
    bool GetNeedsEvaluation() const { return mNeedsEvaluation; }
    void SetNeedsEvaluation(bool needs) { mNeedsEvaluation = needs; }

private:
    Quarn::DBError Evaluate(Quarn::DBCalcFormula* formula);

    QXChart::ChartDataDefinition mDefinition;
    Quarn::DBRecordCursor mContext;
    QXChart::IChartDataContainer* mContainer;
    std::vector<Quarn::DBData*> mResults;
    std::vector<std::unique_ptr<Quarn::TextIterator>> mIterators;
    uint32_t mRow = 0;
    bool mNeedsEvaluation = true;
    Quarn::Text mScratchText;
    Quarn::FixPt mScratchNumber;
    QXChart::ChartLabelWriter mLabels;
};
