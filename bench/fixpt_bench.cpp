// FixPt against Boost.Multiprecision's decimal float (cpp_dec_float) side by side: add,
// multiply and divide at 16 and 400 digits, and a 16-digit Mandelbrot escape-time loop.

#include <benchmark/benchmark.h>

#include <boost/multiprecision/cpp_dec_float.hpp>
#include <string>
#include <vector>

#include "Support/Numbers/FixPt.h"

namespace {

using Quarn::FixPt;
using Dec16 = boost::multiprecision::number<boost::multiprecision::cpp_dec_float<18>>;
using Dec400 = boost::multiprecision::number<boost::multiprecision::cpp_dec_float<402>>;

// Operand text: a few integer digits and `digits` fraction digits.
std::string Operand(int digits, int seed) {
    std::string text = std::to_string(1234 + seed * 7) + ".";
    unsigned state = 12345u + static_cast<unsigned>(seed) * 2654435761u;
    for (int i = 0; i < digits; ++i) {
        state = state * 1103515245u + 12345u;
        text += static_cast<char>('0' + (state >> 16) % 10);
    }
    return text;
}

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
        benchmark::DoNotOptimize(a.Divide(b, out));
        benchmark::DoNotOptimize(out);
    }
}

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
                    if (four < sum) break;
                    x.Multiply(y, xy);
                    xy.Multiply(two, t);
                    t.Add(cy, y);
                    xx.Subtract(yy, t);
                    t.Add(cx, x);
                }
                total += i;
            }
        }
        benchmark::DoNotOptimize(total);
    }
}

void BoostMandelbrot(benchmark::State& state) {
    const Dec16 four(4), two(2);
    for (auto _ : state) {
        long total = 0;
        for (int py = 0; py < kHeight; ++py) {
            for (int px = 0; px < kWidth; ++px) {
                Dec16 cx = Dec16(3 * px) / Dec16(kWidth) - 2;
                Dec16 cy = Dec16(2 * py) / Dec16(kHeight) - 1;
                Dec16 x(0), y(0);
                int i = 0;
                for (; i < kMaxIterations; ++i) {
                    Dec16 xx = x * x, yy = y * y;
                    if (xx + yy > four) break;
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

BENCHMARK(FixPtAdd<16>);
BENCHMARK(BoostAdd<Dec16, 16>);
BENCHMARK(FixPtAdd<400>);
BENCHMARK(BoostAdd<Dec400, 400>);
BENCHMARK(FixPtMultiply<16>);
BENCHMARK(BoostMultiply<Dec16, 16>);
BENCHMARK(FixPtMultiply<400>);
BENCHMARK(BoostMultiply<Dec400, 400>);
BENCHMARK(FixPtDivide<16>);
BENCHMARK(BoostDivide<Dec16, 16>);
BENCHMARK(FixPtDivide<400>);
BENCHMARK(BoostDivide<Dec400, 400>);
BENCHMARK(FixPtMandelbrot);
BENCHMARK(BoostMandelbrot);
