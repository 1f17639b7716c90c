#pragma once
// The records of a table, or those its restrictions find: each restriction compares a
// field with a constant (or a parameter), and a first restriction against a list of
// constants asks for any of them. The restrictions become the requests of a find, which
// fills the iterator's found set before every run.

#include <cstdint>
#include <memory>
#include <vector>

#include "DBEngine/Calc/DBCalc.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Find/ZRBCursor.h"
#include "DBEngine/Find/ZRBExpr.h"
#include "DBEngine/Find/ZRBQueryIter.h"
#include "DBEngine/Sets/DBResultSet.h"
#include "HBAM/Keys/HBKey.h"

namespace Quarn {

class DBFind;
class DBFileUser;

namespace ZRB {

class Parameters;

// One criterion of a scan's find request, as the find engine's finders take it.
struct ScanCriterion {
    enum Kind : uint32_t {
        kKeyMatch = 0,
        kKeyNotMatch = 1,
        kKeyRange = 2,
        kRowIdMatch = 4,
        kRowIdNotMatch = 5,
        kRowIdRange = 6,
    };
    enum Flags : uint8_t { kIncludeBegin = 0x01, kIncludeEnd = 0x02 };
    // Each value (line) of the field is tested.
    static constexpr int32_t kValueScope = 1;
    // The highest record id a range reaches.
    static constexpr uint64_t kLastRecordId = 0x00FFFFFFFFFFFFFFull;

    uint32_t mKind = kKeyMatch;
    int32_t mScope = kValueScope;
    uint8_t mFlags = 0;
    DBFieldSpec mFieldSpec;
    HBKey<HBAbstractKey::kMaxLength> mBeginKey{std::in_place, 0};
    HBKey<HBAbstractKey::kMaxLength> mEndKey{std::in_place, 0};
};
// A request: a record is found when every criterion holds.
using ScanRequest = std::vector<ScanCriterion>;

class ScanIter : public QueryIter {
public:
    ScanIter(QueryEnv& env, const HBSerialKey<5>& tableKey, uint16_t position);
    ~ScanIter() override;

    Cursor* GetCursor() override { return &mCursor; }
    // No record access or nothing found: false. The find runs anew each time.
    bool Setup(Task& task, DBError& err) override;
    bool Reset(Task& task, DBError& err) override;
    bool Next(Task& task, DBError& err) override;
    void Teardown() override;

    // The requests the restrictions ask for: one per element of a first restriction
    // against a list (that element, then the other restrictions), otherwise one.
    std::vector<ScanRequest> BuildRequests() const;
    // One comparison as a criterion of the request; nothing for an operator that no
    // criterion expresses or a comparison without a field.
    static void SetupSingleFinder(const DBFileUser& fileUser, Parameters& parameters, ScanRequest& row,
                                  Expr::ExprType type, const DBCalc* left, const DBCalc* right);
    // The find of the requests on the table.
    static std::unique_ptr<DBFind> MakeFind(const DBFileUser& fileUser, const HBSerialKey<5>& table,
                                            std::vector<ScanRequest> requests);
    // What the last run's find answered (0 without restrictions).
    DBError GetFindError() const { return mFindError; }

    DBResultSetPtr mResultSet;
    DBRecordCursor mRecordCursor;
    DBCalcList mRestrictions;  // not owned; each a comparison (Expr)
    Cursor mCursor;

private:
    DBError mFindError = 0;
};

}  // namespace ZRB
}  // namespace Quarn
