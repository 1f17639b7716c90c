/*
 * Checks TextBuffer, which keeps UTF-16 text either whole in memory with an edit gap or as a
 * window that moves over a stream. The tests hold it against std::u16string models, fixed examples
 * and the number of units the stream was asked for. Reads only move the window, while an edit
 * generally loads the text first, so many tests compare read counts before and after. Make and
 * MakeStreamed build the two kinds, and Contents reads either back.
 */
#include "Support/Text/TextBuffer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "Support/Text/tests/TextTestStream.h"
#include "Support/Text/unistring.h"

namespace Quarn {
namespace {

using TextTest::TestStream;

const unsigned short* U(const char16_t* s) { return reinterpret_cast<const unsigned short*>(s); }

std::u16string Contents(const TextBuffer& buffer) {
    unistring out;
    buffer.Get(out, 0, buffer.GetLength());
    return std::u16string(reinterpret_cast<const char16_t*>(out.data()), out.size());
}

// A buffer made this way lacks the one-unit grapheme flag even for plain ASCII, because Set from
// units clears it. Tests about the flag use Append instead.
TextBuffer Make(const std::u16string& text) {
    TextBuffer buffer;
    buffer.Set(U(text.c_str()), text.size());
    return buffer;
}

// Repeating a character in the alphabet would make it more frequent; each unit is drawn
// independently, so a combining mark can also come first or follow another one.
std::u16string RandomText(std::mt19937& rng, size_t length, const std::u16string& alphabet) {
    std::u16string text;
    for (size_t i = 0; i < length; ++i) text += alphabet[rng() % alphabet.size()];
    return text;
}

// A streamed buffer over the text; stream points at the adopted stream's counters.
void MakeStreamed(TextBuffer& buffer, const std::u16string& text, TestStream*& stream) {
    // The helper returns void because ASSERT_EQ leaves the function with a bare return. The caller
    // gets the stream through the reference parameter.
    stream = new TestStream(text);
    ASSERT_EQ(buffer.Reset(stream), 0);
}

TEST(TextBuffer, RandomEditsFollowAStringModel) {
    for (const bool streamed : {false, true}) {
        const unsigned seed = 20261216u + streamed;
        SCOPED_TRACE(testing::Message() << "seed " << seed << (streamed ? " streamed" : " in memory"));
        std::mt19937 rng(seed);
        // At 9,000 units the text is longer than the 4,096-unit window, so reads from the stream
        // have to move it.
        std::u16string model = RandomText(rng, 9000, u"abcxyz \u00E9\u0301");
        TextBuffer buffer;
        TestStream* stream = nullptr;
        if (streamed)
            MakeStreamed(buffer, model, stream);
        else
            buffer.Set(U(model.c_str()), model.size());
        bool loadedOnce = false;
        for (int step = 0; step < 600; ++step) {
            const unsigned long length = model.size();
            // The end of the text is a valid position, hence length + 1 possible values.
            const unsigned long position = rng() % (length + 1);
            const unsigned long count = rng() % 40;
            const int op = int(rng() % 8);
            // About half of the steps read. An empty text also goes here, so the other branches
            // have at least one unit to work on.
            if (op <= 3 || length == 0) {
                // Reads in between edits: contiguous access must agree with the model.
                const unsigned long n = std::min(count * 50, length - position);
                // The request may run past the end and is passed on unclamped; only the n units
                // that exist are compared.
                const unsigned short* p = buffer.GetPointer(position, count * 50);
                ASSERT_NE(p, nullptr);
                ASSERT_EQ(std::u16string(reinterpret_cast<const char16_t*>(p), n), model.substr(position, n));
                if (streamed && !loadedOnce) {
                    // Reading moves the window, never loads the whole text.
                    EXPECT_LE(buffer.GetWindowCapacity(), std::max(4096ul, count * 50));
                }
            } else if (op == 4) {
                const std::u16string units = RandomText(rng, count, u"pq\u00E9\n");
                ASSERT_EQ(buffer.Insert(U(units.c_str()), units.size(), position), 0);
                model.insert(position, units);
            } else if (op == 5) {
                ASSERT_EQ(buffer.Delete(position, count), 0);
                model.erase(position, count);
            } else if (op == 6) {
                const std::u16string units = RandomText(rng, count, u"RS");
                // Replace overwrites and never lengthens the text. With length 100, position 90
                // and count 30, only 10 units are written, and the model is cut the same way.
                ASSERT_EQ(buffer.Replace(U(units.c_str()), position, count), 0);
                model.replace(position, std::min<size_t>(count, length - position),
                              units.substr(0, std::min<size_t>(count, length - position)));
            } else {
                const TextBuffer other = Make(RandomText(rng, count, u"tu"));
                ASSERT_EQ(buffer.Append(other, 0, count), 0);
                model += Contents(other);
            }
            if (streamed && op >= 4 && !loadedOnce) {
                // The first edit reads the whole text once and drops the stream.
                loadedOnce = true;
                EXPECT_LE(stream->mBuffer.mUnitsRead, 9000ul + 40 * 50 * 600);
                // Set to zero after the loading edit, so that a single unit read later makes the
                // check at the end of the test fail.
                stream->mBuffer.mUnitsRead = 0;
            }
            ASSERT_TRUE(buffer.IsConsistent()) << "step " << step;
            ASSERT_EQ(buffer.GetLength(), model.size()) << "step " << step;
        }
        // The whole text is compared only here; during the steps the length and the ranges that
        // are read have to agree.
        EXPECT_EQ(Contents(buffer), model);
        if (streamed) {
            EXPECT_TRUE(loadedOnce);
            EXPECT_EQ(stream->mBuffer.mUnitsRead, 0ul) << "the stream was read again after the first edit";
        }
    }
}

TEST(TextBuffer, StreamedWindowReadsOnlyWhatIsAskedFor) {
    std::mt19937 rng(7);
    const std::u16string text = RandomText(rng, 10000, u"abcdefghij");
    TextBuffer buffer;
    TestStream* stream;
    MakeStreamed(buffer, text, stream);
    EXPECT_EQ(buffer.GetLength(), 10000ul);
    EXPECT_EQ(buffer.GetWindowCapacity(), 4096ul);
    // Taking on a stream sets the length and the window's capacity but reads nothing until units
    // are asked for.
    EXPECT_EQ(stream->mBuffer.mUnitsRead, 0ul);

    const unsigned short* p = buffer.GetPointer(9000, 10);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(p), 10), text.substr(9000, 10));
    // A window starting at 9000 would hang over the end, so it is moved back to stay full: 10000 -
    // 4096 = 5904.
    EXPECT_EQ(buffer.GetWindowStart(), 5904ul);
    EXPECT_EQ(stream->mBuffer.mUnitsRead, 4096ul);
    // Inside the window: nothing more is read.
    buffer.GetPointer(6000, 100);
    EXPECT_EQ(stream->mBuffer.mUnitsRead, 4096ul);
    // Overlapping move: only the missing units are read.
    buffer.GetPointer(5000, 10);
    EXPECT_EQ(buffer.GetWindowStart(), 5000ul);
    EXPECT_EQ(stream->mBuffer.mUnitsRead, 4096ul + 904ul);

    // Random reads, some longer than the window, against the text.
    for (int i = 0; i < 200; ++i) {
        // Counts reach 5,999, more than the window holds, so GetPointer must also enlarge it to
        // return one contiguous piece.
        const unsigned long from = rng() % 10001, count = rng() % 6000;
        const unsigned long n = std::min<unsigned long>(count, 10000 - from);
        const unsigned short* q = buffer.GetPointer(from, count);
        ASSERT_NE(q, nullptr);
        // At the very end there is no unit to compare, but the pointer must still not be null.
        if (from < 10000) {
            ASSERT_EQ(std::u16string(reinterpret_cast<const char16_t*>(q), n), text.substr(from, n)) << from;
        }
        unistring piece;
        buffer.Get(piece, from, count);
        ASSERT_EQ(piece.size(), n);
        ASSERT_TRUE(buffer.IsConsistent());
    }
    EXPECT_EQ(Contents(buffer), text);
    // A copy of a streamed text holds it in memory.
    TextBuffer copy(buffer, 100, 9000);
    EXPECT_EQ(Contents(copy), text.substr(100, 9000));
}

TEST(TextBuffer, DeletesFromAStreamedText) {
    std::mt19937 rng(3);
    const std::u16string text = RandomText(rng, 10000, u"klmn");
    {
        // The text left is loaded already: only the sizes change.
        TextBuffer buffer;
        TestStream* stream;
        MakeStreamed(buffer, text, stream);
        // Loads units 0 to 4095. The delete is cut at the end of the text and leaves 0 to 3999,
        // all of them in the window, so the read count stays at 4096.
        buffer.GetPointer(0, 10);
        ASSERT_EQ(buffer.Delete(4000, 7000), 0);
        EXPECT_EQ(Contents(buffer), text.substr(0, 4000));
        EXPECT_EQ(stream->mBuffer.mUnitsRead, 4096ul);
        EXPECT_TRUE(buffer.IsConsistent());
    }
    {
        TextBuffer buffer;
        TestStream* stream;
        MakeStreamed(buffer, text, stream);
        // Puts the window at the end, away from the deletion, so the text that remains is not all
        // loaded and the delete has to read it.
        buffer.GetPointer(9000, 10);
        ASSERT_EQ(buffer.Delete(10, 20), 0);
        EXPECT_EQ(Contents(buffer), text.substr(0, 10) + text.substr(30));
        const unsigned long read = stream->mBuffer.mUnitsRead;
        // The text is in memory since the first delete, so this one must not touch the stream.
        ASSERT_EQ(buffer.Delete(0, 1), 0);
        EXPECT_EQ(stream->mBuffer.mUnitsRead, read);
        EXPECT_EQ(Contents(buffer), text.substr(1, 9) + text.substr(30));
    }
}

TEST(TextBuffer, UnreadableStreamGivesErrorNotGarbage) {
    TextBuffer buffer;
    TestStream* stream;
    MakeStreamed(buffer, std::u16string(5000, u'a'), stream);
    // Set only after the stream was taken on, so the buffer believes in 5,000 units that it can no
    // longer read.
    stream->mBuffer.mFail = true;
    const unsigned short* p = buffer.GetPointer(10, 5);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], 0);  // unreadable units read as zeros
    // GetPointer cannot report a failure and supplies zeros, whereas MoveWindowTo returns the
    // error to a caller that needs to know.
    EXPECT_EQ(buffer.MoveWindowTo(4000, 10, true), 20000);
    // The insertion must load the text before it can edit. When that fails the buffer is left
    // empty and without the unreadable text, not partly loaded.
    EXPECT_EQ(buffer.Insert(U(u"x"), 1, 0), 20000);
    EXPECT_TRUE(buffer.IsConsistent());
    EXPECT_EQ(buffer.GetLength(), 0ul);
    // The buffer is usable again afterwards.
    EXPECT_EQ(buffer.Insert(U(u"xy"), 2, 0), 0);
    EXPECT_EQ(Contents(buffer), u"xy");
}

TEST(TextBuffer, PositionsAndCountsAtTheEdges) {
    TextBuffer buffer = Make(u"abcdefg");
    // Position 7 is just past the last unit. The pointer must lead to a zero there, and asking for
    // 5 units must not add any to the text.
    const unsigned short* p = buffer.GetPointer(7, 5);
    EXPECT_EQ(*p, 0);
    EXPECT_EQ(Contents(buffer), u"abcdefg");

    EXPECT_EQ(buffer.Delete(2, 3), 0);
    EXPECT_EQ(Contents(buffer), u"abfg");
    // This position means no position: the call succeeds and deletes nothing. An ordinary position
    // past the end, such as 5 in a text of 4, is an error, while the end itself is accepted.
    EXPECT_EQ(buffer.Delete(0xFFFFFFFFul, 1), 0);
    EXPECT_EQ(buffer.Delete(unistring::npos, 1), 0);  // the string's no-position is the same
    EXPECT_EQ(buffer.Delete(5, 1), 14);
    EXPECT_EQ(buffer.Delete(4, 1), 0);
    EXPECT_EQ(Contents(buffer), u"abfg");
    EXPECT_EQ(buffer.Insert(U(u"z"), 1, 5), 14);
    EXPECT_EQ(buffer.Replace(U(u"z"), 5, 1), 14);
    EXPECT_EQ(buffer.Replace(U(u"z"), 4, 0), 0);
    EXPECT_EQ(buffer.Replace(U(u"XYZ"), 3, 3), 0);  // clamped to the text
    EXPECT_EQ(Contents(buffer), u"abfX");

    const TextBuffer source = Make(u"hello");
    TextBuffer target = Make(u"old");
    // Starting at the end of the source is fine when nothing is asked for, and the target becomes
    // empty. Asking for one unit there is an error that leaves the target as it was.
    EXPECT_EQ(target.Set(source, 5, 0), 0);
    EXPECT_EQ(target.GetLength(), 0ul);
    target = Make(u"old");
    EXPECT_EQ(target.Set(source, 5, 1), 14);
    EXPECT_EQ(Contents(target), u"old");
    EXPECT_EQ(target.Set(source, 1, 100), 0);
    EXPECT_EQ(Contents(target), u"ello");
    EXPECT_EQ(target.Append(source, 6, 1), 0);  // from beyond the source appends nothing
    EXPECT_EQ(target.Append(source, 3, 100), 0);
    EXPECT_EQ(Contents(target), u"ellolo");
    // Source and target are the same buffer, so the units must survive the target's window growing
    // or its gap moving during the copy.
    EXPECT_EQ(target.Append(target, 0, 100), 0);  // from itself
    EXPECT_EQ(Contents(target), u"elloloellolo");
}

TEST(TextBuffer, EditsKeepOrClearTheOneUnitGraphemeFlag) {
    TextBuffer buffer;
    EXPECT_TRUE(buffer.OneCharGraphemesOnly());
    const TextBuffer x = Make(u"x");
    EXPECT_FALSE(x.OneCharGraphemesOnly());  // Set from units clears it
    TextBuffer ascii;
    // Append looks at the units it adds, so the flag can stay true here, unlike after Set.
    ascii.Append(U(u"abc"), 3);
    EXPECT_TRUE(ascii.OneCharGraphemesOnly());
    ascii.Append(U(u"x"), 1);
    EXPECT_TRUE(ascii.OneCharGraphemesOnly());
    ascii.Replace(U(u"q"), 0, 1);
    EXPECT_TRUE(ascii.OneCharGraphemesOnly());
    ascii.Delete(0, 1);
    EXPECT_TRUE(ascii.OneCharGraphemesOnly());
    TextBuffer copy(ascii, 0, 2);
    EXPECT_TRUE(copy.OneCharGraphemesOnly());
    // The flag of the source decides when one buffer is appended to another: x is plain ASCII, but
    // it was made by Set and does not carry the flag.
    ascii.Append(x, 0, 1);  // x lacks the flag
    EXPECT_FALSE(ascii.OneCharGraphemesOnly());
    // Insert from units clears the flag without regard to what they are; even a plain x does it.
    copy.Insert(U(u"x"), 1, 0);
    EXPECT_FALSE(copy.OneCharGraphemesOnly());
    TextBuffer combining;
    // A letter and its combining mark are two units but one grapheme, so the flag must go.
    // Emptying the buffer brings it back.
    combining.Append(U(u"e\u0301"), 2);
    EXPECT_FALSE(combining.OneCharGraphemesOnly());
    combining.Reset();
    EXPECT_TRUE(combining.OneCharGraphemesOnly());
}

// A whole value set at once holds what emptying the buffer and appending it gives, flag
// included, whatever the buffer held before (a stream, combining marks, a long text).
TEST(TextBuffer, SettingKnownGraphemesMatchesAppendingToAnEmptyText) {
    // U+01A9 and U+01AA are neighbours, and 300 units exceed the smallest window of 256, so the
    // values differ both in content and in the room they need.
    const std::u16string values[] = {u"", u"Ada", u"\u01A9z", u"\u01AAz", u"e\u0301", std::u16string(300, u'q')};
    for (int before = 0; before < 3; ++before) {
        for (const std::u16string& value : values) {
            TextBuffer set, appended;
            TestStream* stream = nullptr;
            if (before == 0) MakeStreamed(set, u"streamed text", stream);
            if (before == 1) set.Append(U(u"e\u0301"), 2);
            if (before == 2) set.Append(U(std::u16string(500, u'w').c_str()), 500);
            // Works on a buffer with a past, while the comparison buffer starts fresh; anything
            // left over from that past would show as a difference in text, length or flag.
            ASSERT_EQ(0, set.SetKnowingGraphemes(U(value.c_str()), value.size()));
            appended.Reset(value.size());
            ASSERT_EQ(0, appended.Append(U(value.c_str()), value.size()));
            EXPECT_EQ(Contents(appended), Contents(set)) << before << " " << value.size();
            EXPECT_EQ(appended.OneCharGraphemesOnly(), set.OneCharGraphemesOnly()) << before << " " << value.size();
            EXPECT_EQ(appended.GetLength(), set.GetLength());
        }
    }
}

// Units known to lie below U+0100 set as SetKnowingGraphemes sets them, flag included:
// every such unit, after a buffer that held combining marks.
TEST(TextBuffer, SettingLatin1UnitsMatchesSettingKnownGraphemes) {
    std::u16string all;
    // The first unit is zero, so the length has to be passed along; a search for a terminator
    // would find an empty text.
    for (char16_t unit = 0; unit < 0x100; ++unit) all.push_back(unit);
    for (const std::u16string& value : {std::u16string(), std::u16string(u"Ada 7"), all}) {
        TextBuffer latin1, known;
        // Both buffers lose the flag first, so finding it true afterwards proves that the setter
        // restored it and did not just leave it alone.
        latin1.Append(U(u"e\u0301"), 2);
        known.Append(U(u"e\u0301"), 2);
        ASSERT_EQ(0, latin1.SetLatin1Units(U(value.c_str()), value.size()));
        ASSERT_EQ(0, known.SetKnowingGraphemes(U(value.c_str()), value.size()));
        EXPECT_EQ(Contents(known), Contents(latin1)) << value.size();
        EXPECT_EQ(known.OneCharGraphemesOnly(), latin1.OneCharGraphemesOnly()) << value.size();
        EXPECT_TRUE(latin1.OneCharGraphemesOnly());
    }
}

TEST(TextBuffer, DiscardRequestForNothingFreesOnlyLargeWindows) {
    TextBuffer buffer;
    buffer.ResizeWindow(300, 0);
    EXPECT_EQ(buffer.GetWindowCapacity(), 300ul);
    // A request for nothing with the discard option frees the window of 300, but further down the
    // one of 256 is kept so that small buffers avoid repeated allocation.
    buffer.ResizeWindow(0, TextBuffer::kResizeDiscard);
    EXPECT_EQ(buffer.GetWindowCapacity(), 0ul);
    buffer.ResizeWindow(200, 0);
    EXPECT_EQ(buffer.GetWindowCapacity(), 256ul);  // at least 256
    buffer.ResizeWindow(0, TextBuffer::kResizeDiscard);
    EXPECT_EQ(buffer.GetWindowCapacity(), 256ul);
    // Room for further edits is added to the request: 1000 + 512 = 1512 here, and 5000 + 4096 =
    // 9096 for the larger one.
    buffer.ResizeWindow(1000, TextBuffer::kResizeForEdit);
    EXPECT_EQ(buffer.GetWindowCapacity(), 1512ul);
    buffer.ResizeWindow(5000, TextBuffer::kResizeForEdit);
    EXPECT_EQ(buffer.GetWindowCapacity(), 9096ul);
}

TEST(TextBuffer, EmptyingKeepsOnlySmallWindowsAndDropsTheStream) {
    const struct {
        const char* what;
        std::u16string text;
        bool streamed;
        unsigned long capacity;  // the window's after the reset
    } rows[] = {
        {"never filled", u"", false, 0},
        {"a short text", u"a\u0301bc", false, 256},
        {"a long text", std::u16string(300, u'x'), false, 0},
        {"a streamed text", std::u16string(50, u'y'), true, 256},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TextBuffer buffer;
        TestStream* stream = nullptr;
        if (row.streamed)
            MakeStreamed(buffer, row.text, stream);
        else
            buffer.Set(U(row.text.c_str()), row.text.size());
        // Reading first makes sure that units are loaded; otherwise the loaded size of 0 after the
        // reset would prove nothing.
        if (row.streamed) {
            EXPECT_EQ(Contents(buffer).size(), row.text.size());  // the window is loaded
        }
        EXPECT_EQ(buffer.Reset(), 0);
        EXPECT_EQ(buffer.GetLength(), 0ul);
        EXPECT_TRUE(buffer.OneCharGraphemesOnly());
        EXPECT_EQ(buffer.GetWindowCapacity(), row.capacity);
        EXPECT_EQ(buffer.GetLoadedSize(), 0ul);
        EXPECT_TRUE(buffer.IsConsistent());
        // Filled again, it holds the new text alone.
        ASSERT_EQ(buffer.Append(U(u"new"), 3), 0);
        EXPECT_EQ(Contents(buffer), u"new");
        EXPECT_TRUE(buffer.IsConsistent());
    }
}

TEST(TextBuffer, ReplacesUnitsAndLineBreaks) {
    TextBuffer buffer = Make(u"a\rb\nc\u2028d\u2029e");
    buffer.ReplaceAll(u'a', u'A');
    // Carriage return, line feed, U+2028 and U+2029 each become one space, so the length does not
    // change.
    buffer.ReplaceAllNewLines(u' ');
    EXPECT_EQ(Contents(buffer), u"A b c d e");
}

TEST(TextBuffer, ConvertsEightBitText) {
    TextBuffer buffer;
    const char utf8[] = "h\xC3\xA9llo w\xC3\xB6rld";
    // The terminator is left out of the count. Each two-byte sequence, such as C3 A9, becomes a
    // single unit.
    ASSERT_TRUE(buffer.ConvertFromNonUnichars(utf8, sizeof utf8 - 1, 1));
    EXPECT_EQ(Contents(buffer), u"h\u00E9llo w\u00F6rld");
    // A count of 0 is a success that empties the buffer, and it restores the flag as Reset does.
    EXPECT_TRUE(buffer.ConvertFromNonUnichars(utf8, 0, 1));
    EXPECT_EQ(buffer.GetLength(), 0ul);
    EXPECT_TRUE(buffer.OneCharGraphemesOnly());
}

TEST(TextBuffer, IteratorReadsUnitsAndZeroAtTheEnd) {
    const TextBuffer buffer = Make(u"xyz");
    std::u16string read;
    for (unsigned short unit : buffer) read += char16_t(unit);
    EXPECT_EQ(read, u"xyz");
    TextBuffer::const_iterator it(buffer, 3, 3);
    EXPECT_EQ(*it, 0);
    // Stepping on from the end must leave the iterator equal to end(), not move it beyond.
    ++it;
    EXPECT_EQ(it, buffer.end());
}

// Units appended piece by piece (as the exports build their output) move the window a
// logarithmic number of times: each growth adds at least half the window, not a fixed step.
TEST(TextBuffer, AppendingGrowsTheWindowGeometrically) {
    TextBuffer buffer;
    const std::u16string piece(100, u'x');
    unsigned long growths = 0, capacity = buffer.GetWindowCapacity();
    for (int i = 0; i < 4000; ++i) {
        ASSERT_EQ(buffer.Append(U(piece.c_str()), piece.size()), 0);
        // A change of capacity is taken as one move of the window. Growing by half from 256 to
        // 400,000 units takes about 19 steps, well under the limit of 30.
        if (buffer.GetWindowCapacity() != capacity) {
            ++growths;
            capacity = buffer.GetWindowCapacity();
        }
    }
    EXPECT_EQ(buffer.GetLength(), 400000ul);
    EXPECT_TRUE(buffer.IsConsistent());
    // A fixed step of 4,096 units would take about a hundred moves.
    EXPECT_LE(growths, 30ul);
    EXPECT_LE(capacity, 2 * 400000ul);
    // Edits in the middle still see the whole text in order.
    ASSERT_EQ(buffer.Insert(U(u"ab"), 2, 200000), 0);
    EXPECT_EQ(buffer.GetChar(200000), u'a');
    EXPECT_EQ(buffer.GetChar(200002), u'x');
    EXPECT_EQ(buffer.GetLength(), 400002ul);
}

}  // namespace
}  // namespace Quarn

namespace Quarn {
namespace {

// Copies from a buffer held whole (its edit gap anywhere) and from a streamed one, by Set,
// Append and Insert of any range, against the same range of a string.
TEST(TextBuffer, CopiesOfAnyRangeFollowAStringModel) {
    const unsigned seed = 20261231u;
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        std::u16string model = RandomText(rng, 1 + rng() % 600, u"ab\u00E9\u0301\n");
        TextBuffer source;
        TestStream* stream = nullptr;
        // One round in five uses a stream; in the others an insertion places the gap. A streamed
        // source is not edited, since that would load it into memory.
        const bool streamed = round % 5 == 4;
        if (streamed) {
            MakeStreamed(source, model, stream);
        } else {
            source.Set(U(model.c_str()), model.size());
            // An edit leaves the gap inside the text, before, at or after the copied range.
            const unsigned long at = rng() % (model.size() + 1);
            const std::u16string units = RandomText(rng, rng() % 5, u"gq");
            ASSERT_EQ(source.Insert(U(units.c_str()), units.size(), at), 0);
            model.insert(at, units);
        }
        // The model has at least one unit, so the remainder is never taken of zero and from is
        // always a real position.
        const unsigned long from = rng() % model.size();
        // One time in three the count is the largest possible, meaning the rest of the text.
        // Otherwise it can exceed what is left by one unit, and both substr and the buffer must
        // cut it.
        const unsigned long count = rng() % 3 == 0 ? ~0ul : rng() % (model.size() - from + 2);
        const std::u16string part = model.substr(from, count);

        // Starts with other text, which Set must replace completely.
        TextBuffer set = Make(RandomText(rng, rng() % 40, u"xy"));
        ASSERT_EQ(set.Set(source, from, count), 0);
        EXPECT_EQ(Contents(set), part);
        EXPECT_TRUE(set.IsConsistent());

        std::u16string appendedModel = RandomText(rng, rng() % 40, u"xy");
        TextBuffer appended = Make(appendedModel);
        ASSERT_EQ(appended.Append(source, from, count), 0);
        EXPECT_EQ(Contents(appended), appendedModel + part);
        EXPECT_TRUE(appended.IsConsistent());

        std::u16string insertedModel = RandomText(rng, rng() % 40, u"xy");
        TextBuffer inserted = Make(insertedModel);
        const unsigned long position = rng() % (insertedModel.size() + 1);
        // This overload takes the whole source, so the model inserts all of it and not just the
        // part.
        ASSERT_EQ(inserted.Insert(source, position), 0);
        insertedModel.insert(position, model);
        EXPECT_EQ(Contents(inserted), insertedModel);
        EXPECT_TRUE(inserted.IsConsistent());
        // Copying may move the source's gap or window, but its text must read the same afterwards.
        EXPECT_EQ(Contents(source), model);
    }
}

}  // namespace
}  // namespace Quarn
