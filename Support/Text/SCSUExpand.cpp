#include "Support/Text/SCSUExpand.h"

#include <algorithm>

#include "Support/Text/Text.h"
#include "Support/Text/TextBuffer.h"
#include "Support/Text/unistring.h"

namespace Quarn {

void SCSUExpand::ReStart() {
    ResetBuffer();
    Reset();
    mState = kSingleByte;
    mPendingByte = 0;
    mUnitsProduced = 0;
}

void SCSUExpand::Deliver(uint32_t cp) {
    if (cp >= 0x10000) {
        AppendUnichar(uint16_t(0xD800 + ((cp - 0x10000) >> 10)));
        AppendUnichar(uint16_t(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        mUnitsProduced += 2;
    } else {
        AppendUnichar(uint16_t(cp));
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
    return Decode(uint8_t(byte) ^ kSCSUStorageMask);
}

bool SCSUExpand::NextBytes(const char* bytes, size_t count) {
    if (mError) return false;
    for (size_t i = 0; i < count; ++i) {
        uint8_t b = uint8_t(bytes[i]) ^ kSCSUStorageMask;
        if (mState == kSingleByte) {
            if (b >= 0x20 && b < 0x80) {  // plain ASCII, the common case
                AppendUnichar(b);
                ++mUnitsProduced;
                continue;
            }
            uint32_t start = mDynamicWindows[mActiveWindow];
            if (b >= 0x80 && start < 0x10000) {
                AppendUnichar(uint16_t(start + (b & 0x7F)));
                ++mUnitsProduced;
                continue;
            }
        } else if (mState == kUnicode && (b < kUC0 || b > kURS) && i + 1 < count) {
            // A whole unit of Unicode mode.
            AppendUnichar(uint16_t((b << 8) | (uint8_t(bytes[++i]) ^ kSCSUStorageMask)));
            ++mUnitsProduced;
            continue;
        }
        if (!Decode(b)) {
            return false;
        }
    }
    return true;
}

bool SCSUExpand::Finish() {
    if (mError) return false;
    if (mState != kSingleByte && mState != kUnicode) return Reject();
    FinalizeBuffer();
    return true;
}

SCSUExpandToUnistring::SCSUExpandToUnistring(unistring& target) : mTarget(target) { ResetBuffer(); }

void SCSUExpandToUnistring::ResetBuffer() { mTarget.clear(); }

void SCSUExpandToUnistring::AppendUnichar(uint16_t unit) { mTarget.push_back(unit); }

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

void SCSUExpandToText::SetSizeExpected(uint32_t n) {
    if (mTarget.Reset(static_cast<unsigned long>(n)) != 0) mFailed = true;
}

}  // namespace Quarn
