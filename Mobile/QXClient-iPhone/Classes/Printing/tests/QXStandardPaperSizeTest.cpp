// The standard paper table against its transcription here, the matching of sizes within
// 3 points, the country lists, and the names and dimension texts of the dictionaries.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "Mobile/QXClient-iPhone/Classes/Printing/QXStandardPaperSize.h"

namespace Quarn {
namespace {

// One row of the expected table. Width and height are in the row's own unit, inches or
// millimetres, so two rows can be compared in size only after conversion to points.
struct Transcribed {
    int id;
    double w, h;
    bool mm;
};

// The table as the paper list gives it: id, width, height, millimetres or inches.
const Transcribed kTable[] = {
    {1, 8.5, 11, 0}, {2, 8.5, 11, 0}, {3, 11, 17, 0}, {4, 17, 11, 0}, {5, 8.5, 14, 0}, {6, 5.5, 8.5, 0},
    {7, 7.25, 10.5, 0}, {8, 297, 420, 1}, {9, 210, 297, 1}, {10, 210, 297, 1}, {11, 148, 210, 1},
    {12, 250, 354, 1}, {10008, 176, 250, 1}, {13, 182, 257, 1}, {14, 8.5, 13, 0}, {15, 215, 275, 1},
    {16, 10, 14, 0}, {17, 11, 17, 0}, {18, 8.5, 11, 0}, {19, 3.875, 8.875, 0}, {20, 4.125, 9.5, 0},
    {21, 4.5, 10.375, 0}, {22, 4.75, 11, 0}, {23, 5, 11.5, 0}, {24, 17, 22, 0}, {25, 22, 34, 0},
    {26, 34, 44, 0}, {27, 110, 220, 1}, {28, 162, 229, 1}, {29, 324, 458, 1}, {30, 229, 324, 1},
    {31, 114, 162, 1}, {32, 114, 229, 1}, {33, 250, 353, 1}, {34, 176, 250, 1}, {35, 176, 125, 1},
    {36, 110, 230, 1}, {37, 3.875, 7.5, 0}, {38, 3.625, 6.5, 0}, {39, 14.875, 11, 0}, {40, 8.5, 12, 0},
    {41, 8.5, 13, 0}, {42, 250, 353, 1}, {43, 100, 148, 1}, {44, 9, 11, 0}, {45, 10, 11, 0}, {46, 15, 11, 0},
    {47, 220, 220, 1}, {50, 9.5, 12, 0}, {51, 9.5, 15, 0}, {52, 12, 18, 0}, {53, 9.27, 12.69, 0},
    {54, 8.5, 11, 0}, {55, 210, 297, 1}, {56, 9.5, 12, 0}, {57, 227, 356, 1}, {58, 305, 487, 1},
    {59, 8.5, 12.69, 0}, {60, 210, 330, 1}, {61, 148, 210, 1}, {62, 182, 257, 1}, {63, 322, 445, 1},
    {64, 174, 235, 1}, {65, 201, 276, 1}, {66, 420, 594, 1}, {67, 297, 420, 1}, {68, 322, 445, 1},
    {69, 200, 148, 1}, {70, 105, 148, 1}, {71, 240, 332, 1}, {72, 216, 277, 1}, {73, 120, 235, 1},
    {74, 90, 205, 1}, {75, 11, 8.5, 0}, {76, 420, 297, 1}, {77, 297, 210, 1}, {78, 210, 148, 1},
    {79, 364, 257, 1}, {80, 257, 182, 1}, {81, 148, 100, 1}, {82, 148, 200, 1}, {83, 148, 105, 1},
    {84, 332, 240, 1}, {85, 277, 216, 1}, {86, 235, 120, 1}, {87, 205, 90, 1}, {88, 128, 182, 1},
    {89, 182, 128, 1}, {90, 12, 11, 0}, {91, 105, 235, 1}, {92, 235, 105, 1}, {93, 146, 215, 1},
    {94, 97, 151, 1}, {95, 97, 151, 1}, {96, 102, 165, 1}, {97, 102, 176, 1}, {98, 125, 176, 1},
    {99, 110, 208, 1}, {100, 110, 220, 1}, {101, 120, 230, 1}, {102, 160, 230, 1}, {103, 120, 309, 1},
    {104, 229, 324, 1}, {105, 324, 458, 1}, {106, 215, 146, 1}, {107, 151, 97, 1}, {108, 151, 97, 1},
    {109, 165, 102, 1}, {110, 176, 102, 1}, {111, 176, 125, 1}, {112, 208, 110, 1}, {113, 220, 110, 1},
    {114, 230, 120, 1}, {115, 230, 160, 1}, {116, 309, 120, 1}, {117, 324, 229, 1}, {118, 458, 324, 1},
    {10001, 500, 707, 1}, {10002, 353, 500, 1}, {10003, 125, 176, 1}, {10004, 458, 648, 1},
    {10005, 184, 260, 1}, {10006, 195, 270, 1}, {10007, 7.75, 10.75, 0},
};

// Row order is part of what is checked, because a lookup by size returns the first row that
// matches. The ids cannot stand in for positions: 10008 sits between 12 and 13, and 48 and 49 do
// not occur.
TEST(PaperSizesTest, TheTableHoldsEveryPaperInOrderWithItsSizeInWholePoints) {
    size_t count = 0;
    const QXStandardPaperSize* table = StandardPaperSizes(count);
    // The counts must agree before the loop, which indexes both tables with the same i; a mismatch
    // ends the test here.
    ASSERT_EQ(count, std::size(kTable));
    for (size_t i = 0; i < count; ++i) {
        const Transcribed& t = kTable[i];
        // Points per unit: an inch is 72 points and 25.4 mm. A4's 210 mm gives 595.28, stored as
        // 595, and its 297 mm gives 841.89, stored as 842.
        const double k = t.mm ? 72.0 / 25.4 : 72.0;
        EXPECT_EQ(table[i].mPaperType, t.id) << i;
        EXPECT_EQ(table[i].mIsMetric, t.mm) << t.id;
        // The size in the paper's own unit may be a fraction such as 3.875 or 9.27, so it is
        // compared with float tolerance. The point sizes are whole numbers and must be equal
        // exactly.
        EXPECT_FLOAT_EQ(table[i].mSize.mWidth.mValue, float(t.w)) << t.id;
        EXPECT_EQ(table[i].mSizeInPoints.mWidth.mValue, float(std::lround(t.w * k))) << t.id;
        EXPECT_EQ(table[i].mSizeInPoints.mHeight.mValue, float(std::lround(t.h * k))) << t.id;
    }
    // Two sizes written out as numbers, so that an error in the conversion factor above cannot
    // hide. Index 8 is id 9, since the first twelve ids are in sequence.
    EXPECT_EQ(table[0].mSizeInPoints, CoordSize(612.0f, 792.0f));
    EXPECT_EQ(table[8].mSizeInPoints, CoordSize(595.0f, 842.0f));
}

// Several rows share a size in points, for example ids 1, 2, 18 and 54 at 612 x 792, so the result
// depends on table order. Width and height are matched as given: a turned sheet finds its own row,
// not the upright one.
TEST(PaperSizesTest, SizesMatchTheFirstRowWithinThreePoints) {
    struct Case {
        float w, h;
        int id;  // 0: none
    };
    const Case cases[] = {
        {611, 794, 1},   // US Letter before Letter Small and Note
        {615, 795, 1},   // 3 points off each way still matches
        {608, 792, 0},   // 4 off
        {595, 842, 9},   // A4 before A4 Small and A4 Transverse
        {842, 595, 77},  // A4 turned
        {600, 800, 0},
    };
    for (const Case& c : cases) {
        const QXStandardPaperSize* row = GetStandardPaperSizeForSize(CoordSize(c.w, c.h));
        // A size without a match gives a null row, shown here as 0, which is no id in the table.
        EXPECT_EQ(row ? row->mPaperType : 0, c.id) << c.w << " x " << c.h;
    }
}

TEST(PaperSizesTest, TheCountryChoosesTheFirstListAndTheRestFollowByName) {
    struct Case {
        const char* country;
        std::vector<int32_t> ids;
    };
    // The ids are in the expected order of the list, not sorted. CA shares the US list, and an
    // empty country gets the same list as CH.
    const Case cases[] = {
        {"US", {1, 5, 9, 11, 20, 3}},
        {"CA", {1, 5, 9, 11, 20, 3}},
        {"JP", {9, 76, 10, 77, 12, 13, 43, 69, 73, 74, 91}},
        {"CH", {9, 8, 11, 42, 10002, 10008, 1, 5}},
        {"", {9, 8, 11, 42, 10002, 10008, 1, 5}},
        {"GB", {9, 11, 70, 27, 30, 28}},
    };
    for (const Case& c : cases) {
        PaperArray first, more;
        PaperSizes::BuildLists(c.country, first, more);
        std::vector<int32_t> ids;
        for (const auto& value : first) ids.push_back(PaperSizes::PaperTypeOf(*value.Get<PaperDict>()));
        EXPECT_EQ(ids, c.ids) << c.country;
        // 124 is the number of rows in the table. Together with the check for repeats below, it
        // shows that each paper lands in exactly one of the two lists: for JP, 11 in the first and
        // 113 in the second.
        EXPECT_EQ(first.size() + more.size(), 124u) << c.country;
        // Starting from the first list's ids makes the insert below fail for a paper that is in
        // both lists as well as for one that comes twice in the second.
        std::set<int32_t> seen(ids.begin(), ids.end());
        std::string previous;
        for (const auto& value : more) {
            const PaperDict& d = *value.Get<PaperDict>();
            EXPECT_TRUE(seen.insert(PaperSizes::PaperTypeOf(d)).second) << c.country;
            const std::string name = PaperSizes::NameForDict(d, nullptr);
            EXPECT_FALSE(name.empty());
            // Sorted by name as shown (the collation puts "A10" style names after "A1").
            EXPECT_LE(previous.empty() ? 0 : std::tolower(previous[0]) - std::tolower(name[0]), 0) << name;
            // The order check looks at lower-cased first letters, so names with the same initial
            // pass in either order. It is skipped for the first name, while previous is still
            // empty.
            previous = name;
        }
    }
}

TEST(PaperSizesTest, NamesAndDimensionsOfTablePapersAndOfPrinterSizes) {
    size_t count = 0;
    const QXStandardPaperSize* table = StandardPaperSizes(count);
    // Passed as the printable area, an all-zero rectangle leaves the area to be derived from the
    // paper.
    const CoordRect zero(CoordPoint(0.0f, 0.0f), CoordSize(0.0f, 0.0f));
    // A4 Extra: 9.27 x 12.69 inches, to the nearest eighth.
    const QXStandardPaperSize* extra = GetStandardPaperSize(53, table, count);
    ASSERT_NE(extra, nullptr);
    PaperDict a4extra = PaperSizes::DictForStandardSize(extra, zero);
    std::string size;
    EXPECT_EQ(PaperSizes::NameForDict(a4extra, &size), "A4 Extra");
    // 9.27 x 8 is 74.16, so 74 eighths or 9 1/4; 12.69 x 8 is 101.52, so 102 eighths or 12 3/4.
    // The fractions are shown reduced.
    EXPECT_EQ(size, "9 1/4 x 12 3/4 in");
    // A table paper's printable area is the paper inset by 12 points.
    EXPECT_EQ(PaperSizes::PrintableOf(a4extra), CoordRect(CoordPoint(12.0f, 12.0f), CoordSize(667.0f - 24, 914.0f - 24)));
    // The paper size reads back in the paper's own unit, here inches, while the printable area
    // above is in points: 9.27 and 12.69 inches become 667 and 914.
    EXPECT_EQ(PaperSizes::PaperSizeOf(a4extra), CoordSize(9.27f, 12.69f));
    // Whole inches have no fraction; millimetre papers show their millimetres.
    PaperDict letter = PaperSizes::DictForStandardSize(GetStandardPaperSize(1, table, count), zero);
    EXPECT_EQ(PaperSizes::NameForDict(letter, &size), "US Letter");
    EXPECT_EQ(size, "8 1/2 x 11 in");
    PaperDict a5 = PaperSizes::DictForStandardSize(GetStandardPaperSize(11, table, count), zero);
    PaperSizes::NameForDict(a5, &size);
    EXPECT_EQ(size, "148 x 210 mm");
    // A printer's own size is named by its millimetres, rounded; values in whole points.
    const CoordRect printable(CoordPoint(10.4f, 9.6f), CoordSize(580.2f, 779.5f));
    PaperDict own = PaperSizes::DictForSize(CoordSize(600.0f, 800.0f), printable);
    // 600 points x 25.4 / 72 is 211.67 mm and 800 points is 282.2 mm. With no table name to show,
    // the name and the dimension text are the same.
    EXPECT_EQ(PaperSizes::NameForDict(own, &size), "212 x 282 mm");
    EXPECT_EQ(size, "212 x 282 mm");
    // Type 0 marks a size that is not from the table, and its paper size in table units reads as
    // zero.
    EXPECT_EQ(PaperSizes::PaperTypeOf(own), 0);
    EXPECT_EQ(PaperSizes::PaperSizeOf(own), CoordSize(0.0f, 0.0f));
    // Each value is rounded by itself: 10.4 and 9.6 both become 10, and 779.5 goes up to 780.
    EXPECT_EQ(PaperSizes::PrintableOf(own), CoordRect(CoordPoint(10.0f, 10.0f), CoordSize(580.0f, 780.0f)));
    // A size close to a table paper becomes that paper, with the given printable area.
    PaperDict near = PaperSizes::DictForSize(CoordSize(596.0f, 841.0f), printable);
    // 596 x 841 is one point off A4 each way. Ids 10 and 55 have the same size, but 9 comes first.
    EXPECT_EQ(PaperSizes::PaperTypeOf(near), 9);
    // Here the printable area keeps its fractions, unlike that of the printer's own size above.
    EXPECT_EQ(PaperSizes::PrintableOf(near), printable);
}

TEST(PaperSizesTest, StoredSizesThatAreNoSizesReadAsZero) {
    using Platform::Settings::DefaultsValue;
    // In turn: text instead of an array, one number instead of two, a NaN, and a number beyond the
    // range of a float.
    const DefaultsValue bad[] = {DefaultsValue("612x792"), DefaultsValue(DefaultsValue::Array{1.0}),
                                 DefaultsValue(DefaultsValue::Array{1.0, std::nan("")}),
                                 DefaultsValue(DefaultsValue::Array{1.0, 1e300})};
    for (const DefaultsValue& v : bad) {
        // Starting from a size other than zero shows that a failed read overwrites the caller's
        // value instead of leaving it.
        CoordSize size(5.0f, 5.0f);
        EXPECT_FALSE(ReadSizeValue(&v, size));
        EXPECT_EQ(size, CoordSize(0.0f, 0.0f));
    }
    CoordSize size;
    // Integer and floating-point elements may be mixed in one stored size.
    const DefaultsValue whole(DefaultsValue::Array{int64_t(612), 792.0});
    EXPECT_TRUE(ReadSizeValue(&whole, size));
    EXPECT_EQ(size, CoordSize(612.0f, 792.0f));
}

}  // namespace
}  // namespace Quarn
