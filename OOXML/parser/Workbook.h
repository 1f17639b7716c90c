#pragma once
// The workbook part: its date system, its worksheets (found through its relationships and
// registered by name, nothing read yet) and the defined names that denote a rectangle of
// one worksheet.
#include <string>
#include <vector>

#include "OOXML/NamedRangeInfo.h"
#include "OOXML/OOXMLParsing/OOXMLParser.h"
#include "OOXML/fs/FileSystem.h"
#include "OOXML/parser/Strings.h"
#include "OOXML/parser/Styles.h"
#include "OOXML/xl/reader/SheetRegistry.h"

namespace ooxml::parser {

class Workbook {
public:
    // ParserCanceled, OOXMLDOMParseError or xmlparser::NotFound when the sheet list cannot
    // be read; the date system and the defined names never fail the workbook.
    Workbook(const fs::File& file, const Strings& strings, const Styles& styles, OOXMLParserFactory& factory,
             OOXMLParseActivityMonitor* monitor);
    Workbook(const Workbook&) = delete;
    Workbook& operator=(const Workbook&) = delete;
    ~Workbook();

    void initSheetFiles(const fs::Dir& dir, const Strings& strings, const Styles& styles,
                        OOXMLParserFactory& factory, OOXMLParseActivityMonitor* monitor);
    void initNamedRanges();
    // The file a relationship target names, resolved as a package name from the workbook's
    // directory (a leading '/' from the package root, "." and ".." folded); false when the
    // target climbs above the root or names no member of the package.
    static bool sheetFile(const fs::Dir& dir, const std::string& target, std::unique_ptr<fs::File>& file);

    OOXMLParserFactory& factory;
    OOXMLDOMParser* domParser;
    std::vector<NamedRangeInfo> namedRanges;
    xl::reader::SheetRegistry sheetRegistry;
    bool date1904 = false;
};

}  // namespace ooxml::parser
