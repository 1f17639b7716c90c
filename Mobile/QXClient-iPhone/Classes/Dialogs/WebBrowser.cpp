/*
 * Runs a web page inside the application window while an engine thread waits for the user to close
 * it. The waiting entry point builds the browser on the main thread and blocks until its dismissal
 * ends the runner's call. Page callbacks drive the toolbar, title and error pages through a few
 * flags: the address being loaded, whether a load still owes an outcome, content refused, and
 * closed. Address checks decide both what is loaded here and what may go to the desktop. Error
 * pages after a failed or dropped load are put off to idle callbacks, which first check that their
 * browser is still the shown one.
 */
#include "Mobile/QXClient-iPhone/Classes/Dialogs/WebBrowser.h"

#include <gio/gio.h>

#include <cstring>

#include "Mobile/QXClient-iPhone/Classes/App/LaunchURL.h"
#include "Mobile/QXClient-iPhone/Classes/App/MainThread.h"
#include "Mobile/QXClient-iPhone/Classes/App/QXClientAppDelegate.h"
#include "Mobile/QXClient-iPhone/Classes/App/UIThreadRunner.h"
#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"
#include "Mobile/QXClient-iPhone/Classes/Browser/NavigationController.h"
#include "Platform/UI/Screens.h"
#include "Platform/UI/Texts.h"
#include "Platform/UI/Views.h"

namespace Quarn {

namespace {

using Platform::UI::LocalizedString;

// Set once the browser is built for presentation and cleared by its destructor, both on the main
// thread. Idle callbacks compare their stored pointer with it before following that pointer.
WebBrowser* gShownBrowser = nullptr;

bool HasPrefixNoCase(const std::string& text, const char* prefix) {
    return g_ascii_strncasecmp(text.c_str(), prefix, strlen(prefix)) == 0 && text.size() >= strlen(prefix);
}

// Addresses with control characters, blanks or NULs are no addresses: the platform's
// parsers would stop at a NUL or skip a blank, and read something else than was checked.
bool HasOnlyAddressBytes(const std::string& text) {
    // The bytes are read as unsigned, so UTF-8 bytes from 0x80 up pass; as signed values they
    // would be negative and fall under the 0x20 test.
    for (unsigned char c : text)
        if (c <= 0x20 || c == 0x7f) return false;
    return !text.empty();
}

// http or https with a host, in one reading of the address.
bool HasWebScheme(const std::string& address, GUriFlags flags) {
    GUri* uri = g_uri_parse(address.c_str(), flags, nullptr);
    if (!uri) return false;
    const char* scheme = g_uri_get_scheme(uri);
    const char* host = g_uri_get_host(uri);
    const bool web = scheme && (g_str_equal(scheme, "http") || g_str_equal(scheme, "https")) && host && *host;
    g_uri_unref(uri);
    return web;
}

// http or https with a host, read strictly and as lenient readers read it ("http://;12"
// has the host ";12" strictly and none leniently): the desktop's browser and the page
// engine are to see the same kind of address as was checked.
bool IsWebAddress(const std::string& address) {
    return HasOnlyAddressBytes(address) && HasWebScheme(address, G_URI_FLAGS_ENCODED) &&
           HasWebScheme(address, GUriFlags(G_URI_FLAGS_ENCODED | G_URI_FLAGS_PARSE_RELAXED));
}

// Falls back to the text unchanged when decoding fails, so a name with broken escapes is still
// shown.
std::string Decoded(const std::string& text) {
    std::string out;
    return PercentDecodeUTF8(text, out, false) ? out : text;
}

// Works in one pass over the input, so the ampersands it writes are not escaped again: "a<b&c"
// becomes "a&lt;b&amp;c". Both quote characters are covered too, which keeps the result usable
// inside an attribute.
std::string HTMLEscaped(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

// A toolbar button showing an icon, named for assistive tools by its text.
GtkWidget* MakeIconButton(const char* icon, const std::string& text, std::function<void()> clicked) {
    GtkWidget* button = MakeBarButton(text, std::move(clicked));
    gtk_button_set_icon_name(GTK_BUTTON(button), icon);
    gtk_widget_add_css_class(button, "flat");
    Platform::UI::SetAccessibleText(button, text);
    return button;
}

bool OpenWithDesktop(const std::string& address) {
    GError* error = nullptr;
    const bool ok = g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error);
    g_clear_error(&error);
    return ok;
}

}  // namespace

std::function<bool(const std::string&)> WebBrowser::sOpenExternally = OpenWithDesktop;

WebBrowser* WebBrowser::Shown() { return gShownBrowser; }

bool WebBrowser::IsLoadableAddress(const std::string& address) {
    // The whole text is compared: "about:blank" followed by a NUL is no address.
    static constexpr char kBlank[] = "about:blank";
    return IsWebAddress(address) || (address.size() == sizeof kBlank - 1 &&
                                     g_ascii_strncasecmp(address.data(), kBlank, sizeof kBlank - 1) == 0);
}

bool WebBrowser::IsExternalAddress(const std::string& address) { return IsWebAddress(address); }

std::string WebBrowser::LastPathComponent(const std::string& address) {
    std::string path = address.substr(0, address.find_first_of("?#"));
    // The path begins after the authority of an address that has one.
    const size_t scheme = path.find(':');
    size_t start = 0;
    if (scheme != std::string::npos && path.compare(scheme + 1, 2, "//") == 0) {
        const size_t slash = path.find('/', scheme + 3);
        start = slash == std::string::npos ? path.size() : slash;
    } else if (scheme != std::string::npos) {
        start = scheme + 1;
    }
    path = path.substr(start);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const size_t last = path.rfind('/');
    std::string name = last == std::string::npos || path == "/" ? path : path.substr(last + 1);
    // Decoding comes last, so an escaped slash does not split the name: "a%2Fb" is one component
    // and reads "a/b".
    return Decoded(name);
}

std::string WebBrowser::ErrorPageName(const std::string& address) {
    if (HasPrefixNoCase(address, "file:")) return LastPathComponent(address);
    return Decoded(address);
}

std::string WebBrowser::ErrorPageHTML(const std::string& address) {
    // The name is escaped after it was decoded. In the other order "%3Cb%3E" would pass the
    // escaping untouched and then turn into a live tag in the page.
    return FormatWithValue(LocalizedString("WebErrorPage"), HTMLEscaped(ErrorPageName(address)));
}

WebBrowser::WebBrowser(const std::string& urlString) : mURLString(urlString) {
    mWebView = std::make_unique<Platform::Web::WebPage>(this);
    mView = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // The browser holds its own reference, so the view outlives its removal from the overlay until
    // the destructor lets go of it.
    g_object_ref_sink(mView);
    gtk_widget_add_css_class(mView, "background");
    gtk_widget_set_hexpand(mView, TRUE);
    gtk_widget_set_vexpand(mView, TRUE);
    Platform::UI::SetAccessibleText(mView, "Web Browser");

    mToolbar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 2);
    gtk_widget_add_css_class(mToolbar, "toolbar");
    mBackButton = MakeIconButton("go-previous-symbolic", LocalizedString("WebBack"), [this] {
        mWebView->GoBack();
        updateButtons();
    });
    mNextButton = MakeIconButton("go-next-symbolic", LocalizedString("WebForward"), [this] {
        mWebView->GoForward();
        updateButtons();
    });
    mRefreshButton = MakeIconButton("view-refresh-symbolic", LocalizedString("WebReload"), [this] {
        // A reload of the address shown; an error page or a refusal loads its address again.
        const std::string shown = mWebView->URI();
        // The shown address wins, so a reload stays on the page the user went to. An error page
        // has no address and a blank one is no use to reload, so both fall back to the address the
        // browser was opened with.
        const std::string address = IsLoadableAddress(shown) && shown != "about:blank" ? shown : mURLString;
        if (IsLoadableAddress(address))
            mWebView->LoadURI(address);
        else
            loadErrorPage(address);
    });
    mStopButton = MakeIconButton("process-stop-symbolic", LocalizedString("WebStop"), [this] {
        if (QXClientAppDelegate* app = gAppDelegate) app->Log("web load stopped");
        mWebView->StopLoading();
    });
    // Only one of these two sits in the toolbar at a time. Without these references, taking a
    // button out of the box would destroy it, and the next swap would use a dead widget.
    g_object_ref_sink(mRefreshButton);
    g_object_ref_sink(mStopButton);
    // Both carry the same tag, which lets updateButtons find whichever one is in the toolbar now.
    Platform::UI::SetTag(mRefreshButton, kStopReloadTag);
    Platform::UI::SetTag(mStopButton, kStopReloadTag);
    mTitleLabel = gtk_label_new("");
    Platform::UI::SetTag(mTitleLabel, kTitleTag);
    gtk_label_set_ellipsize(GTK_LABEL(mTitleLabel), PANGO_ELLIPSIZE_END);
    gtk_label_set_single_line_mode(GTK_LABEL(mTitleLabel), TRUE);
    gtk_widget_set_hexpand(mTitleLabel, TRUE);
    gtk_widget_set_size_request(mTitleLabel, 40, -1);
    GtkWidget* external =
        MakeIconButton("web-browser-symbolic", LocalizedString("WebOpenExternally"), [this] { launchExternalBrowser(); });
    GtkWidget* done = MakeBarButton(LocalizedString("Done"), [this] { dismissAction(); }, true);
    for (GtkWidget* item : {mBackButton, mNextButton, mRefreshButton, mTitleLabel, external, done})
        gtk_box_append(GTK_BOX(mToolbar), item);
    gtk_widget_set_margin_start(mToolbar, 4);
    gtk_widget_set_margin_end(mToolbar, 4);
    gtk_widget_set_margin_top(mToolbar, 4);
    gtk_widget_set_margin_bottom(mToolbar, 4);

    GtkWidget* page = mWebView->widget();
    gtk_widget_set_hexpand(page, TRUE);
    gtk_widget_set_vexpand(page, TRUE);
    gtk_box_append(GTK_BOX(mView), page);
    gtk_box_append(GTK_BOX(mView), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
    gtk_box_append(GTK_BOX(mView), mToolbar);

    if (IsLoadableAddress(urlString)) {
        mLoadingURI = urlString;
        mWebView->LoadURI(urlString);
    } else {
        loadErrorPage(urlString);
    }
    updateButtons();
}

WebBrowser::~WebBrowser() {
    // Cleared first, so idle callbacks still queued find no match. Close then needs the page and
    // the view alive, and the page goes before the widgets its callbacks touch.
    if (gShownBrowser == this) gShownBrowser = nullptr;
    Close();
    mWebView.reset();
    g_object_unref(mRefreshButton);
    g_object_unref(mStopButton);
    g_object_unref(mView);
}

void WebBrowser::SetTitle(const std::string& title) {
    gtk_label_set_text(GTK_LABEL(mTitleLabel), title.c_str());
    Platform::UI::SetAccessibleText(mTitleLabel, title);
}

std::string WebBrowser::title() const { return gtk_label_get_text(GTK_LABEL(mTitleLabel)); }

// Called from the load callbacks and the toolbar actions; it may run repeatedly, as it changes the
// toolbar only when the wanted button is not the one already there.
void WebBrowser::updateButtons() {
    if (mClosed) return;
    gtk_widget_set_sensitive(mBackButton, mWebView->CanGoBack());
    gtk_widget_set_sensitive(mNextButton, mWebView->CanGoForward());
    GtkWidget* wanted = mWebView->IsLoading() ? mStopButton : mRefreshButton;
    GtkWidget* current = Platform::UI::ChildWithTag(mToolbar, kStopReloadTag);
    if (current == wanted) return;
    if (current) {
        // The new button goes in behind the old one before that is removed, which keeps the place
        // between forward and the title.
        gtk_box_insert_child_after(GTK_BOX(mToolbar), wanted, current);
        gtk_box_remove(GTK_BOX(mToolbar), current);
    } else {
        gtk_box_insert_child_after(GTK_BOX(mToolbar), wanted, mNextButton);
    }
}

// A new load forgets what the previous one left behind, so an old refusal cannot supply the title
// for a later failure.
void WebBrowser::PageWillLoad(const std::string& uri) {
    mLoadingURI = uri;
    mRefusalShown = false;
    mRefusedContent.clear();
}

void WebBrowser::PageDidStartLoad() {
    if (QXClientAppDelegate* app = gAppDelegate) app->Log("web load started");
    mAwaitingOutcome = true;
    updateButtons();
    SetTitle(LocalizedString("WebLoading"));
}

void WebBrowser::PageDidFinishLoad() {
    mAwaitingOutcome = false;
    updateButtons();
    // The title is asked of the page by script. If that fails the label is emptied, so the loading
    // text does not stay.
    mWebView->Evaluate("document.title", [this](bool ok, const std::string& title) {
        if (!mClosed) SetTitle(ok ? title : "");
    });
}

// The cases are tried in order: refused content only changes the title, a cancelled load leaves
// things as they are, and other failures get the error page. Refused content must come before the
// cancelled test, or a cancelled load would return without naming it.
void WebBrowser::PageDidFailLoad(bool cancelled, const std::string& message) {
    mAwaitingOutcome = false;
    updateButtons();
    if (mClosed) return;
    if (QXClientAppDelegate* app = gAppDelegate)
        app->Log(std::string("web load failed") + (cancelled ? " (cancelled): " : ": ") + message);
    if (!mRefusedContent.empty()) {
        // Content handed elsewhere in another browser: here it is only named.
        SetTitle(LastPathComponent(mRefusedContent));
        mRefusedContent.clear();
        return;
    }
    // Stopped by the user, or a refusal whose page is on its way.
    if (cancelled) return;
    // Loading an error page empties mLoadingURI, so the opening address stands in when there is no
    // load address to name.
    const std::string address = mLoadingURI.empty() ? mURLString : mLoadingURI;
    g_idle_add_full(G_PRIORITY_DEFAULT, +[](gpointer data) -> gboolean {
        auto* call = static_cast<std::pair<WebBrowser*, std::string>*>(data);
        // The queued pair holds a bare pointer, so it is compared with the shown browser before
        // anything is read through it. The pair itself is freed by the source's destroy function.
        if (gShownBrowser == call->first && !call->first->mClosed) call->first->loadErrorPage(call->second);
        return G_SOURCE_REMOVE;
    }, new std::pair<WebBrowser*, std::string>(this, address),
                    +[](gpointer data) { delete static_cast<std::pair<WebBrowser*, std::string>*>(data); });
}

void WebBrowser::PageRefusedNavigation(const std::string& uri, bool byPage) {
    if (QXClientAppDelegate* app = gAppDelegate) app->Log("web address refused: " + uri);
    // Refusals not made by the page are only logged, leaving the current page in place.
    if (mClosed || !byPage) return;
    mRefusalShown = true;
    // The refusal counts as the load's outcome; otherwise the idle check in PageLoadingChanged
    // could take it for a dropped load.
    mAwaitingOutcome = false;
    loadErrorPage(uri);
}

void WebBrowser::PageLoadingChanged() {
    updateButtons();
    if (mClosed || mWebView->IsLoading() || !mAwaitingOutcome) return;
    // The engine can drop a load without a word (a redirect it will not follow itself):
    // unless its end is still on its way, the address gets the error page.
    g_idle_add_full(G_PRIORITY_LOW, +[](gpointer data) -> gboolean {
        auto* call = static_cast<std::pair<WebBrowser*, std::string>*>(data);
        WebBrowser* self = call->first;
        // The conditions are tested again because a finish, a failure, a new load or a closing may
        // have come in since this was queued at low priority.
        if (gShownBrowser == self && !self->mClosed && self->mAwaitingOutcome && !self->mWebView->IsLoading()) {
            self->mAwaitingOutcome = false;
            if (QXClientAppDelegate* app = gAppDelegate) app->Log("web load dropped: " + call->second);
            self->loadErrorPage(call->second);
        }
        return G_SOURCE_REMOVE;
    }, new std::pair<WebBrowser*, std::string>(this, mLoadingURI.empty() ? mURLString : mLoadingURI),
                    +[](gpointer data) { delete static_cast<std::pair<WebBrowser*, std::string>*>(data); });
}

// Only remembered here; the failure callback that follows uses it for the title and clears it.
void WebBrowser::PageRefusedContent(const std::string& uri) { mRefusedContent = uri; }

void WebBrowser::loadErrorPage(const std::string& address) {
    if (mClosed) return;
    mLoadingURI.clear();
    mWebView->LoadBytes(ErrorPageHTML(address), "text/html", "utf-8");
}

void WebBrowser::Close() {
    if (mClosed) return;
    // Set before the page is stopped, so callbacks caused by the stop or by the blank load do not
    // touch the buttons or load an error page. It also makes a second call, such as the
    // destructor's after Done, do nothing.
    mClosed = true;
    mWebView->StopLoading();
    mWebView->LoadURI("about:blank");
    if (QXClientAppDelegate* app = gAppDelegate)
        if (Platform::UI::WindowOverlay* overlay = app->overlay())
            if (gtk_widget_get_parent(mView)) overlay->Dismiss(mView);
}

void WebBrowser::dismissAction() { Close(); }

void WebBrowser::launchExternalBrowser() {
    // The address is read before closing, since Close replaces the page with about:blank.
    const std::string address = mWebView->URI();
    // The answer is stored before dismissAction, which may release the engine thread that reads
    // it. An error page has no address, so nothing is handed over, but the browser still closes.
    mCalledExternalApp = IsExternalAddress(address) && sOpenExternally && sOpenExternally(address);
    dismissAction();
}

MyWebBrowser::MyWebBrowser(const std::string& urlString, UIThreadRunner* threadRunner)
    : WebBrowser(urlString), mThreadRunner(threadRunner) {
    // Opens the wait that dismissAction ends; without a runner the browser works with no one
    // waiting.
    if (mThreadRunner) mThreadRunner->BeginCallSynchronization(true);
}

void MyWebBrowser::dismissAction() {
    // The browser is taken down before the wait ends, because the engine thread may go on at once
    // and queue its deletion. The runner pointer is cleared first, so a second dismissal cannot
    // end the call twice.
    WebBrowser::dismissAction();
    if (UIThreadRunner* runner = mThreadRunner) {
        mThreadRunner = nullptr;
        runner->EndCallSynchronization();
    }
}

bool WebBrowser::presentWebBrowserForParentController(const std::string& urlString) {
    QXClientAppDelegate* app = gAppDelegate;
    // Refused on the main thread, which would otherwise wait for a dismissal that only it can
    // process.
    if (!app || !app->overlay() || IsMainThread()) return false;
    MyWebBrowser* browser = nullptr;
    UIThreadRunner* waiting = nullptr;
    UIThreadRunner runner([&] {
        browser = new MyWebBrowser(urlString, waiting);
        gShownBrowser = browser;
        app->overlay()->Present(browser->view());
        gtk_widget_grab_focus(browser->view());
        app->Log("web browser shown");
    });
    // The closure captures waiting by reference, as the runner's address is not available until it
    // is constructed. It must be set before the call below runs the closure, or the browser would
    // get a null runner and never end the wait.
    waiting = &runner;
    runner.PerformAndWaitForCallCompletion();
    // Ended by its own Done or hand-over, the browser's answer is settled (the end of the
    // wait orders it); when the application is ending it may still be shown.
    const bool terminating = gWillTerminate.load();
    // While terminating, the browser's flag is not read, and the function reports true regardless.
    const bool called = !terminating && browser && browser->calledExternalApp();
    // Deletion goes to the main thread because the destructor works on widgets. The pointer and
    // the answer are captured by value, so the task does not depend on this stack frame.
    PerformOnMainThread([browser, called] {
        if (QXClientAppDelegate* shell = gAppDelegate) shell->Log(called ? "web browser handed over" : "web browser closed");
        delete browser;
    }, false);
    return called || terminating;
}

}  // namespace Quarn
