#pragma once
// Save Records as PDF: the pages the window's print controller lays out, drawn by its page
// renderer into a cairo PDF surface in memory, one PDF page a page at the oriented paper
// size, with the document information of the running step and, when it asks for a
// password, encrypted (128-bit AES) before a byte reaches the disk. The file is written by
// the saving rules of the file-producing steps (a fresh name, renamed when whole) and then
// mailed, previewed or left in Documents. Engine thread.

#include <memory>
#include <string>

#include "DBEngine/Values/DBError.h"
#include "QXUserModel/Scripts/ScriptRuntimeBase.h"
#include "Support/Text/unistring.h"

namespace Quarn {

class ClientWindow;
class PDFSettings;
class QXPrintController;

// What goes into the PDF's document information and security handler.
struct PDFDocumentInfo {
    std::string author, title, subject, keywords, creator;  // UTF-8
    bool allowsPrinting = true;
    bool allowsCopying = true;
    bool encrypted = false;
    // The passwords in the form the security handler takes (PDFDocEncoding where every
    // character has one, else UTF-8), cut to its 32 bytes; empty for none. Never logged.
    std::string userPassword, ownerPassword;
};

// The document information for the settings; creator is the application's version.
PDFDocumentInfo MakePDFDocumentInfo(const PDFSettings& settings, const unistring& version);
// A password's bytes for the 128-bit security handler (see PDFDocumentInfo).
std::string EncodePDFPassword(const unistring& password);
// Rewrites a whole PDF as an encrypted one (R4, AES-128) with the info's passwords and
// permissions; the bytes stay in memory. A PDF that cannot be read gives an error.
DBError EncryptPDF(const std::string& plain, const PDFDocumentInfo& info, std::string& encrypted);

// The step's PDF operation from its flags: 4 open (preview) with 0x20000000, plus 1 e-mail
// with 0x40000000; 2 (save only) when neither.
int PDFOperationForStepFlags(bool open, bool email);

// Writes the window's pages as a PDF and carries out the controller's PDF operation:
// 0, 1 stopped by the user (no file), 3 unavailable, 9 not allowed, 3000 captured by a
// trigger (written later), 3001 waiting for the print options, else the error of the
// layout, the file or the after-save stage. Ends the script's waiting step with the result.
DBError DoSaveAsPDF(ClientWindow* window);

// A Save Records as PDF held back by a commit trigger, performed after its script.
class DoSaveAsPDFTriggerAction : public TriggerAction {
public:
    explicit DoSaveAsPDFTriggerAction(ClientWindow* window);
    ~DoSaveAsPDFTriggerAction() override;
    DBError PerformAction(QXWindowModel& window) override;

private:
    ClientWindow* mWindow;
    std::shared_ptr<QXPrintController> mController;
};

}  // namespace Quarn
