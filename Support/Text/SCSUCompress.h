#pragma once
// The SCSU compressor: pulls UTF-16 units from a source and hands out masked bytes one at
// a time or a buffer full, so that a writer can stream a string without holding its bytes.

#include <cstddef>
#include <cstdint>

#include "Support/Text/SCSU.h"

namespace Quarn {

class unistring;
class TextBuffer;
class Text;

class SCSUCompress : public SCSU {
public:
    virtual ~SCSUCompress() = default;
    SCSUCompress(const SCSUCompress&) = delete;
    SCSUCompress& operator=(const SCSUCompress&) = delete;

    // The next masked byte; false when the source is used up.
    bool NextByte(char& byte);
    // Fills up to size bytes: true when the buffer was filled (more may follow), false when
    // the source ended; written is the number of bytes stored by this call.
    bool NextBytes(char* buffer, size_t size, size_t& written);

    // Number of source units, fixed when the compressor was made.
    uint32_t GetLength() const { return mLength; }
    uint32_t GetBytesProduced() const { return mBytesProduced; }
    // Set once a surrogate or a character at or above U+01AA has been encoded: not every
    // unit of the string is then a grapheme by itself.
    bool IsComplex() const { return mComplex; }

protected:
    SCSUCompress() = default;
    // Derived constructors call this once their source is in place.
    void Setup() { mLength = SetupBuffer(); }
    // The source's length in units.
    virtual uint32_t SetupBuffer() = 0;
    // The source unit at index (below the length).
    virtual uint16_t GetChar(uint32_t index) = 0;

    // A source held as one array is read through this pointer instead of GetChar.
    const uint16_t* mUnits = nullptr;

private:
    // The mode the coder is in once the pending bytes are out.
    enum State : int32_t {
        kSingleByte = 0,
        kUnicode = 1,
    };
    // The longest sequence one step writes: a tag and two argument bytes.
    static constexpr size_t kMaxSequence = 3;

    uint16_t Unit(uint32_t index) { return mUnits ? mUnits[index] : GetChar(index); }
    bool IsInActiveWindow(uint32_t cp) const { return InWindow(mDynamicWindows[mActiveWindow], cp); }
    // Places the next window to define at start and makes it active; answers its index.
    int DefineNextWindow(uint32_t start);
    // One step of the coder from the current position: writes the unmasked bytes of the
    // next sequence (a character, a quoted one, or a switch or window definition that the
    // next step builds on) into out, at least kMaxSequence long; answers their number.
    size_t SingleByteStep(uint8_t* out);
    size_t UnicodeStep(uint8_t* out);
    size_t Step(uint8_t* out) { return mState == kSingleByte ? SingleByteStep(out) : UnicodeStep(out); }

    uint32_t mPosition = 0;
    uint32_t mLength = 0;
    int32_t mState = kSingleByte;
    // The masked bytes of a sequence not yet handed out (the output ended inside it).
    uint8_t mPending[kMaxSequence] = {0, 0, 0};
    uint32_t mPendingNext = 0;
    uint32_t mPendingFill = 0;
    int32_t mNextWindow = 3;
    uint32_t mBytesProduced = 0;
    bool mComplex = false;
};

// Compresses exactly count units of an array, which must outlive the compressor.
class SCSUCompressFromUnicharString : public SCSUCompress {
public:
    SCSUCompressFromUnicharString(const uint16_t* units, uint32_t count);
    SCSUCompressFromUnicharString(const char16_t* units, uint32_t count)
        : SCSUCompressFromUnicharString(reinterpret_cast<const uint16_t*>(units), count) {}

protected:
    uint32_t SetupBuffer() override { return mCount; }
    uint16_t GetChar(uint32_t index) override { return mSource[index]; }

private:
    const uint16_t* mSource;
    uint32_t mCount;
};

// Compresses a string, which must outlive the compressor and not change meanwhile.
class SCSUCompressFromUnistring : public SCSUCompress {
public:
    explicit SCSUCompressFromUnistring(const unistring& string);

protected:
    uint32_t SetupBuffer() override;
    uint16_t GetChar(uint32_t index) override;

private:
    const unistring& mString;
};

// Compresses the units of a text buffer, which must outlive the compressor and not change
// meanwhile. A stored text is read through the buffer (window by window when it streams).
class SCSUCompressFromText : public SCSUCompress {
public:
    explicit SCSUCompressFromText(const TextBuffer& buffer);
    explicit SCSUCompressFromText(const Text& text);

protected:
    uint32_t SetupBuffer() override;
    // The buffer's unit at index, 0 at or beyond its length.
    uint16_t GetChar(uint32_t index) override;

private:
    const TextBuffer& mBuffer;
};

}  // namespace Quarn
