#include "Mobile/QXClient-iPhone/Classes/Input/KeyPadController.h"

#include "Platform/UI/Resources.h"

namespace Quarn {

namespace {

void InstallStyles() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    GtkCssProvider* css = gtk_css_provider_new();
    // Red 0.8, green 0.87, blue 0.93: the entry the next key replaces.
    gtk_css_provider_load_from_data(css,
                                    "entry.qx-keypad-first, entry.qx-keypad-first text { background: rgb(204,222,237); }"
                                    "entry.qx-keypad-plain, entry.qx-keypad-plain text { background: white; }"
                                    ".qx-keypad button { font-size: 20pt; font-weight: bold; }",
                                    -1);
    gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(css),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
}

void SetWaiting(GtkWidget* entry, bool waiting) {
    gtk_widget_remove_css_class(entry, waiting ? "qx-keypad-plain" : KeyPadController::kWaitingClass);
    gtk_widget_add_css_class(entry, waiting ? KeyPadController::kWaitingClass : "qx-keypad-plain");
}

}  // namespace

void KeyPadView::enableDecimal(bool enabled) {
    if (!decimalKey) return;
    if (!saved) {
        const char* title = gtk_button_get_label(GTK_BUTTON(decimalKey));
        saveDecimalChar = title ? title : "";
        saved = true;
    }
    gtk_button_set_label(GTK_BUTTON(decimalKey), enabled ? saveDecimalChar.c_str() : "");
    gtk_widget_set_sensitive(decimalKey, enabled);
}

KeyPadController::KeyPadController() {
    InstallStyles();
    mBuilder = Platform::UI::LoadInterface("Keypad");
    auto object = [this](const char* name) {
        return mBuilder ? GTK_WIDGET(gtk_builder_get_object(mBuilder, name)) : nullptr;
    };
    mKeypad.view = object("keypadView");
    if (!mKeypad.view) {
        mKeypad.view = gtk_grid_new();
    }
    g_object_ref_sink(mKeypad.view);
    GtkWidget** digits[] = {&mKeypad.oneKey, &mKeypad.twoKey, &mKeypad.threeKey, &mKeypad.fourKey,
                            &mKeypad.fiveKey, &mKeypad.sixKey, &mKeypad.sevenKey, &mKeypad.eightKey,
                            &mKeypad.nineKey, &mKeypad.zeroKey, &mKeypad.decimalKey};
    const char* names[] = {"oneKey", "twoKey", "threeKey", "fourKey", "fiveKey", "sixKey",
                           "sevenKey", "eightKey", "nineKey", "zeroKey", "decimalKey"};
    for (size_t i = 0; i < std::size(names); ++i) {
        *digits[i] = object(names[i]);
        if (*digits[i])
            g_signal_connect(*digits[i], "clicked", G_CALLBACK(+[](GtkButton* button, gpointer self) {
                                 static_cast<KeyPadController*>(self)->typeKey(GTK_WIDGET(button));
                             }),
                             this);
    }
    mKeypad.backSpaceKey = object("backSpaceKey");
    if (mKeypad.backSpaceKey)
        g_signal_connect(mKeypad.backSpaceKey, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                             static_cast<KeyPadController*>(self)->backspaceKey();
                         }),
                         this);
    // As the view loads: the decimal key as allowed.
    mKeypad.enableDecimal(mAllowDecimal);
}

KeyPadController::~KeyPadController() {
    setTextField(nullptr);
    if (mKeypad.view) g_object_unref(mKeypad.view);
    if (mBuilder) g_object_unref(mBuilder);
}

KeyPadController& KeyPadController::Shared() {
    static KeyPadController* shared = new KeyPadController();
    return *shared;
}

void KeyPadController::setTextField(GtkWidget* entry) {
    if (mTextField) {
        SetWaiting(mTextField, false);
        gtk_widget_remove_css_class(mTextField, "qx-keypad-plain");
        g_object_remove_weak_pointer(G_OBJECT(mTextField), reinterpret_cast<gpointer*>(&mTextField));
    }
    mTextField = entry;
    if (!entry) return;
    g_object_add_weak_pointer(G_OBJECT(entry), reinterpret_cast<gpointer*>(&mTextField));
    SetWaiting(entry, true);
    mFirstChar = true;
}

void KeyPadController::setAllowDecimal(bool allow) {
    mAllowDecimal = allow;
    mKeypad.enableDecimal(allow);
}

void KeyPadController::handleFirstChar() {
    if (!mFirstChar || !mTextField) return;
    mFirstChar = false;
    SetWaiting(mTextField, false);
    gtk_editable_set_text(GTK_EDITABLE(mTextField), "");
}

void KeyPadController::typeKey(GtkWidget* button) {
    // A disabled key (the decimal key while no separator is allowed) types nothing,
    // however it was reached.
    if (!mTextField || !gtk_widget_get_sensitive(button)) return;
    handleFirstChar();
    const char* title = gtk_button_get_label(GTK_BUTTON(button));
    const std::string text = std::string(gtk_editable_get_text(GTK_EDITABLE(mTextField))) + (title ? title : "");
    gtk_editable_set_text(GTK_EDITABLE(mTextField), text.c_str());
}

void KeyPadController::backspaceKey() {
    if (!mTextField) return;
    handleFirstChar();
    std::string text = gtk_editable_get_text(GTK_EDITABLE(mTextField));
    if (text.empty()) return;
    // The last character, not the last byte.
    const char* end = text.c_str() + text.size();
    const char* last = g_utf8_find_prev_char(text.c_str(), end);
    text.resize(last ? size_t(last - text.c_str()) : 0);
    gtk_editable_set_text(GTK_EDITABLE(mTextField), text.c_str());
}

}  // namespace Quarn
