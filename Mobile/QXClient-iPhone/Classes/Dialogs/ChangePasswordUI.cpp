#include "Mobile/QXClient-iPhone/Classes/Dialogs/ChangePasswordUI.h"

#include <gtk/gtk.h>

#include <vector>

#include "Mobile/QXClient-iPhone/Classes/App/MainThread.h"
#include "Mobile/QXClient-iPhone/Classes/Dialogs/ModalAlert.h"
#include "Platform/UI/Texts.h"

namespace Quarn {
namespace {

std::string L(const char* key) { return Platform::UI::LocalizedString(key); }

// Return in the first field moves on to the second; in the last one it confirms the alert
// as OK does. Return never types anything.
class ChgPasswordDelegate {
public:
    void setFields(GtkWidget* f1, GtkWidget* f2, InputAlertView* alert) {
        PerformOnMainThread([&] {
            clear();
            mF1 = f1;
            mF2 = f2;
            mAlertView = alert;
            for (GtkWidget* f : {f1, f2})
                if (f) mHandlers.push_back({f, g_signal_connect(f, "activate", G_CALLBACK(&OnActivate), this)});
        }, true);
    }
    // Main thread.
    void clear() {
        for (auto& [field, id] : mHandlers) g_signal_handler_disconnect(field, id);
        mHandlers.clear();
        mF1 = mF2 = nullptr;
        mAlertView = nullptr;
    }
    ~ChgPasswordDelegate() { PerformOnMainThread([this] { clear(); }, true); }

private:
    static void OnActivate(GtkWidget* field, gpointer data) {
        auto* self = static_cast<ChgPasswordDelegate*>(data);
        if (field == self->mF1 && self->mF2) {
            gtk_widget_grab_focus(self->mF2);
        } else if (self->mAlertView) {
            self->mAlertView->dismissWithClickedButtonIndex(1, true);
        }
    }
    GtkWidget* mF1 = nullptr;
    GtkWidget* mF2 = nullptr;
    InputAlertView* mAlertView = nullptr;
    std::vector<std::pair<GtkWidget*, gulong>> mHandlers;
};

// A field whose text is never shown, with the keyboard's return key named for what it does.
GtkWidget* AddSecureField(InputAlertView& alert, const std::string& value, const char* placeholder) {
    GtkWidget* field = alert.addTextFieldWithValue(value, L(placeholder));
    if (field) {
        PerformOnMainThread([field] {
            gtk_entry_set_visibility(GTK_ENTRY(field), FALSE);
            gtk_entry_set_input_purpose(GTK_ENTRY(field), GTK_INPUT_PURPOSE_PASSWORD);
        }, true);
    }
    return field;
}

std::string FieldText(GtkWidget* field) {
    std::string text;
    if (field) PerformOnMainThread([&] { text = gtk_editable_get_text(GTK_EDITABLE(field)); }, true);
    return text;
}

std::string FillName(const std::string& format, const std::string& name) {
    std::string out = format;
    const size_t at = out.find("%@");
    if (at != std::string::npos) out.replace(at, 2, name);
    return out;
}

}  // namespace

ChangePasswordUI::ChangePasswordUI(std::string user, std::string oldText, std::string newText)
    : userName(std::move(user)), oldPassword(std::move(oldText)), newPassword(std::move(newText)) {}

int ChangePasswordUI::requestNewPassword() {
    constexpr int kOK = 1;
    InputAlertView first(FillName(L("ChangePassword"), userName), "", L("Cancel"), {L("OK")});
    InputAlertView second(L("VerifyNewPassword"), "", L("Cancel"), {L("OK")});
    // Declared after the alerts, so its signal handlers go before their fields do.
    ChgPasswordDelegate delegate;

    GtkWidget* oldField = AddSecureField(first, oldPassword, "OldPassword");
    GtkWidget* newField = AddSecureField(first, newPassword, "NewPassword");
    delegate.setFields(oldField, newField, &first);
    if (RunModalAlert(first) != kOK) return kCancelled;
    const std::string typedOld = FieldText(oldField);
    const std::string typedNew = FieldText(newField);

    // The verification starts from the password given, not from the one just typed.
    GtkWidget* verifyField = AddSecureField(second, newPassword, "NewPassword");
    delegate.setFields(verifyField, nullptr, &second);
    if (RunModalAlert(second) != kOK) return kCancelled;
    if (FieldText(verifyField) != typedNew) return kMismatch;
    oldPassword = typedOld;
    newPassword = typedNew;
    return kEntered;
}

}  // namespace Quarn
