/*
 * Saves the window's rows as a PDF: it checks access, commits open edits, lays the pages out,
 * draws them through cairo into memory, encrypts the bytes if asked, and only then writes the file
 * and mails or opens it. One result code carries through the stages, and each producing stage runs
 * only while it is zero. DoSaveAsPDF can leave early and be entered again from the top, either by
 * the trigger action after a captured trigger or by the print options' PDF choice. EndRun clears
 * the run's flags and ends a waiting script step.
 */
#include "Mobile/QXClient-iPhone/Classes/Printing/SaveAsPDF.h"

#include <cairo-pdf.h>
#include <cairo.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <new>

#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "HBAM/Cache/HBEngine.h"
#include "Mobile/QXClient-iPhone/Classes/App/MainThread.h"
#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"
#include "Mobile/QXClient-iPhone/Classes/Menus/AppMenuController.h"
#include "Mobile/QXClient-iPhone/Classes/Printing/PDFEncryption.h"
#include "Mobile/QXClient-iPhone/Classes/Printing/QXPrintController.h"
#include "Mobile/QXClient-iPhone/Classes/Printing/QXPrintPageRenderer.h"
#include "Mobile/QXClient-iPhone/Classes/Saving/SaveActions.h"
#include "Mobile/QXClient-iPhone/Classes/Windows/ClientWindow.h"
#include "Platform/UI/Format.h"
#include "Platform/UI/Texts.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXScript/Profiles/PDFSettings.h"
#include "QXScript/Scripts/ScriptStep.h"
#include "QXUserModel/Scripts/EngineScriptRuntime.h"
#include "QXUserModel/Windows/QXFileUser.h"
#include "QXUserModel/Windows/QXSession.h"
#include "Support/Runtime/Task.h"

namespace Quarn {

namespace {

constexpr int kCancelled = 1;
constexpr int kOutOfMemory = 2;
constexpr int kUnavailable = 3;
constexpr int kNoAccess = 9;
// Answered by the commit when a trigger took over; the save is then handed on as a trigger action.
constexpr int kTriggerCaptured = 3000;
// Returned while the print options are open, so this result is not a failure of the save.
constexpr int kWaitForUser = 3001;
constexpr short kSavePDFStep = 144;
constexpr unsigned short kPrintOptions = 0x100;
constexpr long kSaveAsPDFTask = 302;
// Separate bits of the controller's PDF operation, so mailing and opening can be combined.
constexpr int kOperationEmail = 1;
constexpr int kOperationOpen = 4;

// The date as the PDF surface takes it (ISO 8601, UTC).
std::string DateNow() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    // Room to spare: the text is 20 characters plus the end mark for a four-digit year.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// The exception must not travel through cairo's C code, so it becomes a status. That status leaves
// the surface failed, which DoSaveAsPDF sees after finishing it.
cairo_status_t AppendBytes(void* closure, const unsigned char* data, unsigned int length) {
    try {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    } catch (const std::bad_alloc&) {
        return CAIRO_STATUS_NO_MEMORY;
    }
    return CAIRO_STATUS_SUCCESS;
}

// Lack of memory keeps its own code; every other cairo failure is reported as an I/O error.
DBError CairoError(cairo_status_t status) {
    return DBError(status == CAIRO_STATUS_NO_MEMORY ? kOutOfMemory : int(ConvertUnixError(EIO)));
}

// The waiting step, when one waits, ends with the result; flags of the run go.
void EndRun(ClientWindow* window, DBError result) {
    // The flags are static, not held by one window, so they are cleared even when the window is
    // null.
    QXPrintController::SetPrintingFromScriptStep(false);
    QXPrintController::SetPrintingWithoutUI(false);
    if (!window) return;
    auto* runtime = dynamic_cast<EngineScriptRuntime*>(window->GetSession().PeekScriptRuntime());
    // Only a step that is waiting is ended here; otherwise the result reaches the caller as
    // DoSaveAsPDF's return value alone.
    if (runtime && runtime->IsWaitingForStep()) runtime->EndMultiStageStep(result);
}


}  // namespace

std::string EncodePDFPassword(const unistring& password) {
    const std::string utf8 = StringWithUnistring(password);
    std::string encoded;
    // A password that the document encoding can't express is used as its UTF-8 bytes.
    if (!PDFEncryption::ToDocEncoding(utf8, encoded)) encoded = utf8;
    // The limit counts bytes after encoding, not characters. Both passwords pass through here, so
    // they are cut in the same way.
    if (encoded.size() > PDFSettings::kMaxPasswordFieldSize) encoded.resize(PDFSettings::kMaxPasswordFieldSize);
    return encoded;
}

PDFDocumentInfo MakePDFDocumentInfo(const PDFSettings& settings, const unistring& version) {
    PDFDocumentInfo info;
    info.author = StringWithUnistring(settings.mAuthor);
    info.title = StringWithUnistring(settings.mTitle);
    // The setting is a number, but only yes or no is kept: any value above zero allows printing.
    info.allowsPrinting = settings.mPrintingAllowed > 0;
    info.allowsCopying = settings.mCopyingAllowed;
    info.subject = StringWithUnistring(settings.mSubject);
    info.keywords = StringWithUnistring(settings.mKeywords);
    info.creator = Platform::UI::FormatText("Quillarex %@", {StringWithUnistring(version)});
    // Either requirement turns encryption on. With neither, the password fields are left unset and
    // DoSaveAsPDF skips EncryptPDF.
    info.encrypted = settings.mRequireOpenPassword || settings.mRequirePermissionsPassword;
    if (info.encrypted) {
        info.userPassword = EncodePDFPassword(settings.mOpenPassword);
        info.ownerPassword = EncodePDFPassword(settings.mPermissionsPassword);
    }
    return info;
}

// The output counts only when the result is zero.
DBError EncryptPDF(const std::string& plain, const PDFDocumentInfo& info, std::string& encrypted) {
    switch (PDFEncryption::Encrypt(plain, info.userPassword, info.ownerPassword, info.allowsCopying,
                                   info.allowsPrinting, encrypted)) {
        case PDFEncryption::Outcome::kDone: return DBError();
        case PDFEncryption::Outcome::kOutOfMemory: return DBError(kOutOfMemory);
        case PDFEncryption::Outcome::kFailed: break;
    }
    return DBError(int(ConvertUnixError(EIO)));
}

int PDFOperationForStepFlags(bool open, bool email) {
    // Both choices give 4 | 1 = 5, and neither gives 2, which shares no bit with them, so the
    // later tests for mail and open both fail on it.
    const int operation = (open ? kOperationOpen : 0) | (email ? kOperationEmail : 0);
    return operation ? operation : 2;
}

// A null window is allowed and ends as unavailable. Because the function may run more than once
// for one save, everything before the file is written has to bear repeating.
DBError DoSaveAsPDF(ClientWindow* window) {
    // Checks and preparation.
    DBError result;
    PDFSettings settings;
    EngineScriptRuntime* runtime =
        window ? dynamic_cast<EngineScriptRuntime*>(&window->GetSession().GetScriptRuntime()) : nullptr;
    // A copy, so the flags set on it further down don't alter the script's own step.
    ScriptStep step = runtime ? runtime->GetCurrentStepCopy() : ScriptStep();
    std::shared_ptr<QXPrintController> controller;
    const DBRowSet* set = window ? window->GetRowSet() : nullptr;
    // The order of the tests matters: the window and its rows are checked before anything is read
    // from them, and the controller is fetched only once access is granted.
    if (!window || !set || set->GetRowCount() == 0) {
        result = kUnavailable;
    } else if (!window->GetFileUser().HasAccess(kPrintOptions) || window->GetLayout().GetLayoutAccess() == 1) {
        result = kNoAccess;
    } else if (!(controller = QXPrintController::ForWindow(window))) {
        result = kUnavailable;
    } else {
        // Edits are committed only after the other checks, so a refused save commits nothing.
        result = window->GetFileUser().CommitAllWindows(true);
        if (int(result) == kTriggerCaptured)
            window->GetSession().GetScriptRuntime().CaptureTriggerAction(new DoSaveAsPDFTriggerAction(window),
                                                                          nullptr, true);
    }
    // A captured trigger stops here too; its action starts the save again from the beginning.
    if (result != 0) {
        QXPrintController::SetPrintingFromScriptStep(false);
        QXPrintController::SetPrintingWithoutUI(false);
        return result;
    }
    controller->forPrint.store(false);
    // The sign of the step id is ignored. Outside this step the PDF settings keep their defaults.
    if (std::abs(int(step.GetStepID())) == kSavePDFStep) {
        // Once the options have been shown, the step's values are not applied again, as they would
        // replace what was chosen there.
        if (!controller->didPrintSetupUI.load())
            result = controller->SetFromScriptStep(step, runtime ? runtime->GetCurrentListPtr() : nullptr, runtime);
        // A step with flag 0x80 goes on without showing the options.
        if (!controller->didPrintSetupUI.load() && !step.HasFlag(0x80)) {
            // The print options come first; their PDF choice calls this again.
            PerformOnMainThread([controller] { (void)AppMenuController::presentPrintMenu(false, controller); }, false);
            // EndRun is not called, so a waiting step goes on waiting and the run's flags stay set
            // for the next call.
            return kWaitForUser;
        }
        // The settings are local to this call, so the call that follows the options loads them
        // again.
        if (runtime) settings.LoadFromCurrentScriptStep(*runtime);
    }

    // Writing the file.
    const int operation = controller->pdfOperation.load();
    step.SetFlag(ScriptStep::kOpenWhenDone, (operation & kOperationOpen) != 0);
    step.SetFlag(ScriptStep::kMailWhenDone, (operation & kOperationEmail) != 0);
    UniversalPath path;
    std::string bytes;
    if (result == 0) {
        path = ComputeSavePath(window, step, window->GetWindowName(), GetUnistringValue(".pdf"));
        if (!path.IsValid()) result = kUnavailable;
    }
    // Tested before the layout, so no pages are laid out for a path that is refused.
    if (result == 0) result = RefuseOpenFile(window, path);
    if (result == 0) {
        const unistring version = HBEngine::sEngine ? HBEngine::sEngine->GetApplicationVersion() : unistring();
        const PDFDocumentInfo info = MakePDFDocumentInfo(settings, version);
        // The pages' layout changes the window's mode and with it the top cursor: it is
        // looked up again afterwards.
        const DBCursor* top = window->GetTopCursor();
        const bool hadTop = top != nullptr;
        // The row is copied out because the cursor pointer may not be used after the layout.
        const DBRow row = top ? top->GetRow() : DBRow();
        const CoordRect printRect = controller->ActualPrintRect();
        const CoordRect paperRect = controller->OrientedPrintRect();
        const CoordSize paper = controller->OrientedPaperSize();
        QXPrintPageRenderer& renderer = controller->GetRenderer();

        // From here to the matching false below, no branch returns; failures only set the result.
        QXPrintController::SetCurrentlyPrinting(true);
        // The count is 1 after a layout error, so it can't show a failure; the error has to be
        // asked for separately.
        const int pages = renderer.NumberOfPages();
        result = renderer.GetPageLayoutError();
        if (result == 0) {
            // Cairo sends its output to bytes while pages are drawn and when the surface is
            // finished, so the string must outlive the surface. The size is the whole paper in
            // points, not just the printable area.
            cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(
                AppendBytes, &bytes, paper.mWidth.mValue, paper.mHeight.mValue);
            cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_AUTHOR, info.author.c_str());
            cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, info.title.c_str());
            cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_SUBJECT, info.subject.c_str());
            cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_KEYWORDS, info.keywords.c_str());
            cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATOR, info.creator.c_str());
            // Taken once, so the creation and modification dates are equal.
            const std::string date = DateNow();
            cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATE_DATE, date.c_str());
            cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_MOD_DATE, date.c_str());
            cairo_t* cr = cairo_create(surface);
            Task task(kSaveAsPDFTask, 1, 0, 0);
            task.Begin();
            const std::string format = Platform::UI::LocalizedString("kTaskSaveAsPDFPageRange");
            // Pages count from 1 for the progress text and from 0 for the renderer: page 1 is
            // drawn with index 0.
            for (int i = 1; i <= pages; ++i) {
                const unistring text = GetUnistringValue(Platform::UI::FormatText(format, {i, pages}));
                task.Reset(0, 0, 0, &text);
                // A stop is noticed between pages, before the next one is drawn.
                if (!task.Continue(0)) {
                    result = kCancelled;
                    break;
                }
                // Saving and restoring undoes both the shift and the renderer's scaling; without
                // it they would add up from page to page.
                cairo_save(cr);
                // The printable area's place on the paper; the renderer scales to the print scale.
                cairo_translate(cr, paperRect.Left().mValue, paperRect.Top().mValue);
                renderer.DrawContentForPageAtIndex(i - 1, cr, printRect);
                cairo_restore(cr);
                cairo_show_page(cr);
                // Asked after the drawing, so a permission lost during a page ends the save before
                // another page begins.
                if (!window->GetSession().GetSummaryPermission()) {
                    result = kCancelled;
                    break;
                }
            }
            // On success the progress text ends at the full range, such as 5 of 5.
            if (result == 0) {
                const unistring text = GetUnistringValue(Platform::UI::FormatText(format, {pages, pages}));
                task.Reset(0, 0, 0, &text);
            }
            task.End();
            cairo_destroy(cr);
            // Finishing sends the rest of the document to bytes, so the status is only conclusive
            // afterwards, and it must be read before the surface is destroyed.
            cairo_surface_finish(surface);
            // A surface that failed (no memory for the pages) is a failed save, never an empty file.
            if (result == 0 && cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS)
                result = CairoError(cairo_surface_status(surface));
            cairo_surface_destroy(surface);
        }
        // The top cursor is fetched anew and put back on its old row, also after an error or a
        // stop. Without a cursor before or after, nothing is moved.
        if (DBCursor* now = hadTop ? window->GetTopCursor() : nullptr) now->Set(row);
        window->SetDirty(ClientWindow::kDirtyContentSize);
        QXPrintController::SetCurrentlyPrinting(false);

        if (result == 0 && info.encrypted) {
            std::string encrypted;
            result = EncryptPDF(bytes, info, encrypted);
            // After the swap, bytes holds the encrypted document that gets written, and the local
            // string holds the plain one.
            bytes.swap(encrypted);
            // The plain pages go at once.
            std::fill(encrypted.begin(), encrypted.end(), '\0');
        }
        if (result == 0) {
            result = WriteProducedFile(path, [&bytes](int descriptor) -> DBError {
                int64_t offset = 0;
                return WriteAll(descriptor, bytes.data(), bytes.size(), offset);
            });
        }
    }

    // Ending: a failed or stopped run has written nothing (the file takes its name only when
    // whole), and an older file of that name stays as it was. The error is the step's
    // result, which the script reports; a stop is not reported.
    controller.reset();
    // A PDF is never opened as a database, whatever other bits the operation carries.
    if (result == 0)
        result = EmailOpenSaveWorker(window, path, operation & kOperationEmail, operation & kOperationOpen, false);
    // Comes after mailing and opening, so an error from those also becomes the step's result.
    EndRun(window, result);
    return result;
}

DoSaveAsPDFTriggerAction::DoSaveAsPDFTriggerAction(ClientWindow* window)
    : mWindow(window), mController(window ? QXPrintController::ForWindow(window) : nullptr) {}

DoSaveAsPDFTriggerAction::~DoSaveAsPDFTriggerAction() = default;

// The save runs again only for the window it was captured for. Its result is dropped, and 0 is
// returned in either case.
DBError DoSaveAsPDFTriggerAction::PerformAction(QXWindowModel& window) {
    if (&window == static_cast<QXWindowModel*>(mWindow)) (void)DoSaveAsPDF(mWindow);
    return 0;
}

}  // namespace Quarn
