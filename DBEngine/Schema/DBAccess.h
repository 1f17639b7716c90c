#pragma once
// The record access a file user has to one table, read from the file user's privilege set
// when it is built: for each record operation a level (0 no records, 1 all records, 2 the
// records its access calculation accepts) and the table's default field level. A user
// with full access may do everything; temporary tables are open to every user.

#include "DBEngine/Calc/DBCalcFormula.h"
#include "HBAM/Keys/HBKey.h"
#include "Support/Runtime/RefCountedObj.h"

namespace Quarn {

class DBCursor;
class DBFileUser;

class DBAccess : public RefCountedObj {
public:
    // Selectors of the record operations.
    enum : int { kCreate = 0, kView = 1, kEdit = 2, kDelete = 3 };
    using Selector = int;

    // No records, field level 1, no file user.
    DBAccess();
    // The file user's access to a table.
    DBAccess(const DBFileUser& fileUser, const HBSerialKey<5>& table);
    DBAccess(const DBAccess& other);
    DBAccess& operator=(const DBAccess& other);
    ~DBAccess() override;

    void InitMembers();
    // 1 with full access, else the stored level.
    int GetRowAccessLevel(Selector selector) const;
    // Full access, or any level that is not 0.
    bool HasAnyAccess() const;
    // Whether the operation is allowed on the cursor's record (on any record without
    // one). A test seam of the record filter overrides it.
    virtual bool HasRowAccess(Selector selector, const DBCursor* cursor) const;

    int GetLevel(Selector selector) const { return mLevels[selector & 3]; }
    void SetLevel(Selector selector, int level) { mLevels[selector & 3] = level; }
    const DBCalcFormula* GetCalc(Selector selector) const { return mCalcs[selector & 3].Get(); }
    void SetCalc(Selector selector, RefCountedObjPtr<DBCalcFormula> calc) { mCalcs[selector & 3] = calc; }
    int GetFieldAccess() const { return mFieldAccess; }
    void SetFieldAccess(int level) { mFieldAccess = level; }
    const DBFileUser* GetFileUser() const { return mFileUser; }

private:
    // Full access for the record decision; a thread acting for a guest has none of its own.
    static bool HasFullAccess(const DBFileUser& fileUser);
    // Solves the selector's calculation on the cursor's record with full access; false
    // without a calculation or when solving fails.
    bool Evaluate(Selector selector, const DBFileUser& fileUser, const DBCursor& cursor) const;
    // The user made the cursor's record and the cursor noted it.
    static bool IsOwnRecord(const DBFileUser& fileUser, const DBCursor& cursor);

    int mLevels[4] = {0, 0, 0, 0};
    RefCountedObjPtr<DBCalcFormula> mCalcs[4];
    int mFieldAccess = 1;
    const DBFileUser* mFileUser = nullptr;
};

}  // namespace Quarn
