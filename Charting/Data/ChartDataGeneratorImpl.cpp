#include "Charting/Data/ChartDataGeneratorImpl.h"

#include <string>

#include "Charting/Data/IChartDataContainer.h"
#include "Charting/Utils/ChartCalcUtils.h"
#include "DBEngine/Calc/DBCalcFormula.h"
#include "DBEngine/Sessions/DBResource.h"
#include "DBEngine/Sets/DBRelatedSet.h"
#include "DBEngine/Sets/DBResultSet.h"
#include "DBEngine/Values/DBData.h"
#include "DBEngine/Values/DBDataBytes.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "QXUserModel/Windows/QXFileUser.h"
#include "Support/Text/SCSU.h"
#include "Support/Text/TextIterator.h"
#include "Support/Text/unistring.h"

namespace QXChart {

using namespace Quarn;

namespace {

// The record getters read ahead this many records.
constexpr short kGetterPrefetch = 100;
// The engine texts of the sample labels.
constexpr unsigned long kSampleLabelGroup = 129;
constexpr unsigned long long kFirstSampleLabel = 913;

}  // namespace

double EmptyChartValue(const ChartDataDefinition& definition) {
    return definition.GetInvalidPointsAsZero() ? 0.0 : 1.7e+308;
}

// ---- labels ----

void ChartLabelWriter::Write(IChartDataContainer& container, uint32_t row, const unsigned short* units, size_t count,
                             size_t limit, bool returnsAsSpaces) {
    const size_t escape = count != 0 && units[0] == u'-' ? 1 : 0;
    const auto turned = [returnsAsSpaces](unsigned short unit) -> unsigned short {
        return returnsAsSpaces && unit == 0x000D ? 0x0020 : unit;
    };
    // The label is the backslash, when there is one, and the first `kept` units of the text.
    size_t kept = count;
    if (count + escape > limit) {
        kept = limit > escape ? limit - escape : 0;
        const unsigned short last = kept != 0 ? units[kept - 1] : escape != 0 && limit != 0 ? u'\\' : 0;
        // A cut between the halves of a surrogate pair would leave text no encoder takes.
        if ((last & 0xFC00) == 0xD800) --kept;
    }
    const size_t labelEscape = kept + escape > limit ? 0 : escape;
    // Most labels are all ASCII: their UTF-8 is their units as bytes, up to the first NUL
    // as the converter's ends, written as they are looked over.
    mBytes.resize(labelEscape + kept);
    char* out = mBytes.data();
    if (labelEscape) *out++ = '\\';
    size_t i = 0;
    for (; i < kept; ++i) {
        const unsigned short unit = units[i];
        if (unit >= 0x80 || unit == 0) break;
        out[i] = char(turned(unit));
    }
    size_t end = i;
    if (i < kept && units[i] == 0) {
        // The label ends at the NUL, unless a unit past it is not ASCII.
        while (i < kept && units[i] < 0x80) ++i;
    }
    if (i == kept) {
        mBytes.resize(labelEscape + end);
    } else {
        mUnits.clear();
        mUnits.reserve(labelEscape + kept);
        if (labelEscape) mUnits.push_back(u'\\');
        for (size_t k = 0; k < kept; ++k) mUnits.push_back(turned(units[k]));
        if (!mUnits.ConvertToStdString(mBytes, 1)) mBytes.clear();
    }
    container.SetValue(row, 0, mBytes.c_str());
}

bool ChartLabelWriter::MakeStored(const unsigned char* bytes, size_t count, size_t limit) {
    // Each byte's unit as Write takes it: no surrogate to keep whole at the cut, no NUL to
    // end at, no carriage return to turn.
    const size_t escape = count != 0 && (bytes[0] ^ kSCSUStorageMask) == u'-' ? 1 : 0;
    size_t kept = count;
    if (count + escape > limit) kept = limit > escape ? limit - escape : 0;
    const size_t labelEscape = kept + escape > limit ? 0 : escape;
    // The whole text is looked over, the cut part too: any other unit leaves it to Write.
    mBytes.resize(labelEscape + count);
    char* out = mBytes.data() + labelEscape;
    unsigned other = 0;
    for (size_t i = 0; i < count; ++i) {
        const unsigned unit = bytes[i] ^ kSCSUStorageMask;
        other |= unsigned(unit < 0x20) | (unit & 0x80);
        out[i] = char(unit);
    }
    if (other != 0) return false;
    if (labelEscape) mBytes[0] = '\\';
    mBytes.resize(labelEscape + kept);
    return true;
}

void ChartLabelWriter::WriteMade(IChartDataContainer& container, uint32_t row) {
    container.SetValue(row, 0, mBytes.c_str());
}

void ChartLabelWriter::Write(IChartDataContainer& container, uint32_t row, const unistring& label, size_t limit,
                             bool returnsAsSpaces) {
    Write(container, row, label.data(), label.size(), limit, returnsAsSpaces);
}

void ChartLabelWriter::Write(IChartDataContainer& container, uint32_t row, const Text& label, size_t limit,
                             bool returnsAsSpaces) {
    const TextBuffer& buffer = label.GetTextBuffer();
    const unsigned long length = buffer.GetLength();
    // Units that lie whole in place are taken there without the call that would bring them
    // together.
    const unsigned short* units = buffer.UnitsInPlace();
    if (!units && length != 0) units = buffer.GetPointer(0, length);
    if (length != 0 && !units) {
        // The text could not be brought together: it is read piece by piece instead.
        unistring copy;
        if (buffer.Get(copy, 0, length) != 0) copy.clear();
        Write(container, row, copy, limit, returnsAsSpaces);
        return;
    }
    Write(container, row, units, units ? length : 0, limit, returnsAsSpaces);
}

// ---- sample data ----

SampleChartDataGenerator::SampleChartDataGenerator(const ChartDataDefinition& definition,
                                                   IChartDataContainer& container)
    : mDefinition(definition), mContainer(&container) {}

int SampleChartDataGenerator::GetNextSeriesValues() {
    static const double kValues[5][5] = {
        {1, 5, 2, 3, 7}, {11, 7, 3, 5, 2}, {17, 2, 5, 15, 9}, {3, 13, 19, 7, 9}, {5, 2, 17, 1, 7}};
    for (uint32_t row = 0; row < 5; ++row)
        mLabels.Write(*mContainer, row, DBResource::GetResourceString(kSampleLabelGroup, kFirstSampleLabel + row, 1));
    const int series = mDefinition.GetNumPreviewYSeries();
    for (int s = 0; s < 5; ++s) {
        if (s > 0 && series <= s) break;
        for (uint32_t row = 0; row < 5; ++row) mContainer->SetValue(row, s + 1, kValues[s][row]);
    }
    return kComplete;
}

// ---- record getters ----

EveryRecordGetter::EveryRecordGetter(const DBRecordCursor& cursor, bool startAtFirst)
    : mCursor(cursor), mStartAtFirst(startAtFirst) {
    mCursor.SetPrefetchCount(kGetterPrefetch);
    // The walk steps along the set's list from the record it stands on, rather than finding
    // each next record by its offset; a sorted set keeps to its order (no iteration).
    mCursor.BeginIteration();
}

DBRecordCursor* EveryRecordGetter::GetNextRecord() {
    // What the series read of the record before is not given to this one.
    mCursor.NextRecord();
    if (!mMore) return nullptr;
    const bool first = mFirstCall;
    mFirstCall = false;
    // The walk begins at the definition's record, unless it went in the meantime.
    if (first && !mStartAtFirst && mCursor.RowExists()) return &mCursor;
    for (;;) {
        if (!mCursor.GetNext()) {
            mMore = false;
            return nullptr;
        }
        if (mCursor.RowExists()) return &mCursor;
    }
}

long long EveryRecordGetter::GetTotalRowCount() const {
    const DBRowSetPtr& set = mCursor.GetRowSet();
    return set ? set->GetRowCount() : 0;
}

DBRecordCursor* EveryLastRecordGetter::GetNextRecord() {
    DBRecordCursor* record = EveryRecordGetter::GetNextRecord();
    if (!record) return nullptr;
    const uint16_t low = mCursor.GetRow().mMinLevel, high = mCursor.GetRow().mMaxLevel;
    if (low == 0 || low == 0xFFFF) return record;
    // The record before the first of the next group is the last of this one.
    const bool next = mCursor.SetToFirstOfNextBucket(static_cast<unsigned short>(low - 1));
    SetRowLevels(mCursor, 0, 0xFFFF);
    if (!next) mCursor.Set(DBRow::MakeKey(KEnd));
    if (mCursor.GetPrev()) {
        SetRowLevels(mCursor, low, high);
        return &mCursor;
    }
    mMore = false;
    return nullptr;
}

// ---- record sets ----

RecordSetChartDataGenerator::RecordSetChartDataGenerator(const ChartDataDefinition& definition, IRecordGetter* getter,
                                                         IChartDataContainer& container, DBCursor* contextRecord)
    : mDefinition(definition),
      mGetter(getter),
      mContainer(&container),
      mContextRecord(contextRecord),
      mX(std::make_unique<ChartCalculation>(definition.GetTableAliasKey(), definition.GetXSeriesFormula(), 1)) {
    for (int i = 0; i < definition.GetNumYSeries(); ++i)
        mY.push_back(
            std::make_unique<ChartCalculation>(definition.GetTableAliasKey(), definition.GetYSeriesFormula(i), 1));
    for (size_t i = 0; i <= mY.size(); ++i) mValues.push_back(DBData::GrabTempBuffer());
    if (const ChartRecordCursor* cursor = mGetter ? mGetter->GetOfferingCursor() : nullptr) {
        mX->OfferReadsTo(cursor);
        for (const auto& y : mY) y->OfferReadsTo(cursor);
    }
}

RecordSetChartDataGenerator::~RecordSetChartDataGenerator() {
    for (DBData* value : mValues) DBData::ReleaseTempBuffer(value);
}

long long RecordSetChartDataGenerator::GetEstimateIterationCount() const {
    return mGetter ? mGetter->GetTotalRowCount() : 0;
}

int RecordSetChartDataGenerator::GetNextSeriesValues() {
    if (!mGetter) {
        mCurrentRecord = nullptr;
        return kComplete;
    }
    mCurrentRecord = mGetter->GetNextRecord();
    if (!mCurrentRecord) return kComplete;
    // Related records are solved with the window's record first and the related one second.
    const DBCursor* first = mContextRecord ? mContextRecord.get() : mCurrentRecord;
    const DBCursor* second = mContextRecord ? mCurrentRecord : nullptr;
    const unsigned short level = GetCalcSummaryLevel(*mCurrentRecord);
    const Locale& locale = mDefinition.GetLocale();

    // A field's text stored as plain ASCII is its label as it lies: no value is made of it.
    // Any other label turns the value's carriage returns into spaces as it is written.
    const unsigned char* bytes = nullptr;
    uint32_t size = 0;
    DBDataType type = kDBNone;
    const DBFileUser* reader = nullptr;
    // What a series read is offered before its point is written: the container may run
    // what changes the record.
    if (mX->ViewOneField(first, second, locale, bytes, size, type, reader) &&
        mLabels.MakeStored(bytes, size, kMaxLabelLength)) {
        mX->OfferViewed(*mValues[0], *reader, bytes, size, nullptr, level);
        mLabels.WriteMade(*mContainer, mRow);
    } else {
        DBData& label = *mValues[0];
        (void)mX->SolveLeavingLineBreaks(label, first, second, locale, level);
        mLabels.Write(*mContainer, mRow, label.GetAsText(), kMaxLabelLength, true);
    }

    const double empty = EmptyChartValue(mDefinition);
    for (size_t i = 0; i < mY.size(); ++i) {
        DBData& solved = *mValues[i + 1];
        // A number field's stored text is read as the number the value would give, straight
        // from its bytes into the value's number, prepared as the read prepares it.
        if (mY[i]->ViewOneField(first, second, locale, bytes, size, type, reader) &&
            type == kDBNumber) {
            solved.mNumber.SetExtraPrecision(FixPt::kDefaultExtraPrecision);
            const bool fresh = ChartRecordCursor::FreshNumber(solved.mNumber);
            if (const FixPt* number = LoadStoredNumber(solved, *reader, bytes, size)) {
                mY[i]->OfferViewed(solved, *reader, bytes, size, fresh ? number : nullptr, level);
                mContainer->SetValue(mRow, int(i) + 1, number->AsFloat());
                continue;
            }
        }
        (void)mY[i]->Solve(solved, first, second, locale, level, true);
        const double value = IsEmptyValue(solved) ? empty : solved.GetAsNumber().AsFloat();
        mContainer->SetValue(mRow, int(i) + 1, value);
    }
    ++mRow;
    return kMoreData;
}

// ---- choosing the implementation ----

IChartDataGeneratorImpl* GetDataGeneratorImpl(const ChartDataDefinition& definition, IChartDataContainer& container) {
    if (definition.GetForceEmptySet()) return new EmptyChartDataGenerator;
    if (definition.GetIsSampleData()) return new SampleChartDataGenerator(definition, container);
    if (DataSetReferencesAnUnconnectedExternalTable(definition, false)) return new EmptyChartDataGenerator;
    const QXFileUser* fileUser = definition.GetFileUser();
    if (!fileUser) return new EmptyChartDataGenerator;

    DBResultSetPtr found;
    (void)found.Reset(*fileUser, definition.GetTableAliasKey(), definition.GetRowSetKey(), nullptr, false);
    if (!found) return new EmptyChartDataGenerator;
    DBRecordCursor cursor(DBRecordSetPtr(found.Get()), definition.GetRowKey());
    SetRowLevels(cursor, definition.GetMinTraversalLevel(), definition.GetMaxTraversalLevel());

    switch (int32_t(definition.GetSeriesSource())) {
        case 1: {
            auto* delimited = new DelimitedDataGenerator(definition, cursor, container);
            if (delimited->GetNeedsEvaluation()) {
                (void)delimited->EvaluateXSeriesCalc();
                (void)delimited->EvaluateYSeriesCalcs();
                delimited->InitTextIterators();
                delimited->SetNeedsEvaluation(false);
            }
            return delimited;
        }
        case 3: {
            const DBSortSpec* sort = definition.IsApplySort() && !definition.GetSortSpec().mVector.empty()
                                         ? &definition.GetSortSpec()
                                         : nullptr;
            DBRelatedSetPtr related;
            (void)related.Reset(cursor, definition.GetRelatedTableKey(), sort, nullptr, 0);
            // Without a related set there are no records: the generator has no getter.
            IRecordGetter* getter = related ? new EveryRecordGetter(DBRecordCursor(related), true) : nullptr;
            return new RecordSetChartDataGenerator(definition, getter, container, new DBRecordCursor(cursor));
        }
        default: {
            const bool startAtFirst = cursor.GetRowKey() == KBegin;
            IRecordGetter* getter = definition.GetRecordSelector() != ChartDataDefinition::kEveryRecord
                                        ? new EveryLastRecordGetter(cursor, startAtFirst)
                                        : new EveryRecordGetter(cursor, startAtFirst);
            return new RecordSetChartDataGenerator(definition, getter, container, nullptr);
        }
    }
}

}  // namespace QXChart

// ---- delimited data ----

using namespace Quarn;

DelimitedDataGenerator::DelimitedDataGenerator(const QXChart::ChartDataDefinition& definition,
                                               const DBRecordCursor& context, QXChart::IChartDataContainer& container)
    : mDefinition(definition), mContext(context), mContainer(&container) {}

DelimitedDataGenerator::~DelimitedDataGenerator() {
    mIterators.clear();  // they read the results
    for (DBData* result : mResults) DBData::ReleaseTempBuffer(result);
}

long long DelimitedDataGenerator::GetEstimateIterationCount() const {
    return mResults.empty() ? 0 : static_cast<long long>(mResults[0]->GetAsText().GetLength());
}

DBError DelimitedDataGenerator::Evaluate(DBCalcFormula* formula) {
    DBData* value = DBData::GrabTempBuffer();
    mResults.push_back(value);
    return QXChart::SolveCalculation(*value, mDefinition.GetTableAliasKey(), formula, &mContext, nullptr, 1,
                                     mDefinition.GetLocale(), QXChart::GetCalcSummaryLevel(mContext), true);
}

DBError DelimitedDataGenerator::EvaluateXSeriesCalc() { return Evaluate(mDefinition.GetXSeriesFormula()); }

DBError DelimitedDataGenerator::EvaluateYSeriesCalcs() {
    DBError error = 0;
    for (int i = 0; i < mDefinition.GetNumYSeries(); ++i) error = Evaluate(mDefinition.GetYSeriesFormula(i));
    return error;
}

void DelimitedDataGenerator::AppendResult(const Text& text, const Locale& locale) {
    DBData* value = DBData::GrabTempBuffer();
    mResults.push_back(value);
    (void)value->SetAsText(text, locale, kDBText);
}

void DelimitedDataGenerator::InitTextIterators() {
    mIterators.clear();
    for (DBData* result : mResults)
        mIterators.push_back(std::make_unique<TextIterator>(result->GetAsText(), result->GetLocale()));
}

int DelimitedDataGenerator::GetNextSeriesValues() {
    if (mIterators.empty() || !mIterators[0]->GetNextValue()) return kComplete;
    (void)mIterators[0]->GetValue(mScratchText);
    mLabels.Write(*mContainer, mRow, mScratchText);

    const double empty = QXChart::EmptyChartValue(mDefinition);
    for (size_t i = 1; i < mIterators.size(); ++i) {
        double value = empty;
        if (mIterators[i]->GetNextValue()) {
            (void)mIterators[i]->GetValue(mScratchText);
            mScratchNumber = FixPt();
            (void)mScratchNumber.Set(mScratchText, mResults[i]->GetLocale());
            value = mScratchNumber.AsFloat();
        }
        mContainer->SetValue(mRow, int(i), value);
    }
    ++mRow;
    return kMoreData;
}
