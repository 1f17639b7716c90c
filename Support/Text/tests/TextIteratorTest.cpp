#include "Support/Text/TextIterator.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Support/Locale/International.h"
#include "Support/Locale/Locale.h"
#include "Support/Text/tests/TextTestStream.h"
#include "Support/Text/unistring.h"

namespace Quarn {
namespace {

TextBuffer Make(const std::u16string& text) {
    TextBuffer buffer;
    buffer.Set(reinterpret_cast<const unsigned short*>(text.c_str()), text.size());
    return buffer;
}

std::u16string Contents(const TextBuffer& buffer) {
    unistring out;
    buffer.Get(out, 0, buffer.GetLength());
    return std::u16string(reinterpret_cast<const char16_t*>(out.data()), out.size());
}

class TextIteratorTest : public testing::Test {
protected:
    std::vector<std::u16string> ValuesForward(TextIterator& it) {
        std::vector<std::u16string> values;
        it.GetBegin();
        TextBuffer value;
        while (it.GetNextValue()) {
            it.GetValue(value);
            values.push_back(Contents(value));
        }
        return values;
    }
    std::vector<std::u16string> ValuesBackward(TextIterator& it) {
        std::vector<std::u16string> values;
        it.GetEnd();
        TextBuffer value;
        while (it.GetPrevValue()) {
            it.GetValue(value);
            values.insert(values.begin(), Contents(value));
        }
        return values;
    }
    std::vector<std::u16string> Words(TextIterator& it, bool backward) {
        std::vector<std::u16string> words;
        TextBuffer word;
        if (!backward) {
            it.GetBegin();
            while (it.GetNextValue())
                while (it.GetNextWord())
                    if (it.GetWord(word)) words.push_back(Contents(word));
        } else {
            it.GetEnd();
            while (it.GetPrevValue())
                while (it.GetPrevWord())
                    if (it.GetWord(word)) words.insert(words.begin(), Contents(word));
        }
        return words;
    }

    const Locale mLocale{Locale::kEnglish};
};

TEST_F(TextIteratorTest, ValuesAreTheLinesOfTheText) {
    struct Case {
        std::u16string mText;
        std::vector<std::u16string> mValues;
    };
    const Case cases[] = {
        {u"", {}},
        {u"a\n\nb", {u"a", u"", u"b"}},
        {u"a\n", {u"a"}},
        {u"abc", {u"abc"}},
        {u"\n", {u""}},
        {u"\nb", {u"", u"b"}},
        {u"a\r\u2029b\n\n", {u"a", u"", u"b", u""}},
    };
    for (const Case& c : cases) {
        const TextBuffer text = Make(c.mText);
        TextIterator it(text, mLocale);
        EXPECT_EQ(ValuesForward(it), c.mValues);
        EXPECT_EQ(ValuesBackward(it), c.mValues);
        EXPECT_EQ(it.HasNonEmptyValues(), c.mText.find_first_not_of(u"\r\n\u2029") != std::u16string::npos);
    }
}

// Values read forward and backward both agree with splitting the text at its line breaks.
TEST_F(TextIteratorTest, ValuesFollowASplitModelOnRandomText) {
    const unsigned seed = 9;
    std::mt19937 rng(seed);
    for (int round = 0; round < 300; ++round) {
        std::u16string text;
        const int length = int(rng() % 12);
        for (int i = 0; i < length; ++i) text += u"ab \n"[rng() % 4];
        std::vector<std::u16string> model;
        if (!text.empty()) {
            size_t start = 0;
            for (;;) {
                const size_t brk = text.find(u'\n', start);
                if (brk == std::u16string::npos) {
                    model.push_back(text.substr(start));
                    break;
                }
                model.push_back(text.substr(start, brk - start));
                start = brk + 1;
                if (start == text.size()) break;
            }
        }
        const TextBuffer buffer = Make(text);
        TextIterator it(buffer, mLocale);
        ASSERT_EQ(ValuesForward(it), model) << "seed " << seed << " round " << round;
        ASSERT_EQ(ValuesBackward(it), model) << "seed " << seed << " round " << round;
    }
}

// A long stored text read window by window gives the values and words of the same text in memory.
TEST_F(TextIteratorTest, StreamedTextWalksAsTheTextInMemory) {
    std::mt19937 rng(4);
    std::u16string text;
    while (text.size() < 12000) text += u"ab c\n.1d"[rng() % 8];
    const TextBuffer loaded = Make(text);
    TextBuffer streamed;
    streamed.Reset(new TextTest::TestStream(text));
    TextIterator a(loaded, mLocale), b(streamed, mLocale);
    EXPECT_EQ(ValuesForward(b), ValuesForward(a));
    EXPECT_EQ(ValuesBackward(b), ValuesForward(a));
    EXPECT_EQ(Words(b, false), Words(a, false));
    EXPECT_EQ(Words(b, true), Words(a, false));
}

TEST_F(TextIteratorTest, EmptyTextHasNoValue) {
    const TextBuffer empty;
    TextIterator it(empty, mLocale);
    EXPECT_FALSE(it.GetNextValue());
    EXPECT_FALSE(it.HasNonEmptyValues());
    TextBuffer target = Make(u"keep");
    EXPECT_FALSE(it.GetWord(target));
    EXPECT_EQ(Contents(target), u"keep");
}

TEST_F(TextIteratorTest, EmptyValueGivesEmptyTarget) {
    const TextBuffer text = Make(u"a\n\nb");
    TextIterator it(text, mLocale);
    ASSERT_TRUE(it.GetNextValue());
    ASSERT_TRUE(it.GetNextValue());
    TextBuffer target = Make(u"old");
    EXPECT_FALSE(it.GetValue(target));
    EXPECT_EQ(target.GetLength(), 0ul);
}

TEST_F(TextIteratorTest, FindsWordsByNumberFromEitherEnd) {
    const TextBuffer text = Make(u"one\ntwo three");
    TextIterator it(text, mLocale);
    unsigned long start = 0, end = 0;
    ASSERT_TRUE(it.FindWord(0, start, end));
    EXPECT_EQ(start, 0ul);
    EXPECT_EQ(end, 3ul);
    ASSERT_TRUE(it.FindWord(2, start, end));
    EXPECT_EQ(start, 8ul);
    EXPECT_EQ(end, 13ul);
    EXPECT_FALSE(it.FindWord(3, start, end));
    ASSERT_TRUE(it.FindWordFromEnd(0, start, end));
    EXPECT_EQ(start, 8ul);
    EXPECT_EQ(end, 13ul);
    ASSERT_TRUE(it.FindWordFromEnd(2, start, end));
    EXPECT_EQ(start, 0ul);
    EXPECT_EQ(end, 3ul);
    EXPECT_FALSE(it.FindWordFromEnd(3, start, end));
}

TEST_F(TextIteratorTest, WordsByTheLanguageAndByWhiteSpace) {
    const TextBuffer text = Make(u"a.b, cd\n  e-f  \n\ngh");
    TextIterator it(text, mLocale);
    const std::vector<std::u16string> byLanguage = {u"a.b", u"cd", u"e", u"f", u"gh"};
    EXPECT_EQ(Words(it, false), byLanguage);
    EXPECT_EQ(Words(it, true), byLanguage);
    it.mSplitOnWhitespace = true;
    const std::vector<std::u16string> bySpace = {u"a.b,", u"cd", u"e-f", u"gh"};
    EXPECT_EQ(Words(it, false), bySpace);
    EXPECT_EQ(Words(it, true), bySpace);
    unsigned long start, end;
    ASSERT_TRUE(it.FindWord(1, start, end));
    EXPECT_EQ(start, 5ul);
    // Reset keeps the mode.
    const TextBuffer other = Make(u"x,y z");
    it.Reset(other);
    EXPECT_EQ(Words(it, false), (std::vector<std::u16string>{u"x,y", u"z"}));
}

}  // namespace
}  // namespace Quarn
