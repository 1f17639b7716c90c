#pragma once
// The image wanted of a chart: its size in pixels, format (0 PNG, the only one) and the
// device scale. Ordered field by field, as part of the bitmap cache's key.

#include <cstdint>

namespace QXChart {

class ChartBitmapDefinition {
public:
    enum Format : int32_t { kPNG = 0 };

    void setWidth(int32_t width) { mWidth = width; }
    int32_t getWidth() const { return mWidth; }
    void setHeight(int32_t height) { mHeight = height; }
    int32_t getHeight() const { return mHeight; }
    void setFormat(Format format) { mFormat = format; }
    Format getFormat() const { return mFormat; }
    void setScaleFactor(float scale) { mScaleFactor = scale; }
    float getScaleFactor() const { return mScaleFactor; }

    // Width, then height, then format, then scale factor: the first that differs decides.
    bool operator<(const ChartBitmapDefinition& other) const {
        if (mWidth != other.mWidth) return mWidth < other.mWidth;
        if (mHeight != other.mHeight) return mHeight < other.mHeight;
        if (mFormat != other.mFormat) return int32_t(mFormat) < int32_t(other.mFormat);
        return mScaleFactor < other.mScaleFactor;
    }

private:
    int32_t mWidth = 0;
    int32_t mHeight = 0;
    Format mFormat = kPNG;
    float mScaleFactor = 1.0f;
};

}  // namespace QXChart
