// The workbook part: sheet lists, date systems and defined names of public writers'
// workbooks against openpyxl, and relationship targets, repeated ids, date-system words and
// defined-name rules as tables over small packages.
#include "OOXML/parser/Workbook.h"

#include <gtest/gtest.h>

#include "OOXML-Xerces/XMLParserFactory.h"
#include "OOXML-Xerces/tests/PartTestSupport.h"

namespace {

using ooxml::parser::Workbook;

const std::string kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// Opens the parts of one directory in the order they depend on each other. Members are constructed
// in declaration order, so xl must stay first and workbook, which takes strings and styles, last;
// destruction in reverse then drops workbook before them.
struct Opened {
    Opened(fs::FileSystem& package, const std::string& dir, OOXMLParserFactory& factory)
        : xl(package.getRoot().getSubdir(dir)),
          strings(xl.getFile("sharedStrings.xml"), factory, nullptr),
          styles(xl.getFile("styles.xml"), factory, nullptr),
          workbook(xl.getFile("workbook.xml"), strings, styles, factory, nullptr) {}
    fs::Dir xl;
    ooxml::parser::Strings strings;
    ooxml::parser::Styles styles;
    Workbook workbook;
};

// Builds a text in the script's layout, the date system first, then the sheets, then the names,
// and compares the two as a whole, so that a lost, extra or reordered entry fails.
TEST(Workbook, FixtureSheetsDateSystemsAndNamesEqualOpenpyxls) {
    const std::vector<std::string>& books = PartTest::Workbooks();
    ASSERT_EQ(books.size(), 4u);
    ooxml_parser_imp::XMLParserFactory factory;
    for (const std::string& book : books) {
        const std::string expected = PartTest::Run(
            "/usr/bin/python3 -W ignore -c 'import sys,openpyxl\n"
            "b=openpyxl.load_workbook(sys.argv[1])\n"
            "print(int(b.epoch.year==1904))\n"
            "for s in b.worksheets: print(\"sheet\", s.title, s.max_row)\n"
            "for d in b.defined_names.definedName:\n"
            " t=d.attr_text or \"\"\n"
            " if \":\" in t and not any(c in t for c in \"[#,\"): print(\"name\", d.name)' " +
            book);
        ASSERT_FALSE(expected.empty()) << book;
        fs::FileSystem package(book, false);
        Opened opened(package, "xl", factory);
        std::string got = std::to_string(int(opened.workbook.date1904)) + "\n";
        for (unsigned long i = 0;; ++i) {
            ooxml::xl::reader::Sheet* sheet = opened.workbook.sheetRegistry.sheetAtIndex(i);
            if (!sheet) break;
            // The range comes from reading the part, so this call has to precede getRange.
            sheet->initializeSheetFromDOM();
            std::string name;
            // The registry lists names in order; find this one's by position.
            got += "sheet ";
            std::istringstream lines(expected);
            std::string line;
            unsigned long k = 0;
            // k++ runs only for lines starting with "sheet ", so k counts sheets and not lines. A
            // title may hold spaces, so it ends at the last one: "sheet My Data 12" has it at 13
            // and gives substr(6, 7), "My Data".
            while (std::getline(lines, line))
                if (line.rfind("sheet ", 0) == 0 && k++ == i) name = line.substr(6, line.rfind(' ') - 6);
            EXPECT_EQ(opened.workbook.sheetRegistry.indexForSheetNamed(name), i) << book << " " << name;
            got += name + " " + std::to_string(sheet->getRange().end.row) + "\n";
        }
        // The script prints only names whose text has a ':' and no '[', '#' or ',', which are the
        // areas namedRanges is expected to hold.
        for (const ooxml::NamedRangeInfo& n : opened.workbook.namedRanges) got += "name " + n.name + "\n";
        EXPECT_EQ(got, expected) << book;
    }
}

TEST(Workbook, RelationshipTargetsResolveAsPackageNames) {
    PartTest::Folder folder;
    const std::string sheet = "<worksheet><sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData></worksheet>";
    std::string rels = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    std::string sheets = "<sheets>";
    // Targets are resolved against xl, the directory of the workbook part; a leading '/' starts at
    // the package root instead. "up" leaves xl and enters it again, "above" climbs past the root
    // and is refused, and "missing" is well formed but names no member.
    const struct {
        const char* name;
        const char* target;
        bool registered;
    } targets[] = {
        {"relative", "worksheets/sheet1.xml", true},    {"rooted", "/xl/worksheets/sheet2.xml", true},
        {"dot", "./worksheets/sheet1.xml", true},        {"up", "../xl/worksheets/sheet2.xml", true},
        {"above", "../../xl/worksheets/sheet1.xml", false}, {"missing", "worksheets/sheet9.xml", false},
        {"outside", "/other/sheet3.xml", true},          {"folded", "worksheets/../worksheets/./sheet1.xml", true},
    };
    int id = 1;
    for (const auto& t : targets) {
        rels += "<Relationship Id=\"rId" + std::to_string(id) + "\" Type=\"" + kRel + "/worksheet\" Target=\"" +
                t.target + "\"/>";
        sheets += "<sheet name=\"" + std::string(t.name) + "\" sheetId=\"" + std::to_string(id) + "\" r:id=\"rId" +
                  std::to_string(id) + "\"/>";
        ++id;
    }
    // A chart sheet is no worksheet; an id given twice takes its second target; a sheet
    // without a relationship is passed over.
    rels += "<Relationship Id=\"rId90\" Type=\"" + kRel + "/chartsheet\" Target=\"worksheets/sheet1.xml\"/>";
    // The first target does not exist and the second does, so "twice" is registered only if the
    // second one wins.
    rels += "<Relationship Id=\"rId91\" Type=\"" + kRel + "/worksheet\" Target=\"worksheets/sheet9.xml\"/>";
    rels += "<Relationship Id=\"rId91\" Type=\"" + kRel + "/worksheet\" Target=\"worksheets/sheet2.xml\"/>";
    rels += "<Relationship Type=\"" + kRel + "/worksheet\" Target=\"worksheets/sheet1.xml\"/>";
    // The last sheet repeats both the name and the relationship of the first. Both are registered,
    // while a lookup by name finds the first.
    sheets += "<sheet name=\"chart\" r:id=\"rId90\"/><sheet name=\"twice\" r:id=\"rId91\"/>"
              "<sheet name=\"unrelated\" r:id=\"rId99\"/><sheet name=\"relative\" r:id=\"rId1\"/></sheets>";
    rels += "</Relationships>";
    // Each name tries one rule. Those with no ':', with "#REF!", a '[' or a ',' are dropped, as is
    // "backwards", whose end lies before its start. hidden="1" drops a name but hidden="true" does
    // not. The empty definition ends the list, so "after" does not appear although it is well
    // formed.
    const std::string names =
        "<definedNames><definedName name=\"first\">Data!$A$1:$D$10</definedName>"
        "<definedName name=\"cell\">Data!$D$4</definedName><definedName name=\"broken\">#REF!</definedName>"
        "<definedName name=\"external\">[1]Other!$A$1:$B$2</definedName>"
        "<definedName name=\"union\">Data!$A$1:$A$2,Data!$C$1:$C$2</definedName>"
        "<definedName name=\"hidden\" hidden=\"1\">Data!$A$1:$B$2</definedName>"
        "<definedName name=\"shown\" hidden=\"true\">relative!$B$2:$C$3</definedName>"
        "<definedName name=\"quoted\">'Q1 Data'!$A$1:$D$9</definedName>"
        "<definedName name=\"short\">'X'!$A$1:$B$2</definedName>"
        "<definedName name=\"backwards\">Data!$C$5:$A$1</definedName>"
        "<definedName name=\"columns\">Data!$B:$C</definedName>"
        "<definedName name=\"empty\"></definedName>"
        "<definedName name=\"after\">Data!$A$1:$B$2</definedName></definedNames>";
    // No directory here gets a styles.xml or sharedStrings.xml, so Opened also relies on both
    // readers accepting an absent part.
    std::vector<std::pair<std::string, std::string>> members = {
        {"xl/workbook.xml", "<workbook xmlns:r=\"" + kRel + "\"><workbookPr date1904=\"true\"/>" + sheets + names +
                                "</workbook>"},
        {"xl/_rels/workbook.xml.rels", rels},
        {"xl/worksheets/sheet1.xml", sheet},
        {"xl/worksheets/sheet2.xml", sheet},
        {"other/sheet3.xml", sheet},
    };
    // Each word gets a package directory of its own, d0 to d6; the null makes a workbookPr without
    // the attribute. The expected answers stand in systems in the same order.
    const char* const words[] = {"true", "1", "on", "True", "yes", "0", nullptr};
    for (int i = 0; i < 7; ++i) {
        const std::string dir = "d" + std::to_string(i);
        members.emplace_back(dir + "/workbook.xml",
                             std::string("<workbook><workbookPr") +
                                 (words[i] ? std::string(" date1904=\"") + words[i] + "\"" : std::string()) +
                                 "/><sheets/></workbook>");
        members.emplace_back(dir + "/_rels/workbook.xml.rels", "<Relationships/>");
    }
    fs::FileSystem package(PartTest::Zip(folder, "w.xlsx", members), false);
    ooxml_parser_imp::XMLParserFactory factory;

    Opened opened(package, "xl", factory);
    const auto& registry = opened.workbook.sheetRegistry;
    // Six of the eight targets register, then "twice" and the second "relative", which makes eight
    // entries. "relative" is looked up as 0 although it also sits at 7.
    std::vector<std::string> listed;
    for (const auto& t : targets)
        if (t.registered) listed.push_back(t.name);
    listed.push_back("twice");
    listed.push_back("relative");
    for (size_t i = 0; i < listed.size(); ++i) {
        EXPECT_NE(registry.sheetAtIndex(i), nullptr) << listed[i];
        EXPECT_EQ(registry.indexForSheetNamed(listed[i]), listed[i] == "relative" ? 0u : i) << listed[i];
    }
    EXPECT_EQ(registry.sheetAtIndex(listed.size()), nullptr);
    for (const auto& t : targets) {
        if (!t.registered) {
            // A name that is not found gives the number of sheets, one past the last index.
            EXPECT_EQ(registry.indexForSheetNamed(t.name), listed.size()) << t.name;
        }
    }
    EXPECT_EQ(registry.indexForSheetNamed("chart"), listed.size());
    // Every registered sheet reads its part.
    for (size_t i = 0; i < listed.size(); ++i) {
        ooxml::xl::reader::Sheet* sheet = registry.sheetAtIndex(i);
        sheet->initializeSheetFromDOM();
        EXPECT_EQ(sheet->numberOfRecords(), 1u) << listed[i];
    }
    EXPECT_TRUE(opened.workbook.date1904);

    // Of the defined names: the areas of one sheet, up to the empty one.
    std::string got;
    for (const ooxml::NamedRangeInfo& n : opened.workbook.namedRanges)
        got += n.name + " " + std::to_string(n.sheetIndex) + " " + std::to_string(n.range.start.row) + "," +
               std::to_string(n.range.start.column) + ":" + std::to_string(n.range.end.row) + "," +
               std::to_string(n.range.end.column) + "\n";
    // No sheet is called Data, Q1 Data or X, so those names carry the number of sheets, 8, as
    // their index; "shown" refers to "relative" and gets 0. "columns" has no row numbers, which
    // read as 0 in both corners.
    const std::string none = std::to_string(listed.size());
    EXPECT_EQ(got, "first " + none + " 1,1:10,4\nshown 0 2,2:3,3\nquoted " + none + " 1,1:9,4\nshort " + none +
                       " 1,1:2,2\ncolumns " + none + " 0,2:0,3\n");

    // Case matters: "true" selects the 1904 system and "True" does not.
    const bool systems[] = {true, true, true, false, false, false, false};
    for (int i = 0; i < 7; ++i) {
        Opened variant(package, "d" + std::to_string(i), factory);
        EXPECT_EQ(variant.workbook.date1904, systems[i]) << (words[i] ? words[i] : "(none)");
        EXPECT_EQ(variant.workbook.sheetRegistry.sheetAtIndex(0), nullptr);
    }
}

}  // namespace
