#pragma once
// A small number key pad (digits, an optional decimal key, backspace) that types into one
// entry. Its owner attaches it to an entry, says whether a decimal separator is allowed
// and shows its view where it likes. The first key after attaching replaces the entry's
// old text (the entry is tinted until then); later keys append.
//
// Threads: main thread only.

#include <gtk/gtk.h>

#include <string>

namespace Quarn {

// The keys of the pad, as its interface file "Keypad" lays them out.
class KeyPadView {
public:
    GtkWidget* view = nullptr;
    GtkWidget* oneKey = nullptr, *twoKey = nullptr, *threeKey = nullptr, *fourKey = nullptr, *fiveKey = nullptr,
             *sixKey = nullptr, *sevenKey = nullptr, *eightKey = nullptr, *nineKey = nullptr, *zeroKey = nullptr,
             *decimalKey = nullptr, *backSpaceKey = nullptr;
    // The decimal key's title as loaded, kept by the first enableDecimal.
    std::string saveDecimalChar;
    bool saved = false;

    void enableDecimal(bool enabled);
};

class KeyPadController {
public:
    // Loads "Keypad"; the view is empty when the file cannot be read.
    KeyPadController();
    ~KeyPadController();
    KeyPadController(const KeyPadController&) = delete;
    KeyPadController& operator=(const KeyPadController&) = delete;

    // The one pad the menus' number entries share (made on first use).
    static KeyPadController& Shared();

    void setTextField(GtkWidget* entry);
    GtkWidget* textField() const { return mTextField; }
    void setAllowDecimal(bool allow);
    bool allowDecimal() const { return mAllowDecimal; }
    KeyPadView& keypadView() { return mKeypad; }
    GtkWidget* view() const { return mKeypad.view; }

    // The keys' actions: the pressed button's title typed, or the last character erased.
    void typeKey(GtkWidget* button);
    void backspaceKey();
    void handleFirstChar();

    // The tint of an entry waiting for its first key, and the plain ground.
    static constexpr const char* kWaitingClass = "qx-keypad-first";

private:
    GtkBuilder* mBuilder = nullptr;
    KeyPadView mKeypad;
    GtkWidget* mTextField = nullptr;  // not owned; forgotten when it goes
    bool mAllowDecimal = false;
    bool mFirstChar = false;
};

}  // namespace Quarn
