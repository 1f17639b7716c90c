/*
 * Holds a text of 16-bit units in one window with a gap in it, and can serve a text still on a
 * stream by loading a stretch at a time. The text's length is mTotalSize; the window shows
 * mLoadedSize units of it from mStartPosition on, split at mGapPosition by mGapSize free units.
 * Reads go through GetPiece, GetPieceBackward or GetPointer, which slide the window or move the
 * gap even though they are const, so a pointer they return lasts only until the next such call. An
 * edit that changes units leaves the whole text in the window and the stream dropped.
 * mOneCharGraphemesOnly is a hint that PrepareForWrite clears, so callers that can vouch for it
 * work it out first and store it afterwards.
 */
#include "Support/Text/TextBuffer.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/Unicode.h"
#include "Support/Text/UnicodeSupport.h"
#include "Support/Text/unistring.h"

namespace Quarn {

namespace {

constexpr int kNoError = 0;
constexpr int kOutOfMemory = 2;
// Answered when an edit starts past the end of the text. A count to replace or delete that runs
// past the end is no error: it is cut to the units left.
constexpr int kBeyondText = 14;
// Covers a failed or short read as well as a stream that reports more than kMaxUnits units.
constexpr int kStreamUnreadable = 20000;

// Largest text a buffer holds: window sizes, slack included, stay within 32 bits.
constexpr unsigned long kMaxUnits = 0x7FFFFFFFul;
// Window a new streamed buffer reserves.
constexpr unsigned long kStreamWindow = 4096;
// Units below this are graphemes by themselves.
constexpr unsigned short kFirstComplexUnit = 0x01AA;

// The ranges may overlap, as when the gap moves by more than its own size or the window slides a
// little, hence memmove. The test for zero matters because an empty buffer may have no window, and
// memmove must not be given a null pointer even for zero bytes.
void MoveUnits(unsigned short* to, const unsigned short* from, unsigned long count) {
    if (count != 0) std::memmove(to, from, count * sizeof(unsigned short));
}

}  // namespace

// GetPointer hands out this unit's address for a position at or past the end. One zero unit can be
// read there, whatever count was asked for.
const unsigned short TextBuffer::sNothing = 0;

// Past the end, without a buffer or without memory this reads as 0, which cannot be told from a
// real zero unit; compare positions to find the end.
unsigned short TextBuffer::const_iterator::operator*() const {
    if (!mBuffer || mPosition >= mBuffer->GetLength()) return 0;
    const unsigned short* p = mBuffer->GetPointer(mPosition, 1);
    return p ? *p : 0;
}

// The copy shares neither window nor stream with its source: Set pulls the units into a window of
// its own, sliding the source's window if that text is still streamed. A constructor cannot answer
// Set's error, so a failed copy shows only in the length.
TextBuffer::TextBuffer(const TextBuffer& source, unsigned long from, unsigned long count)
    : mOneCharGraphemesOnly(source.mOneCharGraphemesOnly) {
    Set(source, from, count);
}

TextBuffer::TextBuffer(const TextBuffer& other) : mOneCharGraphemesOnly(other.mOneCharGraphemesOnly) {
    Set(other, 0, other.GetLength());
}

TextBuffer& TextBuffer::operator=(const TextBuffer& other) {
    if (this != &other) Set(other, 0, other.GetLength());
    return *this;
}

// The buffer owns the stream given to Reset, including one that DropStream has merely marked as
// finished.
TextBuffer::~TextBuffer() {
    delete mStream;
    delete[] mWindow;
}

// With mThrowMemoryExceptions set, a failure leaves as an exception; otherwise it is a null that
// ResizeWindow turns into kOutOfMemory. Either way ResizeWindow has by then left the old window
// alone or zeroed its sizes, so the fields still agree.
unsigned short* TextBuffer::AllocateUnits(unsigned long count) const {
    if (mThrowMemoryExceptions) return new unsigned short[count];
    return new (std::nothrow) unsigned short[count];
}

// Being const, this ends the use of the stream without deleting it; ResetWindow, Reset or the
// destructor does that. The flag is what stops later reads, since ReadStream clears the stream's
// own error bits.
void TextBuffer::DropStream() const {
    if (mStream) mStream->setstate(std::ios_base::failbit);
    mIsStreamValid = false;
}

// Position and count are in units, not bytes. A short read counts as a failure, and zero units
// succeed even without a stream, so callers can ask for an empty head or tail without a test.
bool TextBuffer::ReadStream(unsigned long position, unsigned long count, unsigned short* into) const {
    if (count == 0) return true;
    if (!mStream || !mIsStreamValid) return false;
    // An earlier read that hit the end leaves failbit set, and seekg would then refuse to move.
    mStream->clear();
    mStream->seekg(std::streamoff(position));
    if (!*mStream) return false;
    static_assert(sizeof(char16_t) == sizeof(unsigned short));
    mStream->read(reinterpret_cast<char16_t*>(into), std::streamsize(count));
    return mStream->gcount() == std::streamsize(count);
}

// Makes the window at least size units. With kResizeDiscard the loaded units are given up and a
// big enough window is reused as one gap; without it they are kept on both sides of the gap.
// mTotalSize is not touched, so a caller that discards must set it or reload the units.
Error TextBuffer::ResizeWindow(unsigned long size, unsigned short options) const {
    const bool discard = (options & kResizeDiscard) != 0;
    if (discard) {
        // A request for 0 units also gives memory back: a window above 256 units is freed, a
        // smaller one is kept for the next text.
        if (mWindowSize >= size && (size != 0 || mWindowSize <= 256)) {
            mStartPosition = mLoadedSize = mGapPosition = 0;
            mGapSize = mWindowSize;
            return kNoError;
        }
        delete[] mWindow;
        mWindow = nullptr;
        mWindowSize = mStartPosition = mLoadedSize = mGapPosition = mGapSize = 0;
    }
    if (mWindowSize >= size) return kNoError;
    if (size > kMaxUnits) return kOutOfMemory;
    unsigned long capacity;
    // An edit that needs 100 units gets 612, one that needs 5000 gets 9096, and a loaded window of
    // 20000 that must hold 20001 grows to 30000. Without kResizeForEdit a need of 100 gets 256 and
    // a need of 5000 gets exactly 5000.
    if (options & kResizeForEdit) {
        capacity = size + (size <= 4096 ? 512 : 4096);
        // A window that keeps growing under edits (a text built by appends) grows by half
        // at least, so that building n units copies O(n) units overall, not O(n^2 / 4096).
        if (!discard && mLoadedSize != 0)
            capacity = std::max(capacity, std::min<unsigned long>(mWindowSize + mWindowSize / 2, kMaxUnits));
    } else {
        capacity = std::max(size, 256ul);
    }
    unsigned short* window = AllocateUnits(capacity);
    if (!window) return kOutOfMemory;
    if (!discard && mLoadedSize != 0) {
        // The units before the gap stay at the front and those after it go to the new end, so only
        // the gap widens and mGapPosition stays right. With a window of 10, a gap of 2 at 4 and a
        // new capacity of 523, the last 4 units land at 519 and the gap becomes 515.
        const unsigned long after = mWindowSize - mGapPosition - mGapSize;
        MoveUnits(window, mWindow, mGapPosition);
        MoveUnits(window + capacity - after, mWindow + mWindowSize - after, after);
    } else {
        mStartPosition = mLoadedSize = mGapPosition = 0;
    }
    delete[] mWindow;
    mWindow = window;
    mWindowSize = uint32_t(capacity);
    mGapSize = mWindowSize - mLoadedSize;
    return kNoError;
}

// Slides the window of a streamed text over [position, position + count). With fromStart it begins
// at position, which suits reading forward; otherwise it ends at the range's end, for reading
// backward. With 10000 units and a window of 4096, position 5000 loads from 5000, position 9000
// from 5904 so that the window stays full, and a backward request for 5000 to 5010 loads from 914.
// A count larger than the window is loaded only in part.
Error TextBuffer::MoveWindowTo(unsigned long position, unsigned long count, bool fromStart) const {
    if (IsAllLoaded()) return kNoError;
    const unsigned long length = mTotalSize;
    position = std::min(position, length);
    count = std::min(count, length - position);
    if (position >= mStartPosition && position + count <= mStartPosition + mLoadedSize) return kNoError;
    const unsigned long capacity = mWindowSize;
    // A discarding resize that failed leaves no window while the text still has its length, so
    // there is nothing to read into.
    if (capacity == 0) return kOutOfMemory;
    unsigned long start;
    if (fromStart)
        start = length > capacity ? std::min(length - capacity, position) : 0;
    else if (count > capacity)
        start = position;
    else
        start = position + count > capacity ? position + count - capacity : 0;
    const unsigned long n = std::min(length - start, capacity);
    // Keep the loaded units that stay inside the new window; read the rest.
    const unsigned long oldStart = mStartPosition, oldEnd = mStartPosition + mLoadedSize;
    // Moving from 0 to 3000 with 4096 units loaded keeps 3000 to 4096, shifts them to the front
    // and reads only 4096 to 7096. The shift has to come before the reads, which overwrite the
    // places the kept units came from.
    const unsigned long keepFrom = std::max(start, oldStart), keepTo = std::min(start + n, oldEnd);
    bool ok;
    if (keepFrom < keepTo) {
        MoveUnits(mWindow + (keepFrom - start), mWindow + (keepFrom - oldStart), keepTo - keepFrom);
        ok = ReadStream(start, keepFrom - start, mWindow);
        ok = ReadStream(keepTo, start + n - keepTo, mWindow + (keepTo - start)) && ok;
    } else {
        ok = ReadStream(start, n, mWindow);
    }
    mStartPosition = uint32_t(start);
    if (!ok) {
        // Unreadable: the window reads as zeros and nothing counts as loaded, so a later
        // request tries the stream again.
        std::fill(mWindow, mWindow + capacity, 0);
        mLoadedSize = mGapPosition = 0;
        mGapSize = mWindowSize;
        return kStreamUnreadable;
    }
    mLoadedSize = uint32_t(n);
    mGapPosition = mLoadedSize;
    mGapSize = mWindowSize - mLoadedSize;
    // Once the whole text is in the window the stream has nothing left to give.
    if (IsAllLoaded()) DropStream();
    return kNoError;
}

// Brings in the whole text for writes in place. A window that starts at 0 keeps its units and only
// the rest is read: with 4096 of 10000 loaded, 5904 units from 4096 on. A window further along is
// discarded and the text read from its start.
Error TextBuffer::LoadFromStream() const {
    if (IsAllLoaded()) return kNoError;
    // The gap has to stand right behind the loaded units, because ResizeWindow splits what it
    // keeps at mGapPosition and the rest is read in straight after them.
    mGapPosition = mLoadedSize;
    mGapSize = mWindowSize - mLoadedSize;
    const bool keep = mStartPosition == 0;
    Error error = ResizeWindow(mTotalSize, keep ? 0 : kResizeDiscard);
    if (error != 0) return error;
    const unsigned long have = keep ? mLoadedSize : 0;
    const bool ok = ReadStream(have, mTotalSize - have, mWindow + have);
    DropStream();
    mStartPosition = 0;
    if (!ok) {
        // The text cannot be read at all: it is empty rather than made of stale units.
        mTotalSize = mLoadedSize = mGapPosition = 0;
        mGapSize = mWindowSize;
        return kStreamUnreadable;
    }
    mLoadedSize = mGapPosition = mTotalSize;
    mGapSize = mWindowSize - mLoadedSize;
    return kNoError;
}

// Reads the text around a gap placed where the coming edit needs it, so that the tail is not read
// and then moved again. For 1000 units, a gap at 300 and 10 units to come, a new window has 1522
// units: 300 at the front, 700 from 822 on, and a gap of 522 between.
Error TextBuffer::LoadFromStreamWithGap(unsigned long gapPosition, unsigned long gapSize) {
    if (IsAllLoaded()) return kNoError;
    const unsigned long length = mTotalSize;
    if (gapPosition > length) return kBeyondText;
    if (gapSize > kMaxUnits - length) return kOutOfMemory;
    Error error = ResizeWindow(length + gapSize, kResizeDiscard | kResizeForEdit);
    if (error != 0) return error;
    const unsigned long after = length - gapPosition;
    bool ok = ReadStream(0, gapPosition, mWindow);
    ok = ok && ReadStream(gapPosition, after, mWindow + mWindowSize - after);
    DropStream();
    mStartPosition = 0;
    if (!ok) {
        mTotalSize = mLoadedSize = mGapPosition = 0;
        mGapSize = mWindowSize;
        return kStreamUnreadable;
    }
    mLoadedSize = uint32_t(length);
    mGapPosition = uint32_t(gapPosition);
    mGapSize = mWindowSize - mLoadedSize;
    return kNoError;
}

// On success the whole text is loaded and a gap of at least count units stands at position. The
// caller then writes at mGapPosition and adjusts the gap, loaded and total sizes itself. Comparing
// count with kMaxUnits - mTotalSize, rather than adding first, keeps the sum from wrapping.
Error TextBuffer::PrepareForWrite(unsigned long position, unsigned long count) {
    if (position > mTotalSize) return kBeyondText;
    if (count > kMaxUnits - mTotalSize) return kOutOfMemory;
    Error error = LoadFromStreamWithGap(position, count);
    mOneCharGraphemesOnly = false;
    if (error != 0) return error;
    // The units between the old and new gap places cross to the gap's other side. With a gap of 5
    // at 10 and position 7, units 7 to 9 go to 12 to 14 and the gap then covers 7 to 11.
    if (position < mGapPosition)
        MoveUnits(mWindow + position + mGapSize, mWindow + position, mGapPosition - position);
    else if (position > mGapPosition)
        MoveUnits(mWindow + mGapPosition, mWindow + mGapPosition + mGapSize, position - mGapPosition);
    mGapPosition = uint32_t(position);
    return ResizeWindow(mTotalSize + count, kResizeForEdit);
}

// Answers the longest run that lies in one stretch from position on, at most rest units, and its
// size in count; callers loop until they have enough. With 100 loaded units and a gap of 12 at 40,
// asking for 50 from 30 gives 10 units, then 40 from 40 gives all 40, found at window index 52.
// Null means the end of the text or a failed load.
const unsigned short* TextBuffer::GetPiece(unsigned long position, unsigned long rest, unsigned long& count) const {
    count = 0;
    if (position >= mTotalSize || rest == 0) return nullptr;
    rest = std::min(rest, mTotalSize - position);
    if (IsAllLoaded()) {
        if (position < mGapPosition) {
            count = std::min(rest, mGapPosition - position);
            return mWindow + position;
        }
        count = rest;
        return mWindow + position + mGapSize;
    }
    if (MoveWindowTo(position, rest, true) != 0) return nullptr;
    if (position < mStartPosition || position >= mStartPosition + mLoadedSize) return nullptr;
    const unsigned long offset = position - mStartPosition;
    count = std::min(rest, mLoadedSize - offset);
    return mWindow + offset;
}

// The mirror of GetPiece: the run ends just before end, and a caller walks back by moving end down
// by count.
const unsigned short* TextBuffer::GetPieceBackward(unsigned long end, unsigned long rest,
                                                   unsigned long& count) const {
    count = 0;
    end = std::min<unsigned long>(end, mTotalSize);
    rest = std::min(rest, end);
    if (rest == 0) return nullptr;
    if (IsAllLoaded()) {
        if (end <= mGapPosition) {
            count = rest;
            return mWindow + end - count;
        }
        count = std::min(rest, end - mGapPosition);
        return mWindow + mGapSize + end - count;
    }
    // Cut to the window first, or MoveWindowTo would start a longer range at its beginning and the
    // window would not reach end.
    rest = std::min<unsigned long>(rest, mWindowSize);
    if (MoveWindowTo(end - rest, rest, false) != 0) return nullptr;
    if (end <= mStartPosition || end > mStartPosition + mLoadedSize) return nullptr;
    const unsigned long offset = end - mStartPosition;
    count = std::min(rest, offset);
    return mWindow + offset - count;
}

// An empty text has no complex unit, so the hint can be true. Unlike ResetWindow, this keeps the
// dropped stream object.
void TextBuffer::EmptyText() {
    DropStream();
    mTotalSize = 0;
    mOneCharGraphemesOnly = true;
    ResizeWindow(0, kResizeDiscard);
}

// Empties the text and makes a window of at least size units, all of it gap, ready for units to
// come. The text is empty even when an error is answered.
Error TextBuffer::ResetWindow(unsigned long size) {
    // An emptied text keeps no stream: one read to its end (dropped, not deleted, by the
    // const loads) or still windowed goes here, so that the text is at rest again.
    DropStream();
    delete mStream;
    mStream = nullptr;
    mTotalSize = 0;
    mOneCharGraphemesOnly = true;
    Error error = ResizeWindow(size, kResizeDiscard);
    mStartPosition = mLoadedSize = mGapPosition = 0;
    mGapSize = mWindowSize;
    return error;
}

// Takes ownership of the stream; handing in the one already held does not delete it. No unit is
// read here: the length comes from SizeOf, the window starts as one gap, and the first read or
// edit loads units. An oversized stream is kept but dropped, and the text is empty.
Error TextBuffer::Reset(IUnicodeStreamShim* stream) {
    Error result = kNoError;
    if (stream) {
        if (mStream && mStream != stream) delete mStream;
        mStream = stream;
        mIsStreamValid = true;
        const uint64_t size = stream->SizeOf();
        if (size > kMaxUnits) {
            DropStream();
            mTotalSize = 0;
            result = kStreamUnreadable;
        } else {
            mTotalSize = uint32_t(size);
        }
    } else {
        DropStream();
        delete mStream;
        mStream = nullptr;
        mTotalSize = 0;
    }
    mOneCharGraphemesOnly = false;
    Error error = ResizeWindow(std::min<unsigned long>(mTotalSize, kStreamWindow), kResizeDiscard);
    mStartPosition = mLoadedSize = mGapPosition = 0;
    mGapSize = mWindowSize;
    return result != 0 ? result : error;
}

Error TextBuffer::Set(const unsigned short* units, unsigned long count) {
    if (count > kMaxUnits) return kOutOfMemory;
    // The units may lie in this buffer's own window, which the resize below reuses.
    std::vector<unsigned short> copy;
    if (mWindow && units >= mWindow && units < mWindow + mWindowSize) {
        copy.assign(units, units + count);
        units = copy.data();
    }
    DropStream();
    // Zeroed before the resize, so that a failed allocation leaves an empty text and not a length
    // without units.
    mTotalSize = 0;
    mOneCharGraphemesOnly = false;
    Error error = ResizeWindow(count, kResizeDiscard);
    if (error != 0) return error;
    MoveUnits(mWindow, units, count);
    mTotalSize = mLoadedSize = mGapPosition = uint32_t(count);
    mGapSize = mWindowSize - mLoadedSize;
    return kNoError;
}

Error TextBuffer::SetKnowingGraphemes(const unsigned short* units, unsigned long count) {
    bool flag = true;
    // Checked before Set, because units may point into this buffer's own window, which Set
    // overwrites or frees.
    for (unsigned long i = 0; i < count && flag; ++i) flag = units[i] < kFirstComplexUnit;
    Error error = Set(units, count);
    if (error == 0) mOneCharGraphemesOnly = flag;
    return error;
}

// The caller vouches that the units are at most 0xFF. They are not scanned, and the assertion ties
// that bound to the grapheme limit.
Error TextBuffer::SetLatin1Units(const unsigned short* units, unsigned long count) {
    static_assert(kFirstComplexUnit > 0xFF);
    Error error = Set(units, count);
    if (error == 0) mOneCharGraphemesOnly = true;
    return error;
}

namespace {

// Eight bytes, mask taken off, widened into eight units.
inline void WidenEight(const unsigned char* bytes, unsigned char mask, unsigned short* units) {
#if defined(__SSE2__)
    // The mask is taken off while the values are still bytes, so the upper half of each unit stays
    // zero: 0xF0 with mask 0x0F gives 0x00FF. Interleaving with zero bytes does the widening, and
    // neither pointer needs to be aligned.
    const __m128i eight = _mm_xor_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes)),
                                        _mm_set1_epi8(static_cast<char>(mask)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(units), _mm_unpacklo_epi8(eight, _mm_setzero_si128()));
#else
    for (int i = 0; i < 8; ++i) units[i] = static_cast<unsigned short>(bytes[i] ^ mask);
#endif
}

// Writes count units, each byte's value with mask taken off, at units.
void WidenMaskedBytes(const unsigned char* bytes, unsigned long count, unsigned char mask, unsigned short* units) {
    // Short input goes one by one because the closing step below needs eight bytes to look back
    // on. For 13 bytes the loop writes units 0 to 7 and the closing step 5 to 12; units 5 to 7
    // come out the same, being computed again from the bytes.
    if (count < 8) {
        for (unsigned long i = 0; i < count; ++i) units[i] = static_cast<unsigned short>(bytes[i] ^ mask);
        return;
    }
    unsigned long i = 0;
    for (; i + 8 <= count; i += 8) WidenEight(bytes + i, mask, units + i);
    // The last units again from the last eight bytes: the same units, without a loop of
    // single ones.
    if (i != count) WidenEight(bytes + count - 8, mask, units + count - 8);
}

}  // namespace

// Takes no copy as Set does, so bytes must lie outside this buffer's window, which the resize
// reuses. The hint holds without a scan, since a byte cannot reach kFirstComplexUnit.
Error TextBuffer::SetMaskedLatin1Bytes(const unsigned char* bytes, unsigned long count, unsigned char mask) {
    if (count > kMaxUnits) return kOutOfMemory;
    DropStream();
    mTotalSize = 0;
    mOneCharGraphemesOnly = false;
    Error error = ResizeWindow(count, kResizeDiscard);
    if (error != 0) return error;
    WidenMaskedBytes(bytes, count, mask, mWindow);
    mTotalSize = mLoadedSize = mGapPosition = uint32_t(count);
    mGapSize = mWindowSize - mLoadedSize;
    mOneCharGraphemesOnly = true;
    return kNoError;
}

Error TextBuffer::Set(const unistring& text) { return Set(text.data(), text.size()); }

Error TextBuffer::Set(const TextBuffer& source, unsigned long from, unsigned long count) {
    const unsigned long sourceLength = source.GetLength();
    // Starting at or past the source's end is fine for zero units and gives an empty text; with a
    // count it is an error and this text is left as it was.
    if (from >= sourceLength) {
        if (count != 0) return kBeyondText;
        EmptyText();
        mOneCharGraphemesOnly = source.mOneCharGraphemesOnly;
        return kNoError;
    }
    const unsigned long n = std::min(count, sourceLength - from);
    // The resize would discard the very units being read, so a part of the buffer itself goes
    // through a separate copy.
    if (&source == this) {
        unistring part;
        Get(part, from, n);
        const bool flag = mOneCharGraphemesOnly;
        Error error = Set(part.data(), part.size());
        mOneCharGraphemesOnly = flag;
        return error;
    }
    DropStream();
    mTotalSize = 0;
    Error error = ResizeWindow(n, kResizeDiscard);
    if (error != 0) return error;
    error = CopyIntoGap(source, from, n);
    mOneCharGraphemesOnly = source.mOneCharGraphemesOnly;
    return error;
}

// Needs a gap of at least count units and a source other than this buffer. With the source's gap
// at 40, from 30 and count 25, 10 units come from before the gap and 15 from behind it.
Error TextBuffer::CopyIntoGap(const TextBuffer& source, unsigned long from, unsigned long count) {
    // A source held whole in its window: the units before its gap and after it, copied
    // straight (count never passes the source's end here).
    if (source.IsAllLoaded() && count != 0 && from + count <= source.mTotalSize) {
        const unsigned long gap = source.mGapPosition;
        const unsigned long before = from < gap ? std::min(count, gap - from) : 0;
        MoveUnits(mWindow + mGapPosition, source.mWindow + from, before);
        MoveUnits(mWindow + mGapPosition + before, source.mWindow + from + before + source.mGapSize, count - before);
        mGapPosition += uint32_t(count);
        mGapSize -= uint32_t(count);
        mLoadedSize += uint32_t(count);
        mTotalSize += uint32_t(count);
        return kNoError;
    }
    // A streamed source is read window by window. The sizes are updated after each piece, so if a
    // later one cannot be read, the units copied so far form a consistent text.
    while (count != 0) {
        unsigned long k;
        const unsigned short* piece = source.GetPiece(from, count, k);
        if (!piece) return kStreamUnreadable;
        MoveUnits(mWindow + mGapPosition, piece, k);
        mGapPosition += uint32_t(k);
        mGapSize -= uint32_t(k);
        mLoadedSize += uint32_t(k);
        mTotalSize += uint32_t(k);
        from += k;
        count -= k;
    }
    return kNoError;
}

bool TextBuffer::ConvertFromNonUnichars(const char* bytes, unsigned long length, int encoding) {
    if (length == 0 || !bytes) {
        EmptyText();
        return true;
    }
    DropStream();
    mTotalSize = 0;
    // Starts with two units per byte, capped so that the doubling cannot overflow: 100 bytes ask
    // for 200 units and get a window of at least that.
    unsigned long size = length > kMaxUnits / 2 ? kMaxUnits : 2 * length;
    for (;;) {
        if (ResizeWindow(size, kResizeDiscard) != 0) break;
        // Goes in as the room available and comes back as the number of units. Status 20201 is the
        // one that leads to another try with twice the window; other failures end with an empty
        // text.
        unsigned long room = mWindowSize;
        const int status = Unicode::ConvertToUTF16(mWindow, &room, bytes, length, encoding, 0);
        if (status == 0 && room <= mWindowSize) {
            mTotalSize = mLoadedSize = mGapPosition = uint32_t(room);
            mGapSize = mWindowSize - mLoadedSize;
            mOneCharGraphemesOnly = false;
            return true;
        }
        if (status != 20201 || mWindowSize >= kMaxUnits / 2) break;
        size = 2ul * mWindowSize;
    }
    EmptyText();
    return false;
}

Error TextBuffer::Get(unistring& out, unsigned long from, unsigned long count) const {
    out.clear();
    if (from >= mTotalSize || count == 0) return kNoError;
    count = std::min(count, mTotalSize - from);
    out.reserve(count);
    while (count != 0) {
        unsigned long k;
        const unsigned short* piece = GetPiece(from, count, k);
        if (!piece) break;
        out.append(piece, k);
        from += k;
        count -= k;
    }
    return kNoError;
}

// Gives the range in one stretch, at the price of moving the gap, sliding the window or enlarging
// it. With 100 loaded units, a gap of 12 at 40 and the range 30 to 50, ten units cross the gap,
// which then stands at 50.
const unsigned short* TextBuffer::GetPointer(unsigned long from, unsigned long count) const {
    if (from >= mTotalSize) return &sNothing;
    count = std::min(count, mTotalSize - from);
    if (IsAllLoaded()) {
        if (from + count <= mGapPosition) return mWindow + from;
        if (from >= mGapPosition) return mWindow + from + mGapSize;
        // The range spans the gap: move the gap to the range's end.
        const unsigned long end = from + count;
        MoveUnits(mWindow + mGapPosition, mWindow + mGapPosition + mGapSize, end - mGapPosition);
        mGapPosition = uint32_t(end);
        return mWindow + from;
    }
    if (count > mWindowSize && ResizeWindow(count, 0) != 0) return nullptr;
    // The result is not checked: after a failed read the window is filled with zeros and its start
    // is set, so the pointer below reads as zeros.
    MoveWindowTo(from, count, true);
    return mWindow + (from - mStartPosition);
}

unsigned short TextBuffer::GetCharLoading(unsigned long position) const {
    const unsigned short* p = GetPointer(position, 1);
    return p ? *p : 0;
}

Error TextBuffer::Append(const TextBuffer& source, unsigned long from, unsigned long count) {
    const unsigned long sourceLength = source.GetLength();
    if (from > sourceLength) return kNoError;
    const unsigned long n = std::min(count, sourceLength - from);
    // Worked out first, as PrepareForWrite clears this buffer's hint. It survives only if both
    // texts had it.
    const bool flag = mOneCharGraphemesOnly && source.mOneCharGraphemesOnly;
    if (&source == this) {
        unistring part;
        Get(part, from, n);
        Error error = Append(part.data(), part.size());
        mOneCharGraphemesOnly = flag;
        return error;
    }
    Error error = PrepareForWrite(mTotalSize, n);
    if (error == 0) error = CopyIntoGap(source, from, n);
    mOneCharGraphemesOnly = flag;
    return error;
}

Error TextBuffer::Append(const unsigned short* units, unsigned long count) {
    bool flag = mOneCharGraphemesOnly;
    for (unsigned long i = 0; i < count && flag; ++i) flag = units[i] < kFirstComplexUnit;
    Error error = Insert(units, count, mTotalSize);
    mOneCharGraphemesOnly = flag;
    return error;
}

// Inserting leaves mOneCharGraphemesOnly false even if both texts had it set; only the Append
// functions work it out again.
Error TextBuffer::Insert(const TextBuffer& source, unsigned long position) {
    if (position > mTotalSize) return kBeyondText;
    if (&source == this) {
        unistring copy;
        Get(copy, 0, mTotalSize);
        return Insert(copy.data(), copy.size(), position);
    }
    const unsigned long n = source.GetLength();
    Error error = PrepareForWrite(position, n);
    if (error != 0) return error;
    return CopyIntoGap(source, 0, n);
}

Error TextBuffer::Insert(const unsigned short* units, unsigned long count, unsigned long position) {
    if (position > mTotalSize) return kBeyondText;
    std::vector<unsigned short> copy;
    // Opening the gap can shift or free the window, so units that lie in it are copied out
    // beforehand.
    if (mWindow && units >= mWindow && units < mWindow + mWindowSize) {
        copy.assign(units, units + count);
        units = copy.data();
    }
    Error error = PrepareForWrite(position, count);
    if (error != 0) return error;
    MoveUnits(mWindow + mGapPosition, units, count);
    mGapPosition += uint32_t(count);
    mGapSize -= uint32_t(count);
    mLoadedSize += uint32_t(count);
    mTotalSize += uint32_t(count);
    return kNoError;
}

// Overwrites in place and never changes the length; units past the end of the text are ignored.
// The text is loaded whole first because nothing is written back to the stream, so a change in a
// sliding window would be lost at the next move.
Error TextBuffer::Replace(const unsigned short* units, unsigned long position, unsigned long count) {
    if (position > mTotalSize) return kBeyondText;
    const unsigned long n = std::min(count, mTotalSize - position);
    if (n == 0) return kNoError;
    Error error = LoadFromStream();
    if (error != 0) return error;
    if (position + n > mTotalSize) return kBeyondText;  // the stream was shorter than it said
    const bool flag = mOneCharGraphemesOnly && n == 1 && units[0] < kFirstComplexUnit;
    for (unsigned long i = 0; i < n; ++i) mWindow[IndexOf(position + i)] = units[i];
    mOneCharGraphemesOnly = flag;
    return kNoError;
}

// The hint survives a deletion, since taking units away cannot bring in a complex one.
Error TextBuffer::Delete(unsigned long position, unsigned long count) {
    if (IsNoPosition(position)) return kNoError;
    if (position > mTotalSize) return kBeyondText;
    const unsigned long n = std::min(count, mTotalSize - position);
    if (n == 0) return kNoError;
    const bool flag = mOneCharGraphemesOnly;
    if (IsAllLoaded()) {
        // Puts the gap at position, so the deleted units follow it directly and widening the gap
        // by n swallows them without a copy.
        Error error = PrepareForWrite(position, 0);
        mOneCharGraphemesOnly = flag;
        if (error != 0) return error;
        mGapSize += uint32_t(n);
        mLoadedSize -= uint32_t(n);
        mTotalSize -= uint32_t(n);
        return kNoError;
    }
    const unsigned long newLength = mTotalSize - n;
    // For example, 5000 streamed units with the first 4096 loaded: deleting 1000 from 4000 leaves
    // 4000, which are all in the window.
    if (mStartPosition == 0 && position + n == mTotalSize && mLoadedSize >= newLength) {
        // The text that is left is loaded already: only the sizes change.
        mLoadedSize = uint32_t(newLength);
        mGapPosition = mLoadedSize;
        mGapSize = mWindowSize - mLoadedSize;
        mTotalSize = uint32_t(newLength);
        DropStream();
        return kNoError;
    }
    Error error = ResizeWindow(newLength, kResizeDiscard);
    if (error != 0) return error;
    // Only the units that stay are read, the tail directly behind the head, so the deleted ones
    // never enter the window.
    bool ok = ReadStream(0, position, mWindow);
    ok = ok && ReadStream(position + n, newLength - position, mWindow + position);
    DropStream();
    mStartPosition = 0;
    if (!ok) {
        mTotalSize = mLoadedSize = mGapPosition = 0;
        mGapSize = mWindowSize;
        return kStreamUnreadable;
    }
    mTotalSize = mLoadedSize = mGapPosition = uint32_t(newLength);
    mGapSize = mWindowSize - mLoadedSize;
    return kNoError;
}

Error TextBuffer::ReplaceAll(unsigned short from, unsigned short to) {
    if (from == to) return kNoError;
    Error error = LoadFromStream();
    if (error != 0) return error;
    for (unsigned long p = 0; p < mTotalSize; ++p) {
        unsigned short& unit = mWindow[IndexOf(p)];
        if (unit == from) unit = to;
    }
    // The hint can only be lost here, when the new unit is a complex one; replacing a complex unit
    // does not bring it back.
    mOneCharGraphemesOnly = mOneCharGraphemesOnly && to < kFirstComplexUnit;
    return kNoError;
}

Error TextBuffer::ReplaceAllNewLines(unsigned short replacement) {
    Error error = LoadFromStream();
    if (error != 0) return error;
    for (unsigned long p = 0; p < mTotalSize; ++p) {
        unsigned short& unit = mWindow[IndexOf(p)];
        if (IsLineBreak(unit)) unit = replacement;
    }
    mOneCharGraphemesOnly = false;
    return kNoError;
}

bool TextBuffer::IsConsistent() const {
    // Added in 64 bits, because the fields are 32 bits wide and a wrapped sum could pass as equal.
    if (uint64_t(mLoadedSize) + mGapSize != mWindowSize) return false;
    if (mGapPosition > mLoadedSize || (mWindowSize != 0 && !mWindow)) return false;
    if (uint64_t(mStartPosition) + mLoadedSize > mTotalSize) return false;
    // Only a wholly loaded text has its gap anywhere but after the loaded units.
    return IsAllLoaded() || mGapPosition == mLoadedSize;
}

// Goes by category alone, without naming a unit, so whether a control such as 0x0A counts as a
// break depends on what GetCategory answers for it. IsWhitespace does accept the controls 0x09 to
// 0x0D by value.
bool TextBuffer::IsLineBreak(unsigned short ch) {
    const unsigned char category = Unicode::GetCategory(ch);
    return category == Unicode::kSeparatorLine || category == Unicode::kSeparatorParagraph;
}

bool TextBuffer::IsWhitespace(unsigned short ch) {
    const unsigned char category = Unicode::GetCategory(ch);
    return category == Unicode::kSeparatorSpace || category == Unicode::kSeparatorLine ||
           category == Unicode::kSeparatorParagraph ||
           (category == Unicode::kOtherControl && ch >= 0x09 && ch <= 0x0D);
}

}  // namespace Quarn
