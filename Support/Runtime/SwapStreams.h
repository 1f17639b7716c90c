#pragma once
// The byte form of every stored and transmitted record: integers and floats most
// significant byte first, geometry as raw single-precision floats, strings as a unit
// count and SCSU bytes. Also the read-only stream shims through which long stored
// values are read lazily.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <istream>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <type_traits>

#include "Support/Numbers/Coordinate.h"
#include "Support/Numbers/Types.h"

namespace Quarn {

class SCSUCompress;
class SCSUExpand;
class TextBuffer;
class Text;

// Integers written and read with an explicit width. Stored records have fixed widths, and
// `long` is 8 bytes here where stored 32-bit fields were once `long`: it is refused at
// compile time. A 32-bit field is int32_t or uint32_t; a 64-bit one is long long or
// unsigned long long (int64_t and uint64_t are `long` here).
template <class T>
concept SwappableInteger = std::integral<T> && !std::same_as<std::remove_cv_t<T>, bool> &&
                           !std::same_as<std::remove_cv_t<T>, long> &&
                           !std::same_as<std::remove_cv_t<T>, unsigned long>;

class SwapOStream {
public:
    explicit SwapOStream(std::ostream& stream) : mOStream(stream) {}
    ~SwapOStream() = default;

    template <SwappableInteger T>
    std::ostream& PutSwapped(T value) {
        using U = std::make_unsigned_t<T>;
        unsigned char bytes[sizeof(T)];
        U v = static_cast<U>(value);
        for (size_t i = sizeof(T); i-- > 0;) {
            bytes[i] = static_cast<unsigned char>(v & 0xFF);
            if constexpr (sizeof(T) > 1) v = static_cast<U>(v >> 8);
        }
        return mOStream.write(reinterpret_cast<const char*>(bytes), sizeof bytes);
    }
    std::ostream& PutSwapped(long) = delete;
    std::ostream& PutSwapped(unsigned long) = delete;
    // The IEEE 754 single-precision bits.
    std::ostream& PutSwapped(float value);

    std::ostream& Put(const Coord& value) { return PutSwapped(value.mValue); }
    std::ostream& Put(const CoordPoint& value);
    std::ostream& Put(const CoordSize& value);
    // Left, top, right, bottom.
    std::ostream& Put(const CoordRect& value);
    // The four characters in reading order.
    std::ostream& Put(QuadChar value);
    // A string: its unit count (1, 2, 3 or 5 bytes), then the compressor's bytes.
    std::ostream& Put(SCSUCompress& string);
    // A stored text without styles: its characters as a string, then (while the stream is
    // good) a style-flags byte 0.
    std::ostream& Put(const TextBuffer& text);
    // Bytes as they are.
    std::ostream& PutBytes(const void* bytes, size_t count);

    std::ostream& GetOStream() { return mOStream; }

    // Writes the unit-count prefix of a string into out (at least 5 bytes); answers its length.
    static size_t EncodeStringCount(uint32_t count, unsigned char* out);

private:
    std::ostream& mOStream;
};

class SwapIStream {
public:
    explicit SwapIStream(std::istream& stream) : mIStream(stream) {}
    ~SwapIStream() = default;

    // Reads sizeof(T) bytes, the first into the most significant byte. A short read leaves
    // the bytes read over the previous contents and the stream not good.
    template <SwappableInteger T>
    std::istream& GetSwapped(T& value) {
        using U = std::make_unsigned_t<T>;
        unsigned char bytes[sizeof(T)];
        size_t got = ReadUpTo(bytes, sizeof bytes);
        U v = static_cast<U>(value);
        for (size_t i = 0; i < got; ++i) {
            const unsigned shift = unsigned(8 * (sizeof(T) - 1 - i));
            v = static_cast<U>((v & ~(U(0xFF) << shift)) | (U(bytes[i]) << shift));
        }
        value = static_cast<T>(v);
        return mIStream;
    }
    std::istream& GetSwapped(long&) = delete;
    std::istream& GetSwapped(unsigned long&) = delete;
    std::istream& GetSwapped(float& value);

    std::istream& Get(Coord& value) { return GetSwapped(value.mValue); }
    std::istream& Get(CoordPoint& value);
    std::istream& Get(CoordSize& value);
    // Four edges, normalised so that the size is never negative.
    std::istream& Get(CoordRect& value);
    std::istream& Get(QuadChar& value);
    // A string into the expander's target. A malformed count, a rejected byte, a string
    // that ends early or decodes to another number of units fails the stream; what was
    // delivered before stays in the target.
    std::istream& Get(SCSUExpand& string);
    // A length-prefixed byte string into a buffer of size bytes whose first byte receives
    // the length. A longer stored string is cut to size - 1 bytes, the rest skipped and the
    // stream failed.
    std::istream& Get(unsigned char* buffer, unsigned short size);
    // Exactly count bytes as they are; a short read fails the stream.
    std::istream& GetBytes(void* bytes, size_t count);
    // A stored text's characters into the buffer; its style block is skipped. A damaged
    // string, a block that ends early, or a buffer that cannot take the text fails the stream.
    std::istream& Get(TextBuffer& text);
    // A stored text with its character and paragraph style runs; the text's former styles
    // are dropped. A style block that cannot be read, or whose stated length is shorter than
    // what its tables took, fails the stream.
    std::istream& Get(Text& text);
    // Passes over one stored text, characters and styles.
    std::istream& SkipText();
    // Passes over count bytes; fewer at hand fails the stream.
    std::istream& SkipBytes(uint64_t count);

    std::istream& GetIStream() { return mIStream; }

private:
    size_t ReadUpTo(unsigned char* bytes, size_t count);

    std::istream& mIStream;
};

// An in-memory record: what is put can be read back from the start.
class StringSwapStream : public std::stringstream, public SwapIStream, public SwapOStream {
public:
    StringSwapStream()
        : std::stringstream(std::ios::in | std::ios::out | std::ios::binary),
          SwapIStream(static_cast<std::istream&>(*this)),
          SwapOStream(static_cast<std::ostream&>(*this)) {}
};

// Reads a caller's memory range [begin, end) in place; the range must outlive the stream.
class BufferSwapIStream : public std::istream, public SwapIStream {
public:
    BufferSwapIStream(const char* begin, const char* end);
    BufferSwapIStream(const BufferSwapIStream&) = delete;
    BufferSwapIStream& operator=(const BufferSwapIStream&) = delete;
    // Reads another range from its start, its state cleared: a stream made once serves
    // many short reads.
    void Reset(const char* begin, const char* end);
    // The read position, in bytes from the range's start.
    size_t Offset() const { return mStreamBuffer.Offset(); }
    // Moves the read position to an offset within the range; false (the position kept)
    // past its end.
    bool MoveTo(size_t offset) { return mStreamBuffer.MoveTo(offset); }

    class StreamBuffer : public std::streambuf {
    public:
        StreamBuffer(const char* begin, const char* end);
        void SetRange(const char* begin, const char* end);
        size_t Offset() const { return static_cast<size_t>(gptr() - eback()); }
        bool MoveTo(size_t offset) {
            if (offset > static_cast<size_t>(egptr() - eback())) return false;
            setg(eback(), eback() + offset, egptr());
            return true;
        }

    protected:
        // Input positioning only; a target outside the range answers -1 and keeps the position.
        pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode mode) override;
        pos_type seekpos(pos_type position, std::ios_base::openmode mode) override;
    };

private:
    StreamBuffer mStreamBuffer;
};

// A read-only, seekable byte stream of known size over a stored value (made by the
// storage engine); byte buffers read long values through it window by window.
class ICharStreamShim : public std::istream {
public:
    explicit ICharStreamShim(std::streambuf* buffer) : std::istream(buffer) {}
    ~ICharStreamShim() override = default;
    // Bytes in the stream; leaves the stream at its start. 0 when it cannot seek.
    virtual uint64_t SizeOf() const;
    // Fails the stream for good when the data behind it turns out to be unusable.
    virtual void ForceFailure();
};

// Character traits of the UTF-16 unit streams. The library's traits for char16_t take
// U+FFFF, a character a text may hold, for the end of the stream, so a stored text would
// end there; these widen the integer type so that the end is never a unit.
struct UTF16UnitTraits : std::char_traits<char16_t> {
    using int_type = uint32_t;
    static constexpr char_type to_char_type(int_type c) noexcept { return static_cast<char_type>(c); }
    static constexpr int_type to_int_type(char_type c) noexcept { return c; }
    static constexpr bool eq_int_type(int_type a, int_type b) noexcept { return a == b; }
    static constexpr int_type eof() noexcept { return 0xFFFFFFFFu; }
    static constexpr int_type not_eof(int_type c) noexcept { return c == eof() ? 0 : c; }
};
using UTF16UnitStreamBuffer = std::basic_streambuf<char16_t, UTF16UnitTraits>;

// The same over UTF-16 units, for text buffers.
class IUnicodeStreamShim : public std::basic_istream<char16_t, UTF16UnitTraits> {
public:
    explicit IUnicodeStreamShim(UTF16UnitStreamBuffer* buffer)
        : std::basic_istream<char16_t, UTF16UnitTraits>(buffer) {}
    ~IUnicodeStreamShim() override = default;
    // Units in the stream; leaves the stream at its start. 0 when it cannot seek.
    virtual uint64_t SizeOf() const;
    virtual void ForceFailure();
};

}  // namespace Quarn
