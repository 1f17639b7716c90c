// Positions between the engine's UTF-16 text and the text view's code points.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <random>
#include <string>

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

// The engine's text given to the view again after each edit of a random model: the view
// only changes what differs, and always ends up showing the whole text (its carriage
// returns as line feeds), with surrogate pairs never split; nothing is sent back.
TEST(TextFieldView, SettingTheTextAgainShowsItWholeAfterAnyEdit) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    if (!gtk_is_initialized()) gtk_init();
    TextFieldView& view = TextFieldView::Shared();
    int sentBack = 0;
    TextFieldView::Delegate delegate;
    delegate.typed = [&](const unistring&) { ++sentBack; };
    delegate.selected = [&](unsigned long, unsigned long) { ++sentBack; };
    view.Show(CoordRect(0, 0, 100, 30), TextFieldView::Look(), unistring(), 0, 0, std::move(delegate));
    const unsigned short pieces[][2] = {{'a', 0}, {'b', 0}, {'\r', 0}, {0xD83D, 0xDE00}, {0xD83D, 0xDE01}, {0xD83C, 0xDE00},
                                        {'e', 0x0301}, {' ', 0}};
    const unsigned seed = 158;
    std::mt19937 random(seed);
    unistring text;
    for (int step = 0; step < 2000; ++step) {
        // Insert, erase or replace a few whole pieces at a place between pieces.
        std::vector<size_t> starts;
        for (size_t i = 0; i <= text.size(); ++i)
            if (i == text.size() || !(text[i] >= 0xDC00 && text[i] <= 0xDFFF)) starts.push_back(i);
        const size_t at = starts[random() % starts.size()];
        size_t to = starts[random() % starts.size()];
        if (to < at || random() % 2) to = at;
        unistring added;
        for (unsigned k = random() % 3; k > 0; --k) {
            const auto& piece = pieces[random() % 8];
            added.push_back(piece[0]);
            if (piece[1]) added.push_back(piece[1]);
        }
        text = text.substr(0, at) + added + text.substr(to);
        // The caret after the edit, as typing leaves it.
        const size_t caret = at + added.size();
        view.SetText(text, caret, caret);
        std::string expected;
        if (!text.empty()) {
            gchar* all = g_utf16_to_utf8(reinterpret_cast<const gunichar2*>(text.data()), glong(text.size()), nullptr,
                                         nullptr, nullptr);
            ASSERT_NE(all, nullptr);
            expected = all;
            g_free(all);
        }
        for (char& c : expected)
            if (c == '\r') c = '\n';
        ASSERT_EQ(view.GetTextUtf8(), expected) << "seed " << seed << " step " << step;
    }
    EXPECT_EQ(sentBack, 0);
    view.Hide();
}

}  // namespace
}  // namespace Quarn
