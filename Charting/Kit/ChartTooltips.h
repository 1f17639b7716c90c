#pragma once
// The tooltip map of a chart image: which hot spot lies under a point, and the text of a
// hot spot. Maps are shared between the renderer, the bitmap cache and the render jobs
// through reference-counted handles that may be copied and released on any thread.

namespace QXChart {

// The URL of every hot spot, and the attribute read back as a hot spot's tooltip.
extern const char* const kTooltipURL;
extern const char* const kTooltipExtraAttrTag;

class IChartTooltips {
public:
    virtual ~IChartTooltips() = default;
    virtual void ReloadTooltipsInfo(const void* imageMap) = 0;
    virtual const char* GetTooltipsFromHotSpot(int hotSpot) const = 0;
    virtual int GetHotSpot(float x, float y) const = 0;
    // The attribute the kit adds to every hot spot: "title='" + engine text + ": {value|@}'".
    static const char* GetTooltipExtraAttrValue();
};

class IChartTooltipsRefCountImpl : public IChartTooltips {
private:
    friend class ChartTooltipsHandle;
    int mRefCount = 0;  // guarded by the tooltip mutex
};

class ChartTooltipsHandle : public IChartTooltips {
public:
    ChartTooltipsHandle() = default;
    explicit ChartTooltipsHandle(IChartTooltipsRefCountImpl* impl);
    ChartTooltipsHandle(const ChartTooltipsHandle& other);
    ChartTooltipsHandle& operator=(const ChartTooltipsHandle& other);
    ~ChartTooltipsHandle() override;

    void ReloadTooltipsInfo(const void* imageMap) override;
    const char* GetTooltipsFromHotSpot(int hotSpot) const override;
    int GetHotSpot(float x, float y) const override;

    const IChartTooltipsRefCountImpl* Get() const { return mImpl; }
    // The held object's reference count; 0 for an empty handle.
    int RefCount() const;

private:
    void Release();
    IChartTooltipsRefCountImpl* mImpl = nullptr;
};

}  // namespace QXChart
