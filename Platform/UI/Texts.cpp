/*
 * Looks up display texts in a table of entries such as "key" = "value"; read from the resources.
 * LocalizedString loads it on first use through ParseStringsTable, whose helpers move one shared
 * index along the text. The table is not changed after loading, so later lookups need no lock.
 */
#include "Platform/UI/Texts.h"

#include <gio/gio.h>

#include <mutex>

#include "Platform/UI/Resources.h"

namespace Quarn::Platform::UI {
namespace {

void SkipSpaceAndComments(std::string_view t, size_t& i) {
    while (i < t.size()) {
        if (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r') {
            ++i;
        } else if (t.substr(i, 2) == "/*") {
            size_t end = t.find("*/", i + 2);
            i = end == std::string_view::npos ? t.size() : end + 2;
        } else if (t.substr(i, 2) == "//") {
            size_t end = t.find('\n', i);
            i = end == std::string_view::npos ? t.size() : end + 1;
        } else {
            return;
        }
    }
}

// On success the index stands past the closing quote; text that ends before one gives false. An
// escape other than n, t or r yields the character itself, so \" gives a quote.
bool ReadQuoted(std::string_view t, size_t& i, std::string& out) {
    if (i >= t.size() || t[i] != '"') return false;
    out.clear();
    for (++i; i < t.size(); ++i) {
        char c = t[i];
        if (c == '"') {
            ++i;
            return true;
        }
        if (c == '\\' && i + 1 < t.size()) {
            char e = t[++i];
            out += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
        } else {
            out += c;
        }
    }
    return false;
}

}  // namespace

std::map<std::string, std::string> ParseStringsTable(std::string_view t) {
    std::map<std::string, std::string> table;
    size_t i = 0;
    while (true) {
        SkipSpaceAndComments(t, i);
        if (i >= t.size()) break;
        std::string key, value;
        size_t start = i;
        bool ok = ReadQuoted(t, i, key);
        if (ok) SkipSpaceAndComments(t, i);
        ok = ok && i < t.size() && t[i] == '=';
        if (ok) {
            ++i;
            SkipSpaceAndComments(t, i);
            ok = ReadQuoted(t, i, value);
        }
        if (ok) SkipSpaceAndComments(t, i);
        ok = ok && i < t.size() && t[i] == ';';
        if (ok) {
            ++i;
            // A repeated key keeps its last value.
            table[key] = value;
        } else {
            // Searches from the entry's start, as the index may have run on: when "a" = "b" lacks
            // its semicolon, the index already stands at the next line's key, and that entry would
            // be lost.
            size_t end = t.find('\n', start + 1);  // skip the rest of the line
            i = end == std::string_view::npos ? t.size() : end + 1;
        }
    }
    return table;
}

std::string LocalizedString(const std::string& key) {
    static std::once_flag once;
    static std::map<std::string, std::string> table;
    std::call_once(once, [] {
        GBytes* bytes = ResourceData("en.lproj/text.strings");
        if (!bytes) return;
        gsize size = 0;
        auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        // Parsing copies into strings, so the bytes can be released right after.
        table = ParseStringsTable(std::string_view(data, size));
        g_bytes_unref(bytes);
    });
    auto it = table.find(key);
    // A missing table or key shows the key itself.
    return it == table.end() ? key : it->second;
}

}  // namespace Quarn::Platform::UI
