#pragma once
// Cells named in the A1 style (column letters, then a row number, each optionally after a
// '$') and ranges of two such references joined by ':'. A column past XFD (16,384) or a
// row past 1,048,576 reads as absent (0).
#include <cstdint>
#include <string>
#include <vector>

namespace ooxml::xl {

class CellAddress {
public:
    static constexpr uint32_t kMaxColumn = 16384;
    static constexpr uint32_t kMaxRow = 1048576;

    void setAddressWithString(const std::string& reference);
    // The column's letters; empty for column 0.
    std::string columnName() const;

    uint32_t row = 0;     // from 1; 0: no row number
    uint32_t column = 0;  // A = 1; 0: no letters
};

// Corners as written: nothing orders them.
class CellRange {
public:
    void setRangeWithString(const std::string& reference);
    // The letters of every column from the start column to the end column.
    std::vector<std::string> columnNames() const;

    CellAddress start;
    CellAddress end;
};

}  // namespace ooxml::xl
