/*
 * Turns chart rows and a format definition into an image. The container collects values and labels
 * row by row and, when read after a change, rebuilds thinned arrays in the form the kit takes. The
 * renderer is called in the order begin, render, end: beginning keeps the inputs and opens a
 * record set for calculated titles, rendering gathers titles, colours, fonts and sizes into one
 * argument struct and picks a drawing function, and ending hands over the bytes. mStatus links
 * these calls, since a nonzero value makes later begin and render calls return at once.
 */
#include "Charting/Render/Kit_ChartRenderer.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>

#include "Charting/Model/ChartFormatDefinition.h"
#include "Charting/Render/ChartBitmapDefinition.h"
#include "Charting/Render/KitLayout.h"
#include "Charting/Render/KitRender.h"
#include "Charting/Utils/ChartCalcUtils.h"
#include "Charting/Utils/ChartText.h"
#include "DBEngine/Calc/DBCalcFormula.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Tables/DBForeignDataSource.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "DBEngine/Values/DBData.h"
#include "QXUserModel/Windows/QXFileUser.h"
#include "Support/Locale/International.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextBuffer.h"
#include "Support/Text/unistring.h"

namespace QXChart {

using namespace Quarn;

// ---- the data container ----

Kit_ChartDataContainer::Kit_ChartDataContainer() : mMinimum(DBL_MAX), mMaximum(-DBL_MAX) {}

Kit_ChartDataContainer::~Kit_ChartDataContainer() { FreeAllDataStorage(); }

// Takes series 1 to kYSeriesSlots and ignores the rest; labels use the other overload with series
// 0. Rows count from 0. The highest series number sets the count, so writing only series 3 also
// creates series 1 and 2, as empty arrays.
void Kit_ChartDataContainer::SetValue(unsigned long row, int series, double value) {
    if (series < 1 || series > kYSeriesSlots) return;
    mSeriesCount = std::max(mSeriesCount, series);
    std::vector<double>& values = mYSeries[series - 1];
    // Rows skipped before take this same value.
    if (values.size() <= row) values.resize(size_t(row) + 1, value);
    values[row] = value;
    mDirty = true;
    // The order of the arguments matters: with the stored bound first, a NaN compares false and
    // the bound stays. The range only widens, so overwriting 100 with 5 leaves the maximum at 100.
    mMinimum = std::min(mMinimum, value);
    mMaximum = std::max(mMaximum, value);
}

// Only series 0 has text. Resizing may move the stored strings that mLabelPointers refers to, so
// mDirty has to be set to have the pointers rebuilt before the next read.
void Kit_ChartDataContainer::SetValue(unsigned long row, int series, const char* text) {
    if (series != 0 || !text) return;
    if (mXLabels.size() <= row) mXLabels.resize(size_t(row) + 1, text);
    mXLabels[row] = text;  // the last row's label too: a rewritten label replaces the old text
    int characters = 0;
    // Counts characters, not bytes, by passing over UTF-8 continuation bytes (binary 10xxxxxx):
    // "Zoë" has 4 bytes and counts as 3.
    for (const char* p = text; *p; ++p) characters += (static_cast<unsigned char>(*p) & 0xC0) != 0x80;
    mLongestLabel = std::max(mLongestLabel, characters);
    mDirty = true;
}

// Returns the address of a member, so it is valid only as long as the container lives, and its
// contents only until the next write or rebuild.
const void* Kit_ChartDataContainer::GetXSeriesStringArrayPtr() const {
    UpdateContainers();
    return &mLabelArray;
}

const Kit::DoubleArray* const* Kit_ChartDataContainer::GetYSeriesDoubleArrayArrayPtr() const {
    UpdateContainers();
    return mSeriesTable;
}

// Drops only the arrays derived for the kit; the collected rows in mYSeries and mXLabels stay, so
// UpdateContainers can build the arrays again. Clearing the table to null also marks where the
// list of series ends for readers that walk it.
void Kit_ChartDataContainer::FreeAllDataStorage() const {
    mLabelPointers.clear();
    mLabelArray = Kit::StringArray();
    for (int j = 0; j < kYSeriesSlots; ++j) {
        mSampled[j].clear();
        mSampledArrays[j] = Kit::DoubleArray();
    }
    std::fill(std::begin(mSeriesTable), std::end(mSeriesTable), nullptr);
}

// Rebuilds only when something was written since the last call. The lock keeps two readers from
// rebuilding at once; SetValue does not take it, so filling has to be finished before reading
// starts.
void Kit_ChartDataContainer::UpdateContainers() const {
    MutexHolder hold(mArraysMutex);
    if (!mDirty) return;
    FreeAllDataStorage();
    const size_t n = mXLabels.size(), m = std::min<size_t>(n, kMaxPoints);
    // Thins long data by a whole step. If the limit were 1000, 2500 rows would give step 2 and
    // keep rows 0, 2, 4 up to 1998; up to the limit the step is 1 and every row stays. The test on
    // m avoids dividing by zero when there are no labels.
    const size_t step = m ? n / m : 1;
    for (size_t j = 0; j < m; ++j) mLabelPointers.push_back(mXLabels[j * step].c_str());
    mLabelArray = Kit::StringArray(mLabelPointers.data(), int(m));
    for (int j = 0; j < mSeriesCount; ++j) {
        const std::vector<double>& values = mYSeries[j];
        // The same rule applied to the series' own length, so values and labels stay aligned as
        // long as both have the same number of rows.
        const size_t count = values.size(), kept = std::min<size_t>(count, kMaxPoints);
        const size_t every = kept ? count / kept : 1;
        for (size_t i = 0; i < kept; ++i) mSampled[j].push_back(values[i * every]);
        // Taken only after the loop, because a growing vector may move its storage and the array
        // would point to the old place.
        mSampledArrays[j] = Kit::DoubleArray(mSampled[j].data(), int(kept));
        mSeriesTable[j] = &mSampledArrays[j];
    }
    // Cleared last and still under the lock, so a reader that finds it false also finds complete
    // arrays.
    mDirty = false;
}

// ---- the renderer ----

IChartRenderer* IChartRenderer::NewDefault() { return new Kit_ChartRenderer; }

Kit_ChartRenderer::Kit_ChartRenderer() = default;

Kit_ChartRenderer::~Kit_ChartRenderer() {
    // Bytes never handed out are the renderer's still.
    std::free(mBytes);
}

// The cursor lets go of the row set before the record set behind it is dropped.
void Kit_ChartRenderer::Detach() {
    mCursor.Disassociate();
    mRecordSet = DBResultSetPtr();
}

// Works once for each renderer: a second call returns kEnded. The three pointers are kept, not
// copied, so the objects have to live until the rendering is done.
int Kit_ChartRenderer::BeginChartRendering(const IChartDataContainer* data, const ChartFormatDefinition* format,
                                           const ChartBitmapDefinition* bitmap) {
    if (mStatus != 0) return mStatus;
    if (mBegun) return kEnded;
    mData = data;
    mFormat = format;
    mBitmap = bitmap;
    mBegun = true;
    return InitCalcs();
}

// Prepares the cursor for calculated titles. It returns 0 even when that is not possible:
// mCalcsOff is set first and cleared only after the cursor stands on its row, so an early return
// means empty titles, not a failed chart.
int Kit_ChartRenderer::InitCalcs() {
    mCalcsOff = true;
    if (!mFormat) return 0;
    const QXFileUser* fileUser = mFormat->GetFileUser();
    if (!fileUser) return 0;
    // The titles of a table whose external source is not connected stay empty.
    if (const DBTableProxy* proxy = fileUser->GetTableProxy(mFormat->GetTableAliasKey()))
        if (const DBForeignDataSource* source = proxy->GetForeignDataSource(); source && !source->IsConnected())
            return 0;
    (void)mRecordSet.Reset(*fileUser, mFormat->GetTableAliasKey(), mFormat->GetRowSetKey(), nullptr, false);
    mCursor.SetRowSet(DBRowSetPtr(mRecordSet.Get()));
    mCursor.Set(mFormat->GetRowKey());
    mCalcsOff = false;
    return 0;
}

// With calculations off or no formula, the value is cleared to the requested type, so callers can
// read it without a check.
DBError Kit_ChartRenderer::GetCalculatedData(DBData& value, DBCalcFormula* formula, DBRecordCursor& cursor,
                                             DBDataType type) {
    if (mCalcsOff || !formula || !mFormat) {
        value.Clear(type);
        return 0;
    }
    // A failing title never fails the drawing: the value is what the evaluation left.
    (void)SolveCalculation(value, cursor.GetTableAliasKey(), formula, &cursor, nullptr, 1, mFormat->GetLocale(),
                           mFormat->GetSummaryLevel(), true);
    return 0;
}

// RenderChartData uses index 0 for the chart title, 1 and 2 for the x and y axis titles, and 3
// onwards for the series titles.
int Kit_ChartRenderer::GetCalculatedData(DBData& value, int index, DBDataType type) {
    DBCalcFormula* formula = nullptr;
    if (mFormat) mFormat->GetCalcFormulaByID(index, formula);
    // Keeps a reference to the formula while it is evaluated. A null formula is fine here, since
    // the call below then clears the value.
    const RefCountedObjPtr<DBCalcFormula> held(formula);
    (void)GetCalculatedData(value, held.Get(), mCursor, type);
    return 0;
}

// Cuts to at most the given number of bytes without leaving half a character: "aé" has 3 bytes,
// and a cut at 2 would split the é, so only "a" remains.
void Kit_ChartRenderer::CutUTF8(std::string& text, size_t bytes) {
    if (text.size() <= bytes) return;
    size_t end = bytes;
    // Back over the continuation bytes of a character the cut would split.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
}

int Kit_ChartRenderer::GetCalculatedUTF8Text(std::string& text, int index) {
    text.clear();
    // A borrowed buffer that has to go back through ReleaseTempBuffer. The text buffer read below
    // is reached through it, so the release comes after the conversion, and a new early return in
    // between would have to release it too.
    DBData* value = DBData::GrabTempBuffer();
    (void)GetCalculatedData(*value, index, kDBText);
    unistring units;
    const TextBuffer& buffer = value->GetAsText().GetTextBuffer();
    if (buffer.GetLength() == 0 || buffer.Get(units, 0, buffer.GetLength()) == 0)
        if (!units.ConvertToStdString(text, 1)) text.clear();
    CutUTF8(text, kMaxTitleBytes);
    DBData::ReleaseTempBuffer(value);
    return 0;
}

void Kit_ChartRenderer::BuildPalette(ColorScheme scheme, int palette[kPaletteSize]) {
    int n = 0;
    const unsigned int *reds = nullptr, *greens = nullptr, *blues = nullptr;
    GetColourSchemeColours(scheme, n, reds, greens, blues);
    BuildPalette(n, reds, greens, blues, palette);
}

// The first n entries are the scheme's own colours; later rounds repeat them, blended towards a
// grey. For n = 6, i = 13 and colour (200, 0, 0): k = 1, q = 2, m = 12, the target is 156 and the
// blend 0.571, which gives (174, 89, 89). Without any colours the whole palette is 0.
void Kit_ChartRenderer::BuildPalette(int n, const unsigned int* reds, const unsigned int* greens,
                                     const unsigned int* blues, int palette[kPaletteSize]) {
    if (n <= 0 || !reds || !greens || !blues) {
        std::fill(palette, palette + kPaletteSize, 0);
        return;
    }
    for (int i = 0; i < kPaletteSize; ++i) {
        const int k = i % n;
        unsigned int c[3] = {reds[k], greens[k], blues[k]};
        if (i >= n) {
            // m is the first index of the round, so all colours of one round share the same
            // strength of blend, and the next round differs.
            const int q = i / n, m = std::min(q * n, kPaletteSize);
            unsigned int level = unsigned(std::sqrt(double(c[0] * c[0] + c[1] * c[1] + c[2] * c[2])));
            level = std::min(level, 255u);
            const unsigned int most = std::max({c[0], c[1], c[2]});
            const float share = float(m) / 1024.0f;
            // Colours with a mean brightness below 129 move towards a dark grey, the others
            // towards a light one. As m grows to 1024, the targets run from 100 down to 4 and from
            // 156 up to 240.
            const int target = (level + most) / 2 < 129 ? int(100.0f - 96.0f * share) : int(156.0f + 84.0f * share);
            const float blend = 0.2f + (float(m % 8) / 7.0f) * 0.65f;
            for (unsigned int& x : c) {
                const float y = float(x) + blend * (float(target) - float(x));
                x = y < 0 ? 0u : std::min(unsigned(y), 255u);
            }
        }
        // Red sits in bits 16 to 23, green in 8 to 15 and blue in 0 to 7, with the top byte 0:
        // (174, 89, 89) gives 0xAE5959.
        palette[i] = int(c[0] << 16 | c[1] << 8 | c[2]);
    }
}

// Maps 0 to 1 onto 0 to 255 with 256 equal steps, so 0.5 gives 128, and 1.0 would give 256 and is
// held at 255. The colour (1, 0.5, 0) becomes 0xFF8000.
int Kit_ChartRenderer::ConvertColour(float red, float green, float blue) {
    auto component = [](float v) -> int {
        if (!(v >= 0)) return 0;  // below 0, or no number at all
        if (v > 1.0f) return 255;
        return std::min(int(v * 256.0f), 255);
    };
    return component(red) << 16 | component(green) << 8 | component(blue);
}

namespace {

template <class Text>
int ColourOf(const Text& text) {
    float r, g, b;
    // GetColour has to set all three components, which have no value before the call.
    text.GetColour(r, g, b);
    return Kit_ChartRenderer::ConvertColour(r, g, b);
}

// The font specification of a title: in its bold face unless its text has Asian characters.
void TitleFont(char* buffer, const ChartFormatDefinition::TextFontDefinition& font, const std::string& text) {
    if (StringHasAsianCharacters(text.c_str()))
        Kit_GetFontWithFallbacks(buffer, 1024, font.GetFullPath(), false, false);
    else
        Kit_GetFontWithFallbacks(buffer, 1024, font.GetFullPathForBold(), true, !font.GetIsBoldAvailable());
}

void PlainFont(char* buffer, const ChartFormatDefinition::TextFontDefinition& font) {
    Kit_GetFontWithFallbacks(buffer, 1024, font.GetFullPath(), false, false);
}

}  // namespace

// Returns kImageComplete once an image is held. Missing or unsuitable inputs set mStatus and end
// the renderer for good, while a bad size, an unknown chart type or an empty result returns
// kFailed but leaves mStatus at 0, so another call may try again.
int Kit_ChartRenderer::RenderChartData(float /*budget*/, float& /*progress*/, bool first, bool /*second*/) {
    if (mStatus != 0) return mStatus;
    if (!mBegun) return kFailed;
    // The cast gives null both for a missing container and for one of another type, so the test
    // below covers both.
    const auto* data = dynamic_cast<const Kit_ChartDataContainer*>(mData);
    if (!data || !mFormat || !mBitmap) {
        Detach();
        mStatus = kFailed;
        return kFailed;
    }
    // An image of no pixels or at a scale that is no number is refused: no empty image.
    const float scale = mBitmap->getScaleFactor();
    if (mBitmap->getWidth() < 1 || mBitmap->getHeight() < 1 || !std::isfinite(scale) || scale <= 0) return kFailed;

    // Both results belong to the container and are used until the drawing function returns, so
    // nothing may be written to it in between.
    const Kit::DoubleArray* const* series = data->GetYSeriesDoubleArrayArrayPtr();
    const void* labels = data->GetXSeriesStringArrayPtr();
    int seriesCount = 0;
    while (series[seriesCount]) ++seriesCount;

    std::vector<std::string> seriesTitles(static_cast<size_t>(seriesCount), std::string());
    std::string title, xTitle, yTitle;
    {
        DBSession* session = mFormat->GetFileUser() ? mFormat->GetFileUser()->GetSession() : nullptr;
        if (session) {
            // The session's summary operation is changed only while the titles are evaluated and
            // put back right after. The title calls in between always return normally, so there is
            // no path that skips the restoring line.
            mSavedSummaryContext = session->GetSummaryOperation();
            session->SetSummaryOperation(first ? 1 : 2);
        }
        for (int i = 0; i < seriesCount; ++i) GetCalculatedUTF8Text(seriesTitles[size_t(i)], 3 + i);
        GetCalculatedUTF8Text(title, 0);
        GetCalculatedUTF8Text(xTitle, 1);
        GetCalculatedUTF8Text(yTitle, 2);
        if (session) session->SetSummaryOperation(mSavedSummaryContext);
    }
    // These point into seriesTitles, which must not be changed from here until the drawing is
    // done.
    std::vector<const char*> titlePointers;
    for (const std::string& t : seriesTitles) titlePointers.push_back(t.c_str());
    titlePointers.push_back(nullptr);

    std::vector<int> palette(kPaletteSize);
    BuildPalette(mFormat->GetColourScheme(), palette.data());
    // The arguments take the address of this pointer and of the size, so both need to be variables
    // that live until the draw call.
    const int* paletteStart = palette.data();
    const int paletteSize = kPaletteSize;

    Kit_ChartArguments a;
    const ChartFormatDefinition& f = *mFormat;
    a.titleColour = ColourOf(f.ChartTitleText());
    a.legendColour = ColourOf(f.LegendText());
    {
        float r, g, b;
        f.LegendBackground().GetColour1(r, g, b);
        a.legendColour1 = ConvertColour(r, g, b);
        f.LegendBackground().GetColour2(r, g, b);
        a.legendColour2 = ConvertColour(r, g, b);
        f.GetLegendBorderColour(r, g, b);
        a.legendBorderColour = ConvertColour(r, g, b);
        f.Background().GetColour1(r, g, b);
        a.bgColour1 = ConvertColour(r, g, b);
        f.Background().GetColour2(r, g, b);
        a.bgColour2 = ConvertColour(r, g, b);
    }
    a.xTitleColour = ColourOf(f.XAxisTitleText());
    a.xLabelColour = ColourOf(f.XAxisLabelText());
    a.yTitleColour = ColourOf(f.YAxisTitleText());
    a.yLabelColour = ColourOf(f.YAxisLabelText());

    // The font helpers write with a fixed limit of 1024, so the size here and the one in TitleFont
    // and PlainFont have to change together.
    char titleFont[1024], xTitleFont[1024], yTitleFont[1024], xLabelFont[1024], yLabelFont[1024], legendFont[1024];
    // Needs the evaluated title, because its characters decide between the bold and the regular
    // face.
    TitleFont(titleFont, f.ChartTitleText().FontDefinition(), title);
    TitleFont(xTitleFont, f.XAxisTitleText().FontDefinition(), xTitle);
    TitleFont(yTitleFont, f.YAxisTitleText().FontDefinition(), yTitle);
    PlainFont(xLabelFont, f.XAxisLabelText().FontDefinition());
    PlainFont(yLabelFont, f.YAxisLabelText().FontDefinition());
    PlainFont(legendFont, f.LegendText().FontDefinition());

    int width = mBitmap->getWidth(), height = mBitmap->getHeight();
    // The drawing functions use a.width and a.height directly for the layout but snap the bitmap
    // size themselves. Snapping here as well gives the layout the same limited size.
    Kit_Render_SnapChartSize(width, height, scale);
    a.width = width;
    a.height = height;
    a.title = title.c_str();
    a.titleFont = titleFont;
    a.titleSize = Kit_GetAdjustedFontPointSize(f.ChartTitleText().FontDefinition().GetPointSize());
    a.xTitle = xTitle.c_str();
    a.xTitleFont = xTitleFont;
    a.xTitleSize = Kit_GetAdjustedFontPointSize(f.XAxisTitleText().FontDefinition().GetPointSize());
    a.xLabelFont = xLabelFont;
    a.xLabelSize = Kit_GetAdjustedFontPointSize(f.XAxisLabelText().FontDefinition().GetPointSize());
    a.xLabelAngle = f.GetXLabelAngle();
    a.yTitle = yTitle.c_str();
    a.yTitleFont = yTitleFont;
    a.yTitleSize = Kit_GetAdjustedFontPointSize(f.YAxisTitleText().FontDefinition().GetPointSize());
    a.yLabelFont = yLabelFont;
    a.yLabelSize = Kit_GetAdjustedFontPointSize(f.YAxisLabelText().FontDefinition().GetPointSize());
    a.yMinimum = f.GetMinYAxis();
    a.yMaximum = f.GetMaxYAxis();
    a.palette = &paletteStart;
    a.paletteSize = &paletteSize;
    a.xLabels = labels;
    a.series = series;
    // Without any values these are DBL_MAX and -DBL_MAX. The smallest is then not below 0, so no
    // zero line is drawn.
    a.smallest = data->GetMinDoubleValue();
    a.largest = data->GetMaxDoubleValue();
    a.longestLabel = int(data->GetMaxStringLength());
    // Measured with the font and the adjusted size actually used, so both have to be set before
    // this line.
    a.widestXLabel = Kit_GetMaxLabelWidth(labels, xLabelFont, a.xLabelSize, scale);
    a.seriesTitles = titlePointers.data();
    a.chartStyle = int(f.GetChartStyle());
    a.bgColourStyle = int(f.Background().GetColourStyle());
    a.bgGradientType = int(f.Background().GetGradientType());
    a.bgLinear = int(f.Background().GetLinearGradientProperty());
    a.bgRadial = int(f.Background().GetRadialGradientProperty());
    a.legendFont = legendFont;
    a.legendSize = Kit_GetAdjustedFontPointSize(f.LegendText().FontDefinition().GetPointSize());
    a.legendStyle = int(f.GetLegendStyle());
    a.borderStyle = int(f.GetLegendBorderStyle());
    a.legendColourStyle = int(f.LegendBackground().GetColourStyle());
    a.legendGradientType = int(f.LegendBackground().GetGradientType());
    a.legendLinear = int(f.LegendBackground().GetLinearGradientProperty());
    a.legendRadial = int(f.LegendBackground().GetRadialGradientProperty());
    a.appearance = int(f.GetChartAppearance());
    a.format = int(mBitmap->getFormat());
    a.scale = scale;
    const International* international = f.GetLocale().GetInternational();
    const unsigned short point = international ? international->GetDecimalPoint() : u'.';
    // The kit takes a single char, so only ASCII passes: a comma (44) is kept, while the Arabic
    // separator U+066B falls back to a full stop.
    a.decimalPoint = point > 0 && point < 0x80 ? char(point) : '.';

    using Draw = int (*)(const Kit_ChartArguments&, void*&, unsigned long&, ChartTooltipsHandle&);
    Draw draw = nullptr;
    switch (int(f.GetChartType())) {
        case 0: draw = Kit_RenderBarChart; break;
        case 1: draw = Kit_RenderHBarChart; break;
        case 2: draw = Kit_RenderLineChart; break;
        case 3: draw = Kit_RenderAreaChart; break;
        case 4: draw = Kit_RenderPieChart; break;
        // Leaves before the old image is freed, so an unknown type keeps an earlier drawing.
        default: return kFailed;
    }
    // A second drawing replaces the first image.
    std::free(mBytes);
    // Needed for the test after the call: a drawing function may return without touching its
    // outputs, and the freed pointer would then look like a new image.
    mBytes = nullptr;
    mSize = 0;
    (void)draw(a, mBytes, mSize, mTooltips);
    // A surface that could not be made gives no bytes: the drawing failed.
    if (!mBytes || mSize == 0) {
        std::free(mBytes);
        mBytes = nullptr;
        mSize = 0;
        return kFailed;
    }
    return kImageComplete;
}

// Passes ownership of the bytes to the caller, who has to release them with free. Clearing mBytes
// keeps the destructor from freeing them again. If no image was made, the caller gets null and
// size 0 with the result 0; a second call returns kEnded and leaves the arguments as they were.
int Kit_ChartRenderer::EndChartRendering(void*& bytes, unsigned long& size, ChartTooltipsHandle& tooltips) {
    if (mStatus == kEnded) return kEnded;
    bytes = mBytes;
    size = mSize;
    tooltips = mTooltips;
    mBytes = nullptr;
    mSize = 0;
    Detach();
    mStatus = kEnded;
    return 0;
}

}  // namespace QXChart
