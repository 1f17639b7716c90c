/*
 * Computes where up to five buttons go on a panel and passes a click on one of them to the
 * callback given at construction. Compute works on numbers alone; layout feeds it the button size
 * read from the interface file and applies the frames to the widgets. A button that the interface
 * file lacks leaves a null slot, which layout, setEnabled and the destructor each step over.
 */
#include "Mobile/QXClient-iPhone/Classes/Input/ContainerActions.h"

#include <gtk/gtk.h>

#include <atomic>

#include "Mobile/QXClient-iPhone/Classes/Input/Camera.h"
#include "Platform/UI/Resources.h"

namespace Quarn {

namespace {

std::atomic<int> gCameraHook{-1};

// Indexed by Button, so the order must follow the enum; the frames, the widgets and the
// "qx-action" number use the same index.
const char* const kNames[ContainerActions::kButtonCount] = {"chooseExistingBtn", "getSignatureBtn", "captureImageBtn",
                                                             "openContentsBtn", "emailContentsBtn"};

}  // namespace

ContainerActions::Layout ContainerActions::Compute(const Offer& offer, double W, int orientation, double w, double h) {
    Layout result;
    const bool shown[kButtonCount] = {offer.library, offer.signature, offer.camera, offer.exportable, offer.exportable};
    result.offered = int(offer.signature) + int(offer.library) + int(offer.camera) + (offer.exportable ? 2 : 0);
    const double p = h + 6;
    if (result.offered > 3 && (orientation == 3 || orientation == 4)) {
        // The width w is not used here: the columns share the window. With W 480 and h 40, q is
        // 231, x0 is 6 and the second column starts at 243, which leaves 6 at the right; the rows
        // are at 20, 66 and 112. A hidden button keeps its slot.
        const double q = (W - 18) * 0.5;
        const double x0 = (W - (2 * q + 6)) * 0.5, y0 = 20;
        const double x[kButtonCount] = {x0, x0, x0, x0 + q + 6, x0 + q + 6};
        const double y[kButtonCount] = {y0, y0 + p, y0 + 2 * p, y0, y0 + p};
        for (int i = 0; i < kButtonCount; ++i) result.frames[i] = Frame{x[i], y[i], q, h, !shown[i]};
        return result;
    }
    const double x = (W - w) * 0.5;
    double y = 6;
    for (int i = 0; i < kButtonCount; ++i) {
        result.frames[i] = Frame{x, y, w, h, !shown[i]};
        // Only a shown button takes up room. With h 40 and only signature and camera offered, they
        // stand at 6 and 52.
        if (shown[i]) y += p;
    }
    return result;
}

bool ContainerActions::CameraAvailable() {
    const int hook = gCameraHook.load();
    if (hook >= 0) return hook != 0;
    return Camera::Available();
}

void ContainerActions::SetCameraForTesting(int available) { gCameraHook.store(available); }

ContainerActions::ContainerActions(std::function<void(Button)> pressed) : mPressed(std::move(pressed)) {
    mBuilder = Platform::UI::LoadInterface("ContainerActions");
    auto object = [this](const char* name) {
        return mBuilder ? GTK_WIDGET(gtk_builder_get_object(mBuilder, name)) : nullptr;
    };
    mView = object("containerActions");
    // Without the interface file an empty panel stands in, so view() is not null.
    if (!mView) mView = gtk_fixed_new();
    g_object_ref_sink(mView);
    g_object_set_data(G_OBJECT(mView), "qx-container-actions", this);
    for (int i = 0; i < kButtonCount; ++i) {
        GtkWidget* button = object(kNames[i]);
        if (!button) continue;
        mButtons[i] = button;
        int w = 0, h = 0;
        gtk_widget_get_size_request(button, &w, &h);
        // The first button's size is used for all five. A size request that is not set reads -1,
        // and the default then stays.
        if (i == 0 && w > 0 && h > 0) mButtonSize = {double(w), double(h)};
        g_object_set_data(G_OBJECT(button), "qx-action", GINT_TO_POINTER(i));
        g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton* b, gpointer self) {
                             auto* actions = static_cast<ContainerActions*>(self);
                             const int which = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(b), "qx-action"));
                             if (actions->mPressed) actions->mPressed(Button(which));
                         }),
                         this);
    }
}

ContainerActions::~ContainerActions() {
    // A widget lives on while someone else holds a reference, so its handlers and the back pointer
    // must go before this object does.
    for (GtkWidget* button : mButtons)
        if (button) g_signal_handlers_disconnect_by_data(button, this);
    if (mView) {
        g_object_set_data(G_OBJECT(mView), "qx-container-actions", nullptr);
        if (GtkWidget* parent = gtk_widget_get_parent(mView)) {
            if (GTK_IS_FIXED(parent)) gtk_fixed_remove(GTK_FIXED(parent), mView);
            else if (GTK_IS_BOX(parent)) gtk_box_remove(GTK_BOX(parent), mView);
            else gtk_widget_unparent(mView);
        }
        g_object_unref(mView);
    }
    if (mBuilder) g_object_unref(mBuilder);
}

ContainerActions* ContainerActions::FromView(GtkWidget* view) {
    // Only the panel's own widget carries this pointer; one of its buttons gives null.
    return view ? static_cast<ContainerActions*>(g_object_get_data(G_OBJECT(view), "qx-container-actions")) : nullptr;
}

bool ContainerActions::layout(const Offer& offer, double W, int orientation) {
    const Layout placed = Compute(offer, W, orientation, mButtonSize[0], mButtonSize[1]);
    for (int i = 0; i < kButtonCount; ++i) {
        GtkWidget* button = mButtons[i];
        if (!button) continue;
        const Frame& f = placed.frames[i];
        gtk_widget_set_visible(button, !f.hidden);
        gtk_widget_set_size_request(button, int(f.width), int(f.height));
        if (GTK_IS_FIXED(mView)) gtk_fixed_move(GTK_FIXED(mView), button, f.x, f.y);
    }
    return placed.offered > 0;
}

void ContainerActions::setEnabled(bool enabled) {
    for (GtkWidget* button : mButtons)
        if (button) gtk_widget_set_sensitive(button, enabled);
}

}  // namespace Quarn
