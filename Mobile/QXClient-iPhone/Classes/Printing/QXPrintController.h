#pragma once
// The print and PDF options of one window: its settings kept per document in the user
// defaults, the geometry of the page, the engine page format the composer reads, its page
// renderer, and the process-wide flags that say printing is under way. It composes
// nothing itself: page counts and drawing go through its renderer.
//
// Controllers are shared: the window's users hold them, the registry only watches them;
// the last holder's release saves the settings and leaves the registry. The settings are
// read by menus on the main thread and written by steps on the engine thread, under a lock.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "DBEngine/Values/DBError.h"
#include "Mobile/QXClient-iPhone/Classes/Printing/QXStandardPaperSize.h"
#include "QXScript/Profiles/PrintSettingsCommon.h"
#include "Support/Numbers/Coordinate.h"

namespace Quarn {

class DBCatalogItemList;
class QXPrintPageRenderer;
class QXWindowModel;
class ScriptRuntimeBase;
class ScriptStep;
namespace Platform::Settings {
class UserDefaults;
}

class QXPrintController : public std::enable_shared_from_this<QXPrintController> {
public:
    // Record ranges.
    enum RecordRange : int { kFoundSet = 1, kCurrentRecord = 2, kBlankFormatted = 3, kBlankBoxes = 4, kBlankUnderlines = 5 };
    static constexpr size_t kMaxDocuments = 20;

    // Use FindOrAlloc; public for make_shared.
    struct Token {};
    QXPrintController(Token, QXWindowModel& window);
    ~QXPrintController();
    QXPrintController(const QXPrintController&) = delete;
    QXPrintController& operator=(const QXPrintController&) = delete;

    // ---- the registry ----
    static std::shared_ptr<QXPrintController> ForWindow(const QXWindowModel* window);
    static std::shared_ptr<QXPrintController> FindOrAlloc(QXWindowModel& window);
    // Ends printing: the flag goes, every live controller's renderer lets its job go.
    static void CleanUpPrinting();

    // ---- the process-wide flags ----
    static void SetCurrentlyPrinting(bool on) { sCurrentlyPrinting.store(on); }
    static bool CurrentlyPrinting() { return sCurrentlyPrinting.load(); }
    static void SetPrintingFromScriptStep(bool on) { sPrintingFromScriptStep.store(on); }
    static bool CurrentlyPrintingFromScriptStep() { return sPrintingFromScriptStep.load(); }
    static void SetPrintingWithoutUI(bool on) { sPrintingWithoutUI.store(on); }
    static bool CurrentlyPrintingFromWithoutUI() { return sPrintingWithoutUI.load(); }

    // The store the settings live in (the process's own unless a test gives another).
    static void SetDefaultsStore(Platform::Settings::UserDefaults* store);
    static Platform::Settings::UserDefaults& DefaultsStore();

    // ---- papers ----
    // The country's short list and the rest, rebuilt when the device's country changed
    // (or a test names one).
    static PaperArray PaperSizes();
    static PaperArray MorePaperSizes();
    static void BuildPaperSizesForCountry(const std::string& country);
    // The country the device is set to ("" when it names none).
    static std::string CurrentCountry();

    // ---- options ----
    std::string PrinterName() const;
    std::string PrinterDisplayName() const;
    void SetPrinterName(const std::string& name);
    int PageNumberingOffset() const;
    void SetPageNumberingOffset(int offset);
    bool AllPages() const;
    void SetAllPages(bool all);
    bool IsPortrait() const;
    void SetPortrait(bool portrait);
    double ScalePerCent() const;
    void SetScalePerCent(double perCent);
    void SetCustomScalePerCent(double perCent);
    bool Collate() const;
    int GetRecordRange() const;
    void SetRecordRange(int range);
    void SetFirstPage(int page);
    void SetLastPage(int page);
    PaperDict ChosenPaperSizeDict() const;
    void SetChosenPaperSizeDict(const PaperDict& dict);
    CoordSize PaperSize() const;
    void SetPaperSize(const CoordSize& size);
    CoordRect PrintableRect() const;
    void SetPrintableRect(const CoordRect& rect);
    // A copy of the settings as they stand.
    PaperDict Settings() const;

    // ---- geometry ----
    CoordSize ChosenPaperSize() const;
    CoordRect ChosenPrintableRect() const;
    CoordSize OrientedPaperSize() const;
    CoordRect OrientedPrintRect() const;
    double ActualPrintScale() const;
    // The page rectangle in layout coordinates the composer fills.
    CoordRect ActualPrintRect() const;

    // ---- pages ----
    // Lays the pages out through the renderer; cancelled: in, whether the layout may be
    // cancelled; out, whether it was (the count is then 1).
    int LayoutPages(bool& cancelled);
    int ActualPageCount() const { return mCurrentPageCount.load(); }
    int ActualFirstPage() const;
    int ActualLastPage() const;

    // Takes the options of a Print Setup, Print or Save Records as PDF step (engine thread).
    DBError SetFromScriptStep(const ScriptStep& step, const DBCatalogItemList* items, ScriptRuntimeBase* runtime);
    // The engine page format with the options copied in (engine thread).
    const PageFormatCommon& GetPageFormatCommon();
    // Copies the page format as the options make it into format.
    void FillPageFormat(PageFormatCommon& format);
    // The window's page format: its controller's, else the default one.
    static void PageFormatForWindow(const QXWindowModel& window, PageFormatCommon& format);

    // ---- the settings store ----
    static PaperDict NewDefaultPrintSettings();
    PaperDict CopyLocalPrintSettings() const;
    void SaveLocalPrintSettings() const;
    // The document the settings belong to: host and file name for a hosted file, the file
    // name alone for a local one; empty without a file.
    std::string PrintSettingsPath() const;

    QXWindowModel& GetWindow() const { return mWindow; }
    QXPrintPageRenderer& GetRenderer() const { return *mRenderer; }

    // Plain state the actions and menus set.
    std::atomic<bool> dismissed{false};
    std::atomic<bool> started{false};
    std::atomic<int> pdfOperation{0};
    std::atomic<bool> pdfOnly{false};
    std::atomic<bool> didPrintSetupUI{false};
    std::atomic<bool> forPrint{true};

private:
    template <class T>
    T Read(const char* key, T absent) const;
    void Write(const char* key, Platform::Settings::DefaultsValue value);
    bool Has(const char* key) const;

    QXWindowModel& mWindow;
    mutable std::mutex mSettingsLock;
    PaperDict mPrintSettings;
    std::mutex mFormatLock;
    PageFormatCommon mPageFormat;
    std::unique_ptr<QXPrintPageRenderer> mRenderer;
    std::atomic<int> mCurrentPageCount{0};

    static std::atomic<bool> sCurrentlyPrinting;
    static std::atomic<bool> sPrintingFromScriptStep;
    static std::atomic<bool> sPrintingWithoutUI;
};

}  // namespace Quarn
