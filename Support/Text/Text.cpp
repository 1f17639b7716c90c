/*
 * Keeps a text's characters in step with three style run tables, for character, paragraph and
 * spelling styles, through every edit. An edit calls its Begin hook, changes the character buffer,
 * shifts or splices the runs by the same amount, then calls its End hook with the first position
 * affected. Paragraph runs need extra work, because joining text across a line break changes which
 * paragraph the neighbouring characters belong to. Replace and the selection edits are built from
 * InternalDelete and Insert, and carry the insertion style from one to the other.
 */
#include "Support/Text/Text.h"

#include <algorithm>

#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/unistring.h"

namespace Quarn {

namespace {
constexpr unsigned long kNone = TextBuffer::kNoPosition;
// Saturates a position to the 32 bits a run table uses, so a no-position value stays the largest
// value instead of wrapping to a small, valid-looking one.
uint32_t P(unsigned long position) { return uint32_t(std::min<unsigned long>(position, 0xFFFFFFFFul)); }
// The end of [from, from + count) within a text of the given length: any count reaching past
// it (the no-position value, npos, or one whose sum with from wraps) means "to the end".
unsigned long RangeEnd(unsigned long from, unsigned long count, unsigned long length) {
    // With length 10 and from 4, a count of 20 gives 4 + min(20, 6) = 10. A from at or past the
    // end gives itself back, which makes the range empty. Taking the minimum before adding is what
    // keeps the sum from wrapping.
    return from >= length ? from : from + std::min(count, length - from);
}
}  // namespace

// ---- construction

Text::Text() = default;

Text::Text(const unistring& text) {
    mTextBuffer.Set(text);
}

// The members start at their defaults and Set does the copying, so the spelling runs are not taken
// over. The test covers a text initialised from itself.
Text::Text(const Text& source) {
    if (&source != this) Set(source);
}

// The style tables are cut with the clamped end, while the character buffer gets the raw count.
// Spelling runs and the selection are not carried over.
Text::Text(const Text& source, unsigned long from, unsigned long count)
    : mCharacterStyleBuffer(source.mCharacterStyleBuffer, P(from), P(RangeEnd(from, count, source.GetLength()))),
      mParagraphStyleBuffer(source.mParagraphStyleBuffer, P(from), P(RangeEnd(from, count, source.GetLength()))),
      mFontContext(source.mFontContext) {
    mTextBuffer.Set(source.mTextBuffer, from, count);
}

Text::~Text() = default;

// ---- helpers

bool Text::IsLineStart(unsigned long position, unsigned long limit) const {
    // Position 0 answers false although a line begins there, since there is no break before it to
    // look at. Callers mostly pass the text length as limit, so the empty line after a final break
    // does not count either.
    return position != 0 && position < limit && TextBuffer::IsLineBreak(mTextBuffer.GetChar(position - 1));
}

// FindRun gives the last run beginning at position, so a pending style shows as the run before it
// having the same start. With runs at 0, 5 and 5, FindRun(5) is 2 and run 1 also begins at 5. The
// count test comes first because FindRun needs a table with runs.
template <class T>
bool Text::HasPending(const StyleBuffer<T>& table, unsigned long position) {
    if (table.GetRunCount() < 2) return false;
    const uint32_t r = table.FindRun(P(position));
    return r > 0 && table.GetRun(r).mStart == position && table.GetRun(r - 1).mStart == position;
}

// Removes the first run of the pair. The second one styles the characters that follow and has to
// stay.
template <class T>
void Text::DropPending(StyleBuffer<T>& table, unsigned long position) {
    if (HasPending(table, position)) table.RemoveRunAt(table.FindRun(P(position)) - 1);
}

namespace {
// Most texts emptied hold no style at all: their tables are left as they are.
template <class T>
void EmptyTable(StyleBuffer<T>& table) {
    if (table.GetRunCount() != 0 || table.GetStyleCount() != 0) table.Clear();
}
}  // namespace

void Text::EmptyTables() {
    EmptyTable(mCharacterStyleBuffer);
    EmptyTable(mParagraphStyleBuffer);
    EmptyTable(mSpellingStyleBuffer);
}

void Text::ResetAllStyleBuffers() { EmptyTables(); }

// Paragraph runs are worth splicing in when the source has a line break and at least one entry
// that sets an attribute. Otherwise callers treat the source as plain characters that join the
// paragraph they land in.
bool Text::CarriesParagraphs(const Text& source) {
    if (source.mTextBuffer.FindLinebreak(0) == kNone) return false;
    const auto& table = source.mParagraphStyleBuffer;
    for (size_t i = 0; i < table.GetStyleCount(); ++i)
        if (table.GetStyle(i).mMask.mBits != 0) return true;
    return false;
}

// ---- whole-text edits

Error Text::Set(const unsigned short* units, unsigned long count) {
    // Reset empties the tables before the new units arrive, and its own Begin and End hooks run
    // nested inside those of Set. If the buffer then reports an error, the old styles are already
    // gone.
    Set_Begin();
    Reset(nullptr);
    Error error = mTextBuffer.Set(units, count);
    Set_End();
    return error;
}

Error Text::Set(const TextBuffer& buffer) {
    Set_Begin();
    EmptyTables();
    Error error = 0;
    // Given this text's own buffer, the characters stay as they are and the call just strips the
    // styles.
    if (&buffer != &mTextBuffer) error = mTextBuffer.Set(buffer, 0, buffer.GetLength());
    Set_End();
    return error;
}

Error Text::Set(const TextBuffer& buffer, unsigned long from, unsigned long count) {
    Set_Begin();
    EmptyTables();
    Error error = mTextBuffer.Set(buffer, from, count);
    Set_End();
    return error;
}

Error Text::Set(const Text& source) {
    if (&source == this) return 0;
    Set_Begin();
    // Most texts copied carry no style into a text that held none: their tables stay as
    // they are (EmptyTable leaves an empty table alone the same way).
    if (source.mCharacterStyleBuffer.GetRunCount() != 0 || source.mCharacterStyleBuffer.GetStyleCount() != 0 ||
        mCharacterStyleBuffer.GetRunCount() != 0 || mCharacterStyleBuffer.GetStyleCount() != 0)
        mCharacterStyleBuffer.Set(source.mCharacterStyleBuffer);
    if (source.mParagraphStyleBuffer.GetRunCount() != 0 || source.mParagraphStyleBuffer.GetStyleCount() != 0 ||
        mParagraphStyleBuffer.GetRunCount() != 0 || mParagraphStyleBuffer.GetStyleCount() != 0)
        mParagraphStyleBuffer.Set(source.mParagraphStyleBuffer);
    // Spelling marks are not copied; they are dropped and the text is flagged for a new spelling
    // pass.
    EmptyTable(mSpellingStyleBuffer);
    SetUpdateVisualSpelling();
    Error error = mTextBuffer.Set(source.mTextBuffer, 0, source.mTextBuffer.GetLength());
    // The selection is taken over only with the characters it refers to, as its positions could
    // otherwise lie beyond the text.
    if (error == 0) {
        mSelectionPositionStart = source.mSelectionPositionStart;
        mSelectionPositionEnd = source.mSelectionPositionEnd;
    }
    mFontContext = source.mFontContext;
    Set_End();
    return error;
}

Error Text::Set(const Text& source, unsigned long from, unsigned long count) {
    if (&source == this) {
        // Cutting a text down to a part of itself deletes the head first, so the wanted part then
        // begins at 0 and count can be compared with the new length. From 10 characters, from 3
        // and count 4: the first deletion leaves 7, the second removes 4 to 7 and leaves 4.
        if (from != 0) {
            Error error = InternalDelete(0, from, false);
            if (error != 0) return error;
        }
        if (count < GetLength()) return InternalDelete(count, GetLength() - count, false);
        return 0;
    }
    Set_Begin();
    const unsigned long length = source.GetLength();
    const unsigned long n = from < length ? std::min(count, length - from) : 0;
    Error error = mTextBuffer.Set(source.mTextBuffer, from, n);
    // The tables are replaced only once the characters are in, so a failed copy leaves the earlier
    // runs in place.
    if (error == 0) {
        mCharacterStyleBuffer.Set(source.mCharacterStyleBuffer, P(from), P(from + n));
        mParagraphStyleBuffer.Set(source.mParagraphStyleBuffer, P(from), P(from + n));
        mSpellingStyleBuffer.Clear();
        SetUpdateVisualSpelling();
    }
    Set_End();
    return error;
}

Error Text::Reset(IUnicodeStreamShim* stream) {
    Reset_Begin();
    EmptyTables();
    Error error = stream ? mTextBuffer.Reset(stream) : mTextBuffer.Reset(0ul);
    Reset_End();
    return error;
}

// ---- appending

Error Text::Append(const unsigned short* units, unsigned long count) {
    const unsigned long len = GetLength();
    Add_Begin(count);
    Error error = mTextBuffer.Append(units, count);
    if (error != 0) return error;
    mCharacterStyleBuffer.AdjustRuns(P(len), int64_t(count), true);
    mParagraphStyleBuffer.AdjustRuns(P(len), int64_t(count), true);
    Add_End(len, count);
    return 0;
}

// Splices the source's runs in at len, the length before appending. The characters must already be
// in the buffer, because the line break searches below read the joined text. Returns the first
// position whose style may have changed: len, or the start of the paragraph that the source
// continues.
unsigned long Text::AppendRuns(const Text& source, unsigned long len, unsigned long n, bool range,
                               unsigned long from) {
    const CharacterStyle& base = mCharacterStyleBuffer.GetDefaultStyle();
    // A copy is passed on, so that the table is not handed a reference to its own default while it
    // changes.
    const CharacterStyle defaultStyle = base;
    mCharacterStyleBuffer.Apply(defaultStyle, P(len), 0, &defaultStyle, kApplyReplace, false);
    if (range)
        mCharacterStyleBuffer.InsertRuns(source.mCharacterStyleBuffer, P(len), P(from), P(from + n), defaultStyle);
    else
        mCharacterStyleBuffer.InsertRuns(source.mCharacterStyleBuffer, P(len), P(n), defaultStyle, true);
    // The zero-length Apply above can leave a pending style at len. It was needed just for the
    // splice, and text typed there later would otherwise take it.
    DropPending(mCharacterStyleBuffer, len);

    if (!CarriesParagraphs(source)) {
        mParagraphStyleBuffer.AdjustRuns(P(len), int64_t(n), true);
        return len;
    }
    const ParagraphStyle paragraphBase = mParagraphStyleBuffer.GetDefaultStyle();
    if (range)
        mParagraphStyleBuffer.InsertRuns(source.mParagraphStyleBuffer, P(len), P(from), P(from + n), paragraphBase);
    else
        mParagraphStyleBuffer.InsertRuns(source.mParagraphStyleBuffer, P(len), P(n), paragraphBase, true);
    // The characters after the last break before len now share a paragraph with the start of the
    // source, so the source's first paragraph run is stretched back over them. In "ab", break,
    // "cd", len is 5, d is 2 and s is 3. RemoveRuns(3, 2) brings the run at 5 down to 3.
    const unsigned long d = mTextBuffer.FindPrevLinebreak(len);
    const unsigned long s = d == kNone ? 0 : d + 1;
    const unsigned long length = GetLength();
    mParagraphStyleBuffer.RemoveRuns(P(s), P(len - s), false);
    const bool afterBreak = d != kNone && s + 1 < length && s < length && TextBuffer::IsLineBreak(mTextBuffer.GetChar(d));
    // Gives back the positions RemoveRuns took out, so that later runs return to their places.
    // Starting at d + 2, one past s, leaves the run that now begins at s where it is.
    mParagraphStyleBuffer.AdjustRuns(P(afterBreak ? d + 2 : s), int64_t(len - s), true);
    return s;
}

Error Text::Append(const Text& source) {
    const unsigned long n = source.GetLength();
    if (&source == this || n == 0) return 0;
    const unsigned long len = GetLength();
    Add_Begin(n);
    unsigned long p = len;
    if (mTextBuffer.Append(source.mTextBuffer, 0, n) == 0) p = AppendRuns(source, len, n, false, 0);
    return Add_End(p, n) ? 0 : 1;
}

Error Text::Append(const Text& source, unsigned long from, unsigned long count) {
    const unsigned long length = source.GetLength();
    const unsigned long n = from < length ? std::min(count, length - from) : 0;
    if (&source == this || n == 0) return 0;
    const unsigned long len = GetLength();
    Add_Begin(n);
    Error error = mTextBuffer.Append(source.mTextBuffer, from, n);
    if (error != 0) {
        Add_End(len, n);
        return error;
    }
    // The end hook gets the start from AppendRuns, which can lie before len when the last
    // paragraph was restyled.
    Add_End(AppendRuns(source, len, n, true, from), n);
    return 0;
}

// ---- inserting

Error Text::Insert(const unsigned short* units, unsigned long position, unsigned long count) {
    const unsigned long len = GetLength();
    Insert_Begin(position, count);
    Error error = mTextBuffer.Insert(units, count, position);
    if (error == 0) {
        // Typed at a line start the text takes the line's style, elsewhere the style before
        // it, or the pending style standing there.
        const bool lineStart = IsLineStart(position, len + count) && position < len;
        // AdjustRuns moves runs from the given position on. At a line start, passing position + 1
        // leaves the line's run in place so that it covers the new units. Elsewhere, passing
        // position moves a run beginning there to the right, and the run before it grows.
        const unsigned long p = lineStart && !HasPending(mCharacterStyleBuffer, position) ? position + 1 : position;
        mCharacterStyleBuffer.AdjustRuns(P(p), int64_t(count), true);
        // Asked again rather than reusing p, because the character table has just been adjusted.
        const unsigned long q = lineStart && !HasPending(mCharacterStyleBuffer, position) ? position + 1 : position;
        mSpellingStyleBuffer.AdjustRuns(P(q), int64_t(count), true);
        mParagraphStyleBuffer.AdjustRuns(P(lineStart ? position + 1 : position), int64_t(count), true);
    }
    Insert_End(position, position, count);
    return error;
}

Error Text::Insert(const CharacterStyle& style, const unsigned short* units, unsigned long position,
                   unsigned long count) {
    Insert_Begin(position, count);
    // The style in effect at position is read before anything moves, as it has to resume behind
    // the inserted units. For 3 units at position 4, the given style begins at 4 and the old one
    // again at 7.
    CharacterStyle before;
    mCharacterStyleBuffer.Get(before, P(position));
    Error error = mTextBuffer.Insert(units, count, position);
    if (error == 0) {
        const CharacterStyle base = mCharacterStyleBuffer.GetDefaultStyle();
        mCharacterStyleBuffer.AdjustRuns(P(position), int64_t(count), true);
        mSpellingStyleBuffer.AdjustRuns(P(position), int64_t(count), true);
        // The inserted style must not pull a later run of the same style back over the text
        // after the insertion: that run's boundary is what bounds the old style resuming
        // behind the units, which would otherwise run over that later run.
        mCharacterStyleBuffer.AddRun(style, P(position), base, false);
        mCharacterStyleBuffer.AddRun(before, P(position + count), base, true);
        const unsigned long length = GetLength();
        const bool lineStart = position != 0 && position + 1 < length &&
                               TextBuffer::IsLineBreak(mTextBuffer.GetChar(position - 1));
        mParagraphStyleBuffer.AdjustRuns(P(lineStart ? position + 1 : position), int64_t(count), true);
    }
    Insert_End(position, position, count);
    return error;
}

// Fixes the paragraph runs at both ends of a source already inserted at position. The paragraph
// cut at the front takes the style of the source's first one, and the source's unfinished last
// paragraph takes the style of the text behind it. Returns the start of the first paragraph
// touched, for the end hook.
unsigned long Text::MergeParagraphsOfInsert(const Text& source, unsigned long position, unsigned long n) {
    mParagraphStyleBuffer.InsertRuns(source.mParagraphStyleBuffer, P(position), P(n),
                                     mParagraphStyleBuffer.GetDefaultStyle(), false);
    const unsigned long length = GetLength();
    const unsigned long g = mTextBuffer.FindPrevLinebreak(position);
    const unsigned long h = g == kNone ? 0 : g + 1;
    // Removing [h, position) and opening it again pulls the source's first run down to h, while
    // later runs end up where they were.
    mParagraphStyleBuffer.RemoveRuns(P(h), P(position - h), false);
    const bool hAfterBreak = h != 0 && h + 1 < length && TextBuffer::IsLineBreak(mTextBuffer.GetChar(h - 1));
    mParagraphStyleBuffer.AdjustRuns(P(hAfterBreak ? h + 1 : h), int64_t(position - h), true);

    const unsigned long r = position + n;
    const unsigned long t = mTextBuffer.FindPrevLinebreak(r);
    // No break lies between position and r, so the inserted characters and what follows them up to
    // the next break v form one paragraph. With no such break, the runs are cut at position.
    if (t == kNone || t + 1 <= position) {
        const unsigned long v = mTextBuffer.FindLinebreak(r);
        if (v == kNone) {
            mParagraphStyleBuffer.TruncateRuns(P(position), false);
        } else {
            mParagraphStyleBuffer.RemoveRuns(P(r), P(v - r + 1), false);
            const bool rLineStart = IsLineStart(r, length - 1);
            mParagraphStyleBuffer.AdjustRuns(P(rLineStart ? r + 1 : r), int64_t(v - r + 1), true);
        }
    } else {
        // The inserted text after its last break belongs to the paragraph that goes on at r.
        // Putting "X", break, "Y" into "abcd" at 2 gives r = 5, t = 3 and u = 4, so a run at 5
        // moves down to 4. When the source ends with a break, u equals r and both counts are 0.
        const unsigned long u = t + 1;
        mParagraphStyleBuffer.RemoveRuns(P(u), P(r - u), false);
        const bool uAfterBreak = u + 1 < length && TextBuffer::IsLineBreak(mTextBuffer.GetChar(t));
        mParagraphStyleBuffer.AdjustRuns(P(uAfterBreak ? t + 2 : u), int64_t(r - u), true);
    }
    return h;
}

Error Text::Insert(const Text& source, unsigned long position) {
    if (&source == this) return 0;
    const unsigned long len = GetLength();
    const unsigned long n = source.GetLength();
    Insert_Begin(position, n);
    Error error = mTextBuffer.Insert(source.mTextBuffer, position);
    if (error != 0) {
        Insert_End(position, position, n);
        return error;
    }
    // Read while the character runs still have their old positions, and copied because InsertRuns
    // changes the table it comes from.
    const CharacterStyle base = mCharacterStyleBuffer.GetInsertionStyle(P(position), false);
    mCharacterStyleBuffer.InsertRuns(source.mCharacterStyleBuffer, P(position), P(n), base, false);
    mSpellingStyleBuffer.AdjustRuns(P(position), int64_t(n), true);
    unsigned long first = position;
    if (CarriesParagraphs(source)) {
        first = MergeParagraphsOfInsert(source, position, n);
    } else {
        const bool lineStart = IsLineStart(position, len + n) && position < len;
        mParagraphStyleBuffer.AdjustRuns(P(lineStart ? position + 1 : position), int64_t(n), true);
    }
    Insert_End(first, position, n);
    return 0;
}

Error Text::Replace(const unsigned short* units, unsigned long count, unsigned long position, unsigned long removed) {
    Replace_Begin(position, removed, count);
    CharacterStyle style;
    // The style must be read before the deletion, which may remove the run that holds it. All the
    // new units then take the style of the first character replaced.
    GetStyle(style, position);
    InternalDelete(position, removed, false);
    Error error = Insert(style, units, position, count);
    Replace_End(position, removed, count);
    return error;
}

Error Text::Replace(const Text& source, unsigned long position, unsigned long removed) {
    const unsigned long n = source.GetLength();
    Replace_Begin(position, removed, n);
    CharacterStyle style;
    GetStyle(style, position);
    InternalDelete(position, removed, false);
    Error error = 0;
    if (n != 0) {
        // Sets the old style as the insertion style at position, where Insert looks it up as the
        // base for the source's runs. With an empty source this is skipped, so a plain deletion
        // leaves no such style behind.
        mCharacterStyleBuffer.Apply(style, P(position), 0, &mCharacterStyleBuffer.GetDefaultStyle(), kApplyReplace,
                                    IsLineStart(position, GetLength()));
        error = Insert(source, position);
    }
    Replace_End(position, removed, n);
    return error;
}

// ---- deleting

Error Text::InternalDelete(unsigned long position, unsigned long count, bool keepInsertionStyle) {
    const unsigned long len = GetLength();
    if (position > len) return 0;
    const unsigned long n = std::min(count, len - position);
    if (n == 0) return 0;
    const unsigned long end = position + n;
    // After the deletion, end and position coincide, so a pending style at end would compete with
    // the insertion style kept for the deleted text.
    if (keepInsertionStyle) DropPending(mCharacterStyleBuffer, end);
    Delete_Begin(position, n);

    unsigned long first = position;
    auto& para = mParagraphStyleBuffer;
    if (para.GetRunCount() > 0) {
        const uint32_t next = para.GetNextRunStart(P(position));
        const bool startsAt = para.GetRun(para.FindRun(P(position))).mStart == position;
        const bool endsAt = para.GetRun(para.FindRun(P(end))).mStart == end;
        if (end == len) {
            // No paragraph run begins inside the range or at its end, so it lies within one run
            // and the later runs just move down.
            para.TruncateRuns(P(position), false);
        } else if (next == StyleBuffer<ParagraphStyle>::kNoPosition || next > end) {
            // The range covers whole runs: the one beginning at end moves down to position and
            // keeps its own style.
            para.RemoveRuns(P(position), P(n), false);
        } else if (startsAt && endsAt) {
            para.RemoveRuns(P(position), P(n), false);
        } else {
            // The range reaches into a following paragraph: the paragraph at position takes
            // in the rest of it, up to and including its break.
            const unsigned long lineBreak = mTextBuffer.FindLinebreak(end);
            // The part taken over ends at the next break or just before the next run, whichever
            // comes first. With runs at 0, 5 and 9 and a break at 8, deleting 3 to 6 gives b = 8
            // and k = 3. RemoveRuns(3, 6) brings the run at 9 down to 3, and AdjustRuns moves it
            // to 6, its place in the shortened text.
            const uint32_t after = para.GetNextRunStart(P(end));
            unsigned long b = lineBreak;
            if (after != StyleBuffer<ParagraphStyle>::kNoPosition && after > 0) b = std::min<unsigned long>(b, after - 1);
            if (b == kNone) b = len - 1;
            const unsigned long k = b >= end ? b - end + 1 : 0;
            para.RemoveRuns(P(position), P(n + k), false);
            para.AdjustRuns(P(position), int64_t(k), true);
        }
        // The end hook is told the start of the paragraph run now holding position, as the whole
        // run may need a new layout.
        first = para.GetRunCount() > 0 ? para.GetRun(para.FindRun(P(position))).mStart : 0;
    }
    mCharacterStyleBuffer.RemoveRuns(P(position), P(n), keepInsertionStyle);
    mSpellingStyleBuffer.RemoveRuns(P(position), P(n), keepInsertionStyle);
    Error error = mTextBuffer.Delete(position, n);
    // An insertion style means nothing for spelling marks, so one kept by RemoveRuns is dropped
    // again.
    DropPending(mSpellingStyleBuffer, position);
    const uint32_t length = P(GetLength());
    mCharacterStyleBuffer.TruncateRuns(length, true);
    mSpellingStyleBuffer.TruncateRuns(length, true);
    mParagraphStyleBuffer.TruncateRuns(length, false);

    uint32_t& s = mSelectionPositionStart;
    uint32_t& e = mSelectionPositionEnd;
    // A selection behind the range moves down by n, one before it stays, and an overlapping one
    // keeps what survives. For a selection of 4 to 8, deleting 2 to 6 leaves 2 to 4, and deleting
    // 6 to 10 leaves 4 to 6.
    if (s >= end) {
        s = P(s - n);
        e = P(e - n);
    } else if (position >= e) {
    } else if (position < s) {
        s = P(position);
        e = e <= end ? P(position) : P(e - n);
    } else {
        e = e <= end ? P(position) : P(e - n);
    }
    Delete_End(first, position, n);
    return error;
}

// ---- selection

void Text::SetSelection(unsigned long start, unsigned long end) {
    const unsigned long length = GetLength();
    unsigned long newStart, newEnd;
    // Both ends are brought into the text and a reversed pair collapses to its start. With length
    // 10, (12, 20) becomes (10, 10) and (6, 3) becomes (6, 6).
    if (start <= length) {
        newStart = start;
        newEnd = std::min(end, length);
    } else {
        newStart = newEnd = std::min(end, length);
    }
    SetSelection_Begin();
    // A style chosen at a caret but not yet used is given up when the selection is set again. An
    // empty text keeps it, having no other character style to fall back on.
    if (mSelectionPositionStart == mSelectionPositionEnd && length > 0 && mCharacterStyleBuffer.GetRunCount() >= 2)
        DropPending(mCharacterStyleBuffer, mSelectionPositionStart);
    mSelectionPositionStart = P(newStart);
    mSelectionPositionEnd = P(std::max(newStart, newEnd));
    SetSelection_End();
}

Error Text::EraseSelection(bool dropStylesWhenEmpty) {
    // The style of the erased text is kept as the insertion style, so that text typed next
    // continues in it. The flag gives up even that once the text is empty.
    Error error = InternalDelete(mSelectionPositionStart, mSelectionPositionEnd - mSelectionPositionStart, true);
    if (dropStylesWhenEmpty && GetLength() == 0) mCharacterStyleBuffer.Clear();
    mSelectionPositionEnd = mSelectionPositionStart;
    return error;
}

Error Text::InputSelection(const unsigned short* units, unsigned long count) {
    if (mSelectionPositionStart != mSelectionPositionEnd) {
        // The spelling update is switched off for the deletion, as an insertion at the same place
        // follows at once, and the earlier setting is restored before it.
        const bool old = mUpdateVisualSpelling;
        mUpdateVisualSpelling = false;
        InternalDelete(mSelectionPositionStart, mSelectionPositionEnd - mSelectionPositionStart, true);
        mUpdateVisualSpelling = old;
        mSelectionPositionEnd = mSelectionPositionStart;
    }
    return Insert(units, mSelectionPositionStart, count);
}

Error Text::InputSelection(const Text& source) {
    if (mSelectionPositionStart != mSelectionPositionEnd) {
        const bool old = mUpdateVisualSpelling;
        mUpdateVisualSpelling = false;
        InternalDelete(mSelectionPositionStart, mSelectionPositionEnd - mSelectionPositionStart, true);
        mUpdateVisualSpelling = old;
        mSelectionPositionEnd = mSelectionPositionStart;
    }
    return Insert(source, mSelectionPositionStart);
}

// ---- styles

void Text::SetStyle(const CharacterStyle& style, SetStyleOption option, unsigned long position, unsigned long count) {
    const unsigned long length = GetLength();
    const unsigned long n = position < length ? std::min(count, length - position) : 0;
    mTextBuffer.LoadFromStream();
    SetStyle_Begin(style, position, n);
    // An empty range is acted on only at the selection start, where it sets the style for the next
    // typing. Elsewhere the table stays unchanged, though both hooks still run.
    if (n != 0 || position == mSelectionPositionStart) {
        const CharacterStyle base = mCharacterStyleBuffer.GetDefaultStyle();
        // Option 1 applies the style without a base, option 2 replaces instead of setting, and
        // other values set it against the default.
        const CharacterStyle* basePtr = option == 1 ? nullptr : &base;
        const ApplyOption apply = option == 2 ? kApplyReplace : kApplySet;
        mCharacterStyleBuffer.Apply(style, P(position), P(n), basePtr, apply, IsLineStart(position, length));
        mCharacterStyleBuffer.TruncateRuns(P(length), true);
    }
    SetStyle_End(style, position, n);
}

// No character stands at the text's end, so the style that typing there would take is given
// instead.
void Text::GetStyle(CharacterStyle& out, unsigned long position) const {
    if (position == GetLength())
        out = mCharacterStyleBuffer.GetInsertionStyle(P(position), false);
    else
        mCharacterStyleBuffer.Get(out, P(position));
    // The reference count belongs to the table's shared entry, not to the caller's copy.
    out.mRefCount = 0;
}

void Text::GetStyle(ParagraphStyle& out, unsigned long position) const {
    mParagraphStyleBuffer.Get(out, P(position));
    out.mRefCount = 0;
}

void Text::GetInsertionStyle(CharacterStyle& out, unsigned long position) const {
    out = mCharacterStyleBuffer.GetInsertionStyle(P(position), IsLineStart(position, GetLength()));
    out.mRefCount = 0;
}

namespace {
// The new default carries no set attributes of its own, hence the cleared mask. Each entry is then
// merged with it, so entries do not go on holding values from the old default.
template <class T>
void ReplaceDefault(StyleBuffer<T>& table, const T& style) {
    if (table.GetDefaultStyle() == style) return;
    T& d = table.GetDefaultStyle();
    d = style;
    d.mMask.mBits = 0;
    for (size_t i = 0; i < table.GetStyleCount(); ++i) table.GetStyle(i).MergeDefault(d);
}
}  // namespace

void Text::SetDefaultStyle(const CharacterStyle& style) { ReplaceDefault(mCharacterStyleBuffer, style); }
void Text::SetDefaultStyle(const ParagraphStyle& style) { ReplaceDefault(mParagraphStyleBuffer, style); }

// Makes the styles explicit: a text without character runs gets one at 0 with the default style,
// and every attribute of every entry is marked as set. Pending styles and runs past the end go
// first, so that they are not made explicit too.
void Text::ApplyDefaultStyles() {
    if (mSelectionPositionStart != 0xFFFFFFFF) DropPending(mCharacterStyleBuffer, mSelectionPositionStart);
    const uint32_t length = P(GetLength());
    mCharacterStyleBuffer.TruncateRuns(length, true);
    mParagraphStyleBuffer.TruncateRuns(length, false);
    if (mCharacterStyleBuffer.GetRunCount() == 0) {
        const CharacterStyle d = mCharacterStyleBuffer.GetDefaultStyle();
        mCharacterStyleBuffer.AddRun(d, 0, d, true);
    }
    for (size_t i = 0; i < mCharacterStyleBuffer.GetStyleCount(); ++i)
        mCharacterStyleBuffer.GetStyle(i).mMask.mBits = CharacterStyle::kMaskComplete;
    mParagraphStyleBuffer.DefactorRuns();
}

// Works on the shared entries, so one change reaches all runs using an entry and no run is split.
// The hooks get an empty range at the text's end.
void Text::RemoveStyle(const CharacterStyle& style) {
    mTextBuffer.LoadFromStream();
    const unsigned long length = GetLength();
    SetStyle_Begin(style, length, 0);
    for (size_t i = 0; i < mCharacterStyleBuffer.GetStyleCount(); ++i)
        mCharacterStyleBuffer.GetStyle(i).StripAbstract(style);
    SetStyle_End(style, length, 0);
}

// Answers 1 for character styles, 2 for paragraph styles and 3 for both. It looks at the entries,
// so a pending style counts as well unless cleanUp removes it first, which changes the tables.
int Text::HasNonDefaultStyle(bool cleanUp) {
    if (cleanUp && mSelectionPositionStart != 0xFFFFFFFF) {
        DropPending(mCharacterStyleBuffer, mSelectionPositionStart);
        DropPending(mParagraphStyleBuffer, GetLength());
    }
    int result = 0;
    for (size_t i = 0; i < mCharacterStyleBuffer.GetStyleCount(); ++i)
        if (mCharacterStyleBuffer.GetStyle(i).mMask.mBits != 0) result |= 1;
    for (size_t i = 0; i < mParagraphStyleBuffer.GetStyleCount(); ++i)
        if (mParagraphStyleBuffer.GetStyle(i).mMask.mBits != 0) result |= 2;
    return result;
}

unsigned long Text::CountNonDefaultCharacterStyleRuns() const {
    const auto& table = mCharacterStyleBuffer;
    // Ends one past the last run that has an entry, so runs without entry lying before that one
    // are counted too.
    unsigned long c = 0;
    for (size_t i = 0; i < table.GetRunCount(); ++i)
        if (table.GetRun(i).HasStyle()) c = i + 1;
    if (c >= 2 && table.GetRun(table.GetRunCount() - 1).mStart == GetLength()) return c - 1;
    return c;
}

// Clearing the mask bits along with the values makes the margins and indent count as not set,
// rather than as set to zero. The default is treated too, since entries are merged with it.
void Text::CleanseForLayoutPaste() {
    auto cleanse = [](ParagraphStyle& s) {
        s.mLeftMargin = s.mIndent = s.mRightMargin = Coord::kZero;
        s.mMask.mBits &= uint16_t(~(ParagraphStyle::kMaskLeftMargin | ParagraphStyle::kMaskIndent |
                                    ParagraphStyle::kMaskRightMargin));
    };
    cleanse(mParagraphStyleBuffer.GetDefaultStyle());
    for (size_t i = 0; i < mParagraphStyleBuffer.GetStyleCount(); ++i) cleanse(mParagraphStyleBuffer.GetStyle(i));
}

// Each entry is translated once, however many runs share it. The default style is left as it is.
void Text::TranslateCharacterStyles(StyleTranslator& translator) {
    for (size_t i = 0; i < mCharacterStyleBuffer.GetStyleCount(); ++i)
        translator.Translate(mCharacterStyleBuffer.GetStyle(i));
}

bool Text::SaveCharacterStyles(SwapOStream& stream, bool strip) const {
    return mCharacterStyleBuffer.WriteToStream(stream, strip);
}

bool Text::SaveParagraphStyles(SwapOStream& stream, bool strip) const {
    return mParagraphStyleBuffer.WriteToStream(stream, strip);
}

// Stored entries are merged with this text's default, as after a change of default. On a refused
// table the function returns before that, with the characters untouched.
bool Text::LoadCharacterStyles(SwapIStream& stream) {
    if (!mCharacterStyleBuffer.ReadFromStream(stream)) return false;
    for (size_t i = 0; i < mCharacterStyleBuffer.GetStyleCount(); ++i)
        mCharacterStyleBuffer.GetStyle(i).MergeDefault(mCharacterStyleBuffer.GetDefaultStyle());
    return true;
}

bool Text::LoadParagraphStyles(SwapIStream& stream) {
    if (!mParagraphStyleBuffer.ReadFromStream(stream)) return false;
    for (size_t i = 0; i < mParagraphStyleBuffer.GetStyleCount(); ++i)
        mParagraphStyleBuffer.GetStyle(i).MergeDefault(mParagraphStyleBuffer.GetDefaultStyle());
    return true;
}

}  // namespace Quarn
