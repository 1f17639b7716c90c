/*
 * Turns values into big-endian bytes on an output stream and back again, with geometry built from
 * the fixed-width puts and gets. Strings pass through a compressor on the way out and an expander
 * on the way in; the count in front is of text units, not bytes, so a reader must decode a string
 * to find its end. Read errors reach the caller through the stream's state bits, and once these
 * are set later reads consume nothing. A styled text carries a further block, which is copied to
 * memory and parsed there through a BufferSwapIStream.
 */
#include "Support/Runtime/SwapStreams.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "Support/Text/SCSUCompress.h"
#include "Support/Text/SCSUExpand.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextBuffer.h"

namespace Quarn {

namespace {
// The units a reader may reserve ahead for an announced string: never more than the bytes
// at hand could yield (two units a byte), or a few hundred when the stream cannot tell, so
// a lying count cannot drive a large allocation.
uint32_t ReservationFor(std::istream& in, uint32_t announced) {
    // A count of 1000000 with 10 bytes at hand reserves 20 units. Here -1 means the buffer knows
    // that nothing follows, and 0 only that it cannot tell. The result is a hint: the string is
    // still read up to its announced count.
    std::streamsize avail = in.rdbuf() ? in.rdbuf()->in_avail() : -1;
    if (avail < 0) return 0;
    if (avail == 0) return std::min<uint32_t>(announced, 256);
    return uint32_t(std::min<uint64_t>(announced, uint64_t(avail) * 2));
}

template <class Stream>
uint64_t SizeOfStream(Stream& s) {
    s.seekg(0, std::ios_base::end);
    if (!s.good()) return 0;
    auto end = s.tellg();
    // The stream goes back to its start before the end position is judged, so that an unusable
    // position does not leave it at the end. A stream that had already failed has left above with
    // size 0.
    s.seekg(0, std::ios_base::beg);
    if (end == typename Stream::pos_type(typename Stream::off_type(-1))) return 0;
    return uint64_t(typename Stream::off_type(end));
}
}  // namespace

// ---- writing

std::ostream& SwapOStream::PutSwapped(float value) { return PutSwapped(std::bit_cast<uint32_t>(value)); }

std::ostream& SwapOStream::Put(const CoordPoint& value) {
    Put(value.mX);
    return Put(value.mY);
}

std::ostream& SwapOStream::Put(const CoordSize& value) {
    Put(value.mWidth);
    return Put(value.mHeight);
}

std::ostream& SwapOStream::Put(const CoordRect& value) {
    Put(value.mTopLeft.mX);
    Put(value.mTopLeft.mY);
    // The far edges are stored, not the size: left 10 and width 30 give a right edge of 40, from
    // which the reader gets 40 - 10 = 30 again, within float precision.
    Put(Coord(value.mTopLeft.mX.mValue + value.mWidthHeight.mWidth.mValue));
    return Put(Coord(value.mTopLeft.mY.mValue + value.mWidthHeight.mHeight.mValue));
}

std::ostream& SwapOStream::Put(QuadChar value) {
    char chars[4] = {value.At(0), value.At(1), value.At(2), value.At(3)};
    return mOStream.write(chars, 4);
}

// The first byte tells the form: 5 is 05, 300 (0x12C) is 81 2C, 0x4000 is C2 40 00 and 0x10000 is
// C4 00 01 00 00. In the two-byte form n >> 8 is at most 0x3F, so its first byte stays within 80
// to BF and cannot be taken for C2 or C4.
size_t SwapOStream::EncodeStringCount(uint32_t n, unsigned char* out) {
    if (n < 0x80) {
        out[0] = static_cast<unsigned char>(n);
        return 1;
    }
    if (n < 0x4000) {
        out[0] = static_cast<unsigned char>(0x80 | (n >> 8));
        out[1] = static_cast<unsigned char>(n);
        return 2;
    }
    if (n < 0x10000) {
        out[0] = 0xC2;
        out[1] = static_cast<unsigned char>(n >> 8);
        out[2] = static_cast<unsigned char>(n);
        return 3;
    }
    out[0] = 0xC4;
    for (int i = 0; i < 4; ++i) out[1 + i] = static_cast<unsigned char>(n >> (24 - 8 * i));
    return 5;
}

std::ostream& SwapOStream::Put(SCSUCompress& string) {
    unsigned char prefix[5];
    mOStream.write(reinterpret_cast<const char*>(prefix), std::streamsize(EncodeStringCount(string.GetLength(), prefix)));
    char buffer[256];
    size_t written = 0;
    bool more = true;
    while (more) {
        // The call that answers false may still have filled part of the buffer, so the bytes are
        // written before more is tested.
        more = string.NextBytes(buffer, sizeof buffer, written);
        mOStream.write(buffer, std::streamsize(written));
    }
    return mOStream;
}

std::ostream& SwapOStream::Put(const TextBuffer& text) {
    SCSUCompressFromText compress(text);
    Put(compress);
    // The 0 tells the readers that no style block, and no length for one, follows.
    if (mOStream.good()) PutSwapped(uint8_t(0));
    return mOStream;
}

std::ostream& SwapOStream::PutBytes(const void* bytes, size_t count) {
    return mOStream.write(static_cast<const char*>(bytes), std::streamsize(count));
}

// ---- reading

size_t SwapIStream::ReadUpTo(unsigned char* bytes, size_t count) {
    // Straight from the buffer, as read() would but without its sentry: the stored forms are
    // read a few bytes at a time. Fewer bytes than asked for set eof and fail, as read() does.
    std::streambuf* buffer = mIStream.rdbuf();
    // After an earlier failure nothing is consumed, and a stream that had only reached its end now
    // fails too. Callers can thus chain reads and test the stream once.
    if (!mIStream.good() || !buffer) {
        mIStream.setstate(std::ios_base::failbit);
        return 0;
    }
    std::streamsize got = 0;
    try {
        got = buffer->sgetn(reinterpret_cast<char*>(bytes), std::streamsize(count));
    } catch (...) {
        mIStream.setstate(std::ios_base::badbit);
        return 0;
    }
    if (got < std::streamsize(count)) mIStream.setstate(std::ios_base::eofbit | std::ios_base::failbit);
    return size_t(std::max<std::streamsize>(got, 0));
}

std::istream& SwapIStream::GetSwapped(float& value) {
    // Starting from the old bits gives a short read the same result as for integers: the bytes
    // that came replace the leading ones, the rest stay.
    uint32_t bits = std::bit_cast<uint32_t>(value);
    GetSwapped(bits);
    value = std::bit_cast<float>(bits);
    return mIStream;
}

std::istream& SwapIStream::Get(CoordPoint& value) {
    Get(value.mX);
    return Get(value.mY);
}

std::istream& SwapIStream::Get(CoordSize& value) {
    Get(value.mWidth);
    return Get(value.mHeight);
}

std::istream& SwapIStream::Get(CoordRect& value) {
    Coord x1, y1, x2, y2;
    Get(x1);
    Get(y1);
    Get(x2);
    Get(y2);
    // Edges stored in reverse are put in order: x1 = 40 and x2 = 10 give left 10 and width 30.
    value.mTopLeft = CoordPoint(std::min(x1.mValue, x2.mValue), std::min(y1.mValue, y2.mValue));
    value.mWidthHeight = CoordSize(std::fabs(x2.mValue - x1.mValue), std::fabs(y2.mValue - y1.mValue));
    return mIStream;
}

std::istream& SwapIStream::Get(QuadChar& value) {
    // Filled with the old characters first, so that a short read replaces only the leading ones.
    char chars[4] = {value.At(0), value.At(1), value.At(2), value.At(3)};
    ReadUpTo(reinterpret_cast<unsigned char*>(chars), 4);
    value = QuadChar(QuadChar::Pack(chars[0], chars[1], chars[2], chars[3]));
    return mIStream;
}

std::istream& SwapIStream::Get(SCSUExpand& string) {
    auto fail = [this]() -> std::istream& {
        mIStream.setstate(std::ios_base::failbit);
        return mIStream;
    };
    unsigned char lead = 0;
    if (ReadUpTo(&lead, 1) != 1) return fail();
    uint32_t n = 0;
    // The reverse of EncodeStringCount: 81 2C gives (1 << 8) | 0x2C = 300. A longer form than
    // needed is accepted, so 80 05 reads as 5, but a first byte of C0 or above other than C2 and
    // C4 fails the stream.
    if (lead < 0x80) {
        n = lead;
    } else if (lead < 0xC0) {
        unsigned char low;
        if (ReadUpTo(&low, 1) != 1) return fail();
        n = (uint32_t(lead & 0x3F) << 8) | low;
    } else if (lead == 0xC2 || lead == 0xC4) {
        unsigned char bytes[4];
        size_t width = lead == 0xC2 ? 2 : 4;
        if (ReadUpTo(bytes, width) != width) return fail();
        for (size_t i = 0; i < width; ++i) n = (n << 8) | bytes[i];
    } else {
        return fail();
    }

    string.SetSizeExpected(ReservationFor(mIStream, n));
    std::streambuf* source = mIStream.rdbuf();
    // The expander may have produced units before this call, so progress is measured from here.
    const uint32_t before = string.GetUnitsProduced();
    auto produced = [&] { return string.GetUnitsProduced() - before; };
    char chunk[1024];
    // With 10 units owed, one unit from each byte and enough bytes buffered, the rounds take 5, 3,
    // 1 and 1 bytes. A count of 0 reads nothing after the prefix.
    while (produced() < n) {
        if (!mIStream.good() || !source) return fail();
        // The bytes go to the expander a chunk at a time, but never past the string's end:
        // a byte yields at most two units, so half the units still missing (rounded up) are
        // bytes the string still owes, and only the last of them can complete it.
        size_t want = std::min<size_t>(sizeof chunk, (size_t(n - produced()) + 1) / 2);
        // Bytes taken from those already buffered can be stepped back over if the expander refuses
        // one; a larger read could refill the buffer and lose them.
        const std::streamsize buffered = source->in_avail();
        if (buffered > 0) want = std::min<size_t>(want, size_t(buffered));
        const std::streamsize got = source->sgetn(chunk, std::streamsize(want));
        if (got <= 0) {
            mIStream.setstate(std::ios_base::eofbit | std::ios_base::failbit);
            return mIStream;
        }
        // On a refusal the bytes from index taken onwards go back, last first, since each putback
        // moves one byte to the left: with got 8 and taken 3, chunk[7] down to chunk[3].
        size_t taken = 0;
        if (!string.NextBytes(chunk, size_t(got), taken)) {
            // The bytes after the refused one are left to the stream, as they were before.
            for (size_t i = size_t(got); i > taken; --i)
                if (source->sputbackc(chunk[i - 1]) == std::char_traits<char>::eof()) break;
            return fail();
        }
    }
    // A character above U+FFFF that straddles the announced count means the count and
    // the bytes disagree.
    if (produced() != n || !string.Finish()) return fail();
    return mIStream;
}

std::istream& SwapIStream::Get(unsigned char* buffer, unsigned short size) {
    if (!buffer || size == 0) {
        mIStream.setstate(std::ios_base::failbit);
        return mIStream;
    }
    unsigned char length;
    if (ReadUpTo(&length, 1) != 1) return mIStream;
    // One byte of the buffer holds the length, and no terminator is added. With size 32 and a
    // stored length of 40, 31 bytes are kept and 9 skipped.
    size_t keep = std::min<size_t>(length, size_t(size) - 1);
    buffer[0] = static_cast<unsigned char>(keep);
    size_t got = keep ? ReadUpTo(buffer + 1, keep) : 0;
    if (got < keep) {
        buffer[0] = static_cast<unsigned char>(got);  // only what was read counts
        return mIStream;
    }
    if (keep < length) {
        // The skip must come before failbit is set, because ignore does nothing on a failed
        // stream. The next record then starts at the right place once the caller clears the state.
        mIStream.ignore(std::streamsize(length - keep));
        mIStream.setstate(std::ios_base::failbit);
    }
    return mIStream;
}

std::istream& SwapIStream::GetBytes(void* bytes, size_t count) {
    if (count) ReadUpTo(static_cast<unsigned char*>(bytes), count);
    return mIStream;
}

// ---- memory ranges

BufferSwapIStream::StreamBuffer::StreamBuffer(const char* begin, const char* end) { SetRange(begin, end); }

// Puts the read position at the start of the new range. A null or reversed range becomes an empty
// one, on which the first read meets the end.
void BufferSwapIStream::StreamBuffer::SetRange(const char* begin, const char* end) {
    char* b = const_cast<char*>(begin);  // the get area is only read
    if (!b || end < begin) b = nullptr, end = nullptr;
    setg(b, b, const_cast<char*>(end));
}

BufferSwapIStream::StreamBuffer::pos_type BufferSwapIStream::StreamBuffer::seekoff(off_type offset,
                                                                                   std::ios_base::seekdir direction,
                                                                                   std::ios_base::openmode mode) {
    const pos_type invalid = pos_type(off_type(-1));
    if (!(mode & std::ios_base::in)) return invalid;
    const off_type size = egptr() - eback();
    const off_type current = gptr() - eback();
    off_type base = direction == std::ios_base::beg ? 0 : direction == std::ios_base::cur ? current : size;
    // Tested before the addition, since signed overflow is undefined.
    if ((offset > 0 && base > std::numeric_limits<off_type>::max() - offset) ||
        (offset < 0 && base < std::numeric_limits<off_type>::min() - offset))
        return invalid;
    off_type target = base + offset;
    // tellg arrives as offset 0 from the current position and leaves here with the pointers
    // untouched.
    if (target == current) return pos_type(target);
    // The end itself is a valid target: in a range of 100 bytes, offset -10 from the end gives 90
    // and offset 0 gives 100, while offset 1 is refused.
    if (target < 0 || target > size) return invalid;
    setg(eback(), eback() + target, egptr());
    return pos_type(target);
}

BufferSwapIStream::StreamBuffer::pos_type BufferSwapIStream::StreamBuffer::seekpos(pos_type position,
                                                                                   std::ios_base::openmode mode) {
    return seekoff(off_type(position), std::ios_base::beg, mode);
}

BufferSwapIStream::BufferSwapIStream(const char* begin, const char* end)
    : std::istream(nullptr), SwapIStream(static_cast<std::istream&>(*this)), mStreamBuffer(begin, end) {
    // The base classes are built before mStreamBuffer, so the stream starts with no buffer and
    // badbit set; attaching the buffer here also clears that state.
    rdbuf(&mStreamBuffer);
}

void BufferSwapIStream::Reset(const char* begin, const char* end) {
    mStreamBuffer.SetRange(begin, end);
    // Without this, an end reached in the former range would make ReadUpTo refuse the new one.
    if (rdstate() != goodbit) clear();
}

// ---- shims

uint64_t ICharStreamShim::SizeOf() const { return SizeOfStream(const_cast<ICharStreamShim&>(*this)); }

void ICharStreamShim::ForceFailure() { setstate(rdbuf() ? failbit : failbit | badbit); }

uint64_t IUnicodeStreamShim::SizeOf() const { return SizeOfStream(const_cast<IUnicodeStreamShim&>(*this)); }

void IUnicodeStreamShim::ForceFailure() { setstate(rdbuf() ? failbit : failbit | badbit); }

// ---- stored texts

std::istream& SwapIStream::SkipBytes(uint64_t count) {
    while (count > 0 && mIStream.good()) {
        // ignore takes a signed count, which a large 64-bit value would not fit, so the skip goes
        // in steps of at most 1 GiB.
        const auto chunk = std::streamsize(std::min<uint64_t>(count, uint64_t(1) << 30));
        mIStream.ignore(chunk);
        // On running out of bytes ignore sets only eofbit, so the failure is added here.
        if (mIStream.gcount() != chunk) {
            mIStream.setstate(std::ios_base::failbit);
            break;
        }
        count -= uint64_t(chunk);
    }
    return mIStream;
}

namespace {
// After the characters of a stored text: the flags byte and, when it is not 0, the style
// block, which is skipped.
void SkipStyleBlock(SwapIStream& in) {
    std::istream& stream = in.GetIStream();
    if (!stream.good()) return;
    uint8_t flags = 0;
    in.GetSwapped(flags);
    if (!stream.good() || flags == 0) return;
    uint32_t length = 0;
    in.GetSwapped(length);
    if (stream.good()) in.SkipBytes(length);
}
}  // namespace

std::istream& SwapIStream::Get(TextBuffer& text) {
    SCSUExpandToText expand(text);
    Get(expand);
    // The bytes may be sound while the buffer could not take the text. Failing the stream first
    // makes SkipStyleBlock return without reading.
    if (expand.HasFailed()) mIStream.setstate(std::ios_base::failbit);
    SkipStyleBlock(*this);
    return mIStream;
}

std::istream& SwapIStream::Get(Text& text) {
    // Dropped before any character is read, so that the old style runs never lie over new
    // characters, even if the read fails halfway.
    text.ResetAllStyleBuffers();
    SCSUExpandToText expand(text);
    Get(expand);
    if (expand.HasFailed()) mIStream.setstate(std::ios_base::failbit);
    if (!mIStream.good()) return mIStream;
    uint8_t flags = 0;
    GetSwapped(flags);
    if (!mIStream.good() || flags == 0) return mIStream;
    uint32_t length = 0;
    GetSwapped(length);
    if (!mIStream.good()) return mIStream;
    // The block is taken whole, as far as the stream holds it, so that its tables can never
    // read past its stated length and bytes a newer writer added are passed over.
    std::string block;
    char chunk[4096];
    // The block grows only by bytes that really arrive, so a false length does not reserve memory
    // up front.
    while (block.size() < length) {
        const size_t want = std::min<size_t>(sizeof chunk, length - block.size());
        const size_t got = ReadUpTo(reinterpret_cast<unsigned char*>(chunk), want);
        block.append(chunk, got);
        if (got < want) {
            mIStream.setstate(std::ios_base::failbit);
            return mIStream;
        }
    }
    BufferSwapIStream styles(block.data(), block.data() + block.size());
    // Both tables come from one stream, so the character table must be read first. Flags of 3 load
    // both; flags of 4 load neither, and the block is simply passed over. If either table fails,
    // both kinds of style are dropped while the characters stay, and the outer stream is failed by
    // hand because styles has a state of its own.
    if (((flags & 1) && !text.LoadCharacterStyles(styles)) || ((flags & 2) && !text.LoadParagraphStyles(styles))) {
        text.ResetAllStyleBuffers();
        mIStream.setstate(std::ios_base::failbit);
    }
    return mIStream;
}

std::istream& SwapIStream::SkipText() {
    // The characters are decoded with no text to receive them, as no byte length is stored by
    // which they could be skipped.
    SCSUExpand nothing;
    Get(nothing);
    SkipStyleBlock(*this);
    return mIStream;
}

}  // namespace Quarn
