#pragma once
// The printed pages of one window: the layout turned into a table of parts, the page
// geometry, the walk over the records to print (the found set, the current record or one
// blank record), and the composer that places parts page by page inside a cancellable
// task. The result is left as stored page part records of the window's preview pages,
// from which the renderer draws each page; the composer's position can be saved in the
// file and composition resumed from it. Engine thread only.

#include <cstdint>
#include <memory>

#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"
#include "QXUserModel/Windows/QXWindowPreview.h"
#include "Support/Numbers/Coordinate.h"
#include "Support/Numbers/DateTime.h"

namespace Quarn {

class DBCursor;
class DrawContext;
class QXPrintPageRenderer;
class QXWindowModel;
class SwapIStream;
class SwapOStream;

// One placed part of a page, as the renderer reads it back; stored as TPagePartRec.
struct PagePartRecord {
    // Beyond this a coordinate is no page's.
    static constexpr float kMaxCoordinate = 1.0e6f;
    int16_t mPartIndex = -1;
    HBSerialKey<9> mRecordKey{std::in_place, 0};
    long long mRowOffset = 0;
    HBKey<HBAbstractKey::kMaxLength> mBinPath{std::in_place, 0};
    Coord mY, mOffset, mFooterGap;
    int32_t mPageNumber = 0;
    long long mRecordNumber = 0;
    int16_t mMaxSlot = 0;
    CoordRect mRect;
    bool mShrinks = false;
    Coord mBandTop, mBandBottom, mBandOverlap;

    void Pack(TPagePartRec& out) const;
    // False when the stored bytes are not a record this build can use: not marked as
    // stored, keys that are not whole keys of their sizes, or coordinates no page has.
    bool Unpack(const TPagePartRec& in);
};

class QXDocPrintJob {
public:
    // Part-table entry bits.
    enum : uint8_t {
        kBreakBefore = 0x01,
        kBreakEvery = 0x02,
        kLatch = 0x04,
        kMaySplit = 0x08,
        kShrinks = 0x10,
        kDiscardRest = 0x20,
    };
    // Slots -3 (header) to 50 (the deepest sub-summary) in each of the two sets.
    static constexpr int kMinSlot = -3, kMaxSlot = 50, kSlots = kMaxSlot - kMinSlot + 1;
    // The window's preview flags the job drives.
    enum : uint8_t { kPreviewAllDone = 0x1, kPreviewStateSaved = 0x2, kPreviewFailed = 0x4, kPreviewFresh = 0x8 };
    enum : int { kTaskID = 304, kErrorBodyTooShort = 601, kErrorColumnsTooTall = 602, kCancelled = 1 };
    // Coordinates a saved state may hold: beyond them a state is no page's.
    static constexpr float kMaxStateCoord = 32767.0f;

    struct TPartEntry {
        int16_t mPartIndex = -1;
        Coord mTop, mBottom;
        uint8_t mFlags = 0;
        int16_t mBreakEvery = 0;
        int16_t mBreakCount = 0;
        Coord Height() const { return mBottom - mTop; }
    };
    struct TNextPRec {
        HBSerialKey<9> mNextRecKey{std::in_place, 0};
        int16_t mNextPart = 0;
        int32_t mPartOption = 0;
        Coord mPartSize, mPartOffset, mPageOverlap;
        int16_t mAscendedTo = 0;
        int16_t mLastIndentCount = 0;
        bool mPagesDone = false, mBodiesDone = false, mSubPart = false;
        void Reset();
    };

    class NextPagePrinter;

    QXDocPrintJob(QXWindowModel& window, QXPrintPageRenderer* renderer);
    ~QXDocPrintJob();
    QXDocPrintJob(const QXDocPrintJob&) = delete;
    QXDocPrintJob& operator=(const QXDocPrintJob&) = delete;

    // Composes every page for the page rectangle; the result in mError and the renderer.
    void LayoutPages(const CoordRect& rect, int unused);
    DBError Initiate();
    void InitiatePreview();
    void BuildTable();
    void SetupPageVars(unsigned long mode);
    DBError CheckLayout(unsigned long mode);
    void DoPreview();
    // Writes (write) or reads the composer's position in the file; a state that does not
    // read whole, or holds values no page could have, fails with the stream's error.
    DBError SetPreviewState(bool write);
    // The state as bytes, and read back from bytes (what SetPreviewState stores).
    void WriteState(SwapOStream& stream) const;
    DBError ReadState(SwapIStream& stream);
    bool GetFirstRecord();
    bool GetNextRecord();
    static void SetDrawParams(long& params, unsigned short type);
    void ExitPrintJob();

    TPartEntry& Entry(int slot, int set);
    QXWindowModel& GetWindow() const { return mWindow; }
    DBCursor& GetCursor() const { return *mCursor; }
    // The number of sort fields of a sorted found set, else 0.
    int SortLevels() const;

    QXPrintPageRenderer* mRenderer;
    DBError mError;
    uint16_t mPrintType = 1;
    long long mRecordNumber = 0;
    std::unique_ptr<DBCursor> mCursor;
    CoordRect mPageRect;
    QXWindowModel& mWindow;
    DateTime mPrintTime;
    int32_t mSavedMode;
    uint32_t mFirstPage = 1;
    uint32_t mLastPage = 9999;
    int16_t mMaxSlot = 0;
    std::unique_ptr<TPartEntry[]> mPartTable;
    Coord mBodyTop, mBodyBottom;
    CoordRect mBelowHeaderRect, mBodyRect;
    int16_t mPartCount = 0;
    TNextPRec mNextPRec;
    bool mLatched = false;
    bool mBrokeBefore = false;
    uint32_t mPageNumber = 1;
    int32_t mRestartBase = 0;
    int32_t mStoreRecords = 1;
    Coord mY;
    long mDrawParams = 0;
    // The window's printed page number: what the page-number calculation reports.
    int32_t mPrintedPageNumber = 1;
    // Pages composed in one DoPreview call before it pauses; 0 follows the window's
    // requested page. Tests set it to pause and resume.
    uint32_t mPagesPerCall = 0;
    // The window's requested page (99999999: all of them).
    int32_t mRequestedPage = 99999999;

private:
    TPartEntry mOutside;  // stands for a slot outside the table: an empty part
};

}  // namespace Quarn
