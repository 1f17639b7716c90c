#include "Platform/UI/Screens.h"

#include <algorithm>

#include "Platform/UI/Animation.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Views.h"

namespace Quarn::Platform::UI {

ScreenStack::ScreenStack() {
    mRoot = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    g_object_ref_sink(mRoot);
    mBar = gtk_center_box_new();
    gtk_widget_add_css_class(mBar, "toolbar");
    mBack = gtk_button_new_with_label("");
    g_object_ref_sink(mBack);  // kept while a start view stands in its place
    SetTag(mBack, 1);
    mTitle = gtk_label_new("");
    gtk_widget_add_css_class(mTitle, "title");
    gtk_label_set_ellipsize(GTK_LABEL(mTitle), PANGO_ELLIPSIZE_END);  // a long title yields to the bar's controls
    gtk_center_box_set_start_widget(GTK_CENTER_BOX(mBar), mBack);
    gtk_center_box_set_center_widget(GTK_CENTER_BOX(mBar), mTitle);
    mStack = gtk_stack_new();
    gtk_widget_set_vexpand(mStack, TRUE);
    gtk_box_append(GTK_BOX(mRoot), mBar);
    gtk_box_append(GTK_BOX(mRoot), mStack);
    g_signal_connect(mBack, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                         auto* s = static_cast<ScreenStack*>(self);
                         if (s->Pop() && s->onBack) s->onBack();
                     }),
                     this);
    Refresh();
}

ScreenStack::~ScreenStack() {
    g_object_unref(mRoot);
    g_object_unref(mBack);
}

void ScreenStack::SetBarEndView(GtkWidget* view) {
    mEnd = view;
    gtk_center_box_set_end_widget(GTK_CENTER_BOX(mBar), view);
}

void ScreenStack::SetBarStartView(GtkWidget* view) {
    mStart = view;
    gtk_center_box_set_start_widget(GTK_CENTER_BOX(mBar), view ? view : mBack);
}

void ScreenStack::Refresh() {
    const std::string title = mScreens.empty() ? "" : mScreens.back().title;
    gtk_label_set_text(GTK_LABEL(mTitle), title.c_str());
    bool back = mScreens.size() > 1;
    gtk_widget_set_visible(mBack, back);
    if (back) {
        const std::string& below = mScreens[mScreens.size() - 2].title;
        gtk_button_set_label(GTK_BUTTON(mBack), below.c_str());
        SetAccessibleText(mBack, below);
    }
}

void ScreenStack::Push(GtkWidget* screen, const std::string& title, bool animated) {
    gtk_stack_add_child(GTK_STACK(mStack), screen);
    gtk_stack_set_transition_type(GTK_STACK(mStack), GTK_STACK_TRANSITION_TYPE_SLIDE_LEFT);
    gtk_stack_set_transition_duration(GTK_STACK(mStack), animated ? guint(AnimationDuration(0.3) * 1000) : 0);
    gtk_stack_set_visible_child(GTK_STACK(mStack), screen);
    mScreens.push_back({screen, title});
    Refresh();
}

bool ScreenStack::Pop(bool animated) {
    if (mScreens.size() <= 1) return false;
    GtkWidget* leaving = mScreens.back().view;
    mScreens.pop_back();
    gtk_stack_set_transition_type(GTK_STACK(mStack), GTK_STACK_TRANSITION_TYPE_SLIDE_RIGHT);
    gtk_stack_set_transition_duration(GTK_STACK(mStack), animated ? guint(AnimationDuration(0.3) * 1000) : 0);
    gtk_stack_set_visible_child(GTK_STACK(mStack), mScreens.back().view);
    gtk_stack_remove(GTK_STACK(mStack), leaving);
    Refresh();
    return true;
}

WindowOverlay::WindowOverlay(GtkWindow* window) : mWindow(window) {
    // The window may be closed, and go with the overlay, before this object does.
    g_object_add_weak_pointer(G_OBJECT(mWindow), reinterpret_cast<gpointer*>(&mWindow));
    mOverlay = gtk_overlay_new();
    gtk_widget_set_overflow(mOverlay, GTK_OVERFLOW_HIDDEN);
    gtk_window_set_child(window, mOverlay);
    g_signal_connect(mOverlay, "get-child-position",
                     G_CALLBACK(+[](GtkOverlay*, GtkWidget* child, GdkRectangle* out, gpointer data) -> gboolean {
                         auto* self = static_cast<WindowOverlay*>(data);
                         for (const Placed& p : self->mPlaced) {
                             if (p.view != child) continue;
                             const Rect r = p.frame();
                             out->x = int(r.x);
                             out->y = int(r.y);
                             out->width = int(r.width);
                             out->height = int(r.height);
                             return TRUE;
                         }
                         return FALSE;
                     }),
                     this);
}

void WindowOverlay::AddPlaced(GtkWidget* view, std::function<Rect()> frame) {
    mPlaced.push_back(Placed{view, std::move(frame)});
    gtk_overlay_add_overlay(GTK_OVERLAY(mOverlay), view);
}

void WindowOverlay::RemovePlaced(GtkWidget* view) {
    auto it = std::find_if(mPlaced.begin(), mPlaced.end(), [view](const Placed& p) { return p.view == view; });
    if (it == mPlaced.end()) return;
    mPlaced.erase(it);
    gtk_overlay_remove_overlay(GTK_OVERLAY(mOverlay), view);
}

void WindowOverlay::Relayout() { gtk_widget_queue_allocate(mOverlay); }

Size WindowOverlay::Bounds() const {
    return Size{double(gtk_widget_get_width(mOverlay)), double(gtk_widget_get_height(mOverlay))};
}

WindowOverlay::~WindowOverlay() {
    if (!mWindow) return;
    g_object_remove_weak_pointer(G_OBJECT(mWindow), reinterpret_cast<gpointer*>(&mWindow));
    if (gtk_window_get_child(mWindow) == mOverlay) gtk_window_set_child(mWindow, nullptr);
}

void WindowOverlay::SetContent(GtkWidget* content) {
    mContent = content;
    gtk_overlay_set_child(GTK_OVERLAY(mOverlay), content);
}

void WindowOverlay::Present(GtkWidget* view, bool animated) {
    // The dimmed ground takes every click meant for what lies below.
    GtkWidget* ground = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_add_css_class(ground, "qx-dim");
    gtk_widget_set_hexpand(ground, TRUE);
    gtk_widget_set_vexpand(ground, TRUE);
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, ".qx-dim { background: rgba(0,0,0,0.4); }", -1);
    gtk_style_context_add_provider(gtk_widget_get_style_context(ground), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    gtk_overlay_add_overlay(GTK_OVERLAY(mOverlay), ground);
    gtk_overlay_add_overlay(GTK_OVERLAY(mOverlay), view);
    if (mContent) gtk_widget_set_sensitive(mContent, FALSE);
    for (const Layer& l : mPresented) gtk_widget_set_sensitive(l.view, FALSE);
    mPresented.push_back({view, ground});
    if (animated) {
        gtk_widget_set_opacity(view, 0);
        AnimateOpacity(view, 0.25, 1);
    }
}

void WindowOverlay::Dismiss(GtkWidget* view) {
    auto it = std::find_if(mPresented.begin(), mPresented.end(), [view](const Layer& l) { return l.view == view; });
    if (it == mPresented.end()) return;
    for (auto l = mPresented.end(); l != it;) {
        --l;
        gtk_overlay_remove_overlay(GTK_OVERLAY(mOverlay), l->view);
        gtk_overlay_remove_overlay(GTK_OVERLAY(mOverlay), l->ground);
    }
    mPresented.erase(it, mPresented.end());
    if (!mPresented.empty()) gtk_widget_set_sensitive(mPresented.back().view, TRUE);
    else if (mContent) gtk_widget_set_sensitive(mContent, TRUE);
}

}  // namespace Quarn::Platform::UI
