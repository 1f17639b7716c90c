// The binary workbook translator: cell values against python3-xlrd on workbooks written by
// xlwt and by ssconvert, and the choice of data source, the field cursor and hostile
// streams on record streams written byte by byte.
#include "QXImportExport/ImportExcel/QXImportExcel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "QXImportExport/tests/ImportTestSupport.h"
#include "QXScript/Profiles/QXExcelProfile.h"
#include "Support/Numbers/DateTime.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Runtime/Task.h"
#include "Support/Runtime/Thread.h"
#include <cmath>
#include <cstring>
#include <cstdlib>

namespace Quarn {
namespace {

using ImportTest::Folder;
using ImportTest::TextOf;
using ImportTest::UTF8;

// Imports workbooks through QXImportExcel and compares what comes out as text, using record
// streams built here and files made by other programs. The builders nest: integers make fields,
// Rec wraps them in a record, and Book8 joins the sheets behind globals that give their positions.
// Open prepares a translator by calling OpenTranslator and then RestartFile, and Records rewinds
// it and reads record by record, field by field. Describe puts the type in front of the content,
// so a value of the wrong type fails as clearly as a wrong value. The tests on public workbooks
// share one folder, which is filled once, and take their expected cells from xlrd.
std::string Le16(uint32_t v) { return {char(v), char(v >> 8)}; }
// Le16 drops everything above 16 bits, so v can be passed unmasked: 0x12345678 becomes 78 56 34
// 12.
std::string Le32(uint32_t v) { return Le16(v) + Le16(v >> 16); }
std::string Le64(uint64_t v) { return Le32(uint32_t(v)) + Le32(uint32_t(v >> 32)); }
// Copies the bits instead of converting the value: 1.5 is stored as six zero bytes, F8 and 3F.
std::string Dbl(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    return Le64(bits);
}
// The length counts the body without the 4 bytes of type and length, so an empty EOF record is 0A
// 00 00 00. It has 16 bits, which limits a body to 65,535 bytes.
std::string Rec(uint16_t type, const std::string& body) { return Le16(type) + Le16(uint32_t(body.size())) + body; }
// The kind is 5 for the globals and 0x10 for a worksheet. The version word, 0x600 here and 0x500
// in Bof5, tells the two formats apart.
std::string Bof8(uint16_t kind = 5) { return Rec(0x0809, Le16(0x600) + Le16(kind) + std::string(12, '\0')); }
std::string Bof5(uint16_t kind = 5) { return Rec(0x0809, Le16(0x500) + Le16(kind) + std::string(4, '\0')); }
std::string Eof() { return Rec(0x0A, ""); }
// Cells refer to these records by their order in the globals, counted from 0, not by the number
// format inside.
std::string Xf(uint16_t format) { return Rec(0xE0, Le16(0) + Le16(format) + std::string(16, '\0')); }
// The position is the offset of the sheet's BOF record from the start of the stream. The zero
// after the length marks 8-bit characters, and Sheet5 has no such byte.
std::string Sheet8(uint32_t position, const std::string& name) {
    return Rec(0x85, Le32(position) + char(0) + char(0) + char(name.size()) + char(0) + name);
}
std::string Sheet5(uint32_t position, const std::string& name) {
    return Rec(0x85, Le32(position) + char(0) + char(0) + char(name.size()) + name);
}
// The area of the sheet, each end one past the last row or column in use: Dim8(0, 1, 0, 2) covers
// A1:B1. Rows take 32 bits here and 16 in Dim5.
std::string Dim8(uint32_t r0, uint32_t r1, uint16_t c0, uint16_t c1) {
    return Rec(0x0200, Le32(r0) + Le32(r1) + Le16(c0) + Le16(c1) + Le16(0));
}
std::string Dim5(uint16_t r0, uint16_t r1, uint16_t c0, uint16_t c1) {
    return Rec(0x0200, Le16(r0) + Le16(r1) + Le16(c0) + Le16(c1) + Le16(0));
}
// Row and column count from 0 here, while ReadExcelData reports them from 1.
std::string Cell(uint16_t type, uint16_t row, uint16_t column, uint16_t xf, const std::string& rest) {
    return Rec(type, Le16(row) + Le16(column) + Le16(xf) + rest);
}
std::string Label8(uint16_t row, uint16_t column, const std::string& text) {
    return Cell(0x0204, row, column, 0, Le16(uint32_t(text.size())) + char(0) + text);
}
std::string Num(uint16_t row, uint16_t column, double v, uint16_t xf = 0) { return Cell(0x0203, row, column, xf, Dbl(v)); }

// XF 0 general, 1 date (14), 2 time (20), 3 date and time (22).
std::string Formats() { return Xf(0) + Xf(14) + Xf(20) + Xf(22); }

// A BIFF8 workbook in a plain record stream: the globals (extra records before the sheets),
// then the sheets, each a body of records between its BOF and EOF.
std::string Book8(const std::vector<std::pair<std::string, std::string>>& sheets, const std::string& extra = "",
                  const std::string& after = "") {
    // Runs twice. The first call, with no positions, serves to measure the globals, which works
    // because a position takes 4 bytes whatever its value.
    const auto globals = [&](const std::vector<uint32_t>& at) {
        std::string g = Bof8() + Formats() + extra;
        for (size_t i = 0; i < sheets.size(); ++i) g += Sheet8(at.empty() ? 0 : at[i], sheets[i].first);
        return g + after + Eof();
    };
    std::vector<uint32_t> at;
    uint32_t position = uint32_t(globals({}).size());
    for (const auto& sheet : sheets) {
        at.push_back(position);
        // The next sheet starts after this one's BOF, body and EOF. With a body of 100 bytes that
        // is 20 + 100 + 4 = 124 bytes on.
        position += uint32_t(Bof8(0x10).size() + sheet.second.size() + Eof().size());
    }
    std::string book = globals(at);
    for (const auto& sheet : sheets) book += Bof8(0x10) + sheet.second + Eof();
    return book;
}

std::string Ymd(long long day) {
    using namespace std::chrono;
    // Day 1 is January 1 of year 1, hence the day taken off.
    const year_month_day date{sys_days(year(1) / 1 / 1) + days(day - 1)};
    char out[32];
    std::snprintf(out, sizeof out, "%04d-%02u-%02u", int(date.year()), unsigned(date.month()), unsigned(date.day()));
    return out;
}

// A value as "type:content": t text, n number (17 digits), d date, T time (seconds),
// s timestamp (date and seconds); "" when empty.
std::string Describe(const DBData& value) {
    // Must come before the switch, so that an empty value gives "" whatever its data type.
    if (value.IsEmpty()) return "";
    char number[64];
    switch (value.GetDataType()) {
        case kDBNumber:
            // 17 digits tell any two different doubles apart, which is why 0.1 appears as
            // 0.10000000000000001.
            std::snprintf(number, sizeof number, "%.17g", value.GetAsNumber().AsFloat());
            return std::string("n:") + number;
        case kDBDate: return "d:" + Ymd(value.GetAsDate().GetDaysSinceEpoch());
        case kDBTime:
            // Rounds to whole seconds, so a tiny error from the day fraction does not show.
            std::snprintf(number, sizeof number, "%.0f", value.GetAsTime().GetSecsSinceMidnight().AsFloat());
            return std::string("T:") + number;
        case kDBTimeStamp: {
            const DateTime& moment = value.GetAsTimeStamp();
            std::snprintf(number, sizeof number, "%.0f", moment.GetSecsSinceMidnight().AsFloat());
            return "s:" + Ymd(moment.GetDaysSinceEpoch()) + " " + number;
        }
        default: return "t:" + TextOf(value);
    }
}

// The translator keeps a pointer to the profile beside it. Being declared after it, the translator
// is destroyed first, and an Opened must stay where it is once it has been filled.
struct Opened {
    QXExcelProfile profile;
    std::unique_ptr<QXImportExcel> translator;
    bool open = false;
};

// A translator that answers its own choice, and counts the questions.
class Choosing : public QXImportExcel {
public:
    using QXImportExcel::QXImportExcel;
    // Notes the question for the test and gives the prepared answer. Choices count from 1, and 0
    // declines.
    short SpecifyWorksheet(short proposal, bool found) override {
        ++mAsked;
        mProposal = proposal;
        mFound = found;
        return mAnswer < 0 ? proposal : mAnswer;
    }
    // A negative answer accepts whatever is proposed.
    short mAnswer = -1, mProposal = 0;
    bool mFound = false;
    int mAsked = 0;
};

void Open(Opened& out, const UniversalPath& path, bool firstRowIsData = true, short answer = -1) {
    out.profile.SetFirstRowIsData(firstRowIsData);
    auto translator = std::make_unique<Choosing>(&out.profile);
    // Set before the move, because out.translator has the base type, through which mAnswer cannot
    // be reached.
    translator->mAnswer = answer;
    out.translator = std::move(translator);
    // OpenTranslator wants a path it may change, and the callers pass constant or temporary ones.
    UniversalPath copy = path;
    // RestartFile runs only after a successful open, so mLastError still holds the first failure.
    out.open = out.translator->OpenTranslator(copy) && out.translator->RestartFile(true);
}

// Every record, fields described and joined by "|", records by "\n".
std::string Records(QXImportExcel& translator) {
    std::string out;
    DBData value;
    // Rewinding first makes a second call return the same text.
    translator.RestartData();
    while (translator.GetNextRecord()) {
        std::string record;
        // An empty field leaves nothing between its bars, as in "t:d||t:f", and a record without
        // fields becomes an empty line.
        for (bool first = true; translator.GetNextField(&value); first = false) record += (first ? "" : "|") + Describe(value);
        out += record + "\n";
    }
    return out;
}

// The date cases sit where the type or the day changes. The 1900 system counts a February 29 that
// did not exist, so serial 59 is February 28 and 61 is March 1. With a time format, 0.75 is a
// time, but 1.75 contains a day and becomes a timestamp. 39448.999999999 lies about 86
// microseconds before midnight and has to come out as the next day, without a time.
TEST(QXImportExcel, ConvertsEachKindOfCellValue) {
    struct Case {
        const char* what;
        std::string cells;  // row 0, column 0
        std::string value;
        bool date1904 = false;
        // Holds the text result of a formula, which is stored in a record of its own after the
        // formula.
        std::string extra = "";  // record after the cell
    };
    const std::string formula = Le16(0) + Le32(0);  // flags and chain, an empty formula
    // The two low bits of an RK value say how to read it: bit 1 marks an integer, bit 0 a division
    // by 100. So 1234 << 2 | 3 is 1234 / 100 = 12.34, while 0x3FF80000, with both clear, is the
    // upper half of the double 1.5. In a formula's result, a last word of 0xFFFF means that it is
    // not a number, and the first word then selects text, boolean, error or empty text.
    const Case cases[] = {
        {"RK integer 0", Cell(0x027E, 0, 0, 0, Le32(2)), "n:0"},
        {"RK 12.34 exact", Cell(0x027E, 0, 0, 0, Le32(1234u << 2 | 3)), "n:12.34"},
        {"RK double", Cell(0x027E, 0, 0, 0, Le32(0x3FF80000u)), "n:1.5"},
        {"RK negative", Cell(0x027E, 0, 0, 0, Le32(uint32_t(-7) << 2 | 2)), "n:-7"},
        {"RK date hundredths", Cell(0x027E, 0, 0, 1, Le32(3944800u << 2 | 3)), "d:2008-01-01"},
        {"NUMBER -inf", Num(0, 0, -HUGE_VAL), "t:NA"},
        {"NUMBER +inf", Num(0, 0, HUGE_VAL), "t:ERR"},
        {"NUMBER", Num(0, 0, 0.1), "n:0.10000000000000001"},
        {"39448.5 format 14", Num(0, 0, 39448.5, 1), "s:2008-01-01 43200"},
        {"39448 format 14", Num(0, 0, 39448, 1), "d:2008-01-01"},
        {"0.75 format 20", Num(0, 0, 0.75, 2), "T:64800"},
        {"1.75 format 20", Num(0, 0, 1.75, 2), "s:1900-01-01 64800"},
        {"serial 0 in 1900", Num(0, 0, 0, 1), "d:1899-12-31"},
        {"serial 0 in 1904", Num(0, 0, 0, 1), "d:1904-01-01", true},
        {"serial 59 in 1900", Num(0, 0, 59, 1), "d:1900-02-28"},
        {"serial 61 in 1900", Num(0, 0, 61, 1), "d:1900-03-01"},
        {"format 22 whole day", Num(0, 0, 39448, 3), "s:2008-01-01 0"},
        {"rounds to the next day", Num(0, 0, 39448.999999999, 1), "d:2008-01-02"},
        {"date out of range", Num(0, 0, 5e6, 1), "n:5000000"},
        {"formula text", Cell(0x0006, 0, 0, 0, Le16(0) + Le16(0) + Le16(0) + Le16(0xFFFF) + formula), "t:abc",
         false, Rec(0x0207, Le16(3) + char(0) + "abc")},
        {"formula text after SHRFMLA", Cell(0x0006, 0, 0, 0, Le16(0) + Le16(0) + Le16(0) + Le16(0xFFFF) + formula),
         "t:xy", false, Rec(0x04BC, std::string(8, '\0')) + Rec(0x0207, Le16(2) + char(0) + "xy")},
        {"formula text over CONTINUE", Cell(0x0006, 0, 0, 0, Le16(0) + Le16(0) + Le16(0) + Le16(0xFFFF) + formula),
         "t:ab\xc3\xa9", false, Rec(0x0207, Le16(3) + char(0) + "ab") + Rec(0x3C, char(1) + Le16(0xE9))},
        {"formula TRUE", Cell(0x0006, 0, 0, 0, Le16(1) + Le16(1) + Le16(0) + Le16(0xFFFF) + formula), "n:1"},
        {"formula #DIV/0!", Cell(0x0006, 0, 0, 0, Le16(2) + Le16(7) + Le16(0) + Le16(0xFFFF) + formula), "t:#DIV/0!"},
        {"formula empty text", Cell(0x0006, 0, 0, 0, Le16(3) + Le16(0) + Le16(0) + Le16(0xFFFF) + formula), ""},
        {"formula number", Cell(0x0006, 0, 0, 0, Dbl(2.5) + formula), "n:2.5"},
        {"formula 0x00FF", Cell(0x0006, 0, 0, 0, Le16(0) + Le16(0) + Le16(0) + Le16(0x00FF) + formula), ""},
        {"BOOLERR false", Cell(0x0205, 0, 0, 0, std::string("\0\0", 2)), "n:0"},
        {"BOOLERR #N/A", Cell(0x0205, 0, 0, 0, std::string("\x2a\x01", 2)), "t:#N/A"},
        {"BOOLERR unknown error", Cell(0x0205, 0, 0, 0, std::string("\x63\x01", 2)), ""},
        {"LABEL line feed", Label8(0, 0, "a\nb"), "t:a\rb"},
        {"LABEL 16-bit", Cell(0x0204, 0, 0, 0, Le16(2) + char(1) + Le16(0x416) + Le16(0x44F)), "t:\xd0\x96\xd1\x8f"},
        {"BLANK", Cell(0x0201, 0, 0, 0, ""), ""},
    };
    Folder folder;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        // Record 0x22 with the value 1 switches the workbook to the 1904 date system, where serial
        // 0 is January 1, 1904.
        const std::string mode = test.date1904 ? Rec(0x22, Le16(1)) : "";
        Opened opened;
        // The label in the second column shows that reading goes on at the right record after the
        // tested cell and what follows it. It also makes an empty value visible as a field.
        Open(opened, folder.Write("value.bin", Book8({{"S", Dim8(0, 1, 0, 2) + test.cells + test.extra + Label8(0, 1, "end")}}, mode)));
        ASSERT_TRUE(opened.open) << opened.translator->mLastError.Code();
        EXPECT_EQ(Records(*opened.translator), test.value + "|t:end\n");
    }
}

TEST(QXImportExcel, DeliversRunsCellByCell) {
    // MULRK of three pairs in B1:D1, MULBLANK B2:D2 then a label in E2, a MULBLANK whose
    // stored last column lies past its body, and a MULRK without one whole pair.
    const std::string mulrk = Rec(0xBD, Le16(0) + Le16(1) + Le16(0) + Le32(1 << 2 | 2) + Le16(0) + Le32(2 << 2 | 2) + Le16(0) +
                                             Le32(3 << 2 | 2) + Le16(3));
    const std::string mulblank = Rec(0xBE, Le16(1) + Le16(1) + Le16(0) + Le16(0) + Le16(0) + Le16(3));
    // The body has room for one XF index, though the last column claims 200, so one blank cell is
    // expected.
    const std::string longBlank = Rec(0xBE, Le16(2) + Le16(0) + Le16(0) + Le16(200));
    const std::string shortRK = Rec(0xBD, Le16(3) + Le16(0));
    const std::string sheet = Dim8(0, 4, 0, 5) + Label8(0, 0, "a") + mulrk + Label8(0, 4, "e") + mulblank + Label8(1, 4, "x") +
                              longBlank + Label8(2, 1, "y") + shortRK + Label8(3, 0, "z");
    Folder folder;
    Opened opened;
    Open(opened, folder.Write("runs.bin", Book8({{"S", sheet}})));
    ASSERT_TRUE(opened.open);
    // Blank cells become empty fields, as in the second record. The last record has one field,
    // since the short MULRK before its label delivers no cell.
    EXPECT_EQ(Records(*opened.translator), "t:a|n:1|n:2|n:3|t:e\n||||t:x\n|t:y\nt:z\n");
    // Each cell of the runs once, in order, in consecutive columns.
    opened.translator->RestartData();
    std::string cells;
    long row, column;
    while (opened.translator->ReadExcelData(nullptr, row, column)) cells += std::to_string(row) + "," + std::to_string(column) + " ";
    // The blanks of both MULBLANK records are reported as cells of their own. The null value
    // pointer asks for the positions alone.
    EXPECT_EQ(cells, "1,1 1,2 1,3 1,4 1,5 2,2 2,3 2,4 2,5 3,1 3,2 4,1 ");
}

TEST(QXImportExcel, TakesNamesFromTheFirstRowAndTypesFromTwentySixRecords) {
    // The second column has neither a name nor values, which must give an empty name and the type
    // text.
    std::string sheet = Dim8(0, 31, 0, 4) + Label8(0, 0, "Num") + Label8(0, 2, "Mixed") + Label8(0, 3, "Late");
    // Rows 1 to 30 are the data: the third column mixes dates, numbers and one text, the fourth
    // turns from numbers to text late.
    for (uint16_t r = 1; r <= 30; ++r) {
        sheet += Num(r, 0, r);
        if (r == 3) {
            sheet += Label8(r, 2, "text");
        } else {
            // Odd rows get the date format, so row 1 holds serial 1, which is January 1, 1900.
            sheet += Num(r, 2, r, r % 2 ? 1 : 0);
        }
        // The texts start in row 27, one record after the 26 that decide the types, so the column
        // must stay a number.
        sheet += r > 26 ? Label8(r, 3, "later") : Num(r, 3, r);
    }
    Folder folder;
    Opened opened;
    // With false, the first row supplies the names and is left out of the record count.
    Open(opened, folder.Write("names.bin", Book8({{"S", sheet}})), false);
    ASSERT_TRUE(opened.open);
    QXImportExcel& t = *opened.translator;
    std::vector<std::string> names;
    for (const unistring& name : t.mColumnNames) names.push_back(UTF8(name));
    EXPECT_EQ(names, (std::vector<std::string>{"Num", "", "Mixed", "Late"}));
    EXPECT_EQ(t.mRecordCount, 30);
    EXPECT_EQ(t.mColumnTypes, (std::vector<DBDataType>{kDBNumber, kDBText, kDBText, kDBNumber}));
    const std::string records = Records(t);
    // The third column has the type text, yet the value still arrives as the date it is in the
    // cell.
    EXPECT_EQ(records.substr(0, records.find('\n')), "n:1||d:1900-01-01|n:1");
    EXPECT_EQ(std::count(records.begin(), records.end(), '\n'), 30);
    // Without a name row the first row is the first record.
    Opened plain;
    Open(plain, folder.Write("names.bin", Book8({{"S", sheet}})), true);
    ASSERT_TRUE(plain.open);
    EXPECT_EQ(plain.translator->mRecordCount, 31);
    EXPECT_TRUE(plain.translator->mColumnNames.empty());
    const std::string all = Records(*plain.translator);
    // Read as data, the name row gives an empty second field where it has no cell.
    EXPECT_EQ(all.substr(0, all.find('\n')), "t:Num||t:Mixed|t:Late");
}

TEST(QXImportExcel, MergesTheSparseCellsIntoRecords) {
    // Row 2 misses its middle cell, row 3 its trailing cells, row 4 is empty.
    const std::string sheet = Dim8(0, 5, 0, 3) + Label8(0, 0, "a") + Label8(0, 1, "b") + Label8(0, 2, "c") + Label8(1, 0, "d") +
                              Label8(1, 2, "f") + Label8(2, 0, "g") + Label8(4, 1, "k");
    Folder folder;
    Opened opened;
    Open(opened, folder.Write("sparse.bin", Book8({{"S", sheet}})));
    ASSERT_TRUE(opened.open);
    // A gap before a later cell gives an empty field, while a gap at the end of a row makes the
    // record shorter: "t:g" has no bars. The row without cells still counts as a record.
    EXPECT_EQ(Records(*opened.translator), "t:a|t:b|t:c\nt:d||t:f\nt:g\n\n|t:k\n");
    // A second pass reads the same.
    EXPECT_EQ(Records(*opened.translator), "t:a|t:b|t:c\nt:d||t:f\nt:g\n\n|t:k\n");
}

// The choice of worksheet or named range, as the stored profile, the hook and the flags
// decide it.
TEST(QXImportExcel, ChoosesTheWorksheetOrNamedRange) {
    const std::string one = Dim8(0, 1, 0, 1) + Label8(0, 0, "one");
    // "c10" lies in the last row and column of A1:C10 and "out" beyond both, so together they show
    // where the named range ends.
    const std::string two = Dim8(0, 12, 0, 4) + Label8(0, 0, "two") + Label8(9, 2, "c10") + Label8(11, 3, "out");
    const std::string three = Dim8(0, 1, 0, 1) + Label8(0, 0, "three");
    // EXTERNSHEET entry 0: this workbook's sheet 1; the name "Area" over A1:C10 there.
    const std::string externSheet = Rec(0x17, Le16(1) + Le16(0) + Le16(1) + Le16(1));
    const auto nameRecord = [](const std::string& text, uint16_t r0, uint16_t r1, uint16_t c0, uint16_t c1) {
        // A reference to an area: the token, the EXTERNSHEET entry, then the first and last row
        // and column, counted from 0 with both ends included.
        const std::string area = char(0x3B) + Le16(0) + Le16(r0) + Le16(r1) + Le16(c0) + Le16(c1);
        // The lengths of the name and of the formula come first, the texts themselves at the end.
        // The formula is the 11 bytes of the area.
        return Rec(0x18, Le16(0) + char(0) + char(text.size()) + Le16(uint32_t(area.size())) + std::string(8, '\0') + char(0) +
                             text + area);
    };
    // A1:C10, whole rows 1 to 5, whole columns A and B.
    const std::string name = nameRecord("Area", 0, 9, 0, 2) + nameRecord("Rows", 0, 4, 0, 255) + nameRecord("Cols", 0, 0xFFFF, 0, 1);
    Folder folder;
    const UniversalPath three3 = folder.Write("three.xls", Book8({{"Sheet1", one}, {"Sheet2", two}, {"Sheet3", three}}));
    // Sheet3 is now first and another sheet has its old index, so the stored name has to win over
    // the stored index.
    const UniversalPath moved = folder.Write("moved.xls", Book8({{"Sheet3", three}, {"Sheet2", two}, {"Other", one}}));
    const UniversalPath named = folder.Write("named.xls", Book8({{"Sheet1", one}, {"Sheet2", two}}, externSheet, name));
    struct Case {
        const char* what;
        UniversalPath path;
        // Worksheets count from 0, and named ranges from 0x1000.
        uint32_t storedIndex;
        const char* storedName;
        short answer;
        bool noInteraction;
        int error;
        std::string first;  // first record
        // The choice put to the hook is the index plus 1, so stored index 2 is proposed as 3 and
        // 0x1000 as 0x1001. A value of 0 skips the checks on the hook.
        short proposal;
        bool found;
        int64_t records = -1;  // and fields, when given
        int32_t fields = -1;
    };
    // In the lost cases index 1 does exist, but its sheet is not called "Gone". The first sheet is
    // then proposed as not found, or the import fails with 715 if no question may be asked. An
    // empty stored name with index 0 counts as found. The ranges show the cut: rows 1 to 5 reach
    // the fourth column, where the sheet ends, and columns A and B reach row 12.
    const Case cases[] = {
        {"saved by index", three3, 2, "Sheet3", -1, false, 0, "t:three", 3, true},
        {"saved by name after moving", moved, 2, "Sheet3", -1, false, 0, "t:three", 1, true},
        {"saved choice lost", three3, 1, "Gone", -1, false, 0, "t:one", 1, false},
        {"lost without asking", three3, 1, "Gone", -1, true, 715, "", 0, false},
        {"declined", three3, 0, "", 0, false, 1, "", 1, true},
        {"hook picks the second", three3, 0, "", 2, false, 0, "t:two", 1, true},
        {"named range", named, 0x1000, "Area", -1, false, 0, "t:two", 0x1001, true, 10, 3},
        {"whole rows: the sheet's last column", named, 0x1001, "Rows", -1, false, 0, "t:two", 0x1002, true, 5, 4},
        {"whole columns: the sheet's rows", named, 0x1002, "Cols", -1, false, 0, "t:two", 0x1003, true, 12, 2},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        // A new profile for each case, because a successful import writes its choice back into it.
        QXExcelProfile profile;
        profile.SetFirstRowIsData(true);
        profile.SetWorksheetIndex(test.storedIndex);
        profile.SetWorksheetName(ImportTest::FromUTF8(test.storedName));
        Choosing translator(&profile);
        translator.mAnswer = test.answer;
        // With mSetup on, the translator must decide without the hook.
        translator.mSetup = test.noInteraction;
        UniversalPath path = test.path;
        const bool open = translator.OpenTranslator(path) && translator.RestartFile(true);
        EXPECT_EQ(open, test.error == 0);
        EXPECT_EQ(translator.mLastError.Code(), test.error);
        if (test.proposal) {
            EXPECT_EQ(translator.mAsked, 1);
            EXPECT_EQ(translator.mProposal, test.proposal);
            EXPECT_EQ(translator.mFound, test.found);
        }
        // After a refusal there is neither a record nor a source name to check.
        if (!open) continue;
        const std::string records = Records(translator);
        EXPECT_EQ(records.substr(0, records.find('\n')), test.first);
        if (test.records >= 0) {
            EXPECT_EQ(translator.mRecordCount, test.records);
            EXPECT_EQ(translator.mColumnCount, test.fields);
        }
        if (test.storedIndex == 0x1000) {
            // Row 10 has two empty cells before its label, hence the two bars.
            EXPECT_NE(records.find("||t:c10\n"), std::string::npos);
            EXPECT_EQ(records.find("out"), std::string::npos);
            EXPECT_EQ(profile.GetStoredWorksheetIndex(), 0x1000u);
        }
        unistring source;
        translator.GetDataSourceName(source);
        EXPECT_EQ(UTF8(source).substr(0, 1), "[");
        // With several sources the name reads "[file] source", and the part after the bracket must
        // equal the name stored in the profile, for ranges as well as sheets.
        EXPECT_EQ(UTF8(profile.GetWorksheetName()), UTF8(source).substr(UTF8(source).find("] ") + 2));
    }
    // One worksheet: imported without asking, named by its file.
    Opened single;
    Open(single, folder.Write("book.xls", Book8({{"Only", one}})));
    ASSERT_TRUE(single.open);
    // Open makes a Choosing object, which is what allows this cast.
    EXPECT_EQ(static_cast<Choosing&>(*single.translator).mAsked, 0);
    EXPECT_EQ(single.profile.GetStoredWorksheetIndex(), 0u);
    EXPECT_EQ(UTF8(single.profile.GetWorksheetName()), "Only");
    unistring source;
    single.translator->GetDataSourceName(source);
    EXPECT_EQ(UTF8(source), "book.xls");
    Opened second;
    // The answer 2 means the second sheet, as choices count from 1.
    Open(second, three3, true, 2);
    second.translator->GetDataSourceName(source);
    EXPECT_EQ(UTF8(source), "[three.xls] Sheet2");
}

TEST(QXImportExcel, AnEmptyAreaIsRefusedByVersion) {
    Folder folder;
    Opened biff8;
    // The end of the area is one past the last row and column, so an area from 0 to 0 holds no
    // cell.
    Open(biff8, folder.Write("empty8.bin", Book8({{"S", Dim8(0, 0, 0, 0)}})));
    EXPECT_FALSE(biff8.open);
    EXPECT_EQ(biff8.translator->mLastError.Code(), 2009);
    // The same in BIFF5.
    const std::string sheet = Bof5(0x10) + Dim5(0, 0, 0, 0) + Eof();
    // Built once with position 0 to learn the length, then again with the real position, which
    // takes the same 4 bytes.
    std::string globals = Bof5() + Sheet5(0, "S") + Eof();
    globals = Bof5() + Sheet5(uint32_t(globals.size()), "S") + Eof();
    Opened biff5;
    Open(biff5, folder.Write("empty5.bin", globals + sheet));
    EXPECT_FALSE(biff5.open);
    EXPECT_EQ(biff5.translator->mLastError.Code(), 715);
}

// Streams built to loop, to read outside the stream or to make billions of records: each
// opens or fails in bounded time with a bounded area.
TEST(QXImportExcel, HostileStreamsEndBounded) {
    // The flag 4 announces phonetic data, whose size follows. Both sizes reach past the end of the
    // table, so the first text survives and the second is expected to be empty.
    const std::string sstPhonetic = Rec(0xFC, Le32(2) + Le32(2) + Le16(1) + char(4) + Le32(0xFFFF) + "a" +
                                                  Le16(1) + char(4) + Le32(0x8000) + "b");
    // The table claims 2^31 texts but contains one, so its memory must follow what is there and
    // not the count.
    const std::string sstHuge = Rec(0xFC, Le32(0x80000000u) + Le32(0x80000000u) + Le16(3) + char(0) + "abc");
    // The text claims 500 characters, but 3 are in the table and 2 in the CONTINUE record. The
    // expected text is the 5 that exist.
    const std::string sstPastStream = Rec(0xFC, Le32(1) + Le32(1) + Le16(500) + char(0) + "abc") + Rec(0x3C, std::string(1, '\0') + "de");
    struct Case {
        const char* what;
        std::string extra, sheet;
        std::string records;
        int64_t count;
    };
    // The last case asks for more rows and columns than the format can hold, so the area is cut to
    // 65,536 by 256. An index past the table and a MULRK without a whole pair give no value, but
    // the record remains.
    const Case cases[] = {
        {"phonetic size 0xFFFF", sstPhonetic, Dim8(0, 1, 0, 2) + Cell(0xFD, 0, 0, 0, Le32(0)) + Cell(0xFD, 0, 1, 0, Le32(1)),
         "t:a|\n", 1},
        {"SST count of 2^31", sstHuge, Dim8(0, 1, 0, 1) + Cell(0xFD, 0, 0, 0, Le32(0)), "t:abc\n", 1},
        {"CONTINUE chain past the stream", sstPastStream, Dim8(0, 1, 0, 1) + Cell(0xFD, 0, 0, 0, Le32(0)), "t:abcde\n", 1},
        {"LABELSST past the table", sstHuge, Dim8(0, 1, 0, 1) + Cell(0xFD, 0, 0, 0, Le32(99)), "\n", 1},
        {"4-byte MULRK", "", Dim8(0, 1, 0, 2) + Rec(0xBD, Le16(0) + Le16(0)) + Label8(0, 1, "b"), "|t:b\n", 1},
        {"DIMENSIONS of 0xFFFFFFFF rows", "", Dim8(0, 0xFFFFFFFF, 0, 0xFFFF) + Label8(0, 0, "a"), "", 65536},
    };
    Folder folder;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        Opened opened;
        Open(opened, folder.Write("hostile.bin", Book8({{"S", test.sheet}}, test.extra)));
        ASSERT_TRUE(opened.open) << opened.translator->mLastError.Code();
        EXPECT_EQ(opened.translator->mRecordCount, test.count);
        // No table here has more than two texts, whatever its count says.
        EXPECT_LE(opened.translator->mSSTEntries.size(), 2u);
        if (test.count == 1) {
            EXPECT_EQ(Records(*opened.translator), test.records);
        }
        if (test.count > 1) {
            EXPECT_EQ(opened.translator->mColumnCount, 256);
            DBData value;
            // RestartFile leaves the cursor before the first record, so no rewind is needed. One
            // field is enough here, and reading the whole area would take long.
            ASSERT_TRUE(opened.translator->GetNextRecord());
            ASSERT_TRUE(opened.translator->GetNextField(&value));
            EXPECT_EQ(Describe(value), "t:a");
        }
    }
}

// Opened again on another workbook (as choosing another file does), the translator reads
// that workbook's formats and strings, not the first one's.
TEST(QXImportExcel, OpensAnotherWorkbookAfresh) {
    // The extra XF record comes after the four of Formats and so has index 4, which the number
    // cell uses. Both workbooks have the same cells, so the second can read as a date or as
    // "first" only if something was kept from the first.
    const auto book = [](const std::string& text, uint16_t format) {
        const std::string sst = Rec(0xFC, Le32(1) + Le32(1) + Le16(uint32_t(text.size())) + char(0) + text);
        return Book8({{"S", Dim8(0, 1, 0, 2) + Cell(0xFD, 0, 0, 0, Le32(0)) + Num(0, 1, 39448, 4)}}, Xf(format) + sst);
    };
    Folder folder;
    QXExcelProfile profile;
    profile.SetFirstRowIsData(true);
    QXImportExcel translator(&profile);
    UniversalPath first = folder.Write("first.xls", book("first", 14));
    ASSERT_TRUE(translator.OpenTranslator(first) && translator.RestartFile(true));
    EXPECT_EQ(Records(translator), "t:first|d:2008-01-01\n");
    UniversalPath second = folder.Write("second.xls", book("second", 0));
    // With format 0 the same 39448 has to come out as a number.
    ASSERT_TRUE(translator.OpenTranslator(second) && translator.RestartFile(true));
    EXPECT_EQ(Records(translator), "t:second|n:39448\n");
}

TEST(QXImportExcel, AStopDuringRestartCancels) {
    class Stopping : public TaskHandler {
    public:
        // Asks for a stop at the first opportunity.
        bool Continue(Task&) override { return false; }
    };
    Folder folder;
    QXExcelProfile profile;
    QXImportExcel translator(&profile);
    UniversalPath path = folder.Write("stop.bin", Book8({{"S", Dim8(0, 1, 0, 1) + Label8(0, 0, "a")}}));
    // Opened before the handler is put in place, so the stop falls into RestartFile.
    ASSERT_TRUE(translator.OpenTranslator(path));
    Stopping stopping;
    // The handler belongs to the thread, not to the translator, so the earlier one is kept and put
    // back. Otherwise the thread would point to an object that is gone when the test ends.
    TaskHandler* previous = Thread::CurrentThread()->mTaskHandler;
    Thread::CurrentThread()->mTaskHandler = &stopping;
    const bool restarted = translator.RestartFile(true);
    Thread::CurrentThread()->mTaskHandler = previous;
    EXPECT_FALSE(restarted);
    // The same code as when the choice of worksheet is declined.
    EXPECT_EQ(translator.mLastError.Code(), 1);
}

// Workbooks of public writers, read cell by cell, against python3-xlrd.
class PublicWorkbooks : public ::testing::Test {
protected:
    // Runs once for the whole class, since starting the other programs is slow. The tests share
    // the files and should not change them.
    static void SetUpTestSuite() {
        sFolder = new Folder;
        const char* root = std::getenv("QX_SOURCE_DIR");
        ASSERT_NE(root, nullptr) << "QX_SOURCE_DIR is not set (run through ctest)";
        // The script has to import subprocess here, because kRich uses it without importing it.
        // With check=True, a failure of the generator raises an error in the script.
        sFolder->Python(std::string("import subprocess\nsubprocess.run(['") + QX_PYTHON + "', '" + root +
                        "/tools/sheetfixtures/make_workbooks.py', '.', '300', 'xlwt', 'gnumeric-xls'], check=True)\n" +
                        kRich);
    }
    static void TearDownTestSuite() {
        delete sFolder;
        // Cleared so that a repeated run of the suite does not see the old pointer.
        sFolder = nullptr;
    }
    // Extra workbooks: many shared strings across CONTINUE records, number runs, formulas
    // with every kind of result, dates and times in both date systems, non-ASCII and
    // multi-line texts; written by openpyxl and converted by ssconvert.
    static constexpr const char* kRich = R"PY(
import datetime, os, tempfile, openpyxl
for name, epoch in (("rich1900", None), ("rich1904", datetime.datetime(1904, 1, 1))):
    book = openpyxl.Workbook()
    if epoch: book.epoch = epoch
    s = book.active
    s.title = "Rich"
    for i in range(1, 10001): s.cell(row=i, column=1, value="string %d \u00e9\u4e2d" % i)
    for i in range(1, 200):
        for c in range(2, 7): s.cell(row=i, column=c, value=i * c + (c % 2) * 0.01)
    s["H1"] = "=\"ab\"&\"c\""; s["H2"] = "=1=1"; s["H3"] = "=1/0"; s["H4"] = "=2*3"
    s["I1"] = datetime.date(2008, 1, 1); s["I2"] = datetime.datetime(2008, 1, 1, 12, 30); s["I3"] = datetime.time(18, 0)
    s["I1"].number_format = "yyyy-mm-dd"; s["I2"].number_format = "yyyy-mm-dd hh:mm:ss"; s["I3"].number_format = "hh:mm:ss"
    s["J1"] = "two\nlines"; s["J2"] = "\u0416\u044f \u00fc"
    book.save(name + ".xlsx")
    home = tempfile.mkdtemp()
    subprocess.run(["ssconvert", "--export-type=Gnumeric_Excel:excel_biff8", name + ".xlsx", name + ".xls"], check=True,
                   env=dict(os.environ, HOME=home), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
)PY";
    static Folder* sFolder;
};
Folder* PublicWorkbooks::sFolder = nullptr;

// xlrd's cells of the first worksheet in our description, one "row,column value" a line.
const char* kXlrdCells = R"PY(
import sys, xlrd
bk = xlrd.open_workbook(sys.argv[1], logfile=open("/dev/null", "w"))
sh = bk.sheet_by_index(0)
out = []
for r in range(sh.nrows):
    for c in range(sh.ncols):
        t, v = sh.cell_type(r, c), sh.cell_value(r, c)
        if t == xlrd.XL_CELL_TEXT:
            if v == "": continue
            d = "t:" + v.replace("\n", "\r").encode("utf-8").hex()
        elif t == xlrd.XL_CELL_NUMBER: d = "n:%.17g" % v
        elif t == xlrd.XL_CELL_BOOLEAN: d = "n:%d" % v
        elif t == xlrd.XL_CELL_ERROR: d = "t:" + xlrd.error_text_from_code[v].encode("utf-8").hex()
        elif t == xlrd.XL_CELL_DATE:
            dt = xlrd.xldate_as_datetime(v, bk.datemode)
            secs = dt.hour * 3600 + dt.minute * 60 + dt.second
            if v < 1: d = "T:%d" % secs
            elif secs: d = "s:%04d-%02d-%02d %d" % (dt.year, dt.month, dt.day, secs)
            else: d = "d:%04d-%02d-%02d" % (dt.year, dt.month, dt.day)
        else: continue
        out.append("%d,%d %s" % (r, c, d))
print("\n".join(sorted(out)))
)PY";

// Keeps a text on one line of the comparison, even if it contains a line break. The loop variable
// is unsigned, as a negative char would give an index outside the digits.
std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) out += {digits[c >> 4], digits[c & 15]};
    return out;
}

TEST_F(PublicWorkbooks, EveryCellEqualsXlrds) {
    for (const char* name : {"xlwt.xls", "gnumeric-biff7.xls", "gnumeric-biff8.xls", "rich1900.xls", "rich1904.xls"}) {
        SCOPED_TRACE(name);
        // The script takes the file name from sys.argv, which is set here, since it is passed as
        // text and not run as a command.
        const std::string expected = sFolder->Python(std::string("import sys\nsys.argv = ['', '") + name + "']\n" + kXlrdCells);
        // Without this, two empty lists would count as equal.
        ASSERT_GT(expected.size(), 100u);
        Opened opened;
        Open(opened, sFolder->Universal(name));
        ASSERT_TRUE(opened.open) << opened.translator->mLastError.Code();
        QXImportExcel& t = *opened.translator;
        t.RestartData();
        std::vector<std::string> cells;
        DBData value;
        long row, column;
        while (true) {
            // Removes what the cell before left in the value, which is reused for the whole sheet.
            value.Clear(kDBText);
            if (!t.ReadExcelData(&value, row, column)) break;
            std::string d = Describe(value);
            // Blank cells are delivered here but skipped by the xlrd script, so they are left out
            // on this side too.
            if (d.empty()) continue;
            if (d[0] == 't') d = "t:" + Hex(d.substr(2));
            // A whole-day timestamp (a date-and-time format) reads as its date in xlrd's terms.
            if (d[0] == 's' && d.size() > 2 && d.substr(d.size() - 2) == " 0") d = "d:" + d.substr(2, d.size() - 4);
            // The position counts from 1 inside the imported area, and xlrd counts from 0 in the
            // sheet. If the area starts at row index 2, its row 1 becomes 1 - 1 + 2 = 2.
            cells.push_back(std::to_string(row - 1 + t.mFileInfo.mFirstRow) + "," +
                            std::to_string(column - 1 + long(t.mFileInfo.mFirstColumn)) + " " + d);
        }
        // Sorted as text, like the script's output, so "10,0" comes before "2,0" on both sides.
        std::sort(cells.begin(), cells.end());
        std::string ours;
        // The line feed after the last cell matches the one print adds at the end.
        for (const std::string& cell : cells) ours += cell + "\n";
        EXPECT_EQ(ours, expected);
    }
}

}  // namespace
}  // namespace Quarn
