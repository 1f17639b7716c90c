// A1 references and ranges: the edge cases as a table, the bounds of a sheet, and every
// column's letters against openpyxl's own conversions.
#include "OOXML/xl/CellAddress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

using ooxml::xl::CellAddress;
using ooxml::xl::CellRange;

// Missing or out-of-range parts read as 0, each on its own: XFE is column 16385, one past the
// last, so "XFE1" keeps row 1 with column 0. "AA" is 1 * 26 + 1 = 27. Lower case is not folded:
// "a" counts 32 above "A", hence 33.
TEST(CellAddress, ReferencesReadAsRowAndColumn) {
    const struct {
        const char* text;
        uint32_t row;
        uint32_t column;
    } cases[] = {
        {"$A$1", 1, 1},           {"A1", 1, 1},         {"B", 0, 2},          {"7", 7, 0},
        {"", 0, 0},               {"XFD1048576", 1048576, 16384},             {"a1", 1, 33},
        {"AA10x", 10, 27},        {"$Z$", 0, 26},       {"A$7", 7, 1},        {"$$1", 1, 0},
        {"XFE1", 1, 0},           {"A1048577", 0, 1},   {"ZZZZZZZZZZZZ99999999999999999999", 0, 0},
        {"A0", 0, 1},             {"-1", 0, 0},         {"A 1", 0, 1},
    };
    for (const auto& c : cases) {
        CellAddress address;
        // Starting from 99 shows that a missing part is written as 0 and not left as it was.
        address.row = address.column = 99;
        address.setAddressWithString(c.text);
        EXPECT_EQ(address.row, c.row) << c.text;
        EXPECT_EQ(address.column, c.column) << c.text;
    }
}

// A lone reference fills both corners, as does one with nothing before the colon; nothing after it
// leaves the end at 0. Reversed corners stay reversed.
TEST(CellAddress, RangesReadBothCornersAsWritten) {
    const struct {
        const char* text;
        uint32_t startRow, startColumn, endRow, endColumn;
    } cases[] = {
        {"A1:C5", 1, 1, 5, 3}, {"B2", 2, 2, 2, 2}, {":D4", 4, 4, 4, 4}, {"C5:A1", 5, 3, 1, 1},
        {"A1:", 1, 1, 0, 0},   {"", 0, 0, 0, 0},   {"$A$1:$XFD$1048576", 1, 1, 1048576, 16384},
    };
    for (const auto& c : cases) {
        CellRange range;
        range.setRangeWithString(c.text);
        EXPECT_EQ(range.start.row, c.startRow) << c.text;
        EXPECT_EQ(range.start.column, c.startColumn) << c.text;
        EXPECT_EQ(range.end.row, c.endRow) << c.text;
        EXPECT_EQ(range.end.column, c.endColumn) << c.text;
    }
    CellRange range;
    EXPECT_EQ(range.start.row + range.start.column + range.end.row + range.end.column, 0u);
    range.setRangeWithString("A1:C1");
    EXPECT_EQ(range.columnNames(), (std::vector<std::string>{"A", "B", "C"}));
    // Columns 26 to 28, across the step from one letter to two.
    range.setRangeWithString("Z1:AB1");
    EXPECT_EQ(range.columnNames(), (std::vector<std::string>{"Z", "AA", "AB"}));
    range.setRangeWithString("C1:A1");
    EXPECT_TRUE(range.columnNames().empty());
    CellAddress none;
    EXPECT_EQ(none.columnName(), "");
}

// Python prints the letters and number of each column from 1 to 16384; each line is checked in
// both directions, number to letters and letters back to number.
TEST(CellAddress, EveryColumnMatchesOpenpyxl) {
    FILE* pipe = ::popen("/usr/bin/python3 -c 'from openpyxl.utils import get_column_letter as g, "
                         "column_index_from_string as c\n"
                         "for i in range(1, 16385): print(g(i), c(g(i)))'",
                         "r");
    ASSERT_NE(pipe, nullptr);
    char letters[16];
    unsigned index = 0;
    uint32_t column = 0;
    int mismatches = 0;
    // The width of 15 leaves room for the terminator in letters.
    while (std::fscanf(pipe, "%15s %u", letters, &index) == 2) {
        ++column;
        CellAddress address;
        address.column = column;
        CellAddress back;
        back.setAddressWithString(address.columnName());
        if (address.columnName() != letters || back.column != index || index != column) {
            // Only the first nine mismatches are printed; the total is checked below.
            if (++mismatches < 10) ADD_FAILURE() << column << ": " << address.columnName() << " vs " << letters;
        }
    }
    // Fails when Python or openpyxl could not run; the column count after it catches output that
    // ended early.
    EXPECT_EQ(::pclose(pipe), 0);
    EXPECT_EQ(column, CellAddress::kMaxColumn);
    EXPECT_EQ(mismatches, 0);
}

}  // namespace
