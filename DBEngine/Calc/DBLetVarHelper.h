#pragma once
// Follows the tokens of a whole-text scan (no parser runs then) to tell which plain names
// are variables of an enclosing Let, so that such a name is kept as a name and not stored
// as a reference to a field that happens to share it. Names are compared as the parser's
// binding environment compares them: without regard to case or width. Each Let met inside
// another gets a tracker of its own, chained from the outer one.

#include <cstdint>
#include <map>
#include <memory>

#include "Support/Text/unistring.h"

namespace Quarn {

class DBLetVarHelper {
public:
    DBLetVarHelper() = default;
    DBLetVarHelper(const DBLetVarHelper&) = delete;
    DBLetVarHelper& operator=(const DBLetVarHelper&) = delete;
    ~DBLetVarHelper();

    void ProcessToken(uint16_t token);
    bool IsInLet() const { return Innermost().mState != kOutside; }
    // Whether the name is a variable of the current Let; defines it when this is a
    // definition (assignment: "=" follows the name).
    bool IsLetLocalVar(bool assignment, const unistring& name);

    void CheckLeftParen();
    void CheckLeftBrace() { Innermost().mInBrackets = true; }
    void SetExprState();
    // The ")" step; true when the Let of this tracker ends.
    bool CheckLetEnd();

    static constexpr uint16_t kLetOpcode = 223;
    static constexpr uint16_t kCaseOpcode = 76;
    static constexpr uint16_t kChooseOpcode = 77;

private:
    enum State : int { kOutside = 0, kDefinitions = 1, kExpression = 2, kInCaseOrChoose = 3 };
    DBLetVarHelper(int state, uint16_t lastToken) : mLastToken(lastToken), mState(state) {}
    DBLetVarHelper& Innermost();
    const DBLetVarHelper& Innermost() const;
    // The ")" step on a tracker without inner tracker.
    bool CloseParen();
    // The name as compared: case and width folded.
    static unistring Folded(const unistring& name);

    uint16_t mLastToken = 0;
    int mState = kOutside;
    int mSavedState = kOutside;
    std::unique_ptr<std::map<unistring, int>> mVariables;
    std::unique_ptr<DBLetVarHelper> mInner;
    int mParenDepth = 0;
    bool mInBrackets = false;
    int mCaseParenDepth = 0;
};

}  // namespace Quarn
