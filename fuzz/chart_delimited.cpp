// Arbitrary text as the results of a delimited chart: the first byte picks the number of Y
// series, the locale and whether empty points count as zero; the rest, split at NUL bytes,
// is the X result and the Y results (UTF-8, or Latin-1 where it is not valid UTF-8). The
// generator must stop within its estimate, write one label and one number a series for
// each X value, and never write past the series it has.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Charting/Data/ChartDataGeneratorImpl.h"
#include "Charting/Data/IChartDataContainer.h"
#include "DBEngine/Values/DBData.h"
#include "Support/Text/Text.h"
#include "Support/Text/unistring.h"

using namespace Quarn;

namespace {

class CheckingContainer : public QXChart::IChartDataContainer {
public:
    explicit CheckingContainer(int series) : mSeries(series) {}
    void SetValue(unsigned long row, int series, double) override { Check(row, series); }
    void SetValue(unsigned long row, int series, const char* text) override {
        if (!text || series != 0) std::abort();
        Check(row, series);
    }
    double GetMinDoubleValue() const override { return 0; }
    double GetMaxDoubleValue() const override { return 0; }
    unsigned long GetMaxStringLength() const override { return 0; }
    void Check(unsigned long row, int series) {
        // Rows come in order, each with its label first and then every series once.
        if (series < 0 || series > mSeries) std::abort();
        if (series == 0) {
            if (row != mRows || mNext != 0) std::abort();
            ++mRows;
        } else if (row + 1 != mRows || series != mNext) {
            std::abort();
        }
        mNext = series == mSeries ? 0 : series + 1;
    }
    int mSeries;
    unsigned long mRows = 0;
    int mNext = 0;
};

Text AsText(const std::string& bytes) {
    unistring units;
    if (!bytes.empty() && !units.ConvertFromNonUnichars(bytes.data(), bytes.size(), 1))
        (void)units.ConvertFromNonUnichars(bytes.data(), bytes.size(), 3);
    return Text(units);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    unistring::SetupEncodingTable();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const int ySeries = data[0] & 3;
    const Locale locale((data[0] & 4) ? Locale::kGerman : Locale::kEnglish);
    std::vector<std::string> parts(1);
    for (size_t i = 1; i < size; ++i) {
        if (data[i] == 0 && parts.size() < size_t(1 + ySeries))
            parts.emplace_back();
        else
            parts.back().push_back(char(data[i]));
    }
    parts.resize(size_t(1 + ySeries));

    QXChart::ChartDataDefinition definition;
    CheckingContainer container(ySeries);
    {
        DelimitedDataGenerator generator(definition, DBRecordCursor(), container);
        for (const std::string& part : parts) generator.AppendResult(AsText(part), locale);
        generator.InitTextIterators();
        const long long estimate = generator.GetEstimateIterationCount();
        long long steps = 0;
        int code = 0;
        while ((code = generator.GetNextSeriesValues()) == QXChart::IChartDataGeneratorImpl::kMoreData)
            if (++steps > estimate) std::abort();
        if (code != QXChart::IChartDataGeneratorImpl::kComplete) std::abort();
        if (container.mRows != static_cast<unsigned long>(steps) || container.mNext != 0) std::abort();
    }
    DBData::ClearCachedTempBuffers();
    return 0;
}
