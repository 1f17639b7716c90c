#pragma once
// The chart kit: XY charts (bar, line, spline and area layers over category and value
// axes, flat or in depth) and pie charts, drawn with anti-aliasing into PNG bytes, with an
// HTML image map of one area per data item. Positions and sizes are image pixels; colours
// are kit colours (KitColors.h). Every object a chart hands out belongs to the chart and
// lives as long as it does.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Charting/Kit/KitColors.h"

typedef struct _cairo cairo_t;

namespace QXChart::Kit {

class FontSet;
class TextLayout;

struct DoubleArray {
    const double* data = nullptr;
    int len = 0;
    DoubleArray() = default;
    DoubleArray(const double* d, int n) : data(d), len(n) {}
};

struct StringArray {
    const char* const* data = nullptr;
    int len = 0;
    StringArray() = default;
    StringArray(const char* const* d, int n) : data(d), len(n) {}
};

struct MemBlock {
    const char* data = nullptr;
    int len = 0;
};

enum Chart { PNG = 0 };
enum CombineMethod { Overlay = 0, Stack = 1, Depth = 2, Side = 3 };
enum LightDirection { Top = 0, Bottom = 1, Left = 2, Right = 3 };
enum BarShape { SquareShape = 1, CircleShape = 2 };

class BaseChart;

// A rectangle with a fill, a border, optional rounded corners and an effect.
class Box {
public:
    virtual ~Box() = default;
    void setPos(int x, int y);
    void setSize(int w, int h);
    void setBackground(int fill, int border = kTransparent, int effect = 0) {
        mFill = fill, mBorder = border, mEffect = effect;
    }
    void setRoundedCorners(int r1 = 10, int r2 = -1, int r3 = -1, int r4 = -1);
    int getLeftX() const { return mX; }
    int getTopY() const { return mY; }
    int getWidth() const { return mW; }
    int getHeight() const { return mH; }

protected:
    friend class BaseChart;
    int mX = 0, mY = 0, mW = 0, mH = 0;
    int mFill = kTransparent, mBorder = kTransparent, mEffect = 0;
    int mRadius[4] = {0, 0, 0, 0};
};

// A box holding one line of text.
class TextBox : public Box {
public:
    void setFontStyle(const char* font, int fontIndex = 0);
    void setFontSize(double size) { mSize = size; }
    void setFontColor(int colour) { mColour = colour; }
    void setFontAngle(double angle) { mAngle = angle; }
    void setText(const char* text) { mText = text ? text : ""; }
    void setMargin(int m) { mMargin = m; }

protected:
    friend class BaseChart;
    friend class XYChart;
    friend class PieChart;
    friend class Axis;
    std::string mText, mFont;
    double mSize = 8, mAngle = 0;
    int mColour = kTextColor, mMargin = 0;
};

class LegendBox : public TextBox {
private:
    friend class BaseChart;
    friend class XYChart;
    bool mVertical = false;
    bool mLaidOut = false;
};

class Axis {
public:
    void setLabels(StringArray labels);
    TextBox* setLabelStyle(const char* font = "", double size = 8, int colour = kTextColor, double angle = 0);
    void setLabelFormat(const char* format) { mFormat = format ? format : ""; }
    TextBox* setTitle(const char* text, const char* font = "", double size = 8, int colour = kTextColor);
    void setColors(int line, int label = kTextColor, int title = -1, int tick = -1);
    void setLinearScale(double lower, double upper, double majorTick = 0, double minorTick = 0);
    void setAutoScale(double top = 0.1, double bottom = 0.1, double zeroAffinity = 0.8);
    void setMargin(int top, int bottom = 0) { mMarginTop = top, mMarginBottom = bottom; }
    void setTickDensity(int major, int minor = -1) {
        mTickDensity = major > 0 ? major : 30;
        (void)minor;
    }
    // The scale's ends after layout.
    double getMinValue() const { return mMin; }
    double getMaxValue() const { return mMax; }
    // The tick step after layout.
    double getStep() const { return mStep; }

private:
    friend class XYChart;
    std::vector<std::string> mLabels;
    TextBox mLabelStyle, mTitle;
    std::string mFormat;
    int mLineColour = kLineColor, mTickColour = kLineColor;
    bool mFixed = false;
    double mLower = 0, mUpper = 0, mStep = 0;
    double mTopExt = 0.1, mBottomExt = 0.1, mZeroAffinity = 0.8;
    int mMarginTop = 0, mMarginBottom = 0, mTickDensity = 30;
    // After layout: the scale and its ticks.
    double mMin = 0, mMax = 1;
    std::vector<double> mTicks;
    bool mSynced = false;
    double mSlope = 1, mIntercept = 0;
};

class Layer {
public:
    virtual ~Layer() = default;
    void addDataSet(DoubleArray values, int colour = -1, const char* name = nullptr);
    void set3D(int depth = -1, int gap = 0) { mDepth = depth < 0 ? 10 : depth, mGap = gap; }
    void setBorderColor(int colour, int effect = 0) { mBorder = colour, mEffect = effect; }
    void setLineWidth(int width) { mLineWidth = width > 0 ? width : 1; }

protected:
    friend class XYChart;
    friend class BaseChart;
    enum Kind { kBar, kLine, kSpline, kArea };
    explicit Layer(Kind kind) : mKind(kind) {}
    struct DataSet {
        std::vector<double> values;
        int colour;
        std::string name;
        bool named;
    };
    Kind mKind;
    std::vector<DataSet> mSets;
    int mDepth = 0, mGap = 0, mBorder = kTransparent, mEffect = 0, mLineWidth = 1;
};

class BarLayer : public Layer {
public:
    void setBarShape(int shape, int dataGroup = -1, int dataItem = -1) {
        (void)dataGroup, (void)dataItem;
        mShape = shape;
    }
    void setBarGap(double gap) { mBarGap = gap; }

private:
    friend class XYChart;
    BarLayer() : Layer(kBar) {}
    int mCombine = Side, mShape = SquareShape;
    double mBarGap = 0.2;
    std::vector<int> mItemColours;  // one colour per bar when set
    std::vector<std::string> mItemNames;
};

class LineLayer : public Layer {
private:
    friend class XYChart;
    explicit LineLayer(Kind kind = kLine) : Layer(kind) {}
};

class AreaLayer : public Layer {
private:
    friend class XYChart;
    AreaLayer() : Layer(kArea) {}
};

// Measured text: the drawing area's text3 hands it out.
class TTFText {
public:
    ~TTFText();
    int getWidth() const;
    int getHeight() const;
    double getExactWidth() const;

private:
    friend class DrawArea;
    std::unique_ptr<TextLayout> mLayout;
};

class DrawArea {
public:
    DrawArea();
    ~DrawArea();
    // Text measured (and drawable) with a font specification at a pixel size.
    TTFText* text3(const char* text, const char* font, double size);
    void setTransparentColor(int colour) { mTransparent = colour; }
    int getTransparentColor() const { return mTransparent; }

private:
    friend class BaseChart;
    std::shared_ptr<FontSet> Fonts(const std::string& spec);
    std::map<std::string, std::shared_ptr<FontSet>> mFonts;
    std::vector<std::unique_ptr<TTFText>> mTexts;
    int mTransparent = -1;
};

class BaseChart {
public:
    virtual ~BaseChart();
    BaseChart(const BaseChart&) = delete;
    BaseChart& operator=(const BaseChart&) = delete;

    void setBackground(int colour, int edge = kTransparent, int raised = 0) {
        mBg = colour, mEdge = edge, mRaised = raised;
    }
    void setAntiAlias(bool shapes = true, int text = 1) { mAntiAlias = shapes, mTextAntiAlias = text != 0; }
    TextBox* addTitle(const char* text, const char* font = "", double size = 12, int colour = kTextColor,
                      int background = kTransparent, int edge = kTransparent);
    LegendBox* addLegend(int x, int y, bool vertical = true, const char* font = "", double size = 10);
    LegendBox* layoutLegend();
    void addLine(int x1, int y1, int x2, int y2, int colour = kLineColor, int width = 1);
    void setNumberFormat(char thousands = '~', char decimal = '.', char sign = '-');
    void setColors(int paletteEntry, const int* colours, int count);
    int halfColor(int colour) const { return HalfColor(Resolve(colour)); }
    int linearGradientColor(int x1, int y1, int x2, int y2, int c1, int c2, bool periodic = false);
    int radialGradientColor(int cx, int cy, int rx, int ry, int c1, int c2, bool periodic = false);
    int softLighting(int direction = Top, int raised = 1);
    DrawArea* getDrawArea() { return &mDrawArea; }
    int getWidth() const { return mWidth; }
    int getHeight() const { return mHeight; }
    virtual void layout() {}
    // The image in the format (PNG only); an empty block for any other format or when
    // the image cannot be made. The bytes stay the chart's.
    MemBlock makeChart(int format = PNG);
    // One <area> per data item, in image pixels moved by the offsets, with the URL, the
    // query and the extra attribute's fields filled and HTML-escaped.
    std::string getHTMLImageMap(const char* url, const char* queryFormat = "", const char* extraAttr = "",
                                int offsetX = 0, int offsetY = 0);

    // The kit's own number text of a value: shortest round trip, 15 digits at most, in the
    // chart's number format.
    std::string FormatNumber(double value) const;

protected:
    BaseChart(int width, int height, int background, int edge, int raised);
    struct HotSpot {
        int shape;  // 0 rect, 1 circle, 2 polygon
        std::vector<int> coords;
        double value;
        std::string label, dataSetName;
        int index;
    };
    struct LegendEntry {
        std::string name;
        int colour;
    };
    virtual void Draw(cairo_t* cr) = 0;
    virtual std::vector<LegendEntry> LegendEntries() const = 0;
    // Resolves palette entries; patterns and ordinary colours stay as they are.
    int Resolve(int colour) const;
    // A plain colour standing for a colour or a gradient (its end colour).
    int SolidOf(int colour) const;
    // Sets the source for a colour, a palette entry or a pattern.
    void SetSource(cairo_t* cr, int colour) const;
    void FillPath(cairo_t* cr, int colour, int effect, double x0, double y0, double x1, double y1) const;
    void DrawBox(cairo_t* cr, const Box& box) const;
    TextLayout ShapeText(const std::string& text, const std::string& font, double size);
    void DrawLayout(cairo_t* cr, const TextLayout& layout, int colour, double x, double y, double angle, int hAlign,
                    int vAlign);
    void DrawText(cairo_t* cr, const std::string& text, const std::string& font, double size, int colour,
                  double x, double y, double angle, int hAlign, int vAlign);
    double TextWidth(const std::string& text, const std::string& font, double size);
    double TextHeight(const std::string& text, const std::string& font, double size);
    std::string FillFields(const std::string& format, const HotSpot& spot, bool escape = true) const;
    void Render();

    int mWidth, mHeight, mBg, mEdge, mRaised;
    bool mAntiAlias = true, mTextAntiAlias = true;
    std::vector<int> mPalette;
    struct Pattern {
        int kind;  // 0 linear, 1 radial, 2 lighting
        double a[4];
        int c1, c2;
        bool periodic;
    };
    std::vector<Pattern> mPatterns;
    std::vector<std::unique_ptr<TextBox>> mTitles;
    std::unique_ptr<LegendBox> mLegend;
    struct Line {
        int x1, y1, x2, y2, colour, width;
    };
    std::vector<Line> mLines;
    char mThousands = '~', mDecimal = '.', mSign = '-';
    DrawArea mDrawArea;
    std::vector<HotSpot> mHotSpots;
    std::string mImage;
    bool mRendered = false;
};

class PlotArea : public Box {
private:
    friend class XYChart;
    int mAltFill = -1, mHGrid = kTransparent, mVGrid = kTransparent;
};

class XYChart : public BaseChart {
public:
    XYChart(int width, int height, int background = kBackgroundColor, int edge = kTransparent, int raised = 0);
    ~XYChart() override;
    PlotArea* setPlotArea(int x, int y, int width, int height, int fill = kTransparent, int altFill = -1,
                          int edge = kLineColor, int hGrid = int(0xC0C0C0), int vGrid = kTransparent);
    PlotArea* getPlotArea() { return &mPlot; }
    void setClipping(int margin = 0) { mClip = true, mClipMargin = margin; }
    void swapXY(bool swap = true) { mSwap = swap; }
    Axis* xAxis() { return &mX; }
    Axis* yAxis() { return &mY; }
    Axis* yAxis2() { return &mY2; }
    void syncYAxis(double slope = 1, double intercept = 0);
    // The pixel of a value on the value axis after layout: y, or x with the axes swapped.
    int getYCoor(double value) const;
    BarLayer* addBarLayer2(int combine = Side, int depth = 0);
    BarLayer* addBarLayer3(DoubleArray values, const int* colours = nullptr, int colourCount = 0,
                           StringArray names = StringArray(), int depth = 0);
    LineLayer* addLineLayer(DoubleArray values, int colour = -1, const char* name = nullptr, int depth = 0);
    LineLayer* addSplineLayer(DoubleArray values, int colour = -1, const char* name = nullptr);
    AreaLayer* addAreaLayer(DoubleArray values, int colour = -1, const char* name = nullptr, int depth = 0);
    void layout() override;

private:
    void Draw(cairo_t* cr) override;
    std::vector<LegendEntry> LegendEntries() const override;
    int Categories() const;
    double CategoryCentre(int i, double& width) const;
    double ValueCoor(double value) const;
    void DrawAxes(cairo_t* cr);
    std::string TickText(const Axis& axis, double value) const;
    void DrawBars(cairo_t* cr, const BarLayer& layer, int& autoColour);
    void DrawLine(cairo_t* cr, const Layer& layer, int& autoColour);
    void Bar3D(cairo_t* cr, double x0, double y0, double x1, double y1, double depth, int colour, int border,
               int effect);
    PlotArea mPlot;
    Axis mX, mY, mY2;
    bool mSwap = false, mClip = false, mLaidOut = false;
    int mClipMargin = 0;
    std::vector<std::unique_ptr<Layer>> mLayers;
};

class PieChart : public BaseChart {
public:
    PieChart(int width, int height, int background = kBackgroundColor, int edge = kTransparent, int raised = 0);
    void setPieSize(int x, int y, int radius) { mCx = x, mCy = y, mR = radius; }
    void setStartAngle(double angle, bool clockwise = true) { mStart = angle, mClockwise = clockwise; }
    TextBox* setLabelStyle(const char* font = "", double size = 8, int colour = kTextColor);
    void setLabelFormat(const char* format) { mLabelFormat = format ? format : ""; }
    void set3D(int depth = -1, double angle = -1, bool shadowMode = false);
    void setData(DoubleArray values, StringArray labels = StringArray());

private:
    void Draw(cairo_t* cr) override;
    std::vector<LegendEntry> LegendEntries() const override;
    int mCx, mCy, mR;
    double mStart = 0;
    bool mClockwise = true;
    int mDepth = 0;
    double mAngle3D = 0;
    TextBox mLabelStyle;
    std::string mLabelFormat = "{label}";
    std::vector<double> mValues;
    std::vector<std::string> mLabels;
};

// Reads an image map the kit wrote, bounded to 65,536 areas, and finds the area under a
// point: hot spots count from 1, the last-drawn area wins, 0 is none.
class ImageMapHandler {
public:
    static constexpr size_t kMaxAreas = 65536;
    explicit ImageMapHandler(const char* imageMap);
    int getHotSpot(int x, int y);
    // The attribute of the last hot spot found; null when none or absent.
    const char* getValue(const char* key) const;
    size_t AreaCount() const { return mAreas.size(); }

private:
    struct Area {
        int shape;  // 0 rect, 1 circle, 2 polygon
        std::vector<int> coords;
        std::vector<std::pair<std::string, std::string>> attrs;
    };
    bool Contains(const Area& area, int x, int y) const;
    std::vector<Area> mAreas;
    int mCurrent = 0;
};

}  // namespace QXChart::Kit
