/*
 * Supplies one shared cell for addresses that have none, and lets a row create or overwrite cells
 * by column.
 */
#include "OOXML/xl/reader/Cell.h"

namespace ooxml::xl::reader {

const Cell& Cell::defaultCell() {
    static const Cell cell{"@", ""};
    return cell;
}

void Row::addCell(unsigned long column, const std::string& format, const std::string& value) {
    Cell& cell = fCells[static_cast<uint32_t>(column)];
    cell.format = format;
    cell.value = value;
}

}  // namespace ooxml::xl::reader
