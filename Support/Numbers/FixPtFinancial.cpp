// Time-value-of-money functions of FixPt: compound and annuity factors, present value,
// payment and future value. Rates are per period, as fractions.

#include <algorithm>

#include "Support/Numbers/FixPt.h"

namespace Quarn {

namespace {
// Works four digits above the output's precision and rounds back to it on leaving.
class WorkingPrecision {
public:
    // Raises the output's precision at once, so numbers made from it by MakeLike afterwards get
    // the four digits too.
    explicit WorkingPrecision(FixPt& out) : mOut(out), mPrecision(out.GetPrecision()) {
        mOut.SetPrecision(mPrecision + 4);
    }
    ~WorkingPrecision() {
        // Rounding comes first, while the extra digits are still held: with precision 10 and 2
        // guard digits, work runs at 14 and rounds at 12.
        mOut.Round(mPrecision + mOut.GetExtraPrecision());
        mOut.SetPrecision(mPrecision);
    }
    // A copy would round and reset the same number a second time.
    WorkingPrecision(const WorkingPrecision&) = delete;
    WorkingPrecision& operator=(const WorkingPrecision&) = delete;

private:
    FixPt& mOut;
    int mPrecision;
};

FixPt MakeLike(const FixPt& out) {
    FixPt n(out.GetPrecision());
    if (out.GetExtraPrecision() > 0) n.SetExtraPrecision(out.GetExtraPrecision());
    return n;
}
}  // namespace

int FixPt::QxCompound(const FixPt& n, FixPt& output) const {
    FixPt s(16);
    Add(kOne, s);
    return s.Power(n, output);
}

// Computes (1 - (1 + rate)^-n) / rate: rate 0.1 over 2 periods gives (1 - 0.826446) / 0.1, about
// 1.73554.
int FixPt::QxAnnuity(const FixPt& n, FixPt& output) const {
    if (IsNaN() || n.IsNaN()) {
        output.SetNaN();
        return 0;
    }
    // The formula would be 0 / 0 here; its limit is the number of periods.
    if (IsZero()) {
        output = n;
        return 0;
    }
    FixPt s(16);
    Add(kOne, s);
    FixPt m(n);
    m.Negate();
    FixPt t = MakeLike(output);
    int code = s.Power(m, t);
    // The output is not written on this path; Pv and Pmt set it to not-a-number themselves.
    if (code != 0) return code;
    FixPt u(16);
    kOne.Subtract(t, u);
    return u.Divide(*this, output);
}

int FixPt::Pv(const FixPt& rate, const FixPt& periods, FixPt& output) const {
    // Changing the output's precision would also change an operand that is the same object. The
    // copy keeps the output's precision, and the inner call, given a separate result, takes the
    // direct path.
    if (&output == this || &output == &rate || &output == &periods) {
        FixPt result(output);
        int code = Pv(rate, periods, result);
        output = std::move(result);
        return code;
    }
    WorkingPrecision working(output);
    FixPt annuity = MakeLike(output);
    int code = rate.QxAnnuity(periods, annuity);
    if (code != 0) {
        // A failure leaves not-a-number, never the previous value.
        output.SetNaN();
        return code;
    }
    Multiply(annuity, output);
    return 0;
}

int FixPt::Pmt(const FixPt& rate, const FixPt& periods, FixPt& output) const {
    if (&output == this || &output == &rate || &output == &periods) {
        FixPt result(output);
        int code = Pmt(rate, periods, result);
        output = std::move(result);
        return code;
    }
    if (IsNaN() || rate.IsNaN() || periods.IsNaN()) {
        output.SetNaN();
        return 0;
    }
    WorkingPrecision working(output);
    FixPt annuity = MakeLike(output);
    int code = rate.QxAnnuity(periods, annuity);
    if (code != 0) {
        output.SetNaN();
        return code;
    }
    // Zero periods make the annuity factor 0, so the division's own code goes back to the caller.
    return Divide(annuity, output);
}

int FixPt::Fv(const FixPt& rate, const FixPt& periods, FixPt& output) const {
    if (&output == this || &output == &rate || &output == &periods) {
        FixPt result(output);
        int code = Fv(rate, periods, result);
        output = std::move(result);
        return code;
    }
    if (IsNaN() || rate.IsNaN() || periods.IsNaN()) {
        output.SetNaN();
        return 0;
    }
    WorkingPrecision working(output);
    // The limit of the growth factor at a zero rate is the number of periods, which also avoids
    // dividing by zero below.
    if (rate.IsZero() || rate.IsEmpty()) {
        Multiply(periods, output);
        return 0;
    }
    FixPt f = MakeLike(output), d = MakeLike(output), e = MakeLike(output);
    int code = rate.QxCompound(periods, f);
    if (code != 0) {
        output.SetNaN();
        return code;
    }
    // Computes payment * ((1 + rate)^n - 1) / rate: 100 at 0.1 over 2 periods goes 1.21, 0.21, 21,
    // then 210.
    f.Subtract(kOne, d);
    Multiply(d, e);
    return e.Divide(rate, output);
}

}  // namespace Quarn
