#include "Support/Text/SCSUCompress.h"

#include <bit>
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
// The lowest-numbered of the eight windows holding cp, or -1.
int FindWindow(const uint32_t* windows, uint32_t cp) {
    // A loop: comparing all eight at once, in vector registers or without branches, proved
    // slower, the answer coming late. Below a window's start, cp - start wraps far above 0x7F.
    for (int n = 0; n < 8; ++n)
        if (cp - windows[n] < 0x80) return n;
    return -1;
}
// The static window holding cp (at or above U+0080), or -1.
int StaticWindow(uint32_t cp) {
    switch (cp >> 7) {
        case 0x01: return 1;
        case 0x02: return 2;
        case 0x06: return 3;
        case 0x40: return 4;
        case 0x41: return 5;
        case 0x42: return 6;
        case 0x60: return 7;
        default: return -1;
    }
}
// A byte as stored.
constexpr uint8_t Masked(uint32_t b) { return uint8_t(b ^ kSCSUStorageMask); }
// NUL, tab, line feed and carriage return: the controls that stand for themselves.
constexpr uint32_t kPlainControls = (1u << 0x00) | (1u << 0x09) | (1u << 0x0A) | (1u << 0x0D);

#ifdef __SSE2__
// Sixteen units of single-byte mode at once, each ASCII from 0x20 or in the active window:
// the masked bytes of the units before the first that is neither. SSE2 compares 16-bit
// lanes as signed numbers only, so each unsigned comparison flips the lanes' top bits first.
class Run16 {
public:
    explicit Run16(uint32_t start)
        : mStart(_mm_set1_epi16(short(start))),
          mShift(_mm_set1_epi16(short(start - 0x80))),
          mInWindowUsable(start < 0x10000 ? _mm_set1_epi16(-1) : _mm_setzero_si128()) {}

    // Writes sixteen bytes for units[0..15]; bit i of the answer is set when unit i is ASCII
    // or in the window (its byte stands). With kWide, bit i of wide is set when unit i is at
    // or above U+01AA; once the string is known to hold such a unit, that is not needed.
    template <bool kWide>
    unsigned Encode(const uint16_t* units, uint8_t* bytes, unsigned& wide) const {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + 8));
        __m128i ok, ok2;
        const __m128i x = Lanes(a, ok);
        const __m128i y = Lanes(b, ok2);
        const __m128i packed = _mm_xor_si128(_mm_packus_epi16(x, y), _mm_set1_epi8(char(kSCSUStorageMask)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), packed);
        if constexpr (kWide) {
            const __m128i all = _mm_set1_epi16(-1);
            wide = unsigned(_mm_movemask_epi8(
                _mm_packs_epi16(_mm_andnot_si128(Below(a, 0x01AA), all), _mm_andnot_si128(Below(b, 0x01AA), all))));
        }
        return unsigned(_mm_movemask_epi8(_mm_packs_epi16(ok, ok2)));
    }

    static __m128i Below(__m128i x, short limit) {  // unsigned x < limit, lane by lane
        const __m128i flip = _mm_set1_epi16(short(0x8000));
        return _mm_cmplt_epi16(_mm_xor_si128(x, flip), _mm_set1_epi16(short(limit ^ 0x8000)));
    }
private:
    __m128i Lanes(__m128i u, __m128i& ok) const {
        const __m128i ascii = Below(_mm_sub_epi16(u, _mm_set1_epi16(0x20)), 0x60);
        const __m128i window = _mm_and_si128(Below(_mm_sub_epi16(u, mStart), 0x80), mInWindowUsable);
        ok = _mm_or_si128(ascii, window);
        // A window lane's byte is 0x80 plus its offset: u - (start - 0x80). Lanes that are
        // neither may hold anything: their bytes are written over later.
        return _mm_sub_epi16(u, _mm_andnot_si128(ascii, mShift));
    }

    __m128i mStart;
    __m128i mShift;
    __m128i mInWindowUsable;
};

// Whole blocks of a run in single-byte mode while both the units and the room last; true
// when the run ended inside a block. kWide: complex is yet to be set if a unit calls for it.
template <bool kWide>
bool EncodeBlocks(const Run16& run, const uint16_t* units, uint32_t length, const uint8_t* end,
                  uint32_t& position, uint8_t*& out, bool& complex) {
    unsigned wide = 0;
    bool ended = false;
    while (end - out >= 16 && length - position >= 16) {
        unsigned blockWide = 0;
        const unsigned good = run.Encode<kWide>(units + position, out, blockWide);
        // Whole blocks step on without waiting for the count, so that blocks overlap.
        if (good == 0xFFFF) {
            wide |= blockWide;
            out += 16;
            position += 16;
            continue;
        }
        const unsigned n = unsigned(std::countr_one(good));
        wide |= blockWide & ((1u << n) - 1);
        out += n;
        position += n;
        ended = true;
        break;
    }
    if (kWide && wide) complex = true;
    return ended;
}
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

size_t SCSUCompress::SingleByteStep(uint8_t* out) {
    uint32_t cp = Unit(mPosition);
    uint32_t units = 1;
    if ((cp & 0xF800) == 0xD800) {
        mComplex = true;
        if (IsHighSurrogate(cp) && mPosition + 1 < mLength && IsLowSurrogate(Unit(mPosition + 1))) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (Unit(mPosition + 1) - 0xDC00);
            units = 2;
        } else {
            // An unpaired surrogate is quoted as the unit it is, so that every string, well
            // formed or not, is stored whole and reads back unit for unit.
            ++mPosition;
            out[0] = Masked(kSQU);
            out[1] = Masked(cp >> 8);
            out[2] = Masked(cp);
            return 3;
        }
    }
    if (cp < 0x80) {
        ++mPosition;
        if (cp < 0x20 && cp != 0 && cp != 0x09 && cp != 0x0A && cp != 0x0D) {
            out[0] = Masked(kSQ0);
            out[1] = Masked(cp);
            return 2;
        }
        out[0] = Masked(cp);
        return 1;
    }
    if (cp >= 0x01AA) mComplex = true;
    if (IsInActiveWindow(cp)) {
        mPosition += units;
        out[0] = Masked((cp - mDynamicWindows[mActiveWindow]) | 0x80);
        return 1;
    }
    if (IsWide(cp)) {
        // No window can be placed over an ideograph, so none is looked for.
        const uint32_t rest = mLength - mPosition - 1;
        if (rest >= 2 && !IsWide(Unit(mPosition + 1)) && !IsWide(Unit(mPosition + 2))) {
            // Quote one ideograph among other text.
        } else if (rest >= 1) {
            mState = kUnicode;
            out[0] = Masked(kSCU);
            return 1;
        }
        ++mPosition;
        out[0] = Masked(kSQU);
        out[1] = Masked(cp >> 8);
        out[2] = Masked(cp);
        return 3;
    }
    if (const int n = FindWindow(mDynamicWindows, cp); n >= 0) {
        mPosition += units;
        out[1] = Masked((cp - mDynamicWindows[n]) | 0x80);
        if (mPosition < mLength && IsInActiveWindow(Unit(mPosition))) {
            out[0] = Masked(kSQ0 + n);
        } else {
            mActiveWindow = n;
            out[0] = Masked(kSC0 + n);
        }
        return 2;
    }
    if (const int n = StaticWindow(cp); n >= 0) {
        mPosition += units;
        out[0] = Masked(kSQ0 + n);
        out[1] = Masked(cp - sStaticOffset[n]);
        return 2;
    }
    // The remaining cases define a window and leave the character to be encoded again.
    if (int k = FixedRange(cp); k >= 0) {
        out[0] = Masked(kSD0 + DefineNextWindow(sFixedOffset[k]));
        out[1] = Masked(kFixedOffsetByte + k);
        return 2;
    }
    if (cp >= 0x10000) {
        const int m = DefineNextWindow(cp & 0x1FFF80);
        const uint32_t d = (uint32_t(m) << 13) | ((cp - 0x10000) >> 7);
        out[0] = Masked(kSDX);
        out[1] = Masked(d >> 8);
        out[2] = Masked(d);
        return 3;
    }
    out[0] = Masked(kSD0 + DefineNextWindow(cp & 0xFF80));
    out[1] = Masked(OffsetByte(cp));
    return 2;
}

size_t SCSUCompress::UnicodeStep(uint8_t* out) {
    const uint32_t u = Unit(mPosition);
    if (mPosition + 1 < mLength && !IsWide(u) && !IsWide(Unit(mPosition + 1))) {
        // Back to single-byte mode, in the window the coming text needs.
        mState = kSingleByte;
        uint32_t i = mPosition;
        while (i < mLength && Unit(i) < 0x80) ++i;
        if (i < mLength && !IsWide(Unit(i))) {
            const uint32_t x = Unit(i);
            if (const int n = FindWindow(mDynamicWindows, x); n >= 0) {
                mActiveWindow = n;
                out[0] = Masked(kUC0 + n);
                return 1;
            }
            const int k = FixedRange(x);
            out[0] = Masked(kUD0 + DefineNextWindow(k >= 0 ? sFixedOffset[k] : x & 0xFF80));
            out[1] = Masked(k >= 0 ? uint8_t(kFixedOffsetByte + k) : OffsetByte(x));
            return 2;
        }
        out[0] = Masked(kUC0 + mActiveWindow);
        return 1;
    }
    ++mPosition;
    if (u >= 0xE000 && u <= 0xF2FF) {
        out[0] = Masked(kUQU);
        out[1] = Masked(u >> 8);
        out[2] = Masked(u);
        return 3;
    }
    out[0] = Masked(u >> 8);
    out[1] = Masked(u);
    return 2;
}

bool SCSUCompress::NextByte(char& byte) {
    if (mError) return false;
    if (mPendingNext == mPendingFill) {
        if (mPosition >= mLength) return false;
        mPendingFill = uint32_t(Step(mPending));
        mPendingNext = 0;
    }
    byte = char(mPending[mPendingNext++]);
    ++mBytesProduced;
    return true;
}

bool SCSUCompress::NextBytes(char* buffer, size_t size, size_t& written) {
    written = 0;
    if (mError) return false;
    uint8_t* const begin = reinterpret_cast<uint8_t*>(buffer);
    uint8_t* const end = begin + size;
    uint8_t* out = begin;
    // What an earlier call left of a sequence.
    while (mPendingNext < mPendingFill && out < end) *out++ = mPending[mPendingNext++];
    // Positions and counts held in locals: stores into the buffer could otherwise alias them.
    uint32_t position = mPosition;
    const uint32_t length = mLength;
    const uint16_t* const units = mUnits;
    const auto unit = [&](uint32_t i) -> uint32_t { return units ? units[i] : GetChar(i); };
    bool more = true;
    bool complex = false;
    while (out < end) {
        if (position >= length) {
            more = false;
            break;
        }
        // The common runs go in tight loops: ASCII and the active window in single-byte
        // mode, ideographs in Unicode mode. The commonest sequences between runs (window
        // changes, quotes, mode changes) are written in the loops too; whatever else stops
        // a run, or a sequence that might not fit, takes one step below.
        const bool single = mState == kSingleByte;
        if (single) {
            uint32_t start = mDynamicWindows[mActiveWindow];
            for (;;) {
#ifdef __SSE2__
                if (units) {
                    const Run16 run(start);
                    if (complex ? EncodeBlocks<false>(run, units, length, end, position, out, complex)
                                : EncodeBlocks<true>(run, units, length, end, position, out, complex))
                        goto runEnded;  // at a unit that does not stand for itself
                }
#endif
                for (; out < end && position < length; ++position) {
                    const uint32_t u = unit(position);
                    uint32_t b;
                    if (u - 0x20 < 0x60) {
                        b = u;
                    } else if (u - start < 0x80) {  // the active window; no window covers surrogates
                        complex |= u >= 0x01AA;
                        b = (u - start) | 0x80;
                    } else {
                        break;
                    }
                    *out++ = Masked(b);
                }
#ifdef __SSE2__
            runEnded:
#endif
                if (position >= length || size_t(end - out) < kMaxSequence) break;
                // The run stopped at u: what SingleByteStep would write for it, where common.
                const uint32_t u = unit(position);
                if (u < 0x20) {
                    if ((1u << u) & kPlainControls) {
                        out[0] = Masked(u);
                        out += 1;
                    } else {
                        out[0] = Masked(kSQ0);
                        out[1] = Masked(u);
                        out += 2;
                    }
                    ++position;
                    continue;
                }
                uint32_t cp = u;
                uint32_t count = 1;
                if ((u & 0xF800) == 0xD800) {
                    if (!IsHighSurrogate(u) || position + 1 >= length) break;
                    const uint32_t low = unit(position + 1);
                    if (!IsLowSurrogate(low)) break;
                    cp = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
                    count = 2;
                    if (cp - start < 0x80) {  // the active window, above U+FFFF
                        complex = true;
                        out[0] = Masked((cp - start) | 0x80);
                        out += 1;
                        position += 2;
                        continue;
                    }
                } else if (IsWide(u)) {
                    complex = true;
                    const uint32_t rest = length - position - 1;
                    if (rest >= 2 && !IsWide(unit(position + 1)) && !IsWide(unit(position + 2))) {
                        // Quote one ideograph among other text.
                    } else if (rest >= 1) {
                        mState = kUnicode;
                        out[0] = Masked(kSCU);
                        out += 1;
                        break;
                    }
                    ++position;
                    out[0] = Masked(kSQU);
                    out[1] = Masked(u >> 8);
                    out[2] = Masked(u);
                    out += 3;
                    continue;
                }
                if (const int n = FindWindow(mDynamicWindows, cp); n >= 0) {
                    complex |= cp >= 0x01AA;
                    position += count;
                    out[1] = Masked((cp - mDynamicWindows[n]) | 0x80);
                    // Quoted when the next unit goes on in the active window, else changed to.
                    if (position < length && unit(position) - start < 0x80) {
                        out[0] = Masked(kSQ0 + n);
                    } else {
                        mActiveWindow = n;
                        start = mDynamicWindows[n];
                        out[0] = Masked(kSC0 + n);
                    }
                    out += 2;
                    continue;
                }
                if (const int n = StaticWindow(cp); n >= 0) {
                    complex |= cp >= 0x01AA;
                    ++position;
                    out[0] = Masked(kSQ0 + n);
                    out[1] = Masked(cp - sStaticOffset[n]);
                    out += 2;
                    continue;
                }
                break;  // a window to define
            }
        } else {
            for (;;) {
#ifdef __SSE2__
                // Eight ideographs at a time: each unit's two bytes, high byte first.
                if (units) {
                    while (end - out >= 16 && length - position >= 8) {
                        const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + position));
                        const __m128i swapped = _mm_or_si128(_mm_slli_epi16(u, 8), _mm_srli_epi16(u, 8));
                        _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                                         _mm_xor_si128(swapped, _mm_set1_epi8(char(kSCSUStorageMask))));
                        const __m128i wide =
                            Run16::Below(_mm_sub_epi16(u, _mm_set1_epi16(0x3400)), short(0xE000 - 0x3400));
                        const unsigned lanes = unsigned(_mm_movemask_epi8(wide));
                        if (lanes == 0xFFFF) {
                            out += 16;
                            position += 8;
                            continue;
                        }
                        const unsigned n = unsigned(std::countr_one(lanes)) / 2;
                        out += 2 * n;
                        position += n;
                        break;
                    }
                }
#endif
                for (; end - out >= 2 && position < length; ++position) {
                    const uint32_t u = unit(position);
                    if (!IsWide(u)) break;
                    out[0] = Masked(u >> 8);
                    out[1] = Masked(u);
                    out += 2;
                }
                if (position >= length || size_t(end - out) < kMaxSequence) break;
                // The run stopped at u: what UnicodeStep would write for it, but for a window
                // to define.
                const uint32_t u = unit(position);
                if (position + 1 < length && !IsWide(unit(position + 1))) {
                    uint32_t i = position;
                    while (i < length && unit(i) < 0x80) ++i;
                    int n = mActiveWindow;
                    if (i < length && !IsWide(unit(i))) {
                        n = FindWindow(mDynamicWindows, unit(i));
                        if (n < 0) break;
                    }
                    mActiveWindow = n;
                    mState = kSingleByte;
                    out[0] = Masked(kUC0 + n);
                    out += 1;
                    break;
                }
                ++position;
                if (u - 0xE000 < 0xF300 - 0xE000) {
                    out[0] = Masked(kUQU);
                    out[1] = Masked(u >> 8);
                    out[2] = Masked(u);
                    out += 3;
                } else {
                    out[0] = Masked(u >> 8);
                    out[1] = Masked(u);
                    out += 2;
                }
            }
        }
        if (out == end || position >= length || mState != (single ? kSingleByte : kUnicode)) continue;
        mPosition = position;
        if (size_t(end - out) >= kMaxSequence) {
            out += single ? SingleByteStep(out) : UnicodeStep(out);
        } else {
            // The sequence does not fit: the rest waits for the next call.
            mPendingFill = uint32_t(Step(mPending));
            mPendingNext = 0;
            while (mPendingNext < mPendingFill && out < end) *out++ = mPending[mPendingNext++];
        }
        position = mPosition;
    }
    if (complex) mComplex = true;
    mPosition = position;
    written = size_t(out - begin);
    mBytesProduced += uint32_t(written);
    return more && size != 0;
}

}  // namespace Quarn
