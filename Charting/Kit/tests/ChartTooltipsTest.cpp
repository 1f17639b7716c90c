/*
 * These tests follow tooltips from the bottom up: the image-map reader and its hit test, the
 * reference-counted handle, the lookup through KitTooltips, and last a real chart whose own map is
 * loaded and queried. Handle tests use a stub that counts its deletions, so a leak or a double
 * delete shows as a wrong number. Lookups depend on order throughout, because a value is read for
 * the hot spot found just before.
 */
#include "Charting/Kit/ChartTooltips.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Charting/Kit/Kit.h"
#include "Charting/Kit/KitTooltips.h"
#include "DBEngine/Sessions/DBResource.h"
#include "Charting/Model/tests/ChartFileFixture.h"
#include "Support/Text/unistring.h"

namespace QXChart {
namespace {

using Kit::ImageMapHandler;

// Counts its deletions, to show a map is deleted exactly once.
class CountedTooltips final : public IChartTooltipsRefCountImpl {
public:
    explicit CountedTooltips(std::atomic<int>& deleted) : mDeleted(deleted) {}
    ~CountedTooltips() override { ++mDeleted; }
    void ReloadTooltipsInfo(const void*) override {}
    const char* GetTooltipsFromHotSpot(int) const override { return "t"; }
    int GetHotSpot(float, float) const override { return 7; }

private:
    std::atomic<int>& mDeleted;
};

// Areas 1 and 4 overlap between (40,20) and (50,30), which lets the hit test show which of two
// areas answers.
const char kMap[] =
    "<area shape=\"rect\" coords=\"10,10,50,30\" href=\"path\" title='Value: 1'>\n"
    "<area shape=\"circle\" coords=\"100,100,10\" href=\"path\" title='Value: 2'>\n"
    "<area shape=\"poly\" coords=\"200,200,240,200,220,240\" href=\"path\" title='Value: 3'>\n"
    "<area shape=\"rect\" coords=\"40,20,60,40\" href=\"path\" title='Value: 4'>\n";

TEST(ImageMaps, EachShapeAnswersAtItsCentreAndEdgesButNotOutside) {
    ImageMapHandler map(kMap);
    ASSERT_EQ(map.AreaCount(), 4u);
    struct Case {
        int x, y, hotSpot;
    };
    // Edges belong to a shape. (108,108) misses the circle because 8*8 + 8*8 = 128 exceeds 10*10,
    // and (230,220) lies exactly on the triangle's right side, while at y = 230 its left side is
    // at x = 215, so (205,230) is outside. (45,25) is in both rectangles and gives 4.
    const Case cases[] = {
        {20, 15, 1}, {10, 10, 1}, {10, 30, 1}, {9, 20, 0},  {30, 31, 0},                // rect
        {100, 100, 2}, {110, 100, 2}, {100, 90, 2}, {108, 108, 0}, {111, 100, 0},        // circle
        {220, 210, 3}, {200, 200, 3}, {230, 220, 3}, {220, 241, 0}, {205, 230, 0},       // polygon
        {45, 25, 4}, {60, 40, 4}, {61, 40, 0},                                           // the last drawn wins
    };
    for (const Case& c : cases) EXPECT_EQ(map.getHotSpot(c.x, c.y), c.hotSpot) << c.x << "," << c.y;
    map.getHotSpot(100, 100);
    EXPECT_STREQ(map.getValue("title"), "Value: 2");
    // Attribute names are matched without regard to case.
    EXPECT_STREQ(map.getValue("TITLE"), "Value: 2");
    EXPECT_EQ(map.getValue("alt"), nullptr);
    // A miss also clears the current area, so the title of the circle found before is no longer
    // returned.
    map.getHotSpot(0, 0);
    EXPECT_EQ(map.getValue("title"), nullptr);
}

TEST(ImageMaps, TheReaderTakesOnlyWellFormedAreasAndStopsAtTheBound) {
    // Each text breaks one rule: too few numbers, an unknown shape, a negative radius, an odd
    // count of polygon numbers, a number too large for an int, a tag that is not closed,
    // coordinates that are not numbers, and a cut tag name.
    const char* bad[] = {
        "<area shape=\"rect\" coords=\"1,2,3\">",          "<area shape=\"oval\" coords=\"1,2,3,4\">",
        "<area shape=\"circle\" coords=\"1,2,-3\">",       "<area shape=\"poly\" coords=\"1,2,3,4,5\">",
        "<area shape=\"rect\" coords=\"1,2,3,99999999999\">", "<area shape=\"rect\" coords=\"1,2,3,4",
        "<area shape=\"rect\" coords=\"a,b,c,d\">",         "<ar",
    };
    for (const char* text : bad) EXPECT_EQ(ImageMapHandler(text).AreaCount(), 0u) << text;
    EXPECT_EQ(ImageMapHandler(nullptr).AreaCount(), 0u);
    std::string many;
    // The 65600 areas exceed the bound and all cover the same square. As the last area wins, the
    // answer 65536 is also the number of the last one kept. The attributes here have no quotes,
    // which the reader accepts.
    for (int i = 0; i < 65600; ++i) many += "<area shape=rect coords=0,0,1,1 title=x>";
    ImageMapHandler bounded(many.c_str());
    EXPECT_EQ(bounded.AreaCount(), ImageMapHandler::kMaxAreas);
    EXPECT_EQ(bounded.getHotSpot(0, 0), 65536);
    // Entities come back as their characters; unknown ones stay as written.
    ImageMapHandler entities("<area shape=\"rect\" coords=\"0,0,9,9\" title='&lt;&amp;&#39;&#x5B57;&bogus;'>");
    // The lookup has to come first, since getValue reads from the area it found.
    entities.getHotSpot(1, 1);
    EXPECT_STREQ(entities.getValue("title"), "<&'\xE5\xAD\x97&bogus;");
}

TEST(ChartTooltips, HandlesCountReferencesAndDeleteOnce) {
    std::atomic<int> deleted{0};
    {
        ChartTooltipsHandle empty;
        EXPECT_EQ(empty.GetHotSpot(1, 1), 0);
        EXPECT_EQ(empty.GetTooltipsFromHotSpot(1), nullptr);
        empty.ReloadTooltipsInfo(kMap);  // ignored

        ChartTooltipsHandle a(new CountedTooltips(deleted));
        EXPECT_EQ(a.RefCount(), 1);
        a = a;
        EXPECT_EQ(a.RefCount(), 1);
        ChartTooltipsHandle b;
        b = a;
        EXPECT_EQ(a.RefCount(), 2);
        b = a;  // the same object already
        EXPECT_EQ(a.RefCount(), 2);
        EXPECT_EQ(b.GetHotSpot(0, 0), 7);
        // Assigning an empty handle gives up a's reference only; b still holds the object, so
        // nothing is deleted yet.
        a = empty;
        EXPECT_EQ(b.RefCount(), 1);
        EXPECT_EQ(deleted, 0);
    }
    // b held the last reference and dropped it at the end of the block.
    EXPECT_EQ(deleted, 1);
    // Copies made and dropped on several threads release the map exactly once.
    {
        ChartTooltipsHandle shared(new CountedTooltips(deleted));
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&shared] {
                for (int i = 0; i < 2000; ++i) {
                    ChartTooltipsHandle copy;
                    // Each round adds two references, one by assignment and one by copy
                    // construction, and drops both at its end, so the count must come back to the
                    // one held by shared.
                    copy = shared;
                    ChartTooltipsHandle again(copy);
                }
            });
        // The count is exact only once every thread has dropped its copies.
        for (std::thread& t : threads) t.join();
        EXPECT_EQ(shared.RefCount(), 1);
    }
    EXPECT_EQ(deleted, 2);
}

TEST(ChartTooltips, TheTooltipIsThatOfTheLastHotSpotFound) {
    ChartTooltipsHandle tips(new KitTooltips);
    EXPECT_EQ(tips.GetHotSpot(20, 15), 0);  // no map yet
    tips.ReloadTooltipsInfo(kMap);
    // The point is truncated to (20,15), not rounded to (21,16).
    EXPECT_EQ(tips.GetHotSpot(20.9f, 15.9f), 1);
    EXPECT_STREQ(tips.GetTooltipsFromHotSpot(1), "Value: 1");
    EXPECT_EQ(tips.GetHotSpot(100, 100), 2);
    // Area 1 exists and was found earlier, but 2 is now the last hot spot.
    EXPECT_EQ(tips.GetTooltipsFromHotSpot(1), nullptr);
    EXPECT_EQ(tips.GetHotSpot(220, 210), 3);
    // Asking for a wrong number leaves the remembered one alone, so 3 still answers on the next
    // line.
    EXPECT_EQ(tips.GetTooltipsFromHotSpot(5), nullptr);
    EXPECT_STREQ(tips.GetTooltipsFromHotSpot(3), "Value: 3");
    // NaN and 1e30 have no int value, so they are turned away before the conversion.
    EXPECT_EQ(tips.GetHotSpot(NAN, 1), 0);
    EXPECT_EQ(tips.GetHotSpot(1e30f, 1), 0);
    tips.ReloadTooltipsInfo(nullptr);
    EXPECT_EQ(tips.GetHotSpot(20, 15), 0);
    EXPECT_EQ(tips.GetTooltipsFromHotSpot(1), nullptr);
}

// The chart file's fixture runs the engine with its texts open.
using ChartTooltipTexts = Quarn::ChartTest::ChartFile;

TEST_F(ChartTooltipTexts, TheAttributeNamesTheValueInTheEngineText) {
    EXPECT_STREQ(IChartTooltips::GetTooltipExtraAttrValue(), "title='Value: {value|@}'");
    Quarn::UniversalPath other;
    other.SetCommandLineFormat(Quarn::XMLTest::U("/no/such/strings.dls"));
    // Opening a path with no strings would leave the text empty if the attribute were built again;
    // the unchanged result shows that it was kept.
    Quarn::DBResource::OpenResource(other);
    EXPECT_STREQ(IChartTooltips::GetTooltipExtraAttrValue(), "title='Value: {value|@}'");  // made once
    // A chart's map, loaded into tooltips, tells each bar's value.
    Kit::XYChart chart(200, 100);
    chart.setPlotArea(0, 0, 200, 100);
    const double v[] = {1.5, 4};
    chart.addBarLayer2()->addDataSet(Kit::DoubleArray(v, 2), 0x3366CC);
    chart.yAxis()->setLinearScale(0, 4);
    ChartTooltipsHandle tips(new KitTooltips);
    tips.ReloadTooltipsInfo(chart.getHTMLImageMap(kTooltipURL, "", IChartTooltips::GetTooltipExtraAttrValue()).c_str());
    // Two categories share 200 pixels, so the second spans x = 100 to 200 with its centre at 150.
    // Its value 4 is the top of the scale, so the bar fills the full height and contains y = 50.
    const int spot = tips.GetHotSpot(150, 50);
    EXPECT_EQ(spot, 2);
    EXPECT_STREQ(tips.GetTooltipsFromHotSpot(spot), "Value: 4");
}

}  // namespace
}  // namespace QXChart
