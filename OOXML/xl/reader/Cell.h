#pragma once
// The grid of a worksheet as text: a cell is its format code and its value text, a row its
// cells by column (A = 1).
#include <cstdint>
#include <map>
#include <string>

namespace ooxml::xl::reader {

struct Cell {
    std::string format;
    std::string value;

    // Format "@", no value: what every address without a cell holds.
    static const Cell& defaultCell();
};

class Row {
public:
    // Replaces both strings of a cell already in the column.
    void addCell(unsigned long column, const std::string& format, const std::string& value);
    const std::map<uint32_t, Cell>& cells() const { return fCells; }
    size_t size() const { return fCells.size(); }

private:
    std::map<uint32_t, Cell> fCells;
};

}  // namespace ooxml::xl::reader
