#pragma once
// A cursor over a rectangle of a sheet's cells: rows and fields numbered from 1 within the
// rectangle, 0 standing before the first; each cell yields its text and a guessed type.
#include <string>
#include <vector>

namespace ooxml {

class RangeParser {
public:
    struct CellInfo {
        std::string value;
        int32_t type = 1;  // the codes of ooxml::parser::FigureOutType
    };

    virtual bool Restart() = 0;
    virtual unsigned long GetNumberOfFields() const = 0;
    virtual unsigned long GetCurrentField() const = 0;
    virtual CellInfo GetNextField() = 0;
    virtual bool HasMoreFields() const = 0;
    virtual unsigned long GetNumberOfRows() const = 0;
    virtual unsigned long GetCurrentRow() const = 0;
    virtual void GetNextRow() = 0;
    virtual bool HasMoreRows() const = 0;
    virtual std::vector<std::string> GetColumnNames() const = 0;
    virtual CellInfo GetData(unsigned int field) const = 0;
    virtual ~RangeParser() = default;
};

}  // namespace ooxml
