/*
 * Checks the text that travels with an Error: copies of the error share it, Retrieve gives it back
 * only to the matching kind, and it is freed with the last holder.
 */
#include "Support/Runtime/ErrorString.h"

#include <gtest/gtest.h>

using namespace Quarn;

namespace {
unistring A(const char* ascii) {
    unistring s;
    s.AppendAscii(ascii);
    return s;
}
}  // namespace

TEST(ErrorString, TravelsWithCopiesOfTheError) {
    Error error;
    error.Set(ErrorString(100, A("Invoices.qx")));
    Error copy = error;
    EXPECT_EQ(copy.Code(), 100);
    ErrorString info(copy);
    EXPECT_EQ(info.mCode, 100);
    EXPECT_EQ(info.mOrdinal, 0);
    EXPECT_EQ(info.mString, A("Invoices.qx"));
    // Starts with another code and no text, to show that Retrieve overwrites the object.
    ErrorString other(7, unistring());
    EXPECT_TRUE(other.Retrieve(error));
    EXPECT_EQ(other.mString, A("Invoices.qx"));
}

TEST(ErrorString, ErrorWithoutTextGivesItsCodeAndAnEmptyText) {
    const Error plain(20405);
    ErrorString info(plain);
    EXPECT_EQ(info.mCode, 20405);
    EXPECT_TRUE(info.mString.empty());
    // The constructor still takes the code, but Retrieve fails because nothing is attached.
    EXPECT_FALSE(info.Retrieve(plain));
}

TEST(ErrorString, OtherKindsDoNotRetrieveIt) {
    Error error;
    error.Set(ErrorString(9, A("field")));
    ErrorDetail detail(3);
    detail.mDetails = 42;
    // A failed Retrieve must leave the asking object as it was.
    EXPECT_FALSE(detail.Retrieve(error));
    EXPECT_EQ(detail.mCode, 3);
    EXPECT_EQ(detail.mDetails, 42u);

    Error counted;
    counted.Set(ErrorCount(5));
    ErrorString text(1, A("keep"));
    EXPECT_FALSE(text.Retrieve(counted));
    EXPECT_EQ(text.mString, A("keep"));
}

TEST(ErrorString, ReleasedWithTheLastError) {
    // Compared against a starting count, as other errors may hold entries.
    const size_t before = ErrorTable::LiveEntries();
    {
        Error error;
        error.Set(ErrorString(11, A("gone")));
        EXPECT_EQ(ErrorTable::LiveEntries(), before + 1);
    }
    EXPECT_EQ(ErrorTable::LiveEntries(), before);
}
