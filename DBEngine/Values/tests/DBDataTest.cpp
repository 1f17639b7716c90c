/*
 * Checks the state a value reports, and the text, number, date or container read from it, after
 * setting, clearing, converting, copying, moving and pooling. Small helpers turn a value or a text
 * into plain strings, so that two objects can be compared in one expectation and printed when they
 * differ. Reading a value can convert it, so the tests record its state before they ask for its
 * text or number. Several tests hold a reused or assigned value against one built afresh from the
 * same input. The pool outlives a single test, so the tests that use it empty it before they end.
 */
#include "DBEngine/Values/DBData.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Values/DBBinaryData.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextBuffer.h"
#include "Support/Text/unistring.h"

namespace Quarn {
namespace {

// Views char16_t literals as the unsigned short units unistring takes; both are 16 bits wide here,
// so only the pointer type changes. The text must end in a zero unit, as no length is passed.
unistring U(const char16_t* text) { return unistring(reinterpret_cast<const unsigned short*>(text)); }

// Copies the units out, so the result stays good after the text is changed or destroyed. An empty
// text returns early and its buffer is never asked for a pointer to zero units.
std::u16string Chars(const Text& text) {
    const unsigned long n = text.GetLength();
    if (n == 0) return {};
    return std::u16string(reinterpret_cast<const char16_t*>(text.GetTextBuffer().GetPointer(0, n)), n);
}

// Passes the length explicitly, so no closing zero is relied on. A failed ASSERT_EQ marks the test
// as failed but returns from this helper only; the caller runs on with whatever the text then
// holds.
void SetChars(Text& text, const std::u16string& chars) {
    ASSERT_EQ(text.Set(reinterpret_cast<const unsigned short*>(chars.data()), chars.size()), 0);
}

// Keeps the type the value currently holds apart from its own declared type, since the two can
// differ: a value of own type number read as a date has current kDBDate and own kDBNumber.
struct State {
    DBDataType current;
    bool textValid;
    bool nativeValid;
    DBDataType own;
};

// The braces fill State by position, so this order must follow the order of its fields. The two
// bools stand side by side, and swapping them would compile without complaint.
State StateOf(const DBData& v) { return {v.GetCurrentType(), v.IsTextValid(), v.IsNativeValid(), v.GetDataType()}; }

// Prints the types as their integer values and the flags as 0 or 1. Other tests compare two of
// these strings instead of the four fields, so a failure shows both whole states at once.
std::string Show(const State& s) {
    return "current " + std::to_string(s.current) + ", text " + std::to_string(s.textValid) + ", native " +
           std::to_string(s.nativeValid) + ", own " + std::to_string(s.own);
}

// Runs one operation per row on a new value and compares all four parts of the state, which makes
// the table a list of what each setter and accessor does to the flags.
TEST(DBData, StateAfterEachSetterAndAccessor) {
    const Locale english(Locale::kEnglish);
    DBFileUser file(english);
    DateTime day;
    day.SetDate(7, 15, 2026, true);
    // The operations are stored as callables, and several capture english, file and day by
    // reference, so the rows must run while those locals are alive. An ASSERT inside an operation
    // leaves only that lambda; the state is still compared afterwards.
    struct Row {
        const char* name;
        std::function<void(DBData&)> op;
        State expected;
    };
    // Each row starts from a value of own type number holding nothing.
    const Row rows[] = {
        {"Clear without a Text", [](DBData& v) { v.Clear(kDBDate); }, {kDBNone, false, false, kDBDate}},
        {"Clear with a Text",
         [](DBData& v) {
             // GetAsText makes a Text first, so the clear finds one to empty. That is why text
             // validity is expected here and not in the row above, where no Text was ever made.
             v.GetAsText();
             v.Clear(kDBText);
         },
         {kDBNone, true, true, kDBText}},
        {"Clear(0) keeps the own type",
         [](DBData& v) {
             // The same steps, but the own type stays number: the emptied text counts as valid
             // while the native side does not, because text is not the native form of a number.
             v.GetAsText();
             v.Clear();
         },
         {kDBNone, true, false, kDBNumber}},
        {"SetAsText", [&](DBData& v) { ASSERT_EQ(v.SetAsText(U(u"12"), english, kDBText), 0); },
         {kDBText, true, true, kDBText}},
        {"SetAsText of type 0", [&](DBData& v) { ASSERT_EQ(v.SetAsText(U(u"12"), english, kDBNone), 0); },
         {kDBText, true, false, kDBNone}},
        {"SetTextState", [&](DBData& v) { v.SetTextState(&file, kDBNumber); }, {kDBText, true, false, kDBNumber}},
        {"SetTextPtr", [&](DBData& v) { v.SetTextPtr(new Text(), true, &file, kDBText); },
         {kDBText, true, true, kDBText}},
        {"SetAsNumber without a type", [](DBData& v) { v.SetAsNumber(FixPt(5, 16)); },
         {kDBNumber, false, false, kDBNumber}},
        {"SetAsNumber with the type", [](DBData& v) { v.SetAsNumber(FixPt(5, 16), kDBNumber); },
         {kDBNumber, false, true, kDBNumber}},
        {"SetDateTime of the own type", [&](DBData& v) { v.SetDateTime(day, kDBDate, kDBDate); },
         {kDBDate, false, true, kDBDate}},
        {"SetDateTime into another type", [&](DBData& v) { v.SetDateTime(day, kDBTime, kDBText); },
         {kDBTime, false, false, kDBText}},
        {"operator->", [](DBData& v) { v.operator->(); }, {kDBText, true, false, kDBNumber}},
        {"GetBinaryData", [](DBData& v) { v.GetBinaryData(false); }, {kDBContainer, false, false, kDBNumber}},
        {"GetBinaryData making a container", [](DBData& v) { v.GetBinaryData(true); },
         {kDBContainer, false, true, kDBContainer}},
        {"ConvertToNative", [](DBData& v) { v.ConvertToNative(); }, {kDBNumber, false, true, kDBNumber}},
        {"GetAsDate", [](DBData& v) { v.GetAsDate(); }, {kDBDate, false, true, kDBNumber}},
        {"GetAsTimeStamp", [](DBData& v) { v.GetAsTimeStamp(); }, {kDBTimeStamp, false, true, kDBNumber}},
        {"GetAsText", [](DBData& v) { v.GetAsText(); }, {kDBNumber, true, true, kDBNumber}},
        {"GetAsNumber of an unvouched number marks it native",
         [](DBData& v) {
             // Without a type the number is stored but not marked native, as an earlier row shows.
             // Reading it through GetAsNumber is what turns the flag on, so this row ends with
             // native true after the same setter.
             v.SetAsNumber(FixPt(5, 16));
             EXPECT_TRUE(v.GetAsNumber() == FixPt(5, 16));
         },
         {kDBNumber, false, true, kDBNumber}},
    };
    for (const Row& row : rows) {
        // A new value for each row keeps one operation's leftovers out of the next row's result.
        DBData v(static_cast<const DBFileUser*>(nullptr), nullptr, kDBNumber);
        row.op(v);
        const State got = StateOf(v);
        // The four parts are joined in one expectation so that a mismatch names its row and prints
        // the state got beside the state expected.
        EXPECT_TRUE(got.current == row.expected.current && got.textValid == row.expected.textValid &&
                    got.nativeValid == row.expected.nativeValid && got.own == row.expected.own)
            << row.name << ": got " << Show(got) << ", expected " << Show(row.expected);
    }
}

TEST(DBData, ConstructionStates) {
    DBData plain;
    // The order matters: a default value has no Text until GetAsText makes one, so HasText must be
    // asked before that call and again after it.
    EXPECT_FALSE(plain.HasText());
    EXPECT_TRUE(plain.IsEmpty());
    EXPECT_EQ(plain.GetDataType(), kDBText);
    EXPECT_EQ(plain.GetAsText().GetLength(), 0ul);
    EXPECT_TRUE(plain.HasText());
    EXPECT_TRUE(plain.OwnsText());

    const Locale german(Locale::kGerman);
    DBFileUser file(german);
    Text record;
    // The comma is the decimal sign in German, so this text is one and a half only if the value
    // takes its locale from the file.
    SetChars(record, u"1,5");
    DBData wrapped(file, &record, kDBNumber);
    EXPECT_FALSE(wrapped.OwnsText());
    EXPECT_EQ(wrapped.GetFileUser(), &file);
    EXPECT_TRUE(wrapped.GetLocale() == german);
    EXPECT_EQ(Show(StateOf(wrapped)), Show({kDBText, true, false, kDBNumber}));
    // The text is read in the file's locale.
    FixPt oneAndHalf;
    // A successful Set of a number is expected to return 1, whereas the text setters in these
    // tests report success as 0. The constant is read in English, hence the point, to give a
    // reference that does not depend on the German path.
    ASSERT_EQ(oneAndHalf.Set(U(u"1.5"), Locale(Locale::kEnglish)), 1);
    EXPECT_TRUE(wrapped.GetAsNumber() == oneAndHalf);

    // With no text to wrap, the value starts with no current type and neither side valid, although
    // it has a file; its own type is still the one asked for.
    DBData none(file, nullptr, kDBDate);
    EXPECT_EQ(Show(StateOf(none)), Show({kDBNone, false, false, kDBDate}));
    // Without a file there is nothing to take a locale from, and the system locale is expected
    // instead.
    DBData noFile(static_cast<const DBFileUser*>(nullptr), nullptr, kDBDate);
    EXPECT_TRUE(noFile.GetLocale() == Locale(Locale::kSystem));
    EXPECT_EQ(noFile.GetFileUser(), nullptr);
}

// Follows the borrowed text called record through copying, assigning and pooling. It belongs to
// the test, so no value that merely wraps it may change or empty it.
TEST(DBData, CopiesOwnTheirTextAndLeaveBorrowedTextsAlone) {
    const Locale english(Locale::kEnglish);
    DBFileUser file(english);
    Text record;
    SetChars(record, u"abc");
    DBData wrapped(file, &record, kDBText);

    DBData copy(wrapped);
    EXPECT_TRUE(copy.OwnsText());
    // Writing through the copy shows that its text is separate: the copy grows to "abcd" while
    // record keeps "abc". Had the copy shared the pointer, both would read "abcd".
    copy->Append(reinterpret_cast<const unsigned short*>(u"d"), 1);
    EXPECT_EQ(Chars(record), u"abc");
    EXPECT_EQ(Chars(copy.GetAsText()), u"abcd");

    DBData assigned;
    assigned = wrapped;
    EXPECT_EQ(Chars(assigned.GetAsText()), u"abc");
    DBData& alias = assigned;  // through a reference, as code that cannot see the sameness assigns
    assigned = alias;
    EXPECT_EQ(Chars(assigned.GetAsText()), u"abc");

    // Two values wrapping one text: assigning one to the other keeps the text.
    DBData sameText(file, &record, kDBText);
    // Source and target point at the same Text here. An assignment that emptied the target before
    // reading the source would lose the characters of both.
    sameText = wrapped;
    EXPECT_EQ(Chars(record), u"abc");
    EXPECT_EQ(Chars(sameText.GetAsText()), u"abc");

    // A value given back to the pool drops the borrowed text without emptying it.
    DBData* pooled = DBData::GrabTempBuffer();
    // The second argument is false, so the value borrows record and does not own it. After the
    // release below, pooled may be handed out again or destroyed and must not be used.
    pooled->SetTextPtr(&record, false, &file, kDBText);
    DBData::ReleaseTempBuffer(pooled);
    EXPECT_EQ(Chars(record), u"abc");
    // Leaves the pool empty, so the value released here is not waiting for whichever test grabs
    // next.
    DBData::ClearCachedTempBuffers();
}

// A text's whole state as Reset leaves it or a clear finds it.
std::string TextState(const Text& text) {
    // The slashes keep neighbouring figures apart, so 1 and 12 cannot read like 11 and 2. Capacity
    // and window start are included along with the length, so two texts that are both empty still
    // differ if one kept a larger window.
    const TextBuffer& buffer = text.GetTextBuffer();
    return std::to_string(text.GetLength()) + "/" + std::to_string(buffer.GetWindowCapacity()) + "/" +
           std::to_string(buffer.GetWindowStart()) + "/" + std::to_string(buffer.GetLoadedSize()) + "/" +
           std::to_string(text.GetCharacterStyleBuffer().GetRunCount()) + "/" +
           std::to_string(text.GetCharacterStyleBuffer().GetStyleCount()) + "/" +
           std::to_string(text.GetParagraphStyleBuffer().GetRunCount()) + "/" +
           std::to_string(text.GetSpellingStyleBuffer().GetRunCount()) + "/" +
           std::to_string(buffer.IsConsistent());
}

// A text that counts the resets it is told of.
class CountedText : public Text {
public:
    // Counts the end of each reset, which shows whether a clear really went through the text's own
    // reset or skipped it.
    void Reset_End() override { ++mResets; }
    int mResets = 0;
};

// Clearing a value leaves an own text that is already clear as it is and resets every other
// one: random edits (plain, styled, longer than a kept window, emptied by deletion) each
// followed by a clear answer as a reset would, the value empty and its text reusable; a
// borrowed text is always reset, so that its owner hears of it.
TEST(DBData, ClearsLeaveAClearOwnTextAsAResetWouldAndResetEveryOther) {
    // The seed is fixed, so each run makes the same edits in the same order and a failing round
    // number can be reached again.
    std::mt19937 random(20261230);
    CharacterStyle bold;
    bold.mFace = CharacterStyle::kFaceBold;
    bold.mMask.mBits = CharacterStyle::kMaskComplete;
    const Locale english(Locale::kEnglish);
    DBData value;
    // The value is kept across rounds, so each edit meets whatever the earlier edits and clears
    // left in its text.
    for (int round = 0; round < 400; ++round) {
        // About one round in four takes 300 to 499 characters, past the capacity of 256 tested
        // further down; the others take 0 to 11, so an empty string comes up too.
        const unsigned long length = random() % 4 == 0 ? 300 + random() % 200 : random() % 12;
        std::u16string chars;
        for (unsigned long i = 0; i < length; ++i) chars += char16_t(u'a' + random() % 26);
        // This reference is read again after the switch, even when SetAsText has run in the last
        // case, so it relies on the value keeping the same Text object while its content is
        // replaced.
        Text& text = *value.operator->();
        switch (random() % 5) {
        case 0: break;  // left as the last clear left it
        case 1: SetChars(text, chars); break;
        case 2:
            // The added character makes sure there is at least one unit to style, even when the
            // random length is 0.
            SetChars(text, chars + u"x");
            text.SetStyle(bold, 2, 0, 1);
            break;
        case 3:
            SetChars(text, chars + u"y");
            // Deletes everything, so the text has length 0 without having been reset. Whatever the
            // edit left behind, such as a grown window, is still there for the clear to deal with.
            ASSERT_EQ(text.Delete(0, text.GetLength()), 0);
            break;
        default: ASSERT_EQ(value.SetAsText(U(u"12"), english, kDBNumber), 0); break;
        }
        // Both this and the figures on the next line must be taken before the clear, as they
        // decide which outcome is expected and what it is compared with.
        const bool clear = text.IsClear();
        const std::string before = TextState(text);
        const DBDataType own = random() % 2 ? kDBNumber : kDBText;
        value.Clear(own);
        const std::string after = TextState(value.GetAsText());
        // A text that was already clear must come through with every figure unchanged, its
        // capacity included. For any other text only the checks further down apply.
        if (clear) {
            EXPECT_EQ(after, before) << "round " << round;
        }
        // Whatever it held, the text is now as a reset leaves it.
        Text& cleared = *value.operator->();
        EXPECT_EQ(cleared.GetLength(), 0ul) << round;
        EXPECT_EQ(cleared.GetCharacterStyleBuffer().GetRunCount(), 0u) << round;
        EXPECT_EQ(cleared.GetCharacterStyleBuffer().GetStyleCount(), 0u) << round;
        EXPECT_TRUE(cleared.GetTextBuffer().IsConsistent()) << round;
        const std::string again = TextState(cleared);
        // An explicit reset serves as the measure: if it changes any figure, the clear had left
        // something that a reset removes.
        ASSERT_EQ(cleared.Reset(nullptr), 0);
        EXPECT_EQ(TextState(cleared), again) << "a clear left more than a reset would, round " << round;
        // Going through operator-> and resetting the text directly touched the value's state, so
        // it is cleared once more before its flags are checked.
        value.Clear(own);
        EXPECT_TRUE(value.IsEmpty()) << round;
        EXPECT_EQ(value.GetDataType(), own) << round;
        EXPECT_TRUE(value.IsTextValid()) << round;
        // An empty text is the native form only of a value whose own type is text; with own type
        // number the native side is expected to be invalid.
        EXPECT_EQ(value.IsNativeValid(), own == kDBText) << round;
        // Only a window of at most 256 must be reported as clear. For a larger one the test
        // expects nothing either way.
        if (cleared.GetTextBuffer().GetWindowCapacity() <= 256) {
            EXPECT_TRUE(cleared.IsClear()) << round;
        }
    }
    // The text is reusable after any of it.
    ASSERT_EQ(value.SetAsText(U(u"after"), english, kDBText), 0);
    EXPECT_EQ(Chars(value.GetAsText()), u"after");

    // Declared before the value that wraps it, so it is destroyed after that value and the
    // borrowed pointer stays good throughout.
    CountedText borrowed;
    DBData wrapping(static_cast<const DBFileUser*>(nullptr), &borrowed, kDBText);
    wrapping.Clear(kDBText);
    // The text is already empty by now, yet this second clear must reset it too, which makes the
    // expected count 2 and not 1.
    wrapping.Clear(kDBText);
    EXPECT_EQ(borrowed.mResets, 2);
    EXPECT_TRUE(wrapping.IsEmpty());
}

// A number handed to one value reused through every kind of earlier state (text, styled
// text, number, date, container, a text made and then left behind by a conversion, copies
// and moves of others) reads back, in every state and text, as a fresh value given it.
TEST(DBData, NumbersSetIntoAReusedValueAnswerAsIntoAFreshOne) {
    // The seed differs from run to run, so the trace prints it; putting the printed number here
    // repeats a failing run.
    const unsigned seed = std::random_device()();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    CharacterStyle bold;
    bold.mFace = CharacterStyle::kFaceBold;
    bold.mMask.mBits = CharacterStyle::kMaskComplete;
    const Locale english(Locale::kEnglish);
    const Locale german(Locale::kGerman);
    DateTime day;
    day.SetDate(7, 15, 2026, true);
    DBData reused;
    // Also kept across rounds. Some cases move from it and later ones set it again, so a value
    // that was moved from has to accept new content.
    DBData other;
    for (int round = 0; round < 3000; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // The cast comes before the subtraction, because the random number is unsigned and would
        // wrap below zero. A draw of 0 gives -10000 and one of 19999 gives 9999.
        const FixPt number(static_cast<int>(random() % 20000) - 10000, 16);
        switch (random() % 12) {
        case 0: break;  // as the last hand-over left it
        case 1: ASSERT_EQ(reused.SetAsText(U(u"words"), english, kDBText), 0); break;
        case 2: {
            Text& text = *reused.operator->();
            SetChars(text, u"styled text");
            text.SetStyle(bold, 1, 0, 4);
            break;
        }
        case 3: reused.SetDateTime(day, kDBDate, kDBDate); break;
        case 4: reused.GetBinaryData(true); break;
        case 5:
            // Its text made by a conversion, then left behind as the number becomes its own.
            reused.SetAsNumber(FixPt(12345, 16), kDBText);
            reused.GetAsText();
            reused.ConvertData(kDBNumber);
            break;
        case 6:
            reused.SetAsNumber(FixPt(77, 16), kDBNumber);
            reused.Translate(nullptr, kDBNumber, german);
            break;
        case 7:
            ASSERT_EQ(other.SetAsText(U(u"3,5"), german, kDBNumber), 0);
            reused = other;
            break;
        case 8:
            ASSERT_EQ(other.SetAsText(U(u"moved"), english, kDBText), 0);
            reused = std::move(other);
            break;
        case 9:
            other.SetAsNumber(FixPt(9, 16), kDBNumber);
            other.GetAsText();
            reused = std::move(other);
            break;
        case 10: reused.Clear(kDBText); break;
        default: reused.SetAsNumber(FixPt::kNaN, kDBNumber); break;
        }
        // In about a third of the rounds the text is also asked for, so the number arrives both
        // with and without a text made from the previous content.
        if (random() % 3 == 0) reused.GetAsText();
        reused.SetAsNumber(number, kDBNumber);
        DBData fresh;
        // Several cases leave reused with another locale, and a number's text depends on it, so
        // the fresh value needs the same locale for the two texts to be comparable.
        fresh.SetLocale(reused.GetLocale());
        fresh.SetAsNumber(number, kDBNumber);
        // Both states are taken before any getter runs; GetAsNumber and GetAsText below may turn
        // on the very flags being compared.
        const State got = StateOf(reused);
        const State want = StateOf(fresh);
        EXPECT_EQ(got.current, want.current);
        EXPECT_EQ(got.textValid, want.textValid);
        EXPECT_EQ(got.nativeValid, want.nativeValid);
        EXPECT_EQ(got.own, want.own);
        EXPECT_EQ(reused.GetAsNumber(), number);
        EXPECT_FALSE(reused.IsEmpty());
        EXPECT_EQ(Chars(reused.GetAsText()), Chars(fresh.GetAsText()));
        // The bold run set in one of the cases above must not survive into the text made from the
        // number.
        EXPECT_EQ(reused.GetAsText().GetCharacterStyleBuffer().GetRunCount(), 0u);
        EXPECT_EQ(reused.GetAsText().GetParagraphStyleBuffer().GetRunCount(), 0u);
        // And a clear after it leaves no text behind, as it leaves a fresh one.
        if (random() % 4 == 0) {
            reused.Clear(kDBNumber);
            EXPECT_EQ(Chars(reused.GetAsText()), u"");
            EXPECT_TRUE(reused.IsEmpty());
        }
    }
}

// Styled values copied into a growing vector beside plain strings, as a fixture that keeps
// each value with the UTF-8 it was made from does: every copy keeps its characters and
// runs, and nothing spills into the strings beside it.
TEST(DBData, StyledCopiesInAGrowingVectorKeepTheirTextStylesAndNeighbours) {
    struct Item {
        DBData value;
        std::string head, rest;
    };
    // The result depends only on i, so the expected item can be built again later instead of being
    // stored. For i = 3 the text is "Item 3 plain tail", with the first 6 characters bold at size
    // 13.
    auto make = [](int i) {
        Item item;
        item.head = "Item " + std::to_string(i);
        item.rest = i % 2 ? " plain tail" : ": a few plain words that wrap onto a second line";
        unistring chars, head;
        chars.ConvertFromPlatformString(item.head + item.rest);
        head.ConvertFromPlatformString(item.head);
        Text styled(chars);
        CharacterStyle bold;
        bold.mSize = int16_t(10 + i % 7);
        bold.mFace = CharacterStyle::kFaceBold;
        // The arithmetic is unsigned, so overflow wraps in a defined way. The shift frees the low
        // byte, which is then set to 0xFF: i = 1 gives 0x2F1B07FF. Different colours make a style
        // taken from another item show up.
        bold.mColor.mPixel = ((uint32_t(i) * 0x2F1B07u) << 8) | 0xFF;
        bold.mMask.mBits = CharacterStyle::kMaskComplete;
        styled.SetStyle(bold, 2, 0, head.length());
        // This overload returns an object that carries an error code, not a plain number. EXPECT
        // is used because ASSERT returns without a value and would not compile in a lambda that
        // returns an Item.
        EXPECT_FALSE(item.value.SetAsText(styled, item.value.GetLocale(), kDBText).mErrorCode);
        return item;
    };
    constexpr int kCount = 3000;
    std::vector<Item> items;  // no reserve: every growth copies the values made so far
    for (int i = 0; i < kCount; ++i) {
        // Being const, the item cannot be moved from, so push_back has to copy it.
        const Item made = make(i);
        items.push_back(made);
    }
    // Starts from default values and assigns to each, so copy assignment is covered as well as the
    // copy construction used for the first list.
    std::vector<Item> assigned(static_cast<size_t>(kCount));
    for (int i = 0; i < kCount; ++i) assigned[size_t(i)] = items[size_t(i)];
    for (const std::vector<Item>* list : {&items, &assigned}) {
        for (int i = 0; i < kCount; ++i) {
            const Item want = make(i);
            const Item& got = (*list)[size_t(i)];
            ASSERT_EQ(got.head, want.head) << i;
            ASSERT_EQ(got.rest, want.rest) << i;
            const Text& a = got.value.GetAsText();
            const Text& b = want.value.GetAsText();
            ASSERT_EQ(Chars(a), Chars(b)) << i;
            ASSERT_EQ(a.GetCharacterStyleBuffer().GetRunCount(), b.GetCharacterStyleBuffer().GetRunCount()) << i;
            // Samples the start of the bold part, the first character after it and the last one.
            // With "Item 3 plain tail" these are 0, 6 and 16, so a run that is too long or too
            // short shows at the border.
            for (unsigned long at : {0ul, static_cast<unsigned long>(want.head.size()), a.GetLength() - 1}) {
                CharacterStyle x, y;
                a.GetStyle(x, at);
                b.GetStyle(y, at);
                ASSERT_TRUE(x == y) << i << " at " << at;
            }
        }
    }
}

// A value whose own text held something (styled, long, combining marks, the empty text, a
// number made text) assigned a text value of another kind holds what a fresh copy of that
// value holds, and nothing of its own text before.
TEST(DBData, AssignedTextsKeepNothingOfTheTextBefore) {
    const Locale english(Locale::kEnglish);
    // Builds a text value whose first characters each carry their own style. Sizes 11, 12 and 13
    // make neighbouring runs differ, and texts of two characters or fewer get no style at all.
    auto styled = [&english](const std::u16string& chars, int runs) {
        Text text;
        SetChars(text, chars);
        for (int r = 0; r < runs && chars.size() > 2; ++r) {
            CharacterStyle bold;
            bold.mSize = int16_t(11 + r);
            bold.mFace = CharacterStyle::kFaceBold;
            bold.mMask.mBits = CharacterStyle::kMaskComplete;
            text.SetStyle(bold, 2, unsigned(r), 1);
        }
        DBData value(nullptr, nullptr, kDBText);
        EXPECT_FALSE(value.SetAsText(text, english, kDBText).mErrorCode);
        return value;
    };
    std::vector<DBData> values;
    values.push_back(styled(u"", 0));
    values.push_back(styled(u"plain", 0));
    values.push_back(styled(u"bold start and a plain tail", 3));
    values.push_back(styled(u"re\u0301sume\u0301 with marks", 0));
    values.push_back(styled(std::u16string(700, u'x') + u"\u0308", 2));
    DBData number(nullptr, nullptr, kDBNumber);
    number.SetAsNumber(FixPt(12345, FixPt::kMinPrecision), kDBNumber);
    number.GetAsText();  // its text made, and kept beside the number
    // Pushes a copy, so the list holds a number that already has its text, next to one below that
    // has none.
    values.push_back(number);
    DBData bare(nullptr, nullptr, kDBNumber);
    bare.SetAsNumber(FixPt(-7, FixPt::kMinPrecision), kDBNumber);  // no text made
    values.push_back(bare);
    // Tries each of the 7 values against each as target, 49 pairs with the equal ones included.
    for (size_t from = 0; from < values.size(); ++from) {
        for (size_t to = 0; to < values.size(); ++to) {
            DBData target(values[to]);
            // Makes sure the target has a text of its own before the assignment, even when it is a
            // copy of the bare number.
            target.GetAsText();
            target = values[from];
            const DBData fresh(values[from]);
            const std::string what = std::to_string(to) + " given " + std::to_string(from);
            // Compared before the texts are read. When the bare number is assigned, the target
            // still has its old Text, which must not be reported as valid.
            EXPECT_EQ(Show(StateOf(target)), Show(StateOf(fresh))) << what;
            const Text& a = target.GetAsText();
            const Text& b = fresh.GetAsText();
            EXPECT_EQ(Chars(a), Chars(b)) << what;
            // The two texts must agree on this property as well as on their characters: after a
            // text with combining marks is replaced by "plain", the answer has to be the one for
            // "plain".
            EXPECT_EQ(a.GetTextBuffer().OneCharGraphemesOnly(), b.GetTextBuffer().OneCharGraphemesOnly()) << what;
            EXPECT_EQ(a.GetCharacterStyleBuffer().GetRunCount(), b.GetCharacterStyleBuffer().GetRunCount()) << what;
            EXPECT_EQ(a.GetParagraphStyleBuffer().GetRunCount(), b.GetParagraphStyleBuffer().GetRunCount()) << what;
            // The styled units lie among the first three, so looking at up to 8 covers them and
            // some plain ones after them without walking the 701 units of the longest text.
            for (unsigned long at = 0; at < a.GetLength() && at < 8; ++at) {
                CharacterStyle x, y;
                a.GetStyle(x, at);
                b.GetStyle(y, at);
                EXPECT_TRUE(x == y) << what << " at " << at;
            }
            EXPECT_EQ(target.IsEmpty(), fresh.IsEmpty()) << what;
        }
    }
}

TEST(DBData, SetDateTimeFillsTheSlotItNames) {
    DateTime t;
    t.SetTime(10, 30, 0, 0, true);
    DateTime ts;
    ts.SetDate(3, 4, 2010, true);
    ts.SetTime(22, 30, 0, 0, true);
    DBData v;
    // The second argument names the slot that takes the time and the third sets the value's own
    // type.
    v.SetDateTime(t, kDBTime, kDBTime);
    EXPECT_TRUE(v.GetAsTime() == t);
    // Any other slot type names the timestamp slot, and the value reads back what was set.
    v.SetDateTime(ts, static_cast<DBDataType>(9), kDBTimeStamp);
    // The unlisted slot number is not kept as the current type; the value reports kDBTimeStamp,
    // which is what lets the getter below find what was stored.
    EXPECT_EQ(v.GetCurrentType(), kDBTimeStamp);
    EXPECT_TRUE(v.GetAsTimeStamp() == ts);
    EXPECT_FALSE(v.IsEmpty());
}

TEST(DBData, SetAsTextFromUtf8) {
    const Locale english(Locale::kEnglish);
    DBData v;
    // The first letter comes as e followed by a combining accent, the last as a single code point.
    // Composition turns the 4 code points into 3 units.
    ASSERT_EQ(v.SetAsText(std::string("e\xCC\x81t\xC3\xA9"), english, kDBText), 0);
    // Read in composed form.
    EXPECT_EQ(Chars(v.GetAsText()), u"\u00e9t\u00e9");
    // Malformed UTF-8 is refused and changes nothing.
    EXPECT_NE(v.SetAsText(std::string("\xC3("), english, kDBNumber), 0);
    EXPECT_EQ(Chars(v.GetAsText()), u"\u00e9t\u00e9");
    // The refused call asked for own type number, so this shows that the type was left alone too,
    // not just the characters.
    EXPECT_EQ(v.GetDataType(), kDBText);
    // A value's own text set from itself stays.
    ASSERT_EQ(v.SetAsText(v.GetAsText(), english, kDBText), 0);
    EXPECT_EQ(Chars(v.GetAsText()), u"\u00e9t\u00e9");
}

// Units that lie in the value's own text (a part of it, short or past the window a text
// keeps when emptied) set it to that part; units from elsewhere beside a text of any length
// are taken as they are.
TEST(DBData, SetAsTextFromItsOwnUnits) {
    const Locale english(Locale::kEnglish);
    struct Case {
        size_t length, from, count;
    };
    // Each entry gives the length of the held text, then the start and count of the part to keep.
    // {5, 1, 3} holds "abcde" and must end as "bcd"; {8, 7, 1} keeps only the last unit, "h".
    const Case cases[] = {{5, 0, 5}, {5, 1, 3}, {8, 7, 1}, {300, 0, 300}, {300, 10, 200}, {1000, 990, 10},
                          {1000, 0, 999}, {4000, 1, 3999}};
    for (const Case& c : cases) {
        std::u16string chars;
        for (size_t i = 0; i < c.length; ++i) chars.push_back(char16_t(u'a' + i % 26));
        DBData v;
        ASSERT_EQ(v.SetAsText(reinterpret_cast<const unsigned short*>(chars.data()), chars.size(), english, kDBText),
                  0);
        const TextBuffer& buffer = v.GetAsText().GetTextBuffer();
        // Points into the value's own storage. It is good only until the text changes, so it is
        // used for the one call below and not after it.
        const unsigned short* own = buffer.GetPointer(0, buffer.GetLength());
        ASSERT_NE(own, nullptr);
        const std::string what = std::to_string(c.length) + " from " + std::to_string(c.from);
        // Source and destination overlap here. Emptying or overwriting the text before these units
        // are secured would lose them, and the expected part is therefore taken from chars, which
        // is a separate copy.
        ASSERT_EQ(v.SetAsText(own + c.from, c.count, english, kDBText), 0) << what;
        EXPECT_EQ(Chars(v.GetAsText()), chars.substr(c.from, c.count)) << what;
        // Units beside it, not in it, into a text longer and shorter than they are.
        const std::u16string other(c.count + 3, u'z');
        ASSERT_EQ(v.SetAsText(reinterpret_cast<const unsigned short*>(other.data()), other.size(), english, kDBText),
                  0);
        EXPECT_EQ(Chars(v.GetAsText()), other) << what;
        // The value now holds count + 3 units, so a single one checks that a shorter text leaves
        // no tail of the longer one.
        ASSERT_EQ(v.SetAsText(reinterpret_cast<const unsigned short*>(other.data()), 1, english, kDBText), 0);
        EXPECT_EQ(Chars(v.GetAsText()), u"z") << what;
    }
    // None of its own units empties it.
    DBData v;
    ASSERT_EQ(v.SetAsText(U(u"held"), english, kDBText), 0);
    const TextBuffer& held = v.GetAsText().GetTextBuffer();
    // The pointer is not null but the count is 0, and the count decides: the text becomes empty
    // instead of keeping "held".
    ASSERT_EQ(v.SetAsText(held.GetPointer(0, 4), 0, english, kDBText), 0);
    EXPECT_EQ(Chars(v.GetAsText()), u"");
}

TEST(DBData, EmptinessTruthAndValidity) {
    const Locale english(Locale::kEnglish);
    // Three separate answers are expected for each value. The text "abc" is neither empty nor
    // true; it is valid when the own type is text, but invalid when the own type is number because
    // it cannot be read as one.
    struct Row {
        const char* name;
        std::function<void(DBData&)> make;
        bool empty, truth, valid;
    };
    const Row rows[] = {
        {"no type", [](DBData& v) { v.Clear(kDBNone); v.SetTextState(nullptr, kDBNone); v->Reset(nullptr); }, true,
         false, false},
        {"empty text", [&](DBData& v) { v.SetAsText(U(u""), english, kDBText); }, true, false, true},
        {"text 0", [&](DBData& v) { v.SetAsText(U(u"0"), english, kDBText); }, false, false, true},
        {"text 2", [&](DBData& v) { v.SetAsText(U(u"2"), english, kDBText); }, false, true, true},
        {"text that is no number", [&](DBData& v) { v.SetAsText(U(u"abc"), english, kDBText); }, false,
         false, true},
        {"number 0", [](DBData& v) { v.SetAsNumber(FixPt(0, 16), kDBNumber); }, false, false, true},
        {"number -3", [](DBData& v) { v.SetAsNumber(FixPt(-3, 16), kDBNumber); }, false, true, true},
        {"empty number", [](DBData& v) { v.SetAsNumber(FixPt(), kDBNumber); }, true, false, true},
        {"number with an empty valid text",
         [](DBData& v) {
             // The number is empty and so is the text made from it. Having a valid text must not
             // make the value count as filled.
             v.SetAsNumber(FixPt(), kDBNumber);
             v.GetAsText();
         },
         true, false, true},
        {"number text that is no number", [&](DBData& v) { v.SetAsText(U(u"abc"), english, kDBNumber); }, false,
         false, false},
        {"date that is no date", [&](DBData& v) { v.SetAsText(U(u"hello"), english, kDBDate); }, false,
         false, false},
        {"empty container", [](DBData& v) { v.GetBinaryData(true); }, true, false, true},
        {"container with a stream",
         [](DBData& v) {
             // Making a text from the container must not disturb the answers: with one stream in
             // it, the value stays filled, true and valid.
             v.GetBinaryData(true)->Add(QuadChar::kType_JPEG, 3, "abc");
             v.GetAsText();
         },
         false, true, true},
    };
    for (const Row& row : rows) {
        DBData v;
        row.make(v);
        EXPECT_EQ(v.IsEmpty(), row.empty) << row.name;
        EXPECT_EQ(v.GetAsBoolean(), row.truth) << row.name;
        EXPECT_EQ(v.IsValid(), row.valid) << row.name;
    }
}

TEST(DBData, ContainerOfAnotherTypeIsEmpty) {
    const Locale english(Locale::kEnglish);
    DBData v;
    ASSERT_EQ(v.SetAsText(U(u"photo"), english, kDBText), 0);
    // A text value still gives back a container, not null, but one with no streams, and its own
    // type stays text because the argument is false.
    DBBinaryData* container = v.GetBinaryData(false);
    ASSERT_NE(container, nullptr);
    EXPECT_EQ(container->CountStreams(), 0ul);
    EXPECT_EQ(v.GetDataType(), kDBText);

    DBData c;
    c.GetBinaryData(true)->Add(QuadChar::kType_JPEG, 4, "\xFF\xD8\xFF\xE0");
    DBData copy(c);
    // Emptying the original after the copy shows that the streams were duplicated: the copy keeps
    // its 4 bytes.
    c.GetBinaryData(false)->RemoveAll();
    EXPECT_EQ(copy.GetBinaryData()->GetTotalSize(), 4ul);
    DBData assigned;
    assigned = copy;
    EXPECT_EQ(assigned.GetBinaryData()->GetTotalSize(), 4ul);
    EXPECT_FALSE(assigned.IsEmpty());
    // Setting a text empties the container it held.
    ASSERT_EQ(assigned.SetAsText(U(u"x"), english, kDBText), 0);
    EXPECT_EQ(assigned.GetBinaryData()->CountStreams(), 0ul);
}

// Everything a reader of a value can see, read in one order so that two values read alike
// answer alike.
std::string Describe(const DBData& v) {
    // The state is recorded first because the text read at the end may convert the value. Two
    // calls in a row can therefore differ, and callers that need a settled description must take
    // it from a later call.
    std::string out = Show(StateOf(v)) + ", find " + std::to_string(v.IsFindRequest()) + ", has text " +
                      std::to_string(v.HasText()) + ", owns " + std::to_string(v.OwnsText()) + ", locale " +
                      std::to_string(v.GetLocale().GetType()) + ", file " + std::to_string(v.GetFileUser() != nullptr);
    // The text member is read directly, so both conditions are needed: it may not exist, or it may
    // hold characters that no longer match the value.
    if (v.IsTextValid() && v.HasText()) {
        const std::u16string chars = Chars(*v.mText);
        // Narrows each 16-bit unit to a char. That is enough for the plain characters these values
        // hold, and both sides of a comparison go through the same step.
        out += ", text " + std::string(chars.begin(), chars.end());
    }
    const DBDataType current = v.GetCurrentType();
    if (current == kDBNumber || (v.IsNativeValid() && v.GetDataType() == kDBNumber))
        out += ", number " + v.mNumber.AsUnistring(v.GetLocale()).ConvertToPlatformString() + " at " +
               std::to_string(v.mNumber.GetPrecision());
    // A date slot is described only while it is the current one; otherwise its content says
    // nothing about the value.
    if (current == kDBDate) out += ", days " + std::to_string(v.mDate.GetDaysSinceEpoch());
    if (current == kDBTimeStamp) out += ", days " + std::to_string(v.mTimeStamp.GetDaysSinceEpoch());
    if (v.HasBinaryData())
        out += ", streams " + std::to_string(v.mBinaryData->CountStreams()) + " of " +
               std::to_string(v.mBinaryData->GetTotalSize());
    // Comes last on purpose, as GetAsText can make a text and change the flags described above.
    out += ", reads as " + [&] {
        const std::u16string chars = Chars(v.GetAsText());
        return std::string(chars.begin(), chars.end());
    }();
    return out;
}

// A value taken over by a move reads as a copy of it reads, from every kind of value into
// every kind of value: a borrowed text on either side is written or read in place and its
// owner's text is left whole, and the value moved from is left empty or as it was.
TEST(DBData, MovesAnswerAsCopies) {
    const Locale english(Locale::kEnglish);
    const Locale german(Locale::kGerman);
    DBFileUser file(english);
    // The two targets borrow a record each, so what copying wrote can be compared with what moving
    // wrote. The sources share one record, which neither operation may alter.
    Text sourceRecord, copyRecord, moveRecord;
    DateTime day;
    day.SetDate(7, 15, 2026, true);
    DateTime stamp;
    stamp.SetDate(2, 1, 1999, true);
    stamp.SetTime(10, 30, 5, 0, false);
    FixPt third;
    // Divides 1 by 3 at 400 digits, giving a number far longer than the 16-digit ones used
    // elsewhere here.
    ASSERT_EQ(FixPt(1, 400).Divide(FixPt(3, 400), third), 0);
    struct Source {
        const char* name;
        std::function<void(DBData&)> make;
    };
    const Source sources[] = {
        {"empty", [](DBData&) {}},
        {"owned text", [&](DBData& v) { ASSERT_EQ(v.SetAsText(U(u"abc"), german, kDBText), 0); }},
        {"borrowed text",
         [&](DBData& v) {
             // Fills the record anew each time, because an earlier pair may have written to it
             // through the value that was moved from.
             SetChars(sourceRecord, u"record");
             v.SetTextPtr(&sourceRecord, false, &file, kDBText);
         }},
        {"number with its text",
         [&](DBData& v) {
             v.SetAsNumber(FixPt(12.5, 16), kDBNumber);
             v.GetAsText();
         }},
        {"number of 400 digits", [&](DBData& v) { v.SetAsNumber(third, kDBNumber); }},
        {"number text of own type number",
         [&](DBData& v) { ASSERT_EQ(v.SetAsText(U(u"42"), english, kDBNumber), 0); }},
        {"date", [&](DBData& v) { v.SetDateTime(day, kDBDate, kDBDate); }},
        {"timestamp", [&](DBData& v) { v.SetDateTime(stamp, kDBTimeStamp, kDBTimeStamp); }},
        {"container",
         [](DBData& v) { v.GetBinaryData(true)->Add(QuadChar::kType_JPEG, 4, "\xFF\xD8\xFF\xE0"); }},
        {"find request",
         [&](DBData& v) {
             ASSERT_EQ(v.SetAsText(U(u"<5"), english, kDBNumber), 0);
             v.SetIsFindRequest(true);
         }},
    };
    struct Target {
        const char* name;
        // The record is passed in, so the same recipe can prepare the copied and the moved target
        // on different texts.
        std::function<void(DBData&, Text&)> make;
    };
    const Target targets[] = {
        {"new", [](DBData&, Text&) {}},
        {"owned text", [&](DBData& v, Text&) { ASSERT_EQ(v.SetAsText(U(u"old"), english, kDBText), 0); }},
        {"borrowed text",
         [&](DBData& v, Text& record) {
             SetChars(record, u"target");
             v.SetTextPtr(&record, false, &file, kDBText);
         }},
        {"number", [](DBData& v, Text&) { v.SetAsNumber(FixPt(-3, 16), kDBNumber); }},
        {"container",
         [](DBData& v, Text&) { v.GetBinaryData(true)->Add(QuadChar::kType_JPEG, 2, "\x01\x02"); }},
    };
    for (const Source& source : sources) {
        for (const Target& target : targets) {
            SCOPED_TRACE(std::string(source.name) + " into " + target.name);
            DBData copied, moved, fromCopy, fromMove;
            target.make(copied, copyRecord);
            target.make(moved, moveRecord);
            source.make(fromCopy);
            source.make(fromMove);
            // Both read alike before, as reading converts, and then read as they stay.
            EXPECT_EQ(Describe(fromCopy), Describe(fromMove));
            // Describes the source a second time, once the first reading has done its conversions;
            // only this settled form can be compared with the description after the move.
            const std::string before = Describe(fromMove);
            const std::string sourceChars = [&] {
                const std::u16string chars = Chars(sourceRecord);
                return std::string(chars.begin(), chars.end());
            }();
            copied = fromCopy;
            moved = std::move(fromMove);
            EXPECT_EQ(Describe(moved), Describe(copied));
            EXPECT_EQ(Chars(moveRecord), Chars(copyRecord));
            // A target that borrowed its text must go on using its own record. Taking over the
            // source's pointer would tie it to a text with another owner.
            if (!moved.OwnsText()) {
                EXPECT_EQ(moved.mText, &moveRecord);
            }
            // What was not handed over stays (a borrowed text, a number of few digits);
            // otherwise the value moved from is empty.
            const bool borrowed = fromMove.HasText() && !fromMove.OwnsText();
            // The source is read after the move on purpose: what is left in it is part of what is
            // being tested.
            const std::string after = Describe(fromMove);
            if (borrowed || after == before) {
                EXPECT_EQ(after, before);
            } else {
                EXPECT_TRUE(fromMove.IsEmpty()) << after << "\n against " << before;
                EXPECT_FALSE(fromMove.HasBinaryData() && fromMove.mBinaryData->CountStreams() != 0);
            }
            // Whichever way the value went, the record behind a borrowed source must have the
            // characters it had before.
            const std::u16string chars = Chars(sourceRecord);
            EXPECT_EQ(std::string(chars.begin(), chars.end()), sourceChars);
            // The value moved from takes a new value as any other does.
            fromMove.SetAsNumber(FixPt(9, 16), kDBNumber);
            // Stands after the check of the source's record, since a value that still borrows that
            // text may write "9" into it.
            EXPECT_EQ(Chars(fromMove.GetAsText()), u"9");
        }
        SCOPED_TRACE(std::string(source.name) + " made by a move");
        DBData fromCopy, fromMove;
        source.make(fromCopy);
        source.make(fromMove);
        EXPECT_EQ(Describe(fromMove), Describe(fromCopy));
        const DBData copied(fromCopy);
        const DBData moved(std::move(fromMove));
        EXPECT_EQ(Describe(moved), Describe(copied));
        // A value constructed by a move owns its text even when the source only borrowed one, just
        // as a copy does.
        EXPECT_TRUE(moved.OwnsText());
    }
}

// Releases ten values more than the pool may keep, each filled with leftovers, then checks the
// count kept and the condition of a value handed out again.
TEST(DBDataPool, ReusesAtMostItsLimit) {
    DBData::ClearCachedTempBuffers();
    std::vector<DBData*> taken;
    // All are taken before any is released, so they must be different objects; grabbing and
    // releasing in turn could reuse a single one and never reach the limit.
    for (unsigned i = 0; i < DBData::kMaxPooledValues + 10; ++i) taken.push_back(DBData::GrabTempBuffer());
    const Locale german(Locale::kGerman);
    DBFileUser file(german);
    for (DBData* v : taken) {
        // The number, locale and find flag are set so that a value coming back from the pool would
        // show it if one of them had been kept.
        v->SetAsNumber(FixPt(7, 16), kDBNumber);
        v->SetLocale(german);
        v->SetIsFindRequest(true);
        DBData::ReleaseTempBuffer(v);
    }
    // Releasing null is accepted and must not count as a kept value.
    DBData::ReleaseTempBuffer(nullptr);
    EXPECT_EQ(DBData::CountCachedTempBuffers(), DBData::kMaxPooledValues);
    DBData* again = DBData::GrabTempBuffer();
    EXPECT_TRUE(again->IsEmpty());
    EXPECT_TRUE(again->GetLocale() == Locale(Locale::kSystem));
    EXPECT_EQ(again->GetFileUser(), nullptr);
    EXPECT_FALSE(again->IsFindRequest());
    DBData::ReleaseTempBuffer(again);
    DBData::ClearCachedTempBuffers();
    EXPECT_EQ(DBData::CountCachedTempBuffers(), 0u);
}

TEST(DBDataPool, ThreadsGrabAndReleaseTheirOwnValues) {
    DBData::ClearCachedTempBuffers();
    constexpr int kThreads = 8, kRounds = 2000;
    // Threads only add to this counter, and the single expectation on it is made after they have
    // finished.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop goes on changing t; the counter
        // is shared by reference and must outlive the threads, which the joins below ensure.
        threads.emplace_back([t, &wrong] {
            const Locale english(Locale::kEnglish);
            for (int i = 0; i < kRounds; ++i) {
                DBData* a = DBData::GrabTempBuffer();
                DBData* b = DBData::GrabTempBuffer();
                const unistring mine = U(u"v");
                // Each thread and round has its own number: thread 3 in round 5 stores 6005. Had
                // two threads been given the same value, one would be likely to read the other's
                // number.
                a->SetAsNumber(FixPt(t * kRounds + i, 16), kDBNumber);
                b->SetAsText(mine, english, kDBText);
                if (a->GetAsNumber().AsLongLong() != t * kRounds + i || b->GetAsText().GetLength() != 1) ++wrong;
                DBData::ReleaseTempBuffer(b);
                DBData::ReleaseTempBuffer(a);
            }
        });
    }
    // Joining must come before the count is read, and before the vector is destroyed, because
    // destroying a thread that can still be joined ends the program.
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
    // How many values remain depends on how the threads overlapped, so only the upper limit can be
    // checked.
    EXPECT_LE(DBData::CountCachedTempBuffers(), DBData::kMaxPooledValues);
    DBData::ClearCachedTempBuffers();
}

}  // namespace
}  // namespace Quarn
