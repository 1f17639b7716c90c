// The workbook globals reader against python3-xlrd on workbooks of public writers, and on
// record streams written byte by byte.
#include "QXImportExport/ImportExcel/ExcelFileParser.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "QXImportExport/tests/ImportTestSupport.h"

namespace Quarn {
namespace {

using ImportTest::Folder;
using ImportTest::UTF8;

// The braces build a string of exactly two characters, so zero bytes survive. Bits above the low
// 16 are dropped, which Le32 relies on: Le32(1000) joins Le16(1000) and Le16(0) into E8 03 00 00.
std::string Le16(uint32_t v) { return {char(v), char(v >> 8)}; }
std::string Le32(uint32_t v) { return Le16(v) + Le16(v >> 16); }
// The length field is taken from the body, so a changed body needs no other edit. It holds 16
// bits, so a body must stay under 65536 bytes.
std::string Rec(uint16_t type, const std::string& body) { return Le16(type) + Le16(uint32_t(body.size())) + body; }
std::string Bof8() { return Rec(0x0809, Le16(0x600) + Le16(5) + std::string(12, '\0')); }
std::string Eof() { return Rec(0x0A, ""); }
// The length byte counts the bytes of the name, so a name here has to be plain 8-bit text of at
// most 255 bytes. Le32 comes first in the sum so that each char is appended to a string rather
// than added as an integer.
std::string Sheet8(uint32_t position, uint8_t kind, const std::string& name) {
    return Rec(0x85, Le32(position) + char(0) + char(kind) + char(name.size()) + char(0) + name);
}
// A NAME record: option flags, then the name (8-bit characters) and a formula whose first
// token and EXTERNSHEET index are given.
std::string Name8(uint16_t flags, const std::string& name, uint8_t token, uint16_t externSheet) {
    // The formula is always 11 bytes: the token, a two-byte index into the EXTERNSHEET entries and
    // eight zero bytes.
    const std::string formula = char(token) + Le16(externSheet) + std::string(8, '\0');
    // The name's own length and the formula's length both precede the text, so a reader finds the
    // formula by skipping the 15 leading bytes and then the name.
    return Rec(0x18, Le16(flags) + char(0) + char(name.size()) + Le16(uint32_t(formula.size())) + std::string(8, '\0') +
                         char(0) + name + formula);
}

// Results of one Parse run. A step that was not reached leaves its Error as constructed, so a test
// checks open, then info, before it relies on sheets.
struct Parsed {
    Error open, info, sheets;
    ExcelFileParser parser;
};

// Runs the parser's steps in order and stops at the first failure of opening or of LoadFileInfo. A
// failure of LoadWorksheetNames is recorded but does not stop the named ranges from being read.
// The results of GetCountryIndex and GetNamedRangeInfo are not kept.
void Parse(Parsed& out, const UniversalPath& path) {
    out.open = out.parser.OpenExcelFile(path);
    if (out.open != 0) return;
    out.info = out.parser.LoadFileInfo();
    if (out.info != 0) return;
    out.parser.GetCountryIndex();
    out.sheets = out.parser.LoadWorksheetNames();
    out.parser.GetNamedRangeInfo();
}

std::vector<std::string> SheetNames(const ExcelFileParser& parser) {
    std::vector<std::string> names;
    // Bounded by the count and by the vector, so a count larger than the vector shows up as a list
    // that differs from the expected one, not as a read past the end.
    for (uint16_t i = 0; i < parser.mFileInfo.mSheetCount && i < parser.mSheets.size(); ++i)
        names.push_back(UTF8(parser.mSheets[i].mName));
    return names;
}

TEST(ExcelFileParser, ReadsGlobalsWrittenByteByByte) {
    struct Case {
        const char* what;
        std::string globals;
        int info, sheets;
        std::vector<std::string> names;
        bool date1904 = false;
    };
    // The first case is used again after the loop as cases[0], so it must stay first. "no BOF" is
    // three bytes, less than one record header. In "BOUNDSHEET cut short" the five-byte body ends
    // before the name length, and the sheet is expected to be skipped. In the last case the length
    // byte says 200 with three bytes left, and the name is expected to be clipped to "Cut".
    const Case cases[] = {
        {"chart between worksheets", Bof8() + Sheet8(1000, 0, "Sheet1") + Sheet8(2000, 2, "Chart") + Sheet8(3000, 0, "Sheet3") + Eof(),
         0, 0, {"Sheet1", "Sheet3"}},
        {"no BOUNDSHEET", Bof8() + Eof(), 0, 715, {}},
        {"BIFF3", Rec(0x0209, Le16(0) + Le16(0x10)) + Eof(), 730, 0, {}},
        {"encrypted", Bof8() + Rec(0x2F, Le16(0)) + Sheet8(0, 0, "S") + Eof(), 2023, 0, {}},
        {"1904 dates", Bof8() + Rec(0x22, Le16(1)) + Sheet8(0, 0, "S") + Eof(), 0, 0, {"S"}, true},
        {"1900 dates", Bof8() + Rec(0x22, Le16(0)) + Sheet8(0, 0, "S") + Eof(), 0, 0, {"S"}},
        {"no BOF", Eof().substr(0, 3), 700, 0, {}},
        {"BOUNDSHEET cut short", Bof8() + Rec(0x85, Le32(7) + char(0)) + Sheet8(9, 0, "Whole") + Eof(), 0, 0, {"Whole"}},
        {"name longer than its record", Bof8() + Rec(0x85, Le32(7) + char(0) + char(0) + char(200) + char(0) + "Cut") + Eof(), 0, 0,
         {"Cut"}},
    };
    Folder folder;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        Parsed parsed;
        // The same file name is overwritten for each case, while Parsed is new each time, so no
        // parser state carries over.
        Parse(parsed, folder.Write("globals.bin", test.globals));
        ASSERT_EQ(parsed.open, 0);
        EXPECT_EQ(parsed.info.Code(), test.info);
        EXPECT_EQ(parsed.parser.mFileInfo.mEncrypted, test.info == 2023);
        // Parse returned before it read the sheets, so the remaining fields hold nothing to
        // compare.
        if (test.info) continue;
        EXPECT_EQ(parsed.sheets.Code(), test.sheets);
        EXPECT_EQ(SheetNames(parsed.parser), test.names);
        EXPECT_EQ(parsed.parser.mFileInfo.mDate1904, test.date1904);
    }
    // Checks that leaving out the chart leaves no gap: entry 1 is Sheet3 at 3000, not the chart at
    // 2000.
    Parsed chart;
    Parse(chart, folder.Write("chart.bin", cases[0].globals));
    ASSERT_GE(chart.parser.mSheets.size(), 2u);
    EXPECT_EQ(chart.parser.mSheets[0].mPosition, 1000u);
    EXPECT_EQ(chart.parser.mSheets[1].mPosition, 3000u);
}

TEST(ExcelFileParser, DecidesDatesFromFormatStrings) {
    struct Case {
        const char* format;
        uint8_t kind;
    };
    // The kinds combine like bits, 1 for a date and 2 for a time, so a format with both gives 3.
    // "mm" alone is a month and gives 1, but after "hh:" it means minutes and adds no date. The
    // "d" in "[Red]" must not count as a day.
    const Case cases[] = {{"hh:mm", 2}, {"dd/mm/yyyy hh:mm", 3}, {"mm", 1}, {"#,##0.00", 0}, {"[Red]0.00", 0}, {"General", 0}};
    std::string globals = Bof8();
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string text = cases[i].format;
        // Format indexes follow the table from 164, so the second row, "dd/mm/yyyy hh:mm", gets
        // the 165 that the first XF below refers to. Reordering the rows changes the kind expected
        // of that XF.
        globals += Rec(0x1E, Le16(uint32_t(164 + i)) + Le16(uint32_t(text.size())) + char(0) + text);
    }
    globals += Rec(0xE0, Le16(0) + Le16(165) + std::string(16, '\0'));  // dd/mm/yyyy hh:mm
    // No FORMAT record in this stream has index 14, so the XF keeps kind 0.
    globals += Rec(0xE0, Le16(0) + Le16(14) + std::string(16, '\0'));   // built in: left as a number here
    globals += Sheet8(0, 0, "S") + Eof();
    Folder folder;
    Parsed parsed;
    Parse(parsed, folder.Write("formats.bin", globals));
    ASSERT_EQ(parsed.info, 0);
    ASSERT_EQ(parsed.parser.mFormats.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(parsed.parser.mFormats[i].mFormatIndex, 164 + i);
        EXPECT_EQ(parsed.parser.mFormats[i].mKind, cases[i].kind) << cases[i].format;
    }
    ASSERT_EQ(parsed.parser.mXFs.size(), 2u);
    EXPECT_EQ(parsed.parser.mXFs[0].mKind, 3);
    EXPECT_EQ(parsed.parser.mXFs[1].mKind, 0);
}

TEST(ExcelFileParser, TellsNamedRangesFromOtherNames) {
    // EXTERNSHEET: entry 0 this workbook's sheet 1, entry 1 another workbook's sheet 0.
    const std::string externSheet = Rec(0x17, Le16(2) + Le16(0) + Le16(1) + Le16(1) + Le16(1) + Le16(0) + Le16(0));
    // Each name after "Range" differs from it in one respect: an option flag, the token, an entry
    // for another workbook, or index 7 in a table of two entries.
    const std::string globals = Bof8() + Sheet8(0, 0, "A") + Sheet8(0, 0, "B") + externSheet + Name8(0, "Range", 0x3B, 0) +
                                Name8(0x01, "Hidden", 0x3B, 0) + Name8(0, "Other", 0x3A, 0) + Name8(0, "Elsewhere", 0x3B, 1) +
                                Name8(0, "Outside", 0x3B, 7) + Eof();
    Folder folder;
    Parsed parsed;
    Parse(parsed, folder.Write("names.bin", globals));
    ASSERT_EQ(parsed.sheets, 0);
    const auto& names = parsed.parser.mNameRecords;
    ASSERT_EQ(names.size(), 5u);
    const bool ranges[] = {true, false, false, false, false};
    // The sheet is resolved separately from the range flag. "Hidden" and "Other" still give sheet
    // 1 although they are not ranges, while an entry of another workbook or one outside the table
    // gives -1.
    const int16_t firsts[] = {1, 1, 1, -1, -1};
    const char* texts[] = {"Range", "Hidden", "Other", "Elsewhere", "Outside"};
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(UTF8(names[i].mName), texts[i]);
        EXPECT_EQ(names[i].mRangeFlag, ranges[i]) << texts[i];
        EXPECT_EQ(names[i].mFirstSheet, firsts[i]) << texts[i];
    }
    // The range count covers the usable names, the name count every NAME record.
    EXPECT_EQ(parsed.parser.mFileInfo.mRangeNameCount, 1);
    EXPECT_EQ(parsed.parser.mFileInfo.mNameCount, 5);
    EXPECT_GT(names[0].mRecordPosition, 0u);
}

TEST(ExcelFileParser, ReadsBIFF4SheetsAndByteStringsInTheirCodePage) {
    Folder folder;
    // BIFF4 workbook: two sheets, named from body offset 2, placed at the BOFs that follow.
    const std::string sheet4 = Rec(0x85, Le16(0) + char(2) + "S1") + Rec(0x85, Le16(0) + char(2) + "S2");
    const std::string head = Rec(0x0409, Le16(0) + Le16(0x100)) + sheet4 + Eof();
    const std::string sheet = Rec(0x0409, Le16(0) + Le16(0x10)) + Eof();
    Parsed biff4;
    Parse(biff4, folder.Write("book4.bin", head + sheet + sheet));
    ASSERT_EQ(biff4.sheets, 0);
    EXPECT_EQ(biff4.parser.mFileInfo.mBIFFVersion, 4);
    EXPECT_EQ(SheetNames(biff4.parser), (std::vector<std::string>{"S1", "S2"}));
    // The BOUNDSHEET records here hold no position. The head is 8 + 9 + 9 + 4 = 30 bytes and a
    // sheet is 12, so the sheets are expected at 30 and 42.
    EXPECT_EQ(biff4.parser.mSheets[0].mPosition, head.size());
    EXPECT_EQ(biff4.parser.mSheets[1].mPosition, head.size() + sheet.size());
    // A second call, after the one in Parse, on a workbook without names must also succeed.
    EXPECT_EQ(biff4.parser.GetNamedRangeInfo(), 0);
    // BIFF7: CODEPAGE 1251 and a sheet name in it.
    const std::string bof7 = Rec(0x0809, Le16(0x500) + Le16(5) + std::string(4, '\0'));
    const std::string name7 = "\xcf\xf0\xe8";  // "При" in Windows-1251
    // Written out by hand because Sheet8 puts an option byte between the length and the name,
    // which this version's record does not have.
    const std::string book7 = bof7 + Rec(0x42, Le16(1251)) + Rec(0x85, Le32(0) + char(0) + char(0) + char(3) + name7) + Eof();
    Parsed parsed;
    Parse(parsed, folder.Write("book7.bin", book7));
    ASSERT_EQ(parsed.sheets, 0);
    EXPECT_EQ(SheetNames(parsed.parser), std::vector<std::string>{"При"});
}

// Sheet names, date system and defined names (text, whether a usable area, its sheet) as
// xlrd reads them, in record order.
TEST(ExcelFileParser, ReadsWorkbooksOfPublicWritersLikeXlrd) {
    Folder folder;
    // The script prints one line per book, sheet or name. Texts are hex so that spaces and
    // accented letters survive the word-by-word reading below. The script must not contain a
    // closing parenthesis directly followed by a double quote, which would end the raw string.
    const std::string out = folder.Python(R"(
import openpyxl, subprocess, tempfile, os, xlrd, xlwt
from openpyxl.workbook.defined_name import DefinedName
b = openpyxl.Workbook()
s = b.active; s.title = "Data"; s.append([1, 2])
b.create_sheet("café €").append(["x"])
b.create_sheet("Third").append(["y"])
for name, text in (("Area", "Data!$A$1:$B$2"), ("Rows", "'café €'!$1:$3"), ("Cols", "Third!$A:$B"),
                   ("Other", "[1]Sheet1!$A$1:$B$2")):
    b.defined_names.append(DefinedName(name, attr_text=text))
b.defined_names.append(DefinedName("Hidden", attr_text="Data!$A$1:$A$2", hidden=True))
b.save("names.xlsx")
with tempfile.TemporaryDirectory() as home:
    for t, n in (("excel_biff8", "gnumeric-biff8.xls"), ("excel_biff7", "gnumeric-biff7.xls")):
        subprocess.run(["ssconvert", "--export-type=Gnumeric_Excel:" + t, "names.xlsx", n], check=True,
                       env=dict(os.environ, HOME=home), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
w = xlwt.Workbook()
w.add_sheet("Première").write(0, 0, 1)
w.add_sheet("Zweite €").write(0, 0, 2)
w.save("xlwt.xls")
for n in ("xlwt.xls", "gnumeric-biff8.xls", "gnumeric-biff7.xls"):
    bk = xlrd.open_workbook(n, logfile=open(os.devnull, "w"))
    print("book", n, bk.datemode)
    for s in bk.sheet_names(): print("sheet", s.encode().hex())
    for nm in bk.name_obj_list:
        # A plain name whose formula xlrd reads as one reference to one sheet of this book.
        sheet, r = -1, nm.result
        if nm.option_flags == 0 and r is not None and r.kind in (xlrd.formula.oREF, xlrd.formula.oREL) and len(r.value) == 1:
            lo, hi = r.value[0].coords[0:2]
            if 0 <= lo and hi == lo + 1: sheet = lo
        print("name", "-" if nm.builtin else nm.name.encode().hex(), sheet)
)");
    std::istringstream lines(out);
    std::string kind, a, b;
    std::vector<std::string> sheets;
    struct Name {
        std::string text;
        int sheet;
    };
    std::vector<Name> names;
    std::string book;
    int datemode = 0;
    // Compares the lines gathered for one book with our parser. A failed ASSERT leaves just this
    // lambda, so the books after it are still checked.
    auto check = [&] {
        // No book has been gathered yet when the first "book" line arrives.
        if (book.empty()) return;
        SCOPED_TRACE(book);
        Parsed parsed;
        Parse(parsed, folder.Universal(book));
        ASSERT_EQ(parsed.sheets, 0);
        EXPECT_EQ(SheetNames(parsed.parser), sheets);
        EXPECT_EQ(parsed.parser.mFileInfo.mDate1904, datemode == 1);
        const auto& ours = parsed.parser.mNameRecords;
        ASSERT_EQ(ours.size(), names.size());
        const bool biff8 = parsed.parser.mFileInfo.mBOFVersion >= 0x600;
        for (size_t i = 0; i < names.size(); ++i) {
            // Built-in names are stored as one code; xlrd spells them out.
            if (names[i].text != "-") {
                EXPECT_EQ(UTF8(ours[i].mName), names[i].text);
            }
            EXPECT_EQ(ours[i].mRangeFlag, names[i].sheet >= 0) << names[i].text;
            // The range flag is compared for every version, the sheet index only from version
            // 0x600 on.
            if (biff8 && ours[i].mRangeFlag) {
                EXPECT_EQ(ours[i].mFirstSheet, names[i].sheet) << names[i].text;
            }
        }
    };
    while (lines >> kind >> a) {
        if (kind == "book") {
            // The next "book" line is what ends a book, so the check runs before datemode, the
            // name and the lists are overwritten.
            check();
            lines >> datemode;
            book = a, sheets.clear(), names.clear();
        } else if (kind == "sheet") {
            sheets.push_back(ImportTest::Unhex(a));
        } else {
            int sheet;
            lines >> sheet;
            // A dash is not a hex digit, so the mark for a built-in name cannot be confused with
            // an encoded one.
            names.push_back({a == "-" ? a : ImportTest::Unhex(a), sheet});
        }
    }
    // The last book has no "book" line after it to trigger its check.
    check();
}

}  // namespace
}  // namespace Quarn
