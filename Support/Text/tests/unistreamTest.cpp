/*
 * Checks that an output stream of 16-bit units takes unit arrays, single units, wide literals and
 * numbers, comparing the collected text with strings widened from ASCII.
 */
#include "Support/Text/unistream.h"

#include <gtest/gtest.h>

using namespace Quarn;

namespace {
unistring A(const char* ascii) {
    unistring s;
    s.AppendAscii(ascii);
    return s;
}
}  // namespace

TEST(unistream, WritesUnitsArraysAndWideText) {
    unistream out;
    const unsigned short units[] = {'a', 'b', 0};
    out << units << static_cast<unsigned short>('-') << L"wide" << A("!");
    EXPECT_EQ(unistring(out.str()), A("ab-wide!"));
    EXPECT_TRUE(out.good());
    // A null array pointer sets badbit, so it comes last, after the good state is checked.
    out << static_cast<const unsigned short*>(nullptr);
    EXPECT_TRUE(out.bad());
}

TEST(unistream, FormatsNumbersWithTheUnitFacets) {
    unistream out;
    out << 42;
    out << L" ";
    out << -7L;
    out << L" ";
    out << 2.5;
    EXPECT_TRUE(out.good());
    EXPECT_EQ(unistring(out.str()), A("42 -7 2.5"));
    unistream padded;
    padded.width(5);
    padded << 12;
    EXPECT_EQ(unistring(padded.str()), A("   12"));
}
