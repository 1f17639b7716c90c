#pragma once
// The in-app web browser: one page (help, an address a script opened) presented over the
// window with a toolbar of back, forward, stop or reload, the page's title, a button that
// hands the page to the desktop's browser, and Done. The engine thread that opens it waits
// until the user closes it.
//
// Only web addresses are shown: http and https, and about:blank. Any other address (local
// files, script addresses, the application's own schemes, mail) is refused, at the start
// and at every navigation the page makes, with the error page naming it; content the page
// cannot show is never downloaded. Only http and https addresses are handed to the desktop.
//
// Main thread, but for presentWebBrowserForParentController (engine thread).

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

#include "Platform/Web/WebPage.h"

namespace Quarn {

class UIThreadRunner;

class WebBrowser : public Platform::Web::WebPage::Delegate {
public:
    // The toolbar's title label, and whichever of stop and reload it shows.
    static constexpr int kTitleTag = 101;
    static constexpr int kStopReloadTag = 121;

    // Engine thread: shows the address and waits until the page is closed. True when the
    // page was handed to the desktop's browser or the application is ending.
    static bool presentWebBrowserForParentController(const std::string& urlString);

    explicit WebBrowser(const std::string& urlString);
    ~WebBrowser() override;
    WebBrowser(const WebBrowser&) = delete;
    WebBrowser& operator=(const WebBrowser&) = delete;

    GtkWidget* view() const { return mView; }
    const std::string& urlString() const { return mURLString; }
    bool calledExternalApp() const { return mCalledExternalApp; }
    // The page's address now (empty for the error page), whether it loads, its title.
    std::string shownURI() const { return mWebView->URI(); }
    bool isLoading() const { return mWebView->IsLoading(); }
    std::string title() const;
    // Runs a script in the page (the test control reads the page's text with it).
    void evaluate(const std::string& script, std::function<void(bool, const std::string&)> done) {
        mWebView->Evaluate(script, std::move(done));
    }
    void setCalledExternalApp(bool called) { mCalledExternalApp = called; }

    // Done: stops the load, leaves the page blank and takes the browser away.
    virtual void dismissAction();
    // Hands the page's address to the desktop's browser, then closes.
    void launchExternalBrowser();
    void updateButtons();
    // The error page for the address that could not be shown.
    void loadErrorPage(const std::string& address);

    // Whether the browser loads the address itself: http and https with a host, and
    // about:blank.
    static bool IsLoadableAddress(const std::string& address);
    // Whether the address may go to the desktop's browser: http and https with a host.
    static bool IsExternalAddress(const std::string& address);
    // The name the error page gives: the address, or only its last path component for a
    // local file, percent escapes decoded (as UTF-8; kept as they are when they are not).
    static std::string ErrorPageName(const std::string& address);
    // The error page's markup: the localized format filled with the name, HTML-escaped.
    static std::string ErrorPageHTML(const std::string& address);
    // The title for content the page could not show: the address's last path component,
    // escapes decoded.
    static std::string LastPathComponent(const std::string& address);

    // How an address goes to the desktop (default: its handler of the scheme); tests
    // record it instead. True when the desktop took it.
    static std::function<bool(const std::string&)> sOpenExternally;
    // The browser shown now, or null.
    static WebBrowser* Shown();

protected:
    void PageWillLoad(const std::string& uri) override;
    void PageDidStartLoad() override;
    void PageDidFinishLoad() override;
    void PageDidFailLoad(bool cancelled, const std::string& message) override;
    void PageRefusedNavigation(const std::string& uri, bool byPage) override;
    void PageRefusedContent(const std::string& uri) override;
    void PageLoadingChanged() override;

private:
    void SetTitle(const std::string& title);
    void Close();

    std::unique_ptr<Platform::Web::WebPage> mWebView;
    GtkWidget* mView = nullptr;
    GtkWidget* mToolbar = nullptr;
    GtkWidget* mBackButton = nullptr;
    GtkWidget* mNextButton = nullptr;
    GtkWidget* mRefreshButton = nullptr;
    GtkWidget* mStopButton = nullptr;
    GtkWidget* mTitleLabel = nullptr;
    std::string mURLString;
    // The address of the main load in progress, for its error page.
    std::string mLoadingURI;
    // A refusal whose page is shown already: the cancelled load after it says nothing.
    bool mRefusalShown = false;
    // Content refused as not showable: its name is the title.
    std::string mRefusedContent;
    // A load began and has had no end yet (finished, failed or refused).
    bool mAwaitingOutcome = false;
    bool mCalledExternalApp = false;
    bool mClosed = false;
};

// The browser the engine thread waits on: closing it ends the wait.
class MyWebBrowser : public WebBrowser {
public:
    MyWebBrowser(const std::string& urlString, UIThreadRunner* threadRunner);
    void dismissAction() override;

private:
    UIThreadRunner* mThreadRunner;
};

}  // namespace Quarn
