/*
 * Fills numbered placeholders in message templates, tests names for plain ASCII, strips ampersands
 * and percent-escapes strings for URLs. The two URL forms first turn the string into UTF-8 and
 * then pass or escape it byte by byte, each with its own set of bytes kept. The template code
 * works on 16-bit units and treats U+007F as another spelling of the placeholder mark.
 */
#include "Support/Text/StringUtilities.h"

#include <memory>

#include "Support/Text/UnicodeSupport.h"

namespace Quarn {

namespace {

constexpr unsigned short kMarker = 0xE005;
constexpr unsigned short kDel = 0x007F;

void MarkDel(unistring& s) {
    const unistring& view = s;
    if (view.find(kDel) == unistring::npos) return;  // keep the block shared when nothing changes
    for (unsigned short& u : s)
        if (u == kDel) u = kMarker;
}

bool IsUrlSafe(unsigned char b) {
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9')) return true;
    switch (b) {
        case '-': case ':': case '_': case '.': case '!': case '~': case '*': case '\'': case '(': case ')':
            return true;
        default:
            return false;
    }
}

// Wider than the set above: delimiters such as / ? = pass, so a whole address keeps its structure.
// # and & are absent because the caller decides them by the byte that follows.
bool IsWebViewerSafe(unsigned char b) {
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9')) return true;
    static const char kMarks[] = "-_.~!*'();:@=+$,/?[]";
    for (const char* m = kMarks; *m; ++m)
        if (b == static_cast<unsigned char>(*m)) return true;
    return false;
}

const char kHex[] = "0123456789ABCDEF";

// The string as UTF-8 up to its first 0 byte; false when it cannot be converted.
bool Utf8Of(const unistring& s, std::string& out) {
    out.clear();
    if (s.empty()) return true;
    std::unique_ptr<char[]> text(Unicode::GetCString(s.data(), s.size(), Unicode::kEncoding_UTF8));
    if (!text) return false;
    out = text.get();
    return true;
}

}  // namespace

namespace Unicode {

bool ParamText(unistring& text, unistring p0, unistring p1, unistring p2, unistring p3) {
    MarkDel(text);
    unistring* params[4] = {&p0, &p1, &p2, &p3};
    for (unistring* p : params) MarkDel(*p);
    if (static_cast<const unistring&>(text).find(kMarker) == unistring::npos) return false;
    bool replaced = false;
    for (unsigned short k = 0; k < 4; ++k) {
        const unsigned short placeholder[2] = {kMarker, static_cast<unsigned short>('0' + k)};
        unistring::size_type at = 0;
        for (;;) {
            at = static_cast<const unistring&>(text).find(placeholder, at, 2);
            if (at == unistring::npos) break;
            text.replace(at, 2, *params[k]);
            // Step over the inserted text, so a parameter holding its own placeholder is not
            // filled again and the loop ends. The next k starts from 0 and does look inside it.
            at += params[k]->size();
            replaced = true;
        }
    }
    return replaced;
}

Error ASCIIAlphaNumeric(const unistring& s) {
    for (unsigned short u : s)
        if (!((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9'))) return Error(19);
    return Error(0);
}

}  // namespace Unicode

void unistring::CleanupString(int options) {
    const unistring& self = *this;
    const unsigned short open[2] = {'(', '&'};
    size_type i = self.find(open, 0, 2);
    if (i != npos) {
        size_type close = self.find(static_cast<unsigned short>(')'), i);
        // Takes out one whole group of four units: in "Open(&O)" i is 4 and close is 7, which
        // leaves "Open". "(&)" does not match.
        if (close == i + 3) erase(i, 4);
    }
    if (self.find(static_cast<unsigned short>('&')) == npos) return;
    // With bit 0 set a doubled & stands for one literal &: "a&&b&c" becomes "a&bc".
    if (options & 1) {
        size_type at = 0;
        while (at < size()) {
            if (self[at] != '&') {
                ++at;
            } else if (at + 1 < size() && self[at + 1] == '&') {
                erase(at + 1, 1);
                ++at;
            } else {
                erase(at, 1);
            }
        }
    } else {
        DeleteChar('&');
    }
}

bool unistring::ConvertToUTF8URL(std::string& out) const {
    std::string utf8;
    out.clear();
    if (!Utf8Of(*this, utf8)) return true;
    out.reserve(utf8.size());
    for (unsigned char b : utf8) {
        if (IsUrlSafe(b)) {
            out.push_back(static_cast<char>(b));
        } else {
            // U+00E9 arrives as the bytes C3 A9 and leaves as %C3%A9. % itself is not in the kept
            // set, so text already escaped is escaped again.
            out.push_back('%');
            out.push_back(kHex[b >> 4]);
            out.push_back(kHex[b & 15]);
        }
    }
    return true;
}

unistring unistring::GetAsWebViewerURL() const {
    unistring result;
    std::string utf8;
    if (!Utf8Of(*this, utf8)) return result;
    result.reserve(2 * size());
    for (size_t i = 0; i < utf8.size(); ++i) {
        const unsigned char b = static_cast<unsigned char>(utf8[i]);
        // The following byte, or 0 at the end, settles # and &: "a#b" keeps its mark, "a#1"
        // becomes "a%231", and either mark as the last byte is escaped.
        const unsigned char f = i + 1 < utf8.size() ? static_cast<unsigned char>(utf8[i + 1]) : 0;
        bool keep = IsWebViewerSafe(b) ||
                    (f != 0 && ((b == '#' && !(f >= '0' && f <= '9')) || (b == '&' && f != '\t' && f != ' ')));
        if (keep) {
            result.push_back(b);
        } else {
            result.push_back('%');
            result.push_back(static_cast<unsigned short>(kHex[b >> 4]));
            result.push_back(static_cast<unsigned short>(kHex[b & 15]));
        }
    }
    return result;
}

}  // namespace Quarn
