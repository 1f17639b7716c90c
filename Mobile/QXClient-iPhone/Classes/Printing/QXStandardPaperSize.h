#pragma once
// The standard papers the print options offer by name: a fixed table, the short list of
// the device's country that comes first in the paper menu, and the paper dictionaries the
// print settings keep (sizes as [width, height] and rectangles as [x, y, width, height],
// in points unless said).

#include <cstdint>
#include <string>

#include "Platform/Settings/UserDefaults.h"
#include "Support/Numbers/Coordinate.h"

namespace Quarn {

using PaperDict = Platform::Settings::DefaultsValue::Dictionary;
using PaperArray = Platform::Settings::DefaultsValue::Array;

struct QXStandardPaperSize {
    int32_t mPaperType;
    CoordSize mSizeInPoints;
    CoordSize mSize;  // in the paper's own unit
    bool mIsMetric;   // the own unit is the millimetre, else the inch
    const char* mName;  // also the key of its shown name
};

// The whole table, in its fixed order; the last row ends every search.
const QXStandardPaperSize* StandardPaperSizes(size_t& count);
// The first row of the list with that id, or null.
const QXStandardPaperSize* GetStandardPaperSize(int32_t id, const QXStandardPaperSize* list, size_t count);
// The first row of the whole table whose size in points agrees within 3 points each way.
const QXStandardPaperSize* GetStandardPaperSizeForSize(const CoordSize& points);
// The ids of the country's short list ("US", "JP", ...; any other code the default list).
const int32_t* CountryPaperIds(const std::string& country, size_t& count);

// Size and rectangle values of the dictionaries.
Platform::Settings::DefaultsValue SizeValue(const CoordSize& size);
Platform::Settings::DefaultsValue RectValue(const CoordRect& rect);
// The stored value read back; false (and zero) when it is not one.
bool ReadSizeValue(const Platform::Settings::DefaultsValue* value, CoordSize& size);
bool ReadRectValue(const Platform::Settings::DefaultsValue* value, CoordRect& rect);

namespace PaperSizes {
// The dictionary of a table row; a zero printable rectangle stands for the paper inset by
// 12 points on every side. Empty for a null row.
PaperDict DictForStandardSize(const QXStandardPaperSize* row, const CoordRect& printable);
// The matching row's dictionary, else one of the size alone (whole points) with its names.
PaperDict DictForSize(const CoordSize& points, const CoordRect& printable);
// The shown name; the dimension text through sizeName.
std::string NameForDict(const PaperDict& dict, std::string* sizeName);
// "PaperSize" (the own unit), else the zero size; "PaperType", else 0.
CoordSize PaperSizeOf(const PaperDict& dict);
int32_t PaperTypeOf(const PaperDict& dict);
// "PaperSizeInPixels" and "PrintableRect".
CoordSize PointsOf(const PaperDict& dict);
CoordRect PrintableOf(const PaperDict& dict);
// The two lists for a country: its short list in order, and every other row sorted by
// shown name.
void BuildLists(const std::string& country, PaperArray& first, PaperArray& more);
}  // namespace PaperSizes

}  // namespace Quarn
