// Bytes taken as a worksheet part of a package, loaded by the event reader and by the tree
// walk and read back through a cursor. Whatever the bytes, nothing faults, the readers'
// own exceptions are the only ones that leave, and a cursor reads within the sheet.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <stdexcept>

#include "OOXML/parser/ParserError.h"
#include "OOXML/xl/reader/Sheet.h"
#include "OOXML/xl/reader/SheetParser.h"
#include "fuzz/OOXMLFuzz.h"

using namespace ooxml;

namespace {

// The input becomes the worksheet of a package whose shared strings and styles are fixed, and Load
// runs on that package twice, once for each parser factory. Load checks the stored rows first and
// then walks the same sheet through a cursor. A failed Check prints its reason and aborts, which
// the fuzzer records as a crash, while the three exceptions Load catches count as a normal end.
void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "ooxml_sheet: %s\n", what);
        std::abort();
    }
}

void Load(fs::Dir& root, OOXMLParserFactory& factory) {
    fs::Dir xl = root.getSubdir("xl");
    // Built outside the try, because these parts are fixed: an exception from them ends the run as
    // a failure.
    const parser::Strings strings(xl.getFile("sharedStrings.xml"), factory, nullptr);
    const parser::Styles styles(xl.getFile("styles.xml"), factory, nullptr);
    xl::reader::Sheet sheet(xl.getFile("worksheets/sheet1.xml"), strings, styles, factory, nullptr);
    try {
        sheet.initializeSheetFromDOM();
    } catch (const parser::OutOfBounds&) {
        // Rows already stored are not judged here, unlike after a parse error, where none may
        // remain.
        return;
    } catch (const xmlparser::NotFound&) {
        return;
    } catch (const OOXMLDOMParseError&) {
        Check(sheet.getRows().empty(), "rows kept from a part that could not be read");
        return;
    }
    Check(sheet.isTableLoaded() && sheet.isDimensionKnown(), "a whole load leaves the sheet unknown");
    uint32_t cells = 0;
    for (const auto& [number, row] : sheet.getRows()) {
        // Rows and columns count from 1, so 0 is refused like a number past the maximum, and a row
        // without cells must not be stored.
        Check(number != 0 && number <= xl::CellAddress::kMaxRow && row->size() != 0, "a row outside the sheet");
        for (const auto& [column, cell] : row->cells())
            Check(column != 0 && column <= xl::CellAddress::kMaxColumn, "a cell outside the sheet");
        cells += uint32_t(row->size());
    }
    // A row given with 3 cells and again with 2 leaves 2 in the map but 5 in the count, so
    // equality would be too strict.
    Check(cells <= sheet.getCellCount(), "cells uncounted");  // replaced rows count too
    xl::reader::SheetParser cursor(&sheet, sheet.getRange());
    unsigned long read = 0;
    // The limit covers fields over all rows together, since a few input bytes can name a range of
    // billions of cells.
    while (cursor.HasMoreRows() && read < 4096) {
        cursor.GetNextRow();
        while (cursor.HasMoreFields() && read++ < 4096) {
            const RangeParser::CellInfo info = cursor.GetNextField();
            Check(info.type >= 1 && info.type <= 6, "a type outside the codes");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    OOXMLFuzz::Package package(OOXMLFuzz::Zip({{"xl/sharedStrings.xml", OOXMLFuzz::kStrings},
                                               {"xl/styles.xml", OOXMLFuzz::kStyles},
                                               {"xl/worksheets/sheet1.xml", std::string(reinterpret_cast<const char*>(data), size)}}));
    std::unique_ptr<fs::Dir> root = package.Root();
    Check(root != nullptr, "the package does not open");
    ooxml_parser_imp::XMLParserFactory events;
    OOXMLFuzz::TreeOnlyFactory trees;
    Load(*root, events);
    Load(*root, trees);
    return 0;
}
