/*
 * Drives the composing of a window's pages and turns its results into bytes: a fixed-offset record
 * for a placed part, and a stream holding the composer's position. LayoutPages runs Initiate,
 * which prepares the part table, checks the geometry and starts the record walk, then DoPreview,
 * which hands page after page to NextPagePrinter. The window's preview flags carry control between
 * calls: fresh, state saved, failed, all done. The steps share the part table, the body geometry,
 * the cursor and mNextPRec, so Initiate has to succeed before DoPreview runs. GetNextRecord
 * reports ended groups in the slot numbers BuildTable gives to sub-summaries.
 */
#include "Mobile/QXClient-iPhone/Classes/Printing/QXDocPrintJob.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "DBEngine/Sets/DBSortSpec.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "Mobile/QXClient-iPhone/Classes/Printing/NextPagePrinter.h"
#include "Mobile/QXClient-iPhone/Classes/Printing/QXPrintController.h"
#include "Mobile/QXClient-iPhone/Classes/Printing/QXPrintPageRenderer.h"
#include "QXLayout/Layouts/LayoutParts.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXUserModel/Windows/QXSession.h"
#include "QXUserModel/Windows/QXWindowModel.h"
#include "Support/Runtime/BlobProxy.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Runtime/Task.h"

namespace Quarn {

// ---- the stored record ----

namespace {
// Copies the raw bytes of the value, so no offset has to be aligned for its type. The size comes
// from T: changing a member's type changes how many bytes it takes in the record, and Pack, Unpack
// and the neighbouring offsets must follow.
template <class T>
void PutAt(unsigned char* bytes, size_t offset, const T& value) {
    std::memcpy(bytes + offset, &value, sizeof value);
}
template <class T>
void GetAt(const unsigned char* bytes, size_t offset, T& value) {
    std::memcpy(&value, bytes + offset, sizeof value);
}
void PutCoord(unsigned char* bytes, size_t offset, Coord c) { PutAt(bytes, offset, c.mValue); }
Coord GetCoord(const unsigned char* bytes, size_t offset) {
    float f = 0;
    GetAt(bytes, offset, f);
    return Coord(f);
}
}  // namespace

// Each offset here is repeated in Unpack, and the two must change together. The widest values just
// fit their gaps: the record key takes 1 length byte plus up to 9 (4 to 13), and the bin path 1
// plus up to 255 (24 to 279), ending right before mY at 280.
void PagePartRecord::Pack(TPagePartRec& out) const {
    unsigned char* b = out.mBytes;
    // Clears the gaps between members and the unused tail of short keys, so the stored bytes do
    // not carry leftovers of the buffer.
    std::memset(b, 0, TPagePartRec::kSize);
    b[0] = TPagePartRec::kStoredMark;
    PutAt(b, 2, mPartIndex);
    // Byte 0 of a key is its length, hence the 1 added. The cap of 10 keeps the copy short of the
    // row offset at 16.
    std::memcpy(b + 4, mRecordKey.Bytes(), std::min<size_t>(10, 1 + mRecordKey.Length()));
    PutAt(b, 16, mRowOffset);
    std::memcpy(b + 24, mBinPath.Bytes(), 1 + mBinPath.Length());
    PutCoord(b, 280, mY);
    PutCoord(b, 284, mOffset);
    PutCoord(b, 288, mFooterGap);
    PutAt(b, 292, mPageNumber);
    PutAt(b, 296, mRecordNumber);
    PutAt(b, 304, mMaxSlot);
    PutCoord(b, 308, mRect.Left());
    PutCoord(b, 312, mRect.Top());
    PutCoord(b, 316, mRect.Width());
    PutCoord(b, 320, mRect.Height());
    b[324] = mShrinks ? 1 : 0;
    PutCoord(b, 328, mBandTop);
    PutCoord(b, 332, mBandBottom);
    PutCoord(b, 336, mBandOverlap);
}

// Mark and keys are tested before any member changes, but the coordinates are tested after they
// are assigned. A caller that gets false has to drop the whole object, since it may already hold
// the refused values.
bool PagePartRecord::Unpack(const TPagePartRec& in) {
    const unsigned char* b = in.mBytes;
    if (b[0] != TPagePartRec::kStoredMark) return false;
    // A record id is at most 9 bytes, a bin path at most 255, each made of whole sub-keys.
    if (b[4] > 9 || !HBAbstractKey::IsValid(b + 4) || !HBAbstractKey::IsValid(b + 24)) return false;
    GetAt(b, 2, mPartIndex);
    mRecordKey = b + 4;
    GetAt(b, 16, mRowOffset);
    mBinPath = b + 24;
    mY = GetCoord(b, 280);
    mOffset = GetCoord(b, 284);
    mFooterGap = GetCoord(b, 288);
    GetAt(b, 292, mPageNumber);
    GetAt(b, 296, mRecordNumber);
    GetAt(b, 304, mMaxSlot);
    mRect = CoordRect(CoordPoint(GetCoord(b, 308), GetCoord(b, 312)), CoordSize(GetCoord(b, 316), GetCoord(b, 320)));
    mShrinks = b[324] != 0;
    mBandTop = GetCoord(b, 328);
    mBandBottom = GetCoord(b, 332);
    mBandOverlap = GetCoord(b, 336);
    // Coordinates no page has (not finite, or beyond any layout) would put the drawing
    // context's cairo target into an error for good.
    const float values[] = {mY.mValue, mOffset.mValue, mRect.Left().mValue, mRect.Top().mValue, mRect.Width().mValue,
                            mRect.Height().mValue, mBandTop.mValue, mBandBottom.mValue, mBandOverlap.mValue};
    // The finite test has to stand beside the limit: a NaN compares false with everything, so the
    // limit alone would let it through.
    for (float v : values)
        if (!std::isfinite(v) || std::fabs(v) > kMaxCoordinate) return false;
    return mRect.Width().mValue >= 0 && mRect.Height().mValue >= 0;
}

// ---- the job ----

void QXDocPrintJob::TNextPRec::Reset() {
    mNextRecKey = DBRow::MakeKey(KNull);
    mNextPart = 0;
    mPartOption = 0;
    mPartSize = Coord::kZero;
    mPartOffset = Coord::kZero;
    mAscendedTo = 0;
    mPagesDone = mBodiesDone = mSubPart = false;
}

namespace {
CoordRect Rect(float x, float y, float w, float h) { return CoordRect(CoordPoint(x, y), CoordSize(w, h)); }

// A set can count as sorted and still have its rows in unsorted order; both must hold before sort
// levels and sub-summaries are used. A null set gives false.
bool IsSortedSet(const DBRowSet* set) { return set && set->IsSorted() && set->GetRowOrder() != DBRowSet::kUnsorted; }

// The window's id is part of the path, so two windows of one file keep separate saved positions.
HBKey<HBAbstractKey::kMaxLength> StatePath(const QXWindowModel& window) {
    HBKey<HBAbstractKey::kMaxLength> path{std::in_place, 0};
    path.Concat(KPages, HBInt32Key(window.GetWindowID()));
    path.Append(KTemp);
    return path;
}
}  // namespace

// The user mode is noted here and put back by Initiate, so a mode change made between the two is
// undone. The renderer may be null; a window without a record cursor leaves mCursor null, which
// Initiate reports.
QXDocPrintJob::QXDocPrintJob(QXWindowModel& window, QXPrintPageRenderer* renderer)
    : mRenderer(renderer), mWindow(window), mSavedMode(window.GetUserMode()),
      mPartTable(std::make_unique<TPartEntry[]>(2 * kSlots)) {
    if (DBCursor* cursor = window.GetRecordCursor()) mCursor = cursor->MakeCursor();
    mPrintTime.Now();
    mNextPRec.Reset();
}

// Defined here, where DBCursor is a complete type: the header only declares it, and the unique_ptr
// needs the full class to delete it.
QXDocPrintJob::~QXDocPrintJob() = default;

// Set 0 fills the first kSlots entries and set 1 the rest: slot 0 of set 1 is 54 + 0 + 3 = 57. A
// slot or set outside the table gets mOutside, emptied again on each such call, so writes to it do
// not last and two such references are the same object.
QXDocPrintJob::TPartEntry& QXDocPrintJob::Entry(int slot, int set) {
    if (slot < kMinSlot || slot > kMaxSlot || (set != 0 && set != 1)) {
        mOutside = TPartEntry();
        return mOutside;
    }
    return mPartTable[size_t(set * kSlots + slot - kMinSlot)];
}

int QXDocPrintJob::SortLevels() const {
    const DBRowSet* set = mCursor ? mCursor->GetRowSet().Get() : nullptr;
    return IsSortedSet(set) ? int(set->GetSortSpec().mVector.size()) : 0;
}

// The page is moved to origin 0,0 and only its size is kept. mError starts over with Initiate's
// result, so an error of an earlier run does not stop this one.
void QXDocPrintJob::LayoutPages(const CoordRect& rect, int) {
    if (mRenderer) mRenderer->delayPageLayoutErrorHandling.store(false);
    mPageRect = Rect(0, 0, rect.Width().mValue, rect.Height().mValue);
    mError = Initiate();
    if (mError.mErrorCode == 0) {
        DoPreview();
        // DoPreview takes a withdrawn summary permission as a cancel. It is granted again here, so
        // that one cancelled run does not cancel the next.
        mWindow.GetSession().SetSummaryPermission(true);
    }
    if (!mRenderer) return;
    mRenderer->SetPageLayoutError(mError);
    if (mError.mErrorCode != 0) {
        // While a print is under way the error is only marked as delayed, for the renderer to deal
        // with later; otherwise it is handled at once.
        if (QXPrintController::CurrentlyPrinting())
            mRenderer->delayPageLayoutErrorHandling.store(true);
        else
            mRenderer->HandlePrintError(mError);
    }
}

// The order matters: the general page (mode 2) is checked first and the first page (mode 1) last,
// because mode 1 also starts the walk and leaves the geometry that page 1 needs. Either failure
// sets kPreviewFailed, which keeps DoPreview's loop from running.
DBError QXDocPrintJob::Initiate() {
    // Taken anew so that the job follows the window's present records. If the window has no cursor
    // now, the one from the constructor stays in use; kRecordMissing comes only when there is
    // neither.
    if (DBCursor* cursor = mWindow.GetRecordCursor()) mCursor = cursor->MakeCursor();
    if (!mCursor) return DBError(DBError::kRecordMissing);
    DBError error;
    // Preview_Enter is called with the window in preview mode, and the noted mode is set again
    // right after it.
    mWindow.SetUserMode(QXWindowModel::kPreviewMode, true, true);
    mWindow.Preview_Enter();
    mWindow.SetUserMode(QXWindowModel::UserMode(mSavedMode), true, true);
    mWindow.SetPreviewFlags(uint8_t((mWindow.GetPreviewFlags() | kPreviewFresh) & ~kPreviewAllDone));
    InitiatePreview();
    mWindow.GetLayout().SetAutoresizeViewSize(CoordSize(mPageRect.Width(), Coord(-1.0f)));
    SetDrawParams(mDrawParams, mPrintType);
    const bool saved = (mWindow.GetPreviewFlags() & kPreviewStateSaved) != 0;
    if (!saved) {
        SetupPageVars(2);
        error = CheckLayout(2);
        if (error.mErrorCode != 0) {
            mWindow.SetPreviewFlags(uint8_t(mWindow.GetPreviewFlags() | kPreviewFailed));
            return error;
        }
    }
    SetupPageVars(1);
    error = CheckLayout(1);
    if (error.mErrorCode != 0)
        mWindow.SetPreviewFlags(uint8_t(mWindow.GetPreviewFlags() | kPreviewFailed));
    else
        mPrintTime.Now();
    return error;
}

void QXDocPrintJob::InitiatePreview() {
    // With a saved state the table is left alone, because ReadState brings back the whole table,
    // including the running break counts that a rebuild would start over.
    if (!(mWindow.GetPreviewFlags() & kPreviewStateSaved)) BuildTable();
    mRequestedPage = 99999999;
    mFirstPage = 1;
    mLastPage = 9999;
}

// Set 1 holds the leading and first-page parts, set 0 the others. Tops and bottoms are stacked
// over the parts that get an entry: a header of 50 and a body of 100 give 0 to 50 and 50 to 150.
// When two parts claim the same entry, the later one's position and flags replace the earlier
// one's.
void QXDocPrintJob::BuildTable() {
    mMaxSlot = 0;
    for (int i = 0; i < 2 * kSlots; ++i) mPartTable[size_t(i)] = TPartEntry();
    const LayoutPartListIter parts = mWindow.GetLayout().GetPartList();
    LayoutPartList* list = parts.GetList();
    if (!list) return;
    const DBRowSet* set = mCursor ? mCursor->GetRowSet().Get() : nullptr;
    const bool sorted = IsSortedSet(set);
    const int levels = sorted ? int(set->GetSortSpec().mVector.size()) : 0;
    const bool table = mWindow.GetViewStyle() == DataEntryView::kTableView;
    float offset = 0;
    for (short i = 0; i < list->GetPartCount(); ++i) {
        const LayoutPart& part = *list->GetPart(i);
        const uint16_t flags = part.mDef.mPartFlags;
        if (table && (flags & 0x800)) continue;
        int slot = -4, which = -1;
        switch (part.GetType()) {
            case LayoutPart::kLeadingFixed: slot = -3, which = 1; break;
            case LayoutPart::kHeader: slot = -3, which = 0; break;
            case LayoutPart::kLeadingGrandSummary: slot = -1, which = 1; break;
            case LayoutPart::kBody: slot = -2, which = 0; break;
            case LayoutPart::kTrailingGrandSummary: slot = -1, which = 0; break;
            case LayoutPart::kFooter: slot = 0, which = 0; break;
            case LayoutPart::kTrailingFixed: slot = 0, which = 1; break;
            case LayoutPart::kLeadingSubSummary:
            case LayoutPart::kTrailingSubSummary: {
                // Leaving the switch with which still -1 drops the part: a sub-summary has no
                // place without a sort, or when its break field is not among the sort fields.
                if (!sorted) break;
                HBKey<15> breakKey;
                part.GetBreakKey(breakKey);
                DBFieldSpec field;
                field.Set(breakKey);
                const int level = set->GetSortSpec().FindEntryLevel(field);
                if (level == 0) break;
                // Slots count against the levels: with three sort fields, level 3 gets slot 1 and
                // level 1 gets slot 3. GetNextRecord uses the same formula for mAscendedTo, so
                // both must change together.
                slot = levels - level + 1;
                if (slot <= kMaxSlot) which = part.GetType() == LayoutPart::kLeadingSubSummary ? 1 : 0;
                break;
            }
            default: break;
        }
        // Raised before the skip below, so a sub-summary deeper than kMaxSlot still counts here
        // although it has no entry; Entry then answers with an empty part for its slot. The other
        // part types have slots of 0 or less and cannot raise it.
        mMaxSlot = int16_t(std::max<int>(mMaxSlot, slot));
        if (which < 0) continue;
        TPartEntry& e = Entry(slot, which);
        e.mPartIndex = i;
        e.mTop = Coord(offset);
        e.mBottom = Coord(offset + float(std::max<int16_t>(part.mDef.mSize, 0)));
        uint8_t bits = 0;
        if (flags & 0x1) bits |= kBreakBefore;
        // A break before the part wins over a break every so many: with both bits set, only
        // kBreakBefore is kept. The running count starts at 1 when the stored interval is
        // positive, else at 0.
        if ((flags & 0x2) && !(flags & 0x1)) {
            bits |= kBreakEvery;
            e.mBreakEvery = part.mDef.mStoredValue;
            e.mBreakCount = part.mDef.mStoredValue > 0 ? 1 : 0;
        }
        if (flags & 0x4) bits |= kLatch;
        if (flags & 0x40) bits |= kMaySplit;
        if (flags & 0x80) bits |= kShrinks;
        if (flags & 0x100) bits |= kDiscardRest;
        e.mFlags = bits;
        offset = e.mBottom.mValue;
    }
    // The first page uses the header and footer when the layout has no first-page parts.
    if (Entry(-3, 1).mBottom == Coord::kZero) Entry(-3, 1) = Entry(-3, 0);
    // A zero bottom is how an entry without a part looks. The copies are made after the loop,
    // because a header or footer may come later in the part list than the first-page part.
    if (Entry(0, 1).mBottom == Coord::kZero) Entry(0, 1) = Entry(0, 0);
}

// Takes 1 or 2 from Initiate and the page number from DoPreview; anything but 1 means the header
// and footer of set 0. On a page 792 high with a header of 50 and a footer of 40, the body runs
// from 50 to 752, while mBelowHeaderRect reaches down to the page's end, 742 high.
void QXDocPrintJob::SetupPageVars(unsigned long mode) {
    const int s = mode == 1 ? 1 : 0;
    const float x = mPageRect.Left().mValue, y = mPageRect.Top().mValue;
    const float w = mPageRect.Width().mValue, h = mPageRect.Height().mValue;
    float bottom = y + h;
    const TPartEntry& footer = Entry(0, s);
    if (footer.mPartIndex >= 0) bottom -= footer.Height().mValue;
    mBodyBottom = Coord(bottom);
    const float H = Entry(-3, s).Height().mValue;
    mBelowHeaderRect = Rect(x, y + H, w, h - H);
    mBodyTop = Coord(y + H);
    mBodyRect = Rect(x, y + H, w, bottom - (y + H));
    mPartCount = 0;
    // Page 1 also restarts the record walk, so calling this with 1 in the middle of a job loses
    // the position. Part -1 with option 1 matches the slot and set that BuildTable gives the
    // leading grand summary.
    if (mode == 1) {
        GetFirstRecord();
        mNextPRec.mBodiesDone = mNextPRec.mPagesDone = mNextPRec.mSubPart = false;
        mLatched = false;
        mNextPRec.mNextPart = -1;
        mNextPRec.mPartOption = 1;
        mRecordNumber = 1;
    }
}

// Uses the body limits left by SetupPageVars, which must have run for the same mode. A page 792
// high with a header of 400 and a footer of 380 leaves 12 and fails in mode 2; in mode 1 the
// minimum is not asked, so a first page may have little or no room for a body.
DBError QXDocPrintJob::CheckLayout(unsigned long mode) {
    const float room = (mBodyBottom - mBodyTop).mValue;
    if ((mWindow.GetLayout().GetLayoutDef().mFlags & 0x400) && Entry(-2, 0).Height().mValue > room)
        return DBError(kErrorColumnsTooTall);
    if (mode == 2 && room <= 18.0f) return DBError(kErrorBodyTooShort);
    return DBError();
}

// Composes until the pages run out, an error comes or the page count of this call is reached. In
// the last case, and on a cancel, the position is saved between two pages, so the next call begins
// with the page not yet composed.
void QXDocPrintJob::DoPreview() {
    const bool cancellable = mRenderer && mRenderer->pageLayoutCancellable.load();
    Task task(kTaskID, cancellable ? 1 : 0, 0, 0);
    task.Begin();
    task.Continue(0);
    uint8_t flags = mWindow.GetPreviewFlags();
    if (flags & kPreviewAllDone) {
        task.End();
        return;
    }
    long long count = 1;
    // The fresh flag is used up by the first call. That call may compose up to the requested page,
    // and 99999999 in effect means all of them; a later call without the flag composes one page.
    if (flags & kPreviewFresh) {
        mWindow.SetPreviewFlags(flags = uint8_t(flags & ~kPreviewFresh));
        count = std::max<long long>(1, (long long)mRequestedPage - mWindow.Preview_GetLastPage(true));
    }
    if (flags & kPreviewStateSaved) {
        // A state that cannot be read sets kPreviewFailed, so the loop below is not entered and no
        // page is composed from a half-known position.
        const DBError error = SetPreviewState(false);
        if (error.mErrorCode != 0) {
            mError = error;
            mWindow.SetPreviewFlags(uint8_t(mWindow.GetPreviewFlags() | kPreviewFailed));
        }
    } else {
        mBrokeBefore = false;
        mPageNumber = 1;
        mWindow.SetPreviewPageIndex(1);
    }
    long long composed = 0;
    while (!(mWindow.GetPreviewFlags() & kPreviewFailed) && !mNextPRec.mPagesDone && mError.mErrorCode == 0) {
        if (composed == count) {
            SetPreviewState(true);
            task.End();
            return;
        }
        // Asked before each page, so a cancel takes effect at a page boundary and not inside a
        // page.
        if (!task.Continue((long long)mPageNumber) || !mWindow.GetSession().GetSummaryPermission()) {
            mError = DBError(kCancelled);
            if (mRenderer) mRenderer->SetPageLayoutError(mError);
            SetPreviewState(true);
            task.End();
            return;
        }
        mRequestedPage = int32_t(mPageNumber);
        // Done for every page because the first page may have another header and footer than the
        // rest. For page 1 it also places the cursor on the first record.
        SetupPageVars(mPageNumber);
        {
            NextPagePrinter printer(*this);
            printer.PrintNextPage();
        }
        ++composed;
        mPageNumber += 1;
        // mPageNumber counts the pages straight on, while the preview page index is the printed
        // number and can restart: with mRestartBase 0 the next page is numbered 1. The flag is
        // cleared so that one restart does not repeat on the page after.
        if (mBrokeBefore) {
            mWindow.SetPreviewPageIndex(mRestartBase + 1);
            mBrokeBefore = false;
        } else {
            mWindow.SetPreviewPageIndex(mWindow.GetPreviewPageIndex() + 1);
        }
    }
    // Marked done only when the walk itself ended without an error; a paused or cancelled run
    // returned earlier and stays open for resuming.
    if (mNextPRec.mPagesDone && mError.mErrorCode == 0) {
        mLastPage = uint32_t(mWindow.Preview_GetLastPage(true));
        mWindow.SetPreviewFlags(uint8_t(mWindow.GetPreviewFlags() | kPreviewAllDone));
    }
    task.End();
}

// ---- the record walk ----

bool QXDocPrintJob::GetFirstRecord() {
    // For print type 1 the cursor goes before the first row and steps onto it, so an empty set
    // gives false. For the other types it stays on its present row, which is then the one to
    // print.
    if (!mCursor) return false;
    if (mPrintType == 1) {
        mCursor->Set(DBRow::MakeKey(KBegin));
        return mCursor->GetNext();
    }
    return mCursor->IsValidRowKey();
}

// True means that another record follows, not that the cursor is on it: in a sorted set the cursor
// may stay on the last record of a group, with mAscendedTo telling the walk what ended. False
// means there is no further record; print types other than 1 have just the one.
bool QXDocPrintJob::GetNextRecord() {
    if (mPrintType != 1 || !mCursor) return false;
    const int levels = SortLevels();
    if (levels == 0) return mCursor->GetNext();
    // Which groups end between this record and the next, from the sort bins of both at
    // every level (the first sort field is the highest level).
    std::unique_ptr<DBCursor> next = mCursor->MakeCursor();
    next->Set(mCursor->GetRow());
    if (!next->GetNext()) {
        // After the last record every group ends, so the value is slot 1, the same as when the
        // highest level changes.
        mNextPRec.mAscendedTo = 1;
        return false;
    }
    int changed = 0;
    for (int level = levels; level >= 1 && changed == 0; --level) {
        HBKey<255> a, b;
        mCursor->GetBinPath((unsigned short)level, a);
        next->GetBinPath((unsigned short)level, b);
        if (!(a == b)) changed = level;
    }
    // With three levels, a change at level 3 gives 1, so slots 1 to 3 end; a change at level 1
    // alone gives 3; no change gives 4, past every group.
    mNextPRec.mAscendedTo = int16_t(levels + 1 - changed);
    // The trailing sub-summaries of the groups that end show the last record of each, so
    // the cursor stays there; the walk steps on after them.
    if (mMaxSlot < mNextPRec.mAscendedTo) mCursor->Set(next->GetRow());
    return true;
}

// The value is built from nothing on each call: type 1 gives 0x180000, type 4 gives 0x185000 and
// type 5 gives 0x181800.
void QXDocPrintJob::SetDrawParams(long& params, unsigned short type) {
    params = 0x180000;
    if (type >= 3 && type <= 5) params |= 0x1000;
    if (type == 4) params |= 0x4000;
    if (type == 5) params |= 0x800;
}

// The counterpart of Preview_Enter in Initiate. LayoutPages does not call it, so whoever runs the
// job has to.
void QXDocPrintJob::ExitPrintJob() { mWindow.Preview_Exit(); }

// ---- the saved state ----

namespace {
void PutRect(SwapOStream& s, const CoordRect& r) {
    s.PutSwapped(r.Left().mValue);
    s.PutSwapped(r.Top().mValue);
    s.PutSwapped(r.Width().mValue);
    s.PutSwapped(r.Height().mValue);
}
void PutKey(SwapOStream& s, const HBAbstractKey& key) { s.PutBytes(key.Bytes(), 1 + key.Length()); }
void PutBool(SwapOStream& s, bool b) { s.PutSwapped(uint8_t(b ? 1 : 0)); }

// Reads into the state as it goes; Ok() says whether all of it was read and sound.
class StateReader {
public:
    explicit StateReader(SwapIStream& s) : mS(s) {}
    // A bad value does not stop the reading; it stays on record here, so one test at the end
    // covers every value and the stream itself.
    bool Ok() const { return mOk && mS.GetIStream().good(); }
    void Fail() { mOk = false; }
    bool Bool() {
        uint8_t b = 0;
        mS.GetSwapped(b);
        return b != 0;
    }
    template <class T>
    T Int(T low, T high) {
        T v = 0;
        mS.GetSwapped(v);
        if (v < low || v > high) mOk = false;
        return v;
    }
    Coord C() {
        float f = 0;
        mS.GetSwapped(f);
        if (!std::isfinite(f) || std::fabs(f) > QXDocPrintJob::kMaxStateCoord) mOk = false;
        return Coord(f);
    }
    CoordRect R() {
        // Separate declarators are read in the order written, left to right. As arguments of one
        // call the four reads could happen in any order and mix up the sides.
        const Coord x = C(), y = C(), w = C(), h = C();
        if (w.mValue < 0 || h.mValue < 0) mOk = false;
        return CoordRect(CoordPoint(x, y), CoordSize(w, h));
    }
    void Key(HBSerialKey<9>& key) {
        unsigned char bytes[10] = {0};
        mS.Get(bytes, sizeof bytes);
        if (!HBAbstractKey::IsValid(bytes)) mOk = false;
        // The key is assigned only while everything read so far is sound, so bytes that are no
        // valid key do not reach it.
        if (Ok()) key = bytes;
    }

private:
    SwapIStream& mS;
    bool mOk = true;
};
}  // namespace

// ReadState takes the values in exactly this order and with these widths, and nothing in the
// stream names or numbers them. A member added, dropped or widened here must change there in the
// same way.
void QXDocPrintJob::WriteState(SwapOStream& s) const {
    const TNextPRec& n = mNextPRec;
    PutKey(s, n.mNextRecKey);
    PutBool(s, n.mPagesDone);
    PutBool(s, n.mBodiesDone);
    s.PutSwapped(n.mNextPart);
    PutBool(s, n.mSubPart);
    s.PutSwapped(n.mPartSize.mValue);
    s.PutSwapped(n.mPartOffset.mValue);
    s.PutSwapped(n.mPageOverlap.mValue);
    s.PutSwapped(uint8_t(n.mPartOption & 0xFF));
    s.PutSwapped(n.mAscendedTo);
    s.PutSwapped(int32_t(mWindow.GetPreviewPageIndex()));
    s.PutSwapped(mPageNumber);
    PutBool(s, mBrokeBefore);
    PutBool(s, mLatched);
    s.PutSwapped(mMaxSlot);
    s.PutSwapped(mBodyTop.mValue);
    s.PutSwapped(mBodyBottom.mValue);
    s.PutSwapped(mRecordNumber);
    PutRect(s, mBelowHeaderRect);
    PutRect(s, mBodyRect);
    HBSerialKey<9> row{std::in_place, 0};
    if (mCursor) row = mCursor->GetRowKey();
    PutKey(s, row);
    // Entries go slot by slot with both sets of a slot together, which is not their order in
    // memory; ReadState loops the same way.
    for (int i = 0; i < kSlots; ++i) {
        for (int set = 0; set < 2; ++set) {
            const TPartEntry& e = mPartTable[size_t(set * kSlots + i)];
            s.PutSwapped(e.mPartIndex);
            s.PutSwapped(e.mTop.mValue);
            s.PutSwapped(e.mBottom.mValue);
            s.PutSwapped(e.mFlags);
            s.PutSwapped(e.mBreakEvery);
            s.PutSwapped(e.mBreakCount);
        }
    }
}

DBError QXDocPrintJob::ReadState(SwapIStream& s) {
    // Read into copies: a state that does not read whole changes nothing.
    StateReader r(s);
    TNextPRec n;
    r.Key(n.mNextRecKey);
    n.mPagesDone = r.Bool();
    n.mBodiesDone = r.Bool();
    // Slots past the table stand for empty parts; beyond these no layout reaches.
    constexpr int16_t kSlotBound = 255;
    n.mNextPart = r.Int<int16_t>(-4, kSlotBound);
    n.mSubPart = r.Bool();
    n.mPartSize = r.C();
    n.mPartOffset = r.C();
    n.mPageOverlap = r.C();
    n.mPartOption = int8_t(r.Int<uint8_t>(0, 1));
    // One more than the slot bound, because GetNextRecord gives the number of levels plus 1 when
    // no group ends.
    n.mAscendedTo = r.Int<int16_t>(0, kSlotBound + 1);
    const int32_t printed = r.Int<int32_t>(-1000000, 1000000);
    const uint32_t page = r.Int<uint32_t>(1, 1000000);
    const bool brokeBefore = r.Bool();
    const bool latched = r.Bool();
    const int16_t maxSlot = r.Int<int16_t>(-4, kSlotBound);
    const Coord bodyTop = r.C(), bodyBottom = r.C();
    const long long recordNumber = r.Int<long long>(0, (long long)1 << 48);
    const CoordRect below = r.R(), body = r.R();
    HBSerialKey<9> row{std::in_place, 0};
    r.Key(row);
    std::unique_ptr<TPartEntry[]> table = std::make_unique<TPartEntry[]>(2 * kSlots);
    for (int i = 0; i < kSlots; ++i) {
        for (int set = 0; set < 2; ++set) {
            TPartEntry& e = table[size_t(set * kSlots + i)];
            e.mPartIndex = r.Int<int16_t>(-1, 32767);
            e.mTop = r.C();
            e.mBottom = r.C();
            // 0x3F is the sum of the six entry bits, 0x01 to 0x20. A new bit needs a higher limit,
            // or states that use it are refused.
            e.mFlags = r.Int<uint8_t>(0, 0x3F);
            e.mBreakEvery = r.Int<int16_t>(-32768, 32767);
            e.mBreakCount = r.Int<int16_t>(-32768, 32767);
            if (e.mBottom < e.mTop) r.Fail();
        }
    }
    // Up to here only locals have changed, so the job and the window keep their position when the
    // state is refused.
    if (!r.Ok()) return DBError(DBError::kFileIOError);
    mNextPRec = n;
    // Not part of the stored state, so it starts again at zero.
    mNextPRec.mLastIndentCount = 0;
    mWindow.SetPreviewPageIndex(printed);
    mPageNumber = page;
    mBrokeBefore = brokeBefore;
    mLatched = latched;
    mMaxSlot = maxSlot;
    mBodyTop = bodyTop;
    mBodyBottom = bodyBottom;
    mRecordNumber = recordNumber;
    mBelowHeaderRect = below;
    mBodyRect = body;
    mPartTable = std::move(table);
    // Puts the cursor back on the row it stood on when the state was written, so the walk goes on
    // from there.
    if (mCursor) mCursor->Set(row);
    return DBError();
}

// Writing also sets kPreviewStateSaved, which makes the next Initiate leave the table alone and
// the next DoPreview load the state. Reading leaves the flag as it is.
DBError QXDocPrintJob::SetPreviewState(bool write) {
    HBPosition root;
    const HBKey<HBAbstractKey::kMaxLength> path = StatePath(mWindow);
    if (write) {
        mWindow.SetPreviewFlags(uint8_t(mWindow.GetPreviewFlags() | kPreviewStateSaved));
        StringSwapStream stream;
        WriteState(stream);
        const std::string bytes = stream.str();
        if (!mWindow.GetFileUser().AnchorAtCacheRoot(root)) return DBError(DBError::kFileIOError);
        const bool stored = root.Put(path, bytes.data(), uint32_t(bytes.size()));
        root.Disassociate();
        return stored ? DBError() : DBError(DBError::kFileIOError);
    }
    if (!mWindow.GetFileUser().AnchorAtCacheRoot(root)) return DBError(DBError::kFileIOError);
    // The state is larger than one entry holds: it comes back as a big value, read whole.
    std::string bytes;
    StringProxy<char> proxy(bytes);
    const int found = root.Get(path, proxy, false);
    // A missing entry and a value that did not come back whole are both refused before any
    // parsing.
    const bool whole = found != HBPosition::kNoEntry && root.IsWholeValue(found);
    root.Disassociate();
    if (!whole) return DBError(DBError::kFileIOError);
    BufferSwapIStream stream(bytes.data(), bytes.data() + bytes.size());
    return ReadState(stream);
}

}  // namespace Quarn
