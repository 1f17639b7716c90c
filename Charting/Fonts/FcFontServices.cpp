/*
 * Finds chart fonts through fontconfig, measures them with HarfBuzz and parses TrueType
 * collections to learn which face a font is. A request tries the name itself, then the catalog's
 * substitutes, then a sans-serif font that covers the code set's language, and at each step drops
 * an answer that is only fontconfig's nearest guess. The accepted answer becomes an FcFont, which
 * computes its metrics once when built but reads its collection index from the file on every call.
 * The chart aliases take effect only after InstallChartFontServices has run.
 */
#include "Charting/Fonts/FcFontServices.h"

#include <hb.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <vector>

#include "ChartFontsConf.h"
#include "DBEngine/Schema/DBFontCatalog.h"
#include "Platform/Fonts/FontFiles.h"

namespace QXChart {

namespace Fonts = Quarn::Platform::Fonts;

namespace {

constexpr unsigned short kFaceBold = 0x100, kFaceItalic = 0x200, kFaceCondensed = 0x2000, kFaceExtended = 0x4000;

// Text that does not convert gives an empty string, so no half-converted name gets out; ToUtf8
// does the same.
Quarn::unistring FromUtf8(const std::string& s) {
    Quarn::unistring u;
    if (!u.ConvertFromStdString(s, 1)) u.clear();
    return u;
}

std::string ToUtf8(const Quarn::unistring& u) {
    std::string s;
    if (!u.ConvertToStdString(s, 1)) s.clear();
    return s;
}

// The face bits come from the file that was found, not from the request: a bold request answered
// by a plain file gives a font whose GetFontFace is 0.
std::shared_ptr<FcFont> Make(const Fonts::FontFile& file, unsigned short size) {
    FcFont::Description d;
    d.path = file.path;
    d.index = file.index;
    d.family = file.family;
    d.displayName = file.fullName.empty() ? file.family : file.fullName;
    d.postScriptName = file.postScriptName;
    d.face = GetFontFace({file.bold, file.italic, file.condensed, file.expanded});
    d.size = float(size);
    return std::make_shared<FcFont>(std::move(d));
}

Fonts::FontFileQuery Query(const std::string& family, unsigned short face, const std::string& language,
                           unsigned short size) {
    const FontTraits t = GetFontTraits(face);
    Fonts::FontFileQuery q;
    q.family = family;
    q.bold = t.bold, q.italic = t.italic, q.condensed = t.condensed, q.expanded = t.expanded;
    q.language = language;
    q.size = size;
    return q;
}

// The bytes are widened before the shift, since a byte of 0x80 or more shifted by 24 would
// overflow a signed int.
uint32_t Be32(const unsigned char* b) { return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]; }
uint16_t Be16(const unsigned char* b) { return uint16_t(b[0] << 8 | b[1]); }

// Reads a big-endian number at an offset checked against the file size.
struct Reader {
    // Held by reference, so a Reader must not outlive the function object it was built on.
    const FontFileReader& read;
    uint64_t size;
    // An empty read (an empty name string) reads nothing.
    bool Get(uint64_t at, size_t n, void* out) const {
        // The order matters: at <= size keeps size - at from wrapping, and adding at + n, which
        // could overflow, is avoided. In a file of 100 bytes, 4 bytes at 98 fail because only 2
        // are left.
        return at <= size && n <= size - at && (n == 0 || read(at, out, n));
    }
    bool U32(uint64_t at, uint32_t& v) const {
        unsigned char b[4];
        if (!Get(at, 4, b)) return false;
        v = Be32(b);
        return true;
    }
    bool U16(uint64_t at, uint16_t& v) const {
        unsigned char b[2];
        if (!Get(at, 2, b)) return false;
        v = Be16(b);
        return true;
    }
};

bool IsMatchPostscriptName(const std::vector<unsigned char>& bytes, const std::string& macRoman) {
    // The sizes are compared first because std::equal takes the second range's length on trust.
    // The cast is needed where char is signed: 0x8E would otherwise compare as -114 against 142.
    return bytes.size() == macRoman.size() && std::equal(bytes.begin(), bytes.end(), macRoman.begin(),
                                                         [](unsigned char a, char b) { return a == static_cast<unsigned char>(b); });
}

bool IsMatchTTCFontPostscriptName(const Reader& r, uint64_t table, const std::string& name) {
    uint16_t count = 0, storage = 0;
    if (!r.U16(table + 2, count) || !r.U16(table + 4, storage)) return false;
    bool result = false;
    for (uint32_t i = 0; i < count; ++i) {
        unsigned char rec[12];
        // A record past the end of the file fails the whole table, even when an earlier record
        // matched.
        if (!r.Get(table + 6 + 12ull * i, 12, rec)) return false;
        if (Be16(rec) != 1 || Be16(rec + 2) != 0 || Be16(rec + 4) != 0 || Be16(rec + 6) != 6) continue;
        const uint16_t length = Be16(rec + 8), offset = Be16(rec + 10);
        // The length has 16 bits, so a damaged record can make this allocate at most 65,535 bytes
        // before Get checks the range.
        std::vector<unsigned char> bytes(length);
        if (!r.Get(table + storage + offset, length, bytes.data())) return false;
        result = IsMatchPostscriptName(bytes, name);  // the last such record counts
    }
    return result;
}

bool IsMatchTTCFont(const Reader& r, uint64_t position, const std::string& name) {
    uint16_t tables = 0;
    if (!r.U16(position + 4, tables) || tables == 0) return false;
    for (uint32_t i = 0; i < tables; ++i) {
        const uint64_t record = position + 12 + 16ull * i;
        unsigned char tag[4];
        // An overstated table count ends here, at the first record the file cannot supply; a match
        // found before that has already returned.
        if (!r.Get(record, 4, tag)) return false;
        if (std::memcmp(tag, "name", 4) != 0) continue;
        uint32_t offset = 0;
        if (!r.U32(record + 8, offset)) return false;
        // The offset in a table record counts from the start of the file, not of the face, so
        // position is not added.
        if (IsMatchTTCFontPostscriptName(r, offset, name)) return true;
    }
    return false;
}

std::string LocaleLanguage() {
    const char* names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    for (const char* n : names) {
        const char* v = std::getenv(n);
        // An empty variable counts as unset. The first one with a value decides, even if it is
        // "C": zh_TW.UTF-8 becomes zh-tw, while C gives en.
        if (!v || !*v) continue;
        std::string s(v);
        s = s.substr(0, s.find_first_of(".@"));
        if (s == "C" || s == "POSIX" || s.empty()) return "en";
        std::replace(s.begin(), s.end(), '_', '-');
        for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
        return s;
    }
    return "en";
}

}  // namespace

// Other bits are dropped and condensed hides extended, so a round trip through GetFontFace can
// lose bits: 0x6200 comes back as 0x2200.
FontTraits GetFontTraits(unsigned short face) {
    FontTraits t;
    t.bold = (face & kFaceBold) != 0;
    t.italic = (face & kFaceItalic) != 0;
    t.condensed = (face & kFaceCondensed) != 0;
    t.expanded = !t.condensed && (face & kFaceExtended) != 0;
    return t;
}

unsigned short GetFontFace(const FontTraits& t) {
    unsigned short face = 0;
    if (t.bold) face |= kFaceBold;
    if (t.italic) face |= kFaceItalic;
    if (t.condensed) face |= kFaceCondensed;
    else if (t.expanded) face |= kFaceExtended;
    return face;
}

std::string GetLanguage(unsigned char codeSet) {
    switch (codeSet) {
    case 0: return "en";
    case 1: return "el";
    case 2: return "ru";
    case 3: return "cs";
    case 4: return "ja";
    case 5: return "zh-tw";
    case 6: return "zh-cn";
    case 11: return "ko";
    default: return LocaleLanguage();
    }
}

FcFont::FcFont(Description d) : mDescription(std::move(d)) {
    // Metrics from the face's own tables, scaled to the size.
    hb_blob_t* blob = hb_blob_create_from_file_or_fail(mDescription.path.c_str());
    // A file that cannot be opened leaves all three metrics at 0, and the font is still
    // constructed. An index out of range or missing extents end the same way.
    if (!blob) return;
    // As unsigned, a negative index becomes huge, so this one comparison rejects it too.
    if (unsigned(mDescription.index) < hb_face_count(blob)) {
        hb_face_t* face = hb_face_create(blob, unsigned(mDescription.index));
        hb_font_t* font = hb_font_create(face);
        const unsigned upem = hb_face_get_upem(face);
        hb_font_extents_t e{};
        if (upem > 0 && hb_font_get_h_extents(font, &e)) {
            int x = 0, y = 0;
            hb_font_get_scale(font, &x, &y);
            // The extents are in the font's scale, which for a new HarfBuzz font is its units per
            // em. With 2048 units, an ascender of 1800 at size 12 gives about 10.5.
            const float k = mDescription.size / float(y > 0 ? y : int(upem));
            mAscent = float(e.ascender) * k;
            // HarfBuzz gives the descender as a negative number below the baseline; the descent is
            // kept positive.
            mDescent = float(-e.descender) * k;
            mLeading = float(e.line_gap) * k;
        }
        hb_font_destroy(font);
        hb_face_destroy(face);
    }
    hb_blob_destroy(blob);
}

Quarn::unistring FcFont::GetDisplayName() const { return FromUtf8(mDescription.displayName); }
Quarn::unistring FcFont::GetFamilyName() const { return FromUtf8(mDescription.family); }

int FcFont::GetFontIndex() const {
    if (mDescription.path.empty()) return 0;
    const int index = GetFontIndexFromTTCFile(mDescription.path, mDescription.postScriptName);
    // No match counts as face 0, so a plain file and an unreadable one both get a usable index.
    return index < 0 ? 0 : index;
}

Quarn::unistring FcFont::GetFileName() const {
    std::string name = mDescription.path;
    // Face 0 gets no suffix; face 1 of a.ttc gives "a.ttc|1".
    if (const int index = GetFontIndex(); index > 0) {
        name += '|';
        name += std::to_string(index);
    }
    return FromUtf8(name);
}

int GetFontIndexFromTTC(const FontFileReader& read, uint64_t fileSize, const std::string& postScriptName) {
    // The PostScript name in Mac Roman, as the name records of platform 1 hold it.
    std::string macRoman;
    if (!FromUtf8(postScriptName).ConvertToStdString(macRoman, 4)) return -1;
    const Reader r{read, fileSize};
    unsigned char tag[4];
    if (!r.Get(0, 4, tag) || std::memcmp(tag, "ttcf", 4) != 0) return -1;
    uint32_t count = 0;
    if (!r.U32(8, count) || count == 0) return -1;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t position = 0;
        // An unreadable face offset ends the search, whereas a face that is itself damaged is
        // merely passed over.
        if (!r.U32(12 + 4ull * i, position)) return -1;
        if (IsMatchTTCFont(r, position, macRoman)) return int(std::min<uint32_t>(i, 0x7FFFFFFF));
    }
    return -1;
}

int GetFontIndexFromTTCFile(const std::string& path, const std::string& postScriptName) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return -1;
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    if (size < 0) return -1;
    const FontFileReader read = [&file](uint64_t offset, void* out, size_t length) {
        // A read that ran into the end leaves the stream's error flags set, and seekg would then
        // fail, so they are cleared before each seek.
        file.clear();
        file.seekg(std::streamoff(offset));
        file.read(static_cast<char*>(out), std::streamsize(length));
        return bool(file) && size_t(file.gcount()) == length;
    };
    return GetFontIndexFromTTC(read, uint64_t(size), postScriptName);
}

std::shared_ptr<FcFont> CreateFontFromQuickDrawName(const std::string& name, unsigned char, unsigned short face,
                                                    unsigned short size) {
    Fonts::FontFile found;
    // fontconfig answers nearly any name with its closest font, so success alone does not show
    // that the family exists.
    if (!Fonts::MatchFontFile(Query(name, face, std::string(), size), found) || !found.familyMatched) {
        // The family is unknown unless fontconfig's answer has it.
        return nullptr;
    }
    if (!found.path.empty()) return Make(found, size);
    Fonts::FontFile ui;
    // Asked with face 0, so the requested bold or italic is not carried over to the interface
    // font.
    if (!Fonts::MatchFontFile(Query("sans-serif", 0, std::string(), size), ui)) return nullptr;
    return Make(ui, size);
}

std::shared_ptr<IFont> FcFontServices::GetFont(const Quarn::unistring& name, unsigned char codeSet,
                                               unsigned short face, unsigned short size) const {
    // A name that fontconfig has wins without a check that its font covers the code set; the
    // language matters only once all names have failed.
    if (std::shared_ptr<FcFont> font = CreateFontFromQuickDrawName(ToUtf8(name), codeSet, face, size)) return font;
    std::vector<Quarn::unistring> substitutes;
    Quarn::DBFontEntry::GetSubstituteNames(name, substitutes);
    for (const Quarn::unistring& substitute : substitutes)
        if (std::shared_ptr<FcFont> font = CreateFontFromQuickDrawName(ToUtf8(substitute), codeSet, face, size))
            return font;
    // A font of the code set's language: with the face's traits if it covers the
    // language, else the plain one if it does.
    const std::string language = GetLanguage(codeSet);
    Fonts::FontFile styled, plain;
    if (Fonts::MatchFontFile(Query("sans-serif", face, language, size), styled) && styled.languageMatched)
        return Make(styled, size);
    if (Fonts::MatchFontFile(Query("sans-serif", 0, language, size), plain) && plain.languageMatched)
        return Make(plain, size);
    return nullptr;
}

std::string GetFontPathFromFontName(const char* name) {
    if (!name) return std::string();
    Fonts::FontFile found;
    Fonts::FontFileQuery query;
    query.family = name;
    // Unlike CreateFontFromQuickDrawName, this does not ask for familyMatched, so a font reached
    // through an alias or a substitution is accepted.
    if (!Fonts::MatchFontFile(query, found)) return std::string();
    return found.path;
}

void InstallChartFontServices() {
    static std::once_flag once;
    static FcFontServices services;
    // The configuration text is added once per process, but the install below runs on each call,
    // so services that were uninstalled can be put back.
    std::call_once(once, [] { Fonts::AddFontConfigText(kChartFontsConf); });
    FontServicesFactory::Install(&services);
}

}  // namespace QXChart
