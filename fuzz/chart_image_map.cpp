// Arbitrary bytes as an HTML image map: the handler reads only the kit's area grammar,
// keeps at most 65,536 areas, and answers hot spots and attributes without reading
// outside what it kept; a hot spot it answers contains the point.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Charting/Kit/Kit.h"
#include "Charting/Kit/KitTooltips.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const int x = int(int8_t(data[0])) * 8, y = int(int8_t(data[1])) * 8;
    const std::string map(reinterpret_cast<const char*>(data) + 2, size - 2);
    QXChart::Kit::ImageMapHandler handler(map.c_str());
    if (handler.AreaCount() > QXChart::Kit::ImageMapHandler::kMaxAreas) std::abort();
    const int spot = handler.getHotSpot(x, y);
    if (spot < 0 || size_t(spot) > handler.AreaCount()) std::abort();
    if (spot == 0 && handler.getValue("title")) std::abort();
    if (const char* title = handler.getValue("title")) (void)std::string(title);
    QXChart::ChartTooltipsHandle tips(new QXChart::KitTooltips);
    tips.ReloadTooltipsInfo(map.c_str());
    const int again = tips.GetHotSpot(float(x) + 0.5f, float(y) + 0.5f);
    if (again != spot) std::abort();
    if (const char* text = tips.GetTooltipsFromHotSpot(again)) (void)std::string(text);
    return 0;
}
