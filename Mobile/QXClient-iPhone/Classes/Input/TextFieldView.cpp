#include "Mobile/QXClient-iPhone/Classes/Input/TextFieldView.h"

#include <gtk/gtk.h>

#include "Mobile/QXClient-iPhone/Classes/App/UIThreadRunner.h"
#include "Mobile/QXClient-iPhone/Classes/App/CurrentUIState.h"
#include "Mobile/QXClient-iPhone/Classes/App/EngineThread.h"
#include "Mobile/QXClient-iPhone/Classes/App/QXClientAppDelegate.h"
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
    mView = gtk_text_view_new();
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
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "textview.qx-field-editor { border: 1px solid black; }", -1);
    gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(css),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
}

void TextFieldView::Show(const CoordRect& frame, const unistring& text, unsigned long start, unsigned long end,
                         Delegate delegate) {
    ClientViewController* controller = ClientViewController::Shared();
    if (!controller || !controller->view()) return;
    Make();
    mDelegate = std::move(delegate);
    controller->placeActiveView(mView, frame);
    mShown = true;
    SetText(text, start, end);
    gtk_widget_grab_focus(mView);
}

void TextFieldView::Hide() {
    if (!mView || !mShown) return;
    mShown = false;
    mDelegate = {};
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
    mText = text;
    if (GetTextUtf8() != Utf8(text)) {
        // The engine's carriage returns are the view's line ends.
        std::string shown = Utf8(text);
        for (char& c : shown)
            if (c == '\r') c = '\n';
        gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(mView)), shown.c_str(), int(shown.size()));
    }
    ApplySelection(start, end);
    --mQuiet;
}

void TextFieldView::ApplySelection(unsigned long start, unsigned long end) {
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(mView));
    GtkTextIter a, b;
    gtk_text_buffer_get_iter_at_offset(buffer, &a, int(CodePointsForUnits(mText, start)));
    gtk_text_buffer_get_iter_at_offset(buffer, &b, int(CodePointsForUnits(mText, end)));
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
    const unsigned long from = UnitsForCodePoints(self->mText, gtk_text_iter_get_offset(a));
    const unsigned long to = UnitsForCodePoints(self->mText, gtk_text_iter_get_offset(b));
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
    const unsigned long x = UnitsForCodePoints(self->mText, gtk_text_iter_get_offset(&insert));
    const unsigned long y = UnitsForCodePoints(self->mText, gtk_text_iter_get_offset(&bound));
    if (self->mDelegate.selected) self->mDelegate.selected(std::min(x, y), std::max(x, y));
}

}  // namespace Quarn
