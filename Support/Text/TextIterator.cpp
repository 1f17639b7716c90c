/*
 * Walks a text value by value and, inside the current value, word by word, forwards or backwards.
 * A step moves one of two half-open ranges, the value's or the word's, which the copying methods
 * then read. Both directions share the flags for no more values and no more words, so a new walk
 * has to begin with GetBegin or GetEnd. A value step puts the word range at the value's near edge
 * and sets the word flag afresh, so a value is entered before its words are asked for. The
 * searches by word number restart the walk themselves.
 */
#include "Support/Text/TextIterator.h"

#include "Support/Locale/International.h"
#include "Support/Locale/Locale.h"
#include "Support/Text/Text.h"

namespace Quarn {

TextIterator::TextIterator(const TextBuffer& buffer, const International& international)
    : mBuffer(&buffer), mInternational(&international) {
    GetBegin();
}

TextIterator::TextIterator(const TextBuffer& buffer, const Locale& locale)
    : mBuffer(&buffer), mInternational(locale.GetInternational()) {
    GetBegin();
}

TextIterator::TextIterator(const Text& text, const International& international)
    : mText(&text), mBuffer(&text.GetTextBuffer()), mInternational(&international) {
    GetBegin();
}

TextIterator::TextIterator(const Text& text, const Locale& locale)
    : mText(&text), mBuffer(&text.GetTextBuffer()), mInternational(locale.GetInternational()) {
    GetBegin();
}

void TextIterator::Reset(const TextBuffer& buffer) {
    mText = nullptr;
    mBuffer = &buffer;
    GetBegin();
}

void TextIterator::Reset(const Text& text) {
    mText = &text;
    mBuffer = &text.GetTextBuffer();
    GetBegin();
}

// mValueEnd at kNoPosition marks the place before the first value, from which the next start is 0
// and not mValueEnd + 1. An empty buffer has no values, rather than one empty value.
void TextIterator::GetBegin() {
    mValueStart = 0;
    mValueEnd = TextBuffer::kNoPosition;
    mWordStart = mWordEnd = 0;
    mNoMoreValues = mBuffer->IsEmpty();
    mNoMoreWords = false;
}

void TextIterator::GetEnd() {
    const unsigned long length = mBuffer->GetLength();
    mValueEnd = length;
    mValueStart = length;
    // GetPrevValue takes the unit before mValueStart as the line break closing the previous value.
    // Without a final break the start is therefore put one past the end: for 4 units it becomes 5,
    // and the last value then ends at 4.
    if (length != 0 && !TextBuffer::IsLineBreak(mBuffer->GetChar(length - 1))) ++mValueStart;
    mWordStart = mWordEnd = mValueStart;
    mNoMoreValues = length == 0;
    mNoMoreWords = false;
}

bool TextIterator::GetNextValue() {
    if (mNoMoreValues) return false;
    const unsigned long length = mBuffer->GetLength();
    const unsigned long start = mValueEnd == TextBuffer::kNoPosition ? 0 : mValueEnd + 1;
    if (start > length) {
        mNoMoreValues = true;
        return false;
    }
    mValueStart = mValueEnd = start;
    // NextValueBreak searches from the unit after its argument, so a break right at start must be
    // tested here first; it means an empty value.
    if (start < length && !TextBuffer::IsLineBreak(mBuffer->GetChar(start))) mBuffer->NextValueBreak(mValueEnd);
    mWordStart = mWordEnd = mValueStart;
    mNoMoreWords = mValueStart == mValueEnd;
    // A final line break closes the last value and does not open an empty one: in a 2-unit text
    // with a break at 1, the value 0 to 1 is the last.
    mNoMoreValues = mValueEnd + 1 >= length;
    return true;
}

bool TextIterator::GetPrevValue() {
    if (mNoMoreValues) return false;
    if (mValueEnd == TextBuffer::kNoPosition || mValueStart == 0) {
        // Before the first value: nothing precedes it.
        mNoMoreValues = true;
        return false;
    }
    mValueEnd = mValueStart - 1;
    unsigned long position = mValueStart == 1 ? 0 : mValueStart - 2;
    if (!TextBuffer::IsLineBreak(mBuffer->GetChar(position))) mBuffer->PreviousValueBreak(position);
    // PreviousValueBreak gives 0 both for a break at 0 and for none, so the unit itself is tested.
    // The comparison with mValueEnd keeps the break that ends this value from being taken for the
    // one before it.
    if (position < mValueEnd && TextBuffer::IsLineBreak(mBuffer->GetChar(position))) {
        mValueStart = position + 1;
    } else {
        mValueStart = position;
        if (position == 0) mNoMoreValues = true;
    }
    mWordStart = mWordEnd = mValueEnd;
    mNoMoreWords = mValueStart == mValueEnd;
    return true;
}

bool TextIterator::GetNextWord() {
    if (mNoMoreWords) return false;
    const unsigned long length = mBuffer->GetLength();
    if (mSplitOnWhitespace) {
        const unsigned long start = mBuffer->SkipWhitespace(mWordEnd);
        if (start >= mValueEnd) {
            mNoMoreWords = true;
            return false;
        }
        const unsigned long end = mBuffer->NextWhitespace(start);
        mWordStart = start;
        // NextWhitespace looks through the whole buffer, so its answer is cut to the value.
        mWordEnd = end < mValueEnd ? end : mValueEnd;
        if (end >= length || end >= mValueEnd) mNoMoreWords = true;
        return true;
    }
    unsigned long begin, last;
    if (!mInternational || mWordEnd >= mValueEnd || !mBuffer->FindNextWordBegin(mWordEnd, begin, *mInternational) ||
        begin >= mValueEnd) {
        mNoMoreWords = true;
        return false;
    }
    if (!mBuffer->FindNextWordEnd(begin, last, *mInternational)) last = mValueEnd - 1;
    mWordStart = begin;
    // last is the word's last unit, while mWordEnd is one past it.
    mWordEnd = last + 1 < mValueEnd ? last + 1 : mValueEnd;
    return true;
}

bool TextIterator::GetPrevWord() {
    if (mNoMoreWords) return false;
    const unsigned long start = mWordStart;
    if (start == 0 || start <= mValueStart) {
        mNoMoreWords = true;
        return false;
    }
    if (mSplitOnWhitespace) {
        unsigned long end = start;
        while (end > mValueStart && TextBuffer::IsWhitespace(mBuffer->GetChar(end - 1))) --end;
        if (end == mValueStart) {
            mWordStart = mWordEnd = mValueStart;
            mNoMoreWords = true;
            return false;
        }
        unsigned long begin = end;
        while (begin > mValueStart && !TextBuffer::IsWhitespace(mBuffer->GetChar(begin - 1))) --begin;
        if (begin == mValueStart) mNoMoreWords = true;
        mWordStart = begin;
        mWordEnd = end;
        return true;
    }
    unsigned long last, begin;
    if (!mInternational || !mBuffer->FindPrevWordEnd(start - 1, last, *mInternational) || last < mValueStart) {
        mNoMoreWords = true;
        return false;
    }
    // A word reaching back beyond the value is cut at its start, and no further word can precede
    // it there.
    if (!mBuffer->FindPrevWordBegin(last, begin, *mInternational) || begin <= mValueStart) {
        begin = mValueStart;
        mNoMoreWords = true;
    }
    mWordStart = begin;
    mWordEnd = last + 1;
    return true;
}

bool TextIterator::GetWord(TextBuffer& target) const {
    if (mWordEnd <= mWordStart) return false;
    target.Set(*mBuffer, mWordStart, mWordEnd - mWordStart);
    return true;
}

bool TextIterator::GetValue(TextBuffer& target) const {
    if (mValueEnd == TextBuffer::kNoPosition || mValueEnd <= mValueStart) {
        target.Reset();
        return false;
    }
    target.Set(*mBuffer, mValueStart, mValueEnd - mValueStart);
    return true;
}

bool TextIterator::GetWord(Text& target) const {
    if (mWordEnd <= mWordStart) return false;
    if (mText)
        target.Set(*mText, mWordStart, mWordEnd - mWordStart);
    else
        target.Set(*mBuffer, mWordStart, mWordEnd - mWordStart);
    return true;
}

bool TextIterator::GetValue(Text& target) const {
    if (mValueEnd == TextBuffer::kNoPosition || mValueEnd <= mValueStart) {
        target.Reset(nullptr);
        return false;
    }
    if (mText)
        target.Set(*mText, mValueStart, mValueEnd - mValueStart);
    else
        target.Set(*mBuffer, mValueStart, mValueEnd - mValueStart);
    return true;
}

// count runs on across values. In a text of a, blank, b, line break, c, word 2 is c, at 4 to 5.
// The iterator stays on the word it found; otherwise start and end keep their old contents.
bool TextIterator::FindWord(unsigned long n, unsigned long& start, unsigned long& end) {
    GetBegin();
    unsigned long count = 0;
    while (GetNextValue())
        while (GetNextWord())
            if (count++ == n) {
                start = mWordStart;
                end = mWordEnd;
                return true;
            }
    return false;
}

bool TextIterator::FindWordFromEnd(unsigned long n, unsigned long& start, unsigned long& end) {
    GetEnd();
    unsigned long count = 0;
    while (GetPrevValue())
        while (GetPrevWord())
            if (count++ == n) {
                start = mWordStart;
                end = mWordEnd;
                return true;
            }
    return false;
}

bool TextIterator::HasNonEmptyValues() {
    GetBegin();
    while (GetNextValue())
        if (mValueEnd > mValueStart) return true;
    return false;
}

}  // namespace Quarn
