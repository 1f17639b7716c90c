/*
 * Renders bar, line, spline, area and pie charts with cairo into a PNG held in memory, and builds
 * the HTML image map that goes with it. Setters record data and style; the first request for the
 * image or the map runs Render, which lays the chart out, paints the background, lets the chart
 * kind draw itself, then adds titles, legend and free lines. While drawing, the chart kinds also
 * record hot spots, so the map can be written only after a render. That render happens once per
 * chart, and settings made after it do not reach the image. Colours travel as ints that may be
 * plain values, palette references or pattern references, and most are resolved at drawing time.
 */
#include "Charting/Kit/Kit.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>

#include "Charting/Kit/KitPaint.h"
#include "Charting/Kit/KitText.h"

namespace QXChart::Kit {

namespace {

constexpr double kPi = 3.14159265358979323846;
// 16777216, small enough that a position plus a size (at most 33554432) is far from overflowing an
// int.
constexpr int kMaxCoordinate = 1 << 24;

// A measured length in whole pixels, rounded up and bounded like positions.
int Pixels(double v) {
    // Casting NaN or an infinity to int is undefined, so both become 0 first.
    if (!std::isfinite(v)) return 0;
    // Rounds towards positive infinity: 12.1 gives 13, but -12.9 gives -12. addTitle relies on
    // this by negating the result to round down.
    return int(std::clamp(std::ceil(v), -double(kMaxCoordinate), double(kMaxCoordinate)));
}

// The default palette: background, lines, text, five spare entries, then data colours.
const int kDefaultPalette[] = {
    0xFFFFFF, 0x000000, 0x000000, 0x808080, 0x808080, 0x808080, 0x808080, 0x808080,
    0xFF3333, 0x33FF33, 0x6666FF, 0xFFFF00, 0xFF66FF, 0x99FFFF, 0xFFCC33, 0xCCCCCC,
    0xCC9999, 0x339966, 0x999933, 0xCC9933, 0x3399CC, 0x9966CC, 0x66CC66, 0xCC6666,
};

// Scales the three low bytes by 1 - f and keeps the top byte, so a colour's transparency survives.
// Darken(0x6666FF, 0.15) turns 102 into 86 and 255 into 216, which is 0x5656D8. f has to lie
// between 0 and 1, or a channel would spill into its neighbour.
int Darken(int c, double f) {
    // Unsigned, so that a colour with its top bit set shifts without dragging the sign along.
    const unsigned u = unsigned(c);
    auto ch = [&](int shift) { return unsigned(((u >> shift) & 0xFF) * (1 - f)) << shift; };
    return int((u & 0xFF000000u) | ch(16) | ch(8) | ch(0));
}

// Appends to out without clearing it, so callers can build a longer string piece by piece. Both
// kinds of quote are replaced, so the text can stand in an attribute quoted either way; bytes of
// multi-byte characters pass through unchanged.
void HtmlEscape(const std::string& in, std::string& out) {
    for (char c : in) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
}

// Rounds a raw step up to 1, 2, 5 or 10 times a power of ten, so that axis labels are round
// numbers. For 37 the power is 10; 10 and 20 are too small, so the result is 50. For 0.03 it is
// 0.05.
double NiceStep(double raw) {
    // Zero, negative, NaN and infinite input give 1, because layout divides by the result. The
    // negated comparison is what catches NaN.
    if (!(raw > 0) || !std::isfinite(raw)) return 1;
    const double p = std::pow(10.0, std::floor(std::log10(raw)));
    // The tiny slack lets a raw step that rounding pushed just above a round value keep that value
    // instead of jumping to the next one.
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * p >= raw * (1 - 1e-12)) return m * p;
    return 10 * p;
}

// Adds a closed outline to the context without painting it. The radii run clockwise from the top
// left corner, the order in which setRoundedCorners stores them. A radius of 0 collapses its arc
// to the corner point, so plain rectangles take the same route.
void RoundedRect(cairo_t* cr, double x, double y, double w, double h, const int r[4]) {
    // No radius may exceed half the shorter side, or neighbouring arcs would cross: a box of 10 by
    // 40 with radius 8 is drawn with radius 5.
    const double lim = std::min(w, h) / 2;
    const double tl = std::min<double>(r[0], lim), tr = std::min<double>(r[1], lim);
    const double br = std::min<double>(r[2], lim), bl = std::min<double>(r[3], lim);
    // Without a new sub-path, cairo would join the first arc to whatever point was current before.
    // Between the arcs that same joining is wanted: it draws the straight sides.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - tr, y + tr, tr, -kPi / 2, 0);
    cairo_arc(cr, x + w - br, y + h - br, br, 0, kPi / 2);
    cairo_arc(cr, x + bl, y + h - bl, bl, kPi / 2, kPi);
    cairo_arc(cr, x + tl, y + tl, tl, kPi, 3 * kPi / 2);
    cairo_close_path(cr);
}

std::string FirstFont(const std::string& font) { return font; }

}  // namespace

// ---- boxes and axes ----

void Box::setPos(int x, int y) {
    mX = std::clamp(x, -kMaxCoordinate, kMaxCoordinate);
    mY = std::clamp(y, -kMaxCoordinate, kMaxCoordinate);
}

// A negative size becomes 0, and DrawBox leaves out a box with a side of 0.
void Box::setSize(int w, int h) {
    mW = std::clamp(w, 0, kMaxCoordinate);
    mH = std::clamp(h, 0, kMaxCoordinate);
}

// A negative radius means "take it from another corner": the second and third copy the first, the
// fourth copies the second. (10, 0, -1, -1) gives 10, 0, 10, 0, so opposite corners match. The
// second must be settled before the fourth reads it.
void Box::setRoundedCorners(int r1, int r2, int r3, int r4) {
    mRadius[0] = std::max(0, r1);
    mRadius[1] = r2 < 0 ? mRadius[0] : r2;
    mRadius[2] = r3 < 0 ? mRadius[0] : r3;
    mRadius[3] = r4 < 0 ? mRadius[1] : r4;
}

// A std::string cannot be built from null, so a null font is kept as the empty spec.
void TextBox::setFontStyle(const char* font, int) { mFont = font ? font : ""; }

// Replaces the former labels. A null entry becomes an empty label rather than being dropped, so
// the labels after it stay with their categories; Draw leaves the empty one blank.
void Axis::setLabels(StringArray labels) {
    mLabels.clear();
    for (int i = 0; labels.data && i < labels.len; ++i) mLabels.emplace_back(labels.data[i] ? labels.data[i] : "");
}

// The returned box is the axis's own member, so further changes through the pointer style the axis
// directly, and the pointer is good only as long as the axis.
TextBox* Axis::setLabelStyle(const char* font, double size, int colour, double angle) {
    mLabelStyle.setFontStyle(font);
    mLabelStyle.mSize = size;
    mLabelStyle.mColour = colour;
    mLabelStyle.mAngle = angle;
    return &mLabelStyle;
}

TextBox* Axis::setTitle(const char* text, const char* font, double size, int colour) {
    mTitle.setText(text);
    mTitle.setFontStyle(font);
    mTitle.mSize = size;
    mTitle.mColour = colour;
    return &mTitle;
}

// For title, -1 keeps the present colour; for tick, -1 means the same colour as the line.
void Axis::setColors(int line, int label, int title, int tick) {
    mLineColour = line;
    mLabelStyle.mColour = label;
    if (title != -1) mTitle.mColour = title;
    mTickColour = tick == -1 ? line : tick;
}

// Limits that are equal or not finite are ignored as a whole, leaving the former scale in force.
void Axis::setLinearScale(double lower, double upper, double tick, double) {
    if (!std::isfinite(lower) || !std::isfinite(upper) || lower == upper) return;
    mFixed = true;
    // The limits may come in either order: (100, 0) gives a scale from 0 to 100.
    mLower = std::min(lower, upper), mUpper = std::max(lower, upper);
    // A step of 0 stands for "not given"; layout then works one out from the length of the axis.
    mStep = std::isfinite(tick) && tick > 0 ? tick : 0;
}

// Only the automatic scale's settings: a fixed scale set before stays.
void Axis::setAutoScale(double top, double bottom, double zeroAffinity) {
    // Both extents are shares of the data range. A value that is not finite falls back to 0.1, and
    // the upper bound of 10 keeps the sums in layout moderate.
    mTopExt = std::isfinite(top) ? std::clamp(top, 0.0, 10.0) : 0.1;
    mBottomExt = std::isfinite(bottom) ? std::clamp(bottom, 0.0, 10.0) : 0.1;
    mZeroAffinity = zeroAffinity;
}

// Copies the values, so the caller's array may go away afterwards. Whether a name was given is
// stored apart from its text: a set with a null name stays out of the legend, one with an empty
// name gets an entry without text.
void Layer::addDataSet(DoubleArray values, int colour, const char* name) {
    DataSet set{{}, colour, name ? name : "", name != nullptr};
    // With no values the set is still added, and it still uses up an automatic colour if it has
    // none of its own.
    if (values.data && values.len > 0) set.values.assign(values.data, values.data + values.len);
    mSets.push_back(std::move(set));
}

// ---- text ----

TTFText::~TTFText() = default;
// Rounded up, so a box of this size covers the whole text; getExactWidth gives the unrounded
// measure. Without a layout all three return 0.
int TTFText::getWidth() const { return mLayout ? Pixels(mLayout->Width()) : 0; }
int TTFText::getHeight() const { return mLayout ? Pixels(mLayout->Height()) : 0; }
double TTFText::getExactWidth() const { return mLayout ? mLayout->Width() : 0; }

DrawArea::DrawArea() = default;
DrawArea::~DrawArea() = default;

// Loads a font set on first use and hands out the shared one after that. The spec text itself is
// the key, so two spellings of one font list are loaded separately.
std::shared_ptr<FontSet> DrawArea::Fonts(const std::string& spec) {
    auto it = mFonts.find(spec);
    if (it != mFonts.end()) return it->second;
    std::shared_ptr<FontSet> set = FontSet::Load(spec);
    mFonts.emplace(spec, set);
    return set;
}

// The drawing area owns the text it returns. The list holds pointers, so texts handed out earlier
// stay where they are when the list grows.
TTFText* DrawArea::text3(const char* text, const char* font, double size) {
    auto t = std::make_unique<TTFText>();
    t->mLayout = std::make_unique<TextLayout>(Fonts(font ? font : "")->Shape(text ? text : "", size));
    mTexts.push_back(std::move(t));
    return mTexts.back().get();
}

// ---- base chart ----

BaseChart::BaseChart(int width, int height, int background, int edge, int raised)
    : mWidth(std::clamp(width, 1, 32767)), mHeight(std::clamp(height, 1, 32767)), mBg(background), mEdge(edge),
      mRaised(raised), mPalette(kPaletteSize, 0) {
    // Relies on the palette being at least as long as the default list, which has 24 entries: 8
    // fixed ones and 16 data colours.
    std::copy(std::begin(kDefaultPalette), std::end(kDefaultPalette), mPalette.begin());
    // Data colours beyond the list repeat it, a little darker each round.
    const int base = 8, n = int(std::size(kDefaultPalette)) - base;
    // Entry 24 repeats entry 8 darkened by 0.15, so 0xFF3333 becomes 0xD82B2B; entry 40 repeats it
    // by 0.30 and entry 56 by 0.45. The remainder by 4 then starts again at no darkening, which
    // keeps later rounds from fading to black.
    for (int i = int(std::size(kDefaultPalette)); i < kPaletteSize; ++i)
        mPalette[size_t(i)] = Darken(mPalette[size_t(base + (i - base) % n)], 0.15 * ((i - base) / n % 4));
}

BaseChart::~BaseChart() = default;

// Places the title centred at the top, below the titles already there. The box is measured here
// with the font and size given, so a font set on the returned box later changes the drawing but
// not the box.
TextBox* BaseChart::addTitle(const char* text, const char* font, double size, int colour, int background,
                             int edge) {
    auto box = std::make_unique<TextBox>();
    box->setText(text);
    box->setFontStyle(font);
    box->mSize = size;
    box->mColour = colour;
    box->setBackground(background, edge);
    box->mMargin = 2;
    // The extra 4 pixels are 2 on either side of the text; Render starts the text 2 below the top
    // of the box to match.
    const double h = TextHeight(box->mText, box->mFont, size) + 4;
    double top = 0;
    // Takes the lowest bottom edge so far, so a second title starts where the first one ends.
    for (const auto& t : mTitles) top = std::max(top, double(t->mY + t->mH));
    const double w = TextWidth(box->mText, box->mFont, size) + 4;
    box->mW = Pixels(w);
    box->mH = Pixels(h);
    // Negating the rounded-up value rounds the left edge down. With a text box 101.5 wide in a
    // chart of 400, -149.25 rounds to -149 and the title starts at 149. A title wider than the
    // chart gets a negative position and hangs over both sides equally.
    box->mX = -Pixels((w - mWidth) / 2);
    box->mY = int(top);
    mTitles.push_back(std::move(box));
    return mTitles.back().get();
}

// A chart has one legend. Adding another destroys the former, so a pointer from an earlier call
// must not be used after it.
LegendBox* BaseChart::addLegend(int x, int y, bool vertical, const char* font, double size) {
    mLegend = std::make_unique<LegendBox>();
    mLegend->setPos(x, y);
    mLegend->mVertical = vertical;
    mLegend->setFontStyle(font);
    mLegend->mSize = size;
    mLegend->mMargin = 5;
    return mLegend.get();
}

// Sizes the legend box from its present entries and marks it laid out, after which neither
// XYChart::layout nor Render measures it again. Calling it early lets a caller place the box by
// its size, but entries added later are then not counted. Returns null when there is no legend.
LegendBox* BaseChart::layoutLegend() {
    if (!mLegend) return nullptr;
    LegendBox& l = *mLegend;
    const std::vector<LegendEntry> entries = LegendEntries();
    // The sample holds a tall letter and one that reaches below the baseline, so the line height
    // does not vary with the entry names.
    const double line = TextHeight("Ag", l.mFont, l.mSize);
    // The colour square is 0.7 of the line height and at least 4 pixels: a line of 14 gives 10.
    // Render repeats this formula and the gaps below, so a change here has to be made there as
    // well.
    const double swatch = std::max(4.0, std::round(line * 0.7));
    double w = 0, h = 0, rowW = 0;
    for (const LegendEntry& e : entries) {
        const double ew = swatch + 4 + TextWidth(e.name, l.mFont, l.mSize);
        if (l.mVertical) {
            w = std::max(w, ew);
            h += line + 2;
        } else {
            // The gap of 12 goes between entries, not before the first: entries 50 and 60 wide
            // make a row of 122.
            rowW += (rowW > 0 ? 12 : 0) + ew;
            h = line + 2;
        }
    }
    if (!l.mVertical) w = rowW;
    // With no entries the box shrinks to its margins.
    l.mW = Pixels(w + 2 * l.mMargin);
    l.mH = Pixels(h + 2 * l.mMargin);
    l.mLaidOut = true;
    return &l;
}

void BaseChart::addLine(int x1, int y1, int x2, int y2, int colour, int width) {
    auto c = [](int v) { return std::clamp(v, -kMaxCoordinate, kMaxCoordinate); };
    mLines.push_back({c(x1), c(y1), c(x2), c(y2), colour, std::clamp(width, 1, 1000)});
}

void BaseChart::setNumberFormat(char thousands, char decimal, char sign) {
    mThousands = thousands, mDecimal = decimal, mSign = sign;
}

// The first entry may be given as a palette reference or as a plain index. Writing stops at the
// end of the palette, and a null array or a negative entry changes nothing. Palette references
// handed out before pick up the new colours, because they are looked up when drawn.
void BaseChart::setColors(int entry, const int* colours, int count) {
    if (IsPaletteRef(entry)) entry = RefIndex(entry);
    for (int i = 0; colours && i < count && entry >= 0 && entry + i < kPaletteSize; ++i)
        mPalette[size_t(entry + i)] = colours[i];
}

// Stores the gradient and returns a reference that can be used like a colour. The points are image
// pixels, not relative to the shape filled, so neighbouring shapes show parts of one gradient.
// Palette references among the end colours are looked up now; a later setColors does not change
// them.
int BaseChart::linearGradientColor(int x1, int y1, int x2, int y2, int c1, int c2, bool periodic) {
    // The limit keeps references within the range set aside for patterns. Beyond it the caller
    // gets a transparent colour instead of a reference.
    if (mPatterns.size() >= size_t(kPatternLimit)) return kTransparent;
    mPatterns.push_back({0, {double(x1), double(y1), double(x2), double(y2)}, Resolve(c1), Resolve(c2), periodic});
    // Patterns are appended, so the index in a reference handed out earlier stays right.
    return kPatternBase + int(mPatterns.size() - 1);
}

// Kind 1 keeps centre and radii in the same four numbers where a linear gradient keeps its two end
// points. Negative radii are made positive.
int BaseChart::radialGradientColor(int cx, int cy, int rx, int ry, int c1, int c2, bool periodic) {
    if (mPatterns.size() >= size_t(kPatternLimit)) return kTransparent;
    mPatterns.push_back({1, {double(cx), double(cy), double(std::abs(rx)), double(std::abs(ry))}, Resolve(c1),
                         Resolve(c2), periodic});
    return kPatternBase + int(mPatterns.size() - 1);
}

// Kind 2 is a lighting effect, not a colour: it holds a direction and whether the surface is
// raised, and FillPath lays it over a fill. When the list is full it returns 0, the value passed
// to FillPath elsewhere for no effect.
int BaseChart::softLighting(int direction, int raised) {
    if (mPatterns.size() >= size_t(kPatternLimit)) return 0;
    mPatterns.push_back({2, {double(direction), double(raised), 0, 0}, 0, 0, false});
    return kPatternBase + int(mPatterns.size() - 1);
}

// Reduces a colour to one flat value for places that have to darken it, such as the sides of 3D
// bars. A gradient gives its second colour; a lighting effect or an unknown pattern gives
// transparent.
int BaseChart::SolidOf(int colour) const {
    colour = Resolve(colour);
    if (!IsPatternRef(colour)) return colour;
    const size_t n = size_t(RefIndex(colour));
    return n < mPatterns.size() && mPatterns[n].kind != 2 ? mPatterns[n].c2 : kTransparent;
}

// Follows palette entries that themselves point into the palette. The limit of four hops ends
// entries that refer to each other in a circle, which come out transparent. Pattern references
// pass through unchanged, so callers must still test for them. The remainder keeps the index
// inside the palette.
int BaseChart::Resolve(int colour) const {
    for (int hops = 0; hops < 4 && IsPaletteRef(colour); ++hops) colour = mPalette[size_t(RefIndex(colour) % kPaletteSize)];
    return IsPaletteRef(colour) ? kTransparent : colour;
}

// Makes a colour or gradient the context's source. A lighting effect or a pattern number that does
// not exist is painted as transparent.
void BaseChart::SetSource(cairo_t* cr, int colour) const {
    colour = Resolve(colour);
    if (IsPatternRef(colour)) {
        const size_t n = size_t(RefIndex(colour));
        if (n < mPatterns.size() && mPatterns[n].kind != 2) {
            const Pattern& p = mPatterns[n];
            cairo_pattern_t* pat = nullptr;
            if (p.kind == 0) {
                pat = cairo_pattern_create_linear(p.a[0], p.a[1], p.a[2], p.a[3]);
            } else {
                // At least 1, as is the other radius below, so the scale is finite and not 0 and
                // the matrix can be inverted.
                const double r = std::max(1.0, p.a[2]);
                pat = cairo_pattern_create_radial(p.a[0], p.a[1], 0, p.a[0], p.a[1], r);
                cairo_matrix_t m;
                // Cairo's radial gradients are circles, so an ellipse is made by stretching a
                // circle of the horizontal radius about its centre. With radii 100 and 50 the
                // vertical scale is 0.5.
                cairo_matrix_init_translate(&m, p.a[0], p.a[1]);
                cairo_matrix_scale(&m, 1, std::max(1.0, p.a[3]) / r);
                cairo_matrix_translate(&m, -p.a[0], -p.a[1]);
                // Cairo wants the map from drawing to pattern space, the reverse of the stretch: a
                // point 50 below the centre must look up the colour at distance 100, the rim.
                cairo_matrix_invert(&m);
                cairo_pattern_set_matrix(pat, &m);
            }
            AddColorStop(pat, 0, p.c1);
            AddColorStop(pat, 1, p.c2);
            // A periodic gradient runs back from the second colour to the first, so its repeats
            // meet without a hard edge. Otherwise the end colours continue outwards.
            cairo_pattern_set_extend(pat, p.periodic ? CAIRO_EXTEND_REFLECT : CAIRO_EXTEND_PAD);
            cairo_set_source(cr, pat);
            // The context holds its own reference by now; this drops the one from creation.
            cairo_pattern_destroy(pat);
            return;
        }
        colour = kTransparent;
    }
    SetSourceColor(cr, colour);
}

// Fills the current path with the colour, then the lighting effect over the bounding box.
void BaseChart::FillPath(cairo_t* cr, int colour, int effect, double x0, double y0, double x1, double y1) const {
    // The corner coordinates are used for lighting alone, so callers without an effect may pass a
    // larger area, such as the whole image. With an effect they must bound the shape, or its light
    // and dark ends fall outside it.
    colour = Resolve(colour);
    if (!IsPatternRef(colour) && IsInvisible(colour)) {
        // The path has to be dropped even when nothing is painted, or it would become part of the
        // next shape.
        cairo_new_path(cr);
        return;
    }
    SetSource(cr, colour);
    const size_t n = size_t(RefIndex(effect));
    if (IsPatternRef(effect) && n < mPatterns.size() && mPatterns[n].kind == 2) {
        // Keeps the path for the second fill, which lays the lighting over the colour.
        cairo_fill_preserve(cr);
        const int dir = int(mPatterns[n].a[0]);
        const bool raised = mPatterns[n].a[1] > 0;
        // The gradient starts at the side the light comes from. A direction other than bottom,
        // left or right is taken as top.
        cairo_pattern_t* pat = dir == Bottom ? cairo_pattern_create_linear(0, y1, 0, y0)
                               : dir == Left ? cairo_pattern_create_linear(x0, 0, x1, 0)
                               : dir == Right ? cairo_pattern_create_linear(x1, 0, x0, 0)
                                              : cairo_pattern_create_linear(0, y0, 0, y1);
        // A raised surface goes from white at the lit side to black at the far side; a sunken one
        // swaps the two. The middle stop has no opacity, so the fill colour shows there
        // undisturbed.
        cairo_pattern_add_color_stop_rgba(pat, 0, raised ? 1 : 0, raised ? 1 : 0, raised ? 1 : 0, 0.45);
        cairo_pattern_add_color_stop_rgba(pat, 0.5, 1, 1, 1, 0);
        cairo_pattern_add_color_stop_rgba(pat, 1, raised ? 0 : 1, raised ? 0 : 1, raised ? 0 : 1, 0.3);
        cairo_set_source(cr, pat);
        cairo_fill(cr);
        cairo_pattern_destroy(pat);
        return;
    }
    cairo_fill(cr);
}

void BaseChart::DrawBox(cairo_t* cr, const Box& box) const {
    if (box.mW <= 0 || box.mH <= 0) return;
    const double x = box.mX, y = box.mY, w = box.mW, h = box.mH;
    RoundedRect(cr, x, y, w, h, box.mRadius);
    FillPath(cr, box.mFill, box.mEffect, x, y, x + w, y + h);
    // A border is drawn in flat colours only; a pattern given as border colour draws none.
    const int border = Resolve(box.mBorder);
    if (!IsInvisible(border) && !IsPatternRef(border)) {
        // A line one pixel wide covers whole pixels when it runs through their centres. A box at
        // 10 with width 20 is stroked from 10.5 to 29.5, which fills columns 10 and 29 exactly. On
        // whole coordinates the line would smear over two columns.
        RoundedRect(cr, x + 0.5, y + 0.5, w - 1, h - 1, box.mRadius);
        SetSourceColor(cr, border);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
    }
}

double BaseChart::TextWidth(const std::string& text, const std::string& font, double size) {
    return mDrawArea.Fonts(font)->Shape(text, size).Width();
}

double BaseChart::TextHeight(const std::string& text, const std::string& font, double size) {
    return mDrawArea.Fonts(font)->Shape(text, size).Height();
}

TextLayout BaseChart::ShapeText(const std::string& text, const std::string& font, double size) {
    return mDrawArea.Fonts(FirstFont(font))->Shape(text, size);
}

namespace {

// Where a layout's baseline starts, relative to the anchor in the text's own (unturned)
// frame, for an alignment: hAlign 0 left, 1 centre, 2 right; vAlign 0 top, 1 centre, 2 bottom.
void AlignLayout(const TextLayout& layout, int hAlign, int vAlign, double& dx, double& dy) {
    dx = hAlign == 0 ? 0 : hAlign == 1 ? -layout.Width() / 2 : -layout.Width();
    // The baseline offset is measured downwards. With ascent 12 and descent 4, centring puts the
    // baseline 4 below the anchor, so the text reaches from 8 above it to 8 below.
    dy = vAlign == 0 ? layout.Ascent() : vAlign == 1 ? (layout.Ascent() - layout.Descent()) / 2 : -layout.Descent();
}

// A label's box turned to its angle, for telling whether two labels of one angle overlap.
class LabelBox {
public:
    // Takes the same position, angle and alignment as DrawLayout and must turn the text the same
    // way, or labels would be judged by boxes they are not drawn in.
    LabelBox(const TextLayout& layout, double x, double y, double angle, int hAlign, int vAlign) {
        double dx, dy;
        AlignLayout(layout, hAlign, vAlign, dx, dy);
        // Positive angles turn clockwise in cairo because y grows downwards, so the sign is
        // reversed. An angle that is not finite counts as none.
        const double turn = angle != 0 && std::isfinite(angle) ? -angle * kPi / 180 : 0;
        const double cosine = std::cos(turn), sine = std::sin(turn);
        // The anchor and the box in the frame turned with the text: u along the baseline,
        // v across it.
        const double u = x * cosine + y * sine, v = -x * sine + y * cosine;
        mU0 = u + dx, mU1 = u + dx + layout.Width();
        mV0 = v + dy - layout.Ascent(), mV1 = v + dy + layout.Descent();
    }
    // Boxes of one angle overlap exactly when their extents along the baseline and across
    // it both do; along the baseline they must also stand `gap` apart.
    bool Overlaps(const LabelBox& other, double gap) const {
        // With upright labels, one ending at 100 and one starting at 101 overlap because the gap
        // of 2 is not kept; one starting at 102 does not.
        return mU0 < other.mU1 + gap && other.mU0 < mU1 + gap && mV0 < other.mV1 && other.mV0 < mV1;
    }

private:
    double mU0, mU1, mV0, mV1;
};

// Category labels closer than this along their baseline count as overlapping.
constexpr double kLabelGap = 2;

}  // namespace

// Draws a shaped text whose box is aligned on (x, y); the angle turns the box
// counter-clockwise around (x, y).
void BaseChart::DrawLayout(cairo_t* cr, const TextLayout& layout, int colour, double x, double y, double angle,
                           int hAlign, int vAlign) {
    double dx, dy;
    AlignLayout(layout, hAlign, vAlign, dx, dy);
    // Saving and restoring confines the move and the turn to this text; later shapes are again
    // placed in image pixels.
    cairo_save(cr);
    cairo_translate(cr, x, y);
    if (angle != 0 && std::isfinite(angle)) cairo_rotate(cr, -angle * kPi / 180);
    layout.Draw(cr, dx, dy, Resolve(colour));
    cairo_restore(cr);
}

void BaseChart::DrawText(cairo_t* cr, const std::string& text, const std::string& font, double size, int colour,
                         double x, double y, double angle, int hAlign, int vAlign) {
    if (text.empty()) return;
    DrawLayout(cr, ShapeText(text, font, size), colour, x, y, angle, hAlign, vAlign);
}

// Formats for reading rather than for exactness. The sum 0.1 + 0.2 has no form of 15 digits or
// fewer that reads back as the same value, so it stays at 15 digits and prints as 0.3 once
// trailing zeros are cut. A value that is not finite gives an empty string.
std::string BaseChart::FormatNumber(double v) const {
    if (!std::isfinite(v)) return std::string();
    if (v == 0) v = 0;  // no "-0"
    // The fewest significant digits (at most 15) that read back as the value; plain
    // notation unless the exponent is below -4 or 16 and above.
    char buf[64];
    int digits = 15;
    for (int p = 1; p <= 15; ++p) {
        std::snprintf(buf, sizeof buf, "%.*e", p - 1, v);
        if (std::strtod(buf, nullptr) == v) {
            digits = p;
            break;
        }
    }
    // The exponent is read from the text after rounding, because rounding can carry a number into
    // the next power of ten.
    std::snprintf(buf, sizeof buf, "%.*e", digits - 1, v);
    const int exponent = std::atoi(std::strchr(buf, 'e') + 1);
    if (exponent < -4 || exponent >= 16) {
        // Scientific notation returns here, before the chart's own sign, decimal mark and grouping
        // are applied.
        std::snprintf(buf, sizeof buf, "%.*g", digits, v);
        return buf;
    }
    // The decimals are the significant digits left after the whole part: 1234.5 has 5 digits and
    // exponent 3, so 1 decimal; 1200 has 2 digits, which would give -2 and is held at 0. At most
    // 16 whole digits or 18 decimals result, well within the buffer.
    std::snprintf(buf, sizeof buf, "%.*f", std::max(0, digits - 1 - exponent), v);
    std::string s = buf;
    // Zeros are cut only behind a decimal point; otherwise 1200 would become 12.
    if (s.find('.') != std::string::npos) {
        s.erase(s.find_last_not_of('0') + 1);
        if (s.back() == '.') s.pop_back();
    }
    std::string out;
    const bool negative = s[0] == '-';
    const std::string body = negative ? s.substr(1) : s;
    const size_t dot = body.find('.');
    const std::string whole = body.substr(0, dot);
    if (negative) out += mSign;
    for (size_t i = 0; i < whole.size(); ++i) {
        // A separator goes before a digit when the number of digits left is a multiple of three:
        // in 1234567 that is before the 2 and before the 5, giving 1,234,567 with a comma. The
        // character '~' switches grouping off.
        if (i > 0 && mThousands != '~' && (whole.size() - i) % 3 == 0) out += mThousands;
        out += whole[i];
    }
    if (dot != std::string::npos) {
        out += mDecimal;
        out += body.substr(dot + 1);
    }
    return out;
}

// Replaces fields in braces by values of the hot spot. Escaping applies to the values and not to
// the text around them, so a format can bring its own markup: title='{label}' with the label A&B
// becomes title='A&amp;B'. Inserted values are not searched for fields again.
std::string BaseChart::FillFields(const std::string& format, const HotSpot& spot, bool escape) const {
    std::string out;
    size_t i = 0;
    while (i < format.size()) {
        const size_t open = format.find('{', i);
        if (open == std::string::npos) {
            out.append(format, i, std::string::npos);
            break;
        }
        out.append(format, i, open - i);
        const size_t close = format.find('}', open);
        if (close == std::string::npos) {
            // An opening brace without a closing one is ordinary text, and the rest of the format
            // is copied as it stands.
            out.append(format, open, std::string::npos);
            break;
        }
        const std::string field = format.substr(open + 1, close - open - 1);
        std::string value;
        if (field == "value|@" || field == "value") value = FormatNumber(spot.value);
        else if (field == "label" || field == "xLabel") value = spot.label;
        else if (field == "dataSetName") value = spot.dataSetName;
        else if (field == "x") value = std::to_string(spot.index);
        else value = "{" + field + "}";
        if (escape) HtmlEscape(value, out);
        else out += value;
        i = close + 1;
    }
    return out;
}

// The one pass that produces both the PNG and the hot spots. What is drawn later covers what was
// drawn earlier, so the order of the blocks below decides what lies on top.
void BaseChart::Render() {
    // makeChart and getHTMLImageMap both call this, and the flag makes them share one drawing, so
    // the map matches the image.
    if (mRendered) return;
    mRendered = true;
    layout();
    mHotSpots.clear();
    // The constructor holds both sides between 1 and 32767, the largest size cairo accepts for an
    // image surface.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, mWidth, mHeight);
    cairo_t* cr = cairo_create(surface);
    cairo_set_antialias(cr, mAntiAlias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
    // Text smoothing is a font option in cairo, separate from the smoothing of shapes set above.
    if (!mTextAntiAlias) {
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_NONE);
        cairo_set_font_options(cr, options);
        cairo_font_options_destroy(options);
    }
    // Background: an opaque white ground unless the drawing area keeps the background
    // transparent.
    const int bg = Resolve(mBg);
    if (mDrawArea.getTransparentColor() == -1 || !IsInvisible(bg) || IsPatternRef(bg)) {
        if (IsPatternRef(bg) || !IsInvisible(bg)) {
            // White goes under the background colour, so a partly transparent one is blended with
            // white.
            cairo_set_source_rgb(cr, 1, 1, 1);
            cairo_paint(cr);
        }
    }
    cairo_rectangle(cr, 0, 0, mWidth, mHeight);
    FillPath(cr, bg, 0, 0, 0, mWidth, mHeight);
    const int edge = Resolve(mEdge);
    if (!IsInvisible(edge) && !IsPatternRef(edge)) {
        cairo_rectangle(cr, 0.5, 0.5, mWidth - 1, mHeight - 1);
        SetSourceColor(cr, edge);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
    }
    if (mRaised > 0) {
        // The bevel is at most a quarter of the shorter side. Its lines are centred half their
        // width inside the edge, so their full width stays in the image.
        const double r = std::min<double>(mRaised, std::min(mWidth, mHeight) / 4.0);
        cairo_set_line_width(cr, r);
        // Light along the left and top edges and dark along the right and bottom ones make the
        // chart look raised.
        cairo_set_source_rgba(cr, 1, 1, 1, 0.6);
        cairo_move_to(cr, r / 2, mHeight - r / 2), cairo_line_to(cr, r / 2, r / 2), cairo_line_to(cr, mWidth - r / 2, r / 2);
        cairo_stroke(cr);
        cairo_set_source_rgba(cr, 0, 0, 0, 0.35);
        cairo_move_to(cr, mWidth - r / 2, r / 2), cairo_line_to(cr, mWidth - r / 2, mHeight - r / 2), cairo_line_to(cr, r / 2, mHeight - r / 2);
        cairo_stroke(cr);
    }
    Draw(cr);
    for (const auto& t : mTitles) {
        DrawBox(cr, *t);
        // Centred on the box at drawing time, so a title moved by its box takes its text along.
        DrawText(cr, t->mText, t->mFont, t->mSize, t->mColour, t->mX + t->mW / 2.0, t->mY + 2, 0, 1, 0);
    }
    if (mLegend) {
        // Chart kinds whose layout does not size the legend get it done here, before the box is
        // drawn.
        if (!mLegend->mLaidOut) layoutLegend();
        LegendBox& l = *mLegend;
        DrawBox(cr, l);
        const double line = TextHeight("Ag", l.mFont, l.mSize);
        // Same line height, square size and gaps as in layoutLegend; if the two differ, entries
        // run out of the box.
        const double swatch = std::max(4.0, std::round(line * 0.7));
        double x = l.mX + l.mMargin, y = l.mY + l.mMargin;
        for (const LegendEntry& e : LegendEntries()) {
            cairo_rectangle(cr, x, y + (line - swatch) / 2, swatch, swatch);
            FillPath(cr, e.colour, 0, x, y, x + swatch, y + swatch);
            DrawText(cr, e.name, l.mFont, l.mSize, l.mColour, x + swatch + 4, y, 0, 0, 0);
            if (l.mVertical) y += line + 2;
            else x += swatch + 4 + TextWidth(e.name, l.mFont, l.mSize) + 12;
        }
    }
    for (const Line& line : mLines) {
        const int c = Resolve(line.colour);
        if (IsInvisible(c) && !IsPatternRef(c)) continue;
        SetSource(cr, c);
        cairo_set_line_width(cr, line.width);
        // Lines of odd width need the half pixel to fall on whole pixels: width 1 at 10 covers
        // column 10, while width 2 without the shift covers columns 9 and 10.
        const double off = line.width % 2 ? 0.5 : 0;
        cairo_move_to(cr, line.x1 + off, line.y1 + off);
        cairo_line_to(cr, line.x2 + off, line.y2 + off);
        cairo_stroke(cr);
    }
    cairo_destroy(cr);
    // Drawing has to be complete in the surface's memory before the encoder reads it.
    cairo_surface_flush(surface);
    mImage.clear();
    // Cairo delivers the PNG in pieces; the callback appends them in order to mImage, which is why
    // it is emptied first.
    cairo_surface_write_to_png_stream(
        surface,
        [](void* closure, const unsigned char* data, unsigned int length) {
            static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
            return CAIRO_STATUS_SUCCESS;
        },
        &mImage);
    cairo_surface_destroy(surface);
}

MemBlock BaseChart::makeChart(int format) {
    // PNG is the one format produced. Another value returns an empty block without rendering, so
    // the chart can still be changed afterwards.
    if (format != PNG) return {};
    Render();
    // The pointer leads into mImage, which belongs to the chart. Repeated calls give the same
    // bytes, since the picture is drawn once.
    return {mImage.data(), int(mImage.size())};
}

// Writes one area element per hot spot, in the order they were drawn. A null or empty query adds
// no question mark to the link.
std::string BaseChart::getHTMLImageMap(const char* url, const char* queryFormat, const char* extraAttr, int offsetX,
                                       int offsetY) {
    Render();
    const std::string link = std::string(url ? url : "") +
                             (queryFormat && *queryFormat ? std::string("?") + queryFormat : std::string());
    const std::string extra = extraAttr ? extraAttr : "";
    std::string out;
    static const char* const kShapes[] = {"rect", "circle", "poly"};
    for (const HotSpot& spot : mHotSpots) {
        out += "<area shape=\"";
        // The shape number of a hot spot is the index into the names above: 0 for bars, 1 for line
        // points, 2 for pie slices.
        out += kShapes[spot.shape];
        out += "\" coords=\"";
        for (size_t i = 0; i < spot.coords.size(); ++i) {
            if (i) out += ',';
            // Coordinates alternate between x and y, except that a circle's third number is its
            // radius, which must not be shifted. A circle at 50, 80 with radius 5 and offsets 10
            // and 20 is written as 60,100,5.
            const bool isY = spot.shape == 1 ? i == 1 : i % 2 == 1;
            const int off = spot.shape == 1 && i == 2 ? 0 : isY ? offsetY : offsetX;
            out += std::to_string(spot.coords[i] + off);
        }
        out += "\" href=\"";
        HtmlEscape(FillFields(link, spot), out);
        out += '"';
        if (!extra.empty()) {
            out += ' ';
            out += FillFields(extra, spot);
        }
        out += ">\n";
    }
    return out;
}

// ---- XY charts ----

XYChart::XYChart(int width, int height, int background, int edge, int raised)
    : BaseChart(width, height, background, edge, raised) {
    // Until setPlotArea is called the plot covers the whole image.
    mPlot.mX = 0, mPlot.mY = 0, mPlot.mW = mWidth, mPlot.mH = mHeight;
}

XYChart::~XYChart() = default;

PlotArea* XYChart::setPlotArea(int x, int y, int width, int height, int fill, int altFill, int edge, int hGrid,
                               int vGrid) {
    // Far outside any image a position means nothing; bounded, sums of them stay ints.
    mPlot.mX = std::clamp(x, -kMaxCoordinate, kMaxCoordinate), mPlot.mY = std::clamp(y, -kMaxCoordinate, kMaxCoordinate);
    mPlot.mW = std::clamp(width, 0, kMaxCoordinate), mPlot.mH = std::clamp(height, 0, kMaxCoordinate);
    mPlot.mFill = fill, mPlot.mAltFill = altFill, mPlot.mBorder = edge, mPlot.mHGrid = hGrid, mPlot.mVGrid = vGrid;
    return &mPlot;
}

// The second axis does not place data: Draw puts its labels at the first axis's ticks and converts
// the value, tick times slope plus intercept. With 1.8 and 32 the tick 100 is labelled 212. A
// slope or intercept that is not finite falls back to 1 or 0.
void XYChart::syncYAxis(double slope, double intercept) {
    mY2.mSynced = true;
    mY2.mSlope = std::isfinite(slope) ? slope : 1;
    mY2.mIntercept = std::isfinite(intercept) ? intercept : 0;
}

// The chart owns the layer, and the returned pointer serves to add data sets and change its style.
// Layers are drawn in the order added, later ones over earlier ones.
BarLayer* XYChart::addBarLayer2(int combine, int depth) {
    auto layer = std::unique_ptr<BarLayer>(new BarLayer);
    layer->mCombine = combine;
    layer->mDepth = std::max(0, depth);
    mLayers.push_back(std::move(layer));
    return static_cast<BarLayer*>(mLayers.back().get());
}

BarLayer* XYChart::addBarLayer3(DoubleArray values, const int* colours, int count, StringArray names, int depth) {
    BarLayer* layer = addBarLayer2(Side, depth);
    // All bars belong to one set without a name, which keeps the set itself out of the legend. Its
    // automatic colour counts even when the item colours replace it, so the next set in the chart
    // starts one palette entry later.
    layer->addDataSet(values, -1, nullptr);
    for (int i = 0; colours && i < count; ++i) layer->mItemColours.push_back(colours[i]);
    // The names label the legend, one entry per bar.
    for (int i = 0; names.data && i < names.len; ++i) layer->mItemNames.emplace_back(names.data[i] ? names.data[i] : "");
    return layer;
}

LineLayer* XYChart::addLineLayer(DoubleArray values, int colour, const char* name, int depth) {
    auto layer = std::unique_ptr<LineLayer>(new LineLayer);
    layer->mDepth = std::max(0, depth);
    // Without values the layer starts empty and can be filled with addDataSet.
    if (values.data) layer->addDataSet(values, colour, name);
    mLayers.push_back(std::move(layer));
    return static_cast<LineLayer*>(mLayers.back().get());
}

LineLayer* XYChart::addSplineLayer(DoubleArray values, int colour, const char* name) {
    auto layer = std::unique_ptr<LineLayer>(new LineLayer(Layer::kSpline));
    if (values.data) layer->addDataSet(values, colour, name);
    mLayers.push_back(std::move(layer));
    return static_cast<LineLayer*>(mLayers.back().get());
}

AreaLayer* XYChart::addAreaLayer(DoubleArray values, int colour, const char* name, int depth) {
    auto layer = std::unique_ptr<AreaLayer>(new AreaLayer);
    layer->mDepth = std::max(0, depth);
    if (values.data) layer->addDataSet(values, colour, name);
    mLayers.push_back(std::move(layer));
    return static_cast<AreaLayer*>(mLayers.back().get());
}

// The longest of the label list and the data sets decides: 3 labels and a set of 5 values make 5
// categories, the last two without labels. The cap of 1048576 bounds the drawing loops.
int XYChart::Categories() const {
    size_t n = mX.mLabels.size();
    for (const auto& layer : mLayers)
        for (const auto& set : layer->mSets) n = std::max(n, set.values.size());
    return int(std::min<size_t>(n, 1u << 20));
}

// Fixes the value scale and its ticks. It runs once, so data added afterwards is drawn on the
// scale found before. Callers may run it early to ask for coordinates; Render and Draw then find
// the work done.
void XYChart::layout() {
    if (mLaidOut) return;
    mLaidOut = true;
    if (mLegend && !mLegend->mLaidOut) layoutLegend();
    Axis& y = mY;
    if (y.mFixed) {
        y.mMin = y.mLower, y.mMax = y.mUpper;
    } else {
        double lo = 0, hi = 0;  // automatic scales include 0
        for (const auto& layer : mLayers) {
            // In a stacked layer the height of a whole stack matters, not the single values.
            const bool stack = layer->mKind == Layer::kBar && static_cast<const BarLayer&>(*layer).mCombine == Stack;
            const size_t n = size_t(Categories());
            for (size_t i = 0; stack && i < n; ++i) {
                // Positive and negative values pile up in opposite directions from 0, so they are
                // summed apart: 3, -2 and 4 reach from -2 to 7.
                double pos = 0, neg = 0;
                for (const auto& set : layer->mSets)
                    if (i < set.values.size() && std::isfinite(set.values[i])) (set.values[i] >= 0 ? pos : neg) += set.values[i];
                hi = std::max(hi, pos), lo = std::min(lo, neg);
            }
            for (const auto& set : layer->mSets)
                for (double v : set.values)
                    if (!stack && std::isfinite(v)) lo = std::min(lo, v), hi = std::max(hi, v);
        }
        // No data, or nothing but zeros, would leave a scale without length; it becomes 0 to 1.
        if (lo == hi) hi = lo + 1;
        const double length = mSwap ? mPlot.mW : mPlot.mH;
        // The tick density is a distance in pixels: a plot 200 high with density 40 gets about 5
        // ticks.
        const int ticks = std::max(1, int(length / std::max(1, y.mTickDensity)));
        // Data up to 87 over 5 ticks needs steps of 17.4, rounded up to 20, and the scale becomes
        // 0 to 100. Data up to 98 gives the same step, but the remaining 2 are less than half of a
        // tenth of the range, 4.9, so with an extent of 0.1 the scale grows to 120.
        double step = NiceStep((hi - lo) / ticks);
        double a = std::floor(lo / step) * step, b = std::ceil(hi / step) * step;
        // Room above (below) the data when it comes close to the end.
        if (hi > 0 && b - hi < (hi - lo) * y.mTopExt * 0.5) b += step;
        if (lo < 0 && lo - a < (hi - lo) * y.mBottomExt * 0.5) a -= step;
        if (!std::isfinite(a) || !std::isfinite(b) || a == b) a = 0, b = 1, step = 1;
        y.mMin = a, y.mMax = b, y.mStep = step;
    }
    y.mTicks.clear();
    double step = y.mStep;
    // Reached on a fixed scale set without a usable tick. The limits stay as given and only the
    // step is worked out.
    if (!(step > 0)) {
        const double length = mSwap ? mPlot.mW : mPlot.mH;
        step = NiceStep((y.mMax - y.mMin) / std::max(1, int(length / std::max(1, y.mTickDensity))));
        y.mStep = step;
    }
    // Ticks are multiples of the step, not offsets from the lower limit: a scale from 5 to 95 with
    // step 20 has ticks at 20, 40, 60 and 80. The small allowance keeps a limit that is itself a
    // multiple from being lost to rounding.
    const double first = std::ceil(y.mMin / step - 1e-9) * step;
    // The limit of 1000 bounds the work when a fixed scale is given a very small step.
    for (int i = 0; i < 1000; ++i) {
        double t = first + i * step;
        if (t > y.mMax + step * 1e-9) break;
        t = std::round(t / step) * step;
        // A remainder next to 0 would be labelled with a tiny number instead of 0.
        if (std::fabs(t) < step * 1e-9) t = 0;
        y.mTicks.push_back(t);
    }
}

// Maps a value to a pixel position: x when the axes are swapped, else y, where larger values lie
// higher and so have smaller coordinates. On a plot from 20 with height 200 and a scale of 0 to
// 100, the value 25 is at 170. The limits come from layout, which has to run first.
double XYChart::ValueCoor(double v) const {
    const double span = mY.mMax - mY.mMin;
    double f = span != 0 ? (v - mY.mMin) / span : 0;
    // Values far off the scale stay far off the image, within what pixels can hold.
    f = std::isnan(f) ? 0 : std::clamp(f, -4.0, 5.0);
    if (mSwap) return mPlot.mX + f * mPlot.mW;
    return mPlot.mY + mPlot.mH - f * mPlot.mH;
}

// Call layout before this, as it does not do so itself. With swapped axes the number is a
// horizontal position.
int XYChart::getYCoor(double value) const {
    const double c = ValueCoor(value);
    if (!std::isfinite(c)) return 0;
    return int(std::lround(std::clamp(c, -1e9, 1e9)));
}

// Divides the plot evenly among the categories and also returns the share of one. Four categories
// in a plot 400 wide starting at 50 get 100 each, with centres at 100, 200, 300 and 400.
double XYChart::CategoryCentre(int i, double& width) const {
    const int n = std::max(1, Categories());
    const double length = mSwap ? mPlot.mH : mPlot.mW;
    width = length / n;
    return mSwap ? mPlot.mY + (i + 0.5) * width : mPlot.mX + (i + 0.5) * width;
}

// An axis format is filled by the same code as a hot spot's text, using a spot that carries just
// the value; "{value}%" turns 20 into 20%. Nothing is escaped, because the text is painted and not
// written to HTML.
std::string XYChart::TickText(const Axis& axis, double value) const {
    if (axis.mFormat.empty()) return FormatNumber(value);
    HotSpot spot{0, {}, value, std::string(), std::string(), 0};
    return FillFields(axis.mFormat, spot, false);
}

void XYChart::DrawAxes(cairo_t* cr) {
    const double x0 = mPlot.mX, y0 = mPlot.mY, x1 = mPlot.mX + mPlot.mW, y1 = mPlot.mY + mPlot.mH;
    cairo_set_line_width(cr, 1);
    // Grid lines at the value ticks, and alternating bands.
    for (size_t i = 0; i < mY.mTicks.size(); ++i) {
        // Rounding down and adding a half puts the line on the centre of one pixel row, so all
        // grid lines are equally sharp.
        const double c = std::floor(ValueCoor(mY.mTicks[i])) + 0.5;
        // Bands fill every second gap, starting between the second and third tick. The last tick
        // has no gap after it.
        if (mPlot.mAltFill != -1 && i + 1 < mY.mTicks.size() && i % 2 == 1) {
            const double d = std::floor(ValueCoor(mY.mTicks[i + 1])) + 0.5;
            if (mSwap) cairo_rectangle(cr, c, y0, d - c, y1 - y0);
            else cairo_rectangle(cr, x0, d, x1 - x0, c - d);
            // The fill changes the context's colour, so the grid colour is set again below for
            // each line.
            FillPath(cr, mPlot.mAltFill, 0, x0, y0, x1, y1);
        }
        const int g = Resolve(mPlot.mHGrid);
        if (!IsInvisible(g) && !IsPatternRef(g)) {
            SetSourceColor(cr, g);
            if (mSwap) cairo_move_to(cr, c, y0), cairo_line_to(cr, c, y1);
            else cairo_move_to(cr, x0, c), cairo_line_to(cr, x1, c);
            cairo_stroke(cr);
        }
    }
    const int n = Categories();
    const int vg = Resolve(mPlot.mVGrid);
    for (int i = 0; i < n && !IsInvisible(vg) && !IsPatternRef(vg); ++i) {
        double w;
        // These lines mark the start of a category, half its width before the centre, so bars
        // stand between them.
        const double c = std::floor(CategoryCentre(i, w) - w / 2) + 0.5;
        SetSourceColor(cr, vg);
        if (mSwap) cairo_move_to(cr, x0, c), cairo_line_to(cr, x1, c);
        else cairo_move_to(cr, c, y0), cairo_line_to(cr, c, y1);
        cairo_stroke(cr);
    }
}

void XYChart::Bar3D(cairo_t* cr, double x0, double y0, double x1, double y1, double d, int colour, int border,
                    int effect) {
    // Bars for negative values come with their ends reversed; sorting here gives the faces below a
    // fixed orientation.
    const double left = std::min(x0, x1), right = std::max(x0, x1), top = std::min(y0, y1), bottom = std::max(y0, y1);
    const int c = Resolve(colour);
    if (d > 0) {
        // Side and top faces, a little darker than the front (than a gradient's end).
        const int solid = SolidOf(c);
        cairo_move_to(cr, right, bottom), cairo_line_to(cr, right + d, bottom - d), cairo_line_to(cr, right + d, top - d),
            cairo_line_to(cr, right, top), cairo_close_path(cr);
        FillPath(cr, Darken(solid, 0.35), 0, right, top - d, right + d, bottom);
        cairo_move_to(cr, left, top), cairo_line_to(cr, left + d, top - d), cairo_line_to(cr, right + d, top - d),
            cairo_line_to(cr, right, top), cairo_close_path(cr);
        FillPath(cr, Darken(solid, 0.15), 0, left, top - d, right + d, top);
    }
    cairo_rectangle(cr, left, top, right - left, bottom - top);
    FillPath(cr, c, effect, left, top, right, bottom);
    const int b = Resolve(border);
    // On a bar narrower or lower than 2 pixels the border would hide the fill, so it is left out.
    if (!IsInvisible(b) && !IsPatternRef(b) && right - left >= 2 && bottom - top >= 2) {
        cairo_rectangle(cr, left + 0.5, top + 0.5, right - left - 1, bottom - top - 1);
        SetSourceColor(cr, b);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
    }
}

void XYChart::DrawBars(cairo_t* cr, const BarLayer& layer, int& autoColour) {
    const int n = Categories();
    const size_t sets = layer.mSets.size();
    if (sets == 0) return;
    std::vector<int> colours;
    // Colours are chosen per set before any bar is drawn, so missing values do not shift them. The
    // counter runs on across layers in the same way as in LegendEntries, which is what makes bars
    // and legend agree.
    for (const auto& set : layer.mSets) colours.push_back(set.colour == -1 ? kDataColor + (autoColour++ % 1000) : set.colour);
    // Bars start at 0, or at the nearer end of the scale when 0 is not on it: on a scale from 50
    // to 100 they start at 50.
    const double base = ValueCoor(std::clamp(0.0, mY.mMin, mY.mMax));
    const double depth = layer.mDepth;
    for (int i = 0; i < n; ++i) {
        double w;
        const double centre = CategoryCentre(i, w);
        // The gap is a share of the category: with 100 pixels and a gap of 0.2 the bars take 80.
        // The cap of 0.95 leaves them at least a twentieth.
        const double group = w * (1 - std::clamp(layer.mBarGap, 0.0, 0.95));
        double posSum = 0, negSum = 0;
        for (size_t s = 0; s < sets; ++s) {
            const auto& set = layer.mSets[s];
            // A missing value draws nothing and gets no hot spot, but its place beside the other
            // sets stays free.
            if (size_t(i) >= set.values.size() || !std::isfinite(set.values[size_t(i)])) continue;
            const double v = set.values[size_t(i)];
            double a0, a1, from, to;
            if (layer.mCombine == Side) {
                // Three sets in a group of 90 get 30 pixels each, in the order they were added.
                const double bw = group / double(sets);
                a0 = centre - group / 2 + bw * double(s);
                a1 = a0 + bw;
                from = base, to = ValueCoor(v);
            } else if (layer.mCombine == Stack) {
                // The reference updates the sum for its sign, so the next value of that sign
                // continues from there. The values 3, -2 and 4 are drawn from 0 to 3, from 0 to -2
                // and from 3 to 7.
                double& sum = v >= 0 ? posSum : negSum;
                from = ValueCoor(sum);
                sum += v;
                to = ValueCoor(sum);
                a0 = centre - group / 2, a1 = centre + group / 2;
            } else {
                // In the remaining modes the sets share one place, and later ones cover earlier
                // ones.
                a0 = centre - group / 2, a1 = centre + group / 2;
                from = base, to = ValueCoor(v);
            }
            int colour = colours[s];
            // Item colours go by category and replace the set's colour; a list shorter than the
            // bars starts again.
            if (!layer.mItemColours.empty()) colour = layer.mItemColours[size_t(i) % layer.mItemColours.size()];
            // Cutting the bar's ends, and not merely the painting, keeps its border visible at the
            // edge of the plot and its hot spot inside it.
            if (mClip) {
                from = std::clamp(from, mSwap ? double(mPlot.mX) : double(mPlot.mY), mSwap ? double(mPlot.mX + mPlot.mW) : double(mPlot.mY + mPlot.mH));
                to = std::clamp(to, mSwap ? double(mPlot.mX) : double(mPlot.mY), mSwap ? double(mPlot.mX + mPlot.mW) : double(mPlot.mY + mPlot.mH));
            }
            double x0 = a0, x1 = a1, y0 = from, y1 = to;
            if (mSwap) x0 = from, x1 = to, y0 = a0, y1 = a1;
            // Whole pixels give sharp edges and let neighbouring bars meet without a gap.
            x0 = std::round(x0), x1 = std::round(x1), y0 = std::round(y0), y1 = std::round(y1);
            Bar3D(cr, x0, y0, x1, y1, depth, colour, layer.mBorder, layer.mEffect);
            // The hot spot covers the front face without the 3D sides, and carries the real value
            // even where the bar was cut.
            HotSpot spot{0,
                         {int(std::min(x0, x1)), int(std::min(y0, y1)), int(std::max(x0, x1)), int(std::max(y0, y1))},
                         v,
                         size_t(i) < mX.mLabels.size() ? mX.mLabels[size_t(i)] : std::string(),
                         set.name,
                         i};
            mHotSpots.push_back(std::move(spot));
        }
    }
}

// Draws line, spline and area layers, which differ in the path and in whether it is stroked or
// filled. Points are collected and hot spots recorded first, then each unbroken run is painted by
// itself.
void XYChart::DrawLine(cairo_t* cr, const Layer& layer, int& autoColour) {
    const int n = Categories();
    const double depth = layer.mDepth;
    const double base = ValueCoor(std::clamp(0.0, mY.mMin, mY.mMax));
    for (const auto& set : layer.mSets) {
        const int colour = Resolve(set.colour == -1 ? kDataColor + (autoColour++ % 1000) : set.colour);
        // Runs of finite values; a missing value breaks the line.
        std::vector<std::vector<std::pair<double, double>>> runs(1);
        std::vector<std::pair<double, double>> points;
        for (int i = 0; i < n; ++i) {
            // A set shorter than the category count is treated as having missing values at its
            // end.
            const double v = size_t(i) < set.values.size() ? set.values[size_t(i)] : NAN;
            if (!std::isfinite(v)) {
                // A new run is opened only if the current one has points, so several missing
                // values in a row do not pile up empty runs: 1, 2, gap, gap, 5 gives two runs.
                if (!runs.back().empty()) runs.emplace_back();
                continue;
            }
            double w;
            const double c = CategoryCentre(i, w);
            const double vc = ValueCoor(v);
            const std::pair<double, double> p = mSwap ? std::make_pair(vc, c) : std::make_pair(c, vc);
            runs.back().push_back(p);
            // The hot spot is a circle of radius 5 around the point. It is recorded wherever the
            // point lies, while the painted line may be clipped to the plot.
            mHotSpots.push_back({1, {int(std::lround(p.first)), int(std::lround(p.second)), 5}, v,
                                 size_t(i) < mX.mLabels.size() ? mX.mLabels[size_t(i)] : std::string(), set.name, i});
        }
        for (const auto& run : runs) {
            if (run.empty()) continue;
            auto path = [&](double ox, double oy) {
                cairo_move_to(cr, run[0].first + ox, run[0].second + oy);
                for (size_t k = 1; k < run.size(); ++k) {
                    if (layer.mKind == Layer::kSpline) {
                        // Turns a Catmull-Rom spline into Bezier curves: the direction at a point
                        // comes from its two neighbours, so the segments join smoothly and pass
                        // through the data. At the ends the missing neighbour is replaced by the
                        // end point. For (0,0), (10,10), (20,0) the first segment has control
                        // points near (1.7,1.7) and (6.7,10).
                        const auto p0 = run[k >= 2 ? k - 2 : 0], p1 = run[k - 1], p2 = run[k];
                        const auto p3 = run[std::min(k + 1, run.size() - 1)];
                        cairo_curve_to(cr, p1.first + (p2.first - p0.first) / 6 + ox, p1.second + (p2.second - p0.second) / 6 + oy,
                                       p2.first - (p3.first - p1.first) / 6 + ox, p2.second - (p3.second - p1.second) / 6 + oy,
                                       p2.first + ox, p2.second + oy);
                    } else {
                        cairo_line_to(cr, run[k].first + ox, run[k].second + oy);
                    }
                }
            };
            if (layer.mKind == Layer::kArea) {
                if (depth > 0) {
                    // The top ribbon behind the area.
                    for (size_t k = 1; k < run.size(); ++k) {
                        cairo_move_to(cr, run[k - 1].first, run[k - 1].second);
                        cairo_line_to(cr, run[k - 1].first + depth, run[k - 1].second - depth);
                        cairo_line_to(cr, run[k].first + depth, run[k].second - depth);
                        cairo_line_to(cr, run[k].first, run[k].second);
                        cairo_close_path(cr);
                    }
                    FillPath(cr, Darken(SolidOf(colour), 0.25), 0, 0, 0, mWidth, mHeight);
                }
                path(0, 0);
                // Closes the outline along the zero line, from below the last point back to the
                // first, so the area is filled down to it, or up to it for negative values.
                if (mSwap) cairo_line_to(cr, base, run.back().second), cairo_line_to(cr, base, run.front().second);
                else cairo_line_to(cr, run.back().first, base), cairo_line_to(cr, run.front().first, base);
                cairo_close_path(cr);
                FillPath(cr, colour, layer.mEffect, mPlot.mX, mPlot.mY, mPlot.mX + mPlot.mW, mPlot.mY + mPlot.mH);
                continue;
            }
            if (depth > 0) {
                for (size_t k = 1; k < run.size(); ++k) {
                    cairo_move_to(cr, run[k - 1].first, run[k - 1].second);
                    cairo_line_to(cr, run[k - 1].first + depth, run[k - 1].second - depth);
                    cairo_line_to(cr, run[k].first + depth, run[k].second - depth);
                    cairo_line_to(cr, run[k].first, run[k].second);
                    cairo_close_path(cr);
                }
                FillPath(cr, Darken(SolidOf(colour), 0.3), 0, 0, 0, mWidth, mHeight);
            }
            path(0, 0);
            // A lone value between gaps has no length to stroke. This tiny segment makes the round
            // caps paint it as a dot.
            if (run.size() == 1) cairo_rel_line_to(cr, 0.01, 0);
            SetSource(cr, colour);
            cairo_set_line_width(cr, std::max(1, layer.mLineWidth));
            // Cap and join stay set in the context until Draw restores it after the layers, so the
            // axis lines are not affected.
            cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
            cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
            cairo_stroke(cr);
        }
    }
}

void XYChart::Draw(cairo_t* cr) {
    // Has no effect when Render has already run it, but the scale must exist before anything is
    // placed.
    layout();
    const double x0 = mPlot.mX, y0 = mPlot.mY, x1 = mPlot.mX + mPlot.mW, y1 = mPlot.mY + mPlot.mH;
    cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
    FillPath(cr, mPlot.mFill, mPlot.mEffect, x0, y0, x1, y1);
    DrawAxes(cr);
    // The clip has to end before the labels, which lie outside the plot; the restore below removes
    // it.
    cairo_save(cr);
    if (mClip) {
        // The margin leaves room for what reaches slightly past the plot, such as half the width
        // of a line on its edge.
        cairo_rectangle(cr, x0 - mClipMargin, y0 - mClipMargin, x1 - x0 + 2 * mClipMargin, y1 - y0 + 2 * mClipMargin);
        cairo_clip(cr);
    }
    // One counter for all layers, so automatic colours do not repeat from layer to layer.
    int autoColour = 0;
    for (const auto& layer : mLayers) {
        if (layer->mKind == Layer::kBar) DrawBars(cr, static_cast<const BarLayer&>(*layer), autoColour);
        else DrawLine(cr, *layer, autoColour);
    }
    cairo_restore(cr);
    // Drawn after the data, so the frame and the axis lines stay visible over bars that touch
    // them.
    const int edge = Resolve(mPlot.mBorder);
    if (!IsInvisible(edge) && !IsPatternRef(edge) && mPlot.mW > 1 && mPlot.mH > 1) {
        cairo_rectangle(cr, x0 + 0.5, y0 + 0.5, x1 - x0 - 1, y1 - y0 - 1);
        SetSourceColor(cr, edge);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
    }
    // Axis lines, value labels and category labels.
    const int axisLine = Resolve(mY.mLineColour), xLine = Resolve(mX.mLineColour);
    cairo_set_line_width(cr, 1);
    if (!IsInvisible(axisLine) && !IsPatternRef(axisLine)) {
        SetSourceColor(cr, axisLine);
        if (mSwap) cairo_move_to(cr, x0, y1 - 0.5), cairo_line_to(cr, x1, y1 - 0.5);
        else cairo_move_to(cr, x0 + 0.5, y0), cairo_line_to(cr, x0 + 0.5, y1);
        cairo_stroke(cr);
    }
    if (!IsInvisible(xLine) && !IsPatternRef(xLine)) {
        SetSourceColor(cr, xLine);
        if (mSwap) cairo_move_to(cr, x0 + 0.5, y0), cairo_line_to(cr, x0 + 0.5, y1);
        else cairo_move_to(cr, x0, y1 - 0.5), cairo_line_to(cr, x1, y1 - 0.5);
        cairo_stroke(cr);
    }
    const TextBox& yl = mY.mLabelStyle;
    // Value labels end 4 pixels left of the plot, centred on their tick; with swapped axes they
    // hang 3 pixels below it.
    for (double t : mY.mTicks) {
        const std::string text = TickText(mY, t);
        const double c = ValueCoor(t);
        if (mSwap) DrawText(cr, text, yl.mFont, yl.mSize, yl.mColour, c, y1 + 3, yl.mAngle, 1, 0);
        else DrawText(cr, text, yl.mFont, yl.mSize, yl.mColour, x0 - 4, c, yl.mAngle, 2, 1);
    }
    if (mY2.mSynced) {
        const TextBox& l2 = mY2.mLabelStyle;
        for (double t : mY.mTicks) {
            // Same position as the first axis's tick, with the converted value as text.
            const std::string text = TickText(mY2, t * mY2.mSlope + mY2.mIntercept);
            const double c = ValueCoor(t);
            if (mSwap) DrawText(cr, text, l2.mFont, l2.mSize, l2.mColour, c, y0 - 3, l2.mAngle, 1, 2);
            else DrawText(cr, text, l2.mFont, l2.mSize, l2.mColour, x1 + 4, c, l2.mAngle, 0, 1);
        }
    }
    // Category labels: one that would overlap the last one drawn is left out (the first is
    // always drawn), so many categories do not run their labels together into a bar.
    const TextBox& xl = mX.mLabelStyle;
    const bool turned = xl.mAngle != 0;
    std::optional<LabelBox> last;
    for (size_t i = 0; i < mX.mLabels.size(); ++i) {
        if (mX.mLabels[i].empty()) continue;
        double w;
        const double c = CategoryCentre(int(i), w);
        // Shaped once, then used both for the overlap test and for drawing.
        const TextLayout layout = ShapeText(mX.mLabels[i], xl.mFont, xl.mSize);
        const double x = mSwap ? x0 - 4 : c, y = mSwap ? c : y1 + 3;
        // Turned labels are anchored at the middle of their right edge, so a slanted text ends at
        // its category instead of crossing it. Upright labels under the plot are centred.
        const int hAlign = mSwap || turned ? 2 : 1, vAlign = mSwap || turned ? 1 : 0;
        const LabelBox box(layout, x, y, xl.mAngle, hAlign, vAlign);
        if (last && box.Overlaps(*last, kLabelGap)) continue;
        DrawLayout(cr, layout, xl.mColour, x, y, xl.mAngle, hAlign, vAlign);
        // Set for drawn labels only. Comparing with one that was left out would drop more labels
        // than needed.
        last = box;
    }
    // Axis titles: the category title below (left of) the plot, the value title beside.
    const double xTitleH = mX.mLabelStyle.mSize * 1.5;
    if (!mX.mTitle.mText.empty()) {
        // Leaves 60 pixels for the category labels between title and plot: with the plot at 100
        // and a title 14 high, the title goes to 22. It is held at 2 or more so it does not slip
        // off the image.
        if (mSwap) DrawText(cr, mX.mTitle.mText, mX.mTitle.mFont, mX.mTitle.mSize, mX.mTitle.mColour, std::max(2.0, x0 - 4 - TextHeight("Ag", mX.mTitle.mFont, mX.mTitle.mSize) - 60), (y0 + y1) / 2, 90, 1, 0);
        else DrawText(cr, mX.mTitle.mText, mX.mTitle.mFont, mX.mTitle.mSize, mX.mTitle.mColour, (x0 + x1) / 2, mHeight - 2, 0, 1, 2);
    }
    (void)xTitleH;
    // The value title stands at the left edge reading upwards, or along the bottom edge when the
    // axes are swapped.
    if (!mY.mTitle.mText.empty()) {
        if (mSwap) DrawText(cr, mY.mTitle.mText, mY.mTitle.mFont, mY.mTitle.mSize, mY.mTitle.mColour, (x0 + x1) / 2, mHeight - 2, 0, 1, 2);
        else DrawText(cr, mY.mTitle.mText, mY.mTitle.mFont, mY.mTitle.mSize, mY.mTitle.mColour, 2, (y0 + y1) / 2, 90, 1, 0);
    }
}

std::vector<BaseChart::LegendEntry> XYChart::LegendEntries() const {
    std::vector<LegendEntry> out;
    int autoColour = 0;
    for (const auto& layer : mLayers)
        for (const auto& set : layer->mSets) {
            // The colour is counted before the name is checked, so a set without a name still uses
            // one up, as it does when drawn. If the first of two automatic sets is unnamed, the
            // second keeps the second data colour here too.
            const int colour = set.colour == -1 ? kDataColor + (autoColour++ % 1000) : set.colour;
            if (set.named) out.push_back({set.name, colour});
        }
    // Names of single bars follow the named sets. Their colours wrap round a short colour list
    // just as the bars do.
    for (const auto& layer : mLayers) {
        if (layer->mKind != Layer::kBar) continue;
        const auto& bar = static_cast<const BarLayer&>(*layer);
        for (size_t i = 0; i < bar.mItemNames.size(); ++i)
            out.push_back({bar.mItemNames[i], bar.mItemColours.empty() ? kDataColor + int(i % 1000)
                                                                        : bar.mItemColours[i % bar.mItemColours.size()]});
    }
    return out;
}

// ---- pie charts ----

PieChart::PieChart(int width, int height, int background, int edge, int raised)
    : BaseChart(width, height, background, edge, raised), mCx(mWidth / 2), mCy(mHeight / 2),
      mR(std::min(mWidth, mHeight) / 3) {}

TextBox* PieChart::setLabelStyle(const char* font, double size, int colour) {
    mLabelStyle.setFontStyle(font);
    mLabelStyle.mSize = size;
    mLabelStyle.mColour = colour;
    return &mLabelStyle;
}

// A negative depth means the default of 10 and 0 means a flat pie. An angle that is 0, negative or
// NaN becomes 45; 90 looks straight down and leaves the pie round.
void PieChart::set3D(int depth, double angle, bool) {
    mDepth = depth < 0 ? 10 : std::min(depth, 10000);
    mAngle3D = !(angle > 0) ? 45 : std::min(angle, 90.0);
}

// Replaces both lists. They are matched by index, so a null label is kept as an empty one.
void PieChart::setData(DoubleArray values, StringArray labels) {
    mValues.clear(), mLabels.clear();
    if (values.data && values.len > 0) mValues.assign(values.data, values.data + values.len);
    for (int i = 0; labels.data && i < labels.len; ++i) mLabels.emplace_back(labels.data[i] ? labels.data[i] : "");
}

void PieChart::Draw(cairo_t* cr) {
    // Only finite values above 0 take part, here and in the two loops that use the values, so the
    // sweeps add up to 360 degrees.
    double total = 0;
    for (double v : mValues)
        if (std::isfinite(v) && v > 0) total += v;
    // Without a positive total there is nothing to divide by, and the pie is left out altogether.
    if (!(total > 0) || !std::isfinite(total) || mR <= 0) return;
    // Angles in degrees from 12 o'clock; the ellipse is flattened by the 3D angle.
    const double squash = mDepth > 0 ? std::max(0.2, std::sin(std::max(mAngle3D, 10.0) * kPi / 180)) : 1;
    // Degrees grow clockwise from the top, which is why sine gives x and cosine y. Around a centre
    // of 200, 200, 90 degrees with radius 100 is the point 300, 200.
    auto point = [&](double deg, double r) {
        const double a = deg * kPi / 180;
        return std::make_pair(mCx + r * std::sin(a), mCy - r * std::cos(a) * squash);
    };
    struct Slice {
        double a0, a1;
        int colour;
        size_t index;
    };
    std::vector<Slice> slices;
    double at = mStart;
    for (size_t i = 0; i < mValues.size(); ++i) {
        const double v = mValues[i];
        if (!std::isfinite(v) || v <= 0) continue;
        // Values 1 and 3 take 90 and 270 degrees.
        const double sweep = v / total * 360;
        const double a0 = at, a1 = mClockwise ? at + sweep : at - sweep;
        // The edges are stored in rising order whichever way the pie runs, so the step counts
        // below come out positive. The index still counts skipped values, keeping colour and label
        // with their value.
        slices.push_back({std::min(a0, a1), std::max(a0, a1), Resolve(kDataColor + int(i % 1000)), i});
        // Continues from the unsorted end, the one that lies in the running direction.
        at = a1;
    }
    auto slicePath = [&](const Slice& s, double dy) {
        cairo_move_to(cr, mCx, mCy + dy);
        // The rim is made of short chords of about 2 degrees, 45 for a quarter, with at least 2
        // for the thinnest slice.
        const int steps = std::max(2, int((s.a1 - s.a0) / 2));
        for (int k = 0; k <= steps; ++k) {
            const auto p = point(s.a0 + (s.a1 - s.a0) * k / steps, mR);
            cairo_line_to(cr, p.first, p.second + dy);
        }
        cairo_close_path(cr);
    };
    if (mDepth > 0) {
        // The rim below the front half, darker.
        for (const Slice& s : slices) {
            // Hangs a strip as high as the depth below each chord, all the way round. The slices
            // are painted afterwards and cover the strips at the back, so the front ones remain
            // visible.
            const int steps = std::max(2, int((s.a1 - s.a0) / 2));
            for (int k = 0; k < steps; ++k) {
                const auto p = point(s.a0 + (s.a1 - s.a0) * k / steps, mR);
                const auto q = point(s.a0 + (s.a1 - s.a0) * (k + 1) / steps, mR);
                cairo_move_to(cr, p.first, p.second), cairo_line_to(cr, q.first, q.second);
                cairo_line_to(cr, q.first, q.second + mDepth), cairo_line_to(cr, p.first, p.second + mDepth);
                cairo_close_path(cr);
            }
            FillPath(cr, HalfColor(SolidOf(s.colour)), 0, 0, 0, mWidth, mHeight);
        }
    }
    for (const Slice& s : slices) {
        slicePath(s, 0);
        FillPath(cr, s.colour, 0, mCx - mR, mCy - mR, mCx + mR, mCy + mR);
        // The polygon starts at the centre, and the rim points follow.
        HotSpot spot{2, {mCx, mCy}, mValues[s.index], s.index < mLabels.size() ? mLabels[s.index] : std::string(),
                     std::string(), int(s.index)};
        // One point per 6 degrees is coarser than the drawing and keeps the image map short: a
        // quarter slice has 16 rim points plus the centre.
        const int steps = std::max(2, std::min(64, int((s.a1 - s.a0) / 6)));
        for (int k = 0; k <= steps; ++k) {
            const auto p = point(s.a0 + (s.a1 - s.a0) * k / steps, mR);
            spot.coords.push_back(int(std::lround(p.first)));
            spot.coords.push_back(int(std::lround(p.second)));
        }
        // Must come before the label, whose text is filled from the last recorded hot spot.
        mHotSpots.push_back(std::move(spot));
        // The sector label outside the rim.
        if (!mLabelFormat.empty()) {
            const double mid = (s.a0 + s.a1) / 2;
            // The distance grows with half the font size, so larger labels clear the rim as well.
            const auto p = point(mid, mR + 6 + mLabelStyle.mSize / 2);
            const std::string text = FillFields(mLabelFormat, mHotSpots.back(), false);
            const double sn = std::sin(mid * kPi / 180);
            // The text grows away from the pie: it starts at the point on the right side, ends
            // there on the left, and is centred near the top and bottom. On a 3D pie, labels of
            // the lower half move down by the depth, or they would sit on the rim.
            DrawText(cr, text, mLabelStyle.mFont, mLabelStyle.mSize, mLabelStyle.mColour, p.first,
                     p.second + (mDepth > 0 && std::cos(mid * kPi / 180) < 0 ? mDepth : 0), 0,
                     sn > 0.2 ? 0 : sn < -0.2 ? 2 : 1, 1);
        }
    }
}

// Uses the same test and the same index for colours as Draw, so the entries match the slices. A
// slice without a label gets an entry with empty text.
std::vector<BaseChart::LegendEntry> PieChart::LegendEntries() const {
    std::vector<LegendEntry> out;
    for (size_t i = 0; i < mValues.size(); ++i)
        if (std::isfinite(mValues[i]) && mValues[i] > 0)
            out.push_back({i < mLabels.size() ? mLabels[i] : std::string(), kDataColor + int(i % 1000)});
    return out;
}

}  // namespace QXChart::Kit
