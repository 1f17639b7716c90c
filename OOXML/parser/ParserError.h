#pragma once
// The package layer's own errors: a common base the package reader turns into "not a valid
// workbook", and the lookup past the end of a table.
namespace ooxml::parser {

class Error {
public:
    virtual ~Error() = default;
};

class OutOfBounds : public Error {};

}  // namespace ooxml::parser
