#pragma once
// The URLs the application is launched with or handed: "zvd7" and "zvd7script" name a
// file in Documents ("~"), one already open ("$") or a hosted file, with a login in the
// authority and a script, its parameter and variables in the query; "file" URLs name a
// document another program handed over. Read by the generic syntax of URLs: "+" is a
// blank only in query values; a query part splits at its first "="; a query part with a
// bad escape or bad UTF-8 is dropped, while anything bad elsewhere refuses the whole URL.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Quarn {

struct LaunchURL {
    // What the URL names.
    enum Kind {
        kLocal,     // host "~": folders and name below Documents
        kOpenFile,  // host "$": the open file named by the path's last component
        kHosted,    // any other host (none: the any-address): a file of that host
        kFile,      // a "file" URL: a path on this machine
        kOther,     // a scheme that names no file
    };
    static constexpr size_t kMaxLength = 64 * 1024;
    static constexpr size_t kMaxQueryParts = 1000;
    static constexpr uint16_t kDefaultPort = 5003;

    Kind kind = kOther;
    std::string scheme;  // lower case
    bool isScript = false;
    // The authority, decoded (hosted files); port 0 or none is kDefaultPort.
    std::string host;
    uint16_t port = kDefaultPort;
    bool hasUserInfo = false;
    std::string user, password;
    // kLocal: the folders below Documents, dot segments resolved; kFile: the folders from
    // the root. Each a decoded element.
    std::vector<std::string> folders;
    // The last path component (kLocal, kOpenFile, kFile); kHosted: the path without its
    // leading "/", decoded.
    std::string name;
    // The query: the last "script" and "param", and each "$" variable in order.
    std::string script, param;
    bool hasScript = false, hasParam = false;
    std::vector<std::pair<std::string, std::string>> variables;
    // Query parts left out: bad escapes, bad UTF-8 or characters a URL may not hold.
    size_t droppedParts = 0;
};

// Why a URL was refused; kNone when it was read.
enum class LaunchURLError {
    kNone,
    kTooLong,           // over kMaxLength bytes
    kTooManyParts,      // over kMaxQueryParts query parts
    kBadSyntax,         // no scheme, a character a URL may not hold, a bad port
    kBadEscape,         // a bad escape or bad UTF-8 outside the query
    kBadHost,           // a host that is no host name or address literal
    kNoFileName,        // the path ends in a folder (or is empty) where a file is named
    kLeavesDocuments,   // a "~" path whose ".." goes above Documents
    kBadName,           // a decoded path element holding "/" or a NUL
};

LaunchURLError ParseLaunchURL(std::string_view text, LaunchURL& out);
const char* LaunchURLErrorText(LaunchURLError error);

// Percent-decoding as UTF-8: false for a "%" not followed by two hex digits or for bytes
// that are not well-formed UTF-8 (overlong forms, surrogates, beyond U+10FFFF).
bool PercentDecodeUTF8(std::string_view text, std::string& out, bool plusIsBlank);
bool IsWellFormedUTF8(std::string_view text);

}  // namespace Quarn
