#pragma once
// The stack of Let bindings shared by the parser and the solver: a variable's number is its
// position in the stack, and scopes are marked by depth. While parsing each entry is a text
// constant holding the variable's name; while solving it holds the variable's value.

#include <cstdint>
#include <vector>

#include "DBEngine/Calc/DBCalc.h"

namespace Quarn {

class unistring;

class DBBindingEnv {
public:
    DBBindingEnv() = default;
    DBBindingEnv(const DBBindingEnv&) = delete;
    DBBindingEnv& operator=(const DBBindingEnv&) = delete;
    ~DBBindingEnv();

    // Appends an entry (owned from now on) and returns its number.
    uint16_t AddVar(DBCalc* node);
    // The innermost entry whose text equals the name, ignoring case and width; false when
    // none does (number then means nothing).
    bool LookupVarNo(const unistring& name, uint16_t& number) const;
    // Frees the entries above the depth: back to the solver's pool when one is given.
    void ExitScope(uint16_t depth, DBCalcSolver* solver);
    void Clear(DBCalcSolver* solver);

    size_t Count() const { return mVars.size(); }
    DBCalc* Get(size_t index) const { return index < mVars.size() ? mVars[index] : nullptr; }
    const DBCalcList& Entries() const { return mVars; }
    DBCalcList& MutableEntries() { return mVars; }
    // Hands every entry to the caller's list, keeping none.
    void ReleaseAll(DBCalcList& into);

private:
    DBCalcList mVars;
};

}  // namespace Quarn
