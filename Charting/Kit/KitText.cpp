/*
 * Turns UTF-8 text into positioned glyphs and paints them with cairo, using an ordered list of
 * fonts where later ones supply characters the earlier ones lack. FontSet::Load opens the files
 * for HarfBuzz, Shape chooses a face per character and lays out runs, and TextLayout::Draw paints
 * them through FreeType faces opened on first use. A layout shares ownership of its set, because
 * its runs name faces by index. Shape rescales the set's fonts and reuses its buffer without a
 * lock, so calls on one set must not overlap.
 */
#include "Charting/Kit/KitText.h"

#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ot.h>
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "Charting/Kit/KitPaint.h"

namespace QXChart::Kit {

namespace {

// FreeType's library is shared by every chart; creating and freeing faces takes its lock.
std::mutex& LibraryMutex() {
    static std::mutex mutex;
    return mutex;
}

// Initialised once, on the first call; a failure is kept as null, which CairoFace tests before
// opening a face.
FT_Library Library() {
    static FT_Library library = [] {
        FT_Library l = nullptr;
        if (FT_Init_FreeType(&l) != 0) l = nullptr;
        return l;
    }();
    return library;
}

// Also serves as cairo's destroy callback. The mutex is not recursive, so no caller may hold it
// already.
void DoneFace(void* face) {
    std::lock_guard<std::mutex> lock(LibraryMutex());
    FT_Done_Face(static_cast<FT_Face>(face));
}

// Only the address counts: cairo uses it to identify the user data slot.
cairo_user_data_key_t kFaceKey;

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// True for characters that belong to the one before them, such as accents, joiners and variation
// selectors. Shape keeps these in the same face as their base.
bool IsAttaching(char32_t c) {
    const hb_unicode_general_category_t cat = hb_unicode_general_category(hb_unicode_funcs_get_default(), c);
    return cat == HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK || cat == HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK ||
           cat == HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK || cat == HB_UNICODE_GENERAL_CATEGORY_FORMAT ||
           (c >= 0xFE00 && c <= 0xFE0F);
}

}  // namespace

struct FontSet::Face {
    std::string path;
    unsigned index = 0;
    bool bold = false;
    hb_face_t* hbFace = nullptr;
    hb_font_t* hbFont = nullptr;
    mutable cairo_font_face_t* cairoFace = nullptr;  // made on first drawing
    mutable bool cairoTried = false;

    // This gives up only our reference to the cairo face. Cairo may hold others, so the FreeType
    // face is freed by DoneFace when the last one goes, not here.
    ~Face() {
        if (cairoFace) cairo_font_face_destroy(cairoFace);
        if (hbFont) hb_font_destroy(hbFont);
        if (hbFace) hb_face_destroy(hbFace);
    }

    cairo_font_face_t* CairoFace() const {
        if (cairoTried) return cairoFace;
        // Set before the attempt, so a file that fails to open is not tried again at each drawing.
        cairoTried = true;
        FT_Face ft = nullptr;
        {
            // The lock covers the library's creation and the opening of the face, and ends with
            // this block because DoneFace below takes it again.
            std::lock_guard<std::mutex> lock(LibraryMutex());
            if (!Library() || FT_New_Face(Library(), path.c_str(), FT_Long(index), &ft) != 0) return nullptr;
        }
        cairo_font_face_t* face = cairo_ft_font_face_create_for_ft_face(ft, 0);
        // Once the user data is attached, cairo owns ft. If that fails, no callback will run, so
        // ft is released by hand after the cairo face that uses it.
        if (cairo_font_face_status(face) != CAIRO_STATUS_SUCCESS ||
            cairo_font_face_set_user_data(face, &kFaceKey, ft, DoneFace) != CAIRO_STATUS_SUCCESS) {
            cairo_font_face_destroy(face);
            DoneFace(ft);
            return nullptr;
        }
        // Bold is synthesized in drawing only; Shape measures with the font's ordinary advances.
        if (bold) cairo_ft_font_face_set_synthesize(face, CAIRO_FT_SYNTHESIZE_BOLD);
        cairoFace = face;
        return cairoFace;
    }
};

// Never fails: malformed input becomes U+FFFD and decoding goes on.
std::u32string DecodeUtf8(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        int len = 0;
        char32_t c = 0, min = 0;
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            // min is the smallest code that needs this length; a smaller result is an overlong
            // form and is rejected below.
            len = 2, c = b & 0x1F, min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            len = 3, c = b & 0x0F, min = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            len = 4, c = b & 0x07, min = 0x10000;
        } else {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        int k = 1;
        for (; k < len && i + k < s.size(); ++k) {
            const unsigned char n = static_cast<unsigned char>(s[i + k]);
            if ((n & 0xC0) != 0x80) break;
            c = (c << 6) | (n & 0x3F);
        }
        // Skips only the bytes that fitted the sequence. For E2 82 41, k stops at 2, so one U+FFFD
        // is written and 41 is still read as "A".
        if (k < len || c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            out.push_back(0xFFFD);
            i += std::max(1, k);
            continue;
        }
        out.push_back(c);
        i += len;
    }
    return out;
}

// Reads entries separated by semicolons, each a path with an optional |index and then an optional
// " Bold": "a.ttc|1 Bold" is face 1 of a.ttc, emboldened. Entries that cannot be loaded are
// skipped, so the set may be empty but is not null. The order kept here is the order of preference
// in Shape.
std::shared_ptr<FontSet> FontSet::Load(std::string_view spec) {
    std::shared_ptr<FontSet> set(new FontSet);
    while (!spec.empty()) {
        const size_t semi = spec.find(';');
        std::string_view entry = Trim(spec.substr(0, semi));
        spec = semi == std::string_view::npos ? std::string_view() : spec.substr(semi + 1);
        bool bold = false;
        constexpr std::string_view kBold = " Bold";
        if (entry.size() > kBold.size() && entry.substr(entry.size() - kBold.size()) == kBold) {
            bold = true;
            entry = Trim(entry.substr(0, entry.size() - kBold.size()));
        }
        unsigned index = 0;
        if (const size_t bar = entry.rfind('|'); bar != std::string_view::npos) {
            std::string_view digits = entry.substr(bar + 1);
            // Anything but one to four digits after the bar leaves the bar as part of the path.
            bool ok = !digits.empty() && digits.size() <= 4;
            for (char d : digits) ok = ok && d >= '0' && d <= '9';
            if (ok) {
                for (char d : digits) index = index * 10 + unsigned(d - '0');
                entry = entry.substr(0, bar);
            }
        }
        if (entry.empty()) continue;
        auto face = std::make_unique<Face>();
        face->path.assign(entry);
        face->index = index;
        face->bold = bold;
        hb_blob_t* blob = hb_blob_create_from_file_or_fail(face->path.c_str());
        if (!blob) continue;
        if (index >= hb_face_count(blob)) {
            hb_blob_destroy(blob);
            continue;
        }
        face->hbFace = hb_face_create(blob, index);
        // The HarfBuzz face holds its own reference to the blob.
        hb_blob_destroy(blob);
        if (hb_face_get_glyph_count(face->hbFace) == 0) continue;
        face->hbFont = hb_font_create(face->hbFace);
        set->mFaces.push_back(std::move(face));
    }
    return set;
}

FontSet::~FontSet() {
    if (mBuffer) hb_buffer_destroy(mBuffer);
}

TextLayout FontSet::Shape(std::string_view utf8, double pixelSize) const {
    TextLayout layout;
    // Needs a set owned by a shared_ptr, as Load returns it.
    layout.mFonts = shared_from_this();
    layout.mSize = pixelSize;
    if (mFaces.empty() || !(pixelSize > 0) || !std::isfinite(pixelSize)) return layout;
    const std::u32string text = DecodeUtf8(utf8);
    // HarfBuzz works here in 64ths of a pixel: 12 pixels give a scale of 768, and results are
    // divided by 64.
    const int scale = int(std::lround(std::min(pixelSize, 4096.0) * 64));
    // Repeated on each call because one set serves all sizes. Finished layouts hold plain numbers
    // and do not change.
    for (const auto& face : mFaces) hb_font_set_scale(face->hbFont, scale, scale);
    // Metrics of the first face.
    hb_font_extents_t extents{};
    hb_font_get_h_extents(mFaces[0]->hbFont, &extents);
    layout.mAscent = extents.ascender / 64.0;
    // HarfBuzz gives the descender as negative below the baseline; mDescent is positive.
    layout.mDescent = -extents.descender / 64.0;
    layout.mCharFaces.resize(text.size(), 0);
    for (size_t i = 0; mFaces.size() > 1 && i < text.size(); ++i) {
        if (i > 0 && IsAttaching(text[i])) {
            layout.mCharFaces[i] = layout.mCharFaces[i - 1];
            continue;
        }
        hb_codepoint_t glyph = 0;
        // If no face has the character, it stays with face 0, which then shows its missing-glyph
        // sign.
        int chosen = 0;
        for (size_t f = 0; f < mFaces.size(); ++f) {
            if (hb_font_get_nominal_glyph(mFaces[f]->hbFont, text[i], &glyph)) {
                chosen = int(f);
                break;
            }
        }
        layout.mCharFaces[i] = chosen;
    }
    if (!mBuffer) mBuffer = hb_buffer_create();
    hb_buffer_t* buffer = mBuffer;
    double pen = 0;
    for (size_t start = 0; start < text.size();) {
        size_t end = start + 1;
        while (end < text.size() && layout.mCharFaces[end] == layout.mCharFaces[start]) ++end;
        const int faceIndex = layout.mCharFaces[start];
        hb_buffer_clear_contents(buffer);
        // The whole text is passed with the run's range, so shaping sees the neighbouring
        // characters as context, while glyphs are made for the run alone.
        hb_buffer_add_utf32(buffer, reinterpret_cast<const uint32_t*>(text.data()), int(text.size()),
                            unsigned(start), int(end - start));
        // Has to follow the adding of text, since script and direction are guessed from it,
        // separately for each run.
        hb_buffer_guess_segment_properties(buffer);
        hb_shape(mFaces[faceIndex]->hbFont, buffer, nullptr, 0);
        unsigned count = 0;
        const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
        const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &count);
        TextLayout::Run run{faceIndex, {}};
        run.glyphs.reserve(count);
        for (unsigned g = 0; g < count; ++g) {
            // x is measured from the start of the whole text, as pen carries on from run to run. y
            // changes sign because HarfBuzz counts upwards and cairo downwards.
            run.glyphs.push_back({info[g].codepoint, pen + pos[g].x_offset / 64.0, -pos[g].y_offset / 64.0});
            pen += pos[g].x_advance / 64.0;
        }
        layout.mRuns.push_back(std::move(run));
        start = end;
    }
    layout.mWidth = pen;
    return layout;
}

// x, y is the start of the baseline, not the top left corner.
void TextLayout::Draw(cairo_t* cr, double x, double y, int colour) const {
    if (!mFonts || mRuns.empty() || IsInvisible(colour)) return;
    cairo_save(cr);
    SetSourceColor(cr, colour);
    cairo_set_font_size(cr, mSize);
    std::vector<cairo_glyph_t> glyphs;
    for (const Run& run : mRuns) {
        cairo_font_face_t* face = mFonts->mFaces[size_t(run.face)]->CairoFace();
        // The other runs keep their places, since their positions do not depend on what was drawn.
        if (!face) continue;
        cairo_set_font_face(cr, face);
        glyphs.clear();
        for (const Glyph& g : run.glyphs) glyphs.push_back({g.index, x + g.x, y + g.y});
        cairo_show_glyphs(cr, glyphs.data(), int(glyphs.size()));
    }
    cairo_restore(cr);
}

}  // namespace QXChart::Kit
