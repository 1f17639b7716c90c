#pragma once
// Extended error information holding a text: the name of the file or field an error
// concerns, which the error presenter puts into the code's message or shows as it.

#include "Support/Runtime/Errors.h"
#include "Support/Text/unistring.h"

namespace Quarn {

class ErrorString : public ExtendedError {
public:
    // The code, ordinal 0 and a copy of the text.
    ErrorString(int code, const unistring& text);
    // The error's code, ordinal 0 and an empty text, then the error's own ErrorString
    // when it carries one.
    explicit ErrorString(const Error& error);
    ErrorString* MakePtr() const override { return new ErrorString(*this); }
    bool Retrieve(const Error& error);

    unistring mString;
};

}  // namespace Quarn
