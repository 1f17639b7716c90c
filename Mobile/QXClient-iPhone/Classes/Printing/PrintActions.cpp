#include "Mobile/QXClient-iPhone/Classes/Printing/PrintActions.h"

#include <gtk/gtk.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "DBEngine/Sets/DBRowSet.h"
#include "Mobile/QXClient-iPhone/Classes/App/EngineThread.h"
#include "Mobile/QXClient-iPhone/Classes/App/MainThread.h"
#include "Mobile/QXClient-iPhone/Classes/App/QXClientAppDelegate.h"
#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"
#include "Mobile/QXClient-iPhone/Classes/Menus/AppMenuController.h"
#include "Mobile/QXClient-iPhone/Classes/Menus/CommandDispatch.h"
#include "Mobile/QXClient-iPhone/Classes/Printing/QXPrintController.h"
#include "Mobile/QXClient-iPhone/Classes/Printing/QXPrintPageRenderer.h"
#include "Mobile/QXClient-iPhone/Classes/Session/ClientSession.h"
#include "Mobile/QXClient-iPhone/Classes/Windows/ClientWindow.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXScript/Scripts/ScriptStep.h"
#include "QXUserModel/Scripts/EngineScriptRuntime.h"
#include "QXUserModel/Windows/QXFileUser.h"
#include "QXUserModel/Windows/QXSession.h"

namespace Quarn {

namespace {

constexpr int kCancelled = 1;
constexpr int kUnavailable = 3;
constexpr int kNoAccess = 9;
constexpr int kTriggerCaptured = 3000;
constexpr int kWaitForUser = 3001;
constexpr unsigned short kPrintOptions = 0x100;
constexpr int32_t kWithoutDialog = 0x80;

void PostToEngine(std::function<void()> work) {
    QXClientAppDelegate* app = gAppDelegate;
    if (app && app->engineThread()) app->engineThread()->Post(std::move(work));
}

// The print options of the serial, when they are still the ones shown, close (main thread).
void DismissMenus(uint64_t menus) {
    if (AppMenuController* shown = menus ? AppMenuController::ShownWithSerial(menus) : nullptr) shown->dismissAction();
}

// One run of the print panel: the window (by id: it may close while the panel shows), its
// controller held till the end, and the options that started it.
struct PrintRun {
    int windowID = 0;
    std::shared_ptr<QXPrintController> controller;
    uint64_t menus = 0;
    bool finished = false;
};

// The panel's paper for the chosen one: the standard paper of that size where there is one
// (within 3 points each way), else one of the size alone under the paper's own name.
GtkPaperSize* PanelPaper(const QXPrintController& controller) {
    const CoordSize size = controller.PaperSize();
    if (size.mWidth.mValue <= 0 || size.mHeight.mValue <= 0) return nullptr;
    GtkPaperSize* found = nullptr;
    GList* papers = gtk_paper_size_get_paper_sizes(FALSE);
    for (GList* p = papers; p; p = p->next) {
        auto* paper = static_cast<GtkPaperSize*>(p->data);
        if (!found && std::abs(gtk_paper_size_get_width(paper, GTK_UNIT_POINTS) - size.mWidth.mValue) <= 3 &&
            std::abs(gtk_paper_size_get_height(paper, GTK_UNIT_POINTS) - size.mHeight.mValue) <= 3)
            found = gtk_paper_size_copy(paper);
    }
    g_list_free_full(papers, reinterpret_cast<GDestroyNotify>(gtk_paper_size_free));
    if (found) return found;
    const std::string name = PaperSizes::NameForDict(controller.ChosenPaperSizeDict(), nullptr);
    return gtk_paper_size_new_custom("qx-chosen", name.c_str(), size.mWidth.mValue, size.mHeight.mValue,
                                     GTK_UNIT_POINTS);
}

void BeginPrint(GtkPrintOperation* operation, GtkPrintContext* context, gpointer data) {
    auto* run = static_cast<PrintRun*>(data);
    QXPrintController& controller = *run->controller;
    // The printer's paper and printable area, in portrait terms, and its name.
    if (GtkPageSetup* setup = gtk_print_context_get_page_setup(context)) {
        // The paper as it stands (whatever the orientation) and the printer's margins on it.
        GtkPaperSize* paper = gtk_page_setup_get_paper_size(setup);
        const double w = paper ? gtk_paper_size_get_width(paper, GTK_UNIT_POINTS) : 0;
        const double h = paper ? gtk_paper_size_get_height(paper, GTK_UNIT_POINTS) : 0;
        const double top = gtk_page_setup_get_top_margin(setup, GTK_UNIT_POINTS);
        const double bottom = gtk_page_setup_get_bottom_margin(setup, GTK_UNIT_POINTS);
        const double left = gtk_page_setup_get_left_margin(setup, GTK_UNIT_POINTS);
        const double right = gtk_page_setup_get_right_margin(setup, GTK_UNIT_POINTS);
        if (w > 0 && h > 0) {
            controller.SetPaperSize(CoordSize(float(w), float(h)));
            controller.SetPrintableRect(
                CoordRect(CoordPoint(float(left), float(top)), CoordSize(float(w - left - right), float(h - top - bottom))));
        }
    }
    if (GtkPrintSettings* settings = gtk_print_operation_get_print_settings(operation))
        if (const char* printer = gtk_print_settings_get_printer(settings)) controller.SetPrinterName(printer);
    controller.started.store(true);
    controller.dismissed.store(true);
    DismissMenus(run->menus);
    run->menus = 0;
    QXPrintController::SetCurrentlyPrinting(true);
    gtk_print_operation_set_n_pages(operation, controller.GetRenderer().NumberOfPages());
}

void DrawPage(GtkPrintOperation*, GtkPrintContext* context, int page, gpointer data) {
    auto* run = static_cast<PrintRun*>(data);
    QXPrintController& controller = *run->controller;
    cairo_t* cr = gtk_print_context_get_cairo_context(context);
    const CoordRect paperRect = controller.OrientedPrintRect();
    cairo_save(cr);
    cairo_translate(cr, paperRect.Left().mValue, paperRect.Top().mValue);
    controller.GetRenderer().DrawContentForPageAtIndex(page, cr, controller.ActualPrintRect());
    cairo_restore(cr);
}

// The panel's end: a layout error held back is reported now, the waiting step ends with
// what happened (0 printed, 1 cancelled, else the error) and the run's state goes.
void FinishPrint(PrintRun* run, DBError result) {
    if (run->finished) return;
    run->finished = true;
    QXPrintPageRenderer& renderer = run->controller->GetRenderer();
    if (renderer.delayPageLayoutErrorHandling.load()) renderer.HandlePageLayoutError();
    QXPrintController::SetCurrentlyPrinting(false);
    DismissMenus(run->menus);
    if (QXClientAppDelegate* app = gAppDelegate) {
        // The shield the print put over the window goes now: the engine's ticks, which also
        // take it down, pass it over while a print goes on and may come late, and a press on
        // the window in between would meet the shield and be lost.
        app->resetActivityIndicators();
        app->Log("print panel done " + std::to_string(int(result)));
    }
    PostToEngine([result] { EndWaitingPrintStep(result); });
}

void Done(GtkPrintOperation* operation, GtkPrintOperationResult result, gpointer data) {
    auto* run = static_cast<PrintRun*>(data);
    DBError error;
    if (result == GTK_PRINT_OPERATION_RESULT_CANCEL) {
        error = kCancelled;
    } else if (result == GTK_PRINT_OPERATION_RESULT_ERROR) {
        GError* failure = nullptr;
        gtk_print_operation_get_error(operation, &failure);
        if (failure) g_error_free(failure);
        error = int(ConvertUnixError(EIO));
    }
    FinishPrint(run, error);
}

}  // namespace

void EndWaitingPrintStep(DBError result) {
    QXPrintController::SetPrintingFromScriptStep(false);
    QXPrintController::SetPrintingWithoutUI(false);
    QXClientAppDelegate* app = gAppDelegate;
    ClientSession* session = app ? app->clientSession() : nullptr;
    auto* runtime = session ? dynamic_cast<EngineScriptRuntime*>(session->PeekScriptRuntime()) : nullptr;
    if (runtime && runtime->IsWaitingForStep()) runtime->EndMultiStageStep(result);
}

DBError DoPageSetup(ClientWindow* window, const ScriptStep* step) {
    if (!IsPrintAvailable(window)) return kUnavailable;
    if (window->GetLayout().GetLayoutAccess() == 1) return kNoAccess;
    DBError result = window->GetFileUser().CommitAllWindows(true);
    if (result != 0) return result;
    std::shared_ptr<QXPrintController> controller = QXPrintController::FindOrAlloc(*window);
    if (!step) return DBError();
    auto* runtime = dynamic_cast<EngineScriptRuntime*>(window->GetSession().PeekScriptRuntime());
    return controller->SetFromScriptStep(*step, runtime ? runtime->GetCurrentListPtr() : nullptr, runtime);
}

DBError DoPrint(ClientWindow* window, uint64_t menus, const ScriptStep* step, bool fromTrigger) {
    DBError result;
    if (!IsPrintAvailable(window)) {
        result = kUnavailable;
    } else if (!window->GetFileUser().HasAccess(kPrintOptions) || window->GetLayout().GetLayoutAccess() == 1) {
        result = kNoAccess;
    } else {
        result = window->GetFileUser().CommitAllWindows(true);
        if (int(result) == kTriggerCaptured)
            window->GetSession().GetScriptRuntime().CaptureTriggerAction(new DoPrintTriggerAction(window, step),
                                                                          nullptr, true);
    }
    if (result != 0) {
        if (menus) PerformOnMainThread([menus] { DismissMenus(menus); }, false);
        // The options' own print ends a waiting step here; a script's stage answers itself.
        if (menus && int(result) != kTriggerCaptured) EndWaitingPrintStep(result);
        return result;
    }
    std::shared_ptr<QXPrintController> controller = QXPrintController::FindOrAlloc(*window);
    controller->forPrint.store(true);
    if (!menus) {
        // The script's stage: the step's options, then the print options; their end prints.
        if (step) {
            auto* runtime = dynamic_cast<EngineScriptRuntime*>(window->GetSession().PeekScriptRuntime());
            (void)controller->SetFromScriptStep(*step, runtime ? runtime->GetCurrentListPtr() : nullptr, runtime);
        }
        controller->pdfOnly.store(false);
        const bool withoutUI = fromTrigger || (step && step->HasFlag(kWithoutDialog));
        // The options hold the controller from now on.
        PerformOnMainThread([withoutUI, controller] { (void)AppMenuController::presentPrintMenu(withoutUI, controller); },
                            false);
        return kWaitForUser;
    }
    return DoSystemPrint(window, controller, menus);
}

DBError DoSystemPrint(ClientWindow* window, std::shared_ptr<QXPrintController> controller, uint64_t menus) {
    controller->dismissed.store(false);
    controller->started.store(false);
    const int windowID = int(window->GetWindowID());
    const std::string jobName = StringWithUnistring(window->GetWindowName());
    PerformOnMainThread(
        [windowID, jobName, controller, menus] {
            QXClientAppDelegate* app = gAppDelegate;
            auto* run = new PrintRun{windowID, controller, menus, false};
            GtkPrintOperation* operation = gtk_print_operation_new();
            gtk_print_operation_set_job_name(operation, jobName.c_str());
            GtkPageSetup* setup = gtk_page_setup_new();
            if (GtkPaperSize* size = PanelPaper(*controller)) {
                gtk_page_setup_set_paper_size_and_default_margins(setup, size);
                gtk_paper_size_free(size);
            }
            gtk_page_setup_set_orientation(setup, controller->IsPortrait() ? GTK_PAGE_ORIENTATION_PORTRAIT
                                                                           : GTK_PAGE_ORIENTATION_LANDSCAPE);
            gtk_print_operation_set_default_page_setup(operation, setup);
            g_object_unref(setup);
            gtk_print_operation_set_unit(operation, GTK_UNIT_POINTS);
            gtk_print_operation_set_use_full_page(operation, TRUE);
            gtk_print_operation_set_allow_async(operation, TRUE);
            g_signal_connect(operation, "begin-print", G_CALLBACK(BeginPrint), run);
            g_signal_connect(operation, "draw-page", G_CALLBACK(DrawPage), run);
            g_signal_connect(operation, "done", G_CALLBACK(Done), run);
            // The run goes with the operation; its controller is let go on the engine thread,
            // where a last holder saves the settings and lets its pages go.
            g_object_set_data_full(G_OBJECT(operation), "qx-print-run", run, [](gpointer d) {
                auto* gone = static_cast<PrintRun*>(d);
                std::shared_ptr<QXPrintController> held = std::move(gone->controller);
                delete gone;
                if (held) PostToEngine([held]() mutable { held.reset(); });
            });
            if (app) app->Log("print panel shown");
            GError* failure = nullptr;
            const GtkPrintOperationResult result = gtk_print_operation_run(
                operation, GTK_PRINT_OPERATION_ACTION_PRINT_DIALOG, app ? app->appWindow() : nullptr, &failure);
            if (failure) g_error_free(failure);
            // A run that ended at once may have said nothing.
            if (result == GTK_PRINT_OPERATION_RESULT_ERROR) FinishPrint(run, int(ConvertUnixError(EIO)));
            else if (result == GTK_PRINT_OPERATION_RESULT_CANCEL) FinishPrint(run, kCancelled);
            else if (result == GTK_PRINT_OPERATION_RESULT_APPLY) FinishPrint(run, DBError());
            // The operation keeps itself while it runs.
            g_object_unref(operation);
        },
        false);
    return DBError();
}

DoPrintTriggerAction::DoPrintTriggerAction(ClientWindow* window, const ScriptStep* step)
    : mWindow(window),
      mStep(step ? std::make_unique<ScriptStep>(*step) : nullptr),
      mController(window ? QXPrintController::ForWindow(window) : nullptr) {}

DoPrintTriggerAction::~DoPrintTriggerAction() = default;

DBError DoPrintTriggerAction::PerformAction(QXWindowModel& window) {
    if (&window == static_cast<QXWindowModel*>(mWindow)) (void)DoPrint(mWindow, 0, mStep.get(), true);
    return 0;
}

}  // namespace Quarn
