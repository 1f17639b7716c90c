#pragma once
// The composer of one printed page: the header, then as many parts as fit (grand and
// sub-summaries around the bodies, record after record), parts split across pages where
// they may be, columns, and the footer, each placed part stored as a page part record.
// Nothing visible is drawn: drawing here only measures how much parts shrink. One lives
// for one page; the job carries the position from page to page.

#include "DBEngine/Sets/DBRowSet.h"
#include "HBAM/Positions/HBPosition.h"
#include "Mobile/QXClient-iPhone/Classes/Printing/QXDocPrintJob.h"

namespace Quarn {

class QXDocPrintJob::NextPagePrinter {
public:
    explicit NextPagePrinter(QXDocPrintJob& job);

    void PrintNextPage();
    void PrintHeader(DrawContext& dc);
    void PrintFooter(DrawContext& dc);
    void FindNextPart();
    void FitNextPart(DrawContext& dc);
    bool PageBreak(bool before);
    void ResetCurrentNR();
    void ImageWhole(DrawContext& dc);
    void ImageSubPart(DrawContext& dc);
    void ImagePart(DrawContext& dc, short slot, int set, Coord offset, short column, const CoordRect& area, bool store,
                   Coord& height, Coord footerGap);
    void BuildPagePartRec(short slot, int set, const CoordRect& area, Coord offset, Coord footerGap, DrawContext& dc);

private:
    TPartEntry& Current() { return mJob.Entry(mJob.mNextPRec.mNextPart, mJob.mNextPRec.mPartOption); }
    bool Columns() const;
    bool DownFirst() const;
    bool AcrossFirst() const { return Columns() && !DownFirst(); }
    int ColumnCount() const;
    // The cursor stands on a record; else it goes to the last one.
    void BackOntoLastRecord();

    QXDocPrintJob& mJob;
    // The page's node in the stored pages, anchored after its first part: the others are
    // put there without a walk down from the root each.
    HBPosition mPageNode;
    bool mPageAnchored = false;
    DBRow mLastRow;
    int32_t mTableSet = 0;
    int16_t mColumn = 0;
    Coord mRowBottom;
    Coord mHeaderHeight;
    Coord mBodyHeight;
    bool mPageFull = false;
};

}  // namespace Quarn
