/*
 * Turns a fixed list of papers into the dictionaries that the print options and print settings
 * work with. The raw rows are converted once into a shared table with sizes in points; lookups by
 * id or by measured size scan that table in order and hand out pointers into it. A row, or a bare
 * size that fits no row, then becomes a dictionary, and its names are worked out last from the
 * entries already in it. BuildLists joins these pieces: the country's ids pick the first list, and
 * the rest of the table is sorted into the second.
 */
#include "Mobile/QXClient-iPhone/Classes/Printing/QXStandardPaperSize.h"

#include <algorithm>
#include <cmath>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <memory>
#include <vector>

#include "Platform/Locale/SystemLocale.h"
#include "Platform/UI/Format.h"
#include "Platform/UI/Texts.h"

namespace Quarn {

namespace {

using Platform::Settings::DefaultsValue;

// A paper as written down below; width and height are millimetres when metric is true and inches
// otherwise. Table() adds the size in points.
struct Row {
    int32_t id;
    const char* name;
    double width, height;
    bool metric;
};

// The order matters: a search by size takes the first row that fits, so among papers of equal size
// only the earliest is found. 612 x 792 points gives id 1 and never 2, 18 or 54. A new row must
// not come after id 10007, where that search stops.
constexpr Row kRows[] = {
    {1, "kUSLetter", 8.5, 11, false},
    {2, "kLetterSmall", 8.5, 11, false},
    {3, "kTabloid", 11, 17, false},
    {4, "kLedger", 17, 11, false},
    {5, "kUSLegal", 8.5, 14, false},
    {6, "kStatement", 5.5, 8.5, false},
    {7, "kExecutive", 7.25, 10.5, false},
    {8, "kA3", 297, 420, true},
    {9, "kA4", 210, 297, true},
    {10, "kA4Small", 210, 297, true},
    {11, "kA5", 148, 210, true},
    {12, "kB4JIS", 250, 354, true},
    {10008, "kB5", 176, 250, true},
    {13, "kB5JIS", 182, 257, true},
    {14, "kFolio", 8.5, 13, false},
    {15, "kQuarto", 215, 275, true},
    {16, "k10x14", 10, 14, false},
    {17, "k11x17", 11, 17, false},
    {18, "kNote", 8.5, 11, false},
    {19, "kEnvelope9", 3.875, 8.875, false},
    {20, "kEnvelope10", 4.125, 9.5, false},
    {21, "kEnvelope11", 4.5, 10.375, false},
    {22, "kEnvelope12", 4.75, 11, false},
    {23, "kEnvelope14", 5, 11.5, false},
    {24, "kCSheet", 17, 22, false},
    {25, "kDSheet", 22, 34, false},
    {26, "kESheet", 34, 44, false},
    {27, "kEnvelopeDL", 110, 220, true},
    {28, "kEnvelopeC5", 162, 229, true},
    {29, "kEnvelopeC3", 324, 458, true},
    {30, "kEnvelopeC4", 229, 324, true},
    {31, "kEnvelopeC6", 114, 162, true},
    {32, "kEnvelopeC65", 114, 229, true},
    {33, "kEnvelopeB4", 250, 353, true},
    {34, "kEnvelopeB5", 176, 250, true},
    {35, "kEnvelopeB6", 176, 125, true},
    {36, "kEnvelopeItaly", 110, 230, true},
    {37, "kEnvelopeMonarch", 3.875, 7.5, false},
    {38, "kEnvelopePersonal", 3.625, 6.5, false},
    {39, "kUSStdFanfold", 14.875, 11, false},
    {40, "kGermanStandardFanfold", 8.5, 12, false},
    {41, "kGermanLegalFanfold", 8.5, 13, false},
    {42, "kB4", 250, 353, true},
    {43, "kJapanesePostcard", 100, 148, true},
    {44, "k9x11", 9, 11, false},
    {45, "k10x11", 10, 11, false},
    {46, "k15x11", 15, 11, false},
    {47, "kEnvelopeInvite", 220, 220, true},
    {50, "kLetterExtra", 9.5, 12, false},
    {51, "kLegalExtra", 9.5, 15, false},
    {52, "kTabloidExtra", 12, 18, false},
    {53, "kA4Extra", 9.27, 12.69, false},
    {54, "kLetterTransverse", 8.5, 11, false},
    {55, "kA4Transverse", 210, 297, true},
    {56, "kLetterExtraTransverse", 9.5, 12, false},
    {57, "kAPlus", 227, 356, true},
    {58, "kBPlus", 305, 487, true},
    {59, "kLetterPlus", 8.5, 12.69, false},
    {60, "kA4Plus", 210, 330, true},
    {61, "kA5Transverse", 148, 210, true},
    {62, "kB5JISTransverse", 182, 257, true},
    {63, "kA3Extra", 322, 445, true},
    {64, "kA5Extra", 174, 235, true},
    {65, "kB5Extra", 201, 276, true},
    {66, "kA2", 420, 594, true},
    {67, "kA3Transverse", 297, 420, true},
    {68, "kA3ExtraTransverse", 322, 445, true},
    {69, "kJapaneseDoublePostcard", 200, 148, true},
    {70, "kA6", 105, 148, true},
    {71, "kJapaneseEnvelopeKaku2", 240, 332, true},
    {72, "kJapaneseEnvelopeKaku3", 216, 277, true},
    {73, "kJapaneseEnvelopeChou3", 120, 235, true},
    {74, "kJapaneseEnvelopeChou4", 90, 205, true},
    {75, "kLetterRotated", 11, 8.5, false},
    {76, "kA3Rotated", 420, 297, true},
    {77, "kA4Rotated", 297, 210, true},
    {78, "kA5Rotated", 210, 148, true},
    {79, "kB4JISRotated", 364, 257, true},
    {80, "kB5JISRotated", 257, 182, true},
    {81, "kJapanesePostcardRotated", 148, 100, true},
    {82, "kJapaneseDoublePostcardRotated", 148, 200, true},
    {83, "kA6Rotated", 148, 105, true},
    {84, "kJapaneseEnvelopeKaku2Rotated", 332, 240, true},
    {85, "kJapaneseEnvelopeKaku3Rotated", 277, 216, true},
    {86, "kJapaneseEnvelopeChou3Rotated", 235, 120, true},
    {87, "kJapaneseEnvelopeChou4Rotated", 205, 90, true},
    {88, "kB6JIS", 128, 182, true},
    {89, "kB6JISRotated", 182, 128, true},
    {90, "k12x11", 12, 11, false},
    {91, "kJapaneseEnvelopeYou4", 105, 235, true},
    {92, "kJapaneseEnvelopeYou4Rotated", 235, 105, true},
    {93, "kPRC16K", 146, 215, true},
    {94, "kPRC32K", 97, 151, true},
    {95, "kPRC32KBig", 97, 151, true},
    {96, "kPRCEnvelope1", 102, 165, true},
    {97, "kPRCEnvelope2", 102, 176, true},
    {98, "kPRCEnvelope3", 125, 176, true},
    {99, "kPRCEnvelope4", 110, 208, true},
    {100, "kPRCEnvelope5", 110, 220, true},
    {101, "kPRCEnvelope6", 120, 230, true},
    {102, "kPRCEnvelope7", 160, 230, true},
    {103, "kPRCEnvelope8", 120, 309, true},
    {104, "kPRCEnvelope9", 229, 324, true},
    {105, "kPRCEnvelope10", 324, 458, true},
    {106, "kPRC16KRotated", 215, 146, true},
    {107, "kPRC32KRotated", 151, 97, true},
    {108, "kPRC32KBigRotated", 151, 97, true},
    {109, "kPRCEnvelope1Rotated", 165, 102, true},
    {110, "kPRCEnvelope2Rotated", 176, 102, true},
    {111, "kPRCEnvelope3Rotated", 176, 125, true},
    {112, "kPRCEnvelope4Rotated", 208, 110, true},
    {113, "kPRCEnvelope5Rotated", 220, 110, true},
    {114, "kPRCEnvelope6Rotated", 230, 120, true},
    {115, "kPRCEnvelope7Rotated", 230, 160, true},
    {116, "kPRCEnvelope8Rotated", 309, 120, true},
    {117, "kPRCEnvelope9Rotated", 324, 229, true},
    {118, "kPRCEnvelope10Rotated", 458, 324, true},
    {10001, "kB2", 500, 707, true},
    {10002, "kB3", 353, 500, true},
    {10003, "kB6", 125, 176, true},
    {10004, "kEnvelopeC2", 458, 648, true},
    {10005, "k16K184x260", 184, 260, true},
    {10006, "k16K195x270", 195, 270, true},
    {10007, "k16K775x1075", 7.75, 10.75, false},
};
// The id of the last row above. The search by size tests this row too and then ends.
constexpr int32_t kLastSearchedId = 10007;

// Whole points at 72 to the inch. A4 is 210 / 25.4 * 72 = 595.28, so 595, and 297 gives 841.89, so
// 842; 8.5 inches gives exactly 612.
float ToPoints(double value, bool metric) { return float(std::lround(metric ? value / 25.4 * 72.0 : value * 72.0)); }

// Built on the first call and never changed afterwards, so pointers to its rows stay valid for the
// rest of the run. The names are string literals and are shared, not copied.
const std::vector<QXStandardPaperSize>& Table() {
    static const std::vector<QXStandardPaperSize> table = [] {
        std::vector<QXStandardPaperSize> rows;
        for (const Row& r : kRows)
            rows.push_back({r.id, CoordSize(ToPoints(r.width, r.metric), ToPoints(r.height, r.metric)),
                            CoordSize(float(r.width), float(r.height)), r.metric, r.name});
        return rows;
    }();
    return table;
}

// The short lists hold ids of kRows in the order the menu shows them, not sorted. Each id must
// have a row there, since BuildLists would turn an unknown one into an empty dictionary.
constexpr int32_t kUS[] = {1, 5, 9, 11, 20, 3};
constexpr int32_t kJP[] = {9, 76, 10, 77, 12, 13, 43, 69, 73, 74, 91};
constexpr int32_t kCN[] = {9, 11, 70, 13, 10008};
constexpr int32_t kDE[] = {9, 60, 77, 10, 55, 11, 78, 61, 83, 65, 63, 76};
constexpr int32_t kIT[] = {9, 8, 11, 70, 27};
constexpr int32_t kFR[] = {9, 10, 11, 13, 28, 27, 34, 37, 5, 1};
constexpr int32_t kES[] = {9, 11, 70, 13, 88, 1, 5, 20, 31, 27};
constexpr int32_t kGB[] = {9, 11, 70, 27, 30, 28};
constexpr int32_t kISO[] = {9, 8, 11, 42, 10002, 10008, 1, 5};

// Takes the length from the array's type, so a list can grow or shrink without a separate count to
// keep in step.
template <size_t N>
const int32_t* Answer(const int32_t (&ids)[N], size_t& count) {
    count = N;
    return ids;
}

// " 1/8" and the rest for the fraction of an inch size, rounded to the nearest eighth.
std::string Eighths(double value, int& whole) {
    // Rounding comes before the split, so a fraction that rounds up carries into the whole number:
    // 7.97 gives 64 eighths, which is 8 and no fraction. 3.875 gives 31 eighths, which is 3 and "
    // 7/8".
    long eighths = std::lround(value * 8.0);
    whole = int(eighths / 8);
    static const char* const kNames[] = {"", " 1/8", " 1/4", " 3/8", " 1/2", " 5/8", " 3/4", " 7/8"};
    return kNames[eighths % 8];
}

// The pointer leads into the dictionary, so it holds only while that entry stays there. Null for a
// missing key, which the readers below accept.
const DefaultsValue* Find(const PaperDict& dict, const char* key) {
    auto it = dict.find(key);
    return it == dict.end() ? nullptr : &it->second;
}

std::string MMText(double w, double h) {
    return Platform::UI::FormatText(Platform::UI::LocalizedString("kMMDimensionsFormat"), {w, h});
}

}  // namespace

const QXStandardPaperSize* StandardPaperSizes(size_t& count) {
    count = Table().size();
    return Table().data();
}

// A null list counts as empty and gives null.
const QXStandardPaperSize* GetStandardPaperSize(int32_t id, const QXStandardPaperSize* list, size_t count) {
    for (size_t i = 0; list && i < count; ++i)
        if (list[i].mPaperType == id) return &list[i];
    return nullptr;
}

// The tolerance absorbs rounding in measured sizes, but it also lets near neighbours match. 250 x
// 353 mm is 709 x 1001 points, and the earlier row 12 at 709 x 1003 is returned for it, not row 33
// or 42.
const QXStandardPaperSize* GetStandardPaperSizeForSize(const CoordSize& points) {
    for (const QXStandardPaperSize& row : Table()) {
        if (row.mSizeInPoints.IsWithinToleranceOf(points, 3.0f))
            return &row;
        if (row.mPaperType == kLastSearchedId) break;
    }
    return nullptr;
}

// The code is compared exactly, so a lower-case "us" gets the default list. The count is set on
// every path and the result is never null.
const int32_t* CountryPaperIds(const std::string& country, size_t& count) {
    if (country == "US" || country == "CA") return Answer(kUS, count);
    if (country == "JP") return Answer(kJP, count);
    if (country == "CN") return Answer(kCN, count);
    if (country == "DE") return Answer(kDE, count);
    if (country == "IT") return Answer(kIT, count);
    if (country == "FR") return Answer(kFR, count);
    if (country == "ES") return Answer(kES, count);
    if (country == "GB") return Answer(kGB, count);
    return Answer(kISO, count);
}

// The numbers are stored as doubles, in the order ReadSizeValue expects them back: width, then
// height.
DefaultsValue SizeValue(const CoordSize& size) {
    return DefaultsValue(DefaultsValue::Array{double(size.mWidth.mValue), double(size.mHeight.mValue)});
}

DefaultsValue RectValue(const CoordRect& rect) {
    return DefaultsValue(DefaultsValue::Array{double(rect.Left().mValue), double(rect.Top().mValue),
                                              double(rect.Width().mValue), double(rect.Height().mValue)});
}

namespace {
// Accepts only an array of exactly count numbers. On false, out may already hold some of them, so
// the callers zero their result and don't use it.
bool ReadNumbers(const DefaultsValue* value, double* out, size_t count) {
    const DefaultsValue::Array* array = value ? value->Get<DefaultsValue::Array>() : nullptr;
    if (!array || array->size() != count) return false;
    for (size_t i = 0; i < count; ++i) {
        const DefaultsValue& v = (*array)[i];
        // A whole number may come as an integer value, so both kinds are read; any other kind
        // refuses the whole array.
        if (const double* d = v.Get<double>()) out[i] = *d;
        else if (const int64_t* n = v.Get<int64_t>()) out[i] = double(*n);
        else return false;
        // Sizes of paper: nothing a page could be.
        if (!std::isfinite(out[i]) || std::fabs(out[i]) > 1.0e6) return false;
    }
    return true;
}
}  // namespace

// The size is written in both cases, so callers that ignore the answer, as PointsOf does, still
// get a defined zero size.
bool ReadSizeValue(const DefaultsValue* value, CoordSize& size) {
    double v[2];
    if (!ReadNumbers(value, v, 2)) {
        size = CoordSize(0.0f, 0.0f);
        return false;
    }
    size = CoordSize(float(v[0]), float(v[1]));
    return true;
}

// The order is left, top, width, height, as RectValue writes it.
bool ReadRectValue(const DefaultsValue* value, CoordRect& rect) {
    double v[4];
    if (!ReadNumbers(value, v, 4)) {
        rect = CoordRect(CoordPoint(0.0f, 0.0f), CoordSize(0.0f, 0.0f));
        return false;
    }
    rect = CoordRect(CoordPoint(float(v[0]), float(v[1])), CoordSize(float(v[2]), float(v[3])));
    return true;
}

namespace PaperSizes {

namespace {
// True only when all four numbers are exactly zero. An empty rectangle at another origin counts as
// a given one.
bool IsZero(const CoordRect& r) {
    return r.Left().mValue == 0 && r.Top().mValue == 0 && r.Width().mValue == 0 && r.Height().mValue == 0;
}
}  // namespace

// The size is stored twice: "PaperSizeInPixels" in points for layout arithmetic, and "PaperSize"
// in the paper's own unit, from which the dimension text is made.
PaperDict DictForStandardSize(const QXStandardPaperSize* row, const CoordRect& printable) {
    PaperDict dict;
    if (!row) return dict;
    const float w = row->mSizeInPoints.mWidth.mValue, h = row->mSizeInPoints.mHeight.mValue;
    // For US Letter, 612 x 792 points, the default area starts at (12, 12) and measures 588 x 768.
    const CoordRect area = IsZero(printable) ? CoordRect(CoordPoint(12.0f, 12.0f), CoordSize(w - 24, h - 24)) : printable;
    dict["PaperType"] = DefaultsValue(int64_t(row->mPaperType));
    dict["PaperName"] = DefaultsValue(std::string(row->mName));
    dict["PaperSizeInPixels"] = SizeValue(row->mSizeInPoints);
    dict["PaperSize"] = SizeValue(row->mSize);
    dict["PrintableRect"] = RectValue(area);
    dict["PaperSizeIsMetric"] = DefaultsValue(row->mIsMetric);
    std::string sizeName;
    // This must follow the entries above, because the names are made from the type, name, size and
    // unit stored there. It must also come before "LocalizedPaperName" is set, since NameForDict
    // returns that entry as it stands once it exists.
    const std::string name = NameForDict(dict, &sizeName);
    dict["LocalizedPaperName"] = DefaultsValue(name);
    dict["PaperSizeName"] = DefaultsValue(sizeName);
    return dict;
}

// A dictionary made without a matching row has no "PaperType", "PaperSize" or "PaperSizeIsMetric".
// PaperTypeOf then answers 0, an id no row has, and PaperSizeOf the zero size.
PaperDict DictForSize(const CoordSize& points, const CoordRect& printable) {
    // A match takes over the row's exact size in place of the measured one: 594 x 841 points is
    // stored as A4, 595 x 842.
    if (const QXStandardPaperSize* row = GetStandardPaperSizeForSize(points)) return DictForStandardSize(row, printable);
    PaperDict dict;
    auto round = [](Coord c) { return float(std::lround(c.mValue)); };
    dict["PaperSizeInPixels"] = SizeValue(CoordSize(round(points.mWidth), round(points.mHeight)));
    // The printable rectangle is kept as given apart from the rounding; the 12 point default
    // applies only to table rows.
    dict["PrintableRect"] = RectValue(CoordRect(CoordPoint(round(printable.Left()), round(printable.Top())),
                                                CoordSize(round(printable.Width()), round(printable.Height()))));
    // With no type stored, NameForDict takes its last branch, and both names become the same
    // millimetre text.
    std::string sizeName;
    const std::string name = NameForDict(dict, &sizeName);
    dict["LocalizedPaperName"] = DefaultsValue(name);
    dict["PaperSizeName"] = DefaultsValue(sizeName);
    return dict;
}

// Tries three sources in turn: names already stored, then the entries of a standard paper, then
// the bare size in points. sizeName may be null when only the name is wanted.
std::string NameForDict(const PaperDict& dict, std::string* sizeName) {
    // A missing entry and one that is not a string both read as empty text.
    auto text = [&](const char* key) -> std::string {
        const DefaultsValue* v = Find(dict, key);
        const std::string* s = v ? v->Get<std::string>() : nullptr;
        return s ? *s : std::string();
    };
    // Stored names win, so a dictionary keeps the text it was made with, and the sort in
    // BuildLists needs no new lookups.
    if (Find(dict, "LocalizedPaperName")) {
        if (sizeName) *sizeName = text("PaperSizeName");
        return text("LocalizedPaperName");
    }
    if (Find(dict, "PaperType")) {
        const std::string name = Platform::UI::LocalizedString(text("PaperName"));
        CoordSize size;
        ReadSizeValue(Find(dict, "PaperSize"), size);
        const DefaultsValue* metricValue = Find(dict, "PaperSizeIsMetric");
        const bool* metric = metricValue ? metricValue->Get<bool>() : nullptr;
        std::string dimensions;
        // A missing unit flag is treated as inches.
        if (metric && *metric) {
            dimensions = MMText(size.mWidth.mValue, size.mHeight.mValue);
        } else {
            int wholeW = 0, wholeH = 0;
            // Whole inches and eighths are passed separately, so the format text decides how they
            // are joined. 4.125 x 9.5 gives 4, " 1/8", 9 and " 1/2".
            const std::string fw = Eighths(size.mWidth.mValue, wholeW), fh = Eighths(size.mHeight.mValue, wholeH);
            dimensions = Platform::UI::FormatText(Platform::UI::LocalizedString("kInchDimensionsFormat"),
                                                  {wholeW, fw, wholeH, fh});
        }
        if (sizeName) *sizeName = dimensions;
        return name;
    }
    const CoordSize points = PointsOf(dict);
    // From points back to whole millimetres: 300 x 500 points is 105.8 x 176.4, shown as 106 x
    // 176.
    const std::string dimensions = MMText(double(std::lround(points.mWidth.mValue * 25.4 / 72.0)),
                                          double(std::lround(points.mHeight.mValue * 25.4 / 72.0)));
    if (sizeName) *sizeName = dimensions;
    return dimensions;
}

CoordSize PaperSizeOf(const PaperDict& dict) {
    CoordSize size;
    ReadSizeValue(Find(dict, "PaperSize"), size);
    return size;
}

// Only an integer value counts as a type; anything else stored under the key reads as 0.
int32_t PaperTypeOf(const PaperDict& dict) {
    const DefaultsValue* v = Find(dict, "PaperType");
    const int64_t* n = v ? v->Get<int64_t>() : nullptr;
    return n ? int32_t(*n) : 0;
}

CoordSize PointsOf(const PaperDict& dict) {
    CoordSize size;
    ReadSizeValue(Find(dict, "PaperSizeInPixels"), size);
    return size;
}

CoordRect PrintableOf(const PaperDict& dict) {
    CoordRect rect;
    ReadRectValue(Find(dict, "PrintableRect"), rect);
    return rect;
}

// Both lists are emptied first, so calling it again replaces them. Together they hold each table
// row once, as the short lists repeat no id.
void BuildLists(const std::string& country, PaperArray& first, PaperArray& more) {
    first.clear();
    more.clear();
    size_t count = 0;
    const int32_t* ids = CountryPaperIds(country, count);
    const CoordRect zero(CoordPoint(0.0f, 0.0f), CoordSize(0.0f, 0.0f));
    const std::vector<QXStandardPaperSize>& table = Table();
    // The zero rectangle asks DictForStandardSize for its default printable area.
    for (size_t i = 0; i < count; ++i)
        first.emplace_back(DictForStandardSize(GetStandardPaperSize(ids[i], table.data(), table.size()), zero));
    std::vector<PaperDict> rest;
    // Rows already in the short list are left out, so no paper appears twice in the menu.
    for (const QXStandardPaperSize& row : table)
        if (std::find(ids, ids + count, row.mPaperType) == ids + count) rest.push_back(DictForStandardSize(&row, zero));
    // Sorted by shown name as the device's language orders it.
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(
        icu::Collator::createInstance(icu::Locale(Platform::SystemLocale::CurrentLocaleID().c_str()), status));
    auto name = [](const PaperDict& d) { return NameForDict(d, nullptr); };
    // The stable sort keeps papers with equal names in table order. If no collator can be made,
    // the names are compared byte by byte, so the list is still ordered.
    std::stable_sort(rest.begin(), rest.end(), [&](const PaperDict& a, const PaperDict& b) {
        if (!collator || U_FAILURE(status)) return name(a) < name(b);
        UErrorCode s = U_ZERO_ERROR;
        return collator->compareUTF8(name(a), name(b), s) == UCOL_LESS;
    });
    for (PaperDict& d : rest) more.emplace_back(std::move(d));
}

}  // namespace PaperSizes

}  // namespace Quarn
