#include "Mobile/QXClient-iPhone/Classes/App/LaunchURL.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Quarn {
namespace {

std::string Join(const std::vector<std::string>& parts, const char* separator) {
    std::string out;
    for (const std::string& p : parts) out += (out.empty() ? "" : separator) + p;
    return out;
}

std::string Variables(const LaunchURL& url) {
    std::string out;
    for (const auto& [name, value] : url.variables) out += (out.empty() ? "" : ";") + name + "=" + value;
    return out;
}

struct Case {
    const char* url;
    LaunchURLError error;
    LaunchURL::Kind kind;
    const char* host;
    int port;
    const char* user;
    const char* password;
    const char* folders;  // joined with "/"
    const char* name;
    const char* script;
    const char* param;
    const char* variables;  // "name=value;..."
};

using E = LaunchURLError;
constexpr auto kLocal = LaunchURL::kLocal, kOpen = LaunchURL::kOpenFile, kHosted = LaunchURL::kHosted,
               kFile = LaunchURL::kFile, kOther = LaunchURL::kOther;

const Case kCases[] = {
    // A file below Documents, a script with its parameter and a variable.
    {"zvd7script://~/Sub/Folder/Notes.qx7?script=Go&param=a%20b&$v=1", E::kNone, kLocal, "~", 5003, "", "",
     "Sub/Folder", "Notes.qx7", "Go", "a b", "$v=1"},
    // "+" is a blank in query values alone: the path, the login and query names keep it.
    {"zvd7script://~/C++%20Notes.qx7?param=x+y&a+b=1", E::kNone, kLocal, "~", 5003, "", "", "", "C++ Notes.qx7", "",
     "x y", ""},
    {"zvd7://a+b:p+q@host/f+g.qx7", E::kNone, kHosted, "host", 5003, "a+b", "p+q", "", "f+g.qx7", "", "", ""},
    // A query part splits at its first "=".
    {"zvd7script://~/f.qx7?param=a=b&$x==", E::kNone, kLocal, "~", 5003, "", "", "", "f.qx7", "", "a=b", "$x=="},
    // "Script" in any case; the last "script" and "param" win; "$" alone and "$$" are
    // ignored, as are parts without "=" and other names.
    {"zvd7script://~/f.qx7?SCRIPT=one&sCrIpT=two&param=1&PARAM=2&$=a&$$b=c&alone&other=3&$ok=4", E::kNone, kLocal,
     "~", 5003, "", "", "", "f.qx7", "two", "2", "$ok=4"},
    // A query part with a bad escape, bad UTF-8 or a raw blank is dropped; the rest holds.
    {"zvd7script://~/f.qx7?script=%zz&param=%C0%AF&$a=%ED%A0%80&$b=x y&$c=%E2%82%AC", E::kNone, kLocal, "~", 5003,
     "", "", "", "f.qx7", "", "", "$c=\xE2\x82\xAC"},
    // Dot segments go, decoded ones too, but none above Documents.
    {"zvd7://~/a/./b/../c/f.qx7", E::kNone, kLocal, "~", 5003, "", "", "a/c", "f.qx7", "", "", ""},
    {"zvd7://~/a/%2e%2E/f.qx7", E::kNone, kLocal, "~", 5003, "", "", "", "f.qx7", "", "", ""},
    {"zvd7://~/%2e%2e/f.qx7", E::kLeavesDocuments, kLocal, "~", 5003, "", "", "", "", "", "", ""},
    {"zvd7://~/a/../../f.qx7", E::kLeavesDocuments, kLocal, "~", 5003, "", "", "", "", "", "", ""},
    {"zvd7://~/..", E::kLeavesDocuments, kLocal, "~", 5003, "", "", "", "", "", "", ""},
    {"zvd7://~/a/..", E::kNoFileName, kLocal, "~", 5003, "", "", "", "", "", "", ""},
    {"zvd7://~/a/", E::kNoFileName, kLocal, "~", 5003, "", "", "a", "", "", "", ""},
    // A decoded "/" or NUL would change the path's shape.
    {"zvd7://~/a%2Fb.qx7", E::kBadName, kLocal, "~", 5003, "", "", "", "", "", "", ""},
    {"zvd7://~/a%00b.qx7", E::kBadName, kLocal, "~", 5003, "", "", "", "", "", "", ""},
    // "~" spelled as an escape is "~".
    {"zvd7://%7E/f.qx7", E::kNone, kLocal, "~", 5003, "", "", "", "f.qx7", "", "", ""},
    // Hosted: port 0 or none is 5003; no host is the any-address.
    {"zvd7://host:0/f.qx7", E::kNone, kHosted, "host", 5003, "", "", "", "f.qx7", "", "", ""},
    {"zvd7://host:/f.qx7", E::kNone, kHosted, "host", 5003, "", "", "", "f.qx7", "", "", ""},
    {"zvd7://host:5010/dir/f%20g.qx7", E::kNone, kHosted, "host", 5010, "", "", "", "dir/f g.qx7", "", "", ""},
    {"zvd7:///f.qx7", E::kNone, kHosted, "", 5003, "", "", "", "f.qx7", "", "", ""},
    {"zvd7://[fe80::1]:5004/f.qx7", E::kNone, kHosted, "[fe80::1]", 5004, "", "", "", "f.qx7", "", "", ""},
    {"zvd7://user:pa%3Ass@10.0.0.1/f.qx7", E::kNone, kHosted, "10.0.0.1", 5003, "user", "pa:ss", "", "f.qx7", "",
     "", ""},
    {"zvd7://:secret@host/f.qx7", E::kNone, kHosted, "host", 5003, "", "secret", "", "f.qx7", "", "", ""},
    {"zvd7://host:65536/f.qx7", E::kBadSyntax, kOther, "", 5003, "", "", "", "", "", "", ""},
    {"zvd7://host:5x/f.qx7", E::kBadSyntax, kOther, "", 5003, "", "", "", "", "", "", ""},
    // An escaped ":" or "@" in a host would be read as a port or a login elsewhere.
    {"zvd7://ho%3Ast/f.qx7", E::kBadHost, kHosted, "ho:st", 5003, "", "", "", "", "", "", ""},
    {"zvd7://host/", E::kNoFileName, kHosted, "host", 5003, "", "", "", "", "", "", ""},
    {"zvd7://host/f.qx7%", E::kBadEscape, kOther, "", 5003, "", "", "", "", "", "", ""},
    {"zvd7://host/f%ff.qx7", E::kBadEscape, kOther, "", 5003, "", "", "", "", "", "", ""},
    {"zvd7://host/a b.qx7", E::kBadSyntax, kOther, "", 5003, "", "", "", "", "", "", ""},
    // An open file's name; the login is not read.
    {"ZVD7SCRIPT://u:p@$/any/Notes.qx7?script=S", E::kNone, kOpen, "$", 5003, "", "", "", "Notes.qx7", "S", "", ""},
    // A document handed over.
    {"file:///home/u/Documents/Inbox/My%20File.pdf", E::kNone, kFile, "", 5003, "", "", "home/u/Documents/Inbox",
     "My File.pdf", "", "", ""},
    {"file://localhost/a/../b.qx7", E::kNone, kFile, "", 5003, "", "", "", "b.qx7", "", "", ""},
    {"file://elsewhere/b.qx7", E::kBadHost, kFile, "", 5003, "", "", "", "", "", "", ""},
    // Schemes naming no file, and text that is no URL.
    {"http://host/f.qx7", E::kNone, kOther, "", 5003, "", "", "", "", "", "", ""},
    {"no scheme here", E::kBadSyntax, kOther, "", 5003, "", "", "", "", "", "", ""},
    {":x", E::kBadSyntax, kOther, "", 5003, "", "", "", "", "", "", ""},
    {"", E::kBadSyntax, kOther, "", 5003, "", "", "", "", "", "", ""},
};

TEST(LaunchURLTest, ReadsEachFormAndRefusesWhatIsNotSound) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.url);
        LaunchURL url;
        const LaunchURLError error = ParseLaunchURL(c.url, url);
        EXPECT_EQ(int(error), int(c.error)) << LaunchURLErrorText(error);
        if (c.error != LaunchURLError::kNone && c.kind == kOther) continue;
        EXPECT_EQ(int(url.kind), int(c.kind));
        if (c.error != LaunchURLError::kNone) continue;
        if (c.kind == kHosted || c.kind == kLocal || c.kind == kOpen) {
            EXPECT_EQ(url.host, c.host);
            EXPECT_EQ(url.port, c.port);
            EXPECT_EQ(url.user, c.user);
            EXPECT_EQ(url.password, c.password);
        }
        EXPECT_EQ(Join(url.folders, "/"), c.folders);
        EXPECT_EQ(url.name, c.name);
        EXPECT_EQ(url.script, c.script);
        EXPECT_EQ(url.param, c.param);
        EXPECT_EQ(Variables(url), c.variables);
    }
}

TEST(LaunchURLTest, RefusesTooLongAndTooManyPartsAtTheirLimits) {
    const std::string head = "zvd7script://~/f.qx7?";
    struct Limit {
        std::string url;
        LaunchURLError error;
    };
    std::string longest = head + "param=";
    longest += std::string(LaunchURL::kMaxLength - longest.size(), 'a');
    std::string parts = head;
    for (size_t i = 0; i < LaunchURL::kMaxQueryParts; ++i) parts += (i ? "&" : "") + std::string("$v=1");
    const Limit limits[] = {
        {longest, E::kNone},
        {longest + "a", E::kTooLong},
        {parts, E::kNone},
        {parts + "&$w=2", E::kTooManyParts},
    };
    for (const Limit& l : limits) {
        SCOPED_TRACE(l.url.size());
        LaunchURL url;
        EXPECT_EQ(int(ParseLaunchURL(l.url, url)), int(l.error));
        if (l.error == E::kNone) {
            EXPECT_EQ(url.kind, kLocal);
        }
    }
}

TEST(LaunchURLTest, DecodesUTF8AsAWellFormedDecoderDoes) {
    struct Decode {
        const char* text;
        bool good;
    };
    const Decode decodes[] = {
        {"%E2%82%AC", true}, {"%F0%9F%98%80", true}, {"%F4%8F%BF%BF", true}, {"%C2%80", true},
        {"%C1%BF", false},   {"%E0%9F%BF", false},   {"%ED%A0%80", false},   {"%F4%90%80%80", false},
        {"%F0%9F%98", false}, {"%80", false},        {"%FE", false},         {"%4", false},
        {"%g0", false},
    };
    for (const Decode& d : decodes) {
        SCOPED_TRACE(d.text);
        std::string ours;
        EXPECT_EQ(PercentDecodeUTF8(d.text, ours, false), d.good);
        // GLib as the reference: an unescape that answers null for bad escapes, then its
        // UTF-8 validation.
        char* theirs = g_uri_unescape_string(d.text, nullptr);
        const bool theirsGood = theirs && g_utf8_validate(theirs, -1, nullptr);
        EXPECT_EQ(theirsGood, d.good);
        if (theirsGood && d.good) {
            EXPECT_EQ(ours, theirs);
        }
        g_free(theirs);
    }
}

TEST(LaunchURLTest, AgreesWithGLibOnTheAuthorityAndTheQuery) {
    // Every well-formed hosted case, read by GLib: the same host, port, login, and query
    // values read as a form ("+" a blank, split at the first "=").
    for (const Case& c : kCases) {
        if (c.error != LaunchURLError::kNone || c.kind != kHosted) continue;
        SCOPED_TRACE(c.url);
        LaunchURL ours;
        ASSERT_EQ(int(ParseLaunchURL(c.url, ours)), int(E::kNone));
        GError* error = nullptr;
        GUri* uri = g_uri_parse(c.url, GUriFlags(G_URI_FLAGS_HAS_PASSWORD), &error);
        ASSERT_NE(uri, nullptr) << (error ? error->message : "");
        const char* host = g_uri_get_host(uri);
        std::string theirHost = host ? host : "";
        // GLib gives an address literal without its brackets.
        if (theirHost.find(':') != std::string::npos) theirHost = "[" + theirHost + "]";
        EXPECT_EQ(ours.host, theirHost);
        const int port = g_uri_get_port(uri);
        EXPECT_EQ(ours.port, port <= 0 ? 5003 : port);
        const char* user = g_uri_get_user(uri);
        const char* password = g_uri_get_password(uri);
        EXPECT_EQ(ours.user, user ? user : "");
        EXPECT_EQ(ours.password, password ? password : "");
        g_uri_unref(uri);
    }
    const char* queries[] = {"script=a+b&param=x%20y%3Dz&$v=1=2", "param=%E2%82%AC&SCRIPT=s", "$a=+&$b="};
    for (const char* query : queries) {
        SCOPED_TRACE(query);
        LaunchURL ours;
        ASSERT_EQ(int(ParseLaunchURL(std::string("zvd7script://~/f.qx7?") + query, ours)), int(E::kNone));
        GHashTable* params = g_uri_parse_params(query, -1, "&", GUriParamsFlags(G_URI_PARAMS_WWW_FORM | G_URI_PARAMS_CASE_INSENSITIVE), nullptr);
        ASSERT_NE(params, nullptr);
        auto value = [&](const char* name) {
            const char* v = static_cast<const char*>(g_hash_table_lookup(params, name));
            return std::string(v ? v : "");
        };
        EXPECT_EQ(ours.script, value("script"));
        EXPECT_EQ(ours.param, value("param"));
        for (const auto& [name, v] : ours.variables) EXPECT_EQ(v, value(name.c_str())) << name;
        g_hash_table_unref(params);
    }
}

}  // namespace
}  // namespace Quarn
