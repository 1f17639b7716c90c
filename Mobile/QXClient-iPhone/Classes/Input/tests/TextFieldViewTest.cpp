// Positions between the engine's UTF-16 text and the text view's code points.
#include <gtest/gtest.h>

#include "Mobile/QXClient-iPhone/Classes/Input/TextFieldView.h"

namespace Quarn {
namespace {

TEST(TextFieldView, PositionsCountASurrogatePairAsOneCodePoint) {
    // "a", U+1F600 (a pair), "e", U+0301, "b": six units, five code points.
    const unsigned short units[] = {'a', 0xD83D, 0xDE00, 'e', 0x0301, 'b'};
    const unistring text(units, 6);
    struct Case {
        unsigned long units, points;
    };
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{3, 2}, Case{4, 3}, Case{5, 4}, Case{6, 5}}) {
        EXPECT_EQ(TextFieldView::CodePointsForUnits(text, c.units), c.points) << c.units;
        EXPECT_EQ(TextFieldView::UnitsForCodePoints(text, c.points), c.units) << c.points;
    }
    // Inside the pair counts as after it; beyond the end is the end.
    EXPECT_EQ(TextFieldView::CodePointsForUnits(text, 2), 2u);
    EXPECT_EQ(TextFieldView::CodePointsForUnits(text, 99), 5u);
    EXPECT_EQ(TextFieldView::UnitsForCodePoints(text, 99), 6u);
    // A lone low surrogate is a code point of its own.
    const unsigned short lone[] = {0xDE00, 'x'};
    EXPECT_EQ(TextFieldView::CodePointsForUnits(unistring(lone, 2), 2), 2u);
    EXPECT_EQ(TextFieldView::UnitsForCodePoints(unistring(lone, 2), 1), 1u);
}

}  // namespace
}  // namespace Quarn
