#include "Support/Runtime/ErrorString.h"

namespace Quarn {

ErrorString::ErrorString(int code, const unistring& text) : ExtendedError(code), mString(text) {}

ErrorString::ErrorString(const Error& error) : ExtendedError(error.mErrorCode) { Retrieve(error); }

bool ErrorString::Retrieve(const Error& error) { return ErrorTable::Retrieve(error, *this); }

}  // namespace Quarn
