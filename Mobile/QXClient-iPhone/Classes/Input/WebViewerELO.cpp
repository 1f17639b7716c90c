#include "Mobile/QXClient-iPhone/Classes/Input/WebViewerELO.h"

#include <cairo.h>

#include <cstring>
#include <string>

#include "DBEngine/Values/DBData.h"
#include "Mobile/QXClient-iPhone/Classes/App/MainThread.h"
#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"
#include "Mobile/QXClient-iPhone/Classes/Input/WebViewController.h"
#include "Mobile/QXClient-iPhone/Classes/Printing/QXPrintController.h"
#include "Support/Locale/Locale.h"

namespace Quarn {

namespace {

void OnMain(std::function<void()> call) { PerformOnMainThread(std::move(call), true); }

WebRect PlatformRect(const CoordRect& r) {
    return {r.Left().mValue, r.Top().mValue, r.Width().mValue, r.Height().mValue};
}

}  // namespace

WebViewerELO::WebViewerELO() : mController(std::make_unique<WebViewController>()) {}

WebViewerELO::~WebViewerELO() {
    // The controller's views are the main thread's: it ends there.
    WebViewController* controller = mController.release();
    OnMain([controller] {
        controller->selfRelease();
        delete controller;
    });
}

void WebViewerELO::Init(const QuadChar& type, unsigned short, const ELO_Param& param, void*&) {
    (void)type;  // the type is the web viewer's whatever was asked (GetObjID)
    if (!param.view) {
        mInitResult = 5;
        return;
    }
    OnMain([&] { mController->elo_Init(param); });
    mInitResult = 0;
}

void WebViewerELO::FinishInitIfNeeded() {
    OnMain([this] { mController->elo_FinishInitIfNeeded(); });
}

bool WebViewerELO::IsInitFinished() { return mController->elo_IsInitFinished(); }

void WebViewerELO::GetSource(DBData& out) const {
    out.Clear();
    std::string address;
    OnMain([&] { address = mController->callGetRequest(); });
    if (!address.empty()) {
        (void)out.SetAsText(GetUnistringValue(address), Locale(Locale::kSystem), kDBText);
        return;
    }
    unistring head = GetSourceURL().substr(0, 5);
    head.Lowercase(0);
    if (head == unistring(L"data:")) (void)out.SetAsText(GetSourceURL(), Locale(Locale::kSystem), kDBText);
}

void WebViewerELO::GetContent(DBData& out) const {
    out.Clear();
    OnMain([&] { mController->callGetContents(); });
    const std::optional<std::string> markup = mController->waitForContentsCompletion();
    if (markup && !markup->empty()) (void)out.SetAsText(GetUnistringValue(*markup), Locale(Locale::kSystem), kDBText);
}

Error WebViewerELO::SendCommand(int command, const DBDataVect&) {
    switch (command) {
        case 1: Refresh(); return Error(0);
        case 2: GoForward(); return Error(0);
        case 3: GoBackward(); return Error(0);
        default: return Error(4);
    }
}

int WebViewerELO::GetCommandStatus(int command) const {
    if (command == 1) return 0;
    if (command != 2 && command != 3) return 4;
    bool possible = false;
    OnMain([&] { possible = command == 2 ? mController->callCanGoForward() : mController->callCanGoBack(); });
    return possible ? 0 : 3;
}

void WebViewerELO::Move(const CoordRect& frame, const CoordRect&) {
    const WebRect rect = PlatformRect(frame);
    if (rect == mController->wvFrame()) return;
    OnMain([&] { mController->elo_Move(rect); });
}

void WebViewerELO::DrawStatic(void* context, const CoordRect&, const CoordRect& bounds) {
    auto* cr = static_cast<cairo_t*>(context);
    const WebRect rect = PlatformRect(bounds);
    if (QXPrintController::CurrentlyPrinting()) {
        OnMain([&] { mController->elo_DrawInPrintContext(cr, rect); });
        mController->waitForDrawingCompletion();
    } else {
        OnMain([&] { mController->elo_DrawInViewContext(cr, rect); });
    }
}

void WebViewerELO::Invalidate() {
    OnMain([this] { mController->elo_Invalidate(); });
}

void WebViewerELO::LoadSource(const unistring& url) {
    std::string address = StringWithUnistring(url);
    if (address.empty()) address = "About:blank";
    OnMain([&] { mController->elo_LoadRequest(address); });
    SetForceRefresh(false);
}

void WebViewerELO::LoadContent(const unistring& content, const unistring& mimeType) {
    // The text's UTF-16 units as they lie in memory.
    const char* bytes = reinterpret_cast<const char*>(content.data());
    LoadContent(bytes, content.size() * sizeof(unsigned short), mimeType, unistring(L"utf-16"));
}

void WebViewerELO::LoadContent(const char* bytes, unsigned long count, const unistring& mimeType,
                               const unistring& charset) {
    WebViewController::Content content;
    content.bytes.assign(bytes ? bytes : "", bytes ? count : 0);
    content.mimeType = StringWithUnistring(mimeType);
    content.encoding = charset.empty() ? std::string("utf-8") : StringWithUnistring(charset);
    OnMain([&] { mController->elo_LoadContent(content); });
    SetForceRefresh(false);
}

void WebViewerELO::InternalSetVisible(bool visible) {
    if (WebViewerBase::IsVisible() == visible) return;
    WebViewerBase::SetVisible(visible);
    if (visible) {
        OnMain([this] { mController->elo_FinishInitIfNeeded(); });
    } else {
        OnMain([this] { mController->elo_Unload(false); });
        SetForceRefresh(true);
    }
}

void WebViewerELO::Refresh() {
    OnMain([this] { mController->refresh(); });
}
void WebViewerELO::GoBackward() {
    OnMain([this] { mController->goBackward(); });
}
void WebViewerELO::GoForward() {
    OnMain([this] { mController->goForward(); });
}

void WebViewerELO::ClearPage() {
    LoadSource(unistring(L"About:blank"));
    OnMain([this] { mController->forceRefresh(); });
    SetForceRefresh(true);
}

void WebViewerELO::MakeViewerActive() {
    OnMain([this] { mController->elo_MakeViewerActive(); });
}
void WebViewerELO::MakeViewerInactive() {
    OnMain([this] { mController->elo_MakeViewerInactive(); });
}

void WebViewerELO::GetScroll(CoordPoint& point) const {
    std::pair<int, int> at;
    OnMain([&] { at = mController->callGetScroll(); });
    point = CoordPoint(Coord(float(at.first)), Coord(float(at.second)));
}

void WebViewerELO::SetScroll(CoordPoint& point) {
    const float x = point.mX.mValue, y = point.mY.mValue;
    OnMain([&] { mController->callSetScroll(x, y); });
}

void WebViewerELO::SetStatusUpdateArea(void* view, const CoordRect& area) {
    mController->setStatusUpdateArea(static_cast<WebViewHost*>(view), PlatformRect(area));
}

}  // namespace Quarn
