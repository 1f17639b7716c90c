#include "Mobile/QXClient-iPhone/Classes/Input/TextFieldView.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Mobile/QXClient-iPhone/Classes/App/UIThreadRunner.h"
#include "Mobile/QXClient-iPhone/Classes/App/CurrentUIState.h"
#include "Mobile/QXClient-iPhone/Classes/App/EngineThread.h"
#include "Mobile/QXClient-iPhone/Classes/App/QXClientAppDelegate.h"
#include "Mobile/QXClient-iPhone/Classes/Menus/CommandDispatch.h"
#include "Mobile/QXClient-iPhone/Classes/Menus/QXUndoManager.h"
#include "Mobile/QXClient-iPhone/Classes/Windows/ClientWindow.h"
#include "Mobile/QXClient-iPhone/Classes/Windows/ClientViewController.h"

namespace Quarn {
namespace {

bool IsHighSurrogate(unsigned short unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(unsigned short unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

std::string Utf8(const unistring& text) {
    if (text.empty()) return {};
    gchar* converted = g_utf16_to_utf8(reinterpret_cast<const gunichar2*>(text.data()), glong(text.size()), nullptr,
                                       nullptr, nullptr);
    std::string out = converted ? converted : "";
    g_free(converted);
    return out;
}

unistring Utf16(const char* text, int length) {
    glong count = 0;
    gunichar2* converted = g_utf8_to_utf16(text, length, nullptr, &count, nullptr);
    unistring out;
    if (converted) out.assign(reinterpret_cast<const unsigned short*>(converted), size_t(count));
    g_free(converted);
    return out;
}

// A text view whose undo and redo are the engine's: the view's own class actions of those
// names would undo the buffer's history, which the view does not keep.
struct QxFieldEditor {
    GtkTextView parent;
};
struct QxFieldEditorClass {
    GtkTextViewClass parent;
};

TextFieldView* gEditorOwner = nullptr;

void EditorUndo(GtkWidget*, const char* name, GVariant*) {
    if (gEditorOwner) gEditorOwner->UndoAction(std::string(name) == "text.redo");
}

// The edit actions of the view's context menu are the engine's commands, as its keys are.
void EditorEdit(GtkWidget*, const char* name, GVariant*) {
    if (gEditorOwner) gEditorOwner->EditCommand(GetCommandIDForSelector(name));
}

// The editor's context menu opens as the secondary button comes up rather than as it goes
// down. A menu shown while the button is still held takes the pointer over from the button's
// own grab, and is then never told that the pointer came onto it: its first click counts as
// one outside it, which closes it without choosing anything.
void OnSecondaryPressed(GtkGestureClick* gesture, int, double, double, gpointer) {
    gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
}

void OnSecondaryReleased(GtkGestureClick* gesture, int, double x, double y, gpointer) {
    GtkWidget* view = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(gesture));
    if (!gtk_widget_activate_action(view, "menu.popup", nullptr)) return;
    // The view's own action points the menu at the caret; a click's menu points at the click.
    for (GtkWidget* child = gtk_widget_get_first_child(view); child; child = gtk_widget_get_next_sibling(child)) {
        if (!GTK_IS_POPOVER(child) || !gtk_widget_get_visible(child)) continue;
        const GdkRectangle at{int(x), int(y), 1, 1};
        gtk_popover_set_pointing_to(GTK_POPOVER(child), &at);
    }
}

G_DEFINE_TYPE(QxFieldEditor, qx_field_editor, GTK_TYPE_TEXT_VIEW)

void qx_field_editor_class_init(QxFieldEditorClass* type) {
    gtk_widget_class_install_action(GTK_WIDGET_CLASS(type), "text.undo", nullptr, EditorUndo);
    gtk_widget_class_install_action(GTK_WIDGET_CLASS(type), "text.redo", nullptr, EditorUndo);
    for (const char* action :
         {"clipboard.cut", "clipboard.copy", "clipboard.paste", "selection.select-all", "selection.delete"})
        gtk_widget_class_install_action(GTK_WIDGET_CLASS(type), action, nullptr, EditorEdit);
}

void qx_field_editor_init(QxFieldEditor*) {}

std::string CssColour(uint32_t rgba) {
    char out[64];
    std::snprintf(out, sizeof out, "rgba(%u,%u,%u,%.3f)", (rgba >> 24) & 0xFF, (rgba >> 16) & 0xFF, (rgba >> 8) & 0xFF,
                  double(rgba & 0xFF) / 255.0);
    return out;
}

// A family name as a CSS string: quotes and backslashes escaped, controls dropped.
std::string CssString(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 0x20) continue;
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

unsigned long TextFieldView::CodePointsForUnits(const unistring& text, unsigned long units) {
    unsigned long points = 0;
    const unsigned long n = std::min<unsigned long>(units, text.size());
    for (unsigned long i = 0; i < n; ++i) {
        if (IsLowSurrogate(text[i]) && i > 0 && IsHighSurrogate(text[i - 1])) continue;
        ++points;
    }
    return points;
}

unsigned long TextFieldView::PointsOf(unsigned long units) const {
    return mHasPairs ? CodePointsForUnits(mText, units) : std::min<unsigned long>(units, mText.size());
}

unsigned long TextFieldView::UnitsOf(unsigned long points) const {
    return mHasPairs ? UnitsForCodePoints(mText, points) : std::min<unsigned long>(points, mText.size());
}

unsigned long TextFieldView::UnitsForCodePoints(const unistring& text, unsigned long points) {
    unsigned long i = 0;
    for (unsigned long seen = 0; i < text.size() && seen < points; ++seen)
        i += IsHighSurrogate(text[i]) && i + 1 < text.size() && IsLowSurrogate(text[i + 1]) ? 2 : 1;
    return i;
}

TextFieldView& TextFieldView::Shared() {
    static TextFieldView* shared = new TextFieldView;
    return *shared;
}

void TextFieldView::Make() {
    if (mView) return;
    gEditorOwner = this;
    mView = GTK_WIDGET(g_object_new(qx_field_editor_get_type(), nullptr));
    g_object_ref_sink(mView);
    gtk_widget_set_name(mView, "TextFieldView");
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(mView), GTK_WRAP_WORD_CHAR);
    gtk_text_view_set_accepts_tab(GTK_TEXT_VIEW(mView), TRUE);
    gtk_widget_add_css_class(mView, "qx-field-editor");
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(mView));
    // The engine keeps the undo history.
    gtk_text_buffer_set_enable_undo(buffer, FALSE);
    g_signal_connect(buffer, "insert-text", G_CALLBACK(OnInsert), this);
    g_signal_connect(buffer, "delete-range", G_CALLBACK(OnDelete), this);
    g_signal_connect(buffer, "mark-set", G_CALLBACK(OnMarkSet), this);
    g_signal_connect(mView, "backspace", G_CALLBACK(OnBackspace), this);
    g_signal_connect(mView, "select-all", G_CALLBACK(OnSelectAll), this);
    // Undo and redo are the window's commands, asked through its undo manager.
    GtkEventController* undo = gtk_shortcut_controller_new();
    gtk_event_controller_set_propagation_phase(undo, GTK_PHASE_CAPTURE);
    struct Key {
        guint key;
        GdkModifierType modifiers;
        bool redo;
    };
    for (const Key& k : {Key{GDK_KEY_z, GDK_CONTROL_MASK, false}, Key{GDK_KEY_z, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK), true},
                         Key{GDK_KEY_Z, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK), true},
                         Key{GDK_KEY_y, GDK_CONTROL_MASK, true}})
        gtk_shortcut_controller_add_shortcut(
            GTK_SHORTCUT_CONTROLLER(undo),
            gtk_shortcut_new(gtk_keyval_trigger_new(k.key, k.modifiers),
                             gtk_callback_action_new(k.redo ? +[](GtkWidget*, GVariant*, gpointer) -> gboolean {
                                 UndoOrRedo(true);
                                 return TRUE;
                             } : +[](GtkWidget*, GVariant*, gpointer) -> gboolean {
                                 UndoOrRedo(false);
                                 return TRUE;
                             }, nullptr, nullptr)));
    gtk_widget_add_controller(mView, undo);
    g_signal_connect(mView, "preedit-changed", G_CALLBACK(OnPreedit), this);
    GtkGesture* secondary = gtk_gesture_click_new();
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(secondary), GDK_BUTTON_SECONDARY);
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(secondary), GTK_PHASE_CAPTURE);
    g_signal_connect(secondary, "pressed", G_CALLBACK(OnSecondaryPressed), nullptr);
    g_signal_connect(secondary, "released", G_CALLBACK(OnSecondaryReleased), nullptr);
    gtk_widget_add_controller(mView, GTK_EVENT_CONTROLLER(secondary));
    for (const char* signal : {"cut-clipboard", "copy-clipboard", "paste-clipboard"})
        g_signal_connect(mView, signal, G_CALLBACK(OnClipboard), this);
    gtk_widget_action_set_enabled(mView, "text.undo", FALSE);
    gtk_widget_action_set_enabled(mView, "text.redo", FALSE);
    mCss = gtk_css_provider_new();
    gtk_style_context_add_provider(gtk_widget_get_style_context(mView), GTK_STYLE_PROVIDER(mCss),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "textview.qx-field-editor { border: 1px solid black; }", -1);
    gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(css),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
}

void TextFieldView::Show(const CoordRect& frame, const Look& look, const unistring& text, unsigned long start,
                         unsigned long end, Delegate delegate) {
    Make();
    mDelegate = std::move(delegate);
    mShown = true;
    Relayout(frame, look);
    SetText(text, start, end);
    gtk_widget_grab_focus(mView);
}

void TextFieldView::Relayout(const CoordRect& frame, const Look& look) {
    if (!mView || !mShown) return;
    mFrame = frame;
    mLook = look;
    ApplyLook();
    // Laid over the window's records when there is a window on screen.
    ClientViewController* controller = ClientViewController::Shared();
    if (controller && controller->view()) controller->placeActiveView(mView, frame, look.scale, look.inPortal);
}

void TextFieldView::ApplyLook() {
    // The field's own font and colours, at the size the zoom shows them, so the view's text
    // is drawn at the screen's resolution.
    std::string css = "textview.qx-field-editor, textview.qx-field-editor text { background-color: " +
                      CssColour(mLook.backgroundRGBA) + "; color: " + CssColour(mLook.textRGBA) + "; }" +
                      " textview.qx-field-editor { font-family: " + CssString(mLook.fontFamily) +
                      "; font-size: " + std::to_string(std::max(1, int(mLook.fontPixels))) + "px; font-weight: " +
                      (mLook.bold ? "bold" : "normal") + "; font-style: " + (mLook.italic ? "italic" : "normal") + "; }";
    gtk_css_provider_load_from_data(mCss, css.c_str(), -1);
    GtkTextView* view = GTK_TEXT_VIEW(mView);
    gtk_text_view_set_justification(view, mLook.alignment == 1   ? GTK_JUSTIFY_CENTER
                                          : mLook.alignment == 2 ? GTK_JUSTIFY_RIGHT
                                                                 : GTK_JUSTIFY_LEFT);
    gtk_text_view_set_top_margin(view, std::max(0, int(std::lround(mLook.insetTop))));
    gtk_text_view_set_left_margin(view, std::max(0, int(std::lround(mLook.insetLeft))));
    gtk_text_view_set_input_purpose(view, mLook.numeric ? GTK_INPUT_PURPOSE_NUMBER : GTK_INPUT_PURPOSE_FREE_FORM);
    gtk_text_view_set_input_hints(view, mLook.spellCheck ? GTK_INPUT_HINT_SPELLCHECK : GTK_INPUT_HINT_NO_SPELLCHECK);
}

void TextFieldView::SyncUndo(bool canUndo, bool canRedo) {
    mCanUndo = canUndo;
    mCanRedo = canRedo;
    if (!mView) return;
    gtk_widget_action_set_enabled(mView, "text.undo", canUndo);
    gtk_widget_action_set_enabled(mView, "text.redo", canRedo);
}

void TextFieldView::UndoAction(bool redo) {
    if (!mShown || !(redo ? mCanRedo : mCanUndo)) return;
    if (gInModalState > 0) {
        DoBeep();
        return;
    }
    if (mDelegate.undo) mDelegate.undo(redo);
}

void TextFieldView::FinishComposing() {
    if (!mView || mPreedit.empty()) return;
    gtk_text_view_reset_im_context(GTK_TEXT_VIEW(mView));
    mPreedit.clear();
}

void TextFieldView::OnPreedit(void*, const char* preedit, void* data) {
    static_cast<TextFieldView*>(data)->mPreedit = preedit ? preedit : "";
}

void TextFieldView::OnClipboard(void* view, void* data) {
    auto* self = static_cast<TextFieldView*>(data);
    // Which signal this is: the emission being run.
    GSignalInvocationHint* hint = g_signal_get_invocation_hint(view);
    const std::string name = hint ? g_signal_name(hint->signal_id) : "";
    g_signal_stop_emission(view, hint ? hint->signal_id : 0, 0);
    self->EditCommand(GetCommandIDForSelector(name == "cut-clipboard"    ? "clipboard.cut"
                                              : name == "copy-clipboard" ? "clipboard.copy"
                                                                         : "clipboard.paste"));
}

void TextFieldView::EditCommand(int command) {
    if (!mShown || command == 0) return;
    // Only a copy changes nothing while an alert is up.
    if (gInModalState > 0 && command != GetCommandIDForSelector("clipboard.copy")) {
        DoBeep();
        return;
    }
    // Selecting all is the engine's, which knows how much of the text the view shows.
    if (command == GetCommandIDForSelector("selection.select-all")) {
        if (mDelegate.selectAll) mDelegate.selectAll();
        return;
    }
    if (mDelegate.command) mDelegate.command(command);
}

void TextFieldView::Hide() {
    if (!mView || !mShown) return;
    mShown = false;
    mDelegate = {};
    mPreedit.clear();
    SyncUndo(false, false);
    if (ClientViewController* controller = ClientViewController::Shared()) controller->removeActiveView(mView);
}

std::string TextFieldView::GetTextUtf8() const {
    if (!mView) return {};
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(mView));
    GtkTextIter a, b;
    gtk_text_buffer_get_bounds(buffer, &a, &b);
    gchar* text = gtk_text_buffer_get_text(buffer, &a, &b, FALSE);
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

void TextFieldView::SetText(const unistring& text, unsigned long start, unsigned long end) {
    if (!mView) return;
    ++mQuiet;
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(mView));
    // The engine's carriage returns are the view's line ends.
    const auto shown = [](const unistring& units, size_t from, size_t count) {
        std::string out = Utf8(units.substr(from, count));
        for (char& c : out)
            if (c == '\r') c = '\n';
        return out;
    };
    const unistring& old = mText;
    if (gtk_text_buffer_get_char_count(buffer) != int(PointsOf(old.size()))) {
        // Not what was last given (never so, but then the whole text goes in).
        const std::string all = shown(text, 0, text.size());
        gtk_text_buffer_set_text(buffer, all.c_str(), int(all.size()));
    } else {
        // Only what differs goes in: a key changes a few characters of a text that may be
        // long, and the view keeps its layout of the rest.
        const size_t n = std::min(old.size(), text.size());
        size_t prefix = 0;
        while (prefix < n && old[prefix] == text[prefix]) ++prefix;
        if (prefix > 0 && IsHighSurrogate(old[prefix - 1])) --prefix;
        size_t suffix = 0;
        while (suffix < n - prefix && old[old.size() - 1 - suffix] == text[text.size() - 1 - suffix]) ++suffix;
        if (suffix > 0 && IsLowSurrogate(old[old.size() - suffix])) --suffix;
        if (prefix + suffix != old.size() || prefix + suffix != text.size()) {
            GtkTextIter a, b;
            gtk_text_buffer_get_iter_at_offset(buffer, &a, int(PointsOf(prefix)));
            gtk_text_buffer_get_iter_at_offset(buffer, &b, int(PointsOf(old.size() - suffix)));
            gtk_text_buffer_delete(buffer, &a, &b);
            const std::string middle = shown(text, prefix, text.size() - suffix - prefix);
            if (!middle.empty()) gtk_text_buffer_insert(buffer, &a, middle.c_str(), int(middle.size()));
        }
    }
    mText = text;
    mHasPairs = std::any_of(text.begin(), text.end(), [](unsigned short u) { return u >= 0xD800 && u <= 0xDFFF; });
    ApplySelection(start, end);
    --mQuiet;
}

void TextFieldView::ApplySelection(unsigned long start, unsigned long end) {
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(mView));
    GtkTextIter a, b;
    gtk_text_buffer_get_iter_at_offset(buffer, &a, int(PointsOf(start)));
    gtk_text_buffer_get_iter_at_offset(buffer, &b, int(PointsOf(end)));
    // Moving the marks makes the view lay out their line again (for the input method's
    // spot): a caret already where the engine has it, as after typing, is left alone.
    GtkTextIter insert, bound;
    gtk_text_buffer_get_iter_at_mark(buffer, &insert, gtk_text_buffer_get_insert(buffer));
    gtk_text_buffer_get_iter_at_mark(buffer, &bound, gtk_text_buffer_get_selection_bound(buffer));
    if (gtk_text_iter_equal(&insert, &b) && gtk_text_iter_equal(&bound, &a)) return;
    gtk_text_buffer_select_range(buffer, &b, &a);
}

void TextFieldView::UndoOrRedo(bool redo) {
    if (gInModalState > 0) {
        DoBeep();
        return;
    }
    QXClientAppDelegate* app = gAppDelegate;
    if (!app || !app->engineThread()) return;
    app->engineThread()->Post([app, redo] {
        ClientViewController* controller = app->clientViewController();
        QXUndoManager manager(controller ? controller->clientWindow() : nullptr);
        // The window's undo command redoes when there is only a redo: the key does nothing then.
        if (redo ? !manager.canRedo() : !manager.canUndo()) return;
        if (redo) manager.redo();
        else manager.undo();
    });
}

void TextFieldView::Type(const unistring& keystroke) {
    // Nothing is typed while an alert is up.
    if (gInModalState > 0) {
        DoBeep();
        return;
    }
    if (mDelegate.typed) mDelegate.typed(keystroke);
}

void TextFieldView::OnInsert(void* buffer, void*, const char* text, int length, void* data) {
    auto* self = static_cast<TextFieldView*>(data);
    if (self->mQuiet) return;
    g_signal_stop_emission_by_name(buffer, "insert-text");
    // Return arrives as a line feed, as a pasted text's line ends do; the field makes them
    // carriage returns.
    self->Type(Utf16(text, length));
}

void TextFieldView::OnDelete(void* buffer, void* start, void* end, void* data) {
    auto* self = static_cast<TextFieldView*>(data);
    if (self->mQuiet) return;
    g_signal_stop_emission_by_name(buffer, "delete-range");
    // Any other deletion (Delete, a cut) erases its range: the range becomes the selection,
    // and the selection is erased as Backspace erases it.
    const auto* a = static_cast<const GtkTextIter*>(start);
    const auto* b = static_cast<const GtkTextIter*>(end);
    const unsigned long from = self->UnitsOf(gtk_text_iter_get_offset(a));
    const unsigned long to = self->UnitsOf(gtk_text_iter_get_offset(b));
    if (from == to) return;
    if (self->mDelegate.selected) self->mDelegate.selected(std::min(from, to), std::max(from, to));
    self->Type(unistring());
}

void TextFieldView::OnBackspace(void* view, void* data) {
    auto* self = static_cast<TextFieldView*>(data);
    g_signal_stop_emission_by_name(view, "backspace");
    self->Type(unistring());
}

void TextFieldView::OnSelectAll(void* view, int select, void* data) {
    auto* self = static_cast<TextFieldView*>(data);
    // Selecting all is the engine's; unselecting is the view's own.
    if (!select) return;
    g_signal_stop_emission_by_name(view, "select-all");
    if (self->mDelegate.selectAll) self->mDelegate.selectAll();
}

void TextFieldView::OnMarkSet(void* buffer, void*, void* mark, void* data) {
    auto* self = static_cast<TextFieldView*>(data);
    if (self->mQuiet || !self->mShown) return;
    GtkTextBuffer* b = static_cast<GtkTextBuffer*>(buffer);
    if (mark != gtk_text_buffer_get_insert(b) && mark != gtk_text_buffer_get_selection_bound(b)) return;
    GtkTextIter insert, bound;
    gtk_text_buffer_get_iter_at_mark(b, &insert, gtk_text_buffer_get_insert(b));
    gtk_text_buffer_get_iter_at_mark(b, &bound, gtk_text_buffer_get_selection_bound(b));
    const unsigned long x = self->UnitsOf(gtk_text_iter_get_offset(&insert));
    const unsigned long y = self->UnitsOf(gtk_text_iter_get_offset(&bound));
    if (self->mDelegate.selected) self->mDelegate.selected(std::min(x, y), std::max(x, y));
}

}  // namespace Quarn
