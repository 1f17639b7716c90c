// The format definition as the bitmap cache's key: its defaults, its calculation slots,
// the equality and order of its parts, and a strict weak order over random definitions.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Charting/Model/ChartFormatDefinition.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "Support/Runtime/tests/TestSeed.h"

namespace Quarn {
namespace {

using QXChart::ChartFormatDefinition;

// One unit per char with no decoding, which is enough for the ASCII texts the tests pass.
unistring Units(const std::string& text) {
    unistring out;
    for (char c : text) out += static_cast<unsigned short>(c);
    return out;
}

// What an ordered container takes for "the same key": neither side sorts first. It is checked
// apart from operator== because the two can disagree, as the tests on formulas and Y ranges show.
bool Unordered(const ChartFormatDefinition& a, const ChartFormatDefinition& b) { return !(a < b) && !(b < a); }

TEST(ChartFormatDefinition, NewDefinitionsAreEqualWithTheDocumentedDefaults) {
    const ChartFormatDefinition a, b;
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a != b);
    EXPECT_TRUE(Unordered(a, b));
    // A minimum above the maximum stands for "no range set"; the defaults 1 and -1 are such a
    // pair.
    EXPECT_GT(a.GetMinYAxis(), a.GetMaxYAxis());
    EXPECT_EQ(a.GetMinYAxis(), 1.0f);
    EXPECT_EQ(a.GetMaxYAxis(), -1.0f);
    EXPECT_EQ(a.GetSummaryLevel(), 65535);
    EXPECT_EQ(int(a.GetChartStyle()), 1);
    EXPECT_EQ(int(a.GetChartAppearance()), 1);
    EXPECT_EQ(a.GetRowKey(), KNull);
    EXPECT_EQ(a.GetRowSetKey(), KNull);
    EXPECT_EQ(a.GetTableAliasKey(), KNull);
    EXPECT_EQ(a.GetFileUser(), nullptr);
    EXPECT_TRUE(a.GetLocale() == Locale(Locale::kSystem));
    EXPECT_STREQ(a.ChartTitleText().FontDefinition().GetFullPath(), "");
}

TEST(ChartFormatDefinition, CalculationsLandAtTheirIdsAndFormulasTakeNoPartInEquality) {
    ChartFormatDefinition a;
    // Setting id 2 on an empty definition grows the list to three entries and fills 0 and 1 with
    // empty texts. Setting id 0 afterwards replaces its entry and leaves the count at 3.
    a.SetCalcForID(2, Units("t"));
    ASSERT_EQ(a.GetNumCalcs(), 3);
    EXPECT_EQ(a.GetCalcByID(0), unistring());
    EXPECT_EQ(a.GetCalcByID(1), unistring());
    EXPECT_EQ(a.GetCalcByID(2), Units("t"));
    a.SetCalcForID(0, Units("first"));
    EXPECT_EQ(a.GetCalcByID(0), Units("first"));
    EXPECT_EQ(a.GetNumCalcs(), 3);

    ChartFormatDefinition b = a;
    for (int id = 0; id < 3; ++id) b.SetCalcFormulaForID(id, RefCountedObjPtr<DBCalcFormula>());
    // A non-null value that is not dereferenced; it proves that the getter overwrites its out
    // parameter with null when the id is out of range, here 5 and -1 against ids 0 to 2.
    DBCalcFormula* formula = reinterpret_cast<DBCalcFormula*>(1);
    b.GetCalcFormulaByID(5, formula);
    EXPECT_EQ(formula, nullptr);
    formula = reinterpret_cast<DBCalcFormula*>(1);
    b.GetCalcFormulaByID(-1, formula);
    EXPECT_EQ(formula, nullptr);
    // Only the formulas differ (three null ones against none): equal and unordered.
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(Unordered(a, b));
}

TEST(ChartFormatDefinition, InvalidYRangesAreEqualButOrderedByTheirValues) {
    auto range = [](float min, float max) {
        ChartFormatDefinition d;
        d.SetMinYAxis(min);
        d.SetMaxYAxis(max);
        return d;
    };
    // The first two have a minimum above their maximum, so they count as no range, whatever their
    // numbers.
    const ChartFormatDefinition invalid = range(1, -1), otherInvalid = range(5, -5), valid = range(0, 100);
    // Any valid range must sort after an invalid one, although by plain minimum 0 would come
    // before 1.
    EXPECT_TRUE(invalid < valid);
    EXPECT_FALSE(valid < invalid);
    EXPECT_FALSE(invalid == valid);
    // Kept as the cache relies on it: equal, yet (1, -1) sorts first.
    EXPECT_TRUE(invalid == otherInvalid);
    EXPECT_TRUE(invalid < otherInvalid);
    EXPECT_FALSE(otherInvalid < invalid);
    EXPECT_TRUE(range(0, 100) == range(0, 100));
    // Between valid ranges the minimum decides first and the maximum breaks the tie: 101 loses to
    // 100 at equal minimums, while -1 sorts before 0 even with the larger maximum 200.
    EXPECT_TRUE(range(0, 100) < range(0, 101));
    EXPECT_TRUE(range(-1, 200) < range(0, 100));
    ChartFormatDefinition reset = valid;
    // Must restore exactly the default pair, or at least one that equality takes for it.
    reset.SetInvalidYAxisRange();
    EXPECT_TRUE(reset == ChartFormatDefinition());
}

TEST(ChartFormatDefinition, EachItemDecidesTheOrderInItsTurn) {
    using Change = std::function<void(ChartFormatDefinition&)>;
    // Each change makes a definition greater than a new one; an earlier item outweighs a
    // later one.
    const std::vector<std::pair<const char*, Change>> items = {
        {"calculation", [](auto& d) { d.SetCalcForID(0, Units("a")); }},
        {"title font", [](auto& d) { d.ChartTitleText().FontDefinition().SetPointSize(10); }},
        {"title colour", [](auto& d) { d.ChartTitleText().SetColour(0, 0, 0.5f); }},
        {"X title path", [](auto& d) { d.XAxisTitleText().FontDefinition().SetFullPath("a"); }},
        {"X label bold path", [](auto& d) { d.XAxisLabelText().FontDefinition().SetFullPathForBold("a"); }},
        {"Y title bold asked", [](auto& d) { d.YAxisTitleText().FontDefinition().SetIsBoldRequested(true); }},
        {"Y label bold found", [](auto& d) { d.YAxisLabelText().FontDefinition().SetIsBoldAvailable(true); }},
        {"chart type", [](auto& d) { d.SetChartType(QXChart::kChartType_Pie); }},
        {"chart style", [](auto& d) { d.SetChartStyle(QXChart::ChartStyle(2)); }},
        {"appearance", [](auto& d) { d.SetChartAppearance(QXChart::ChartAppearance(2)); }},
        {"background colour 2", [](auto& d) { d.Background().SetColour2(0, 1, 0); }},
        {"background radial", [](auto& d) { d.Background().SetRadialGradientProperty(QXChart::kRadial_UpperLeft); }},
        {"legend text", [](auto& d) { d.LegendText().SetColour(1, 0, 0); }},
        {"legend style", [](auto& d) { d.SetLegendStyle(QXChart::kLegendStyle_Normal); }},
        {"legend border style", [](auto& d) { d.SetLegendBorderStyle(QXChart::kBorderStyle_Rounded); }},
        {"legend background", [](auto& d) { d.LegendBackground().SetColoutStyle(QXChart::kColorStyle_Gradient); }},
        {"legend border colour", [](auto& d) { d.SetLegendBorderColour(0, 0, 1); }},
        {"colour scheme", [](auto& d) { d.SetColourScheme(QXChart::ColorScheme(3)); }},
        {"record", [](auto& d) { d.SetRowKey(HBSerialKey<9>(uint64_t(4))); }},
        {"record set", [](auto& d) { d.SetRowSetKey(HBSerialKey<5>(uint64_t(4))); }},
        {"occurrence", [](auto& d) { d.SetTableAliasKey(HBSerialKey<5>(uint64_t(4))); }},
        {"label angle", [](auto& d) { d.SetXLabelAngle(30); }},
        {"Y range", [](auto& d) { d.SetMinYAxis(0);
             // Both ends are set because a minimum of 0 over the default maximum of -1 would still
             // be an invalid range, and so equal to the new definition.
             d.SetMaxYAxis(1); }},
        {"locale", [](auto& d) { d.SetLocale(Locale(Locale::Type(21))); }},
        {"file user", [](auto& d) { d.SetFileUser(reinterpret_cast<const QXFileUser*>(&d)); }},
    };
    const ChartFormatDefinition base;
    // The list above follows the order in which operator< looks at the items, so a new item has to
    // be entered at its own place, not at the end.
    for (size_t i = 0; i < items.size(); ++i) {
        ChartFormatDefinition changed;
        items[i].second(changed);
        SCOPED_TRACE(items[i].first);
        EXPECT_FALSE(changed == base);
        // The two results must differ, which means that exactly one side sorts first and the
        // change is not ignored by the order.
        EXPECT_NE(base < changed, changed < base);
        // A later item does not undo the verdict of an earlier one.
        for (size_t j = i + 1; j < items.size(); ++j) {
            // If "title font" is changed in one definition and "chart type" in the other, the font
            // must still decide: changed < later has to give the same answer as changed < base.
            ChartFormatDefinition later;
            items[j].second(later);
            EXPECT_EQ(changed < base, changed < later) << items[j].first;
        }
    }
    // The summary level: lower first.
    ChartFormatDefinition low;
    // A new definition has 65535, so a level of 2 sorts before it, which is why the level has no
    // entry among the items that sort after a new one.
    low.SetSummaryLevel(2);
    EXPECT_TRUE(low < base);
    // Bold availability orders false before true, paths as bytes with a prefix first.
    ChartFormatDefinition::TextFontDefinition plain, bold, longer, high;
    bold.SetIsBoldAvailable(true);
    EXPECT_TRUE(plain < bold);
    EXPECT_FALSE(bold < plain);
    plain.SetFullPath("/f/a");
    longer.SetFullPath("/f/ab");
    // The first differing bytes are 0x61 for "a" and 0xC3. They must compare as unsigned values;
    // as signed chars 0xC3 would be negative and sort first.
    high.SetFullPath("/f/\xC3\xA9");
    EXPECT_TRUE(plain < longer);
    EXPECT_TRUE(longer < high);
}

// Random definitions over a few values per item, sorted: the order must be a strict weak
// order (irreflexive, asymmetric, transitive, with transitive incomparability).
TEST(ChartFormatDefinition, RandomDefinitionsFormAStrictWeakOrder) {
    // The seed goes into the trace so that a failing set of definitions can be made again.
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // Answers 0 to n - 1. The small ranges are deliberate in effect: many definitions agree in
    // several items, so ties and late decisions do occur.
    auto pick = [&](int n) { return int(random() % unsigned(n)); };
    std::vector<ChartFormatDefinition> all(90);
    for (ChartFormatDefinition& d : all) {
        // Ids 0 to 2 also give calculation lists of different lengths, from none up to three
        // entries.
        if (pick(2)) d.SetCalcForID(pick(3), Units(pick(2) ? "a" : "ab"));
        d.ChartTitleText().FontDefinition().SetPointSize(float(pick(2) * 12));
        d.LegendText().FontDefinition().SetFullPath(pick(2) ? "x" : "");
        d.YAxisLabelText().SetColour(0, float(pick(2)), 0);
        d.SetChartType(QXChart::ChartType(pick(2)));
        d.Background().SetColour1(float(pick(2)), 0, 0);
        d.SetRowKey(HBSerialKey<9>(uint64_t(pick(3))));
        // Both ends run from -1 to 1, so pairs such as (1, -1) and (0, -1) bring invalid ranges
        // into the mix with valid ones.
        d.SetMinYAxis(float(pick(3) - 1));
        d.SetMaxYAxis(float(pick(3) - 1));
        d.SetSummaryLevel(uint16_t(pick(2) ? 65535 : 1));
    }
    // Goes through all 729,000 triples of the 90 definitions, including those that name the same
    // one twice.
    for (const auto& a : all) {
        EXPECT_FALSE(a < a);
        for (const auto& b : all) {
            EXPECT_FALSE(a < b && b < a);
            for (const auto& c : all) {
                EXPECT_FALSE(a < b && b < c && !(a < c));
                // Being unordered must carry over from a to b to c. An order can pass the other
                // checks and fail this one, and std::sort and ordered containers need it.
                EXPECT_FALSE(Unordered(a, b) && Unordered(b, c) && !Unordered(a, c));
            }
        }
    }
    std::sort(all.begin(), all.end());
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
}

}  // namespace
}  // namespace Quarn
