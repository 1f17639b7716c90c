#include "Mobile/QXClient-iPhone/Classes/Dialogs/AuthenticationController.h"

#include "Mobile/QXClient-iPhone/Classes/App/MainThread.h"
#include "Mobile/QXClient-iPhone/Classes/App/UIThreadRunner.h"
#include "Mobile/QXClient-iPhone/Classes/Dialogs/ModalAlert.h"
#include "Mobile/QXClient-iPhone/Classes/Session/KeychainItem.h"
#include "Platform/UI/Screens.h"
#include "Platform/UI/Texts.h"

namespace Quarn {
namespace {

std::string L(const char* key) { return Platform::UI::LocalizedString(key); }

void Name(GtkWidget* widget, const std::string& name) {
    gtk_widget_set_name(widget, name.c_str());
    gtk_accessible_update_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_LABEL, name.c_str(), -1);
}

std::string FillLabel(const std::string& format, const std::string& label) {
    std::string out = format;
    const size_t at = out.find("%@");
    if (at != std::string::npos) out.replace(at, 2, label);
    return out;
}

GtkWidget* MakeField(const std::string& text, const char* placeholderKey) {
    GtkWidget* field = gtk_entry_new();
    gtk_editable_set_text(GTK_EDITABLE(field), text.c_str());
    gtk_entry_set_placeholder_text(GTK_ENTRY(field), L(placeholderKey).c_str());
    Name(field, L(placeholderKey));
    gtk_widget_set_hexpand(field, TRUE);
    return field;
}

}  // namespace

AuthenticationController::AuthenticationController(const std::string& titleKey,
                                                   const std::optional<std::string>& labelText,
                                                   std::optional<std::string> guest,
                                                   std::optional<std::string> guestPass,
                                                   std::optional<std::string> service)
    : title(L(titleKey.c_str())), label(labelText.value_or("")), guestName(std::move(guest)),
      guestPassword(std::move(guestPass)), keychainServiceID(std::move(service)) {}

AuthenticationController::~AuthenticationController() {
    // The typed password lives no longer than the form.
    std::fill(password.begin(), password.end(), '\0');
}

void AuthenticationController::MakeView() {
    const bool simple = !keychainServiceID;
    mView = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    g_object_ref_sink(mView);
    Name(mView, "LoginForm");
    gtk_widget_add_css_class(mView, "background");
    gtk_widget_set_margin_start(mView, 12);
    gtk_widget_set_margin_end(mView, 12);

    // The bar: Cancel, the title, Log In.
    GtkWidget* bar = gtk_center_box_new();
    GtkWidget* cancel = gtk_button_new_with_label(L("Cancel").c_str());
    GtkWidget* go = gtk_button_new_with_label(L("LoginBarButonGo").c_str());
    gtk_widget_add_css_class(go, "suggested-action");
    GtkWidget* titleLabel = gtk_label_new(title.c_str());
    gtk_center_box_set_start_widget(GTK_CENTER_BOX(bar), cancel);
    gtk_center_box_set_center_widget(GTK_CENTER_BOX(bar), titleLabel);
    gtk_center_box_set_end_widget(GTK_CENTER_BOX(bar), go);
    gtk_box_append(GTK_BOX(mView), bar);
    GtkWidget* prompt = gtk_label_new(FillLabel(L("LoginMessage"), label).c_str());
    gtk_label_set_wrap(GTK_LABEL(prompt), TRUE);
    gtk_box_append(GTK_BOX(mView), prompt);

    mAccountField = MakeField(accountName, "LoginAccountName");
    mPasswordField = MakeField(password, "LoginPassword");
    gtk_entry_set_visibility(GTK_ENTRY(mPasswordField), FALSE);
    gtk_entry_set_input_purpose(GTK_ENTRY(mPasswordField), GTK_INPUT_PURPOSE_PASSWORD);
    gtk_box_append(GTK_BOX(mView), mAccountField);
    gtk_box_append(GTK_BOX(mView), mPasswordField);

    if (!simple) {
        // The middle section has no rows; the guest row works only with a guest login.
        GtkWidget* guest = gtk_button_new_with_label(L("LoginAsGuest").c_str());
        Name(guest, L("LoginAsGuest"));
        gtk_widget_set_margin_top(guest, 24);
        gtk_widget_set_sensitive(guest, guestName || guestPassword);
        gtk_box_append(GTK_BOX(mView), guest);
        g_signal_connect_swapped(guest, "clicked", G_CALLBACK(+[](AuthenticationController* self) {
            self->LoginAsGuest();
        }), this);
    }
    g_signal_connect_swapped(cancel, "clicked", G_CALLBACK(+[](AuthenticationController* self) {
        self->DismissAction();
    }), this);
    g_signal_connect_swapped(go, "clicked", G_CALLBACK(+[](AuthenticationController* self) {
        self->LoginWithAccount();
    }), this);
    // Return in the account field goes on to the password; in the password field it logs in.
    g_signal_connect_swapped(mAccountField, "activate", G_CALLBACK(+[](AuthenticationController* self) {
        gtk_widget_grab_focus(self->mPasswordField);
    }), this);
    g_signal_connect_swapped(mPasswordField, "activate", G_CALLBACK(+[](AuthenticationController* self) {
        self->LoginWithAccount();
    }), this);
}

void AuthenticationController::LoginWithAccount() {
    doLogin = true;
    accountName = gtk_editable_get_text(GTK_EDITABLE(mAccountField));
    password = gtk_editable_get_text(GTK_EDITABLE(mPasswordField));
    DismissAction();
}

void AuthenticationController::LoginAsGuest() {
    doLogin = true;
    accountName = guestName.value_or("");
    password = guestPassword.value_or("");
    DismissAction();
}

void AuthenticationController::DismissAction() {
    if (mDone) return;
    mDone = true;
    if (Platform::UI::WindowOverlay* overlay = InputAlertView::PresentingOverlay()) overlay->Dismiss(mView);
    // The fields' texts go with the form.
    gtk_editable_set_text(GTK_EDITABLE(mPasswordField), "");
    if (mRunner) mRunner->EndCallSynchronization();
}

bool AuthenticationController::promptUser() {
    doLogin = false;
    mDone = false;
    auto present = [this] {
        MakeView();
        Platform::UI::WindowOverlay* overlay = InputAlertView::PresentingOverlay();
        if (!overlay) {
            mDone = true;  // nowhere to show it: as cancelled
            return;
        }
        overlay->Present(mView, false);
        // The host's simple form puts the keyboard on the account field.
        if (!keychainServiceID) gtk_widget_grab_focus(mAccountField);
        else gtk_widget_grab_focus(mView);
    };
    if (IsMainThread()) {
        present();
        const int mark = ++gInModalState;
        while (!mDone && !gWillTerminate.load()) g_main_context_iteration(nullptr, TRUE);
        if (gInModalState >= mark) --gInModalState;
    } else {
        UIThreadRunner runner([&] {
            present();
            if (!mDone) mRunner->BeginCallSynchronization(true);
        });
        mRunner = &runner;
        runner.PerformAndWaitForCallCompletion();
        // Termination ended the wait with the form still up: take it away.
        PerformOnMainThread([this] { DismissAction(); mRunner = nullptr; }, true);
    }
    PerformOnMainThread([this] {
        if (!mDone) DismissAction();
        if (mView) g_object_unref(mView);
        mView = mAccountField = mPasswordField = nullptr;
    }, true);
    mRunner = nullptr;
    if (doLogin && saveInKeychain) saveToKeychain();
    return doLogin;
}

bool AuthenticationController::retrieveFromKeychain() {
    if (!keychainServiceID) return false;
    auto item = Keychain<KeychainGenericPasswordItem>::matchingItemWithAttribute(
        "service", Platform::Security::SecretValue::Text(*keychainServiceID));
    if (!item) return false;
    accountName = item->account().value_or("");
    password = item->value().value_or("");
    return true;
}

void AuthenticationController::saveToKeychain() {
    if (!keychainServiceID) return;
    const KeychainValue service = Platform::Security::SecretValue::Text(*keychainServiceID);
    auto item = Keychain<KeychainGenericPasswordItem>::matchingItemWithAttribute("service", service);
    if (!item) item = Keychain<KeychainGenericPasswordItem>::addItemWithAttribute("service", service);
    if (!item) return;
    item->setAccount(accountName);
    item->setValue(password);
    item->setLabel(label);
    item->setDescription(L("LoginKeychainItemDescription"));
}

}  // namespace Quarn
