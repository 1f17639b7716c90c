/*
 * Checks how TextIterator walks a text as values (its lines) and as words, forward, backward and
 * by number, over a TextBuffer or a styled Text. The fixture's helpers rewind the iterator with
 * GetBegin or GetEnd, step until a step returns false, and hand back what they collected in text
 * order, so walks in both directions can be compared directly. A step has to succeed before
 * GetValue or GetWord has something to copy, and words are stepped inside the current value.
 * Expected results come from fixed tables, from a split model, or from a second iterator over the
 * same characters.
 */
#include "Support/Text/TextIterator.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Support/Locale/International.h"
#include "Support/Locale/Locale.h"
#include "Support/Text/Text.h"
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
    // GetValue's result is not looked at: it is false for an empty value, which still counts as a
    // line and leaves the buffer empty. GetBegin comes first, so an iterator that was already
    // walked to its end can be passed again.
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
            // Inserting at the front undoes the reversed walk: "a\nb" is met as "b", then "a", and
            // returned as {"a", "b"}.
            values.insert(values.begin(), Contents(value));
        }
        return values;
    }
    // Word steps stop at the end of the current value, so the outer loop has to move on to the
    // next one; an empty value runs the inner loop zero times. The backward branch also returns
    // the words in text order.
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
    // A line break closes a value and does not open another behind it: "a\n" is one value, "\n" is
    // one empty value, and the empty text has none. In the last row \r, U+2029 and \n each close a
    // value, so two breaks in a row give an empty one.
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
        // The empty text must stay without values, while the loop would push one empty string for
        // it.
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
                // For "a\n" the break is at 1, "a" is pushed and start becomes 2, the size of the
                // text. Going on from there would push an empty value after the final break.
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
    // Both directions are held against the forward walk in memory, which works because the
    // backward helpers return text order too.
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
    // Without a current word GetWord must leave its target alone, unlike GetValue, which empties
    // the target for an empty value.
    EXPECT_FALSE(it.GetWord(target));
    EXPECT_EQ(Contents(target), u"keep");
}

TEST_F(TextIteratorTest, EmptyValueGivesEmptyTarget) {
    const TextBuffer text = Make(u"a\n\nb");
    TextIterator it(text, mLocale);
    // A new iterator stands before the first value, so no GetBegin is needed; the second step
    // lands on the empty line between the breaks.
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
    // Word numbers start at 0 and run on across line breaks. The offsets count from the start of
    // the whole text and the end is exclusive: "three" is word 2 and covers 8 to 13. A number past
    // the last word gives false.
    ASSERT_TRUE(it.FindWord(0, start, end));
    EXPECT_EQ(start, 0ul);
    EXPECT_EQ(end, 3ul);
    ASSERT_TRUE(it.FindWord(2, start, end));
    EXPECT_EQ(start, 8ul);
    EXPECT_EQ(end, 13ul);
    EXPECT_FALSE(it.FindWord(3, start, end));
    // From the end, number 0 is the last word, so 2 is "one" again.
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
    // By the language "a.b" stays whole, the comma belongs to no word and "e-f" falls into two. By
    // white space only blanks and line breaks separate, so "a.b," keeps its comma and "e-f" is one
    // word.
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

int FaceAt(const Text& text, unsigned long position) {
    CharacterStyle style;
    text.GetStyle(style, position);
    return style.mFace;
}

CharacterStyle Bold() {
    CharacterStyle style;
    // The mask names bold as the attribute this style carries; FaceAt later reads the face back
    // per position, where 0 means plain.
    style.mFace = CharacterStyle::kFaceBold;
    style.mMask.mBits = CharacterStyle::kMaskBold;
    return style;
}

TEST_F(TextIteratorTest, StyledTextWalksAsItsBufferAndKeepsStylesOfWordsAndValues) {
    const std::u16string chars = u"one two\nthree";
    Text text;
    text.Set(reinterpret_cast<const unsigned short*>(chars.c_str()), chars.size());
    text.SetStyle(Bold(), 0, 4, 2);  // "tw" bold
    TextIterator styled(text, mLocale);
    const TextBuffer plainBuffer = Make(chars);
    // This iterator is built from the International itself and the styled one from the Locale;
    // both must find the same words.
    TextIterator plain(plainBuffer, *mLocale.GetInternational());
    EXPECT_EQ(Words(styled, false), Words(plain, false));
    EXPECT_EQ(ValuesForward(styled), ValuesForward(plain));

    styled.GetBegin();
    ASSERT_TRUE(styled.GetNextValue());
    ASSERT_TRUE(styled.GetNextWord());
    ASSERT_TRUE(styled.GetNextWord());
    Text word;
    ASSERT_TRUE(styled.GetWord(word));
    EXPECT_EQ(Contents(word.GetTextBuffer()), u"two");
    EXPECT_EQ(FaceAt(word, 0), CharacterStyle::kFaceBold);
    EXPECT_EQ(FaceAt(word, 1), CharacterStyle::kFaceBold);
    EXPECT_EQ(FaceAt(word, 2), 0);
    Text value;
    // Stepping through words does not disturb the current value: GetValue still gives the whole
    // line. Styles move with the copied piece, so the bold "t" at 4 in the text is at 0 in the
    // word and at 4 in the value.
    ASSERT_TRUE(styled.GetValue(value));
    EXPECT_EQ(Contents(value.GetTextBuffer()), u"one two");
    EXPECT_EQ(FaceAt(value, 0), 0);
    EXPECT_EQ(FaceAt(value, 4), CharacterStyle::kFaceBold);
    // Into a buffer the characters alone.
    TextBuffer bufferWord;
    ASSERT_TRUE(styled.GetWord(bufferWord));
    EXPECT_EQ(Contents(bufferWord), u"two");
}

TEST_F(TextIteratorTest, ResetWithABufferDropsTheStyledText) {
    const std::u16string chars = u"ab cd";
    Text text;
    text.Set(reinterpret_cast<const unsigned short*>(chars.c_str()), chars.size());
    text.SetStyle(Bold(), 0, 0, 5);
    TextIterator it(text, mLocale);
    it.mSplitOnWhitespace = true;
    const TextBuffer other = Make(u"xy\n\nz");
    it.Reset(other);
    EXPECT_EQ(it.mText, nullptr);
    EXPECT_EQ(Words(it, false), (std::vector<std::u16string>{u"xy", u"z"}));
    it.GetBegin();
    ASSERT_TRUE(it.GetNextValue());
    ASSERT_TRUE(it.GetNextWord());
    Text word;
    ASSERT_TRUE(it.GetWord(word));
    EXPECT_EQ(Contents(word.GetTextBuffer()), u"xy");
    EXPECT_EQ(FaceAt(word, 0), 0);
    // An empty value empties a Text target; an empty word leaves it unchanged.
    ASSERT_TRUE(it.GetNextValue());
    EXPECT_FALSE(it.GetWord(word));
    EXPECT_EQ(Contents(word.GetTextBuffer()), u"xy");
    EXPECT_FALSE(it.GetValue(word));
    EXPECT_EQ(word.GetLength(), 0ul);
    // Back on the styled text, split mode kept.
    it.Reset(text);
    // The iterator points at the caller's Text, so that Text has to outlive the walks made over
    // it.
    EXPECT_EQ(it.mText, &text);
    EXPECT_EQ(Words(it, false), (std::vector<std::u16string>{u"ab", u"cd"}));
    it.GetBegin();
    ASSERT_TRUE(it.GetNextValue());
    ASSERT_TRUE(it.GetNextWord());
    ASSERT_TRUE(it.GetWord(word));
    EXPECT_EQ(FaceAt(word, 1), CharacterStyle::kFaceBold);
}

}  // namespace
}  // namespace Quarn
