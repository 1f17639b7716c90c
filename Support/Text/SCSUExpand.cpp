#include "Support/Text/SCSUExpand.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "Support/Text/Text.h"
#include "Support/Text/TextBuffer.h"
#include "Support/Text/unistring.h"

namespace Quarn {

namespace {

constexpr uint64_t kEachByte = 0x0101010101010101;

// Eight stored bytes, unmasked, in one word.
uint64_t Unmasked8(const uint8_t* p) {
    uint64_t x;
    std::memcpy(&x, p, sizeof x);
    return x ^ (kEachByte * kSCSUStorageMask);
}

// Nonzero when any of the eight bytes is below 0x20 (a tag or a control of single-byte mode).
uint64_t TagBytes(uint64_t x) { return (x - kEachByte * 0x20) & ~x & (kEachByte * 0x80); }

// Nonzero when any of the four units' high bytes (the first byte of each pair) is a tag of
// Unicode mode, 0xE0-0xF2. Each high byte sits in its own 16-bit lane, so the sums below
// never carry from lane to lane.
uint64_t UnicodeTags(uint64_t x) {
    constexpr uint64_t kEachLane = 0x0001000100010001;
    const uint64_t high = (std::endian::native == std::endian::little ? x : x >> 8) & (kEachLane * 0xFF);
    const uint64_t atLeastE0 = (high + kEachLane * 0x20) & (kEachLane * 0x100);
    const uint64_t atLeastF3 = (high + kEachLane * 0x0D) & (kEachLane * 0x100);
    return atLeastE0 & ~atLeastF3;
}

}  // namespace

void SCSUExpand::ReStart() {
    ResetBuffer();
    Reset();
    mState = kSingleByte;
    mPendingByte = 0;
    mUnitsProduced = 0;
    mRunFill = 0;
}

void SCSUExpand::AppendUnichars(const uint16_t* units, size_t count) {
    for (size_t i = 0; i < count; ++i) AppendUnichar(units[i]);
}

void SCSUExpand::Deliver(uint32_t cp) {
    if (mRunFill + 2 > kRunSize) Flush();
    if (cp >= 0x10000) {
        mRun[mRunFill++] = uint16_t(0xD800 + ((cp - 0x10000) >> 10));
        mRun[mRunFill++] = uint16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
        mUnitsProduced += 2;
    } else {
        mRun[mRunFill++] = uint16_t(cp);
        ++mUnitsProduced;
    }
}

bool SCSUExpand::Decode(uint8_t b) {
    switch (mState) {
        case kSingleByte:
            if (b >= 0x80) {
                Deliver(mDynamicWindows[mActiveWindow] + (b & 0x7F));
            } else if (b >= 0x20 || b == 0x00 || b == 0x09 || b == 0x0A || b == 0x0D) {
                Deliver(b);
            } else if (b >= kSQ0 && b < kSQ0 + 8) {
                mQuoteStatic = mQuoteDynamic = b - kSQ0;
                mState = kQuotedByte;
            } else if (b >= kSC0 && b < kSC0 + 8) {
                mActiveWindow = b - kSC0;
            } else if (b >= kSD0) {
                mPendingByte = b - kSD0;
                mState = kWindowOffset;
            } else if (b == kSDX) {
                mState = kExtendedHigh;
            } else if (b == kSQU) {
                mState = kQuotedUnitHigh;
            } else if (b == kSCU) {
                mState = kUnicode;
            } else {
                return Reject();  // SRS
            }
            return true;
        case kUnicode:
            if (b >= kUC0 && b < kUC0 + 8) {
                mActiveWindow = b - kUC0;
                mState = kSingleByte;
            } else if (b >= kUD0 && b < kUD0 + 8) {
                mPendingByte = b - kUD0;
                mState = kWindowOffset;
            } else if (b == kUQU) {
                mState = kUnicodeQuotedHigh;
            } else if (b == kUDX) {
                mState = kExtendedHigh;
            } else if (b == kURS) {
                return Reject();
            } else {
                mPendingByte = b;
                mState = kUnicodeLow;
            }
            return true;
        case kWindowOffset: {
            uint32_t start;
            if (b >= 0x01 && b <= 0x67)
                start = uint32_t(b) << 7;
            else if (b >= 0x68 && b <= 0xA7)
                start = (uint32_t(b) << 7) + 0xAC00;
            else if (b >= kFixedOffsetByte)
                start = sFixedOffset[b - kFixedOffsetByte];
            else
                return Reject();
            mDynamicWindows[mPendingByte] = start;
            mActiveWindow = int32_t(mPendingByte);
            mState = kSingleByte;
            return true;
        }
        case kExtendedHigh:
            mPendingByte = b;
            mState = kExtendedLow;
            return true;
        case kExtendedLow: {
            uint32_t d = (mPendingByte << 8) | b;
            mActiveWindow = int32_t(d >> 13);
            mDynamicWindows[mActiveWindow] = 0x10000 + ((d & 0x1FFF) << 7);
            mState = kSingleByte;
            return true;
        }
        case kQuotedByte:
            Deliver(b < 0x80 ? sStaticOffset[mQuoteStatic] + b : mDynamicWindows[mQuoteDynamic] + (b & 0x7F));
            mState = kSingleByte;
            return true;
        case kQuotedUnitHigh:
            mPendingByte = b;
            mState = kQuotedUnitLow;
            return true;
        case kQuotedUnitLow:
            Deliver((mPendingByte << 8) | b);
            mState = kSingleByte;
            return true;
        case kUnicodeQuotedHigh:
            mPendingByte = b;
            mState = kUnicodeQuotedLow;
            return true;
        case kUnicodeQuotedLow:
        case kUnicodeLow:
            Deliver((mPendingByte << 8) | b);
            mState = kUnicode;
            return true;
    }
    return Reject();
}

bool SCSUExpand::NextByte(char byte) {
    if (mError) return false;
    const bool ok = Decode(uint8_t(byte) ^ kSCSUStorageMask);
    Flush();  // a reader fed byte by byte sees each unit as its last byte arrives
    return ok;
}

bool SCSUExpand::NextBytes(const char* bytes, size_t count) {
    if (mError) return false;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes);
    const uint8_t* const end = p + count;
    while (p < end) {
        if (mRunFill + 2 > kRunSize) Flush();
        // The common runs decode in tight loops: ASCII and the active window in single-byte
        // mode, whole units in Unicode mode. Anything else goes through Decode.
        uint16_t* out = mRun + mRunFill;
        uint16_t* const outEnd = mRun + kRunSize;
        if (mState == kSingleByte) {
            const uint32_t start = mDynamicWindows[mActiveWindow];
            if (start < 0x10000) {
                // Every byte from 0x20 up is one unit: itself below 0x80, start + (b - 0x80)
                // above, computed without a branch so that mixed text costs no mispredictions;
                // blocks of 16 with no byte below 0x20 are checked and converted in vector form.
                const uint32_t shift = start - 0x80;
                while (end - p >= 16 && outEnd - out >= 16) {
                    if (TagBytes(Unmasked8(p)) | TagBytes(Unmasked8(p + 8))) break;
                    uint8_t block[16];
                    std::memcpy(block, p, 16);
                    for (uint8_t& b : block) b ^= kSCSUStorageMask;
                    uint16_t units[16];
                    for (int k = 0; k < 16; ++k) units[k] = uint16_t(block[k] + (block[k] >> 7) * shift);
                    std::memcpy(out, units, sizeof units);
                    p += 16;
                    out += 16;
                }
                for (; p < end && out < outEnd; ++p) {
                    const uint32_t b = *p ^ kSCSUStorageMask;
                    if (b < 0x20) break;
                    *out++ = uint16_t(b + (b >> 7) * shift);
                }
            } else {
                // A window above U+FFFF: a surrogate pair for each byte of the window.
                const uint32_t high = 0xD800 + ((start - 0x10000) >> 10);
                const uint32_t low = 0xDC00 + ((start - 0x10000) & 0x3FF);  // windows start on 128
                for (; p < end && outEnd - out >= 2; ++p) {
                    const uint32_t b = *p ^ kSCSUStorageMask;
                    if (b - 0x20 < 0x60) {
                        *out++ = uint16_t(b);
                    } else if (b >= 0x80) {
                        *out++ = uint16_t(high);
                        *out++ = uint16_t(low + (b & 0x7F));
                    } else {
                        break;
                    }
                }
            }
        } else if (mState == kUnicode) {
            while (end - p >= 16 && outEnd - out >= 8) {
                if (UnicodeTags(Unmasked8(p)) | UnicodeTags(Unmasked8(p + 8))) break;
                uint8_t block[16];
                std::memcpy(block, p, 16);
                uint16_t units[8];
                for (int k = 0; k < 8; ++k)
                    units[k] = uint16_t(((block[2 * k] ^ kSCSUStorageMask) << 8) | (block[2 * k + 1] ^ kSCSUStorageMask));
                std::memcpy(out, units, sizeof units);
                p += 16;
                out += 8;
            }
            for (; end - p >= 2 && out < outEnd; p += 2) {
                const uint32_t high = p[0] ^ kSCSUStorageMask;
                if (high >= kUC0 && high <= kURS) break;
                *out++ = uint16_t((high << 8) | (p[1] ^ kSCSUStorageMask));
            }
        }
        const uint32_t fill = uint32_t(out - mRun);
        mUnitsProduced += fill - mRunFill;
        mRunFill = fill;
        // With room left the run stopped at a byte it does not take.
        if (p < end && mRunFill + 2 <= kRunSize && !Decode(*p++ ^ kSCSUStorageMask)) {
            Flush();
            return false;
        }
    }
    Flush();
    return true;
}

bool SCSUExpand::Finish() {
    if (mError) return false;
    if (mState != kSingleByte && mState != kUnicode) return Reject();
    Flush();
    FinalizeBuffer();
    return true;
}

SCSUExpandToUnistring::SCSUExpandToUnistring(unistring& target) : mTarget(target) { ResetBuffer(); }

void SCSUExpandToUnistring::ResetBuffer() { mTarget.ClearKeepingCapacity(); }

void SCSUExpandToUnistring::AppendUnichar(uint16_t unit) { mTarget.push_back(unit); }

void SCSUExpandToUnistring::AppendUnichars(const uint16_t* units, size_t count) { mTarget.append(units, count); }

void SCSUExpandToUnistring::SetSizeExpected(uint32_t n) {
    mTarget.reserve(std::min<unsigned long>(n, mTarget.max_size()));
}

void SCSUExpandToStream::AppendUnichar(uint16_t unit) {
    if (mTaken == mStored) mTaken = mStored = 0;
    // Two places hold what one byte yields; a caller that does not take its units loses
    // the oldest rather than overrunning the queue.
    if (mStored - mTaken == 2) ++mTaken;
    mUnits[mStored++ & 1] = unit;
}

bool SCSUExpandToStream::GetUnichar(uint16_t& unit) {
    if (mTaken == mStored) return false;
    unit = mUnits[mTaken++ & 1];
    return true;
}

SCSUExpandToText::SCSUExpandToText(TextBuffer& target) : mTarget(target) { ResetBuffer(); }

SCSUExpandToText::SCSUExpandToText(Text& target) : SCSUExpandToText(target.GetTextBuffer()) {}

void SCSUExpandToText::ResetBuffer() {
    mFailed = false;
    if (mTarget.Reset(0ul) != 0) mFailed = true;
}

void SCSUExpandToText::AppendUnichar(uint16_t unit) {
    if (mTarget.Append(&unit, 1) != 0) mFailed = true;
}

void SCSUExpandToText::AppendUnichars(const uint16_t* units, size_t count) {
    if (mTarget.Append(units, count) != 0) mFailed = true;
}

void SCSUExpandToText::SetSizeExpected(uint32_t n) {
    if (mTarget.Reset(static_cast<unsigned long>(n)) != 0) mFailed = true;
}

}  // namespace Quarn
