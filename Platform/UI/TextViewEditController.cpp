/*
 * Lays out a bar with two buttons above a scrolled text view and reports the outcome through
 * textEditCompleted. Both buttons lead to Finish, which passes on the text or nullopt but leaves
 * the editor up; taking it down is a separate call to dismiss. The widgets are built once in the
 * constructor, and present and dismiss only hang them on an overlay or take them off, with
 * mOverlay telling which state holds.
 */
#include "Platform/UI/TextViewEditController.h"

#include "Platform/UI/Controls.h"
#include "Platform/UI/Texts.h"

namespace Quarn::Platform::UI {

namespace {

// The provider applies to the whole display, so one serves every editor. The display keeps its own
// reference, and ours can go at the end.
void InstallStyles() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css,
                                    ".qx-text-editor { background: white; }"
                                    ".qx-text-editor-bar { background: #8c9aae; color: white; min-height: 44px; }"
                                    ".qx-text-editor-bar label.title { font-weight: bold; }",
                                    -1);
    gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(css),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
}

}  // namespace

TextViewEditController::TextViewEditController(const std::string& title, const std::string& currentText,
                                               int keyboardType) {
    InstallStyles();
    mView = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // Our own reference keeps the view and its text through dismiss, so the same editor can be
    // presented again.
    g_object_ref_sink(mView);
    gtk_widget_set_name(mView, "TextViewEditController");
    gtk_widget_add_css_class(mView, "qx-text-editor");
    gtk_widget_set_hexpand(mView, TRUE);
    gtk_widget_set_vexpand(mView, TRUE);
    GtkWidget* bar = gtk_center_box_new();
    gtk_widget_add_css_class(bar, "qx-text-editor-bar");
    GtkWidget* cancel = MakeButton(LocalizedString("Cancel"), 0, [this] { Finish(false); });
    GtkWidget* save = MakeButton(LocalizedString("Save"), 0, [this] { Finish(true); });
    for (GtkWidget* button : {cancel, save}) {
        gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
        gtk_widget_set_margin_start(button, 6);
        gtk_widget_set_margin_end(button, 6);
    }
    GtkWidget* label = gtk_label_new(title.c_str());
    gtk_widget_add_css_class(label, "title");
    gtk_center_box_set_start_widget(GTK_CENTER_BOX(bar), cancel);
    gtk_center_box_set_center_widget(GTK_CENTER_BOX(bar), label);
    gtk_center_box_set_end_widget(GTK_CENTER_BOX(bar), save);
    gtk_box_append(GTK_BOX(mView), bar);
    mTextView = gtk_text_view_new();
    gtk_widget_set_name(mTextView, "EditText");
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(mTextView), GTK_WRAP_WORD_CHAR);
    gtk_text_view_set_input_purpose(GTK_TEXT_VIEW(mTextView),
                                    keyboardType == 2 ? GTK_INPUT_PURPOSE_NUMBER : GTK_INPUT_PURPOSE_FREE_FORM);
    gtk_text_view_set_left_margin(GTK_TEXT_VIEW(mTextView), 8);
    gtk_text_view_set_top_margin(GTK_TEXT_VIEW(mTextView), 8);
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(mTextView)), currentText.c_str(), -1);
    GtkWidget* scroller = gtk_scrolled_window_new();
    gtk_widget_set_vexpand(scroller, TRUE);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), mTextView);
    gtk_box_append(GTK_BOX(mView), scroller);
}

TextViewEditController::~TextViewEditController() {
    // Makes the overlay let go of the view before our reference goes; it does nothing when the
    // editor is not up.
    dismiss();
    g_object_unref(mView);
}

std::string TextViewEditController::text() const {
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(mTextView));
    GtkTextIter a, b;
    gtk_text_buffer_get_bounds(buffer, &a, &b);
    gchar* chars = gtk_text_buffer_get_text(buffer, &a, &b, FALSE);
    std::string out = chars ? chars : "";
    g_free(chars);
    return out;
}

void TextViewEditController::present(GtkWidget* overlay) {
    // A second present while the editor is up is ignored, even for another overlay. The overlay is
    // kept by pointer without a reference, so it has to live until dismiss.
    if (mOverlay || !GTK_IS_OVERLAY(overlay)) return;
    mOverlay = overlay;
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), mView);
    // Follows the adding, since the text can take the focus only once it sits in a window.
    gtk_widget_grab_focus(mTextView);
}

void TextViewEditController::dismiss() {
    if (!mOverlay) return;
    gtk_overlay_remove_overlay(GTK_OVERLAY(mOverlay), mView);
    mOverlay = nullptr;
}

void TextViewEditController::Finish(bool save) {
    // Told once: a second press while the owner dismisses does nothing.
    auto completed = std::move(textEditCompleted);
    // A moved-from std::function has no promised state, so it is emptied by hand. The callback
    // runs from the local, so it may assign textEditCompleted anew, which is needed before the
    // editor can report again.
    textEditCompleted = nullptr;
    if (!completed) return;
    if (save) completed(text());
    else completed(std::nullopt);
}

}  // namespace Quarn::Platform::UI
