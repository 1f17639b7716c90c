#include "Mobile/QXClient-iPhone/Classes/Dialogs/ShowCustomDialogController.h"

#include <memory>

#include "Mobile/QXClient-iPhone/Classes/App/MainThread.h"
#include "Mobile/QXClient-iPhone/Classes/App/UIThreadRunner.h"
#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"
#include "Mobile/QXClient-iPhone/Classes/Dialogs/ModalAlert.h"
#include "Mobile/QXClient-iPhone/Classes/Dialogs/ShowCustomDialogModel.h"
#include "Mobile/QXClient-iPhone/Classes/App/CurrentUIState.h"
#include "Platform/UI/Resources.h"
#include "Platform/UI/Screens.h"
#include "Platform/UI/Texts.h"
#include "Platform/UI/Views.h"
#include "Support/Text/Unicode.h"

namespace Quarn {

namespace {

void InstallStyles() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css,
                                    ".qx-custom-dialog { background: rgb(229,229,229); border-radius: 10px; "
                                    "box-shadow: 0 2px 12px rgba(0,0,0,0.45); }",
                                    -1);
    gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(css),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
}

std::string Utf8(const unistring& text) { return StringWithUnistring(text); }

}  // namespace

ShowCustomDialogController::AlertButtons ShowCustomDialogController::alertButtons(
    const std::array<std::string, 3>& labels) {
    AlertButtons out;
    const bool b1 = !labels[0].empty(), b2 = !labels[1].empty(), b3 = !labels[2].empty();
    if (b1 || b2) {
        out.cancel = b1 ? labels[0] : labels[1];
        out.numbers.push_back(b1 ? 1 : 2);
        if (b1 && b2) {
            out.others.push_back(labels[1]);
            out.numbers.push_back(2);
        }
        if (b3) {
            out.others.push_back(labels[2]);
            out.numbers.push_back(3);
        }
    } else if (b3) {
        out.cancel = labels[2];
        out.numbers.push_back(3);
    } else {
        // No button at all: one "OK" stands for button 1, so that the dialog can close.
        out.cancel = Platform::UI::LocalizedString("OK");
        out.numbers.push_back(1);
    }
    return out;
}

void ShowCustomDialogController::presentCustomDialog(ShowCustomDialogModel& model) {
    if (model.inputCount != 0) {
        std::unique_ptr<ShowCustomDialogController> controller;
        UIThreadRunner* runnerP = nullptr;
        UIThreadRunner runner([&] {
            controller = std::make_unique<ShowCustomDialogController>(model, runnerP);
            controller->present();
        });
        runnerP = &runner;
        runner.PerformAndWaitForCallCompletion();
        PerformOnMainThread([&] { controller.reset(); }, true);
        return;
    }
    unistring message = model.message;
    ShowCustomDialogModel::CutAlertMessage(message);
    const AlertButtons buttons =
        alertButtons({Utf8(model.buttons[0]), Utf8(model.buttons[1]), Utf8(model.buttons[2])});
    InputAlertView alert(Utf8(model.title), Utf8(message), buttons.cancel, buttons.others);
    const int index = RunModalAlert(alert);
    model.choice = index >= 0 && size_t(index) < buttons.numbers.size() ? buttons.numbers[size_t(index)]
                                                                        : buttons.numbers.front();
}

ShowCustomDialogController::ShowCustomDialogController(ShowCustomDialogModel& model, UIThreadRunner* runner)
    : mModel(model), mRunner(runner) {
    InstallStyles();
    mBuilder = Platform::UI::LoadInterface(SelectNibFile("CustomDialog"));
    if (mBuilder) {
        mScrollView = GTK_WIDGET(gtk_builder_get_object(mBuilder, "scrollView"));
        g_object_ref(mScrollView);
        Platform::UI::SetTag(mScrollView, kDialogTag);
        viewDidLoad();
    }
    if (mRunner) mRunner->BeginCallSynchronization(true);
}

ShowCustomDialogController::~ShowCustomDialogController() {
    if (mPresented)
        if (Platform::UI::WindowOverlay* overlay = InputAlertView::PresentingOverlay()) overlay->Dismiss(mScrollView);
    if (mScrollView) g_object_unref(mScrollView);
    if (mBuilder) g_object_unref(mBuilder);
}

GtkWidget* ShowCustomDialogController::field(int input) const { return mFields[size_t(input)]; }

void ShowCustomDialogController::viewDidLoad() {
    auto object = [this](const std::string& name) { return GTK_WIDGET(gtk_builder_get_object(mBuilder, name.c_str())); };
    gtk_label_set_text(GTK_LABEL(object("dlgTitle")), Utf8(mModel.title).c_str());
    gtk_widget_set_visible(object("dlgTitle"), !mModel.title.empty());
    gtk_label_set_text(GTK_LABEL(object("message")), Utf8(mModel.message).c_str());
    gtk_widget_set_visible(object("message"), !mModel.message.empty());
    const bool noButton = mModel.buttons[0].empty() && mModel.buttons[1].empty() && mModel.buttons[2].empty();
    for (int b = 0; b < 3; ++b) {
        GtkWidget* button = object("button" + std::to_string(b + 1));
        mButtons[size_t(b)] = button;
        std::string label = Utf8(mModel.buttons[size_t(b)]);
        if (b == 0 && noButton) label = Platform::UI::LocalizedString("OK");
        gtk_button_set_label(GTK_BUTTON(button), label.c_str());
        gtk_widget_set_visible(button, !label.empty());
        Platform::UI::SetTag(button, kButtonTag + b);
        g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton* pressed, gpointer self) {
                             auto* controller = static_cast<ShowCustomDialogController*>(self);
                             for (int i = 0; i < 3; ++i)
                                 if (controller->mButtons[size_t(i)] == GTK_WIDGET(pressed)) controller->buttonPressed(i);
                         }),
                         this);
    }
    for (int j = 0; j < 3; ++j) {
        const ShowCustomDialogModel::FieldDefT& input = mModel.fields[size_t(j)];
        const std::string n = std::to_string(j + 1);
        GtkWidget* plain = object("field" + n);
        GtkWidget* secure = object("secureField" + n);
        // A row not in use is hidden, and the rows below close up.
        gtk_widget_set_visible(object("row" + n), input.visible);
        gtk_label_set_text(GTK_LABEL(object("label" + n)), Utf8(input.label).c_str());
        GtkWidget* entry = input.secure ? secure : plain;
        gtk_widget_set_visible(plain, !input.secure);
        gtk_widget_set_visible(secure, input.secure);
        mFields[size_t(j)] = entry;
        gtk_editable_set_text(GTK_EDITABLE(entry), Utf8(input.fieldText).c_str());
        Platform::UI::SetTag(entry, kFieldTag + j);
        g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkWidget* activated, gpointer self) {
                             auto* controller = static_cast<ShowCustomDialogController*>(self);
                             for (int i = 0; i < 3; ++i)
                                 if (controller->mFields[size_t(i)] == activated) controller->textFieldShouldReturn(i);
                         }),
                         this);
    }
}

void ShowCustomDialogController::present() {
    Platform::UI::WindowOverlay* overlay = InputAlertView::PresentingOverlay();
    if (!overlay || !mScrollView) {
        // Nowhere to show it: the dialog counts as closed by its first button, nothing written.
        mModel.choice = 1;
        if (mRunner) mRunner->EndCallSynchronization();
        return;
    }
    overlay->Present(mScrollView, true);
    mPresented = true;
    for (int j = 0; j < 3; ++j)
        if (mModel.fields[size_t(j)].visible) {
            gtk_widget_grab_focus(mFields[size_t(j)]);
            break;
        }
}

void ShowCustomDialogController::textFieldShouldReturn(int input) {
    copyInputs();
    for (int next = input + 1; next < 3; ++next)
        if (mModel.fields[size_t(next)].visible) {
            gtk_widget_grab_focus(mFields[size_t(next)]);
            return;
        }
}

void ShowCustomDialogController::copyInputs() {
    for (int j = 0; j < 3; ++j)
        if (mModel.fields[size_t(j)].visible)
            mModel.fields[size_t(j)].fieldText = GetUnistringValue(gtk_editable_get_text(GTK_EDITABLE(mFields[size_t(j)])));
}

void ShowCustomDialogController::buttonPressed(int button) {
    // A press while the engine thread still weighs the last one (its error alert up) waits
    // its turn: it is not taken.
    if (mBusy || !mPresented) return;
    mBusy = true;
    // Every button writes what its inputs show, text still being typed too.
    copyInputs();
    mModel.choice = button + 1;
    bool close = true;
    if (mRunner) {
        ShowCustomDialogModel* model = &mModel;
        bool answer = true;
        // At termination nobody waits: the dialog goes, nothing written.
        if (mRunner->RunOnWaitingThread([model, button, &answer] { answer = model->AttemptClose(unsigned(button)); }))
            close = answer;
    }
    mBusy = false;
    if (close) dismissAction();
}

void ShowCustomDialogController::dismissAction() {
    if (mPresented) {
        if (Platform::UI::WindowOverlay* overlay = InputAlertView::PresentingOverlay()) overlay->Dismiss(mScrollView);
        mPresented = false;
    }
    if (mRunner) mRunner->EndCallSynchronization();
}

}  // namespace Quarn
