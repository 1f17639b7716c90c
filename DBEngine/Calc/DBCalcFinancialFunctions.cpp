// The financial functions of the formula language: present value, payment and future value
// of equal payments, and the net present value of a field's payments.

#include "DBEngine/Calc/DBCalcSolver.h"
#include "DBEngine/Calc/DBDataArg.h"
#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Cursors/DBFieldIterator.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Sets/DBRelatedSet.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "Support/Numbers/FixPt.h"

namespace Quarn {

namespace {

enum class Annuity { kPresent, kPayment, kFuture };

// The evaluation ran out of stack: the walk stops at once.
constexpr int kOutOfStack = 7;

// Npv's accumulation: each payment taken is discounted by one more period than the last.
class NpvSum {
public:
    NpvSum(const FixPt& rate, const FixPt& like) : mPower(like), mQuotient(like) {
        rate.Add(FixPt::kOne, mBase);  // an empty rate counts as 0
    }

    void Take(const FixPt& value) {
        if (value.IsEmpty() || value.GetLastParsingResults() == FixPt::kParseNoNumber) return;
        mHasValue = true;
        mPeriod += 1;
        if (value.IsNaN()) {
            mTotal.SetNaN();
            return;
        }
        int code = mBase.Power(mPeriod, mPower);
        if (code == 0) code = value.Divide(mPower, mQuotient);
        if (code != 0) {
            if (mError == 0) mError = code;
            return;
        }
        mTotal += mQuotient;
    }

    const FixPt& Total() const { return mTotal; }
    DBError Error() const { return mError; }
    bool HasValue() const { return mHasValue; }

private:
    FixPt mPeriod{FixPt::kMinPrecision};
    FixPt mBase{FixPt::kMinPrecision};
    FixPt mPower;
    FixPt mQuotient;
    FixPt mTotal{FixPt::kMinPrecision};
    DBError mError = 0;
    bool mHasValue = false;
};

// Every repetition of the field that holds a value in the cursor's record, in order.
DBError TakeRepetitions(NpvSum& sum, const DBCursor& cursor, DBFieldSpec spec, const DBField& field) {
    spec.SetRepetition(1);
    DBFieldIterator repetitions;
    repetitions.Reset(cursor, spec, field);
    DBError result = 0;
    DBData value;
    const short most = static_cast<short>(field.GetMaxRepetitions());
    // The iterator reads stored entries: each step must move forward and stay within the
    // field's repetitions, so that damaged entries cannot keep the walk going.
    short last = 0;
    bool found = repetitions.GetRepetition(spec, result);
    if (result != 0) return result;
    if (!found && !repetitions.GetNextRepetition(spec, result)) return result;
    while (result == 0) {
        const short repetition = spec.GetRepetition();
        if (repetition <= last || repetition > most) break;
        last = repetition;
        const DBError read = cursor.GetData(value, spec, field, 0, 65535);
        if (read == kOutOfStack) return kOutOfStack;
        if (read == 0 && !value.IsEmpty()) sum.Take(value.GetAsNumber());
        if (!repetitions.GetNextRepetition(spec, result)) break;
    }
    return result;
}

// The payments of the field: its repetitions in the current record, or in every related
// record when the field belongs to another occurrence.
DBError TakePayments(NpvSum& sum, const DBExpressionEnv& env, const DBFieldSpec& spec) {
    if (!env.GetFileUser()) return DBError::kFileMissing;
    const DBField field(*env.GetFileUser(), spec);
    const HBSerialKey<5> occurrence = spec.GetTableKey();
    if (!env.mCursor) return 0;
    if (occurrence == env.mTable) return TakeRepetitions(sum, *env.GetCursor(occurrence), spec, field);
    const DBCursor* context = env.mCursor2 && env.mCursor2->GetTableAliasKey() == occurrence
                                  ? env.mCursor
                                  : env.GetCursor(occurrence);
    DBRelatedSetPtr related;
    const DBError error = related.Reset(*context, occurrence, nullptr, nullptr, 0);
    if (error != 0) return field.IsGlobal() ? TakeRepetitions(sum, *context, spec, field) : error;
    DBRecordCursor records(related);
    DBError result = 0;
    while (records.GetNext()) {
        result = TakeRepetitions(sum, records, spec, field);
        if (result == kOutOfStack) break;
    }
    return result;
}

}  // namespace

namespace {
int RunAnnuity(Annuity kind, const FixPt& x, const FixPt& rate, const FixPt& periods, FixPt& out) {
    switch (kind) {
    case Annuity::kPresent: return x.Pv(rate, periods, out);
    case Annuity::kPayment: return x.Pmt(rate, periods, out);
    case Annuity::kFuture: return x.Fv(rate, periods, out);
    }
    return 0;
}

DBError Compute(Annuity kind, DBData& value, const DBData& rate, const DBData& periods, FixPt& out) {
    const FixPt& x = value.GetAsNumber();
    out = FixPt(x.GetPrecision());
    if (x.GetExtraPrecision() != out.GetExtraPrecision()) out.SetExtraPrecision(x.GetExtraPrecision());
    const FixPt& r = rate.GetAsNumber();
    const FixPt& n = periods.GetAsNumber();
    if (x.IsNaN() || r.IsNaN() || n.IsNaN()) {
        out.SetNaN();
        return 0;
    }
    return RunAnnuity(kind, x, r, n, out);
}
}  // namespace

DBError DBDataArg::Pv(const DBDataArg& rate, const DBDataArg& periods) {
    if (mData->IsEmpty() && rate.mData->IsEmpty() && periods.mData->IsEmpty()) return 0;
    FixPt out;
    const DBError error = Compute(Annuity::kPresent, *mData, *rate.mData, *periods.mData, out);
    StoreNumber(std::move(out));
    return error;
}

DBError DBDataArg::Pmt(const DBDataArg& rate, const DBDataArg& periods) {
    if (mData->IsEmpty() && rate.mData->IsEmpty() && periods.mData->IsEmpty()) return 0;
    FixPt out;
    const DBError error = Compute(Annuity::kPayment, *mData, *rate.mData, *periods.mData, out);
    StoreNumber(std::move(out));
    return error;
}

DBError DBDataArg::Fv(const DBDataArg& rate, const DBDataArg& periods) {
    if (mData->IsEmpty() && rate.mData->IsEmpty() && periods.mData->IsEmpty()) return 0;
    FixPt out;
    const DBError error = Compute(Annuity::kFuture, *mData, *rate.mData, *periods.mData, out);
    StoreNumber(std::move(out));
    return error;
}

DBError DBDataArg::Npv(const DBExpressionEnv& env, const DBDataArg& rate, bool& nonEmpty) {
    const FixPt& r = rate.mData->GetAsNumber();
    if (r.IsNaN()) {
        SetToQuestion();
        return 0;
    }
    const FixPt& own = mData->GetAsNumber();
    FixPt like(own.GetPrecision());
    if (own.GetExtraPrecision() != like.GetExtraPrecision()) like.SetExtraPrecision(own.GetExtraPrecision());
    NpvSum sum(r, like);
    DBError error = TakePayments(sum, env, mFieldSpec);
    if (error == 0) error = sum.Error();
    if (error != 0) {
        SetToQuestion();
        return error;
    }
    StoreNumber(sum.Total());
    nonEmpty = sum.HasValue();
    return 0;
}

}  // namespace Quarn
