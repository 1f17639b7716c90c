// FixPt against libmpdec (the decimal library inside CPython) and Boost.Multiprecision's
// decimal float (cpp_dec_float) side by side: add, multiply and divide at 16 and 400 digits,
// and a 16-digit Mandelbrot escape-time loop. libmpdec is measured when its source was at
// hand for the build (tools/bench-peers); otherwise its rows say so.

#include <benchmark/benchmark.h>

#include <boost/multiprecision/cpp_dec_float.hpp>
#include <string>
#include <vector>

#include "Support/Numbers/FixPt.h"

#ifdef QX_HAVE_LIBMPDEC
#include <mpdecimal.h>
#endif

namespace {

using Quarn::FixPt;
using Dec16 = boost::multiprecision::number<boost::multiprecision::cpp_dec_float<18>>;
using Dec400 = boost::multiprecision::number<boost::multiprecision::cpp_dec_float<402>>;

// Operand text: a few integer digits and `digits` fraction digits.
std::string Operand(int digits, int seed) {
    // The whole part depends on the seed: seed 1 gives "1241." and seed 2 gives "1248.", so both
    // operands have four integer digits.
    std::string text = std::to_string(1234 + seed * 7) + ".";
    // The digits come from a generator fixed by the seed, with no outside randomness, so every
    // library is timed on the same text. Unsigned arithmetic wraps, which the generator relies on.
    unsigned state = 12345u + static_cast<unsigned>(seed) * 2654435761u;
    for (int i = 0; i < digits; ++i) {
        state = state * 1103515245u + 12345u;
        // The digit is taken from the upper bits because the low bits of a generator that wraps at
        // a power of two repeat after short cycles.
        text += static_cast<char>('0' + (state >> 16) % 10);
    }
    return text;
}

// Splits the text at the point into digit values, most significant first: "1241.50" becomes whole
// {1, 2, 4, 1} and fract {5, 0}. The text may hold only digits and a point, since a sign or an
// exponent would be stored as if it were a digit.
FixPt MakeFixPt(const std::string& text, int precision) {
    FixPt n(precision);
    std::vector<uint8_t> whole, fract;
    bool inFraction = false;
    for (char c : text) {
        if (c == '.') inFraction = true;
        else (inFraction ? fract : whole).push_back(static_cast<uint8_t>(c - '0'));
    }
    n.Set(false, whole, fract);
    return n;
}

template <int Digits>
void FixPtAdd(benchmark::State& state) {
    // Operands and result are built before the timed loop, so parsing and construction stay out of
    // the figure and out is reused by each pass.
    FixPt a = MakeFixPt(Operand(Digits, 1), Digits), b = MakeFixPt(Operand(Digits, 2), Digits), out(Digits);
    for (auto _ : state) {
        a.Add(b, out);
        benchmark::DoNotOptimize(out);
    }
}

template <int Digits>
void FixPtMultiply(benchmark::State& state) {
    FixPt a = MakeFixPt(Operand(Digits, 1), Digits), b = MakeFixPt(Operand(Digits, 2), Digits), out(Digits);
    for (auto _ : state) {
        a.Multiply(b, out);
        benchmark::DoNotOptimize(out);
    }
}

template <int Digits>
void FixPtDivide(benchmark::State& state) {
    FixPt a = MakeFixPt(Operand(Digits, 1), Digits), b = MakeFixPt(Operand(Digits, 2), Digits), out(Digits);
    for (auto _ : state) {
        // The value Divide returns is kept alive as well as the quotient, so neither can be
        // optimized away.
        benchmark::DoNotOptimize(a.Divide(b, out));
        benchmark::DoNotOptimize(out);
    }
}

// Dec and Digits are independent parameters, so each registration has to pair them itself: Dec16
// with 16, Dec400 with 400.
template <class Dec, int Digits>
void BoostAdd(benchmark::State& state) {
    Dec a(Operand(Digits, 1)), b(Operand(Digits, 2)), out;
    for (auto _ : state) {
        out = a + b;
        benchmark::DoNotOptimize(out);
    }
}

template <class Dec, int Digits>
void BoostMultiply(benchmark::State& state) {
    Dec a(Operand(Digits, 1)), b(Operand(Digits, 2)), out;
    for (auto _ : state) {
        out = a * b;
        benchmark::DoNotOptimize(out);
    }
}

template <class Dec, int Digits>
void BoostDivide(benchmark::State& state) {
    Dec a(Operand(Digits, 1)), b(Operand(Digits, 2)), out;
    for (auto _ : state) {
        out = a / b;
        benchmark::DoNotOptimize(out);
    }
}

#ifdef QX_HAVE_LIBMPDEC
// libmpdec at the digits FixPt carries: the integer digits, the fraction and two guard digits.
struct Mpd {
    explicit Mpd(const std::string& text) {
        // The text is read under the largest context, so the operand keeps all its digits;
        // rounding happens only in the timed operations.
        mpd_context_t exact;
        mpd_maxcontext(&exact);
        uint32_t status = 0;
        mpd_qset_string(value, text.c_str(), &exact, &status);
    }
    // Used for results: the number is allocated but means nothing until an operation writes it.
    Mpd() = default;
    ~Mpd() { mpd_del(value); }
    // Copying is off because two owners would each free the same number.
    Mpd(const Mpd&) = delete;
    Mpd& operator=(const Mpd&) = delete;
    // Allocated by the member initializer, so it exists before the body of either constructor
    // runs.
    mpd_t* value = mpd_qnew();
};

template <int Digits>
mpd_context_t MpdContext() {
    mpd_context_t context;
    // Four integer digits and two guard digits make the 6: 22 digits for Digits = 16, 406 for 400.
    // A product of two 20-digit operands, 39 digits long, is therefore rounded to 22.
    mpd_init(&context, Digits + 6);
    context.round = MPD_ROUND_HALF_UP;
    return context;
}

// The operation is a template argument, so the call target is known at compile time. It must have
// the signature shared by mpd_qadd, mpd_qmul and mpd_qdiv.
template <int Digits, void (*Operation)(mpd_t*, const mpd_t*, const mpd_t*, const mpd_context_t*, uint32_t*)>
void MpdOperation(benchmark::State& state) {
    Mpd a(Operand(Digits, 1)), b(Operand(Digits, 2)), out;
    const mpd_context_t context = MpdContext<Digits>();
    for (auto _ : state) {
        // The mpd_q functions report conditions by adding flags to status and never clear it, so
        // each pass starts from zero.
        uint32_t status = 0;
        Operation(out.value, a.value, b.value, &context, &status);
        benchmark::DoNotOptimize(out.value);
    }
}

template <int Digits>
void MpdAdd(benchmark::State& state) { MpdOperation<Digits, mpd_qadd>(state); }
template <int Digits>
void MpdMultiply(benchmark::State& state) { MpdOperation<Digits, mpd_qmul>(state); }
template <int Digits>
void MpdDivide(benchmark::State& state) { MpdOperation<Digits, mpd_qdiv>(state); }
#else
// Gives a row an error message in place of a time.
void MpdMissing(benchmark::State& state) {
    for (auto _ : state) {
    }
    state.SkipWithError("libmpdec source not at hand when built: run tools/bench-peers and rebuild");
}
template <int>
void MpdAdd(benchmark::State& state) { MpdMissing(state); }
template <int>
void MpdMultiply(benchmark::State& state) { MpdMissing(state); }
template <int>
void MpdDivide(benchmark::State& state) { MpdMissing(state); }
#endif

// Escape times over a 24 x 16 grid of [-2, 1] x [-1, 1], at most 64 iterations a point.
constexpr int kWidth = 24, kHeight = 16, kMaxIterations = 64;

void FixPtMandelbrot(benchmark::State& state) {
    FixPt four(4, 16), two(2, 16);
    for (auto _ : state) {
        long total = 0;
        for (int py = 0; py < kHeight; ++py) {
            for (int px = 0; px < kWidth; ++px) {
                // cx = -2 + 3 px / width, cy = -1 + 2 py / height
                FixPt cx(16), cy(16), t(16);
                // With px = 12 this gives 36 / 24 - 2 = -0.5. The last column, px = 23, gives
                // 0.875, so the right edge itself is not sampled; the same holds for the last row.
                FixPt(3 * px, 16).Divide(FixPt(kWidth, 16), cx);
                cx -= 2;
                FixPt(2 * py, 16).Divide(FixPt(kHeight, 16), cy);
                cy -= 1;
                FixPt x(0, 16), y(0, 16), xx(16), yy(16), xy(16), sum(16);
                int i = 0;
                for (; i < kMaxIterations; ++i) {
                    x.Multiply(x, xx);
                    y.Multiply(y, yy);
                    xx.Add(yy, sum);
                    // Escape needs a sum strictly above 4. The point (-2, 0) moves to x = 2 and
                    // stays there with a sum of exactly 4, so it counts the full 64; (-2, -1)
                    // reaches a sum of 5 and counts 1.
                    if (four < sum) break;
                    // The product must be taken before y is overwritten, and y must be set before
                    // x. The new x then needs only xx and yy, saved from the old values, so t is
                    // free for reuse.
                    x.Multiply(y, xy);
                    xy.Multiply(two, t);
                    t.Add(cy, y);
                    xx.Subtract(yy, t);
                    t.Add(cx, x);
                }
                total += i;
            }
        }
        // The summed counts depend on every point, so keeping total alive keeps the whole grid
        // computed.
        benchmark::DoNotOptimize(total);
    }
}

void BoostMandelbrot(benchmark::State& state) {
    const Dec16 four(4), two(2);
    for (auto _ : state) {
        long total = 0;
        for (int py = 0; py < kHeight; ++py) {
            for (int px = 0; px < kWidth; ++px) {
                // The numerator becomes decimal before the division; in int, 3 * 5 / 24 would be 0
                // instead of 0.625.
                Dec16 cx = Dec16(3 * px) / Dec16(kWidth) - 2;
                Dec16 cy = Dec16(2 * py) / Dec16(kHeight) - 1;
                Dec16 x(0), y(0);
                int i = 0;
                for (; i < kMaxIterations; ++i) {
                    Dec16 xx = x * x, yy = y * y;
                    if (xx + yy > four) break;
                    // y comes first because it needs the old x; x is then made from the saved
                    // squares.
                    y = two * x * y + cy;
                    x = xx - yy + cx;
                }
                total += i;
            }
        }
        benchmark::DoNotOptimize(total);
    }
}

}  // namespace

// Rows are registered by operation and size, so the libraries' figures for the same work come out
// next to each other.
BENCHMARK(FixPtAdd<16>);
BENCHMARK(MpdAdd<16>);
BENCHMARK(BoostAdd<Dec16, 16>);
BENCHMARK(FixPtAdd<400>);
BENCHMARK(MpdAdd<400>);
BENCHMARK(BoostAdd<Dec400, 400>);
BENCHMARK(FixPtMultiply<16>);
BENCHMARK(MpdMultiply<16>);
BENCHMARK(BoostMultiply<Dec16, 16>);
BENCHMARK(FixPtMultiply<400>);
BENCHMARK(MpdMultiply<400>);
BENCHMARK(BoostMultiply<Dec400, 400>);
BENCHMARK(FixPtDivide<16>);
BENCHMARK(MpdDivide<16>);
BENCHMARK(BoostDivide<Dec16, 16>);
BENCHMARK(FixPtDivide<400>);
BENCHMARK(MpdDivide<400>);
BENCHMARK(BoostDivide<Dec400, 400>);
// The escape-time loop is timed for FixPt and Boost only.
BENCHMARK(FixPtMandelbrot);
BENCHMARK(BoostMandelbrot);
