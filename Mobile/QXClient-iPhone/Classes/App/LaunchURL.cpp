/*
 * Turns the text of a launch URL into a LaunchURL record, or into an error that says why it cannot
 * be used. ParseLaunchURL cuts the text into scheme, authority, path and query while it is still
 * escaped, checks each piece against a table of permitted characters, and only then decodes it, so
 * an escaped separator cannot move a boundary. The scheme and then the host choose one of five
 * kinds, each with its own rules for folders and names. The record is filled along the way, so
 * after an error it may be partly set.
 */
#include "Mobile/QXClient-iPhone/Classes/App/LaunchURL.h"

#include <algorithm>

namespace Quarn {
namespace {

constexpr bool IsAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
// Valid only for characters IsHex accepts. Setting bit 0x20 folds upper case to lower: "B" becomes
// "b", which gives 1 + 10 = 11.
int HexValue(char c) { return IsDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c | 0x20) : c; }

// Character classes of the generic syntax, one bit each, looked up per byte.
enum : uint8_t { kUnreserved = 1, kSubDelim = 2, kColon = 4, kAt = 8, kPercent = 16, kSlashQuestion = 32 };
// Built at compile time, so a test costs one lookup and a mask. Bytes that are given no class,
// among them blanks, controls, "#" and everything from 0x80 up, stay 0 and fail every test.
struct CharClasses {
    uint8_t bits[256] = {};
    constexpr CharClasses() {
        for (int c = 0; c < 256; ++c) {
            const char ch = char(c);
            if (IsAlpha(ch) || IsDigit(ch) || ch == '-' || ch == '.' || ch == '_' || ch == '~') bits[c] |= kUnreserved;
        }
        for (char ch : {'!', '$', '&', '\'', '(', ')', '*', '+', ',', ';', '='}) bits[uint8_t(ch)] |= kSubDelim;
        bits[uint8_t(':')] |= kColon;
        bits[uint8_t('@')] |= kAt;
        bits[uint8_t('%')] |= kPercent;
        bits[uint8_t('/')] |= kSlashQuestion;
        bits[uint8_t('?')] |= kSlashQuestion;
    }
};
constexpr CharClasses kClasses;
// The cast matters where char is signed: a byte such as 0xC3 would otherwise be a negative index.
bool Is(char c, uint8_t mask) { return kClasses.bits[uint8_t(c)] & mask; }
// The characters a segment, the user information or a host name may hold as they are
// ("%" stands for the escapes, checked when decoding).
bool IsPathChar(char c) { return Is(c, kUnreserved | kSubDelim | kColon | kAt | kPercent); }
// Leaves out "@", which ends the user information.
bool IsUserInfoChar(char c) { return Is(c, kUnreserved | kSubDelim | kColon | kPercent); }
// Leaves out ":" as well, so a stray colon in a host name is refused.
bool IsRegNameChar(char c) { return Is(c, kUnreserved | kSubDelim | kPercent); }
bool IsQueryChar(char c) { return Is(c, kUnreserved | kSubDelim | kColon | kAt | kPercent | kSlashQuestion); }

// True for empty text, so optional pieces that are absent pass without a test of their own.
template <typename Pred>
bool All(std::string_view text, Pred pred) {
    for (char c : text)
        if (!pred(c)) return false;
    return true;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

// Gives one part more than there are separators, and so at least one: "a//b" yields "a", "" and
// "b", and empty text yields one empty part. The parts are views and last only as long as the
// text.
std::vector<std::string_view> SplitAt(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

// A host name of dot-separated labels of letters, digits, "-" and "_", or an address in
// square brackets; what the network address takes without reading a port into it.
bool IsHostText(std::string_view host) {
    if (host.empty()) return true;
    if (host.front() == '[') {
        // At least one character is needed between the brackets, so "[]" is refused.
        if (host.size() < 3 || host.back() != ']') return false;
        return All(host.substr(1, host.size() - 2), [](char c) { return IsHex(c) || c == ':' || c == '.'; });
    }
    for (std::string_view label : SplitAt(host, '.')) {
        // Refuses "a..b" and "a.", whose split leaves an empty label.
        if (label.empty() && host.size() > 1) return false;
        if (!All(label, [](char c) { return IsAlpha(c) || IsDigit(c) || c == '-' || c == '_'; })) return false;
    }
    return true;
}

// False stands for a forbidden character as well as for a bad escape; a caller that must tell them
// apart checks the characters first.
bool DecodeSegment(std::string_view raw, std::string& out) {
    if (!All(raw, IsPathChar) || !PercentDecodeUTF8(raw, out, false)) return false;
    return true;
}

// The query into the request (its parts already counted).
void ReadQuery(std::string_view query, LaunchURL& out) {
    // The bound includes query.size(), so a query ending in "&" gives one last empty part. That
    // part has no "=" and is skipped, and the next start lies past the end.
    for (size_t start = 0; start <= query.size();) {
        size_t end = query.find('&', start);
        if (end == std::string_view::npos) end = query.size();
        const std::string_view part = query.substr(start, end - start);
        start = end + 1;
        // Only the first "=" divides the part: "param=a=b" has the value "a=b".
        const size_t equals = part.find('=');
        if (equals == std::string_view::npos) continue;
        std::string name, value;
        // A "+" becomes a blank in the value but stays a plus in the name. A part that cannot be
        // read is counted and left out, and the rest of the query is still used.
        if (!All(part, IsQueryChar) || !PercentDecodeUTF8(part.substr(0, equals), name, false) ||
            !PercentDecodeUTF8(part.substr(equals + 1), value, true)) {
            ++out.droppedParts;
            continue;
        }
        // A repeated script or param replaces the earlier one, while variables are all kept in the
        // order they come.
        if (EqualsNoCase(name, "script")) {
            out.script = std::move(value);
            out.hasScript = true;
        } else if (EqualsNoCase(name, "param")) {
            out.param = std::move(value);
            // The name keeps its "$". A lone "$", names beginning with "$$" and unknown names are
            // passed over without being counted as dropped.
            out.hasParam = true;
        } else if (name.size() >= 2 && name[0] == '$' && name[1] != '$') {
            out.variables.emplace_back(std::move(name), std::move(value));
        }
    }
}

}  // namespace

// Accepts only the shortest form of each character. For E2 82 AC the lead byte gives 2 and asks
// for two more bytes, and the code grows from 0x02 to 0x82 to 0x20AC, which is above the least
// value 0x800 for three bytes.
bool IsWellFormedUTF8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int more = 0;
        uint32_t code = 0, least = 0;
        // C0 and C1 are left out because they could only begin overlong forms of ASCII; lead bytes
        // above F4 would pass 0x10FFFF.
        if (c >= 0xC2 && c <= 0xDF) more = 1, code = c & 0x1F, least = 0x80;
        else if (c >= 0xE0 && c <= 0xEF) more = 2, code = c & 0x0F, least = 0x800;
        else if (c >= 0xF0 && c <= 0xF4) more = 3, code = c & 0x07, least = 0x10000;
        else return false;
        // The lead byte and its followers need more + 1 bytes, so a character cut off by the end
        // fails before anything past it is read.
        if (end - p <= more) return false;
        for (int i = 1; i <= more; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            code = (code << 6) | (p[i] & 0x3F);
        }
        // Catches what the lead byte alone does not show: overlong forms such as E0 80 80,
        // surrogates, and F4 sequences beyond the last code point.
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        p += more + 1;
    }
    return true;
}

// On failure out may hold a partly decoded text, so callers must go by the result.
bool PercentDecodeUTF8(std::string_view text, std::string& out, bool plusIsBlank) {
    // Plain ASCII with nothing to decode is taken as it is.
    size_t plain = 0;
    while (plain < text.size() && uint8_t(text[plain]) < 0x80 && text[plain] != '%' &&
           !(plusIsBlank && text[plain] == '+'))
        ++plain;
    if (plain == text.size()) {
        out.assign(text);
        return true;
    }
    out.clear();
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // Both digits must be there: "%41" passes at i = 0 because 2 is below the size 3,
            // while "%4" fails.
            if (i + 2 >= text.size() || !IsHex(text[i + 1]) || !IsHex(text[i + 2])) return false;
            // For "%2F" this is 2 * 16 + 15 = 47, the slash.
            out.push_back(char(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
            i += 2;
        } else if (c == '+' && plusIsBlank) {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    // Checked once everything is decoded, because one character may be spread over several
    // escapes, as in "%C3%A9".
    return IsWellFormedUTF8(out);
}

const char* LaunchURLErrorText(LaunchURLError error) {
    switch (error) {
    case LaunchURLError::kNone: return "read";
    case LaunchURLError::kTooLong: return "longer than 64 KiB";
    case LaunchURLError::kTooManyParts: return "more than 1000 query parts";
    case LaunchURLError::kBadSyntax: return "not a well-formed URL";
    case LaunchURLError::kBadEscape: return "a bad escape or bad UTF-8";
    case LaunchURLError::kBadHost: return "not a host name or address";
    case LaunchURLError::kNoFileName: return "names no file";
    case LaunchURLError::kLeavesDocuments: return "leaves the Documents folder";
    case LaunchURLError::kBadName: return "a name holding \"/\" or a NUL";
    }
    // Reached only by a value that is none of the enumerators.
    return "";
}

// The first failing check decides the error. Most checks of form apply to every scheme; those on
// names and folders come after the kind is known.
LaunchURLError ParseLaunchURL(std::string_view text, LaunchURL& out) {
    out = LaunchURL();
    if (text.size() > LaunchURL::kMaxLength) return LaunchURLError::kTooLong;
    // scheme ":" hier-part [ "?" query ] [ "#" fragment ]
    const size_t colon = text.find(':');
    // The first colon ends the scheme, which must have at least one character and begin with a
    // letter.
    if (colon == std::string_view::npos || colon == 0 || !IsAlpha(text[0])) return LaunchURLError::kBadSyntax;
    for (char c : text.substr(0, colon))
        if (!IsAlpha(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.') return LaunchURLError::kBadSyntax;
    // Lowered here so that the comparisons further down can be exact.
    for (char c : text.substr(0, colon)) out.scheme.push_back(Lower(c));
    std::string_view rest = text.substr(colon + 1);
    // The fragment means nothing here; only its characters are checked.
    if (const size_t hash = rest.find('#'); hash != std::string_view::npos) {
        // The fragment is cut off before the query is looked for, so a "?" inside it does not
        // start one. A second "#" is refused, since it is not a query character.
        if (!All(rest.substr(hash + 1), IsQueryChar)) return LaunchURLError::kBadSyntax;
        rest = rest.substr(0, hash);
    }
    std::string_view query;
    bool hasQuery = false;
    if (const size_t question = rest.find('?'); question != std::string_view::npos) {
        query = rest.substr(question + 1);
        rest = rest.substr(0, question);
        hasQuery = true;
    }
    std::string_view authority, path = rest;
    bool hasAuthority = false;
    if (rest.substr(0, 2) == "//") {
        hasAuthority = true;
        const size_t slash = rest.find('/', 2);
        // For "//host/a" the slash is at 6, so the authority is the 4 characters "host" and the
        // path is "/a" with its slash.
        authority = rest.substr(2, slash == std::string_view::npos ? std::string_view::npos : slash - 2);
        path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    // Parts number one more than the "&" signs, so as many signs as the limit already mean one
    // part too many.
    if (hasQuery && size_t(std::count(query.begin(), query.end(), '&')) >= LaunchURL::kMaxQueryParts)
        return LaunchURLError::kTooManyParts;

    // authority = [ userinfo "@" ] host [ ":" port ]
    std::string_view userInfo, hostText, portText;
    bool hasUserInfo = false;
    if (hasAuthority) {
        std::string_view hostPort = authority;
        // The first "@" divides; another one would land in the host text and be refused there.
        if (const size_t at = authority.find('@'); at != std::string_view::npos) {
            userInfo = authority.substr(0, at);
            hostPort = authority.substr(at + 1);
            hasUserInfo = true;
            if (!All(userInfo, IsUserInfoChar)) return LaunchURLError::kBadSyntax;
        }
        size_t portColon = std::string_view::npos;
        // An address in brackets has colons of its own, so the port can only follow the closing
        // bracket.
        if (!hostPort.empty() && hostPort.front() == '[') {
            const size_t close = hostPort.find(']');
            if (close == std::string_view::npos) return LaunchURLError::kBadHost;
            if (close + 1 < hostPort.size()) {
                if (hostPort[close + 1] != ':') return LaunchURLError::kBadSyntax;
                portColon = close + 1;
            }
        } else {
            // Taken from the right: in "a:1:2" the host text becomes "a:1", whose colon then fails
            // the character check.
            portColon = hostPort.rfind(':');
        }
        hostText = hostPort.substr(0, portColon);
        if (portColon != std::string_view::npos) portText = hostPort.substr(portColon + 1);
        // A bracketed host passes here unchecked; IsHostText looks into it once the URL proves to
        // be a hosted one.
        if (hostText.empty() || hostText.front() != '[')
            if (!All(hostText, IsRegNameChar)) return LaunchURLError::kBadSyntax;
        if (!All(portText, IsDigit)) return LaunchURLError::kBadSyntax;
    }
    // Stays 0 when no port is given, and also for "host:" with nothing after the colon.
    uint32_t port = 0;
    for (char c : portText) {
        port = port * 10 + uint32_t(c - '0');
        // Tested after every digit, so the number never exceeds 655359 and a long row of digits
        // cannot overflow it.
        if (port > 65535) return LaunchURLError::kBadSyntax;
    }
    std::string host;
    // Decoded after the port has been cut off, so an escaped colon is not read as the start of
    // one.
    if (!PercentDecodeUTF8(hostText, host, false)) return LaunchURLError::kBadEscape;

    // The path's segments, each checked and decoded on its own.
    std::vector<std::string> segments;
    segments.reserve(8);
    const bool absolute = !path.empty() && path.front() == '/';
    if (!path.empty()) {
        // Splitting comes before decoding, so "a%2Fb" remains one segment. A path of just "/"
        // gives one empty segment, an empty path none.
        for (std::string_view raw : SplitAt(absolute ? path.substr(1) : path, '/')) {
            // Tested ahead of DecodeSegment so that a forbidden character is reported as bad
            // syntax and not as a bad escape.
            if (!All(raw, IsPathChar)) return LaunchURLError::kBadSyntax;
            std::string segment;
            if (!DecodeSegment(raw, segment)) return LaunchURLError::kBadEscape;
            segments.push_back(std::move(segment));
        }
    }
    // Read before the scheme is judged, so every kind carries its script, param and variables.
    if (hasQuery) ReadQuery(query, out);

    const bool ours = out.scheme == "zvd7" || out.scheme == "zvd7script";
    out.isScript = out.scheme == "zvd7script";
    // Another application's URL is no error: the caller gets the scheme and the query, but neither
    // host nor path.
    if (!ours && out.scheme != "file") {
        out.kind = LaunchURL::kOther;
        return LaunchURLError::kNone;
    }
    // The colon is sought before decoding, so "a%3Ab:c" gives the user "a:b" and the password "c".
    // Without a colon the password stays empty.
    auto decodedUserInfo = [&]() -> bool {
        if (!hasUserInfo) return true;
        const size_t split = userInfo.find(':');
        out.hasUserInfo = true;
        return PercentDecodeUTF8(userInfo.substr(0, split), out.user, false) &&
               (split == std::string_view::npos || PercentDecodeUTF8(userInfo.substr(split + 1), out.password, false));
    };
    // After decoding, a slash inside a segment would look like a folder boundary, and a NUL would
    // cut the name short in C calls.
    auto hasBadName = [&] {
        for (const std::string& s : segments)
            if (s.find('/') != std::string::npos || s.find('\0') != std::string::npos) return true;
        return false;
    };

    if (out.scheme == "file") {
        out.kind = LaunchURL::kFile;
        // A file URL may name no machine or "localhost" in any case.
        if (!host.empty() && !EqualsNoCase(host, "localhost")) return LaunchURLError::kBadHost;
        if (!absolute) return LaunchURLError::kBadSyntax;
        if (hasBadName()) return LaunchURLError::kBadName;
        // Dot segments as the generic syntax removes them: ".." at the root stays there.
        for (size_t i = 0; i + 1 < segments.size(); ++i) {
            const std::string& s = segments[i];
            if (s.empty() || s == ".") continue;
            if (s == "..") {
                if (!out.folders.empty()) out.folders.pop_back();
                continue;
            }
            out.folders.push_back(s);
        }
        out.name = segments.empty() ? std::string() : segments.back();
        // A path ending in a slash has an empty last segment and so names no file.
        if (out.name.empty() || out.name == "." || out.name == "..") return LaunchURLError::kNoFileName;
        return LaunchURLError::kNone;
    }

    out.host = host;
    if (host == "~") {
        out.kind = LaunchURL::kLocal;
        if (!decodedUserInfo()) return LaunchURLError::kBadEscape;
        if (hasBadName()) return LaunchURLError::kBadName;
        // Dot segments are removed from the decoded elements, so that an escaped ".." is
        // one too; none may climb above Documents.
        for (size_t i = 0; i + 1 < segments.size(); ++i) {
            const std::string& s = segments[i];
            if (s.empty() || s == ".") continue;
            if (s == "..") {
                // In "/a/../../b" the first ".." removes "a" and the second finds nothing left to
                // remove.
                if (out.folders.empty()) return LaunchURLError::kLeavesDocuments;
                out.folders.pop_back();
                continue;
            }
            out.folders.push_back(s);
        }
        out.name = segments.empty() ? std::string() : segments.back();
        // A final ".." with no folder left would point above Documents; with one left it merely
        // names a folder, which the next check refuses.
        if (out.name == ".." && out.folders.empty()) return LaunchURLError::kLeavesDocuments;
        if (out.name.empty() || out.name == "." || out.name == "..") return LaunchURLError::kNoFileName;
        return LaunchURLError::kNone;
    }
    if (host == "$") {
        // An open file is found by its name alone; the login is not read.
        out.kind = LaunchURL::kOpenFile;
        // Any folders before the last segment are ignored, and a decoded slash within the name is
        // accepted here.
        out.name = segments.empty() ? std::string() : segments.back();
        if (out.name.empty()) return LaunchURLError::kNoFileName;
        if (out.name.find('\0') != std::string::npos) return LaunchURLError::kBadName;
        return LaunchURLError::kNone;
    }
    out.kind = LaunchURL::kHosted;
    // Stricter than the earlier character check, which also lets through signs such as "!" or ","
    // and escapes that decode to others.
    if (!IsHostText(host)) return LaunchURLError::kBadHost;
    if (!decodedUserInfo()) return LaunchURLError::kBadEscape;
    // Port 0 is never passed on: absent, empty and a written 0 all become the default.
    out.port = port == 0 ? LaunchURL::kDefaultPort : uint16_t(port);
    for (size_t i = 0; i < segments.size(); ++i) {
        if (segments[i].find('\0') != std::string::npos) return LaunchURLError::kBadName;
        // The whole path becomes the name, with empty and dot segments kept: "/a//b" gives "a//b"
        // and "/a/../b" gives "a/../b". Folders stay empty for this kind.
        out.name += (i ? "/" : "") + segments[i];
    }
    // Refuses a missing path and one that ends in a slash.
    if (segments.empty() || segments.back().empty()) return LaunchURLError::kNoFileName;
    return LaunchURLError::kNone;
}

}  // namespace Quarn
