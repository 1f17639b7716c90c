/*
 * Turns cursor positions over a rectangle into sheet addresses and typed cell values. Both
 * counters start at 0, before the first row and field, so GetNextRow has to come before the first
 * GetNextField. GetData does the lookup for stepped and direct reads alike.
 */
#include "OOXML/xl/reader/SheetParser.h"

#include "OOXML/parser/CellTyping.h"
#include "OOXML/xl/reader/Sheet.h"

namespace ooxml::xl::reader {

bool SheetParser::Restart() {
    currentRow = currentField = 0;
    return true;
}

unsigned long SheetParser::GetNumberOfRows() const {
    // A reversed range such as A5:A1 counts 0 rows; without the test the unsigned subtraction
    // would wrap.
    return range.end.row < range.start.row ? 0 : static_cast<unsigned long>(range.end.row - range.start.row) + 1;
}

unsigned long SheetParser::GetNumberOfFields() const {
    return range.end.column < range.start.column ? 0
                                                 : static_cast<unsigned long>(range.end.column - range.start.column) + 1;
}

void SheetParser::GetNextRow() {
    ++currentRow;
    currentField = 0;
}

RangeParser::CellInfo SheetParser::GetNextField() {
    ++currentField;
    return GetData(currentField);
}

RangeParser::CellInfo SheetParser::GetData(unsigned int field) const {
    if (!sheet->isTableLoaded()) sheet->initializeSheetFromDOM();
    // An all-zero range reads from A1. With B1:B2, row 1 and field 1 give row 1 + 1 - 1 = 1 and
    // column 1 + 2 - 1 = 2.
    const uint32_t baseRow = range.start.row == 0 && range.end.row == 0 ? 1 : range.start.row;
    const uint32_t baseColumn = range.start.column == 0 && range.end.column == 0 ? 1 : range.start.column;
    CellAddress address;
    address.row = currentRow + baseRow - 1;
    address.column = field + baseColumn - 1;
    const Cell& cell = sheet->cellAt(address);
    return CellInfo{cell.value, parser::FigureOutType(cell.format, cell.value)};
}

}  // namespace ooxml::xl::reader
