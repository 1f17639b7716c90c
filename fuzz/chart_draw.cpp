// Hostile arguments for the chart drawing functions: sizes and scales that are not
// numbers, huge or negative, up to 1,024 labels of up to 30,000 bytes of any bytes, series
// with NaN and infinities, every family, appearance and style. Drawing must not fault;
// bytes handed out are a PNG and are freed here.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "Charting/Kit/Kit.h"
#include "Charting/Render/KitLayout.h"
#include "Charting/Render/KitRender.h"

using namespace QXChart;

namespace {

// Hands out the input one byte at a time. Past the end it gives 0 instead of stopping, so a short
// input still fills every argument. The order of the reads gives each byte its meaning: a read
// added in the middle shifts all that follow.
struct Input {
    const uint8_t* data;
    size_t size, at = 0;
    uint8_t Byte() { return at < size ? data[at++] : 0; }
    uint16_t Word() { return uint16_t(Byte() << 8 | Byte()); }
};

// The tables are indexed by a byte modulo 8, 9 and 12, written as plain numbers below, so a change
// in a table's length needs the same change there.
const int kSizes[] = {-5, 0, 1, 7, 60, 300, 100000, std::numeric_limits<int>::max()};
const float kScales[] = {NAN, -1, 0, 0.001f, 0.5f, 1, 2, 16, 1e30f};
const double kValues[] = {NAN, INFINITY, -INFINITY, 0, -1, 1, 1e308, -1e308, 5e-324, 3.5, 42, 1e15};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{data, size};
    const std::string font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf; /no/such.ttf|3 Bold;;";
    Kit_ChartArguments a;
    a.width = kSizes[in.Byte() % 8];
    a.height = kSizes[in.Byte() % 8];
    a.scale = kScales[in.Byte() % 9];
    // Keep each run's image small: the program snaps sides to 12,288 pixels, which is
    // more memory than a fuzzing run affords for both sides at once.
    {
        // Copies, so that the drawing function still gets the raw sizes from the table.
        int w = a.width, h = a.height;
        // A scale that is NaN, infinite, not positive or above 16 counts as 1 here; 16 itself is
        // kept.
        const float s = std::isfinite(a.scale) && a.scale > 0 && a.scale <= 16 ? a.scale : 1.0f;
        Kit_Render_SnapChartSize(w, h, s);
        // The product is taken in double, where large sides cannot overflow an int. Sides of 300
        // at scale 16 make 4800 x 4800 = 23,040,000 pixels, over the limit of 2,097,152, and the
        // run ends.
        if (double(w) * s * double(h) * s > double(1 << 21)) return 0;
    }
    const int family = in.Byte() % 5;
    a.appearance = in.Byte() % 3;
    a.chartStyle = in.Byte() % 3;
    a.legendStyle = in.Byte() % 3;
    a.borderStyle = in.Byte() % 4;
    a.bgColourStyle = in.Byte() % 4, a.bgGradientType = in.Byte() % 3, a.bgLinear = in.Byte() % 5;
    a.legendColourStyle = in.Byte() % 4, a.legendRadial = in.Byte() % 5;
    a.xLabelAngle = float(int8_t(in.Byte())) * 3;
    a.yMinimum = float(kValues[in.Byte() % 12]);
    a.yMaximum = float(kValues[in.Byte() % 12]);
    a.titleSize = float(in.Byte() % 40), a.xLabelSize = float(in.Byte() % 40), a.yLabelSize = float(in.Byte() % 40);
    a.legendSize = float(in.Byte() % 40), a.xTitleSize = a.yTitleSize = float(in.Byte() % 40);
    a.decimalPoint = char(in.Byte());
    a.format = in.Byte() % 4 == 0 ? 1 : 0;
    a.titleFont = a.xTitleFont = a.yTitleFont = a.xLabelFont = a.yLabelFont = a.legendFont = font.c_str();

    // Labels: up to 1,024 of up to 30,000 bytes, made of the input's remaining bytes.
    const size_t labelCount = std::min<size_t>(1024, in.Word() % 1025);
    const size_t labelLength = std::min<size_t>(30000, in.Word() % 30001);
    // The position does not move on, so the bytes that make the labels are read again below for
    // the series and the palette.
    const size_t rest = in.at < size ? size - in.at : 0;
    std::vector<std::string> labels(labelCount);
    // Label i starts i bytes into the rest and wraps round, up to four times its length: 3 bytes
    // left give labels of at most 12. Without the test for an empty rest the modulo would divide
    // by zero.
    for (size_t i = 0; i < labelCount && rest > 0; ++i)
        for (size_t k = 0; k < labelLength && k < rest * 4; ++k) labels[i] += char(data[in.at + (i + k) % rest]);
    // Taken only once the labels are complete, since appending to a string can move its buffer.
    std::vector<const char*> labelPointers;
    for (const std::string& l : labels) labelPointers.push_back(l.c_str());
    const Kit::StringArray labelArray(labelPointers.data(), int(labelPointers.size()));
    a.xLabels = in.Byte() % 8 ? &labelArray : nullptr;
    a.title = labelCount ? labelPointers[0] : "";

    const int seriesCount = in.Byte() % 6;
    std::vector<std::vector<double>> values(static_cast<size_t>(seriesCount));
    for (auto& v : values) {
        const size_t n = in.Byte() % 40;
        // Two bytes a value: a first byte below 128 picks from the table, any other takes the
        // second as -128 to 127. Input that runs out inside a series goes on with NaN, the table's
        // entry 0.
        for (size_t i = 0; i < n; ++i) v.push_back(in.Byte() < 128 ? kValues[in.Byte() % 12] : double(int8_t(in.Byte())));
    }
    std::vector<Kit::DoubleArray> arrays;
    for (auto& v : values) arrays.emplace_back(v.data(), int(v.size()));
    // A second loop, because growing the vector of arrays would move the elements pointed to.
    std::vector<const Kit::DoubleArray*> table;
    for (auto& d : arrays) table.push_back(&d);
    // The null entry ends the table; without series it is the only one.
    table.push_back(nullptr);
    a.series = table.data();
    std::vector<const char*> titles(size_t(seriesCount), labelCount ? labelPointers[labelCount - 1] : "t");
    a.seriesTitles = titles.data();
    a.smallest = kValues[in.Byte() % 12], a.largest = kValues[in.Byte() % 12];
    const int palette[] = {0x3366CC, int(0x88DC3912u), int(0xFFFF0000u), int(0xFFFE0001u), 0};
    const int* palettePointer = palette;
    const int paletteSize = in.Byte() % 6;
    a.palette = &palettePointer;
    a.paletteSize = &paletteSize;

    void* bytes = nullptr;
    unsigned long length = 0;
    ChartTooltipsHandle tips;
    using Draw = int (*)(const Kit_ChartArguments&, void*&, unsigned long&, ChartTooltipsHandle&);
    const Draw draws[] = {Kit_RenderBarChart, Kit_RenderHBarChart, Kit_RenderLineChart, Kit_RenderAreaChart,
                          Kit_RenderPieChart};
    // Even the worst arguments must return 1; having no bytes is accepted.
    if (draws[family](a, bytes, length, tips) != 1) std::abort();
    if (bytes && (length < 8 || std::memcmp(bytes, "\x89PNG", 4) != 0)) std::abort();
    std::free(bytes);
    const int spot = tips.GetHotSpot(float(in.Byte()), float(in.Byte()));
    // The copy reads the text through to its terminator, after the image has been freed.
    if (const char* text = tips.GetTooltipsFromHotSpot(spot)) (void)std::string(text);
    return 0;
}
