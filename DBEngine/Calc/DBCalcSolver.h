#pragma once
// The evaluation state of calculations on a file user: the working storage a solve needs.
// A file user keeps one in a pool of one so that evaluations reuse it; a caller that finds
// it in use makes its own. Until the formula engine joins there is no state to hold, so a
// solver only knows its file user and clears nothing.

namespace Quarn {

class DBFileUser;

class DBCalcSolver {
public:
    explicit DBCalcSolver(const DBFileUser* fileUser) : mFileUser(fileUser) {}
    DBCalcSolver(const DBCalcSolver&) = delete;
    DBCalcSolver& operator=(const DBCalcSolver&) = delete;
    virtual ~DBCalcSolver() = default;

    const DBFileUser* GetFileUser() const { return mFileUser; }
    // Drops what the last solve left behind, before the solver goes back to its pool.
    virtual void Clear() {}

private:
    const DBFileUser* mFileUser;
};

}  // namespace Quarn
