/*
 * Composes a page by walking the parts in order and turning each into a stored record.
 * PrintNextPage puts down the header, then loops: FitNextPart measures the part named in the job's
 * mNextPRec and settles whether it fits, splits or ends the page, PageBreak is asked before and
 * after, ImageWhole or ImageSubPart places it, and FindNextPart names the next. ImagePart does the
 * measuring and storing for all of them. J.mY is the running vertical position, mPageFull ends the
 * loop, and J.mError stops the work. Whatever did not fit stays in mNextPRec, where the next page
 * picks it up.
 */
#include "Mobile/QXClient-iPhone/Classes/Printing/NextPagePrinter.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "DBEngine/Cursors/DBCursor.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "QXUserModel/Windows/QXWindowPreview.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/DrawContext.h"
#include "Mobile/QXClient-iPhone/Classes/Printing/QXPrintController.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXUserModel/Windows/QXFileUser.h"
#include "QXUserModel/Windows/QXWindowModel.h"

namespace Quarn {

namespace {
CoordRect Rect(float x, float y, float w, float h) { return CoordRect(CoordPoint(x, y), CoordSize(w, h)); }
Coord Max(Coord a, Coord b) { return a < b ? b : a; }
}  // namespace

using Printer = QXDocPrintJob::NextPagePrinter;

Printer::NextPagePrinter(QXDocPrintJob& job)
    : mJob(job), mLastRow(DBRow::MakeKey(KUnknown), 0), mBodyHeight(job.mBodyBottom - job.mBodyTop) {}

bool Printer::Columns() const { return (mJob.mWindow.GetLayout().GetLayoutDef().mFlags & 0x400) != 0; }
// The 0x100 flag counts only together with 0x400; columns without it run across first.
bool Printer::DownFirst() const { return Columns() && (mJob.mWindow.GetLayout().GetLayoutDef().mFlags & 0x100); }
int Printer::ColumnCount() const { return mJob.mWindow.GetLayout().GetLayoutDef().mColumnCount; }

// Needed once the records have run out: the trailing parts that follow are stored with the
// cursor's row, so it has to be a real one.
void Printer::BackOntoLastRecord() {
    DBCursor& cursor = *mJob.mCursor;
    if (cursor.IsValidRowKey()) return;
    cursor.Set(DBRow::MakeKey(KEnd));
    cursor.GetPrev();
}

void Printer::PrintNextPage() {
    QXDocPrintJob& J = mJob;
    TNextPRec& n = J.mNextPRec;
    // Page 1 takes its header and footer from set 1 of the part table, later pages from set 0.
    if (J.mPageNumber == 1) mTableSet = 1;
    DataAccessFilter filter(J.mWindow, true);
    // The page's scratch target: a recording surface measured without hinted metrics, as
    // print and PDF surfaces are, so that measured heights are the drawn ones.
    const cairo_rectangle_t extents{0, 0, double(std::lround(J.mPageRect.Width().mValue)),
                                    double(std::lround(J.mPageRect.Height().mValue))};
    cairo_surface_t* surface = cairo_recording_surface_create(CAIRO_CONTENT_COLOR, &extents);
    cairo_t* cr = cairo_create(surface);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_set_font_options(cr, options);
    cairo_font_options_destroy(options);
    {
        const long params = DrawContextBase::GetInitialDrawParams(J.mWindow) | long(kDrawPrinting);
        DrawContext dc(params, J.mWindow, *J.mCursor, cr, J.mPageRect);
        dc.mPrintTime = J.mPrintTime;
        PrintHeader(dc);
        dc.SetPage(J.mBodyRect.Top(), J.mBodyRect.Bottom(), n.mPageOverlap);
        // With mSubPart set, the last page ended inside a part whose size and offset are already
        // known, so it is continued without being fitted again.
        if (!n.mSubPart) FitNextPart(dc);
        if (J.mError.mErrorCode == 0) {
            do {
                if (!n.mSubPart) {
                    // A break before the part leaves it unplaced and still named in mNextPRec, so
                    // FindNextPart must not run. FitNextPart does run again, because with
                    // down-first columns it can turn the break into a move to the next column.
                    J.mBrokeBefore = PageBreak(true);
                    if (!J.mBrokeBefore) {
                        ImageWhole(dc);
                        PageBreak(false);
                    }
                } else {
                    ImageSubPart(dc);
                    PageBreak(false);
                }
                if (J.mError.mErrorCode != 0) break;
                if (!n.mSubPart) {
                    do {
                        if (!J.mBrokeBefore) FindNextPart();
                        FitNextPart(dc);
                    } while (J.mError.mErrorCode == 0 && !n.mPagesDone && n.mPartSize == Coord::kZero);
                }
            } while (J.mError.mErrorCode == 0 && !n.mPagesDone && !mPageFull && !J.mBrokeBefore);
            dc.SetPage(Coord::kZero, Coord::kZero, Coord::kZero);
            if (J.mError.mErrorCode == 0) PrintFooter(dc);
        }
    }
    // The drawing context went with the block above, before the cairo context it was given.
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    if (J.mError.mErrorCode != 0) return;
    if (J.Entry(0, mTableSet).mFlags & kLatch) J.mLatched = true;
    const QXLayout::LayoutDef& def = J.mWindow.GetLayout().GetLayoutDef();
    if ((def.mFlags & 0x40) && (def.mFlags & 0x80)) {
        // Facing pages: the wider margin goes to the inside of the next page.
        PageFormatCommon format;
        QXPrintController::PageFormatForWindow(J.mWindow, format);
        const CoordRect P = format.GetAdjustedPaperRect();
        // The right edge of the margins' rectangle is the right margin itself. With margins 36 and
        // 54 on paper from 0 to 612, the page after an even one runs from 36 to 558, and the page
        // after an odd one from 54 to 576.
        const float l = def.mFixedMargins.Left().mValue, r = l + def.mFixedMargins.Width().mValue;
        float x, right;
        if (J.mPageNumber % 2 == 0) {
            x = P.Left().mValue + l;
            right = P.Left().mValue + P.Width().mValue - r;
        } else {
            x = P.Left().mValue + r;
            right = P.Left().mValue + P.Width().mValue - l;
        }
        J.mPageRect = Rect(x, J.mPageRect.Top().mValue, right - x, J.mPageRect.Height().mValue);
    }
}

void Printer::PrintHeader(DrawContext& dc) {
    QXDocPrintJob& J = mJob;
    if (J.mError.mErrorCode == 0) {
        J.mY = J.mPageRect.Top();
        ImagePart(dc, -3, mTableSet, Coord::kZero, 0, J.mPageRect, true, mHeaderHeight, Coord::kZero);
        J.mY += mHeaderHeight;
        // Down-first columns count from 1 at once; across-first ones stay at 0 until ImageWhole
        // steps to the first body.
        if (DownFirst()) mColumn = 1;
    }
    if (J.Entry(-3, mTableSet).mFlags & kLatch) J.mLatched = true;
}

void Printer::PrintFooter(DrawContext& dc) {
    QXDocPrintJob& J = mJob;
    Coord gap;
    if (J.mPageRect.Bottom() == J.mBodyBottom) {
        // No footer space: the footer's record spans from the last content to the bottom.
        gap = Coord(-J.mY.mValue);
        TPartEntry& footer = J.Entry(0, mTableSet);
        footer.mTop = J.mY;
        footer.mBottom = J.mPageRect.Bottom();
    } else {
        gap = J.mBodyBottom - J.mY;
        J.mY = J.mBodyBottom;
    }
    // FindNextPart may already have moved the cursor to a record of the next page, so the footer
    // is imaged on the row of the last stored part and the cursor is then put back.
    const DBRow saved = J.mCursor->GetRow();
    J.mCursor->Set(mLastRow);
    Coord height;
    ImagePart(dc, 0, mTableSet, Coord::kZero, 0, J.mPageRect, true, height, gap);
    J.mCursor->Set(saved);
}

// Slot -2 is the body, -1 the grand part and 1 to mMaxSlot the sub-summaries; set 1 leads the
// bodies and set 0 trails them. With mMaxSlot 3 and mAscendedTo 2, a body is followed by trailing
// 3 and 2, leading 2 and 3, then the next body.
void Printer::FindNextPart() {
    QXDocPrintJob& J = mJob;
    TNextPRec& n = J.mNextPRec;
    const bool sorted = J.SortLevels() > 0 && J.mPrintType == 1;
    const int slot = n.mNextPart, set = n.mPartOption;
    const int16_t deepest = int16_t(std::min<int>(J.mMaxSlot, kMaxSlot));
    bool grand = false;
    if (slot == -2) {
        n.mBodiesDone = !J.GetNextRecord();
        if (!sorted) {
            if (!n.mBodiesDone) {
                J.mRecordNumber += 1;
                return;
            }
            grand = true;
        } else if (!n.mBodiesDone) {
            if (J.mMaxSlot < n.mAscendedTo) {
                J.mRecordNumber += 1;
                return;
            }
            n.mNextPart = deepest;
            n.mPartOption = 0;
            return;
        } else {
            // After the last record every level closes, so the trailing parts run all the way down
            // to slot 1 before the grand one.
            n.mAscendedTo = 1;
            if (J.mMaxSlot < 1) {
                grand = true;
            } else {
                n.mNextPart = deepest;
                n.mPartOption = 0;
                BackOntoLastRecord();
                return;
            }
        }
    } else if (slot == -1 && set == 0) {
        // The trailing grand part was the last of all. FitNextPart returns at once on mPagesDone,
        // which also ends both loops in PrintNextPage.
        mPageFull = true;
        n.mPagesDone = true;
        return;
    } else if (slot == -1 && set == 1) {
        if (sorted) {
            n.mNextPart = 1;
            n.mPartOption = 1;
            n.mAscendedTo = 1;
        } else {
            n.mNextPart = -2;
            n.mPartOption = 0;
        }
        return;
    } else if (set == 0) {
        if (n.mAscendedTo < slot) {
            n.mNextPart = int16_t(slot - 1);
            return;
        }
        if (!n.mBodiesDone) {
            n.mNextPart = n.mAscendedTo;
            n.mPartOption = 1;
            // The record is counted and the cursor stepped only after the trailing parts, which
            // belong to the group that just ended; the leading parts then see the new group's
            // record.
            J.mRecordNumber += 1;
            J.mCursor->GetNext();
            return;
        }
        grand = true;
    } else {
        if (slot < J.mMaxSlot) {
            n.mNextPart = int16_t(slot + 1);
        } else {
            n.mNextPart = -2;
            n.mPartOption = 0;
        }
        return;
    }
    if (grand) {
        n.mNextPart = -1;
        n.mPartOption = 0;
        BackOntoLastRecord();
        // A page end asked for after the last body is dropped here, so the grand part can follow
        // on the same page; FitNextPart checks the room afresh.
        mPageFull = false;
    }
}

void Printer::FitNextPart(DrawContext& dc) {
    QXDocPrintJob& J = mJob;
    TNextPRec& n = J.mNextPRec;
    if (J.mError.mErrorCode != 0 || n.mPagesDone) return;
    const short slot = n.mNextPart;
    const int set = n.mPartOption;
    const TPartEntry e = Current();
    const bool keepWhole = !(e.mFlags & kMaySplit), discard = (e.mFlags & kDiscardRest) != 0;
    if (Columns() && discard && J.mY > J.mBodyBottom) mPageFull = true;
    if (AcrossFirst() && slot != -2) {
        // A part other than a body closes an unfinished row of bodies: it starts below the tallest
        // one and takes the full width.
        J.mY = Max(J.mY, mRowBottom);
        mColumn = 0;
        mRowBottom = Coord::kZero;
    }
    n.mPartSize = e.Height();
    if (e.mFlags & kShrinks)
        ImagePart(dc, slot, set, Coord::kZero, 0, J.mBelowHeaderRect, false, n.mPartSize, Coord::kZero);
    const bool atTop = J.mY == J.mBodyTop;
    // A part that may split but meets no room at all would leave an empty piece here: it
    // moves to the next page as one that may not.
    const bool noRoom = !(J.mY < J.mBodyBottom);
    // A part at the top of the body is never pushed on, since the next page would have no more
    // room for it and the pages would not end.
    if (!atTop && J.mY + n.mPartSize > J.mBodyBottom && (keepWhole || noRoom || (DownFirst() && !discard)))
        mPageFull = true;
    // A part taller than the whole body is split even when it may not be; if the page is full too,
    // its first piece opens the next page. Outside columns, with a body from 72 to 672, a
    // splittable part of 250 at 500 leaves 172 here and 78 for the next page.
    if (n.mPartSize > mBodyHeight || (!mPageFull && !keepWhole && J.mY + n.mPartSize > J.mBodyBottom)) {
        n.mSubPart = true;
        n.mPartOffset = Coord::kZero;
        if (J.mPageNumber == 1 && mBodyHeight < Coord(18.0f)) {
            n.mSubPart = false;
            mPageFull = true;
        } else if (Columns() && discard) {
            n.mSubPart = false;
        }
    }
    // The last leading part stays with its first body.
    if (!atTop && !mPageFull && set == 1 && slot == J.mMaxSlot &&
        J.mY + n.mPartSize + J.Entry(-2, 0).Height() > J.mBodyBottom) {
        if (e.mFlags & kShrinks) {
            Coord body;
            ImagePart(dc, -2, 0, Coord::kZero, 0, J.mBelowHeaderRect, false, body, Coord::kZero);
            if (J.mY + n.mPartSize + body > J.mBodyBottom) mPageFull = true;
        } else {
            mPageFull = true;
        }
    }
    // A full column is not a full page until the last one: with 3 columns, the first two times
    // only move to the top of the next column. Clearing mBrokeBefore keeps PrintNextPage looping.
    if (DownFirst() && mPageFull && mColumn < ColumnCount()) {
        mPageFull = false;
        mColumn = int16_t(mColumn + 1);
        J.mBrokeBefore = false;
        J.mY = J.mPageRect.Top() + mHeaderHeight;
    }
}

bool Printer::PageBreak(bool before) {
    QXDocPrintJob& J = mJob;
    TNextPRec& n = J.mNextPRec;
    TPartEntry& e = Current();
    // A part without height is not placed, so it neither breaks the page nor counts towards a
    // break.
    if (!(n.mPartSize > Coord::kZero)) return false;
    bool result = false;
    if (!mPageFull) {
        if (!before) {
            if (e.mFlags & kBreakEvery) {
                // The count stands at 1 after a reset. With mBreakEvery 3 it goes to 2 and 3 after
                // the first two parts, and the third ends the page. Values below 2 break after
                // each part.
                if (e.mBreakEvery < 2 || e.mBreakEvery <= e.mBreakCount) {
                    ResetCurrentNR();
                    mPageFull = true;
                } else {
                    e.mBreakCount = int16_t(e.mBreakCount + 1);
                }
            }
        } else if (!J.mBrokeBefore && J.mY != J.mBodyTop && (e.mFlags & kBreakBefore)) {
            result = true;
            mPageFull = true;
        }
        if (!J.mLatched) J.mLatched = (e.mFlags & kLatch) ? mPageFull : false;
    }
    if (!J.mLatched && (e.mFlags & kLatch) && !before && !n.mSubPart) J.mLatched = true;
    return result;
}

// All entries restart, not just the current one. PageBreak comes here only for a counted break;
// when a page ends for want of room, the counts run on.
void Printer::ResetCurrentNR() {
    for (int set = 0; set < 2; ++set)
        for (int slot = kMinSlot; slot <= kMaxSlot; ++slot) {
            TPartEntry& e = mJob.Entry(slot, set);
            e.mBreakCount = ((e.mFlags & kBreakEvery) && e.mBreakEvery >= 1) ? 1 : 0;
        }
}

void Printer::ImageWhole(DrawContext& dc) {
    QXDocPrintJob& J = mJob;
    TNextPRec& n = J.mNextPRec;
    const bool acrossBody = AcrossFirst() && n.mNextPart == -2;
    if (acrossBody) mColumn = int16_t(mColumn + 1);
    Coord height;
    ImagePart(dc, n.mNextPart, n.mPartOption, Coord::kZero, mColumn, J.mBelowHeaderRect, true, height, Coord::kZero);
    J.mY += n.mPartSize;
    // Bodies of a row share one top, and mRowBottom keeps the lowest end. Three columns at 100
    // with heights 50, 70 and 60 end at 150, 170 and 160, so the next row starts at 170.
    if (acrossBody) {
        if (mColumn == ColumnCount()) {
            J.mY = Max(J.mY, mRowBottom);
            mColumn = 0;
            mRowBottom = Coord::kZero;
        } else {
            // The next body goes beside this one.
            mRowBottom = Max(mRowBottom, J.mY);
            J.mY -= n.mPartSize;
        }
    }
}

void Printer::ImageSubPart(DrawContext& dc) {
    QXDocPrintJob& J = mJob;
    TNextPRec& n = J.mNextPRec;
    const uint8_t flags = Current().mFlags;
    Coord height;
    ImagePart(dc, n.mNextPart, n.mPartOption, n.mPartOffset, 0, J.mBodyRect, true, height, Coord::kZero);
    const Coord rest = n.mPartSize - n.mPartOffset;
    Coord room = J.mBodyBottom - J.mY;
    if (J.mY + rest <= J.mBodyBottom || (J.mY == J.mBodyTop && !(room > Coord::kZero))) {
        // The rest fits (or no body area exists at all, and it goes here whole).
        J.mY += rest;
        n.mSubPart = false;
        n.mPageOverlap = Coord::kZero;
    } else {
        // The overlap is imaged again on the next page: with room 172 and overlap 12, the offset
        // grows by 160. It has to grow each time, or the same piece would come back on every page.
        n.mPageOverlap = dc.mPageBreakRoom;
        Coord advance = room - n.mPageOverlap;
        // An overlap that would keep the part where it is is not carried.
        if (!(advance > Coord::kZero)) {
            n.mPageOverlap = Coord::kZero;
            advance = room;
        }
        n.mPartOffset += advance;
        J.mY = J.mBodyBottom;
        mPageFull = true;
    }
    if (flags & kDiscardRest) n.mSubPart = false;
}

void Printer::ImagePart(DrawContext& dc, short slot, int set, Coord offset, short column, const CoordRect& area,
                        bool store, Coord& height, Coord footerGap) {
    QXDocPrintJob& J = mJob;
    const TPartEntry e = J.Entry(slot, set);
    dc.mSlideMgr.Reset();
    // A whole part was already measured by FitNextPart, so storing it draws nothing; only
    // measuring calls and split pieces draw.
    const bool draw = !store || J.mNextPRec.mSubPart;
    height = e.mBottom - (offset + e.mTop);
    // Pages before mFirstPage are still composed and measured, though not stored, so that later
    // pages break in the right places.
    if (e.mBottom > e.mTop && (J.mPageNumber >= J.mFirstPage || draw)) {
        CoordRect rect = area;
        if (column >= 1) {
            const float width = J.mWindow.GetLayout().GetLayoutDef().mColumnWidth.mValue;
            // With columns 200 wide from 36, column 3 starts at 436; if the page ends at 576 it is
            // cut to 140.
            const float x = rect.Left().mValue + float(column - 1) * width;
            rect = Rect(x, rect.Top().mValue, std::min(x + width, J.mPageRect.Right().mValue) - x, rect.Height().mValue);
        }
        if (draw) {
            dc.mDrawParams &= ~DrawParams(kDrawRememberShrinkage | kDrawApplySliding);
            if (J.mNextPRec.mSubPart || (J.mPrintType < 3 && (e.mFlags & kShrinks))) {
                dc.mDrawParams |= kDrawRememberShrinkage;
                // Taking the offset off moves the part up so that the piece due now lands at mY:
                // offset 160 at 72 draws from -88.
                dc.DrawPart(e.mPartIndex, Coord::kZero, J.mY - offset, J.mPageRect, 1);
                dc.mDrawParams &= ~DrawParams(kDrawRememberShrinkage);
                dc.mDrawParams |= kDrawApplySliding;
            }
        }
        if (store && J.mPageNumber >= J.mFirstPage && J.mStoreRecords == 1)
            BuildPagePartRec(slot, set, rect, offset, footerGap, dc);
        if ((e.mFlags & kShrinks) && slot != 0 && slot != -3) height = e.Height() - dc.GetPartShrinkage();
    }
    // Measuring must not change this row, because the measured part may end up on the next page
    // while the footer still needs the last one placed here.
    if (store) mLastRow = J.mCursor->GetRow();
}

void Printer::BuildPagePartRec(short slot, int set, const CoordRect& area, Coord offset, Coord footerGap,
                               DrawContext& dc) {
    QXDocPrintJob& J = mJob;
    const TPartEntry& e = J.Entry(slot, set);
    DBCursor& cursor = *J.mCursor;
    PagePartRecord rec;
    rec.mPartIndex = e.mPartIndex;
    // The path is read below, so a row without one gets this call first; if it still has none,
    // KBegin is stored.
    if (J.SortLevels() > 0 && cursor.IsValidRowKey() && !cursor.GetRow().mPath.HasPath()) cursor.Offset(0);
    rec.mRecordKey = cursor.GetRowKey();
    rec.mRowOffset = cursor.IsValidRowKey() ? cursor.GetRowOffset() : 0;
    if (cursor.GetRow().mPath.HasPath())
        rec.mBinPath = cursor.GetRow().mPath.GetBinPath();
    else
        rec.mBinPath = KBegin;
    rec.mY = J.mY;
    rec.mOffset = offset;
    rec.mFooterGap = footerGap;
    rec.mPageNumber = J.mWindow.GetPreviewPageIndex();
    rec.mRecordNumber = J.mRecordNumber;
    rec.mMaxSlot = J.mMaxSlot;
    rec.mRect = area;
    rec.mShrinks = (e.mFlags & kShrinks) != 0;
    rec.mBandTop = dc.mPageTop;
    rec.mBandBottom = dc.mPageBreakLine;
    rec.mBandOverlap = dc.mPageBottom - dc.mPageTop;
    // Raised before storing, as the new count is the record's key in the page's node.
    J.mPartCount = int16_t(J.mPartCount + 1);
    TPagePartRec stored;
    rec.Pack(stored);
    if (mPageAnchored) {
        if (!mPageNode.Put(HBInt16Key(uint16_t(J.mPartCount)), stored.mBytes, TPagePartRec::kSize))
            J.mError = DBError(DBError::kFileIOError);
        return;
    }
    // The first part makes the page's node and counts the page.
    const DBError error = J.mWindow.Preview_PutPage(int32_t(J.mPageNumber), J.mPartCount, stored);
    if (error.mErrorCode != 0) {
        J.mError = error;
        return;
    }
    HBPosition root;
    // Failing to anchor is no error: the part is already stored, and the next one goes through
    // Preview_PutPage and tries again.
    if (!J.mWindow.GetFileUser().AnchorAtCacheRoot(root)) return;
    HBKey<HBAbstractKey::kMaxLength> path{std::in_place, 0};
    path.Concat(KPages, HBInt32Key(J.mWindow.GetWindowID()));
    path.Append(HBInt32Key(uint32_t(J.mPageNumber)));
    mPageAnchored = mPageNode.GetAnchor(root, path);
    root.Disassociate();
}

}  // namespace Quarn
