#include "Support/Text/SCSUCompress.h"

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
    while (written < size) {
        // Fast paths for the common runs: ASCII and the active window in single-byte mode,
        // ideographs in Unicode mode. They give the bytes NextByte would.
        if (mState == kSingleByte && mPosition < mLength) {
            const uint32_t start = mDynamicWindows[mActiveWindow];
            uint32_t position = mPosition;
            while (written < size && position < mLength) {
                uint32_t u = Unit(position);
                uint32_t b;
                if (u - 0x20 < 0x60) {
                    b = u;
                } else if (u - start < 0x80) {  // the active window; no window covers surrogates
                    if (u >= 0x01AA) mComplex = true;
                    b = (u - start) | 0x80;
                } else {
                    break;
                }
                buffer[written++] = char(b ^ kSCSUStorageMask);
                ++position;
            }
            mBytesProduced += position - mPosition;
            mPosition = position;
            if (written == size) break;
        } else if (mState == kUnicode && mPosition < mLength) {
            uint32_t position = mPosition;
            while (size - written >= 2 && position < mLength) {
                uint32_t u = Unit(position);
                if (!IsWide(u)) break;
                buffer[written++] = char((u >> 8) ^ kSCSUStorageMask);
                buffer[written++] = char((u & 0xFF) ^ kSCSUStorageMask);
                ++position;
            }
            mBytesProduced += 2 * (position - mPosition);
            mPosition = position;
            if (written == size) break;
        }
        if (!NextByte(buffer[written])) return false;
        ++written;
    }
    return size != 0;
}

}  // namespace Quarn
