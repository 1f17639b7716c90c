#pragma once
// What a file reference asks of the authorised-files catalog of the file it reaches: a
// protected file lets only the files it authorised open it through a reference.

#include "DBEngine/Values/DBError.h"

namespace Quarn {

class DBFileUser;

class DBAuthFileCatalogAccess {
public:
    // The error of a file that is not authorised to open a protected file.
    static constexpr int kNotAuthorized = 825;

    virtual ~DBAuthFileCatalogAccess() = default;
    // Whether the file accepts only authorised files.
    virtual bool GetRequiresAuthorization() const = 0;
    // 0 when the opening file is authorised, else kNotAuthorized.
    virtual DBError VerifyAuthorization(const DBFileUser& opener) const = 0;
};

}  // namespace Quarn
