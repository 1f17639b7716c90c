/*
 * Turns presses on a drawn part of a record into focus moves, button steps, column sorts, zooms
 * and edit commands, and draws that part's tiles. GTK events arrive on the main thread, where they
 * are counted into taps and held in short timers so that a second tap can cancel the first. Work
 * on the window's model is posted to the engine thread, which finds the window again by its id and
 * keeps the touched target in a TapState shared between the jobs. Results for widgets return to
 * the main thread, guarded by a weak handle to the view. The posts rely on their order: intercept,
 * target at touch down, comparison at touch up, reset.
 */
#include "Mobile/QXClient-iPhone/Classes/Drawing/RecordDataView.h"

#include <cmath>

#include "DBEngine/Sets/DBRowSet.h"
#include "HBAM/Keys/HBKey.h"
#include "Mobile/QXClient-iPhone/Classes/App/EngineThread.h"
#include "Mobile/QXClient-iPhone/Classes/App/MainThread.h"
#include "Mobile/QXClient-iPhone/Classes/App/QXClientAppDelegate.h"
#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"
#include "Mobile/QXClient-iPhone/Classes/App/WrapperObjects.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/DrawContext.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/LayoutFieldRenderer.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/PortalView.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/ScrollBarControl.h"
#include "Mobile/QXClient-iPhone/Classes/Menus/CommandDispatch.h"
#include "Mobile/QXClient-iPhone/Classes/Session/ClientSession.h"
#include "Mobile/QXClient-iPhone/Classes/Windows/ClientViewController.h"
#include "Mobile/QXClient-iPhone/Classes/Windows/ClientWindow.h"
#include "QXLayout/Layouts/LayoutParts.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXLayout/Objects/LayoutObject.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXScript/Scripts/ScriptStep.h"
#include "QXUserModel/ActiveObjects/ActiveObjectBase.h"
#include "QXUserModel/DataEntry/DataEntryModel.h"
#include "QXUserModel/Drawing/LVPartInstanceManager.h"
#include "QXUserModel/Scripts/EngineScriptRuntime.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/Text.h"

namespace Quarn {

namespace {

// The portal view's rows lie over the record view's still picture of them: what they leave
// unfilled shows the portal's own fill, else the ground of the part that holds it, else white.
// Fill pattern 1 is none.
constexpr int8_t kNoFill = 1;

// Settles the colour in steps, each tried only if the one before gave none: the portal's own
// style, then what SetupBackgroundFill puts into that same style, then white. With fill pattern 1
// from both, or with no focused portal, the area is painted 0xFFFFFF.
void DrawPortalViewGround(DrawContext& draw, ClientWindow& window, const CoordRect& area) {
    uint32_t color = 0xFFFFFF;
    const ActiveObjectBase* active = window.GetActiveObject();
    const LayoutObject* portal = active ? active->GetPortalObjOriginal() : nullptr;
    if (portal) {
        DrawStyle style = portal->GetDrawStyle();
        if (style.fillPat == kNoFill) active->SetupBackgroundFill(style);
        if (style.fillPat != kNoFill) color = style.fillColor;
    }
    cairo_save(draw.mContext);
    SetCGContextFillColor(draw.mContext, color, 1.0f);
    cairo_rectangle(draw.mContext, area.Left().mValue, area.Top().mValue, area.Width().mValue, area.Height().mValue);
    cairo_fill(draw.mContext);
    cairo_restore(draw.mContext);
}

// Draws what a request names, on the engine thread, with the window found by its id: a
// window closed meanwhile draws nothing.
class RecordTileSource : public TileSource {
public:
    // Starts from the id in the request rather than a pointer, as the request may be carried out
    // after the window has gone. The part type picks the drawing: the body as one form or as many
    // rows, another nonzero part by itself, and 0 for the rows of the focused portal.
    void DrawContent(const DrawTileMsg& msg, cairo_t* context) override {
        QXClientAppDelegate* app = gAppDelegate;
        ClientSession* session = app ? app->clientSession() : nullptr;
        auto* window = session && msg.windowID ? dynamic_cast<ClientWindow*>(session->FindWindowByID(msg.windowID))
                                               : nullptr;
        if (!window || !window->GetCursor()) return;
        // What is drawn follows the user's own privileges, even mid-way through a script
        // that runs with full access.
        auto* runtime = dynamic_cast<EngineScriptRuntime*>(window->GetSession().PeekScriptRuntime());
        // The script's setting is remembered here and put back after drawing. Without the restore,
        // a script interrupted by a tile would go on without the access it had been given.
        const bool fullAccess = runtime && runtime->IsRunningWithFullAccess();
        if (runtime) runtime->SetRunWithFullAccess(false);
        {
            // The inner scope ends the DrawContext before full access is put back, so its
            // destructor too runs under the user's own privileges.
            const CoordRect area(CoordPoint(float(msg.cell.x), float(msg.cell.y)),
                                 CoordSize(float(msg.cell.width), float(msg.cell.height)));
            DrawContext draw(DrawContextBase::GetInitialDrawParams(*window), *window, *window->GetCursor(), context,
                             area);
            if (msg.partType == LayoutPart::kBody) {
                if (window->GetViewStyle() != DataEntryView::kFormView) draw.DrawMultiRowView();
                else draw.DrawFormView();
            } else if (msg.partType != 0) {
                draw.DrawPartView(LayoutPart::PartType(msg.partType));
            } else if (const ActiveObjectBase* active = window->GetActiveObject(); active && active->GetPortalIndex() >= 0) {
                // The portal view: every row of the portal holding the focus, on the part's ground.
                DrawPortalViewGround(draw, *window, area);
                draw.DrawPortalView(active->GetPortalIndex());
            }
        }
        if (runtime) runtime->SetRunWithFullAccess(fullAccess);
    }
};

constexpr int kSortByColumnCommand = 55815;
// The empty body after the last record of a list or table.
constexpr int kBelowLastRecordPart = 11;
// The order counts: showContextMenu matches its titles and the toolkit's words to these entries by
// position, and refreshEditCommands does the same with its answers. The names are also the action
// names in the "clipboard" group.
constexpr struct {
    const char* name;
    int command;
} kEditCommands[] = {{"cut", 57635}, {"copy", 57634}, {"paste", 57637}, {"delete", 57632}};
constexpr int kNoRecordError = 2007;
// The result that tells gotoTargetObject the move was not refused but put off, so it is captured
// and performed again later.
constexpr int kHeldForTriggerError = 3000;
// A press this soon after the last, this near it, counts as its next tap.
constexpr guint32 kMultiTapMilliseconds = 400;
constexpr double kMultiTapDistance = 5;

// Engine thread work comes through here to get a window from the id it carried. An id of 0, a
// missing session, a closed window and a window of another class all give null, so callers have
// one case to check.
ClientWindow* WindowByID(uint32_t id) {
    QXClientAppDelegate* app = gAppDelegate;
    ClientSession* session = app ? app->clientSession() : nullptr;
    return session && id ? dynamic_cast<ClientWindow*>(session->FindWindowByID(id)) : nullptr;
}

// The target under the point, refined (engine thread): a column divider selects nothing;
// in a set of check boxes or radio buttons the item under the point is found, and its box
// goes to itemRect.
// Whether a point of the body of a list or table lies past every record's band: the
// window answers it with the trailing grand summary's part type and the record count as
// row, as it answers a point on a trailing grand summary band itself.
bool BelowLastRecord(const ClientWindow& window, int partType, float y) {
    // Form view shows no bands of records to run out of, so a point there is never below the last
    // one.
    if (partType != LayoutPart::kBody || window.GetViewStyle() == DataEntryView::kFormView) return false;
    const LVPartInstanceManager* manager = window.GetPartInstanceManager();
    const LayoutPartListIter parts = window.GetLayout().GetPartList();
    if (!manager || !parts.GetList()) return false;
    float end = 0;
    // Adds up the band heights from the top until one ends below the point. With three bands of
    // 20, y = 45 is inside the third (60 > 45) and the answer is false, while y = 60 lies past
    // them all and the answer is true. With no bands at all it is true too.
    for (const LVPartInstanceDescription* instance : manager->GetPartInstances()) {
        end += instance->GetAdjustedPartSize(parts).mValue;
        if (end > y) return false;
    }
    return true;
}

// Both touch down and touch up resolve their points through here, so that IsSameTarget compares
// targets refined in the same way. itemRect is written only for a check box or radio set; for
// other targets it stays as the caller made it.
ViewTargetDescriptor FindAndRefine(ClientWindow& window, int partType, TilePoint p, CoordRect& itemRect) {
    CoordPoint point(float(p.x), float(p.y));
    ViewTargetDescriptor t = window.FindHitTestTarget(point, partType, true, false);
    if (t.mPartType == LayoutPart::kTrailingGrandSummary && t.mObjectType == ViewTargetDescriptor::kNothing &&
        BelowLastRecord(window, partType, float(p.y))) {
        // No record lies there, the current one no more than another.
        t.mPartType = kBelowLastRecordPart;
        // Keeps gotoTargetObject from taking this for an empty spot of the current record, which
        // would leave the field; it reports that there is no record instead.
        t.mIsCurrentRow = false;
        return t;
    }
    if (t.mOnColumnEdge) {
        // With no part and an object index of -1 the later steps find no object: no highlight is
        // made for the divider.
        t.mPartType = ViewTargetDescriptor::kNoPart;
        t.mObjectIndex = -1;
        return t;
    }
    if (t.mObjectType != ViewTargetDescriptor::kField || !window.GetCursor()) return t;
    LayoutObjectListIter list = window.GetLayout().GetObjectList(true);
    if (!list.SetIndex(t.mObjectIndex) || !list.GetObject()) return t;
    const uint8_t display = list.GetObject()->GetDisplayType();
    if (display != 3 && display != 4) return t;
    DrawContextBase base(DrawContextBase::GetInitialDrawParams(window), window, *window.GetCursor());
    base.LoadLayoutObject(t.mObjectIndex);
    // The renderer needs a cairo context even though the hit test paints nothing that is kept, so
    // a throwaway surface of one pixel serves. The inner scope ends the renderer before its
    // context is destroyed.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = cairo_create(surface);
    {
        LayoutFieldRenderer renderer(cr, base);
        // The hit test works in the object's layout coordinates, so the offset of the record or
        // portal row is taken off the point first. A point at y = 130 in a row offset by 100 is
        // tested at y = 30. The item found is kept in mReserved2 of the target.
        t.mReserved2 = renderer.RadioCheckboxHitTest(
            t.mRepetition, CoordPoint(float(p.x) - t.mOffsetX.mValue, float(p.y) - t.mOffsetY.mValue), itemRect);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return t;
}

// A move of the focus that a trigger held back: performed again once its script is done.
class TapGotoObjectTrigger : public TriggerAction {
public:
    explicit TapGotoObjectTrigger(std::shared_ptr<TargetDescriptorObject> target) : mTarget(std::move(target)) {}
    // Runs the whole move again from the touched target, including the button step that was not
    // reached the first time. It reports 0 because gotoTargetObject hands its own errors to the
    // session.
    DBError PerformAction(QXWindowModel& window) override {
        RecordDataView::gotoTargetObject(mTarget, &window);
        return 0;
    }

private:
    std::shared_ptr<TargetDescriptorObject> mTarget;
};

// The tap count for one view, used on the main thread. It is attached to the event controller and
// freed with it, and `down` lets moves and releases be ignored when their press was not seen here.
struct QxTap {
    guint32 time = 0;  // the last press's, as the display server stamped it (ms)
    double x = 0, y = 0;
    int count = 0;
    bool down = false;
};

}  // namespace

// Sets up the two ways in for the user: a raw event controller for touches and an action group for
// the edit commands. Both carry a plain pointer to this view.
RecordDataView::RecordDataView(int partType, const char* name)
    : GtkTiledView(std::make_shared<RecordTileSource>(), 0, name), mPartType(partType) {
    setOriginOffset({-4, 0});
    // The pointer's presses, moves and releases as touches; seen first (the capture phase)
    // and passed on, so a scroll or a pinch still reaches the scroll view.
    GtkEventController* touches = gtk_event_controller_legacy_new();
    gtk_event_controller_set_propagation_phase(touches, GTK_PHASE_CAPTURE);
    auto* tap = new QxTap();
    g_object_set_data_full(G_OBJECT(touches), "qx-tap", tap, [](gpointer data) { delete static_cast<QxTap*>(data); });
    mEditActions = g_simple_action_group_new();
    for (const auto& edit : kEditCommands) {
        GSimpleAction* action = g_simple_action_new(edit.name, nullptr);
        // Starts disabled, as nothing is known of the focus yet; refreshEditCommands enables it
        // once the engine has answered.
        g_simple_action_set_enabled(action, FALSE);
        g_object_set_data(G_OBJECT(action), "qx-command", GINT_TO_POINTER(edit.command));
        g_signal_connect(action, "activate", G_CALLBACK(+[](GSimpleAction* a, GVariant*, gpointer self) {
                             static_cast<RecordDataView*>(self)->doEditMenuCommand(
                                 GPOINTER_TO_INT(g_object_get_data(G_OBJECT(a), "qx-command")));
                         }),
                         this);
        g_action_map_add_action(G_ACTION_MAP(mEditActions), G_ACTION(action));
        // The action map holds its own reference, so the local one is dropped. The group itself
        // stays referenced by mEditActions until the destructor, because actions are looked up in
        // it by name.
        g_object_unref(action);
    }
    gtk_widget_insert_action_group(widget(), "clipboard", G_ACTION_GROUP(mEditActions));
    using Handler = gboolean (*)(GtkEventControllerLegacy*, GdkEvent*, gpointer);
    g_signal_connect(touches, "event", G_CALLBACK(static_cast<Handler>(&RecordDataView::TouchEvent)), this);
    // The widget takes ownership of the controller here, and with it of the tap data attached
    // above.
    gtk_widget_add_controller(widget(), touches);
}

// Timers hold a plain pointer to this view, so they go first. The popover was parented by hand and
// has to be unparented before the widget goes. Emptying the shared handle last makes main thread
// jobs still on their way from the engine find no view and do nothing.
RecordDataView::~RecordDataView() {
    CancelScheduled();
    hideContextMenu();
    gtk_widget_insert_action_group(widget(), "clipboard", nullptr);
    g_object_unref(mEditActions);
    if (mHighlight) g_object_unref(mHighlight);
    *mAlive = nullptr;
}

// Returns FALSE on every path, so the event goes on to the scroll view whether or not it was used
// here. Only the primary button counts as a finger, and motion counts only between a press and its
// release.
gboolean RecordDataView::TouchEvent(GtkEventControllerLegacy* controller, GdkEvent* event, gpointer self) {
    auto* me = static_cast<RecordDataView*>(self);
    auto* tap = static_cast<QxTap*>(g_object_get_data(G_OBJECT(controller), "qx-tap"));
    const GdkEventType type = gdk_event_get_event_type(event);
    if (type != GDK_BUTTON_PRESS && type != GDK_BUTTON_RELEASE && type != GDK_MOTION_NOTIFY)
        return FALSE;
    if (type != GDK_MOTION_NOTIFY && gdk_button_event_get_button(event) != GDK_BUTTON_PRIMARY)
        return FALSE;
    double sx = 0, sy = 0;
    if (!gdk_event_get_position(event, &sx, &sy)) return FALSE;
    GtkWidget* widget = me->widget();
    GtkNative* native = gtk_widget_get_native(widget);
    if (!native) return FALSE;
    double nx = 0, ny = 0;
    // Event positions are relative to the window's surface, which can include a shadow margin
    // around the native widget. With a margin of 12, an event at x = 112 is at x = 100 in the
    // native widget, and compute_point carries it on into this view's widget.
    gtk_native_get_surface_transform(native, &nx, &ny);
    const graphene_point_t in = GRAPHENE_POINT_INIT(float(sx - nx), float(sy - ny));
    graphene_point_t at;
    if (!gtk_widget_compute_point(GTK_WIDGET(native), widget, &in, &at)) return FALSE;
    const TilePoint p = me->ViewPoint(at.x, at.y);
    if (type == GDK_BUTTON_PRESS) {
        // Soon after the last press and near it on the screen (a zoom between the taps moves
        // the view under them). Soon by when the presses happened, not when they are handled
        // here: two slow taps that wait while the program is busy stay two taps. The stamps'
        // difference holds across their wrap.
        const guint32 stamp = gdk_event_get_time(event);
        // An event without a stamp has GDK_CURRENT_TIME, which would look like time zero; the
        // monotonic clock in milliseconds stands in for it.
        const guint32 now = stamp != GDK_CURRENT_TIME ? stamp : guint32(g_get_monotonic_time() / 1000);
        // The unsigned subtraction is what survives the wrap: a press at 4294967096 followed by
        // one at 100 gives 300, which is below 400 and so the next tap. A press too late or too
        // far away starts again at 1.
        const bool next = tap->count > 0 && guint32(now - tap->time) < kMultiTapMilliseconds &&
                          std::hypot(sx - tap->x, sy - tap->y) <= kMultiTapDistance;
        tap->count = next ? tap->count + 1 : 1;
        tap->time = now;
        tap->x = sx;
        tap->y = sy;
        tap->down = true;
        me->touchesBegan(tap->count, p);
    } else if (type == GDK_BUTTON_RELEASE) {
        // A release whose press was not counted here must not end a tap, or touchesEnded would act
        // on an old count.
        if (!tap->down) return FALSE;
        tap->down = false;
        me->touchesEnded(tap->count, p);
    } else if (tap->down) {
        me->touchesMoved(p);
    }
    return FALSE;
}

// From widget pixels to the coordinates of the part: with bounds starting at 10 and a scale of 2,
// a pixel at x = 100 is 10 + 50 = 60. Snapshot and showContextMenu go the opposite way.
TilePoint RecordDataView::ViewPoint(double x, double y) const {
    return {bounds().x + x / viewScale(), bounds().y + y / viewScale()};
}

// The source owns the Pending record and deletes it through its destroy notify, whether the call
// ran or CancelScheduled removed it. The view must outlive the timers, which is why the destructor
// cancels them.
void RecordDataView::Schedule(unsigned milliseconds, std::function<void()> call) {
    struct Pending {
        RecordDataView* view;
        std::function<void()> call;
        guint id = 0;
    };
    auto* pending = new Pending{this, std::move(call)};
    pending->id = g_timeout_add_full(G_PRIORITY_DEFAULT, milliseconds, +[](gpointer data) -> gboolean {
        auto* p = static_cast<Pending*>(data);
        auto& list = p->view->mScheduled;
        // The id leaves the list before the call runs. A finished source left in the list would
        // later be passed to g_source_remove, which complains about ids it does not know.
        list.erase(std::remove(list.begin(), list.end(), p->id), list.end());
        p->call();
        return G_SOURCE_REMOVE;
    }, pending, [](gpointer data) { delete static_cast<Pending*>(data); });
    mScheduled.push_back(pending->id);
}

void RecordDataView::CancelScheduled() {
    for (guint id : mScheduled) g_source_remove(id);
    mScheduled.clear();
}

// The one way from this view to the engine for work on the window. It captures the window's id and
// a share of the TapState, never the view, so the work may run after either the view or the window
// is gone. In the latter case the touched target is dropped. Without a window id nothing is posted
// at all.
void RecordDataView::PostToEngine(std::function<void(ClientWindow&, TapState&)> work) {
    QXClientAppDelegate* app = gAppDelegate;
    EngineThread* engine = app ? app->engineThread() : nullptr;
    if (!engine || !mWindowID) return;
    engine->Post([id = mWindowID, tap = mTap, work = std::move(work)] {
        if (ClientWindow* window = WindowByID(id)) work(*window, *tap);
        else tap->active.reset();
    });
}

// The intercept is posted at once, while the rest of a first tap waits 200 ms for a possible
// second one. SingleTouchBegan's work therefore finds `intercepted` already settled for this
// press. From the second tap on, both the highlight and the waiting timers are dropped.
void RecordDataView::touchesBegan(int tapCount, TilePoint p) {
    if (!mWindow) return;
    // Inside a portal's own view nothing is intercepted.
    if (mPartType != 0) InterceptHitTest(p);
    if (tapCount == 1) {
        Schedule(200, [this, p] { SingleTouchBegan(p); });
        return;
    }
    ClearActiveTarget();
    CancelScheduled();
}

void RecordDataView::InterceptHitTest(TilePoint p) {
    const int part = mPartType;
    std::weak_ptr<RecordDataView*> alive = mAlive;
    PostToEngine([part, p, alive](ClientWindow& window, TapState& tap) {
        // Set afresh at every intercepted press, before the early return, so that an answer from
        // the press before cannot swallow this one.
        tap.intercepted = TapState::kPassed;
        if (!window.HasAnyELOInstances()) return;
        CoordPoint point(float(p.x), float(p.y));
        const ViewTargetDescriptor t = window.FindHitTestTarget(point, part, true, false);
        // Portal row 0 is a hit on the portal outside its rows, where its scroll bar can be
        // brought up.
        if (t.mObjectType == ViewTargetDescriptor::kPortal && t.mPortalRow == 0)
            InterceptPortalScrollBar(window, t, alive);
        else if (t.mObjectType == ViewTargetDescriptor::kWebViewer || t.mObjectType == ViewTargetDescriptor::kChart)
            tap.intercepted = InterceptWebViewer(window, t);
    });
}

// kPassed lets the touch go its normal way. kEntered means the focus moved already at touch down,
// so SingleTouchEnd does not move it again. kSwallowed, for a viewer that may not be entered or a
// move that failed, leaves the touch without a target.
RecordDataView::TapState::Intercepted RecordDataView::InterceptWebViewer(ClientWindow& window,
                                                                         const ViewTargetDescriptor& t) {
    // The focused viewer takes its touches itself.
    const ActiveObjectBase* active = window.GetActiveObject();
    if (active && active->GetKind() != ActiveObjectBase::kNone && active->GetObjIndex() == t.mObjectIndex &&
        t.mIsCurrentRow)
        return TapState::kPassed;
    if (!ActiveObjectBase::IsOKToEnterWebViewer(window, t.mRow, t.mObjectIndex)) return TapState::kSwallowed;
    long long row = t.mRow;
    const DBError error = window.GetDataEntryModel().GotoObject(t.mObjectIndex, t.mRepetition, t.mPortalRow, &row, &t);
    return error == 0 ? TapState::kEntered : TapState::kSwallowed;
}

// Hops between the threads: the bar's figures are read from the window here, the control is placed
// on the main thread, and the focus move is posted back to the engine. The bar can thus show
// without waiting for the move.
void RecordDataView::InterceptPortalScrollBar(ClientWindow& window, const ViewTargetDescriptor& t,
                                              std::weak_ptr<RecordDataView*> alive) {
    // The portal the focus is in, on the window's record, has its bar already.
    const ActiveObjectBase* active = window.GetActiveObject();
    if (active && active->GetPortalIndex() == t.mObjectIndex && t.mIsCurrentRow) return;
    auto bar = std::make_shared<ScrollBarConfiguration>();
    DrawContext::ConfigurePortalScrollBar(*bar, window, t.mObjectIndex, t.mOffsetY);
    auto target = std::make_shared<TargetDescriptorObject>(t);
    const uint32_t id = window.GetWindowID();
    PerformOnMainThread([alive, bar, target, id] {
        RecordDataView* const* view = alive.lock().get();
        ClientViewController* controller = ClientViewController::Shared();
        PortalView* portal = controller ? controller->portalView() : nullptr;
        // Time has passed since the hit, so the view may be gone or may show another window;
        // comparing ids keeps a bar of one window out of another.
        if (!view || !*view || !portal || !(*view)->mWindow || (*view)->mWindowID != id) return;
        ScrollBarControl* control = portal->setupScrollBarControlForTarget(target->targetPtr(), *bar);
        GtkWidget* container = gtk_widget_get_parent((*view)->widget());
        if (!control || !container || !GTK_IS_FIXED(container)) return;
        if (gAppDelegate && gAppDelegate->engineThread())
            gAppDelegate->engineThread()->Post([target, id] {
                if (ClientWindow* window = WindowByID(id)) gotoTargetObject(target, window);
            });
        // In this view: its point p shows at frame origin + (p − bounds origin) × scale.
        const RecordDataView& me = **view;
        // The place of the part's point 0 in the container. With a frame at 10, bounds starting at
        // 5 and a scale of 2 it is 10 - 10 = 0, and the point 5 then lands at 0 + 5 × 2 = 10, the
        // frame's edge.
        const TilePoint origin{me.frameInContainer().x - me.bounds().x * me.viewScale(),
                               me.frameInContainer().y - me.bounds().y * me.viewScale()};
        control->addToSuperview(container, origin, me.viewScale());
    }, false);
}

// Finds the target under the finger, keeps it for the comparison at touch up, and sends back a
// mask to show it pressed. The clearing has to come first: it raises the touch generation that is
// captured below, and its posted reset must run before the new target is stored.
void RecordDataView::SingleTouchBegan(TilePoint p) {
    if (!mWindow) return;
    ClearActiveTarget();
    const int part = HitPartType();
    // Read here and passed along, since PortalView answers from what it keeps on the main thread.
    // With its rows frame at y = 100 and its content scrolled by 30 the shift is 70, so a touch at
    // 50 in the content is looked for at 120 in the part.
    const TilePoint shift = HitShift();
    const float scale = currentTileScale();
    std::weak_ptr<RecordDataView*> alive = mAlive;
    const int touch = mTouchGeneration;
    p = {p.x + shift.x, p.y + shift.y};
    PostToEngine([part, p, shift, scale, alive, touch](ClientWindow& window, TapState& tap) {
        // A swallowed touch has no target.
        if (tap.intercepted == TapState::kSwallowed) return;
        CoordRect itemRect;
        const ViewTargetDescriptor t = FindAndRefine(window, part, p, itemRect);
        // Stored before the returns that follow, because a target that shows no highlight must
        // still be there for SingleTouchEnd to compare.
        tap.active = t;
        // Buttons and column headers show their shapes pressed, as do check-box and radio items.
        CoordRect rect;
        LayoutObjectListIter list = window.GetLayout().GetObjectList(true);
        if (t.mObjectIndex < 0 || !list.SetIndex(t.mObjectIndex) || !list.GetObject()) return;
        if (t.mObjectType == ViewTargetDescriptor::kButton && t.IsValidPortalRow()) {
            rect = list.GetObject()->GetRect();
        } else if (t.mPartType == ViewTargetDescriptor::kColumnHeaderBand) {
            rect = list.GetObject()->GetRect();
            rect = CoordRect(rect.mTopLeft,
                             CoordSize(rect.Width(), window.GetLayout().GetLayoutDef().mTableHeaderSize - Coord(1)));
        } else {
            rect = itemRect;
        }
        // Targets with nothing to show pressed, such as a plain field, end here with an empty
        // rectangle. Written as a negated test, it also turns away sizes that are not numbers.
        if (!(rect.Width().mValue > 0) || !(rect.Height().mValue > 0)) return;
        const CoordPoint offset(t.mOffsetX, t.mOffsetY);
        const CoordRect moved(CoordPoint(rect.mTopLeft.mX + offset.mX, rect.mTopLeft.mY + offset.mY), rect.mWidthHeight);
        cairo_surface_t* mask = DrawContext::GetButtonImageMask(moved, list, offset, scale);
        if (!mask) return;
        // The shift is taken off again, as the highlight is drawn in this view's own coordinates
        // and not in those of the part.
        const TileRect at{moved.mTopLeft.mX.mValue - shift.x, moved.mTopLeft.mY.mValue - shift.y, moved.Width().mValue,
                          moved.Height().mValue};
        PerformOnMainThread([alive, touch, mask, at] {
            RecordDataView* const* view = alive.lock().get();
            // A mask made for an earlier touch is dropped, since the generation has moved on. The
            // surface is destroyed either way, because this job holds the reference that came with
            // it.
            if (view && *view && (*view)->mTouchGeneration == touch) (*view)->ShowHighlight(mask, at);
            cairo_surface_destroy(mask);
        }, false);
    });
}

// The texture uses the mask's pixels without copying them. The extra reference taken here belongs
// to the bytes and is released when the texture lets go of them, so the caller may destroy its own
// at once. An empty mask leaves no texture, and Snapshot then draws none.
void RecordDataView::ShowHighlight(cairo_surface_t* mask, const TileRect& rect) {
    if (mHighlight) g_object_unref(mHighlight);
    cairo_surface_flush(mask);
    const int width = cairo_image_surface_get_width(mask), height = cairo_image_surface_get_height(mask);
    const int stride = cairo_image_surface_get_stride(mask);
    cairo_surface_reference(mask);
    GBytes* bytes = g_bytes_new_with_free_func(cairo_image_surface_get_data(mask), size_t(stride) * height,
                                               reinterpret_cast<GDestroyNotify>(cairo_surface_destroy), mask);
    mHighlight = width > 0 && height > 0 ? gdk_memory_texture_new(width, height, GDK_MEMORY_DEFAULT, bytes, stride)
                                         : nullptr;
    g_bytes_unref(bytes);
    mHighlightRect = rect;
    mHighlightVisible = true;
    QueueRedraw();
}

void RecordDataView::touchesMoved(TilePoint p) {
    if (!mWindow) return;
    // Without a highlight there is nothing to hide or show, so dragging over plain content costs
    // the engine no hit tests.
    if (!mHighlight) return;
    const int part = HitPartType();
    const TilePoint shift = HitShift();
    p = {p.x + shift.x, p.y + shift.y};
    std::weak_ptr<RecordDataView*> alive = mAlive;
    const int touch = mTouchGeneration;
    // Off its target the highlight hides; it comes back when the finger returns.
    PostToEngine([part, p, alive, touch](ClientWindow& window, TapState& tap) {
        if (!tap.active) return;
        CoordRect itemRect;
        const bool same = FindAndRefine(window, part, p, itemRect).IsSameTarget(*tap.active);
        PerformOnMainThread([alive, touch, same] {
            RecordDataView* const* view = alive.lock().get();
            if (!view || !*view || (*view)->mTouchGeneration != touch || !(*view)->mHighlight) return;
            if ((*view)->mHighlightVisible != same) {
                (*view)->mHighlightVisible = same;
                (*view)->QueueRedraw();
            }
        }, false);
    });
}

// A single release waits 300 ms so that a second tap can still cancel it. As touch down waits only
// 200 ms from the earlier press, its half is due before this one.
void RecordDataView::touchesEnded(int tapCount, TilePoint p) {
    if (!mWindow) {
        ClearActiveTarget();
        return;
    }
    if (tapCount <= 1) {
        Schedule(300, [this, p] { SingleTouchEnd(p); });
        return;
    }
    // Stops what the first tap still has waiting, so that a double tap zooms instead of also
    // pressing the button or entering the field beneath it.
    CancelScheduled();
    ClearActiveTarget();
    // Third and later taps have cancelled the timers and the highlight by now and do nothing more.
    if (tapCount != 2) return;
    // A double tap zooms to what the window gives for the point, or out.
    const int part = HitPartType();
    p = {p.x + HitShift().x, p.y + HitShift().y};
    PostToEngine([part, p](ClientWindow& window, TapState& tap) {
        if (tap.intercepted == TapState::kSwallowed) return;
        CoordRect target;
        const bool zoomIn = window.GetZoomTarget(CoordPoint(float(p.x), float(p.y)), part, target);
        ClientViewController* controller = ClientViewController::Shared();
        // The controller may have turned to another window since the tap; that one must not be
        // zoomed to this window's rectangle.
        if (controller && controller->clientWindow() == &window) controller->zoomToRect(target, part, !zoomIn, 0.25f);
    });
}

void RecordDataView::touchesCancelled() {
    CancelScheduled();
    ClearActiveTarget();
}

// The engine work is posted before ClearActiveTarget posts its reset, so the target from touch
// down is still there to compare. Reversing the two would make every tap end on nothing.
void RecordDataView::SingleTouchEnd(TilePoint p) {
    if (mWindow) {
        if (onSingleTapEnd) onSingleTapEnd();
        const int part = HitPartType();
        p = {p.x + HitShift().x, p.y + HitShift().y};
        // Acts only when lifted on what it was put down on.
        PostToEngine([part, p](ClientWindow& window, TapState& tap) {
            CoordRect itemRect;
            const ViewTargetDescriptor t = FindAndRefine(window, part, p, itemRect);
            const bool same = tap.active && tap.active->IsSameTarget(t);
            tap.active.reset();
            // Swallowed, or the focus is there already since the touch down.
            if (!same || tap.intercepted != TapState::kPassed) return;
            if (t.mPartType == ViewTargetDescriptor::kColumnHeaderBand) {
                const HBInt16Key column(uint16_t(t.mObjectIndex));
                DispatchCommand(&window, kSortByColumnCommand, &column);
            } else {
                gotoTargetObject(std::make_shared<TargetDescriptorObject>(t), &window);
            }
        });
        // Posted after the focus move, so the commands are asked about with the new focus in
        // place.
        refreshEditCommands();
    }
    ClearActiveTarget();
}

// Raising the generation makes masks and highlight changes still on their way for the old touch
// fall away when they arrive. The view's own highlight goes at once, the engine's target through
// the queue.
void RecordDataView::ClearActiveTarget() {
    ++mTouchGeneration;
    if (mHighlight) {
        g_object_unref(mHighlight);
        mHighlight = nullptr;
        QueueRedraw();
    }
    mHighlightVisible = false;
    // The engine's copy goes after any half already posted.
    QXClientAppDelegate* app = gAppDelegate;
    if (EngineThread* engine = app ? app->engineThread() : nullptr)
        engine->Post([tap = mTap] { tap->active.reset(); });
}

// The engine decides and the main thread applies, as the actions belong to widgets. With no window
// there is nobody to ask, so all of them are disabled directly.
void RecordDataView::refreshEditCommands() {
    if (!mWindowID) {
        for (const auto& edit : kEditCommands)
            g_simple_action_set_enabled(
                G_SIMPLE_ACTION(g_action_map_lookup_action(G_ACTION_MAP(mEditActions), edit.name)), FALSE);
        return;
    }
    std::weak_ptr<RecordDataView*> alive = mAlive;
    PostToEngine([alive](ClientWindow& window, TapState&) {
        // The focused object's own text view would answer for itself; the window answers here.
        std::vector<bool> enabled;
        for (const auto& edit : kEditCommands) {
            // Whether there is something to paste depends on what other programs have copied, so
            // the session takes in the system's pasteboard before the question is asked.
            if (edit.command == 57637) {
                if (auto* session = dynamic_cast<ClientSession*>(&window.GetSession())) session->SyncWithPasteboard();
            }
            enabled.push_back(IsCommandEnabled(&window, edit.command));
        }
        PerformOnMainThread([alive, enabled] {
            RecordDataView* const* view = alive.lock().get();
            if (!view || !*view) return;
            for (size_t i = 0; i < enabled.size(); ++i)
                g_simple_action_set_enabled(G_SIMPLE_ACTION(g_action_map_lookup_action(
                                                G_ACTION_MAP((*view)->mEditActions), kEditCommands[i].name)),
                                            enabled[i]);
        }, false);
    });
}

bool RecordDataView::editCommandEnabled(const char* name) const {
    GAction* action = g_action_map_lookup_action(G_ACTION_MAP(mEditActions), name);
    return action && g_action_get_enabled(action);
}

// Titles are taken by position, in the order cut, copy, paste, delete; a missing or empty one
// falls back to the toolkit's word. The items name actions of the "clipboard" group, so they grey
// out with the state set by refreshEditCommands.
void RecordDataView::showContextMenu(const TileRect& rect, const std::vector<std::string>& titles) {
    hideContextMenu();
    // Without a title of the window's own, the toolkit's words for the edit commands.
    const char* const platform[] = {g_dgettext("gtk40", "Cu_t"), g_dgettext("gtk40", "_Copy"),
                                    g_dgettext("gtk40", "_Paste"), g_dgettext("gtk40", "_Delete")};
    static_assert(std::size(platform) == std::size(kEditCommands));
    GMenu* menu = g_menu_new();
    for (size_t i = 0; i < std::size(kEditCommands); ++i) {
        const std::string title = i < titles.size() && !titles[i].empty() ? titles[i] : platform[i];
        g_menu_append(menu, title.c_str(), (std::string("clipboard.") + kEditCommands[i].name).c_str());
    }
    mContextMenu = gtk_popover_menu_new_from_model(G_MENU_MODEL(menu));
    g_object_unref(menu);
    gtk_widget_set_name(mContextMenu, "EditContextMenu");
    gtk_widget_set_parent(mContextMenu, widget());
    // Without autohide the popover takes no grab and does not close on an outside press; it stays
    // until hideContextMenu.
    gtk_popover_set_autohide(GTK_POPOVER(mContextMenu), FALSE);
    gtk_popover_set_position(GTK_POPOVER(mContextMenu), GTK_POS_TOP);
    const double s = viewScale() > 0 ? viewScale() : 1.0;
    // From the part's coordinates to widget pixels: with bounds starting at 10 and a scale of 1.5,
    // x = 30 becomes 30. Sizes are held to at least 1, so a width of 0.2, which rounds to 0, still
    // gives the popover something to point at.
    const GdkRectangle at{int(std::lround((rect.x - bounds().x) * s)), int(std::lround((rect.y - bounds().y) * s)),
                          std::max(1, int(std::lround(rect.width * s))), std::max(1, int(std::lround(rect.height * s)))};
    gtk_popover_set_pointing_to(GTK_POPOVER(mContextMenu), &at);
    gtk_popover_popup(GTK_POPOVER(mContextMenu));
    // Placed at the view's next allocation.
    gtk_widget_queue_allocate(widget());
}

void RecordDataView::hideContextMenu() {
    if (!mContextMenu) return;
    gtk_popover_popdown(GTK_POPOVER(mContextMenu));
    gtk_widget_unparent(mContextMenu);
    mContextMenu = nullptr;
}

void RecordDataView::doEditMenuCommand(int command) {
    PostToEngine([command](ClientWindow& window, TapState&) {
        // An object holding its content as text has it all selected first.
        if (ActiveObjectBase* active = window.GetActiveObject()) {
            if (active->GetKind() == ActiveObjectBase::kCheckField || active->GetKind() == ActiveObjectBase::kPopupField) {
                if (Text* text = active->GetTextObj()) text->SetSelection(0, text->GetLength());
            }
        }
        DispatchCommand(&window, command, nullptr);
    });
}

// Carries out a tap on the engine thread: moves the focus, then runs the button if one was hit. An
// error from the move skips the button, and whatever the outcome it is handed to the session at
// the end. TapGotoObjectTrigger calls this again with the same target.
void RecordDataView::gotoTargetObject(std::shared_ptr<TargetDescriptorObject> object, QXWindowModel* window) {
    if (!object || !window) return;
    const ViewTargetDescriptor& t = *object->targetPtr();
    window->ShowWindow();
    ActiveObjectState state(*window);
    short index = 0;
    DBError error = 0;
    // Resolved on a copy, so the steps below still see the target as it was touched. If no change
    // of focus is called for, error stays 0 and a button still runs.
    if (ViewTargetDescriptor target = t; target.ResolveFocusChange(state, index)) {
        DBRowSet* set = window->GetRowSet();
        const bool empty = !set || set->GetRowCount() == 0;
        if (t.mIsCurrentRow && t.mObjectType == ViewTargetDescriptor::kNothing) {
            // An empty spot of the current record: the field is left.
            if (ActiveObjectBase* active = window->GetActiveObject()) error = active->Exit();
        } else if ((t.mObjectIndex < 0 && t.mObjectType == ViewTargetDescriptor::kField && empty) ||
                   t.mPartType == kBelowLastRecordPart) {
            error = DBError(kNoRecordError);
        } else {
            error = window->GetDataEntryModel().GotoObject(index, t.mRepetition, t.mPortalRow, &t.mRow, &t);
        }
        // The state captured is the one built before the move was tried. As error is not 0 here,
        // the button does not run now; it gets its turn when the trigger action repeats the move.
        if (int(error) == kHeldForTriggerError)
            window->GetSession().GetScriptRuntime().CaptureTriggerAction(new TapGotoObjectTrigger(object), &state, true);
    }
    // A button pressed runs its step; while a trigger's script runs it may wait its turn.
    if (error == 0 && t.mObjectType == ViewTargetDescriptor::kButton) {
        auto* runtime = dynamic_cast<EngineScriptRuntime*>(window->GetSession().PeekScriptRuntime());
        dispatchButton(t, runtime && runtime->FindTriggerState(false) != nullptr);
    }
    window->GetSession().HandleError(error);
}

// Looks the button up again by its index, since the layout or the portal's rows may have changed
// since the touch. The step is read out of the button's stored record, and one that cannot be read
// runs nothing.
void RecordDataView::dispatchButton(const ViewTargetDescriptor& t, bool allowQueue) {
    QXWindowModel* window = t.mWindow;
    QXClientAppDelegate* app = gAppDelegate;
    if (!window || !app) return;
    LayoutObjectListIter list = window->GetLayout().GetObjectList(true);
    // A button gone from the layout, or on a portal row that is no more, does nothing.
    if (t.mObjectIndex < 0 || !list.SetIndex(t.mObjectIndex) || !list.GetObject() || !t.IsValidPortalRow()) return;
    const LayoutObject& button = *list.GetObject();
    if (!button.IsButton()) return;
    unsigned char record[LayoutObject::kButtonStepSize];
    button.GetButtonStep(record);
    BufferSwapIStream in(reinterpret_cast<const char*>(record), reinterpret_cast<const char*>(record) + sizeof record);
    ScriptStep step;
    if (!step.Read(in)) return;
    app->performScriptStep(std::make_shared<ScriptStepObject>(step, list.GetList(), window), allowQueue);
}

// The highlight is painted after the tiles, at half opacity, so the pressed shape tints the button
// and leaves its text readable. Its rectangle is mapped from the bounds and scale at each drawing
// and so follows a scroll or zoom.
void RecordDataView::Snapshot(GtkSnapshot* snapshot) {
    GtkTiledView::Snapshot(snapshot);
    if (!mHighlight || !mHighlightVisible) return;
    const graphene_rect_t at = GRAPHENE_RECT_INIT(float((mHighlightRect.x - bounds().x) * viewScale()),
                                                  float((mHighlightRect.y - bounds().y) * viewScale()),
                                                  float(mHighlightRect.width * viewScale()),
                                                  float(mHighlightRect.height * viewScale()));
    gtk_snapshot_push_opacity(snapshot, 0.5);
    gtk_snapshot_append_texture(snapshot, mHighlight, &at);
    gtk_snapshot_pop(snapshot);
}

// GTK draws siblings in order, so inserting the child before `below` puts it underneath that
// widget. This applies only when both ended up in the same parent; otherwise the child stays where
// the controller placed it.
void RecordDataView::PlaceChild(GtkWidget* child, const WebRect& frame, GtkWidget* below) {
    ClientViewController* controller = ClientViewController::Shared();
    if (!controller) return;
    controller->placeActiveView(child, CoordRect(CoordPoint(Coord(float(frame.x)), Coord(float(frame.y))),
                                                 CoordSize(Coord(float(frame.width)), Coord(float(frame.height)))));
    GtkWidget* parent = gtk_widget_get_parent(child);
    if (below && parent && gtk_widget_get_parent(below) == parent) gtk_widget_insert_before(child, parent, below);
}

void RecordDataView::RemoveChild(GtkWidget* child) {
    if (ClientViewController* controller = ClientViewController::Shared()) controller->removeActiveView(child);
}

// The id is kept beside the pointer because engine work is given only the id. Null sets it to 0,
// at which PostToEngine posts nothing.
void RecordDataView::setClientWindow(ClientWindow* window) {
    mWindow = window;
    mWindowID = window ? window->GetWindowID() : 0;
}

void RecordDataView::setFrame(const TileRect& frame, TilePoint origin, bool relayout, float s) {
    // A scale of zero, below zero or not a number would spoil the divisions below, so it counts as
    // 1.
    if (!(s > 0)) s = 1;
    SetFrameInContainer(frame);
    // The frame is in the container's points and the bounds in the part's: a frame 300 wide at a
    // scale of 1.5 shows 200 units of the part. Both are set before the tiles are laid out.
    SetBounds({origin.x, origin.y, frame.width / s, frame.height / s}, s);
    if (relayout && mWindow) layoutTilesForScale(MapScaleFactor(s));
}

}  // namespace Quarn
