// Zipped-XML workbook import: workbooks of public writers read field by field against
// openpyxl, value conversion and column votes as tables, the choice of worksheet or named
// range, the package reader's sheets, ranges and lock, and the binary import of the same
// workbooks converted by ssconvert giving the same records.
#include "QXImportExport/ImportExcel2007/QXImportExcel2007.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>

#include "OOXML-Xerces/tests/PartTestSupport.h"
#include "OOXML/xl/reader/ExcelLock.h"
#include "QXImportExport/ImportExcel/QXImportExcel.h"
#include "QXImportExport/tests/ImportTestSupport.h"
#include "QXScript/Profiles/QXExcelProfile.h"
#include "Support/Numbers/DateTime.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Runtime/Task.h"

namespace Quarn {
namespace {

using ImportTest::FromUTF8;
using ImportTest::UTF8;
using CellInfo = ooxml::RangeParser::CellInfo;

// 1904-01-01 in the day count of GetDaysSinceEpoch, the day 0 of a workbook in the 1904 system.
constexpr long long kDay1904 = 695056;

// A value in the reference's line form: E empty, T text in hex, N number, S seconds since
// the workbook's day 0 (1899-12-30 in the 1900 system, which is serial 0 from March 1900 on).
std::string LineOf(const DBData& value, bool epoch1904) {
    const DBDataType type = value.GetDataType();
    char buffer[64];
    // Empty text and an empty cell both give E, because the reference script does not tell them
    // apart either.
    if (type == kDBText) {
        const std::string text = ImportTest::TextOf(value);
        return text.empty() ? "E" : "T " + PartTest::Hex(text);
    }
    if (type == kDBNumber) {
        // Seventeen significant digits tell any two doubles apart, and the script prints with the
        // same format, so equal lines mean equal numbers.
        std::snprintf(buffer, sizeof buffer, "N %.17g", value.GetAsNumber().AsFloat());
        return buffer;
    }
    const DateTime& when = value.GetAsDateType(type);
    long long days = 0;
    // 1462 days lie between 1899-12-30 and 1904-01-01. For 2020-01-01 the difference to kDay1904
    // is 42369, and adding 1462 gives 43831, its serial in the 1900 system. A pure time has no day
    // part and stays at 0.
    if (type != kDBTime) days = when.GetDaysSinceEpoch() - kDay1904 + (epoch1904 ? 0 : 1462);
    // Adding 0.5 before the cast rounds to the nearest second, as the script's round does closely
    // enough for fractions such as 0.75.
    const long long seconds = days * 86400 + static_cast<long long>(when.GetSecsSinceMidnight().AsFloat() + 0.5);
    std::snprintf(buffer, sizeof buffer, "S %lld", seconds);
    return buffer;
}

// openpyxl's reading of a rectangle of a sheet (0s: the sheet's used area), a line a cell
// and "R" after every row.
const char* const kReference = R"(import sys, datetime, openpyxl
from openpyxl.utils.datetime import to_excel
book = openpyxl.load_workbook(sys.argv[1])
sheet = book[sys.argv[2]]
r1, c1, r2, c2 = [int(a) for a in sys.argv[3:7]]
r1 = r1 or sheet.min_row; c1 = c1 or sheet.min_column; r2 = r2 or sheet.max_row; c2 = c2 or sheet.max_column
def line(v):
    if v is None: return "E"
    if isinstance(v, bool): return "N %d" % int(v)
    if isinstance(v, (int, float)): return "N %.17g" % v
    if isinstance(v, str): return "T " + v.encode().hex() if v else "E"
    return "S %d" % round(to_excel(v, book.epoch) * 86400)
print(int(book.epoch.year == 1904))
for row in sheet.iter_rows(min_row=r1, max_row=r2, min_col=c1, max_col=c2, values_only=True):
    for v in row: print(line(v))
    print("R")
)";

// Runs the script and returns its output: a first line of 1 or 0 for the 1904 system, then the
// cells. A bound left at 0 is replaced in the script by the edge of the sheet's used area.
std::string Reference(const std::string& book, const std::string& sheet, int r1 = 0, int c1 = 0, int r2 = 0,
                      int c2 = 0) {
    // Both statics live until the program ends, so the script is written once; the folder is
    // declared first because the script's path is made in it.
    static PartTest::Folder scripts;
    static const std::string script = scripts.Write("reference.py", kReference);
    // Book and sheet go into single quotes on the command line, so neither may contain a single
    // quote.
    return PartTest::Run("/usr/bin/python3 -W ignore " + script + " '" + book + "' '" + sheet + "' " +
                         std::to_string(r1) + " " + std::to_string(c1) + " " + std::to_string(r2) + " " +
                         std::to_string(c2));
}

// The workbooks made once for the program: the public writers' fixtures, an openpyxl
// workbook with a chart sheet and defined names on a sheet using rows 3 to 40, a 1904
// workbook, and the openpyxl fixture repacked to a pipe (so with data descriptors).
struct Books {
    // Declared before paths because the constructor makes the workbooks inside it, and it must
    // last as long as the paths are handed out.
    PartTest::Folder folder;
    std::map<std::string, std::string> paths;
    Books() {
        const std::string dir = folder.Path("books");
        const std::string make = "/usr/bin/python3 " + PartTest::SourceDir() +
                                 "/tools/sheetfixtures/make_workbooks.py " + dir + " 60 openpyxl xlsxwriter gnumeric";
        // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a constructor.
        // After a failure the paths are still filled in, and the tests that open them fail in
        // turn.
        EXPECT_EQ(std::system(make.c_str()), 0);
        // Order matters in this script. Cols is defined before Top, so they are named ranges 0 and
        // 1, which later tests rely on. names-plain is saved before the chart sheet is added and
        // names after it. Pipe offers write and flush but neither tell nor seek, so zipfile cannot
        // go back to patch its local headers and appends the sizes after the data.
        const std::string more = folder.Write("more.py", R"(import sys, os, datetime, zipfile, openpyxl
from openpyxl.utils.datetime import CALENDAR_MAC_1904
from openpyxl.workbook.defined_name import DefinedName
d = sys.argv[1]
b = openpyxl.Workbook(); s = b.active; s.title = "Data"
for r in range(3, 41):
    s.cell(r, 1, r); s.cell(r, 2, "row %d" % r); s.cell(r, 3, r * 1.5)
    s.cell(r, 4, datetime.datetime(2021, 3, 1, 6, 30) + datetime.timedelta(days=r)); s.cell(r, 5, r % 3 == 0)
b.create_sheet("Second").append(["only", "one", "row"])
b.create_sheet("Empty")
b.defined_names.append(DefinedName("Cols", attr_text="'Data'!$B:$D"))
b.defined_names.append(DefinedName("Top", attr_text="Second!$A$1:$B$1"))
# openpyxl cannot read back a chart sheet it wrote: the reference reads the book without.
b.save(os.path.join(d, "names-plain.xlsx"))
b.create_chartsheet("Chart", 1)
b.save(os.path.join(d, "names.xlsx"))
e = openpyxl.Workbook(); e.epoch = CALENDAR_MAC_1904; s = e.active; s.title = "Mac"
for r in range(1, 30): s.append([datetime.date(1904, 1, 1) + datetime.timedelta(days=r * 37), datetime.time(r % 24, 15), r])
e.save(os.path.join(d, "epoch1904.xlsx"))
with open(os.path.join(d, "openpyxl.xlsx"), "rb") as f, zipfile.ZipFile(f) as z:
    class Pipe:
        def __init__(self, out): self.out = out
        def write(self, b): return self.out.write(b)
        def flush(self): self.out.flush()
    with open(os.path.join(d, "piped.xlsx"), "wb") as raw, zipfile.ZipFile(Pipe(raw), "w", zipfile.ZIP_DEFLATED) as o:
        for i in z.infolist(): o.writestr(i.filename, z.read(i.filename))
)");
        EXPECT_EQ(std::system(("/usr/bin/python3 -W ignore " + more + " " + dir).c_str()), 0);
        // Each key must equal the file name without its ending, because the path is built from it.
        for (const char* name : {"openpyxl", "xlsxwriter", "xlsxwriter-constant", "gnumeric", "names", "names-plain", "epoch1904",
                                 "piped"})
            paths[name] = dir + "/" + name + ".xlsx";
    }
};

// Built at the first call and shared afterwards, so tests that make their own packages do not wait
// for the Python scripts.
const Books& Fixtures() {
    static Books books;
    return books;
}

// A path that cannot be set is recorded as a failure, but the path is returned all the same and
// the caller goes on.
UniversalPath PathOf(const std::string& posix) {
    UniversalPath path;
    EXPECT_TRUE(path.SetCommandLineFormat(FromUTF8(posix)));
    return path;
}

// Pairs a profile with its translator for one opening. The saved choice has to be put into the
// profile before Open, because OpenTranslator reads it there.
struct Import {
    explicit Import(bool firstRowIsData = true) : translator(&profile) {
        profile.SetFirstRowIsData(firstRowIsData);
        translator.mSetup = true;  // no interaction unless a test asks for it
    }
    bool Open(const std::string& posix) {
        UniversalPath path = PathOf(posix);
        // Both steps are needed before records can be read: the first chooses the source, the
        // second rewinds it and loads the column names and types. If the first fails, the second
        // is skipped and its error code stands.
        return translator.OpenTranslator(path) && translator.RestartFile(true);
    }
    // Every field in the reference's line form, "R" after every record.
    std::string Lines(bool epoch1904) {
        // The leading epoch line mirrors the first line the script prints, so the two outputs can
        // be compared whole.
        std::string out = std::to_string(int(epoch1904)) + "\n";
        DBData value;
        // Reads to the end of the source; a second call would need RestartFile first to get any
        // records.
        while (translator.GetNextRecord()) {
            while (translator.GetNextField(&value)) out += LineOf(value, epoch1904) + "\n";
            out += "R\n";
        }
        return out;
    }
    int Error() const { return int(translator.mLastError); }
    // Must stay above translator: members are initialised in this order and the translator takes
    // the profile's address. Destruction runs the other way, so the translator goes first.
    QXExcel2007Profile profile;
    QXImportExcel2007 translator;
};

// Nothing is saved in the profile and asking is off, so the first worksheet is taken and its name
// written back, which then tells the script which sheet to read.
TEST(XlsxImport, PublicWritersWorkbooksReadAsOpenpyxlReadsThem) {
    for (const char* name : {"openpyxl", "xlsxwriter", "xlsxwriter-constant", "gnumeric", "piped", "epoch1904"}) {
        SCOPED_TRACE(name);
        const std::string book = Fixtures().paths.at(name);
        Import import;
        ASSERT_TRUE(import.Open(book)) << import.Error();
        // The first worksheet; the converter names its sheet after its source file.
        const std::string sheet = UTF8(import.profile.GetWorksheetName());
        // For gnumeric the name is compared with itself and passes whatever it is.
        EXPECT_EQ(sheet, std::string(name) == "epoch1904" ? "Mac" : std::string(name) == "gnumeric" ? sheet : "Data");
        const std::string expected = Reference(book, sheet);
        // Checked before expected[0] is read below; a script that printed nothing would leave no
        // epoch digit.
        ASSERT_FALSE(expected.empty());
        // The epoch digit is taken from the reference, so the first line agrees by construction;
        // the cells below it are what is compared.
        EXPECT_EQ(import.Lines(expected[0] == '1'), expected);
    }
}

TEST(XlsxImport, WholeColumnNamedRangeTakesTheSheetsRows) {
    const std::string book = Fixtures().paths.at("names-plain");
    Import import;
    import.profile.SetWorksheetName(FromUTF8("Cols"));
    import.profile.SetWorksheetIndex(QXExcelProfile::kNamedRange | 1);
    // The saved code 0x1001 leads to named range 0, which is Cols, the columns B to D without row
    // bounds.
    ASSERT_TRUE(import.Open(book)) << import.Error();
    // The sheet uses rows 3 to 40, and 40 - 3 + 1 = 38: the rows come from the sheet because the
    // range gives none.
    EXPECT_EQ(import.translator.mRecordCount, 38);
    EXPECT_EQ(import.translator.mColumnCount, 3);
    // Columns 2 to 4 are B to D, and the rows are given outright, so the reference covers the same
    // rectangle as the range.
    EXPECT_EQ(import.Lines(false), Reference(book, "Data", 3, 2, 40, 4));
    unistring name;
    import.translator.GetDataSourceName(name);
    // The workbook has three worksheets, so the file name is put in brackets and the name of the
    // range follows.
    EXPECT_EQ(UTF8(name), "[names-plain.xlsx] Cols");
}

// A package zipped by Python of a workbook part, its relationships, a styles part whose
// cell formats 1 to 3 are a date, a time and a timestamp, and the worksheets given.
std::string Package(const PartTest::Folder& folder, const std::string& name,
                    const std::vector<std::pair<std::string, std::string>>& sheets, const std::string& names = "") {
    const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    // Sheet names and the names argument are pasted into the XML as they are, so they must be
    // given already escaped.
    std::string book = "<workbook xmlns:r=\"" + rel + "\"><sheets>";
    std::string rels = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    std::vector<std::pair<std::string, std::string>> members;
    for (size_t i = 0; i < sheets.size(); ++i) {
        // One number ties the three places together: sheet 1 has the relationship rId1, which
        // points at worksheets/sheet1.xml.
        const std::string id = std::to_string(i + 1);
        book += "<sheet name=\"" + sheets[i].first + "\" sheetId=\"" + id + "\" r:id=\"rId" + id + "\"/>";
        rels += "<Relationship Id=\"rId" + id + "\" Type=\"" + rel + "/worksheet\" Target=\"worksheets/sheet" + id +
                ".xml\"/>";
        members.push_back({"xl/worksheets/sheet" + id + ".xml",
                           "<worksheet><sheetData>" + sheets[i].second + "</sheetData></worksheet>"});
    }
    book += "</sheets>" + names + "</workbook>";
    members.push_back({"xl/workbook.xml", book});
    members.push_back({"xl/_rels/workbook.xml.rels", rels + "</Relationships>"});
    // The position of a format in this list is what a cell's s attribute refers to, so the order
    // must agree with the style numbers chosen in Rows.
    members.push_back({"xl/styles.xml",
                       "<styleSheet><cellXfs count=\"4\"><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/>"
                       "<xf numFmtId=\"21\"/><xf numFmtId=\"22\"/></cellXfs></styleSheet>"});
    return PartTest::Zip(folder, name, members);
}

// Rows of cells, each "n:VALUE" a number, "s:TEXT" an inline string, "d:" "t:" "ts:" a
// date, time or timestamp serial, "b:" a boolean, "" nothing.
std::string Rows(const std::vector<std::vector<std::string>>& rows) {
    std::string out;
    for (size_t r = 0; r < rows.size(); ++r) {
        // Row numbers in the XML count from 1, while the vector counts from 0.
        out += "<row r=\"" + std::to_string(r + 1) + "\">";
        for (size_t c = 0; c < rows[r].size(); ++c) {
            const std::string& cell = rows[r][c];
            // The cell is left out entirely, so a reader can see the gap just from the column
            // letter of the next cell.
            if (cell.empty()) continue;
            // One letter is used per column, so a row may have at most 26 cells, A to Z.
            const std::string ref = std::string(1, char('A' + c)) + std::to_string(r + 1);
            const size_t colon = cell.find(':');
            // The split is at the first colon, so a value may contain further ones: "s:a:b" is the
            // text a:b. The value is not escaped.
            const std::string kind = cell.substr(0, colon), value = cell.substr(colon + 1);
            if (kind == "s")
                out += "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + value + "</t></is></c>";
            else if (kind == "b")
                out += "<c r=\"" + ref + "\" t=\"b\"><v>" + value + "</v></c>";
            else {
                // Any other kind, n included, falls to style 0 and is written as a plain number.
                const std::string style = kind == "d" ? "1" : kind == "t" ? "2" : kind == "ts" ? "3" : "0";
                out += "<c r=\"" + ref + "\" s=\"" + style + "\"><v>" + value + "</v></c>";
            }
        }
        out += "</row>";
    }
    return out;
}

TEST(XlsxImport, ColumnTypesAreVotedOverTheFirstRows) {
    PartTest::Folder folder;
    // Ten numbers against ten texts give text, so a tie does not make a number, while eleven
    // against ten do. With 25 empty cells ahead of five numbers the column is still text: the
    // numbers come too late to be counted, and a column without votes falls back to text.
    struct Case {
        const char* name;
        int numbers, texts, leadingEmpty;
        DBDataType expected;
    } cases[] = {
        {"ten each", 10, 10, 0, kDBText},
        {"one number more", 11, 10, 0, kDBNumber},
        {"empty first rows", 5, 0, 25, kDBText},
        {"dates", 0, 0, 0, kDBDate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<std::string>> rows;
        // The second column holds a number in every row. It keeps rows with an empty first cell
        // from having no cells at all, and its own type must come out the same in all the cases.
        for (int i = 0; i < c.leadingEmpty; ++i) rows.push_back({"", "n:1"});
        for (int i = 0; i < c.numbers; ++i) rows.push_back({"n:" + std::to_string(i), "n:1"});
        for (int i = 0; i < c.texts; ++i) rows.push_back({"s:word", "n:1"});
        // The date case has no counts of its own and is recognised by its expected type; it gets
        // five date serials.
        if (c.expected == kDBDate)
            for (int i = 0; i < 5; ++i) rows.push_back({"d:43831", "n:1"});
        Import import;
        ASSERT_TRUE(import.Open(Package(folder, "votes.xlsx", {{"S", Rows(rows)}}))) << import.Error();
        // Fatal, so that the types are not asked for when a column is missing.
        ASSERT_EQ(import.translator.mColumnTypes.size(), 2u);
        EXPECT_EQ(import.translator.GetColumnDataType(0), c.expected);
        EXPECT_EQ(import.translator.GetColumnDataType(1), kDBNumber);
    }
}

TEST(XlsxImport, CellsConvertByTheirTypeAndText) {
    // No workbook is opened: the parser converts single cells given as text and type, and the
    // expected values show it counting in the 1900 system.
    QXExcel2007Profile profile;
    Excel2007FileParser parser(profile);
    // A number written with a needless leading zero or a trailing space stays text, so 012 keeps
    // its zero. For dates, 43831.5 * 86400 = 3787041600. Serial 1.25 is 1900-01-01 06:00, two days
    // and six hours after 1899-12-30, so it gives 2 * 86400 + 21600 = 194400 and not 108000.
    struct Case {
        const char* text;
        int32_t type;
        const char* expected;  // the line form, seconds counted in the 1900 system
    } cases[] = {
        {"0", 1, "N 0"},          {"012", 1, "T 303132"},   {"00", 1, "T 3030"},
        {"1.50", 1, "N 1.5"},     {"1e3", 1, "N 1000"},     {"12 ", 1, "T 313220"},
        {"1", 6, "N 1"},          {"", 2, "E"},             {"x", 7, "T 78"},
        {"43831.5", 4, "S 3787041600"},  // 2020-01-01 12:00, a timestamp
        {"43831", 4, "S 3786998400"},    // 2020-01-01, a date
        {"0.75", 3, "S 64800"},          // 18:00
        {"1.25", 3, "S 194400"},         // 1900-01-01 06:00
        {"abc", 4, "T 616263"},
        {"Z\xC3\xBCrich", 1, "T 5ac3bc72696368"},  // UTF-8 text, and ASCII beside it
        {"~\x7F", 1, "T 7e7f"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        DBData value;
        ASSERT_TRUE(parser.FillDBData(value, CellInfo{c.text, c.type}));
        EXPECT_EQ(LineOf(value, false), c.expected);
    }
    // The kind each conversion gives.
    const struct {
        // The line form writes S for dates, times and timestamps alike, so their kind is checked
        // separately. Under type 4 a whole serial is a date and one with a fraction a timestamp;
        // under type 5 even a whole serial is a timestamp; under type 3 a serial of 1 or more has
        // a day part and is no longer a pure time.
        const char* text;
        int32_t type;
        DBDataType kind;
    } kinds[] = {{"43831.5", 4, kDBTimeStamp}, {"43831", 4, kDBDate}, {"43831", 5, kDBTimeStamp},
                 {"0.75", 3, kDBTime},         {"1.25", 3, kDBTimeStamp}, {"1", 6, kDBNumber}};
    for (const auto& k : kinds) {
        DBData value;
        parser.FillDBData(value, CellInfo{k.text, k.type});
        EXPECT_EQ(value.GetDataType(), k.kind) << k.text;
    }
    // Texts that read whole as a double: a leading sign or white space is taken, trailing
    // white space is not; an overflow, an infinity or a NaN is no number, a value below the
    // smallest normal double is.
    const struct {
        const char* text;
        bool number;
    } numbers[] = {{" 12", true},    {"\t-3", true}, {"+5", true},    {"1E3", true},    {".5", true},
                   {"-.5e-2", true}, {"1e-400", true}, {"12 ", false}, {"1e", false},    {"1e+", false},
                   {"-", false},     {".", false},    {"inf", false},  {"nan", false},   {"1e400", false},
                   {"0x10", false},  {"1,5", false},  {"1.5.2", false}, {"--1", false},  {"0.5", true}};
    for (const auto& n : numbers) EXPECT_EQ(Excel2007FileParser::isNumber(n.text), n.number) << "'" << n.text << "'";
    // Serial 60 of the 1900 system is the 28th of February, serial 0 of 1904 its first day.
    DBData date;
    // The last argument selects the 1904 system: false here, true in the second call.
    Excel2007FileParser::FormatAsDate(FixPt(60, 16), date, false, false);
    EXPECT_EQ(date.GetAsDate().GetDaysSinceEpoch(), 693654 /* 1900-02-28 */);
    Excel2007FileParser::FormatAsDate(FixPt(0, 16), date, false, true);
    EXPECT_EQ(date.GetAsDate().GetDaysSinceEpoch(), kDay1904);
}

TEST(XlsxImport, DateHeaderNamesItsFieldAndHeaderRowIsSkipped) {
    PartTest::Folder folder;
    // False makes the first row a header, unlike in most of the other tests.
    Import import(false);
    ASSERT_TRUE(import.Open(Package(folder, "header.xlsx",
                                    {{"S", Rows({{"d:43831", "s:Name"}, {"n:1", "s:a"}, {"n:2", "s:b"}})}})))
        << import.Error();
    // Three rows less the header.
    EXPECT_EQ(import.translator.mRecordCount, 2);
    ASSERT_EQ(import.translator.mColumnNames.size(), 2u);
    DBData date;
    // The expected name is made by the same conversion and not written out, so the test does not
    // depend on how a date is spelled.
    Excel2007FileParser::FormatAsDate(FixPt(43831, 16), date, false, false);
    EXPECT_EQ(UTF8(import.translator.mColumnNames[0]), ImportTest::TextOf(date));
    EXPECT_EQ(UTF8(import.translator.mColumnNames[1]), "Name");
    // 61 and 62 are a and b in hex. The header appears in no record, and the first column holds
    // numbers although its header is a date.
    EXPECT_EQ(import.Lines(false), "0\nN 1\nT 61\nR\nN 2\nT 62\nR\n");
}

// A translator that answers the hook as scripted and counts the questions.
class Asking : public QXImportExcel2007 {
public:
    using QXImportExcel2007::QXImportExcel2007;
    short SpecifyWorksheet(short proposed, bool found) override {
        ++asked;
        lastFound = found;
        // -100 stands for accepting the proposal, since 0 already means declining and positive
        // values are choices.
        return answer == -100 ? proposed : answer;
    }
    short answer = -100;
    int asked = 0;
    bool lastFound = false;
};

TEST(XlsxImport, SourceIsChosenBySavedNameOrByTheUser) {
    PartTest::Folder folder;
    const std::string one = Package(folder, "one.xlsx", {{"Only", Rows({{"n:1"}})}});
    const std::string two =
        Package(folder, "two.xlsx", {{"A", Rows({{"n:1"}})}, {"B", Rows({{"n:2"}, {"n:3"}})}},
                "<definedNames><definedName name=\"R\">B!$A$1:$A$2</definedName></definedNames>");
    // With one sheet and no range there is a single source, so the hook is not called even though
    // asking is allowed. B saved with index 1 points at A, so the search by name finds it. R saved
    // with 0x1005 points at a fifth range that does not exist and is also found by name. The
    // answer 9 is past two worksheets and fails with 715; the answer 0 declines and gives 1.
    struct Case {
        const char* name;
        std::string book;
        bool interactive;
        const char* savedName;
        uint32_t savedIndex;
        short answer;  // -100: the proposal
        int error;
        const char* chosen;
        int asked;
    } cases[] = {
        {"one sheet, no hook", one, true, "", 0, 0, 0, "Only", 0},
        {"moved index found by name", two, false, "B", 1, -100, 0, "B", 0},
        {"lost name without asking", two, false, "Gone", 1, -100, 715, "", 0},
        {"no name without asking", two, false, "", 0, -100, 0, "A", 0},
        {"user declines", two, true, "", 0, 0, 1, "", 1},
        {"user takes the range", two, true, "", 0, 0x1001, 0, "R", 1},
        {"user answers past the list", two, true, "", 0, 9, 715, "", 1},
        {"saved range by name", two, false, "R", 0x1005, -100, 0, "R", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QXExcel2007Profile profile;
        profile.SetFirstRowIsData(true);
        profile.SetWorksheetName(FromUTF8(c.savedName));
        profile.SetWorksheetIndex(c.savedIndex);
        Asking translator(&profile);
        // With mSetup set, MayAsk refuses unless options were requested, so the saved choice alone
        // decides.
        translator.mSetup = !c.interactive;
        translator.answer = c.answer;
        UniversalPath path = PathOf(c.book);
        const bool opened = translator.OpenTranslator(path);
        EXPECT_EQ(opened, c.error == 0);
        EXPECT_EQ(int(translator.mLastError), c.error);
        EXPECT_EQ(translator.asked, c.asked);
        // The name is compared after a success, when the opening has written the chosen one back
        // to the profile.
        if (opened) {
            EXPECT_EQ(UTF8(profile.GetWorksheetName()), c.chosen);
        }
    }
}

TEST(XlsxImport, SecondOpeningAsksNoMore) {
    PartTest::Folder folder;
    const std::string two = Package(folder, "two.xlsx", {{"A", Rows({{"n:1"}})}, {"B", Rows({{"n:2"}})}});
    QXExcel2007Profile profile;
    Asking translator(&profile);
    // Answers count from 1, so 2 is the second worksheet, B.
    translator.answer = 2;
    UniversalPath path = PathOf(two);
    ASSERT_TRUE(translator.OpenTranslator(path));
    EXPECT_EQ(UTF8(profile.GetWorksheetName()), "B");
    // Asked once: the saved choice stands; lost, it fails; none saved takes the first.
    ASSERT_TRUE(translator.OpenTranslator(path));
    EXPECT_EQ(UTF8(profile.GetWorksheetName()), "B");
    // The stored index still points at B, but the name there no longer matches and no other does,
    // so the choice is lost.
    profile.SetWorksheetName(FromUTF8("Gone"));
    EXPECT_FALSE(translator.OpenTranslator(path));
    EXPECT_EQ(int(translator.mLastError), 715);
    // Without a name the index left in the profile is ignored, and the first worksheet is taken.
    profile.SetWorksheetName(unistring());
    ASSERT_TRUE(translator.OpenTranslator(path));
    EXPECT_EQ(UTF8(profile.GetWorksheetName()), "A");
    // Four openings in all, yet one question: the translator remembers that it has asked, even
    // after a failed opening.
    EXPECT_EQ(translator.asked, 1);
    // Called twice to show that closing a closed translator changes nothing.
    translator.CloseTranslator();
    translator.CloseTranslator();
    EXPECT_EQ(translator.mActivityMonitor, nullptr);
}

TEST(XlsxImport, DataSourceNamesShowTheSheetWhenThereAreSeveral) {
    PartTest::Folder folder;
    const std::string one = Package(folder, "one.xlsx", {{"Only", Rows({{"n:1"}})}},
                                    "<definedNames><definedName name=\"R\">Only!$A$1:$A$1</definedName></definedNames>");
    const std::string two = Package(folder, "two.xlsx", {{"A", Rows({{"n:1"}})}, {"B", Rows({{"n:2"}})}});
    // The first workbook has one worksheet and a named range. Though the range is the chosen
    // source, one worksheet is too few for the bracketed form, so the file name stands alone and
    // its base name loses the ending. With two worksheets both names are the same.
    const struct {
        std::string book;
        const char* saved;
        uint32_t index;
        const char* expected;
        const char* base;
    } cases[] = {
        {one, "R", 0x1001, "one.xlsx", "one"},
        {two, "B", 2, "[two.xlsx] B", "[two.xlsx] B"},
    };
    for (const auto& c : cases) {
        Import import;
        import.profile.SetWorksheetName(FromUTF8(c.saved));
        import.profile.SetWorksheetIndex(c.index);
        ASSERT_TRUE(import.Open(c.book)) << import.Error();
        unistring name, base;
        import.translator.GetDataSourceName(name);
        import.translator.GetDataSourceBaseName(base);
        EXPECT_EQ(UTF8(name), c.expected);
        EXPECT_EQ(UTF8(base), c.base);
    }
}

TEST(XlsxImport, BadFilesFailWithTheirCodes) {
    PartTest::Folder folder;
    // The length is given because the text contains a zero byte, at which a plain C string would
    // end: 8 + 1 + 9 = 18.
    const std::string compound("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1\x00 and more", 18);
    // The first two files have the same bytes, so their differing codes come from the file name's
    // ending. The empty sheet is opened and selected, then fails on its row count; the workbook
    // without worksheets fails earlier, when the choice is made.
    const struct {
        const char* name;
        std::string path;
        int error;
    } cases[] = {
        {"compound named xlsx", folder.Write("book.xlsx", compound), 2023},
        {"compound named xls", folder.Write("book.xls", compound), 700},
        {"not a zip", folder.Write("text.xlsx", "just some text"), 2048},
        {"missing", folder.Path("none.xlsx"), 2048},
        {"empty sheet", Package(folder, "empty.xlsx", {{"E", ""}}), 2009},
        {"no worksheet", Package(folder, "nosheet.xlsx", {}), 715},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Import import;
        EXPECT_FALSE(import.Open(c.path));
        EXPECT_EQ(import.Error(), c.error);
    }    // A plain profile has no place for the choice: refused, not cast.
    QXTranslationProfile plain(QXTranslationData::FTExcel2007, true);
    QXImportExcel2007 translator(&plain);
    translator.mSetup = true;
    // The package is well formed, so the 2048 below comes from the profile and not from damage.
    UniversalPath path = PathOf(Package(folder, "plain.xlsx", {{"S", Rows({{"n:1"}})}}));
    EXPECT_FALSE(translator.OpenTranslator(path));
    EXPECT_EQ(int(translator.mLastError), 2048);
}

// Stops the task at its n-th question.
class StopAt : public TaskHandler {
public:
    explicit StopAt(int at) : at(at) {}
    // Questions count from 1: with at = 1 the first is refused, with at = 3 the first two pass.
    // Later ones are refused as well.
    bool Continue(Task&) override { return ++calls < at; }
    int at;
    int calls = 0;
};

TEST(XlsxImport, StopWhileOpeningEndsWithCancelOrUnreadable) {
    const std::string book = Fixtures().paths.at("openpyxl");
    // Stopped at once, the first reader asked throws, which the opening reports as damage
    // or, once the monitor has seen the stop, as the user's stop; either way no success.
    for (int at = 1; at < 4; ++at) {
        // Declared before the translator, whose task keeps a pointer to it, so it is destroyed
        // after it.
        StopAt handler(at);
        QXExcel2007Profile profile;
        QXImportExcel2007 translator(&profile);
        translator.mSetup = true;
        translator.mPreImportTask = std::make_unique<Task>(0, 1, 0, 100, &handler);
        UniversalPath path = PathOf(book);
        const bool opened = translator.OpenTranslator(path);
        // An opening that asked fewer than at questions was not stopped, and its result is not
        // judged.
        if (handler.calls >= at) {
            EXPECT_FALSE(opened) << at;
            EXPECT_TRUE(int(translator.mLastError) == 1 || int(translator.mLastError) == 2048) << at;
        }
    }
}

TEST(XlsxPackageReader, SheetsRangesAndTheLock) {
    const std::string book = Fixtures().paths.at("names");
    // Made before the readers, which are all given this one factory, and outlives them.
    ooxml_parser_imp::XMLParserFactory factory;
    {
        ooxml::ExcelParser reader(book, "names.xlsx", factory, nullptr);
        // The chart sheet between worksheets is not listed.
        EXPECT_EQ(reader.GetWorksheetRecords(), (std::vector<std::string>{"Data", "Second", "Empty"}));
        // The index counts listed worksheets, so 2 is Empty although the chart sheet stands
        // between the others in the workbook.
        std::unique_ptr<ooxml::RangeParser> empty = reader.SelectSheet(2);
        EXPECT_EQ(empty->GetNumberOfRows(), 0u);
        EXPECT_EQ(empty->GetNumberOfFields(), 0u);
        std::unique_ptr<ooxml::RangeParser> cols = reader.SelectNamedRange(0);
        // A range of whole columns takes its rows from the sheet, 3 to 40; its column names are
        // the sheet's letters B to D, not A to C.
        EXPECT_EQ(cols->GetNumberOfRows(), 38u);
        EXPECT_EQ(cols->GetColumnNames(), (std::vector<std::string>{"B", "C", "D"}));
        // Valid indexes are 0 to 2 for the three worksheets and 0 to 1 for the two names, so both
        // calls are one past the end.
        EXPECT_THROW(reader.SelectSheet(3), ooxml::ExcelParser::InvalidFile);
        EXPECT_THROW(reader.SelectNamedRange(2), ooxml::ExcelParser::InvalidFile);
    }
    // Finished and failed readers both leave the lock free for the next.
    EXPECT_ANY_THROW(ooxml::ExcelParser("/nonexistent.xlsx", "x", factory, nullptr));
    // Opens after one reader has been destroyed and another has thrown in its constructor; a lock
    // still held by either would show here.
    ooxml::ExcelParser again(book, "names.xlsx", factory, nullptr);
    EXPECT_EQ(again.GetNamedRanges().size(), 2u);
}

TEST(XlsxPackageReader, RowsZeroToSevenAreKept) {
    PartTest::Folder folder;
    std::vector<std::vector<std::string>> rows;
    // Twenty rows, more than the range names, so its end at row 7 is not simply the end of the
    // sheet.
    for (int i = 0; i < 20; ++i) rows.push_back({"n:1", "n:2"});
    const std::string book =
        Package(folder, "rows.xlsx", {{"S", Rows(rows)}},
                "<definedNames><definedName name=\"R\">S!$A$0:$B$7</definedName></definedNames>");
    ooxml_parser_imp::XMLParserFactory factory;
    ooxml::ExcelParser reader(book, "rows.xlsx", factory, nullptr);
    ASSERT_EQ(reader.GetNamedRanges().size(), 1u);
    // The rows are kept as written in A0:B7, with no shift to a count from 0: the start stays 0
    // and the end stays 7.
    EXPECT_EQ(reader.GetNamedRanges()[0].range.start.row, 0u);
    EXPECT_EQ(reader.GetNamedRanges()[0].range.end.row, 7u);
    std::unique_ptr<ooxml::RangeParser> cursor = reader.SelectNamedRange(0);
    EXPECT_EQ(cursor->GetNumberOfFields(), 2u);
}

// Each public writer's workbook, converted to a binary workbook by ssconvert, gives the same
// records through the binary import, field by field. (Column types are not compared: the two
// formats vote them differently.)
TEST(XlsxImport, TheBinaryImportOfTheSameWorkbookGivesTheSameRecords) {
    PartTest::Folder folder;
    for (const char* name : {"openpyxl", "xlsxwriter", "gnumeric", "epoch1904"}) {
        SCOPED_TRACE(name);
        const std::string book = Fixtures().paths.at(name);
        const std::string binary = folder.Path(std::string(name) + ".xls");
        // Needs ssconvert on the search path; a failed conversion ends the whole test, not just
        // this workbook.
        ASSERT_EQ(std::system(("ssconvert --export-type=Gnumeric_Excel:excel_biff8 '" + book + "' '" + binary +
                               "' >/dev/null 2>&1")
                                  .c_str()),
                  0);
        const bool epoch1904 = std::string(name) == "epoch1904";
        Import zipped;
        ASSERT_TRUE(zipped.Open(book)) << zipped.Error();
        // The zipped import sets the expectation here; an earlier test compares it with openpyxl
        // for the same workbooks.
        const std::string expected = zipped.Lines(epoch1904);

        QXExcelProfile profile;
        // Matches the default of Import, so both imports treat the first row as a record.
        profile.SetFirstRowIsData(true);
        QXImportExcel translator(&profile);
        translator.mSetup = true;
        UniversalPath path = PathOf(binary);
        ASSERT_TRUE(translator.OpenTranslator(path) && translator.RestartFile(true)) << int(translator.mLastError);
        // Starts like the output of Import::Lines, and the loop below writes in its form, so the
        // two strings can be compared directly.
        std::string got = std::to_string(int(epoch1904)) + "\n";
        DBData value;
        while (translator.GetNextRecord()) {
            while (translator.GetNextField(&value)) got += LineOf(value, epoch1904) + "\n";
            got += "R\n";
        }
        // Two imports that read nothing would agree as well; this makes sure that there were
        // records to compare.
        EXPECT_GT(expected.size(), 100u);
        EXPECT_EQ(got, expected);
    }
}

}  // namespace
}  // namespace Quarn
