#pragma once
// One worksheet of a package read into memory: its used area, its rows of text cells and
// the loaders that fill them, the event reader first and a tree walk when no event parser
// can be had. Rows and cells are kept as present in the part, never by the declared area,
// and nothing past row 1,048,576 or column 16,384 is kept.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "OOXML/OOXMLParsing/OOXMLParser.h"
#include "OOXML/OOXMLParsing/XMLParserNode.h"
#include "OOXML/fs/FileSystem.h"
#include "OOXML/parser/Strings.h"
#include "OOXML/parser/Styles.h"
#include "OOXML/xl/CellAddress.h"
#include "OOXML/xl/reader/Cell.h"

namespace ooxml::xl::reader {

class SheetReader;

class Sheet {
public:
    Sheet(const fs::File& file, const parser::Strings& strings, const parser::Styles& styles,
          OOXMLParserFactory& factory, OOXMLParseActivityMonitor* monitor);
    Sheet(const Sheet&) = delete;
    Sheet& operator=(const Sheet&) = delete;
    ~Sheet() = default;

    // Loads the sheet unless its dimension and its table are both known. A part that is
    // cut or not XML throws OOXMLDOMParseError (or, read as a tree, xmlparser::NotFound).
    void initializeSheetFromDOM();
    unsigned long numberOfRecords() const;
    unsigned long numberOfFields() const;
    // The cell at the address, or the default cell.
    const Cell& cellAt(const CellAddress& address) const;
    // Takes the row; a row filed under the number before goes.
    void addRow(unsigned long number, const Row* row);

    // The tree walk.
    void attemptToLoadDimensions(const xmlparser::Node& root);
    void loadTable(const xmlparser::Node& sheetData);
    Row* createRow(const xmlparser::Node& row, uint32_t* firstColumn, uint32_t* lastColumn) const;
    std::string extractFormatString(const xmlparser::Node& cell) const;
    std::string extractValueString(const xmlparser::Node& cell) const;

    const CellRange& getRange() const { return range; }
    bool isDimensionKnown() const { return dimensionKnown; }
    bool isTableLoaded() const { return tableLoaded; }
    uint32_t getCellCount() const { return cellCount; }
    const std::map<uint32_t, std::unique_ptr<const Row>>& getRows() const { return rows; }

private:
    friend class SheetReader;
    void clearRows();
    // Ends a used area read from the dimension element at the last row and column that
    // hold a cell, so a declared area far past the cells reads as the cells.
    void fitDimensionToCells();

    const parser::Strings& strings;
    const parser::Styles& styles;
    OOXMLParserFactory& factory;
    OOXMLParseActivityMonitor* monitor;
    fs::File file;
    CellRange range;
    bool dimensionKnown = false;
    bool dimensionFromElement = false;
    std::map<uint32_t, std::unique_ptr<const Row>> rows;
    bool tableLoaded = false;
    uint32_t cellCount = 0;
};

// The longest cell text kept; a longer one ends the load as memory failure.
inline constexpr size_t kMaxCellText = 536870910;

}  // namespace ooxml::xl::reader
