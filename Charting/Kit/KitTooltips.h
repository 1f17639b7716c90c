#pragma once
// A tooltip map over the kit's image-map handler.

#include <memory>
#include <string>

#include "Charting/Kit/ChartTooltips.h"

namespace QXChart {

namespace Kit {
class ImageMapHandler;
}

class KitTooltips final : public IChartTooltipsRefCountImpl {
public:
    KitTooltips();
    ~KitTooltips() override;
    // Replaces the map with this HTML image map (null: none).
    void ReloadTooltipsInfo(const void* imageMap) override;
    // The tooltip of the hot spot last found; null for any other.
    const char* GetTooltipsFromHotSpot(int hotSpot) const override;
    // The hot spot at the point in image pixels (truncated), remembered; 0 for none.
    int GetHotSpot(float x, float y) const override;
    // The number of hot spots of the loaded map, and the map as loaded.
    size_t AreaCount() const;
    const std::string& ImageMap() const { return mMap; }

private:
    std::unique_ptr<Kit::ImageMapHandler> mHandler;
    mutable int mLastHotSpot = 0;
    std::string mMap;
};

}  // namespace QXChart
