/*
 * Parses the text of an HTML image map into a list of areas and finds which of them lies under a
 * point. The constructor does all the parsing, decoding entities and coordinates as it goes, and
 * drops malformed areas without reporting them. getHotSpot then tests the stored areas with
 * Contains and leaves its result in mCurrent. getValue reads attributes of that area, so it
 * answers for the latest getHotSpot call and has to come after it.
 */
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>

#include "Charting/Kit/Kit.h"

namespace QXChart::Kit {

namespace {

// Room for 4096 x,y pairs. ParseCoords fails on a longer list, so the area is dropped rather than
// cut to a different outline.
constexpr size_t kMaxCoords = 2 * 4096;

std::string Lower(std::string s) {
    // The cast matters for bytes above 0x7F: as negative char values they would be undefined
    // behaviour in tolower.
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Replaces the entities the kit writes (and numeric ones); anything else stays.
std::string Unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size();) {
        if (s[i] != '&') {
            out += s[i++];
            continue;
        }
        const size_t semi = s.find(';', i);
        // A name of more than nine characters is not taken for an entity; the ampersand is then
        // plain text.
        if (semi == std::string::npos || semi - i > 10) {
            out += s[i++];
            continue;
        }
        const std::string name = s.substr(i + 1, semi - i - 1);
        uint32_t c = 0;
        bool ok = true;
        if (name == "amp") c = '&';
        else if (name == "lt") c = '<';
        else if (name == "gt") c = '>';
        else if (name == "quot") c = '"';
        else if (name == "apos") c = '\'';
        else if (name.size() > 1 && name[0] == '#') {
            const bool hex = name[1] == 'x' || name[1] == 'X';
            for (size_t k = hex ? 2 : 1; k < name.size() && ok; ++k) {
                const int d = std::isdigit(static_cast<unsigned char>(name[k]))        ? name[k] - '0'
                              : hex && std::isxdigit(static_cast<unsigned char>(name[k])) ? std::tolower(name[k]) - 'a' + 10
                                                                                        : -1;
                // c is tested before it grows: 0x10FFFF * 16 + 15 still fits 32 bits, so a long
                // row of digits cannot wrap round to a valid code.
                ok = d >= 0 && c <= 0x10FFFF;
                c = c * (hex ? 16 : 10) + uint32_t(std::max(d, 0));
            }
            // Zero is refused because it would end the string early for readers of getValue's C
            // string; surrogates have no UTF-8 form.
            ok = ok && name.size() > (hex ? 2u : 1u) && c > 0 && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
        } else {
            ok = false;
        }
        // Only the ampersand is copied, so the scan can still find an entity behind it. In "a & b
        // &lt;" the first name read is " b &lt", which is unknown, yet the later &lt; is decoded.
        if (!ok) {
            out += s[i++];
            continue;
        }
        // Written out as UTF-8: &#233; gives c = 0xE9, hence the bytes 0xC3 0xA9.
        if (c < 0x80) out += char(c);
        else if (c < 0x800) out += char(0xC0 | (c >> 6)), out += char(0x80 | (c & 0x3F));
        else if (c < 0x10000)
            out += char(0xE0 | (c >> 12)), out += char(0x80 | ((c >> 6) & 0x3F)), out += char(0x80 | (c & 0x3F));
        else
            out += char(0xF0 | (c >> 18)), out += char(0x80 | ((c >> 12) & 0x3F)), out += char(0x80 | ((c >> 6) & 0x3F)),
                out += char(0x80 | (c & 0x3F));
        i = semi + 1;
    }
    return out;
}

// Appends whole numbers separated by spaces or commas; a percent sign or decimal point makes it
// fail. Numbers read before the failure stay in out, so the caller has to clear it.
bool ParseCoords(const std::string& text, std::vector<int>& out) {
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == ',')) ++i;
        if (i >= text.size()) break;
        bool negative = false;
        if (text[i] == '-') negative = true, ++i;
        if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return false;
        long long v = 0;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
            v = v * 10 + (text[i++] - '0');
            // Checked after each digit, which keeps v far from overflow and lets the result fit an
            // int with either sign.
            if (v > 1000000000) return false;
        }
        if (out.size() >= kMaxCoords) return false;
        out.push_back(int(negative ? -v : v));
    }
    return true;
}

}  // namespace

ImageMapHandler::ImageMapHandler(const char* map) {
    if (!map) return;
    const std::string text(map);
    size_t i = 0;
    while (mAreas.size() < kMaxAreas) {
        i = text.find('<', i);
        if (i == std::string::npos) break;
        ++i;
        // On a mismatch i already stands behind the '<', so the next search moves on.
        if (Lower(text.substr(i, 4)) != "area") continue;
        i += 4;
        Area area{-1, {}, {}};
        // Attributes up to '>': name, then = and a value quoted with " or ', or bare.
        while (i < text.size() && text[i] != '>') {
            while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
            if (i >= text.size() || text[i] == '>') break;
            if (text[i] == '/') {
                ++i;
                continue;
            }
            const size_t nameStart = i;
            while (i < text.size() && text[i] != '=' && text[i] != '>' && !std::isspace(static_cast<unsigned char>(text[i])))
                ++i;
            std::string name = Lower(text.substr(nameStart, i - nameStart));
            std::string value;
            if (i < text.size() && text[i] == '=') {
                ++i;
                if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
                    const char quote = text[i++];
                    const size_t end = text.find(quote, i);
                    // Without a closing quote the rest of the text cannot be split, so parsing
                    // ends here. The attributes already read still decide below whether the area
                    // is kept.
                    if (end == std::string::npos) {
                        i = text.size();
                        break;
                    }
                    value = text.substr(i, end - i);
                    i = end + 1;
                } else {
                    const size_t start = i;
                    while (i < text.size() && text[i] != '>' && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
                    value = text.substr(start, i - start);
                }
            }
            if (name.empty()) {
                ++i;
                continue;
            }
            value = Unescape(value);
            if (name == "shape") {
                const std::string shape = Lower(value);
                // Any other shape, "default" included, becomes -1 and fails the check below.
                area.shape = shape == "rect" ? 0 : shape == "circle" ? 1 : shape == "poly" ? 2 : -1;
            } else if (name == "coords") {
                if (!ParseCoords(value, area.coords)) area.coords.clear();
            }
            // shape and coords are stored too, so getValue can return them. The limit of 64
            // affects only this list: a later shape or coords is still applied above.
            if (area.attrs.size() < 64) area.attrs.emplace_back(std::move(name), std::move(value));
        }
        // Only areas whose shape and coordinates agree are kept; others are not hot spots.
        const size_t n = area.coords.size();
        // A rectangle needs two corners, a circle its centre and a radius, a polygon at least
        // three points. Contains indexes coords without checking the size and relies on this test.
        const bool ok = (area.shape == 0 && n == 4) || (area.shape == 1 && n == 3 && area.coords[2] >= 0) ||
                        (area.shape == 2 && n >= 6 && n % 2 == 0);
        if (ok) mAreas.push_back(std::move(area));
    }
}

bool ImageMapHandler::Contains(const Area& a, int x, int y) const {
    const std::vector<int>& c = a.coords;
    if (a.shape == 0) {
        // The corners may come in either order, and all four edges count as inside.
        return x >= std::min(c[0], c[2]) && x <= std::max(c[0], c[2]) && y >= std::min(c[1], c[3]) &&
               y <= std::max(c[1], c[3]);
    }
    if (a.shape == 1) {
        const long long dx = (long long)x - c[0], dy = (long long)y - c[1];
        // Compares squares to avoid a root: with centre 0,0 and radius 5 the point 3,4 gives 25 <=
        // 25 and is inside. An int would be too small, as 60000 squared already exceeds it.
        return dx * dx + dy * dy <= (long long)c[2] * c[2];
    }
    // Polygon: points on an edge are inside, others by the even-odd rule.
    bool inside = false;
    const size_t n = c.size() / 2;
    for (size_t i = 0, j = n - 1; i < n; j = i++) {
        const long long xi = c[2 * i], yi = c[2 * i + 1], xj = c[2 * j], yj = c[2 * j + 1];
        // Zero when the point is on the line through both ends. The range test then limits that to
        // the edge itself: 20,20 is in line with 0,0 to 10,10 but not on it.
        const long long cross = (xj - xi) * ((long long)y - yi) - (yj - yi) * ((long long)x - xi);
        if (cross == 0 && x >= std::min(xi, xj) && x <= std::max(xi, xj) && y >= std::min(yi, yj) && y <= std::max(yi, yj))
            return true;
    }
    for (size_t i = 0, j = n - 1; i < n; j = i++) {
        const double xi = c[2 * i], yi = c[2 * i + 1], xj = c[2 * j], yj = c[2 * j + 1];
        // An edge counts only if its ends fall on different sides of y, with an end exactly at y
        // taken as not below it. A corner shared by two edges is thus not counted twice by
        // mistake, and horizontal edges drop out before the division by yj - yi.
        if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) inside = !inside;
    }
    return inside;
}

int ImageMapHandler::getHotSpot(int x, int y) {
    mCurrent = 0;
    // Searched from the back, so where areas overlap the later one wins. The result counts from 1,
    // leaving 0 for no hit.
    for (size_t i = mAreas.size(); i-- > 0;)
        if (Contains(mAreas[i], x, y)) {
            mCurrent = int(i + 1);
            break;
        }
    return mCurrent;
}

// The key's case is ignored, and the first of several equal names wins. The returned pointer
// refers to a string held by this handler, so it must not outlive it.
const char* ImageMapHandler::getValue(const char* key) const {
    if (mCurrent <= 0 || !key) return nullptr;
    const std::string k = Lower(key);
    for (const auto& [name, value] : mAreas[size_t(mCurrent - 1)].attrs)
        if (name == k) return value.c_str();
    return nullptr;
}

}  // namespace QXChart::Kit
