#pragma once
// A live web page in a widget, for the web viewers of layouts. Pages come from record data
// and calculations, so the page decides nothing on its own: every navigation, redirect and
// frame load must pass the address allow-list (http, https, about); inline content has no
// base address, so it reaches no local file; new windows, downloads and permission
// requests (location, camera, notifications) are refused; file addresses stay closed.
// Cookies and storage live in one network session under the application's data folder.
//
// Main thread only. Script results and snapshots arrive later, through their callbacks,
// and never after the page has gone.

#include <cairo.h>
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

namespace Quarn::Platform::Web {

class WebPage {
public:
    // What the page tells its owner.
    struct Delegate {
        virtual ~Delegate() = default;
        // A load of the page's main frame is about to start (already allowed).
        virtual void PageWillLoad(const std::string& uri) = 0;
        virtual void PageDidStartLoad() = 0;
        virtual void PageDidFinishLoad() = 0;
        // cancelled: stopped by the owner or by a refused address (no text to show).
        virtual void PageDidFailLoad(bool cancelled, const std::string& message) = 0;
        // The allow-list refused a navigation: a link followed, a redirect or a load asked
        // by the page's script (byPage false: a frame's own load the page never showed).
        virtual void PageRefusedNavigation(const std::string& /*uri*/, bool /*byPage*/) {}
        // A response of a type the page cannot show was refused (it would have become a
        // download); the load then fails as cancelled.
        virtual void PageRefusedContent(const std::string& /*uri*/) {}
        // The page began or ended loading (after the calls above).
        virtual void PageLoadingChanged() {}
    };

    explicit WebPage(Delegate* delegate);
    ~WebPage();
    WebPage(const WebPage&) = delete;
    WebPage& operator=(const WebPage&) = delete;

    GtkWidget* widget() const;

    // Loads an address; one the allow-list refuses is not loaded (false).
    bool LoadURI(const std::string& uri);
    // Loads bytes of a type and encoding with no base address.
    void LoadBytes(const std::string& bytes, const std::string& mimeType, const std::string& encoding);
    void StopLoading();
    bool IsLoading() const;
    // The address shown (empty for inline content or none).
    std::string URI() const;
    bool CanGoBack() const;
    bool CanGoForward() const;
    void GoBack();
    void GoForward();
    void SetInteractive(bool on);

    // Runs a script in the page; the callback gets its result as text (ok false on an
    // error or an undefined result).
    void Evaluate(const std::string& script, std::function<void(bool ok, const std::string& value)> done);
    // The visible region as an image (null on failure); the caller destroys the surface.
    void Snapshot(std::function<void(cairo_surface_t* image)> done);
    // The same as the engine hands it over, its pixels not read yet (null on failure); the
    // caller unrefs the texture.
    void SnapshotTexture(std::function<void(GdkTexture* texture)> done);
    // A texture's pixels as a cairo image (null for none); the caller destroys the surface.
    // Any thread for a texture in memory; a texture on the GPU only on the main thread.
    static cairo_surface_t* TexturePixels(GdkTexture* texture);

    // Whether an address may be loaded: http, https and about only.
    static bool IsAllowedURI(const std::string& uri);
    // The folder of the network session's cookies and storage; before the first page.
    static void SetDataFolder(const std::string& folder);
    // Test hook: trusts the certificate (PEM) for that host only.
    static bool AllowCertificateForHost(const std::string& pemFile, const std::string& host);
    // Test hook: counts the navigations the allow-list refused, process-wide.
    static int RefusedNavigations();

private:
    struct Impl;
    std::unique_ptr<Impl> mImpl;
};

}  // namespace Quarn::Platform::Web
