/*
 * Wraps a WebKitGTK web view and limits what its pages may do: navigations are checked by scheme,
 * while new windows, downloads and permission requests are turned away. The view's signals arrive
 * in static handlers with the page's Impl as their data, and these pass them on as Delegate calls.
 * Pages share one network session, made on first use, and one count of refusals. Scripts and
 * snapshots are asynchronous: a heap object carries the caller's function through WebKit's C
 * callback, which takes it back and calls it, unless the page was destroyed meanwhile.
 */
#include "Platform/Web/WebPage.h"

#include <webkit/webkit.h>

#include <atomic>
#include <cstring>

namespace Quarn::Platform::Web {

namespace {

std::string& DataFolder() {
    static std::string folder;
    return folder;
}

// Adds up blocked addresses, new windows, content that cannot be shown and downloads over all
// pages; denied permissions are not counted.
std::atomic<int> sRefused{0};

// The one session of every page: cookies and storage under the data folder, or in memory
// when none was given. Downloads are refused as they start.
WebKitNetworkSession* Session() {
    // The lambda runs once, at the first call, and the session is never released, so it outlives
    // the pages using it.
    static WebKitNetworkSession* session = [] {
        WebKitNetworkSession* made = nullptr;
        const std::string& folder = DataFolder();
        if (folder.empty()) {
            made = webkit_network_session_new_ephemeral();
        } else {
            // With the folder /x, storage goes to /x/Data and cached files to /x/Cache.
            const std::string data = folder + "/Data", cache = folder + "/Cache";
            made = webkit_network_session_new(data.c_str(), cache.c_str());
        }
        // Connected to the shared session, so one handler serves every page; it needs no page of
        // its own, hence the null data.
        g_signal_connect(made, "download-started", G_CALLBACK(+[](WebKitNetworkSession*, WebKitDownload* download, gpointer) {
                             ++sRefused;
                             webkit_download_cancel(download);
                         }),
                         nullptr);
        return made;
    }();
    return session;
}

// Changes ASCII letters alone, so the result does not depend on the process locale.
std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

}  // namespace

bool WebPage::IsAllowedURI(const std::string& uri) {
    char* scheme = g_uri_parse_scheme(uri.c_str());
    if (!scheme) return false;
    const std::string s = Lower(scheme);
    g_free(scheme);
    return s == "http" || s == "https" || s == "about";
}

// Works only before the session exists, that is before the first page is made or the first
// certificate is allowed. Session reads the folder once, so a later call changes the string and
// nothing else.
void WebPage::SetDataFolder(const std::string& folder) { DataFolder() = folder; }

// A file that cannot be read or parsed gives false and leaves the session as it was. On success
// the exception holds for every page, as they share the session. The call also makes the session
// if there is none yet, which fixes the data folder.
bool WebPage::AllowCertificateForHost(const std::string& pemFile, const std::string& host) {
    GError* error = nullptr;
    GTlsCertificate* certificate = g_tls_certificate_new_from_file(pemFile.c_str(), &error);
    if (!certificate) {
        g_clear_error(&error);
        return false;
    }
    webkit_network_session_allow_tls_certificate_for_host(Session(), certificate, host.c_str());
    g_object_unref(certificate);
    return true;
}

int WebPage::RefusedNavigations() { return sRefused.load(); }

// Its address is the data of the signal handlers, so it must not move or go away while they are
// connected. The delegate is borrowed and never freed here. The one cancellable serves every
// script and snapshot call of the page.
struct WebPage::Impl {
    Delegate* delegate = nullptr;
    WebKitWebView* view = nullptr;
    GCancellable* cancellable = nullptr;
    // Set by a failed load: WebKit reports the load finished right after, which is not a
    // second end of the same load.
    bool failed = false;
    bool loading = false;

    // Every branch settles the decision and returns TRUE, so WebKit's own default, which would let
    // the request through, does not come into play.
    static gboolean DecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer data) {
        auto* self = static_cast<Impl*>(data);
        switch (type) {
            case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
                WebKitNavigationAction* action =
                    webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                if (!uri || !IsAllowedURI(uri)) {
                    ++sRefused;
                    // True for a user gesture, a redirect or a typed navigation such as a followed
                    // link or a sent form. False is left for a navigation of type OTHER with
                    // neither gesture nor redirect.
                    const bool byPage = webkit_navigation_action_is_user_gesture(action) ||
                                        webkit_navigation_action_is_redirect(action) ||
                                        webkit_navigation_action_get_navigation_type(action) !=
                                            WEBKIT_NAVIGATION_TYPE_OTHER;
                    // Copied first, because the address belongs to the request held by the
                    // decision. The decision is then settled before the delegate is called, so
                    // nothing the delegate does can affect it.
                    const std::string refused = uri ? uri : "";
                    webkit_policy_decision_ignore(decision);
                    if (self->delegate) self->delegate->PageRefusedNavigation(refused, byPage);
                    return TRUE;
                }
                // Here the delegate is called before the decision, so it knows the address before
                // the load goes on.
                if (self->delegate) self->delegate->PageWillLoad(uri);
                webkit_policy_decision_use(decision);
                return TRUE;
            }
            // Counted but not reported to the delegate; the current page stays.
            case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
                ++sRefused;
                webkit_policy_decision_ignore(decision);
                return TRUE;
            case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
                auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
                // What the page cannot show would become a download: refused.
                if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
                    ++sRefused;
                    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
                    const std::string refused = uri ? uri : "";
                    // A refusal inside an embedded frame is counted, but the delegate hears only
                    // of the main document.
                    const bool mainFrame = webkit_response_policy_decision_is_main_frame_main_resource(response);
                    webkit_policy_decision_ignore(decision);
                    if (mainFrame && self->delegate) self->delegate->PageRefusedContent(refused);
                    return TRUE;
                }
                webkit_policy_decision_use(decision);
                return TRUE;
            }
            // A kind of decision not listed above is refused, though it is not counted.
            default:
                webkit_policy_decision_ignore(decision);
                return TRUE;
        }
    }

    // Gives the delegate one end for a load. A good load runs started, finished; a failed one runs
    // started, LoadFailed, finished, and that last step is swallowed by the failed flag. The
    // events between start and finish are passed over.
    static void LoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (event == WEBKIT_LOAD_STARTED) {
            // Cleared here as well, so that a failure left over from an earlier load cannot
            // swallow the finish of this one.
            self->failed = false;
            self->loading = true;
            if (self->delegate) self->delegate->PageDidStartLoad();
        } else if (event == WEBKIT_LOAD_FINISHED) {
            self->loading = false;
            if (self->failed) {
                self->failed = false;
                return;
            }
            if (self->delegate) self->delegate->PageDidFinishLoad();
        }
    }

    static gboolean LoadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        self->failed = true;
        self->loading = false;
        // Two errors count as cancelled: a load that was stopped, and one broken off by a policy
        // decision such as the refusals in DecidePolicy. The delegate can so tell them from a real
        // network failure.
        const bool cancelled = g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
                               g_error_matches(error, WEBKIT_POLICY_ERROR,
                                               WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
        if (self->delegate) self->delegate->PageDidFailLoad(cancelled, error && error->message ? error->message : "");
        // TRUE keeps WebKit from putting its own error page in the view.
        return TRUE;
    }
};

WebPage::WebPage(Delegate* delegate) : mImpl(std::make_unique<Impl>()) {
    mImpl->delegate = delegate;
    mImpl->cancellable = g_cancellable_new();
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // The session can be given to a view only while it is being constructed, which is why the view
    // is made with g_object_new and its properties.
    mImpl->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", Session(), "settings",
                                               settings, nullptr));
    g_object_unref(settings);
    // A new widget starts with a floating reference. Sinking it makes the page an owner, so the
    // view lives on when it is taken out of its parent or never put into one.
    g_object_ref_sink(mImpl->view);
    // Script addresses in links run in the page without any navigation to decide on: a
    // click on one (by mouse, key or the page's own script) is cancelled before the page's
    // own handlers see it, in every frame.
    static const char kRefuseScriptLinks[] =
        "window.addEventListener('click', function (e) {"
        " var t = e.target; while (t && t.localName !== 'a' && t.localName !== 'area') t = t.parentElement;"
        " var h = t ? (t.getAttribute('href') || t.getAttribute('xlink:href') || '') : '';"
        " if (/^[\\u0000-\\u0020]*javascript:/i.test(h.replace(/[\\t\\n\\r]/g, ''))) {"
        "  e.preventDefault(); e.stopImmediatePropagation(); }"
        "}, true);";
    // The script is injected at document start and listens on the window in the capture phase, so
    // it is in place before the page's own scripts run. It climbs from the clicked element to the
    // nearest link, so a picture inside a link counts too. Tabs and line breaks are dropped and
    // leading blanks skipped before the test, which ignores case: "Java", a tab, then "Script:x"
    // still matches.
    WebKitUserScript* refuse = webkit_user_script_new(kRefuseScriptLinks, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(mImpl->view), refuse);
    webkit_user_script_unref(refuse);
    // The handlers given the Impl as data are the ones the destructor disconnects by that same
    // pointer; those given null below use no page state.
    g_signal_connect(mImpl->view, "decide-policy", G_CALLBACK(Impl::DecidePolicy), mImpl.get());
    g_signal_connect(mImpl->view, "load-changed", G_CALLBACK(Impl::LoadChanged), mImpl.get());
    g_signal_connect(mImpl->view, "load-failed", G_CALLBACK(Impl::LoadFailed), mImpl.get());
    g_signal_connect(mImpl->view, "notify::is-loading", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) {
                         auto* self = static_cast<Impl*>(data);
                         if (self->delegate) self->delegate->PageLoadingChanged();
                     }),
                     mImpl.get());
    // New windows (scripts, links with a target) are never made.
    g_signal_connect(mImpl->view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                         ++sRefused;
                         return nullptr;
                     }),
                     nullptr);
    g_signal_connect(mImpl->view, "permission-request",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request, gpointer) -> gboolean {
                         // The same answer whatever the page asks for; TRUE tells WebKit that the
                         // request has been dealt with.
                         webkit_permission_request_deny(request);
                         return TRUE;
                     }),
                     nullptr);
    // No context menu: it would offer to open links in new windows and to save files.
    g_signal_connect(mImpl->view, "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, WebKitHitTestResult*, gpointer) -> gboolean {
                         // TRUE tells WebKit the menu is handled, so none is shown.
                         return TRUE;
                     }),
                     nullptr);
}

// The order matters. Cancelling first makes pending scripts and snapshots end as cancelled, so
// their functions are dropped. The handlers are disconnected before the load is stopped, because
// stopping can emit load-failed, which would otherwise call the delegate of a page being
// destroyed. The view is released last, as the steps before still use it.
WebPage::~WebPage() {
    g_cancellable_cancel(mImpl->cancellable);
    g_signal_handlers_disconnect_by_data(mImpl->view, mImpl.get());
    mImpl->delegate = nullptr;
    webkit_web_view_stop_loading(mImpl->view);
    // A parent holds its own reference, so dropping the page's alone would leave the view on show;
    // a GtkFixed is made to let go first.
    if (GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(mImpl->view)))
        if (GTK_IS_FIXED(parent)) gtk_fixed_remove(GTK_FIXED(parent), GTK_WIDGET(mImpl->view));
    g_object_unref(mImpl->view);
    g_object_unref(mImpl->cancellable);
}

// Lent to the caller: the page keeps its reference until it is destroyed.
GtkWidget* WebPage::widget() const { return GTK_WIDGET(mImpl->view); }

// True means that the load was handed to WebKit, not that it worked; the outcome comes through the
// delegate. An address refused here is counted and told by the result alone, without a call to
// PageRefusedNavigation.
bool WebPage::LoadURI(const std::string& uri) {
    if (!IsAllowedURI(uri)) {
        ++sRefused;
        return false;
    }
    webkit_web_view_load_uri(mImpl->view, uri.c_str());
    return true;
}

void WebPage::LoadBytes(const std::string& bytes, const std::string& mimeType, const std::string& encoding) {
    // Copies the bytes, so the caller's string may go away while the load is still running.
    GBytes* data = g_bytes_new(bytes.data(), bytes.size());
    // An empty type or encoding is passed as null, which leaves the choice to WebKit.
    webkit_web_view_load_bytes(mImpl->view, data, mimeType.empty() ? nullptr : mimeType.c_str(),
                               encoding.empty() ? nullptr : encoding.c_str(), nullptr);
    g_bytes_unref(data);
}

void WebPage::StopLoading() { webkit_web_view_stop_loading(mImpl->view); }
bool WebPage::IsLoading() const { return webkit_web_view_is_loading(mImpl->view); }

std::string WebPage::URI() const {
    const char* uri = webkit_web_view_get_uri(mImpl->view);
    // WebKit gives null while nothing has been loaded; that becomes an empty string.
    return uri ? uri : "";
}

bool WebPage::CanGoBack() const { return webkit_web_view_can_go_back(mImpl->view); }
bool WebPage::CanGoForward() const { return webkit_web_view_can_go_forward(mImpl->view); }
void WebPage::GoBack() { webkit_web_view_go_back(mImpl->view); }
void WebPage::GoForward() { webkit_web_view_go_forward(mImpl->view); }
// When off, pointer events go to whatever lies beneath the view and it cannot take the keyboard
// focus; loads and scripts carry on.
void WebPage::SetInteractive(bool on) {
    gtk_widget_set_can_target(widget(), on);
    gtk_widget_set_focusable(widget(), on);
}

namespace {

// A C callback takes a single pointer, so the caller's function travels in a heap object, owned by
// the pending call until the callback takes it back.
struct EvaluateCall {
    std::function<void(bool, const std::string&)> done;
};
struct SnapshotCall {
    std::function<void(GdkTexture*)> done;
};
}  // namespace

// Calls done later from the main loop with success and text: "1+1" gives true and "2". A script
// that throws and one that yields null or undefined both give false and an empty text, so a script
// that must report success has to return a value. If the page is destroyed first, done is never
// called.
void WebPage::Evaluate(const std::string& script, std::function<void(bool, const std::string&)> done) {
    auto* call = new EvaluateCall{std::move(done)};
    webkit_web_view_evaluate_javascript(
        mImpl->view, script.c_str(), gssize(script.size()), nullptr, nullptr, mImpl->cancellable,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            // Takes ownership back at once, so the object is freed on every way out, the cancelled
            // one included.
            std::unique_ptr<EvaluateCall> call(static_cast<EvaluateCall*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
            // A cancelled call belongs to a page that has gone: nobody to tell.
            if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
                g_clear_error(&error);
                return;
            }
            g_clear_error(&error);
            if (!value) {
                call->done(false, {});
                return;
            }
            // The context script results live in is kept for the process: WebKit would drop
            // it when idle and make it again for the next answer, tearing down a script
            // machine in this process each time (whose clean-up the sanitizer builds cannot
            // follow across the library's own types).
            static JSCContext* kept = nullptr;
            // The value only lends its context, so a reference is taken, once for the process, and
            // never given back.
            if (!kept) kept = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
            const bool ok = !jsc_value_is_undefined(value) && !jsc_value_is_null(value);
            std::string text;
            if (ok) {
                char* s = jsc_value_to_string(value);
                if (s) text = s;
                g_free(s);
            }
            // The text has been copied by now, so the value can be released before done runs.
            g_object_unref(value);
            call->done(ok, text);
        },
        call);
}

// Takes the visible part of the page. The texture passed to done belongs to the receiver, who must
// unref it, as Snapshot does; it is null when the snapshot failed. As with Evaluate, done is not
// called once the page is gone.
void WebPage::SnapshotTexture(std::function<void(GdkTexture*)> done) {
    auto* call = new SnapshotCall{std::move(done)};
    webkit_web_view_get_snapshot(
        mImpl->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, mImpl->cancellable,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<SnapshotCall> call(static_cast<SnapshotCall*>(data));
            GError* error = nullptr;
            GdkTexture* texture = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
                g_clear_error(&error);
                return;
            }
            g_clear_error(&error);
            call->done(texture);
        },
        call);
}

// Builds on SnapshotTexture and copies the pixels out. The texture is released before done runs;
// the surface then belongs to the receiver, and is null when either the snapshot or the copy
// failed.
void WebPage::Snapshot(std::function<void(cairo_surface_t*)> done) {
    SnapshotTexture([done = std::move(done)](GdkTexture* texture) {
        cairo_surface_t* image = TexturePixels(texture);
        if (texture) g_object_unref(texture);
        done(image);
    });
}

// Returns a new surface that the caller must destroy and leaves the texture's reference alone. GDK
// downloads pixels in the same layout as cairo's ARGB32, so they go straight into the surface's
// memory without conversion.
cairo_surface_t* WebPage::TexturePixels(GdkTexture* texture) {
    if (!texture) return nullptr;
    const int w = gdk_texture_get_width(texture), h = gdk_texture_get_height(texture);
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    // Cairo does not return null on failure but a surface in an error state, so the status has to
    // be asked; such a surface is destroyed like any other.
    if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(image);
        return nullptr;
    }
    // Cairo requires a flush before its pixels are written directly and a mark as dirty
    // afterwards; without the second it could go on using stale contents.
    cairo_surface_flush(image);
    gdk_texture_download(texture, cairo_image_surface_get_data(image), size_t(cairo_image_surface_get_stride(image)));
    cairo_surface_mark_dirty(image);
    return image;
}

}  // namespace Quarn::Platform::Web
