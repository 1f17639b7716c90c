#pragma once
// The information a lock conflict carries: the lock asked for, the path, and who holds
// the conflicting lock (the name shown to the user, and whether it is the asking
// session itself on the same connection).

#include <cstdint>

#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"
#include "Support/Text/unistring.h"

namespace Quarn {

class DBLockError : public ExtendedError {
public:
    explicit DBLockError(int code = 0) : ExtendedError(code) {}
    DBLockError* MakePtr() const override { return new DBLockError(*this); }
    // Copies the lock error attached to the error; false (this unchanged) when none is.
    bool Retrieve(const Error& error) { return ErrorTable::Retrieve(error, *this); }

    int mLockType = 0;
    uint32_t mSession = 0;      // the asking holder's session
    uint32_t mTransaction = 0;  // and lock transaction
    HBKey<HBAbstractKey::kMaxLength> mPath{std::in_place, 0};
    unistring mHolderName;      // who holds the conflicting lock; empty when unknown
    bool mSameSession = false;  // the conflicting lock is the asking session's own
};

}  // namespace Quarn
