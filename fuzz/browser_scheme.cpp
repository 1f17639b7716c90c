// The input as an address given to the in-app web browser. What the browser loads itself
// is an http or https address with a host (as GLib's relaxed reading of it also finds) or
// about:blank, and the page layer allows it too; what it hands to the desktop it also
// loads; no local file, script, mail or application address passes, whatever its case or
// escapes. The error page never carries markup from the address.
#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Mobile/QXClient-iPhone/Classes/App/LaunchURL.h"
#include "Mobile/QXClient-iPhone/Classes/Dialogs/WebBrowser.h"
#include "Platform/UI/Texts.h"
#include "Platform/Web/WebPage.h"

using namespace Quarn;

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

size_t Count(const std::string& text, char c) {
    size_t n = 0;
    for (char x : text) n += x == c;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) return 0;
    const std::string address(reinterpret_cast<const char*>(data), size);
    const bool loadable = WebBrowser::IsLoadableAddress(address);
    const bool external = WebBrowser::IsExternalAddress(address);
    if (external) Check(loadable);
    if (loadable) {
        Check(address.find('\0') == std::string::npos);
        Check(Platform::Web::WebPage::IsAllowedURI(address));
        if (g_ascii_strcasecmp(address.c_str(), "about:blank") != 0) {
            GUri* uri = g_uri_parse(address.c_str(), GUriFlags(G_URI_FLAGS_ENCODED | G_URI_FLAGS_PARSE_RELAXED), nullptr);
            Check(uri != nullptr);
            const std::string scheme = g_uri_get_scheme(uri);
            Check(scheme == "http" || scheme == "https");
            Check(g_uri_get_host(uri) && *g_uri_get_host(uri));
            g_uri_unref(uri);
        } else {
            Check(!external);
        }
    }
    // The scheme as the text before the first colon: none of these ever passes.
    const size_t colon = address.find(':');
    if (colon != std::string::npos) {
        gchar* lower = g_ascii_strdown(address.data(), gssize(colon));
        const std::string scheme = lower;
        g_free(lower);
        for (const char* refused : {"file", "javascript", "data", "mailto", "zvd7", "zvd7script"})
            if (scheme == refused) Check(!loadable);
        if (scheme != "http" && scheme != "https" && scheme != "about") Check(!loadable);
    }

    const std::string name = WebBrowser::ErrorPageName(address);
    const std::string title = WebBrowser::LastPathComponent(address);
    if (IsWellFormedUTF8(address)) {
        Check(IsWellFormedUTF8(name));
        Check(IsWellFormedUTF8(title));
    }
    const std::string format = Platform::UI::LocalizedString("WebErrorPage");
    const std::string page = WebBrowser::ErrorPageHTML(address);
    Check(Count(page, '<') == Count(format, '<'));
    Check(Count(page, '>') == Count(format, '>'));
    Check(Count(page, '"') == Count(format, '"'));
    return 0;
}
