#pragma once
// The window's page renderer, fed by the print operation's begin-print and draw-page and
// by the PDF writer: it answers the number of pages and draws one page into any cairo
// context in points. Both are handed to the engine thread: laying out runs the document
// print job, which stores every page as page part records; drawing reads one page's
// records back and draws each part. Called on the main thread it waits for the engine
// thread in a nested main loop with input held; called elsewhere it does the work itself.

#include <cairo.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "DBEngine/Values/DBError.h"
#include "Support/Numbers/Coordinate.h"
#include "Support/Numbers/DateTime.h"

namespace Quarn {

class QXDocPrintJob;
class QXPrintController;
class QXWindowModel;

class QXPrintPageRenderer {
public:
    QXPrintPageRenderer(QXWindowModel& window, QXPrintController& controller);
    ~QXPrintPageRenderer();
    QXPrintPageRenderer(const QXPrintPageRenderer&) = delete;
    QXPrintPageRenderer& operator=(const QXPrintPageRenderer&) = delete;

    // The pages to print: 1 after a layout error.
    int NumberOfPages();
    // Lays the pages out unless the last layout is current; cancelled: in, whether it may
    // be cancelled; out, whether it was.
    int PageCount(bool& cancelled);
    // Runs the job (engine thread).
    void LayoutPages();
    // Draws the page at the index (0 the first page printed) into cr, whose user space is
    // points with the page rectangle at (0, 0); scaled here by the print scale. Nothing is
    // drawn unless printing is under way.
    void DrawContentForPageAtIndex(int index, cairo_t* cr, const CoordRect& rect);
    void DrawContentForPageAtIndexOnEngineThread();
    // Draws the stored page (physical number) into cr with its parts' records; false when
    // a summary computation was stopped. No records, or a failed layout, draw nothing.
    bool DrawStoredPage(int page, int numberingOffset, cairo_t* cr, const CoordRect& printRect);
    // Ends the job: the stored pages go.
    void CleanupPrintJob();
    void HandlePrintError(const DBError& error);
    void HandlePageLayoutError();

    DBError GetPageLayoutError() const;
    void SetPageLayoutError(const DBError& error);
    QXDocPrintJob* GetJob() const { return mJob.get(); }
    QXWindowModel& GetWindow() const { return mWindow; }
    // Layouts run so far (tests: asked twice, laid out once).
    int LayoutCount() const { return mLayoutCount.load(); }

    std::atomic<bool> delayPageLayoutErrorHandling{false};
    std::atomic<bool> pageLayoutCancellable{false};
    std::atomic<bool> pageLayoutCompleted{false};
    std::atomic<bool> finishedDrawingPage{false};
    std::atomic<int> lastRecordRange{0};
    std::atomic<int> lastPageCount{0};
    DateTime printStartTime;

    // Runs work on the engine thread: from the main thread of the running program it is
    // posted there and waited for (pointer input held unless holdInput is false: a layout
    // that may be stopped leaves the progress panel's stop control working); anywhere else
    // it runs at once.
    static void RunOnEngineThread(const std::function<void()>& work, bool holdInput = true);

private:
    QXWindowModel& mWindow;
    QXPrintController& mController;
    mutable std::mutex mLock;
    DBError mPageLayoutError;
    CoordRect mLastPrintRect;
    std::unique_ptr<QXDocPrintJob> mJob;
    int mPageToPrint = 1;
    cairo_t* mPrintContext = nullptr;
    CoordRect mPageContentRect;
    std::atomic<int> mLayoutCount{0};
};

}  // namespace Quarn
