/*
 * Tests FormatText in three ways: a table of well-formed formats, a table of missing, unfit or
 * unknown ones, and random numbers compared with snprintf. The tables hold each format with its
 * arguments and exact result, and a failure prints the format concerned.
 */
#include "Platform/UI/Format.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

namespace Quarn::Platform::UI {
namespace {

TEST(Format, FillsEachSpecifierFromItsArgument) {
    struct Case {
        const char* format;
        std::vector<FormatArg> args;
        const char* expected;
    };
    const Case cases[] = {
        {"%@ %@", {"12.0", "KB"}, "12.0 KB"},
        {"%@-%@%@MT", {"Arial", "Bold", ""}, "Arial-BoldMT"},
        {"%2$@ of %1$@", {"file", "window"}, "window of file"},
        {"window%d.png", {7}, "window7.png"},
        {"%i %ld %lld", {-1, 2L, 3LL}, "-1 2 3"},
        {"Width %f Height %lf", {320.0, 480.5}, "Width 320.000000 Height 480.500000"},
        {"/maps?ll=%f,%f&zoom=14", {1.5, -2.25}, "/maps?ll=1.500000,-2.250000&zoom=14"},
        {"%s", {"plain"}, "plain"},
        {"100%%", {}, "100%"},
        {"%@ (%@)", {42, 2.5}, "42 (2.5)"},
        {"%d", {3.99}, "3"},  // a floating argument to %d is truncated
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatText(c.format, std::span<const FormatArg>(c.args)), c.expected) << c.format;
}

// Two outcomes are kept apart. A known specifier whose argument is absent or of the wrong kind
// prints nothing, so "a%@b%@c" with only "x" gives "axbc". A sequence that is not supported, such
// as "%x" or "%.3f", is copied unchanged even when an argument is there.
TEST(Format, MissingOrUnfitArgumentsPrintNothingAndOddSequencesStay) {
    struct Case {
        const char* format;
        std::vector<FormatArg> args;
        const char* expected;
    };
    const Case cases[] = {
        {"a%@b%@c", {"x"}, "axbc"},
        {"%3$@|%1$@", {"one"}, "|one"},
        {"%d items", {"text"}, " items"},  // a text cannot be a number
        {"%f", {"text"}, ""},
        {"%x %n %p %", {1}, "%x %n %p %"},  // never read as an argument, nor written through
        {"%lll%0$@", {1}, "%lll%0$@"},
        {"trail%", {}, "trail%"},
        {"%.3f", {1.0}, "%.3f"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatText(c.format, std::span<const FormatArg>(c.args)), c.expected) << c.format;
}

// The C library's printf is the reference for the numbers' forms.
TEST(Format, NumbersAgreeWithTheCLibrary) {
    // The fixed seed repeats the same run, so a reported step can be reached again.
    std::mt19937_64 rng(140);
    std::uniform_real_distribution<double> mag(-18, 18);
    for (int n = 0; n < 2000; ++n) {
        long long i = (long long)(rng());
        // Spreads the magnitudes evenly over the exponents from -18 to 18, with either sign, so
        // tiny values that %f prints as zeros occur as well as 18-digit ones.
        double d = std::pow(10.0, mag(rng)) * ((rng() & 1) ? -1 : 1);
        char ref[512];
        std::snprintf(ref, sizeof ref, "%lld|%f|%d", i, d, int(i));
        EXPECT_EQ(FormatText("%lld|%f|%d", {i, d, int(i)}), ref) << "seed 140, step " << n;
    }
}

}  // namespace
}  // namespace Quarn::Platform::UI
