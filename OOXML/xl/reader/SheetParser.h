/*
 * Walks the rows and fields of a fixed range in a sheet held elsewhere. HasMoreRows and
 * HasMoreFields compare the last position reached with the range's size, while GetNextRow and
 * GetNextField move on without asking them, so the caller has to test before each step.
 */
#pragma once
// The cursor over a rectangle of a sheet; the sheet is loaded when a cell is first read.
#include "OOXML/RangeParser.h"
#include "OOXML/xl/CellAddress.h"

namespace ooxml::xl::reader {

class Sheet;

class SheetParser : public RangeParser {
public:
    SheetParser(Sheet* sheet, const CellRange& range) : sheet(sheet), range(range) {}

    bool Restart() override;
    unsigned long GetNumberOfFields() const override;
    unsigned long GetCurrentField() const override { return currentField; }
    CellInfo GetNextField() override;
    bool HasMoreFields() const override { return GetCurrentField() < GetNumberOfFields(); }
    unsigned long GetNumberOfRows() const override;
    unsigned long GetCurrentRow() const override { return currentRow; }
    void GetNextRow() override;
    bool HasMoreRows() const override { return GetCurrentRow() < GetNumberOfRows(); }
    std::vector<std::string> GetColumnNames() const override { return range.columnNames(); }
    CellInfo GetData(unsigned int field) const override;

private:
    // Not owned: the sheet has to outlive the cursor.
    Sheet* sheet;
    CellRange range;
    uint32_t currentRow = 0;
    uint32_t currentField = 0;
};

}  // namespace ooxml::xl::reader
