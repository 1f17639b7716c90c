#include "QXScript/Profiles/PrintSettingsCommon.h"

#include <new>

#include "Support/Runtime/SwapStreams.h"

namespace Quarn {

namespace {

constexpr uint32_t kPrintCommonLength = 11;
constexpr uint32_t kPageCommonLength = 29;

uint64_t StreamSize(std::istream& in) {
    in.clear();
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    in.clear();
    in.seekg(0, std::ios::beg);
    return end < 0 ? 0 : uint64_t(end);
}

void PutChunkHead(SwapOStream& stream, QuadChar tag, uint32_t length) {
    stream.Put(tag);
    stream.PutSwapped(length);
}

}  // namespace

bool ScanForTag(SwapIStream& stream, QuadChar tag, uint32_t& length) {
    std::istream& in = stream.GetIStream();
    const uint64_t size = StreamSize(in);
    uint64_t at = 0;
    while (in) {
        QuadChar found;
        uint32_t bodyLength = 0;
        stream.Get(found);
        stream.GetSwapped(bodyLength);
        if (!in) break;
        at += 8;
        if (bodyLength > size - at) break;  // a body beyond the stream: nothing trustworthy follows
        if (found == tag) {
            length = bodyLength;
            return true;
        }
        stream.SkipBytes(bodyLength);
        at += bodyLength;
    }
    return false;
}

void CommonPrintDataModKey::Capture(SwapIStream& stream, QuadChar tag) {
    mModKeyData.reset();
    mKeySize = 0;
    uint32_t length = 0;
    if (!ScanForTag(stream, tag, length)) return;
    std::unique_ptr<unsigned char[]> data(new (std::nothrow) unsigned char[length ? length : 1]);
    if (!data) return;
    if (!stream.GetBytes(data.get(), length)) return;
    mModKeyData = std::move(data);
    mKeySize = length;
}

bool PrintSettingsCommon::Write(SwapOStream& stream) {
    PutChunkHead(stream, sCommonDataTag, kPrintCommonLength);
    stream.PutSwapped(mPageNumberingOffset);
    stream.PutSwapped(mFirstPage);
    stream.PutSwapped(mLastPage);
    stream.PutSwapped(mCopies);
    const unsigned char flags[3] = {mPrintAll, mPrintFile, mCollate};
    stream.PutBytes(flags, 3);
    mIsModified = false;
    CPrinterNamesBuffer& names = mPrinterNames;
    if (!names.mPrinterName.empty()) {
        const bool hasWords = names.mPlatforms != nullptr;
        const uint32_t n = hasWords ? std::max<uint32_t>(2, names.mPlatformCount) : 2;
        uint32_t g = 1;
        if (hasWords) {
            g = names.mPlatforms[0] + 1;
            names.mPlatforms[0] = g;
        }
        const uint32_t length = static_cast<uint32_t>(names.mPrinterName.size());
        PutChunkHead(stream, CPrinterNamesBuffer::sPrinterNamesTag, 12 + 4 * (n + length));
        stream.PutSwapped(n);
        stream.PutSwapped(g);
        for (uint32_t i = 1; i <= n; ++i) {
            uint32_t word = 0;
            if (i == 1) word = g;
            else if (hasWords && i <= names.mPlatformCount) word = names.mPlatforms[i];
            stream.PutSwapped(word);
        }
        stream.PutSwapped(length);
        for (char16_t unit : names.mPrinterName) stream.PutSwapped(uint32_t(unit));
    }
    return bool(stream.GetOStream());
}

bool PrintSettingsCommon::Read(SwapIStream& stream) {
    uint32_t length = 0;
    const bool found = ScanForTag(stream, sCommonDataTag, length) && length >= kPrintCommonLength;
    if (found) {
        stream.GetSwapped(mPageNumberingOffset);
        stream.GetSwapped(mFirstPage);
        stream.GetSwapped(mLastPage);
        stream.GetSwapped(mCopies);
        unsigned char flags[3] = {};
        stream.GetBytes(flags, 3);
        mPrintAll = flags[0] != 0;
        mPrintFile = flags[1] != 0;
        mCollate = flags[2] != 0;
        mCommonDataModKey.Capture(stream, sCommonDataTag);
        mKeyNeedsRecalc = false;
        mIsModified = false;
    } else {
        mKeyNeedsRecalc = true;
        mIsModified = true;
    }

    CPrinterNamesBuffer& names = mPrinterNames;
    names.mPlatforms.reset();
    names.mPlatformCount = 0;
    if (!ScanForTag(stream, CPrinterNamesBuffer::sPrinterNamesTag, length)) return found;
    names.mPrinterName.clear();
    uint32_t n = 0;
    stream.GetSwapped(n);
    const uint64_t body = length;
    // n, g and the n words, then L: checked against the body before anything is made, so a
    // hostile count never sizes an allocation.
    if (!stream.GetIStream() || 4 * (uint64_t(n) + 1) + 4 > body) {
        names.mPlatformCount = 0;
        names.mPlatforms.reset(new uint32_t[1]{});
        return found;
    }
    names.mPlatformCount = n;
    names.mPlatforms.reset(new uint32_t[size_t(n) + 1]{});
    for (uint32_t i = 0; i <= n; ++i) stream.GetSwapped(names.mPlatforms[i]);
    uint32_t units = 0;
    stream.GetSwapped(units);
    if (!stream.GetIStream() || 12 + 4 * (uint64_t(n) + units) > body) {
        std::fill_n(names.mPlatforms.get(), size_t(n) + 1, 0u);
        return found;
    }
    for (uint32_t i = 0; i < units; ++i) {
        uint32_t word = 0;
        stream.GetSwapped(word);
        names.mPrinterName.push_back(static_cast<char16_t>(word & 0xFFFF));
    }
    return found;
}

bool PageFormatCommon::Write(SwapOStream& stream) {
    PutChunkHead(stream, sCommonDataTag, kPageCommonLength);
    const unsigned char orientation = static_cast<unsigned char>(mPageOrientation);
    stream.PutBytes(&orientation, 1);
    stream.Put(mScaling);
    stream.Put(mUnadjustedPaperRect);
    stream.Put(mPrintableDimensions);
    mIsModified = false;
    return bool(stream.GetOStream());
}

bool PageFormatCommon::Read(SwapIStream& stream) {
    uint32_t length = 0;
    if (!ScanForTag(stream, sCommonDataTag, length) || length < kPageCommonLength) {
        mIsModified = true;
        return false;
    }
    unsigned char orientation = 0;
    stream.GetBytes(&orientation, 1);
    Coord scaling;
    CoordRect rect;
    CoordSize printable;
    stream.Get(scaling);
    stream.Get(rect);
    stream.Get(printable);
    if (!stream.GetIStream()) {
        mIsModified = true;
        return false;
    }
    mPageOrientation = orientation;
    mScaling = scaling;
    mUnadjustedPaperRect = rect;
    mPrintableDimensions = printable;
    mCommonDataModKey.Capture(stream, sCommonDataTag);
    mKeyNeedsRecalc = false;
    mIsModified = false;
    return true;
}

CoordRect PageFormatCommon::GetAdjustedPaperRect() const {
    Coord x = mUnadjustedPaperRect.mTopLeft.mX / mScaling;
    Coord y = mUnadjustedPaperRect.mTopLeft.mY / mScaling;
    Coord width = mUnadjustedPaperRect.mWidthHeight.mWidth / mScaling;
    Coord height = mUnadjustedPaperRect.mWidthHeight.mHeight / mScaling;
    if (mPageOrientation == 2 || mPageOrientation == 3) std::swap(width, height);
    if (mPageOrientation == 3) x = mPrintableDimensions.mWidth - width - y;
    return CoordRect(CoordPoint(x, y), CoordSize(width, height));
}

void PageFormatCommon::SetUnadjustedPaperRect(const CoordRect& rect) {
    if (rect.mTopLeft.mX == mUnadjustedPaperRect.mTopLeft.mX && rect.mTopLeft.mY == mUnadjustedPaperRect.mTopLeft.mY &&
        rect.mWidthHeight.mWidth == mUnadjustedPaperRect.mWidthHeight.mWidth &&
        rect.mWidthHeight.mHeight == mUnadjustedPaperRect.mWidthHeight.mHeight)
        return;
    mUnadjustedPaperRect = rect;
    Changed();
}

void PageFormatCommon::SetPrintableDimensions(const CoordSize& size) {
    if (size.mWidth == mPrintableDimensions.mWidth && size.mHeight == mPrintableDimensions.mHeight) return;
    mPrintableDimensions = size;
    Changed();
}

void PageFormatCommon::SetScaling(Coord scaling) {
    if (scaling == mScaling) return;
    mScaling = scaling;
    Changed();
}

void PageFormatCommon::SetPageOrientation(PageOrientation orientation) {
    if (orientation == mPageOrientation) return;
    mPageOrientation = orientation;
    Changed();
}

}  // namespace Quarn
