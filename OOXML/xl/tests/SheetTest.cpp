// Worksheets read into memory by the event reader and by the tree walk: every cell of
// public writers' workbooks against openpyxl's reading, the two loaders against each other,
// the used-area rules as a table of small parts, cancelled loads, the registry, the cursor
// and the spreadsheet lock.
#include "OOXML/xl/reader/Sheet.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "OOXML-Xerces/XMLParserFactory.h"
#include "OOXML-Xerces/tests/PartTestSupport.h"
#include "HBAM/Cache/HBEngine.h"
#include "OOXML/parser/ParserError.h"
#include "OOXML/xl/reader/ExcelLock.h"
#include "OOXML/xl/reader/SheetParser.h"
#include "OOXML/xl/reader/SheetRegistry.h"

namespace {

using namespace ooxml::xl;
using namespace ooxml::xl::reader;

// Hands out no event parser, which sends a sheet to its tree walk, so one test body can drive both
// loaders.
class TreeOnlyFactory : public ooxml_parser_imp::XMLParserFactory {
public:
    OOXMLEventParser* AcquireEventParser(QXFS_PRIVATE_PATH*) override { return nullptr; }
};

// Lets a load go on for a set number of checks and then stops it: with 5, the first five calls of
// Continue return true and the sixth false. HasCanceled stays false throughout.
class StoppingMonitor : public OOXMLParseActivityMonitor {
public:
    explicit StoppingMonitor(int allowed) : fAllowed(allowed) {}
    bool Continue() override { return fAllowed-- > 0; }
    bool HasCanceled() override { return false; }

private:
    int fAllowed;
};

// A sheet with what it reads beside it: the workbook's strings and styles.
struct Loaded {
    Loaded(fs::FileSystem& package, const std::string& part, OOXMLParserFactory& factory,
           OOXMLParseActivityMonitor* monitor = nullptr)
        : xl(package.getRoot().getSubdir("xl")),
          strings(xl.getFile("sharedStrings.xml"), factory, nullptr),
          styles(xl.getFile("styles.xml"), factory, nullptr),
          sheet(package.getRoot().getFile(part), strings, styles, factory, monitor) {}
    // Declaration order matters: the sheet holds references to strings and styles, so these are
    // built before it and destroyed after it, and both are opened from xl.
    fs::Dir xl;
    ooxml::parser::Strings strings;
    ooxml::parser::Styles styles;
    Sheet sheet;
};

// Range, then every cell as row, column, format and hex value.
std::string Dump(const Sheet& sheet) {
    const CellRange& r = sheet.getRange();
    std::string out = std::to_string(r.start.row) + "," + std::to_string(r.start.column) + ":" +
                      std::to_string(r.end.row) + "," + std::to_string(r.end.column) + " records " +
                      std::to_string(sheet.numberOfRecords()) + " fields " + std::to_string(sheet.numberOfFields()) +
                      " cells " + std::to_string(sheet.getCellCount()) + "\n";
    // Both maps run in ascending order, so two sheets with the same cells give the same text
    // whatever order the cells were read in. Hex keeps control bytes visible in the values.
    for (const auto& [number, row] : sheet.getRows())
        for (const auto& [column, cell] : row->cells())
            out += std::to_string(number) + "/" + std::to_string(column) + " " + cell.format + " " +
                   PartTest::Hex(cell.value) + "\n";
    return out;
}

// The reference script prints a "== " line for each sheet, ending in a tab and the part's path,
// then a line for each cell: its address, a tab, a kind letter, one separator and the expected
// value.
TEST(Sheet, FixtureCellsEqualOpenpyxlsAndBothLoadersAgree) {
    const std::vector<std::string>& books = PartTest::Workbooks();
    // Guards against an empty or shortened list of workbooks, with which the loop would check less
    // and still pass.
    ASSERT_EQ(books.size(), 4u);
    ooxml_parser_imp::XMLParserFactory events;
    TreeOnlyFactory trees;
    for (const std::string& book : books) {
        const std::string reference =
            PartTest::Run("/usr/bin/python3 " + PartTest::SourceDir() + "/OOXML/xl/tests/sheet_reference.py " + book);
        ASSERT_FALSE(reference.empty()) << book;
        fs::FileSystem package(book, false);
        std::istringstream lines(reference);
        std::string line;
        std::unique_ptr<Loaded> byEvents;
        std::unique_ptr<Loaded> byTree;
        size_t seen = 0;
        // Closes the checks of one sheet. It runs at the next sheet's header and once after the
        // last line, and does nothing before the first sheet.
        auto finish = [&] {
            if (!byEvents) return;
            // Every cell the reference names, and no other, holds a value.
            size_t ours = 0;
            for (const auto& [number, row] : byEvents->sheet.getRows())
                for (const auto& [column, cell] : row->cells()) ours += !cell.value.empty();
            // The lines already prove that each named cell has the right value; equal counts add
            // that no other cell holds one.
            EXPECT_EQ(ours, seen) << book;
            EXPECT_EQ(Dump(byTree->sheet), Dump(byEvents->sheet)) << book;
        };
        while (std::getline(lines, line)) {
            // A header starts a new sheet: the one before is finished first, while its count and
            // its two loaders are still there.
            if (line.rfind("== ", 0) == 0) {
                finish();
                const std::string part = line.substr(line.find('\t') + 1);
                byEvents = std::make_unique<Loaded>(package, part, events);
                byTree = std::make_unique<Loaded>(package, part, trees);
                byEvents->sheet.initializeSheetFromDOM();
                byTree->sheet.initializeSheetFromDOM();
                EXPECT_TRUE(byEvents->sheet.isTableLoaded());
                EXPECT_TRUE(byTree->sheet.isTableLoaded());
                seen = 0;
                continue;
            }
            // A cell line before any header means that the script's output is not in the expected
            // form.
            ASSERT_TRUE(byEvents);
            const size_t tab = line.find('\t');
            CellAddress address;
            address.setAddressWithString(line.substr(0, tab));
            const char kind = line[tab + 1];
            // Skips the tab, the kind letter and the separator after it.
            const std::string expected = line.substr(tab + 3);
            const std::string value = byEvents->sheet.cellAt(address).value;
            ++seen;
            // Text is compared in hex and booleans as written. The rest is compared as doubles,
            // because one number can be spelled in different ways, such as "1" and "1.0".
            if (kind == 's')
                EXPECT_EQ(PartTest::Hex(value), expected) << book << " " << line;
            else if (kind == 'b')
                EXPECT_EQ(value, expected) << book << " " << line;
            else
                EXPECT_EQ(std::strtod(value.c_str(), nullptr), std::strtod(expected.c_str(), nullptr))
                    << book << " " << line << " ours " << value;
        }
        finish();
    }
}

// Each small part goes through both loaders and has to give the same dump. A cell line such as
// "3/3 @ 31" reads row 3, column 3, format "@" and the byte 31, the text "1". Style 1 shows as
// format "y".
TEST(Sheet, UsedAreasFollowDimensionSpansOrCells) {
    const std::string head = "<worksheet xmlns=\"urn:main\">";
    // "dimension" starts at the declared B2 and ends at D4, the last cells, not at D9: 4 - 2 + 1 =
    // 3 records. "spans" joins 2:6 and 3:9 to columns 2 to 9, though no cell lies past D. In
    // "cells", row 2 gives columns 3 to 5, row 7 gives no columns because its spans start at 0,
    // and the valueless F8 still stretches the area to column 6. In "twice" the second row 1
    // replaces the first, so B1 alone is listed. In "values" the two runs of E1 join to "ab"
    // without the phonetic x.
    const struct {
        const char* name;
        std::string part;
        const char* dump;
    } cases[] = {
        {"dimension", "<dimension ref=\"B2:D9\"/><sheetData><row r=\"3\" spans=\"1:9\"><c r=\"C3\"><v>1</v></c></row>"
                      "<row r=\"4\"><c r=\"D4\" s=\"1\"><v>2</v></c></row></sheetData>",
         "2,2:4,4 records 3 fields 3 cells 2\n3/3 @ 31\n4/4 y 32\n"},
         {"spans", "<sheetData><row r=\"2\" spans=\"2:6\"><c r=\"C2\"><v>1</v></c></row>"
                   "<row r=\"5\" spans=\"3:9\"><c r=\"D5\"><v>2</v></c></row></sheetData>",
          "2,2:5,9 records 4 fields 8 cells 2\n2/3 @ 31\n5/4 @ 32\n"},
        {"cells", "<sheetData><row r=\"2\"><c r=\"C2\"><v>1</v></c><c r=\"E2\"><v>1</v></c></row>"
                  "<row r=\"7\" spans=\"0:5\"><c r=\"B7\"><v>2</v></c></row><row r=\"8\" spans=\"4\"><c r=\"F8\"/></row>"
                  "</sheetData>",
         "2,3:8,6 records 7 fields 4 cells 4\n2/3 @ 31\n2/5 @ 31\n7/2 @ 32\n8/6 @ \n"},
        {"empty", "<sheetData/>", "0,0:0,0 records 0 fields 0 cells 0\n"},
        {"no cells", "<sheetData><row r=\"1\"/><row r=\"2\" spans=\"1:3\"><c/></row></sheetData>",
         "0,0:0,0 records 0 fields 0 cells 0\n"},
        {"twice", "<sheetData><row r=\"1\"><c r=\"A1\"><v>a</v></c><c r=\"A1\" s=\"1\"><v>b</v></c></row>"
                  "<row r=\"1\"><c r=\"B1\"><v>c</v></c></row></sheetData>",
         "1,1:1,2 records 1 fields 2 cells 2\n1/2 @ 63\n"},
        {"declared far", "<dimension ref=\"A1:XFD1048576\"/><sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"
                         "</sheetData>",
         "1,1:1,1 records 1 fields 1 cells 1\n1/1 @ 31\n"},
        {"bounds", "<sheetData><row r=\"1048577\"><c r=\"A1048577\"><v>1</v></c></row>"
                   "<row r=\"3\"><c r=\"XFE3\"><v>1</v></c><c r=\"XFD3\"><v>2</v></c></row></sheetData>",
         "3,16384:3,16384 records 1 fields 1 cells 1\n3/16384 @ 32\n"},
        {"values", "<sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v/></c><c r=\"B1\" t=\"b\"><v>1</v></c>"
                   "<c r=\"C1\" t=\"e\"><v>#N/A</v></c><c r=\"D1\" t=\"inlineStr\"><is><t>in</t></is></c>"
                   "<c r=\"E1\" t=\"inlineStr\"><is><r><t>a</t></r><r><rPr/><t>b</t></r><rPh><t>x</t></rPh></is></c>"
                   "<c r=\"F1\" t=\"s\"><v>1</v></c><c r=\"G1\"><f>1+1</f><v>2</v></c>"
                   "<c r=\"H1\" t=\"inlineStr\"><is><t>l_x000A_f</t></is></c></row></sheetData>",
         "1,1:1,8 records 1 fields 8 cells 8\n1/1 @ \n1/2 @ 31\n1/3 @ 234e2f41\n1/4 @ 696e\n1/5 @ 6162\n"
         "1/6 @ 74776f\n1/7 @ 32\n1/8 @ 6c0d66\n"},
    };
    // Holds the package written for this test.
    PartTest::Folder folder;
    std::vector<std::pair<std::string, std::string>> members = {
        {"xl/sharedStrings.xml", "<sst xmlns=\"urn:main\"><si><t>one</t></si><si><t>two</t></si></sst>"},
        {"xl/styles.xml", "<styleSheet xmlns=\"urn:main\"><cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/></cellXfs>"
                          "</styleSheet>"}};
    // Case i becomes part s<i>.xml, and all the cases share one package, one string table and one
    // set of styles.
    for (size_t i = 0; i < std::size(cases); ++i)
        members.emplace_back("xl/worksheets/s" + std::to_string(i) + ".xml", head + cases[i].part + "</worksheet>");
    fs::FileSystem package(PartTest::Zip(folder, "u.xlsx", members), false);
    ooxml_parser_imp::XMLParserFactory events;
    TreeOnlyFactory trees;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string part = "xl/worksheets/s" + std::to_string(i) + ".xml";
        for (OOXMLParserFactory* factory : {static_cast<OOXMLParserFactory*>(&events), static_cast<OOXMLParserFactory*>(&trees)}) {
            // A new sheet for each case and loader, so no area or row carries over from the run
            // before.
            Loaded loaded(package, part, *factory);
            loaded.sheet.initializeSheetFromDOM();
            EXPECT_EQ(Dump(loaded.sheet), cases[i].dump) << cases[i].name << (factory == &trees ? " as a tree" : "");
        }
    }
}

// A stopped load keeps the rows read so far but does not count as loaded. Rows 1 to 200 each hold
// one cell in column A with three times the row number.
TEST(Sheet, AStoppedLoadIsNotLoadedAndTheNextLoadIsWhole) {
    PartTest::Folder folder;
    std::string part = "<worksheet><sheetData>";
    for (int r = 1; r <= 200; ++r)
        part += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\"><v>" + std::to_string(r * 3) +
                "</v></c></row>";
    part += "</sheetData></worksheet>";
    fs::FileSystem package(PartTest::Zip(folder, "m.xlsx", {{"xl/worksheets/sheet1.xml", part}}), false);
    ooxml_parser_imp::XMLParserFactory events;
    TreeOnlyFactory trees;
    // The reference: read by events, with no monitor to stop it.
    Loaded whole(package, "xl/worksheets/sheet1.xml", events);
    whole.sheet.initializeSheetFromDOM();
    for (OOXMLParserFactory* factory : {static_cast<OOXMLParserFactory*>(&events), static_cast<OOXMLParserFactory*>(&trees)}) {
        // Five checks are too few for 200 rows in either loader, yet enough for some rows to
        // arrive.
        StoppingMonitor stop(5);
        Loaded stopped(package, "xl/worksheets/sheet1.xml", *factory, &stop);
        stopped.sheet.initializeSheetFromDOM();
        EXPECT_FALSE(stopped.sheet.isTableLoaded());
        EXPECT_GT(stopped.sheet.getRows().size(), 0u);
        EXPECT_LT(stopped.sheet.getRows().size(), 200u);
        // The cursor loads again, from the start: the monitor now lets it run.
        StoppingMonitor go(1000000);
        Loaded again(package, "xl/worksheets/sheet1.xml", *factory, &go);
        again.sheet.initializeSheetFromDOM();
        // A complete load under a monitor gives the same sheet as one without, for both loaders.
        EXPECT_EQ(Dump(again.sheet), Dump(whole.sheet));
    }
    SheetParser cursor(&whole.sheet, whole.sheet.getRange());
    EXPECT_EQ(cursor.GetNumberOfRows(), 200u);
    EXPECT_EQ(cursor.GetNumberOfFields(), 1u);
    // The cursor starts before row 1, so it has to step once before a field can be read.
    cursor.GetNextRow();
    const ooxml::RangeParser::CellInfo first = cursor.GetNextField();
    // Row 1 holds 1 * 3.
    EXPECT_EQ(first.value, "3");
    EXPECT_EQ(first.type, 2);
    // The range is one column wide, and its one field has been read.
    EXPECT_FALSE(cursor.HasMoreFields());
    EXPECT_EQ(cursor.GetColumnNames(), std::vector<std::string>{"A"});
}

// The table has one string, at index 0, while B1 asks for index 5. The event reader lets the
// table's exception end the load; the tree walk keeps B1 as an empty cell and goes on.
TEST(Sheet, ASharedStringPastTheTableStopsEventsAndEmptiesTheTreesCell) {
    PartTest::Folder folder;
    fs::FileSystem package(
        PartTest::Zip(folder, "o.xlsx",
                      {{"xl/sharedStrings.xml", "<sst><si><t>one</t></si></sst>"},
                       {"xl/worksheets/sheet1.xml", "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c>"
                                                    "<c r=\"B1\" t=\"s\"><v>5</v></c></row></sheetData></worksheet>"}}),
        false);
    ooxml_parser_imp::XMLParserFactory events;
    TreeOnlyFactory trees;
    Loaded byEvents(package, "xl/worksheets/sheet1.xml", events);
    EXPECT_THROW(byEvents.sheet.initializeSheetFromDOM(), ooxml::parser::OutOfBounds);
    // The exception left before the end of the document, where the event reader would have marked
    // the table as loaded.
    EXPECT_FALSE(byEvents.sheet.isTableLoaded());
    Loaded byTree(package, "xl/worksheets/sheet1.xml", trees);
    byTree.sheet.initializeSheetFromDOM();
    // 6f6e65 is "one". B1 still counts as a cell and as part of the area.
    EXPECT_EQ(Dump(byTree.sheet), "1,1:1,2 records 1 fields 2 cells 2\n1/1 @ 6f6e65\n1/2 @ \n");
}

// The first part breaks off inside the value of A2, after row 1 was complete; the second has no
// content at all. Neither loader may leave rows behind, not even the finished row 1, and each
// reports the failure with its own exception type.
TEST(Sheet, APartCutShortIsAParseErrorNotAShortSheet) {
    PartTest::Folder folder;
    fs::FileSystem package(
        PartTest::Zip(folder, "cut.xlsx",
                      {{"xl/worksheets/cut.xml", "<worksheet><dimension ref=\"A1:XFD1048576\"/><sheetData><row r=\"1\">"
                                                 "<c r=\"A1\"><v>1</v></c></row><row r=\"2\"><c r=\"A2\"><v>2"},
                       {"xl/worksheets/empty.xml", ""}}),
        false);
    ooxml_parser_imp::XMLParserFactory events;
    TreeOnlyFactory trees;
    for (const char* part : {"xl/worksheets/cut.xml", "xl/worksheets/empty.xml"}) {
        Loaded byEvents(package, part, events);
        EXPECT_THROW(byEvents.sheet.initializeSheetFromDOM(), OOXMLDOMParseError) << part;
        EXPECT_TRUE(byEvents.sheet.getRows().empty()) << part;
        Loaded byTree(package, part, trees);
        EXPECT_THROW(byTree.sheet.initializeSheetFromDOM(), xmlparser::NotFound) << part;
        EXPECT_TRUE(byTree.sheet.getRows().empty()) << part;
    }
}

// The sheet has A1, B1 and A2 but no B2. Two cursors read it, one over an empty range that counts
// from A1 and one over B1:B2.
TEST(SheetParser, CursorCountsFromItsRangeAndReadsTheLoadedSheet) {
    PartTest::Folder folder;
    const std::string part =
        "<worksheet><sheetData><row r=\"1\"><c r=\"A1\"><v>x</v></c><c r=\"B1\" s=\"1\"><v>44000</v></c></row>"
        "<row r=\"2\"><c r=\"A2\"><v>12 apples</v></c></row></sheetData></worksheet>";
    fs::FileSystem package(PartTest::Zip(folder, "c.xlsx",
                                         {{"xl/worksheets/sheet1.xml", part},
                                          {"xl/styles.xml", "<styleSheet><cellXfs><xf numFmtId=\"0\"/>"
                                                            "<xf numFmtId=\"14\"/></cellXfs></styleSheet>"}}),
                           false);
    ooxml_parser_imp::XMLParserFactory factory;
    Loaded loaded(package, "xl/worksheets/sheet1.xml", factory);
    // Not loaded yet: the first read loads it.
    SheetParser whole(&loaded.sheet, CellRange());
    whole.GetNextRow();
    EXPECT_EQ(whole.GetData(1).value, "x");
    // B1 holds 44000 under the style with numFmtId 14, and its type comes from that format
    // together with the value.
    EXPECT_EQ(whole.GetData(2).type, 4);
    // Field 0 of a range that starts at column 1 is column 0, which no cell has, so the default
    // cell answers.
    EXPECT_EQ(whole.GetData(0).value, "");
    CellRange range;
    range.setRangeWithString("B1:B2");
    SheetParser column(&loaded.sheet, range);
    EXPECT_EQ(column.GetNumberOfRows(), 2u);
    column.GetNextRow();
    // Field 1 of this range is column 1 + 2 - 1 = 2, the sheet's column B.
    EXPECT_EQ(column.GetNextField().value, "44000");
    EXPECT_EQ(column.GetData(0).value, "x");  // the column before the range
    column.GetNextRow();
    // There is no B2, so the text is empty; a gap in the sheet is not an error.
    EXPECT_EQ(column.GetNextField().value, "");
    EXPECT_TRUE(column.Restart());
    // Back to before the first row, so GetNextRow is needed again before reading.
    EXPECT_EQ(column.GetCurrentRow(), 0u);
    // The end lies above the start, which counts as no rows.
    range.setRangeWithString("A5:A1");
    EXPECT_EQ(SheetParser(&loaded.sheet, range).GetNumberOfRows(), 0u);
    // Row 0 and column 0 name no cell and give the default one, with format "@" and no text.
    const Cell& none = loaded.sheet.cellAt(CellAddress());
    EXPECT_EQ(none.format, "@");
    EXPECT_EQ(none.value, "");
}

// The sheets are never loaded here: the registry works with names and pointers alone.
TEST(SheetRegistry, NamesKeepTheirFirstPosition) {
    PartTest::Folder folder;
    fs::FileSystem package(PartTest::Zip(folder, "r.xlsx", {{"xl/a.xml", "<worksheet/>"}}), false);
    ooxml_parser_imp::XMLParserFactory factory;
    fs::Dir xl = package.getRoot().getSubdir("xl");
    ooxml::parser::Strings strings(xl.getFile("sharedStrings.xml"), factory, nullptr);
    ooxml::parser::Styles styles(xl.getFile("styles.xml"), factory, nullptr);
    // Declared after strings, styles and factory, so the sheets it owns are destroyed before the
    // objects they refer to.
    SheetRegistry registry;
    // With nothing registered, "not found" is the number of names, 0, and position 0 gives null.
    EXPECT_EQ(registry.indexForSheetNamed("Data"), 0u);
    EXPECT_EQ(registry.sheetAtIndex(0), nullptr);
    Sheet* first = new Sheet(xl.getFile("a.xml"), strings, styles, factory, nullptr);
    Sheet* twice = new Sheet(xl.getFile("a.xml"), strings, styles, factory, nullptr);
    // Three registrations under two names: "Data" takes positions 0 and 2, "Q1 Data" position 1.
    // The registry takes each sheet, so nothing is deleted here.
    registry.addSheet("Data", first);
    registry.addSheet("Q1 Data", new Sheet(xl.getFile("a.xml"), strings, styles, factory, nullptr));
    registry.addSheet("Data", twice);
    EXPECT_EQ(registry.indexForSheetNamed("Data"), 0u);
    EXPECT_EQ(registry.indexForSheetNamed("Q1 Data"), 1u);
    // Names are compared exactly, case included; a miss gives the number of names, 3.
    EXPECT_EQ(registry.indexForSheetNamed("data"), 3u);
    // Both positions of "Data" give the later sheet, because a position leads to a name and the
    // name to the last sheet registered under it.
    EXPECT_EQ(registry.sheetAtIndex(0), twice);
    EXPECT_EQ(registry.sheetAtIndex(2), twice);
    EXPECT_EQ(registry.sheetAtIndex(3), nullptr);
}

// The main thread holds the lock while a second thread first tries it and then waits for it. The
// flags show the order in which things happened.
TEST(ExcelLock, ASecondReaderWaitsForTheFirst) {
    // Without a running storage engine per-file locking is on, its default.
    ASSERT_TRUE(ooxml::ExcelLockHolder::Taken());
    std::atomic<bool> released{false};
    std::atomic<bool> started{false};
    bool sawRelease = false;
    ooxml::GrabExcelLock();
    std::thread second([&] {
        // Tried before the first reader lets go (it waits for "started"); had the try
        // taken the lock, it is given back so the holder below cannot wait on itself.
        const bool grabbed = ooxml::sStylesMutex.TryGrab();
        if (grabbed) ooxml::sStylesMutex.Release();
        EXPECT_FALSE(grabbed);
        // Set only after the try, so the main thread cannot release the lock before the try has
        // failed on it.
        started = true;
        ooxml::ExcelLockHolder hold;
        // The holder gets the lock only after the main thread lets go, and by then released has
        // been set.
        sawRelease = released.load();
    });
    while (!started) std::this_thread::yield();
    // Has to come before the release: the other way round, the second thread could take the lock
    // and still read false.
    released = true;
    ooxml::ReleaseExcelLock();
    // sawRelease is a plain bool, so it is read only once the thread that writes it has ended.
    second.join();
    EXPECT_TRUE(sawRelease);
    // The holder gives the lock back when an exception passes.
    try {
        ooxml::ExcelLockHolder hold;
        throw std::runtime_error("stop");
    } catch (const std::runtime_error&) {
    }
    // The try succeeds only if the holder gave the lock back while the exception unwound the
    // stack. The lock is then released for the tests that follow.
    EXPECT_TRUE(ooxml::sStylesMutex.TryGrab());
    ooxml::sStylesMutex.Release();
}

// With the engine's mMultiThreaded off, grabbing and holding take nothing, so sStylesMutex stays
// free for any thread.
TEST(ExcelLock, WithoutPerFileLockingNoReaderWaits) {
    Quarn::HBEngine::Startup(1024);
    Quarn::HBEngine::sEngine->mMultiThreaded = false;
    EXPECT_FALSE(ooxml::ExcelLockHolder::Taken());
    // Takes no lock in this mode; the second thread's try below would fail if it did.
    ooxml::GrabExcelLock();
    bool free = false;
    std::thread second([&] {
        ooxml::ExcelLockHolder hold;  // takes nothing
        // Tried with both the main thread's grab and this thread's holder in force, so it shows
        // that neither of them took the lock.
        free = ooxml::sStylesMutex.TryGrab();
        if (free) ooxml::sStylesMutex.Release();
    });
    second.join();
    // Paired with the grab above while the flag is still off, so both calls run in the same mode.
    ooxml::ReleaseExcelLock();
    EXPECT_TRUE(free);
    // Turned back on before the shutdown, so the test does not leave the mode changed.
    Quarn::HBEngine::sEngine->mMultiThreaded = true;
    Quarn::HBEngine::Shutdown();
}

}  // namespace
