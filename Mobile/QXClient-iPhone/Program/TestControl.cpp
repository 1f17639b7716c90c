#include "Mobile/QXClient-iPhone/Program/TestControl.h"

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <gtk/gtk.h>

#include "DBEngine/Values/DBBinaryData.h"
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Sessions/DBAuthenticationInfo.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "DBEngine/Sets/DBSortSpec.h"
#include "DBEngine/Values/DBData.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "HBAM/Cache/HBEngine.h"
#include "Support/Files/UniversalPath.h"
#include "Mobile/QXClient-iPhone/Classes/App/CurrentUIState.h"
#include "Mobile/QXClient-iPhone/Classes/App/EngineThread.h"
#include "Mobile/QXClient-iPhone/Classes/App/MainThread.h"
#include "Mobile/QXClient-iPhone/Classes/App/QXClientAppDelegate.h"
#include "Mobile/QXClient-iPhone/Classes/App/UIThreadRunner.h"
#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"
#include "Mobile/QXClient-iPhone/Classes/Dialogs/ModalAlert.h"
#include "Mobile/QXClient-iPhone/Classes/Menus/AppMenuController.h"
#include "Mobile/QXClient-iPhone/Classes/Menus/ToolbarPopupMenu.h"
#include "Mobile/QXClient-iPhone/Classes/Dialogs/WebBrowser.h"
#include "Platform/Web/WebPage.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/MirrorView.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/PortalView.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/ScrollBarControl.h"
#include "QXUserModel/Drawing/DrawContextBase.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/RecordDataView.h"
#include "Mobile/QXClient-iPhone/Classes/Input/TextFieldView.h"
#include "Mobile/QXClient-iPhone/Classes/Printing/QXPrintController.h"
#include "Mobile/QXClient-iPhone/Classes/Printing/QXPrintPageRenderer.h"
#include "Mobile/QXClient-iPhone/Classes/Menus/CommandDispatch.h"
#include "Mobile/QXClient-iPhone/Classes/Session/ClientSession.h"
#include "Mobile/QXClient-iPhone/Classes/Session/ScriptRuntime.h"
#include "Mobile/QXClient-iPhone/Classes/Windows/ClientWindow.h"
#include "Mobile/QXClient-iPhone/Classes/Windows/ClientViewController.h"
#include "Mobile/QXClient-iPhone/Classes/Windows/WindowSelector.h"
#include "QXScript/Scripts/QXScriptCatalog.h"
#include "Mobile/QXClient-iPhone/Classes/App/WrapperObjects.h"
#include "Mobile/QXClient-iPhone/Classes/Browser/HomeViewController.h"
#include "Mobile/QXClient-iPhone/Classes/Browser/NavigationController.h"
#include "HBAM/Network/RCNetworkStack.h"
#include "Platform/Files/FileSystem.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXLayout/Objects/LayoutObject.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXUserModel/ActiveObjects/ActiveObjectBase.h"
#include "QXUserModel/DataEntry/UndoManager.h"
#include "Support/Text/Text.h"
#include "QXScript/Scripts/ScriptStep.h"
#include "Support/Numbers/Tick.h"
#include "Platform/UI/Keyboard.h"
#include "Platform/UI/MailComposer.h"
#include "Platform/UI/Snapshot.h"
#include "Platform/UI/ViewDump.h"
#include "Platform/UI/Views.h"
#include "Mobile/QXClient-iPhone/Classes/Input/WebViewController.h"

namespace Quarn {

// The input panel's commands (TestControlPanels.cpp); false for another command.
bool HandlePanelCommand(const std::string& command, const std::string& arg,
                        const std::function<void(const std::string&)>& reply);

namespace {

GSocketService* gService = nullptr;
std::string gSocketPath;

using Reply = std::function<void(const std::string&)>;

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator)) parts.push_back(part);
    if (!text.empty() && text.back() == separator) parts.push_back("");
    return parts;
}

// "-" stands for no text.
std::optional<std::string> Optional(const std::string& text) {
    return text == "-" ? std::nullopt : std::optional<std::string>(text);
}

// An alert from the engine thread: "title|message|cancel|other,other|fields".
void ShowAlertFromEngine(const std::string& spec) {
    std::vector<std::string> p = Split(spec, '|');
    p.resize(5);
    std::vector<std::string> others = p[3].empty() ? std::vector<std::string>{} : Split(p[3], ',');
    const int fields = p[4].empty() ? 0 : std::atoi(p[4].c_str());
    InputAlertView alert(p[0], p[1], Optional(p[2]), others);
    for (int i = 0; i < fields; ++i) alert.addTextFieldWithValue("", "Field " + std::to_string(i + 1));
    const int index = RunModalAlert(alert);
    gAppDelegate->Log("alert answered " + std::to_string(index));
}

// What a failing test shows of the pointer ("pointer-events"): the last presses and releases
// the program's window met, each with the view the window picks there, and the activity
// shield's coming and going; each with the time (ms), the ticks' main halves run so far,
// whether the engine thread counts as busy and a print goes on.
std::deque<std::string> gPointerEvents;

void NotePointer(const std::string& what) {
    QXClientAppDelegate* app = gAppDelegate;
    std::ostringstream line;
    line << g_get_monotonic_time() / 1000 << " " << what << " halves " << (app ? app->mainHalfCount.load() : 0)
         << " busy " << (app && app->isEngineThreadBusy()) << " printing " << QXPrintController::CurrentlyPrinting();
    gPointerEvents.push_back(line.str());
    if (gPointerEvents.size() > 40) gPointerEvents.pop_front();
}

std::string ViewLine(GtkWidget* view) {
    if (!view) return "none";
    std::string line = G_OBJECT_TYPE_NAME(view);
    if (const int tag = Platform::UI::GetTag(view)) line += " tag=" + std::to_string(tag);
    if (!gtk_widget_is_sensitive(view)) line += " insensitive";
    return line;
}

void WatchPointer(GtkWindow* window) {
    GtkEventController* watch = gtk_event_controller_legacy_new();
    gtk_event_controller_set_propagation_phase(watch, GTK_PHASE_CAPTURE);
    g_signal_connect(watch, "event", G_CALLBACK(+[](GtkEventControllerLegacy* c, GdkEvent* event, gpointer) -> gboolean {
                         const GdkEventType type = gdk_event_get_event_type(event);
                         if (type != GDK_BUTTON_PRESS && type != GDK_BUTTON_RELEASE) return FALSE;
                         GtkWidget* root = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(c));
                         // The shield is made with the first window's view: watched from the first press on.
                         GtkWidget* shield = Platform::UI::ViewWithTag(root, ClientViewController::kActivityShieldTag);
                         if (shield && !g_object_get_data(G_OBJECT(shield), "qx-watched")) {
                             g_object_set_data(G_OBJECT(shield), "qx-watched", shield);
                             g_signal_connect(shield, "notify::visible", G_CALLBACK(+[](GObject* view, GParamSpec*, gpointer) {
                                                  NotePointer(gtk_widget_get_visible(GTK_WIDGET(view)) ? "shield up"
                                                                                                        : "shield down");
                                              }),
                                              nullptr);
                         }
                         double x = 0;
                         double y = 0;
                         gdk_event_get_position(event, &x, &y);
                         NotePointer(std::string(type == GDK_BUTTON_PRESS ? "press" : "release") + " at " +
                                     std::to_string(int(x)) + "," + std::to_string(int(y)) + " on " +
                                     ViewLine(gtk_widget_pick(root, x, y, GTK_PICK_DEFAULT)));
                         return FALSE;
                     }),
                     nullptr);
    gtk_widget_add_controller(GTK_WIDGET(window), watch);
}

void WaitIdle(const Reply& reply) {
    // Idle: a round trip through the engine thread's requests has come back and the main
    // half of a later tick has run; or, while the engine thread waits for an alert (and so
    // runs no requests), a slice's main half has run with the alert up.
    struct Wait {
        Reply reply;
        uint64_t start;
        std::atomic<bool> returned{false};
        std::atomic<uint64_t> seen{0};
        std::atomic<bool> ticking{false};
    };
    QXClientAppDelegate* app = gAppDelegate;
    auto wait = std::make_shared<Wait>();
    wait->reply = reply;
    wait->start = app->mainHalfCount.load();
    app->engineThread()->Post([app, wait] {
        wait->seen.store(app->mainHalfCount.load());
        wait->ticking.store(app->engineThread()->HasTimer() && !gNotActive.load() && app->clientSession());
        wait->returned.store(true);
    });
    auto* held = new std::shared_ptr<Wait>(wait);
    g_timeout_add_full(G_PRIORITY_DEFAULT, 10, +[](gpointer d) -> gboolean {
        Wait& w = **static_cast<std::shared_ptr<Wait>*>(d);
        const uint64_t now = gAppDelegate->mainHalfCount.load();
        const bool viaEngine = w.returned.load() && (!w.ticking.load() || now > w.seen.load() + 1);
        const bool viaAlert = gInModalState > 0 && !InputAlertView::alertStack().empty() && now > w.start + 1;
        if (!viaEngine && !viaAlert) return G_SOURCE_CONTINUE;
        w.reply("idle");
        return G_SOURCE_REMOVE;
    }, held, +[](gpointer d) { delete static_cast<std::shared_ptr<Wait>*>(d); });
}

// The view at a path of child indices from the window ("" the window, "0/2" the third
// child of its first child), or null.
GtkWidget* ViewAtPath(GtkWidget* root, const std::string& path) {
    GtkWidget* view = root;
    for (const std::string& part : Split(path, '/')) {
        if (part.empty()) continue;
        char* end = nullptr;
        const long index = std::strtol(part.c_str(), &end, 10);
        if (*end || index < 0) return nullptr;
        GtkWidget* child = gtk_widget_get_first_child(view);
        for (long i = 0; child && i < index; ++i) child = gtk_widget_get_next_sibling(child);
        if (!child) return nullptr;
        view = child;
    }
    return view;
}

// Emits a gesture controller's signal on a view, as the platform's recognizer would:
// "PATH CONTROLLER SIGNAL ARGS..." with the signal's integer and floating arguments in
// order, 0 for a null pointer. GTK takes no synthetic touches, so the controllers are driven directly.
std::string EmitGesture(GtkWidget* root, const std::string& arg) {
    std::istringstream in(arg);
    std::string path, kind, signal;
    in >> path >> kind >> signal;
    if (path == ".") path.clear();
    GtkWidget* view = ViewAtPath(root, path);
    if (!view) return "error no view at " + path;
    GListModel* controllers = gtk_widget_observe_controllers(view);
    GObject* controller = nullptr;
    for (guint i = 0; i < g_list_model_get_n_items(controllers) && !controller; ++i) {
        GObject* item = G_OBJECT(g_list_model_get_item(controllers, i));
        if (kind == G_OBJECT_TYPE_NAME(item)) controller = item;
        else g_object_unref(item);
    }
    g_object_unref(controllers);
    if (!controller) return "error no " + kind + " on the view";
    const guint id = g_signal_lookup(signal.c_str(), G_OBJECT_TYPE(controller));
    GSignalQuery query;
    if (id) g_signal_query(id, &query);
    if (!id || query.return_type != G_TYPE_NONE) {
        g_object_unref(controller);
        return "error no signal " + signal;
    }
    std::vector<GValue> values(query.n_params + 1);
    g_value_init(&values[0], G_OBJECT_TYPE(controller));
    g_value_set_object(&values[0], controller);
    std::string error;
    for (guint i = 0; i < query.n_params; ++i) {
        GValue& v = values[i + 1];
        const GType type = query.param_types[i] & ~G_SIGNAL_TYPE_STATIC_SCOPE;
        double number = 0;
        if (!(in >> number)) error = "error too few arguments";
        g_value_init(&v, type);
        if (type == G_TYPE_INT) g_value_set_int(&v, int(number));
        else if (type == G_TYPE_UINT) g_value_set_uint(&v, guint(number));
        else if (type == G_TYPE_DOUBLE) g_value_set_double(&v, number);
        // An event sequence or other pointer: only a null one, written 0 (a pointerless
        // gesture has none).
        else if (G_TYPE_FUNDAMENTAL(type) == G_TYPE_POINTER || G_TYPE_FUNDAMENTAL(type) == G_TYPE_BOXED) {
            if (number != 0) error = "error a pointer other than 0";
        }
        else error = "error an argument of an unknown kind";
    }
    if (error.empty()) g_signal_emitv(values.data(), id, 0, nullptr);
    for (GValue& v : values) g_value_unset(&v);
    g_object_unref(controller);
    return error.empty() ? "ok" : error;
}

// The record at the top of the front window, on the engine thread: "top record ID".
std::string TopRecordLine(ClientSession& session) {
    auto* window = dynamic_cast<ClientWindow*>(session.GetWindowByIndex(0));
    DBCursor* top = window ? window->GetTopCursor() : nullptr;
    return "top record " + (top ? std::to_string(top->GetRowKey().GetSerialKeyValue()) : std::string("none"));
}

// The found set's order: "sorted=S" and each entry as FIELD:a or FIELD:d (by serial), with
// ":vlN" for a value list's order and ":sumN" for a summary field that reorders its groups.
std::string SortLine(const DBRowSet& set) {
    std::string text = "sorted=" + std::to_string(int(set.IsSorted())) + " entries=";
    const DBSortSpec& order = set.GetSortSpec();
    for (size_t i = 0; i < order.mVector.size(); ++i) {
        const DBSortSpec::Entry& entry = order.mVector[i];
        if (i) text += ',';
        text += std::to_string(entry.mFieldSpec.GetFieldKey().GetSerialKeyValue());
        text += entry.IsDescending() ? ":d" : ":a";
        if (!(entry.mValueListKey == KNull)) text += ":vl" + std::to_string(entry.mValueListKey.GetSerialKeyValue());
        if (entry.HasSummaryField())
            text += ":sum" + std::to_string(entry.mSummaryFieldSpec.GetFieldKey().GetSerialKeyValue());
    }
    return text;
}

// The found set's record ids in its order.
std::string OrderLine(const DBRowSet& set) {
    std::string text = "order=";
    std::unique_ptr<DBCursor> cursor = set.MakeCursor();
    for (int n = 0; cursor && n < 10000 && cursor->GetNext(); ++n)
        text += (n ? "," : "") + std::to_string(cursor->GetRowKey().GetSerialKeyValue());
    return text;
}

void Handle(const std::string& line, const Reply& reply) {
    QXClientAppDelegate* app = gAppDelegate;
    const size_t space = line.find(' ');
    const std::string command = line.substr(0, space);
    const std::string arg = space == std::string::npos ? "" : line.substr(space + 1);
    if (!app) return reply("error no application");
    if (command == "ping") return reply("ok");
    if (command == "wait-idle") return WaitIdle(reply);
    if (HandlePanelCommand(command, arg, reply)) return;
    if (command == "pointer-events") {
        std::string out;
        for (const std::string& l : gPointerEvents) out += l + "\n";
        return reply(out);
    }
    if (command == "dump-tree") return reply(Platform::UI::DumpView(GTK_WIDGET(app->appWindow())));
    // The mail composer's submission program: "submission PATH".
    if (command == "submission") return Platform::UI::SetSubmissionProgramForTesting(arg), reply("ok");
    if (command == "snapshot") {
        cairo_surface_t* image = Platform::UI::SnapshotView(GTK_WIDGET(app->appWindow()));
        if (!image) return reply("error nothing drawn");
        const cairo_status_t status = cairo_surface_write_to_png(image, arg.c_str());
        cairo_surface_destroy(image);
        return reply(status == CAIRO_STATUS_SUCCESS ? "ok" : "error cannot write");
    }
    if (command == "log") {
        std::string out;
        for (const std::string& l : app->LogLines()) out += l + "\n";
        return reply(out);
    }
    if (command == "state") {
        std::ostringstream out;
        out << "active=" << !gNotActive.load() << "\nmodal=" << gInModalState << "\nidle="
            << app->engineThread()->engineThreadIdle.load() << "\nticking=" << app->engineThread()->HasTimer()
            << "\nmainHalves=" << app->mainHalfCount.load() << "\npaused=" << gPauseImaging.load()
            << "\nlastActivity=" << (HBEngine::sEngine ? HBEngine::sEngine->mLastActivity.load() : 0)
            << "\nalerts=" << InputAlertView::alertStack().size()
            << "\ndispatched=" << (app->scriptRuntime() && app->scriptRuntime()->IsDispatched())
            << "\nbusy=" << app->isEngineThreadBusy() << "\n";
        return reply(out.str());
    }
    if (command == "kill-touches") {
        QXClientAppDelegate::killTouchEvents(arg == "1");
        return reply("ok");
    }
    if (command == "active") {
        if (arg == "1") app->applicationDidBecomeActive();
        else app->applicationWillResignActive();
        return reply("ok");
    }
    if (command == "pause-tiles") {
        // Resuming drains the queue, on the engine thread as the tick does.
        if (arg == "1") MultiTiledView::setPauseImaging(true);
        else app->engineThread()->Post([] { MultiTiledView::setPauseImaging(false); });
        return reply("ok");
    }
    if (command == "tiles") {
        // "tiles header|body|footer": the view's scale and each tile bottom first: its cell,
        // scale, generation, whether it waits and whether it shows a picture; then the queue.
        ClientViewController* controller = ClientViewController::Shared();
        RecordDataView* view = !controller         ? nullptr
                               : arg == "header" ? controller->headerView()
                               : arg == "footer" ? controller->footerView()
                                                 : controller->bodyView();
        if (!view) return reply("error no view");
        std::ostringstream out;
        out << "scale " << view->currentTileScale() << "\n";
        for (const auto& tile : view->tiles())
            out << "tile " << tile->frame.x << " " << tile->frame.y << " " << tile->frame.width << " "
                << tile->frame.height << " " << tile->scale << " " << tile->current.load() << " "
                << tile->waitingForDrawing << " " << (tile->lastImage != nullptr) << "\n";
        out << "queued " << DrawTileMsgQueue::Shared().Count() << "\n";
        return reply(out.str());
    }
    if (command == "orientation") {
        const int to = std::atoi(arg.c_str());
        if (to < 1 || to > 4 || !gCurrentUIState) return reply("error orientation");
        // The device turns: the window takes the other shape.
        const bool landscape = to == 3 || to == 4;
        gtk_window_set_default_size(app->appWindow(), landscape ? 480 : 320, landscape ? 320 : 480);
        PostWillRotateNotification(gCurrentUIState->UIOrientation, to);
        PostDidRotateNotification(gCurrentUIState->UIOrientation, to);
        return reply("ok");
    }
    if (command == "keyboard") {
        const double height = std::atof(arg.c_str());
        if (height > 0) Platform::UI::PostKeyboardShown({0, 0, 320, height});
        else Platform::UI::PostKeyboardHidden();
        return reply("ok");
    }
    if (command == "edit-commands") {
        // The body's edit commands that are enabled now: "cut copy paste delete" or fewer.
        ClientViewController* controller = ClientViewController::Shared();
        RecordDataView* view = controller ? controller->bodyView() : nullptr;
        if (!view) return reply("error no view");
        std::string out;
        for (const char* name : {"cut", "copy", "paste", "delete"})
            if (view->editCommandEnabled(name)) out += std::string(out.empty() ? "" : " ") + name;
        return reply(out.empty() ? "none" : out);
    }
    if (command == "mirror") {
        // The mirror on the second screen: "off", or its monitor's geometry, the scales,
        // the orientation, whether a frame is asked for, and the frames drawn.
        const MirrorState mirror = CurrentMirrorState();
        if (!mirror.window) {
            // How many screens the platform offers: with one there is nothing to mirror on.
            GdkDisplay* display = gdk_display_get_default();
            return reply("off monitors=" + std::to_string(display ? g_list_model_get_n_items(gdk_display_get_monitors(display)) : 0));
        }
        GdkRectangle g{};
        gdk_monitor_get_geometry(mirror.monitor, &g);
        std::ostringstream out;
        out << "monitor " << g.x << " " << g.y << " " << g.width << " " << g.height << "\ndraw "
            << mirror.scales.drawScale << "\nportrait " << mirror.scales.viewScalePortrait << "\nlandscape "
            << mirror.scales.viewScaleLandscape << "\norientation " << mirror.orientation << "\ntimer "
            << mirror.timerRunning << "\nframes " << mirror.frames << "\n";
        return reply(out.str());
    }
    if (command == "focus") {
        // The shown window's focused object and its record, read on the engine thread:
        // "object=N row=R", or "none" when no object has the focus.
        app->engineThread()->Post([app, reply] {
            ClientViewController* controller = app->clientViewController();
            ClientWindow* window = controller ? controller->clientWindow() : nullptr;
            std::string text = "none";
            const ActiveObjectBase* active = window ? window->GetActiveObject() : nullptr;
            if (active && active->GetObjIndex() >= 0) {
                const DBCursor* cursor = window->GetCursor();
                text = "object=" + std::to_string(active->GetObjIndex()) +
                       " row=" + std::to_string(cursor ? cursor->GetRowOffset() : 0);
            }
            PerformOnMainThread([reply, text] { reply(text); }, false);
        });
        return;
    }
    if (command == "portal" || command == "portal-offset") {
        // "portal": the portal view: its portal, the scroll view's frame in the window, the
        // content's size and offset, the bar's value, maximum, size and frames in the window;
        // "portal-offset": the focused object's portal and the position it remembers
        // (engine thread).
        ClientViewController* controller = ClientViewController::Shared();
        PortalView* view = controller ? controller->portalView() : nullptr;
        if (!view) return reply("error no view");
        if (command == "portal-offset") {
            app->engineThread()->Post([controller, reply] {
                ClientWindow* window = controller->clientWindow();
                const ActiveObjectBase* active = window ? window->GetActiveObject() : nullptr;
                const LayoutObject* portal = active ? active->GetPortalObjOriginal() : nullptr;
                std::ostringstream out;
                out << "portal=" << (active ? active->GetPortalIndex() : -1)
                    << " row=" << (active ? active->GetPortalRow() : 0) << " offset="
                    << (portal ? DrawContextBase::CalcPortalScrollOffset(*portal, active->mPortalRowHeight, 1.0f).mValue : 0);
                PerformOnMainThread([reply, text = out.str()] { reply(text); }, false);
            });
            return;
        }
        auto frame = [app](GtkWidget* w) {
            graphene_rect_t r;
            if (!w || !gtk_widget_compute_bounds(w, GTK_WIDGET(app->appWindow()), &r)) return std::string("none");
            std::ostringstream out;
            out << r.origin.x << " " << r.origin.y << " " << r.size.width << " " << r.size.height;
            return out.str();
        };
        std::ostringstream out;
        out << "index=" << view->portalObjIndex() << "\nscrollview=" << frame(view->portalScrollView())
            << "\ncontent=" << view->contentSize().mWidth.mValue << " " << view->contentSize().mHeight.mValue
            << "\noffset=" << view->contentOffset() << "\n";
        if (ScrollBarControl* bar = view->portalScrollBar()) {
            GtkWidget* knob = nullptr;
            for (GtkWidget* c = gtk_widget_get_first_child(bar->widget()); c; c = gtk_widget_get_next_sibling(c))
                if (std::string(gtk_widget_get_name(c)) == "ScrollBarKnob") knob = c;
            out << "bar=" << (bar->hasSuperview() ? frame(bar->widget()) : std::string("none")) << "\nvalue="
                << bar->scrollValue() << "\nmax=" << bar->scrollValueMax() << "\nlarge=" << bar->isLargeSize() << "\nbarscale=" << bar->transformScale()
                << "\nknob=" << (bar->hasSuperview() && !bar->knobHidden() ? frame(knob) : std::string("none")) << "\n";
        }
        return reply(out.str());
    }
    if (command == "memory-warning") {
        app->Log("memory warning");
        if (ClientViewController* controller = ClientViewController::Shared()) controller->handleMemoryWarning();
        return reply("ok");
    }
    if (command == "idle-clock") {
        // With a number: the user's last activity that many seconds ago.
        if (!arg.empty() && HBEngine::sEngine)
            HBEngine::sEngine->mLastActivity.store(GetPosixTickCount() - uint32_t(std::atoi(arg.c_str())) * 1000u);
        return reply(std::to_string(HBEngine::sEngine ? HBEngine::sEngine->SecondsIdle() : 0));
    }
    if (command == "gesture") return reply(EmitGesture(GTK_WIDGET(app->appWindow()), arg));
    if (command == "press") {
        // "press TAG": the button with the tag pressed from code, as its click would, even
        // while the activity shield takes the pointer's presses (a script runs).
        GtkWidget* view = Platform::UI::ViewWithTag(GTK_WIDGET(app->appWindow()), std::atoi(arg.c_str()));
        if (!view || !GTK_IS_BUTTON(view)) return reply("error no button");
        g_signal_emit_by_name(view, "clicked");
        return reply("ok");
    }
    if (command == "dismiss-menus") {
        // The window's menus and the toolbar's balloon taken down, as Escape and a press
        // beside the balloon would.
        if (AppMenuController* shown = AppMenuController::Shown()) shown->dismissAction();
        DismissToolbarPopupMenu();
        return reply("ok");
    }
    if (command == "busy") {
        const int ms = std::atoi(arg.c_str());
        app->engineThread()->Post([ms] { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); });
        return reply("ok");
    }
    if (command == "terminate") {
        app->engineThread()->Post([app] { app->engineThread()->Terminate(); });
        return reply("ok");
    }
    if (command == "alert") {
        app->engineThread()->Post([arg] { ShowAlertFromEngine(arg); });
        return reply("ok");
    }
    if (command == "confirm") {
        std::vector<std::string> p = Split(arg, '|');
        p.resize(5, "-");
        app->engineThread()->Post([app, p] {
            const int answer = DoConfirmAlert(p[0], p[1], Optional(p[2]), Optional(p[3]), Optional(p[4]));
            app->Log("confirm answered " + std::to_string(answer));
        });
        return reply("ok");
    }
    if (command == "range") {
        long long v = 0, lo = 0, hi = 0;
        if (std::sscanf(arg.c_str(), "%lld %lld %lld", &v, &lo, &hi) != 3) return reply("error range");
        app->engineThread()->Post([app, v, lo, hi] {
            app->Log(std::string("range ") + (DoRangeValidation(v, lo, hi) ? "valid" : "invalid"));
        });
        return reply("ok");
    }
    if (command == "alert-timeout") {
        double seconds = 0;
        int button = 0;
        if (std::sscanf(arg.c_str(), "%lf %d", &seconds, &button) != 2) return reply("error alert-timeout");
        app->engineThread()->Post([app, seconds, button] {
            InputAlertView alert("Time-out", "", std::string("No"), {"Yes"});
            const int index = RunModalAlertWithTimeout(alert, float(seconds), button);
            app->Log("timeout answered " + std::to_string(index));
        });
        return reply("ok");
    }
    if (command == "step") {
        // "step ID WINDOW [FLAGS]": a step for a window, sent from the interface as a menu
        // command is: the step is made on the engine thread with the window it is for (its
        // layout's objects are the step's list when it runs) and goes by the main thread.
        // No window with the id: the step travels without one (help is still answered).
        int id = 0, window = 0;
        long flags = 0;
        char rest = 0;
        const int given = std::sscanf(arg.c_str(), "%d %d %li %c", &id, &window, &flags, &rest);
        if (given < 2 || given > 3 || (given == 2 && Split(arg, ' ').size() > 2)) return reply("error step");
        app->engineThread()->Post([app, id, window, flags] {
            auto step = std::make_unique<ScriptStep>();
            step->SetStepID(short(id));
            if (flags) step->SetFlag(int32_t(flags), true);
            QXWindowModel* target = app->clientSession() ? app->clientSession()->FindWindowByID(window) : nullptr;
            auto object = std::make_shared<ScriptStepObject>(std::move(step), target);
            object->targetWindowID = window;
            PerformOnMainThread([app, object] { app->performScriptStep(object); }, false);
        });
        return reply("ok");
    }
    if (command == "web-browser") {
        // "web-browser help ADDRESS": the help page's address from now on; "web-browser":
        // the browser shown, its address, whether it loads and its title.
        if (arg.rfind("help ", 0) == 0) {
            ScriptRuntime::SetHelpAddressForTesting(arg.substr(5));
            return reply("ok");
        }
        WebBrowser* browser = WebBrowser::Shown();
        if (!browser) return reply("shown=0");
        if (arg == "text") {
            browser->evaluate("document.body ? document.body.innerText : ''",
                              [reply](bool ok, const std::string& text) { reply(ok ? text : ""); });
            return;
        }
        return reply("shown=1\nuri=" + browser->shownURI() + "\nloading=" + std::to_string(browser->isLoading()) +
                     "\ntitle=" + browser->title() + "\nrefused=" +
                     std::to_string(Platform::Web::WebPage::RefusedNavigations()) + "\n");
    }
    if (command == "script") {
        // The script runtime's state, read on the engine thread (so after any step that
        // holds it): running, about to start, paused, and the last error.
        app->engineThread()->Post([app, reply] {
            std::string text = "none";
            if (ScriptRuntime* runtime = app->scriptRuntime())
                text = "running=" + std::to_string(runtime->IsRunning()) +
                       "\npending=" + std::to_string(runtime->IsStartPending()) +
                       "\npaused=" + std::to_string(runtime->IsPaused()) +
                       "\nerror=" + std::to_string(int(runtime->GetLastErrorValue())) + "\n";
            PerformOnMainThread([reply, text] { reply(text); }, false);
        });
        return;
    }
    if (command == "open") {
        // "open PATH": the file opened in the session, with a window shown on it.
        const std::string path = arg;
        app->engineThread()->Post([app, path] {
            ClientSession* session = app->clientSession();
            UniversalPath where;
            where.SetCommandLineFormat(GetUnistringValue(path));
            RefCountedObjPtr<DBFileUser> opened;
            const DBError error = session->OpenFileUser(opened, where, nullptr, DBAuthenticationInfo(), 0);
            auto* file = dynamic_cast<QXFileUser*>(opened.Get());
            QXWindowModel* window = file && error == 0 ? session->OpenWindow(*file, false, true) : nullptr;
            app->Log(window ? "opened" : "open failed " + std::to_string(int(error)));
        });
        return reply("ok");
    }
    if (command == "screens") {
        // The home screen, the window selector and the chooser's screens presented now, each
        // stack by its titles.
        std::ostringstream out;
        if (HomeViewController* home = app->home())
            out << "home enabled=" << gtk_widget_get_sensitive(home->view())
                << " spinner=" << home->recentFilesList().needsActivityIndicator << "\n";
        if (WindowSelector* selector = gWindowSelector.load())
            out << "selector touches=" << gtk_widget_get_can_target(selector->view()) << "\n";
        for (NavigationController* navigation : NavigationController::presented()) {
            out << "screens";
            for (const auto& c : navigation->viewControllers()) out << " [" << c->title() << "]";
            out << "\n";
        }
        return reply(out.str());
    }
    if (command == "missing") {
        // "missing CODE": the shown window's file reports a file it refers to as not
        // opened with that error; the answer, and the name of the file opened instead.
        const int code = std::atoi(arg.c_str());
        app->engineThread()->Post([app, code] {
            QXWindowModel* window = app->currentWindow();
            if (!window || !app->clientSession()) return app->Log("missing without a window");
            HBSerialKey<7> reference{std::in_place, 7};
            RefCountedObjPtr<DBFileUser> out;
            const DBError answer =
                app->clientSession()->OpenFileUserFailed(DBError(code), reference, window->GetFileUser(), out);
            std::string name = out ? StringWithUnistring(out->GetDisplayName()) : "none";
            app->Log("missing answered " + std::to_string(int(answer)) + " " + name);
        });
        return reply("ok");
    }
    if (command == "tls") {
        // "tls FOLDER": the authority and client certificate of the test's hosts.
        const std::string folder = arg;
        app->engineThread()->Post([folder] {
            if (RCNetworkStack* stack = HBEngine::sEngine ? HBEngine::sEngine->Network() : nullptr) {
                stack->mCertificateAuthorityFile = folder + "/root.pem";
                stack->mClientKeyFile = folder + "/client.pem";
            }
        });
        return reply("ok");
    }
    if (command == "perform") {
        // "perform NAME": the shown window's file's script of that name, performed as the
        // scripts menu performs it.
        const unistring name = GetUnistringValue(arg);
        app->engineThread()->Post([app, name] {
            ClientViewController* controller = app->clientViewController();
            ClientWindow* window = controller ? controller->clientWindow() : nullptr;
            HBSerialKey<5> key{std::in_place, 0};
            if (!window || !window->GetFileUser().GetScriptCatalog().GetKeyByName(name, key, false)) {
                app->Log("no script " + StringWithUnistring(name));
                return;
            }
            app->performScript(std::make_shared<HBKeyObject>(key));
            app->Log("performing " + StringWithUnistring(name));
        });
        return reply("ok");
    }
    if (command == "window") {
        // The shown window's kept state and what the ticks applied since last asked.
        ClientViewController* controller = app->clientViewController();
        ClientWindow* window = controller ? controller->clientWindow() : nullptr;
        std::ostringstream out;
        if (window) {
            const CoordRect view = window->GetViewRect();
            const CoordSize content = window->GetContentSize();
            out << "dirty=" << window->GetDirtyFlags() << "\nview=" << view.mTopLeft.mX.mValue << " "
                << view.mTopLeft.mY.mValue << " " << view.Width().mValue << " " << view.Height().mValue
                << "\ncontent=" << content.mWidth.mValue << " " << content.mHeight.mValue << "\nzoom="
                << window->GetScaleFactor() << "\nzoomrange=" << window->GetMinScaleFactor() << " "
                << window->GetMaxScaleFactor() << "\nid=" << window->GetWindowID()
                << "\nquickfind=" << StringWithUnistring(window->GetQuickFindText()) << "\n";
        } else {
            out << "none\n";
        }
        if (controller)
            for (const std::string& call : controller->TakeCalls()) out << "call " << call << "\n";
        return reply(out.str());
    }
    if (command == "zoom-rect") {
        // "zoom-rect X Y WIDTH HEIGHT PREFER-OUT SMALLEST": zooms the shown window's body
        // to the rectangle as a double tap or the window's scroll to a rectangle would.
        ClientViewController* controller = app->clientViewController();
        std::istringstream in(arg);
        float x = 0, y = 0, width = 0, height = 0, smallest = 0;
        int preferOut = 0;
        if (!(in >> x >> y >> width >> height >> preferOut >> smallest)) return reply("error usage");
        if (!controller || !controller->clientWindow()) return reply("error no window");
        controller->zoomToRect(CoordRect(CoordPoint(x, y), CoordSize(width, height)), ClientWindow::kBodyPart,
                               preferOut != 0, smallest);
        return reply("ok");
    }
    if (command == "print") {
        // "print PNG [close]": the shown window's found set laid out as printed pages from
        // the main thread, page 1 drawn into the picture; with close, the window's close is
        // asked while the engine thread composes. Answers "pages N".
        std::string path = arg;
        const bool close = path.size() > 6 && path.compare(path.size() - 6, 6, " close") == 0;
        if (close) path.resize(path.size() - 6);
        ClientViewController* viewController = app->clientViewController();
        ClientWindow* window = viewController ? viewController->clientWindow() : nullptr;
        if (!window) return reply("error no window");
        const int id = int(window->GetWindowID());
        std::shared_ptr<QXPrintController> controller;
        QXPrintPageRenderer::RunOnEngineThread([&] {
            controller = QXPrintController::FindOrAlloc(*window);
            controller->SetRecordRange(QXPrintController::kFoundSet);
        });
        if (close)
            g_idle_add_full(G_PRIORITY_HIGH, +[](gpointer data) -> gboolean {
                gAppDelegate->Log("window close asked");
                gAppDelegate->closeWindow(int(reinterpret_cast<intptr_t>(data)));
                return G_SOURCE_REMOVE;
            }, reinterpret_cast<gpointer>(intptr_t(id)), nullptr);
        QXPrintController::SetCurrentlyPrinting(true);
        QXPrintPageRenderer& renderer = controller->GetRenderer();
        const int pages = renderer.NumberOfPages();
        const CoordRect page = controller->ActualPrintRect();
        const double scale = controller->ActualPrintScale();
        const int width = int(std::ceil(page.Width().mValue * scale)), height = int(std::ceil(page.Height().mValue * scale));
        cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(width, 1), std::max(height, 1));
        cairo_t* cr = cairo_create(image);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        renderer.DrawContentForPageAtIndex(0, cr, page);
        cairo_destroy(cr);
        const cairo_status_t written = cairo_surface_write_to_png(image, path.c_str());
        cairo_surface_destroy(image);
        QXPrintController::SetCurrentlyPrinting(false);
        QXPrintPageRenderer::RunOnEngineThread([&] {
            controller->GetRenderer().CleanupPrintJob();
            controller.reset();
        });
        if (written != CAIRO_STATUS_SUCCESS) return reply("error cannot write");
        return reply("pages " + std::to_string(pages));
    }
    if (command == "print-options") {
        // The shown window's print options as its print controller holds them (none: "none").
        ClientViewController* viewController = app->clientViewController();
        ClientWindow* window = viewController ? viewController->clientWindow() : nullptr;
        std::shared_ptr<QXPrintController> controller = window ? QXPrintController::ForWindow(window) : nullptr;
        if (!controller) return reply("none");
        const PaperDict settings = controller->Settings();
        std::ostringstream out;
        out << "range=" << controller->GetRecordRange() << " offset=" << controller->PageNumberingOffset()
            << " all=" << controller->AllPages() << " first=" << controller->ActualFirstPage()
            << " last=" << controller->ActualLastPage() << " pages=" << controller->ActualPageCount()
            << " portrait=" << controller->IsPortrait() << " scale=" << controller->ScalePerCent()
            << " printer=" << controller->PrinterName()
            << " paper=" << (settings.count("ChosenPaperSize") ? PaperSizes::NameForDict(controller->ChosenPaperSizeDict(), nullptr) : "");
        // Let go where its last holder may be.
        app->engineThread()->Post([controller]() mutable { controller.reset(); });
        controller.reset();
        return reply(out.str());
    }
    if (command == "command") {
        // "command ID": the menu command for the shown window, as a menu or toolbar sends it.
        const int id = std::atoi(arg.c_str());
        app->engineThread()->Post([app, id] {
            ClientViewController* controller = app->clientViewController();
            if (ClientWindow* window = controller ? controller->clientWindow() : nullptr) DispatchCommand(window, id, nullptr);
        });
        return reply("ok");
    }
    if (command == "type") {
        // "type TEXT": the shown window's first field on its record takes the focus and the
        // text replaces its value as typing does, nothing committed; logs "typed ERROR".
        const std::string text = arg;
        app->engineThread()->Post([app, text] {
            ClientViewController* controller = app->clientViewController();
            ClientWindow* window = controller ? controller->clientWindow() : nullptr;
            ActiveObjectBase* focus = window ? window->GetActiveObject() : nullptr;
            short field = -1;
            if (window) {
                LayoutObjectListIter objects = window->GetLayout().GetObjectList(true);
                for (short i = 0; field < 0 && objects.SetIndex(i); ++i)
                    if (const LayoutObject* object = objects.GetObject(); object && object->objType == LayoutObject::kField)
                        field = i;
            }
            DBError error = focus && field >= 0 ? focus->EnterObject(field, 1, 0, true, nullptr) : DBError(102);
            if (error == 0) {
                DBData data;
                error = data.SetAsText(text, window->GetFileUser().GetLocale(), kDBText);
                if (error == 0) error = focus->InsertData(kUndoTyping, data, true);
            }
            app->Log("typed " + std::to_string(int(error)));
        });
        return reply("ok");
    }
    if (command == "enter-field" || command == "exit-field") {
        // "enter-field": the shown window's first field on its record takes the focus, as a
        // tap on it gives it; "exit-field": the focus leaves it, saving, as a tap outside
        // does. Logs "entered ERROR" or "exited ERROR".
        const bool enter = command == "enter-field";
        app->engineThread()->Post([app, enter] {
            ClientViewController* controller = app->clientViewController();
            ClientWindow* window = controller ? controller->clientWindow() : nullptr;
            ActiveObjectBase* focus = window ? window->GetActiveObject() : nullptr;
            short field = -1;
            if (window && enter) {
                LayoutObjectListIter objects = window->GetLayout().GetObjectList(true);
                for (short i = 0; field < 0 && objects.SetIndex(i); ++i)
                    if (const LayoutObject* object = objects.GetObject(); object && object->objType == LayoutObject::kField)
                        field = i;
            }
            DBError error = !focus ? DBError(102)
                            : enter ? (field >= 0 ? focus->EnterObject(field, 1, 0, true, nullptr) : DBError(102))
                                    : focus->Exit();
            app->Log(std::string(enter ? "entered " : "exited ") + std::to_string(int(error)));
        });
        return reply("ok");
    }
    if (command == "editor-frame") {
        // Where the view over the focused field is, in the window's coordinates.
        TextFieldView& view = TextFieldView::Shared();
        graphene_rect_t bounds;
        if (!view.IsShown() || !gtk_widget_compute_bounds(view.widget(), GTK_WIDGET(app->appWindow()), &bounds))
            return reply("hidden");
        return reply(std::to_string(int(std::lround(bounds.origin.x))) + " " + std::to_string(int(std::lround(bounds.origin.y))) +
                     " " + std::to_string(int(std::lround(bounds.size.width))) + " " +
                     std::to_string(int(std::lround(bounds.size.height))));
    }
    if (command == "edit-menu") {
        // The view whose edit menu is shown (a record view's, or the field editor's own context
        // menu) and the menu's frame in the window, or "none"; "edit-menu <title>": the frame of
        // its row of that title in the window.
        ClientViewController* controller = ClientViewController::Shared();
        const auto of = [](RecordDataView* view) { return view ? view->widget() : nullptr; };
        const std::pair<const char*, GtkWidget*> views[] = {
            {"header", of(controller ? controller->headerView() : nullptr)},
            {"body", of(controller ? controller->bodyView() : nullptr)},
            {"footer", of(controller ? controller->footerView() : nullptr)},
            {"portal", of(controller ? controller->portalView() : nullptr)},
            {"editor", TextFieldView::Shared().IsShown() ? TextFieldView::Shared().widget() : nullptr}};
        for (const auto& [name, view] : views) {
            GtkWidget* menu = nullptr;
            for (GtkWidget* c = view ? gtk_widget_get_first_child(view) : nullptr; c; c = gtk_widget_get_next_sibling(c))
                if (GTK_IS_POPOVER(c) && gtk_widget_get_visible(c)) menu = c;
            if (!menu) continue;
            // A pop-over is a surface of its own, placed against the window's.
            GdkSurface* surface = gtk_widget_get_mapped(menu) ? gtk_native_get_surface(GTK_NATIVE(menu)) : nullptr;
            std::ostringstream out;
            out << name;
            if (!surface || !GDK_IS_POPUP(surface)) return reply(out.str());
            const int px = gdk_popup_get_position_x(GDK_POPUP(surface)), py = gdk_popup_get_position_y(GDK_POPUP(surface));
            if (arg.empty()) {
                out << " " << px << " " << py << " " << gdk_surface_get_width(surface) << " " << gdk_surface_get_height(surface);
                return reply(out.str());
            }
            // The rows are buttons holding a label of their title (its mnemonic mark left out).
            double sx = 0, sy = 0;
            gtk_native_get_surface_transform(GTK_NATIVE(menu), &sx, &sy);
            std::vector<GtkWidget*> pending{menu};
            while (!pending.empty()) {
                GtkWidget* w = pending.back();
                pending.pop_back();
                for (GtkWidget* c = gtk_widget_get_first_child(w); c; c = gtk_widget_get_next_sibling(c)) pending.push_back(c);
                if (!GTK_IS_LABEL(w) || std::string(gtk_label_get_text(GTK_LABEL(w))) != arg) continue;
                GtkWidget* row = gtk_widget_get_parent(w);
                while (row && row != menu && !gtk_widget_get_focusable(row)) row = gtk_widget_get_parent(row);
                graphene_rect_t r;
                if (!row || !gtk_widget_compute_bounds(row, menu, &r)) continue;
                return reply(std::to_string(std::lround(px + sx + r.origin.x)) + " " + std::to_string(std::lround(py + sy + r.origin.y)) +
                             " " + std::to_string(std::lround(r.size.width)) + " " + std::to_string(std::lround(r.size.height)) +
                             (gtk_widget_is_sensitive(row) ? "" : " off"));
            }
            return reply("missing");
        }
        return reply("none");
    }
    if (command == "web-trust") {
        // "web-trust PEM HOST": the web pages trust the certificate in PEM for HOST alone.
        const size_t space = arg.rfind(' ');
        if (space == std::string::npos) return reply("error web-trust");
        return reply(Platform::Web::WebPage::AllowCertificateForHost(arg.substr(0, space), arg.substr(space + 1))
                         ? "ok" : "error not trusted");
    }
    if (command == "web-viewers") {
        // The web viewers' pool: live pages of viewers without the focus, viewers waiting for
        // one, photographs shown or held.
        return reply("live=" + std::to_string(WebViewController::currentNumberOfWebViewers()) +
                     " waiting=" + std::to_string(WebViewController::waitingCount()) +
                     " photographs=" + std::to_string(WebViewController::imageViewCacheCount()));
    }
    if (command == "editor") {
        // The text the view over the focused field shows, or "hidden"; "editor undo": whether
        // its undo and redo are enabled; "editor look": its font's pixels and render scale.
        TextFieldView& view = TextFieldView::Shared();
        if (!view.IsShown()) return reply("hidden");
        if (arg == "undo")
            return reply("undo=" + std::to_string(int(view.CanUndo())) + " redo=" + std::to_string(int(view.CanRedo())));
        if (arg == "look")
            return reply("font=" + std::to_string(int(view.look().fontPixels)) + " scale=" +
                         std::to_string(int(view.look().scale * 100)) + "%");
        return reply("editor=" + view.GetTextUtf8());
    }
    if (command == "records") {
        // The shown window's current record and record count, read on the engine thread;
        // "records windows": the session's window count; "records layout": the window's layout;
        // "records top": the first record of the list's stretch; "records top-key": the key of
        // the record at the top of the front window; "records login": the account the shown
        // window's file is logged in with; "records style", "records status": its view style and
        // whether its status area shows; "records sort": the found set's order; "records
        // order": its record ids in that order.
        app->engineThread()->Post([app, reply, arg] {
            ClientViewController* controller = app->clientViewController();
            ClientWindow* window = controller ? controller->clientWindow() : nullptr;
            std::string text = "none";
            if (window && window->GetCursor() && window->GetRowSet())
                text = "row=" + std::to_string(window->GetCursor()->GetRowOffset()) +
                       " count=" + std::to_string(window->GetRowSet()->GetRowCount());
            if (arg == "layout" && window) text = "layout=" + StringWithUnistring(window->GetLayout().GetName());
            if (arg == "style" && window) text = "style=" + std::to_string(int(window->GetViewStyle()));
            if (arg == "status" && window) text = "status=" + std::to_string((window->GetStateFlags() & 0x80) != 0);
            if (arg == "top" && window && window->GetTopCursor())
                text = "top=" + std::to_string(window->GetTopCursor()->GetRowOffset());
            // "records choice": the last custom dialog's button as a calculation reads it.
            if (arg == "choice" && window) {
                DBData value;
                const unsigned short selector = 1033;
                if (window->GetFileUser().GetValue(selector, nullptr, 1, value) == 0) {
                    unistring shown;
                    value.GetAsText().GetTextBuffer().Get(shown, 0, value.GetAsText().GetLength());
                    text = "choice=" + StringWithUnistring(shown);
                }
            }
            if (arg == "windows" && app->clientSession())
                text = "windows=" + std::to_string(app->clientSession()->GetWindowCount());
            if (arg == "top-key" && app->clientSession()) text = TopRecordLine(*app->clientSession());
            if (arg == "sort" && window && window->GetRowSet()) text = SortLine(*window->GetRowSet());
            if (arg == "order" && window && window->GetRowSet()) text = OrderLine(*window->GetRowSet());
            if (arg == "typing" && window) {
                // The focused field's text as the user sees it, and whether it is unsaved.
                const ActiveObjectBase* focus = window->GetActiveObject();
                const Text* typed = focus && focus->GetObjIndex() >= 0 ? focus->GetText() : nullptr;
                text = "typing=";
                for (unsigned long i = 0; typed && i < typed->GetLength(); ++i) {
                    const unsigned short c = typed->GetTextBuffer().GetChar(i);
                    text.push_back(c < 128 ? char(c) : '?');
                }
                text += " modified=" + std::to_string(focus && focus->IsFieldModified() ? 1 : 0);
            }
            if (arg == "container" && window) {
                // The focused container's streams: type:size, in order.
                ActiveObjectBase* focus = window->GetActiveObject();
                DBData* value = focus && focus->GetObjIndex() >= 0 ? focus->GetData() : nullptr;
                DBBinaryData* container = value ? value->GetBinaryData(false) : nullptr;
                text = "streams=";
                for (unsigned long i = 0; container && i < container->CountStreams(); ++i)
                    text += (i ? "," : "") + container->GetType(int(i)).AsString() + ":" +
                            std::to_string(container->GetSize(int(i)));
            }
            if (arg == "login" && window)
                text = "login=" + StringWithUnistring(window->GetFileUser().GetAuthenticationInfo().GetUserName());
            PerformOnMainThread([reply, text] { reply(text); }, false);
        });
        return;
    }
    if (command == "close-window") {
        // The window's close button, as the window manager would press it.
        reply("ok");
        gtk_window_close(app->appWindow());
        return;
    }
    if (command == "quit") {
        // The tests' own end of a run: nothing of the session is saved.
        app->quitWithoutSaving();
        reply("ok");
        g_application_quit(g_application_get_default());
        return;
    }
    reply("error unknown command");
}

gboolean OnIncoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer) {
    GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
    GDataInputStream* lines = g_data_input_stream_new(in);
    gsize length = 0;
    char* text = g_data_input_stream_read_line_utf8(lines, &length, nullptr, nullptr);
    g_object_unref(lines);
    std::string line = text ? text : "";
    g_free(text);
    g_object_ref(connection);
    Handle(line, [connection](const std::string& answer) {
        GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
        g_output_stream_write_all(out, answer.data(), answer.size(), nullptr, nullptr, nullptr);
        g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
        g_object_unref(connection);
    });
    return TRUE;
}

}  // namespace

bool StartTestControl(const std::string& name, GtkWindow* window) {
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return false;
    const std::string folder = Platform::Files::PrivateTemporaryFolder();
    if (folder.empty()) return false;
    gSocketPath = folder + "/" + name;
    unlink(gSocketPath.c_str());
    GSocketAddress* address = g_unix_socket_address_new(gSocketPath.c_str());
    gService = g_socket_service_new();
    // The socket is made under a mask that leaves it to this user alone.
    const mode_t mask = umask(0077);
    const gboolean added = g_socket_listener_add_address(G_SOCKET_LISTENER(gService), address, G_SOCKET_TYPE_STREAM,
                                                         G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, nullptr);
    umask(mask);
    g_object_unref(address);
    if (!added) {
        g_object_unref(gService);
        gService = nullptr;
        return false;
    }
    chmod(gSocketPath.c_str(), 0600);
    g_signal_connect(gService, "incoming", G_CALLBACK(OnIncoming), nullptr);
    g_socket_service_start(gService);
    WatchPointer(window);
    return true;
}

void StopTestControl() {
    if (!gService) return;
    g_socket_service_stop(gService);
    g_socket_listener_close(G_SOCKET_LISTENER(gService));
    g_object_unref(gService);
    gService = nullptr;
    unlink(gSocketPath.c_str());
}

}  // namespace Quarn
