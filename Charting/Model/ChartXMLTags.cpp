#include "Charting/Model/ChartXMLTags.h"

#include "Support/Text/unistring.h"

namespace QXChart {

using Quarn::unistring;

#define QX_CHART_TEXT(name, literal)       \
    const unistring& name() {              \
        static const unistring text(literal); \
        return text;                       \
    }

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

#undef QX_CHART_TEXT

}  // namespace QXChart
