#pragma once
// The custom dialog's view. Without inputs it is a plain alert; with inputs a dialog
// from the interface file "CustomDialog" over the window: the title, the message, the
// rows of the inputs in use (a password input masks its text) and the buttons. Enter
// moves to the next input and never presses a button. A button hands the model's
// AttemptClose to the waiting engine thread, every input's current text written into the
// model first; the dialog closes when the model lets it.

#include <gtk/gtk.h>

#include <array>
#include <string>
#include <vector>

namespace Quarn {

class ShowCustomDialogModel;
class UIThreadRunner;

class ShowCustomDialogController {
public:
    // Tags of the dialog, of the inputs (field1 to field3) and of the buttons.
    static constexpr int kDialogTag = 8700;
    static constexpr int kFieldTag = 8701;
    static constexpr int kButtonTag = 8711;

    // Engine thread: shows the dialog for the model and returns when it is closed, the
    // pressed button's number in the model's choice.
    static void presentCustomDialog(ShowCustomDialogModel& model);
    // The alert form's buttons for the labels: the cancel title (empty: none), the other
    // titles, and the button number for each alert index.
    struct AlertButtons {
        std::string cancel;
        std::vector<std::string> others;
        std::vector<int> numbers;
    };
    static AlertButtons alertButtons(const std::array<std::string, 3>& labels);

    // Main thread.
    ShowCustomDialogController(ShowCustomDialogModel& model, UIThreadRunner* runner);
    ~ShowCustomDialogController();
    ShowCustomDialogController(const ShowCustomDialogController&) = delete;
    ShowCustomDialogController& operator=(const ShowCustomDialogController&) = delete;

    void present();
    void buttonPressed(int button);
    void dismissAction();
    GtkWidget* field(int input) const;
    GtkWidget* view() const { return mScrollView; }

private:
    void viewDidLoad();
    void textFieldShouldReturn(int input);
    void copyInputs();

    ShowCustomDialogModel& mModel;
    UIThreadRunner* mRunner;
    GtkBuilder* mBuilder = nullptr;
    GtkWidget* mScrollView = nullptr;
    std::array<GtkWidget*, 3> mFields{};
    std::array<GtkWidget*, 3> mButtons{};
    bool mBusy = false;
    bool mPresented = false;
};

}  // namespace Quarn
