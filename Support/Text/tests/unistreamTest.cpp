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
    out << static_cast<const unsigned short*>(nullptr);
    EXPECT_TRUE(out.bad());
}
