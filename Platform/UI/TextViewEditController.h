#pragma once
// A text editor presented over the whole of a view: a bar with Cancel, the title and Save
// above a text view holding the current text. Save reports the edited text, Cancel
// nothing; the owner dismisses the editor when told. It takes every click meant for
// what lies beneath while it is up.
//
// Threads: main thread only.

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>

namespace Quarn::Platform::UI {

class TextViewEditController {
public:
    // Keyboard types: 0 any text, 2 numbers and punctuation.
    TextViewEditController(const std::string& title, const std::string& currentText, int keyboardType = 0);
    ~TextViewEditController();
    TextViewEditController(const TextViewEditController&) = delete;
    TextViewEditController& operator=(const TextViewEditController&) = delete;

    // The edited text on Save, none on Cancel.
    std::function<void(const std::optional<std::string>& text)> textEditCompleted;

    // Shows the editor over the overlay's whole area, the keyboard focus in its text.
    void present(GtkWidget* overlay);
    void dismiss();
    bool presented() const { return mOverlay != nullptr; }
    GtkWidget* view() const { return mView; }
    GtkWidget* textView() const { return mTextView; }
    std::string text() const;

private:
    void Finish(bool save);

    GtkWidget* mView = nullptr;
    GtkWidget* mTextView = nullptr;
    GtkWidget* mOverlay = nullptr;
};

}  // namespace Quarn::Platform::UI
