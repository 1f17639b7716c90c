#pragma once
// The error of the formula scanner and parser: a code with the character range of the text
// it concerns (offsets into the formula, the end one past the last character), carried to
// the owner of a formula attached to the error the parser returns.

#include <cstdint>

#include "Support/Runtime/Errors.h"

namespace Quarn {

class DBScanError : public ExtendedError {
public:
    explicit DBScanError(int code = 0) : ExtendedError(code) {}
    ~DBScanError() override = default;

    DBScanError* MakePtr() const override { return new DBScanError(*this); }
    // Copies the scan error an error carries; false (this one unchanged) when it carries
    // none or information of another kind.
    bool Retrieve(const Error& error) { return ErrorTable::Retrieve(error, *this); }

    void SetScanError(const int& code, const long& start, const long& end) {
        mCode = code;
        mStart = static_cast<int32_t>(start);
        mEnd = static_cast<int32_t>(end);
    }
    int GetCode() const { return mCode; }

    int32_t mAuxiliary = 0;  // set by parser routines that need a second word
    int32_t mStart = 0;
    int32_t mEnd = 0;
};

}  // namespace Quarn
