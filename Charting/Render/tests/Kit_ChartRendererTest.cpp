/*
 * Checks the chart renderer at three levels: the container that collects rows and hands them over
 * as arrays, the static palette, colour and text helpers, and whole drawings made in memory. The
 * container tests write values, then read back the extremes, the labels and a null-terminated
 * table of series. The drawing tests share a fixture that prepares a format and a small bitmap and
 * runs begin, render and end in that order on a new renderer. Results are plain codes: in these
 * tests 0 means a begin or end was accepted, 6 a finished drawing, 2 a failure and 8 a call out of
 * turn.
 */
#include "Charting/Render/Kit_ChartRenderer.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <random>
#include <thread>

#include "Charting/Kit/tests/KitFonts.h"
#include "Charting/Model/ChartFormatDefinition.h"
#include "Charting/Render/ChartBitmapDefinition.h"
#include "DBEngine/Values/DBData.h"

namespace QXChart::KitTest {
namespace {

// ---- the data container ----

TEST(KitDataContainer, ValuesFillSkippedRowsAndOnlyKnownSeriesCount) {
    Kit_ChartDataContainer c;
    EXPECT_EQ(c.GetMinDoubleValue(), DBL_MAX);
    EXPECT_EQ(c.GetMaxDoubleValue(), -DBL_MAX);
    // One write at row 5 also fills rows 0 to 4, so series 2 holds six copies of 7.5. Series 1
    // lies below it and was never written, yet it counts towards the series count and gets an
    // array of length 0 instead of a null entry, because the first null ends the table. Series s
    // sits at index s - 1.
    c.SetValue(5, 2, 7.5);
    EXPECT_EQ(c.GetSeriesCount(), 2);
    EXPECT_EQ(c.GetYSeries(2), std::vector<double>(6, 7.5));
    EXPECT_TRUE(c.GetYSeries(1).empty());
    const Kit::DoubleArray* const* table = c.GetYSeriesDoubleArrayArrayPtr();
    ASSERT_NE(table[0], nullptr);
    EXPECT_EQ(table[0]->len, 0);
    ASSERT_NE(table[1], nullptr);
    EXPECT_EQ(table[1]->len, 6);
    EXPECT_EQ(table[2], nullptr);
    // Series outside 1 to 24 for numbers, and any but 0 for labels, are ignored.
    c.SetValue(0, 0, 99.0);
    c.SetValue(0, 25, -99.0);
    c.SetValue(0, -1, -99.0);
    c.SetValue(0, 1, "label");
    EXPECT_EQ(c.GetSeriesCount(), 2);
    // The refused numbers 99 and -99 lie on either side of 7.5, so one that slipped through would
    // move an extreme even if the series count stayed right.
    EXPECT_EQ(c.GetMaxDoubleValue(), 7.5);
    EXPECT_EQ(c.GetMinDoubleValue(), 7.5);
    EXPECT_TRUE(c.GetXLabels().empty());
    c.SetValue(1, 24, -3.0);
    EXPECT_EQ(c.GetSeriesCount(), 24);
    EXPECT_EQ(c.GetMinDoubleValue(), -3.0);
    table = c.GetYSeriesDoubleArrayArrayPtr();
    // The write at row 1 filled row 0 too, hence two points. Series 24 is the highest accepted,
    // which puts the closing null at index 24.
    EXPECT_EQ(table[23]->len, 2);
    EXPECT_EQ(table[24], nullptr);  // the last entry is always null
}

TEST(KitDataContainer, LabelsAreReplacedAndCountedInCharacters) {
    Kit_ChartDataContainer c;
    c.SetValue(0, 0, "a");
    c.SetValue(2, 0, "c");  // row 1 takes this text too
    EXPECT_EQ(c.GetXLabels(), (std::vector<std::string>{"a", "c", "c"}));
    c.SetValue(2, 0, "last");  // the last row's label is replaced as well
    c.SetValue(1, 0, "b");
    EXPECT_EQ(c.GetXLabels(), (std::vector<std::string>{"a", "b", "last"}));
    const struct {
        const char* text;
        unsigned long characters;
    } cases[] = {
        {"", 0},
        {"\xC3\xA9" "a", 2},                 // an accented letter and a plain one
        {"\xE5\xAD\x97\xE5\xAD\x97", 2},     // two CJK characters
        {"\xF0\x9F\x98\x80!", 2},            // a character beyond the BMP
    };
    for (const auto& k : cases) {
        Kit_ChartDataContainer one;
        one.SetValue(0, 0, k.text);
        EXPECT_EQ(one.GetMaxStringLength(), k.characters) << k.text;
    }
    // Measured on the labels as they stand after the replacements: a, b and last, so the longest
    // has 4 characters.
    EXPECT_EQ(c.GetMaxStringLength(), 4u);
}

TEST(KitDataContainer, TheKitArraysSampleAtMost1024Points) {
    // The step is rows / 1024 in whole numbers, at least 1. With 1500 rows it is still 1, so rows
    // 0 to 1023 are kept and the tail is left out. With 3100 rows it is 3, and the last point kept
    // is row 1023 × 3 = 3069.
    const struct {
        unsigned long rows, kept, step;
    } cases[] = {{0, 0, 1}, {5, 5, 1}, {1024, 1024, 1}, {1500, 1024, 1}, {2048, 1024, 2}, {3100, 1024, 3}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.rows);
        Kit_ChartDataContainer c;
        for (unsigned long row = 0; row < k.rows; ++row) {
            c.SetValue(row, 0, std::to_string(row).c_str());
            c.SetValue(row, 1, double(row));
        }
        const auto* labels = static_cast<const Kit::StringArray*>(c.GetXSeriesStringArrayPtr());
        ASSERT_EQ(labels->len, int(k.kept));
        const Kit::DoubleArray* const* table = c.GetYSeriesDoubleArrayArrayPtr();
        // Without rows there is no series either, so the table starts with its null and has no
        // length to read. The label array still exists, with length 0.
        if (k.rows == 0) {
            EXPECT_EQ(table[0], nullptr);
            continue;
        }
        ASSERT_EQ(table[0]->len, int(k.kept));
        for (unsigned long j = 0; j < k.kept; ++j) {
            ASSERT_STREQ(labels->data[j], std::to_string(j * k.step).c_str());
            ASSERT_EQ(table[0]->data[j], double(j * k.step));
        }
    }
}

TEST(KitDataContainer, ArraysAreRebuiltAfterAWrite) {
    Kit_ChartDataContainer c;
    c.SetValue(0, 1, 1.0);
    // This read builds the arrays once with the old value. The writes below change a row and add
    // one, and the table is fetched anew because the earlier pointer may not outlive a write.
    EXPECT_EQ(c.GetYSeriesDoubleArrayArrayPtr()[0]->data[0], 1.0);
    c.SetValue(0, 1, 2.0);
    c.SetValue(1, 1, 3.0);
    const Kit::DoubleArray* const* table = c.GetYSeriesDoubleArrayArrayPtr();
    ASSERT_EQ(table[0]->len, 2);
    EXPECT_EQ(table[0]->data[0], 2.0);
    EXPECT_EQ(table[0]->data[1], 3.0);
}

// Two drawings of one cached data set read its arrays at once (run under ThreadSanitizer).
TEST(KitDataContainer, TwoReadersRebuildTheArraysOnce) {
    Kit_ChartDataContainer c;
    // All writes end before the threads start, and nothing has asked for the arrays yet, so the
    // first build happens while both threads are reading.
    for (unsigned long row = 0; row < 3000; ++row) c.SetValue(row, 1, double(row));
    double sums[2] = {0, 0};
    // Each thread adds into its own element of sums, so the container is the only thing they
    // contend for.
    auto read = [&](int i) {
        const Kit::DoubleArray* const* table = c.GetYSeriesDoubleArrayArrayPtr();
        for (int j = 0; j < table[0]->len; ++j) sums[i] += table[0]->data[j];
    };
    std::thread a(read, 0), b(read, 1);
    a.join();
    b.join();
    EXPECT_EQ(sums[0], sums[1]);
    // 3000 rows give a step of 2, so the points are 0, 2, up to 2046. Their sum is 2 × (1023 ×
    // 1024 / 2) = 1047552, which a double holds exactly.
    EXPECT_EQ(sums[0], 1023.0 * 1024.0 / 2.0 * 2.0);
}

// ---- palette, colours, texts ----

// The palette in double precision, as the steps read.
int DoublePaletteEntry(int i, int n, const unsigned* r, const unsigned* g, const unsigned* b, int channel) {
    const int k = i % n;
    const double c[3] = {double(r[k]), double(g[k]), double(b[k])};
    if (i < n) return int(c[channel]);
    // m is the index rounded down to a whole round of the n colours: with n = 8, entry 17 reuses
    // colour 1 with m = 16. Past 1024 it stays put, which keeps the targets within 4 to 240.
    const int m = std::min(i / n * n, 1024);
    // Brightness is the length of the colour vector, capped at 255, then averaged with the largest
    // channel. White has length 441.7, capped to 255, and so takes the light target; black
    // averages 0 and takes the dark one.
    const double level = std::min(std::floor(std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2])), 255.0);
    const double most = std::max({c[0], c[1], c[2]});
    const double target = std::trunc((int(level) + int(most)) / 2 < 129 ? 100 - 96 * (m / 1024.0) : 156 + 84 * (m / 1024.0));
    // The blend runs from 0.2 to 0.85 with m % 8. When n is a multiple of 8 it stays at 0.2; with
    // n = 7, entry 7 has m = 7 and gets the full 0.85.
    const double blend = 0.2 + ((m % 8) / 7.0) * 0.65;
    const double x = c[channel] + blend * (target - c[channel]);
    return x < 0 ? 0 : std::min(int(x), 255);
}

TEST(KitPalette, AgreesWithADoublePrecisionTranscription) {
    std::mt19937 random(1729);
    // Sizes 1 and 7 reach the different blend strengths, while 8 and 24 only ever see the weakest.
    for (int n : {1, 7, 8, 24}) {
        std::vector<unsigned> r(static_cast<size_t>(n)), g(static_cast<size_t>(n)), b(static_cast<size_t>(n));
        // The comma operator fixes the order of the draws, and the raw generator output is the
        // same on every standard library, so a failing entry can be reproduced from the seed.
        for (int k = 0; k < n; ++k) r[k] = random() % 256, g[k] = random() % 256, b[k] = random() % 256;
        if (n == 8) r[0] = g[0] = b[0] = 0, r[1] = g[1] = b[1] = 255;  // both target levels
        int palette[Kit_ChartRenderer::kPaletteSize];
        Kit_ChartRenderer::BuildPalette(n, r.data(), g.data(), b.data(), palette);
        for (int i = 0; i < Kit_ChartRenderer::kPaletteSize; ++i) {
            SCOPED_TRACE("seed 1729, " + std::to_string(n) + " colours, entry " + std::to_string(i));
            const int got[3] = {palette[i] >> 16 & 0xFF, palette[i] >> 8 & 0xFF, palette[i] & 0xFF};
            ASSERT_EQ(palette[i] >> 24, 0);
            for (int ch = 0; ch < 3; ++ch) {
                const int want = DoublePaletteEntry(i, n, r.data(), g.data(), b.data(), ch);
                if (i < n)
                    ASSERT_EQ(got[ch], want);
                else
                    ASSERT_NEAR(got[ch], want, 1);  // single precision truncates on either side
            }
        }
        if (n == 8) {
            // Entries 8 to 15 blend by 0.2 toward 100 - 96 × 8/1024 (black) and
            // 156 + 84 × 8/1024 (white); 16 to 23 use m = 16.
            EXPECT_EQ(palette[8], 0x131313);   // 0 + 0.2 × 99
            // The target 156.66 is truncated to 156 before blending. 255 - 19.8 = 235.2 then
            // truncates to 235, which is 0xEB.
            EXPECT_EQ(palette[9], 0xEBEBEB);   // 255 + 0.2 × (156 - 255)
            EXPECT_EQ(palette[16] & 0xFF, int(0.2f * 98.0f));
        }
    }
    // A scheme of the model gives its own colours first.
    int palette[Kit_ChartRenderer::kPaletteSize];
    Kit_ChartRenderer::BuildPalette(ColorScheme(3), palette);
    int n = 0;
    const unsigned *r, *g, *b;
    GetColourSchemeColours(ColorScheme(3), n, r, g, b);
    for (int k = 0; k < n; ++k) EXPECT_EQ(palette[k], int(r[k] << 16 | g[k] << 8 | b[k]));
}

TEST(KitPalette, ModelColoursBecomeKitComponents) {
    // Half gives 128, where truncating 0.5 × 255 would give 127. Values outside 0 to 1 are
    // clamped, and NaN must be caught before the conversion, since casting it to an integer is
    // undefined.
    const struct {
        float value;
        int component;
    } cases[] = {{1.0f, 255}, {0.5f, 128}, {-0.1f, 0}, {0.0f, 0}, {1.5f, 255}, {0.999f, 255}, {0.25f, 64}, {NAN, 0}};
    for (const auto& k : cases) {
        EXPECT_EQ(Kit_ChartRenderer::ConvertColour(k.value, 0, 0), k.component << 16) << k.value;
        EXPECT_EQ(Kit_ChartRenderer::ConvertColour(0, 0, k.value), k.component) << k.value;
    }
    // The loop covers only the red and blue places; this line also pins green to the middle byte.
    EXPECT_EQ(Kit_ChartRenderer::ConvertColour(1.0f, 0.5f, 0.0f), 0xFF8000);
}

TEST(KitPalette, TextsAreCutOnAWholeCharacter) {
    // The limit counts bytes, not characters. Five bytes hold one three-byte character and part of
    // the next, so three remain; a four-byte character under a limit of three leaves nothing.
    const struct {
        std::string text;
        size_t bytes;
        std::string cut;
    } cases[] = {
        {"abc", 3, "abc"},
        {"abcd", 3, "abc"},
        {"a\xC3\xA9", 2, "a"},               // not inside the two-byte letter
        {"\xE5\xAD\x97\xE5\xAD\x97", 5, "\xE5\xAD\x97"},
        {"\xF0\x9F\x98\x80", 3, ""},
        {"", 0, ""},
    };
    for (const auto& k : cases) {
        std::string text = k.text;
        Kit_ChartRenderer::CutUTF8(text, k.bytes);
        EXPECT_EQ(text, k.cut) << k.text << " " << k.bytes;
    }
}

// ---- drawing without a file ----

class KitRenderer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Fonts::Get().ok);
        for (auto* text : {&format.ChartTitleText(), &format.XAxisTitleText(), &format.XAxisLabelText(),
                           &format.YAxisTitleText(), &format.YAxisLabelText(), &format.LegendText()}) {
            text->FontDefinition().SetFullPath(Fonts::Get().dejavu.c_str());
            text->FontDefinition().SetFullPathForBold(Fonts::Get().dejavuBold.c_str());
            text->FontDefinition().SetIsBoldAvailable(true);
            text->FontDefinition().SetPointSize(12);
        }
        format.SetChartType(ChartType(2));
        bitmap.setWidth(200);
        bitmap.setHeight(120);
    }
    // The titles' values are pooled per thread.
    void TearDown() override { Quarn::DBData::ClearCachedTempBuffers(); }
    // Begins, draws and ends; the drawing's result, the bytes (freed) in png.
    int Draw(const IChartDataContainer* data) {
        // A renderer serves one begin-to-end run and answers 8 afterwards, so each drawing gets
        // its own.
        Kit_ChartRenderer renderer;
        EXPECT_EQ(renderer.BeginChartRendering(data, &format, &bitmap), 0);
        float progress = 0;
        const int result = renderer.RenderChartData(0.0f, progress, true, false);
        void* bytes = nullptr;
        unsigned long size = 0;
        ChartTooltipsHandle tips;
        // Ending is accepted after a failed drawing too. The caller then owns the bytes, which may
        // be null, so the copy takes length 0 in that case.
        EXPECT_EQ(renderer.EndChartRendering(bytes, size, tips), 0);
        png.assign(static_cast<const char*>(bytes), bytes ? size : 0);
        std::free(bytes);
        return result;
    }
    ChartFormatDefinition format;
    ChartBitmapDefinition bitmap;
    // GoogleTest builds a new fixture for each test, so this starts empty every time. The
    // parameter of Draw with the same name hides it there.
    Kit_ChartDataContainer data;
    std::string png;
};

TEST_F(KitRenderer, EachChartTypeDrawsAndAnyOtherFails) {
    for (unsigned long row = 0; row < 4; ++row) {
        data.SetValue(row, 0, ("r" + std::to_string(row)).c_str());
        data.SetValue(row, 1, double(row * row));
    }
    for (int type = 0; type <= 4; ++type) {
        format.SetChartType(ChartType(type));
        EXPECT_EQ(Draw(&data), 6) << type;
        Image image;
        EXPECT_TRUE(image.Decode(png.data(), png.size())) << type;
        EXPECT_EQ(image.width, 200);
    }
    // 5 and -1 sit just outside the range that draws. Draw replaces png on each call, so the
    // emptiness checked here is not left over from the loop above.
    for (int type : {5, -1, 1000}) {
        format.SetChartType(ChartType(type));
        EXPECT_EQ(Draw(&data), 2) << type;
        EXPECT_TRUE(png.empty());  // ended without bytes
    }
}

TEST_F(KitRenderer, AContainerWithoutSeriesStillDraws) {
    EXPECT_EQ(Draw(&data), 6);
    EXPECT_FALSE(png.empty());
}

TEST_F(KitRenderer, TheOrderOfCallsAndBadInputsAreAnswered) {
    Kit_ChartRenderer renderer;
    EXPECT_EQ(renderer.BeginChartRendering(&data, &format, &bitmap), 0);
    // The refused second begin does no harm: the renderer can still draw, as the next calls show.
    EXPECT_EQ(renderer.BeginChartRendering(&data, &format, &bitmap), 8);
    float progress = 0;
    EXPECT_EQ(renderer.RenderChartData(0.0f, progress, true, false), 6);
    EXPECT_EQ(renderer.RenderChartData(0.0f, progress, true, false), 6);  // the first image is let go
    void* bytes = nullptr;
    unsigned long size = 0;
    ChartTooltipsHandle tips;
    EXPECT_EQ(renderer.EndChartRendering(bytes, size, tips), 0);
    EXPECT_NE(bytes, nullptr);
    std::free(bytes);
    // Ending is final. Render, begin and end are each refused from here on.
    EXPECT_EQ(renderer.RenderChartData(0.0f, progress, true, false), 8);
    EXPECT_EQ(renderer.BeginChartRendering(&data, &format, &bitmap), 8);
    EXPECT_EQ(renderer.EndChartRendering(bytes, size, tips), 8);
    {
        Kit_ChartRenderer drawnNotEnded;  // its bytes go with it (LeakSanitizer)
        drawnNotEnded.BeginChartRendering(&data, &format, &bitmap);
        EXPECT_EQ(drawnNotEnded.RenderChartData(0.0f, progress, true, false), 6);
    }
    // Another kind of container, or none: failed for good.
    struct Other : IChartDataContainer {
        void SetValue(unsigned long, int, double) override {}
        void SetValue(unsigned long, int, const char*) override {}
        double GetMinDoubleValue() const override { return 0; }
        double GetMaxDoubleValue() const override { return 0; }
        unsigned long GetMaxStringLength() const override { return 0; }
    } other;
    // The casts give both elements one type, without which the braced list could not be deduced
    // from a pointer and nullptr.
    for (const IChartDataContainer* container : {static_cast<const IChartDataContainer*>(&other),
                                                 static_cast<const IChartDataContainer*>(nullptr)}) {
        Kit_ChartRenderer failing;
        // Begin accepts the container unseen, and the failure shows only on rendering. It then
        // sticks: even a begin with good data answers 2, not the 8 of a call out of turn.
        EXPECT_EQ(failing.BeginChartRendering(container, &format, &bitmap), 0);
        EXPECT_EQ(failing.RenderChartData(0.0f, progress, true, false), 2);
        EXPECT_EQ(failing.RenderChartData(0.0f, progress, true, false), 2);
        EXPECT_EQ(failing.BeginChartRendering(&data, &format, &bitmap), 2);
    }
    // An image of no pixels or at no usable scale is refused, not drawn empty.
    const struct {
        // Each row spoils one property and keeps the others usable, so a refusal points to that
        // property.
        int width, height;
        float scale;
    } bad[] = {{0, 100, 1}, {100, 0, 1}, {-5, 100, 1}, {100, 100, NAN}, {100, 100, INFINITY}, {100, 100, 0}};
    for (const auto& k : bad) {
        bitmap.setWidth(k.width);
        bitmap.setHeight(k.height);
        bitmap.setScaleFactor(k.scale);
        EXPECT_EQ(Draw(&data), 2) << k.width << "x" << k.height << " @" << k.scale;
        EXPECT_TRUE(png.empty());
    }
    // A drawing that gives no bytes (here: a format the kit does not write) fails too.
    bitmap.setWidth(100);
    bitmap.setHeight(100);
    // The last case above left the scale at 0. The drawing that succeeds next proves the bitmap
    // usable again, so the failure after it comes from the format alone.
    bitmap.setScaleFactor(1);
    EXPECT_EQ(Draw(&data), 6);
    bitmap.setFormat(ChartBitmapDefinition::Format(1));
    EXPECT_EQ(Draw(&data), 2);
    EXPECT_TRUE(png.empty());
}

}  // namespace
}  // namespace QXChart::KitTest
