#include "Support/Text/SCSUCompress.h"

#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "Support/Text/Text.h"
#include "Support/Text/TextBuffer.h"
#include "Support/Text/unistring.h"

namespace Quarn {

namespace {
bool IsWide(uint32_t u) { return u >= 0x3400 && u <= 0xDFFF; }
bool IsHighSurrogate(uint32_t u) { return (u & 0xFC00) == 0xD800; }
bool IsLowSurrogate(uint32_t u) { return (u & 0xFC00) == 0xDC00; }
// Index of the fixed window range holding cp, or -1.
int FixedRange(uint32_t cp) {
    for (int k = 0; k < 7; ++k)
        if (SCSU::InWindow(SCSU::sFixedOffset[k], cp)) return k;
    return -1;
}
#ifdef __SSE2__
// Sixteen units of single-byte mode at once: each must be ASCII from 0x20 or in the active
// window; gives the masked bytes NextByte would. SSE2 compares 16-bit lanes as signed
// numbers only, so each unsigned comparison flips the lanes' top bits first.
class Run16 {
public:
    explicit Run16(uint32_t start)
        : mStart(_mm_set1_epi16(short(start))),
          mInWindowUsable(start < 0x10000 ? _mm_set1_epi16(-1) : _mm_setzero_si128()) {}

    // Encodes units[0..15] into bytes[0..15]; false, writing nothing, when some unit is
    // neither. wide tells whether a unit at or above U+01AA was among them.
    bool Encode(const uint16_t* units, char* bytes, bool& wide) const {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + 8));
        __m128i ok, wideLanes;
        const __m128i x = Lanes(a, ok, wideLanes);
        __m128i ok2, wide2;
        const __m128i y = Lanes(b, ok2, wide2);
        if (_mm_movemask_epi8(_mm_and_si128(ok, ok2)) != 0xFFFF) return false;
        const __m128i packed = _mm_xor_si128(_mm_packus_epi16(x, y), _mm_set1_epi8(char(kSCSUStorageMask)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), packed);
        wide = _mm_movemask_epi8(_mm_or_si128(wideLanes, wide2)) != 0;
        return true;
    }

    static __m128i Below(__m128i x, short limit) {  // unsigned x < limit, lane by lane
        const __m128i flip = _mm_set1_epi16(short(0x8000));
        return _mm_cmplt_epi16(_mm_xor_si128(x, flip), _mm_set1_epi16(short(limit ^ 0x8000)));
    }
private:
    __m128i Lanes(__m128i u, __m128i& ok, __m128i& wide) const {
        const __m128i ascii = Below(_mm_sub_epi16(u, _mm_set1_epi16(0x20)), 0x60);
        const __m128i offset = _mm_sub_epi16(u, mStart);
        const __m128i window = _mm_and_si128(Below(offset, 0x80), mInWindowUsable);
        ok = _mm_or_si128(ascii, window);
        wide = _mm_andnot_si128(Below(u, 0x01AA), _mm_set1_epi16(-1));
        const __m128i windowByte = _mm_or_si128(offset, _mm_set1_epi16(0x80));
        return _mm_or_si128(_mm_and_si128(ascii, u), _mm_andnot_si128(ascii, windowByte));
    }

    __m128i mStart;
    __m128i mInWindowUsable;
};
#endif

// The window offset byte placing a window at cp AND 0xFF80 (cp in U+0080-U+33FF or U+E000-U+FFFF).
uint8_t OffsetByte(uint32_t cp) { return uint8_t(cp < 0x3400 ? cp >> 7 : (cp - 0xAC00) >> 7); }
}  // namespace

SCSUCompressFromUnicharString::SCSUCompressFromUnicharString(const uint16_t* units, uint32_t count)
    : mSource(units), mCount(units ? count : 0) {
    mUnits = mSource;
    Setup();
}

SCSUCompressFromUnistring::SCSUCompressFromUnistring(const unistring& string) : mString(string) {
    mUnits = mString.c_str();
    Setup();
}

uint32_t SCSUCompressFromUnistring::SetupBuffer() { return uint32_t(mString.size()); }

uint16_t SCSUCompressFromUnistring::GetChar(uint32_t index) { return mString.c_str()[index]; }

SCSUCompressFromText::SCSUCompressFromText(const TextBuffer& buffer) : mBuffer(buffer) { Setup(); }

SCSUCompressFromText::SCSUCompressFromText(const Text& text) : SCSUCompressFromText(text.GetTextBuffer()) {}

uint32_t SCSUCompressFromText::SetupBuffer() { return uint32_t(mBuffer.GetLength()); }

uint16_t SCSUCompressFromText::GetChar(uint32_t index) { return mBuffer.GetChar(index); }

int SCSUCompress::DefineNextWindow(uint32_t start) {
    int m = mNextWindow;
    mDynamicWindows[m] = start;
    mActiveWindow = m;
    mNextWindow = (m + 1) & 7;
    return m;
}

// Produces the first byte of the next sequence in single-byte mode; any further bytes of
// the sequence are left pending in the state.
uint8_t SCSUCompress::SingleByteMode() {
    uint32_t cp = Unit(mPosition);
    uint32_t units = 1;
    if (IsHighSurrogate(cp) && mPosition + 1 < mLength && IsLowSurrogate(Unit(mPosition + 1))) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (Unit(mPosition + 1) - 0xDC00);
        units = 2;
        mComplex = true;
    } else if (IsHighSurrogate(cp) || IsLowSurrogate(cp)) {
        // An unpaired surrogate is quoted as the unit it is, so that every string, well
        // formed or not, is stored whole and reads back unit for unit.
        mComplex = true;
        ++mPosition;
        mHighByte = cp >> 8;
        mLowByte = cp & 0xFF;
        mState = kHighThenLow;
        return kSQU;
    }
    if (cp >= 0x01AA) mComplex = true;

    if (cp < 0x20 && cp != 0 && cp != 0x09 && cp != 0x0A && cp != 0x0D) {
        mPosition += units;
        mLowByte = cp;
        mState = kLowThenSingle;
        return kSQ0;
    }
    if (cp < 0x80) {
        mPosition += units;
        return uint8_t(cp);
    }
    if (IsInActiveWindow(cp)) {
        mPosition += units;
        return uint8_t((cp - mDynamicWindows[mActiveWindow]) | 0x80);
    }
    for (int n = 0; n < 8; ++n) {
        if (!InWindow(mDynamicWindows[n], cp)) continue;
        mPosition += units;
        mLowByte = (cp - mDynamicWindows[n]) | 0x80;
        mState = kLowThenSingle;
        if (mPosition < mLength && IsInActiveWindow(Unit(mPosition))) return uint8_t(kSQ0 + n);
        mActiveWindow = n;
        return uint8_t(kSC0 + n);
    }
    for (int n = 0; n < 8; ++n) {
        if (!InWindow(sStaticOffset[n], cp)) continue;
        mPosition += units;
        mLowByte = cp - sStaticOffset[n];
        mState = kLowThenSingle;
        return uint8_t(kSQ0 + n);
    }
    // The remaining cases define a window and leave the character to be encoded again.
    if (int k = FixedRange(cp); k >= 0) {
        int m = DefineNextWindow(sFixedOffset[k]);
        mLowByte = uint32_t(kFixedOffsetByte + k);
        mState = kLowThenSingle;
        return uint8_t(kSD0 + m);
    }
    if (IsWide(cp)) {
        uint32_t rest = mLength - mPosition - 1;
        if (rest >= 2 && !IsWide(Unit(mPosition + 1)) && !IsWide(Unit(mPosition + 2))) {
            // Quote one ideograph among other text.
        } else if (rest >= 1) {
            mState = kUnicode;
            return kSCU;
        }
        ++mPosition;
        mHighByte = cp >> 8;
        mLowByte = cp & 0xFF;
        mState = kHighThenLow;
        return kSQU;
    }
    if (cp >= 0x10000) {
        int m = DefineNextWindow(cp & 0x1FFF80);
        uint32_t d = (uint32_t(m) << 13) | ((cp - 0x10000) >> 7);
        mHighByte = d >> 8;
        mLowByte = d & 0xFF;
        mState = kHighThenLow;
        return kSDX;
    }
    int m = DefineNextWindow(cp & 0xFF80);
    mLowByte = OffsetByte(cp);
    mState = kLowThenSingle;
    return uint8_t(kSD0 + m);
}

uint8_t SCSUCompress::UnicodeMode() {
    uint32_t u = Unit(mPosition);
    if (mPosition + 1 < mLength && !IsWide(u) && !IsWide(Unit(mPosition + 1))) {
        // Back to single-byte mode, in the window the coming text needs.
        uint32_t i = mPosition;
        while (i < mLength && Unit(i) < 0x80) ++i;
        if (i < mLength && !IsWide(Unit(i))) {
            uint32_t x = Unit(i);
            for (int n = 0; n < 8; ++n) {
                if (InWindow(mDynamicWindows[n], x)) {
                    mActiveWindow = n;
                    mState = kSingleByte;
                    return uint8_t(kUC0 + n);
                }
            }
            int k = FixedRange(x);
            int m = DefineNextWindow(k >= 0 ? sFixedOffset[k] : x & 0xFF80);
            mLowByte = k >= 0 ? uint32_t(kFixedOffsetByte + k) : OffsetByte(x);
            mState = kLowThenSingle;
            return uint8_t(kUD0 + m);
        }
        mState = kSingleByte;
        return uint8_t(kUC0 + mActiveWindow);
    }
    ++mPosition;
    mLowByte = u & 0xFF;
    if (u >= 0xE000 && u <= 0xF2FF) {
        mHighByte = u >> 8;
        mState = kHighThenLowUnicode;
        return kUQU;
    }
    mState = kLowThenUnicode;
    return uint8_t(u >> 8);
}

bool SCSUCompress::NextByte(char& byte) {
    if (mError) return false;
    uint8_t b;
    switch (mState) {
        case kSingleByte:
            if (mPosition >= mLength) return false;
            b = SingleByteMode();
            break;
        case kUnicode:
            if (mPosition >= mLength) return false;
            b = UnicodeMode();
            break;
        case kHighThenLow:
            b = uint8_t(mHighByte);
            mState = kLowThenSingle;
            break;
        case kLowThenSingle:
            b = uint8_t(mLowByte);
            mState = kSingleByte;
            break;
        case kHighThenLowUnicode:
            b = uint8_t(mHighByte);
            mState = kLowThenUnicode;
            break;
        case kLowThenUnicode:
            b = uint8_t(mLowByte);
            mState = kUnicode;
            break;
        default:
            mError = true;
            return false;
    }
    byte = char(b ^ kSCSUStorageMask);
    ++mBytesProduced;
    return true;
}

bool SCSUCompress::NextBytes(char* buffer, size_t size, size_t& written) {
    written = 0;
    if (mError) return false;
    // Counts held in locals: stores into the buffer could otherwise alias them.
    size_t out = 0;
    while (out < size) {
        // Fast paths for the common runs: ASCII and the active window in single-byte mode,
        // ideographs in Unicode mode. They give the bytes NextByte would.
        if (mState == kSingleByte && mPosition < mLength) {
            const uint32_t start = mDynamicWindows[mActiveWindow];
            uint32_t position = mPosition;
            bool complex = false;
#ifdef __SSE2__
            if (mUnits) {
                const Run16 run(start);
                while (size - out >= 16 && mLength - position >= 16) {
                    bool wide;
                    if (!run.Encode(mUnits + position, buffer + out, wide)) break;
                    complex |= wide;
                    out += 16;
                    position += 16;
                }
            }
#endif
            while (out < size && position < mLength) {
                uint32_t u = Unit(position);
                uint32_t b;
                if (u - 0x20 < 0x60) {
                    b = u;
                } else if (u - start < 0x80) {  // the active window; no window covers surrogates
                    complex |= u >= 0x01AA;
                    b = (u - start) | 0x80;
                } else {
                    break;
                }
                buffer[out++] = char(b ^ kSCSUStorageMask);
                ++position;
            }
            if (complex) mComplex = true;
            mBytesProduced += position - mPosition;
            mPosition = position;
            if (out == size) break;
        } else if (mState == kUnicode && mPosition < mLength) {
            uint32_t position = mPosition;
#ifdef __SSE2__
            // Eight ideographs at a time: each unit's two bytes, high byte first.
            if (mUnits) {
                while (size - out >= 16 && mLength - position >= 8) {
                    const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mUnits + position));
                    const __m128i wide = Run16::Below(_mm_sub_epi16(u, _mm_set1_epi16(0x3400)), short(0xE000 - 0x3400));
                    if (_mm_movemask_epi8(wide) != 0xFFFF) break;
                    const __m128i swapped = _mm_or_si128(_mm_slli_epi16(u, 8), _mm_srli_epi16(u, 8));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(buffer + out),
                                     _mm_xor_si128(swapped, _mm_set1_epi8(char(kSCSUStorageMask))));
                    out += 16;
                    position += 8;
                }
            }
#endif
            while (size - out >= 2 && position < mLength) {
                uint32_t u = Unit(position);
                if (!IsWide(u)) break;
                buffer[out++] = char((u >> 8) ^ kSCSUStorageMask);
                buffer[out++] = char((u & 0xFF) ^ kSCSUStorageMask);
                ++position;
            }
            mBytesProduced += 2 * (position - mPosition);
            mPosition = position;
            if (out == size) break;
        }
        if (!NextByte(buffer[out])) {
            written = out;
            return false;
        }
        ++out;
    }
    written = out;
    return size != 0;
}

}  // namespace Quarn
