#include "Support/Text/SCSUExpand.h"

#include <algorithm>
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

#ifndef __SSE2__
// Word-at-a-time scanning for the runs, where no vector unit is at hand.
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

// The index of the first flagged byte (bits 8) or unit (bits 16) of sixteen bytes, given
// the flags of their two halves, one of them nonzero; 0 on a big-endian machine, where
// the flags do not follow memory order, so that the caller goes on byte by byte. A flag
// can be spurious only above a true one, so the lowest is always true.
size_t FirstFlagged(uint64_t first, uint64_t second, int bits) {
    if constexpr (std::endian::native != std::endian::little) return 0;
    const size_t half = size_t(64 / bits);
    return first ? size_t(std::countr_zero(first) / bits) : half + size_t(std::countr_zero(second) / bits);
}

#endif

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

// NUL, tab, line feed and carriage return: the bytes below 0x20 that stand for themselves.
constexpr uint32_t kPlainControls = (1u << 0x00) | (1u << 0x09) | (1u << 0x0A) | (1u << 0x0D);

bool SCSUExpand::WindowStart(uint32_t offset, uint32_t& start) {
    if (offset >= 0x01 && offset <= 0x67)
        start = offset << 7;
    else if (offset >= 0x68 && offset <= 0xA7)
        start = (offset << 7) + 0xAC00;
    else if (offset >= kFixedOffsetByte)
        start = sFixedOffset[offset - kFixedOffsetByte];
    else
        return false;
    return true;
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
            if (!WindowStart(b, start)) return Reject();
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

bool SCSUExpand::NextBytes(const char* bytes, size_t count, size_t& taken) {
    taken = 0;
    if (mError) return false;
    const uint8_t* const begin = reinterpret_cast<const uint8_t*>(bytes);
    const uint8_t* p = begin;
    const uint8_t* const end = p + count;
    while (p < end) {
        if (mRunFill + 2 > kRunSize) Flush();
        // The common runs decode in tight loops: ASCII and the active window in single-byte
        // mode, whole units in Unicode mode. Anything else goes through Decode.
        uint16_t* out = mRun + mRunFill;
        uint16_t* const outEnd = mRun + kRunSize;
        if (mState == kSingleByte) {
            uint32_t start = mDynamicWindows[mActiveWindow];
            // Runs, and the tags between them that stay in single-byte mode (window changes
            // and quotes), are taken in this loop; the rest below.
            for (;;) {
                if (start < 0x10000) {
                    // Every byte from 0x20 up is one unit: itself below 0x80, start + (b - 0x80)
                    // above, computed without a branch so that mixed text costs no mispredictions;
                    // blocks of 16 with no byte below 0x20 are checked and converted in vector form.
                    const uint32_t shift = start - 0x80;
#ifdef __SSE2__
                    const __m128i mask = _mm_set1_epi8(char(kSCSUStorageMask));
                    const __m128i shifts = _mm_set1_epi16(short(shift));
                    while (end - p >= 16 && outEnd - out >= 16) {
                        const __m128i b = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), mask);
                        const __m128i high = _mm_cmplt_epi8(b, _mm_setzero_si128());  // 0x80 and up
                        const __m128i zero = _mm_setzero_si128();
                        const __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(b, zero),
                                                         _mm_and_si128(_mm_unpacklo_epi8(high, high), shifts));
                        const __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(b, zero),
                                                         _mm_and_si128(_mm_unpackhi_epi8(high, high), shifts));
                        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), lo);
                        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), hi);
                        // Bytes below 0x20 are tags: min(b, 0x1F) == b.
                        const int tags = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(b, _mm_set1_epi8(0x1F)), b));
                        if (tags) {
                            // The units before the first tag stand; the rest are written over.
                            const int n = std::countr_zero(unsigned(tags));
                            p += n;
                            out += n;
                            break;
                        }
                        p += 16;
                        out += 16;
                    }
#else
                    while (end - p >= 16 && outEnd - out >= 16) {
                        uint8_t block[16];
                        std::memcpy(block, p, 16);
                        for (uint8_t& b : block) b ^= kSCSUStorageMask;
                        uint16_t units[16];
                        for (int k = 0; k < 16; ++k) units[k] = uint16_t(block[k] + (block[k] >> 7) * shift);
                        std::memcpy(out, units, sizeof units);
                        const uint64_t tags0 = TagBytes(Unmasked8(p)), tags1 = TagBytes(Unmasked8(p + 8));
                        if (tags0 | tags1) {
                            // The units before the first tag stand; the rest are written over.
                            const size_t n = FirstFlagged(tags0, tags1, 8);
                            p += n;
                            out += n;
                            break;
                        }
                        p += 16;
                        out += 16;
                    }
#endif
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
                if (p == end || outEnd - out < 2) break;
                const uint32_t tag = *p ^ kSCSUStorageMask;
                if (tag - kSC0 < 8) {
                    start = mDynamicWindows[tag - kSC0];
                    mActiveWindow = int32_t(tag - kSC0);
                    ++p;
                } else if (tag - kSQ0 < 8 && end - p >= 2) {
                    const uint32_t b = p[1] ^ kSCSUStorageMask;
                    const uint32_t cp =
                        b < 0x80 ? sStaticOffset[tag - kSQ0] + b : mDynamicWindows[tag - kSQ0] + (b & 0x7F);
                    if (cp >= 0x10000) {
                        *out++ = uint16_t(0xD800 + ((cp - 0x10000) >> 10));
                        *out++ = uint16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
                    } else {
                        *out++ = uint16_t(cp);
                    }
                    p += 2;
                } else if (tag == kSQU && end - p >= 3) {
                    *out++ = uint16_t(((p[1] ^ kSCSUStorageMask) << 8) | (p[2] ^ kSCSUStorageMask));
                    p += 3;
                } else if ((1u << tag) & kPlainControls) {
                    *out++ = uint16_t(tag);
                    ++p;
                } else if (tag >= kSD0 && end - p >= 2 && WindowStart(p[1] ^ kSCSUStorageMask, start)) {
                    mActiveWindow = int32_t(tag - kSD0);
                    mDynamicWindows[mActiveWindow] = start;
                    p += 2;
                } else if (tag == kSDX && end - p >= 3) {
                    const uint32_t d = uint32_t((p[1] ^ kSCSUStorageMask) << 8) | (p[2] ^ kSCSUStorageMask);
                    mActiveWindow = int32_t(d >> 13);
                    start = mDynamicWindows[mActiveWindow] = 0x10000 + ((d & 0x1FFF) << 7);
                    p += 3;
                } else {
                    break;
                }
            }
        } else if (mState == kUnicode) {
#ifdef __SSE2__
            const __m128i mask = _mm_set1_epi8(char(kSCSUStorageMask));
            while (end - p >= 16 && outEnd - out >= 8) {
                const __m128i b = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), mask);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(_mm_slli_epi16(b, 8), _mm_srli_epi16(b, 8)));
                // The first byte of each pair (the low half of each lane) is a tag from 0xE0 to 0xF2.
                const __m128i first = _mm_and_si128(b, _mm_set1_epi16(0xFF));
                const __m128i offset = _mm_sub_epi16(first, _mm_set1_epi16(kUC0));
                const __m128i isTag = _mm_cmplt_epi16(_mm_xor_si128(offset, _mm_set1_epi16(short(0x8000))),
                                                      _mm_set1_epi16(short((kURS - kUC0 + 1) ^ 0x8000)));
                const int tags = _mm_movemask_epi8(isTag);
                if (tags) {
                    const int n = std::countr_zero(unsigned(tags)) / 2;
                    p += 2 * n;
                    out += n;
                    break;
                }
                p += 16;
                out += 8;
            }
#else
            while (end - p >= 16 && outEnd - out >= 8) {
                uint8_t block[16];
                std::memcpy(block, p, 16);
                uint16_t units[8];
                for (int k = 0; k < 8; ++k)
                    units[k] = uint16_t(((block[2 * k] ^ kSCSUStorageMask) << 8) | (block[2 * k + 1] ^ kSCSUStorageMask));
                std::memcpy(out, units, sizeof units);
                const uint64_t tags0 = UnicodeTags(Unmasked8(p)), tags1 = UnicodeTags(Unmasked8(p + 8));
                if (tags0 | tags1) {
                    const size_t n = FirstFlagged(tags0, tags1, 16);
                    p += 2 * n;
                    out += n;
                    break;
                }
                p += 16;
                out += 8;
            }
#endif
            for (; end - p >= 2 && out < outEnd; p += 2) {
                const uint32_t high = p[0] ^ kSCSUStorageMask;
                if (high >= kUC0 && high <= kURS) break;
                *out++ = uint16_t((high << 8) | (p[1] ^ kSCSUStorageMask));
            }
        }
        const uint32_t fill = uint32_t(out - mRun);
        mUnitsProduced += fill - mRunFill;
        mRunFill = fill;
        // With room left the run stopped at a byte it does not take. The tags that switch
        // windows and modes, the commonest, are taken here; the rest go through Decode.
        if (p < end && mRunFill + 2 <= kRunSize) {
            const uint32_t b = *p++ ^ kSCSUStorageMask;
            if (mState == kSingleByte && b - kSC0 < 8) {
                mActiveWindow = int32_t(b - kSC0);
            } else if (mState == kSingleByte && b == kSCU) {
                mState = kUnicode;
            } else if (mState == kUnicode && b - kUC0 < 8) {
                mActiveWindow = int32_t(b - kUC0);
                mState = kSingleByte;
            } else if (mState == kSingleByte && b == kSQU && end - p >= 2) {
                Deliver(uint32_t((p[0] ^ kSCSUStorageMask) << 8) | (p[1] ^ kSCSUStorageMask));
                p += 2;
            } else if (!Decode(uint8_t(b))) {
                Flush();
                taken = size_t(p - begin);
                return false;
            }
        }
    }
    Flush();
    taken = count;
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
