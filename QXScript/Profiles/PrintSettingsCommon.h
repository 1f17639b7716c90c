#pragma once
// The platform-neutral print settings and page format a print or page-setup step keeps.
// Both are stored as a stream of tagged chunks (four-character tag, 32-bit body length,
// body), so a reader finds the chunks it knows and passes over the others.

#include <cstdint>
#include <memory>

#include "Support/Numbers/Coordinate.h"
#include "Support/Numbers/Types.h"
#include "Support/Text/unistring.h"

namespace Quarn {

class SwapIStream;
class SwapOStream;

// Finds the chunk with the tag from the start of the stream; the stream then stands at
// its body. A body length beyond the stream's end ends the search.
bool ScanForTag(SwapIStream& stream, QuadChar tag, uint32_t& length);

// A copy of the "Comm" body as last read, for a platform layer to compare with its own.
struct CommonPrintDataModKey {
    std::unique_ptr<unsigned char[]> mModKeyData;
    uint32_t mKeySize = 0;

    // Copies the body of the chunk found by tag.
    void Capture(SwapIStream& stream, QuadChar tag);
};

class PrintSettingsCommon {
public:
    static constexpr QuadChar sCommonDataTag{"Comm"};

    struct CPrinterNamesBuffer {
        static constexpr QuadChar sPrinterNamesTag{"PrNm"};
        uint32_t mPlatformCount = 0;
        // mPlatformCount + 1 words: the write number, then the platform words.
        std::unique_ptr<uint32_t[]> mPlatforms;
        unistring mPrinterName;
    };

    PrintSettingsCommon() = default;
    virtual ~PrintSettingsCommon() = default;

    virtual bool WeMustCollate() const { return false; }
    // Whether the "Comm" chunk was found.
    virtual bool Read(SwapIStream& stream);
    virtual bool Write(SwapOStream& stream);
    virtual int GetDestinationType() const { return 0; }
    virtual void ExtractCommonSettings() {}
    virtual void SetJobName(const unistring&) {}

    short GetPageNumberingOffset() const { return mPageNumberingOffset; }
    short GetFirstPage() const { return mFirstPage; }
    short GetLastPage() const { return mLastPage; }
    short GetCopies() const { return mCopies; }
    bool GetPrintAllPages() const { return mPrintAll; }
    bool GetPrintFile() const { return mPrintFile; }
    bool GetCollate() const { return mCollate; }
    bool IsModified() const { return mIsModified; }
    bool KeyNeedsRecalc() const { return mKeyNeedsRecalc; }
    const CommonPrintDataModKey& GetModKey() const { return mCommonDataModKey; }
    const CPrinterNamesBuffer& GetPrinterNames() const { return mPrinterNames; }
    CPrinterNamesBuffer& GetPrinterNames() { return mPrinterNames; }

    void SetPageNumberingOffset(short value) { Change(mPageNumberingOffset, value); }
    void SetFirstPage(short value) { Change(mFirstPage, value); }
    void SetLastPage(short value) { Change(mLastPage, value); }
    void SetPrintAllPages(bool value) { Change(mPrintAll, value); }
    void SetCollate(bool value) { Change(mCollate, value); }

private:
    template <class T>
    void Change(T& field, T value) {
        if (field == value) return;
        field = value;
        mIsModified = true;
        mKeyNeedsRecalc = true;
    }

    CPrinterNamesBuffer mPrinterNames;
    short mPageNumberingOffset = 0;
    short mFirstPage = 1;
    short mLastPage = 9999;
    short mCopies = 1;
    bool mPrintAll = true;
    bool mPrintFile = false;
    bool mCollate = true;
    CommonPrintDataModKey mCommonDataModKey;
    bool mKeyNeedsRecalc = false;
    bool mIsModified = false;
};

class PageFormatCommon {
public:
    static constexpr QuadChar sCommonDataTag{"Comm"};
    // 0 and 1 upright, 2 and 3 the two turned ones.
    using PageOrientation = int32_t;

    PageFormatCommon() = default;
    virtual ~PageFormatCommon() = default;

    virtual bool Read(SwapIStream& stream);
    virtual bool Write(SwapOStream& stream);
    virtual void ExtractCommonFormat() {}

    const CoordRect& GetUnadjustedPaperRect() const { return mUnadjustedPaperRect; }
    const CoordSize& GetPrintableDimensions() const { return mPrintableDimensions; }
    Coord GetScaling() const { return mScaling; }
    PageOrientation GetPageOrientation() const { return mPageOrientation; }
    // The paper in page coordinates: divided by the scaling and turned with the page.
    CoordRect GetAdjustedPaperRect() const;
    bool IsModified() const { return mIsModified; }
    bool KeyNeedsRecalc() const { return mKeyNeedsRecalc; }
    const CommonPrintDataModKey& GetModKey() const { return mCommonDataModKey; }

    void SetUnadjustedPaperRect(const CoordRect& rect);
    void SetPrintableDimensions(const CoordSize& size);
    void SetScaling(Coord scaling);
    void SetPageOrientation(PageOrientation orientation);

private:
    void Changed() {
        mIsModified = true;
        mKeyNeedsRecalc = true;
    }

    PageOrientation mPageOrientation = 0;
    Coord mScaling = 1.0f;
    CoordRect mUnadjustedPaperRect{CoordPoint(-36.0f, -36.0f), CoordSize(612.0f, 792.0f)};
    CoordSize mPrintableDimensions{540.0f, 720.0f};
    CommonPrintDataModKey mCommonDataModKey;
    bool mKeyNeedsRecalc = false;
    bool mIsModified = false;
};

}  // namespace Quarn
