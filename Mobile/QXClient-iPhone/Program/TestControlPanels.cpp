// The control socket's commands about the focused field's input panel.
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>

#include "Mobile/QXClient-iPhone/Classes/App/EngineThread.h"
#include "Mobile/QXClient-iPhone/Classes/App/MainThread.h"
#include "Mobile/QXClient-iPhone/Classes/App/QXClientAppDelegate.h"
#include "Mobile/QXClient-iPhone/Classes/Input/ActiveInputController.h"
#include "Mobile/QXClient-iPhone/Classes/Input/ActiveObject.h"
#include "Mobile/QXClient-iPhone/Classes/Input/ActiveObjectDelegate.h"
#include "Mobile/QXClient-iPhone/Classes/Input/ContainerActions.h"
#include "Mobile/QXClient-iPhone/Classes/Input/Camera.h"
#include "Mobile/QXClient-iPhone/Classes/Input/ImagePickerController.h"
#include "Mobile/QXClient-iPhone/Classes/Input/SignatureView.h"
#include "Mobile/QXClient-iPhone/Classes/Input/ValueListPicker.h"
#include "Mobile/QXClient-iPhone/Classes/Windows/ClientViewController.h"
#include "Mobile/QXClient-iPhone/Classes/Windows/ClientWindow.h"
#include "Platform/UI/DateTimePicker.h"

namespace Quarn {

namespace {

std::string Frame(GtkWidget* view, GtkWidget* root) {
    graphene_rect_t b;
    if (!view || !gtk_widget_compute_bounds(view, root, &b)) return "none";
    return std::to_string(int(std::lround(b.origin.x))) + " " + std::to_string(int(std::lround(b.origin.y))) + " " +
           std::to_string(int(std::lround(b.size.width))) + " " + std::to_string(int(std::lround(b.size.height)));
}

// The first view below root (or root) of the name.
GtkWidget* Named(GtkWidget* root, const char* name) {
    if (!root) return nullptr;
    if (g_strcmp0(gtk_widget_get_name(root), name) == 0) return root;
    for (GtkWidget* c = gtk_widget_get_first_child(root); c; c = gtk_widget_get_next_sibling(c))
        if (GtkWidget* found = Named(c, name)) return found;
    return nullptr;
}

// The rows' runs ("0-27,890-930") of the titles the active object holds.
std::string Runs(const ActiveObject& active, long count) {
    std::string out;
    long start = -1;
    for (long row = 0; row <= count; ++row) {
        bool other = false, edit = false;
        const bool have = row < count && active.GetCachedValueListItem(row, other, edit).has_value() && !other && !edit;
        if (have && start < 0) start = row;
        if (!have && start >= 0) {
            out += (out.empty() ? "" : ",") + std::to_string(start) + "-" + std::to_string(row - 1);
            start = -1;
        }
    }
    return out.empty() ? "none" : out;
}

}  // namespace

// "panel": where the input panel is and what it holds; "picker": its rows, the fetch
// window, the engine's fetches and the titles held; "picker-scroll Y": the list's offset
// set at once (a fling); "picker-row N": the frame of row N's cell while it shows;
// "calendar-day D": the frame of day D of the month the date picker shows; "enter-object
// N": object N of the layout takes the focus (logs "entered ERROR"); "text-editor": the frame
// of the text editor presented over the window.
bool HandlePanelCommand(const std::string& command, const std::string& arg,
                        const std::function<void(const std::string&)>& reply) {
    QXClientAppDelegate* app = gAppDelegate;
    ClientViewController* controller = app ? app->clientViewController() : nullptr;
    if (!controller) return false;
    ClientWindow* window = controller->clientWindow();
    auto* active = window ? dynamic_cast<ActiveObject*>(window->GetActiveObject()) : nullptr;
    ActiveInputController& input = controller->activeInputController();
    GtkWidget* root = GTK_WIDGET(app->appWindow());
    GtkWidget* panel = input.installedInputView();
    ValueListPicker* picker = ValueListPicker::FromView(panel);
    auto* date = Platform::UI::DateTimePicker::FromView(panel);
    ContainerActions* actions = ContainerActions::FromView(panel);
    if (command == "container-insert") {
        // "container-insert PATH": the picture file as the chooser would answer it, whether
        // or not the actions offer the chooser.
        if (!active || active->GetKind() != ActiveObjectBase::kContainerField) return reply("error no container"), true;
        active->Delegate().filePicked(arg);
        return reply("ok"), true;
    }
    if (command == "camera-picture") {
        // "camera-picture PATH ORIENTATION FLASH": the camera's frames from a PNG file lying
        // as orientation (0 up, 1 down, 2 left, 3 right), with a flash (1) or none; no
        // path: the real camera.
        std::istringstream in(arg);
        std::string path;
        int orientation = 0, flash = 0;
        in >> path >> orientation >> flash;
        Camera::SetPictureForTesting(path, Platform::Image::Orientation(std::clamp(orientation, 0, 3)), flash != 0);
        return reply("ok"), true;
    }
    if (command == "camera") {
        // "camera": the camera's view shown (none), its size button's quality, title, frame
        // in the window, the remembered frame and shape, and the orientations.
        ImagePickerController* picker = ImagePickerController::Current();
        if (!picker) return reply("camera=none"), true;
        const auto f = picker->currentFrame();
        const auto b = picker->buttonFrame();
        // Shown once the button is on the screen and laid out where its frame says in the
        // camera's view, which is on the screen too.
        GtkWidget* button = picker->button();
        GtkWidget* view = picker->picker();
        graphene_rect_t placed;
        const bool shown = button && view && gtk_widget_get_visible(button) && gtk_widget_get_mapped(button) &&
                           gtk_widget_get_mapped(view) && gtk_widget_get_width(view) > 0 &&
                           gtk_widget_compute_bounds(button, view, &placed) &&
                           std::lround(placed.origin.x) == std::lround(b.x) &&
                           std::lround(placed.origin.y) == std::lround(b.y) &&
                           std::lround(placed.size.width) == std::lround(b.width) &&
                           std::lround(placed.size.height) == std::lround(b.height);
        std::ostringstream out;
        out << "camera=shown quality=" << picker->quality() << " button=" << Frame(button, root)
            << " shown=" << shown << " at=" << b.x << "," << b.y << "," << b.width
            << "," << b.height << " saved=" << f.x << "," << f.y << "," << f.width << "," << f.height
            << " portrait=" << picker->currentFrameIsForPortrait() << " orientation=" << picker->currentOrientation()
            << " view=" << Frame(picker->picker(), root);
        if (GtkWidget* take = Named(picker->picker(), "takePhotoButton"))
            out << " take=" << Frame(take, root);
        return reply(out.str()), true;
    }
    if (command == "signature") {
        // "signature": the pad shown (none), its shape, pen, accept, strokes' box and the
        // surface's frame in the window; "signature-ink PATH": its ink written as a PNG.
        SignatureViewController* pad = SignatureViewController::Current();
        if (!pad) return reply("pad=none"), true;
        if (!arg.empty()) {
            cairo_surface_t* ink = pad->ink();
            return reply(ink && cairo_surface_write_to_png(ink, arg.c_str()) == CAIRO_STATUS_SUCCESS ? "ok" : "error"), true;
        }
        const auto box = pad->cropRect();
        std::ostringstream out;
        out.precision(10);
        out << "pad=" << (pad->orientVertical() ? "portrait" : "landscape") << " line=" << pad->lineWidth()
            << " accept=" << pad->acceptEnabled() << " points=" << pad->cropRectHasPoints() << " box=" << box.x << ","
            << box.y << "," << box.width << "," << box.height << " ink=" << (pad->ink() ? "1" : "0")
            << " frame=" << Frame(pad->signatureImageView(), root) << " pad-frame=" << Frame(pad->view(), root);
        return reply(out.str()), true;
    }
    if (command == "container-button") {
        // "container-button N": button N of the container actions (choose, signature,
        // camera, open, e-mail): its frame in the window, shown and enabled.
        const int which = std::atoi(arg.c_str());
        if (!actions || which < 0 || which >= ContainerActions::kButtonCount) return reply("none"), true;
        GtkWidget* button = actions->button(ContainerActions::Button(which));
        std::ostringstream out;
        out << Frame(button, root) << " shown=" << (button && gtk_widget_get_visible(button))
            << " enabled=" << (button && gtk_widget_get_sensitive(button));
        reply(out.str());
        return true;
    }
    if (command == "fake-camera") {
        // "fake-camera 1|0|-1": the camera the actions offer, faked, or the real answer.
        ContainerActions::SetCameraForTesting(std::atoi(arg.c_str()));
        reply("ok");
        return true;
    }
    if (command == "panel") {
        std::ostringstream out;
        out << "panel=" << (input.inputPanelShown() ? "up" : "down") << " height=" << input.panelHeight()
            << " up=" << input.upCount() << " down=" << input.downCount()
            << " view=" << (picker ? "ValueListPicker" : date ? "DateTimePicker" : actions ? "ContainerActions" : "none")
            << " toolbar=" << controller->toolbarConfig() << " sized=" << controller->sizedForKeyboard();
        if (date) out << " indicator=" << date->selectionIndicator() << " mode=" << int(date->mode());
        if (input.view()) out << " frame=" << Frame(input.view(), root);
        reply(out.str());
        return true;
    }
    if (command == "picker") {
        if (!picker || !active) {
            reply("none");
            return true;
        }
        const auto visible = picker->visibleRows();
        const auto size = picker->popoverContentSize();
        std::ostringstream out;
        out << "rows=" << picker->rowCount() << " first=" << active->Delegate().firstVisibleRow()
            << " last=" << active->Delegate().lastVisibleRow() << " fetches=" << ActiveObjectDelegate::FetchCount()
            << " held=" << Runs(*active, picker->rowCount()) << " visible="
            << (visible ? std::to_string(visible->first) + "-" + std::to_string(visible->second) : "none")
            << " popover=" << size.first << "x" << size.second;
        reply(out.str());
        return true;
    }
    if (command == "picker-scroll") {
        if (!picker) return reply("none"), true;
        GtkWidget* scroller = gtk_widget_get_parent(picker->listView());
        GtkAdjustment* v = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroller));
        gtk_adjustment_set_value(v, std::atof(arg.c_str()));
        reply("ok");
        return true;
    }
    if (command == "picker-row") {
        if (!picker) return reply("none"), true;
        const long wanted = std::atol(arg.c_str());
        // The cells are the list's rows' children; each knows its row.
        std::string found = "none", font, marked, divider;
        for (GtkWidget* row = gtk_widget_get_first_child(picker->listView()); row; row = gtk_widget_get_next_sibling(row)) {
            GtkWidget* cell = gtk_widget_get_first_child(row);
            if (!cell || !g_object_get_data(G_OBJECT(cell), "qx-picker-row") ||
                GPOINTER_TO_INT(g_object_get_data(G_OBJECT(cell), "qx-picker-row")) - 1 != wanted || !gtk_widget_get_mapped(row))
                continue;
            found = Frame(cell, root);
            std::ostringstream extra;
            extra << " font=" << ValueListPicker::cellFontSize(cell) << " marked=" << ValueListPicker::cellMarked(cell)
                  << " divider=" << ValueListPicker::cellIsDivider(cell) << " text=" << ValueListPicker::cellText(cell)
                  << " colour=" << (ValueListPicker::cellMarked(cell) ? "selected" : "plain");
            found += extra.str();
        }
        reply(found);
        return true;
    }
    if (command == "calendar-day") {
        if (!date) return reply("none"), true;
        const std::string day = arg;
        std::function<GtkWidget*(GtkWidget*)> find = [&](GtkWidget* w) -> GtkWidget* {
            for (GtkWidget* c = gtk_widget_get_first_child(w); c; c = gtk_widget_get_next_sibling(c)) {
                if (GTK_IS_LABEL(c) && gtk_widget_has_css_class(c, "day-number") && !gtk_widget_has_css_class(c, "other-month") &&
                    day == gtk_label_get_text(GTK_LABEL(c)))
                    return c;
                if (GtkWidget* in = find(c)) return in;
            }
            return nullptr;
        };
        reply(Frame(find(date->calendar()), root));
        return true;
    }
    if (command == "text-editor") {
        // The frame of the text editor over the window, or "none".
        std::function<GtkWidget*(GtkWidget*)> find = [&](GtkWidget* w) -> GtkWidget* {
            if (g_strcmp0(gtk_widget_get_name(w), "TextViewEditController") == 0 && gtk_widget_get_mapped(w)) return w;
            for (GtkWidget* c = gtk_widget_get_first_child(w); c; c = gtk_widget_get_next_sibling(c))
                if (GtkWidget* in = find(c)) return in;
            return nullptr;
        };
        reply(Frame(find(root), root));
        return true;
    }
    if (command == "enter-object") {
        const short index = short(std::atoi(arg.c_str()));
        app->engineThread()->Post([app, index] {
            ClientViewController* c = app->clientViewController();
            ClientWindow* w = c ? c->clientWindow() : nullptr;
            ActiveObjectBase* focus = w ? w->GetActiveObject() : nullptr;
            const DBError error = focus ? focus->EnterObject(index, 1, 0, true, nullptr) : DBError(102);
            app->Log("entered " + std::to_string(int(error)));
        });
        reply("ok");
        return true;
    }
    return false;
}

}  // namespace Quarn
