#pragma once
// One zipped-XML workbook package opened for import: its worksheet names, its named
// ranges, its date system and cursors over a chosen worksheet or named range. A reader
// holds the spreadsheet lock for its whole life, so one package is read at a time.
#include <memory>
#include <string>
#include <vector>

#include "OOXML/NamedRangeInfo.h"
#include "OOXML/OOXMLParsing/OOXMLParser.h"
#include "OOXML/RangeParser.h"

namespace ooxml {

class ExcelParser {
public:
    using NamedRangeInfo = ooxml::NamedRangeInfo;

    // Thrown in place of the package layer's own errors; also by a selection that names no
    // sheet of the workbook.
    class InvalidFile {};

    // Opens the package at the path (operating-system form). Throws InvalidFile, the file
    // system's exceptions, xmlparser::NotFound, xmlparser::ParserCanceled,
    // OOXMLDOMParseError or std::bad_alloc; the lock is free again when it throws.
    ExcelParser(const std::string& path, std::string workbookName, OOXMLParserFactory& factory,
                OOXMLParseActivityMonitor* monitor);
    ExcelParser(const ExcelParser&) = delete;
    ExcelParser& operator=(const ExcelParser&) = delete;
    ~ExcelParser();

    bool isEpoch1904() const;
    std::string GetWorkbookName() const { return workbookName; }
    // The worksheets in the workbook's order; chart sheets are not listed.
    std::vector<std::string> GetWorksheetRecords() const;
    std::vector<NamedRangeInfo> GetNamedRanges() const;
    // A cursor over the used area of the worksheet at the registry position; InvalidFile
    // past the last worksheet.
    std::unique_ptr<RangeParser> SelectSheet(int index);
    // A cursor over the named range at the position; InvalidFile past the last name or for
    // a name on a sheet that is not registered.
    std::unique_ptr<RangeParser> SelectNamedRange(int index);

    struct Impl;

private:
    Impl* impl = nullptr;
    std::string workbookName;
    bool lockHeld = false;
};

}  // namespace ooxml
