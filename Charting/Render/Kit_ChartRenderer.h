#pragma once
// The chart kit's renderer and data container. The container keeps the X labels and up to
// 24 Y series a data generator writes, and samples them to at most 1,024 points for the
// kit; the renderer evaluates the chart's title calculations on the chart's record, works
// out the palette, colours, fonts and sizes, and hands them to the drawing function of the
// chart's type.

#include <cstdint>
#include <string>
#include <vector>

#include "Charting/Data/IChartDataContainer.h"
#include "Charting/Kit/Kit.h"
#include "Charting/Render/IChartRenderer.h"
#include "Charting/Utils/ChartColourSchemes.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Sets/DBResultSet.h"
#include "Support/Runtime/Mutex.h"

namespace Quarn {
class DBCalcFormula;
class DBData;
}  // namespace Quarn

namespace QXChart {

class Kit_ChartDataContainer : public IChartDataContainer {
public:
    static constexpr int kYSeriesSlots = 24;
    static constexpr unsigned long kMaxPoints = 1024;

    Kit_ChartDataContainer();
    ~Kit_ChartDataContainer() override;

    // Series 1 to 24; any other series is ignored.
    void SetValue(unsigned long row, int series, double value) override;
    // Series 0, the X labels; any other series is ignored.
    void SetValue(unsigned long row, int series, const char* text) override;
    double GetMinDoubleValue() const override { return mMinimum; }
    double GetMaxDoubleValue() const override { return mMaximum; }
    unsigned long GetMaxStringLength() const override { return (unsigned long)mLongestLabel; }

    // The sampled arrays as the kit takes them, rebuilt when values were written since;
    // valid until the next write followed by a read. Reads may come from several threads.
    const void* GetXSeriesStringArrayPtr() const;                 // a Kit::StringArray
    const Kit::DoubleArray* const* GetYSeriesDoubleArrayArrayPtr() const;  // ended by null

    int GetSeriesCount() const { return mSeriesCount; }
    const std::vector<std::string>& GetXLabels() const { return mXLabels; }
    const std::vector<double>& GetYSeries(int series) const { return mYSeries[series - 1]; }

private:
    void UpdateContainers() const;
    void FreeAllDataStorage() const;

    std::vector<std::string> mXLabels;
    std::vector<double> mYSeries[kYSeriesSlots];
    mutable bool mDirty = true;
    mutable std::vector<const char*> mLabelPointers;
    mutable Kit::StringArray mLabelArray;
    mutable std::vector<double> mSampled[kYSeriesSlots];
    mutable Kit::DoubleArray mSampledArrays[kYSeriesSlots];
    mutable const Kit::DoubleArray* mSeriesTable[kYSeriesSlots + 1] = {};
    int mSeriesCount = 0;
    double mMinimum;
    double mMaximum;
    int mLongestLabel = 0;
    // Two drawings of one cached data set may read it at once.
    mutable Quarn::Mutex mArraysMutex;
};

class Kit_ChartRenderer : public IChartRenderer {
public:
    static constexpr int kPaletteSize = 1024;
    // Titles reach the kit cut to this many bytes, on a whole character.
    static constexpr size_t kMaxTitleBytes = 30000;

    Kit_ChartRenderer();
    ~Kit_ChartRenderer() override;

    int BeginChartRendering(const IChartDataContainer* data, const ChartFormatDefinition* format,
                            const ChartBitmapDefinition* bitmap) override;
    int RenderChartData(float budget, float& progress, bool first, bool second) override;
    int EndChartRendering(void*& bytes, unsigned long& size, ChartTooltipsHandle& tooltips) override;

    int InitCalcs();
    Quarn::DBError GetCalculatedData(Quarn::DBData& value, Quarn::DBCalcFormula* formula,
                                     Quarn::DBRecordCursor& cursor, Quarn::DBDataType type);
    int GetCalculatedData(Quarn::DBData& value, int index, Quarn::DBDataType type);
    int GetCalculatedUTF8Text(std::string& text, int index);

    // The 1,024 palette colours of a scheme.
    static void BuildPalette(ColorScheme scheme, int palette[kPaletteSize]);
    // The same from a scheme's n colours, components 0 to 255.
    static void BuildPalette(int n, const unsigned int* reds, const unsigned int* greens, const unsigned int* blues,
                             int palette[kPaletteSize]);
    // A chart model colour (components 0 to 1) as a kit colour.
    static int ConvertColour(float red, float green, float blue);
    // The text cut to at most the bytes, not inside a UTF-8 character.
    static void CutUTF8(std::string& text, size_t bytes);

private:
    void Detach();

    int mStatus = 0;
    bool mBegun = false;
    bool mCalcsOff = false;
    const IChartDataContainer* mData = nullptr;
    const ChartFormatDefinition* mFormat = nullptr;
    const ChartBitmapDefinition* mBitmap = nullptr;
    void* mBytes = nullptr;
    unsigned long mSize = 0;
    ChartTooltipsHandle mTooltips;
    Quarn::DBResultSetPtr mRecordSet;
    Quarn::DBRecordCursor mCursor;
    uint8_t mSavedSummaryContext = 1;
};

}  // namespace QXChart
