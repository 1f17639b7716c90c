#pragma once
// The engine's error value: the support library's Error under the engine's name. The
// message lookups of the engine's codes join it once the engine's catalogs have them.

#include "Support/Runtime/Errors.h"

namespace Quarn {

class DBError : public Error {
public:
    DBError(int code = 0) : Error(code) {}  // NOLINT: codes convert freely, as for Error
    DBError(const Error& other) : Error(other) {}  // NOLINT: any error is an engine error
};

}  // namespace Quarn
