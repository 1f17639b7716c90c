/*
 * Spells out the wording of the chart XML in one place, so that code which writes a name and code
 * which looks for it share the same text. Nearly all of it comes from one macro, which turns a
 * function name and a wide literal into a function returning a reference to a constant text. The
 * colour scheme names are instead kept in a table and looked up by number. Nothing here changes
 * after it is built, and no function depends on another having been called first.
 */
#include "Charting/Model/ChartXMLTags.h"

#include "Support/Text/unistring.h"

namespace QXChart {

using Quarn::unistring;

// The text is a function-local static, so the language builds it once, even when several threads
// make the first call together, and later calls return the same object. The reference can
// therefore be kept without a copy until static objects are destroyed at exit. The macro supplies
// the whole body, so uses take no semicolon, and the name must match its declaration in the header
// or callers will not link.
#define QX_CHART_TEXT(name, literal)       \
    const unistring& name() {              \
        static const unistring text(literal); \
        return text;                       \
    }

// Several names share one wording: the gradient, border and visual style tags are three separate
// objects that all hold "Style", so identity has to be judged by text, not by address. Such a text
// tells nothing without the element it sits in. Case matters too, as the legend attribute is
// "style" while those tags are "Style".
QX_CHART_TEXT(sQXXML_ChartTitleTag, L"Title")
QX_CHART_TEXT(sQXXML_ChartTitleCharacterStyleTag, L"CharacterStyle")
QX_CHART_TEXT(sQXXML_ChartTitleTextTag, L"Text")
QX_CHART_TEXT(sQXXML_ChartSeriesTag, L"Series")
QX_CHART_TEXT(sQXXML_ChartSeriesValueTag, L"Value")
QX_CHART_TEXT(sQXXML_ChartGradientStyleTag, L"Style")
QX_CHART_TEXT(sQXXML_ChartGradientTypeTag, L"GradientType")
QX_CHART_TEXT(sQXXML_ChartGradientPropertyTag, L"GradientProperty")
QX_CHART_TEXT(sQXXML_ChartColorListTag, L"ColorList")
QX_CHART_TEXT(sQXXML_ChartColorListColorTag, L"Color")
QX_CHART_TEXT(sColorStyle_SolidFill, L"SolidFill")
QX_CHART_TEXT(sColorStyle_Gradient, L"Gradient")
QX_CHART_TEXT(sColorStyle_Transparent, L"Transparent")
QX_CHART_TEXT(sGradientType_Linear, L"Linear")
QX_CHART_TEXT(sGradientType_Radial, L"Radial")
QX_CHART_TEXT(sQXXML_ChartGradientLinearTopLeftBottomRight, L"Upper-Left/Bottom-Right")
QX_CHART_TEXT(sQXXML_ChartGradientLinearBottomLeftTopRight, L"Bottom-Left/Upper-Right")
QX_CHART_TEXT(sQXXML_ChartGradientLinearUpDown, L"Up/Down")
QX_CHART_TEXT(sQXXML_ChartGradientLinearLeftRight, L"Left/Right")
QX_CHART_TEXT(sQXXML_ChartGradientRadialBottomLeft, L"Bottom-Left")
QX_CHART_TEXT(sQXXML_ChartGradientRadialBottomRight, L"Bottom-Right")
QX_CHART_TEXT(sQXXML_ChartGradientRadialUpperLeft, L"Upper-Left")
QX_CHART_TEXT(sQXXML_ChartGradientRadialUpperRight, L"Upper-Right")
QX_CHART_TEXT(sQXXML_ChartSeriesSourceAttrTag, L"source")
QX_CHART_TEXT(sQXXML_ChartSeriesSourceTableTag, L"SourceTable")
QX_CHART_TEXT(sQXXML_ChartSeriesSourceSortListTag, L"SortList")
QX_CHART_TEXT(sQXXML_ChartSeriesSourceShowRecordGroupDataWhenSortedTag, L"ShowRecordGroupDataWhenSorted")
QX_CHART_TEXT(sQXXML_ChartSeriesSourceShowRecordGroupDataWhenSortedTrue, L"True")
QX_CHART_TEXT(sQXXML_ChartSeriesSourceShowRecordGroupDataWhenSortedFalse, L"False")
QX_CHART_TEXT(sSeriesSource_Unknown, L"Unknown")
QX_CHART_TEXT(sSeriesSource_Delimited, L"Current Record (delimited data)")
QX_CHART_TEXT(sSeriesSource_CurrentRecordSet, L"Current Found Set")
QX_CHART_TEXT(sSeriesSource_RelatedRecordSet, L"Related Records")
QX_CHART_TEXT(sQXXML_ChartLabelTag, L"Label")
QX_CHART_TEXT(sQXXML_ChartLabelAngleTag, L"Angle")
QX_CHART_TEXT(sQXXML_ChartConstrainAxisTag, L"ConstrainAxis")
QX_CHART_TEXT(sQXXML_ChartConstrainAxisEnableAttr, L"enable")
QX_CHART_TEXT(sQXXML_ChartTrue, L"True")
QX_CHART_TEXT(sQXXML_ChartFalse, L"False")
QX_CHART_TEXT(sQXXML_ChartMinTag, L"Min")
QX_CHART_TEXT(sQXXML_ChartMaxTag, L"Max")
QX_CHART_TEXT(sQXXML_ChartLegendStyleAttr, L"style")
QX_CHART_TEXT(sQXXML_ChartBorderTag, L"Border")
QX_CHART_TEXT(sQXXML_ChartBorderStyleTag, L"Style")
QX_CHART_TEXT(sQXXML_ChartBackgroundTag, L"Background")
QX_CHART_TEXT(sLegendStyle_None, L"None")
QX_CHART_TEXT(sLegendStyle_Normal, L"Normal")
QX_CHART_TEXT(sBorderStyle_None, L"No Border")
QX_CHART_TEXT(sBorderStyle_Rectangular, L"Rectangular Border")
QX_CHART_TEXT(sBorderStyle_Rounded, L"Rounded Border")
QX_CHART_TEXT(sQXXML_ChartVisualTypeTag, L"Type")
QX_CHART_TEXT(sQXXML_ChartVisualStyleTag, L"Style")
QX_CHART_TEXT(sQXXML_ChartVisualAppearanceTag, L"Appearance")
QX_CHART_TEXT(sQXXML_ChartVisualSchemeTag, L"Scheme")
QX_CHART_TEXT(sChartType_Bar, L"Bar")
QX_CHART_TEXT(sChartType_HorizontalBar, L"Horizontal Bar")
QX_CHART_TEXT(sChartType_Line, L"Line")
QX_CHART_TEXT(sChartType_Area, L"Area")
QX_CHART_TEXT(sChartType_Pie, L"Pie")
QX_CHART_TEXT(sChartStyle_Solid, L"Solid")
QX_CHART_TEXT(sChartStyle_Shaded, L"Shaded")
QX_CHART_TEXT(sChartStyle_PolyLine, L"Poly-line")
QX_CHART_TEXT(sChartStyle_CurveFitting, L"Curve Fitting")
QX_CHART_TEXT(sChartStyle_Opaque, L"Opaque")
QX_CHART_TEXT(sChartStyle_SemiTransparent, L"Semi Transparent")
QX_CHART_TEXT(sChartAppearance_Flat, L"Flat")
QX_CHART_TEXT(sChartAppearance_3D, L"3D")
QX_CHART_TEXT(sQXXML_ChartTag, L"Chart")
QX_CHART_TEXT(sQXXML_ChartSeriesSourceTag, L"SeriesSource")
QX_CHART_TEXT(sQXXML_ChartSeriesListTag, L"ChartSeries")
QX_CHART_TEXT(sQXXML_ChartXSeriesListTag, L"XSeriesList")
QX_CHART_TEXT(sQXXML_ChartYSeriesListTag, L"YSeriesList")
QX_CHART_TEXT(sQXXML_ChartVisualTag, L"Visual")
QX_CHART_TEXT(sQXXML_ChartLegendTag, L"Legend")
QX_CHART_TEXT(sQXXML_ChartAxisListTag, L"ChartAxis")
QX_CHART_TEXT(sQXXML_ChartXAxisListTag, L"XAxisList")
QX_CHART_TEXT(sQXXML_ChartYAxisListTag, L"YAxisList")
QX_CHART_TEXT(sQXXML_ChartAxisTag, L"Axis")

const unistring* ColorSchemeText(int scheme) {
    // Position is the scheme number, so 3 is "Earth" and 7 is "Gray". A name inserted or moved in
    // the middle renumbers those after it; a new one belongs at the end. The first call builds the
    // whole table, even if its number is out of range.
    static const unistring kSchemes[] = {
        unistring(L"Quillarex Colors"),
        unistring(L"Saturated"),
        unistring(L"Primary Basics"),
        unistring(L"Earth"),
        unistring(L"Jewel Tone"),
        unistring(L"Pastels"),
        unistring(L"Spring Desert"),
        unistring(L"Gray"),
        unistring(L"Brown"),
        unistring(L"Red"),
        unistring(L"Orange"),
        unistring(L"Purple"),
        unistring(L"Blue"),
        unistring(L"Green"),
        unistring(L"Rainbow"),
        unistring(L"Muted Rainbow"),
        unistring(L"Quillarex Apps"),
        unistring(L"Plum Tree"),
        unistring(L"Copper"),
        unistring(L"Sea Glass"),
    };
    // The bound follows the table's length, so an added name is reachable without a change here.
    // With 20 names, 19 gives "Sea Glass", while 20 and -1 give null. The pointer leads into the
    // static table, so callers must test it for null and must not delete it.
    return scheme >= 0 && scheme < int(sizeof kSchemes / sizeof kSchemes[0]) ? &kSchemes[scheme] : nullptr;
}

#undef QX_CHART_TEXT

}  // namespace QXChart
