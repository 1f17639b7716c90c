// Charts of a real file of 1,000 records through render jobs and the real caches: time
// slices on a scripted clock, the chart layout object's sequence with a golden image and
// map, the flushes, and the renderer's title calculations.

#include <gtest/gtest.h>

#include <regex>

#include "Charting/BitmapCache/ChartBitmapCache.h"
#include "Charting/Calc/ChartTempCalcs.h"
#include "Charting/Data/tests/ChartDataFixture.h"
#include "Charting/Kit/KitTooltips.h"
#include "Charting/Kit/tests/KitFonts.h"
#include "Charting/Render/ChartHighLevelRenderer.h"
#include "Charting/Utils/ChartCalcUtils.h"
#include "Support/Numbers/Tick.h"

namespace Quarn::ChartDataTest {
namespace {

using QXChart::ChartBitmapCache;
using QXChart::ChartBitmapDefinition;
using QXChart::ChartDataCache;
using QXChart::ChartFormatDefinition;
using QXChart::ChartHighLevelRenderer;
using QXChart::ChartRenderJobHandle;
using QXChart::ChartTooltipsHandle;
using QXChart::Kit_ChartDataContainer;
using QXChart::Kit_ChartRenderer;

// Each row written costs the scripted milliseconds.
struct RowClock {
    static inline const Kit_ChartDataContainer* sContainer = nullptr;
    static inline uint32_t sPerRow = 2;
    static uint32_t Read() { return sContainer ? uint32_t(sContainer->GetXLabels().size()) * sPerRow : 0; }
    RowClock() { QXChart::ChartClock = &Read; }
    ~RowClock() {
        QXChart::ChartClock = &GetPosixTickCount;
        sContainer = nullptr;
    }
};

class ChartRenderFile : public ChartFiles {
protected:
    void SetUp() override {
        ChartFiles::SetUp();
        ASSERT_TRUE(QXChart::KitTest::Fonts::Get().ok);
        MakeFoundSet();
        mData = FoundSetDefinition();
        SetCalcs(mData, u"Main::Key", {u"Main::Amount"});
        mData.SetTableModCount(QXChart::GetTableModCount(*mFile, Main()));
        mFormat = MakeFormat({u"\"Amounts by key\"", u"\"Key\"", u"\"Amount\"", u"\"Amount\""});
        mBitmap.setWidth(480);
        mBitmap.setHeight(300);
    }
    void TearDown() override {
        mFormat = ChartFormatDefinition();
        mTitles.reset();
        DBData::ClearCachedTempBuffers();
        ChartFiles::TearDown();
    }
    // A line chart of the found set, its titles the calculations, on the first record.
    ChartFormatDefinition MakeFormat(const std::vector<std::u16string>& titles,
                                     const HBSerialKey<5>* occurrence = nullptr) {
        ChartFormatDefinition f;
        f.SetFileUser(mFile);
        f.SetTableAliasKey(occurrence ? *occurrence : Main());
        f.SetRowSetKey(mFound->GetListKey());
        f.SetRowKey(HBSerialKey<9>(uint64_t(1)));
        f.SetLocale(mFile->GetLocale());
        f.SetChartType(QXChart::ChartType(2));
        f.SetChartAppearance(QXChart::ChartAppearance(0));
        f.SetLegendStyle(QXChart::LegendStyle(1));
        f.SetChartStyle(QXChart::ChartStyle(0));
        f.Background().SetColour1(1, 1, 1);
        f.LegendBackground().SetColour1(1, 1, 0.9f);
        f.SetLegendBorderStyle(QXChart::BorderStyle(1));
        f.SetLegendBorderColour(0.3f, 0.3f, 0.3f);
        const std::string& font = QXChart::KitTest::Fonts::Get().dejavu;
        const std::string& bold = QXChart::KitTest::Fonts::Get().dejavuBold;
        for (auto* text : {&f.ChartTitleText(), &f.XAxisTitleText(), &f.XAxisLabelText(), &f.YAxisTitleText(),
                           &f.YAxisLabelText(), &f.LegendText()}) {
            text->FontDefinition().SetFullPath(font.c_str());
            text->FontDefinition().SetFullPathForBold(bold.c_str());
            text->FontDefinition().SetIsBoldAvailable(true);
            text->FontDefinition().SetPointSize(11);
            text->SetColour(0.1f, 0.1f, 0.2f);
        }
        mTitles = std::make_unique<QXChart::ChartTempCalcs>();
        mTitles->AllocateRoomFor(int(titles.size()));
        for (size_t i = 0; i < titles.size(); ++i) {
            EXPECT_TRUE(mTitles->SetAtIndex(Units(titles[i]), Main(), *mFile, mFile->GetLocale(), 0, int(i)));
            EXPECT_NE(mTitles->GetFromIndex(int(i)), nullptr) << i;
            f.SetCalcForID(int(i), Units(titles[i]));
            f.SetCalcFormulaForID(int(i), RefCountedObjPtr<DBCalcFormula>(mTitles->GetFromIndex(int(i))));
        }
        return f;
    }
    ChartRenderJobHandle Begin() {
        ChartRenderJobHandle job;
        EXPECT_EQ(mRenderer.BeginChartRenderJob(job, &mData, &mFormat, &mBitmap), 0);
        return job;
    }
    bool ImageKept() const { return mBitmaps.IsInLRU(mData, mFormat, mBitmap); }
    // Draws the chart in one call and lets it go; true when drawn.
    bool DrawAndEnd() {
        ChartRenderJobHandle job = Begin();
        float progress = 0;
        const int code = mRenderer.ContinueChartRenderJob(job, 0.0f, progress, true);
        mRenderer.EndChartRenderJob(job);
        return code == 6;
    }

    std::unique_ptr<QXChart::ChartTempCalcs> mTitles;
    QXChart::ChartDataDefinition mData;
    ChartFormatDefinition mFormat;
    ChartBitmapDefinition mBitmap;
    ChartDataCache mDataCache;
    ChartBitmapCache mBitmaps{&mDataCache};
    ChartHighLevelRenderer mRenderer{&mBitmaps};
};

// Rows cost 2 ms, the budget is 50 ms. The first call runs its 35 rows (70 ms) and measures
// 500 rows a second; each later one runs floor(0.05 × 500) = 25 rows, which use the budget
// up. 1,000 rows and the step that finds no more make 1,001 steps: 1 + ceil(966 / 25) = 40
// calls, the last drawing the image.
TEST_F(ChartRenderFile, SlicesOfABudgetTakeTheCallsTheRateGives) {
    RowClock clock;
    ChartRenderJobHandle job = Begin();
    RowClock::sContainer = &job.Get()->mCacheEntry.Get()->mDataEntry.Get()->mContainer;
    std::vector<float> progresses;
    int code = 0, calls = 0;
    do {
        float progress = -1;
        code = mRenderer.ContinueChartRenderJob(job, 0.05f, progress, false);
        progresses.push_back(progress);
        ++calls;
    } while (code == 5 && calls < 2000);
    EXPECT_EQ(code, 6);
    EXPECT_EQ(calls, 40);
    for (int k = 1; k < calls && k <= int(progresses.size()); ++k)
        EXPECT_EQ(progresses[size_t(k - 1)], float((35 + 25 * (k - 1)) * 1000 / 1001)) << k;
    EXPECT_EQ(progresses.back(), 1000);
    void* bytes = nullptr;
    unsigned long size = 0;
    EXPECT_EQ(mRenderer.GetRenderedData(job, bytes, size), 0);
    EXPECT_GT(size, 0u);
    mRenderer.EndChartRenderJob(job);
}

// The chart layout object: begin, one continue with finish set, the bytes, end.
TEST_F(ChartRenderFile, TheLayoutObjectsSequenceGivesTheGoldenImage) {
    ChartRenderJobHandle job = Begin();
    float progress = 0;
    ASSERT_EQ(mRenderer.ContinueChartRenderJob(job, 0.0f, progress, true), 6);
    EXPECT_EQ(progress, 1000);
    void* bytes = nullptr;
    unsigned long size = 0;
    ChartTooltipsHandle tips;
    ASSERT_EQ(mRenderer.GetRenderedData(job, bytes, size, tips), 0);
    const std::string png(static_cast<const char*>(bytes), size);
    const auto* map = dynamic_cast<const QXChart::KitTooltips*>(tips.Get());
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->AreaCount(), 1000u);
    const std::string text = std::regex_replace(map->ImageMap(), std::regex("title='[^':]*: "), "title='TEXT: ");
    EXPECT_EQ(mRenderer.EndChartRenderJob(job), 0);
    QXChart::KitTest::ExpectGolden(png, text, "render-found-set-line");
}

TEST_F(ChartRenderFile, FlushesDropWhatAChangeReaches) {
    ASSERT_TRUE(DrawAndEnd());
    ASSERT_TRUE(ImageKept());
    // A field neither definition uses: nothing goes.
    const DBFieldSpec group(Main(), kGroupField, 1), amount(Main(), kAmountField, 1);
    mRenderer.FlushAllCaches(mFound->GetListKey(), &group, mFile);
    EXPECT_TRUE(ImageKept());
    EXPECT_TRUE(mDataCache.IsInLRU(mData));
    // Another record set, or another file user: nothing goes.
    mRenderer.FlushAllCaches(HBSerialKey<5>(uint64_t(77)), &amount, mFile);
    EXPECT_TRUE(ImageKept());
    // The charted field: image and data go, and the next job draws anew.
    mRenderer.FlushAllCaches(mFound->GetListKey(), &amount, mFile);
    EXPECT_FALSE(ImageKept());
    EXPECT_FALSE(mDataCache.IsInLRU(mData));
    ASSERT_TRUE(DrawAndEnd());
    EXPECT_TRUE(ImageKept());
    // A field only a title uses reaches the image, not the data.
    mFormat = MakeFormat({u"Main::Group"});
    ASSERT_TRUE(DrawAndEnd());
    mRenderer.FlushAllCaches(mFound->GetListKey(), &group, mFile);
    EXPECT_FALSE(ImageKept());
    EXPECT_TRUE(mDataCache.IsInLRU(mData));
    // Unchanged tables keep everything; a committed change drops it.
    ASSERT_TRUE(DrawAndEnd());
    mRenderer.FlushIfTableModCountChanged(mFound->GetListKey(), mFile);
    EXPECT_TRUE(ImageKept());
    DeleteRecord(500);
    mRenderer.FlushIfTableModCountChanged(HBSerialKey<5>(uint64_t(77)), mFile);
    EXPECT_TRUE(ImageKept());
    mRenderer.FlushIfTableModCountChanged(mFound->GetListKey(), mFile);
    EXPECT_FALSE(ImageKept());
    EXPECT_FALSE(mDataCache.IsInLRU(mData));
    // The file closing: everything of it goes.
    mData.SetTableModCount(QXChart::GetTableModCount(*mFile, Main()));
    ASSERT_TRUE(DrawAndEnd());
    mRenderer.FlushAllCaches(HBSerialKey<5>{std::in_place, 0}, nullptr, mFile);
    EXPECT_EQ(mBitmaps.GetLRUCount() + mDataCache.GetLRUCount(), 0u);
}

// ---- the renderer's titles ----

class ChartTitles : public ChartRenderFile {
protected:
    // The titles as the renderer evaluates them for the format.
    std::vector<std::string> Titles(int count) {
        Kit_ChartRenderer renderer;
        Kit_ChartDataContainer data;
        EXPECT_EQ(renderer.BeginChartRendering(&data, &mFormat, &mBitmap), 0);
        std::vector<std::string> out(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) EXPECT_EQ(renderer.GetCalculatedUTF8Text(out[size_t(i)], i), 0);
        return out;
    }
};

TEST_F(ChartTitles, TitlesAreEvaluatedOnTheChartsRecordAndCutAt30000Bytes) {
    std::u16string accents(40000, u'\u00E9');
    mFormat = MakeFormat({u"Main::Key & \"!\"", u"\"" + accents + u"\"", u"\"a" + accents + u"\"", u"1/0", u""});
    const std::vector<std::string> titles = Titles(6);
    EXPECT_EQ(titles[0], "n0001!");
    std::string cut;
    for (int i = 0; i < 15000; ++i) cut += "\xC3\xA9";
    EXPECT_EQ(titles[1], cut);
    EXPECT_EQ(titles[2], "a" + cut.substr(0, cut.size() - 2));  // 29,999 bytes: no half letter
    EXPECT_EQ(titles[3], "?");  // a failing title is drawn as what it gave
    EXPECT_EQ(titles[4], "");
    EXPECT_EQ(titles[5], "");   // no calculation at that index
}

TEST_F(ChartTitles, AnUnconnectedExternalTableGivesEmptyTitles) {
    External().mExternal.mSource.mConnected = false;
    mFormat = MakeFormat({u"\"Title\""}, &kExternalOccurrence);
    EXPECT_EQ(Titles(1), std::vector<std::string>{""});
    mFormat = MakeFormat({u"\"Title\""});
    EXPECT_EQ(Titles(1), std::vector<std::string>{"Title"});
}

TEST_F(ChartTitles, DrawingRestoresTheSessionsSummaryOperation) {
    DBSession* session = mFile->GetSession();
    ASSERT_NE(session, nullptr);
    for (bool first : {true, false}) {
        session->SetSummaryOperation(7);
        Kit_ChartRenderer renderer;
        Kit_ChartDataContainer data;
        data.SetValue(0, 1, 1.0);
        ASSERT_EQ(renderer.BeginChartRendering(&data, &mFormat, &mBitmap), 0);
        float progress = 0;
        EXPECT_EQ(renderer.RenderChartData(0.0f, progress, first, false), 6);
        EXPECT_EQ(session->GetSummaryOperation(), 7) << first;
    }
}

}  // namespace
}  // namespace Quarn::ChartDataTest
