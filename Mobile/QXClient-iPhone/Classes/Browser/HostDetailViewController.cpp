/*
 * Edits one host in a form of two fields and reports the outcome once. Save, Cancel and Return in
 * the name field all end in Finish, which closes the form and gives the delegate the host or null.
 * Whether Save is enabled follows the address text through updateEnabling, and Return in the name
 * field reads that same button state to choose between saving and cancelling.
 */
#include "Mobile/QXClient-iPhone/Classes/Browser/HostDetailViewController.h"

#include "Platform/UI/Texts.h"
#include "Platform/UI/Views.h"

namespace Quarn {
namespace {

std::string L(const char* key) { return Platform::UI::LocalizedString(key); }

GtkWidget* MakeField(const std::string& text, const char* placeholderKey) {
    GtkWidget* field = gtk_entry_new();
    gtk_editable_set_text(GTK_EDITABLE(field), text.c_str());
    gtk_entry_set_placeholder_text(GTK_ENTRY(field), L(placeholderKey).c_str());
    Platform::UI::SetAccessibleText(field, L(placeholderKey));
    gtk_widget_set_hexpand(field, TRUE);
    return field;
}

}  // namespace

std::string TrimEllipsis(const std::string& text) {
    static const std::string kEllipsis = "\u2026";
    std::string out = text;
    while (out.size() >= kEllipsis.size() && out.compare(0, kEllipsis.size(), kEllipsis) == 0) out.erase(0, kEllipsis.size());
    // The ellipsis is three bytes in UTF-8, so it is compared and erased as a unit. The size test
    // comes first because the unsigned subtraction would wrap on a shorter text.
    while (out.size() >= kEllipsis.size() && out.compare(out.size() - kEllipsis.size(), kEllipsis.size(), kEllipsis) == 0)
        out.erase(out.size() - kEllipsis.size());
    return out;
}

std::shared_ptr<HostDetailViewController> HostDetailViewController::presentForParentController(
    std::shared_ptr<SavedHost> host, HostDetailViewControllerDelegate* delegate) {
    auto editor = std::make_shared<HostDetailViewController>(std::move(host));
    editor->delegate = delegate;
    // On failure the local pointer is the last hold and the editor goes away, so callers have to
    // check for null.
    if (!NavigationController::presentOwned(editor, true)) return nullptr;
    return editor;
}

// The base class is initialised before mHost, so host can still be tested for the title before it
// is moved from.
HostDetailViewController::HostDetailViewController(std::shared_ptr<SavedHost> host)
    : ViewController(TrimEllipsis(L(host ? "BrowserEditHost" : "BrowserAddHost"))), mHost(std::move(host)) {
    setRightButton(MakeBarButton(L("Save"), [this] { saveAction(); }, true));
    setLeftButton(MakeBarButton(L("Cancel"), [this] { dismissAction(); }));
}

GtkWidget* HostDetailViewController::loadView() {
    GtkWidget* view = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
    gtk_widget_set_name(view, "HostDetailView");
    gtk_widget_add_css_class(view, "view");
    for (auto margin : {gtk_widget_set_margin_start, gtk_widget_set_margin_end, gtk_widget_set_margin_top})
        margin(view, 10);
    mAddressField = MakeField(mHost ? mHost->address : "", "BrowserHostAddress");
    mNameField = MakeField(mHost ? mHost->name : "", "BrowserHostName");
    gtk_box_append(GTK_BOX(view), mAddressField);
    gtk_box_append(GTK_BOX(view), mNameField);
    // The unary plus turns the lambda into a plain function pointer, and the swapped connect
    // passes this as its first argument. The initial text was set before connecting, so it raises
    // no call here; viewDidAppear sets the button's first state.
    g_signal_connect_swapped(mAddressField, "changed", G_CALLBACK(+[](HostDetailViewController* self) {
                                 self->updateEnabling();
                             }),
                             this);
    // Return in the address moves to the name; in the name it saves, or cancels without an address.
    g_signal_connect_swapped(mAddressField, "activate", G_CALLBACK(+[](HostDetailViewController* self) {
                                 gtk_widget_grab_focus(self->mNameField);
                             }),
                             this);
    g_signal_connect_swapped(mNameField, "activate", G_CALLBACK(+[](HostDetailViewController* self) {
                                 if (self->rightButton && gtk_widget_get_sensitive(self->rightButton)) self->saveAction();
                                 else self->dismissAction();
                             }),
                             this);
    return view;
}

void HostDetailViewController::viewDidAppear(bool) {
    if (mAddressField) gtk_widget_grab_focus(mAddressField);
    updateEnabling();
}

void HostDetailViewController::updateEnabling() {
    // Reads the first byte of the text: a terminator there means the address is empty.
    const bool any = mAddressField && *gtk_editable_get_text(GTK_EDITABLE(mAddressField));
    if (rightButton) gtk_widget_set_sensitive(rightButton, any);
}

void HostDetailViewController::saveAction() {
    // Called for its side effect: both fields are null until loadView has run.
    view();
    // Nothing is written to the host before this point, so cancelling leaves an edited host as it
    // was.
    auto host = mHost ? mHost : std::make_shared<SavedHost>();
    // An edited host is changed in place: the browser holds the same one.
    host->address = gtk_editable_get_text(GTK_EDITABLE(mAddressField));
    host->name = gtk_editable_get_text(GTK_EDITABLE(mNameField));
    Finish(host);
}

void HostDetailViewController::dismissAction() { Finish(nullptr); }

void HostDetailViewController::Finish(std::shared_ptr<SavedHost> answer) {
    // A second press or Return while the form is closing must not answer the delegate again.
    if (mFinished) return;
    mFinished = true;
    // Dismissing may drop the navigation controller's hold on the editor; this one keeps it alive
    // until the delegate has been told.
    auto keep = std::static_pointer_cast<HostDetailViewController>(shared_from_this());
    if (NavigationController* navigation = navigationController()) navigation->dismiss();
    if (delegate) delegate->saveHostDetail(answer);
}

}  // namespace Quarn
