#pragma once
// How a chart looks once its data are known: its title and label texts with their fonts
// (resolved to font files) and colours, the chart type, style and appearance, colour scheme,
// backgrounds and legend, the axis options, and the calculations of the title texts with
// the record and summary level they are evaluated at. The renderer keys its bitmap cache on
// it by value, so its equality and order are part of that contract.

#include <cstdint>
#include <string>
#include <vector>

#include "Charting/Model/GradientColorModel.h"
#include "Charting/Model/LegendModel.h"
#include "Charting/Model/VisualModel.h"
#include "Charting/Utils/ChartColourSchemes.h"
#include "DBEngine/Calc/DBCalcFormula.h"
#include "HBAM/Keys/HBKey.h"
#include "Support/Locale/Locale.h"
#include "Support/Runtime/RefCountedObj.h"
#include "Support/Text/unistring.h"

namespace Quarn {
class DBFieldSpec;
class QXFileUser;
}  // namespace Quarn

namespace QXChart {

// Red, green and blue from 0.0 to 1.0.
struct ChartRGB {
    float mRed = 0.0f;
    float mGreen = 0.0f;
    float mBlue = 0.0f;
    void Set(float red, float green, float blue) {
        mRed = red;
        mGreen = green;
        mBlue = blue;
    }
    void Get(float& red, float& green, float& blue) const {
        red = mRed;
        green = mGreen;
        blue = mBlue;
    }
    bool operator==(const ChartRGB& other) const = default;
};

class ChartFormatDefinition {
public:
    class TextFontDefinition {
    public:
        float GetPointSize() const { return mPointSize; }
        void SetPointSize(float size) { mPointSize = size; }
        bool GetIsBoldRequested() const { return mIsBoldRequested; }
        void SetIsBoldRequested(bool requested) { mIsBoldRequested = requested; }
        bool GetIsBoldAvailable() const { return mIsBoldAvailable; }
        void SetIsBoldAvailable(bool available) { mIsBoldAvailable = available; }
        // UTF-8 file paths, valid while the definition lives.
        const char* GetFullPath() const { return mFullPath.c_str(); }
        const char* GetFullPathForBold() const { return mFullPathForBold.c_str(); }
        void SetFullPath(const char* path) { mFullPath = path ? path : ""; }
        void SetFullPathForBold(const char* path) { mFullPathForBold = path ? path : ""; }

        bool operator==(const TextFontDefinition& other) const = default;
        bool operator<(const TextFontDefinition& other) const;

    private:
        float mPointSize = 0.0f;
        std::string mFullPath;
        std::string mFullPathForBold;
        bool mIsBoldRequested = false;
        bool mIsBoldAvailable = false;
    };

    class ChartTextDefinition {
    public:
        TextFontDefinition& FontDefinition() { return mFont; }
        const TextFontDefinition& FontDefinition() const { return mFont; }
        void SetColour(float red, float green, float blue) { mColour.Set(red, green, blue); }
        void GetColour(float& red, float& green, float& blue) const { mColour.Get(red, green, blue); }

        bool operator==(const ChartTextDefinition& other) const = default;
        // The fonts first, then red, green and blue.
        bool operator<(const ChartTextDefinition& other) const;

    private:
        TextFontDefinition mFont;
        ChartRGB mColour;
    };

    class BackgroundDefinition {
    public:
        void SetColour1(float red, float green, float blue) { mColour1.Set(red, green, blue); }
        void GetColour1(float& red, float& green, float& blue) const { mColour1.Get(red, green, blue); }
        void SetColour2(float red, float green, float blue) { mColour2.Set(red, green, blue); }
        void GetColour2(float& red, float& green, float& blue) const { mColour2.Get(red, green, blue); }
        ColorStyle GetColourStyle() const { return mColourStyle; }
        // Named so: the renderer calls it by this name.
        void SetColoutStyle(ColorStyle style) { mColourStyle = style; }
        GradientType GetGradientType() const { return mGradientType; }
        void SetGradientType(GradientType type) { mGradientType = type; }
        LinearGradientProperty GetLinearGradientProperty() const { return mLinear; }
        void SetLinearGradientProperty(LinearGradientProperty property) { mLinear = property; }
        RadialGradientProperty GetRadialGradientProperty() const { return mRadial; }
        void SetRadialGradientProperty(RadialGradientProperty property) { mRadial = property; }

        bool operator==(const BackgroundDefinition& other) const = default;
        // -1, 0 or 1: the colours, then style, gradient type and the two properties.
        int Compare(const BackgroundDefinition& other) const;

    private:
        ChartRGB mColour1;
        ChartRGB mColour2;
        ColorStyle mColourStyle = ColorStyle(0);
        GradientType mGradientType = GradientType(0);
        LinearGradientProperty mLinear = LinearGradientProperty(0);
        RadialGradientProperty mRadial = RadialGradientProperty(0);
    };

    ChartFormatDefinition() = default;
    ChartFormatDefinition(const ChartFormatDefinition&) = default;
    ChartFormatDefinition& operator=(const ChartFormatDefinition&) = default;
    ~ChartFormatDefinition() = default;

    ChartTextDefinition& ChartTitleText() { return mChartTitle; }
    const ChartTextDefinition& ChartTitleText() const { return mChartTitle; }
    ChartTextDefinition& XAxisTitleText() { return mXAxisTitle; }
    const ChartTextDefinition& XAxisTitleText() const { return mXAxisTitle; }
    ChartTextDefinition& XAxisLabelText() { return mXAxisLabel; }
    const ChartTextDefinition& XAxisLabelText() const { return mXAxisLabel; }
    ChartTextDefinition& YAxisTitleText() { return mYAxisTitle; }
    const ChartTextDefinition& YAxisTitleText() const { return mYAxisTitle; }
    ChartTextDefinition& YAxisLabelText() { return mYAxisLabel; }
    const ChartTextDefinition& YAxisLabelText() const { return mYAxisLabel; }
    ChartTextDefinition& LegendText() { return mLegendText; }
    const ChartTextDefinition& LegendText() const { return mLegendText; }
    BackgroundDefinition& Background() { return mBackground; }
    const BackgroundDefinition& Background() const { return mBackground; }
    BackgroundDefinition& LegendBackground() { return mLegendBackground; }
    const BackgroundDefinition& LegendBackground() const { return mLegendBackground; }

    ColorScheme GetColourScheme() const { return mColourScheme; }
    void SetColourScheme(ColorScheme scheme) { mColourScheme = scheme; }
    ChartType GetChartType() const { return mChartType; }
    void SetChartType(ChartType type) { mChartType = type; }
    ChartStyle GetChartStyle() const { return mChartStyle; }
    void SetChartStyle(ChartStyle style) { mChartStyle = style; }
    ChartAppearance GetChartAppearance() const { return mChartAppearance; }
    void SetChartAppearance(ChartAppearance appearance) { mChartAppearance = appearance; }
    LegendStyle GetLegendStyle() const { return mLegendStyle; }
    void SetLegendStyle(LegendStyle style) { mLegendStyle = style; }
    BorderStyle GetLegendBorderStyle() const { return mLegendBorderStyle; }
    void SetLegendBorderStyle(BorderStyle style) { mLegendBorderStyle = style; }
    void SetLegendBorderColour(float red, float green, float blue) { mLegendBorderColour.Set(red, green, blue); }
    void GetLegendBorderColour(float& red, float& green, float& blue) const {
        mLegendBorderColour.Get(red, green, blue);
    }
    float GetXLabelAngle() const { return mXLabelAngle; }
    void SetXLabelAngle(float angle) { mXLabelAngle = angle; }
    float GetMinYAxis() const { return mMinY; }
    void SetMinYAxis(float value) { mMinY = value; }
    float GetMaxYAxis() const { return mMaxY; }
    void SetMaxYAxis(float value) { mMaxY = value; }
    // A range whose minimum passes its maximum: the axis range is not fixed.
    void SetInvalidYAxisRange() {
        mMinY = 1.0f;
        mMaxY = -1.0f;
    }
    bool IsYAxisRangeValid() const { return !(mMinY > mMaxY); }
    const Quarn::HBSerialKey<9>& GetRowKey() const { return mRowKey; }
    void SetRowKey(const Quarn::HBSerialKey<9>& key) { mRowKey = key; }
    const Quarn::HBSerialKey<5>& GetRowSetKey() const { return mRowSetKey; }
    void SetRowSetKey(const Quarn::HBSerialKey<5>& key) { mRowSetKey = key; }
    const Quarn::HBSerialKey<5>& GetTableAliasKey() const { return mTableAliasKey; }
    void SetTableAliasKey(const Quarn::HBSerialKey<5>& key) { mTableAliasKey = key; }
    const Quarn::QXFileUser* GetFileUser() const { return mFileUser; }
    void SetFileUser(const Quarn::QXFileUser* fileUser) { mFileUser = fileUser; }
    uint16_t GetSummaryLevel() const { return mSummaryLevel; }
    void SetSummaryLevel(uint16_t level) { mSummaryLevel = level; }
    const Quarn::Locale& GetLocale() const { return mLocale; }
    void SetLocale(const Quarn::Locale& locale) { mLocale = locale; }

    // The title calculations by id: 0 the chart title, 1 the X axis title, 2 the Y axis
    // title, 3 + i the title of Y series i. Setting past the end pads with empty texts
    // (null formulas) so that the value lands at the id.
    int GetNumCalcs() const { return int(mCalcTexts.size()); }
    const Quarn::unistring& GetCalcByID(int id) const;
    void SetCalcForID(int id, const Quarn::unistring& text);
    void SetCalcFormulaForID(int id, const Quarn::RefCountedObjPtr<Quarn::DBCalcFormula>& formula);
    // Null for an id outside the formulas.
    void GetCalcFormulaByID(int id, Quarn::DBCalcFormula*& formula) const;

    // Equal in every item of the order, except that any two invalid Y ranges are equal.
    bool operator==(const ChartFormatDefinition& other) const;
    bool operator!=(const ChartFormatDefinition& other) const { return !(*this == other); }
    // The bitmap cache's order; the formulas take no part.
    bool operator<(const ChartFormatDefinition& other) const;

    // Whether any title calculation uses the field: its change must drop cached images.
    bool DependsOn(const Quarn::DBFieldSpec& field) const;

private:
    // -1, 0 or 1 over every ordered item before the Y range.
    int CompareLeading(const ChartFormatDefinition& other) const;
    // The same over the items after it.
    int CompareTrailing(const ChartFormatDefinition& other) const;

    std::vector<Quarn::unistring> mCalcTexts;
    std::vector<Quarn::RefCountedObjPtr<Quarn::DBCalcFormula>> mCalcFormulas;
    ChartTextDefinition mChartTitle;
    ChartTextDefinition mXAxisTitle;
    ChartTextDefinition mXAxisLabel;
    ChartTextDefinition mYAxisTitle;
    ChartTextDefinition mYAxisLabel;
    float mXLabelAngle = 0.0f;
    float mMinY = 1.0f;
    float mMaxY = -1.0f;
    ChartType mChartType = ChartType(0);
    ChartStyle mChartStyle = ChartStyle(1);
    ChartAppearance mChartAppearance = ChartAppearance(1);
    BackgroundDefinition mBackground;
    ChartTextDefinition mLegendText;
    LegendStyle mLegendStyle = LegendStyle(0);
    BorderStyle mLegendBorderStyle = BorderStyle(0);
    BackgroundDefinition mLegendBackground;
    ChartRGB mLegendBorderColour;
    ColorScheme mColourScheme = ColorScheme(0);
    Quarn::HBSerialKey<9> mRowKey{std::in_place, 0};
    Quarn::HBSerialKey<5> mRowSetKey{std::in_place, 0};
    Quarn::HBSerialKey<5> mTableAliasKey{std::in_place, 0};
    const Quarn::QXFileUser* mFileUser = nullptr;
    uint16_t mSummaryLevel = 0xFFFF;
    Quarn::Locale mLocale{Quarn::Locale::Type(1)};
};

}  // namespace QXChart
