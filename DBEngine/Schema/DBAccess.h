#pragma once
// The record access a file user has to one table: whether records may be created, viewed,
// edited or deleted, asked through the file user's privilege set. A user with global
// access may do everything.

#include "HBAM/Keys/HBKey.h"
#include "Support/Runtime/RefCountedObj.h"

namespace Quarn {

class DBCursor;
class DBFileUser;

class DBAccess : public RefCountedObj {
public:
    // Selectors of HasRowAccess.
    enum : int { kCreate = 0, kView = 1, kEdit = 2, kDelete = 3 };

    DBAccess(const DBFileUser& fileUser, const HBSerialKey<5>& table);

    // Whether the action is allowed on the cursor's record (on any record without one).
    // Access limited by a calculation needs the formula evaluated, which the engine
    // cannot do yet: it is refused.
    virtual bool HasRowAccess(int selector, const DBCursor* cursor) const;

private:
    const DBFileUser* mFileUser;
    HBSerialKey<5> mTable;
};

}  // namespace Quarn
