#include "Mobile/QXClient-iPhone/Classes/Drawing/LayoutStyledText.h"

#include <pango/pangocairo.h>

#include <unicode/locid.h>
#include <unicode/ubidi.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "Platform/Fonts/FontMatch.h"
#include "DBEngine/Schema/DBFontCatalog.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Values/DBData.h"
#include "Support/Runtime/Mutex.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextStyle.h"
#include "Support/Text/Unicode.h"

namespace Quarn {

namespace {

unistring FromUtf8(const char* text) {
    unistring out;
    out.ConvertFromPlatformString(text);
    return out;
}

// The Japanese family names of the two Hiragino faces and their English names.
const unistring kHiraMin = FromUtf8("\u30D2\u30E9\u30AE\u30CE\u660E\u671D");
const unistring kHiraKaku = FromUtf8("\u30D2\u30E9\u30AE\u30CE\u89D2\u30B4");
const unistring kHiraMinUS = FromUtf8("Hiragino Mincho");
const unistring kHiraKakuUS = FromUtf8("Hiragino Kaku Gothic");
// The face the Hiragino names are drawn with here.
constexpr const char* kHiraginoStandIn = "WenQuanYi Micro Hei";

std::map<unistring, std::string>& FontMapping() {
    static auto* mapping = new std::map<unistring, std::string>;  // lives for the process
    return *mapping;
}

Mutex& FontMappingMutex() {
    static auto* mutex = new Mutex;
    return *mutex;
}

}  // namespace

const std::string& GetFontFamilyName(const unistring& name) {
    MutexHolder hold(FontMappingMutex());
    std::map<unistring, std::string>& mapping = FontMapping();
    if (auto found = mapping.find(name); found != mapping.end()) return found->second;
    unistring n = name;
    if (name.length() > 5) {
        const unistring head = name.substr(0, 6), rest = name.substr(6);
        if (head == kHiraMin)
            n = kHiraMinUS, n += rest;
        else if (head == kHiraKaku)
            n = kHiraKakuUS, n += rest;
    }
    const std::string asked = n.ConvertToPlatformString();
    const std::string family =
        Platform::Fonts::BestFamily(asked.rfind("Hiragino", 0) == 0 ? std::string(kHiraginoStandIn) : asked);
    return mapping.emplace(name, family).first->second;
}

void FontCacheInitializer::initializeCache() {
    for (const char* name : {"Times", "Lucida Sans", "Lucida Grande"}) (void)GetFontFamilyName(FromUtf8(name));
}

// ---- layout through pango ----

namespace {

// The families of the fonts met through font catalogs while a FontNameScope lives on the
// thread, by catalog and font number: a list view asks the catalog for the same few names
// on every record. Forgotten when the outermost scope ends, so a font renamed or a catalog
// gone between two draws is read afresh.
struct KeptFontNames {
    int depth = 0;
    std::map<std::pair<const DBFontCatalog*, uint16_t>, std::string> names;
};

KeptFontNames& ThreadFontNames() {
    thread_local KeptFontNames kept;
    return kept;
}

std::string FamilyOf(DBFontCatalog& catalog, uint16_t font) {
    KeptFontNames& kept = ThreadFontNames();
    if (kept.depth > 0) {
        if (auto found = kept.names.find({&catalog, font}); found != kept.names.end()) return found->second;
    }
    DBFontEntry entry(catalog, font);
    std::string family = GetFontFamilyName(entry.GetName());
    if (kept.depth > 0) kept.names.emplace(std::make_pair(&catalog, font), family);
    return family;
}

}  // namespace

FontNameScope::FontNameScope() { ++ThreadFontNames().depth; }

FontNameScope::~FontNameScope() {
    KeptFontNames& kept = ThreadFontNames();
    if (--kept.depth <= 0) {
        kept.depth = 0;
        kept.names.clear();
    }
}

namespace {

// One font map per thread, with a context for each base direction and fixed font options,
// so that measuring, tiles at any scale and printing break lines alike. Layouts take their
// paragraph's direction from the context, never guessing it themselves, so that left and
// right alignment stay where they say.
PangoContext* ThreadContext(PangoDirection direction = PANGO_DIRECTION_LTR) {
    struct Holder {
        PangoFontMap* map = pango_cairo_font_map_new();
        PangoContext* ltr = Make(PANGO_DIRECTION_LTR);
        PangoContext* rtl = Make(PANGO_DIRECTION_RTL);
        PangoContext* Make(PangoDirection direction) {
            PangoContext* context = pango_font_map_create_context(map);
            pango_context_set_base_dir(context, direction);
            pango_cairo_context_set_resolution(context, 72);
            cairo_font_options_t* options = cairo_font_options_create();
            cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
            cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
            cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
            pango_cairo_context_set_font_options(context, options);
            cairo_font_options_destroy(options);
            return context;
        }
        ~Holder() {
            g_object_unref(ltr);
            g_object_unref(rtl);
            g_object_unref(map);
        }
    };
    thread_local Holder holder;
    return direction == PANGO_DIRECTION_RTL ? holder.rtl : holder.ltr;
}

// Ascent, descent and leading of a font, in points.
struct Metrics {
    double ascent = 0, descent = 0, leading = 0;
};

// A style's font description, and its metrics once asked for, kept per thread by family,
// size and the face bits that choose the font: a list view asks for the same few styles
// thousands of times, and metrics cost a shaping pass of pango's sample text.
struct FontEntry {
    PangoFontDescription* desc = nullptr;
    bool measured = false;
    Metrics metrics;
};

class FontCache {
public:
    ~FontCache() { Clear(); }
    FontEntry& Get(const CharacterStyle& style, DBFontCatalog* catalog) {
        std::string family = catalog ? FamilyOf(*catalog, uint16_t(style.mFont)) : std::string("sans-serif");
        const int size = style.mSize > 0 ? style.mSize : 12;
        const uint32_t face = uint32_t(style.mFace) & (0x100 | 0x200 | 0x2000 | 0x4000);
        Key key{std::move(family), size, face};
        if (auto found = mEntries.find(key); found != mEntries.end()) return found->second;
        if (mEntries.size() >= kMaxEntries) Clear();  // a bound, for documents of many styles
        PangoFontDescription* desc = pango_font_description_new();
        pango_font_description_set_family(desc, key.family.c_str());
        pango_font_description_set_absolute_size(desc, double(size) * PANGO_SCALE);
        if (face & 0x100) pango_font_description_set_weight(desc, PANGO_WEIGHT_BOLD);
        if (face & 0x200) pango_font_description_set_style(desc, PANGO_STYLE_ITALIC);
        if (face & 0x2000) pango_font_description_set_stretch(desc, PANGO_STRETCH_CONDENSED);
        else if (face & 0x4000) pango_font_description_set_stretch(desc, PANGO_STRETCH_EXPANDED);
        FontEntry& entry = mEntries[std::move(key)];
        entry.desc = desc;
        return entry;
    }

private:
    struct Key {
        std::string family;
        int size;
        uint32_t face;
        bool operator<(const Key& o) const {
            if (size != o.size) return size < o.size;
            if (face != o.face) return face < o.face;
            return family < o.family;
        }
    };
    static constexpr size_t kMaxEntries = 256;
    void Clear() {
        for (auto& [key, entry] : mEntries) pango_font_description_free(entry.desc);
        mEntries.clear();
    }
    std::map<Key, FontEntry> mEntries;
};

FontCache& ThreadFonts() {
    thread_local FontCache cache;
    return cache;
}

// The style's font description, owned by this thread's cache.
const PangoFontDescription* FontOf(const CharacterStyle& style, DBFontCatalog* catalog) {
    return ThreadFonts().Get(style, catalog).desc;
}

Metrics MetricsOf(const CharacterStyle& style, DBFontCatalog* catalog) {
    FontEntry& entry = ThreadFonts().Get(style, catalog);
    if (entry.measured) return entry.metrics;
    PangoFontMetrics* metrics = pango_context_get_metrics(ThreadContext(), entry.desc, nullptr);
    Metrics& out = entry.metrics;
    out.ascent = double(pango_font_metrics_get_ascent(metrics)) / PANGO_SCALE;
    out.descent = double(pango_font_metrics_get_descent(metrics)) / PANGO_SCALE;
    out.leading = std::max(0.0, double(pango_font_metrics_get_height(metrics)) / PANGO_SCALE - out.ascent - out.descent);
    pango_font_metrics_unref(metrics);
    entry.measured = true;
    return out;
}

double ConvertSpacingUnits(int32_t units, double value, double lineHeight) {
    switch (units) {
    case 0: return value * lineHeight;
    case 2: return value * 28.35;
    case 3: return value * 72;
    default: return value;
    }
}

bool IsParagraphBreak(unsigned short unit) { return unit == '\r' || unit == '\n' || unit == 0x2029; }

// Appends the UTF-8 of units [from, to) to out, looking up to end for what follows. A space
// carrying combining marks becomes a no-break space, the base Unicode gives isolated marks:
// pango's line breaking can fail an assertion (and abort) on a breakable space with marks
// between items of different fonts in a right-to-left paragraph.
void AppendUtf8(const unsigned short* units, size_t from, size_t to, size_t end, std::string& out) {
    for (size_t i = from; i < to; ++i) {
        uint32_t c = units[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < to && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
        else if (c >= 0xD800 && c < 0xE000)
            c = 0xFFFD;
        else if (c == ' ' && i + 1 < end && (U_GET_GC_MASK(units[i + 1]) & (U_GC_MN_MASK | U_GC_ME_MASK)))
            c = 0xA0;
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6)), out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12)), out += char(0x80 | ((c >> 6) & 0x3F)), out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18)), out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F)), out += char(0x80 | (c & 0x3F));
        }
    }
}

// One paragraph laid out, with the space around it and its logical extents (pango units),
// taken once it is laid out.
struct Paragraph {
    PangoLayout* layout = nullptr;
    double x = 0, before = 0, after = 0;
    PangoRectangle logical{};
};

struct Block {
    std::vector<Paragraph> paragraphs;
    ~Block() {
        for (Paragraph& p : paragraphs) g_object_unref(p.layout);
    }
    double Height() const {
        double h = 0;
        for (const Paragraph& p : paragraphs) h += p.before + double(p.logical.height) / PANGO_SCALE + p.after;
        return h;
    }
    double Width() const {
        double w = 0;
        for (const Paragraph& p : paragraphs)
            w = std::max(w, p.x + (double(p.logical.x) + double(p.logical.width)) / PANGO_SCALE);
        return w;
    }
};

// A word broken because it is wider than the frame keeps its characters as they are: pango
// would add a hyphen the value does not hold. Added to what the layout's attributes hold.
void KeepBrokenWordsWhole(PangoLayout* layout) {
    PangoAttrList* attrs = pango_layout_get_attributes(layout);
    attrs = attrs ? pango_attr_list_copy(attrs) : pango_attr_list_new();
    pango_attr_list_insert(attrs, pango_attr_insert_hyphens_new(FALSE));
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
}

// Whether a line of the laid-out paragraph starts inside a word, where pango would add a
// hyphen: lines that start after a space or tab are laid out the same either way, so the
// paragraph need not be laid out again.
bool BreaksInsideAWord(PangoLayout* layout, const std::string& utf8) {
    if (pango_layout_get_line_count(layout) <= 1) return false;
    for (GSList* l = pango_layout_get_lines_readonly(layout); l; l = l->next) {
        const int start = static_cast<PangoLayoutLine*>(l->data)->start_index;
        if (start <= 0) continue;
        const char before = size_t(start) <= utf8.size() ? utf8[size_t(start) - 1] : 0;
        if (before != ' ' && before != '\t') return true;
    }
    return false;
}

// A stored length in points as drawing can use it: stored styles are outside bytes, and a
// NaN or an enormous value would put cairo in a lasting error or overflow pango's units.
double Points(double v) { return std::isfinite(v) ? std::clamp(v, -1e5, 1e5) : 0.0; }

void ApplyParagraphStyle(Paragraph& out, const ParagraphStyle& para, double frameWidth, double lineHeight,
                         uint32_t flags, double& width) {
    PangoLayout* layout = out.layout;
    switch (para.mJustification) {
    case 1: pango_layout_set_alignment(layout, PANGO_ALIGN_LEFT); break;
    case 2: pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER); break;
    case 3: pango_layout_set_alignment(layout, PANGO_ALIGN_RIGHT); break;
    case 4: pango_layout_set_justify(layout, TRUE); break;  // the last line stays natural
    default: break;
    }
    out.x = Points(para.mLeftMargin.mValue);
    pango_layout_set_indent(layout, int(Points(para.mIndent.mValue) * PANGO_SCALE));
    const double right = Points(para.mRightMargin.mValue);
    const double tail = right != 0 ? frameWidth - right : frameWidth;
    width = std::max(0.0, tail - out.x);
    PangoTabArray* tabs = pango_tab_array_new(int(para.mTabs.size()), FALSE);
    double last = 0;
    for (size_t i = 0; i < para.mTabs.size(); ++i) {
        const ParagraphStyle::TabInfo& tab = para.mTabs[i];
        PangoTabAlign align = PANGO_TAB_LEFT;
        if (tab.mKind == 2) align = PANGO_TAB_CENTER;
        else if (tab.mKind == 3) align = PANGO_TAB_RIGHT;
        else if (tab.mKind == 4) align = PANGO_TAB_DECIMAL;
        const double position = std::max(0.0, Points(tab.mPosition.mValue));  // pango takes no stop left of 0
        last = std::max(last, position);
        pango_tab_array_set_tab(tabs, int(i), align, int(position * PANGO_SCALE));
    }
    // Then a left stop every 28 points across the frame.
    int index = int(para.mTabs.size());
    for (double at = (std::floor(last / 28) + 1) * 28; at < std::min(frameWidth, 1e5) + 28; at += 28)
        pango_tab_array_set_tab(tabs, index++, PANGO_TAB_LEFT, int(at * PANGO_SCALE));
    if (index > 0) pango_layout_set_tabs(layout, tabs);
    pango_tab_array_free(tabs);
    if (para.mSpaceLeadingUnits == 0) {
        // A factor beyond 100 lines is no leading a file means.
        const double factor = std::isfinite(para.mSpaceLeading.mValue) ? std::clamp(para.mSpaceLeading.mValue, 0.0f, 100.0f) : 1.0;
        if (factor != 1) pango_layout_set_line_spacing(layout, float(factor));
    } else {
        const double pitch =
            std::max(0.0, Points(ConvertSpacingUnits(para.mSpaceLeadingUnits, para.mSpaceLeading.mValue, lineHeight)));
        PangoAttrList* attrs = pango_attr_list_copy(pango_layout_get_attributes(layout));
        if (!attrs) attrs = pango_attr_list_new();
        pango_attr_list_insert(attrs, pango_attr_line_height_new_absolute(int(pitch * PANGO_SCALE)));
        pango_layout_set_attributes(layout, attrs);
        pango_attr_list_unref(attrs);
    }
    out.before = Points(ConvertSpacingUnits(para.mSpaceBeforeUnits, para.mSpaceBefore.mValue, lineHeight));
    out.after = Points(ConvertSpacingUnits(para.mSpaceAfterUnits, para.mSpaceAfter.mValue, lineHeight));
    (void)flags;
}

// The style in effect at a position: the text's default where it has no runs.
void GetStyleAt(const Text& text, ParagraphStyle& out, size_t position) {
    if (text.GetParagraphStyleBuffer().GetRunCount() == 0) out = text.GetDefaultParagraphStyle();
    else text.GetStyle(out, position);
}

void GetStyleAt(const Text& text, CharacterStyle& out, size_t position) {
    if (text.GetCharacterStyleBuffer().GetRunCount() == 0) out = text.GetDefaultCharacterStyle();
    else text.GetStyle(out, position);
}

const ParagraphStyle& DefaultParagraphStyle() {
    static const ParagraphStyle style;  // made once, thread-safe
    return style;
}

// The point size of the text's last run, the room below the rectangle a last line may
// take and still be drawn.
double LastPointSize(const Text& text) {
    if (text.GetLength() == 0) return 12;
    CharacterStyle style;
    GetStyleAt(text, style, text.GetLength() - 1);
    return style.mSize > 0 ? style.mSize : 12;
}

// Lays out the value's text at that width, one layout per paragraph; with a limit,
// paragraphs starting below it are left out.
void CreateBlock(const DBData& value, double frameWidth, uint32_t flags, double limit, Block& block) {
    const Text& text = value.GetAsText();
    const size_t n = text.GetLength();
    if (n == 0) return;
    const unsigned short* units = text.GetTextBuffer().GetPointer(0, n);
    if (!units) return;
    const DBFileUser* user = value.GetFileUser();
    DBFontCatalog* catalog = user ? user->GetFontCatalog() : nullptr;
    const int localeType = int(value.GetLocale().GetType());
    double top = 0;
    size_t start = 0;
    while (start < n && top <= limit) {
        size_t end = start;
        while (end < n && !IsParagraphBreak(units[end])) ++end;
        // Drawing lays out at most 65,536 units of one paragraph; measuring stays whole.
        const size_t laidEnd = limit < 1e30 ? std::min(end, start + 65536) : end;
        ParagraphStyle para;
        GetStyleAt(text, para, start);
        std::string utf8;
        PangoAttrList* attrs = pango_attr_list_new();
        CharacterStyle firstStyle;
        bool first = true;
        // A paragraph of one run in one font and no colour or underline takes its font as
        // the layout's own, without attributes, which pango lays out quicker.
        int runs = 0;
        bool decorated = false;
        // Runs end at the next character-style run start or the paragraph's end; each
        // converted run's attributes cover its real (possibly longer) converted range.
        for (size_t p = start; p < laidEnd;) {
            size_t next = text.GetCharacterStyleBuffer().GetNextRunStart(uint32_t(p));
            if (next == StyleBuffer<CharacterStyle>::kNoPosition || next > laidEnd || next <= p) next = laidEnd;
            CharacterStyle style;
            GetStyleAt(text, style, p);
            const size_t byteStart = utf8.size();
            if (const int direction = style.GetCaseDirection(); direction != -1) {
                unistring converted;
                if (direction == Unicode::kUpperCase) {
                    // Full upper-casing, which may lengthen the run (ß becomes SS).
                    icu::UnicodeString upper(reinterpret_cast<const UChar*>(units + p), int32_t(next - p));
                    upper.toUpper(icu::Locale::getRoot());
                    converted.assign(reinterpret_cast<const unsigned short*>(upper.getBuffer()),
                                     size_t(upper.length()));
                } else {
                    Unicode::FoldCase(converted, unistring(units + p, next - p), Unicode::CaseDirection(direction),
                                      localeType);
                }
                AppendUtf8(converted.c_str(), 0, converted.length(), converted.length(), utf8);
            } else {
                AppendUtf8(units, p, next, laidEnd, utf8);
            }
            const guint byteEnd = guint(utf8.size());
            auto add = [&](PangoAttribute* a) {
                a->start_index = guint(byteStart);
                a->end_index = byteEnd;
                pango_attr_list_insert(attrs, a);
            };
            add(pango_attr_font_desc_new(FontOf(style, catalog)));
            ++runs;
            if ((style.mColor.mPixel >> 8) != 0) {
                decorated = true;
                add(pango_attr_foreground_new(guint16(style.mColor.GetRedAsFloat() * 65535),
                                              guint16(style.mColor.GetGreenAsFloat() * 65535),
                                              guint16(style.mColor.GetBlueAsFloat() * 65535)));
            }
            if (style.mFace & (0x40 | 0x80 | 0x400)) {
                decorated = true;
                add(pango_attr_underline_new((style.mFace & 0x80) ? PANGO_UNDERLINE_DOUBLE : PANGO_UNDERLINE_SINGLE));
            }
            if (first) {
                firstStyle = style;
                first = false;
            }
            p = next;
        }
        // The base direction: the paragraph's own when its settings apply and name one,
        // else that of its first strong character.
        const bool styled = !(flags & kTextFlagPlain) && !(para == DefaultParagraphStyle());
        PangoDirection direction =
            ubidi_getBaseDirection(reinterpret_cast<const UChar*>(units + start), int32_t(laidEnd - start)) == UBIDI_RTL
                ? PANGO_DIRECTION_RTL
                : PANGO_DIRECTION_LTR;
        if (styled && para.mDirection == 1) direction = PANGO_DIRECTION_LTR;
        else if (styled && para.mDirection == 2) direction = PANGO_DIRECTION_RTL;
        Paragraph out;
        out.layout = pango_layout_new(ThreadContext(direction));
        pango_layout_set_auto_dir(out.layout, FALSE);
        // Natural alignment: the side the paragraph starts on.
        pango_layout_set_alignment(out.layout, direction == PANGO_DIRECTION_RTL ? PANGO_ALIGN_RIGHT : PANGO_ALIGN_LEFT);
        pango_layout_set_text(out.layout, utf8.c_str(), int(utf8.size()));
        // Without attributes, a word is broken only on a second line: the hyphens are kept
        // out once one comes.
        const bool bare = runs == 1 && !decorated;
        if (bare) {
            pango_layout_set_font_description(out.layout, FontOf(firstStyle, catalog));
        } else {
            pango_attr_list_insert(attrs, pango_attr_insert_hyphens_new(FALSE));
            pango_layout_set_attributes(out.layout, attrs);
        }
        pango_attr_list_unref(attrs);
        if (first) {  // an empty paragraph takes the height of the style at its start
            CharacterStyle style;
            GetStyleAt(text, style, start);
            pango_layout_set_font_description(out.layout, FontOf(style, catalog));
        }
        double width = frameWidth;
        if (styled) {
            // The first run's line height, which only paragraph spacing needs: font metrics
            // cost as much as the layout, so plain text and measuring do without them.
            double lineHeight = 12;
            if (!first) {
                const Metrics m = MetricsOf(firstStyle, catalog);
                lineHeight = m.ascent + m.descent + m.leading + 2.5;
            }
            ApplyParagraphStyle(out, para, frameWidth, lineHeight, flags, width);
        }
        // No width (negative, or not a number) lays the paragraph out on one line.
        pango_layout_set_width(out.layout,
                               std::isfinite(width) && width >= 0 ? int(std::min(width, 1e6) * PANGO_SCALE) : -1);
        pango_layout_set_wrap(out.layout, PANGO_WRAP_WORD_CHAR);
        if (flags & kTextFlagTruncate) {
            pango_layout_set_ellipsize(out.layout, PANGO_ELLIPSIZE_END);
            pango_layout_set_height(out.layout, -1);
            // Cut to one line, a paragraph may break inside a word before the ellipsis.
            if (bare) KeepBrokenWordsWhole(out.layout);
        } else if (bare && BreaksInsideAWord(out.layout, utf8)) {
            KeepBrokenWordsWhole(out.layout);
        }
        pango_layout_get_extents(out.layout, nullptr, &out.logical);
        block.paragraphs.push_back(out);
        top += out.before + double(out.logical.height) / PANGO_SCALE + out.after;
        if (end < n && units[end] == '\r' && end + 1 < n && units[end + 1] == '\n') ++end;
        start = end + 1;
    }
}

}  // namespace

void DrawTextImplementation(cairo_t* context, const CoordRect& rect, const DBData& value, uint32_t flags,
                            Coord* width) {
    const double w = rect.Width().mValue, h = rect.Height().mValue;
    if (!std::isfinite(w) || !std::isfinite(h) || !std::isfinite(rect.Left().mValue) || !std::isfinite(rect.Top().mValue))
        return;
    // Lines are drawn while their bottom lies within the rectangle's height and one more
    // last-run point size, so that a last line that fits only partly still shows, clipped.
    const double limit = h + LastPointSize(value.GetAsText());
    Block block;
    CreateBlock(value, w, flags, (flags & (kTextFlagCentre | kTextFlagBottom)) || width ? 1e30 : limit, block);
    if (block.paragraphs.empty()) {
        if (width) *width = 0;
        return;
    }
    cairo_save(context);
    cairo_rectangle(context, rect.Left().mValue, rect.Top().mValue, w, h);
    cairo_clip(context);
    double y = rect.Top().mValue;
    if ((flags & (kTextFlagCentre | kTextFlagBottom)) || width) {
        const double height = std::ceil(block.Height());
        if ((flags & (kTextFlagCentre | kTextFlagBottom)) && height < h)
            y += (h - height) * ((flags & kTextFlagCentre) ? 0.5 : 1.0);
        if (width) *width = Coord(float(std::ceil(block.Width())));
    }
    cairo_set_source_rgb(context, 0, 0, 0);
    const double left = rect.Left().mValue;
    double top = 0;  // from the block's top
    for (const Paragraph& p : block.paragraphs) {
        top += p.before;
        PangoLayoutIter* iter = pango_layout_get_iter(p.layout);
        bool fits = true;
        do {
            PangoRectangle logical;
            pango_layout_iter_get_line_extents(iter, nullptr, &logical);
            if (top + (double(logical.y) + double(logical.height)) / PANGO_SCALE > limit) {
                fits = false;
                break;
            }
            cairo_move_to(context, left + p.x + double(logical.x) / PANGO_SCALE,
                          y + top + double(pango_layout_iter_get_baseline(iter)) / PANGO_SCALE);
            pango_cairo_show_layout_line(context, pango_layout_iter_get_line_readonly(iter));
        } while (pango_layout_iter_next_line(iter));
        pango_layout_iter_free(iter);
        if (!fits) break;
        top += double(p.logical.height) / PANGO_SCALE + p.after;
    }
    cairo_restore(context);
}

CoordSize MeasureTextImplementation(cairo_t*, const DBData& value, Coord width) {
    Block block;
    CreateBlock(value, width.mValue, kTextFlagPlain, 1e30, block);
    if (block.paragraphs.empty()) return CoordSize(0, 0);
    return CoordSize(float(std::ceil(block.Width())), float(std::ceil(block.Height())));
}

void FontHeightImplementation(cairo_t*, const CharacterStyle& style, DBFontCatalog* catalog, Coord& ascent,
                              Coord& lineHeight) {
    const Metrics m = MetricsOf(style, catalog);
    ascent = float(std::ceil(m.ascent));
    lineHeight = float(std::ceil(m.ascent + m.descent + m.leading + 2.5));
}

}  // namespace Quarn
