#pragma once
// The texts of the chart XML vocabulary used by the title, colour, gradient, series source
// and series models: element and attribute names and enumeration texts. Each is made on
// first use, so none is needed before the program's own start-up has run. Texts are
// compared exactly, case included.

namespace Quarn {
class unistring;
}

namespace QXChart {

// Titles and series.
const Quarn::unistring& sQXXML_ChartTitleTag();                 // "Title"
const Quarn::unistring& sQXXML_ChartTitleCharacterStyleTag();   // "CharacterStyle"
const Quarn::unistring& sQXXML_ChartTitleTextTag();             // "Text"
const Quarn::unistring& sQXXML_ChartSeriesTag();                // "Series"
const Quarn::unistring& sQXXML_ChartSeriesValueTag();           // "Value"

// Colour lists and gradients.
const Quarn::unistring& sQXXML_ChartGradientStyleTag();         // "Style"
const Quarn::unistring& sQXXML_ChartGradientTypeTag();          // "GradientType"
const Quarn::unistring& sQXXML_ChartGradientPropertyTag();      // "GradientProperty"
const Quarn::unistring& sQXXML_ChartColorListTag();             // "ColorList"
const Quarn::unistring& sQXXML_ChartColorListColorTag();        // "Color"
const Quarn::unistring& sColorStyle_SolidFill();
const Quarn::unistring& sColorStyle_Gradient();
const Quarn::unistring& sColorStyle_Transparent();
const Quarn::unistring& sGradientType_Linear();
const Quarn::unistring& sGradientType_Radial();
const Quarn::unistring& sQXXML_ChartGradientLinearTopLeftBottomRight();
const Quarn::unistring& sQXXML_ChartGradientLinearBottomLeftTopRight();
const Quarn::unistring& sQXXML_ChartGradientLinearUpDown();
const Quarn::unistring& sQXXML_ChartGradientLinearLeftRight();
const Quarn::unistring& sQXXML_ChartGradientRadialBottomLeft();
const Quarn::unistring& sQXXML_ChartGradientRadialBottomRight();
const Quarn::unistring& sQXXML_ChartGradientRadialUpperLeft();
const Quarn::unistring& sQXXML_ChartGradientRadialUpperRight();

// The series source.
const Quarn::unistring& sQXXML_ChartSeriesSourceAttrTag();      // "source"
const Quarn::unistring& sQXXML_ChartSeriesSourceTableTag();     // "SourceTable"
const Quarn::unistring& sQXXML_ChartSeriesSourceSortListTag();  // "SortList"
const Quarn::unistring& sQXXML_ChartSeriesSourceShowRecordGroupDataWhenSortedTag();
const Quarn::unistring& sQXXML_ChartSeriesSourceShowRecordGroupDataWhenSortedTrue();
const Quarn::unistring& sQXXML_ChartSeriesSourceShowRecordGroupDataWhenSortedFalse();
const Quarn::unistring& sSeriesSource_Unknown();
const Quarn::unistring& sSeriesSource_Delimited();
const Quarn::unistring& sSeriesSource_CurrentRecordSet();
const Quarn::unistring& sSeriesSource_RelatedRecordSet();

// Axes, legends, visuals and the chart itself.
const Quarn::unistring& sQXXML_ChartLabelTag();  // "Label"
const Quarn::unistring& sQXXML_ChartLabelAngleTag();  // "Angle"
const Quarn::unistring& sQXXML_ChartConstrainAxisTag();  // "ConstrainAxis"
const Quarn::unistring& sQXXML_ChartConstrainAxisEnableAttr();  // "enable"
const Quarn::unistring& sQXXML_ChartTrue();  // "True"
const Quarn::unistring& sQXXML_ChartFalse();  // "False"
const Quarn::unistring& sQXXML_ChartMinTag();  // "Min"
const Quarn::unistring& sQXXML_ChartMaxTag();  // "Max"
const Quarn::unistring& sQXXML_ChartLegendStyleAttr();  // "style"
const Quarn::unistring& sQXXML_ChartBorderTag();  // "Border"
const Quarn::unistring& sQXXML_ChartBorderStyleTag();  // "Style"
const Quarn::unistring& sQXXML_ChartBackgroundTag();  // "Background"
const Quarn::unistring& sLegendStyle_None();  // "None"
const Quarn::unistring& sLegendStyle_Normal();  // "Normal"
const Quarn::unistring& sBorderStyle_None();  // "No Border"
const Quarn::unistring& sBorderStyle_Rectangular();  // "Rectangular Border"
const Quarn::unistring& sBorderStyle_Rounded();  // "Rounded Border"
const Quarn::unistring& sQXXML_ChartVisualTypeTag();  // "Type"
const Quarn::unistring& sQXXML_ChartVisualStyleTag();  // "Style"
const Quarn::unistring& sQXXML_ChartVisualAppearanceTag();  // "Appearance"
const Quarn::unistring& sQXXML_ChartVisualSchemeTag();  // "Scheme"
const Quarn::unistring& sChartType_Bar();  // "Bar"
const Quarn::unistring& sChartType_HorizontalBar();  // "Horizontal Bar"
const Quarn::unistring& sChartType_Line();  // "Line"
const Quarn::unistring& sChartType_Area();  // "Area"
const Quarn::unistring& sChartType_Pie();  // "Pie"
const Quarn::unistring& sChartStyle_Solid();  // "Solid"
const Quarn::unistring& sChartStyle_Shaded();  // "Shaded"
const Quarn::unistring& sChartStyle_PolyLine();  // "Poly-line"
const Quarn::unistring& sChartStyle_CurveFitting();  // "Curve Fitting"
const Quarn::unistring& sChartStyle_Opaque();  // "Opaque"
const Quarn::unistring& sChartStyle_SemiTransparent();  // "Semi Transparent"
const Quarn::unistring& sChartAppearance_Flat();  // "Flat"
const Quarn::unistring& sChartAppearance_3D();  // "3D"
const Quarn::unistring& sQXXML_ChartTag();  // "Chart"
const Quarn::unistring& sQXXML_ChartSeriesSourceTag();  // "SeriesSource"
const Quarn::unistring& sQXXML_ChartSeriesListTag();  // "ChartSeries"
const Quarn::unistring& sQXXML_ChartXSeriesListTag();  // "XSeriesList"
const Quarn::unistring& sQXXML_ChartYSeriesListTag();  // "YSeriesList"
const Quarn::unistring& sQXXML_ChartVisualTag();  // "Visual"
const Quarn::unistring& sQXXML_ChartLegendTag();  // "Legend"
const Quarn::unistring& sQXXML_ChartAxisListTag();  // "ChartAxis"
const Quarn::unistring& sQXXML_ChartXAxisListTag();  // "XAxisList"
const Quarn::unistring& sQXXML_ChartYAxisListTag();  // "YAxisList"
const Quarn::unistring& sQXXML_ChartAxisTag();  // "Axis"
// The colour scheme names, 0 to 19; null for any other number.
const Quarn::unistring* ColorSchemeText(int scheme);

}  // namespace QXChart
