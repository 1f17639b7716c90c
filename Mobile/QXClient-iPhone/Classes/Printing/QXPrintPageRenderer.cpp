#include "Mobile/QXClient-iPhone/Classes/Printing/QXPrintPageRenderer.h"

#include <glib.h>

#include <functional>

#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "Mobile/QXClient-iPhone/Classes/App/EngineThread.h"
#include "Mobile/QXClient-iPhone/Classes/App/MainThread.h"
#include "Mobile/QXClient-iPhone/Classes/App/QXClientAppDelegate.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/DrawContext.h"
#include "Mobile/QXClient-iPhone/Classes/Printing/QXDocPrintJob.h"
#include "Mobile/QXClient-iPhone/Classes/Printing/QXPrintController.h"
#include "Mobile/QXClient-iPhone/Classes/Windows/ClientWindow.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXUserModel/Windows/QXFileUser.h"
#include "QXUserModel/Windows/QXSession.h"
#include "QXUserModel/Windows/QXWindowModel.h"
#include "QXUserModel/Windows/QXWindowPreview.h"

namespace Quarn {

namespace {
bool SameRect(const CoordRect& a, const CoordRect& b) {
    return a.Left() == b.Left() && a.Top() == b.Top() && a.Width() == b.Width() && a.Height() == b.Height();
}
}  // namespace

QXPrintPageRenderer::QXPrintPageRenderer(QXWindowModel& window, QXPrintController& controller)
    : mWindow(window), mController(controller) {
    printStartTime.Now();
}

QXPrintPageRenderer::~QXPrintPageRenderer() { CleanupPrintJob(); }

void QXPrintPageRenderer::RunOnEngineThread(const std::function<void()>& work, bool holdInput) {
    EngineThread* engine = gAppDelegate ? gAppDelegate->engineThread() : nullptr;
    if (!engine || !IsMainThread() || engine->IsCurrent() || engine->HasFinished()) {
        work();
        return;
    }
    // The waiting main loop turns on; the engine thread wakes it when the work is done.
    auto done = std::make_shared<std::atomic<bool>>(false);
    engine->Post([work, done] {
        work();
        done->store(true);
        g_main_context_wakeup(nullptr);
    });
    const bool held = gKillTouchEvents.load();
    if (holdInput) QXClientAppDelegate::killTouchEvents(true);
    while (!done->load()) g_main_context_iteration(nullptr, TRUE);
    if (holdInput) QXClientAppDelegate::killTouchEvents(held);
}

DBError QXPrintPageRenderer::GetPageLayoutError() const {
    std::scoped_lock lock(mLock);
    return mPageLayoutError;
}

void QXPrintPageRenderer::SetPageLayoutError(const DBError& error) {
    std::scoped_lock lock(mLock);
    mPageLayoutError = error;
}

int QXPrintPageRenderer::NumberOfPages() {
    bool cancelled = false;
    mController.LayoutPages(cancelled);
    if (GetPageLayoutError().mErrorCode != 0) return 1;
    if (mController.AllPages()) return mController.ActualPageCount();
    return mController.ActualLastPage() - mController.ActualFirstPage() + 1;
}

int QXPrintPageRenderer::PageCount(bool& cancelled) {
    pageLayoutCancellable.store(cancelled);
    cancelled = false;
    bool current;
    {
        std::scoped_lock lock(mLock);
        current = mJob && SameRect(mLastPrintRect, mController.ActualPrintRect()) &&
                  lastRecordRange.load() == mController.GetRecordRange();
    }
    if (!current) {
        SetPageLayoutError(DBError());
        pageLayoutCompleted.store(false);
        // A layout that may be stopped is stopped on the progress panel, which keeps its input.
        RunOnEngineThread([this] { LayoutPages(); }, !pageLayoutCancellable.load());
    }
    if (GetPageLayoutError().mErrorCode == QXDocPrintJob::kCancelled) cancelled = true;
    return lastPageCount.load();
}

void QXPrintPageRenderer::LayoutPages() {
    ++mLayoutCount;
    if (!mJob) {
        mJob = std::make_unique<QXDocPrintJob>(mWindow, this);
        // Pages come back one at a time through the main loop: the window stays till the end.
        QXClientAppDelegate::holdWindowClose(int(mWindow.GetWindowID()));
    }
    const CoordRect rect = mController.ActualPrintRect();
    {
        std::scoped_lock lock(mLock);
        mLastPrintRect = rect;
    }
    lastRecordRange.store(mController.GetRecordRange());
    mJob->mPrintType = uint16_t(lastRecordRange.load());
    mJob->LayoutPages(rect, 9999);
    lastPageCount.store(GetPageLayoutError().mErrorCode != 0 ? 1 : int(mJob->mLastPage));
    pageLayoutCompleted.store(true);
}

void QXPrintPageRenderer::DrawContentForPageAtIndex(int index, cairo_t* cr, const CoordRect& rect) {
    if (!cr || !QXPrintController::CurrentlyPrinting()) return;
    mPrintContext = cr;
    mPageToPrint = mController.AllPages() ? index + 1 : index + mController.ActualFirstPage();
    mPageContentRect = rect;
    const double scale = mController.ActualPrintScale();
    cairo_scale(cr, scale, scale);
    finishedDrawingPage.store(false);
    RunOnEngineThread([this] { DrawContentForPageAtIndexOnEngineThread(); });
}

void QXPrintPageRenderer::DrawContentForPageAtIndexOnEngineThread() {
    DrawStoredPage(mPageToPrint, mController.PageNumberingOffset(), mPrintContext, mController.ActualPrintRect());
    finishedDrawingPage.store(true);
}

bool QXPrintPageRenderer::DrawStoredPage(int page, int numberingOffset, cairo_t* cr, const CoordRect& printRect) {
    if (!cr) return true;
    QXWindowModel& window = mWindow;
    const DBCursor* windowCursor = window.GetRecordCursor();
    const DBRowSet* set = windowCursor ? windowCursor->GetRowSet().Get() : nullptr;
    if (!set || set->GetRowCount() == 0 || (window.GetPreviewFlags() & QXDocPrintJob::kPreviewFailed)) return true;
    HBPosition root;
    if (!window.GetFileUser().AnchorAtCacheRoot(root)) return true;
    HBKey<HBAbstractKey::kMaxLength> pagePath{std::in_place, 0};
    pagePath.Concat(KPages, HBInt32Key(window.GetWindowID()));
    pagePath.Append(HBInt32Key(uint32_t(page)));
    HBPosition pagePos;
    if (!pagePos.GetAnchor(root, pagePath)) return true;
    window.SetPreviewPageNumber(page);

    std::unique_ptr<DBCursor> cursor = windowCursor->MakeCursor();
    long params = 0;
    QXDocPrintJob::SetDrawParams(params, (unsigned short)lastRecordRange.load());
    const CoordRect pageRect(CoordPoint(0.0f, 0.0f), printRect.mWidthHeight);
    const LayoutPartListIter parts = window.GetLayout().GetPartList();
    const short partCount = parts.GetList() ? parts.GetList()->GetPartCount() : 0;
    bool whole = true;
    {
        DataAccessFilter filter(window, true);
        DrawContext dc(params, window, *cursor, cr, pageRect);
        dc.mPrintTime = printStartTime;
        HBKey<HBAbstractKey::kMaxLength> key{std::in_place, 0};
        TPagePartRec stored;
        uint32_t size = 0;
        pagePos.GetBegin();
        while (pagePos.GetNext(key, stored.mBytes, size, TPagePartRec::kSize) != HBPosition::kNoEntry) {
            PagePartRecord rec;
            // What does not fit this layout and this build is passed over.
            if (size != TPagePartRec::kSize || !rec.Unpack(stored) || rec.mPartIndex < -1 || rec.mPartIndex >= partCount)
                continue;
            // SetupPreviewRecord: the page numbers and the record the part shows.
            window.SetPreviewPageIndex(numberingOffset + rec.mPageNumber);
            DBMetaTree::Path path;
            if (!(rec.mBinPath == KBegin)) path.SetBinPath(rec.mBinPath);
            cursor->Set(DBRow(rec.mRecordKey, rec.mRowOffset, path));
            // ImagePart: a measuring pass first for a shrinking part of a real record.
            const Coord y = rec.mY - rec.mOffset;
            const long number = numberingOffset + window.GetPreviewPageNumber();
            dc.SetPage(rec.mBandTop, rec.mBandBottom, rec.mBandOverlap);
            dc.mDrawParams &= ~DrawParams(kDrawApplySliding);
            dc.mSlideMgr.Reset();
            if (rec.mShrinks && !(dc.mDrawParams & kDrawNoRecordData)) {
                dc.mDrawParams |= 0x90000;
                dc.DrawPart(rec.mPartIndex, rec.mRect.Left(), y, rec.mRect, number);
                dc.mDrawParams &= ~DrawParams(0x90000);
                dc.mDrawParams |= kDrawApplySliding;
            }
            dc.mDrawParams |= 0x80000;
            dc.DrawPart(rec.mPartIndex, rec.mRect.Left(), y, rec.mRect, number);
            dc.mDrawParams &= ~DrawParams(0x80000);
            if (!window.GetSession().GetSummaryPermission()) {
                whole = false;
                break;
            }
        }
    }
    pagePos.Disassociate();
    root.Disassociate();
    return whole;
}

void QXPrintPageRenderer::CleanupPrintJob() {
    std::unique_ptr<QXDocPrintJob> job;
    {
        std::scoped_lock lock(mLock);
        job = std::move(mJob);
    }
    if (job) job->ExitPrintJob();
    const bool held = job != nullptr;
    job.reset();
    if (auto* client = dynamic_cast<ClientWindow*>(&mWindow)) client->ResetContentSize(true, true);
    if (held) QXClientAppDelegate::releaseWindowClose(int(mWindow.GetWindowID()));
}

void QXPrintPageRenderer::HandlePrintError(const DBError& error) { mWindow.GetSession().HandleError(error); }

void QXPrintPageRenderer::HandlePageLayoutError() { HandlePrintError(GetPageLayoutError()); }

}  // namespace Quarn
