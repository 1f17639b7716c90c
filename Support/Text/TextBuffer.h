#pragma once
// The character store of every text value: UTF-16 units in a gap buffer, held wholly in
// memory or as a window onto a long stored text read lazily through a stream shim (the
// whole text is read at the first edit). Positions and lengths count UTF-16 units.
// Search, comparison, navigation and the in-place rewrites of a text live beside the
// buffer (TextSearch.cpp). One thread at a time: even the const members move the window
// and the gap, which are not part of the text's value.

#include <cstdint>
#include <iterator>

#include "Support/Runtime/Errors.h"
#include "Support/Text/Unicode.h"

namespace Quarn {

class unistring;
class IUnicodeStreamShim;
class International;
class Locale;

class TextBuffer {
public:
    // Answered by searches and navigation that find nothing.
    static constexpr unsigned long kNoPosition = 0xFFFFFFFFul;
    // Whether a position or count passed in means "no position" (a count: "to the end"):
    // kNoPosition, the string's npos, or anything between; no text is that long.
    static constexpr bool IsNoPosition(unsigned long value) { return value >= kNoPosition; }
    // Options of ResizeWindow.
    static constexpr unsigned short kResizeDiscard = 1;
    static constexpr unsigned short kResizeForEdit = 2;

    // A read-only position; reading at or beyond the text's end gives 0.
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = unsigned short;
        using difference_type = long;
        using pointer = const unsigned short*;
        using reference = unsigned short;

        const_iterator() = default;
        const_iterator(const TextBuffer& buffer, unsigned long position, unsigned long end)
            : mEnd(end), mPosition(position), mBuffer(&buffer) {}
        unsigned short operator*() const;
        const_iterator& operator++() {
            if (mPosition < mEnd) ++mPosition;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator old = *this;
            ++*this;
            return old;
        }
        bool operator==(const const_iterator& other) const {
            return mBuffer == other.mBuffer && mPosition == other.mPosition && mEnd == other.mEnd;
        }
        unsigned long Position() const { return mPosition; }

    private:
        unsigned long mEnd = 0;
        unsigned long mPosition = 0;
        const TextBuffer* mBuffer = nullptr;
    };

    // Empty: no window, no stream.
    TextBuffer() = default;
    // A copy of [from, from + count) of the source (clamped to it).
    TextBuffer(const TextBuffer& source, unsigned long from, unsigned long count);
    // A whole copy; the copy holds its text in memory.
    TextBuffer(const TextBuffer& other);
    TextBuffer& operator=(const TextBuffer& other);
    virtual ~TextBuffer();

    unsigned long GetLength() const { return mTotalSize; }
    bool IsEmpty() const { return mTotalSize == 0; }
    bool OneCharGraphemesOnly() const { return mOneCharGraphemesOnly; }
    void SetThrowMemoryExceptions(bool raise) { mThrowMemoryExceptions = raise; }
    // The window's bookkeeping, for diagnostics: capacity, text position of its first unit,
    // units loaded, and whether the sizes agree with each other and with the text.
    unsigned long GetWindowCapacity() const { return mWindowSize; }
    unsigned long GetWindowStart() const { return mStartPosition; }
    unsigned long GetLoadedSize() const { return mLoadedSize; }
    bool IsConsistent() const;
    const_iterator begin() const { return const_iterator(*this, 0, mTotalSize); }
    const_iterator end() const { return const_iterator(*this, mTotalSize, mTotalSize); }

    // Empties the text (a stream is dropped) with room for size units. Emptying a text
    // without a stream whose window is kept (at most 256 units) only sets the counts.
    Error Reset(unsigned long size = 0) {
        if (size != 0 || mStream || mWindowSize > 256) return ResetWindow(size);
        mIsStreamValid = false;
        mTotalSize = 0;
        mOneCharGraphemesOnly = true;
        mStartPosition = mLoadedSize = mGapPosition = 0;
        mGapSize = mWindowSize;
        return Error(0);
    }
    // Whether Reset() would change nothing: empty, no stream, a kept window, counts at rest.
    bool IsAtRest() const {
        return mTotalSize == 0 && !mStream && !mIsStreamValid && mWindowSize <= 256 && mOneCharGraphemesOnly &&
               mStartPosition == 0 && mLoadedSize == 0 && mGapPosition == 0 && mGapSize == mWindowSize;
    }
    // Adopts the stream (null drops the present one); its size is the text's length and
    // nothing is read yet.
    Error Reset(IUnicodeStreamShim* stream);
    Error Set(const unsigned short* units, unsigned long count);
    // Set, knowing as an empty text's Append would whether each unit is a grapheme of its
    // own: for a value decoded whole, with one copy and no edit gap to open.
    Error SetKnowingGraphemes(const unsigned short* units, unsigned long count);
    // Set, for units the caller knows to lie below U+0100: each a grapheme of its own.
    Error SetLatin1Units(const unsigned short* units, unsigned long count);
    // The same for bytes each giving the unit of its value with mask taken off (byte ^
    // mask), widened straight into the text.
    Error SetMaskedLatin1Bytes(const unsigned char* bytes, unsigned long count, unsigned char mask);
    Error Set(const unistring& text);
    Error Set(const TextBuffer& source, unsigned long from, unsigned long count);
    // 8-bit text in an encoding number; false (and an empty text) when it cannot convert.
    bool ConvertFromNonUnichars(const char* bytes, unsigned long length, int encoding);

    Error Get(unistring& out, unsigned long from, unsigned long count) const;
    // count contiguous units at from (clamped); a pointer to one 0 unit when from is at or
    // beyond the end; null when the window cannot grow. Valid until the next operation.
    const unsigned short* GetPointer(unsigned long from, unsigned long count) const;
    // The unit at position, 0 at or beyond the end. In line: comparisons and scans ask it
    // unit by unit.
    unsigned short GetChar(unsigned long position) const {
        if (position >= mTotalSize) return 0;
        if (IsAllLoaded()) [[likely]]
            return mWindow[IndexOf(position)];
        return GetCharLoading(position);
    }

    // The whole text as one run of units where it lies, when it lies so: wholly loaded with
    // no edit gap inside it. Null otherwise (a window onto a stream, a gap between units) and
    // for the empty text. Nothing is moved: safe beside other readers of the same text.
    const unsigned short* UnitsInPlace() const {
        if (mTotalSize == 0 || !IsAllLoaded()) return nullptr;
        if (mGapPosition >= mTotalSize) return mWindow;
        return mGapPosition == 0 ? mWindow + mGapSize : nullptr;
    }

    Error Append(const TextBuffer& source, unsigned long from, unsigned long count);
    Error Append(const unsigned short* units, unsigned long count);
    Error Insert(const TextBuffer& source, unsigned long position);
    Error Insert(const unsigned short* units, unsigned long count, unsigned long position);
    Error Replace(const unsigned short* units, unsigned long position, unsigned long count);
    Error Delete(unsigned long position, unsigned long count);
    Error ReplaceAll(unsigned short from, unsigned short to);
    Error ReplaceAllNewLines(unsigned short replacement);

    Error ResizeWindow(unsigned long size, unsigned short options) const;
    Error MoveWindowTo(unsigned long position, unsigned long count, bool fromStart) const;
    Error LoadFromStream() const;
    Error LoadFromStreamWithGap(unsigned long gapPosition, unsigned long gapSize);
    Error PrepareForWrite(unsigned long position, unsigned long count);

    // Exact search and comparison.
    unsigned long FindLiteral(const unsigned short* units, unsigned long from, unsigned long count) const;
    unsigned long FindLiteral(const TextBuffer& pattern, unsigned long from) const;
    unsigned long FindLiteral(const unistring& pattern, unsigned long from) const;
    unsigned long FindGrapheme(const unsigned short* units, unsigned long from, unsigned long count) const;
    bool IsMatch(const unsigned short* units, unsigned long position, unsigned long count) const;
    bool IsEqual(const unsigned short* units, unsigned long count) const;
    bool operator==(const TextBuffer& other) const;

    // Case-insensitive search: units folded to lower case one for one.
    unsigned long FindFoldingCase(const TextBuffer& pattern, unsigned long from, int type) const;
    unsigned long FindPrevLiteralFoldingCase(const unsigned short* units, unsigned long from,
                                             unsigned long count, int type) const;
    unsigned long FindPrevLiteralFoldingCase(const TextBuffer& pattern, unsigned long from, int type) const;
    unsigned long FindPrevLiteralFoldingCase(const unistring& pattern, unsigned long from, int type) const;
    bool IsMatchFoldingCase(const TextBuffer& pattern, unsigned long position, int type) const;
    static bool IsMatchFoldingCase(const TextBuffer& a, unsigned long aFrom, unsigned long aCount,
                                   const TextBuffer& b, unsigned long bFrom, unsigned long bCount, int type);

    // Search ignoring width, kana and case; one folded unit may stand for two units.
    bool IsMatchFoldingAll(const TextBuffer& pattern, unsigned long position, unsigned long& matched,
                           int type) const;
    bool IsMatchFoldingAll(const unsigned short* units, unsigned long position, unsigned long count,
                           int type) const;
    unsigned long FindFoldingAll(const TextBuffer& pattern, unsigned long from, int type) const;
    unsigned long FindLiteralFoldingAll(const unsigned short* units, unsigned long from, unsigned long count,
                                        int type) const;

    // Matching and sorting by collation keys, one grapheme at a time.
    bool IsMatchWithLocale(const TextBuffer& pattern, unsigned long position, unsigned long& matched,
                           const Locale& locale, bool primaryOnly) const;
    unsigned long FindWithLocale(const TextBuffer& pattern, unsigned long from, const Locale& locale) const;
    int SortCompare(const TextBuffer& other, const International& international, int levels) const;

    // Words, by the International's rules, through windows of at most 64 units.
    bool FindNextWordBegin(unsigned long position, unsigned long& result, const International& international) const;
    bool FindNextWordEnd(unsigned long position, unsigned long& result, const International& international) const;
    bool FindPrevWordBegin(unsigned long position, unsigned long& result, const International& international) const;
    bool FindPrevWordEnd(unsigned long position, unsigned long& result, const International& international) const;
    bool IsWordBegin(unsigned long position, const Locale& locale) const;
    bool IsWordBreak(unsigned long position, const Locale& locale) const;

    // Graphemes.
    bool IsGraphemeBoundary(unsigned long position) const;
    unsigned long NextGrapheme(unsigned long position) const;
    unsigned long NextGraphemes(unsigned long position, unsigned long n) const;
    unsigned long PreviousGrapheme(unsigned long position) const;
    unsigned long PreviousGraphemes(unsigned long position, unsigned long n) const;
    unsigned long GetGrapheme(unistring& out, unsigned long position) const;
    unsigned long CountGraphemes() const;

    // Lines and values (the lines of a multi-line value).
    unsigned long FindLinebreak(unsigned long from) const;
    unsigned long FindPrevLinebreak(unsigned long position) const;
    Error NextValueBreak(unsigned long& position) const;
    Error PreviousValueBreak(unsigned long& position) const;

    // White space.
    unsigned long NextWhitespace(unsigned long from) const;
    unsigned long SkipWhitespace(unsigned long from) const;
    unsigned long NextWhitespaceBackward(unsigned long position) const;
    unsigned long SkipWhitespaceBackward(unsigned long position) const;

    // Rewrites in place; type is a Locale::Type (its case rules).
    Error FoldCase(Unicode::CaseDirection direction, int type, unsigned long from, unsigned long count);
    Error ProperCase(const Locale& locale);
    Error RelaxText(const International& international);
    // Cleans a range for reading as a number (white space kept) or as a date or time:
    // full-width forms become ASCII, and for a date or time leading and trailing white space
    // goes and line breaks become spaces. Answers whether the text changed.
    bool NumberDateTimeCleaner(bool keepWhitespace, unsigned long from, unsigned long count);
    // Whether the cleaner would change the range, without changing it; if it would, the
    // cleaned units into cleaned and the number of leading units it drops into skipped
    // (each when given).
    bool NumberDateTimeCleaned(bool keepWhitespace, unsigned long from, unsigned long count,
                               unistring* cleaned = nullptr, unsigned long* skipped = nullptr) const;
    Error HTMLEncode(unsigned long from, unsigned long count);
    void GetLiteral(unistring& out) const;

    // Character classes of the navigation above.
    static bool IsLineBreak(unsigned short ch);
    static bool IsWhitespace(unsigned short ch);

private:
    bool IsAllLoaded() const { return mStartPosition == 0 && mLoadedSize == mTotalSize; }
    // The window index of a text position of a wholly loaded text.
    uint32_t IndexOf(unsigned long position) const {
        return uint32_t(position < mGapPosition ? position : position + mGapSize);
    }
    // The longest contiguous run of at most rest units from position; null (count 0) when
    // it cannot be read.
    const unsigned short* GetPiece(unsigned long position, unsigned long rest, unsigned long& count) const;
    // The same, ending at end (exclusive) and reaching back at most rest units.
    const unsigned short* GetPieceBackward(unsigned long end, unsigned long rest, unsigned long& count) const;
    // Copies count units of source from `from` into the gap; the gap must hold them.
    Error CopyIntoGap(const TextBuffer& source, unsigned long from, unsigned long count);
    void DropStream() const;
    // GetChar of a text not wholly loaded.
    unsigned short GetCharLoading(unsigned long position) const;
    // Reset's general case.
    Error ResetWindow(unsigned long size);
    void EmptyText();
    bool ReadStream(unsigned long position, unsigned long count, unsigned short* into) const;
    unsigned short* AllocateUnits(unsigned long count) const;
    bool ConfirmFolded(const unsigned short* folded, unsigned long position, unsigned long count, int type) const;
    bool GraphemeKey(unsigned long& position, unsigned char* key, unsigned char& keyLength,
                     const International& international, bool primaryOnly, int levels) const;
    // count units from `from` for a key: in place when the window holds them in one run,
    // otherwise copied into copy (count then says how many could be read).
    const unsigned short* CollationUnits(unsigned long from, unsigned long& count, unistring& copy) const;
    template <class Finder>
    bool FindWordForward(unsigned long position, unsigned long& result, Finder find) const;
    template <class Finder>
    bool FindWordBackward(unsigned long position, unsigned long& result, Finder find) const;

    bool mThrowMemoryExceptions = false;
    mutable uint32_t mStartPosition = 0;
    mutable uint32_t mLoadedSize = 0;
    mutable uint32_t mGapPosition = 0;
    mutable uint32_t mGapSize = 0;
    mutable uint32_t mTotalSize = 0;
    mutable uint32_t mWindowSize = 0;
    mutable unsigned short* mWindow = nullptr;
    IUnicodeStreamShim* mStream = nullptr;
    mutable bool mIsStreamValid = false;
    bool mOneCharGraphemesOnly = true;

    static const unsigned short sNothing;
};

}  // namespace Quarn
