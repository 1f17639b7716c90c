#pragma once
// Walks a text as the engine sees a field value: a list of values (the lines, separated by
// line breaks) and, within each value, a list of words found by an International's word
// rules or, in the split-on-white-space mode, as runs of units that are not white space.
// The iterator does not own the buffer or the International; both must outlive it.

#include "Support/Text/TextBuffer.h"

namespace Quarn {

class International;
class Locale;
class Text;

class TextIterator {
public:
    TextIterator(const TextBuffer& buffer, const International& international);
    TextIterator(const TextBuffer& buffer, const Locale& locale);
    // On a styled text: words and values copied into a Text keep their styles.
    TextIterator(const Text& text, const International& international);
    TextIterator(const Text& text, const Locale& locale);
    TextIterator(const TextIterator& other) = default;
    TextIterator& operator=(const TextIterator& other) = default;
    virtual ~TextIterator() = default;

    // Another buffer (dropping any styled text) or styled text; the International and the
    // split mode stay.
    void Reset(const TextBuffer& buffer);
    void Reset(const Text& text);

    // Before the first value.
    void GetBegin();
    // After the last value.
    void GetEnd();
    bool GetNextValue();
    bool GetPrevValue();
    bool GetNextWord();
    bool GetPrevWord();
    // The current word; an empty word leaves the target unchanged and answers false.
    bool GetWord(TextBuffer& target) const;
    // As above; with styles when the iterator walks a styled text.
    bool GetWord(Text& target) const;
    // The current value (empty when the value is); false for an empty value.
    bool GetValue(TextBuffer& target) const;
    bool GetValue(Text& target) const;
    // Word n counted from 0 across all values, from the start or (0 the last) from the end.
    bool FindWord(unsigned long n, unsigned long& start, unsigned long& end);
    bool FindWordFromEnd(unsigned long n, unsigned long& start, unsigned long& end);
    // Stops on the first value that is not empty.
    bool HasNonEmptyValues();

    unsigned long ValueStart() const { return mValueStart; }
    unsigned long ValueEnd() const { return mValueEnd; }
    unsigned long WordStart() const { return mWordStart; }
    unsigned long WordEnd() const { return mWordEnd; }

    // The styled text when one was given; mBuffer is then its buffer.
    const Text* mText = nullptr;
    const TextBuffer* mBuffer;
    const International* mInternational;
    unsigned long mValueStart = 0;
    unsigned long mValueEnd = TextBuffer::kNoPosition;
    unsigned long mWordStart = 0;
    unsigned long mWordEnd = 0;
    // Words are the runs between white space, without the International; set directly.
    bool mSplitOnWhitespace = false;
    bool mNoMoreValues = false;
    bool mNoMoreWords = false;
};

}  // namespace Quarn
