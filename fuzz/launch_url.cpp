// The input as a launch URL. A URL read names a file soundly: a "~" path's folders hold no
// dot segment, "/" or NUL, every decoded text is well-formed UTF-8, and each variable's
// name begins with one "$". What was read, written again with every part escaped, reads
// back to the same request.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Mobile/QXClient-iPhone/Classes/App/LaunchURL.h"

using namespace Quarn;

namespace {

std::string Escape(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_') {
            out.push_back(char(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

void Check(bool sound) {
    if (!sound) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    LaunchURL url;
    if (ParseLaunchURL(text, url) != LaunchURLError::kNone) return 0;
    Check(text.size() <= LaunchURL::kMaxLength && url.port != 0);
    for (const std::string* s : {&url.host, &url.user, &url.password, &url.name, &url.script, &url.param})
        Check(IsWellFormedUTF8(*s));
    for (const auto& [name, value] : url.variables)
        Check(name.size() >= 2 && name[0] == '$' && name[1] != '$' && IsWellFormedUTF8(name) && IsWellFormedUTF8(value));
    if (url.kind == LaunchURL::kOther) return 0;
    for (const std::string& folder : url.folders)
        Check(!folder.empty() && folder != "." && folder != ".." && folder.find('/') == std::string::npos &&
              folder.find('\0') == std::string::npos);
    Check(!url.name.empty());
    if (url.kind != LaunchURL::kLocal && url.kind != LaunchURL::kFile) return 0;
    Check(url.name != "." && url.name != ".." && url.name.find('/') == std::string::npos);
    // Written again: the same folders, name, script, parameter and variables.
    std::string again = url.kind == LaunchURL::kLocal ? url.scheme + "://~/" : std::string("file:///");
    for (const std::string& folder : url.folders) again += Escape(folder) + "/";
    again += Escape(url.name);
    std::string query;
    if (url.hasScript) query += "&script=" + Escape(url.script);
    if (url.hasParam) query += "&param=" + Escape(url.param);
    for (const auto& [name, value] : url.variables) query += "&" + Escape(name) + "=" + Escape(value);
    if (!query.empty()) again += "?" + query.substr(1);
    LaunchURL reread;
    if (again.size() > LaunchURL::kMaxLength) return 0;
    Check(ParseLaunchURL(again, reread) == LaunchURLError::kNone);
    Check(reread.kind == url.kind && reread.folders == url.folders && reread.name == url.name &&
          reread.script == url.script && reread.param == url.param && reread.variables == url.variables);
    return 0;
}
