// Bytes taken as one part of a seed package, chosen by the first byte: the workbook, its
// relationships, the styles or the shared strings. The package is opened as the import
// opens it and every registered sheet is loaded. Whatever the bytes, nothing faults and
// only the readers' own exceptions leave.
#include <cstdint>
#include <cstdlib>

#include "OOXML/parser/ParserError.h"
#include "OOXML/parser/Workbook.h"
#include "fuzz/OOXMLFuzz.h"

using namespace ooxml;

// The first byte selects one of the first four members of a small valid package, and the remaining
// bytes replace that part. The package then goes through the import's order: strings, styles,
// workbook, then the sheets one after another. A parse error in a sheet costs that sheet alone,
// while one in the strings, styles or workbook ends the run normally.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > (1u << 20)) return 0;
    // The two sheets differ on purpose in shape: one relationship target is relative and the other
    // starts at the package root, and the second sheet has no dimension and holds an inline
    // string.
    std::vector<std::pair<std::string, std::string>> members = {
        {"xl/workbook.xml",
         "<workbook xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
         "<workbookPr date1904=\"1\"/><sheets><sheet name=\"Data\" sheetId=\"1\" r:id=\"rId1\"/>"
         "<sheet name=\"Q1 Data\" sheetId=\"2\" r:id=\"rId2\"/></sheets><definedNames>"
         "<definedName name=\"area\">'Q1 Data'!$A$1:$B$2</definedName></definedNames></workbook>"},
        {"xl/_rels/workbook.xml.rels",
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
         "worksheet\" Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" Type=\"http://schemas."
         "openxmlformats.org/officeDocument/2006/relationships/worksheet\" Target=\"/xl/worksheets/sheet2.xml\"/>"
         "</Relationships>"},
        {"xl/styles.xml", OOXMLFuzz::kStyles},
        {"xl/sharedStrings.xml", OOXMLFuzz::kStrings},
        {"xl/worksheets/sheet1.xml",
         "<worksheet><dimension ref=\"A1:C2\"/><sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>1</v></c>"
         "<c r=\"B1\" s=\"1\"><v>44000</v></c></row><row r=\"2\"><c r=\"C2\" t=\"s\"><v>0</v></c></row></sheetData>"
         "</worksheet>"},
        {"xl/worksheets/sheet2.xml",
         "<worksheet><sheetData><row r=\"1\" spans=\"1:2\"><c r=\"A1\" t=\"inlineStr\"><is><t>x</t></is></c>"
         "</row></sheetData></worksheet>"},
    };
    // The order of the list matters: a first byte of 6 gives 6 % 4 = 2, the styles, and the sheets
    // at 4 and 5 are never replaced. An input of one byte leaves the chosen part empty.
    members[data[0] % 4].second.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
    OOXMLFuzz::Package package(OOXMLFuzz::Zip(members));
    std::unique_ptr<fs::Dir> root = package.Root();
    // The archive itself is built here and not taken from the input, so it has to open.
    if (!root) abort();
    ooxml_parser_imp::XMLParserFactory factory;
    fs::Dir xl = root->getSubdir("xl");
    // Strings and styles are read inside the try because either may be the replaced part.
    try {
        const parser::Strings strings(xl.getFile("sharedStrings.xml"), factory, nullptr);
        const parser::Styles styles(xl.getFile("styles.xml"), factory, nullptr);
        parser::Workbook workbook(xl.getFile("workbook.xml"), strings, styles, factory, nullptr);
        for (const NamedRangeInfo& name : workbook.namedRanges)
            if (name.range.start.row > name.range.end.row || name.range.start.column > name.range.end.column) abort();
        // The null returned past the last sheet is what ends this loop.
        for (unsigned long i = 0;; ++i) {
            xl::reader::Sheet* sheet = workbook.sheetRegistry.sheetAtIndex(i);
            if (!sheet) break;
            // Caught per sheet so that the next one still loads; NotFound is not caught here and
            // ends the whole loop.
            try {
                sheet->initializeSheetFromDOM();
            } catch (const parser::OutOfBounds&) {
            } catch (const OOXMLDOMParseError&) {
            }
        }
    } catch (const xmlparser::NotFound&) {
    } catch (const OOXMLDOMParseError&) {
    }
    return 0;
}
