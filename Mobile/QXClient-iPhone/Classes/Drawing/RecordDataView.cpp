#include "Mobile/QXClient-iPhone/Classes/Drawing/RecordDataView.h"

#include "Mobile/QXClient-iPhone/Classes/App/QXClientAppDelegate.h"
#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/DrawContext.h"
#include "Mobile/QXClient-iPhone/Classes/Session/ClientSession.h"
#include "Mobile/QXClient-iPhone/Classes/Windows/ClientWindow.h"
#include "QXLayout/Layouts/LayoutParts.h"
#include "QXUserModel/Scripts/EngineScriptRuntime.h"

namespace Quarn {

namespace {

// Draws what a request names, on the engine thread, with the window found by its id: a
// window closed meanwhile draws nothing.
class RecordTileSource : public TileSource {
public:
    void DrawContent(const DrawTileMsg& msg, cairo_t* context) override {
        QXClientAppDelegate* app = gAppDelegate;
        ClientSession* session = app ? app->clientSession() : nullptr;
        auto* window = session && msg.windowID ? dynamic_cast<ClientWindow*>(session->FindWindowByID(msg.windowID))
                                               : nullptr;
        if (!window || !window->GetCursor()) return;
        // What is drawn follows the user's own privileges, even mid-way through a script
        // that runs with full access.
        auto* runtime = dynamic_cast<EngineScriptRuntime*>(window->GetSession().PeekScriptRuntime());
        const bool fullAccess = runtime && runtime->IsRunningWithFullAccess();
        if (runtime) runtime->SetRunWithFullAccess(false);
        {
            const CoordRect area(CoordPoint(float(msg.cell.x), float(msg.cell.y)),
                                 CoordSize(float(msg.cell.width), float(msg.cell.height)));
            DrawContext draw(DrawContextBase::GetInitialDrawParams(*window), *window, *window->GetCursor(), context,
                             area);
            if (msg.partType == LayoutPart::kBody) {
                if (window->GetViewStyle() != DataEntryView::kFormView) draw.DrawMultiRowView();
                else draw.DrawFormView();
            } else if (msg.partType != 0) {
                draw.DrawPartView(LayoutPart::PartType(msg.partType));
            }
            // Part 0 is the portal view's, which draws its own rows.
        }
        if (runtime) runtime->SetRunWithFullAccess(fullAccess);
    }
};

}  // namespace

RecordDataView::RecordDataView(int partType, const char* name)
    : GtkTiledView(std::make_shared<RecordTileSource>(), 0, name), mPartType(partType) {
    setOriginOffset({-4, 0});
}

void RecordDataView::setClientWindow(ClientWindow* window) {
    mWindow = window;
    mWindowID = window ? window->GetWindowID() : 0;
}

void RecordDataView::setFrame(const TileRect& frame, TilePoint origin, bool relayout, float s) {
    if (!(s > 0)) s = 1;
    SetFrameInContainer(frame);
    SetBounds({origin.x, origin.y, frame.width / s, frame.height / s}, s);
    if (relayout && mWindow) layoutTilesForScale(MapScaleFactor(s));
}

}  // namespace Quarn
