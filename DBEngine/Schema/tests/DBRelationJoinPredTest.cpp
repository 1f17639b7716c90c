/*
 * Checks a join predicate, a comparison between a left and a right field, on its own and in a
 * list. Single predicates are reversed, written to bytes in both directions and read back, with
 * malformed bytes tried as well. The last test runs the optimizing pass over whole lists, where a
 * lower and an upper bound merge into a range. The tests are tables of cases that need neither a
 * file nor a lock, and the numeric values of the types matter because they appear in the stored
 * bytes and as range operators.
 */
#include "DBEngine/Schema/DBRelationJoinPred.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HBAM/Keys/HBKeyWords.h"
#include "Support/Runtime/SwapStreams.h"

namespace Quarn {
namespace {

using Type = DBJoinPred::Type;

// Makes a key that is written as 02 01 id, so a field can be recognised in the byte strings below
// by its last byte.
HBSerialKey<5> Field(unsigned char id) { return HBSerialKey<5>(std::in_place, 2, 1, id); }

DBJoinPred Pred(Type type, unsigned char left, unsigned char right) {
    return DBJoinPred(type, Field(left), Field(right));
}

std::string Written(const DBJoinPred& predicate, bool reversed) {
    StringSwapStream stream;
    predicate.Write(stream, reversed);
    return stream.str();
}

TEST(DBJoinPred, ReversingSwapsTheFieldsAndMirrorsTheComparison) {
    // The comparison is mirrored, not negated: field 1 < field 2 becomes field 2 > field 1, never
    // >=. Types without a direction, such as equal or cartesian, keep their value while their
    // fields are still swapped.
    const struct {
        Type type, reversed;
    } cases[] = {
        {DBJoinPred::kEqual, DBJoinPred::kEqual},         {DBJoinPred::kNotEqual, DBJoinPred::kNotEqual},
        {DBJoinPred::kLess, DBJoinPred::kGreater},        {DBJoinPred::kLessOrEqual, DBJoinPred::kGreaterOrEqual},
        {DBJoinPred::kGreater, DBJoinPred::kLess},        {DBJoinPred::kGreaterOrEqual, DBJoinPred::kLessOrEqual},
        {DBJoinPred::kCartesian, DBJoinPred::kCartesian}, {DBJoinPred::kMerged, DBJoinPred::kMerged},
        {DBJoinPred::kRange, DBJoinPred::kRange},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.type));
        DBJoinPred predicate = Pred(c.type, 1, 2);
        predicate.Reverse();
        EXPECT_EQ(predicate.GetType(), c.reversed);
        EXPECT_EQ(predicate.GetLeftField(), Field(2));
        EXPECT_EQ(predicate.GetRightField(), Field(1));
        EXPECT_EQ(predicate.GetRelatedField(true), Field(1));
    }
    // A predicate made from a type alone has all three fields set to KUnknown, which the next test
    // shows being written as 02 01 00.
    const DBJoinPred fresh(DBJoinPred::kCartesian);
    EXPECT_EQ(fresh.GetLeftField(), KUnknown);
    EXPECT_EQ(fresh.GetRightField(), KUnknown);
    EXPECT_EQ(fresh.GetUpperField(), KUnknown);
}

TEST(DBJoinPred, WritesItsStoredFormAndTheMirroredOne) {
    const HBSerialKey<5> longKey(std::in_place, 4, 3, 0xD0, 0x40, 0x01);
    // The stored form is a type byte, then the left and the right key, each led by its length: 00,
    // 02 01 01, 02 01 02 for field 1 equal to field 2. Writing reversed leaves the predicate
    // itself unchanged but puts out the mirrored form, so less (02) is written as greater (04)
    // with field 2 first.
    const struct {
        const char* what;
        DBJoinPred predicate;
        bool reversed;
        // Built with an explicit length, because a string made from the bare literal would end at
        // its first zero byte, and equal begins with one.
        std::string bytes;
    } cases[] = {
        {"equal", Pred(DBJoinPred::kEqual, 1, 2), false, std::string("\x00\x02\x01\x01\x02\x01\x02", 7)},
        {"less than, reversed", Pred(DBJoinPred::kLess, 1, 2), true, std::string("\x04\x02\x01\x02\x02\x01\x01", 7)},
        {"greater or equal, reversed", Pred(DBJoinPred::kGreaterOrEqual, 1, 2), true,
         std::string("\x03\x02\x01\x02\x02\x01\x01", 7)},
        {"cartesian with unknown fields", DBJoinPred(DBJoinPred::kCartesian), false,
         std::string("\x06\x02\x01\x00\x02\x01\x00", 7)},
        {"longer keys", DBJoinPred(DBJoinPred::kNotEqual, longKey, Field(9)), false,
         std::string("\x01\x04\x03\xD0\x40\x01\x02\x01\x09", 9)},
        {"a range is its type alone", Pred(DBJoinPred::kRange, 1, 2), false, std::string("\x08", 1)},
        {"so is a merged one", Pred(DBJoinPred::kMerged, 1, 2), true, std::string("\x07", 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Written(c.predicate, c.reversed), c.bytes);
        // A range or a merged predicate is written without its keys, so there is nothing to read
        // back.
        if (c.bytes.size() == 1) continue;
        // Starts as kMerged, a type that none of the cases read back here has, so a Read that
        // changed nothing could not pass for the expected predicate.
        DBJoinPred read(DBJoinPred::kMerged);
        ASSERT_TRUE(read.Read(reinterpret_cast<const unsigned char*>(c.bytes.data()), uint32_t(c.bytes.size())));
        DBJoinPred expected = c.predicate;
        // The bytes do not say that they were written reversed; they read as an ordinary predicate
        // with its sides swapped.
        if (c.reversed) expected.Reverse();
        EXPECT_TRUE(read.SameStoredForm(expected));
    }
}

// After a failed read both fields are as they were, even if the left key was readable: in the case
// of the right key cut short, the bytes name field 1 but the predicate keeps field 3. Its type may
// already be the one from the bytes, so it must not be used after a failure.
TEST(DBJoinPred, AnUnreadablePredicateIsNeverHalfRead) {
    const struct {
        const char* what;
        // The keys of length 6 and 7 are present in full, with a whole right key behind them, so
        // they are refused for their length and not for missing bytes.
        std::string bytes;
        int type;  // as left after the read
    } cases[] = {
        {"nothing", "", DBJoinPred::kMerged},
        {"type 7 is never stored", std::string("\x07\x02\x01\x01\x02\x01\x02", 7), 7},
        {"a type beyond", std::string("\xFF", 1), 255},
        {"no keys", std::string("\x00", 1), DBJoinPred::kEqual},
        {"a key length of 6", std::string("\x00\x06\x05\x01\x02\x03\x04\x05\x02\x01\x02", 11), DBJoinPred::kEqual},
        {"a key length of 7", std::string("\x02\x07\x06\x01\x02\x03\x04\x05\x06\x02\x01\x02", 12), DBJoinPred::kLess},
        {"a right key cut short", std::string("\x00\x02\x01\x01\x02\x01", 6), DBJoinPred::kEqual},
        {"key bytes that are no key", std::string("\x00\x02\x05\x01\x02\x01\x02", 7), DBJoinPred::kEqual},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DBJoinPred predicate = Pred(DBJoinPred::kEqual, 3, 4);
        EXPECT_FALSE(predicate.Read(reinterpret_cast<const unsigned char*>(c.bytes.data()), uint32_t(c.bytes.size())));
        EXPECT_EQ(int(predicate.GetType()), c.type);
        EXPECT_EQ(predicate.GetLeftField(), Field(3));
        EXPECT_EQ(predicate.GetRightField(), Field(4));
    }
    // Bytes after the form are not looked at.
    DBJoinPred predicate;
    const std::string longer("\x05\x02\x01\x01\x02\x01\x02\xEE\xEE", 9);
    EXPECT_TRUE(predicate.Read(reinterpret_cast<const unsigned char*>(longer.data()), uint32_t(longer.size())));
    EXPECT_TRUE(predicate.SameStoredForm(Pred(DBJoinPred::kGreaterOrEqual, 1, 2)));
}

// A greater or greater-or-equal pairs with a less or less-or-equal on the same left field. The
// range takes the place of the lower bound and the upper bound's place becomes kMerged, whichever
// came first. Separately, a not-equal at the front changes places with a predicate that can lead
// better.
TEST(DBJoinPred, OptimizingMergesBoundsIntoRangesAndMovesANotEqualBack) {
    // Each predicate: type, left field, right field; after: type, and for a range its
    // lower and upper operators and upper-bound field.
    struct P {
        Type type;
        unsigned char left, right;
    };
    // The operators are type numbers: greater than field 10 and less than field 11, both on field
    // 1, give lower 4, upper 2 and upper field 11. For other types the zero defaults are not
    // compared.
    struct After {
        Type type;
        unsigned char left;
        int lower = 0, upper = 0;
        unsigned char upperField = 0;
    };
    // In the case with the merged bound, the less and the greater on field 1 first become a merged
    // entry at 1 and a range at 2. The not-equal at 0 then skips the merged entry and swaps with
    // the range, giving range, merged, not-equal.
    const struct {
        const char* what;
        std::vector<P> in;
        std::vector<After> out;
    } cases[] = {
        {"greater then less on one field", {{DBJoinPred::kGreater, 1, 10}, {DBJoinPred::kLess, 1, 11}},
         {{DBJoinPred::kRange, 1, 4, 2, 11}, {DBJoinPred::kMerged, 1}}},
        {"less then greater", {{DBJoinPred::kLessOrEqual, 1, 11}, {DBJoinPred::kGreaterOrEqual, 1, 10}},
         {{DBJoinPred::kMerged, 1}, {DBJoinPred::kRange, 1, 5, 3, 11}}},
        {"bounds on different fields stay", {{DBJoinPred::kGreater, 1, 10}, {DBJoinPred::kLess, 2, 11}},
         {{DBJoinPred::kGreater, 1}, {DBJoinPred::kLess, 2}}},
        {"each upper bound is taken once",
         {{DBJoinPred::kGreater, 1, 10}, {DBJoinPred::kGreater, 1, 12}, {DBJoinPred::kLess, 1, 11}},
         {{DBJoinPred::kRange, 1, 4, 2, 11}, {DBJoinPred::kGreater, 1}, {DBJoinPred::kMerged, 1}}},
        {"a leading not-equal gives way to an equal", {{DBJoinPred::kNotEqual, 1, 10}, {DBJoinPred::kEqual, 2, 11}},
         {{DBJoinPred::kEqual, 2}, {DBJoinPred::kNotEqual, 1}}},
        {"only not-equal stays",
         {{DBJoinPred::kNotEqual, 1, 10}, {DBJoinPred::kNotEqual, 2, 11}},
         {{DBJoinPred::kNotEqual, 1}, {DBJoinPred::kNotEqual, 2}}},
        {"a not-equal passes over the merged bound to the range",
         {{DBJoinPred::kNotEqual, 3, 10}, {DBJoinPred::kLess, 1, 11}, {DBJoinPred::kGreater, 1, 12}},
         {{DBJoinPred::kRange, 1, 4, 2, 11}, {DBJoinPred::kMerged, 1}, {DBJoinPred::kNotEqual, 3}}},
        {"one predicate is left alone", {{DBJoinPred::kNotEqual, 1, 10}}, {{DBJoinPred::kNotEqual, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<DBJoinPred> predicates;
        for (const P& p : c.in) predicates.push_back(Pred(p.type, p.left, p.right));
        DBJoinPred::OptimizeJoinPredicates(predicates);
        // Merging never shortens the list, since a used bound stays as kMerged. The check also
        // keeps the index into c.out within range.
        ASSERT_EQ(predicates.size(), c.out.size());
        for (size_t i = 0; i < predicates.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(predicates[i].GetType(), c.out[i].type);
            EXPECT_EQ(predicates[i].GetLeftField(), Field(c.out[i].left));
            if (c.out[i].type != DBJoinPred::kRange) continue;
            EXPECT_EQ(predicates[i].GetLowerOperator(), c.out[i].lower);
            EXPECT_EQ(predicates[i].GetUpperOperator(), c.out[i].upper);
            EXPECT_EQ(predicates[i].GetUpperField(), Field(c.out[i].upperField));
        }
    }
}

}  // namespace
}  // namespace Quarn
