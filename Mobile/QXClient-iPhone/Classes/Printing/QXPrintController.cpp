#include "Mobile/QXClient-iPhone/Classes/Printing/QXPrintController.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "DBEngine/Sessions/DBFile.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Remote/RCConnection.h"
#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"
#include "Mobile/QXClient-iPhone/Classes/Printing/QXPrintPageRenderer.h"
#include "Platform/Locale/SystemLocale.h"
#include "Platform/Settings/UserDefaults.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXScript/Profiles/PDFSettings.h"
#include "QXScript/Scripts/ScriptStep.h"
#include "QXUserModel/Windows/QXWindowModel.h"

namespace Quarn {

using Platform::Settings::DefaultsValue;
using Platform::Settings::UserDefaults;

std::atomic<bool> QXPrintController::sCurrentlyPrinting{false};
std::atomic<bool> QXPrintController::sPrintingFromScriptStep{false};
std::atomic<bool> QXPrintController::sPrintingWithoutUI{false};

namespace {

std::mutex sRegistryLock;
std::vector<std::weak_ptr<QXPrintController>>& Registry() {
    static std::vector<std::weak_ptr<QXPrintController>> registry;
    return registry;
}

std::atomic<UserDefaults*> sDefaults{nullptr};

// The paper lists and the country they were built for.
std::mutex sPaperLock;
struct PaperLists {
    bool built = false;
    std::string country;
    PaperArray first, more;
};
PaperLists& Papers() {
    static PaperLists lists;
    return lists;
}

void EnsurePapers() {
    const std::string country = QXPrintController::CurrentCountry();
    std::scoped_lock lock(sPaperLock);
    PaperLists& lists = Papers();
    if (lists.built && lists.country == country) return;
    PaperSizes::BuildLists(country, lists.first, lists.more);
    lists.country = country;
    lists.built = true;
}

bool IsZero(const CoordSize& s) { return s.mWidth.mValue == 0 && s.mHeight.mValue == 0; }
bool IsZero(const CoordRect& r) {
    return r.Left().mValue == 0 && r.Top().mValue == 0 && r.Width().mValue == 0 && r.Height().mValue == 0;
}
CoordRect Rect(float x, float y, float w, float h) { return CoordRect(CoordPoint(x, y), CoordSize(w, h)); }

std::string Replace(std::string text, const std::string& what, const std::string& with) {
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

std::string SettingsKey(const std::string& document) { return "PrintSettings " + document; }

}  // namespace

QXPrintController::QXPrintController(Token, QXWindowModel& window) : mWindow(window) {
    mPrintSettings = CopyLocalPrintSettings();
    mRenderer = std::make_unique<QXPrintPageRenderer>(window, *this);
}

QXPrintController::~QXPrintController() {
    SaveLocalPrintSettings();
    mRenderer.reset();
}

std::shared_ptr<QXPrintController> QXPrintController::ForWindow(const QXWindowModel* window) {
    std::scoped_lock lock(sRegistryLock);
    auto& registry = Registry();
    std::erase_if(registry, [](const std::weak_ptr<QXPrintController>& w) { return w.expired(); });
    for (const auto& weak : registry)
        if (auto controller = weak.lock(); controller && &controller->mWindow == window) return controller;
    return nullptr;
}

std::shared_ptr<QXPrintController> QXPrintController::FindOrAlloc(QXWindowModel& window) {
    if (auto found = ForWindow(&window)) return found;
    auto controller = std::make_shared<QXPrintController>(Token{}, window);
    std::scoped_lock lock(sRegistryLock);
    Registry().push_back(controller);
    return controller;
}

void QXPrintController::CleanUpPrinting() {
    SetCurrentlyPrinting(false);
    std::vector<std::shared_ptr<QXPrintController>> live;
    {
        std::scoped_lock lock(sRegistryLock);
        for (const auto& weak : Registry())
            if (auto controller = weak.lock()) live.push_back(controller);
    }
    for (const auto& controller : live) controller->GetRenderer().CleanupPrintJob();
}

void QXPrintController::SetDefaultsStore(UserDefaults* store) { sDefaults.store(store); }

UserDefaults& QXPrintController::DefaultsStore() {
    UserDefaults* store = sDefaults.load();
    return store ? *store : UserDefaults::Standard();
}

// ---- papers ----

std::string QXPrintController::CurrentCountry() {
    std::string country;
    if (!Platform::SystemLocale().GetCountryCode(country)) country.clear();
    return country;
}

PaperArray QXPrintController::PaperSizes() {
    EnsurePapers();
    std::scoped_lock lock(sPaperLock);
    return Papers().first;
}

PaperArray QXPrintController::MorePaperSizes() {
    EnsurePapers();
    std::scoped_lock lock(sPaperLock);
    return Papers().more;
}

void QXPrintController::BuildPaperSizesForCountry(const std::string& country) {
    std::scoped_lock lock(sPaperLock);
    PaperLists& lists = Papers();
    PaperSizes::BuildLists(country, lists.first, lists.more);
    lists.country = country;
    lists.built = true;
}

// ---- the settings dictionary ----

bool QXPrintController::Has(const char* key) const {
    std::scoped_lock lock(mSettingsLock);
    return mPrintSettings.count(key) != 0;
}

template <class T>
T QXPrintController::Read(const char* key, T absent) const {
    std::scoped_lock lock(mSettingsLock);
    auto it = mPrintSettings.find(key);
    if (it == mPrintSettings.end()) return absent;
    const DefaultsValue& v = it->second;
    if constexpr (std::is_same_v<T, bool>) {
        if (const bool* b = v.Get<bool>()) return *b;
        if (const int64_t* n = v.Get<int64_t>()) return *n != 0;
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (const std::string* s = v.Get<std::string>()) return *s;
    } else if constexpr (std::is_same_v<T, double>) {
        if (const double* d = v.Get<double>()) return std::isfinite(*d) ? *d : absent;
        if (const int64_t* n = v.Get<int64_t>()) return double(*n);
    } else if constexpr (std::is_same_v<T, int>) {
        if (const int64_t* n = v.Get<int64_t>()) return int(std::clamp<int64_t>(*n, INT32_MIN, INT32_MAX));
        if (const double* d = v.Get<double>()) return std::isfinite(*d) ? int(std::clamp(*d, -2.0e9, 2.0e9)) : absent;
    } else if constexpr (std::is_same_v<T, PaperDict>) {
        if (const PaperDict* d = v.Get<PaperDict>()) return *d;
    }
    return absent;
}

void QXPrintController::Write(const char* key, DefaultsValue value) {
    std::scoped_lock lock(mSettingsLock);
    mPrintSettings[key] = std::move(value);
}

PaperDict QXPrintController::Settings() const {
    std::scoped_lock lock(mSettingsLock);
    return mPrintSettings;
}

std::string QXPrintController::PrinterName() const { return Read<std::string>("PrinterName", ""); }
std::string QXPrintController::PrinterDisplayName() const { return Read<std::string>("PrinterDisplayName", ""); }

void QXPrintController::SetPrinterName(const std::string& name) {
    if (name.empty()) return;
    Write("PrinterName", DefaultsValue(name));
    Write("PrinterDisplayName", DefaultsValue(Replace(Replace(name, "\\032", " "), "._ipp._tcp.local.", "")));
}

int QXPrintController::PageNumberingOffset() const { return Read<int>("PageNumberingOffset", 0); }
void QXPrintController::SetPageNumberingOffset(int offset) { Write("PageNumberingOffset", DefaultsValue(offset)); }
bool QXPrintController::AllPages() const { return Read<bool>("AllPages", false); }
void QXPrintController::SetAllPages(bool all) { Write("AllPages", DefaultsValue(all)); }
bool QXPrintController::IsPortrait() const { return Read<bool>("Portrait", true); }
void QXPrintController::SetPortrait(bool portrait) { Write("Portrait", DefaultsValue(portrait)); }
double QXPrintController::ScalePerCent() const { return Read<double>("ScaleSettingPerCent", 100.0); }
void QXPrintController::SetScalePerCent(double perCent) { Write("ScaleSettingPerCent", DefaultsValue(perCent)); }
void QXPrintController::SetCustomScalePerCent(double perCent) {
    if (!std::isfinite(perCent)) perCent = 100;
    SetScalePerCent(std::max(std::min(perCent, 400.0), 25.0));
}
bool QXPrintController::Collate() const { return Read<bool>("Collate", false); }
int QXPrintController::GetRecordRange() const {
    const int range = Read<int>("RecordRange", kCurrentRecord);
    return range >= 1 && range <= 5 ? range : int(kCurrentRecord);
}
void QXPrintController::SetRecordRange(int range) {
    Write("RecordRange", DefaultsValue(range >= 1 && range <= 5 ? range : int(kCurrentRecord)));
}

void QXPrintController::SetFirstPage(int page) {
    page = std::max(page, 1);
    Write("FirstPageNumber", DefaultsValue(page));
    if (Has("LastPageNumber") && Read<int>("LastPageNumber", page) < page) Write("LastPageNumber", DefaultsValue(page));
}

void QXPrintController::SetLastPage(int page) {
    page = std::max(page, 1);
    Write("LastPageNumber", DefaultsValue(page));
    if (Has("FirstPageNumber") && Read<int>("FirstPageNumber", page) > page) Write("FirstPageNumber", DefaultsValue(page));
}

int QXPrintController::ActualFirstPage() const {
    if (!Has("FirstPageNumber")) return 1;
    return std::min(std::max(Read<int>("FirstPageNumber", 1), 1), ActualPageCount());
}

int QXPrintController::ActualLastPage() const {
    if (!Has("LastPageNumber")) return ActualPageCount();
    return std::min(std::max(Read<int>("LastPageNumber", 1), 1), ActualPageCount());
}

PaperDict QXPrintController::ChosenPaperSizeDict() const {
    PaperDict chosen = Read<PaperDict>("ChosenPaperSize", PaperDict());
    if (!chosen.empty()) return chosen;
    PaperArray papers = PaperSizes();
    const PaperDict* first = papers.empty() ? nullptr : papers.front().Get<PaperDict>();
    return first ? *first : PaperDict();
}

void QXPrintController::SetChosenPaperSizeDict(const PaperDict& dict) {
    if (Has("ChosenPaperSize") && Read<PaperDict>("ChosenPaperSize", PaperDict()) == dict) return;
    Write("ChosenPaperSize", DefaultsValue(dict));
    // Both follow the new paper until the printer reports its own.
    Write("PaperSize", SizeValue(CoordSize(0.0f, 0.0f)));
    Write("PrintableRect", RectValue(Rect(0, 0, 0, 0)));
}

CoordSize QXPrintController::ChosenPaperSize() const { return PaperSizes::PointsOf(ChosenPaperSizeDict()); }
CoordRect QXPrintController::ChosenPrintableRect() const { return PaperSizes::PrintableOf(ChosenPaperSizeDict()); }

CoordSize QXPrintController::PaperSize() const {
    CoordSize size;
    {
        std::scoped_lock lock(mSettingsLock);
        auto it = mPrintSettings.find("PaperSize");
        ReadSizeValue(it == mPrintSettings.end() ? nullptr : &it->second, size);
    }
    return IsZero(size) ? ChosenPaperSize() : size;
}

void QXPrintController::SetPaperSize(const CoordSize& size) { Write("PaperSize", SizeValue(size)); }

CoordRect QXPrintController::PrintableRect() const {
    CoordRect rect;
    {
        std::scoped_lock lock(mSettingsLock);
        auto it = mPrintSettings.find("PrintableRect");
        ReadRectValue(it == mPrintSettings.end() ? nullptr : &it->second, rect);
    }
    return IsZero(rect) ? ChosenPrintableRect() : rect;
}

void QXPrintController::SetPrintableRect(const CoordRect& rect) { Write("PrintableRect", RectValue(rect)); }

// ---- geometry ----

CoordSize QXPrintController::OrientedPaperSize() const {
    const CoordSize size = PaperSize();
    return IsPortrait() ? size : CoordSize(size.mHeight, size.mWidth);
}

CoordRect QXPrintController::OrientedPrintRect() const {
    const CoordSize paper = OrientedPaperSize();
    const float W = paper.mWidth.mValue, H = paper.mHeight.mValue;
    const QXLayout::LayoutDef& def = mWindow.GetLayout().GetLayoutDef();
    if (def.mFlags & 0x40) {
        const CoordRect& m = def.mFixedMargins;
        const float left = m.Left().mValue, top = m.Top().mValue;
        const float right = left + m.Width().mValue, bottom = top + m.Height().mValue;
        return Rect(left, top, W - left - right, H - top - bottom);
    }
    const CoordRect p = PrintableRect();
    const float x = p.Left().mValue, y = p.Top().mValue, w = p.Width().mValue, h = p.Height().mValue;
    if (IsPortrait()) return p;
    return forPrint.load() ? Rect(W - y - h, x, h, w) : Rect(y, x, h, w);
}

double QXPrintController::ActualPrintScale() const {
    const double perCent = ScalePerCent();
    if (perCent != 0) return perCent / 100.0;
    const double width = mWindow.GetLayout().GetLayoutWidth().mValue;
    const double scale = width > 0 ? OrientedPrintRect().Width().mValue / width : 1.0;
    return std::isfinite(scale) && scale > 0 ? scale : 1.0;
}

CoordRect QXPrintController::ActualPrintRect() const {
    const CoordRect r = OrientedPrintRect();
    double s = ActualPrintScale();
    if (!(s > 0)) s = 1;
    return Rect(float(r.Left().mValue / s), float(r.Top().mValue / s), float(r.Width().mValue / s),
                float(r.Height().mValue / s));
}

// ---- pages ----

int QXPrintController::LayoutPages(bool& cancelled) {
    int count = mRenderer->PageCount(cancelled);
    if (cancelled) count = 1;
    mCurrentPageCount.store(count);
    return count;
}

DBError QXPrintController::SetFromScriptStep(const ScriptStep& step, const DBCatalogItemList* items,
                                             ScriptRuntimeBase* runtime) {
    const int id = std::abs(int(step.GetStepID()));
    if (id == 42) {
        PageFormatCommon format;
        if (items) step.GetPageFormatSpec(*items, format);
        const float s = format.GetScaling().mValue;
        SetCustomScalePerCent(double(s) * 100.0);
        const bool portrait = format.GetPageOrientation() == 0 || format.GetPageOrientation() == 1;
        SetPortrait(portrait);
        const CoordRect& paper = format.GetUnadjustedPaperRect();
        const CoordSize& printable = format.GetPrintableDimensions();
        const float x = paper.Left().mValue, y = paper.Top().mValue;
        const float pw = s * printable.mWidth.mValue, ph = s * printable.mHeight.mValue;
        const CoordRect area = portrait ? Rect(-x, -y, pw, ph) : Rect(-y, -x, ph, pw);
        SetChosenPaperSizeDict(PaperSizes::DictForSize(paper.mWidthHeight, area));
        return DBError();
    }
    int range = 0, offset = 0, first = 1, last = 1;
    bool all = true;
    if (id == 43) {
        PrintSettingsCommon settings;
        if (items) step.GetPrintSpec(*items, settings);
        uint16_t type = 0;
        step.GetDocPrintType(type);
        range = type;
        offset = settings.GetPageNumberingOffset();
        first = settings.GetFirstPage();
        last = settings.GetLastPage();
        all = settings.GetPrintAllPages();
    } else if (id == PDFSettings::kStepID) {
        PDFSettings pdf;
        if (runtime) pdf.LoadFromCurrentScriptStep(*runtime);
        range = pdf.mRecordRange;
        offset = pdf.mNumberPagesFrom - 1;
        first = pdf.mFromPage;
        last = pdf.mToPage;
        all = pdf.mAllPages;
    } else {
        return DBError();
    }
    SetRecordRange(range);
    SetPageNumberingOffset(offset);
    SetAllPages(all);
    if (!all) {
        SetFirstPage(first);
        SetLastPage(last);
    }
    return DBError();
}

void QXPrintController::FillPageFormat(PageFormatCommon& format) {
    const double perCent = ScalePerCent();
    format.SetScaling(Coord(float(perCent / 100.0)));
    format.SetPageOrientation(IsPortrait() ? 0 : 2);
    const CoordSize paper = PaperSize();
    if (!IsZero(paper)) format.SetUnadjustedPaperRect(CoordRect(CoordPoint(0.0f, 0.0f), paper));
}

void QXPrintController::PageFormatForWindow(const QXWindowModel& window, PageFormatCommon& format) {
    if (auto controller = ForWindow(&window)) controller->FillPageFormat(format);
}

const PageFormatCommon& QXPrintController::GetPageFormatCommon() {
    std::scoped_lock lock(mFormatLock);
    FillPageFormat(mPageFormat);
    return mPageFormat;
}

// ---- the settings store ----

PaperDict QXPrintController::NewDefaultPrintSettings() {
    PrintSettingsCommon engine;
    PaperDict d;
    d["PrinterName"] = DefaultsValue("");
    d["PageNumberingOffset"] = DefaultsValue(int(engine.GetPageNumberingOffset()));
    d["AllPages"] = DefaultsValue(engine.GetPrintAllPages());
    d["Portrait"] = DefaultsValue(true);
    d["ScaleSettingPerCent"] = DefaultsValue(100.0);
    d["Collate"] = DefaultsValue(false);
    d["RecordRange"] = DefaultsValue(int(kCurrentRecord));
    return d;
}

std::string QXPrintController::PrintSettingsPath() const {
    const QXFileUser& user = mWindow.GetFileUser();
    const HBFile* storage = user.GetDatabaseStorage();
    if (!storage) return "";
    const std::string name = StringWithUnistring(storage->GetUniversalPath().GetBasename());
    const DBFile* file = user.GetDatabaseFile();
    if (file && file->IsHosted() && storage->mConnection)
        return StringWithUnistring(storage->mConnection->mNetAddress.GetAddressString()) + ":" + name;
    return name;
}

PaperDict QXPrintController::CopyLocalPrintSettings() const {
    const std::string key = PrintSettingsPath();
    if (!key.empty()) {
        if (auto stored = DefaultsStore().ObjectForKey(SettingsKey(key)))
            if (const PaperDict* dict = stored->Get<PaperDict>()) return *dict;
    }
    return NewDefaultPrintSettings();
}

void QXPrintController::SaveLocalPrintSettings() const {
    const std::string key = PrintSettingsPath();
    if (key.empty()) return;
    UserDefaults& store = DefaultsStore();
    DefaultsValue::Array documents = store.ArrayForKey("PrintSettingDocuments");
    documents.insert(documents.begin(), DefaultsValue(key));
    for (size_t i = 1; i < documents.size();) {
        const std::string* entry = documents[i].Get<std::string>();
        if (!entry || *entry == key) {
            documents.erase(documents.begin() + long(i));
        } else if (i >= kMaxDocuments) {
            store.RemoveObject(SettingsKey(*entry));
            documents.erase(documents.begin() + long(i));
        } else {
            ++i;
        }
    }
    store.SetObject("PrintSettingDocuments", DefaultsValue(documents));
    store.SetObject(SettingsKey(key), DefaultsValue(Settings()));
}

}  // namespace Quarn
