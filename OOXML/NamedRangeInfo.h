#pragma once
// A defined name of a workbook that denotes a rectangle of one worksheet.
#include <cstdint>
#include <string>

#include "OOXML/xl/CellAddress.h"

namespace ooxml {

struct NamedRangeInfo {
    std::string name;
    // The sheet's position in the workbook's registry; the number of sheets when no
    // registered sheet has the name.
    uint32_t sheetIndex = 0;
    // Rows both 0: every row the sheet uses; columns both 0 likewise.
    xl::CellRange range;
};

}  // namespace ooxml
